/*
 * Turns an input into two output channels with a gain each, working inside the consumer's own
 * batch. The constructor parses the argument text into a channel count, fixed gains and model key
 * ids, then registers both ports; prepare settles an input count that follows the model. process
 * pulls the input into the batch, refreshes the keyed gains, then either folds one common gain
 * into the batch gain or scales the samples channel by channel. A wake from the input goes
 * straight on to the output.
 */
#include "BlockSystem/Blocks/MonoToStereoBlock.h"

#include <algorithm>

#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/Blocks/BlockArguments.h"
#include "Model/Store.h"
#include "StringUtils/StringUtils.h"

namespace Block {

cMonoToStereoBlock::cMonoToStereoBlock(const cConstructInfo& iInfo) : abcBlock(iInfo)
{
    const std::string& arguments = iInfo.fArguments;
    const cChannelHead head = parseChannelHead(arguments);
    if (head.fFollowsInput)
        fChannelCountId = requireModel(iInfo).nameToId("NumInChannels");
    else if (head.fChannels >= 0)
        fInputChannels = head.fChannels;
    std::size_t position = head.fLength;
    if (position < arguments.size() && arguments[position] == ':')
        ++position;
    if (position < arguments.size())
    {
        std::vector<std::string> items;
        splitString(arguments.substr(position), ",", items);
        for (std::size_t i = 0; i < items.size() && i < 2; ++i)
        {
            const std::string& item = items[i];
            if (item.empty())
                continue;
            // Only the first character decides: "0.5,Width" gives channel 0 the fixed gain 0.5 and
            // channel 1 the key Width, while "-1" or ".5" is looked up as a key name.
            if (item[0] >= '0' && item[0] <= '9')
            {
                double value = 1.0;
                textToDouble(item, value);
                fGains[i] = static_cast<float>(value);
            }
            else
            {
                fGainIds[i] = requireModel(iInfo).nameToId(item.c_str());
            }
        }
    }
    fPortManager->registerPort(&fInputSlot, "inMono", 0, fInputChannels);
    fPortManager->registerPort(&fOutputSlot, "out", kFirstOutputPortId, fOutputChannels);
}

cMonoToStereoBlock::~cMonoToStereoBlock()
{
    disconnectFromGraph();
}

void cMonoToStereoBlock::prepare(float)
{
    // Exactly 1 after truncation means mono; any other value, 0 and 6 included, gives 2.
    if (fChannelCountId >= 0)
        fInputChannels = truncateToInt(fInfo.fModel->getFloat(fChannelCountId)) == 1 ? 1 : 2;
}

void cMonoToStereoBlock::process(int, cAudioBatchBuffer& ioBatch)
{
    // The consumer's batch is narrowed or widened only within what it holds,
    // so a one-channel consumer never makes the batch reallocate here.
    const int ownChannels = ioBatch.getChannelCount();
    const int inputs = std::min(fInputChannels, ownChannels);
    const int outputs = std::min(fOutputChannels, ownChannels);
    // Narrowed so that the pull sees just the input channels, and widened again right after it
    // because the steps below also write the output channels.
    ioBatch.setChannelCount(inputs);
    pullAudioInput(*fInputSlot, ioBatch);
    ioBatch.setChannelCount(ownChannels);
    if (inputs <= 0)
        ioBatch.setGain(0.0f); // nothing was pulled into any channel
    if (ioBatch.isSilent())
        return;

    for (int i = 0; i < 2; ++i)
        if (fGainIds[i] >= 0)
            fGains[i] = fInfo.fModel->getFloat(fGainIds[i]);

    // With equal gains no sample needs scaling: batch gain 0.5 and channel gains 0.8 simply leave
    // a batch gain of 0.4.
    if (fGains[0] == fGains[1])
    {
        if (inputs == 1 && outputs >= 2)
            copyFloats(kBatchFrames, ioBatch.channel(1), ioBatch.channel(0));
        ioBatch.setGain(ioBatch.getGain() * fGains[0]);
        return;
    }

    // Two different gains do not fit into the single batch gain, so it is multiplied into the
    // samples and reset to 1 at the end. Mono with batch gain 0.5 and gains 1 and 0.4: channel 1
    // becomes channel 0 times 0.2, then channel 0 is halved.
    const float g = ioBatch.getGain();
    // Channels fed by another input channel first, while it is unscaled.
    for (int i = outputs - 1; i >= 0; --i)
    {
        const int from = i % inputs;
        const float factor = fGains[i] * g;
        float* out = ioBatch.channel(i);
        const float* in = ioBatch.channel(from);
        if (i >= inputs && fGains[i] == fGains[i - inputs])
        {
            // Same factor as the channel it repeats: copied after that one is
            // scaled, below.
            continue;
        }
        if (factor == 1.0f)
        {
            if (i != from)
                copyFloats(kBatchFrames, out, in);
            continue;
        }
        for (int k = 0; k < kBatchFrames; ++k)
            out[k] = in[k] * factor;
    }
    for (int i = inputs; i < outputs; ++i)
        if (fGains[i] == fGains[i - inputs])
            copyFloats(kBatchFrames, ioBatch.channel(i), ioBatch.channel(i - inputs));
    ioBatch.setGain(1.0f);
}

void cMonoToStereoBlock::wake(int, tTick iTick)
{
    wakeOutput(fOutputSlot, iTick);
}

std::shared_ptr<iBlock> createMonoToStereoBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cMonoToStereoBlock>("Block::createMonoToStereoBlock", iInfo);
}

} // namespace Block
