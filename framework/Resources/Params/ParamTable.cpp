#include "Resources/Params/ParamTable.h"

#include "LogUtils/ByteUtils.h"
#include "LogUtils/HostEvents.h"
#include "LogUtils/KWException.h"
#include "LogUtils/Trace.h"
#include "Model/ValueRange.h"
#include "Resources/Params/ChildObjects.h"
#include "StringUtils/StringUtils.h"
#include "StringUtils/TextTable.h"

#include <climits>
#include <cmath>
#include <cstdio>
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

/// What a float row's Default cell gives the row (fValue): its number, or
/// 0 when that is refused (fRefusal, as paramValueRefusal says).
struct sRowDefault
{
    /// The cell's leading number (0 when it has none).
    float fRead = 0.0f;
    /// The cell holds more than a number.
    bool fPlain = true;
    const char* fRefusal = nullptr;
    float fValue = 0.0f;
};

sRowDefault rowDefault(const char* iText, bool iHostExposed)
{
    sRowDefault result;
    result.fRead = defaultAsFloat(iText, result.fPlain);
    result.fRefusal = paramValueRefusal(result.fRead, iHostExposed);
    result.fValue = result.fRefusal != nullptr ? 0.0f : result.fRead;
    return result;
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

/// The columns the fill reads.
struct sParamColumns
{
    int fName = -1;
    int fDefault = -1;
    int fType = -1;
    int fStyle = -1;
    int fHostExposed = -1;
};

/// One row after the header as the fill takes it. Row numbers are as a
/// spreadsheet shows them: the header is row 1.
struct sParamRow
{
    int fRow = 0;
    const char* fName = "";
    int32_t fKind = kParamFloat;
    /// The Type cell names no kind (and is not empty).
    bool fKindUnnamed = false;
    bool fHostExposed = false;
    /// Why the row makes no object; empty when it makes one.
    std::string fSkipped;
    /// Skipped as an end of a range that is none: its default made the range.
    bool fRangeEnd = false;
};

/// Every row with a name, its kind and whether it is skipped: a name that
/// holds a control character, or one an earlier row made (the first row of
/// a name wins: a repeat further down is far more often a slip than a
/// deliberate override, and a later row silently replacing a default would
/// change the product's sound).
std::vector<sParamRow> readParamRows(const cTextTable& iTable, const sParamColumns& iColumns)
{
    std::vector<sParamRow> rows;
    std::unordered_map<std::string, int> firstRowOf;
    // A first row naming no kind is a float.
    int32_t kind = kParamFloat;
    for (int row = 1; row < iTable.getRowCount(); ++row)
    {
        sParamRow entry;
        entry.fRow = row + 1;
        const char* typeText = iTable.cell(row, iColumns.fType);
        const int32_t rowKind = kindFromText(typeText);
        if (rowKind >= 0)
            kind = rowKind;
        entry.fKind = kind;
        entry.fKindUnnamed = rowKind < 0 && typeText[0] != '\0';
        entry.fName = iTable.cell(row, iColumns.fName);
        entry.fHostExposed = iColumns.fHostExposed >= 0 && iTable.cell(row, iColumns.fHostExposed)[0] != '\0';
        if (entry.fName[0] != '\0' && holdsControlCharacter(entry.fName))
            entry.fSkipped = "the name holds a control character";
        else if (entry.fName[0] != '\0')
        {
            const auto [first, isNew] = firstRowOf.emplace(entry.fName, entry.fRow);
            if (!isNew)
                entry.fSkipped = "\"" + std::string(entry.fName) + "\" repeats row " + std::to_string(first->second);
        }
        rows.push_back(std::move(entry));
    }
    return rows;
}

/// The rows that give a key its range: NAME.Min and NAME.Max.
struct sRangeRows
{
    sParamRow* fMin = nullptr;
    sParamRow* fMax = nullptr;
    float fMinValue = 0.0f;
    float fMaxValue = 0.0f;
};

/// Pairs the float rows named KEY.Min and KEY.Max and skips the pairs that
/// can be no range: one that holds no value, or one on a host parameter that
/// shares nothing with the 0 to 1 a host parameter holds (no value the host
/// or a state may give it could be held to it). An end's value is the one
/// its row will hold (0 for one refused). Returns the keys with a range.
std::unordered_map<std::string, sRangeRows> checkRangeRows(const cTextTable& iTable, const sParamColumns& iColumns,
                                                          std::vector<sParamRow>& ioRows)
{
    std::unordered_map<std::string, sRangeRows> ranges;
    std::unordered_map<std::string, bool> hostExposed;
    for (sParamRow& row : ioRows)
    {
        if (!row.fSkipped.empty() || row.fName[0] == '\0')
            continue;
        hostExposed[row.fName] = row.fHostExposed;
        const std::string_view name = row.fName;
        if (row.fKind == kParamString || name.size() < 5)
            continue;
        const std::string_view end = name.substr(name.size() - 4);
        if (end != ".Min" && end != ".Max")
            continue;
        sRangeRows& range = ranges[std::string(name.substr(0, name.size() - 4))];
        const float value = rowDefault(iTable.cell(row.fRow - 1, iColumns.fDefault), row.fHostExposed).fValue;
        if (end == ".Min")
        {
            range.fMin = &row;
            range.fMinValue = value;
        }
        else
        {
            range.fMax = &row;
            range.fMaxValue = value;
        }
    }
    std::unordered_map<std::string, sRangeRows> held;
    for (auto& [key, range] : ranges)
    {
        if (range.fMin == nullptr || range.fMax == nullptr)
            continue;
        std::string why;
        if (!(range.fMinValue <= range.fMaxValue))
            why = "holds no value";
        else if (hostExposed[key] &&
                 (range.fMaxValue < Model::kUnitRange.fMin || range.fMinValue > Model::kUnitRange.fMax))
            why = "shares nothing with 0 to 1, which a host parameter holds";
        if (why.empty())
        {
            held.emplace(key, range);
            continue;
        }
        // The key's name may be long: only the ends go through a fixed buffer.
        char ends[64];
        std::snprintf(ends, sizeof(ends), "the range %g to %g of ", static_cast<double>(range.fMinValue),
                      static_cast<double>(range.fMaxValue));
        range.fMin->fSkipped = range.fMax->fSkipped = ends + key + " " + why;
        range.fMin->fRangeEnd = range.fMax->fRangeEnd = true;
    }
    return held;
}

/// Reads a float row's default as the row takes it, and traces what it
/// changed: more than a number in the cell, a value refused.
sRowDefault readRowDefault(const cTextTable& iTable, const sParamColumns& iColumns, const sParamRow& iRow)
{
    const char* defaultText = iTable.cell(iRow.fRow - 1, iColumns.fDefault);
    const sRowDefault value = rowDefault(defaultText, iRow.fHostExposed);
    if (!value.fPlain)
        traceHostEvent(eHostEvent::TableRow, "", "Params.csv: row %d: default \"%s\" of %s is no plain number, %g used",
                       iRow.fRow, defaultText, iRow.fName, static_cast<double>(value.fRead));
    if (value.fRefusal != nullptr)
        traceHostEvent(eHostEvent::TableRow, "", "Params.csv: row %d: default \"%s\" of %s refused (%s), 0 used",
                       iRow.fRow, defaultText, iRow.fName, value.fRefusal);
    return value;
}

/// Makes the row's object with its default, kind and text style; returns
/// its id.
int32_t makeRowObject(Model::iStore& ioStore, const cTextTable& iTable, const sParamColumns& iColumns,
                      const sParamRow& iRow)
{
    const int row = iRow.fRow - 1;
    const char* name = iRow.fName;
    const int32_t id = ioStore.create(name, iRow.fKind == kParamString ? Model::kTypeString : Model::kTypeFloat);
    const char* defaultText = iTable.cell(row, iColumns.fDefault);
    if (iRow.fKind == kParamString)
    {
        setChildString(ioStore, id, "Default", defaultText);
        ioStore.setString(id, defaultText, -1);
    }
    else
    {
        const sRowDefault value = readRowDefault(iTable, iColumns, iRow);
        if (value.fValue != 0.0f)
            setChildFloat(ioStore, id, "Default", value.fValue);
        ioStore.setFloat(id, value.fValue);
    }
    if (iRow.fKind != kParamFloat)
        setChildFloat(ioStore, id, "Type", static_cast<float>(iRow.fKind));
    if (iColumns.fStyle >= 0)
    {
        const char* style = iTable.cell(row, iColumns.fStyle);
        if (style[0] != '\0')
            setChildString(ioStore, id, "HostTextStyle", style);
    }
    return id;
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

    sParamColumns columns;
    columns.fName = table.findColumn(0, "SymbolName");
    columns.fDefault = table.findColumn(0, "Default");
    columns.fType = table.findColumn(0, "Type");
    columns.fStyle = table.findColumn(0, "HostTextStyle");

    std::vector<sParamSet> sets;
    for (int column = kFirstSetColumn; column < table.getColumnCount(); ++column)
    {
        const char* header = table.cell(0, column);
        if (std::strncmp(header, kSetPrefix, sizeof(kSetPrefix) - 1) == 0)
            sets.push_back({header, column, {}});
    }
    for (const sParamSet& set : sets)
        if (set.fName == kHostExposedSet)
            columns.fHostExposed = set.fColumn;

    std::vector<sParamRow> rows = readParamRows(table, columns);
    const std::unordered_map<std::string, sRangeRows> ranges = checkRangeRows(table, columns, rows);
    std::vector<int32_t> ranged;
    for (const sParamRow& row : rows)
    {
        if (row.fKindUnnamed)
            traceHostEvent(eHostEvent::TableRow, "", "Params.csv: row %d: type \"%s\" names no kind, the kind before it kept", row.fRow,
                        table.cell(row.fRow - 1, columns.fType));
        // A blank line (say a stray CR LF) has no name; an object named ""
        // would only clutter the model and the sets.
        if (row.fName[0] == '\0')
            continue;
        if (!row.fSkipped.empty())
        {
            // The range that is none is one its ends' defaults made: what the
            // row's default became is said as for any row.
            if (row.fRangeEnd)
                readRowDefault(table, columns, row);
            traceHostEvent(eHostEvent::TableRow, "", "Params.csv: row %d skipped: %s", row.fRow, row.fSkipped.c_str());
            continue;
        }
        const int32_t id = makeRowObject(ioStore, table, columns, row);
        if (ranges.count(row.fName) != 0)
            ranged.push_back(id);
        for (sParamSet& set : sets)
            if (table.cell(row.fRow - 1, set.fColumn)[0] != '\0')
                set.fMembers.push_back(id);
    }

    for (const sParamSet& set : sets)
        setMemberSet(ioStore, set);
    // Once every row stands, wherever a key's range rows came: a default
    // outside the range is held to it, so the boot plays what a state saved
    // from it will give again.
    for (const int32_t id : ranged)
        Model::holdKeyToRange(ioStore, id);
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
