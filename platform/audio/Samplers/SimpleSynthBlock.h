#pragma once
// "cSimpleSynth": a small polyphonic synthesiser played by the MIDI of
// "inMidi" (Samplers/SimpleSynthVoices.h holds its voices). Both channels of
// "out" carry the same signal. "NumVoices" (prefixed) publishes the number
// of sounding voices.
//
// Made on the boot path; prepare and process run on the audio thread and
// never allocate, lock or throw. The output sleeps (gain 0) while no voice
// sounds; a note-on pulled from a woken "inMidi" starts it again.
#include <memory>

#include "Samplers/SamplerBlock.h"
#include "Samplers/SimpleSynthVoices.h"

namespace Block {

class cSimpleSynthBlock : public abcSamplerBlock
{
public:
    explicit cSimpleSynthBlock(const cConstructInfo& iInfo);

    void prepare(float iSampleRate) override;
    void process(int iOutputPortId, cAudioBatchBuffer& ioBatch) override;

    /// Note-on, note-off; other events are ignored. Publishes the count
    /// after a note-on.
    void handleMidiEvent(uint8_t iStatus, uint8_t iData1, uint8_t iData2);
    const cSimpleSynthVoices& getVoices() const { return fVoices; }

private:
    cSimpleSynthVoices fVoices;
    int32_t fNumVoicesId = -1;
};

std::shared_ptr<iBlock> createSimpleSynthBlock(const cConstructInfo& iInfo);

} // namespace Block
