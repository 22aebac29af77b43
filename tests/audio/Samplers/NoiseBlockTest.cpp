// "cNoise" in a graph: its gate (trigger, attack, hold, decay) against an
// independent double model at two rates, MIDI retrigger, type clamps, missing
// and loading stacks, reads on silence, the derived values, allocation and
// long runs.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AllocCounter.h"
#include "DenormalsOn.h"
#include "NoiseTestSupport.h"
#include "SampleStacks/MultiSample.h"
#include "Samplers/NoiseBlock.h"

namespace {

using namespace SamplerTest;

/// Loud for three batches, then quiet (below the default threshold) until
/// frame 6400; the tests silence it by gain.
float burstFrame(int iChannel, int iFrame)
{
    // Frames 0..191 fill three batches of 64, so the last loud trigger comes in batch 2 and the
    // hold runs out from there. The factor 0.001 puts the rest 60 dB lower: sound is still
    // present, but it no longer triggers.
    const float shape = RoutingTest::testSignal(iChannel, iFrame);
    return iFrame < 192 ? shape : 0.001f * shape;
}

/// Plays burstFrame by tick at a gain the test sets per batch.
class cBurstSource : public RoutingTest::cSignalSource
{
public:
    explicit cBurstSource(const Block::cConstructInfo& iInfo) : cSignalSource(iInfo, 2, 1 << 16, burstFrame) {}
};

/// The gate as the block should run it: gains and sums in doubles, the
/// envelope stepped in floats as the block keeps it (the frame the gate
/// closes at depends on that rounding).
struct sGateModel
{
    // Counted in batches and already rounded: 44100 * 0.125 / 64 is 86.13, which becomes 86.
    double fHoldLength;
    // Envelope change per frame, in floats for the reason given above the struct.
    float fAttack, fDecay;
    double fThreshold, fLevel;
    float fEnvelope = 0.0f;
    int fHold = 0;
    // Read position in the noise. It stands still over batches that return false, so the noise
    // resumes where it stopped.
    int64_t fNoiseFrame = 0;

    /// One batch: iInput null for silent input; returns false for a silent
    /// output, else fills ioOut (2 channels of 64).
    bool batch(const std::vector<float>* iInput, bool iRetrigger, const cFakeSource& iNoise,
               std::vector<double> (&ioOut)[2])
    {
        // This exit comes before iRetrigger is looked at: with silent input and a closed envelope
        // a MIDI retrigger neither opens the gate nor refills the hold.
        if (iInput == nullptr && fEnvelope <= 0.0)
        {
            fEnvelope = 0.0;
            return false;
        }
        // The whole batch is searched before any gain is worked out, so a peak at frame 63 already
        // opens the gate at frame 0. The comparison is strict: a sample equal to the threshold
        // does not trigger.
        bool trigger = iRetrigger;
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 64; ++k)
            {
                const double x = iInput ? iInput[c][static_cast<std::size_t>(k)] : 0.0;
                ioOut[c][static_cast<std::size_t>(k)] = x;
                trigger = trigger || std::fabs(x) > fThreshold;
            }
        // A trigger refills the hold and does not add to it. Since holding is read before the
        // decrement, a length of 86 holds the triggering batch and the 85 after it.
        if (trigger)
            fHold = static_cast<int>(fHoldLength);
        const bool holding = fHold > 0;
        if (holding)
            --fHold;
        for (int k = 0; k < 64; ++k)
        {
            // Once the envelope has reached 1 during the hold, the gain stays exactly at fLevel
            // and no power is computed.
            double gain = fLevel;
            if (holding)
            {
                if (fEnvelope < 1.0f)
                {
                    fEnvelope = std::min(fEnvelope + fAttack, 1.0f);
                    // The envelope is linear in decibels over a 48 dB span: 1 gives fLevel, 0.5
                    // gives 24 dB less, and values near 0 approach 10^-2.4, about 0.004 of it.
                    gain = fLevel * std::pow(10.0, 2.4 * (fEnvelope - 1.0));
                }
            }
            else
            {
                // Leaving the loop keeps the input already copied into ioOut, so the rest of the
                // batch is dry, not silent.
                if (fEnvelope <= 0.0)
                    break;
                fEnvelope -= fDecay;
                // The frame on which the envelope falls below zero gets no noise. Clamping to 0
                // lets the next silent batch take the early exit.
                if (fEnvelope < 0.0f)
                {
                    fEnvelope = 0.0f;
                    break;
                }
                gain = fLevel * std::pow(10.0, 2.4 * (fEnvelope - 1.0));
            }
            for (int c = 0; c < 2; ++c)
                ioOut[c][static_cast<std::size_t>(k)] += gain * iNoise.value(c, fNoiseFrame + k);
        }
        // Advances by a full batch even when the loop stopped early or the gate was closed over
        // audible input.
        fNoiseFrame += 64;
        return true;
    }
};

// Fixture for the chain S, N, outAudio. A test adds its noise, calls build, then useStack, since
// useStack reaches the stack choice through fBlock.
class NoiseBlock : public NoiseGraph
{
protected:
    std::shared_ptr<Block::cNoiseBlock> build(float iRate, const std::string& iArguments = "types,7")
    {
        fBlock = makeSampler<Block::cNoiseBlock>("N", "cNoise", iArguments, "N_");
        fSource = std::make_shared<cBurstSource>(info("S", "cSignal", ""));
        fRoot->addBlock("S", fSource);
        fRoot->connect("S.out", "N.in");
        fRoot->connect("N.out", "outAudio");
        prepare(iRate);
        fBatch.setChannelCount(2);
        return fBlock;
    }
    void useStack(int iType, int iIndex)
    {
        fBlock->getChoice().setStack(iType, makeNoiseStack(fManager, noiseSampleName(iIndex)));
    }

    std::shared_ptr<Block::cNoiseBlock> fBlock;
    std::shared_ptr<cBurstSource> fSource;
    Block::cAudioBatchBuffer fBatch;
};

TEST_F(NoiseBlock, TheGateFollowsTheModelAtBothRates)
{
    struct sCase
    {
        float fRate;
        float fNoteOnCount;
        float fMidiTrigger;
    } cases[] = {{44100.0f, 0, 1}, {48000.0f, 0, 1}, {44100.0f, 3, 1}, {48000.0f, 3, 0}};
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.fRate << " notes " << c.fNoteOnCount << " trigger " << c.fMidiTrigger);
        // A new graph and a new sample manager for each case keep envelope, hold and noise
        // position from leaking into the next one.
        TearDown();
        SetUp();
        fManager = std::make_shared<StackTest::cNamedSampleManager>();
        cFakeSource& noise = addNoise(0, c.fRate, hissFrame);
        build(c.fRate);
        useStack(0, 0);
        set("N_Enable", 1.0f);
        set("N_DecayTime", 0.05f);
        set("NoteOnCount", c.fNoteOnCount);
        set("N_MidiTrigger", c.fMidiTrigger);
        const float gain = fBlock->getChoice().getStack(0)->GetChannelGains()[0];
        // The model's values at 44.1 kHz: hold 86 batches, attack 1/441 per frame (10 ms), a decay
        // of about 11166 frames (0.253 s), threshold 10^-2.64 or about 0.00229, and a level of -42
        // dB times the stack's channel gain.
        sGateModel model{std::trunc(c.fRate * 0.125 / 64 + 0.5),
                         static_cast<float>(1.0 / (c.fRate * 0.01)),
                         static_cast<float>(1.0 / (0.05 * 0.0024 / (1 - 0.9952 * 0.05 - 0.0024) * 2000 * c.fRate)),
                         std::pow(10.0, 4.8 * (0.45 - 1)),
                         std::pow(10.0, (48 * (0.75 - 1) - 30) / 20) * gain};
        std::vector<double> expected[2] = {std::vector<double>(64), std::vector<double>(64)};
        fBatch.setChannelCount(2);
        // Without a retrigger at 44.1 kHz the hold covers batches 2..87 and the decay lasts about
        // 175 more, so 400 batches reach well past the closing of the gate.
        for (int b = 0; b < 400; ++b)
        {
            SCOPED_TRACE(b);
            const int tick = b * 64;
            // From batch 100 on the source plays at gain 0 and the model gets a null input for the
            // same batches.
            fSource->fGain = b < 100 ? 1.0f : 0.0f;
            std::vector<float> input[2];
            for (int ch = 0; ch < 2; ++ch)
                for (int k = 0; k < 64; ++k)
                    input[ch].push_back(burstFrame(ch, tick + k));
            // True on every batch of such a case, not just on the first: the hold is refilled each
            // time and the gate never starts to decay.
            const bool retrigger = c.fMidiTrigger > 0.5f && c.fNoteOnCount > 0;
            const bool sounding = model.batch(b < 100 ? input : nullptr, retrigger, noise, expected);
            runBatch(tick, fBatch);
            ASSERT_EQ(!fBatch.isSilent(), sounding);
            if (!sounding)
                continue;
            // The tolerance scales with the noise level because the output is compared in floats
            // with a double reference; 1e-7 covers the rounding of the input part.
            for (int ch = 0; ch < 2; ++ch)
                for (int k = 0; k < 64; ++k)
                    ASSERT_NEAR(at(fBatch, ch, k), expected[ch][static_cast<std::size_t>(k)], 2e-4 * model.fLevel + 1e-7)
                        << ch << "," << k;
        }
        EXPECT_EQ(fBlock->getEnvelope() > 0.0f, c.fNoteOnCount > 0 && c.fMidiTrigger > 0.5f)
            << "a retrigger on silent input does not reopen a closed gate, a decayed one stays closed";
    }
}

TEST_F(NoiseBlock, DerivedValuesAtFortyFourPointOneKilohertz)
{
    addNoise(0, 44100.0f, hissFrame);
    build(44100.0f);
    useStack(0, 0);
    set("N_Enable", 1.0f);
    fSource->fGain = 1.0f;
    runBatch(0, fBatch);
    EXPECT_EQ(fBlock->getHoldLength(), 86);
    EXPECT_FLOAT_EQ(fBlock->getAttackStep(), 1.0f / 441.0f);
    EXPECT_EQ(fBlock->getRampSteps(), 20);
    // Follows from the default gate level used in the model: 10^(4.8 * (0.45 - 1)) = 10^-2.64.
    EXPECT_NEAR(fBlock->getThreshold(), 0.00229, 0.00001);
    const float gain = fBlock->getChoice().getStack(0)->GetChannelGains()[0];
    EXPECT_NEAR(fBlock->getLevelTarget(), 0.00794 * gain, 0.00001);
    set("N_NoiseLevel", 1.0f);
    runBatch(64, fBatch);
    // At full level the term 48 * (1 - 1) vanishes and -30 dB remains, which is 10^-1.5.
    EXPECT_NEAR(fBlock->getLevelTarget(), std::pow(10.0, -1.5) * gain, 1e-6);
    set("N_GateLevel", 0.0f);
    set("N_NoiseLevel", 0.0f);
    runBatch(128, fBatch);
    // Zero is a special case for both values: the formulas alone would give 10^-4.8 and -78 dB,
    // not exact zeros.
    EXPECT_EQ(fBlock->getThreshold(), 0.0f);
    EXPECT_EQ(fBlock->getLevelTarget(), 0.0f);
}

TEST_F(NoiseBlock, DecayTimesBeyondTheKnobStillCloseTheGate)
{
    // The decay formula in the model divides by 0.9976 - 0.9952 d, which reaches zero near d =
    // 1.0024. The values 1.001 and 1.0025 lie on either side of it; the others try negative, zero,
    // huge and non-finite times.
    const float times[] = {-1.0f, 0.0f, 0.6f, 1.0f, 1.001f, 1.0025f, 5.0f, INFINITY, NAN};
    for (float d : times)
    {
        SCOPED_TRACE(d);
        const float step = Block::noiseDecayStep(d, 44100.0f);
        EXPECT_TRUE(std::isfinite(step) && step > 0.0f);
    }
    // 0.6 * 0.0024 / 0.40048 * 2000 is about 7.19 seconds from full to closed. A time of 0 gives a
    // step of 1, which closes the gate in a single frame.
    EXPECT_NEAR(1.0f / Block::noiseDecayStep(0.6f, 44100.0f) / 44100.0f, 7.2f, 0.1f);
    EXPECT_EQ(Block::noiseDecayStep(0.0f, 44100.0f), 1.0f);
}

TEST_F(NoiseBlock, TypesAreClampedToTheStacksThereAre)
{
    // Fractions are cut (2.7 gives 2), a type that is too high or negative gives the last one, NaN
    // gives 0, and no types at all give -1.
    struct sCase
    {
        const char* fArguments;
        float fType;
        int fExpected;
    } cases[] = {{"types,7", 9.0f, 6}, {"types,7", -1.0f, 6}, {"types,7", 2.7f, 2}, {"types,7", NAN, 0},
                 {"types,0", 0.0f, -1}, {"x,types,3", 5.0f, 2}, {"types,100000", 500.0f, 126}};
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.fArguments << " type " << c.fType);
        TearDown();
        SetUp();
        build(44100.0f, c.fArguments);
        set("N_Enable", 1.0f);
        set("N_NoiseType", c.fType);
        fSource->fGain = 1.0f;
        runBatch(0, fBatch);
        EXPECT_EQ(fBlock->getChoice().getCurrentType(), c.fExpected);
        EXPECT_EQ(fBlock->getPlayer().getSource(), nullptr);
        for (int k = 0; k < 64; ++k)
            ASSERT_EQ(at(fBatch, 0, k), burstFrame(0, k)) << "no stack: the input passes";
    }
}

TEST_F(NoiseBlock, MissingOrLoadingNoisePassesTheInputAndSilenceReadsNothing)
{
    cFakeSource& noise = addNoise(0, 44100.0f, hissFrame);
    build(44100.0f);
    set("N_Enable", 1.0f);
    fSource->fGain = 1.0f;
    runBatch(0, fBatch); // no stack yet
    for (int k = 0; k < 64; ++k)
        ASSERT_EQ(at(fBatch, 1, k), burstFrame(1, k));

    useStack(0, 0);
    // Cleared after the stack is set but before the next batch runs, so the block meets a source
    // it can take but not yet read.
    noise.fLoaded = false;
    runBatch(64, fBatch);
    EXPECT_EQ(fBlock->getPlayer().getSource(), &noise) << "the stack published later is taken";
    EXPECT_EQ(noise.fReads, 0);
    for (int k = 0; k < 64; ++k)
        ASSERT_EQ(at(fBatch, 1, k), burstFrame(1, 64 + k)) << "still loading: the input passes";

    noise.fLoaded = true;
    runBatch(128, fBatch);
    EXPECT_GT(noise.fReads, 0);
    EXPECT_GT(fBlock->getEnvelope(), 0.0f);

    set("N_DecayTime", 0.0f);
    fSource->fGain = 0.0f;
    // With a decay time of 0, these 197 batches are ample for the 86-batch hold to run out and the
    // envelope to drop to 0.
    for (int b = 3; b < 200; ++b)
        runBatch(b * 64, fBatch);
    EXPECT_EQ(fBlock->getEnvelope(), 0.0f);
    // Taken with the gate closed; the 60 batches that follow must leave the count unchanged.
    const int reads = noise.fReads;
    set("N_Enable", 0.0f);
    set("N_Enable", 1.0f); // wakes the output again
    for (int b = 200; b < 260; ++b)
        runBatch(b * 64, fBatch);
    EXPECT_EQ(noise.fReads, reads) << "a closed gate on silence reads no frame";
    EXPECT_TRUE(fBatch.isSilent());
}

TEST_F(NoiseBlock, ResetRewindsTheNoiseAndClosesTheGate)
{
    addNoise(0, 44100.0f, rampFrame);
    build(44100.0f);
    useStack(0, 0);
    set("N_Enable", 1.0f);
    fSource->fGain = 1.0f;
    for (int b = 0; b < 4; ++b)
        runBatch(b * 64, fBatch);
    EXPECT_GT(fBlock->getPlayer().getPlayed(), 0);
    set("FX_ResetCounter", 1.0f);
    // Delivers the reset without running a batch; another batch would advance the noise again and
    // hide the rewind.
    fStore->sendNotifications(fFirst);
    EXPECT_EQ(fBlock->getPlayer().getPlayed(), 0);
    EXPECT_EQ(fBlock->getEnvelope(), 0.0f);
}

TEST_F(NoiseBlock, NoAllocationAndNoBadNumbersOverLongRuns)
{
    PevrelTest::DenormalsOn denormals;
    // The noise is at 48 kHz and the graph at 44.1 kHz, so this run also covers unequal rates.
    addNoise(0, 48000.0f, hissFrame);
    build(44100.0f);
    useStack(0, 0);
    set("N_Enable", 1.0f);
    set("N_NoiseLevel", 1.0f);
    set("N_DecayTime", 0.99f);
    fSource->fGain = 1.0f;
    // The first batch runs before the counting scope opens, so one-time work at the start is not
    // counted.
    runBatch(0, fBatch);
    PevrelTest::AllocationScope scope;
    for (int b = 1; b < 20000; ++b)
    {
        // Switches between sound and silence every 2000 batches. At a decay time of 0.99 the
        // envelope would need minutes to close, so noise keeps sounding over the silent stretches.
        fSource->fGain = (b / 2000) % 2 == 0 ? 1.0f : 0.0f;
        runBatch(b * 64, fBatch);
        if (fBatch.isSilent())
            continue;
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < 64; ++k)
            {
                const float v = fBatch.channel(ch)[k];
                ASSERT_TRUE(std::isfinite(v));
                // 1.17549435e-38 is the smallest normal float; an exact zero is allowed, anything
                // between is a denormal.
                ASSERT_TRUE(v == 0.0f || std::fabs(v) >= 1.17549435e-38f) << "denormal at " << b;
            }
    }
    EXPECT_EQ(scope.count(), 0);
}

} // namespace
