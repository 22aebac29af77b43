/*
 * Brings caches and creator registrars together in whichever order they arrive. Both functions
 * record their argument and visit what the other has recorded under one lock, so no pair is
 * missed. Registrars run with that lock held and must not call either function themselves.
 */
#include "Resources/Cache/CacheKeys.h"
#include "Resources/Cache/ResourceCache.h"
#include "Resources/Cache/SampleData.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

// Registrars of other libraries and the caches they must reach. A library
// linked after the globals were built still reaches the live cache.
struct sRegistrars
{
    std::mutex fLock;
    std::vector<tResourceCreatorRegistrar> fRegistrars;
    std::vector<std::weak_ptr<cResourceCache>> fCaches;
};

sRegistrars& registrars()
{
    // Built on first use, so it is ready even for calls made during static initialisation.
    static sRegistrars gRegistrars;
    return gRegistrars;
}

} // namespace

void registerResourceCreators(cResourceCache& iCache)
{
    iCache.setFileCreator(kSampleDataResourceKind, &createSampleDataResource);
    sRegistrars& all = registrars();
    std::lock_guard<std::mutex> lock(all.fLock);
    for (tResourceCreatorRegistrar registrar : all.fRegistrars)
        registrar(iCache);
    // Drops caches that are gone, so the list does not grow with each new one.
    std::erase_if(all.fCaches, [](const std::weak_ptr<cResourceCache>& iCache) { return iCache.expired(); });
    std::weak_ptr<cResourceCache> weak = iCache.weak_from_this();
    // A cache no shared_ptr owns gets its creators now but can't be remembered for later
    // registrars.
    if (!weak.expired())
        all.fCaches.push_back(std::move(weak));
}

void addResourceCreatorRegistrar(tResourceCreatorRegistrar iRegistrar)
{
    sRegistrars& all = registrars();
    std::lock_guard<std::mutex> lock(all.fLock);
    if (std::find(all.fRegistrars.begin(), all.fRegistrars.end(), iRegistrar) != all.fRegistrars.end())
        return;
    all.fRegistrars.push_back(iRegistrar);
    for (const std::weak_ptr<cResourceCache>& weak : all.fCaches)
        if (const std::shared_ptr<cResourceCache> cache = weak.lock())
            iRegistrar(*cache);
}
