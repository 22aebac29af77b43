#include "Instance/PlugState.h"

#include "LogUtils/HostEvents.h"
#include "LogUtils/Trace.h"
#include "Model/MetaData.h"
#include "Model/ModelVector.h"
#include "Model/ValueRange.h"
#include "Resources/Params/ChildObjects.h"
#include "Resources/Params/ParamTable.h"
#include "StringUtils/TextTable.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <vector>

namespace {

const char* const kProductKey = "StateProductName";

void readSetMembers(Model::iStore& ioModel, const std::string& iSetName, std::vector<int32_t>& oIds)
{
    const int32_t setId = Model::nameToIdOrThrow(ioModel, iSetName.c_str());
    Model::readModelIntVector(ioModel, setId, oIds);
}

bool isProductAccepted(Model::iStore& ioModel, const PlugWrap::tPlugState& iState)
{
    const auto stored = iState.find(kProductKey);
    const int32_t ownId = ioModel.nameToId(kProductKey);
    // A state without a product name, or a model that names none, cannot be
    // told to belong to this product: refused like a foreign one.
    if (stored == iState.end() || ownId < 0)
        return false;
    std::string own;
    if (stored->second == ioModel.getString(ownId, own))
        return true;
    const int32_t compatibleId = ioModel.nameToId("StateCompatibleProducts");
    if (compatibleId < 0 || ioModel.getType(compatibleId) != Model::kTypeString)
        return false;
    std::string compatible;
    ioModel.getString(compatibleId, compatible);
    // Only the first row counts; parsing just that row keeps the padding
    // that later rows would add out of the comparison.
    cTextTable table;
    table.parseRow(compatible.c_str(), static_cast<int>(compatible.size()), ',', '"', '\r', '\n');
    for (int column = 0; column < table.getColumnCount(); ++column)
        if (stored->second == table.cell(0, column))
            return true;
    return false;
}

/// The members of "Set_HostExposed", sorted; none without the set.
std::vector<int32_t> hostExposedIds(Model::iStore& ioModel)
{
    std::vector<int32_t> ids;
    const int32_t setId = ioModel.nameToId(kHostExposedSet);
    if (setId >= 0 && ioModel.getType(setId) == Model::kTypeString)
        Model::readModelIntVector(ioModel, setId, ids);
    std::sort(ids.begin(), ids.end());
    return ids;
}

/// Where the values setPlugState takes come from, as a held value's warning
/// says it (presets are loaded as states).
const char* const kFromState = "a state";

/// A default no member may hold (a script's metadata can say anything)
/// gives 0, which every member may hold; one outside the range in force is
/// held to it.
void setToDefault(Model::iStore& ioModel, int32_t iId, bool iHostExposed)
{
    const int32_t defaultId = findOrCreateChildRow(ioModel, iId, "Default", false, Model::kTypeFloat);
    const int32_t metaId = defaultId < 0 ? findOrCreateChildRow(ioModel, iId, "meta", false, Model::kTypeString) : -1;
    Model::cMetaData meta;
    std::string text;
    if (metaId >= 0)
        Model::cMetaData::parse(ioModel.getString(metaId, text).c_str(), meta, true);
    if (ioModel.getType(iId) == Model::kTypeString)
    {
        if (defaultId >= 0)
            ioModel.getString(defaultId, text);
        else if (metaId >= 0 && meta.fDefaultText)
            text = *meta.fDefaultText;
        else
            text.clear();
        ioModel.setString(iId, text.c_str(), -1);
        return;
    }
    float value = defaultId >= 0 ? ioModel.getFloat(defaultId) : metaId >= 0 ? meta.fDefault : 0.0f;
    if (paramValueRefusal(value, iHostExposed) != nullptr)
        value = 0.0f;
    ioModel.setFloat(iId, Model::holdToRange(ioModel, iId, value, "its default"));
}

} // namespace

std::string formatStateFloat(float iValue)
{
    // to_chars with a precision prints exactly as printf("%.*g") in the C
    // locale, whatever locale the host set.
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof(buffer), static_cast<double>(iValue), std::chars_format::general, 9);
    return std::string(buffer, result.ptr);
}

float parseStateFloat(const char* iText)
{
    float value = 0.0f;
    parseStateNumber(iText, value);
    return value;
}

bool parseStateNumber(const char* iText, float& oValue)
{
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    oValue = 0.0f;
    if (iText == nullptr)
        return false;
    char* end = nullptr;
    const double value = strtod_l(iText, &end, cLocale);
    if (end == iText)
        return false;
    oValue = toParamFloat(value);
    return true;
}

void getPlugState(Model::iStore& ioModel, PlugWrap::tPlugState& ioState, const std::string& iSetName)
{
    cTraceScope scope(true);
    scope.open("getPlugState");
    std::vector<int32_t> members;
    readSetMembers(ioModel, iSetName, members);
    std::string text;
    for (std::size_t i = 0; i < members.size(); ++i)
    {
        const int32_t id = members[i];
        const char* name = ioModel.getName(id);
        if (ioModel.getType(id) == Model::kTypeString)
            ioModel.getString(id, text);
        else
            text = formatStateFloat(ioModel.getFloat(id));
        std::string& entry = ioState[name];
        entry = text;
        cTraceScope member(isTraceEnabled() || ioModel.isMonitored(id));
        member.open("%3d: %s = %s", static_cast<int>(i), name, entry.c_str());
    }
}

void setPlugState(Model::iStore& ioModel, const PlugWrap::tPlugState& iState, const std::string& iSetName)
{
    setPlugState(ioModel, iState, iSetName, {});
}

void setPlugState(Model::iStore& ioModel, const PlugWrap::tPlugState& iState, const std::string& iSetName,
                  const std::function<bool(int32_t)>& iSkip)
{
    cTraceScope scope(true);
    scope.open("setPlugState");
    if (!isProductAccepted(ioModel, iState))
    {
        if (isTraceEnabled())
            tracePrintf("Got incompatible state");
        return;
    }
    std::vector<int32_t> members;
    readSetMembers(ioModel, iSetName, members);
    const std::vector<int32_t> hostIds = hostExposedIds(ioModel);
    for (std::size_t i = 0; i < members.size(); ++i)
    {
        const int32_t id = members[i];
        const char* name = ioModel.getName(id);
        if (iSkip && iSkip(id))
            continue;
        // The range in force is the product's and its blocks': what a state
        // holds for its ends neither widens nor narrows it, and a state
        // without them does not reset a block's end to the product's.
        if (Model::isValueRangeEnd(ioModel, id))
            continue;
        const bool hostExposed = std::binary_search(hostIds.begin(), hostIds.end(), id);
        const auto found = iState.find(name);
        if (found == iState.end())
        {
            if (isTraceEnabled())
                tracePrintf("not in state: %s (will be set to default)", name);
            setToDefault(ioModel, id, hostExposed);
            continue;
        }
        cTraceScope member(isTraceEnabled() || ioModel.isMonitored(id));
        member.open("%3d: %s = %s", static_cast<int>(i), name, found->second.c_str());
        if (ioModel.getType(id) == Model::kTypeString)
        {
            ioModel.setString(id, found->second.c_str(), -1);
            continue;
        }
        // States and presets come from files anyone can hand the user: a
        // value the member may not hold never reaches the audio path.
        float value = 0.0f;
        const char* refusal = parseStateNumber(found->second.c_str(), value)
                                  ? paramValueRefusal(value, hostExposed)
                                  : "not a number";
        if (refusal != nullptr)
        {
            traceHostEvent(eHostEvent::StateValueRefused, "State value refused: ",
                           "%s = \"%.64s\" (%s), set to its default", name, found->second.c_str(), refusal);
            setToDefault(ioModel, id, hostExposed);
            continue;
        }
        ioModel.setFloat(id, Model::holdToRange(ioModel, id, value, kFromState));
    }
    const int32_t counterId = Model::nameToIdOrThrow(ioModel, "SetStateCounter");
    ioModel.setFloat(counterId, ioModel.getFloat(counterId) + 1.0f);
}
