/*
 * Checks how beat records are filtered, scored, ranked and written out as the list rows that
 * scripts read. A typical test puts wanted values into rows of a parameter model and records into
 * a cBeatDB, then runs findBeats, or a cDBQueryBeats through runQuery. Outcomes are read back from
 * two places: the database's result indices and text rows such as p.List_Entries. Call order
 * matters, because beatVariantList marks variants against the search that ran before it. The
 * scoring test goes around the database and calls score() on one record, with the query's members
 * set by hand.
 */
#include "BeatLibrary/BeatFinder.h"

#include "BeatTestSupport.h"
#include "BlockSystem/ParamBinding.h"
#include "Scripting/Binding/LuaState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace BeatTest;

namespace {

// Gives a groove at 120 bpm, the default of HostTempo, so it passes openQuery's rows as it is and
// a test states just what differs. fProductId is left alone, which makes it an own beat and not a
// pack beat.
cBeatDBRecord beat(const std::string& iFile, const std::string& iGroup = "G", const std::string& iVariant = "")
{
    cBeatDBRecord record;
    record.fFileName = iFile;
    record.fGroup = iGroup;
    record.fVariant = iVariant;
    record.fIsBeat = true;
    record.fTempo = 120.0f;
    record.fCategory = "Rock";
    record.fTimeSign = "4/4";
    return record;
}

class BeatFinder : public ::testing::Test
{
public:
    // The value is passed as the new row's default and then set again, so the result is the same
    // whether or not the row existed.
    void number(const std::string& iName, float iValue)
    {
        fModel->setFloat(Block::findOrCreateKey(*fModel, iName, iValue, false), iValue);
    }
    void text(const std::string& iName, const std::string& iText)
    {
        const int32_t id = Block::findOrCreateStringKey(*fModel, iName, "");
        fModel->setString(id, iText.data(), static_cast<int32_t>(iText.size()));
    }
    // Looks the row up by its full name, so the row must exist already, created by a search or by
    // number() and text().
    std::string row(const std::string& iName)
    {
        std::string out;
        return fModel->getString(fModel->nameToId(iName.c_str()), out);
    }
    float value(const std::string& iName) { return fModel->getFloat(fModel->nameToId(iName.c_str())); }

    /// Everything passes but the rule under test: all libraries, categories
    /// and signatures, grooves, no tempo window.
    void openQuery()
    {
        text("p.Wanted_Library", "All");
        text("p.Wanted_Category", "All");
        text("p.Wanted_TimeSign", "All");
        number("p.Wanted_Beats", 1.0f);
        number("p.Wanted_NearHostTempo", 0.0f);
    }
    /// The FileNames of the last result, best first.
    std::vector<std::string> found()
    {
        // resultIndices() belongs to the latest search on fDB, so read this before running another
        // one.
        std::vector<std::string> names;
        for (const int32_t index : fDB.resultIndices())
            names.push_back(fDB.record(index).fFileName);
        return names;
    }

    Model::tStorePtr fModel = Model::createStore(4000);
    cBeatDB fDB{true};
};

} // namespace

TEST_F(BeatFinder, TheFirstSearchCreatesEveryRowWithItsDefault)
{
    // beat() fills in Rock and 4/4. Clearing both makes the record match the wanted category and
    // signature rows, which the search creates empty.
    cBeatDBRecord plain = beat("plain");
    plain.fCategory.clear();
    plain.fTimeSign.clear();
    fDB.addRecord(plain);
    findBeats(fDB, *fModel, "p.");
    EXPECT_EQ(row("p.List_Entries"), "{\n}");
    EXPECT_EQ(value("p.List_EntryCount"), 0.0f);
    const std::pair<const char*, float> numbers[] = {
        {"p.kWeightTempo", 0.5f},     {"p.kWeightHH", 8.0f},        {"p.kWeightSN", 12.0f},
        {"p.kWeightKK", 12.0f},       {"p.kManyResults", 25.0f},    {"p.kTooFewResults", 8.0f},
        {"HostTempo", 120.0f},        {"p.Wanted_NearHostTempo", 15.0f},
        {"p.kMaxFromSameGroupWithManyResults", 3.0f},               {"p.Wanted_IntensityAmount", 0.5f},
        {"p.Wanted_GridKKEnable", 0.0f}};
    for (const auto& [name, expected] : numbers)
    {
        SCOPED_TRACE(name);
        // Stops here if the search did not create the row, so that a lookup by a bad id is not
        // mistaken for a wrong default.
        ASSERT_GE(fModel->nameToId(name), 0);
        EXPECT_EQ(value(name), expected);
    }
    for (const char* name : {"p.Wanted_Library", "p.Wanted_Swing", "p.Wanted_Text", "p.Wanted_GridSNType"})
    {
        SCOPED_TRACE(name);
        ASSERT_GE(fModel->nameToId(name), 0);
        EXPECT_EQ(row(name), "");
    }
    // With grooves wanted, the empty texts pass exactly such a record.
    number("p.Wanted_Beats", 1.0f);
    // The rows exist by now, so this second search must keep the 1 just written to p.Wanted_Beats
    // and not put the default back.
    findBeats(fDB, *fModel, "p.");
    EXPECT_EQ(found(), std::vector<std::string>{"plain"});
}

TEST_F(BeatFinder, EachRuleRejectsWhatItShould)
{
    // One case: fRows changes the open query, each entry of fRecords names a record and adjusts
    // it, and fFound gives the names expected back in rank order.
    struct sRuleCase
    {
        const char* fName;
        std::function<void(BeatFinder&)> fRows;
        std::vector<std::pair<const char*, std::function<void(cBeatDBRecord&)>>> fRecords;
        std::vector<std::string> fFound; // best first; ties in database order
    };
    const sRuleCase cases[] = {
        {"tempo window is open on both ends",
         [](BeatFinder& f) {
             // The limits are 120 - 15 = 105 and 120 + 15 = 135. Records exactly on them are
             // rejected, while 105.5 is 14.5 away and passes.
             f.number("p.Wanted_NearHostTempo", 15.0f);
             f.number("HostTempo", 120.0f);
         },
         {{"105", [](cBeatDBRecord& r) { r.fTempo = 105.0f; }},
          {"105.5", [](cBeatDBRecord& r) { r.fTempo = 105.5f; }},
          {"135", [](cBeatDBRecord& r) { r.fTempo = 135.0f; }}},
         {"105.5"}},
        {"pack library",
         [](BeatFinder& f) { f.text("p.Wanted_Library", "HXMP001"); },
         {{"p1", [](cBeatDBRecord& r) { r.fProductId = "HXMP001"; }},
          {"p2", [](cBeatDBRecord& r) { r.fProductId = "HXMP002"; }},
          {"own", [](cBeatDBRecord& r) { r.fLibrary = "Songs"; }}},
         {"p1"}},
        {"VYR passes every pack beat",
         [](BeatFinder& f) { f.text("p.Wanted_Library", "VYR"); },
         {{"p1", [](cBeatDBRecord& r) { r.fProductId = "HXMP001"; }},
          {"p2", [](cBeatDBRecord& r) { r.fProductId = "HXMP002"; }},
          {"own", [](cBeatDBRecord& r) { r.fLibrary = "Songs"; }}},
         {"p1", "p2"}},
        {"User passes own beats but recordings",
         [](BeatFinder& f) { f.text("p.Wanted_Library", "User"); },
         {{"p1", [](cBeatDBRecord& r) { r.fProductId = "HXMP001"; }},
          {"rec", [](cBeatDBRecord& r) { r.fLibrary = "Recording"; }},
          {"own", [](cBeatDBRecord& r) { r.fLibrary = "Songs"; }}},
         {"own"}},
        {"a library by name, own beats only",
         [](BeatFinder& f) { f.text("p.Wanted_Library", "Songs"); },
         {{"pack", [](cBeatDBRecord& r) {
               // The library name matches here too. The product id alone makes this a pack beat
               // and keeps it out.
               r.fLibrary = "Songs";
               r.fProductId = "HXMP001";
           }},
          {"own", [](cBeatDBRecord& r) { r.fLibrary = "Songs"; }}},
         {"own"}},
        {"favourites",
         [](BeatFinder& f) { f.text("p.Wanted_Library", "Favorites"); },
         {{"fav", [](cBeatDBRecord& r) { r.fIsFavorite = true; }}, {"not", [](cBeatDBRecord&) {}}},
         {"fav"}},
        {"words in group or variant, lower-cased",
         [](BeatFinder& f) { f.text("p.Wanted_Text", "FUNK open"); },
         {{"hit", [](cBeatDBRecord& r) {
               // The two words are found in different fields, funk in the group and open in the
               // variant. The miss record has funk but no open, so every word has to occur
               // somewhere.
               r.fGroup = "Funk 3";
               r.fVariant = "Open";
           }},
          {"miss", [](cBeatDBRecord& r) { r.fGroup = "Funk 4"; }}},
         {"hit"}},
        {"a word found nowhere",
         [](BeatFinder& f) { f.text("p.Wanted_Text", "funk rock"); },
         {{"miss", [](cBeatDBRecord& r) {
               // beat() leaves the category at Rock, yet the word rock is not found: the text
               // search covers group and variant, not the category.
               r.fGroup = "Funk 3";
               r.fVariant = "Open";
           }}},
         {}},
        {"empty words always occur",
         [](BeatFinder& f) { f.text("p.Wanted_Text", "  funk "); },
         {{"hit", [](cBeatDBRecord& r) { r.fGroup = "Funk 3"; }}},
         {"hit"}},
        {"category and signature",
         [](BeatFinder& f) {
             // Both rows must match at once. The other two records each satisfy one of them and
             // are still rejected.
             f.text("p.Wanted_Category", "Jazz");
             f.text("p.Wanted_TimeSign", "3/4");
         },
         {{"jazz34", [](cBeatDBRecord& r) {
               r.fCategory = "Jazz";
               r.fTimeSign = "3/4";
           }},
          {"jazz44", [](cBeatDBRecord& r) { r.fCategory = "Jazz"; }},
          {"rock34", [](cBeatDBRecord& r) { r.fTimeSign = "3/4"; }}},
         {"jazz34"}},
        {"fills only",
         [](BeatFinder& f) {
             // openQuery has switched grooves on, so they must be switched off again or the groove
             // record would pass as well.
             f.number("p.Wanted_Beats", 0.0f);
             f.number("p.Wanted_Fills", 1.0f);
         },
         {{"fill", [](cBeatDBRecord& r) {
               // beat() marks the record as a groove. Both flags change, so that it is a fill and
               // nothing else.
               r.fIsFill = true;
               r.fIsBeat = false;
           }},
          {"groove", [](cBeatDBRecord&) {}}},
         {"fill"}},
        {"ride wanted: closed hi-hat patterns go, no hi-hat stays",
         [](BeatFinder& f) {
             // The grid has a switch for the whole and one for each instrument. Both are set
             // before the hi-hat kind can count.
             f.number("p.Wanted_GridEnable", 1.0f);
             f.number("p.Wanted_GridHHEnable", 1.0f);
             f.text("p.Wanted_GridHHType", "Ride");
             f.number("p.Wanted_GridHHVel", 0x924924);
         },
         {{"closed", [](cBeatDBRecord& r) { r.fHHVel = 0x924924; }},
          {"ride", [](cBeatDBRecord& r) {
               // Kind 2 is what the text Ride selects. The closed record carries the same pattern,
               // so its rejection comes from the kind and not from the hits.
               r.fHHType = 2;
               r.fHHVel = 0x924924;
           }},
          {"none", [](cBeatDBRecord&) {}}},
         {"ride", "none"}},
        {"an unknown hi-hat kind keeps only beats without hi-hat",
         [](BeatFinder& f) {
             f.number("p.Wanted_GridEnable", 1.0f);
             f.number("p.Wanted_GridHHEnable", 1.0f);
             f.text("p.Wanted_GridHHType", "");
             f.number("p.Wanted_GridHHVel", 0x924924);
         },
         {{"closed", [](cBeatDBRecord& r) { r.fHHVel = 0x924924; }},
          {"ride", [](cBeatDBRecord& r) {
               r.fHHType = 2;
               // A single set bit is enough for the record to count as having a hi-hat, and so to
               // be rejected here.
               r.fHHVel = 1;
           }},
          {"none", [](cBeatDBRecord&) {}}},
         {"none"}},
        {"no wanted pattern: no kind constraint",
         [](BeatFinder& f) {
             // p.Wanted_GridSNVel is left unset on purpose. Without a wanted pattern the SideStick
             // row has no effect, and an ordinary snare passes.
             f.number("p.Wanted_GridEnable", 1.0f);
             f.number("p.Wanted_GridSNEnable", 1.0f);
             f.text("p.Wanted_GridSNType", "SideStick");
         },
         {{"snare", [](cBeatDBRecord& r) { r.fSNVel = 0x820820; }}},
         {"snare"}},
        {"snare kind with a pattern",
         [](BeatFinder& f) {
             f.number("p.Wanted_GridEnable", 1.0f);
             f.number("p.Wanted_GridSNEnable", 1.0f);
             f.text("p.Wanted_GridSNType", "SideStick");
             // This row is the one difference from the case before. With a pattern wanted, the
             // kind applies and the ordinary snare drops out although its hits are equal.
             f.number("p.Wanted_GridSNVel", 0x820820);
         },
         {{"snare", [](cBeatDBRecord& r) { r.fSNVel = 0x820820; }},
          {"stick", [](cBeatDBRecord& r) {
               r.fSNType = 1;
               r.fSNVel = 0x820820;
           }}},
         {"stick"}},
    };
    for (const sRuleCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        // The fixture is made once for the whole test, so each case needs a new store and
        // database. Otherwise rows such as p.Wanted_Text and old records would leak into the next
        // case.
        fModel = Model::createStore(4000);
        fDB = cBeatDB(true);
        openQuery();
        // Must follow openQuery, since many cases overwrite rows that it has just set.
        c.fRows(*this);
        int group = 0;
        for (const auto& [name, adjust] : c.fRecords)
        {
            // Equal scores rank by group name, so G0, G1, G2 keep ties in the order listed. This
            // holds up to ten records, as G10 would sort before G2.
            cBeatDBRecord record = beat(name, "G" + std::to_string(group++));
            adjust(record);
            fDB.addRecord(record);
        }
        findBeats(fDB, *fModel, "p.");
        EXPECT_EQ(found(), c.fFound);
    }
}

TEST_F(BeatFinder, ScoreTermsFollowTheirFormulas)
{
    openQuery();
    // Built from the open rows, so tempo, feel and grid terms start switched off and the weights
    // have their defaults, 0.5 for tempo and 12 for the snare.
    cDBQueryBeats query(*fModel, "p.");
    cBeatDBRecord r = beat("r");
    // Nine bpm below the default host tempo of 120, which gives the tempo case its 2 / 9.
    r.fTempo = 111.0f;
    r.fSwing = 0.8f;
    r.fIntensity = 0.3f;
    r.fComplexity = 0.52f;
    r.fHHVel = 0x924924;
    r.fSNVel = 0;
    r.fKKVel = 0x820820;

    struct sScoreCase
    {
        const char* fName;
        std::function<void(cDBQueryBeats&)> fSet;
        float fExpected;
    };
    const sScoreCase cases[] = {
        {"nothing on", [](cDBQueryBeats&) {}, 0.0f},
        {"tempo", [](cDBQueryBeats& q) {
             q.fTempoOn = true;
             // A weight other than the default shows that the term scales with it: 0.7 * 2 / 9 is
             // about 0.156.
             q.fWeightTempo = 0.7f;
         },
         0.7f * 2.0f / 9.0f},
        {"tempo within 2 bpm earns the weight", [](cDBQueryBeats& q) {
             q.fTempoOn = true;
             // The distance is |111 - 112.5| = 1.5. Uncapped, 2 / 1.5 would give more than the
             // weight, but the term stops at 0.5.
             q.fHostTempo = 112.5f;
         },
         0.5f},
        {"swing rewards 0.8", [](cDBQueryBeats& q) { q.fFeel = 2; }, 0.5f},
        {"straight does not", [](cDBQueryBeats& q) { q.fFeel = 1; }, 0.0f},
        {"any rewards neither", [](cDBQueryBeats& q) { q.fFeel = 0; }, 0.0f},
        {"intensity", [](cDBQueryBeats& q) {
             q.fIntensityOn = true;
             // The record's intensity is 0.3, so the distance is 0.4 and the score 0.5 * 0.05 /
             // 0.4 = 0.0625.
             q.fIntensityAmount = 0.7f;
         },
         0.5f * 0.05f / std::fabs(0.7f - 0.3f)},
        {"complexity close earns the weight", [](cDBQueryBeats& q) { q.fComplexityOn = true; }, 0.5f},
        {"grid: equal hi-hat, wanted snare with none, kick apart",
         [](cDBQueryBeats& q) {
             q.fGrid = true;
             q.fHiHat = {true, 3, 0x924924, 0};
             q.fSnare = {true, 2, 0x820820, 0};
             // The record's kick 0x820820 differs from this pattern in 4 bits, so the kick earns
             // 12 * (1 - 4 / 8) = 6 and the whole case 0 + 8 + 6 = 14.
             q.fKick = {true, 0, 0x924924, 0};
         },
         // snare: record 0, wanted not: 0; hi-hat equal: 8; kick a=4, b=8, c=|p^w|
         0.0f + 8.0f + 12.0f * (1.0f - static_cast<float>(__builtin_popcount(0x820820 ^ 0x924924)) / 8.0f)},
        {"grid: none wanted and none there earns the weight",
         [](cDBQueryBeats& q) {
             q.fGrid = true;
             // The record has no snare hits either, and two empty patterns count as a full match,
             // not as nothing to compare.
             q.fSnare = {true, 2, 0, 0};
         },
         12.0f},
        {"grid: instruments not enabled count nothing",
         [](cDBQueryBeats& q) {
             q.fGrid = true;
             // The pattern equals the record's, as in the case that earned 8. Only the last member
             // differs, 2 in place of 0, and the score expected is 0.
             q.fHiHat = {true, 3, 0x924924, 2};
         },
         0.0f},
    };
    for (const sScoreCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        // Works on a copy, so switches set by one case do not add to the score of the next.
        cDBQueryBeats q = query;
        c.fSet(q);
        EXPECT_FLOAT_EQ(q.score(r), c.fExpected);
    }
    // Straight rewards 0.5 and swing does not.
    r.fSwing = 0.5f;
    cDBQueryBeats straight = query;
    straight.fFeel = 1;
    EXPECT_EQ(straight.score(r), 0.5f);
    straight.fFeel = 2;
    EXPECT_EQ(straight.score(r), 0.0f);
}

TEST_F(BeatFinder, TiesRankByGroupThenVariantThenDatabaseOrder)
{
    openQuery();
    // Wide enough for the record at 105, which is 25 away from the host tempo of 130.
    number("p.Wanted_NearHostTempo", 30.0f);
    number("HostTempo", 130.0f);
    fDB.addRecord(beat("b2", "B", "2"));
    fDB.addRecord(beat("a", "A", "x"));
    fDB.addRecord(beat("b1", "B", "1"));
    fDB.addRecord(beat("b1again", "B", "1"));
    cBeatDBRecord closer = beat("z", "Z");
    // One bpm away earns the full 0.5, against 0.5 * 2 / 10 = 0.1 for the records at 120. It comes
    // first although its group Z sorts last.
    closer.fTempo = 129.0f;
    fDB.addRecord(closer);
    cBeatDBRecord far = beat("far", "0");
    // Scores 0.5 * 2 / 25 = 0.04. Group 0 sorts before A, so its last place shows that score
    // outranks group.
    far.fTempo = 105.0f;
    fDB.addRecord(far);
    findBeats(fDB, *fModel, "p.");
    EXPECT_EQ(found(), (std::vector<std::string>{"z", "a", "b1", "b1again", "b2", "far"}));

    cDBQueryBeats inside(*fModel, "p.");
    // The same search again without the score cache. The cache may change the cost of ranking but
    // not the order.
    inside.setScoreCache(false);
    fDB.runQuery(inside);
    EXPECT_EQ(found(), (std::vector<std::string>{"z", "a", "b1", "b1again", "b2", "far"}));
}

TEST_F(BeatFinder, AScoreThatIsNotANumberRanksLast)
{
    openQuery();
    number("p.Wanted_NearHostTempo", 30.0f);
    fDB.addRecord(beat("nan", "A")); // straight: its score is NaN
    cBeatDBRecord far = beat("far", "B");
    far.fTempo = 100.0f;
    fDB.addRecord(far);
    cDBQueryBeats query(*fModel, "p.");
    // Comparisons with NaN are false both ways, so a plain sort by score would have no valid
    // order. The ranking has to place such a record itself.
    query.fWeightStraight = std::numeric_limits<float>::quiet_NaN();
    query.fFeel = 1;
    // At 20 bpm from the host this record scores 0.5 * 2 / 20 = 0.05. Group A would win a tie, so
    // the expected order cannot come from the group names.
    fDB.record(1).fSwing = 0.9f; // not straight: a small tempo score
    fDB.runQuery(query);
    EXPECT_EQ(found(), (std::vector<std::string>{"far", "nan"}));
}

TEST_F(BeatFinder, DuplicateBeatsAreTracedWhenRanked)
{
    openQuery();
    cBeatDBRecord one = beat("same.mid", "G", "V");
    one.fMidiMD5 = "d";
    fDB.addRecord(one);
    fDB.addRecord(one);
    // Must exist before the search to catch the lines written during it.
    PevrelTest::cTraceLines trace(true);
    findBeats(fDB, *fModel, "p.");
    EXPECT_TRUE(trace.contains("Duplicate beat: G V"));
}

TEST_F(BeatFinder, EntriesListEachGroupOnceWithItsMainVariant)
{
    openQuery();
    number("p.Wanted_NearHostTempo", 20.0f);
    cBeatDBRecord main = beat("m", "Funk", "Main");
    main.fIsMainVariant = true;
    // 20.5 bpm below the default host tempo of 120, just past the window of 20.
    main.fTempo = 99.5f; // outside the window: not in the result
    fDB.addRecord(main);
    cBeatDBRecord b = beat("b", "Funk", "B");
    // 1.9 away, so it earns the full 0.5, as does the Rock record at 120. The tie goes to Funk by
    // group name. The list drops the fraction and shows 121.
    b.fTempo = 121.9f;
    b.fCategory = "Soul";
    fDB.addRecord(b);
    cBeatDBRecord a = beat("a", "Funk", "A");
    a.fTempo = 110.0f;
    fDB.addRecord(a);
    fDB.addRecord(beat("r", "Rock"));

    findBeats(fDB, *fModel, "p.");
    // b ranks first (closest tempo): its Group, Category and Tempo; the id is
    // the group's main variation among the matches, A.
    EXPECT_EQ(row("p.List_Entries"), "{\n{ \"Funk\", \"2\", \"Soul\", \"121\" },\n{ \"Rock\", \"3\", \"Rock\", \"120\" },\n}");
    // Counts the matching records b, a and r, not the two entries listed.
    EXPECT_EQ(value("p.List_EntryCount"), 3.0f);

    // With the grid on, the listed id is the ranked record's own.
    number("p.Wanted_GridEnable", 1.0f);
    findBeats(fDB, *fModel, "p.");
    EXPECT_EQ(row("p.List_Entries"), "{\n{ \"Funk\", \"1\", \"Soul\", \"121\" },\n{ \"Rock\", \"3\", \"Rock\", \"120\" },\n}");

    // The variation list: sorted by shown name, marks for those left out.
    fDB.addRecord(beat("e", "Funk", ""));
    // The last argument is a record index. Record 1 is b, so the variants of Funk are listed.
    beatVariantList(fDB, *fModel, "p.", 1);
    EXPECT_EQ(row("p.ListVariants_Entries"), "{\n"
                                             "{ \"4\", \"- Main Variation -\", \"120\", \"Funk\", \"isExcluded\" },\n"
                                             "{ \"2\", \"A\", \"110\", \"Funk\" },\n"
                                             "{ \"1\", \"B\", \"121\", \"Funk\" },\n"
                                             "{ \"0\", \"Main\", \"99\", \"Funk\", \"isExcluded\" },\n"
                                             "}");
    // An index below zero or past the last record must clear the row, not leave the earlier list
    // standing.
    for (const int32_t outside : {-1, 99})
    {
        beatVariantList(fDB, *fModel, "p.", outside);
        EXPECT_EQ(row("p.ListVariants_Entries"), "{\n}");
    }
}

TEST_F(BeatFinder, NamesFromFilesReadBackExactlyInScripts)
{
    EXPECT_EQ(luaEscaped("Funk 1 (ü)"), "Funk 1 (ü)");
    // Control characters become three decimal digits. The newline before the 1 has to be \010,
    // since \10 followed by 1 would be read by Lua as \101, the letter e.
    EXPECT_EQ(luaEscaped("a\"b\\c\n1\x7f"), "a\\\"b\\\\c\\0101\\127");

    openQuery();
    // The literal is split before the 9 because a C++ hex escape takes every hex digit that
    // follows, and \x019 would be one character.
    const std::string hostile = "x\", os.exit(), \"\\\n]] \x01" "9";
    cBeatDBRecord record = beat("h", hostile, hostile);
    record.fCategory = hostile;
    fDB.addRecord(record);
    findBeats(fDB, *fModel, "p.");
    beatVariantList(fDB, *fModel, "p.", 0);

    Diluculum::LuaState lua;
    // The row's text is itself a Lua table, so running it as a script shows what a reader gets
    // back. Lua tables count from 1, while at(0) picks the first returned value.
    const Diluculum::LuaValue list = lua.doString("return " + row("p.List_Entries")).at(0);
    const Diluculum::LuaValue& entry = list.asTable().at(Diluculum::LuaValue(1));
    EXPECT_EQ(entry.asTable().at(Diluculum::LuaValue(1)).asString(), hostile);
    EXPECT_EQ(entry.asTable().at(Diluculum::LuaValue(3)).asString(), hostile);
    const Diluculum::LuaValue variants = lua.doString("return " + row("p.ListVariants_Entries")).at(0);
    EXPECT_EQ(variants.asTable().at(Diluculum::LuaValue(1)).asTable().at(Diluculum::LuaValue(2)).asString(), hostile);
    EXPECT_EQ(swingFromText("Swing"), 2);
    // The match is case-sensitive, and a text that is not recognised gives -1.
    EXPECT_EQ(swingFromText("swing"), -1);
}
