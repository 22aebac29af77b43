#pragma once
// The beat library: an in-memory table of drum beats with their MIDI data,
// its file "MidiDb.csv", the group index of variations and the bookkeeping of
// the last query. The editor window owns one database (group index on) for
// its whole life; the build from MIDI files fills a short-lived one (index
// off) that is written out as a new "MidiDb.csv".
//
// Threads: the editor's message thread only; no lock. A database owns its
// records (copied in by value, MIDI tracks included); queries are the
// caller's. Nothing here runs on the audio thread.
//
// "MidiDb.csv" files are outside input: loading never fails on their content
// (missing cells take defaults, numbers saturate, malformed MIDI keeps what
// was read). Saving doubles quotes and blanks line ends inside texts, so every
// saved text reads back as it was. Indices from callers are checked.
#include "MidiFile/MidiFile.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class cTextTable;

/// The resource calls the beat library makes; the framework's globals serve
/// them (BeatResources.h), tests bring a double. Resource errors are the
/// implementation's exceptions and pass to the caller.
class iBeatResources : public iMidiResourceSource
{
public:
    /// Appends the domain's files with the extension ("csv", "mid"): bare
    /// names with iFlat, folder and name otherwise.
    virtual void getFlatFileList(const std::string& iDomain, const std::string& iExtension, bool iFlat,
                                 bool iForceRescan, std::vector<std::string>& oNames) = 0;
    virtual std::string getTextResource(const std::string& iDomain, const std::string& iPath, bool iFlat) = 0;
    virtual void saveTextResource(const std::string& iDomain, const std::string& iPath, bool iFlat,
                                  const std::string& iText, bool iAppend) = 0;
    virtual bool resourceExists(const std::string& iDomain, const std::string& iPath, bool iFlat) = 0;
};

/// Hi-hat kinds (HH_Type).
enum eHiHatType : int32_t
{
    kHiHatClosed = 0,
    kHiHatOpen = 1,
    kHiHatRide = 2,
    kHiHatNoData = 3,
};
/// Snare kinds (SN_Type).
enum eSnareType : int32_t
{
    kSnarePlain = 0,
    kSnareSideStick = 1,
    kSnareNoData = 2,
};

/// "HH" 0, "OpenHH" 1, "Ride" 2, "NoData" 3 (exact); -1 for any other text.
int32_t hiHatTypeFromText(const std::string& iText);
/// "Snare" 0, "SideStick" 1, "NoData" 2 (exact); -1 for any other text.
int32_t snareTypeFromText(const std::string& iText);
/// The text of a kind; "" for any other value.
std::string hiHatTypeText(int32_t iType);
std::string snareTypeText(int32_t iType);

/// One beat.
class cBeatDBRecord
{
public:
    /// Source MIDI file's last path segment (the whole path for flat lists).
    std::string fFileName;
    std::string fGroup;
    std::string fVariant;
    bool fIsMainVariant = false;
    /// "Recording" for beats the user recorded.
    std::string fLibrary;
    /// MIDI pack id; empty for the user's own beats.
    std::string fProductId;
    std::string fCategory;
    /// "4/4" and the like.
    std::string fTimeSign;
    /// Beats per minute.
    float fTempo = 0.0f;
    bool fIsBeat = false;
    bool fIsFill = false;
    float fSwing = 0.0f;
    float fComplexity = 0.0f;
    float fIntensity = 0.0f;
    int32_t fHHType = 0;
    int32_t fSNType = 0;
    /// Pattern codes of the first bar (gridPatternCode).
    int32_t fHHVel = 0;
    int32_t fSNVel = 0;
    int32_t fKKVel = 0;
    /// Set by scripts only; never written to the file.
    bool fIsFavorite = false;
    cMidiFile fMidi;
    /// 32 lower-case hex digits for records this system digests; whatever the
    /// file held for loaded ones.
    std::string fMidiMD5;
};

/// A query over the records. The caller owns it.
class iDBQuery
{
public:
    /// Whether the record belongs to the result.
    virtual bool matches(const cBeatDBRecord& iRecord) = 0;
    /// Whether a comes before b; a strict weak order. Records it holds
    /// equivalent keep database order.
    virtual bool ranksBefore(const cBeatDBRecord& iA, const cBeatDBRecord& iB) = 0;

protected:
    ~iDBQuery() = default;
};

/// The header line of "MidiDb.csv": the 22 column names, line feed included.
extern const char* const kBeatCsvColumnNames;
/// The type line, line feed included.
extern const char* const kBeatCsvColumnTypes;

/// One record's line of "MidiDb.csv", line feed included.
std::string beatCsvLine(const cBeatDBRecord& iRecord);
/// A record from row iRow of a parsed "MidiDb.csv": cells 0 to 21 in column
/// order, cell 19 ignored; a missing cell gives "", false or 0. Bools are true
/// only for "true"; numbers are read from the cell's start (0 when there is
/// none) and saturate; malformed MIDI keeps what was read.
cBeatDBRecord beatRecordFromRow(const cTextTable& iTable, int iRow);
/// The upper-case hex text of the MIDI data as the file and digests keep it.
std::string midiHexText(const cMidiFile& iMidi);

class cBeatDB
{
public:
    /// iGroupIndex on: the group index follows additions (and rebuilds).
    explicit cBeatDB(bool iGroupIndex) : fGroupIndexOn(iGroupIndex) {}

    int32_t count() const { return static_cast<int32_t>(fRecords.size()); }
    /// Appends a copy; returns its index.
    int32_t addRecord(const cBeatDBRecord& iRecord);
    /// Throws std::out_of_range "cBeatDB: no record %d" outside 0..count - 1.
    const cBeatDBRecord& record(int32_t iIndex) const;
    cBeatDBRecord& record(int32_t iIndex);
    /// Erases the record; later ones move down. The last result keeps its
    /// meaning: the record's flag goes, listed indices above it drop by one.
    /// The group index waits for rebuildGroupIndex. Throws as record does.
    void removeRecord(int32_t iIndex);
    /// With the index on: every record's index under its Group, ascending.
    void rebuildGroupIndex();

    /// Adds the records of every flat "csv" file of the domain whose name
    /// contains "MidiDb.csv". No duplicate test: a file loaded twice gives
    /// every beat twice.
    void load(iBeatResources& ioResources, const std::string& iDomain);
    /// Adds the records of one "MidiDb.csv" text (two header lines skipped).
    void loadText(const std::string& iText);
    /// Writes the records (but user recordings) as one "MidiDb.csv" text;
    /// the header only when the text replaces the file or starts a new one.
    void save(iBeatResources& ioResources, const std::string& iDomain, const std::string& iPath, bool iAppend) const;
    /// The text save writes (iWithHeader: the two header lines first).
    std::string csvText(bool iWithHeader) const;

    /// Fills the result list (best first) and the result flags.
    void runQuery(iDBQuery& ioQuery);
    const std::vector<int32_t>& resultIndices() const { return fResults; }
    /// True when the record was in the last result (records added since are not).
    bool inLastResult(int32_t iIndex) const;

    /// Appends the members of record iIndex's group that share its ProductId,
    /// in index order. Needs the group index on; until it is rebuilt after a
    /// removal, members that are gone or no longer in the group are skipped.
    void groupMembers(int32_t iIndex, std::vector<int32_t>& oMembers) const;
    /// One (member, in-last-result) pair per group member; nothing out of range.
    void variantsOf(int32_t iIndex, std::vector<std::pair<int32_t, bool>>& oVariants) const;
    /// The group's main variation as the last result sees it; -1 out of range.
    int32_t mainVariantOf(int32_t iIndex) const;

    bool isGroupIndexOn() const { return fGroupIndexOn; }

private:
    std::vector<cBeatDBRecord> fRecords;
    std::vector<int32_t> fResults;
    std::vector<uint8_t> fResultFlags;
    bool fGroupIndexOn;
    std::map<std::string, std::vector<int32_t>> fGroupIndex;
};
