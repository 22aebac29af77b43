// The block graph script functions of a scripted window over a real audio
// engine: the window's instance is a stand-in whose block factory is the
// engine's, and the test plays the host (prepare, process) and the idle
// timer (flush).
#include "GUIWindowFixture.h"

#include "../Audio/EngineTestSupport.h"
#include "Audio/AudioEngine.h"
#include "BlockSystem/Container.h"
#include "BlockSystem/DriveManager.h"
#include "GUI/GUIBlockGraph.h"
#include "GUI/GUIErrorSink.h"
#include "Instance/InstanceInterfaces.h"

#include <atomic>
#include <thread>

namespace GUIWindowTest {
namespace {

/// The instance as the window sees it: only the engine's factory matters.
class cEngineInstance final : public iPevrelInstance
{
public:
    void* getHostObject() override { return nullptr; }
    void beginEditAutomationParam(int32_t) override {}
    void setEditAutomationParam(int32_t, float) override {}
    void endEditAutomationParam(int32_t) override {}
    void pushAutomationToHost() override {}
    std::string getWrapperType() override { return "Undefined"; }
    // Gives null while fEngine is empty, which is the state before SetUp has made the engine and
    // after TearDown has reset it.
    std::shared_ptr<Block::cBlockFactory> getBlockFactory() override
    {
        return fEngine ? fEngine->getBlockFactory() : nullptr;
    }
    std::unique_ptr<cPevrelAudioEngine> fEngine;
};

/// Every construct info the class "cProbe" was asked for; makes a gain.
std::vector<Block::cConstructInfo> gProbed;
Block::BlockCreateFunction gMakeGain = nullptr;

// Records the request and then passes it on to the real gain creator, so createBlock gets a
// working block and the tests can still read what the factory was given. SetUp has to fill
// gMakeGain before the first call.
std::shared_ptr<Block::iBlock> createProbe(const Block::cConstructInfo& iInfo)
{
    gProbed.push_back(iInfo);
    return gMakeGain(iInfo);
}

/// A gain block between the root's ports, made the audio root.
const char* kSwappedGainGraph = "cpp:proc('createBlock', 'gain', 'cGain', '', 'G_')\n"
                                "cpp:proc('connect', 'inAudio', 'gain.in')\n"
                                "cpp:proc('connect', 'gain.out', 'outAudio')\n"
                                "cpp:proc('swapAudioRoot')\n";

// Ties a scripted window to an engine that is not running on any device. A test boots the window
// on a script, runs further chunks, and moves a swap along by hand: prepare makes the engine adopt
// the published root, flush lets the window notice it.
class BlockGraphFixture : public WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        fDrive = std::make_shared<Block::cDriveManager>();
        // This only creates the engine. Its init is left to boot(), because one test needs a
        // window over an engine that has not made its rows.
        fInstance.fEngine = AudioEngine_createInstance(std::make_shared<EngineTest::cFolderResources>(fEngineDir.path()));
        gMakeGain = fInstance.fEngine->getBlockFactory()->getClasses().at("cGain");
        // Registered before any window exists, so even a boot script could ask for "cProbe".
        fInstance.fEngine->getBlockFactory()->registerClass("cProbe", &createProbe);
        gProbed.clear();
    }
    void TearDown() override
    {
        // The recorded infos hold this test's model: later tests count the
        // stores alive in the process.
        gProbed.clear();
        // The window goes first: it was built on the address of fInstance and gets its block
        // factory through it, so the engine has to outlive it.
        fWindow.reset();
        fInstance.fEngine.reset();
        WindowFixture::TearDown();
    }

    /// Boots the window on the GUI script; the engine (which makes the swap
    /// rows) first unless told not to.
    cLuaGGUIWindow& boot(const std::string& iGuiBoot, bool iWithEngine = true)
    {
        // Must come before the window is made, since the window runs the boot script while it is
        // being constructed and that script may already call swapAudioRoot, which needs the
        // engine's rows.
        if (iWithEngine)
            engine().init(fModel, fFirst, fSecond, fDrive);
        writeApp("GUIBoot.lua", iGuiBoot);
        fWindow = std::make_unique<cLuaGGUIWindow>(&fInstance, fModel, fFirst, fSecond, fDrive);
        return *fWindow;
    }
    cPevrelAudioEngine& engine() { return *fInstance.fEngine; }
    // Fetched anew at each call because a successful swapAudioRoot replaces the next root. Don't
    // keep the reference across a swap.
    Block::iConstruct& nextRoot() { return *fWindow->getNextAudioRoot()->asConstruct(); }
    const sRootSwapRecord& record()
    {
        // The swap record is found by the id of the count row, not by that of the pointer row.
        const sRootSwapRecord* found = fWindow->getBlockGraph().findRootSwap(id("AudioRootPtrCount"));
        EXPECT_NE(found, nullptr);
        // An empty record stands in when none is found, so the test goes on and reports its own
        // failures instead of dereferencing null. ASSERT_NE can't be used here because the method
        // returns a value.
        static const sRootSwapRecord kNone;
        return found != nullptr ? *found : kNone;
    }
    /// The host prepares (the engine adopts a published root), then the
    /// idle timer's flush delivers the acknowledgement.
    void prepareAndFlush()
    {
        engine().prepare(2, 2, 48000.0f, 64);
        fWindow->flush();
    }
    /// One host block of iFrames through the engine, both channels alike.
    std::vector<float> process(const std::vector<float>& iInput)
    {
        // The engine writes its output over its input, hence the copies. Only the left channel is
        // handed back.
        std::vector<float> left = iInput, right = iInput;
        float* channels[] = {left.data(), right.data()};
        engine().process(static_cast<int>(left.size()), channels, 2, 2, 0, nullptr);
        return left;
    }

    PevrelTest::TempDir fEngineDir;
    // Shared by the engine and the window, and compared with what the probe receives.
    std::shared_ptr<Block::cDriveManager> fDrive;
    cEngineInstance fInstance;
};

TEST_F(BlockGraphFixture, CreateBlockAsksTheFactoryUnderRootWithTheWindowsContext)
{
    struct sCreateCase
    {
        const char* fCall;
        const char* fPath;
        bool fInState;
        bool fInSet;
    };
    // The two optional booleans at the end are fInState and then fInSet, and both are true when
    // left out. So 'b' with a single false clears fInState only, while 'c' has to pass true first
    // to reach fInSet.
    const sCreateCase kCases[] = {
        {"'a', 'cProbe', 'mono', 'A_'", "a", true, true},
        {"'b', 'cProbe', 'mono', 'A_', false", "b", false, true},
        {"'c', 'cProbe', 'mono', 'A_', true, false", "c", true, false},
        {"'Fx/Delay', 'cProbe', 'mono', 'A_', false, false", "Fx/Delay", false, false},
    };
    // The container has to exist before the last case, as 'Fx/Delay' is created inside it.
    cLuaGGUIWindow& window = boot("cpp:proc('createBlock', 'Fx', 'cContainer', 'in,2,out,2', '')\n");
    for (const sCreateCase& c : kCases)
    {
        SCOPED_TRACE(c.fCall);
        // Emptied for each case, so a size of 1 below proves that one createBlock asks the factory
        // exactly once.
        gProbed.clear();
        run(std::string("cpp:proc('createBlock', ") + c.fCall + ")");
        EXPECT_TRUE(fPresenter->fTexts.empty()) << getLastGUIError();
        ASSERT_EQ(gProbed.size(), 1u);
        const Block::cConstructInfo& info = gProbed[0];
        // Scripts give paths relative to the root, and the factory sees them with "Root/" in
        // front: 'Fx/Delay' arrives as "Root/Fx/Delay".
        EXPECT_EQ(info.fPath, std::string("Root/") + c.fPath);
        EXPECT_EQ(info.fClassName, "cProbe");
        EXPECT_EQ(info.fArguments, "mono");
        EXPECT_EQ(info.fParamPrefix, "A_");
        EXPECT_EQ(info.fInState, c.fInState);
        EXPECT_EQ(info.fInSet, c.fInSet);
        EXPECT_EQ(info.fModel, fModel);
        EXPECT_EQ(info.fFirstObserverHandle, fFirst);
        EXPECT_EQ(info.fSecondObserverHandle, fSecond);
        EXPECT_EQ(info.fDriveManager, fDrive);
        EXPECT_NE(info.fGlobals, nullptr);
        EXPECT_NE(nextRoot().getBlock(c.fPath), nullptr);
    }
    EXPECT_EQ(engine().getRoot()->asConstruct()->getChildren().size(), 0u) << "the engine's graph is untouched";
    EXPECT_EQ(window.getNextAudioRoot()->getPath(), "Root");
}

TEST_F(BlockGraphFixture, FailuresReachTheReportAndLeaveTheNextRootAsItWas)
{
    struct sFailureCase
    {
        const char* fChunk;
        const char* fReport;
    };
    // The reports name the function and then the reason. 'No/x' fails on its parent, since no
    // block 'No' exists. The type mismatches cover a missing argument, a string where the optional
    // boolean belongs, and a connect with one end only.
    const sFailureCase kCases[] = {
        {"cpp:proc('connect', 'nowhere.out', 'outAudio')", "connect  Unknown block"},
        {"cpp:proc('connect', 'gain.nope', 'outAudio')", "connect  Unknown port"},
        {"cpp:proc('createBlock', 'x', 'cNoSuchClass', '', '')", "createBlock  Unknown block class: cNoSuchClass"},
        {"cpp:proc('createBlock', 'No/x', 'cGain', '', 'X_')", "createBlock  Unknown block: No/x"},
        {"cpp:proc('createBlock', 'x', 'cGain', '')", "createBlock  Type mismatch"},
        {"cpp:proc('createBlock', 'x', 'cGain', '', 'X_', 'yes')", "createBlock  Type mismatch"},
        {"cpp:proc('connect', 'gain.out')", "connect  Type mismatch"},
    };
    // One real block is needed so that 'gain.nope' gets past the block lookup and fails on the
    // port. It is also the single child counted after each failure.
    boot("cpp:proc('createBlock', 'gain', 'cGain', '', 'G_')\n");
    for (const sFailureCase& c : kCases)
    {
        SCOPED_TRACE(c.fChunk);
        fPresenter->fTexts.clear();
        run(c.fChunk);
        ASSERT_EQ(fPresenter->fTexts.size(), 1u);
        EXPECT_NE(fPresenter->fTexts[0].find(std::string("cLuaGGUIWindow proc  caught exception: ") + c.fReport),
                  std::string::npos)
            << fPresenter->fTexts[0];
        EXPECT_EQ(nextRoot().getChildren().size(), 1u);
        EXPECT_EQ(nextRoot().getBlock("x"), nullptr);
    }
}

TEST_F(BlockGraphFixture, WithoutTheEngineRowsSwapAudioRootFailsAndHandsNothingOver)
{
    // The first three lines of the script succeed without the engine's rows. Only swapAudioRoot
    // fails, hence exactly one report.
    cLuaGGUIWindow& window = boot(kSwappedGainGraph, false);
    ASSERT_EQ(fPresenter->fTexts.size(), 1u);
    EXPECT_NE(fPresenter->fTexts[0].find("cLuaGGUIWindow proc  caught exception: swapAudioRoot  swapAudioRoot: no "
                                         "AudioRootPtr / AudioRootPtrCount in the model"),
              std::string::npos)
        << fPresenter->fTexts[0];
    EXPECT_NE(nextRoot().getBlock("gain"), nullptr) << "the graph stays to build on";
    // An id of -1 means there is no such row: the failed swap must not create it on its own.
    EXPECT_EQ(id("AudioRootPtr"), -1);
    EXPECT_EQ(window.getBlockGraph().findRootSwap(id("AudioRootPtrCount")), nullptr);
}

TEST_F(BlockGraphFixture, AfterTheHandOverTheScriptsBuildANewEmptyRoot)
{
    cLuaGGUIWindow& window = boot(kSwappedGainGraph);
    ASSERT_TRUE(fPresenter->fTexts.empty()) << getLastGUIError();
    EXPECT_EQ(nextRoot().getChildren().size(), 0u);
    // The first swap is published in slot 0. Nothing has prepared the engine yet, so it is still
    // there, unacknowledged.
    const std::shared_ptr<Block::iBlock> handed = record().fSlots[0].get();
    ASSERT_NE(handed, nullptr);
    EXPECT_NE(handed, window.getNextAudioRoot());
    EXPECT_NE(handed->asConstruct()->getBlock("gain"), nullptr);

    // Names are looked up in the new root, and 'gain' went away with the old one.
    run("cpp:proc('connect', 'gain.out', 'outAudio')");
    ASSERT_EQ(fPresenter->fTexts.size(), 1u);
    EXPECT_NE(fPresenter->fTexts[0].find("connect  Unknown block"), std::string::npos) << fPresenter->fTexts[0];

    // An empty root is handed over like any other.
    fPresenter->fTexts.clear();
    run("cpp:proc('swapAudioRoot')");
    EXPECT_TRUE(fPresenter->fTexts.empty()) << getLastGUIError();
    EXPECT_NE(record().fPending, nullptr) << "waits for the first swap's acknowledgement";
    EXPECT_EQ(nextRoot().getChildren().size(), 0u);
}

TEST_F(BlockGraphFixture, TheEngineAdoptsTheSwappedRootAtItsNextPrepareAndPlaysIt)
{
    boot(kSwappedGainGraph);
    const std::shared_ptr<Block::iBlock> handed = record().fSlots[0].get();
    EXPECT_TRUE(record().fInFlight);
    EXPECT_NE(engine().getRoot(), handed) << "only a prepare adopts";
    // The parameter's name is the prefix given to createBlock, 'G_', followed by "Gain". It is set
    // before the prepare, so the block plays at 0.5 from the start.
    fModel->setFloat(id("G_Gain"), 0.5f);

    prepareAndFlush();
    EXPECT_EQ(engine().getRoot(), handed);
    EXPECT_FLOAT_EQ(number("AudioRootPtrCount"), 1.0f);
    EXPECT_FALSE(record().fInFlight);
    EXPECT_EQ(record().inUse().get(), handed);

    std::vector<float> input(256);
    // The ramp starts at 0.001 instead of 0, so a silent output frame can't be mistaken for a
    // copied input frame.
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = 0.001f * static_cast<float>(i + 1);
    const std::vector<float> output = process(input);
    // The output lags the input by 64 frames. Frames 0 to 63 are silent, then output[64] is
    // input[0] x 0.5 = 0.0005, and output[255] is input[191] x 0.5 = 0.096.
    for (std::size_t i = 0; i < 64; ++i)
        ASSERT_EQ(output[i], 0.0f) << i;
    for (std::size_t i = 64; i < output.size(); ++i)
        ASSERT_FLOAT_EQ(output[i], input[i - 64] * 0.5f) << i;
}

TEST_F(BlockGraphFixture, TheRootUsedBeforeLivesUntilTheAcknowledgementAndGoesOnTheMessageThread)
{
    boot(kSwappedGainGraph);
    prepareAndFlush();
    // Weak pointers throughout, so the test can watch the roots die without keeping them alive
    // itself.
    std::weak_ptr<Block::iBlock> first = engine().getRoot();

    // With the first root in use in slot 0, the second is published in slot 1. It is not
    // acknowledged yet, so the third has to wait in fPending, where the fourth then replaces it.
    // Only one root can wait at a time.
    run(kSwappedGainGraph);
    std::weak_ptr<Block::iBlock> second = record().fSlots[1].get();
    run(kSwappedGainGraph);
    std::weak_ptr<Block::iBlock> third = record().fPending;
    run(kSwappedGainGraph);
    std::weak_ptr<Block::iBlock> fourth = record().fPending;
    EXPECT_TRUE(third.expired()) << "replaced before it was published";

    // A bare prepare, not prepareAndFlush, to look at the moment between adoption and
    // acknowledgement. The engine already plays the second root while the window's record still
    // holds the first.
    engine().prepare(2, 2, 48000.0f, 64);
    EXPECT_EQ(engine().getRoot(), second.lock());
    EXPECT_FALSE(first.expired()) << "released only after the acknowledgement";
    fWindow->flush();
    EXPECT_TRUE(first.expired());
    EXPECT_TRUE(record().fInFlight) << "the fourth graph was published at once";

    prepareAndFlush();
    EXPECT_EQ(engine().getRoot(), fourth.lock());
    EXPECT_TRUE(second.expired());
    // The count rises once for each adopted root: the first, the second and the fourth. The third
    // was dropped while waiting and does not count.
    EXPECT_FLOAT_EQ(number("AudioRootPtrCount"), 3.0f);
}

// The old root's gain blocks listen on the context handle that the audio
// thread drains every batch; they go on the message thread while the audio
// thread keeps delivering parameter changes (run under ASan and TSan).
TEST_F(BlockGraphFixture, OldRootsListeningBlocksGoWhileTheAudioThreadDelivers)
{
    boot(kSwappedGainGraph);
    prepareAndFlush();
    const int32_t gainId = id("G_Gain");
    for (int round = 0; round < 20; ++round)
    {
        run(kSwappedGainGraph);
        // Done before the audio thread starts, so that prepare and process don't overlap.
        engine().prepare(2, 2, 48000.0f, 64);
        std::atomic<bool> stop{false};
        // The thread refers to locals of this round, so it must be joined before the round ends.
        // Don't put an ASSERT before the join: its early return would destroy a joinable thread,
        // which ends the program.
        std::thread audio([&] {
            std::vector<float> left(64), right(64);
            float* channels[] = {left.data(), right.data()};
            while (!stop.load())
                engine().process(64, channels, 2, 2, 0, nullptr);
        });
        // Changes are written both before the flush (0 to 0.199) and after it (0.5 to 0.699), so
        // deliveries are under way on either side of the release.
        for (int i = 0; i < 200; ++i)
            fModel->setFloat(gainId, 0.001f * static_cast<float>(i));
        fWindow->flush(); // releases the root used before
        for (int i = 0; i < 200; ++i)
            fModel->setFloat(gainId, 0.5f + 0.001f * static_cast<float>(i));
        stop.store(true);
        audio.join();
        // If a swap stayed in flight, the next round's graph would only be parked in fPending and
        // nothing would be released.
        ASSERT_FALSE(record().fInFlight);
    }
    EXPECT_TRUE(fPresenter->fTexts.empty()) << getLastGUIError();
}

} // namespace
} // namespace GUIWindowTest
