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

bool sameBits(float iA, float iB)
{
    return std::memcmp(&iA, &iB, sizeof(float)) == 0;
}

class BasicSamplerRuns : public BasicSamplerGraph
{
};

TEST_F(BasicSamplerRuns, RunsPlayTheSameBitsAsTheFrameByFrameReference)
{
    for (const sRunsCase& c : kRunsCases)
    {
        SCOPED_TRACE(c.fName);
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
            if (b == 50 && c.fLaterRate != 0.0f)
            {
                setSlot(1, "Rate", c.fLaterRate);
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
}

} // namespace
