#include "Model/StoreImpl.h"

#include "ModelTestSupport.h"
#include "StoreTestAccess.h"
#include "TakThreads/TakThreads.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace Model;
using ModelTest::cRecorder;
using ModelTest::cTraceCapture;

namespace {

using tCalls = std::vector<std::pair<int32_t, int32_t>>;

struct ModelObservers : ::testing::Test
{
    tStorePtr fStore = createStore(64);
    cRecorder fRecorder;
    tObserverHandlePtr fQueued = fStore->createObserverHandle(&fRecorder, false);
    int32_t fA = fStore->create("A", kTypeFloat);
    int32_t fB = fStore->create("B", kTypeFloat);

    int32_t freeItems(const tObserverHandlePtr& iHandle)
    {
        return static_cast<cInternalDataPerObserver&>(*iHandle).freeCount();
    }
};

/// Runs a function on every notification.
struct cCallback : iObserver
{
    std::function<void(int32_t, int32_t)> fFunction;
    void objectChanged(int32_t iId, int32_t iUserId) override { fFunction(iId, iUserId); }
};

} // namespace

TEST_F(ModelObservers, QueuedNotificationsCoalesceInFirstChangeOrder)
{
    fStore->addListener(fQueued, fA, 1, nullptr, false);
    fStore->addListener(fQueued, fB, 2, nullptr, false);
    fStore->setFloat(fA, 1.0f);
    fStore->setFloat(fB, 1.0f);
    fStore->setFloat(fA, 2.0f);
    fStore->setFloat(fA, 3.0f);
    EXPECT_EQ(fRecorder.count(), 0u); // nothing before the drain
    EXPECT_EQ(fStore->sendNotifications(fQueued), 2);
    EXPECT_EQ(fRecorder.calls(), (tCalls{{fA, 1}, {fB, 2}}));

    fRecorder.clear();
    fStore->setFloat(fA, 3.0f); // unchanged: queues nothing
    EXPECT_EQ(fStore->sendNotifications(fQueued), 0);
    fStore->setFloat(fB, 5.0f);
    fStore->setFloat(fA, 5.0f);
    EXPECT_EQ(fStore->sendNotifications(fQueued), 2);
    EXPECT_EQ(fRecorder.calls(), (tCalls{{fB, 2}, {fA, 1}}));
}

struct sQueueStep
{
    const char* fName;
    std::function<void(ModelObservers&)> fAction;
    bool fMayHaveQueued; ///< then, before the drain
    int32_t fDelivered;  ///< by the drain that follows
};

// An owner may leave its drain's call out while mayHaveQueued is false: over
// a table of what can happen between two drains it must be false exactly
// when the drain then finds nothing, and true whenever it delivers or
// recycles.
TEST_F(ModelObservers, MayHaveQueuedIsFalseExactlyWhenTheDrainWouldFindNothing)
{
    const sQueueStep steps[] = {
        {"nothing registered", [](ModelObservers&) {}, false, 0},
        {"registered, unchanged", [](ModelObservers& f) { f.fStore->addListener(f.fQueued, f.fA, 1, nullptr, false); },
         false, 0},
        {"a change", [](ModelObservers& f) { f.fStore->setFloat(f.fA, 1.0f); }, true, 1},
        {"the same value again", [](ModelObservers& f) { f.fStore->setFloat(f.fA, 1.0f); }, false, 0},
        {"two changes, coalesced",
         [](ModelObservers& f) {
             f.fStore->setFloat(f.fA, 2.0f);
             f.fStore->setFloat(f.fA, 3.0f);
         },
         true, 1},
        {"a change of an object not listened to", [](ModelObservers& f) { f.fStore->setFloat(f.fB, 4.0f); }, false,
         0},
        {"a change whose listener is removed before the drain",
         [](ModelObservers& f) {
             f.fStore->setFloat(f.fA, 5.0f);
             f.fStore->removeListener(f.fQueued, f.fA, 1, nullptr);
         },
         true, 0},
        {"a change by the listener's own handle",
         [](ModelObservers& f) {
             f.fStore->addListener(f.fQueued, f.fA, 2, nullptr, false);
             f.fStore->setFloatFrom(f.fA, 6.0f, f.fQueued);
         },
         false, 0},
        {"a string change", [](ModelObservers& f) { f.fStore->setString(f.fA, "text", -1); }, true, 1},
    };
    for (const sQueueStep& step : steps)
    {
        SCOPED_TRACE(step.fName);
        step.fAction(*this);
        EXPECT_EQ(fQueued->mayHaveQueued(), step.fMayHaveQueued);
        EXPECT_EQ(fStore->sendNotifications(fQueued), step.fDelivered);
        EXPECT_FALSE(fQueued->mayHaveQueued());
    }
    // A direct-only handle never queues.
    tObserverHandlePtr direct = fStore->createObserverHandle(&fRecorder, true);
    fStore->addListener(direct, fB, 3, nullptr, false);
    fStore->setFloat(fB, 7.0f);
    EXPECT_FALSE(direct->mayHaveQueued());
    EXPECT_EQ(fStore->sendNotifications(direct), 0);
}

TEST_F(ModelObservers, SeveralListenersOfOneObjectFollowSlotOrder)
{
    fStore->addListener(fQueued, fA, 1, nullptr, false);
    fStore->addListener(fQueued, fA, 2, nullptr, false);
    fStore->addListener(fQueued, fA, 3, nullptr, false);
    fStore->removeListener(fQueued, fA, 2, nullptr);
    fStore->addListener(fQueued, fA, 4, nullptr, false); // reuses the freed slot
    fStore->setFloat(fA, 1.0f);
    EXPECT_EQ(fStore->sendNotifications(fQueued), 3);
    EXPECT_EQ(fRecorder.calls(), (tCalls{{fA, 1}, {fA, 4}, {fA, 3}}));
}

TEST_F(ModelObservers, DisabledListenersAreNeverTold)
{
    fStore->addListener(fQueued, fA, 1, nullptr, false);
    fStore->enableListener(fQueued, fA, 1, false, nullptr);
    fStore->setFloat(fA, 1.0f);
    EXPECT_EQ(fStore->sendNotifications(fQueued), 0);
    fStore->enableListener(fQueued, fA, 1, true, nullptr);
    EXPECT_EQ(fStore->sendNotifications(fQueued), 0); // that change is gone

    fStore->setFloat(fA, 2.0f); // queued while enabled ...
    fStore->enableListener(fQueued, fA, 1, false, nullptr);
    EXPECT_EQ(fStore->sendNotifications(fQueued), 0); // ... skipped, not counted
    EXPECT_EQ(fRecorder.count(), 0u);
    fStore->enableListener(fQueued, fA, 1, true, nullptr);
    fStore->setFloat(fA, 3.0f);
    EXPECT_EQ(fStore->sendNotifications(fQueued), 1); // not stuck as queued
}

TEST_F(ModelObservers, RemovingAPendingListenerRecyclesItOnce)
{
    const int32_t freeAtStart = freeItems(fQueued);
    fStore->addListener(fQueued, fA, 1, nullptr, false);
    fStore->setFloat(fA, 1.0f);
    fStore->removeListener(fQueued, fA, 1, nullptr);
    EXPECT_EQ(freeItems(fQueued), freeAtStart - 1); // still in the queue
    EXPECT_EQ(fStore->sendNotifications(fQueued), 0);
    EXPECT_EQ(freeItems(fQueued), freeAtStart);
    EXPECT_EQ(fRecorder.count(), 0u);

    fStore->addListener(fQueued, fA, 1, nullptr, false);
    fStore->removeListener(fQueued, fA, 1, nullptr); // not queued: freed at once
    EXPECT_EQ(freeItems(fQueued), freeAtStart);
    fStore->removeListener(fQueued, fA, 1, nullptr); // nothing matches: nothing happens
    EXPECT_EQ(freeItems(fQueued), freeAtStart);
}

// setFloatFrom tells every registration but the writer's own, whoever else
// listens (the row may skip its lock when only the writer listens).
TEST_F(ModelObservers, AWriterIsNotToldOfItsOwnSet)
{
    struct sCase
    {
        const char* fName;
        bool fWriterQueued;
        bool fWriterDirect;
        bool fOtherQueued;
        bool fOtherDirect;
    };
    const sCase kCases[] = {
        {"nobody listens", false, false, false, false},  {"only the writer, queued", true, false, false, false},
        {"only the writer, both ways", true, true, false, false}, {"the writer and another", true, false, true, false},
        {"another only", false, false, true, true},      {"everyone both ways", true, true, true, true},
    };
    float value = 0.0f;
    for (const sCase& c : kCases)
    {
        SCOPED_TRACE(c.fName);
        cRecorder writer;
        cRecorder other;
        tObserverHandlePtr writerHandle = fStore->createObserverHandle(&writer, false);
        tObserverHandlePtr otherHandle = fStore->createObserverHandle(&other, false);
        if (c.fWriterQueued)
            fStore->addListener(writerHandle, fA, 1, nullptr, false);
        if (c.fWriterDirect)
            fStore->addListener(writerHandle, fA, 2, nullptr, true);
        if (c.fOtherQueued)
            fStore->addListener(otherHandle, fA, 3, nullptr, false);
        if (c.fOtherDirect)
            fStore->addListener(otherHandle, fA, 4, nullptr, true);

        fStore->setFloatFrom(fA, value += 1.0f, writerHandle);
        EXPECT_EQ(fStore->getFloat(fA), value);
        EXPECT_EQ(fStore->sendNotifications(writerHandle), 0);
        EXPECT_EQ(writer.count(), 0u);
        fStore->sendNotifications(otherHandle);
        tCalls expected;
        if (c.fOtherDirect)
            expected.push_back({fA, 4}); // at once, before the drain
        if (c.fOtherQueued)
            expected.push_back({fA, 3});
        EXPECT_EQ(other.calls(), expected);

        // An unchanged value tells nobody; a plain set tells the writer too.
        other.clear();
        fStore->setFloatFrom(fA, value, writerHandle);
        fStore->sendNotifications(otherHandle);
        EXPECT_EQ(other.count(), 0u);
        fStore->setFloat(fA, value += 1.0f);
        fStore->sendNotifications(writerHandle);
        EXPECT_EQ(writer.count(), (c.fWriterQueued ? 1u : 0u) + (c.fWriterDirect ? 1u : 0u));
        fStore->removeListener(writerHandle, fA, 1, nullptr);
        fStore->removeListener(writerHandle, fA, 2, nullptr);
        fStore->removeListener(otherHandle, fA, 3, nullptr);
        fStore->removeListener(otherHandle, fA, 4, nullptr);
    }
}

// The rows keep track of who listens as registrations come and go, and a
// notification of the writer queued before its own set is still delivered.
TEST_F(ModelObservers, AWriterStillHearsOthersAndWhatWasQueuedBefore)
{
    cRecorder other;
    tObserverHandlePtr otherHandle = fStore->createObserverHandle(&other, false);
    fStore->addListener(fQueued, fA, 1, nullptr, false);
    fStore->setFloat(fA, 1.0f); // someone else's change, not yet drained
    fStore->setFloatFrom(fA, 2.0f, fQueued);
    EXPECT_EQ(fStore->sendNotifications(fQueued), 1);

    fStore->addListener(otherHandle, fA, 2, nullptr, false);
    fStore->setFloatFrom(fA, 3.0f, fQueued);
    EXPECT_EQ(fStore->sendNotifications(otherHandle), 1);
    fStore->removeListener(otherHandle, fA, 2, nullptr);
    fStore->setFloatFrom(fA, 4.0f, fQueued);
    EXPECT_EQ(fStore->sendNotifications(otherHandle), 0);
    fStore->addListener(otherHandle, fA, 2, nullptr, false);
    fStore->setFloatFrom(fA, 5.0f, fQueued);
    EXPECT_EQ(fStore->sendNotifications(otherHandle), 1);
    fStore->setFloatFrom(fA, 6.0f, otherHandle); // the other way round
    EXPECT_EQ(fStore->sendNotifications(otherHandle), 0);
    EXPECT_EQ(fStore->sendNotifications(fQueued), 1);
    EXPECT_EQ(fRecorder.calls(), (tCalls{{fA, 1}, {fA, 1}}));
}

TEST_F(ModelObservers, TheListenerLimitIsPerHandle)
{
    cTraceCapture trace;
    for (int32_t i = 0; i < kMaxListenersPerHandle; ++i)
        fStore->addListener(fQueued, fA, i, nullptr, false);
    try
    {
        fStore->addListener(fQueued, fB, 0, nullptr, false);
        FAIL() << "the 8193rd registration must fail";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "c.fNotificationItemsFree.empty()  (you need to set a higher MaxListeners)");
    }
    fStore->setFloat(fB, 1.0f);
    EXPECT_EQ(fStore->sendNotifications(fQueued), 0); // the failed one was not made

    fStore->removeListener(fQueued, fA, 17, nullptr);
    fStore->addListener(fQueued, fB, 0, nullptr, false);
    // Every item queued at once still fits the queue.
    fStore->setFloat(fA, 1.0f);
    fStore->setFloat(fB, 2.0f);
    EXPECT_EQ(fStore->sendNotifications(fQueued), kMaxListenersPerHandle);
}

TEST_F(ModelObservers, DirectOnlyHandlesCallAtOnce)
{
    tObserverHandlePtr direct = fStore->createObserverHandle(&fRecorder, true);
    fStore->addListener(direct, fA, 5, nullptr, false); // direct whatever the flag
    fStore->setFloat(fA, 1.0f);
    EXPECT_EQ(fRecorder.calls(), (tCalls{{fA, 5}}));
    EXPECT_EQ(fStore->sendNotifications(direct), 0);

    // A direct registration on a queued handle.
    fStore->addListener(fQueued, fB, 6, nullptr, true);
    fStore->setFloat(fB, 1.0f);
    EXPECT_EQ(fRecorder.count(), 2u);
    EXPECT_EQ(fStore->sendNotifications(fQueued), 0);
}

TEST_F(ModelObservers, DuplicateRegistrationsAreToldTwiceAndRemovedOneByOne)
{
    fStore->addListener(fQueued, fA, 1, nullptr, false);
    fStore->addListener(fQueued, fA, 1, nullptr, false);
    fStore->setFloat(fA, 1.0f);
    EXPECT_EQ(fStore->sendNotifications(fQueued), 2);
    fStore->removeListener(fQueued, fA, 1, nullptr);
    fStore->setFloat(fA, 2.0f);
    EXPECT_EQ(fStore->sendNotifications(fQueued), 1);
}

TEST_F(ModelObservers, AChangeInsideTheCallIsDeliveredByTheNextDrain)
{
    cCallback bump;
    int calls = 0;
    bump.fFunction = [&](int32_t iId, int32_t) {
        ++calls;
        if (calls == 1)
            fStore->setFloat(iId, 42.0f);
    };
    fStore->addListener(fQueued, fA, 0, &bump, false);
    fStore->setFloat(fA, 1.0f);
    EXPECT_EQ(fStore->sendNotifications(fQueued), 1);
    EXPECT_EQ(fStore->sendNotifications(fQueued), 1);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(fStore->sendNotifications(fQueued), 0);
}

// A throwing direct listener does not keep the others from hearing of the
// change; the value is current either way.
TEST_F(ModelObservers, ThrowingDirectListenerIsTracedAndSkipped)
{
    cTraceCapture trace;
    cCallback thrower;
    thrower.fFunction = [](int32_t, int32_t) { throw std::runtime_error("boom"); };
    tObserverHandlePtr direct = fStore->createObserverHandle(&fRecorder, true);
    fStore->addListener(direct, fA, 1, &thrower, true);
    fStore->addListener(direct, fA, 2, nullptr, true);
    fStore->addListener(fQueued, fA, 3, nullptr, false);
    EXPECT_NO_THROW(fStore->setFloat(fA, 1.0f));
    EXPECT_EQ(fStore->getFloat(fA), 1.0f);
    EXPECT_EQ(fRecorder.calls(), (tCalls{{fA, 2}}));
    EXPECT_EQ(fStore->sendNotifications(fQueued), 1);
    EXPECT_TRUE(trace.contains("Model set direct notification of A exception: boom"));
}

// An exception from a queued listener leaves the drain; what was not yet
// delivered stays queued for the next drain and nothing stays marked queued.
TEST_F(ModelObservers, ThrowingQueuedListenerLosesNoNotification)
{
    cCallback thrower;
    int throws = 1;
    thrower.fFunction = [&](int32_t, int32_t) {
        if (throws-- > 0)
            throw std::runtime_error("script error");
    };
    fStore->addListener(fQueued, fA, 1, &thrower, false);
    fStore->addListener(fQueued, fB, 2, nullptr, false);
    fStore->setFloat(fA, 1.0f);
    fStore->setFloat(fB, 1.0f);
    EXPECT_THROW(fStore->sendNotifications(fQueued), std::runtime_error);
    EXPECT_EQ(fRecorder.count(), 0u);
    EXPECT_EQ(fStore->sendNotifications(fQueued), 1);
    EXPECT_EQ(fRecorder.calls(), (tCalls{{fB, 2}}));
    // Both can be queued again.
    fStore->setFloat(fA, 2.0f);
    fStore->setFloat(fB, 2.0f);
    EXPECT_EQ(fStore->sendNotifications(fQueued), 2);
}

TEST_F(ModelObservers, DirectListenerMayChangeListenersOfItsObject)
{
    cCallback adder;
    adder.fFunction = [&](int32_t iId, int32_t) {
        fStore->removeListener(fQueued, iId, 1, &adder);
        fStore->addListener(fQueued, iId, 2, nullptr, false);
    };
    fStore->addListener(fQueued, fA, 1, &adder, true);
    fStore->setFloat(fA, 1.0f); // the new queued listener is queued by this very set
    EXPECT_EQ(fStore->sendNotifications(fQueued), 1);
    fStore->setFloat(fA, 2.0f);
    EXPECT_EQ(fStore->sendNotifications(fQueued), 1);
    EXPECT_EQ(fRecorder.calls(), (tCalls{{fA, 2}, {fA, 2}}));
}

// Inside a set's telling, a direct listener registers another on its object,
// which the same telling tells, and which removes itself when told (a
// one-shot listener): it is told once, no later set tells it, and its
// registration is given back once the telling ended.
TEST_F(ModelObservers, AListenerRegisteredInsideATellingMayRemoveItselfThere)
{
    tObserverHandlePtr direct = fStore->createObserverHandle(nullptr, true);
    int onceCalls = 0;
    cCallback once;
    once.fFunction = [&](int32_t iId, int32_t) {
        ++onceCalls;
        fStore->removeListener(direct, iId, 2, &once);
    };
    int firstCalls = 0;
    cCallback first;
    first.fFunction = [&](int32_t iId, int32_t) {
        if (firstCalls++ == 0)
            fStore->addListener(direct, iId, 2, &once, true);
    };
    fStore->addListener(direct, fA, 1, &first, true);
    fStore->setFloat(fA, 1.0f);
    EXPECT_EQ(onceCalls, 1);
    EXPECT_EQ(freeItems(direct), kMaxListenersPerHandle - 1);
    fStore->setFloat(fA, 2.0f);
    EXPECT_EQ(firstCalls, 2);
    EXPECT_EQ(onceCalls, 1);
    EXPECT_EQ(freeItems(direct), kMaxListenersPerHandle - 1);
}

// Inside a set's telling, a direct listener registers two more on its
// object: one through its own handle, and one through another handle. Either
// the first listener or the one it registered then lets go of its handle's
// last owner, which unhooks both of that handle's registrations, the new one
// too, while the telling goes on: it tells the other handle's new listener
// all the same, nothing of the closed handle after its teardown, and every
// set after it tells the other handle's listeners alone.
TEST_F(ModelObservers, AHandleClosedInsideATellingTakesTheRegistrationsItMadeThereWithIt)
{
    struct sCase
    {
        const char* fName;
        bool fNewOneCloses; // else the first one closes, after it registered
    };
    const sCase cases[] = {{"the first listener closes", false}, {"the listener it registered closes", true}};
    for (const sCase& test : cases)
    {
        SCOPED_TRACE(test.fName);
        const int32_t x = fStore->create(test.fNewOneCloses ? "X1" : "X2", kTypeFloat);
        tObserverHandlePtr closing = fStore->createObserverHandle(nullptr, true);
        tObserverHandlePtr staying = fStore->createObserverHandle(nullptr, true);
        int closedCalls = 0;
        cCallback joined;
        joined.fFunction = [&](int32_t, int32_t) {
            ++closedCalls;
            if (test.fNewOneCloses)
                closing.reset();
        };
        cRecorder stayingListener;
        cCallback first;
        first.fFunction = [&](int32_t iId, int32_t) {
            ++closedCalls;
            if (closedCalls > 1)
                return;
            fStore->addListener(closing, iId, 2, &joined, true);
            fStore->addListener(staying, iId, 3, &stayingListener, true);
            if (!test.fNewOneCloses)
                closing.reset();
        };
        fStore->addListener(closing, x, 1, &first, true);
        fStore->setFloat(x, 1.0f);
        EXPECT_EQ(closing, nullptr);
        EXPECT_EQ(closedCalls, test.fNewOneCloses ? 2 : 1);
        EXPECT_EQ(stayingListener.calls(), (tCalls{{x, 3}}));
        fStore->setFloat(x, 2.0f);
        EXPECT_EQ(closedCalls, test.fNewOneCloses ? 2 : 1);
        EXPECT_EQ(stayingListener.calls(), (tCalls{{x, 3}, {x, 3}}));
        EXPECT_EQ(freeItems(staying), kMaxListenersPerHandle - 1);
    }
}

// Inside a set's telling, a direct listener removes another handle's
// registration of its object, then lets go of that handle's last owner: the
// removal counted the registration out, and the teardown that unhooks it
// (the row's only walker, it upgrades) must not count it out again. The
// registration removed sits in the direct list, the queued list, or the
// joining stack (registered in the same call). Afterwards the row's count
// says what its lists hold, and the next set still tells the staying
// listener (a count run below the lists lets a set skip it).
TEST_F(ModelObservers, AHandleClosedInsideATellingAfterRemovingItsListenerCountsItOutOnce)
{
    enum eWhere
    {
        kDirectList,
        kQueuedList,
        kJoining
    };
    struct sCase
    {
        const char* fName;
        eWhere fWhere;
    };
    const sCase cases[] = {{"in the direct list", kDirectList},
                           {"in the queued list", kQueuedList},
                           {"registered in the same call", kJoining}};
    for (const sCase& test : cases)
    {
        SCOPED_TRACE(test.fName);
        const int32_t x = fStore->create(("Y" + std::to_string(test.fWhere)).c_str(), kTypeFloat);
        tObserverHandlePtr staying = fStore->createObserverHandle(nullptr, true);
        tObserverHandlePtr closing = fStore->createObserverHandle(&fRecorder, test.fWhere != kQueuedList);
        int stayingCalls = 0;
        cCallback first;
        first.fFunction = [&](int32_t iId, int32_t) {
            if (stayingCalls++ > 0)
                return;
            if (test.fWhere == kJoining)
                fStore->addListener(closing, iId, 2, nullptr, true);
            fStore->removeListener(closing, iId, 2, nullptr);
            closing.reset();
        };
        fStore->addListener(staying, x, 1, &first, true);
        if (test.fWhere != kJoining)
            fStore->addListener(closing, x, 2, nullptr, test.fWhere == kDirectList);
        fStore->setFloat(x, 1.0f);
        EXPECT_EQ(closing, nullptr);
        EXPECT_EQ(cStoreTestAccess::rowFault(static_cast<cStore&>(*fStore), x, true), "");
        fStore->setFloat(x, 2.0f);
        EXPECT_EQ(stayingCalls, 2);
        EXPECT_EQ(fRecorder.count(), 0u);
    }
}

/// Where a listener that lets go of its own handle's last owner is called.
enum class eClosingCall
{
    kDrain,              // a queued listener, by a drain through that very pointer
    kDrainThroughDirect, // a direct listener of a value a queued one sets on the drain
    kSet,                // a direct listener, by a set
    kAudioRetry          // a direct listener, by an audio thread's retry of an owed notification
};

struct sClosingCase
{
    const char* fName;
    eClosingCall fCall;
    /// The listener throws once it let go.
    bool fThrows;
};

// An editor may close on a change: a listener of a handle lets go of the
// handle's last owner from inside its own call. The call that runs ends
// cleanly, the handle's other listeners hear nothing more (their owner is
// gone, as after the handle's removal), and a listener of another handle is
// still told.
TEST_F(ModelObservers, AListenerThatLetsGoOfItsOwnHandleEndsTheCallCleanly)
{
    const int32_t c = fStore->create("C", kTypeFloat);
    const sClosingCase cases[] = {
        {"a queued listener on a drain", eClosingCall::kDrain, false},
        {"a queued listener that throws", eClosingCall::kDrain, true},
        {"a direct listener of a value a queued one sets", eClosingCall::kDrainThroughDirect, false},
        {"a direct listener on a set", eClosingCall::kSet, false},
        {"a direct listener on an audio thread's retry", eClosingCall::kAudioRetry, false},
    };
    for (const sClosingCase& test : cases)
    {
        SCOPED_TRACE(test.fName);
        const bool queued = test.fCall == eClosingCall::kDrain || test.fCall == eClosingCall::kDrainThroughDirect;
        cRecorder leftBehind;
        tObserverHandlePtr closing = fStore->createObserverHandle(&leftBehind, !queued);
        int closerCalls = 0;
        cCallback closer;
        closer.fFunction = [&](int32_t, int32_t) {
            ++closerCalls;
            closing.reset();
            if (test.fThrows)
                throw std::runtime_error("closed");
        };
        cCallback setter;
        setter.fFunction = [&](int32_t, int32_t) { fStore->setFloat(c, fStore->getFloat(c) + 1.0f); };
        if (test.fCall == eClosingCall::kDrainThroughDirect)
        {
            fStore->addListener(closing, fA, 1, &setter, false);
            fStore->addListener(closing, c, 1, &closer, true);
        }
        else
            fStore->addListener(closing, fA, 1, &closer, !queued);
        // Each one after the closer: in A's list, or in the drain's queue.
        fStore->addListener(closing, fA, 2, nullptr, !queued);
        fStore->addListener(closing, fB, 3, nullptr, !queued);
        fStore->addListener(fQueued, fA, 9, nullptr, false);

        if (test.fCall == eClosingCall::kAudioRetry)
        {
            TakThreads::AudioThreadScope audio;
            {
                const cListenerLocksHeldElsewhere registering(static_cast<cStore&>(*fStore), {fA});
                fStore->setFloat(fA, fStore->getFloat(fA) + 1.0f);
            }
            EXPECT_EQ(fStore->retryHeldBackSets(), 0);
        }
        else
            fStore->setFloat(fA, fStore->getFloat(fA) + 1.0f);
        if (queued)
        {
            fStore->setFloat(fB, fStore->getFloat(fB) + 1.0f);
            if (test.fThrows)
            {
                EXPECT_THROW(fStore->sendNotifications(closing), std::runtime_error);
            }
            else
            {
                EXPECT_EQ(fStore->sendNotifications(closing), 1);
            }
        }
        EXPECT_EQ(closing, nullptr);
        EXPECT_EQ(closerCalls, 1);
        EXPECT_EQ(leftBehind.count(), 0u);
        for (const int32_t id : {fA, fB, c})
            fStore->setFloat(id, fStore->getFloat(id) + 1.0f);
        EXPECT_EQ(closerCalls, 1);
        EXPECT_EQ(leftBehind.count(), 0u);
        EXPECT_EQ(fStore->sendNotifications(fQueued), 1);
        fStore->removeListener(fQueued, fA, 9, nullptr);
    }
}

TEST_F(ModelObservers, DestroyedHandlesUnhookTheirRegistrations)
{
    {
        cRecorder gone;
        tObserverHandlePtr temporary = fStore->createObserverHandle(&gone, false);
        tObserverHandlePtr direct = fStore->createObserverHandle(&gone, true);
        fStore->addListener(temporary, fA, 1, nullptr, false);
        fStore->addListener(direct, fA, 1, nullptr, true);
        fStore->setFloat(fA, 1.0f); // left queued
    }
    fStore->setFloat(fA, 2.0f); // reaches neither the dead handles nor their observer
    fStore->addListener(fQueued, fA, 3, nullptr, false);
    fStore->setFloat(fA, 3.0f);
    EXPECT_EQ(fStore->sendNotifications(fQueued), 1);

    // A handle that outlives its store destroys quietly.
    tStorePtr other = createStore(8);
    tObserverHandlePtr orphan = other->createObserverHandle(&fRecorder, false);
    other->addListener(orphan, 0, 0, nullptr, false);
    other.reset();
    orphan.reset();
}

TEST_F(ModelObservers, RegistrationNeedsOwnHandleValidIdAndObserver)
{
    cTraceCapture trace;
    tStorePtr other = createStore(8);
    tObserverHandlePtr foreign = other->createObserverHandle(&fRecorder, false);
    EXPECT_THROW(fStore->addListener(foreign, fA, 0, nullptr, false), std::runtime_error);
    EXPECT_THROW(fStore->addListener(nullptr, fA, 0, nullptr, false), std::runtime_error);
    EXPECT_THROW(fStore->addListener(fQueued, 999, 0, nullptr, false), std::runtime_error);
    tObserverHandlePtr noDefault = fStore->createObserverHandle(nullptr, false);
    EXPECT_THROW(fStore->addListener(noDefault, fA, 0, nullptr, false), std::runtime_error);
    // Operations that report nothing stay quiet on bad input.
    fStore->removeListener(foreign, fA, 0, nullptr);
    fStore->enableListener(fQueued, -5, 0, true, nullptr);
    EXPECT_EQ(fStore->sendNotifications(nullptr), 0);
}

TEST_F(ModelObservers, MonitorTracesListenerOperations)
{
    cTraceCapture trace;
    const std::vector<std::string> patterns = {"A"};
    fStore->setMonitor(true, &patterns);
    fStore->addListener(fQueued, fA, 9, nullptr, false);
    fStore->enableListener(fQueued, fA, 9, false, nullptr);
    fStore->removeListener(fQueued, fA, 9, nullptr);
    fStore->addListener(fQueued, fB, 9, nullptr, false); // not monitored
    fStore->setMonitor(false, nullptr);
    std::vector<std::string> lines;
    for (const std::string& line : trace.lines()) // the log banner may come first
        if (line.find("Model Monitor") != std::string::npos)
            lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("Model Monitor:  A   addListener() h = "), std::string::npos);
    EXPECT_NE(lines[0].find("  userId = 9 (value : 0) queued"), std::string::npos);
    EXPECT_NE(lines[1].find("Model Monitor:  A   enableListener(false) h = "), std::string::npos);
    EXPECT_NE(lines[2].find("Model Monitor:  A   removeListener() h = "), std::string::npos);
}

TEST_F(ModelObservers, ScopedRegistrationRemovesItself)
{
    {
        cListenerRegistration registration(fStore, fQueued, fA, 4, nullptr, false);
        EXPECT_TRUE(registration.isRegistered());
        cListenerRegistration moved = std::move(registration);
        EXPECT_FALSE(registration.isRegistered());
        fStore->setFloat(fA, 1.0f);
        EXPECT_EQ(fStore->sendNotifications(fQueued), 1);
        moved.enable(false);
        fStore->setFloat(fA, 2.0f);
        EXPECT_EQ(fStore->sendNotifications(fQueued), 0);
        moved.enable(true);
    }
    fStore->setFloat(fA, 3.0f);
    EXPECT_EQ(fStore->sendNotifications(fQueued), 0);
}
