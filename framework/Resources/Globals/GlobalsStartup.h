#pragma once
// What the framework globals set up before they are built: the alert caption,
// the resource instance, the start time stamp, the process's log file (named
// by the time stamp and locked against other processes) and the JUCE logger.
#include "Resources/Platform/PlatformServices.h"

#include <memory>
#include <string>

class cResourceLock;
class iIOResourceInstance;
class iNamedLock;
class iNamedLocks;

/// JUCE's log messages as lines of the trace log, while verbose tracing is on.
class cJuceLoggerInstallation;

/// "<stamp> Plugin Log.txt", or with a number n >= 2: "<stamp> Plugin n Log.txt".
std::string makeLogFileName(const std::string& iTimeStamp, int iVariant);

struct cGlobalsStartup
{
    std::shared_ptr<iIOResourceInstance> fResourceInstance;
    /// The log file's lock; null when none was granted.
    std::shared_ptr<cResourceLock> fLogLock;
    std::string fStartTimeStamp;
    /// The log file's name in domain "logs".
    std::string fLogFileName;
    /// JUCE's current logger while the last copy of the record lives.
    std::shared_ptr<cJuceLoggerInstallation> fLogger;
    /// The named locks of the services, for the install lock.
    std::shared_ptr<iNamedLocks> fLocks;
};

/// Runs the start-up steps on the given services. Another process's log is
/// never taken over: when the time stamp's log name is locked (also after a
/// second try one second later) or a file of that name is there already, the
/// next free variant " 2", " 3", ... is used.
cGlobalsStartup buildGlobalsStartup(const cPlatformServices& iServices);

/// Holds the first free of the 100 inter-process locks "VYR_Process/%02d"
/// for its lifetime; none when all are taken.
class cInterProcessInstallScopedLock
{
public:
    static constexpr int kLockCount = 100;

    cInterProcessInstallScopedLock() = default;
    ~cInterProcessInstallScopedLock();
    /// Takes the first free lock; a lock held already stays.
    void take(iNamedLocks& ioLocks);
    cInterProcessInstallScopedLock(const cInterProcessInstallScopedLock&) = delete;
    cInterProcessInstallScopedLock& operator=(const cInterProcessInstallScopedLock&) = delete;

    /// The number of the lock held, -1 for none.
    int getIndex() const { return fIndex; }
    /// "VYR_Process/%02d" of n.
    static std::string makeLockName(int iIndex);

private:
    std::unique_ptr<iNamedLock> fLock;
    int fIndex = -1;
};

/// libcurl's process-wide set-up and clean-up (counted, so pairs nest).
int httpGlobalInit();
void httpGlobalCleanup();
