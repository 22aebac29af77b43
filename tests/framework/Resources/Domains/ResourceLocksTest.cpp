/*
 * Checks the named locks on resources: how a lock name is built, who is refused while a lock is
 * held, and when it becomes free again. The cases across processes start this test binary once
 * more, running only ResourceLockChild.HoldLock, with the tree's root passed in the environment.
 * Parent and child then keep step through two files in that tree: the child writes child-ready
 * once it has tried the lock, and the parent writes child-release to let it go.
 */
#include "ChildProcess.h"
#include "DomainFixture.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace DomainTest;

namespace {

// Holds the root of the parent's tree. The child appends file names to it directly, so the value
// must end in a slash.
constexpr const char* kChildTreeVariable = "PEVREL_TEST_LOCK_TREE";
constexpr const char* kChildDieVariable = "PEVREL_TEST_LOCK_DIE";

class ResourceLocks : public cDomainTree
{
};

TEST_F(ResourceLocks, LockNamesEscapeTheResourceName)
{
    // The name is "VYR/", the domain, two underscores and the escaped resource name.
    EXPECT_EQ(makeResourceLockName("user", "Beat 1.mid"), "VYR/user__Beat 1.mid");
    // A slash in the domain stays, while one in the resource name becomes %2f.
    EXPECT_EQ(makeResourceLockName("Harlox/app_hx", "a/b"), "VYR/Harlox/app_hx__a%2fb");
    // Escaping works on bytes, so the two-byte UTF-8 letter gives two escapes. The percent sign is
    // escaped as well, as %25, so that a literal one can't be taken for an escape.
    EXPECT_EQ(makeResourceLockName("user", "\xc3\xa9-+.()_ %"), "VYR/user__%c3%a9-+.()_ %25");
    EXPECT_EQ(makeResourceLockName(nullptr, nullptr), "VYR/__");
}

TEST_F(ResourceLocks, ASecondLockOfTheSameResourceIsNotTaken)
{
    auto first = fInstance->tryLock("logs", "Log.txt");
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isTaken());
    EXPECT_EQ(fInstance->tryLock("logs", "Log.txt"), nullptr);
    EXPECT_TRUE(fInstance->isLocked("logs", "Log.txt"));
    // Another instance, another thread: the same answer.
    std::shared_ptr<cResourceLock> fromThread;
    // Joined at once, so the result is complete before it is checked.
    std::thread([&] { fromThread = freshInstance()->tryLock("logs", "Log.txt"); }).join();
    EXPECT_EQ(fromThread, nullptr);
    // Other names are independent.
    EXPECT_NE(fInstance->tryLock("logs", "Other.txt"), nullptr);
    EXPECT_NE(fInstance->tryLock("user", "Log.txt"), nullptr);

    // Dropping the last reference frees the lock; there is no separate unlock call.
    first.reset();
    EXPECT_FALSE(fInstance->isLocked("logs", "Log.txt"));
    // Succeeds only if the isLocked call above kept nothing. It stays in a variable so that the
    // last check finds the lock held.
    auto again = fInstance->tryLock("logs", "Log.txt");
    EXPECT_NE(again, nullptr);
    // isLocked let go of the lock it took.
    EXPECT_TRUE(fInstance->isLocked("logs", "Log.txt"));
}

TEST_F(ResourceLocks, LocksNeedNoResolvablePath)
{
    // Works from the lock name: even domains without a folder can be locked.
    EXPECT_NE(fInstance->tryLock("au", "../x"), nullptr);
}

TEST_F(ResourceLocks, WithoutLockServiceNothingIsTaken)
{
    // A copy, so the fixture's own services keep their lock service.
    cPlatformServices services = fServices;
    services.fLocks.reset();
    const auto instance = std::make_shared<cIOResourceInstance>(services);
    EXPECT_EQ(instance->tryLock("logs", "a"), nullptr);
    // With no way to take the lock, the answer is "locked" and not "free".
    EXPECT_TRUE(instance->isLocked("logs", "a"));
}

// ---- Across processes ----------------------------------------------------------

using PevrelTest::waitForFile;

/// The child's side: this test binary started again with the tree named in
/// the environment takes the lock, reports, and holds it until released
/// (or dies holding it). Without the variable it is skipped: it checks
/// nothing by itself.
TEST(ResourceLockChild, HoldLock)
{
    const char* tree = std::getenv(kChildTreeVariable);
    if (tree == nullptr)
        GTEST_SKIP() << "the child's side of a test in another process; runs only with " << kChildTreeVariable;
    cPlatformServices services;
    services.fFolders = std::make_shared<cLinuxSystemFolders>(rootedEnvironment(tree));
    // Must be the lock folder that the parent's instance uses, or both sides would succeed.
    services.fLocks = std::make_shared<cFlockNamedLocks>(std::string(tree) + "locks");
    const auto instance = makeResourceInstance(services);
    const auto lock = instance->tryLock("logs", "shared.txt");
    {
        // Written under another name and then renamed, so the waiting parent can't read a
        // half-written report. The temporary stream is closed at the end of this statement, before
        // the rename.
        std::ofstream(std::string(tree) + "child-ready.tmp") << (lock ? "taken" : "not taken");
        std::filesystem::rename(std::string(tree) + "child-ready.tmp", std::string(tree) + "child-ready");
    }
    // SIGKILL runs no destructors, so only the system can free the lock.
    if (std::getenv(kChildDieVariable) != nullptr)
        ::kill(::getpid(), SIGKILL);
    waitForFile(std::string(tree) + "child-release");
}

class ResourceLocksAcrossProcesses : public cDomainTree
{
protected:
    // Starts the child on HoldLock alone. A function that returns a value can't use ASSERT, so
    // callers check the pid again before they wait for it.
    pid_t startChild(bool iDie)
    {
        std::vector<std::pair<std::string, std::string>> variables{{kChildTreeVariable, fRoot}};
        if (iDie)
            variables.emplace_back(kChildDieVariable, "1");
        const pid_t child = PevrelTest::spawnTestChild("ResourceLockChild.HoldLock", variables);
        EXPECT_GT(child, 0);
        return child;
    }
    // Waits for the child's report; a child that never gets that far gives "no report", which
    // fails the caller's comparison.
    std::string childReport()
    {
        if (!waitForFile(fRoot + "child-ready"))
            return "no report";
        std::ifstream in(fRoot + "child-ready");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static int waitChild(pid_t iChild) { return PevrelTest::waitForChild(iChild); }
};

TEST_F(ResourceLocksAcrossProcesses, AChildsLockExcludesUntilItEnds)
{
    const pid_t child = startChild(false);
    ASSERT_GT(child, 0);
    // Waiting for the report also makes sure that the child holds the lock before the checks
    // below.
    ASSERT_EQ(childReport(), "taken");
    EXPECT_TRUE(fInstance->isLocked("logs", "shared.txt"));
    EXPECT_EQ(fInstance->tryLock("logs", "shared.txt"), nullptr);
    write("child-release");
    const int status = waitChild(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(fInstance->tryLock("logs", "shared.txt"), nullptr);
}

TEST_F(ResourceLocksAcrossProcesses, ALockOfOursExcludesTheChild)
{
    const auto lock = fInstance->tryLock("logs", "shared.txt");
    ASSERT_NE(lock, nullptr);
    const pid_t child = startChild(false);
    ASSERT_GT(child, 0);
    EXPECT_EQ(childReport(), "not taken");
    // The child waits for this file even when it got no lock.
    write("child-release");
    waitChild(child);
}

TEST_F(ResourceLocksAcrossProcesses, ADeadHoldersLockIsFree)
{
    const pid_t child = startChild(true);
    ASSERT_GT(child, 0);
    // The report was renamed into place before the kill, so it can still be read after the child
    // is gone.
    const int status = waitChild(child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(childReport(), "taken");
    EXPECT_NE(fInstance->tryLock("logs", "shared.txt"), nullptr);
}

} // namespace
