// The store's protocols in every order of their threads' steps: small
// scenarios of an audio thread's sets (parked or held back while a reader
// holds a version), other threads' sets, readers pinning and letting go,
// listeners coming and going and cached handles, each explored by the
// schedule explorer on the store's own code (built with its atomics as
// steps). What holds after every run and every step of it:
// - a thread reads its own last set, or a set by another thread that did
//   not end before it began; its own only while no set by another thread
//   took effect since (began after it ended and ended before the read);
// - the last set of an object wins: no set that ended before another one
//   began is the value left;
// - after a retry and a drain every cached reader equals the store;
// - no listener is called after its removal returned, and every listener
//   registered before a change is told of it;
// - a thread that must not wait (the audio thread, a host's parameter
//   change) never waits and finishes each call in a bounded number of its
//   own steps;
// - each row's version counters and state word are as the store's protocol
//   has them between any two steps, and settled once the run is over: no
//   pin left, the version that is not current free (StoreScenario.h's
//   makeStore watches them).
#include "StoreScenario.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Model;
using namespace ScheduleCheck;
using namespace StoreScenario;

// The object shows "C"; the audio thread's "h" is held back, as a reader
// pins the version it needs. The reader lets go while another thread sets
// the object and the audio thread's next batch retries: that set came after
// the held one, so the object ends on it whichever takes effect first. The
// other thread sets "C" again (unchanged), or is a host that changes the
// object to a float on a thread that must not wait (parked while "h" lands).
TEST(StoreSchedule, ASetByAnotherThreadWinsOverAnOlderHeldBackText)
{
    struct sCase
    {
        const char* fName;
        bool fHost; // a host's float change in a no-wait scope, else the text "C"
        const char* fEnd;
    };
    const sCase cases[] = {{"an unchanged text", false, "\"C\""}, {"a host's float change", true, "0.5"}};
    for (const sCase& test : cases)
    {
        SCOPED_TRACE(test.fName);
        expectPasses(explore([&test](cRun& ioRun) {
            auto store = makeStore();
            const int32_t x = store->create("X", kTypeString);
            holdBackBehindAReader(ioRun, *store, x, "A", "C", "h");
            ioRun.thread(
                "setter",
                [&] {
                    if (!test.fHost)
                        return store->setString(x, "C", -1);
                    TakThreads::NoWaitScope noWait;
                    bounded(ioRun, "the host's parameter change", [&] { return store->setFloat(x, 0.5f), 0; });
                },
                test.fHost);
            ioRun.thread(
                "audio",
                [&] {
                    TakThreads::AudioThreadScope audio;
                    bounded(ioRun, "the audio thread's retry", [&] { return store->retryHeldBackSets(); });
                },
                true);
            ioRun.go();
            TakThreads::AudioThreadScope audio;
            store->retryHeldBackSets();
            ioRun.check(valueOf(*store, x) == test.fEnd, "the object ends on " + valueOf(*store, x));
        }));
    }
}

// The audio thread sets 1 (lands), 2 (a reader pins the version), reads 2
// into a cached handle, then sets 1 again. Its readers saw the 2, so they
// must hear of the 1: after the reader lets go, a retry and a drain, the
// cache equals the store. The same with texts, where the 2 is held back and
// the second 1, the text the store shows, cancels it.
TEST(StoreSchedule, TheAudioThreadsLaterSetOfTheValueShownReachesItsCachedReaders)
{
    for (const bool texts : {false, true})
    {
        SCOPED_TRACE(texts ? "texts" : "floats");
        expectPasses(explore([texts](cRun& ioRun) {
            auto store = makeStore();
            const int32_t x = store->create("X", texts ? kTypeString : kTypeFloat);
            tObserverHandlePtr audioHandle = store->createObserverHandle(nullptr, false);
            cCachedReader cached(*store, x);
            store->addListener(audioHandle, x, 0, &cached, false);
            cFloatWrap wrap;
            wrap.bind(store, x, audioHandle);
            auto set = [&](int iValue) {
                if (texts)
                    store->setString(x, std::to_string(iValue).c_str(), -1);
                else
                    store->setFloat(x, static_cast<float>(iValue));
            };
            const int32_t pinned = cStoreTestAccess::pinCurrentVersion(*store, x);
            ioRun.thread(
                "audio",
                [&] {
                    TakThreads::AudioThreadScope audio;
                    bounded(ioRun, "the audio thread's set", [&] { return set(1), 0; });
                    bounded(ioRun, "the audio thread's set", [&] { return set(2), 0; });
                    bounded(ioRun, "the audio thread's drain", [&] { return store->sendNotifications(audioHandle); });
                    const std::string seen = bounded(ioRun, "the audio thread's read", [&] { return cached.get(); });
                    const float wrapped = bounded(ioRun, "the audio thread's read", [&] { return wrap.get(); });
                    ioRun.check(seen == (texts ? "\"2\"" : "2") && wrapped == (texts ? 0.0f : 2.0f),
                                "the audio thread reads " + seen + " after its own set of 2");
                    bounded(ioRun, "the audio thread's set", [&] { return set(1), 0; });
                },
                true);
            ioRun.thread("reader", [&] { cStoreTestAccess::unpinVersion(*store, x, pinned); });
            ioRun.go();
            TakThreads::AudioThreadScope audio;
            store->retryHeldBackSets();
            store->sendNotifications(audioHandle);
            ioRun.check(cached.get() == valueOf(*store, x),
                        "the cached reader reads " + cached.get() + ", the store " + valueOf(*store, x));
            ioRun.check(wrap.get() == store->getFloat(x), "the cached handle reads " + number(wrap.get()) +
                                                              ", the store " + number(store->getFloat(x)));
        }));
    }
}

// 1 shown, 2 set by the audio thread while a reader holds the version (a
// float parked, a text held back), and another thread sets 5 once the reader
// lets go: the audio thread reads its own 2 or the 5 that comes after it,
// never the 1 both replaced.
TEST(StoreSchedule, TheAudioThreadNeverReadsAValueOlderThanItsOwnSet)
{
    for (const bool texts : {false, true})
    {
        SCOPED_TRACE(texts ? "texts" : "floats");
        expectPasses(explore([texts](cRun& ioRun) {
            auto store = makeStore();
            const int32_t x = store->create("X", texts ? kTypeString : kTypeFloat);
            auto set = [&](const char* iValue) {
                if (texts)
                    store->setString(x, iValue, -1);
                else
                    store->setFloat(x, std::stof(iValue));
            };
            const int32_t pinned = cStoreTestAccess::pinCurrentVersion(*store, x);
            {
                TakThreads::AudioThreadScope audio;
                set("1");
                set("2");
            }
            ioRun.thread("reader", [&] { cStoreTestAccess::unpinVersion(*store, x, pinned); });
            ioRun.thread("setter", [&] { set("5"); });
            ioRun.thread(
                "audio",
                [&] {
                    TakThreads::AudioThreadScope audio;
                    const std::string seen =
                        bounded(ioRun, "the audio thread's read", [&] { return valueOf(*store, x); });
                    const std::string two = texts ? "\"2\"" : "2";
                    const std::string five = texts ? "\"5\"" : "5";
                    ioRun.check(seen == two || seen == five, "the audio thread reads " + seen);
                },
                true);
            ioRun.go();
        }));
    }
}

// The audio thread's text "h" is held back while a reader pins the version
// it needs. Another thread sets "s" once the reader lets go and says so
// when its set returned; the audio thread, once it sees that, reads: the
// other thread's set took effect after its own, whose held text is dead,
// so it reads "s", never its own "h". The object ends on "s".
TEST(StoreSchedule, TheAudioThreadReadsAnotherThreadsLaterSetOverItsOwnHeldBackText)
{
    expectPasses(explore([](cRun& ioRun) {
        auto store = makeStore();
        const int32_t x = store->create("X", kTypeString);
        cHistory history(ioRun, *store, x, eKinds::kTexts);
        holdBackBehindAReader(ioRun, *store, x, "A", "C", "h", &history, 0);
        cCheckedAtomic<int> setterReturned{0};
        ioRun.thread("setter", [&] {
            history.set(1, "\"s\"", [&] { store->setString(x, "s", -1); });
            setterReturned.store(1);
        });
        ioRun.thread(
            "audio",
            [&] {
                TakThreads::AudioThreadScope audio;
                if (setterReturned.load() == 1)
                    bounded(ioRun, "the audio thread's read", [&] { return history.read(0); });
            },
            true);
        ioRun.go();
        TakThreads::AudioThreadScope audio;
        store->retryHeldBackSets();
        history.checkLastSetWins("\"C\"");
    }));
}

// The audio thread advances a position twice by reading it and setting it
// 64 on (a float, and a text that grows), while a reader pins and lets go:
// each read is its own last set, no step is lost.
TEST(StoreSchedule, TheAudioThreadsReadModifyWriteLosesNoStepWhileAReaderComesAndGoes)
{
    for (const bool texts : {false, true})
    {
        SCOPED_TRACE(texts ? "texts" : "floats");
        expectPasses(explore([texts](cRun& ioRun) {
            auto store = makeStore();
            const int32_t x = store->create("X", texts ? kTypeString : kTypeFloat);
            cHistory history(ioRun, *store, x, texts ? eKinds::kTexts : eKinds::kFloats);
            ioRun.thread(
                "audio",
                [&] {
                    TakThreads::AudioThreadScope audio;
                    for (int step = 0; step < 2; ++step)
                    {
                        const std::string seen =
                            bounded(ioRun, "the audio thread's read", [&] { return history.read(0); });
                        if (texts)
                        {
                            const std::string next = seen.substr(1, seen.size() - 2) + "+";
                            history.set(0, "\"" + next + "\"", [&] {
                                bounded(ioRun, "the audio thread's set",
                                        [&] { return store->setString(x, next.c_str(), -1), 0; });
                            });
                        }
                        else
                        {
                            const float next = std::stof(seen) + 64.0f;
                            history.set(0, number(next), [&] {
                                bounded(ioRun, "the audio thread's set", [&] { return store->setFloat(x, next), 0; });
                            });
                        }
                    }
                },
                true);
            ioRun.thread("reader", [&] {
                cStoreTestAccess::unpinVersion(*store, x, cStoreTestAccess::pinCurrentVersion(*store, x));
            });
            ioRun.go();
            TakThreads::AudioThreadScope audio;
            store->retryHeldBackSets();
            ioRun.check(valueOf(*store, x) == (texts ? "\"++\"" : "128"), "the position ends at " + valueOf(*store, x));
        }));
    }
}

// The audio thread and another thread set one object while a reader holds
// its version for a while: the other thread sets the value the object shows
// before the audio thread's set, so its set is a change or not by the order.
// The last set wins after the audio thread's retry. Floats, texts and each
// kind over the other.
TEST(StoreSchedule, TheLastSetWinsBetweenTheAudioThreadAndAnotherSetter)
{
    struct sCase
    {
        const char* fName;
        bool fShownText; // the object shows 1 as a text
        bool fAudioText; // the audio thread sets 2 as a text
        bool fOtherText; // the other thread sets 1 as a text
    };
    const sCase cases[] = {{"floats", false, false, false},
                           {"texts", true, true, true},
                           {"an audio text over floats", false, true, false},
                           {"an audio float over texts", true, false, true}};
    for (const sCase& test : cases)
    {
        SCOPED_TRACE(test.fName);
        expectPasses(explore([&test](cRun& ioRun) {
            auto store = makeStore();
            const int32_t x = store->create("X", kTypeFloat);
            const bool mixed = test.fShownText != test.fAudioText || test.fAudioText != test.fOtherText;
            cHistory history(ioRun, *store, x,
                             mixed ? eKinds::kMixed : test.fShownText ? eKinds::kTexts : eKinds::kFloats);
            auto setter = [&](int iThread, bool iText, int iValue) {
                if (iText)
                    history.set(iThread, "\"" + std::to_string(iValue) + "\"",
                                [&] { store->setString(x, std::to_string(iValue).c_str(), -1); });
                else
                    history.set(iThread, number(static_cast<float>(iValue)),
                                [&] { store->setFloat(x, static_cast<float>(iValue)); });
            };
            if (test.fShownText)
                store->setString(x, "1", -1);
            else
                store->setFloat(x, 1.0f);
            const int32_t pinned = cStoreTestAccess::pinCurrentVersion(*store, x);
            ioRun.thread(
                "audio",
                [&] {
                    TakThreads::AudioThreadScope audio;
                    bounded(ioRun, "the audio thread's set", [&] { return setter(0, test.fAudioText, 2), 0; });
                    bounded(ioRun, "the audio thread's retry", [&] { return store->retryHeldBackSets(); });
                },
                true);
            ioRun.thread("setter", [&] { setter(1, test.fOtherText, 1); });
            ioRun.thread("reader", [&] { cStoreTestAccess::unpinVersion(*store, x, pinned); });
            ioRun.go();
            TakThreads::AudioThreadScope audio;
            store->retryHeldBackSets();
            history.checkLastSetWins(test.fShownText ? "\"1\"" : "1");
        }));
    }
}

// A host's parameter change may come on any thread and must not wait: two
// changes while a reader holds the version return at once, the host reads
// its last one back, and the audio thread, reading and retrying meanwhile,
// ends on it too.
TEST(StoreSchedule, AHostsParameterChangesNeverWaitAndTheLastOneStays)
{
    expectPasses(explore([](cRun& ioRun) {
        auto store = makeStore();
        const int32_t mix = store->create("Mix", kTypeFloat);
        cHistory history(ioRun, *store, mix, eKinds::kFloats);
        tObserverHandlePtr audioHandle = store->createObserverHandle(nullptr, false);
        cFloatWrap wrap;
        wrap.bind(store, mix, audioHandle);
        const int32_t pinned = cStoreTestAccess::pinCurrentVersion(*store, mix);
        ioRun.thread(
            "host",
            [&] {
                TakThreads::NoWaitScope noWait;
                for (const float value : {0.25f, 0.5f})
                    history.set(0, number(value), [&] {
                        bounded(ioRun, "the host's parameter change", [&] { return store->setFloat(mix, value), 0; });
                    });
                bounded(ioRun, "the host's read", [&] { return history.read(0); });
            },
            true);
        ioRun.thread(
            "audio",
            [&] {
                TakThreads::AudioThreadScope audio;
                bounded(ioRun, "the audio thread's retry", [&] { return store->retryHeldBackSets(); });
                bounded(ioRun, "the audio thread's drain", [&] { return store->sendNotifications(audioHandle); });
                bounded(ioRun, "the audio thread's read", [&] { return wrap.get(); });
            },
            true);
        ioRun.thread("reader", [&] { cStoreTestAccess::unpinVersion(*store, mix, pinned); });
        ioRun.go();
        TakThreads::AudioThreadScope audio;
        store->retryHeldBackSets();
        store->sendNotifications(audioHandle);
        history.checkLastSetWins("0");
        ioRun.check(wrap.get() == store->getFloat(mix), "the cached handle reads " + number(wrap.get()) +
                                                            ", the store " + number(store->getFloat(mix)));
    }));
}

// A float is read from the row's state word alone: a reader holds no version,
// so the audio thread's sets of the float, made while a reader reads again
// and again, always find the other version free and never park; each read
// takes the same few steps whatever the writer does (the id's check, the
// held-back texts' check, one load of the word), never reads a value a
// later set replaced, and the object ends on the last set.
TEST(StoreSchedule, FloatReadersHoldNoVersionSoTheAudioThreadsSetsNeverPark)
{
    constexpr int64_t kFloatReadSteps = 3;
    expectPasses(explore([](cRun& ioRun) {
        auto store = makeStore();
        const int32_t mix = store->create("Mix", kTypeFloat);
        cHistory history(ioRun, *store, mix, eKinds::kFloats);
        ioRun.thread(
            "audio",
            [&] {
                TakThreads::AudioThreadScope audio;
                for (const float value : {1.0f, 2.0f, 3.0f})
                {
                    history.set(0, number(value), [&] {
                        bounded(ioRun, "the audio thread's set", [&] { return store->setFloat(mix, value), 0; });
                    });
                    ioRun.check(cStoreTestAccess::keptAside(*store) == 0,
                                "the set of " + number(value) + " parked: a reader held the version it needed");
                }
                bounded(ioRun, "the audio thread's read", [&] { return history.read(0); });
            },
            true);
        ioRun.thread("reader", [&] {
            float last = 0.0f;
            for (int read = 0; read < 2; ++read)
            {
                const int64_t before = stepsOfThisThread();
                const float value = store->getFloat(mix);
                const int64_t steps = stepsOfThisThread() - before;
                ioRun.check(steps <= kFloatReadSteps, "a float read took " + std::to_string(steps) + " steps");
                ioRun.check(value >= last, "the reader reads " + number(value) + " after " + number(last));
                last = value;
            }
        });
        ioRun.go();
        history.checkLastSetWins("0");
    }));
}

// A listener registers (a cached handle binds and reads) and another one is
// removed while the audio thread sets the object and a registration holds
// the listener lock: the cached handle equals the store after a retry and a
// drain, the removed listener is never called after its removal returned,
// and the one that stays hears of the change.
TEST(StoreSchedule, ListenersComingAndGoingMissNoChangeAndHearNoneAfterTheyLeft)
{
    expectPasses(explore([](cRun& ioRun) {
        auto store = makeStore();
        const int32_t x = store->create("X", kTypeFloat);
        tObserverHandlePtr editorHandle = store->createObserverHandle(nullptr, true);
        tObserverHandlePtr audioHandle = store->createObserverHandle(nullptr, false);
        cCallMoments leaving;
        cCountingListener staying;
        cMoment leftAt;
        store->addListener(editorHandle, x, 1, &leaving, true);
        store->addListener(editorHandle, x, 2, &staying, true);
        cFloatWrap wrap;
        ioRun.thread(
            "audio",
            [&] {
                TakThreads::AudioThreadScope audio;
                bounded(ioRun, "the audio thread's set", [&] { return store->setFloat(x, 1.0f), 0; });
                bounded(ioRun, "the audio thread's retry", [&] { return store->retryHeldBackSets(); });
            },
            true);
        ioRun.thread("editor", [&] {
            wrap.bind(store, x, audioHandle);
            wrap.get();
            store->removeListener(editorHandle, x, 1, &leaving);
            leftAt = leaving.gone();
        });
        ioRun.go();
        TakThreads::AudioThreadScope audio;
        store->retryHeldBackSets();
        store->sendNotifications(audioHandle);
        ioRun.check(wrap.get() == store->getFloat(x), "the cached handle reads " + number(wrap.get()) +
                                                          ", the store " + number(store->getFloat(x)));
        ioRun.check(staying.fCalls >= 1, "the listener that stayed was not told of the change");
        leaving.checkNoneAfter(ioRun, leftAt, "the listener that left");
        wrap.release();
    }));
}

// Every object of a store is owed its notification at once (a registration
// held each listener lock while a host changed it), and two threads deliver
// what is owed together, as the audio thread's block, a host's flush and the
// idle may: one still copying an id out of the owed queue while the other
// owes one again must not find the queue full, or that object's listeners
// are never told.
TEST(StoreSchedule, EveryObjectOwedAtOnceIsToldWhileTwoThreadsDeliver)
{
    // The two telling threads can pass each other's ids round the queue many
    // times, so the full search is too large for CI: its first 2,000 runs
    // hold the order that lost a row before rows turned away were looked for
    // (run 35; with twice the queue's room, run 12,460).
    sExploreOptions options;
    options.fMaxRuns = 2'000;
    const sExploreResult result = explore([](cRun& ioRun) {
        constexpr int32_t kObjects = 2; // a power of two: the owed queue just holds them
        auto store = makeStore(kObjects);
        while (store->getObjectCount() < kObjects)
            store->create(("X" + std::to_string(store->getObjectCount())).c_str(), kTypeFloat);
        tObserverHandlePtr handle = store->createObserverHandle(nullptr, true);
        std::vector<std::unique_ptr<cCountingListener>> listeners;
        for (int32_t id = 0; id < kObjects; ++id)
        {
            listeners.push_back(std::make_unique<cCountingListener>());
            store->addListener(handle, id, id, listeners.back().get(), true);
        }
        // Registrations under way on another thread hold every listener lock
        // (this thread's own write lock would let its reads in).
        std::atomic<int> registering{0};
        std::thread registrations([&] {
            for (int32_t id = 0; id < kObjects; ++id)
                cStoreTestAccess::listenerLockOf(*store, id).enterWrite();
            registering = 1;
            registering.notify_one();
            // Asleep, not spinning, while the run goes on.
            registering.wait(1);
            for (int32_t id = 0; id < kObjects; ++id)
                cStoreTestAccess::listenerLockOf(*store, id).exitWrite();
        });
        registering.wait(0);
        {
            TakThreads::NoWaitScope host;
            for (int32_t id = 0; id < kObjects; ++id)
                store->setFloat(id, 0.5f);
        }
        for (const char* name : {"host", "idle"})
            ioRun.thread(
                name,
                [&] {
                    TakThreads::NoWaitScope noWait;
                    bounded(ioRun, "a delivery of what is owed", [&] { return store->retryHeldBackSets(); });
                },
                true);
        ioRun.go();
        registering = 2;
        registering.notify_one();
        registrations.join();
        store->retryHeldBackSets();
        for (int32_t id = 0; id < kObjects; ++id)
            ioRun.check(listeners[static_cast<size_t>(id)]->fCalls == 1,
                        "the listener of object " + std::to_string(id) + " was told " +
                            std::to_string(listeners[static_cast<size_t>(id)]->fCalls) + " times");
    }, options);
    expectPasses(result, false);
}
