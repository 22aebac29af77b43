/*
 * Feeds hand-written MIDI batches through a cMidiToolBlock and compares what comes out as text,
 * along with the model values the block reads and writes. makeBlock wires a new source to a new
 * block under a key prefix of its own, run plays one batch, and param changes a setting between
 * batches. Sounding notes, a held pedal and settings live on from one run to the next, so the
 * order of the runs matters until makeBlock starts afresh.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BlockMidiProcessing/MidiToolBlock.h"
#include "MidiTestSupport.h"

namespace {

using MidiTest::midi;
// Each event reads as time, status in hexadecimal, then both data bytes in decimal: "3 B0 1 5" is
// controller 1 at value 5 on channel 0 at time 3.
const auto toolText = MidiTest::eventsText;
using PlugWrap::cMidiEvent;

class MidiTool : public MidiTest::MidiGraph
{
protected:
    void SetUp() override
    {
        MidiGraph::SetUp();
        useStoreOf(8000);
    }

    /// A fresh block behind a fresh source; iSettings are written first.
    void makeBlock(const std::vector<std::pair<std::string, float>>& iSettings = {},
                   const std::string& iArguments = "")
    {
        // The counter gives T0_, T1_ and so on, so a setting written for one case cannot reach the
        // block of the next, although they share a store.
        fPrefix = "T" + std::to_string(fMade++) + "_";
        for (const auto& [key, value] : iSettings)
            set(fPrefix + key, value);
        fSource = midiSource(fPrefix + "src");
        fTool = make<Block::cMidiToolBlock>(fPrefix + "tool", "cMidiTool", iArguments, fPrefix);
        fRoot->connect(fPrefix + "src.outMidi", fPrefix + "tool.inMidi");
        prepare();
    }

    std::vector<cMidiEvent> run(const std::vector<cMidiEvent>& iInput = {})
    {
        return runBatch(*fSource, *fTool, iInput);
    }

    void param(const std::string& iKey, float iValue) { set(fPrefix + iKey, iValue); }

    int fMade = 0;
    std::string fPrefix;
    std::shared_ptr<BlockTest::cTestMidiSource> fSource;
    std::shared_ptr<Block::cMidiToolBlock> fTool;
};

struct sToolCase
{
    const char* fName;
    std::vector<std::pair<std::string, float>> fSettings;
    std::vector<std::vector<cMidiEvent>> fBatches; // fed one batch each
    std::string fLastOutput;
};

} // namespace

TEST_F(MidiTool, FiltersTransposesAndPairsNotesAcrossSustain)
{
    // Transpose 12 takes key 120 to 132, which is limited to 127, and the note-off must land on
    // the same 127. Note-offs the block makes itself carry time 0 and velocity 64, even where the
    // pedal comes up at time 3. Mask 4 is bit 2 and so blocks 0x92 and 0xB2. In key-switch mode
    // key 26 with range begin 24 gives controller 20 the value 26 - 24 = 2. ChannelMatrix counts
    // from 1: a 5 in entry 01 sends channel 0 to channel 4.
    const sToolCase cases[] = {
        {"a wrapping range keeps 10 and 110, drops 60",
         {{"BlockOutsideNNRangeBegin", 100}, {"BlockOutsideNNRangeEnd", 20}},
         {{midi(0, 0x90, 10, 90), midi(1, 0x90, 60, 90), midi(2, 0x90, 110, 90)}},
         "0 90 10 90, 2 90 110 90"},
        {"a plain range", {{"BlockOutsideNNRangeBegin", 20}, {"BlockOutsideNNRangeEnd", 100}},
         {{midi(0, 0x90, 10, 90), midi(1, 0x90, 60, 90), midi(2, 0x80, 110, 0), midi(3, 0xB0, 1, 5)}},
         "1 90 60 90, 3 B0 1 5"},
        {"transpose +12 pairs note-on 120 and its note-off at 127", {{"Transpose", 12}},
         {{midi(0, 0x90, 120, 90), midi(5, 0x90, 120, 0)}}, "0 90 127 90, 5 80 127 0"},
        {"a held-back note-off goes out before the pedal-up", {},
         {{midi(0, 0x90, 60, 90), midi(1, 0xB0, 64, 127), midi(2, 0x80, 60, 0)}, {midi(3, 0xB0, 64, 0)}},
         "0 80 60 64, 3 B0 64 0"},
        {"all-notes-off without sustain becomes note-offs", {},
         {{midi(0, 0x90, 60, 90), midi(0, 0x90, 64, 90)}, {midi(7, 0xB0, 123, 0)}}, "0 80 60 64, 0 80 64 64"},
        {"all-notes-off under sustain waits for the pedal", {},
         {{midi(0, 0x90, 60, 90), midi(1, 0xB0, 64, 100), midi(2, 0xB0, 123, 0)}, {midi(4, 0xB0, 64, 10)}},
         "0 80 60 64, 4 B0 64 10"},
        {"reset all controllers releases held-back notes", {},
         {{midi(0, 0x90, 60, 90), midi(1, 0xB0, 64, 100), midi(2, 0x80, 60, 0)}, {midi(4, 0xB0, 121, 0)}},
         "0 80 60 64, 4 B0 121 0"},
        {"blocked channel 2 and blocked notes", {{"ChannelBlockMask", 4}, {"BlockNotes", 1}},
         {{midi(0, 0x92, 60, 90), midi(1, 0xB2, 7, 9), midi(2, 0x91, 60, 90), midi(3, 0xB1, 7, 9)}}, "3 B1 7 9"},
        {"block all", {{"BlockAll", 1}}, {{midi(0, 0x90, 60, 90), midi(3, 0xB1, 7, 9)}}, ""},
        {"key-switch mode turns note-ons into controllers and drops the rest",
         {{"KeySwitchMode", 1}, {"CCNumberToParam", 20}, {"BlockOutsideNNRangeBegin", 24}},
         {{midi(3, 0x91, 26, 90), midi(4, 0x81, 26, 0), midi(5, 0xB1, 7, 9)}}, "3 B1 20 2"},
        {"channel matrix 3 = 20 sends channel 2 on channel 0", {{"ChannelMatrix03", 20}, {"ChannelMatrix01", 5}},
         {{midi(0, 0x92, 60, 90), midi(1, 0x90, 61, 90)}}, "0 90 60 90, 1 94 61 90"},
        {"without pairing no transpose", {{"FixNoteOnNoteOff", 0}, {"Transpose", 12}},
         {{midi(0, 0x90, 60, 90), midi(1, 0xB0, 64, 127), midi(2, 0x80, 60, 0)}}, "0 90 60 90, 1 B0 64 127, 2 80 60 0"},
        {"data bytes of 128 and above pass untracked", {{"Transpose", 1}},
         {{midi(0, 0x90, 200, 90), midi(1, 0x80, 200, 0)}}, "0 90 200 90, 1 80 200 0"},
    };
    for (const sToolCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        makeBlock(c.fSettings);
        std::vector<cMidiEvent> out;
        for (const auto& batch : c.fBatches)
            out = run(batch);
        EXPECT_EQ(toolText(out), c.fLastOutput);
    }
}

TEST_F(MidiTool, ParameterChangesReleaseSoundingNotesFirst)
{
    makeBlock({}, "");
    run({midi(0, 0x90, 60, 90), midi(1, 0xB0, 64, 127)});
    param("Transpose", 5.0f);
    // The release uses key 60, as it was sent before the change, and then lifts the pedal; only
    // the new note is transposed, 62 + 5 = 67.
    EXPECT_EQ(toolText(run({midi(9, 0x90, 62, 90)})), "0 80 60 64, 0 B0 64 0, 9 90 67 90");
    param("Transpose", 5.4f); // the same whole number: nothing to release
    EXPECT_EQ(toolText(run()), "");
    param("ChannelMatrix02", 3.0f);
    // Key 67 is still sounding from the step above and is released on its old channel; 40 + 5 = 45
    // then goes out on channel 2.
    EXPECT_EQ(toolText(run({midi(2, 0x91, 40, 80)})), "0 80 67 64, 2 92 45 80");
    EXPECT_EQ(fTool->getChannelMap(1), 2);
    param("Reset", 1.0f);
    EXPECT_EQ(toolText(run()), "0 82 45 64"); // released on channel 1, sent on its mapped 2
    EXPECT_EQ(get(fPrefix + "Reset"), 0.0f);
    run({midi(0, 0x90, 50, 80)});
    param("BlockAll", 1.0f);
    // Key 50 went out as 55 and is released as 55, while the new key 51 is held back by BlockAll.
    EXPECT_EQ(toolText(run({midi(0, 0x90, 51, 80)})), "0 80 55 64");
}

TEST_F(MidiTool, MapsOneControllerOrPitchBendToTheModel)
{
    set("Target", 0.25f);
    // A string object has an id that exists but does not name a float.
    fStore->create("Text", Model::kTypeString);
    makeBlock({{"CCNumberToParam", 1}, {"ParamRef", static_cast<float>(fStore->nameToId("Target"))}});
    run({midi(0, 0xB0, 1, 127)});
    EXPECT_EQ(get(fPrefix + "ParamOutput"), 1.0f);
    EXPECT_EQ(get("Target"), 1.0f);
    run({midi(0, 0xB3, 121, 0)}); // a reset gives the mod wheel 0
    EXPECT_EQ(get(fPrefix + "ParamOutput"), 0.0f);
    EXPECT_EQ(get("Target"), 0.0f);

    // A reference that names no float object is never written.
    for (const float bad : {-5.0f, 1.0e9f, static_cast<float>(fStore->nameToId("Text"))})
    {
        SCOPED_TRACE(bad);
        param("ParamRef", bad);
        run({midi(0, 0xB0, 1, 64)});
        EXPECT_EQ(fTool->getParamRefTarget(), -1);
        // Only the reference fails; the block's own output key still follows the controller.
        EXPECT_NEAR(get(fPrefix + "ParamOutput"), 64.0f / 127.0f, 1e-6);
    }

    // 128 lies past the controller numbers 0 to 127 and selects pitch bend.
    param("CCNumberToParam", 128.0f);
    param("ParamRef", static_cast<float>(fStore->nameToId("Target")));
    run({midi(0, 0xE0, 0, 64)});
    // The centre, 64 * 128 = 8192, must give exactly one half; 8192 / 16383 would be slightly more
    // and fail this comparison.
    EXPECT_EQ(get("Target"), 0.5f);
}

TEST_F(MidiTool, FeedbackKeysFollowTheOutputChannel)
{
    // Entry 01 set to 4 moves channel 0 to channel 3, so the feedback keys end in c03 and
    // LastStatus holds 0xC3, not the 0xC0 that came in.
    makeBlock({{"ChannelMatrix01", 4}}, "hasFullFeedback");
    run({midi(0, 0x90, 60, 99), midi(1, 0xB0, 7, 33), midi(2, 0xC0, 5, 0), midi(3, 0x90, 61, 0)});
    EXPECT_EQ(get(fPrefix + "KeyFeedback060c03"), 99.0f);
    EXPECT_EQ(get(fPrefix + "KeyFeedback061c03"), 0.0f);
    // The velocity-0 note-on for key 61, which never sounded, comes after the program change and
    // leaves LastStatus as it was.
    EXPECT_EQ(get(fPrefix + "LastStatus"), static_cast<float>(0xC3));
    EXPECT_EQ(get(fPrefix + "LastData1"), 5.0f);
    run({midi(0, 0x80, 60, 0)});
    EXPECT_EQ(get(fPrefix + "KeyFeedback060c03"), 0.0f);
}
