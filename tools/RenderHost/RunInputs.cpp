#include "RenderHost/RunInputs.h"

#include "RenderHost/AudioHeader.h"
#include "RenderHost/Messages.h"
#include "RenderHost/PresetFile.h"

#include <cstring>

namespace RenderHost {

namespace {

/// The rates the tool offers the engine.
constexpr double kMinimumRate = 8000.0;
constexpr double kMaximumRate = 384000.0;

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

} // namespace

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

} // namespace RenderHost
