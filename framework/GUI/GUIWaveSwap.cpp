/*
 * Hands sample data to readers by writing a table of channel addresses into a model object, and
 * keeps the previous data alive until the readers have switched. A record has two slots used in
 * turn: startWaveSwap fills one and writes the pointer object, and completeWaveSwap empties the
 * other once the count object has risen far enough. Data offered in between waits as pending.
 * Published tables are also entered in a fixed registry, so a reader can test a table before
 * following its addresses. Bound readers are counted per store and pointer object, which tells a
 * swap how many switches to wait for.
 */
#include "GUI/GUIWaveSwap.h"

#include "LogUtils/Trace.h"
#include "Model/Store.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace {

// Widened to 64 bits so that a table entry has the same size whatever the pointer size.
uint64_t addressOf(const float* iPointer)
{
    return static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(iPointer));
}

/// A digest of a whole table, so a registry entry matches one table only.
uint64_t digestOf(const uint64_t* iTable, int iWords)
{
    uint64_t digest = 1469598103934665603ull;
    for (int i = 0; i < iWords; ++i)
        digest = (digest ^ iTable[i]) * 1099511628211ull;
    return digest;
}

/// Lock-free for readers: an entry is live while its first word is not 0.
/// Only the message thread writes (one writer).
struct sWaveTableEntry
{
    std::atomic<uint64_t> fFirst{0};
    std::atomic<uint64_t> fDigest{0};
    // The digest does not include the length, so the word count is stored and compared as well.
    std::atomic<int> fWords{0};
};

sWaveTableEntry gWaveTables[kMaxPublishedWaveTables];

int enterTable(const std::vector<uint64_t>& iTable)
{
    // A first word of 0 marks a free entry, so a table that starts with a null address cannot be
    // entered.
    if (iTable.empty() || iTable[0] == 0)
        return -1;
    for (int i = 0; i < kMaxPublishedWaveTables; ++i)
    {
        sWaveTableEntry& entry = gWaveTables[i];
        if (entry.fFirst.load() != 0)
            continue;
        entry.fDigest.store(digestOf(iTable.data(), static_cast<int>(iTable.size())));
        entry.fWords.store(static_cast<int>(iTable.size()));
        // This store makes the entry live and must come last. A reader that sees the first word
        // can then also see the digest and the length that belong to it.
        entry.fFirst.store(iTable[0]);
        return i;
    }
    tracePrintf("swapWavData: more than %d wave tables published; readers will ignore this one",
                kMaxPublishedWaveTables);
    return -1;
}

void leaveTable(int iEntry)
{
    if (iEntry >= 0)
        gWaveTables[iEntry].fFirst.store(0);
}

struct sReaders
{
    std::mutex fLock;
    std::map<std::pair<const Model::iStore*, int32_t>, int> fCounts;
};

// Built on first use, so it is ready even if a reader is bound while other static objects are
// still being constructed.
sReaders& readers()
{
    static sReaders instance;
    return instance;
}

// Compares addresses, not samples: equal audio in another buffer counts as different data.
bool sameTable(const tWaveData* iA, const tWaveData* iB)
{
    return iA != nullptr && iB != nullptr && waveChannelTable(*iA) == waveChannelTable(*iB);
}

} // namespace

std::vector<uint64_t> waveChannelTable(const tWaveData& iData)
{
    std::vector<uint64_t> table;
    const cPevrelSampleData* samples = iData.get();
    if (samples == nullptr)
        return table;
    table.reserve(static_cast<std::size_t>(samples->getNumChannels()) * 2);
    for (int channel = 0; channel < samples->getNumChannels(); ++channel)
    {
        // Each channel adds its begin and end address, so stereo data gives four words, with
        // channel 1 in words 2 and 3.
        table.push_back(addressOf(samples->getChannelBegin(channel)));
        table.push_back(addressOf(samples->getChannelEnd(channel)));
    }
    return table;
}

bool isPublishedWaveTable(const uint64_t* iTable, int iWords)
{
    // A first word of 0 has to be refused here, as it would match the free entries in the loop
    // below.
    if (iTable == nullptr || iWords <= 0 || iTable[0] == 0)
        return false;
    const uint64_t digest = digestOf(iTable, iWords);
    for (const sWaveTableEntry& entry : gWaveTables)
        if (entry.fFirst.load() == iTable[0] && entry.fWords.load() == iWords && entry.fDigest.load() == digest)
            return true;
    return false;
}

void bindWaveReader(const Model::iStore& iStore, int32_t iPointerId)
{
    sReaders& all = readers();
    std::lock_guard<std::mutex> hold(all.fLock);
    // The store's address is part of the key, so equal ids in two stores are counted apart.
    // Readers must unbind before their store is destroyed, or a later store at the same address
    // would inherit the count.
    ++all.fCounts[{&iStore, iPointerId}];
}

void unbindWaveReader(const Model::iStore& iStore, int32_t iPointerId)
{
    sReaders& all = readers();
    std::lock_guard<std::mutex> hold(all.fLock);
    const auto found = all.fCounts.find({&iStore, iPointerId});
    // An unbind without a matching bind is ignored, and an entry that drops to 0 is removed.
    if (found != all.fCounts.end() && --found->second <= 0)
        all.fCounts.erase(found);
}

int countWaveReaders(const Model::iStore& iStore, int32_t iPointerId)
{
    sReaders& all = readers();
    std::lock_guard<std::mutex> hold(all.fLock);
    const auto found = all.fCounts.find({&iStore, iPointerId});
    return found != all.fCounts.end() ? found->second : 0;
}

void cPublishedWaveSlot::set(tWaveDataPtr iData)
{
    // The old table leaves the registry before its data can be freed at the end of this method. It
    // also frees an entry that the new table can take when the registry is full.
    leaveTable(fEntry);
    fLiveChannels.clear();
    fEntry = iData ? enterTable(waveChannelTable(*iData)) : -1;
    if (iData && iData->get() != nullptr)
    {
        const cPevrelSampleData& samples = *iData->get();
        for (int channel = 0; channel < samples.getNumChannels(); ++channel)
            fLiveChannels.emplace_back(samples.getChannelBegin(channel),
                                       samples.getChannelEnd(channel) - samples.getChannelBegin(channel));
    }
    fData.swap(iData);
    // iData now holds the previous data; it may be the last reference.
}

void startWaveSwap(sWaveSwapRecord& ioRecord, Model::iStore& ioStore)
{
    if (!ioRecord.fPending)
        return;
    // The same addresses are already in use, so the offer is dropped and no swap begins.
    if (sameTable(ioRecord.inUse().get().get(), ioRecord.fPending.get()))
    {
        ioRecord.fPending.reset();
        return;
    }
    cPublishedWaveSlot& slot = ioRecord.fSlots[ioRecord.fPublishIndex];
    ioRecord.fInFlight = true;
    // The count and the number of readers are taken before the pointer object is written, so that
    // every switch caused by this publication is counted.
    ioRecord.fCountAtPublish = ioRecord.fCountId >= 0 ? ioStore.getFloat(ioRecord.fCountId) : 0.0f;
    ioRecord.fReadersAtPublish = countWaveReaders(ioStore, ioRecord.fPointerId);
    // The slot must own the data and have its table registered before readers can see the
    // addresses.
    slot.set(std::move(ioRecord.fPending));
    ioRecord.fPending.reset();
    const std::vector<uint64_t> table = waveChannelTable(*slot.get());
    // The table is written as raw bytes with an explicit length, because addresses can contain
    // zero bytes. Stereo data takes 4 x 8 = 32 bytes.
    if (table.empty())
        ioStore.setString(ioRecord.fPointerId, "", -1);
    else
        ioStore.setString(ioRecord.fPointerId, reinterpret_cast<const char*>(table.data()),
                          static_cast<int32_t>(table.size() * sizeof(uint64_t)));
}

void offerWaveData(sWaveSwapRecord& ioRecord, tWaveDataPtr iData, Model::iStore& ioStore)
{
    // Only the latest offer is kept. If A is in flight and B and then C are offered, B is replaced
    // and never published, and C starts when A completes.
    ioRecord.fPending = std::move(iData);
    if (!ioRecord.fInFlight)
        startWaveSwap(ioRecord, ioStore);
}

bool completeWaveSwap(sWaveSwapRecord& ioRecord, Model::iStore& ioStore)
{
    if (!ioRecord.fInFlight)
        return false;
    const float switched =
        ioRecord.fCountId >= 0 ? ioStore.getFloat(ioRecord.fCountId) - ioRecord.fCountAtPublish : 1.0f;
    // With 3 readers and a count of 5 at publication, a count of 7 still returns false and 8 lets
    // the swap finish. With no bound readers this test is skipped.
    if (ioRecord.fReadersAtPublish > 0 && switched < static_cast<float>(ioRecord.fReadersAtPublish))
        return false; // another reader still uses the data before
    ioRecord.fInFlight = false;
    const unsigned old = ioRecord.fPublishIndex;
    // The slot just published stays in use, and the next publication goes to the other one, which
    // is emptied below.
    ioRecord.fPublishIndex = 1 - old;
    cPublishedWaveSlot& before = ioRecord.fSlots[1 - old];
    if (ioRecord.fReadersAtPublish == 0 && before.get())
        ioRecord.fKept.push_back(before.get()); // nobody could tell us every reader let go
    // This takes the old table out of the registry and drops the slot's reference. Data put in
    // fKept above survives it.
    before.set(nullptr);
    // Must follow the release, since the pending data goes into the slot that was just emptied.
    if (ioRecord.fPending)
        startWaveSwap(ioRecord, ioStore);
    return true;
}

void swapWaveData(tWaveSwapRecords& ioRecords, Model::iStore& ioStore, const Model::tObserverHandlePtr& iWindowHandle,
                  const std::string& iName, tWaveDataPtr iData)
{
    const int32_t pointerId = ioStore.nameToId(iName.c_str());
    const int32_t countId = ioStore.nameToId((iName + "Count").c_str());
    // Both objects must exist, and this is checked before any record or listener is made, so a
    // failed call changes nothing.
    if (pointerId < 0 || countId < 0)
        PEVREL_THROW(std::runtime_error("swapWavData: no " + iName + " / " + iName + "Count in the model"));
    auto found = ioRecords.find(countId);
    if (found == ioRecords.end())
    {
        // The listener is added once, with the record. Records are keyed by the count id because
        // that is the id waveSwapAcknowledged receives.
        ioStore.addListener(iWindowHandle, countId, 0, nullptr, false);
        found = ioRecords.try_emplace(countId).first;
        found->second.fPointerId = pointerId;
        found->second.fCountId = countId;
    }
    offerWaveData(found->second, std::move(iData), ioStore);
}

void waveSwapAcknowledged(tWaveSwapRecords& ioRecords, Model::iStore& ioStore, int32_t iCountId)
{
    sWaveSwapRecord& record = ioRecords[iCountId];
    record.fCountId = iCountId;
    // A count change that does not finish the swap leaves the record waiting for the next one.
    completeWaveSwap(record, ioStore);
}
