#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <iterator>
#include <sstream>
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

/// The plug and the reference fed lowAndBurst over iFrames from frame 0:
/// the reference's peak, the largest difference, and how many of the plug's
/// samples are the reference's rounded to float.
struct sAgainstReference
{
    double fPeak = 0.0;
    double fLargestError = 0.0;
    int64_t fSame = 0;
};
sAgainstReference playAgainstReference(cAEBiQuadPlug& ioPlug, ReferenceBiquad::cDirectForm& ioReference,
                                       double iRate, int64_t iFrames)
{
    sAgainstReference result;
    for (int64_t start = 0; start < iFrames; start += 64)
    {
        sBlock block;
        for (int k = 0; k < 64; ++k)
            block.fSamples[k] = lowAndBurst(iRate, start + k);
        const sBlock input = block;
        bool silent = false;
        ioPlug.Process(64, false, silent, block.fSamples, block.fSamples);
        for (int k = 0; k < 64; ++k)
        {
            const double expected = ioReference.step(input.fSamples[k]);
            result.fPeak = std::max(result.fPeak, std::fabs(expected));
            result.fLargestError = std::max(result.fLargestError, std::fabs(block.fSamples[k] - expected));
            result.fSame += block.fSamples[k] == static_cast<float>(expected) ? 1 : 0;
        }
    }
    return result;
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
            const sAgainstReference played = playAgainstReference(plug, reference, rate, static_cast<int64_t>(rate));
            EXPECT_LE(played.fLargestError, 1e-4 * played.fPeak) << "peak " << played.fPeak;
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

// A band pass at 1 kHz, Q 10000, after 50 ms of a 0.5 sine at its centre at
// 384 kHz: its tail falls 8.7 dB in 3.2 s and still plays above 1 after
// 2^22 frames (11 s). The longest ring-out is a time, as at 44.1 kHz, so the
// tail plays on as the double-precision filter's where a count of frames
// cut it to nothing.
TEST(BiQuadPlug, ANarrowBandPassRingsOnPastAFixedCountOfFramesAtAHighRate)
{
    const double rate = 384000.0;
    const sBiQuadSetting setting{"", cAEBiQuadPlug::kBandPass, 1000.0f, 10000.0f, 0.0f};
    cAEBiQuadPlug plug(setting.fType);
    ReferenceBiquad::cDirectForm reference;
    prepare(plug, reference, setting, rate);
    const int64_t stop = static_cast<int64_t>(rate * 0.05) / 64 * 64;
    const int64_t end = stop + (int64_t{1} << 22) + 64 * 64;
    double lastPeak = 0.0;
    double lastReferencePeak = 0.0;
    for (int64_t start = 0; start < end; start += 64)
    {
        sBlock block;
        for (int k = 0; k < 64; ++k)
            block.fSamples[k] =
                start < stop ? static_cast<float>(0.5 * std::sin(2 * kPi * 1000.0 * (start + k) / rate)) : 0.0f;
        const sBlock input = block;
        bool silent = start >= stop;
        plug.Process(64, false, silent, block.fSamples, block.fSamples);
        lastPeak = 0.0;
        lastReferencePeak = 0.0;
        for (int k = 0; k < 64; ++k)
        {
            lastPeak = std::max(lastPeak, std::fabs(static_cast<double>(block.fSamples[k])));
            lastReferencePeak = std::max(lastReferencePeak, std::fabs(reference.step(input.fSamples[k])));
        }
    }
    EXPECT_GT(lastReferencePeak, 1.0);
    EXPECT_NEAR(lastPeak, lastReferencePeak, 1e-3 * lastReferencePeak);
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

// Reset and Prepare cut a fade short and leave the plug at its end: bypassed
// exactly when the settings in force make it transparent. The cut takes a
// fade toward bypass to bypass; no way through the settings (a gain moved
// through 0 dB and back within one batch, a fade turned round, a cut with no
// fade running, long after one ended) leaves that direction standing while
// the plug is on. Steps: a number sets the gain in dB, "P<n>" processes n
// batches of sound, "R" resets, "Q" prepares again.
TEST(BiQuadPlug, ACutFadeEndsBypassedExactlyWhenTheSettingsAreTransparent)
{
    struct sCutCase
    {
        const char* fName;
        const char* fSteps;
    };
    const sCutCase cases[] = {
        {"a gain through 0 dB and back within one batch", "3 P40 0 3 R P2 0 3 Q"},
        {"faded out, then in to the end, then cut with no fade", "3 P40 0 P40 3 P40 R P1 Q"},
        {"faded out, then cut with no fade", "3 P40 0 P40 R P1 Q"},
        {"cut while fading out", "3 P40 0 P2 R 3 P40 0 P1 Q"},
        {"cut while fading in", "0 3 P2 R 0 3 P1 Q"},
        {"a fade out turned round and back", "3 P40 0 P2 3 P1 0 R"},
        {"turned before its first frame, then on", "3 P40 0 3 0 3 P1 R"},
    };
    for (const float rate : {44100.0f, 192000.0f, 4000.0f})
        for (const sCutCase& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.fName << " at " << rate << " Hz");
            cAEBiQuadPlug plug(cAEBiQuadPlug::kPeak);
            plug.SetParam(0, 1000.0f);
            plug.Prepare(rate, 64, true);
            float db = 0.0f;
            std::istringstream steps(c.fSteps);
            for (std::string step; steps >> step;)
            {
                SCOPED_TRACE(step);
                if (step == "R" || step == "Q")
                {
                    if (step == "R")
                        plug.Reset();
                    else
                        plug.Prepare(rate, 64, true);
                    EXPECT_FALSE(plug.isFading());
                    EXPECT_EQ(plug.isBypassed(), db == 0.0f);
                }
                else if (step[0] == 'P')
                    for (int b = std::stoi(step.substr(1)); b > 0; --b)
                    {
                        sBlock l;
                        sBlock r;
                        l.fill(0.25f);
                        r.fill(-0.25f);
                        bool silent = false;
                        plug.Process(64, false, silent, l.fSamples, r.fSamples);
                    }
                else
                {
                    db = std::stof(step);
                    plug.SetParam(2, db);
                    EXPECT_TRUE(!plug.isBypassed() || db == 0.0f) << "on as soon as its gain is";
                }
            }
        }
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

namespace {

/// Which setting a move moves, log from its first value to its second and
/// back, as a host's automation does.
enum class eMoved
{
    kFreq,
    kQ,
    kDb
};

/// A setting swept by a host: the type at its other settings, the moved
/// one between two values, passes (one way) per second, at a rate, with one
/// value per host block of iHostFrames (1: every frame).
struct sBiQuadSweepCase
{
    const char* fName;
    int fType;
    float fFreq;
    float fQ;
    float fDb;
    eMoved fMoved;
    double fFrom;
    double fTo;
    double fPassesPerSecond;
    double fRate;
    int fHostFrames;
};

/// A 1 kHz sine at 0.5, faded in over 10 ms so that no held filter rings on
/// its onset.
double sweepInput(double iRate, int64_t iFrame)
{
    const double t = static_cast<double>(iFrame) / iRate;
    const double fade = t < 0.01 ? 0.5 - 0.5 * std::cos(kPi * t / 0.01) : 1.0;
    return 0.5 * fade * std::sin(2 * kPi * 1000.0 * t);
}

/// 0 .. 1 .. 0 ..: where the sweep stands at time iSeconds.
double sweepPosition(const sBiQuadSweepCase& iCase, double iSeconds)
{
    const double passes = iSeconds * iCase.fPassesPerSecond;
    const double whole = std::floor(passes);
    const double part = passes - whole;
    return std::fmod(whole, 2.0) == 0.0 ? part : 1.0 - part;
}

/// The moved setting's value at a position: log between its two values
/// (linear for a gain in dB).
double sweptValue(const sBiQuadSweepCase& iCase, double iPosition)
{
    if (iCase.fMoved == eMoved::kDb)
        return iCase.fFrom + (iCase.fTo - iCase.fFrom) * iPosition;
    return iCase.fFrom * std::pow(iCase.fTo / iCase.fFrom, iPosition);
}

/// The largest steady peak of the input through the filter held at any
/// setting the sweep passes.
double largestHeldPeak(const sBiQuadSweepCase& iCase)
{
    double largest = 0.0;
    for (int i = 0; i <= 2000; ++i)
    {
        const double value = sweptValue(iCase, i / 2000.0);
        const double freq = iCase.fMoved == eMoved::kFreq ? value : iCase.fFreq;
        const double q = iCase.fMoved == eMoved::kQ ? value : iCase.fQ;
        const double db = iCase.fMoved == eMoved::kDb ? value : iCase.fDb;
        largest = std::max(largest, 0.5 * cookbookMagnitude(iCase.fType, freq, q, db, iCase.fRate, 1000.0));
    }
    return largest;
}

/// The plug's largest output over the sweep's down and up passes.
double sweptPeak(const sBiQuadSweepCase& iCase)
{
    cAEBiQuadPlug plug(iCase.fType);
    plug.SetParam(0, iCase.fFreq);
    plug.SetParam(1, iCase.fQ);
    plug.SetParam(2, iCase.fDb);
    const int moved = iCase.fMoved == eMoved::kFreq ? 0 : iCase.fMoved == eMoved::kQ ? 1 : 2;
    plug.SetParam(moved, static_cast<float>(iCase.fFrom));
    plug.Prepare(static_cast<float>(iCase.fRate), 64, false);
    const int64_t frames = static_cast<int64_t>(2.0 / iCase.fPassesPerSecond * iCase.fRate);
    double peak = 0.0;
    for (int64_t start = 0; start < frames; start += iCase.fHostFrames)
    {
        plug.SetParam(moved, static_cast<float>(sweptValue(iCase, sweepPosition(iCase, start / iCase.fRate))));
        sBlock block;
        for (int k = 0; k < iCase.fHostFrames; ++k)
            block.fSamples[k] = static_cast<float>(sweepInput(iCase.fRate, start + k));
        bool silent = false;
        plug.Process(iCase.fHostFrames, false, silent, block.fSamples, block.fSamples);
        for (int k = 0; k < iCase.fHostFrames; ++k)
            peak = std::max(peak, static_cast<double>(std::fabs(block.fSamples[k])));
    }
    return peak;
}

constexpr int kLowPass = cAEBiQuadPlug::kLowPass;
constexpr int kBandPass = cAEBiQuadPlug::kBandPass;
constexpr int kHighPass = cAEBiQuadPlug::kHighPass;
constexpr int kNotch = cAEBiQuadPlug::kNotch;
constexpr int kPeak = cAEBiQuadPlug::kPeak;
constexpr int kLowShelf = cAEBiQuadPlug::kLowShelf;
constexpr int kHighShelf = cAEBiQuadPlug::kHighShelf;

// The corner swept log 20 kHz <-> 20 Hz and Q and gain moved, at the speeds
// and host block sizes hosts automate with.
const sBiQuadSweepCase sBiQuadSweepCases[] = {
    {"lp12 Q 0.7, 2/s", kLowPass, 0, 0.7f, 0, eMoved::kFreq, 20000, 20, 2, 48000, 64},
    {"lp12 Q 0.7, 8/s", kLowPass, 0, 0.7f, 0, eMoved::kFreq, 20000, 20, 8, 48000, 64},
    {"lp12 Q 2, 1/s", kLowPass, 0, 2.0f, 0, eMoved::kFreq, 20000, 20, 1, 48000, 64},
    {"lp12 Q 4, 4/s, per frame", kLowPass, 0, 4.0f, 0, eMoved::kFreq, 20000, 20, 4, 48000, 1},
    {"lp12 Q 4, 8/s", kLowPass, 0, 4.0f, 0, eMoved::kFreq, 20000, 20, 8, 192000, 64},
    {"hp12 Q 0.7, 2/s", kHighPass, 0, 0.7f, 0, eMoved::kFreq, 20000, 20, 2, 48000, 64},
    {"hp12 Q 4, 8/s", kHighPass, 0, 4.0f, 0, eMoved::kFreq, 20000, 20, 8, 192000, 64},
    {"bp12 Q 2, 4/s", kBandPass, 0, 2.0f, 0, eMoved::kFreq, 20000, 20, 4, 48000, 64},
    {"bp12 Q 4, 1/s, per frame", kBandPass, 0, 4.0f, 0, eMoved::kFreq, 20000, 20, 1, 192000, 1},
    {"notch12 Q 0.7, 8/s", kNotch, 0, 0.7f, 0, eMoved::kFreq, 20000, 20, 8, 48000, 64},
    {"bpPeak +24 dB Q 4, 2/s", kPeak, 0, 4.0f, 24, eMoved::kFreq, 20000, 20, 2, 48000, 64},
    {"bpPeak -24 dB Q 0.7, 8/s", kPeak, 0, 0.7f, -24, eMoved::kFreq, 20000, 20, 8, 192000, 64},
    {"lpShelf +6 dB Q 0.7, 2/s", kLowShelf, 0, 0.7f, 6, eMoved::kFreq, 20000, 20, 2, 48000, 64},
    {"lpShelf +24 dB Q 4, 8/s", kLowShelf, 0, 4.0f, 24, eMoved::kFreq, 20000, 20, 8, 192000, 64},
    {"lpShelf +24 dB Q 4, 1/s, per frame", kLowShelf, 0, 4.0f, 24, eMoved::kFreq, 20000, 20, 1, 48000, 1},
    {"hpShelf +24 dB Q 2, 4/s", kHighShelf, 0, 2.0f, 24, eMoved::kFreq, 20000, 20, 4, 48000, 64},
    {"hpShelf -12 dB Q 4, 8/s", kHighShelf, 0, 4.0f, -12, eMoved::kFreq, 20000, 20, 8, 192000, 64},
    {"lp12 at 1 kHz, Q 0.7 <-> 4, 8/s", kLowPass, 1000, 0, 0, eMoved::kQ, 0.7, 4, 8, 48000, 64},
    {"bpPeak at 1 kHz Q 2, -24 <-> +24 dB, 8/s", kPeak, 1000, 2.0f, 0, eMoved::kDb, -24, 24, 8, 192000, 64},
    {"lpShelf at 2 kHz Q 4, -24 <-> +24 dB, 4/s", kLowShelf, 2000, 4.0f, 0, eMoved::kDb, -24, 24, 4, 48000, 64},
};

} // namespace

// A host sweeps the filter: it passes only through the responses of the
// settings it passes, within a small part of the largest of them. The direct
// form's memories are past inputs and outputs, which new coefficients read
// as another signal's: swept, it put out 2.46 where every setting passed
// gives at most 0.5.
TEST(BiQuadPlug, ASweptSettingStaysWithinTheResponsesItPasses)
{
    for (const sBiQuadSweepCase& c : sBiQuadSweepCases)
    {
        SCOPED_TRACE(testing::Message() << c.fName << " at " << c.fRate << " Hz, host blocks of " << c.fHostFrames);
        const double held = largestHeldPeak(c);
        const double swept = sweptPeak(c);
        EXPECT_LE(swept, 1.1 * held + 0.01) << "held at most " << held;
    }
}

namespace {

/// A gain automated in host blocks of 64 frames from one value to another in
/// equal steps that land on exactly 0 dB, held there for some blocks.
struct sThroughZeroCase
{
    const char* fName;
    int fType;
    float fFreq;
    float fQ;
    float fFromDb;
    float fToDb;
    float fStepDb;
    int fBlocksAtZero;
    double fRate;
};

const sThroughZeroCase sThroughZeroCases[] = {
    {"bpPeak 1 kHz Q 2, -6 -> +6 dB", kPeak, 1000, 2, -6, 6, 0.25f, 1, 48000},
    {"bpPeak 1 kHz Q 2, -6 -> +6 dB", kPeak, 1000, 2, -6, 6, 0.25f, 1, 192000},
    {"bpPeak 1 kHz Q 2, +6 -> -6 dB, 3 blocks at 0", kPeak, 1000, 2, 6, -6, 0.5f, 3, 48000},
    {"lpShelf 200 Hz, -6 -> +6 dB", kLowShelf, 200, 0.7f, -6, 6, 0.25f, 1, 48000},
    {"lpShelf 200 Hz, +12 -> -12 dB", kLowShelf, 200, 0.7f, 12, -12, 1.0f, 2, 192000},
    {"hpShelf 3 kHz Q 2, -12 -> +12 dB", kHighShelf, 3000, 2, -12, 12, 0.5f, 1, 44100},
    {"hpShelf 3 kHz Q 2, +6 -> -6 dB, 7 blocks at 0", kHighShelf, 3000, 2, 6, -6, 0.25f, 7, 96000},
};

/// The plug's output over the automation, with iZero in place of 0 dB, fed
/// sines at 0.25 each at the corner and an octave below.
std::vector<float> throughZero(const sThroughZeroCase& iCase, float iZero)
{
    cAEBiQuadPlug plug(iCase.fType);
    plug.SetParam(0, iCase.fFreq);
    plug.SetParam(1, iCase.fQ);
    plug.SetParam(2, iCase.fFromDb);
    plug.Prepare(static_cast<float>(iCase.fRate), 64, false);
    std::vector<float> db;
    const float step = iCase.fToDb > iCase.fFromDb ? iCase.fStepDb : -iCase.fStepDb;
    const int steps = static_cast<int>(std::lround((iCase.fToDb - iCase.fFromDb) / step));
    for (int i = 0; i < 20; ++i)
        db.push_back(iCase.fFromDb);
    for (int i = 0; i <= steps; ++i)
    {
        const float value = iCase.fFromDb + step * static_cast<float>(i);
        for (int b = 0; b < (value == 0.0f ? iCase.fBlocksAtZero : 1); ++b)
            db.push_back(value == 0.0f ? iZero : value);
    }
    for (int i = 0; i < 40; ++i)
        db.push_back(iCase.fToDb);
    std::vector<float> out;
    int64_t frame = 0;
    for (const float value : db)
    {
        plug.SetParam(2, value);
        sBlock block;
        for (int k = 0; k < 64; ++k, ++frame)
        {
            const double t = static_cast<double>(frame) / iCase.fRate;
            block.fSamples[k] = static_cast<float>(0.25 * std::sin(2 * kPi * iCase.fFreq * t) +
                                                   0.25 * std::sin(kPi * iCase.fFreq * t));
        }
        bool silent = false;
        plug.Process(64, false, silent, block.fSamples, block.fSamples);
        out.insert(out.end(), block.fSamples, block.fSamples + 64);
    }
    return out;
}

} // namespace

// A peak or shelf gain automated through exactly 0 dB: there the filter
// counts as neutral and starts its fade toward bypass, and the next value
// turns the fade round. It goes on from the mix it stands at: what the
// output does beside the run that passes 0.001 dB instead is a smooth
// swell, without a jump. The fade in restarted from the bypass side jumped
// from filtered to dry in one frame (0.15 at the peak). A jump is told from
// the sound by the third difference, which a jump passes whole and a sine
// at a fraction w^3 of its size.
TEST(BiQuadPlug, AGainAutomatedThroughZeroDecibelsTurnsItsFadeRoundWithoutAStep)
{
    for (const sThroughZeroCase& c : sThroughZeroCases)
    {
        SCOPED_TRACE(testing::Message() << c.fName << " at " << c.fRate << " Hz");
        const std::vector<float> exact = throughZero(c, 0.0f);
        const std::vector<float> beside = throughZero(c, 0.001f);
        ASSERT_EQ(exact.size(), beside.size());
        const auto difference = [&](std::size_t iFrame) {
            return static_cast<double>(exact[iFrame]) - static_cast<double>(beside[iFrame]);
        };
        double largestJump = 0.0;
        for (std::size_t k = 3; k < exact.size(); ++k)
            largestJump = std::max(largestJump, std::fabs(difference(k) - 3 * difference(k - 1) +
                                                          3 * difference(k - 2) - difference(k - 3)));
        EXPECT_LE(largestJump, 0.02);
    }
}

// Held, the state-variable form gives the cookbook filter run in the direct
// form in double precision, to the rounding of its float output: every type
// at corners across the range, flat to resonant, cut to boost, at every rate.
TEST(BiQuadPlug, AHeldSettingSoundsAsTheCookbookDirectFormToTheRoundingOfItsOutput)
{
    for (const double rate : {44100.0, 48000.0, 96000.0, 192000.0})
        for (int type = 0; type < 7; ++type)
            for (const float freq : {80.0f, 1000.0f, 15000.0f})
                for (const float q : {0.5f, 0.707f, 4.0f})
                    for (const float db : {-24.0f, 6.0f, 24.0f})
                    {
                        if (type < kPeak && db != 6.0f)
                            continue;
                        SCOPED_TRACE(testing::Message() << "type " << type << " " << freq << " Hz q " << q << " "
                                                        << db << " dB at " << rate << " Hz");
                        const sBiQuadSetting setting{"", type, freq, q, db};
                        cAEBiQuadPlug plug(type);
                        ReferenceBiquad::cDirectForm reference;
                        prepare(plug, reference, setting, rate);
                        // At the corner the plug designs at: its frequency over
                        // the rate in single precision.
                        reference = {ReferenceBiquad::cookbook(
                            kindOfType(type), static_cast<double>(freq / static_cast<float>(rate)), q, db)};
                        const int64_t frames = 8192;
                        const sAgainstReference played = playAgainstReference(plug, reference, rate, frames);
                        // A float step of the peak's octave is the output's own
                        // rounding; nearly every sample is the reference's float.
                        EXPECT_LE(played.fLargestError, 1.2e-7 * played.fPeak) << "peak " << played.fPeak;
                        EXPECT_GE(played.fSame, frames * 99 / 100);
                    }
}

namespace {

/// One bad sample on the left channel amid a sound.
struct sBadSampleCase
{
    const char* fName;
    float fValue;
};

/// Both channels' output of a run.
struct sStereoRun
{
    std::vector<float> fLeft;
    std::vector<float> fRight;
};

const sBadSampleCase sBadSampleCases[] = {
    {"NaN", std::numeric_limits<float>::quiet_NaN()},
    {"+Inf", std::numeric_limits<float>::infinity()},
    {"-Inf", -std::numeric_limits<float>::infinity()},
    {"1e30", 1e30f},
    {"the largest float", std::numeric_limits<float>::max()},
};

/// The plug's stereo output over 0.2 s of a 200 Hz sine at 0.5 (the right
/// channel a quarter cycle behind), iBad in place of the left sample at
/// iBadFrame (-1: none), in batches of 64.
sStereoRun playWithBadSample(int iType, double iRate, int64_t iBadFrame, float iBad)
{
    cAEBiQuadPlug plug(iType);
    plug.SetParam(0, 1000.0f);
    plug.SetParam(1, 2.0f);
    plug.SetParam(2, 6.0f);
    plug.Prepare(static_cast<float>(iRate), 64, false);
    sStereoRun out;
    const auto frames = static_cast<int64_t>(0.2 * iRate) / 64 * 64;
    for (int64_t start = 0; start < frames; start += 64)
    {
        sBlock l, r;
        for (int k = 0; k < 64; ++k)
        {
            const double t = static_cast<double>(start + k) / iRate;
            l.fSamples[k] = start + k == iBadFrame ? iBad : static_cast<float>(0.5 * std::sin(2 * kPi * 200.0 * t));
            r.fSamples[k] = static_cast<float>(0.5 * std::sin(2 * kPi * 200.0 * t - kPi / 2));
        }
        bool silent = false;
        plug.Process(64, false, silent, l.fSamples, r.fSamples);
        out.fLeft.insert(out.fLeft.end(), l.fSamples, l.fSamples + 64);
        out.fRight.insert(out.fRight.end(), r.fSamples, r.fSamples + 64);
    }
    return out;
}

} // namespace

// A sample that is not a finite number (a plug-in before ours, a broken
// file) reached the filter's memory and held it there: every later output of
// its channel was not a number until a digital silence ended the tail. The
// memory it reached is cleared after its batch, so the filter starts over on
// the sound after it; a huge finite sample rings down as any sound does. At
// every type and rate: the other channel is untouched, the bad sample's
// channel plays finite samples from the next batch on (a huge finite one
// may overflow the float output while it rings) and, once the filter's
// tail (1 kHz, Q 2) has taken even the largest float far below the
// rounding, what the clean run plays.
TEST(BiQuadPlug, ABadInputSampleLeavesTheSoundAfterItAsTheCleanRun)
{
    for (const double rate : {22050.0, 48000.0, 384000.0})
        for (int type = 0; type < 7; ++type)
        {
            const auto bad = static_cast<int64_t>(0.03 * rate) + 13;
            const sStereoRun clean = playWithBadSample(type, rate, -1, 0.0f);
            for (const sBadSampleCase& c : sBadSampleCases)
            {
                SCOPED_TRACE(testing::Message() << c.fName << ", type " << type << " at " << rate << " Hz");
                const sStereoRun dirty = playWithBadSample(type, rate, bad, c.fValue);
                EXPECT_EQ(dirty.fRight, clean.fRight);
                const auto nextBatch = static_cast<std::size_t>(bad / 64 + 1) * 64;
                const auto settled = nextBatch + static_cast<std::size_t>(0.1 * rate);
                std::size_t notFinite = 0;
                double largestDifference = 0.0;
                for (std::size_t k = nextBatch; k < dirty.fLeft.size(); ++k)
                {
                    if (!std::isfinite(dirty.fLeft[k]))
                        ++notFinite;
                    if (k >= settled)
                        largestDifference = std::max(
                            largestDifference, std::fabs(static_cast<double>(dirty.fLeft[k]) - clean.fLeft[k]));
                }
                if (!std::isfinite(c.fValue))
                {
                    EXPECT_EQ(notFinite, 0u);
                }
                EXPECT_LE(largestDifference, 1e-5);
            }
        }
}
