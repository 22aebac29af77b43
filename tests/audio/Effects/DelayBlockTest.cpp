#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <utility>

#include "EffectChainSupport.h"
#include "Effects/DelayBlock.h"
#include "StopTail.h"

namespace {

constexpr float kDelayRate = 44100.0f;
constexpr int kImpulseAt = 100;

class Delay : public EffectTest::EffectChainGraph
{
protected:
    std::shared_ptr<Block::cDelayBlock> build(const EffectTest::tSignal& iSignal)
    {
        set("D_Enable", 1.0f);
        fSource = signal("src", iSignal);
        auto block = effect<Block::cDelayBlock>("dl", "cDelay", "", "D_");
        chain("src", "dl");
        prepare(kDelayRate);
        return block;
    }
    std::shared_ptr<RoutingTest::cSignalSource> fSource;
};

struct sEchoCase
{
    float fSwing;
    float fPingPong;
    float fLevel;
};

const sEchoCase kEchoCases[] = {
    {0.5f, 0.5f, 0.5f}, {0.0f, 0.5f, 0.7f}, {1.0f, 1.0f, 0.5f},
    {0.3f, 0.2f, 0.8f}, {0.5f, 0.5f, 0.0f}, {0.5f, 0.5f, 1.0f},
};

/// Frame -> gain of every echo of an impulse, per channel, from the echo pattern.
std::map<int, double> expectedEchoes(const sEchoCase& iCase, float iTime, int iChannel, int iUntil)
{
    // Line lengths are the truncated float products the block computes.
    const float length = kDelayRate * iTime * 2.0f;
    const float fraction = iCase.fSwing * 0.5f + 0.25f;
    const int line = static_cast<int>(length);
    const int swingLine = static_cast<int>(fraction * length);
    const double p = iChannel == 0 ? iCase.fPingPong : 1.0 - iCase.fPingPong;
    std::map<int, double> echoes;
    if (iCase.fLevel <= 0.0f)
    {
        echoes[kImpulseAt + swingLine - 1] = 2.0 * (1.0 - p);
        return echoes;
    }
    const double feedback = static_cast<double>(iCase.fLevel) * iCase.fLevel;
    const double v = std::pow(feedback, static_cast<double>(fraction));
    for (int k = 0; kImpulseAt + swingLine - 1 + k * line < iUntil; ++k)
        echoes[kImpulseAt + swingLine - 1 + k * line] += (1.0 - p) * 2.0 / v * v * std::pow(feedback, k);
    for (int k = 1; kImpulseAt + k * line < iUntil; ++k)
        echoes[kImpulseAt + k * line] += p * 2.0 / v * std::pow(feedback, k);
    return echoes;
}

} // namespace

TEST_F(Delay, AnImpulseGivesTheEchoPatternOfSwingPingPongAndLevel)
{
    const float time = 0.01f;
    for (const sEchoCase& c : kEchoCases)
    {
        SCOPED_TRACE(testing::Message() << "swing " << c.fSwing << " ping-pong " << c.fPingPong << " level "
                                        << c.fLevel);
        SetUp();
        set("D_Time", time);
        set("D_Swing", c.fSwing);
        set("D_PingPong", c.fPingPong);
        set("D_Level", c.fLevel);
        build(EffectTest::impulseSignal(kImpulseAt));
        const int frames = 64 * 120;
        const EffectTest::tFrames out = run(frames / 64);
        for (int channel = 0; channel < 2; ++channel)
        {
            const std::map<int, double> echoes = expectedEchoes(c, time, channel, frames);
            for (int n = 0; n < frames; ++n)
            {
                const auto echo = echoes.find(n);
                const double expected = echo == echoes.end() ? 0.0 : echo->second;
                ASSERT_NEAR(out[static_cast<std::size_t>(channel)][n], expected, 1e-5 + 1e-5 * std::fabs(expected))
                    << "channel " << channel << " frame " << n;
            }
        }
    }
}

TEST_F(Delay, TempoSyncReadsTheHostOrThePlayerTempo)
{
    struct sCase
    {
        float fUseHost;
        bool fHostKey;
        float fHostTempo;
        float fPlayerTempo;
        float fTime;
        float fExpected;
    };
    const sCase cases[] = {
        {1.0f, true, 120.0f, 90.0f, 0.25f, 0.5f},  {0.0f, true, 120.0f, 60.0f, 0.25f, 1.0f},
        {1.0f, false, 0.0f, 60.0f, 0.25f, 0.5f},   {1.0f, true, 0.0f, 60.0f, 0.25f, 0.5f},
        {1.0f, true, NAN, 60.0f, 0.25f, 0.5f},     {1.9f, true, 240.0f, 60.0f, 1.0f, 1.0f},
        {0.0f, false, 0.0f, 0.0f, 0.25f, 0.5f},    {0.0f, false, 0.0f, 120.0f, 0.0f, 5e-5f},
    };
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "host " << c.fUseHost << " key " << c.fHostKey << " tempo " << c.fHostTempo
                                        << " player " << c.fPlayerTempo);
        SetUp();
        if (c.fHostKey)
            set("HostTempo", c.fHostTempo);
        set("UseHostTempoRead", c.fUseHost);
        set("MidiPlayerTempoRead", c.fPlayerTempo);
        set("D_TempoSync", 1.0f);
        set("D_Time", c.fTime);
        auto block = build(EffectTest::noiseSignal(0.5f));
        run(1);
        EXPECT_FLOAT_EQ(block->getPeriod(), c.fExpected);
        EXPECT_EQ(has("HostTempo"), c.fHostKey);
    }
}

namespace {

struct sDelayTailCase
{
    const char* fName;
    float fRate;
    float fTime;
    float fLevel;
    float fSwing;
    float fFilterHi;
    float fFilterLo;
    /// The frames played from the burst's start.
    int fFrames;
    /// The delay has slept before the end (or may still ring there).
    bool fSleeps;
    /// A "Time" set at a frame of the tail (none at 0).
    float fLaterTime = 0.0f;
    int fLaterTimeAt = 0;
};

// Each tail runs to an end the delay cannot size from its level alone: one
// echo a whole swing delay after the sound, echoes that fall by the least
// level the feedback runs with, echoes the cut filters take away long before
// their level would, and a level whose count of frames to fall would not fit
// an int.
const sDelayTailCase kDelayTailCases[] = {
    {"level 0: one echo, a swing delay late", 44100.0f, 0.43f, 0.0f, 0.5f, 1.0f, 0.0f, 64 * 1100, true},
    {"level 0 at the longest swing", 44100.0f, 0.1f, 0.0f, 1.0f, 1.0f, 0.0f, 64 * 400, true},
    {"a level that is no number runs as 0", 44100.0f, 0.43f, NAN, 0.0f, 1.0f, 0.0f, 64 * 1100, true},
    {"a tiny level falls by 0.01 a period", 44100.0f, 0.1f, 1e-6f, 0.0f, 1.0f, 0.0f, 64 * 700, true},
    {"a tiny level at the longest swing, its echoes weighted up", 44100.0f, 0.1f, 1e-6f, 1.0f, 1.0f, 0.0f, 64 * 700,
     true},
    {"level 0.5", 44100.0f, 0.01f, 0.5f, 0.5f, 1.0f, 0.0f, 64 * 500, true},
    {"level 0.998 through the cut filters", 44100.0f, 0.43f, 0.998f, 0.5f, 0.4f, 0.5f, 64 * 6000, true},
    {"a count of frames to fall beyond an int", 44100.0f, 3.0f, 0.9989f, 0.5f, 0.4f, 0.0f, 64 * 6000, false},
    {"the same at 192 kHz", 192000.0f, 1.5f, 0.998f, 0.5f, 0.4f, 0.0f, 64 * 6000, false},
    {"a time that is no number", 44100.0f, NAN, 0.5f, 0.5f, 1.0f, 0.0f, 64 * 400, true},
    {"a time past the lines' length", 44100.0f, 1e6f, 0.0f, 0.5f, 1.0f, 0.0f, 64 * 9000, true},
    // 1.35 s after the last echo was written, with a straight echo due 50 ms
    // after the change in what the shortened lines fade out.
    {"a period shortened in the tail", 44100.0f, 1.0f, 0.5f, 0.0f, 1.0f, 0.0f, 64 * 8000, true, 0.2f, 64 * 2722},
};

} // namespace

// A burst, then zeros handed out silent, against the same zeros as sound,
// which the delay never sleeps through: it plays the same echoes, within
// the -140 dBFS floor, and sleeps once they have rung out.
TEST_F(Delay, ASilentInputRingsOutEveryEchoThenSleeps)
{
    for (const sDelayTailCase& c : kDelayTailCases)
    {
        SCOPED_TRACE(c.fName);
        const int burst = static_cast<int>(c.fRate / 10.0f);
        EffectTest::tFrames runs[2];
        int asleepAt = 0;
        for (const bool silent : {false, true})
        {
            SetUp();
            set("D_Enable", 1.0f);
            set("D_Time", c.fTime);
            set("D_Level", c.fLevel);
            set("D_Swing", c.fSwing);
            set("D_Filter_Hi", c.fFilterHi);
            set("D_Filter_Lo", c.fFilterLo);
            const double rate = c.fRate;
            fSource = signal("src", [&](int, int iFrame) {
                return iFrame < burst ? StopTail::burst(rate, iFrame) : 0.0f;
            }, c.fFrames);
            effect<Block::cDelayBlock>("dl", "cDelay", "", "D_");
            chain("src", "dl");
            prepare(c.fRate);
            EffectTest::tFrames& out = runs[silent ? 1 : 0];
            out.assign(2, {});
            asleepAt = 0;
            for (int start = 0; start < c.fFrames; start += 64)
            {
                if (c.fLaterTimeAt > 0 && start == c.fLaterTimeAt)
                    set("D_Time", c.fLaterTime);
                const bool audible = start < burst || !silent;
                fSource->fGain = audible ? 1.0f : 0.0f;
                if (audible)
                    fSource->wake(Block::kFirstOutputPortId, start);
                runBatch(start, fOut);
                if (!fOut.isSilent())
                    asleepAt = start + 64;
                for (int ch = 0; ch < 2; ++ch)
                    for (int k = 0; k < 64; ++k)
                        out[static_cast<std::size_t>(ch)].push_back(at(fOut, ch, k));
            }
        }
        for (std::size_t ch = 0; ch < 2; ++ch)
            EXPECT_LE(StopTail::largestDifference(runs[0][ch], runs[1][ch], 0, runs[0][ch].size()),
                      StopTail::kFloorLevel);
        if (c.fSleeps)
        {
            EXPECT_LT(asleepAt, c.fFrames) << "the delay sleeps before the end";
        }
    }
}

TEST_F(Delay, ADelayThatHeardNoSoundSleepsThroughSilenceAtOnce)
{
    build(EffectTest::impulseSignal(kImpulseAt));
    fSource->fGain = 0.0f;
    runBatch(0, fOut);
    EXPECT_TRUE(fOut.isSilent());
}

TEST_F(Delay, AChangeOfTheResetCounterClearsTheLines)
{
    set("D_Time", 0.01f);
    set("D_Level", 1.0f); // echoes that never fade
    build(EffectTest::impulseSignal(kImpulseAt));
    const EffectTest::tFrames before = run(50);
    double energy = 0.0;
    for (int n = 49 * 64 - 882; n < 50 * 64; ++n)
        energy += before[0][n] * before[0][n];
    EXPECT_GT(energy, 0.5);
    set("FX_ResetCounter", 1.0f);
    const EffectTest::tFrames after = run(50, 50 * 64);
    for (float v : after[0])
        ASSERT_EQ(v, 0.0f);
}

// A level above 1 plays as 1, one below 0 (a script's, the key has no
// range) as 0: taken as it stood, a feedback below -1 made every echo
// louder than the last (a peak of 17 from an impulse of 1 at -1.5).
TEST_F(Delay, ALevelBeyondZeroToOneKeepsTheEchoesFromGrowing)
{
    const std::pair<float, float> cases[] = {{1.0f, 1.0f}, {5.0f, 1.0f}, {-0.5f, 0.0f}, {-1.5f, 0.0f}, {-100.0f, 0.0f}};
    for (const auto& [level, feedback] : cases)
    {
        SCOPED_TRACE(level);
        SetUp();
        set("D_Time", 0.01f);
        set("D_Level", level);
        auto block = build(EffectTest::impulseSignal(kImpulseAt));
        const EffectTest::tFrames out = run(300);
        EXPECT_EQ(block->getFeedback(), feedback);
        double peak = 0.0;
        for (float v : out[0])
            peak = std::max(peak, std::fabs(static_cast<double>(v)));
        EXPECT_LE(peak, 1.0 + 1e-5);
        if (feedback < 1.0f)
            continue;
        EXPECT_NEAR(peak, 1.0, 1e-5);
        // Silence with a held level keeps the echoes going.
        fSource->sound(0.0f, 300 * 64);
        run(50, 300 * 64);
        EXPECT_FALSE(fOut.isSilent());
        EXPECT_GE(block->getTailCount(), 0);
    }
}

TEST_F(Delay, TheHighCutDampsEveryRepeat)
{
    set("D_Time", 0.01f);
    set("D_Level", 0.9f);
    set("D_Filter_Hi", 0.5f); // about 632 Hz
    build(EffectTest::impulseSignal(kImpulseAt));
    const EffectTest::tFrames out = run(120);
    // Each repeat passes the filters again: the echoes lose energy faster than the level.
    double first = 0.0;
    double later = 0.0;
    const int line = static_cast<int>(kDelayRate * 0.01f * 2.0f);
    for (int n = kImpulseAt + line - 50; n < kImpulseAt + line + 400; ++n)
        first += out[0][n] * out[0][n];
    for (int n = kImpulseAt + 4 * line - 50; n < kImpulseAt + 4 * line + 400; ++n)
        later += out[0][n] * out[0][n];
    EXPECT_LT(later, first * std::pow(0.81, 3.0) * 0.5);
}

// The lines keep their rings across a prepare of the same rate and reuse
// them uncleared: a delay prepared again, at another rate and back, with a
// time moved while it plays, plays no echo of the sound from before the
// prepare, only the quiet one's after it (and, run under valgrind, reads
// no memory never written).
TEST_F(Delay, APrepareAgainPlaysNoEchoOfTheSoundBefore)
{
    const float kRates[] = {44100.0f, 44100.0f, 22050.0f, 22050.0f, 192000.0f, 48000.0f};
    set("D_Time", 0.02f);
    set("D_Level", 0.9f);
    build([](int, int iFrame) { return 100.0f * std::sin(0.1f * static_cast<float>(iFrame)); });
    int tick = 0;
    float playing = 44100.0f;
    for (const float rate : kRates)
    {
        SCOPED_TRACE(testing::Message() << "prepared again at " << rate << " Hz");
        // Loud for longer than the longest line's delay.
        fSource->fGain = 1.0f;
        fSource->wake(Block::kFirstOutputPortId, tick);
        const int loudBatches = static_cast<int>(0.1f * playing) / 64;
        run(loudBatches, tick);
        tick += loudBatches * 64;
        playing = rate;
        // A time moved just before the prepare: its crossfade is in flight.
        set("D_Time", 0.03f);
        run(1, tick);
        tick += 64;
        prepare(rate);
        // A sound 80 dB quieter after (echoes below 0.2): the lines play on,
        // read back at new delays.
        fSource->fGain = 1e-4f;
        set("D_Time", 0.01f);
        const EffectTest::tFrames after = run(static_cast<int>(0.2f * rate) / 64, tick);
        tick += static_cast<int>(0.2f * rate) / 64 * 64;
        float loudest = 0.0f;
        for (const float v : after[0])
            loudest = std::max(loudest, std::fabs(v));
        EXPECT_GT(loudest, 0.0f) << "the quiet sound's echoes play";
        EXPECT_LT(loudest, 1.0f) << "no echo of the loud sound (echoes of 40 and more)";
        set("D_Time", 0.02f);
    }
}
