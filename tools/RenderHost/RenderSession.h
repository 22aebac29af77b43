#pragma once
// One render as a host performs it: load the plug-in library, boot the
// product in a throw-away root, create the processor through the library's
// factory, set the bus layout for the input's channels (1->2 or 2->2),
// prepare at the input's rate and the chosen host block size, load a state
// chunk, set parameters, run the input and a tail through processBlock in
// host blocks, with the instance's idle about 60 times per second of
// rendered time as a host's idle timer runs it, and keep the output from the
// reported latency on, so it lines up with the input and is as long as the
// input plus the tail. The input is read, processed and written block by
// block: memory stays the same whatever the input's length.
//
// The session only orders the steps, each in its own file: what the run
// reads (RunInputs.h), the plug-in loaded and its product's tree
// (PluginLibrary.h, ProductRoot.h), the outputs checked, made and put in
// place (RunOutputs.h), the processor readied (ProcessorSetup.h), the blocks
// run (BlockLoop.h), and what the plug-in reported heard (PluginReports.h).
//
// Threads: the tool's main thread is the host's message and audio thread.
#include "RenderHost/AudioFiles.h"
#include "RenderHost/BlockLoop.h"
#include "RenderHost/Levels.h"
#include "RenderHost/RenderOptions.h"

#include <cstdint>
#include <string>

namespace RenderHost {

struct sRenderSummary
{
    double fSampleRate = 0.0;
    int64_t fInputFrames = 0;
    int64_t fOutputFrames = 0;
    int fInputChannels = 0;
    int fOutputChannels = 0;
    int fLatency = 0;
    sLevels fIn;
    sLevels fOut;
    /// Output samples a 24-bit file had to limit to full scale; -1 for a
    /// float output, which keeps them.
    int64_t fClippedSamples = -1;
    /// Wall-clock seconds of the processing alone.
    double fProcessSeconds = 0.0;
};

/// Renders iOptions.fInput to iOptions.fOutput. iDefaultPlugin and
/// iDefaultProduct stand for empty fPlugin and fProduct. Throws
/// xRenderError, or xInterrupted at its next check after an interrupt; no
/// output file exists then (an existing one is untouched): the outputs are
/// put in place together, at the end, but for what went straight into a
/// pipe or a device (RunOutputs.h). The plug-in's console lines are kept
/// out of standard output meanwhile.
sRenderSummary renderFile(const sRenderOptions& iOptions, const std::string& iDefaultPlugin,
                          const std::string& iDefaultProduct, const tProgress& iProgress);

/// The summary as the tool prints it (several lines).
std::string formatSummary(const sRenderSummary& iSummary);

} // namespace RenderHost
