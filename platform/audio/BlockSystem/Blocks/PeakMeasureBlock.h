#pragma once
// "cPeakMeasure": a pass-through that publishes the peak level of the audio
// passing through it to prefix + "MeasuredPeakL" / "MeasuredPeakR" every
// 27 ms while the editor window is open ("GuiWindowIsOpen" not 0). The
// arguments "chaverage" publish (left + right) x 0.67 on both keys.
#include <memory>

#include "BlockSystem/Block.h"
#include "Model/FloatWrap.h"

namespace Block {

class cPeakMeasureBlock : public abcFilter
{
public:
    explicit cPeakMeasureBlock(const cConstructInfo& iInfo);

    void prepare(float iSampleRate) override;
    void reset() override {}
    void processFilter(cAudioBatchBuffer& ioBatch) override;

    float getPublishedLeft() const { return fPublishedLeft; }
    float getPublishedRight() const { return fPublishedRight; }
    int getIntervalFrames() const { return fIntervalFrames; }

private:
    float fPublishedLeft = 0.0f;
    float fPublishedRight = 0.0f;
    int fLeftId = -1;
    int fRightId = -1;
    bool fChannelAverage = false;
    float fRunningLeft = 0.0f;
    float fRunningRight = 0.0f;
    int fFrameCounter = 0;
    float fIntervalMs = 27.0f;
    int fIntervalFrames = -1;
    Model::cFloatWrap fGuiWindowIsOpen;
};

std::shared_ptr<iBlock> createPeakMeasureBlock(const cConstructInfo& iInfo);

} // namespace Block
