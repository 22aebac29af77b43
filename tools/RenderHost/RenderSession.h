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
// Threads: the tool's main thread is the host's message and audio thread.
#include "RenderHost/AudioFiles.h"
#include "RenderHost/RenderOptions.h"

#include <functional>
#include <string>

namespace RenderHost {

/// Peak and RMS of a signal over all its channels (linear).
struct sLevels
{
    double fPeak = 0.0;
    double fRms = 0.0;

    static sLevels of(const sAudio& iAudio);
};

/// Levels gathered block by block, and the samples beyond full scale.
/// Samples that are not finite numbers count as silence in the levels, as
/// the plug-in takes them.
class cLevelMeter
{
public:
    void add(const float* iSamples, int64_t iCount);
    sLevels levels() const;
    /// Samples whose magnitude passes 1 (or that are not numbers).
    int64_t beyondFullScale() const { return fBeyondFullScale; }
    /// Samples that are not finite numbers (NaN or an infinity).
    int64_t notFinite() const { return fNotFinite; }

private:
    double fPeak = 0.0;
    double fSum = 0.0;
    int64_t fCount = 0;
    int64_t fBeyondFullScale = 0;
    int64_t fNotFinite = 0;
};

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

/// Called now and then with the fraction done (0 to 1).
using tProgress = std::function<void(double)>;

/// Renders iOptions.fInput to iOptions.fOutput. iDefaultPlugin and
/// iDefaultProduct stand for empty fPlugin and fProduct. Throws
/// xRenderError, or xInterrupted at its next check after an interrupt; no
/// output file exists then (an existing one is untouched): the outputs are
/// put in place together, at the end. The plug-in's console lines are kept
/// out of standard output meanwhile.
sRenderSummary renderFile(const sRenderOptions& iOptions, const std::string& iDefaultPlugin,
                          const std::string& iDefaultProduct, const tProgress& iProgress);

/// The summary as the tool prints it (several lines).
std::string formatSummary(const sRenderSummary& iSummary);

} // namespace RenderHost
