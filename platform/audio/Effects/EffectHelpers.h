#pragma once
// Small pieces shared by the effect blocks: the unprefixed "XMod" key, the
// 20 Hz x 1000^position cutoff law, and the first step of a block with
// memory (make a batch's samples real, or ring out on silence). Audio-thread
// helpers allocate nothing.
#include <algorithm>
#include <cmath>

#include "BlockSystem/AudioBatchBuffer.h"
#include "BlockSystem/BlockInterfaces.h"
#include "Model/FloatWrap.h"

namespace Block {

/// Binds the wrap to the shared cross-modulation key "XMod" (created with 0
/// when missing) on the record's second observer handle.
void bindXMod(Model::cFloatWrap& ioWrap, const cConstructInfo& iInfo);

/// 20 Hz x 1000^position, normalised by the sample rate.
inline float cutoffOfPosition(float iPosition, float iSampleRate)
{
    return 20.0f * std::pow(1000.0f, iPosition) / iSampleRate;
}

/// The first step of a block whose state outlives a batch. An audible batch
/// gets its lazy gain applied to the samples (gain 1 afterwards), so the
/// block's rings and feedback paths hold real levels, and ends any ring-out
/// (count -1). A silent batch rings out: when the count is negative, or
/// iRecount is set, it becomes iTail(); while it is above 0 the batch turns
/// into 64 audible zeros and the count drops by 64. Returns false when the
/// batch stays silent and the block has nothing to do.
template <class tTail>
bool startBatchOrRingOut(cAudioBatchBuffer& ioBatch, int& ioTailCount, bool iRecount, tTail iTail)
{
    if (!ioBatch.isSilent())
    {
        ioTailCount = -1;
        ioBatch.applyGain();
        return true;
    }
    if (ioTailCount < 0 || iRecount)
        ioTailCount = iTail();
    if (ioTailCount <= 0)
        return false;
    ioTailCount = std::max(0, ioTailCount - kBatchFrames);
    ioBatch.clear();
    ioBatch.setGain(1.0f);
    return true;
}

} // namespace Block
