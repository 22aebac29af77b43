#pragma once
// The run loop a Linux VST3 host gives a plug-in's view through its frame:
// the plug-in registers descriptors and timers, and the host calls their
// handlers from its one UI thread, the thread every other call into the
// plug-in comes from. Here that is whichever thread calls runFor; nothing
// is called outside it. A handler may register or unregister handlers (its
// own too) while it runs.
//
// Owned by the caller's stack: the reference count is not used, and
// handlers are not held (a plug-in unregisters them before they go). The
// unit that includes this defines INIT_CLASS_IID, or links a unit that does.
#include "pluginterfaces/gui/iplugview.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace PevrelTest {

class cHostRunLoop : public Steinberg::Linux::IRunLoop
{
public:
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iId, void** oObject) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual(iId, Steinberg::Linux::IRunLoop::iid) ||
            Steinberg::FUnknownPrivate::iidEqual(iId, Steinberg::FUnknown::iid))
        {
            *oObject = static_cast<Steinberg::Linux::IRunLoop*>(this);
            return Steinberg::kResultOk;
        }
        *oObject = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler* iHandler,
                                                       Steinberg::Linux::FileDescriptor iFd) override
    {
        if (iHandler == nullptr || iFd < 0)
            return Steinberg::kInvalidArgument;
        fWatches.push_back({iHandler, iFd});
        return Steinberg::kResultOk;
    }
    /// Drops every descriptor iHandler was registered for.
    Steinberg::tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler* iHandler) override
    {
        return removeHandler(fWatches, iHandler);
    }
    /// Calls iHandler every iMilliseconds (at least 1) until unregistered.
    Steinberg::tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* iHandler,
                                                Steinberg::Linux::TimerInterval iMilliseconds) override
    {
        if (iHandler == nullptr)
            return Steinberg::kInvalidArgument;
        // A zero interval would spin the loop; it fires every millisecond instead.
        const auto interval = std::chrono::milliseconds(std::max<Steinberg::Linux::TimerInterval>(1, iMilliseconds));
        fTimers.push_back({iHandler, ++fLastTimer, interval, tClock::now() + interval});
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* iHandler) override
    {
        return removeHandler(fTimers, iHandler);
    }

    /// Serves the descriptors and timers for iMilliseconds: a descriptor's
    /// handler when it can be read (or has hung up), a timer's when due.
    /// What is ready when it is called is served before it returns.
    void runFor(int iMilliseconds)
    {
        const tClock::time_point end = tClock::now() + std::chrono::milliseconds(iMilliseconds);
        tClock::time_point now = tClock::now();
        do
        {
            tClock::time_point wake = end;
            for (const sTimer& timer : fTimers)
                wake = std::min(wake, timer.fDue);
            const std::vector<sWatch> watched = fWatches;
            std::vector<pollfd> polled;
            for (const sWatch& watch : watched)
                polled.push_back({watch.fFd, POLLIN, 0});
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::max(wake - now, tClock::duration()));
            if (::poll(polled.data(), polled.size(), static_cast<int>(wait.count())) > 0)
                for (std::size_t i = 0; i < polled.size(); ++i)
                    if ((polled[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && isWatched(watched[i]))
                        watched[i].fHandler->onFDIsSet(watched[i].fFd);
            fireDueTimers();
            now = tClock::now();
        } while (now < end);
    }

private:
    using tClock = std::chrono::steady_clock;
    struct sWatch
    {
        Steinberg::Linux::IEventHandler* fHandler;
        Steinberg::Linux::FileDescriptor fFd;
    };
    struct sTimer
    {
        Steinberg::Linux::ITimerHandler* fHandler;
        /// Tells a registration from a later one of the same handler.
        Steinberg::uint64 fSerial;
        tClock::duration fInterval;
        tClock::time_point fDue;
    };

    /// Drops every registration of iHandler; kInvalidArgument when it had none.
    template <typename tEntry, typename tHandler>
    static Steinberg::tresult removeHandler(std::vector<tEntry>& ioEntries, const tHandler* iHandler)
    {
        const auto gone = std::remove_if(ioEntries.begin(), ioEntries.end(),
                                         [&](const tEntry& iEntry) { return iEntry.fHandler == iHandler; });
        if (gone == ioEntries.end())
            return Steinberg::kInvalidArgument;
        ioEntries.erase(gone, ioEntries.end());
        return Steinberg::kResultOk;
    }

    /// A handler unregistered by an earlier one in the same pass is not
    /// called for what was polled before.
    bool isWatched(const sWatch& iWatch) const
    {
        return std::any_of(fWatches.begin(), fWatches.end(), [&](const sWatch& iOther) {
            return iOther.fHandler == iWatch.fHandler && iOther.fFd == iWatch.fFd;
        });
    }

    void fireDueTimers()
    {
        const tClock::time_point now = tClock::now();
        const std::vector<sTimer> timers = fTimers;
        for (const sTimer& timer : timers)
        {
            if (timer.fDue > now)
                continue;
            const auto still = std::find_if(fTimers.begin(), fTimers.end(),
                                            [&](const sTimer& iOther) { return iOther.fSerial == timer.fSerial; });
            if (still == fTimers.end())
                continue;
            // Late ticks are dropped, not made up: the next is an interval on.
            still->fDue = now + still->fInterval;
            timer.fHandler->onTimer();
        }
    }

    std::vector<sWatch> fWatches;
    std::vector<sTimer> fTimers;
    Steinberg::uint64 fLastTimer = 0;
};

} // namespace PevrelTest
