// The root swap record on its own, with the test standing in for the engine:
// it reads what was published and acknowledges by calling completeRootSwap.
#include "GUI/GUIRootSwap.h"

#include "Audio/AudioEngine.h"
#include "Audio/PublishedRoots.h"
#include "BlockSystem/BlockFactory.h"
#include "Model/Store.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Exercises the handshake by which a new root block reaches the engine. offerRoot writes the
// root's address into a model row and marks the swap as in flight; a root offered meanwhile waits
// as pending. completeRootSwap is the acknowledgement: it makes the published root the one in use,
// lets go of the one before and publishes the pending root, if there is one.
class RootSwapRecord : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fModel = Model::createStore(100);
        // The record keeps only the id of the row, so the row must exist before the first offer.
        fRecord.fPointerId = fModel->create("AudioRootPtr", Model::kTypeString);
    }

    std::shared_ptr<Block::iBlock> makeRoot() { return createRootContainer(fFactory, fModel); }

    /// What the engine would adopt now: the root in the published live slot.
    std::shared_ptr<Block::iBlock> published()
    {
        std::vector<uint64_t> addresses;
        readPublishedRootAddresses(*fModel, fRecord.fPointerId, addresses);
        std::shared_ptr<Block::iBlock> root;
        // Null for a row without exactly one address as well as for an address that is no longer
        // registered, so leftover bytes cannot pass for a root.
        if (addresses.size() != 1 || !findPublishedRoot(addresses[0], root))
            return nullptr;
        return root;
    }

    Block::cBlockFactory fFactory;
    Model::tStorePtr fModel;
    sRootSwapRecord fRecord;
};

TEST_F(RootSwapRecord, TheFirstSwapPublishesOneLiveSlotAndWaits)
{
    std::shared_ptr<Block::iBlock> root = makeRoot();
    offerRoot(fRecord, root, *fModel);
    EXPECT_TRUE(fRecord.fInFlight);
    EXPECT_EQ(fRecord.fPending, nullptr);
    EXPECT_EQ(fModel->getStringSize(fRecord.fPointerId), kPublishedRootEntryBytes);
    EXPECT_EQ(published(), root);
    // The first root goes into slot 0. The acknowledgement below moves fPublishIndex on to 1, and
    // inUse() then answers with this root.
    EXPECT_EQ(fRecord.fSlots[0].get(), root);

    ASSERT_TRUE(completeRootSwap(fRecord, *fModel));
    EXPECT_FALSE(fRecord.fInFlight);
    EXPECT_EQ(fRecord.fPublishIndex, 1u);
    EXPECT_EQ(fRecord.inUse().get(), root);
}

TEST_F(RootSwapRecord, AnAcknowledgementWhileIdleChangesNothing)
{
    // Nothing has been offered yet. The second idle call, further down, comes after the only swap
    // was already acknowledged; if it advanced the index again, inUse() would no longer give the
    // root.
    EXPECT_FALSE(completeRootSwap(fRecord, *fModel));
    std::shared_ptr<Block::iBlock> root = makeRoot();
    offerRoot(fRecord, root, *fModel);
    ASSERT_TRUE(completeRootSwap(fRecord, *fModel));
    EXPECT_FALSE(completeRootSwap(fRecord, *fModel));
    EXPECT_EQ(fRecord.fPublishIndex, 1u);
    EXPECT_EQ(fRecord.inUse().get(), root);
    EXPECT_EQ(published(), root);
}

TEST_F(RootSwapRecord, TheRootInUseOfferedAgainPublishesNothing)
{
    std::shared_ptr<Block::iBlock> root = makeRoot();
    offerRoot(fRecord, root, *fModel);
    ASSERT_TRUE(completeRootSwap(fRecord, *fModel));
    // A marker in place of the address: a publication would overwrite it, so finding it unchanged
    // proves that the row was not written.
    fModel->setString(fRecord.fPointerId, "untouched", -1);
    offerRoot(fRecord, root, *fModel);
    EXPECT_FALSE(fRecord.fInFlight);
    EXPECT_EQ(fRecord.fPending, nullptr);
    std::string bytes;
    EXPECT_EQ(fModel->getString(fRecord.fPointerId, bytes), "untouched");
}

TEST_F(RootSwapRecord, SwapsBeforeTheAcknowledgementWaitAndOnlyTheNewestSurvives)
{
    std::shared_ptr<Block::iBlock> first = makeRoot();
    offerRoot(fRecord, first, *fModel);
    ASSERT_TRUE(completeRootSwap(fRecord, *fModel)); // first in use

    // Weak pointers, with the strong one dropped, leave the record as the only owner, so expired()
    // tells exactly when it lets a root go.
    const std::weak_ptr<Block::iBlock> used = first;
    first.reset();
    std::weak_ptr<Block::iBlock> second, third, fourth;
    // Each root is held only by the record once offered.
    const auto offer = [this](std::weak_ptr<Block::iBlock>& oRoot) {
        std::shared_ptr<Block::iBlock> root = makeRoot();
        oRoot = root;
        offerRoot(fRecord, std::move(root), *fModel);
    };
    offer(second); // published
    offer(third);  // waits
    EXPECT_EQ(published(), second.lock());
    EXPECT_EQ(fRecord.fPending, third.lock());
    offer(fourth); // replaces the third, which never plays
    EXPECT_TRUE(third.expired());
    EXPECT_FALSE(used.expired()) << "the engine may still run it until it acknowledges";

    // One acknowledgement does three things: the first root is released, the second becomes the
    // one in use, and the waiting fourth is published at once. That is why the record is still in
    // flight afterwards.
    ASSERT_TRUE(completeRootSwap(fRecord, *fModel));
    EXPECT_TRUE(used.expired());
    EXPECT_TRUE(fRecord.fInFlight);
    EXPECT_EQ(published(), fourth.lock());
    EXPECT_EQ(fRecord.inUse().get(), second.lock());

    ASSERT_TRUE(completeRootSwap(fRecord, *fModel));
    EXPECT_TRUE(second.expired());
    EXPECT_FALSE(fourth.expired());
}

TEST_F(RootSwapRecord, AReleasedSlotIsNoLongerFollowed)
{
    std::shared_ptr<Block::iBlock> root = makeRoot();
    std::vector<uint64_t> addresses;
    {
        // The record dies at the end of this block while the outer pointer keeps the root alive.
        // The lookup below therefore fails because the slot is gone, not because the block is. The
        // address is read inside, while the record still exists.
        sRootSwapRecord record;
        record.fPointerId = fRecord.fPointerId;
        offerRoot(record, root, *fModel);
        readPublishedRootAddresses(*fModel, fRecord.fPointerId, addresses);
        ASSERT_EQ(addresses.size(), 1u);
    }
    std::shared_ptr<Block::iBlock> found;
    EXPECT_FALSE(findPublishedRoot(addresses[0], found));
}

} // namespace
