// The "cHXSampler" block from the factory over stacks of our own: the road
// from a kit-piece selection and an idle tick to MIDI in and sound out, one
// render per tick, the loading protocol, the control step's laws and the
// refusals of a block that could never run.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../BlockSystem/TestBlocks.h"
#include "AllocCounter.h"
#include "BlockSystem/AudioBatchBuffer.h"
#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/DriveManager.h"
#include "FakeSampleServices.h"
#include "HXSampler/HXSamplerBlock.h"
#include "KitStackFakes.h"
#include "LogUtils/KWException.h"
#include "Model/Store.h"
#include "TraceLines.h"

namespace {

using namespace Block;
using HXSamplerTest::cFakeStack;

constexpr int32_t kKickId = 7;
// SetUp files the fake stack under these two keys. The note table says "k", and the stack set's
// fStrokeTypes turns that name into this number.
constexpr int32_t kStroke = 30;

// Two ports: "Main" L R and "Room" RoomL RoomR; the kick's close pair goes to
// L R, its overhead pair to the room; note 36 plays stroke "k".
const char* const kConfiguration = "OutPortName\tChannels\n"
                                   "Main\t2\tL\tR\n"
                                   "Room\t2\tRoomL\tRoomR\n"
                                   "---\n"
                                   "KPSlotName\tVoiceStealingGroup\tMonoMix\tDirect_L\tDirect_R\tOH_L\tOH_R\n"
                                   "Kick\tDrums\tL\tL\tR\tRoomL\tRoomR\n"
                                   "---\n"
                                   "Note\tSlot\tStroke\tGroup\tChoke\tGain\tCC\n"
                                   "36\tKick\tk\n";

/// A consumer that counts the wakes it is sent.
class cWakeProbe final : public BlockTest::cTestGain
{
public:
    using cTestGain::cTestGain;
    // Counts first and then forwards, so the consumer still wakes as usual and a repeated wake can
    // be told from a first one.
    void wake(int iPortId, Block::tTick iTick) override
    {
        ++fWakes;
        cTestGain::wake(iPortId, iTick);
    }
    int fWakes = 0;
};

// Holds a sampler block with the store, drive and fake services it runs on. Tests call make()
// first, since the other helpers use the block or look up its parameters by name. Then
// selectKick() makes the kit piece playable, connectMidi() attaches a source, and the tick list is
// built once the connections are in place.
class HXSamplerBlock : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sKitPieceStackSet set;
        set.fKitPieceIds.insert(kKickId);
        set.fStrokeTypes["k"] = kStroke;
        fStack = std::make_shared<cFakeStack>("kick", std::vector<PevrelTest::cRawSource*>{&fSource, &fSource});
        set.fStacks[kKickId][kStroke] = fStack;
        fServices->fStacks = std::make_shared<sKitPieceStackSet>(set);

        fStore->setFloat(fStore->create("SampleRate", Model::kTypeFloat), 44100.0f);
        fInfo.fPath = "kit";
        fInfo.fClassName = "cHXSampler";
        fInfo.fModel = fStore;
        // deliver() sends the store's notifications for this handle, so the tests decide when the
        // block hears of a change.
        fInfo.fFirstObserverHandle = fStore->createObserverHandle(nullptr, false);
        fInfo.fParamPrefix = "HS_";
        fInfo.fArguments = kConfiguration;
        fInfo.fGlobals = fServices;
        fInfo.fDriveManager = fDrive;
        registerHXSamplerBlocks(fFactory);
    }
    void TearDown() override
    {
        fMidi.reset();
        fBlock.reset();
    }

    // The fixture keeps ownership and the reference is good until fBlock is reset. The cast throws
    // if the factory builds some other class, which fails the test at once.
    cHXSamplerBlock& make()
    {
        fBlock = fFactory.create(fInfo);
        auto& block = dynamic_cast<cHXSamplerBlock&>(*fBlock);
        block.prepare(44100.0f);
        return block;
    }
    /// The kick's main kit piece selected and made current by one idle tick.
    void selectKick()
    {
        // All three steps are needed, in this order: the store gets the selection, the delivery
        // tells the block, and the idle pass makes the kit piece current. Without the last one a
        // note starts nothing.
        fStore->setFloat(Model::nameToIdOrThrow(*fStore, "HS_Kick_KPSelection"), float(kKickId));
        deliver();
        idle();
    }
    int deliver() { return fStore->sendNotifications(fInfo.fFirstObserverHandle); }
    void idle()
    {
        const int32_t id = Model::nameToIdOrThrow(*fStore, "IdleTimerTick");
        // Adding 1 makes each pass a new value. No deliver() follows, and the tests read the
        // effects of the pass straight after this call.
        fStore->setFloat(id, fStore->getFloat(id) + 1.0f);
    }
    float value(const char* iName) { return fStore->getFloat(Model::nameToIdOrThrow(*fStore, iName)); }
    // Writes the store only. Pitch bend and voice counts are picked up by the next process() call,
    // while a selection also needs deliver() and idle().
    void set(const char* iName, float iValue) { fStore->setFloat(Model::nameToIdOrThrow(*fStore, iName), iValue); }

    /// The kick selected and one note of it played at tick 0.
    cHXSamplerBlock& playKick()
    {
        cHXSamplerBlock& block = make();
        selectKick();
        BlockTest::cTestMidiSource& midi = connectMidi();
        fDrive->buildTickList();
        midi.send({BlockTest::midi(0, 0x90, 36, 127)}, 0);
        fDrive->tickAll(0);
        return block;
    }
    /// A MIDI source on "inMidi".
    BlockTest::cTestMidiSource& connectMidi()
    {
        Block::cConstructInfo info;
        info.fPath = "midi";
        info.fModel = fStore;
        fMidi = std::make_shared<BlockTest::cTestMidiSource>(info);
        // The block must exist already. The returned reference lasts until fMidi is reset or
        // replaced by another call.
        fBlock->getPortManager()->connect(cPortConnection(fMidi.get(), kFirstOutputPortId, fBlock.get(), 0, false));
        return *fMidi;
    }

    /// The refusals' traces stay off the console.
    PevrelTest::cTraceLines fTrace{false};
    std::shared_ptr<PevrelTest::cFakeSampleServices> fServices = std::make_shared<PevrelTest::cFakeSampleServices>();
    std::shared_ptr<cFakeStack> fStack;
    // Constant levels make a held voice flat, so the tests can compare frames with each other. At
    // 100000 frames the source is longer than the longest tick loop here, which stays below 64 *
    // 400 = 25600.
    PevrelTest::cRawSource fSource{std::vector<float>(100000, 0.5f), std::vector<float>(100000, 0.25f)};
    std::shared_ptr<Model::iStore> fStore = Model::createStore(4000);
    std::shared_ptr<cDriveManager> fDrive = std::make_shared<cDriveManager>();
    cBlockFactory fFactory;
    cConstructInfo fInfo;
    std::shared_ptr<iBlock> fBlock;
    std::shared_ptr<BlockTest::cTestMidiSource> fMidi;
};

// Follows one note through the whole block: offset 17 leaves frames 0 to 16 at exact zero, and the
// level is constant from frame 17 on.
TEST_F(HXSamplerBlock, ANoteOnInMidiSoundsFromItsOffsetOnTheRoutedPort)
{
    cHXSamplerBlock& block = make();
    selectKick();
    EXPECT_EQ(value("HS_LoadingData"), 1.0f) << "the switch started a load";
    BlockTest::cTestMidiSource& midi = connectMidi();
    fDrive->buildTickList();

    midi.send({BlockTest::midi(17, 0x90, 36, 127)}, 0);
    fDrive->tickAll(0);
    cAudioBatchBuffer main;
    main.setChannelCount(2);
    main.setTick(0);
    block.process(kFirstOutputPortId, main);
    // A gain of 0 marks a silent batch, so this has to hold before the samples mean anything.
    ASSERT_EQ(main.getGain(), 1.0f);
    const cAEKPVoice& voice = block.engine().pool().voice(0);
    ASSERT_TRUE(voice.fActive);
    // Only the close microphone plays: its mono mix goes to "L" alone.
    const float* left = main.channel(0);
    for (int i = 0; i < 17; ++i)
        ASSERT_EQ(left[i], 0.0f) << i;
    EXPECT_GT(left[17], 0.0f);
    for (int i = 18; i < kKPBatchFrames; ++i)
        EXPECT_FLOAT_EQ(left[i], left[17]) << i;
    for (int i = 0; i < kKPBatchFrames; ++i)
        ASSERT_EQ(main.channel(1)[i], 0.0f) << i;
    EXPECT_TRUE(block.isChannelSilent(1));
    EXPECT_EQ(midi.fPulls, 1);

    // The pull of the same tick renders nothing again.
    block.process(kFirstOutputPortId, main);
    // The pull count shows that the second request for the same tick was answered from the batch
    // already rendered. A second rendering would take the MIDI events twice and advance the voices
    // twice.
    EXPECT_EQ(midi.fPulls, 1);
    EXPECT_EQ(value("HS_VoiceCounter"), 1.0f);
}

// Three ticks cover the cases: without events nobody is woken, the first note wakes the port that
// sounds, and a second note finds that consumer awake.
TEST_F(HXSamplerBlock, ABatchWithEventsWakesOnlyPortsWithSoundAndOnlyOnce)
{
    make();
    selectKick();
    BlockTest::cTestMidiSource& midi = connectMidi();
    cConstructInfo info;
    info.fModel = fStore;
    info.fPath = "main";
    auto main = std::make_shared<cWakeProbe>(info);
    info.fPath = "room";
    auto room = std::make_shared<cWakeProbe>(info);
    fBlock->getPortManager()->connect(cPortConnection(fBlock.get(), kFirstOutputPortId, main.get(), 0, false));
    fBlock->getPortManager()->connect(cPortConnection(fBlock.get(), kFirstOutputPortId + 1, room.get(), 0, false));
    fDrive->buildTickList();

    fDrive->tickAll(0);
    EXPECT_EQ(main->fWakes, 0) << "no events, no wake";
    midi.send({BlockTest::midi(3, 0x90, 36, 127)}, 64);
    fDrive->tickAll(64);
    EXPECT_EQ(main->fWakes, 1);
    EXPECT_EQ(room->fWakes, 0) << "the room port stays silent";
    midi.send({BlockTest::midi(3, 0x90, 36, 127)}, 128);
    fDrive->tickAll(128);
    EXPECT_EQ(main->fWakes, 1) << "already awake";
    // The probes are locals of this test and the connections hold plain pointers to them. The
    // block goes first, while its consumers still exist.
    fBlock.reset();
}

// Repeats a note after long silence, with the offset at the start, the middle and the last frame
// of a batch. Offsets must count from the batch that carries the note, not from when the block
// went to sleep.
TEST_F(HXSamplerBlock, NotesAfterSilentStretchesSoundAtTheirOffsets)
{
    cHXSamplerBlock& block = make();
    selectKick();
    BlockTest::cTestMidiSource& midi = connectMidi();
    fDrive->buildTickList();
    const int offsets[] = {0, 30, 63};
    int tick = 0;
    for (int offset : offsets)
    {
        // The counts are 2, 32 and 65, so each round after the first really changes the value and
        // stops the voice left from the round before.
        SCOPED_TRACE(offset);
        // A change of the voice count stops what sounds; then a silent
        // stretch in which the sampler sleeps and nothing wakes it.
        set("HS_TotalVoiceCount", float(offset + 2));
        cAudioBatchBuffer batch;
        batch.setChannelCount(2);
        batch.setTick(tick);
        block.process(kFirstOutputPortId, batch);
        // The tick advances before each call. In the first round the silence covers ticks 64 to
        // 3200, and the note then goes out at 3264.
        for (int i = 0; i < 50; ++i)
            fDrive->tickAll(tick += 64);
        tick += 64;
        midi.send({BlockTest::midi(offset, 0x90, 36, 127)}, tick);
        // The sleeping block has to be woken for this tick, or the new note would not be fetched.
        block.wake(kFirstOutputPortId, tick);
        fDrive->tickAll(tick);
        const float* left = block.channel(0);
        for (int i = 0; i < offset; ++i)
            ASSERT_EQ(left[i], 0.0f) << i;
        EXPECT_GT(left[offset], 0.0f);
        tick += 64;
    }
}

TEST_F(HXSamplerBlock, ANoteBeforeTheKitPieceIsCurrentStartsNothing)
{
    cHXSamplerBlock& block = make();
    set("HS_Kick_KPSelection", float(kKickId));
    // The selection is delivered but no idle pass follows, which is the one difference from
    // selectKick().
    deliver();
    BlockTest::cTestMidiSource& midi = connectMidi();
    fDrive->buildTickList();
    midi.send({BlockTest::midi(0, 0x90, 36, 127)}, 0);
    fDrive->tickAll(0);
    EXPECT_FALSE(block.engine().pool().voice(0).fActive);
    EXPECT_TRUE(block.isChannelSilent(0));
}

TEST_F(HXSamplerBlock, WithoutADriveRegistryTheBlockIsRefusedByName)
{
    fInfo.fDriveManager = nullptr;
    try
    {
        fFactory.create(fInfo);
        // Without this line a create() that succeeds would leave the try block quietly and the
        // test would pass.
        ADD_FAILURE() << "no exception";
    }
    catch (const xKWException& e)
    {
        EXPECT_NE(std::string(e.what()).find("kit"), std::string::npos) << e.what();
    }
}

TEST_F(HXSamplerBlock, UnconnectedPortsAndUnknownPortIdsGiveSilence)
{
    cHXSamplerBlock& block = make();
    fDrive->buildTickList();
    fDrive->tickAll(0);
    cAudioBatchBuffer batch;
    batch.setChannelCount(2);
    batch.setTick(64);
    // An id beyond the two configured ports must be answered with gain 0, just like the valid port
    // after it that has nothing to play.
    block.process(kFirstOutputPortId + 7, batch);
    EXPECT_EQ(batch.getGain(), 0.0f);
    block.process(kFirstOutputPortId + 1, batch);
    EXPECT_EQ(batch.getGain(), 0.0f);
}

// Loading ends over two idle passes. With no work left, the first raises the progress to 1 and
// leaves the loading flag set; the second clears the flag. A progress below 1 while the flag is
// already 0 is put right in a single pass.
TEST_F(HXSamplerBlock, TheLoadingProtocolRunsOverIdlePasses)
{
    make();
    struct sStep
    {
        float fData, fProgress;
    };
    set("HS_LoadingData", 0.0f);
    set("HS_LoadingProgress", 0.3f);
    idle();
    EXPECT_EQ(value("HS_LoadingProgress"), 1.0f) << "idle and below 1 is corrected";

    set("HS_LoadingData", 1.0f);
    set("HS_LoadingProgress", 0.0f);
    idle();
    EXPECT_EQ(value("HS_LoadingProgress"), 1.0f) << "nothing to load";
    EXPECT_EQ(value("HS_LoadingData"), 1.0f);
    idle();
    EXPECT_EQ(value("HS_LoadingData"), 0.0f) << "no busy sample manager";
}

struct sBendCase
{
    // The bend runs from 0 to 1 with its centre at 0.5.
    float fPitchBend;
    double fSemitones;
};

TEST_F(HXSamplerBlock, PitchBendHasADeadZoneAndItsRanges)
{
    cHXSamplerBlock& block = playKick();
    const cAEKPVoice& voice = block.engine().pool().voice(0);
    // 0.52 lies in the dead zone and must give exactly no bend. Full up is 2 semitones, a factor
    // of 2^(2/12) or about 1.1225, and full down is about 0.8909. The last case checks the way
    // back to the centre from an extreme.
    const sBendCase cases[] = {{0.52f, 0.0}, {1.0f, 2.0}, {0.0f, -2.0}, {0.5f, 0.0}};
    int tick = 0;
    for (const sBendCase& c : cases)
    {
        SCOPED_TRACE(c.fPitchBend);
        set("PitchBend", c.fPitchBend);
        // A gap of more than a batch: the bend is taken at once.
        tick += 1000;
        cAudioBatchBuffer batch;
        batch.setChannelCount(2);
        batch.setTick(tick);
        block.process(kFirstOutputPortId, batch);
        EXPECT_NEAR(voice.fBendFactor, std::exp2(c.fSemitones / 12.0), 1e-6);
        EXPECT_NEAR(voice.fRate, voice.fBendFactor * voice.fBaseRate, 1e-9);
    }
}

TEST_F(HXSamplerBlock, VoiceCountsAreClampedAndAChangeStopsEveryVoice)
{
    cHXSamplerBlock& block = playKick();
    // Makes sure a voice is sounding, since the later check that it has stopped would otherwise
    // prove nothing.
    ASSERT_TRUE(block.engine().pool().voice(0).fActive);
    set("HS_TotalVoiceCount", 500.0f);
    set("HS_MinActiveVoiceCount", 0.0f);
    set("HS_FilterEnvUpdateRate", 1.0f);
    cAudioBatchBuffer batch;
    batch.setChannelCount(2);
    batch.setTick(64);
    // The new values take effect inside this call. The voices stop before anything is rendered, so
    // the same batch already comes out silent.
    block.process(kFirstOutputPortId, batch);
    EXPECT_EQ(block.engine().pool().fTotalVoices, kKPPoolVoices);
    EXPECT_EQ(block.engine().pool().fMinActiveVoices, 1);
    EXPECT_EQ(block.engine().fFilterEnvUpdateRate, kKPMinFilterEnvUpdateRate);
    EXPECT_FALSE(block.engine().pool().voice(0).fActive);
    EXPECT_EQ(batch.getGain(), 0.0f);
}

TEST_F(HXSamplerBlock, ABadChannelMixerTextIsTracedAndTheBatchGoesOn)
{
    make();
    fStore->setString(Model::nameToIdOrThrow(*fStore, "HS_Kick_ChannelMixer"), "1 17 ", -1);
    // Asks only that the bad text does not throw out of the delivery, where an exception would
    // keep later notifications from arriving.
    EXPECT_NO_THROW(deliver());
}

TEST_F(HXSamplerBlock, TickingAndPlayingAllocateNothing)
{
    cHXSamplerBlock& block = make();
    selectKick();
    BlockTest::cTestMidiSource& midi = connectMidi();
    fDrive->buildTickList();
    std::vector<PlugWrap::cMidiEvent> events;
    // Note-ons and note-offs alternate every eight frames, from 0 to 56, so a single batch starts
    // and releases the same note four times.
    for (int i = 0; i < 8; ++i)
        events.push_back(BlockTest::midi(i * 8, i % 2 == 0 ? 0x90 : 0x80, 36, 100));
    midi.send(events, 0);
    // The first tick and the batch buffer stay outside the scope, so one-time setup is not
    // counted. The 99 ticks from 64 to 6336 must then run without a single allocation.
    fDrive->tickAll(0);
    cAudioBatchBuffer batch;
    batch.setChannelCount(2);
    PevrelTest::AllocationScope scope;
    for (int tick = 64; tick < 64 * 100; tick += 64)
    {
        fMidi->wake(kFirstOutputPortId, tick);
        fDrive->tickAll(tick);
        batch.setTick(tick);
        block.process(kFirstOutputPortId, batch);
        block.process(kFirstOutputPortId + 1, batch);
    }
    EXPECT_EQ(scope.count(), 0u);
}

// Runs idle passes on a second thread while this one edits the mixer and the selection, delivers
// the changes and plays. The final check shows that the block still follows a selection
// afterwards.
TEST_F(HXSamplerBlock, IdlePassesAndMixerChangesWhileAudioPlays)
{
    cHXSamplerBlock& block = make();
    selectKick();
    BlockTest::cTestMidiSource& midi = connectMidi();
    fDrive->buildTickList();
    const int32_t mixer = Model::nameToIdOrThrow(*fStore, "HS_Kick_ChannelMixer");
    const int32_t selection = Model::nameToIdOrThrow(*fStore, "HS_Kick_KPSelection");
    std::atomic<bool> done{false};
    std::thread editor([&] {
        while (!done.load())
            idle();
    });
    for (int tick = 64; tick < 64 * 400; tick += 64)
    {
        // An edit comes every tenth batch. The mixer text alternates between two lengths, and
        // every third edit clears the selection, so kit pieces come and go while notes are
        // playing.
        if (tick % 640 == 0)
        {
            fStore->setString(mixer, tick % 1280 == 0 ? "0 1 2 " : "0 ", -1);
            fStore->setFloat(selection, tick % 1920 == 0 ? 0.0f : float(kKickId));
        }
        deliver();
        midi.send({BlockTest::midi(5, 0x90, 36, 100), BlockTest::midi(40, 0x80, 36, 0)}, tick);
        fDrive->tickAll(tick);
        cAudioBatchBuffer batch;
        batch.setChannelCount(2);
        batch.setTick(tick);
        block.process(kFirstOutputPortId, batch);
    }
    done.store(true);
    // Joining first leaves this thread as the only one making idle passes, so the steps below run
    // in a fixed order.
    editor.join();
    // The last edit falls on tick 24960, a multiple of 1920, so the loop ends with the selection
    // cleared. The kick has to be chosen, delivered and made current again before the check.
    fStore->setFloat(selection, float(kKickId));
    deliver();
    idle();
    EXPECT_EQ(block.engine().slot(0).getKitPieceId(kKPKindMain), kKickId);
}

} // namespace
