#include "Scripting/Relations/ModelSync.h"

#include "LogUtils/Trace.h"

#include <stdexcept>

void cModelSync::bindStore(const Model::tStorePtr& iStore)
{
    fStore = iStore;
    fObserverHandle = fStore->createObserverHandle(this, false);
    for (cRelationSpecHandler& spec : fRelationSpecs)
        spec.setStore(fStore);
}

void cModelSync::hookRelationSpecParam(int32_t iId)
{
    for (int32_t slot = 0; slot < kMaxRelationSpecs; ++slot)
    {
        cRelationSpecHandler& spec = fRelationSpecs[slot];
        if (spec.fSpecId == iId)
            return;
        if (spec.fSpecId == -1)
        {
            fStore->addListener(fObserverHandle, iId, slot, nullptr, false);
            spec.fSpecId = iId;
            objectChanged(iId, slot);
            return;
        }
    }
    PEVREL_THROW("hookRelationSpecParam() NO MORE SLOTS fRelationSpecs");
}

void cModelSync::objectChanged(int32_t /*iObjectId*/, int32_t iUserId)
{
    if (iUserId < 0 || iUserId >= kMaxRelationSpecs || !fStore)
        return;
    cRelationSpecHandler& spec = fRelationSpecs[iUserId];
    // On the stack, never the heap: specs are re-parsed on the owner's thread,
    // which for the audio engine is the audio thread.
    char text[kMaxSpecBytes];
    const int32_t size = fStore->copyString(spec.fSpecId, text, kMaxSpecBytes);
    if (size >= kMaxSpecBytes)
        PEVREL_THROW(std::runtime_error("cModelSync : relationSpec too long"));
    text[size < 0 ? 0 : size] = '\0';
    spec.relationSpecUpdated(text, fObserverHandle);
}

void cModelSync::doSync(float iRate, bool iStep)
{
    if (!fStore)
        return;
    if (iStep)
        for (cRelationSpecHandler& spec : fRelationSpecs)
        {
            if (spec.fSpecId == -1)
                break;
            spec.stepNoiseRelations(iRate);
        }

    // The store takes queued changes one at a time and leaves the rest queued
    // when a delivery throws, so a failing pass loses nothing but the change
    // that failed.
    for (int pass = 0; pass < kMaxSyncPasses; ++pass)
    {
        const bool verbose = isTraceEnabled();
        cTraceScope scope(verbose);
        if (verbose)
            scope.open("modelsync: flush %d", pass);
        if (fStore->sendNotifications(fObserverHandle) == 0)
            return;
    }
    PEVREL_THROW("cModelSync::doSync() stuck in loop?");
}

void cModelSync::release()
{
    fObserverHandle.reset();
    for (cRelationSpecHandler& spec : fRelationSpecs)
        spec.release();
    fStore.reset();
}
