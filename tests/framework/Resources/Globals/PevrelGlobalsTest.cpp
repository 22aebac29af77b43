/*
 * Runs the globals object through its life: building, sharing, resetting and release, with the log
 * file and locks it holds meanwhile. getPevrelGlobals hands out one shared object until its last
 * holder lets go or resetPevrelGlobals makes the accessor forget it, after which the next call
 * builds another. Several cases therefore watch what a second object, or another holder of the
 * same lock files, leaves for the new one to take. The rest check services reached through the
 * object, such as named mutexes, Lua init files, the parameter model and the resource cache.
 */
#include "GlobalsFixture.h"

#include "Resources/Domains/IOResourceInstance.h"
#include "Resources/Domains/ProductIdentity.h"
#include "Resources/Platform/NamedLocks.h"
#include "System/Alert.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace GlobalsTest;

namespace {

class PevrelGlobals : public cGlobalsTree
{
};

} // namespace

TEST_F(PevrelGlobals, WritesTheStampedLogWithTheStartupBufferFirst)
{
    // No log file exists yet, so this line has to wait in the startup buffer until the globals
    // open one.
    tracePrintf("line before the globals");
    std::shared_ptr<cPevrelGlobals> globals = build();
    tracePrintf("line after the globals");

    const std::string stamp = globals->getStartTimeStamp();
    // The time itself can't be known beforehand, so only the length of the stamp is compared.
    ASSERT_EQ(stamp.size(), std::string("2019-05-14 - 10-00-00").size());
    EXPECT_EQ(globals->getLogFileName(), stamp + " Plugin Log.txt");
    EXPECT_TRUE(globals->holdsLogFileLock());
    const std::string logPath = logs() + stamp + " Plugin Log.txt";
    EXPECT_EQ(getLogFilePath(), logPath);

    const std::string log = readFileBytes(logPath);
    // The three positions prove the order in the file: banner, buffered line, later line.
    const size_t banner = log.find(getTraceBanner());
    const size_t before = log.find("line before the globals\r\n");
    const size_t after = log.find("line after the globals\r\n");
    ASSERT_NE(before, std::string::npos);
    ASSERT_NE(after, std::string::npos);
    EXPECT_EQ(banner, 18u); // after the first line's thread prefix
    EXPECT_LT(banner, before);
    EXPECT_LT(before, after);
    EXPECT_EQ(getAlertCaption(), "QM-70 Tintora");
}

TEST_F(PevrelGlobals, JuceMessagesReachTheLogOnlyWhileTracing)
{
    std::shared_ptr<cPevrelGlobals> globals = build();
    // The globals have set themselves up as JUCE's logger, but without tracing the message is
    // dropped.
    juce::Logger::writeToLog("juce quiet line");
    setTraceEnabled(true);
    juce::Logger::writeToLog("juce traced line");
    setTraceEnabled(false);
    const std::string log = readFileBytes(getLogFilePath());
    EXPECT_EQ(log.find("juce quiet line"), std::string::npos);
    EXPECT_NE(log.find("juce traced line\r\n"), std::string::npos);

    // This was the last reference, so the object goes and takes its JUCE logger with it.
    globals.reset();
    EXPECT_EQ(juce::Logger::getCurrentLogger(), nullptr);
}

TEST_F(PevrelGlobals, SharesOneObjectUntilTheLastHolderLetsGo)
{
    std::shared_ptr<iPevrelGlobals> first = getPevrelGlobals();
    std::shared_ptr<iPevrelGlobals> second = getPevrelGlobals();
    EXPECT_EQ(first, second);
    const std::string firstLog = std::dynamic_pointer_cast<cPevrelGlobals>(first)->getLogFileName();
    tracePrintf("first log line");
    // Both references must go; with one left, the next call would return the same object.
    first.reset();
    second.reset();

    std::shared_ptr<cPevrelGlobals> rebuilt = build();
    // A rebuild within the same second keeps the earlier log and takes a
    // variant name; a later one has a new stamp.
    EXPECT_NE(rebuilt->getLogFileName(), firstLog);
    tracePrintf("second log line");
    EXPECT_NE(readFileBytes(logs() + firstLog).find("first log line"), std::string::npos);
    EXPECT_EQ(readFileBytes(logs() + firstLog).find("second log line"), std::string::npos);
    // The first object gave up install lock 0 when it was destroyed, so the rebuilt one gets it
    // again.
    EXPECT_EQ(rebuilt->getInstallLockIndex(), 0);
}

TEST_F(PevrelGlobals, ResetLeavesOldHoldersWorkingBesideANewObject)
{
    writeApp("Boot.lua", "print()");
    std::shared_ptr<cPevrelGlobals> old = build();
    // The accessor forgets the object, but the reference in old keeps it alive with its locks and
    // its log.
    resetPevrelGlobals();
    std::shared_ptr<cPevrelGlobals> fresh = build();

    EXPECT_NE(old, fresh);
    EXPECT_EQ(old->getInstallLockIndex(), 0);
    // Index 0 is still held by the old object, so the new one moves on to the next.
    EXPECT_EQ(fresh->getInstallLockIndex(), 1);
    EXPECT_NE(old->getLogFileName(), fresh->getLogFileName());
    EXPECT_TRUE(fresh->holdsLogFileLock());
    EXPECT_TRUE(old->resourceExists("app", "Boot.lua", true));
    EXPECT_TRUE(fresh->resourceExists("app", "Boot.lua", true));
    EXPECT_EQ(getPevrelGlobals(), fresh);
}

TEST_F(PevrelGlobals, NeverTakesOverALogThatAnotherProcessHolds)
{
    // Another process writing logs for the next seconds' stamps.
    cFlockNamedLocks otherLocks(locks());
    std::vector<std::unique_ptr<iNamedLock>> held;
    const std::time_t now = std::time(nullptr);
    // The build may fall into a later second than the one read above. For a start at 10:00:00, the
    // stamps for 10:00:00, 10:00:01 and 10:00:02 are all taken.
    for (int ahead = 0; ahead < 3; ++ahead)
    {
        const std::string name = formatTimeStamp(now + ahead) + " Plugin Log.txt";
        // Uses the same lock name that the globals will ask for, and keeps the lock in the list,
        // since dropping it would free the name.
        held.push_back(otherLocks.tryAcquire(makeResourceLockName("logs", name.c_str())));
        ASSERT_NE(held.back(), nullptr);
        // Known content, to show below that the file was neither cut nor appended to.
        fDir.write(relative(logs()) + name, "the other process's log");
    }

    std::shared_ptr<cPevrelGlobals> globals = build();
    const std::string stamp = globals->getStartTimeStamp();
    // The plain name is refused, so a number goes into the name while the stamp stays.
    EXPECT_EQ(globals->getLogFileName(), stamp + " Plugin 2 Log.txt");
    EXPECT_TRUE(globals->holdsLogFileLock());
    tracePrintf("our line");
    EXPECT_EQ(readFileBytes(logs() + stamp + " Plugin Log.txt"), "the other process's log");
    EXPECT_NE(readFileBytes(logs() + stamp + " Plugin 2 Log.txt").find("our line"), std::string::npos);
}

TEST_F(PevrelGlobals, TakesInstallLockOneWhileAnotherProcessHoldsZero)
{
    // Creates the lock folder as the globals would.
    {
        cFlockNamedLocks locksHere(locks());
        ASSERT_NE(locksHere.tryAcquire("warm-up"), nullptr);
    }
    // Worked out before the fork, because building a string allocates memory and the child must
    // not do that.
    const std::string lockFile = locks() + cFlockNamedLocks::fileNameFor("VYR_Process/00");
    // One pipe for each direction: ready brings the child's result to the parent, done tells the
    // child to finish.
    int ready[2];
    int done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // Only async-signal-safe calls between fork and _exit.
        const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT, 0600);
        // LOCK_NB makes a failure come back as '0' instead of leaving both processes waiting.
        const char ok = (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ? '1' : '0';
        (void)!::write(ready[1], &ok, 1);
        // The child blocks in the read below with the lock held; its exit then closes the
        // descriptor, which frees the lock.
        char wait;
        (void)!::read(done[0], &wait, 1);
        ::_exit(0);
    }
    char ok = 0;
    // Blocks until the child has tried the lock, so the build below can't run ahead of it.
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');

    std::shared_ptr<cPevrelGlobals> globals = build();
    EXPECT_EQ(globals->getInstallLockIndex(), 1);

    // Lets the child exit, so that waitpid can return.
    ASSERT_EQ(::write(done[1], "x", 1), 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]})
        ::close(fd);
}

TEST_F(PevrelGlobals, HoldsItsInstallLockForItsLifetime)
{
    std::shared_ptr<cPevrelGlobals> globals = build();
    ASSERT_EQ(globals->getInstallLockIndex(), 0);
    // A second lock object over the same folder competes with the globals as another process
    // would.
    cFlockNamedLocks otherLocks(locks());
    EXPECT_EQ(otherLocks.tryAcquire("VYR_Process/00"), nullptr);
    globals.reset();
    EXPECT_NE(otherLocks.tryAcquire("VYR_Process/00"), nullptr);
}

TEST_F(PevrelGlobals, ListsTheLuaInitFilesOfAppAsBareNames)
{
    // Of these six files three count: notes.lua and Readme.luaInit.txt have other extensions, and
    // User.luaInit lies in another domain.
    writeApp("Zeta.luaInit", "z");
    writeApp("GUI/Knobs.luaInit", "k");
    writeApp("GUI/Deep/Alpha.luaInit", "a");
    writeApp("GUI/notes.lua", "n");
    writeApp("Readme.luaInit.txt", "r");
    writeUser("User.luaInit", "u");

    std::shared_ptr<cPevrelGlobals> globals = build();
    // Scan order: by folder, then by name.
    EXPECT_EQ(globals->getLuaInitFiles(), (std::vector<std::string>{"Zeta.luaInit", "Knobs.luaInit", "Alpha.luaInit"}));
    std::string text;
    // The names come without folders, so they are of use only if the flat lookup finds each of
    // them.
    for (const std::string& name : globals->getLuaInitFiles())
        EXPECT_FALSE(globals->getTextResource("app", name, true, text).empty()) << name;
}

TEST_F(PevrelGlobals, LockMutexMakesASecondThreadWait)
{
    std::shared_ptr<cPevrelGlobals> globals = build();
    std::shared_ptr<TakThreads::MutexLock> first = globals->lockMutex("shared");
    // Re-entrant on the same thread.
    std::shared_ptr<TakThreads::MutexLock> again = globals->lockMutex("shared");
    // Gives back only the inner lock; the outer one must still keep the other thread out.
    again.reset();

    std::atomic<bool> acquired{false};
    std::atomic<bool> otherNameAcquired{false};
    std::thread other([&] {
        // Taken first to show that another name is independent, and to tell the main thread that
        // this one is running.
        std::shared_ptr<TakThreads::MutexLock> otherName = globals->lockMutex("another");
        otherNameAcquired = true;
        std::shared_ptr<TakThreads::MutexLock> second = globals->lockMutex("shared");
        acquired = true;
    });
    // If the two names shared one mutex, this loop would never end, since the main thread holds
    // "shared".
    while (!otherNameAcquired)
        std::this_thread::yield();
    // Gives the other thread time to reach the lock. A working lock passes at any timing, because
    // the flag can't be set before first is released.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(acquired);
    first.reset();
    other.join();
    EXPECT_TRUE(acquired);
}

TEST_F(PevrelGlobals, ANamedLockOutlivesTheGlobals)
{
    std::shared_ptr<cPevrelGlobals> globals = build();
    // Held past the end of the globals, so the mutex must not belong to that object alone.
    std::shared_ptr<TakThreads::MutexLock> held = globals->lockMutex("late");
    globals.reset();
    resetPevrelGlobals();
    held.reset(); // unlocks a mutex the holder kept alive
}

TEST_F(PevrelGlobals, BuildsModelsFromTheParameterTable)
{
    // A header and one row, which must turn up in the model under its symbol name.
    writeApp("Params.csv", "SymbolName,Type,Default\r\nGain,float,0.5\r\n");
    std::shared_ptr<cPevrelGlobals> globals = build();
    Model::tStorePtr store = globals->createModelFromParams(100);
    ASSERT_NE(store, nullptr);
    EXPECT_GE(store->nameToId("Gain"), 0);

    globals->modelDebug(*store, true, nullptr);
    // The debug output goes to a fixed file in the user domain's Settings folder.
    EXPECT_NE(readFileBytes(user() + "Settings/model_debug.txt").find("Gain"), std::string::npos);
}

TEST_F(PevrelGlobals, ServesTheResourceCache)
{
    std::shared_ptr<cPevrelGlobals> globals = build();
    const std::string key = globals->makeResourceKey(kSampleDataResourceKind, "app", "kick.wav", true, "");
    EXPECT_EQ(key, "|||C@@@Fapp:kick.wav");
    // The same key must lead to the same cached object, not to an equal copy.
    EXPECT_EQ(globals->getCachedResource(key), globals->getCachedResource(key));
    // Asking for the entry has added nothing to the usage yet.
    EXPECT_EQ(globals->getCacheUsage(), 0u);
    const int32_t tick = globals->tickResources();
    EXPECT_EQ(globals->tickResources(), tick + 1);
}

TEST_F(PevrelGlobals, ResetAndGetMayRunOnTwoThreads)
{
    std::atomic<bool> stop{false};
    std::thread resetter([&] {
        while (!stop)
            resetPevrelGlobals();
    });
    // The other thread resets without pause, so a call may find the object forgotten at any
    // moment. The local reference has to keep it usable all the same.
    for (int i = 0; i < 3; ++i)
    {
        std::shared_ptr<iPevrelGlobals> globals = getPevrelGlobals();
        EXPECT_NE(globals, nullptr);
    }
    // Must be reached on every path, as destroying a thread that was not joined ends the program.
    // That is why the loop uses EXPECT and not ASSERT, which would return early.
    stop = true;
    resetter.join();
}
