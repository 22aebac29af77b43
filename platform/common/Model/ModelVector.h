#pragma once
// Member sets: a string object whose bytes are 32-bit integers (object ids),
// one after another in native (little-endian) order, as the "Set_" objects of
// the model hold them.
#include "Model/Store.h"

#include <cstdint>
#include <vector>

namespace Model {

/// Fills oValues with the integers the object's string value holds, in stored
/// order; an empty value (or one shorter than 4 bytes) gives an empty list.
/// Trailing bytes that make no whole integer are ignored.
void readModelIntVector(iStore& ioStore, int32_t iId, std::vector<int32_t>& oValues);

/// Appends iAdd to the object's integers (in union mode only those not yet
/// present, counting the ones appended earlier in the same call) and stores the
/// whole sequence back; listeners are told when the bytes changed. An empty
/// iAdd does nothing.
void writeModelVector(iStore& ioStore, int32_t iId, const std::vector<int32_t>& iAdd, bool iUnion);

} // namespace Model
