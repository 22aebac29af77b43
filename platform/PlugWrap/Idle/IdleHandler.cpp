/*
 * Runs registered idlers in passes and chooses, from the measured load, which of two timers paces
 * them. The first registration starts the timers. From then on the fast callback advances fNextDue
 * and posts a tick, which arrives in plainTimerFired just as a plain expiry does; that method
 * settles the timer choice and then calls idleAll. List, flags and load times are used under
 * fMutex, while the fast callback works without it.
 */
#include "PlugWrap/Idle/IdleHandler.h"

#include "LogUtils/Trace.h"

#include <algorithm>
#include <cmath>

namespace PlugWrap {

namespace {
// The gap between the limits prevents flapping: at a load of 0.6 whichever timer is pacing stays.
constexpr double kLoadLeaveFast = 0.75;
constexpr double kLoadReturnFast = 0.5;

// Truncates, then lifts to at least 1: 16.67 becomes 16, and 0.4 becomes 1.
int wholeMilliseconds(double iPeriodMs)
{
    return std::max(1, static_cast<int>(iPeriodMs));
}
} // namespace

cIdleHandler::cIdleHandler(iIdleTimerDriver& iDriver) : fDriver(iDriver)
{
    fDriver.setClient(this);
}

cIdleHandler::~cIdleHandler()
{
    TakThreads::MutexLock lock(fMutex);
    stopTimers();
    fDriver.setClient(nullptr);
}

cIdleHandler& cIdleHandler::process()
{
    // Both live until the process ends; the driver first, so it outlives
    // the handler that stops its timers.
    static cJuceIdleTimerDriver driver;
    static cIdleHandler handler(driver);
    return handler;
}

void cIdleHandler::registerIdler(iIdler* iIdler, double iPeriodMs)
{
    if (isTraceEnabled())
        tracePrintf("registerIdler: %p, %g", static_cast<void*>(iIdler), iPeriodMs);
    TakThreads::MutexLock lock(fMutex);
    initIdleHandling(iPeriodMs);
    fIdlers.push_back(iIdler);
}

void cIdleHandler::unregisterIdler(iIdler* iIdler)
{
    if (isTraceEnabled())
        tracePrintf("unregisterIdler: %p", static_cast<void*>(iIdler));
    // Another thread waits here until a running pass ends, because idleAll holds the mutex across
    // each onIdle. A call from inside onIdle gets through, as the mutex is re-entrant.
    TakThreads::MutexLock lock(fMutex);
    auto found = std::find(fIdlers.begin(), fIdlers.end(), iIdler);
    if (found != fIdlers.end())
        fIdlers.erase(found);
    if (fIdlers.empty())
        stopTimers();
}

void cIdleHandler::stopTimers()
{
    // The fast timer is stopped and joined, never just deleted: its callback
    // may be running right now.
    if (fFastTimer)
        fDriver.stopFastTimer();
    if (fPlainTimer)
        fDriver.killPlainTimer();
    fFastTimer = false;
    fPlainTimer = false;
}

void cIdleHandler::initIdleHandling(double iPeriodMs)
{
    if (fPlainTimer)
        return;
    cTraceScope scope(true);
    scope.open("cIdleHandler::initIdleHandling");
    // Armed at the real period first, so it paces the passes if the fast timer does not start.
    fDriver.armPlainTimer(wholeMilliseconds(iPeriodMs));
    fPlainTimer = true;
    const double now = fDriver.now();
    fPeriod = iPeriodMs;
    // These must be written before startFastTimer, whose callback reads fPeriod and fNextDue.
    // Equal start and end times make the first load 0.
    fNextDue = now;
    fLastStart = now;
    fLastEnd = now;
    if (fDriver.startFastTimer())
    {
        fFastTimer = true;
        fDriver.armPlainTimer(kIdleTimerParkedMs);
        if (isTraceEnabled())
            tracePrintf("Successfully got a high-precision timer");
    }
}

// Must not take fMutex: stopFastTimer waits for this callback while its caller holds that mutex,
// so locking here could deadlock.
void cIdleHandler::fastTimerFired()
{
    cTraceScope scope(isTraceEnabled());
    if (isTraceEnabled())
        scope.open("cIdleHandler::TimerQueueCallback");
    // With period 16, due 100 and now 150, late is 50: three periods are skipped to 148, the next
    // due time is 164, and one tick is posted.
    const double late = fDriver.now() - fNextDue;
    if (late < -0.5)
        return;
    // Whole missed periods are skipped, none is made up.
    if (late > fPeriod)
        fNextDue += std::floor(late / fPeriod) * fPeriod;
    fNextDue += fPeriod;
    fDriver.postTick();
}

void cIdleHandler::plainTimerFired()
{
    if (isTraceEnabled())
        tracePrintf("VOID CALLBACK WindowsTimerProc(::HWND hwnd, ::UINT uMsg, ::UINT_PTR idEvent, ::DWORD dwTime)");
    TakThreads::MutexLock lock(fMutex);
    // A tick posted just before the last idler left finds nothing to do.
    if (!fPlainTimer)
        return;
    double span = fDriver.now() - fLastStart;
    if (!(span > 0.0))
        span = 1.0;
    // A pass from 1000 to 1013 seen at 1016 gives 13 / 16 = 0.81, which drops the fast timer.
    const double load = (fLastEnd - fLastStart) / span;
    if (fFastTimer && load > kLoadLeaveFast)
    {
        fDriver.stopFastTimer();
        fFastTimer = false;
        fDriver.armPlainTimer(wholeMilliseconds(fPeriod));
    }
    else if (!fFastTimer && !(load >= kLoadReturnFast) && fDriver.startFastTimer())
    {
        // fNextDue is stale after the pause; the skipping in fastTimerFired catches it up with a
        // single tick.
        fFastTimer = true;
        fDriver.armPlainTimer(kIdleTimerParkedMs);
    }
    fLastStart = fDriver.now();
    idleAll();
    fLastEnd = fDriver.now();
}

bool cIdleHandler::isRegistered(iIdler* iIdler) const
{
    return std::find(fIdlers.begin(), fIdlers.end(), iIdler) != fIdlers.end();
}

void cIdleHandler::idleAll()
{
    TakThreads::MutexLock lock(fMutex);
    // A modal loop inside onIdle dispatches timer ticks again: that nested
    // pass is skipped rather than re-entering idlers still in their onIdle.
    if (fInPass)
        return;
    fInPass = true;
    // Only the outermost pass gets this far, so fPass stays unchanged under the loop while onIdle
    // alters fIdlers.
    fPass = fIdlers;
    try
    {
        for (iIdler* idler : fPass)
            if (isRegistered(idler))
                idler->onIdle();
    }
    catch (...)
    {
        tracePrintf("idleAll unknown exception");
    }
    // Reached after an exception too; a flag left set would block all later passes.
    fInPass = false;
}

bool cIdleHandler::isRunning()
{
    TakThreads::MutexLock lock(fMutex);
    return fPlainTimer;
}

bool cIdleHandler::hasFastTimer()
{
    TakThreads::MutexLock lock(fMutex);
    return fFastTimer;
}

// Still answers the last period after the timers stop.
double cIdleHandler::getPeriod()
{
    TakThreads::MutexLock lock(fMutex);
    return fPeriod;
}

} // namespace PlugWrap
