#pragma once
// The render itself: the input read, processed and written block by block,
// as a host's audio callbacks run, with the instance's idle about 60 times
// per second of rendered time between them, as a host's idle timer runs it.
// The output is kept from the reported latency on, so it lines up with the
// input. Memory stays the same whatever the input's length.
//
// Threads: the tool's main thread, the host's message and audio thread.
#include "RenderHost/AudioFiles.h"
#include "RenderHost/Levels.h"

#include <cstdint>
#include <functional>

namespace PlugWrap {
class cAaxHostStandIn;
}

namespace RenderHost {

class cEditorSnapshot;
class cPluginLibrary;

/// Called now and then with the fraction done (0 to 1).
using tProgress = std::function<void(double)>;

/// Everything the block loop reads and writes besides the processor.
struct sBlockLoop
{
    cAudioFileReader& fInput;
    cWavFileWriter& fOutput;
    cLevelMeter& fInputLevels;
    cLevelMeter& fOutputLevels;
    const cPluginLibrary& fLibrary;
    /// Taken halfway through the input; null without --snapshot.
    cEditorSnapshot* fSnapshot;
    const tProgress& fProgress;
};

/// Streams the input through the processor in host blocks of iBlock frames
/// and the output (iOutputFrames from the latency iLatency on) into the
/// file; returns the processing's wall-clock seconds. Throws what a read or
/// a write throws, or xInterrupted at the next block after an interrupt.
double renderBlocks(PlugWrap::cAaxHostStandIn& ioHost, const sBlockLoop& iLoop, int iBlock, int iLatency,
                    int64_t iOutputFrames);

} // namespace RenderHost
