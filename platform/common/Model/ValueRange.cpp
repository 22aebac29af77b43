#include "Model/ValueRange.h"

#include <algorithm>
#include <string>

namespace Model {

namespace {

/// The id of the float child, -1 when there is none or it holds a string.
int32_t floatChild(iStore& ioStore, const std::string& iName)
{
    const int32_t id = ioStore.nameToId(iName.c_str());
    return id >= 0 && ioStore.getType(id) == kTypeFloat ? id : -1;
}

} // namespace

sValueRange declareValueRange(iStore& ioStore, int32_t iId, const sValueRange& iRange, bool* oReplaced)
{
    const std::string name = ioStore.getName(iId);
    sValueRange range = iRange;
    sValueRange earlier;
    bool replaced = false;
    if (readValueRange(ioStore, iId, earlier))
    {
        const sValueRange shared{std::max(earlier.fMin, iRange.fMin), std::min(earlier.fMax, iRange.fMax)};
        // Keeping a disjoint earlier range would let values the declaring
        // reader's maths is not defined for through to it.
        replaced = !(shared.fMin <= shared.fMax);
        if (!replaced)
            range = shared;
    }
    ioStore.setFloat(ioStore.create((name + ".Min").c_str(), kTypeFloat), range.fMin);
    ioStore.setFloat(ioStore.create((name + ".Max").c_str(), kTypeFloat), range.fMax);
    if (oReplaced != nullptr)
        *oReplaced = replaced;
    return range;
}

bool readValueRange(iStore& ioStore, int32_t iId, sValueRange& oRange)
{
    const std::string name = ioStore.getName(iId);
    if (name.empty())
        return false;
    const int32_t minId = floatChild(ioStore, name + ".Min");
    const int32_t maxId = minId < 0 ? -1 : floatChild(ioStore, name + ".Max");
    if (maxId < 0)
        return false;
    const sValueRange range{ioStore.getFloat(minId), ioStore.getFloat(maxId)};
    if (!(range.fMin <= range.fMax))
        return false;
    oRange = range;
    return true;
}

} // namespace Model
