/*
 * Checks a player block that turns elapsed batches into a tick position and emits the stored
 * events the position passes. Its transport lives in model keys that the block both reads and
 * writes, so the tests act as user, script and host by writing keys between batches and comparing
 * position, output and model changes. The usual order is to set the keys, make the player, which
 * also prepares the graph, fill its slots, and then step it with batch(). Expected positions come
 * from an independent tick clock, and small observers record or disturb the player's model writes
 * while a batch runs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "BlockMidiProcessing/MidiPlayerBlock.h"
#include "BlockMidiProcessing/MidiRows.h"
#include "BlockSystem/DriveManager.h"
#include "LogUtils/KWException.h"
#include "LogUtils/Trace.h"
#include "MidiTestSupport.h"
#include "Model/StoreImpl.h"
#include "TakThreads/TakThreads.h"
#include "StoreTestAccess.h"

namespace {

using MidiTest::midi;
using PlugWrap::cMidiEvent;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

/// Collects the trace lines that contain a text.
struct sTraceLines
{
    // Registers its own address as the callback's context, so the object must stay where it is
    // while it lives. It does not switch tracing on; a test whose lines need that calls
    // setTraceEnabled(true) itself.
    explicit sTraceLines(const char* iText) : fText(iText)
    {
        TraceDetail::setTraceConsole(&fSilent);
        setTraceCallback(&collect, reinterpret_cast<uint64_t>(this));
    }
    // The callback goes first, so no line can reach the object once its members are destroyed.
    // Afterwards tracing is off and no trace console is set, also where the fixture had set its
    // own.
    ~sTraceLines()
    {
        setTraceCallback(nullptr, 0);
        setTraceEnabled(false);
        TraceDetail::setTraceConsole(nullptr);
    }
    // Static because the trace takes a plain function pointer; the object comes back through the
    // context value.
    static void collect(const char* iLine, uint64_t iContext)
    {
        auto* self = reinterpret_cast<sTraceLines*>(iContext);
        if (std::string(iLine).find(self->fText) != std::string::npos)
            self->fLines.emplace_back(iLine);
    }
    std::string fText;
    std::vector<std::string> fLines;
    TraceDetail::cSilentTraceConsole fSilent;
};

/// The whole ticks of each batch, by the tempo formula with the fraction
/// carried: ticks = frames / rate x tempo x 32 + fraction.
struct sTickClock
{
    double fStep;
    double fFraction = 0.0;
    // 64 frames make a batch, and the factor 32 is 1920 ticks per quarter over 60 seconds. At
    // 48000 Hz and 120 bpm a batch is 64 / 48000 x 120 x 32 = 5.12 ticks, the number many tests
    // below rely on.
    sTickClock(double iRate, double iTempo) : fStep(64.0 / iRate * iTempo * 32.0) {}
    // Returns whole ticks and keeps the rest for the next call. With a step of 5.12 the first
    // eight calls give 5 and the ninth gives 6, as the carried fraction has then reached 0.96.
    int64_t next()
    {
        const double x = fStep + fFraction;
        const double whole = std::floor(x);
        fFraction = x - whole;
        return static_cast<int64_t>(whole);
    }
};

class MidiPlayer : public MidiTest::MidiGraph
{
protected:
    // The base class sets up first because the host keys are written to its store. The tempo is
    // then raised from zero, since a player on host tempo 0 would not advance.
    void SetUp() override
    {
        MidiGraph::SetUp();
        TraceDetail::setTraceConsole(&fSilent);
        zeroHostKeys();
        set("HostTempo", 120.0f);
    }
    void TearDown() override { TraceDetail::setTraceConsole(nullptr); }

    // The prefix goes into both the block's name and its keys, so one test can make several
    // players that do not share a transport. Keys that matter at construction, such as "NumSlots",
    // must be set before the call.
    std::shared_ptr<Block::cMidiPlayerBlock> player(const std::string& iPrefix, const std::string& iArguments = "",
                                                    float iRate = 48000.0f)
    {
        auto block = make<Block::cMidiPlayerBlock>(iPrefix + "player", "cMidiPlayer", iArguments, iPrefix);
        prepare(iRate);
        return block;
    }

    // A slot is a model row that holds the events' raw bytes one after another, so its size is the
    // event count times sizeof(cMidiEvent).
    void writeSlot(const std::string& iKey, const std::vector<cMidiEvent>& iEvents)
    {
        setRow(iKey, iEvents.data(), static_cast<int>(iEvents.size() * sizeof(cMidiEvent)));
    }

    /// One engine batch: the input is queued, the registry ticks every driven
    /// block, then the player's output is pulled as its consumer would.
    std::vector<cMidiEvent> batch(Block::cMidiPlayerBlock& ioPlayer, const std::vector<cMidiEvent>& iInput = {})
    {
        fTick += Block::kBatchFrames;
        // Most tests have no source; the input is then ignored.
        if (fSource)
            fSource->send(iInput, fTick);
        startBatch(fTick);
        return pullMidi(ioPlayer, fTick);
    }

    /// Notes only (the resets of a "Play" switch left out).
    static std::vector<cMidiEvent> notes(const std::vector<cMidiEvent>& iEvents)
    {
        std::vector<cMidiEvent> out;
        for (const cMidiEvent& e : iEvents)
            if ((e.fStatus & 0xF0) == 0x90 || (e.fStatus & 0xF0) == 0x80)
                out.push_back(e);
        return out;
    }

    std::shared_ptr<BlockTest::cTestMidiSource> fSource;
    TraceDetail::cSilentTraceConsole fSilent;
};

struct sTempoCase
{
    const char* fName;
    float fRate;
    float fOwnTempo;
    bool fUseHostTempo;
    float fHostTempo;
    bool fAdvances;
};

TEST_F(MidiPlayer, AdvancesByTheTempoEveryBatchAndCarriesTheFraction)
{
    // The tempo that is not selected always differs from the selected one, so taking the wrong one
    // would show in the position. A rate or tempo that is zero, negative, NaN or infinite must
    // hold the position at 0 and yet leave "Play" on.
    const sTempoCase cases[] = {
        {"own tempo 120 at 44100", 44100.0f, 120.0f, false, 77.0f, true},
        {"own tempo 90 at 48000", 48000.0f, 90.0f, false, 77.0f, true},
        {"own tempo 300 at 96000", 96000.0f, 300.0f, false, 77.0f, true},
        {"slow own tempo", 44100.0f, 1.5f, false, 77.0f, true},
        {"host tempo 75", 44100.0f, 120.0f, true, 75.0f, true},
        {"host tempo 200 at 22050", 22050.0f, 120.0f, true, 200.0f, true},
        {"rate 0", 0.0f, 120.0f, false, 120.0f, false},
        {"negative rate", -48000.0f, 120.0f, false, 120.0f, false},
        {"own tempo 0", 48000.0f, 0.0f, false, 120.0f, false},
        {"own tempo negative", 48000.0f, -90.0f, false, 120.0f, false},
        {"own tempo NaN", 48000.0f, kNaN, false, 120.0f, false},
        {"own tempo infinite", 48000.0f, kInf, false, 120.0f, false},
        {"host tempo 0", 48000.0f, 120.0f, true, 0.0f, false},
        {"host tempo NaN", 48000.0f, 120.0f, true, kNaN, false},
    };
    int n = 0;
    for (const sTempoCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        const std::string prefix = "T" + std::to_string(n++) + "_";
        set("HostTempo", c.fHostTempo);
        set(prefix + "TempoBPM", c.fOwnTempo);
        set(prefix + "UseHostTempo", c.fUseHostTempo ? 1.0f : 0.0f);
        set(prefix + "LengthPPQ", 1.0e7f);
        auto p = player(prefix, "", c.fRate);
        set(prefix + "Play", 1.0f);
        // Bad rates and tempos may make the step infinite or NaN, which does no harm here because
        // next() is called only for cases that advance.
        sTickClock clock(c.fRate, c.fUseHostTempo ? c.fHostTempo : c.fOwnTempo);
        int64_t expected = 0;
        for (int b = 0; b < 37; ++b)
        {
            batch(*p);
            if (c.fAdvances)
                expected += clock.next();
            // Checking each batch shows a lost fraction early. At 90 bpm and 48000 Hz a batch is
            // 3.84 ticks: 37 batches give 142 ticks, while dropping the fraction each time would
            // give 111.
            ASSERT_EQ(p->getSequencer().getPosition(), expected) << "batch " << b;
        }
        EXPECT_EQ(get(prefix + "Position"), static_cast<float>(expected));
        EXPECT_EQ(get(prefix + "Play"), 1.0f);
    }
}

TEST_F(MidiPlayer, EmitsEventsAtTheirShareOfTheBatchAndTracesEveryLoopWrap)
{
    // Looped, length 3840, notes at 0 and 1920, 120 bpm at 44100 Hz.
    set("L_LengthPPQ", 3840.0f);
    auto p = player("L_", "", 44100.0f);
    writeSlot("L_Events_1", {midi(0, 0x90, 36, 100), midi(1920, 0x90, 38, 90)});
    set("L_Play", 1.0f);
    sTraceLines traces("cAESequencer::InternalDriveSequencer: pos reset to 0");
    setTraceEnabled(true);

    sTickClock clock(44100.0, 120.0);
    int64_t start = 0;
    int expectedWraps = 0;
    for (int b = 0; b < 2200; ++b)
    {
        const int64_t ticks = clock.next();
        const int64_t end = start + ticks;
        std::vector<cMidiEvent> expected;
        // The unrolled timeline is used here: start and end never wrap, and a batch that crosses a
        // loop boundary looks for notes in both loops.
        for (int64_t loop = start / 3840; loop <= end / 3840; ++loop)
        {
            // Only a boundary strictly inside the batch counts as a traced wrap. A batch that ends
            // exactly on it has not wrapped yet.
            if (loop > 0 && loop * 3840 > start && loop * 3840 < end)
                ++expectedWraps;
            for (const auto& [time, note] : {std::pair<int64_t, int>{0, 36}, {1920, 38}})
            {
                const int64_t at = loop * 3840 + time;
                // A tick's offset is its share of the 64 frames, cut to a whole sample. In a batch
                // of 5 ticks, a note 3 ticks in lands at 64 / 5 x 3 = 38.4, so at 38. The batch
                // includes its first tick and excludes its last.
                if (at >= start && at < end)
                    expected.push_back(midi(static_cast<int>(64.0 / static_cast<double>(ticks) * (at - start)),
                                            0x90, note, note == 36 ? 100 : 90));
            }
        }
        const auto out = notes(batch(*p));
        ASSERT_EQ(out.size(), expected.size()) << "batch " << b;
        for (std::size_t i = 0; i < out.size(); ++i)
            EXPECT_TRUE(MidiTest::sameEvent(out[i], expected[i])) << "batch " << b << " event " << i;
        start = end;
        // After a batch that ends exactly on the loop's end the position reads 3840, not 0; the
        // return to the top belongs to the next batch.
        ASSERT_EQ(p->getSequencer().getPosition(), start % 3840 == 0 && start > 0 ? 3840 : start % 3840);
    }
    // Makes sure the run was long enough to compare something: 2200 batches of about 5.57 ticks
    // cover a little over three loops.
    EXPECT_GE(expectedWraps, 2);
    EXPECT_EQ(static_cast<int>(traces.fLines.size()), expectedWraps);
}

TEST_F(MidiPlayer, WithoutALengthNothingPlaysAndThePositionIsLeftAlone)
{
    auto p = player("Z_"); // "LengthPPQ" defaults to 0
    writeSlot("Z_Events_1", {midi(0, 0x90, 36, 1), midi(3, 0x90, 37, 1)});
    set("Z_Position", 77.0f);
    set("Z_Play", 1.0f);
    batch(*p); // the switch's resets
    int written = 0;
    struct sCounter : Model::iObserver
    {
        void objectChanged(int32_t, int32_t) override { ++*fCount; }
        int* fCount;
    } counter;
    counter.fCount = &written;
    auto handle = fStore->createObserverHandle(&counter, true);
    // A direct listener is called during the write itself, so even a write within a batch would be
    // counted without draining a queue.
    fStore->addListener(handle, fStore->nameToId("Z_Position"), 0, nullptr, true);
    for (int b = 0; b < 20; ++b)
        EXPECT_TRUE(batch(*p).empty());
    EXPECT_EQ(written, 0);
    EXPECT_EQ(get("Z_Position"), 77.0f);
    // The observer is a local object, so the store must stop calling it before the test returns.
    fStore->removeListener(handle, fStore->nameToId("Z_Position"), 0, nullptr);
}

TEST_F(MidiPlayer, NotLoopedStopsAtTheLengthAndSwitchesPlayOff)
{
    set("N_LengthPPQ", 3840.0f);
    set("N_Looped", 0.0f);
    auto p = player("N_");
    writeSlot("N_Events_1", {midi(1920, 0x90, 40, 100), midi(3000, 0x80, 40, 0)});
    set("N_Play", 1.0f);
    int notesSeen = 0;
    int stopBatch = -1;
    for (int b = 0; b < 1000 && stopBatch < 0; ++b)
    {
        const auto out = batch(*p);
        notesSeen += static_cast<int>(notes(out).size());
        if (get("N_Play") == 0.0f)
        {
            stopBatch = b;
            // The stop resets every channel at the start of the batch.
            int resets = 0;
            // Time -1 places an event before the first sample of the batch, and 0xB0 is a
            // controller change on some channel.
            for (const cMidiEvent& e : out)
                resets += e.fTime == -1 && (e.fStatus & 0xF0) == 0xB0 ? 1 : 0;
            // Three controllers, 120, 123 and 121, on each of 16 channels.
            EXPECT_EQ(resets, 48);
        }
    }
    // 3840 ticks at 5.12 per batch: the 750th batch (index 749) reaches the end.
    EXPECT_EQ(stopBatch, 749);
    EXPECT_EQ(notesSeen, 2);
    EXPECT_EQ(get("N_Position"), 3840.0f);
    for (int b = 0; b < 5; ++b)
        EXPECT_TRUE(batch(*p).empty());
    // Stopping leaves the position at the length; it goes back to the top only with the next
    // start.
    EXPECT_EQ(p->getSequencer().getPosition(), 3840);

    set("N_Play", 1.0f); // a restart begins again from the top
    for (int b = 0; b < 400; ++b)
        batch(*p);
    EXPECT_EQ(get("N_Play"), 1.0f);
    // 400 batches of 5.12 ticks make 2048. Continuing from the old end instead would have stopped
    // the player again at once.
    EXPECT_EQ(get("N_Position"), std::floor(400 * 5.12));
}

/// Every value the five transport keys take, in order, as a direct observer
/// on the model sees them.
struct sTransportLog : Model::iObserver
{
    // Needs the player to exist already, because its keys are looked up by name here. The handle
    // has no observer of its own; each listener names this object instead.
    sTransportLog(Model::iStore& ioStore, const std::string& iPrefix) : fStore(ioStore)
    {
        fHandle = ioStore.createObserverHandle(nullptr, true);
        for (const char* key : {"Play", "Synced", "UseHostTempo", "Looped", "Position"})
            ioStore.addListener(fHandle, ioStore.nameToId((iPrefix + key).c_str()), 0, this, true);
    }
    // The value is read back inside the callback, which works because the listener is direct: the
    // model still holds what was just written. std::to_string prints six decimals, hence
    // "5.000000" in the expectations.
    void objectChanged(int32_t iObjectId, int32_t) override
    {
        fChanges.push_back(std::string(fStore.getName(iObjectId)) + "=" +
                           std::to_string(static_cast<double>(fStore.getFloat(iObjectId))));
    }
    Model::iStore& fStore;
    Model::tObserverHandlePtr fHandle;
    std::vector<std::string> fChanges;
};

TEST_F(MidiPlayer, TransportKeysChangeOnlyWhenTheirValueDoesAndAnswerForeignValues)
{
    set("W_LengthPPQ", 1000.0f);
    auto p = player("W_");
    set("W_Play", 1.0f);
    sTransportLog log(*fStore, "W_");
    batch(*p);
    batch(*p);
    // Two batches of 5.12 ticks write only the position. The flags hold the values the player
    // would write, so no write to them is seen.
    EXPECT_EQ(log.fChanges, (std::vector<std::string>{"W_Position=5.000000", "W_Position=10.000000"}));

    // Values the player would not write itself come back as its own.
    log.fChanges.clear();
    set("W_Play", 0.5f);
    set("W_Looped", 3.0f);
    set("W_Synced", 0.0f); // unchanged: no change to see
    set("W_Position", 100.75f);
    batch(*p);
    // The first three entries are the test's own writes. The player then answers with 1 for both
    // flags, since any nonzero value means on, and continues from the seek: 100.75 plus a batch of
    // 5.12 ends at the whole tick 105.
    EXPECT_EQ(log.fChanges, (std::vector<std::string>{"W_Play=0.500000", "W_Looped=3.000000", "W_Position=100.750000",
                                                      "W_Play=1.000000", "W_Looped=1.000000", "W_Position=105.000000"}));
    EXPECT_EQ(p->getSequencer().getPosition(), 105);

    // Stopped, nothing changes however many batches run.
    log.fChanges.clear();
    set("W_Play", 0.0f);
    for (int b = 0; b < 5; ++b)
        batch(*p);
    // The only entry is the test's own write; not even the position is written again while the
    // player is stopped.
    EXPECT_EQ(log.fChanges, (std::vector<std::string>{"W_Play=0.000000"}));
    EXPECT_EQ(get("W_Position"), 105.0f);
}

struct sForeignFlagCase
{
    const char* fName;
    std::vector<std::pair<const char*, float>> fWrites; ///< between two batches
    std::vector<std::string> fSeen;                     ///< then over two batches
};

// Each transport flag, and several at once, written by someone else between
// batches: the player takes what the model holds, writes back a flag only
// where its own value differs, and writes the position every batch.
TEST_F(MidiPlayer, ForeignFlagValuesAreWrittenBackOnlyWhereThePlayersOwnDiffer)
{
    // Two batches before the log starts leave the position at 10, hence 15 and 20 in the next two.
    // With all four flags written, the answers come in the player's own order, Play, Synced,
    // UseHostTempo, Looped and then the position, whatever order the writes had. A zero is already
    // the player's own form of off, so switching looping off gets no answer.
    const sForeignFlagCase cases[] = {
        {"play", {{"Play", 0.5f}}, {"Play=0.500000", "Play=1.000000", "Position=15.000000", "Position=20.000000"}},
        {"synced",
         {{"Synced", 0.25f}},
         {"Synced=0.250000", "Synced=1.000000", "Position=15.000000", "Position=20.000000"}},
        {"host tempo",
         {{"UseHostTempo", 2.0f}},
         {"UseHostTempo=2.000000", "UseHostTempo=1.000000", "Position=15.000000", "Position=20.000000"}},
        {"looped",
         {{"Looped", 3.0f}},
         {"Looped=3.000000", "Looped=1.000000", "Position=15.000000", "Position=20.000000"}},
        {"looped off", {{"Looped", 0.0f}}, {"Looped=0.000000", "Position=15.000000", "Position=20.000000"}},
        {"a flag's own value", {{"Looped", 1.0f}}, {"Position=15.000000", "Position=20.000000"}},
        {"all four", {{"Looped", 5.0f}, {"UseHostTempo", 0.5f}, {"Synced", 7.0f}, {"Play", 9.0f}},
         {"Looped=5.000000", "UseHostTempo=0.500000", "Synced=7.000000", "Play=9.000000", "Play=1.000000",
          "Synced=1.000000", "UseHostTempo=1.000000", "Looped=1.000000", "Position=15.000000", "Position=20.000000"}},
        {"a flag and a seek", {{"Synced", 1.0f}, {"Position", 700.0f}},
         {"Synced=1.000000", "Position=700.000000", "Position=705.000000", "Position=710.000000"}},
    };
    int n = 0;
    for (const sForeignFlagCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        const std::string prefix = "F" + std::to_string(n++) + "_";
        set(prefix + "LengthPPQ", 1000.0f);
        auto p = player(prefix);
        set(prefix + "Play", 1.0f);
        batch(*p);
        batch(*p);
        // Created only after the player has settled, so the start's own writes do not appear in
        // the log.
        sTransportLog log(*fStore, prefix);
        for (const auto& [key, value] : c.fWrites)
            set(prefix + key, value);
        batch(*p);
        batch(*p);
        std::vector<std::string> seen;
        for (const std::string& change : log.fChanges)
            seen.push_back(change.substr(prefix.size()));
        EXPECT_EQ(seen, c.fSeen);
    }
}

// The position an editor follows: a queued listener of another handle hears
// it once per drain, at the value of the batch; the player's own writes leave
// nothing in its queue, and a seek written between batches still moves it.
TEST_F(MidiPlayer, EveryBatchsPositionReachesOtherHandlesButNotThePlayersOwnQueue)
{
    struct sCounter : Model::iObserver
    {
        int fCalls = 0;
        void objectChanged(int32_t, int32_t) override { ++fCalls; }
    };
    set("Q_LengthPPQ", 1000.0f);
    auto p = player("Q_");
    set("Q_Play", 1.0f);
    batch(*p);
    sCounter editor;
    // A queued handle: its observer is called from sendNotifications(), not during the write.
    Model::tObserverHandlePtr handle = fStore->createObserverHandle(&editor, false);
    fStore->addListener(handle, fStore->nameToId("Q_Position"), 0, nullptr, false);
    for (int b = 1; b <= 4; ++b)
    {
        SCOPED_TRACE(b);
        batch(*p);
        // Zero pending changes on the player's handle shows that it does not hear its own position
        // writes as if they were seeks.
        EXPECT_EQ(fStore->sendNotifications(p->getObserverHandle()), 0);
        EXPECT_EQ(fStore->sendNotifications(handle), 1);
        EXPECT_EQ(editor.fCalls, b);
        EXPECT_EQ(get("Q_Position"), static_cast<float>(p->getSequencer().getPosition()));
    }
    set("Q_Position", 500.0f);
    batch(*p);
    // 500 plus one batch of 5 whole ticks: a foreign write is still taken as a seek although the
    // player's own writes are filtered out.
    EXPECT_EQ(p->getSequencer().getPosition(), 505);
    EXPECT_EQ(get("Q_Position"), 505.0f);
    fStore->removeListener(handle, fStore->nameToId("Q_Position"), 0, nullptr);
}

// A reader (the editor following the position) that holds the position's
// version across batches, as one preempted inside its read would: every batch
// still ends (the test's own thread holds the version, so a batch that waited
// for it would never end), its position parked where every reader reads it,
// and the last batch's position stays once the reader lets go, although the
// player writes no more.
TEST_F(MidiPlayer, AReaderHoldingThePositionNeverHoldsUpABatchAndReadsTheLastPosition)
{
    set("Q_LengthPPQ", 1000.0f);
    auto p = player("Q_");
    set("Q_Play", 1.0f);
    batch(*p);
    auto& store = static_cast<Model::cStore&>(*fStore);
    const int32_t position = fStore->nameToId("Q_Position");
    // Stands in for a reader stopped in the middle of a read. It must be released with
    // unpinVersion() under the same version number.
    const int32_t pinned = Model::cStoreTestAccess::pinCurrentVersion(store, position);
    float landed = 0.0f;
    {
        TakThreads::AudioThreadScope audioThread; // as the engine marks its thread
        batch(*p); // lands in the free version and retires the held one
        landed = get("Q_Position");
        EXPECT_EQ(landed, static_cast<float>(p->getSequencer().getPosition()));
        for (int b = 0; b < 3; ++b)
            batch(*p); // each needs the held version: parked
    }
    const float last = static_cast<float>(p->getSequencer().getPosition());
    // Shows that the three parked batches moved the position, so the check after this one cannot
    // pass on the value that landed earlier.
    EXPECT_GT(last, landed);
    EXPECT_EQ(get("Q_Position"), last);
    Model::cStoreTestAccess::unpinVersion(store, position, pinned);
    {
        TakThreads::AudioThreadScope audioThread;
        EXPECT_EQ(fStore->retryHeldBackSets(), 0); // as the engine does before its next batch
    }
    // Letting go of the old version must not bring its value back, nor may the retry replace the
    // newest position with an older one.
    EXPECT_EQ(get("Q_Position"), last);
}

/// A script's write that lands while the player writes its transport: the
/// first time the player writes "Position" at iAt (any value when negative),
/// the observer writes iValue to iKey, between the player's writes and its
/// taking back of them.
struct sWriteDuringTransportWrite : Model::iObserver
{
    sWriteDuringTransportWrite(Model::iStore& ioStore, const std::string& iPrefix, const std::string& iKey,
                               float iValue, float iAt)
        : fStore(ioStore), fPositionId(ioStore.nameToId((iPrefix + "Position").c_str())),
          fKeyId(ioStore.nameToId((iPrefix + iKey).c_str())), fValue(iValue), fAt(iAt)
    {
        // The listener is direct and sits on the position because the player writes that after its
        // flags. When the callback runs, the flags of this batch are already in the model.
        fHandle = ioStore.createObserverHandle(nullptr, true);
        ioStore.addListener(fHandle, fPositionId, 0, this, true);
    }
    // The store holds a pointer to this object, so the listener has to go before the object does.
    ~sWriteDuringTransportWrite() override { fStore.removeListener(fHandle, fPositionId, 0, this); }
    void objectChanged(int32_t, int32_t) override
    {
        // Acts once only. The flag is set before the write, so a notification caused by that write
        // could not start a second one. Comparing floats exactly works because the expected
        // position, 3840, is a whole number.
        if (fWritten || (fAt >= 0.0f && fStore.getFloat(fPositionId) != fAt))
            return;
        fWritten = true;
        fStore.setFloat(fKeyId, fValue);
    }
    Model::iStore& fStore;
    Model::tObserverHandlePtr fHandle;
    const int32_t fPositionId;
    const int32_t fKeyId;
    const float fValue;
    const float fAt;
    bool fWritten = false;
};

struct sTransportRaceCase
{
    const char* fName;
    bool fLooped;
    const char* fKey; ///< what the script writes, and its value
    float fValue;
    float fAt; ///< the player's position write it lands in (negative: the first)
    bool fPlaysAfter;
};

// The player writes its flags back and then takes its own writes back from
// its queue; a script's change arriving in between must still reach the
// sequencer, and the player must not write its old value over it later.
TEST_F(MidiPlayer, AScriptsTransportWriteLandingWhileThePlayerWritesItsOwnIsKept)
{
    // In the first two cases the script writes during the very first position write. In the third
    // the player has just run into its end at 3840 and switched "Play" off itself; the script's 1
    // arrives after that and has to win, so the player goes on.
    const sTransportRaceCase cases[] = {
        {"a stop as the player starts", true, "Play", 0.0f, -1.0f, false},
        {"looping switched off as the player starts", true, "Looped", 0.0f, -1.0f, true},
        {"a restart as a sequence ends", false, "Play", 1.0f, 3840.0f, true},
    };
    int n = 0;
    for (const sTransportRaceCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        const std::string prefix = "R" + std::to_string(n++) + "_";
        set(prefix + "LengthPPQ", 3840.0f);
        set(prefix + "Looped", c.fLooped ? 1.0f : 0.0f);
        auto p = player(prefix);
        writeSlot(prefix + "Events_1", {midi(0, 0x90, 40, 100), midi(1920, 0x80, 40, 0)});
        // Has to listen before "Play" is set, or the first position write would pass unnoticed.
        sWriteDuringTransportWrite script(*fStore, prefix, c.fKey, c.fValue, c.fAt);
        set(prefix + "Play", 1.0f);
        // The end of an unlooped sequence takes 3840 / 5.12 = 750 batches, so 1000 leave enough
        // room, while a script that never fires still ends the loop.
        for (int b = 0; b < 1000 && !script.fWritten; ++b)
            batch(*p);
        ASSERT_TRUE(script.fWritten);
        // A few more batches give the player the chance to write an outdated value over the
        // script's, which the checks below would then see.
        for (int b = 0; b < 3; ++b)
            batch(*p);
        EXPECT_EQ(get(prefix + c.fKey), c.fValue) << "the script's value stays in the model";
        const Block::sTransportState& transport = p->getSequencer().getTransport();
        EXPECT_EQ(transport.fPlay, get(prefix + "Play") != 0.0f) << "the sequencer follows the model";
        EXPECT_EQ(transport.fLooped, get(prefix + "Looped") != 0.0f);
        EXPECT_EQ(transport.fPlay, c.fPlaysAfter);
        const int32_t position = p->getSequencer().getPosition();
        batch(*p);
        // The flag alone could agree while the sequencer does something else, so one more batch
        // shows whether the position really moves.
        EXPECT_EQ(p->getSequencer().getPosition() != position, c.fPlaysAfter);
    }
}

struct sSyncCase
{
    const char* fName;
    float fHostPosition;
    float fFirstBeatOffset;
    bool fLooped;
    int fExpected; ///< the position the host start gives
};

TEST_F(MidiPlayer, ASyncedPlayerStartsWithTheHostAtItsPositionInTheLoop)
{
    // The start position is the host's position less the first-beat offset, folded into the loop.
    // 9000 gives 1320; an offset of 1000 gives 8000 % 3840 = 320; 5000 is folded to 1160 first and
    // gives 160. A host 500 ticks before the first beat lands 500 before the loop's end, at 3340.
    // The huge position saturates at 2147483647, which gives 2047.
    const sSyncCase cases[] = {
        {"host at 9000", 9000.0f, 0.0f, true, 9000 % 3840},
        {"first beat 1000 later", 9000.0f, 1000.0f, true, (9000 - 1000) % 3840},
        {"first-beat offset beyond a loop", 9000.0f, 5000.0f, true, (9000 - 5000 % 3840) % 3840},
        {"host before the first beat", 500.0f, 1000.0f, true, 3840 - 500},
        {"negative offset counts as none", 9000.0f, -5.0f, true, 9000 % 3840},
        {"host position NaN", kNaN, 0.0f, true, 0},
        {"host position huge", 1.0e20f, 0.0f, true, static_cast<int>(2147483647LL % 3840)},
        {"not looped starts from the top", 9000.0f, 0.0f, false, 0},
    };
    int n = 0;
    for (const sSyncCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        const std::string prefix = "S" + std::to_string(n++) + "_";
        set("HostIsPlaying", 0.0f);
        set("HostPosition", 0.0f); // the start moves it
        set(prefix + "Synced", 1.0f);
        set(prefix + "Looped", c.fLooped ? 1.0f : 0.0f);
        set(prefix + "LengthPPQ", 3840.0f);
        auto p = player(prefix);
        // Lets the player see the host stopped, so that the later change to 1 counts as a start.
        batch(*p);
        EXPECT_EQ(get(prefix + "Play"), 0.0f);
        set("HostPosition", c.fHostPosition);
        set("HostFirstBeatOffset", c.fFirstBeatOffset);
        set("HostIsPlaying", 1.0f);
        // One batch both starts the player and advances it, which is why the position checked
        // below is already 5 ticks past the start.
        batch(*p);
        EXPECT_EQ(get(prefix + "Play"), 1.0f) << "the host's start starts the player";
        // The start batch advances from there by 5.12 ticks, fraction cleared.
        EXPECT_EQ(p->getSequencer().getPosition(), c.fExpected + 5);
        set("HostIsPlaying", 0.0f);
        batch(*p);
        EXPECT_EQ(get(prefix + "Play"), 0.0f) << "and its stop stops it";
    }
}

TEST_F(MidiPlayer, InjectedEventsAreEmittedOnceInsideTheBatch)
{
    auto p = player("I_");
    // Runs once before the injection, so that anything the first batch might emit is not mixed
    // with the injected events.
    batch(*p);
    writeSlot("I_EventsInjected",
              {midi(5, 0x90, 60, 1), midi(-1, 0xB0, 7, 2), midi(200, 0x80, 60, 0), midi(-7, 0x90, 61, 3)});
    const auto out = batch(*p);
    // Times are clamped to the batch, 200 to 63 and -7 to -1, and the events keep the order of the
    // row instead of being sorted by time.
    const std::vector<cMidiEvent> expected = {midi(5, 0x90, 60, 1), midi(-1, 0xB0, 7, 2), midi(63, 0x80, 60, 0),
                                              midi(-1, 0x90, 61, 3)};
    ASSERT_EQ(out.size(), expected.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        EXPECT_TRUE(MidiTest::sameEvent(out[i], expected[i])) << i;
    EXPECT_EQ(fStore->getStringSize(fStore->nameToId("I_EventsInjected")), 0) << "the row is emptied";
    EXPECT_TRUE(batch(*p).empty());

    // Two writes before a batch both arrive; beyond the room they are counted.
    writeSlot("I_EventsInjected", {midi(1, 0x90, 1, 1)});
    // With the single event before it this makes kMaxInjectedEvents + 10 waiting, ten more than
    // one batch may emit.
    writeSlot("I_EventsInjected", std::vector<cMidiEvent>(Block::cMidiPlayerBlock::kMaxInjectedEvents + 9,
                                                          midi(2, 0x90, 2, 2)));
    EXPECT_EQ(static_cast<int>(batch(*p).size()), Block::cMidiPlayerBlock::kMaxInjectedEvents);
    EXPECT_GT(p->getDroppedEvents(), 0);
}

TEST_F(MidiPlayer, StoppingResetsEveryChannelAndRestoresTheInputControllers)
{
    set("C_HandlesMidiIn", 1.0f);
    fSource = midiSource("src");
    auto p = player("C_");
    fRoot->connect("src.outMidi", "C_player.inMidi");
    // Prepared a second time because player() did so before the input was connected.
    prepare();
    // One restorable message each on channels 0 to 3: two controllers, a pitch bend and a channel
    // pressure. The controller number 200 is outside the MIDI range and the note is not a
    // controller, so neither may come back after the stop.
    const std::vector<cMidiEvent> input = {midi(0, 0xB0, 7, 100), midi(1, 0xB3, 10, 64), midi(2, 0xE1, 0, 80),
                                           midi(3, 0xD2, 50, 0), midi(4, 0xB5, 200, 9), midi(5, 0x90, 60, 1)};
    const auto passed = batch(*p, input);
    ASSERT_GE(passed.size(), input.size());
    for (std::size_t i = 0; i < input.size(); ++i)
        EXPECT_TRUE(MidiTest::sameEvent(passed[i], input[i])) << "input passes first, unchanged: " << i;

    set("C_Play", 1.0f);
    auto out = batch(*p);
    // A start sends two controllers per channel, 123 and then 121, so 16 x 2 = 32. Controller 120
    // is sent only by a stop.
    ASSERT_EQ(out.size(), 32u);
    for (int c = 0; c < 16; ++c)
    {
        EXPECT_TRUE(MidiTest::sameEvent(out[2 * c], midi(-1, 0xB0 + c, 123, 0)));
        EXPECT_TRUE(MidiTest::sameEvent(out[2 * c + 1], midi(-1, 0xB0 + c, 121, 0)));
    }

    set("C_Play", 0.0f);
    out = batch(*p);
    std::vector<cMidiEvent> expected;
    // Each remembered value follows its own channel's resets. The order matters: controller 121
    // resets a channel's controllers and would undo a value sent before it. In all, 16 x 3 resets
    // and 4 restored values make 52 events.
    for (int c = 0; c < 16; ++c)
    {
        expected.push_back(midi(-1, 0xB0 + c, 120, 0));
        expected.push_back(midi(-1, 0xB0 + c, 123, 0));
        expected.push_back(midi(-1, 0xB0 + c, 121, 0));
        if (c == 0)
            expected.push_back(midi(-1, 0xB0, 7, 100));
        if (c == 1)
            expected.push_back(midi(-1, 0xE1, 0, 80));
        if (c == 2)
            expected.push_back(midi(-1, 0xD2, 50, 0));
        if (c == 3)
            expected.push_back(midi(-1, 0xB3, 10, 64));
    }
    ASSERT_EQ(out.size(), expected.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        EXPECT_TRUE(MidiTest::sameEvent(out[i], expected[i])) << i;

    set("C_Play", 1.0f);
    batch(*p);
    set("C_Play", 0.0f);
    EXPECT_EQ(batch(*p).size(), 48u) << "restored controllers are forgotten";
}

TEST_F(MidiPlayer, AMidiClockPlayerPlaysItsClockEveryLoop)
{
    set("K_LengthPPQ", 80.0f); // a 24th of a quarter
    auto p = player("K_", "MidiClock");
    std::vector<cMidiEvent> row;
    Block::readModelEventVector(*fStore, fStore->nameToId("K_Events_1"), row);
    ASSERT_EQ(row.size(), 1u);
    // Status 248 is the MIDI timing clock, which has no data bytes. The "MidiClock" argument put
    // this row in the slot; the test writes none.
    EXPECT_TRUE(MidiTest::sameEvent(row[0], midi(0, 248, 0, 0)));
    sTickClock clock(48000.0, 120.0);
    int64_t end = 0;
    int clocks = 0;
    for (int b = 0; b < 500; ++b)
    {
        end += clock.next();
        for (const cMidiEvent& e : batch(*p))
            clocks += e.fStatus == 248 ? 1 : 0;
    }
    // The test never sets "K_Play": a clock player starts by itself.
    EXPECT_EQ(get("K_Play"), 1.0f);
    // Clocks fall on ticks 0, 80, 160 and so on below the end, which is the end over 80 rounded
    // up. 500 batches reach about tick 2560, and (2560 + 79) / 80 = 32.
    EXPECT_EQ(clocks, static_cast<int>((end + 79) / 80));
}

TEST_F(MidiPlayer, ARewrittenSlotOrASlotSwitchPlaysFromTheNextBatch)
{
    set("R_NumSlots", 2.0f);
    set("R_LengthPPQ", 100000.0f);
    auto p = player("R_");
    ASSERT_EQ(p->getSlotCount(), 2);
    writeSlot("R_Events_1", {midi(0, 0x90, 1, 1), midi(20, 0x90, 2, 1)});
    writeSlot("R_Events_2", {midi(0, 0x90, 50, 1), midi(20, 0x90, 51, 1)});
    set("R_Play", 1.0f);
    auto out = notes(batch(*p)); // 0 .. 5
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].fData1, 1);
    // The rewrite adds a note at tick 7 while the position stands at 5. It must sound in the next
    // batch, and the note at 0 must not sound again.
    writeSlot("R_Events_1", {midi(0, 0x90, 1, 1), midi(7, 0x90, 3, 1), midi(20, 0x90, 2, 1)});
    out = notes(batch(*p)); // 5 .. 10
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].fData1, 3);
    set("R_CurrentSlot", 2.0f);
    batch(*p); // 10 .. 15
    out = notes(batch(*p)); // 15 .. 20 (end exclusive)
    EXPECT_TRUE(out.empty());
    out = notes(batch(*p)); // 20 .. 25
    ASSERT_EQ(out.size(), 1u);
    // Note 51 is the event at tick 20 of the second slot; the first slot holds note 2 there. The
    // switch keeps the position and changes only what is read.
    EXPECT_EQ(out[0].fData1, 51);

    struct sSlotCase
    {
        float fValue;
        int fIndex;
    };
    // The key counts slots from 1 and the sequencer from 0. Values outside the two slots are
    // limited to the nearest one, infinity to the last, and NaN gives the first.
    for (const sSlotCase c : {sSlotCase{0.0f, 0}, {-1.0e30f, 0}, {3.0f, 1}, {99.0f, 1}, {kNaN, 0}, {kInf, 1},
                              {2.0f, 1}, {1.0f, 0}})
    {
        SCOPED_TRACE(c.fValue);
        set("R_CurrentSlot", c.fValue);
        batch(*p);
        EXPECT_EQ(p->getSequencer().getCurrentSlot(), c.fIndex);
    }
}

struct sSlotCountCase
{
    const char* fName;
    float fNumSlots;
    int fSlots;
    bool fTraced;
};

TEST_F(MidiPlayer, NumSlotsIsAtLeastOneAndCapped)
{
    const sSlotCountCase cases[] = {
        {"missing key", -2.0f, 1, false},  {"zero", 0.0f, 1, false},     {"negative", -3.0f, 1, false},
        {"NaN", kNaN, 1, false},           {"three", 3.9f, 3, false},     {"at the cap", 64.0f, 64, false},
        {"a model's 100000", 100000.0f, Block::cMidiPlayerBlock::kMaxSlots, true},
    };
    int n = 0;
    for (const sSlotCountCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        const std::string prefix = "M" + std::to_string(n++) + "_";
        if (c.fNumSlots != -2.0f)
            set(prefix + "NumSlots", c.fNumSlots);
        // Has to be listening before the player is made, because the number of slots is settled
        // during construction.
        sTraceLines traces("capped to");
        auto p = player(prefix);
        EXPECT_EQ(p->getSlotCount(), c.fSlots);
        EXPECT_TRUE(has(prefix + "Events_" + std::to_string(c.fSlots)));
        // The slot keys end exactly at the count, so the model's 100000 does not make a key for
        // every slot it asks for.
        EXPECT_FALSE(has(prefix + "Events_" + std::to_string(c.fSlots + 1)));
        EXPECT_EQ(traces.fLines.size(), c.fTraced ? 1u : 0u);
        EXPECT_EQ(has(prefix + "NumSlots"), c.fNumSlots != -2.0f) << "the key is never created";
    }
}

TEST_F(MidiPlayer, HostileRowsAndValuesPlayWhatTheyCanAndEndEveryBatch)
{
    set("H_LengthPPQ", 3840.0f);
    auto p = player("H_");
    set("H_Play", 1.0f);

    // Seven bytes: no whole event.
    setRow("H_Events_1", "\x01\x02\x03\x04\x05\x06\x07", 7);
    // A row shorter than one event counts as empty; its bytes must not be read as part of an
    // event.
    EXPECT_TRUE(notes(batch(*p)).empty());

    // Unsorted, negative and beyond-the-length times; each plays once a loop.
    set("H_Position", 0.0f);
    writeSlot("H_Events_1", {midi(3000, 0x90, 1, 1), midi(-50, 0x90, 2, 1), midi(5000, 0x90, 3, 1),
                             midi(10, 0x90, 4, 1)});
    int played = 0;
    for (int b = 0; b < 1500; ++b) // two loops
        played += static_cast<int>(notes(batch(*p)).size());
    EXPECT_GT(played, 0);
    // 1500 batches of 5.12 ticks are 7680 ticks, two loops of 3840, and the row has four events,
    // so at most 4 x 2 = 8 may sound.
    EXPECT_LE(played, 8);

    // A row longer than a slot's room plays its first kMaxSlotEvents.
    std::vector<cMidiEvent> huge(Block::cMidiPlayerBlock::kMaxSlotEvents + 5, midi(0, 0x90, 9, 9));
    writeSlot("H_Events_1", huge);
    set("H_Position", 0.0f);
    const auto out = batch(*p);
    EXPECT_EQ(static_cast<int>(notes(out).size()), Block::cMidiPlayerBlock::kMaxSlotEvents);
    // The five events beyond the slot's room are counted, not lost silently.
    EXPECT_GE(p->getDroppedEvents(), 5);

    // Saturated values: a huge tempo on a one-tick loop still ends the batch.
    writeSlot("H_Events_1", {midi(0, 0x90, 5, 1)});
    set("H_LengthPPQ", 1.0f);
    set("H_TempoBPM", 3.0e38f);
    const auto flood = batch(*p);
    // A one-tick loop at this tempo would repeat its note almost without end. The output stays
    // within its room, and the sequencer counts the batch as skipped rather than working through
    // all the loops.
    EXPECT_LE(flood.size(), static_cast<std::size_t>(Block::cMidiPlayerBlock::kOutputRoom));
    EXPECT_GE(p->getSequencer().getSkippedBatches(), 1);
    // Each position meets a NaN length first and then a huge one at normal tempo. There is no
    // exact result to compare; the batches only have to return.
    for (const float position : {kNaN, 3.0e38f, -3.0e38f})
    {
        set("H_Position", position);
        set("H_LengthPPQ", kNaN);
        batch(*p);
        set("H_LengthPPQ", 3.0e38f);
        set("H_TempoBPM", 120.0f);
        batch(*p);
    }
    SUCCEED();
}

TEST_F(MidiPlayer, IsDrivenByTheRegistryWithoutAConsumerAndWakesItsOwn)
{
    set("D_LengthPPQ", 3840.0f);
    auto p = player("D_");
    // The id is the block's kind, 80, times 1000 plus a running registration number, which equals
    // the number of entries here because nothing has been removed.
    EXPECT_EQ(p->getDriveId(), 80000 + static_cast<int>(fDrive->getEntries().size()));
    auto thru = std::make_shared<BlockTest::cTestMidiThru>(info("thru", "cTestMidiThru", ""));
    fRoot->addBlock("thru", thru);
    fRoot->connect("D_player.outMidi", "thru.inMidi");
    // Prepared again because the consumer was added and connected after the player.
    prepare();
    writeSlot("D_Events_1", {midi(100, 0x90, 60, 1)});
    set("D_Play", 1.0f);
    // Nobody pulls for 19 batches (0 .. 97 ticks at 5.12 a batch).
    for (int b = 0; b < 19; ++b)
    {
        fTick += Block::kBatchFrames;
        // Starts the batch without pulling any output, so whatever advances the player here comes
        // from the drive registry.
        startBatch(fTick);
    }
    // 19 x 5.12 = 97.28, so the position reads 97 although no consumer ever asked for output.
    EXPECT_EQ(get("D_Position"), std::floor(19 * 5.12));
    EXPECT_EQ(thru->fBatches, 0);
    // Ticks 97 .. 102: the note at 100 lies 3 of 5 ticks into the batch.
    fTick += Block::kBatchFrames;
    startBatch(fTick);
    const auto in = pullMidi(*thru, fTick);
    ASSERT_EQ(in.size(), 1u) << "the emitting player woke its consumer";
    // 64 / 5 x 3 = 38.4, so the note arrives at offset 38.
    EXPECT_TRUE(MidiTest::sameEvent(in[0], midi(static_cast<int>(64.0 / 5 * 3), 0x90, 60, 1)));
    fTick += Block::kBatchFrames;
    startBatch(fTick);
    EXPECT_TRUE(pullMidi(*thru, fTick).empty()) << "a batch without events leaves the consumer asleep";
}

TEST_F(MidiPlayer, WithoutADriveRegistryItIsRefusedAndMakesNoKeys)
{
    Block::cConstructInfo i = info("lonely", "cMidiPlayer", "", "X_");
    i.fDriveManager.reset();
    // A plain try block instead of EXPECT_THROW, because the text of the exception is checked too:
    // it has to name the block type.
    try
    {
        fFactory.create(i);
        ADD_FAILURE() << "no exception";
    }
    catch (const xKWException& error)
    {
        EXPECT_NE(std::string(error.what()).find("cMidiPlayer"), std::string::npos) << error.what();
    }
    // The refusal comes before any side effect: no transport key, no slot key and no drive entry
    // may be left behind.
    EXPECT_FALSE(has("X_Play"));
    EXPECT_FALSE(has("X_Events_1"));
    EXPECT_TRUE(fDrive->getEntries().empty());
}

TEST_F(MidiPlayer, ADriveIdStillTakenRefusesThePlayerAndKeepsTheOwner)
{
    // A block of kind 81 holds 81001; a thousand registrations later the
    // player's 80000 + 1001 would land on it.
    auto owner = midiSource("owner");
    // The registry forms ids as kind x 1000 plus a running number, so kind 81 as the first
    // registration gives 81001.
    ASSERT_EQ(fDrive->addDrivenBlock(owner.get(), 81, 0), 81001);
    // Removing a block does not give its number back. These 999 registrations use up 2 to 1000, so
    // the player gets 1001 and would need the id 80000 + 1001 = 81001, which the owner still
    // holds.
    for (int k = 2; k <= 1000; ++k)
        fDrive->removeDrivenBlock(fDrive->addDrivenBlock(owner.get(), 0, 0));
    EXPECT_THROW(fFactory.create(info("late", "cMidiPlayer", "", "Z_")), xKWException);
    // The failed construction leaves exactly the owner's entry, neither replaced nor joined by
    // another.
    ASSERT_EQ(fDrive->getEntries().size(), 1u);
    EXPECT_EQ(fDrive->getEntries().at(81001).fBlock, owner.get());
}

} // namespace
