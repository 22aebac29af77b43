/*
 * Runs short Lua scripts that call fastModelGet and fastModelSet, and compares what they return
 * with the values in fStore, the model behind them. The fixture supplies two ids, fGain for a
 * float that starts at 0.5 and fLabel for a text that starts as "hello", which the tests paste
 * into the script text. Checks on the store go past Lua, so a set that merely returns its argument
 * does not pass. Failures are checked through the error text, the trace and the state left behind.
 */
#include "ScriptingTestSupport.h"

#include <cmath>
#include <limits>

using namespace ScriptingTest;
using Diluculum::LuaValue;

using FastModelAccess = cConnectionFixture;

TEST_F(FastModelAccess, ReadsFloatsAndTexts)
{
    const std::string gain = std::to_string(fGain);
    const std::string label = std::to_string(fLabel);
    EXPECT_EQ(LuaValue(0.5), run("return fastModelGet(" + gain + ")"));
    EXPECT_EQ(LuaValue(0.5), run("return fastModelGet('" + gain + "')")); // numeric text
    // The id becomes text with ".9" added, so an id of 12 would be passed as 12.9 and has to reach
    // 12, not 13.
    EXPECT_EQ(LuaValue(0.5), run("return fastModelGet(" + gain + ".9)")); // truncated
    EXPECT_EQ(LuaValue("hello"), run("return fastModelGet(" + label + ")"));

    // A text of 2000 characters must come back whole, not cut to some buffer size.
    const std::string longText(2000, 'x');
    fStore->setString(fLabel, longText.c_str(), -1);
    EXPECT_EQ(LuaValue(longText), run("return fastModelGet(" + label + ")"));
    // Not a number: id 0.
    fStore->setFloat(0, 4.0f);
    EXPECT_EQ(LuaValue(4.0), run("return fastModelGet({})"));
}

TEST_F(FastModelAccess, WritesByKindAndReturnsTheValue)
{
    const std::string gain = std::to_string(fGain);
    const std::string label = std::to_string(fLabel);
    // The script gets back the double it passed, while the store holds the nearest float. Reading
    // the value back from the store would give about 0.100000001 and fail this comparison.
    EXPECT_EQ(LuaValue(0.1), run("return fastModelSet(" + gain + ", 0.1)"));
    EXPECT_EQ(0.1f, fStore->getFloat(fGain));
    run("fastModelSet(" + gain + ", true)");
    EXPECT_EQ(1.0f, fStore->getFloat(fGain));
    run("fastModelSet(" + gain + ", false)");
    EXPECT_EQ(0.0f, fStore->getFloat(fGain));
    // 1e300 is far above the largest float, about 3.4e38, so it is stored as infinity.
    run("fastModelSet(" + gain + ", 1e300)");
    EXPECT_EQ(std::numeric_limits<float>::infinity(), fStore->getFloat(fGain));
    run("fastModelSet(" + gain + ", -1e300)");
    EXPECT_EQ(-std::numeric_limits<float>::infinity(), fStore->getFloat(fGain));
    // Lua, not C++, turns \0 into a NUL. The stored text ends there, and its size of 3 counts "ab"
    // and the terminator.
    run("fastModelSet(" + label + ", 'ab\\0cd')");
    std::string text;
    EXPECT_EQ("ab", fStore->getString(fLabel, text));
    EXPECT_EQ(3, fStore->getStringSize(fLabel));
}

TEST_F(FastModelAccess, CheckedFailuresLeaveTheStateUsable)
{
    const std::string gain = std::to_string(fGain);
    // Valid ids run from 0 to one below the count, so the count itself is the first id that must
    // be refused.
    const std::string count = std::to_string(fStore->getObjectCount());
    struct sCase
    {
        std::string fCall;
        const char* fError;
    };
    // Covers values of a kind that cannot be stored, a missing value, and ids that are negative,
    // too large for an integer or not a number (0/0).
    const sCase cases[] = {
        {"fastModelSet(" + gain + ", {})", "fastModelSet"},
        {"fastModelSet(" + gain + ", print)", "fastModelSet"},
        {"fastModelSet(" + gain + ")", "fastModelSet"},
        {"fastModelSet(-1, 1)", "fastModelSet"},
        {"fastModelSet(" + count + ", 1)", "fastModelSet"},
        {"fastModelSet(1e300, 1)", "fastModelSet"},
        {"fastModelSet(0/0, 1)", "fastModelSet"},
        {"fastModelGet(-1)", "fastModelGet"},
        {"fastModelGet(" + count + ")", "fastModelGet"},
        {"fastModelGet(-1e300)", "fastModelGet"},
        {"fastModelGet(0/0)", "fastModelGet"},
    };
    for (const sCase& item : cases)
    {
        // Without this, callstack lines left by the previous case would satisfy the checks for
        // this one.
        fTrace.clear();
        EXPECT_EQ(item.fError, scriptError(item.fCall)) << item.fCall;
        EXPECT_NE(-1, findLine(fTrace, "Lua Callstack")) << item.fCall;
        EXPECT_NE(-1, findLine(fTrace, "thrown at")) << item.fCall;
    }
    // Three of the failing calls name the gain, so the old 0.5 shows that none of them wrote
    // before failing. The empty Lua stack and the working call after it show that the errors left
    // nothing behind.
    EXPECT_EQ(0.5f, fStore->getFloat(fGain));
    EXPECT_EQ(0, lua_gettop(state()));
    EXPECT_EQ(LuaValue(0.25), run("fastModelSet(" + gain + ", 0.25) return fastModelGet(" + gain + ")"));
}

TEST_F(FastModelAccess, WorksInsideCoroutines)
{
    const std::string gain = std::to_string(fGain);
    // A coroutine has a Lua state of its own. The first resume sets the value and stops at the
    // yield, and the second reads it back from the same model.
    EXPECT_EQ(LuaValue(0.75), run("local co = coroutine.create(function() "
                                  "fastModelSet(" + gain + ", 0.75) coroutine.yield() "
                                  "return fastModelGet(" + gain + ") end) "
                                  "coroutine.resume(co) local ok, v = coroutine.resume(co) return v"));
    // Here the error ends the coroutine instead of the script: resume returns false and the
    // message, which is the function's name.
    EXPECT_EQ("fastModelGet", run("local co = coroutine.create(function() return fastModelGet(-5) end) "
                                  "local ok, m = coroutine.resume(co) return m")
                                  .asString());
}

TEST_F(FastModelAccess, SuccessTracesNothing)
{
    setTraceEnabled(true);
    // Drops what was traced up to here, so any line found at the end comes from the two calls.
    fTrace.clear();
    const std::string gain = std::to_string(fGain);
    fLua->getLuaState()->doString("fastModelSet(" + gain + ", 0.3) return fastModelGet(" + gain + ")");
    EXPECT_TRUE(fTrace.lines().empty());
}
