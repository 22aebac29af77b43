/*
 * Holds beat records in memory, converts them to and from CSV rows, and answers queries about
 * them. Loading splits a text into a table and appends a record per data row; saving writes the
 * rows back in the same column order. runQuery leaves a ranked index list and a flag per record,
 * which the variant lookups combine with the group index. Records are addressed by position, so
 * removals must correct the results and be followed by rebuildGroupIndex.
 */
#include "BeatLibrary/BeatDatabase.h"

#include "LogUtils/Trace.h"
#include "StringUtils/TextTable.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

// The 22 columns are matched by position, not by name. A change here must be repeated in the type
// row, in beatCsvLine and in the cell numbers of beatRecordFromRow.
const char* const kBeatCsvColumnNames =
    "FileName,Group,Variant,IsMainVariant,Library,ProductId,Category,TimeSign,Tempo,IsBeat,IsFill,Swing,"
    "Complexity,Intensity,HH_Type,SN_Type,HH_Vel,SN_Vel,KK_Vel,Reserved,MidiMD5,MidiData\n";
// The second header row; loadText skips it together with the names.
const char* const kBeatCsvColumnTypes =
    "string,string,string,bool,string,string,string,string,float,bool,bool,float,float,float,int,int,int,int,int,"
    "bool,string,string\n";

namespace {

// The position of a text is the number stored in records and files, so "Ride" is 2. Reordering
// would change the meaning of existing data.
const char* const kHiHatTexts[] = {"HH", "OpenHH", "Ride", "NoData"};
const char* const kSnareTexts[] = {"Snare", "SideStick", "NoData"};

// The comparison is exact, including case; an unknown text gives -1, which typeText turns into an
// empty text.
template <size_t N>
int32_t typeFromText(const char* const (&iTexts)[N], const std::string& iText)
{
    for (size_t i = 0; i < N; ++i)
        if (iText == iTexts[i])
            return static_cast<int32_t>(i);
    return -1;
}

// N comes from the array itself, so the range check follows when a text is added. Numbers outside
// it, which a loaded file may hold, don't reach the array.
template <size_t N>
std::string typeText(const char* const (&iTexts)[N], int32_t iType)
{
    return iType >= 0 && static_cast<size_t>(iType) < N ? iTexts[iType] : "";
}

// Texts go between quotes with quotes doubled; a line end inside a value
// would end the row on reading, so it becomes a blank.
void appendQuoted(std::string& ioLine, const std::string& iText)
{
    ioLine += '"';
    for (const char c : iText)
    {
        if (c == '"')
            ioLine += "\"\"";
        else if (c == '\r' || c == '\n')
            ioLine += ' ';
        else
            ioLine += c;
    }
    ioLine += "\",";
}

void appendBool(std::string& ioLine, bool iValue)
{
    ioLine += iValue ? "\"true\"," : "\"false\",";
}

// Six decimals are kept, so a value can change slightly between saving and loading.
void appendFloat(std::string& ioLine, float iValue)
{
    // The largest float takes 39 digits before the point in fixed notation.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%f,", static_cast<double>(iValue));
    ioLine += buffer;
}

void appendInt(std::string& ioLine, int32_t iValue)
{
    ioLine += std::to_string(iValue);
    ioLine += ',';
}

// The digest is written bare, as files have it; a loaded one holding a
// separator, quote or line end is quoted (quotes doubled) so the row keeps
// its columns and the text reads back unchanged.
void appendDigest(std::string& ioLine, const std::string& iDigest)
{
    if (iDigest.find_first_of(",\"\r\n") == std::string::npos)
    {
        ioLine += iDigest;
        ioLine += ',';
        return;
    }
    ioLine += '"';
    for (const char c : iDigest)
        ioLine += c == '"' ? std::string("\"\"") : std::string(1, c);
    ioLine += "\",";
}

// Text that doesn't start with a number, or an empty cell, gives 0; characters after a number are
// ignored.
float cellFloat(const char* iCell)
{
    const double value = std::strtod(iCell, nullptr);
    return static_cast<float>(value);
}

// Reads in a wider type and then limits, so 3000000000 becomes 2147483647 instead of wrapping.
int32_t cellInt(const char* iCell)
{
    const long long value = std::strtoll(iCell, nullptr, 10);
    return static_cast<int32_t>(std::clamp<long long>(value, std::numeric_limits<int32_t>::min(),
                                                      std::numeric_limits<int32_t>::max()));
}

// Matches what appendBool writes; other spellings such as "TRUE" or "1" count as false.
bool cellBool(const char* iCell)
{
    return std::string(iCell) == "true";
}

} // namespace

int32_t hiHatTypeFromText(const std::string& iText)
{
    return typeFromText(kHiHatTexts, iText);
}

int32_t snareTypeFromText(const std::string& iText)
{
    return typeFromText(kSnareTexts, iText);
}

std::string hiHatTypeText(int32_t iType)
{
    return typeText(kHiHatTexts, iType);
}

std::string snareTypeText(int32_t iType)
{
    return typeText(kSnareTexts, iType);
}

// Serves both as the last CSV column and as the input of the digest in buildBeatDB, so a change to
// this form changes the digests too.
std::string midiHexText(const cMidiFile& iMidi)
{
    std::vector<char> hex;
    cMidiParserWriteTextMem sink(hex);
    writeMidiFile(iMidi, &sink);
    return std::string(hex.begin(), hex.end());
}

// The append helpers end their value with a comma, so the order of the calls is the column order.
// The MIDI text comes last and unquoted, followed by the line end instead of a comma.
std::string beatCsvLine(const cBeatDBRecord& iRecord)
{
    std::string line;
    appendQuoted(line, iRecord.fFileName);
    appendQuoted(line, iRecord.fGroup);
    appendQuoted(line, iRecord.fVariant);
    appendBool(line, iRecord.fIsMainVariant);
    appendQuoted(line, iRecord.fLibrary);
    appendQuoted(line, iRecord.fProductId);
    appendQuoted(line, iRecord.fCategory);
    appendQuoted(line, iRecord.fTimeSign);
    appendFloat(line, iRecord.fTempo);
    appendBool(line, iRecord.fIsBeat);
    appendBool(line, iRecord.fIsFill);
    appendFloat(line, iRecord.fSwing);
    appendFloat(line, iRecord.fComplexity);
    appendFloat(line, iRecord.fIntensity);
    appendInt(line, iRecord.fHHType);
    appendInt(line, iRecord.fSNType);
    appendInt(line, iRecord.fHHVel);
    appendInt(line, iRecord.fSNVel);
    appendInt(line, iRecord.fKKVel);
    appendBool(line, false); // the reserved column
    appendDigest(line, iRecord.fMidiMD5);
    line += midiHexText(iRecord.fMidi);
    line += '\n';
    return line;
}

cBeatDBRecord beatRecordFromRow(const cTextTable& iTable, int iRow)
{
    // cell() gives "" outside the table and in the padding of short rows.
    const auto cell = [&](int iColumn) { return iTable.cell(iRow, iColumn); };
    cBeatDBRecord record;
    record.fFileName = cell(0);
    record.fGroup = cell(1);
    record.fVariant = cell(2);
    record.fIsMainVariant = cellBool(cell(3));
    record.fLibrary = cell(4);
    record.fProductId = cell(5);
    record.fCategory = cell(6);
    record.fTimeSign = cell(7);
    record.fTempo = cellFloat(cell(8));
    record.fIsBeat = cellBool(cell(9));
    record.fIsFill = cellBool(cell(10));
    record.fSwing = cellFloat(cell(11));
    record.fComplexity = cellFloat(cell(12));
    record.fIntensity = cellFloat(cell(13));
    record.fHHType = cellInt(cell(14));
    record.fSNType = cellInt(cell(15));
    record.fHHVel = cellInt(cell(16));
    record.fSNVel = cellInt(cell(17));
    record.fKKVel = cellInt(cell(18));
    // Column 19 is the reserved one and is passed over.
    record.fMidiMD5 = cell(20);
    const char* midi = cell(21);
    // With an empty cell the record keeps its default MIDI data, and the parser isn't run.
    if (*midi != 0)
    {
        cMidiParserReadTextMem source(midi);
        (void)readMidiFile(record.fMidi, source); // malformed data keeps what was read
    }
    return record;
}

// ---- cBeatDB -----------------------------------------------------------------

int32_t cBeatDB::addRecord(const cBeatDBRecord& iRecord)
{
    // The new record goes to the end, so existing indexes stay valid. It has no result flag yet
    // and counts as outside the last result until the next runQuery.
    fRecords.push_back(iRecord);
    const int32_t index = count() - 1;
    if (fGroupIndexOn)
        fGroupIndex[iRecord.fGroup].push_back(index);
    return index;
}

const cBeatDBRecord& cBeatDB::record(int32_t iIndex) const
{
    // Throws instead of returning a substitute. Lookups that should tolerate a bad index, such as
    // variantsOf and mainVariantOf, test the range first.
    if (iIndex < 0 || iIndex >= count())
        PEVREL_THROW(std::out_of_range("cBeatDB: no record " + std::to_string(iIndex)));
    return fRecords[static_cast<size_t>(iIndex)];
}

cBeatDBRecord& cBeatDB::record(int32_t iIndex)
{
    // Shares the range check of the const overload; the cast is legitimate because this object
    // isn't const. A caller that changes fGroup through the reference must call rebuildGroupIndex,
    // or the record stays listed under its old group.
    return const_cast<cBeatDBRecord&>(static_cast<const cBeatDB&>(*this).record(iIndex));
}

// The call to record throws on a bad index before anything is changed. The group index isn't
// touched, so the caller rebuilds it once after a series of removals.
void cBeatDB::removeRecord(int32_t iIndex)
{
    (void)record(iIndex);
    fRecords.erase(fRecords.begin() + iIndex);
    // The flags can be shorter than the records, when no query has run or records were added
    // since.
    if (static_cast<size_t>(iIndex) < fResultFlags.size())
        fResultFlags.erase(fResultFlags.begin() + iIndex);
    fResults.erase(std::remove(fResults.begin(), fResults.end(), iIndex), fResults.end());
    // Later records have moved down by one: removing 4 from results 1, 4, 6 leaves 1, 5.
    for (int32_t& listed : fResults)
        if (listed > iIndex)
            --listed;
}

void cBeatDB::rebuildGroupIndex()
{
    // With the index off the group lists stay empty, so variantsOf finds nothing and mainVariantOf
    // returns the record itself.
    if (!fGroupIndexOn)
        return;
    fGroupIndex.clear();
    // Ascending order keeps the members of a group in database order, as addRecord does.
    for (int32_t i = 0; i < count(); ++i)
        fGroupIndex[fRecords[static_cast<size_t>(i)].fGroup].push_back(i);
}

// Adds to the records already present, so a second call with the same domain doubles them. The
// name test accepts the text at any position, so "PackMidiDb.csv" is read as well.
void cBeatDB::load(iBeatResources& ioResources, const std::string& iDomain)
{
    std::vector<std::string> names;
    ioResources.getFlatFileList(iDomain, "csv", true, false, names);
    for (const std::string& name : names)
    {
        if (name.find("MidiDb.csv") == std::string::npos)
            continue;
        if (isTraceEnabled())
            tracePrintf("Starting midi db parsing in %s...", iDomain.c_str());
        loadText(ioResources.getTextResource(iDomain, name, true));
    }
    if (isTraceEnabled())
        tracePrintf("Finished parsing midi db!");
}

void cBeatDB::loadText(const std::string& iText)
{
    // The table takes an int length, so a longer text is cut rather than passed with a wrapped
    // size.
    const int length = static_cast<int>(std::min<size_t>(iText.size(), std::numeric_limits<int>::max()));
    const cTextTable table(iText.c_str(), length, ',', '"', '\r', '\n');
    // Rows 0 and 1 are the two header rows; a text with fewer than three rows adds nothing.
    for (int row = 2; row < table.getRowCount(); ++row)
        addRecord(beatRecordFromRow(table, row));
}

std::string cBeatDB::csvText(bool iWithHeader) const
{
    std::string text;
    if (iWithHeader)
    {
        text += kBeatCsvColumnNames;
        text += kBeatCsvColumnTypes;
    }
    // Records of the library "Recording" without a product stay in memory but are left out of the
    // file.
    for (const cBeatDBRecord& record : fRecords)
        if (!(record.fProductId.empty() && record.fLibrary == "Recording"))
            text += beatCsvLine(record);
    return text;
}

void cBeatDB::save(iBeatResources& ioResources, const std::string& iDomain, const std::string& iPath,
                   bool iAppend) const
{
    // The header is needed when the file is replaced or doesn't exist yet. Appending to an
    // existing file must leave it out, since loadText would read a second header as beats.
    const bool header = !iAppend || !ioResources.resourceExists(iDomain, iPath, true);
    if (header && isTraceEnabled())
        tracePrintf("%s in %s does not exist, creating header...", iPath.c_str(), iDomain.c_str());
    ioResources.saveTextResource(iDomain, iPath, true, csvText(header), iAppend);
    if (isTraceEnabled())
        tracePrintf("Done updating Midi db.");
}

void cBeatDB::runQuery(iDBQuery& ioQuery)
{
    fResults.clear();
    // Sized to the present record count and cleared, so no flag of an earlier query survives.
    fResultFlags.assign(fRecords.size(), 0);
    for (int32_t i = 0; i < count(); ++i)
        if (ioQuery.matches(fRecords[static_cast<size_t>(i)]))
            fResults.push_back(i);
    // Stable: records the query holds equivalent stay in database order.
    std::stable_sort(fResults.begin(), fResults.end(), [&](int32_t iA, int32_t iB) {
        return ioQuery.ranksBefore(fRecords[static_cast<size_t>(iA)], fRecords[static_cast<size_t>(iB)]);
    });
    // Lets inLastResult answer by position without searching the ranked list.
    for (const int32_t index : fResults)
        fResultFlags[static_cast<size_t>(index)] = 1;
}

bool cBeatDB::inLastResult(int32_t iIndex) const
{
    // The size test covers records added after the query and the time before the first one.
    return iIndex >= 0 && static_cast<size_t>(iIndex) < fResultFlags.size() &&
           fResultFlags[static_cast<size_t>(iIndex)] == 1;
}

// Appends to oMembers without clearing it. The index is keyed by group name alone, so the product
// is compared as well to keep equally named groups of different products apart.
void cBeatDB::groupMembers(int32_t iIndex, std::vector<int32_t>& oMembers) const
{
    const cBeatDBRecord& subject = record(iIndex);
    const auto found = fGroupIndex.find(subject.fGroup);
    if (found == fGroupIndex.end())
        return;
    for (const int32_t member : found->second)
    {
        // Between a removal and the rebuild the index may be stale: members
        // that are gone or moved to another group are skipped.
        if (member >= count())
            continue;
        const cBeatDBRecord& candidate = fRecords[static_cast<size_t>(member)];
        if (candidate.fProductId == subject.fProductId && candidate.fGroup == subject.fGroup)
            oMembers.push_back(member);
    }
}

// An index out of range leaves the output as it was. The bool of a pair tells whether that member
// was in the last query's result; the record itself is listed among its variants.
void cBeatDB::variantsOf(int32_t iIndex, std::vector<std::pair<int32_t, bool>>& oVariants) const
{
    if (iIndex < 0 || iIndex >= count())
        return;
    std::vector<int32_t> members;
    groupMembers(iIndex, members);
    for (const int32_t member : members)
        oVariants.emplace_back(member, inLastResult(member));
}

// Prefers the group's main variant if the last query found it, then the first found member by
// variant name, then the first member by name. With A as main but not found, and B and C found,
// the result is B.
int32_t cBeatDB::mainVariantOf(int32_t iIndex) const
{
    if (iIndex < 0 || iIndex >= count())
        return -1;
    std::vector<int32_t> members;
    groupMembers(iIndex, members);
    for (const int32_t member : members)
        if (fRecords[static_cast<size_t>(member)].fIsMainVariant)
        {
            if (inLastResult(member))
                return member;
            // The first flagged member decides; further ones aren't tried as main variants.
            break;
        }
    // Names compare as plain text, so "10" sorts before "2"; equal names keep database order.
    std::stable_sort(members.begin(), members.end(), [&](int32_t iA, int32_t iB) {
        return fRecords[static_cast<size_t>(iA)].fVariant < fRecords[static_cast<size_t>(iB)].fVariant;
    });
    for (const int32_t member : members)
        if (inLastResult(member))
            return member;
    // A stale index can leave a record outside its own group: it stands alone.
    return members.empty() ? iIndex : members.front();
}
