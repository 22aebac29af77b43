#pragma once
// "cStereoWidth": narrows or widens a stereo signal through mid and side
// gains. Below the centre position the side signal fades out (down to mono);
// above it the side rises and the mid falls by up to 6 dB each. The width is
// slew-limited per batch and the gains ramp across each batch.
//
// Built on the booting thread; prepare and processFilter run on the audio
// thread and never allocate. The matrix is linear and keeps no memory, so a
// batch's lazy gain stays where it is and applies after the block. A
// one-channel block passes its input unchanged.
#include <memory>

#include "BlockSystem/Block.h"
#include "BlockSystem/Dsp/DspPrimitives.h"
#include "Model/FloatWrap.h"

namespace Block {

class cStereoWidthBlock : public abcFilter
{
public:
    explicit cStereoWidthBlock(const cConstructInfo& iInfo);

    void prepare(float iSampleRate) override;
    /// After a sleep the width glides on for the batches slept, as for a
    /// block fed all along, and the gains start from where it stands.
    void reset() override;
    void processFilter(cAudioBatchBuffer& ioBatch) override;

    /// The mid (d) and side (s) gains of a width position (0 to 1).
    static void gainsOfWidth(float iWidth, float& oMid, float& oSide);

    /// The slewed width of the last batch (0 to 1).
    float getSlewedWidth() const { return fWidthLimiter.fValue / 16384.0f; }

private:
    Model::cFloatParam fWidth;
    Model::cFloatWrap fEnable;
    cSlewLimiter fWidthLimiter;
    float fPreviousSide = 0.5f;
    float fPreviousMid = 0.5f;
    float fPreviousWidth = 0.5f;
};

std::shared_ptr<iBlock> createStereoWidthBlock(const cConstructInfo& iInfo);

} // namespace Block
