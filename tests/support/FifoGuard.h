#pragma once
// A FIFO nobody writes to, for the paths that must refuse one instead of
// waiting in open() for a writer that never comes. The guard runs what opens
// it on a thread of its own; should that still wait after a while, the guard
// becomes the writer itself, so a test of a fault ends and fails instead of
// hanging the suite. Nothing here measures time: the wait only bounds a test
// that has already gone wrong.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace PevrelTest {

class cFifo
{
public:
    /// Makes the FIFO at iPath (UTF-8).
    explicit cFifo(std::string iPath) : fPath(std::move(iPath))
    {
        EXPECT_EQ(::mkfifo(fPath.c_str(), 0600), 0) << fPath;
    }

    /// Runs iUse, which may open the FIFO for reading; false when the guard
    /// had to release it from the opening. Exceptions of iUse pass through.
    bool runGuarded(const std::function<void()>& iUse) const
    {
        std::packaged_task<void()> task(iUse);
        std::future<void> done = task.get_future();
        std::thread user(std::move(task));
        const bool waited = done.wait_for(std::chrono::seconds(20)) != std::future_status::ready;
        while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        {
            // Opening the writing end lets a waiting open() return; the
            // reader then meets the end of the data at once.
            const int writer = ::open(fPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0)
                ::close(writer);
        }
        user.join();
        done.get();
        return !waited;
    }

private:
    std::string fPath;
};

} // namespace PevrelTest
