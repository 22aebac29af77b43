#pragma once
// The resource cache of the framework globals: decodes each keyed resource on
// first use, shares the decoded object among all instances, counts the bytes
// it holds against a maximum and unloads the least recently used objects when
// asked or when a load finds the cache full.
//
// Each globals object owns one cache; usage and maximum belong to that cache,
// so entries of an older globals object that are unloaded later leave the
// usage of the newer one alone. The resource tick is process-wide.
#include "Resources/Cache/CacheKeys.h"
#include "Resources/Cache/UserResource.h"
#include "TakThreads/TakThreads.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

/// What the cache needs of the resource service: the whole content of a
/// resource. The framework globals implement it with openResource and
/// readStreamToBuffer.
class iResourceByteSource
{
public:
    virtual ~iResourceByteSource() = default;
    /// Replaces oBytes with the resource's bytes; false when there is no such
    /// resource. Read failures throw.
    virtual bool readResourceBytes(const std::string& iDomain, const std::string& iPath, bool iFlat,
                                   std::vector<uint8_t>& oBytes) = 0;
};

class cResourceCache;

/// Decodes a file: (size, data or null, path, options, out bytes counted).
/// A missing file arrives with size 0 and no data.
using tFileResourceCreator = std::function<std::shared_ptr<iUserResourceBase>(
    size_t iSize, const uint8_t* iData, const std::string& iPath, const std::string& iOptions, int64_t& oBytes)>;
/// Makes a processed copy: (cache, whole key, process kind, out bytes
/// counted). The source is reached through the cache
/// (parseProcessedKey(key).fSourceKey).
using tProcessedResourceCreator = std::function<std::shared_ptr<iUserResourceBase>(
    cResourceCache& iCache, const std::string& iKey, int iKind, int64_t& oBytes)>;

/// One cache entry. Loading takes the entry's own lock, so a purge on one
/// thread never tears an object out from under a get on another; a purge
/// skips entries that are loading at that moment.
class cPevrelGlobalsCachedUserResource : public iSharedUserResource
{
public:
    cPevrelGlobalsCachedUserResource(std::string iKey, std::weak_ptr<cResourceCache> iCache);
    ~cPevrelGlobalsCachedUserResource() override;

    std::shared_ptr<iUserResourceBase> get(bool iForceReload) override;
    void unload() override;
    const std::string& key() const override { return fKey; }

    int32_t getLastTick() const { return fLastTick.load(std::memory_order_relaxed); }
    int64_t getSize() const { return fSize.load(std::memory_order_relaxed); }
    int32_t getAccessCount() const { return fAccessCount.load(std::memory_order_relaxed); }
    bool isLoaded();

private:
    friend class cResourceCache;
    void unloadLocked();
    /// The purge's unload: false when another thread holds the entry.
    bool tryUnloadForPurge();

    std::atomic<int32_t> fLastTick{0};
    std::atomic<int64_t> fSize{0};
    const std::string fKey;
    std::shared_ptr<iUserResourceBase> fObject;
    std::atomic<int32_t> fAccessCount{0};
    std::weak_ptr<cResourceCache> fCache;
    // Re-entrant: a processed copy's load gets its source through the cache
    // while it holds its own entry, and a purge inside that get may meet it.
    std::recursive_mutex fLock;
};

class cResourceCache : public std::enable_shared_from_this<cResourceCache>
{
public:
    /// Maximum of a new cache, in bytes.
    static constexpr int64_t kDefaultMaxBytes = 129000000;
    /// The tick a purge gives the entries it unloads, so they sort last.
    static constexpr int32_t kPurgedTick = 2147483647;

    /// The source must outlive the cache, or be detached first.
    static std::shared_ptr<cResourceCache> create(iResourceByteSource& iSource);
    ~cResourceCache();
    cResourceCache(const cResourceCache&) = delete;
    cResourceCache& operator=(const cResourceCache&) = delete;

    /// Entries that get after this cannot load files any more: their get
    /// throws. The owner calls it when it goes before the cache.
    void detachSource();

    /// Creator letters: upper case (file kinds) from 'A', lower case (process
    /// kinds) from 'a'. A key whose letter has no creator fails to load.
    void setFileCreator(int iKind, tFileResourceCreator iCreator);
    void setProcessedCreator(int iKind, tProcessedResourceCreator iCreator);

    /// The entry of that key, created empty when missing. Entries live as long
    /// as the cache.
    std::shared_ptr<iSharedUserResource> getCachedResource(const std::string& iKey);
    /// As getCachedResource, with the concrete entry type.
    std::shared_ptr<cPevrelGlobalsCachedUserResource> getEntry(const std::string& iKey);

    void setCacheMax(uint64_t iBytes);
    uint64_t getCacheMax() const { return static_cast<uint64_t>(fMaxBytes.load(std::memory_order_relaxed)); }
    /// Bytes held by the loaded objects of this cache.
    uint64_t getCacheUsage() const;
    /// Unloads least recently used objects until the usage falls below
    /// (100 - percent) % of the maximum.
    void purgeResources(int iPercent);

    /// Process-wide: the resource tick after an increment (the editor ticks
    /// once per drawing), and its current value.
    static int32_t tickResources();
    static int32_t currentTick();

private:
    friend class cPevrelGlobalsCachedUserResource;
    explicit cResourceCache(iResourceByteSource& iSource);

    /// Decodes the key's object; called with the entry's lock held.
    std::shared_ptr<iUserResourceBase> createObject(const std::string& iKey, int64_t& oBytes);
    void addUsage(int64_t iBytes) { fUsage.fetch_add(iBytes, std::memory_order_relaxed); }

    TakThreads::Mutex fCacheLock;
    std::map<std::string, std::shared_ptr<cPevrelGlobalsCachedUserResource>> fCache;

    std::atomic<int64_t> fUsage{0};
    std::atomic<int64_t> fMaxBytes{kDefaultMaxBytes};

    // Guards the source and the creator tables: creators may be registered
    // after the first loads (the editor's library adds its own).
    std::shared_mutex fSetupLock;
    iResourceByteSource* fSource;
    std::array<tFileResourceCreator, 26> fFileCreators;
    std::array<tProcessedResourceCreator, 26> fProcessedCreators;
};

/// Registers the creators this library supplies (sample data) and those of
/// every registrar added below; the editor's bitmap and font creators come
/// from the GUI library that way.
void registerResourceCreators(cResourceCache& iCache);

/// Sets another library's creators in a cache.
using tResourceCreatorRegistrar = void (*)(cResourceCache& ioCache);
/// Runs the registrar on every live cache that registerResourceCreators has
/// seen and on every later one. Adding the same registrar again changes
/// nothing.
void addResourceCreatorRegistrar(tResourceCreatorRegistrar iRegistrar);
