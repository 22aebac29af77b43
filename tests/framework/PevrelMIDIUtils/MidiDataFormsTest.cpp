/*
 * Checks the conversions between three forms of MIDI data: a Lua table, a cMidiFile and the
 * sequencer's flat event list. Script chunks or hand-built tracks go in, and the results are
 * mostly compared as one line of text from describe. File tracks hold delta times at the file's
 * own division, while sequencer events hold absolute ticks at 1920 per quarter note. Time
 * signature denominators are stored in the file as powers of two, so 6/8 reads as 6/3.
 */
#include "PevrelMIDIUtils/MidiDataForms.h"

#include "../../audio/MidiFile/SmfTestSupport.h"
#include "LogUtils/Trace.h"
#include "Scripting/Binding/LuaState.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace SmfTest;
using Diluculum::LuaState;
using Diluculum::LuaValue;
using PlugWrap::cMidiEvent;

namespace {

class MidiDataForms : public ::testing::Test
{
protected:
    void SetUp() override { TraceDetail::setTraceConsole(&fSilent); }
    // Runs before the fixture's members are destroyed, so the global console pointer never
    // outlives fSilent.
    void TearDown() override { TraceDetail::setTraceConsole(nullptr); }

    /// The value a script chunk returns.
    LuaValue script(const std::string& iChunk) { return fLua.doString(iChunk).at(0); }

    LuaState fLua;
    TraceDetail::cSilentTraceConsole fSilent;
};

// Covers the conversions that change a value: status and channel merge into one byte (0x90 and 9
// give 99), the delta 5.9 is cut to 5, and 90 bpm becomes 60000000 / 90 = 666666 microseconds, cut
// rather than rounded.
const char* kTableScript = R"(
return { tempo = 90, timeSignature = {6, 8, 24, 8}, deltaTicksPerQuarterNote = 480,
  tracks = {
    { name = "Drums", endPadding = 12, events = {
      { delta = 0, status = 0x90, channel = 9, data1 = 36, data2 = 100 },
      { delta = 240, status = 0x80, channel = 9, data1 = 36, data2 = 0 } } },
    { name = "", endPadding = 0, events = { { delta = 5.9, status = 0xC0, channel = 1, data1 = 7, data2 = 0 } } } } }
)";

// Converts a file and checks on the way that fEventCount agrees with the vector's size, so each
// caller gets that check too.
std::vector<cMidiEvent> sequenced(const cMidiFile& iFile, int32_t* oLength = nullptr)
{
    cKWSequencerData data;
    toSequencerData(iFile, data);
    if (oLength)
        *oLength = data.fLength;
    EXPECT_EQ(data.fEventCount, static_cast<int32_t>(data.fEvents.size()));
    return data.fEvents;
}

// Puts the events unchanged into a track, so the number before each event is its absolute
// sequencer tick, not a delta. The cut after the first colon drops the header and padding but
// keeps the leading space, and no events give an empty string.
std::string fileEventsText(const std::vector<cMidiEvent>& iEvents)
{
    cMidiFile file;
    file.fTracks.push_back(makeTrack("", iEvents));
    const std::string all = describe(file);
    return all.substr(all.find(':') + 1);
}

} // namespace

TEST_F(MidiDataForms, ScriptTablesAndFilesConvertBothWays)
{
    cMidiFile file;
    LuaTableToMidiFile(script(kTableScript), file);
    EXPECT_EQ(describe(file), "div 480 tempo 666666 ts 6/3/24/8 | 'Drums' pad 12: 0 99 24 64, 240 89 24 00 | '' pad 0: 5 C1 07 00");

    // Back into a script: the script sees the file's fields.
    LuaValue table;
    MidiFileToLuaTable(file, table);
    fLua.setGlobal("midi", table);
    const LuaValue seen = script(R"(
      local t = midi.tracks[1].events[2]
      return string.format("%.3f %d %d %d %s %d %d %d %d %d", midi.tempo, midi.timeSignature[1], midi.timeSignature[2],
        midi.deltaTicksPerQuarterNote, midi.tracks[1].name, #midi.tracks, t.delta, t.status, t.channel, t.data1))");
    // The status byte 89 comes apart again into 128 and channel 9. The tempo is 60000000 / 666666,
    // slightly above 90, hence the fixed three decimals.
    EXPECT_EQ(seen.asString(), "90.000 6 8 480 Drums 2 240 128 9 36");

    cMidiFile again;
    LuaTableToMidiFile(fLua.getGlobal("midi"), again);
    EXPECT_EQ(describe(again), describe(file));
}

TEST_F(MidiDataForms, ScriptTempoBecomesMicrosecondsAndBadTemposTheDefault)
{
    // Zero, negative, infinite and NaN tempos all fall back to 500000, which is 120 bpm. 7 bpm
    // gives 8571428.57 and is cut to 8571428.
    const std::pair<const char*, int32_t> kCases[] = {
        {"120", 500000}, {"7", 8571428}, {"0", 500000}, {"-5", 500000}, {"1/0", 500000}, {"0/0", 500000},
    };
    for (const auto& [tempo, micros] : kCases)
    {
        SCOPED_TRACE(tempo);
        cMidiFile file;
        LuaTableToMidiFile(script(std::string("return { tempo = ") + tempo +
                                  ", timeSignature = {4, 4, 24, 8}, deltaTicksPerQuarterNote = 96, tracks = {} }"),
                           file);
        EXPECT_EQ(file.fTempo, micros);
    }
}

TEST_F(MidiDataForms, BadDivisorsAndMismatchedEntriesThrowKeepingWhatWasFilled)
{
    cMidiFile file;
    try
    {
        // The second number of the signature must be a power of two. 3 is not, but the tempo and
        // the numerator are stored before the throw.
        LuaTableToMidiFile(script("return { tempo = 60, timeSignature = {3, 3, 24, 8} }"), file);
        ADD_FAILURE() << "no throw";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "LuaTableToMidiFile() Invalid Timesign Divisor");
    }
    EXPECT_EQ(file.fTempo, 1000000);
    EXPECT_EQ(file.fTimeSigNumerator, 3);

    cMidiFile partial;
    EXPECT_THROW(LuaTableToMidiFile(script(R"(return { tempo = 120, timeSignature = {4, 4, 24, 8},
        deltaTicksPerQuarterNote = 96, tracks = {
          { name = "a", endPadding = 1, events = { { delta = 1, status = 0x90, channel = 0, data1 = 1, data2 = 2 } } },
          { name = "b", endPadding = 2, events = { { delta = 3, status = 0x90, channel = 1, data1 = 4, data2 = 5 },
                                                   { delta = 6, status = 0x90, channel = 1, data1 = "x", data2 = 7 } } } } })"),
                                    partial),
                 Diluculum::TypeMismatchError);
    // Fields are filled in order until the bad one. The last event already has its delta 6 and
    // status 91 when data1 fails, so both data bytes stay 0 and the 7 is never stored.
    EXPECT_EQ(describe(partial), "div 96 tempo 500000 ts 4/2/24/8 | 'a' pad 1: 1 90 01 02 | 'b' pad 2: 3 91 04 05, 6 91 00 00");

    cMidiFile missing;
    EXPECT_THROW(LuaTableToMidiFile(script("return { tempo = 120 }"), missing), Diluculum::TypeMismatchError);
    EXPECT_EQ(missing.fTempo, 500000);
}

TEST_F(MidiDataForms, SequencerTicksFollowTheDivisionAndSortByTickKindAndVelocity)
{
    struct sCase
    {
        const char* fWhat;
        int32_t fDivision;
        std::vector<cMidiTrack> fTracks;
        std::string fEvents;
    };
    // Ticks scale by 1920 / division, so delta 1 at division 96 becomes 20. The paddings make the
    // tracks long enough that the events lie within the rounded length. In the third case note 23
    // comes before 26 at equal velocity, although its track lists them the other way round.
    const sCase kCases[] = {
        {"division 960, delta 480", 960, {makeTrack("", {ev(480, 0x90, 1, 1)}, 3360)}, " 960 90 01 01"},
        {"division 96, delta 1", 96, {makeTrack("", {ev(1, 0x90, 1, 1)}, 95)}, " 20 90 01 01"},
        {"track order at one tick, the controller first, velocity 90 before 100", 960,
         {makeTrack("", {ev(10, 0x90, 36, 100)}, 1910), makeTrack("", {ev(10, 0x90, 38, 90), ev(0, 0x90, 35, 90)}),
          makeTrack("", {ev(10, 0xB0, 4, 64), ev(0, 0x80, 1, 0)})},
         " 20 B0 04 40, 20 80 01 00, 20 90 23 5A, 20 90 26 5A, 20 90 24 64"},
        {"other equal kinds keep track order", 960,
         {makeTrack("", {ev(0, 0x80, 9, 0)}), makeTrack("", {ev(0, 0x80, 2, 0)})}, " 0 80 09 00, 0 80 02 00"},
        {"deltas read unsigned, ticks saturate", 1920, {makeTrack("", {ev(-1, 0x90, 1, 1)})}, " 2147483647 90 01 01"},
        {"division 0 gives nothing", 0, {makeTrack("", {ev(0, 0x90, 1, 1)}, 100)}, ""},
    };
    for (const sCase& c : kCases)
    {
        SCOPED_TRACE(c.fWhat);
        cMidiFile file;
        file.fDivision = c.fDivision;
        file.fTracks = c.fTracks;
        EXPECT_EQ(fileEventsText(sequenced(file)), c.fEvents);
    }
}

TEST_F(MidiDataForms, SequencerLengthRoundsToQuarterBarsAndDropsEventsBeyond)
{
    struct sCase
    {
        int32_t fNumerator;
        int32_t fPower;
        int32_t fEnd;
        int32_t fLength;
    };
    // A 4/4 bar has 7680 ticks, so its quarter is 1920. The end rounds up unless it lies only
    // slightly past a boundary: 7775 is 95 over and falls back to 7680, 7777 is 97 over and goes
    // up to 9600. In 3/4 and 6/8 the step is 1440. The power 40 leaves the end unrounded.
    const sCase kCases[] = {
        {4, 2, 7679, 7680}, {4, 2, 7680, 7680}, {4, 2, 7700, 7680}, {4, 2, 7775, 7680}, {4, 2, 7777, 9600},
        {4, 2, 7800, 9600}, {3, 2, 1400, 1440}, {6, 3, 1500, 1440}, {0, 2, 7679, 7680}, {4, 40, 7679, 7679},
        {4, 2, 0, 0},
    };
    for (const sCase& c : kCases)
    {
        SCOPED_TRACE(::testing::Message() << c.fNumerator << "/" << c.fPower << " end " << c.fEnd);
        cMidiFile file;
        file.fDivision = 1920;
        file.fTimeSigNumerator = c.fNumerator;
        file.fTimeSigDenominator = c.fPower;
        // One event sits exactly at the expected length and one a tick later. The padding,
        // negative where needed, brings the track's sum back to fEnd.
        file.fTracks.push_back(makeTrack("", {ev(c.fLength, 0x90, 1, 1), ev(1, 0x90, 2, 1)}, c.fEnd - c.fLength - 1));
        int32_t length = -1;
        const std::vector<cMidiEvent> events = sequenced(file, &length);
        EXPECT_EQ(length, c.fLength);
        ASSERT_EQ(events.size(), 1u) << "an event at the length stays, one after it goes";
        EXPECT_EQ(events[0].fTime, c.fLength);
    }
    cMidiFile none;
    cKWSequencerData data;
    // Leftover events from earlier use must not show up in the count, and a file tempo of 0 must
    // read as 120 bpm.
    data.fEvents.resize(3);
    none.fTempo = 0;
    toSequencerData(none, data);
    EXPECT_EQ(data.fLength, 0);
    EXPECT_EQ(data.fEventCount, 0);
    EXPECT_FLOAT_EQ(data.fTempo, 120.0f);
}

TEST_F(MidiDataForms, SequencerEventsBecomeATrackAtTheFileDivision)
{
    cMidiFile file;
    const std::vector<cMidiEvent> events = {ev(1920, 0x90, 36, 100)};
    // At division 960 the ticks halve: the event moves from 1920 to 960, the length from 3840 to
    // 1920, and the difference of 960 becomes the padding.
    sequencerEventsToMidiFile(events.data(), 1, file, 120.0, 3840, {3, 2, 24, 8});
    EXPECT_EQ(describe(file), "div 960 tempo 500000 ts 3/2/24/8 | '' pad 960: 960 90 24 64");

    // The event at 3840 equals the length and stays. The one at 3841 is left out, and so is the
    // event at 100 that follows it.
    const std::vector<cMidiEvent> many = {ev(0, 0x90, 1, 1), ev(3840, 0x80, 1, 0),
                                          ev(3841, 0x90, 2, 1), ev(100, 0x90, 3, 1)};
    // A second call appends a track and replaces the tempo, here rounded up to 8571429. A
    // signature without four entries leaves the earlier 3/4 in place.
    sequencerEventsToMidiFile(many.data(), 4, file, 7.0, 3840, {1, 2, 3});
    ASSERT_EQ(file.fTracks.size(), 2u);
    EXPECT_EQ(describe(file), "div 960 tempo 8571429 ts 3/2/24/8 | '' pad 960: 960 90 24 64 | '' pad 0: 0 90 01 01, 1920 80 01 00");

    cMidiFile coarse;
    coarse.fDivision = 96;
    // Ticks 10 and 30 are 0.5 and 1.5 at division 96 and round to 1 and 2, written as deltas 1 and
    // 1. The length of 96 leaves a padding of 94.
    const std::vector<cMidiEvent> close = {ev(10, 0x90, 1, 1), ev(30, 0x90, 2, 1)};
    sequencerEventsToMidiFile(close.data(), 2, coarse, 0.0, 1920, {});
    EXPECT_EQ(describe(coarse), "div 96 tempo 500000 ts 4/2/24/8 | '' pad 94: 1 90 01 01, 1 90 02 01");
}
