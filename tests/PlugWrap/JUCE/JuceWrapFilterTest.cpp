// The host processor over a fake instance, through the AAX host stand-in:
// construction, layouts, the audio path's channel handling, transport and
// MIDI conversion, bypass, parameters and the fallbacks, exceptions at the
// host entry points.
#include "FilterTestSupport.h"

#include "AllocCounter.h"
#include "LogUtils/AudioThreadTrace.h"
#include "TakThreads/TakThreads.h"
#include "TraceLines.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <thread>

using namespace PlugWrapTest;

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")

namespace {

struct sTransportCall
{
    float fTempo;
    int fNumerator;
    int fDenominator;
    bool fPlaying;
    double fPosition;
    bool fResync;
};

class JuceWrapFilterTest : public FilterFixture
{
protected:
    /// Records the plug's transport updates.
    void recordTransport()
    {
        plug().fTransport = [this](float iTempo, int iNum, int iDen, bool iPlaying, double iPos, bool iResync) {
            fTransport.push_back({iTempo, iNum, iDen, iPlaying, iPos, iResync});
        };
    }
    void block(int iFrames = 512, int iChannels = 2)
    {
        juce::AudioBuffer<float> buffer(iChannels, iFrames);
        buffer.clear();
        fHost.process(buffer);
    }
    std::vector<sTransportCall> fTransport;
};

} // namespace

TEST_F(JuceWrapFilterTest, ConstructionReportsLatencyRegistersForIdleAndTellsTheWrapperType)
{
    JuceWrapFilter& wrap = create();
    EXPECT_EQ(wrap.getLatencySamples(), 64);
    EXPECT_DOUBLE_EQ(fIdle.getPeriod(), 1000.0 / 50.0);
    EXPECT_EQ(plug().host()->getWrapperType(), "AAX");
    EXPECT_EQ(wrap.getName(), "Fake 1");
    fIdle.idleAll();
    EXPECT_EQ(fFactory.seen(0).fIdles, 1);
    EXPECT_EQ(JuceWrapFilter::getLiveCount(), 1);
    fHost.destroy();
    EXPECT_EQ(JuceWrapFilter::getLiveCount(), 0);
    EXPECT_TRUE(fFactory.seen(0).fDestroyed);
    fIdle.idleAll(); // unregistered: must not touch the freed filter
}

TEST_F(JuceWrapFilterTest, OffersTwoToTwoOneToTwoAndOneToOne)
{
    create();
    struct sLayoutCase
    {
        int fInputs;
        int fOutputs;
        bool fAccepted;
    };
    const sLayoutCase cases[] = {{2, 2, true}, {1, 2, true}, {1, 1, true}, {2, 1, false}};
    for (const sLayoutCase& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.fInputs) + " -> " + std::to_string(c.fOutputs));
        EXPECT_EQ(fHost.setLayout(c.fInputs, c.fOutputs), c.fAccepted);
        if (!c.fAccepted)
            continue;
        fHost.prepare(48000.0, 256);
        EXPECT_EQ(fFactory.seen(0).fPreparedInputs, c.fInputs);
        EXPECT_EQ(fFactory.seen(0).fPreparedOutputs, c.fOutputs);
        EXPECT_FLOAT_EQ(fFactory.seen(0).fPreparedRate, 48000.0f);
        EXPECT_EQ(fFactory.seen(0).fPreparedBlock, 256);
    }
}

TEST_F(JuceWrapFilterTest, OutputChannelsBeyondThePlugsAreSilent)
{
    create();
    ASSERT_TRUE(fHost.setLayout(1, 1));
    fHost.prepare(44100.0, 64);
    juce::AudioBuffer<float> buffer(2, 37); // a host buffer wider than the layout
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 37; ++i)
            buffer.setSample(c, i, 0.5f);
    fHost.process(buffer);
    EXPECT_EQ(plug().fLastInputs, 1);
    EXPECT_EQ(plug().fLastOutputs, 1);
    EXPECT_FLOAT_EQ(buffer.getSample(0, 36), 1.5f);
    EXPECT_FLOAT_EQ(buffer.getMagnitude(1, 0, 37), 0.0f);
}

TEST_F(JuceWrapFilterTest, TransportFollowsTheResyncRules)
{
    create();
    fHost.prepare(48000.0, 512);
    recordTransport();
    const double step = 512.0 / 48000.0 * (120.0 / 60.0);

    fHost.fPlayHead.set(120.0, 4, 4, 0.0, false);
    block();
    EXPECT_TRUE(fTransport.empty()) << "stopped at the initial position: nothing changed";
    fHost.fPlayHead.set(120.0, 4, 4, 8.0, false);
    block();
    ASSERT_EQ(fTransport.size(), 1u);
    EXPECT_TRUE(fTransport[0].fResync) << "relocated while stopped";
    block();
    EXPECT_EQ(fTransport.size(), 1u) << "stopped and unchanged";

    fHost.fPlayHead.set(120.0, 4, 4, 8.0, true);
    block();
    ASSERT_EQ(fTransport.size(), 2u);
    EXPECT_TRUE(fTransport[1].fResync) << "playback started";
    for (int i = 0; i < 3; ++i)
    {
        fHost.fPlayHead.advance(512, 48000.0);
        block();
        ASSERT_EQ(fTransport.size(), 3u + i);
        EXPECT_FALSE(fTransport.back().fResync) << "playing on";
        EXPECT_NEAR(fTransport.back().fPosition, 8.0 + (i + 1) * step, 1e-9);
    }
    fHost.fPlayHead.set(120.0, 4, 4, 32.0, true);
    block();
    EXPECT_TRUE(fTransport.back().fResync) << "a jump";
    fHost.fPlayHead.advance(512, 48000.0); // the sample position plays on
    fHost.fPlayHead.set(90.0, 3, 8, 32.0 + step, true);
    block();
    EXPECT_FALSE(fTransport.back().fResync);
    EXPECT_FLOAT_EQ(fTransport.back().fTempo, 90.0f);
    EXPECT_EQ(fTransport.back().fNumerator, 3);
    EXPECT_EQ(fTransport.back().fDenominator, 8);

    const std::size_t before = fTransport.size();
    fHost.fPlayHead.fValid = false;
    block();
    EXPECT_EQ(fTransport.size(), before) << "no position, no call";
    fHost.fPlayHead.fValid = true;
    fHost.fPlayHead.set(120.0, 4, 4, 0.0, false);
    fHost.fPlayHead.fInfo.setTimeInSamples(1);
    block();
    EXPECT_EQ(fTransport.size(), before + 1) << "stopped elsewhere than the last position told";
}

// A playing host's position continues the block before it when its sample
// position moved by that block's frames and its quarter notes by them at its
// tempo, give or take the host's rounding to a frame and to ticks; anything
// else is a jump and is told as one, however small. Jumps of two samples, or
// of a thousandth of a bar (under the 1/64 quarter note that used to count),
// went untold; and continuations were told as jumps: at each block of a
// host that rounds its sample position to a frame either way, at every
// other block of a host that tells no sample position (the prediction stood
// still at each block that matched it), after each block without a position
// (an LV2 host tells it when it changes), and at every block of a host
// that tells no quarter notes (its 0 against the prediction). A sample
// position that stands while the quarter notes run (Ardour's pre-roll holds
// it at 0) says nothing; without quarter notes there is no place to jump to.
TEST_F(JuceWrapFilterTest, EveryJumpOfAPlayingHostIsToldAndNothingElse)
{
    struct sHostRunCase
    {
        const char* fName;
        double fRate = 48000.0;
        double fBpm = 120.0;
        std::vector<int> fBlocks = {512}; ///< the host's block sizes, in turn
        bool fSamples = true;             ///< the host tells its sample position
        bool fPpq = true;                 ///< and its quarter notes
        int fTicks = 0;                   ///< floored to 1/fTicks of a quarter note (0: exact)
        int fQuietEvery = 0;              ///< every so many blocks it tells no position (0: never)
        int fSamplesStand = 0;            ///< its sample position stands for the first blocks
        int fRounding = 0;                ///< its sample position is told this far off at every third block
        int fJumpBlock = 0;               ///< the block the host jumps at (0: none)
        int64_t fJumpFrames = 0;          ///< by so many frames, in samples and quarter notes alike
        double fJumpPpq = 0.0;            ///< and by so many quarter notes more
        bool fJumpTold = true;
    };
    const std::vector<int> everySize = {512, 37, 1, 4096, 64, 13, 2048, 700};
    const sHostRunCase cases[] = {
        {.fName = "plays on"},
        {.fName = "plays on in blocks of every size, in ticks of 1/1920", .fRate = 44100.0, .fBpm = 97.0,
         .fBlocks = everySize, .fTicks = 1920},
        {.fName = "plays on in ticks of 1/960, no sample position", .fRate = 192000.0, .fBpm = 174.0,
         .fBlocks = everySize, .fSamples = false, .fTicks = 960},
        {.fName = "plays on, no sample position", .fRate = 96000.0, .fBlocks = everySize, .fSamples = false},
        {.fName = "plays on, no position in every third block", .fBlocks = everySize, .fTicks = 1920,
         .fQuietEvery = 3},
        {.fName = "plays on, its sample position standing for four blocks", .fBlocks = {1024, 704, 64, 256},
         .fTicks = 1920, .fSamplesStand = 4},
        {.fName = "plays on, no quarter notes", .fBlocks = everySize, .fPpq = false},
        {.fName = "plays on, its sample position rounded a frame on", .fRate = 44100.0, .fBlocks = everySize,
         .fTicks = 1920, .fRounding = 1},
        {.fName = "plays on, its sample position rounded a frame back", .fRate = 96000.0, .fBpm = 174.0,
         .fRounding = -1},
        {.fName = "moves on by a sample, a host's rounding", .fJumpBlock = 9, .fJumpFrames = 1, .fJumpTold = false},
        {.fName = "moves back by a sample, in ticks of 1/1920", .fRate = 44100.0, .fBpm = 140.0,
         .fBlocks = everySize, .fTicks = 1920, .fJumpBlock = 9, .fJumpFrames = -1, .fJumpTold = false},
        {.fName = "jumps on by two samples", .fJumpBlock = 9, .fJumpFrames = 2},
        {.fName = "jumps back by two samples, in ticks of 1/1920", .fRate = 44100.0, .fBpm = 140.0,
         .fBlocks = everySize, .fTicks = 1920, .fJumpBlock = 9, .fJumpFrames = -2},
        {.fName = "jumps back by a thousandth of a bar, no sample position", .fBlocks = {37}, .fSamples = false,
         .fJumpBlock = 9, .fJumpPpq = -0.004},
        {.fName = "jumps on by a thousandth of a bar in ticks of 1/960", .fRate = 44100.0, .fBpm = 60.0,
         .fBlocks = everySize, .fSamples = false, .fTicks = 960, .fJumpBlock = 9, .fJumpPpq = 0.004},
        {.fName = "its quarter notes jump, its samples play on", .fJumpBlock = 9, .fJumpPpq = 0.004},
        {.fName = "jumps by a second right after a block without a position", .fQuietEvery = 4, .fJumpBlock = 9,
         .fJumpFrames = 48000},
        {.fName = "jumps by a second, no quarter notes", .fPpq = false, .fJumpBlock = 9, .fJumpFrames = 48000,
         .fJumpTold = false},
    };
    for (const sHostRunCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        create();
        fHost.prepare(c.fRate, 4096);
        recordTransport();
        int64_t samples = 1000;
        double ppq = 8.0;
        for (int b = 0; b < 24; ++b)
        {
            if (b == c.fJumpBlock)
            {
                samples += c.fJumpFrames;
                ppq += static_cast<double>(c.fJumpFrames) / c.fRate * (c.fBpm * (1.0 / 60.0)) + c.fJumpPpq;
            }
            const int frames = c.fBlocks[static_cast<std::size_t>(b) % c.fBlocks.size()];
            const double told = c.fTicks > 0 ? std::floor(ppq * c.fTicks) / c.fTicks : ppq;
            fHost.fPlayHead.fInfo = juce::AudioPlayHead::PositionInfo();
            fHost.fPlayHead.set(c.fBpm, 4, 4, told, true);
            if (!c.fPpq)
                fHost.fPlayHead.fInfo.setPpqPosition(juce::nullopt);
            if (c.fSamples)
                fHost.fPlayHead.fInfo.setTimeInSamples(samples + (b % 3 == 1 ? c.fRounding : 0));
            fHost.fPlayHead.fValid = b == 0 || c.fQuietEvery == 0 || b % c.fQuietEvery != 0;
            const std::size_t calls = fTransport.size();
            block(frames);
            if (fTransport.size() > calls)
                EXPECT_EQ(fTransport.back().fResync, b == 0 || (b == c.fJumpBlock && c.fJumpTold)) << "block " << b;
            else
                EXPECT_FALSE(b == c.fJumpBlock && c.fJumpTold) << "the jump was not told at all";
            if (b + 1 >= c.fSamplesStand)
                samples += frames;
            ppq += static_cast<double>(frames) / c.fRate * (c.fBpm * (1.0 / 60.0));
        }
    }
    fHost.fPlayHead.fValid = true;
}

// A host whose transport runs a frame ahead of (or behind) its blocks at
// every block: each block alone stands within a frame of where the one
// before led, as a host's rounding does, but the frames add up. Held against
// where each rounded position led, the host drifted untold for good (24
// frames after 24 blocks; two frames for each of 1-frame blocks, a transport
// at twice the speed of its audio), and a synced LFO ran on until its own
// clock saw a fortieth of a bar (50 ms at 120 BPM). Held against where the
// frames played led from the last position told, the drift is told once it
// comes to two frames: every other block.
TEST_F(JuceWrapFilterTest, AHostAFrameOffTheSameWayAtEveryBlockIsToldAsJumps)
{
    struct sDriftCase
    {
        double fRate;
        int fBlock;
        int fDrift; ///< frames the host moves beyond each block's
    };
    const sDriftCase cases[] = {{8000.0, 1, 1}, {44100.0, 37, -1}, {48000.0, 512, 1}, {384000.0, 4096, -1}};
    for (const sDriftCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.fRate << " Hz, blocks of " << c.fBlock << ", " << c.fDrift);
        create();
        fHost.prepare(c.fRate, c.fBlock);
        recordTransport();
        int64_t samples = 1000;
        double ppq = 8.0;
        const double quartersPerFrame = 120.0 / 60.0 / c.fRate;
        int told = 0;
        int untoldInARow = 0;
        int longestUntold = 0;
        for (int b = 0; b < 24; ++b)
        {
            fHost.fPlayHead.fInfo = juce::AudioPlayHead::PositionInfo();
            fHost.fPlayHead.set(120.0, 4, 4, ppq, true);
            fHost.fPlayHead.fInfo.setTimeInSamples(samples);
            const std::size_t calls = fTransport.size();
            block(c.fBlock);
            ASSERT_GT(fTransport.size(), calls) << "block " << b;
            if (b > 0 && fTransport.back().fResync)
            {
                ++told;
                untoldInARow = 0;
            }
            else if (b > 0)
                longestUntold = std::max(longestUntold, ++untoldInARow);
            samples += c.fBlock + c.fDrift;
            ppq += static_cast<double>(c.fBlock + c.fDrift) * quartersPerFrame;
        }
        EXPECT_LE(longestUntold, 1);
        EXPECT_GE(told, 11);
    }
}

// The transport update comes before the instance's process, on the same
// call: its model sets must not wait for a reader any more than process's,
// so the whole call runs marked as an audio thread, and only the call.
TEST_F(JuceWrapFilterTest, TheTransportUpdateRunsMarkedAsAnAudioThread)
{
    create();
    fHost.prepare(48000.0, 512);
    std::vector<bool> marked;
    plug().fTransport = [&](float, int, int, bool, double, bool) {
        marked.push_back(TakThreads::isCurrentThreadAudioThread());
    };
    fHost.fPlayHead.set(120.0, 4, 4, 8.0, true);
    block();
    EXPECT_EQ(marked, std::vector<bool>{true});
    EXPECT_FALSE(TakThreads::isCurrentThreadAudioThread());
}

TEST_F(JuceWrapFilterTest, ANaNPositionWhileStoppedComparesEqual)
{
    create();
    fHost.prepare(48000.0, 512);
    recordTransport();
    fHost.fPlayHead.set(120.0, 4, 4, std::nan(""), false);
    block();
    block();
    ASSERT_EQ(fTransport.size(), 1u) << "changed once (from 0), then equal";
    EXPECT_TRUE(fTransport[0].fResync);
}

TEST_F(JuceWrapFilterTest, MidiIsConvertedWithRunningStatusAndPlacedInsideTheBlock)
{
    create();
    fHost.prepare(48000.0, 512);
    juce::MidiBuffer midi;
    addRawMidi(midi, -3, {0x90, 0x3C, 0x7F});
    addRawMidi(midi, 10, {0x3C, 0x40});       // running status note-on
    addRawMidi(midi, 11, {0xF8});             // real time: skipped, status kept
    addRawMidi(midi, 12, {0x3E, 0x00});       // running note-on, velocity 0
    addRawMidi(midi, 20, {0xF0, 0x01, 0xF7}); // sysex: clears the status
    addRawMidi(midi, 21, {0x3C, 0x40});       // no status any more: dropped
    addRawMidi(midi, 30, {0xC5, 0x07});       // one data byte
    addRawMidi(midi, 5000, {0xB1, 0x07, 0x64, 0x55});
    juce::AudioBuffer<float> buffer(2, 512);
    buffer.clear();
    fHost.process(buffer, midi);

    struct sEventCase
    {
        int fTime;
        int fStatus;
        int fData1;
        int fData2;
    };
    const sEventCase expected[] = {{0, 0x90, 0x3C, 0x7F}, {10, 0x90, 0x3C, 0x40}, {12, 0x80, 0x3E, 0x00},
                                   {30, 0xC5, 0x07, 0x00}, {511, 0xB1, 0x07, 0x64}};
    ASSERT_EQ(plug().fLastEventCount, 5);
    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE("event " + std::to_string(i));
        const PlugWrap::cMidiEvent& event = plug().fEvents[i];
        EXPECT_EQ(event.fTime, expected[i].fTime);
        EXPECT_EQ(event.fStatus, expected[i].fStatus);
        EXPECT_EQ(event.fData1, expected[i].fData1);
        EXPECT_EQ(event.fData2, expected[i].fData2);
    }

    // The running status carries into the next block.
    juce::MidiBuffer next;
    addRawMidi(next, 0, {0x07, 0x10});
    fHost.process(buffer, next);
    ASSERT_EQ(plug().fLastEventCount, 1);
    EXPECT_EQ(plug().fEvents[0].fStatus, 0xB1);
}

TEST_F(JuceWrapFilterTest, HostMessagesAreReadAsOnAMidiLineAndThoseCutShortAreDropped)
{
    // Each case sits between a note-on that sets the running status and a
    // running-status message that shows what the case left it at.
    struct sHostBytesCase
    {
        const char* fWhat;
        std::vector<uint8_t> fBytes;
        const char* fEvents;
    };
    const sHostBytesCase cases[] = {
        {"note-on FF FF: real-time bytes, the note-on never completes", {0x90, 0xFF, 0xFF},
         "0 92 30 7F, 2 90 3E 41"},
        {"velocity 0x80 is a note-off status", {0x90, 0x3C, 0x80, 0x3C, 0x40}, "0 92 30 7F, 1 80 3C 40, 2 80 3E 41"},
        {"a status in mid-message starts a new one", {0x90, 0x3C, 0x91, 0x3E, 0x40},
         "0 92 30 7F, 1 91 3E 40, 2 91 3E 41"},
        {"a real-time byte between data bytes is passed over", {0x90, 0x3C, 0xF8, 0x40},
         "0 92 30 7F, 1 90 3C 40, 2 90 3E 41"},
        {"a system-exclusive status in mid-message drops it and the running status", {0x90, 0x3C, 0xF0, 0x01, 0xF7},
         "0 92 30 7F"},
        {"a status after a complete program change is not its pad byte", {0xC5, 0x07, 0x90},
         "0 92 30 7F, 1 C5 07 00, 2 C5 3E 00"},
        {"a data byte after a complete program change is not its pad byte", {0xC5, 0x07, 0x08},
         "0 92 30 7F, 1 C5 07 00, 2 C5 3E 00"},
        {"a note-on cut short after its note is dropped, not played as a note-off", {0x90, 0x3C},
         "0 92 30 7F, 2 90 3E 41"},
        {"a controller cut short after its number is dropped, not set to 0", {0xB0, 0x07}, "0 92 30 7F, 2 B0 3E 41"},
        {"a running-status message cut short is dropped", {0x3C}, "0 92 30 7F, 2 92 3E 41"},
        {"a system common message cancels the running status", {0xF6}, "0 92 30 7F"},
        {"a real-time message keeps the running status", {0xFE}, "0 92 30 7F, 2 92 3E 41"},
    };
    create();
    fHost.prepare(48000.0, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    for (const sHostBytesCase& c : cases)
    {
        SCOPED_TRACE(c.fWhat);
        juce::MidiBuffer midi;
        addRawMidi(midi, 0, {0x92, 0x30, 0x7F});
        addRawMidi(midi, 1, c.fBytes);
        addRawMidi(midi, 2, {0x3E, 0x41});
        buffer.clear();
        fHost.process(buffer, midi);
        std::string events;
        for (int i = 0; i < plug().fLastEventCount; ++i)
        {
            const PlugWrap::cMidiEvent& e = plug().fEvents[i];
            char item[32];
            std::snprintf(item, sizeof item, "%s%d %02X %02X %02X", events.empty() ? "" : ", ", e.fTime, e.fStatus,
                          e.fData1, e.fData2);
            events += item;
        }
        EXPECT_EQ(events, c.fEvents);
    }
}

TEST_F(JuceWrapFilterTest, MoreThanEightThousandEventsPassTheFirstEightThousand)
{
    create();
    fHost.prepare(48000.0, 512);
    juce::MidiBuffer midi;
    for (int i = 0; i < JuceWrapFilter::kMaxEvents + 50; ++i)
        addRawMidi(midi, i % 512, {0xB0, 0x01, static_cast<juce::uint8>(i & 0x7F)});
    juce::AudioBuffer<float> buffer(2, 512);
    buffer.clear();
    fHost.process(buffer, midi);
    EXPECT_EQ(plug().fLastEventCount, JuceWrapFilter::kMaxEvents);
}

TEST_F(JuceWrapFilterTest, BypassPlaysEachOutputsInputDelayedByTheLatency)
{
    struct sBypassCase
    {
        int fInputs;
        int fOutputs;
        int fLatency;
    };
    const sBypassCase cases[] = {{2, 2, 64}, {1, 2, 64}, {1, 1, 100}, {2, 2, 0}};
    for (const sBypassCase& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.fInputs) + " -> " + std::to_string(c.fOutputs) + " latency " +
                     std::to_string(c.fLatency));
        fFactory.fConfigure = [&](cFakePlug& ioPlug) { ioPlug.fLatency = c.fLatency; };
        create();
        ASSERT_TRUE(fHost.setLayout(c.fInputs, c.fOutputs));
        fHost.prepare(48000.0, 64);
        EXPECT_EQ(filter().getBypassLatency(), c.fLatency);
        fHost.setMasterBypass(true);
        std::vector<float> out[2];
        int n = 0;
        for (int blockIndex = 0; blockIndex < 6; ++blockIndex)
        {
            juce::AudioBuffer<float> buffer(2, 50);
            for (int i = 0; i < 50; ++i)
            {
                buffer.setSample(0, i, static_cast<float>(n + i + 1));
                buffer.setSample(1, i, c.fInputs == 2 ? -static_cast<float>(n + i + 1) : 99.0f);
            }
            fHost.process(buffer);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 50; ++i)
                    out[ch].push_back(buffer.getSample(ch, i));
            n += 50;
        }
        for (int i = 0; i < n; ++i)
        {
            const float source = i >= c.fLatency ? static_cast<float>(i - c.fLatency + 1) : 0.0f;
            ASSERT_FLOAT_EQ(out[0][static_cast<std::size_t>(i)], source) << "sample " << i;
            const float second = c.fOutputs == 1 ? 0.0f : (c.fInputs == 2 ? -source : source);
            ASSERT_FLOAT_EQ(out[1][static_cast<std::size_t>(i)], second) << "sample " << i;
        }
        fHost.setMasterBypass(false);
    }
}

TEST_F(JuceWrapFilterTest, BypassBeforeAnyPrepareIsSilentAndSafe)
{
    create();
    fHost.setMasterBypass(true);
    juce::AudioBuffer<float> buffer(2, 32);
    for (int i = 0; i < 32; ++i)
        buffer.setSample(0, i, 1.0f);
    fHost.process(buffer);
    EXPECT_FLOAT_EQ(buffer.getMagnitude(0, 32), 0.0f);
}

// The bypass lines hold the reported latency, which a product can make long:
// when there is no memory for every line, none stays and bypass plays
// silence, while the processed path goes on at its latency. A second line
// left without storage used to take the first processed block down with it.
TEST_F(JuceWrapFilterTest, BypassLinesWithoutMemoryLeaveBypassSilentAndProcessingWhole)
{
    constexpr int kLatency = 48000;
    fFactory.fConfigure = [](cFakePlug& ioPlug) { ioPlug.fLatency = kLatency; };
    create();
    ASSERT_TRUE(fHost.setLayout(2, 2));
    {
        // The first line finds room, the second does not.
        PevrelTest::FailingAllocationScope failing(sizeof(float) * kLatency, 1);
        fHost.prepare(48000.0, 64);
        EXPECT_EQ(failing.failed(), 1);
    }
    EXPECT_EQ(filter().getLatencySamples(), kLatency);
    EXPECT_EQ(filter().getBypassLatency(), 0);

    juce::AudioBuffer<float> buffer(2, 64);
    for (int i = 0; i < 64; ++i)
        for (int c = 0; c < 2; ++c)
            buffer.setSample(c, i, 0.25f);
    fHost.process(buffer);
    EXPECT_FLOAT_EQ(buffer.getSample(0, 10), 1.25f) << "processed by the plug (input + 1)";
    EXPECT_EQ(filter().getAudioFailureCount(), 0);
    fHost.setMasterBypass(true);
    fHost.process(buffer);
    EXPECT_FLOAT_EQ(buffer.getMagnitude(0, 64), 0.0f);

    // With memory again the next prepare delays bypass by the latency.
    fHost.setMasterBypass(false);
    fHost.prepare(48000.0, 64);
    EXPECT_EQ(filter().getBypassLatency(), kLatency);
}

// The host's bypass switched where input and output have been silent for
// longer than the latency has nothing to fade from: it switches at the
// block's first frame, as it always did, even when the sound starts a few
// frames after it. The plug passes its input on undelayed (its reported
// latency is the bypass delay's alone), so both sides are known exactly.
TEST_F(JuceWrapFilterTest, TheHostsBypassSwitchedInSilenceSwitchesAtOnce)
{
    constexpr int kLatency = 64;
    for (const double rate : {44100.0, 192000.0})
        for (const int block : {1, 37, 64, 100, 512})
        {
            SCOPED_TRACE(std::to_string(rate) + " Hz, blocks of " + std::to_string(block));
            fFactory.fConfigure = [](cFakePlug& ioPlug) {
                ioPlug.fLatency = kLatency;
                ioPlug.fProcessAdd = 0.0f;
            };
            create();
            fHost.prepare(rate, block);
            const int enter = 4096 / block * block;
            const int leave = 12000 / block * block;
            const auto input = [&](int iFrame) {
                const bool silent = (iFrame >= enter - 2000 && iFrame < enter + 5) ||
                                    (iFrame >= leave - 2000 && iFrame < leave + kLatency + 5);
                return silent ? 0.0f : 0.5f * static_cast<float>(std::sin(iFrame * 0.05));
            };
            juce::AudioBuffer<float> buffer(2, block);
            int wrong = -1;
            for (int start = 0; start < leave + 3000; start += block)
            {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < block; ++i)
                        buffer.setSample(c, i, input(start + i));
                fHost.setMasterBypass(start >= enter && start < leave);
                fHost.process(buffer);
                for (int i = 0; i < block && wrong < 0; ++i)
                {
                    const int n = start + i;
                    const bool dry = n >= enter && n < leave + kLatency;
                    const float expected = dry ? (n >= kLatency ? input(n - kLatency) : 0.0f) : input(n);
                    if ((n >= enter && n < enter + 3000) || n >= leave)
                        for (int c = 0; c < 2; ++c)
                            if (buffer.getSample(c, i) != expected)
                                wrong = n;
                }
            }
            fHost.setMasterBypass(false);
            EXPECT_EQ(wrong, -1) << "frame of a blend (bypassed from " << enter << " to " << leave << ")";
        }
}

// A bypass toggled during sound, faster than a fade, in host blocks that
// start anywhere in a fade: the plug runs on, and its output is blended with
// the bypass delay's, in storage of the last prepare's.
TEST_F(JuceWrapFilterTest, TheHostsBypassFadesWithoutAllocating)
{
    for (const int block : {37, 512})
    {
        SCOPED_TRACE(block);
        fFactory.fConfigure = [](cFakePlug& ioPlug) { ioPlug.fLatency = 100; };
        create();
        fHost.prepare(48000.0, block);
        juce::AudioBuffer<float> buffer(2, block);
        juce::MidiBuffer midi;
        for (int b = 0; b < 80; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    buffer.setSample(c, i, 0.5f * static_cast<float>(std::sin((b * block + i) * 0.03)));
            fHost.setMasterBypass(b % 5 < 2);
            PevrelTest::AllocationScope scope;
            fHost.process(buffer, midi);
            if (b >= 8)
            {
                ASSERT_EQ(scope.count(), 0u) << "block " << b;
            }
        }
        fHost.setMasterBypass(false);
        EXPECT_EQ(filter().getAudioFailureCount(), 0);
    }
}

TEST_F(JuceWrapFilterTest, ParametersGoThroughTheLegacyCalls)
{
    create();
    EXPECT_EQ(fHost.paramCount(), 2);
    EXPECT_EQ(fHost.paramName(1), "Mode");
    EXPECT_STREQ(filter().getParameterNameC(0), "Gain");
    EXPECT_EQ(fHost.paramSteps(0), PlugWrap::kContinuousParamSteps);
    EXPECT_EQ(fHost.paramSteps(1), 4);
    EXPECT_FLOAT_EQ(fHost.paramDefault(0), 0.25f);
    fHost.setParam(0, 0.5f);
    EXPECT_FLOAT_EQ(fHost.param(0), 0.5f);
    EXPECT_EQ(fHost.paramText(0), "Gain=50");
    EXPECT_EQ(filter().getParameterTextByValue(1, 0.25f), "Mode=25");
    EXPECT_TRUE(filter().isParameterAutomatable(0));
    EXPECT_FALSE(filter().isMetaParameter(0));
    EXPECT_EQ(filter().getParameterLabel(0), "");
}

TEST_F(JuceWrapFilterTest, ParameterIdsAreMadeFromTheNamesAndNeverClash)
{
    struct sIdCase
    {
        const char* fWhat;
        std::vector<std::string> fNames;
        std::vector<std::string> fIds;
    };
    const sIdCase cases[] = {
        {"plain names", {"Shaper_Attack", "Mix", "OutGain2"}, {"Shaper_Attack", "Mix", "OutGain2"}},
        {"blanks, signs and UTF-8", {"Out Gain", "Drive+", "Gr\xC3\xB6\xC3\x9F""e"}, {"Out_Gain", "Drive_", "Gr____e"}},
        {"a leading digit, an empty name", {"3Band", ""}, {"_3Band", "_"}},
        {"names that meet once cleaned", {"A B", "A_B", "A_B_2", "A?B"}, {"A_B", "A_B_2", "A_B_2_2", "A_B_3"}},
        {"the same name twice", {"Gain", "Gain"}, {"Gain", "Gain_2"}},
    };
    for (const sIdCase& c : cases)
    {
        SCOPED_TRACE(c.fWhat);
        EXPECT_EQ(makeHostParamIds(c.fNames), c.fIds);
    }

    // JUCE's LV2 and VST3 clients take the id from here, not the index.
    create();
    EXPECT_EQ(filter().getParameterID(0), "Gain");
    EXPECT_EQ(filter().getParameterID(1), "Mode");
    EXPECT_EQ(filter().getParameterID(7), "7") << "outside the list";
}

TEST_F(JuceWrapFilterTest, AStateLoadTellsTheHostEveryParametersValue)
{
    create();
    fHost.setParam(0, 0.625f);
    const juce::MemoryBlock state = fHost.saveState();
    fHost.setParam(0, 0.0f);
    fHost.clearNotifications();
    fHost.loadState(state);
    EXPECT_EQ(fHost.notifications(), (std::vector<std::string>{"set 0 0.625", "set 1 0.000"}));
    fHost.clearNotifications();
    fHost.loadState(juce::MemoryBlock("PEV", 3));
    EXPECT_TRUE(fHost.notifications().empty()) << "a refused chunk changes nothing";
}

TEST_F(JuceWrapFilterTest, GesturesFromThePlugReachTheHost)
{
    create();
    PlugWrap::iHost* host = plug().host();
    EXPECT_TRUE(host->beginEditParam(1));
    host->setEditParam(1, 0.75f);
    host->endEditParam(1);
    EXPECT_TRUE(host->beginEditParam(9)) << "out of range: answered, nothing sent";
    EXPECT_EQ(fHost.notifications(), (std::vector<std::string>{"begin 1", "set 1 0.750", "end 1"}));
    EXPECT_FLOAT_EQ(plug().fParams[1].load(), 0.75f);
}

TEST_F(JuceWrapFilterTest, ChannelNamesAndStereoPairs)
{
    fFactory.fConfigure = [](cFakePlug& ioPlug) {
        ioPlug.fInputs = 3;
        ioPlug.fInNames = {"Main", "Main", "Side"};
        ioPlug.fOutputs = 2;
    };
    create();
    EXPECT_EQ(fHost.inputChannelName(2), "Side");
    EXPECT_TRUE(filter().isInputChannelStereoPair(0));
    EXPECT_TRUE(filter().isInputChannelStereoPair(1));
    EXPECT_FALSE(filter().isInputChannelStereoPair(2));
    EXPECT_TRUE(filter().isOutputChannelStereoPair(1)) << "exactly two outputs";
}

TEST_F(JuceWrapFilterTest, StateChunkRoundTripsThroughThePlug)
{
    create();
    fHost.setParam(0, 0.625f);
    const juce::MemoryBlock state = fHost.saveState();
    ASSERT_GE(state.getSize(), 4u);
    EXPECT_EQ(std::memcmp(state.getData(), "PEVR", 4), 0);
    fHost.setParam(0, 0.0f);
    fHost.loadState(state);
    EXPECT_FLOAT_EQ(fHost.param(0), 0.625f);
    fHost.loadState(juce::MemoryBlock("PEV", 3));
    EXPECT_FLOAT_EQ(fHost.param(0), 0.625f) << "a short chunk is refused";
}

// A host may prepare on one thread while it loads a state on another: the
// load reads the last prepare's rate, block size and latency under the
// callback lock, as the prepare writes them (the ThreadSanitizer build sees
// a race otherwise).
TEST_F(JuceWrapFilterTest, AStateLoadReadsThePrepareItFollowsUnderTheCallbackLock)
{
    create();
    fHost.prepare(48000.0, 512);
    const juce::MemoryBlock state = fHost.saveState();
    std::thread prepares([&] {
        for (int i = 0; i < 100; ++i)
            fHost.prepare(i % 2 == 0 ? 44100.0 : 48000.0, i % 2 == 0 ? 256 : 512);
    });
    for (int i = 0; i < 100; ++i)
        fHost.loadState(state);
    prepares.join();
    EXPECT_EQ(filter().getStateLoaded(), 1);
    EXPECT_EQ(filter().getLatencySamples(), 64);
}

// setStateInformation cannot say whether the chunk was taken; the filter
// keeps the answer for tools that load states on a user's behalf.
TEST_F(JuceWrapFilterTest, TheLastStateLoadsOutcomeIsKept)
{
    create();
    EXPECT_EQ(filter().getStateLoaded(), -1) << "no state yet";
    const juce::MemoryBlock state = fHost.saveState();
    struct sLoadCase
    {
        const char* fName;
        juce::MemoryBlock fChunk;
        int fLoaded;
    };
    const sLoadCase cases[] = {
        {"its own state", state, 1},
        {"too short", juce::MemoryBlock("PEV", 3), 0},
        {"not magic", juce::MemoryBlock("XEVRa\0b\0", 8), 0},
        {"a key without its value", juce::MemoryBlock("PEVRa\0", 6), 0},
        {"its own state again", state, 1},
    };
    for (const sLoadCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        EXPECT_TRUE(fHost.loadState(c.fChunk));
        EXPECT_EQ(filter().getStateLoaded(), c.fLoaded);
    }
}

TEST_F(JuceWrapFilterTest, WithoutAnInstanceEveryCallAnswersItsFallback)
{
    sRebootServices none;
    ASSERT_TRUE(fHost.create([&] { return new JuceWrapFilter(none, fIdle); }));
    EXPECT_EQ(fHost.paramCount(), 0);
    EXPECT_EQ(fHost.paramSteps(0), PlugWrap::kContinuousParamSteps);
    EXPECT_EQ(fHost.paramName(0), "unnamed");
    EXPECT_EQ(fHost.inputChannelName(0), "unnamed");
    EXPECT_FALSE(fHost.processor().hasEditor());
    EXPECT_EQ(fHost.openEditor(), nullptr);
    fHost.prepare(44100.0, 64);
    juce::AudioBuffer<float> buffer(2, 64);
    buffer.clear();
    fHost.process(buffer);
    EXPECT_EQ(fHost.saveState().getSize(), 4u);
}

TEST_F(JuceWrapFilterTest, ExceptionsNeverLeaveAHostEntryPoint)
{
    create();
    plug().fOnGetParam = [] { throw std::runtime_error("plug failed"); };
    EXPECT_FLOAT_EQ(fHost.param(0), 0.0f);
    EXPECT_EQ(fHost.paramText(0), "Gain=0");
    plug().fTransport = [](float, int, int, bool, double, bool) { throw std::runtime_error("audio failed"); };
    fHost.fPlayHead.set(120.0, 4, 4, 4.0, false);
    juce::AudioBuffer<float> buffer(2, 16);
    buffer.clear();
    fHost.process(buffer);
    EXPECT_EQ(filter().getAudioFailureCount(), 1);
}

// What the plug throws is traced under the name of the host entry point it
// failed in: a prepare that fails in the host's prepare, in a state load
// that moved the latency, or at the idle a state load on the audio thread
// left the prepare to; each is that entry point's failure.
TEST_F(JuceWrapFilterTest, AFailureIsTracedUnderTheNameOfTheEntryPointItFailedIn)
{
    create();
    PevrelTest::cTraceLines lines(false);
    const auto failing = [](const char* iWhat) { return [iWhat] { throw std::runtime_error(iWhat); }; };
    plug().fOnPrepare = failing("no prepare");
    fHost.prepare(48000.0, 512);
    EXPECT_TRUE(lines.contains("JuceWrapFilter::prepareToPlay exception: no prepare"));
    plug().fOnPrepare = [] { throw 42; };
    fHost.prepare(48000.0, 512);
    EXPECT_TRUE(lines.contains("JuceWrapFilter::prepareToPlay unknown exception"));

    plug().fOnPrepare = {};
    fHost.prepare(48000.0, 512);
    const juce::MemoryBlock state = fHost.saveState();
    plug().fLatency = 128;
    plug().fOnPrepare = failing("no second prepare");
    lines.clear();
    fHost.loadState(state);
    EXPECT_EQ(lines.texts(), std::vector<std::string>{"JuceWrapFilter::setStateInformation exception: no second prepare"});
    {
        TakThreads::AudioThreadScope audioThread;
        fHost.loadState(state);
    }
    lines.clear();
    filter().onIdle();
    EXPECT_EQ(lines.texts(), std::vector<std::string>{"JuceWrapFilter::onIdle exception: no second prepare"});

    // Under the callback lock it stands in for the audio thread: its line
    // waits for the next flush.
    plug().fOnStopTransport = failing("no stop");
    filter().releaseResources();
    flushAudioThreadTrace();
    EXPECT_TRUE(lines.contains("JuceWrapFilter::releaseResources exception: no stop"));
    plug().fOnGetParam = failing("no value");
    fHost.param(0);
    EXPECT_TRUE(lines.contains("JuceWrapFilter::getParameter exception: no value"));
}

TEST_F(JuceWrapFilterTest, TheEditorComesFromTheRegisteredFactoryWhenThePlugHasOne)
{
    create();
    EXPECT_FALSE(filter().hasEditor()) << "no editor library registered";
    struct cEditor final : juce::AudioProcessorEditor
    {
        explicit cEditor(juce::AudioProcessor& iProcessor) : juce::AudioProcessorEditor(iProcessor) { setSize(300, 200); }
    };
    setJuceWrapEditorFactory([](JuceWrapFilter& iFilter) { return new cEditor(iFilter); });
    EXPECT_TRUE(filter().hasEditor());
    EXPECT_NE(fHost.openEditor(), nullptr);
    fHost.closeEditor();
    plug().fHasEditor = false;
    EXPECT_FALSE(filter().hasEditor());
    EXPECT_EQ(fHost.openEditor(), nullptr);
    setJuceWrapEditorFactory(nullptr);
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
