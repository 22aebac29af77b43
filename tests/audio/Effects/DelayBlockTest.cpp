#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "EffectChainSupport.h"
#include "Effects/DelayBlock.h"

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

TEST_F(Delay, SilentInputRingsOutForTheComputedTailThenStopsAndTheResetCounterClears)
{
    set("D_Time", 0.01f);
    set("D_Level", 0.5f);
    auto block = build(EffectTest::impulseSignal(kImpulseAt));
    run(2);
    fSource->sound(0.0f, 128);
    // P = 441, tail = int(ln 1e-8 x 441 / ln 0.5) + int(441 x 0.5) = 11719 + 220:
    // the echoes ring until they have fallen to the ring-out level.
    const int tail = static_cast<int>(std::log(Block::kRingOutLevel) * 441.0f / std::log(0.5f)) + 220;
    int audible = 0;
    for (int b = 2; b < 200; ++b)
    {
        run(1, b * 64);
        audible += fOut.isSilent() ? 0 : 1;
    }
    EXPECT_EQ(audible, (tail + 63) / 64);
    EXPECT_EQ(block->getTailCount(), 0);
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

TEST_F(Delay, LevelOneAndAboveKeepsTheEchoesFromGrowing)
{
    for (float level : {1.0f, 5.0f})
    {
        SCOPED_TRACE(level);
        SetUp();
        set("D_Time", 0.01f);
        set("D_Level", level);
        auto block = build(EffectTest::impulseSignal(kImpulseAt));
        const EffectTest::tFrames out = run(300);
        EXPECT_EQ(block->getFeedback(), 1.0f);
        double peak = 0.0;
        for (float v : out[0])
            peak = std::max(peak, std::fabs(static_cast<double>(v)));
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
