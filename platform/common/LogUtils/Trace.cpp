#include "LogUtils/Trace.h"

#include "LogUtils/AudioThreadTrace.h"
#include "LogUtils/ByteUtils.h"
#include "TakThreads/TakThreads.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

namespace TraceDetail {
std::atomic<bool> gVerbose{false};
}

namespace {

constexpr int kPrefixChars = 18;
constexpr int kMaxIndentLevels = 0xFF;
constexpr char kBufferFullMarker[] = "\r\nTrace buffer full!!\r\n"; // 23 characters + NUL
static_assert(sizeof(kBufferFullMarker) == 24);

#if defined(__linux__)
constexpr char kBuildPlatform[] = "Linux";
#elif defined(__APPLE__)
constexpr char kBuildPlatform[] = "Mac OS X";
#else
constexpr char kBuildPlatform[] = "Unknown";
#endif

constexpr char kOutOfMemoryText[] =
    "Sorry! You seem to have run out of memory! Make sure you are running in 64 bit, and that you have "
    "enough RAM\r\n\r\n Error information:\r\n\r\n";
constexpr char kSeriousErrorText[] =
    "Sorry! A serious error occurred, try running the VYR Online Installer again. If this does not fix "
    "the problem, contact support.\r\n\r\n Error information:\r\n\r\n";

class cProcessConsole final : public TraceDetail::iTraceConsole
{
public:
    // Reading /proc costs more than the rest of a line, so the answer is
    // refreshed once a second; a debugger attached meanwhile gets the lines
    // from then on. Called under the trace lock only.
    bool debuggerAttached() override
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
        if (!fChecked || now.tv_sec != fCheckedSecond)
        {
            fAttached = TraceDetail::isDebuggerAttached();
            fCheckedSecond = now.tv_sec;
            fChecked = true;
        }
        return fAttached;
    }
    void writeToDebugger(const char* line) override { std::fputs(line, stderr); }
    void writeToStdout(const char* line) override { std::fputs(line, stdout); }

private:
    bool fChecked = false;
    bool fAttached = false;
    time_t fCheckedSecond = 0;
};

// Everything the trace lock guards. Lines can be traced from static
// constructors and destructors of any file, so the state is built on first use
// and never destroyed.
struct sTraceState
{
    std::recursive_mutex lock;
    std::string banner;
    bool bannerWritten = false;
    std::string logPath;
    std::FILE* logFile = nullptr;
    int32_t bufferFill = 0;
    TraceCallback callback = nullptr;
    uint64_t callbackContext = 0;
    std::string fatalErrorText;
    TraceDetail::iTraceConsole* console = nullptr;
};

// A worker thread has nobody to throw to; what escapes its run() goes to the
// log. Installed with the trace log itself, so every program that can trace
// gets these reports, whatever else it links.
void traceThreadFailure(const char* iMessage)
{
    tracePrintf("TakThreads::Thread::run exception: %s", iMessage != nullptr ? iMessage : "unknown exception");
}
const bool gThreadFailureTraceInstalled = (TakThreads::setThreadFailureHandler(&traceThreadFailure), true);

// Zero-initialised storage: valid before any constructor of the process runs.
char gStartupBuffer[kTraceStartupBufferBytes];
std::atomic<int32_t> gDepth{0};

sTraceState& traceState()
{
    alignas(sTraceState) static unsigned char storage[sizeof(sTraceState)];
    static sTraceState* state = new (storage) sTraceState();
    return *state;
}

cProcessConsole& processConsole()
{
    static cProcessConsole console;
    return console;
}

std::string defaultBanner()
{
    return std::string("Built on ") + __DATE__ + "\r\n" + kBuildPlatform + "\r\n";
}

// "%p  " of the thread id: 16 upper-case hex digits with leading zeros and two
// blanks, formatted by hand because glibc prints "%p" as "0x...".
void formatThreadPrefix(char* out)
{
    static thread_local pid_t tid = 0;
    if (tid == 0)
        tid = gettid();
    uint64_t value = static_cast<uint64_t>(static_cast<uint32_t>(tid));
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 15; i >= 0; --i)
    {
        out[i] = digits[value & 0xF];
        value >>= 4;
    }
    out[16] = ' ';
    out[17] = ' ';
}

bool isValidUtf8(const std::string& text)
{
    const uint8_t* source = reinterpret_cast<const uint8_t*>(text.data());
    const uint8_t* end = source + text.size();
    uint32_t chunk[64];
    for (;;)
    {
        uint32_t* target = chunk;
        Utf8Result result = decodeUtf8(source, end, target, chunk + 64, true);
        if (result == Utf8Result::Ok)
            return true;
        if (result != Utf8Result::TargetExhausted)
            return false;
    }
}

// Creates the one folder level that holds the log file. Any failure is
// ignored: opening the file then fails and the next line tries again. A path
// that is not valid UTF-8 is left alone instead of raising from inside the
// line writer, whose own exception trace would land here again.
void createLogFolder(const std::string& folder)
{
    if (folder.empty() || !isValidUtf8(folder))
        return;
    ::mkdir(folder.c_str(), 0777);
}

void appendToLogFile(sTraceState& state, const char* text)
{
    if (state.logFile == nullptr)
    {
        std::string::size_type slash = state.logPath.rfind('/');
        if (slash != std::string::npos)
            createLogFolder(state.logPath.substr(0, slash));
        // Binary: no byte-order mark, no newline translation.
        state.logFile = std::fopen(state.logPath.c_str(), "wb");
        if (state.logFile == nullptr)
            return;
    }
    std::fwrite(text, 1, std::strlen(text), state.logFile);
    std::fflush(state.logFile);
}

void writeLineV(const char* format, va_list args);
void writeLineAsV(const char* prefix, int32_t depth, const char* format, va_list args);
void writeLineAsF(const char* prefix, int32_t depth, const char* format, ...) __attribute__((format(printf, 3, 4)));
void writeLineAsF(const char* prefix, int32_t depth, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    writeLineAsV(prefix, depth, format, args);
    va_end(args);
}

void writeLineF(const char* format, ...) __attribute__((format(printf, 1, 2)));
void writeLineF(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    writeLineV(format, args);
    va_end(args);
}

// The audio thread's lines. A bounded multi-producer queue (several plug-in
// instances may run on several host audio threads) over static storage: a
// slot's turn counter is kept relative to its index, so the zero-filled
// storage is the empty queue before any constructor runs.
struct sAudioLine
{
    std::atomic<uint32_t> turn;
    int32_t depth;
    char prefix[kPrefixChars];
    char text[kAudioThreadTraceTextBytes];
};
sAudioLine gAudioLines[kAudioThreadTraceLines];
std::atomic<uint32_t> gAudioLineHead{0};
std::atomic<uint32_t> gAudioLineTail{0};
std::atomic<uint32_t> gAudioLinesDropped{0};
constexpr uint32_t kAudioLineMask = kAudioThreadTraceLines - 1;
static_assert((kAudioThreadTraceLines & kAudioLineMask) == 0, "ring size must be a power of two");

// A slot's turn is the queue position it waits for: its index at first, one
// past the position once written, a lap on once read.
uint32_t turnOf(const sAudioLine& slot, uint32_t position)
{
    return slot.turn.load(std::memory_order_acquire) + (position & kAudioLineMask);
}
void setTurn(sAudioLine& slot, uint32_t position, uint32_t turn)
{
    slot.turn.store(turn - (position & kAudioLineMask), std::memory_order_release);
}

void postAudioLineV(const char* format, va_list args) noexcept
{
    uint32_t position = gAudioLineTail.load(std::memory_order_relaxed);
    for (;;)
    {
        sAudioLine& slot = gAudioLines[position & kAudioLineMask];
        const int32_t lag = static_cast<int32_t>(turnOf(slot, position) - position);
        if (lag == 0)
        {
            if (gAudioLineTail.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
                break;
        }
        else if (lag < 0)
        {
            gAudioLinesDropped.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        else
        {
            position = gAudioLineTail.load(std::memory_order_relaxed);
        }
    }
    sAudioLine& slot = gAudioLines[position & kAudioLineMask];
    formatThreadPrefix(slot.prefix);
    slot.depth = gDepth.load(std::memory_order_relaxed);
    if (std::vsnprintf(slot.text, sizeof(slot.text), format, args) < 0)
        slot.text[0] = '\0';
    // Ready for the reader: the slot's turn moves one ahead of its position.
    setTurn(slot, position, position + 1);
}

void writeLineV(const char* format, va_list args)
{
    // A host's parameter change on whatever thread waits for no lock either:
    // hosts make it on their audio thread too.
    if (TakThreads::isCurrentThreadNoWait())
    {
        postAudioLineV(format, args);
        return;
    }
    writeLineAsV(nullptr, -1, format, args);
}

// Writes one line with the calling thread's prefix and depth, or with the
// ones kept for a line of the audio thread.
void writeLineAsV(const char* prefix, int32_t depth, const char* format, va_list args)
{
    sTraceState& state = traceState();
    std::lock_guard<std::recursive_mutex> hold(state.lock);

    if (!state.bannerWritten)
    {
        state.bannerWritten = true;
        std::string banner = state.banner.empty() ? defaultBanner() : state.banner;
        writeLineF("%s", banner.c_str());
    }

    char line[kTraceLineBytes];
    if (prefix != nullptr)
        std::memcpy(line, prefix, kPrefixChars);
    else
        formatThreadPrefix(line);
    int indent = 2 * ((depth >= 0 ? depth : gDepth.load(std::memory_order_relaxed)) & kMaxIndentLevels);
    std::memset(line + kPrefixChars, ' ', static_cast<size_t>(indent));
    int pos = kPrefixChars + indent;

    // Room R keeps CR LF and the NUL inside the buffer; an over-long text is
    // cut to R - 1 characters.
    const int room = kTraceLineBytes - 3 - kPrefixChars - indent;
    int written = std::vsnprintf(line + pos, static_cast<size_t>(room) + 1, format, args);
    if (written < 0)
        written = 0;
    else if (written > room)
        written = room - 1;
    pos += written;
    line[pos++] = '\r';
    line[pos++] = '\n';
    line[pos] = '\0';
    const int lineLength = pos;

    TraceDetail::iTraceConsole* console = state.console != nullptr ? state.console : &processConsole();
    if (console->debuggerAttached())
        console->writeToDebugger(line);
    else
        console->writeToStdout(line);

    if (state.callback != nullptr)
        state.callback(line, state.callbackContext);

    if (!state.logPath.empty())
    {
        if (state.bufferFill != 0)
        {
            gStartupBuffer[kTraceStartupBufferBytes - 1] = '\0';
            appendToLogFile(state, gStartupBuffer);
            state.bufferFill = 0;
        }
        appendToLogFile(state, line);
    }
    else if (state.bufferFill < kTraceStartupBufferBytes)
    {
        const int space = kTraceStartupBufferBytes - state.bufferFill;
        const int copy = std::min(lineLength + 1, space);
        std::memcpy(gStartupBuffer + state.bufferFill, line, static_cast<size_t>(copy));
        state.bufferFill += lineLength;
        if (state.bufferFill >= kTraceStartupBufferBytes)
            std::memcpy(gStartupBuffer + kTraceStartupBufferBytes - sizeof(kBufferFullMarker), kBufferFullMarker,
                        sizeof(kBufferFullMarker));
    }
}

} // namespace

void traceVPrintf(const char* format, va_list args)
{
    writeLineV(format, args);
}

void tracePrintf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    writeLineV(format, args);
    va_end(args);
}

void appendFormat(std::string& ioText, const char* iFormat, ...)
{
    va_list args;
    va_start(args, iFormat);
    appendFormatV(ioText, iFormat, args);
    va_end(args);
}

void appendFormatV(std::string& ioText, const char* iFormat, va_list iArgs)
{
    va_list again;
    va_copy(again, iArgs);
    const int length = std::vsnprintf(nullptr, 0, iFormat, iArgs);
    if (length > 0)
    {
        const size_t at = ioText.size();
        ioText.resize(at + static_cast<size_t>(length) + 1);
        std::vsnprintf(&ioText[at], static_cast<size_t>(length) + 1, iFormat, again);
        ioText.resize(at + static_cast<size_t>(length));
    }
    va_end(again);
}

namespace {
int drainAudioLines(bool iWrite)
{
    int written = 0;
    uint32_t position = gAudioLineHead.load(std::memory_order_relaxed);
    for (;;)
    {
        sAudioLine& slot = gAudioLines[position & kAudioLineMask];
        const int32_t lag = static_cast<int32_t>(turnOf(slot, position) - (position + 1));
        if (lag < 0)
            break;
        if (lag > 0)
        {
            position = gAudioLineHead.load(std::memory_order_relaxed);
            continue;
        }
        if (!gAudioLineHead.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
            continue;
        slot.text[kAudioThreadTraceTextBytes - 1] = '\0';
        if (iWrite)
        {
            writeLineAsF(slot.prefix, slot.depth, "%s", slot.text);
            ++written;
        }
        // Free for the writer one lap later.
        setTurn(slot, position, position + kAudioThreadTraceLines);
        position = gAudioLineHead.load(std::memory_order_relaxed);
    }
    const uint32_t dropped = gAudioLinesDropped.exchange(0, std::memory_order_relaxed);
    if (iWrite && dropped != 0)
        tracePrintf("%u audio thread trace lines dropped", dropped);
    return written;
}
} // namespace

int flushAudioThreadTrace()
{
    return drainAudioLines(true);
}

void traceStack()
{
    if (TakThreads::isCurrentThreadNoWait())
    {
        tracePrintf("traceStack (not walked on the audio thread)");
        return;
    }
    juce::String stack = juce::SystemStats::getStackBacktrace();
    tracePrintf("traceStack\r\n%s", stack.toRawUTF8());
}

void setTraceEnabled(bool enabled)
{
    TraceDetail::gVerbose.store(enabled, std::memory_order_relaxed);
}

void setLogFilePath(const std::string& utf8Path)
{
    sTraceState& state = traceState();
    {
        std::lock_guard<std::recursive_mutex> hold(state.lock);
        state.logPath.clear();
        if (state.logFile != nullptr)
        {
            std::fclose(state.logFile);
            state.logFile = nullptr;
        }
    }
    std::lock_guard<std::recursive_mutex> hold(state.lock);
    state.logPath = utf8Path;
}

std::string getLogFilePath()
{
    sTraceState& state = traceState();
    std::lock_guard<std::recursive_mutex> hold(state.lock);
    return state.logPath;
}

std::string getLogFileVariantPath(const std::string& name)
{
    sTraceState& state = traceState();
    std::lock_guard<std::recursive_mutex> hold(state.lock);
    if (name.empty() || state.logPath.empty())
        return state.logPath;
    static const std::string suffix = " Log.txt";
    std::string result = state.logPath;
    std::string::size_type at = result.find(suffix);
    if (at == std::string::npos)
        return result + " " + name;
    result.insert(at, " " + name);
    return result;
}

// The setters below are set-up calls, but they take the lock all the same so
// that an instance booting beside a tracing one never races on the texts.
void setTraceBanner(const std::string& banner)
{
    sTraceState& state = traceState();
    std::lock_guard<std::recursive_mutex> hold(state.lock);
    state.banner = banner;
    state.bannerWritten = false;
}

std::string getTraceBanner()
{
    sTraceState& state = traceState();
    std::lock_guard<std::recursive_mutex> hold(state.lock);
    return state.banner.empty() ? defaultBanner() : state.banner;
}

void setTraceCallback(TraceCallback callback, uint64_t context)
{
    sTraceState& state = traceState();
    std::lock_guard<std::recursive_mutex> hold(state.lock);
    state.callback = callback;
    state.callbackContext = context;
}

void setFatalErrorText(const std::string& text)
{
    sTraceState& state = traceState();
    std::lock_guard<std::recursive_mutex> hold(state.lock);
    state.fatalErrorText = text;
}

std::string getFatalErrorText(bool outOfMemory)
{
    traceStack();
    sTraceState& state = traceState();
    std::lock_guard<std::recursive_mutex> hold(state.lock);
    if (!state.fatalErrorText.empty())
        return state.fatalErrorText;
    return outOfMemory ? kOutOfMemoryText : kSeriousErrorText;
}

std::u16string utf8ToWide(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    // The length pass: the same limit as a system call taking an int length.
    if (utf8.size() > static_cast<size_t>(INT_MAX))
        PEVREL_THROW(std::runtime_error("Can't get length of UTF-16 string (MultiByteToWideChar failed)."));
    if (!isValidUtf8(utf8))
        PEVREL_THROW(std::runtime_error("Invalid UTF-8 sequence found in input string."));

    std::u16string result;
    result.reserve(utf8.size());
    const uint8_t* source = reinterpret_cast<const uint8_t*>(utf8.data());
    const uint8_t* end = source + utf8.size();
    uint32_t chunk[256];
    for (;;)
    {
        uint32_t* target = chunk;
        Utf8Result status = decodeUtf8(source, end, target, chunk + 256, true);
        for (const uint32_t* cp = chunk; cp != target; ++cp)
        {
            if (*cp >= 0x10000)
            {
                uint32_t v = *cp - 0x10000;
                result.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
                result.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
            }
            else
            {
                result.push_back(static_cast<char16_t>(*cp));
            }
        }
        if (status == Utf8Result::Ok)
            return result;
        if (status != Utf8Result::TargetExhausted)
            PEVREL_THROW(std::runtime_error("Can't convert string from UTF-8 to UTF-16 (MultiByteToWideChar failed)."));
    }
}

cTraceScope::~cTraceScope()
{
    if (!fEnabled || !fOpened)
        return;
    gDepth.fetch_sub(1);
    if (isTraceEnabled())
        tracePrintf("}");
}

void cTraceScope::open(const char* format, ...)
{
    if (!fEnabled || fOpened)
        return;
    if (isTraceEnabled())
    {
        va_list args;
        va_start(args, format);
        traceVPrintf(format, args);
        va_end(args);
        if (isTraceEnabled())
            tracePrintf("{");
    }
    gDepth.fetch_add(1);
    fOpened = true;
}

void installThreadFailureTrace()
{
    (void)gThreadFailureTraceInstalled;
    TakThreads::setThreadFailureHandler(&traceThreadFailure);
}

namespace TraceDetail {

void setTraceConsole(iTraceConsole* console)
{
    sTraceState& state = traceState();
    std::lock_guard<std::recursive_mutex> hold(state.lock);
    state.console = console;
}

bool isDebuggerAttached()
{
    // Plain system calls into a stack buffer: this runs for every line.
    int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[4096];
    ssize_t got = 0;
    for (;;)
    {
        ssize_t n = ::read(fd, text + got, sizeof(text) - 1 - static_cast<size_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
        if (static_cast<size_t>(got) >= sizeof(text) - 1)
            break;
    }
    ::close(fd);
    text[got] = '\0';
    const char* field = std::strstr(text, "TracerPid:");
    if (field == nullptr)
        return false;
    field += std::strlen("TracerPid:");
    while (*field == ' ' || *field == '\t')
        ++field;
    return *field >= '1' && *field <= '9';
}

std::recursive_mutex& traceLockForTests()
{
    return traceState().lock;
}

void resetForTests()
{
    drainAudioLines(false);
    sTraceState& state = traceState();
    std::lock_guard<std::recursive_mutex> hold(state.lock);
    gVerbose.store(false);
    gDepth.store(0);
    state.banner.clear();
    state.bannerWritten = false;
    state.logPath.clear();
    if (state.logFile != nullptr)
    {
        std::fclose(state.logFile);
        state.logFile = nullptr;
    }
    state.bufferFill = 0;
    gStartupBuffer[0] = '\0';
    state.callback = nullptr;
    state.callbackContext = 0;
    state.fatalErrorText.clear();
    state.console = nullptr;
}

} // namespace TraceDetail
