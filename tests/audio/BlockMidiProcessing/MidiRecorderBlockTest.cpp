/*
 * Each test wires a MIDI source to a recorder block, sets host and recording keys in the store,
 * and pulls the recorder at chosen ticks. The recorder hands its input on as output and, while
 * recording, pushes channel messages to the store's MIDI scratch pad with their times turned into
 * tick distances. The tests drain that pad and compare it with times worked out here from the same
 * tempo and rate. The pad and the keys live in the store and outlast a single recorder, so cases
 * that share a test must leave both in a known state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "BlockMidiProcessing/MidiRecorderBlock.h"
#include "MidiTestSupport.h"

namespace {

using MidiTest::midi;
using PlugWrap::cMidiEvent;

// Stamps at and beyond 2^24 = 16777216 frames are tried because a float can no longer hold every
// whole number above it.
constexpr int64_t kWrap = 1 << 24;
constexpr float kRecorderNaN = std::numeric_limits<float>::quiet_NaN();

/// The recorded times by the tick formula, computed apart from the block:
/// ticks = tempo / 60 x 1920 / rate x distance + fraction, rounded half up.
struct sTickRounder
{
    // Ticks per sample: at 120 beats a minute and 48000 Hz it is 2 x 1920 / 48000 = 0.08.
    double fPerSample;
    double fFraction = 0.0;
    sTickRounder(double iTempo, double iRate) : fPerSample(iTempo / 60.0 * 1920.0 / iRate) {}
    // The rounding error is carried into the next call, so errors do not add up over a long take.
    // At 0.08 ticks a sample, three distances of 5 give 0.4 -> 0, then 0.8 -> 1, then 0.2 -> 0:
    // one tick for 15 samples, where rounding each 0.4 alone would give none.
    int next(int64_t iDistance)
    {
        const double ticks = fPerSample * static_cast<double>(iDistance) + fFraction;
        const double n = std::trunc(ticks + 0.5);
        fFraction = ticks - n;
        return static_cast<int>(n);
    }
};

// The fixture keeps one source and recorder pair current; build() replaces the pair, while the
// store and the graph stay for the whole test.
class MidiRecorder : public MidiTest::MidiGraph
{
protected:
    void SetUp() override
    {
        MidiGraph::SetUp();
        set("HostTempo", 120.0f);
        set("HostIsPlaying", 0.0f);
        set("HostPositionBeat", 0.0f);
        set("HostResyncTimeStamp", 0.0f);
        build("");
    }

    // Can be called repeatedly in a test: every call adds a new pair to the same root, prepares
    // the graph at the rate and empties the pad, so events of an earlier recorder cannot leak into
    // the next case.
    void build(const std::string& iArguments, float iRate = 48000.0f)
    {
        // Earlier pairs stay in the root, so the counter gives each new pair names of its own.
        const std::string name = "rec" + std::to_string(fBuilt++);
        fSource = midiSource("src" + name);
        fRecorder = make<Block::cMidiRecorderBlock>(name, "cMidiRecorder", iArguments);
        fRoot->connect("src" + name + ".outMidi", name + ".inMidi");
        prepare(iRate);
        drain();
    }

    /// The recorder pulled at a tick with the input it passes.
    std::vector<cMidiEvent> at(Block::tTick iTick, const std::vector<cMidiEvent>& iInput)
    {
        // Unlike runBatch(), this neither advances fTick nor calls startBatch(), so a test can
        // jump to any tick, even millions of frames ahead.
        fSource->send(iInput, iTick);
        return pullMidi(*fRecorder, iTick);
    }

    // Popping consumes the events, so a later drain returns only what was recorded since this one.
    std::vector<cMidiEvent> drain()
    {
        std::vector<cMidiEvent> out;
        cMidiEvent event;
        while (fStore->getMidiScratchPad()->pop(event))
            out.push_back(event);
        return out;
    }

    std::shared_ptr<BlockTest::cTestMidiSource> fSource;
    std::shared_ptr<Block::cMidiRecorderBlock> fRecorder;
    int fBuilt = 0;
};

struct sHit
{
    Block::tTick fTick;
    // Samples from the batch's tick; it may be negative, so tick 5000 with offset -1 means time
    // 4999.
    int fOffset;
};

struct sDeltaCase
{
    const char* fName;
    float fTempo;
    float fRate;
    std::vector<sHit> fHits; ///< recording starts in the first hit's batch
};

// Every case replays its hits through a fresh recorder and through sTickRounder, then compares the
// two lists entry by entry.
TEST_F(MidiRecorder, RecordsTheTickDistanceToThePreviousEventAndCarriesTheFraction)
{
    // The long pauses show that the full distance counts: 3 x 2^24 + 640 samples at 0.08, less the
    // carried 0.2, make 4026583 ticks, while the remainder past the wraps alone would give 51. The
    // slow tempo lives on the fraction: its 65-sample steps are 0.433 ticks each and record as 0,
    // 1, 0, 1 after the first 0.
    const sDeltaCase cases[] = {
        {"0.08 ticks a sample", 120.0f, 48000.0f, {{1000, 10}, {25000, 10}}},
        {"odd tempo, same-time and start-of-batch events", 97.3f, 44100.0f,
         {{640, 3}, {640, 3}, {704, 63}, {5000, -1}, {100000, 17}, {100064, 0}}},
        {"across the time stamp's wrap", 140.0f, 48000.0f, {{kWrap - 64, 20}, {kWrap, 5}, {kWrap + 192, 1}}},
        {"a pause of three times 2^24 frames and more", 120.0f, 48000.0f, {{1000, 10}, {1000 + 3 * kWrap + 640, 10}}},
        {"a pause of exactly 2^24 frames", 120.0f, 44100.0f, {{kWrap - 64, 0}, {2 * kWrap - 64, 0}}},
        {"slow tempo", 20.0f, 96000.0f, {{64, 0}, {128, 1}, {192, 2}, {256, 3}, {320, 4}}},
    };
    for (const sDeltaCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        build("", c.fRate);
        set("HostTempo", c.fTempo);
        set("RecordingMidi", 1.0f);
        sTickRounder rounder(c.fTempo, c.fRate);
        // Recording counts from the tick of the first batch, not from the first event, so an event
        // at offset 10 already has a distance of 10 samples.
        int64_t previous = c.fHits.front().fTick;
        std::vector<int> expected;
        std::vector<cMidiEvent> input; // hits of one tick share a batch
        for (std::size_t h = 0; h < c.fHits.size(); ++h)
        {
            const sHit& hit = c.fHits[h];
            const int64_t time = hit.fTick + hit.fOffset;
            expected.push_back(rounder.next(time - previous));
            previous = time;
            input.push_back(midi(hit.fOffset, 0x91, 60, 100));
            // The batch goes out once the next hit has another tick or there is none. The end test
            // must come first, as it guards the access to h + 1.
            if (h + 1 == c.fHits.size() || c.fHits[h + 1].fTick != hit.fTick)
            {
                at(hit.fTick, input);
                input.clear();
            }
        }
        const auto recorded = drain();
        ASSERT_EQ(recorded.size(), expected.size());
        for (std::size_t i = 0; i < recorded.size(); ++i)
        {
            EXPECT_EQ(recorded[i].fTime, expected[i]) << i;
            // The recorded event keeps its status and data; only its time changes, from an offset
            // in the batch to a tick distance.
            EXPECT_TRUE(MidiTest::sameEvent(recorded[i], midi(expected[i], 0x91, 60, 100)));
        }
        set("RecordingMidi", 0.0f);
    }
    // The first case as the numbers go: 0.8 ticks round to 1 (fraction -0.2),
    // and 24000 samples later 1919.8 round to 1920.
    build("", 48000.0f);
    set("HostTempo", 120.0f);
    set("RecordingMidi", 1.0f);
    at(1000, {midi(10, 0x90, 60, 1)});
    // Compared with a tolerance because 0.08 has no exact binary form.
    EXPECT_NEAR(fRecorder->getFraction(), -0.2, 1e-9);
    at(25000, {midi(10, 0x90, 60, 1)});
    const auto recorded = drain();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0].fTime, 1);
    EXPECT_EQ(recorded[1].fTime, 1920);
}

struct sAutoCase
{
    const char* fName;
    float fBeat;
    // Bar length as a share of four quarters: 0.75 gives a bar of 3 quarters.
    float fRatio;
    float fTempo;
    float fResyncStamp;
    Block::tTick fTick;
    std::vector<int> fOffsets; ///< the first event is the starting note-on
    bool fAligned;             ///< the bar alignment applies
};

// The expected start is rebuilt step by step from the resync stamp, the beat at that stamp and the
// tempo. For beat 4.9 in 4/4 at 120, the bar began 0.9 x 24000 = 21600 samples before the stamp,
// so the start is 10000 - 21600 = -11600. The note at 10053 is then 21653 samples in, which
// records as 1732 ticks.
TEST_F(MidiRecorder, AnAutomaticStartReckonsFromTheHostBar)
{
    const sAutoCase cases[] = {
        {"beat 4.9 in 4/4 goes back 0.9 quarter", 4.9f, 1.0f, 120.0f, 10000.0f, 10048, {5}, true},
        {"just before a bar, a bar not yet passed", 7.9f, 1.0f, 120.0f, 10000.0f, 10048, {5}, true},
        {"just before a bar, a bar passed", 7.9f, 1.0f, 120.0f, 10000.0f, 12500, {5, 30}, true},
        {"3/4", 5.5f, 0.75f, 100.0f, 30000.0f, 40000, {0}, true},
        {"6/8 just before the bar", 2.85f, 0.75f, 90.0f, 30000.0f, 140000, {63}, true},
        {"a stamp past the batch belongs before the wrap", 0.0f, 1.0f, 120.0f, 16777000.0f, kWrap + 100, {5}, true},
        {"notes before the start are skipped", 0.0f, 1.0f, 120.0f, 20000.0f, 19968, {5, 20, 40}, true},
        {"tempo 0 skips the alignment", 4.9f, 1.0f, 0.0f, 10000.0f, 10048, {5, 9}, false},
        {"ratio 0 skips the alignment", 4.9f, 0.0f, 120.0f, 10000.0f, 10048, {5, 9}, false},
        {"ratio NaN skips the alignment", 4.9f, kRecorderNaN, 120.0f, 10000.0f, 10048, {5, 9}, false},
        {"negative tempo skips the alignment", 4.9f, 1.0f, -120.0f, 10000.0f, 10048, {5}, false},
    };
    const double rate = 48000.0;
    for (const sAutoCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        build("", static_cast<float>(rate));
        set("HostTempo", c.fTempo);
        set("HostTimeSignRatio", c.fRatio);
        set("HostResyncBeatPosition", c.fBeat);
        set("HostResyncTimeStamp", c.fResyncStamp);
        set("AutoRecordMidi", 1.0f);
        set("RecordingMidi", 0.0f);
        fStore->getMidiScratchPad()->push(midi(1, 2, 3, 4)); // cleared by the start

        int64_t start = static_cast<int64_t>(c.fResyncStamp);
        if (c.fTick + 64 < start)
            start -= kWrap;
        // Without alignment the stamp itself is the start. With ratio 0 at tempo 120, the notes at
        // 10053 and 10057 record as 4 (from 4.24) and 1 (from 0.32 + 0.24). Staying out of this
        // branch also avoids dividing by a tempo of 0.
        if (c.fAligned)
        {
            const double beat = c.fBeat;
            const double bar = static_cast<double>(c.fRatio) * 4.0;
            // The last bar line at or before the beat: beat 5.5 with bars of 3 quarters gives
            // trunc(1.83) x 3 = 3, so the start moves back 2.5 quarters.
            const double barStart = std::floor(std::trunc(beat / bar) * bar);
            const double perQuarter = rate * 60.0 / c.fTempo;
            start -= static_cast<int64_t>(perQuarter * (beat - barStart));
            const int64_t barSamples = static_cast<int64_t>(perQuarter * bar);
            // A resync in the last 0.2 quarter of a bar counts from the coming bar line, once the
            // first event has reached it. At beat 7.9 the start is 10000 - 93600 = -83600 and a
            // bar is 96000 samples: the note at 10053 is 93653 in and keeps that start, while the
            // one at 12505 is 96105 in and moves it to 12400, recording 8 ticks. The shift is one
            // bar, however many have passed.
            if (beat - barStart > bar - 0.2 && c.fTick + c.fOffsets.front() - start >= barSamples)
                start += barSamples;
        }
        std::vector<cMidiEvent> input;
        std::vector<int> expected;
        sTickRounder rounder(c.fTempo, rate);
        bool first = true;
        for (int offset : c.fOffsets)
        {
            input.push_back(midi(offset, input.empty() ? 0x90 : 0x80, 60, 0));
            const int64_t distance = c.fTick + offset - start;
            // Events ahead of the start are sent but not expected on the pad, not even the note-on
            // that triggers recording. With the start at 20000, those at 19973 and 19988 are left
            // out and 20008 records 8 samples, 0.64 ticks, as 1.
            if (first && distance < 0)
                continue;
            first = false;
            const int n = rounder.next(distance);
            // A negative tempo gives negative ticks: 53 samples at -0.08 are -4.24, rounded here
            // to -3 and recorded as 0.
            expected.push_back(std::max(0, n));
            start = c.fTick + offset;
        }
        at(c.fTick, input);
        // The recorder itself raises the key; the test had set it to 0.
        EXPECT_EQ(get("RecordingMidi"), 1.0f);
        const auto recorded = drain();
        ASSERT_EQ(recorded.size(), expected.size());
        for (std::size_t i = 0; i < recorded.size(); ++i)
            EXPECT_EQ(recorded[i].fTime, expected[i]) << i;
        set("AutoRecordMidi", 0.0f);
        set("RecordingMidi", 0.0f);
    }
}

// The argument has to match exactly: with a trailing space it has no effect, and recording starts
// although the host is stopped.
TEST_F(MidiRecorder, TheAutomaticStartWaitsForANoteOnAndOptionallyForTheHost)
{
    struct sCase
    {
        const char* fArguments;
        bool fHostPlays;
        bool fStarts;
    };
    for (const sCase c : {sCase{"", false, true}, {"", true, true}, {"recOnlyOnHostIsPlaying", false, false},
                          {"recOnlyOnHostIsPlaying", true, true}, {"recOnlyOnHostIsPlaying ", false, true}})
    {
        SCOPED_TRACE(std::string(c.fArguments) + (c.fHostPlays ? " host plays" : " host stopped"));
        build(c.fArguments);
        set("HostIsPlaying", c.fHostPlays ? 1.0f : 0.0f);
        set("AutoRecordMidi", 1.0f);
        set("RecordingMidi", 0.0f);
        // A controller and a note-off do not start recording, and the count of one event below
        // shows that they are not recorded afterwards either.
        at(640, {midi(0, 0xB0, 1, 1), midi(3, 0x80, 60, 0)});
        EXPECT_EQ(get("RecordingMidi"), 0.0f) << "no note-on, no start";
        at(704, {midi(3, 0x9F, 60, 0)}); // a note-on of velocity 0 counts
        EXPECT_EQ(get("RecordingMidi"), c.fStarts ? 1.0f : 0.0f);
        EXPECT_EQ(drain().size(), c.fStarts ? 1u : 0u);
        set("AutoRecordMidi", 0.0f);
    }
}

TEST_F(MidiRecorder, PassesEverythingButRecordsOnlyChannelMessages)
{
    set("RecordingMidi", 1.0f);
    // Only the statuses 0x90 and 0xE3 are channel messages here. 248, 0xF0 and 0xFF are system
    // messages, and 0x7F lacks the status bit.
    const std::vector<cMidiEvent> input = {midi(0, 248, 0, 0), midi(1, 0x90, 60, 1), midi(2, 0xF0, 1, 2),
                                           midi(3, 0x7F, 1, 1), midi(4, 0xFF, 0, 0), midi(5, 0xE3, 1, 2)};
    const auto out = at(64, input);
    ASSERT_EQ(out.size(), input.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        EXPECT_TRUE(MidiTest::sameEvent(out[i], input[i])) << i;
    // The repeated pull must not record again either; the pad below still holds just two events.
    const auto again = pullMidi(*fRecorder, 64);
    EXPECT_EQ(again.size(), input.size()) << "a second pull of the tick gets the same events";
    const auto recorded = drain();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0].fStatus, 0x90);
    EXPECT_EQ(recorded[1].fStatus, 0xE3);
    EXPECT_EQ(recorded[1].fTime, 0) << "4 samples after the note: 0.32 ticks";
}

// The reset also covers the batch it arrives in: the note at tick 192 is not recorded, and both
// keys are back at 0 afterwards. The note at 256 shows that recording stays off.
TEST_F(MidiRecorder, AResetEmptiesThePadAndStopsInTheSameBatch)
{
    set("RecordingMidi", 1.0f);
    at(64, {midi(0, 0x90, 60, 1)});
    at(128, {midi(0, 0x80, 60, 0)});
    set("ResetMidiRecording", 1.0f);
    at(192, {midi(0, 0x90, 61, 1)});
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(get("RecordingMidi"), 0.0f);
    EXPECT_EQ(get("ResetMidiRecording"), 0.0f);
    at(256, {midi(0, 0x90, 62, 1)});
    EXPECT_TRUE(drain().empty());
}

TEST_F(MidiRecorder, ARateThatIsNotPositiveRecordsNothing)
{
    // NaN stands beside 0 and the negative rate because it fails every ordered comparison, so a
    // check for "rate <= 0" alone would let it through.
    for (const float rate : {0.0f, -44100.0f, kRecorderNaN})
    {
        SCOPED_TRACE(rate);
        build("", rate);
        set("RecordingMidi", 1.0f);
        set("AutoRecordMidi", 1.0f);
        EXPECT_EQ(at(640, {midi(1, 0x90, 60, 1)}).size(), 1u) << "the MIDI still passes";
        set("RecordingMidi", 0.0f);
        // With RecordingMidi at 0 and AutoRecordMidi at 1, this note-on would start a recording at
        // a usable rate.
        at(704, {midi(1, 0x90, 60, 1)});
        EXPECT_EQ(get("RecordingMidi"), 0.0f) << "nor starts";
        EXPECT_TRUE(drain().empty());
        set("AutoRecordMidi", 0.0f);
    }
    build("", 48000.0f);
    set("HostTempo", kRecorderNaN);
    set("RecordingMidi", 1.0f);
    at(64, {midi(0, 0x90, 60, 1)});
    at(128, {midi(5, 0x90, 60, 1)});
    set("HostTempo", 120.0f);
    // The event at 133 moved the reference point although its tempo was NaN. From there 64 samples
    // make 5.12 ticks, recorded as 5; counting from tick 64 would give 11.
    at(192, {midi(5, 0x90, 60, 1)});
    const auto recorded = drain();
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[1].fTime, 0) << "an unusable tempo records at distance 0";
    EXPECT_EQ(recorded[2].fTime, 5) << "and leaves no fraction behind";
}

} // namespace
