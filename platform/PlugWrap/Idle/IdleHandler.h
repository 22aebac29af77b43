#pragma once
// The idle timer: one service for the whole process that runs every
// registered iIdler (one per plug-in object) one after another on the
// message thread, once per idle period.
//
// Two timers pace it. A plain periodic timer on the message thread, and a
// 1 ms timer on a thread of its own whose callback only decides when a
// period is due and then makes the message thread run the same procedure as
// a plain-timer expiry. While the fast timer runs the plain one is parked.
// The service measures the share of each interval the idle work uses: above
// 0.75 it drops the fast timer and lets the plain timer pace the passes,
// below 0.5 it takes the fast timer back.
//
// Threads: registerIdler, unregisterIdler and idleAll are guarded by one
// re-entrant mutex; the timer procedure and every onIdle run on the message
// thread; the fast-timer callback touches only the due time and never calls
// an idler. Stopping the fast timer waits for a running callback, so no
// callback outlives the last unregistration or the service.
//
// A pass iterates a copy of the list: an idler unregistered during the pass
// (a modal loop inside onIdle may close a plug-in) is skipped, one added
// waits for the next pass, and a pass started from within a pass is
// skipped. An exception out of an idler ends the pass and is logged.
//
// The platform (timers, posting, clock) sits behind iIdleTimerDriver;
// cJuceIdleTimerDriver is the one the process uses, tests drive their own.
#include "PlugWrap/PlugWrap.h"
#include "TakThreads/TakThreads.h"

#include <memory>
#include <vector>

namespace PlugWrap {

/// What the driver calls back.
class iIdleTimerClient
{
public:
    /// Message thread: the plain timer expired or a posted tick arrived.
    virtual void plainTimerFired() = 0;
    /// Fast-timer thread, every millisecond.
    virtual void fastTimerFired() = 0;

protected:
    ~iIdleTimerClient() = default;
};

/// The four platform operations the idle timer needs.
class iIdleTimerDriver
{
public:
    virtual ~iIdleTimerDriver() = default;
    /// Where the callbacks go; set once, before any timer starts.
    virtual void setClient(iIdleTimerClient* iClient) = 0;
    /// Message thread: starts the plain timer or re-arms it with a new
    /// interval (ms, at least 1; kIdleTimerParkedMs parks it).
    virtual void armPlainTimer(int iIntervalMs) = 0;
    virtual void killPlainTimer() = 0;
    /// Starts the 1 ms timer; false when the platform cannot give one.
    virtual bool startFastTimer() = 0;
    /// Stops the 1 ms timer and waits for a running callback to return.
    virtual void stopFastTimer() = 0;
    /// Fast-timer thread: makes the message thread call plainTimerFired soon.
    virtual void postTick() = 0;
    /// High-resolution clock, milliseconds.
    virtual double now() = 0;
};

/// Interval that parks the plain timer.
constexpr int kIdleTimerParkedMs = 0x7fffffff;

class cIdleHandler final : private iIdleTimerClient
{
public:
    /// The driver outlives the handler.
    explicit cIdleHandler(iIdleTimerDriver& iDriver);
    /// Stops both timers (waiting for a running fast callback).
    ~cIdleHandler();
    cIdleHandler(const cIdleHandler&) = delete;
    cIdleHandler& operator=(const cIdleHandler&) = delete;

    /// The process's service, driven by JUCE timers; made on first use.
    static cIdleHandler& process();

    /// Appends iIdler (the same idler may be registered twice). The first
    /// registration while stopped starts the timers with iPeriodMs; later
    /// ones keep the running period.
    void registerIdler(iIdler* iIdler, double iPeriodMs);
    /// Removes the first entry equal to iIdler; stops both timers when the
    /// list becomes empty. Once it returns, iIdler is not called again.
    void unregisterIdler(iIdler* iIdler);
    /// One pass over the idlers, as a timer tick runs it.
    void idleAll();

    /// For tests and diagnostics.
    bool isRunning();
    bool hasFastTimer();
    double getPeriod();

private:
    void plainTimerFired() override;
    void fastTimerFired() override;
    void initIdleHandling(double iPeriodMs);
    void stopTimers();
    bool isRegistered(iIdler* iIdler) const;

    iIdleTimerDriver& fDriver;
    TakThreads::Mutex fMutex;
    std::vector<iIdler*> fIdlers;
    /// The list a pass walks; reused so a pass does not allocate once warm.
    std::vector<iIdler*> fPass;
    bool fInPass = false;
    bool fPlainTimer = false;
    bool fFastTimer = false;
    /// Written while the fast timer is stopped, then read by its callback.
    double fPeriod = 1000.0 / 60.0;
    /// Owned by the fast-timer thread while that runs.
    double fNextDue = 0.0;
    double fLastStart = 0.0;
    double fLastEnd = 0.0;
};

/// The JUCE platform: a juce::Timer as the plain timer, a
/// juce::HighResolutionTimer as the fast one, MessageManager::callAsync to
/// post, Time::getMillisecondCounterHiRes as the clock. Message thread only
/// (except postTick); a tick posted before destruction is dropped.
class cJuceIdleTimerDriver final : public iIdleTimerDriver
{
public:
    cJuceIdleTimerDriver();
    ~cJuceIdleTimerDriver() override;
    void setClient(iIdleTimerClient* iClient) override;
    void armPlainTimer(int iIntervalMs) override;
    void killPlainTimer() override;
    bool startFastTimer() override;
    void stopFastTimer() override;
    void postTick() override;
    double now() override;

private:
    struct cTimers;
    std::unique_ptr<cTimers> fTimers;
};

} // namespace PlugWrap
