#pragma once
// The processor made and readied as a host readies one before it plays:
// made through the library's factory, given the input's channels and rate
// and the host block size, then the state to load and the parameter
// settings. Each step hears what the plug-in reported during it
// (PluginReports.h): alerts end the run, what changes the sound is warned of.
//
// Threads: the tool's main thread, the host's message and audio thread.
#include "PlugWrap/HostStandIn/AaxHostStandIn.h"
#include "RenderHost/PluginLibrary.h"
#include "RenderHost/RenderOptions.h"
#include "RenderHost/RunInputs.h"

namespace RenderHost {

/// Makes the processor and reports what its product said while booting.
/// Throws xRenderError "the product failed to boot:" with its alerts, or
/// "the plug-in library made no processor".
void bootProcessor(PlugWrap::cAaxHostStandIn& ioHost, cPluginLibrary& ioLibrary);

/// Sets the layout (iChannels in, 2 out) and prepares at iRate for host
/// blocks of iBlockSize frames. Throws xRenderError "the plug-in refuses N
/// input channel(s)".
void prepareProcessor(PlugWrap::cAaxHostStandIn& ioHost, cPluginLibrary& ioLibrary, int iChannels, double iRate,
                      int iBlockSize);

/// Loads iInputs' state, then sets its settings. Throws xRenderError "the
/// plug-in refused the state \"P\"" (with ": it is a state of \"A\", not of
/// \"B\"" for another product's), "unknown parameter \"N\"; the plug-in has:
/// ..." or "the product failed to take ..." with its alerts.
void applyStateAndParameters(PlugWrap::cAaxHostStandIn& ioHost, cPluginLibrary& ioLibrary,
                             const sRenderOptions& iOptions, const sRunInputs& iInputs);

} // namespace RenderHost
