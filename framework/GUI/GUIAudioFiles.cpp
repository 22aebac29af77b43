/*
 * Implements the window's script functions for audio files: loading WAV files into numbered slots,
 * mixing and swapping their samples, comparing files, finding transients, and saving or drawing
 * the recorder's take. loadWavFile returns a slot index, which the length, rate, mix and swap
 * functions take as an argument. addSampleData replaces a slot's data with a mixed copy, and
 * swapWavData hands a slot's data to the window's wave swaps. Script numbers and sizes are checked
 * by scriptIndex, slot and refuseSize, which throw std::runtime_error. registerAudioFileFunctions
 * binds the script names to the members.
 */
#include "GUI/GUIAudioFiles.h"

#include "GUI/GUIScriptFunctions.h"
#include "GUI/GUIWaveSwap.h"
#include "GUI/LuaGGUIWindow.h"
#include "LogUtils/Trace.h"
#include "Model/Store.h"
#include "Resources/Cache/CacheKeys.h"
#include "Resources/Globals/PevrelGlobals.h"
#include "Resources/Utils/ResourceUtils.h"
#include "SampleStacks/KitPieceScan.h"
#include "System/Alert.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

using Diluculum::LuaValue;
using Diluculum::LuaValueList;

namespace {

/// A wave slot's own samples after a mix: made whole before anyone sees
/// them, never in the cache, never written again.
class cOwnSampleData final : public iSharedUserResource
{
public:
    cOwnSampleData(std::shared_ptr<cPevrelSampleData> iData, std::string iKey)
        : fData(std::move(iData)), fKey(std::move(iKey))
    {
    }
    std::shared_ptr<iUserResourceBase> get(bool) override { return fData; }
    // Does nothing because no file holds this mix: samples dropped here could not be read back.
    void unload() override {}
    const std::string& key() const override { return fKey; }

private:
    std::shared_ptr<cPevrelSampleData> fData;
    std::string fKey;
};

[[noreturn]] void fail(const std::string& iText)
{
    PEVREL_THROW(std::runtime_error(iText));
}

/// An optional argument: the default when the list is too short or it is nil.
const LuaValue* optional(const LuaValueList& iArgs, size_t iPosition)
{
    const LuaValue& value = scriptArgument(iArgs, iPosition);
    return value.isNil() ? nullptr : &value;
}

// Converts a script number without the undefined behaviour of casting one that does not fit: 3e9
// gives 2147483647 and -3e9 gives -2147483648. NaN is handled first because clamp would let it
// through to the cast.
int32_t saturatedInt(double iValue)
{
    if (std::isnan(iValue))
        return 0;
    return static_cast<int32_t>(std::clamp(iValue, -2147483648.0, 2147483647.0));
}

int32_t modelId(const char* iFunction, Model::iStore& iStore, const std::string& iName)
{
    const int32_t id = iStore.nameToId(iName.c_str());
    if (id < 0)
        fail(std::string(iFunction) + ": no model object " + iName);
    return id;
}

} // namespace

int32_t scriptIndex(const char* iFunction, const char* iWhat, const LuaValue& iValue)
{
    const double number = iValue.asNumber();
    // The bounds are exclusive and one past each end, so 2147483647.5 still passes and cuts to
    // 2147483647. The negated form also catches NaN, for which both comparisons are false.
    if (!(number > -2147483649.0 && number < 2147483648.0))
    {
        char text[64];
        std::snprintf(text, sizeof(text), "%g", number);
        fail(std::string(iFunction) + ": bad " + iWhat + " " + text);
    }
    return static_cast<int32_t>(number);
}

// Gives the gain for frame iIndex of iCount. Mode 0 is constant; a positive mode rises and a
// negative one falls along an exponential that spans a factor of 1000, or 60 dB. With gain 1 and 4
// frames, rising gives about 0.0056, 0.032, 0.18 and 1, falling about 0.18, 0.032, 0.0056 and
// 0.001. iCount must be above 0 in the fading modes; addSampleData does not call this for an empty
// range.
float fadeWeight(int iFadeMode, float iGain, int64_t iIndex, int64_t iCount)
{
    if (iFadeMode == 0)
        return iGain;
    const float count = static_cast<float>(iCount);
    const float step = iFadeMode > 0 ? static_cast<float>(iIndex + 1) : static_cast<float>(iCount - 1 - iIndex);
    return 0.001f * iGain * std::pow(10.0f, 3.0f * step / count);
}

// Writes the transients as the source text of a Lua table, one entry per transient with indices
// from 1 as Lua counts. An empty analysis gives "{}".
std::string transientTableText(const cTransientAnalysis& iAnalysis)
{
    std::string text = "{";
    char item[512];
    for (size_t i = 0; i < iAnalysis.fTransients.size(); ++i)
    {
        const cTransientInfo& t = iAnalysis.fTransients[i];
        const int index = static_cast<int>(i);
        std::snprintf(item, sizeof(item),
                      "[%d] = { peakVal=%.7f, transVal=%.7f, samplePos=%d, samplePosFrac=%.7f, spectralCentroid=%.7f, "
                      "halfAmpPos=%.7f, transientLength=%.7f, fpEnergy=%.7f, fingerPrint={ ",
                      index + 1, t.fPeakVal, t.fTransVal, t.fSamplePos, t.fSamplePosFrac, t.fSpectralCentroid,
                      getHalfAmpPos(iAnalysis, index), getTransientLength(iAnalysis, index), t.fFpEnergy);
        text += item;
        for (int k = 0; k < 9; ++k)
        {
            std::snprintf(item, sizeof(item), "%.7f, ", t.fFingerPrint[k]);
            text += item;
        }
        text.resize(text.size() - 2);
        text += " } },";
    }
    text += "}";
    return text;
}

// ---- Checks --------------------------------------------------------------------

int64_t cGUIAudioFiles::sizeLimit() const
{
    // A model without this object falls back to 0.2. The value is read on each call, so a changed
    // setting applies to the next check.
    const int32_t id = fWindow.getModel()->nameToId("ResourceCacheMaxUsage");
    const float gibibytes = id >= 0 ? fWindow.getModel()->getFloat(id) : 0.2f;
    return cLuaGGUIWindow::resourceCacheMaxBytes(gibibytes);
}

void cGUIAudioFiles::refuseSize(const char* iFunction, const char* iWhat, int64_t iBytes) const
{
    const int64_t limit = sizeLimit();
    if (iBytes >= 0 && iBytes <= limit)
        return;
    fail(std::string(iFunction) + ": " + iWhat + " of " + std::to_string(iBytes) +
         " bytes is past the resource cache's limit of " + std::to_string(limit) + " bytes");
}

// Resolves a slot argument to its entry. The reference points into fSlots and may go stale when
// loadWavFile appends, so use it within one call.
const cGUIAudioFiles::sWaveSlot& cGUIAudioFiles::slot(const char* iFunction, const LuaValueList& iArgs,
                                                      size_t iPosition) const
{
    const int32_t index = scriptIndex(iFunction, "wave slot", scriptArgument(iArgs, iPosition));
    if (index < 0 || static_cast<size_t>(index) >= fSlots.size())
        fail(std::string(iFunction) + ": no wave slot " + std::to_string(index));
    return fSlots[static_cast<size_t>(index)];
}

// Decodes a file into oSamples, interleaved by channel as spliceLoop reads it. The limit is
// checked on the worst case before parseWav runs: a 1000-byte file counts as 4000 bytes.
void cGUIAudioFiles::decodeFile(const char* iFunction, const std::string& iDomain, const std::string& iPath,
                                bool iFlat, std::vector<float>& oSamples, int& oChannels, int& oRate) const
{
    std::vector<char> bytes;
    getPevrelGlobals()->getRawResource(iDomain, iPath, iFlat, bytes);
    const size_t size = bytes.empty() ? 0 : bytes.size() - 1; // the NUL that getRawResource adds
    // A sample takes at least one byte of the file and four once decoded.
    refuseSize(iFunction, "the decoded file", static_cast<int64_t>(size) * 4);
    oChannels = 0;
    oRate = 0;
    parseWav(size, bytes.data(), oSamples, &oChannels, &oRate);
}

// ---- Slots -----------------------------------------------------------------------

void cGUIAudioFiles::loadWavFile(const LuaValueList& iArgs, LuaValueList& oResults)
{
    const std::string& domain = scriptArgument(iArgs, 1).asString();
    const std::string& path = scriptArgument(iArgs, 2).asString();
    const bool flat = scriptArgument(iArgs, 3).asBoolean();
    const std::shared_ptr<iPevrelGlobals> globals = getPevrelGlobals();
    // A missing file is an ordinary answer, index -1, while a file that holds no sample data
    // throws.
    if (!globals->resourceExists(domain, path, flat))
    {
        oResults.emplace_back(-1);
        return;
    }
    // Capping the size at a quarter of the int64 maximum keeps the multiplication by 4 from
    // overflowing; a 1 MB file is checked as 4 MB.
    refuseSize("loadWavFile", "the decoded file",
               static_cast<int64_t>(std::min<uint64_t>(globals->getResourceSize(domain, path, flat),
                                                       std::numeric_limits<int64_t>::max() / 4)) * 4);
    sWaveSlot entry;
    entry.fResource =
        globals->getCachedResource(globals->makeResourceKey(kSampleDataResourceKind, domain, path, flat, ""));
    // Confirms that samples are there before the slot is added, so a failed load leaves fSlots as
    // it was and gives the script no index.
    tWaveData data(entry.fResource, false);
    if (!data)
        fail("loadWavFile: no sample data in " + resourceAsString(domain.c_str(), path.c_str()));
    entry.fDomain = domain;
    entry.fPath = path;
    entry.fFlat = flat;
    fSlots.push_back(std::move(entry));
    oResults.emplace_back(static_cast<int32_t>(fSlots.size() - 1));
}

void cGUIAudioFiles::getWavLength(const LuaValueList& iArgs, LuaValueList& oResults)
{
    tWaveData data(slot("getWavLength", iArgs, 1).fResource, false);
    oResults.emplace_back(data ? data->getNumFrames() : 0);
}

void cGUIAudioFiles::getWavRate(const LuaValueList& iArgs, LuaValueList& oResults)
{
    tWaveData data(slot("getWavRate", iArgs, 1).fResource, false);
    oResults.emplace_back(data ? data->getSampleRate() : 0);
}

// Mixes a range of one slot's channel into a channel of another, or of the same slot, with
// optional fade and gain. The slot changes only after the checks have passed and the copy is
// complete.
void cGUIAudioFiles::addSampleData(const LuaValueList& iArgs, LuaValueList&)
{
    static const char* const kName = "addSampleData";
    showAlert("DEPRECATED, is this used? addSampleData");
    const sWaveSlot& sourceSlot = slot(kName, iArgs, 1);
    const int64_t sourceOffset = scriptIndex(kName, "source offset", scriptArgument(iArgs, 2));
    const int32_t sourceChannel = scriptIndex(kName, "source channel", scriptArgument(iArgs, 3));
    const int64_t count = scriptIndex(kName, "frame count", scriptArgument(iArgs, 4));
    const size_t targetIndex = static_cast<size_t>(&slot(kName, iArgs, 5) - fSlots.data());
    const int64_t targetOffset = scriptIndex(kName, "target offset", scriptArgument(iArgs, 6));
    const int32_t targetChannel = scriptIndex(kName, "target channel", scriptArgument(iArgs, 7));
    const LuaValue* fade = optional(iArgs, 8);
    const LuaValue* gainValue = optional(iArgs, 9);
    const int fadeMode = fade != nullptr ? scriptIndex(kName, "fade mode", *fade) : 0;
    const float gain = gainValue != nullptr ? static_cast<float>(gainValue->asNumber()) : 1.0f;

    tWaveData source(sourceSlot.fResource, false);
    tWaveData target(fSlots[targetIndex].fResource, false);
    if (!source || !target)
        fail(std::string(kName) + ": no sample data");
    auto checkRange = [&](const cPevrelSampleData& iData, int32_t iChannel, int64_t iOffset, const char* iWhich) {
        if (iChannel < 0 || iChannel >= iData.getNumChannels())
            fail(std::string(kName) + ": no " + iWhich + " channel " + std::to_string(iChannel));
        // With 100 frames, offset 60 and count 40 pass while count 41 is refused. Both are int64
        // holding int32 values, so the sum cannot overflow.
        if (count < 0 || iOffset < 0 || iOffset + count > iData.getNumFrames())
            fail(std::string(kName) + ": " + iWhich + " frames " + std::to_string(iOffset) + " to " +
                 std::to_string(iOffset + count) + " outside its " + std::to_string(iData.getNumFrames()) +
                 " frames");
    };
    checkRange(*source, sourceChannel, sourceOffset, "source");
    checkRange(*target, targetChannel, targetOffset, "target");
    refuseSize(kName, "the mixed copy", target->getSampleBytes());

    // Published data may be playing: the mix goes into a copy of the target,
    // which becomes the slot's own data (swapWavData hands it over).
    const float* from = source->getChannelBegin(sourceChannel) + sourceOffset;
    // source stays alive through this call, which keeps from valid. When both slots are the same,
    // the loop reads the untouched original and writes to the copy, so mixed frames do not feed
    // back into the sum.
    std::shared_ptr<cPevrelSampleData> mixed =
        cPevrelSampleData::makeEdited(*target, [&](int iChannel, float* ioSamples, int) {
            if (iChannel != targetChannel)
                return;
            float* to = ioSamples + targetOffset;
            for (int64_t i = 0; i < count; ++i)
                to[i] += fadeMode == 0 && gain == 1.0f ? from[i] : fadeWeight(fadeMode, gain, i, count) * from[i];
        });
    sWaveSlot& targetSlot = fSlots[targetIndex];
    targetSlot.fResource =
        std::make_shared<cOwnSampleData>(std::move(mixed), "mixed:" + std::to_string(targetIndex) + ":" +
                                                               targetSlot.fDomain + ":" + targetSlot.fPath);
}

void cGUIAudioFiles::swapWavData(const LuaValueList& iArgs, LuaValueList&)
{
    static const char* const kName = "swapWavData";
    const sWaveSlot& entry = slot(kName, iArgs, 1);
    const std::string& name = scriptArgument(iArgs, 2).asString();
    const LuaValue* keep = optional(iArgs, 3);
    // A missing or nil third argument counts as false. The handle is made as a shared_ptr because
    // swapWaveData takes it over and may need it after this call.
    auto data = std::make_shared<tWaveData>(entry.fResource, keep != nullptr && keep->asBoolean());
    if (!*data)
        fail(std::string(kName) + ": no sample data in wave slot");
    swapWaveData(fWindow.getWaveSwaps(), *fWindow.getModel(), fWindow.getObserverHandle(), name, std::move(data));
}

// ---- Files ------------------------------------------------------------------------

void cGUIAudioFiles::compareWavFiles(const LuaValueList& iArgs, LuaValueList& oResults)
{
    static const char* const kName = "compareWavFiles";
    std::vector<float> first;
    std::vector<float> second;
    int firstChannels = 0;
    int secondChannels = 0;
    int rate = 0;
    decodeFile(kName, scriptArgument(iArgs, 1).asString(), scriptArgument(iArgs, 2).asString(),
               scriptArgument(iArgs, 3).asBoolean(), first, firstChannels, rate);
    decodeFile(kName, scriptArgument(iArgs, 4).asString(), scriptArgument(iArgs, 5).asString(),
               scriptArgument(iArgs, 6).asBoolean(), second, secondChannels, rate);
    // Files that cannot be compared sample by sample give 1: an empty first file, unequal lengths,
    // or equal totals split over different channel counts, such as 4 mono samples against 2 stereo
    // frames. A real difference may also be 1, so the value alone does not tell the cases apart.
    if (first.empty() || first.size() != second.size() || firstChannels != secondChannels)
    {
        oResults.emplace_back(1);
        return;
    }
    // The result is the largest absolute difference, so equal samples give 0; the sample rates
    // play no part.
    float largest = 0.0f;
    for (size_t i = 0; i < first.size(); ++i)
        largest = std::max(largest, std::fabs(first[i] - second[i]));
    oResults.emplace_back(largest);
}

// Finds a loop's transients and publishes them twice: as raw bytes in model strings, together with
// the two curves, and as Lua table text in the result, followed by the frame count. Names and
// numbers are resolved first, so a bad argument fails before any decoding.
void cGUIAudioFiles::spliceLoop(const LuaValueList& iArgs, LuaValueList& oResults)
{
    static const char* const kName = "spliceLoop";
    const std::string& domain = scriptArgument(iArgs, 1).asString();
    const std::string& path = scriptArgument(iArgs, 2).asString();
    const bool flat = scriptArgument(iArgs, 3).asBoolean();
    const int32_t segments = scriptIndex(kName, "segment count", scriptArgument(iArgs, 4));
    Model::iStore& store = *fWindow.getModel();
    const int32_t recordsId = modelId(kName, store, scriptArgument(iArgs, 5).asString());
    const int32_t firstCurveId = modelId(kName, store, scriptArgument(iArgs, 6).asString());
    const int32_t secondCurveId = modelId(kName, store, scriptArgument(iArgs, 7).asString());
    const float control1 = static_cast<float>(scriptArgument(iArgs, 8).asNumber());
    const float control2 = static_cast<float>(scriptArgument(iArgs, 9).asNumber());
    const float control3 = static_cast<float>(scriptArgument(iArgs, 10).asNumber());
    if (segments < 1)
        fail(std::string(kName) + ": bad segment count " + std::to_string(segments));
    // Two curves of one four-byte float per segment: 1000 segments need 8000 bytes.
    refuseSize(kName, "the segment curves", static_cast<int64_t>(segments) * 2 * 4);

    std::vector<float> samples;
    int channels = 0;
    int rate = 0;
    decodeFile(kName, domain, path, flat, samples, channels, rate);
    // Every channel of a frame averaged (for stereo the pair's mean).
    std::vector<float> mono;
    if (channels <= 1)
        mono.swap(samples);
    else
    {
        // Integer division drops an incomplete last frame: 7 stereo samples give 3 frames.
        const size_t frames = samples.size() / static_cast<size_t>(channels);
        mono.resize(frames);
        for (size_t f = 0; f < frames; ++f)
        {
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c)
                sum += samples[f * static_cast<size_t>(channels) + static_cast<size_t>(c)];
            mono[f] = channels == 2 ? sum * 0.5f : sum / static_cast<float>(channels);
        }
    }
    // Frame counts are int32 from here on, so longer input is cut at that maximum instead of
    // wrapping to a negative count.
    const int32_t frames = static_cast<int32_t>(std::min<size_t>(mono.size(), std::numeric_limits<int32_t>::max()));
    const float* channel = mono.data();
    analyseTransients(fTransients, &channel, 1, rate, frames, segments, control1, control2, control3);

    const auto bytesOf = [](const auto& iVector) {
        return static_cast<int32_t>(iVector.size() * sizeof(iVector[0]));
    };
    // The records go out as their memory image with an explicit byte count, since they may contain
    // zero bytes. A reader must use the same record layout, so changing that struct changes the
    // stored format.
    store.setString(recordsId, reinterpret_cast<const char*>(fTransients.fTransients.data()),
                    bytesOf(fTransients.fTransients));
    store.setString(firstCurveId, reinterpret_cast<const char*>(fTransients.fPeakCurve.data()),
                    bytesOf(fTransients.fPeakCurve));
    store.setString(secondCurveId, reinterpret_cast<const char*>(fTransients.fOnsetCurve.data()),
                    bytesOf(fTransients.fOnsetCurve));
    oResults.emplace_back(transientTableText(fTransients));
    oResults.emplace_back(frames);
}

// ---- Audio recorder --------------------------------------------------------------

void cGUIAudioFiles::saveWaveFileFromAudioRecorder(const LuaValueList& iArgs, LuaValueList& oResults)
{
    const std::string& path = scriptArgument(iArgs, 1).asString();
    const LuaValue* fade = optional(iArgs, 2);
    const LuaValue* from = optional(iArgs, 3);
    const LuaValue* to = optional(iArgs, 4);
    const LuaValue* absolute = optional(iArgs, 5);
    const float fadeSeconds = fade != nullptr ? static_cast<float>(fade->asNumber()) : 0.0f;
    const int32_t start = from != nullptr ? saturatedInt(from->asNumber()) : 0;
    const int32_t end = to != nullptr ? saturatedInt(to->asNumber()) : 0;
    const bool isAbsolute = absolute != nullptr && absolute->asBoolean();

    // Without a recorder or a recording the call returns no result, the same as a successful save;
    // only an error yields a text.
    Model::iAudioScratchPad* pad = fWindow.getModel()->getAudioScratchPad();
    if (pad == nullptr || !pad->hasRecording())
        return;
    int32_t size = 0;
    // The image stays locked from here until unlockWave. Both handlers turn an exception into a
    // result text instead of passing it on, so control reaches the unlock after a failed save as
    // well.
    const void* image = pad->lockWave(size, fadeSeconds, start, end, isAbsolute);
    if (image == nullptr)
        return;
    try
    {
        getPevrelGlobals()->saveRawResource("user", path, false, image, size);
    }
    catch (const std::exception& error)
    {
        oResults.emplace_back(std::string("Error in saveWaveFileFromAudioRecorder:") + error.what());
    }
    catch (...)
    {
        oResults.emplace_back("Unknown error in saveWaveFileFromAudioRecorder (...)");
    }
    pad->unlockWave(image);
}

void cGUIAudioFiles::getWavePointsFromAudioRecorder(const LuaValueList& iArgs, LuaValueList&)
{
    static const char* const kName = "getWavePointsFromAudioRecorder";
    Model::iStore& store = *fWindow.getModel();
    const int32_t id = modelId(kName, store, scriptArgument(iArgs, 1).asString());
    const int32_t points = scriptIndex(kName, "point count", scriptArgument(iArgs, 2));
    const LuaValue* from = optional(iArgs, 3);
    const LuaValue* to = optional(iArgs, 4);
    const LuaValue* absolute = optional(iArgs, 5);
    const double start = from != nullptr ? from->asNumber() : 0.0;
    const double end = to != nullptr ? to->asNumber() : 1.0;
    const bool isAbsolute = absolute != nullptr && absolute->asBoolean();
    if (points < 0)
        fail(std::string(kName) + ": bad point count " + std::to_string(points));
    // Checked before reserve, so a huge point count from a script gets a clear error instead of an
    // attempted allocation.
    refuseSize(kName, "the points", static_cast<int64_t>(points) * 4);

    Model::iAudioScratchPad* pad = store.getAudioScratchPad();
    if (pad == nullptr)
        return;
    // Relative limits are scaled by the recording's length: with 48000 frames, 0.25 becomes 12000.
    // Absolute ones are used as given, so the default end of 1 then means 1, not the whole
    // recording.
    const double length = pad->getFrameCount();
    const int32_t first = saturatedInt(isAbsolute ? start : length * start);
    const int32_t last = saturatedInt(isAbsolute ? end : length * end);
    std::vector<float> overview;
    overview.reserve(static_cast<size_t>(points));
    pad->getOverview(first, last, isAbsolute, points, overview);
    store.setString(id, reinterpret_cast<const char*>(overview.data()),
                    static_cast<int32_t>(overview.size() * sizeof(float)));
}

// ---- Samples ------------------------------------------------------------------------

void cGUIAudioFiles::scanAndManageSamples(const LuaValueList& iArgs, LuaValueList&)
{
    // Takes the table's values and ignores its keys. The names are collected first, so an entry
    // that is not text fails before the scan starts.
    std::vector<std::string> domains;
    for (const auto& entry : scriptArgument(iArgs, 1).asTable())
        domains.push_back(entry.second.asString());
    loadKitPieceStacks(*getPevrelGlobals(), domains);
}

// ---- Registration ----------------------------------------------------------------

void registerAudioFileFunctions(cLuaGGUIWindow& ioWindow)
{
    using tMember = void (cGUIAudioFiles::*)(const LuaValueList&, LuaValueList&);
    static const std::pair<const char*, tMember> kFunctions[] = {
        {"loadWavFile", &cGUIAudioFiles::loadWavFile},
        {"getWavLength", &cGUIAudioFiles::getWavLength},
        {"getWavRate", &cGUIAudioFiles::getWavRate},
        {"addSampleData", &cGUIAudioFiles::addSampleData},
        {"swapWavData", &cGUIAudioFiles::swapWavData},
        {"compareWavFiles", &cGUIAudioFiles::compareWavFiles},
        {"spliceLoop", &cGUIAudioFiles::spliceLoop},
        {"scanAndManageSamples", &cGUIAudioFiles::scanAndManageSamples},
        {"saveWaveFileFromAudioRecorder", &cGUIAudioFiles::saveWaveFileFromAudioRecorder},
        {"getWavePointsFromAudioRecorder", &cGUIAudioFiles::getWavePointsFromAudioRecorder},
    };
    // The lambdas keep a bare pointer, so the window must outlive its registered functions.
    // getAudioFiles is called at each invocation rather than once here.
    cLuaGGUIWindow* window = &ioWindow;
    // member is captured through an initialiser because C++17 does not let a lambda capture a
    // structured binding directly.
    for (const auto& [name, member] : kFunctions)
        ioWindow.addScriptFunction(name, [window, member = member](const LuaValueList& iArgs, LuaValueList& oResults) {
            (window->getAudioFiles().*member)(iArgs, oResults);
        });
}
