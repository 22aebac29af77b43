// Readers, writers, listener changes and drains on several threads at once.
// These run in CI under the thread sanitizer as well.
#include "Model/StoreImpl.h"

#include "AllocCounter.h"
#include "ModelTestSupport.h"
#include "StoreSetKinds.h"
#include "StoreTestAccess.h"
#include "TakThreads/TakThreads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <functional>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace Model;

namespace {

struct cCounter : iObserver
{
    std::atomic<int64_t> fCalls{0};
    void objectChanged(int32_t, int32_t) override { ++fCalls; }
};

// Runs two writers to completion while three readers loop; returns the
// number of bad reads the readers counted.
int hammer(const std::function<void(int iWriter)>& iWrite, const std::function<bool()>& iReadIsGood)
{
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            while (!stop.load())
                if (!iReadIsGood())
                    ++bad;
        });
    std::thread first(iWrite, 0);
    std::thread second(iWrite, 1);
    first.join();
    second.join();
    stop = true;
    for (std::thread& t : readers)
        t.join();
    return bad.load();
}

/// Two threads each call it once per round iRound, counting in ioArrived;
/// it returns once both did, so that two threads on cores of their own leave
/// within moments of each other. It spins for several times a round's work
/// (about a microsecond), then yields between looks: a thread that only
/// spins holds its core while the other one, with no core of its own on a
/// loaded machine, waits for it, each round a time slice.
void meet(std::atomic<int>& ioArrived, int iRound)
{
    constexpr auto kSpinFor = std::chrono::microseconds(10);
    ioArrived.fetch_add(1);
    const auto start = std::chrono::steady_clock::now();
    bool spinning = true;
    for (int looks = 0; ioArrived.load() < 2 * (iRound + 1); ++looks)
        if (!spinning)
            std::this_thread::yield();
        else if (looks % 64 == 0)
            spinning = std::chrono::steady_clock::now() - start < kSpinFor;
}

} // namespace

TEST(ModelStoreConcurrency, ReadersSeeOnlyWrittenFloats)
{
    tStorePtr store = createStore(16);
    const int32_t id = store->create("X", kTypeFloat);
    const int bad = hammer(
        [&](int iWriter) {
            for (int i = 0; i < 20000; ++i)
                store->setFloat(id, static_cast<float>(iWriter * 100000 + i)); // whole numbers only
        },
        [&] {
            const float v = store->getFloat(id);
            return v == static_cast<float>(static_cast<int>(v));
        });
    EXPECT_EQ(bad, 0);
}

// Strings are reference counted across versions: readers must never see a
// freed or half-written text, also when the writers reuse a reserved room.
TEST(ModelStoreConcurrency, ReadersSeeWholeStrings)
{
    for (bool reserved : {false, true})
    {
        SCOPED_TRACE(reserved);
        tStorePtr store = createStore(16);
        const int32_t id = store->create("S", kTypeString);
        if (reserved)
            store->reserveStringRoom(id, 32);
        const std::vector<std::string> texts = {"alpha-alpha-alpha", "beta", "", "gamma-gamma", "delta"};
        const int bad = hammer(
            [&](int iWriter) {
                for (int i = 0; i < 10000; ++i)
                    store->setString(id, texts[static_cast<size_t>(i + iWriter) % texts.size()].c_str(), -1);
            },
            [&] {
                std::string text;
                store->getString(id, text);
                char buffer[32];
                const int32_t n = store->copyString(id, buffer, sizeof(buffer));
                return std::find(texts.begin(), texts.end(), text) != texts.end() && n >= 1 && buffer[n - 1] == 0 &&
                       std::strlen(buffer) + 1 == static_cast<size_t>(n);
            });
        EXPECT_EQ(bad, 0);
    }
}

// One writer of floats (each value three times: the later two change
// nothing) and one of strings on the same object: readers only ever see a
// whole float or a whole text, and the last change is the one that stays.
TEST(ModelStoreConcurrency, FloatAndStringWritersOnOneObjectLeaveWholeValues)
{
    tStorePtr store = createStore(16);
    const int32_t id = store->create("M", kTypeFloat);
    const std::vector<std::string> texts = {"alpha-alpha", "beta", "gamma-gamma-gamma"};
    const int bad = hammer(
        [&](int iWriter) {
            for (int i = 0; i < 10000; ++i)
                if (iWriter == 0)
                    store->setFloat(id, static_cast<float>(i / 3));
                else
                    store->setString(id, texts[static_cast<size_t>(i) % texts.size()].c_str(), -1);
        },
        [&] {
            const float v = store->getFloat(id);
            std::string text;
            store->getString(id, text);
            return v == static_cast<float>(static_cast<int>(v)) &&
                   (text.empty() || std::find(texts.begin(), texts.end(), text) != texts.end());
        });
    EXPECT_EQ(bad, 0);
    store->setFloat(id, 0.5f);
    EXPECT_EQ(store->getType(id), kTypeFloat);
    EXPECT_EQ(store->getFloat(id), 0.5f);
    store->setString(id, "last", -1);
    std::string text;
    EXPECT_EQ(store->getString(id, text), "last");
}

// Writers on several threads, queued listeners drained on another thread:
// after the last drain every listener has heard of the last change, and the
// coalescing never delivers more calls than changes.
TEST(ModelStoreConcurrency, QueuedListenersDrainedOnAnotherThread)
{
    tStorePtr store = createStore(64);
    cCounter counter;
    tObserverHandlePtr handle = store->createObserverHandle(&counter, false);
    std::vector<int32_t> ids;
    for (int i = 0; i < 8; ++i)
    {
        ids.push_back(store->create(("P" + std::to_string(i)).c_str(), kTypeFloat));
        store->addListener(handle, ids.back(), i, nullptr, false);
    }
    std::atomic<int> writersLeft{3};
    std::atomic<int64_t> delivered{0};
    std::thread drainer([&] {
        while (writersLeft.load() > 0)
            delivered += store->sendNotifications(handle);
        delivered += store->sendNotifications(handle);
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w)
        writers.emplace_back([&, w] {
            for (int i = 1; i <= 5000; ++i)
                store->setFloat(ids[static_cast<size_t>(i % 8)], static_cast<float>(w * 10000 + i));
            --writersLeft;
        });
    for (std::thread& t : writers)
        t.join();
    drainer.join();
    EXPECT_EQ(delivered.load(), counter.fCalls.load());
    EXPECT_GE(delivered.load(), 8);
    EXPECT_LE(delivered.load(), 3 * 5000);
    EXPECT_EQ(store->sendNotifications(handle), 0);
    // Nothing stuck as queued: a new change of every object reaches its listener.
    for (int32_t id : ids)
        store->setFloat(id, -1.0f);
    EXPECT_EQ(store->sendNotifications(handle), 8);
}

// Listeners come and go while other threads set the objects and drain.
TEST(ModelStoreConcurrency, ListenersAddedAndRemovedWhileSetting)
{
    tStorePtr store = createStore(16);
    cCounter counter;
    tObserverHandlePtr queued = store->createObserverHandle(&counter, false);
    tObserverHandlePtr direct = store->createObserverHandle(&counter, true);
    const int32_t a = store->create("A", kTypeFloat);
    const int32_t b = store->create("B", kTypeFloat);
    std::atomic<bool> stop{false};
    std::thread setter([&] {
        for (int i = 0; !stop.load(); ++i)
        {
            store->setFloat(a, static_cast<float>(i));
            store->setFloat(b, static_cast<float>(-i));
        }
    });
    std::thread drainer([&] {
        while (!stop.load())
            store->sendNotifications(queued);
    });
    for (int i = 0; i < 3000; ++i)
    {
        store->addListener(queued, a, i, nullptr, false);
        store->addListener(direct, b, i, nullptr, true);
        store->enableListener(queued, a, i, (i & 1) != 0, nullptr);
        store->removeListener(queued, a, i, nullptr);
        store->removeListener(direct, b, i, nullptr);
    }
    stop = true;
    setter.join();
    drainer.join();
    store->sendNotifications(queued);
    // Every item went back to its free list exactly once.
    EXPECT_EQ(static_cast<cInternalDataPerObserver&>(*queued).freeCount(), kMaxListenersPerHandle);
    EXPECT_EQ(static_cast<cInternalDataPerObserver&>(*direct).freeCount(), kMaxListenersPerHandle);
}

// A writer that skips its own registrations while another handle's come and
// go: whatever the timing, the other handle hears a change made after its
// registration, and the writer never hears its own.
TEST(ModelStoreConcurrency, AWriterSkipsItselfWhileOtherRegistrationsComeAndGo)
{
    tStorePtr store = createStore(16);
    cCounter own;
    cCounter other;
    tObserverHandlePtr writer = store->createObserverHandle(&own, false);
    tObserverHandlePtr listener = store->createObserverHandle(&other, false);
    const int32_t a = store->create("A", kTypeFloat);
    store->addListener(writer, a, 0, nullptr, false);
    std::atomic<bool> stop{false};
    std::thread setter([&] {
        for (int i = 0; !stop.load(); ++i)
            store->setFloatFrom(a, static_cast<float>(i), writer);
    });
    std::thread drainer([&] {
        while (!stop.load())
            store->sendNotifications(listener);
    });
    for (int i = 0; i < 3000; ++i)
    {
        store->addListener(listener, a, i, nullptr, (i & 1) != 0);
        store->removeListener(listener, a, i, nullptr);
    }
    store->addListener(listener, a, -1, nullptr, false);
    stop = true;
    setter.join();
    drainer.join();
    store->sendNotifications(listener);
    const int64_t heard = other.fCalls.load();
    store->setFloatFrom(a, -1.0f, writer);
    EXPECT_EQ(store->sendNotifications(listener), 1);
    EXPECT_EQ(other.fCalls.load(), heard + 1);
    EXPECT_EQ(store->sendNotifications(writer), 0);
    EXPECT_EQ(own.fCalls.load(), 0);
    EXPECT_EQ(static_cast<cInternalDataPerObserver&>(*listener).freeCount(), kMaxListenersPerHandle - 1);
}

// A listener that registers and then reads races a set of the same object,
// once per object and in step: whichever comes first, the listener either
// reads the new value or is told of it (the set that finds nobody to tell
// must be one the read sees). Each kind of write the store has takes a turn.
// It can fail only where a load may pass an earlier store of another
// location without a locked instruction between them: on x86 every locked
// instruction of a set or a registration is a full fence, and
// ThreadSanitizer checks for races, not for reordered loads, so neither an
// x86 run nor a TSan run can catch a broken ordering argument here; a weakly
// ordered processor (ARM) can.
TEST(ModelStoreConcurrency, AListenerThatRegistersAndReadsNeverMissesAConcurrentSet)
{
    constexpr int kRounds = 1000;
    for (const ModelTest::sSetKind& test : ModelTest::kSetKinds)
    {
        SCOPED_TRACE(test.fName);
        tStorePtr store = createStore(kRounds + 8);
        std::vector<std::atomic<bool>> told(kRounds);
        struct cRecorder : iObserver
        {
            std::vector<std::atomic<bool>>* fTold = nullptr;
            void objectChanged(int32_t iId, int32_t iUserId) override { (*fTold)[iUserId] = iId >= 0; }
        } recorder;
        recorder.fTold = &told;
        tObserverHandlePtr listener = store->createObserverHandle(&recorder, true);
        tObserverHandlePtr writer = store->createObserverHandle(&recorder, true);
        std::vector<int32_t> ids(kRounds);
        for (int i = 0; i < kRounds; ++i)
            ids[i] = store->create(("X" + std::to_string(i)).c_str(), kTypeFloat);
        std::vector<bool> readNew(kRounds);
        std::atomic<int> ready{0};
        std::thread setter([&] {
            for (int i = 0; i < kRounds; ++i)
            {
                meet(ready, i);
                test.fSet(*store, ids[i], writer);
            }
        });
        for (int i = 0; i < kRounds; ++i)
        {
            meet(ready, i);
            store->addListener(listener, ids[i], i, nullptr, true);
            readNew[i] = store->getType(ids[i]) == kTypeString || store->getFloat(ids[i]) == 1.0f;
        }
        setter.join();
        int missed = 0;
        for (int i = 0; i < kRounds; ++i)
            if (!readNew[i] && !told[i].load())
                ++missed;
        EXPECT_EQ(missed, 0);
    }
}

// An audio thread sets a float and a string every batch, retrying what it
// held back at each batch's start, while readers keep reading both: a reader
// never sees a value go back (a held-back set never lands over a later one),
// and once the readers stop, the next batch leaves the last values.
TEST(ModelStoreConcurrency, AnAudioThreadsSetsUnderReadersNeverGoBackAndTheLastOnesStay)
{
    tStorePtr store = createStore(16);
    const int32_t number = store->create("N", kTypeFloat);
    const int32_t text = store->create("T", kTypeString);
    store->reserveStringRoom(text, 16);
    constexpr int kBatches = 20000;
    std::atomic<bool> stop{false};
    std::atomic<int> wentBack{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            float lastNumber = 0.0f;
            int lastText = 0;
            std::string value;
            while (!stop.load())
            {
                const float n = store->getFloat(number);
                store->getString(text, value);
                const int t = value.empty() ? 0 : std::stoi(value);
                if (n < lastNumber || t < lastText)
                    ++wentBack;
                lastNumber = n;
                lastText = t;
            }
        });
    std::thread audio([&] {
        TakThreads::AudioThreadScope audioThread;
        for (int b = 1; b <= kBatches; ++b)
        {
            store->retryHeldBackSets();
            store->setFloat(number, static_cast<float>(b));
            store->setString(text, std::to_string(b).c_str(), -1);
        }
    });
    audio.join();
    stop = true;
    for (std::thread& reader : readers)
        reader.join();
    std::thread nextBatch([&] {
        TakThreads::AudioThreadScope audioThread;
        EXPECT_EQ(store->retryHeldBackSets(), 0);
    });
    nextBatch.join();
    EXPECT_EQ(wentBack.load(), 0);
    EXPECT_EQ(store->getFloat(number), static_cast<float>(kBatches));
    std::string last;
    EXPECT_EQ(store->getString(text, last), std::to_string(kBatches));
}

TEST(ModelStoreConcurrency, StoresCreatedAndDestroyedWhileCrossStoreWrites)
{
    tStorePtr first = createStore(8);
    const int32_t id = first->create("Shared", kTypeFloat);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i)
        {
            first->setFloatInAllStores(id, static_cast<float>(i));
            std::vector<float> values;
            first->getFloatFromAllStores(id, values);
        }
    });
    std::vector<std::thread> makers;
    for (int t = 0; t < 2; ++t)
        makers.emplace_back([] {
            for (int i = 0; i < 200; ++i)
            {
                tStorePtr store = createStore(8);
                store->create("Shared", kTypeFloat);
            }
        });
    for (std::thread& t : makers)
        t.join();
    stop = true;
    writer.join();
    EXPECT_EQ(first->getFloat(first->nameToId("InstanceCount")), static_cast<float>(first->getStoreCount()));
}

TEST(ModelStoreConcurrency, CreateFromSeveralThreadsGivesUniqueIds)
{
    tStorePtr store = createStore(4096);
    std::vector<std::thread> threads;
    std::vector<std::vector<int32_t>> ids(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i)
            {
                // Half the names are shared between threads.
                const std::string name = (i % 2 ? "T" + std::to_string(t) + "_" : "Both_") + std::to_string(i);
                const int32_t id = store->create(name.c_str(), kTypeFloat);
                ids[static_cast<size_t>(t)].push_back(id);
                store->setFloat(id, 1.0f);
                EXPECT_EQ(store->nameToId(name.c_str()), id);
                EXPECT_EQ(std::string(store->getName(id)), name);
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(store->getObjectCount(), 2 + 250 + 4 * 250);
}

// An observer that unregisters on its way out (a block of a released graph)
// while another thread (the audio thread) is inside its queued call: the
// removal returns only after that call, so the memory is never called into
// after it went. A removal inside the observer's own call does not wait.
TEST(ModelStoreConcurrency, RemovalWaitsForADeliveryRunningOnAnotherThread)
{
    struct cSlowObserver : iObserver
    {
        std::atomic<bool> fInside{false};
        std::atomic<bool> fReturned{false};
        std::atomic<bool> fRelease{false};
        void objectChanged(int32_t, int32_t) override
        {
            fInside = true;
            while (!fRelease.load())
                std::this_thread::yield();
            fReturned = true;
        }
    };
    const tStorePtr store = createStore(8);
    const int32_t id = store->create("Gain", kTypeFloat);
    const tObserverHandlePtr handle = store->createObserverHandle(nullptr, false);
    auto observer = std::make_unique<cSlowObserver>();
    auto registration = std::make_unique<cListenerRegistration>(store, handle, id, 0, observer.get(), false);
    store->setFloat(id, 1.0f);

    std::thread audio([&] { store->sendNotifications(handle); });
    while (!observer->fInside.load())
        std::this_thread::yield();
    std::atomic<bool> removed{false};
    std::thread editor([&] {
        registration.reset();
        removed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(removed.load()) << "the call is still running";
    observer->fRelease = true;
    editor.join();
    EXPECT_TRUE(observer->fReturned.load());
    observer.reset();
    audio.join();

    // Its own removal, from inside its call, returns at once.
    struct cSelfRemover : iObserver
    {
        cListenerRegistration fOwn;
        void objectChanged(int32_t, int32_t) override { fOwn.reset(); }
    } self;
    self.fOwn = cListenerRegistration(store, handle, id, 0, &self, false);
    store->setFloat(id, 2.0f);
    EXPECT_EQ(store->sendNotifications(handle), 1);
    EXPECT_FALSE(self.fOwn.isRegistered());

    // Nor does one from a delivery of another handle nested inside the call.
    const tObserverHandlePtr inner = store->createObserverHandle(nullptr, false);
    struct cInnerRemover : iObserver
    {
        cListenerRegistration* fOuter = nullptr;
        void objectChanged(int32_t, int32_t) override { fOuter->reset(); }
    } remover;
    struct cOuterDrainer : iObserver
    {
        tStorePtr fStore;
        tObserverHandlePtr fInner;
        void objectChanged(int32_t, int32_t) override { fStore->sendNotifications(fInner); }
    } drainer;
    drainer.fStore = store;
    drainer.fInner = inner;
    cListenerRegistration outer(store, handle, id, 0, &drainer, false);
    remover.fOuter = &outer;
    cListenerRegistration innerRegistration(store, inner, id, 0, &remover, false);
    store->setFloat(id, 3.0f);
    EXPECT_EQ(store->sendNotifications(handle), 1);
    EXPECT_FALSE(outer.isRegistered());
}

// An editor registers a listener of an object while the audio thread tells
// the object's listeners: the registration joins the walk, which it waits
// for no more than any other, and the audio thread, the last walker to
// leave, finds the joiner and leaves it to a thread that may wait: placing
// it may grow a list, an allocation. So the audio thread's set allocates
// nothing, and the next set off the audio thread places the joiner, which
// hears of it and every later one.
TEST(ModelStoreConcurrency, TheAudioThreadEndingTheLastWalkLeavesItsJoinersToAnotherThread)
{
    struct cHandshake : iObserver
    {
        std::atomic<int> fCalls{0};
        std::atomic<bool> fJoined{false};
        void objectChanged(int32_t, int32_t) override
        {
            // The second call (the first one warms the path up) holds the
            // walk until the editor's registration returned.
            if (++fCalls != 2)
                return;
            while (!fJoined.load())
                std::this_thread::yield();
        }
    } audioListener;
    tStorePtr store = createStore(8);
    const int32_t x = store->create("X", kTypeFloat);
    tObserverHandlePtr audioHandle = store->createObserverHandle(nullptr, true);
    tObserverHandlePtr editorHandle = store->createObserverHandle(nullptr, true);
    store->addListener(audioHandle, x, 1, &audioListener, true);
    cCounter joiner;
    std::thread editor([&] {
        while (audioListener.fCalls.load() < 2)
            std::this_thread::yield();
        store->addListener(editorHandle, x, 2, &joiner, true);
        audioListener.fJoined = true;
    });
    uint64_t allocations = 0;
    {
        TakThreads::AudioThreadScope audioThread;
        store->setFloat(x, 1.0f);
        const PevrelTest::AllocationScope scope;
        store->setFloat(x, 2.0f);
        allocations = scope.count();
    }
    editor.join();
    EXPECT_EQ(allocations, 0u);
    const int64_t heardBefore = joiner.fCalls.load();
    store->setFloat(x, 3.0f);
    EXPECT_EQ(cStoreTestAccess::rowFault(static_cast<cStore&>(*store), x, true), "");
    EXPECT_EQ(joiner.fCalls.load(), heardBefore + 1);
    EXPECT_EQ(audioListener.fCalls.load(), 3);
}

// The object shows a large text; the audio thread's "h" is held back by a
// reader; the reader lets go, and another thread sets the large text again
// while the audio thread's next batch retries, a few milliseconds into that
// set's compare of the bytes. That set came after the held one, so the
// object ends on the large text (the schedule explorer's scenario of this
// runs every order on small texts; this runs the real race on large bytes).
TEST(ModelStoreConcurrency, AnUnchangedLargeTextSetByAnotherThreadWinsOverAnOlderHeldBackOne)
{
    const std::string large(64 << 20, 'C');
    auto store = std::static_pointer_cast<cStore>(createStore(8));
    const int32_t id = store->create("X", kTypeString);
    store->setString(id, "Z", -1);
    const int32_t pinned = cStoreTestAccess::pinCurrentVersion(*store, id);
    store->setString(id, large.c_str(), -1);
    {
        TakThreads::AudioThreadScope audioThread;
        store->setString(id, "h", -1); // its version is the pinned one: held back
    }
    cStoreTestAccess::unpinVersion(*store, id, pinned);
    std::atomic<bool> setStarted{false};
    std::atomic<bool> setDone{false};
    std::thread setter([&] {
        setStarted = true;
        store->setString(id, large.c_str(), -1);
        setDone = true;
    });
    {
        TakThreads::AudioThreadScope audioThread;
        while (!setStarted.load())
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        do
            store->retryHeldBackSets();
        while (!setDone.load());
        store->retryHeldBackSets();
    }
    setter.join();
    EXPECT_EQ(store->getStringSize(id), static_cast<int32_t>(large.size()) + 1);
    std::string text;
    EXPECT_TRUE(store->getString(id, text) == large) << text.substr(0, 8);
}

// An editor and a script set one object at once, and both are inside the call
// of its direct listener (a barrier holds each there until the other comes),
// which then removes itself (a one-shot listener) or registers another
// listener on the object. Neither set waits for the other's telling: both
// return, the one-shot listener hears no later change and every listener
// registered hears the next one. Were they to wait for each other, the test
// says so after ten seconds and leaves the two threads where they stand.
TEST(ModelStoreConcurrency, TwoSetsInsideADirectListenerThatChangesItsObjectsListenersBothReturn)
{
    struct sCase
    {
        const char* fName;
        bool fRegisters; // else it removes itself
    };
    const sCase cases[] = {{"a one-shot listener", false}, {"a listener that registers another", true}};
    for (const sCase& test : cases)
    {
        SCOPED_TRACE(test.fName);
        // Shared with the threads, which keep it alive should they never return.
        struct sShared : iObserver
        {
            tStorePtr fStore = createStore(8);
            int32_t fId = fStore->create("X", kTypeFloat);
            tObserverHandlePtr fHandle = fStore->createObserverHandle(nullptr, true);
            bool fRegisters = false;
            std::barrier<> fBothInside{2};
            std::atomic<int> fCalls{0};
            cCounter fJoined[2];
            std::atomic<int> fReturned{0};
            void objectChanged(int32_t, int32_t) override
            {
                const int call = fCalls.fetch_add(1);
                if (call >= 2)
                    return;
                fBothInside.arrive_and_wait();
                if (fRegisters)
                    fStore->addListener(fHandle, fId, 2 + call, &fJoined[call], true);
                else
                    fStore->removeListener(fHandle, fId, 1, this);
            }
        };
        auto shared = std::make_shared<sShared>();
        shared->fRegisters = test.fRegisters;
        shared->fStore->addListener(shared->fHandle, shared->fId, 1, shared.get(), true);
        std::thread editor([shared] {
            shared->fStore->setFloat(shared->fId, 1.0f);
            ++shared->fReturned;
        });
        std::thread script([shared] {
            shared->fStore->setFloat(shared->fId, 2.0f);
            ++shared->fReturned;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (shared->fReturned.load() < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (shared->fReturned.load() < 2)
        {
            ADD_FAILURE() << shared->fReturned.load() << " of the two sets returned in 10 s";
            editor.detach();
            script.detach();
            continue;
        }
        editor.join();
        script.join();
        EXPECT_EQ(shared->fCalls.load(), 2);
        shared->fStore->setFloat(shared->fId, 3.0f);
        if (test.fRegisters)
        {
            EXPECT_EQ(shared->fCalls.load(), 3);
            for (const cCounter& joined : shared->fJoined)
                EXPECT_GE(joined.fCalls.load(), 1);
        }
        else
            EXPECT_EQ(shared->fCalls.load(), 2) << "the one-shot listener heard a change after its removal";
        const int32_t registered = test.fRegisters ? 3 : 0;
        EXPECT_EQ(static_cast<cInternalDataPerObserver&>(*shared->fHandle).freeCount(),
                  kMaxListenersPerHandle - registered);
    }
}

// The message thread drains its queued handle, and the listener it tells
// removes the editor's direct listener of the same object, while the editor,
// inside that direct listener's call (a barrier holds each thread inside its
// call until the other comes), removes the queued listener. The editor's
// removal holds the object's listener lock for reading, inside the telling,
// while the delivery it would wait for waits to hold that lock alone. Both
// return: the editor's removal does not wait for a call that began before it
// and waits for its read, and no call of either listener begins after its
// removal returned. Were they to wait for each other, the test says so after
// ten seconds and leaves the two threads where they stand.
TEST(ModelStoreConcurrency, ADeliveryThatRemovesAListenerAndARemovalOfItInsideATellingBothReturn)
{
    // Shared with the threads, which keep it alive should they never return.
    struct sShared
    {
        tStorePtr fStore = createStore(8);
        int32_t fId = fStore->create("X", kTypeFloat);
        tObserverHandlePtr fQueued = fStore->createObserverHandle(nullptr, false);
        tObserverHandlePtr fEditor = fStore->createObserverHandle(nullptr, true);
        std::barrier<> fBothInside{2};
        struct cListener : iObserver
        {
            std::function<void()> fCall;
            std::atomic<int> fCalls{0};
            void objectChanged(int32_t, int32_t) override
            {
                if (fCalls.fetch_add(1) == 0)
                    fCall();
            }
        } fDrained, fDirect;
        std::atomic<int> fReturned{0};
    };
    auto shared = std::make_shared<sShared>();
    sShared& s = *shared;
    s.fDrained.fCall = [&s] {
        s.fBothInside.arrive_and_wait();
        s.fStore->removeListener(s.fEditor, s.fId, 2, &s.fDirect);
    };
    s.fDirect.fCall = [&s] {
        s.fBothInside.arrive_and_wait();
        s.fStore->removeListener(s.fQueued, s.fId, 1, &s.fDrained);
    };
    s.fStore->addListener(s.fQueued, s.fId, 1, &s.fDrained, false);
    s.fStore->setFloat(s.fId, 1.0f); // queued for the message thread
    s.fStore->addListener(s.fEditor, s.fId, 2, &s.fDirect, true);
    std::thread messageThread([shared] {
        shared->fStore->sendNotifications(shared->fQueued);
        ++shared->fReturned;
    });
    std::thread editor([shared] {
        shared->fStore->setFloat(shared->fId, 2.0f);
        ++shared->fReturned;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (s.fReturned.load() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (s.fReturned.load() < 2)
    {
        ADD_FAILURE() << s.fReturned.load() << " of the drain and the set returned in 10 s";
        messageThread.detach();
        editor.detach();
        return;
    }
    messageThread.join();
    editor.join();
    s.fStore->setFloat(s.fId, 3.0f);
    s.fStore->sendNotifications(s.fQueued);
    EXPECT_EQ(s.fDrained.fCalls.load(), 1);
    EXPECT_EQ(s.fDirect.fCalls.load(), 1);
    EXPECT_EQ(static_cast<cInternalDataPerObserver&>(*s.fQueued).freeCount(), kMaxListenersPerHandle);
    EXPECT_EQ(static_cast<cInternalDataPerObserver&>(*s.fEditor).freeCount(), kMaxListenersPerHandle);
}
