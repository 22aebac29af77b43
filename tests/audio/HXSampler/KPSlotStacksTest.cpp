// Kit-piece selection and loading of one slot against recording stacks that
// the sample services serve; the test drives the idle pass the engine will.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "FakeSampleServices.h"
#include "SampleStacks/MultiSample.h"
#include "SlotTestSupport.h"

namespace {

using namespace Block;
using namespace HXSamplerTest;

// One RequestRange call as received. The mask is copied by value, so a later change to the
// caller's array cannot alter what was recorded.
struct sRangeRequest
{
    int32_t fPriority;
    int32_t fStart;
    int32_t fCount;
    std::array<int32_t, kStackChannelCount> fMask;
};

/// Counts users per channel, records load requests and answers load queries.
class cRecordingStack final : public iMultiSample
{
public:
    // The log is borrowed and may be null, in which case user moves are counted but not logged.
    // Otherwise it must outlive the last AddUsers call.
    cRecordingStack(std::string iName, std::vector<std::string>* iLog) : fName(std::move(iName)), fLog(iLog) {}

    // A null mask means every channel. The log entry carries the direction and the stack name,
    // such as "add 7:10", but not the channels, so tests on masks look at fUsers instead.
    void AddUsers(int32_t iDelta, tStackChannelMask iMask) override
    {
        for (int c = 0; c < kStackChannelCount; ++c)
            if (iMask == nullptr || iMask[c] != 0)
            {
                fUsers[c] += iDelta;
                // Keeps the lowest count reached, so a release that comes before its matching add
                // is still visible after the count has returned to zero.
                fLowestUsers = std::min(fLowestUsers, fUsers[c]);
            }
        if (fLog != nullptr)
            fLog->push_back((iDelta > 0 ? "add " : "remove ") + fName);
    }
    // Unlike AddUsers this needs a real mask of kStackChannelCount entries, as it is copied
    // without a null check.
    void RequestRange(int32_t iPriority, int32_t iStart, int32_t iCount, tStackChannelMask iMask) override
    {
        sRangeRequest request{iPriority, iStart, iCount, {}};
        std::copy(iMask, iMask + kStackChannelCount, request.fMask.begin());
        fRequests.push_back(request);
    }
    // Reports fHeadLoaded out of a fixed total of 2 and ignores the mask. Since oFull stays 0, a
    // stack can count as loaded here through its head figure alone.
    void CountLoaded(int32_t& oHead, int32_t& oFull, int32_t& oTotal, tStackChannelMask, bool) override
    {
        // Lets the walk tests measure how many stacks were asked, not just what was answered.
        ++fQueries;
        oHead = fHeadLoaded;
        oFull = 0;
        oTotal = 2;
    }

    // The layer lookups find nothing and leave their outputs untouched; these tests exercise
    // selection and loading, not playback.
    bool PickLayerByLevel(float, iSampleDataLayer*&, float*, float*) override { return false; }
    bool PickLayerByVelocity(int32_t, bool, float&, iSampleDataLayer*&) override { return false; }
    bool PickLayerBlend(int32_t, int32_t, bool, float, float&, iSampleDataLayer*&) override { return false; }
    const float* GetChannelGains() const override { return fGains.data(); }
    double GetPitch() const override { return 1.0; }
    void SetPitch(double) override {}
    bool HasAmpEnvelope() const override { return false; }
    float GetFirstLayerLevel() override { return 0.0f; }
    float GetLastLayerLevel() override { return 0.0f; }
    int32_t GetLayerCount() const override { return 0; }
    iSampleDataLayer* GetLayer(int32_t) override { return nullptr; }
    float GetDynamicRange() const override { return 0.0f; }

    std::string fName;
    std::vector<std::string>* fLog;
    std::array<int32_t, kStackChannelCount> fUsers{};
    // Starts at 0 and can only fall, so any negative value proves that more users were removed
    // than added at some moment.
    int32_t fLowestUsers = 0;
    std::vector<sRangeRequest> fRequests;
    int fQueries = 0;
    /// Of 2 samples per query.
    int32_t fHeadLoaded = 0;
    std::array<float, kStackChannelCount> fGains{};
};

// Serves both as a mask with each channel on and as the counts of a stack with exactly one user
// per channel.
const std::array<int32_t, kStackChannelCount> kAllChannels = {1, 1, 1, 1, 1, 1, 1, 1, 1};

// Builds the recording stacks, serves them through fServices and keeps them in fStacks for
// inspection. The stacks and fModel.fOwner write to the same fLog, so user moves and change
// notices can be checked as one sequence. Tests keep the slot as a local, so it gives its users
// back while the log and stacks still exist.
class KPSlotStacks : public ::testing::Test
{
protected:
    /// Kit piece 7 has strokes 10, 11, 12; kit piece 8 only 10 and 12; kit
    /// piece 9 (release) 11; kit piece 20 strokes 0 .. 299.
    void SetUp() override
    {
        addStack(7, 10);
        addStack(7, 11);
        addStack(7, 12);
        addStack(8, 10);
        addStack(8, 12);
        addStack(9, 11);
        for (int stroke = 0; stroke < 300; ++stroke)
            addStack(20, stroke);
        // The services get a copy of the set, so stacks have to be added before this point. The
        // copy refers to the same stack objects that the tests inspect.
        fServices->fStacks = std::make_shared<sKitPieceStackSet>(fSet);
        fModel.fInfo.fGlobals = fServices;
        fModel.fOwner.fLog = &fLog;
    }

    // Registers one object in two places: fSet is what the slot finds, fStacks is the typed view
    // with the recorded counts.
    void addStack(int32_t iId, int32_t iStroke)
    {
        auto stack = std::make_shared<cRecordingStack>(std::to_string(iId) + ":" + std::to_string(iStroke), &fLog);
        fStacks[{iId, iStroke}] = stack;
        fSet.fKitPieceIds.insert(iId);
        fSet.fStacks[iId][iStroke] = stack;
    }
    // at() throws for a pair that was never added, such as 8 and 11, instead of creating an empty
    // entry.
    cRecordingStack& stack(int32_t iId, int32_t iStroke) { return *fStacks.at({iId, iStroke}); }

    /// What the engine does for each slot on an idle tick.
    static void idlePass(cAEKPSlotParams& ioSlot)
    {
        // Kinds are made current one after another in index order, which is what fixes the order
        // of log entries between kinds.
        for (int32_t kind = 0; kind < kKPKinds; ++kind)
            ioSlot.UpdateStacksPointer(kind);
    }
    // Sums over every stack in the fixture, selected or not, so a query to an unrelated stack
    // would show up too.
    int totalQueries()
    {
        int queries = 0;
        for (auto& [key, made] : fStacks)
            queries += made->fQueries;
        return queries;
    }
    // Zero counts at the end are not enough: a remove before its add also ends at zero, so the
    // lowest count is checked as well.
    void expectNoUsersLeft()
    {
        for (auto& [key, made] : fStacks)
        {
            SCOPED_TRACE(made->fName);
            EXPECT_EQ(made->fUsers, (std::array<int32_t, kStackChannelCount>{}));
            EXPECT_GE(made->fLowestUsers, 0);
        }
    }

    std::shared_ptr<PevrelTest::cFakeSampleServices> fServices = std::make_shared<PevrelTest::cFakeSampleServices>();
    sKitPieceStackSet fSet;
    std::map<std::pair<int32_t, int32_t>, std::shared_ptr<cRecordingStack>> fStacks;
    std::vector<std::string> fLog;
    cSlotModel fModel;
};

// Follows a selection through its two stages: delivery changes the requested id alone, and the
// idle pass then moves users, requests loading and reports the change.
TEST_F(KPSlotStacks, AParameterChangeOnlyRequestsAndTheIdlePassMakesItCurrent)
{
    auto slot = fModel.make(makeSlot());
    fModel.set("HS_Kick_KPSelection", 7.0f);
    fModel.set("HS_Kick_ReleaseKPSelection", 9.0f);
    fModel.set("HS_Kick_NoisesKPSelection", 5.0f); // no stacks at all
    fModel.deliver();
    // In kind order: main, release, pedal down, noises. Pedal down was not set and stays at 0.
    const int32_t requested[] = {7, 9, 0, 5};
    for (int32_t kind = 0; kind < kKPKinds; ++kind)
    {
        EXPECT_EQ(slot->getRequestedKitPieceId(kind), requested[kind]);
        EXPECT_EQ(slot->getKitPieceId(kind), 0);
    }
    EXPECT_TRUE(fLog.empty()) << "the audio thread moves no users";

    idlePass(*slot);
    for (int32_t kind = 0; kind < kKPKinds; ++kind)
        EXPECT_EQ(slot->getKitPieceId(kind), requested[kind]);
    // Within a kind the users come first and the owner's notice last. Pedal down goes from 0 to 0
    // and logs nothing, while 5 has no stacks and still gives a notice.
    EXPECT_EQ(fLog, (std::vector<std::string>{"add 7:10", "add 7:11", "add 7:12", "changed 7", "add 9:11", "changed 9",
                                              "changed 5"}));
    EXPECT_EQ(stack(7, 11).fUsers, kAllChannels);
    const cRecordingStack& head = stack(9, 11);
    // ASSERT because the two elements are indexed below.
    ASSERT_EQ(head.fRequests.size(), 2u);
    EXPECT_EQ(head.fRequests[0].fPriority, 3);
    EXPECT_EQ(head.fRequests[0].fStart, 0);
    EXPECT_EQ(head.fRequests[0].fCount, 0x8000);
    // The second request starts where the first ends, 0 + 0x8000, so the two leave no gap; the
    // start of the samples goes out first, under its own priority number.
    EXPECT_EQ(head.fRequests[1].fPriority, 4);
    EXPECT_EQ(head.fRequests[1].fStart, 0x8000);
    EXPECT_EQ(head.fRequests[1].fCount, -1);
    EXPECT_EQ(head.fRequests[1].fMask, kAllChannels);

    fLog.clear();
    fModel.fOwner.fStacksChanged.clear();
    // Calls the slot directly with the id it already has, bypassing the model.
    slot->UpdateKitPieceId(kKPKindMain, 7.0f);
    idlePass(*slot);
    EXPECT_TRUE(fLog.empty()) << "the current value again does nothing";
}

TEST_F(KPSlotStacks, NewStacksGainTheirUsersBeforeTheOldLoseThem)
{
    auto slot = fModel.make(makeSlot());
    fModel.set("HS_Kick_KPSelection", 7.0f);
    fModel.deliver();
    idlePass(*slot);
    fLog.clear();
    fModel.set("HS_Kick_KPSelection", 8.0f);
    fModel.deliver();
    idlePass(*slot);
    // The whole new set is added before the first old stack is removed, and the owner hears of it
    // once, after both. Stroke 11 is absent from kit piece 8, hence two adds against three
    // removes.
    EXPECT_EQ(fLog, (std::vector<std::string>{"add 8:10", "add 8:12", "remove 7:10", "remove 7:11", "remove 7:12",
                                              "changed 8"}));
    fLog.clear();
    fModel.set("HS_Kick_KPSelection", 0.0f);
    fModel.deliver();
    idlePass(*slot);
    // Id 0 has no stacks, so a switch to it is removals and a notice.
    EXPECT_EQ(fLog, (std::vector<std::string>{"remove 8:10", "remove 8:12", "changed 0"}));
    expectNoUsersLeft();
}

TEST_F(KPSlotStacks, APostedChannelMaskIsAppliedOnceByTheIdlePass)
{
    auto slot = fModel.make(makeSlot());
    fModel.set("HS_Kick_KPSelection", 8.0f);
    fModel.deliver();
    idlePass(*slot);
    fLog.clear();
    fModel.fOwner.fStacksChanged.clear();

    // The numbers in the text are not flag indices: "0 3 " is expected to turn on flags 0 and 2.
    fModel.setText("HS_Kick_ChannelMixer", "0 3 ");
    fModel.deliver();
    EXPECT_TRUE(fLog.empty()) << "the audio thread only posts the mask";
    const std::array<int32_t, kStackChannelCount> closeAndRoom = {1, 0, 1, 0, 0, 0, 0, 0, 0};
    idlePass(*slot);
    // The users on the other seven channels are gone, while channels 0 and 2 still hold one each.
    EXPECT_EQ(stack(8, 10).fUsers, closeAndRoom);
    // A new mask also brings a new load request, limited to the channels now in use.
    EXPECT_EQ(stack(8, 12).fRequests.back().fMask, closeAndRoom);
    EXPECT_EQ(fModel.fOwner.fStacksChanged, (std::vector<int32_t>{8}));
    const std::size_t moves = fLog.size();
    idlePass(*slot);
    EXPECT_EQ(fLog.size(), moves) << "applied once";

    // A switch afterwards takes the new mask along and gives the old users back whole.
    fModel.set("HS_Kick_KPSelection", 7.0f);
    fModel.deliver();
    idlePass(*slot);
    EXPECT_EQ(stack(7, 11).fUsers, closeAndRoom);
    // Users must be returned under the mask they are currently held with. Removing on all channels
    // here would leave channel 1 at -1.
    EXPECT_EQ(stack(8, 10).fUsers, (std::array<int32_t, kStackChannelCount>{}));
    slot.reset();
    expectNoUsersLeft();
}

// Current and requested ids differ at destruction. The users to give back are those of 7 and 9;
// returning users for 8, which never had any, would push its counts below zero.
TEST_F(KPSlotStacks, DestructionGivesEveryUserBackWithoutTellingTheOwner)
{
    auto slot = fModel.make(makeSlot());
    fModel.set("HS_Kick_KPSelection", 7.0f);
    fModel.set("HS_Kick_ReleaseKPSelection", 9.0f);
    fModel.deliver();
    idlePass(*slot);
    fModel.set("HS_Kick_KPSelection", 8.0f); // requested, never made current
    fModel.deliver();
    // Drops the notices from the idle pass, so the final check covers what came after it.
    fModel.fOwner.fStacksChanged.clear();
    slot.reset();
    expectNoUsersLeft();
    EXPECT_TRUE(fModel.fOwner.fStacksChanged.empty());
}

TEST_F(KPSlotStacks, TheLoadingWalkCountsExistingStacksOfTheRequestedKitPieces)
{
    auto slot = fModel.make(makeSlot());
    // Start at -1 so that the zeros expected below must have been written by the walk.
    int32_t loaded = -1;
    int32_t total = -1;
    slot->StartLoadingWalk();
    slot->AdvanceLoadingWalk(kKPWalkStepsPerIdle, loaded, total);
    EXPECT_EQ(loaded, 0);
    EXPECT_EQ(total, 0) << "nothing selected: an empty walk";

    fModel.set("HS_Kick_KPSelection", 8.0f);        // 2 of 3 strokes exist
    fModel.set("HS_Kick_PedalDownKPSelection", 9.0f); // 1
    fModel.deliver();
    idlePass(*slot);
    stack(8, 12).fHeadLoaded = 2;
    slot->StartLoadingWalk();
    slot->AdvanceLoadingWalk(kKPWalkStepsPerIdle, loaded, total);
    // Strokes 10 and 12 of kit piece 8 plus stroke 11 of kit piece 9. Only 8:12 reports 2 of 2, so
    // one entry counts as loaded.
    EXPECT_EQ(total, 3);
    EXPECT_EQ(loaded, 1);
    stack(8, 10).fHeadLoaded = 2;
    // Half loaded, 1 of 2, which must not count: the result goes from 1 to 2, not 3.
    stack(9, 11).fHeadLoaded = 1;
    const int before = stack(8, 12).fQueries;
    slot->AdvanceLoadingWalk(kKPWalkStepsPerIdle, loaded, total);
    EXPECT_EQ(loaded, 2);
    EXPECT_EQ(stack(8, 12).fQueries, before) << "a loaded entry costs nothing";
}

// 300 strokes in four kinds make 1200 candidates, more than the walk accepts, and one call covers
// only a slice of them. No idle pass runs first, so the walk has to work from the requested ids.
TEST_F(KPSlotStacks, ALongWalkIsCappedAndQueriedThirtyTwoStacksAtATime)
{
    std::vector<int> strokes;
    for (int stroke = 0; stroke < 300; ++stroke)
        strokes.push_back(stroke);
    auto slot = fModel.make(makeSlot("Kick", strokes));
    for (const char* kind : {"KPSelection", "ReleaseKPSelection", "PedalDownKPSelection", "NoisesKPSelection"})
        fModel.set(std::string("HS_Kick_") + kind, 20.0f);
    fModel.deliver();
    slot->StartLoadingWalk();
    int32_t loaded = 0;
    int32_t total = 0;
    slot->AdvanceLoadingWalk(kKPWalkStepsPerIdle, loaded, total);
    EXPECT_EQ(total, kKPMaxWalkEntries) << "1200 stacks, 1024 waited for";
    // With nothing loaded yet, one call still stops after 32 queries, and the next one adds
    // another 32.
    EXPECT_EQ(totalQueries(), 32);
    slot->AdvanceLoadingWalk(kKPWalkStepsPerIdle, loaded, total);
    EXPECT_EQ(totalQueries(), 64);
    EXPECT_EQ(loaded, 0);

    for (auto& [key, made] : fStacks)
        made->fHeadLoaded = 2;
    // The limit of 100 turns a walk that never completes into a failed check instead of a hang.
    int passes = 0;
    while (loaded < total && passes < 100)
    {
        slot->AdvanceLoadingWalk(kKPWalkStepsPerIdle, loaded, total);
        ++passes;
    }
    EXPECT_EQ(loaded, kKPMaxWalkEntries);
    // 1024 / 32 = 32 calls, so each query has to settle a new entry.
    EXPECT_EQ(passes, kKPMaxWalkEntries / kKPWalkStepsPerIdle);
    // The first 64 queries found nothing loaded and settled no entry, so each of the 1024 entries
    // needs one more: 1088 in total.
    EXPECT_EQ(totalQueries(), 64 + kKPMaxWalkEntries);
}

// Runs the posting side and the idle side on two threads at once. Whatever interleaving occurs,
// adds and removes must match in id and mask, or the counts end nonzero or dip below zero.
TEST_F(KPSlotStacks, PostingIdsAndMasksAgainstTheIdleThreadKeepsUsersBalanced)
{
    auto slot = fModel.make(makeSlot());
    std::atomic<bool> done{false};
    std::thread idle([&] {
        while (!done.load())
            idlePass(*slot);
    });
    // The audio thread's side: requested ids and new channel flags only.
    std::mt19937 random(7);
    const float ids[] = {0.0f, 7.0f, 8.0f, 9.0f};
    const char* const mixers[] = {"", "0 ", "1 2 ", "16 5 3 "};
    for (int round = 0; round < 3000; ++round)
    {
        slot->UpdateKitPieceId(int32_t(random() % kKPKinds), ids[random() % 4]);
        // Mask changes are rarer than id changes, 429 in 3000 rounds, so id switches happen under
        // a mask that has settled as well as around a change.
        if (round % 7 == 0)
        {
            fModel.setText("HS_Kick_ChannelMixer", mixers[random() % 4]);
            slot->UpdateChannelMixer();
        }
    }
    done.store(true);
    // The stacks append to fLog and change their counts from the idle thread without a lock, so
    // this thread must not touch either before the join.
    idle.join();
    fLog.clear();
    // Takes up whatever was posted after the thread's last pass, so destruction starts from the
    // final selection and mask.
    idlePass(*slot);
    slot.reset();
    expectNoUsersLeft();
}

} // namespace
