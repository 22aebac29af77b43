// The kit-piece half of a slot's parameter object: recording the requested
// kit pieces on the audio thread, and on the message thread moving the slot's
// sample users between stacks and walking the stacks a load waits for.
#include <algorithm>

#include "HXSampler/KPSlotParams.h"
#include "LogUtils/Trace.h"
#include "SampleServices/SampleServices.h"
#include "SampleStacks/MultiSample.h"
#include "Samplers/BasicSamplerSlot.h"

namespace Block {

namespace {

/// The first 32768 frames of every sample are wanted before the rest.
constexpr int32_t kHeadFrames = 0x8000;
constexpr int32_t kHeadPriority = 3;
constexpr int32_t kTailPriority = 4;

} // namespace

// Only records a request: users and stacks stay as they are until moveUsers takes the id up.
void cAEKPSlotParams::UpdateKitPieceId(int32_t iKind, float iValue)
{
    if (iKind < 0 || iKind >= kKPKinds)
        return;
    const int32_t id = saturatingIntPart(iValue);
    const int32_t requested = fRequestedKitPieceIds[iKind].load(std::memory_order_relaxed);
    // Both ids must match for a return. With 5 held and 7 already requested, a repeated 7 passes
    // this test and stores the same value again, which changes nothing.
    if (id == requested && id == fKitPieceIds[iKind].load(std::memory_order_relaxed))
        return;
    if (isTraceEnabled())
        tracePrintf("UpdateKitPieceId from %d to %d", requested, id);
    // Pairs with the acquire loads in UpdateStacksPointer, ApplyPendingChannelMask and
    // StartLoadingWalk.
    fRequestedKitPieceIds[iKind].store(id, std::memory_order_release);
}

// Null means there is nothing to act on, and the callers skip that stroke.
std::shared_ptr<iMultiSample> cAEKPSlotParams::findStack(int32_t iKitPieceId, int32_t iStrokeKey) const
{
    // Id 0 is "none": no lookup, so users are never given to or taken from
    // whatever the sample services might serve under it.
    if (iKitPieceId == 0 || fSampleServices == nullptr)
        return nullptr;
    return fSampleServices->getKitPieceStack(iKitPieceId, iStrokeKey);
}

void cAEKPSlotParams::moveUsers(int32_t iKind, int32_t iTarget, const std::array<int32_t, kKPStackChannels>& iMask,
                                bool iTellOwner)
{
    const int32_t current = fKitPieceIds[iKind].load(std::memory_order_relaxed);
    cTraceScope scope(true);
    scope.open("UpdateStacksPointer from %d to %d", current, iTarget);
    // Copied first: iMask may be the held mask itself.
    const std::array<int32_t, kKPStackChannels> mask = iMask;
    // New users are added before the old ones are taken away. When only the mask changes, iTarget
    // equals the current id, and the stack would otherwise pass through a moment without this
    // slot's users.
    for (int32_t stroke : fSlot->fStrokeKeys)
        if (std::shared_ptr<iMultiSample> stack = findStack(iTarget, stroke))
        {
            stack->AddUsers(1, mask.data());
            stack->RequestRange(kHeadPriority, 0, kHeadFrames, mask.data());
            stack->RequestRange(kTailPriority, kHeadFrames, -1, mask.data());
        }
    // The old users leave with the mask they were added with, not the new one, or the counts per
    // channel would no longer balance.
    for (int32_t stroke : fSlot->fStrokeKeys)
        if (std::shared_ptr<iMultiSample> stack = findStack(current, stroke))
            stack->AddUsers(-1, fHeldMask[iKind].data());
    // Stored only now, because the loop above still needs the old mask.
    fHeldMask[iKind] = mask;
    fKitPieceIds[iKind].store(iTarget, std::memory_order_release);
    // A switch from 0 to 0 is not reported, but a mask change under the same non-zero id is. In
    // cKWAudioEngine this call restarts the loading progress.
    if (iTellOwner && (iTarget != 0 || current != 0))
        fOwner->StacksChanged(iTarget);
}

void cAEKPSlotParams::ApplyPendingChannelMask()
{
    // The flag is cleared before the channels are read, so a mark set during the read survives for
    // the next call.
    if (!fChannelMaskPending.exchange(false, std::memory_order_acq_rel))
        return;
    cTraceScope scope(true);
    scope.open("Block::cAEKPSlotParams::UpdateChannelMixer");
    std::array<int32_t, kKPStackChannels> mask;
    for (int c = 0; c < kKPStackChannels; ++c)
        mask[c] = fStackChannelUsed[c].load(std::memory_order_relaxed);
    // This moves every kind to its requested id as well, so a pending switch is finished here
    // along with the mask.
    for (int32_t kind = 0; kind < kKPKinds; ++kind)
        moveUsers(kind, fRequestedKitPieceIds[kind].load(std::memory_order_acquire), mask, true);
}

// Without a mask the slot's own channel use applies, and users move only if a switch is pending.
// With a mask they move even when the id stays the same.
void cAEKPSlotParams::UpdateStacksPointer(int32_t iKind, const int32_t* iMask)
{
    if (iKind < 0 || iKind >= kKPKinds)
        return;
    std::array<int32_t, kKPStackChannels> mask;
    if (iMask == nullptr)
    {
        ApplyPendingChannelMask();
        const int32_t requested = fRequestedKitPieceIds[iKind].load(std::memory_order_acquire);
        // Also the usual way out after ApplyPendingChannelMask has just moved this kind.
        if (requested == fKitPieceIds[iKind].load(std::memory_order_relaxed))
            return;
        for (int c = 0; c < kKPStackChannels; ++c)
            mask[c] = fStackChannelUsed[c].load(std::memory_order_relaxed);
    }
    else
        std::copy(iMask, iMask + kKPStackChannels, mask.begin());
    moveUsers(iKind, fRequestedKitPieceIds[iKind].load(std::memory_order_acquire), mask, true);
}

// Lists ids and stroke keys rather than the stacks themselves, so the walk keeps no stack alive;
// AdvanceLoadingWalk looks each one up again.
void cAEKPSlotParams::StartLoadingWalk()
{
    fWalk.clear();
    for (int32_t kind = 0; kind < kKPKinds; ++kind)
    {
        const int32_t id = fRequestedKitPieceIds[kind].load(std::memory_order_acquire);
        if (id == 0)
            continue;
        for (int32_t stroke : fSlot->fStrokeKeys)
        {
            // Leaves only the stroke loop. Later kinds stop here at once too, so the cap holds for
            // the whole walk.
            if (fWalk.size() == std::size_t(kKPMaxWalkEntries))
                break;
            if (findStack(id, stroke) != nullptr)
                fWalk.push_back({kind, id, stroke});
        }
    }
    fLoadTotal = int32_t(fWalk.size());
    fLoadDone = 0;
    std::fill_n(fLoadDoneFlags.begin(), fLoadTotal, uint8_t(0));
}

// iSteps limits the stacks queried, not those completed. Entries already done cost no step: with
// entry 0 done and two steps, entries 1 and 2 are asked.
void cAEKPSlotParams::AdvanceLoadingWalk(int32_t iSteps, int32_t& oLoaded, int32_t& oTotal)
{
    for (int32_t entry = 0; entry < fLoadTotal && iSteps > 0; ++entry)
    {
        if (fLoadDoneFlags[entry] != 0)
            continue;
        --iSteps;
        const sWalkEntry& walk = fWalk[entry];
        std::shared_ptr<iMultiSample> stack = findStack(walk.fKitPieceId, walk.fStrokeKey);
        if (stack == nullptr)
            continue;
        int32_t head = 0;
        int32_t full = 0;
        int32_t total = 0;
        stack->CountLoaded(head, full, total, fHeldMask[walk.fKind].data(), false);
        // The head count alone decides, so an entry is done before full has to reach total. A
        // total of 0 is done at once.
        if (head >= total)
        {
            fLoadDoneFlags[entry] = 1;
            ++fLoadDone;
        }
    }
    oLoaded = fLoadDone;
    oTotal = fLoadTotal;
}

} // namespace Block
