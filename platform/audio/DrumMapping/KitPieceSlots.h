#pragma once
// The kit-piece slot names of drum map tables ("KPS_Kick" ...) and the slot
// numbers 0..17 they stand for. Several names share a slot ("KPS_None" is
// the hi-hat's, "KPS_Flex1" the extra piece's, "KPS_Ride1" the ride's).
#include <string>

namespace DrumMap {

constexpr int kKitPieceSlotCount = 18;

/// The slot of a name, -1 for a name the table does not hold.
int kitPieceSlotIndex(const std::string& iName);

} // namespace DrumMap
