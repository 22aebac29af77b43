#pragma once
// What the loaded plug-in reports as it runs (LogUtils/HostEvents.h): the
// rows its table skipped, the values it held or refused, an editor side it
// capped, the alerts it had no display for, the output it silenced, a graph
// it did not build, an image of the product it refused. The run reads them
// here, kept in the order they came, instead of matching the texts of the
// plug-in's trace.
//
// Threads: the plug-in reports from any of its threads (the sink); the run
// reads on the tool's main thread.
#include "LogUtils/HostEvents.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace RenderHost {

struct sPluginEvent
{
    eHostEvent fKind = eHostEvent::TableRow;
    std::string fText;
    uint64_t fCount = 0;
};

class cPluginEvents
{
public:
    /// The sink the plug-in library is given, with this object as context.
    static void sink(void* iContext, int32_t iKind, const char* iText, uint64_t iCount);

    /// The events since the last call, in order.
    std::vector<sPluginEvent> takeNew();
    /// The texts of the alerts so far, each once, one per line (without
    /// the blanks and line ends they close with); empty when none.
    std::string alerts() const;
    /// The counts of every event of iKind so far, added up.
    uint64_t total(eHostEvent iKind) const;

private:
    mutable std::mutex fLock;
    std::vector<sPluginEvent> fEvents;
    std::size_t fTaken = 0;
};

} // namespace RenderHost
