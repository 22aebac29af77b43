/*
 * Checks how a folder of MIDI files becomes beat records: names are split out of the paths, each
 * file is analysed, duplicates are dropped and progress is traced. The build tests put files into
 * an in-memory resource store, run buildBeatDB on it and read the records back. The refresh tests
 * start from an editor database that already has beats and check which of them survive, what is
 * written to the CSV file, and that an error leaves both as they were.
 */
#include "BeatLibrary/BeatBuild.h"

#include "BeatLibrary/BeatAnalysis.h"
#include "BeatTestSupport.h"
#include "Resources/Utils/Digest.h"
#include "Scripting/Binding/LuaState.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

using namespace BeatTest;

namespace {

// Each test gets its own store, resources and empty database. The files must be put in place
// before build() is called, since the scan lists the domain at that moment.
class BeatBuild : public ::testing::Test
{
protected:
    void build(const std::string& iDomain = "user")
    {
        buildBeatDB(fModel, fLua, "", fDB, fResources, iDomain, false);
    }
    // Files are stored as encoded MIDI bytes, so the build has to go through the reader as it
    // would with files from disk.
    void putBeat(const std::string& iPath, const cMidiFile& iFile) { fResources.put("user", iPath, smfBytes(iFile)); }

    Model::tStorePtr fModel = Model::createStore(2000);
    Diluculum::LuaState fLua;
    cMemoryResources fResources;
    cBeatDB fDB{false};
};

} // namespace

// The first folder gives the library, and an upper-case HXMP number at its start gives the
// product. Single-letter markers in the file name set the other fields: _V_ variant, _C_ category,
// _G_ main variant and _F_ fill. Markers are case-sensitive, and an unknown one such as _X_ stays
// in the group. With two _V_ markers the last text wins, so A_V_x_V_y gives group A and variant y.
// In flat mode the whole path is the file name and there is no library.
TEST(BeatNaming, PathsAndFileNamesFollowTheConvention)
{
    struct sNameCase
    {
        const char* fPath;
        bool fFlat;
        const char* fFileName;
        const char* fLibrary;
        const char* fProductId;
        const char* fGroup;
        const char* fVariant;
        const char* fCategory;
        bool fMain;
        bool fFill;
    };
    const sNameCase cases[] = {
        {"Songs/Funk1_V_Open_C_Rock.mid", false, "Funk1_V_Open_C_Rock.mid", "Songs", "", "Funk1", "Open", "Rock",
         false, false},
        {"HXMP001_JazzKit/Ride1.mid", false, "Ride1.mid", "JazzKit", "HXMP001", "Ride1", "", "", false, false},
        {"HXMP001/Sub/Ride1.mid", false, "Ride1.mid", "HXMP001", "HXMP001", "Ride1", "", "", false, false},
        {"hxmp001_JazzKit/Ride1.mid", false, "Ride1.mid", "hxmp001_JazzKit", "", "Ride1", "", "", false, false},
        {"beat.mid", false, "beat.mid", "", "", "beat", "", "", false, false},
        {"HXMP001_x.mid", false, "HXMP001_x.mid", "", "", "HXMP001_x", "", "", false, false},
        {"Songs/Deep/Intro_G_.mid", false, "Intro_G_.mid", "Songs", "", "Intro", "", "", true, false},
        {"Songs/Break_F__V_B.mid", false, "Break_F__V_B.mid", "Songs", "", "Break", "B", "", false, true},
        {"Songs/A_V_x_V_y.mid", false, "A_V_x_V_y.mid", "Songs", "", "A", "y", "", false, false},
        {"Songs/ Groove _V_ B .mid", false, " Groove _V_ B .mid", "Songs", "", "Groove", "B", "", false, false},
        {"Songs/A_X_B_v_c.mid", false, "A_X_B_v_c.mid", "Songs", "", "A_X_B_v_c", "", "", false, false},
        {"Songs/NoExtension", false, "NoExtension", "Songs", "", "NoExtension", "", "", false, false},
        {"Songs/a.mid.mid", false, "a.mid.mid", "Songs", "", "a", "", "", false, false},
        {"Songs/Funk_V_A.mid", true, "Songs/Funk_V_A.mid", "", "", "Songs/Funk", "A", "", false, false},
    };
    for (const sNameCase& c : cases)
    {
        SCOPED_TRACE(c.fPath);
        const sBeatNames names = beatNamesFromPath(c.fPath, c.fFlat);
        EXPECT_EQ(names.fFileName, c.fFileName);
        EXPECT_EQ(names.fLibrary, c.fLibrary);
        EXPECT_EQ(names.fProductId, c.fProductId);
        EXPECT_EQ(names.fGroup, c.fGroup);
        EXPECT_EQ(names.fVariant, c.fVariant);
        EXPECT_EQ(names.fCategory, c.fCategory);
        // The two flags are independent of the variant text: Break_F__V_B is a fill and still has
        // variant B.
        EXPECT_EQ(names.fIsMainVariant, c.fMain);
        EXPECT_EQ(names.fIsFill, c.fFill);
    }
}

// The records follow the order in which the files were put, not the alphabet, which would place
// HXMP002 before Songs. The file without events and the text file leave no record.
TEST_F(BeatBuild, EveryFileWithEventsBecomesARecord)
{
    // Note 42 counts for the snare row and note 49 for the hi-hat row, so the three hits on steps
    // 0, 1 and 2 land in three different pattern codes.
    cMidiFile funk = drumFile({{0, 36}, {480, 49}, {960, 42}});
    funk.fTempo = 500000;
    // MIDI stores tempo as microseconds per quarter, so 60000000 / 400000 gives 150 bpm. It stores
    // the lower figure of the time signature as a power of two, so 3 means 8.
    cMidiFile waltz = drumFile({{0, 36}, {0, 60}, {1920, 38}});
    waltz.fTempo = 400000;
    waltz.fTimeSigNumerator = 6;
    waltz.fTimeSigDenominator = 3;
    cMidiFile empty;
    empty.fTracks.emplace_back();
    putBeat("Songs/Funk1_V_Open_C_Rock.mid", funk);
    putBeat("Songs/Empty.mid", empty);
    putBeat("HXMP002_Pack/Waltz_F_.mid", waltz);
    fResources.put("user", "Songs/readme.txt", "not a beat");
    build();
    EXPECT_EQ(fResources.fCalls.front(), "list user mid rescan");
    ASSERT_EQ(fDB.count(), 2);

    const cBeatDBRecord& first = fDB.record(0);
    const cBeatAnalysis analysis = analyzeMidiBeat(funk, 16, 2);
    EXPECT_EQ(first.fFileName, "Funk1_V_Open_C_Rock.mid");
    EXPECT_EQ(first.fGroup, "Funk1");
    EXPECT_EQ(first.fLibrary, "Songs");
    EXPECT_TRUE(first.fIsBeat);
    EXPECT_FALSE(first.fIsFill);
    EXPECT_EQ(first.fTimeSign, "4/4");
    EXPECT_FLOAT_EQ(first.fTempo, 120.0f);
    EXPECT_EQ(first.fSwing, analysis.fSwing);
    EXPECT_EQ(first.fComplexity, analysis.fComplexity);
    EXPECT_EQ(first.fIntensity, analysis.fIntensity);
    EXPECT_EQ(first.fHHType, 0);
    EXPECT_EQ(first.fHHVel, 1 << 21); // hi-hat row: step 1
    EXPECT_EQ(first.fSNVel, 1 << 20); // snare: step 2
    EXPECT_EQ(first.fKKVel, 1 << 23); // kick: step 0
    // The digest is taken over the hex text of the MIDI data, not over the raw bytes, so a change
    // to that text form would change the stored digests.
    EXPECT_EQ(first.fMidiMD5, md5Hex(midiHexText(funk)));
    EXPECT_EQ(midiHexText(first.fMidi), midiHexText(funk));

    // One hit in the 60 range against none at 48 or 54 makes this a ride beat, and the hi-hat code
    // is then taken from the ride row instead of the hi-hat row.
    const cBeatDBRecord& second = fDB.record(1);
    EXPECT_EQ(second.fProductId, "HXMP002");
    EXPECT_EQ(second.fLibrary, "Pack");
    EXPECT_TRUE(second.fIsFill);
    EXPECT_FALSE(second.fIsBeat);
    EXPECT_EQ(second.fTimeSign, "6/8");
    EXPECT_FLOAT_EQ(second.fTempo, 150.0f);
    EXPECT_EQ(second.fHHType, 2);        // ride
    EXPECT_EQ(second.fHHVel, 1 << 23);   // from the ride row
}

// The folder plays no part in the comparison, so the copy under Two is dropped in favour of the
// one scanned first. The message gives the full path, which shows which copy was left out.
TEST_F(BeatBuild, DuplicatesNeedTheSameNotesAndTheSameName)
{
    const cMidiFile a = drumFile({{0, 36}});
    const cMidiFile b = drumFile({{0, 38}});
    putBeat("One/Beat.mid", a);
    putBeat("Two/Beat.mid", a);   // same notes, same name: a duplicate
    putBeat("Two/Other.mid", a);  // same notes, other name
    putBeat("Three/Beat.mid", b); // other notes, same name
    // The trace collector has to exist before the build runs, or the lines would be missed.
    PevrelTest::cTraceLines trace(true);
    build();
    ASSERT_EQ(fDB.count(), 3);
    EXPECT_EQ(fDB.record(0).fLibrary, "One");
    EXPECT_EQ(fDB.record(1).fFileName, "Other.mid");
    EXPECT_EQ(fDB.record(2).fLibrary, "Three");
    EXPECT_TRUE(trace.contains("Found duplicate midi file Two/Beat.mid"));
}

// A line appears at files 1, 101 and 201: 1 / 250 is 0.40%, 101 / 250 is 40.40% and 201 / 250 is
// 80.40%. The notes repeat after 20 files, but the names differ, so none is taken for a duplicate.
TEST_F(BeatBuild, ProgressIsTracedEveryHundredFiles)
{
    for (int i = 0; i < 250; ++i)
        putBeat("Many/" + std::to_string(i) + ".mid", drumFile({{0, 36 + i % 20}}));
    PevrelTest::cTraceLines trace(true);
    build();
    EXPECT_EQ(fDB.count(), 250);
    std::vector<std::string> progress;
    for (const std::string& line : trace.texts())
        if (line.find("Midi scan") != std::string::npos || line.find("buildBeatDB") != std::string::npos)
            progress.push_back(line);
    EXPECT_EQ(progress, (std::vector<std::string>{"buildBeatDB: Found 250 midi files in user domain",
                                                  "Midi scan 0.40% complete.", "Midi scan 40.40% complete.",
                                                  "Midi scan 80.40% complete.", "Midi scan 100% complete."}));
}

// The closing line is traced even when there are no files to take a percentage of.
TEST_F(BeatBuild, AnEmptyDomainAddsNothing)
{
    PevrelTest::cTraceLines trace(true);
    build("empty");
    EXPECT_EQ(fDB.count(), 0);
    EXPECT_TRUE(trace.contains("buildBeatDB: Found 0 midi files in empty domain"));
    EXPECT_TRUE(trace.contains("Midi scan 100% complete."));
}

// A beat is replaced when it has no product and its library is not Recording. Pack beats and
// recordings stay and move to the front, and the scanned beats follow them.
TEST_F(BeatBuild, TheRefreshReplacesTheUsersOwnBeats)
{
    cBeatDB editor(true);
    cBeatDBRecord pack = fullRecord("Pack", "");
    cBeatDBRecord recording = fullRecord("Rec", "");
    recording.fProductId.clear();
    recording.fLibrary = "Recording";
    cBeatDBRecord own = fullRecord("Old", "");
    own.fProductId.clear();
    editor.addRecord(own);
    editor.addRecord(pack);
    editor.addRecord(recording);
    putBeat("Songs/New.mid", drumFile({{0, 36}}));
    putBeat("Songs/New_V_B.mid", drumFile({{0, 38}}));

    refreshBeatDB(editor, fModel, fLua, "", fResources, "MyMidiDb.csv", "user");
    ASSERT_EQ(editor.count(), 4);
    EXPECT_EQ(editor.record(0).fGroup, "Pack");
    EXPECT_EQ(editor.record(1).fGroup, "Rec");
    EXPECT_EQ(editor.record(2).fGroup, "New");
    // The group index must be up to date after the refresh. New.mid has an empty variant, which
    // sorts before B, so it is the main variant of both.
    EXPECT_EQ(editor.mainVariantOf(3), 2);
    cBeatDB written(false);
    written.loadText(*fResources.find("user", "MyMidiDb.csv"));
    // The file holds the scanned beats alone; the pack and the recording stay in the editor but
    // are not written.
    ASSERT_EQ(written.count(), 2);
    EXPECT_EQ(kept(written.record(1)), kept(editor.record(3)));
}

// The refresh is all or nothing. The old beat is one that a successful refresh would remove, so
// unchanged text shows that nothing was deleted on the way to the error.
TEST_F(BeatBuild, AResourceErrorLeavesDatabaseAndFileAlone)
{
    cBeatDB editor(true);
    cBeatDBRecord own = fullRecord("Old", "");
    own.fProductId.clear();
    editor.addRecord(own);
    fResources.put("user", "MyMidiDb.csv", "old file");
    putBeat("Songs/a.mid", drumFile({{0, 36}}));
    putBeat("Songs/b.mid", drumFile({{0, 38}}));
    putBeat("Songs/c.mid", drumFile({{0, 40}}));
    const std::string before = editor.csvText(true);

    // The first path fails in the middle of the scan, after a.mid has been read. The second fails
    // when the finished scan is saved, the last point at which the editor could be left half
    // changed.
    for (const char* failing : {"Songs/b.mid", "MyMidiDb.csv"})
    {
        SCOPED_TRACE(failing);
        fResources.fFailingPath = failing;
        EXPECT_THROW(refreshBeatDB(editor, fModel, fLua, "", fResources, "MyMidiDb.csv", "user"),
                     std::runtime_error);
        EXPECT_EQ(editor.csvText(true), before);
        EXPECT_EQ(*fResources.find("user", "MyMidiDb.csv"), "old file");
    }

    // The build alone keeps what it added before the error.
    fResources.fFailingPath = "Songs/b.mid";
    EXPECT_THROW(build(), std::runtime_error);
    // The one record is a.mid, scanned before the failing file. A caller who needs all or nothing
    // must therefore build into a separate database.
    EXPECT_EQ(fDB.count(), 1);
}
