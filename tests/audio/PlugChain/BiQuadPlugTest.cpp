#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <iterator>
#include <string>
#include <vector>

#include "PlugChainTestSupport.h"
#include "ReferenceBiquad.h"
#include "StopTail.h"
#include "BlockSystem/Block.h"
#include "PlugChain/BiQuadPlug.h"
#include "PlugChain/Plug.h"

using PlugChainTest::sBlock;

namespace {

constexpr double kPi = 3.14159265358979323846;


/// The toolkit's kind of a plug type: the toolkit numbers the shelves after
/// a second peak form.
int kindOfType(int iType)
{
    return iType >= cAEBiQuadPlug::kLowShelf ? iType + 1 : iType;
}

/// |H| of the cookbook design in double at frequency iAt (Hz).
double cookbookMagnitude(int iType, double iFreq, double iQ, double iDb, double iRate, double iAt)
{
    const ReferenceBiquad::sDesign d = ReferenceBiquad::cookbook(kindOfType(iType), iFreq / iRate, iQ, iDb);
    const std::complex<double> z = std::polar(1.0, -2 * kPi * iAt / iRate);
    return std::abs((d.fB0 + d.fB1 * z + d.fB2 * z * z) / (1.0 + d.fA1 * z + d.fA2 * z * z));
}

/// A type with its three parameters.
struct sBiQuadSetting
{
    const char* fName;
    int fType;
    float fFreq;
    float fQ;
    float fDb;
};

/// Settings at the lowest corner whose tails ring long: the low shelf that
/// showed the fault, and resonant types.
const sBiQuadSetting sRingingSettings[] = {
    {"the low shelf at 20 Hz, +24 dB, Q 4", cAEBiQuadPlug::kLowShelf, 20.0f, 4.0f, 24.0f},
    {"the low shelf at 20 Hz, +24 dB, Q 0.7", cAEBiQuadPlug::kLowShelf, 20.0f, 0.7f, 24.0f},
    {"the high pass at 20 Hz, Q 4", cAEBiQuadPlug::kHighPass, 20.0f, 4.0f, 0.0f},
    {"the band pass at 20 Hz, Q 3", cAEBiQuadPlug::kBandPass, 20.0f, 3.0f, 0.0f},
};

/// The plug of a setting prepared at a rate (mono), and the cookbook filter
/// run in double precision that it must sound as.
void prepare(cAEBiQuadPlug& ioPlug, ReferenceBiquad::cDirectForm& oReference, const sBiQuadSetting& iSetting,
             double iRate)
{
    ioPlug.SetParam(0, iSetting.fFreq);
    ioPlug.SetParam(1, iSetting.fQ);
    ioPlug.SetParam(2, iSetting.fDb);
    ioPlug.Prepare(static_cast<float>(iRate), 64, false);
    oReference = {ReferenceBiquad::cookbook(kindOfType(iSetting.fType), iSetting.fFreq / iRate, iSetting.fQ,
                                            iSetting.fDb)};
}

/// The burst of the stop tests (200 Hz at -6 dBFS) with a sine at the
/// lowest corner beside it, at frame iFrame of a run at iRate.
float lowAndBurst(double iRate, int64_t iFrame)
{
    return static_cast<float>(0.25 * std::sin(2 * kPi * 20.0 * static_cast<double>(iFrame) / iRate)) +
           StopTail::burst(iRate, iFrame);
}

/// |H| of the plug's coefficients a1, a2, b0, b1, b2.
double plugMagnitude(const double* iC, double iRate, double iAt)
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
                        // Designed in double precision, at every corner: single
                        // precision was off by up to 0.7 dB below 1e-3 of the rate.
                        for (double at : {freq / 3, freq * 0.9, freq, freq * 1.1, std::min(freq * 3, rate * 0.45)})
                        {
                            const double expected = 20 * std::log10(cookbookMagnitude(type, freq, q, db, rate, at));
                            const double got = 20 * std::log10(plugMagnitude(plug.getTarget(), rate, at));
                            if (expected < -40.0)
                                EXPECT_LT(got, -25.0) << at;
                            else
                                EXPECT_NEAR(got, expected, 0.001) << at;
                        }
                    }
}

// Each type at the lowest corner of its range with the largest Q and gain
// (and the settings that showed the fault), at every rate: the plug's output
// is the cookbook filter's, run in double precision, to -80 dB of its peak.
// A low corner puts the poles next to z = 1, where single-precision
// coefficients move them by more than the corner's own distance to it.
TEST(BiQuadPlug, EveryTypeAtItsLowestCornerSoundsAsTheDoublePrecisionFilterAtEveryRate)
{
    std::vector<sBiQuadSetting> cases(std::begin(sRingingSettings), std::end(sRingingSettings));
    cases.insert(cases.end(), {
        {"the low shelf at 20 Hz, +100 dB, Q 10000", cAEBiQuadPlug::kLowShelf, 20.0f, 10000.0f, 100.0f},
        {"the low shelf at 20 Hz, -100 dB, Q 0.01", cAEBiQuadPlug::kLowShelf, 20.0f, 0.01f, -100.0f},
        {"the high shelf at 20 Hz, +100 dB, Q 10000", cAEBiQuadPlug::kHighShelf, 20.0f, 10000.0f, 100.0f},
        {"the high shelf at 20 Hz, -24 dB, Q 4", cAEBiQuadPlug::kHighShelf, 20.0f, 4.0f, -24.0f},
        {"the peak at 20 Hz, +100 dB, Q 10000", cAEBiQuadPlug::kPeak, 20.0f, 10000.0f, 100.0f},
        {"the peak at 20 Hz, -100 dB, Q 0.01", cAEBiQuadPlug::kPeak, 20.0f, 0.01f, -100.0f},
        {"the low pass at 20 Hz, Q 10000", cAEBiQuadPlug::kLowPass, 20.0f, 10000.0f, 0.0f},
        {"the low pass at 20 Hz, Q 0.01", cAEBiQuadPlug::kLowPass, 20.0f, 0.01f, 0.0f},
        {"the band pass at 20 Hz, Q 10000", cAEBiQuadPlug::kBandPass, 20.0f, 10000.0f, 0.0f},
        {"the high pass at 20 Hz, Q 10000", cAEBiQuadPlug::kHighPass, 20.0f, 10000.0f, 0.0f},
        {"the notch at 20 Hz, Q 10000", cAEBiQuadPlug::kNotch, 20.0f, 10000.0f, 0.0f},
        {"the notch at 20 Hz, Q 0.01", cAEBiQuadPlug::kNotch, 20.0f, 0.01f, 0.0f},
    });
    for (const sBiQuadSetting& c : cases)
        for (const double rate : {44100.0, 48000.0, 96000.0, 192000.0})
        {
            SCOPED_TRACE(testing::Message() << c.fName << " at " << rate << " Hz");
            cAEBiQuadPlug plug(c.fType);
            ReferenceBiquad::cDirectForm reference;
            prepare(plug, reference, c, rate);
            double peak = 0.0;
            double largestError = 0.0;
            for (int64_t start = 0; start < static_cast<int64_t>(rate); start += 64)
            {
                sBlock block;
                for (int k = 0; k < 64; ++k)
                    block.fSamples[k] = lowAndBurst(rate, start + k);
                const sBlock input = block;
                bool silent = false;
                plug.Process(64, false, silent, block.fSamples, block.fSamples);
                for (int k = 0; k < 64; ++k)
                {
                    const double expected = reference.step(input.fSamples[k]);
                    peak = std::max(peak, std::fabs(expected));
                    largestError = std::max(largestError, std::fabs(block.fSamples[k] - expected));
                }
            }
            EXPECT_LE(largestError, 1e-4 * peak) << "peak " << peak;
        }
}

// The low shelf that rang at its lowest corner: fed the burst and then
// digital silence, its tail is the double-precision filter's until that has
// fallen below the ring-out level, and it sleeps only then, at every rate.
TEST(BiQuadPlug, ALowCornerRingsOutAsTheDoublePrecisionFilterAndSleepsOnceItHasFallen)
{
    for (const sBiQuadSetting& c : sRingingSettings)
        for (const double rate : {44100.0, 48000.0, 96000.0, 192000.0})
        {
            SCOPED_TRACE(testing::Message() << c.fName << " at " << rate << " Hz");
            cAEBiQuadPlug plug(c.fType);
            ReferenceBiquad::cDirectForm reference;
            prepare(plug, reference, c, rate);
            // The burst, then ten seconds of silence.
            const int64_t stop = StopTail::burstEndInsideABatch(rate);
            const int64_t end = stop + static_cast<int64_t>(rate * 10);
            StopTail::sReferenceTail tail;
            for (int64_t start = 0; start < end; start += 64)
            {
                sBlock block;
                for (int k = 0; k < 64; ++k)
                    block.fSamples[k] = start + k < stop ? StopTail::burst(rate, start + k) : 0.0f;
                const sBlock input = block;
                bool silent = start >= stop;
                plug.Process(64, false, silent, block.fSamples, block.fSamples);
                tail.batch(start, silent);
                for (int k = 0; k < 64; ++k)
                    tail.frame(silent, {block.fSamples[k]}, {reference.step(input.fSamples[k])});
            }
            EXPECT_LE(tail.fLargestError, 1e-6);
            EXPECT_GE(tail.fAsleepAt, stop) << "the plug sleeps";
            EXPECT_LE(tail.fAfterSleep, 2.0 * Block::kRingOutLevel) << "asleep at " << tail.fAsleepAt / rate << " s";
            EXPECT_LE(std::fabs(tail.fCut), Block::kRingOutLevel) << "no step where it falls silent";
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
    const double before = plug.getTarget()[2];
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
