#pragma once
// The double buffer through which the editor hands sample data to the
// sample-player blocks on the audio thread without a lock. The window writes
// the data's channel table (per channel the address of its first sample and
// the address past its last, 8 bytes each) into the player's pointer object;
// each player bound to that object switches at its next batch and raises the
// pointer object's "Count" by 1; the window's queued listener on the count
// then completes the swap on the message thread and only then releases the
// data the players used before.
//
// Two safeguards the bare protocol lacks:
// - Tables published by a live swap slot are entered in a process-wide
//   registry (isPublishedWaveTable) that readers check before they follow
//   addresses, since the pointer object is an ordinary model value that
//   scripts and state loads can write. Each channel of the slot's data is
//   also a live sample buffer (Samplers/LiveSampleBuffers.h), which the
//   sampler blocks' row reader checks pair by pair.
// - Readers bind to their pointer object (bindWaveReader); a swap completes
//   only when as many acknowledgements as bound readers arrived, so a second
//   player on the same object never reads freed samples. When no reader is
//   bound, the data replaced is kept until the record goes with the window.
//
// Threads: records, binding and publication on the message thread;
// isPublishedWaveTable is lock-free and allocation-free for the audio thread.
#include "Resources/Cache/SampleData.h"
#include "Resources/Cache/UserResource.h"

#include "Model/Observer.h"
#include "Samplers/LiveSampleBuffers.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Model {
class iStore;
}

/// One wave slot's data as the players use it: the cache entry, held so the
/// cache cannot purge it, and the samples it yielded.
using tWaveData = cUseCachedResourceInScope<cPevrelSampleData>;
using tWaveDataPtr = std::shared_ptr<tWaveData>;

/// Bytes per channel of a published table.
constexpr int kWaveTableChannelBytes = 16;
/// Most tables published at once in the process; publishing more keeps the
/// newest out of the registry (readers then ignore it) and traces.
constexpr int kMaxPublishedWaveTables = 256;

/// The data's channel table: 2 addresses per channel; empty without samples.
std::vector<uint64_t> waveChannelTable(const tWaveData& iData);

/// Whether the table (iWords 8-byte words as read from a pointer object) is
/// one that a live swap slot published. Lock-free.
bool isPublishedWaveTable(const uint64_t* iTable, int iWords);

/// A sample player reading iPointerId of the store; every bind is undone by
/// one unbind.
void bindWaveReader(const Model::iStore& iStore, int32_t iPointerId);
void unbindWaveReader(const Model::iStore& iStore, int32_t iPointerId);
/// Readers bound to the pointer object now.
int countWaveReaders(const Model::iStore& iStore, int32_t iPointerId);

/// A data slot whose table is in the registry while it holds data.
class cPublishedWaveSlot
{
public:
    cPublishedWaveSlot() = default;
    ~cPublishedWaveSlot() { set(nullptr); }
    cPublishedWaveSlot(const cPublishedWaveSlot&) = delete;
    cPublishedWaveSlot& operator=(const cPublishedWaveSlot&) = delete;

    const tWaveDataPtr& get() const { return fData; }
    /// Replaces the data (and its registry entry); releases the old data.
    void set(tWaveDataPtr iData);

private:
    tWaveDataPtr fData;
    int fEntry = -1;
    std::vector<Block::cLiveSampleBuffer> fLiveChannels;
};

/// One wave-data swap, kept by the window under the id of its count object.
struct sWaveSwapRecord
{
    int32_t fPointerId = -1;
    int32_t fCountId = -1;
    bool fInFlight = false;
    cPublishedWaveSlot fSlots[2];
    unsigned fPublishIndex = 0;
    tWaveDataPtr fPending;
    /// The count and the bound readers when the swap in flight was published.
    float fCountAtPublish = 0.0f;
    int fReadersAtPublish = 0;
    /// Data replaced while no reader was bound: kept until the record goes.
    std::vector<tWaveDataPtr> fKept;

    const cPublishedWaveSlot& inUse() const { return fSlots[1 - fPublishIndex]; }
};

/// Publishes the pending data unless the data in use has the same channel
/// table (then the pending data is dropped and nothing is written).
void startWaveSwap(sWaveSwapRecord& ioRecord, Model::iStore& ioStore);
/// Makes iData the pending data (releasing an older pending one) and starts
/// the swap unless one is in flight.
void offerWaveData(sWaveSwapRecord& ioRecord, tWaveDataPtr iData, Model::iStore& ioStore);
/// A change of the count object: completes the swap in flight once every
/// reader bound at publication acknowledged, then starts a pending one.
/// Returns whether the swap completed.
bool completeWaveSwap(sWaveSwapRecord& ioRecord, Model::iStore& ioStore);

/// The window's wave-data records, by the id of their count object.
using tWaveSwapRecords = std::map<int32_t, sWaveSwapRecord>;

/// Hands iData to the players reading the model object iName: the record of
/// iName + "Count" (made on first use, with a queued listener of user id 0
/// for iWindowHandle's default observer) gets it as pending data and starts
/// unless a swap is in flight. Throws std::runtime_error when either object
/// does not exist.
void swapWaveData(tWaveSwapRecords& ioRecords, Model::iStore& ioStore, const Model::tObserverHandlePtr& iWindowHandle,
                  const std::string& iName, tWaveDataPtr iData);
/// The acknowledgement through iCountId (user id 0): an empty, idle record
/// is made when there is none.
void waveSwapAcknowledged(tWaveSwapRecords& ioRecords, Model::iStore& ioStore, int32_t iCountId);
