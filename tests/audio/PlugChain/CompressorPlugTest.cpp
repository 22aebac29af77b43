#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "AllocCounter.h"
#include "PlugChain/CompressorPlug.h"
#include "PlugChainTestSupport.h"

using PlugChainTest::bitsOf;
using PlugChainTest::sBlock;

/// The tests' way into the compressor (a friend of ModernCompPlugIn).
struct cCompressorTestAccess
{
    /// Has the next batch work out every coefficient again, as every change
    /// did before a change worked out only what it feeds.
    static void recomputeAll(ModernCompPlugIn& ioPlug) { ioPlug.fDirty = ModernCompPlugIn::kDirtyAll; }
};

namespace {

/// The curve in double: l below 0.5, the knee to 1.5, then l^f.
double curve(double iRatio, double iLevel)
{
    const double f = 1.0 / iRatio;
    const double g = std::pow(1.5, f);
    const double h = std::pow(2.5, f);
    if (iLevel < 0.5)
        return iLevel;
    if (iLevel < 1.5)
    {
        const double t = iLevel - 0.5;
        return (1 - 1.5 * g + 0.5 * h) * t * t * t + (2 * g - 1.75 - 0.5 * h) * t * t + (0.5 * g + 0.25) * t + 0.5;
    }
    return std::pow(iLevel, f);
}

/// Runs blocks of a constant and returns the last output sample.
float runConstant(ModernCompPlugIn& ioPlug, float iValue, int iBlocks)
{
    sBlock l;
    sBlock r;
    for (int b = 0; b < iBlocks; ++b)
    {
        l.fill(iValue);
        r.fill(iValue);
        bool silent = false;
        ioPlug.Process(64, false, silent, l.fSamples, r.fSamples);
    }
    return l.fSamples[63];
}

} // namespace

TEST(Compressor, StaticCurveAndKneeFollowAnIndependentTable)
{
    struct sCase
    {
        float fRatio;
        float fLevel;
    };
    // Table ratios 8^(i/31): rows 31 (8:1) and 0 (1:1); levels across the knee.
    const sCase cases[] = {{8.0f, 0.25f}, {8.0f, 0.75f}, {8.0f, 1.0f}, {8.0f, 1.25f}, {8.0f, 4.0f},
                           {8.0f, 100.0f}, {1.0f, 4.0f},  {1.0f, 1.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.fRatio << ":1 at " << c.fLevel);
        ModernCompPlugIn plug;
        plug.SetParam(1, c.fRatio);
        plug.SetParam(2, 0.01f);
        plug.Prepare(48000.0f, 64, true);
        const float out = runConstant(plug, c.fLevel, 100);
        const double expected = c.fLevel < 0.5f ? c.fLevel : curve(c.fRatio, c.fLevel);
        EXPECT_NEAR(out, expected, 2e-3 * expected);
    }
}

TEST(Compressor, RatioSelectsTheTableRowAtOrBelow)
{
    ModernCompPlugIn plug;
    for (const auto& [ratio, row] : {std::pair{1.0f, 0}, std::pair{2.9f, 15}, std::pair{8.0f, 31}, std::pair{100.0f, 31}})
    {
        plug.SetParam(1, ratio);
        plug.Reset();
        EXPECT_EQ(plug.getCurveRow(), row) << ratio;
    }
    std::string text;
    EXPECT_TRUE(plug.GetParamText(1, 2.5f, text));
    EXPECT_EQ(text, "2.50 : 1");
    EXPECT_TRUE(plug.GetParamText(5, 0.5f, text));
    EXPECT_EQ(text, "In");
}

TEST(Compressor, AttackAndReleaseReachNinetyFivePercentInTheirTimes)
{
    ModernCompPlugIn plug;
    plug.SetParam(2, 10.0f);
    plug.SetParam(3, 4.0f);
    plug.Prepare(48000.0f, 64, true);
    // 10 ms at 48 kHz: 480 frames, 7.5 blocks; use 960 frames at 20 ms.
    plug.SetParam(2, 20.0f);
    runConstant(plug, 0.2f, 15);
    EXPECT_NEAR(plug.getEnvelope(), 0.95f * 0.2f, 2e-3f);
    // Release 4 ms: 95 % of the fall takes 10 ms = 480 frames.
    ModernCompPlugIn falling;
    falling.SetParam(2, 0.01f);
    falling.SetParam(3, 8.0f);
    falling.Prepare(48000.0f, 64, true);
    runConstant(falling, 0.2f, 20);
    runConstant(falling, 0.0f, 15);
    EXPECT_NEAR(falling.getEnvelope(), 0.05f * 0.2f, 2e-3f);
}

TEST(Compressor, MakeUpNeedsANegativeThreshold)
{
    ModernCompPlugIn plug;
    plug.SetParam(5, 1.0f);
    plug.Prepare(48000.0f, 64, true);
    EXPECT_EQ(plug.getOutTarget(), 1.0f);
    plug.SetParam(0, -48.0f);
    plug.SetParam(1, 4.0f);
    plug.Prepare(48000.0f, 64, true);
    EXPECT_FLOAT_EQ(plug.getParam(6), 0.9f);
    EXPECT_GT(plug.getOutTarget(), 1.0f);
}

TEST(Compressor, MeterAndSilence)
{
    ModernCompPlugIn plug;
    plug.SetParam(1, 8.0f);
    plug.Prepare(48000.0f, 64, true);
    EXPECT_EQ(plug.GetMeter(0), 0.0f);
    runConstant(plug, 4.0f, 50);
    EXPECT_LT(plug.GetMeter(0), -10.0f);
    sBlock l;
    int blocks = 0;
    bool silent = true;
    do
    {
        l.fill(0.0f);
        silent = true;
        plug.Process(64, false, silent, l.fSamples, l.fSamples);
        ++blocks;
    } while (!silent || blocks < 2);
    EXPECT_EQ(plug.GetMeter(0), 0.0f);
}

TEST(Compressor, PartialGroupsStayInsideTheCount)
{
    ModernCompPlugIn plug;
    plug.SetParam(1, 8.0f);
    plug.Prepare(48000.0f, 64, true);
    sBlock l;
    l.fill(1.0f);
    l.fSamples[62] = l.fSamples[63] = 7.0f;
    bool silent = false;
    plug.Process(62, false, silent, l.fSamples, l.fSamples);
    EXPECT_EQ(l.fSamples[62], 7.0f);
    EXPECT_EQ(l.fSamples[63], 7.0f);
    EXPECT_NE(l.fSamples[61], 1.0f);
}

TEST(Compressor, NoValueOrLevelBreaksIt)
{
    ModernCompPlugIn plug;
    for (int index = 0; index < 10; ++index)
        plug.SetParam(index, index == 5 ? 1.0f : -1e30f);
    plug.Prepare(48000.0f, 64, true);
    EXPECT_TRUE(std::isfinite(plug.getOutTarget()));
    runConstant(plug, std::numeric_limits<float>::infinity(), 2);
    const float out = runConstant(plug, 0.5f, 50);
    EXPECT_TRUE(std::isfinite(out));
}

TEST(Compressor, ProcessAndParameterChangesDoNotAllocate)
{
    ModernCompPlugIn plug;
    plug.Prepare(48000.0f, 64, true);
    runConstant(plug, 0.5f, 2);
    PevrelTest::AllocationScope scope;
    for (int i = 0; i < 10; ++i)
    {
        plug.SetParam(1, 1.0f + i);
        plug.SetParam(0, -3.0f * i);
        runConstant(plug, 0.5f, 1);
        plug.Reset();
    }
    EXPECT_EQ(scope.count(), 0u);
}

// A host that automates changes one parameter every batch: the compressor
// then works out again only what that parameter feeds. Its output must stay
// bit for bit that of a compressor that works out everything at every
// change (here: one handed all ten parameters again, attack included).
TEST(Compressor, AChangeRecomputesWhatItFeedsAndPlaysAsAFullRecompute)
{
    struct sParamCase
    {
        const char* fName;
        int fIndex;
        float fLow;
        float fHigh;
    };
    static const sParamCase sCases[] = {
        {"Threshold", 0, -40.0f, -4.0f},    {"Ratio", 1, 1.5f, 8.0f},          {"Attack", 2, 0.5f, 40.0f},
        {"Release", 3, 20.0f, 400.0f},      {"Output", 4, -6.0f, 6.0f},        {"Make-up", 5, 0.0f, 1.0f},
        {"Make-upMult", 6, 0.0f, 1.0f},     {"Make-upRef", 7, -6.0f, 6.0f},    {"Make-upAttack", 8, 0.0f, 1.0f},
        {"Make-upRelease", 9, 0.0f, 1.0f},
    };
    const float kStart[10] = {-20.0f, 4.0f, 5.0f, 100.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.3f, 0.3f};
    for (const sParamCase& c : sCases)
    {
        SCOPED_TRACE(c.fName);
        ModernCompPlugIn changed;
        ModernCompPlugIn full;
        for (ModernCompPlugIn* plug : {&changed, &full})
        {
            for (int i = 0; i < 10; ++i)
                plug->SetParam(i, kStart[i]);
            plug->Prepare(48000.0f, 64, true);
        }
        for (int batch = 0; batch < 60; ++batch)
        {
            const float t = 0.5f + 0.5f * std::sin(0.37f * static_cast<float>(batch));
            changed.SetParam(c.fIndex, c.fLow + (c.fHigh - c.fLow) * t);
            for (int i = 0; i < 10; ++i)
                full.SetParam(i, i == c.fIndex ? c.fLow + (c.fHigh - c.fLow) * t : changed.getParam(i));
            // A batch shorter than the last now and then works out the
            // batch's own coefficients too.
            const int count = batch % 7 == 6 ? 48 : 64;
            sBlock outs[2][2];
            for (int side = 0; side < 2; ++side)
                for (int k = 0; k < 64; ++k)
                {
                    const float level = 0.05f + 2.0f * static_cast<float>((batch * 64 + k) % 509) / 509.0f;
                    outs[side][0].fSamples[k] = level * std::sin(0.05f * static_cast<float>(batch * 64 + k));
                    outs[side][1].fSamples[k] = 0.5f * outs[side][0].fSamples[k];
                }
            bool silent = false;
            changed.Process(count, false, silent, outs[0][0].fSamples, outs[0][1].fSamples);
            silent = false;
            full.Process(count, false, silent, outs[1][0].fSamples, outs[1][1].fSamples);
            ASSERT_EQ(std::memcmp(&outs[0], &outs[1], sizeof(outs[0])), 0) << "batch " << batch;
        }
        EXPECT_EQ(changed.getOutTarget(), full.getOutTarget());
    }
}

namespace {

/// A host's automation of the compressor, drawn from one seed: values of a
/// parameter mostly inside a generous range, now and then far outside it,
/// not finite, or for an index no parameter has.
class cRandomAutomation
{
public:
    explicit cRandomAutomation(uint32_t iSeed) : fRandom(iSeed) {}

    bool oneIn(int iCount) { return std::uniform_int_distribution<int>(0, iCount - 1)(fRandom) == 0; }
    int upTo(int iMax) { return std::uniform_int_distribution<int>(0, iMax)(fRandom); }
    float between(float iLow, float iHigh) { return std::uniform_real_distribution<float>(iLow, iHigh)(fRandom); }

    int index()
    {
        if (oneIn(30))
            return oneIn(2) ? -1 : 10;
        return upTo(9);
    }
    float value(int iIndex)
    {
        // Threshold, Ratio, Attack, Release, Output, Make-up, Make-upMult,
        // Make-upRef, Make-upAttack, Make-upRelease.
        static const float kLow[10] = {-60.0f, 1.0f, 0.01f, 1.0f, -24.0f, 0.0f, 0.0f, -24.0f, 0.0f, 0.0f};
        static const float kHigh[10] = {12.0f, 12.0f, 200.0f, 2000.0f, 24.0f, 1.0f, 1.0f, 24.0f, 1.0f, 1.0f};
        static const float kOdd[] = {0.0f,   -0.0f,  -1e30f, 1e30f, 1e-40f, -5.0f, 500.0f,
                                     std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
        if (iIndex < 0 || iIndex >= 10 || oneIn(25))
            return kOdd[upTo(static_cast<int>(std::size(kOdd)) - 1)];
        if (iIndex == 5)
            return oneIn(3) ? 0.0f : 1.0f; // make-up on more often than not
        return between(kLow[iIndex], kHigh[iIndex]);
    }

private:
    std::mt19937 fRandom;
};

} // namespace

// A host that automates in any order: random changes of random parameters
// (values far outside their ranges, non-finite ones, indices no parameter
// has among them), now and then a new rate, a shorter batch, a bypassed or
// silent one, and mono. Fed only what each change feeds, the compressor
// plays byte for byte as one that works out every coefficient again at
// every change, its meter, envelope and output target included.
TEST(Compressor, RandomChangesPlayByteForByteAsAFullRecomputeAtEveryChange)
{
    constexpr uint32_t kSeeds = 40;
    constexpr int kBlocks = 400;
    const float kRates[] = {44100.0f, 48000.0f, 96000.0f, 22050.0f};
    for (uint32_t seed = 1; seed <= kSeeds; ++seed)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        cRandomAutomation host(seed);
        ModernCompPlugIn changed;
        ModernCompPlugIn full;
        const auto setParam = [&](int iIndex, float iValue) {
            changed.SetParam(iIndex, iValue);
            full.SetParam(iIndex, iValue);
            cCompressorTestAccess::recomputeAll(full);
        };
        const auto prepare = [&](float iRate, int iBlockSize) {
            changed.Prepare(iRate, iBlockSize, true);
            cCompressorTestAccess::recomputeAll(full);
            full.Prepare(iRate, iBlockSize, true);
        };
        for (int i = 0; i < 10; ++i)
            setParam(i, host.value(i));
        prepare(48000.0f, 64);
        for (int block = 0; block < kBlocks; ++block)
        {
            for (int change = host.upTo(5) - 2; change > 0; --change)
            {
                const int index = host.index();
                setParam(index, host.value(index));
            }
            if (host.oneIn(80))
                prepare(kRates[host.upTo(3)], 64);
            const int count = host.oneIn(4) ? 4 * (1 + host.upTo(15)) : 64;
            const bool bypass = host.oneIn(40);
            const bool silentIn = host.oneIn(20);
            const bool mono = host.oneIn(6);
            const float level = host.between(0.0f, 3.0f);
            sBlock outs[2][2];
            bool silent[2] = {silentIn, silentIn};
            for (int side = 0; side < 2; ++side)
            {
                for (int k = 0; k < 64; ++k)
                {
                    const float phase = 0.031f * static_cast<float>(block * 64 + k);
                    outs[side][0].fSamples[k] = silentIn ? 0.0f : level * std::sin(phase);
                    outs[side][1].fSamples[k] = silentIn ? 0.0f : level * std::cos(1.7f * phase);
                }
                ModernCompPlugIn& plug = side == 0 ? changed : full;
                float* right = mono ? outs[side][0].fSamples : outs[side][1].fSamples;
                plug.Process(count, bypass, silent[side], outs[side][0].fSamples, right);
            }
            ASSERT_EQ(std::memcmp(&outs[0], &outs[1], sizeof(outs[0])), 0) << "block " << block;
            ASSERT_EQ(silent[0], silent[1]) << "block " << block;
            ASSERT_EQ(bitsOf(changed.GetMeter(0)), bitsOf(full.GetMeter(0))) << "block " << block;
            ASSERT_EQ(bitsOf(changed.getEnvelope()), bitsOf(full.getEnvelope())) << "block " << block;
            ASSERT_EQ(bitsOf(changed.getOutTarget()), bitsOf(full.getOutTarget())) << "block " << block;
        }
    }
}
