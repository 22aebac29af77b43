#pragma once
// The model sync of a script connection: up to sixteen relation specs, each a
// hooked model string whose relations the sync keeps evaluating natively, and
// the noise relations that move on each time the owner drives the sync.
//
// Everything is embedded (sixteen specs of 768 records, over a megabyte), so
// hooking and parsing a spec allocates nothing but the metadata of scaled
// relations, and evaluating relations or stepping noise allocates nothing at
// all: the audio engine drives the sync on its audio thread every batch.
//
// All spec hooks and relation listeners share one queued observer handle and
// so its 8192 registrations; a relation takes one per source.
#include "Model/Observer.h"
#include "Model/Store.h"
#include "Scripting/Relations/RelationSpecHandler.h"

#include <cstdint>

class cModelSync final : public Model::iObserver
{
public:
    static constexpr int32_t kMaxRelationSpecs = 16;
    static constexpr int32_t kMaxSpecBytes = 16384;
    static constexpr int kMaxSyncPasses = 16;

    cModelSync() = default;
    ~cModelSync() override = default;
    cModelSync(const cModelSync&) = delete;
    cModelSync& operator=(const cModelSync&) = delete;

    /// Keeps the store, makes the sync's queued observer handle (with this
    /// sync as its default observer) and hands the store to every spec slot.
    void bindStore(const Model::tStorePtr& iStore);

    /// Hooks the string object iId as a relation spec and parses its current
    /// text. An object hooked before is left as it is. Slots are never given
    /// back; a seventeenth object fails with the plain text (const char*)
    /// "hookRelationSpecParam() NO MORE SLOTS fRelationSpecs".
    void hookRelationSpecParam(int32_t iId);

    /// Steps the noise relations when iStep is set (and iRate, the owner's
    /// calls per second, is positive), then delivers what is queued on the
    /// sync's handle, pass after pass, until a pass delivers nothing. After 16
    /// busy passes (a feedback loop of relations) it fails with the plain text
    /// (const char*) "cModelSync::doSync() stuck in loop?". A failing delivery
    /// ends the call; what was not delivered stays queued for the next call.
    void doSync(float iRate, bool iStep);

    /// Lets go of the handle (which removes every registration), then the
    /// store and the records' metadata.
    void release();

    /// A hooked spec object (slot iUserId) changed: parse its text again.
    /// A text of 16384 bytes or more fails with std::runtime_error
    /// "cModelSync : relationSpec too long".
    void objectChanged(int32_t iObjectId, int32_t iUserId) override;

    const cRelationSpecHandler& getRelationSpec(int32_t iSlot) const { return fRelationSpecs[iSlot]; }
    const Model::tObserverHandlePtr& getObserverHandle() const { return fObserverHandle; }

private:
    cRelationSpecHandler fRelationSpecs[kMaxRelationSpecs];
    Model::tStorePtr fStore;
    Model::tObserverHandlePtr fObserverHandle;
};
