#pragma once
// Where the host adaptor and the framework meet: the one unit that knows
// both. Every plug-in binary (the AAX stand-in, the LV2 and the VST3) links
// it; the adaptor libraries below it take what they need of the framework
// as injected services (the instance factory, the globals reset, the desktop
// web launcher), so they build and test with fakes.
//
// createPluginFilter (declared by JUCE's audio_processors module) is the JUCE
// factory: installs the scripted editor and the framework's web launcher
// (both idempotent), then makes a new JuceWrapFilter over the framework's
// instance and the process's idle handler, or null when construction failed
// (an alert with the fatal-error text and "createPluginFilter exception: "
// and the message, or "createPluginFilterunknown exception").
//
// Threads: the host's message thread.
#include "PlugWrap/JUCE/JuceWrapFilter.h"

/// The framework's instance factory and globals reset for the reboot proxy.
sRebootServices frameworkRebootServices();

/// The filter createPluginFilter last made on the calling thread; null when
/// that call failed or none was made there. A format entry that has JUCE's
/// client make the processor learns from it which filter its instance holds.
JuceWrapFilter* lastPluginFilterMadeOnThisThread();
