#include "BlockSystem/Blocks/BlockArguments.h"

#include <climits>
#include <cmath>
#include <stdexcept>

#include "BlockSystem/BlockInterfaces.h"
#include "LogUtils/Trace.h"
#include "Model/Store.h"
#include "StringUtils/StringUtils.h"
#include "StringUtils/TextTable.h"

namespace Block {

int truncateToInt(float iValue)
{
    if (std::isnan(iValue))
        return 0;
    if (iValue >= 2147483648.0f) // 2^31: every float below it fits
        return INT_MAX;
    if (iValue <= -2147483648.0f)
        return INT_MIN;
    return static_cast<int>(iValue);
}

cChannelHead parseChannelHead(const std::string& iArguments)
{
    cChannelHead head;
    if (iArguments.empty() || iArguments[0] != '#')
        return head;
    head.fLength = iArguments.size() >= 2 ? 2 : 1;
    if (head.fLength == 2)
    {
        const char kind = iArguments[1];
        if (kind == 'i')
            head.fFollowsInput = true;
        else if (kind >= '0' && kind <= '9')
            head.fChannels = kind - '0';
    }
    return head;
}

std::vector<std::string> argumentCells(const std::string& iArguments)
{
    std::vector<std::string> cells;
    if (iArguments.empty())
        return cells;
    cTextTable row;
    row.parseRow(iArguments.c_str(), static_cast<int>(iArguments.size()), ',', '"', '\n', '\r');
    for (int c = 0; c < row.getColumnCount(); ++c)
        cells.emplace_back(row.cell(0, c));
    return cells;
}

int cellToInt(const std::string& iCell)
{
    int value = 0;
    textToInt(iCell, value);
    return value;
}

Model::iStore& requireModel(const cConstructInfo& iInfo)
{
    if (!iInfo.fModel)
        PEVREL_THROW(std::runtime_error("Block without a model: " + iInfo.fPath));
    return *iInfo.fModel;
}

} // namespace Block
