#include "Model/FloatWrap.h"

#include "Model/Atomic.h"

#include "LogUtils/Trace.h"

#include <atomic>
#include <stdexcept>

namespace Model {

namespace {

/// Marks a cache valid before the store read that fills it. A change
/// notification clears the flag after the change took effect: when the
/// read saw the old value, the clear must come after this store. A store
/// may pass a later load (store-load reordering, on x86 too), so the fence
/// keeps it before the read; with the clear sequentially consistent
/// (markStale) the flag then ends cleared.
void markValidBeforeRead(tAtomic<bool>& ioValid) noexcept
{
    ioValid.store(true, std::memory_order_relaxed);
    threadFence(std::memory_order_seq_cst);
}

/// Which of a parameter's metadata copies the owner reads, and which is the
/// newest parse (cFloatParam::fMetaSlots).
uint32_t ownerSlot(uint32_t iSlots)
{
    return iSlots & 3u;
}
uint32_t newestSlot(uint32_t iSlots)
{
    return (iSlots >> 2) & 3u;
}

/// A change notification's clear of a cache's valid flag: sequentially
/// consistent, to come after a markValidBeforeRead whose read missed the
/// change.
void markStale(tAtomic<bool>& ioValid) noexcept
{
    ioValid.store(false, std::memory_order_seq_cst);
}

} // namespace

// ---------------------------------------------------------------------------
// cFloatWrap

void cFloatWrap::bind(tStorePtr iModelStore, int32_t iId, tObserverHandlePtr iHandle)
{
    release();
    fStore = std::move(iModelStore);
    fObjectId = iId;
    fHandle = std::move(iHandle);
    if (fHandle && fStore)
    {
        fRegistration = cListenerRegistration(fStore, fHandle, iId, -1, this, false);
        fCaching = true;
    }
    else
        fCaching = false;
    fCacheValid.store(false, std::memory_order_relaxed);
}

float cFloatWrap::readStore()
{
    if (!fStore)
        return fCachedValue;
    // Valid before the read: a change that lands during it invalidates again.
    if (fCaching)
        markValidBeforeRead(fCacheValid);
    const float value = fStore->getFloat(fObjectId);
    fCachedValue = fRanged ? fRange.hold(value) : value;
    return fCachedValue;
}

void cFloatWrap::set(float iValue)
{
    if (fStore)
        fStore->setFloat(fObjectId, iValue);
    fCachedValue = fRanged ? fRange.hold(iValue) : iValue;
}

void cFloatWrap::setRange(const sValueRange& iRange)
{
    fRange = iRange;
    fRanged = true;
    fCacheValid.store(false, std::memory_order_relaxed);
}

void cFloatWrap::objectChanged(int32_t, int32_t)
{
    markStale(fCacheValid);
}

void cFloatWrap::release()
{
    fRegistration.reset();
    fHandle.reset();
    fCacheValid.store(false, std::memory_order_relaxed);
    fCaching = false;
    fStore.reset();
    fObjectId = -1;
}

// ---------------------------------------------------------------------------
// cFloatParam

cFloatParam::cFloatParam()
{
    // Unbound: range 0..1 and every other number 0.
    for (tPlain<cMetaData>& meta : fMetas)
    {
        cValueCurve& curve = meta.write().fCurve;
        curve.fMid = 0.0f;
        curve.fSubLow = 0.0f;
        curve.fSubHigh = 0.0f;
    }
}

void cFloatParam::bind(tStorePtr iModelStore, const char* iName, int32_t iId, tObserverHandlePtr iHandle,
                       const char* iDefaultMeta, bool iParseQuoted)
{
    release();
    if (!iModelStore)
        PEVREL_THROW(std::runtime_error("cFloatParam::bind: no model store"));
    fStore = std::move(iModelStore);
    fHandle = std::move(iHandle);
    fParseQuoted = iParseQuoted;
    fCaching = fHandle != nullptr;
    int32_t valueId = iId;
    if (valueId == -1 && iName != nullptr)
        valueId = fStore->nameToId(iName);
    if (iName == nullptr && (valueId < 0 || valueId >= fStore->getObjectCount()))
        PEVREL_THROW(std::runtime_error("cFloatParam::bind: no model object with id " + std::to_string(iId)));
    const std::string name = iName != nullptr ? iName : fStore->getName(valueId);

    const std::string metaName = name + ".meta";
    fMetaId = fStore->nameToId(metaName.c_str());
    if (fMetaId < 0)
    {
        fMetaId = fStore->create(metaName.c_str(), kTypeString);
        fStore->setString(fMetaId, iDefaultMeta != nullptr ? iDefaultMeta : "", -1);
    }
    if (fHandle)
        fMetaRegistration = cListenerRegistration(fStore, fHandle, fMetaId, -1, this, false);
    objectChanged(fMetaId, -1); // the text now in the store wins over the default

    if (valueId == -1)
    {
        valueId = fStore->nameToId(name.c_str());
        if (valueId < 0)
        {
            valueId = fStore->create(name.c_str(), kTypeFloat);
            fStore->setFloat(valueId, getMetaData().fDefault);
        }
    }
    fValueId = valueId;
    if (fHandle)
        fValueRegistration = cListenerRegistration(fStore, fHandle, fValueId, -1, this, false);
    fValueValid.store(false, std::memory_order_relaxed);
    fMappedValid.store(false, std::memory_order_relaxed);
}

float cFloatParam::readStore()
{
    if (!fStore)
        return fCachedValue;
    if (fCaching)
        markValidBeforeRead(fValueValid);
    const float value = fStore->getFloat(fValueId);
    fCachedValue = fRanged ? fRange.hold(value) : value;
    return fCachedValue;
}

float cFloatParam::getMappedValue()
{
    if (fCaching && fMappedValid.load(std::memory_order_relaxed))
        return fCachedMapped;
    // Valid before the metadata and the value are read (get), as
    // readStore's flag: a parse or a set that either read missed clears it.
    if (fCaching)
        markValidBeforeRead(fMappedValid);
    fCachedMapped = getMetaData().fCurve.forward(get());
    return fCachedMapped;
}

void cFloatParam::set(float iValue)
{
    if (fStore)
        fStore->setFloat(fValueId, iValue);
    fCachedValue = fRanged ? fRange.hold(iValue) : iValue;
}

void cFloatParam::setRange(const sValueRange& iRange)
{
    fRange = iRange;
    fRanged = true;
    fValueValid.store(false, std::memory_order_relaxed);
    fMappedValid.store(false, std::memory_order_relaxed);
}

void cFloatParam::objectChanged(int32_t iObjectId, int32_t)
{
    if (iObjectId == fValueId)
    {
        markStale(fValueValid);
        markStale(fMappedValid);
        return;
    }
    if (!fStore || fMetaId < 0)
        return;
    parseMeta();
}

const cMetaData& cFloatParam::getMetaData() const
{
    // Sequentially consistent, after getMappedValue's mark and fence: a
    // parse published after this read clears the mark after it.
    uint32_t slots = fMetaSlots.load();
    // The newest for the owner's own: a parse then writes neither.
    while ((slots & kNewMeta) != 0 &&
           !fMetaSlots.compare_exchange_weak(slots, newestSlot(slots) | ownerSlot(slots) << 2))
    {
    }
    if ((slots & kNewMeta) != 0)
        slots = newestSlot(slots) | ownerSlot(slots) << 2;
    return fMetas[ownerSlot(slots)].read();
}

void cFloatParam::parseMeta()
{
    // Drains of one handle run one at a time, but bind parses on its owner
    // while another thread may drain: the first parses for both.
    if (fMetaParses.fetch_add(1) != 0)
        return;
    for (int32_t asked = 1; asked != 0;)
    {
        char text[512];
        const int32_t copied = fStore->copyString(fMetaId, text, static_cast<int32_t>(sizeof(text)) - 1);
        text[copied] = 0;
        // Acquire: the newest was written before it was published, and the
        // owner let go of its old one before it took the newest.
        uint32_t slots = fMetaSlots.load(std::memory_order_acquire);
        const uint32_t mine = 3u - ownerSlot(slots) - newestSlot(slots);
        cMetaData& meta = fMetas[mine].write();
        // What the text does not give keeps what the newest parse left.
        meta = fMetas[(slots & kNewMeta) != 0 ? newestSlot(slots) : ownerSlot(slots)].read();
        cMetaData::parse(text, meta, fParseQuoted);
        // Sequentially consistent, then the mark's clear: an owner whose read
        // of the slots missed this maps again (markStale).
        while (!fMetaSlots.compare_exchange_weak(slots, ownerSlot(slots) | mine << 2 | kNewMeta))
        {
        }
        markStale(fMappedValid);
        asked = fMetaParses.fetch_sub(asked) - asked;
    }
}

void cFloatParam::release()
{
    fValueRegistration.reset();
    fMetaRegistration.reset();
    fHandle.reset();
    fValueValid.store(false, std::memory_order_relaxed);
    fMappedValid.store(false, std::memory_order_relaxed);
    fCaching = false;
    fStore.reset();
    fValueId = -1;
    fMetaId = -1;
}

// ---------------------------------------------------------------------------
// cCache

cCache::cCache(tStorePtr iModelStore, tObserverHandlePtr iHandle, bool iParseQuoted)
    : fStore(std::move(iModelStore)),
      fHandle(std::move(iHandle)),
      fParseQuoted(iParseQuoted),
      fDefaultMeta(makeMetaString(0.0f, kCurveIdentity, 0.0f, 1.0f, 0.5f, nullptr))
{
}

cFloatParam* cCache::getParamByName(const char* iName)
{
    return getParamById(nameToIdOrThrow(*fStore, iName));
}

cFloatParam* cCache::getParamById(int32_t iId)
{
    const auto found = fParams.find(iId);
    if (found != fParams.end())
        return found->second.get();
    if (iId < 0 || iId >= fStore->getObjectCount())
        PEVREL_THROW(std::runtime_error("No such model param id: " + std::to_string(iId)));
    auto param = std::make_shared<cFloatParam>();
    param->bind(fStore, nullptr, iId, fHandle, fDefaultMeta.c_str(), fParseQuoted);
    cFloatParam* result = param.get();
    fParams.emplace(iId, std::move(param));
    return result;
}

std::shared_ptr<iCache> createCache(tStorePtr iModelStore, tObserverHandlePtr iHandle, bool iParseQuoted)
{
    return std::make_shared<cCache>(std::move(iModelStore), std::move(iHandle), iParseQuoted);
}

// ---------------------------------------------------------------------------
// cStringWrap

void cStringWrap::bind(tStorePtr iModelStore, int32_t iId)
{
    fStore = std::move(iModelStore);
    fObjectId = iId;
}

const char* cStringWrap::get()
{
    if (fStore)
        fStore->getString(fObjectId, fText);
    else
        fText.clear();
    return fText.c_str();
}

void cStringWrap::set(const char* iText)
{
    if (fStore)
        fStore->setString(fObjectId, iText, -1);
}

void cStringWrap::release()
{
    fStore.reset();
    fObjectId = -1;
    fText.clear();
}

} // namespace Model
