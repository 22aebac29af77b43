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
// old value from the cache.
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
