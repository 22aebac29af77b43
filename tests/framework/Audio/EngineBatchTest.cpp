// Batches: the lag of one batch, channel up- and down-mixing, the sample-rate
// rule, the test modes of "ProcessDriveMul", the tick, published roots, the
// debug monitor and the real-time rule of process.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <iterator>
#include <vector>

#include "../../audio/BlockSystem/TestBlocks.h"
#include "AllocCounter.h"
#include "BadSampleRecovery.h"
#include "EngineTestSupport.h"
#include "SingleThreaded.h"
#include "LogUtils/AudioThreadTrace.h"
#include "TraceLines.h"

using namespace EngineTest;

// Drives a whole engine through the fixture's run helper and checks the samples, tick, counters
// and model values that come out. The path is the same in nearly all tests: boot an engine,
// publish a root, let prepare adopt it, push host blocks, then compare output frame i with input
// frame i - 64. The engine cuts its input into batches of 64 frames whatever the host block, so
// expected values follow from the number of frames pushed. Settings and results pass through the
// shared model by name. Loops drop the published slots and the engine at the end of a pass, so the
// next pass counts from tick 0.
class EngineBatch : public EngineFixture
{
protected:
    /// How many lines of the trace, once flushed, begin with iHead.
    static int linesStartingWith(PevrelTest::cTraceLines& ioLines, const char* iHead)
    {
        flushAudioThreadTrace();
        int count = 0;
        for (const std::string& line : ioLines.texts())
            count += line.rfind(iHead, 0) == 0 ? 1 : 0;
        return count;
    }

    /// Runs the stereo input iLeft, iRight through the engine in one host
    /// block and in blocks of a frame: every output sample, a batch late, is
    /// iExpected of its input sample (bit for bit).
    template <typename tExpected>
    void expectEachSampleOneBatchLate(const std::vector<float>& iLeft, const std::vector<float>& iRight,
                                      tExpected iExpected)
    {
        // Both passes use the same engine without a new prepare. Input still gathering when the
        // first pass ends is therefore played and counted in the second, and callers that check
        // totals have to add it.
        for (int block : {static_cast<int>(iLeft.size()), 1})
        {
            SCOPED_TRACE(block);
            const auto out = run({iLeft, iRight}, 2, block);
            // The first 64 outputs answer frames from before this run, which are silence or the
            // tail of the pass before, so they are not compared.
            for (std::size_t i = 64; i < iLeft.size(); ++i)
                for (int c = 0; c < 2; ++c)
                {
                    const float in = (c == 0 ? iLeft : iRight)[i - 64];
                    ASSERT_EQ(out[c][i], iExpected(in)) << c << " " << i;
                }
        }
    }

    /// An engine without boot script that has adopted a published gain root.
    void bootWithGainRoot(int iNumIn = 2, int iNumOut = 2, float iRate = 48000.0f)
    {
        // The order matters: the root is published into the model of a booted engine, and the
        // engine looks for it in prepare. A root published later would wait for the next prepare.
        boot();
        publishRoot();
        fEngine->prepare(iNumIn, iNumOut, iRate, 512);
    }
};

TEST_F(EngineBatch, OutputLagsInputByExactlyOneBatchForAnyHostBlock)
{
    for (int block : {1, 100, 512, 4096})
    {
        SCOPED_TRACE(block);
        bootWithGainRoot();
        // 9000 is 140 whole batches and 40 frames, so the run ends inside a batch for each block
        // size. The tick expected below is 8999 / 64 = 140 batches, or 8960. The block of 4096 is
        // also larger than the 512 handed to prepare.
        const std::size_t frames = 9000;
        const auto left = ramp(frames, 0);
        const auto right = ramp(frames, 1);
        const auto out = run({left, right}, 2, block);
        for (std::size_t i = 0; i < 64; ++i)
        {
            ASSERT_EQ(out[0][i], 0.0f) << i;
            ASSERT_EQ(out[1][i], 0.0f) << i;
        }
        for (std::size_t i = 64; i < frames; ++i)
        {
            ASSERT_EQ(out[0][i], left[i - 64]) << i;
            ASSERT_EQ(out[1][i], right[i - 64]) << i;
        }
        // A batch runs only when the frame after a full batch arrives.
        EXPECT_EQ(fEngine->getTick(), static_cast<Block::tTick>((frames - 1) / 64) * 64);
        fSlots.clear();
        fEngine.reset();
    }
}

TEST_F(EngineBatch, PrepareRestartsTheCuttingButKeepsTheTick)
{
    bootWithGainRoot();
    // 200 frames fill three batches, and frame 192 sets the third going: (200 - 1) / 64 = 3. The
    // last 8 frames are left in a batch that is not full when prepare is called again.
    run({ramp(200, 0), ramp(200, 1)}, 2, 200);
    const Block::tTick tick = fEngine->getTick();
    EXPECT_EQ(tick, 3 * 64);
    fEngine->prepare(2, 2, 48000.0f, 512);
    EXPECT_EQ(fEngine->getTick(), tick);
    const auto in = ramp(128, 0);
    // Had prepare kept the 8 waiting frames, they would sound among the first 64 outputs. Silence
    // there, followed by the new input from its frame 0, shows that the cutting began anew.
    const auto out = run({in, in}, 2, 128);
    for (std::size_t i = 0; i < 64; ++i)
        ASSERT_EQ(out[0][i], 0.0f);
    for (std::size_t i = 64; i < 128; ++i)
        ASSERT_EQ(out[0][i], in[i - 64]);
}

// The gain root is stereo, so a single host input has to reach both of its channels for the two
// outputs to match.
TEST_F(EngineBatch, MonoInputFeedsBothChannels)
{
    bootWithGainRoot(1, 2);
    EXPECT_EQ(get("NumInChannels"), 1.0f);
    const auto in = ramp(300, 0);
    const auto out = run({in}, 2, 100);
    for (std::size_t i = 64; i < 300; ++i)
    {
        ASSERT_EQ(out[0][i], in[i - 64]);
        ASSERT_EQ(out[1][i], in[i - 64]);
    }
}

TEST_F(EngineBatch, MonoOutputGetsTheMeanOfBothChannels)
{
    bootWithGainRoot(2, 1);
    auto left = ramp(300, 0);
    auto right = ramp(300, 3);
    // Large finite samples of one sign, whose float sum would overflow
    // after the guard has passed them, and tiny ones, whose halves round.
    const float largest = std::numeric_limits<float>::max();
    const float tiniest = std::numeric_limits<float>::denorm_min();
    // The expected value is the sum halved, not the sum of halves. For -tiniest and 2 * tiniest
    // the sum is tiniest, whose half rounds to 0, while halving first would give -0 + tiniest. For
    // largest twice the float sum is infinite and the mean must still come out as largest.
    const std::pair<float, float> edges[] = {{largest, largest},     {-largest, -largest}, {largest, 0.5f * largest},
                                             {largest, -largest},    {tiniest, 0.0f},      {3.0f * tiniest, tiniest},
                                             {-tiniest, 2.0f * tiniest}, {1e-38f, 3e-39f}, {1.0f, 0x1p-30f}};
    for (std::size_t i = 0; i < std::size(edges); ++i)
    {
        // The pairs take frames 100 to 108, which lie in the batch of frames 64 to 127 and come
        // out at 164 to 172, well inside the range compared.
        left[100 + i] = edges[i].first;
        right[100 + i] = edges[i].second;
    }
    const auto out = run({left, right}, 1, 100);
    for (std::size_t i = 64; i < 300; ++i)
    {
        const float a = left[i - 64];
        const float b = right[i - 64];
        // This float mean also picks the check. While it is finite the output must equal it
        // exactly; where the sum overflowed, as for largest and half of largest, the mean is taken
        // in double, here 0.75 * largest.
        const float mean = (a + b) * 0.5f;
        ASSERT_TRUE(std::isfinite(out[0][i])) << a << " " << b;
        if (std::isfinite(mean))
            ASSERT_EQ(out[0][i], mean) << "the bits of a mean that fits are kept: " << a << " " << b;
        else
            ASSERT_EQ(out[0][i], static_cast<float>((static_cast<double>(a) + b) / 2)) << a << " " << b;
    }
}

TEST_F(EngineBatch, SamplesThatAreNotFiniteLeaveAsSilenceAreCountedAndToldOnce)
{
    bootWithGainRoot();
    PevrelTest::cTraceLines lines(false);
    // A gain that overflows large finite input: the output runs into
    // infinities that no input held.
    set("G_Gain", 1e30f);
    // 1e10 times the gain of 1e30 is 1e40, beyond the largest float of about 3.4e38, so the
    // product is infinite although the input is finite. The input guard therefore has nothing to
    // count in this test.
    const float big = 1e10f;
    auto left = ramp(1000, 0);
    auto right = ramp(1000, 1);
    // The places cover an early frame, the first and last frames of the second batch (64 and 127)
    // and a frame in mid batch, spread over both channels.
    left[3] = big;
    right[64] = big;
    left[127] = -big;
    right[500] = -big;
    left[999] = big; // in the batch still gathering: out at the start of the next run
    expectEachSampleOneBatchLate(left, right, [big](float iIn) { return std::fabs(iIn) == big ? 0.0f : iIn * 1e30f; });
    // The first pass plays four of the five samples, since frame 999 belongs to the batch of
    // frames 960 to 1023. The second pass plays that one and its own first four, which makes 4 +
    // 5.
    EXPECT_EQ(fEngine->getNonFiniteOutputCount(), 4u + 5u);
    EXPECT_EQ(fEngine->getNonFiniteInputCount(), 0u);
    EXPECT_EQ(linesStartingWith(lines, "Audio output: "), 1);
    EXPECT_TRUE(lines.contains("Audio output: 1 samples were not finite numbers and were replaced by silence; later "
                               "ones are only counted"));
    // The whole count is told as the engine goes.
    fSlots.clear();
    fEngine.reset();
    EXPECT_TRUE(lines.contains("Audio output: 9 samples in all were not finite numbers and were replaced by silence"));
}

TEST_F(EngineBatch, InputSamplesThatAreNotFiniteComeInAsZeroAreCountedAndToldOnce)
{
    bootWithGainRoot();
    PevrelTest::cTraceLines lines(false);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    auto left = ramp(1000, 0);
    auto right = ramp(1000, 1);
    left[3] = nan;
    right[64] = inf;
    left[127] = -inf;
    right[500] = -nan;
    left[999] = inf; // in the batch still gathering: in at the start of the next run
    // The expected value is the input itself, which holds because G_Gain is left at its default
    // and the gain root then passes samples unchanged.
    expectEachSampleOneBatchLate(left, right, [](float iIn) { return std::isfinite(iIn) ? iIn : 0.0f; });
    // Counted as for the output: four samples in the first pass, then the one left waiting and
    // four more in the second. The output count stays 0 because the samples are replaced before
    // the graph can pass them on.
    EXPECT_EQ(fEngine->getNonFiniteInputCount(), 4u + 5u);
    EXPECT_EQ(fEngine->getNonFiniteOutputCount(), 0u);
    EXPECT_EQ(linesStartingWith(lines, "Audio input: "), 1);
    EXPECT_TRUE(lines.contains("Audio input: 1 samples were not finite numbers and were replaced by 0; later ones "
                               "are only counted"));
}

namespace {

// One block class with its construction arguments, to be played twice: once with a zero and once
// with a sample that is not finite in the same place.
struct sBadInputCase
{
    const char* fClass;
    const char* fArguments;
    /// Settings beside "Enable" (after the prefix "B_") that put the
    /// memories in the path.
    std::vector<std::pair<const char*, float>> fSettings = {};
};

/// Blocks whose followers, filters or feedback lines keep what they are fed.
const sBadInputCase kBadInputBlocks[] = {
    {"cSimpleComp", ""},
    {"cSimpleReverb", ""},
    {"cTransientShaper", ""},
    {"cTransientShaperFX", ""},
    {"cResoX", ""},
    {"cPlugChain", "stereo,plug\tparam\tvalue\ntapeSat\tDrive\t0.5\nmodernSoftComp\tThreshold\t-30\n"},
    {"cPlugChain", "stereo,plug\tparam\tvalue\nroomVerb\tDecay\t0.5\nhallVerb\tDecay\t0.5\n"},
    {"cPlugChain", "stereo,plug\tparam\tvalue\nplateVerb\tDecay\t0.5\nambienceVerb\tDecay\t0.5\n"},
    {"cTremolo", "", {{"FilterEnable", 1.0f}, {"FilterCutoff", 0.33f}}},
    {"cSampleDegrader", "", {{"AttackDepth", 1.0f}, {"DecayDepth", 1.0f}}},
};

} // namespace

// State inside a follower, filter or feedback line could carry one NaN or infinity on for good.
// Each block is therefore played in a fresh engine for each sample, and the run with the zero is
// the reference.
TEST_F(EngineBatch, ABlockFedASampleThatIsNotFinitePlaysAsIfItHadBeenZero)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const int frames = 12000;
    std::vector<float> left(frames);
    std::vector<float> right(frames);
    for (int i = 0; i < frames; ++i)
    {
        left[static_cast<std::size_t>(i)] = 0.5f * std::sin(0.0285f * static_cast<float>(i));
        right[static_cast<std::size_t>(i)] = 0.4f * std::sin(0.0213f * static_cast<float>(i));
    }
    for (const sBadInputCase& c : kBadInputBlocks)
    {
        for (float bad : {nan, inf, -inf})
        {
            SCOPED_TRACE(std::string(c.fClass) + " " + c.fArguments + " " + std::to_string(bad));
            std::vector<std::vector<float>> outputs;
            // The zero comes first, so outputs[0] is the reference and outputs[1] the run under
            // test.
            for (float sample : {0.0f, bad})
            {
                boot();
                publishSeries({{"fx", fEngine->getBlockFactory()->create(blockInfo("fx", c.fClass, c.fArguments, "B_"))}});
                set("B_Enable", 1.0f);
                // The block was created with the prefix "B_", so a setting such as FilterEnable is
                // the model value B_FilterEnable. All are set before prepare and before the first
                // frame.
                for (const auto& [key, value] : c.fSettings)
                    set((std::string("B_") + key).c_str(), value);
                fEngine->prepare(2, 2, 44100.0f, 512);
                std::vector<float> hit = left;
                // Frame 1000 is the 41st of the batch that starts at 960 and the second of the
                // host block that starts at 999. The reference run has its zero here too, so the
                // two inputs differ in nothing but this sample.
                hit[1000] = sample; // inside a batch, during sound
                outputs.push_back(run({hit, right}, 2, 333)[0]);
                fSlots.clear();
                fEngine.reset();
            }
            // The comparison is exact over the whole length. A NaN in either output fails it as
            // well, since NaN equals nothing, not even itself.
            for (int i = 0; i < frames; ++i)
                ASSERT_EQ(outputs[1][static_cast<std::size_t>(i)], outputs[0][static_cast<std::size_t>(i)]) << i;
        }
    }
}

namespace {

// A series of blocks to be hit by one huge sample, with the time it may take to come back to the
// output of an undisturbed run.
struct sHugeChainCase
{
    const char* fName;
    std::vector<std::pair<const char*, const char*>> fBlocks; ///< class, arguments
    /// The chain's slowest own time: a reverb's tail of the spike at the
    /// bound the blocks keep.
    double fRecoverSeconds;
};

// Two rows borrow their arguments from kBadInputBlocks[5], the tape saturation and compressor
// chain. A row put in before it there would silently change these cases. That table must also stay
// defined above this one, because both are filled at start-up in the order of definition.
const sHugeChainCase kHugeChainCases[] = {
    {"tape saturation and compressor", {{"cPlugChain", kBadInputBlocks[5].fArguments}}, 0.05},
    {"room reverb", {{"cPlugChain", "stereo,plug\tparam\tvalue\nroomVerb\tDecay\t0.5\n"}}, 1.0},
    {"hall reverb", {{"cPlugChain", "stereo,plug\tparam\tvalue\nhallVerb\tDecay\t0.5\n"}}, 1.0},
    {"plate reverb", {{"cPlugChain", "stereo,plug\tparam\tvalue\nplateVerb\tDecay\t0.5\n"}}, 1.0},
    {"ambience reverb", {{"cPlugChain", "stereo,plug\tparam\tvalue\nambienceVerb\tDecay\t0.5\n"}}, 1.0},
    {"filter plugs",
     {{"cPlugChain", "stereo,plug\tparam\tvalue\nlp12\tfreq\t2000\n-\tq\t4\nbpPeak\tfreq\t200\n-\tq\t4\n"
                     "-\tdb\t12\nlpShelf\tfreq\t200\n-\tdb\t12\nhp6\tfreq\t50\nnotch12\tfreq\t3000\n"}},
     0.05},
    {"gain, pan and delay plugs",
     {{"cPlugChain", "stereo,plug\tparam\tvalue\ngain\tdb\t12\npanWidth\twidth\t1\n-\tpan\t0.5\ndelay\ttime\t0.01\n"}},
     0.05},
    {"distortion and limiter plugs",
     {{"cPlugChain", "stereo,plug\tparam\tvalue\ndistort\tamount\t50\nmagicDistort\tamount\t50\nsatLimit\tthreshold\t0.5\n"
                     "modernSoftComp\tThreshold\t-20\n"}},
     0.05},
    {"the demo's chain",
     {{"cTransientShaperFX", ""},
      {"cPlugChain", kBadInputBlocks[5].fArguments},
      {"cSimpleReverb", ""},
      {"cStereoWidth", ""},
      {"cLimiter", ""}},
     1.0},
};

} // namespace

// A huge finite sample passes the guard against samples that are not finite, so the blocks
// themselves have to keep it from lasting. The test compares a run with the spike to a clean run
// of the same chain at the same rate.
TEST_F(EngineBatch, AHugeFiniteSampleLeavesEveryPlugAndTheDemoChainBackWithinTheCleanBounds)
{
    for (double rate : {44100.0, 192000.0})
        for (const sHugeChainCase& c : kHugeChainCases)
        {
            // Plays the case's chain once in an engine of its own and returns the left output.
            // iValue is used only when iHit is set, so the clean run keeps the tone's own sample
            // at that frame.
            auto play = [&](float iValue, bool iHit) {
                boot();
                std::vector<std::pair<std::string, std::shared_ptr<Block::iBlock>>> blocks;
                for (const auto& [name, arguments] : c.fBlocks)
                {
                    // The number of blocks so far makes the name, so the paths are b0, b1 and so
                    // on with the prefixes b0_, b1_. Two blocks of the same class in one chain
                    // thus keep separate settings.
                    const std::string path = "b" + std::to_string(blocks.size());
                    blocks.emplace_back(path, fEngine->getBlockFactory()->create(
                                                  blockInfo(path, name, arguments, path + "_")));
                    set((path + "_Enable").c_str(), 1.0f);
                }
                publishSeries(blocks);
                fEngine->prepare(2, 2, static_cast<float>(rate), 512);
                std::vector<float> left = PevrelTest::toneThenFloor(rate, 0);
                if (iHit)
                    left[static_cast<std::size_t>(PevrelTest::badSampleFrame(rate))] = iValue;
                std::vector<float> out = run({left, PevrelTest::toneThenFloor(rate, 1)}, 2, 512)[0];
                fSlots.clear();
                fEngine.reset();
                // The engine's batch of lag taken out.
                out.erase(out.begin(), out.begin() + Block::kBatchFrames);
                return out;
            };
            // The clean run does not depend on the spike's value, so one per chain and rate serves
            // all the values below.
            const std::vector<float> clean = play(0.0f, false);
            for (float value : PevrelTest::kHugeSamples)
            {
                SCOPED_TRACE(std::string(c.fName) + " at " + std::to_string(rate) + " Hz, sample " +
                             std::to_string(value));
                const std::vector<float> out = play(value, true);
                // Asked separately from the bounds, because comparisons with NaN are false and a
                // test against limits need not notice one.
                EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float iX) { return std::isfinite(iX); }));
                const double until = PevrelTest::outOfBoundsUntil(clean, out, rate);

                EXPECT_LE(until, c.fRecoverSeconds);
            }
        }
}

// Calls isBatchFinite directly, without an engine, and puts each value alone at each place: 2
// channels, 64 frames and 4 values. A test that skipped a frame, for instance at the end of a
// vectorised loop, would fail here.
TEST_F(EngineBatch, TheOutputTestFindsASampleThatIsNotFiniteAtAnyFrameOfEitherChannel)
{
    Block::cAudioBatchBuffer batch;
    batch.setChannelCount(2);
    batch.clear();
    batch.setGain(1.0f);
    EXPECT_TRUE(isBatchFinite(batch, 2));
    const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::signaling_NaN()};
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < Block::kBatchFrames; ++k)
            for (const float value : values)
            {
                // Clearing removes the value of the pass before, so the one written next is the
                // only one that can be found.
                batch.clear();
                batch.channel(c)[k] = value;
                ASSERT_FALSE(isBatchFinite(batch, 2)) << c << " " << k;
                // With a channel count of 1 just channel 0 is read. A value in channel 1 must then
                // go unnoticed, hence true for c == 1 and false for c == 0.
                ASSERT_EQ(isBatchFinite(batch, 1), c == 1) << c << " " << k;
            }
    batch.clear();
    // The largest float and the smallest subnormal one are both finite, so neither extreme may be
    // mistaken for an infinity or a NaN.
    batch.channel(0)[5] = std::numeric_limits<float>::max();
    batch.channel(1)[6] = -std::numeric_limits<float>::denorm_min();
    EXPECT_TRUE(isBatchFinite(batch, 2));
}

// The root has two channels, so the third host output has no source and must be cleared by the
// engine.
TEST_F(EngineBatch, HostChannelsBeyondTheRootGetZeros)
{
    bootWithGainRoot(2, 3);
    const auto out = run({ramp(200, 0), ramp(200, 1)}, 3, 100);
    for (float sample : out[2])
        ASSERT_EQ(sample, 0.0f);
}

TEST_F(EngineBatch, ChannelChangeDuringProcessIsWrittenToTheModel)
{
    bootWithGainRoot(2, 2);
    // The engine was prepared for two inputs and now gets one, with no prepare in between. The
    // model has to follow what process was given.
    run({ramp(64, 0)}, 2, 64);
    EXPECT_EQ(get("NumInChannels"), 1.0f);
    EXPECT_EQ(get("NumOutChannels"), 2.0f);
}

TEST_F(EngineBatch, SampleRateSanity)
{
    boot();
    // The steps build on each other, so their order matters. A rate outside 500 to 500000, or NaN,
    // leaves the last accepted one in place: 1000000, 499 and NaN all keep the 96000 set before
    // them. The 0 at the start finds none accepted yet and yields 44100. Both ends of the range
    // are accepted.
    struct
    {
        float fHostRate;
        float fUsed;
    } const steps[] = {{0.0f, 44100.0f}, {96000.0f, 96000.0f}, {1000000.0f, 96000.0f}, {499.0f, 96000.0f},
                       {std::nanf(""), 96000.0f}, {500.0f, 500.0f}, {500000.0f, 500000.0f}};
    for (const auto& step : steps)
    {
        fEngine->prepare(2, 2, step.fHostRate, 64);
        EXPECT_EQ(fEngine->getSampleRate(), step.fUsed) << step.fHostRate;
        EXPECT_EQ(get("SampleRate"), step.fUsed) << step.fHostRate;
    }
}

// No root is published, so the engine stays with its boot root, which has nothing connected to its
// output. With a playing root, 1000 frames would have moved the tick to 960.
TEST_F(EngineBatch, RootWithoutOutAudioGivesZerosAndKeepsTheTick)
{
    boot();
    fEngine->prepare(2, 2, 48000.0f, 64);
    const auto out = run({ramp(1000, 0), ramp(1000, 1)}, 2, 250);
    for (const auto& channel : out)
        for (float sample : channel)
            ASSERT_EQ(sample, 0.0f);
    EXPECT_EQ(fEngine->getTick(), 0);
    EXPECT_EQ(get("TimeStamp"), 0.0f);
}

// The engine is booted but has no rate or channels from prepare yet. The outputs must still be
// written, since the host would otherwise hear whatever its buffers held.
TEST_F(EngineBatch, ProcessBeforePrepareOnlyClearsTheOutputs)
{
    boot();
    const auto out = run({ramp(300, 0), ramp(300, 1)}, 2, 100);
    for (const auto& channel : out)
        for (float sample : channel)
            ASSERT_EQ(sample, 0.0f);
    EXPECT_EQ(fEngine->getTick(), 0);
}

// A positive value multiplies the host's frames, while a negative one gives the number of frames
// per call directly. The tick shows how many frames really ran.
TEST_F(EngineBatch, DriveMulTestModes)
{
    struct
    {
        float fMul;
        // Frames the engine must run for one host call of 512. It is the expected result of the
        // setting, not something handed to the engine.
        int fFramesPerCall;
    } const cases[] = {
        {-100.0f, 100},                           // exactly 100 frames whatever the host block
        {3.0f, 3 * 512},                          // three times the host block
        {1.0e9f, cPevrelAudioEngine::kMaxDriveMul * 512},   // held to the range
        {-1.0e9f, -cPevrelAudioEngine::kMinDriveMul},       // held to the range
        {std::nanf(""), 512},                      // no number: normal operation
        {1.7f, 512},                               // truncated
    };
    for (const auto& entry : cases)
    {
        SCOPED_TRACE(entry.fMul);
        bootWithGainRoot();
        set("ProcessDriveMul", entry.fMul);
        const int calls = 7;
        run({ramp(512 * calls, 0), ramp(512 * calls, 1)}, 2, 512);
        const int64_t frames = static_cast<int64_t>(entry.fFramesPerCall) * calls;
        // For -100, seven calls make 700 frames and a tick of 699 / 64 * 64 = 640. For 3 they make
        // 10752 frames and a tick of 10688. The integer division has to come before the
        // multiplication.
        EXPECT_EQ(fEngine->getTick(), (frames - 1) / 64 * 64);
        fSlots.clear();
        fEngine.reset();
    }
}

// With 0 the number of frames differs from call to call, so the test checks limits instead of
// exact ticks.
TEST_F(EngineBatch, DriveMulZeroRunsBetweenOneAnd1025Frames)
{
    bootWithGainRoot();
    set("ProcessDriveMul", 0.0f);
    Block::tTick previous = fEngine->getTick();
    for (int call = 0; call < 50; ++call)
    {
        run({ramp(512, 0), ramp(512, 1)}, 2, 512);
        const Block::tTick advanced = fEngine->getTick() - previous;
        EXPECT_GE(advanced, 0);
        // 1025 frames are 16 batches and one frame. With frames already waiting, that one more can
        // set off a 17th batch, and 17 * 64 = 1088.
        EXPECT_LE(advanced, 1088);
        previous = fEngine->getTick();
    }
    // A single call may run less than a batch and leave the tick where it was, so progress is
    // asked of the 50 calls together.
    EXPECT_GT(fEngine->getTick(), 0);
}

// The time stamp is a float in the model, and from 2^24 on a float can no longer hold every whole
// number. It therefore starts again at 0 there, while the integer tick goes on.
TEST_F(EngineBatch, TheTimeStampWrapsAt2To24AndTheTickCountsOn)
{
    bootWithGainRoot();
    set("ProcessDriveMul", static_cast<float>(cPevrelAudioEngine::kMaxDriveMul));
    // 16 x 4096 frames per call: 1024 batches; 256 calls make 2^24 frames.
    const std::vector<float> silence(4096, 0.0f);
    for (int call = 0; call < 256; ++call)
    {
        // The engine reads the switch through its queued handle: the last
        // call still runs 16 times its frames.
        if (call == 255)
            set("ProcessDriveMul", 1.0f);
        run({silence, silence}, 2, 4096);
    }
    // 2^24 frames: the last batch waits for the next frame.
    EXPECT_EQ(fEngine->getTick(), (1 << 24) - 64);
    // The stamp names the first frame of the last batch that ran, while the tick already stands
    // behind that batch. The two are therefore one batch of 64 apart.
    EXPECT_EQ(get("TimeStamp"), static_cast<float>((1 << 24) - 128));
    // The drive is back at 1 by now, so these 64 frames move the tick by exactly one batch. The
    // batch that runs is the one that was left waiting, with the stamp 2^24 - 64.
    run({silence, silence}, 2, 64, 64);
    EXPECT_EQ(fEngine->getTick(), 1 << 24);
    EXPECT_EQ(get("TimeStamp"), static_cast<float>((1 << 24) - 64));
    // This runs the batch that starts at frame 2^24, the first whose stamp has wrapped to 0.
    run({silence, silence}, 2, 64, 64);
    EXPECT_EQ(fEngine->getTick(), (1 << 24) + 64);
    EXPECT_EQ(get("TimeStamp"), 0.0f);
}

// A block that judges its sleep by the time stamp alone would be misled by a whole wrap. In the
// second case sound returns at frame 2^24 + 704, whose stamp is 704, the same as in the last case,
// where no batch was missed. The filter must reset in one and not in the other.
TEST_F(EngineBatch, AFilterAndAPlugChainAsleepForWholeWrapsOfTheTimeStampWakeAsAfterAnyLongSleep)
{
    PEVREL_SINGLE_THREADED("the engine's batches run on the test's thread");
    // Frames 0..639 sound, the batch at 640 is the last the two blocks hear
    // before they sleep, and sound comes back after the sleep. A sleep of a
    // whole 2^24 frames runs at 16 times the host's frames, as in the test
    // of the time stamp's wrap, so the tone before it is a constant.
    struct sSleepCase
    {
        const char* fWhat;
        bool fWholeWrap;
        // Frames of silence beyond the whole wrap, or all of the silence where there is no wrap.
        // They are multiples of 64, so the wake tone meets the same batch cut in each case and the
        // outputs can be compared frame by frame.
        int fFramesMore;
        bool fLong; ///< reset and heard like the first case
    };
    const sSleepCase cases[] = {
        {"300 batches", false, 300 * 64, true},
        {"2^24 frames and one batch", true, 64, true},
        {"2^24 frames and less than the tape's tail", true, 100 * 64, true},
        {"no batch: the wake comes with the next one", false, 64, false},
    };
    const std::string chainTable = "plug\tparam\tvalue\ntapeSat\tDrive\t0.9\n";
    std::vector<float> wakeTone(1280);
    for (std::size_t i = 0; i < wakeTone.size(); ++i)
        wakeTone[i] = 0.6f * std::sin(0.05f * static_cast<float>(i));
    // Gives the index of the first frame that differs, or the length when there is none. It serves
    // the failure message.
    const auto firstDifference = [](const std::vector<float>& iA, const std::vector<float>& iB) {
        return std::mismatch(iA.begin(), iA.end(), iB.begin(), iB.end()).first - iA.begin();
    };
    std::vector<std::vector<float>> reference;
    for (const sSleepCase& c : cases)
    {
        SCOPED_TRACE(c.fWhat);
        boot();
        // Made here rather than by the factory, so that the test keeps the concrete type and can
        // read fResets.
        auto fx = std::make_shared<BlockTest::cTestGain>(blockInfo("fx", "cTest", "", "F_"));
        publishSeries({{"fx", fx},
                       {"chain", fEngine->getBlockFactory()->create(
                                     blockInfo("chain", "cPlugChain", "stereo," + chainTable, "T_"))}});
        fEngine->prepare(2, 2, 48000.0f, 512);
        std::vector<float> lead(640, 0.5f);
        // The 2^24 frames of a whole wrap include the 640 frames of tone. Another 640 of silence
        // bring the stamp back to where the tone ended, and fFramesMore counts from there.
        std::vector<float> quiet(static_cast<std::size_t>(640 + c.fFramesMore), 0.0f);
        if (c.fWholeWrap)
        {
            set("ProcessDriveMul", static_cast<float>(cPevrelAudioEngine::kMaxDriveMul));
            std::vector<float> call(4096, 0.0f);
            // At 16 times the frames, 40 host frames become 640 in the engine, the same length of
            // tone as lead has in the cases without a wrap.
            std::fill(call.begin(), call.begin() + 40, 0.5f);
            for (int n = 0; n < 256; ++n)
            {
                if (n == 255)
                    set("ProcessDriveMul", 1.0f); // read one call late, as there
                run({call, call}, 2, 4096);
                // Silence from the second call on, so the tone is heard once at the start of the
                // wrap.
                std::fill(call.begin(), call.end(), 0.0f);
            }
        }
        else
        {
            run({lead, lead}, 2, 512);
            // Without a wrap the silence follows the tone directly, so the 640 frames added above
            // are taken off again.
            quiet.resize(static_cast<std::size_t>(c.fFramesMore));
        }
        run({quiet, quiet}, 2, 512);
        const auto out = run({wakeTone, wakeTone}, 2, 512);
        EXPECT_EQ(fx->fResets, c.fLong ? 2 : 1) << "the first batch resets the filter, and a wake after a missed batch";
        // The first case becomes the reference and so equals itself. Moving a case with fLong
        // false to the front would turn the meaning of the comparison round.
        if (reference.empty())
            reference = out;
        // The chain heard as much of the silence it missed (all a tape's tail needs).
        EXPECT_EQ(out == reference, c.fLong) << "first difference at frame " << firstDifference(out[0], reference[0]);
        fSlots.clear();
        fEngine.reset();
    }
}

// The value stands alone in a silent batch, so it decides by itself whether the graph runs. The
// threshold lies from 1e-9 up to below 2e-9 in size, for both signs. A quiet batch comes out as
// exact zeros, not as its tiny samples, and NaN counts as zero.
TEST_F(EngineBatch, SilenceTestReadsEveryFrameAgainstTheThreshold)
{
    struct sSilenceCase
    {
        int fFrame;
        float fValue;
        bool fAudible;
    } const cases[] = {{0, 1e-9f, false}, {4, 2e-9f, true}, {1, 0.5f, true}, {61, -2e-9f, true}, {63, -0.25f, true},
                       {30, -1e-9f, false}, {7, std::nanf(""), false}};
    for (const auto& entry : cases)
    {
        SCOPED_TRACE(entry.fFrame);
        bootWithGainRoot();
        std::vector<float> in(192, 0.0f);
        // The frames vary in their place within a group of four and within the batch, so that a
        // test reading in strides or leaving out the ends would miss some of them.
        in[static_cast<std::size_t>(entry.fFrame)] = entry.fValue;
        const auto out = run({in, in}, 2, 64);
        // The input batch of frames 0..63 comes out at 64..127.
        EXPECT_EQ(out[0][64 + entry.fFrame], entry.fAudible ? entry.fValue : 0.0f);
        fSlots.clear();
        fEngine.reset();
    }
}

TEST_F(EngineBatch, LoneClickAtAnyFrameOfEitherChannelComesOutOneBatchLater)
{
    bootWithGainRoot();
    // Batch b holds one click, at frame b, on channel b % 2; the rest is silence.
    std::vector<float> left(64 * 65, 0.0f), right(64 * 65, 0.0f);
    // Odd batches click on the right and even ones on the left. The last click, in batch 63 at
    // frame 63, is input frame 4095 and comes out at 4159, the last frame of the 65 batches.
    for (std::size_t b = 1; b < 64; ++b)
        (b % 2 ? right : left)[b * 64 + b] = 0.75f;
    const auto out = run({left, right}, 2, 64);
    for (std::size_t i = 64; i < left.size(); ++i)
    {
        ASSERT_EQ(out[0][i], left[i - 64]) << i;
        ASSERT_EQ(out[1][i], right[i - 64]) << i;
    }
}

// A silence test that read one frame in four, or one in two, from the start of a batch would see
// nothing but zeros here and put the graph to sleep during a loud tone.
TEST_F(EngineBatch, ToneWhoseEveryFourthSampleIsZeroPassesUnchanged)
{
    // A quarter of the rate at zero phase: 0, a, 0, -a, ...
    bootWithGainRoot();
    const float samples[] = {0.0f, 0.5f, 0.0f, -0.5f};
    std::vector<float> tone(64 * 8);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = samples[i % 4];
    const auto out = run({tone, tone}, 2, 128);
    for (std::size_t i = 64; i < tone.size(); ++i)
        ASSERT_EQ(out[0][i], tone[i - 64]) << i;
}

TEST_F(EngineBatch, SilentInputSleepsTheGraph)
{
    for (float level : {0.0f, 1e-9f, -1e-9f})
    {
        SCOPED_TRACE(level);
        bootWithGainRoot();
        // The source entry of the root's inAudio port shows from outside whether the graph is
        // awake: its fActive follows the sound of the input.
        std::shared_ptr<Block::cPortManager> rootPorts = fEngine->getRoot()->getPortManager();
        const auto& sources = rootPorts->getPortSources(rootPorts->findPort("inAudio"));
        ASSERT_EQ(sources.size(), 1u);
        run({ramp(128, 0), ramp(128, 1)}, 2, 64);
        EXPECT_TRUE(sources[0].fActive);
        const std::vector<float> quiet(256, level);
        const auto out = run({quiet, quiet}, 2, 64);
        EXPECT_FALSE(sources[0].fActive);
        // The first 64 frames still carry the last batch of the ramp. After that the output is
        // exactly 0 even for a level of 1e-9, which a running gain would have passed on.
        for (std::size_t i = 64; i < quiet.size(); ++i)
            ASSERT_EQ(out[0][i], 0.0f) << i;
        fSlots.clear();
        fEngine.reset();
    }
}

// Follows one root through its life: published, adopted at prepare, kept when prepare is called
// again, and cut off once a newer one takes its place. AudioRootPtrCount counts adoptions, not
// calls of prepare.
TEST_F(EngineBatch, PublishedRootIsAdoptedAtPrepareAndFedByAudioIn)
{
    boot();
    std::shared_ptr<Block::iBlock> bootRoot = fEngine->getRoot();
    cPublishedRoot& slot = publishRoot("cGain", "G_");
    set("G_Gain", 0.5f);
    EXPECT_EQ(fEngine->getRoot(), bootRoot); // nothing happens before prepare
    fEngine->prepare(2, 2, 48000.0f, 128);
    EXPECT_EQ(fEngine->getRoot(), slot.get());
    EXPECT_EQ(get("AudioRootPtrCount"), 1.0f);

    std::shared_ptr<Block::cPortManager> rootPorts = slot->getPortManager();
    const auto& sources = rootPorts->getPortSources(rootPorts->findPort("inAudio"));
    ASSERT_EQ(sources.size(), 1u);
    // The single source of the root's input must belong to the engine's own input block, which
    // shows that the engine made this connection when it adopted the root.
    EXPECT_EQ(Block::cPortManager::ownerOf(sources[0].fSource), fEngine->getInputBlock()->getPortManager().get());

    const auto in = ramp(512, 0);
    const auto out = run({in, in}, 2, 128);
    for (std::size_t i = 64; i < 512; ++i)
        ASSERT_FLOAT_EQ(out[0][i], in[i - 64] * 0.5f) << i;

    // Preparing again with the same root changes nothing.
    fEngine->prepare(2, 2, 48000.0f, 128);
    EXPECT_EQ(get("AudioRootPtrCount"), 1.0f);
    EXPECT_EQ(rootPorts->getPortSources(rootPorts->findPort("inAudio")).size(), 1u);

    // A newer root: the old one loses its edge from AudioIn while it lives on.
    cPublishedRoot& newer = publishRoot("cGain", "H_");
    // H_Gain is left at its default, so the newer root passes the input unchanged. The output
    // alone then tells which root plays: half the input for the old one, the input itself for the
    // new one.
    fEngine->prepare(2, 2, 48000.0f, 128);
    EXPECT_EQ(fEngine->getRoot(), newer.get());
    EXPECT_EQ(get("AudioRootPtrCount"), 2.0f);
    EXPECT_TRUE(rootPorts->getPortSources(rootPorts->findPort("inAudio")).empty());
    const auto again = run({in, in}, 2, 128);
    for (std::size_t i = 64; i < 512; ++i)
        ASSERT_EQ(again[0][i], in[i - 64]) << i;
}

// The model holds plain addresses, which may be stale or meaningless. The engine has to decide
// whether an address names a live registered slot, of its own model, with a container in it,
// before it uses what lies there.
TEST_F(EngineBatch, OnlyLivePublishedRootsOfThisModelAreAdopted)
{
    boot();
    const int32_t ptrId = fModel->nameToId("AudioRootPtr");
    std::shared_ptr<Block::iBlock> bootRoot = fEngine->getRoot();

    // A live-looking shared pointer whose address was never registered.
    auto stray = std::make_shared<std::shared_ptr<Block::iBlock>>(createRootContainer(*fEngine->getBlockFactory(), fModel));
    const uint64_t strayAddress = reinterpret_cast<std::uintptr_t>(stray.get());

    // A registered root of another model.
    Model::tStorePtr otherModel = Model::createStore(500);
    cPublishedRoot foreign(createRootContainer(*fEngine->getBlockFactory(), otherModel));

    // A registered slot that holds something other than a container.
    Block::cConstructInfo gainInfo = blockInfo("g", "cGain", "", "Q_");
    cPublishedRoot notContainer(fEngine->getBlockFactory()->create(gainInfo));

    // The slots behind these addresses stay alive through the loop. The last two entries are thus
    // refused for their model or their content, not because the slot is gone.
    const std::vector<std::vector<uint64_t>> bad = {
        {strayAddress}, {0}, {0xDEADBEEFDEADBEEFull}, {foreign.getAddress()}, {notContainer.getAddress()}};
    for (const auto& addresses : bad)
    {
        writePublishedRootAddresses(*fModel, ptrId, addresses);
        fEngine->prepare(2, 2, 48000.0f, 64);
        EXPECT_EQ(fEngine->getRoot(), bootRoot);
        EXPECT_EQ(get("AudioRootPtrCount"), 0.0f);
    }
    // Bytes that make no whole entry.
    fModel->setString(ptrId, "abc", 3);
    fEngine->prepare(2, 2, 48000.0f, 64);
    EXPECT_EQ(fEngine->getRoot(), bootRoot);

    // A slot that is gone before the engine prepares.
    {
        // The inner scope ends the slot's life after it was published and before prepare, so there
        // is no live slot left to adopt.
        cPublishedRoot gone(createRootContainer(*fEngine->getBlockFactory(), fModel));
        gone.publish(*fModel);
    }
    fEngine->prepare(2, 2, 48000.0f, 64);
    EXPECT_EQ(fEngine->getRoot(), bootRoot);
    EXPECT_EQ(get("AudioRootPtrCount"), 0.0f);
}

TEST_F(EngineBatch, PublishKeepsFurtherEntries)
{
    boot();
    const int32_t ptrId = fModel->nameToId("AudioRootPtr");
    writePublishedRootAddresses(*fModel, ptrId, {1, 2});
    cPublishedRoot slot(createRootContainer(*fEngine->getBlockFactory(), fModel));
    slot.publish(*fModel);
    std::vector<uint64_t> addresses;
    readPublishedRootAddresses(*fModel, ptrId, addresses);
    // publish takes the first entry and leaves the rest: 1 gives way to the slot's address and 2
    // stays.
    EXPECT_EQ(addresses, (std::vector<uint64_t>{slot.getAddress(), 2}));
}

// A valid path makes the engine play the samples at that port in place of the root's output. The
// gain of 0.25 lies behind the port fx.in, so the level tells which of the two is heard.
TEST_F(EngineBatch, DebugMonitorFollowsAValidPortPathOnly)
{
    boot();
    publishRoot("cGain", "G_");
    set("G_Gain", 0.25f);
    fEngine->prepare(2, 2, 48000.0f, 64);
    const int32_t monitorId = fModel->nameToId("AudioDebugMonitorPort");
    auto setMonitor = [&](const char* iText) { fModel->setString(monitorId, iText, -1); };
    const auto in = ramp(64, 0);
    // From here on every call of 64 frames starts with one batch (of the
    // previous call's input), which also delivers the monitor's changes.
    run({in, in}, 2, 64);

    setMonitor("Root/fx.in");
    run({in, in}, 2, 64);
    EXPECT_TRUE(fEngine->isMonitoring());
    auto out = run({in, in}, 2, 64);
    // The output still lags by a batch, but each call carries the same ramp of 64 frames. Frame i
    // of the previous call therefore equals in[i], and no offset is needed.
    for (std::size_t i = 0; i < 64; ++i)
        ASSERT_EQ(out[0][i], in[i]); // before the gain

    for (const char* bad : {"Root/fx", "Root/.in", "fx.in", "Rooty/fx.in", "Root/nothere.out", "Root/fx.nope",
                            "Root/fx.", "Root/fx/deeper.out", "Root"})
    {
        SCOPED_TRACE(bad);
        // The valid path is set again before each wrong one, so every pass has to show the change
        // from monitoring to not monitoring. Otherwise all passes after the first would succeed
        // without testing anything.
        setMonitor("Root/fx.in");
        run({in, in}, 2, 64);
        ASSERT_TRUE(fEngine->isMonitoring());
        setMonitor(bad);
        run({in, in}, 2, 64);
        EXPECT_FALSE(fEngine->isMonitoring());
    }
    setMonitor("");
    run({in, in}, 2, 64);
    EXPECT_FALSE(fEngine->isMonitoring());
    out = run({in, in}, 2, 64);
    for (std::size_t i = 0; i < 64; ++i)
        ASSERT_FLOAT_EQ(out[0][i], in[i] * 0.25f);
}

TEST_F(EngineBatch, DebugMonitorFollowsABlockThatTheScriptReplaces)
{
    // The audio script's process replaces the monitored block on its third
    // batch; the older block is freed at once. Under ASan a stale monitor is
    // a use after free.
    writeBoot("cpp:proc('createBlock', 'src', 'cConstant', '0.25', 'A_')\n"
              "cpp:proc('connect', 'src.out', 'outAudio')\n"
              "batches = 0\n"
              "function process()\n"
              "  batches = batches + 1\n"
              "  if batches == 3 then cpp:proc('createBlock', 'src', 'cConstant', '0.5', 'B_') end\n"
              "end\n");
    // The engine is built step by step instead of by boot, because the class cConstant must be
    // registered before init runs the boot script that creates a block of it.
    fEngine = AudioEngine_createInstance(fResources);
    fEngine->getBlockFactory()->registerClass("cConstant", [](const Block::cConstructInfo& iInfo) {
        return std::shared_ptr<Block::iBlock>(std::make_shared<BlockTest::cTestSource>(iInfo, std::stof(iInfo.fArguments)));
    });
    fEngine->init(fModel, fFirst, fSecond, fDrive);
    ASSERT_TRUE(fEngine->hasProcessFunction());
    fModel->setString(fModel->nameToId("AudioDebugMonitorPort"), "Root/src.out", -1);
    fEngine->prepare(2, 2, 48000.0f, 64);

    // Batch b runs at the start of call b + 1 and comes out in that call.
    const auto out = run({std::vector<float>(64 * 6, 0.0f)}, 2, 64);
    // Batch 2, the third, comes out in call 3 and already plays 0.5. The script's process
    // therefore runs before the blocks of the same batch, and the monitor follows the new block
    // without a gap.
    const float expected[] = {0.0f, 0.25f, 0.25f, 0.5f, 0.5f, 0.5f};
    for (std::size_t b = 0; b < std::size(expected); ++b)
    {
        SCOPED_TRACE(b);
        EXPECT_EQ(out[0][b * 64 + 10], expected[b]);
        // The test source plays its value plus 1 on the right channel. The first call has no batch
        // behind it and is silent on both.
        EXPECT_EQ(out[1][b * 64 + 10], b ? expected[b] + 1.0f : 0.0f);
    }
    EXPECT_TRUE(fEngine->isMonitoring());
}

// Allocation can block the audio thread, so none may happen in process, with or without a script
// that runs in each batch.
TEST_F(EngineBatch, NoAllocationsPerProcessAfterPrepare)
{
    for (bool withScript : {false, true})
    {
        SCOPED_TRACE(withScript);
        if (withScript)
            writeBoot("n = 0\nfunction process() n = n + 1 end\n");
        bootWithGainRoot();
        if (withScript)
        {
            ASSERT_TRUE(fEngine->hasProcessFunction());
        }
        // Called before the counting starts, like the vectors below, so that nothing but process
        // itself is measured.
        fEngine->updateTransport(120.0f, 4, 4, true, 0.0, true);
        const auto in = ramp(4096, 0);
        std::vector<float> left(in), right(in);
        // process reads its input from these buffers and writes its output into them, so later
        // calls are fed what earlier ones left there.
        float* buffers[2] = {left.data(), right.data()};
        PevrelTest::AllocationScope scope;
        // The sizes include 4096, the full length of the buffers and eight times the 512 handed to
        // prepare. A block larger than announced must not lead to an allocation either.
        for (int block : {1, 37, 64, 512, 4096})
            for (int call = 0; call < 8; ++call)
                fEngine->process(block, buffers, 2, 2, 0, nullptr);
        EXPECT_EQ(scope.count(), 0u);
        EXPECT_GT(fEngine->getTick(), 0);
        fSlots.clear();
        fEngine.reset();
    }
}
