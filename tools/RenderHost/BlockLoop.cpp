/*
 * Each pass pulls one block of input, splits it into channels, lets the host process it in place,
 * writes the part past the latency, then gives idle, snapshot and progress their turn. Levels are
 * metered on both sides of the processing. Idle and progress are scheduled in frames, not clock
 * time, so their timing does not depend on the machine's speed.
 */
#include "RenderHost/BlockLoop.h"

#include "PlugWrap/HostStandIn/AaxHostStandIn.h"
#include "RenderHost/EditorSnapshot.h"
#include "RenderHost/InterruptCleanup.h"
#include "RenderHost/PluginLibrary.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <vector>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")

namespace RenderHost {

namespace {

/// Idle passes per second of rendered time, as a host's idle timer gives.
constexpr double kIdleRate = 60.0;

} // namespace

double renderBlocks(PlugWrap::cAaxHostStandIn& ioHost, const sBlockLoop& iLoop, int iBlock, int iLatency,
                    int64_t iOutputFrames)
{
    const int channels = iLoop.fInput.channelCount();
    const double rate = iLoop.fInput.sampleRate();
    const int64_t inputFrames = iLoop.fInput.frameCount();
    // The first iLatency frames out are dropped, so the loop runs that much longer to still
    // deliver iOutputFrames.
    const int64_t totalFrames = iOutputFrames + iLatency;
    // In frames: 800 at 48000 Hz. At least 1, since a period of 0 would never move nextIdle on and
    // the idle loop below would not end.
    const auto idlePeriod = std::max<int64_t>(1, std::llround(rate / kIdleRate));

    juce::AudioBuffer<float> buffer(2, iBlock);
    std::vector<float> interleaved(static_cast<std::size_t>(iBlock * channels));
    juce::MidiBuffer midi;
    ioHost.fPlayHead.set(120.0, 4, 4, 0.0, true);
    const auto started = std::chrono::steady_clock::now();
    int64_t nextReport = 0;
    int64_t nextIdle = idlePeriod;
    for (int64_t start = 0; start < totalFrames; start += iBlock)
    {
        // A block is the longest the tool makes an interrupt wait.
        throwIfInterrupted();
        interruptPoint("rendering");
        const int frames = static_cast<int>(std::min<int64_t>(iBlock, totalFrames - start));
        // Only the last block can be shorter; shrinking keeps the allocation. The clear matters
        // because the buffer still holds the previous block's output.
        buffer.setSize(2, frames, false, false, true);
        buffer.clear();
        // Falls to 0 past the input's end, so the rest is rendered from silence: with 1000 input
        // frames and blocks of 512, the passes read 512, 488, then 0.
        const int available = static_cast<int>(std::clamp<int64_t>(inputFrames - start, 0, frames));
        if (available > 0)
        {
            iLoop.fInput.read(start, available, interleaved.data());
            for (int c = 0; c < channels; ++c)
            {
                float* to = buffer.getWritePointer(c);
                for (int i = 0; i < available; ++i)
                    to[i] = interleaved[static_cast<std::size_t>(i * channels + c)];
                iLoop.fInputLevels.add(to, available);
            }
        }
        midi.clear();
        ioHost.process(buffer, midi);
        // Advanced only after processing, so each block sees the position of its own first frame.
        ioHost.fPlayHead.advance(frames, rate);
        // The output starts once the latency has passed.
        const int64_t from = std::clamp<int64_t>(iLatency - start, 0, frames);
        // With latency 100 and blocks of 64, the first block keeps nothing (from and to are both
        // 64) and the second keeps frames 36 to 63.
        const int64_t to = std::clamp<int64_t>(iOutputFrames + iLatency - start, from, frames);
        if (to > from)
        {
            const float* kept[2] = {buffer.getReadPointer(0, static_cast<int>(from)),
                                    buffer.getReadPointer(1, static_cast<int>(from))};
            iLoop.fOutput.write(kept, static_cast<int>(to - from));
            for (const float* channel : kept)
                iLoop.fOutputLevels.add(channel, to - from);
        }
        // The host's idle timer runs between audio callbacks on the
        // message thread; here, in rendered time.
        for (; start + frames >= nextIdle; nextIdle += idlePeriod)
            iLoop.fLibrary.idle(&ioHost.processor());
        // The picture shows the input in full swing, halfway through.
        if (iLoop.fSnapshot && !iLoop.fSnapshot->taken() && start + frames - iLatency >= inputFrames / 2)
            iLoop.fSnapshot->take();
        if (iLoop.fProgress && start >= nextReport)
        {
            iLoop.fProgress(static_cast<double>(start) / static_cast<double>(totalFrames));
            // The added 1 keeps the step above zero for short renders; long ones report at most
            // about 200 times.
            nextReport = start + totalFrames / 200 + 1;
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

} // namespace RenderHost

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
