// The model side of the window's idle: tick counter, host watch, trace-ring
// copies (with a writer thread, for TSan), broadcast command lines, and MIDI
// recording from a scratch pad that a simulated audio thread fills.
#include "GUI/GUIIdle.h"

#include "Instance/BigDebugTrace.h"
#include "Instance/Broadcast.h"
#include "LogUtils/Trace.h"
#include "MidiFile/MidiFile.h"
#include "MidiFile/MidiStreams.h"
#include "Model/Store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

/// Records every text a string object takes, in order (a direct listener).
class cTextRecorder : public Model::iObserver
{
public:
    // The object must already exist, as its id is looked up once here. Only changes after
    // construction are recorded, so where a test creates its recorder decides which texts it
    // counts.
    cTextRecorder(const Model::tStorePtr& iModel, const char* iName) : fModel(iModel)
    {
        fId = iModel->nameToId(iName);
        fHandle = iModel->createObserverHandle(this, true);
        iModel->addListener(fHandle, fId, 0, nullptr, true);
    }
    // The arguments can be ignored because the recorder listens to a single object. It reads the
    // current text from the store, so the list is complete only if the call comes before the next
    // write.
    void objectChanged(int32_t, int32_t) override
    {
        std::string text;
        fTexts.push_back(fModel->getString(fId, text));
    }
    std::vector<std::string> fTexts;

private:
    Model::tStorePtr fModel;
    int32_t fId;
    Model::tObserverHandlePtr fHandle;
};

class GUIIdle : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The trace state, the debug ring and the broadcast queue are shared by the whole process,
        // so lines or messages left by another test would turn up in this one.
        TraceDetail::resetForTests();
        TraceDetail::setTraceConsole(&fSilent);
        BigDebugTraceDetail::resetForTests();
        std::string drained;
        while (popBroadcastText(drained))
        {
        }
    }
    void TearDown() override
    {
        // The console set in SetUp is a member of this fixture, so the trace state is reset while
        // that member still exists.
        TraceDetail::resetForTests();
        BigDebugTraceDetail::resetForTests();
    }

    float number(const char* iName) { return fModel->getFloat(fModel->nameToId(iName)); }
    void set(const char* iName, float iValue) { fModel->setFloat(fModel->nameToId(iName), iValue); }
    std::string text(const char* iName)
    {
        std::string value;
        return fModel->getString(fModel->nameToId(iName), value);
    }

    TraceDetail::cSilentTraceConsole fSilent;
    Model::tStorePtr fModel = Model::createStore(500);
    // Must stay declared after fModel: members are initialised in declaration order, and this one
    // is built from the store.
    cGUIIdle fIdle{fModel};
};

TEST_F(GUIIdle, MakesItsValuesWithTheirDefaultsAndKeepsExistingOnes)
{
    Model::tStorePtr model = Model::createStore(100);
    // The value is created before the idle object, whose constructor must then leave the 90 alone
    // and add only what the store lacks.
    model->setFloat(model->create("HostTempo", Model::kTypeFloat), 90.0f);
    cGUIIdle idle(model);
    EXPECT_EQ(model->getFloat(model->nameToId("HostTempo")), 90.0f);
    EXPECT_EQ(model->getFloat(model->nameToId("SampleRate")), 44100.0f);
    EXPECT_EQ(model->getFloat(model->nameToId("HostIsDriving")), 1.0f);
    EXPECT_EQ(model->getFloat(model->nameToId("RecordedMidiTrimBegSecs")), -1.0f);
    EXPECT_EQ(model->getFloat(model->nameToId("RecordingMidiStopOnRewind")), 1.0f);
    EXPECT_EQ(model->getType(model->nameToId("RecordedMidiEvents")), Model::kTypeString);
    EXPECT_EQ(model->getType(model->nameToId("CommandLine")), Model::kTypeString);
}

TEST_F(GUIIdle, EveryTickAdvancesIdleTimerTick)
{
    for (int i = 1; i <= 3; ++i)
    {
        fIdle.tick();
        EXPECT_EQ(number("IdleTimerTick"), static_cast<float>(i));
    }
}

// ---- Host watch -------------------------------------------------------------

TEST_F(GUIIdle, TheHostWatchChecksAtTheFourthTickThenEverySixteenth)
{
    struct sWatchCase
    {
        const char* fName;
        bool fPositionMoves;
        bool fStampMoves;
        float fPlayingAfter;
        float fDrivingAfter;
    };
    // The two answers are independent: a moving position decides "HostIsPlaying" and a moving
    // stamp decides "HostIsDriving". Each mixed case would fail if one were derived from the
    // other.
    const sWatchCase cases[] = {
        {"both frozen", false, false, 0.0f, 0.0f},
        {"position moving, engine stopped", true, false, 1.0f, 0.0f},
        {"position frozen, engine running", false, true, 0.0f, 1.0f},
        {"both moving", true, true, 1.0f, 1.0f},
    };
    for (const sWatchCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        // Each case needs its own idle object, because the check schedule counts ticks from the
        // object's start.
        Model::tStorePtr model = Model::createStore(200);
        cGUIIdle idle(model);
        const auto value = [&](const char* n) { return model->getFloat(model->nameToId(n)); };
        const auto put = [&](const char* n, float v) { model->setFloat(model->nameToId(n), v); };
        // Set once and not again in the loop, so it ends at 0 only if a check found the position
        // frozen and cleared it.
        put("HostIsPlaying", 1.0f);
        // Each tick starts with "HostIsDriving" at 0.5, neither answer, so a
        // check shows as a change.
        std::vector<int32_t> checks;
        float driving = 0.5f;
        for (int32_t tick = 1; tick <= 40; ++tick)
        {
            if (c.fPositionMoves)
                put("HostPosition", static_cast<float>(tick));
            if (c.fStampMoves)
                put("TimeStamp", static_cast<float>(tick * 64));
            put("HostIsDriving", 0.5f);
            idle.watchHost();
            if (value("HostIsDriving") != 0.5f)
            {
                checks.push_back(tick);
                driving = value("HostIsDriving");
            }
        }
        // The first check comes at tick 4, then 4 + 16 = 20 and 20 + 16 = 36; the next would be
        // 52, after the loop's end.
        EXPECT_EQ(checks, (std::vector<int32_t>{4, 20, 36}));
        EXPECT_EQ(value("HostIsPlaying"), c.fPlayingAfter);
        EXPECT_EQ(driving, c.fDrivingAfter);
    }
}

// ---- Trace ring ---------------------------------------------------------------

TEST_F(GUIIdle, TraceTextsHoldTheNewestLineFirstAndAreCopiedOnlyWhenTheRingMoved)
{
    for (int i = 1; i <= cGUIIdle::kTraceTexts; ++i)
        fModel->create(("traceText" + std::to_string(i)).c_str(), Model::kTypeString);
    for (int line = 1; line <= 12; ++line)
        bigDebugTraceSink(("line " + std::to_string(line)).c_str(), 0);
    fIdle.copyTraceRing();
    for (int i = 1; i <= cGUIIdle::kTraceTexts; ++i)
        EXPECT_EQ(text(("traceText" + std::to_string(i)).c_str()), "line " + std::to_string(13 - i)) << i;

    // Unmoved ring: nothing is written, so a script's own text stays.
    fModel->setString(fModel->nameToId("traceText1"), "mine", -1);
    fIdle.copyTraceRing();
    EXPECT_EQ(text("traceText1"), "mine");
}

TEST_F(GUIIdle, AMissingTraceTextFailsWithTheStoresErrorAndRestoresTheMonitor)
{
    // Only the first four targets exist, so the copy fails in the middle, at the fifth.
    for (int i = 1; i <= 4; ++i)
        fModel->create(("traceText" + std::to_string(i)).c_str(), Model::kTypeString);
    fModel->setMonitorEnabled(true);
    bigDebugTraceSink("a line", 0);
    try
    {
        fIdle.copyTraceRing();
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "No such model param: traceText5");
    }
    // setMonitorEnabled returns the previous state, so true here shows that the failed copy
    // switched the monitor back on before the exception left it.
    EXPECT_TRUE(fModel->setMonitorEnabled(true));
    // Nothing moved since, yet the failed copy is tried again.
    fModel->create("traceText5", Model::kTypeString);
    // The ring has not moved since the failure. If the failed attempt had marked it as copied,
    // this call would return quietly; instead it gets past the fifth text and fails at the next
    // missing one.
    EXPECT_THROW(fIdle.copyTraceRing(), std::runtime_error);
}

TEST_F(GUIIdle, TraceTextsCopiedWhileAnotherThreadTracesAreWholeLines)
{
    for (int i = 1; i <= cGUIIdle::kTraceTexts; ++i)
        fModel->create(("traceText" + std::to_string(i)).c_str(), Model::kTypeString);
    // Lines of one repeated letter and a fixed length: a torn copy mixes
    // letters or lengths.
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::string line(3000, 'a');
        for (int n = 0; n < 20000; ++n)
        {
            std::fill(line.begin(), line.end(), static_cast<char>('a' + n % 26));
            bigDebugTraceSink(line.c_str(), 0);
        }
        done = true;
    });
    int copies = 0;
    // Runs until the writer has finished and at least 50 copies were made, so a writer that ends
    // early does not cut the test short.
    while (!done || copies < 50)
    {
        fIdle.copyTraceRing();
        ++copies;
        for (int i = 1; i <= cGUIIdle::kTraceTexts; ++i)
        {
            const std::string t = text(("traceText" + std::to_string(i)).c_str());
            // A text stays empty until the ring holds enough lines to reach it.
            if (t.empty())
                continue;
            ASSERT_EQ(t.size(), 3000u);
            // Every character must equal the first; any other letter means that two lines were
            // mixed.
            ASSERT_EQ(t.find_first_not_of(t[0]), std::string::npos);
        }
    }
    writer.join();
}

// ---- Command lines --------------------------------------------------------------

TEST_F(GUIIdle, TwoBroadcastsReachCommandLineInTwoTicksEachAfterTheEmptyText)
{
    cPevrelBroadcastCallback listener;
    cTextRecorder recorder(fModel, "CommandLine");
    broadcastMessage("first");
    broadcastMessage("second");
    // The store tells only of real changes, so the empty text shows between
    // two commands, not before the first.
    fIdle.deliverCommandLine();
    EXPECT_EQ(recorder.fTexts, (std::vector<std::string>{"first"}));
    fIdle.deliverCommandLine();
    EXPECT_EQ(recorder.fTexts, (std::vector<std::string>{"first", "", "second"}));
    // With no message waiting, the call must write nothing at all. Clearing the text here would
    // add a fourth entry to the recorder.
    fIdle.deliverCommandLine();
    EXPECT_EQ(recorder.fTexts.size(), 3u);
}

// ---- MIDI recording ----------------------------------------------------------------

/// A recording session: the host values, a scratch pad filled on another
/// thread, and the take as the MIDI text reads back.
class Recording : public GUIIdle
{
protected:
    // The thread is joined before the return, so the events are complete in the scratch pad when
    // the test next polls, and the outcome does not depend on timing.
    void push(std::vector<PlugWrap::cMidiEvent> iEvents)
    {
        // The recorder block pushes on the audio thread.
        std::thread([&] {
            for (const PlugWrap::cMidiEvent& e : iEvents)
                fModel->getMidiScratchPad()->push(e);
        }).join();
    }
    // The poll after setting the flag is what opens the take; events pushed afterwards belong to
    // it.
    void start()
    {
        set("RecordingMidi", 1.0f);
        fIdle.pollRecording();
    }
    // As in start(), the flag alone does nothing: the next poll sees it cleared, ends the take and
    // publishes the text.
    void stop()
    {
        set("RecordingMidi", 0.0f);
        fIdle.pollRecording();
    }
    /// The recorded events as "RecordedMidiEvents" holds them.
    std::vector<PlugWrap::cMidiEvent> recordedRows()
    {
        // The string object holds raw event bytes, eight per event: a four-byte time and four
        // single bytes. These can include zeros, so the rows are copied by size and not read as
        // text.
        const int32_t id = fModel->nameToId("RecordedMidiEvents");
        std::vector<PlugWrap::cMidiEvent> events(static_cast<std::size_t>(fModel->getStringSize(id)) / 8);
        fModel->copyString(id, events.data(), static_cast<int32_t>(events.size() * 8));
        return events;
    }
    /// "RecordedMidiText" read back as a file.
    cMidiFile textAsFile()
    {
        const std::string hex = text("RecordedMidiText");
        cMidiFile file;
        cMidiParserReadTextMem source(hex.c_str());
        EXPECT_EQ(readMidiFile(file, source), kMidiReadOk) << hex;
        return file;
    }
};

// Status 0x90 is a note-on on the first MIDI channel, here with velocity 100. The time is the
// number of ticks since the previous event, not a position in the take.
PlugWrap::cMidiEvent on(int32_t iDelta, uint8_t iNote = 36) { return {iDelta, 0x90, iNote, 100, 0}; }
PlugWrap::cMidiEvent off(int32_t iDelta, uint8_t iNote = 36) { return {iDelta, 0x80, iNote, 0, 0}; }

// The meaning of fTime depends on the source: pushed events and file tracks hold deltas, recorded
// rows hold absolute ticks. The same three events read 10, 5, 480 in the file and 10, 15, 495 in
// the rows.
std::vector<int32_t> times(const std::vector<PlugWrap::cMidiEvent>& iEvents)
{
    std::vector<int32_t> result;
    for (const PlugWrap::cMidiEvent& e : iEvents)
        result.push_back(e.fTime);
    return result;
}

TEST_F(Recording, EventsBecomeAbsoluteRowsAndTheMidiTextAtEachNoteOffAndTheStop)
{
    set("RecordedMidiTrimBegSecs", 0.0f);
    set("HostTempo", 100.0f);
    cTextRecorder texts(fModel, "RecordedMidiText");
    start();
    push({on(10), {5, 0xB0, 7, 64, 0}, off(480)});
    fIdle.pollRecording();
    EXPECT_EQ(times(recordedRows()), (std::vector<int32_t>{10, 15, 495}));
    EXPECT_EQ(recordedRows()[1].fStatus, 0xB0);
    // The note-off published the take so far.
    ASSERT_EQ(texts.fTexts.size(), 2u); // the marker, then the text
    // The store reports only real changes, so writing the marker first makes sure that listeners
    // are told of the text even when it equals the one before.
    EXPECT_EQ(texts.fTexts[0], "force notification");

    cMidiFile file = textAsFile();
    // The division is the number of ticks per quarter note, the 1920 on which the tick arithmetic
    // in the tests below is based.
    EXPECT_EQ(file.fDivision, 1920);
    EXPECT_EQ(file.fTempo, 600000); // 60000000 / 100
    ASSERT_EQ(file.fTracks.size(), 1u);
    EXPECT_EQ(times(file.fTracks[0].fEvents), (std::vector<int32_t>{10, 5, 480}));

    push({on(100, 38)});
    fIdle.pollRecording();
    EXPECT_EQ(texts.fTexts.size(), 2u); // no note-off, nothing published
    stop();
    // The stop publishes again, marker and text, so two entries become four, and the note-on still
    // waiting since the last note-off is now in the file.
    EXPECT_EQ(texts.fTexts.size(), 4u);
    EXPECT_EQ(times(textAsFile().fTracks[0].fEvents), (std::vector<int32_t>{10, 5, 480, 100}));
}

TEST_F(Recording, NoteOffsBeforeTheFirstOtherEventAreDropped)
{
    set("RecordedMidiTrimBegSecs", 0.0f);
    start();
    push({off(30), off(40, 38), on(50), off(60)});
    fIdle.pollRecording();
    // The dropped note-offs take their deltas with them: the first row is at 50 and not at 30 + 40
    // + 50 = 120, and the next at 50 + 60 = 110.
    EXPECT_EQ(times(recordedRows()), (std::vector<int32_t>{50, 110}));
    EXPECT_EQ(recordedRows()[0].fStatus, 0x90);
}

TEST_F(Recording, TrimModesShapeTheFirstEvents)
{
    struct sTrimCase
    {
        const char* fName;
        float fTrimSeconds;
        std::vector<PlugWrap::cMidiEvent> fEvents;
        std::vector<int32_t> fRows;
    };
    const PlugWrap::cMidiEvent control = {700, 0xB0, 1, 2, 0};
    // In the half-second case the first note-on uses up 1000 of the 1920 ticks and lands at 0,
    // leaving 920. The note-off keeps its 500. The next note-on gives up the remaining 920 of its
    // 1000 and comes 80 later, at 580, and the last one keeps its 300 and lands at 880. In the
    // first case both control events and the first note-on itself land at 0, and only the second
    // note-on keeps its delta.
    const sTrimCase cases[] = {
        // Negative: everything before the first note-on starts at 0.
        {"before the first note-on", -1.0f, {control, {300, 0xB0, 1, 3, 0}, on(200), on(100)}, {0, 0, 0, 100}},
        {"none", 0.0f, {control, on(200)}, {700, 900}},
        // 0.5 s at 120 bpm: 0.5 x 1920 x 120 / 60 + 0.5 = 1920 ticks, taken
        // from the first events' deltas; note-offs keep theirs meanwhile.
        {"half a second", 0.5f, {on(1000), off(500), on(1000), on(300)}, {0, 500, 580, 880}},
        {"NaN trims nothing", std::numeric_limits<float>::quiet_NaN(), {on(1000), on(5)}, {1000, 1005}},
    };
    for (const sTrimCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        Model::tStorePtr model = Model::createStore(200);
        // set() and push() work through fModel, so it is pointed at the new store to make them
        // serve the local idle object. The fixture's own fIdle plays no part here.
        fModel = model;
        cGUIIdle idle(model);
        set("RecordedMidiTrimBegSecs", c.fTrimSeconds);
        set("RecordingMidi", 1.0f);
        idle.pollRecording();
        push(c.fEvents);
        idle.pollRecording();
        EXPECT_EQ(times(idle.getRecordedEvents()), c.fRows);
    }
}

TEST_F(Recording, ATakeWithoutNoteOnStopsWithTheMarkerThenTheEmptyText)
{
    start();
    push({{10, 0xB0, 1, 2, 0}});
    fIdle.pollRecording();
    // Attached only now, after the take was polled, so the list holds just what the stop writes.
    cTextRecorder texts(fModel, "RecordedMidiText");
    stop();
    EXPECT_EQ(texts.fTexts, (std::vector<std::string>{"force notification", ""}));
}

TEST_F(Recording, HostStopAndRewindEndTheTake)
{
    // Host stop: only when asked to.
    set("HostIsPlaying", 1.0f);
    start();
    set("HostIsPlaying", 0.0f);
    fIdle.pollRecording();
    EXPECT_EQ(number("RecordingMidi"), 1.0f);
    set("RecordingMidiStopOnHostStop", 1.0f);
    set("HostIsPlaying", 1.0f);
    // This poll lets the idle object see the host playing before the flag drops. The take ends on
    // that change from playing to stopped.
    fIdle.pollRecording();
    set("HostIsPlaying", 0.0f);
    fIdle.pollRecording();
    EXPECT_EQ(number("RecordingMidi"), 0.0f);

    // Rewind behind the first event's host position: stopped, rows emptied.
    set("HostPosition", 8.0f);
    start();
    push({on(10)});
    // This poll takes in the first event while the host stands at 8, the position that the later 2
    // is compared with. Stopping on a rewind is on by default, so the test does not set it.
    fIdle.pollRecording();
    set("HostPosition", 2.0f);
    fIdle.pollRecording();
    EXPECT_EQ(number("RecordingMidi"), 0.0f);
    EXPECT_TRUE(fIdle.getRecordedEvents().empty());
}

TEST_F(Recording, PositionAndBarLengthFollowTheirFormulas)
{
    struct sLengthCase
    {
        float fRatio;
        int32_t fTotal;
        float fBeats;
    };
    // 4h x int(int(total / 1920 + 1) / 4h + 1).
    const sLengthCase cases[] = {{1.0f, 0, 4.0f}, {1.0f, 5760, 8.0f}, {1.0f, 7680, 8.0f}, {0.75f, 5760, 6.0f},
                                 {1.5f, 1920 * 12, 18.0f}};
    // With h the ratio, 0.75 and 5760 ticks give 5760 / 1920 + 1 = 4 beats against bars of 3: 4 /
    // 3 + 1 is cut to 2 bars, so 6 beats. For a ratio of 1 the same 5760 ticks already give 4 / 4
    // + 1 = 2 bars, because an event exactly three quarter notes in counts as the fourth beat.
    for (const sLengthCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.fRatio << " " << c.fTotal);
        set("RecordingMidi", 0.0f);
        // Ends the take of the previous case, so that the following start() opens a new one with
        // this case's ratio.
        fIdle.pollRecording();
        set("HostTimeSignRatio", c.fRatio);
        set("RecordedMidiTrimBegSecs", 0.0f);
        start();
        push({on(c.fTotal)});
        fIdle.pollRecording();
        EXPECT_EQ(number("RecordedMidiBeatLength"), c.fBeats);
    }

    // 120 bpm at 48 kHz: one second after the first event is 2 quarter notes.
    set("HostTempo", 120.0f);
    set("SampleRate", 48000.0f);
    set("TimeStamp", 16777216.0f - 24000.0f); // the stamp wraps meanwhile
    stop();
    start();
    push({on(0)});
    fIdle.pollRecording();
    set("TimeStamp", 24000.0f);
    // The stamp went from 24000 below the wrap to 24000 above it, which is 48000 samples or one
    // second. At 120 bpm that is 2 quarter notes of 1920 ticks, so 3840. A plain difference of the
    // two stamps would be negative.
    fIdle.pollRecording();
    EXPECT_NEAR(number("RecordedMidiPosition"), 3840.0f, 0.5f);
}

TEST_F(Recording, NonPositiveDivisorsSkipTheirStep)
{
    set("HostTempo", 0.0f);
    set("SampleRate", 0.0f);
    set("HostTimeSignRatio", 0.0f);
    set("RecordedMidiTrimBegSecs", 0.5f);
    set("RecordedMidiBeatLength", 3.0f);
    start();
    push({on(100)});
    fIdle.pollRecording();
    fIdle.pollRecording();
    // 500000 microseconds per quarter note is 120 bpm, so a tempo that cannot be divided by leaves
    // this value in the file. The position stays at 0 and the bar length at the 3 set above, since
    // their steps are skipped as well.
    EXPECT_EQ(fIdle.getRecordingFile().fTempo, 500000);
    EXPECT_EQ(number("RecordedMidiPosition"), 0.0f);
    EXPECT_EQ(number("RecordedMidiBeatLength"), 3.0f);
    set("HostTempo", -120.0f);
    set("SampleRate", std::numeric_limits<float>::quiet_NaN());
    set("HostTimeSignRatio", -1.0f);
    // The second round covers negative values and NaN. NaN compares false with everything, so a
    // guard that only asks for "zero or less" would let it through to the division.
    stop();
    start();
    push({on(100)});
    fIdle.pollRecording();
    fIdle.pollRecording();
    EXPECT_EQ(fIdle.getRecordingFile().fTempo, 500000);
    EXPECT_EQ(number("RecordedMidiPosition"), 0.0f);
    EXPECT_EQ(number("RecordedMidiBeatLength"), 3.0f);
}

TEST_F(Recording, AStoppedTakeIsPaddedToAQuarterNoteOfTheFileUnlessTrimmedAtTheEnd)
{
    struct sPadCase
    {
        const char* fName;
        float fTrimEnd;
        float fPosition;
        int32_t fTotal;
        int32_t fPadding;
    };
    // Position 2000 is nearest to the first quarter note, 1920. A take of 1000 ticks is filled up
    // to it, but one of 2500 already lies beyond it and moves on to the next, 3840. A set end trim
    // switches the padding off.
    const sPadCase cases[] = {
        {"nearest quarter above the take", 0.0f, 2000.0f, 1000, 920},  // 1920 - 1000
        {"nearest quarter below the take", 0.0f, 2000.0f, 2500, 1340}, // 3840 - 2500
        {"already on a quarter", 0.0f, 3840.0f, 3840, 0},
        {"trimmed at the end", 1.0f, 2000.0f, 1000, 0},
    };
    for (const sPadCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        set("RecordedMidiTrimBegSecs", 0.0f);
        set("RecordedMidiTrimEnd", c.fTrimEnd);
        start();
        push({on(c.fTotal)});
        fIdle.pollRecording();
        set("RecordingMidi", 0.0f);
        set("RecordedMidiPosition", c.fPosition);
        // The stopping poll works from the position written just before it, so the expected
        // padding does not depend on the time stamp.
        fIdle.pollRecording();
        EXPECT_EQ(textAsFile().fTracks[0].fEndPadding, c.fPadding);
    }
}

} // namespace
