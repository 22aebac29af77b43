#include "TakThreads/TakThreads.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <sys/resource.h>
#include <system_error>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace TakThreads {

// ---------------------------------------------------------------------------
// Exception

Exception::Exception(std::string iMessage, uint32_t iErrorCode)
    : fMessage(std::move(iMessage)), fErrorCode(iErrorCode)
{
}

namespace {

std::string systemErrorText(uint32_t iCode)
{
    char buffer[4096];
    buffer[0] = 0;
    // GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = strerror_r(static_cast<int>(iCode), buffer, sizeof buffer);
    std::string result = text != nullptr ? text : "";
    while (!result.empty() && (result.back() == '\r' || result.back() == '\n'))
        result.pop_back();
    return result;
}

uint32_t codeOf(const std::system_error& iError)
{
    return static_cast<uint32_t>(iError.code().value());
}

} // namespace

void throwThreadsException(const char* iMessage, uint32_t iErrorCode)
{
    std::string text = iMessage;
    if (iErrorCode != 0)
    {
        const std::string systemText = systemErrorText(iErrorCode);
        if (!systemText.empty())
            text += " : " + systemText;
        text += " [" + std::to_string(iErrorCode) + "]";
    }
    throw Exception(std::move(text), iErrorCode);
}

// ---------------------------------------------------------------------------
// Failure handler and audio-thread marking

namespace {
std::atomic<ThreadFailureHandler> gFailureHandler{nullptr};
thread_local bool tIsAudioThread = false;
thread_local bool tIsNoWait = false;
} // namespace

void setThreadFailureHandler(ThreadFailureHandler iHandler) noexcept
{
    gFailureHandler.store(iHandler);
}

ThreadFailureHandler getThreadFailureHandler() noexcept
{
    return gFailureHandler.load();
}

void setCurrentThreadIsAudioThread(bool iIsAudioThread) noexcept
{
    tIsAudioThread = iIsAudioThread;
}

bool isCurrentThreadAudioThread() noexcept
{
    return tIsAudioThread;
}

bool isCurrentThreadNoWait() noexcept
{
    return tIsNoWait || tIsAudioThread;
}

NoWaitScope::NoWaitScope() noexcept : fWasNoWait(tIsNoWait)
{
    tIsNoWait = true;
}

NoWaitScope::~NoWaitScope()
{
    tIsNoWait = fWasNoWait;
}

ThreadMarks currentThreadMarks() noexcept
{
    return {tIsAudioThread, tIsNoWait};
}

void setCurrentThreadMarks(ThreadMarks iMarks) noexcept
{
    tIsAudioThread = iMarks.fAudioThread;
    tIsNoWait = iMarks.fNoWait;
}

// ---------------------------------------------------------------------------
// Thread

ThreadPriority priorityForLevel(int iLevel) noexcept
{
    // Integer division truncates toward zero, so -10 maps to 0 (idle) and
    // levels from 14 on fall off the top of the table, like the levels
    // below -10 fall off the bottom.
    const long long k = (static_cast<long long>(iLevel) * 3 + 30) / 10;
    switch (k)
    {
        case 1: return ThreadPriority::Lowest;
        case 2: return ThreadPriority::BelowNormal;
        case 3: return ThreadPriority::Normal;
        case 4: return ThreadPriority::AboveNormal;
        case 5: return ThreadPriority::Highest;
        case 6: return ThreadPriority::TimeCritical;
        default: return ThreadPriority::Idle;
    }
}

// Shared between the object and its system thread, so that the thread
// procedure never touches freed state, even when run() deletes its own
// Thread object.
struct Thread::Impl
{
    std::mutex fLock;
    std::condition_variable fChanged;
    std::thread fThread;
    pid_t fThreadId = 0;  // set by the thread before it waits at the latch
    bool fStarted = false;   // set by start()
    bool fCancelled = false; // killed before it was started
    bool fEnded = false;     // the thread procedure is past run()
};

namespace {

void reportFailure(const char* iMessage) noexcept
{
    if (ThreadFailureHandler handler = gFailureHandler.load())
    {
        try
        {
            handler(iMessage);
        }
        catch (...)
        {
            // A failing report must not take the process down with it.
        }
    }
}

void threadProcedure(std::shared_ptr<Thread::Impl> iImpl, Thread* iThread)
{
    bool runIt = false;
    {
        std::unique_lock<std::mutex> lock(iImpl->fLock);
        iImpl->fThreadId = gettid();
        iImpl->fChanged.notify_all();
        iImpl->fChanged.wait(lock, [&] { return iImpl->fStarted || iImpl->fCancelled; });
        runIt = iImpl->fStarted && !iImpl->fCancelled;
    }
    if (runIt)
    {
        try
        {
            iThread->run();
        }
        catch (const std::exception& e)
        {
            reportFailure(e.what());
        }
        catch (...)
        {
            reportFailure(nullptr);
        }
    }
    // From here on the Thread object may be gone; only the Impl is used.
    std::lock_guard<std::mutex> lock(iImpl->fLock);
    iImpl->fEnded = true;
    iImpl->fChanged.notify_all();
}

int niceValueFor(ThreadPriority iPriority)
{
    switch (iPriority)
    {
        case ThreadPriority::Lowest: return 10;
        case ThreadPriority::BelowNormal: return 5;
        case ThreadPriority::Normal: return 0;
        case ThreadPriority::AboveNormal: return -5;
        case ThreadPriority::Highest: return -10;
        case ThreadPriority::TimeCritical: return -15;
        case ThreadPriority::Idle: break;
    }
    return 19;
}

} // namespace

Thread::Thread() : fImpl(std::make_shared<Impl>())
{
    try
    {
        fImpl->fThread = std::thread(threadProcedure, fImpl, this);
    }
    catch (const std::system_error& e)
    {
        throw Exception("Error creating thread", codeOf(e));
    }
    std::unique_lock<std::mutex> lock(fImpl->fLock);
    fImpl->fChanged.wait(lock, [&] { return fImpl->fThreadId != 0; });
}

Thread::~Thread()
{
    {
        std::lock_guard<std::mutex> lock(fImpl->fLock);
        if (!fImpl->fStarted)
        {
            fImpl->fCancelled = true;
            fImpl->fChanged.notify_all();
        }
    }
    if (!fImpl->fThread.joinable())
        return;
    if (fImpl->fThread.get_id() == std::this_thread::get_id())
    {
        // run() is destroying its own object: the thread cannot wait for
        // itself. It keeps the Impl alive until it has ended.
        fImpl->fThread.detach();
        return;
    }
    try
    {
        fImpl->fThread.join();
    }
    catch (const std::system_error&)
    {
        // Only possible for a thread that is not joinable any more.
    }
}

void Thread::start()
{
    std::lock_guard<std::mutex> lock(fImpl->fLock);
    if (fImpl->fCancelled)
        throwThreadsException("Error starting thread", ESRCH);
    fImpl->fStarted = true;
    fImpl->fChanged.notify_all();
}

bool Thread::isRunning()
{
    {
        std::lock_guard<std::mutex> lock(fImpl->fLock);
        if (!fImpl->fStarted)
            return false;
    }
    return !wait(0);
}

bool Thread::wait(uint32_t iMilliseconds)
{
    if (iMilliseconds == kInfinite)
    {
        join();
        return true;
    }
    std::unique_lock<std::mutex> lock(fImpl->fLock);
    return fImpl->fChanged.wait_for(lock, std::chrono::milliseconds(iMilliseconds),
                                    [&] { return fImpl->fEnded; });
}

uint32_t Thread::join()
{
    std::unique_lock<std::mutex> lock(fImpl->fLock);
    if (fImpl->fEnded)
        return kWaitObject0;
    // Either wait would last for ever: a held thread only moves on when its
    // owner starts it, and a thread cannot outlive its own wait.
    if (!fImpl->fStarted && !fImpl->fCancelled)
        throwThreadsException("Error waiting on thread to finish", EDEADLK);
    if (fImpl->fThread.get_id() == std::this_thread::get_id())
        throwThreadsException("Error waiting on thread to finish", EDEADLK);
    fImpl->fChanged.wait(lock, [&] { return fImpl->fEnded; });
    return kWaitObject0;
}

void Thread::kill()
{
    std::lock_guard<std::mutex> lock(fImpl->fLock);
    if (!fImpl->fStarted)
    {
        fImpl->fCancelled = true;
        fImpl->fChanged.notify_all();
        return;
    }
    if (fImpl->fEnded)
        return;
    // Ending a thread at an arbitrary point leaves its locks held and its
    // objects half-changed; owners stop their workers cooperatively.
    throwThreadsException("Error killing thread", ENOTSUP);
}

void Thread::setPriority(int iLevel)
{
    const ThreadPriority priority = priorityForLevel(iLevel);
    // Holding the lock keeps the thread from ending, so its id cannot have
    // been reused by another thread while we change it.
    std::lock_guard<std::mutex> lock(fImpl->fLock);
    if (fImpl->fEnded)
        return;
    const pid_t tid = fImpl->fThreadId;
    // Failures (no permission to raise a priority) are ignored on purpose.
    if (priority == ThreadPriority::Idle)
    {
        sched_param param{};
        param.sched_priority = 0;
        if (pthread_setschedparam(fImpl->fThread.native_handle(), SCHED_IDLE, &param) == 0)
            return;
    }
    else
    {
        int policy = SCHED_OTHER;
        sched_param param{};
        if (pthread_getschedparam(fImpl->fThread.native_handle(), &policy, &param) == 0
            && policy == SCHED_IDLE)
        {
            param.sched_priority = 0;
            (void)pthread_setschedparam(fImpl->fThread.native_handle(), SCHED_OTHER, &param);
        }
    }
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), niceValueFor(priority));
}

uint32_t Thread::getThreadId() const noexcept
{
    // Written once, before the constructor returned.
    return static_cast<uint32_t>(fImpl->fThreadId);
}

// ---------------------------------------------------------------------------
// Event

Event::Event() = default;
Event::~Event() = default;

void Event::signal()
{
    try
    {
        std::lock_guard<std::mutex> lock(fLock);
        fSet = true;
        fSignalled.notify_one();
    }
    catch (const std::system_error& e)
    {
        throwThreadsException("Error signaling waitable event", codeOf(e));
    }
}

bool Event::wait(uint32_t iMilliseconds)
{
    try
    {
        std::unique_lock<std::mutex> lock(fLock);
        if (iMilliseconds == kInfinite)
            fSignalled.wait(lock, [&] { return fSet; });
        else if (!fSignalled.wait_for(lock, std::chrono::milliseconds(iMilliseconds), [&] { return fSet; }))
            return false;
        fSet = false;
        return true;
    }
    catch (const std::system_error& e)
    {
        throwThreadsException("Error waiting on an event", codeOf(e));
    }
}

// ---------------------------------------------------------------------------
// Timing

uint32_t getTickCount() noexcept
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

void sleepMilliseconds(uint32_t iMilliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(iMilliseconds));
}

void yieldThread() noexcept
{
    sched_yield();
}

} // namespace TakThreads
