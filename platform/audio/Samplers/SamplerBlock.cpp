/*
 * Holds the argument parsing, shared-key access and gain law of the sampler blocks, and the port
 * handling of their base class. The constructor registers the ports and finds the time stamp key,
 * which wakeSelf later reads to wake the consumer of the output. Input events are pulled from the
 * source on demand, once for each wake of the edge.
 */
#include "Samplers/SamplerBlock.h"

#include <algorithm>
#include <cmath>

#include "BlockSystem/Blocks/BlockArguments.h"
#include "BlockSystem/ParamBinding.h"
#include "BlockSystem/PortManager.h"
#include "Model/Store.h"

namespace Block {

sSamplerArguments parseSamplerArguments(const std::string& iArguments)
{
    sSamplerArguments arguments;
    const std::vector<std::string> cells = argumentCells(iArguments);
    for (std::size_t i = 0; i < cells.size(); ++i)
    {
        const std::string& name = cells[i];
        const bool known = name == "types" || name == "ch" || name == "wsize" || name == "driverprio";
        if (!known)
            continue;
        // A known name at the end of the row has no value: 0, as an empty cell.
        const std::string value = i + 1 < cells.size() ? cells[i + 1] : std::string();
        // Steps over the value so that it is not read as a name. In "types,3,foo,ch,in", foo is
        // skipped alone and ch still finds its value.
        ++i;
        if (name == "types")
            arguments.fTypes = std::max(0, cellToInt(value));
        else if (name == "ch")
        {
            // "in": the count is taken at prepare; two until then.
            arguments.fChannelsFollowInput = value == "in";
            arguments.fChannels =
                arguments.fChannelsFollowInput ? 2 : std::clamp(cellToInt(value), 1, kMaxSamplerChannels);
        }
        else if (name == "wsize")
            arguments.fWindowSize = cellToInt(value);
        else
            arguments.fDriverPriority = cellToInt(value);
    }
    return arguments;
}

float amplitudeToGain(float iKnob)
{
    // Written as a negated comparison so that NaN also gives 0; it also keeps 1/x away from zero.
    if (!(iKnob >= 0.01f))
        return 0.0f;
    // A knob at 1 gives 40 - 29 - 1 = 10 dB, a gain of about 3.16; at 0.5 it gives -11 dB, about
    // 0.28.
    return std::pow(10.0f, (40.0f * iKnob - 29.0f - 1.0f / iKnob) / 20.0f);
}

int32_t findOrCreateSharedKey(Model::iStore& ioStore, const char* iName)
{
    return findOrCreateKey(ioStore, iName, 0.0f, false);
}

int32_t lookUpSharedKey(Model::iStore& ioStore, const char* iName)
{
    return ioStore.nameToId(iName);
}

float readSharedKey(Model::iStore& ioStore, int32_t iId)
{
    return iId < 0 ? 0.0f : ioStore.getFloat(iId);
}

abcSamplerBlock::abcSamplerBlock(const cConstructInfo& iInfo, bool iWithMidiInput)
    : abcBlock(iInfo), fWithMidiInput(iWithMidiInput)
{
    if (iWithMidiInput)
        fPortManager->registerPort(&fMidiInputSlot, "inMidi", 0, 0);
    fPortManager->registerPort(&fOutputSlot, "out", kFirstOutputPortId, 2);
    fTimeStampId = findOrCreateSharedKey(requireModel(iInfo), "TimeStamp");
}

abcSamplerBlock::~abcSamplerBlock()
{
    // Done here because this class's connection members are already gone when the base destructor
    // runs.
    disconnectFromGraph();
}

void abcSamplerBlock::wake(int, tTick iTick)
{
    wakeOutput(fOutputSlot, iTick);
}

cMidiEventBatch abcSamplerBlock::pullMidiInput(tTick iTick)
{
    cMidiEventBatch input;
    input.fTick = iTick;
    cPortConnection& record = *fMidiInputSlot;
    if (fWithMidiInput && record.fActive && record.fSource)
    {
        record.fSource->processMidi(record.fSourcePort, input);
        record.fActive = false;
    }
    return input;
}

void abcSamplerBlock::wakeSelf()
{
    wake(kFirstOutputPortId, truncateToInt(readSharedKey(*fInfo.fModel, fTimeStampId)));
}

} // namespace Block
