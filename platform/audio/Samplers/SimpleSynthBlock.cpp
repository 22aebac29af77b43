/*
 * Turns pulled MIDI events into voice changes and renders the voices into one channel, which is
 * copied to the others. Events are handled before the voice count is tested, so a note-on sounds
 * in the same batch that delivers it.
 */
#include "Samplers/SimpleSynthBlock.h"

#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/ParamBinding.h"
#include "Model/Store.h"

namespace Block {

cSimpleSynthBlock::cSimpleSynthBlock(const cConstructInfo& iInfo) : abcSamplerBlock(iInfo, true)
{
    fNumVoicesId = findOrCreateKey(*iInfo.fModel, iInfo.fParamPrefix + "NumVoices", 0.0f, false);
}

void cSimpleSynthBlock::prepare(float iSampleRate)
{
    abcSamplerBlock::prepare(iSampleRate);
    fVoices.setSampleRate(iSampleRate);
}

void cSimpleSynthBlock::handleMidiEvent(uint8_t iStatus, uint8_t iData1, uint8_t iData2)
{
    const int before = fVoices.getCount();
    fVoices.handleMidiEvent(iStatus, iData1, iData2);
    // The model is written only when an event changed the count.
    if (fVoices.getCount() != before)
        fInfo.fModel->setFloat(fNumVoicesId, static_cast<float>(fVoices.getCount()));
}

void cSimpleSynthBlock::process(int, cAudioBatchBuffer& ioBatch)
{
    const cMidiEventBatch input = pullMidiInput(ioBatch.getTick());
    for (int i = 0; i < input.fCount; ++i)
        handleMidiEvent(input.fEvents[i].fStatus, input.fEvents[i].fData1, input.fEvents[i].fData2);
    if (fVoices.getCount() == 0)
    {
        ioBatch.setGain(0.0f);
        return;
    }
    ioBatch.clear();
    float* left = ioBatch.channel(0);
    fVoices.render(left);
    for (int c = 1; c < ioBatch.getChannelCount(); ++c)
        copyFloats(kBatchFrames, ioBatch.channel(c), left);
    // Published after the render so that voices which ended in it are counted out. The silent path
    // above returns without writing, so a last voice ending here must be reported now.
    fInfo.fModel->setFloat(fNumVoicesId, static_cast<float>(fVoices.getCount()));
    ioBatch.setGain(1.0f);
}

std::shared_ptr<iBlock> createSimpleSynthBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cSimpleSynthBlock>("Block::createSimpleSynthBlock", iInfo);
}

} // namespace Block
