#pragma once
// The crash report of a traced session. When the user has switched tracing on
// ("Settings/do_trace.txt" in domain "user"), the framework globals install a
// process-wide handler for the fatal signals. On a crash it appends
// "crashLogging" and the call stack to the log file and writes a crash dump
// beside it (the log's " Minidump" variant): the signal, the fault address,
// the back-trace and the process's memory map. Heap memory is never written,
// so a dump carries no user data. The handler then hands the signal on to
// whatever handler was there before, so the process still ends the way it
// would have without us (a sanitizer's report, a core dump).
//
// Everything the handler does is async-signal-safe: the paths are prepared at
// installation, the texts are formatted by hand and written with write(2).
#include <csignal>
#include <memory>
#include <string>

/// Installs the process's crash handler. Tests replace it with a double.
class iCrashReporter
{
public:
    virtual ~iCrashReporter() = default;
    /// Called once per construction of the framework globals that find the
    /// trace switch file. iLogPath: the log file; iDumpPath: where the dump
    /// goes. Both UTF-8.
    virtual void install(const std::string& iLogPath, const std::string& iDumpPath) = 0;
};

/// The real one: sigaction on SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and
/// SIGSYS. The handlers are set on the first install only (a second set would
/// chain to ourselves); every install renews the paths, so a rebuilt globals
/// object's crash goes beside its own log.
class cSignalCrashReporter final : public iCrashReporter
{
public:
    void install(const std::string& iLogPath, const std::string& iDumpPath) override;
};

/// Replaces the reporter that installCrashHandler uses; null restores the
/// signal reporter.
void setCrashReporter(std::shared_ptr<iCrashReporter> iReporter);

/// Installs the crash handler for the current log file: the log path and its
/// "Minidump" variant (getLogFileVariantPath).
void installCrashHandler();

/// The handler itself, as installed with SA_SIGINFO.
void crashLogging(int iSignal, siginfo_t* iInfo, void* iContext);

/// Writes a crash dump of the current process into the log's "Minidump"
/// variant, replacing an existing file: the signal and fault address when
/// iInfo is given (none otherwise), the back-trace and the memory map.
/// Failures are traced, never thrown. Returns true when the dump was written.
bool createMiniDump(const siginfo_t* iInfo);

namespace CrashDetail {
/// The async-signal-safe core: writes the dump into an open descriptor.
/// Returns 0, or the errno value of the first failing write.
int writeCrashDump(int iFd, const siginfo_t* iInfo);
/// "SIGSEGV" and the like; "signal" for others.
const char* signalName(int iSignal);
/// Whether the signal reporter's handlers are set in this process.
bool isSignalHandlerInstalled();
} // namespace CrashDetail
