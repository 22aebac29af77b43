#pragma once
// The double buffer through which the editor hands a finished audio root to
// the audio engine without a lock. The window publishes the address of one
// of the record's two slots in "AudioRootPtr"; the engine, when it is next
// prepared, adopts the root it finds there and raises "AudioRootPtrCount";
// the window's queued listener on that count then completes the swap on the
// message thread, and only then releases the root the engine used before.
//
// The slots are cPublishedRoot objects: live, registered slots, so the
// engine follows only addresses that belong to one of them, and releasing a
// root empties its slot.
//
// Threads: the message thread only (script functions, flush and idle). The
// engine reads the published slot while it is prepared; the record never
// touches the audio thread. Ownership: the record holds the published root
// from publication to the acknowledgement after the next swap, so the last
// reference to a root the engine stopped using is always dropped here, never
// on the audio thread.
#include "Audio/PublishedRoots.h"

#include <cstdint>
#include <memory>

namespace Model {
class iStore;
}

namespace Block {
class iBlock;
}

/// One root swap, kept by the window under the id of its acknowledgement
/// object ("AudioRootPtrCount").
struct sRootSwapRecord
{
    /// The model string the slot's address goes into ("AudioRootPtr").
    int32_t fPointerId = -1;
    /// A published root waits for the engine's acknowledgement.
    bool fInFlight = false;
    /// The two halves of the double buffer; empty at first.
    cPublishedRoot fSlots[2];
    /// The slot the next publication fills (0 or 1); the other holds the
    /// root the engine uses now.
    unsigned fPublishIndex = 0;
    /// The root waiting for publication; empty when none.
    std::shared_ptr<Block::iBlock> fPending;

    /// The slot the engine uses now.
    const cPublishedRoot& inUse() const { return fSlots[1 - fPublishIndex]; }
};

/// Publishes the pending root: into slot fPublishIndex, its address as 8 raw
/// bytes into fPointerId, in flight. A pending root that is the very root in
/// use is dropped instead and nothing is written.
void startRootSwap(sRootSwapRecord& ioRecord, Model::iStore& ioStore);

/// Makes iRoot the pending root (a pending root never published is released)
/// and starts the swap unless one is in flight.
void offerRoot(sRootSwapRecord& ioRecord, std::shared_ptr<Block::iBlock> iRoot, Model::iStore& ioStore);

/// The engine's acknowledgement: completes the swap in flight (the slot of
/// the root used before is emptied, releasing it here) and starts a pending
/// one. An acknowledgement while nothing is in flight changes nothing and
/// returns false.
bool completeRootSwap(sRootSwapRecord& ioRecord, Model::iStore& ioStore);
