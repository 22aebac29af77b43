/*
 * Pulls a batch of MIDI events, applies them to the granular engine and then renders, so every
 * event takes effect before the batch's first frame.
 */
#include "Samplers/GranularSamplerBlock.h"

#include "BlockSystem/BlockFactory.h"

namespace Block {

cGranularSamplerBlock::cGranularSamplerBlock(const cConstructInfo& iInfo)
    : abcSamplerBlock(iInfo, true), fEngine(iInfo)
{
}

void cGranularSamplerBlock::prepare(float iSampleRate)
{
    abcSamplerBlock::prepare(iSampleRate);
    fEngine.prepare(iSampleRate);
}

void cGranularSamplerBlock::process(int, cAudioBatchBuffer& ioBatch)
{
    const cMidiEventBatch input = pullMidiInput(ioBatch.getTick());
    // Shared by all the calls below, so a note-off at any place in the batch reaches render.
    bool noteOff = false;
    for (int i = 0; i < input.fCount; ++i)
        fEngine.handleMidiEvent(input.fEvents[i].fStatus, input.fEvents[i].fData1, input.fEvents[i].fData2, noteOff);
    fEngine.render(noteOff, ioBatch);
}

std::shared_ptr<iBlock> createGranularSamplerBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cGranularSamplerBlock>("Block::createGranularSamplerBlock", iInfo);
}

} // namespace Block
