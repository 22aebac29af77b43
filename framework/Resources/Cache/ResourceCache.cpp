/*
 * Decodes keyed resources on demand and keeps the bytes of the loaded objects near a maximum. A
 * caller takes the entry of a key from the cache and calls its get, which loads through
 * createObject and adds the counted bytes to the cache's usage. A load that finds the cache full
 * first purges the entries with the oldest ticks. A load holds its entry's lock and may then take
 * the cache's lock, while a purge holds the cache's lock and may only try an entry's lock.
 */
#include "Resources/Cache/ResourceCache.h"

#include "LogUtils/Trace.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

namespace {

// Unsigned, so that counting past the largest value wraps around; readers get it cast to a signed
// tick.
std::atomic<uint32_t> gResourceTick{0};

constexpr double kMegabyte = 1048576.0;

long long inMegabytes(uint64_t iBytes)
{
    // The fraction is cut off: 1572864 bytes show as 1.
    return static_cast<long long>(static_cast<double>(iBytes) / kMegabyte);
}

int letterIndex(int iKind)
{
    return (iKind >= 0 && iKind < 26) ? iKind : -1;
}

} // namespace

// ---------------------------------------------------------------------------
// Entry

cPevrelGlobalsCachedUserResource::cPevrelGlobalsCachedUserResource(std::string iKey,
                                                                   std::weak_ptr<cResourceCache> iCache)
    : fKey(std::move(iKey)), fCache(std::move(iCache))
{
}

cPevrelGlobalsCachedUserResource::~cPevrelGlobalsCachedUserResource()
{
    // The usage is left alone: the cache that counted the object is going.
    if (isTraceEnabled() && fAccessCount.load(std::memory_order_relaxed) == 0)
        tracePrintf("Unaccessed resource %s", fKey.c_str());
}

// Waits for the entry's lock, so a call during another thread's load returns only when that load
// has ended.
bool cPevrelGlobalsCachedUserResource::isLoaded()
{
    std::lock_guard<std::recursive_mutex> lock(fLock);
    return fObject != nullptr;
}

std::shared_ptr<iUserResourceBase> cPevrelGlobalsCachedUserResource::get(bool iForceReload)
{
    // Count and tick are set before the lock is taken, so the entry already ranks as recently used
    // while this call waits.
    fAccessCount.fetch_add(1, std::memory_order_relaxed);
    fLastTick.store(cResourceCache::currentTick(), std::memory_order_relaxed);

    std::lock_guard<std::recursive_mutex> lock(fLock);
    // The old object's bytes leave the usage before the check for a full cache below. If the new
    // load then fails, the entry stays empty.
    if (iForceReload && fObject)
        unloadLocked();
    if (fObject)
        return fObject;

    // An entry can outlive its cache, which it refers to only weakly; the locked pointer keeps the
    // cache alive until the load is done.
    const std::shared_ptr<cResourceCache> cache = fCache.lock();
    if (!cache)
        PEVREL_THROW(std::runtime_error("resource cache closed: " + fKey));
    // The size of the new object is not known yet, so the purge only makes room in advance and the
    // usage can still end above the maximum.
    if (cache->getCacheUsage() >= cache->getCacheMax())
        cache->purgeResources(10);

    int64_t bytes = 0;
    std::shared_ptr<iUserResourceBase> object = cache->createObject(fKey, bytes);
    if (!object)
        return nullptr; // nothing held, nothing counted; the next get tries again
    // Reached only when the creator has returned an object; a creator that throws leaves the entry
    // empty and the usage unchanged.
    fObject = object;
    fSize.store(bytes, std::memory_order_relaxed);
    cache->addUsage(bytes);
    return object;
}

void cPevrelGlobalsCachedUserResource::unload()
{
    std::lock_guard<std::recursive_mutex> lock(fLock);
    unloadLocked();
}

void cPevrelGlobalsCachedUserResource::unloadLocked()
{
    // The exchange leaves 0 behind, so unloading an empty entry subtracts nothing and no object is
    // subtracted twice.
    const int64_t size = fSize.exchange(0, std::memory_order_relaxed);
    if (const std::shared_ptr<cResourceCache> cache = fCache.lock())
        cache->addUsage(-size);
    fObject.reset();
}

bool cPevrelGlobalsCachedUserResource::tryUnloadForPurge()
{
    // Waiting here could deadlock: the purge holds the cache's lock, which the thread that is
    // loading this entry may need for its own purge or to look up another entry.
    std::unique_lock<std::recursive_mutex> lock(fLock, std::try_to_lock);
    if (!lock.owns_lock())
        return false;
    // The next get replaces this mark with the current tick.
    fLastTick.store(cResourceCache::kPurgedTick, std::memory_order_relaxed);
    unloadLocked();
    return true;
}

// ---------------------------------------------------------------------------
// Cache

std::shared_ptr<cResourceCache> cResourceCache::create(iResourceByteSource& iSource)
{
    // The constructor is private, which rules out make_shared. The cache must be owned by a
    // shared_ptr, since its entries are given weak_from_this().
    return std::shared_ptr<cResourceCache>(new cResourceCache(iSource));
}

cResourceCache::cResourceCache(iResourceByteSource& iSource) : fSource(&iSource) {}

cResourceCache::~cResourceCache() = default;

void cResourceCache::detachSource()
{
    // File reads run under the shared side of this lock, so this waits for those in progress, and
    // none uses the source after the return.
    std::unique_lock<std::shared_mutex> lock(fSetupLock);
    fSource = nullptr;
}

void cResourceCache::setFileCreator(int iKind, tFileResourceCreator iCreator)
{
    const int index = letterIndex(iKind);
    if (index < 0)
        PEVREL_THROW(std::invalid_argument("setFileCreator: bad kind"));
    std::unique_lock<std::shared_mutex> lock(fSetupLock);
    fFileCreators[static_cast<size_t>(index)] = std::move(iCreator);
}

void cResourceCache::setProcessedCreator(int iKind, tProcessedResourceCreator iCreator)
{
    const int index = letterIndex(iKind);
    if (index < 0)
        PEVREL_THROW(std::invalid_argument("setProcessedCreator: bad kind"));
    std::unique_lock<std::shared_mutex> lock(fSetupLock);
    fProcessedCreators[static_cast<size_t>(index)] = std::move(iCreator);
}

std::shared_ptr<iSharedUserResource> cResourceCache::getCachedResource(const std::string& iKey)
{
    return getEntry(iKey);
}

std::shared_ptr<cPevrelGlobalsCachedUserResource> cResourceCache::getEntry(const std::string& iKey)
{
    TakThreads::MutexLock lock(fCacheLock);
    // A missing key gets a null slot here, filled through the reference while the lock is held, so
    // threads asking for the same key share one entry.
    std::shared_ptr<cPevrelGlobalsCachedUserResource>& entry = fCache[iKey];
    if (!entry)
        entry = std::make_shared<cPevrelGlobalsCachedUserResource>(iKey, weak_from_this());
    return entry;
}

void cResourceCache::setCacheMax(uint64_t iBytes)
{
    // A larger value would turn negative in the signed counter.
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    fMaxBytes.store(static_cast<int64_t>(std::min(iBytes, limit)), std::memory_order_relaxed);
}

uint64_t cResourceCache::getCacheUsage() const
{
    // A negative sum reads as 0; cast directly it would become a huge number and make the cache
    // look full.
    return static_cast<uint64_t>(std::max<int64_t>(fUsage.load(std::memory_order_relaxed), 0));
}

int32_t cResourceCache::tickResources()
{
    // fetch_add returns the value before the increment, hence the 1 added again.
    return static_cast<int32_t>(gResourceTick.fetch_add(1, std::memory_order_relaxed) + 1u);
}

int32_t cResourceCache::currentTick()
{
    return static_cast<int32_t>(gResourceTick.load(std::memory_order_relaxed));
}

void cResourceCache::purgeResources(int iPercent)
{
    if (isTraceEnabled())
        tracePrintf("resource purge start %lld (max:%lld) ", inMegabytes(getCacheUsage()),
                    inMegabytes(getCacheMax()));

    TakThreads::MutexLock lock(fCacheLock);
    // Oldest first; equal ticks keep the map's key order.
    std::multimap<int32_t, cPevrelGlobalsCachedUserResource*> byTick;
    for (const auto& [key, entry] : fCache)
        byTick.emplace(entry->getLastTick(), entry.get());

    // With 10 percent and the default maximum of 129000000 bytes the target is 116100000. With 100
    // percent it is 0, which the usage can't fall below, so the loop visits every entry.
    const double target = std::trunc((100.0 - iPercent) * static_cast<double>(getCacheMax()) * 0.01);
    const char* closing = "resource purge complete2 %lld (max:%lld) ";
    const uint32_t now = static_cast<uint32_t>(currentTick());
    for (const auto& [tick, entry] : byTick)
    {
        // Size 0 means an empty entry, one still loading, or an object counted as 0 bytes. This
        // also protects the entry whose own get started the purge, as its re-entrant lock would
        // not refuse the same thread.
        const int64_t size = entry->getSize();
        if (size == 0)
            continue;
        if (static_cast<double>(getCacheUsage()) < target)
        {
            closing = "resource purge complete %lld (max:%lld) ";
            break;
        }
        // An entry that another thread is loading at this moment stays; it is
        // the most recently used one anyway.
        if (entry->tryUnloadForPurge() && isTraceEnabled())
            tracePrintf("  resource purge %s  %lld kb, tickdiff: %d", entry->key().c_str(),
                        static_cast<long long>(size / 1024), static_cast<int32_t>(now - static_cast<uint32_t>(tick)));
    }

    if (isTraceEnabled())
        tracePrintf(closing, inMegabytes(getCacheUsage()), inMegabytes(getCacheMax()));
}

std::shared_ptr<iUserResourceBase> cResourceCache::createObject(const std::string& iKey, int64_t& oBytes)
{
    const char letter = getCacheKeyLetter(iKey);
    if (letter >= 'a' && letter <= 'z')
    {
        // The creator is copied and the lock released before the call, because a processed creator
        // may come back through the cache for its source and take this lock again.
        tProcessedResourceCreator creator;
        {
            std::shared_lock<std::shared_mutex> lock(fSetupLock);
            creator = fProcessedCreators[static_cast<size_t>(letter - 'a')];
        }
        if (!creator)
            PEVREL_THROW(std::runtime_error("no resource creator for key " + iKey));
        // The kind is the letter's distance from 'a': 'c' gives 2.
        return creator(*this, iKey, letter - 'a', oBytes);
    }
    if (letter < 'A' || letter > 'Z')
        PEVREL_THROW(std::runtime_error("bad resource cache key: " + iKey));

    const cResourceKeyParts parts = parseResourceKey(iKey);
    tFileResourceCreator creator;
    std::vector<uint8_t> bytes;
    {
        // The lock is held during the read to keep the source attached, but released before
        // decoding.
        std::shared_lock<std::shared_mutex> lock(fSetupLock);
        creator = fFileCreators[static_cast<size_t>(letter - 'A')];
        if (!creator)
            PEVREL_THROW(std::runtime_error("no resource creator for key " + iKey));
        if (!fSource)
            PEVREL_THROW(std::runtime_error("resource cache closed: " + iKey));
        // Every file is opened flat, whatever the key's own address says.
        if (!fSource->readResourceBytes(parts.fDomain, parts.fPath, true, bytes))
            bytes.clear();
    }
    // An empty file and a missing one look the same to the creator: size 0 and null.
    return creator(bytes.size(), bytes.empty() ? nullptr : bytes.data(), parts.fPath, parts.fOptions, oBytes);
}
