// The wave-data swap record with the test standing in for the sample
// players: it binds readers, reads what was published and acknowledges by
// raising the count object, as players do.
#include "GUI/GUIWaveSwap.h"

#include "Model/Store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

/// A cache entry that always yields the same samples.
class cFixedEntry final : public iSharedUserResource
{
public:
    // Each channel gets 64 samples of 0.5, so two channels make 128 interleaved floats.
    explicit cFixedEntry(int iChannels)
    {
        const std::vector<float> interleaved(static_cast<std::size_t>(64 * iChannels), 0.5f);
        fSamples = std::make_shared<cPevrelSampleData>(interleaved.data(), interleaved.size(), iChannels, 48000);
    }
    // Hands out the same sample object on each call, whatever the flag, so two tWaveData built
    // from one entry share their samples.
    std::shared_ptr<iUserResourceBase> get(bool) override { return fSamples; }
    void unload() override {}
    const std::string& key() const override { return fKey; }

private:
    std::shared_ptr<cPevrelSampleData> fSamples;
    std::string fKey = "fixed";
};

class WaveSwapRecord : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The swap is given only the pointer object's name, yet its record is found under the id
        // of the object with "Count" appended. Both objects must exist before a test swaps.
        fModel = Model::createStore(100);
        fPointerId = fModel->create("SampleSourcePtr", Model::kTypeString);
        fCountId = fModel->create("SampleSourcePtrCount", Model::kTypeFloat);
        fHandle = fModel->createObserverHandle(&fAcknowledged, false);
    }
    void TearDown() override
    {
        // One unbind for each bind, made while the store still exists.
        for (int i = 0; i < fBound; ++i)
            unbindWaveReader(*fModel, fPointerId);
    }

    tWaveDataPtr makeData(const std::shared_ptr<iSharedUserResource>& iEntry)
    {
        return std::make_shared<tWaveData>(iEntry, false);
    }
    void bindReaders(int iCount)
    {
        for (int i = 0; i < iCount; ++i)
            bindWaveReader(*fModel, fPointerId);
        fBound += iCount;
    }
    /// The words of the pointer object, as a player reads them.
    std::vector<uint64_t> published()
    {
        // The size is in bytes: a 32-byte table gives 4 words, and a remainder below 8 bytes is
        // dropped.
        const int32_t size = fModel->getStringSize(fPointerId);
        std::vector<uint64_t> words(static_cast<std::size_t>(size) / sizeof(uint64_t));
        fModel->copyString(fPointerId, words.data(), static_cast<int32_t>(words.size() * sizeof(uint64_t)));
        return words;
    }
    /// One player switched: raises the count; the window's handle delivers.
    void acknowledge()
    {
        // The raised count reaches waveSwapAcknowledged inside sendNotifications, so tests can
        // check the record as soon as this returns.
        fModel->setFloat(fCountId, fModel->getFloat(fCountId) + 1.0f);
        fModel->sendNotifications(fHandle);
    }
    void swap(tWaveDataPtr iData) { swapWaveData(fRecords, *fModel, fHandle, "SampleSourcePtr", std::move(iData)); }
    // Throws std::out_of_range when there is no record under the count id yet.
    sWaveSwapRecord& record() { return fRecords.at(fCountId); }

    /// Stands where the window's objectChanged does (user id 0).
    struct cAcknowledged : Model::iObserver
    {
        WaveSwapRecord* fTest = nullptr;
        void objectChanged(int32_t iId, int32_t iUserId) override
        {
            // A failed ASSERT returns from this function, so an unexpected user id also skips the
            // acknowledgement.
            ASSERT_EQ(iUserId, 0);
            waveSwapAcknowledged(fTest->fRecords, *fTest->fModel, iId);
        }
    } fAcknowledged;

    Model::tStorePtr fModel;
    int32_t fPointerId = -1;
    int32_t fCountId = -1;
    int fBound = 0;
    // Members die in reverse order, so the handle goes before the store and before the observer it
    // was created with.
    Model::tObserverHandlePtr fHandle;
    tWaveSwapRecords fRecords;

public:
    WaveSwapRecord() { fAcknowledged.fTest = this; }
};

TEST_F(WaveSwapRecord, TheChannelTableIsPublishedAndRegisteredWhileItsSlotHoldsIt)
{
    bindReaders(1);
    std::weak_ptr<tWaveData> data;
    {
        // The shared pointer is moved away and only a weak one is left, so expiry later shows that
        // the swap code itself let go.
        tWaveDataPtr stereo = makeData(std::make_shared<cFixedEntry>(2));
        data = stereo;
        swap(std::move(stereo));
    }
    const std::vector<uint64_t> words = published();
    ASSERT_EQ(words.size(), 4u);
    EXPECT_EQ(words, waveChannelTable(*data.lock()));
    // Each channel takes two words, the begin and end address of its samples: 64 floats of 4 bytes
    // put them 256 bytes apart.
    EXPECT_EQ(words[1] - words[0], 64u * sizeof(float));
    EXPECT_TRUE(isPublishedWaveTable(words.data(), 4));
    EXPECT_FALSE(isPublishedWaveTable(words.data(), 2)) << "a part of a table is no table";
    std::vector<uint64_t> forged = words;
    // Moving just the last end address by one float is enough for the table to be refused.
    forged[3] += 4;
    EXPECT_FALSE(isPublishedWaveTable(forged.data(), 4));
    EXPECT_TRUE(Block::isLiveSampleRange(words[0], words[1]));
    EXPECT_TRUE(Block::isLiveSampleRange(words[2], words[3]));

    // This ends the first swap, but the stereo data stays in use. It is released only when the
    // mono swap that follows is acknowledged too.
    acknowledge();
    EXPECT_FALSE(record().fInFlight);
    swap(makeData(std::make_shared<cFixedEntry>(1)));
    acknowledge();
    EXPECT_TRUE(data.expired()) << "released after the player switched";
    EXPECT_FALSE(isPublishedWaveTable(words.data(), 4));
    EXPECT_FALSE(Block::isLiveSampleRange(words[0], words[1])) << "the sampler rows' registry forgets it too";
}

TEST_F(WaveSwapRecord, TheSameSamplesAgainPublishNothing)
{
    bindReaders(1);
    const auto entry = std::make_shared<cFixedEntry>(2);
    swap(makeData(entry));
    acknowledge();
    // A marker written over the table: any further publication would replace it.
    fModel->setString(fPointerId, "untouched", -1);
    // The tWaveData is new but the samples behind it are not, so sameness is judged by the
    // samples.
    swap(makeData(entry));
    EXPECT_FALSE(record().fInFlight);
    EXPECT_EQ(record().fPending, nullptr);
    std::string bytes;
    EXPECT_EQ(fModel->getString(fPointerId, bytes), "untouched");
}

TEST_F(WaveSwapRecord, TwoReadersOfOneObjectMustBothSwitchBeforeTheOldDataGoes)
{
    bindReaders(2);
    std::weak_ptr<tWaveData> first;
    {
        tWaveDataPtr data = makeData(std::make_shared<cFixedEntry>(1));
        first = data;
        swap(std::move(data));
    }
    // Both readers take up the first data, so the second swap starts with nothing in flight.
    acknowledge();
    acknowledge();
    swap(makeData(std::make_shared<cFixedEntry>(1)));
    acknowledge(); // one player switched, the other still reads the first data
    EXPECT_TRUE(record().fInFlight);
    EXPECT_FALSE(first.expired());
    acknowledge();
    EXPECT_FALSE(record().fInFlight);
    EXPECT_TRUE(first.expired());
}

TEST_F(WaveSwapRecord, WithoutBoundReadersReplacedDataIsKeptWithTheRecord)
{
    std::weak_ptr<tWaveData> first;
    {
        tWaveDataPtr data = makeData(std::make_shared<cFixedEntry>(1));
        first = data;
        swap(std::move(data));
    }
    acknowledge();
    // With no reader bound, one acknowledgement still ends the swap, but the old data is held
    // until the records are cleared.
    swap(makeData(std::make_shared<cFixedEntry>(1)));
    acknowledge();
    EXPECT_FALSE(record().fInFlight);
    EXPECT_FALSE(first.expired()) << "nobody could tell that every reader let go";
    fRecords.clear();
    EXPECT_TRUE(first.expired());
}

TEST_F(WaveSwapRecord, AnAcknowledgementWhileIdleOrWithoutARecordChangesNothing)
{
    // No swap has run yet. Afterwards an idle record stands under the count id, with nothing in
    // flight and an empty first slot.
    waveSwapAcknowledged(fRecords, *fModel, fCountId);
    ASSERT_EQ(fRecords.count(fCountId), 1u);
    EXPECT_FALSE(record().fInFlight);
    EXPECT_EQ(record().fSlots[0].get(), nullptr);
    // A pointer name the store does not know is reported by an exception.
    EXPECT_THROW(swapWaveData(fRecords, *fModel, fHandle, "NoSuchPtr", makeData(std::make_shared<cFixedEntry>(1))),
                 std::runtime_error);
}

} // namespace
