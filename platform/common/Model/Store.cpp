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
    tAtomic<int32_t> fCount{0};          // read without the lock
    tAtomic<int32_t> fInstanceCounter{0}; // only ever incremented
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
    fHeldBack.reset(new cHeldBackSet[static_cast<size_t>(iCapacity)]);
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

bool cStore::writeVersionOrHoldBack(int32_t iId, cStoreRow& ioRow, const cValue& iValue,
                                    const iObserverHandle* iQuiet)
{
    const auto fillWith = [&iValue](const cValue&, cValue& oClaimed) {
        oClaimed = iValue;
        return true;
    };
    if (!TakThreads::isCurrentThreadAudioThread())
    {
        publishWaiting(ioRow, fillWith);
        return true;
    }
    // A reader that holds the version this set needs may have been preempted:
    // under SCHED_FIFO a yield lets no thread of lower priority run, so the
    // audio thread would spin until the reader's processor came back to it.
    for (int32_t pass = 0; pass < kAudioThreadClaimPasses; ++pass)
        if (claimAndPublish(ioRow, fillWith) == kPublished)
            return true;
    if (holdBack(iId, iValue, iQuiet))
        return false;
    // Another thread marked as an audio thread is in the table: wait as any writer.
    publishWaiting(ioRow, fillWith);
    return true;
}

cHeldBackSet& cStore::heldEntryFor(int32_t iId) noexcept
{
    cStoreRow& row = fRows[iId];
    const int32_t index = row.fHeldBack.load(std::memory_order_relaxed);
    if (index >= 0)
        return fHeldBack[index];
    // At most one entry per object, and the table has a row for each.
    const int32_t count = fHeldBackCount.load(std::memory_order_relaxed);
    cHeldBackSet& entry = fHeldBack[count];
    // A place the retry emptied or moved from: nothing of it is kept.
    entry.fId = iId;
    entry.fHasValue = false;
    entry.fNotify = false;
    entry.fValueQuiet = nullptr;
    entry.fNotifyQuiet = nullptr;
    entry.fValue.clear();
    row.fHeldBack.store(count, std::memory_order_relaxed);
    fHeldBackCount.store(count + 1, std::memory_order_relaxed);
    return entry;
}

bool cStore::holdBack(int32_t iId, const cValue& iValue, const iObserverHandle* iQuiet)
{
    if (!takeHeldBackTable())
        return false;
    cHeldBackSet& held = heldEntryFor(iId);
    held.fHasValue = true;
    // Read after the failed claims: a set that landed before this one was
    // held back is older, one that lands later is newer (retryHeldBack).
    held.fWritesBefore = fRows[iId].fWrites.load(std::memory_order_relaxed);
    held.fValueQuiet = iQuiet;
    held.fValue = iValue; // a reference, no allocation
    giveHeldBackTable();
    return true;
}

bool cStore::deferNotify(int32_t iId, const iObserverHandle* iQuiet)
{
    if (!takeHeldBackTable())
        return false;
    cHeldBackSet& held = heldEntryFor(iId);
    if (!held.fNotify)
        held.fNotifyQuiet = iQuiet;
    else if (held.fNotifyQuiet != iQuiet)
        held.fNotifyQuiet = nullptr; // two writers: both must hear of it
    held.fNotify = true;
    giveHeldBackTable();
    return true;
}

void cStore::dropHeldBackOnAudioThread(int32_t iId)
{
    if (fRows[iId].fHeldBack.load(std::memory_order_relaxed) < 0 || !TakThreads::isCurrentThreadAudioThread() ||
        !takeHeldBackTable())
        return;
    // The entry stays (a notification may wait in it) until the next retry
    // clears the table: a retry that is telling listeners never finds it moved.
    const int32_t index = fRows[iId].fHeldBack.load(std::memory_order_relaxed);
    if (index >= 0)
    {
        fHeldBack[index].fHasValue = false;
        fHeldBack[index].fValue.clear();
    }
    giveHeldBackTable();
}

cStore::eRetry cStore::retryHeldBack(const cHeldBackSet& iSet) noexcept
{
    bool dropped = false;
    const eClaim claim = claimAndPublish(fRows[iSet.fId], [&](const cValue& iCurrent, cValue& oClaimed) {
        // Under the claim no other set can land, so the count is exact: a set
        // that landed since this one was held back came later (or at the same
        // time) and stays.
        dropped = fRows[iSet.fId].fWrites.load(std::memory_order_relaxed) != iSet.fWritesBefore ||
                  iCurrent.sameAs(iSet.fValue);
        if (dropped)
            return false;
        oClaimed = iSet.fValue;
        return true;
    });
    if (claim == kBusy)
        return kStillHeld;
    return dropped ? kDropped : kLanded;
}

int32_t cStore::retryHeldBackSets()
{
    if (fHeldBackCount.load(std::memory_order_relaxed) == 0 || !takeHeldBackTable())
        return fHeldBackCount.load(std::memory_order_relaxed);
    const int32_t count = fHeldBackCount.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < count; ++i)
    {
        cHeldBackSet& held = fHeldBack[i];
        if (!held.fHasValue)
            continue;
        const eRetry outcome = retryHeldBack(held);
        if (outcome == kStillHeld)
            continue;
        if (outcome == kLanded)
        {
            held.fNotifyQuiet = held.fNotify && held.fNotifyQuiet != held.fValueQuiet ? nullptr : held.fValueQuiet;
            held.fNotify = true;
        }
        held.fHasValue = false;
        held.fValue.clear();
    }
    // The listeners, outside the table: a direct listener may set values and
    // so hold them back. Entries are only added meanwhile, or moved down by a
    // retry that a listener runs (which leaves nothing to do behind), so each
    // of the first count is visited once at most; one whose listener lock is
    // still held defers itself again.
    for (int32_t i = 0; i < count; ++i)
    {
        cHeldBackSet& held = fHeldBack[i];
        if (!held.fNotify)
            continue;
        held.fNotify = false;
        const int32_t id = held.fId;
        const iObserverHandle* quiet = held.fNotifyQuiet;
        giveHeldBackTable();
        notify(id, fRows[id], quiet);
        if (!takeHeldBackTable())
            return fHeldBackCount.load(std::memory_order_relaxed);
    }
    // Drops the entries with nothing left to do.
    int32_t kept = 0;
    const int32_t now = fHeldBackCount.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < now; ++i)
    {
        cHeldBackSet& held = fHeldBack[i];
        cStoreRow& row = fRows[held.fId];
        if (!held.fHasValue && !held.fNotify)
        {
            row.fHeldBack.store(-1, std::memory_order_relaxed);
            held.fId = -1;
            continue;
        }
        if (kept != i)
        {
            fHeldBack[kept] = held; // a reference more, no allocation
            // Nothing left to do here: when a listener that an outer retry
            // is telling runs this one, the outer one goes on over this place.
            held.fHasValue = false;
            held.fNotify = false;
            held.fValue.clear();
            held.fId = -1;
            row.fHeldBack.store(kept, std::memory_order_relaxed);
        }
        ++kept;
    }
    fHeldBackCount.store(kept, std::memory_order_relaxed);
    giveHeldBackTable();
    return kept;
}

[[gnu::always_inline]] inline cStore::eClaim cStore::setByClaim(cStoreRow& ioRow, const cValue& iValue,
                                                                bool& oChanged) noexcept
{
    return claimAndPublish(ioRow, [&](const cValue& iCurrent, cValue& oClaimed) {
        // Two floats compare as sameAs compares them, without the call.
        oChanged = iCurrent.fIsObject || iValue.fIsObject ? !iCurrent.sameAs(iValue) : iCurrent.fFloat != iValue.fFloat;
        if (!oChanged)
        {
            if (!supersedesHeld(ioRow))
                return false;
            // The audio thread's readers saw the held-back value: for them
            // this one, which wins over it, is a change.
            oChanged = true;
        }
        oClaimed = iValue;
        return true;
    });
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
    if (!monitors(iId) && setByClaim(row, iValue, changed) != kBusy)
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
    bool isObject = false;
    readValue(iId, [&](const cValue& iValue) { isObject = iValue.fIsObject; });
    return isObject ? kTypeString : kTypeFloat;
}

float cStore::getFloatAside(int32_t iId)
{
    float result = 0.0f;
    readValue(iId, [&](const cValue& iValue) { result = iValue.fIsObject ? 0.0f : iValue.fFloat; });
    return result;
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
    cStoreRow& row = fRows[iId];
    bool heldObject = false;
    const eClaim claim = claimAndPublish(row, [&](const cValue& iCurrent, cValue& oClaimed) {
        heldObject = iCurrent.fIsObject;
        if (heldObject || iCurrent.fFloat == iValue)
            return false;
        // The claimed version is cleared: no object to release.
        oClaimed.fFloat = iValue;
        return true;
    });
    if (claim == kBusy)
        return setFloatAside(iId, iValue, iQuiet); // a reader still holds the other version
    if (claim == kGivenBack)
    {
        // An object's value takes the way that releases it; an unchanged
        // value over a held-back set the way that publishes it.
        if (heldObject || row.fHeldBack.load(std::memory_order_relaxed) >= 0)
            return setFloatAside(iId, iValue, iQuiet);
        return unchangedSet(iId);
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
        if (same && !supersedesHeld(row))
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
    tAtomic<cStringRoom*>& slot = fRows[iId].fStringRoom;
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
    readValue(iId, [&](const cValue& iValue) {
        if (iValue.fIsObject && iValue.fObject != nullptr)
            static_cast<const iString*>(iValue.fObject)->getString(oText);
    });
    return oText;
}

int32_t cStore::copyString(int32_t iId, void* oBuffer, int32_t iMaxBytes)
{
    if (!isValidId(iId))
        return 0;
    int32_t copied = 0;
    readValue(iId, [&](const cValue& iValue) {
        if (iValue.fIsObject && iValue.fObject != nullptr)
            copied = static_cast<const iString*>(iValue.fObject)->copyTo(oBuffer, iMaxBytes);
    });
    return copied;
}

int32_t cStore::getStringSize(int32_t iId)
{
    if (!isValidId(iId))
        return 0;
    int32_t size = 0;
    readValue(iId, [&](const cValue& iValue) {
        if (iValue.fIsObject && iValue.fObject != nullptr)
            size = static_cast<const iString*>(iValue.fObject)->getSize();
    });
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
    if (unchanged && supersedesHeld(row))
    {
        // Published over the held-back set, which the audio thread's readers
        // saw (or which lands meanwhile): for them it is a change.
        publishWaiting(row, [&](const cValue&, cValue& oClaimed) {
            oClaimed = iValue;
            return true;
        });
        return notify(iId, row, iQuiet);
    }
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
