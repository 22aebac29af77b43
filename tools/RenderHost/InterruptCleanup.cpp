#include "RenderHost/InterruptCleanup.h"

#include "RenderHost/Messages.h"

#include <fcntl.h>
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

/// A path removed on an interrupt.
struct sRemoved
{
    /// Relative to fFolder unless absolute.
    std::string fPath;
    bool fTree = false;
    int fFolder = AT_FDCWD;
};

struct sRegistry
{
    /// Recursive: a hold may span the registrations it protects.
    std::recursive_mutex fMutex;
    std::vector<sRemoved> fPaths;
    /// The files put in place, in order.
    std::vector<std::string> fWritten;
    /// The files written straight into that hold part of their output.
    std::vector<std::string> fPartly;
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
/// The signals the waiting thread takes.
sigset_t gTaken;

/// What interruptPoint runs (main thread only).
tInterruptPointHook gPointHook = nullptr;

/// SIGINT, SIGTERM and SIGHUP, but for those ignored when the tool started:
/// a caller that ignores one (nohup, a shell's background job) means the
/// run to go on through it, as every command-line tool does.
sigset_t interruptSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
    {
        struct sigaction current{};
        if (::sigaction(signal, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
            current.sa_handler == SIG_IGN)
            continue;
        sigaddset(&signals, signal);
    }
    return signals;
}

/// "A", "A and B", "A, B and C".
std::string joined(const std::vector<std::string>& iItems)
{
    std::string text;
    for (std::size_t i = 0; i < iItems.size(); ++i)
        text += (i == 0 ? "" : i + 1 == iItems.size() ? " and " : ", ") + iItems[i];
    return text;
}

std::string listed(const std::vector<std::string>& iPaths)
{
    std::vector<std::string> quoted;
    for (const std::string& path : iPaths)
        quoted.push_back(quotedText(path));
    return joined(quoted);
}

/// The files written, and those written in part, as a message names them.
std::string writtenAndPartly(const sRegistry& iPaths)
{
    std::vector<std::string> items;
    for (const std::string& path : iPaths.fWritten)
        items.push_back(quotedText(path));
    if (!iPaths.fPartly.empty())
        items.push_back("part of " + listed(iPaths.fPartly));
    return joined(items);
}

void removeRegistered(const sRegistry& iPaths)
{
    for (const auto& [path, tree, folder] : iPaths.fPaths)
    {
        std::error_code error;
        if (!tree)
            ::unlinkat(folder, path.c_str(), 0);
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
    const std::string files = writtenAndPartly(paths);
    const std::string message = "\npevrel-render: " +
                                (files.empty() ? std::string("interrupted; nothing was written")
                                               : "interrupted after writing " + files) +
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
    gTaken = interruptSignals();
    ::pthread_sigmask(SIG_BLOCK, &gTaken, nullptr);
    registry();
    if (!sigisemptyset(&gTaken))
        std::thread(takeInterrupts, gTaken).detach();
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
    forgetWrittenInPart(iPath);
}

void noteWrittenInPart(const std::string& iPath)
{
    sRegistry& paths = registry();
    const std::lock_guard<std::recursive_mutex> lock(paths.fMutex);
    if (std::find(paths.fPartly.begin(), paths.fPartly.end(), iPath) == paths.fPartly.end())
        paths.fPartly.push_back(iPath);
}

void forgetWrittenInPart(const std::string& iPath)
{
    sRegistry& paths = registry();
    const std::lock_guard<std::recursive_mutex> lock(paths.fMutex);
    paths.fPartly.erase(std::remove(paths.fPartly.begin(), paths.fPartly.end(), iPath), paths.fPartly.end());
}

std::string partlyWrittenFiles()
{
    sRegistry& paths = registry();
    const std::lock_guard<std::recursive_mutex> lock(paths.fMutex);
    return listed(paths.fPartly);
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
    registerPath(iPath, iTree, AT_FDCWD);
}

void cRemovedOnInterrupt::setIn(int iFolder, const std::string& iName)
{
    registerPath(iName, false, iFolder);
}

void cRemovedOnInterrupt::registerPath(const std::string& iPath, bool iTree, int iFolder)
{
    release();
    sRegistry& paths = registry();
    const std::lock_guard<std::recursive_mutex> lock(paths.fMutex);
    paths.fPaths.push_back({iPath, iTree, iFolder});
    fPath = iPath;
    fFolder = iFolder;
}

void cRemovedOnInterrupt::release()
{
    if (fPath.empty())
        return;
    sRegistry& paths = registry();
    const std::lock_guard<std::recursive_mutex> lock(paths.fMutex);
    const auto found = std::find_if(paths.fPaths.begin(), paths.fPaths.end(), [&](const sRemoved& iEntry) {
        return iEntry.fPath == fPath && iEntry.fFolder == fFolder;
    });
    if (found != paths.fPaths.end())
        paths.fPaths.erase(found);
    fPath.clear();
    fFolder = AT_FDCWD;
}

void interruptPoint(const char* iName)
{
    if (gPointHook != nullptr)
        gPointHook(iName);
}

void setInterruptPointHook(tInterruptPointHook iHook)
{
    gPointHook = iHook;
}

int interruptSignalsTaken()
{
    return gSignalsTaken.load();
}

bool takesInterruptSignal(int iSignal)
{
    return sigismember(&gTaken, iSignal) == 1;
}

} // namespace RenderHost
