/*
 * Checks the synchronisation tools of TakThreads: the auto-reset Event, the reentrant Mutex with
 * its scoped MutexLock, and the atomic helpers. Single-threaded tests fix return values and
 * wrap-around, while the others start std::thread workers that share the test's locals by
 * reference. Those workers are joined before the locals go out of scope. Short sleeps give a wrong
 * wake-up or a wrong lock time to show itself.
 */
#include "TakThreads/TakThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <thread>

using namespace TakThreads;

TEST(TakThreadsEvent, AutoResetsAfterOneWait)
{
    Event event;
    EXPECT_FALSE(event.wait(0));
    event.signal();
    EXPECT_TRUE(event.wait(0));
    EXPECT_FALSE(event.wait(0));
}

TEST(TakThreadsEvent, SignalsDoNotCount)
{
    Event event;
    event.signal();
    // The event is already set, so this signal merges with the first and only one wait can
    // succeed.
    event.signal();
    EXPECT_TRUE(event.wait(0));
    EXPECT_FALSE(event.wait(10));
}

TEST(TakThreadsEvent, WakesAWaitingThread)
{
    Event event;
    Event ready;
    std::atomic<bool> woken{false};
    std::thread waiter([&] {
        ready.signal();
        woken = event.wait(kInfinite);
    });
    // This proves only that the waiter has started, not that it is already waiting. Either order
    // works, because a signal stays pending until a wait consumes it.
    ready.wait(kInfinite);
    event.signal();
    waiter.join();
    EXPECT_TRUE(woken.load());
    EXPECT_FALSE(event.wait(0)); // the wake-up consumed the signal
}

TEST(TakThreadsEvent, OneSignalWakesOneOfTwoWaiters)
{
    Event event;
    std::atomic<int> woken{0};
    auto waitOnce = [&] {
        if (event.wait(kInfinite))
            ++woken;
    };
    std::thread first(waitOnce);
    std::thread second(waitOnce);
    event.signal();
    // The second signal must not be sent before the first is consumed. Otherwise the two could
    // merge, leaving one waiter blocked and its join hanging.
    while (woken.load() == 0)
        yieldThread();
    // Gives the other waiter time to wake wrongly before the count is checked.
    sleepMilliseconds(30);
    EXPECT_EQ(1, woken.load());
    event.signal();
    first.join();
    second.join();
    EXPECT_EQ(2, woken.load());
}

TEST(TakThreadsMutex, IsReentrant)
{
    Mutex mutex;
    mutex.lock();
    mutex.lock();
    mutex.unlock();

    // Still held once: another thread must not get it yet.
    std::atomic<bool> otherGotIt{false};
    std::thread other([&] {
        MutexLock lock(mutex);
        otherGotIt = true;
    });
    sleepMilliseconds(20);
    EXPECT_FALSE(otherGotIt.load());
    // The second unlock matches the second lock, and only now can the other thread get in.
    mutex.unlock();
    other.join();
    EXPECT_TRUE(otherGotIt.load());

    {
        MutexLock outer(mutex);
        MutexLock inner(mutex);
    }
    // Free again after balanced nesting.
    std::thread again([&] { MutexLock lock(mutex); });
    again.join();
}

TEST(TakThreadsMutex, ExcludesOtherThreads)
{
    Mutex mutex;
    // Unprotected increments could overwrite each other and leave the total below 2 x 20000.
    int64_t counter = 0; // deliberately not atomic
    auto add = [&] {
        for (int i = 0; i < 20000; ++i)
        {
            MutexLock lock(mutex);
            ++counter;
        }
    };
    std::thread a(add);
    std::thread b(add);
    a.join();
    b.join();
    EXPECT_EQ(40000, counter);
}

TEST(TakThreadsAtomic, SignedOperations)
{
    std::atomic<int32_t> value{5};
    // Add, increment and decrement return the new value: 5 + 3 gives 8.
    EXPECT_EQ(8, atomicAdd(value, 3));
    EXPECT_EQ(9, atomicIncrement(value));
    EXPECT_EQ(8, atomicDecrement(value));
    EXPECT_EQ(-4, atomicSet(value, -4));
    // Exchange returns the old value, -4, whereas atomicSet above returned the value just stored.
    EXPECT_EQ(-4, atomicExchange(value, 11));
    EXPECT_EQ(11, value.load());

    // The expected value comes before the replacement. As 10 does not match the stored 11, nothing
    // is written.
    EXPECT_FALSE(atomicCompareExchange(value, 10, 99));
    EXPECT_EQ(11, value.load());
    EXPECT_TRUE(atomicCompareExchange(value, 11, 99));
    EXPECT_EQ(99, value.load());

    atomicSet(value, INT32_MAX);
    EXPECT_EQ(INT32_MIN, atomicIncrement(value)); // wraps, no overflow trap
    EXPECT_EQ(INT32_MAX, atomicDecrement(value));
    atomicSet(value, INT32_MIN);
    EXPECT_EQ(INT32_MAX, atomicAdd(value, -1));
}

TEST(TakThreadsAtomic, UnsignedAndPointerOperations)
{
    std::atomic<uint32_t> value{0};
    // Unsigned values wrap as well: 0 - 1 gives the largest 32-bit value, and the increment brings
    // it back to 0.
    EXPECT_EQ(0xFFFFFFFFu, atomicDecrement(value));
    EXPECT_EQ(0u, atomicIncrement(value));

    int a = 1;
    int b = 2;
    std::atomic<int*> pointer{&a};
    EXPECT_EQ(&a, atomicExchangePointer(pointer, &b));
    EXPECT_EQ(&b, pointer.load());
}

TEST(TakThreadsAtomic, IncrementsFromManyThreadsAreNotLost)
{
    std::atomic<int32_t> value{0};
    auto bump = [&] {
        for (int i = 0; i < 10000; ++i)
            atomicIncrement(value);
    };
    std::thread a(bump);
    std::thread b(bump);
    std::thread c(bump);
    a.join();
    b.join();
    c.join();
    // Three threads add 10000 each, so a lost increment would show as a smaller total.
    EXPECT_EQ(30000, value.load());
}
