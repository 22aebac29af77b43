#pragma once
// "cLooper": plays the sample of a sample pointer row ("SampleSourcePtr",
// prefixed) as an endless loop, frame for frame, without rate conversion or
// interpolation. "inMidi" is pulled and its events discarded.
//
// Made on the boot path; prepare and process run on the audio thread and
// never allocate, lock or throw. The row goes through the checked reader:
// the left channel is the first pair, the right channel the second pair when
// the row holds two, else the first again; the loop is as long as the
// shortest channel, so no read passes the end of either array. A new row
// restarts at its frame 0. The looper never moves "SampleSourcePtrCount":
// a writer that replaces a looper's row learns nothing from it and must keep
// the old arrays alive by other means (at least one batch after the change).
#include <memory>

#include "Samplers/SamplePointerRow.h"
#include "Samplers/SamplerBlock.h"

namespace Block {

class cLooperBlock : public abcSamplerBlock
{
public:
    explicit cLooperBlock(const cConstructInfo& iInfo);

    void process(int iOutputPortId, cAudioBatchBuffer& ioBatch) override;

    int32_t getLength() const { return fLength; }
    int32_t getPosition() const { return fPosition; }

private:
    cSamplePointerRow fRow;
    int32_t fRowId = -1;
    int32_t fRowCountId = -1;
    const float* fLeft = nullptr;
    const float* fRight = nullptr;
    int32_t fLength = 0;
    int32_t fPosition = 0;
    int32_t fLoopStart = 0;
    int32_t fLoopEnd = 0;
};

std::shared_ptr<iBlock> createLooperBlock(const cConstructInfo& iInfo);

} // namespace Block
