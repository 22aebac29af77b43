#include "Model/StoreImpl.h"

#include "AllocCounter.h"
#include "Model/FloatWrap.h"
#include "ModelTestSupport.h"
#include "StoreTestAccess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>

using namespace Model;
using ModelTest::cRecorder;
using ModelTest::cTraceCapture;

namespace {

std::string text(iStore& iStore, int32_t iId)
{
    std::string out;
    return iStore.getString(iId, out);
}

/// The value as getValueAsText gives it, a float or a string.
std::string shown(iStore& iStore, int32_t iId)
{
    std::string out;
    return getValueAsText(iStore, iId, out, -1);
}

} // namespace

TEST(ModelStore, NewObjectsAndCreateOfExistingNames)
{
    tStorePtr store = createStore(100);
    const int32_t f = store->create("Gain", kTypeFloat);
    const int32_t s = store->create("Title", kTypeString);
    EXPECT_EQ(store->getFloat(f), 0.0f);
    EXPECT_EQ(store->getType(f), kTypeFloat);
    EXPECT_EQ(text(*store, s), "");
    EXPECT_EQ(store->getStringSize(s), 1);
    EXPECT_EQ(store->getType(s), kTypeString);
    EXPECT_STREQ(store->getName(f), "Gain");
    EXPECT_EQ(store->nameToId("Gain"), f);
    EXPECT_EQ(store->nameToId("Missing"), -1);

    store->setFloat(f, 0.75f);
    EXPECT_EQ(store->create("Gain", kTypeFloat), f);
    EXPECT_EQ(store->getFloat(f), 0.75f); // type 0 keeps the value
    EXPECT_EQ(store->create("Gain", kTypeString), f);
    EXPECT_EQ(store->getType(f), kTypeString); // type 1 makes it ""
    EXPECT_EQ(text(*store, f), "");
    EXPECT_EQ(store->getObjectCount(), 4); // InstanceId, InstanceCount, Gain, Title
    EXPECT_EQ(store->getMaxObjects(), 100);
}

TEST(ModelStore, StringLengthsAndCopies)
{
    tStorePtr store = createStore(16);
    const int32_t s = store->create("S", kTypeString);
    store->setString(s, "hello", -1);
    EXPECT_EQ(store->getStringSize(s), 6); // the NUL is stored
    EXPECT_EQ(text(*store, s), "hello");

    char buffer[8];
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(store->copyString(s, buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 4), "helx"); // no NUL added

    store->setString(s, "ab\0cd", 5); // raw bytes, NUL inside
    EXPECT_EQ(store->getStringSize(s), 5);
    EXPECT_EQ(text(*store, s), "ab");
    EXPECT_EQ(store->copyString(s, buffer, 8), 5);
    EXPECT_EQ(std::memcmp(buffer, "ab\0cd", 5), 0);

    store->setString(s, "ignored", 0); // the null string
    EXPECT_EQ(store->getStringSize(s), 0);
    EXPECT_EQ(text(*store, s), "");
    EXPECT_EQ(store->getType(s), kTypeString);

    store->setString(s, "", -1); // the empty string
    EXPECT_EQ(store->getStringSize(s), 1);
}

// Equal values write nothing, tell nobody and trace nothing even with the
// monitor on; a change of kind always stores and notifies.
TEST(ModelStore, EqualValuesShortCircuitAndKindChangesNotify)
{
    cTraceCapture trace;
    tStorePtr store = createStore(16);
    cRecorder recorder;
    tObserverHandlePtr direct = store->createObserverHandle(&recorder, true);
    const int32_t id = store->create("Value", kTypeFloat);
    store->addListener(direct, id, 7, nullptr, true);
    store->setMonitor(true, nullptr);
    trace.clear();

    store->setFloat(id, 0.0f);
    EXPECT_EQ(recorder.count(), 0u);
    EXPECT_TRUE(trace.lines().empty());

    store->setFloat(id, 0.5f);
    store->setFloat(id, 0.5f);
    EXPECT_EQ(recorder.count(), 1u);
    EXPECT_TRUE(trace.contains("Model Monitor set:  Value = 0.5 (was 0)"));

    store->setString(id, "0.5", -1); // float -> string
    EXPECT_EQ(store->getType(id), kTypeString);
    store->setString(id, "0.5", -1);
    EXPECT_EQ(recorder.count(), 2u);
    EXPECT_TRUE(trace.contains("Model Monitor set:  Value = 4 0.5"));

    store->setFloat(id, 0.5f); // string -> float, same number: still a change
    EXPECT_EQ(store->getType(id), kTypeFloat);
    EXPECT_EQ(recorder.count(), 3u);
    EXPECT_EQ(recorder.calls()[0], std::make_pair(id, 7));
    store->setMonitor(false, nullptr);
}

struct sWriteStep
{
    const char* fName;
    bool fString; ///< setString of fText, else a float write
    float fValue;
    const char* fText;
    bool fQuiet; ///< setFloatFrom with the direct listener's handle
};

// A write the monitor leaves alone takes the lock-free claim, a monitored
// one the long way; step by step both must leave the same value and kind and
// tell the same listeners as often, over floats, signed zeros, NaN, strings
// and a writer's own handle.
TEST(ModelStore, LockFreeWritesCompareAndNotifyAsTheLongWay)
{
    cTraceCapture trace;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const sWriteStep steps[] = {
        {"a float", false, 0.5f, nullptr, false},
        {"the same float", false, 0.5f, nullptr, false},
        {"negative zero", false, -0.0f, nullptr, false},
        {"zero after negative zero", false, 0.0f, nullptr, false},
        {"NaN", false, nan, nullptr, false},
        {"NaN again", false, nan, nullptr, false},
        {"a string", true, 0.0f, "0.5", false},
        {"the same number as a float", false, 0.5f, nullptr, false},
        {"by the listener's own handle", false, 2.0f, nullptr, true},
        {"the same by its own handle", false, 2.0f, nullptr, true},
        {"a float after it", false, 3.0f, nullptr, false},
    };
    struct sSide
    {
        tStorePtr fStore = createStore(16);
        cRecorder fDirect;
        cRecorder fQueued;
        tObserverHandlePtr fDirectHandle = fStore->createObserverHandle(&fDirect, true);
        tObserverHandlePtr fQueuedHandle = fStore->createObserverHandle(&fQueued, false);
        int32_t fId = fStore->create("Value", kTypeFloat);
    };
    sSide claimed;
    sSide monitored;
    const std::vector<std::string> patterns = {"Value"};
    monitored.fStore->setMonitor(true, &patterns);
    for (sSide* side : {&claimed, &monitored})
    {
        side->fStore->addListener(side->fDirectHandle, side->fId, 1, nullptr, true);
        side->fStore->addListener(side->fQueuedHandle, side->fId, 2, nullptr, false);
    }
    for (const sWriteStep& step : steps)
    {
        SCOPED_TRACE(step.fName);
        for (sSide* side : {&claimed, &monitored})
        {
            if (step.fString)
                side->fStore->setString(side->fId, step.fText, -1);
            else if (step.fQuiet)
                side->fStore->setFloatFrom(side->fId, step.fValue, side->fDirectHandle);
            else
                side->fStore->setFloat(side->fId, step.fValue);
            side->fStore->sendNotifications(side->fQueuedHandle);
        }
        EXPECT_EQ(claimed.fStore->getType(claimed.fId), monitored.fStore->getType(monitored.fId));
        const float a = claimed.fStore->getFloat(claimed.fId);
        const float b = monitored.fStore->getFloat(monitored.fId);
        EXPECT_EQ(std::memcmp(&a, &b, sizeof(float)), 0) << a << " " << b;
        EXPECT_EQ(text(*claimed.fStore, claimed.fId), text(*monitored.fStore, monitored.fId));
        EXPECT_EQ(claimed.fDirect.count(), monitored.fDirect.count());
        EXPECT_EQ(claimed.fQueued.count(), monitored.fQueued.count());
    }
    // Every step changes the value but the repeated float, the zero after
    // negative zero and the repeat by the listener's handle (NaN differs
    // from itself); the direct listener misses its own handle's change.
    EXPECT_EQ(claimed.fQueued.count(), 8u);
    EXPECT_EQ(claimed.fDirect.count(), 7u);
    EXPECT_TRUE(trace.contains("Model Monitor set:  Value = 3 (was 2)"));
    monitored.fStore->setMonitor(false, nullptr);
}

TEST(ModelStore, FullStoreRefusesNewNamesOnly)
{
    cTraceCapture trace;
    tStorePtr store = createStore(3); // InstanceId and InstanceCount use two rows
    const int32_t last = store->create("Last", kTypeFloat);
    EXPECT_EQ(last, 2);
    try
    {
        store->create("OneTooMany", kTypeFloat);
        FAIL() << "create beyond the capacity must fail";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Model store full (3 objects), cannot create OneTooMany");
    }
    EXPECT_TRUE(trace.contains(" thrown at "));
    EXPECT_TRUE(trace.contains("Model store full (3 objects), cannot create OneTooMany"));
    EXPECT_EQ(store->create("Last", kTypeString), last); // existing names still work
    EXPECT_EQ(store->getObjectCount(), 3);
    EXPECT_EQ(store->nameToId("OneTooMany"), -1);
    EXPECT_THROW(createStore(1), std::runtime_error);
}

// Ids and kinds come from scripts and restored state: bad ones answer empty.
TEST(ModelStore, BadIdsAndKindsGiveEmptyAnswers)
{
    tStorePtr store = createStore(16);
    const int32_t f = store->create("F", kTypeFloat);
    const int32_t s = store->create("S", kTypeString);
    store->setFloat(f, 3.0f);
    store->setString(s, "text", -1);
    const int32_t unused = store->getObjectCount(); // inside the capacity, not created
    char buffer[8] = {};
    for (const int32_t bad : {-1, -7, unused, 15, 16, 1 << 30})
    {
        SCOPED_TRACE(bad);
        EXPECT_EQ(store->getFloat(bad), 0.0f);
        EXPECT_EQ(store->getType(bad), kTypeFloat);
        EXPECT_EQ(text(*store, bad), "");
        EXPECT_EQ(store->getStringSize(bad), 0);
        EXPECT_EQ(store->copyString(bad, buffer, 8), 0);
        EXPECT_STREQ(store->getName(bad), "");
        store->setFloat(bad, 1.0f);
        store->setString(bad, "x", -1);
        EXPECT_EQ(store->getObjectCount(), unused);
    }
    EXPECT_EQ(store->getFloat(s), 0.0f);     // float getter on a string
    EXPECT_EQ(text(*store, f), "");          // string getters on a float
    EXPECT_EQ(store->getStringSize(f), 0);
    EXPECT_EQ(store->copyString(f, buffer, 8), 0);
    EXPECT_EQ(store->getFloat(f), 3.0f);
}

TEST(ModelStore, InstanceIdsAndCountsAcrossStores)
{
    const int32_t before = createStore(8)->getStoreCount() - 1; // live stores besides ours
    tStorePtr a = createStore(8);
    const float firstId = a->getFloat(a->nameToId("InstanceId"));
    EXPECT_EQ(a->getFloat(a->nameToId("InstanceCount")), before + 1.0f);

    tStorePtr b = createStore(8);
    EXPECT_EQ(b->getFloat(b->nameToId("InstanceId")), firstId + 1);
    EXPECT_EQ(a->getFloat(a->nameToId("InstanceCount")), before + 2.0f);
    EXPECT_EQ(b->getFloat(b->nameToId("InstanceCount")), before + 2.0f);

    a.reset();
    EXPECT_EQ(b->getFloat(b->nameToId("InstanceCount")), before + 1.0f);
    tStorePtr c = createStore(8);
    EXPECT_EQ(c->getFloat(c->nameToId("InstanceId")), firstId + 2); // never reused
    EXPECT_EQ(b->getFloat(b->nameToId("InstanceCount")), before + 2.0f);
    EXPECT_EQ(c->getStoreCount(), before + 2);
}

TEST(ModelStore, CrossStoreReadsAndWritesFollowTheName)
{
    tStorePtr a = createStore(8);
    tStorePtr b = createStore(8);
    tStorePtr c = createStore(8);
    const int32_t idA = a->create("Shared", kTypeFloat);
    c->create("Pad", kTypeFloat); // different id in the third store
    const int32_t idC = c->create("Shared", kTypeFloat);
    a->setFloat(idA, 1.5f);
    c->setFloat(idC, 2.5f);

    std::vector<float> values;
    a->getFloatFromAllStores(idA, values);
    ASSERT_EQ(values.size(), static_cast<size_t>(a->getStoreCount()));
    // The last three stores are ours, in construction order.
    const size_t n = values.size();
    EXPECT_EQ(values[n - 3], 1.5f);
    EXPECT_EQ(values[n - 2], 0.0f);
    EXPECT_EQ(values[n - 1], 2.5f);

    c->setFloatInAllStores(idC, 4.0f);
    EXPECT_EQ(a->getFloat(idA), 4.0f);
    EXPECT_EQ(b->nameToId("Shared"), -1);

    const int32_t tA = a->create("Name", kTypeString);
    const int32_t tB = b->create("Name", kTypeString);
    b->setStringInAllStores(tB, "all");
    std::vector<std::string> texts;
    a->getStringFromAllStores(tA, texts);
    EXPECT_EQ(texts[n - 3], "all");
    EXPECT_EQ(texts[n - 2], "all");
    EXPECT_EQ(texts[n - 1], "");
}

TEST(ModelStore, MonitorPatternsSelectObjects)
{
    tStorePtr store = createStore(16);
    const int32_t a = store->create("Layer1/Gain", kTypeFloat);
    const int32_t b = store->create("Filter.Cutoff", kTypeFloat);
    const int32_t c = store->create("Other", kTypeFloat);
    const std::vector<std::string> patterns = {"Gain", "Cut"};
    store->setMonitor(true, &patterns);
    EXPECT_TRUE(store->isMonitored(a)); // the tail of a name counts
    EXPECT_TRUE(store->isMonitored(b));
    EXPECT_FALSE(store->isMonitored(c));
    EXPECT_FALSE(store->isMonitored(c)); // cached answer
    store->setMonitor(true, nullptr);
    EXPECT_TRUE(store->isMonitored(c));
    EXPECT_TRUE(store->setMonitorEnabled(false));
    EXPECT_FALSE(store->isMonitored(a));
    EXPECT_FALSE(store->setMonitorEnabled(false));
}

// While a reader holds the current version pinned, the first set still
// completes; the second waits until the reader lets go.
TEST(ModelStoreConcurrency, WriterWaitsOnlyWhileBothVersionsAreTaken)
{
    auto store = std::static_pointer_cast<cStore>(createStore(8));
    const int32_t id = store->create("X", kTypeFloat);
    const int32_t pinned = cStoreTestAccess::pinCurrentVersion(*store, id);
    store->setFloat(id, 1.0f);
    EXPECT_EQ(store->getFloat(id), 1.0f);

    std::atomic<bool> done{false};
    std::thread writer([&] {
        store->setFloat(id, 2.0f);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(done.load());
    EXPECT_EQ(store->getFloat(id), 1.0f);
    cStoreTestAccess::unpinVersion(*store, id, pinned);
    writer.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(store->getFloat(id), 2.0f);
}

// The same on a thread that must not wait (an audio thread, or a host's
// parameter change in a no-wait scope): the second float set cannot wait for
// the reader (here the test's own thread, so a wait would never end). It
// parks the float in the object: it returns at once, every thread reads it
// and the listeners are told at once; nothing is left for a retry, and the
// next set with a free version replaces it.
TEST(ModelStoreConcurrency, AFloatThatAReaderHoldsUpOnAThreadThatMustNotWaitIsParkedForEveryReader)
{
    struct sCase
    {
        const char* fName;
        std::function<void(iStore&, int32_t, const tObserverHandlePtr&, float)> fSet;
        bool fAudioThread;
        bool fWriterHears;
    };
    const sCase cases[] = {
        {"setFloat on an audio thread",
         [](iStore& ioStore, int32_t iId, const tObserverHandlePtr&, float iValue) { ioStore.setFloat(iId, iValue); },
         true, true},
        {"setFloatFrom on an audio thread",
         [](iStore& ioStore, int32_t iId, const tObserverHandlePtr& iWriter, float iValue) {
             ioStore.setFloatFrom(iId, iValue, iWriter);
         },
         true, false},
        {"setFloat in a no-wait scope",
         [](iStore& ioStore, int32_t iId, const tObserverHandlePtr&, float iValue) { ioStore.setFloat(iId, iValue); },
         false, true},
    };
    for (const sCase& test : cases)
    {
        SCOPED_TRACE(test.fName);
        auto store = std::static_pointer_cast<cStore>(createStore(8));
        const int32_t id = store->create("X", kTypeFloat);
        cRecorder editor;
        cRecorder own;
        tObserverHandlePtr editorHandle = store->createObserverHandle(&editor, false);
        tObserverHandlePtr writer = store->createObserverHandle(&own, false);
        store->addListener(editorHandle, id, 0, nullptr, false);
        store->addListener(writer, id, 0, nullptr, false);

        const int32_t pinned = cStoreTestAccess::pinCurrentVersion(*store, id);
        {
            std::optional<TakThreads::AudioThreadScope> audioThread;
            std::optional<TakThreads::NoWaitScope> noWait;
            if (test.fAudioThread)
                audioThread.emplace();
            else
                noWait.emplace();
            test.fSet(*store, id, writer, 1.0f);
            test.fSet(*store, id, writer, 2.0f); // parked
            EXPECT_EQ(shown(*store, id), "2");
            EXPECT_EQ(store->retryHeldBackSets(), 0);
        }
        std::string seen;
        std::thread other([&] { seen = shown(*store, id); });
        other.join();
        EXPECT_EQ(seen, "2");
        EXPECT_EQ(store->sendNotifications(editorHandle), 1);
        EXPECT_EQ(store->sendNotifications(writer), test.fWriterHears ? 1 : 0);
        cStoreTestAccess::unpinVersion(*store, id, pinned);
        EXPECT_EQ(shown(*store, id), "2");
        store->setFloat(id, 3.0f); // a version again
        EXPECT_EQ(shown(*store, id), "3");
        EXPECT_EQ(store->getType(id), kTypeFloat);
        EXPECT_EQ(store->sendNotifications(editorHandle), 1);
    }
}

// An audio thread's text cannot be parked: it is held back. The set returns
// at once; the audio thread reads its own text, every other thread and the
// listeners stay as they were until the reader lets go and the next batch's
// retry writes it.
TEST(ModelStoreConcurrency, AnAudioThreadsTextThatAReaderHoldsUpReturnsAndLandsOnceTheReaderLetsGo)
{
    auto store = std::static_pointer_cast<cStore>(createStore(8));
    const int32_t id = store->create("X", kTypeString);
    cRecorder editor;
    tObserverHandlePtr editorHandle = store->createObserverHandle(&editor, false);
    store->addListener(editorHandle, id, 0, nullptr, false);

    const int32_t pinned = cStoreTestAccess::pinCurrentVersion(*store, id);
    {
        TakThreads::AudioThreadScope audioThread;
        store->setString(id, "1", -1);
        store->setString(id, "2", -1);
        EXPECT_EQ(shown(*store, id), "2");
        EXPECT_EQ(store->retryHeldBackSets(), 1);
        EXPECT_EQ(shown(*store, id), "2");
    }
    EXPECT_EQ(shown(*store, id), "1");
    EXPECT_EQ(store->sendNotifications(editorHandle), 1);
    cStoreTestAccess::unpinVersion(*store, id, pinned);
    EXPECT_EQ(shown(*store, id), "1");
    EXPECT_EQ(store->retryHeldBackSets(), 1); // only an audio thread writes them
    {
        TakThreads::AudioThreadScope audioThread;
        EXPECT_EQ(store->retryHeldBackSets(), 0);
    }
    EXPECT_EQ(shown(*store, id), "2");
    EXPECT_EQ(store->sendNotifications(editorHandle), 1);
    EXPECT_EQ(store->retryHeldBackSets(), 0);
    EXPECT_EQ(shown(*store, id), "2");
}

namespace {

/// One set of a test step: a number as a float or as its text; 0, none.
struct sSet
{
    int fValue = 0;
    bool fText = false;
};

void apply(iStore& ioStore, int32_t iId, const sSet& iSet)
{
    if (iSet.fValue == 0)
        return;
    if (iSet.fText)
        ioStore.setString(iId, std::to_string(iSet.fValue).c_str(), -1);
    else
        ioStore.setFloat(iId, static_cast<float>(iSet.fValue));
}

} // namespace

// What becomes of a held-back text (1 is current, 2 held back) by what
// happens before the retry: only a set that came later replaces it, even one
// of the value the store shows at that moment (its own or another thread's).
// What the audio thread reads before the retry is what the retry leaves. The
// text is live while the row's count of sets stands, so each case runs with
// the count starting at 0 and just below its wrap: the 1, the hold and the
// later set then take the count across the wrap at each step, and a float
// set there must still read exactly what was set.
TEST(ModelStoreConcurrency, AHeldBackTextGivesWayToEveryLaterSetOfItsObject)
{
    struct sCase
    {
        const char* fName;
        sSet fWhileHeld; // on the audio thread, the reader still holding
        sSet fAfter;     // on another thread, the reader gone
        const char* fLanded;
        size_t fToldOnRetry;
    };
    const sCase cases[] = {
        {"nothing else", {}, {}, "2", 1},
        {"the audio thread sets a newer text", {3, true}, {}, "3", 1},
        {"the audio thread sets the text the store shows", {1, true}, {}, "1", 0},
        {"the audio thread sets a float (parked)", {6}, {}, "6", 0},
        {"another thread sets a float", {}, {4}, "4", 0},
        {"another thread sets the held-back text", {}, {2, true}, "2", 0},
        {"another thread sets the text the store shows", {}, {1, true}, "1", 0},
        {"another thread sets another text", {}, {5, true}, "5", 0},
    };
    const uint32_t startCounts[] = {0, cStoreTestAccess::kSetsWrap - 2, cStoreTestAccess::kSetsWrap - 1};
    for (const uint32_t start : startCounts)
        for (const sCase& test : cases)
        {
            SCOPED_TRACE(test.fName);
            SCOPED_TRACE("the row's count of sets starting at " + std::to_string(start));
            auto store = std::static_pointer_cast<cStore>(createStore(8));
            const int32_t id = store->create("X", kTypeFloat);
            cStoreTestAccess::setSetCount(*store, id, start);
            cRecorder editor;
            tObserverHandlePtr editorHandle = store->createObserverHandle(&editor, true);
            const int32_t pinned = cStoreTestAccess::pinCurrentVersion(*store, id);
            {
                TakThreads::AudioThreadScope audioThread;
                apply(*store, id, {1, true});
                apply(*store, id, {2, true});
                EXPECT_EQ(shown(*store, id), "2"); // its own held text
                apply(*store, id, test.fWhileHeld);
                EXPECT_EQ(shown(*store, id), test.fWhileHeld.fValue != 0 ? test.fLanded : "2");
            }
            cStoreTestAccess::unpinVersion(*store, id, pinned);
            apply(*store, id, test.fAfter);
            store->addListener(editorHandle, id, 0, nullptr, true);
            {
                TakThreads::AudioThreadScope audioThread;
                EXPECT_EQ(shown(*store, id), test.fLanded);
                EXPECT_EQ(store->retryHeldBackSets(), 0);
            }
            EXPECT_EQ(shown(*store, id), test.fLanded);
            if (store->getType(id) == kTypeFloat)
            {
                EXPECT_EQ(store->getFloat(id), std::stof(test.fLanded)); // "%g" would hide a stray bit
            }
            EXPECT_EQ(editor.count(), test.fToldOnRetry);
        }
}

// Each way a set takes effect raises the row's count of sets, which wraps to
// 0 past its 28 bits while the float beside it in the state word stays as it
// was set. Made with the count one below the wrap, the set is read exactly by
// its own thread and by another, the count reads 0, and the next set takes it
// to 1. The floats' four lowest bits are 1010: a count that spilled over its
// field into the float (the lowest bit), or was read with the float's bits
// (the four lowest), would show.
TEST(ModelStoreConcurrency, ASetAcrossTheWrapOfTheRowsCountReadsAsSet)
{
    struct sCase
    {
        const char* fName;
        uint32_t fSetsBefore; ///< sets of the case that take effect before the one that wraps
        std::function<void(cStore&, int32_t)> fSets;
        const char* fText; ///< what is read as text; null: a float, fFloat
        float fFloat;
    };
    const sCase cases[] = {
        {"a float in a free version", 0, [](cStore& ioStore, int32_t iId) { ioStore.setFloat(iId, 0.3f); },
         nullptr, 0.3f},
        {"a float parked on a thread that must not wait", 1,
         [](cStore& ioStore, int32_t iId) {
             const int32_t pinned = cStoreTestAccess::pinCurrentVersion(ioStore, iId);
             {
                 TakThreads::NoWaitScope noWait;
                 ioStore.setFloat(iId, 0.6f);
                 ioStore.setFloat(iId, 1.2f);
                 EXPECT_EQ(cStoreTestAccess::keptAside(ioStore), 1); // parked
             }
             cStoreTestAccess::unpinVersion(ioStore, iId, pinned);
         },
         nullptr, 1.2f},
        {"a text", 0, [](cStore& ioStore, int32_t iId) { ioStore.setString(iId, "wrapped", -1); }, "wrapped", 0.0f},
        {"an audio thread's text held back, then landed by the retry", 1,
         [](cStore& ioStore, int32_t iId) {
             const int32_t pinned = cStoreTestAccess::pinCurrentVersion(ioStore, iId);
             TakThreads::AudioThreadScope audioThread;
             ioStore.setString(iId, "1", -1);
             ioStore.setString(iId, "held", -1);
             EXPECT_EQ(ioStore.retryHeldBackSets(), 1); // held back
             EXPECT_EQ(text(ioStore, iId), "held");
             cStoreTestAccess::unpinVersion(ioStore, iId, pinned);
             EXPECT_EQ(ioStore.retryHeldBackSets(), 0);
         },
         "held", 0.0f},
    };
    for (const sCase& test : cases)
    {
        SCOPED_TRACE(test.fName);
        auto store = std::static_pointer_cast<cStore>(createStore(8));
        const int32_t id = store->create("X", kTypeFloat);
        cStoreTestAccess::setSetCount(*store, id, cStoreTestAccess::kSetsWrap - 1 - test.fSetsBefore);
        test.fSets(*store, id);
        EXPECT_EQ(cStoreTestAccess::setsOf(*store, id), 0u);
        const auto expectAsSet = [&](const char* iWho) {
            SCOPED_TRACE(iWho);
            EXPECT_EQ(store->getType(id), test.fText != nullptr ? kTypeString : kTypeFloat);
            EXPECT_EQ(text(*store, id), test.fText != nullptr ? test.fText : "");
            EXPECT_EQ(store->getFloat(id), test.fFloat);
        };
        expectAsSet("the setting thread");
        std::thread other([&] { expectAsSet("another thread"); });
        other.join();
        store->setFloat(id, 2.4f);
        EXPECT_EQ(cStoreTestAccess::setsOf(*store, id), 1u);
        EXPECT_EQ(store->getFloat(id), 2.4f);
    }
}

// The audio thread's readers saw its 2 (a text held back, or a float parked
// while the version is held); a later set of 1, by another thread, wins over
// it and so is a change for them: a listener on the audio side is told, and
// a wrap that cached the 2 reads the 1 again instead of keeping a value that
// lost. Each way a set takes (a float, a text, the monitor's line) has a turn.
TEST(ModelStoreConcurrency, ASetThatWinsOverAHeldBackSetWithTheValueShownTellsTheListeners)
{
    struct sCase
    {
        const char* fName;
        bool fText;
        bool fMonitor;
    };
    const sCase cases[] = {
        {"float", false, false},
        {"text", true, false},
        {"float, the monitor on", false, true},
    };
    for (const sCase& test : cases)
    {
        SCOPED_TRACE(test.fName);
        cTraceCapture trace;
        auto store = std::static_pointer_cast<cStore>(createStore(8));
        const int32_t id = store->create("X", kTypeFloat);
        if (test.fMonitor)
            store->setMonitor(true, nullptr);
        tObserverHandlePtr audioHandle = store->createObserverHandle(nullptr, false);
        cFloatWrap wrap;
        wrap.bind(store, id, audioHandle);
        const int32_t pinned = cStoreTestAccess::pinCurrentVersion(*store, id);
        {
            TakThreads::AudioThreadScope audioThread;
            apply(*store, id, {1, test.fText});
            apply(*store, id, {2, test.fText}); // held back
            EXPECT_EQ(store->sendNotifications(audioHandle), 1);
            EXPECT_EQ(shown(*store, id), "2");
            EXPECT_EQ(wrap.get(), test.fText ? 0.0f : 2.0f);
        }
        cStoreTestAccess::unpinVersion(*store, id, pinned);
        apply(*store, id, {1, test.fText});
        {
            TakThreads::AudioThreadScope audioThread;
            EXPECT_EQ(store->sendNotifications(audioHandle), 1);
            EXPECT_EQ(shown(*store, id), "1");
            EXPECT_EQ(wrap.get(), test.fText ? 0.0f : 1.0f);
            EXPECT_EQ(store->retryHeldBackSets(), 0);
        }
        EXPECT_EQ(shown(*store, id), "1");
    }
}

// While its set waits for the reader, the audio thread reads what it set
// through every getter, floats and strings and a change of kind alike: a
// text held back, which another thread reads only once it lands, or a float
// parked, which every thread reads at once. Read-modify-write on the audio
// thread (a position advanced every batch) so loses no step.
TEST(ModelStoreConcurrency, AnAudioThreadReadsItsOwnHeldBackSetThroughEveryGetter)
{
    struct sCase
    {
        const char* fName;
        std::function<void(iStore&, int32_t)> fFirst;
        std::function<void(iStore&, int32_t)> fHeld;
        int32_t fType;
        float fFloat;
        const char* fText;
        int32_t fSize;
        bool fHeldBack; // else parked
    };
    const sCase cases[] = {
        {"float", [](iStore& ioStore, int32_t iId) { ioStore.setFloat(iId, 1.0f); },
         [](iStore& ioStore, int32_t iId) { ioStore.setFloat(iId, 2.5f); }, kTypeFloat, 2.5f, "", 0, false},
        {"string", [](iStore& ioStore, int32_t iId) { ioStore.setString(iId, "one", -1); },
         [](iStore& ioStore, int32_t iId) { ioStore.setString(iId, "held", -1); }, kTypeString, 0.0f, "held", 5,
         true},
        {"float over a string", [](iStore& ioStore, int32_t iId) { ioStore.setString(iId, "one", -1); },
         [](iStore& ioStore, int32_t iId) { ioStore.setFloat(iId, 3.0f); }, kTypeFloat, 3.0f, "", 0, false},
        {"string over a float", [](iStore& ioStore, int32_t iId) { ioStore.setFloat(iId, 1.0f); },
         [](iStore& ioStore, int32_t iId) { ioStore.setString(iId, "held", -1); }, kTypeString, 0.0f, "held", 5,
         true},
    };
    for (const sCase& test : cases)
    {
        SCOPED_TRACE(test.fName);
        auto store = std::static_pointer_cast<cStore>(createStore(8));
        const int32_t id = store->create("X", kTypeFloat);
        const int32_t other = store->create("Y", kTypeFloat);
        const int32_t pinned = cStoreTestAccess::pinCurrentVersion(*store, id);
        std::string before;
        {
            TakThreads::AudioThreadScope audioThread;
            test.fFirst(*store, id);
            before = shown(*store, id);
            test.fHeld(*store, id);
            EXPECT_EQ(store->retryHeldBackSets(), test.fHeldBack ? 1 : 0);
            EXPECT_EQ(store->getType(id), test.fType);
            EXPECT_EQ(store->getFloat(id), test.fFloat);
            EXPECT_EQ(text(*store, id), test.fText);
            EXPECT_EQ(store->getStringSize(id), test.fSize);
            char bytes[8] = {};
            EXPECT_EQ(store->copyString(id, bytes, sizeof(bytes)), test.fSize);
            EXPECT_STREQ(bytes, test.fText);
            EXPECT_EQ(store->getFloat(other), 0.0f); // other objects as they are
        }
        std::string seen;
        std::thread editor([&] { seen = shown(*store, id); });
        editor.join();
        if (test.fHeldBack)
            EXPECT_EQ(seen, before);
        else
            EXPECT_EQ(seen, test.fFloat == 2.5f ? "2.5" : "3");
        cStoreTestAccess::unpinVersion(*store, id, pinned);
        {
            TakThreads::AudioThreadScope audioThread;
            store->retryHeldBackSets();
        }
        EXPECT_EQ(store->getType(id), test.fType);
        EXPECT_EQ(text(*store, id), test.fText);
        EXPECT_EQ(store->getFloat(id), test.fFloat);
    }

    // Three steps of +64, the second and third held back, give 192.
    auto store = std::static_pointer_cast<cStore>(createStore(8));
    const int32_t position = store->create("Position", kTypeFloat);
    const int32_t pinned = cStoreTestAccess::pinCurrentVersion(*store, position);
    {
        TakThreads::AudioThreadScope audioThread;
        for (int step = 0; step < 3; ++step)
            store->setFloat(position, store->getFloat(position) + 64.0f);
        EXPECT_EQ(store->getFloat(position), 192.0f);
    }
    cStoreTestAccess::unpinVersion(*store, position, pinned);
    {
        TakThreads::AudioThreadScope audioThread;
        EXPECT_EQ(store->retryHeldBackSets(), 0);
    }
    EXPECT_EQ(store->getFloat(position), 192.0f);
}

// Many objects held back at once (more than any fixed table would hold):
// none makes the audio thread wait, and each lands at the retry. Floats of
// as many objects park, each in its own object, with nothing to retry.
TEST(ModelStoreConcurrency, EveryObjectOfTheStoreCanHaveAHeldBackText)
{
    constexpr int32_t kObjects = 600;
    auto store = std::static_pointer_cast<cStore>(createStore(2 * kObjects + 2));
    std::vector<int32_t> texts;
    std::vector<int32_t> floats;
    std::vector<std::pair<int32_t, int32_t>> pins;
    for (int32_t i = 0; i < kObjects; ++i)
    {
        texts.push_back(store->create(("T" + std::to_string(i)).c_str(), kTypeString));
        floats.push_back(store->create(("F" + std::to_string(i)).c_str(), kTypeFloat));
        for (const int32_t id : {texts.back(), floats.back()})
            pins.emplace_back(id, cStoreTestAccess::pinCurrentVersion(*store, id));
    }
    {
        TakThreads::AudioThreadScope audioThread;
        for (int32_t i = 0; i < kObjects; ++i)
        {
            store->setString(texts[i], "1", -1);
            store->setString(texts[i], std::to_string(i + 2).c_str(), -1);
            store->setFloat(floats[i], 1.0f);
            store->setFloat(floats[i], static_cast<float>(i + 2));
        }
        EXPECT_EQ(store->retryHeldBackSets(), kObjects);
    }
    for (int32_t i = 0; i < kObjects; ++i)
        EXPECT_EQ(store->getFloat(floats[i]), static_cast<float>(i + 2));
    for (const auto& [id, version] : pins)
        cStoreTestAccess::unpinVersion(*store, id, version);
    {
        TakThreads::AudioThreadScope audioThread;
        EXPECT_EQ(store->retryHeldBackSets(), 0);
    }
    for (int32_t i = 0; i < kObjects; ++i)
    {
        EXPECT_EQ(text(*store, texts[i]), std::to_string(i + 2));
        EXPECT_EQ(store->getFloat(floats[i]), static_cast<float>(i + 2));
    }
}

// An audio thread's text is held back and goes at a retry (it lands, another
// thread's later set drops it, or the audio thread cancels it by setting what
// the object shows), and a second text of the object is held back later: the
// audio thread reads that one back, and once the reader lets go the retry
// lands it. The first entry is gone from the table, so a row that still named
// it would keep the second text where neither the reads nor the retry look.
TEST(ModelStoreConcurrency, AnObjectsTextHeldBackAfterItsFirstEntryWentIsReadBackAndLands)
{
    struct sCase
    {
        const char* fName;
        const char* fCancelledBy;  ///< the audio thread's set of what the object shows, or none
        const char* fDroppedBy;    ///< another thread's set once the reader let go, or none
        const char* fShownBetween; ///< what the object shows after the first retry
    };
    const sCase cases[] = {{"the first text landed", nullptr, nullptr, "2"},
                           {"another thread's later set dropped the first text", nullptr, "3", "3"},
                           {"the audio thread cancelled the first text", "1", nullptr, "1"}};
    for (const sCase& test : cases)
    {
        SCOPED_TRACE(test.fName);
        auto store = std::static_pointer_cast<cStore>(createStore(8));
        const int32_t id = store->create("X", kTypeString);
        // The shown text, then one held back while a reader holds the version.
        const auto holdBack = [&](const char* iShown, const char* iHeld) {
            const int32_t pinned = cStoreTestAccess::pinCurrentVersion(*store, id);
            TakThreads::AudioThreadScope audioThread;
            store->setString(id, iShown, -1);
            store->setString(id, iHeld, -1);
            EXPECT_EQ(text(*store, id), iHeld);
            EXPECT_EQ(store->retryHeldBackSets(), 1);
            return pinned;
        };
        const auto retry = [&] {
            TakThreads::AudioThreadScope audioThread;
            return store->retryHeldBackSets();
        };
        int32_t pinned = holdBack("1", "2");
        if (test.fCancelledBy != nullptr)
        {
            TakThreads::AudioThreadScope audioThread;
            store->setString(id, test.fCancelledBy, -1);
        }
        cStoreTestAccess::unpinVersion(*store, id, pinned);
        if (test.fDroppedBy != nullptr)
            store->setString(id, test.fDroppedBy, -1);
        EXPECT_EQ(retry(), 0);
        EXPECT_EQ(text(*store, id), test.fShownBetween);

        pinned = holdBack("4", "5");
        EXPECT_EQ(text(*store, id), "4");
        cStoreTestAccess::unpinVersion(*store, id, pinned);
        EXPECT_EQ(retry(), 0);
        EXPECT_EQ(text(*store, id), "5");
    }
}

namespace {

/// Runs its step once, at the first beforePin of the hooked pin.
struct sPinHooks
{
    std::function<void(cStoreRow&, int32_t)> fBefore;
    std::function<void(cStoreRow&, int32_t)> fAfter;
    void beforePin(cStoreRow& ioRow, int32_t iVersion)
    {
        if (fBefore)
            std::exchange(fBefore, nullptr)(ioRow, iVersion);
    }
    void afterPin(cStoreRow& ioRow, int32_t iVersion)
    {
        if (fAfter)
            std::exchange(fAfter, nullptr)(ioRow, iVersion);
    }
};

} // namespace

// A reader of a text reads the current index (version 0, holding "0"), and
// before it pins that version a writer moves the object on to "2" in version
// 1, retiring 0, and a second writer claims 0 again and fills it with "3" but
// has not yet published it. The reader's pin of 0 succeeds; it may keep it
// only if 0 has become current by the time it checks. Kept too early, it
// would read "3", which the store does not yet show, and the next read the
// older "2". A float is read from the state word and pins nothing, so no
// writer can move on in the middle of its read.
TEST(ModelStoreConcurrency, AReaderKeepsAPinOnlyOnTheVersionThatIsCurrent)
{
    struct sCase
    {
        const char* fName;
        bool fPublishBeforeTheCheck; ///< the second writer publishes between the pin and its check
        const char* fRead;
    };
    const sCase cases[] = {
        {"the second writer publishes after the read", false, "2"},
        {"the second writer publishes before the reader's check", true, "3"},
    };
    auto textOf = [](const cValue& iValue) {
        std::string out;
        return iValue.fIsObject ? static_cast<const iString*>(iValue.fObject)->getString(out) : out;
    };
    for (const sCase& test : cases)
    {
        SCOPED_TRACE(test.fName);
        auto store = std::static_pointer_cast<cStore>(createStore(8));
        const int32_t id = store->create("X", kTypeString);
        store->setString(id, "0", -1); // version 0
        // The second writer's steps, by hand: claim and fill (below), then
        // publish version 0 and retire version 1.
        const auto publish = [](cStoreRow& ioRow) {
            ioRow.fState.store(cRowState(ioRow.fState.load()).published(0, ioRow.fVersions[0].read()).bits());
            if (TakThreads::atomicDecrement(ioRow.fPins[1]) == 1)
            {
                ioRow.fVersions[1].write().clear();
                ioRow.fPins[1].store(0);
            }
        };
        cStoreRow* hookedRow = nullptr;
        sPinHooks hooks;
        hooks.fBefore = [&](cStoreRow& ioRow, int32_t iVersion) {
            ASSERT_EQ(iVersion, 0);
            hookedRow = &ioRow;
            store->setString(id, "2", -1); // the first writer: "2" in version 1, version 0 freed
            ASSERT_TRUE(TakThreads::atomicCompareExchange(ioRow.fPins[0], 0, 1));
            ioRow.fVersions[0].write() = cValue(new cString("3", 2));
            ioRow.fPins[0].store(2);
        };
        if (test.fPublishBeforeTheCheck)
            hooks.fAfter = [&](cStoreRow& ioRow, int32_t) { publish(ioRow); };
        int32_t version = -2;
        const cValue read = cStoreTestAccess::readWith(*store, id, hooks, version);
        ASSERT_NE(hookedRow, nullptr);
        EXPECT_EQ(textOf(read), test.fRead);
        EXPECT_EQ(version, test.fPublishBeforeTheCheck ? 0 : 1);
        if (!test.fPublishBeforeTheCheck)
            publish(*hookedRow);
        EXPECT_EQ(text(*store, id), "3");
    }
    {
        SCOPED_TRACE("a float");
        auto store = std::static_pointer_cast<cStore>(createStore(8));
        const int32_t id = store->create("X", kTypeFloat);
        store->setFloat(id, 2.0f);
        bool pinned = false;
        sPinHooks hooks;
        hooks.fBefore = [&](cStoreRow&, int32_t) { pinned = true; };
        int32_t version = -2;
        const cValue read = cStoreTestAccess::readWith(*store, id, hooks, version);
        EXPECT_FALSE(pinned);
        EXPECT_EQ(version, -1);
        EXPECT_FALSE(read.fIsObject);
        EXPECT_EQ(read.fFloat, 2.0f);
    }
}

// While another thread holds an object's listener lock for writing (a
// registration coming or going), an audio thread's set lands without waiting
// for it; its notification waits, coalesced, for the first retry after the
// lock is let go, and goes to the registrations as they are then: one
// removed meanwhile is never called.
TEST(ModelStoreConcurrency, AnAudioThreadsNotificationHeldUpByARegistrationIsDeliveredByTheNextRetry)
{
    auto store = std::static_pointer_cast<cStore>(createStore(8));
    const int32_t id = store->create("X", kTypeFloat);
    cRecorder direct;
    cRecorder queued;
    cRecorder leaving;
    tObserverHandlePtr directHandle = store->createObserverHandle(&direct, true);
    tObserverHandlePtr queuedHandle = store->createObserverHandle(&queued, false);
    tObserverHandlePtr leavingHandle = store->createObserverHandle(&leaving, true);
    store->addListener(directHandle, id, 1, nullptr, true);
    store->addListener(queuedHandle, id, 2, nullptr, false);
    store->addListener(leavingHandle, id, 3, nullptr, true);

    std::atomic<int> step{0};
    std::thread registrar([&] {
        cStoreTestAccess::listenerLockOf(*store, id).enterWrite();
        step = 1;
        while (step.load() != 2)
            std::this_thread::yield();
        cStoreTestAccess::listenerLockOf(*store, id).exitWrite();
        step = 3;
    });
    while (step.load() != 1)
        std::this_thread::yield();
    {
        TakThreads::AudioThreadScope audioThread;
        store->setFloat(id, 1.0f);
        store->setFloat(id, 2.0f);
        EXPECT_EQ(store->getFloat(id), 2.0f);
        EXPECT_EQ(store->retryHeldBackSets(), 1); // the lock is still held
    }
    EXPECT_EQ(store->getFloat(id), 2.0f);
    EXPECT_EQ(direct.count(), 0u);
    EXPECT_EQ(store->sendNotifications(queuedHandle), 0);
    step = 2;
    registrar.join();
    store->removeListener(leavingHandle, id, 3, nullptr);
    {
        TakThreads::AudioThreadScope audioThread;
        EXPECT_EQ(store->retryHeldBackSets(), 0);
    }
    EXPECT_EQ(direct.calls(), (std::vector<std::pair<int32_t, int32_t>>{{id, 1}}));
    EXPECT_EQ(store->sendNotifications(queuedHandle), 1);
    EXPECT_EQ(leaving.count(), 0u);
}

// A direct listener told by a retry retries itself (its set was held back,
// say). That inner retry tells and compacts the table under the outer one,
// and a notification a registration holds up again stays in it: the outer
// retry must find only entries still to do where it goes on, never the place
// an entry was moved from.
TEST(ModelStoreConcurrency, ARetryFromAListenerOfARetryLeavesNoStaleEntryBehind)
{
    auto store = std::static_pointer_cast<cStore>(createStore(8));
    const int32_t a = store->create("A", kTypeFloat);
    const int32_t b = store->create("B", kTypeFloat);
    const int32_t c = store->create("C", kTypeFloat);
    class cRetrying : public iObserver
    {
    public:
        explicit cRetrying(cStore& ioStore) : fStore(ioStore) {}
        void objectChanged(int32_t, int32_t) override { fRetried.push_back(fStore.retryHeldBackSets()); }
        cStore& fStore;
        std::vector<int32_t> fRetried;
    };
    cRetrying retrying(*store);
    cRecorder others;
    tObserverHandlePtr handle = store->createObserverHandle(&others, true);
    store->addListener(handle, a, 0, &retrying, true);
    store->addListener(handle, b, 1, nullptr, true);
    store->addListener(handle, c, 2, nullptr, true);

    // The registrations under way: all three objects, then B alone, then none.
    std::atomic<int> step{0};
    std::thread registrar([&] {
        for (const int32_t id : {a, b, c})
            cStoreTestAccess::listenerLockOf(*store, id).enterWrite();
        step = 1;
        while (step.load() != 2)
            std::this_thread::yield();
        cStoreTestAccess::listenerLockOf(*store, a).exitWrite();
        cStoreTestAccess::listenerLockOf(*store, c).exitWrite();
        step = 3;
        while (step.load() != 4)
            std::this_thread::yield();
        cStoreTestAccess::listenerLockOf(*store, b).exitWrite();
    });
    while (step.load() != 1)
        std::this_thread::yield();
    TakThreads::AudioThreadScope audioThread;
    for (const int32_t id : {a, b, c})
        store->setFloat(id, 1.0f);
    EXPECT_EQ(store->retryHeldBackSets(), 3);
    step = 2;
    while (step.load() != 3)
        std::this_thread::yield();
    EXPECT_EQ(store->retryHeldBackSets(), 1); // B's registration is still under way
    EXPECT_EQ(retrying.fRetried, std::vector<int32_t>{1});
    EXPECT_EQ(others.calls(), (std::vector<std::pair<int32_t, int32_t>>{{c, 2}}));
    step = 4;
    registrar.join();
    EXPECT_EQ(store->retryHeldBackSets(), 0);
    EXPECT_EQ(others.calls(), (std::vector<std::pair<int32_t, int32_t>>{{c, 2}, {b, 1}}));
}

TEST(ModelStore, FreeFunctions)
{
    cTraceCapture trace;
    tStorePtr store = createStore(16);
    try
    {
        nameToIdOrThrow(store, "Nope");
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "No such model param: Nope");
    }
    EXPECT_TRUE(trace.contains("No such model param: Nope"));

    const int32_t f = findOrCreateFloat(*store, "Delay", "Default", 0.25f);
    EXPECT_STREQ(store->getName(f), "Delay.Default");
    EXPECT_EQ(store->getFloat(f), 0.25f);
    EXPECT_EQ(findOrCreateFloat(*store, "Delay", "Default", 0.9f), f);
    EXPECT_EQ(store->getFloat(f), 0.25f); // an existing object is left alone
    const int32_t s = findOrCreateString(*store, "Preset", "Default", "Init");
    EXPECT_EQ(text(*store, s), "Init");
    EXPECT_EQ(findOrCreateString(*store, "Preset", "Default", "Other"), s);
    EXPECT_EQ(text(*store, s), "Init");

    std::string out;
    store->setFloat(f, 0.125f);
    EXPECT_EQ(getValueAsText(*store, f, out, -1), "0.125");
    EXPECT_EQ(getValueAsText(*store, f, out, 3), "0.1");
    EXPECT_EQ(getValueAsText(*store, s, out, 10), "Init");
    EXPECT_EQ(getValueAsText(*store, s, out, 2), "In");
}

TEST(ModelStore, MonitorFormatOfVersions)
{
    char buffer[64];
    formatVersionForMonitor(cValue(0.5f), buffer);
    EXPECT_STREQ(buffer, "0.5");
    cString* hello = new cString("hello", 6);
    formatVersionForMonitor(cValue(hello), buffer);
    EXPECT_STREQ(buffer, "6 hello");
    const std::string longText(100, 'a');
    cString* big = new cString(longText.c_str(), 100);
    formatVersionForMonitor(cValue(big), buffer);
    EXPECT_EQ(std::strlen(buffer), 63u);
    EXPECT_EQ(std::string(buffer, 4), "100 ");
}

TEST(ModelStore, FloatSetAndDrainAllocateNothing)
{
    struct cNull : iObserver
    {
        int fCalls = 0;
        void objectChanged(int32_t, int32_t) override { ++fCalls; }
    } observer;
    tStorePtr store = createStore(16);
    tObserverHandlePtr queued = store->createObserverHandle(&observer, false);
    tObserverHandlePtr direct = store->createObserverHandle(&observer, true);
    const int32_t id = store->create("Gain", kTypeFloat);
    for (int i = 0; i < 8; ++i)
        store->addListener(queued, id, i, nullptr, false);
    store->addListener(direct, id, 100, nullptr, true);
    float sum = 0.0f;
    int32_t delivered = 0;
    {
        PevrelTest::AllocationScope scope;
        for (int i = 0; i < 100; ++i)
        {
            store->setFloat(id, static_cast<float>(i) + 0.5f);
            sum += store->getFloat(id);
            if (i % 10 == 9)
                delivered += store->sendNotifications(queued);
        }
        EXPECT_EQ(scope.count(), 0u);
    }
    EXPECT_EQ(delivered, 80);          // coalesced: 8 listeners x 10 drains
    EXPECT_EQ(observer.fCalls, 100 + 80); // plus one direct call per set
    EXPECT_GT(sum, 0.0f);
}

// Strings that the audio thread writes reuse a reserved room: nothing is
// allocated while the text fits, and what readers get is byte for byte what a
// plain write stores.
TEST(ModelStore, StringWritesWithinAReservedRoomAllocateNothing)
{
    struct sTextCase
    {
        const char* fBytes;
        int32_t fLength;
        int32_t fSize;
        const char* fText;
    } const cases[] = {{"3/4", -1, 4, "3/4"},  {"12/8", -1, 5, "12/8"}, {"abc", 3, 3, "abc"},
                       {"ab\0cd", 5, 5, "ab"}, {"", -1, 1, ""},         {"x", 0, 0, ""},
                       {"fifteen chars!!", -1, 16, "fifteen chars!!"}};
    tStorePtr store = createStore(16);
    const int32_t id = store->create("Sign", kTypeString);
    const int32_t plain = store->create("Plain", kTypeString);
    store->reserveStringRoom(id, 8);
    store->reserveStringRoom(id, 16); // grows
    store->reserveStringRoom(id, 4);  // ignored: the room stays at 16

    int32_t sizes = 0;
    {
        PevrelTest::AllocationScope scope;
        for (int round = 0; round < 3; ++round)
            for (const auto& entry : cases)
            {
                store->setString(id, entry.fBytes, entry.fLength);
                sizes += store->getStringSize(id);
            }
        EXPECT_EQ(scope.count(), 0u);
    }
    EXPECT_EQ(sizes, 3 * (4 + 5 + 3 + 5 + 1 + 0 + 16));

    for (const auto& entry : cases)
    {
        SCOPED_TRACE(entry.fText);
        store->setString(id, entry.fBytes, entry.fLength);
        store->setString(plain, entry.fBytes, entry.fLength);
        EXPECT_EQ(text(*store, id), entry.fText);
        EXPECT_EQ(store->getStringSize(id), entry.fSize);
        char reserved[32];
        char written[32];
        ASSERT_EQ(store->copyString(id, reserved, 32), store->copyString(plain, written, 32));
        EXPECT_EQ(std::memcmp(reserved, written, static_cast<size_t>(entry.fSize)), 0);
    }

    // A text longer than the room is stored whole, as a plain write would.
    const std::string longText(40, 'x');
    store->setString(id, longText.c_str(), -1);
    EXPECT_EQ(text(*store, id), longText);
    EXPECT_EQ(store->getStringSize(id), 41);
    store->setString(id, "4/4", -1);
    EXPECT_EQ(text(*store, id), "4/4");
}

TEST(ModelStore, MidiScratchPad)
{
    tStorePtr store = createStore(8);
    std::shared_ptr<iMidiScratchPad> pad = store->getMidiScratchPad();
    ASSERT_TRUE(pad);
    PlugWrap::cMidiEvent event;
    event.fTime = 12;
    event.fStatus = 0x90;
    event.fData1 = 60;
    event.fData2 = 100;
    EXPECT_EQ(pad->push(event), 1);
    EXPECT_EQ(pad->push(event), 1);
    EXPECT_EQ(pad->getCount(), 2);
    PlugWrap::cMidiEvent out;
    EXPECT_TRUE(pad->pop(out));
    EXPECT_EQ(out.fTime, 12);
    EXPECT_EQ(out.fData1, 60);
    EXPECT_EQ(pad->clear(), 1);
    EXPECT_FALSE(pad->pop(out));

    std::shared_ptr<iMidiScratchPad> small = createMidiScratchPad(3); // rounds up to 4
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(small->push(event), 1);
    EXPECT_EQ(small->push(event), 0); // full: dropped

    EXPECT_EQ(store->getAudioScratchPad(), nullptr);
    EXPECT_EQ(store->getSetCount(), 0);
    EXPECT_EQ(store->getGetCount(), 0);
}

// The audio thread sets 1, then 2 while a reader holds the version its set
// needs, reads the 2 into a cached handle, and sets 1 again. Its readers saw
// the 2: after the reader lets go, a retry and a drain, the cached handle
// reads what the store holds, whichever way the sets are made. A text held
// back and cancelled by the text the store shows tells its listener too.
TEST(ModelStoreConcurrency, TheAudioThreadsLaterSetOfTheValueShownReachesItsCachedHandle)
{
    struct sCase
    {
        const char* fName;
        std::function<void(iStore&, int32_t, cFloatWrap&, const tObserverHandlePtr&, float)> fSet;
    };
    const sCase cases[] = {
        {"setFloat", [](iStore& ioStore, int32_t iId, cFloatWrap&, const tObserverHandlePtr&,
                        float iValue) { ioStore.setFloat(iId, iValue); }},
        {"setFloatFrom another writer's handle",
         [](iStore& ioStore, int32_t iId, cFloatWrap&, const tObserverHandlePtr& iWriter, float iValue) {
             ioStore.setFloatFrom(iId, iValue, iWriter);
         }},
        {"the handle's own set", [](iStore&, int32_t, cFloatWrap& ioWrap, const tObserverHandlePtr&,
                                    float iValue) { ioWrap.set(iValue); }},
    };
    for (const sCase& test : cases)
    {
        SCOPED_TRACE(test.fName);
        auto store = std::static_pointer_cast<cStore>(createStore(8));
        const int32_t id = store->create("X", kTypeFloat);
        tObserverHandlePtr audioHandle = store->createObserverHandle(nullptr, false);
        tObserverHandlePtr writer = store->createObserverHandle(nullptr, false);
        cFloatWrap wrap;
        wrap.bind(store, id, audioHandle);
        const int32_t pinned = cStoreTestAccess::pinCurrentVersion(*store, id);
        {
            TakThreads::AudioThreadScope audioThread;
            test.fSet(*store, id, wrap, writer, 1.0f);
            test.fSet(*store, id, wrap, writer, 2.0f);
            store->sendNotifications(audioHandle);
            EXPECT_EQ(wrap.get(), 2.0f);
            test.fSet(*store, id, wrap, writer, 1.0f);
        }
        cStoreTestAccess::unpinVersion(*store, id, pinned);
        TakThreads::AudioThreadScope audioThread;
        store->retryHeldBackSets();
        store->sendNotifications(audioHandle);
        EXPECT_EQ(store->getFloat(id), 1.0f);
        EXPECT_EQ(wrap.get(), 1.0f);
    }

    auto store = std::static_pointer_cast<cStore>(createStore(8));
    const int32_t id = store->create("X", kTypeString);
    cRecorder audioSide;
    tObserverHandlePtr audioHandle = store->createObserverHandle(&audioSide, false);
    store->addListener(audioHandle, id, 0, nullptr, false);
    store->setString(id, "1", -1);
    const int32_t pinned = cStoreTestAccess::pinCurrentVersion(*store, id);
    {
        TakThreads::AudioThreadScope audioThread;
        store->setString(id, "0", -1);
        store->setString(id, "2", -1); // held back
        store->sendNotifications(audioHandle);
        audioSide.clear();
        EXPECT_EQ(text(*store, id), "2");
        store->setString(id, "0", -1); // the text shown: cancels the 2
        EXPECT_EQ(text(*store, id), "0");
        EXPECT_EQ(store->sendNotifications(audioHandle), 1);
    }
    cStoreTestAccess::unpinVersion(*store, id, pinned);
}

// 1 shown, the audio thread's 2 held back, and another thread's set of 5
// made but not yet published (its version claimed and filled): the audio
// thread reads its own 2, never the 1 both replace; once the 5 is published
// it reads the 5.
TEST(ModelStoreConcurrency, TheAudioThreadReadsItsHeldTextWhileAnotherSetIsOnItsWay)
{
    auto store = std::static_pointer_cast<cStore>(createStore(8));
    const int32_t id = store->create("X", kTypeString);
    store->setString(id, "0", -1);
    const int32_t pinned = cStoreTestAccess::pinCurrentVersion(*store, id);
    TakThreads::AudioThreadScope audioThread;
    store->setString(id, "1", -1);
    store->setString(id, "2", -1); // held back
    EXPECT_EQ(text(*store, id), "2");
    cStoreTestAccess::unpinVersion(*store, id, pinned);
    ASSERT_TRUE(cStoreTestAccess::claimAndFill(*store, id, "5"));
    EXPECT_EQ(text(*store, id), "2");
    cStoreTestAccess::publishFilled(*store, id);
    EXPECT_EQ(text(*store, id), "5");
    EXPECT_EQ(store->retryHeldBackSets(), 0); // the 2 gives way to the later 5
    EXPECT_EQ(text(*store, id), "5");
}
