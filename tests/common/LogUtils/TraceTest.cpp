/*
 * Exercises the trace log from end to end: the banner, the start-up buffer, the log file, the
 * console, the callback, nested scopes and the ring that audio threads write to. Most tests trace
 * a few lines and compare what reached fLines or the file with text rebuilt by traceLine. Lines
 * from threads that must not wait take another path: they stay in the ring until
 * flushAudioThreadTrace passes them on, so those tests flush before they look. Order matters
 * throughout, because the banner comes out with the first line and the log file is opened by the
 * first line after its path is set.
 */
#include "TraceCapture.h"

#include "LogUtils/AudioThreadTrace.h"

#include "AllocCounter.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include "TakThreads/TakThreads.h"

#include <filesystem>
#include <fstream>
#include <atomic>
#include <functional>
#include <mutex>
#include <regex>
#include <memory>
#include <sstream>
#include <optional>
#include <thread>

using namespace PevrelTest;

namespace {

// Sixteen hexadecimal digits of the thread id and two spaces, as threadPrefix builds them.
constexpr int kPrefix = 18;

// Longest text that survives uncut at a depth. The 3 covers CR, LF and the terminating NUL, and
// each level costs two spaces, so depth 3 leaves six characters fewer than depth 0.
int roomAtDepth(int depth)
{
    return kTraceLineBytes - 3 - kPrefix - 2 * (depth & 0xFF);
}

} // namespace

class TraceLogTest : public cTraceFixture
{
};

TEST_F(TraceLogTest, LogFileHoldsBannerThenStartupBufferThenLaterLines)
{
    TempDir dir;
    const std::string path = dir.file("2019-05-14 - 10-00-00 Plugin Log.txt");
    setTraceBanner("Boot info\r\nname\tvalue\r\n");
    setTraceEnabled(true);
    // No path is set yet, so this line and the section below wait in the start-up buffer and must
    // reach the file ahead of "after".
    tracePrintf("before %d", 1);
    {
        // The inner block ends the scope before the path is set, which puts the closing brace into
        // the buffered part as well.
        cTraceScope scope(isTraceEnabled());
        scope.open("Section %s", "A");
        tracePrintf("inside");
    }
    setLogFilePath(path);
    // The file is opened by the next line, not by setting the path.
    EXPECT_FALSE(std::filesystem::exists(path));
    tracePrintf("after");
    tracePrintf("last");

    const std::string expected = traceLine("Boot info\r\nname\tvalue\r\n") + traceLine("before 1") +
                                 traceLine("Section A") + traceLine("{") + traceLine("inside", 1) + traceLine("}") +
                                 traceLine("after") + traceLine("last");
    EXPECT_EQ(readFileBytes(path), expected);
    EXPECT_EQ(getLogFilePath(), path);
}

TEST_F(TraceLogTest, DefaultBannerPrecedesFirstLineAndEachNewBanner)
{
    // The library's build date, in the compiler's date form ("Dec 16 2026");
    // this unit may have been compiled on another day than the library.
    const std::string defaultBanner = getTraceBanner();
    EXPECT_TRUE(std::regex_match(defaultBanner, std::regex("Built on [A-Z][a-z]{2} [ 123][0-9] [0-9]{4}\r\nLinux\r\n")))
        << defaultBanner;

    tracePrintf("one");
    tracePrintf("two");
    // Percent signs in a banner must come out as they are. Setting it writes nothing by itself: it
    // appears ahead of "three".
    setTraceBanner("100% %s %d literal");
    EXPECT_EQ(getTraceBanner(), "100% %s %d literal");
    tracePrintf("three");

    const std::vector<std::string> expected = {traceLine(defaultBanner), traceLine("one"), traceLine("two"),
                                               traceLine("100% %s %d literal"), traceLine("three")};
    EXPECT_EQ(fLines, expected);
}

// Text that fills the room exactly is kept whole, while text that is one character or 500
// characters too long is cut to one less than the room. The cases repeat this at depth 3 to show
// that indentation is taken from the same buffer.
TEST_F(TraceLogTest, LineLengthLimits)
{
    struct Case
    {
        int depth;
        int textLength;
        int keptLength;
    };
    const Case cases[] = {
        {0, roomAtDepth(0), roomAtDepth(0)},         {0, roomAtDepth(0) + 1, roomAtDepth(0) - 1},
        {0, roomAtDepth(0) + 500, roomAtDepth(0) - 1}, {3, roomAtDepth(3), roomAtDepth(3)},
        {3, roomAtDepth(3) + 1, roomAtDepth(3) - 1}, {0, 0, 0},
    };
    consumeBanner();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " text " << c.textLength);
        // Scopes are held by pointer because the depth is known only at run time. Verbose mode is
        // off, so opening them indents without writing lines.
        std::vector<std::unique_ptr<cTraceScope>> scopes;
        for (int i = 0; i < c.depth; ++i)
        {
            scopes.push_back(std::make_unique<cTraceScope>(true));
            scopes.back()->open("quiet");
        }
        fLines.clear();
        const std::string text(static_cast<size_t>(c.textLength), 'x');
        tracePrintf("%s", text.c_str());
        ASSERT_EQ(fLines.size(), 1u);
        EXPECT_EQ(fLines[0], traceLine(std::string(static_cast<size_t>(c.keptLength), 'x'), c.depth));
        if (c.textLength == roomAtDepth(c.depth))
        {
            EXPECT_EQ(fLines[0].size() + 1, static_cast<size_t>(kTraceLineBytes)); // the NUL fills the buffer
        }
    }
}

// The depth itself keeps counting, but the indentation uses depth & 0xFF: 255 gives 510 spaces,
// 256 gives none and 257 gives two.
TEST_F(TraceLogTest, IndentationUsesLowEightBitsOfDepth)
{
    consumeBanner();
    std::vector<std::unique_ptr<cTraceScope>> scopes;
    auto openTo = [&](int depth) {
        while (static_cast<int>(scopes.size()) < depth)
        {
            scopes.push_back(std::make_unique<cTraceScope>(true));
            scopes.back()->open("s");
        }
    };
    openTo(1);
    tracePrintf("d1");
    openTo(255);
    tracePrintf("d255");
    openTo(256);
    tracePrintf("d256");
    openTo(257);
    tracePrintf("d257");
    // Closes all 257 scopes. The next line at depth 0 shows that the true count was kept, not the
    // wrapped one.
    scopes.clear();
    tracePrintf("d0");

    const std::vector<std::string> expected = {traceLine("d1", 1), traceLine("d255", 255), traceLine("d256", 0),
                                               traceLine("d257", 1), traceLine("d0", 0)};
    EXPECT_EQ(fLines, expected);
}

// Whether a brace is written is decided when it is due, not when the scope was made. The quiet
// scope opens without a header or brace, yet it writes its closing brace because verbose mode is
// on by then. The scope built with false neither writes nor indents.
TEST_F(TraceLogTest, ScopesWriteBracesOnlyWithVerboseOnButAlwaysIndent)
{
    consumeBanner();
    {
        cTraceScope quiet(true);
        quiet.open("hidden header");
        tracePrintf("inside quiet");
        setTraceEnabled(true); // switched on in the middle of an open scope
        {
            cTraceScope loud(isTraceEnabled());
            loud.open("Header %d", 7);
            tracePrintf("inside loud");
        }
        cTraceScope disabled(false);
        disabled.open("never");
        tracePrintf("after disabled");
    }
    tracePrintf("outside");

    const std::vector<std::string> expected = {
        traceLine("inside quiet", 1), traceLine("Header 7", 1), traceLine("{", 1),
        traceLine("inside loud", 2),  traceLine("}", 1),        traceLine("after disabled", 1),
        traceLine("}", 0),            traceLine("outside", 0)};
    EXPECT_EQ(fLines, expected);
}

// A scope adds one level at most, however often it is opened, and one that was never opened takes
// none away on closing. Otherwise "out" would be indented or the depth would drop below zero.
TEST_F(TraceLogTest, ScopeNeverOpenedOrOpenedTwiceKeepsDepthBalanced)
{
    consumeBanner();
    {
        cTraceScope unopened(true);
        cTraceScope twice(true);
        twice.open("a");
        twice.open("b");
        tracePrintf("in");
    }
    tracePrintf("out");
    const std::vector<std::string> expected = {traceLine("in", 1), traceLine("out", 0)};
    EXPECT_EQ(fLines, expected);
}

TEST_F(TraceLogTest, FullStartupBufferEndsWithMarkerAndDropsLaterLines)
{
    TempDir dir;
    const std::string path = dir.file("full Log.txt");
    const std::string text(1000, 'y');
    std::string buffered;
    int lines = 0;
    tracePrintf("first");
    // Starts the expected content with what is already buffered, so that the byte count below
    // matches the buffer's own.
    for (const std::string& line : fLines) // the banner and the first line
        buffered += line;
    // Runs until the lines traced so far reach the buffer's size, so the last one no longer fits.
    // The callback still receives it in full, which is why fLines can supply the expected text.
    while (buffered.size() < static_cast<size_t>(kTraceStartupBufferBytes))
    {
        tracePrintf("%05d %s", lines++, text.c_str());
        buffered += fLines.back();
    }
    // Two more lines that the full buffer keeps no more.
    tracePrintf("lost one");
    tracePrintf("lost two");
    setLogFilePath(path);
    tracePrintf("after");

    // The marker is 23 characters long and replaces the tail from 24 bytes before the end, so the
    // buffered part of the file is one byte shorter than the buffer.
    std::string expected = buffered.substr(0, static_cast<size_t>(kTraceStartupBufferBytes) - 24) +
                           "\r\nTrace buffer full!!\r\n" + traceLine("after");
    const std::string actual = readFileBytes(path);
    EXPECT_EQ(actual.size(), expected.size());
    EXPECT_TRUE(actual == expected);
    EXPECT_EQ(actual.find("lost"), std::string::npos);
}

// An empty path closes off the first file without losing later lines: they wait in the buffer
// until the next path is used. The banner was already written to the first file and is not
// repeated in the second.
TEST_F(TraceLogTest, EmptyPathSendsLinesToStartupBufferAgainAndNewPathGetsThem)
{
    TempDir dir;
    const std::string first = dir.file("first Log.txt");
    const std::string second = dir.file("second Log.txt");
    setTraceBanner("B");
    setLogFilePath(first);
    tracePrintf("to first");
    setLogFilePath("");
    tracePrintf("buffered again");
    setLogFilePath(second);
    tracePrintf("to second");

    EXPECT_EQ(readFileBytes(first), traceLine("B") + traceLine("to first"));
    EXPECT_EQ(readFileBytes(second), traceLine("buffered again") + traceLine("to second"));
}

TEST_F(TraceLogTest, LogFolderIsCreatedOneLevelAndOpeningIsRetriedEachLine)
{
    TempDir dir;
    setTraceBanner("B");
    tracePrintf("startup");

    // Two missing folder levels: the file cannot be opened, the line and the
    // start-up buffer are lost, the next line tries again.
    const std::string deep = dir.file("a/b/deep Log.txt");
    setLogFilePath(deep);
    tracePrintf("lost");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "a"));
    std::filesystem::create_directory(dir.path() / "a");
    tracePrintf("kept");
    // Neither the banner nor "startup" is here: both went with the failed attempt, so the file
    // begins with the line that managed to open it.
    EXPECT_EQ(readFileBytes(deep), traceLine("kept"));

    // Here just one folder level is missing, and the trace log creates it itself.
    const std::string shallow = dir.file("logs/shallow Log.txt");
    setLogFilePath(shallow);
    tracePrintf("one level");
    EXPECT_EQ(readFileBytes(shallow), traceLine("one level"));
}

TEST_F(TraceLogTest, LogPathThatIsNotUtf8StillWritesWithoutRaising)
{
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "x\xff");
    // The hexadecimal escape ends at the slash, which is not a hex digit, so the folder name is x
    // followed by the single byte FF.
    const std::string path = dir.file("x\xff/bad Log.txt");
    setTraceBanner("B");
    setLogFilePath(path);
    EXPECT_NO_THROW(tracePrintf("line"));
    EXPECT_EQ(readFileBytes(path), traceLine("B") + traceLine("line"));
}

// The name goes in before the first " Log.txt", even when a second one follows. A path without
// that ending gets a space and the name appended, an empty name leaves the path alone, and an
// empty path stays empty.
TEST_F(TraceLogTest, LogFileVariantPath)
{
    struct Case
    {
        const char* logPath;
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"/logs/2019-05-14 - 10-00-00 Plugin Log.txt", "Minidump",
         "/logs/2019-05-14 - 10-00-00 Plugin Minidump Log.txt"},
        {"/logs/2019-05-14 - 10-00-00 Plugin Log.txt", "", "/logs/2019-05-14 - 10-00-00 Plugin Log.txt"},
        {"/logs/a Log.txt b Log.txt", "X", "/logs/a X Log.txt b Log.txt"},
        {"/logs/plain.txt", "Minidump", "/logs/plain.txt Minidump"},
        {"", "Minidump", ""},
        {"", "", ""},
    };
    for (const Case& c : cases)
    {
        setLogFilePath(c.logPath);
        EXPECT_EQ(getLogFileVariantPath(c.name), c.expected) << c.logPath << " + " << c.name;
    }
}

TEST_F(TraceLogTest, ConsoleSinkFollowsDebuggerPresence)
{
    consumeBanner();
    fConsole.stdoutLines.clear();
    tracePrintf("plain");
    // The console is asked about the debugger again for each line, so the change takes effect on
    // the next one.
    fConsole.attached = true;
    tracePrintf("debugged");
    EXPECT_EQ(fConsole.stdoutLines, std::vector<std::string>{traceLine("plain")});
    EXPECT_EQ(fConsole.debuggerLines, std::vector<std::string>{traceLine("debugged")});
}

TEST_F(TraceLogTest, ProcessConsoleWritesTheLine)
{
    consumeBanner();
    // Passing null gives up the recording console, so the line goes to the real streams captured
    // below.
    TraceDetail::setTraceConsole(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    tracePrintf("to the console");
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // Which of the two depends on whether a debugger watches this run.
    const std::string& expectedSink = TraceDetail::isDebuggerAttached() ? err : out;
    EXPECT_NE(expectedSink.find(traceLine("to the console")), std::string::npos);
}

TEST_F(TraceLogTest, TraceStackWritesOneLineWithTheStack)
{
    consumeBanner();
    traceStack();
    ASSERT_EQ(fLines.size(), 1u);
    const std::string head = threadPrefix() + "traceStack\r\n";
    EXPECT_EQ(fLines[0].compare(0, head.size(), head), 0);
    // More than the two bytes of CR LF must follow the head, which proves that some stack text is
    // present.
    EXPECT_GT(fLines[0].size(), head.size() + 2);
    EXPECT_EQ(fLines[0].substr(fLines[0].size() - 2), "\r\n");
}

TEST_F(TraceLogTest, FatalErrorTextTracesStackAndPrefersCustomText)
{
    consumeBanner();
    EXPECT_EQ(getFatalErrorText(true), "Sorry! You seem to have run out of memory! Make sure you are running in 64 "
                                       "bit, and that you have enough RAM\r\n\r\n Error information:\r\n\r\n");
    EXPECT_EQ(getFatalErrorText(false),
              "Sorry! A serious error occurred, try running the VYR Online Installer again. If this does not fix "
              "the problem, contact support.\r\n\r\n Error information:\r\n\r\n");
    // One stack line for each of the two calls above, whichever text they returned.
    ASSERT_EQ(fLines.size(), 2u);
    EXPECT_NE(fLines[0].find("traceStack\r\n"), std::string::npos);

    setFatalErrorText("Custom failure: ");
    EXPECT_EQ(getFatalErrorText(true), "Custom failure: ");
    EXPECT_EQ(getFatalErrorText(false), "Custom failure: ");
}

// The four threads share fLines through the callback, and it has no lock of its own. The test
// therefore relies on lines being delivered one at a time.
TEST_F(TraceLogTest, LinesFromManyThreadsNeverInterleave)
{
    consumeBanner();
    constexpr int kThreads = 4;
    constexpr int kLinesEach = 200;
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes its own element and the vector never
    // reallocates under them.
    std::vector<std::string> prefixes(kThreads);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &prefixes] {
            prefixes[static_cast<size_t>(t)] = threadPrefix();
            for (int i = 0; i < kLinesEach; ++i)
            {
                cTraceScope scope(true);
                scope.open("s");
                tracePrintf("thread %d line %03d", t, i);
            }
        });
    for (std::thread& thread : threads)
        thread.join();

    ASSERT_EQ(fLines.size(), static_cast<size_t>(kThreads * kLinesEach));
    for (const std::string& line : fLines)
    {
        // Eighteen characters of prefix plus CR LF is the least a line can have, and it keeps the
        // substr below within range.
        ASSERT_GE(line.size(), 20u);
        const std::string text = line.substr(kPrefix);
        const std::string trimmed = text.substr(text.find_first_not_of(' '));
        int t = -1;
        int i = -1;
        ASSERT_EQ(std::sscanf(trimmed.c_str(), "thread %d line %d", &t, &i), 2) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(line.substr(0, kPrefix), prefixes[static_cast<size_t>(t)]);
        // Rebuilds the %03d padding by hand, so 7 becomes 007 and 42 becomes 042. Comparing the
        // whole text catches any characters mixed in from another thread.
        EXPECT_EQ(trimmed, "thread " + std::to_string(t) + " line " + (i < 10 ? "00" : i < 100 ? "0" : "") +
                               std::to_string(i) + "\r\n");
    }
}

TEST_F(TraceLogTest, LineToOpenLogFileMakesNoAllocation)
{
    TempDir dir;
    // The fixture's console and callback both append to vectors, which allocate. They are replaced
    // so that the count covers the trace code alone.
    TraceDetail::cSilentTraceConsole silent;
    TraceDetail::setTraceConsole(&silent);
    setTraceCallback(nullptr, 0);
    setLogFilePath(dir.file("alloc Log.txt"));
    // Opening the file may allocate, so it happens before the counting starts.
    tracePrintf("opens the file");
    AllocationScope allocations;
    tracePrintf("value %d text %s", 42, "abc");
    EXPECT_EQ(allocations.count(), 0u);
}

TEST_F(TraceLogTest, LinesOfAThreadThatMustNotWaitWaitTakeNoLockAndKeepTheirThreadAndDepth)
{
    // An audio thread, and a host's parameter change on a thread that is not
    // marked (hosts make it on their audio thread too).
    for (const bool audioMark : {true, false})
    {
        SCOPED_TRACE(audioMark ? "an audio thread" : "a call that must not wait");
        fLines.clear();
        consumeBanner();
        setTraceEnabled(true);
        std::string audioPrefix;
        // Starts at a value that would fail the check, so the test cannot pass unless the thread
        // stored its real count.
        size_t allocations = 1;
        std::thread audio([&] {
            // Optionals let one of the two marks be set by choice and still last until the
            // thread's function ends. They are declared before the trace scope, so its closing
            // brace is written while the mark still holds.
            std::optional<TakThreads::AudioThreadScope> marked;
            std::optional<TakThreads::NoWaitScope> noWait;
            if (audioMark)
                marked.emplace();
            else
                noWait.emplace();
            audioPrefix = threadPrefix();
            // Declared before the counter and so destroyed after it: the closing brace is traced
            // once the count has been taken.
            cTraceScope scope(true);
            AllocationScope counting;
            scope.open("process");
            tracePrintf("block %d", 7);
            traceStack();
            allocations = counting.count();
        });
        // The trace lock is held for the whole run: a line that took it
        // would never finish and the join would hang.
        {
            std::unique_lock<std::recursive_mutex> held(TraceDetail::traceLockForTests());
            audio.join();
        }
        EXPECT_EQ(allocations, 0u);
        // Nothing has reached the callback yet, since the lines wait in the ring until the flush.
        EXPECT_TRUE(fLines.empty());

        // Built by hand because traceLine would put in the id of the thread that runs the test,
        // while the lines must carry the audio thread's.
        const std::vector<std::string> expected = {audioPrefix + "process\r\n", audioPrefix + "{\r\n",
                                                   audioPrefix + "  block 7\r\n",
                                                   audioPrefix + "  traceStack (not walked on the audio thread)\r\n",
                                                   audioPrefix + "}\r\n"};
        EXPECT_EQ(flushAudioThreadTrace(), static_cast<int>(expected.size()));
        EXPECT_EQ(fLines, expected);
        EXPECT_EQ(flushAudioThreadTrace(), 0);
    }
}

// The ring keeps the oldest lines and drops the newest. Five numbered lines too many plus the long
// one make six dropped, reported in one extra line that the return value of the flush does not
// count.
TEST_F(TraceLogTest, FullAudioRingDropsLinesAndSaysHowMany)
{
    consumeBanner();
    std::thread audio([] {
        TakThreads::AudioThreadScope marked;
        for (int i = 0; i < kAudioThreadTraceLines + 5; ++i)
            tracePrintf("line %d", i);
        tracePrintf("%s", std::string(2 * kAudioThreadTraceTextBytes, 'x').c_str());
    });
    audio.join();
    EXPECT_EQ(flushAudioThreadTrace(), kAudioThreadTraceLines);
    ASSERT_EQ(fLines.size(), static_cast<size_t>(kAudioThreadTraceLines) + 1);
    EXPECT_NE(fLines[0].find("line 0\r\n"), std::string::npos);
    EXPECT_NE(fLines[kAudioThreadTraceLines - 1].find("line 255\r\n"), std::string::npos);
    EXPECT_EQ(fLines.back().substr(kPrefix), "6 audio thread trace lines dropped\r\n");

    // After a flush the ring takes lines again, cut to the slot's size.
    std::thread again([] {
        TakThreads::AudioThreadScope marked;
        tracePrintf("%s", std::string(2 * kAudioThreadTraceTextBytes, 'y').c_str());
    });
    again.join();
    fLines.clear();
    EXPECT_EQ(flushAudioThreadTrace(), 1);
    ASSERT_EQ(fLines.size(), 1u);
    // The slot gives one byte less than its size to text, and CR LF is added beyond that, so the
    // line ending survives the cut.
    EXPECT_EQ(fLines[0].substr(kPrefix), std::string(kAudioThreadTraceTextBytes - 1, 'y') + "\r\n");
}

TEST_F(TraceLogTest, AudioLinesFromManyThreadsAllArriveOnce)
{
    consumeBanner();
    constexpr int kThreads = 4;
    constexpr int kLinesEach = 2000;
    std::atomic<bool> done{false};
    std::vector<std::string> flushed;
    // This thread alone flushes while the writers run, so fLines grows from one thread and is read
    // here after the join.
    std::thread reader([&] {
        while (!done.load())
            flushAudioThreadTrace();
        // Collects what was written between the loop's last flush and the moment done was seen.
        flushAudioThreadTrace();
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([t] {
            TakThreads::AudioThreadScope marked;
            for (int i = 0; i < kLinesEach; ++i)
            {
                tracePrintf("thread %d line %d", t, i);
                // Gives the reader a chance to empty the ring every 64 lines; drops remain
                // possible and are counted below.
                if (i % 64 == 63)
                    std::this_thread::yield();
            }
        });
    for (std::thread& writer : writers)
        writer.join();
    done.store(true);
    reader.join();

    std::vector<int> next(kThreads, 0);
    int dropped = 0;
    for (const std::string& line : fLines)
    {
        int t = -1;
        int i = -1;
        // For a drop notice t briefly holds the number of lost lines, and the loop moves on before
        // it could be taken for a thread number.
        if (std::sscanf(line.c_str() + kPrefix, "%d audio thread trace lines dropped", &t) == 1)
        {
            dropped += t;
            continue;
        }
        ASSERT_EQ(std::sscanf(line.c_str() + kPrefix, "thread %d line %d", &t, &i), 2) << line;
        // Each thread's lines come in order; a gap only where lines were dropped.
        EXPECT_GE(i, next[static_cast<size_t>(t)]);
        next[static_cast<size_t>(t)] = i + 1;
    }
    int arrived = static_cast<int>(fLines.size());
    for (const std::string& line : fLines)
        if (line.find("dropped") != std::string::npos)
            --arrived;
    // Each of the 8000 lines must either have arrived or been reported as dropped, so none is lost
    // silently or delivered twice.
    EXPECT_EQ(arrived + dropped, kThreads * kLinesEach);
}

TEST_F(TraceLogTest, VerboseSwitch)
{
    // Verbose mode is off in the state that the fixture resets to.
    EXPECT_FALSE(isTraceEnabled());
    setTraceEnabled(true);
    EXPECT_TRUE(isTraceEnabled());
    setTraceEnabled(false);
    EXPECT_FALSE(isTraceEnabled());
}

TEST_F(TraceLogTest, Utf8ToWideConvertsWellFormedText)
{
    EXPECT_EQ(utf8ToWide(""), u"");
    EXPECT_EQ(utf8ToWide("plain"), u"plain");
    // The literal is split because the letter e is a hex digit and would otherwise be read as part
    // of the escape before it.
    EXPECT_EQ(utf8ToWide("Gr\xc3\xbc\xc3\x9f"
                         "e \xe2\x82\xac"),
              u"Gr\u00fc\u00dfe \u20ac");
    // A code point above U+FFFF becomes a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose
    // upper and lower ten bits give D83D and DE00.
    EXPECT_EQ(utf8ToWide("\xf0\x9f\x98\x80"), std::u16string({0xD83D, 0xDE00}));
    // The explicit length carries the NUL along; without it the string would end after the first
    // letter.
    EXPECT_EQ(utf8ToWide(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
    EXPECT_TRUE(fLines.empty());
}

TEST_F(TraceLogTest, Utf8ToWideRejectsInvalidTextByTheThrowConvention)
{
    // In order: a lead byte with nothing after it, a stray continuation byte, an encoded
    // surrogate, an overlong NUL and a five-byte form.
    const char* inputs[] = {"\xc3", "abc\x80", "\xed\xa0\x80", "\xc0\x80", "ok\xf8\x88\x80\x80\x80"};
    for (const char* input : inputs)
    {
        fLines.clear();
        try
        {
            utf8ToWide(input);
            ADD_FAILURE() << "no exception for " << input;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), "Invalid UTF-8 sequence found in input string.");
        }
        // Verbose mode is off, so a throw leaves the site, the stack and the message. Counting
        // from the end finds the site three lines back.
        ASSERT_GE(fLines.size(), 3u);
        EXPECT_NE(fLines[fLines.size() - 3].find("Exception std::runtime_error(\"Invalid UTF-8 sequence found in "
                                                 "input string.\") thrown at "),
                  std::string::npos);
        EXPECT_EQ(fLines.back(), traceLine("Invalid UTF-8 sequence found in input string.", 1));
    }
}

TEST_F(TraceLogTest, WorkerFailuresReachTheTraceLog)
{
    // Present from the start: nothing but the trace log had to be linked.
    ASSERT_NE(nullptr, TakThreads::getThreadFailureHandler());
    consumeBanner();

    struct cFailing : TakThreads::Thread
    {
        std::function<void()> body;
        void run() override { body(); }
    };
    cFailing known;
    known.body = [] { throw std::runtime_error("loader failed"); };
    known.start();
    // Joined before the second worker starts, which fixes the order of the two lines checked
    // below.
    known.join();
    cFailing unknown;
    // An int carries no message, so the log falls back to a fixed wording.
    unknown.body = [] { throw 7; };
    unknown.start();
    unknown.join();

    // The worker's lines carry the worker's thread id.
    ASSERT_EQ(fLines.size(), 2u);
    EXPECT_EQ(fLines[0].substr(kPrefix), "TakThreads::Thread::run exception: loader failed\r\n");
    EXPECT_EQ(fLines[1].substr(kPrefix), "TakThreads::Thread::run exception: unknown exception\r\n");
    EXPECT_NE(fLines[0].substr(0, kPrefix), threadPrefix());
}
