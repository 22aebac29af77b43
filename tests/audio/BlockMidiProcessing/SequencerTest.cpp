/*
 * Compares the ways a cAESequencer can play a slot and requires them to agree, mostly to the last
 * bit. Events leave either through the owner's pushEvent and pushEvents or straight into a sink
 * vector, whose capacity is the limit; several tests run one sequencer of each kind side by side
 * and compare events, position and carried fraction after every batch. Set-up follows a fixed
 * order: owner, slot count, slot record, then readTransport, which brings in play state, loop and
 * position before the first drive. Slot records point into vectors of the test, which have to
 * outlive the driving.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "BlockMidiProcessing/Sequencer.h"
#include "MidiTestSupport.h"

namespace {

using MidiTest::midi;
using PlugWrap::cMidiEvent;

/// A playing, looped owner. With iRuns it records every pushEvents call;
/// without, it takes the default (one pushEvent per event).
class cOwner : public Block::iModelTransfer
{
public:
    explicit cOwner(bool iRuns, bool iLooped = true, int32_t iStart = 0)
        : fRuns(iRuns), fLooped(iLooped), fStart(iStart)
    {
    }
    void getTransportState(Block::sTransportState& oState) override
    {
        oState.fPlay = true;
        oState.fLooped = fLooped;
        // Every read of the transport seeks to fStart, so the tests using this owner call
        // readTransport once, before driving.
        oState.fPositionChanged = true;
        oState.fPosition = fStart;
    }
    void getSlotData(int, Block::sSlotRecord&) override {}
    void setTransportState(const Block::sTransportState&) override {}
    void pushEvent(const cMidiEvent& iEvent) override { fEvents.push_back(iEvent); }
    void pushEvents(const cMidiEvent* iEvents, int32_t iCount, int32_t iTime) override
    {
        if (!fRuns)
        {
            iModelTransfer::pushEvents(iEvents, iCount, iTime);
            return;
        }
        fRunSizes.push_back(iCount);
        for (int32_t i = 0; i < iCount; ++i)
        {
            cMidiEvent event = iEvents[i];
            // The run's events still carry their ticks in the slot. iTime is the frame within the
            // batch, the same for the whole run, and has to replace them.
            event.fTime = iTime;
            fEvents.push_back(event);
        }
    }

    const bool fRuns;
    const bool fLooped;
    const int32_t fStart;
    std::vector<cMidiEvent> fEvents;
    std::vector<int32_t> fRunSizes;
};

TEST(Sequencer, EventsOneStepPassesArriveTogetherAtTheirShareOfTheBatch)
{
    // Three events on tick 0, one on 3, one on 5 and one on 64 (the next
    // batch's first tick): 64 ticks over 32 frames put tick t at frame t / 2.
    const std::vector<cMidiEvent> slot = {midi(0, 0x90, 1, 1), midi(0, 0x90, 2, 1), midi(0, 0x90, 3, 1),
                                          midi(3, 0x90, 4, 1), midi(5, 0x90, 5, 1), midi(64, 0x90, 6, 1)};
    // Ticks 3 and 5 fall on frames 1.5 and 2.5, cut down to 1 and 2. Tick 64 belongs to the next
    // batch and must be missing.
    const std::vector<cMidiEvent> expected = {midi(0, 0x90, 1, 1), midi(0, 0x90, 2, 1), midi(0, 0x90, 3, 1),
                                              midi(1, 0x90, 4, 1), midi(2, 0x90, 5, 1)};
    for (const bool runs : {false, true})
    {
        SCOPED_TRACE(runs ? "pushEvents" : "pushEvent");
        cOwner owner(runs);
        Block::cAESequencer sequencer;
        sequencer.setOwner(&owner);
        sequencer.sizeSlots(1);
        Block::sSlotRecord& record = sequencer.slot(0);
        record.fLength = 100;
        record.fEventCount = static_cast<int32_t>(slot.size());
        record.fEvents = slot.data();
        sequencer.readTransport();
        sequencer.InternalDriveSequencer(0, 32, 0, 64);
        ASSERT_EQ(owner.fEvents.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_TRUE(MidiTest::sameEvent(owner.fEvents[i], expected[i])) << i;
        if (runs)
        {
            // The events of one tick arrive in one call, those of other ticks in calls of their
            // own.
            EXPECT_EQ(owner.fRunSizes, (std::vector<int32_t>{3, 1, 1}));
        }
        EXPECT_EQ(sequencer.getPosition(), 64);
    }
}

/// One slot of the events, the length and the tempo, played by the owner.
void playSlot(Block::cAESequencer& ioSequencer, cOwner& ioOwner, const std::vector<cMidiEvent>& iSlot,
              int32_t iLength, float iTempo)
{
    // The slot count comes before slot(0), which needs a record to refer to, and readTransport
    // comes last, with the record filled in.
    ioSequencer.setOwner(&ioOwner);
    ioSequencer.sizeSlots(1);
    Block::sSlotRecord& record = ioSequencer.slot(0);
    record.fTempo = iTempo;
    record.fLength = iLength;
    record.fEventCount = static_cast<int32_t>(iSlot.size());
    // The record holds a bare pointer, so iSlot has to stay alive and unchanged in size while the
    // sequencer plays.
    record.fEvents = iSlot.empty() ? nullptr : iSlot.data();
    ioSequencer.readTransport();
}

struct sFormulaCase
{
    const char* fName;
    double fRate;
    float fTempos[3]; ///< the slot's tempo for each third of the batches
    int fFrames[3];   ///< frames per batch, by batch number modulo 3
    std::size_t fRoom; ///< the sink's capacity
};

// A slot with an event on every tick of a 1000-tick loop: each batch must
// play the ticks the tempo formula gives, ticks = frames / rate x tempo x 32
// + the fraction carried, each event at frames / ticks x the ticks passed
// before it, the fraction the same to the last bit. The sink and the owner's
// pushEvents give the same events, and a full sink counts what it drops.
TEST(Sequencer, EveryBatchPlaysTheTicksAndOffsetsTheTempoFormulaGives)
{
    constexpr int kLength = 1000;
    std::vector<cMidiEvent> slot;
    // With one event on every tick, the number of events in a batch is the number of ticks played,
    // and an event's index is its tick. The pair t % 128 and t % 100 repeats only after 3200
    // ticks, so no two of the 1000 events have the same data.
    for (int t = 0; t < kLength; ++t)
        slot.push_back(midi(t, 0x90, static_cast<uint8_t>(t % 128), static_cast<uint8_t>(1 + t % 100)));
    const sFormulaCase cases[] = {
        {"120 bpm at 48000", 48000.0, {120.0f, 120.0f, 120.0f}, {64, 64, 64}, 4096},
        {"tempo changes", 44100.0, {90.5f, 300.0f, 7.25f}, {64, 64, 64}, 4096},
        {"frames change", 96000.0, {133.0f, 133.0f, 61.0f}, {64, 17, 1}, 4096},
        {"slow: batches without a whole tick", 22050.0, {1.5f, 0.75f, 1.5f}, {64, 32, 64}, 4096},
        {"fast: loops within a batch", 8000.0, {20000.0f, 50000.0f, 9000.0f}, {64, 63, 64}, 100000},
        {"a sink with room for 3", 48000.0, {700.0f, 700.0f, 700.0f}, {64, 64, 64}, 3},
        {"two tick counts in turn, two others, the first two again", 44100.0, {133.0f, 300.0f, 133.0f},
         {64, 64, 64}, 4096},
    };
    constexpr int kBatches = 300;
    for (const sFormulaCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        cOwner owner(true);
        Block::cAESequencer byOwner;
        Block::cAESequencer bySink;
        std::vector<cMidiEvent> sink;
        // The capacity set here is the sink's room. clear() leaves it as it is, so every batch
        // starts with the same room.
        sink.reserve(c.fRoom);
        int64_t dropped = 0;
        bySink.setEventSink(&sink, &dropped);
        // Both sequencers share one owner. With a sink set, bySink must leave the owner's list
        // alone, or the number of events checked below would be too high.
        for (Block::cAESequencer* sequencer : {&byOwner, &bySink})
            playSlot(*sequencer, owner, slot, kLength, 120.0f);
        double fraction = 0.0;
        int64_t position = 0;
        int64_t expectedDropped = 0;
        for (int b = 0; b < kBatches; ++b)
        {
            SCOPED_TRACE(b);
            // Batches 0 to 99 use the first tempo, 100 to 199 the second and the rest the third,
            // while the frame count is picked anew for each batch.
            const float tempo = c.fTempos[b * 3 / kBatches];
            const int frames = c.fFrames[b % 3];
            byOwner.slot(0).fTempo = tempo;
            bySink.slot(0).fTempo = tempo;
            owner.fEvents.clear();
            sink.clear();
            byOwner.drive(frames, c.fRate);
            bySink.drive(frames, c.fRate);

            // At 120 bpm and 48000 Hz, 64 frames give 64 / 48000 * 120 * 32 = 5.12 ticks: the
            // first batch plays 5 and carries 0.12, and the ninth, at 46.08 ticks in total, is the
            // first to play 6. The order of the operations matters, since another order could
            // round differently and fail the bitwise check of the fraction.
            const double x = frames / c.fRate * static_cast<double>(tempo) * 32.0 + fraction;
            const double whole = std::floor(x);
            fraction = x - whole;
            const auto ticks = static_cast<int64_t>(whole);
            // A slow batch may play nothing: 64 frames at 22050 Hz and a tempo of 1.5 are about
            // 0.14 of a tick.
            ASSERT_EQ(static_cast<int64_t>(owner.fEvents.size()), ticks);
            for (int64_t d = 0; d < ticks; ++d)
            {
                const cMidiEvent& e = owner.fEvents[static_cast<std::size_t>(d)];
                // At a tempo of 20000 and 8000 Hz a batch of 64 frames passes 5120 ticks, just
                // over five rounds of the slot, which the modulo folds back.
                const cMidiEvent& played = slot[static_cast<std::size_t>((position + d) % kLength)];
                // With 5 ticks in 64 frames the events fall on 12.8 * d, cut down to 0, 12, 25, 38
                // and 51. whole cannot be 0 here, because the loop then has no turns.
                const auto time = static_cast<int32_t>(static_cast<double>(frames) / whole * static_cast<double>(d));
                ASSERT_TRUE(MidiTest::sameEvent(e, midi(time, played.fStatus, played.fData1, played.fData2))) << d;
            }
            const std::size_t kept = std::min(owner.fEvents.size(), c.fRoom);
            expectedDropped += static_cast<int64_t>(owner.fEvents.size() - kept);
            ASSERT_EQ(sink.size(), kept);
            for (std::size_t i = 0; i < kept; ++i)
                ASSERT_TRUE(MidiTest::sameEvent(sink[i], owner.fEvents[i])) << i;
            ASSERT_EQ(dropped, expectedDropped);
            position = (position + ticks) % kLength;
            for (const Block::cAESequencer* sequencer : {&byOwner, &bySink})
            {
                EXPECT_EQ(sequencer->getPosition() % kLength, position);
                const double carried = sequencer->getFraction();
                // Comparing the bytes finds even a last-bit difference, which could otherwise grow
                // unseen over many batches.
                EXPECT_EQ(std::memcmp(&carried, &fraction, sizeof(double)), 0) << carried << " " << fraction;
            }
        }
    }
}

/// Events at the given ticks, each told apart by its data.
std::vector<cMidiEvent> eventsAt(const std::vector<int32_t>& iTimes)
{
    std::vector<cMidiEvent> events;
    // The order given is kept, so a row can be unsorted on purpose. The first data byte is the
    // index and separates up to 128 events; beyond that it repeats, together with the channel.
    for (std::size_t i = 0; i < iTimes.size(); ++i)
        events.push_back(midi(iTimes[i], 0x90 + static_cast<int>(i % 16), static_cast<int>(i % 128), 100));
    return events;
}

struct sSinkCase
{
    const char* fName;
    std::vector<int32_t> fTimes;
    int32_t fLength;
    bool fLooped;
    int32_t fStart;
    float fTempo;
    std::size_t fRoom;
};

// A batch that neither wraps nor passes the end goes into the sink in one
// pass; batch by batch it must give the owner's step-by-step events bit for
// bit, with the same position, fraction, play state and drops, whatever the
// row holds.
TEST(Sequencer, TheSinksOnePassGivesTheStepsEventsBitForBit)
{
    // Steps of 1 and 2 in turn give 0, 1, 3, 4, 6, 7 and so on up to 63: 43 events in 64 ticks.
    const std::vector<int32_t> dense = [] {
        std::vector<int32_t> times;
        for (int32_t t = 0; t < 64; t += 1 + t % 3)
            times.push_back(t);
        return times;
    }();
    // At 48000 Hz a batch of 64 frames passes 5.12 ticks at tempo 120, about 11 at 260, 30 at 700
    // and 128 at 3000. Against a length of 64, the first wraps now and then, the 700 cases in
    // about every second batch and the 3000 case about twice in each. Rows that do not loop end
    // early in the 200 batches, and the rest compares two silent sequencers: from tick 7, the 57
    // ticks left last about 12 batches.
    const sSinkCase cases[] = {
        {"sorted, several on one tick", {0, 0, 0, 3, 5, 5, 9, 17, 17, 40, 63}, 64, true, 0, 120.0f, 4096},
        {"out of order", {10, 3, 7, 7, 2, 30, 12, 50, 1, 63, 0}, 64, true, 0, 120.0f, 4096},
        {"beyond the length, looped", {5, 20, 70, 90, 30, 64}, 64, true, 0, 260.0f, 4096},
        {"beyond the length, not looped", {5, 20, 70, 90, 30, 64}, 64, false, 0, 260.0f, 4096},
        {"not looped, to the end", {0, 10, 20, 40, 63}, 64, false, 7, 120.0f, 4096},
        {"empty row", {}, 64, true, 3, 700.0f, 4096},
        {"a start past the length", {1, 2, 3}, 64, true, 1000, 120.0f, 4096},
        {"dense, many batches wrap", dense, 64, true, 0, 700.0f, 4096},
        {"dense, every batch wraps", dense, 64, true, 0, 3000.0f, 4096},
        {"dense, a sink with room for 2", dense, 64, true, 0, 700.0f, 2},
        {"negative times", {-5, -1, 0, 4, 8}, 16, true, 0, 120.0f, 4096},
    };
    constexpr int kBatches = 200;
    for (const sSinkCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        const std::vector<cMidiEvent> slot = eventsAt(c.fTimes);
        cOwner owner(true, c.fLooped, c.fStart);
        Block::cAESequencer bySteps;
        Block::cAESequencer bySink;
        std::vector<cMidiEvent> sink;
        sink.reserve(c.fRoom);
        int64_t dropped = 0;
        bySink.setEventSink(&sink, &dropped);
        for (Block::cAESequencer* sequencer : {&bySteps, &bySink})
            playSlot(*sequencer, owner, slot, c.fLength, c.fTempo);
        int64_t expectedDropped = 0;
        for (int b = 0; b < kBatches; ++b)
        {
            SCOPED_TRACE(b);
            owner.fEvents.clear();
            sink.clear();
            bySteps.drive(64, 48000.0);
            bySink.drive(64, 48000.0);
            const std::size_t kept = std::min(owner.fEvents.size(), c.fRoom);
            expectedDropped += static_cast<int64_t>(owner.fEvents.size() - kept);
            ASSERT_EQ(sink.size(), kept);
            // An empty vector may return a null data(), which memcmp must not be given.
            if (kept != 0)
            {
                ASSERT_EQ(std::memcmp(sink.data(), owner.fEvents.data(), kept * sizeof(cMidiEvent)), 0)
                    << MidiTest::eventsText(sink) << " | " << MidiTest::eventsText(owner.fEvents);
            }
            ASSERT_EQ(dropped, expectedDropped);
            ASSERT_EQ(bySink.getPosition(), bySteps.getPosition());
            const double stepsFraction = bySteps.getFraction();
            const double sinkFraction = bySink.getFraction();
            ASSERT_EQ(std::memcmp(&sinkFraction, &stepsFraction, sizeof(double)), 0);
            ASSERT_EQ(bySink.getTransport().fPlay, bySteps.getTransport().fPlay);
        }
    }
}

/// An owner that also records every transport it is handed.
class cTransportRecorder : public cOwner
{
public:
    cTransportRecorder(bool iLooped, int32_t iStart) : cOwner(true, iLooped, iStart) {}
    void setTransportState(const Block::sTransportState& iState) override { fWritten.push_back(iState); }

    std::vector<Block::sTransportState> fWritten;
};

/// A sink case at a sample rate of its own.
struct sDriveBatchCase
{
    sSinkCase fPlay;
    double fRate;
};

// An owner that drives with driveBatch and writes its transport itself when
// told must see what drive's own call hands it: the same transports in the
// same batches (none while stopped or without a length), the same events,
// position and fraction, batch by batch.
TEST(Sequencer, DriveBatchLeavesTheOwnersTransportWriteAsDriveMakesIt)
{
    // An infinite tempo and a rate of 0 give no finite number of ticks, yet the transport is still
    // handed over in those cases; only the row without a length writes none. Tempo 3000 at 44100
    // Hz passes about 139 ticks a batch, more than eight rounds of a 16-tick loop.
    const sDriveBatchCase cases[] = {
        {{"looped, 120 bpm", {0, 0, 3, 17, 40, 63}, 64, true, 0, 120.0f, 4096}, 48000.0},
        {{"looped, wraps every batch", {0, 5, 9}, 16, true, 3, 3000.0f, 4096}, 44100.0},
        {{"not looped, stops at the end", {0, 10, 20, 40, 63}, 64, false, 7, 700.0f, 4096}, 48000.0},
        {{"no length", {0, 1}, 0, true, 0, 120.0f, 4096}, 48000.0},
        {{"a tempo that is not finite", {0, 1}, 64, true, 5, std::numeric_limits<float>::infinity(), 4096}, 48000.0},
        {{"a rate of 0", {0, 1}, 64, true, 5, 120.0f, 4096}, 0.0},
        {{"slow: batches without a whole tick", {0, 1, 2}, 64, true, 0, 0.75f, 4096}, 22050.0},
        {{"a start past the length", {1, 2, 3}, 64, false, 1000, 120.0f, 4096}, 48000.0},
    };
    constexpr int kBatches = 120;
    for (const sDriveBatchCase& batchCase : cases)
    {
        const sSinkCase& c = batchCase.fPlay;
        SCOPED_TRACE(c.fName);
        const std::vector<cMidiEvent> slot = eventsAt(c.fTimes);
        cTransportRecorder byDrive(c.fLooped, c.fStart);
        cTransportRecorder byBatch(c.fLooped, c.fStart);
        Block::cAESequencer driven;
        Block::cAESequencer batched;
        std::vector<cMidiEvent> drivenSink;
        std::vector<cMidiEvent> batchedSink;
        drivenSink.reserve(c.fRoom);
        batchedSink.reserve(c.fRoom);
        int64_t drivenDropped = 0;
        int64_t batchedDropped = 0;
        driven.setEventSink(&drivenSink, &drivenDropped);
        batched.setEventSink(&batchedSink, &batchedDropped);
        for (auto [sequencer, owner] : {std::pair{&driven, &byDrive}, std::pair{&batched, &byBatch}})
        {
            sequencer->setOwner(owner);
            sequencer->sizeSlots(1);
            Block::sSlotRecord& record = sequencer->slot(0);
            record.fTempo = c.fTempo;
            record.fLength = c.fLength;
            record.fEventCount = static_cast<int32_t>(slot.size());
            record.fEvents = slot.empty() ? nullptr : slot.data();
            sequencer->readTransport();
        }
        for (int b = 0; b < kBatches; ++b)
        {
            SCOPED_TRACE(b);
            drivenSink.clear();
            batchedSink.clear();
            driven.drive(64, batchCase.fRate);
            // driveBatch leaves the write to the caller and returns true when one is due, whereas
            // drive hands the transport to its owner itself.
            if (batched.driveBatch(64, batchCase.fRate))
                byBatch.setTransportState(batched.getTransport());
            // Equal counts after each batch mean that both wrote in the same batches, so comparing
            // the last transport of each is enough.
            ASSERT_EQ(byBatch.fWritten.size(), byDrive.fWritten.size());
            if (!byDrive.fWritten.empty())
            {
                const Block::sTransportState& expected = byDrive.fWritten.back();
                const Block::sTransportState& written = byBatch.fWritten.back();
                ASSERT_EQ(written.fPlay, expected.fPlay);
                ASSERT_EQ(written.fSynced, expected.fSynced);
                ASSERT_EQ(written.fUseHostTempo, expected.fUseHostTempo);
                ASSERT_EQ(written.fLooped, expected.fLooped);
                ASSERT_EQ(written.fPositionChanged, expected.fPositionChanged);
                ASSERT_EQ(written.fPosition, expected.fPosition);
            }
            ASSERT_EQ(batchedSink.size(), drivenSink.size());
            if (!drivenSink.empty())
            {
                ASSERT_EQ(std::memcmp(batchedSink.data(), drivenSink.data(), drivenSink.size() * sizeof(cMidiEvent)),
                          0);
            }
            ASSERT_EQ(batched.getPosition(), driven.getPosition());
            const double drivenFraction = driven.getFraction();
            const double batchedFraction = batched.getFraction();
            ASSERT_EQ(std::memcmp(&batchedFraction, &drivenFraction, sizeof(double)), 0);
        }
        // The cases that play must have written, the others not at all.
        EXPECT_EQ(byDrive.fWritten.empty(), c.fLength < 1) << byDrive.fWritten.size();
    }
}

/// An owner whose transport the test sets; it records the events it is
/// handed.
class cSettableOwner : public Block::iModelTransfer
{
public:
    void getTransportState(Block::sTransportState& oState) override { oState = fState; }
    void getSlotData(int, Block::sSlotRecord&) override {}
    // The sequencer's own writes are ignored, so fState holds only what the test put there, and a
    // row that has run to its end leaves fPlay true in it.
    void setTransportState(const Block::sTransportState&) override {}
    // pushEvents is not overridden, so runs of events come through the default, one at a time.
    void pushEvent(const cMidiEvent& iEvent) override { fEvents.push_back(iEvent); }

    Block::sTransportState fState;
    std::vector<cMidiEvent> fEvents;
};

/// What the test does to both sequencers before a batch.
struct sChange
{
    const char* fName;
    // Number of the batch the change comes before. The list must be in rising order, as one index
    // walks through it and compares for equality: a batch number already passed would hold up all
    // the changes after it.
    int fBatch;
    std::function<void(Block::cAESequencer&, cSettableOwner&)> fApply;
};

// A batch after a steady one (the one pass, still playing) skips the checks
// of the tempo, the length, the play state and the hint. Whatever the owner
// changes between batches must still reach it: batch by batch the sequencer
// with a sink gives what one without (which never takes that path) gives.
TEST(Sequencer, ABatchAfterASteadyOneSeesEveryChangeMadeBetweenThem)
{
    const std::vector<int32_t> everyThird = [] {
        std::vector<int32_t> times;
        for (int32_t t = 0; t < 600; t += 3)
            times.push_back(t);
        return times;
    }();
    const std::vector<cMidiEvent> rowA = eventsAt(everyThird);
    const std::vector<cMidiEvent> rowB = eventsAt({1, 2, 40, 41, 42, 100, 250, 251});
    const std::vector<cMidiEvent> rowC = eventsAt({0, 7, 14, 21, 300, 301, 302, 599});
    // Points the record at iRow without copying, so the three rows have to outlive the play of
    // both sequencers.
    const auto fill = [](Block::sSlotRecord& oRecord, const std::vector<cMidiEvent>& iRow, float iTempo,
                         int32_t iLength) {
        oRecord.fTempo = iTempo;
        oRecord.fLength = iLength;
        oRecord.fEventCount = static_cast<int32_t>(iRow.size());
        oRecord.fEvents = iRow.data();
    };
    const auto seek = [](Block::cAESequencer& ioSequencer, cSettableOwner& ioOwner, int32_t iPosition) {
        // The flag is raised for this one read only. Left set, the later reads that change play,
        // loop or tempo source would jump back to iPosition too.
        ioOwner.fState.fPositionChanged = true;
        ioOwner.fState.fPosition = iPosition;
        ioSequencer.readTransport();
        ioOwner.fState.fPositionChanged = false;
    };
    // The first 10 batches pass 5.12 ticks each and the next 10, at tempo 180, 7.68, which puts
    // the position near 51 + 77 = 128 when the length drops to 100. To follow the host's tempo,
    // fUseHostTempo is read in first; later a call of UpdateHostTransport alone must be enough.
    // The step forced before batch 150 moves the sequencer outside driveBatch, and because the
    // events are cleared after the changes, only its effect on the following batches is compared.
    const std::vector<sChange> changes = {
        {"the tempo", 10, [&](auto& s, auto&) { s.slot(0).fTempo = 180.0f; }},
        {"the length, below the position", 20, [&](auto& s, auto&) { s.slot(0).fLength = 100; }},
        {"the length back", 30, [&](auto& s, auto&) { s.slot(0).fLength = 600; }},
        {"the row", 40, [&](auto& s, auto&) { fill(s.slot(0), rowC, 180.0f, 600); }},
        {"the current slot", 50, [&](auto& s, auto&) { s.setCurrentSlot(1); }},
        {"a seek", 60, [&](auto& s, auto& o) { seek(s, o, 37); }},
        {"back to slot 1", 70, [&](auto& s, auto&) { s.setCurrentSlot(0); }},
        {"the host's tempo, followed", 80,
         [&](auto& s, auto& o) {
             o.fState.fUseHostTempo = true;
             s.readTransport();
             s.UpdateHostTransport(90.0f, false, 0, 0);
         }},
        {"the host's tempo again", 90, [&](auto& s, auto&) { s.UpdateHostTransport(400.0f, false, 0, 0); }},
        {"the own tempo again", 100,
         [&](auto& s, auto& o) {
             o.fState.fUseHostTempo = false;
             s.readTransport();
         }},
        {"stopped", 110,
         [&](auto& s, auto& o) {
             o.fState.fPlay = false;
             s.readTransport();
         }},
        {"playing again", 115,
         [&](auto& s, auto& o) {
             o.fState.fPlay = true;
             s.readTransport();
         }},
        // 8 ticks a batch exactly (see driveOf): the last batch ends on the
        // length, within the one pass.
        {"not looped, to the end", 120,
         [&](auto& s, auto& o) {
             s.slot(0).fTempo = 128.0f;
             o.fState.fLooped = false;
             seek(s, o, 560);
         }},
        {"looped, from the start", 140,
         [&](auto& s, auto& o) {
             o.fState.fLooped = true;
             o.fState.fPlay = true;
             seek(s, o, 0);
         }},
        {"a new tempo, then a step the sequencer is told to make", 150,
         [&](auto& s, auto&) {
             s.slot(0).fTempo = 300.0f;
             s.InternalDriveSequencer(0, 64, 300, 7);
         }},
    };
    struct sDrive
    {
        int fFrames;
        double fRate;
    };
    // 64 frames at 32768 Hz are 2^-9 s; batches 160 on change the frames or
    // the rate.
    const auto driveOf = [](int iBatch) {
        // 2^-9 s * 128 * 32 = 8 ticks. From 560 the row reaches its length of 600 in 5 batches,
        // and the remaining ones of this stretch play nothing. A fraction left over from before
        // stays below 1 and does not change the count.
        if (iBatch >= 120 && iBatch < 140)
            return sDrive{64, 32768.0};
        if (iBatch < 160)
            return sDrive{64, 48000.0};
        if (iBatch < 170)
            return sDrive{32, 48000.0};
        if (iBatch < 180)
            return sDrive{32, 44100.0};
        return sDrive{64, 96000.0};
    };
    constexpr int kBatches = 200;

    cSettableOwner ownerBySteps;
    cSettableOwner ownerBySink;
    Block::cAESequencer bySteps;
    Block::cAESequencer bySink;
    std::vector<cMidiEvent> sink;
    // More room than any batch here can fill, so nothing is dropped and the sink can be compared
    // with the owner's full list.
    sink.reserve(4096);
    int64_t dropped = 0;
    // Only bySink gets a sink, the condition for the one pass; bySteps stays with the step-by-step
    // way as the reference.
    bySink.setEventSink(&sink, &dropped);
    // Each sequencer has an owner of its own, because the changes write into the owner's state.
    for (auto [sequencer, owner] : {std::pair{&bySteps, &ownerBySteps}, std::pair{&bySink, &ownerBySink}})
    {
        owner->fState.fPlay = true;
        sequencer->setOwner(owner);
        sequencer->sizeSlots(2);
        fill(sequencer->slot(0), rowA, 120.0f, 600);
        fill(sequencer->slot(1), rowB, 150.0f, 600);
        sequencer->readTransport();
    }
    std::size_t next = 0;
    for (int b = 0; b < kBatches; ++b)
    {
        SCOPED_TRACE(b);
        if (next < changes.size() && changes[next].fBatch == b)
        {
            SCOPED_TRACE(changes[next].fName);
            changes[next].fApply(bySteps, ownerBySteps);
            changes[next].fApply(bySink, ownerBySink);
            ++next;
        }
        ownerBySteps.fEvents.clear();
        sink.clear();
        const sDrive drive = driveOf(b);
        const bool stepsDue = bySteps.driveBatch(drive.fFrames, drive.fRate);
        const bool sinkDue = bySink.driveBatch(drive.fFrames, drive.fRate);
        ASSERT_EQ(sinkDue, stepsDue);
        ASSERT_EQ(sink.size(), ownerBySteps.fEvents.size())
            << MidiTest::eventsText(sink) << " | " << MidiTest::eventsText(ownerBySteps.fEvents);
        if (!sink.empty())
        {
            ASSERT_EQ(std::memcmp(sink.data(), ownerBySteps.fEvents.data(), sink.size() * sizeof(cMidiEvent)), 0)
                << MidiTest::eventsText(sink) << " | " << MidiTest::eventsText(ownerBySteps.fEvents);
        }
        ASSERT_EQ(bySink.getPosition(), bySteps.getPosition());
        const double stepsFraction = bySteps.getFraction();
        const double sinkFraction = bySink.getFraction();
        ASSERT_EQ(std::memcmp(&sinkFraction, &stepsFraction, sizeof(double)), 0);
        ASSERT_EQ(bySink.getTransport().fPlay, bySteps.getTransport().fPlay);
        ASSERT_EQ(bySink.getTransport().fPosition, bySteps.getTransport().fPosition);
    }
    // A change skipped because of its batch number would otherwise go unnoticed.
    EXPECT_EQ(next, changes.size());
    EXPECT_EQ(dropped, 0);
}

} // namespace
