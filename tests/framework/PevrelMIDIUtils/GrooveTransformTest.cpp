/*
 * Checks the editing of a sequencer's event list and the groove transform that rewrites such a
 * list in place. Lists are built with the on and off helpers, run through the code under test and
 * compared as text, so a failure prints both lists in full. The groove tests set a few parameters
 * through a callback on top of the defaults and start with single steps whose results are worked
 * out by hand. Later ones cover combinations, extreme parameters and hashes over random grooves,
 * where the order of the random draws is part of the recorded result.
 */
#include "PevrelMIDIUtils/GrooveTransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>

using PlugWrap::cMidiEvent;

namespace {

using tEvents = std::vector<cMidiEvent>;

// The channel counts from 0 and is ORed into the low half of the status byte, so it must stay
// within 0 to 15. The default 9 gives status 0x99, which the expected strings show as "99".
cMidiEvent on(int32_t iTime, int iNote, int iVelocity = 100, int iChannel = 9)
{
    return {iTime, static_cast<uint8_t>(0x90 | iChannel), static_cast<uint8_t>(iNote), static_cast<uint8_t>(iVelocity)};
}

// The default velocity 64 is also what the transform gives to note-offs it makes itself, so
// expected strings look the same for both kinds.
cMidiEvent off(int32_t iTime, int iNote, int iVelocity = 64, int iChannel = 9)
{
    return {iTime, static_cast<uint8_t>(0x80 | iChannel), static_cast<uint8_t>(iNote), static_cast<uint8_t>(iVelocity)};
}

// Writes time, status in hex, then both data bytes in decimal: on(0, 36) becomes "0:99 36 100".
// List order is kept, so a comparison also checks the order of events at equal times.
std::string describeEvents(const tEvents& iEvents)
{
    std::string text;
    for (const cMidiEvent& e : iEvents)
    {
        // The longest item, ", -2147483648:FF 255 255", has 24 characters and a terminator, so it
        // fits.
        char item[48];
        std::snprintf(item, sizeof item, "%s%d:%02X %d %d", text.empty() ? "" : ", ", e.fTime, e.fStatus, e.fData1,
                      e.fData2);
        text += item;
    }
    return text;
}

/// Runs the transform with "Enable" on and the given changes to the defaults.
struct sRun
{
    tEvents fEvents;
    // The length after the run, which can differ from the one passed in: the bar count sets it
    // anew and a fraction of a tick is dropped.
    float fLength;
};
// The list is taken by value because FilterAndUpdate changes its list and its length in place; the
// caller's events stay as they were and can be compared with the result.
sRun transform(tEvents iEvents, float iLength, const std::function<void(tGrooveParams&)>& iSet = {},
               int32_t iNumerator = 4, int32_t iDenominator = 4)
{
    tGrooveParams params = grooveParamDefaults();
    params[kGrooveEnable] = 1.0f;
    // Calling an empty std::function throws, so the default argument must be skipped. The callback
    // runs after Enable is set and could therefore turn it off again.
    if (iSet)
        iSet(params);
    FilterAndUpdate(iLength, iEvents, params, iNumerator, iDenominator);
    return {iEvents, iLength};
}

/// A one-bar groove: kick, snare, hi-hat with their note-offs.
tEvents groove()
{
    // A 4/4 bar is 7680 ticks here, so the hits at 0, 1920, 3840 and 5760 fall on the four beats.
    // The list is in time order, with two note-ons sharing time 0.
    return {on(0, 36), on(0, 49, 70), off(100, 36), off(100, 49), on(1920, 38, 90), off(2000, 38),
            on(3840, 36, 110), off(3940, 36), on(5760, 38, 80), off(5860, 38)};
}

} // namespace

TEST(SequencerEditing, DeleteEventTakesTheNoteOffOfANoteOn)
{
    cKWGUISequencerData data;
    // The note-off at 30 has the right note but channel 3, so the kick on channel 9 must pass over
    // it and take the one at 40.
    data.fEvents = {on(0, 36, 0), on(0, 36), on(10, 38), off(20, 38), off(30, 36, 64, 3), off(40, 36)};
    data.DeleteEvent(0); // velocity 0: only itself
    EXPECT_EQ(describeEvents(data.fEvents), "0:99 36 100, 10:99 38 100, 20:89 38 64, 30:83 36 64, 40:89 36 64");
    data.DeleteEvent(0); // the next note-off of its note and channel, several events later
    EXPECT_EQ(describeEvents(data.fEvents), "10:99 38 100, 20:89 38 64, 30:83 36 64");
    // Three events are left, so 3 is the first index past the end. Negative and huge indexes must
    // leave the list alone too.
    for (const int32_t outside : {-1, 3, std::numeric_limits<int32_t>::max()})
        data.DeleteEvent(outside);
    EXPECT_EQ(data.fEvents.size(), 3u);
}

TEST(SequencerEditing, InsertEventGoesAfterEqualTimes)
{
    cKWGUISequencerData data;
    data.fEvents = {on(0, 36), on(10, 38), on(10, 40), on(20, 42)};
    // The return value is the index the new event landed on. Two events already stand at 10, at
    // indexes 1 and 2, so the new one goes to 3.
    EXPECT_EQ(data.InsertEvent(10, 0x99, 50, 1), 3);
    EXPECT_EQ(data.InsertEvent(-5, 0x99, 51, 1), 0);
    // Two inserts have made the list six events long, so an event later than the rest is appended
    // at index 6.
    EXPECT_EQ(data.InsertEvent(99, 0x99, 52, 1), 6);
    EXPECT_EQ(describeEvents(data.fEvents), "-5:99 51 1, 0:99 36 100, 10:99 38 100, 10:99 40 100, 10:99 50 1, "
                                      "20:99 42 100, 99:99 52 1");
}

TEST(SequencerEditing, DeleteDoublesKeepsTheLoudestOfRepeatedEvents)
{
    cKWGUISequencerData data;
    // The kicks of 50 and 90 merge into one of 90 in the first one's place, and the note-off at 5
    // goes with the repeat. The controller pair keeps the larger value, 60.
    data.fEvents = {on(0, 36, 50),  on(0, 36, 90), on(0, 38, 10), {0, 0xB9, 4, 20}, {0, 0xB9, 4, 60},
                    off(5, 36),     off(6, 36),    on(7, 36, 0),  on(7, 36, 0)};
    data.DeleteDoubles();
    // The second kick goes with the first note-off after it; note-ons of
    // velocity 0 are not merged.
    EXPECT_EQ(describeEvents(data.fEvents), "0:99 36 90, 0:99 38 10, 0:B9 4 60, 6:89 36 64, 7:99 36 0, 7:99 36 0");
}

/// The merge as it was first written, one repeat erased at a time (each
/// erase of a note-on also erasing the first note-off after it): the
/// reference the one-pass merge must match, in or out of time order.
tEvents deleteDoublesOneAtATime(tEvents ioEvents)
{
    // True for velocity 0 as well, so callers that need a sounding note test fData2 themselves.
    auto isOn = [](const cMidiEvent& e) { return (e.fStatus & 0xF0) == 0x90; };
    auto erase = [&](size_t iIndex) {
        // A copy, because the erase moves later events down into this place and the note and
        // channel are still needed for the search.
        const cMidiEvent removed = ioEvents[iIndex];
        ioEvents.erase(ioEvents.begin() + static_cast<std::ptrdiff_t>(iIndex));
        // Controllers and silent note-ons have no partner to take along.
        if (!isOn(removed) || removed.fData2 == 0)
            return;
        // The search starts at iIndex itself, since the event that followed the erased one now
        // stands there.
        for (size_t i = iIndex; i < ioEvents.size(); ++i)
        {
            const cMidiEvent& e = ioEvents[i];
            // A partner has the same channel and note, and is either a real note-off or a note-on
            // of velocity 0, which MIDI treats as one.
            if ((e.fStatus & 0x0F) == (removed.fStatus & 0x0F) && e.fData1 == removed.fData1 &&
                ((e.fStatus & 0xF0) == 0x80 || (isOn(e) && e.fData2 == 0)))
            {
                ioEvents.erase(ioEvents.begin() + static_cast<std::ptrdiff_t>(i));
                return;
            }
        }
    };
    for (size_t i = 0; i < ioEvents.size(); ++i)
    {
        // Sounding note-ons and controllers can start a merge; note-offs, silent note-ons and
        // other statuses are passed over.
        if (!(isOn(ioEvents[i]) && ioEvents[i].fData2 > 0) && (ioEvents[i].fStatus & 0xF0) != 0xB0)
            continue;
        size_t j = i + 1;
        // The run ends at the first event with another time, even if the same time comes up again
        // later in the list. The size is read anew on each pass because erase shortens the list by
        // one or two.
        while (j < ioEvents.size() && ioEvents[j].fTime == ioEvents[i].fTime)
        {
            // Equal status means equal channel too. Velocity is not looked at, so a silent note-on
            // after a sounding one at the same time counts as a repeat and goes without a partner.
            if (ioEvents[j].fStatus == ioEvents[i].fStatus && ioEvents[j].fData1 == ioEvents[i].fData1)
            {
                ioEvents[i].fData2 = std::max(ioEvents[i].fData2, ioEvents[j].fData2);
                // j stays put afterwards, as the next event has moved into its place. What erase
                // removes lies at or after j, so the event at i does not move.
                erase(j);
                continue;
            }
            ++j;
        }
    }
    return ioEvents;
}

TEST(SequencerEditing, DeleteDoublesMergesAsErasingOneRepeatAtATimeDid)
{
    // Few times, notes and channels, so repeats, note-offs taken along and
    // lists out of time order (a note-off that goes joins two runs) are common.
    std::mt19937 random(51);
    // Note-on and note-off on two channels, and a controller on the first, so some events match in
    // note but not in channel.
    const uint8_t kStatuses[] = {0x90, 0x80, 0xB0, 0x91, 0x81};
    for (int round = 0; round < 20000; ++round)
    {
        tEvents events;
        // From 0 to 23 events, so the empty list is tried as well. With a single possible time the
        // whole list is one run.
        const auto count = random() % 24;
        const auto times = 1 + random() % 3;
        // A braced list is evaluated from left to right, so the draws for time, status and data
        // come in a fixed order. Velocities are 0, 1 or 2, which makes silent note-ons frequent.
        for (uint32_t k = 0; k < count; ++k)
            events.push_back({static_cast<int32_t>(random() % times), kStatuses[random() % 5],
                              static_cast<uint8_t>(random() % 2), static_cast<uint8_t>(random() % 3)});
        cKWGUISequencerData data;
        data.fEvents = events;
        data.DeleteDoubles();
        const tEvents expected = deleteDoublesOneAtATime(events);
        // Stops at the first difference: the failure shows the input and both results, and
        // thousands of further rounds would only bury it.
        if (describeEvents(data.fEvents) != describeEvents(expected))
        {
            ADD_FAILURE() << "input " << describeEvents(events) << "\n got " << describeEvents(data.fEvents) << "\n expected "
                          << describeEvents(expected);
            return;
        }
    }
}

TEST(SequencerEditing, DeleteDoublesJoinsRunsOnlyForTheFirstsAtOrAfterTheOneTakingTheNoteOff)
{
    // The kick's repeat takes the note-off at 6 along. The snare's first was
    // merged before that note-off went, so its run ended there and the later
    // snare stays; the hi-hat's first comes after the kick's, so for it the
    // runs join and the later hi-hat is merged.
    cKWGUISequencerData data;
    // The note-off at 6 splits the events at 5 into a run of four and a run of two. Once it is
    // gone, the hi-hat of 20 can reach the one of 80 and takes over its velocity.
    data.fEvents = {on(5, 38, 30), on(5, 36, 50), on(5, 42, 20), on(5, 36, 90), off(6, 36),
                    on(5, 38, 70), on(5, 42, 80)};
    data.DeleteDoubles();
    EXPECT_EQ(describeEvents(data.fEvents), "5:99 38 30, 5:99 36 90, 5:99 42 80, 5:99 38 70");
}

TEST(GrooveTransform, NothingChangesWhenOffOrEmpty)
{
    tGrooveParams params = grooveParamDefaults();
    // With Enable on, this would move the event from 500 to 480, so an unchanged list shows that
    // the main switch overrides the steps' own switches.
    params[kGrooveQuantizeEnable] = 1.0f;
    tEvents events = {on(500, 36)};
    float length = 7680.0f;
    FilterAndUpdate(length, events, params, 4, 4);
    EXPECT_EQ(describeEvents(events), "500:99 36 100");
    params[kGrooveEnable] = 1.0f;
    tEvents none;
    FilterAndUpdate(length, none, params, 4, 4);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(length, 7680.0f);
}

TEST(GrooveTransform, EnableAloneOnlyTurnsSilentNoteOnsIntoNoteOffsAndKeepsTheLength)
{
    // The silent note-on keeps its channel 3 and gets velocity 64. The note-off at 9000 lies
    // beyond the end and is brought back to 7680, and the half tick of the length is dropped.
    const sRun result = transform({on(0, 36), on(100, 36, 0, 3), on(7000, 38), off(9000, 38)}, 7680.5f);
    EXPECT_EQ(describeEvents(result.fEvents), "0:99 36 100, 100:83 36 64, 7000:99 38 100, 7680:89 38 64");
    EXPECT_EQ(result.fLength, 7680.0f);
}

TEST(GrooveTransform, EventsWhoseDataBytesAreNotSevenBitDoNotPass)
{
    struct sHostileCase
    {
        const char* fWhat;
        cMidiEvent fEvent;
    };
    // Data bytes may go up to 127; every case has at least one above that, in a note, a velocity
    // or a controller value.
    const sHostileCase cases[] = {
        {"note-on FF FF", {0, 0x99, 0xFF, 0xFF}},
        {"velocity 0x80", {0, 0x99, 38, 0x80}},
        {"note 0x90", {0, 0x99, 0x90, 100}},
        {"controller value 0xB0", {0, 0xB9, 7, 0xB0}},
    };
    // Full intensity lifts a sounding note to 127 by the formula used in the step cases, floor(126
    // - 0 + 0.5) + 1, so the velocity step is at work while the bad event is in the input.
    const auto loud = [](tGrooveParams& ioParams) { ioParams[kGrooveVelocityIntensity] = 1.0f; };
    const std::string clean = describeEvents(transform({on(0, 36), off(100, 36)}, 7680.0f, loud).fEvents);
    for (const sHostileCase& c : cases)
    {
        SCOPED_TRACE(c.fWhat);
        EXPECT_EQ(describeEvents(transform({on(0, 36), c.fEvent, off(100, 36)}, 7680.0f, loud).fEvents), clean);
    }
}

TEST(GrooveTransform, EachStepAlone)
{
    struct sStepCase
    {
        const char* fName;
        tEvents fIn;
        std::function<void(tGrooveParams&)> fSet;
        const char* fOut;
        // Cases that leave this out get one 4/4 bar. The grid insert case passes 1000: its value 6
        // has bits 1 and 2 set, giving notes at 480 and 960. The first lasts 476 ticks, to 956;
        // the second is cut at 1000.
        float fLength = 7680.0f;
    };
    const sStepCase cases[] = {
        {"quantize: a moved note-off goes a tick earlier", {on(500, 36), off(950, 36), on(960, 38), off(1000, 38)},
         [](tGrooveParams& p) { p[kGrooveQuantizeEnable] = 1.0f; },
         "480:99 36 100, 959:89 36 64, 959:89 38 64, 960:99 38 100"},
        {"quantize by half", {on(500, 36), off(600, 36)},
         [](tGrooveParams& p) {
             p[kGrooveQuantizeEnable] = 1.0f;
             // Half of the way to the grid: 500 is 20 from 480 and moves to 490. The note-off at
             // 600 is 120 from 480, moves to 540 and then one tick earlier, to 539.
             p[kGrooveQuantizeAmount] = 0.5f;
         },
         "490:99 36 100, 539:89 36 64"},
        {"quantize on a grid of BaseTime 8", {on(1000, 36)},
         [](tGrooveParams& p) {
             p[kGrooveQuantizeEnable] = 1.0f;
             p[kGrooveBaseTime] = 8.0f;
         },
         "960:99 36 100"},
        {"swing 0.75 moves the off-beat eighth", {on(0, 36), on(480, 42), on(960, 38)},
         [](tGrooveParams& p) {
             p[kGrooveSwingEnable] = 1.0f;
             // The event at 480 moves by 120 ticks, a quarter of a 480-tick grid step, while those
             // at 0 and 960 keep their times.
             p[kGrooveSwingAmount] = 0.75f;
         },
         "0:99 36 100, 600:99 42 100, 960:99 38 100"},
        {"velocity filter 0.5..1 takes the quiet note with its note-off",
         {on(0, 36, 40), on(0, 38, 64), off(50, 36), off(60, 38)},
         [](tGrooveParams& p) {
             p[kGrooveFilterByVelEnable] = 1.0f;
             p[kGrooveFilterByVelLow] = 0.5f;
         },
         "0:99 38 64, 60:89 38 64"},
        {"velocity filter with low above high keeps the outer velocities",
         {on(0, 36, 20), on(0, 38, 64), on(0, 40, 120)},
         [](tGrooveParams& p) {
             // With the limits crossed, 20 stays as it is not above 26, and 120 stays as it is not
             // below 102; 64 lies between them and goes.
             p[kGrooveFilterByVelEnable] = 1.0f;
             p[kGrooveFilterByVelLow] = 0.8f; // lo 102
             p[kGrooveFilterByVelHigh] = 0.2f; // hi 26
         },
         "0:99 36 20, 0:99 40 120"},
        {"velocity range", {on(0, 36, 100), on(0, 38, 1)},
         [](tGrooveParams& p) {
             p[kGrooveVelocityEnable] = 1.0f;
             // The formula below works on the velocity less one, 0 to 126, around its middle 63:
             // velocity 100 is 36 above it and velocity 1 is 63 below. The factor 0.6 is the width
             // of the range, 0.8 - 0.2.
             p[kGrooveVelocityMin] = 0.2f;
             p[kGrooveVelocityMax] = 0.8f;
         },
         // floor(36 * 0.6 + 63 + 0.5) + 1 = 86; floor(-63 * 0.6 + 63.5) + 1 = 26
         "0:99 36 86, 0:99 38 26"},
        {"intensity up and down", {on(0, 36, 100)},
         [](tGrooveParams& p) { p[kGrooveVelocityIntensity] = 0.75f; },
         // floor(126 - 2 * 27 * 0.25 + 0.5) + 1
         "0:99 36 114"},
        {"intensity down", {on(0, 36, 100)}, [](tGrooveParams& p) { p[kGrooveVelocityIntensity] = 0.25f; },
         // floor(2 * 99 * 0.25 + 0.5) + 1
         "0:99 36 51"},
        {"small accents: up at the beat, none between, down on the half",
         {on(0, 36, 50), on(240, 38, 50), on(480, 42, 100)},
         [](tGrooveParams& p) {
             p[kGrooveAccentuateEnable] = 1.0f;
             // The accent adds 64 on the beat, 50 to 114, and takes 64 away half a beat step
             // later, 100 to 36. At 240, midway between the two, it is zero.
             p[kGrooveAccentuateSmall] = 1.0f;
         },
         "0:99 36 114, 240:99 38 50, 480:99 42 36"},
        {"loop shift by one grid step wraps round the loop", {on(0, 36), on(7440, 38)},
         [](tGrooveParams& p) {
             // One step is 480 ticks. The hit at 7440 reaches 7920, which is past the end at 7680,
             // so it comes back at 240 and now sorts ahead of the kick.
             p[kGrooveTimeWrapEnable] = 1.0f;
             p[kGrooveTimeWrap] = 17.0f / 32.0f; // floor(17 - 15.5) = 1, fine 0.5 adds 0
         },
         "240:99 38 100, 480:99 36 100"},
        {"speed 1 doubles", {on(0, 36), on(1000, 38)}, [](tGrooveParams& p) { p[kGrooveSpeed] = 1.0f; },
         "0:99 36 100, 2000:99 38 100"},
        {"speed 0 halves", {on(0, 36), on(1001, 38)}, [](tGrooveParams& p) { p[kGrooveSpeed] = 0.0f; },
         "0:99 36 100, 501:99 38 100"},
        {"grid clear of kick and hi-hat", {on(0, 36), on(0, 38), on(0, 49), on(0, 60), off(10, 36), off(10, 49)},
         [](tGrooveParams& p) {
             // Offset 0 clears the kick and offset 3 the hi-hats, here note 49. Their note-offs go
             // as well, while the snare and note 60 are untouched.
             p[kGrooveGridClear + 0] = 1.0f;
             p[kGrooveGridClear + 3] = 1.0f;
         },
         "0:99 38 100, 0:99 60 100"},
        {"grid insert of snare on steps 1 and 2 up to the step past the length", {on(0, 36)},
         [](tGrooveParams& p) { p[kGrooveGridInsert + 1] = 6.0f; },
         "0:99 36 100, 480:9F 38 100, 956:8F 38 100, 960:9F 38 100, 1000:8F 38 100", 1000.0f},
    };
    for (const sStepCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        EXPECT_EQ(describeEvents(transform(c.fIn, c.fLength, c.fSet).fEvents), c.fOut);
    }
}

TEST(GrooveTransform, MixerOptionsReplaceNotesByCategory)
{
    struct sMixerCase
    {
        // The category is the offset added to kGrooveMixerTrans, and the option is the value
        // stored there.
        int fCategory;
        int fOption;
        int fIn;
        int fOut;
    };
    // Rows with equal input and output notes check that an option leaves a note alone when it has
    // no replacement for it, as with {1, 3, 61, 61}.
    const sMixerCase cases[] = {
        {1, 1, 45, 60},  {1, 2, 60, 62},  {1, 3, 61, 61},  {1, 3, 63, 63},  {1, 4, 60, 49},  {1, 7, 62, 52},
        {1, 8, 61, 54},  {1, 11, 60, 57}, {1, 8, 63, 48},  {1, 12, 45, 48}, {1, 12, 63, 63}, {1, 13, 60, 60},
        {2, 1, 72, 71},  {2, 1, 66, 65},  {2, 1, 71, 71},  {2, 2, 65, 66},  {2, 2, 71, 72},  {2, 2, 72, 72},
        {3, 1, 54, 55},  {3, 1, 57, 57},  {3, 1, 49, 49},  {3, 2, 54, 56},  {3, 2, 55, 57},  {3, 2, 56, 57},
        {3, 3, 55, 54},  {3, 3, 54, 54},  {3, 4, 56, 54},  {3, 4, 57, 55},  {3, 5, 50, 49},  {3, 5, 52, 51},
        {3, 6, 49, 50},  {3, 6, 51, 52},  {3, 7, 55, 58},  {3, 7, 49, 53},  {3, 8, 57, 49},  {3, 12, 48, 54},
        {3, 16, 55, 48}, {3, 17, 50, 60}, {3, 19, 50, 61}, {3, 20, 50, 50}, {4, 1, 40, 38},  {4, 3, 38, 42},
        {4, 6, 38, 44},  {4, 7, 38, 38},  {0, 5, 80, 80},
    };
    for (const sMixerCase& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.fCategory) + " option " + std::to_string(c.fOption) + " note " +
                     std::to_string(c.fIn));
        // The note-off is sent through as well because it must be renamed with its note-on;
        // otherwise the new note would have nothing to end it.
        const sRun result = transform({on(0, c.fIn, 90), off(10, c.fIn)}, 7680.0f, [&](tGrooveParams& p) {
            p[kGrooveMixerEnable] = 1.0f;
            p[static_cast<size_t>(kGrooveMixerTrans + c.fCategory)] = static_cast<float>(c.fOption);
        });
        // Fatal on a wrong count, since the lines below index both events.
        ASSERT_EQ(result.fEvents.size(), 2u);
        EXPECT_EQ(result.fEvents[0].fData1, c.fOut);
        EXPECT_EQ(result.fEvents[0].fData2, 90); // amount 0.5 keeps the velocity
        EXPECT_EQ(result.fEvents[1].fData1, c.fOut);
    }

    // The kick keeps its note and gains a copy (65 or 47) of its status and velocity.
    for (const auto& [option, copy] : {std::pair{1, 65}, std::pair{2, 47}})
    {
        SCOPED_TRACE(option);
        const sRun result = transform({on(0, 36, 90), off(10, 36)}, 7680.0f, [&](tGrooveParams& p) {
            p[kGrooveMixerEnable] = 1.0f;
            // Category 5 is the kick. The copy stands directly behind its source at the same time,
            // and the note-off is copied too so that the added note also ends.
            p[kGrooveMixerTrans + 5] = static_cast<float>(option);
        });
        EXPECT_EQ(describeEvents(result.fEvents), "0:99 36 90, 0:99 " + std::to_string(copy) + " 90, 10:89 36 64, 10:89 " +
                                                std::to_string(copy) + " 64");
    }

    // Amounts: 0 removes the category, others shape the velocity.
    const sRun amounts = transform({on(0, 36, 100), off(10, 36), on(0, 38, 100), off(10, 38)}, 7680.0f,
                                   [](tGrooveParams& p) {
                                       p[kGrooveMixerEnable] = 1.0f;
                                       p[kGrooveMixerAmount + 5] = 0.0f;
                                       // The same curve as intensity down, applied to both events:
                                       // floor(2 * 99 * 0.25 + 0.5) + 1 = 51 for the note-on and
                                       // floor(2 * 63 * 0.25 + 0.5) + 1 = 33 for the note-off.
                                       p[kGrooveMixerAmount + 4] = 0.25f;
                                   });
    EXPECT_EQ(describeEvents(amounts.fEvents), "0:99 38 51, 10:89 38 33");
}

TEST(GrooveTransform, BarCountRepeatsOrCutsTheLoop)
{
    // The parameter is a share of 32 bars, so 4/32 asks for four. The inner lambda holds its own
    // copy of iShare because it is called after this one has returned.
    const auto bars = [](float iShare) { return [iShare](tGrooveParams& p) { p[kGrooveBarCount] = iShare; }; };
    // One bar of 4/4 to four bars: the groove four times.
    const tEvents bar = groove();
    const sRun longer = transform(bar, 7680.0f, bars(4.0f / 32.0f));
    EXPECT_EQ(longer.fLength, 30720.0f);
    ASSERT_EQ(longer.fEvents.size(), 4 * bar.size());
    for (size_t i = 0; i < longer.fEvents.size(); ++i)
    {
        SCOPED_TRACE(i);
        // i % size picks the event of the original bar and i / size the number of the repeat.
        // Event 12 of a ten-event bar is event 2 in repeat 1, so its time is 7680 later.
        const cMidiEvent& source = bar[i % bar.size()];
        EXPECT_EQ(longer.fEvents[i].fTime, source.fTime + static_cast<int32_t>(i / bar.size()) * 7680);
        EXPECT_EQ(longer.fEvents[i].fData1, source.fData1);
    }
    // Two bars to one: the second bar goes.
    tEvents two = groove();
    // This hit sits exactly on the new end, which shows that the end itself no longer belongs to
    // the shortened loop.
    two.push_back(on(7680, 40));
    two.push_back(off(7700, 40));
    const sRun shorter = transform(two, 15360.0f, bars(1.0f / 32.0f));
    EXPECT_EQ(shorter.fLength, 7680.0f);
    EXPECT_EQ(describeEvents(shorter.fEvents), describeEvents(groove()));
    // A loop shorter than a bar is repeated up to the bar first.
    const sRun half = transform({on(0, 36), off(10, 36)}, 3840.0f, bars(1.0f / 32.0f));
    EXPECT_EQ(half.fLength, 7680.0f);
    EXPECT_EQ(describeEvents(half.fEvents), "0:99 36 100, 10:89 36 64, 3840:99 36 100, 3850:89 36 64");
    // 3/4: a bar of 5760 ticks.
    const sRun waltz = transform({on(0, 36), off(10, 36)}, 5760.0f, bars(2.0f / 32.0f), 3, 4);
    EXPECT_EQ(waltz.fLength, 11520.0f);
    EXPECT_EQ(describeEvents(waltz.fEvents), "0:99 36 100, 10:89 36 64, 5760:99 36 100, 5770:89 36 64");
}

TEST(GrooveTransform, HangingNotesEndAndWrappingNotesGo)
{
    // A note-on without its note-off gets one at the new length.
    const sRun hanging = transform({on(0, 36), on(100, 38, 90, 2)}, 7680.0f,
                                   [](tGrooveParams& p) { p[kGrooveBarCount] = 1.0f / 32.0f; });
    // The loop is already one bar long, so the bar count changes no length here and just brings
    // the ending of open notes into play. Each added note-off has the channel of its own note.
    EXPECT_EQ(describeEvents(hanging.fEvents), "0:99 36 100, 100:92 38 90, 7680:82 38 64, 7680:89 36 64");
    // A hit 100 ticks before the end meets the same note within 60 ticks of
    // the start: it goes with its note-off; one 40 ticks into the loop does not.
    const sRun wrapped = transform({on(50, 42), off(60, 42), on(7580, 42, 90, 3), off(7600, 42, 64, 3)}, 7680.0f,
                                   [](tGrooveParams& p) { p[kGrooveBarCount] = 1.0f / 32.0f; });
    // The notes match although the channels are 9 and 3, so the channel does not count when the
    // end of the loop is compared with its start.
    EXPECT_EQ(describeEvents(wrapped.fEvents), "50:99 42 100, 60:89 42 64");
    // Here the early hit is at 70, beyond the 60 ticks, so both notes stay with their note-offs.
    const sRun kept = transform({on(70, 42), off(80, 42), on(7580, 42), off(7600, 42)}, 7680.0f,
                                [](tGrooveParams& p) { p[kGrooveBarCount] = 1.0f / 32.0f; });
    EXPECT_EQ(kept.fEvents.size(), 4u);
}

TEST(GrooveTransform, HumanizeIsRepeatablePerSeed)
{
    const auto human = [](float iSeed) {
        return [iSeed](tGrooveParams& p) {
            p[kGrooveHumanizeVelEnable] = 1.0f;
            p[kGrooveHumanizeVel] = 0.9f;
            p[kGrooveHumanizeVelSeed] = iSeed;
            p[kGrooveHumanizePosEnable] = 1.0f;
            p[kGrooveHumanizePos] = 0.9f;
            p[kGrooveHumanizePosSeed] = iSeed;
        };
    };
    // The same seed must give the same list and another seed a different one. The last check makes
    // sure that humanizing changed anything at all.
    const std::string first = describeEvents(transform(groove(), 7680.0f, human(3.0f)).fEvents);
    EXPECT_EQ(describeEvents(transform(groove(), 7680.0f, human(3.0f)).fEvents), first);
    EXPECT_NE(describeEvents(transform(groove(), 7680.0f, human(4.0f)).fEvents), first);
    EXPECT_NE(first, describeEvents(groove()));

    // The first hit's figures from the hash: velocity by U(J(0 + 3)), position by R3(0 + 3).
    const auto jenkins = [](uint32_t n) {
        // The hash relies on unsigned 32-bit arithmetic wrapping round. The multiplication stands
        // for a shift and an add: n * 4097 is n + (n << 12).
        n = n * 4097u + 0x7ED55D16u;
        n = n ^ 0xC761C23Cu ^ (n >> 19);
        n = n * 33u + 0x165667B1u;
        n = (n + 0xD3A2646Cu) ^ (n << 9);
        n = n * 9u + 0xFD7046C5u;
        return n ^ 0xB55A4F09u ^ (n >> 16);
    };
    // The low 29 bits divided by 2^28 run from 0 to 2, so the result lies between -1 and 1; a hash
    // with those bits clear gives -1.
    const auto unit = [](uint32_t n) { return static_cast<float>(n & 0x1FFFFFFFu) / 268435456.0f - 1.0f; };
    const sRun velocityOnly = transform({on(0, 36, 64)}, 7680.0f, [](tGrooveParams& p) {
        p[kGrooveHumanizeVelEnable] = 1.0f;
        p[kGrooveHumanizeVel] = 1.0f;
        p[kGrooveHumanizeVelSeed] = 3.0f;
    });
    // The cast cuts toward zero. The sum is then held within 1 to 127, because velocity 0 would
    // turn the note-on into a note-off.
    const int delta = static_cast<int>(unit(jenkins(3)) * 126.0f);
    EXPECT_EQ(velocityOnly.fEvents[0].fData2, std::clamp(64 + delta, 1, 127));
    const uint32_t j1 = jenkins(1000 + 3);
    // A product of three factors between -1 and 1 stays in that range and is mostly small, so
    // large moves are rare.
    const float r3 = unit(jenkins(j1 + 1003 + 178237)) * unit(j1) * unit(jenkins(j1 + 1003 + 723463));
    const sRun positionOnly = transform({on(1000, 36), off(1100, 36)}, 7680.0f, [](tGrooveParams& p) {
        p[kGrooveHumanizePosEnable] = 1.0f;
        p[kGrooveHumanizePos] = 1.0f;
        p[kGrooveHumanizePosSeed] = 3.0f;
    });
    // At amount 1 the move is at most one grid step of 480 ticks either way. The note-off at 1100
    // must get the note-on's move, not one from its own time, so the note stays 100 ticks long.
    const int32_t moved = static_cast<int32_t>(r3 * 480.0f);
    EXPECT_EQ(describeEvents(positionOnly.fEvents),
              describeEvents({on(1000 + moved, 36), off(1100 + moved, 36)}));
}

TEST(GrooveTransform, DegenerateParametersChangeNothingOrStayBounded)
{
    const std::string plain = describeEvents(transform(groove(), 7680.0f).fEvents);
    const float kNaN = std::numeric_limits<float>::quiet_NaN();
    for (const float baseTime : {0.0f, -16.0f, 1e9f, kNaN})
    {
        SCOPED_TRACE(baseTime);
        const sRun result = transform(groove(), 7680.0f, [&](tGrooveParams& p) {
            // None of these gives a usable grid, while the steps below have values that would move
            // or accent something on a normal one. A result equal to plain shows that they were
            // skipped.
            p[kGrooveBaseTime] = baseTime;
            p[kGrooveQuantizeEnable] = 1.0f;
            p[kGrooveSwingEnable] = 1.0f;
            p[kGrooveSwingAmount] = 0.9f;
            p[kGrooveAccentuateEnable] = 1.0f;
            p[kGrooveAccentuateSmall] = 1.0f;
            p[kGrooveTimeWrapEnable] = 1.0f;
            p[kGrooveTimeWrap] = 0.9f;
        });
        EXPECT_EQ(describeEvents(result.fEvents), plain);
    }
    // No bar count without a bar: denominator 0, numerator 0.
    for (const auto& [numerator, denominator] : {std::pair{4, 0}, std::pair{0, 4}})
    {
        // Half of 32 is sixteen bars, a large change if the time signature gave a bar to count
        // with.
        const sRun result = transform(groove(), 7680.0f, [](tGrooveParams& p) { p[kGrooveBarCount] = 0.5f; },
                                      numerator, denominator);
        EXPECT_EQ(result.fLength, 7680.0f);
        EXPECT_EQ(describeEvents(result.fEvents), plain);
    }
    // A loop of length 0 is not shifted.
    const sRun zero = transform({on(0, 36)}, 0.0f, [](tGrooveParams& p) {
        p[kGrooveTimeWrapEnable] = 1.0f;
        p[kGrooveTimeWrap] = 0.9f;
    });
    EXPECT_EQ(describeEvents(zero.fEvents), "0:99 36 100");
    // Bar_Count stops at 32 bars; grid inserts stop at the list's limit.
    const sRun most = transform(groove(), 7680.0f, [](tGrooveParams& p) { p[kGrooveBarCount] = 1e6f; });
    EXPECT_EQ(most.fLength, 32.0f * 7680.0f);
    // 65535 sets all sixteen grid steps, and a length of 1e12 ticks is far beyond a 32-bit time.
    // The check is on the number of events alone, not on which ones are made.
    const sRun full = transform(groove(), 1e12f, [](tGrooveParams& p) { p[kGrooveGridInsert] = 65535.0f; });
    EXPECT_LE(full.fEvents.size(), kMaxSequencerEvents);
}

TEST(GrooveTransform, AKickCopyBehindTheLoopIsNotMetAgain)
{
    // The snare moves from 0 to 480 by the loop shift; the kick at 100 then
    // puts its copy before the snare, behind the current place of the loop.
    const sRun result = transform({on(0, 38), on(100, 36)}, 7680.0f, [](tGrooveParams& p) {
        p[kGrooveTimeWrapEnable] = 1.0f;
        // A shift of one step, 480 ticks: the kick goes from 100 to 580, but its copy stays at
        // 100. Had the loop met the copy again, it would have been shifted to 580 too.
        p[kGrooveTimeWrap] = 17.0f / 32.0f;
        p[kGrooveMixerEnable] = 1.0f;
        p[kGrooveMixerTrans + 5] = 1.0f;
    });
    EXPECT_EQ(describeEvents(result.fEvents), "100:99 65 100, 480:99 38 100, 580:99 36 100");
}

TEST(GrooveTransform, ARemovedNoteOnTakesTheKicksCopyAlongWhenThatIsTheFirstNoteOffOfItsNote)
{
    // The kick's note-off at 10 puts a copy with note 65 right after the
    // tom at 10, which the velocity filter removes: the copy is the first
    // note-off of 65 after it and goes with it; the tom's own note-off stays.
    const tEvents events = {on(0, 36), off(10, 36), on(10, 65, 20), off(100, 65)};
    const sRun result = transform(events, 7680.0f, [](tGrooveParams& p) {
        p[kGrooveMixerEnable] = 1.0f;
        p[kGrooveMixerTrans + 5] = 1.0f;
        p[kGrooveFilterByVelEnable] = 1.0f;
        p[kGrooveFilterByVelLow] = 0.5f;
    });
    // As the copied note-off at 10 is gone, the copied note-on at 0 now finds its end at 100, in
    // the tom's note-off.
    EXPECT_EQ(describeEvents(result.fEvents), "0:99 36 100, 0:99 65 100, 10:89 36 64, 100:89 65 64");
}

namespace {

/// A small linear congruential generator: the same numbers on every
/// platform and standard library, so recorded fingerprints hold.
class cFixedRandom
{
public:
    // The seed goes through one step of the generator first, so that neighbouring seeds do not
    // start from neighbouring states.
    explicit cFixedRandom(uint64_t iSeed) : fState(iSeed * 6364136223846793005ull + 1442695040888963407ull) {}
    uint32_t below(uint32_t iBound)
    {
        fState = fState * 6364136223846793005ull + 1442695040888963407ull;
        // Uses the upper bits because the low bits of such a generator repeat after short periods.
        // The result is 0 to iBound - 1, and iBound must not be 0.
        return static_cast<uint32_t>(fState >> 33) % iBound;
    }

private:
    uint64_t fState;
};

/// A drum groove of every category, cut short and out of order: repeated
/// times, note-ons without note-offs, silent note-ons, stray note-offs,
/// controllers, other channels.
tEvents randomGroove(cFixedRandom& ioRandom, int32_t iLength)
{
    // Repeated entries act as weights: the kick, 36, fills three of the 22 places and so comes up
    // more often than other notes.
    static const int kNotes[] = {36, 36, 36, 38, 37, 42, 46, 49, 51, 54, 55, 57, 53, 60, 61, 63, 45, 65, 66, 71, 47, 80};
    static const int kChannels[] = {9, 9, 9, 0, 15};
    tEvents events;
    const uint32_t count = ioRandom.below(160);
    int32_t time = 0;
    for (uint32_t k = 0; k < count; ++k)
    {
        // Runs of equal times, steps of a few ticks and now and then a jump back.
        const uint32_t move = ioRandom.below(10);
        // Of ten draws, 0 jumps to a place within the length, 1 to 3 keep the time, 4 to 7 add up
        // to 59 ticks, and 8 and 9 add up to 959. Nothing holds the time below iLength, so events
        // past the end occur too.
        if (move >= 4)
            time += static_cast<int32_t>(ioRandom.below(move >= 8 ? 960 : 60));
        else if (move == 0)
            time = static_cast<int32_t>(ioRandom.below(static_cast<uint32_t>(iLength)));
        // Note and channel are drawn before the kind is known, even for a controller that uses no
        // note. Changing the number or order of draws would change the later events and with them
        // the recorded fingerprints.
        const int note = kNotes[ioRandom.below(std::size(kNotes))];
        const int channel = kChannels[ioRandom.below(std::size(kChannels))];
        const uint32_t kind = ioRandom.below(20);
        if (kind == 0)
            events.push_back(
                {time, static_cast<uint8_t>(0xB0 | channel), 4, static_cast<uint8_t>(ioRandom.below(128))});
        else if (kind <= 2)
            events.push_back(off(time, note, static_cast<int>(ioRandom.below(128)), channel));
        else
        {
            // One in eight is silent. The velocity is drawn only for the others, so the number of
            // draws depends on the result of the first.
            const int velocity = ioRandom.below(8) == 0 ? 0 : static_cast<int>(1 + ioRandom.below(127));
            events.push_back(on(time, note, velocity, channel));
            // About one note-on in four stays without a note-off. The others are followed directly
            // by theirs, up to 699 ticks later, which is what puts many lists out of time order.
            if (ioRandom.below(4) != 0)
                events.push_back(off(time + static_cast<int32_t>(ioRandom.below(700)), note, 64, channel));
        }
    }
    return events;
}

/// FNV-1a over the length and every event.
uint64_t fingerprint(const sRun& iRun, uint64_t iHash)
{
    const auto add = [&](uint32_t iValue) {
        // Taking the bytes from the lowest up by shifting makes the result independent of the
        // machine's byte order.
        for (int b = 0; b < 4; ++b)
        {
            iHash ^= (iValue >> (8 * b)) & 0xFF;
            iHash *= 1099511628211ull;
        }
    };
    add(static_cast<uint32_t>(static_cast<int32_t>(iRun.fLength)));
    // The count separates one run's events from the next in the chained hash.
    add(static_cast<uint32_t>(iRun.fEvents.size()));
    for (const cMidiEvent& e : iRun.fEvents)
    {
        add(static_cast<uint32_t>(e.fTime));
        // Packs the three bytes into one value: 99 36 100 becomes 0x642499, with the status
        // lowest.
        add(uint32_t{e.fStatus} | uint32_t{e.fData1} << 8 | uint32_t{e.fData2} << 16);
    }
    return iHash;
}

/// Parameters a script could set, drawn at random: each step on about half
/// the time, with values at and around the edges that change what it does.
void randomParams(cFixedRandom& ioRandom, tGrooveParams& ioParams)
{
    // One draw per call, and a value listed twice is twice as likely: speed 0.5 comes up in two of
    // five. The statements below must keep their order, as each takes the next number.
    const auto pick = [&](std::initializer_list<float> iValues) {
        return *(iValues.begin() + ioRandom.below(static_cast<uint32_t>(iValues.size())));
    };
    const auto maybe = [&](int iIndex) { ioParams[static_cast<size_t>(iIndex)] = pick({0.0f, 1.0f}); };
    maybe(kGrooveFilterByVelEnable);
    ioParams[kGrooveFilterByVelLow] = pick({0.0f, 0.2f, 0.5f, 0.8f});
    // The 0.6 and 0.3 can fall below the low limit drawn before, which reaches the inverted filter
    // as well.
    ioParams[kGrooveFilterByVelHigh] = pick({1.0f, 0.9f, 0.6f, 0.3f});
    maybe(kGrooveQuantizeEnable);
    ioParams[kGrooveQuantizeAmount] = pick({1.0f, 0.5f});
    maybe(kGrooveSwingEnable);
    ioParams[kGrooveSwingAmount] = pick({0.75f, 0.95f, 0.3f});
    maybe(kGrooveVelocityEnable);
    ioParams[kGrooveVelocityMin] = pick({0.0f, 0.3f});
    ioParams[kGrooveVelocityIntensity] = pick({0.5f, 0.8f, 0.1f});
    maybe(kGrooveAccentuateEnable);
    ioParams[kGrooveAccentuateSmall] = pick({0.5f, 1.0f});
    ioParams[kGrooveSpeed] = pick({0.5f, 0.5f, 1.0f, 0.0f, 0.75f});
    maybe(kGrooveTimeWrapEnable);
    ioParams[kGrooveTimeWrap] = pick({17.0f / 32.0f, 0.9f, 0.1f});
    ioParams[kGrooveBarCount] = pick({0.0f, 0.0f, 1.0f / 32.0f, 3.0f / 32.0f});
    maybe(kGrooveMixerEnable);
    for (int i = 0; i < 6; ++i)
    {
        ioParams[static_cast<size_t>(kGrooveMixerAmount + i)] = pick({0.5f, 0.5f, 0.0f, 0.8f});
        // Option 0 is included in both ranges. The hi-hats, category 3, are drawn up to 19 and the
        // others up to 12.
        ioParams[static_cast<size_t>(kGrooveMixerTrans + i)] = static_cast<float>(ioRandom.below(i == 3 ? 20 : 13));
    }
    for (int i = 0; i < 4; ++i)
        ioParams[static_cast<size_t>(kGrooveGridClear + i)] = pick({0.0f, 0.0f, 0.0f, 1.0f});
    // 0x1111 sets every fourth of the sixteen steps and 0xFFFF sets them all. A float holds both
    // values exactly.
    for (int i = 0; i < 6; ++i)
        ioParams[static_cast<size_t>(kGrooveGridInsert + i)] = pick({0.0f, 0.0f, 0.0f, 0x1111, 0xFFFF});
    maybe(kGrooveHumanizeVelEnable);
    ioParams[kGrooveHumanizeVel] = 0.6f;
    maybe(kGrooveHumanizePosEnable);
    ioParams[kGrooveHumanizePos] = 0.4f;
}

} // namespace

TEST(GrooveTransform, RemovalsAndKickCopiesGiveTheirRecordedResults)
{
    // Fingerprints of the results the transform gave when it removed and
    // inserted one event at a time in the list: any change of order,
    // partner or place shows. Each case runs over the same random grooves.
    struct sRecordedCase
    {
        const char* fName;
        std::function<void(tGrooveParams&)> fSet;
        uint64_t fFingerprint;
    };
    const sRecordedCase cases[] = {
        {"velocity filter 0.5 to 1",
         [](tGrooveParams& p) {
             p[kGrooveFilterByVelEnable] = 1.0f;
             p[kGrooveFilterByVelLow] = 0.5f;
         },
         0xb9c7d5de311e417aull},
        {"velocity filter with low above high, quantized and swung",
         [](tGrooveParams& p) {
             p[kGrooveFilterByVelEnable] = 1.0f;
             p[kGrooveFilterByVelLow] = 0.8f;
             p[kGrooveFilterByVelHigh] = 0.3f;
             p[kGrooveQuantizeEnable] = 1.0f;
             p[kGrooveSwingEnable] = 1.0f;
             p[kGrooveSwingAmount] = 0.8f;
         },
         0x30dcf725d5b9d0e9ull},
        {"renamed hi-hats removed by the mixer, their note-offs left to find",
         [](tGrooveParams& p) {
             // By the mixer table, option 7 turns 49 into 53 and 55 into 58, while amount 0
             // removes the category, so renaming and removing meet on the same events.
             p[kGrooveMixerEnable] = 1.0f;
             p[kGrooveMixerTrans + 3] = 7.0f;
             p[kGrooveMixerAmount + 3] = 0.0f;
             p[kGrooveMixerAmount + 4] = 0.0f;
         },
         0x49b1b7a35610877dull},
        {"kick copies ahead of the loop",
         [](tGrooveParams& p) {
             p[kGrooveMixerEnable] = 1.0f;
             p[kGrooveMixerTrans + 5] = 1.0f;
             p[kGrooveQuantizeEnable] = 1.0f;
             p[kGrooveQuantizeAmount] = 0.5f;
         },
         0x316ca6ee6d1eb5eull},
        {"kick copies of removed kicks behind the loop at double speed",
         [](tGrooveParams& p) {
             p[kGrooveSpeed] = 1.0f;
             p[kGrooveMixerEnable] = 1.0f;
             p[kGrooveMixerTrans + 5] = 2.0f;
             p[kGrooveMixerAmount + 5] = 0.0f;
             p[kGrooveFilterByVelEnable] = 1.0f;
             p[kGrooveFilterByVelLow] = 0.3f;
         },
         0x5def951f96d4a480ull},
        {"kick copies around a shifted loop",
         [](tGrooveParams& p) {
             p[kGrooveTimeWrapEnable] = 1.0f;
             // By the formula of the loop shift case this is floor(25.6 - 15.5) = 10 steps of 480,
             // or 4800 ticks, before the fine part.
             p[kGrooveTimeWrap] = 0.8f;
             p[kGrooveMixerEnable] = 1.0f;
             p[kGrooveMixerTrans + 5] = 1.0f;
             p[kGrooveMixerAmount + 0] = 0.0f;
         },
         0x6d1c8dbe87fa8d33ull},
        {"grid cleared and filled, then filtered",
         [](tGrooveParams& p) {
             p[kGrooveGridClear + 0] = 1.0f;
             p[kGrooveGridClear + 3] = 1.0f;
             p[kGrooveGridInsert + 0] = 0x1111;
             p[kGrooveGridInsert + 3] = 0xFFFF;
             // Steps 0 to 3 and 8 to 11, so these inserts partly share their times with those of
             // the other two rows.
             p[kGrooveGridInsert + 4] = 0x0F0F;
             p[kGrooveFilterByVelEnable] = 1.0f;
             p[kGrooveFilterByVelLow] = 0.35f;
             p[kGrooveMixerEnable] = 1.0f;
             p[kGrooveMixerTrans + 5] = 1.0f;
         },
         0x71c5f5e8015690ddull},
    };
    constexpr int kGrooves = 60;
    for (const sRecordedCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        // Created anew for each case, which is what gives them the same grooves; one shared
        // generator would tie a case's result to those listed before it.
        cFixedRandom random(7);
        uint64_t hash = 14695981039346656037ull;
        for (int k = 0; k < kGrooves; ++k)
        {
            // One to four bars of 4/4. The length is drawn first because the groove needs it for
            // its jumps in time.
            const float length = static_cast<float>(7680 * (1 + random.below(4)));
            hash = fingerprint(transform(randomGroove(random, static_cast<int32_t>(length)), length, c.fSet), hash);
        }
        EXPECT_EQ(hash, c.fFingerprint) << std::hex << hash;
    }
    // And set-ups drawn at random, one groove each.
    cFixedRandom random(11);
    uint64_t hash = 14695981039346656037ull;
    for (int k = 0; k < 400; ++k)
    {
        const float length = static_cast<float>(7680 * (1 + random.below(4)));
        const tEvents events = randomGroove(random, static_cast<int32_t>(length));
        // The callback draws the set-up inside transform, after the groove has been drawn from the
        // same generator. Swapping the two would change the recorded value.
        hash = fingerprint(transform(events, length, [&](tGrooveParams& p) { randomParams(random, p); }), hash);
    }
    EXPECT_EQ(hash, 0x9a38391050513d8ull) << std::hex << hash;
}
