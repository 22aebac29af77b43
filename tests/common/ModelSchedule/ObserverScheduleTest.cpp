// The store's listeners in every order of their threads' steps: registrations
// given back by whoever drops their last hold, a writer that is not told of
// its own set, a registration that reads beside each kind of set, also with
// store buffers,
// registrations enabled and removed while a change is told, and a handle
// torn down while a set delivers to it.
#include "StoreScenario.h"
#include "StoreSetKinds.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

using namespace Model;
using namespace ScheduleCheck;
using namespace StoreScenario;

namespace {

int32_t freeItemsOf(const tObserverHandlePtr& iHandle)
{
    return static_cast<cInternalDataPerObserver&>(*iHandle).freeCount();
}

} // namespace

// The audio thread drains its handle, and the drain drops the last hold of an
// item whose registration was removed while it was queued, while an editor
// registers on the same handle, or removes the other registration queued with
// it. The audio thread never waits for the editor's hold of the handle, and
// every item comes back once: the handle counts as free every item not
// registered, and the next registration finds the ones given back.
TEST(ObserverSchedule, AnItemTheAudioThreadGivesBackNeverWaitsForAnEditorOnTheSameHandle)
{
    struct sCase
    {
        const char* fName;
        bool fRegisters; // else the editor removes
    };
    const sCase cases[] = {{"a registration", true}, {"a removal", false}};
    for (const sCase& test : cases)
    {
        SCOPED_TRACE(test.fName);
        expectPasses(explore([&test](cRun& ioRun) {
            auto store = makeStore();
            const int32_t x = store->create("X", kTypeFloat);
            const int32_t y = store->create("Y", kTypeFloat);
            tObserverHandlePtr handle = store->createObserverHandle(nullptr, false);
            cCallMoments removed;
            cCallMoments other;
            store->addListener(handle, x, 1, &removed, false);
            store->addListener(handle, y, 2, &other, false);
            store->setFloat(y, 1.0f); // drained first
            store->setFloat(x, 1.0f);
            store->removeListener(handle, x, 1, &removed); // its item keeps the queue's hold
            const cMoment removedBefore = thisMoment();
            std::optional<cMoment> otherGone;
            ioRun.thread(
                "audio",
                [&] {
                    TakThreads::AudioThreadScope audio;
                    bounded(ioRun, "the audio thread's drain", [&] { return store->sendNotifications(handle); });
                },
                true);
            ioRun.thread("editor", [&] {
                if (test.fRegisters)
                    return store->addListener(handle, x, 3, &other, false);
                store->removeListener(handle, y, 2, &other);
                otherGone = other.gone();
            });
            ioRun.go();
            removed.checkNoneAfter(ioRun, removedBefore, "the listener removed before the run");
            if (otherGone)
                other.checkNoneAfter(ioRun, *otherGone, "the listener the editor removed");
            const int32_t registered = test.fRegisters ? 2 : 0;
            const int32_t free = freeItemsOf(handle);
            ioRun.check(free == kMaxListenersPerHandle - registered,
                        "the handle counts " + std::to_string(kMaxListenersPerHandle - free) + " items taken, not " +
                            std::to_string(registered));
            // A registration takes what was given back before it.
            store->addListener(handle, y, 4, &other, false);
            store->removeListener(handle, y, 4, &other);
            store->addListener(handle, y, 4, &other, false);
            ioRun.check(static_cast<cInternalDataPerObserver&>(*handle).fGivenBack.load() == nullptr,
                        "a registration left an item given back behind");
        }));
    }
}

// An editor writes an object through its own handle (setFloatFrom), the only
// handle that listens to it, while another thread registers a second handle's
// listener and reads: the writer's registration is not told of its own set,
// and the new listener is told of the change unless it read it (the row may
// skip its lock while only the writer listens).
TEST(ObserverSchedule, AWriteThroughTheOnlyHandleReachesAListenerThatJustRegistered)
{
    expectPasses(explore([](cRun& ioRun) {
        auto store = makeStore();
        const int32_t x = store->create("X", kTypeFloat);
        tObserverHandlePtr writerHandle = store->createObserverHandle(nullptr, false);
        tObserverHandlePtr readerHandle = store->createObserverHandle(nullptr, false);
        cCallMoments writer;
        store->addListener(writerHandle, x, 1, &writer, false);
        cCachedReader cached(*store, x);
        ioRun.thread("editor", [&] { store->setFloatFrom(x, 1.0f, writerHandle); });
        ioRun.thread("reader", [&] {
            store->addListener(readerHandle, x, 2, &cached, false);
            cached.get();
        });
        ioRun.go();
        store->sendNotifications(writerHandle);
        store->sendNotifications(readerHandle);
        ioRun.check(writer.fCalls.empty(), "the writer's registration was told of its own set");
        ioRun.check(cached.get() == valueOf(*store, x),
                    "the cached reader reads " + cached.get() + ", the store " + valueOf(*store, x));
    }));
}

// A listener registers and then reads an object while another thread sets
// it, by each kind of write the store has: the listener is told of the
// change unless it read it. The set changes the state word, then loads the
// listener count; the registration raises the count, then reads the word
// (A6): with store buffers, either side's write would wait in its buffer
// past its later load unless both loads are sequentially consistent. This
// is the register-and-read race of the store's thread tests in every order
// of its steps, where a processor that orders stores and loads as x86 does
// cannot show the faulty ones.
TEST(ObserverSchedule, AListenerThatRegistersAndReadsHearsOfEveryKindOfSetItDidNotRead)
{
    for (const ModelTest::sSetKind& test : ModelTest::kSetKinds)
        for (const eMemory memory : {eMemory::kSequential, eMemory::kStoreBuffers})
        {
            SCOPED_TRACE(std::string(test.fName) +
                         (memory == eMemory::kSequential ? ", sequentially consistent" : ", with store buffers"));
            sExploreOptions options;
            options.fMemory = memory;
            expectPasses(explore(
                [&test](cRun& ioRun) {
                    auto store = makeStore();
                    const int32_t x = store->create("X", kTypeFloat);
                    tObserverHandlePtr writerHandle = store->createObserverHandle(nullptr, true);
                    tObserverHandlePtr readerHandle = store->createObserverHandle(nullptr, true);
                    cCachedReader cached(*store, x);
                    ioRun.thread("setter", [&] { test.fSet(*store, x, writerHandle); });
                    ioRun.thread("reader", [&] {
                        store->addListener(readerHandle, x, 1, &cached, true);
                        cached.get();
                    });
                    ioRun.go();
                    ioRun.check(cached.get() == valueOf(*store, x),
                                "the cached reader reads " + cached.get() + ", the store " + valueOf(*store, x));
                },
                options));
        }
}

// The audio thread sets a float of an object that nobody listens to yet
// while a reader pins the version the set needs, so the set parks the float
// in the state word, while another thread registers a listener and reads:
// the new listener is told of the change (at once, or by the next retry
// when the registration held the listener lock) unless it read it. The
// park's exchange of the word is followed at once by its load of the
// listener count, and the registration raises the count, then reads the
// word (A6): with store buffers, either side's write waits in its buffer
// past its later load unless both loads are sequentially consistent.
TEST(ObserverSchedule, AListenerThatRegistersAndReadsHearsOfAParkedFloatItDidNotRead)
{
    for (const eMemory memory : {eMemory::kSequential, eMemory::kStoreBuffers})
    {
        SCOPED_TRACE(memory == eMemory::kSequential ? "sequentially consistent" : "with store buffers");
        sExploreOptions options;
        options.fMemory = memory;
        expectPasses(explore(
            [](cRun& ioRun) {
                auto store = makeStore();
                const int32_t x = store->create("X", kTypeFloat);
                tObserverHandlePtr handle = store->createObserverHandle(nullptr, false);
                // The version the next set retires stays pinned: the set after
                // it finds no version free.
                const int32_t pinned = cStoreTestAccess::pinCurrentVersion(*store, x);
                store->setFloat(x, 0.5f);
                cCachedReader cached(*store, x);
                ioRun.thread(
                    "audio",
                    [&] {
                        TakThreads::AudioThreadScope audio;
                        bounded(ioRun, "the audio thread's set", [&] { return store->setFloat(x, 1.0f), 0; });
                    },
                    true);
                ioRun.thread("reader", [&] {
                    store->addListener(handle, x, 1, &cached, false);
                    cached.get();
                });
                ioRun.go();
                ioRun.check(cStoreTestAccess::keptAside(*store) == 1, "the audio thread's set did not park");
                cStoreTestAccess::unpinVersion(*store, x, pinned);
                // A notification the registration's lock held up is owed.
                store->retryHeldBackSets();
                store->sendNotifications(handle);
                ioRun.check(cached.get() == valueOf(*store, x),
                            "the cached reader reads " + cached.get() + ", the store " + valueOf(*store, x));
            },
            options));
    }
}

// An editor disables its direct listener while the audio thread sets the
// object, or while another listener registers on it: a set that began after
// the disable returned never calls it, the lists it looks through are never
// read while a registration changes them, and once enabled again the next
// set calls it.
TEST(ObserverSchedule, ADisabledListenerHearsNoSetThatBeganAfterItsDisableReturned)
{
    for (const bool registers : {false, true})
    {
        SCOPED_TRACE(registers ? "a registration" : "the audio thread's set");
        expectPasses(explore([registers](cRun& ioRun) {
            auto store = makeStore();
            const int32_t x = store->create("X", kTypeFloat);
            tObserverHandlePtr editorHandle = store->createObserverHandle(nullptr, true);
            tObserverHandlePtr otherHandle = store->createObserverHandle(nullptr, true);
            cCallMoments disabled;
            cCallMoments joining;
            store->addListener(editorHandle, x, 1, &disabled, true);
            cMoment disabledAt;
            cMoment setBegan;
            ioRun.thread("editor", [&] {
                store->enableListener(editorHandle, x, 1, false, &disabled);
                disabledAt = thisMoment();
            });
            if (registers)
                ioRun.thread("registrar", [&] { store->addListener(otherHandle, x, 2, &joining, true); });
            else
                ioRun.thread(
                    "audio",
                    [&] {
                        TakThreads::AudioThreadScope audio;
                        setBegan = thisMoment();
                        bounded(ioRun, "the audio thread's set", [&] { return store->setFloat(x, 1.0f), 0; });
                    },
                    true);
            ioRun.go();
            // Told by the run's one set: that set began before the disable
            // returned, in every order of the run.
            const size_t calls = disabled.fCalls.size();
            ioRun.check(calls == 0 || setBegan.before(disabledAt),
                        "a set that began after the disable returned tells the listener");
            store->setFloat(x, 2.0f);
            ioRun.check(disabled.fCalls.size() == calls, "a set after the run told the disabled listener");
            ioRun.check(joining.fCalls.size() == (registers ? 1u : 0u), "the listener that registered was not told");
            store->enableListener(editorHandle, x, 1, true, &disabled);
            store->setFloat(x, 3.0f);
            ioRun.check(disabled.fCalls.size() == calls + 1, "the listener enabled again was not told");
        }));
    }
}

// An editor closes: its handle's last owner lets go, which unhooks the
// handle's direct and queued registrations, while the audio thread sets the
// object they listen to and retries. None of them is called after the
// teardown returned, the set never waits (a notification the teardown holds
// up is owed), and a listener of another handle still hears of the change.
TEST(ObserverSchedule, AHandleTornDownWhileASetDeliversToItHearsNothingAfterwards)
{
    expectPasses(explore([](cRun& ioRun) {
        auto store = makeStore();
        const int32_t x = store->create("X", kTypeFloat);
        tObserverHandlePtr editorHandle = store->createObserverHandle(nullptr, false);
        tObserverHandlePtr otherHandle = store->createObserverHandle(nullptr, true);
        cCallMoments direct;
        cCallMoments queued;
        cCallMoments other;
        cMoment closed;
        store->addListener(editorHandle, x, 1, &direct, true);
        store->addListener(editorHandle, x, 2, &queued, false);
        store->addListener(otherHandle, x, 3, &other, true);
        addAudioSetAndRetry(ioRun, *store, x, 1.0f);
        ioRun.thread("editor", [&] {
            editorHandle.reset();
            queued.gone();
            closed = direct.gone();
        });
        ioRun.go();
        store->retryHeldBackSets();
        store->setFloat(x, 2.0f);
        direct.checkNoneAfter(ioRun, closed, "the torn-down handle's direct listener");
        queued.checkNoneAfter(ioRun, closed, "the torn-down handle's queued listener");
        ioRun.check(other.fCalls.size() == 2, "the other handle's listener was told " +
                                                  std::to_string(other.fCalls.size()) + " times of two changes");
    }));
}

// The audio thread tells an owed notification (a registration held the
// object's listener lock when a host changed it) and drains its handle,
// while an editor removes one of the handle's queued listeners: the removed
// one is never called after its removal returned, the other one hears of the
// change, and every item comes back.
TEST(ObserverSchedule, AQueuedListenerRemovedDuringAnOwedDeliveryIsNeverCalledAfterwards)
{
    // The drain marks its delivery, then reads the item's id; the removal
    // clears the id, then reads the mark (A10): with store buffers either
    // write may wait past the other's read. The complete search there takes
    // 55,529 runs, longer than the rest of this binary together; a bounded
    // one finds a mark's exchange weakened to acquire-release at run 830.
    for (const eMemory memory : {eMemory::kSequential, eMemory::kStoreBuffers})
    {
        const bool buffered = memory == eMemory::kStoreBuffers;
        SCOPED_TRACE(buffered ? "with store buffers" : "sequentially consistent");
        sExploreOptions options;
        options.fMemory = memory;
        if (buffered)
            options.fMaxRuns = 1'500;
        const sExploreResult result = explore(
            [](cRun& ioRun) {
                auto store = makeStore();
                const int32_t x = store->create("X", kTypeFloat);
                tObserverHandlePtr audioHandle = store->createObserverHandle(nullptr, false);
                cCallMoments leaving;
                cCallMoments staying;
                cMoment left;
                store->addListener(audioHandle, x, 1, &leaving, false);
                store->addListener(audioHandle, x, 2, &staying, false);
                {
                    const cListenerLocksHeldElsewhere registering(*store, {x});
                    TakThreads::NoWaitScope host;
                    store->setFloat(x, 1.0f);
                }
                ioRun.thread(
                    "audio",
                    [&] {
                        TakThreads::AudioThreadScope audio;
                        bounded(ioRun, "the audio thread's retry", [&] { return store->retryHeldBackSets(); });
                        bounded(ioRun, "the audio thread's drain",
                                [&] { return store->sendNotifications(audioHandle); });
                    },
                    true);
                ioRun.thread("editor", [&] {
                    store->removeListener(audioHandle, x, 1, &leaving);
                    left = leaving.gone();
                });
                ioRun.go();
                store->retryHeldBackSets();
                store->sendNotifications(audioHandle);
                leaving.checkNoneAfter(ioRun, left, "the removed listener");
                ioRun.check(staying.fCalls.size() == 1, "the listener that stayed was told " +
                                                            std::to_string(staying.fCalls.size()) +
                                                            " times of one change");
                ioRun.check(freeItemsOf(audioHandle) == kMaxListenersPerHandle - 1,
                            "the handle counts " + std::to_string(kMaxListenersPerHandle - freeItemsOf(audioHandle)) +
                                " items taken, not 1");
            },
            options);
        expectPasses(result, !buffered);
    }
}
