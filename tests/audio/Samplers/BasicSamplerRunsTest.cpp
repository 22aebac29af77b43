// The basic sampler voice's runs (stretches of plain frames played without
// the per-frame edge, seam and loop checks, and the envelope stepped a
// segment at a time) against the voice's per-frame reference: the same
// output bits, position, fraction, envelope and end, batch after batch, over
// play modes, rates that are not whole, fades, seams, the loop extension,
// envelopes with a release, start offsets, rate changes mid-note and rates
// too large for the runs.
#include <algorithm>
#include <cstring>

#include "BasicSamplerTestSupport.h"

namespace {

using namespace BasicSamplerTest;

struct sRunsCase
{
    const char* fName;
    float fMode;
    float fSampleRate; ///< "SampleRate": the rate is this over 44.1 kHz
    int fFrames;
    float fFadeIn;
    float fFadeOut;
    float fLoopPos;
    float fHalfAmpPos;
    float fExtend;
    float fSeamFadeMs;
    float fAttack;
    float fDecay;
    float fGate;
    int fStartTime;     ///< note-on frame in its batch
    int fReleaseBatch;  ///< note-off before this batch (0: none)
    float fLaterRate;   ///< "Rate" from batch 50 on (0: unchanged)
    float fLaterDecay = 0.0f; ///< "AmpEnvDecay" from batch 50 on (0: unchanged)
};

const sRunsCase kRunsCases[] = {
    {"forward once at the engine rate", 0, 44100.0f, 9000, 0, 100, -1, 0, 1, 0, 0, 1, 0, 0, 0, 0},
    {"forward once, 48 kHz data, fades", 0, 48000.0f, 9000, 300, 700, -1, 0, 1, 0, 0, 1, 0, 5, 0, 0},
    {"forward once at 2.7 with an odd length", 0, 119070.0f, 7001, 33, 1, -1, 0, 1, 0, 0, 1, 0, 63, 0, 0},
    {"reverse once at 1.3", 1, 57330.0f, 9000, 200, 100, -1, 0, 1, 0, 0, 1, 0, 17, 0, 0},
    {"reverse once at a tiny rate", 1, 20.0f, 300, 10, 100, -1, 0, 1, 0, 0, 1, 0, 0, 0, 0},
    {"forward loop at 0.77 with a seam fade", 2, 33957.0f, 5000, 50, 100, 1200, 0, 1, 1.0f, 0, 1, 0, 3, 0, 0},
    {"forward loop, seam fade longer than the loop", 2, 44100.0f, 600, 0, 100, 500, 0, 1, 20.0f, 0, 1, 0, 0, 0, 0},
    {"ping-pong at 1.61, extension and seam fade", 3, 71001.0f, 4000, 0, 0, 900, 2500, 0.8f, 0.5f, 0, 1, 0, 0, 0,
     0},
    {"ping-pong at 0.91875 with a seam fade", 3, 40517.0f, 3000, 0, 0, 1000, 0, 1, 0.7f, 0, 1, 0, 21, 0, 0},
    {"ping-pong at 2.3, the fade-in reaching into the loop", 3, 101430.0f, 3000, 1500, 0, 1000, 0, 1, 0, 0, 1, 0,
     0, 0, 0},
    {"ping-pong at a four-frame loop", 3, 44100.0f, 4000, 0, 0, 3995, 0, 1, 0, 0, 1, 0, 9, 0, 0},
    {"envelope: attack, decay, gated release", 0, 44100.0f, 40000, 0, 100, -1, 0, 1, 0, 0.3f, 0.9f, 1, 0, 40, 0},
    {"envelope: attack into a held sustain", 2, 41000.0f, 6000, 0, 100, 2000, 0, 1, 0.3f, 0.05f, 1, 1, 11, 300,
     0},
    {"envelope: an instant attack", 2, 44100.0f, 6000, 0, 100, 2000, 0, 1, 0, 0.0001f, 1, 1, 0, 20, 0},
    {"envelope: a short decay to silence", 2, 44100.0f, 6000, 0, 100, 2000, 0, 1, 0, 0.0001f, 0.0001f, 0, 7, 0,
     0},
    {"envelope: decay alone, no gate", 0, 96000.0f, 60000, 0, 100, -1, 0, 1, 0, 0, 0.2f, 0, 0, 0, 0},
    {"the rate changes mid-note", 2, 44100.0f, 8000, 20, 100, 3000, 0, 1, 0.2f, 0, 1, 0, 0, 0, 0.37f},
    {"a rate too large for runs", 2, 1e12f, 8000, 0, 100, 3000, 0, 1, 0, 0, 1, 0, 0, 0, 0},
};

/// The voices' eight-frame passes kept to four-frame SSE2 lanes while it
/// lives, as a processor without AVX2 plays them.
struct sAvx2Off
{
    sAvx2Off() { Block::setBasicSamplerAvx2Allowed(false); }
    ~sAvx2Off() { Block::setBasicSamplerAvx2Allowed(true); }
    sAvx2Off(const sAvx2Off&) = delete;
    sAvx2Off& operator=(const sAvx2Off&) = delete;
};

bool sameBits(float iA, float iB)
{
    return std::memcmp(&iA, &iB, sizeof(float)) == 0;
}

class BasicSamplerRuns : public BasicSamplerGraph
{
protected:
    /// expectRunsMatchReference() for each case, up to the first that fails.
    template <std::size_t tCount>
    void expectCasesMatchReference(const sRunsCase (&iCases)[tCount])
    {
        for (const sRunsCase& c : iCases)
        {
            SCOPED_TRACE(c.fName);
            expectRunsMatchReference(c);
            if (HasFatalFailure())
                return;
        }
    }
    /// Plays case c's note through render() and renderReference() of copies
    /// of one voice, into a stereo and a mono output, batch after batch.
    void expectRunsMatchReference(const sRunsCase& c)
    {
        restart();
        build(1, 1);
        std::vector<float> left = sine(c.fFrames, 37.3);
        std::vector<float> right = ramp(c.fFrames, 0.0001f, -0.4f);
        const cSampleRowWriter row({left, right});
        setSlot(1, "SampleFadeIn", c.fFadeIn);
        setSlot(1, "SampleFadeOut", c.fFadeOut);
        setSlot(1, "SampleLoopPos", c.fLoopPos);
        setSlot(1, "SampleHalfAmpPos", c.fHalfAmpPos);
        setSlot(1, "SampleExtendFactor", c.fExtend);
        setSlot(1, "SampleFadeLoopMs", c.fSeamFadeMs / 20.0f);
        setSlot(1, "AmpEnvAttack", c.fAttack);
        setSlot(1, "AmpEnvDecay", c.fDecay);
        setSlot(1, "GateOnNoteOff", c.fGate);
        setSlot(1, "LevelLR", 0.3f);
        setSlot(1, "LevelRL", 0.6f);
        loadSlot(1, 64, row, c.fMode);
        setSlot(1, "SampleRate", c.fSampleRate);
        runQuiet({midi(c.fStartTime, 0x90, 64, 101)});
        ASSERT_TRUE(fSampler->getVoice(0).isActive());

        Block::cBasicSamplerVoice runs = fSampler->getVoice(0);
        Block::cBasicSamplerVoice reference = runs;
        // A mono output: both sides add into one buffer.
        Block::cBasicSamplerVoice monoRuns = runs;
        Block::cBasicSamplerVoice monoReference = runs;
        int played = 0;
        for (int b = 1; b < 1500 && (runs.isActive() || reference.isActive()); ++b)
        {
            if (b == c.fReleaseBatch)
                for (Block::cBasicSamplerVoice* voice : {&runs, &reference, &monoRuns, &monoReference})
                    voice->release();
            if (b == 50 && (c.fLaterRate != 0.0f || c.fLaterDecay != 0.0f))
            {
                if (c.fLaterRate != 0.0f)
                    setSlot(1, "Rate", c.fLaterRate);
                if (c.fLaterDecay != 0.0f)
                    setSlot(1, "AmpEnvDecay", c.fLaterDecay);
                runQuiet(); // delivers the change: the slot goes stale
            }
            float runsOut[2][Block::kBatchFrames];
            float referenceOut[2][Block::kBatchFrames];
            for (int k = 0; k < Block::kBatchFrames; ++k)
                for (float(*out)[Block::kBatchFrames] : {runsOut, referenceOut})
                {
                    out[0][k] = 0.001f * static_cast<float>(k);
                    out[1][k] = -0.002f * static_cast<float>(k);
                }
            ASSERT_EQ(runs.render(runsOut[0], runsOut[1]), reference.renderReference(referenceOut[0], referenceOut[1]))
                << "batch " << b;
            for (int ch = 0; ch < 2; ++ch)
                for (int k = 0; k < Block::kBatchFrames; ++k)
                    ASSERT_TRUE(sameBits(runsOut[ch][k], referenceOut[ch][k]))
                        << "batch " << b << " channel " << ch << " frame " << k << ": " << runsOut[ch][k] << " vs "
                        << referenceOut[ch][k];
            float monoRunsOut[Block::kBatchFrames];
            float monoReferenceOut[Block::kBatchFrames];
            std::copy(runsOut[0], runsOut[0] + Block::kBatchFrames, monoRunsOut);
            std::copy(runsOut[0], runsOut[0] + Block::kBatchFrames, monoReferenceOut);
            monoRuns.render(monoRunsOut, monoRunsOut);
            monoReference.renderReference(monoReferenceOut, monoReferenceOut);
            for (int k = 0; k < Block::kBatchFrames; ++k)
                ASSERT_TRUE(sameBits(monoRunsOut[k], monoReferenceOut[k])) << "batch " << b << " mono frame " << k;
            ASSERT_EQ(runs.isActive(), reference.isActive()) << "batch " << b;
            ASSERT_EQ(runs.getPosition(), reference.getPosition()) << "batch " << b;
            ASSERT_TRUE(sameBits(runs.getFraction(), reference.getFraction())) << "batch " << b;
            ASSERT_TRUE(sameBits(runs.getEnvelope().getLevel(), reference.getEnvelope().getLevel())) << "batch " << b;
            ASSERT_EQ(runs.getEnvelope().getSegment(), reference.getEnvelope().getSegment()) << "batch " << b;
            played = b;
        }
        // Every case plays past its first batches.
        EXPECT_GT(played, 2);
    }
};

TEST_F(BasicSamplerRuns, RunsPlayTheSameBitsAsTheFrameByFrameReference)
{
    expectCasesMatchReference(kRunsCases);
}

/// Whole rates, where a run steps the position without the fraction's
/// chain after its first step, with and without the envelope.
const sRunsCase kWholeRateCases[] = {
    {"forward once at 1 with the envelope", 0, 44100.0f, 40000, 0, 100, -1, 0, 1, 0, 0.3f, 0.9f, 1, 0, 40, 0},
    {"forward once at 1, short segments, odd start", 0, 44100.0f, 9000, 0, 100, -1, 0, 1, 0, 0.01f, 0.02f, 1, 37,
     9, 0},
    {"forward once at 1 into silence", 0, 44100.0f, 9000, 0, 100, -1, 0, 1, 0, 0, 0.0001f, 0, 5, 0, 0},
    {"forward once at 2 with fades", 0, 88200.0f, 30001, 300, 700, -1, 0, 1, 0, 0.2f, 0.8f, 1, 13, 60, 0},
    {"forward once at 3 without the envelope", 0, 132300.0f, 30000, 0, 100, -1, 0, 1, 0, 0, 1, 0, 3, 0, 0},
    {"reverse once at 1 with the envelope", 1, 44100.0f, 20000, 50, 100, -1, 0, 1, 0, 0.1f, 0.7f, 1, 61, 50, 0},
    {"reverse once at 2 without the envelope", 1, 88200.0f, 20000, 50, 100, -1, 0, 1, 0, 0, 1, 0, 2, 0, 0},
    {"forward loop at 1 with a seam fade", 2, 44100.0f, 5000, 50, 100, 1200, 0, 1, 1.0f, 0.05f, 0.6f, 1, 3, 0, 0},
    {"ping-pong at 1 with the envelope", 3, 44100.0f, 3000, 0, 0, 1000, 0, 1, 0.7f, 0.1f, 0.8f, 1, 21, 70, 0},
    {"ping-pong at 2 without the envelope", 3, 88200.0f, 3000, 0, 0, 1000, 0, 1, 0, 0, 1, 0, 0, 0, 0},
    // 1.25 times 0.8 and 2.5 times 0.8 round to 1 and 2, after fractions
    // of a quarter and a half.
    {"1.25 with the envelope, then 1", 0, 55125.0f, 40000, 0, 100, -1, 0, 1, 0, 0.2f, 0.9f, 1, 9, 0, 0.8f},
    {"2.5 without the envelope, then 2", 2, 110250.0f, 20000, 0, 100, 3000, 0, 1, 0, 0, 1, 0, 0, 0, 0.8f},
    {"reverse at 1.25 with the envelope, then 1", 1, 55125.0f, 20000, 0, 100, -1, 0, 1, 0, 0.2f, 0.9f, 0, 30, 0,
     0.8f},
    // The table changes under a decay in progress.
    {"forward once at 1, the decay shortened mid-note", 0, 44100.0f, 40000, 0, 100, -1, 0, 1, 0, 0.05f, 0.9f, 1, 0,
     0, 0, 0.5f},
    // Eight frames at a time without the envelope, and a level that stays.
    {"forward once at 1 without the envelope", 0, 44100.0f, 9000, 0, 100, -1, 0, 1, 0, 0, 1, 0, 5, 0, 0},
    {"forward loop at 1 into a held sustain", 2, 44100.0f, 6000, 0, 100, 2000, 0, 1, 0.3f, 0.05f, 1, 1, 11, 300, 0},
};

TEST_F(BasicSamplerRuns, WholeRatesPlayTheSameBitsAsTheFrameByFrameReference)
{
    expectCasesMatchReference(kWholeRateCases);
}

// The same cases with the eight-frame passes kept to four-frame SSE2 lanes,
// as a processor without AVX2 plays them.
TEST_F(BasicSamplerRuns, WholeRatesPlayTheSameBitsInSse2LanesAsTheFrameByFrameReference)
{
    const sAvx2Off avx2Off;
    expectCasesMatchReference(kWholeRateCases);
}

/// Rates that are not whole, where every step of a run goes through the
/// fraction's chain, with the envelope's curve beside it: the sample at
/// 44.1 kHz played at 48 kHz (0.91875), its inverse, halves and one and a
/// half, forwards, in reverse and in loops, released mid-batch and decaying
/// into silence.
const sRunsCase kFractionRateCases[] = {
    {"0.91875 with the envelope", 0, 40516.875f, 40000, 0, 100, -1, 0, 1, 0, 0.3f, 0.9f, 1, 0, 0, 0},
    {"0.91875 with the envelope, released mid-batch", 0, 40516.875f, 40000, 0, 100, -1, 0, 1, 0, 0.05f, 0.9f, 1, 29,
     45, 0},
    {"0.91875 without the envelope", 0, 40516.875f, 30000, 20, 100, -1, 0, 1, 0, 0, 1, 0, 3, 0, 0},
    {"1.0884 with the envelope and fades", 0, 47998.44f, 30000, 300, 700, -1, 0, 1, 0, 0.2f, 0.8f, 1, 13, 60, 0},
    {"0.5 with the envelope", 0, 22050.0f, 20000, 0, 100, -1, 0, 1, 0, 0.1f, 0.7f, 1, 5, 70, 0},
    {"1.5 with the envelope", 0, 66150.0f, 40000, 0, 100, -1, 0, 1, 0, 0.1f, 0.7f, 1, 50, 40, 0},
    {"reverse at 0.91875 with the envelope", 1, 40516.875f, 20000, 50, 100, -1, 0, 1, 0, 0.1f, 0.7f, 1, 61, 50, 0},
    {"reverse at 1.5, released mid-batch", 1, 66150.0f, 30000, 0, 100, -1, 0, 1, 0, 0.02f, 0.9f, 1, 33, 25, 0},
    {"forward loop at 0.91875 with the envelope", 2, 40516.875f, 5000, 50, 100, 1200, 0, 1, 1.0f, 0.05f, 0.6f, 1, 3,
     90, 0},
    {"ping-pong at 1.0884 with the envelope", 3, 47998.44f, 3000, 0, 0, 1000, 0, 1, 0.7f, 0.1f, 0.8f, 1, 21, 70, 0},
    {"ping-pong at 0.5, released mid-batch", 3, 22050.0f, 3000, 0, 0, 1000, 0, 1, 0, 0.01f, 0.8f, 1, 40, 30, 0},
    {"0.91875 decaying into silence", 0, 40516.875f, 40000, 0, 100, -1, 0, 1, 0, 0, 0.0001f, 0, 17, 0, 0},
    {"loop at 1.5 decaying into silence", 2, 66150.0f, 6000, 0, 100, 2000, 0, 1, 0, 0.0001f, 0.0001f, 0, 7, 0, 0},
    {"0.91875, the decay shortened mid-note", 0, 40516.875f, 40000, 0, 100, -1, 0, 1, 0, 0.05f, 0.9f, 1, 0, 0, 0,
     0.5f},
    // Eight frames' windows then start within eight samples, or (above
    // about 1.14) not always, or are mostly the same window.
    {"0.999 with the envelope, to the sample's end", 0, 44055.9f, 9000, 0, 3, -1, 0, 1, 0, 0.01f, 1, 0, 11, 0, 0},
    {"1.1 with the envelope", 0, 48510.0f, 30000, 0, 100, -1, 0, 1, 0, 0.1f, 0.7f, 1, 7, 60, 0},
    {"1.3 without the envelope, started at frame 62", 0, 57330.0f, 20000, 0, 100, -1, 0, 1, 0, 0, 1, 0, 62, 0, 0},
    {"0.1 with the envelope", 0, 4410.0f, 3000, 10, 100, -1, 0, 1, 0, 0.05f, 0.7f, 1, 1, 90, 0},
    {"0.5 to the sample's end, no fade-out", 0, 22050.0f, 3001, 0, 0, -1, 0, 1, 0, 0.05f, 1, 0, 9, 0, 0},
    {"0.3 to the sample's end without the envelope", 0, 13230.0f, 2003, 0, 0, -1, 0, 1, 0, 0, 1, 0, 0, 0, 0},
    {"ping-pong at 0.91875 with the envelope", 3, 40516.875f, 3000, 0, 0, 1000, 0, 1, 0.7f, 0.1f, 0.8f, 1, 44, 120,
     0},
    {"reverse at 0.91875 into silence", 1, 40516.875f, 30000, 0, 100, -1, 0, 1, 0, 0, 0.0001f, 0, 5, 0, 0},
    {"loop at 0.91875 into a held sustain", 2, 40516.875f, 6000, 0, 100, 2000, 0, 1, 0.3f, 0.05f, 1, 1, 11, 300, 0},
};

TEST_F(BasicSamplerRuns, FractionalRatesPlayTheSameBitsAsTheFrameByFrameReference)
{
    expectCasesMatchReference(kFractionRateCases);
}

// The same cases with the eight-frame mix kept to four-frame SSE2 lanes, as
// a processor without AVX2 plays them.
TEST_F(BasicSamplerRuns, FractionalRatesPlayTheSameBitsInSse2LanesAsTheFrameByFrameReference)
{
    const sAvx2Off avx2Off;
    expectCasesMatchReference(kFractionRateCases);
}

} // namespace

namespace {

/// Several voices of one slot, started at different frames, added in voice
/// order into one pair of outputs, as the block renders them.
struct sVoicesCase
{
    const char* fName;
    float fMode;
    float fSampleRate; ///< "SampleRate": the rate is this over 44.1 kHz
    int fFrames;
    float fLoopPos;
    float fAttack;
    float fDecay;
    float fGate;
    float fVelocityDynamic;
    int fVoices;
    int fReleaseBatch; ///< note-off of every voice before this batch (0: none)
};

const sVoicesCase kVoicesCases[] = {
    {"sixteen voices, forward once with an envelope", 0, 40517.0f, 20000, -1, 0.2f, 0.8f, 1, 1, 16, 30},
    {"four voices, forward loop, decay to silence", 2, 44100.0f, 6000, 2000, 0, 0.05f, 0, 1, 4, 0},
    {"four voices, ping-pong with an envelope", 3, 47000.0f, 5000, 1000, 0.1f, 0.6f, 1, 0, 4, 45},
    {"four voices, reverse with an envelope released mid-note", 1, 52000.0f, 12000, -1, 0.05f, 0.7f, 1, 1, 4, 20},
    {"two voices at a rate of 1/2000", 2, 22.05f, 400, 100, 0.3f, 0.9f, 1, 1, 2, 0},
    {"two voices at a rate of 0.999999", 2, 44099.96f, 3000, 1000, 0, 0.9f, 0, 1, 2, 0},
    {"two voices at a rate of 97.3", 3, 4290930.0f, 90000, 30000, 0.2f, 0.9f, 1, 1, 2, 40},
    {"two voices at a rate of 3001, reverse", 1, 132344100.0f, 2000000, -1, 0, 0.9f, 0, 1, 2, 0},
    {"eight voices, envelope off, silent velocity", 2, 44100.0f, 3000, 1000, 0, 1, 0, 1, 8, 0},
};

} // namespace

TEST_F(BasicSamplerRuns, SeveralVoicesInOneBufferPlayTheSameBitsAsTheReference)
{
    for (const sVoicesCase& c : kVoicesCases)
    {
        SCOPED_TRACE(c.fName);
        restart();
        build(1, static_cast<float>(c.fVoices));
        std::vector<float> left = sine(c.fFrames, 41.9);
        std::vector<float> right = ramp(c.fFrames, 0.3f / static_cast<float>(c.fFrames), -0.15f);
        const cSampleRowWriter row({left, right});
        setSlot(1, "SampleLoopPos", c.fLoopPos);
        setSlot(1, "SampleFadeLoopMs", 0.01f);
        setSlot(1, "AmpEnvAttack", c.fAttack);
        setSlot(1, "AmpEnvDecay", c.fDecay);
        setSlot(1, "GateOnNoteOff", c.fGate);
        setSlot(1, "LevelRL", 0.25f);
        set("BS_VelToVolDynamic", c.fVelocityDynamic);
        loadSlot(1, 64, row, c.fMode);
        setSlot(1, "SampleRate", c.fSampleRate);
        // Voice v starts at frame 7 v % 64 of batch v / 4, at its own velocity;
        // the last one almost silent.
        std::vector<Block::cBasicSamplerVoice> runs;
        for (int v = 0; v < c.fVoices; ++v)
        {
            if (v % 4 == 0 && v > 0)
                runQuiet();
            const int velocity = v == c.fVoices - 1 ? 1 : 20 + (v * 13) % 100;
            runQuiet({midi((7 * v) % Block::kBatchFrames, 0x90, 64, velocity)});
        }
        for (int v = 0; v < c.fVoices; ++v)
            if (fSampler->getVoice(v).isActive())
                runs.push_back(fSampler->getVoice(v));
        ASSERT_FALSE(runs.empty());
        std::vector<Block::cBasicSamplerVoice> reference = runs;
        bool anyActive = true;
        int played = 0;
        for (int b = 1; b < 400 && anyActive; ++b)
        {
            if (b == c.fReleaseBatch)
                for (std::size_t v = 0; v < runs.size(); ++v)
                {
                    runs[v].release();
                    reference[v].release();
                }
            float runsOut[2][Block::kBatchFrames] = {};
            float referenceOut[2][Block::kBatchFrames] = {};
            anyActive = false;
            for (std::size_t v = 0; v < runs.size(); ++v)
            {
                ASSERT_EQ(runs[v].render(runsOut[0], runsOut[1]),
                          reference[v].renderReference(referenceOut[0], referenceOut[1]))
                    << "batch " << b << " voice " << v;
                ASSERT_EQ(runs[v].isActive(), reference[v].isActive()) << "batch " << b << " voice " << v;
                ASSERT_EQ(runs[v].getPosition(), reference[v].getPosition()) << "batch " << b << " voice " << v;
                ASSERT_TRUE(sameBits(runs[v].getFraction(), reference[v].getFraction()))
                    << "batch " << b << " voice " << v;
                ASSERT_TRUE(sameBits(runs[v].getEnvelope().getLevel(), reference[v].getEnvelope().getLevel()))
                    << "batch " << b << " voice " << v;
                ASSERT_TRUE(sameBits(runs[v].getEnvelope().getPhase(), reference[v].getEnvelope().getPhase()))
                    << "batch " << b << " voice " << v;
                anyActive = anyActive || runs[v].isActive();
            }
            for (int ch = 0; ch < 2; ++ch)
                for (int k = 0; k < Block::kBatchFrames; ++k)
                    ASSERT_TRUE(sameBits(runsOut[ch][k], referenceOut[ch][k]))
                        << "batch " << b << " channel " << ch << " frame " << k;
            played = b;
        }
        EXPECT_GT(played, 2);
    }
}
