#include "RenderHost/RenderSession.h"

#include "PlugWrap/HostStandIn/AaxHostStandIn.h"
#include "RenderHost/EditorSnapshot.h"
#include "RenderHost/FilesRead.h"
#include "RenderHost/Messages.h"
#include "RenderHost/PresetFile.h"
#include "RenderHost/PluginLibrary.h"
#include "RenderHost/ProductRoot.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")

namespace RenderHost {

namespace {

/// The rates the tool offers the engine.
constexpr double kMinimumRate = 8000.0;
constexpr double kMaximumRate = 384000.0;
/// Idle passes per second of rendered time, as a host's idle timer gives.
constexpr double kIdleRate = 60.0;

void checkInput(const cAudioFileReader& iInput, const std::string& iPath)
{
    if (iInput.channelCount() > 2)
        throw xRenderError(quotedText(iPath) + " has " + std::to_string(iInput.channelCount()) +
                           " channels; the plug-in takes 1 or 2");
    // As declared: the reader's whole number may stand for another rate.
    const sDeclaredFormat& declared = iInput.declared();
    const long double rate = declared.fFound ? declared.fSampleRate : iInput.sampleRate();
    if (!(rate >= kMinimumRate && rate <= kMaximumRate))
        throw xRenderError(quotedText(iPath) + " has " + describeRate(rate) + "; the plug-in takes 8000 to 384000 Hz");
    if (iInput.frameCount() < iInput.declaredFrameCount())
        printWarning(quotedText(iPath) + " is truncated: its header declares " +
                     std::to_string(iInput.declaredFrameCount()) + " frames, the file holds " +
                     std::to_string(iInput.frameCount()) + "; rendering those");
}

/// An output's path as typed and the place it names.
using tOutputPlaces = std::vector<std::pair<std::string, sOutputPlace>>;

/// Refuses two outputs that name the same file: one would replace the other.
void checkDistinctOutputs(const tOutputPlaces& iOutputs)
{
    for (std::size_t i = 0; i < iOutputs.size(); ++i)
        for (std::size_t j = i + 1; j < iOutputs.size(); ++j)
            if (iOutputs[i].second == iOutputs[j].second)
                throw xRenderError("cannot write " + quotedText(iOutputs[j].first) + ": the run writes " +
                                   quotedText(iOutputs[i].first) + " there already");
}

/// The state file's bytes, refused when they cannot be a state the plug-in
/// wrote: every chunk starts with "PEVR" and, holding entries, ends with the
/// 0x00 of its last value; anything else is another file or a cut one.
std::vector<uint8_t> readStateFile(const std::string& iPath)
{
    std::vector<uint8_t> bytes = readWholeFile(iPath, kLargestSettingsFile);
    if (bytes.size() < 4 || std::memcmp(bytes.data(), "PEVR", 4) != 0)
        throw xRenderError(quotedText(iPath) + " is not a state this plug-in saved (it does not start with \"PEVR\")");
    if (bytes.size() > 4 && bytes.back() != 0)
        throw xRenderError(quotedText(iPath) + " is a cut state: it ends inside an entry");
    return bytes;
}

/// The value of one entry of a state chunk ("PEVR", then key and value
/// texts, each ended by 0x00); empty when the chunk has no such entry.
std::string stateEntry(const juce::MemoryBlock& iState, const std::string& iKey)
{
    const char* bytes = static_cast<const char*>(iState.getData());
    const std::size_t size = iState.getSize();
    std::size_t at = 4;
    while (at < size)
    {
        const std::size_t keyEnd = std::find(bytes + at, bytes + size, '\0') - bytes;
        if (keyEnd >= size)
            break;
        const std::size_t valueEnd = std::find(bytes + keyEnd + 1, bytes + size, '\0') - bytes;
        if (valueEnd >= size)
            break;
        if (std::string(bytes + at, keyEnd - at) == iKey)
            return std::string(bytes + keyEnd + 1, valueEnd - keyEnd - 1);
        at = valueEnd + 1;
    }
    return {};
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
    throw xRenderError("unknown parameter " + quotedText(iName) + "; the plug-in has: " + known);
}

/// An image refusal as the plug-in reports it, "\"NAME\" was refused: CAUSE",
/// with NAME quoted as a name from the product's files is: on the line, and
/// cut short when long (a file in folders in folders), the cause after it.
std::string shownImageRefusal(const std::string& iText)
{
    constexpr std::string_view kRefused = "\" was refused: ";
    const std::size_t at = iText.rfind(kRefused);
    if (iText.empty() || iText.front() != '"' || at == std::string::npos || at == 0)
        return shownEnds(iText);
    return quotedText(std::string_view(iText).substr(1, at - 1)).append(kRefused.substr(1)) +
           iText.substr(at + kRefused.size());
}

/// A value held to its range is said to come from where the plug-in took it,
/// and it took a preset's values from the host: they are the preset's.
std::string fromPreset(std::string iHeld, const std::string& iPreset)
{
    constexpr std::string_view kFromHost = " from the host, outside ";
    const std::size_t at = iHeld.find(kFromHost);
    if (at != std::string::npos)
        iHeld.replace(at, kFromHost.size(), " from the preset " + quotedText(iPreset) + ", outside ");
    return iHeld;
}

/// Warns of what the plug-in reported that changes what it does, in the
/// tool's words; iStateFile names the state just loaded, whose values
/// these refusals are, iPreset the preset whose values the host's are.
void reportNotes(cPluginEvents& ioEvents, const std::string& iStateFile = {}, const std::string& iPreset = {})
{
    // A table can repeat a row thousands of times: the first few say what
    // is wrong, a count says how much.
    constexpr int kMostTableRows = 5;
    int tableRows = 0;
    for (const sPluginEvent& event : ioEvents.takeNew())
    {
        // Each report is one line of the plug-in's, and names in it come
        // from files (a link's name, a state's key): shownEnds keeps a line
        // feed in one from starting a line that reads as the tool's own.
        switch (event.fKind)
        {
            case eHostEvent::TableRow:
                if (++tableRows <= kMostTableRows)
                    printWarning(shownEnds(iPreset.empty() ? event.fText : fromPreset(event.fText, iPreset)));
                break;
            case eHostEvent::StateValueRefused:
                printWarning((iStateFile.empty()
                                  ? std::string("the plug-in refused a state value: ")
                                  : "the state " + quotedText(iStateFile) + " holds a value the plug-in refused: ") +
                             shownEnds(event.fText));
                break;
            case eHostEvent::BlockParameter:
                printWarning(shownEnds(iPreset.empty() ? event.fText : fromPreset(event.fText, iPreset)));
                break;
            case eHostEvent::EditorSideCapped:
                printWarning("the product's editor is too large: " + shownEnds(event.fText));
                break;
            case eHostEvent::NoAudioGraph:
                printWarning("the product built no audio graph: nothing feeds its output, which is silence");
                break;
            case eHostEvent::ScanRefused:
                printWarning("the plug-in refused part of the product: " + shownEnds(event.fText));
                break;
            case eHostEvent::ImageRefused:
                printWarning("the product's image " + shownImageRefusal(event.fText));
                break;
            default:
                break;
        }
    }
    if (tableRows > kMostTableRows)
        printWarning("Params.csv: " + std::to_string(tableRows - kMostTableRows) +
                     " more rows were skipped or changed (--verbose shows each)");
    if (const uint64_t lost = ioEvents.takeLost(); lost != 0)
        printWarning(std::to_string(lost) + " of the plug-in's reports were lost: the tool had no memory for them");
}

/// Fails with the plug-in's alerts when it raised any (a product that did
/// not boot, a script that failed), a long line cut in its middle.
void checkAlerts(const cPluginEvents& iEvents, const std::string& iWhen)
{
    const std::string alerts = iEvents.alerts();
    if (alerts.empty())
        return;
    // One alert a line or more, each ending in a line feed.
    std::string shown;
    for (std::size_t start = 0, end = 0; (end = alerts.find('\n', start)) != std::string::npos; start = end + 1)
        shown.append("\n").append(shownEnds(std::string_view(alerts).substr(start, end - start)));
    throw xRenderError("the product failed " + iWhen + ":" + shown);
}

} // namespace

void cLevelMeter::add(const float* iSamples, int64_t iCount)
{
    for (int64_t i = 0; i < iCount; ++i)
    {
        const float sample = iSamples[i];
        // What a 24-bit file cannot hold (JUCE limits it to full scale).
        if (!(std::fabs(sample) <= 1.0f))
            ++fBeyondFullScale;
        // Counted as silence, as the plug-in takes it: a level that is no
        // number says nothing of the rest.
        if (!std::isfinite(sample))
        {
            ++fNotFinite;
            continue;
        }
        fPeak = std::max(fPeak, static_cast<double>(std::fabs(sample)));
        fSum += static_cast<double>(sample) * sample;
    }
    fCount += iCount;
}

sLevels cLevelMeter::levels() const
{
    sLevels levels;
    levels.fPeak = fPeak;
    levels.fRms = fCount > 0 ? std::sqrt(fSum / static_cast<double>(fCount)) : 0.0;
    return levels;
}

sLevels sLevels::of(const sAudio& iAudio)
{
    cLevelMeter meter;
    for (const auto& channel : iAudio.fChannels)
        meter.add(channel.data(), static_cast<int64_t>(channel.size()));
    return meter.levels();
}

namespace {

/// What the run reads besides the audio: the state to load, the parameter
/// settings (the preset's, then the command line's), and every file read,
/// which no output may replace.
struct sRunInputs
{
    std::vector<uint8_t> fState;
    std::vector<sParamSetting> fSettings;
    /// How many of the settings, from the first, are the preset's.
    std::size_t fPresetSettings = 0;
    std::unique_ptr<cInputFile> fStateFile;
    std::unique_ptr<cInputFile> fPresetFile;
    cFilesRead fFiles;
};

sRunInputs readRunInputs(const sRenderOptions& iOptions, const cAudioFileReader& iInput)
{
    sRunInputs inputs;
    inputs.fFiles.add(iInput.file());
    if (!iOptions.fLoadState.empty())
    {
        inputs.fState = readStateFile(iOptions.fLoadState);
        inputs.fStateFile = std::make_unique<cInputFile>(iOptions.fLoadState);
        inputs.fFiles.add(*inputs.fStateFile);
    }
    if (!iOptions.fPreset.empty())
    {
        inputs.fSettings = readPresetFile(iOptions.fPreset);
        inputs.fPresetSettings = inputs.fSettings.size();
        inputs.fPresetFile = std::make_unique<cInputFile>(iOptions.fPreset);
        inputs.fFiles.add(*inputs.fPresetFile);
    }
    inputs.fSettings.insert(inputs.fSettings.end(), iOptions.fParams.begin(), iOptions.fParams.end());
    return inputs;
}

void checkOutputs(const sRenderOptions& iOptions, const cFilesRead& iRead)
{
    std::vector<std::string> outputs{iOptions.fOutput};
    for (const std::string* other : {&iOptions.fSaveState, &iOptions.fSnapshot})
        if (!other->empty())
            outputs.push_back(*other);
    tOutputPlaces places;
    for (const std::string& output : outputs)
    {
        checkWritable(output);
        iRead.checkNotRead(output);
        places.emplace_back(output, outputPlaceOf(output));
    }
    checkDistinctOutputs(places);
}

/// Makes the processor and reports what its product said while booting.
void bootProcessor(PlugWrap::cAaxHostStandIn& ioHost, cPluginLibrary& ioLibrary)
{
    const sAcfClassFactory& factory = ioLibrary.factory();
    interruptPoint("booting");
    if (!ioHost.create([&] { return static_cast<juce::AudioProcessor*>(factory.fCreate()); },
                       [&](juce::AudioProcessor* iProcessor) { factory.fDestroy(iProcessor); }))
    {
        checkAlerts(ioLibrary.events(), "to boot");
        throw xRenderError("the plug-in library made no processor");
    }
    checkAlerts(ioLibrary.events(), "to boot");
    // The product still boots, but a row it skipped or a default it
    // refused changes what it does: the user hears of each.
    reportNotes(ioLibrary.events());
}

void applyStateAndParameters(PlugWrap::cAaxHostStandIn& ioHost, cPluginLibrary& ioLibrary,
                             const sRenderOptions& iOptions, const sRunInputs& iInputs)
{
    if (!iInputs.fState.empty())
    {
        const juce::MemoryBlock loaded(iInputs.fState.data(), iInputs.fState.size());
        const juce::MemoryBlock before = ioHost.saveState();
        const bool passed = ioHost.loadState(loaded);
        checkAlerts(ioLibrary.events(), "to take the state");
        if (!passed || ioLibrary.stateLoaded(&ioHost.processor()) == 0)
            throw xRenderError("the plug-in refused the state " + quotedText(iOptions.fLoadState));
        // A product takes only its own states and those it names compatible,
        // and passes over any other without a word: a load of another
        // product's state that changed nothing was one of those.
        const std::string theirs = stateEntry(loaded, "StateProductName");
        const std::string ours = stateEntry(before, "StateProductName");
        if (theirs != ours && ioHost.saveState() == before)
            throw xRenderError("the plug-in refused the state " + quotedText(iOptions.fLoadState) +
                               ": it is a state of " + quotedText(theirs) + ", not of " + quotedText(ours));
        // It took the state, but a value it refused changes what it does.
        reportNotes(ioLibrary.events(), iOptions.fLoadState);
    }
    for (std::size_t i = 0; i < iInputs.fSettings.size(); ++i)
    {
        const sParamSetting& setting = iInputs.fSettings[i];
        ioHost.setParam(findParameter(ioHost, setting.fName), setting.fValue);
        // A value the plug-in holds to a range on the way in, it tells at
        // its next idle (a host's change must not wait to be traced): once
        // the preset's values are in, as a host's idle timer would run it.
        if (i + 1 == iInputs.fPresetSettings)
        {
            ioLibrary.idle(&ioHost.processor());
            checkAlerts(ioLibrary.events(), "to take the preset");
            reportNotes(ioLibrary.events(), {}, iOptions.fPreset);
        }
    }
    checkAlerts(ioLibrary.events(), "to take the state and parameters");
}

/// Everything the block loop reads and writes besides the processor.
struct sBlockLoop
{
    cAudioFileReader& fInput;
    cWavFileWriter& fOutput;
    cLevelMeter& fInputLevels;
    cLevelMeter& fOutputLevels;
    const cPluginLibrary& fLibrary;
    cEditorSnapshot* fSnapshot;
    const tProgress& fProgress;
};

/// Streams the input through the processor block by block and the output
/// (from the latency on) into the file; returns the processing's seconds.
double renderBlocks(PlugWrap::cAaxHostStandIn& ioHost, const sBlockLoop& iLoop, int iBlock, int iLatency,
                    int64_t iOutputFrames)
{
    const int channels = iLoop.fInput.channelCount();
    const double rate = iLoop.fInput.sampleRate();
    const int64_t inputFrames = iLoop.fInput.frameCount();
    const int64_t totalFrames = iOutputFrames + iLatency;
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
        buffer.setSize(2, frames, false, false, true);
        buffer.clear();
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
        ioHost.fPlayHead.advance(frames, rate);
        // The output starts once the latency has passed.
        const int64_t from = std::clamp<int64_t>(iLatency - start, 0, frames);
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
            nextReport = start + totalFrames / 200 + 1;
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

/// The run's files besides the audio, made under their temporary names with
/// the audio's and written once the audio has run.
struct sOtherOutputs
{
    std::optional<cFileReplacement> fSnapshot;
    std::optional<cFileReplacement> fState;
};

/// The places of the run's files as they were made: none may be another's.
void checkDistinctOutputs(cWavFileWriter& iOutput, const sOtherOutputs& iOthers)
{
    tOutputPlaces places{{iOutput.file().path(), iOutput.file().place()}};
    for (const std::optional<cFileReplacement>* file : {&iOthers.fState, &iOthers.fSnapshot})
        if (file->has_value())
            places.emplace_back((*file)->path(), (*file)->place());
    checkDistinctOutputs(places);
}

/// Puts the run's files in place as one step, once each is complete and
/// closed (a write the disk refuses leaves none in place): an interrupt
/// waits for all of them, and its message names them all.
void putInPlace(cWavFileWriter& ioOutput, sOtherOutputs& ioOthers)
{
    ioOutput.close();
    for (std::optional<cFileReplacement>* file : {&ioOthers.fSnapshot, &ioOthers.fState})
        if (file->has_value())
            (*file)->close();
    throwIfInterrupted();
    const cInterruptHold hold;
    // All checked before the first goes in place, each again as it goes.
    ioOutput.file().verify();
    for (std::optional<cFileReplacement>* file : {&ioOthers.fSnapshot, &ioOthers.fState})
        if (file->has_value())
            (*file)->verify();
    checkDistinctOutputs(ioOutput, ioOthers);
    try
    {
        if (ioOthers.fSnapshot)
        {
            ioOthers.fSnapshot->commit();
            interruptPoint("snapshot-in-place");
        }
        if (ioOthers.fState)
        {
            ioOthers.fState->commit();
            interruptPoint("state-in-place");
        }
        ioOutput.commit();
        interruptPoint("audio-in-place");
    }
    catch (const xRenderError& e)
    {
        // A rename refused after others: those stay, and the user hears of them.
        const std::string written = writtenFiles();
        if (written.empty())
            throw;
        throw xRenderError(std::string(e.what()) + " (already in place: " + written + ")");
    }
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
    checkOutputs(iOptions, inputs.fFiles);
    if (iOptions.fKeepRoot)
    {
        root.keep();
        printNote("the plug-in's folder tree is " + root.path());
    }
    // The plug-in reads the product through the tree, which is gone after
    // the run: what it says names the product where the user keeps it.
    library.events().nameProduct(root.names());
    cConsoleCapture console(root.path() + "/console.txt", iOptions.fVerbose, root.names());

    sRenderSummary summary;
    const double rate = input.sampleRate();
    throwIfInterrupted();
    // Every output's folder is held from here on: a folder swapped for a
    // link meanwhile cannot move an output onto a file the run reads.
    cWavFileWriter output(iOptions.fOutput, rate, 2, iOptions.fFormat, &inputs.fFiles);
    sOtherOutputs others;
    if (!iOptions.fSnapshot.empty())
        others.fSnapshot.emplace(iOptions.fSnapshot, &inputs.fFiles);
    if (!iOptions.fSaveState.empty())
        others.fState.emplace(iOptions.fSaveState, &inputs.fFiles);
    // Checked again as made: a folder swapped for a link since could lead
    // two names to one place.
    checkDistinctOutputs(output, others);
    cLevelMeter inputLevels;
    cLevelMeter outputLevels;
    {
        PlugWrap::cAaxHostStandIn host;
        bootProcessor(host, library);
        const int channels = input.channelCount();
        if (!host.setLayout(channels, 2))
            throw xRenderError("the plug-in refuses " + std::to_string(channels) + " input channel(s)");
        throwIfInterrupted();
        host.prepare(rate, iOptions.fBlockSize);
        // A product that built no graph is heard of as it is prepared.
        reportNotes(library.events());
        // A state that brings another latency (a look-ahead it keeps)
        // prepares the plug-in again as it loads.
        applyStateAndParameters(host, library, iOptions, inputs);
        throwIfInterrupted();
        // Open before the audio runs, so the meters and the history follow it.
        std::unique_ptr<cEditorSnapshot> snapshot;
        if (!iOptions.fSnapshot.empty())
        {
            snapshot = std::make_unique<cEditorSnapshot>(library, &host.processor());
            checkAlerts(library.events(), "to open its editor");
            reportNotes(library.events());
        }

        summary.fLatency = std::max(0, host.processor().getLatencySamples());
        const int64_t inputFrames = input.frameCount();
        const auto tailFrames = static_cast<int64_t>(std::llround(iOptions.fTailSeconds * rate));
        const int64_t outputFrames = inputFrames + tailFrames;
        const sBlockLoop loop{input, output, inputLevels, outputLevels, library, snapshot.get(), iProgress};
        summary.fProcessSeconds = renderBlocks(host, loop, iOptions.fBlockSize, summary.fLatency, outputFrames);
        if (iProgress)
            iProgress(1.0);
        checkAlerts(library.events(), "while processing");
        reportNotes(library.events());
        if (snapshot)
        {
            if (!snapshot->taken())
                snapshot->take();
            checkAlerts(library.events(), "to draw its editor");
            reportNotes(library.events());
            others.fSnapshot->write(snapshot->png());
        }

        if (others.fState)
        {
            const juce::MemoryBlock state = host.saveState();
            const auto* bytes = static_cast<const uint8_t*>(state.getData());
            others.fState->write(std::vector<uint8_t>(bytes, bytes + state.getSize()));
        }
        summary.fSampleRate = rate;
        summary.fInputFrames = inputFrames;
        summary.fOutputFrames = outputFrames;
        summary.fInputChannels = channels;
        summary.fOutputChannels = 2;
    }
    // Handed on as a host would: the effects drop such samples and the dry
    // path's are silenced at the output, neither of which the output shows.
    if (const int64_t notFinite = inputLevels.notFinite(); notFinite != 0)
        printWarning(quotedText(iOptions.fInput) + " holds " + std::to_string(notFinite) +
                     " samples that are not finite numbers; the plug-in drops them or silences what they reach");
    // Told once the processor is gone: its engines tell their whole counts
    // as they go.
    if (const uint64_t silenced = library.events().total(eHostEvent::SilencedOutput); silenced != 0)
        printWarning("the plug-in's output went wrong: " + std::to_string(silenced) +
                     " samples were not finite numbers and were replaced by silence");
    putInPlace(output, others);
    summary.fIn = inputLevels.levels();
    summary.fOut = outputLevels.levels();
    if (iOptions.fFormat == eOutputFormat::Int24)
        summary.fClippedSamples = outputLevels.beyondFullScale();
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
