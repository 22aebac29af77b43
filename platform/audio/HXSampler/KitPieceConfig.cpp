/*
 * Turns the table of a kit-piece configuration into output ports, slots and a keymap, read in that
 * order with "---" rows between the sections. Each section builds on the one before: port rows
 * number the channel names, slot rows refer to those channels, and keymap rows refer to slots by
 * name. Stroke types are collected per slot while the keymap is read, so the slots' stroke keys
 * and the per-note table are filled only after its last row. A format error throws and leaves the
 * globals partly filled, whereas notes out of range and surplus rows of a note are merely traced.
 */
#include "HXSampler/KitPieceConfig.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <set>

#include "BlockSystem/BlockInterfaces.h"
#include "BlockSystem/ParamBinding.h"
#include "LogUtils/KWException.h"
#include "LogUtils/Trace.h"
#include "SampleServices/SampleServices.h"
#include "StringUtils/KWTable.h"

namespace Block {

namespace {

const char* const kSeparator = "---";
const char* const kMissingSlotSection = "Missing start of KPSlot configuration section (expexted ---)";
const char* const kMissingKeyMapSection = "Missing start of keymap section (expexted ---)";
const char* const kBadNote = "Invalid keymap file format (invalid / missing midi-note column)";
const char* const kBadGroup = "Invalid keymap file format (invalid group)";
const char* const kBadCCNumber = "Invalid keymap file format (CCGain: invalid CC number)";
/// The header holds at most eight _L/_R pairs beside "MonoMix".
constexpr int kMaxChannelNames = (kKPSlotChannels - 1) / 2;

[[noreturn]] void fail(const std::string& iMessage)
{
    PEVREL_THROW(xKWFormatException(iMessage));
}

[[noreturn]] void failAt(const std::string& iMessage, int iRow, int iColumn)
{
    fail(iMessage + cKWTable::CalcRowColumnString(iRow, iColumn));
}

bool isEmptyRow(const cKWTable& iTable, int iRow)
{
    return iTable.getColumnCount(iRow) == 0;
}

int skipEmptyRows(const cKWTable& iTable, int iRow)
{
    while (iRow < iTable.getRowCount() && isEmptyRow(iTable, iRow))
        ++iRow;
    return iRow;
}

/// The whole text as a base-10 integer.
bool parseWholeInt(const std::string& iText, int& oValue)
{
    // from_chars accepts neither leading blanks nor a plus sign and reports overflow as an error.
    // Comparing last with end rejects trailing text, as in "12x".
    const char* end = iText.data() + iText.size();
    auto [last, error] = std::from_chars(iText.data(), end, oValue);
    return !iText.empty() && error == std::errc() && last == end;
}

/// The whole text as a finite number; leading blanks are not part of it.
bool parseWholeFiniteFloat(const std::string& iText, float& oValue)
{
    // strtod would skip leading blanks silently, so they are refused first.
    if (iText.empty() || iText[0] == ' ' || iText[0] == '\t')
        return false;
    char* end = nullptr;
    double value = std::strtod(iText.c_str(), &end);
    // The bound lies just under the largest float, so the conversion below stays in range; text
    // such as "inf" or "nan" fails the finite test.
    if (end != iText.c_str() + iText.size() || !std::isfinite(value) || std::fabs(value) > 3.4e38)
        return false;
    oValue = float(value);
    return true;
}

// Plain ASCII ranges, independent of the locale. The letter's code later becomes a group number.
bool isLetter(char iChar)
{
    return (iChar >= 'A' && iChar <= 'Z') || (iChar >= 'a' && iChar <= 'z');
}

// Optional keymap cells may be left empty or hold a dash.
bool isUnsetCell(const std::string& iText)
{
    return iText.empty() || iText == "-";
}

/// Returns the separator's row after the rows read by iReadRow.
template <class tReadRow> int readSectionRows(const cKWTable& iTable, int iRow, const char* iMissing, tReadRow iReadRow)
{
    for (; iRow < iTable.getRowCount(); ++iRow)
    {
        if (isEmptyRow(iTable, iRow))
            continue;
        // An empty first cell must not pass as a name, so the cell is fetched with the throwing
        // variant before it is compared with the separator.
        std::string first = iTable.getStringOrThrow(iRow, 0, "-");
        if (first == kSeparator)
            break;
        iReadRow(iRow, first);
    }
    // A separator with nothing but empty rows after it starts no section.
    if (iRow >= iTable.getRowCount() || skipEmptyRows(iTable, iRow + 1) >= iTable.getRowCount())
        fail(iMissing);
    return iRow;
}

void readPortRow(const cKWTable& iTable, int iRow, const std::string& iName, scAEGlobals& ioGlobals)
{
    cAEKPPortSpec port;
    port.fName = iName;
    port.fChannelCount =
        iTable.getIntOrThrow(iRow, 1, "Missing specification of number of Channels in HXSampler Port spec");
    if (port.fChannelCount < 0)
        failAt("Invalid HXSampler file format (negative number of Channels in HXSampler Port spec)", iRow, 1);
    for (int i = 0; i < port.fChannelCount; ++i)
    {
        std::string name =
            iTable.getStringOrThrow(iRow, 2 + i, "Missing specification of ChannelName in HXSampler Port spec");
        // A new name gets the next free index, while a known one keeps its own, so ports can share
        // channels. If the first port lists A and B and the second B and C, they hold 0, 1 and 1,
        // 2.
        auto [it, added] = ioGlobals.fChannelIndex.emplace(name, int(ioGlobals.fChannelIndex.size()));
        port.fChannels.push_back(it->second);
    }
    ioGlobals.fOutputPorts.push_back(std::move(port));
}

// Checks the fixed first three columns, then folds each _L/_R pair into one name: "Room_L" and
// "Room_R" add "Room" once.
void readSlotHeader(const cKWTable& iTable, int iRow, std::vector<std::string>& oChannelNames)
{
    std::string first = iTable.getStringOrThrow(iRow, 0, "-");
    if (first != "SampleSetName" && first != "KPSlotName")
        fail("Invalid HXSampler file format (expected SampleSetName or KPSlotName)");
    if (iTable.getStringOrThrow(iRow, 1, "-") != "VoiceStealingGroup")
        fail("Invalid HXSampler file format (expected VoiceStealingGroup)");
    if (iTable.getStringOrThrow(iRow, 2, "-") != "MonoMix")
        fail("Invalid HXSampler file format (expected MonoMix)");
    for (int column = 3; column < iTable.getColumnCount(iRow); ++column)
    {
        std::string header = iTable.getStringOrThrow(iRow, column, "not used");
        // Column 3 is a left one, so a name has been stored before any right column compares
        // itself with back().
        bool left = (column - 3) % 2 == 0;
        if (header.size() > 2 && header.compare(header.size() - 2, 2, left ? "_L" : "_R") != 0)
            fail("Invalid HXSampler file format (expected column naming ending with _R or _L)");
        // A header of one character is used whole and needs no suffix, so "-" in both columns
        // forms a valid pair.
        std::string base = header.size() == 1 ? header : header.substr(0, header.size() - 2);
        if (left)
        {
            // A ninth name would route slot channels the slot does not have.
            if (int(oChannelNames.size()) >= kMaxChannelNames)
                failAt("Invalid HXSampler file format (more than 8 channel columns)", iRow, column);
            oChannelNames.push_back(base);
        }
        else if (base != oChannelNames.back())
            fail("Invalid HXSampler file format (expected matching columns)");
    }
}

void readSlotRow(const cKWTable& iTable, int iRow, const std::string& iName, int iChannelNames,
                 std::map<std::string, int>& ioGroups, scAEGlobals& ioGlobals)
{
    std::string group = iTable.getStringOrThrow(iRow, 1, "Missing column for voice stealing group");
    auto slot = std::make_shared<cAEKPSlot>();
    slot->fIndex = int(ioGlobals.fSlots.size());
    slot->fName = iName;
    // Groups are numbered by first appearance, and slots naming the same group share its index.
    slot->fVoiceStealingGroup = ioGroups.emplace(group, int(ioGroups.size())).first->second;
    int outputChannels = int(ioGlobals.fChannelIndex.size());
    for (int c = 0; c < kKPSlotChannels; ++c)
    {
        // Slot channel 0 is the "MonoMix" column, the third cell.
        if (!iTable.cellExists(iRow, c + 2))
        {
            // A missing cell falls back to the output with the same number. With 4 outputs,
            // channels 0 to 3 map to themselves and later ones get -1.
            slot->fChannelMap[c] = c < outputChannels ? c : -1;
            continue;
        }
        std::string reference = iTable.getStringOrThrow(iRow, c + 2, "-not used-");
        // Channels 1 and 2 belong to header name 0, and 3 and 4 to name 1. With two names a cell
        // for channel 5 needs name 2 and fails. For channel 0 the division truncates to 0, so it
        // needs at least one name.
        if (iChannelNames <= (c - 1) / 2)
            fail("Could not map Channel:" + std::to_string(c) + " (ChannelRef:" + reference +
                 "), missing ChannelName in header! (KPSlot Configuration)");
        auto found = ioGlobals.fChannelIndex.find(reference);
        if (found == ioGlobals.fChannelIndex.end())
            fail("Missing Channel:" + std::to_string(c) + " ChannelRef:" + reference + " in KPSlot Configuration");
        slot->fChannelMap[c] = found->second;
    }
    ioGlobals.fSlots.push_back(std::move(slot));
}

// Reads a cell such as "CC7 INV GAMMA 2.5": controller 7, inverted, gamma 2.5. INV and GAMMA are
// both optional but must come in this order.
void readControllerGain(const std::string& iText, cAEKPKeyMapEntry& ioEntry)
{
    if (iText.size() < 3 || iText.compare(0, 2, "CC") != 0)
        fail("Invalid keymap file format (CCGain must start with CC)");
    // One to three digits put the blank at index 3, 4 or 5. The blank is required even when
    // nothing follows it, so "CC7" fails and "CC7 " passes.
    size_t blank = 3;
    while (blank <= 5 && (blank >= iText.size() || iText[blank] != ' '))
        ++blank;
    if (blank > 5)
        fail("Invalid keymap file format (CCGain: expected space 1)");
    int number = 0;
    // The number indexes the 128 controllers.
    if (!parseWholeInt(iText.substr(2, blank - 2), number) || number < 0 || number > 127)
        fail(kBadCCNumber);
    ioEntry.fCCNumber = number;
    // The blank lies inside the text, so blank + 1 is at most its length, where substr still
    // returns an empty string.
    std::string rest = iText.substr(blank + 1);
    if (rest.compare(0, 3, "INV") == 0)
    {
        ioEntry.fCCInvert = true;
        rest.erase(0, 3);
        if (!rest.empty() && rest[0] != ' ')
            fail("Invalid keymap file format (CCGain: expected space 2)");
        // Drops the blank after INV, so that GAMMA is expected at the start of the text with or
        // without INV.
        if (!rest.empty())
            rest.erase(0, 1);
    }
    if (rest.empty())
        return;
    if (rest.compare(0, 6, "GAMMA ") != 0)
        fail("Invalid keymap file format (CCGain: expected \"GAMMA \")");
    if (!parseWholeFiniteFloat(rest.substr(6), ioEntry.fCCGamma))
        fail(kBadCCNumber);
}

// Rows may name only slots already read. The stroke types gathered in ioStrokes are indexed by
// slot and must hold one set per slot.
void readKeyMapRow(const cKWTable& iTable, int iRow, Model::iStore& ioStore, scAEGlobals& ioGlobals,
                   std::vector<std::set<std::string>>& ioStrokes)
{
    cAEKPKeyMapEntry entry;
    std::string noteText = iTable.getStringOrThrow(iRow, 0, kBadNote);
    // Parentheses link the row to the one before it: "(38)" is note 38 with the link set.
    if (noteText.size() > 1 && noteText.front() == '(' && noteText.back() == ')')
    {
        noteText = noteText.substr(1, noteText.size() - 2);
        entry.fLinkedToPrevious = true;
    }
    int value = 0;
    if (!parseWholeInt(noteText, value))
        failAt(kBadNote, iRow, 0);
    int note = value;
    // Larger numbers carry a channel in their thousands: 2038 is channel 2, note 38. A value such
    // as 200 gives channel 0 and note 200, which is out of range and traced below.
    if (value > 128)
    {
        entry.fChannel = value / 1000;
        note = value - 1000 * entry.fChannel;
    }
    std::string slotName = iTable.getStringOrThrow(iRow, 1, "Invalid keymap file format (invalid / missing kit-piece slot column)");
    std::string stroke = iTable.getStringOrThrow(iRow, 2, "Invalid keymap file format (invalid / missing stroke type column)");
    std::string groupText = iTable.getString(iRow, 3, "");
    std::string chokeText = iTable.getString(iRow, 4, "");
    std::string gainText = iTable.getString(iRow, 5, "");
    std::string controllerText = iTable.getString(iRow, 6, "");

    int slot = 0;
    // The first slot with a matching name wins, and its position becomes the entry's slot index.
    while (slot < int(ioGlobals.fSlots.size()) && ioGlobals.fSlots[slot]->fName != slotName)
        ++slot;
    if (slot == int(ioGlobals.fSlots.size()))
        failAt("Invalid keymap file format (unknown kit-piece)", iRow, 1);
    entry.fSlot = slot;
    if (stroke.size() > 3)
        failAt("Invalid keymap file format (stroke type too long)", iRow, 2);
    ioStrokes[slot].insert(stroke);
    // copy writes no terminator, yet fillKeyMap reads this field back as a C string. The limit of
    // three characters and a zeroed field with room for one more keep that valid.
    stroke.copy(entry.fStrokeType, stroke.size());

    bool threeDigits = stroke.size() == 3 && std::isdigit((unsigned char)stroke[0]) &&
                       std::isdigit((unsigned char)stroke[1]) && std::isdigit((unsigned char)stroke[2]);
    if (threeDigits)
    {
        // Numbers start at 256, above the letter codes used as groups below. Slot 0, channel 1,
        // note 4 gives 256 + 128 + 4 = 388. The group and choke cells are not read for such
        // strokes.
        entry.fGroup = 256 + 128 * (kKPSlotChannels * slot + entry.fChannel) + note;
        entry.fChokeGroup = note < 2 ? 1 - note : 0;
    }
    else
    {
        if (!isUnsetCell(groupText))
        {
            if (groupText.size() != 1 || !isLetter(groupText[0]))
                failAt(kBadGroup, iRow, 3);
            // The letter's character code is the group number, so case matters: A is 65 and a is
            // 97.
            entry.fGroup = groupText[0];
        }
        if (!isUnsetCell(chokeText))
        {
            // "<B" sets the flag and choke group 66. A lone "<" leaves nothing after the erase and
            // fails the length test.
            if (chokeText[0] == '<')
            {
                entry.fChokeFollowsLevel = true;
                chokeText.erase(0, 1);
            }
            if (chokeText.size() != 1 || !isLetter(chokeText[0]))
                failAt(kBadGroup, iRow, 4);
            entry.fChokeGroup = chokeText[0];
        }
    }
    // The cell holds the name of a model key, which is created with 0 if the store does not have
    // it yet.
    if (!isUnsetCell(gainText))
        entry.fGainParamId = findOrCreateKey(ioStore, gainText, 0.0f, false);
    if (!isUnsetCell(controllerText))
        readControllerGain(controllerText, entry);
    if (note < 0 || note >= kKPNotes)
        tracePrintf("Keymap row %d: note %d is outside 0..127 and never plays", iRow + 1, note);
    // A row with a note out of range is stored as well, but fillKeyMap visits only notes below
    // kKPNotes.
    ioGlobals.fKeyMapRows.emplace(note, entry);
}

// Must wait for the last keymap row: a stroke's index is its place in the sorted set, and a later
// row can shift it. With a and c read, c has index 1; once b is added it has 2.
void fillKeyMap(scAEGlobals& ioGlobals, const std::vector<std::set<std::string>>& iStrokes)
{
    for (int note = 0; note < kKPNotes; ++note)
    {
        auto [first, last] = ioGlobals.fKeyMapRows.equal_range(note);
        int index = 0;
        for (auto row = first; row != last; ++row, ++index)
        {
            // Each note has room for kKPKeyMapEntries rows; going on would write past its table.
            if (index == kKPKeyMapEntries)
            {
                tracePrintf("Keymap: note %d has more than %d rows; the rest are ignored", note, kKPKeyMapEntries);
                break;
            }
            cAEKPKeyMapEntry entry = row->second;
            const std::set<std::string>& strokes = iStrokes[entry.fSlot];
            // The slot's fStrokeKeys are filled from the same set in the same order, so this index
            // also addresses them.
            entry.fStrokeIndex = int(std::distance(strokes.begin(), strokes.find(entry.fStrokeType)));
            entry.fVoiceStealingGroup = ioGlobals.fSlots[entry.fSlot]->fVoiceStealingGroup;
            ioGlobals.fKeyMap[note][index] = entry;
        }
    }
}

} // namespace

// Only oChannelNames is cleared. Ports, slots and channels are appended to oGlobals, so it should
// arrive empty for their indexes to start at 0.
void parseKitPieceConfiguration(const cKWTable& iTable, Model::iStore& ioStore, const tStrokeIdLookup& iStrokeIds,
                                scAEGlobals& oGlobals, std::vector<std::string>& oChannelNames)
{
    oChannelNames.clear();
    int row = skipEmptyRows(iTable, 0);
    std::string header = iTable.getStringOrThrow(
        row, 0, "Invalid HXSampler file format, non empty line with empty first item before first entry");
    if (header != "OutPortName")
        fail("Invalid HXSampler file format (expected OutPortName)");

    row = readSectionRows(iTable, row + 1, kMissingSlotSection,
                          [&](int iRow, const std::string& iName) { readPortRow(iTable, iRow, iName, oGlobals); });

    row = skipEmptyRows(iTable, row + 1);
    readSlotHeader(iTable, row, oChannelNames);
    std::map<std::string, int> groups;
    row = readSectionRows(iTable, row + 1, kMissingKeyMapSection, [&](int iRow, const std::string& iName) {
        readSlotRow(iTable, iRow, iName, int(oChannelNames.size()), groups, oGlobals);
    });
    // Turns the name-to-index map round, so that a group's index finds its name.
    oGlobals.fGroupNames.assign(groups.size(), std::string());
    for (const auto& [name, index] : groups)
        oGlobals.fGroupNames[index] = name;

    // The keymap's first row is its title.
    row = skipEmptyRows(iTable, row + 1);
    std::vector<std::set<std::string>> strokes(oGlobals.fSlots.size());
    // The first increment steps over the title row.
    for (++row; row < iTable.getRowCount(); ++row)
        if (!isEmptyRow(iTable, row))
            readKeyMapRow(iTable, row, ioStore, oGlobals, strokes);

    // Must follow the keymap, since a slot's strokes are known only from the rows that use them.
    // Without a lookup each stroke still gets a key, -1, so the count stays right.
    for (size_t i = 0; i < oGlobals.fSlots.size(); ++i)
    {
        cAEKPSlot& slot = *oGlobals.fSlots[i];
        for (const std::string& stroke : strokes[i])
            slot.fStrokeKeys.push_back(iStrokeIds ? iStrokeIds(stroke) : -1);
        slot.fStrokeCount = int(slot.fStrokeKeys.size());
    }
    fillKeyMap(oGlobals, strokes);
}

// Supplies the stroke lookup from the sample services, or leaves it empty when there are none.
// iInfo.fModel is dereferenced, so it must be set; the engine's constructor checks that before
// calling.
void parseKitPieceConfiguration(const cKWTable& iTable, const cConstructInfo& iInfo, scAEGlobals& oGlobals,
                                std::vector<std::string>& oChannelNames)
{
    std::shared_ptr<iSampleServices> services = iInfo.fGlobals;
    tStrokeIdLookup lookup;
    if (services)
        lookup = [services](const std::string& iName) { return services->strokeTypeNameToId(iName); };
    parseKitPieceConfiguration(iTable, *iInfo.fModel, lookup, oGlobals, oChannelNames);
}

} // namespace Block
