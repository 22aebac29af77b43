#pragma once
// Exported beside the ACF entry points: what a host tool needs beyond the
// processor's JUCE calls, without touching the library's classes (a tool
// carries its own JUCE). The renderer runs the plug-in's idle in rendered
// time, since the library's own idle timer needs a message loop the tool
// does not run, learns whether a state it loaded was taken, which
// setStateInformation cannot say, and hears what the plug-in refused,
// capped or silenced as events (LogUtils/HostEvents.h) instead of reading
// its trace.
//
// Threads: the thread that made the processor (the tool's message thread);
// the event sink is called from whichever thread reports. Every entry point
// catches everything.
#include "LogUtils/HostEvents.h"

#include <cstdint>

extern "C" {
/// One idle pass of iProcessor (made by ACFGetClassFactory's factory), as
/// the idle timer runs it.
void PevrelRunIdle(void* iProcessor);
/// Whether the last setStateInformation of iProcessor was taken: 1 taken,
/// 0 refused (a malformed chunk, or the plug-in failed on it), -1 no state
/// was given yet or iProcessor is not the library's.
int32_t PevrelStateLoaded(void* iProcessor);
/// Installs the sink that hears the library's events (null removes it);
/// set it before the first processor is made to hear its boot.
void PevrelSetHostEventSink(tHostEventSink iSink, void* iContext);
}

/// The entry points' names, for dlsym.
constexpr const char* kPevrelRunIdle = "PevrelRunIdle";
constexpr const char* kPevrelStateLoaded = "PevrelStateLoaded";
constexpr const char* kPevrelSetHostEventSink = "PevrelSetHostEventSink";
