/*
 * Checks the beat table in its two roles: as CSV text that is written, saved and loaded, and as an
 * in-memory list with groups, variants and query results. The CSV tests fix the exact text of each
 * column, the rules for reading odd cells, and which records and files take part in saving and
 * loading. The table tests run a small query class against named records and check which variant
 * stands for a group. Records are addressed by position, so removing one shifts the later ids, and
 * the group index and last result have to follow.
 */
#include "BeatLibrary/BeatDatabase.h"

#include "BeatTestSupport.h"
#include "StringUtils/TextTable.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace BeatTest;

namespace {

/// Matches the records whose FileName is listed; ranks by FileName descending.
class cListQuery final : public iDBQuery
{
public:
    // The descending rank differs from the order of insertion, so a result that was not sorted
    // would show up in the tests.
    explicit cListQuery(std::vector<std::string> iNames) : fNames(std::move(iNames)) {}
    bool matches(const cBeatDBRecord& iRecord) override
    {
        return std::find(fNames.begin(), fNames.end(), iRecord.fFileName) != fNames.end();
    }
    bool ranksBefore(const cBeatDBRecord& iA, const cBeatDBRecord& iB) override
    {
        return iA.fFileName > iB.fFileName;
    }
    std::vector<std::string> fNames;
};

// The fields not given here keep their defaults, so the main-variant flag is off until a test sets
// it.
cBeatDBRecord named(const std::string& iFile, const std::string& iGroup, const std::string& iVariant,
                    const std::string& iProduct = "")
{
    cBeatDBRecord record;
    record.fFileName = iFile;
    record.fGroup = iGroup;
    record.fVariant = iVariant;
    record.fProductId = iProduct;
    return record;
}

// Two lines, names and then types, both already ending in a line break, so a row can be appended
// directly.
const std::string kHeader = std::string(kBeatCsvColumnNames) + kBeatCsvColumnTypes;

} // namespace

TEST(BeatDatabaseCsv, TheHeaderNamesTheColumnsAndTheirTypes)
{
    EXPECT_STREQ(kBeatCsvColumnNames,
                 "FileName,Group,Variant,IsMainVariant,Library,ProductId,Category,TimeSign,Tempo,IsBeat,IsFill,Swing,"
                 "Complexity,Intensity,HH_Type,SN_Type,HH_Vel,SN_Vel,KK_Vel,Reserved,MidiMD5,MidiData\n");
    EXPECT_STREQ(kBeatCsvColumnTypes, "string,string,string,bool,string,string,string,string,float,bool,bool,float,"
                                      "float,float,int,int,int,int,int,bool,string,string\n");
    EXPECT_EQ(cBeatDB(false).csvText(true), kHeader);
}

// Texts and flags are quoted, while numbers, a plain digest and the MIDI hex are bare. Floats have
// six decimals. The code 9586980 is 0x924924, the pattern of straight eighths.
TEST(BeatDatabaseCsv, EveryColumnKindIsWrittenInItsForm)
{
    const std::string midi = midiHexText(fullRecord().fMidi);
    EXPECT_EQ(beatCsvLine(fullRecord()), "\"Funk 1_V_Open.mid\",\"Funk 1\",\"Open\",\"true\",\"Songs\",\"HXMP007\","
                                         "\"Rock\",\"6/8\",97.500000,\"true\",\"false\",0.625000,0.250000,0.750000,"
                                         "2,1,9586980,-7,8521760,\"false\",0123456789abcdef0123456789abcdef," +
                                             midi + "\n");
    EXPECT_EQ(midi.substr(0, 8), "4D546864"); // upper-case hex of "MThd"

    struct sColumnCase
    {
        const char* fName;
        std::function<void(cBeatDBRecord&)> fSet;
        // The test itself appends the reserved flag, an empty digest and the hex of a default MIDI
        // file, which are the same in all cases.
        const char* fExpected; // the line up to the reserved column
    };
    const sColumnCase cases[] = {
        {"quotes are doubled", [](cBeatDBRecord& r) { r.fGroup = "say \"hi\""; },
         "\"\",\"say \"\"hi\"\"\",\"\",\"false\",\"\",\"\",\"\",\"\",0.000000,\"false\",\"false\",0.000000,0.000000,"
         "0.000000,0,0,0,0,0,"},
        {"commas stay inside the quotes", [](cBeatDBRecord& r) { r.fCategory = "a,b"; },
         "\"\",\"\",\"\",\"false\",\"\",\"\",\"a,b\",\"\",0.000000,\"false\",\"false\",0.000000,0.000000,0.000000,"
         "0,0,0,0,0,"},
        {"line ends become blanks", [](cBeatDBRecord& r) { r.fVariant = "a\r\nb\nc"; },
         "\"\",\"\",\"a  b c\",\"false\",\"\",\"\",\"\",\"\",0.000000,\"false\",\"false\",0.000000,0.000000,0.000000,"
         "0,0,0,0,0,"},
        {"signs and six decimals",
         [](cBeatDBRecord& r) {
             r.fTempo = 120.0f;
             r.fSwing = -0.5f;
             r.fHHType = -1;
             r.fKKVel = INT32_MIN;
         },
         "\"\",\"\",\"\",\"false\",\"\",\"\",\"\",\"\",120.000000,\"false\",\"false\",-0.500000,0.000000,0.000000,"
         "-1,0,0,0,-2147483648,"},
        {"large numbers in full",
         [](cBeatDBRecord& r) {
             // 1e10 has an exact float value, so the digits can be compared as text, and no
             // exponent form may appear.
             r.fIntensity = 1e10f;
             r.fSNVel = INT32_MAX;
         },
         "\"\",\"\",\"\",\"false\",\"\",\"\",\"\",\"\",0.000000,\"false\",\"false\",0.000000,0.000000,"
         "10000000000.000000,0,0,0,2147483647,0,"},
    };
    for (const sColumnCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        cBeatDBRecord record;
        c.fSet(record);
        EXPECT_EQ(beatCsvLine(record), std::string(c.fExpected) + "\"false\",," + midiHexText(cMidiFile()) + "\n");
    }
}

// Reading is lenient: a short row, an odd flag or a bad number leaves a default or a partial value
// and does not reject the row.
TEST(BeatDatabaseCsv, RowsReadByTheLoadRules)
{
    struct sLoadCase
    {
        const char* fName;
        const char* fRow;
        std::function<void(cBeatDBRecord&)> fExpected; // applied to a default record
    };
    const std::string midi = midiHexText(drumFile({{0, 36}}));
    const sLoadCase cases[] = {
        {"ten cells leave the rest at their defaults",
         "\"f.mid\",\"G\",\"V\",\"true\",\"Lib\",\"HX\",\"Cat\",\"4/4\",120.5,\"true\"",
         [](cBeatDBRecord& r) {
             r.fFileName = "f.mid";
             r.fGroup = "G";
             r.fVariant = "V";
             r.fIsMainVariant = true;
             r.fLibrary = "Lib";
             r.fProductId = "HX";
             r.fCategory = "Cat";
             r.fTimeSign = "4/4";
             r.fTempo = 120.5f;
             r.fIsBeat = true;
         }},
        {"only the exact text true is true", ",,,True,,,,,,1,TRUE", [](cBeatDBRecord&) {}},
        {"numbers are read from the cell's start", ",,,,,,,,12.5abc,,,  -3,x,1e2,7 apples,-12,+5,0x10,",
         [](cBeatDBRecord& r) {
             // Leading blanks and a sign are accepted and reading stops at the first character
             // that does not fit. So 7 apples gives 7, the x in the complexity cell gives 0, and
             // 0x10 gives 0 because hex is not understood.
             r.fTempo = 12.5f;
             r.fSwing = -3.0f;
             r.fIntensity = 100.0f;
             r.fHHType = 7;
             r.fSNType = -12;
             r.fHHVel = 5;
         }},
        {"ints outside the range saturate", ",,,,,,,,,,,,,,99999999999,-99999999999",
         [](cBeatDBRecord& r) {
             // The limits matter because the cells hold more digits than 32 bits can take; a
             // wrapped value would look like a valid one.
             r.fHHType = INT32_MAX;
             r.fSNType = INT32_MIN;
         }},
        {"the reserved cell is ignored, digest and MIDI are read", ",,,,,,,,,,,,,,,,,,,\"true\",abc,4D546864",
         [](cBeatDBRecord& r) { r.fMidiMD5 = "abc"; }},
    };
    for (const sLoadCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        cBeatDB db(false);
        // Both header lines are needed in front of the row, as loadText does not count them as
        // records.
        db.loadText(kHeader + c.fRow + "\n");
        ASSERT_EQ(db.count(), 1);
        cBeatDBRecord expected;
        c.fExpected(expected);
        EXPECT_EQ(kept(db.record(0)), kept(expected));
    }

    cBeatDB db(false);
    // The rows end in carriage return and line feed, and the MIDI hex is the last cell, so a
    // return left in the cell would disturb the decoding.
    db.loadText(kHeader + ",,,,,,,,,,,,,,,,,,,,," + midi + "\r\n,,,,,,,,,,,,,,,,,,,,,4D54686400\r\n");
    ASSERT_EQ(db.count(), 2);
    EXPECT_EQ(midiHexText(db.record(0).fMidi), midi);
    // A malformed header keeps the defaults: division 960, 120 bpm, 4/4, no tracks.
    EXPECT_EQ(db.record(1).fMidi.fDivision, 960);
    EXPECT_EQ(db.record(1).fMidi.fTempo, 500000);
    EXPECT_TRUE(db.record(1).fMidi.fTracks.empty());
}

// A recording without a product is left out of the file, but one that belongs to a product is
// kept, which makes three of the four. The favourite mark has no column and so comes back off.
TEST(BeatDatabaseCsv, SaveThenLoadGivesTheRecordsBackButFavouritesAndRecordings)
{
    cMemoryResources resources;
    cBeatDB db(true);
    cBeatDBRecord hostile = fullRecord("say \"\"hi\", \"", "a\"\"\",\"b");
    // The digest is bare when it is plain, yet one with quotes, a comma and a line end must come
    // back unchanged and must not spill into the next cell or row.
    hostile.fMidiMD5 = "x\",\"y\r\nz";
    hostile.fIsFavorite = true;
    cBeatDBRecord recording = fullRecord("Rec", "");
    recording.fLibrary = "Recording";
    recording.fProductId.clear();
    cBeatDBRecord packRecording = fullRecord("Rec", "Pack");
    packRecording.fLibrary = "Recording";
    db.addRecord(fullRecord());
    db.addRecord(hostile);
    db.addRecord(recording);
    db.addRecord(packRecording);
    // The name has to contain MidiDb, since load picks its files by that text.
    db.save(resources, "user", "MidiDb.csv", false);

    cBeatDB loaded(true);
    loaded.load(resources, "user");
    ASSERT_EQ(loaded.count(), 3);
    EXPECT_EQ(kept(loaded.record(0)), kept(fullRecord()));
    EXPECT_EQ(kept(loaded.record(1)), kept(hostile));
    EXPECT_EQ(loaded.record(1).fGroup, hostile.fGroup);
    EXPECT_EQ(loaded.record(1).fMidiMD5, hostile.fMidiMD5);
    EXPECT_FALSE(loaded.record(1).fIsFavorite);
    EXPECT_EQ(kept(loaded.record(2)), kept(packRecording));
}

// With append set, save first asks whether the file exists and writes the header only if it does
// not. Without append it replaces the file and needs no such question, so the last save makes one
// call where the others make two.
TEST(BeatDatabaseCsv, TheHeaderStartsEveryNewFileAndNoAppendedText)
{
    cMemoryResources resources;
    cBeatDB db(false);
    db.addRecord(fullRecord());
    const std::string line = beatCsvLine(fullRecord());

    db.save(resources, "user", "a.csv", true);
    EXPECT_EQ(*resources.find("user", "a.csv"), kHeader + line);
    db.save(resources, "user", "a.csv", true);
    EXPECT_EQ(*resources.find("user", "a.csv"), kHeader + line + line);
    db.save(resources, "user", "a.csv", false);
    EXPECT_EQ(*resources.find("user", "a.csv"), kHeader + line);
    EXPECT_EQ(resources.fCalls, (std::vector<std::string>{"exists user a.csv flat", "save user a.csv append",
                                                          "exists user a.csv flat", "save user a.csv append",
                                                          "save user a.csv"}));
}

// Two files qualify, with one and two records. The lower-case name fails because the match is
// case-sensitive, and the .txt file is not in the csv listing although its folder name matches.
TEST(BeatDatabaseCsv, EveryFlatCsvWhoseNameHoldsMidiDbIsLoaded)
{
    cMemoryResources resources;
    cBeatDB one(false);
    one.addRecord(fullRecord("A", ""));
    resources.put("app", "Beats/OldMidiDb.csv", one.csvText(true));
    resources.put("app", "mididb.csv", one.csvText(true));
    resources.put("app", "MidiDb.csv.bak/x.txt", one.csvText(true));
    resources.put("app", "Beats/MidiDb.csv", one.csvText(true) + beatCsvLine(fullRecord("B", "")));

    cBeatDB db(true);
    db.load(resources, "app");
    ASSERT_EQ(db.count(), 3);
    EXPECT_EQ(db.record(0).fGroup, "A");
    EXPECT_EQ(db.record(2).fGroup, "B");
    EXPECT_EQ(resources.fCalls.front(), "list app csv flat");
    // Loading again doubles every beat: there is no duplicate test.
    db.load(resources, "app");
    EXPECT_EQ(db.count(), 6);
}

// NoData is the one text known to both kinds, as 3 for the hi-hat and 2 for the snare. Unknown or
// lower-case text gives -1, and a number outside the known ones gives an empty text.
TEST(BeatDatabaseCsv, KindTextsAreExact)
{
    struct sKindCase
    {
        const char* fText;
        int32_t fHiHat;
        int32_t fSnare;
    };
    const sKindCase cases[] = {{"HH", 0, -1},     {"OpenHH", 1, -1}, {"Ride", 2, -1},   {"NoData", 3, 2},
                               {"Snare", -1, 0}, {"SideStick", -1, 1}, {"hh", -1, -1}, {"", -1, -1}};
    for (const sKindCase& c : cases)
    {
        SCOPED_TRACE(c.fText);
        EXPECT_EQ(hiHatTypeFromText(c.fText), c.fHiHat);
        EXPECT_EQ(snareTypeFromText(c.fText), c.fSnare);
        if (c.fHiHat >= 0)
        {
            EXPECT_EQ(hiHatTypeText(c.fHiHat), c.fText);
        }
        if (c.fSnare >= 0)
        {
            EXPECT_EQ(snareTypeText(c.fSnare), c.fText);
        }
    }
    EXPECT_EQ(hiHatTypeText(4), "");
    EXPECT_EQ(snareTypeText(-1), "");
}

// Direct access throws, while the variant lookups answer with -1 or an empty list. Index 1 is the
// important one: it equals the count and lies just past the end.
TEST(BeatDatabase, IndicesOutsideTheTableAreRefused)
{
    cBeatDB db(true);
    db.addRecord(fullRecord());
    for (const int32_t index : {-1, 1, INT32_MAX})
    {
        SCOPED_TRACE(index);
        EXPECT_THROW(db.record(index), std::out_of_range);
        EXPECT_THROW(db.removeRecord(index), std::out_of_range);
        EXPECT_EQ(db.mainVariantOf(index), -1);
        std::vector<std::pair<int32_t, bool>> variants;
        db.variantsOf(index, variants);
        EXPECT_TRUE(variants.empty());
    }
    EXPECT_EQ(db.count(), 1);
}

// Record 2 has the same group name but a product of its own, so it forms a group by itself.
// Joining by name alone would mix a pack's beats with the user's.
TEST(BeatDatabase, GroupMembersShareGroupAndProduct)
{
    cBeatDB db(true);
    db.addRecord(named("0", "G", "A"));
    db.addRecord(named("1", "H", "A"));
    db.addRecord(named("2", "G", "B", "HXMP1"));
    db.addRecord(named("3", "G", "C"));
    std::vector<int32_t> members;
    db.groupMembers(3, members);
    EXPECT_EQ(members, (std::vector<int32_t>{0, 3}));
    members.clear();
    db.groupMembers(2, members);
    EXPECT_EQ(members, (std::vector<int32_t>{2}));

    // A table created with false keeps no group index, so even a record's own group comes back
    // empty.
    cBeatDB scratch(false); // no index: no members
    scratch.addRecord(named("0", "G", "A"));
    members.clear();
    scratch.groupMembers(0, members);
    EXPECT_TRUE(members.empty());
}

// The choice depends on the last query: the marked record if it matched, else the first matching
// one by variant, else the first of the whole group by variant. The mark alone is not enough, as
// the check before any query shows.
TEST(BeatDatabase, TheMainVariantFollowsTheLastResult)
{
    cBeatDB db(true);
    db.addRecord(named("m", "G", "Main"));
    db.addRecord(named("b", "G", "B"));
    db.addRecord(named("e", "G", ""));
    db.addRecord(named("a", "G", "A"));
    db.record(0).fIsMainVariant = true;

    // Before any query nothing is in a result: the alphabetically first.
    EXPECT_EQ(db.mainVariantOf(1), 2);

    struct sMainCase
    {
        std::vector<std::string> fMatched;
        int32_t fMain;
    };
    const sMainCase cases[] = {
        {{"m", "b"}, 0},      // the marked one, in the result
        {{"b", "a"}, 3},      // the marked one is not: first by Variant among the matches
        {{"b"}, 1},
        {{"x"}, 2},           // none matched: first by Variant ("" sorts first)
    };
    for (const sMainCase& c : cases)
    {
        SCOPED_TRACE(c.fMatched.front());
        cListQuery query(c.fMatched);
        // A new query replaces the old result, so the cases do not affect each other.
        db.runQuery(query);
        EXPECT_EQ(db.mainVariantOf(1), c.fMain);
    }

    cListQuery query({"a", "b", "e"});
    db.runQuery(query);
    // File names in descending order are e, b, a, which are records 2, 1 and 3. The variants below
    // come in id order instead, with a flag for being in the result.
    EXPECT_EQ(db.resultIndices(), (std::vector<int32_t>{2, 1, 3}));
    std::vector<std::pair<int32_t, bool>> variants;
    db.variantsOf(0, variants);
    EXPECT_EQ(variants, (std::vector<std::pair<int32_t, bool>>{{0, false}, {1, true}, {2, true}, {3, true}}));
    // A record added since the query is in no result.
    db.addRecord(named("z", "G", ""));
    EXPECT_FALSE(db.inLastResult(4));
}

// Ids are positions, so removing record 3 turns id 4 into 3. The result 4, 3, 1 must lose the
// removed entry and shift the higher one, which leaves 3, 1.
TEST(BeatDatabase, RemovalKeepsIdsFlagsAndResultAligned)
{
    cBeatDB db(true);
    for (const char* name : {"0", "1", "2", "3", "4"})
        db.addRecord(named(name, name[0] < '3' ? "G" : "H", name));
    cListQuery query({"1", "3", "4"});
    db.runQuery(query);
    ASSERT_EQ(db.resultIndices(), (std::vector<int32_t>{4, 3, 1}));

    db.removeRecord(3);
    // Rebuilding is a separate step after a removal, so several removals can share one rebuild.
    db.rebuildGroupIndex();
    EXPECT_EQ(db.record(3).fFileName, "4"); // the beat that had id 4 has id 3
    EXPECT_EQ(db.resultIndices(), (std::vector<int32_t>{3, 1}));
    for (int32_t i = 0; i < db.count(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(db.inLastResult(i), db.record(i).fFileName == "1" || db.record(i).fFileName == "4");
    }
    // The removed beat was the other member of H, so the remaining one stands for the group.
    EXPECT_EQ(db.mainVariantOf(3), 3);

    // Until the index is rebuilt, members that are gone or moved into
    // another group's place are skipped.
    db.removeRecord(0);
    std::vector<int32_t> members;
    db.groupMembers(0, members);
    // The old index still lists 0, 1 and 2 for group G, but id 2 is now the beat from H, so it is
    // skipped.
    EXPECT_EQ(members, (std::vector<int32_t>{0, 1}));
    // For H the old index lists id 3, which no longer exists. With no member left to choose from,
    // the record stands for itself.
    EXPECT_EQ(db.mainVariantOf(2), 2);
}
