#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>

#include "AllocCounter.h"
#include "PlugChain/TapeSatPlug.h"
#include "PlugChainTestSupport.h"

using PlugChainTest::bitsOf;
using PlugChainTest::sBlock;

namespace {

/// Low and high branches off: the plug is drive, noise and clipper only.
void clipperOnly(TapeSatPlugIn& ioPlug)
{
    ioPlug.SetParam(TapeSatPlugIn::kLowStatus, 0.0f);
    ioPlug.SetParam(TapeSatPlugIn::kHighStatus, 0.0f);
}

void runTapeSat(TapeSatPlugIn& ioPlug, float* ioLeft, float* ioRight, bool iBypass = false)
{
    bool silent = false;
    ioPlug.Process(64, iBypass, silent, ioLeft, ioRight);
}

/// The noise offsets, written from the recurrences on their own.
struct sReferenceNoise
{
    uint32_t fS1 = 592, fS2 = 153768, fS3 = 1526;
    float next()
    {
        fS1 = (((fS1 >> 6) ^ (fS1 >> 15)) & 0x1fff) ^ (fS1 << 13);
        fS2 = (((fS2 >> 7) ^ (fS2 >> 9)) & 0xfffff) ^ (fS2 << 20);
        fS3 = (((fS3 >> 8) ^ (fS3 >> 14)) & 0x1ffff) ^ (fS3 << 17);
        const double unit = static_cast<double>(fS1 ^ fS2 ^ fS3) / 4294967296.0;
        return static_cast<float>((2.0 * unit - 1.0) * 1e-17);
    }
};

/// What a stereo kernel case feeds the plug, by absolute frame.
enum eSignal
{
    kSines,      ///< the benchmark's two-sine mix
    kLoudNoise,  ///< +-4 noise on the left, a tenth of it on the right: hard clipping
    kHighTone,   ///< 9 kHz against 150 Hz: both envelopes rise and fall every few frames
    kBurstTail,  ///< a burst, then silence long enough to gate, then the burst again
    kNearQuiet,  ///< levels around the -120 dB gate and denormals
    kNonFinite,  ///< sines with NaN, inf and -inf frames in either channel
    kSignedZero, ///< +0 and -0 on both channels
};

float signal(eSignal iSignal, int64_t iFrame, int iChannel, std::mt19937& ioRandom)
{
    const double t = static_cast<double>(iFrame);
    const double side = iChannel == 0 ? 1.0 : 1.3;
    std::uniform_real_distribution<float> noise(-4.0f, 4.0f);
    switch (iSignal)
    {
    case kSines:
        return static_cast<float>(0.5 * std::sin(0.013 * side * t) + 0.25 * std::sin(0.31 / side * t));
    case kLoudNoise:
        return noise(ioRandom) * (iChannel == 0 ? 1.0f : 0.1f);
    case kHighTone:
        return static_cast<float>(0.9 * std::sin(2 * M_PI * 9000.0 / 48000.0 * t * side) +
                                  0.6 * std::sin(2 * M_PI * 150.0 / 48000.0 * t));
    case kBurstTail:
        return (iFrame % 16000) < 700 ? static_cast<float>(0.7 * std::sin(0.05 * side * t)) : 0.0f;
    case kNearQuiet:
    {
        const float levels[] = {0.0f, 1e-6f, -1e-6f, 5e-7f, 1e-38f, -1e-40f, 2e-6f, 1e-7f};
        return levels[(iFrame * (iChannel + 3) / 7) % 8] * (iFrame % 5000 < 2500 ? 1.0f : 0.0f);
    }
    case kNonFinite:
    {
        const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity()};
        if (iFrame % 997 == 13 + 300 * iChannel)
            return bad[(iFrame / 997) % 3];
        return static_cast<float>(0.5 * std::sin(0.02 * side * t));
    }
    case kSignedZero:
        return (iFrame + iChannel) % 3 == 0 ? -0.0f : 0.0f;
    }
    return 0.0f;
}

} // namespace

TEST(TapeSat, ParametersClampAndDeriveTheirValues)
{
    TapeSatPlugIn plug;
    struct sCase
    {
        int fIndex;
        float fValue;
        float fStored;
    };
    const sCase clamps[] = {{TapeSatPlugIn::kDrive, 1.7f, 1.0f},
                            {TapeSatPlugIn::kDrive, -3.0f, 0.0f},
                            {TapeSatPlugIn::kBias, std::numeric_limits<float>::quiet_NaN(), 0.0f},
                            {TapeSatPlugIn::kHighFreq, std::numeric_limits<float>::infinity(), 1.0f}};
    for (const auto& c : clamps)
    {
        SCOPED_TRACE(testing::Message() << c.fIndex << " <- " << c.fValue);
        plug.SetParam(c.fIndex, c.fValue);
        EXPECT_EQ(plug.getParam(c.fIndex), c.fStored);
    }

    for (const double v : {0.0, 0.3, 0.5, 0.77, 1.0})
    {
        SCOPED_TRACE(v);
        for (int i = 0; i < TapeSatPlugIn::kGainReduction; ++i)
            plug.SetParam(i, static_cast<float>(v));
        const double warmC = (36.9 * v * v + 0.1) * 0.65;
        EXPECT_FLOAT_EQ(plug.getDriveGain(), 0.5 * std::pow(256.0, v));
        EXPECT_FLOAT_EQ(plug.getLowFreq(), std::pow((v + 1) * 0.167, 2.0) * 450 + 50);
        EXPECT_FLOAT_EQ(plug.getHighFreq(), (v * v + 1) * 2500);
        EXPECT_FLOAT_EQ(plug.getWarmC(), warmC);
        EXPECT_FLOAT_EQ(plug.getWarmD(), 10.0 / (std::pow(warmC, 0.65) * std::pow(10.0, 0.65)));
        EXPECT_FLOAT_EQ(plug.getWarmGainA(), std::pow(10.0, -0.3 * v));
        EXPECT_FLOAT_EQ(plug.getCompAmount(), std::pow(0.595, v));
        EXPECT_EQ(plug.getHighCompRow(), static_cast<int>(15 * v));
        EXPECT_FLOAT_EQ(plug.getBiasA(), 0.25 * std::pow(16.0, v));
    }
    EXPECT_FLOAT_EQ(TapeSatPlugIn().getDriveGain(), 0.5f);

    // The meter's name is a parameter name that sets nothing.
    EXPECT_EQ(plug.GetParamIndex("G.R."), TapeSatPlugIn::kGainReduction);
    plug.SetParam(TapeSatPlugIn::kGainReduction, 0.25f);
    EXPECT_EQ(plug.getParam(TapeSatPlugIn::kGainReduction), 0.0f);
    EXPECT_EQ(plug.GetParamIndex("LowWarmth"), TapeSatPlugIn::kLowWarmth);
    EXPECT_EQ(plug.GetParamIndex("drive"), -1);
}

TEST(TapeSat, CurveTableRowsArePowersOfTheLevel)
{
    for (const int row : {0, 7, 15, 16})
        for (const int k : {0, 1, 64, 1000, 4095})
        {
            SCOPED_TRACE(testing::Message() << row << "/" << k);
            EXPECT_FLOAT_EQ(TapeSatPlugIn::curveRow(row)[k], std::pow(k / 64.0, std::pow(0.5946, row / 15.0)));
        }
}

TEST(TapeSat, HostRatesOutsideTheRangeCountAs44100)
{
    TapeSatPlugIn reference;
    reference.Prepare(44100.0f, 64, true);
    for (const float rate : {8000.0f, 0.0f, -48000.0f, 400000.0f, std::numeric_limits<float>::quiet_NaN()})
    {
        SCOPED_TRACE(rate);
        TapeSatPlugIn plug;
        plug.Prepare(rate, 64, true);
        EXPECT_FLOAT_EQ(plug.getSampleRate(), 44100.0f);
    }
    TapeSatPlugIn plug;
    plug.Prepare(96000.0f, 64, true);
    EXPECT_FLOAT_EQ(plug.getSampleRate(), 96000.0f);
}

// Outside the rates its filters are designed for the tape plays at
// 44,100 Hz, but a moved setting glides over 10 ms of the host's time all
// the same: glided at the substitute rate, it took 441 frames, 1.1 ms at
// 400 kHz and 55 ms at 8 kHz.
TEST(TapeSat, AMovedSettingGlidesOverTenMillisecondsAtEveryHostRate)
{
    for (const float rate : {8000.0f, 48000.0f, 400000.0f})
    {
        SCOPED_TRACE(rate);
        TapeSatPlugIn plug;
        plug.SetParam(TapeSatPlugIn::kDrive, 0.2f);
        plug.Prepare(rate, 64, true);
        sBlock left;
        sBlock right;
        // Moved once the plug has run: before, nothing glides (nothing was
        // heard at the old value).
        runTapeSat(plug, left.fSamples, right.fSamples);
        plug.SetParam(TapeSatPlugIn::kDrive, 0.8f);
        const int glideBatches = static_cast<int>(std::ceil(0.01f * rate / 64.0f));
        int batches = 0;
        for (; batches < std::max(1, glideBatches / 2); ++batches)
            runTapeSat(plug, left.fSamples, right.fSamples);
        EXPECT_LT(plug.getParam(TapeSatPlugIn::kDrive), 0.8f) << "after " << batches << " batches";
        for (; batches <= glideBatches; ++batches)
            runTapeSat(plug, left.fSamples, right.fSamples);
        EXPECT_EQ(plug.getParam(TapeSatPlugIn::kDrive), 0.8f) << "after " << batches << " batches";
    }
}

TEST(TapeSat, ClipperStopsAtItsPeakAndFollowsTheCubicBelow)
{
    struct sCase
    {
        float fInput;
        double fExpected; ///< drive 0 halves the input before the clipper
    };
    const sCase cases[] = {{4.0f, 0.993808}, {2.9814239502f, 0.993808}, {-10.0f, -0.993808},
                           {0.5f, 0.25 - 0.15 * 0.25 * 0.25 * 0.25}, {-1.2f, -0.6 + 0.15 * 0.216}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fInput);
        TapeSatPlugIn plug;
        clipperOnly(plug);
        plug.Prepare(44100.0f, 64, false);
        sBlock b;
        b.fill(c.fInput);
        runTapeSat(plug, b.fSamples, b.fSamples);
        if (std::fabs(c.fExpected) == 0.993808)
            EXPECT_EQ(b.fSamples[10], static_cast<float>(c.fExpected));
        else
            EXPECT_NEAR(b.fSamples[10], c.fExpected, 1e-6);
        EXPECT_LE(std::fabs(b.fSamples[10]), 0.993808f);
    }
}

TEST(TapeSat, QuietInputShowsTheNoiseOffsetAlone)
{
    // With both branches off, silence that is not flagged silent comes out
    // as the noise offset times the gliding drive, once a sample above
    // -120 dB (the first, here) has opened the gate.
    TapeSatPlugIn plug;
    clipperOnly(plug);
    plug.Prepare(44100.0f, 64, false);
    sBlock b;
    b.fill(0.0f);
    b.fSamples[0] = 1e-5f;
    runTapeSat(plug, b.fSamples, b.fSamples);
    sReferenceNoise noise;
    float drive = 0.5f;
    for (int n = 0; n < 64; ++n)
    {
        const float o = noise.next();
        drive += (0.5f - drive) * 0.03125f + o;
        const double p = static_cast<double>((n == 0 ? 1e-5f + o : o) * drive);
        ASSERT_FLOAT_EQ(b.fSamples[n], static_cast<float>(p - 0.15 * p * p * p)) << n;
    }
}

// Nothing comes out before the sound: a tape fresh, reset, or woken from a
// sleep keeps its output at exact zeros over the quiet frames before its
// input first rises above -120 dB, with both branches on, mono and stereo.
// Its cleared filters' tiny start used to come out there as a decaying
// offset of up to 2e-5, where a tape that ran on through the quiet gave 0.
TEST(TapeSat, NothingComesOutBeforeTheSoundOfAFreshResetOrWokenTape)
{
    enum class eStart
    {
        kFresh,
        kReset,
        kWoken,
    };
    struct sStartCase
    {
        const char* fName;
        eStart fStart;
    };
    const sStartCase starts[] = {{"fresh", eStart::kFresh}, {"reset", eStart::kReset}, {"woken", eStart::kWoken}};
    for (const sStartCase& start : starts)
        for (const bool stereo : {false, true})
            for (const int quiet : {1, 23, 63})
            {
                SCOPED_TRACE(testing::Message() << start.fName << (stereo ? ", stereo, " : ", mono, ") << quiet
                                                << " quiet frames");
                TapeSatPlugIn plug;
                plug.SetParam(TapeSatPlugIn::kDrive, 0.6f);
                plug.SetParam(TapeSatPlugIn::kLowWarmth, 0.7f);
                plug.SetParam(TapeSatPlugIn::kHighComp, 0.5f);
                plug.Prepare(48000.0f, 64, stereo);
                sBlock l, r;
                if (start.fStart != eStart::kFresh)
                {
                    l.fill(0.5f);
                    r.fill(-0.5f);
                    runTapeSat(plug, l.fSamples, stereo ? r.fSamples : l.fSamples);
                }
                if (start.fStart == eStart::kReset)
                    plug.Reset();
                if (start.fStart == eStart::kWoken)
                    for (int k = 0; k < 400; ++k)
                    {
                        // Silence flagged silent: the tail rings out, then the
                        // plug sleeps.
                        l.fill(0.0f);
                        r.fill(0.0f);
                        bool silent = true;
                        plug.Process(64, false, silent, l.fSamples, stereo ? r.fSamples : l.fSamples);
                    }
                l.fill(0.0f);
                r.fill(0.0f);
                for (int n = quiet; n < 64; ++n)
                {
                    l.fSamples[n] = 0.3f * std::sin(0.1f * static_cast<float>(n - quiet + 1));
                    r.fSamples[n] = -l.fSamples[n];
                }
                runTapeSat(plug, l.fSamples, stereo ? r.fSamples : l.fSamples);
                for (int n = 0; n < quiet; ++n)
                {
                    ASSERT_EQ(l.fSamples[n], 0.0f) << n;
                    ASSERT_EQ(r.fSamples[n], 0.0f) << n;
                }
                EXPECT_NE(l.fSamples[quiet], 0.0f);
            }
}

TEST(TapeSat, OutputGatesToExactZeroAfterTheQuietTailAndReopens)
{
    TapeSatPlugIn plug;
    plug.Prepare(48000.0f, 64, true);
    sBlock l, r;
    l.fill(0.5f);
    r.fill(0.5f);
    runTapeSat(plug, l.fSamples, r.fSamples);
    int quietBlocks = 0;
    while (!plug.TailRanOut() && quietBlocks < 1000)
    {
        l.fill(0.0f);
        r.fill(0.0f);
        runTapeSat(plug, l.fSamples, r.fSamples);
        ++quietBlocks;
    }
    // 11025 quiet samples plus the filters' own ring-out.
    EXPECT_GE(quietBlocks * 64, 11025);
    EXPECT_LT(quietBlocks, 1000);
    l.fill(0.0f);
    r.fill(0.0f);
    runTapeSat(plug, l.fSamples, r.fSamples);
    for (int n = 0; n < 64; ++n)
        ASSERT_TRUE(l.fSamples[n] == 0.0f && r.fSamples[n] == 0.0f && !std::signbit(l.fSamples[n]));

    l.fill(0.0f);
    r.fill(0.0f);
    l.fSamples[32] = 0.25f;
    runTapeSat(plug, l.fSamples, r.fSamples);
    EXPECT_FALSE(plug.TailRanOut());
    EXPECT_NE(l.fSamples[32], 0.0f);
}

// A silent input after sound is processed until the quiet tail has run
// out: the filters and envelopes ring out into it as over any quiet input
// (the plug used to stop at once with the sound still in them, a click at
// every stop into digital silence, and kept it for the next sound). Inside
// the tail the plug is, sample for sample, the plug that ran on through
// zeros it was not told were silent. Then it sleeps with what the tail left
// cleared, and woken it plays as a plug that never sounded.
TEST(TapeSat, SilenceAfterSoundRingsOutAndAWakePlaysAsIfThePlugHadNotSounded)
{
    struct sSleepCase
    {
        int fSilentBlocks;
        bool fSleeps;
    };
    const sSleepCase cases[] = {{10, false}, {173, false}, {250, true}, {2250, true}};
    for (const sSleepCase& c : cases)
    {
        SCOPED_TRACE(c.fSilentBlocks);
        // The plug that was told of the silence, one that ran on through the
        // zeros unflagged, and one that never heard the click.
        TapeSatPlugIn plugs[3];
        sBlock wakeL[3], wakeR[3];
        for (int k = 0; k < 3; ++k)
        {
            TapeSatPlugIn& plug = plugs[k];
            plug.Prepare(48000.0f, 64, true);
            sBlock l, r;
            l.fill(0.0f);
            r.fill(0.0f);
            if (k < 2)
            {
                l.fSamples[40] = r.fSamples[40] = 1.0f;
                runTapeSat(plug, l.fSamples, r.fSamples);
            }
            bool everSilent = false;
            for (int b = 0; b < c.fSilentBlocks; ++b)
            {
                l.fill(0.0f);
                r.fill(0.0f);
                bool silent = k != 1;
                plug.Process(64, false, silent, l.fSamples, r.fSamples);
                everSilent = everSilent || silent;
            }
            if (k == 0)
            {
                EXPECT_EQ(everSilent, c.fSleeps);
            }
            wakeL[k].fill(0.0f);
            wakeR[k].fill(0.0f);
            for (int n = 24; n < 64; ++n)
                wakeL[k].fSamples[n] = wakeR[k].fSamples[n] = 0.25f * std::sin(0.3f * static_cast<float>(n));
            runTapeSat(plug, wakeL[k].fSamples, wakeR[k].fSamples);
        }
        const auto apart = [&](int iOther) {
            float difference = 0.0f;
            for (int n = 0; n < 64; ++n)
                difference = std::max({difference, std::fabs(wakeL[0].fSamples[n] - wakeL[iOther].fSamples[n]),
                                        std::fabs(wakeR[0].fSamples[n] - wakeR[iOther].fSamples[n])});
            return difference;
        };
        if (c.fSleeps)
            EXPECT_LT(apart(2), 1e-9f);
        else
            EXPECT_EQ(apart(1), 0.0f);
    }
}

// A drive or warmth a host sets while the plug sleeps (a session's state
// that reaches it after the host has already played silence through it, a
// musician's move in a pause) is taken at once, smoothers and all: no one
// heard the value it would glide from. Woken, after a long sleep or a short
// one, or after a sound whose tail ran out before the value came, the plug
// plays as one that had the value from the start (it used to glide from the
// values it was activated with and shape the onset with those, or after a
// short sleep set out part of the way). After a long sleep a plug that ran
// on through the same zeros has arrived there too (but for the tiny start
// of its filters, which decays running and stays asleep).
TEST(TapeSat, AValueSetDuringASleepHoldsFromTheWakeAsFromTheStart)
{
    struct sAsleepCase
    {
        int fParam;
        float fFrom;
        float fTo;
        int fSilentBlocks;
        bool fRunOnArrived; ///< the plug run on through the zeros has ended its glide
        /// A sound plays first, and the value is set in the last silent
        /// block, once its tail has run out (else in the second).
        bool fSoundFirst = false;
    };
    const sAsleepCase cases[] = {
        {TapeSatPlugIn::kDrive, 0.35f, 0.75f, 200, true},
        {TapeSatPlugIn::kDrive, 0.9f, 0.1f, 2250, true},
        {TapeSatPlugIn::kLowWarmth, 0.2f, 0.8f, 200, true},
        {TapeSatPlugIn::kDrive, 0.35f, 0.75f, 2, false},
        {TapeSatPlugIn::kLowWarmth, 0.2f, 0.8f, 3, false},
        {TapeSatPlugIn::kDrive, 0.35f, 0.75f, 200, false, true},
        {TapeSatPlugIn::kLowWarmth, 0.8f, 0.2f, 200, false, true},
    };
    for (const sAsleepCase& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "param " << c.fParam << ", " << c.fSilentBlocks << " silent blocks"
                                          << (c.fSoundFirst ? " after a sound" : ""));
        // The plug that slept, one that ran on through the zeros unflagged,
        // and one that had the new value from the start.
        TapeSatPlugIn plugs[3];
        sBlock l[3], r[3];
        const auto playSound = [&](int iPlug) {
            for (int n = 0; n < 64; ++n)
            {
                l[iPlug].fSamples[n] = 0.5f * std::sin(0.2f * static_cast<float>(n));
                r[iPlug].fSamples[n] = 0.4f * std::sin(0.3f * static_cast<float>(n));
            }
            runTapeSat(plugs[iPlug], l[iPlug].fSamples, r[iPlug].fSamples);
        };
        const int setIn = c.fSoundFirst ? c.fSilentBlocks - 1 : 1;
        for (int k = 0; k < 3; ++k)
        {
            TapeSatPlugIn& plug = plugs[k];
            plug.Prepare(48000.0f, 64, true);
            plug.SetParam(c.fParam, k == 2 ? c.fTo : c.fFrom);
            if (c.fSoundFirst)
                playSound(k);
            for (int b = 0; b < c.fSilentBlocks; ++b)
            {
                if (k < 2 && b == setIn)
                    plug.SetParam(c.fParam, c.fTo);
                l[k].fill(0.0f);
                r[k].fill(0.0f);
                bool silent = k != 1;
                plug.Process(64, false, silent, l[k].fSamples, r[k].fSamples);
            }
            playSound(k);
        }
        int differing = 0;
        float apart = 0.0f;
        for (int n = 0; n < 64; ++n)
        {
            differing += (bitsOf(l[0].fSamples[n]) != bitsOf(l[2].fSamples[n])) +
                         (bitsOf(r[0].fSamples[n]) != bitsOf(r[2].fSamples[n]));
            apart = std::max({apart, std::fabs(l[0].fSamples[n] - l[1].fSamples[n]),
                              std::fabs(r[0].fSamples[n] - r[1].fSamples[n])});
        }
        EXPECT_EQ(differing, 0);
        if (c.fRunOnArrived)
        {
            EXPECT_LT(apart, 1e-4f);
        }
    }
}

// A setting moved in the last block of a tail glides on while the plug
// falls asleep; one moved in the sleep after is taken at once all the same
// (the sleep's glide heard nothing), and the sound right after plays as a
// plug that had it all along.
TEST(TapeSat, AValueSetAsleepWhileAnotherGlidesIsTakenAtOnce)
{
    constexpr float kFrom = 0.35f;
    constexpr float kGliding = 0.75f;
    constexpr float kSet = 0.36f;
    const auto sound = [](sBlock& oLeft, sBlock& oRight) {
        for (int n = 0; n < 64; ++n)
        {
            oLeft.fSamples[n] = 0.5f * std::sin(0.2f * static_cast<float>(n));
            oRight.fSamples[n] = 0.4f * std::sin(0.3f * static_cast<float>(n));
        }
    };
    const auto quiet = [](TapeSatPlugIn& ioPlug) {
        sBlock l, r;
        l.fill(0.0f);
        r.fill(0.0f);
        bool silent = true;
        ioPlug.Process(64, false, silent, l.fSamples, r.fSamples);
    };
    // The block in which the tail runs out after a sound at kFrom.
    int last = 0;
    {
        TapeSatPlugIn probe;
        probe.Prepare(48000.0f, 64, true);
        probe.SetParam(TapeSatPlugIn::kDrive, kFrom);
        sBlock l, r;
        sound(l, r);
        runTapeSat(probe, l.fSamples, r.fSamples);
        while (!probe.TailRanOut() && last < 10000)
        {
            quiet(probe);
            ++last;
        }
    }
    // The plug moved in its tail's last block and in the sleep after, and
    // one that had the second value all along.
    TapeSatPlugIn plugs[2];
    sBlock l[2], r[2];
    for (int k = 0; k < 2; ++k)
    {
        TapeSatPlugIn& plug = plugs[k];
        plug.Prepare(48000.0f, 64, true);
        plug.SetParam(TapeSatPlugIn::kDrive, k == 0 ? kFrom : kSet);
        sound(l[k], r[k]);
        runTapeSat(plug, l[k].fSamples, r[k].fSamples);
        for (int b = 0; b <= last; ++b)
        {
            if (k == 0 && b == last - 1)
                plug.SetParam(TapeSatPlugIn::kDrive, kGliding);
            quiet(plug);
        }
        ASSERT_TRUE(plug.TailRanOut()) << "plug " << k << " sleeps at the move";
        if (k == 0)
            plug.SetParam(TapeSatPlugIn::kDrive, kSet);
        sound(l[k], r[k]);
        runTapeSat(plug, l[k].fSamples, r[k].fSamples);
    }
    int differing = 0;
    for (int n = 0; n < 64; ++n)
        differing += (bitsOf(l[0].fSamples[n]) != bitsOf(l[1].fSamples[n])) +
                     (bitsOf(r[0].fSamples[n]) != bitsOf(r[1].fSamples[n]));
    EXPECT_EQ(differing, 0);
}

TEST(TapeSat, SilentBlocksRingOutThenSleepAndBypassLeavesTheBuffers)
{
    TapeSatPlugIn plug;
    plug.SetParam(TapeSatPlugIn::kDrive, 1.0f);
    plug.Prepare(44100.0f, 64, true);
    sBlock l, r;
    l.fill(0.3f);
    r.fill(-0.3f);
    runTapeSat(plug, l.fSamples, r.fSamples);
    EXPECT_LT(plug.GetMeter(0), -1.0f);
    EXPECT_NE(plug.getSection(0, 0).fY1, 1e-6f);

    // The tail rings out on the zeros of silent blocks, then the plug sleeps:
    // a silent block is returned untouched and stays silent.
    bool silent = true;
    l.fill(0.0f);
    r.fill(0.0f);
    plug.Process(64, false, silent, l.fSamples, r.fSamples);
    EXPECT_FALSE(silent);
    EXPECT_NE(l.fSamples[3], 0.0f);
    int blocks = 1;
    while (!plug.TailRanOut() && blocks < 1000)
    {
        l.fill(0.0f);
        r.fill(0.0f);
        silent = true;
        plug.Process(64, false, silent, l.fSamples, r.fSamples);
        ++blocks;
    }
    EXPECT_GE(blocks * 64, TapeSatPlugIn::kTailFrames);
    EXPECT_LT(blocks, 1000);
    silent = true;
    l.fill(0.7f);
    plug.Process(64, false, silent, l.fSamples, r.fSamples);
    EXPECT_TRUE(silent);
    EXPECT_EQ(l.fSamples[3], 0.7f);

    // A bypassed block passes the audio and clears the plug; the next one
    // starts from cleared filters designed afresh.
    silent = false;
    plug.Process(64, true, silent, l.fSamples, r.fSamples);
    EXPECT_EQ(l.fSamples[3], 0.7f);
    EXPECT_FALSE(plug.isActive());
    EXPECT_FLOAT_EQ(plug.GetMeter(0), 0.0f);
    for (int channel = 0; channel < 2; ++channel)
        for (int section = 0; section < 5; ++section)
        {
            EXPECT_EQ(plug.getSection(channel, section).fX1, 1e-6f);
            EXPECT_EQ(plug.getSection(channel, section).fY1, 1e-6f);
        }
}

TEST(TapeSat, MeterDropsByTheClipperBendAndRecovers)
{
    TapeSatPlugIn plug;
    clipperOnly(plug);
    plug.Prepare(44100.0f, 64, false);
    EXPECT_FLOAT_EQ(plug.GetMeter(0), 0.0f);
    sBlock b;
    b.fill(0.4f); // p = 0.2 after drive 0
    runTapeSat(plug, b.fSamples, b.fSamples);
    EXPECT_NEAR(plug.GetMeter(0), 20.0 * std::log10(1.0 - 0.15 * 0.04), 0.01);
    const float bent = plug.GetMeter(0);
    b.fill(0.0f);
    runTapeSat(plug, b.fSamples, b.fSamples);
    // grRelease is 1e-4 per sample at 44.1 kHz.
    const double gr = 1.0 - (1.0 - std::pow(10.0, bent / 20.0)) * std::pow(1.0 - 1e-4, 64.0);
    EXPECT_NEAR(plug.GetMeter(0), 20.0 * std::log10(gr), 1e-4);
    plug.Reset();
    EXPECT_FLOAT_EQ(plug.GetMeter(0), 0.0f);
}

TEST(TapeSat, HighCompressionLowersTheHighBandOnly)
{
    auto level = [](float iComp, double iFreq) {
        TapeSatPlugIn plug;
        plug.SetParam(TapeSatPlugIn::kLowStatus, 0.0f);
        plug.SetParam(TapeSatPlugIn::kHighComp, iComp);
        plug.Prepare(48000.0f, 64, false);
        sBlock b;
        double energy = 0.0;
        for (int block = 0; block < 400; ++block)
        {
            for (int n = 0; n < 64; ++n)
                b.fSamples[n] = static_cast<float>(0.8 * std::sin(2 * M_PI * iFreq * (block * 64 + n) / 48000.0));
            runTapeSat(plug, b.fSamples, b.fSamples);
            if (block >= 200)
                for (float s : b.fSamples)
                    energy += s * s;
        }
        return energy;
    };
    EXPECT_LT(level(1.0f, 10000.0), 0.7 * level(0.0f, 10000.0));
    EXPECT_NEAR(level(1.0f, 200.0), level(0.0f, 200.0), 0.05 * level(0.0f, 200.0));
}

TEST(TapeSat, LongRunsStayFiniteAndNormalAtEveryRate)
{
    for (const float rate : {44100.0f, 48000.0f, 96000.0f, 192000.0f})
    {
        SCOPED_TRACE(rate);
        TapeSatPlugIn plug;
        for (int i = 0; i < TapeSatPlugIn::kGainReduction; ++i)
            plug.SetParam(i, 1.0f);
        plug.Prepare(rate, 64, true);
        std::mt19937 random(7);
        std::uniform_real_distribution<float> noise(-4.0f, 4.0f);
        sBlock l, r;
        const int blocks = static_cast<int>(rate * 20 / 64);
        bool bad = false;
        for (int block = 0; block < 2 * blocks && !bad; ++block)
        {
            const bool loud = block < blocks && (block / 50) % 3 != 2;
            for (int n = 0; n < 64; ++n)
            {
                l.fSamples[n] = loud ? noise(random) : 0.0f;
                r.fSamples[n] = loud ? noise(random) * 0.1f : 0.0f;
            }
            runTapeSat(plug, l.fSamples, r.fSamples);
            for (int n = 0; n < 64; ++n)
                for (float s : {l.fSamples[n], r.fSamples[n]})
                    bad = bad || !std::isfinite(s) || (s != 0.0f && !std::isnormal(s));
        }
        EXPECT_FALSE(bad);
        EXPECT_TRUE(plug.TailRanOut());
        EXPECT_EQ(l.fSamples[63], 0.0f);
    }
}

TEST(TapeSat, ProcessResetAndSetParamDoNotAllocate)
{
    TapeSatPlugIn plug;
    plug.Prepare(48000.0f, 64, true);
    sBlock l, r;
    l.fill(0.5f);
    r.fill(0.5f);
    runTapeSat(plug, l.fSamples, r.fSamples);
    PevrelTest::AllocationScope scope;
    for (int i = 0; i < 10; ++i)
    {
        plug.SetParam(i % 8, 0.1f * i);
        runTapeSat(plug, l.fSamples, r.fSamples);
        runTapeSat(plug, l.fSamples, l.fSamples);
        plug.Reset();
    }
    EXPECT_EQ(scope.count(), 0u);
}

TEST(TapeSat, StereoKernelEqualsTheScalarChannelsBitForBit)
{
    using tParams = std::initializer_list<std::pair<int, float>>;
    const tParams benchmark = {{TapeSatPlugIn::kDrive, 0.6f}, {TapeSatPlugIn::kLowWarmth, 0.5f},
                               {TapeSatPlugIn::kHighComp, 0.7f}};
    const tParams defaults = {};
    const tParams full = {{0, 1.0f}, {1, 1.0f}, {2, 1.0f}, {3, 1.0f}, {4, 1.0f}, {5, 1.0f}, {6, 1.0f}, {7, 1.0f}};
    const tParams none = {{0, 0.0f}, {1, 0.0f}, {2, 0.0f}, {3, 0.0f}, {4, 0.0f}, {5, 0.0f}, {6, 0.0f}, {7, 0.0f}};
    const tParams lowOnly = {{TapeSatPlugIn::kDrive, 0.8f}, {TapeSatPlugIn::kHighStatus, 0.0f},
                             {TapeSatPlugIn::kLowWarmth, 0.9f}};
    const tParams highOnly = {{TapeSatPlugIn::kDrive, 0.3f}, {TapeSatPlugIn::kLowStatus, 0.0f},
                              {TapeSatPlugIn::kHighComp, 1.0f}, {TapeSatPlugIn::kBias, 1.0f}};
    const tParams clipper = {{TapeSatPlugIn::kDrive, 1.0f}, {TapeSatPlugIn::kLowStatus, 0.0f},
                             {TapeSatPlugIn::kHighStatus, 0.0f}};
    const tParams sections = {{TapeSatPlugIn::kLowStatus, 1.0f}, {TapeSatPlugIn::kHighStatus, 0.49f},
                              {TapeSatPlugIn::kHighFreq, 0.1f}, {TapeSatPlugIn::kLowFreq, 0.9f}};
    struct sCase
    {
        const char* fName;
        eSignal fSignal;
        float fRate;
        const tParams* fFirst;
        const tParams* fSecond; ///< set halfway through
        bool fBypassHalfway;
        int32_t fTailLength = 0; ///< set after the first batch; 0 keeps the plug's own
    };
    const sCase cases[] = {
        {"benchmark sines", kSines, 48000.0f, &benchmark, &sections, false},
        {"default sines", kSines, 44100.0f, &defaults, &lowOnly, false},
        {"full loud", kLoudNoise, 96000.0f, &full, &none, false},
        {"none loud", kLoudNoise, 44100.0f, &none, &full, true},
        {"low only high tone", kHighTone, 48000.0f, &lowOnly, &highOnly, false},
        {"high only high tone", kHighTone, 192000.0f, &highOnly, &benchmark, false},
        {"clipper loud", kLoudNoise, 48000.0f, &clipper, &benchmark, false},
        {"benchmark tail", kBurstTail, 48000.0f, &benchmark, &full, false},
        {"full tail", kBurstTail, 44100.0f, &full, &clipper, true},
        {"tail shorter than a batch", kBurstTail, 48000.0f, &benchmark, &lowOnly, false, 20},
        {"near quiet", kNearQuiet, 48000.0f, &benchmark, &none, false},
        {"near quiet full", kNearQuiet, 8000.0f, &full, &highOnly, false},
        {"non-finite", kNonFinite, 48000.0f, &benchmark, &full, false},
        {"non-finite none", kNonFinite, 44100.0f, &none, &sections, true},
        {"signed zeros", kSignedZero, 48000.0f, &none, &full, false},
    };
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        TapeSatPlugIn fast, reference;
        for (TapeSatPlugIn* plug : {&fast, &reference})
        {
            for (const auto& [index, value] : *c.fFirst)
                plug->SetParam(index, value);
            plug->Prepare(c.fRate, 64, true);
        }
        std::mt19937 random(11);
        float l[256], r[256], refL[256], refR[256];
        int64_t frame = 0;
        constexpr int kBlocks = 1400; // about 50,000 frames: burst, gate, burst again
        for (int block = 0; block < kBlocks; ++block)
        {
            // Batch lengths 1..64 in a scrambled order, every tenth longer
            // than the plug's own batch.
            const int count = block % 10 == 9 ? 65 + (block * 53) % 150 : 1 + (block * 37) % 64;
            bool bypass = false;
            if (block == 1 && c.fTailLength > 0)
                for (TapeSatPlugIn* plug : {&fast, &reference})
                    plug->SetTailLength(c.fTailLength);
            if (block == kBlocks / 2)
            {
                for (TapeSatPlugIn* plug : {&fast, &reference})
                    for (const auto& [index, value] : *c.fSecond)
                        plug->SetParam(index, value);
                bypass = c.fBypassHalfway;
            }
            for (int n = 0; n < count; ++n, ++frame)
            {
                l[n] = refL[n] = signal(c.fSignal, frame, 0, random);
                r[n] = refR[n] = signal(c.fSignal, frame, 1, random);
            }
            bool silent = false, refSilent = false;
            fast.Process(count, bypass, silent, l, r);
            reference.ProcessReference(count, bypass, refSilent, refL, refR);
            ASSERT_EQ(silent, refSilent);
            for (int n = 0; n < count; ++n)
            {
                ASSERT_EQ(bitsOf(l[n]), bitsOf(refL[n])) << "block " << block << " frame " << n;
                ASSERT_EQ(bitsOf(r[n]), bitsOf(refR[n])) << "block " << block << " frame " << n;
            }
            ASSERT_EQ(bitsOf(fast.GetMeter(0)), bitsOf(reference.GetMeter(0))) << "block " << block;
            ASSERT_EQ(fast.TailRanOut(), reference.TailRanOut()) << "block " << block;
            for (int channel = 0; channel < 2; ++channel)
                for (int section = 0; section < 5; ++section)
                {
                    SCOPED_TRACE(testing::Message() << "block " << block << " section " << channel << "/" << section);
                    ASSERT_EQ(bitsOf(fast.getSection(channel, section).fX1),
                              bitsOf(reference.getSection(channel, section).fX1));
                    ASSERT_EQ(bitsOf(fast.getSection(channel, section).fY1),
                              bitsOf(reference.getSection(channel, section).fY1));
                }
        }
    }
}

TEST(TapeSat, StereoKernelCasesReachTheGateTheClipperAndNonFiniteStates)
{
    // The cases above are only as strong as what they reach: the burst gates
    // the output, loud noise holds the clipper at its peak. A NaN frame is
    // taken as 0 before any state keeps it, so the meter stays a number.
    struct sCase
    {
        eSignal fSignal;
        bool fGates;
        bool fClips;
        bool fNaNMeter;
    };
    const sCase cases[] = {{kBurstTail, true, true, false},
                           {kLoudNoise, false, true, false},
                           {kNonFinite, false, true, false}};
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.fSignal);
        TapeSatPlugIn plug;
        plug.SetParam(TapeSatPlugIn::kDrive, 0.6f);
        plug.Prepare(48000.0f, 64, true);
        std::mt19937 random(11);
        sBlock l, r;
        bool gated = false, clipped = false;
        int64_t frame = 0;
        for (int block = 0; block < 400; ++block)
        {
            for (int n = 0; n < 64; ++n, ++frame)
            {
                l.fSamples[n] = signal(c.fSignal, frame, 0, random);
                r.fSamples[n] = signal(c.fSignal, frame, 1, random);
            }
            runTapeSat(plug, l.fSamples, r.fSamples);
            gated = gated || plug.TailRanOut();
            for (float s : l.fSamples)
                clipped = clipped || std::fabs(s) == 0.993808f;
        }
        EXPECT_EQ(gated, c.fGates);
        EXPECT_EQ(clipped, c.fClips);
        EXPECT_EQ(std::isnan(plug.GetMeter(0)), c.fNaNMeter);
    }
}

TEST(TapeSat, MeterRecoversAtTheRateOfTheLatestPrepare)
{
    // The envelopes' rates follow every new host rate, also when the plug
    // ran at another one before.
    struct sCase
    {
        float fFirstRate;
        float fRate;
    };
    const sCase cases[] = {{44100.0f, 96000.0f}, {96000.0f, 44100.0f}, {48000.0f, 8000.0f}, {192000.0f, 48000.0f}};
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.fFirstRate << " -> " << c.fRate);
        TapeSatPlugIn plug;
        clipperOnly(plug);
        plug.Prepare(c.fFirstRate, 64, true);
        sBlock l, r;
        l.fill(2.0f); // p = 1 after drive 0: a 1.4 dB bend
        r.fill(2.0f);
        runTapeSat(plug, l.fSamples, r.fSamples);
        plug.Prepare(c.fRate, 64, true);
        l.fill(2.0f);
        r.fill(2.0f);
        runTapeSat(plug, l.fSamples, r.fSamples);
        const double bent = std::pow(10.0, plug.GetMeter(0) / 20.0);
        l.fill(0.0f);
        r.fill(0.0f);
        runTapeSat(plug, l.fSamples, r.fSamples);
        const double rate = c.fRate >= 20000.0f ? c.fRate : 44100.0;
        const double release = 1.0 - std::pow(0.9999, 44100.0 / rate);
        const double recovered = 1.0 - (1.0 - bent) * std::pow(1.0 - release, 64.0);
        EXPECT_NEAR(plug.GetMeter(0), 20.0 * std::log10(recovered), 1e-5);
    }
}
