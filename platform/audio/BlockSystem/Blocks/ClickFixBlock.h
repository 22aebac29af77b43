#pragma once
// "cClickFix": a pass-through that hides switches made elsewhere in the
// graph. When its trigger key (the arguments text, "GlobalClickFix" when
// empty) changes while sound plays, the next batch is replaced by a ramp from
// the last output sample to silence and the input then fades back in over
// 100 ms. The level test uses one sample in four.
#include <memory>

#include "BlockSystem/Block.h"

namespace Block {

class cClickFixBlock : public abcFilter, public Model::iObserver
{
public:
    static constexpr int kMaxChannels = 32;

    explicit cClickFixBlock(const cConstructInfo& iInfo);

    void prepare(float iSampleRate) override;
    void reset() override {}
    void processFilter(cAudioBatchBuffer& ioBatch) override;

    void objectChanged(int32_t iObjectId, int32_t iUserId) override;

    bool isPending() const { return fPending; }
    bool isFadingIn() const { return fFadingIn; }
    float getPublishedPeak() const { return fPublishedPeak; }
    int getTriggerId() const { return fTriggerId; }

private:
    float fRunningPeak = 0.0f;
    float fPublishedPeak = 0.0f;
    int fFrameCounter = 0;
    int fIntervalFrames = -1;
    float fLastOutput[kMaxChannels] = {};
    float fFadeInGain = 0.0f;
    float fFadeInStep = 1.0f;
    bool fPending = false;
    bool fFadingIn = false;
    int fTriggerId = -1;
};

std::shared_ptr<iBlock> createClickFixBlock(const cConstructInfo& iInfo);

} // namespace Block
