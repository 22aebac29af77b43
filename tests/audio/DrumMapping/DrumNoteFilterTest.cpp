/*
 * Tests a filter that turns the MIDI of an electronic drum kit into internal events on channel 16,
 * and back again. The fixture builds a filter from a stroke table and a store; tests set
 * parameters by index, send events through run or pedal, then compare the rewritten event, the
 * pass and generated flags and the read-out rows in the store. Mapping (notes, velocities, chokes,
 * pedal gestures) comes first, and the position stage, which picks articulations and scales
 * velocities, runs on its result when asked. Pedal tests depend on time: each call of pedal uses
 * up a block of 64 samples, and earlier movement counts until it leaves the window.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "../BlockSystem/TestBlocks.h"
#include "DrumMapping/DrumNoteFilter.h"
#include "DrumStrokeTable.h"
#include "Model/Store.h"
#include "StringUtils/TextTable.h"

namespace {

using BlockTest::midi;
using PevrelTest::sDrumStrokeTable;
using PlugWrap::cMidiEvent;
using tFilter = cKWMidiFilterEdrummingandCustomMapping;

// Splits on commas, with double quotes for quoting and CR and LF as line ends. The length is
// passed along, so the text needs no terminator to be found.
cTextTable table(const std::string& iText)
{
    return cTextTable(iText.c_str(), static_cast<int>(iText.size()), ',', '"', '\r', '\n');
}

// Fixture with one filter configured with 80 stroke types, whose read-out rows carry the prefix
// "D_". Parameter changes persist from one event to the next, so tests with several cases set what
// they need for each case.
class DrumNoteFilter : public ::testing::Test
{
protected:
    static constexpr int kStrokes = 80;

    void SetUp() override
    {
        // Some tests call SetUp again in the middle to get a new store and filter, free of pedal
        // history and parameters. Each setting made before such a call has to be repeated after
        // it.
        fStore = Model::createStore(2000);
        fHolder = std::make_unique<pKWMidiFilterEdrummingandCustomMapping>(fStore, "D_");
        ASSERT_EQ(f().configureFromTable(table(sDrumStrokeTable::csv(kStrokes))), 1);
    }

    tFilter& f() { return fHolder->get(); }
    float row(const std::string& iName) { return fStore->getFloat(fStore->nameToId(("D_" + iName).c_str())); }
    // Stroke type 0 stands for "unmapped" in the key map, so mapping a note to 0 removes its
    // mapping.
    void map(int iNote, int iStroke) { f().setMapParam(tFilter::kParamKeyMap + iNote, static_cast<float>(iStroke)); }

    /// filterEvent on a copy; the event's passing and generated flags.
    bool run(cMidiEvent& ioEvent, bool iPosition = true)
    {
        // Starts false for each event, so fGenerated tells about the latest run and never about an
        // earlier one. The filter rewrites ioEvent in place, so the caller reads the result from
        // its own variable.
        bool generated = false;
        const bool passes = f().filterEvent(ioEvent, generated, iPosition);
        fGenerated = generated;
        return passes;
    }

    /// One hi-hat pedal value in a block of its own, at a time in it.
    bool pedal(int iTime, int iValue, cMidiEvent& oEvent)
    {
        // iTime has to lie within these 64 samples. The event can come back as a generated note,
        // with oEvent then holding that note instead of the controller.
        f().beginBlock(64);
        oEvent = midi(iTime, 0xB0, 4, iValue);
        const bool passes = run(oEvent);
        f().endBlock();
        return passes;
    }

    // Declared before fHolder and so destroyed after it: the filter goes first, then this
    // reference to the store.
    Model::tStorePtr fStore;
    std::unique_ptr<pKWMidiFilterEdrummingandCustomMapping> fHolder;
    bool fGenerated = false;
};

} // namespace

TEST_F(DrumNoteFilter, ParametersAreNamedOverTheWholeIndexRange)
{
    struct sNameCase
    {
        int fIndex;
        const char* fName;
    };
    // Each group is a base plus a fixed stride. Slot transforms start at 128 with four values per
    // slot, so slot 18's last value is 128 + 17 * 4 + 3 = 199. Position groups take five values
    // each from 217, and modifiers start at 246, one per stroke type.
    const sNameCase cases[] = {
        {0, "MAP_KeyMap_000"},
        {127, "MAP_KeyMap_127"},
        {128, "MAP_KPS01_TransformX1"},
        {129, "MAP_KPS01_TransformY1"},
        {130, "MAP_KPS01_TransformX2"},
        {131, "MAP_KPS01_TransformY2"},
        {132, "MAP_KPS02_TransformX1"},
        {199, "MAP_KPS18_TransformY2"},
        {200, "MAP_CCHihat_ReverseInput"},
        {201, "MAP_CCHihat_PedalControllerNumber"},
        {202, "MAP_CCHihat_PedalControllerNumber2"},
        {203, "MAP_CCHihat_ChickSensitivity"},
        {204, "MAP_CCHihat_SplashSensitivity"},
        {205, "MAP_CCHihat_TransformX1"},
        {206, "MAP_CCHihat_TransformY1"},
        {214, "MAP_CCHihat_TransformY5"},
        {215, "MAP_CCLearnActive"},
        {216, "MAP_CCLearnKey"},
        {217, "MAP_PosSnare_ReverseInput"},
        {218, "MAP_PosSnare_ControllerNumber"},
        {219, "MAP_PosSnare_TransitionRangeLo"},
        {220, "MAP_PosSnare_TransitionRangeHi"},
        {221, "MAP_PosSnare_VelComp"},
        {222, "MAP_PosRide1_ReverseInput"},
        {226, "MAP_PosRide1_VelComp"},
        {227, "MAP_PosRide2_ReverseInput"},
        {231, "MAP_PosRide2_VelComp"},
        {232, "MAP_ChokeStyle_Cym1"},
        {237, "MAP_ChokeStyle_Cym6"},
        {238, "MAP_ChokeStyle_Ride1"},
        {239, "MAP_ChokeStyle_Ride2"},
        {240, "MAP_Global_Vel_Lo"},
        {241, "MAP_Global_Vel_Hi"},
        {242, "MAP_Internal_NoProcessing"},
        {243, "MAP_Internal_IgnoreAllMidi"},
        {244, "MAP_Internal_SampleRate"},
        {245, "MAP_Internal_BPM"},
        {246, "MAP_ST000_Vel_Modifier"},
        {250, "MAP_ST004_Vel_Modifier"},
        {373, "MAP_ST127_Vel_Modifier"},
        {374, nullptr},
        {-1, nullptr},
        {100000, nullptr},
    };
    for (const sNameCase& c : cases)
    {
        SCOPED_TRACE(c.fIndex);
        char buffer[64];
        // The fill shows that a refused index leaves the buffer alone: its first character must
        // still be '#'.
        std::memset(buffer, '#', sizeof(buffer));
        const bool written = f().getMapParamName(c.fIndex, buffer, sizeof(buffer));
        EXPECT_EQ(written, c.fName != nullptr);
        if (c.fName != nullptr)
            EXPECT_STREQ(buffer, c.fName);
        else
            EXPECT_EQ(buffer[0], '#');
    }
    // A short buffer gets a cut name with its terminator, seven characters here, and the call
    // still succeeds. With size 0 there is no room even for the terminator, so it fails.
    char small[8];
    EXPECT_TRUE(f().getMapParamName(201, small, sizeof(small)));
    EXPECT_STREQ(small, "MAP_CCH");
    EXPECT_FALSE(f().getMapParamName(201, small, 0));

    pKWMidiFilterEdrummingandCustomMapping five(fStore, "E_");
    for (int n = 0; n < 5; ++n)
        five->addStrokeType(n, 0, 0);
    // 246 fixed parameters plus one modifier per stroke type. Names reach up to index 373 whatever
    // the count, so a name can exist for a parameter beyond this number.
    EXPECT_EQ(five->getNumMapParams(), 251);
    EXPECT_EQ(f().getNumMapParams(), 246 + kStrokes);
}

TEST_F(DrumNoteFilter, ParameterWritesOutsideTheTablesAreIgnored)
{
    pKWMidiFilterEdrummingandCustomMapping few(fStore, "F_");
    few->addStrokeType(10, 1, 11);
    few->addStrokeType(20, 11, 21);
    // Stroke types 21.. and 34.. do not exist: the choke styles of missing
    // stroke types, a modifier beyond the count and stray indices touch nothing.
    for (const int index : {-1, 232, 237, 238, 239, 246 + 2, 246 + 200, 1 << 30})
        few->setMapParam(index, 1.0f);
    // Stroke type 1 exists, but none of the choke parameters written above belongs to it.
    EXPECT_EQ(few->getChokeStyle(1), 0);
    // Key-map values saturate to a byte; one that names no stroke type is unmapped.
    few->setMapParam(60, 1e20f);
    EXPECT_EQ(few->getKeyMapEntry(60), 255);
    cMidiEvent e = midi(0, 0x90, 60, 100);
    bool generated = false;
    EXPECT_FALSE(few->filterEvent(e, generated, true));
    // NaN compares false with everything and can't be converted to an integer, so it must end at
    // the defined value 0, "unmapped".
    few->setMapParam(60, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(few->getKeyMapEntry(60), 0);
    few->setMapParam(60, 1.9f); // truncates toward zero
    e = midi(0, 0x90, 60, 100);
    EXPECT_TRUE(few->filterEvent(e, generated, true));
    EXPECT_EQ(e.fData1, 20); // stroke type 1 (0 is "unmapped")

    // Tempo is stored only; the sample rate sets the pedal window.
    f().setMapParam(tFilter::kParamBpm, 97.5f);
    EXPECT_EQ(f().getTempo(), 97.5f);
    struct sRateCase
    {
        float fValue;
        int fRate;
        int fWindow;
    };
    // Zero, negative and NaN rates fall back to 44100 with its window of 5733 samples. A huge rate
    // saturates at the largest int, and its window at 49920.
    const sRateCase rates[] = {{0.0f, 44100, 5733},
                               {48000.0f, 48000, 6240},
                               {-96000.0f, 44100, 5733},
                               {std::numeric_limits<float>::quiet_NaN(), 44100, 5733},
                               {1e12f, 2147483647, 49920}};
    for (const sRateCase& c : rates)
    {
        SCOPED_TRACE(c.fValue);
        f().setMapParam(tFilter::kParamSampleRate, c.fValue);
        EXPECT_EQ(f().getSampleRate(), c.fRate);
        EXPECT_EQ(f().getPedalHistory().getWindow(), c.fWindow);
    }
}

TEST_F(DrumNoteFilter, TheMappingStageTurnsInputIntoInternalEvents)
{
    map(38, 5);
    map(36, 1);
    map(40, 100); // no such stroke type
    // The table filled stroke types 0 to 79, so this one gets number 80. Its master note 200 lies
    // outside 0 to 127, which leaves it without one.
    ASSERT_TRUE(f().addStrokeType(200, 1, 0)); // stroke type 80: no master note
    map(41, 80);
    // Range for the snare position, from 0.25 to 0.75. The case with input 64 follows it: (64 -
    // 63.5) / 0.5 + 64 = 65.
    f().setMapParam(tFilter::kParamPosSnare + 2, 0.25f);
    f().setMapParam(tFilter::kParamPosSnare + 3, 0.75f);
    struct sMapCase
    {
        const char* fName;
        cMidiEvent fIn;
        bool fPasses;
        cMidiEvent fOut; ///< when it passes
    };
    const sMapCase cases[] = {
        {"note-on to the master note on channel 16", midi(3, 0x92, 38, 100), true, midi(3, 0x9F, 5, 100)},
        {"note-on with velocity 0 is a note-off", midi(3, 0x90, 38, 0), true, midi(3, 0x8F, 5, 0)},
        {"note-off", midi(4, 0x83, 36, 64), true, midi(4, 0x8F, 1, 64)},
        {"an unmapped note is dropped", midi(0, 0x90, 60, 100), false, {}},
        {"a key-map value naming no stroke type is dropped", midi(0, 0x90, 40, 100), false, {}},
        {"a stroke type without master note is dropped", midi(0, 0x90, 41, 100), false, {}},
        {"a note above 127 is dropped", midi(0, 0x90, 200, 100), false, {}},
        {"channel 16 is internal already", midi(5, 0x9F, 60, 33), true, midi(5, 0x9F, 60, 33)},
        {"program change moves to channel 16", midi(0, 0xC2, 10, 0), true, midi(0, 0xCF, 10, 0)},
        {"pitch bend moves to channel 16", midi(0, 0xE0, 1, 64), true, midi(0, 0xEF, 1, 64)},
        {"a clock keeps its status", midi(0, 0xF8, 0, 0), true, midi(0, 0xF8, 0, 0)},
        {"a controller nobody listens to is dropped", midi(0, 0xB0, 7, 100), false, {}},
        {"a controller number above 127 is dropped", midi(0, 0xB0, 200, 100), false, {}},
        {"a hi-hat controller at time -1 is like any other", midi(-1, 0xB0, 4, 100), false, {}},
        {"snare position through its range", midi(2, 0xB1, 16, 64), true, midi(2, 0xBF, 16, 65)},
        {"aftertouch without choke style is dropped", midi(0, 0xA0, 38, 50), false, {}},
    };
    for (const sMapCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        cMidiEvent e = c.fIn;
        // Runs without the position stage, so the expected events show the mapping alone.
        ASSERT_EQ(run(e, false), c.fPasses);
        if (!c.fPasses)
            continue;
        EXPECT_EQ(e.fTime, c.fOut.fTime);
        EXPECT_EQ(e.fStatus, c.fOut.fStatus);
        EXPECT_EQ(e.fData1, c.fOut.fData1);
        EXPECT_EQ(e.fData2, c.fOut.fData2);
        EXPECT_FALSE(fGenerated);
    }
    // No processing passes everything untouched; ignore-all drops everything.
    f().setMapParam(tFilter::kParamNoProcessing, 1.0f);
    cMidiEvent e = midi(0, 0x90, 60, 1);
    EXPECT_TRUE(run(e));
    EXPECT_EQ(e.fStatus, 0x90);
    EXPECT_TRUE(f().unfilterEvent(e));
    f().setMapParam(tFilter::kParamNoProcessing, 0.0f);
    f().setMapParam(tFilter::kParamIgnoreAll, 1.0f);
    e = midi(0, 0x90, 38, 90);
    EXPECT_FALSE(run(e));
    // Ignoring drops the event only at the end: the read-out for slot 6 has already taken the raw
    // velocity.
    EXPECT_EQ(row("MAP_KPS06_PreVel"), 90.0f / 127.0f); // its other work still happens
}

TEST_F(DrumNoteFilter, VelocitiesAreShapedBySlotCurveGlobalRangeAndModifier)
{
    const int stroke = 5; // slot 5, read-outs "MAP_KPS06_..."
    map(38, stroke);
    struct sVelocityCase
    {
        const char* fName;
        float fGlobalLo;
        float fGlobalHi;
        bool fReverse;
        float fModifier;
        int fIn;
        int fExpected;
    };
    // For velocity 100 and modifier 0.75: v - 1 = 99, 126 - 54 * 0.25 + 0.5 = 113, and adding 1
    // gives 114. The subtraction and the addition move between velocities 1 to 127 and the map's 0
    // to 126.
    const auto modifier = [](int v, double m) { // floor(b - (2b - 2v)(1 - m) + 0.5) for m > 0.5, b = 126
        return static_cast<int>(std::floor(126 - (252 - 2.0 * (v - 1)) * (1 - m) + 0.5)) + 1;
    };
    const sVelocityCase cases[] = {
        {"identity keeps 1", 0.0f, 1.0f, false, 0.5f, 1, 1},
        {"identity keeps 127", 0.0f, 1.0f, false, 0.5f, 127, 127},
        {"identity keeps 64", 0.0f, 1.0f, false, 0.5f, 64, 64},
        {"reverse turns 1 into 127", 0.0f, 1.0f, true, 0.5f, 1, 127},
        {"reverse turns 127 into 1", 0.0f, 1.0f, true, 0.5f, 127, 1},
        {"global upper half lifts 1 to 64", 0.5f, 1.0f, false, 0.5f, 1, 64},
        {"global upper half keeps 127", 0.5f, 1.0f, false, 0.5f, 127, 127},
        {"modifier 0.75", 0.0f, 1.0f, false, 0.75f, 100, modifier(100, 0.75)},
        {"velocity above 127 ends at 127", 0.0f, 1.0f, false, 0.5f, 200, 127},
        {"NaN modifier still gives a velocity", 0.0f, 1.0f, false, std::numeric_limits<float>::quiet_NaN(), 90, 1},
    };
    for (const sVelocityCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        // All four settings are written for each case, because the filter keeps those of the case
        // before.
        f().setMapParam(tFilter::kParamGlobalVelLo, c.fGlobalLo);
        f().setMapParam(tFilter::kParamGlobalVelHi, c.fGlobalHi);
        f().setCurveReverse(sDrumStrokeTable::slot(stroke), c.fReverse);
        f().setMapParam(tFilter::kParamVelModifier + stroke, c.fModifier);
        cMidiEvent e = midi(0, 0x90, 38, c.fIn);
        ASSERT_TRUE(run(e));
        EXPECT_EQ(e.fData2, c.fExpected);
        // PreVel holds the velocity as it came in, before any limit: an input of 200 reads 200 /
        // 127, above 1.0. PostVel holds the velocity that leaves the filter.
        EXPECT_FLOAT_EQ(row("MAP_KPS06_PreVel"), static_cast<float>(c.fIn) / 127.0f);
        EXPECT_FLOAT_EQ(row("MAP_KPS06_PostVel"), static_cast<float>(c.fExpected) / 127.0f);
    }
    // A slot curve point: X1 = 10, Y1 = 100 (values are fractions of 126).
    f().setCurveReverse(5, false);
    f().setMapParam(tFilter::kParamVelModifier + stroke, 0.5f);
    // The extra half keeps the stored coordinate clear of rounding: 10.5 / 126 scaled back by 126
    // is about 10.5 and truncates to 10, where 10 / 126 could come back slightly below 10.
    f().setMapParam(tFilter::kParamSlotTransform + 5 * 4 + 0, 10.5f / 126.0f);
    f().setMapParam(tFilter::kParamSlotTransform + 5 * 4 + 1, 100.5f / 126.0f);
    // The second point repeats the first, so the curve has a single bend at (10, 100).
    f().setMapParam(tFilter::kParamSlotTransform + 5 * 4 + 2, 10.5f / 126.0f);
    f().setMapParam(tFilter::kParamSlotTransform + 5 * 4 + 3, 100.5f / 126.0f);
    cMidiEvent e = midi(0, 0x90, 38, 6); // x = 5: trunc(5 / 10 * 100 + 0.5) = 50
    ASSERT_TRUE(run(e));
    EXPECT_EQ(e.fData2, 51);
}

TEST_F(DrumNoteFilter, AChokeTurnsAftertouchIntoTheChokeNote)
{
    const int cymbal = 34; // "MAP_ChokeStyle_Cym1"
    map(49, cymbal);
    map(51, 21); // a ride 1 stroke
    f().setMapParam(tFilter::kParamChokeCym, 1.0f);
    f().setMapParam(tFilter::kParamChokeRide1, 1.0f);
    // One choke parameter covers several stroke types. 21, 22, 23 and 44 take style 1 from the two
    // writes above, and 62 belongs to neither.
    EXPECT_EQ(f().getChokeStyle(21), 1);
    EXPECT_EQ(f().getChokeStyle(22), 1);
    EXPECT_EQ(f().getChokeStyle(23), 1);
    EXPECT_EQ(f().getChokeStyle(44), 1);
    EXPECT_EQ(f().getChokeStyle(62), 0);
    struct sChokeCase
    {
        const char* fName;
        cMidiEvent fIn;
        int fNote;
        int fVelocity;
    };
    // The aftertouch becomes a note-on, and in MIDI a note-on with velocity 0 means note-off.
    // Pressure 0 is therefore raised to 1, and 250 is lowered to 127.
    const sChokeCase cases[] = {
        {"pressure 0 chokes with velocity 1", midi(9, 0xA0, 49, 0), sDrumStrokeTable::choke(cymbal), 1},
        {"the pressure is the velocity", midi(9, 0xA3, 49, 70), sDrumStrokeTable::choke(cymbal), 70},
        {"a ride stroke", midi(1, 0xA0, 51, 5), sDrumStrokeTable::choke(21), 5},
        {"pressure above 127 is limited", midi(1, 0xA0, 51, 250), sDrumStrokeTable::choke(21), 127},
    };
    for (const sChokeCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        cMidiEvent e = c.fIn;
        ASSERT_TRUE(run(e));
        EXPECT_TRUE(fGenerated);
        EXPECT_EQ(e.fStatus, 0x9F);
        EXPECT_EQ(e.fData1, c.fNote);
        EXPECT_EQ(e.fData2, c.fVelocity);
    }
    // Style 0 turns the choke off again, and aftertouch is then dropped without generating a note.
    f().setMapParam(tFilter::kParamChokeCym, 0.0f);
    cMidiEvent e = midi(9, 0xA0, 49, 10);
    EXPECT_FALSE(run(e));
    EXPECT_FALSE(fGenerated);
}

TEST_F(DrumNoteFilter, LearnModeReportsTheFirstControllerAndLetsItPass)
{
    // Controller 7 has no role in this setup and would be dropped. While learning is active it
    // passes on channel 16, its number goes to the read-out, and learning switches itself off.
    f().setMapParam(tFilter::kParamLearnActive, 1.0f);
    cMidiEvent e = midi(0, 0xB2, 7, 30);
    EXPECT_TRUE(run(e));
    EXPECT_EQ(e.fStatus, 0xBF);
    EXPECT_EQ(e.fData1, 7);
    EXPECT_EQ(e.fData2, 30);
    EXPECT_EQ(row("MAP_CCLearnKey"), 7.0f);
    EXPECT_EQ(row("MAP_CCLearnActive"), 0.0f);
    EXPECT_FALSE(f().isLearnActive());
    // The read-out must keep 7: a later controller is handled by the normal rules and doesn't
    // replace the learned one.
    e = midi(1, 0xB2, 8, 30); // learning ended with the first controller
    EXPECT_FALSE(run(e));
    EXPECT_EQ(row("MAP_CCLearnKey"), 7.0f);
}

TEST_F(DrumNoteFilter, ThePositionStagePicksArticulationsAndScalesVelocities)
{
    struct sPositionCase
    {
        const char* fName;
        int fHihat;
        int fNote;
        int fExpectedNote;
    };
    const sPositionCase hihat[] = {
        {"closed, note 8", 0, 8, 49},  {"closed, note 7", 0, 7, 50},  {"closed, note 9", 0, 9, 53},
        {"half, note 8", 40, 8, 51},   {"half, note 9", 70, 9, 58},   {"open, note 8", 127, 8, 57},
        {"open, note 7", 127, 7, 57},  {"open, note 9", 127, 9, 58},  {"other notes stay", 127, 10, 10},
        {"a data byte above 127 counts as 127", 255, 8, 57},
    };
    for (const sPositionCase& c : hihat)
    {
        SCOPED_TRACE(c.fName);
        // Channel 16 marks the event as internal already, so it skips the mapping and sets the
        // hi-hat position directly, without the pedal's gesture rules.
        cMidiEvent position = midi(-1, 0xBF, 4, c.fHihat);
        run(position);
        // Note-off has to choose the same articulation as note-on for the same pedal position, or
        // the note that was started would not be the one released.
        for (const int status : {0x9F, 0x8F})
        {
            cMidiEvent e = midi(0, status, c.fNote, 100);
            ASSERT_TRUE(run(e));
            EXPECT_EQ(e.fData1, c.fExpectedNote);
        }
    }
    // Velocity compensation: v = trunc(((k - 0.5) * 2 * (position - 64) / 127 + 1) * v), 1..127.
    struct sCompensationCase
    {
        const char* fName;
        int fCompensationParam;
        int fController;
        int fFeedbackRow; ///< snare, ride 1, ride 2
        int fNote;
        float fK;
        int fPosition;
        int fVelocity;
    };
    // Worked values: k = 1 at position 127 scales 60 by 1 + 63 / 127 to 89.8, so 89. k = 0 scales
    // it by 1 - 63 / 127 to 30. k = 0.8 at position 0 turns 100 into 69, and the last case reaches
    // 179 before the limit of 127.
    const sCompensationCase cases[] = {
        {"snare, full compensation, far position", tFilter::kParamPosSnare + 4, 16, 0, 5, 1.0f, 127, 60},
        {"snare note 6, none", tFilter::kParamPosSnare + 4, 16, 0, 6, 0.5f, 127, 60},
        {"snare note 6, negative compensation", tFilter::kParamPosSnare + 4, 16, 0, 6, 0.0f, 127, 60},
        {"ride 1 on note 4", tFilter::kParamPosRide1 + 4, 17, 1, 4, 0.8f, 0, 100},
        {"ride 2 on note 3, limited to 127", tFilter::kParamPosRide2 + 4, 18, 2, 3, 1.0f, 127, 120},
    };
    const char* const feedback[3] = {"MAP_CCSnareFb", "MAP_CCRide1Fb", "MAP_CCRide2Fb"};
    for (const sCompensationCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        f().setMapParam(c.fCompensationParam, c.fK);
        cMidiEvent position = midi(0, 0xBF, c.fController, c.fPosition);
        run(position);
        EXPECT_FLOAT_EQ(row(feedback[c.fFeedbackRow]), c.fPosition / 127.0f);
        cMidiEvent e = midi(0, 0x9F, c.fNote, c.fVelocity);
        ASSERT_TRUE(run(e));
        const double scale = (static_cast<double>(c.fK) - 0.5) * 2.0 * (c.fPosition - 64) / 127.0 + 1.0;
        // At k = 0.5 the scale is exactly 1, so the velocity must come through unchanged.
        const int expected = c.fK == 0.5f ? c.fVelocity
                                          : static_cast<int>(std::fmin(127, std::fmax(1, std::trunc(scale * c.fVelocity))));
        EXPECT_EQ(e.fData2, expected);
    }
    // The position stage is off unless asked for.
    cMidiEvent position = midi(0, 0xBF, 4, 127);
    // With the stage on, position 127 would turn note 8 into 57. Both the controller and the note
    // are sent with the stage off, and the note stays 8.
    run(position, false);
    cMidiEvent e = midi(0, 0x9F, 8, 100);
    run(e, false);
    EXPECT_EQ(e.fData1, 8);
}

TEST_F(DrumNoteFilter, ChicksComeFromAFastEnoughPedalFallThatEndsClosed)
{
    f().setMapParam(tFilter::kParamSampleRate, 48000.0f); // window 6240 samples
    f().setMapParam(tFilter::kParamChickSensitivity, 1.0f);
    struct sChickCase
    {
        const char* fName;
        int fFrom;
        int fMiddle;
        int fTo;
        int fSpacing; ///< samples between the last two pedal values
        bool fChick;
    };
    // Falls add up while they are inside the window. In the fourth case the step from 45 to 35 is
    // exactly 6240 samples old and has left, so only 10 remain; one sample less keeps both steps,
    // a total of 20. The second case falls by 25 but ends at 30, which isn't closed enough.
    const sChickCase cases[] = {
        {"a fall of 20 ending at 20", 45, 35, 20, 100, true},
        {"the same fall ending at 30", 55, 45, 30, 100, false},
        {"a fall of 15 is not enough", 40, 30, 25, 100, false},
        {"a fall spread over the whole window", 45, 35, 25, 6240, false},
        {"a fall one sample inside the window", 45, 35, 25, 6239, true},
    };
    for (const sChickCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        // The new filter forgets the pedal history of the previous case, and its sample rate and
        // sensitivity, so both are set again below.
        SetUp();
        f().setMapParam(tFilter::kParamSampleRate, 48000.0f);
        f().setMapParam(tFilter::kParamChickSensitivity, 1.0f);
        cMidiEvent e;
        // Set the first value and let its change leave the window.
        pedal(10, c.fFrom, e);
        // 200 blocks of 64 samples are 12800, about twice the window, so the rise to fFrom no
        // longer counts when the fall begins.
        for (int b = 0; b < 200; ++b)
        {
            f().beginBlock(64);
            f().endBlock();
        }
        // The next two fSpacing samples apart, across block edges.
        pedal(7, c.fMiddle, e);
        ASSERT_FALSE(fGenerated);
        // The middle value sits at sample 7 of its block, so 57 samples of that block follow it.
        // The loop adds whole blocks until less than one is left, and that rest becomes the time
        // in the last block. For a spacing of 100: no extra block, and time 43.
        int elapsed = 64 - 7;
        while (elapsed + 64 <= c.fSpacing)
        {
            f().beginBlock(64);
            f().endBlock();
            elapsed += 64;
        }
        pedal(c.fSpacing - elapsed, c.fTo, e);
        EXPECT_EQ(fGenerated, c.fChick);
        if (!c.fChick)
            continue;
        EXPECT_EQ(e.fStatus, 0x9F);
        EXPECT_EQ(e.fData1, 48);
        // velocity = trunc((falls - 15) * 2 / (sensitivity + 0.01)), 1..127
        const double falls = c.fFrom - c.fTo;
        // A fall of 25 gives 10 * 2 / 1.01 = 19.8, so velocity 19. The fall of 20 in the last case
        // gives 9.
        EXPECT_EQ(e.fData2, static_cast<int>(std::trunc((falls - 15) * 2 / 1.01)));
        // A generated note replaces the controller event, yet the hi-hat position must still
        // follow the pedal.
        EXPECT_EQ(f().getHihatPosition(), c.fTo);
    }
}

TEST_F(DrumNoteFilter, ASecondChickNeedsThePedalOpenedAndASplashNeedsARiseAfterAFall)
{
    f().setMapParam(tFilter::kParamSampleRate, 48000.0f);
    f().setMapParam(tFilter::kParamChickSensitivity, 1.0f);
    cMidiEvent e;
    pedal(0, 40, e);
    pedal(0, 10, e);
    ASSERT_TRUE(fGenerated); // the first chick
    pedal(0, 40, e);         // open, but not beyond 45
    // The falls in the window are large enough, but one chick has been played and the pedal has
    // not gone beyond 45 since, so no second one comes. This relies on pedal running the position
    // stage, which is where that state is cleared.
    pedal(0, 5, e);
    EXPECT_FALSE(fGenerated);
    pedal(0, 50, e); // beyond 45: chick done clears in the position stage
    pedal(0, 20, e);
    EXPECT_TRUE(fGenerated);

    // Splash: after a fall of more than 15, a rise that ends above 40.
    SetUp();
    f().setMapParam(tFilter::kParamSampleRate, 48000.0f);
    // Chick sensitivity 0 keeps the fall of 20 below from turning into a chick; the controller
    // itself passes instead.
    f().setMapParam(tFilter::kParamChickSensitivity, 0.0f);
    f().setMapParam(tFilter::kParamSplashSensitivity, 0.5f); // stored 0.25
    EXPECT_FALSE(pedal(0, 20, e));                           // falls 0: dropped
    EXPECT_TRUE(pedal(5, 0, e));                             // falls 20: the controller passes
    EXPECT_FALSE(fGenerated);
    EXPECT_EQ(e.fData1, 4);
    EXPECT_EQ(e.fData2, 0);
    // The window holds both rises, 0 to 20 and 0 to 50, together 70. Velocity: 70 * 0.7 - 30 = 19.
    ASSERT_TRUE(pedal(9, 50, e)); // rises 70
    EXPECT_TRUE(fGenerated);
    EXPECT_EQ(e.fData1, 59);
    EXPECT_EQ(e.fData2, static_cast<int>(std::trunc(70 * (0.25 * 2.8) - 30)));
    // The pedal is still rising, but one splash was played for this movement, so nothing more
    // comes out.
    EXPECT_FALSE(pedal(12, 80, e)); // splash done: dropped
}

TEST_F(DrumNoteFilter, TheHihatCurveAndItsReadOuts)
{
    f().setMapParam(tFilter::kParamHihatController2, 11.0f);
    // Reversing happens before the curve: 127 - 97 = 30. Input 30 lies halfway between the points
    // (20, 0) and (40, 60), so the output is 30 too.
    f().setMapParam(tFilter::kParamHihatReverse, 1.0f);
    f().setMapParam(tFilter::kParamHihatTransform + 0, 20.5f / 127.0f); // X1 20
    f().setMapParam(tFilter::kParamHihatTransform + 1, 0.0f);           // Y1 0
    f().setMapParam(tFilter::kParamHihatTransform + 2, 40.5f / 127.0f); // X2 40
    f().setMapParam(tFilter::kParamHihatTransform + 3, 60.5f / 127.0f); // Y2 60
    f().beginBlock(64);
    cMidiEvent e = midi(3, 0xB5, 11, 97); // the second controller; reversed input 30
    // The pass flag isn't checked, since the pedal rules decide that. The event is rewritten
    // either way: the second controller's number 11 becomes 4.
    run(e);
    f().endBlock();
    EXPECT_EQ(e.fData1, 4);
    EXPECT_EQ(e.fData2, 30); // trunc((30 - 20) / 20 * 60 + 0.5)
    // The input read-out shows the value after reversing, 30 and not the 97 that was sent.
    EXPECT_FLOAT_EQ(row("MAP_CCHihat_CurrValIn"), 30.0f / 127.0f);
    EXPECT_FLOAT_EQ(row("MAP_CCHihat_CurrValOut"), 30.0f / 127.0f);
}

TEST_F(DrumNoteFilter, UnfilterUndoesFilter)
{
    // One stroke type per note gives the reverse map a single answer, so the original note can be
    // compared directly.
    for (int note = 30; note < 60; ++note)
        map(note, note - 20); // strokes 10..39, each its own master note
    struct sSetup
    {
        const char* fName;
        float fLo;
        float fHi;
        bool fReverse;
        float fModifier;
        float fPointX; ///< slot curve's two points, fractions of 126
        float fPointY;
    };
    const sSetup setups[] = {
        {"identity", 0.0f, 1.0f, false, 0.5f, 0.0f, 0.0f},
        {"reverse", 0.0f, 1.0f, true, 0.5f, 0.0f, 0.0f},
        {"global range", 0.2f, 0.9f, false, 0.5f, 0.0f, 0.0f},
        {"modifier", 0.0f, 1.0f, false, 0.7f, 0.0f, 0.0f},
        {"curve", 0.0f, 1.0f, false, 0.5f, 30.5f / 126, 80.5f / 126},
        {"everything", 0.1f, 0.8f, true, 0.3f, 60.5f / 126, 20.5f / 126},
    };
    for (const sSetup& s : setups)
    {
        SCOPED_TRACE(s.fName);
        f().setMapParam(tFilter::kParamGlobalVelLo, s.fLo);
        f().setMapParam(tFilter::kParamGlobalVelHi, s.fHi);
        for (int stroke = 10; stroke < 40; ++stroke)
            f().setMapParam(tFilter::kParamVelModifier + stroke, s.fModifier);
        for (int slot = 0; slot < 18; ++slot)
        {
            f().setCurveReverse(slot, s.fReverse);
            // Even p are x values and odd p are y values. Both points get the same pair, which
            // gives each slot curve one bend, or none when the pair is (0, 0).
            for (int p = 0; p < 4; ++p)
                f().setMapParam(tFilter::kParamSlotTransform + slot * 4 + p, p % 2 == 0 ? s.fPointX : s.fPointY);
        }
        for (int note = 30; note < 60; ++note)
            for (int velocity = 1; velocity <= 127; velocity += 7)
            {
                cMidiEvent forward = midi(0, 0x93, note, velocity);
                ASSERT_TRUE(run(forward, false));
                cMidiEvent back = forward;
                ASSERT_TRUE(f().unfilterEvent(back));
                // The original channel isn't kept: the event went in on channel 4 and comes back
                // on channel 1.
                EXPECT_EQ(back.fStatus, 0x90);
                EXPECT_EQ(back.fData1, note);
                // The inverse lands on a velocity the map sends to the same place.
                cMidiEvent again = back;
                ASSERT_TRUE(run(again, false));
                // Several velocities can share one output, so the velocity found by the inverse
                // may differ from the original. It counts as right when the filter sends it to the
                // same output.
                EXPECT_EQ(again.fData2, forward.fData2) << note << " " << velocity;
            }
    }
    // Controllers: hi-hat (reversed, curved) and a position with a range.
    f().setMapParam(tFilter::kParamHihatReverse, 1.0f);
    const int points[10] = {20, 0, 40, 60, 60, 80, 80, 90, 100, 110}; // rising: invertible
    for (int p = 0; p < 10; ++p)
        f().setMapParam(tFilter::kParamHihatTransform + p, (points[p] + 0.5f) / 127.0f);
    // Reverse and range together: the inverse has to undo the range 0.1 to 0.9 and then the
    // reversal.
    f().setMapParam(tFilter::kParamPosRide2 + 0, 1.0f);
    f().setMapParam(tFilter::kParamPosRide2 + 2, 0.1f);
    f().setMapParam(tFilter::kParamPosRide2 + 3, 0.9f);
    for (const int controller : {4, 18})
        for (int value = 0; value <= 127; value += 3)
        {
            SCOPED_TRACE(testing::Message() << controller << " " << value);
            f().beginBlock(64);
            cMidiEvent forward = midi(1, 0xB0, controller, value);
            const bool passes = run(forward, false);
            f().endBlock();
            // Skips dropped pedal values and those that became a generated note with status 0x9F,
            // since such an event has no controller value to go back to.
            if (!passes || forward.fStatus != 0xBF)
                continue; // the pedal's own rules dropped it
            cMidiEvent back = forward;
            ASSERT_TRUE(f().unfilterEvent(back));
            EXPECT_EQ(back.fStatus, 0xB0);
            EXPECT_EQ(back.fData1, controller);
            cMidiEvent again = back;
            f().beginBlock(64);
            // The pedal rules may drop this second event, but its value is still rewritten, so it
            // can be compared. One step of difference is allowed for rounding.
            run(again, false);
            f().endBlock();
            EXPECT_NEAR(again.fData2, forward.fData2, 1);
        }
    // Other controllers and unknown internal notes go nowhere.
    cMidiEvent stray = midi(0, 0xBF, 7, 1);
    EXPECT_FALSE(f().unfilterEvent(stray));
    // With 80 stroke types, 120 is nobody's master note. 200 isn't a MIDI note at all and must be
    // refused before it is used as an index.
    cMidiEvent unknown = midi(0, 0x9F, 120, 1);
    EXPECT_FALSE(f().unfilterEvent(unknown));
    cMidiEvent high = midi(0, 0x9F, 200, 1);
    EXPECT_FALSE(f().unfilterEvent(high));
}

TEST_F(DrumNoteFilter, TheReverseMapTakesTheHighestInputNoteAndFollowsKeyMapChanges)
{
    map(38, 5);
    // Two input notes now lead to the same stroke type. Going back, 40 wins over 38 because it is
    // higher.
    map(40, 5);
    cMidiEvent e = midi(0, 0x9F, 5, 10);
    ASSERT_TRUE(f().unfilterEvent(e));
    EXPECT_EQ(e.fData1, 40);
    // Removing the winner has to bring 38 back, so the reverse map can't just forget the entry; it
    // must find the next highest note.
    map(40, 0);
    e = midi(0, 0x8F, 5, 0);
    ASSERT_TRUE(f().unfilterEvent(e));
    EXPECT_EQ(e.fData1, 38);
    EXPECT_EQ(e.fStatus, 0x80);
}

TEST_F(DrumNoteFilter, FilterEventsRemovesDroppedEventsAndInsertsNoteOffsAfterTheSameTime)
{
    map(49, 34);
    map(38, 5);
    f().setMapParam(tFilter::kParamChokeCym, 1.0f);
    std::vector<cMidiEvent> events = {midi(0, 0xA0, 49, 30), midi(0, 0x90, 60, 1), midi(0, 0x90, 38, 90),
                                      midi(1, 0x90, 38, 80)};
    // The last argument chooses the direction: 0 filters, 1 unfilters. The vector is edited in
    // place.
    f().filterEvents(64, events, 0);
    const int choke = sDrumStrokeTable::choke(34);
    // The aftertouch becomes the choke note-on, note 60 is unmapped and disappears, and 38 becomes
    // 5. The choke's note-off comes one sample later, behind the other event at time 0 but ahead
    // of the one already at time 1. One event out and one in leaves four.
    const cMidiEvent expected[] = {midi(0, 0x9F, choke, 30), midi(0, 0x9F, 5, 90), midi(1, 0x8F, choke, 30),
                                   midi(1, 0x9F, 5, 80)};
    ASSERT_EQ(events.size(), 4u);
    for (std::size_t i = 0; i < events.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].fTime, expected[i].fTime);
        EXPECT_EQ(events[i].fStatus, expected[i].fStatus);
        EXPECT_EQ(events[i].fData1, expected[i].fData1);
        EXPECT_EQ(events[i].fData2, expected[i].fData2);
    }
    f().filterEvents(64, events, 1);
    // Both choke events are dropped, on and off, which leaves the two strokes that came from note
    // 38.
    ASSERT_EQ(events.size(), 2u); // the choke note is nobody's master note
    for (const cMidiEvent& back : events)
    {
        EXPECT_EQ(back.fData1, 38);
        EXPECT_EQ(back.fStatus, 0x90);
    }
}

TEST_F(DrumNoteFilter, TheMonitorSeesEveryEventUpToItsCapacity)
{
    map(38, 5);
    cMidiEvent e = midi(0, 0x90, 38, 77);
    run(e);
    e = midi(0, 0x90, 61, 5); // dropped, still monitored
    run(e);
    sDrumMonitorItem items[4];
    // Bytes 3 to 5 hold status, note and velocity after filtering. The dropped event appears there
    // on channel 16 with its input note 61, since no stroke type replaced it.
    ASSERT_EQ(f().popMonitorEvents(items, 4), 2);
    EXPECT_EQ(items[0].fBytes[3], 0x9F);
    EXPECT_EQ(items[0].fBytes[4], 5);
    EXPECT_EQ(items[0].fBytes[5], 77);
    EXPECT_EQ(items[1].fBytes[3], 0x9F);
    EXPECT_EQ(items[1].fBytes[4], 61);
    // More events than the monitor can hold; the surplus is lost, and the full list asked for
    // below returns just the capacity.
    for (int i = 0; i < 200; ++i)
    {
        e = midi(0, 0x90, 38, 1);
        run(e);
    }
    std::vector<sDrumMonitorItem> all(300);
    EXPECT_EQ(f().popMonitorEvents(all.data(), 300), tFilter::kMonitorCapacity);
    for (int i = 0; i < 3; ++i)
    {
        e = midi(0, 0x90, 38, 1);
        run(e);
    }
    // One pop empties the monitor whatever the size of the caller's array: two of the three events
    // are dropped here, and the next pop finds nothing.
    EXPECT_EQ(f().popMonitorEvents(items, 1), 1);
    EXPECT_EQ(f().popMonitorEvents(items, 4), 0); // the rest was discarded
}

TEST_F(DrumNoteFilter, ConfigureFromTableStopsAtAnUnknownSlotAndReadsShortRowsAsEmpty)
{
    struct sTableCase
    {
        const char* fName;
        std::string fText;
        int fResult;
        int fStrokes;
    };
    // The first row names the columns, the second is skipped, and the stroke types follow. Columns
    // are found by name, so their order may differ. Result 0 means the reading stopped early, with
    // the stroke types read so far kept: an unknown KPS_Bongo leaves one and never reaches
    // KPS_Tom1.
    const sTableCase cases[] = {
        {"our table", sDrumStrokeTable::csv(3), 1, 3},
        {"an unknown slot ends it", "MasterMapNoteNr,KitPieceSlot\n-\n36,KPS_Kick\n38,KPS_Bongo\n40,KPS_Tom1\n", 0, 1},
        {"short rows read as empty cells", "KitPieceSlot,MasterMapNoteNr,ChokeNoteNr\r\n-\r\nKPS_Kick,36,70\r\nKPS_Ride2\r\n",
         1, 2},
        {"a short row without slot is unknown", "MasterMapNoteNr,ChokeNoteNr,KitPieceSlot\n-\n36,1,KPS_Kick\n40\n", 0,
         1},
        {"no slot column", "MasterMapNoteNr\n-\n36\n", 0, 0},
        {"only the header rows", "MasterMapNoteNr,KitPieceSlot\n-\n", 1, 0},
        {"an empty text", "", 1, 0},
        {"more stroke types than the filter holds", sDrumStrokeTable::csv(130), 0, tFilter::kMaxStrokeTypes},
    };
    for (const sTableCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        pKWMidiFilterEdrummingandCustomMapping holder(fStore, "T_");
        EXPECT_EQ(holder->configureFromTable(table(c.fText)), c.fResult);
        EXPECT_EQ(holder->getStrokeTypeCount(), c.fStrokes);
    }
    pKWMidiFilterEdrummingandCustomMapping holder(fStore, "T_");
    // Uses the case with short rows by its position in the table, so inserting a case before it
    // would change what is tested here.
    holder->configureFromTable(table(cases[2].fText));
    EXPECT_EQ(holder->getMasterNote(0), 36);
    EXPECT_EQ(holder->getMasterNote(1), 0); // the missing cell reads as 0
    pKWMidiFilterEdrummingandCustomMapping hostile(fStore, "H_");
    hostile->configureFromTable(table("MasterMapNoteNr,KitPieceSlot,ChokeNoteNr\n-\n300,KPS_Kick,-5\n"));
    // 128 is one above the highest MIDI note, so no incoming or outgoing note can match it.
    EXPECT_EQ(hostile->getMasterNote(0), 128); // out of range: no master note
}

TEST_F(DrumNoteFilter, ReadOutRowsAreCreatedUnderThePrefix)
{
    // The plain rows and their ".AudioToGui" companions must both exist as soon as the filter is
    // constructed, before any event arrives.
    for (const char* name : {"D_MAP_CCLearnKey", "D_MAP_CCLearnActive", "D_MAP_KPS01_PreVel", "D_MAP_KPS18_PostVel",
                             "D_MAP_KPS18_PostVel.AudioToGui", "D_MAP_CCHihat_CurrValIn", "D_MAP_CCRide2Fb.AudioToGui"})
    {
        SCOPED_TRACE(name);
        EXPECT_NE(fStore->nameToId(name), -1);
    }
    // Velocities written later lie at 0 or above, so -1 tells that no note has reached this slot
    // yet.
    EXPECT_EQ(row("MAP_KPS01_PreVel"), -1.0f);
    // Without a model the filter works without read-outs.
    pKWMidiFilterEdrummingandCustomMapping bare(nullptr, "X_");
    bare->addStrokeType(5, 1, 0);
    // Key-map parameters begin at index 0, so the note number serves as the index. The repeated
    // zeros unmap notes that aren't mapped, which must do no harm.
    bare->setMapParam(38, 0.0f);
    bare->setMapParam(39, 0.0f);
    bare->setMapParam(38, 0.0f);
    bare->setMapParam(tFilter::kParamKeyMap + 38, 0.0f);
    bare->addStrokeType(6, 1, 0);
    // Stroke type 1 is the second one added, with master note 6, and that is the note expected
    // below.
    bare->setMapParam(38, 1.0f);
    cMidiEvent e = midi(0, 0x90, 38, 50);
    bool generated = false;
    EXPECT_TRUE(bare->filterEvent(e, generated, true));
    EXPECT_EQ(e.fData1, 6);
}

TEST_F(DrumNoteFilter, InitialParameterValuesReproduceTheConstructionSettings)
{
    pKWMidiFilterEdrummingandCustomMapping fresh(fStore, "G_");
    fresh->configureFromTable(table(sDrumStrokeTable::csv(kStrokes)));
    // Covers the whole index range, the key map included, so the mapping below must come after
    // this loop or it would be overwritten.
    for (int i = 0; i < f().getNumMapParams(); ++i)
        f().setMapParam(i, f().getMapParamInitialValue(i));
    for (int note = 0; note < 128; ++note)
    {
        // Both filters get the same key map. Notes 0 and 80 land on stroke type 0 and so are
        // unmapped in both.
        map(note, note % kStrokes);
        fresh->setMapParam(note, static_cast<float>(note % kStrokes));
    }
    // A rate of 0 selects 44100 and its window of 5733 samples, the same result as the fallback
    // tested earlier.
    fresh->setMapParam(tFilter::kParamSampleRate, 0.0f); // the one setting a fresh filter lacks
    const cMidiEvent events[] = {midi(0, 0x90, 38, 100), midi(1, 0xB0, 4, 100), midi(2, 0xB0, 16, 30),
                                 midi(3, 0xB0, 17, 90), midi(4, 0xB0, 18, 10), midi(5, 0x90, 8, 60),
                                 midi(6, 0xB0, 1, 5), midi(7, 0xA0, 34, 9), midi(8, 0x90, 5, 70)};
    f().beginBlock(64);
    fresh->beginBlock(64);
    for (const cMidiEvent& in : events)
    {
        SCOPED_TRACE(testing::Message() << int(in.fStatus) << " " << int(in.fData1));
        cMidiEvent a = in;
        cMidiEvent b = in;
        bool generatedA = false;
        bool generatedB = false;
        EXPECT_EQ(f().filterEvent(a, generatedA, true), fresh->filterEvent(b, generatedB, true));
        EXPECT_EQ(generatedA, generatedB);
        // Compared for dropped events too, so the two filters must agree even on what they leave
        // in an event that goes nowhere.
        EXPECT_TRUE(a.fStatus == b.fStatus && a.fData1 == b.fData1 && a.fData2 == b.fData2);
    }
}
