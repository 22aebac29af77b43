#pragma once
// What the plug-in reported during a step of the run, in the tool's words:
// its alerts (a product that did not boot, a script that failed) end the
// run; what it skipped, held to a range, refused, capped or silenced is a
// warning, as that changes what the user hears. Names in the reports come
// from files, so each report is shown on its line, escaped and cut short.
//
// Threads: the tool's main thread.
#include "RenderHost/PluginEvents.h"

#include <cstdint>
#include <string>

namespace RenderHost {

/// Warns of what the plug-in reported since the last call that changes what
/// it does; iStateFile names the state just loaded, whose values these
/// refusals are, iPreset the preset whose values the host's are. A table's
/// rows beyond the first five are counted: "Params.csv: N more rows were
/// skipped or changed (--verbose shows each)".
void reportNotes(cPluginEvents& ioEvents, const std::string& iStateFile = {}, const std::string& iPreset = {});

/// Throws xRenderError "the product failed <iWhen>:" and each alert on a
/// line of its own when the plug-in raised any.
void checkAlerts(const cPluginEvents& iEvents, const std::string& iWhen);

/// Warns of samples that were no finite numbers once the processor is gone:
/// iInputNotFinite in the input iInput, and those the plug-in silenced at
/// its output (its engines tell their whole counts as they go).
void reportNotFinite(const std::string& iInput, int64_t iInputNotFinite, const cPluginEvents& iEvents);

} // namespace RenderHost
