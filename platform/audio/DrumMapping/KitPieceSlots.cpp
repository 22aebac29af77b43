/*
 * Resolves the kit-piece names of drum map tables to slot numbers by a linear scan over a small
 * constant table.
 */
#include "DrumMapping/KitPieceSlots.h"

namespace DrumMap {

namespace {

struct sKitPieceName
{
    const char* fName;
    int fSlot;
};

const sKitPieceName kKitPieceNames[] = {
    {"KPS_Kick", 0},   {"KPS_Snare", 1}, {"KPS_Hihat", 2},  {"KPS_Xtra", 3},   {"KPS_Tom1", 4},
    {"KPS_Tom2", 5},   {"KPS_Tom3", 6},  {"KPS_Tom4", 7},   {"KPS_Cym1", 8},   {"KPS_Cym2", 9},
    {"KPS_Cym3", 10},  {"KPS_Ride", 11}, {"KPS_None", 2},   {"KPS_Flex1", 3},  {"KPS_Flex2", 12},
    {"KPS_Flex3", 13}, {"KPS_Cym4", 14}, {"KPS_Cym5", 15},  {"KPS_Cym6", 16},  {"KPS_Ride1", 11},
    {"KPS_Ride2", 17}};

} // namespace

int kitPieceSlotIndex(const std::string& iName)
{
    for (const sKitPieceName& entry : kKitPieceNames)
        if (iName == entry.fName)
            return entry.fSlot;
    // The comparison is exact and case-sensitive, so "kps_kick" ends up here; -1 cannot be
    // mistaken for the kick's slot 0.
    return -1;
}

} // namespace DrumMap
