// The beat library's script functions as the editor's scripts call them:
// a headless window over "MidiDb.csv" fixtures of our own (product beats of
// two packs in "app", the user's beats and a recording in "user", one file
// name twice), every call through cppProc, failures through the window's
// report with the database left as it was.
#include "BeatLibrary/BeatBuild.h"
#include "GUI/GUIErrorSink.h"
#include "GUIWindowFixture.h"
#include "Resources/Utils/Digest.h"

#include "../BeatLibrary/BeatTestSupport.h"

#include <cctype>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace {

using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using GUIWindowTest::WindowFixture;

/// A script value as text: numbers with %.17g, texts quoted, tables as
/// {value, key=value, ...} in key order (list keys left out).
std::string render(const LuaValue& iValue)
{
    switch (iValue.type())
    {
    case Diluculum::kLuaNumber:
    {
        // The widest %.17g text of a double has a sign, 17 digits, a point and a five-character
        // exponent such as e-308. That is 24 characters plus the terminator, so 32 bytes suffice.
        // 17 digits keep neighbouring doubles apart, while 98.5 or 0.625 still print short because
        // binary holds them exactly. A fixture value like 0.1 would print as 0.10000000000000001.
        char number[32];
        std::snprintf(number, sizeof number, "%.17g", iValue.asNumber());
        return number;
    }
    case Diluculum::kLuaString:
        // Quotes inside the text are not escaped. The quotes around it tell an empty text ('')
        // from a call that returned nothing, and the text '5' from the number 5.
        return "'" + iValue.asString() + "'";
    case Diluculum::kLuaBoolean:
        return iValue.asBoolean() ? "true" : "false";
    case Diluculum::kLuaTable:
    {
        std::string text;
        // The recursion handles nested lists: a table of one-element tables prints as {{'Pop'},
        // {'Rock'}}, and an empty table as {}.
        for (const auto& [key, value] : iValue.asTable())
            text += (text.empty() ? "" : ", ")
                    + (key.type() == Diluculum::kLuaString ? key.asString() + "=" : std::string()) + render(value);
        return "{" + text + "}";
    }
    default:
        // Nil ends up here and prints as its type name, which is where the bare nil in the
        // expected results comes from.
        return iValue.typeName();
    }
}

// Joins the results of one call. No results give an empty string, a single nil gives "nil" and an
// empty text gives "''", so the tables below can tell these three outcomes apart.
std::string render(const LuaValueList& iValues)
{
    std::string text;
    for (const LuaValue& value : iValues)
        text += (text.empty() ? "" : ", ") + render(value);
    return text;
}

/// A beat of the fixtures: a bar of its own (so every digest differs) with
/// the library's naming fields.
cBeatDBRecord beat(const std::string& iFile, const std::string& iGroup, const std::string& iVariant,
                   const std::string& iLibrary, const std::string& iProduct, const std::string& iCategory,
                   const std::string& iTimeSign, float iTempo, int iNote)
{
    // Fields not set below keep the values of fullRecord. The swing, complexity, intensity, kinds
    // and patterns that the field test expects come from there.
    cBeatDBRecord record = BeatTest::fullRecord(iGroup, iVariant);
    record.fFileName = iFile;
    // No beat is a main variant unless the caller says so; SetUp marks just Funk.mid.
    record.fIsMainVariant = false;
    record.fLibrary = iLibrary;
    record.fProductId = iProduct;
    record.fCategory = iCategory;
    record.fTimeSign = iTimeSign;
    record.fTempo = iTempo;
    // The second note is what differs between the fixtures (38, 40, 42, 44, 46). Two beats with
    // the same notes would share a digest, and a lookup by digest could then no longer tell them
    // apart.
    record.fMidi = BeatTest::drumFile({{0, 36}, {960, iNote}});
    // The digest is taken over the hex text of the MIDI data, not over the raw bytes, and
    // addBeatToDB is expected to store the same kind. It must follow the assignment of fMidi.
    record.fMidiMD5 = md5Hex(midiHexText(record.fMidi));
    return record;
}

// Builds the CSV through the library's own writer, so the fixture files follow its column layout.
// Records of the library "Recording" would be dropped here, which is why SetUp appends that row
// with beatCsvLine.
std::string csvOf(const std::vector<cBeatDBRecord>& iRecords)
{
    cBeatDB db(false);
    for (const cBeatDBRecord& record : iRecords)
        db.addRecord(record);
    return db.csvText(true);
}

// Fixture whose window starts with an empty database: SetUp only puts the CSV files in place, and
// a test that wants the beats calls load() first. After load() the ids are 0 Funk.mid, 1
// Funk_V_Open.mid, 2 and 3 the two Same.mid (Ballad from "app", Groove from "user") and 4
// Take1.mid. Many expected values in the tests are these ids.
class GUIBeatFunctions : public WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        writeApp("GUIBoot.lua", "booted = true\n");
        // "Rock" here and "rock" on the next beat differ only in case, so any lookup or removal
        // that folded case would show up in the results.
        cBeatDBRecord main = beat("Funk.mid", "Funk", "", "Rock", "HXMP001", "Rock", "4/4", 100.0f, 38);
        main.fIsMainVariant = true;
        writeApp("Beats/MidiDb.csv",
                 csvOf({main, beat("Funk_V_Open.mid", "Funk", "Open", "rock", "HXMP001", "rock", "4/4", 104.0f, 40),
                        beat("Same.mid", "Ballad", "B", "Pop", "HXMP002", "Pop", "6/8", 70.0f, 42)}));
        // A recording's row is written by hand: saving leaves recordings out.
        writeResource("user", "UserMidiDb.csv",
                      csvOf({beat("Same.mid", "Groove", "A", "Mine", "", "apple", "4/4", 90.0f, 44)})
                          + beatCsvLine(beat("Take1.mid", "Take", "", "Recording", "", "Banana", "", 120.0f, 46)));
        makeWindow();
        // Drops whatever was reported while the window was set up, so that a later check for an
        // empty list speaks only of the test's own calls.
        fPresenter->fTexts.clear();
    }

    /// parseBeatCsvs: the five beats, app's first.
    void load() { run("cppProc.parseBeatCsvs()"); }
    // Runs a chunk and gives its results as text. A chunk needs its own "return" to show anything.
    std::string call(const std::string& iChunk) { return render(run(iChunk)); }
    /// The favourite marks of the first five beats, as 0 and 1.
    std::string favourites()
    {
        // Reads the marks through getBeatFromDB, which reports an error for an id without a beat.
        // The database must therefore hold at least five beats when this is called.
        return run("local s = '' for i = 0, 4 do s = s .. (cppProc.getBeatFromDB(i).IsFavorite and '1' or '0') end "
                   "return s")[0]
            .asString();
    }
    /// Whether a trace line (indented inside the script call) holds the text.
    bool traced(const std::string& iText)
    {
        for (const std::string& line : fTrace.texts())
            if (line.find(iText) != std::string::npos)
                return true;
        return false;
    }
    // Reads a file below the "user" folder. A file that is not there reads as empty, which the
    // checks that nothing was written depend on.
    std::string userFile(const std::string& iPath)
    {
        return PevrelTest::readFileBytes(getPevrelGlobals()->getFullPath("user", iPath, false));
    }
};

// Covers the calls that only read. Fractional ids are cut towards zero, so 2.9 means beat 2 and
// -0.5 means beat 0, while -1, 5 and NaN match no beat. Such misses answer with an empty text, -1
// or no result instead of a report to the user.
TEST_F(GUIBeatFunctions, LookUpsAndListsAnswerFromTheLoadedDatabase)
{
    load();
    const struct sCallCase
    {
        const char* fChunk;
        // The results as render() writes them. Empty fields are left out of the lists: Take1.mid
        // has no time signature, yet getBeatsDBTimeSigns is expected to give just 4/4 and 6/8.
        const char* fResults;
    } cases[] = {
        // The later of two beats with one file name; names are case-sensitive.
        {"return cppProc.getBeatIdFromFileName('Same.mid')", "3"},
        {"return cppProc.getBeatIdFromFileName('same.mid')", "nil"},
        {"return cppProc.getBeatIdFromGroupAndVariant('Funk', 'Open')", "1"},
        {"return cppProc.getBeatIdFromGroupAndVariant('Funk', 'open')", "-1"},
        {"return cppProc.getBeatIdFromGroupAndVariant('Funk', '')", "0"},
        {"return cppProc.getBeatFileName(2)", "'Same.mid'"},
        {"return cppProc.getBeatFileName(2.9)", "'Same.mid'"},
        {"return cppProc.getBeatFileName(-0.5)", "'Funk.mid'"},
        {"return cppProc.getBeatFileName(5)", "''"},
        {"return cppProc.getBeatFileName(-1)", "''"},
        {"return cppProc.getBeatFileName(0/0)", "''"},
        // Byte order; "user" lists the user's beats, recordings among them.
        {"return cppProc.getBeatLibraries()", "{{'Pop'}, {'Rock'}, {'rock'}}"},
        {"return cppProc.getBeatLibraries('app')", "{{'Pop'}, {'Rock'}, {'rock'}}"},
        {"return cppProc.getBeatLibraries('user')", "{{'Mine'}, {'Recording'}}"},
        // ASCII letters folded: apple before Banana, Rock beside rock.
        {"return cppProc.getBeatsDBCategories()", "{{'apple'}, {'Banana'}, {'Pop'}, {'Rock'}, {'rock'}}"},
        {"return cppProc.getBeatsDBTimeSigns()", "{{'4/4'}, {'6/8'}}"},
        {"return cppProc.getMidiProductInfo('HXMP001')", "{totBeats=2}"},
        {"return cppProc.getMidiProductInfo('hxmp001')", "{totBeats=0}"},
        // No search yet: the alphabetically first variation.
        {"return cppProc.getBeatMainVariant(1)", "0"},
        {"return cppProc.getBeatMainVariant(3.7)", "3"},
        {"return cppProc.getBeatMainVariant(1e10)", "-1"},
        {"return cppProc.getBeatMainVariant(0/0)", "-1"},
        {"return cppProc.loadDbMidiToHex()", ""},
        {"return cppProc.loadDbMidiToHex(5)", ""},
        {"return cppProc.exportMidiDbToMidiFiles()", ""},
    };
    for (const sCallCase& c : cases)
    {
        SCOPED_TRACE(c.fChunk);
        EXPECT_EQ(call(c.fChunk), c.fResults);
    }
    // An id without a beat is a matter for the trace alone. The id appears there as the script
    // passed it, so 0/0 shows as nan.
    EXPECT_TRUE(traced("Requested file name of non existing beat id=5"));
    EXPECT_TRUE(traced("Requested file name of non existing beat id=nan"));
    EXPECT_TRUE(fPresenter->fTexts.empty()) << getLastGUIError();

    // With a valid id the call returns the hex text. The table above covers the calls with no id
    // or an unknown one, which return nothing at all.
    EXPECT_EQ(call("return cppProc.loadDbMidiToHex(2)"), "'" + midiHexText(fWindow->getBeatDB().record(2).fMidi) + "'");
}

// Checks the table that getBeatFromDB builds for scripts, including which fields it leaves out.
TEST_F(GUIBeatFunctions, ABeatsFieldsComeBackByNameWithItsKindsAsTextsAndPatternsUnsigned)
{
    load();
    // Patterns are stored as signed 32-bit values but reach the script unsigned: a stored -7
    // arrives as 2^32 - 7 = 4294967289, the SN_Vel expected here. The three nil values at the end
    // show that FileName, MidiMD5 and IsMainVariant are not in the table; a script gets the file
    // name from getBeatFileName.
    EXPECT_EQ(call("local b = cppProc.getBeatFromDB(0) "
                   "return b.Group, b.Variant, b.Library, b.ProductId, b.Category, b.TimeSign, b.Tempo, b.Swing, "
                   "b.Complexity, b.Intensity, b.IsBeat, b.IsFill, b.IsFavorite, b.HH_Type, b.SN_Type, b.HH_Vel, "
                   "b.SN_Vel, b.KK_Vel, b.FileName, b.MidiMD5, b.IsMainVariant"),
              "'Funk', '', 'Rock', 'HXMP001', 'Rock', '4/4', 100, 0.625, 0.25, 0.75, true, false, false, 'Ride', "
              "'SideStick', 9586980, 4294967289, 8521760, nil, nil, nil");
    // Kinds the texts do not name come back empty.
    fWindow->getBeatDB().record(0).fHHType = 7;
    // -1 is also what addBeatToDB stores for a kind text it does not know, so scripts meet this
    // case with beats they added themselves.
    fWindow->getBeatDB().record(0).fSNType = -1;
    EXPECT_EQ(call("local b = cppProc.getBeatFromDB(0.5) return b.HH_Type, b.SN_Type"), "'', ''");
}

// load() is left out on purpose, so the database has no beats although the CSV files exist. The
// calls must cope with that without a report to the user.
TEST_F(GUIBeatFunctions, AnEmptyDatabaseFindsNothingListsNothingAndDumpsTheHeader)
{
    const struct sCallCase
    {
        const char* fChunk;
        const char* fResults;
    } cases[] = {
        {"return cppProc.getBeatIdFromFileName('Funk.mid')", "nil"},
        {"return cppProc.getBeatIdFromGroupAndVariant('Funk', '')", "-1"},
        {"return cppProc.getBeatLibraries()", "{}"},
        {"return cppProc.getBeatLibraries('user')", "{}"},
        {"return cppProc.getBeatsDBCategories()", "{}"},
        {"return cppProc.getBeatsDBTimeSigns()", "{}"},
        {"return cppProc.getMidiProductInfo('')", "{totBeats=0}"},
        {"return cppProc.getBeatMainVariant(0)", "-1"},
        {"return cppProc.getBeatFileName(0)", "''"},
        {"return cppProc.loadDbMidiToHex(0)", ""},
        {"return cppProc.setDbMidiFile(0, 'P')", ""},
        {"return cppProc.getPresetMidiBeatId('Gain')", "-1"},
        {"return cppProc.getBeatVariants('V.', 0)", ""},
        {"return cppProc.dumpMidiDbtoFile('user', 'Export/Dump.csv')", ""},
    };
    for (const sCallCase& c : cases)
    {
        SCOPED_TRACE(c.fChunk);
        EXPECT_EQ(call(c.fChunk), c.fResults);
    }
    // getBeatVariants returns nothing to the script; its answer is this model string. With no beat
    // found it is an empty list, not an untouched string.
    EXPECT_EQ(text("V.ListVariants_Entries"), "{\n}");
    // Written by the last case of the table. A dump without beats still holds the row of column
    // names and the row of column types.
    EXPECT_EQ(userFile("Export/Dump.csv"), std::string(kBeatCsvColumnNames) + kBeatCsvColumnTypes);
    EXPECT_TRUE(fPresenter->fTexts.empty()) << getLastGUIError();
}

// setBeatIsFavorite has two forms: a number and a flag mark one beat by id, while two texts and a
// flag mark by group and variant. Unknown ids and names change nothing and are not reported,
// unlike the ids given to getBeatFromDB.
TEST_F(GUIBeatFunctions, FavouritesAreMarkedByIdOrByGroupAndVariant)
{
    load();
    const struct sFavouriteCase
    {
        const char* fChunk;
        // One digit for each id from 0 to 4, so "11000" means both Funk beats are marked.
        const char* fMarks;
    } cases[] = {
        {"cppProc.setBeatIsFavorite(1, true)", "01000"},
        {"cppProc.setBeatIsFavorite(1.9, true)", "01000"},
        // Ids outside the database are ignored, negative ones too.
        {"cppProc.setBeatIsFavorite(-1, true)", "00000"},
        {"cppProc.setBeatIsFavorite(5, true)", "00000"},
        {"cppProc.setBeatIsFavorite(-1e300, true)", "00000"},
        {"cppProc.setBeatIsFavorite(0/0, true)", "00000"},
        // The variant list's label of an empty Variant marks the whole group.
        {"cppProc.setBeatIsFavorite('Funk', '- Main Variation -', true)", "11000"},
        {"cppProc.setBeatIsFavorite('Funk', '', true)", "10000"},
        {"cppProc.setBeatIsFavorite('Funk', 'Open', true)", "01000"},
        {"cppProc.setBeatIsFavorite('funk', 'Open', true)", "00000"},
        {"cppProc.setBeatIsFavorite('Take', '', true)", "00001"},
    };
    for (const sFavouriteCase& c : cases)
    {
        SCOPED_TRACE(c.fChunk);
        // Clears the marks of the case before, so that the expected digits show the effect of one
        // call alone.
        run("for i = 0, 4 do cppProc.setBeatIsFavorite(i, false) end");
        run(c.fChunk);
        EXPECT_EQ(favourites(), c.fMarks);
    }
    run("cppProc.setBeatIsFavorite('Funk', '- Main Variation -', true)");
    run("cppProc.setBeatIsFavorite('Funk', '- Main Variation -', false)");
    // The last case of the table left Take1.mid marked. Marking the Funk group makes that 11001
    // and unmarking it gives 00001, so the group form clears both Funk beats and leaves other
    // marks alone.
    EXPECT_EQ(favourites(), "00001");
    EXPECT_TRUE(fPresenter->fTexts.empty()) << getLastGUIError();
}

// Follows the ids through additions and removals. New beats go to the end, and a removal closes
// the gap, so an id that a script kept from before a removal may name another beat afterwards. The
// steps build on each other and cannot be reordered.
TEST_F(GUIBeatFunctions, AddedBeatsAreFoundByTheirDigestAndRemovalsMoveLaterIdsDown)
{
    load();
    const std::string hex = midiHexText(BeatTest::drumFile({{0, 36}, {480, 42}, {960, 38}}));
    // The "..." takes the MIDI text from the wrapper function in addBeat. As it is not last in the
    // argument list, Lua passes exactly one value for it and the other arguments keep their
    // places.
    const std::string add = "return cppProc.addBeatToDB(...,'New.mid', 'Funk', 'Closed', 'Rock', 'HXMP001', 'Rock', "
                            "'4/4', 98.5, true, false, 0.5, 0.25, 0.75, 'Ride', 'SideStick', 1, 2, -3, true)";
    // Puts the text between single quotes in the chunk, so iHex must not contain a quote, a
    // backslash or a line break.
    const auto addBeat = [&](const std::string& iHex) {
        return render(fWindow->getScriptConnection()->doString(
            "local f = function(...) " + add + " end return f('" + iHex + "')", ""));
    };
    // The call returns the id of the new beat: ids 0 to 4 are taken, so it is 5.
    EXPECT_EQ(addBeat(hex), "5");
    // KK_Vel was passed as -3 and comes back as 2^32 - 3 = 4294967293.
    EXPECT_EQ(call("local b = cppProc.getBeatFromDB(5) return b.Tempo, b.HH_Type, b.SN_Type, b.KK_Vel, b.IsFavorite"),
              "98.5, 'Ride', 'SideStick', 4294967293, true");
    EXPECT_EQ(fWindow->getBeatDB().record(5).fMidiMD5, md5Hex(hex));
    EXPECT_FALSE(fWindow->getBeatDB().record(5).fIsMainVariant);
    // The group index has it: its group's main variation is the pack's.
    EXPECT_EQ(call("return cppProc.getBeatMainVariant(5)"), "0");

    // Numbers beyond the fields' ranges saturate (integers beyond 32 bits read as 0).
    EXPECT_EQ(render(fWindow->getScriptConnection()->doString(
                  "return cppProc.addBeatToDB('" + hex + "', 'Wild.mid', 'Wild', '', '', '', '', '', -1e300, false, "
                  "true, 1e300, 0, 0, 'hh', 'snare', 2^40, -2^31, 2^31 - 1, false)",
                  "")),
              "6");
    // This reference points into the database, so the checks that use it must come before the
    // removal of beat 6.
    const cBeatDBRecord& wild = fWindow->getBeatDB().record(6);
    EXPECT_EQ(wild.fTempo, -std::numeric_limits<float>::max());
    EXPECT_EQ(wild.fSwing, std::numeric_limits<float>::max());
    // 'hh' and 'snare' are not among the known kind texts, and the beat is added with -1 for both
    // instead of being refused.
    EXPECT_EQ(wild.fHHType, -1);
    EXPECT_EQ(wild.fSNType, -1);
    EXPECT_EQ(wild.fHHVel, 0);
    EXPECT_EQ(wild.fSNVel, std::numeric_limits<int32_t>::min());
    EXPECT_EQ(wild.fKKVel, std::numeric_limits<int32_t>::max());
    // Leaves ids 0 to 5, with New.mid last, as the count and the lookups below expect.
    run("cppProc.removeBeatFromDB(6)");

    // An empty text and one that is no MIDI file add nothing.
    EXPECT_EQ(addBeat(""), "");
    EXPECT_EQ(addBeat("4D546864000000"), "");
    EXPECT_EQ(addBeat("not hex at all"), "");
    // The five loaded beats and New.mid; none of the three refused texts left a record behind.
    EXPECT_EQ(fWindow->getBeatDB().count(), 6);
    EXPECT_TRUE(traced("addBeatToDB: the MIDI text of New.mid is no MIDI file, no beat added"));

    // Digests compare exactly: the same notes in lower-case hex are another text.
    const int32_t preset = fModel->create("Preset.Midi", Model::kTypeString);
    fModel->setString(preset, hex.c_str(), -1);
    // The preset holds only the MIDI text. The call finds the beat whose stored digest matches the
    // digest of that text.
    EXPECT_EQ(call("return cppProc.getPresetMidiBeatId('Preset.Midi')"), "5");
    std::string lower = hex;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF.
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    fModel->setString(preset, lower.c_str(), -1);
    fModel->create("Gain", Model::kTypeFloat);
    // Three ways to find nothing, each answered with -1: a text with another digest, a name
    // without a model object, and an object that is not a string.
    EXPECT_EQ(call("return cppProc.getPresetMidiBeatId('Preset.Midi'), cppProc.getPresetMidiBeatId('NoSuchObject'), "
                   "cppProc.getPresetMidiBeatId('Gain')"),
              "-1, -1, -1");

    // Removes the user's Same.mid. Take1.mid moves from 4 to 3 and New.mid from 5 to 4, and the
    // file name Same.mid now leads to the pack's beat 2. The name and group lookups must follow
    // the shift as well.
    run("cppProc.removeBeatFromDB(3)");
    EXPECT_EQ(call("return cppProc.getBeatFileName(3), cppProc.getBeatIdFromGroupAndVariant('Funk', 'Closed'), "
                   "cppProc.getBeatMainVariant(4), cppProc.getBeatIdFromFileName('Same.mid')"),
              "'Take1.mid', 4, 0, 2");
    // Library names compare byte for byte.
    run("cppProc.removeBeatsWithLibraryFromDB('rock')");
    // Only Funk_V_Open.mid was in "rock". With id 1 gone, New.mid moves from 4 to 3 and still
    // finds Funk.mid at 0 as its main variation.
    EXPECT_EQ(call("return cppProc.getBeatIdFromGroupAndVariant('Funk', 'Open'), "
                   "cppProc.getBeatIdFromGroupAndVariant('Funk', 'Closed'), cppProc.getBeatMainVariant(3)"),
              "-1, 3, 0");
    run("cppProc.removeBeatsWithLibraryFromDB('Rock')");
    // "Rock" held Funk.mid and the added New.mid, at ids 0 and 3. Removing both in one call leaves
    // two beats, so id 2 is past the end.
    EXPECT_EQ(call("return cppProc.getBeatFileName(0), cppProc.getBeatFileName(1), cppProc.getBeatFileName(2)"),
              "'Same.mid', 'Take1.mid', ''");
    EXPECT_TRUE(fPresenter->fTexts.empty()) << getLastGUIError();
}

// Each failing call must give exactly one report, return nothing and leave the beats and marks as
// they were.
TEST_F(GUIBeatFunctions, BadIdsMissingArgumentsAndForeignAddressesAreReportedAndChangeNothing)
{
    load();
    // One mark is set beforehand, so a failing call that cleared marks would be noticed as well as
    // one that set them.
    run("cppProc.setBeatIsFavorite(2, true)");
    const std::string before = fWindow->getBeatDB().csvText(true);
    const auto mismatch = [](const char* iExpected, const char* iFound) { return typeMismatch(iExpected, iFound); };
    // Ids are reported as cut whole numbers where possible, so -2.5 reads as -2, and large ones
    // are not wrapped to 32 bits: 2^31 reads as 2147483648. A lone number given to
    // setBeatIsFavorite is judged by the group form, hence "string" expected and "number" found.
    const struct sFailCase
    {
        const char* fChunk;
        // The function name that procReport puts into the expected report.
        const char* fName;
        std::string fMessage;
    } cases[] = {
        {"return cppProc.getBeatFromDB(5)", "getBeatFromDB", "getBeatFromDB: no beat with id 5"},
        {"return cppProc.getBeatFromDB(-1)", "getBeatFromDB", "getBeatFromDB: no beat with id -1"},
        {"return cppProc.getBeatFromDB(2^31)", "getBeatFromDB", "getBeatFromDB: no beat with id 2147483648"},
        {"return cppProc.getBeatFromDB(-1e300)", "getBeatFromDB", "getBeatFromDB: no beat with id -1e+300"},
        {"return cppProc.getBeatFromDB(0/0)", "getBeatFromDB", "getBeatFromDB: no beat with id nan"},
        {"return cppProc.getBeatFromDB()", "getBeatFromDB", mismatch("number", "nil")},
        {"return cppProc.getBeatFromDB('1')", "getBeatFromDB", mismatch("number", "string")},
        {"return cppProc.removeBeatFromDB(5)", "removeBeatFromDB", "removeBeatFromDB: no beat with id 5"},
        {"return cppProc.removeBeatFromDB(-2.5)", "removeBeatFromDB", "removeBeatFromDB: no beat with id -2"},
        {"return cppProc.removeBeatFromDB(1e12)", "removeBeatFromDB",
         "removeBeatFromDB: no beat with id 1000000000000"},
        {"return cppProc.removeBeatFromDB()", "removeBeatFromDB", mismatch("number", "nil")},
        {"return cppProc.removeBeatsWithLibraryFromDB()", "removeBeatsWithLibraryFromDB", mismatch("string", "nil")},
        {"return cppProc.addBeatToDB('4D54', 'a.mid')", "addBeatToDB", mismatch("string", "nil")},
        {"return cppProc.addBeatToDB('4D54', 'a', 'b', 'c', 'd', 'e', 'f', 'g', 1, true, false, 1, 2, 3, 'HH', "
         "'Snare', 1, 2, 3)",
         "addBeatToDB", mismatch("boolean", "nil")},
        {"return cppProc.addBeatToDB(1)", "addBeatToDB", mismatch("string", "number")},
        {"return cppProc.setBeatIsFavorite('Funk')", "setBeatIsFavorite", mismatch("string", "nil")},
        {"return cppProc.setBeatIsFavorite(0)", "setBeatIsFavorite", mismatch("string", "number")},
        {"return cppProc.setBeatIsFavorite('Funk', '', 1)", "setBeatIsFavorite", mismatch("boolean", "number")},
        {"return cppProc.getBeatFileName()", "getBeatFileName", mismatch("number", "nil")},
        {"return cppProc.getBeatIdFromFileName()", "getBeatIdFromFileName", mismatch("string", "nil")},
        {"return cppProc.getBeatIdFromGroupAndVariant('Funk')", "getBeatIdFromGroupAndVariant",
         mismatch("string", "nil")},
        {"return cppProc.getBeatMainVariant('0')", "getBeatMainVariant", mismatch("number", "string")},
        {"return cppProc.getBeatVariants('V.')", "getBeatVariants", mismatch("number", "nil")},
        {"return cppProc.getBeatVariants(1, 0)", "getBeatVariants", mismatch("string", "number")},
        {"return cppProc.getBeatLibraries(5)", "getBeatLibraries", mismatch("string", "number")},
        {"return cppProc.getMidiProductInfo()", "getMidiProductInfo", mismatch("string", "nil")},
        {"return cppProc.getPresetMidiBeatId()", "getPresetMidiBeatId", mismatch("string", "nil")},
        {"return cppProc.getPresetMidiBeatId({})", "getPresetMidiBeatId", mismatch("string", "table")},
        {"return cppProc.loadDbMidiToHex('0')", "loadDbMidiToHex", mismatch("number", "string")},
        {"return cppProc.doBeatsDBQuery()", "doBeatsDBQuery", mismatch("string", "nil")},
        {"return cppProc.setDbMidiFile(0)", "setDbMidiFile", mismatch("string", "nil")},
        {"return cppProc.setDbMidiFile(0, 'P', 'one')", "setDbMidiFile", mismatch("number", "string")},
        {"return cppProc.setDbMidiFile(0, 'NoPlayer')", "setDbMidiFile",
         "MidiPlayerDataToModel: missing model parameter(s): NoPlayer"},
        {"return cppProc.dumpMidiDbtoFile('user')", "dumpMidiDbtoFile", mismatch("string", "nil")},
        {"return cppProc.dumpMidiDbtoFile('raw', '/tmp/Dump.csv')", "dumpMidiDbtoFile",
         "Invalid resource name (raw domain): raw:/tmp/Dump.csv"},
        {"return cppProc.dumpMidiDbtoFile('', 'Dump.csv')", "dumpMidiDbtoFile",
         "Invalid resource name (no domain): :Dump.csv"},
        {"return cppProc.dumpMidiDbtoFile('user', '../Dump.csv')", "dumpMidiDbtoFile",
         "Invalid resource name (parent folder): user:../Dump.csv"},
        {"return cppProc.dumpMidiDbtoFile('user', '/Dump.csv')", "dumpMidiDbtoFile",
         "Invalid resource name (absolute name): user:/Dump.csv"},
        {"return cppProc.refreshBeatsCsv('New.csv', 'user')", "refreshBeatsCsv", mismatch("string", "nil")},
        {"return cppProc.refreshBeatsCsv('New.csv', 'raw', '')", "refreshBeatsCsv",
         "Invalid resource name (raw domain): raw:"},
        {"return cppProc.refreshBeatsCsv('New.csv', '', '')", "refreshBeatsCsv",
         "Invalid resource name (no domain): :"},
        {"return cppProc.refreshBeatsCsv('a/../../New.csv', 'user', '')", "refreshBeatsCsv",
         "Invalid resource name (parent folder): user:a/../../New.csv"},
    };
    for (const sFailCase& c : cases)
    {
        SCOPED_TRACE(c.fChunk);
        // Drops the report of the previous case, as the check below wants exactly one text.
        fPresenter->fTexts.clear();
        EXPECT_EQ(call(c.fChunk), "");
        const std::string expected = procReport(c.fName, c.fMessage);
        EXPECT_EQ(fPresenter->fTexts, std::vector<std::string>{expected});
        EXPECT_EQ(getLastGUIError(), expected);
        // The CSV text leaves recordings out, so this comparison cannot see a change to Take1.mid.
        // The two checks after it cover that beat through its mark and its file name.
        EXPECT_EQ(fWindow->getBeatDB().csvText(true), before);
        EXPECT_EQ(favourites(), "00100");
        EXPECT_EQ(call("return cppProc.getBeatFileName(4)"), "'Take1.mid'");
    }
    // The refused dumps and refreshes must fail before they write. Files of these names in the
    // "user" folder would show that one got through.
    EXPECT_TRUE(userFile("New.csv").empty());
    EXPECT_TRUE(userFile("Dump.csv").empty());
}

TEST_F(GUIBeatFunctions, ADumpWritesEveryBeatButRecordingsAndReadsBackAsItWas)
{
    load();
    run("cppProc.dumpMidiDbtoFile('user', 'Export/Dump.csv')");
    cBeatDB expected(false);
    // Stops before id 4, the recording, which a dump leaves out.
    for (int32_t id = 0; id < 4; ++id)
        expected.addRecord(fWindow->getBeatDB().record(id));
    EXPECT_EQ(userFile("Export/Dump.csv"), expected.csvText(true));
    // A second dump replaces the file.
    run("cppProc.removeBeatFromDB(0); cppProc.dumpMidiDbtoFile('user', 'Export/Dump.csv')");
    cBeatDB reread(true);
    reread.loadText(userFile("Export/Dump.csv"));
    // Four beats were dumped the first time and Funk.mid has been removed since, so three remain.
    // Rows left over from the first dump would raise the count.
    EXPECT_EQ(reread.count(), 3);
    EXPECT_TRUE(fPresenter->fTexts.empty()) << getLastGUIError();
}

// A refresh scans a folder for MIDI files, swaps the user's beats in the database for what it
// finds and saves those to the named CSV file. Pack beats and recordings must survive it.
TEST_F(GUIBeatFunctions, ARefreshReplacesOnlyTheUsersOwnBeatsAndWritesThemOut)
{
    // The file name carries the naming fields: group Shuffle, variant Soft and category Blues, as
    // the lookups below confirm. The folder name becomes the library.
    writeResource("user", "Grooves/Shuffle_V_Soft_C_Blues.mid", BeatTest::smfBytes(BeatTest::drumFile({{0, 36}})));
    writeResource("user", "Grooves/Break_F_.mid", BeatTest::smfBytes(BeatTest::drumFile({{0, 38}, {480, 38}})));
    writeResource("user", "Grooves/Empty.mid", BeatTest::smfBytes(cMidiFile()));
    // Replaces the window that SetUp made, now that the MIDI files exist. The beats have to be
    // loaded after this, into the new window's database.
    makeWindow();
    load();
    run("cppProc.refreshBeatsCsv('Beats/Refreshed.csv', 'user', '')");
    const cBeatDB& db = fWindow->getBeatDB();
    std::vector<std::string> names;
    for (int32_t id = 0; id < db.count(); ++id)
        names.push_back(db.record(id).fFileName);
    // Pack beats and the recording keep their order; the user's beat "Same.mid"
    // of library Mine is gone; the scanned beats follow, the empty file left out.
    ASSERT_EQ(names.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
              (std::vector<std::string>{"Funk.mid", "Funk_V_Open.mid", "Same.mid", "Take1.mid"}));
    EXPECT_EQ(db.record(4).fLibrary, "Grooves");
    // The order in which the two scanned files arrive is not fixed, so the expected id depends on
    // which of them came first.
    EXPECT_EQ(call("return cppProc.getBeatIdFromGroupAndVariant('Shuffle', 'Soft')"),
              names[4] == "Shuffle_V_Soft_C_Blues.mid" ? "4" : "5");
    // "apple" went with the user's old beat and "Blues" came with the scanned one. "Banana"
    // belongs to the recording and stays.
    EXPECT_EQ(call("return cppProc.getBeatsDBCategories()"), "{{'Banana'}, {'Blues'}, {'Pop'}, {'Rock'}, {'rock'}}");

    // The saved file must hold the two scanned beats alone, in database order, without pack beats
    // or the recording.
    cBeatDB written(false);
    written.addRecord(db.record(4));
    written.addRecord(db.record(5));
    EXPECT_EQ(userFile("Beats/Refreshed.csv"), written.csvText(true));
    EXPECT_TRUE(fPresenter->fTexts.empty()) << getLastGUIError();
}

// Checks two calls that answer through model strings: setDbMidiFile fills a player's event slot,
// and getBeatVariants fills the variant list.
TEST_F(GUIBeatFunctions, ABeatsMidiReachesAPlayersRowsAndTheVariantListItsRow)
{
    load();
    cMidiFile midi = BeatTest::drumFile({{0, 36}, {960, 38}}, 960);
    midi.fTimeSigNumerator = 6;
    // MIDI files store the denominator as a power of two, so 3 stands for 2^3 = 8 and the time
    // signature reads 6/8.
    midi.fTimeSigDenominator = 3;
    // Microseconds per quarter note: 60,000,000 / 600,000 = 100 beats per minute, the tempo
    // expected below.
    midi.fTempo = 600000;
    fWindow->getBeatDB().record(2).fMidi = midi;
    // These objects must exist before the call. With a player name that has none, setDbMidiFile
    // reports missing model parameters, as the failure test shows for NoPlayer.
    for (const char* name : {"P_Events_1", "P_Events_2", "P_TimeSign"})
        fModel->create(name, Model::kTypeString);
    for (const char* name : {"P_LengthPPQ", "P_TempoBPM"})
        fModel->create(name, Model::kTypeFloat);

    // The third argument picks the slot, here P_Events_2. Time signature and tempo are returned to
    // the script, and the tempo is also written to the model.
    EXPECT_EQ(call("return cppProc.setDbMidiFile(2, 'P', 2)"), "'6/8', 100");
    EXPECT_EQ(number("P_TempoBPM"), 100.0f);
    EXPECT_EQ(fModel->getStringSize(id("P_Events_2")), 4 * 8);
    // The other slot must stay empty; a size of up to 1 is accepted as empty.
    EXPECT_LE(fModel->getStringSize(id("P_Events_1")), 1);
    // The default slot is 1; a file of the defaults is 4/4 at 120.
    EXPECT_EQ(call("return cppProc.setDbMidiFile(0.2, 'P')"), "'4/4', 120");
    EXPECT_EQ(fModel->getStringSize(id("P_Events_1")), 4 * 8);

    run("cppProc.getBeatVariants('V.', 1)");
    // Beat 1 only names the group: the list holds both Funk beats, not just the one asked for. The
    // empty variant appears under the label that setBeatIsFavorite takes for the whole group.
    EXPECT_EQ(text("V.ListVariants_Entries"),
              "{\n{ \"0\", \"- Main Variation -\", \"100\", \"Funk\", \"isExcluded\" },\n"
              "{ \"1\", \"Open\", \"104\", \"Funk\", \"isExcluded\" },\n}");
    run("cppProc.getBeatVariants('V.', 1e300)");
    // An id without a beat empties the list, so the Funk rows from the call before do not linger.
    EXPECT_EQ(text("V.ListVariants_Entries"), "{\n}");
    EXPECT_TRUE(fPresenter->fTexts.empty()) << getLastGUIError();
}

} // namespace
