/*
 * Checks the drum category of each note from -1 to 255 against a table of ranges that join without
 * a gap, so both edges of each range and numbers outside MIDI's 0 to 127 are covered.
 */
#include "DrumMapping/DrumCategory.h"

#include <gtest/gtest.h>

namespace {

struct sCategoryCase
{
    int32_t fFirst;
    int32_t fLast;
    int32_t fCategory;
};

// Every range edge of the layout, each with its neighbours outside.
constexpr sCategoryCase kCategoryCases[] = {
    {-1, 25, DrumMap::kDrumCategoryCymbal}, {26, 35, DrumMap::kDrumCategorySnare},
    {36, 36, DrumMap::kDrumCategoryKick},   {37, 44, DrumMap::kDrumCategorySnare},
    {45, 45, DrumMap::kDrumCategoryRide},   {46, 47, DrumMap::kDrumCategoryCymbal},
    {48, 59, DrumMap::kDrumCategoryHiHat},  {60, 63, DrumMap::kDrumCategoryRide},
    {64, 64, DrumMap::kDrumCategoryCymbal}, {65, 72, DrumMap::kDrumCategoryTom},
    {73, 255, DrumMap::kDrumCategoryCymbal},
};

TEST(DrumCategory, EveryNoteFallsInTheRowOfItsRange)
{
    for (const sCategoryCase& c : kCategoryCases)
        for (int32_t note = c.fFirst; note <= c.fLast; ++note)
        {
            SCOPED_TRACE(note);
            // EXPECT rather than ASSERT lets the loop go on and report each wrong note.
            EXPECT_EQ(drumCategoryOfNote(note), c.fCategory);
        }
}

} // namespace
