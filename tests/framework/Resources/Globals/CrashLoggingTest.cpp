/*
 * Checks when a crash handler is installed, what a dump contains, and that a real crash leaves
 * both a log line and a dump. Most cases build the globals with a counting reporter in place of
 * the real one, or call createMiniDump directly. The last case crashes a child process on purpose,
 * with the parent's tree passed through an environment variable, and then reads what the child
 * left in the log folder.
 */
#include "GlobalsFixture.h"

#include "Resources/Globals/CrashLogging.h"

#include <csignal>
#include <cstdint>
#include <sys/wait.h>

using namespace GlobalsTest;

namespace {

class cCountingReporter final : public iCrashReporter
{
public:
    void install(const std::string& iLogPath, const std::string& iDumpPath) override
    {
        ++fInstalls;
        fLogPath = iLogPath;
        fDumpPath = iDumpPath;
    }
    int fInstalls = 0;
    std::string fLogPath;
    std::string fDumpPath;
};

class CrashLogging : public cGlobalsTree
{
protected:
    // Members are initialized before this body runs, so the reporter exists by now, and it is in
    // place before a test builds the globals.
    CrashLogging() { setCrashReporter(fReporter); }
    ~CrashLogging() override { setCrashReporter(nullptr); }

    std::shared_ptr<cCountingReporter> fReporter = std::make_shared<cCountingReporter>();
};

// The environment variable through which the crashing child finds the
// parent's tree (the child runs the test afresh, with a tree of its own).
constexpr const char* kCrashRootVariable = "PEVREL_CRASH_TEST_ROOT";

// Judges the wait status for EXPECT_EXIT; only a normal exit with code 0 counts as no crash.
bool diedOfTheCrash(int iStatus)
{
    // Killed by the signal, or ended by a sanitizer that reported it.
    return WIFSIGNALED(iStatus) || (WIFEXITED(iStatus) && WEXITSTATUS(iStatus) != 0);
}

void crashWithTheTraceSwitch()
{
    ::setenv("PEVREL_ROOT", ::getenv(kCrashRootVariable), 1);
    // The child's fixture has put in the counting reporter, which would write no dump; null brings
    // back the real one.
    setCrashReporter(nullptr);
    std::shared_ptr<iPevrelGlobals> globals = getPevrelGlobals();
    // Address 16 is what the dump must show as 0x0000000000000010. The volatile accesses keep the
    // compiler from dropping the write.
    volatile uintptr_t address = 16;
    *reinterpret_cast<volatile int*>(address) = 1;
}

} // namespace

TEST_F(CrashLogging, NoHandlerWithoutTheTraceSwitchFile)
{
    // The Settings folder exists here, so only the missing switch file can decide.
    writeUser("Settings/other.txt");
    std::shared_ptr<cPevrelGlobals> globals = build();
    EXPECT_EQ(fReporter->fInstalls, 0);
}

TEST_F(CrashLogging, TheTraceSwitchFileInstallsTheHandlerBesideTheLog)
{
    writeUser("Settings/do_trace.txt");
    std::shared_ptr<cPevrelGlobals> globals = build();
    ASSERT_EQ(fReporter->fInstalls, 1);
    const std::string stamp = globals->getStartTimeStamp();
    EXPECT_EQ(fReporter->fLogPath, logs() + stamp + " Plugin Log.txt");
    EXPECT_EQ(fReporter->fDumpPath, logs() + stamp + " Plugin Minidump Log.txt");
}

TEST_F(CrashLogging, DumpsReplaceAnEarlierFileAndCarryTheSignalWhenGiven)
{
    // The dump's path follows from the log's: " Plugin Log.txt" turns into " Plugin Minidump
    // Log.txt".
    setLogFilePath(fRoot + "2020-01-02 - 03-04-05 Plugin Log.txt");
    const std::string dumpPath = fRoot + "2020-01-02 - 03-04-05 Plugin Minidump Log.txt";
    // If the old file were overwritten without being cut, a tail of these letters would remain.
    fDir.write("2020-01-02 - 03-04-05 Plugin Minidump Log.txt", std::string(100000, 'o'));

    ASSERT_TRUE(createMiniDump(nullptr));
    std::string dump = readFileBytes(dumpPath);
    // With position 0, rfind tests whether the text starts with the pattern.
    EXPECT_EQ(dump.rfind("crashLogging\r\ntraceStack\r\n", 0), 0u);
    EXPECT_EQ(dump.find("signal "), std::string::npos);
    EXPECT_NE(dump.find("/proc/self/maps\r\n"), std::string::npos);
    EXPECT_EQ(dump.find("ooooo"), std::string::npos);

    siginfo_t info{};
    info.si_signo = SIGBUS;
    info.si_code = 2;
    // Printed with 16 hex digits, so seven zeros come before these nine.
    info.si_addr = reinterpret_cast<void*>(uintptr_t(0xdeadbeef0));
    ASSERT_TRUE(createMiniDump(&info));
    dump = readFileBytes(dumpPath);
    EXPECT_NE(dump.find("signal 7 (SIGBUS) code 2 fault address 0x0000000deadbeef0\r\n"), std::string::npos);
}

TEST_F(CrashLogging, ADumpWithoutALogFileFails)
{
    setLogFilePath("");
    // Even with tracing on, a dump needs a log path to take its name from.
    setTraceEnabled(true);
    EXPECT_FALSE(createMiniDump(nullptr));
    setTraceEnabled(false);
}

TEST_F(CrashLogging, AnInducedCrashLeavesTheLogLineAndTheDump)
{
    writeUser("Settings/do_trace.txt");
    // Not replaced in the child, which runs these lines again.
    ::setenv(kCrashRootVariable, fRoot.c_str(), 0);
    // This style starts the binary again for the child and runs the test from its beginning,
    // fixture included.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(crashWithTheTraceSwitch(), diedOfTheCrash, "");
    ::unsetenv(kCrashRootVariable);

    std::vector<std::string> logsFound;
    std::string dump;
    std::string log;
    // The parent doesn't know the child's start stamp, so it finds the files by their endings. The
    // minidump's name doesn't contain " Plugin Log.txt", so the two can't be confused.
    for (const auto& entry : std::filesystem::directory_iterator(logs()))
    {
        const std::string name = entry.path().filename().string();
        if (name.find(" Plugin Minidump Log.txt") != std::string::npos)
            dump = readFileBytes(entry.path().string());
        else if (name.find(" Plugin Log.txt") != std::string::npos)
            log = readFileBytes(entry.path().string());
    }
    ASSERT_FALSE(dump.empty());
    EXPECT_EQ(dump.rfind("crashLogging\r\nsignal 11 (SIGSEGV)", 0), 0u);
    EXPECT_NE(dump.find("fault address 0x0000000000000010\r\n"), std::string::npos);
    EXPECT_NE(dump.find("traceStack\r\n"), std::string::npos);
    EXPECT_NE(dump.find("/proc/self/maps\r\n"), std::string::npos);
    EXPECT_NE(log.find("  crashLogging\r\n"), std::string::npos);
}
