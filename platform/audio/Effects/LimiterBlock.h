#pragma once
// "cLimiter": a memoryless soft clipper with a threshold. The input is scaled,
// hard-limited to [-1, 1], bent by the cubic 1.54 y - 0.54 y^3 and scaled
// back, so the output never exceeds the output gain in magnitude. A peak
// power follower feeds "Saturation" (0 at -6 dB, 1 at 0 dB) every 16th batch
// while the editor window is open.
//
// Built on the booting thread; prepare and processFilter run on the audio
// thread and never allocate. A processed batch is limited on its real level:
// its lazy gain is applied to the samples first (gain 1 afterwards). "Enable"
// exactly 0 passes the batch, the follower and the meter untouched.
#include <limits>
#include <memory>

#include "BlockSystem/Block.h"
#include "Model/FloatWrap.h"

namespace Block {

class cLimiterBlock : public abcFilter
{
public:
    explicit cLimiterBlock(const cConstructInfo& iInfo);

    void prepare(float iSampleRate) override;
    void reset() override {}
    void processFilter(cAudioBatchBuffer& ioBatch) override;

    /// Input and output gains of a "Threshold" value.
    static void gainsOfThreshold(float iThreshold, float& oInputGain, float& oOutputGain);

    float getFollower() const { return fFollower; }

private:
    Model::cFloatWrap fEnable;
    Model::cFloatWrap fThreshold;
    cSettingGlide fThresholdGlide;
    Model::cFloatWrap fSaturation;
    Model::cFloatWrap fGuiWindowIsOpen;
    float fInputGain = 0.72538453f;
    float fOutputGain = 1.0f;
    /// The threshold fInputGain and fOutputGain belong to (NaN: none yet).
    float fGainsThreshold = std::numeric_limits<float>::quiet_NaN();
    float fFollower = 0.0f;
    float fDecay = 0.975f;
    float fOneMinusDecay = 0.025f;
    int fBatchCounter = 0;
};

std::shared_ptr<iBlock> createLimiterBlock(const cConstructInfo& iInfo);

} // namespace Block
