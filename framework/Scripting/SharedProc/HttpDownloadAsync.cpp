/*
 * Runs a script's web request on its own thread and disposes of it later without holding up the
 * owner. The thread loops over the attempts, then stores one result string in the model and raises
 * its ended flag. One process-wide reaper holds the released requests under a mutex; each adoption
 * also sweeps out the ended ones, whose destructors join their threads.
 */
#include "Scripting/SharedProc/HttpDownloadAsync.h"

#include "LogUtils/Trace.h"
#include "Scripting/Http/HttpText.h"

#include <chrono>
#include <mutex>
#include <vector>

namespace {

/// The adopted requests. At exit, the ones still running are stopped and
/// joined, so no request thread outlives the code it runs.
class cHttpRequestReaper
{
public:
    ~cHttpRequestReaper()
    {
        std::vector<std::shared_ptr<cHttpDownloadAsync>> left;
        {
            std::lock_guard<std::mutex> hold(fLock);
            left.swap(fRequests);
        }
        // Every request is told to stop before the first join, so the threads wind down side by
        // side and their waits don't add up.
        for (const auto& request : left)
            request->stop();
        left.clear(); // each destructor joins its thread
    }

    void adopt(std::shared_ptr<cHttpDownloadAsync> iRequest)
    {
        std::vector<std::shared_ptr<cHttpDownloadAsync>> ended;
        {
            std::lock_guard<std::mutex> hold(fLock);
            takeEnded(ended);
            // A null request adds nothing, but the sweep above has still run.
            if (iRequest != nullptr)
                fRequests.push_back(std::move(iRequest));
        }
        // Joined outside the lock; their threads have finished their work.
    }

    size_t reap(int iWaitMilliseconds)
    {
        // With a wait of 0 the deadline has already been reached at the first check, so the loop
        // sweeps once and returns.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iWaitMilliseconds);
        for (;;)
        {
            std::vector<std::shared_ptr<cHttpDownloadAsync>> ended;
            size_t left = 0;
            {
                std::lock_guard<std::mutex> hold(fLock);
                takeEnded(ended);
                left = fRequests.size();
            }
            ended.clear();
            if (left == 0 || std::chrono::steady_clock::now() >= deadline)
                return left;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    // The caller must hold fLock. A request that was never started doesn't count as ended, so it
    // stays listed until exit.
    void takeEnded(std::vector<std::shared_ptr<cHttpDownloadAsync>>& oEnded)
    {
        for (auto request = fRequests.begin(); request != fRequests.end();)
        {
            if ((*request)->hasEnded())
            {
                oEnded.push_back(std::move(*request));
                request = fRequests.erase(request);
            }
            else
                ++request;
        }
    }

    std::mutex fLock;
    std::vector<std::shared_ptr<cHttpDownloadAsync>> fRequests;
};

cHttpRequestReaper& reaper()
{
    static cHttpRequestReaper instance;
    return instance;
}

} // namespace

cHttpDownloadAsync::cHttpDownloadAsync(Model::tStorePtr iModel, std::string iTargetName, cHttpRequest iRequest,
                                       int32_t iAttempts, sHttpSettings iSettings)
    : fModel(std::move(iModel)),
      fTargetName(std::move(iTargetName)),
      fRequest(std::move(iRequest)),
      fAttempts(iAttempts),
      fSettings(std::move(iSettings))
{
}

cHttpDownloadAsync::~cHttpDownloadAsync()
{
    // A request that was never started has no thread to join; destroying a std::thread that is
    // still joinable would terminate the process.
    if (fThread.joinable())
        fThread.join();
}

void cHttpDownloadAsync::start()
{
    fStarted = true;
    // Call start() only once: assigning to a thread that is still joinable terminates the process.
    fThread = std::thread([this] { run(); });
}

void cHttpDownloadAsync::run()
{
    try
    {
        runUnchecked();
    }
    catch (const std::exception& error)
    {
        tracePrintf("cHttpDownloadAsync::run() %s: %s", fTargetName.c_str(), error.what());
    }
    catch (...)
    {
        tracePrintf("cHttpDownloadAsync::run() %s: unknown exception", fTargetName.c_str());
    }
    // Set last, on the failure paths too; otherwise the reaper would keep the request until exit.
    fEnded = true;
}

void cHttpDownloadAsync::runUnchecked()
{
    int32_t code = 0;
    std::string body;
    for (int32_t attempt = 0; attempt < fAttempts; ++attempt)
    {
        if (fStop)
            return;
        if (isTraceEnabled())
            tracePrintf("cHttpDownloadAsync::run() %d %s", attempt, redactQueryValues(fRequest.fUrl).c_str());
        body.clear();
        cHttpRequest request = fRequest; // sending changes the record
        code = runHttpRequest(body, request, kTimeoutSeconds, fSettings, &fStop);
        // Any non-zero code ends the loop, a 404 as well as a 200. If every attempt gives 0, the
        // text stored below starts with "0,".
        if (code != 0)
            break;
    }
    if (fStop)
        return;
    const std::string text = std::to_string(code) + "," + body;
    // The name is looked up only after the transfer, so the target has to exist by then; a failed
    // lookup throws into run().
    const int32_t target = Model::nameToIdOrThrow(fModel, fTargetName.c_str());
    fModel->setString(target, text.c_str(), -1);
}

void adoptHttpRequest(std::shared_ptr<cHttpDownloadAsync> iRequest)
{
    reaper().adopt(std::move(iRequest));
}

size_t reapHttpRequests(int iWaitMilliseconds)
{
    return reaper().reap(iWaitMilliseconds);
}
