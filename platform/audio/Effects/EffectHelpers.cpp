#include "Effects/EffectHelpers.h"

#include "BlockSystem/Blocks/BlockArguments.h"
#include "BlockSystem/ParamBinding.h"

#include <vector>

namespace Block {

void bindXMod(Model::cFloatWrap& ioWrap, const cConstructInfo& iInfo)
{
    Model::iStore& store = requireModel(iInfo);
    ioWrap.bind(iInfo.fModel, findOrCreateKey(store, "XMod", 0.0f, false), iInfo.fSecondObserverHandle);
}

int clampDrivenChannels(int iChannels)
{
    return std::clamp(iChannels, 1, kMaxDrivenChannels);
}

sDrivenArguments parseDrivenArguments(const std::string& iArguments)
{
    sDrivenArguments result;
    const std::vector<std::string> cells = argumentCells(iArguments);
    std::size_t i = 0;
    while (i + 1 < cells.size())
    {
        const std::string& key = cells[i];
        const std::string& value = cells[i + 1];
        if (key == "ch")
        {
            result.fFollowsInput = value == "in";
            if (!result.fFollowsInput)
                result.fChannels = clampDrivenChannels(cellToInt(value));
        }
        else if (key == "wsize")
        {
            const int size = cellToInt(value);
            if (size > 0)
                result.fWindowSize = size;
        }
        else if (key == "driverprio")
            result.fDrivePriority = cellToInt(value);
        else
        {
            ++i;
            continue;
        }
        i += 2;
    }
    return result;
}

} // namespace Block
