#include "Resources/Params/ParamTable.h"

#include "LogUtils/ByteUtils.h"
#include "LogUtils/KWException.h"
#include "LogUtils/HostEvents.h"
#include "LogUtils/Trace.h"
#include "Resources/Params/ChildObjects.h"
#include "StringUtils/StringUtils.h"
#include "StringUtils/TextTable.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kFirstSetColumn = 3;
constexpr char kSetPrefix[] = "Set_";

struct sParamSet
{
    std::string fName;
    int fColumn;
    std::vector<int32_t> fMembers;
};

/// -1 when the cell names no kind, so the row keeps the previous row's.
int32_t kindFromText(const char* iText)
{
    static const char* const kNames[] = {"float", "string", "bool", "int"};
    for (int32_t kind = 0; kind < 4; ++kind)
        if (std::strcmp(iText, kNames[kind]) == 0)
            return kind;
    return -1;
}

/// The decimal number of a Default cell in single precision (its leading
/// number, 0 when it starts with none); oPlain false when the cell holds
/// more than one number.
float defaultAsFloat(const char* iText, bool& oPlain)
{
    oPlain = true;
    if (iText[0] == '\0')
        return 0.0f;
    double value = 0.0;
    oPlain = textToDouble(iText, value);
    return toParamFloat(value);
}

bool holdsControlCharacter(const char* iText)
{
    for (const char* c = iText; *c != '\0'; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F)
            return true;
    return false;
}

void setMemberSet(Model::iStore& ioStore, const sParamSet& iSet)
{
    const int32_t id = ioStore.create(iSet.fName.c_str(), Model::kTypeString);
    if (iSet.fMembers.empty())
    {
        ioStore.setString(id, "", 0);
        return;
    }
    std::vector<uint8_t> bytes(iSet.fMembers.size() * 4);
    uint8_t* cursor = bytes.data();
    for (const int32_t member : iSet.fMembers)
        cursor = writeUInt32LE(cursor, bytes.data() + bytes.size(), static_cast<uint32_t>(member));
    ioStore.setString(id, reinterpret_cast<const char*>(bytes.data()), static_cast<int32_t>(bytes.size()));
}

} // namespace

void fillModelFromParamTable(Model::iStore& ioStore, std::string_view iTableText)
{
    if (iTableText.size() > size_t(INT_MAX))
        PEVREL_THROW(xKWFormatException("Params.csv is too large: " + std::to_string(iTableText.size()) + " bytes"));
    // Editors on other systems start a UTF-8 text with a byte-order mark;
    // left in, it would be part of the first column's header, and no
    // "SymbolName" column would be found.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (iTableText.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        iTableText.remove_prefix(kByteOrderMark.size());

    cTextTable table;
    table.parse(iTableText.data(), static_cast<int>(iTableText.size()), ',', '"', '\r', '\n');

    const int nameColumn = table.findColumn(0, "SymbolName");
    const int defaultColumn = table.findColumn(0, "Default");
    const int typeColumn = table.findColumn(0, "Type");
    const int styleColumn = table.findColumn(0, "HostTextStyle");

    std::vector<sParamSet> sets;
    for (int column = kFirstSetColumn; column < table.getColumnCount(); ++column)
    {
        const char* header = table.cell(0, column);
        if (std::strncmp(header, kSetPrefix, sizeof(kSetPrefix) - 1) == 0)
            sets.push_back({header, column, {}});
    }

    int hostExposedColumn = -1;
    for (const sParamSet& set : sets)
        if (set.fName == kHostExposedSet)
            hostExposedColumn = set.fColumn;

    // Row numbers as a spreadsheet shows them: the header is row 1.
    std::unordered_map<std::string, int> firstRowOf;
    // A first row naming no kind is a float.
    int32_t kind = kParamFloat;
    for (int row = 1; row < table.getRowCount(); ++row)
    {
        const char* typeText = table.cell(row, typeColumn);
        const int32_t rowKind = kindFromText(typeText);
        if (rowKind >= 0)
            kind = rowKind;
        else if (typeText[0] != '\0')
            traceHostEvent(eHostEvent::TableRow, "",
                           "Params.csv: row %d: type \"%s\" names no kind, the kind before it kept", row + 1, typeText);

        // A blank line (say a stray CR LF) has no name; an object named ""
        // would only clutter the model and the sets.
        const char* name = table.cell(row, nameColumn);
        if (name[0] == '\0')
            continue;
        if (holdsControlCharacter(name))
        {
            traceHostEvent(eHostEvent::TableRow, "", "Params.csv: row %d skipped: the name holds a control character",
                           row + 1);
            continue;
        }
        // The first row of a name wins: a repeat further down is far more
        // often a slip than a deliberate override, and a later row silently
        // replacing a default would change the product's sound.
        const auto [first, isNew] = firstRowOf.emplace(name, row + 1);
        if (!isNew)
        {
            traceHostEvent(eHostEvent::TableRow, "", "Params.csv: row %d skipped: \"%s\" repeats row %d", row + 1, name,
                           first->second);
            continue;
        }

        const int32_t id = ioStore.create(name, kind == kParamString ? Model::kTypeString : Model::kTypeFloat);
        const char* defaultText = table.cell(row, defaultColumn);
        if (kind == kParamString)
        {
            setChildString(ioStore, id, "Default", defaultText);
            ioStore.setString(id, defaultText, -1);
        }
        else
        {
            bool plain = true;
            float value = defaultAsFloat(defaultText, plain);
            if (!plain)
                traceHostEvent(eHostEvent::TableRow, "",
                               "Params.csv: row %d: default \"%s\" of %s is no plain number, %g used", row + 1,
                               defaultText, name, static_cast<double>(value));
            const bool hostExposed = hostExposedColumn >= 0 && table.cell(row, hostExposedColumn)[0] != '\0';
            if (const char* refusal = paramValueRefusal(value, hostExposed))
            {
                traceHostEvent(eHostEvent::TableRow, "",
                               "Params.csv: row %d: default \"%s\" of %s refused (%s), 0 used", row + 1, defaultText,
                               name, refusal);
                value = 0.0f;
            }
            if (value != 0.0f)
                setChildFloat(ioStore, id, "Default", value);
            ioStore.setFloat(id, value);
        }
        if (kind != kParamFloat)
            setChildFloat(ioStore, id, "Type", static_cast<float>(kind));

        if (styleColumn >= 0)
        {
            const char* style = table.cell(row, styleColumn);
            if (style[0] != '\0')
                setChildString(ioStore, id, "HostTextStyle", style);
        }

        for (sParamSet& set : sets)
            if (table.cell(row, set.fColumn)[0] != '\0')
                set.fMembers.push_back(id);
    }

    for (const sParamSet& set : sets)
        setMemberSet(ioStore, set);
}

float toParamFloat(double iValue)
{
    // The float maximum plus half its step: nearer the maximum, rounding
    // gives the maximum; from here on it would give infinity.
    constexpr double kOverflow = 0x1.ffffffp127;
    if (std::isfinite(iValue) && std::fabs(iValue) >= kOverflow)
        return iValue > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return static_cast<float>(iValue);
}

bool isHostParamValue(float iValue)
{
    return iValue >= 0.0f && iValue <= 1.0f;
}

const char* paramValueRefusal(float iValue, bool iHostExposed)
{
    if (std::isnan(iValue))
        return "not a number";
    if (!std::isfinite(iValue))
        return "not a finite number";
    if (iHostExposed && !isHostParamValue(iValue))
        return "a host parameter holds 0 to 1";
    return nullptr;
}

void fillModelWithParamDefaults(Model::iStore& ioStore)
{
    const int32_t stateSet = ioStore.create("Set_State", Model::kTypeString);
    ioStore.setString(stateSet, "", 0);
    ioStore.setFloat(ioStore.create("PlugWidth", Model::kTypeFloat), 640.0f);
    ioStore.setFloat(ioStore.create("PlugHeight", Model::kTypeFloat), 480.0f);
}

Model::tStorePtr createModelFromParams(int32_t iCapacity, iParamResources& ioResources)
{
    Model::tStorePtr store = Model::createStore(iCapacity);
    if (!ioResources.resourceExists(kParamTableDomain, kParamTableName, true))
    {
        fillModelWithParamDefaults(*store);
        return store;
    }
    std::string text;
    ioResources.getTextResource(kParamTableDomain, kParamTableName, true, text);
    fillModelFromParamTable(*store, text);
    return store;
}
