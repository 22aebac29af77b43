#pragma once
// The host events (LogUtils/HostEvents.h) a test hears while this object
// lives: its sink is installed for the scope and keeps each event's kind,
// text and count in order. One at a time in a process.
#include "LogUtils/HostEvents.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace PevrelTest {

class cHeardHostEvents
{
public:
    cHeardHostEvents() { setHostEventSink(&hear, this); }
    ~cHeardHostEvents() { setHostEventSink(nullptr, nullptr); }
    cHeardHostEvents(const cHeardHostEvents&) = delete;
    cHeardHostEvents& operator=(const cHeardHostEvents&) = delete;

    /// The texts of the events of iKind heard so far, in order.
    std::vector<std::string> texts(eHostEvent iKind) const
    {
        const std::lock_guard<std::mutex> lock(fLock);
        std::vector<std::string> found;
        for (const sEvent& event : fEvents)
            if (event.fKind == static_cast<int32_t>(iKind))
                found.push_back(event.fText);
        return found;
    }

private:
    struct sEvent
    {
        int32_t fKind;
        std::string fText;
        uint64_t fCount;
    };

    static void hear(void* iContext, int32_t iKind, const char* iText, uint64_t iCount)
    {
        auto& heard = *static_cast<cHeardHostEvents*>(iContext);
        const std::lock_guard<std::mutex> lock(heard.fLock);
        heard.fEvents.push_back({iKind, iText, iCount});
    }

    mutable std::mutex fLock;
    std::vector<sEvent> fEvents;
};

} // namespace PevrelTest
