#pragma once
// --preset: a preset text as the product's presets are written
// (comma-separated rows of a member name and its value, the value usually
// quoted: Mix,"0.7"), read as host parameter settings. Only host parameters
// belong in a preset the tool applies; the session checks the names.
//
// Threads: the tool's main thread.
#include "RenderHost/RenderOptions.h"

#include <string>
#include <vector>

namespace RenderHost {

/// The settings of preset file iPath in row order (rows without a name are
/// skipped). Throws xRenderError "cannot read \"P\"..." or "preset \"P\" row
/// N: \"Name\" needs a value from 0 to 1, not \"v\"".
std::vector<sParamSetting> readPresetFile(const std::string& iPath);

} // namespace RenderHost
