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
    fMeta.fCurve.fMid = 0.0f;
    fMeta.fCurve.fSubLow = 0.0f;
    fMeta.fCurve.fSubHigh = 0.0f;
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
            fStore->setFloat(valueId, fMeta.fDefault);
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
    // Valid before the value is read (get), as readStore's flag.
    if (fCaching)
        markValidBeforeRead(fMappedValid);
    fCachedMapped = fMeta.fCurve.forward(get());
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
    char text[512];
    const int32_t copied = fStore->copyString(fMetaId, text, static_cast<int32_t>(sizeof(text)) - 1);
    text[copied] = 0;
    cMetaData::parse(text, fMeta, fParseQuoted);
    markStale(fMappedValid);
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
