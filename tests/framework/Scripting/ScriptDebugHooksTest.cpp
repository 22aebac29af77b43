// The script debug hooks of a connection: the call-stack keeper and its dump
// before a failing method, the line tracer, and the profiler with its report.
#include "../Resources/Globals/GlobalsFixture.h"
#include "ScriptingTestSupport.h"

#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

using namespace ScriptingTest;
using Diluculum::LuaValue;

namespace {

/// The report's lines after the header, split into their tab-separated
/// fields, by name.
std::map<std::string, std::vector<std::string>> reportRows(const std::string& iReport)
{
    std::map<std::string, std::vector<std::string>> rows;
    std::istringstream lines(iReport);
    std::string line;
    std::getline(lines, line); // header
    while (std::getline(lines, line))
    {
        if (line.empty())
            continue;
        std::vector<std::string> fields;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, '\t'))
            fields.push_back(cell);
        rows[fields.at(0)] = fields;
    }
    return rows;
}

// The report goes through the real framework globals, into a temporary tree.
class ScriptDebugHooks : public tConnectionFixture<GlobalsTest::cGlobalsTree>
{
protected:
    std::string reportPath() { return user() + "Settings/lua_profile_report.txt"; }
    std::string savedReport() { return PevrelTest::readFileBytes(reportPath()); }
};

const char* const kHeader = "NAME\tCALLS\tMYCLOCKS%\tMYCLOCKS\tALLCLOCKS%\tALLCLOCKS\tINSIDE\n";

} // namespace

TEST_F(ScriptDebugHooks, WithTheCallStackOnAFailingMethodNamesTheActiveFunctions)
{
    run("function inner()\n"
        "  local x = 1\n"
        "  return cpp:get('Nope')\n"
        "end\n"
        "function outer()\n"
        "  return inner()\n"
        "end");
    run("luaCallstackEnable(true)");
    EXPECT_TRUE(connection().fDebugCallstack);
    fTrace.clear();
    EXPECT_EQ("Error found when calling 'get': ModelGet : Unknown model object! Nope",
              scriptError("local r = outer() return r"));
    const std::vector<std::string> lines = fTrace.lines();
    const int head = findLine(fTrace, "Lua Callstack");
    ASSERT_NE(-1, head);
    // Innermost first: the native method, inner at its line 3 (entered at
    // its first line of code, 2), outer, then the test's own functions.
    ASSERT_GT(lines.size(), static_cast<size_t>(head + 3));
    EXPECT_NE(std::string::npos, lines[head + 1].find("  Lua Callstack -1: get:-1")) << lines[head + 1];
    EXPECT_NE(std::string::npos, lines[head + 2].find("  Lua Callstack 3: inner:2")) << lines[head + 2];
    EXPECT_NE(std::string::npos, lines[head + 3].find("  Lua Callstack 6: outer:6")) << lines[head + 3];
    EXPECT_GT(findLine(fTrace, " thrown at ", head), head);

    // Switched off, nothing more is kept and the hook is gone.
    run("luaCallstackEnable(false)");
    EXPECT_EQ(nullptr, lua_gethook(state()));
}

TEST_F(ScriptDebugHooks, TheHookFollowsTheSwitches)
{
    struct sStep
    {
        const char* fCall;
        int fMask;
    };
    const int lines = LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE;
    const int counts = LUA_MASKCALL | LUA_MASKRET | LUA_MASKCOUNT;
    const sStep steps[] = {
        {"luaTraceEnable(true)", lines},        {"luaCallstackEnable(true)", lines},
        {"luaProfileEnable(true)", counts},     {"luaTraceEnable(false)", counts},
        {"luaProfileEnable(false)", lines},     {"luaCallstackEnable(false)", 0},
        {"cpp:luaDebugHookEnable(7, true)", 0}, {"luaTraceEnable(true)", lines},
        {"luaTraceEnable(false)", 0},
    };
    std::vector<lua_Hook> hooks;
    for (const sStep& step : steps)
    {
        run(step.fCall);
        EXPECT_EQ(step.fMask, lua_gethookmask(state())) << step.fCall;
        EXPECT_EQ(step.fMask == counts ? 1 : 0, lua_gethookcount(state())) << step.fCall;
        hooks.push_back(lua_gethook(state()));
    }
    EXPECT_NE(hooks[0], hooks[1]) << "the call-stack keeper replaces the line tracer";
    EXPECT_NE(hooks[1], hooks[2]);
    EXPECT_EQ(hooks[1], hooks[4]);
    EXPECT_EQ(hooks[0], hooks[7]);
    EXPECT_EQ(nullptr, hooks[8]);
    EXPECT_TRUE(GlobalsTest::fileExists(reportPath()));
}

namespace {

/// Blanks right before "LuaDebug" in the first captured line holding the
/// text, or -1.
int indentOf(cTraceCapture& ioTrace, const std::string& iText)
{
    for (const std::string& line : ioTrace.lines())
    {
        const size_t at = line.find(iText);
        if (at == std::string::npos)
            continue;
        const size_t tag = line.find("LuaDebug");
        int blanks = 0;
        for (size_t index = tag; index > 0 && line[index - 1] == ' '; --index)
            ++blanks;
        return blanks;
    }
    return -1;
}

} // namespace

TEST_F(ScriptDebugHooks, TheLineTracerIndentsEvenWhileTracingIsOff)
{
    run("function leaf()\n"
        "  return 1\n"
        "end\n"
        "function middle()\n"
        "  setTrace(true)\n"
        "  leaf()\n"
        "  setTrace(false)\n"
        "end\n"
        "function setTrace(on) cpp:traceEnable(on) end");
    run("luaTraceEnable(true)");
    fTrace.clear();
    run("middle()");
    run("luaTraceEnable(false)");
    EXPECT_FALSE(isTraceEnabled());
    // Tracing came on two calls deep (chunk, middle): the lines of middle and
    // the call of leaf carry that depth, leaf's own line one more, and leaf's
    // return the depth of its call.
    const int middleLine = indentOf(fTrace, "LuaDebugLine 6");
    ASSERT_NE(-1, middleLine);
    EXPECT_EQ(middleLine, indentOf(fTrace, "{ leaf"));
    EXPECT_EQ(middleLine + 1, indentOf(fTrace, "LuaDebugLine 2"));
    EXPECT_EQ(middleLine, indentOf(fTrace, "} leaf"));
    EXPECT_EQ(-1, indentOf(fTrace, "{ middle")) << "written while tracing was off";

    // With the call stack on as well, only the keeper runs: no trace lines.
    setTraceEnabled(true);
    run("luaTraceEnable(true) luaCallstackEnable(true)");
    fTrace.clear();
    run("leaf()");
    EXPECT_FALSE(fTrace.contains("LuaDebug"));
    run("luaCallstackEnable(false) luaTraceEnable(false)");
}

TEST_F(ScriptDebugHooks, AReportOfNothingHasTheHeaderAndTheTwoFixedLines)
{
    run("luaProfileEnable(false)");
    EXPECT_EQ(std::string(kHeader) + "\nTOTAL\t0\t100.000000\t0\t100.000000\t0" +
                  "\nGlobalScope\t0\t0.000000\t0\t0.000000\t0",
              savedReport());
}

TEST_F(ScriptDebugHooks, TheProfilerCountsCallsAndInstructions)
{
    run("function work(n)\n"
        "  local s = 0\n"
        "  for i = 1, n do s = s + i end\n"
        "  return s\n"
        "end\n"
        "function recurse(depth)\n"
        "  if depth > 0 then return 1 + recurse(depth - 1) end\n"
        "  return 0\n"
        "end\n"
        "function running()\n"
        "  luaProfileEnable(false)\n"
        "end");
    run("luaProfileEnable(true)");
    run("work(10) work(20) work(30) recurse(1)");
    run("running()");
    const std::string report = savedReport();
    ASSERT_EQ(0u, report.find(kHeader));
    auto rows = reportRows(report);

    const int total = std::stoi(rows.at("TOTAL").at(3));
    EXPECT_GT(total, 0);
    EXPECT_EQ("100.000000", rows.at("TOTAL").at(2));

    // Keys are the name and the line the call was entered at.
    std::string workKey;
    std::string recurseKey;
    for (const auto& [key, fields] : rows)
    {
        if (key.rfind("work_", 0) == 0)
            workKey = key;
        if (key.rfind("recurse_", 0) == 0)
            recurseKey = key;
    }
    ASSERT_FALSE(workKey.empty()) << report;
    ASSERT_FALSE(recurseKey.empty()) << report;
    const std::vector<std::string>& work = rows.at(workKey);
    EXPECT_EQ("3", work.at(1));                 // calls
    EXPECT_EQ("0", work.at(6));                 // inside: all returned
    EXPECT_EQ(work.at(3), work.at(5));          // a leaf: own == all
    EXPECT_GT(std::stoi(work.at(3)), 60);       // three loops of 10, 20, 30
    char percent[32];
    std::snprintf(percent, sizeof percent, "%f",
                  static_cast<double>(static_cast<float>(std::stoi(work.at(3))) * 100.0f / static_cast<float>(total)));
    EXPECT_EQ(percent, work.at(2));

    // Two nested calls of one key: while both are active the key gains own
    // counts but no all count.
    const std::vector<std::string>& recurse = rows.at(recurseKey);
    EXPECT_EQ("2", recurse.at(1));
    EXPECT_EQ("0", recurse.at(6));
    EXPECT_LT(std::stoi(recurse.at(5)), std::stoi(recurse.at(3))) << report;

    // Still running when the report was made.
    bool runningInside = false;
    for (const auto& [key, fields] : rows)
        if (key.rfind("running_", 0) == 0)
            runningInside = fields.at(6) == "1";
    EXPECT_TRUE(runningInside) << report;

    // Rows after the fixed two come in byte-wise key order.
    std::vector<std::string> keys;
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty() && line.find('\t') != std::string::npos)
            keys.push_back(line.substr(0, line.find('\t')));
    ASSERT_GE(keys.size(), 3u);
    EXPECT_TRUE(std::is_sorted(keys.begin() + 3, keys.end())) << report;
    EXPECT_NE('\n', report.back());
}

TEST_F(ScriptDebugHooks, ReportsDiscardTheirRecordsButTheTotalsGoOn)
{
    run("function f() local a = 1 end");
    run("luaProfileEnable(true) f() luaProfileEnable(false)");
    auto first = reportRows(savedReport());
    const int firstTotal = std::stoi(first.at("TOTAL").at(3));
    EXPECT_GT(firstTotal, 0);
    EXPECT_EQ(1u, first.count("GlobalScope"));

    run("luaProfileEnable(false)");
    auto second = reportRows(savedReport());
    EXPECT_EQ(firstTotal, std::stoi(second.at("TOTAL").at(3)));
    EXPECT_EQ(2u, second.size()) << savedReport();
}

TEST_F(ScriptDebugHooks, AFailedSaveReachesTheScript)
{
    // A folder where the report should go: the save cannot replace it.
    fDir.write(relative(user()) + "Settings/lua_profile_report.txt/keep", "x");
    run("luaProfileEnable(true)");
    const std::string failure = scriptError("luaProfileEnable(false)");
    EXPECT_EQ(0u, failure.find("Error found when calling 'luaDebugHookEnable': ")) << failure;
    EXPECT_NE(std::string::npos, failure.find("lua_profile_report.txt")) << failure;
    EXPECT_FALSE(connection().fDebugProfile);
    // The profiler's hook stays until the next call.
    EXPECT_EQ(LUA_MASKCALL | LUA_MASKRET | LUA_MASKCOUNT, lua_gethookmask(state()));
    run("luaCallstackEnable(false)");
    EXPECT_EQ(0, lua_gethookmask(state()));
}

TEST_F(ScriptDebugHooks, FramesThatAnErrorUnwoundAreDropped)
{
    run("function inner() local x = 1 error('failed') end\n"
        "function outer() inner() end\n"
        "function caught() pcall(outer) return 1 end");
    struct sHookCase
    {
        const char* fSwitch;
        const char* fOff;
    };
    const sHookCase cases[] = {{"luaCallstackEnable(true)", "luaCallstackEnable(false)"},
                               {"luaProfileEnable(true)", "luaProfileEnable(false)"}};
    for (const sHookCase& hook : cases)
    {
        SCOPED_TRACE(hook.fSwitch);
        run(hook.fSwitch);
        for (int i = 0; i < 5; ++i)
        {
            // Unwound to the host, and to a script's pcall.
            EXPECT_THROW(run("outer()"), std::exception);
            EXPECT_EQ(LuaValue(1), run("return caught()"));
        }
        EXPECT_EQ(LuaValue(1), run("return caught()"));
        // What a later failure dumps is the frames really active: the native
        // method, the chunk's function and the chunk.
        fTrace.clear();
        EXPECT_NE("", scriptError("cpp:get('Nope')"));
        const int head = findLine(fTrace, "Lua Callstack");
        ASSERT_NE(-1, head);
        const std::vector<std::string> lines = fTrace.lines();
        int frames = 0;
        for (size_t line = static_cast<size_t>(head) + 1; line < lines.size(); ++line)
            if (lines[line].find("  Lua Callstack ") != std::string::npos)
                ++frames;
        EXPECT_LE(frames, 4);
        sLuaThreadDebug* kept = connection().getDebugTables().find(state());
        ASSERT_NE(nullptr, kept);
        EXPECT_LE(kept->fCallStack.size(), 1u);
        for (const auto& [key, record] : kept->fProfile)
        {
            if (key.rfind("inner_", 0) == 0 || key.rfind("outer_", 0) == 0)
            {
                EXPECT_EQ(0, record->fInside) << key;
            }
        }
        run(hook.fOff);
    }
}

TEST_F(ScriptDebugHooks, CoroutinesKeepTheirOwnCallStacks)
{
    run("luaCallstackEnable(true)");
    run("co = coroutine.create(function() coroutine.yield(1) end) coroutine.resume(co)");
    lua_getglobal(state(), "co");
    lua_State* thread = lua_tothread(state(), -1);
    lua_pop(state(), 1);
    ASSERT_NE(nullptr, thread);
    sLuaThreadDebug* kept = connection().getDebugTables().find(thread);
    ASSERT_NE(nullptr, kept);
    EXPECT_FALSE(kept->fCallStack.empty()); // suspended inside its function
    run("luaCallstackEnable(false)");
}

TEST_F(ScriptDebugHooks, AStateKeptAfterItsConnectionRunsWithItsHookHarmlessly)
{
    run("luaProfileEnable(true)");
    std::shared_ptr<Diluculum::LuaState> kept = fLua->getLuaState();
    fLua.reset();
    EXPECT_EQ(LuaValue(6), kept->doString("local s = 0 for i = 1, 3 do s = s + i end return s", "after").at(0));
}
