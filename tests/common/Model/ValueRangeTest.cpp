// The one rule for a value on its way into a key with a range: held to the
// range in force, with a warning that names where the end came from, and on
// an audio thread without allocating or tracing there.
#include "AllocCounter.h"
#include "LogUtils/AudioThreadTrace.h"
#include "Model/ValueRange.h"
#include "TakThreads/TakThreads.h"
#include "TraceLines.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <thread>
#include <vector>

using namespace Model;

namespace {

/// The product's range rows beside the key, as the parameter table makes them.
void productRange(iStore& ioStore, const char* iKey, float iMin, float iMax)
{
    ioStore.setFloat(ioStore.create((std::string(iKey) + ".Min").c_str(), kTypeFloat), iMin);
    ioStore.setFloat(ioStore.create((std::string(iKey) + ".Max").c_str(), kTypeFloat), iMax);
}

} // namespace

TEST(ModelValueRange, AValueOutsideTheRangeInForceIsHeldAndTheWarningNamesWhoseEndItMet)
{
    tStorePtr store = createStore(64);
    const int32_t mix = store->create("Mix", kTypeFloat);
    productRange(*store, "Mix", 0.0f, 0.5f);
    // A block narrows the product's lower end only.
    declareValueRange(*store, mix, sValueRange{0.25f, 0.75f});
    sRangeInForce range;
    ASSERT_TRUE(findRangeInForce(*store, mix, range));
    EXPECT_EQ(range.fRange.fMin, 0.25f);
    EXPECT_EQ(range.fRange.fMax, 0.5f);
    EXPECT_EQ(range.fBlockEnds, kBlockMin);
    const int32_t unranged = store->create("Free", kTypeFloat);

    struct sHoldCase
    {
        int32_t fId;
        float fValue;
        const char* fFrom;
        float fHeld;
        std::vector<std::string> fTraced;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const sHoldCase cases[] = {
        {mix, 0.9f, "the host", 0.5f,
         {"Params.csv: Mix gets 0.9 from the host, outside 0.25 to 0.5 (Mix.Min, Mix.Max): set to 0.5"}},
        {mix, 0.1f, nullptr, 0.25f, {"Block parameter Mix holds 0.1, outside 0.25 to 0.5: set to 0.25"}},
        {mix, nan, "a script", 0.25f, {"Block parameter Mix gets nan from a script, outside 0.25 to 0.5: set to 0.25"}},
        {mix, 1.0f / 3.0f, "a state", 1.0f / 3.0f, {}},
        {mix, 0.25f, "a state", 0.25f, {}},
        {unranged, 7.0f, "the host", 7.0f, {}},
    };
    for (const sHoldCase& c : cases)
    {
        SCOPED_TRACE(c.fValue);
        PevrelTest::cTraceLines lines(false);
        EXPECT_EQ(holdToRange(*store, c.fId, c.fValue, c.fFrom), c.fHeld);
        EXPECT_EQ(lines.texts(), c.fTraced);
    }
}

TEST(ModelValueRange, OnAnAudioThreadAHoldAllocatesAndTracesNothingTillItsHoldsAreTraced)
{
    tStorePtr store = createStore(64);
    const int32_t mix = store->create("Mix", kTypeFloat);
    productRange(*store, "Mix", 0.0f, 0.5f);
    // Looked up by name once off the audio thread, then remembered.
    EXPECT_EQ(holdToRange(*store, mix, 0.25f, "the host"), 0.25f);
    // Never looked up: an audio thread cannot find its range by name.
    const int32_t unseen = store->create("Unseen", kTypeFloat);
    productRange(*store, "Unseen", 0.0f, 0.5f);

    PevrelTest::cTraceLines lines(false);
    std::vector<float> held;
    uint64_t allocations = 1;
    std::thread audio([&] {
        TakThreads::AudioThreadScope audioThread;
        held.reserve(4);
        PevrelTest::AllocationScope scope;
        for (const float value : {0.9f, 0.7f, -1.0f})
            held.push_back(holdToRange(*store, mix, value, "the host"));
        held.push_back(holdToRange(*store, unseen, 0.9f, "the host"));
        allocations = scope.count();
    });
    audio.join();
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(held, (std::vector<float>{0.5f, 0.5f, 0.0f, 0.9f}));
    flushAudioThreadTrace();
    EXPECT_TRUE(lines.texts().empty());
    EXPECT_TRUE(traceAudioThreadHolds(*store));
    EXPECT_FALSE(traceAudioThreadHolds(*store));
    EXPECT_EQ(lines.texts(), std::vector<std::string>{"Params.csv: Mix gets 0.9 from the host, outside 0 to 0.5 "
                                                      "(Mix.Min, Mix.Max): set to 0.5 (and 2 more held on an audio "
                                                      "thread)"});
}
