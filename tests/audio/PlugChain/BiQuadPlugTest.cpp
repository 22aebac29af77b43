#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <string>

#include "PlugChainTestSupport.h"
#include "PlugChain/BiQuadPlug.h"
#include "PlugChain/Plug.h"

using PlugChainTest::sBlock;

namespace {

constexpr double kPi = 3.14159265358979323846;


/// |H| of the cookbook design in double at frequency iAt (Hz).
double cookbookMagnitude(int iType, double iFreq, double iQ, double iDb, double iRate, double iAt)
{
    const double w = 2 * kPi * iFreq / iRate;
    const double alpha = std::sin(w) / (2 * iQ);
    const double c = std::cos(w);
    const double A = std::pow(10.0, iDb / 40);
    const double t = 2 * std::sqrt(A) * alpha;
    double b[3] = {1, 0, 0};
    double a[3] = {1 + alpha, -2 * c, 1 - alpha};
    switch (iType)
    {
    case 0: b[0] = b[2] = (1 - c) / 2; b[1] = 1 - c; break;
    case 1: b[0] = iQ * alpha; b[1] = 0; b[2] = -iQ * alpha; break;
    case 2: b[0] = b[2] = (1 + c) / 2; b[1] = -(1 + c); break;
    case 3: b[0] = b[2] = 1; b[1] = -2 * c; break;
    case 4:
        b[0] = 1 + alpha * A; b[1] = -2 * c; b[2] = 1 - alpha * A;
        a[0] = 1 + alpha / A; a[2] = 1 - alpha / A;
        break;
    case 5:
        b[0] = A * ((A + 1) - (A - 1) * c + t); b[1] = 2 * A * ((A - 1) - (A + 1) * c);
        b[2] = A * ((A + 1) - (A - 1) * c - t);
        a[0] = (A + 1) + (A - 1) * c + t; a[1] = -2 * ((A - 1) + (A + 1) * c); a[2] = (A + 1) + (A - 1) * c - t;
        break;
    default:
        b[0] = A * ((A + 1) + (A - 1) * c + t); b[1] = -2 * A * ((A - 1) + (A + 1) * c);
        b[2] = A * ((A + 1) + (A - 1) * c - t);
        a[0] = (A + 1) - (A - 1) * c + t; a[1] = 2 * ((A - 1) - (A + 1) * c); a[2] = (A + 1) - (A - 1) * c - t;
        break;
    }
    const std::complex<double> z = std::polar(1.0, -2 * kPi * iAt / iRate);
    return std::abs((b[0] + b[1] * z + b[2] * z * z) / (a[0] + a[1] * z + a[2] * z * z));
}

/// |H| of the plug's coefficients a1, a2, b0, b1, b2.
double plugMagnitude(const float* iC, double iRate, double iAt)
{
    const std::complex<double> z = std::polar(1.0, -2 * kPi * iAt / iRate);
    const double a1 = iC[0], a2 = iC[1], b0 = iC[2], b1 = iC[3], b2 = iC[4];
    return std::abs((b0 + b1 * z + b2 * z * z) / (1.0 + a1 * z + a2 * z * z));
}

} // namespace

TEST(BiQuadPlug, FactoryNamesMakeTheirTypes)
{
    const std::pair<const char*, int> names[] = {{"lp12", 0}, {"bp12", 1},    {"hp12", 2},   {"notch12", 3},
                                                 {"bpPeak", 4}, {"lpShelf", 5}, {"hpShelf", 6}};
    for (const auto& [name, type] : names)
    {
        auto plug = std::dynamic_pointer_cast<cAEBiQuadPlug>(CreatePlugByName(name));
        ASSERT_NE(plug, nullptr) << name;
        EXPECT_EQ(plug->getType(), type) << name;
        EXPECT_EQ(plug->GetParamIndex("db"), type >= 4 ? 2 : -1) << name;
    }
}

TEST(BiQuadPlug, MagnitudeResponsesFollowTheCookbook)
{
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0})
        for (int type = 0; type < 7; ++type)
            for (double freq : {60.0, 1000.0, 12000.0})
                for (double q : {0.5, 0.707, 4.0})
                    for (double db : {-12.0, 6.0})
                    {
                        SCOPED_TRACE(testing::Message() << rate << " type " << type << " " << freq << " Hz q " << q
                                                        << " " << db << " dB");
                        cAEBiQuadPlug plug(type);
                        plug.SetParam(0, static_cast<float>(freq));
                        plug.SetParam(1, static_cast<float>(q));
                        plug.SetParam(2, static_cast<float>(db));
                        plug.Prepare(static_cast<float>(rate), 64, true);
                        // Single-precision coefficients of a cutoff below 1e-3 of
                        // the rate are off by up to about 0.7 dB (narrow, high-Q designs).
                        const double tolerance = freq / rate < 1e-3 ? 1.0 : 0.2;
                        for (double at : {freq / 3, freq * 0.9, freq, freq * 1.1, std::min(freq * 3, rate * 0.45)})
                        {
                            const double expected = 20 * std::log10(cookbookMagnitude(type, freq, q, db, rate, at));
                            const double got = 20 * std::log10(plugMagnitude(plug.getTarget(), rate, at));
                            if (expected < -40.0)
                                EXPECT_LT(got, -25.0) << at;
                            else
                                EXPECT_NEAR(got, expected, tolerance) << at;
                        }
                    }
}

TEST(BiQuadPlug, FloorAndCeilingOfTheCutoff)
{
    cAEBiQuadPlug plug(cAEBiQuadPlug::kLowPass);
    plug.SetParam(1, 4.0f);
    plug.SetParam(0, 1.0f);
    plug.Prepare(44100.0f, 64, true);
    // 1 Hz runs as 4.2e-5 of the rate with the Q 6 % closer to 0.707.
    cAEBiQuadPlug floor(cAEBiQuadPlug::kLowPass);
    floor.SetParam(1, 4.0f + (0.707f - 4.0f) * 0.06f);
    floor.SetParam(0, 4.2e-5f * 44100.0f);
    floor.Prepare(44100.0f, 64, true);
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(plug.getTarget()[i], floor.getTarget()[i], 1e-6f) << i;

    cAEBiQuadPlug high(cAEBiQuadPlug::kLowPass);
    cAEBiQuadPlug ceiling(cAEBiQuadPlug::kLowPass);
    high.SetParam(0, 40000.0f);
    ceiling.SetParam(0, 0.49f * 48000.0f);
    high.Prepare(48000.0f, 64, true);
    ceiling.Prepare(48000.0f, 64, true);
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(high.getTarget()[i], ceiling.getTarget()[i], 1e-6f) << i;
}

TEST(BiQuadPlug, NeutralPeakBypassesAndCrossfades)
{
    cAEBiQuadPlug plug(cAEBiQuadPlug::kPeak);
    plug.SetParam(0, 1000.0f);
    plug.Prepare(44100.0f, 64, true);
    EXPECT_TRUE(plug.isBypassed());
    EXPECT_FALSE(plug.isFading());
    EXPECT_EQ(plug.getFadeLength(), 384);

    plug.SetParam(2, 3.0f);
    EXPECT_FALSE(plug.isBypassed());
    EXPECT_TRUE(plug.isFading());
    int blocks = 0;
    while (plug.isFading())
    {
        sBlock l;
        l.fill(0.1f);
        bool silent = false;
        plug.Process(64, false, silent, l.fSamples, l.fSamples);
        ++blocks;
    }
    EXPECT_EQ(blocks, 6);

    plug.SetParam(2, 0.0f);
    EXPECT_TRUE(plug.isFading());
    EXPECT_FALSE(plug.isBypassed());
    for (int b = 0; b < 6; ++b)
    {
        sBlock l;
        l.fill(0.1f);
        bool silent = false;
        plug.Process(64, false, silent, l.fSamples, l.fSamples);
    }
    EXPECT_TRUE(plug.isBypassed());

    // A fade toward bypass cut short by Reset ends bypassed.
    plug.SetParam(2, 6.0f);
    plug.SetParam(2, 0.0f);
    plug.Reset();
    EXPECT_FALSE(plug.isFading());
    EXPECT_TRUE(plug.isBypassed());
}

TEST(BiQuadPlug, BelowSixtyFourHundredHertzNoFadeRuns)
{
    cAEBiQuadPlug plug(cAEBiQuadPlug::kPeak);
    plug.SetParam(2, 6.0f);
    plug.Prepare(4000.0f, 64, true);
    EXPECT_EQ(plug.getFadeLength(), 0);
    plug.SetParam(2, 0.0f);
    sBlock l;
    l.fill(0.5f);
    bool silent = false;
    plug.Process(64, false, silent, l.fSamples, l.fSamples);
    for (float s : l.fSamples)
        EXPECT_TRUE(std::isfinite(s));
    EXPECT_FALSE(plug.isBypassed());
}

TEST(BiQuadPlug, ChangesRampOverTheirTime)
{
    cAEBiQuadPlug plug(cAEBiQuadPlug::kLowPass);
    plug.SetParam(0, 500.0f);
    plug.Prepare(44100.0f, 64, true);
    plug.SetParam(0, 1000.0f);
    EXPECT_EQ(plug.getRampLeft(), 1912);
    const float before = plug.getTarget()[2];
    sBlock l;
    l.fill(0.0f);
    l.fSamples[0] = 1.0f;
    bool silent = false;
    plug.Process(64, false, silent, l.fSamples, l.fSamples);
    EXPECT_LT(plug.getCurrent()[2], before);
    for (int b = 0; b < 40; ++b)
        plug.Process(64, false, silent, l.fSamples, l.fSamples);
    EXPECT_EQ(plug.getCurrent()[2], before);
}

TEST(BiQuadPlug, BypassedMemoryDecaysWhileAudioPasses)
{
    cAEBiQuadPlug plug(cAEBiQuadPlug::kBandPass);
    plug.SetParam(0, 1000.0f);
    plug.SetParam(1, 20.0f);
    plug.Prepare(48000.0f, 64, true);
    sBlock l;
    sBlock r;
    for (int k = 0; k < 64; ++k)
        l.fSamples[k] = r.fSamples[k] = std::sin(2 * 3.14159f * 1000.0f * k / 48000.0f);
    bool silent = false;
    plug.Process(64, false, silent, l.fSamples, r.fSamples);
    l.fill(0.25f);
    silent = false;
    plug.Process(64, true, silent, l.fSamples, l.fSamples);
    EXPECT_EQ(l.fSamples[20], 0.25f);
    EXPECT_FALSE(silent);
    int blocks = 0;
    do
    {
        l.fill(0.0f);
        silent = true;
        plug.Process(64, true, silent, l.fSamples, r.fSamples);
        ++blocks;
    } while (!silent && blocks < 10000);
    EXPECT_TRUE(silent);
}

TEST(BiQuadPlug, NoFiniteValueMakesItUnstable)
{
    const float values[] = {-1e30f, -1.0f, 0.0f, 1e-30f, 1e30f};
    for (int type = 0; type < 7; ++type)
        for (float value : values)
            for (int index = 0; index < 3; ++index)
            {
                SCOPED_TRACE(testing::Message() << type << " " << index << " " << value);
                cAEBiQuadPlug plug(type);
                plug.SetParam(0, 1000.0f);
                plug.SetParam(index, value);
                plug.Prepare(48000.0f, 64, true);
                plug.SetParam(2, type >= 4 ? 3.0f : 0.0f);
                plug.SetParam(index, value);
                sBlock l;
                for (int b = 0; b < 40; ++b)
                {
                    l.fill(1.0f);
                    bool silent = false;
                    plug.Process(64, false, silent, l.fSamples, l.fSamples);
                }
                for (float s : l.fSamples)
                    ASSERT_TRUE(std::isfinite(s));
                ASSERT_LT(std::fabs(l.fSamples[63]), 1e7f);
            }
}
