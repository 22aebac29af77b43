#pragma once
// Bound model handles: code that reads one model object again and again binds
// a handle once and reads through it. A handle bound with an observer handle
// keeps the last value read and learns through a queued listener when it has
// become stale, so a read on a valid cache is a field read: no virtual call,
// no lock, no version pin.
//
// A handle removes its listener registrations when it is unbound, rebound or
// destroyed, so a later change can never reach a destroyed handle. It holds
// shared pointers to its store and observer handle, so both outlive it.
// Each handle is used by one thread at a time, its owner; with a queued
// observer handle its cache is invalidated on the thread that drains it, and a
// parameter's metadata is parsed there too: into a copy of its own, which then
// replaces the one the owner reads whole, at the owner's next read.
//
// A handle given a range (Model/ValueRange.h) reads a stored value outside it
// as the nearer end: the hold happens when the cache is filled, so a read on
// a valid cache costs nothing more.
#include "Model/MetaData.h"
#include "Model/Observer.h"
#include "Model/Store.h"
#include "Model/ValueRange.h"

#include "Model/Atomic.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace Model {

class cFloatWrap : public iObserver
{
public:
    cFloatWrap() = default;
    ~cFloatWrap() override { release(); }
    cFloatWrap(const cFloatWrap&) = delete;
    cFloatWrap& operator=(const cFloatWrap&) = delete;

    /// Unbinds, then binds to iId. With a handle: a queued listener (user id
    /// -1) and caching; without one every get reads the store. Throws what
    /// addListener throws.
    void bind(tStorePtr iModelStore, int32_t iId, tObserverHandlePtr iHandle = nullptr);

    float get()
    {
        if (fCaching && fCacheValid.load(std::memory_order_relaxed))
            return fCachedValue;
        return readStore();
    }
    /// Writes the store; the value (held to the range) becomes the cached
    /// value at once.
    void set(float iValue);

    /// From now on get() answers the stored value held to the range; the
    /// next get reads the store again. Kept across bind and release.
    void setRange(const sValueRange& iRange);
    /// The range set, or null.
    const sValueRange* getRange() const { return fRanged ? &fRange : nullptr; }

    void objectChanged(int32_t iObjectId, int32_t iUserId) override;
    /// Unbinds: removes the registration, drops store and handle, id -1.
    void release();

    bool isBound() const { return fObjectId >= 0; }
    int32_t getId() const { return fObjectId; }
    const tStorePtr& getStore() const { return fStore; }
    /// False after a change notification until the next read: lets a block
    /// tell whether the value changed since it last looked.
    bool isCacheValid() const { return fCacheValid.load(std::memory_order_relaxed); }
    /// Forces the next get to read the store.
    void invalidateCache() { fCacheValid.store(false, std::memory_order_relaxed); }

private:
    float readStore();

    tObserverHandlePtr fHandle;
    tStorePtr fStore;
    int32_t fObjectId = -1;
    // Marked valid before the store read that fills the cache and cleared
    // by a change notification, which may run on another thread (the one
    // that drains the handle). A relaxed store followed by the read's load
    // may be reordered (store-load, on x86 too): the clear could then land
    // between the read of the old value and the mark, leaving the old value
    // valid until the next change. So the mark is followed by a sequentially
    // consistent fence and the clear is sequentially consistent
    // (markValidBeforeRead, markStale in FloatWrap.cpp); the owner's own
    // invalidations stay relaxed.
    tAtomic<bool> fCacheValid{false};
    bool fCaching = false;
    bool fRanged = false;
    float fCachedValue = 0.0f;
    sValueRange fRange;
    cListenerRegistration fRegistration;
};

/// A float object together with its metadata object (same name + ".meta"),
/// giving the value as stored and as mapped through the metadata's curve.
class cFloatParam : public iObserver
{
public:
    cFloatParam();
    ~cFloatParam() override { release(); }
    cFloatParam(const cFloatParam&) = delete;
    cFloatParam& operator=(const cFloatParam&) = delete;

    /// Binds by name (iId -1) or by id (iName null). Creates the metadata
    /// object with iDefaultMeta only when it is missing (an existing text
    /// wins) and the value object with the metadata's default only when it is
    /// missing; listens to both through iHandle. Without a handle nothing is
    /// cached. Throws std::runtime_error for an id the store does not have.
    void bind(tStorePtr iModelStore, const char* iName, int32_t iId, tObserverHandlePtr iHandle,
              const char* iDefaultMeta, bool iParseQuoted);

    float get()
    {
        if (fCaching && fValueValid.load(std::memory_order_relaxed))
            return fCachedValue;
        return readStore();
    }
    /// The metadata curve's forward value of get().
    float getMappedValue();
    void set(float iValue);
    /// As cFloatWrap::setRange: get() and getMappedValue() see the stored
    /// value held to the range.
    void setRange(const sValueRange& iRange);
    const sValueRange* getRange() const { return fRanged ? &fRange : nullptr; }

    void objectChanged(int32_t iObjectId, int32_t iUserId) override;
    void release();

    bool isBound() const { return fValueId >= 0; }
    int32_t getId() const { return fValueId; }
    int32_t getMetaId() const { return fMetaId; }
    /// The newest metadata parsed; valid until the owner's next read of it
    /// (getMetaData, getMappedValue, getMin, getMax), which may take a newer
    /// one.
    const cMetaData& getMetaData() const;
    float getMin() const { return getMetaData().fCurve.fMin; }
    float getMax() const { return getMetaData().fCurve.fMax; }

private:
    float readStore();
    /// Parses the metadata text now in the store into a copy of the newest
    /// metadata and puts it in the owner's way; a parse asked for while
    /// another thread parses is left to that one, which parses again.
    void parseMeta();

    tObserverHandlePtr fHandle;
    // The metadata three times over, so that no one waits (a triple buffer):
    // the owner reads one; a parse writes another; the third is the newest
    // parse, which the owner takes in exchange for its own at its next read.
    // fMetaSlots says which is which: the owner's (bits 0-1), the newest
    // (bits 2-3), and kNewMeta while the owner has not taken the newest; the
    // parse's is the one left. Only the owner's exchange and a parse's
    // publish change it: the one a parse writes is never either other.
    static constexpr uint32_t kNewMeta = 16;
    tPlain<cMetaData> fMetas[3];
    mutable tAtomic<uint32_t> fMetaSlots{1u << 2};
    // Parses asked for and not yet made; the thread that raises it from 0
    // parses until it is 0 again.
    tAtomic<int32_t> fMetaParses{0};
    tStorePtr fStore;
    int32_t fValueId = -1;
    int32_t fMetaId = -1;
    // Ordered as cFloatWrap::fCacheValid: marked valid with a fence before
    // the read that fills the cache (the mapped value's read is get(), which
    // loads fValueValid), cleared sequentially consistent by a notification.
    tAtomic<bool> fValueValid{false};
    tAtomic<bool> fMappedValid{false};
    bool fParseQuoted = false;
    bool fCaching = false;
    bool fRanged = false;
    float fCachedValue = 0.0f;
    float fCachedMapped = 0.0f;
    sValueRange fRange;
    cListenerRegistration fMetaRegistration;
    cListenerRegistration fValueRegistration;
};

/// Bound float parameters by object id, made on first use.
class iCache
{
public:
    /// Throws std::runtime_error "No such model param: " + name.
    virtual cFloatParam* getParamByName(const char* iName) = 0;
    /// Valid while the cache lives; throws for an id the store does not have.
    virtual cFloatParam* getParamById(int32_t iId) = 0;
    virtual ~iCache() = default;
};

class cCache : public iCache, public iObserver
{
public:
    cCache(tStorePtr iModelStore, tObserverHandlePtr iHandle, bool iParseQuoted);
    cFloatParam* getParamByName(const char* iName) override;
    cFloatParam* getParamById(int32_t iId) override;
    void objectChanged(int32_t, int32_t) override {}

private:
    tStorePtr fStore;
    tObserverHandlePtr fHandle;
    bool fParseQuoted;
    std::string fDefaultMeta;
    std::map<int32_t, std::shared_ptr<cFloatParam>> fParams; // destroyed first
};

std::shared_ptr<iCache> createCache(tStorePtr iModelStore, tObserverHandlePtr iHandle, bool iParseQuoted);

/// One string object read into a text of its own; no listener.
class cStringWrap
{
public:
    void bind(tStorePtr iModelStore, int32_t iId);
    /// The current text, valid until the next get or release.
    const char* get();
    void set(const char* iText);
    void release();
    int32_t getId() const { return fObjectId; }

private:
    tStorePtr fStore;
    int32_t fObjectId = -1;
    std::string fText;
};

} // namespace Model
