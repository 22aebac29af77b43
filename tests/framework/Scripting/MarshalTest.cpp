/*
 * Tests the marshal functions from the script side: each check is a chunk run in a fresh Lua state
 * that returns one value to C++. Good input is followed through encode, decode and clone, by value
 * and byte for byte; bad input has to raise a fixed error text. The stack is checked after the
 * refusals, because an error halfway through a table must not leave anything on it.
 */
#include "Scripting/Binding/LuaState.h"
#include "Scripting/Binding/Marshal.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>

using namespace Diluculum;

class MarshalTest : public ::testing::Test
{
protected:
    // Adds marshal to the new state before a test runs its first chunk.
    MarshalTest() { openMarshal(fLua.getState()); }

    // at(0) throws when a chunk returns nothing, so each chunk passed here has to return a value.
    LuaValue run(const std::string& iText) { return fLua.doString(iText, "marshal test").at(0); }
    /// The error text of the body run under pcall without the position that
    /// the library adds in front, "" when it succeeded.
    std::string error(const std::string& iBody)
    {
        std::string text =
            run("local ok, m = pcall(function() " + iBody + " end) if ok then return '' end return m").asString();
        const std::string position = "[string \"marshal test\"]:1: ";
        // Removes the position only when it stands at the very front; library errors that come
        // without one pass through unchanged.
        if (text.compare(0, position.size(), position) == 0)
            text.erase(0, position.size());
        return text;
    }

    LuaState fLua;
};

TEST_F(MarshalTest, ScalarsRoundTrip)
{
    EXPECT_EQ(LuaValue(true), run("local v = marshal.decode(marshal.encode(nil)) return v == nil"));
    EXPECT_EQ(LuaValue(true), run("return marshal.decode(marshal.encode(true))"));
    EXPECT_EQ(LuaValue(false), run("return marshal.decode(marshal.encode(false))"));
    EXPECT_EQ(LuaValue(-0.1), run("return marshal.decode(marshal.encode(-0.1))"));
    // The length 4 is spelled out because the text contains a zero byte, at which a plain C string
    // would end.
    EXPECT_EQ(LuaValue(std::string("a\0b\xff", 4)), run("return marshal.decode(marshal.encode('a\\0b\\255'))"));
    // NaN is the one number that differs from itself, so the comparison is made in Lua and
    // returned as a boolean.
    EXPECT_EQ(LuaValue(true), run("local v = marshal.decode(marshal.encode(0/0)) return v ~= v"));
    EXPECT_EQ(LuaValue(true), run("return marshal.decode(marshal.encode(1/0)) == 1/0"));
}

TEST_F(MarshalTest, EncodedBytesFollowTheDocumentedFormat)
{
    // The expected bytes contain zeros, so their number, 16, is passed along; without it the
    // comparison text would stop at the first zero.
    EXPECT_EQ(LuaValue(std::string("PVM\x01\x05\x03\0\0\0\0\0\0\xf0\x3f\x02\x06", 16)),
              run("return marshal.encode({true})"));
    EXPECT_EQ(LuaValue(std::string("PVM\x01\x04\x02\0\0\0ab", 11)), run("return marshal.encode('ab')"));
    EXPECT_EQ(LuaValue(true), run("local t = marshal.decode('PVM\\1\\5\\4\\1\\0\\0\\0s\\7\\0\\0\\0\\0\\6') "
                                  "return t.s == t"));
}

TEST_F(MarshalTest, NestedSharedAndCyclicTablesKeepTheirShape)
{
    // A failing assert makes the chunk throw, so true is returned only when every step held.
    // Identity counts as much as content: shared is reached through a and b and must come back as
    // one new table, and t.self must lead to the copy, not to the original.
    const LuaValue ok = run(R"(
        local shared = {1, 2, 3}
        local t = {a = shared, b = shared, list = {'x', {'y', {'z'}}}, [true] = 5, [2.5] = 'f'}
        t.self = t
        local c = marshal.decode(marshal.encode(t))
        assert(c ~= t)
        assert(c.a == c.b and c.a ~= shared)
        assert(c.a[3] == 3 and #c.a == 3)
        assert(c.list[2][2][1] == 'z')
        assert(c[true] == 5 and c[2.5] == 'f')
        assert(c.self == c)
        -- a table used as a key, also reached as a value
        local k = {}
        local m = marshal.clone({[k] = k})
        local key, value = next(m)
        assert(key == value and type(key) == 'table')
        return true)");
    EXPECT_EQ(LuaValue(true), ok);
}

TEST_F(MarshalTest, CloneIsADeepCopyWithoutMetatables)
{
    // The original answers 'meta' for any missing key. The copy gives nil, so the metatable was
    // not taken over, and writing to c.inner leaves t.inner[1] at 1.
    EXPECT_EQ(LuaValue(true), run(R"(
        local t = setmetatable({inner = {1}}, {__index = function() return 'meta' end})
        local c = marshal.clone(t)
        c.inner[1] = 2
        return t.inner[1] == 1 and getmetatable(c) == nil and c.missing == nil)"));
}

TEST_F(MarshalTest, FunctionsAndUserdataAreRefused)
{
    // The same refusal applies at the top level, to a value inside a table and to a table key.
    // clone reports its refusals under the name marshal.encode.
    EXPECT_EQ("marshal.encode: cannot encode a value of type function", error("marshal.encode(print)"));
    EXPECT_EQ("marshal.encode: cannot encode a value of type function", error("marshal.encode({f = print})"));
    EXPECT_EQ("marshal.encode: cannot encode a value of type userdata", error("marshal.encode({[io.stdout] = 1})"));
    EXPECT_EQ("marshal.encode: cannot encode a value of type thread",
              error("marshal.clone(coroutine.create(function() end))"));
    EXPECT_EQ(0, lua_gettop(fLua.getState()));
}

TEST_F(MarshalTest, DecodeRejectsMalformedInput)
{
    struct sCase
    {
        const char* fBytes; // Lua string literal
        const char* fError;
    };
    const sCase cases[] = {
        {"''", "marshal.decode: not marshalled data"},
        {"'PVM'", "marshal.decode: not marshalled data"},
        {"'XYZ\\1\\0'", "marshal.decode: not marshalled data"},
        {"'PVM\\1'", "marshal.decode: truncated data"},
        {"'PVM\\1\\3\\0\\0'", "marshal.decode: truncated data"},
        {"'PVM\\1\\4\\5\\0\\0\\0ab'", "marshal.decode: truncated data"},
        {"'PVM\\1\\5\\2\\2'", "marshal.decode: truncated data"},
        {"'PVM\\1\\9'", "marshal.decode: unknown value tag"},
        {"'PVM\\1\\6'", "marshal.decode: unknown value tag"},
        {"'PVM\\1\\0\\0'", "marshal.decode: trailing bytes after the value"},
        {"'PVM\\1\\7\\0\\0\\0\\0'", "marshal.decode: reference to an unknown table"},
        {"'PVM\\1\\5\\7\\1\\0\\0\\0\\2\\6'", "marshal.decode: reference to an unknown table"},
        {"'PVM\\1\\5\\0\\2\\6'", "marshal.decode: table key is nil or NaN"},
        {"'PVM\\1\\5\\3\\0\\0\\0\\0\\0\\0\\248\\127\\2\\6'", "marshal.decode: table key is nil or NaN"},
        {"string.dump(function() end)", "marshal.decode: precompiled chunks are refused"},
        {"'\\27Lua'", "marshal.decode: precompiled chunks are refused"},
        {"'PVM\\1' .. string.rep('\\5\\2', 300)", "marshal.decode: tables nested too deeply"},
    };
    // Each case is pasted into a decode call, and its literal is printed on a mismatch to show
    // which one failed.
    for (const sCase& item : cases)
        EXPECT_EQ(item.fError, error(std::string("marshal.decode(") + item.fBytes + ")")) << item.fBytes;
    // Only the presence of an error is checked for an argument of the wrong type; its wording is
    // left open.
    EXPECT_NE("", error("marshal.decode({})"));
    EXPECT_EQ(0, lua_gettop(fLua.getState()));
    // The state goes on working.
    EXPECT_EQ(LuaValue(4), run("return marshal.decode(marshal.encode(4))"));
}

TEST_F(MarshalTest, DeepNestingIsRefusedOnEncode)
{
    // The loop puts 300 tables below the first one and is refused, while 150 pass, so the limit
    // lies somewhere between. An empty text from error() means that the body succeeded.
    EXPECT_EQ("marshal.encode: tables nested too deeply",
              error("local t = {} local c = t for i = 1, 300 do c[1] = {} c = c[1] end marshal.encode(t)"));
    EXPECT_EQ("", error("local t = {} local c = t for i = 1, 150 do c[1] = {} c = c[1] end "
                        "assert(marshal.clone(t)[1][1][1])"));
}
