#include "Model/StoreImpl.h"

#include "Model/Atomic.h"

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
        fBytes.write().assign(iBytes, iBytes + iLength);
}

bool cString::isEqual(const iRefCounted& iOther) const
{
    const auto* other = dynamic_cast<const cString*>(&iOther);
    return other != nullptr && other->fBytes.read() == fBytes.read();
}

bool cString::equalsBytes(const char* iBytes, int32_t iLength) const
{
    const std::vector<char>& bytes = fBytes.read();
    return static_cast<size_t>(iLength) == bytes.size() &&
           (iLength == 0 || std::memcmp(bytes.data(), iBytes, static_cast<size_t>(iLength)) == 0);
}

void cString::release()
{
    if (fRefCount.fetch_sub(1) == 1)
        delete this;
}

std::string& cString::getString(std::string& oText) const
{
    const std::vector<char>& bytes = fBytes.read();
    const char* begin = bytes.data();
    const void* nul = bytes.empty() ? nullptr : std::memchr(begin, 0, bytes.size());
    const size_t length = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - begin) : bytes.size();
    oText.assign(begin, length);
    return oText;
}

int32_t cString::copyTo(void* oBuffer, int32_t iMaxBytes) const
{
    if (oBuffer == nullptr || iMaxBytes <= 0)
        return 0;
    const int32_t count = std::min(iMaxBytes, getSize());
    if (count > 0)
        std::memcpy(oBuffer, fBytes.read().data(), static_cast<size_t>(count));
    return count;
}

cString* cString::withCapacity(int32_t iCapacity)
{
    auto* text = new cString(nullptr, 0);
    text->fBytes.write().reserve(static_cast<size_t>(std::max(iCapacity, 0)));
    return text;
}

bool cString::claimIfSoleHolder()
{
    int32_t expected = 1;
    return fRefCount.compare_exchange_strong(expected, 2);
}

bool cString::refill(const char* iBytes, int32_t iLength)
{
    std::vector<char>& bytes = fBytes.write();
    if (iLength < 0 || static_cast<size_t>(iLength) > bytes.capacity())
        return false;
    // Within the capacity assign never reallocates.
    bytes.assign(iBytes, iBytes + iLength);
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
    tPlain<std::vector<cStore*>> fStores;    // construction order
    tAtomic<int32_t> fCount{0};          // read without the lock
    tAtomic<int32_t> fInstanceCounter{0}; // only ever incremented
};

cStoreList& storeList()
{
    return processWide<cStoreList>();
}

/// The smallest power of two that holds iCount (at least 1).
int32_t queueRoomFor(int32_t iCount)
{
    int32_t room = 1;
    while (room < iCount && room < (1 << 30))
        room <<= 1;
    return room;
}

} // namespace

std::shared_ptr<iMidiScratchPad> createMidiScratchPad(int32_t iEventCount)
{
    return std::make_shared<cMidiScratchPad>(queueRoomFor(iEventCount));
}

tStorePtr createStore(int32_t iCapacity)
{
    return std::make_shared<cStore>(iCapacity);
}

cStore::cStore(int32_t iCapacity, int32_t iMidiEvents) : fCapacity(iCapacity), fOwed(queueRoomFor(iCapacity))
{
    // "InstanceId" and "InstanceCount" need two rows.
    if (iCapacity < 2)
        PEVREL_THROW(std::runtime_error("Model store capacity must be at least 2, not " + std::to_string(iCapacity)));
    fObjectCount.exchange(0);
    fRows.reset(new cStoreRow[static_cast<size_t>(iCapacity)]);
    fHeldBack.reset(new tPlain<cHeldBackSet>[static_cast<size_t>(iCapacity)]);
    fIdTable.write().reserve(static_cast<size_t>(iCapacity));
    fNameIndex.write().reserve(static_cast<size_t>(iCapacity));
    cString::nullString();
    cString::emptyString();
    fMidiScratchPad = createMidiScratchPad(iMidiEvents);
    fValueRanges = std::make_unique<cValueRanges>(iCapacity);

    cStoreList& list = storeList();
    cScopedWriteLock lock(list.fLock);
    std::vector<cStore*>& stores = list.fStores.write();
    stores.push_back(this);
    list.fCount.store(static_cast<int32_t>(stores.size()));
    const int32_t id = create("InstanceId", kTypeFloat);
    const int32_t n = TakThreads::atomicIncrement(list.fInstanceCounter);
    setFloat(id, static_cast<float>(n - 1));
    fInstanceCountId = create("InstanceCount", kTypeFloat);
    // Under the lock, as the destructor: a store that opens or closes
    // meanwhile counts after this one, so the last count stands.
    setFloatInAllStores(fInstanceCountId, static_cast<float>(stores.size()));
}

cStore::~cStore()
{
    cStoreList& list = storeList();
    cScopedWriteLock lock(list.fLock);
    std::vector<cStore*>& stores = list.fStores.write();
    stores.erase(std::remove(stores.begin(), stores.end(), this), stores.end());
    list.fCount.store(static_cast<int32_t>(stores.size()));
    // Under the lock (re-entered for reading): a count set after the lock
    // was let go could land after that of a store that closed meanwhile.
    if (fInstanceCountId >= 0)
        setFloatInAllStores(fInstanceCountId, static_cast<float>(stores.size()));
}

// ---------------------------------------------------------------------------
// Names and ids

int32_t cStore::create(const char* iName, int32_t iType)
{
    if (iName == nullptr)
        PEVREL_THROW(std::runtime_error("Model create: no object name"));
    int32_t id;
    cScopedWriteLock lock(fStoreLock);
    std::unordered_map<std::string, int32_t>& names = fNameIndex.write();
    const auto found = names.find(iName);
    if (found == names.end())
    {
        id = fObjectCount.load();
        if (id >= fCapacity)
            PEVREL_THROW(std::runtime_error("Model store full (" + std::to_string(fCapacity) +
                                            " objects), cannot create " + iName));
        const auto inserted = names.emplace(iName, id).first;
        fIdTable.write().push_back(&inserted->first);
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
    const std::unordered_map<std::string, int32_t>& names = fNameIndex.read();
    const auto found = names.find(iName);
    return found == names.end() ? -1 : found->second;
}

const char* cStore::getName(int32_t iId)
{
    if (!isValidId(iId))
        return "";
    cScopedReadLock lock(fStoreLock);
    const std::vector<const std::string*>& ids = fIdTable.read();
    return static_cast<size_t>(iId) < ids.size() ? ids[static_cast<size_t>(iId)]->c_str() : "";
}

// ---------------------------------------------------------------------------
// Writing (M3, M4, A2, A3, A4)

cStore::eClaim cStore::claimAndWrite(cStoreRow& ioRow, const cValue& iValue) noexcept
{
    return claimAndPublish(ioRow, [&](const cValue& iShown, cRowState, cValue& oClaimed) {
        if (!writes(iShown, iValue, ioRow))
            return false;
        oClaimed = iValue;
        return true;
    });
}

void cStore::park(int32_t iId, cStoreRow& ioRow, float iValue, const iObserverHandle* iQuiet)
{
    const cValue value(iValue);
    for (;;)
    {
        bool write = false;
        cRowState seen;
        readShown(ioRow, [&](const cValue& iShown, cRowState iState) {
            write = writes(iShown, value, ioRow);
            seen = iState;
        });
        if (!write)
            return;
        // A4: the exchange fails only when another set took effect since; a
        // held-back text that landed is older than this set, which decides
        // again over it.
        uint64_t expected = seen.bits();
        if (ioRow.fState.compare_exchange_strong(expected, seen.parking(iValue).bits()))
            return notify(iId, ioRow, iQuiet);
        if (!cRowState(expected).landed())
            return;
    }
}

void cStore::traceMonitoredSet(int32_t iId, const cValue& iValue)
{
    char oldText[64];
    bool same = false;
    readShown(fRows[iId], [&](const cValue& iShown, cRowState) {
        same = iShown.sameAs(iValue);
        formatVersionForMonitor(iShown, oldText);
    });
    if (same)
        return;
    char newText[64];
    formatVersionForMonitor(iValue, newText);
    tracePrintf("Model Monitor set:  %s = %s (was %s)", getName(iId), newText, oldText);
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
    if (monitors(iId))
        traceMonitoredSet(iId, iValue);
    const bool audio = TakThreads::isCurrentThreadAudioThread();
    if (audio && fHeldBackCount.load(std::memory_order_relaxed) != 0 &&
        row.fHeldBack.load(std::memory_order_relaxed) >= 0 && setOverOwnHeld(iId, row, iValue, iQuiet))
        return;
    bool mayWait = !TakThreads::isCurrentThreadNoWait();
    for (int32_t pass = 1;; ++pass)
    {
        const eClaim claim = claimAndWrite(row, iValue);
        if (claim == kPublished)
            return notify(iId, row, iQuiet);
        if (claim != kBusy)
            return; // unchanged, or overtaken (A4)
        if (mayWait)
        {
            yieldWait(); // C2: every version is current or still pinned
            continue;
        }
        if (!iValue.fIsObject)
            return park(iId, row, iValue.fFloat, iQuiet); // M4
        if (pass < kAudioThreadClaimPasses)
            continue;
        if (audio && holdBack(iId, iValue))
            return; // M5
        // C3: a text in a no-wait scope off the audio thread, or on a second
        // audio thread while the first is in the table, waits.
        mayWait = true;
    }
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

// The common write of a float (no monitor, nothing held back, the other
// version free) in line, with every call in tail position: it keeps its
// values in scratch registers instead of saving the caller's on the stack.
[[gnu::always_inline]] inline void cStore::setFloatValue(int32_t iId, float iValue, const iObserverHandle* iQuiet)
{
    if (!isValidId(iId) || fMonitorOn.load(std::memory_order_relaxed) ||
        fHeldBackCount.load(std::memory_order_relaxed) != 0)
        return setFloatAside(iId, iValue, iQuiet);
    cStoreRow& row = fRows[iId];
    const eClaim claim = claimAndWrite(row, cValue(iValue));
    if (claim == kBusy)
        return setFloatAside(iId, iValue, iQuiet); // waits, or parks (C2, C3)
    if (claim != kPublished)
        return;
    // notify without the monitor, which is off here.
    if (nobodyToTell(row, iQuiet))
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

bool cStore::setSameText(int32_t iId, const char* iBytes, int32_t iLength)
{
    cStoreRow& row = fRows[iId];
    // The audio thread's own held text, and the monitor's line, take set's way.
    if (monitors(iId) || (TakThreads::isCurrentThreadAudioThread() &&
                          row.fHeldBack.load(std::memory_order_relaxed) >= 0))
        return false;
    bool same = false;
    const eClaim claim = claimAndPublish(row, [&](const cValue& iShown, cRowState, cValue& oClaimed) {
        same = iShown.fIsObject && iShown.fObject != nullptr &&
               static_cast<const cString*>(iShown.fObject)->equalsBytes(iBytes, iLength);
        // The bytes shown: writes() decides as for a set of that very text
        // (A3), which writes the same string object again.
        if (!same || !writes(iShown, iShown, row))
            return false;
        oClaimed = iShown;
        return true;
    });
    if (claim == kPublished)
        notify(iId, row, nullptr);
    return claim == kPublished || claim == kOvertaken || (claim == kGivenBack && same);
}

void cStore::setString(int32_t iId, const char* iBytes, int32_t iLength)
{
    if (iBytes == nullptr)
        iLength = 0;
    else if (iLength < 0)
        iLength = static_cast<int32_t>(std::strlen(iBytes)) + 1;
    if (iLength == 0)
        return set(iId, cValue(&cString::nullString()));
    if (iLength == 1 && iBytes[0] == 0)
        return set(iId, cValue(&cString::emptyString()));
    if (!isValidId(iId))
        return set(iId, cValue(&cString::emptyString())); // traced and ignored
    // An unchanged text needs no new string object.
    if (setSameText(iId, iBytes, iLength))
        return;
    cStringRoom* room = fRows[iId].fStringRoom.load();
    if (cString* reused = room != nullptr ? room->take(iBytes, iLength) : nullptr)
    {
        set(iId, cValue(reused));
        reused->release(); // the claim; a version that took it holds its own reference
        return;
    }
    set(iId, cValue(new cString(iBytes, iLength)));
}

// ---------------------------------------------------------------------------
// Held-back texts (M5, A5)

cHeldBackSet& cStore::heldEntryFor(int32_t iId) noexcept
{
    cStoreRow& row = fRows[iId];
    const int32_t index = row.fHeldBack.load(std::memory_order_relaxed);
    if (index >= 0)
        return fHeldBack[index].write();
    // At most one entry per object, and the table has a row for each.
    const int32_t count = fHeldBackCount.load(std::memory_order_relaxed);
    cHeldBackSet& entry = fHeldBack[count].write();
    entry.fId = iId;
    entry.fHasValue = false;
    entry.fValue.clear();
    row.fHeldBack.store(count, std::memory_order_relaxed);
    fHeldBackCount.store(count + 1, std::memory_order_relaxed);
    return entry;
}

bool cStore::holdBack(int32_t iId, const cValue& iValue)
{
    if (!takeHeldBackTable())
        return false;
    cHeldBackSet& held = heldEntryFor(iId);
    held.fHasValue = true;
    // After the failed claims: a set that took effect before is older than
    // this one, one that takes effect after it newer (M5).
    held.fSetsBefore = stateOf(fRows[iId]).sets();
    held.fValue = iValue; // a reference, no allocation
    giveHeldBackTable();
    return true;
}

bool cStore::setOverOwnHeld(int32_t iId, cStoreRow& ioRow, const cValue& iValue, const iObserverHandle* iQuiet)
{
    if (!takeHeldBackTable())
        return false;
    const int32_t index = ioRow.fHeldBack.load(std::memory_order_relaxed);
    const cHeldBackSet* held = index >= 0 ? &fHeldBack[index].read() : nullptr;
    if (held == nullptr || !held->fHasValue || stateOf(ioRow).sets() != held->fSetsBefore)
    {
        giveHeldBackTable();
        return false; // none live: a set like any other
    }
    if (held->fValue.sameAs(iValue))
    {
        giveHeldBackTable();
        return true; // what this thread reads already; still held back
    }
    bool shown = false;
    readShown(ioRow, [&](const cValue& iShown, cRowState) { shown = iShown.sameAs(iValue); });
    if (!shown)
    {
        giveHeldBackTable();
        return false; // set lands it (killing the entry), parks or replaces the entry
    }
    // A cancel: the object shows what this thread now wants, but its readers
    // saw the held text, so for them it is a change (C6).
    cHeldBackSet& cancelled = fHeldBack[index].write();
    cancelled.fHasValue = false;
    cancelled.fValue.clear();
    giveHeldBackTable();
    notify(iId, ioRow, iQuiet);
    return true;
}

cStore::eLanding cStore::land(const cHeldBackSet& iSet) noexcept
{
    cStoreRow& row = fRows[iSet.fId];
    const eClaim claim = claimAndPublish(
        row,
        [&](const cValue& iShown, cRowState iState, cValue& oClaimed) {
            // A5: publishes only against the state whose count it compares.
            if (iState.sets() != iSet.fSetsBefore || iShown.sameAs(iSet.fValue))
                return false;
            oClaimed = iSet.fValue;
            return true;
        },
        true);
    if (claim == kBusy)
        return kStillHeld;
    return claim == kPublished ? kLanded : kDropped;
}

void cStore::landHeldBackTexts()
{
    const int32_t count = fHeldBackCount.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < count; ++i)
    {
        const cHeldBackSet& held = fHeldBack[i].read();
        if (!held.fHasValue)
            continue;
        const eLanding outcome = land(held);
        if (outcome == kStillHeld)
            continue;
        // The notification waits for the tell step, outside the table.
        if (outcome == kLanded)
            owe(held.fId);
        cHeldBackSet& done = fHeldBack[i].write();
        done.fHasValue = false;
        done.fValue.clear();
    }
}

int32_t cStore::compactHeldBack() noexcept
{
    const int32_t count = fHeldBackCount.load(std::memory_order_relaxed);
    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        cHeldBackSet& held = fHeldBack[i].write();
        cStoreRow& row = fRows[held.fId];
        if (!held.fHasValue)
        {
            row.fHeldBack.store(-1, std::memory_order_relaxed);
            held.fId = -1;
            continue;
        }
        if (kept != i)
        {
            fHeldBack[kept].write() = held; // a reference more, no allocation
            held.fHasValue = false;
            held.fValue.clear();
            held.fId = -1;
            row.fHeldBack.store(kept, std::memory_order_relaxed);
        }
        ++kept;
    }
    fHeldBackCount.store(kept, std::memory_order_relaxed);
    return kept;
}

int32_t cStore::retryHeldBackSets()
{
    int32_t left = 0;
    if (fHeldBackCount.load(std::memory_order_relaxed) != 0)
    {
        // Only the audio thread lands its texts (M5); another thread, or one
        // in the table, just counts them.
        if (TakThreads::isCurrentThreadAudioThread() && takeHeldBackTable())
        {
            landHeldBackTexts();
            left += compactHeldBack();
            giveHeldBackTable();
        }
        else
            left += fHeldBackCount.load(std::memory_order_relaxed);
    }
    // Tell: rows landed above and notifications owed by sets that could not
    // take their listener lock.
    if (hasOwed())
        left += tellOwed();
    return left;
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
    readShown(fRows[iId], [&](const cValue& iValue, cRowState) { formatVersionForMonitor(iValue, text); });
    return text;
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
    const std::vector<cStore*>& stores = list.fStores.read();
    iOnCount(stores.size());
    for (size_t k = 0; k < stores.size(); ++k)
    {
        const int32_t id = stores[k]->nameToId(iName.c_str());
        if (id >= 0)
            iFunction(k, *stores[k], id);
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
    std::lock_guard<tMutex> lock(fMonitorMutex);
    fMonitorOn.store(iEnabled);
    if (iEnabled && iPatterns != nullptr)
    {
        fMonitorAnswers.write() = std::make_shared<tMonitorAnswers>();
        fMonitorPatterns.write() = std::make_shared<const std::vector<std::string>>(*iPatterns);
    }
    else
    {
        fMonitorAnswers.write().reset();
        fMonitorPatterns.write().reset();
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
    std::shared_ptr<tMonitorAnswers> answers;
    std::shared_ptr<const std::vector<std::string>> patterns;
    {
        std::lock_guard<tMutex> lock(fMonitorMutex);
        if (!fMonitorPatterns.read())
            return true;
        answers = fMonitorAnswers.read();
        patterns = fMonitorPatterns.read();
        const std::unordered_map<int32_t, bool>& known = answers->read();
        const auto found = known.find(iId);
        if (found != known.end())
            return found->second;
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
    // Kept only with the patterns it was found for: a list set meanwhile
    // has answers of its own.
    std::lock_guard<tMutex> lock(fMonitorMutex);
    if (answers == fMonitorAnswers.read())
        answers->write()[iId] = hit;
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
