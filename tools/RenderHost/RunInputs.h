#pragma once
// What a render reads before the plug-in runs: the input audio, checked for
// what the plug-in takes, the state to load and the preset, whose files
// stay open for the run so that no output can replace them.
//
// Threads: the tool's main thread.
#include "RenderHost/AudioFiles.h"
#include "RenderHost/FilesRead.h"
#include "RenderHost/RenderOptions.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace RenderHost {

/// Refuses input iInput (read from iPath) that the plug-in cannot take:
/// throws xRenderError "\"P\" has 3 channels; the plug-in takes 1 or 2" or
/// "\"P\" has <rate as declared>; the plug-in takes 8000 to 384000 Hz".
/// Warns "\"P\" is truncated: its header declares N frames, the file holds
/// M; rendering those".
void checkInput(const cAudioFileReader& iInput, const std::string& iPath);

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

/// Reads --load-state and --preset, iInput's file among the files read.
/// Throws xRenderError as readPresetFile does, "\"P\" is not a state this
/// plug-in saved (it does not start with \"PEVR\")" or "\"P\" is a cut
/// state: it ends inside an entry".
sRunInputs readRunInputs(const sRenderOptions& iOptions, const cAudioFileReader& iInput);

} // namespace RenderHost
