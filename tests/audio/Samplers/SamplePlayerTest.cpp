// cAESamplePlayer against independent double-precision models: rates and
// lengths, Lagrange interpolation, one-shot ends, loop seams across region
// ends, seeks, bad rates, user counts and allocation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "AllocCounter.h"
#include "FakeSampleSource.h"
#include "Samplers/SamplePlayer.h"

namespace {

using SamplerTest::cFakeSource;
using SamplerTest::rampFrame;

// Checks the sample player by rendering fake sources whose frames are a plain function of channel
// and index, so the expected output can be worked out separately in double precision. The tests
// attach a source, optionally call prepare for the output length, and render in batches.
// playerModel turns an output frame into a source position, modelAt picks the four frames around
// it, and lagrangeModel evaluates the cubic through them. At equal rates the output is compared
// exactly, while resampled output gets a small tolerance for the player's float arithmetic.
float sineFrame(int iChannel, int32_t iFrame)
{
    return static_cast<float>(0.5 * std::sin(0.05 * iFrame + iChannel) + 0.3 * std::sin(0.31 * iFrame));
}

/// The Lagrange polynomial through (-1, p0), (0, p1), (1, p2), (2, p3) at t.
double lagrangeModel(double t, double p0, double p1, double p2, double p3)
{
    // Each term is 1 at its own point and 0 at the other three. At t = 0 the p1 factor is
    // (1)(-1)(-2)/2 = 1 and the rest vanish, so the curve passes through p1; at t = 1 it passes
    // through p2.
    return -t * (t - 1) * (t - 2) / 6 * p0 + (t + 1) * (t - 1) * (t - 2) / 2 * p1 - (t + 1) * t * (t - 2) / 2 * p2 +
           (t + 1) * t * (t - 1) / 6 * p3;
}

/// Output frame k of a player: the source read at k x step; a looping model
/// reads the source's frames modulo its length, a one-shot reads zeros
/// outside it.
/// A player's output at a source position: the source's frames (modulo its
/// length when looping, zeros outside it otherwise) through the cubic; a run
/// from frame 0 sees silence before its first frame.
double modelAt(const cFakeSource& iSource, int iChannel, double iPosition, bool iLoop)
{
    // The cast truncates, which equals rounding down because positions are not negative here.
    // Position 1.5 gives i = 1 and t = 0.5, so frames 0 to 3 feed the cubic.
    const int64_t i = static_cast<int64_t>(iPosition);
    const double t = iPosition - static_cast<double>(i);
    auto at = [&](int64_t n) {
        // C++ keeps the sign of the dividend in %, so the length is added and the remainder taken
        // again: with 100 frames, -1 becomes 99 and 100 becomes 0.
        if (iLoop)
            n = ((n % iSource.fLength) + iSource.fLength) % iSource.fLength;
        return static_cast<double>(iSource.value(iChannel, n));
    };
    // Only the very first source frame has silence before it, even in a loop. Once a loop has
    // wrapped, i is 100 or more for a 100-frame source, and the frame before the seam is the real
    // frame 99.
    const double before = i - 1 < 0 ? 0.0 : at(i - 1);
    return lagrangeModel(t, before, at(i), at(i + 1), at(i + 2));
}

/// Output frame k of a player run from the start: the source read at k x step.
double playerModel(const cFakeSource& iSource, int iChannel, int64_t iFrame, double iStep, bool iLoop)
{
    return modelAt(iSource, iChannel, static_cast<double>(iFrame) * iStep, iLoop);
}

// Renders in batches of iChunk with a shorter last one: 700 frames in chunks of 64 are ten full
// batches and one of 60. The player keeps its position between calls, so the result is one
// continuous run.
std::vector<float> renderFrames(cAESamplePlayer& ioPlayer, int iFrames, int iChunk, std::vector<float>* oRight = nullptr)
{
    std::vector<float> left(static_cast<std::size_t>(iFrames)), right(static_cast<std::size_t>(iFrames));
    for (int done = 0; done < iFrames; done += iChunk)
    {
        const int n = std::min(iChunk, iFrames - done);
        ioPlayer.render(n, left.data() + done, right.data() + done);
    }
    if (oRight)
        *oRight = right;
    return left;
}

// The step is the source rate divided by the output rate, and the length is the source length
// divided by the step, rounded down. 1001 frames at 48000 into 44100 give 1001 x 0.91875 = 919.67,
// so 919.
TEST(SamplePlayer, StepAndLengthFollowTheRates)
{
    struct sCase
    {
        float fSourceRate;
        double fOutputRate;
        int32_t fSourceLength;
        double fStep;
        int32_t fOutputLength;
        bool fUnity;
    } cases[] = {
        {44100.0f, 44100.0, 1000, 1.0, 1000, true},
        {48000.0f, 44100.0, 48000, 48000.0 / 44100.0, 44100, false},
        {48000.0f, 44100.0, 1001, 48000.0 / 44100.0, 919, false},
        {22050.0f, 44100.0, 100, 0.5, 200, false},
        {44100.0f, 96000.0, 441, 44100.0 / 96000.0, 960, false},
    };
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.fSourceRate << " -> " << c.fOutputRate << ", " << c.fSourceLength);
        cFakeSource source("s", c.fSourceLength, c.fSourceRate, rampFrame);
        cAESamplePlayer player;
        player.setOutputRate(c.fOutputRate);
        player.setSource(&source);
        EXPECT_EQ(player.prepare(), c.fOutputLength);
        EXPECT_NEAR(player.getStep(), c.fStep, 1e-12);
        EXPECT_EQ(player.isUnity(), c.fUnity);
        EXPECT_TRUE(player.isPrepared());
    }
    // No output rate is set on this player, so the expected step of 48000 / 44100 also pins the
    // default output rate at 44100.
    cFakeSource source("s", 48000, 48000.0f, rampFrame);
    cAESamplePlayer player;
    player.setSource(&source);
    player.prepare();
    EXPECT_NEAR(player.getStep(), 1.0884354, 1e-7);
}

TEST(SamplePlayer, BadRatesGiveNoOutputAndStayUnprepared)
{
    // The two arrays are read in pairs by index: the first four cases have a bad source rate with
    // a good output rate, and the last has a good source rate with an output rate of 0.
    const float sourceRates[] = {0.0f, -44100.0f, std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity(), 44100.0f};
    const double outputRates[] = {44100.0, 44100.0, 44100.0, 44100.0, 0.0};
    for (int c = 0; c < 5; ++c)
    {
        SCOPED_TRACE(c);
        cFakeSource source("s", 1000, sourceRates[c], rampFrame);
        cAESamplePlayer player;
        player.setOutputRate(outputRates[c]);
        player.setSource(&source);
        EXPECT_EQ(player.prepare(), 0);
        EXPECT_FALSE(player.isPrepared());
        // The buffers start at 9 so that the zeros checked below must have been written by render,
        // which has to clear its output even when it returns 0.
        std::vector<float> left(64, 9.0f), right(64, 9.0f);
        EXPECT_EQ(player.render(64, left.data(), right.data()), 0);
        EXPECT_EQ(left, std::vector<float>(64, 0.0f));
        // An unusable rate must be found before the source is touched, so not a single read may
        // happen.
        EXPECT_EQ(source.fReads, 0);
        EXPECT_FALSE(player.seek(0));
    }
}

TEST(SamplePlayer, LagrangeMatchesTheCubicThroughItsFourPoints)
{
    const float points[][4] = {{0, 1, 0, 0}, {1, 2, 3, 4}, {-0.5f, 0.25f, 1, -1}, {3, -2, 7, 0.5f}};
    // t runs from 0 to 0.9375 in sixteenths, which floating point holds exactly. 1 is left out
    // because the fraction between two frames stays below it.
    for (const auto& p : points)
        for (double t = 0.0; t < 1.0; t += 0.0625)
        {
            SCOPED_TRACE(testing::Message() << p[0] << "," << p[1] << "," << p[2] << "," << p[3] << " at " << t);
            EXPECT_NEAR(interpolateLagrange4(static_cast<float>(t), p[0], p[1], p[2], p[3]),
                        lagrangeModel(t, p[0], p[1], p[2], p[3]), 2e-6 * 8);
        }
    // With no fraction the result is the second of the four points, here 7, so a position that
    // falls on a frame returns that frame.
    EXPECT_NEAR(interpolateLagrange4(0.0f, 5, 7, 9, 11), 7.0f, 1e-6f);
}

TEST(SamplePlayer, UnityBatchesAreOneReadStraightIntoTheOutputs)
{
    cFakeSource source("s", 1000, 44100.0f, rampFrame);
    cAESamplePlayer player;
    player.setSource(&source);
    std::vector<float> left(64), right(64);
    EXPECT_EQ(player.render(64, left.data(), right.data()), 64);
    // The whole batch has to arrive in one read call; fetching frame by frame or through an
    // intermediate ring would show up in this count.
    EXPECT_EQ(source.fReads, 1);
    for (int k = 0; k < 64; ++k)
    {
        // Exact equality is right here: at step 1 the frames are passed on without going through
        // the cubic.
        EXPECT_EQ(left[static_cast<std::size_t>(k)], rampFrame(0, k));
        EXPECT_EQ(right[static_cast<std::size_t>(k)], rampFrame(1, k));
    }
}

TEST(SamplePlayer, AOneShotStopsAtItsLengthAndZeroesTheRest)
{
    cFakeSource source("s", 100, 44100.0f, rampFrame);
    cAESamplePlayer player;
    player.setSource(&source);
    std::vector<float> left(64), right(64);
    EXPECT_EQ(player.render(64, left.data(), right.data()), 64);
    // 100 frames minus the 64 already played leave 36, and the return value counts just those, not
    // the zeroed tail.
    EXPECT_EQ(player.render(64, left.data(), right.data()), 36);
    // Index 35 of the second batch is source frame 64 + 35 = 99, the last one.
    EXPECT_EQ(left[35], rampFrame(0, 99));
    // These places still held frames 36 to 63 of the first batch, so finding zeros shows that the
    // tail was overwritten.
    for (int k = 36; k < 64; ++k)
        EXPECT_EQ(left[static_cast<std::size_t>(k)], 0.0f) << k;
    EXPECT_EQ(player.render(64, left.data(), right.data()), 0);
    EXPECT_EQ(left, std::vector<float>(64, 0.0f));
}

TEST(SamplePlayer, LoopsCarryOnAcrossTheSeamInsideOneCall)
{
    // The region limits how far one read can run on. 0x7FFFFFFF is the largest int32 and never
    // cuts a 100-frame source, while 7, 13 and 30 cut it many times. Chunks of 17 and 23 make
    // batch edges, region ends and loop seams fall at different places.
    struct sCase
    {
        float fRate;
        int32_t fRegion;
        int fChunk;
    } cases[] = {{44100.0f, 0x7FFFFFFF, 64}, {44100.0f, 7, 64}, {44100.0f, 30, 17},
                 {48000.0f, 0x7FFFFFFF, 64}, {48000.0f, 7, 64}, {32000.0f, 13, 23}};
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.fRate << " region " << c.fRegion << " chunk " << c.fChunk);
        cFakeSource source("s", 100, c.fRate, sineFrame, c.fRegion);
        cAESamplePlayer player;
        player.setLoop(true);
        player.setSource(&source);
        // Long enough to pass the seam several times at each rate: at unity it falls at frames
        // 100, 200 and so on up to 600, and at 32000 the run covers about 508 source frames, which
        // is five seams.
        const int frames = 700;
        std::vector<float> right;
        const std::vector<float> left = renderFrames(player, frames, c.fChunk, &right);
        for (int k = 0; k < frames; ++k)
        {
            EXPECT_NEAR(left[static_cast<std::size_t>(k)], playerModel(source, 0, k, player.getStep(), true), 2e-5) << k;
            EXPECT_NEAR(right[static_cast<std::size_t>(k)], playerModel(source, 1, k, player.getStep(), true), 2e-5) << k;
        }
    }
}

TEST(SamplePlayer, ResampledOneShotsFollowTheModelAcrossRegionEnds)
{
    for (int32_t region : {0x7FFFFFFF, 5, 64})
    {
        SCOPED_TRACE(region);
        cFakeSource source("s", 300, 48000.0f, sineFrame, region);
        cAESamplePlayer player;
        player.setSource(&source);
        // 300 frames at 48000 give 275 output frames (275.6 rounded down), so the last 45 of the
        // 320 rendered must be zero.
        const int32_t length = player.prepare();
        const std::vector<float> left = renderFrames(player, 320, 64);
        for (int k = 0; k < 320; ++k)
        {
            // The last frame also checks the end of the cubic: k = 274 lies at source position
            // 298.2 and needs frames 297 to 300, of which 300 is past the end and counts as zero.
            const double expected = k < length ? playerModel(source, 0, k, player.getStep(), false) : 0.0;
            EXPECT_NEAR(left[static_cast<std::size_t>(k)], expected, 2e-5) << k;
        }
    }
}

TEST(SamplePlayer, ASeekPlaysFromItsPositionAsAFreshRunWould)
{
    for (float rate : {44100.0f, 48000.0f})
    {
        SCOPED_TRACE(rate);
        cFakeSource source("s", 2000, rate, sineFrame);
        cAESamplePlayer fresh;
        fresh.setSource(&source);
        const std::vector<float> whole = renderFrames(fresh, 1000, 64);

        cAESamplePlayer player;
        player.setSource(&source);
        renderFrames(player, 300, 64); // the rings hold other frames now
        const int32_t length = player.prepare();
        const int32_t target = 640;
        ASSERT_TRUE(player.seek(target));
        // A seek maps the target through the rounded length instead of multiplying by the step. At
        // 48000 the length is 1837, so 640 starts at 696.79, while a run from the start reaches
        // 696.60 there.
        const double start = target * 2000.0 / length;
        EXPECT_NEAR(player.getPosition(), start, 1e-9);
        const std::vector<float> after = renderFrames(player, 300, 64);
        for (int k = 0; k < 300; ++k)
        {
            // At unity both positions are exactly 640, so the samples must be identical. When
            // resampled, the start differs slightly from the fresh run's, so the model is
            // evaluated from the sought position instead.
            if (rate == 44100.0f)
                EXPECT_EQ(after[static_cast<std::size_t>(k)], whole[static_cast<std::size_t>(target + k)]) << k;
            else
                EXPECT_NEAR(after[static_cast<std::size_t>(k)], modelAt(source, 0, start + k * player.getStep(), false),
                            2e-5)
                    << k;
        }
        // Played frames count in output frames from the sample's start, so the seek target is
        // included: 640 + 300 = 940.
        EXPECT_EQ(player.getPlayed(), target + 300);
        const double position = player.getPosition();
        // Valid targets run from 0 to length - 1; the length itself is already refused.
        EXPECT_FALSE(player.seek(length));
        EXPECT_FALSE(player.seek(-1));
        EXPECT_EQ(player.getPosition(), position) << "a refused seek leaves the position";
    }
}

TEST(SamplePlayer, SourcesCountTheirUserAndGetTheWholeSampleRequested)
{
    cFakeSource a("a", 100, 44100.0f, rampFrame), b("b", 100, 44100.0f, rampFrame);
    {
        cAESamplePlayer player;
        // Attaching a source registers one user and places one request at priority 1, starting at
        // frame 0 with a count of -1 for the whole sample.
        EXPECT_TRUE(player.setSource(&a));
        EXPECT_EQ(a.fUsers, 1);
        EXPECT_EQ(a.fLastRequest.fPriority, 1);
        EXPECT_EQ(a.fLastRequest.fStart, 0);
        EXPECT_EQ(a.fLastRequest.fCount, -1);
        std::vector<float> left(64), right(64);
        player.render(64, left.data(), right.data());
        EXPECT_TRUE(player.setSourceByName("a")) << "the current source's name only rewinds";
        EXPECT_EQ(a.fUsers, 1);
        EXPECT_EQ(a.fRequests, 1);
        EXPECT_EQ(player.getPlayed(), 0);
        EXPECT_TRUE(player.setSource(&b));
        EXPECT_EQ(a.fUsers, 0);
        EXPECT_EQ(b.fUsers, 1);
        // A failed lookup still lets go of the current source: b loses its user, and the render
        // below returns 0 frames.
        EXPECT_FALSE(player.setSourceByName("unknown")) << "no manager, no source of that name";
        EXPECT_EQ(b.fUsers, 0);
        EXPECT_EQ(player.render(64, left.data(), right.data()), 0);
        player.setSource(&a);
        EXPECT_TRUE(player.setSourceByName(""));
        EXPECT_EQ(player.getSource(), nullptr);
        EXPECT_FALSE(player.setSource(nullptr));
        // b is left attached on purpose, so that leaving this scope makes the destructor release
        // it.
        player.setSource(&b);
    }
    EXPECT_EQ(a.fUsers, 0);
    EXPECT_EQ(b.fUsers, 0) << "the destructor drops its source";
}

TEST(SamplePlayer, MonoOwnersStillGiveTheSourceARightBuffer)
{
    for (float rate : {44100.0f, 48000.0f})
    {
        SCOPED_TRACE(rate);
        cFakeSource source("s", 500, rate, rampFrame);
        cAESamplePlayer player;
        player.setSource(&source);
        std::vector<float> mono(64);
        // Both ways a mono owner may call are covered: no right buffer at all, and the same buffer
        // given for both sides.
        EXPECT_EQ(player.render(64, mono.data(), nullptr), 64);
        EXPECT_EQ(player.render(64, mono.data(), mono.data()), 64);
        // The second batch starts at output frame 64, which at 48000 is source position 69.66. The
        // value must come from channel 0, so right-channel frames may not end up in a shared
        // buffer.
        EXPECT_NEAR(mono[0], rate == 44100.0f ? rampFrame(0, 64) : playerModel(source, 0, 64, player.getStep(), false),
                    1e-4);
    }
}

TEST(SamplePlayer, RenderAllocatesNothing)
{
    cFakeSource source("s", 100000, 48000.0f, sineFrame, 37);
    cAESamplePlayer player;
    player.setLoop(true);
    player.setSource(&source);
    std::vector<float> left(64), right(64);
    // One batch is rendered before counting begins, so set-up done on the first render is not
    // counted.
    player.render(64, left.data(), right.data());
    PevrelTest::AllocationScope scope;
    // 2000 batches are 128000 output frames, about 139000 source frames, so the counted stretch
    // crosses the loop seam at 100000 as well as many region ends. The seek after it is counted
    // too.
    for (int i = 0; i < 2000; ++i)
        player.render(64, left.data(), right.data());
    player.seek(5000);
    player.render(64, left.data(), right.data());
    EXPECT_EQ(scope.count(), 0);
}

} // namespace
