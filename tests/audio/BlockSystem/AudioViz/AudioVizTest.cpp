/*
 * Checks how audio is reduced to a short history of points that scripts can draw. A feed collects
 * batches until an interval is full, picks one value from it and pushes that into a history, a
 * ring whose slots, position and sizes are plain named values in the model store. The tests
 * therefore look at results through the store by name, much as a script would. A feed is used in
 * the order init, prepare with the sample rate, then one processBatch per batch.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "BlockSystem/AudioViz/AudioVizFeed.h"
#include "BlockSystem/AudioViz/AudioVizHistory.h"
#include "../TestBlocks.h"

namespace {

// Gives each test a store of its own, so key names may repeat between tests. Within a test all
// histories and feeds share that store, and they need different names unless sharing keys is the
// point.
class AudioViz : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fStore = Model::createStore(2000);
        fSecond = fStore->createObserverHandle(nullptr, false);
    }

    // Every call makes a new first observer handle but passes the same store and second handle, so
    // several feeds of one test work on the same data. The prefix goes in front of the key names
    // the feed makes.
    Block::cConstructInfo info(const std::string& iPrefix)
    {
        Block::cConstructInfo i = BlockTest::makeInfo("Root/viz");
        i.fModel = fStore;
        i.fFirstObserverHandle = fStore->createObserverHandle(nullptr, false);
        i.fSecondObserverHandle = fSecond;
        i.fParamPrefix = iPrefix;
        return i;
    }

    // Yields -1 for a name the store doesn't know, which the tests use to prove that a key was not
    // created.
    int32_t id(const std::string& iName) { return fStore->nameToId(iName.c_str()); }
    float value(const std::string& iName) { return fStore->getFloat(id(iName)); }
    void set(const std::string& iName, float iValue)
    {
        // Creates the key if it is missing, so a test can plant a value before init runs and see
        // whether init respects it.
        int32_t i = id(iName);
        if (i == -1)
            i = fStore->create(iName.c_str(), Model::kTypeFloat);
        fStore->setFloat(i, iValue);
    }
    /// The slots 1 .. N as the scripts read them.
    std::vector<float> slots(const std::string& iName, int iSize)
    {
        std::vector<float> values;
        for (int i = 1; i <= iSize; ++i)
            values.push_back(value(iName + "_" + std::to_string(i)));
        return values;
    }
    /// The id table decoded from its little-endian bytes.
    std::vector<int32_t> confIds(const std::string& iName)
    {
        const int32_t confId = id(iName + "Conf");
        std::vector<unsigned char> bytes(static_cast<std::size_t>(fStore->getStringSize(confId)));
        fStore->copyString(confId, bytes.data(), static_cast<int32_t>(bytes.size()));
        std::vector<int32_t> ids;
        // Four bytes make one id, lowest first: 1, 2, 0, 0 gives 1 + 2 * 256 = 513. The top byte
        // is widened to unsigned before the shift, since a value of 128 or more would otherwise
        // run into the sign bit.
        for (std::size_t i = 0; i + 3 < bytes.size(); i += 4)
            ids.push_back(static_cast<int32_t>(bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) |
                                               (static_cast<uint32_t>(bytes[i + 3]) << 24)));
        return ids;
    }

    /// A stereo batch whose frame k holds iSamples[k % size] on both channels.
    static void fill(Block::cAudioBatchBuffer& oBatch, const std::vector<float>& iSamples, int iChannels = 2)
    {
        // iSamples must not be empty, as the frame index is taken modulo its size.
        oBatch.setChannelCount(iChannels);
        for (int c = 0; c < iChannels; ++c)
            for (int k = 0; k < Block::kBatchFrames; ++k)
                oBatch.channel(c)[k] = iSamples[static_cast<std::size_t>(k) % iSamples.size()];
        oBatch.setGain(1.0f);
    }

    Model::tStorePtr fStore;
    Model::tObserverHandlePtr fSecond;
};

TEST_F(AudioViz, ANewHistoryLaysOutItsObjectsAndTheIdTable)
{
    Block::cAudioVizHistory history;
    history.init(fStore, "Hist", 4, 0.25f, true);

    EXPECT_EQ(history.getSize(), 4);
    EXPECT_EQ(value("Hist"), 0.0f);
    EXPECT_EQ(value("Hist.AudioToGui"), 1.0f);
    EXPECT_EQ(value("Hist.SizeMax"), 4.0f);
    EXPECT_EQ(value("Hist.Size"), 4.0f);
    // The initial value goes into every slot, while the position starts at 0.
    EXPECT_EQ(slots("Hist", 4), std::vector<float>(4, 0.25f));
    EXPECT_EQ(id("Hist_5"), -1);
    // Creation order is part of the layout the scripts see.
    EXPECT_LT(id("Hist"), id("Hist.AudioToGui"));
    EXPECT_LT(id("Hist.AudioToGui"), id("Hist.SizeMax"));
    EXPECT_LT(id("Hist.SizeMax"), id("Hist.Size"));
    EXPECT_LT(id("Hist.Size"), id("Hist_1"));

    EXPECT_EQ(fStore->getStringSize(id("HistConf")), 4 * (4 + 3));
    // The table lists SizeMax, Size and the position before the slots, which is not the order of
    // creation checked above. Three leading ids and four slots make 7 entries of 4 bytes, 28 in
    // all.
    EXPECT_EQ(confIds("Hist"), (std::vector<int32_t>{id("Hist.SizeMax"), id("Hist.Size"), id("Hist"), id("Hist_1"),
                                                     id("Hist_2"), id("Hist_3"), id("Hist_4")}));
}

TEST_F(AudioViz, WithoutTheIdTableNoConfObjectIsMade)
{
    Block::cAudioVizHistory history;
    history.init(fStore, "Timing", 3, 0.0f, false);
    EXPECT_EQ(id("TimingConf"), -1);
    EXPECT_EQ(history.getSlotIds().size(), 3u);
}

TEST_F(AudioViz, PushWritesTheNextSlotThenMovesThePositionAround)
{
    Block::cAudioVizHistory history;
    history.init(fStore, "H", 3, 0.0f, true);

    // The position is the zero-based index of the newest slot, while slot names count from 1.
    // Starting at 0, the first push moves to index 1 and writes H_2; H_1 is reached with the third
    // push, when the ring wraps.
    history.push(1.0f);
    EXPECT_EQ(value("H"), 1.0f);
    EXPECT_EQ(slots("H", 3), (std::vector<float>{0.0f, 1.0f, 0.0f}));
    history.push(2.0f);
    history.push(3.0f);
    EXPECT_EQ(value("H"), 0.0f);
    EXPECT_EQ(slots("H", 3), (std::vector<float>{3.0f, 1.0f, 2.0f}));
    // The same value again still moves the position.
    history.push(1.0f);
    EXPECT_EQ(value("H"), 1.0f);
}

TEST_F(AudioViz, APositionWrittenOutsideTheRingStillLeadsToAValidSlot)
{
    struct sPositionCase
    {
        const char* fName;
        float fPosition;
        int fExpectedSlot; // 1-based slot written by the next push
    };
    // The position is truncated, brought into the range 0 to 3 and moved on by one; the slot name
    // is one higher again. So 2.0 leads to index 3 and slot 4, and 3.0 wraps to index 0 and slot
    // 1. Infinity and NaN act like position 0 and lead to slot 2. A slot of -1 means that any
    // valid one will do.
    const sPositionCase cases[] = {
        {"inside", 2.0f, 4},
        {"fraction truncated", 1.9f, 3},
        {"last wraps", 3.0f, 1},
        {"too large", 9.0f, 3},             // 9 mod 4 = 1
        {"negative", -1.0f, 1},             // -1 -> 3
        {"negative far", -6.0f, 4},         // -6 -> 2
        {"huge", 1.0e30f, -1},              // any slot, no crash
        {"infinite", std::numeric_limits<float>::infinity(), 2},
        {"nan", std::numeric_limits<float>::quiet_NaN(), 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fName);
        Block::cAudioVizHistory history;
        history.init(fStore, std::string("P") + c.fName, 4, 0.0f, false);
        const std::string name = std::string("P") + c.fName;
        set(name, c.fPosition);
        history.push(7.0f);
        const float position = value(name);
        // These checks stop the test before the position is used to build a slot name.
        ASSERT_GE(position, 0.0f);
        ASSERT_LT(position, 4.0f);
        EXPECT_EQ(value(name + "_" + std::to_string(static_cast<int>(position) + 1)), 7.0f);
        if (c.fExpectedSlot > 0)
        {
            EXPECT_EQ(static_cast<int>(position) + 1, c.fExpectedSlot);
        }
    }
}

TEST_F(AudioViz, AHistoryWithoutSlotsIgnoresPushes)
{
    for (int size : {0, -1})
    {
        SCOPED_TRACE(size);
        Block::cAudioVizHistory history;
        // Sizes 0 and -1 give the names Empty1 and Empty0, so the second history doesn't find keys
        // left by the first.
        const std::string name = "Empty" + std::to_string(size + 1);
        history.init(fStore, name, size, 0.0f, true);
        history.push(5.0f);
        EXPECT_EQ(value(name), 0.0f);
        EXPECT_EQ(id(name + "_1"), -1);
        // Without slots the table still holds SizeMax, Size and the position.
        EXPECT_EQ(confIds(name).size(), 3u);
    }
}

TEST_F(AudioViz, ExistingKeysKeepTheirValuesAndOnlyTheIdTableIsRewritten)
{
    set("Old.Size", 2.0f);
    set("Old_2", 0.5f);
    set("Old", 1.0f);
    Block::cAudioVizHistory history;
    history.init(fStore, "Old", 3, 0.0f, true);

    // Size stays at the planted 2 although the ring has three slots, so Size and SizeMax can
    // differ after init. Old_2 keeps 0.5 while the missing slots are created with the initial
    // value 0.
    EXPECT_EQ(value("Old.Size"), 2.0f);
    EXPECT_EQ(value("Old.SizeMax"), 3.0f);
    EXPECT_EQ(value("Old"), 1.0f);
    EXPECT_EQ(slots("Old", 3), (std::vector<float>{0.0f, 0.5f, 0.0f}));
    EXPECT_EQ(confIds("Old"), (std::vector<int32_t>{id("Old.SizeMax"), id("Old.Size"), id("Old"), id("Old_1"),
                                                    id("Old_2"), id("Old_3")}));

    // A second owner joining with a larger ring rewrites the table.
    Block::cAudioVizHistory again;
    // The initial value 9 reaches just the new fourth slot, and the table grows to 3 + 4 = 7 ids.
    // The existing slots keep their contents.
    again.init(fStore, "Old", 4, 9.0f, true);
    EXPECT_EQ(confIds("Old").size(), 7u);
    EXPECT_EQ(value("Old_4"), 9.0f);
    EXPECT_EQ(value("Old_1"), 0.0f);
}

TEST_F(AudioViz, FeedIntervalsAreTruncatedSinglePrecisionProducts)
{
    struct sIntervalCase
    {
        float fMs;
        float fRate;
        int32_t fFrames;
    };
    // Frames are milliseconds * rate / 1000 with the fraction cut off: 11.609978 ms at 48000 Hz is
    // about 557.28 and gives 557. A product too large for the type ends at the highest int32_t
    // value instead of overflowing.
    const sIntervalCase cases[] = {
        {11.609978f, 44100.0f, 512}, {11.609978f, 48000.0f, 557}, {1.4512472f, 44100.0f, 64},
        {1.4512472f, 96000.0f, 139},  {0.0f, 44100.0f, 0},         {1.0e30f, 96000.0f, 2147483647},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fMs);
        SCOPED_TRACE(c.fRate);
        Block::cAudioVizFeed feed;
        feed.init(info("Fx."), 4, c.fMs, "1", 0);
        feed.prepare(c.fRate);
        EXPECT_EQ(feed.getIntervalSamples(), c.fFrames);
    }
}

TEST_F(AudioViz, FeedBindsItsTickAndHistoryUnderThePrefix)
{
    Block::cAudioVizFeed feed;
    EXPECT_FALSE(feed.isActive());
    feed.init(info("Fl."), 8, 11.609978f, "2", 1);
    EXPECT_TRUE(feed.isActive());
    // The tick key already reads 1 right after init, before any batch. Unlike a history, it gets
    // no AudioToGui key.
    EXPECT_EQ(value("Fl.AudioVizNonSilenceTick_2"), 1.0f);
    EXPECT_EQ(id("Fl.AudioVizNonSilenceTick_2.AudioToGui"), -1);
    EXPECT_EQ(value("Fl.AudioVizHistory_2.Size"), 8.0f);
    // Eight slots and the three leading ids make 11.
    EXPECT_EQ(confIds("Fl.AudioVizHistory_2").size(), 11u);
}

TEST_F(AudioViz, FeedPushesOnePointPerIntervalAndCountsBatches)
{
    Block::cAudioVizFeed feed;
    feed.init(info(""), 4, 11.609978f, "a", 0); // 512 frames at 44.1 kHz
    feed.prepare(44100.0f);
    Block::cAudioBatchBuffer batch;
    for (int b = 0; b < 8; ++b)
    {
        // The peak grows by 0.1 with every batch and alternates with a small negative sample, so
        // the point at the end must come from the eighth batch.
        fill(batch, {0.1f * static_cast<float>(b + 1), -0.05f});
        batch.setGain(0.5f); // not applied: points are raw
        feed.processBatch(batch);
        EXPECT_EQ(value("AudioVizNonSilenceTick_a"), static_cast<float>(b + 1));
        // Eight batches of 64 frames fill the interval of 512, so the position stays at 0 through
        // seven batches and moves to 1 with the last.
        EXPECT_EQ(value("AudioVizHistory_a"), b < 7 ? 0.0f : 1.0f) << b;
    }
    // 0.8 is the raw peak; with the gain of 0.5 applied it would be 0.4.
    EXPECT_FLOAT_EQ(value("AudioVizHistory_a_2"), 0.8f);
    EXPECT_EQ(feed.getBatchCount(), 8);
    EXPECT_EQ(feed.getSampleCount(), 0);

    // 64-frame intervals: one point per batch.
    Block::cAudioVizFeed fast;
    fast.init(info(""), 4, 1.4512472f, "b", 0);
    fast.prepare(44100.0f);
    for (int b = 0; b < 3; ++b)
    {
        fill(batch, {0.5f});
        fast.processBatch(batch);
    }
    EXPECT_EQ(value("AudioVizHistory_b"), 3.0f);
}

TEST_F(AudioViz, FeedRemainderCarriesAndStaysBelowTheInterval)
{
    Block::cAudioVizFeed feed;
    feed.init(info(""), 64, 11.609978f, "c", 0); // 557 frames at 48 kHz
    feed.prepare(48000.0f);
    Block::cAudioBatchBuffer batch;
    fill(batch, {0.25f});
    int points = 0;
    float last = 0.0f;
    // Nine batches are 576 frames, which gives a point and carries 19 frames over. After 557
    // batches, 35648 frames, that makes 64 points with nothing left. Dropping the remainder would
    // cost nine batches a point and yield only 61.
    for (int b = 0; b < 557; ++b) // 557 batches = 64 intervals exactly
    {
        feed.processBatch(batch);
        // Every push moves the position, even if the value repeats, so a change in it counts
        // points reliably although each batch has the same content.
        if (value("AudioVizHistory_c") != last)
        {
            ++points;
            last = value("AudioVizHistory_c");
        }
        ASSERT_LT(feed.getSampleCount(), 557);
    }
    EXPECT_EQ(points, 64);
    EXPECT_EQ(feed.getSampleCount(), 0);

    // Intervals shorter than a batch: a point per batch, bounded remainder.
    Block::cAudioVizFeed tiny;
    tiny.init(info(""), 4, 1.0f, "d", 0); // 44 frames at 44.1 kHz
    tiny.prepare(44100.0f);
    // The 64000 frames contain 1454 intervals of 44. A point for each would leave the position at
    // 2, while one per batch gives 1000 pushes and position 0. Frames beyond the one point must
    // not pile up, so the count has to stay below the interval.
    for (int b = 0; b < 1000; ++b)
    {
        tiny.processBatch(batch);
        ASSERT_LT(tiny.getSampleCount(), tiny.getIntervalSamples());
    }
    EXPECT_EQ(value("AudioVizHistory_d"), static_cast<float>(1000 % 4));
}

TEST_F(AudioViz, PeakModesKeepTheRightSample)
{
    struct sPeakCase
    {
        const char* fName;
        int32_t fMode;
        std::vector<float> fSamples;
        float fExpected;
    };
    // Mode 0 takes the largest magnitude and drops the sign. Modes 1 and 2 take the sample with
    // the smallest or largest magnitude and keep its sign; on a tie the earlier one wins, so -0.3
    // beats the later 0.3 and -0.9 the later 0.9.
    const sPeakCase cases[] = {
        {"magnitude", 0, {0.2f, -0.7f, 0.5f}, 0.7f},
        {"unknown mode is magnitude", 5, {0.2f, -0.7f, 0.5f}, 0.7f},
        {"smallest signed", 1, {0.6f, -0.3f, 0.4f, 0.3f}, -0.3f},
        {"smallest all loud", 1, {1.0f, -1.5f, 2.0f}, 1.0f},
        {"smallest with zero", 1, {0.5f, 0.0f, -0.2f}, 0.0f},
        {"largest signed first wins", 2, {0.1f, -0.9f, 0.9f, 0.3f}, -0.9f},
        {"largest silent", 2, {0.0f}, 0.0f},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fName);
        // A separate suffix gives each case its own history, so its first point is in slot 2 and
        // its second in slot 3.
        const std::string name = "p" + std::to_string(n++);
        Block::cAudioVizFeed feed;
        feed.init(info(""), 4, 1.4512472f, name, c.fMode);
        feed.prepare(44100.0f);
        Block::cAudioBatchBuffer batch;
        fill(batch, c.fSamples);
        feed.processBatch(batch);
        EXPECT_FLOAT_EQ(value("AudioVizHistory_" + name + "_2"), c.fExpected);
        // The next interval starts afresh.
        fill(batch, {0.05f});
        feed.processBatch(batch);
        // A peak carried over would show here: an old 0.7 would beat 0.05 in mode 0, and an old 0
        // would beat it in mode 1.
        EXPECT_FLOAT_EQ(value("AudioVizHistory_" + name + "_3"), 0.05f);
    }
}

TEST_F(AudioViz, PendingValuesAndMarkerModeReplaceThePeak)
{
    Block::cAudioVizFeed feed;
    feed.init(info(""), 8, 1.4512472f, "m", 1);
    feed.prepare(44100.0f);
    // In marker mode a point is 1 whatever the audio holds, so the 0.3 in the batch must not
    // appear in any slot.
    feed.setMarkerMode(true);
    Block::cAudioBatchBuffer batch;
    fill(batch, {0.3f});
    feed.processBatch(batch);
    // A pending value outranks the marker: the second point is 0.75, with a marker of 1 on either
    // side of it.
    feed.setPendingValue(0.75f);
    feed.processBatch(batch);
    feed.setPendingValue(0.0f); // 0 means nothing is pending
    feed.processBatch(batch);
    EXPECT_EQ(slots("AudioVizHistory_m", 8), (std::vector<float>{0.0f, 1.0f, 0.75f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f}));
}

TEST_F(AudioViz, AFeedBeforeInitIgnoresBatches)
{
    Block::cAudioVizFeed feed;
    Block::cAudioBatchBuffer batch;
    fill(batch, {0.3f});
    // Before init there is no store to write to, so the batch is dropped and not even counted.
    feed.processBatch(batch);
    EXPECT_EQ(feed.getBatchCount(), 0);
}

TEST_F(AudioViz, ProcessBatchDoesNotAllocate)
{
    Block::cAudioVizFeed feed;
    feed.init(info("A."), 16, 1.4512472f, "x", 2);
    feed.prepare(44100.0f);
    Block::cAudioBatchBuffer batch;
    fill(batch, {0.3f, -0.4f});
    feed.processBatch(batch);
    // The scope opens after init, prepare and one first batch, so setup costs don't count. At 64
    // frames an interval, each of the 100 batches also pushes a point, which brings the store
    // writes and the wrap of the 16-slot ring into the check.
    PevrelTest::AllocationScope scope;
    for (int b = 0; b < 100; ++b)
        feed.processBatch(batch);
    EXPECT_EQ(scope.count(), 0);
}

} // namespace
