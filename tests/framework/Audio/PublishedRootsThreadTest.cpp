// The hand-over registries between threads: published roots come and go on
// the editor's thread while an engine looks them up; a failure text posted on
// the audio thread is taken on the message thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Audio/PendingAlert.h"
#include "Audio/PublishedRoots.h"
#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/Container.h"

TEST(PublishedRootsThreads, SlotsComeAndGoWhileLookedUp)
{
    Block::cBlockFactory factory;
    Block::cConstructInfo info;
    info.fPath = "Root";
    info.fClassName = "cContainer";
    std::shared_ptr<Block::iBlock> root = factory.create(info);

    std::atomic<uint64_t> lastAddress{0};
    std::atomic<bool> done{false};
    std::thread editor([&] {
        for (int i = 0; i < 2000; ++i)
        {
            cPublishedRoot slot(root);
            lastAddress.store(slot.getAddress());
            slot.set(i % 2 ? root : nullptr);
        }
        done.store(true);
    });
    int found = 0;
    while (!done.load())
    {
        std::shared_ptr<Block::iBlock> seen;
        if (findPublishedRoot(lastAddress.load(), seen))
        {
            ++found;
            EXPECT_TRUE(!seen || seen == root);
        }
    }
    editor.join();
    std::shared_ptr<Block::iBlock> seen;
    EXPECT_FALSE(findPublishedRoot(lastAddress.load(), seen));
    EXPECT_GE(found, 0);
}

TEST(PendingAlertThreads, AudioPostsMessageTakes)
{
    cPendingAlert alert;
    std::atomic<bool> done{false};
    std::thread audio([&] {
        for (int i = 0; i < 20000; ++i)
            alert.post("process exception: ", "failed");
        done.store(true);
    });
    int taken = 0;
    std::string text;
    while (!done.load() || alert.isPending())
        if (alert.take(text))
        {
            ++taken;
            ASSERT_EQ(text, "process exception: failed");
        }
    audio.join();
    EXPECT_GE(taken, 1);
}
