#pragma once
// "cGranularSampler": the granular sampler's block. It pulls "inMidi" while
// its source is awake, applies the events to its engine
// (Samplers/GranularEngine.h: note-on and note-off, controllers that set
// the engine's keys) and lets the engine render "out".
//
// Made on the boot path; prepare and process run on the audio thread and
// never allocate, lock or throw.
#include <memory>

#include "Samplers/GranularEngine.h"
#include "Samplers/SamplerBlock.h"

namespace Block {

class cGranularSamplerBlock : public abcSamplerBlock
{
public:
    explicit cGranularSamplerBlock(const cConstructInfo& iInfo);

    void prepare(float iSampleRate) override;
    void process(int iOutputPortId, cAudioBatchBuffer& ioBatch) override;

    const cAEGranularEngine& getEngine() const { return fEngine; }

private:
    cAEGranularEngine fEngine;
};

std::shared_ptr<iBlock> createGranularSamplerBlock(const cConstructInfo& iInfo);

} // namespace Block
