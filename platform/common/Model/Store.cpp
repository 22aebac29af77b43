#include "Model/StoreImpl.h"

#include "LogUtils/Trace.h"
#include "TakThreads/TakThreads.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace Model {

// ---------------------------------------------------------------------------
// String values

cString::cString(const char* iBytes, int32_t iLength)
{
    if (iBytes != nullptr && iLength > 0)
        fBytes.assign(iBytes, iBytes + iLength);
}

bool cString::isEqual(const iRefCounted& iOther) const
{
    const auto* other = dynamic_cast<const cString*>(&iOther);
    return other != nullptr && other->fBytes == fBytes;
}

bool cString::equalsBytes(const char* iBytes, int32_t iLength) const
{
    return static_cast<size_t>(iLength) == fBytes.size() &&
           (iLength == 0 || std::memcmp(fBytes.data(), iBytes, static_cast<size_t>(iLength)) == 0);
}

void cString::release()
{
    if (fRefCount.fetch_sub(1) == 1)
        delete this;
}

std::string& cString::getString(std::string& oText) const
{
    const char* begin = fBytes.data();
    const void* nul = fBytes.empty() ? nullptr : std::memchr(begin, 0, fBytes.size());
    const size_t length = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - begin) : fBytes.size();
    oText.assign(begin, length);
    return oText;
}

int32_t cString::copyTo(void* oBuffer, int32_t iMaxBytes) const
{
    if (oBuffer == nullptr || iMaxBytes <= 0)
        return 0;
    const int32_t count = std::min(iMaxBytes, getSize());
    if (count > 0)
        std::memcpy(oBuffer, fBytes.data(), static_cast<size_t>(count));
    return count;
}

cString* cString::withCapacity(int32_t iCapacity)
{
    auto* text = new cString(nullptr, 0);
    text->fBytes.reserve(static_cast<size_t>(std::max(iCapacity, 0)));
    return text;
}

bool cString::claimIfSoleHolder()
{
    int32_t expected = 1;
    return fRefCount.compare_exchange_strong(expected, 2);
}

bool cString::refill(const char* iBytes, int32_t iLength)
{
    if (iLength < 0 || static_cast<size_t>(iLength) > fBytes.capacity())
        return false;
    // Within the capacity assign never reallocates.
    fBytes.assign(iBytes, iBytes + iLength);
    return true;
}

cStringRoom::cStringRoom(int32_t iMaxBytes) : fMaxBytes(iMaxBytes)
{
    for (cString*& text : fStrings)
    {
        text = cString::withCapacity(iMaxBytes);
        text->addRef();
    }
}

cStringRoom::~cStringRoom()
{
    // A string still stored in a version lives on until that version goes.
    for (cString* text : fStrings)
        text->release();
}

cString* cStringRoom::take(const char* iBytes, int32_t iLength)
{
    if (iLength > fMaxBytes)
        return nullptr;
    for (cString* text : fStrings)
        if (text->claimIfSoleHolder())
        {
            if (text->refill(iBytes, iLength))
                return text;
            text->release();
            return nullptr;
        }
    return nullptr;
}

cString& cString::nullString()
{
    // Built once per process (thread-safe static), with its permanent reference.
    static cString* const sNull = [] {
        auto* s = new cString(nullptr, 0);
        s->addRef();
        return s;
    }();
    return *sNull;
}

cString& cString::emptyString()
{
    static cString* const sEmpty = [] {
        const char nul = 0;
        auto* s = new cString(&nul, 1);
        s->addRef();
        return s;
    }();
    return *sEmpty;
}

bool cValue::sameAs(const cValue& iOther) const
{
    if (fIsObject != iOther.fIsObject)
        return false;
    if (!fIsObject)
        return fFloat == iOther.fFloat;
    if (fObject == iOther.fObject)
        return true;
    return fObject != nullptr && iOther.fObject != nullptr && fObject->isEqual(*iOther.fObject);
}

void formatVersionForMonitor(const cValue& iValue, char (&oBuffer)[64])
{
    if (!iValue.fIsObject)
    {
        std::snprintf(oBuffer, sizeof(oBuffer), "%g", static_cast<double>(iValue.fFloat));
        return;
    }
    const auto* text = static_cast<const iString*>(iValue.fObject);
    const int32_t size = text != nullptr ? text->getSize() : 0;
    int used = std::snprintf(oBuffer, sizeof(oBuffer), "%d ", size);
    if (used < 0)
        used = 0;
    const int room = static_cast<int>(sizeof(oBuffer)) - 1 - used;
    const int32_t copied = room > 0 && text != nullptr ? text->copyTo(oBuffer + used, room) : 0;
    oBuffer[used + copied] = 0;
}

// ---------------------------------------------------------------------------
// The process-wide store list

namespace {

struct cStoreList
{
    cReadWriteLock fLock;
    std::vector<cStore*> fStores;            // construction order
    std::atomic<int32_t> fCount{0};          // read without the lock
    std::atomic<int32_t> fInstanceCounter{0}; // only ever incremented
};

cStoreList& storeList()
{
    // Never destroyed: stores may outlive static destruction of this unit.
    static cStoreList* const sList = new cStoreList;
    return *sList;
}

constexpr int32_t kMidiScratchPadEvents = 32768;

} // namespace

std::shared_ptr<iMidiScratchPad> createMidiScratchPad(int32_t iEventCount)
{
    int32_t capacity = 1;
    while (capacity < iEventCount && capacity < (1 << 30))
        capacity <<= 1;
    return std::make_shared<cMidiScratchPad>(capacity);
}

tStorePtr createStore(int32_t iCapacity)
{
    return std::make_shared<cStore>(iCapacity);
}

cStore::cStore(int32_t iCapacity) : fCapacity(iCapacity)
{
    // "InstanceId" and "InstanceCount" need two rows.
    if (iCapacity < 2)
        PEVREL_THROW(std::runtime_error("Model store capacity must be at least 2, not " + std::to_string(iCapacity)));
    fObjectCount.exchange(0);
    fRows.reset(new cStoreRow[static_cast<size_t>(iCapacity)]);
    fHeldBack.reset(new cHeldBackSet[kMaxHeldBackSets]);
    fIdTable.reserve(static_cast<size_t>(iCapacity));
    fNameIndex.reserve(static_cast<size_t>(iCapacity));
    cString::nullString();
    cString::emptyString();
    fMidiScratchPad = createMidiScratchPad(kMidiScratchPadEvents);

    cStoreList& list = storeList();
    {
        cScopedWriteLock lock(list.fLock);
        list.fStores.push_back(this);
        list.fCount.store(static_cast<int32_t>(list.fStores.size()));
        const int32_t id = create("InstanceId", kTypeFloat);
        const int32_t n = TakThreads::atomicIncrement(list.fInstanceCounter);
        setFloat(id, static_cast<float>(n - 1));
    }
    fInstanceCountId = create("InstanceCount", kTypeFloat);
    setFloatInAllStores(fInstanceCountId, static_cast<float>(getStoreCount()));
}

cStore::~cStore()
{
    cStoreList& list = storeList();
    {
        cScopedWriteLock lock(list.fLock);
        list.fStores.erase(std::remove(list.fStores.begin(), list.fStores.end(), this), list.fStores.end());
        list.fCount.store(static_cast<int32_t>(list.fStores.size()));
    }
    if (fInstanceCountId >= 0)
        setFloatInAllStores(fInstanceCountId, static_cast<float>(getStoreCount()));
}

// ---------------------------------------------------------------------------
// Names and ids

int32_t cStore::create(const char* iName, int32_t iType)
{
    if (iName == nullptr)
        PEVREL_THROW(std::runtime_error("Model create: no object name"));
    int32_t id;
    cScopedWriteLock lock(fStoreLock);
    const auto found = fNameIndex.find(iName);
    if (found == fNameIndex.end())
    {
        id = fObjectCount.load();
        if (id >= fCapacity)
            PEVREL_THROW(std::runtime_error("Model store full (" + std::to_string(fCapacity) +
                                            " objects), cannot create " + iName));
        const auto inserted = fNameIndex.emplace(iName, id).first;
        fIdTable.push_back(&inserted->first);
        TakThreads::atomicIncrement(fObjectCount);
    }
    else
        id = found->second;
    if (iType == kTypeString)
        set(id, cValue(&cString::emptyString()));
    return id;
}

int32_t cStore::nameToId(const char* iName)
{
    if (iName == nullptr)
        return -1;
    cScopedReadLock lock(fStoreLock);
    const auto found = fNameIndex.find(iName);
    return found == fNameIndex.end() ? -1 : found->second;
}

const char* cStore::getName(int32_t iId)
{
    if (!isValidId(iId))
        return "";
    cScopedReadLock lock(fStoreLock);
    return static_cast<size_t>(iId) < fIdTable.size() ? fIdTable[static_cast<size_t>(iId)]->c_str() : "";
}

// ---------------------------------------------------------------------------
// Versions

int32_t cStore::pin(cStoreRow& ioRow) noexcept
{
    for (;;)
    {
        const int32_t current = ioRow.fCurrent.load();
        const int32_t count = ioRow.fPins[current].load();
        // Below 2 the version is free or being filled: the writer moved on.
        if (count < 2 || !TakThreads::atomicCompareExchange(ioRow.fPins[current], count, count + 1))
            continue;
        // Since we read the index, the version may have been retired and
        // filled again: a writer marks it ready before it publishes it. A
        // reader that kept it would see a value that is not current yet,
        // and its next read the older one that still is.
        if (ioRow.fCurrent.load() == current)
            return current;
        unpin(ioRow, current);
    }
}

int32_t cStore::claimVersion(cStoreRow& ioRow, int32_t iPasses) noexcept
{
    for (int32_t pass = 0;; ++pass)
    {
        for (int32_t index = 0; index < cStoreRow::kVersionCount; ++index)
            if (TakThreads::atomicCompareExchange(ioRow.fPins[index], 0, 1))
                return index;
        if (iPasses >= 0 && pass + 1 >= iPasses)
            return -1;
        if (iPasses < 0)
            TakThreads::yieldThread(); // every version is current or still pinned
    }
}

void cStore::writeVersion(cStoreRow& ioRow, const cValue& iValue) noexcept
{
    unpin(ioRow, publish(ioRow, claimVersion(ioRow, -1), iValue));
}

bool cStore::writeVersionOrHoldBack(int32_t iId, cStoreRow& ioRow, const cValue& iValue,
                                    const iObserverHandle* iQuiet)
{
    if (!TakThreads::isCurrentThreadAudioThread())
    {
        writeVersion(ioRow, iValue);
        return true;
    }
    // A reader that holds the version this set needs may have been preempted:
    // under SCHED_FIFO a yield lets no thread of lower priority run, so the
    // audio thread would spin until the reader's processor came back to it.
    int32_t claimed = claimVersion(ioRow, kAudioThreadClaimPasses);
    if (claimed < 0)
    {
        if (holdBack(iId, iValue, iQuiet))
            return false;
        claimed = claimVersion(ioRow, -1); // the table is full: wait as any writer
    }
    unpin(ioRow, publish(ioRow, claimed, iValue));
    return true;
}

bool cStore::holdBack(int32_t iId, const cValue& iValue, const iObserverHandle* iQuiet)
{
    if (fHeldBackBusy.exchange(true, std::memory_order_acquire))
        return false;
    const int32_t count = fHeldBackCount.load(std::memory_order_relaxed);
    int32_t i = 0;
    while (i < count && fHeldBack[i].fId != iId)
        ++i;
    const bool held = i < kMaxHeldBackSets;
    if (held)
    {
        cHeldBackSet& set = fHeldBack[i];
        set.fId = iId;
        // Read after the failed claims: a set that landed before this one was
        // held back is older, one that lands later is newer (retryHeldBack).
        set.fWritesBefore = fRows[iId].fWrites.load(std::memory_order_relaxed);
        set.fQuiet = iQuiet;
        set.fValue = iValue; // a reference, no allocation
        if (i == count)
            fHeldBackCount.store(count + 1, std::memory_order_relaxed);
    }
    fHeldBackBusy.store(false, std::memory_order_release);
    return held;
}

void cStore::dropHeldBackOnAudioThread(int32_t iId)
{
    if (!TakThreads::isCurrentThreadAudioThread() || fHeldBackBusy.exchange(true, std::memory_order_acquire))
        return;
    const int32_t count = fHeldBackCount.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < count; ++i)
        if (fHeldBack[i].fId == iId)
        {
            fHeldBack[i] = fHeldBack[count - 1];
            fHeldBack[count - 1].fValue.clear();
            fHeldBack[count - 1].fId = -1;
            fHeldBackCount.store(count - 1, std::memory_order_relaxed);
            break;
        }
    fHeldBackBusy.store(false, std::memory_order_release);
}

cStore::eRetry cStore::retryHeldBack(const cHeldBackSet& iSet) noexcept
{
    // The claim as in setByClaim.
    cStoreRow& row = fRows[iSet.fId];
    const int32_t current = row.fCurrent.load(std::memory_order_relaxed);
    const int32_t other = 1 - current;
    if (!TakThreads::atomicCompareExchange(row.fPins[other], 0, 1))
        return kStillHeld;
    // While we hold the claim no other set can land, so the count is exact:
    // a set that landed since this one was held back came later (or at the
    // same time) and stays.
    if (row.fWrites.load(std::memory_order_relaxed) != iSet.fWritesBefore ||
        row.fVersions[current].sameAs(iSet.fValue))
    {
        row.fPins[other].store(0, std::memory_order_release);
        return kDropped;
    }
    fill(row, other, iSet.fValue);
    row.fCurrent.store(other, std::memory_order_release); // as in setByClaim
    unpin(row, current);
    return kLanded;
}

int32_t cStore::retryHeldBackSets()
{
    if (fHeldBackCount.load(std::memory_order_relaxed) == 0 ||
        fHeldBackBusy.exchange(true, std::memory_order_acquire))
        return fHeldBackCount.load(std::memory_order_relaxed);
    struct sLanded
    {
        int32_t fId;
        const iObserverHandle* fQuiet;
    };
    sLanded landed[kMaxHeldBackSets];
    int32_t landedCount = 0;
    const int32_t count = fHeldBackCount.load(std::memory_order_relaxed);
    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        cHeldBackSet& set = fHeldBack[i];
        const eRetry outcome = retryHeldBack(set);
        if (outcome == kStillHeld)
        {
            if (kept != i)
                fHeldBack[kept] = set;
            ++kept;
            continue;
        }
        if (outcome == kLanded)
            landed[landedCount++] = {set.fId, set.fQuiet};
    }
    for (int32_t i = kept; i < count; ++i)
    {
        fHeldBack[i].fValue.clear();
        fHeldBack[i].fId = -1;
    }
    fHeldBackCount.store(kept, std::memory_order_relaxed);
    fHeldBackBusy.store(false, std::memory_order_release);
    // Outside the table: a direct listener may set values, and hold them back.
    for (int32_t i = 0; i < landedCount; ++i)
        notify(landed[i].fId, fRows[landed[i].fId], landed[i].fQuiet);
    return kept;
}

[[gnu::always_inline]] inline void cStore::fill(cStoreRow& ioRow, int32_t iClaimed, const cValue& iValue) noexcept
{
    // Only the claim's holder writes the count: no other writer races it.
    ioRow.fWrites.store(ioRow.fWrites.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    ioRow.fVersions[iClaimed] = iValue;
    // Release: a reader reaches this version only through the publication of
    // the current index, which orders this store before it anyway.
    ioRow.fPins[iClaimed].store(2, std::memory_order_release);
}

int32_t cStore::publish(cStoreRow& ioRow, int32_t iClaimed, const cValue& iValue) noexcept
{
    fill(ioRow, iClaimed, iValue);
    // Sequentially consistent, as every pin and claim of the row.
    return TakThreads::atomicExchange(ioRow.fCurrent, iClaimed);
}

[[gnu::always_inline]] inline bool cStore::setByClaim(cStoreRow& ioRow, const cValue& iValue, bool& oChanged) noexcept
{
    // With two versions, the other one free means this one is current; once
    // we claim the other, nobody can claim, publish or retire a version until
    // we let it go, so the current value is read without a pin.
    static_assert(cStoreRow::kVersionCount == 2);
    // Relaxed: only picks the candidate; the claim below orders what we read
    // (the version was freed after this one was published, and the claim
    // reads that release).
    const int32_t current = ioRow.fCurrent.load(std::memory_order_relaxed);
    const int32_t other = 1 - current;
    if (!TakThreads::atomicCompareExchange(ioRow.fPins[other], 0, 1))
        return false; // a reader still holds the other version, or current moved on
    const cValue& held = ioRow.fVersions[current];
    // Two floats compare as sameAs compares them, without the call.
    oChanged = held.fIsObject || iValue.fIsObject ? !held.sameAs(iValue) : held.fFloat != iValue.fFloat;
    if (!oChanged)
    {
        // Release: gives the claim back as it found it.
        ioRow.fPins[other].store(0, std::memory_order_release);
        return true;
    }
    fill(ioRow, other, iValue);
    // Release: publishes the filled version; no other writer can race this
    // store. notify says what orders it against a registration.
    ioRow.fCurrent.store(other, std::memory_order_release);
    unpin(ioRow, current); // the reference of the current version
    return true;
}

// Inlined into each setter of an object.
[[gnu::always_inline]] inline void cStore::set(int32_t iId, const cValue& iValue, const iObserverHandle* iQuiet)
{
    if (!isValidId(iId))
    {
        if (isTraceEnabled())
            tracePrintf("Model set of unknown object id %d ignored", iId);
        return;
    }
    cStoreRow& row = fRows[iId];
    bool changed = false;
    if (!monitors(iId) && setByClaim(row, iValue, changed))
    {
        if (changed)
            notify(iId, row, iQuiet);
        else
            unchangedSet(iId);
        return;
    }
    setTheLongWay(iId, iValue, iQuiet);
}

int32_t cStore::getType(int32_t iId)
{
    if (!isValidId(iId))
        return kTypeFloat;
    cStoreRow& row = fRows[iId];
    const int32_t v = pin(row);
    const bool isObject = row.fVersions[v].fIsObject;
    unpin(row, v);
    return isObject ? kTypeString : kTypeFloat;
}

void cStore::setFloatAside(int32_t iId, float iValue, const iObserverHandle* iQuiet)
{
    set(iId, cValue(iValue), iQuiet);
}

void cStore::notifyAside(int32_t iId, cStoreRow& ioRow, const iObserverHandle* iQuiet)
{
    notify(iId, ioRow, iQuiet);
}

// set of a float, as setByClaim and notify write it, with every call in tail
// position: the common write (a float over a float, nobody but the writer
// listening) keeps its values in scratch registers instead of saving the
// caller's on the stack, and the caller, whose registers would come back
// only after the two locked steps, goes on sooner.
[[gnu::always_inline]] inline void cStore::setFloatValue(int32_t iId, float iValue, const iObserverHandle* iQuiet)
{
    if (!isValidId(iId) || fMonitorOn.load(std::memory_order_relaxed))
        return setFloatAside(iId, iValue, iQuiet);
    static_assert(cStoreRow::kVersionCount == 2);
    cStoreRow& row = fRows[iId];
    // The claim as in setByClaim.
    const int32_t current = row.fCurrent.load(std::memory_order_relaxed);
    const int32_t other = 1 - current;
    std::atomic<int32_t>& otherPin = row.fPins[other];
    if (!TakThreads::atomicCompareExchange(otherPin, 0, 1))
        return setFloatAside(iId, iValue, iQuiet); // a reader still holds the other version
    cValue& held = row.fVersions[current];
    // Read while the claim holds the version still: once given back, another
    // writer may retire and clear it.
    const bool heldObject = held.fIsObject;
    if (heldObject || held.fFloat == iValue)
    {
        // Given back as found; an object's value takes the way that releases it.
        otherPin.store(0, std::memory_order_release);
        if (heldObject)
            return setFloatAside(iId, iValue, iQuiet);
        return unchangedSet(iId);
    }
    // Only the claim's holder writes the count, as in fill.
    row.fWrites.store(row.fWrites.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    // A free version is always cleared (freeVersion clears it before it
    // frees it): no object to release.
    cValue& version = row.fVersions[other];
    version.fObject = nullptr;
    version.fIsObject = false;
    version.fFloat = iValue;
    otherPin.store(2, std::memory_order_release);
    row.fCurrent.store(other, std::memory_order_release); // as in setByClaim
    // unpin of the old version; it holds a float, so freeing it releases nothing.
    std::atomic<int32_t>& currentPin = row.fPins[current];
    if (TakThreads::atomicDecrement(currentPin) == 1)
    {
        held.fObject = nullptr;
        currentPin.store(0, std::memory_order_release);
    }
    // notify, its listener check inline.
    if (fMonitorOn.load(std::memory_order_relaxed))
        return notifyAside(iId, row, iQuiet);
    const int32_t count = row.fListenerCount.load(); // sequentially consistent, before the handle
    if (count == 0 || (iQuiet != nullptr && row.fOnlyHandle.load() == iQuiet))
        return;
    return notifyListeners(iId, row, iQuiet, false);
}

void cStore::setFloat(int32_t iId, float iValue)
{
    setFloatValue(iId, iValue, nullptr);
}

void cStore::setFloatFrom(int32_t iId, float iValue, const tObserverHandlePtr& iWriter)
{
    // Only compared with the registrations' handles, never used: any pointer will do.
    setFloatValue(iId, iValue, iWriter.get());
}

void cStore::setString(int32_t iId, const char* iBytes, int32_t iLength)
{
    if (iBytes == nullptr)
        iLength = 0;
    else if (iLength < 0)
        iLength = static_cast<int32_t>(std::strlen(iBytes)) + 1;
    if (isValidId(iId))
    {
        // An unchanged text needs no new string object.
        cStoreRow& row = fRows[iId];
        const int32_t v = pin(row);
        const cValue& current = row.fVersions[v];
        const bool same = current.fIsObject && current.fObject != nullptr &&
                          static_cast<const cString*>(current.fObject)->equalsBytes(iBytes, iLength);
        unpin(row, v);
        if (same)
            return unchangedSet(iId);
    }
    if (iLength == 0)
    {
        set(iId, cValue(&cString::nullString()));
        return;
    }
    if (iLength == 1 && iBytes[0] == 0)
    {
        set(iId, cValue(&cString::emptyString()));
        return;
    }
    cStringRoom* room = isValidId(iId) ? fRows[iId].fStringRoom.load() : nullptr;
    if (cString* reused = room != nullptr ? room->take(iBytes, iLength) : nullptr)
    {
        set(iId, cValue(reused));
        reused->release(); // the claim; a version that took it holds its own reference
        return;
    }
    set(iId, cValue(new cString(iBytes, iLength)));
}

void cStore::reserveStringRoom(int32_t iId, int32_t iMaxBytes)
{
    if (!isValidId(iId) || iMaxBytes <= 0)
        return;
    cScopedWriteLock lock(fStoreLock);
    std::atomic<cStringRoom*>& slot = fRows[iId].fStringRoom;
    const cStringRoom* current = slot.load();
    if (current != nullptr && current->getMaxBytes() >= iMaxBytes)
        return;
    fStringRooms.push_back(std::make_unique<cStringRoom>(iMaxBytes));
    slot.store(fStringRooms.back().get());
}

std::string& cStore::getString(int32_t iId, std::string& oText)
{
    oText.clear();
    if (!isValidId(iId))
        return oText;
    cStoreRow& row = fRows[iId];
    const int32_t v = pin(row);
    const cValue& value = row.fVersions[v];
    if (value.fIsObject && value.fObject != nullptr)
        static_cast<const iString*>(value.fObject)->getString(oText);
    unpin(row, v);
    return oText;
}

int32_t cStore::copyString(int32_t iId, void* oBuffer, int32_t iMaxBytes)
{
    if (!isValidId(iId))
        return 0;
    cStoreRow& row = fRows[iId];
    const int32_t v = pin(row);
    const cValue& value = row.fVersions[v];
    int32_t copied = 0;
    if (value.fIsObject && value.fObject != nullptr)
        copied = static_cast<const iString*>(value.fObject)->copyTo(oBuffer, iMaxBytes);
    unpin(row, v);
    return copied;
}

int32_t cStore::getStringSize(int32_t iId)
{
    if (!isValidId(iId))
        return 0;
    cStoreRow& row = fRows[iId];
    const int32_t v = pin(row);
    const cValue& value = row.fVersions[v];
    const int32_t size =
        value.fIsObject && value.fObject != nullptr ? static_cast<const iString*>(value.fObject)->getSize() : 0;
    unpin(row, v);
    return size;
}

std::string cStore::formatCurrent(int32_t iId)
{
    char text[64];
    cStoreRow& row = fRows[iId];
    const int32_t v = pin(row);
    formatVersionForMonitor(row.fVersions[v], text);
    unpin(row, v);
    return text;
}

void cStore::setTheLongWay(int32_t iId, const cValue& iValue, const iObserverHandle* iQuiet)
{
    cStoreRow& row = fRows[iId];
    const int32_t v = pin(row);
    const bool unchanged = row.fVersions[v].sameAs(iValue);
    unpin(row, v);
    if (unchanged)
        return unchangedSet(iId);
    if (isMonitored(iId))
    {
        char newText[64];
        formatVersionForMonitor(iValue, newText);
        tracePrintf("Model Monitor set:  %s = %s (was %s)", getName(iId), newText, formatCurrent(iId).c_str());
    }
    if (writeVersionOrHoldBack(iId, row, iValue, iQuiet))
        notify(iId, row, iQuiet);
}

// ---------------------------------------------------------------------------
// Cross-store operations

int32_t cStore::getStoreCount()
{
    return storeList().fCount.load();
}

namespace {

// Under the store-list lock held for reading: iOnCount (number of live
// stores), then iFunction (position in the list, store, id there) for every
// live store that has an object of iName.
template <typename C, typename F>
void forEachStoreWithName(const std::string& iName, C&& iOnCount, F&& iFunction)
{
    cStoreList& list = storeList();
    cScopedReadLock lock(list.fLock);
    iOnCount(list.fStores.size());
    for (size_t k = 0; k < list.fStores.size(); ++k)
    {
        const int32_t id = list.fStores[k]->nameToId(iName.c_str());
        if (id >= 0)
            iFunction(k, *list.fStores[k], id);
    }
}

} // namespace

void cStore::getFloatFromAllStores(int32_t iId, std::vector<float>& oValues)
{
    // An unknown id has no name: every element stays 0.
    forEachStoreWithName(
        getName(iId), [&](size_t iCount) { oValues.assign(iCount, 0.0f); },
        [&](size_t iIndex, cStore& iStore, int32_t iIdThere) {
            if (isValidId(iId))
                oValues[iIndex] = iStore.getFloat(iIdThere);
        });
}

void cStore::getStringFromAllStores(int32_t iId, std::vector<std::string>& oValues)
{
    forEachStoreWithName(
        getName(iId), [&](size_t iCount) { oValues.assign(iCount, std::string()); },
        [&](size_t iIndex, cStore& iStore, int32_t iIdThere) {
            if (isValidId(iId))
                iStore.getString(iIdThere, oValues[iIndex]);
        });
}

void cStore::setFloatInAllStores(int32_t iId, float iValue)
{
    if (isValidId(iId))
        forEachStoreWithName(
            getName(iId), [](size_t) {},
            [&](size_t, cStore& iStore, int32_t iIdThere) { iStore.setFloat(iIdThere, iValue); });
}

void cStore::setStringInAllStores(int32_t iId, const char* iText)
{
    if (isValidId(iId))
        forEachStoreWithName(
            getName(iId), [](size_t) {},
            [&](size_t, cStore& iStore, int32_t iIdThere) { iStore.setString(iIdThere, iText, -1); });
}

// ---------------------------------------------------------------------------
// Change monitor

void cStore::setMonitor(bool iEnabled, const std::vector<std::string>* iPatterns)
{
    std::lock_guard<std::mutex> lock(fMonitorMutex);
    fMonitorOn.store(iEnabled);
    if (iEnabled && iPatterns != nullptr)
    {
        fMonitorAnswers = std::make_shared<std::unordered_map<int32_t, bool>>();
        fMonitorPatterns = std::make_shared<std::vector<std::string>>(*iPatterns);
    }
    else
    {
        fMonitorAnswers.reset();
        fMonitorPatterns.reset();
    }
}

bool cStore::setMonitorEnabled(bool iEnabled)
{
    return fMonitorOn.exchange(iEnabled);
}

bool cStore::isMonitored(int32_t iId)
{
    if (!fMonitorOn.load(std::memory_order_relaxed))
        return false;
    std::shared_ptr<std::unordered_map<int32_t, bool>> answers;
    std::shared_ptr<std::vector<std::string>> patterns;
    {
        std::lock_guard<std::mutex> lock(fMonitorMutex);
        if (!fMonitorPatterns)
            return true;
        answers = fMonitorAnswers;
        patterns = fMonitorPatterns;
        const auto known = answers->find(iId);
        if (known != answers->end())
            return known->second;
    }
    // The name lookup takes the store lock: not under the monitor mutex.
    const std::string name = getName(iId);
    bool hit = false;
    for (const std::string& pattern : *patterns)
        if (name.find(pattern) != std::string::npos)
        {
            hit = true;
            break;
        }
    std::lock_guard<std::mutex> lock(fMonitorMutex);
    if (answers == fMonitorAnswers)
        (*answers)[iId] = hit;
    return hit;
}

// ---------------------------------------------------------------------------
// Free functions

int32_t nameToIdOrThrow(iStore& ioStore, const char* iName)
{
    const int32_t id = ioStore.nameToId(iName);
    if (id < 0)
        PEVREL_THROW(std::runtime_error(std::string("No such model param: ") + (iName != nullptr ? iName : "")));
    return id;
}

int32_t findOrCreateFloat(iStore& ioStore, const char* iPrefix, const char* iWord, float iValue)
{
    const std::string name = std::string(iPrefix) + "." + iWord;
    int32_t id = ioStore.nameToId(name.c_str());
    if (id < 0)
    {
        id = ioStore.create(name.c_str(), kTypeFloat);
        ioStore.setFloat(id, iValue);
    }
    return id;
}

int32_t findOrCreateString(iStore& ioStore, const char* iPrefix, const char* iWord, const char* iText)
{
    const std::string name = std::string(iPrefix) + "." + iWord;
    int32_t id = ioStore.nameToId(name.c_str());
    if (id < 0)
    {
        id = ioStore.create(name.c_str(), kTypeString);
        ioStore.setString(id, iText, -1);
    }
    return id;
}

std::string& getValueAsText(iStore& ioStore, int32_t iId, std::string& oText, int32_t iMaxChars)
{
    if (ioStore.getType(iId) == kTypeFloat)
    {
        char text[64];
        std::snprintf(text, sizeof(text), "%g", static_cast<double>(ioStore.getFloat(iId)));
        oText = text;
    }
    else
        ioStore.getString(iId, oText);
    if (iMaxChars >= 0 && static_cast<size_t>(iMaxChars) < oText.size())
        oText.resize(static_cast<size_t>(iMaxChars));
    return oText;
}

} // namespace Model
