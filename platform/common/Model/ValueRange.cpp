#include "Model/ValueRange.h"

#include "LogUtils/HostEvents.h"
#include "LogUtils/Trace.h"
#include "TakThreads/TakThreads.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <string>

namespace Model {

namespace {

/// The id of the float child, -1 when there is none or it holds a string.
int32_t floatChild(iStore& ioStore, const std::string& iName)
{
    const int32_t id = ioStore.nameToId(iName.c_str());
    return id >= 0 && ioStore.getType(id) == kTypeFloat ? id : -1;
}

/// The ids of the float objects name + ".Min" and name + ".Max"; false when
/// either is missing.
bool findRangeObjects(iStore& ioStore, int32_t iId, int32_t& oMinId, int32_t& oMaxId)
{
    const std::string name = ioStore.getName(iId);
    if (name.empty())
        return false;
    oMinId = floatChild(ioStore, name + ".Min");
    oMaxId = oMinId < 0 ? -1 : floatChild(ioStore, name + ".Max");
    return oMaxId >= 0;
}

/// What the two objects hold, when it is a range: a minimum above the
/// maximum (or not a number) declares nothing.
bool readRangeObjects(iStore& ioStore, int32_t iMinId, int32_t iMaxId, sValueRange& oRange)
{
    const sValueRange range{ioStore.getFloat(iMinId), ioStore.getFloat(iMaxId)};
    if (!(range.fMin <= range.fMax))
        return false;
    oRange = range;
    return true;
}

/// The shortest text that reads back as the same float.
std::string floatText(float iValue)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof(text), iValue);
    return std::string(text, result.ptr);
}

void traceHold(iStore& ioStore, const sHeldValue& iHold, uint32_t iMore)
{
    const std::string name = ioStore.getName(iHold.fId);
    const sValueRange& range = iHold.fRange.fRange;
    // The end the value was held to: the lower one for a value below it or
    // one that is not a number.
    const int32_t end = iHold.fValue >= range.fMin ? kBlockMax : kBlockMin;
    const bool fromBlock = (iHold.fRange.fBlockEnds & end) != 0;
    std::string text = (fromBlock ? "Block parameter " : "Params.csv: ") + name;
    text += iHold.fFrom != nullptr ? " gets " + floatText(iHold.fValue) + " from " + iHold.fFrom
                                   : " holds " + floatText(iHold.fValue);
    text += ", outside " + floatText(range.fMin) + " to " + floatText(range.fMax);
    if (!fromBlock)
        text += " (" + name + ".Min, " + name + ".Max)";
    text += ": set to " + floatText(iHold.fHeld);
    if (iMore != 0)
        text += " (and " + std::to_string(iMore) + " more held on an audio thread)";
    traceHostEvent(fromBlock ? eHostEvent::BlockParameter : eHostEvent::TableRow, "", "%s", text.c_str());
}

} // namespace

cValueRanges::cValueRanges(int32_t iCapacity)
    : fCapacity(std::max<int32_t>(iCapacity, 0)), fEntries(new sEntry[static_cast<std::size_t>(fCapacity)])
{
}

bool cValueRanges::find(int32_t iId, int32_t& oMinId, int32_t& oMaxId, int32_t& oBlockEnds) const noexcept
{
    if (static_cast<uint32_t>(iId) >= static_cast<uint32_t>(fCapacity))
        return false;
    const sEntry& entry = fEntries[static_cast<std::size_t>(iId)];
    oMinId = entry.fMinId.load(std::memory_order_acquire);
    if (oMinId < 0)
        return false;
    oMaxId = entry.fMaxId.load(std::memory_order_relaxed);
    oBlockEnds = entry.fBlockEnds.load(std::memory_order_relaxed);
    return true;
}

void cValueRanges::remember(int32_t iId, int32_t iMinId, int32_t iMaxId, int32_t iBlockEnds) noexcept
{
    if (static_cast<uint32_t>(iId) >= static_cast<uint32_t>(fCapacity))
        return;
    sEntry& entry = fEntries[static_cast<std::size_t>(iId)];
    entry.fMaxId.store(iMaxId, std::memory_order_relaxed);
    entry.fBlockEnds.store(iBlockEnds, std::memory_order_relaxed);
    entry.fMinId.store(iMinId, std::memory_order_release);
}

void cValueRanges::noteAudioThreadHold(const sHeldValue& iHold) noexcept
{
    int expected = kEmpty;
    if (!fHoldState.compare_exchange_strong(expected, kWriting, std::memory_order_acquire))
    {
        fMoreHolds.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    fHold = iHold;
    fHoldState.store(kReady, std::memory_order_release);
}

bool cValueRanges::takeAudioThreadHold(sHeldValue& oHold, uint32_t& oMore) noexcept
{
    // Claimed like a write, so no audio thread starts another while this one
    // is copied out.
    int expected = kReady;
    if (!fHoldState.compare_exchange_strong(expected, kWriting, std::memory_order_acquire))
        return false;
    oHold = fHold;
    oMore = fMoreHolds.exchange(0, std::memory_order_relaxed);
    fHoldState.store(kEmpty, std::memory_order_release);
    return true;
}

sValueRange declareValueRange(iStore& ioStore, int32_t iId, const sValueRange& iRange, bool* oReplaced)
{
    const std::string name = ioStore.getName(iId);
    sValueRange range = iRange;
    int32_t blockEnds = kBlockMin | kBlockMax;
    sRangeInForce earlier;
    bool replaced = false;
    if (findRangeInForce(ioStore, iId, earlier))
    {
        const sValueRange shared{std::max(earlier.fRange.fMin, iRange.fMin),
                                 std::min(earlier.fRange.fMax, iRange.fMax)};
        // Keeping a disjoint earlier range would let values the declaring
        // reader's maths is not defined for through to it.
        replaced = !(shared.fMin <= shared.fMax);
        if (!replaced)
        {
            range = shared;
            // An end the earlier range already kept as tight stays whose it was.
            blockEnds = (iRange.fMin > earlier.fRange.fMin ? kBlockMin : earlier.fBlockEnds & kBlockMin) |
                        (iRange.fMax < earlier.fRange.fMax ? kBlockMax : earlier.fBlockEnds & kBlockMax);
        }
    }
    const int32_t minId = ioStore.create((name + ".Min").c_str(), kTypeFloat);
    ioStore.setFloat(minId, range.fMin);
    const int32_t maxId = ioStore.create((name + ".Max").c_str(), kTypeFloat);
    ioStore.setFloat(maxId, range.fMax);
    if (cValueRanges* ranges = ioStore.getValueRanges())
        ranges->remember(iId, minId, maxId, blockEnds);
    if (oReplaced != nullptr)
        *oReplaced = replaced;
    return range;
}

bool readValueRange(iStore& ioStore, int32_t iId, sValueRange& oRange)
{
    int32_t minId = -1;
    int32_t maxId = -1;
    return findRangeObjects(ioStore, iId, minId, maxId) && readRangeObjects(ioStore, minId, maxId, oRange);
}

bool isValueRangeEnd(iStore& ioStore, int32_t iId)
{
    const std::string name = ioStore.getName(iId);
    const std::size_t keyLength = name.size() < 5 ? 0 : name.size() - 4;
    if (keyLength == 0 || (name.compare(keyLength, 4, ".Min") != 0 && name.compare(keyLength, 4, ".Max") != 0))
        return false;
    const int32_t keyId = ioStore.nameToId(name.substr(0, keyLength).c_str());
    int32_t minId = -1;
    int32_t maxId = -1;
    return keyId >= 0 && findRangeObjects(ioStore, keyId, minId, maxId) && (iId == minId || iId == maxId);
}

bool findRangeInForce(iStore& ioStore, int32_t iId, sRangeInForce& oRange)
{
    cValueRanges* ranges = ioStore.getValueRanges();
    int32_t minId = -1;
    int32_t maxId = -1;
    int32_t blockEnds = 0;
    if (ranges == nullptr || !ranges->find(iId, minId, maxId, blockEnds))
    {
        // A name look-up allocates and takes the store's lock: never on a
        // thread that must not wait (an audio thread, a host's parameter
        // change). Objects found by name were made by no block's
        // declaration (that remembers them): the product's.
        if (TakThreads::isCurrentThreadNoWait() || !findRangeObjects(ioStore, iId, minId, maxId))
            return false;
        if (ranges != nullptr)
            ranges->remember(iId, minId, maxId, 0);
    }
    sValueRange range;
    if (!readRangeObjects(ioStore, minId, maxId, range))
        return false;
    oRange = {range, blockEnds};
    return true;
}

float holdToRange(iStore& ioStore, int32_t iId, float iValue, const char* iFrom)
{
    sRangeInForce range;
    if (!findRangeInForce(ioStore, iId, range) || range.fRange.holds(iValue))
        return iValue;
    const sHeldValue hold{iId, iValue, range.fRange.hold(iValue), iFrom, range};
    if (!TakThreads::isCurrentThreadNoWait())
        traceHold(ioStore, hold, 0);
    else if (cValueRanges* ranges = ioStore.getValueRanges())
        ranges->noteAudioThreadHold(hold);
    return hold.fHeld;
}

void holdKeyToRange(iStore& ioStore, int32_t iId)
{
    sRangeInForce range;
    if (iId < 0 || ioStore.getType(iId) != kTypeFloat || !findRangeInForce(ioStore, iId, range))
        return;
    const float value = ioStore.getFloat(iId);
    const float held = holdToRange(ioStore, iId, value, nullptr);
    if (std::bit_cast<uint32_t>(held) != std::bit_cast<uint32_t>(value))
        ioStore.setFloat(iId, held);
    // The default a state that leaves the key out gives it.
    const int32_t defaultId = floatChild(ioStore, std::string(ioStore.getName(iId)) + ".Default");
    if (defaultId >= 0 && !range.fRange.holds(ioStore.getFloat(defaultId)))
        ioStore.setFloat(defaultId, range.fRange.hold(ioStore.getFloat(defaultId)));
}

bool traceAudioThreadHolds(iStore& ioStore)
{
    cValueRanges* ranges = ioStore.getValueRanges();
    sHeldValue hold;
    uint32_t more = 0;
    if (ranges == nullptr || !ranges->takeAudioThreadHold(hold, more))
        return false;
    traceHold(ioStore, hold, more);
    return true;
}

} // namespace Model
