/*
 * Checks a block that passes MIDI through unchanged and reports on it in the model: a feedback
 * value per kit piece, a flash counter per stroke type, the number of held notes and a running
 * activity value. The optional map text given at construction links notes to pieces and stroke
 * types; without it the held-note count still works. Each test builds a source feeding the block,
 * sends batches through it and reads the model keys afterwards, so ids are looked up only once
 * build() has made the keys.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "BlockMidiProcessing/MidiNoteCountBlock.h"
#include "MidiTestSupport.h"

namespace {

using MidiTest::midi;

// Our own small map: header row, an ignored second row, then data rows,
// hostile ones included (note out of range, unknown piece, short row, stroke
// types without a flash key).
const char* const kDrumMap =
    "MasterMapNoteNr,InternalId,KitPieceSlot,Comment\r\n"
    "ignored,ignored,KPS_Snare,\r\n"
    "36,5,KPS_Kick,kick\r\n"
    "38,7,\"KPS_Snare\",snare\r\n"
    "42,90,KPS_None,open hat\r\n"
    "44,-3,KPS_Ride2,pedal\r\n"
    "200,9,KPS_Tom1,too high\r\n"
    "-4,9,KPS_Tom1,negative\r\n"
    "50,9,KPS_Unknown,unknown\r\n"
    "51\n";

class MidiNoteCount : public MidiTest::MidiGraph
{
protected:
    void build(const std::string& iArguments)
    {
        fSource = midiSource("src");
        fCounter = make<Block::cMidiNoteCountBlock>("count", "cMidiNoteCount", iArguments, "Nc_");
        fRoot->connect("src.outMidi", "count.inMidi");
        prepare();
    }

    std::vector<PlugWrap::cMidiEvent> run(const std::vector<PlugWrap::cMidiEvent>& iInput)
    {
        return runBatch(*fSource, *fCounter, iInput);
    }

    std::shared_ptr<BlockTest::cTestMidiSource> fSource;
    std::shared_ptr<Block::cMidiNoteCountBlock> fCounter;
};

TEST_F(MidiNoteCount, TheMapNamesKitPiecesAndStrokeTypesAndSkipsHostileRows)
{
    build(kDrumMap);
    EXPECT_EQ(fCounter->getKitPiece(36), 0);
    EXPECT_EQ(fCounter->getStrokeType(36), 5);
    EXPECT_EQ(fCounter->getKitPiece(38), 1);
    EXPECT_EQ(fCounter->getKitPiece(42), 2);
    EXPECT_EQ(fCounter->getKitPiece(44), 17);
    EXPECT_EQ(fCounter->getStrokeType(44), -3);
    // Piece 0 is the kick as well as the answer for unmapped notes. The stroke type tells them
    // apart: this row names type 9, and reading 0 shows that the whole row was skipped.
    EXPECT_EQ(fCounter->getKitPiece(50), 0);
    EXPECT_EQ(fCounter->getStrokeType(50), 0);
    EXPECT_EQ(fCounter->getKitPiece(51), 0);
    EXPECT_EQ(fCounter->getKitPiece(1), 0); // the ignored second row
}

TEST_F(MidiNoteCount, HitsStepTheIntegerPartWrappingAt256AndCarryTheVelocity)
{
    build(kDrumMap);
    const int kick = fStore->nameToId("Sampler_KICK_MidiFeedback");
    const int flash5 = fStore->nameToId("StrokeType_5_ListFlash");
    double expected = 0.0;
    for (int n = 1; n <= 300; ++n)
    {
        const int velocity = n % 128;
        const auto out = run({midi(n % 64, 0x99, 36, velocity)});
        ASSERT_EQ(out.size(), 1u); // passes unchanged
        // The integer part counts hits modulo 256 and the fraction is the velocity over 128. Hit
        // 256 therefore gives 0 + 0 / 128 = 0, and hit 300 gives 44 + 44 / 128 = 44.34375. The
        // flash key below holds the plain count and does not wrap.
        expected = std::fmod(std::trunc(expected + 1.0), 256.0) + velocity / 128.0;
        ASSERT_NEAR(fStore->getFloat(kick), expected, 1e-6) << n;
        ASSERT_EQ(fStore->getFloat(flash5), static_cast<float>(n));
    }
    EXPECT_NEAR(fStore->getFloat(kick), 300 % 256 + (300 % 128) / 128.0, 1e-6);

    // Stroke types without a flash key write none, and the next hit goes on.
    const float counterBefore = fStore->getFloat(flash5);
    run({midi(0, 0x90, 42, 64), midi(1, 0x90, 44, 64)});
    // All pieces share one hit counter: after 300 kicks the hit on note 42 is number 301 and this
    // one 302, so the integer part is 302 - 256 = 46, with 64 / 128 = 0.5 for the velocity.
    EXPECT_NEAR(fStore->getFloat(fStore->nameToId("Sampler_RID2_MidiFeedback")), 46.5, 1e-6);
    EXPECT_EQ(fStore->getFloat(flash5), counterBefore);
    run({midi(0, 0x90, 36, 0)}); // a note-on with velocity 0 is a hit too
    EXPECT_NEAR(fStore->getFloat(kick), 47.0, 1e-6);
    EXPECT_EQ(fStore->getFloat(flash5), 303.0f); // the counter also counted the two hits without a key
}

struct sCountCase
{
    const char* fName;
    std::vector<std::vector<PlugWrap::cMidiEvent>> fBatches;
    std::vector<float> fCounts; ///< "NoteOnCount" after each batch
};

TEST_F(MidiNoteCount, HeldNotesAreCountedWithTheSustainPedal)
{
    build("");
    // Controller 64 is the sustain pedal. Controller 123 acts as a release of every note, so a
    // pressed pedal still holds them; 120 clears them whatever the pedal does; 121 lifts the
    // pedal, which drops notes already released.
    const sCountCase cases[] = {
        {"on and off", {{midi(0, 0x90, 60, 1), midi(1, 0x90, 62, 1)}, {midi(0, 0x80, 60, 0)}, {midi(0, 0x90, 62, 0)}},
         {2, 1, 0}},
        {"a repeated note-on counts once", {{midi(0, 0x90, 60, 1), midi(1, 0x90, 60, 1)}, {midi(0, 0x80, 60, 0)}},
         {1, 0}},
        {"sustain holds released notes", {{midi(0, 0xB0, 64, 127), midi(1, 0x90, 60, 1)}, {midi(0, 0x80, 60, 0)},
                                          {midi(0, 0xB0, 64, 0)}},
         {1, 1, 0}},
        {"controller 123 without sustain", {{midi(0, 0x90, 60, 1), midi(1, 0x90, 61, 1)}, {midi(0, 0xB0, 123, 0)}},
         {2, 0}},
        {"controller 123 with sustain", {{midi(0, 0x90, 60, 1), midi(0, 0xB0, 64, 100), midi(1, 0xB0, 123, 0)},
                                         {midi(0, 0xB0, 64, 0)}},
         {1, 0}},
        {"controller 121 releases the pedal", {{midi(0, 0xB0, 64, 100), midi(0, 0x90, 60, 1), midi(1, 0x80, 60, 0)},
                                               {midi(0, 0xB0, 121, 0)}},
         {1, 0}},
        {"controller 120 clears all", {{midi(0, 0xB0, 64, 100), midi(0, 0x90, 60, 1), midi(1, 0xB0, 120, 0)}},
         {0}},
        {"notes above 127 touch nothing", {{midi(0, 0x90, 200, 1), midi(0, 0x80, 255, 1)}}, {0}},
    };
    const int count = fStore->nameToId("Nc_NoteOnCount");
    ASSERT_GE(count, 0);
    for (const sCountCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        // One block serves all cases, so the pedal is lifted and the notes cleared first; a pedal
        // left down by one case would hold the notes of the next.
        run({midi(0, 0xB0, 64, 0), midi(0, 0xB0, 120, 0)});
        fStore->setFloat(count, 0.0f);
        for (std::size_t b = 0; b < c.fBatches.size(); ++b)
        {
            run(c.fBatches[b]);
            EXPECT_EQ(fStore->getFloat(count), c.fCounts[b]) << b;
        }
    }
    EXPECT_EQ(fStore->nameToId("Sampler_KICK_MidiFeedback"), -1);
}

TEST_F(MidiNoteCount, TheLedStepsOncePerBatchWhileNotesSound)
{
    build("");
    const int led = fStore->nameToId("Nc_MidiEventLed");
    run({midi(0, 0x90, 60, 1), midi(1, 0x90, 61, 1)});
    run({});
    // The second batch brings no events but steps the value too, because the notes still sound.
    // The batch that releases them adds no step.
    EXPECT_EQ(fStore->getFloat(led), 2.0f);
    run({midi(0, 0x80, 60, 0), midi(0, 0x80, 61, 0)});
    run({});
    EXPECT_EQ(fStore->getFloat(led), 2.0f);
    fStore->setFloat(led, 9998.0f);
    run({midi(0, 0x90, 60, 1)});
    // A step from 9998 gives 0, not 9999.
    EXPECT_EQ(fStore->getFloat(led), 0.0f);
}

TEST_F(MidiNoteCount, ABatchOfHitsRunsWithoutAllocating)
{
    build(kDrumMap);
    std::vector<PlugWrap::cMidiEvent> input;
    for (int i = 0; i < Block::kReservedMidiEvents; ++i)
        input.push_back(midi(i % 64, i % 3 ? 0x90 : 0x80, 30 + i % 20, i));
    // A warm-up with the same load, so that buffers which grow on first use have grown before the
    // measurement.
    run(input);
    fSource->fEvents.reserve(input.size());
    PevrelTest::AllocationScope scope;
    fTick += Block::kBatchFrames;
    fSource->fEvents.assign(input.begin(), input.end());
    // The events were assigned directly to the source instead of being sent, so the source has to
    // be woken by hand for this tick.
    fSource->wake(Block::kFirstOutputPortId, fTick);
    Block::cMidiEventBatch batch;
    batch.fTick = fTick;
    fCounter->processMidi(Block::kFirstOutputPortId, batch);
    EXPECT_EQ(batch.fCount, Block::kReservedMidiEvents);
    EXPECT_EQ(scope.count(), 0u);
}

} // namespace
