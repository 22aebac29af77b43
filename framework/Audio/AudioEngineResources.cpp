/*
 * Keeps one process-wide shared pointer behind a mutex; the getter returns a copy, so an object a
 * caller already holds survives a later replacement.
 */
#include "Audio/AudioEngineResources.h"

#include <mutex>

namespace {

struct sResourcesSlot
{
    std::mutex fLock;
    std::shared_ptr<iAudioEngineResources> fResources;
};

sResourcesSlot& resourcesSlot()
{
    // Built on the first call, so even a setter run during static initialisation finds a
    // constructed mutex.
    static sResourcesSlot slot;
    return slot;
}

} // namespace

void setAudioEngineResources(std::shared_ptr<iAudioEngineResources> iResources)
{
    sResourcesSlot& slot = resourcesSlot();
    std::shared_ptr<iAudioEngineResources> previous;
    {
        std::lock_guard<std::mutex> hold(slot.fLock);
        previous.swap(slot.fResources);
        slot.fResources = std::move(iResources);
    }
    // The previous object dies outside the lock.
}

std::shared_ptr<iAudioEngineResources> getAudioEngineResources()
{
    sResourcesSlot& slot = resourcesSlot();
    std::lock_guard<std::mutex> hold(slot.fLock);
    return slot.fResources;
}
