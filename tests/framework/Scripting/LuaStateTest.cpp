/*
 * Runs Lua text and C API calls against freshly opened states and checks what reaches C++: result
 * lists, exception classes, messages and the stack height. Text goes in through doString, which
 * hands back the chunk's results as LuaValue objects or throws the class that fits the failure.
 * Several tests use getState to work on the same stack directly, and a height of 0 afterwards
 * shows that nothing was left behind on success or failure. Others confirm limits on scripts: no
 * bytecode through any tested loader, no overly complex patterns and no process exit. Loader tests
 * write their modules into a temporary folder first.
 */
#include "Scripting/Binding/LuaState.h"

#include "Scripting/Binding/LuaArena.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <cmath>
#include <filesystem>
#include <string>

using namespace Diluculum;

// throwOnLuaError expects the error value on top of the stack, as a failed Lua call leaves it.
// Each round pushes a message, passes one status and expects the matching exception with that
// text.
TEST(LuaErrors, StatusSelectsTheClassAndPopsTheMessage)
{
    LuaState lua;
    lua_State* state = lua.getState();
    struct sCase
    {
        int fStatus;
        const char* fClass;
    };
    const sCase cases[] = {{LUA_ERRRUN, "run"}, {LUA_ERRSYNTAX, "syntax"}, {LUA_ERRMEM, "memory"},
                           {LUA_ERRERR, "error"}, {LUA_ERRFILE, "file"}};
    for (const sCase& item : cases)
    {
        lua_pushstring(state, "message");
        try
        {
            throwOnLuaError(state, item.fStatus);
            FAIL() << item.fClass;
        }
        catch (const LuaError& error)
        {
            EXPECT_STREQ("message", error.what());
            const std::string kind = item.fClass;
            // The five checks together demand exactly one matching class. For LUA_ERRMEM only the
            // cast to LuaMemoryError may succeed, so none of these classes may derive from
            // another.
            EXPECT_EQ(kind == "run", dynamic_cast<const LuaRunTimeError*>(&error) != nullptr);
            EXPECT_EQ(kind == "syntax", dynamic_cast<const LuaSyntaxError*>(&error) != nullptr);
            EXPECT_EQ(kind == "memory", dynamic_cast<const LuaMemoryError*>(&error) != nullptr);
            EXPECT_EQ(kind == "error", dynamic_cast<const LuaErrorError*>(&error) != nullptr);
            EXPECT_EQ(kind == "file", dynamic_cast<const LuaFileError*>(&error) != nullptr);
        }
        EXPECT_EQ(0, lua_gettop(state));
    }

    // An error value may be any Lua value. A table has no text, so a fixed sentence stands in, and
    // the table must still be popped.
    lua_newtable(state);
    try
    {
        throwOnLuaError(state, LUA_ERRRUN);
        FAIL();
    }
    catch (const LuaRunTimeError& error)
    {
        EXPECT_STREQ("Sorry, there is no additional information about this error.", error.what());
    }
    EXPECT_EQ(0, lua_gettop(state));

    // A status outside Lua's own codes still throws, but the message on the stack gives way to a
    // text about the unknown code.
    lua_pushstring(state, "x");
    try
    {
        throwOnLuaError(state, 42);
        FAIL();
    }
    catch (const LuaError& error)
    {
        EXPECT_STREQ("Unknown Lua return code passed to 'Diluculum::Impl::ThrowOnLuaError()'.", error.what());
    }
    // Status 0 means success and must pass without an exception.
    EXPECT_NO_THROW(throwOnLuaError(state, 0));
}

TEST(LuaState, DoStringReturnsResultsInOrderAndRestoresTheStack)
{
    LuaState lua;
    // The nil in the middle keeps its place, so four results arrive and the table sits at index 3.
    // Its inner list is keyed from 1, as Lua counts.
    const LuaValueList results = lua.doString("return 1, 'a', nil, {x = {true}}");
    ASSERT_EQ(4u, results.size());
    EXPECT_EQ(LuaValue(1), results[0]);
    EXPECT_EQ(LuaValue("a"), results[1]);
    EXPECT_TRUE(results[2].isNil());
    EXPECT_EQ(LuaValue(true), results[3]["x"][LuaValue(1)]);
    EXPECT_EQ(0, lua_gettop(lua.getState()));
}

TEST(LuaState, FailuresRaiseTheirClassAndNameTheChunk)
{
    LuaState lua;
    try
    {
        lua.doString("this is no lua", "MyChunk");
        FAIL();
    }
    catch (const LuaSyntaxError& error)
    {
        // Lua puts the chunk name into its message in the form [string "MyChunk"], which lets a
        // script author find the failing text.
        EXPECT_NE(std::string::npos, std::string(error.what()).find("[string \"MyChunk\"]"));
    }
    try
    {
        lua.doString("error('boom')", "");
        FAIL();
    }
    catch (const LuaRunTimeError& error)
    {
        // Without a chunk name the text names the chunk.
        EXPECT_NE(std::string::npos, std::string(error.what()).find("[string \"error('boom')\"]:1: boom"));
    }
    // Both the failed load and the failed run must leave the stack empty and the state usable.
    EXPECT_EQ(0, lua_gettop(lua.getState()));
    EXPECT_EQ(LuaValue(3), lua.doString("return 1 + 2").at(0));
}

TEST(LuaState, PrecompiledChunksAreRefused)
{
    LuaState lua;
    // string.dump turns a function into bytecode, which starts with the escape byte. The result
    // travels as a LuaValue string, so embedded zero bytes have to survive the trip.
    const std::string bytecode = lua.doString("return string.dump(function() return 7 end)").at(0).asString();
    ASSERT_EQ('\x1b', bytecode[0]);
    EXPECT_THROW(lua.doString(bytecode, "blob"), LuaSyntaxError);
    // Even a lone escape byte never reaches the binary loader.
    EXPECT_TRUE(looksPrecompiled("\x1b", 1));
    EXPECT_FALSE(looksPrecompiled("", 0));
    lua_State* state = lua.getState();
    // Unlike doString, this loader does not throw: it returns the status and leaves the message on
    // the stack for the caller to pop.
    EXPECT_EQ(LUA_ERRSYNTAX, loadTextChunk(state, bytecode.data(), bytecode.size(), "blob"));
    EXPECT_STREQ("blob: precompiled chunks are refused", lua_tostring(state, -1));
    lua_pop(state, 1);
    // The length is passed explicitly, 8 for "return 1". On success the compiled function stays on
    // the stack, hence the pop.
    EXPECT_EQ(0, loadTextChunk(state, "return 1", 8, "text"));
    lua_pop(state, 1);
}

// Scripts reach Lua's own loaders too: each refuses bytecode the way it
// reports any load failure, and still loads text.
TEST(LuaState, TheStandardLoadersRefusePrecompiledChunks)
{
    PevrelTest::TempDir dir;
    LuaState lua;
    // The trailing slash lets scripts append a bare file name to the folder.
    lua.setGlobal("folder", LuaValue(dir.path().string() + "/"));
    // bytes stays global because later scripts reuse it. The shebang file puts bytecode behind a
    // '#' line, which loadfile skips, so looking only at the first byte of the file would miss it.
    // Mode 'wb' keeps the bytes from being altered by newline translation.
    lua.doString("bytes = string.dump(function() return 7 end)\n"
                 "local function write(name, text)\n"
                 "  local f = assert(io.open(folder .. name, 'wb')); f:write(text); f:close()\n"
                 "end\n"
                 "write('blob.out', bytes)\n"
                 "write('shebang.out', '#!/bin/lua\\n' .. bytes)\n"
                 "write('text.lua', '#!/bin/lua\\nreturn 6 * 7')\n");
    struct Case
    {
        const char* script;
        const char* expected;
    };
    // Each script boils its outcome down to one string. loadstring, load and loadfile report
    // failure as nil plus a message, while dofile raises an error and needs pcall. Where the
    // message holds a path or the chunk's own bytes, only a search for the telling part is made.
    // The reader passed to load returns pieces until nil: 'return ' and '5' join into a chunk that
    // yields 5.
    const Case cases[] = {
        {"local f, e = loadstring(bytes, 'blob'); return tostring(f) .. ' ' .. e",
         "nil blob: precompiled chunks are refused"},
        {"local f, e = loadstring(bytes); return tostring(f) .. ' ' .. (e:find('precompiled chunks are refused') and 'refused' or e)",
         "nil refused"},
        {"local once = bytes; local f, e = load(function() local s = once; once = nil; return s end, 'blob');"
         " return tostring(f) .. ' ' .. e",
         "nil blob: precompiled chunks are refused"},
        {"local f, e = loadfile(folder .. 'blob.out'); return tostring(f) .. ' ' .. (e:find('refused') and 'refused' or e)",
         "nil refused"},
        {"local f, e = loadfile(folder .. 'shebang.out'); return tostring(f) .. ' ' .. (e:find('refused') and 'refused' or e)",
         "nil refused"},
        {"local ok, e = pcall(dofile, folder .. 'blob.out'); return tostring(ok) .. ' ' .. (e:find('refused') and 'refused' or e)",
         "false refused"},
        {"local f, e = loadfile(folder .. 'none.lua'); return tostring(f) .. ' ' .. (e:find('cannot open') and 'missing' or e)",
         "nil missing"},
        {"return tostring(loadstring('return 1 + 1')()) .. ' ' .. tostring(dofile(folder .. 'text.lua'))"
         " .. ' ' .. tostring(loadfile(folder .. 'text.lua')())", "2 42 42"},
        {"local parts = {'return ', '5'}; local i = 0;"
         " return tostring(load(function() i = i + 1; return parts[i] end)())", "5"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LuaValue(std::string(c.expected)), lua.doString(c.script).at(0)) << c.script;
}

// require's file searcher refuses bytecode as the other loaders do, and
// still finds and loads modules written as text.
TEST(LuaState, RequireRefusesPrecompiledModules)
{
    PevrelTest::TempDir dir;
    LuaState lua;
    lua.setGlobal("folder", LuaValue(dir.path().string() + "/"));
    // package.path is cut down to a single template, so the text searched for and listed in the
    // errors below is predictable.
    lua.doString("local function write(name, text)\n"
                 "  local f = assert(io.open(folder .. name, 'wb')); f:write(text); f:close()\n"
                 "end\n"
                 "write('blob.lua', string.dump(function() return 7 end))\n"
                 "package.path = folder .. '?.lua'");
    // require turns the dots of a module name into folder separators, so mods.text is looked up as
    // mods/text.lua.
    std::filesystem::create_directories(dir.path() / "mods");
    lua.doString("local f = assert(io.open(folder .. 'mods/text.lua', 'wb'))"
                 " f:write('return { answer = 42, name = ... }') f:close()");
    const std::string refused = lua.doString("local ok, e = pcall(require, 'blob') return tostring(ok) .. ' ' .. e")
                                    .at(0)
                                    .asString();
    // The refusal arrives wrapped in require's own message. The '@' comes from the chunk name,
    // which marks a chunk that was read from a file.
    EXPECT_EQ("false error loading module 'blob' from file '" + dir.path().string() + "/blob.lua':\n\t@" +
                  dir.path().string() + "/blob.lua: precompiled chunks are refused",
              refused);
    // A module receives its name as '...', which is how m.name becomes 'mods.text'.
    EXPECT_EQ(LuaValue("42 mods.text"),
              lua.doString("local m = require('mods.text') return m.answer .. ' ' .. m.name").at(0));
    // A module that does not exist must still give the usual list of places tried, not a load
    // error.
    const std::string missing =
        lua.doString("local ok, e = pcall(require, 'none') return e").at(0).asString();
    EXPECT_NE(std::string::npos, missing.find("module 'none' not found:")) << missing;
    EXPECT_NE(std::string::npos, missing.find("\n\tno file '" + dir.path().string() + "/none.lua'")) << missing;
}

// Lua 5.1's matcher recurses once per quantified item or capture with no
// limit of its own, so a long pattern would overflow the native stack.
TEST(LuaState, PatternsTooComplexForTheMatcherAreRefused)
{
    LuaState lua;
    // Each call returns one text; a refused pattern's error text must hold
    // the expected part.
    struct sPatternCase
    {
        const char* fCall;
        std::string fExpected;
    };
    // pcall calls the function directly, so Lua knows no name for it and prints '?'. Called as a
    // method from Lua code, the name is known and the subject is not counted, which turns argument
    // #2 into #1 of 'find'.
    const std::string refused = "bad argument #2 to '?' (pattern too complex)";
    // The accepted cases mark where the limit must not bite. A plain find does not use the
    // matcher, so 150000 items pass and simply find nothing. In '[]?*]+' the first ']' and the '?'
    // and '*' belong to the set, making it a single item; '[' is not in the set, so the match
    // starts at position 2. With 150 optional items the pattern is still allowed.
    const sPatternCase cases[] = {
        {"return (('key = value'):match('^(%w+)%s*=%s*(%w+)$'))", "key"},
        {"return tostring(select(2, string.gsub('a.b.c', '%.', '/')))", "2"},
        {"local t = {} for w in string.gmatch('one two', '%a+') do t[#t + 1] = w end return table.concat(t, ',')",
         "one,two"},
        {"return tostring(string.find('x(y)', '(', 1, true))", "2"},
        {"return tostring(string.find('[]?*', '[]?*]+'))", "2"},
        {"return (string.match(string.rep('a', 150), string.rep('a?', 150)))", std::string(150, 'a')},
        {"return tostring(string.find('a+a+', string.rep('a+', 150000), 1, true))", "nil"},
        {"return select(2, pcall(string.find, 'aaa', string.rep('a?', 150000)))", refused},
        {"return select(2, pcall(string.match, 'aaa', string.rep('(a)', 1000)))", refused},
        {"return select(2, pcall(string.gmatch, 'aaa', string.rep('a*', 150000)))", refused},
        {"return select(2, pcall(string.gsub, 'aaa', string.rep('a-', 150000), ''))", refused},
        {"return select(2, pcall(function() return ('aaa'):find(string.rep('a+', 150000)) end))",
         "bad argument #1 to 'find' (pattern too complex)"},
    };
    for (const sPatternCase& c : cases)
    {
        SCOPED_TRACE(c.fCall);
        const std::string result = lua.doString(c.fCall).at(0).asString();
        // A refusal raised from Lua code carries the chunk name and line in front, so it is
        // searched for; ordinary results must match exactly.
        if (c.fExpected.find("pattern too complex") != std::string::npos)
            EXPECT_NE(std::string::npos, result.find(c.fExpected)) << result;
        else
            EXPECT_EQ(c.fExpected, result);
    }
}

TEST(LuaState, OsExitRaisesAScriptErrorInEveryState)
{
    // A process that survives the call is the proof; the error must be an
    // ordinary one, catchable and reported with the chunk's name.
    LuaState plain;
    // An arena of 4 MiB (1 << 22 bytes). States over an arena take a different constructor, and
    // both kinds must replace os.exit.
    LuaState inArena(std::make_shared<cLuaArena>(std::size_t(1) << 22), true);
    for (LuaState* lua : {&plain, &inArena})
    {
        EXPECT_EQ(lua->doString("return select(2, pcall(os.exit, 0))").at(0).asString(),
                  "os.exit is not allowed in a plug-in");
        // require('os') must lead to the same replaced function as the global os table.
        EXPECT_EQ(lua->doString("return select(2, pcall(require('os').exit))").at(0).asString(),
                  "os.exit is not allowed in a plug-in");
        try
        {
            lua->doString("os.exit(3)", "Boot.lua");
            ADD_FAILURE() << "no error";
        }
        catch (const LuaError& e)
        {
            EXPECT_NE(std::string(e.what()).find("os.exit is not allowed in a plug-in"), std::string::npos) << e.what();
        }
    }
}

TEST(LuaState, GlobalsAndCallsUseRawAccess)
{
    LuaState lua;
    // A strict global table must not turn native access into a panic.
    lua.doString("setmetatable(_G, {__index = function(t, k) error('strict: ' .. k) end,"
                 " __newindex = function(t, k) error('strict set: ' .. k) end})");
    EXPECT_TRUE(lua.getGlobal("missing").isNil());
    lua.setGlobal("answer", LuaValue(42));
    EXPECT_EQ(LuaValue(42), lua.getGlobal("answer"));
    // Calling a global that is nil fails as an ordinary run-time error, not through the strict
    // handler's own path into native code.
    EXPECT_THROW(lua.call("missing", {}), LuaRunTimeError);

    // A plain assignment would run into the strict __newindex, so the script uses rawset. The
    // function returns two values to show that call collects them all.
    lua.doString("rawset(_G, 'add', function(a, b) return a + b, 'done' end)");
    const LuaValueList results = lua.call("add", {LuaValue(2), LuaValue(3)});
    ASSERT_EQ(2u, results.size());
    EXPECT_EQ(LuaValue(5), results[0]);
    EXPECT_EQ(0, lua_gettop(lua.getState()));
}

TEST(LuaState, ValuesCrossBothWays)
{
    LuaState lua;
    lua_State* state = lua.getState();
    LuaValue table{LuaValueMap()};
    table[LuaValue(1)] = LuaValue("one");
    table["nested"] = LuaValue(LuaValueMap());
    // A boolean key and a string with a zero byte inside: both would be lost if keys were turned
    // into text or strings were measured up to the first zero.
    table["nested"][LuaValue(true)] = LuaValue(std::string("a\0b", 3));
    pushLuaValue(state, table);
    // Reading does not remove the value, so it is popped separately afterwards.
    EXPECT_EQ(table, toLuaValue(state, -1));
    lua_pop(state, 1);

    // Values that cannot cross leave the stack as it was.
    LuaValue badKey{LuaValueMap()};
    // Lua does not accept NaN as a table key. Placing it one level down makes the push fail while
    // both the outer and the inner table are under construction, so more than one value has to be
    // cleaned up.
    badKey["ok"] = LuaValue(LuaValueMap());
    badKey["ok"][LuaValue(std::nan(""))] = LuaValue(1);
    EXPECT_THROW(pushLuaValue(state, badKey), LuaError);
    EXPECT_THROW(pushLuaValue(state, LuaValue::makeOpaque(kLuaFunction, 1)), LuaError);
    EXPECT_EQ(0, lua_gettop(state));

    // Functions and userdata read as opaque values; a cycle is refused.
    lua.doString("fn = print; cyclic = {}; cyclic.self = cyclic");
    EXPECT_EQ(kLuaFunction, lua.getGlobal("fn").type());
    EXPECT_EQ(kLuaUserData, lua.doString("return io.stdout").at(0).type());
    // Following a table that contains itself would never end, so the conversion has to give up
    // with an exception and still restore the stack.
    EXPECT_THROW(lua.getGlobal("cyclic"), LuaError);
    EXPECT_EQ(0, lua_gettop(state));
}
