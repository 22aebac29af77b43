#pragma once
// Where the host adaptor and the framework meet: the one unit that knows
// both, on the framework's side of the layers. Every plug-in binary (the AAX
// stand-in, the LV2 and the VST3, defined in plugins/) links it; the adaptor
// libraries below it take what they need of the framework as injected
// services (the instance factory, the globals reset, the desktop web
// launcher), so they build and test with fakes and include nothing of the
// framework.
//
// createPluginFilter (declared by JUCE's audio_processors module) is the JUCE
// factory: installs the scripted editor and the framework's web launcher
// (both idempotent), then makes a new JuceWrapFilter over the framework's
// instance and the process's idle handler, or null when construction failed
// (an alert with the fatal-error text and "createPluginFilter exception: "
// and the message, or "createPluginFilterunknown exception"). It records
// the filter it made (null on failure) with the adaptor, where a format
// entry reads it back (lastPluginFilterMadeOnThisThread).
//
// Threads: the host's message thread.
#include "PlugWrap/JUCE/JuceWrapFilter.h"

/// The framework's instance factory and globals reset for the reboot proxy.
sRebootServices frameworkRebootServices();
