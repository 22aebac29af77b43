/*
 * Plays batches through a cMidiXModBlock and checks the rewritten note velocities and the model
 * keys it keeps, such as XMod, PitchBend and NoteOnCount. The keys work in both directions: the
 * tests set switches and pedals in the store, the next run lets the block act on them, and its
 * results are read back with get. Controller values, held notes and the pedal persist between runs
 * until makeBlock replaces store and block.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "BlockMidiProcessing/MidiXModBlock.h"
#include "MidiTestSupport.h"

namespace {

using MidiTest::midi;
using PlugWrap::cMidiEvent;

class MidiXMod : public MidiTest::MidiGraph
{
protected:
    // Runs after a failed assertion too, so no later test keeps the pointer to a console that
    // lived inside a test body.
    void TearDown() override { TraceDetail::setTraceConsole(nullptr); }

    /// A fresh store (the keys are instance-wide) and block; iSettings are
    /// written after it is made, as a script would, and delivered.
    void makeBlock(const std::vector<std::pair<std::string, float>>& iSettings = {})
    {
        useStoreOf(1000);
        const std::string n = std::to_string(fMade++);
        fSource = midiSource("src" + n);
        fXMod = make<Block::cMidiXModBlock>("xmod" + n, "cMidiXMod");
        fRoot->connect("src" + n + ".outMidi", "xmod" + n + ".inMidi");
        prepare();
        for (const auto& [key, value] : iSettings)
            set(key, value);
    }

    std::vector<cMidiEvent> run(const std::vector<cMidiEvent>& iInput = {})
    {
        return runBatch(*fSource, *fXMod, iInput);
    }

    int fMade = 0;
    std::shared_ptr<BlockTest::cTestMidiSource> fSource;
    std::shared_ptr<Block::cMidiXModBlock> fXMod;
};

/// The curve's formula, as the block states it.
int expectedVelocity(int iVelocity, double iCurve, double iMin, double iMax)
{
    // Velocities 1 to 127 become 0 to 1.
    const double r = (iVelocity - 1) / 126.0;
    // A curve of 0.5 leaves r unchanged. With 0.999, velocity 2 gives r = 1 / 126, s = 0.8888 and
    // in the end 1 + 111 = 112; with 0.2, velocity 100 gives s = 0.478 and falls to 61.
    const double s = r * iCurve / ((2 * iCurve - 1) * r + 1 - iCurve) * (iMax - iMin) + iMin;
    // Clamping before the scaling keeps the result within 1 to 127, so a note-on never gets
    // velocity 0, which MIDI reads as a note-off.
    return 1 + static_cast<int>(126.0 * std::min(1.0, std::max(0.0, s)));
}

} // namespace

TEST_F(MidiXMod, VelocitiesFollowTheResponseCurveAndStayInRange)
{
    struct sCase
    {
        float fCurve, fMin, fMax;
        int fIn, fOut;
    };
    const sCase cases[] = {
        {0.5f, 0.0f, 1.0f, 64, 64},   {0.5f, 0.0f, 1.0f, 127, 127},
        {0.999f, 0.0f, 1.0f, 2, expectedVelocity(2, 0.999, 0, 1)},
        {0.2f, 0.0f, 1.0f, 100, expectedVelocity(100, 0.2, 0, 1)},
        {0.5f, -1.0f, 2.0f, 127, 127}, {0.5f, -1.0f, 2.0f, 1, 1}, // limits outside 0..1 clamp
        {5.0f, 0.0f, 1.0f, 2, expectedVelocity(2, 0.999, 0, 1)},  // the curve keeps to 0.001..0.999
    };
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.fCurve << " " << c.fMin << " " << c.fMax << " " << c.fIn);
        makeBlock({{"GlobalVelocityResponse", c.fCurve},
                   {"GlobalVelocityResponseMin", c.fMin},
                   {"GlobalVelocityResponseMax", c.fMax}});
        const auto out = run({midi(3, 0x91, 60, c.fIn)});
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].fData2, c.fOut);
        EXPECT_EQ(out[0].fStatus, 0x91);
        EXPECT_EQ(get("MidiLastNoteOn"), 60.0f);
    }
    // The formula gives 112 here, far from the 2 that goes in, so the steep cases above cannot
    // pass on an unchanged velocity.
    EXPECT_GT(expectedVelocity(2, 0.999, 0, 1), 100);

    makeBlock({{"VelocityRangeByMidiCCNumberEnable", 1.0f}});
    // With the range under controller 17, the played velocity 40 no longer matters at the ends:
    // 127 gives the highest velocity and 0 the lowest.
    EXPECT_EQ(run({midi(0, 0xB0, 17, 127), midi(1, 0x90, 60, 40)}).back().fData2, 127);
    EXPECT_EQ(run({midi(0, 0xB0, 17, 0), midi(1, 0x90, 61, 40)}).back().fData2, 1);
}

TEST_F(MidiXMod, ModulationSumsWheelAftertouchAndALearnedController)
{
    makeBlock();
    // Controller 33 is the fine half of controller 1: 127 * 128 + 0 = 16256, out of 16383.
    run({midi(0, 0xB0, 33, 0), midi(1, 0xB0, 1, 127)});
    EXPECT_FLOAT_EQ(get("XMod"), 16256.0f / 16383.0f);
    run({midi(0, 0xB0, 1, 64)}); // the fine value keeps applying
    EXPECT_FLOAT_EQ(get("XMod"), 8192.0f / 16383.0f);
    run({midi(0, 0xD0, 127, 0)}); // aftertouch is off by default
    EXPECT_FLOAT_EQ(get("XMod"), 8192.0f / 16383.0f);

    set("XModMidiAftertouchEnable", 1.0f);
    // The wheel's half and the full aftertouch add up to about 1.5, which is limited to 1.
    run({midi(0, 0xD0, 127, 0)});
    EXPECT_FLOAT_EQ(get("XMod"), 1.0f);
    run({midi(0, 0xB0, 121, 0)});
    EXPECT_FLOAT_EQ(get("XMod"), 0.0f);

    set("XModMidiCCNumberEnable", 1.0f);
    set("XModMidiCCNumberLearn", 1.0f);
    run({midi(0, 0xB0, 40, 90)}); // 32-63 are fine controllers: not learned
    EXPECT_EQ(get("XModMidiCCNumber"), 0.0f);
    EXPECT_EQ(get("XModMidiCCNumberLearn"), 1.0f);
    run({midi(0, 0xB0, 74, 90), midi(1, 0xB0, 74, 127)});
    EXPECT_EQ(get("XModMidiCCNumber"), 74.0f);
    EXPECT_EQ(get("XModMidiCCNumberLearn"), 0.0f);
    EXPECT_FLOAT_EQ(get("XMod"), 0.0f) << "learning keeps the controller off for the batch";
    run({midi(0, 0xB0, 74, 127)});
    EXPECT_FLOAT_EQ(get("XMod"), 1.0f);
}

TEST_F(MidiXMod, PitchBendVolumeAndHeldNotes)
{
    makeBlock({{"VolumeByMidiCCNumberEnable", 1.0f}});
    run({midi(0, 0xE0, 127, 127)});
    EXPECT_FLOAT_EQ(get("PitchBend"), 1.0f);
    run({midi(0, 0xE0, 0, 64)});
    EXPECT_FLOAT_EQ(get("PitchBend"), 0.5f);
    run({midi(0, 0xB0, 7, 127)});
    EXPECT_FLOAT_EQ(get("VolumeByMidiCCNumberValue"), 1.0f);
    run({midi(0, 0xB0, 7, 0)});
    EXPECT_FLOAT_EQ(get("VolumeByMidiCCNumberValue"), 0.0f);
    set("VolumeByMidiCCNumberEnable", 0.0f);
    // Switching the controller off gives full volume again, not the last value of 0.
    run();
    EXPECT_FLOAT_EQ(get("VolumeByMidiCCNumberValue"), 1.0f);

    run({midi(0, 0x90, 60, 90), midi(0, 0x90, 62, 90), midi(0, 0x90, 200, 90), midi(1, 0xB0, 64, 127),
         midi(2, 0x80, 60, 0)});
    // Key 200 is not counted, and key 60 still is, because the pedal holds it after its note-off.
    EXPECT_EQ(get("NoteOnCount"), 2.0f);
    EXPECT_EQ(get("SustainPedalDown"), 1.0f);
    run({midi(0, 0xB0, 64, 0)});
    EXPECT_EQ(get("NoteOnCount"), 1.0f);
    // The second note-off for key 62 must not take the count below 0.
    run({midi(0, 0x80, 62, 0), midi(0, 0x80, 62, 0), midi(0, 0x80, 200, 0)});
    EXPECT_EQ(get("NoteOnCount"), 0.0f);
}

TEST_F(MidiXMod, PedalKeysSetElsewhereSendTheirControllers)
{
    makeBlock();
    set("SoftPedalDown", 1.0f);
    set("SostenutoPedalDown", 1.0f);
    const auto out = run();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(MidiTest::sameEvent(out[0], midi(0, 0xB0, 67, 127)));
    EXPECT_TRUE(MidiTest::sameEvent(out[1], midi(0, 0xB0, 66, 127)));
    // Only a change of a pedal key sends a controller, so the next batch has nothing to add.
    EXPECT_TRUE(run().empty());
    set("SoftPedalDown", 0.0f);
    EXPECT_TRUE(MidiTest::sameEvent(run().at(0), midi(0, 0xB0, 67, 0)));
    // A pedal controller from the input sets the key, and sends nothing twice.
    run({midi(0, 0xB0, 64, 100)});
    EXPECT_EQ(get("SustainPedalDown"), 1.0f);
    EXPECT_TRUE(run().empty());
}

TEST_F(MidiXMod, ASecondPullInOneTickIsEmptyAndStrayChangesAreInternalErrors)
{
    makeBlock();
    EXPECT_EQ(run({midi(0, 0xB0, 1, 3)}).size(), 1u);
    EXPECT_TRUE(pullMidi(*fXMod, fTick).empty());

    TraceDetail::cSilentTraceConsole silent;
    TraceDetail::setTraceConsole(&silent);
    try
    {
        // The block writes XMod itself; being told from outside that it changed must end in an
        // exception.
        fXMod->objectChanged(fStore->nameToId("XMod"), 1);
        ADD_FAILURE() << "no throw";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "cMidiXModBlock objectChanged unexpected change!");
    }
}
