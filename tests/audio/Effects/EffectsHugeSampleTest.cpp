// One huge but finite sample (a plug-in before ours gone wild, a broken
// file) on one channel, inside a batch, during sound: no block may keep it in
// a follower, a filter or a feedback line for longer than its own times. The
// output stays finite, carries no DC, never goes mute where the clean run
// plays, and is back within the clean run's bounds soon after, both in the
// sound and in the live floor that follows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "BadSampleRecovery.h"
#include "EffectChainSupport.h"

namespace {

using tHugeSampleSettings = std::vector<std::pair<const char*, float>>;

struct sHugeCase
{
    const char* fClass;
    tHugeSampleSettings fSettings;
    /// How long after the sample the output may stay out of the clean run's
    /// bounds: the block's own slowest time (a reverb's tail). Under the
    /// 1.3 s the run leaves after the sample, or the check could not fail.
    double fRecoverSeconds;
};

const sHugeCase sHugeCases[] = {
    {"cBitColor", {{"Mix", 1.0f}, {"Feedback", 0.5f}}, 0.05},
    {"cChorus", {{"Enable", 1.0f}, {"Mix", 0.5f}, {"Depth", 0.5f}}, 0.05},
    {"cChorus", {{"Enable", 1.0f}, {"Mix", 1.0f}, {"Voices", 8.0f}, {"FilterLo", 0.3f}, {"FilterHi", 0.7f}}, 0.05},
    {"cDelay", {{"Enable", 1.0f}, {"Time", 0.05f}, {"Level", 0.5f}}, 0.4},
    {"cDelay", {{"Enable", 1.0f}, {"Time", 0.3f}, {"Level", 0.3f}, {"Filter_Hi", 0.7f}, {"Filter_Lo", 0.3f}}, 0.4},
    {"cFlutter", {{"Depth", 0.5f}}, 0.05},
    {"cLimiter", {}, 0.05},
    {"cPitchShifter", {{"Enable", 1.0f}, {"Pitch", 1.5f}, {"Mix", 0.5f}}, 0.05},
    // The full kernel's phases go on from where the spike left them: its
    // tone rings out into the floor in another phase than the clean run's.
    {"cPitchShifter", {{"Enable", 1.0f}, {"Pitch", 0.75f}, {"Type", 1.0f}, {"Mix", 1.0f}}, 0.7},
    {"cPhaser", {{"Enable", 1.0f}, {"Feedback", 0.8f}, {"Level", 1.0f}}, 0.05},
    {"cReso1", {{"Enable", 1.0f}, {"Level", 0.5f}, {"Decay", 0.0f}}, 0.3},
    {"cReso12", {{"Enable", 1.0f}, {"Level", 0.5f}}, 0.05},
    {"cResoX", {{"Enable", 1.0f}, {"Level", 0.5f}}, 0.1},
    {"cSampleDegrader", {{"BitDepthEnable", 1.0f}, {"SampleRateEnable", 1.0f}}, 0.05},
    // Its detector's filter and followers at full depth: their slow
    // follower's own time, as after a spike at the bound.
    {"cSampleDegrader", {{"BitDepthEnable", 1.0f}, {"SampleRateEnable", 1.0f}, {"AttackDepth", 1.0f}, {"DecayDepth", 1.0f}},
     0.7},
    {"cSimpleComp", {{"Enable", 1.0f}, {"Threshold", 0.5f}}, 0.05},
    {"cSimpleComp", {{"Enable", 1.0f}, {"Threshold", 0.5f}, {"Averaging", 1.0f}}, 0.05},
    {"cSimpleReverb", {{"Enable", 1.0f}, {"Mix", 0.5f}}, 1.2},
    {"cStereoWidth", {{"Width", 1.0f}}, 0.05},
    {"cStereoWidth", {{"Width", 0.0f}}, 0.05},
    {"cTransientShaper", {{"Enable", 1.0f}, {"Attack", 0.8f}, {"Decay", 0.3f}}, 0.05},
    {"cTransientShaperFX", {{"Enable", 1.0f}, {"Attack", 0.8f}, {"Sustain", 0.3f}}, 0.05},
    {"cTransientShaperFX", {{"Enable", 1.0f}, {"Natural", 1.0f}, {"Attack", 0.8f}}, 0.05},
    {"cTremolo", {{"Enable", 1.0f}, {"Depth", 0.5f}}, 0.05},
    // The tremolo's low-pass from its lowest corner (20 Hz, where a spike
    // rings longest) to its highest, its resonance at both ends.
    {"cTremolo", {{"Enable", 1.0f}, {"FilterEnable", 1.0f}, {"FilterCutoff", 0.0f}}, 0.05},
    {"cTremolo", {{"Enable", 1.0f}, {"FilterEnable", 1.0f}, {"FilterCutoff", 0.33f}}, 0.05},
    {"cTremolo", {{"Enable", 1.0f}, {"FilterEnable", 1.0f}, {"FilterCutoff", 0.66f}}, 0.05},
    {"cTremolo", {{"Enable", 1.0f}, {"FilterEnable", 1.0f}, {"FilterCutoff", 1.0f}}, 0.05},
    {"cTremolo", {{"Enable", 1.0f}, {"FilterEnable", 1.0f}, {"FilterCutoff", 0.33f}, {"FilterDepth", 1.0f}}, 0.05},
    {"cTremolo", {{"Enable", 1.0f}, {"FilterEnable", 1.0f}, {"FilterCutoff", 0.33f}, {"FilterDepth", 0.0f}}, 0.05},
    {"cWobbler", {{"Depth", 0.5f}, {"Mix", 0.5f}}, 0.05},
};

class EffectsHugeSample : public EffectTest::EffectChainGraph
{
protected:
    /// The block's left output for the tone-then-floor input with iValue at
    /// the bad sample's frame of the left channel (none when iHit is false).
    std::vector<float> play(const sHugeCase& iCase, double iRate, bool iHit, float iValue)
    {
        fRoot.reset();
        SetUp();
        const int frames = PevrelTest::badSampleRunFrames(iRate);
        std::vector<float> input = PevrelTest::toneThenFloor(iRate, 0);
        const std::vector<float> right = PevrelTest::toneThenFloor(iRate, 1);
        if (iHit)
            input[static_cast<std::size_t>(PevrelTest::badSampleFrame(iRate))] = iValue;
        input.insert(input.end(), right.begin(), right.end());
        auto src = std::make_shared<RoutingTest::cSignalSource>(info("src", "cSignal", ""), 2, frames,
                                                                std::move(input));
        fRoot->addBlock("src", src);
        effect<Block::iBlock>("fx", iCase.fClass, "", "E_");
        for (const auto& setting : iCase.fSettings)
            set(std::string("E_") + setting.first, setting.second);
        chain("src", "fx");
        prepare(static_cast<float>(iRate));
        return run(frames / Block::kBatchFrames)[0];
    }
};

} // namespace

TEST_F(EffectsHugeSample, EveryBlockIsBackWithinTheCleanRunsBoundsSoonAfterOneHugeSample)
{
    for (double rate : {44100.0, 192000.0})
        for (const sHugeCase& c : sHugeCases)
        {
            const std::vector<float> clean = play(c, rate, false, 0.0f);
            for (float value : PevrelTest::kHugeSamples)
            {
                // At the high rate, for time, the smallest and the most
                // negative value alone.
                if (rate > 96000.0 && value != 1e30f && value != -FLT_MAX)
                    continue;
                std::string settings;
                for (const auto& [key, setting] : c.fSettings)
                    settings += " " + std::string(key) + " " + std::to_string(setting);
                SCOPED_TRACE(std::string(c.fClass) + settings + " at " + std::to_string(rate) + " Hz, sample " +
                             std::to_string(value));
                const std::vector<float> out = play(c, rate, true, value);
                EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float iX) { return std::isfinite(iX); }));
                const double until = PevrelTest::outOfBoundsUntil(clean, out, rate);
                EXPECT_LE(until, c.fRecoverSeconds);
            }
        }
}
