// The MIDI file script functions through cppProc: files, hex text, script
// tables and player rows into one another, trigger presets, the recorded
// MIDI, the analysis of a hex text, and the refusals of bad input.
#include "BeatLibrary/BeatAnalysis.h"
#include "BeatLibrary/BeatDatabase.h"
#include "BlockMidiProcessing/MidiPlayerBlock.h"
#include "GUI/GUIIdle.h"
#include "GUIMidiTestSupport.h"
#include "../../support/DrumStrokeTable.h"

#include <cctype>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

namespace {

using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using GUIMidiTest::ev;
using GUIMidiTest::hexOf;
using GUIMidiTest::oneTrack;
using PlugWrap::cMidiEvent;

// Takes the times as they are stored: deltas for events from a file, absolute ticks for events
// from a player row.
std::vector<int> midiFileTimes(const std::vector<cMidiEvent>& iEvents)
{
    std::vector<int> out;
    for (const cMidiEvent& e : iEvents)
        out.push_back(e.fTime);
    return out;
}

// The first data byte is the note number for the note events used here; releases are listed along
// with hits.
std::vector<int> notes(const std::vector<cMidiEvent>& iEvents)
{
    std::vector<int> out;
    for (const cMidiEvent& e : iEvents)
        out.push_back(e.fData1);
    return out;
}

class GUIMidiFiles : public GUIMidiTest::MidiWindow
{
protected:
    // Lays out the files that the tests load by name. A change here shifts expected ticks, notes
    // and lengths in several tests.
    void writeFiles() override
    {
        writeUserFile("Beats/three.mid", SmfTest::writeBytes(threeTracks()));
        writeUserFile("Beats/one.mid", SmfTest::writeBytes(oneTrack("One", {ev(0, 0x99, 36, 100)})));
        writeUserFile("empty.mid", SmfTest::smf(960, {}));
        // Three hits, the last at 3840 ticks of 1920 per quarter note.
        cMidiFile trigger = oneTrack("", {ev(0, 0x99, 36, 100), ev(1920, 0x99, 36, 99), ev(1920, 0x89, 36, 0)});
        // At 1920 ticks per quarter note the times reach a player row unchanged, whereas files of
        // 960 have theirs doubled.
        trigger.fDivision = 1920;
        writeUserFile("Trig/a.mid", SmfTest::writeBytes(trigger));
        // Ten deltas of the largest quantity: past 2^31 ticks in all.
        writeUserFile("Trig/far.mid",
                      SmfTest::writeBytes(oneTrack("", std::vector<cMidiEvent>(10, ev(0x0FFFFFFF, 0x99, 36, 1)))));
    }

    /// Kick, snare and hi-hat tracks of one quarter note at 960 ticks.
    static cMidiFile threeTracks()
    {
        // As absolute ticks these are the kick at 0, the hi-hat at 240, the snare at 480 and the
        // kick's release at 960, so a merge has to interleave the tracks and can't just append
        // them.
        cMidiFile file;
        file.fTracks.push_back(SmfTest::makeTrack("Kick", {ev(0, 0x99, 36, 100), ev(960, 0x89, 36, 0)}));
        file.fTracks.push_back(SmfTest::makeTrack("Snare", {ev(480, 0x99, 38, 90)}));
        file.fTracks.push_back(SmfTest::makeTrack("Hat", {ev(240, 0x99, 42, 70)}));
        return file;
    }
    /// A saving chunk and the file it must leave (SmfTest::describe).
    struct sSaveCase
    {
        const char* fChunk;
        const char* fExpected;
    };
    // The cases share one path, so each save must fully replace the file before it. The file is
    // read back and described as text, which shows a wrong field directly in the failure message.
    void expectSaves(const std::string& iPath, std::initializer_list<sSaveCase> iCases)
    {
        for (const sSaveCase& c : iCases)
        {
            SCOPED_TRACE(c.fChunk);
            runClean(c.fChunk);
            int32_t result = -1;
            EXPECT_EQ(SmfTest::describe(readUserFile(iPath, result)), c.fExpected);
            EXPECT_EQ(result, kMidiReadOk);
        }
    }
    // The file is taken by value because mergeTracks() changes its argument; the caller's copy
    // keeps its separate tracks.
    static cMidiFile merged(cMidiFile iFile)
    {
        mergeTracks(iFile, 0xffff, false);
        return iFile;
    }
};

} // namespace

TEST_F(GUIMidiFiles, LoadsAFileAsOneMergedTrackInEveryForm)
{
    const cMidiFile expected = merged(threeTracks());

    const LuaValueList table = runClean("local t = cppProc.loadMidiFile('user', 'Beats/three.mid', false)\n"
                                        "return #t.tracks, #t.tracks[1].events, t.tracks[1].name, "
                                        "t.deltaTicksPerQuarterNote");
    // The four events are 2 + 1 + 1 from the three tracks, and the merged track takes the name of
    // the first one.
    EXPECT_EQ(table, (LuaValueList{LuaValue(1), LuaValue(4), LuaValue("Kick"), LuaValue(960)}));

    const LuaValueList hex = runClean("return cppProc.loadMidiFileToHex('user', 'Beats/three.mid', false)");
    ASSERT_EQ(hex.size(), 1u);
    EXPECT_EQ(hex[0], LuaValue(hexOf(expected)));
    // The cast matters because std::islower() is undefined for negative values, which a plain char
    // may hold.
    for (char c : hex[0].asString())
        EXPECT_FALSE(std::islower(static_cast<unsigned char>(c)));

    // The table saved again is the merged file, byte for byte.
    runClean("cppProc.saveMidiFile('user', 'Beats/copy.mid', cppProc.loadMidiFile('user', 'Beats/three.mid', false))");
    int32_t result = -1;
    EXPECT_EQ(SmfTest::describe(readUserFile("Beats/copy.mid", result)), SmfTest::describe(expected));
    EXPECT_EQ(result, kMidiReadOk);

    // The player form answers nothing and writes slot 1, or the slot given.
    EXPECT_TRUE(runClean("return cppProc.loadMidiFile('user', 'Beats/three.mid', false, 'P')").empty());
    // Player rows hold absolute ticks at 1920 per quarter note, so the file's 0, 240, 480 and 960
    // arrive doubled.
    EXPECT_EQ(midiFileTimes(events("P_Events_1")), (std::vector<int>{0, 480, 960, 1920}));
    // The last 36 is the kick's release, not a second hit.
    EXPECT_EQ(notes(events("P_Events_1")), (std::vector<int>{36, 42, 38, 36}));
    EXPECT_TRUE(events("P_Events_3").empty());
    runClean("cppProc.loadMidiFile('user', 'Beats/three.mid', false, 'P', 3)");
    EXPECT_EQ(events("P_Events_3").size(), 4u);
}

TEST_F(GUIMidiFiles, AFileWithoutTracksGivesNilAndAnEmptyPlayer)
{
    // The slot is filled first, so finding it empty at the end proves that the load cleared it.
    setRecords("P_Events_2", std::vector<cMidiEvent>{ev(5, 0x90, 1, 1)});
    // The answer is one nil value, which differs from the empty result of the player form.
    EXPECT_EQ(runClean("return cppProc.loadMidiFile('user', 'empty.mid', false)"), LuaValueList{Diluculum::Nil});
    EXPECT_EQ(runClean("return cppProc.loadMidiFileToHex('user', 'empty.mid', false)"), LuaValueList{Diluculum::Nil});
    runClean("cppProc.loadMidiFile('user', 'empty.mid', false, 'P', 2)");
    EXPECT_TRUE(events("P_Events_2").empty());
}

TEST_F(GUIMidiFiles, AddressesOutsideTheDomainsAndMissingFilesAreRefusedWithNothingWritten)
{
    // The text is a valid file and the P player exists, so the refusals below can only come from
    // the address.
    setText("MidiText", hexOf(oneTrack("One", {ev(0, 0x99, 36, 100)})));
    // This path leads to a file that does exist; a refusal of it is about the way it is addressed
    // and not about a missing file.
    const std::string full = getPevrelGlobals()->getFullPath("user", "Beats/one.mid", false);
    const struct sRefusalCase
    {
        std::string fChunk;
        const char* fMessage;
    } kCases[] = {
        {"cppProc.loadMidiFile('user', 'Beats/missing.mid', false)", "no such file"},
        {"cppProc.loadMidiFile('raw', '" + full + "', false)", "Invalid resource name (raw domain)"},
        {"cppProc.loadMidiFileToHex('', 'Beats/one.mid', false)", "Invalid resource name (no domain)"},
        {"cppProc.loadMidiFile('user', '../user/Beats/one.mid', false)", "Invalid resource name"},
        {"cppProc.loadMidiFileToHex('user', '" + full + "', false)", "Invalid resource name"},
        {"cppProc.saveMidiFile('user', '../Escaped.mid', cppProc.loadMidiFile('user', 'Beats/one.mid', false))",
         "Invalid resource name"},
        {"cppProc.saveMidiFile('raw', '/tmp/Escaped.mid', cppProc.loadMidiFile('user', 'Beats/one.mid', false))",
         "Invalid resource name (raw domain)"},
        {"cppProc.saveMidiFileFromEvents('P', 1, '../Escaped.mid', 'n')", "Invalid resource name"},
        {"cppProc.saveMidiFileFromHex('MidiText', '/tmp/Escaped.mid')", "Invalid resource name"},
        {"cppProc.setTrigPresetMidi('" + full + "', 'raw', false, 'P', 'Events_1', 38, 0, 0)",
         "Invalid resource name (raw domain)"},
        {"cppProc.setTrigPresetMidi('Beats/one.mid', '', false, 'P', 'Events_1', 38, 0, 0)",
         "Invalid resource name (no domain)"},
    };
    for (const sRefusalCase& c : kCases)
        expectFailure(c.fChunk, c.fMessage);
    // These are the places the refused saves were aimed at. A file of this name left in /tmp by
    // anything else would also fail the test.
    EXPECT_FALSE(std::filesystem::exists(fRoot + "Escaped.mid"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/Escaped.mid"));
    // The refused trigger presets name this row and this player, so neither events nor a length
    // may have been stored before the address was checked.
    EXPECT_TRUE(events("P_Events_1").empty());
    EXPECT_EQ(number("P_LengthPPQ"), 0.0f);
}

TEST_F(GUIMidiFiles, SavesPlayerEventsNamedAndWithoutTempoWhenBare)
{
    // Going to 960 ticks per quarter note halves the times: the second hit moves from 1920 to 960
    // and the length from 7680 to 3840, which leaves 3840 - 960 = 2880 of padding. A tempo of 100
    // bpm is 60000000 / 100 = 600000 microseconds per quarter note.
    fillPlayer("P", 1, {ev(0, 0x99, 36, 100), ev(1920, 0x99, 38, 90)}, 7680.0f, 100.0f, {3, 2, 24, 8});
    // The bare form drops the time signature along with the tempo, so 3/2 becomes the default 4/2
    // and 600000 becomes 500000. Padding and events stay the same, and passing false equals
    // leaving the flag out.
    expectSaves("Out/events.mid",
                {{"cppProc.saveMidiFileFromEvents('P', 1, 'Out/events.mid', 'Groove')",
                  "div 960 tempo 600000 ts 3/2/24/8 | 'Groove' pad 2880: 0 99 24 64, 960 99 26 5A"},
                 {"cppProc.saveMidiFileFromEvents('P', 1, 'Out/events.mid', 'Bare', true)",
                  "div 960 tempo 500000 ts 4/2/24/8 | 'Bare' pad 2880: 0 99 24 64, 960 99 26 5A"},
                 {"cppProc.saveMidiFileFromEvents('P', 1, 'Out/events.mid', 'Full', false)",
                  "div 960 tempo 600000 ts 3/2/24/8 | 'Full' pad 2880: 0 99 24 64, 960 99 26 5A"}});
    // The error names the first parameter that can't be found: the length when the whole player is
    // unknown, the event row when only the slot is. Neither failure may leave a file behind.
    expectFailure("cppProc.saveMidiFileFromEvents('Nobody', 1, 'Out/none.mid', 'x')",
                  "No such model param: Nobody_LengthPPQ");
    expectFailure("cppProc.saveMidiFileFromEvents('P', 9, 'Out/none.mid', 'x')", "No such model param: P_Events_9");
    EXPECT_FALSE(userFileExists("Out/none.mid"));
}

TEST_F(GUIMidiFiles, SavesHexTextWithEachFlagAndThroughAFilterMap)
{
    // Internal notes of stroke type 5 (master note 5, channel 16).
    setText("MidiText", hexOf(oneTrack("Orig", {ev(0, 0x9F, 5, 100), ev(480, 0x8F, 5, 0)}, 600000)));
    // The map must be made first, because this call creates the key rows that the next line
    // writes. As the window's first map it gets the number 0 used below.
    runClean("cppProc.createMidiFilterMap('Map', [[" + PevrelTest::sDrumStrokeTable::csv(72) + "]])");
    // This row sends the kit's note 38 to stroke type 5. Saving goes the other way, so the 5 in
    // the text must come out as 38.
    setNumber("Map_MAP_KeyMap_038", 5.0f);
    // An empty name keeps the file's own name, so later arguments can be given without renaming.
    // An index of -1 means no map and gives the same file as leaving the index out.
    expectSaves("Out/hex.mid",
                {{"cppProc.saveMidiFileFromHex('MidiText', 'Out/hex.mid')",
                  "div 960 tempo 600000 ts 4/2/24/8 | 'Orig' pad 0: 0 9F 05 64, 480 8F 05 00"},
                 {"cppProc.saveMidiFileFromHex('MidiText', 'Out/hex.mid', 'Named')",
                  "div 960 tempo 600000 ts 4/2/24/8 | 'Named' pad 0: 0 9F 05 64, 480 8F 05 00"},
                 {"cppProc.saveMidiFileFromHex('MidiText', 'Out/hex.mid', '', true)",
                  "div 960 tempo 500000 ts 4/2/24/8 | 'Orig' pad 0: 0 9F 05 64, 480 8F 05 00"},
                 {"cppProc.saveMidiFileFromHex('MidiText', 'Out/hex.mid', '', false, -1)",
                  "div 960 tempo 600000 ts 4/2/24/8 | 'Orig' pad 0: 0 9F 05 64, 480 8F 05 00"}});

    // Through map 0 the notes go back to the kit's own note 38.
    runClean("cppProc.saveMidiFileFromHex('MidiText', 'Out/mapped.mid', '', false, 0)");
    int32_t result = -1;
    const cMidiFile mapped = readUserFile("Out/mapped.mid", result);
    ASSERT_EQ(mapped.fTracks.size(), 1u);
    ASSERT_EQ(mapped.fTracks[0].fEvents.size(), 2u);
    // The channel changes as well as the note: 9F, channel 16, becomes 90, channel 1, and the
    // release keeps its own kind as 80.
    EXPECT_EQ(mapped.fTracks[0].fEvents[0].fStatus, 0x90);
    EXPECT_EQ(mapped.fTracks[0].fEvents[0].fData1, 38);
    EXPECT_EQ(mapped.fTracks[0].fEvents[1].fStatus, 0x80);
    EXPECT_EQ(mapped.fTracks[0].fEvents[1].fData1, 38);

    // With one map only index 0 is valid, and -1 stands for none. The huge values and 0/0, which
    // is not a number, can't be converted to a 32-bit integer with a defined result, so they have
    // to be refused as doubles.
    for (const char* index : {"1", "-2", "1e12", "0/0", "-1e12"})
        expectFailure(std::string("cppProc.saveMidiFileFromHex('MidiText', 'Out/bad.mid', '', false, ") + index + ")",
                      "saveMidiFileFromHex: no filter map");
    EXPECT_FALSE(userFileExists("Out/bad.mid"));
    expectFailure("cppProc.saveMidiFileFromHex('Nope', 'Out/bad.mid')", "No such model param: Nope");
}

TEST_F(GUIMidiFiles, SetTextMidiFileFillsThePlayerAndAnswersItsFacts)
{
    // An empty row: the default file, an empty player.
    setRecords("P_Events_1", std::vector<cMidiEvent>{ev(5, 0x90, 1, 1)});
    EXPECT_EQ(runClean("return cppProc.setTextMidiFile('MidiText', 'P')"),
              (LuaValueList{LuaValue("4/4"), LuaValue(120.0f), LuaValue("")}));
    EXPECT_TRUE(events("P_Events_1").empty());
    // The second entry is the power of two of the denominator, so 2 here is the 4 in the text 4/4.
    EXPECT_EQ(integers("P_TimeSign"), (std::vector<int32_t>{4, 2, 24, 8}));

    cMidiFile groove = oneTrack("Groove", {ev(0, 0x99, 36, 100), ev(960, 0x99, 38, 90)}, 600000);
    // Together with the power 3 set below, this gives 6 over 2^3, the 6/8 expected in the answer.
    // The tempo of 600000 microseconds is answered as 100 bpm.
    groove.fTimeSigNumerator = 6;
    groove.fTimeSigDenominator = 3;
    setText("MidiText", hexOf(groove));
    EXPECT_EQ(runClean("return cppProc.setTextMidiFile('MidiText', 'P', 2)"),
              (LuaValueList{LuaValue("6/8"), LuaValue(100.0f), LuaValue("Groove")}));
    // The delta of 960 ends up as absolute tick 1920 because of the player's finer resolution.
    EXPECT_EQ(midiFileTimes(events("P_Events_2")), (std::vector<int>{0, 1920}));
    EXPECT_FLOAT_EQ(number("P_TempoBPM"), 100.0f);

    // A power no file should hold is written out exactly.
    groove.fTimeSigDenominator = 40;
    // The denominator is now 2^40 = 1099511627776, which doesn't fit in 32 bits, so the text has
    // to be built with a wider integer.
    setText("MidiText", hexOf(groove));
    EXPECT_EQ(runClean("return cppProc.setTextMidiFile('MidiText', 'P')")[0], LuaValue("6/1099511627776"));

    expectFailure("cppProc.setTextMidiFile('Nope', 'P')", "No such model param: Nope");
    // Here the text row exists and the player doesn't, so this failure comes from the step that
    // stores the player's data.
    expectFailure("cppProc.setTextMidiFile('MidiText', 'Nobody')",
                  "MidiPlayerDataToModel: missing model parameter(s): Nobody");
}

TEST_F(GUIMidiFiles, SetMidiFileTakesAScriptTable)
{
    // The table is changed between loading and storing. Its tempo is in bpm and not in
    // microseconds, and the changed value must win over the one read from the file.
    runClean("local t = cppProc.loadMidiFile('user', 'Beats/three.mid', false)\n"
             "t.tempo = 60\n"
             "cppProc.setMidiFile(t, 'P', 2)");
    EXPECT_EQ(midiFileTimes(events("P_Events_2")), (std::vector<int>{0, 480, 960, 1920}));
    EXPECT_FLOAT_EQ(number("P_TempoBPM"), 60.0f);
    // The table holds the divisor itself and not its power. MIDI files store a power of two, so 3
    // has no valid form and is refused.
    expectFailure("local t = cppProc.loadMidiFile('user', 'Beats/three.mid', false)\n"
                  "t.timeSignature[2] = 3\n"
                  "cppProc.setMidiFile(t, 'P')",
                  "LuaTableToMidiFile() Invalid Timesign Divisor");
    expectFailure("cppProc.setMidiFile(5, 'P')", "Type mismatch");
}

TEST_F(GUIMidiFiles, RecordingFromHexReplacesTheRecordedEventsAtAbsoluteTimes)
{
    // The deltas 0, 480 and 960 add up to 0, 480 and 1440 without the doubling that player rows
    // get. In the last case eight deltas reach 2147483640, just inside 32 bits, and the ninth
    // would make 2415919095, so it stops at the largest value.
    const struct sRecordCase
    {
        const char* fName;
        std::string fHex;
        std::vector<int> fTimes;
    } kCases[] = {
        {"valid", hexOf(oneTrack("", {ev(0, 0x99, 36, 100), ev(480, 0x89, 36, 0), ev(960, 0x99, 38, 90)})),
         {0, 480, 1440}},
        {"not hex", "ZZZZ", {}},
        {"a cut header", "4D546864", {}},
        {"empty", "", {}},
        {"deltas past 32 bits saturate",
         hexOf(oneTrack("", {ev(0x0FFFFFFF, 0x99, 36, 1), ev(0x0FFFFFFF, 0x99, 36, 1), ev(0x0FFFFFFF, 0x99, 36, 1),
                             ev(0x0FFFFFFF, 0x99, 36, 1), ev(0x0FFFFFFF, 0x99, 36, 1), ev(0x0FFFFFFF, 0x99, 36, 1),
                             ev(0x0FFFFFFF, 0x99, 36, 1), ev(0x0FFFFFFF, 0x99, 36, 1), ev(0x0FFFFFFF, 0x99, 36, 1)})),
         {0x0FFFFFFF, 2 * 0x0FFFFFFF, 3 * 0x0FFFFFFF, 4 * 0x0FFFFFFF, 5 * 0x0FFFFFFF, 6 * 0x0FFFFFFF,
          7 * 0x0FFFFFFF, 8 * 0x0FFFFFFF, std::numeric_limits<int32_t>::max()}},
    };
    // The order of the cases matters: the valid one runs first, so the empty result of the next
    // shows that unreadable text replaces the old recording instead of leaving it.
    for (const sRecordCase& c : kCases)
    {
        SCOPED_TRACE(c.fName);
        runClean("cppProc.setRecordedMidiEventsFromMidiText('" + c.fHex + "')");
        EXPECT_EQ(midiFileTimes(events("RecordedMidiEvents")), c.fTimes);
        // The idle object keeps its own list of recorded events, which must agree with the model's
        // row after the call.
        EXPECT_EQ(midiFileTimes(fWindow->getIdle()->getRecordedEvents()), c.fTimes);
    }
}

TEST_F(GUIMidiFiles, TriggerPresetsMapNotesByAccentAndRoundTheLengthUp)
{
    // The last three numbers are the plain note, the accent note and the accent threshold. The
    // hits have velocities 100, 99 and 0: at threshold 100 just the first is accented, at
    // threshold 0 all three are, and an accent note of 0 falls back to the plain note.
    const struct sTrigCase
    {
        const char* fChunk;
        std::vector<int> fNotes;
    } kCases[] = {
        {"cppProc.setTrigPresetMidi('Trig/a.mid', 'user', false, 'P', 'Events_2', 38, 40, 100)", {40, 38, 38}},
        {"cppProc.setTrigPresetMidi('Trig/a.mid', 'user', false, 'P', 'Events_2', 38, 0, 100)", {38, 38, 38}},
        {"cppProc.setTrigPresetMidi('Trig/a.mid', 'user', false, 'P', 'Events_2', 38, 40, 0)", {40, 40, 40}},
    };
    for (const sTrigCase& c : kCases)
    {
        SCOPED_TRACE(c.fChunk);
        runClean(c.fChunk);
        EXPECT_EQ(notes(events("P_Events_2")), c.fNotes);
        EXPECT_EQ(midiFileTimes(events("P_Events_2")), (std::vector<int>{0, 1920, 3840}));
        // The last event at 3840 lies exactly on a quarter note, and still a further quarter is
        // added: (3840 / 1920 + 1) * 1920 = 5760. The last hit therefore falls inside the loop and
        // not on its end.
        EXPECT_EQ(number("P_LengthPPQ"), 5760.0f);
        EXPECT_EQ(number("P_TempoBPM"), 60.0f);
    }

    // A missing row writes nothing; a file without tracks writes nothing.
    setNumber("P_LengthPPQ", 1.0f);
    expectFailure("cppProc.setTrigPresetMidi('Trig/a.mid', 'user', false, 'P', 'Nothing', 38, 0, 0)",
                  "No such model param: P_Nothing");
    runClean("cppProc.setTrigPresetMidi('empty.mid', 'user', false, 'P', 'Events_2', 38, 0, 0)");
    EXPECT_EQ(number("P_LengthPPQ"), 1.0f);

    // Ten deltas of the largest quantity pass 2^31 ticks: times stop at the
    // 32-bit end, the length stays positive.
    runClean("cppProc.setTrigPresetMidi('Trig/far.mid', 'user', false, 'P', 'Events_1', 38, 0, 0)");
    const std::vector<cMidiEvent> written = events("P_Events_1");
    ASSERT_EQ(written.size(), 10u);
    // The true sum is 10 * 268435455 = 2684354550, beyond the largest 32-bit value, so the last
    // events are held at that limit.
    EXPECT_EQ(written.back().fTime, std::numeric_limits<int32_t>::max());
    // A sum that wrapped round would turn negative and break the rising order; equal times are
    // allowed because several events may sit at the limit.
    for (size_t k = 1; k < written.size(); ++k)
        EXPECT_GE(written[k].fTime, written[k - 1].fTime);
    // The length follows the full 64-bit sum and not the limited times: 2684354550 / 1920 gives
    // 1398101 whole quarters, and one more makes 2684355840. Without the int64_t the product here
    // would overflow.
    EXPECT_EQ(number("P_LengthPPQ"), static_cast<float>((int64_t{10} * 0x0FFFFFFF / 1920 + 1) * 1920));
}

TEST_F(GUIMidiFiles, AnalyzeTextMidiFallsBackToDefaultsAndOtherwiseAnswersTheAnalysis)
{
    // Empty text, text that isn't hex and text too short for a header must all give this same list
    // and raise no error.
    const LuaValueList kDefaults{LuaValue(0.5), LuaValue(1), LuaValue(0.5), LuaValue("HH"), LuaValue("Snare"),
                                 LuaValue(1536), LuaValue(1536), LuaValue(1536)};
    for (const char* text : {"", "ZZZZ", "4D5468"})
    {
        SCOPED_TRACE(text);
        EXPECT_EQ(runClean(std::string("return cppProc.analyzeTextMidi('") + text + "')"), kDefaults);
    }

    // Kick on the quarters, snare on 2 and 4, closed hi-hat on the eighths.
    std::vector<cMidiEvent> beat;
    // Remembers the tick of the previous step, because the events have to be stored as deltas.
    int32_t last = 0;
    for (int32_t step = 0; step < 8; ++step)
    {
        const int32_t time = step * 960;
        // The hi-hat comes first and carries the whole delta of 960; the drum on the same step
        // follows with 0. Adding the drum first would need the delta moved to it.
        beat.push_back(ev(time - last, 0x99, 42, 80));
        last = time;
        // Even steps are the quarter notes: 0 and 4 get the kick, 2 and 6 the snare.
        if (step % 2 == 0)
            beat.push_back(ev(0, 0x99, step % 4 == 0 ? 36 : 38, 100));
    }
    cMidiFile file = oneTrack("", beat);
    file.fDivision = 1920;
    // The expected values come from calling the analysis directly, so the test checks how the
    // script function passes the file in and orders the answers, not the analysis itself.
    const cBeatAnalysis analysis = analyzeMidiBeat(file, 16, 2);
    ASSERT_TRUE(analysis.fValid);
    const LuaValueList results = runClean("return cppProc.analyzeTextMidi('" + hexOf(file) + "')");
    ASSERT_EQ(results.size(), 8u);
    // Entries 1 and 2 aren't compared. The last three entries are the codes of grid rows 3, 4 and
    // 5, in that order.
    EXPECT_EQ(results[0], LuaValue(analysis.fSwing));
    EXPECT_EQ(results[3], LuaValue(hiHatTypeText(analysis.fHiHatType)));
    EXPECT_EQ(results[4], LuaValue(snareTypeText(analysis.fSnareType)));
    EXPECT_EQ(results[5], LuaValue(gridPatternCode(analysis.fGrid[3])));
    EXPECT_EQ(results[6], LuaValue(gridPatternCode(analysis.fGrid[4])));
    EXPECT_EQ(results[7], LuaValue(gridPatternCode(analysis.fGrid[5])));
    // This value differs from the default list, which rules out that the function merely fell back
    // to it.
    EXPECT_NE(results[7], LuaValue(1536));
}

TEST_F(GUIMidiFiles, FilterMapsAreNumberedFromZeroWithTheirRowsUnderThePrefix)
{
    // Using the prefix A again doesn't return the first map: it makes a third one with its own
    // number, so the list below holds three maps for two prefixes.
    EXPECT_EQ(runClean("return cppProc.createMidiFilterMap('A', ''), cppProc.createMidiFilterMap('B', ''), "
                       "cppProc.createMidiFilterMap('A', '')"),
              (LuaValueList{LuaValue(0), LuaValue(1), LuaValue(2)}));
    EXPECT_GE(id("A_MAP_KeyMap_038"), 0);
    EXPECT_GE(id("B_MAP_KeyMap_038"), 0);
    EXPECT_EQ(fWindow->getMidiFunctions().getFilterMaps().size(), 3u);
}

TEST_F(GUIMidiFiles, EveryNameIsRegistered)
{
    // Looks the names up in the window's table without calling them, which also covers functions
    // that no test here runs, such as sendMidiEvent and setKeyTrig.
    for (const char* name : {"analyzeTextMidi", "createMidiFilterMap", "loadMidiFile", "loadMidiFileToHex",
                             "saveMidiFile", "saveMidiFileFromEvents", "saveMidiFileFromHex", "setMidiFile",
                             "setTextMidiFile", "setRecordedMidiEventsFromMidiText", "setTrigPresetMidi",
                             "filterMapMidiFile", "processMidiFile", "sendMidiEvent", "setKeyTrig"})
        EXPECT_EQ(fWindow->getScriptFunctions().count(name), 1u) << name;
}

TEST_F(GUIMidiFiles, RowsWrittenHerePlayInARealPlayerBlock)
{
    // The rig works on the window's own model, so the player block reads the very rows that the
    // script function writes under the prefix P_.
    GUIMidiTest::cBlockRig rig(fModel, fFirst, fSecond);
    auto player = rig.make("P_player", "cMidiPlayer", "P_");
    rig.prepare();
    // The host values are held at zero, so the playback that follows doesn't depend on a moving
    // host position.
    for (const char* key : {"HostIsPlaying", "HostPosition", "TimeStamp"})
        setNumber(key, 0.0f);

    // One bar: the loop starts again after the snare.
    cMidiFile bar = oneTrack("", {ev(0, 0x99, 36, 100), ev(960, 0x99, 38, 90)});
    // The snare's tick 960 plus 2880 makes 3840, four quarter notes at 960 each and so a full 4/4
    // bar.
    bar.fTracks[0].fEndPadding = 2880;
    setText("MidiText", hexOf(bar));
    runClean("cppProc.setTextMidiFile('MidiText', 'P')");
    // Play is switched on after the events are in place, so the first batch already finds the hit
    // at tick 0.
    setNumber("P_Play", 1.0f);

    // 120 bpm at 48000 Hz: 5.12 ticks per batch; the snare is 1920 ticks on.
    std::vector<std::pair<int, int>> heard; // note, batch
    // 500 batches cover 500 * 5.12 = 2560 ticks, which is past the snare at 1920 but well short of
    // the bar's end at 7680, so the second note heard can't be a repeated kick.
    for (int b = 0; b < 500; ++b)
        for (const cMidiEvent& e : rig.batch(*player))
            if ((e.fStatus & 0xF0) == 0x90)
                heard.emplace_back(e.fData1, b);
    // The entries below are read by index, so the test has to stop here if fewer than two notes
    // sounded.
    ASSERT_GE(heard.size(), 2u);
    EXPECT_EQ(heard[0], (std::pair<int, int>{36, 0}));
    EXPECT_EQ(heard[1].first, 38);
    // 1920 / 5.12 = 375 exactly, a batch boundary, so one batch either way is allowed for
    // rounding.
    EXPECT_NEAR(heard[1].second, 375, 1);
}
