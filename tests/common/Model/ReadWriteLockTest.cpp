#include "Model/ReadWriteLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using Model::cReadWriteLock;

// The re-entry rules the model relies on: a direct listener runs under the
// row's read lock and may add or remove listeners of the same object.
TEST(ModelReadWriteLock, ReentersAndUpgradesOnOneThread)
{
    cReadWriteLock lock;
    lock.enterRead();
    lock.enterRead();  // nested read
    lock.enterWrite(); // the only reader may write
    lock.enterWrite(); // nested write
    lock.enterRead();  // the writer may read
    lock.exitRead();
    lock.exitWrite();
    lock.exitWrite();
    lock.exitRead();
    lock.exitRead();
    // Fully released: another thread can write at once.
    std::thread other([&] {
        lock.enterWrite();
        lock.exitWrite();
    });
    other.join();
}

// A try to read fails, holding nothing, only while another thread writes;
// beside readers, re-entered or on the writer's own thread it succeeds.
TEST(ModelReadWriteLockConcurrency, ATryToReadFailsOnlyWhileAnotherThreadWrites)
{
    cReadWriteLock lock;
    std::atomic<int> step{0};
    std::thread other([&] {
        lock.enterRead(); // another reader
        step = 1;
        while (step.load() != 2)
            std::this_thread::yield();
        lock.exitRead();
        lock.enterWrite();
        step = 3;
        while (step.load() != 4)
            std::this_thread::yield();
        lock.exitWrite();
    });
    while (step.load() != 1)
        std::this_thread::yield();
    ASSERT_TRUE(lock.tryEnterRead());
    ASSERT_TRUE(lock.tryEnterRead()); // re-entered
    lock.exitRead();
    lock.exitRead();
    step = 2;
    while (step.load() != 3)
        std::this_thread::yield();
    EXPECT_FALSE(lock.tryEnterRead());
    step = 4;
    other.join();
    lock.enterWrite();
    EXPECT_TRUE(lock.tryEnterRead()); // the writer's own
    lock.exitRead();
    lock.exitWrite();
    // Nothing is left held: another thread writes at once.
    std::thread writer([&] {
        lock.enterWrite();
        lock.exitWrite();
    });
    writer.join();
}

TEST(ModelReadWriteLockConcurrency, WriterWaitsForReadersAndExcludesThem)
{
    cReadWriteLock lock;
    std::atomic<bool> writerIn{false};
    std::atomic<bool> readerIn{false};
    // Stays set once the writer got in: a loaded machine may not schedule the
    // waiting thread inside the writer's short hold.
    std::atomic<bool> writerEntered{false};
    lock.enterRead();
    std::thread writer([&] {
        lock.enterWrite();
        writerIn = true;
        writerEntered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(readerIn.load());
        writerIn = false;
        lock.exitWrite();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(writerIn.load()); // a reader still holds it
    lock.exitRead();
    while (!writerEntered.load())
        std::this_thread::yield();
    std::thread reader([&] {
        lock.enterRead();
        readerIn = true;
        EXPECT_FALSE(writerIn.load());
        readerIn = false;
        lock.exitRead();
    });
    writer.join();
    reader.join();
}

TEST(ModelReadWriteLockConcurrency, GuardsPlainDataUnderContention)
{
    cReadWriteLock lock;
    int64_t counter = 0; // written only under the write lock
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5000; ++i)
            {
                if ((i + t) % 4 == 0)
                {
                    lock.enterWrite();
                    ++counter;
                    lock.exitWrite();
                }
                else
                {
                    lock.enterRead();
                    lock.enterRead();
                    volatile int64_t seen = counter;
                    (void)seen;
                    lock.exitRead();
                    lock.exitRead();
                }
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(counter, 5000);
}

// A reader that cannot wait for the others to leave leaves work instead: the
// reader whose exit ends the last read takes the lock for writing with that
// exit and finds the work; a writer that comes first finds it as it enters;
// the mark stays until a writer says the work is done.
TEST(ModelReadWriteLockConcurrency, WorkLeftByAReaderIsFoundByWhoeverNextHoldsTheLockAlone)
{
    enum class eHow
    {
        kTheLeaverIsLast,    // it exits last: its own exit takes the lock
        kAnotherReaderStays, // another thread's exit, after, takes it
        kNested,             // left under a nested read: the outer exit takes it
        kAPlainExit          // exitRead leaves it for the next writer
    };
    struct sCase
    {
        const char* fName;
        eHow fHow;
    };
    const sCase cases[] = {{"the reader that left it is the last", eHow::kTheLeaverIsLast},
                           {"another reader leaves after it", eHow::kAnotherReaderStays},
                           {"left under a nested read", eHow::kNested},
                           {"a plain exit of its read", eHow::kAPlainExit}};
    for (const sCase& test : cases)
    {
        SCOPED_TRACE(test.fName);
        cReadWriteLock lock;
        bool taken = false;
        switch (test.fHow)
        {
            case eHow::kTheLeaverIsLast:
                lock.enterRead();
                lock.leaveWork();
                taken = lock.exitReadToWork();
                break;
            case eHow::kAnotherReaderStays:
            {
                lock.enterRead();
                bool otherTook = true;
                std::thread other([&] {
                    lock.enterRead();
                    lock.leaveWork();
                    otherTook = lock.exitReadToWork();
                });
                other.join();
                EXPECT_FALSE(otherTook) << "a reader was still in";
                taken = lock.exitReadToWork();
                break;
            }
            case eHow::kNested:
                lock.enterRead();
                lock.enterRead();
                lock.leaveWork();
                EXPECT_FALSE(lock.exitReadToWork()); // still held
                taken = lock.exitReadToWork();
                break;
            case eHow::kAPlainExit:
                lock.enterRead();
                lock.leaveWork();
                lock.exitRead();
                EXPECT_TRUE(lock.hasWork());
                lock.enterWrite();
                taken = true;
                break;
        }
        ASSERT_TRUE(taken);
        EXPECT_TRUE(lock.foundWork());
        lock.exitWrite(); // not done: the mark stays
        lock.enterWrite();
        EXPECT_TRUE(lock.foundWork());
        lock.exitWrite(true);
        EXPECT_FALSE(lock.hasWork());
        // Done: another thread reads and writes at once, and finds no work.
        std::thread after([&] {
            lock.enterRead();
            EXPECT_FALSE(lock.exitReadToWork());
            lock.enterWrite();
            EXPECT_FALSE(lock.foundWork());
            lock.exitWrite();
        });
        after.join();
    }
}

// A thread holds more locks for writing than it tracks: each still takes
// itself for the writer, re-enters either way, and lets go of all.
TEST(ModelReadWriteLock, AWriterOfMoreLocksThanItTracksReentersEachOfThem)
{
    std::vector<cReadWriteLock> locks(cReadWriteLock::kMaxTrackedWrites + 3);
    for (const cReadWriteLock& lock : locks)
        lock.enterWrite();
    for (const cReadWriteLock& lock : locks)
    {
        lock.enterWrite();
        ASSERT_TRUE(lock.tryEnterRead()); // the writer's own
        lock.exitRead();
        lock.exitWrite();
    }
    for (const cReadWriteLock& lock : locks)
        lock.exitWrite();
    std::thread other([&] {
        for (const cReadWriteLock& lock : locks)
        {
            lock.enterWrite();
            lock.exitWrite();
        }
    });
    other.join();
}

// A try to write fails, holding nothing, while another thread reads or
// writes; work left by a reader does not hold it up, and it is told of it.
TEST(ModelReadWriteLockConcurrency, ATryToWriteFailsOnlyWhileAnotherThreadHoldsTheLock)
{
    cReadWriteLock lock;
    for (const bool otherWrites : {false, true})
    {
        SCOPED_TRACE(otherWrites ? "another thread writes" : "another thread reads");
        std::atomic<int> step{0};
        std::thread other([&] {
            if (otherWrites)
                lock.enterWrite();
            else
                lock.enterRead();
            step = 1;
            while (step.load() != 2)
                std::this_thread::yield();
            if (otherWrites)
                lock.exitWrite();
            else
            {
                lock.leaveWork();
                lock.exitRead(); // leaves the work for the next one
            }
        });
        while (step.load() != 1)
            std::this_thread::yield();
        EXPECT_FALSE(lock.tryEnterWrite());
        step = 2;
        other.join();
        ASSERT_TRUE(lock.tryEnterWrite());
        ASSERT_TRUE(lock.tryEnterWrite()); // re-entered
        EXPECT_EQ(lock.foundWork(), !otherWrites);
        lock.exitWrite();
        lock.exitWrite(true);
    }
}
