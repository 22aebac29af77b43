// Model values a block's maths is not defined for, written after the block
// was bound (as a state load or a script would): the block reads each as the
// nearest value of its range, so its output is the output of that value, bit
// for bit, and stays finite and of sane size while a feedback or a follower
// would have had seconds to run away.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "EffectChainSupport.h"
#include "Model/ValueRange.h"

namespace {

struct sHostileCase
{
    const char* fClass;
    const char* fKey;
    float fValue;
    float fHeld; ///< what the block reads instead
    std::vector<std::pair<const char*, float>> fSettings;
};

constexpr float kHuge = 3.4e38f;
constexpr float kTiny = 1e-40f;

const std::vector<std::pair<const char*, float>> kNatural = {{"Enable", 1}, {"Natural", 1}, {"Attack", 0.8f},
                                                             {"Sustain", 0.3f}};
const std::vector<std::pair<const char*, float>> kClassic = {{"Enable", 1}, {"Attack", 0.8f}, {"Sustain", 0.3f}};

const sHostileCase kHostileCases[] = {
    {"cSimpleReverb", "Dampening", -1.0f, 0.0f, {}},
    {"cSimpleReverb", "Dampening", -0.5f, 0.0f, {}},
    {"cSimpleReverb", "Dampening", 3.0f, 1.0f, {}},
    {"cSimpleReverb", "Dampening", kHuge, 1.0f, {}},
    {"cSimpleReverb", "Dampening", -kHuge, 0.0f, {}},
    {"cSimpleReverb", "RoomSize", -10.0f, 0.0f, {}},
    {"cSimpleReverb", "RoomSize", 1e30f, 1.0f, {}},
    {"cSimpleReverb", "Mix", kHuge, 1.0f, {}},
    {"cSimpleReverb", "Mix", -1e30f, 0.0f, {}},
    {"cSimpleReverb", "PreDelay", -kHuge, 0.0f, {}},
    {"cLimiter", "Threshold", 1e6f, 1.0f, {}},
    {"cLimiter", "Threshold", -1e6f, 0.0f, {}},
    {"cLimiter", "Threshold", 20.0f, 1.0f, {}},
    {"cStereoWidth", "Width", 1e6f, 1.0f, {}},
    {"cStereoWidth", "Width", 5.0f, 1.0f, {}},
    {"cStereoWidth", "Width", -kHuge, 0.0f, {}},
    {"cTransientShaperFX", "Attack", 1e6f, 1.0f, kNatural},
    {"cTransientShaperFX", "Sustain", -1e6f, 0.0f, kNatural},
    {"cTransientShaperFX", "AttackTime", 1.06f, 1.0f, kNatural},
    {"cTransientShaperFX", "AttackTime", -kHuge, 0.0f, kNatural},
    {"cTransientShaperFX", "SustainTime", 1.5f, 1.0f, kNatural},
    {"cTransientShaperFX", "SustainTime", kTiny - 1.0f, 0.0f, kNatural},
    {"cTransientShaperFX", "Nat_F1", 1.02f, 1.0f, kNatural},
    {"cTransientShaperFX", "Nat_F2", -1.0f, 0.0f, kNatural},
    {"cTransientShaperFX", "Nat_F3", 1.2f, 1.0f, kNatural},
    {"cTransientShaperFX", "Nat_D1", 2.0f, 1.0f, kNatural},
    {"cTransientShaperFX", "Nat_Sm", 1.1f, 1.0f, kNatural},
    {"cTransientShaperFX", "Nat_Sm", -kHuge, 0.0f, kNatural},
    {"cTransientShaperFX", "Attack", -1e6f, 0.0f, kClassic},
    {"cTransientShaperFX", "AttackTime", kHuge, 1.0f, kClassic},
};

class EffectParamRange : public EffectTest::EffectChainGraph
{
protected:
    /// Seconds of loud noise through the block with the key at iValue
    /// (written after the block was bound and prepared); every sample.
    std::vector<float> render(const sHostileCase& iCase, float iValue, int iBatches)
    {
        restart();
        auto src = signal("src", EffectTest::noiseSignal(0.5f), 1 << 20);
        effect<Block::iBlock>("fx", iCase.fClass, "", "E_");
        chain("src", "fx");
        for (const auto& setting : iCase.fSettings)
            set(std::string("E_") + setting.first, setting.second);
        prepare(44100.0f);
        set(std::string("E_") + iCase.fKey, iValue);
        std::vector<float> samples;
        samples.reserve(static_cast<std::size_t>(iBatches) * 128);
        for (int b = 0; b < iBatches; ++b)
        {
            runBatch(b * 64, fOut);
            for (int ch = 0; ch < 2; ++ch)
                for (int k = 0; k < 64; ++k)
                    samples.push_back(at(fOut, ch, k));
        }
        return samples;
    }

    void restart()
    {
        TearDown();
        SetUp();
    }
};

} // namespace

TEST_F(EffectParamRange, AValueOutsideTheBlocksRangeIsReadAsTheNearestEndAndTheOutputStaysSane)
{
    const int batches = 3 * 44100 / 64;
    for (const sHostileCase& c : kHostileCases)
    {
        SCOPED_TRACE(std::string(c.fClass) + " " + c.fKey + " = " + std::to_string(c.fValue));
        const std::vector<float> hostile = render(c, c.fValue, batches);
        int bad = 0;
        for (const float sample : hostile)
            bad += std::isfinite(sample) && std::fabs(sample) <= 16.0f ? 0 : 1;
        EXPECT_EQ(bad, 0);
        const std::vector<float> held = render(c, c.fHeld, batches);
        int differing = 0;
        for (std::size_t i = 0; i < held.size(); ++i)
            differing += std::bit_cast<uint32_t>(held[i]) == std::bit_cast<uint32_t>(hostile[i]) ? 0 : 1;
        EXPECT_EQ(differing, 0);
    }
}

TEST_F(EffectParamRange, EachRangedKeyStandsInTheModelBesideItsBlocksKey)
{
    for (const sHostileCase& c : kHostileCases)
    {
        SCOPED_TRACE(std::string(c.fClass) + " " + c.fKey);
        restart();
        effect<Block::iBlock>("fx", c.fClass, "", "E_");
        Model::sValueRange range;
        ASSERT_TRUE(Model::readValueRange(*fStore, fStore->nameToId((std::string("E_") + c.fKey).c_str()), range));
        EXPECT_EQ(range.fMin, 0.0f);
        EXPECT_EQ(range.fMax, 1.0f);
    }
}
