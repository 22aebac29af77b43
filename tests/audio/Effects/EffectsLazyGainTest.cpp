/*
 * Checks that an effect's output follows the real input, samples times lazy gain, and not the way
 * that product is split between the two. Each case is rendered twice from the same noise: once at
 * gain 1 throughout, once with every even batch stored at double level under a gain of 0.5. A
 * block that put raw samples into a ring or detector without their gain would drift from the plain
 * run. The two renders are then compared frame by frame.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "EffectChainSupport.h"

namespace {

struct sLazyCase
{
    const char* fClass;
    const char* fArguments;
    std::vector<std::pair<const char*, float>> fSettings;
};

// Blocks whose rings, feedback paths or detectors outlive a batch.
const sLazyCase kLazyCases[] = {
    {"cChorus", "", {{"Enable", 1}, {"Mix", 0.7f}}},
    {"cDelay", "", {{"Enable", 1}, {"Time", 0.003f}, {"Level", 0.8f}, {"Filter_Hi", 0.7f}}},
    {"cPhaser", "", {{"Enable", 1}}},
    {"cTremolo", "", {{"Enable", 1}, {"FilterEnable", 1}, {"PannerDepth", 1}}},
    {"cLimiter", "", {{"Threshold", 0.2f}}},
    {"cSimpleComp", "", {{"Threshold", 0.5f}, {"Ratio", 1}}},
    {"cSimpleComp", "sidechain", {{"Threshold", 0.5f}, {"Ratio", 1}}},
    {"cPitchShifter", "", {{"Type", 1}, {"Pitch", 1.5f}, {"Mix", 0.7f}}},
    {"cPitchShifter", "", {{"Pitch", 0.5f}, {"Phase", 0.2f}}},
    {"cReso1", "", {{"Enable", 1}, {"Level", 0.7f}}},
    {"cReso12", "", {{"Enable", 1}, {"HiddenEnable", 1}, {"Level", 1}}},
    {"cResoX", "", {{"Enable", 1}, {"Level", 0.8f}, {"StereoMode", 1}, {"DualMono", 1}, {"PreWobbleNoiseAmount", 1}}},
};

class EffectsLazyGain : public EffectTest::EffectChainGraph
{
protected:
    /// Runs the block on the same real signal; with iLazy every even batch
    /// carries twice the samples under a lazy gain of 0.5.
    EffectTest::tFrames play(const sLazyCase& iCase, bool iLazy)
    {
        // Each render starts on a newly set up graph, so no ring or follower state passes from the
        // plain run to the lazy one.
        SetUp();
        for (const auto& setting : iCase.fSettings)
            set(std::string("E_") + setting.first, setting.second);
        const EffectTest::tSignal noise = EffectTest::noiseSignal(0.6f);
        // A noise value of 0.3 in frame 10 (batch 0) is stored as 0.6 and carried at gain 0.5,
        // giving 0.3 again. Factors of 2 and 0.5 are exact in float, so the real input is the same
        // in both runs.
        auto scaled = [noise, iLazy](int iChannel, int iFrame) {
            const bool even = (iFrame / 64) % 2 == 0;
            return noise(iChannel, iFrame) * (iLazy && even ? 2.0f : 1.0f);
        };
        auto src = signal("src", scaled);
        auto side = signal("side", scaled);
        effect<Block::abcFilter>("fx", iCase.fClass, iCase.fArguments, "E_");
        if (std::string(iCase.fArguments) == "sidechain")
            chainWithSideChain("src", "side", "fx");
        else
            chain("src", "fx");
        prepare(44100.0f);
        EffectTest::tFrames out(2);
        for (int b = 0; b < 60; ++b)
        {
            // The parity here must match the one in the scaled signal, which counts the same
            // 64-frame batches from frame 0. Out of step, the lazy run would play some batches at
            // double level and others at half.
            const float gain = iLazy && b % 2 == 0 ? 0.5f : 1.0f;
            src->fGain = gain;
            side->fGain = gain;
            const EffectTest::tFrames batch = run(1, b * 64);
            for (int c = 0; c < 2; ++c)
                out[c].insert(out[c].end(), batch[c].begin(), batch[c].end());
        }
        return out;
    }
};

} // namespace

TEST_F(EffectsLazyGain, TheOutputDependsOnTheRealInputNotOnHowItsGainIsCarried)
{
    for (const sLazyCase& c : kLazyCases)
    {
        SCOPED_TRACE(testing::Message() << c.fClass << " " << c.fArguments);
        const EffectTest::tFrames plain = play(c, false);
        const EffectTest::tFrames lazy = play(c, true);
        for (int ch = 0; ch < 2; ++ch)
            for (std::size_t n = 0; n < plain[ch].size(); ++n)
                ASSERT_NEAR(lazy[ch][n], plain[ch][n], 1e-6f) << "channel " << ch << " frame " << n;
    }
}
