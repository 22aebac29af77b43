#include "RenderHost/PluginEvents.h"

namespace RenderHost {

void cPluginEvents::sink(void* iContext, int32_t iKind, const char* iText, uint64_t iCount) noexcept
{
    auto& events = *static_cast<cPluginEvents*>(iContext);
    try
    {
        sPluginEvent event{static_cast<eHostEvent>(iKind), iText != nullptr ? iText : "", iCount};
        const std::lock_guard<std::mutex> lock(events.fLock);
        events.fEvents.push_back(std::move(event));
    }
    catch (...)
    {
        // Nothing unwinds into the plug-in's code; the run says what it lost.
        ++events.fLost;
    }
}

void cPluginEvents::nameProduct(const sProductNames& iNames)
{
    const std::lock_guard<std::mutex> lock(fLock);
    fNames = iNames;
}

std::vector<sPluginEvent> cPluginEvents::takeNew()
{
    const std::lock_guard<std::mutex> lock(fLock);
    std::vector<sPluginEvent> taken(fEvents.begin() + static_cast<std::ptrdiff_t>(fTaken), fEvents.end());
    fTaken = fEvents.size();
    for (sPluginEvent& event : taken)
        event.fText = fNames.shown(event.fText);
    return taken;
}

std::string cPluginEvents::alerts() const
{
    const std::lock_guard<std::mutex> lock(fLock);
    std::string found;
    for (const sPluginEvent& event : fEvents)
    {
        if (event.fKind != eHostEvent::Alert)
            continue;
        // Its lines as a terminal shows them: the CR LF line ends of the
        // product's texts end in a line feed alone.
        const std::string text = fNames.shown(event.fText);
        std::string alert;
        for (std::size_t at = 0; at < text.size(); ++at)
            if (!(text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n'))
                alert += text[at];
        while (!alert.empty() && (alert.back() == '\n' || alert.back() == ' '))
            alert.pop_back();
        // One failure often raises the same alert more than once.
        if (found.find(alert + "\n") == std::string::npos)
            found += alert + "\n";
    }
    return found;
}

uint64_t cPluginEvents::total(eHostEvent iKind) const
{
    const std::lock_guard<std::mutex> lock(fLock);
    uint64_t total = 0;
    for (const sPluginEvent& event : fEvents)
        if (event.fKind == iKind)
            total += event.fCount;
    return total;
}

} // namespace RenderHost
