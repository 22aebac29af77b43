/*
 * Checks analyzeMidiBeat, which turns the first bar of a drum file into a step grid, on-beat and
 * off-beat counters and the measures derived from them, and gridPatternCode, which packs one grid
 * row into an integer. The tests build small files in memory from tick, note and velocity, analyse
 * them and compare the results with values worked out by hand. The hit positions rest on 1920
 * ticks per quarter: a bar is then 7680 ticks, and with 16 steps a step is 480. A second argument
 * of 2 makes the even steps on-beat and the odd ones off-beat.
 */
#include "BeatLibrary/BeatAnalysis.h"

#include "BeatTestSupport.h"

#include <gtest/gtest.h>

using namespace BeatTest;

namespace {

// With 480 ticks to a step, every(960, 8, 42, 640) gives 640, 1600 and so on up to 7360: eight
// hits, each 160 ticks after an odd step.
std::vector<sHit> every(int32_t iStep, int32_t iCount, int iNote, int32_t iStart = 0, int iVelocity = 100)
{
    std::vector<sHit> hits;
    for (int32_t i = 0; i < iCount; ++i)
        hits.push_back({iStart + i * iStep, iNote, iVelocity});
    return hits;
}

/// iCount hits of the velocity, all on the eight on-beat steps (several notes
/// per step).
std::vector<sHit> onBeats(int32_t iCount, int iVelocity)
{
    // The remainder picks the even step and the quotient raises the note after each round of
    // eight, so 20 hits use notes 36, 37 and 38 and no step gets the same note twice.
    std::vector<sHit> hits;
    for (int32_t i = 0; i < iCount; ++i)
        hits.push_back({(i % 8) * 960, 36 + i / 8, iVelocity});
    return hits;
}

// The steps come out in ascending order, so a result can be compared directly with a written list.
// An empty list means the row has no hit.
std::vector<int> hitSteps(const tBeatGridRow& iRow)
{
    std::vector<int> steps;
    for (int i = 0; i < kBeatGridSteps; ++i)
        if (iRow[static_cast<size_t>(i)].fHit)
            steps.push_back(i);
    return steps;
}

} // namespace

TEST(BeatAnalysis, FilesWithoutEventsAreNotValid)
{
    // Two separate reasons for an invalid result: a track that holds no events, and a division of
    // zero, which gives the ticks no scale although the file has a note.
    cMidiFile metaOnly;
    metaOnly.fTracks.emplace_back();
    cMidiFile divisionZero = drumFile({{0, 36}});
    divisionZero.fDivision = 0;
    for (const cMidiFile* file : {&metaOnly, &divisionZero})
    {
        const cBeatAnalysis result = analyzeMidiBeat(*file, 16, 2);
        EXPECT_FALSE(result.fValid);
        EXPECT_EQ(result.fOnBeat.fHits + result.fOffBeat.fHits, 0);
    }
    EXPECT_FALSE(analyzeMidiBeat(cMidiFile(), 16, 2).fValid);
    // Events without notes still make a (quiet) valid result.
    cMidiFile controllers;
    controllers.fTracks.emplace_back();
    controllers.fTracks.back().fEvents.push_back({0, 0xB0, 4, 10});
    EXPECT_TRUE(analyzeMidiBeat(controllers, 16, 2).fValid);
}

// A tick halfway between two steps goes to the later one, so offsets run from -240 to 239: tick
// 239 stays on step 0, while tick 240 becomes step 1 with offset -240. Tick 7440 lies half a step
// past step 15 and would round to step 16, so it is left out instead of wrapping round to step 0.
TEST(BeatAnalysis, HitsLandOnTheNearestStepOfTheFirstBar)
{
    struct sStepCase
    {
        int32_t fTick;
        int fStep; // -1: not counted
        int32_t fOffset;
    };
    const sStepCase cases[] = {
        {0, 0, 0},     {239, 0, 239},   {240, 1, -240},  {480, 1, 0},
        {7199, 15, -1}, {7439, 15, 239}, {7440, -1, 0},  {9000, -1, 0},
    };
    for (const sStepCase& c : cases)
    {
        SCOPED_TRACE(c.fTick);
        const cBeatAnalysis result = analyzeMidiBeat(drumFile({{c.fTick, 38}}), 16, 2);
        ASSERT_TRUE(result.fValid);
        const std::vector<int> steps = hitSteps(result.fGrid[4]);
        if (c.fStep < 0)
        {
            EXPECT_TRUE(steps.empty());
            EXPECT_EQ(result.fOnBeat.fHits + result.fOffBeat.fHits, 0);
            continue;
        }
        EXPECT_EQ(steps, std::vector<int>{c.fStep});
        EXPECT_EQ(result.fGrid[4][static_cast<size_t>(c.fStep)].fOffset, c.fOffset);
        // The parity of the step decides which block must hold the hit, together with its signed
        // offset and its velocity.
        const sBeatCounters& block = c.fStep % 2 == 0 ? result.fOnBeat : result.fOffBeat;
        EXPECT_EQ(block.fHits, 1);
        EXPECT_EQ(block.fOffsetSum, c.fOffset);
        EXPECT_EQ(block.fVelocitySum, 100);
    }
    // Divisions are rescaled to 1920 per quarter: tick 120 at 960 is 240.
    EXPECT_EQ(hitSteps(analyzeMidiBeat(drumFile({{120, 38}}, 960), 16, 2).fGrid[4]), std::vector<int>{1});
}

// Seven hits share tick 0 and one sits on step 1, so the on-beat and off-beat counters can be told
// apart. The values 60 and 63 test both ends of their range.
TEST(BeatAnalysis, NoteRangesCountInTheirOwnCounters)
{
    const cBeatAnalysis result =
        analyzeMidiBeat(drumFile({{0, 60}, {0, 63}, {0, 55}, {0, 48}, {0, 42}, {0, 38}, {0, 36}, {480, 44}}), 16, 2);
    // Note 36 adds to the hit count but to none of the range counters checked here, which is why
    // those sum to 6 and not 7.
    EXPECT_EQ(result.fOnBeat.fHits, 7);
    EXPECT_EQ(result.fOnBeat.fNotes60To63, 2);
    EXPECT_EQ(result.fOnBeat.fNotes54To59, 1);
    EXPECT_EQ(result.fOnBeat.fNotes48To53, 1);
    // Note 42 has a counter of its own and is left out of the 37 to 44 range, whose on-beat count
    // of 1 comes from note 38.
    EXPECT_EQ(result.fOnBeat.fNote42, 1);
    EXPECT_EQ(result.fOnBeat.fNotes37To44, 1);
    EXPECT_EQ(result.fOffBeat.fHits, 1);
    EXPECT_EQ(result.fOffBeat.fNotes37To44, 1);
    // Rows by category: ride, hi-hat, snare, kick.
    EXPECT_EQ(hitSteps(result.fGrid[1]), std::vector<int>{0});
    EXPECT_EQ(hitSteps(result.fGrid[3]), std::vector<int>{0});
    EXPECT_EQ(hitSteps(result.fGrid[4]), (std::vector<int>{0, 1}));
    EXPECT_EQ(hitSteps(result.fGrid[5]), std::vector<int>{0});
}

// Intensity is half the sum of hits * 0.05 and mean velocity * 0.007874016, which is about 1/127.
// Four kicks at velocity 100 give (0.2 + 0.787) / 2, about 0.494. Swing is 0.5 plus the mean
// off-beat offset as a part of a step, so 160 of 480 ticks gives 0.833, and it stays 0.5 without
// off-beat hits.
TEST(BeatAnalysis, MeasuresFollowTheirFormulas)
{
    struct sMeasureCase
    {
        const char* fName;
        std::vector<sHit> fHits;
        float fSwing;
        float fComplexity;
        float fIntensity;
    };
    const auto late = [] {
        std::vector<sHit> hits = every(960, 8, 42);             // eighth notes on the beat
        const std::vector<sHit> offs = every(960, 8, 42, 640); // off-beat sixteenths 160 late
        hits.insert(hits.end(), offs.begin(), offs.end());
        return hits;
    }();
    const sMeasureCase cases[] = {
        {"kick on the quarters", every(1920, 4, 36), 0.5f, 0.0f, (4 * 0.05f + 100 * 0.007874016f) * 0.5f},
        {"late off-beats", late, 0.5f + 160.0f / 480.0f, 1.0f, (16 * 0.05f + 100 * 0.007874016f) * 0.5f},
        {"on-grid sixteenths", every(480, 16, 42), 0.5f, 1.0f, (16 * 0.05f + 100 * 0.007874016f) * 0.5f},
        {"20 loud hits saturate", onBeats(20, 127), 0.5f, 0.0f, 1.0f},
        {"10 hits of 64", onBeats(10, 64), 0.5f, 0.0f, (10 * 0.05f + 64 * 0.007874016f) * 0.5f},
    };
    for (const sMeasureCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        const cBeatAnalysis result = analyzeMidiBeat(drumFile(c.fHits), 16, 2);
        EXPECT_FLOAT_EQ(result.fComplexity, c.fComplexity);
        EXPECT_FLOAT_EQ(result.fIntensity, c.fIntensity);
        EXPECT_FLOAT_EQ(result.fSwing, c.fSwing);
    }
    // 40 loud hits stay at 1.
    std::vector<sHit> forty = every(384, 20, 38, 0, 127);
    // Steps of 384 ticks keep the last hit at 7296, before the cut at 7440, so all 40 hits count.
    // Without a limit the formula would give (2 + 1) / 2 = 1.5.
    const std::vector<sHit> more = every(384, 20, 36, 0, 127);
    forty.insert(forty.end(), more.begin(), more.end());
    EXPECT_FLOAT_EQ(analyzeMidiBeat(drumFile(forty), 16, 2).fIntensity, 1.0f);
}

TEST(BeatAnalysis, DataBytesThatAreNotSevenBitNeverCountAndTheIntensityStaysInItsRange)
{
    // Nineteen hits at 127 and one at 255 would give an intensity of 1.025.
    cMidiFile scriptMade = drumFile(onBeats(19, 127));
    scriptMade.fTracks[0].fEvents.push_back({0, 0x99, 36, 0xFF});
    // A kick at 127, then a note-on whose data bytes are FF FF (a meta event
    // to the reader), then the kick's note-off.
    const std::string bytes = std::string("MThd\0\0\0\x06\0\0\0\x01\x07\x80MTrk\0\0\0\x12", 22) +
                              std::string("\0\x99\x24\x7F\0\x99\xFF\xFF\0\x83\x60\x89\x24\x40\0\xFF\x2F\0", 18);
    cMidiFile read;
    // The explicit lengths 22 and 18 are needed above because the literals contain zero bytes,
    // where a plain string constructor would stop. The 18 must also match the track length 0x12 in
    // the header.
    cMidiParserReadStreamMem source(reinterpret_cast<const uint8_t*>(bytes.data()),
                                    static_cast<uint32_t>(bytes.size()));
    EXPECT_EQ(readMidiFile(read, source), kMidiReadOk);

    struct sHostileCase
    {
        const char* fWhat;
        // Held by reference, so the files must outlive the case table.
        const cMidiFile& fFile;
        float fIntensity;
    };
    const sHostileCase cases[] = {
        {"a script-made velocity 0xFF", scriptMade, (19 * 0.05f + 127 * 0.007874016f) * 0.5f},
        {"a note-on read as FF FF", read, (1 * 0.05f + 127 * 0.007874016f) * 0.5f},
    };
    for (const sHostileCase& c : cases)
    {
        SCOPED_TRACE(c.fWhat);
        const cBeatAnalysis result = analyzeMidiBeat(c.fFile, 16, 2);
        EXPECT_FLOAT_EQ(result.fIntensity, c.fIntensity);
        EXPECT_GE(result.fIntensity, 0.0f);
        EXPECT_LE(result.fIntensity, 1.0f);
    }
}

// Ties go against the special kinds. Ride needs more notes from 60 up than in both the 48 and the
// 54 range, and open needs more in the 54 range than in the 48 range. Snare needs more 38s than
// 42s, so zero against zero gives side stick.
TEST(BeatAnalysis, KindsFollowTheCountsWithTheirTies)
{
    struct sKindCase
    {
        const char* fName;
        std::vector<int> fNotes;
        int32_t fHiHat;
        int32_t fSnare;
    };
    const sKindCase cases[] = {
        {"48 and 60 tie: closed", {48, 60, 38}, 0, 0},
        {"60 wins: ride", {60, 60, 48, 38}, 2, 0},
        {"60 over 54 but not over 48: closed", {60, 60, 48, 48, 54, 38}, 0, 0},
        {"54 over 48, tied with 60: open", {54, 54, 60, 60, 48, 38}, 1, 0},
        {"54 ties 48: closed", {54, 48, 38}, 0, 0},
        {"42 once, 38 twice: snare", {42, 38, 38}, 0, 0},
        {"42 twice, 38 twice: side stick", {42, 42, 38, 38}, 0, 1},
        {"no snare notes: side stick", {36}, 0, 1},
    };
    for (const sKindCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        std::vector<sHit> hits;
        // One note per step spreads equal notes over on-beat and off-beat steps, so the kinds come
        // out right only if both blocks are added together.
        for (size_t i = 0; i < c.fNotes.size(); ++i)
            hits.push_back({static_cast<int32_t>(i) * 480, c.fNotes[i]});
        const cBeatAnalysis result = analyzeMidiBeat(drumFile(hits), 16, 2);
        EXPECT_EQ(result.fHiHatType, c.fHiHat);
        EXPECT_EQ(result.fSnareType, c.fSnare);
    }
}

// Two steps share three bits, of which the middle one stays clear. Quarters set bits 23, 17, 11
// and 5, which is 0x820820, and step 15 ends at bit 0.
TEST(BeatAnalysis, PatternCodesPackTheFirstSixteenSteps)
{
    struct sCodeCase
    {
        const char* fName;
        std::vector<int> fSteps;
    };
    const sCodeCase cases[] = {
        {"quarters", {0, 4, 8, 12}},
        {"all sixteenths", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {"eighths", {0, 2, 4, 6, 8, 10, 12, 14}},
        {"last step only", {15}},
        {"steps past 15 are not used", {16, 20, 23}},
    };
    for (const sCodeCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        // The row starts without hits, so the case with steps 16, 20 and 23 must give code 0.
        tBeatGridRow row{};
        int32_t expected = 0;
        for (const int step : c.fSteps)
        {
            row[static_cast<size_t>(step)].fHit = true;
            // Step 2k sits at bit 23 - 3k, step 2k + 1 at bit 21 - 3k.
            if (step < 16)
                expected |= 1 << (23 - (step / 2) * 3 - (step % 2) * 2);
        }
        EXPECT_EQ(gridPatternCode(row), expected);
    }
    // The figures the beat library's files hold.
    EXPECT_EQ(gridPatternCode(analyzeMidiBeat(drumFile(every(1920, 4, 36)), 16, 2).fGrid[5]), 0x820820);
    // All sixteenths repeat the bits 101 eight times, while the eighths below repeat 100.
    EXPECT_EQ(gridPatternCode(analyzeMidiBeat(drumFile(every(480, 16, 49)), 16, 2).fGrid[3]), 0xB6DB6D);
    EXPECT_EQ(gridPatternCode(analyzeMidiBeat(drumFile(every(960, 8, 49)), 16, 2).fGrid[3]), 0x924924);
}

TEST(BeatAnalysis, ArgumentsOutsideTheirRangesAreLimited)
{
    const cMidiFile file = drumFile(every(480, 16, 42));
    // The hit at tick 480 lies at 1.5 steps and rounds up to step 2. The last one, at 7200, rounds
    // to step 23, which is still inside the bar, so none is lost.
    const cBeatAnalysis wide = analyzeMidiBeat(file, 99, 0);
    EXPECT_TRUE(wide.fValid);
    EXPECT_EQ(wide.fOnBeat.fHits, 16); // 24 steps of 320 ticks, every step on-beat
    // The cut is at half a step, tick 3840. The hits from 0 to 3360 count, and the one at 3840
    // already rounds to the step after the bar.
    const cBeatAnalysis narrow = analyzeMidiBeat(file, -5, -5);
    EXPECT_EQ(narrow.fOnBeat.fHits, 8); // one step of 7680 ticks: the first half bar's hits
}
