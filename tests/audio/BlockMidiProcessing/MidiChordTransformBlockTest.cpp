#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BlockMidiProcessing/MidiChordTransformBlock.h"
#include "MidiTestSupport.h"

namespace {

using MidiTest::midi;
const auto text = MidiTest::eventsText;
using PlugWrap::cMidiEvent;

class MidiChord : public MidiTest::MidiGraph
{
protected:
    /// A fresh block with a main and a chord source; iSettings go in first.
    void makeBlock(const std::vector<std::pair<std::string, float>>& iSettings = {})
    {
        fPrefix = "C" + std::to_string(fMade++) + "_";
        for (const auto& [key, value] : iSettings)
            set(fPrefix + key, value);
        fMain = midiSource(fPrefix + "main");
        fChordSource = midiSource(fPrefix + "chord");
        fBlock = make<Block::cMidiChordTransformBlock>(fPrefix + "ct", "cMidiChordTransform", "", fPrefix);
        fRoot->connect(fPrefix + "main.outMidi", fPrefix + "ct.inMidi");
        fRoot->connect(fPrefix + "chord.outMidi", fPrefix + "ct.inMidiChord");
        prepare();
        fTime = 0.0f;
    }

    /// One batch: chord events and main events, with "GlobalTime" moved on
    /// by iSeconds first.
    std::vector<cMidiEvent> run(const std::vector<cMidiEvent>& iMain, const std::vector<cMidiEvent>& iChord = {},
                                float iSeconds = 0.0f)
    {
        fTime += iSeconds;
        set("GlobalTime", fTime);
        fTick += Block::kBatchFrames;
        startBatch(fTick);
        fMain->send(iMain, fTick);
        fChordSource->send(iChord, fTick);
        return pullMidi(*fBlock, fTick);
    }

    /// Presses the chord keys and lets the detection delay pass.
    std::vector<cMidiEvent> holdChord(const std::vector<int>& iKeys)
    {
        std::vector<cMidiEvent> chord;
        for (const int key : iKeys)
            chord.push_back(midi(0, 0x90, key, 100));
        run({}, chord);
        return run({}, {}, 0.05f);
    }

    /// Each note struck and released; the output notes of the note-ons.
    std::vector<int> strike(const std::vector<int>& iNotes, int iChannel = 0)
    {
        std::vector<int> played;
        for (const int note : iNotes)
        {
            for (const cMidiEvent& e : run({midi(1, 0x90 | iChannel, note, 90)}))
                if ((e.fStatus & 0xF0) == 0x90)
                    played.push_back(e.fData1);
            run({midi(2, 0x80 | iChannel, note, 0)});
        }
        return played;
    }

    int fMade = 0;
    float fTime = 0.0f;
    std::string fPrefix;
    std::shared_ptr<BlockTest::cTestMidiSource> fMain;
    std::shared_ptr<BlockTest::cTestMidiSource> fChordSource;
    std::shared_ptr<Block::cMidiChordTransformBlock> fBlock;
};

} // namespace

TEST_F(MidiChord, DetectsTonesAndBassAndReportsThem)
{
    const struct
    {
        std::vector<int> fKeys;
        float fFeedback;
        std::vector<int> fClasses;
    } cases[] = {
        {{48, 52, 55}, 65681.0f, {0, 4, 7}},
        {{36, 48}, 65537.0f, {0}},         // two keys: the lowest counts too
        {{36, 48, 55}, 65536.0f + 129.0f, {0, 7}},
        {{40, 60, 64, 67}, 5 * 65536.0f + 1 + 16 + 128, {0, 4, 7}}, // the bass far below: only its class
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fFeedback);
        makeBlock();
        holdChord(c.fKeys);
        EXPECT_EQ(get(fPrefix + "ChordAndBassFeedback"), c.fFeedback);
        EXPECT_EQ(get(fPrefix + "BassFeedback"), static_cast<float>(c.fKeys[0] % 12 + 1));
        for (int k = 0; k < 12; ++k)
            EXPECT_EQ(fBlock->hasPitchClass(k), std::count(c.fClasses.begin(), c.fClasses.end(), k) == 1) << k;
    }
}

TEST_F(MidiChord, ChordModeSnapsToTheNearestFreeTone)
{
    makeBlock({{"Mode_1", 6}});
    holdChord({48, 52, 55});
    EXPECT_EQ(text(run({midi(3, 0x90, 49, 90)})), "3 90 48 90");
    EXPECT_EQ(text(run({midi(4, 0x90, 61, 90)})), "4 90 60 90");
    // 48 sounds already, so a second 48 takes the next tone.
    EXPECT_EQ(text(run({midi(5, 0x90, 47, 90)})), "5 90 52 90");
    EXPECT_EQ(text(run({midi(6, 0x80, 49, 0), midi(7, 0x90, 49, 0), midi(8, 0xB0, 7, 1)})), "6 80 48 64");
    EXPECT_EQ(fBlock->findNearestChordTone(61, 0), 64) << "60 sounds for the held 61";
}

TEST_F(MidiChord, ASustainedChordChangeReleasesThePedalAndPressesItAgain)
{
    makeBlock({{"Mode_1", 6}});
    holdChord({48, 52, 55});
    EXPECT_EQ(text(run({midi(0, 0xB0, 64, 127), midi(1, 0x90, 61, 90)})), "0 B0 64 127, 1 90 60 90");
    // To F: the pedal goes up at once, then the next note re-voices.
    run({}, {midi(0, 0x80, 48, 0), midi(0, 0x80, 52, 0), midi(0, 0x80, 55, 0), midi(9, 0x90, 53, 100),
             midi(9, 0x90, 57, 100), midi(9, 0x90, 60, 100)});
    EXPECT_EQ(text(run({}, {}, 0.05f)), "63 B0 64 0");
    EXPECT_EQ(text(run({midi(5, 0x90, 62, 90)})), "0 B0 64 127, 5 90 65 90");
}

TEST_F(MidiChord, StepModesWalkTheHeldChord)
{
    const struct
    {
        const char* fWhat;
        float fMode;
        float fOctaves;
        std::vector<int> fPlayed;
    } cases[] = {
        {"up over two octaves", 0, 2, {48, 52, 55, 60, 64, 67, 48}},
        {"up and down", 1, 1, {48, 52, 55, 52, 48, 52, 55}},
        {"down over two octaves", 2, 2, {67, 64, 60, 55, 52, 48, 67}},
        {"in press order", 4, 1, {55, 48, 52, 55}},
        {"by the incoming note", 5, 1, {52, 52, 52, 52}}, // note 61: 61 mod 3 = 1
        {"a fixed step", 9, 1, {48, 48, 48}},
        {"zero octaves count as one", 0, 0, {48, 52, 55, 48}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fWhat);
        makeBlock({{"Mode_1", c.fMode}, {"NumOctaves_1", c.fOctaves}});
        holdChord({55, 48, 52});
        EXPECT_EQ(strike(std::vector<int>(c.fPlayed.size(), 61)), c.fPlayed);
    }
    makeBlock({{"Mode_1", 3}, {"NumOctaves_1", 2}});
    holdChord({48, 52, 55});
    for (const int note : strike(std::vector<int>(20, 61)))
        EXPECT_TRUE(note == 48 || note == 52 || note == 55 || note == 60 || note == 64 || note == 67) << note;
}

TEST_F(MidiChord, DropPassAndTheSingleNoteBass)
{
    makeBlock({{"Mode_1", 7}, {"Mode_2", 8}, {"Mode_3", 0}, {"SingleNoteRepeat_3", 0}});
    EXPECT_EQ(text(run({midi(0, 0x90, 60, 90), midi(1, 0xB0, 7, 1), midi(2, 0x91, 60, 90), midi(3, 0xB1, 7, 1)})),
              "2 91 60 90, 3 B1 7 1");
    // One chord key: channel 3 forwards it as a bass and plays no steps.
    EXPECT_EQ(text(run({}, {midi(4, 0x90, 40, 100)})), "4 90 40 100");
    EXPECT_EQ(text(run({midi(0, 0x92, 60, 90)})), "");
    // A second key: the next note ends the bass and steps.
    run({}, {midi(0, 0x90, 47, 100)}, 0.05f);
    EXPECT_EQ(text(run({midi(6, 0x92, 60, 90)})), "6 82 40 64, 6 92 40 90");
}

TEST_F(MidiChord, HostileInputLeavesNoNegativeCountsOrStrayIndices)
{
    makeBlock({{"Mode_1", 6}, {"ChordReleaseTime", 0.5f}});
    run({}, {midi(0, 0x80, 70, 0), midi(0, 0x80, 70, 0), midi(0, 0x90, 200, 100), midi(0, 0x80, 200, 0)});
    holdChord({48, 52, 55});
    EXPECT_EQ(fBlock->getBass(), 1);
    EXPECT_EQ(text(run({midi(0, 0x90, 200, 90), midi(1, 0x80, 250, 0), midi(2, 0x90, 61, 90)})), "2 90 60 90");
    // Releasing keeps the chord for the release time, then forgets it.
    run({}, {midi(0, 0x80, 48, 0), midi(0, 0x80, 52, 0), midi(0, 0x80, 55, 0), midi(0, 0x80, 55, 0)});
    run({}, {}, 0.3f);
    EXPECT_EQ(fBlock->getBass(), 1);
    run({}, {}, 0.3f);
    EXPECT_EQ(fBlock->getBass(), 0);
    EXPECT_EQ(get(fPrefix + "ChordAndBassFeedback"), 0.0f);
    // Without a chord the next note releases what no longer fits and plays nothing.
    EXPECT_EQ(text(run({midi(0, 0x90, 64, 90)})), "0 80 60 64");
}
