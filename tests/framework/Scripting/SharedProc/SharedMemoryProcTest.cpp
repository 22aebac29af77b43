// The shared-memory procedures over the real framework globals in a
// temporary tree (region locks are flock locks inside it): reading, making,
// clearing and updating regions, hostile regions another program wrote, the
// bounded lock wait, and two processes updating one region.
#include "SharedProcFixture.h"

#include "Scripting/SharedProc/SharedMemoryRegion.h"

#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>

#include "ChildProcess.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

using Diluculum::LuaValue;
using Diluculum::LuaValueList;

namespace bip = boost::interprocess;

namespace {

// Calls the shared-memory procedures on a region of each test's own and compares their results
// with the raw bytes, which helpers read and write without going through the procedures. Updates
// name a Lua function: the procedure passes it the old text through the script connection and
// stores what it returns. For the test across processes the program starts itself again with the
// region's name in this environment variable, and parent and child then increment the same
// counter.
constexpr const char* kChildRegionVariable = "PEVREL_TEST_SHARED_REGION";
// Applied by parent and child alike, so the counter must end at 2 * 40 = 80.
constexpr int kUpdatesPerProcess = 40;

// An empty region gives tonumber('') = nil, so counting starts at 0 and the first update stores
// "1". tostring() is needed because an update function that returns a number is refused.
const char* const kCounterScript = "function increment(old) return tostring((tonumber(old) or 0) + 1) end";

/// A region name no other test run uses: /dev/shm is shared by the machine.
std::string uniqueRegionName(const char* iStem)
{
    // The process id separates programs running at once, the counter separates tests within one,
    // giving names like "PevrelTest/region/4711-1".
    static std::atomic<int> counter{0};
    return std::string("PevrelTest/") + iStem + "/" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

/// Runs setSharedMemory until the update is stored (the lock may be busy).
bool incrementUntilStored(cLuaWithModelSharedProc& ioProc, const std::string& iRegion)
{
    // An empty result means that nothing was stored. The limit of 100 attempts turns a lock that
    // never comes free into a failed test instead of an endless loop.
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        LuaValueList results;
        ioProc.proc("setSharedMemory", {"setSharedMemory", 0, iRegion, "increment"}, results);
        if (!results.empty())
            return true;
    }
    return false;
}

class SharedMemoryProc : public SharedProcTest::cSharedProcFixture
{
protected:
    void SetUp() override
    {
        cSharedProcFixture::SetUp();
        // The connection and the procedures refer to each other: scripts reach the procedures
        // through the plain pointer given here, and the procedures call update functions through
        // the connection set next. Both need the base SetUp() first.
        fLua = createLuaWithModel(fStore, getPevrelGlobals(), fProc.get(), nullptr, true);
        fProc->setScriptConnection(fLua);
        fRegion = uniqueRegionName("region");
    }
    void TearDown() override
    {
        cSharedProcFixture::TearDown();
        fLua.reset();
        // Shared memory outlives the process that made it until its name is removed, so this runs
        // for each test, whether or not it made the region.
        cSharedMemoryData::removeObject(fRegion);
    }
    LuaValueList set(const std::string& iFunction) { return call({"setSharedMemory", 0, fRegion, iFunction}); }

    /// Makes the region as another program might: its own size and bytes.
    void writeForeignRegion(const std::string& iBytes)
    {
        // Uses the same escaped name as the procedures, so they open this very object. create_only
        // throws if the region exists, so call this before any procedure that makes it.
        bip::shared_memory_object object(bip::create_only, escapeLockName(fRegion).c_str(), bip::read_write);
        // A new object has size 0 and must get its length before it can be mapped. No NUL is added
        // to the bytes.
        object.truncate(static_cast<bip::offset_t>(iBytes.size()));
        bip::mapped_region view(object, bip::read_write);
        std::memcpy(view.get_address(), iBytes.data(), iBytes.size());
    }
    std::string rawRegion()
    {
        bip::shared_memory_object object(bip::open_only, escapeLockName(fRegion).c_str(), bip::read_only);
        bip::mapped_region view(object, bip::read_only);
        // Built with an explicit length, so bytes behind the first NUL and the region's real size
        // are visible to the test.
        return std::string(static_cast<const char*>(view.get_address()), view.get_size());
    }

    std::shared_ptr<iLuaWithModel> fLua;
    std::string fRegion;
};

TEST_F(SharedMemoryProc, AnEmptyNameAlertsAndAnUnknownNameFails)
{
    // An empty name presents an alert and returns nothing, whereas an unknown name or missing
    // arguments throw.
    EXPECT_TRUE(call({""}).empty());
    EXPECT_EQ(fPresenter->getPresentCount(), 1);
    EXPECT_EQ(GlobalsTest::messageOf([&] { call({"nope"}); }), "No such proc: nope");
    EXPECT_EQ(GlobalsTest::messageOf([&] { call({"getSharedMemory"}); }), "getSharedMemory() Bad parameters!");
}

TEST_F(SharedMemoryProc, ANewRegionIsMadeEmptyAndAnUnwrittenOneReadsAsNothing)
{
    // Reading does not make the region. No result at all means that it does not exist, while an
    // existing empty one gives a single empty string.
    EXPECT_TRUE(call({"getSharedMemory", fRegion}).empty());
    const LuaValueList made = call({"getOrCreateSharedMemory", fRegion});
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].asString(), "");
    const std::string raw = rawRegion();
    EXPECT_EQ(raw.size(), kSharedMemoryBytes);
    EXPECT_EQ(raw[0], '\0');
}

TEST_F(SharedMemoryProc, UpdatesStoreWhatTheScriptFunctionReturns)
{
    // greet() keeps its argument in a global so that the test can see what was passed in. huge()
    // returns 999 + 1 = 1000 characters and most() 999, one on each side of the longest text that
    // fits together with its NUL.
    fLua->doString("function greet(old) seen = old; return old .. 'hello' end\n"
                   "function number(old) return 5 end\n"
                   "function huge(old) return string.rep('x', 999) .. 'y' end\n"
                   "function most(old) return string.rep('m', 999) end",
                   "test");
    const LuaValueList stored = set("greet");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored[0].asBoolean());
    EXPECT_EQ(call({"getSharedMemory", fRegion}).at(0).asString(), "hello");
    EXPECT_EQ(set("greet").size(), 1u);
    EXPECT_EQ(fLua->getLuaState()->getGlobal("seen").asString(), "hello");
    EXPECT_EQ(call({"getSharedMemory", fRegion}).at(0).asString(), "hellohello");

    EXPECT_THROW(set("number"), Diluculum::TypeMismatchError);
    // Text that is too long is reported by an empty result, not by an exception. Neither this nor
    // the wrong type before it may change the stored text, which the next line checks.
    EXPECT_TRUE(set("huge").empty());
    EXPECT_EQ(call({"getSharedMemory", fRegion}).at(0).asString(), "hellohello");
    EXPECT_EQ(set("most").size(), 1u);
    EXPECT_EQ(call({"getSharedMemory", fRegion}).at(0).asString(), std::string(999, 'm'));

    EXPECT_TRUE(call({"clearSharedMemory", fRegion}).empty());
    EXPECT_EQ(call({"getSharedMemory", fRegion}).at(0).asString(), "");
    // The region held 999 characters just before, so this shows that clearing wipes all the bytes
    // and not just the first.
    EXPECT_EQ(rawRegion(), std::string(kSharedMemoryBytes, '\0'));
}

TEST_F(SharedMemoryProc, AHostileRegionIsOnlyText)
{
    // No NUL, smaller than ours, and text that would end a long bracket.
    const std::string hostile = "]]) pwned = true --";
    writeForeignRegion(hostile);
    fLua->doString("function keep(old) seen = old; return old end\n"
                   "function shorten(old) return 'ok' end",
                   "test");
    // Without a NUL the read has to stop at the region's own end, after 19 characters.
    EXPECT_EQ(call({"getSharedMemory", fRegion}).at(0).asString(), hostile);
    // The text and its NUL do not fit into the foreign region: nothing stored.
    EXPECT_TRUE(set("keep").empty());
    EXPECT_EQ(fLua->getLuaState()->getGlobal("seen").asString(), hostile);
    // The text would have set this global had it been pasted into a chunk, so nil shows that it
    // reached the function as a plain value.
    EXPECT_TRUE(fLua->getLuaState()->getGlobal("pwned").isNil());
    EXPECT_EQ(rawRegion(), hostile);
    // "ok" and its NUL need 3 of the 19 bytes, so this update fits. The region keeps its foreign
    // size and is not made anew.
    EXPECT_EQ(set("shorten").size(), 1u);
    EXPECT_EQ(call({"getSharedMemory", fRegion}).at(0).asString(), "ok");
    EXPECT_EQ(rawRegion().size(), hostile.size());
}

TEST_F(SharedMemoryProc, UpdateFunctionsAreNamesNeverCode)
{
    // A dotted name, a call, a leading digit, an empty name and a closing bracket: each is refused
    // before Lua sees it.
    for (const char* name : {"os.exit", "f(1)", "1f", "", "f ]] .. x"})
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(GlobalsTest::messageOf([&] { set(name); }),
                  std::string("setSharedMemory() update function is not a plain name: ") + name);
    }
    EXPECT_TRUE(call({"getSharedMemory", fRegion}).empty()) << "refused before the region is made";
    // A well-formed name passes the check, and the missing function shows up only when it is
    // called. By then the region has been made, so it now reads as empty text instead of nothing.
    EXPECT_THROW(set("noSuchFunction"), Diluculum::LuaError);
    EXPECT_EQ(call({"getSharedMemory", fRegion}).at(0).asString(), "");
}

TEST_F(SharedMemoryProc, ABusyLockMakesReadersAndWritersGiveUp)
{
    fLua->doString(kCounterScript, "test");
    // A short wait keeps the test quick, as each of the four calls below has to run into the
    // limit.
    fProc->setLockWait(50);
    // Takes the lock the procedures use, with the same domain and region name, and keeps it to the
    // end of the test body.
    const auto held = getPevrelGlobals()->lockResource(cLuaWithModelSharedProc::kSharedMemoryLockDomain, fRegion, false);
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(call({"getOrCreateSharedMemory", fRegion}).empty());
    EXPECT_TRUE(call({"getSharedMemory", fRegion}).empty());
    EXPECT_TRUE(set("increment").empty());
    EXPECT_TRUE(call({"clearSharedMemory", fRegion}).empty());
    // An empty result alone proves little, since a region that was never made reads the same way.
    // The trace line shows that the lock was the reason.
    EXPECT_TRUE(fTrace.contains("lock not granted within 50 ms"));
}

// ---- Across processes ----------------------------------------------------------

/// The child's side: this test binary started again with the region named in
/// the environment applies its increments. Without the variable it is
/// skipped: it checks nothing by itself.
TEST(SharedMemoryProcChild, Increment)
{
    const char* region = std::getenv(kChildRegionVariable);
    if (region == nullptr)
        GTEST_SKIP() << "the child's side of a test in another process; runs only with " << kChildRegionVariable;
    TraceDetail::cSilentTraceConsole silent;
    // The console is a local object registered by address, so it has to be unregistered at the end
    // before it goes out of scope.
    TraceDetail::setTraceConsole(&silent);
    {
        auto globals = getPevrelGlobals();
        cLuaWithModelSharedProc proc(globals);
        // Declared after the procedures whose plain pointer it takes. The inner block ends the use
        // of both before the globals are reset.
        auto lua = createLuaWithModel(Model::createStore(10), globals, &proc, nullptr, true);
        proc.setScriptConnection(lua);
        lua->doString(kCounterScript, "child");
        for (int update = 0; update < kUpdatesPerProcess; ++update)
            ASSERT_TRUE(incrementUntilStored(proc, region));
    }
    resetPevrelGlobals();
    TraceDetail::setTraceConsole(nullptr);
}

TEST_F(SharedMemoryProc, TwoProcessesUpdatingOneRegionKeepEveryUpdate)
{
    fLua->doString(kCounterScript, "test");
    // The script is loaded beforehand, so the parent can start its own updates at once and the two
    // processes compete for the lock.
    const pid_t child = PevrelTest::spawnTestChild("SharedMemoryProcChild.Increment", kChildRegionVariable, fRegion);
    ASSERT_GT(child, 0);
    for (int update = 0; update < kUpdatesPerProcess; ++update)
        ASSERT_TRUE(incrementUntilStored(*fProc, fRegion));
    const int status = PevrelTest::waitForChild(child);
    // The exit code means something only after a normal exit, hence the order. It is 0 only if
    // none of the child's checks failed.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Each update reads, adds one and writes back, so two that overlapped would store the same
    // number and leave the total below 80.
    EXPECT_EQ(call({"getSharedMemory", fRegion}).at(0).asString(), std::to_string(2 * kUpdatesPerProcess));
}

} // namespace
