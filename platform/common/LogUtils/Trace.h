#pragma once
// The process-wide trace log: one lock, one nesting depth, one log file for
// every plug-in instance of the process. Callers test isTraceEnabled() before
// building routine text, so tracing costs one byte test when it is off.
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>

/// Longest line in memory, prefix, indentation, CR LF and NUL included.
constexpr int kTraceLineBytes = 8192;
/// Size of the start-up buffer that collects lines until a log path is set.
constexpr int kTraceStartupBufferBytes = 1048576;

/// Writes one line; does not test the verbose switch.
void tracePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void traceVPrintf(const char* format, va_list args);
/// Writes "traceStack\r\n" followed by the current call stack.
void traceStack();

namespace TraceDetail {
extern std::atomic<bool> gVerbose;
}
void setTraceEnabled(bool enabled);
inline bool isTraceEnabled() { return TraceDetail::gVerbose.load(std::memory_order_relaxed); }

/// Closes the open log file; the next line opens the new path.
void setLogFilePath(const std::string& utf8Path);
std::string getLogFilePath();
/// The log path with " " + name inserted before " Log.txt".
std::string getLogFileVariantPath(const std::string& name);

void setTraceBanner(const std::string& banner);
std::string getTraceBanner();

using TraceCallback = void (*)(const char* line, uint64_t context);
void setTraceCallback(TraceCallback callback, uint64_t context);

void setFatalErrorText(const std::string& text);
/// Traces the stack, then returns the user-facing fatal-error text.
std::string getFatalErrorText(bool outOfMemory);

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

    void open(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    bool fEnabled;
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
