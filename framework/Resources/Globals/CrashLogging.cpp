/*
 * Turns a fatal signal into a log entry and a dump file, then lets the earlier disposition act.
 * Installation runs in ordinary context: it copies both paths into a static slot, publishes the
 * slot's index and, on the first success, warms up the back-trace and sets the handlers. When a
 * signal arrives, the handler loads that index and works with static data, stack buffers and
 * system calls, taking neither mutex. The same dump writer serves createMiniDump, which uses
 * strings and tracing and so belongs outside a signal handler.
 */
#include "Resources/Globals/CrashLogging.h"

#include "LogUtils/Trace.h"
#include "TakFiles/Descriptor.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS};
constexpr int kMaxFrames = 128;
constexpr size_t kPathBytes = 4096;

// The paths the handler writes to, prepared outside the signal. Two slots so
// a renewal never changes the text a crashing thread is reading.
struct sCrashPaths
{
    char fLog[kPathBytes];
    char fDump[kPathBytes];
};
sCrashPaths gPaths[2];
// Stored only after both texts of a slot are complete, so an index read here leads to finished
// paths. -1 means that no install has succeeded yet.
std::atomic<int> gCurrentPaths{-1};

// Indexed by signal number; only the entries of kCrashSignals are filled, by the first successful
// install.
struct sigaction gPrevious[NSIG];
std::atomic<bool> gHandlersSet{false};
// Set by the first report and not cleared again, so the handler reports at most once per process.
std::atomic<bool> gCrashing{false};
std::mutex gInstallLock;

std::mutex gReporterLock;
std::shared_ptr<iCrashReporter> gReporter;

// An alternate stack for the installing thread, so a stack overflow there
// can still be reported.
alignas(16) char gAltStack[65536];

// ---- Async-signal-safe output ------------------------------------------------

int writeAll(int iFd, const char* iData, size_t iSize)
{
    // write may take only part of the data: if 4 of 10 bytes go out, the next pass offers the
    // remaining 6.
    while (iSize > 0)
    {
        const ssize_t written = ::write(iFd, iData, iSize);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return errno;
        }
        iData += written;
        iSize -= static_cast<size_t>(written);
    }
    return 0;
}

int writeText(int iFd, const char* iText)
{
    return writeAll(iFd, iText, std::strlen(iText));
}

int writeDecimal(int iFd, int64_t iValue)
{
    // The longest text is 20 characters, a sign and 19 digits. Digits are stored from the back, so
    // -42 places '2', '4' and then '-', and p ends at the first character.
    char buffer[24];
    char* end = buffer + sizeof(buffer);
    char* p = end;
    const bool negative = iValue < 0;
    // Negated as unsigned because the magnitude of the smallest int64_t, 2^63, does not fit the
    // signed type.
    uint64_t value = negative ? uint64_t(0) - static_cast<uint64_t>(iValue) : static_cast<uint64_t>(iValue);
    do
    {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (negative)
        *--p = '-';
    return writeAll(iFd, p, static_cast<size_t>(end - p));
}

// "0x" and 16 hexadecimal digits; "%p" is not safe inside a handler.
int writeHex(int iFd, uint64_t iValue, bool iUpper, bool iPrefix)
{
    const char* digits = iUpper ? "0123456789ABCDEF" : "0123456789abcdef";
    // Prefix and digits fill the 18 bytes exactly; no terminator is needed since the length is
    // passed along.
    char buffer[18];
    int n = 0;
    if (iPrefix)
    {
        buffer[n++] = '0';
        buffer[n++] = 'x';
    }
    // Starts at the top four bits and keeps leading zeros, so 0x2A comes out as fourteen zeros and
    // "2a".
    for (int shift = 60; shift >= 0; shift -= 4)
        buffer[n++] = digits[(iValue >> shift) & 0xF];
    return writeAll(iFd, buffer, static_cast<size_t>(n));
}

// The trace log's line prefix: the thread id as 16 upper-case hexadecimal
// digits and two blanks.
int writeLinePrefix(int iFd)
{
    const int error = writeHex(iFd, static_cast<uint32_t>(::syscall(SYS_gettid)), true, false);
    return error != 0 ? error : writeText(iFd, "  ");
}

int copyFile(int iFd, const char* iPath)
{
    const TakFiles::Descriptor source(::open(iPath, O_RDONLY | O_CLOEXEC));
    // The return value takes errno before the descriptor's destructor runs, so closing cannot
    // change the reported error.
    if (source.get() < 0)
        return errno;
    char buffer[4096];
    int error = 0;
    for (;;)
    {
        const ssize_t got = ::read(source.get(), buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            error = errno;
            break;
        }
        if (got == 0)
            break;
        error = writeAll(iFd, buffer, static_cast<size_t>(got));
        if (error != 0)
            break;
    }
    return error;
}

int writeBacktrace(int iFd)
{
    void* frames[kMaxFrames];
    // backtrace_symbols_fd writes straight to the descriptor, where backtrace_symbols would
    // allocate its result. It reports no status, hence the constant 0.
    const int count = ::backtrace(frames, kMaxFrames);
    ::backtrace_symbols_fd(frames, count, iFd);
    return 0;
}

// The trace log's two lines: "crashLogging" and the stack under "traceStack".
void appendToLog(const char* iLogPath)
{
    if (iLogPath[0] == 0)
        return;
    // O_APPEND puts each write at the current end of the file, so the lines already logged stay
    // intact.
    const TakFiles::Descriptor log(::open(iLogPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (log.get() < 0)
        return;
    writeLinePrefix(log.get());
    writeText(log.get(), "crashLogging\r\n");
    writeLinePrefix(log.get());
    writeText(log.get(), "traceStack\r\n");
    writeBacktrace(log.get());
    writeText(log.get(), "\r\n");
}

int writeDumpFile(const char* iDumpPath, const siginfo_t* iInfo)
{
    if (iDumpPath[0] == 0)
        return ENOENT;
    // Private to the user: the map shows where the process's code lies.
    const TakFiles::Descriptor dump(::open(iDumpPath, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (dump.get() < 0)
        return errno;
    return CrashDetail::writeCrashDump(dump.get(), iInfo);
}

void passOn(int iSignal, siginfo_t* iInfo, void* iContext)
{
    // The earlier handlers get every later signal directly, so a fault that
    // recurs after they return cannot loop through us.
    for (int signal : kCrashSignals)
        ::sigaction(signal, &gPrevious[signal], nullptr);

    const struct sigaction& previous = gPrevious[iSignal];
    // The flag tells which handler member is valid; the two may share storage, so only the
    // matching one is read.
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr)
    {
        previous.sa_sigaction(iSignal, iInfo, iContext);
        return;
    }
    // An earlier SIG_IGN is treated like SIG_DFL and falls through to the default action.
    if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN)
    {
        previous.sa_handler(iSignal);
        return;
    }
    // Default action: raised again with the default disposition; the signal
    // is blocked while we run, so it strikes as soon as the handler returns.
    ::signal(iSignal, SIG_DFL);
    ::raise(iSignal);
}

void handleSignal(int iSignal, siginfo_t* iInfo, void* iContext)
{
    crashLogging(iSignal, iInfo, iContext);
    passOn(iSignal, iInfo, iContext);
}

bool copyPath(char* oBuffer, const std::string& iPath)
{
    // The terminator needs a byte too, so the longest accepted path has 4095 bytes.
    if (iPath.size() >= kPathBytes)
    {
        oBuffer[0] = 0;
        return false;
    }
    std::memcpy(oBuffer, iPath.c_str(), iPath.size() + 1);
    return true;
}

} // namespace

namespace CrashDetail {

const char* signalName(int iSignal)
{
    switch (iSignal)
    {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGSYS: return "SIGSYS";
    default: return "signal";
    }
}

int writeCrashDump(int iFd, const siginfo_t* iInfo)
{
    // Each later stage runs only while error is 0, so a failure recorded here ends the dump early.
    int error = writeText(iFd, "crashLogging\r\n");
    if (error == 0 && iInfo != nullptr)
    {
        // For signal 11 with code 1 at address 16 the line reads "signal 11 (SIGSEGV) code 1 fault
        // address 0x0000000000000010".
        writeText(iFd, "signal ");
        writeDecimal(iFd, iInfo->si_signo);
        writeText(iFd, " (");
        writeText(iFd, signalName(iInfo->si_signo));
        writeText(iFd, ") code ");
        writeDecimal(iFd, iInfo->si_code);
        writeText(iFd, " fault address ");
        writeHex(iFd, reinterpret_cast<uintptr_t>(iInfo->si_addr), false, true);
        error = writeText(iFd, "\r\n");
    }
    if (error == 0)
        error = writeText(iFd, "traceStack\r\n");
    if (error == 0)
        error = writeBacktrace(iFd);
    if (error == 0)
        error = writeText(iFd, "/proc/self/maps\r\n");
    if (error == 0)
        error = copyFile(iFd, "/proc/self/maps");
    return error;
}

bool isSignalHandlerInstalled()
{
    return gHandlersSet.load();
}

} // namespace CrashDetail

void crashLogging(int iSignal, siginfo_t* iInfo, void* /*iContext*/)
{
    (void)iSignal;
    // A crash inside the report, or on a second thread meanwhile, only
    // passes the signal on.
    if (gCrashing.exchange(true))
        return;
    const int slot = gCurrentPaths.load();
    if (slot < 0)
        return;
    appendToLog(gPaths[slot].fLog);
    writeDumpFile(gPaths[slot].fDump, iInfo);
}

void cSignalCrashReporter::install(const std::string& iLogPath, const std::string& iDumpPath)
{
    std::lock_guard<std::mutex> hold(gInstallLock);
    // Picks the slot not in use: -1 and 1 give 0, 0 gives 1. If a path does not fit, the index
    // stays as it was and earlier paths remain in force.
    const int slot = gCurrentPaths.load() == 0 ? 1 : 0;
    const bool fits = copyPath(gPaths[slot].fLog, iLogPath) && copyPath(gPaths[slot].fDump, iDumpPath);
    if (!fits)
    {
        tracePrintf("crash handler: log path too long, no crash report");
        return;
    }
    gCurrentPaths.store(slot);

    if (gHandlersSet.load())
        return;
    // backtrace() loads its unwinder on first use, which allocates; do that
    // now rather than inside a crashing thread.
    void* frames[4];
    ::backtrace(frames, 4);

    stack_t current{};
    // The alternate stack belongs to a thread, and one the thread already has is kept. gAltStack
    // serves a single thread, which holds because this part runs only until the handlers are set.
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0)
    {
        stack_t alternate{};
        alternate.ss_sp = gAltStack;
        alternate.ss_size = sizeof(gAltStack);
        ::sigaltstack(&alternate, nullptr);
    }

    struct sigaction action{};
    action.sa_sigaction = handleSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // With an empty mask only the signal being handled is blocked. Another fatal signal can still
    // interrupt the report; gCrashing then keeps it from starting a second one.
    sigemptyset(&action.sa_mask);
    for (int signal : kCrashSignals)
        ::sigaction(signal, &action, &gPrevious[signal]);
    gHandlersSet.store(true);
}

void setCrashReporter(std::shared_ptr<iCrashReporter> iReporter)
{
    std::lock_guard<std::mutex> hold(gReporterLock);
    gReporter = std::move(iReporter);
}

void installCrashHandler()
{
    // The local copy keeps the reporter alive after the lock is released, even if setCrashReporter
    // replaces it while install is running.
    std::shared_ptr<iCrashReporter> reporter;
    {
        std::lock_guard<std::mutex> hold(gReporterLock);
        if (gReporter == nullptr)
            gReporter = std::make_shared<cSignalCrashReporter>();
        reporter = gReporter;
    }
    const std::string logPath = getLogFilePath();
    const std::string dumpPath = getLogFileVariantPath("Minidump");
    if (isTraceEnabled())
        tracePrintf("crash handler for %s", dumpPath.c_str());
    reporter->install(logPath, dumpPath);
}

bool createMiniDump(const siginfo_t* iInfo)
{
    cTraceScope scope(true);
    scope.open("createMiniDump");
    const std::string path = getLogFileVariantPath("Minidump");
    if (path.empty())
    {
        if (isTraceEnabled())
            tracePrintf("CreateFile failed. Error: %u", static_cast<unsigned>(ENOENT));
        return false;
    }
    const TakFiles::Descriptor dump(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (dump.get() < 0)
    {
        // Saved before tracing, which may make calls that overwrite errno.
        const int error = errno;
        if (isTraceEnabled())
            tracePrintf("CreateFile failed. Error: %u", static_cast<unsigned>(error));
        return false;
    }
    const int error = CrashDetail::writeCrashDump(dump.get(), iInfo);
    if (error != 0)
    {
        if (isTraceEnabled())
            tracePrintf("MiniDumpWriteDump failed. Error: %u", static_cast<unsigned>(error));
        return false;
    }
    return true;
}
