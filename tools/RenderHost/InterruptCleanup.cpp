#include "RenderHost/InterruptCleanup.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace RenderHost {

namespace {

struct sRegistry
{
    std::mutex fMutex;
    /// Path and whether it is a tree.
    std::vector<std::pair<std::string, bool>> fPaths;
};

sRegistry& registry()
{
    // Never destroyed: the waiting thread may use it while main returns.
    static auto* sInstance = new sRegistry;
    return *sInstance;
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

[[noreturn]] void cleanUpAndEnd(int iSignal)
{
    sRegistry& paths = registry();
    // Held to the end: nothing registers or releases meanwhile.
    paths.fMutex.lock();
    for (const auto& [path, tree] : paths.fPaths)
    {
        std::error_code error;
        if (tree)
            std::filesystem::remove_all(path, error);
        else
            std::filesystem::remove(path, error);
    }
    static const char kMessage[] = "\npevrel-render: interrupted; nothing was written\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kMessage, sizeof(kMessage) - 1);
    // End by the signal itself, so the caller sees how the tool ended.
    ::signal(iSignal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, iSignal);
    ::raise(iSignal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::_exit(128 + iSignal);
}

} // namespace

void installInterruptCleanup()
{
    // A write beyond the file size limit (ulimit -f) fails with EFBIG and is
    // reported as any failed write, instead of SIGXFSZ ending the process
    // with its temporary files left. A handler that does nothing, not
    // SIG_IGN, so that programs the plug-in starts get the usual action.
    struct sigaction quiet{};
    quiet.sa_handler = [](int) {};
    sigemptyset(&quiet.sa_mask);
    quiet.sa_flags = SA_RESTART;
    ::sigaction(SIGXFSZ, &quiet, nullptr);
    const sigset_t signals = interruptSignals();
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    registry();
    std::thread([signals] {
        int signal = 0;
        while (::sigwait(&signals, &signal) != 0)
        {
        }
        cleanUpAndEnd(signal);
    }).detach();
}

cRemovedOnInterrupt::~cRemovedOnInterrupt()
{
    release();
}

void cRemovedOnInterrupt::set(const std::string& iPath, bool iTree)
{
    release();
    sRegistry& paths = registry();
    const std::lock_guard<std::mutex> lock(paths.fMutex);
    paths.fPaths.emplace_back(iPath, iTree);
    fPath = iPath;
}

void cRemovedOnInterrupt::release()
{
    if (fPath.empty())
        return;
    sRegistry& paths = registry();
    const std::lock_guard<std::mutex> lock(paths.fMutex);
    const auto found = std::find_if(paths.fPaths.begin(), paths.fPaths.end(),
                                    [&](const auto& iEntry) { return iEntry.first == fPath; });
    if (found != paths.fPaths.end())
        paths.fPaths.erase(found);
    fPath.clear();
}

} // namespace RenderHost
