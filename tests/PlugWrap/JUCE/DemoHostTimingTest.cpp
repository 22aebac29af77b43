// A host's automation point inside its block: the demo product in the AAX
// host stand-in, a change of "OutGain" or "Mix" placed at a frame of a block
// (what the LV2 and VST3 entries read from the host's timed events) must
// sound in the output within one 64-frame batch at or after that frame:
// from the first batch whose output starts there or later, never in the
// batches before, whatever the host's block size, the frame's place in its
// batch and the rate. A change at frame k of a block sounds as the same
// change at frame 0 of a block that starts at k (a host that splits its
// block at the point), or at the next batch boundary (a host that reads its
// automation once per block of one batch), bit for bit.
#include "AllocCounter.h"
#include "DemoProductFixture.h"
#include "Instance/TimedHostChanges.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace {

struct sPointCase
{
    const char* fParam;
    float fValue;
    double fRate;
    int fBlock;
    /// The point, in frames of the stream.
    int fPoint;
};

// Points at a batch's first and last frames and inside one; in the first
// and the last frame of a block; in a batch that a later block completes
// (37 and 100 frames); blocks of one batch and of many.
const sPointCase sPointCases[] = {
    {"OutGain", 0.5f, 48000.0, 1024, 10240 + 5},    {"OutGain", 0.5f, 48000.0, 1024, 10240 + 768},
    {"OutGain", 0.5f, 48000.0, 1024, 10240 + 1023}, {"OutGain", 0.5f, 48000.0, 1024, 10240},
    {"OutGain", 0.5f, 44100.0, 256, 10240 + 63},    {"OutGain", 0.25f, 96000.0, 64, 10240 + 64 + 17},
    {"OutGain", 0.5f, 192000.0, 4096, 12288 + 3000}, {"OutGain", 0.5f, 48000.0, 37, 10240 + 50},
    {"OutGain", 0.0f, 48000.0, 100, 10240 + 99},    {"Mix", 0.0f, 48000.0, 1024, 10240 + 300},
    {"Mix", 0.5f, 44100.0, 512, 10240 + 511},       {"OutGain", 0.5f, 48000.0, 64, 10240 + 128},
    {"OutGain", 0.5f, 48000.0, 4096, 12288 + 1024}, {"Mix", 0.0f, 96000.0, 37, 10240 + 64 * 7},
};

/// The demo product's latency: one batch.
constexpr int64_t kLatency = 64;

/// The first batch boundary at or after iFrame: where the batch whose output
/// the host hears from there starts.
int64_t batchAtOrAfter(int64_t iFrame)
{
    return (iFrame + 63) / 64 * 64;
}

/// A steady stereo tone, never silent.
float tone(int iChannel, int64_t iFrame)
{
    return 0.3f * std::sin(0.031f * static_cast<float>(iFrame) + static_cast<float>(iChannel));
}

class DemoHostTiming : public PlugWrapTest::DemoHostFixture
{
protected:
    /// iFrames of the tone through a fresh instance at iRate, in blocks of
    /// iBlock frames (the last cut short) and, where iSplitAt is inside a
    /// block, that block split there; iBefore(iStart, iFrames) runs before
    /// each block with its first frame and length. The output without the
    /// reported latency.
    std::vector<std::vector<float>> render(double iRate, int iBlock, int64_t iFrames, int64_t iSplitAt,
                                           const std::function<void(int64_t, int)>& iBefore)
    {
        bootFilter();
        fHost.prepare(iRate, iBlock);
        const int latency = fHost.processor().getLatencySamples();
        std::vector<std::vector<float>> out(2);
        juce::AudioBuffer<float> buffer(2, iBlock);
        for (int64_t start = 0; start < iFrames + latency;)
        {
            int64_t end = std::min<int64_t>(start + iBlock, iFrames + latency);
            if (iSplitAt > start && iSplitAt < end)
                end = iSplitAt;
            const int frames = static_cast<int>(end - start);
            buffer.setSize(2, frames, false, false, true);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < frames; ++i)
                    buffer.setSample(c, i, tone(c, start + i));
            iBefore(start, frames);
            fHost.process(buffer);
            for (int c = 0; c < 2; ++c)
                out[static_cast<std::size_t>(c)].insert(out[static_cast<std::size_t>(c)].end(),
                                                        buffer.getReadPointer(c), buffer.getReadPointer(c) + frames);
            start = end;
        }
        for (auto& channel : out)
            channel.erase(channel.begin(), channel.begin() + latency);
        return out;
    }

    /// The first frame where the two differ; -1 where they never do.
    static int64_t firstDifference(const std::vector<std::vector<float>>& iA, const std::vector<std::vector<float>>& iB)
    {
        for (std::size_t i = 0; i < iA[0].size(); ++i)
            if (iA[0][i] != iB[0][i] || iA[1][i] != iB[1][i])
                return static_cast<int64_t>(i);
        return -1;
    }
};

} // namespace

TEST_F(DemoHostTiming, AnAutomationPointInsideAHostBlockSoundsFromTheFirstBatchAtOrAfterIt)
{
    for (const sPointCase& c : sPointCases)
    {
        SCOPED_TRACE(std::string(c.fParam) + " at " + std::to_string(c.fPoint) + ", blocks of " +
                     std::to_string(c.fBlock) + " at " + std::to_string(c.fRate) + " Hz");
        const int64_t frames = c.fPoint + 8192;
        const auto plain = render(c.fRate, c.fBlock, frames, -1, [](int64_t, int) {});
        const auto placed = render(c.fRate, c.fBlock, frames, -1, [&](int64_t iStart, int iFrames) {
            if (c.fPoint >= iStart && c.fPoint < iStart + iFrames)
                filter().setParameterAt(indexOf(c.fParam), c.fValue, static_cast<int>(c.fPoint - iStart));
        });
        // The output, its latency taken off, changes a latency before the
        // frame where the host hears the step.
        const int64_t heard = batchAtOrAfter(c.fPoint);
        EXPECT_EQ(firstDifference(plain, placed) + kLatency, heard)
            << "frames off the point: " << firstDifference(plain, placed) + kLatency - c.fPoint;

        // The host that splits its block at the point, and sends the change
        // with the block that starts there.
        const auto split = render(c.fRate, c.fBlock, frames, c.fPoint, [&](int64_t iStart, int) {
            if (iStart == c.fPoint)
                filter().setParameterAt(indexOf(c.fParam), c.fValue, 0);
        });
        EXPECT_EQ(firstDifference(placed, split), -1);

        // The host that tells the change with the block starting at the
        // next batch boundary (its cycles of one batch, read once each).
        const auto late = render(c.fRate, c.fBlock, frames, heard, [&](int64_t iStart, int) {
            if (iStart == heard)
                filter().setParameterAt(indexOf(c.fParam), c.fValue, 0);
        });
        EXPECT_EQ(firstDifference(placed, late), -1);
    }
}

TEST_F(DemoHostTiming, PointsOfOneBlockLandEachInItsBatchAndAnUntimedChangeAtOnce)
{
    // Two points of one parameter and one of another in a 1,024-frame block:
    // each batch sounds the last point at or before its end. A change that
    // is not placed (the host's setParameter before the block) is heard from
    // the batch the block's first call runs, as before.
    const auto plain = render(48000.0, 1024, 16384, -1, [](int64_t, int) {});
    const int mix = indexOf("Mix");
    const int gain = indexOf("OutGain");
    const auto placed = render(48000.0, 1024, 16384, -1, [&](int64_t iStart, int) {
        if (iStart != 4096)
            return;
        filter().setParameterAt(gain, 0.5f, 100);
        filter().setParameterAt(mix, 0.5f, 130);
        filter().setParameterAt(gain, 0.25f, 700);
    });
    const auto steps = render(48000.0, 1024, 16384, -1, [&](int64_t iStart, int) {
        // The same values set on the batch boundaries where they are heard:
        // 4096 + 100 from 4224, 4096 + 130 from 4288, 4096 + 700 from 4800.
        if (iStart == 4096)
        {
            filter().setParameterAt(gain, 0.5f, 128);
            filter().setParameterAt(mix, 0.5f, 192);
            filter().setParameterAt(gain, 0.25f, 704);
        }
    });
    EXPECT_EQ(firstDifference(plain, placed), 4160);
    EXPECT_EQ(firstDifference(placed, steps), -1);

    const auto untimed = render(48000.0, 1024, 16384, -1, [&](int64_t iStart, int) {
        if (iStart == 4096)
            fHost.setParam(gain, 0.5f);
    });
    EXPECT_EQ(firstDifference(plain, untimed), 4096 - 64) << "the batch of the block before, run in this call";
}

TEST_F(DemoHostTiming, PlacingPointsInsideBlocksAllocatesNothingAfterPrepare)
{
    // Every block carries points of every parameter at several frames, and
    // one block more than the store holds: they wait in fixed storage and
    // are set inside the block.
    bootFilter();
    fHost.prepare(48000.0, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    for (int block = 0; block < 24; ++block)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample(c, i, tone(c, block * 512 + i));
        const int points = block == 12 ? cTimedHostChanges::kCapacity + 7 : 40;
        PevrelTest::AllocationScope scope;
        for (int i = 0; i < points; ++i)
            filter().setParameterAt(i % fHost.paramCount(), static_cast<float>(i % 7) / 8.0f, (i * 37) % 512);
        fHost.process(buffer);
        if (block >= 8)
        {
            ASSERT_EQ(scope.count(), 0u) << "block " << block;
        }
    }
}

TEST_F(DemoHostTiming, WhileAChangeWaitsForItsBatchTheHostReadsTheValueItPlaced)
{
    // What the plug-in tells the host in the block that carries the change
    // (after a state load, say) is the host's own last value, not the one
    // the batches before it still play; a switch reads as it will switch.
    bootFilter();
    fHost.prepare(48000.0, 1024);
    const int gain = indexOf("OutGain");
    const int bypass = indexOf("BypassSwitch");
    juce::AudioBuffer<float> buffer(2, 1024);
    buffer.clear();
    fHost.process(buffer);
    filter().setParameterAt(gain, 0.25f, 1000);
    filter().setParameterAt(gain, 0.5f, 1010);
    filter().setParameterAt(bypass, 0.6f, 900);
    EXPECT_EQ(fHost.param(gain), 0.5f);
    EXPECT_EQ(fHost.param(bypass), 1.0f);
    EXPECT_EQ(store().getFloat(store().nameToId("OutGain")), 1.0f) << "not set before its batch";
    fHost.process(buffer); // the points' block: its batch from 960 runs at the next one's start
    EXPECT_EQ(store().getFloat(store().nameToId("OutGain")), 1.0f);
    fHost.process(buffer);
    EXPECT_EQ(store().getFloat(store().nameToId("OutGain")), 0.5f);
    EXPECT_EQ(fHost.param(gain), 0.5f);
    EXPECT_EQ(store().getFloat(store().nameToId("BypassSwitch")), 1.0f);
}

TEST_F(DemoHostTiming, AStateLoadOutranksTheChangesHeldBeforeIt)
{
    // A point near a block's end waits for the next block's first batch; a
    // state the host loads in between is the later word: the held point
    // must not overwrite it, nor be what the host is told after the load.
    // A point the host places after the load lands as usual.
    bootFilter();
    fHost.prepare(48000.0, 1024);
    const int gain = indexOf("OutGain");
    const int32_t gainId = store().nameToId("OutGain");
    juce::AudioBuffer<float> buffer(2, 1024);
    buffer.clear();
    fHost.process(buffer);
    juce::MemoryBlock saved;
    filter().getStateInformation(saved);
    const float savedGain = store().getFloat(gainId);
    ASSERT_NE(savedGain, 0.25f);

    filter().setParameterAt(gain, 0.25f, 1000);
    fHost.process(buffer);
    filter().setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    EXPECT_EQ(fHost.param(gain), savedGain) << "what the host is told after the load";
    fHost.process(buffer);
    fHost.process(buffer);
    EXPECT_EQ(store().getFloat(gainId), savedGain);

    filter().setParameterAt(gain, 0.25f, 1000);
    fHost.process(buffer);
    filter().setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    filter().setParameterAt(gain, 0.5f, 10);
    EXPECT_EQ(fHost.param(gain), 0.5f);
    fHost.process(buffer);
    fHost.process(buffer);
    EXPECT_EQ(store().getFloat(gainId), 0.5f) << "a point placed after the load";

    // A prepare between the load and the next block (the host's, or the
    // load's own when it moves the latency) sets what is held: not what
    // the load outranked.
    filter().setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    fHost.process(buffer);
    filter().setParameterAt(gain, 0.25f, 1000);
    fHost.process(buffer);
    filter().setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    fHost.prepare(48000.0, 1024);
    EXPECT_EQ(store().getFloat(gainId), savedGain) << "after the prepare";
}

TEST_F(DemoHostTiming, HostPointsRaceTheEditorsChangesAndStateLoadsSafely)
{
    // The audio thread places points and runs blocks while another thread
    // changes, reads and loads as an editor and a host's state thread do:
    // no race (the thread sanitizer build), and once both stop, the last
    // point placed lands.
    bootFilter();
    fHost.prepare(48000.0, 256);
    const int gain = indexOf("OutGain");
    const int mix = indexOf("Mix");
    const int bypass = indexOf("BypassSwitch");
    juce::AudioBuffer<float> buffer(2, 256);
    buffer.clear();
    fHost.process(buffer);
    juce::MemoryBlock saved;
    filter().getStateInformation(saved);
    std::atomic<bool> done{false};
    std::thread audio([&] {
        for (int block = 0; block < 300; ++block)
        {
            for (int p = 0; p < 5; ++p)
                filter().setParameterAt(p % 2 == 0 ? gain : bypass, static_cast<float>((block + p) % 10) / 10.0f,
                                        p * 60);
            fHost.process(buffer);
        }
        done = true;
    });
    for (int i = 0; !done; ++i)
    {
        filter().setParameter(mix, static_cast<float>(i % 5) / 5.0f);
        EXPECT_GE(filter().getParameter(gain), 0.0f);
        if (i % 50 == 0)
            filter().setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    }
    audio.join();
    filter().setParameterAt(gain, 0.3f, 200);
    fHost.process(buffer);
    fHost.process(buffer);
    EXPECT_EQ(store().getFloat(store().nameToId("OutGain")), 0.3f);
    EXPECT_EQ(fHost.param(gain), 0.3f);
}
