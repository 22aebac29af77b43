#pragma once
// The engine's resources served by the process-wide framework globals: what
// the plug-in instance installs when it boots, so "AudioBoot.lua" comes from
// domain "app" of the product's resources (folder or pack).
#include "Audio/AudioEngineResources.h"

#include <memory>

class iPevrelGlobals;

std::shared_ptr<iAudioEngineResources> makeGlobalsAudioEngineResources(std::shared_ptr<iPevrelGlobals> iGlobals);
