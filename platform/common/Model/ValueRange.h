#pragma once
// The values a reader's maths is defined for. A block declares the range of
// each parameter whose maths holds only inside one (a feedback that must stay
// below 1, an exponent that must not overflow, a curve with a pole just
// past its end) once, where it binds the parameter: its bound handle then
// reads what lies outside as the nearer end, and the model keeps the range in
// two float objects beside the key, name + ".Min" and name + ".Max", where
// the state and preset loads look before they take a value.
//
// The stored value itself is never changed by a read: holding happens in the
// reader's cache. Plain functions and a plain record, any thread; the model
// functions write the store and are called where parameters are bound.
#include "Model/Store.h"

#include <cstdint>
#include <limits>

namespace Model {

struct sValueRange
{
    float fMin = -std::numeric_limits<float>::max();
    float fMax = std::numeric_limits<float>::max();

    bool holds(float iValue) const { return iValue >= fMin && iValue <= fMax; }
    /// The value when the range holds it, else the nearer end; a value that
    /// is not a number gives the lower end.
    float hold(float iValue) const
    {
        if (!(iValue >= fMin))
            return fMin;
        return iValue <= fMax ? iValue : fMax;
    }
};

/// 0 to 1: the range of most mix, amount and position parameters.
inline constexpr sValueRange kUnitRange{0.0f, 1.0f};

/// Writes the range beside the object: name + ".Min" and name + ".Max",
/// created as floats when missing. A range declared before (by another block
/// binding the same key, or by the product's own rows) is narrowed to the
/// part both share, so nothing outside iRange ever passes as inside; a range
/// that shares nothing with iRange is replaced by it, and oReplaced (when
/// given) says so. Returns the range now declared, always inside iRange.
/// Throws what the store's create throws (a full store).
sValueRange declareValueRange(iStore& ioStore, int32_t iId, const sValueRange& iRange, bool* oReplaced = nullptr);

/// The range declared beside the object; false, with oRange untouched, when
/// it has none (both children must be float objects, minimum not above the
/// maximum).
bool readValueRange(iStore& ioStore, int32_t iId, sValueRange& oRange);

} // namespace Model
