#include "RenderHost/RenderSession.h"

#include "PlugWrap/HostStandIn/AaxHostStandIn.h"
#include "RenderHost/EditorSnapshot.h"
#include "RenderHost/PresetFile.h"
#include "RenderHost/PluginLibrary.h"
#include "RenderHost/ProductRoot.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")

namespace RenderHost {

namespace {

/// The rates the tool offers the engine.
constexpr double kMinimumRate = 8000.0;
constexpr double kMaximumRate = 384000.0;

void checkInput(const sAudio& iAudio, const std::string& iPath)
{
    if (iAudio.channelCount() > 2)
        throw xRenderError("\"" + iPath + "\" has " + std::to_string(iAudio.channelCount()) +
                           " channels; the plug-in takes 1 or 2");
    if (!(iAudio.fSampleRate >= kMinimumRate && iAudio.fSampleRate <= kMaximumRate))
        throw xRenderError("\"" + iPath + "\" has a sample rate of " + std::to_string(iAudio.fSampleRate) +
                           " Hz; the plug-in takes 8000 to 384000 Hz");
}

int findParameter(PlugWrap::cAaxHostStandIn& iHost, const std::string& iName)
{
    std::string known;
    for (int i = 0; i < iHost.paramCount(); ++i)
    {
        const std::string name = iHost.paramName(i).toStdString();
        if (name == iName)
            return i;
        known += (known.empty() ? "" : ", ") + name;
    }
    throw xRenderError("unknown parameter \"" + iName + "\"; the plug-in has: " + known);
}

/// Fails with the plug-in's alerts when it raised any (a product that did
/// not boot, a script that failed).
void checkAlerts(const cConsoleCapture& iConsole, const std::string& iWhen)
{
    const std::string alerts = iConsole.alerts();
    if (!alerts.empty())
        throw xRenderError("the product failed " + iWhen + ":\n" + alerts.substr(0, alerts.size() - 1));
}

} // namespace

sLevels sLevels::of(const sAudio& iAudio)
{
    sLevels levels;
    double sum = 0.0;
    int64_t count = 0;
    for (const auto& channel : iAudio.fChannels)
        for (float sample : channel)
        {
            levels.fPeak = std::max(levels.fPeak, static_cast<double>(std::fabs(sample)));
            sum += static_cast<double>(sample) * sample;
            ++count;
        }
    levels.fRms = count > 0 ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
    return levels;
}

sRenderSummary renderFile(const sRenderOptions& iOptions, const std::string& iDefaultPlugin,
                          const std::string& iDefaultProduct, const tProgress& iProgress)
{
    const sAudio input = readAudioFile(iOptions.fInput);
    checkInput(input, iOptions.fInput);
    checkWritable(iOptions.fOutput);
    if (!iOptions.fSaveState.empty())
        checkWritable(iOptions.fSaveState);
    std::vector<uint8_t> loadedState;
    if (!iOptions.fLoadState.empty())
        loadedState = readWholeFile(iOptions.fLoadState);
    std::vector<sParamSetting> settings;
    if (!iOptions.fPreset.empty())
        settings = readPresetFile(iOptions.fPreset);
    settings.insert(settings.end(), iOptions.fParams.begin(), iOptions.fParams.end());
    if (!iOptions.fSnapshot.empty())
        checkWritable(iOptions.fSnapshot);

    // Alerts have no display here: they are traced, captured and reported.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    cPluginLibrary library(iOptions.fPlugin.empty() ? iDefaultPlugin : iOptions.fPlugin);
    cProductRoot root(iOptions.fProduct.empty() ? iDefaultProduct : iOptions.fProduct, library.description().fManufacturer,
                      library.description().fName);
    if (iOptions.fKeepRoot)
    {
        root.keep();
        std::fprintf(stderr, "pevrel-render: the plug-in's folder tree is %s\n", root.path().c_str());
    }
    cConsoleCapture console(root.path() + "/console.txt", iOptions.fVerbose);

    sRenderSummary summary;
    sAudio output;
    {
        PlugWrap::cAaxHostStandIn host;
        const sAcfClassFactory& factory = library.factory();
        if (!host.create([&] { return static_cast<juce::AudioProcessor*>(factory.fCreate()); },
                         [&](juce::AudioProcessor* iProcessor) { factory.fDestroy(iProcessor); }))
        {
            checkAlerts(console, "to boot");
            throw xRenderError("the plug-in library made no processor");
        }
        checkAlerts(console, "to boot");
        const int inputs = input.channelCount();
        if (!host.setLayout(inputs, 2))
            throw xRenderError("the plug-in refuses " + std::to_string(inputs) + " input channel(s)");
        const int block = iOptions.fBlockSize;
        host.prepare(input.fSampleRate, block);
        if (!loadedState.empty())
            host.loadState(juce::MemoryBlock(loadedState.data(), loadedState.size()));
        for (const sParamSetting& setting : settings)
            host.setParam(findParameter(host, setting.fName), setting.fValue);
        checkAlerts(console, "to take the state and parameters");
        // Open before the audio runs, so the meters and the history follow it.
        std::unique_ptr<cEditorSnapshot> snapshot;
        if (!iOptions.fSnapshot.empty())
        {
            snapshot = std::make_unique<cEditorSnapshot>(library, &host.processor());
            checkAlerts(console, "to open its editor");
        }

        summary.fLatency = std::max(0, host.processor().getLatencySamples());
        const int64_t inputFrames = input.frameCount();
        const auto tailFrames = static_cast<int64_t>(std::llround(iOptions.fTailSeconds * input.fSampleRate));
        const int64_t outputFrames = inputFrames + tailFrames;
        const int64_t totalFrames = outputFrames + summary.fLatency;
        output.fSampleRate = input.fSampleRate;
        output.fChannels.assign(2, std::vector<float>(static_cast<std::size_t>(outputFrames)));

        juce::AudioBuffer<float> buffer(2, block);
        juce::MidiBuffer midi;
        host.fPlayHead.set(120.0, 4, 4, 0.0, true);
        const auto started = std::chrono::steady_clock::now();
        int64_t nextReport = 0;
        for (int64_t start = 0; start < totalFrames; start += block)
        {
            const int frames = static_cast<int>(std::min<int64_t>(block, totalFrames - start));
            buffer.setSize(2, frames, false, false, true);
            buffer.clear();
            for (int c = 0; c < inputs; ++c)
            {
                const auto& channel = input.fChannels[static_cast<std::size_t>(c)];
                const int64_t available = std::clamp<int64_t>(inputFrames - start, 0, frames);
                if (available > 0)
                    buffer.copyFrom(c, 0, channel.data() + start, static_cast<int>(available));
            }
            midi.clear();
            host.process(buffer, midi);
            host.fPlayHead.advance(frames, input.fSampleRate);
            for (int i = 0; i < frames; ++i)
            {
                const int64_t at = start + i - summary.fLatency;
                if (at < 0 || at >= outputFrames)
                    continue;
                for (int c = 0; c < 2; ++c)
                    output.fChannels[static_cast<std::size_t>(c)][static_cast<std::size_t>(at)] = buffer.getSample(c, i);
            }
            // The picture shows the input in full swing, halfway through.
            if (snapshot && !snapshot->taken() && start + frames - summary.fLatency >= inputFrames / 2)
                snapshot->take();
            if (iProgress && start >= nextReport)
            {
                iProgress(static_cast<double>(start) / static_cast<double>(totalFrames));
                nextReport = start + totalFrames / 200 + 1;
            }
        }
        summary.fProcessSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (iProgress)
            iProgress(1.0);
        checkAlerts(console, "while processing");
        if (snapshot)
        {
            if (!snapshot->taken())
                snapshot->take();
            checkAlerts(console, "to draw its editor");
            snapshot->write(iOptions.fSnapshot);
        }

        if (!iOptions.fSaveState.empty())
        {
            const juce::MemoryBlock state = host.saveState();
            const auto* bytes = static_cast<const uint8_t*>(state.getData());
            writeFileAtomically(iOptions.fSaveState, std::vector<uint8_t>(bytes, bytes + state.getSize()));
        }
        summary.fSampleRate = input.fSampleRate;
        summary.fInputFrames = inputFrames;
        summary.fOutputFrames = outputFrames;
        summary.fInputChannels = inputs;
        summary.fOutputChannels = 2;
    }
    writeWavFile(iOptions.fOutput, output, iOptions.fFormat);
    summary.fIn = sLevels::of(input);
    summary.fOut = sLevels::of(output);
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
    char text[512];
    std::snprintf(text, sizeof(text),
                  "length   %.3f s (%lld frames at %.0f Hz, %d in -> %d out channels, latency %d)\n"
                  "input    peak %s, RMS %s\n"
                  "output   peak %s, RMS %s\n"
                  "time     %.3f s, %.1f x real time\n",
                  seconds, static_cast<long long>(iSummary.fOutputFrames), iSummary.fSampleRate, iSummary.fInputChannels,
                  iSummary.fOutputChannels, iSummary.fLatency, decibels(iSummary.fIn.fPeak).c_str(),
                  decibels(iSummary.fIn.fRms).c_str(), decibels(iSummary.fOut.fPeak).c_str(),
                  decibels(iSummary.fOut.fRms).c_str(), iSummary.fProcessSeconds,
                  iSummary.fProcessSeconds > 0.0 ? seconds / iSummary.fProcessSeconds : 0.0);
    return text;
}

} // namespace RenderHost

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
