#include "Instance/PlugState.h"

#include "LogUtils/Trace.h"
#include "Model/MetaData.h"
#include "Model/ModelVector.h"
#include "Resources/Params/ChildObjects.h"
#include "StringUtils/TextTable.h"

#include <charconv>
#include <clocale>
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

void setToDefault(Model::iStore& ioModel, int32_t iId)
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
    if (defaultId >= 0)
        ioModel.setFloat(iId, ioModel.getFloat(defaultId));
    else
        ioModel.setFloat(iId, metaId >= 0 ? meta.fDefault : 0.0f);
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
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (iText == nullptr)
        return 0.0f;
    return static_cast<float>(strtod_l(iText, nullptr, cLocale));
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
    for (std::size_t i = 0; i < members.size(); ++i)
    {
        const int32_t id = members[i];
        const char* name = ioModel.getName(id);
        if (iSkip && iSkip(id))
            continue;
        const auto found = iState.find(name);
        if (found == iState.end())
        {
            if (isTraceEnabled())
                tracePrintf("not in state: %s (will be set to default)", name);
            setToDefault(ioModel, id);
            continue;
        }
        cTraceScope member(isTraceEnabled() || ioModel.isMonitored(id));
        member.open("%3d: %s = %s", static_cast<int>(i), name, found->second.c_str());
        if (ioModel.getType(id) == Model::kTypeString)
            ioModel.setString(id, found->second.c_str(), -1);
        else
            ioModel.setFloat(id, parseStateFloat(found->second.c_str()));
    }
    const int32_t counterId = Model::nameToIdOrThrow(ioModel, "SetStateCounter");
    ioModel.setFloat(counterId, ioModel.getFloat(counterId) + 1.0f);
}
