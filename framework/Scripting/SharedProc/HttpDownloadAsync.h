#pragma once
// One asynchronous script request: a thread of its own that tries the
// request up to its attempt count and writes "code,body" into a model
// object. The thread owns a copy of the request and a share of the model;
// it catches everything, so a missing target object or a failing store only
// leaves a trace line.
//
// Nobody waits for a request on the script (message) thread: an owner that
// lets go of a request hands it to the reaper (adoptHttpRequest), which joins
// it once its thread has ended. A stopped request gives up its transfer
// within about a second (through libcurl's progress callback) and writes
// nothing.
#include "Model/Store.h"
#include "Scripting/Http/PevrelHttp.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

class cHttpDownloadAsync
{
public:
    /// Seconds a transfer may move less than one byte per second.
    static constexpr uint32_t kTimeoutSeconds = 300;

    cHttpDownloadAsync(Model::tStorePtr iModel, std::string iTargetName, cHttpRequest iRequest, int32_t iAttempts,
                       sHttpSettings iSettings);
    /// Joins the thread; only the reaper and tests let go of a started request.
    ~cHttpDownloadAsync();
    cHttpDownloadAsync(const cHttpDownloadAsync&) = delete;
    cHttpDownloadAsync& operator=(const cHttpDownloadAsync&) = delete;

    void start();
    /// Asks the thread to end without writing (atomic; any thread).
    void stop() { fStop.store(true); }
    /// True from start until the thread has finished its work.
    bool isRunning() const { return fStarted.load() && !fEnded.load(); }
    bool hasEnded() const { return fEnded.load(); }
    const std::string& getTargetName() const { return fTargetName; }

private:
    void run();
    void runUnchecked();

    Model::tStorePtr fModel;
    std::string fTargetName;
    cHttpRequest fRequest;
    int32_t fAttempts;
    sHttpSettings fSettings;
    std::atomic<bool> fStop{false};
    std::atomic<bool> fStarted{false};
    std::atomic<bool> fEnded{false};
    std::thread fThread;
};

/// Takes over a request whose owner lets go of it: joins every adopted
/// request whose thread has ended, keeps the others until theirs ends. The
/// requests still running at process exit are stopped and joined then.
void adoptHttpRequest(std::shared_ptr<cHttpDownloadAsync> iRequest);
/// Joins the adopted requests that have ended; with a wait, waits up to that
/// many milliseconds for the others. Returns how many are left (tests).
size_t reapHttpRequests(int iWaitMilliseconds = 0);
