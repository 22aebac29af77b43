/*
 * These tests check how blocks tie their parameters to keys in a model store, and how driven
 * blocks are registered and ticked. A construct record carries the store, two observer handles, a
 * name prefix and the set flags; binding finds or makes the key, with its default, range and set
 * entries, and later changes wait until a handle is drained. The first handle serves a block's own
 * listeners, the second the cached parameter wraps. For driven blocks the order is register, build
 * the tick list, then tick, and a block may be destroyed at any point after that, even while
 * another thread ticks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BlockSystem/DriveManager.h"
#include "BlockSystem/ParamBinding.h"
#include "LogUtils/KWException.h"
#include "LogUtils/Trace.h"
#include "Model/ModelVector.h"
#include "TakThreads/TakThreads.h"
#include "TestBlocks.h"
#include "TraceLines.h"

using namespace BlockTest;
using Block::kNoDefault;

namespace {

// Each test gets its own store. Members are destroyed in reverse order, so both handle members go
// before the store member.
class ParamBinding : public ::testing::Test
{
protected:
    // The framework calls this before each test, and the range tests call it again in their loops
    // to start every case on an empty store.
    void SetUp() override
    {
        fStore = Model::createStore(1000);
        fFirst = fStore->createObserverHandle(nullptr, false);
        fSecond = fStore->createObserverHandle(nullptr, false);
    }

    // The prefix and the two flags are what the tests vary: iInSet asks for the block's own set,
    // iInState for Set_State.
    Block::cConstructInfo info(const std::string& iPrefix, bool iInState, bool iInSet)
    {
        Block::cConstructInfo i = makeInfo("Root/blk");
        i.fModel = fStore;
        i.fFirstObserverHandle = fFirst;
        i.fSecondObserverHandle = fSecond;
        i.fParamPrefix = iPrefix;
        i.fInState = iInState;
        i.fInSet = iInSet;
        return i;
    }

    // An unknown name gives -1, which the tests use to show that a key was not made.
    int32_t id(const std::string& iName) { return fStore->nameToId(iName.c_str()); }
    float value(const std::string& iName) { return fStore->getFloat(id(iName)); }
    // A set that does not exist reads as empty, so callers cannot tell the two apart.
    std::vector<int32_t> set(const std::string& iName)
    {
        std::vector<int32_t> members;
        if (id(iName) != -1)
            Model::readModelIntVector(*fStore, id(iName), members);
        return members;
    }

    Model::tStorePtr fStore;
    Model::tObserverHandlePtr fFirst;
    Model::tObserverHandlePtr fSecond;
};

/// A block that keeps a bound parameter and listens to a key itself.
class cListeningBlock : public Block::abcFilter, public Model::iObserver
{
public:
    // Two routes lead into this block: the bound level is refreshed through the second handle,
    // while the listener on FX_ResetCounter is called through the first.
    explicit cListeningBlock(const Block::cConstructInfo& iInfo, int* ioCalls) : abcFilter(iInfo), fCalls(ioCalls)
    {
        Block::bindFloatParam(fLevel, iInfo, "Level", 0.5f);
        listenToModel(Block::findOrCreateKey(*iInfo.fModel, "FX_ResetCounter", 0.0f, false), 0, this);
    }
    void processFilter(Block::cAudioBatchBuffer&) override {}
    // The counter belongs to the test, not the block, so it can still be read after the block is
    // gone.
    void objectChanged(int32_t, int32_t) override { ++*fCalls; }
    // Registration is a step of its own, so that a test without a drive manager can use the block
    // as well.
    void drive() { fDriveId = addDrivenBlock(40, 0); }
    Model::cFloatWrap fLevel;
    int* fCalls;
    int fDriveId = -1;
};

/// Table parameters of three kinds (float, bool, the block's own) and an array.
class cSyncedBlock : public Block::abcModelSyncedParameters
{
public:
    cSyncedBlock(const Model::tStorePtr& iStore, const std::string& iPrefix)
        : abcModelSyncedParameters(iStore, iPrefix, 3)
    {
    }
    // One method answers several questions, and the pointers that are not null say which: name,
    // kind and default are handed out, a given value is taken in. iValue points to a float for
    // index 0 and to a bool for index 1, so the casts must match the kinds given out here.
    void describeParameter(int iIndex, std::string* oName, void*, const void* iValue, int* oKind,
                           float* oDefault) override
    {
        static const char* names[] = {"Amount", "Enable", "Custom"};
        if (oName)
            *oName = names[iIndex];
        // Kind 7 is neither float nor bool, so the base class handles the change without
        // delivering a value.
        if (oKind)
            *oKind = iIndex == 0 ? kKindFloat : iIndex == 1 ? kKindBool : 7;
        // Only index 0 sets a default; for the others the caller's preset stays, which the test
        // sees as -1.
        if (oDefault && iIndex == 0)
            *oDefault = 0.25f;
        if (iValue && iIndex == 0)
            fAmount = *static_cast<const float*>(iValue);
        if (iValue && iIndex == 1)
            fEnable = *static_cast<const bool*>(iValue);
        if (iValue && iIndex == 2)
            ++fCustomValues;
    }
    void parameterChanged(int iUserId, int iKind, int32_t) override { fChanges.push_back({iUserId, iKind}); }

    // Both start values differ from what the store will hold, 0.25 and false, so a value that was
    // not delivered at binding is noticed.
    float fAmount = -5.0f;
    bool fEnable = true;
    int fCustomValues = 0;
    float fSteps[3] = {0, 0, 0};
    std::vector<std::pair<int, int>> fChanges;
};

} // namespace

TEST_F(ParamBinding, NewKeyGetsDefaultCompanionAndSets)
{
    Model::cFloatWrap wrap;
    // The key is prefix plus name, Dly_Time, and the block's set is Set_ plus the prefix without
    // its last character.
    const int32_t key = Block::bindFloatParam(wrap, info("Dly_", true, true), "Time", 0.43f);
    EXPECT_EQ(key, id("Dly_Time"));
    EXPECT_FLOAT_EQ(value("Dly_Time"), 0.43f);
    EXPECT_FLOAT_EQ(value("Dly_Time.Default"), 0.43f);
    EXPECT_FLOAT_EQ(wrap.get(), 0.43f);
    EXPECT_EQ(set("Set_Dly"), std::vector<int32_t>{key});
    EXPECT_EQ(set("Set_State"), std::vector<int32_t>{key});
    EXPECT_EQ(id("Dly_Time.AudioToGui"), -1);
    EXPECT_EQ(id("Dly_Time.meta"), -1);
}

TEST_F(ParamBinding, ExistingKeyKeepsValueAndJoinsNoSet)
{
    // The key exists before the binding and has no default object, so the new default is taken
    // from the 0.9 it holds and not from the 0.43 passed in.
    fStore->setFloat(fStore->create("Dly_Time", 0), 0.9f);
    Model::cFloatWrap wrap;
    Block::bindFloatParam(wrap, info("Dly_", true, true), "Time", 0.43f);
    EXPECT_FLOAT_EQ(value("Dly_Time"), 0.9f);
    EXPECT_FLOAT_EQ(value("Dly_Time.Default"), 0.9f) << "a missing default is the product's, not the block's";
    EXPECT_TRUE(set("Set_Dly").empty());
    EXPECT_TRUE(set("Set_State").empty());

    // A table row of default 0 has no ".Default" object; 0 stays its default.
    fStore->setFloat(fStore->create("Sh_Latency", 0), 0.0f);
    Block::bindFloatParam(wrap, info("Sh_", true, true), "Latency", 0.004f);
    EXPECT_EQ(value("Sh_Latency.Default"), 0.0f);
    fStore->setFloat(fStore->create("Sh_Kept", 0), 0.5f);
    fStore->setFloat(fStore->create("Sh_Kept.Default", 0), 0.25f);
    Block::bindFloatParam(wrap, info("Sh_", true, true), "Kept", 0.75f);
    EXPECT_EQ(value("Sh_Kept.Default"), 0.25f) << "an existing default is left alone";
}

TEST_F(ParamBinding, FlagsAndNoDefault)
{
    struct cCase
    {
        bool inState;
        bool inSet;
        float defaultValue;
        bool inBlockSet;
        bool inStateSet;
        bool hasDefault;
    };
    // The two flags steer the two sets independently, while kNoDefault leaves out the .Default
    // object and nothing else.
    const cCase cases[] = {
        {true, false, 1.0f, false, false, true},
        {false, true, 1.0f, true, false, true},
        {true, true, kNoDefault, true, true, false},
        {false, false, kNoDefault, false, false, false},
    };
    int n = 0;
    for (const cCase& c : cases)
    {
        // Every round needs a new prefix, because a key that already exists would join no set.
        const std::string prefix = "B" + std::to_string(n++) + "_";
        Model::cFloatWrap wrap;
        const int32_t key = Block::bindFloatParam(wrap, info(prefix, c.inState, c.inSet), "P", c.defaultValue);
        const std::string blockSet = "Set_" + prefix.substr(0, prefix.size() - 1);
        EXPECT_EQ(set(blockSet) == std::vector<int32_t>{key}, c.inBlockSet) << prefix;
        // Set_State is shared by all rounds, so it is searched for the key, while the block's own
        // set is compared as a whole.
        const std::vector<int32_t> state = set("Set_State");
        EXPECT_EQ(std::find(state.begin(), state.end(), key) != state.end(), c.inStateSet) << prefix;
        EXPECT_EQ(id(prefix + "P.Default") != -1, c.hasDefault) << prefix;
    }
}

TEST_F(ParamBinding, SetMembersAreAddedOnceAndEmptyPrefixUsesBareSet)
{
    Model::cFloatWrap a, b;
    const int32_t key = Block::bindFloatParam(a, info("", false, true), "Master", 1.0f);
    EXPECT_EQ(set("Set_"), std::vector<int32_t>{key});
    // The binding already put Master into the set; naming it again must not list it twice.
    Block::appendToSetList(*fStore, "", "Master");
    EXPECT_EQ(set("Set_"), std::vector<int32_t>{key});
    EXPECT_EQ(Block::blockSetName("Chorus/"), "Chorus");
}

TEST_F(ParamBinding, WrapSeesChangesAfterTheSecondHandleIsDrained)
{
    Model::cFloatWrap wrap;
    const int32_t key = Block::bindFloatParam(wrap, info("G_", false, false), "Gain", 1.0f);
    EXPECT_FLOAT_EQ(wrap.get(), 1.0f);
    fStore->setFloat(key, 0.5f);
    EXPECT_FLOAT_EQ(wrap.get(), 1.0f) << "cached until the drain";
    // The wrap hangs on the second handle, so draining the first delivers nothing and the cached
    // 1.0 stays.
    EXPECT_EQ(fStore->sendNotifications(fFirst), 0);
    // The drain only marks the cache as stale; the next get fetches 0.5 from the store.
    EXPECT_EQ(fStore->sendNotifications(fSecond), 1);
    EXPECT_FALSE(wrap.isCacheValid());
    EXPECT_FLOAT_EQ(wrap.get(), 0.5f);
}

TEST_F(ParamBinding, KeyWithAudioToGuiCompanion)
{
    // This companion stands at 0 beforehand, whereas one made by the binding starts at 1, as
    // M_Level shows below.
    fStore->setFloat(fStore->create("M_Peak.AudioToGui", 0), 0.0f);
    Model::cFloatWrap wrap, other;
    Block::bindFloatKey(wrap, info("M_", true, true), "Peak", 0.0f, true);
    EXPECT_FLOAT_EQ(value("M_Peak.AudioToGui"), 0.0f) << "an existing companion keeps its value";
    Block::bindFloatKey(other, info("M_", true, true), "Level", 0.2f, true);
    EXPECT_FLOAT_EQ(value("M_Level.AudioToGui"), 1.0f);
    EXPECT_FLOAT_EQ(value("M_Level"), 0.2f);
    // A key bound this way gets no default and joins no set, although the record asks for both.
    EXPECT_EQ(id("M_Level.Default"), -1);
    EXPECT_TRUE(set("Set_M").empty());
    const int32_t name = Block::findOrCreateStringKey(*fStore, "M_Name", "abc");
    EXPECT_EQ(name, id("M_Name"));
    std::string text;
    EXPECT_EQ(fStore->getString(id("M_Name"), text), "abc");
    // A second call finds the key and leaves its text alone, so the initial text counts only once.
    Block::findOrCreateStringKey(*fStore, "M_Name", "other");
    EXPECT_EQ(fStore->getString(id("M_Name"), text), "abc");
}

TEST_F(ParamBinding, MappedParameterCreatesMetaAndValue)
{
    Model::cFloatParam param;
    // The value starts at 0.5, which maps into the range 10 to 20 as 10 + 0.5 * 10 = 15.
    const std::string meta = Model::makeMetaString(0.5f, 0, 10.0f, 20.0f, 15.0f, "%0.1f");
    const int32_t key = Block::bindMappedParam(param, info("F_", true, true), "Cut", meta);
    EXPECT_EQ(key, id("F_Cut"));
    std::string text;
    EXPECT_EQ(fStore->getString(id("F_Cut.meta"), text), meta);
    EXPECT_FLOAT_EQ(value("F_Cut"), 0.5f);
    EXPECT_FLOAT_EQ(param.getMappedValue(), 15.0f);
    EXPECT_EQ(id("F_Cut.Default"), -1);
    EXPECT_EQ(set("Set_F"), std::vector<int32_t>{key});
    EXPECT_EQ(set("Set_State"), std::vector<int32_t>{key});

    Model::cFloatParam again;
    // The other text would map 0.1 into 0 to 1, but the wrap reads the stored one and still gives
    // 15.
    Block::bindMappedParam(again, info("F_", true, true), "Cut", Model::makeMetaString(0.1f, 0, 0, 1, 0.5f, nullptr));
    EXPECT_EQ(fStore->getString(id("F_Cut.meta"), text), meta) << "an existing text wins";
    EXPECT_FLOAT_EQ(again.getMappedValue(), 15.0f);
}

TEST_F(ParamBinding, DestroyedBlockIsNeverNotified)
{
    int calls = 0;
    auto block = std::make_unique<cListeningBlock>(info("L_", false, false), &calls);
    const int32_t reset = id("FX_ResetCounter");
    fStore->setFloat(reset, 1.0f);
    // Only the listener hangs on the first handle, so one change makes one delivery.
    EXPECT_EQ(fStore->sendNotifications(fFirst), 1);
    EXPECT_EQ(calls, 1);

    // Changes queued before the block dies must not reach it either.
    fStore->setFloat(reset, 2.0f);
    fStore->setFloat(id("L_Level"), 0.9f);
    block.reset();
    EXPECT_EQ(fStore->sendNotifications(fFirst), 0);
    EXPECT_EQ(fStore->sendNotifications(fSecond), 0);
    // Writing again after the block is gone checks more than the emptied queue: its registrations
    // have to be gone too.
    fStore->setFloat(reset, 3.0f);
    fStore->setFloat(id("L_Level"), 0.1f);
    EXPECT_EQ(fStore->sendNotifications(fFirst), 0);
    EXPECT_EQ(fStore->sendNotifications(fSecond), 0);
    EXPECT_EQ(calls, 1);
}

TEST_F(ParamBinding, SyncedParametersBindTheirTable)
{
    // This key exists before the block does, so binding must deliver its 0 and turn fEnable from
    // true to false.
    fStore->setFloat(fStore->create("S_Enable", 0), 0.0f);
    auto block = std::make_unique<cSyncedBlock>(fStore, "S_");
    block->bindParameters(true, true);
    EXPECT_FLOAT_EQ(value("S_Amount"), 0.25f);
    EXPECT_FLOAT_EQ(value("S_Custom"), -1.0f) << "no default given: -1";
    EXPECT_FLOAT_EQ(block->fAmount, 0.25f) << "started with the current value";
    EXPECT_FALSE(block->fEnable);
    EXPECT_EQ(block->fCustomValues, 0) << "other kinds get no value";
    EXPECT_EQ(set("Set_S").size(), 3u) << "existing keys join the sets too";
    EXPECT_EQ(set("Set_State").size(), 3u);
    // The default comes from the table's preset of -1 here, not from the 0 the key holds, unlike
    // with bindFloatParam.
    EXPECT_FLOAT_EQ(value("S_Enable.Default"), -1.0f);

    // The array's user ids continue after the three table entries, from 3 to 5, and its names
    // count from 1, so Step1 has id 3. The flags true and false put the steps into the block's set
    // but not into Set_State, which therefore stays at three.
    const int first = block->bindFloatArray(true, false, block->fSteps, "Step%d", 3, 0.5f);
    EXPECT_EQ(first, 3);
    EXPECT_FLOAT_EQ(block->fSteps[2], 0.5f);
    EXPECT_EQ(block->getIds().size(), 6u);
    EXPECT_EQ(block->getIds()[5], id("S_Step3"));
    EXPECT_EQ(set("Set_S").size(), 6u);
    EXPECT_EQ(set("Set_State").size(), 3u);

    // Reports made so far are dropped, so the list checked below holds only the three writes that
    // follow.
    block->fChanges.clear();
    fStore->setFloat(id("S_Amount"), 0.75f);
    fStore->setFloat(id("S_Enable"), 1.0f);
    fStore->setFloat(id("S_Step2"), 9.0f);
    EXPECT_FLOAT_EQ(block->fAmount, 0.25f) << "changes wait for the block's own drain";
    EXPECT_EQ(block->syncParameters(), 3);
    EXPECT_FLOAT_EQ(block->fAmount, 0.75f);
    EXPECT_TRUE(block->fEnable);
    EXPECT_FLOAT_EQ(block->fSteps[1], 9.0f);
    // Each pair is user id and kind. Step2 is array element 1, hence id 3 + 1 = 4, and array
    // elements report the float kind 0.
    EXPECT_EQ(block->fChanges, (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {4, 0}}));

    // The copy keeps the handle alive past the block, with one change already queued, so the block
    // itself has to withdraw from it on destruction.
    Model::tObserverHandlePtr kept = block->getObserverHandle();
    fStore->setFloat(id("S_Amount"), 0.1f);
    block.reset();
    EXPECT_EQ(fStore->sendNotifications(kept), 0) << "a handle copy outliving the block delivers nothing";
}

namespace {

/// A test source "Root/<iName>" whose construct record holds iDrives.
std::unique_ptr<cTestSource> sourceWith(const std::shared_ptr<Block::cDriveManager>& iDrives, const char* iName)
{
    // Sources made with the same pointer share one manager, and with it one count for the ids.
    Block::cConstructInfo info = makeInfo(std::string("Root/") + iName);
    info.fDriveManager = iDrives;
    return std::make_unique<cTestSource>(info);
}

} // namespace

TEST(DriveManager, IdsAndTickOrder)
{
    auto drives = std::make_shared<Block::cDriveManager>();
    auto g1 = sourceWith(drives, "g1");
    auto g2 = sourceWith(drives, "g2");
    // An id is kind * 1000 plus a count that runs over all kinds, so the third registration is
    // 80003 and not 80001.
    EXPECT_EQ(drives->addDrivenBlock(g1.get(), 40, 0), 40001);
    EXPECT_EQ(drives->addDrivenBlock(g2.get(), 40, 0), 40002);
    EXPECT_EQ(drives->addDrivenBlock(g2.get(), 80, 0), 80003);
    // Removed before the list is built, this registration leaves no element in it, and two remain.
    drives->removeDrivenBlock(80003);
    drives->buildTickList();
    ASSERT_EQ(drives->getTickList().size(), 2u);
    EXPECT_EQ(drives->getTickList()[0].fBlock, g2.get()) << "the higher drive id ticks first";
    drives->tickAll(64);
    // The switch works on the built list without a rebuild: the second block misses tick 128 and
    // the first gets both.
    drives->setActive(40002, false);
    drives->tickAll(128);
    EXPECT_EQ(g2->fTickCalls, std::vector<Block::tTick>{64});
    EXPECT_EQ(g1->fTickCalls, (std::vector<Block::tTick>{64, 128}));
}

TEST(DriveManager, ARebuiltTickListKeepsEachListedBlocksSwitchAndListsANewBlockActive)
{
    // A host prepares again (a new rate, an LV2 activation): a block that
    // switched its ticking off keeps it off, whatever it was at registration.
    auto drives = std::make_shared<Block::cDriveManager>();
    auto g1 = sourceWith(drives, "g1");
    auto g2 = sourceWith(drives, "g2");
    EXPECT_EQ(drives->addDrivenBlock(g1.get(), 40, 0), 40001);
    drives->buildTickList();
    // The switch is thrown on a listed block, and the rebuild after the next registration must
    // carry it over.
    drives->setActive(40001, false);
    EXPECT_EQ(drives->addDrivenBlock(g2.get(), 40, 0), 40002);
    drives->buildTickList();
    drives->tickAll(64);
    EXPECT_TRUE(g1->fTickCalls.empty()) << "switched off before the rebuild";
    EXPECT_EQ(g2->fTickCalls, std::vector<Block::tTick>{64}) << "registered since, active";

    // Both switches are now turned round, so the third build has to keep an on as well as an off
    // that differ from the build before.
    drives->setActive(40001, true);
    drives->setActive(40002, false);
    drives->buildTickList();
    drives->tickAll(128);
    EXPECT_EQ(g1->fTickCalls, std::vector<Block::tTick>{128});
    EXPECT_EQ(g2->fTickCalls, std::vector<Block::tTick>{64});
}

TEST(DriveManager, AnIdStillRegisteredIsRefusedNotReplaced)
{
    // The console is a local object and the trace layer gets its address, so it must be detached
    // again before the test returns.
    TraceDetail::cSilentTraceConsole silent;
    TraceDetail::setTraceConsole(&silent);
    auto drives = std::make_shared<Block::cDriveManager>();
    auto a = std::make_unique<cTestSource>(makeInfo("Root/a"));
    auto b = std::make_unique<cTestSource>(makeInfo("Root/b"));
    // The 1000th registration of kind 40 lands on kind 41's first id.
    EXPECT_EQ(drives->addDrivenBlock(a.get(), 41, 0), 41001);
    // The count stands at 1 after the first block. These 999 rounds use up 2 to 1000, with ids
    // 40002 to 41000, and the next one gives 40000 + 1001 = 41001, which is taken.
    for (int k = 2; k < 1001; ++k)
        drives->removeDrivenBlock(drives->addDrivenBlock(b.get(), 40, 0));
    try
    {
        drives->addDrivenBlock(b.get(), 40, 0);
        ADD_FAILURE() << "no exception";
    }
    catch (const xKWException& error)
    {
        EXPECT_STREQ(error.what(), "cDriveManager::addDrivenBlock: drive id 41001 is already taken");
    }
    ASSERT_EQ(drives->getEntries().count(41001), 1u);
    EXPECT_EQ(drives->getEntries().at(41001).fBlock, a.get()) << "the live entry is kept";
    // The refused call used up its count as well, so this one gets 40000 + 1002.
    EXPECT_EQ(drives->addDrivenBlock(b.get(), 40, 0), 41002) << "the next count is free again";
    TraceDetail::setTraceConsole(nullptr);
}

TEST_F(ParamBinding, DrivenBlockLeavesTheRegistryWhenDestroyed)
{
    auto drives = std::make_shared<Block::cDriveManager>();
    Block::cConstructInfo i = info("D_", false, false);
    i.fDriveManager = drives;
    int calls = 0;
    auto block = std::make_unique<cListeningBlock>(i, &calls);
    block->drive();
    EXPECT_EQ(block->fDriveId, 40001);
    // The list is built while the block lives, so its destruction has to deal with a list element
    // besides the registry entry.
    drives->buildTickList();
    block.reset();
    EXPECT_TRUE(drives->getEntries().empty());
    drives->tickAll(0); // the stale list element is skipped
    // The element stays in the list with a null block instead of being erased, so the list keeps
    // its size.
    EXPECT_EQ(drives->getTickList()[0].fBlock, nullptr);
}

namespace {
/// A driven block whose tick checks, before and after a pause, that the
/// block is still whole.
class cDrivenProbe : public cTestSource
{
public:
    // The probe registers itself on construction, so it can be ticked as soon as a list is built.
    cDrivenProbe(const Block::cConstructInfo& iInfo, std::atomic<int>* ioBadTicks)
        : cTestSource(iInfo), fBadTicks(ioBadTicks)
    {
        addDrivenBlock(40, 0);
    }
    // Leaving comes first and happens in this class: once this body ends, fAlive and the tick
    // override are no longer there for a tick to use. fAlive turns false only afterwards, so a
    // tick that still runs or starts then is counted as bad.
    ~cDrivenProbe() override
    {
        leaveDrive();
        fAlive.store(false);
    }
    void tick(Block::tTick) override
    {
        if (!fAlive.load())
            ++*fBadTicks;
        // The pause stretches the tick so that a destruction can fall into the middle of it. The
        // second check then fails unless leaveDrive waits for a running tick to end.
        std::this_thread::sleep_for(std::chrono::microseconds(5));
        if (!fAlive.load())
            ++*fBadTicks;
    }

private:
    std::atomic<bool> fAlive{true};
    // The counter lives in the test, so a late tick is still counted after its probe has gone.
    std::atomic<int>* fBadTicks;
};
} // namespace

TEST(DriveManager, ABlockDestroyedWhileTheAudioThreadTicksIsNeverTickedAfterLeaving)
{
    auto drives = std::make_shared<Block::cDriveManager>();
    std::atomic<int> badTicks{0};
    for (int round = 0; round < 40; ++round)
    {
        std::vector<std::unique_ptr<cDrivenProbe>> probes;
        for (int k = 0; k < 6; ++k)
        {
            Block::cConstructInfo info = makeInfo("Root/p" + std::to_string(k));
            info.fDriveManager = drives;
            probes.push_back(std::make_unique<cDrivenProbe>(info, &badTicks));
        }
        // The list is complete before the audio thread starts; from then on only destructions
        // change it.
        drives->buildTickList();
        std::atomic<bool> stop{false};
        std::thread audio([&] {
            // This marks the thread as the audio thread for as long as the lambda runs.
            TakThreads::AudioThreadScope marked;
            for (int tick = 0; !stop.load(); tick += 64)
                drives->tickAll(tick);
        });
        while (!probes.empty())
        {
            // The short wait lets ticks run between two destructions, so these fall at varying
            // points of a pass over the list.
            std::this_thread::sleep_for(std::chrono::microseconds(20));
            probes.pop_back();
        }
        stop.store(true);
        // The thread uses stop and the manager by reference, so it has to be joined before this
        // round's locals go.
        audio.join();
        EXPECT_TRUE(drives->getEntries().empty());
    }
    EXPECT_EQ(badTicks.load(), 0);
}

TEST_F(ParamBinding, ReadModelVectorReadsEightByteElements)
{
    const int32_t table = fStore->create("Table", 1);
    // Most bytes of the values 1 and 3 are zero, so the data has to be read by its length of 24
    // bytes, not up to a zero byte.
    const uint64_t values[3] = {1, 0x1122334455667788ull, 3};
    fStore->setString(table, reinterpret_cast<const char*>(values), sizeof(values));
    std::vector<uint64_t> read;
    Block::readModelVector(*fStore, table, read);
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[1], values[1]);
    fStore->setString(table, "", 0);
    // The vector still holds three elements from the read before, and reading a key of length zero
    // must empty it.
    Block::readModelVector(*fStore, table, read);
    EXPECT_TRUE(read.empty());
}

TEST_F(ParamBinding, ARangedParameterIsReadHeldToItsRangeWhichStandsBesideTheKey)
{
    PevrelTest::cTraceLines lines(false);
    Model::cFloatWrap wrap;
    // The range makes two more objects, Rv_Damp.Min and Rv_Damp.Max, beside the key.
    const int32_t key = Block::bindFloatParam(wrap, info("Rv_", true, true), "Damp", 0.1f, {0.0f, 1.0f});
    EXPECT_FLOAT_EQ(wrap.get(), 0.1f);
    EXPECT_EQ(value("Rv_Damp.Min"), 0.0f);
    EXPECT_EQ(value("Rv_Damp.Max"), 1.0f);
    EXPECT_EQ(set("Set_Rv"), std::vector<int32_t>{key}) << "the range's objects join no set";
    EXPECT_EQ(set("Set_State"), std::vector<int32_t>{key});
    fStore->setFloat(key, -1.0f);
    // The write reaches the wrap only after this drain, and the wrap then holds -1 to the range on
    // reading.
    fStore->sendNotifications(fSecond);
    EXPECT_EQ(wrap.get(), 0.0f);
    EXPECT_EQ(value("Rv_Damp"), -1.0f) << "the model keeps what was written";
    EXPECT_TRUE(lines.texts().empty());

    // A second block on the same key narrows the range the model declares,
    // and the value the key holds outside it is held in the model too.
    Model::cFloatWrap other;
    // The two ranges are intersected: 0 to 1 and 0.5 to 2 leave 0.5 to 1. The default of 0.1 lies
    // below that and is raised to 0.5 like the value.
    Block::bindFloatParam(other, info("Rv_", true, true), "Damp", 0.1f, {0.5f, 2.0f});
    EXPECT_EQ(value("Rv_Damp.Min"), 0.5f);
    EXPECT_EQ(value("Rv_Damp.Max"), 1.0f);
    EXPECT_EQ(other.get(), 0.5f);
    EXPECT_EQ(value("Rv_Damp"), 0.5f);
    EXPECT_EQ(value("Rv_Damp.Default"), 0.5f);
    EXPECT_TRUE(lines.contains("Block parameter Rv_Damp holds -1, outside 0.5 to 1: set to 0.5"));

    Model::cFloatParam width;
    fStore->setFloat(fStore->create("W_Width", Model::kTypeFloat), 7.0f);
    // The range applies to the stored value before it is mapped: 7 is held to 1, and 1 maps to the
    // top of 0 to 2, which is 2.
    Block::bindMappedParam(width, info("W_", true, true), "Width",
                           Model::makeMetaString(0.5f, 0, 0.0f, 2.0f, 1.0f, "%f"), {0.0f, 1.0f});
    EXPECT_EQ(width.get(), 1.0f);
    EXPECT_EQ(width.getMappedValue(), 2.0f);
    EXPECT_EQ(value("W_Width"), 1.0f);
    EXPECT_TRUE(lines.contains("Block parameter W_Width holds 7, outside 0 to 1: set to 1"));
}

// A key a block makes, or binds without a range of its own, beside the
// product's ".Min" and ".Max" rows takes the block's default held to that
// range: the warning names the rows, and ".Default" holds the held value.
TEST_F(ParamBinding, AKeyABlockMakesIsHeldToTheProductsRangeBesideIt)
{
    struct sProductRangeCase
    {
        const char* fName;
        float fDefault;
        float fHeld;
        std::vector<std::string> fTraces;
    };
    // The rows say 0.5 to 1 in every case, so a default of 0.1 is raised, 7 is lowered and 0.75
    // passes without a trace line.
    const sProductRangeCase cases[] = {
        {"a default below", 0.1f, 0.5f,
         {"Params.csv: Fx_Level holds 0.1, outside 0.5 to 1 (Fx_Level.Min, Fx_Level.Max): set to 0.5"}},
        {"a default above", 7.0f, 1.0f,
         {"Params.csv: Fx_Level holds 7, outside 0.5 to 1 (Fx_Level.Min, Fx_Level.Max): set to 1"}},
        {"a default inside", 0.75f, 0.75f, {}},
    };
    for (const sProductRangeCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        // Each case needs a store without Fx_Level, since the block itself has to make the key.
        SetUp();
        fStore->setFloat(fStore->create("Fx_Level.Min", Model::kTypeFloat), 0.5f);
        fStore->setFloat(fStore->create("Fx_Level.Max", Model::kTypeFloat), 1.0f);
        // The collector is made anew in each round, so the comparison at the end sees only this
        // case's lines.
        PevrelTest::cTraceLines lines(false);
        Model::cFloatWrap wrap;
        Block::bindFloatParam(wrap, info("Fx_", true, true), "Level", c.fDefault);
        EXPECT_EQ(value("Fx_Level"), c.fHeld);
        EXPECT_EQ(value("Fx_Level.Default"), c.fHeld);
        EXPECT_EQ(lines.texts(), c.fTraces);
    }
}

// A product's own ".Min" and ".Max" rows, or a second binding, may narrow a
// block's range but never widen or replace it: whatever they say, the block
// reads only values its maths is defined for, and the value and default the
// product gave are held to the range in force, so a state saved from them
// loads again.
TEST_F(ParamBinding, ARangeDeclaredBeforeHoldsOnlyInsideTheBlocksOwn)
{
    // fDeclaredRange is what stands beside the key before the binding, and fInForce what must
    // stand there after it. fHeld is the value, default and first reading expected then.
    struct sDeclaredCase
    {
        const char* fName;
        bool fDeclared;
        Model::sValueRange fDeclaredRange;
        float fValue;
        Model::sValueRange fInForce;
        float fHeld;
        std::vector<std::string> fTraces;
    };
    // The block's own range is 0 to 1 throughout. Declared 0.5 to 10 gives the overlap 0.5 to 1,
    // and 0.25 to 0.75 lies inside and is kept as it is. With -5 to -1 or 1.5 to 10 there is no
    // overlap, so the block's range replaces the declared one, with a trace line of its own.
    const sDeclaredCase cases[] = {
        {"a range below the block's", true, {-5.0f, -1.0f}, -1.0f, {0.0f, 1.0f}, 0.0f,
         {"Block parameter Rv_Damp: the range -5 to -1 declared beside it shares nothing with its block's 0 to 1: "
          "the block's kept",
          "Block parameter Rv_Damp holds -1, outside 0 to 1: set to 0"}},
        {"a range above the block's", true, {1.5f, 10.0f}, 10.0f, {0.0f, 1.0f}, 1.0f,
         {"Block parameter Rv_Damp: the range 1.5 to 10 declared beside it shares nothing with its block's 0 to 1: "
          "the block's kept",
          "Block parameter Rv_Damp holds 10, outside 0 to 1: set to 1"}},
        {"a range overlapping the block's", true, {0.5f, 10.0f}, 10.0f, {0.5f, 1.0f}, 1.0f,
         {"Block parameter Rv_Damp holds 10, outside 0.5 to 1: set to 1"}},
        {"a range inside the block's", true, {0.25f, 0.75f}, 0.5f, {0.25f, 0.75f}, 0.5f, {}},
        {"no range, a default far outside", false, {}, 1e30f, {0.0f, 1.0f}, 1.0f,
         {"Block parameter Rv_Damp holds 1e+30, outside 0 to 1: set to 1"}},
    };
    for (const sDeclaredCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        SetUp();
        PevrelTest::cTraceLines lines(false);
        const int32_t key = fStore->create("Rv_Damp", Model::kTypeFloat);
        fStore->setFloat(key, c.fValue);
        // Value and default start out equal and both have to be held, yet the expected lines
        // report it only once, for the key itself.
        fStore->setFloat(fStore->create("Rv_Damp.Default", Model::kTypeFloat), c.fValue);
        if (c.fDeclared)
        {
            fStore->setFloat(fStore->create("Rv_Damp.Min", Model::kTypeFloat), c.fDeclaredRange.fMin);
            fStore->setFloat(fStore->create("Rv_Damp.Max", Model::kTypeFloat), c.fDeclaredRange.fMax);
        }
        Model::cFloatWrap wrap;
        Block::bindFloatParam(wrap, info("Rv_", true, true), "Damp", 0.1f, {0.0f, 1.0f});
        EXPECT_EQ(value("Rv_Damp.Min"), c.fInForce.fMin);
        EXPECT_EQ(value("Rv_Damp.Max"), c.fInForce.fMax);
        EXPECT_EQ(value("Rv_Damp"), c.fHeld);
        EXPECT_EQ(value("Rv_Damp.Default"), c.fHeld);
        EXPECT_EQ(wrap.get(), c.fHeld);
        // Whatever is written later, the block reads inside its own range.
        for (const float written : {-1e30f, -1.0f, 2.0f, 1e30f})
        {
            fStore->setFloat(key, written);
            fStore->sendNotifications(fSecond);
            // The check is against the block's 0 to 1, not the range in force, which may be
            // narrower.
            EXPECT_TRUE(wrap.get() >= 0.0f && wrap.get() <= 1.0f) << written;
        }
        // Compared after the extreme writes, so this also shows that holding a value on reading
        // adds no trace line.
        EXPECT_EQ(lines.texts(), c.fTraces);
    }
}
