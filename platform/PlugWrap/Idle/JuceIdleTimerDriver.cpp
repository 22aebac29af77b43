#include "PlugWrap/Idle/IdleHandler.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <mutex>

namespace PlugWrap {

namespace {
class cPlainTimer final : public juce::Timer
{
public:
    iIdleTimerClient* fClient = nullptr;
    void timerCallback() override
    {
        if (fClient != nullptr)
            fClient->plainTimerFired();
    }
};

// The gate makes "stopped" exact whatever JUCE's thread does after its
// stop: once stop() returns no callback is inside the client, and the
// client's fields written next are ordered after the last callback.
class cFastTimer final : public juce::HighResolutionTimer
{
public:
    iIdleTimerClient* fClient = nullptr;
    ~cFastTimer() override { stop(); }
    bool start()
    {
        {
            std::lock_guard<std::mutex> gate(fGate);
            fOpen = true;
        }
        startTimer(1);
        return isTimerRunning();
    }
    void stop()
    {
        {
            std::lock_guard<std::mutex> gate(fGate);
            fOpen = false;
        }
        stopTimer();
    }
    void hiResTimerCallback() override
    {
        std::lock_guard<std::mutex> gate(fGate);
        if (fOpen && fClient != nullptr)
            fClient->fastTimerFired();
    }

private:
    std::mutex fGate;
    bool fOpen = false;
};
} // namespace

struct cJuceIdleTimerDriver::cTimers
{
    cPlainTimer fPlain;
    cFastTimer fFast;
    /// Read by posted ticks on the message thread; cleared there when the
    /// driver goes, so a tick still queued finds no client.
    std::shared_ptr<std::atomic<iIdleTimerClient*>> fPostTarget =
        std::make_shared<std::atomic<iIdleTimerClient*>>(nullptr);
};

cJuceIdleTimerDriver::cJuceIdleTimerDriver() : fTimers(std::make_unique<cTimers>()) {}

cJuceIdleTimerDriver::~cJuceIdleTimerDriver()
{
    fTimers->fFast.stop();
    fTimers->fPlain.stopTimer();
    fTimers->fPostTarget->store(nullptr);
}

void cJuceIdleTimerDriver::setClient(iIdleTimerClient* iClient)
{
    fTimers->fPlain.fClient = iClient;
    // Only while the fast timer is stopped (before the first start, after
    // the last stop), so its callback never sees the change.
    fTimers->fFast.fClient = iClient;
    fTimers->fPostTarget->store(iClient);
}

void cJuceIdleTimerDriver::armPlainTimer(int iIntervalMs)
{
    // Parked is simply stopped: JUCE's timer thread need not count down a
    // 24-day interval.
    if (iIntervalMs == kIdleTimerParkedMs)
        fTimers->fPlain.stopTimer();
    else
        fTimers->fPlain.startTimer(iIntervalMs);
}

void cJuceIdleTimerDriver::killPlainTimer()
{
    fTimers->fPlain.stopTimer();
}

bool cJuceIdleTimerDriver::startFastTimer()
{
    return fTimers->fFast.start();
}

void cJuceIdleTimerDriver::stopFastTimer()
{
    fTimers->fFast.stop();
}

void cJuceIdleTimerDriver::postTick()
{
    std::shared_ptr<std::atomic<iIdleTimerClient*>> target = fTimers->fPostTarget;
    juce::MessageManager::callAsync([target] {
        if (iIdleTimerClient* client = target->load())
            client->plainTimerFired();
    });
}

double cJuceIdleTimerDriver::now()
{
    return juce::Time::getMillisecondCounterHiRes();
}

} // namespace PlugWrap
