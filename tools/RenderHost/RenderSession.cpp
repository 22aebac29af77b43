#include "RenderHost/RenderSession.h"

#include "PlugWrap/HostStandIn/AaxHostStandIn.h"
#include "RenderHost/EditorSnapshot.h"
#include "RenderHost/InterruptCleanup.h"
#include "RenderHost/Messages.h"
#include "RenderHost/PluginLibrary.h"
#include "RenderHost/PluginReports.h"
#include "RenderHost/ProcessorSetup.h"
#include "RenderHost/ProductRoot.h"
#include "RenderHost/RunInputs.h"
#include "RenderHost/RunOutputs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")

namespace RenderHost {

namespace {

/// The frames of the output: the input's and the tail's.
int64_t outputFrameCount(const sRenderOptions& iOptions, const cAudioFileReader& iInput)
{
    return iInput.frameCount() + static_cast<int64_t>(std::llround(iOptions.fTailSeconds * iInput.sampleRate()));
}

/// The levels of what went in and what came out, gathered as the audio runs.
struct sRunLevels
{
    cLevelMeter fInput;
    cLevelMeter fOutput;
};

/// Drives the processor as a host does, from its making to its end: booted,
/// prepared for the input, given the state and parameters, the audio run
/// through it, and the picture and state it leaves written. Returns the
/// summary's lengths, channels, latency and processing time.
sRenderSummary renderThroughHost(cPluginLibrary& ioLibrary, const sRenderOptions& iOptions, const sRunInputs& iInputs,
                                 cAudioFileReader& ioInput, cRunOutputs& ioOutputs, sRunLevels& ioLevels,
                                 const tProgress& iProgress)
{
    PlugWrap::cAaxHostStandIn host;
    bootProcessor(host, ioLibrary);
    const double rate = ioInput.sampleRate();
    prepareProcessor(host, ioLibrary, ioInput.channelCount(), rate, iOptions.fBlockSize);
    // A state that brings another latency (a look-ahead it keeps)
    // prepares the plug-in again as it loads.
    applyStateAndParameters(host, ioLibrary, iOptions, iInputs);
    throwIfInterrupted();
    // Open before the audio runs, so the meters and the history follow it.
    std::unique_ptr<cEditorSnapshot> snapshot;
    if (!iOptions.fSnapshot.empty())
    {
        snapshot = std::make_unique<cEditorSnapshot>(ioLibrary, &host.processor());
        checkAlerts(ioLibrary.events(), "to open its editor");
        reportNotes(ioLibrary.events());
    }

    sRenderSummary summary;
    summary.fSampleRate = rate;
    summary.fLatency = std::max(0, host.processor().getLatencySamples());
    summary.fInputFrames = ioInput.frameCount();
    summary.fOutputFrames = outputFrameCount(iOptions, ioInput);
    summary.fInputChannels = ioInput.channelCount();
    summary.fOutputChannels = 2;
    const sBlockLoop loop{ioInput,   ioOutputs.audio(), ioLevels.fInput, ioLevels.fOutput,
                          ioLibrary, snapshot.get(),    iProgress};
    summary.fProcessSeconds = renderBlocks(host, loop, iOptions.fBlockSize, summary.fLatency, summary.fOutputFrames);
    if (iProgress)
        iProgress(1.0);
    checkAlerts(ioLibrary.events(), "while processing");
    reportNotes(ioLibrary.events());
    ioOutputs.writeOthers(host, ioLibrary, snapshot.get());
    return summary;
}

} // namespace

sRenderSummary renderFile(const sRenderOptions& iOptions, const std::string& iDefaultPlugin,
                          const std::string& iDefaultProduct, const tProgress& iProgress)
{
    cAudioFileReader input(iOptions.fInput);
    checkInput(input, iOptions.fInput);
    sRunInputs inputs = readRunInputs(iOptions, input);

    // Alerts have no display here: they are traced, captured and reported.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    cPluginLibrary library(iOptions.fPlugin.empty() ? iDefaultPlugin : iOptions.fPlugin);
    const std::string& product = iOptions.fProduct.empty() ? iDefaultProduct : iOptions.fProduct;
    cProductRoot root(product, library.description().fManufacturer, library.description().fName);
    inputs.fFiles.addFile(library.loadedFile());
    inputs.fFiles.addTree(product);
    // Every output's folder is held from here on: a folder swapped for a
    // link meanwhile cannot move an output onto a file the run reads. Made
    // before the console is captured: /dev/stdout is the tool's own.
    cRunOutputs outputs(iOptions, input.sampleRate(), outputFrameCount(iOptions, input), inputs.fFiles);
    if (iOptions.fKeepRoot)
    {
        root.keep();
        printNote("the plug-in's folder tree is " + root.path());
    }
    // The plug-in reads the product through the tree, which is gone after
    // the run: what it says names the product where the user keeps it.
    library.events().nameProduct(root.names());
    cConsoleCapture console(root.path() + "/console.txt", iOptions.fVerbose, root.names());

    throwIfInterrupted();
    sRunLevels levels;
    sRenderSummary summary = renderThroughHost(library, iOptions, inputs, input, outputs, levels, iProgress);
    // Told once the processor is gone: its engines tell their whole counts
    // as they go.
    reportNotFinite(iOptions.fInput, levels.fInput.notFinite(), library.events());
    outputs.putInPlace();
    summary.fIn = levels.fInput.levels();
    summary.fOut = levels.fOutput.levels();
    if (iOptions.fFormat == eOutputFormat::Int24)
        summary.fClippedSamples = levels.fOutput.beyondFullScale();
    return summary;
}

std::string formatSummary(const sRenderSummary& iSummary)
{
    auto decibels = [](double iLinear) {
        char text[32];
        if (iLinear <= 0.0)
            return std::string("-inf dBFS");
        std::snprintf(text, sizeof(text), "%.1f dBFS", 20.0 * std::log10(iLinear));
        return std::string(text);
    };
    const double seconds = static_cast<double>(iSummary.fOutputFrames) / iSummary.fSampleRate;
    std::string clipped;
    if (iSummary.fClippedSamples >= 0)
        clipped = "clipped  " + std::to_string(iSummary.fClippedSamples) +
                  (iSummary.fClippedSamples == 1 ? " sample" : " samples") + " beyond full scale\n";
    char text[512];
    std::snprintf(text, sizeof(text),
                  "length   %.3f s (%lld frames at %.0f Hz, %d in -> %d out channels, latency %d)\n"
                  "input    peak %s, RMS %s\n"
                  "output   peak %s, RMS %s\n"
                  "%s"
                  "time     %.3f s, %.1f x real time\n",
                  seconds, static_cast<long long>(iSummary.fOutputFrames), iSummary.fSampleRate, iSummary.fInputChannels,
                  iSummary.fOutputChannels, iSummary.fLatency, decibels(iSummary.fIn.fPeak).c_str(),
                  decibels(iSummary.fIn.fRms).c_str(), decibels(iSummary.fOut.fPeak).c_str(),
                  decibels(iSummary.fOut.fRms).c_str(), clipped.c_str(), iSummary.fProcessSeconds,
                  iSummary.fProcessSeconds > 0.0 ? seconds / iSummary.fProcessSeconds : 0.0);
    return text;
}

} // namespace RenderHost

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
