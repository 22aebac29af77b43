// Initialisation, the boot script, the script procedures and the failures of
// the audio path.
#include <gmock/gmock.h>

#include "AllocCounter.h"
#include "EngineTestSupport.h"
#include "Model/ModelVector.h"
#include "Scripting/Binding/LuaExceptions.h"

using namespace EngineTest;
using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

/// Passes its input on with half the lazy gain, leaving the gain pending.
class cLazyHalfBlock : public Block::abcFilter
{
public:
    // The constructors of both helper blocks just forward the construct info, because the factory
    // calls creator functions that receive nothing else.
    explicit cLazyHalfBlock(const Block::cConstructInfo& iInfo) : abcFilter(iInfo) {}
    // Multiplies the gain already on the batch instead of setting it to 0.5, so a gain still
    // pending from an earlier block would be kept. The samples themselves stay untouched here.
    void processFilter(Block::cAudioBatchBuffer& ioBatch) override { ioBatch.setGain(ioBatch.getGain() * 0.5f); }
};

/// Fails every pull.
class cThrowingBlock : public Block::abcFilter
{
public:
    explicit cThrowingBlock(const Block::cConstructInfo& iInfo) : abcFilter(iInfo) {}
    // The exception text matters: the audio path test expects it at the end of the alert.
    void processFilter(Block::cAudioBatchBuffer&) override { throw std::runtime_error("block failed"); }
};

// The two creators are plain functions so that their addresses can be handed to registerClass,
// which ties a class name to the way its block is made.
std::shared_ptr<Block::iBlock> createLazyHalf(const Block::cConstructInfo& iInfo)
{
    return std::make_shared<cLazyHalfBlock>(iInfo);
}
std::shared_ptr<Block::iBlock> createThrowing(const Block::cConstructInfo& iInfo)
{
    return std::make_shared<cThrowingBlock>(iInfo);
}

// Turns a braced list of mixed strings, numbers and booleans into procedure arguments. By the
// convention of these calls, element 0 is the procedure's own name, so the real parameters start
// at index 1.
LuaValueList args(std::initializer_list<LuaValue> iValues)
{
    return LuaValueList(iValues);
}

// Tells whether a key's id is listed in a set, which the model stores as a vector of ids. A set
// that doesn't exist counts as not containing the key, so a false result doesn't show which of the
// two was missing.
bool setContains(Model::iStore& ioStore, const char* iSet, const char* iKey)
{
    const int32_t setId = ioStore.nameToId(iSet);
    if (setId < 0)
        return false;
    std::vector<int32_t> members;
    Model::readModelIntVector(ioStore, setId, members);
    return std::find(members.begin(), members.end(), ioStore.nameToId(iKey)) != members.end();
}

} // namespace

class EngineBoot : public EngineFixture
{
};

TEST_F(EngineBoot, InitCreatesItsKeysWithDefaultsInOrder)
{
    boot();
    struct
    {
        const char* fName;
        float fValue;
    } const floats[] = {{"MonitorSetCountMax", 0}, {"MonitorGetCountMax", 0}, {"ProcessDriveMul", 1},
                        {"ModelSyncDriveEnable", 1}, {"TimeStamp", 0}, {"SampleRate", 44100},
                        {"HostTempo", 120}, {"HostTimeSignRatio", 1}, {"HostIsPlaying", 0},
                        {"NumInChannels", 2}, {"NumOutChannels", 2}, {"AudioRootPtrCount", 0},
                        {"OverrideHostTransport", 0}, {"VerboseTraceAudio", 0}};
    // The id is asserted before the value is read, so a missing key is reported under its own name
    // and not as a wrong default.
    for (const auto& entry : floats)
    {
        ASSERT_GE(fModel->nameToId(entry.fName), 0) << entry.fName;
        EXPECT_EQ(get(entry.fName), entry.fValue) << entry.fName;
    }
    EXPECT_EQ(text("HostTimeSign"), "4/4");
    EXPECT_GE(fModel->nameToId("BlockReflectionCSV"), 0);
    // A fresh model gives the keys their ids in the engine's order.
    const char* const ordered[] = {"MonitorSetCountMax", "ProcessDriveMul", "SampleRate", "HostTimeSign",
                                   "HostFirstBeatOffset", "NumOutChannels", "AudioRootPtr",
                                   "AudioDebugMonitorPort", "VerboseTraceAudio", "BlockReflectionCSV"};
    for (std::size_t i = 1; i < std::size(ordered); ++i)
        EXPECT_LT(fModel->nameToId(ordered[i - 1]), fModel->nameToId(ordered[i])) << ordered[i];

    // The engine publishes its own root.
    std::vector<uint64_t> addresses;
    readPublishedRootAddresses(*fModel, fModel->nameToId("AudioRootPtr"), addresses);
    // Asserted, not just expected, because the next step indexes the first address.
    ASSERT_EQ(addresses.size(), 1u);
    std::shared_ptr<Block::iBlock> published;
    ASSERT_TRUE(findPublishedRoot(addresses[0], published));
    // Compares pointers: the address in the model must lead back to the very block the engine
    // holds, not to an equal one.
    EXPECT_EQ(published, fEngine->getRoot());
    EXPECT_EQ(fEngine->getRoot()->getPath(), "Root");
    EXPECT_EQ(fEngine->getInputBlock()->getPath(), "AudioIn");
}

TEST_F(EngineBoot, ExistingKeysKeepTheirValues)
{
    set("HostTempo", 98.0f);
    // Both keys exist before boot, so init has to find them and leave them alone. Writing the
    // defaults regardless would turn 98 into 120 and 7/8 into 4/4.
    const int32_t sign = fModel->create("HostTimeSign", Model::kTypeString);
    fModel->setString(sign, "7/8", -1);
    boot();
    EXPECT_EQ(get("HostTempo"), 98.0f);
    EXPECT_EQ(text("HostTimeSign"), "7/8");
}

TEST_F(EngineBoot, BootScriptBuildsTheGraphThroughItsProcedures)
{
    // The script's latency request is valid before any prepare because a value of -2 counts
    // batches, not seconds: 2 * 64 = 128 samples.
    writeBoot("cpp:proc('createBlock', 'gain', 'cGain', '', 'G_')\n"
              "cpp:proc('connect', 'inAudio', 'gain.in')\n"
              "cpp:proc('connect', 'gain.out', 'outAudio')\n"
              "latency = cpp:proc('getLatencySamples', -2)\n"
              "function process() end\n");
    boot();
    EXPECT_TRUE(fPresenter->fTexts.empty());
    ASSERT_TRUE(fEngine->getAudioScript());
    EXPECT_TRUE(fEngine->hasProcessFunction());
    auto gain = fEngine->getRoot()->asConstruct()->getBlock("gain");
    ASSERT_TRUE(gain);
    EXPECT_EQ(gain->getPath(), "Root/gain");
    // The global set by the boot script is read back through the same script object, which shows
    // that its state outlives init.
    EXPECT_EQ(fEngine->getAudioScript()->doString("return latency", "")[0].asNumber(), 128.0);

    fEngine->prepare(2, 2, 48000.0f, 512);
    const auto out = run({ramp(1000, 0), ramp(1000, 1)}, 2, 100);
    // The graph runs (the root has "outAudio") ...
    EXPECT_EQ(fEngine->getTick(), 15 * 64);
    // ... but the boot script's root gets no input connection: silence.
    for (const auto& channel : out)
        for (float sample : channel)
            ASSERT_EQ(sample, 0.0f);
}

TEST_F(EngineBoot, ScriptProcessRunsOncePerBatch)
{
    set("ProcessCalls", 0.0f);
    // The counter lives in the Lua state and is copied to the model after each increment, so the
    // model ends up with the total number of calls.
    writeBoot("calls = 0\n"
              "function process()\n"
              "  calls = calls + 1\n"
              "  cpp:set('ProcessCalls', calls)\n"
              "end\n");
    boot();
    EXPECT_TRUE(fEngine->hasProcessFunction());
    publishRoot();
    fEngine->prepare(2, 2, 48000.0f, 512);
    run({ramp(1000, 0), ramp(1000, 1)}, 2, 100);
    // 1000 frames: a batch runs each time a frame follows 64 gathered ones.
    EXPECT_EQ(get("ProcessCalls"), 15.0f);
    // The tick counts processed frames in whole batches: 15 * 64 = 960. The remaining 40 of the
    // 1000 frames are gathered but have no batch yet.
    EXPECT_EQ(fEngine->getTick(), 15 * 64);
}

TEST_F(EngineBoot, BootScriptWithoutProcess)
{
    // A boot script that defines no process function is valid. The script is kept, and
    // hasProcessFunction is what tells the two cases apart.
    writeBoot("x = 1\n");
    boot();
    EXPECT_TRUE(fEngine->getAudioScript());
    EXPECT_FALSE(fEngine->hasProcessFunction());
}

TEST_F(EngineBoot, WithoutBootScriptTheRootStaysEmpty)
{
    boot();
    EXPECT_FALSE(fEngine->getAudioScript());
    EXPECT_FALSE(fEngine->hasProcessFunction());
    EXPECT_TRUE(fEngine->getRoot()->asConstruct()->getChildren().empty());
    EXPECT_TRUE(fPresenter->fTexts.empty());
    fEngine->prepare(2, 2, 44100.0f, 256);
    const auto out = run({ramp(300, 0), ramp(300, 1)}, 2, 256);
    for (const auto& channel : out)
        for (float sample : channel)
            ASSERT_EQ(sample, 0.0f);
}

TEST_F(EngineBoot, BrokenBootScriptIsReportedAndTheEngineStaysUsable)
{
    // Lua compiles a whole chunk before it runs any of it, so the syntax error on the second line
    // also keeps the createBlock call on the first from running.
    writeBoot("cpp:proc('createBlock', 'gain', 'cGain', '', 'G_')\n"
              "this is not a script (\n");
    boot();
    ASSERT_EQ(fPresenter->fTexts.size(), 1u);
    EXPECT_THAT(fPresenter->fTexts[0],
                HasSubstr("cPevrelAudioEngine::init() AudioBoot.txt exception: exception: Lua doString exception: "));
    EXPECT_FALSE(fEngine->hasProcessFunction());
    // The input block exists although the script failed, so prepare and process below still have
    // something to work with and yield silence.
    EXPECT_TRUE(fEngine->getInputBlock());

    fEngine->prepare(2, 2, 44100.0f, 64);
    const auto out = run({ramp(256, 0), ramp(256, 1)}, 2, 64);
    for (const auto& channel : out)
        for (float sample : channel)
            ASSERT_EQ(sample, 0.0f);
}

TEST_F(EngineBoot, BootScriptFailingInAProcedureIsReported)
{
    // Unlike a syntax error, this script compiles and fails while running. The exception from the
    // procedure has to come through Lua with the class name still in its text.
    writeBoot("cpp:proc('createBlock', 'x', 'cNoSuchClass', '', 'X_')\n");
    boot();
    ASSERT_EQ(fPresenter->fTexts.size(), 1u);
    EXPECT_THAT(fPresenter->fTexts[0], HasSubstr("cNoSuchClass"));
    // The failed creation must leave no half-made child behind in the root.
    EXPECT_TRUE(fEngine->getRoot()->asConstruct()->getChildren().empty());
}

TEST_F(EngineBoot, CreateBlockJoinsTheSetsItIsAskedTo)
{
    boot();
    LuaValueList results;
    fEngine->proc("createBlock", args({"createBlock", "a", "cGain", "", "A_"}), results);
    // The two trailing flags are optional. Left out, as for block "a", the gain key joins both
    // Set_State and Set_A; with both false it joins neither its own set nor the state set.
    fEngine->proc("createBlock", args({"createBlock", "b", "cGain", "", "B_", false, false}), results);
    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(setContains(*fModel, "Set_State", "A_Gain"));
    EXPECT_TRUE(setContains(*fModel, "Set_A", "A_Gain"));
    EXPECT_FALSE(setContains(*fModel, "Set_State", "B_Gain"));
    EXPECT_FALSE(setContains(*fModel, "Set_B", "B_Gain"));
    auto block = fEngine->getRoot()->asConstruct()->getBlock("a");
    ASSERT_TRUE(block);
    EXPECT_EQ(block->getPath(), "Root/a");
    EXPECT_EQ(block->getParamPrefix(), "A_");

    fEngine->proc("connect", args({"connect", "a.out", "b.in"}), results);
    const auto& sources = block->getPortManager()->getPortSources(0);
    EXPECT_EQ(sources.size(), 0u); // "a.in" has none; b.in has a's output
    auto b = fEngine->getRoot()->asConstruct()->getBlock("b");
    // Port 0 is the input of a gain block, so the connection shows up at the receiving end, in the
    // sources of "b".
    EXPECT_EQ(b->getPortManager()->getPortSources(0).size(), 1u);
}

TEST_F(EngineBoot, ProcedureFailures)
{
    boot();
    LuaValueList results;
    // The "Bad parameters!" cases are each too short by at least one value, while the last two
    // have the right count and fail later, on an unknown class or block.
    struct
    {
        LuaValueList fArgs;
        const char* fMessage;
    } const cases[] = {
        {args({"nonsense"}), "No such proc (in audio): nonsense"},
        {args({"createBlock", "a", "cGain", ""}), "createBlock() Bad parameters!"},
        {args({"connect", "a.out"}), "connect() Bad parameters!"},
        {args({"pushMidiEvent", 0, 144, 60}), "pushMidiEvent() Bad parameters!"},
        {args({"getLatencySamples"}), "getLatencySamples() Bad parameters!"},
        {args({"createBlock", "a", "cNoSuchClass", "", "A_"}), "Unknown block class: cNoSuchClass"},
        {args({"connect", "nothere.out", "outAudio"}), "Unknown block"},
    };
    for (const auto& entry : cases)
    {
        // The name is taken from the arguments themselves, so the procedure called and its element
        // 0 can't drift apart in the table.
        const std::string name = entry.fArgs[0].asString();
        try
        {
            fEngine->proc(name, entry.fArgs, results);
            // ADD_FAILURE records the miss and carries on, so one procedure that wrongly succeeds
            // doesn't hide the cases after it.
            ADD_FAILURE() << "no failure for " << entry.fMessage;
        }
        catch (const std::exception& error)
        {
            EXPECT_THAT(error.what(), StartsWith(entry.fMessage));
        }
    }
    // A value of the wrong kind is the scripting host's type mismatch.
    EXPECT_THROW(fEngine->proc("connect", args({"connect", 1, 2}), results), Diluculum::TypeMismatchError);
    EXPECT_TRUE(results.empty());
}

// Positive values are seconds: 0.01 * 48000 = 480. A small negative value is seconds rounded up to
// whole batches: 480 / 64 = 7.5, so 8 * 64 = 512. Values such as -1 and -2 count batches, giving
// 64 and 128. Huge values of either sign stop at 48000, and NaN gives 0.
TEST_F(EngineBoot, LatencySamples)
{
    boot();
    fEngine->prepare(2, 2, 48000.0f, 64);
    struct
    {
        double fValue;
        double fSamples;
    } const cases[] = {{0.01, 480}, {-2, 128}, {-0.01, 512}, {0, 0}, {-1, 64}, {1e30, 48000}, {-1e30, 48000}};
    for (const auto& entry : cases)
    {
        LuaValueList results;
        fEngine->proc("getLatencySamples", args({"getLatencySamples", entry.fValue}), results);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].asNumber(), entry.fSamples) << entry.fValue;
    }
    EXPECT_EQ(latencyToSamples(0.01, 44100.0f, 64), 441);
    // 0.001 * 44100 = 44.1 samples, which rounds up to one full batch of 64.
    EXPECT_EQ(latencyToSamples(-0.001, 44100.0f, 64), 64);
    EXPECT_EQ(latencyToSamples(std::nan(""), 44100.0f, 64), 0);
}

TEST_F(EngineBoot, PushedMidiEventsStopAtTheReservedRoomAndGoAtPrepare)
{
    boot();
    fEngine->prepare(2, 2, 48000.0f, 64);
    LuaValueList results;
    fEngine->proc("pushMidiEvent", args({"pushMidiEvent", 17, 0x90, 60, 100, 3}), results);
    ASSERT_EQ(fEngine->getMidiEvents().size(), 1u);
    const PlugWrap::cMidiEvent& event = fEngine->getMidiEvents()[0];
    EXPECT_EQ(event.fTime, 17);
    EXPECT_EQ(event.fStatus, 0x90);
    EXPECT_EQ(event.fData1, 60);
    EXPECT_EQ(event.fData2, 100);
    EXPECT_EQ(event.fFourth, 3);

    // The address is noted after the first event, so any later growth of the vector would show as
    // a changed pointer.
    const auto* storage = fEngine->getMidiEvents().data();
    for (int i = 0; i < 3000; ++i)
        fEngine->proc("pushMidiEvent", args({"pushMidiEvent", i, 0x80, 1, 2, 0}), results);
    // Events beyond the capacity are dropped without an exception; a throw from the procedure
    // would have ended the test in the loop.
    EXPECT_EQ(fEngine->getMidiEvents().size(), static_cast<std::size_t>(cPevrelAudioEngine::kMidiEventCapacity));
    EXPECT_EQ(fEngine->getMidiEvents().data(), storage); // never reallocated
    fEngine->prepare(2, 2, 48000.0f, 64);
    EXPECT_TRUE(fEngine->getMidiEvents().empty());
}

TEST_F(EngineBoot, LazyOutputGainIsAppliedBeforeTheHost)
{
    boot();
    // The class must be registered before publishRoot asks for it by name, and the factory belongs
    // to the engine, so boot comes first.
    fEngine->getBlockFactory()->registerClass("cLazyHalf", &createLazyHalf);
    publishRoot("cLazyHalf");
    fEngine->prepare(2, 2, 48000.0f, 128);
    const auto in = ramp(512, 0);
    const auto out = run({in, in}, 2, 128);
    // Output lags input by one batch of 64 frames, so the comparison starts at frame 64. Without
    // the pending gain applied, the samples would come out at full level.
    for (std::size_t i = 64; i < 512; ++i)
        ASSERT_FLOAT_EQ(out[0][i], in[i - 64] * 0.5f) << i;
}

TEST_F(EngineBoot, FailureOnTheAudioPathClearsTheCallAndWaitsForTheMessageThread)
{
    boot();
    fEngine->getBlockFactory()->registerClass("cThrowing", &createThrowing);
    publishRoot("cThrowing");
    fEngine->prepare(2, 2, 48000.0f, 128);
    const auto out = run({ramp(256, 0), ramp(256, 1)}, 2, 128);
    for (const auto& channel : out)
        for (float sample : channel)
            ASSERT_EQ(sample, 0.0f);
    // Nothing was shown from the audio path.
    EXPECT_TRUE(fPresenter->fTexts.empty());
    ASSERT_TRUE(fEngine->showPendingAlert());
    ASSERT_EQ(fPresenter->fTexts.size(), 1u);
    EXPECT_EQ(fPresenter->fTexts[0], getFatalErrorText(false) + "cPevrelAudioEngine::process exception: block failed");
    // Showing the alert also uses it up, so a second request finds nothing.
    EXPECT_FALSE(fEngine->showPendingAlert());
}

TEST_F(EngineBoot, FailingScriptProcessIsHandedToTheMessageThread)
{
    writeBoot("function process() error('script gave up') end\n");
    boot();
    ASSERT_TRUE(fEngine->hasProcessFunction());
    publishRoot();
    fEngine->prepare(2, 2, 48000.0f, 128);
    run({ramp(256, 0), ramp(256, 1)}, 2, 128);
    EXPECT_TRUE(fPresenter->fTexts.empty());
    std::string pending;
    // takePendingAlert hands over the bare text, without the fatal error heading that
    // showPendingAlert puts in front.
    ASSERT_TRUE(fEngine->takePendingAlert(pending));
    EXPECT_THAT(pending, StartsWith("cPevrelAudioEngine::process exception: "));
    EXPECT_THAT(pending, HasSubstr("script gave up"));
}

TEST(PendingAlert, KeepsTheFirstTextUntilTakenAndCutsLongOnes)
{
    cPendingAlert alert;
    std::string text;
    EXPECT_FALSE(alert.take(text));
    EXPECT_TRUE(alert.post("head: ", "first"));
    // While a text is waiting, post refuses the new one and returns false, so the first cause of a
    // failure survives. Taking the text frees the place again.
    EXPECT_FALSE(alert.post("head: ", "second"));
    ASSERT_TRUE(alert.take(text));
    EXPECT_EQ(text, "head: first");
    const std::string longText(5000, 'x');
    EXPECT_TRUE(alert.post("", longText.c_str()));
    ASSERT_TRUE(alert.take(text));
    // The 5000 characters are cut to one less than the capacity, and post still reports success.
    EXPECT_EQ(text.size(), cPendingAlert::kCapacity - 1);
}

TEST_F(EngineBoot, EngineWhoseInitFailedNeitherPreparesNorProcesses)
{
    // The instance keeps a partly booted engine: here the model is too small
    // for the engine's keys, so init stops before root and input exist.
    fModel = Model::createStore(8);
    // Observer handles come from a store, so replacing the model means making both again.
    fFirst = fModel->createObserverHandle(nullptr, false);
    fSecond = fModel->createObserverHandle(nullptr, false);
    fEngine = AudioEngine_createInstance(fResources);
    // init is called directly because the exception is expected here, and the engine object stays
    // in use after it.
    EXPECT_THROW(fEngine->init(fModel, fFirst, fSecond, fDrive), std::runtime_error);

    // prepare doesn't throw on the uninitialised engine; it leaves its complaint as a pending
    // alert.
    fEngine->prepare(2, 2, 48000.0f, 128);
    std::string pending;
    ASSERT_TRUE(fEngine->takePendingAlert(pending));
    EXPECT_EQ(pending, "cPevrelAudioEngine::prepare exception: cPevrelAudioEngine::prepare before init");
    // Transport updates and stop must also be harmless on an engine that has neither root nor
    // input block.
    fEngine->updateTransport(100.0f, 3, 4, true, 2.0, true);
    fEngine->stop();
    const auto out = run({ramp(200, 0), ramp(200, 1)}, 2, 100);
    for (const auto& channel : out)
        for (float sample : channel)
            ASSERT_EQ(sample, 0.0f);
    EXPECT_EQ(fEngine->getTick(), 0);
    EXPECT_TRUE(fPresenter->fTexts.empty());
}

// A block that finds no memory for what it needs at prepare (here the
// shaper's second delay line of half a second): the engine names the block
// in an out-of-memory alert, and until a prepare succeeds the host hears its
// input, undelayed, from any channel layout, instead of a graph left
// half-prepared (the first process used to read a line without storage).
TEST_F(EngineBoot, APrepareOutOfMemoryPassesTheInputThroughUntilAPrepareSucceeds)
{
    boot();
    set("S_Enable", 1.0f);
    set("S_Natural", 1.0f);
    set("S_Nat_Latency", 0.5f);
    publishRoot("cTransientShaperFX", "S_");
    {
        // Half a second at 48000 Hz is 24000 floats, which is how the scope recognises a delay
        // line by its size. Checking that one allocation failed keeps the test from passing when
        // nothing was refused. The scope ends before process runs.
        PevrelTest::FailingAllocationScope failing(sizeof(float) * 24000, 1);
        fEngine->prepare(2, 2, 48000.0f, 128);
        EXPECT_EQ(failing.failed(), 1);
    }
    EXPECT_TRUE(fEngine->prepareFailed());

    struct sLayoutCase
    {
        int fInputs;
        int fOutputs;
        /// The input channel each output carries; -1: silence.
        int fSource[2];
    };
    // A mono input feeds both outputs, a surplus input is dropped, and with no input the outputs
    // are silent. With one output, the second entry of fSource isn't read.
    const sLayoutCase cases[] = {{2, 2, {0, 1}}, {1, 2, {0, 0}}, {2, 1, {0, -1}}, {1, 1, {0, -1}}, {0, 2, {-1, -1}}};
    for (const sLayoutCase& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.fInputs) + " -> " + std::to_string(c.fOutputs));
        std::vector<std::vector<float>> in;
        for (int k = 0; k < c.fInputs; ++k)
            in.push_back(ramp(300, k));
        const auto out = run(in, c.fOutputs, 100, 300);
        // Whole channels are compared exactly, so even the usual lag of one batch would fail.
        for (int k = 0; k < c.fOutputs; ++k)
            EXPECT_EQ(out[k], c.fSource[k] < 0 ? std::vector<float>(300, 0.0f) : in[c.fSource[k]]) << "output " << k;
    }

    // The message thread shows it with the out-of-memory text.
    ASSERT_TRUE(fEngine->showPendingAlert());
    ASSERT_EQ(fPresenter->fTexts.size(), 1u);
    // The alert names the block by its path and gives the sample rate; the true passed to
    // getFatalErrorText selects the out-of-memory heading.
    EXPECT_EQ(fPresenter->fTexts[0],
              getFatalErrorText(true) + "cPevrelAudioEngine::prepare exception: Root/fx: not enough memory to prepare "
                                        "at 48000 Hz");
    EXPECT_FALSE(fEngine->showPendingAlert());

    // A prepare with memory brings the graph back: neutral attack and
    // sustain only delay, by the half second and the engine's batch.
    fEngine->prepare(2, 2, 48000.0f, 128);
    EXPECT_FALSE(fEngine->prepareFailed());
    // The impulse comes out at frame 10 + 24000 + 64 = 24074, so the buffer has to be longer than
    // that; 24200 leaves some frames to check after it.
    std::vector<float> impulse(24200, 0.0f);
    impulse[10] = 0.5f;
    const auto out = run({impulse, impulse}, 2, 128);
    for (std::size_t i = 0; i < out[0].size(); ++i)
        ASSERT_EQ(out[0][i], i == 10 + 24000 + 64 ? 0.5f : 0.0f) << "frame " << i;
}

// While a failed prepare passes the input through, no batch runs: a host's
// change placed inside a block must land all the same (the block's frames
// are all taken in), not wait for a batch that never comes.
TEST_F(EngineBoot, APassedThroughBlockTakesInEveryFrameForTheHostsPlacedChanges)
{
    struct cTaken final : iHostFrameListener
    {
        void beforeBatch(int iFramesTaken) override { fLast = iFramesTaken; }
        // Starts at -1 so that a listener that was never called differs from one told that 0
        // frames were taken.
        int fLast = -1;
    } taken;
    boot();
    set("S_Enable", 1.0f);
    set("S_Natural", 1.0f);
    set("S_Nat_Latency", 0.5f);
    publishRoot("cTransientShaperFX", "S_");
    fEngine->setHostFrameListener(&taken);
    {
        PevrelTest::FailingAllocationScope failing(sizeof(float) * 24000, 1);
        fEngine->prepare(2, 2, 48000.0f, 128);
    }
    ASSERT_TRUE(fEngine->prepareFailed());
    run({ramp(300, 0), ramp(300, 1)}, 2, 100, 300);
    // The count is per host call: the 300 frames go in as calls of 100, so the last report is 100,
    // not 300.
    EXPECT_EQ(taken.fLast, 100);
    // The listener is a local object while the engine belongs to the fixture and outlives it, so
    // the pointer has to be withdrawn before the test returns.
    fEngine->setHostFrameListener(nullptr);
}
