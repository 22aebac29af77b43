/*
 * Checks how model values turn into plug settings and how a chain behaves around them. The mapping
 * tests call the row mapping directly and compare it with formulas kept here in double precision,
 * or parse a table, set keys, deliver them and read the plug's target or bypass state. The last
 * tests play audio through whole chains, an empty one and one with many kinds of plug. A key set
 * in the model has no effect on the chain until it is delivered.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "AllocCounter.h"
#include "PlugChain/GainPlugs.h"
#include "PlugChainTestSupport.h"

using PlugChainTest::table;

namespace {

struct sScaleCase
{
    const char* fName;
    int fScale;
    float fMin;
    float fMax;
    float fCurve;
};

double cbrtSigned(double iValue) { return std::cbrt(iValue); }
// Keeps the sign, so a range may cross zero: -4 becomes -2 where a plain root would give NaN.
double sqrtSigned(double iValue) { return std::copysign(std::sqrt(std::fabs(iValue)), iValue); }

/// The scales in double precision, before any clamp.
double reference(const sScaleCase& iCase, double iX)
{
    const double min = iCase.fMin;
    const double max = iCase.fMax;
    switch (iCase.fScale)
    {
    case kScaleLog:
        return min * std::pow(max / min, iX);
    case kScalePlog:
        // The extra factor pulls the end of smaller magnitude down to zero: 0.01 to 1 gives 0 at
        // the start, 0.1 * 0.5 = 0.05 halfway and 1 at the end. A falling range such as 8 to 0.5
        // uses 1 - x and reaches zero at x = 1.
        return min * std::pow(max / min, iX) * (std::fabs(min) < std::fabs(max) ? iX : 1.0 - iX);
    case kScaleSqr:
    {
        const double u = sqrtSigned(min) + (sqrtSigned(max) - sqrtSigned(min)) * iX;
        // Squares without losing the sign. For -4 to 9, u runs from -2 to 3, so the result passes
        // through 0 at x = 0.4.
        return u * std::fabs(u);
    }
    case kScaleCube:
    {
        const double u = cbrtSigned(min) + (cbrtSigned(max) - cbrtSigned(min)) * iX;
        return u * u * u;
    }
    case kScaleSym:
    {
        const double k = iCase.fCurve;
        // The curve is the share of the range reached at the midpoint: with 0 to 10 and k = 0.8, x
        // = 0.5 gives 0.4 / 0.5 = 0.8, so 8.
        return min + (max - min) * (iX * k) / (iX * (2 * k - 1) + 1 - k);
    }
    case kScaleLogcut:
    {
        // The outer 4 percent at each end run steeper but join without a jump. For 1 to 10, x = 0
        // becomes -0.184 and gives about 0.65; x = 1 becomes 1.092 and gives about 12.4, so both
        // ends overshoot the row's range.
        double x = iX;
        if (x <= 0.04)
            x = 0.04 + (x - 0.04) * 5.6;
        else if (x >= 0.96)
            x = 0.96 + (x - 0.96) * 3.3;
        return min * std::pow(max / min, x);
    }
    default:
        return min + (max - min) * iX;
    }
}

const sScaleCase kScales[] = {
    {"lin", kScaleLin, -3.0f, 7.0f, 0.0f},      {"lin inverted", kScaleLin, 100.0f, 10.0f, 0.0f},
    {"log", kScaleLog, 20.0f, 20000.0f, 0.0f},  {"log negative", kScaleLog, -0.01f, -4.0f, 0.0f},
    {"plog", kScalePlog, 0.01f, 1.0f, 0.0f},    {"plog falling", kScalePlog, 8.0f, 0.5f, 0.0f},
    {"sqr", kScaleSqr, -4.0f, 9.0f, 0.0f},      {"cube", kScaleCube, -8.0f, 27.0f, 0.0f},
    {"sym up", kScaleSym, 0.0f, 10.0f, 0.8f},   {"sym down", kScaleSym, 2.0f, -6.0f, 0.2f},
    {"logcut", kScaleLogcut, 1.0f, 10.0f, 0.0f}};

} // namespace

TEST(PlugChainMapping, EveryScaleFollowsItsFormulaInsideWideRanges)
{
    for (const auto& c : kScales)
    {
        SCOPED_TRACE(c.fName);
        cPlugChainMapRow row;
        row.fScale = c.fScale;
        row.fMin = c.fMin;
        row.fMax = c.fMax;
        row.fCurve = c.fCurve;
        // Wide enough that the plug's own limits never touch a result, which leaves the scale
        // alone to be compared.
        row.fPlugMin = -1e6f;
        row.fPlugMax = 1e6f;
        for (int i = 0; i <= 20; ++i)
        {
            const double x = i / 20.0;
            double expected = reference(c, x);
            // The plog range has to include zero, because its factor takes the value below the
            // smaller end.
            if (c.fScale == kScalePlog)
                expected = c.fMax >= 0 ? std::clamp(expected, 0.0, double(std::max(c.fMin, c.fMax)))
                                       : std::clamp(expected, double(std::min(c.fMin, c.fMax)), 0.0);
            const float v = scAEPlugChain::MapRowValue(row, static_cast<float>(x));
            // The tolerance is relative for large values and absolute below 1, since the mapping
            // works in float.
            EXPECT_NEAR(v, expected, 1e-4 * std::max(1.0, std::fabs(expected))) << "x " << x;
        }
    }
}

TEST(PlugChainMapping, EndsAndClamps)
{
    cPlugChainMapRow row;
    row.fPlugMin = 20.0f;
    row.fPlugMax = 20000.0f;
    row.fMin = 0.0f;
    row.fMax = 40000.0f;
    // The row's ends 0 and 40000 lie outside what the plug takes, so the plug's 20 and 20000 come
    // out.
    EXPECT_FLOAT_EQ(scAEPlugChain::MapRowValue(row, 0.0f), 20.0f);
    EXPECT_FLOAT_EQ(scAEPlugChain::MapRowValue(row, 1.0f), 20000.0f);
    // Outside 0..1 the row's own range holds too.
    row.fPlugMin = -1e6f;
    row.fPlugMax = 1e6f;
    // Position 2 would give 80000 on a straight line; the row's own maximum stops it at 40000.
    EXPECT_FLOAT_EQ(scAEPlugChain::MapRowValue(row, 2.0f), 40000.0f);
    // A row range beyond the plug's on both ends: the plug's upper end wins.
    row.fPlugMin = 5.0f;
    row.fPlugMax = 1.0f;
    // The midpoint is 20000. No value can satisfy a lower limit of 5 and an upper one of 1, so the
    // result shows that the upper limit is applied last.
    EXPECT_FLOAT_EQ(scAEPlugChain::MapRowValue(row, 0.5f), 1.0f);

    // logcut and plog keep their own ends.
    row.fScale = kScaleLogcut;
    row.fMin = 1.0f;
    row.fMax = 10.0f;
    // The plug limits of 5 and 1 are still set, so values below 1 and above 10 prove that neither
    // the row's nor the plug's range is applied to this scale.
    EXPECT_LT(scAEPlugChain::MapRowValue(row, 0.0f), 1.0f);
    EXPECT_GT(scAEPlugChain::MapRowValue(row, 1.0f), 10.0f);
    row.fScale = kScalePlog;
    row.fMin = 0.01f;
    row.fMax = 1.0f;
    EXPECT_EQ(scAEPlugChain::MapRowValue(row, 0.0f), 0.0f);
    EXPECT_FLOAT_EQ(scAEPlugChain::MapRowValue(row, 1.0f), 1.0f);

    // sym's formula is 0/0 at the ends for curves 0 and 1.
    row.fScale = kScaleSym;
    row.fMin = -2.0f;
    row.fMax = 3.0f;
    row.fPlugMin = -10.0f;
    row.fPlugMax = 10.0f;
    // Curve 0 makes the formula 0/0 at x = 1, curve 1 at x = 0; either would yield NaN, so the
    // ends have to come out as the row's min and max.
    for (float curve : {0.0f, 1.0f})
    {
        row.fCurve = curve;
        EXPECT_EQ(scAEPlugChain::MapRowValue(row, 0.0f), -2.0f);
        EXPECT_EQ(scAEPlugChain::MapRowValue(row, 1.0f), 3.0f);
    }
}

TEST(PlugChainMapping, EnabledRowsCountOncePerRowAndCombine)
{
    struct sEnabledCase
    {
        float fMax;
        float fX;
        bool fEnabled;
    };
    // The lower limit counts as inside. The upper one does not, as 1.5 shows, except that a row
    // ending at 1 still includes the value 1, so a switch at full position stays on.
    const sEnabledCase cases[] = {{1.0f, 0.49f, false}, {1.0f, 0.5f, true}, {1.0f, 1.0f, true},
                                  {1.0f, 1.01f, false}, {1.5f, 1.49f, true}, {1.5f, 1.5f, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.fMax << " " << c.fX);
        PlugChainTest::sModel model;
        const std::string max = std::to_string(c.fMax);
        auto chain = model.parse(table({{"gain", "[enabled]", "On", "0.5", max.c_str()}}));
        model.set("P.On", c.fX);
        model.deliver();
        EXPECT_EQ(chain->IsBypassed(0), !c.fEnabled);
    }

    PlugChainTest::sModel model;
    auto chain = model.parse(table({{"gain", "[enabled]", "A"}, {"-", "[enabled]", "B"}}));
    EXPECT_TRUE(chain->IsBypassed(0));
    // Setting the same key to 1 twice must not pass for two enabled rows: the plug plays only
    // while both A and B enable it.
    model.set("P.A", 1.0f);
    model.set("P.A", 1.0f);
    model.deliver();
    EXPECT_TRUE(chain->IsBypassed(0));
    model.set("P.B", 1.0f);
    model.deliver();
    EXPECT_FALSE(chain->IsBypassed(0));
    model.set("P.A", 0.0f);
    model.deliver();
    EXPECT_TRUE(chain->IsBypassed(0));
}

TEST(PlugChainMapping, TwoRowsOnOneObjectApplyInFileOrder)
{
    PlugChainTest::sModel model;
    auto chain = model.parse(table({{"gain", "gain", "X", "0", "2"}, {"-", "[enabled]", "X", "0", "0.5"}}));
    auto gain = std::dynamic_pointer_cast<cAEGainPlug>(chain->GetLeftPlug(0));
    // One value drives both rows: the gain becomes 0.75 * 2 = 1.5, and 0.75 lies outside 0 to 0.5,
    // so the plug is bypassed. The gain still arrives while it is.
    model.set("P.X", 0.75f);
    model.deliver();
    EXPECT_FLOAT_EQ(gain->stage().fTarget, 1.5f);
    EXPECT_TRUE(chain->IsBypassed(0));
}

TEST(PlugChainMapping, NonFiniteModelValuesAreNotPassedOn)
{
    PlugChainTest::sModel model;
    auto chain = model.parse(table({{"gain", "gain", "X", "1", "2", "log"}}));
    auto gain = std::dynamic_pointer_cast<cAEGainPlug>(chain->GetLeftPlug(0));
    // Handed straight to the chain, past the store. The target must stay finite at 1, the row's
    // minimum, instead of becoming NaN.
    chain->ApplyModelValue(model.fStore->nameToId("P.X"), std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ(gain->stage().fTarget, 1.0f);
}

TEST(PlugChain, EmptyChainPassesAudioAndSilence)
{
    PlugChainTest::sModel model;
    auto chain = model.parse(table({}));
    alignas(16) float left[64];
    alignas(16) float right[64];
    for (int k = 0; k < 64; ++k)
        left[k] = right[k] = 0.25f;
    for (bool silentIn : {false, true})
    {
        bool silent = silentIn;
        chain->Process(64, false, silent, left, right);
        // With no plug to change it, the flag has to come back as it went in, whether set or
        // clear.
        EXPECT_EQ(silent, silentIn);
    }
    EXPECT_EQ(left[10], 0.25f);
}

TEST(PlugChain, ApplyAndProcessDoNotAllocate)
{
    PlugChainTest::sModel model;
    // Every plug built so far, each with a mapped parameter.
    auto chain = model.parse(table({{"gain", "db", "Db", "-20", "20"}, {"kwgain", "x", "X"}, {"-", "k", "1"},
                                    {"gain", "[enabled]", "On"}, {"panWidth", "pan", "X"}, {"lp6", "freq", "X"},
                                    {"hp6", "freq", "Db"}, {"lp12", "freq", "X"}, {"bpPeak", "db", "Db"},
                                    {"hpShelf", "q", "X"}, {"delay", "maxTime", "X"}, {"satLimit", "threshold", "Db"},
                                    {"modernSoftComp", "Ratio", "X"}}));
    chain->Prepare(48000.0f, 64, true);
    alignas(16) float left[64] = {};
    alignas(16) float right[64] = {};
    left[3] = right[5] = 0.5f;
    bool silent = false;
    // One block runs before counting starts, so first-use allocations are left out.
    chain->Process(64, false, silent, left, right);
    PevrelTest::AllocationScope scope;
    for (int i = 0; i < 4; ++i)
    {
        model.set("P.Db", 0.1f * i);
        model.set("P.X", 0.2f * i);
        model.set("P.On", 0.3f * i);
        model.deliver();
        // Process may change the flag, so it is cleared for each pass to have the plugs work on a
        // block that counts as sound.
        silent = false;
        chain->Process(64, false, silent, left, right);
        chain->Reset();
    }
    EXPECT_EQ(scope.count(), 0u);
}
