// Bound float handles whose cache another thread invalidates: the owner
// fills the cache while another thread sets the object and drains the
// handle's queue, which clears the cache's valid flag. Whatever the order,
// the cache must not stay valid with the value before the set. Sequentially
// consistent, the order that matters is the one the handle's code names:
// the flag marked valid before the store is read, never after. With store
// buffers the mark may also wait in the owner's buffer past the read, and
// the clear land before the mark, unless the fence after the mark and a
// sequentially consistent clear keep them in order. A parameter's mapped
// value is read through its value's cache: with that cache filled before
// the run, a notification must clear it before the mapped flag, or the
// owner marks the mapped value valid between the two clears and maps the
// old value from the cache. A parameter's metadata is parsed on the
// draining thread too, never into the copy the owner reads, and one parse
// at a time.
#include "StoreScenario.h"

#include <gtest/gtest.h>

#include <string>

using namespace Model;
using namespace ScheduleCheck;
using namespace StoreScenario;

TEST(FloatHandleSchedule, ACacheFilledWhileAnotherThreadSetsAndDrainsNeverKeepsTheOldValue)
{
    enum eRead
    {
        kWrapGet,
        kParamGet,
        kParamMapped
    };
    struct sHandleCase
    {
        const char* fName;
        eRead fRead;
        /// The value's cache filled before the run (a get).
        bool fValueCached;
    };
    const sHandleCase cases[] = {{"cFloatWrap::get", kWrapGet, false},
                                 {"cFloatParam::get", kParamGet, false},
                                 {"cFloatParam::getMappedValue", kParamMapped, false},
                                 {"cFloatParam::getMappedValue with the value cached", kParamMapped, true}};
    const std::string meta = makeMetaString(0.0f, kCurveIdentity, 0.0f, 10.0f, 5.0f, nullptr);
    for (const eMemory memory : {eMemory::kSequential, eMemory::kStoreBuffers})
        for (const sHandleCase& test : cases)
        {
            SCOPED_TRACE(std::string(test.fName) + (memory == eMemory::kStoreBuffers ? ", with store buffers" : ""));
            sExploreOptions options;
            options.fMemory = memory;
            expectPasses(explore(
                [&](cRun& ioRun) {
                    auto store = makeStore();
                    tObserverHandlePtr handle = store->createObserverHandle(nullptr, false);
                    const int32_t gain = store->create("Gain", kTypeFloat);
                    cFloatWrap wrap;
                    cFloatParam param;
                    if (test.fRead == kWrapGet)
                        wrap.bind(store, gain, handle);
                    else
                        param.bind(store, "Gain", -1, handle, meta.c_str(), false);
                    if (test.fValueCached)
                        param.get();
                    const float mappedBefore = param.getMetaData().fCurve.forward(0.0f);
                    auto read = [&] {
                        switch (test.fRead)
                        {
                            case kWrapGet: return wrap.get();
                            case kParamGet: return param.get();
                            case kParamMapped: return param.getMappedValue();
                        }
                        return 0.0f;
                    };
                    ioRun.thread("owner", [&] { read(); });
                    ioRun.thread("setter", [&] {
                        store->setFloat(gain, 1.0f);
                        store->sendNotifications(handle);
                    });
                    ioRun.go();
                    const float stored = store->getFloat(gain);
                    const float expected =
                        test.fRead == kParamMapped ? param.getMetaData().fCurve.forward(stored) : stored;
                    ioRun.check(expected != mappedBefore || test.fRead != kParamMapped,
                                "the curve maps 0 and 1 alike");
                    ioRun.check(read() == expected, "the handle reads " + number(read()) +
                                                        " after the drain, the store " + number(expected));
                },
                options));
        }
}

// The owner reads its parameter's mapped value, its metadata's curve or its
// range while another thread changes the parameter's metadata text and drains
// the handle, which parses the new text: the owner never reads a metadata that
// a parse is writing (the metadata is a checked field), so what it reads is
// the old curve's or the new one's, never a mix of the two; and once the drain
// has run, its next read is the new curve's.
TEST(FloatHandleSchedule, AParameterNeverReadsAMetadataTheDrainIsParsing)
{
    enum eRead
    {
        kMapped,
        kCurve,
        kRange
    };
    enum eEnd
    {
        kMin,
        kMax
    };
    struct sReadCase
    {
        const char* fName;
        eRead fRead;
        eEnd fRange;
        const char* fOld;
        const char* fNew;
    };
    // Position 0.5 maps to 5 through the old curve, 150 through the new.
    const sReadCase cases[] = {{"getMappedValue", kMapped, kMin, "5", "150"},
                               {"getMetaData's curve", kCurve, kMin, "5", "150"},
                               {"getMin", kRange, kMin, "0", "100"},
                               {"getMax", kRange, kMax, "10", "200"}};
    const std::string before = makeMetaString(0.5f, kCurveLinear, 0.0f, 10.0f, 5.0f, nullptr);
    const std::string after = makeMetaString(0.5f, kCurveLinear, 100.0f, 200.0f, 150.0f, nullptr);
    for (const sReadCase& test : cases)
    {
        SCOPED_TRACE(test.fName);
        expectPasses(explore([&](cRun& ioRun) {
            auto store = makeStore();
            tObserverHandlePtr handle = store->createObserverHandle(nullptr, false);
            cFloatParam param;
            param.bind(store, "Gain", -1, handle, before.c_str(), false);
            auto read = [&] {
                switch (test.fRead)
                {
                    case kMapped: return number(param.getMappedValue());
                    case kCurve: return number(param.getMetaData().fCurve.forward(0.5f));
                    case kRange: return number(test.fRange == kMin ? param.getMin() : param.getMax());
                }
                return std::string();
            };
            const std::string old = test.fOld;
            const std::string changed = test.fNew;
            ioRun.thread("owner", [&] {
                const std::string seen = read();
                ioRun.check(seen == old || seen == changed, "the owner reads " + seen + " of a metadata torn apart");
            });
            ioRun.thread("editor", [&] {
                store->setString(param.getMetaId(), after.c_str(), -1);
                store->sendNotifications(handle);
            });
            ioRun.go();
            ioRun.check(read() == changed, "after the drain the owner reads " + read() + ", not " + changed);
        }));
    }
}

// A parameter binds on its owner, and parses the metadata text it finds,
// while another thread changes that text and drains the handle, whose
// delivery parses as well: the two parses are made one after the other,
// never into one copy at once, and once both are done the parameter maps
// through the newest text.
TEST(FloatHandleSchedule, ABindAndADrainThatParseAtOnceLeaveTheNewestText)
{
    const std::string before = makeMetaString(0.5f, kCurveLinear, 0.0f, 10.0f, 5.0f, nullptr);
    const std::string after = makeMetaString(0.5f, kCurveLinear, 100.0f, 200.0f, 150.0f, nullptr);
    expectPasses(explore([&](cRun& ioRun) {
        auto store = makeStore();
        tObserverHandlePtr handle = store->createObserverHandle(nullptr, false);
        const int32_t meta = store->create("Gain.meta", kTypeString);
        store->setString(meta, before.c_str(), -1);
        cFloatParam param;
        ioRun.thread("owner", [&] { param.bind(store, "Gain", -1, handle, before.c_str(), false); });
        ioRun.thread("editor", [&] {
            store->setString(meta, after.c_str(), -1);
            store->sendNotifications(handle);
        });
        ioRun.go();
        store->sendNotifications(handle);
        const float mapped = param.getMetaData().fCurve.forward(0.5f);
        ioRun.check(mapped == 150.0f, "the parameter maps 0.5 to " + number(mapped) + ", not 150");
    }));
}
