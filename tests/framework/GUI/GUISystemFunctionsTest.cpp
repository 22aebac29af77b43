// The scripts' operating-system functions over a temporary tree: domain
// folders, folder tests, permissions, program starts, dragging files out,
// the folder dialog and the system table through test doubles, and named
// locks that hold until the end of the event that took them.
#include "GUI/GUIErrorSink.h"
#include "GUI/GUISystemFunctions.h"
#include "GUIFakes.h"
#include "GUIWindowFixture.h"
#include "Resources/Platform/NamedLocks.h"
#include "StringUtils/JuceStrings.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using Diluculum::LuaValue;
using Diluculum::LuaValueMap;
using GUIWindowTest::WindowFixture;

// Stands in for the folder dialog: it answers at once with the prepared folder and keeps the title
// and start folder it was given, joined by a bar. An empty answer plays the part of Cancel.
class cFakeChooser final : public iFolderChooser
{
public:
    std::string chooseFolder(const std::string& iTitle, const std::string& iStart) override
    {
        fAsked = iTitle + "|" + iStart;
        return fAnswer;
    }
    std::string fAnswer;
    std::string fAsked;
};

// Hands out a copy of fFacts at each read, so a test can fill in the facts after the window has
// been given this object.
class cFakeFacts final : public iSystemFacts
{
public:
    sSystemFacts read() override { return fFacts; }
    sSystemFacts fFacts;
};

// Turns a table entry into text for comparison. An absent key gives "missing", which keeps it
// apart from a key that is present with an empty text, as browser_version is.
std::string statText(const LuaValueMap& iTable, const char* iKey)
{
    const auto found = iTable.find(LuaValue(std::string(iKey)));
    if (found == iTable.end())
        return "missing";
    if (found->second.type() == Diluculum::kLuaBoolean)
        return found->second.asBoolean() ? "true" : "false";
    return found->second.asString();
}

TEST(GUISystemStats, EveryKeyIsPresentAndSpeedAndMemoryRoundAsSpecified)
{
    // Default facts describe a machine about which nothing is known. The table must have its full
    // set of keys even then, so scripts need no test for nil.
    const LuaValueMap unknown = makeSystemStatsTable(sSystemFacts());
    const char* keys[] = {"name", "operating_system", "cpu_cores", "cpu_physical_cores", "cpu_vendor", "cpu_model",
                          "is_cpu_mmx", "is_cpu_3dnow", "is_cpu_sse", "is_cpu_sse2", "is_cpu_sse3", "is_cpu_ssse3",
                          "is_cpu_sse41", "is_cpu_sse42", "is_cpu_avx", "is_cpu_avx2", "cpu_speed", "memory",
                          "browser_version"};
    // The size and the loop belong together: the loop finds a key that is absent, and the size
    // finds one that is not on the list.
    EXPECT_EQ(unknown.size(), std::size(keys));
    for (const char* key : keys)
    {
        SCOPED_TRACE(key);
        EXPECT_NE(statText(unknown, key), "missing");
    }
    EXPECT_EQ(statText(unknown, "is_cpu_avx2"), "false");
    EXPECT_EQ(statText(unknown, "browser_version"), "");

    // Speed is MHz / 1000 to one decimal: 2950 gives 3.0 and 2949 gives 2.9. Memory is MB / 1024
    // to a whole number, where 511 already counts as 1 and 510 as 0. The largest int in both
    // fields checks that rounding up does not overflow.
    const struct sRoundCase
    {
        int fMHz;
        int fMB;
        const char* fSpeed;
        const char* fMemory;
    } cases[] = {
        {3492, 16384, "3.5", "16"}, {2950, 16383, "3.0", "16"}, {2949, 511, "2.9", "1"},
        {0, 0, "0.0", "0"},         {49, 510, "0.0", "0"},      {2147483647, 2147483647, "2147483.6", "2097152"},
    };
    for (const sRoundCase& c : cases)
    {
        SCOPED_TRACE(c.fMHz);
        sSystemFacts facts;
        facts.fCpuSpeedMHz = c.fMHz;
        facts.fMemoryMB = c.fMB;
        const LuaValueMap table = makeSystemStatsTable(facts);
        EXPECT_EQ(statText(table, "cpu_speed"), c.fSpeed);
        EXPECT_EQ(statText(table, "memory"), c.fMemory);
    }
}

TEST(GUISystemStats, OnlyWindowsNamesGetTheirWordSize)
{
    sSystemFacts facts;
    facts.fOperatingSystem = "Linux";
    EXPECT_EQ(statText(makeSystemStatsTable(facts), "operating_system"), "Linux");
    // "Windows 10" gains " 64-bit", while the Linux name above passes through untouched.
    facts.fOperatingSystem = "Windows 10";
    EXPECT_EQ(statText(makeSystemStatsTable(facts), "operating_system"), "Windows 10 64-bit");
}

TEST(GUIFolderSeparator, AFolderEndsInOneSeparator)
{
    const struct sCase
    {
        const char* fIn;
        // An empty path stays empty, because a lone separator would turn "no folder" into the
        // root. A path that already ends in a slash or a backslash gets no second one.
        const char* fOut;
    } cases[] = {{"", ""}, {"/home/u/Music", "/home/u/Music/"}, {"/", "/"}, {"C:\\", "C:\\"}, {"a/", "a/"}};
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.fIn);
        EXPECT_EQ(withFolderSeparator(c.fIn), c.fOut);
    }
}

// Fixture whose window gets its folder dialog, system facts and named locks from the test. The
// shared pointers are kept here so that tests can set answers and look at the locks while the
// window uses the same objects.
class GUISystemFunctions : public WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        writeApp("GUIBoot.lua", "booted = true\n");
        makeWindow();
        fChooser = std::make_shared<cFakeChooser>();
        fFacts = std::make_shared<cFakeFacts>();
        // The lock files go into a folder of the temporary tree, so the tests do not compete for
        // locks with other programs on the machine.
        fLocks = std::make_shared<cFlockNamedLocks>(fTree.file("locks") + "/");
        // The services are handed over after makeWindow, since they are set on the finished
        // window, and before any test script calls a function that needs them.
        fWindow->setGUIServices({fChooser, fFacts, nullptr, fLocks});
    }
    std::string userPath(const std::string& iName) { return getPevrelGlobals()->getFullPath("user", iName, false); }

    std::shared_ptr<cFakeChooser> fChooser;
    std::shared_ptr<cFakeFacts> fFacts;
    std::shared_ptr<cFlockNamedLocks> fLocks;
};

TEST_F(GUISystemFunctions, TheDialogsAnswerGetsASeparatorAndCancelIsEmpty)
{
    // The dialog's answer comes without a final separator and the script receives one, so it can
    // append a file name directly.
    fChooser->fAnswer = "/home/u/Samples";
    EXPECT_EQ(run("return cppProc.chooseFolder('Pick', '/start')")[0].asString(), "/home/u/Samples/");
    EXPECT_EQ(fChooser->fAsked, "Pick|/start");
    // Cancel must reach the script as an empty text, with no separator added, or the script would
    // take it for a chosen folder.
    fChooser->fAnswer = "";
    EXPECT_EQ(run("return cppProc.chooseFolder('Pick', '')")[0].asString(), "");
}

TEST_F(GUISystemFunctions, TheSystemTableComesFromTheInjectedFacts)
{
    // The facts are filled in after SetUp has injected the object, so seeing them in the table
    // shows that they are read later than that.
    fFacts->fFacts.fComputerName = "studio";
    fFacts->fFacts.fLogicalCores = 8;
    fFacts->fFacts.fAVX2 = true;
    fFacts->fFacts.fCpuSpeedMHz = 2950;
    run("stats = cppProc.getSystemStats()");
    EXPECT_EQ(run("return stats.name, stats.cpu_cores, stats.is_cpu_avx2, stats.cpu_speed, stats.memory")
                  .size(),
              5u);
    // Joining the values makes a missing one fail, because Lua cannot concatenate nil. The boolean
    // needs tostring for the same reason, and the brackets make the empty browser version visible.
    const auto values = run("return stats.name .. ' ' .. stats.cpu_cores .. ' ' .. tostring(stats.is_cpu_avx2) "
                            ".. ' ' .. stats.cpu_speed .. ' ' .. stats.memory .. ' [' .. stats.browser_version .. ']'");
    EXPECT_EQ(values[0].asString(), "studio 8 true 3.0 0 []");
}

TEST_F(GUISystemFunctions, DomainFoldersAndFolderTestsFollowTheResourceLayer)
{
    const std::string user = run("return cppProc.getDomainPath('user')")[0].asString();
    EXPECT_EQ(user, userPath(""));
    std::filesystem::create_directories(userPath("Empty"));
    std::filesystem::create_directories(userPath("Full"));
    // The tree's write takes a path relative to its root, while userPath returns a full one, so
    // the root's length is cut off the front.
    fTree.write(userPath("Full/a.txt").substr(fRoot.size()), "a");
    // A plain file and a missing name both answer false to isFolder and raise no error, so each
    // case expects exactly one result.
    const struct sFolderCase
    {
        const char* fCall;
        bool fAnswer;
    } cases[] = {
        {"return cppProc.isFolder('user', 'Empty')", true},   {"return cppProc.isFolder('user', 'Full/a.txt')", false},
        {"return cppProc.isFolder('user', 'Missing')", false}, {"return cppProc.isFolderEmpty('user', 'Empty')", true},
        {"return cppProc.isFolderEmpty('user', 'Full')", false},
    };
    for (const sFolderCase& c : cases)
    {
        SCOPED_TRACE(c.fCall);
        const auto results = run(c.fCall);
        ASSERT_EQ(results.size(), 1u) << getLastGUIError();
        EXPECT_EQ(results[0].asBoolean(), c.fAnswer);
    }
    // A name that leaves its domain is refused through proc.
    EXPECT_TRUE(run("return cppProc.isFolder('user', '../..')").empty());

    const std::string moved = fTree.file("Moved");
    std::filesystem::create_directories(moved);
    run("cppProc.setDomainPath('user', '" + moved + "')");
    // Searching backwards from position 0 can match at the start alone, so this is a "begins with"
    // test; it leaves room for a separator after the folder.
    EXPECT_EQ(run("return cppProc.getDomainPath('user')")[0].asString().rfind(moved, 0), 0u);
}

TEST_F(GUISystemFunctions, ExecuteRefusesBadKindsUnshippedProgramsAndElevation)
{
    // The program exists and is executable, so its refusal from the user folder cannot be put down
    // to a missing file or a missing permission.
    fTree.write(userPath("tool.sh").substr(fRoot.size()), "#!/bin/sh\n");
    std::filesystem::permissions(userPath("tool.sh"), std::filesystem::perms::owner_all);
    // Two kinds of refusal: an unknown launch kind is an error with a message and no result, while
    // the cases with a null fError are well-formed calls that answer false.
    const struct sExecuteCase
    {
        std::string fCall;
        const char* fError;
    } cases[] = {
        {"return cppProc.execute('shell', 'user', 'tool.sh')", "Error: systemExecute expected 'exe', 'web' or 'file'"},
        {"return cppProc.execute('exe', 'user', 'tool.sh')", nullptr},
        {"return cppProc.execute('exe', 'raw', '/bin/sh', '-c true')", nullptr},
        {"return cppProc.execute('web', '', 'file:///etc/passwd')", nullptr},
        {"return cppProc.execute('exe', 'app', 'tool.sh', '', true)", nullptr},
    };
    for (const sExecuteCase& c : cases)
    {
        SCOPED_TRACE(c.fCall);
        const auto results = run(c.fCall);
        if (c.fError != nullptr)
        {
            EXPECT_TRUE(results.empty());
            EXPECT_NE(getLastGUIError().find(c.fError), std::string::npos);
        }
        else
        {
            ASSERT_EQ(results.size(), 1u);
            EXPECT_FALSE(results[0].asBoolean());
        }
    }
}

TEST_F(GUISystemFunctions, ParametersReachAShippedProgramAsArgumentsAndRunNoCommand)
{
    const std::string out = fTree.file("args.txt");
    const std::string marker = fTree.file("marker");
    // The script prints one argument per line into a ".part" file and then renames it. The final
    // name thus appears with its whole content, and the wait below cannot read a half-written
    // file.
    writeApp("tool.sh", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out + ".part' && mv '" + out + ".part' '" + out + "'\n");
    std::filesystem::permissions(fTree.file(std::string(GUIWindowTest::kAppFolder) + "tool.sh"),
                                 std::filesystem::perms::owner_all);
    // Given to a shell, this text would run touch and create the marker. It should arrive as plain
    // arguments instead.
    const auto results = run("return cppProc.execute('exe', 'app', 'tool.sh', 'x; touch " + marker + "')");
    ASSERT_EQ(results.size(), 1u) << getLastGUIError();
    EXPECT_TRUE(results[0].asBoolean());
    // The started program runs on its own, so the test polls for its file: 500 rounds of 10 ms,
    // about five seconds at most.
    for (int i = 0; i < 500 && !std::filesystem::exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The text was split at its spaces into three arguments, and the semicolon stayed part of the
    // first one. The absent marker confirms that no shell read the line.
    EXPECT_EQ(PevrelTest::readFileBytes(out), "x;\ntouch\n" + marker + "\n");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// This system never widens a mode: the files stay as private as they were.
TEST_F(GUISystemFunctions, PermissionsNeverGrantOthersWriting)
{
    fTree.write(userPath("Shared/sub/file.txt").substr(fRoot.size()), "x");
    ::chmod(userPath("Shared/sub/file.txt").c_str(), 0600);
    ::chmod(userPath("Shared/sub").c_str(), 0700);
    ::chmod(userPath("Shared").c_str(), 0750);
    // The three modes were set by chmod beforehand, so the umask has no say in them. The call
    // covers the folder, its subfolder and the file inside, and each must keep its own mode.
    run("cppProc.setPermissionsRecursive('user', 'Shared', false)");
    for (const auto& [name, mode] : {std::pair<const char*, unsigned>{"Shared", 0750u}, {"Shared/sub", 0700u}, {"Shared/sub/file.txt", 0600u}})
    {
        SCOPED_TRACE(name);
        struct stat info{};
        ASSERT_EQ(::stat(userPath(name).c_str(), &info), 0);
        // The mask drops the file type bits, which st_mode carries beside the permissions.
        EXPECT_EQ(info.st_mode & 0777, mode);
    }
}

TEST_F(GUISystemFunctions, FilesAreDraggedOutOnlyThroughAnOpenEditor)
{
    // With no editor open there is no frame to start a drag from, so the call answers false
    // without an error.
    EXPECT_FALSE(run("return cppProc.performExternalDragDropOfFiles({'a.wav', 'b/c.mid'})")[0].asBoolean());
    GUIWindowTest::cScriptFrame frame;
    fWindow->openWindow(nullptr, &frame);
    EXPECT_TRUE(run("return cppProc.performExternalDragDropOfFiles({'a.wav', 'b/c.mid'})")[0].asBoolean());
    ASSERT_EQ(frame.fDragged.size(), 2u);
    // The script gives names relative to the user folder, and the frame receives full paths in the
    // same order.
    EXPECT_EQ(wideToUtf8String(frame.fDragged[1].c_str()), userPath("b/c.mid"));
    EXPECT_FALSE(frame.fDragCanMove);
    // Cleared so that an empty list after the next call means that the refused name never reached
    // the frame.
    frame.fDragged.clear();
    EXPECT_TRUE(run("return cppProc.performExternalDragDropOfFiles({'../../etc/passwd'})").empty());
    EXPECT_TRUE(frame.fDragged.empty());
    // The window was opened with a pointer to the local frame, so it is closed before the frame
    // goes out of scope.
    fWindow->closeWindow();
}

TEST_F(GUISystemFunctions, ANamedLockHeldInAnEventBlocksOtherThreadsUntilTheEventEnds)
{
    // The lock outlives the script chunk that took it: the window holds it until endOfEvent or an
    // unlock.
    run("cppProc.lockMutex('Library')");
    std::atomic<bool> acquired{false};
    // The attempt needs a second thread, because the thread that holds a name may take it again
    // without waiting.
    std::thread other([&acquired] {
        const auto lock = getPevrelGlobals()->lockMutex("Library");
        acquired = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(acquired.load());
    // Has to come before the join: the other thread waits for this lock, and joining first would
    // wait forever.
    fWindow->endOfEvent();
    other.join();
    EXPECT_TRUE(acquired.load());
    EXPECT_TRUE(fWindow->getHeldLocks().empty());
}

TEST_F(GUISystemFunctions, TwoLocksOfOneNameAndOneUnlockLeaveItFree)
{
    // Taking a name twice in one event does not block, a single unlock gives it up completely, and
    // unlocking a name that was never taken is ignored.
    run("cppProc.lockMutex('L') cppProc.lockMutex('L') cppProc.unlockMutex('L') cppProc.unlockMutex('unknown')");
    EXPECT_TRUE(fWindow->getHeldLocks().empty());
    // Another thread can finish this call only if the name is really free; its guard is a
    // temporary and is released at once.
    std::thread other([] { getPevrelGlobals()->lockMutex("L"); });
    other.join();
}

} // namespace

namespace {

// A second lock handle on the same file stands in for another process: flock
// excludes every other open file description alike.
TEST_F(GUISystemFunctions, AScriptLockHoldsOffOtherProcessesUntilTheEventEnds)
{
    run("cppProc.lockMutex('Library') cppProc.lockMutex('Library')");
    // A null result means that the file is held. The file name comes from scriptLockFileName, the
    // same mapping the window's locks are expected to use.
    EXPECT_EQ(fLocks->tryAcquire(scriptLockFileName("Library")), nullptr);
    // One end of event undoes both locks of the name, after which the same attempt succeeds.
    fWindow->endOfEvent();
    EXPECT_NE(fLocks->tryAcquire(scriptLockFileName("Library")), nullptr);
}

TEST_F(GUISystemFunctions, LockMutexWaitsWhileAnotherProcessHoldsTheName)
{
    // The test takes the lock file directly, past the window, so the script's call finds it held
    // by a different handle.
    std::unique_ptr<iNamedLock> other = fLocks->tryAcquire(scriptLockFileName("Shared"));
    ASSERT_NE(other, nullptr);
    std::atomic<bool> released{false};
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The flag is set before the lock is given up. If lockMutex returns because of the
        // release, the flag is therefore already true, and a false one means that it did not wait.
        released = true;
        other.reset();
    });
    run("cppProc.lockMutex('Shared')");
    EXPECT_TRUE(released.load());
    // The thread works on the local variables by reference, so it must end before they do.
    releaser.join();
    EXPECT_EQ(fWindow->getHeldLocks().count("Shared"), 1u);
    fWindow->endOfEvent();
}

TEST_F(GUISystemFunctions, LockNamesStayFileNamesInTheLockFolder)
{
    // Both names contain path separators and would lead out of the lock folder or into a subfolder
    // if used as they are. They must still work as two separate locks.
    run("cppProc.lockMutex('../../escape') cppProc.lockMutex('a/b')");
    EXPECT_TRUE(fWindow->getHeldLocks().size() == 2u) << getLastGUIError();
    // Walks the whole temporary tree: a file with "escape" in its name may lie directly in the
    // lock folder and nowhere else.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(fTree.path()))
        if (entry.path().filename().string().find("escape") != std::string::npos)
        {
            EXPECT_EQ(entry.path().parent_path(), std::filesystem::path(fTree.file("locks")));
        }
    fWindow->endOfEvent();
}

} // namespace
