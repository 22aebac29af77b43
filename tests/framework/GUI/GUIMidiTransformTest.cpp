// The MIDI transform and event script functions through cppProc: the groove
// transform between players, filter maps over event rows, single events and
// key-trigger records, and hostile arguments.
#include "BlockMidiProcessing/MidiTrigBlock.h"
#include "GUIMidiTestSupport.h"
#include "../../audio/BlockMidiProcessing/MidiTestSupport.h"
#include "../../support/DrumStrokeTable.h"

#include <string>
#include <vector>

namespace {

using Diluculum::LuaValueList;
using GUIMidiTest::ev;
using PlugWrap::cMidiEvent;

using MidiTest::eventsText;

// Each test fills model rows directly, runs a Lua chunk in the window and reads the rows back, so
// one check covers the conversion of the arguments, the function and the stored bytes. The base
// fixture supplies the rows: P has event slots 1 to 3 and Q only slot 1, so any other slot number
// names a row that does not exist. The helpers below build the filter map, the source groove and a
// text of Q's rows for before-and-after comparison.
class GUIMidiTransform : public GUIMidiTest::MidiWindow
{
protected:
    /// Map 0: the test stroke table, note 38 of the kit on stroke type 5.
    void makeMap()
    {
        // The table goes in as a Lua long string, so its quotes and line breaks need no escaping;
        // a "]]" within the text would end it early.
        runClean("cppProc.createMidiFilterMap('Map', [[" + PevrelTest::sDrumStrokeTable::csv(72) + "]])");
        // setNumber only looks a row up and creates nothing, so the map has to be created first.
        setNumber("Map_MAP_KeyMap_038", 5.0f);
    }
    // Four note-ons on MIDI channel 10, 480 ticks apart and without note-offs. At the 1920 ticks
    // per quarter that the bar lengths below imply, they are sixteenths filling one quarter, which
    // is why the tests give them a length of 1920.
    std::vector<cMidiEvent> groove() const
    {
        return {ev(0, 0x99, 36, 100), ev(480, 0x99, 42, 70), ev(960, 0x99, 38, 90), ev(1440, 0x99, 42, 60)};
    }
    /// Q's rows as one text.
    std::string destination()
    {
        // Events, length, tempo and time signature are joined, so that a single comparison shows a
        // write to any of the four rows.
        std::string out = eventsText(events("Q_Events_1")) + " | " + std::to_string(number("Q_LengthPPQ")) + " " +
                          std::to_string(number("Q_TempoBPM")) + " |";
        for (int32_t value : integers("Q_TimeSign"))
            out += " " + std::to_string(value);
        return out;
    }
};

} // namespace

TEST_F(GUIMidiTransform, AnEmptyParameterTableCopiesTheSourcePlayer)
{
    // Tempo 95 and a 3/4 signature differ from the usual 120 and 4/4, so a default written in
    // place of the copied value would be noticed.
    fillPlayer("P", 1, groove(), 1920.0f, 95.0f, {3, 2, 24, 8});
    runClean("cppProc.processMidiFile({}, 'P', 1, 'Q', 1)");
    EXPECT_EQ(eventsText(events("Q_Events_1")), eventsText(groove()));
    EXPECT_EQ(number("Q_LengthPPQ"), 1920.0f);
    EXPECT_EQ(number("Q_TempoBPM"), 95.0f);
    EXPECT_EQ(integers("Q_TimeSign"), (std::vector<int32_t>{3, 2, 24, 8}));

    // The same player in and out: the transform replaces the source.
    runClean("cppProc.processMidiFile({Enable = 1, Velocity_Enable = 1, Velocity_Min = 1}, 'P', 1, 'P', 1)");
    // Velocity_Min = 1 means full scale, not MIDI velocity 1: the velocities 100, 70, 90 and 60
    // must all come back as 127.
    const std::vector<cMidiEvent> louder = events("P_Events_1");
    // Stops the test on a wrong size; with an empty row the loop below would pass without checking
    // anything.
    ASSERT_EQ(louder.size(), groove().size());
    for (const cMidiEvent& e : louder)
        EXPECT_EQ(e.fData2, 127);
}

TEST_F(GUIMidiTransform, BadParameterTablesAndMissingArgumentsFailBeforeAnyWrite)
{
    fillPlayer("P", 1, groove(), 1920.0f, 95.0f, {3, 2, 24, 8});
    // Q has not been filled yet, so this is the text of its untouched rows.
    const std::string before = destination();
    // Parameter names are case-sensitive and must be known: "enable" and "Swingg" fail in the
    // parameter parse. Keys that are not strings, a text as value and a string in place of the
    // table are type mismatches instead. An unknown player is reported by its _LengthPPQ row.
    const struct sFailCase
    {
        const char* fChunk;
        const char* fMessage;
    } kCases[] = {
        {"cppProc.processMidiFile({enable = 1}, 'P', 1, 'Q', 1)", "processMidiFile paramparse Failed!"},
        {"cppProc.processMidiFile({Enable = 1, Swingg = 1}, 'P', 1, 'Q', 1)", "processMidiFile paramparse Failed!"},
        {"cppProc.processMidiFile({[1] = 1}, 'P', 1, 'Q', 1)", "Type mismatch: 'string' was expected"},
        {"cppProc.processMidiFile({[true] = 1}, 'P', 1, 'Q', 1)", "Type mismatch: 'string' was expected"},
        {"cppProc.processMidiFile({Enable = 'on'}, 'P', 1, 'Q', 1)", "Type mismatch: 'number' was expected"},
        {"cppProc.processMidiFile('Enable', 'P', 1, 'Q', 1)", "Type mismatch: 'table' was expected"},
        {"cppProc.processMidiFile({}, 'P', 1, 'Q')", "Type mismatch"},
        {"cppProc.processMidiFile()", "Type mismatch"},
        {"cppProc.processMidiFile({}, 'Nobody', 1, 'Q', 1)", "No such model param: Nobody_LengthPPQ"},
    };
    for (const sFailCase& c : kCases)
        expectFailure(c.fChunk, c.fMessage);
    // One check after the whole loop is enough, because nothing in the loop sets Q's rows back
    // after a write.
    EXPECT_EQ(destination(), before);
    runClean("cppProc.processMidiFile({}, 'P', 1, 'Q', 1)");
    // Also shows that the comparison above can tell a write: the same text does change once a call
    // succeeds.
    EXPECT_NE(destination(), before) << "the window stays usable";
}

TEST_F(GUIMidiTransform, TheBarCountFollowsTheTimeSignatureRow)
{
    // One quarter note of events fitted to one bar (Bar_Count 1/32 of 32).
    const struct sBarCase
    {
        const char* fName;
        // The first integer is the numerator, the second the denominator as a power of two. A bar
        // is numerator * 7680 / 2^power ticks: {6, 3} is 6/8 and gives 6 * 7680 / 8 = 5760. Of the
        // power 34 only 34 & 31 = 2 counts, which is 4/4 again. Fewer than two integers also mean
        // 4/4.
        std::vector<int32_t> fTimeSign;
        // One bar of the signature, or the source's own 1920 where the signature yields no bar to
        // fit to.
        float fLength;
    } kCases[] = {
        {"no row: 4/4", {}, 7680.0f},
        {"one integer: 4/4", {7}, 7680.0f},
        {"3/4", {3, 2, 24, 8}, 5760.0f},
        {"6/8", {6, 3, 24, 8}, 5760.0f},
        {"a denominator of 2^31 has no bar", {4, 31, 24, 8}, 1920.0f},
        {"the power keeps its low five bits", {4, 34, 24, 8}, 7680.0f},
        {"a numerator of 0 has no bar", {0, 2, 24, 8}, 1920.0f},
        {"a negative numerator has no bar", {-3, 2, 24, 8}, 1920.0f},
    };
    for (const sBarCase& c : kCases)
    {
        SCOPED_TRACE(c.fName);
        // All rows of P are written again in each pass, so no case inherits the signature of the
        // one before.
        fillPlayer("P", 1, groove(), 1920.0f, 120.0f, c.fTimeSign);
        runClean("cppProc.processMidiFile({Enable = 1, Bar_Count = 1 / 32}, 'P', 1, 'Q', 1)");
        EXPECT_EQ(number("Q_LengthPPQ"), c.fLength);
        // The signature is copied as it stands, even when it is too short or gives no bar: {7}
        // arrives as {7}, not as 4/4.
        EXPECT_EQ(integers("Q_TimeSign"), c.fTimeSign);
    }
}

TEST_F(GUIMidiTransform, SendMidiEventAppendsInCallOrderMappedOnlyThroughAListedMap)
{
    // Map 0 is the only one. Index 0 turns 0x9F note 5 into 0x90 note 38 and moves a controller
    // from 0xB0 to 0xBF; with -1, 1, 1e12, 0/0, nil or no index at all the event is appended
    // unmapped.
    makeMap();
    const struct sSendCase
    {
        // The arguments are row, time, status, two data bytes and an optional map index. Numbers
        // too large for a byte wrap: 400 - 256 = 144 (0x90), 317 - 256 = 61 and 258 - 256 = 2. A
        // time of 0/0 is stored as 0.
        const char* fChunk;
        // Compared as a prefix of the event's text. The mapped note ends in a space after 38,
        // which pins the note number and leaves the velocity open.
        const char* fAppended;
    } kCases[] = {
        {"cppProc.sendMidiEvent('Source', 100, 144, 60, 1)", "100 90 60 1"},
        {"cppProc.sendMidiEvent('Source', 5, 400, 317, 258)", "5 90 61 2"},
        {"cppProc.sendMidiEvent('Source', 0, 159, 5, 100, 0)", "0 90 38 "},
        {"cppProc.sendMidiEvent('Source', 0, 176, 7, 1, 0)", "0 BF 7 1"},
        {"cppProc.sendMidiEvent('Source', 0, 159, 5, 100, -1)", "0 9F 5 100"},
        {"cppProc.sendMidiEvent('Source', 0, 159, 5, 100, 1)", "0 9F 5 100"},
        {"cppProc.sendMidiEvent('Source', 0, 159, 5, 100, 1e12)", "0 9F 5 100"},
        {"cppProc.sendMidiEvent('Source', 0, 159, 5, 100, 0/0)", "0 9F 5 100"},
        {"cppProc.sendMidiEvent('Source', 0/0, 159, 5, 100, nil)", "0 9F 5 100"},
    };
    size_t count = 0;
    for (const sSendCase& c : kCases)
    {
        SCOPED_TRACE(c.fChunk);
        runClean(c.fChunk);
        const std::vector<cMidiEvent> row = events("Source");
        // The row is never cleared between cases, so it has to grow by exactly one event per call,
        // with the new one last.
        ASSERT_EQ(row.size(), ++count);
        EXPECT_EQ(eventsText({row.back()}).rfind(c.fAppended, 0), 0u) << eventsText({row.back()});
    }
    expectFailure("cppProc.sendMidiEvent('Nowhere', 0, 144, 60, 1)", "No such model param: Nowhere");
    expectFailure("cppProc.sendMidiEvent('Source', 0, 144, 60)", "Type mismatch");
    EXPECT_EQ(events("Source").size(), count);
}

TEST_F(GUIMidiTransform, KeyTriggerRecordsReachARealTriggerBlock)
{
    // The rig works on the window's own model and observer handles, so what the script writes
    // reaches the trigger block as an ordinary model notification.
    GUIMidiTest::cBlockRig rig(fModel, fFirst, fSecond);
    auto source = rig.source("src");
    auto trig = rig.make("trig", "cMidiTrig", "Kt_");
    rig.connect("src.outMidi", "trig.inMidi");
    rig.prepare();

    runClean("cppProc.setKeyTrig('Kt_KeyTrigInjected0', 60, 36, 38, 40)");
    std::string bytes;
    bytes.resize(static_cast<size_t>(fModel->getStringSize(id("Kt_KeyTrigInjected0"))));
    fModel->copyString(id("Kt_KeyTrigInjected0"), bytes.data(), static_cast<int32_t>(bytes.size()));
    // One record takes 21 bytes: the key, then twenty places for notes with the unused ones zero.
    // 0x3C is key 60; 0x24, 0x26 and 0x28 are 36, 38 and 40, which leaves 17 zeros.
    EXPECT_EQ(bytes, std::string("\x3C\x24\x26\x28", 4) + std::string(17, '\0'));

    std::vector<int> heard;
    // batch delivers the queued row change before it sends the input, so the block knows the
    // record when note 60 arrives. The played note stays in the output, ahead of the three it
    // triggers.
    for (const cMidiEvent& e : rig.batch(*trig, source.get(), {ev(0, 0x90, 60, 100)}))
        heard.push_back(e.fData1);
    EXPECT_EQ(heard, (std::vector<int>{60, 36, 38, 40}));

    // Twenty notes fit; a twenty-first is refused and nothing is appended.
    runClean("cppProc.setKeyTrig('Kt_KeyTrigInjected0', 316, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, "
             "17, 18, 19, 20)");
    std::vector<Block::cKeyTrigRecord> records;
    Block::readModelKeyTrigVector(*fModel, id("Kt_KeyTrigInjected0"), records);
    // Key 316 wraps to 316 - 256 = 60, which already has a record. The row still holds one record
    // and its last note is 20, so the second call replaced the first.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].fKey, 60);
    EXPECT_EQ(records[0].fNotes[19], 20);
    expectFailure("cppProc.setKeyTrig('Kt_KeyTrigInjected0', 61, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, "
                  "16, 17, 18, 19, 20, 21)",
                  "setKeyTrig: at most 20 notes, not 21");
    expectFailure("cppProc.setKeyTrig('Kt_KeyTrigInjected0')", "Type mismatch");
    expectFailure("cppProc.setKeyTrig('Kt_KeyTrigInjected0', 61, 'x')", "Type mismatch");
    expectFailure("cppProc.setKeyTrig('Nowhere', 61, 1)", "No such model param: Nowhere");
    Block::readModelKeyTrigVector(*fModel, id("Kt_KeyTrigInjected0"), records);
    // A refused call for key 61 that had written anything would show here as a second record.
    EXPECT_EQ(records.size(), 1u);
}

TEST_F(GUIMidiTransform, FilterMapMidiFileKeepsABackupAndChecksTheMapIndex)
{
    makeMap();
    // Stroke type 5 as note-on and note-off on channel 16, the form that events have after
    // filtering.
    const std::vector<cMidiEvent> internal{ev(0, 0x9F, 5, 100), ev(480, 0x8F, 5, 0)};
    setRecords("Source", internal);
    setNumber("P_LengthPPQ", 3840.0f);

    // With true the map runs backwards, from stroke type 5 to note 38 of the kit, and channel 16
    // becomes channel 1. The backup gets the events as they were before mapping.
    runClean("cppProc.filterMapMidiFile(0, 'Source', 'Target', 'P', true, 'Backup')");
    EXPECT_EQ(eventsText(events("Backup")), eventsText(internal));
    EXPECT_EQ(eventsText(events("Source")), eventsText(internal));
    const std::vector<cMidiEvent> mapped = events("Target");
    ASSERT_EQ(mapped.size(), 2u);
    EXPECT_EQ(mapped[0].fStatus, 0x90);
    EXPECT_EQ(mapped[0].fData1, 38);
    EXPECT_EQ(mapped[1].fStatus, 0x80);
    EXPECT_EQ(mapped[1].fData1, 38);
    // Mapping changes notes, not time, so the player's length has to stay.
    EXPECT_EQ(number("P_LengthPPQ"), 3840.0f);

    // No backup row name: no backup. Filtering maps the kit's note forward.
    setRecords("Backup", std::vector<cMidiEvent>{});
    setRecords("Source", std::vector<cMidiEvent>{ev(0, 0x99, 38, 100)});
    runClean("cppProc.filterMapMidiFile(0, 'Source', 'Target', 'P', false, '')");
    EXPECT_TRUE(events("Backup").empty());
    // The next two checks read element 0, which an empty row does not have.
    ASSERT_FALSE(events("Target").empty());
    EXPECT_EQ(events("Target")[0].fStatus, 0x9F);
    EXPECT_EQ(events("Target")[0].fData1, 5);

    const std::string target = eventsText(events("Target"));
    // sendMidiEvent accepts such indexes and appends the event unmapped; here they are errors.
    for (const char* index : {"1", "-1", "1e12", "0/0", "-1e12"})
        expectFailure(std::string("cppProc.filterMapMidiFile(") + index + ", 'Source', 'Target', 'P', true, 'Backup')",
                      "filterMapMidiFile: no filter map");
    // The refused calls did name a backup row, so its emptiness shows that the index is checked
    // before the backup is written.
    EXPECT_TRUE(events("Backup").empty());
    EXPECT_EQ(eventsText(events("Target")), target);
    expectFailure("cppProc.filterMapMidiFile(0, 'Source', 'Nowhere', 'P', true, 'Backup')",
                  "No such model param: Nowhere");
    expectFailure("cppProc.filterMapMidiFile(0, 'Source', 'Target', 'P')", "Type mismatch");
}

TEST_F(GUIMidiTransform, HostileSlotsAndCountsFailThroughProcWithTheWindowUsable)
{
    fillPlayer("P", 1, groove(), 1920.0f, 95.0f, {3, 2, 24, 8});
    const struct sHostileCase
    {
        // Slot numbers become part of a row name. 1e12 and 0/0 are read as 0 and -5 is kept, and
        // none of these names a row because slots start at 1. In the last case the first number is
        // the key, so 2 to 40 make 39 notes.
        const char* fChunk;
        const char* fMessage;
    } kCases[] = {
        {"cppProc.processMidiFile({}, 'P', 1e12, 'Q', 1)", "No such model param: P_Events_0"},
        {"cppProc.processMidiFile({}, 'P', -5, 'Q', 1)", "No such model param: P_Events_-5"},
        {"cppProc.processMidiFile({}, 'P', 1, 'Q', 0/0)", "No such model param: Q_Events_0"},
        {"cppProc.saveMidiFileFromEvents('P', 0/0, 'Out/x.mid', 'x')", "No such model param: P_Events_0"},
        {"cppProc.setTextMidiFile('MidiText', 'P', 2^40)", "MidiPlayerDataToModel: missing model parameter(s): P"},
        {"cppProc.sendMidiEvent({}, 0, 144, 60, 1)", "Type mismatch"},
        {"cppProc.setKeyTrig('Kt_KeyTrigInjected0', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, "
         "19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40)",
         "setKeyTrig: at most 20 notes, not 39"},
    };
    for (const sHostileCase& c : kCases)
        expectFailure(c.fChunk, c.fMessage);
    EXPECT_TRUE(events("Q_Events_1").empty());
    EXPECT_TRUE(integers("Kt_KeyTrigInjected0").empty());
    runClean("cppProc.sendMidiEvent('Source', 1, 144, 60, 1)");
    EXPECT_EQ(events("Source").size(), 1u);
}
