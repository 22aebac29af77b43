/*
 * Covers a transient shaper that looks ahead and therefore delays its signal. The fixture wires a
 * controllable source into the block, and because the delay is 176 samples at the default setting,
 * the tests shift the output by that much before comparing it with the input. They follow the
 * delay through switching and latency changes, then the shaping itself, the passage into idle and
 * back, the trace lines, the level histories and the channel counts. The last test moves attack
 * and hold time together for a long time and bounds the peak.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "EffectChainSupport.h"
#include "Effects/TransientShaperFXBlock.h"
#include "LogUtils/AudioThreadTrace.h"
#include "LogUtils/Trace.h"
#include "TakThreads/TakThreads.h"

namespace {

constexpr int kBurst = 4096;

/// Decaying 1 kHz bursts every 4096 frames at 44100 Hz.
float fxClickTrain(int, int iFrame)
{
    const int n = iFrame % kBurst;
    return static_cast<float>(0.5 * std::exp(-n / 600.0) * std::sin(2.0 * 3.14159265358979 * 1000.0 * n / 44100.0));
}

class TransientShaperFX : public EffectTest::EffectChainGraph
{
protected:
    // Parameters that should hold from the first batch must be set before this call, since it also
    // prepares the graph. The source stays in fSource, where tests can silence it, wake it or read
    // its samples.
    std::shared_ptr<Block::cTransientShaperFXBlock> build(const EffectTest::tSignal& iSignal,
                                                          const std::string& iArguments = "",
                                                          float iRate = 44100.0f)
    {
        fSource = signal("src", iSignal);
        auto block = effect<Block::cTransientShaperFXBlock>("fx", "cTransientShaperFX", iArguments, "T_");
        chain("src", "fx");
        prepare(iRate);
        return block;
    }
    /// Output over input energy in frames [iFrom, iTo) of bursts 4 .. 11,
    /// the output read iDelay frames later.
    double ratio(const EffectTest::tFrames& iOut, int iFrom, int iTo, int iDelay)
    {
        double in = 0.0;
        double out = 0.0;
        for (int burst = 4; burst < 12; ++burst)
            for (int n = iFrom; n < iTo; ++n)
            {
                // Input and output are paired by the delay: input frame k comes out at k + iDelay.
                // With a delay of 176 the last burst needs 12 x 4096 + 176 frames of output, a
                // little more than twelve bursts.
                const int k = burst * kBurst + n;
                in += static_cast<double>(fxClickTrain(0, k)) * fxClickTrain(0, k);
                const float o = iOut[0][static_cast<std::size_t>(k + iDelay)];
                out += static_cast<double>(o) * o;
            }
        return out / in;
    }
    std::shared_ptr<RoutingTest::cSignalSource> fSource;
    // Running peak of the bound test at the end; it has to be 0 again before each new measurement.
    float fLoudest = 0.0f;
};

// Index of the largest magnitude. The comparison is strict, so the earliest of equal peaks wins,
// and an empty or all-zero input gives 0.
int peakFrame(const std::vector<float>& iFrames)
{
    int best = 0;
    for (std::size_t i = 0; i < iFrames.size(); ++i)
        if (std::fabs(iFrames[i]) > std::fabs(iFrames[static_cast<std::size_t>(best)]))
            best = static_cast<int>(i);
    return best;
}

struct sLatencyCase
{
    float fLatency;
    float fRate;
    int fExpected;
};

struct sFXShapeCase
{
    const char* fName;
    float fNatural;
    float fAttack;
    float fSustain;
    bool fOnsets; ///< compares onsets; else tails
    bool fUp;
};

} // namespace

TEST_F(TransientShaperFX, NeutralSettingsOnlyDelayByTheLatencyRule)
{
    // A positive latency is in seconds and the fraction is dropped: 0.004 x 44100 = 176.4 gives
    // 176. A negative one counts batches of 64 frames, rounded up, so -2 gives 128 and -0.001
    // gives 64.
    const sLatencyCase cases[] = {{0.004f, 44100.0f, 176}, {-2.0f, 44100.0f, 128}, {-0.001f, 44100.0f, 64},
                                  {0.001f, 96000.0f, 96}, {0.0f, 48000.0f, 0}};
    for (const sLatencyCase& c : cases)
    {
        SCOPED_TRACE(c.fLatency);
        SetUp();
        set("T_Enable", 1.0f);
        set("T_Nat_Latency", c.fLatency);
        auto block = build(EffectTest::impulseSignal(1000, 0.8f), "", c.fRate);
        const EffectTest::tFrames out = run(40);
        EXPECT_EQ(block->getDelayLength(), c.fExpected);
        // The impulse must arrive late by exactly the reported delay and at its full height, which
        // shows that neutral settings leave the level alone.
        EXPECT_EQ(peakFrame(out[0]), 1000 + c.fExpected);
        EXPECT_FLOAT_EQ(out[0][static_cast<std::size_t>(1000 + c.fExpected)], 0.8f);
    }
}

// Switched off, the block still delays by its look-ahead (176 samples here),
// so a path aligned with it keeps its timing; switching it on or off goes on
// from the same line, with neither a jump nor a gap. Off used to pass the
// input undelayed, and on restarted from a cleared line.
TEST_F(TransientShaperFX, OnOrOffItDelaysByItsLookAheadWithoutAJumpOrAGap)
{
    auto block = build(EffectTest::noiseSignal(0.5f));
    const auto& src = *fSource;
    // Off, on, off, ten batches each, without a prepare in between. The frame numbers run on, so a
    // cleared or skipped delay line would show at frame 640 or 1280.
    for (int spell = 0; spell < 3; ++spell)
    {
        SCOPED_TRACE(spell % 2 == 0 ? "off" : "on");
        set("T_Enable", spell % 2 == 0 ? 0.0f : 1.0f);
        const int first = spell * 640;
        const EffectTest::tFrames out = run(10, first);
        EXPECT_EQ(block->getDelayLength(), 176);
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < 640; ++k)
            {
                // A negative index stands for a time before the stream began. That happens only in
                // the first 176 frames of the first spell, where the line is still empty and gives
                // 0.
                const int source = first + k - 176;
                ASSERT_EQ(out[static_cast<std::size_t>(ch)][static_cast<std::size_t>(k)],
                          source < 0 ? 0.0f : src.sample(ch, source))
                    << "channel " << ch << " frame " << first + k;
            }
    }
}

// Switched off, a look-ahead set to 0 and back again without a prepare
// starts from a cleared line, as the switched-on block does: the line used to
// keep what it held before and played those 176 samples of old input again.
TEST_F(TransientShaperFX, OffALookAheadThatComesBackStartsFromAClearedLine)
{
    auto block = build(EffectTest::noiseSignal(0.5f));
    const auto& src = *fSource;
    set("T_Enable", 0.0f);
    // Fills the delay line with noise, which must not be heard when the look-ahead returns.
    run(10);
    set("T_Nat_Latency", 0.0f);
    run(10, 640);
    EXPECT_EQ(block->getDelayLength(), 0);
    set("T_Nat_Latency", 0.004f);
    // For the first 176 frames the line has nothing new to give and must be silent; from there on
    // the output is the input from frame 1280 onwards.
    const EffectTest::tFrames out = run(10, 1280);
    EXPECT_EQ(block->getDelayLength(), 176);
    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < 640; ++k)
            ASSERT_EQ(out[static_cast<std::size_t>(ch)][static_cast<std::size_t>(k)],
                      k < 176 ? 0.0f : src.sample(ch, 1280 + k - 176))
                << "channel " << ch << " frame " << 1280 + k;
}

TEST_F(TransientShaperFX, ClassicAndNaturalBoostOrCutTheOnsetsAndTails)
{
    const sFXShapeCase cases[] = {
        {"classic attack up", 0.0f, 0.9f, 0.5f, true, true},  {"classic attack down", 0.0f, 0.1f, 0.5f, true, false},
        {"natural attack up", 1.0f, 0.9f, 0.5f, true, true},  {"natural attack down", 1.0f, 0.1f, 0.5f, true, false},
        {"classic sustain up", 0.0f, 0.5f, 0.9f, false, true}, {"natural sustain down", 1.0f, 0.5f, 0.1f, false, false},
    };
    for (const sFXShapeCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        SetUp();
        set("T_Enable", 1.0f);
        set("T_Natural", c.fNatural);
        set("T_Attack", c.fAttack);
        set("T_Sustain", c.fSustain);
        build(fxClickTrain);
        // Thirteen bursts, one more than ratio() reads, because the delay pushes the end of burst
        // 11 beyond the twelfth burst's worth of output.
        const EffectTest::tFrames out = run(13 * kBurst / 64);
        const double r = c.fOnsets ? ratio(out, 0, 250, 176) : ratio(out, 1500, 3000, 176);
        if (c.fUp)
            EXPECT_GT(r, 1.15);
        else
            EXPECT_LT(r, 0.87);
    }
}

TEST_F(TransientShaperFX, KeepsPullingItsInputThroughTheEngineTickWhileNobodyPullsOut)
{
    fSource = signal("src", EffectTest::noiseSignal(0.3f));
    auto block = effect<Block::cTransientShaperFXBlock>("fx", "cTransientShaperFX", "", "T_");
    fRoot->connect("src.out", "fx.in"); // "out" stays unconnected
    set("T_Enable", 1.0f);
    prepare(44100.0f);
    EXPECT_EQ(block->getDriveId(), 80001);
    // Only the start of each batch is signalled and nothing asks for the output, yet the source
    // must be pulled once per batch. Otherwise the delay line and the envelopes would stand still
    // while the output is unconnected.
    for (int b = 0; b < 20; ++b)
        startBatch(b * 64);
    EXPECT_EQ(fSource->fPulls, 20);
    EXPECT_FALSE(block->isIdle());
}

TEST_F(TransientShaperFX, GoesIdleAfterTheDelayedTailAndWakesWithItsInput)
{
    set("T_Enable", 1.0f);
    set("T_Attack", 0.8f);
    auto block = build(EffectTest::noiseSignal(0.3f), "wsize,3");
    run(30);
    // The source falls silent at frame 1920, but the block still holds 176 delayed samples and may
    // not go idle at once.
    fSource->sound(0.0f, 30 * 64);
    const EffectTest::tFrames tail = run(6, 30 * 64);
    // ceil(176 / 64) batches still carry the delayed noise.
    double energy = 0.0;
    for (int k = 0; k < 176; ++k)
        energy += std::fabs(tail[0][static_cast<std::size_t>(k)]);
    EXPECT_GT(energy, 1.0);
    // 176 / 64 = 2.75, so the noise ends 48 frames into the third batch. Everything after that
    // must be exactly 0, not merely quiet.
    for (int k = 176; k < 6 * 64; ++k)
        EXPECT_EQ(tail[0][static_cast<std::size_t>(k)], 0.0f) << k;
    EXPECT_TRUE(block->isIdle());

    // Sound at the input has to bring the block out of idle without a prepare or a change of
    // settings.
    fSource->sound(1.0f, 36 * 64);
    run(4, 36 * 64);
    EXPECT_FALSE(block->isIdle());
}

TEST_F(TransientShaperFX, WithTracingOnSaysWhenTheDelayChangesTheInputFallsSilentAndWakes)
{
    // Gathers the trace lines. The callback is a plain function with an integer context, so the
    // object's address travels through that integer and is cast back in collect().
    struct sCollected
    {
        std::vector<std::string> fLines;
        static void collect(const char* iLine, uint64_t iContext)
        {
            reinterpret_cast<sCollected*>(iContext)->fLines.emplace_back(iLine);
        }
        int count(const std::string& iText) const
        {
            int n = 0;
            for (const std::string& line : fLines)
                n += line.find(iText) != std::string::npos ? 1 : 0;
            return n;
        }
    } collected;
    // Keeps the trace off the real console. The pointer refers to a local object, so it has to be
    // taken back before the test ends.
    TraceDetail::cSilentTraceConsole silent;
    TraceDetail::setTraceConsole(&silent);
    set("T_Enable", 1.0f);
    build(EffectTest::noiseSignal(0.3f));
    setTraceCallback(&sCollected::collect, reinterpret_cast<uint64_t>(&collected));
    setTraceEnabled(true);
    {
        // Lines of the audio thread wait for the message thread's flush.
        TakThreads::AudioThreadScope audio;
        run(4);
        fSource->sound(0.0f, 4 * 64);
        run(6, 4 * 64);
        fSource->sound(1.0f, 10 * 64);
        run(2, 10 * 64);
    }
    // Taken before the flush: none of the lines may have reached the callback while the audio
    // scope was open.
    const int before = static_cast<int>(collected.fLines.size());
    flushAudioThreadTrace();
    setTraceEnabled(false);
    // The callback's context points to a local object as well, so the callback is removed here,
    // before a later trace line could use it.
    setTraceCallback(nullptr, 0);
    TraceDetail::setTraceConsole(nullptr);

    EXPECT_EQ(before, 0);
    EXPECT_EQ(collected.count("TSFX latency Root/fx: 176\r\n"), 1); // 0.004 s at 44100 Hz
    // ceil(176 / 64) + 1 silent batches count down to idle; ticks count frames.
    EXPECT_EQ(collected.count("drive silent fx "), 4);
    // The silence begins at frame 256. The count goes 3, 2, 1, 0 over the batches at 256, 320, 384
    // and 448, so the last line carries 0 and 448.
    EXPECT_EQ(collected.count("drive silent fx 0 448\r\n"), 1);
    // The first batch wakes the block from its idle start, the sound again later.
    EXPECT_EQ(collected.count("resetEnvelopes fx 0\r\n"), 1);
    // The sound returns with batch 10, and 10 x 64 = 640.
    EXPECT_EQ(collected.count("resetEnvelopes fx 640\r\n"), 1);
}

TEST_F(TransientShaperFX, HistoriesAreFlushedAfterTheInputStops)
{
    set("T_Enable", 1.0f);
    set("T_Attack", 0.9f);
    set("T_AudioPeakBufMsPP", 2.0f); // 88 samples per point at 44100
    build(fxClickTrain, "wsize,4");
    // 200 batches end at frame 12800, 512 frames into the burst that began at 12288, so the newest
    // points still hold sound.
    run(200);
    bool anyLevel = false;
    for (int i = 1; i <= 4; ++i)
        anyLevel = anyLevel || get("T_AudioPeakBufL_" + std::to_string(i)) != 0.0f;
    EXPECT_TRUE(anyLevel);
    fSource->sound(0.0f, 200 * 64);
    // 30 batches are 1920 frames, well over the 176 of delay plus four points of 88 samples, so
    // old levels have time to leave the history.
    run(30, 200 * 64);
    for (int i = 1; i <= 4; ++i)
    {
        EXPECT_EQ(get("T_AudioPeakBufL_" + std::to_string(i)), 0.0f) << i;
        EXPECT_EQ(get("T_AudioPeakBufR_" + std::to_string(i)), 0.0f) << i;
    }
    const float ticks = get("T_NonSilenceTick");
    run(60, 230 * 64);
    EXPECT_EQ(get("T_NonSilenceTick"), ticks); // stopped with the flush
}

TEST_F(TransientShaperFX, BlockAndCallerChannelCountsMayDiffer)
{
    // The argument fixes the number of channels at 1 or 4, or takes it from NumInChannels, which
    // is 3 here. In each case the first output channel must still carry sound.
    const char* arguments[] = {"ch,1", "ch,4", "ch,in"};
    for (const char* argument : arguments)
    {
        SCOPED_TRACE(argument);
        SetUp();
        set("NumInChannels", 3.0f);
        set("T_Enable", 1.0f);
        set("T_Attack", 0.8f);
        auto block = build(EffectTest::noiseSignal(0.4f), argument);
        const EffectTest::tFrames out = run(50);
        EXPECT_EQ(block->getChannelCount(), std::string(argument) == "ch,1" ? 1 : std::string(argument) == "ch,4" ? 4 : 3);
        double energy = 0.0;
        for (float v : out[0])
            energy += std::fabs(v);
        EXPECT_GT(energy, 10.0);
    }
}

namespace {

// A case as for the plain shaper, with the choice between the two shaping modes added; index 0 and
// index 1 of both arrays are the ends of the move.
struct sFXToAndFroCase
{
    float fRate;
    float fNatural;
    float fAttack[2];
    float fEnvTime[2];
    int fEvery; ///< batches between moves
};

const sFXToAndFroCase sFXToAndFroCases[] = {
    {44100.0f, 0.0f, {0.0f, 1.0f}, {0.0f, 1.0f}, 3},  {48000.0f, 0.0f, {0.2f, 0.8f}, {0.0f, 0.6f}, 2},
    {22050.0f, 0.0f, {1.0f, 0.0f}, {1.0f, 0.0f}, 3},  {192000.0f, 0.0f, {0.3f, 0.7f}, {1.0f, 0.0f}, 4},
    {384000.0f, 0.0f, {0.0f, 1.0f}, {0.0f, 1.0f}, 9}, {44100.0f, 0.0f, {0.4f, 0.6f}, {0.0f, 0.01f}, 1},
    {96000.0f, 1.0f, {0.0f, 1.0f}, {0.0f, 1.0f}, 3},  {44100.0f, 0.0f, {0.0f, NAN}, {0.0f, 1.0f}, 3},
};

} // namespace

// The FX shaper holds the gain itself: attack across its centre and hold
// time through 0 moved to and fro together keep its peaks within those of
// the settings held at either end (a quarter more for the fades between),
// however long the moves go on.
TEST_F(TransientShaperFX, AttackAndHoldTimeMovedToAndFroTogetherKeepTheGainInBound)
{
    // Returns the highest peak of one run. Each run starts from a fresh graph, so no gain is
    // carried over from the one before.
    const auto play = [this](const sFXToAndFroCase& iCase, int iBatches) {
        SetUp();
        set("T_Enable", 1.0f);
        set("T_Natural", iCase.fNatural);
        for (int b = 0; b < iBatches; ++b)
        {
            const int side = (b / iCase.fEvery) % 2;
            set("T_Attack", iCase.fAttack[side]);
            set("T_AttackDecayEnvTime", iCase.fEnvTime[side]);
            // The graph is built only after the settings of batch 0 are in place, so the block
            // starts from the first end of the move and not from its defaults.
            if (b == 0)
                build(fxClickTrain, "", iCase.fRate);
            const EffectTest::tFrames out = run(1, b * Block::kBatchFrames);
            // A bad sample turns the peak into infinity, and std::max keeps it there for the rest
            // of the run, so one such sample is enough to fail the comparison with a finite bound.
            for (const float o : out[0])
                fLoudest = EffectTest::isBadSample(o) ? std::numeric_limits<float>::infinity()
                                                      : std::max(fLoudest, std::fabs(o));
        }
        // Hands back the peak and clears the member in one step; without that, the peak of this
        // run would count in the next.
        return std::exchange(fLoudest, 0.0f);
    };
    for (const sFXToAndFroCase& c : sFXToAndFroCases)
    {
        SCOPED_TRACE(testing::Message() << "natural " << c.fNatural << ", attack " << c.fAttack[0] << " <-> "
                                        << c.fAttack[1] << ", hold time " << c.fEnvTime[0] << " <-> " << c.fEnvTime[1]
                                        << " every " << c.fEvery << " batches at " << c.fRate << " Hz");
        float held = 0.0f;
        // The reference is the loudest steady run over the end values of both settings. A NaN end
        // is skipped here but still takes part in the moving run, where the block has to cope with
        // it.
        for (const float attack : c.fAttack)
            for (const float envTime : c.fEnvTime)
                if (std::isfinite(attack) && std::isfinite(envTime))
                    held = std::max(held, play({c.fRate, c.fNatural, {attack, attack}, {envTime, envTime}, 1}, 400));
        // About 1378 batches of 64 frames against 400 for the held runs, so a gain that creeps up
        // with each move has time to show.
        const float moved = play(c, 2 * 44100 / Block::kBatchFrames);
        EXPECT_LE(moved, 1.25f * held) << "held at the ends: " << held;
    }
}
