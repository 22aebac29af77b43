#pragma once
// The process-wide trace log: one lock, one nesting depth, one log file for
// every plug-in instance of the process. Callers test isTraceEnabled() before
// building routine text, so tracing costs one byte test when it is off.
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <exception>
#include <string>

/// Longest line in memory, prefix, indentation, CR LF and NUL included.
constexpr int kTraceLineBytes = 8192;
/// Size of the start-up buffer that collects lines until a log path is set.
constexpr int kTraceStartupBufferBytes = 1048576;

/// Writes one line; does not test the verbose switch.
void tracePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void traceVPrintf(const char* format, va_list args);
/// Appends the printf-formatted text to ioText, whatever its length.
void appendFormat(std::string& ioText, const char* iFormat, ...) __attribute__((format(printf, 2, 3)));
void appendFormatV(std::string& ioText, const char* iFormat, va_list iArgs);
/// Writes "traceStack\r\n" followed by the current call stack.
void traceStack();

namespace TraceDetail {
extern std::atomic<bool> gVerbose;

/// Where every line goes besides the callback and the log file: the debugger
/// channel (stderr) while a debugger is attached, standard output otherwise.
class iTraceConsole
{
public:
    virtual ~iTraceConsole() = default;
    virtual bool debuggerAttached() = 0;
    virtual void writeToDebugger(const char* line) = 0;
    virtual void writeToStdout(const char* line) = 0;
};
/// Drops every line: for tests, benchmarks and fuzzing, whose output the
/// lines would flood.
class cSilentTraceConsole final : public iTraceConsole
{
public:
    bool debuggerAttached() override { return false; }
    void writeToDebugger(const char*) override {}
    void writeToStdout(const char*) override {}
};
/// Replaces the console; nullptr restores the process's own.
void setTraceConsole(iTraceConsole* console);
/// True when /proc/self/status names a tracer of this process.
bool isDebuggerAttached();
/// Tests only: the trace state as at load (switch off, depth 0, no banner
/// written, no log path, empty start-up buffer, no callback, own console).
void resetForTests();
} // namespace TraceDetail
void setTraceEnabled(bool enabled);
inline bool isTraceEnabled() { return TraceDetail::gVerbose.load(std::memory_order_relaxed); }

/// Closes the open log file; the next line opens the new path.
void setLogFilePath(const std::string& utf8Path);
std::string getLogFilePath();
/// The log path with " " + name inserted before the first " Log.txt"; an
/// empty name gives the log path itself. A path without " Log.txt" gets
/// " " + name appended (never the log itself), no log path gives "".
std::string getLogFileVariantPath(const std::string& name);

void setTraceBanner(const std::string& banner);
std::string getTraceBanner();

using TraceCallback = void (*)(const char* line, uint64_t context);
void setTraceCallback(TraceCallback callback, uint64_t context);

void setFatalErrorText(const std::string& text);
/// Traces the stack, then returns the user-facing fatal-error text.
std::string getFatalErrorText(bool outOfMemory);

/// Sends exceptions that escape a TakThreads worker's run() to the trace log
/// ("TakThreads::Thread::run exception: ..."). Installed when the process
/// starts; call it again to undo a handler a test put in its place.
void installThreadFailureTrace();

/// Strict UTF-8 to UTF-16; throws std::runtime_error on invalid input.
std::u16string utf8ToWide(const std::string& utf8);

/// A scoped trace section: "header", "{" ... "}" with the lines inside
/// indented. Enabled scopes change the nesting depth even while the verbose
/// switch is off, so indentation stays balanced.
class cTraceScope
{
public:
    explicit cTraceScope(bool enabled) : fEnabled(enabled) {}
    ~cTraceScope();
    cTraceScope(const cTraceScope&) = delete;
    cTraceScope& operator=(const cTraceScope&) = delete;

    /// Writes the header and "{" with verbose tracing on and enters the
    /// section; a scope is opened once.
    void open(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    bool fEnabled;
    // Only an opened scope leaves the depth on destruction, so a scope that
    // never got its header cannot unbalance the indentation of every thread.
    bool fOpened = false;
};

// The throw convention: an "Exception thrown" scope, the line naming the
// thrown expression with file and line, the stack, the exception's what()
// text, then a fresh copy of the expression is thrown to the caller. The
// expression text is passed as an argument so a '%' in it is printed as is.
#define PEVREL_THROW(expr)                                                                   \
    do                                                                                       \
    {                                                                                        \
        cTraceScope pevrelThrowScope_(true);                                                 \
        pevrelThrowScope_.open("Exception thrown");                                          \
        tracePrintf("Exception %s thrown at %s:%d", #expr, __FILE__, __LINE__);              \
        traceStack();                                                                        \
        try                                                                                  \
        {                                                                                    \
            throw expr;                                                                      \
        }                                                                                    \
        catch (const std::exception& pevrelThrown_)                                          \
        {                                                                                    \
            tracePrintf("%s", pevrelThrown_.what());                                         \
        }                                                                                    \
        throw expr;                                                                          \
    } while (false)
