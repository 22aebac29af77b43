/*
 * Keeps one process-wide stop function behind a mutex; a stop request runs a copy of it, or JUCE's
 * own stop when none is installed.
 */
#include "GUI/MessageLoop.h"

#include <juce_events/juce_events.h>

#include <mutex>

namespace {

std::mutex gStopperMutex;
std::function<void()> gStopper;

void stopJuceLoop()
{
    if (auto* manager = juce::MessageManager::getInstanceWithoutCreating())
        manager->stopDispatchLoop();
}

} // namespace

void stopMessageLoop()
{
    // Called after the lock is released, so a stopper may install another without deadlocking.
    std::function<void()> stopper;
    {
        std::lock_guard<std::mutex> lock(gStopperMutex);
        stopper = gStopper;
    }
    if (stopper)
        stopper();
    else
        stopJuceLoop();
}

void setMessageLoopStopper(std::function<void()> iStopper)
{
    std::lock_guard<std::mutex> lock(gStopperMutex);
    gStopper = std::move(iStopper);
}
