#include "RenderHost/InterruptCleanup.h"

#include "RenderHost/Messages.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace RenderHost {

namespace {

struct sRegistry
{
    /// Recursive: a hold may span the registrations it protects.
    std::recursive_mutex fMutex;
    /// Path and whether it is a tree.
    std::vector<std::pair<std::string, bool>> fPaths;
    /// The files put in place, in order.
    std::vector<std::string> fWritten;
};

sRegistry& registry()
{
    // Never destroyed: the waiting thread may use it while main returns.
    static auto* sInstance = new sRegistry;
    return *sInstance;
}

/// The first interrupting signal, 0 before any.
std::atomic<int> gSignal{0};
/// Interrupting signals the waiting thread took (the first, and a second).
std::atomic<int> gSignalsTaken{0};
std::atomic<long long> gGraceMilliseconds{10000};

/// The armed test points (main thread only).
std::vector<std::string>& armedPoints()
{
    static std::vector<std::string> sPoints;
    return sPoints;
}

sigset_t interruptSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    return signals;
}

std::string listed(const std::vector<std::string>& iPaths)
{
    std::string text;
    for (std::size_t i = 0; i < iPaths.size(); ++i)
        text += (i == 0 ? "" : i + 1 == iPaths.size() ? " and " : ", ") + quotedText(iPaths[i]);
    return text;
}

void removeRegistered(const sRegistry& iPaths)
{
    for (const auto& [path, tree] : iPaths.fPaths)
    {
        std::error_code error;
        if (!tree)
            std::filesystem::remove(path, error);
        // A thread of the plug-in's may still make a file in the tree (when
        // the main thread never came to a check): a few more goes.
        for (int attempt = 0; tree && attempt < 3; ++attempt)
            if (std::filesystem::remove_all(path, error) != static_cast<std::uintmax_t>(-1) && !error)
                break;
    }
}

/// Removes what is registered, says what is on disk and ends the process by
/// iSignal. Keeps the registry's lock to the end: nothing is registered,
/// made under a hold, released or put in place meanwhile.
[[noreturn]] void cleanUpAndEnd(int iSignal)
{
    sRegistry& paths = registry();
    paths.fMutex.lock();
    removeRegistered(paths);
    const std::string message = "\npevrel-render: " +
                                (paths.fWritten.empty() ? std::string("interrupted; nothing was written")
                                                        : "interrupted after writing " + listed(paths.fWritten)) +
                                "\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message.data(), message.size());
    // End by the signal itself, so the caller sees how the tool ended.
    ::signal(iSignal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, iSignal);
    ::raise(iSignal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::_exit(128 + iSignal);
}

/// The waiting thread: notes the first signal, then leaves the main thread
/// the grace time to unwind and end the run, and cleans up itself after it
/// or at a second signal.
void takeInterrupts(sigset_t iSignals)
{
    int signal = 0;
    while (::sigwait(&iSignals, &signal) != 0)
    {
    }
    gSignal.store(signal);
    gSignalsTaken.fetch_add(1);
    const long long grace = gGraceMilliseconds.load();
    const timespec wait{static_cast<time_t>(grace / 1000), static_cast<long>(grace % 1000) * 1000000};
    siginfo_t info{};
    int second = -1;
    while ((second = ::sigtimedwait(&iSignals, &info, &wait)) < 0 && errno == EINTR)
    {
    }
    if (second > 0)
        gSignalsTaken.fetch_add(1);
    cleanUpAndEnd(signal);
}

} // namespace

void installInterruptCleanup()
{
    // A write to a pipe whose reader has gone, or beyond the file size limit
    // (ulimit -f), fails with EPIPE or EFBIG and is reported as any failed
    // write, instead of the signal ending the process with its temporary
    // files left. A handler that does nothing, not SIG_IGN, so that programs
    // the plug-in starts get the usual actions.
    struct sigaction quiet{};
    quiet.sa_handler = [](int) {};
    sigemptyset(&quiet.sa_mask);
    quiet.sa_flags = SA_RESTART;
    ::sigaction(SIGPIPE, &quiet, nullptr);
    ::sigaction(SIGXFSZ, &quiet, nullptr);
    const sigset_t signals = interruptSignals();
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    registry();
    std::thread(takeInterrupts, signals).detach();
}

void setInterruptGrace(std::chrono::milliseconds iGrace)
{
    gGraceMilliseconds.store(iGrace.count());
}

bool isInterrupted()
{
    return gSignal.load() != 0;
}

void throwIfInterrupted()
{
    if (isInterrupted())
        throw xInterrupted{};
}

void endInterrupted()
{
    const int signal = gSignal.load();
    cleanUpAndEnd(signal != 0 ? signal : SIGINT);
}

cInterruptHold::cInterruptHold()
{
    registry().fMutex.lock();
}

cInterruptHold::~cInterruptHold()
{
    registry().fMutex.unlock();
}

void noteWritten(const std::string& iPath)
{
    sRegistry& paths = registry();
    const std::lock_guard<std::recursive_mutex> lock(paths.fMutex);
    paths.fWritten.push_back(iPath);
}

std::string writtenFiles()
{
    sRegistry& paths = registry();
    const std::lock_guard<std::recursive_mutex> lock(paths.fMutex);
    return listed(paths.fWritten);
}

cRemovedOnInterrupt::~cRemovedOnInterrupt()
{
    release();
}

void cRemovedOnInterrupt::set(const std::string& iPath, bool iTree)
{
    release();
    sRegistry& paths = registry();
    const std::lock_guard<std::recursive_mutex> lock(paths.fMutex);
    paths.fPaths.emplace_back(iPath, iTree);
    fPath = iPath;
}

void cRemovedOnInterrupt::release()
{
    if (fPath.empty())
        return;
    sRegistry& paths = registry();
    const std::lock_guard<std::recursive_mutex> lock(paths.fMutex);
    const auto found = std::find_if(paths.fPaths.begin(), paths.fPaths.end(),
                                    [&](const auto& iEntry) { return iEntry.first == fPath; });
    if (found != paths.fPaths.end())
        paths.fPaths.erase(found);
    fPath.clear();
}

void armInterruptPoints(const std::string& iNames)
{
    std::vector<std::string>& armed = armedPoints();
    for (std::size_t start = 0; start <= iNames.size();)
    {
        const std::size_t comma = std::min(iNames.find(',', start), iNames.size());
        if (comma > start)
            armed.push_back(iNames.substr(start, comma - start));
        start = comma + 1;
    }
}

void interruptPoint(const char* iName)
{
    std::vector<std::string>& armed = armedPoints();
    // Each time the name is armed, one signal, each taken before the next.
    for (auto found = std::find(armed.begin(), armed.end(), iName); found != armed.end();
         found = std::find(armed.begin(), armed.end(), iName))
    {
        armed.erase(found);
        const int taken = gSignalsTaken.load();
        ::kill(::getpid(), SIGINT);
        while (gSignalsTaken.load() == taken)
            std::this_thread::yield();
    }
}

} // namespace RenderHost
