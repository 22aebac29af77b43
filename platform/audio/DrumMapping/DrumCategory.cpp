/*
 * A chain of exact and range tests that do not overlap, so their order is free; gaps such as 46,
 * 47 and 64 fall through to cymbal.
 */
#include "DrumMapping/DrumCategory.h"

namespace DrumMap {

int32_t drumCategoryOfNote(int32_t iNote)
{
    if (iNote == 36)
        return kDrumCategoryKick;
    if ((iNote >= 26 && iNote <= 35) || (iNote >= 37 && iNote <= 44))
        return kDrumCategorySnare;
    if (iNote >= 48 && iNote <= 59)
        return kDrumCategoryHiHat;
    if (iNote >= 65 && iNote <= 72)
        return kDrumCategoryTom;
    if (iNote == 45 || (iNote >= 60 && iNote <= 63))
        return kDrumCategoryRide;
    return kDrumCategoryCymbal;
}

} // namespace DrumMap
