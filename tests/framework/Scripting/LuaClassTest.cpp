/*
 * Binds a native counter into a Lua state and drives it from script text, checking both the calls
 * that arrive and the errors that come back. The fixture registers one process-wide class table in
 * a fresh state, wraps a pointer to its own counter and publishes it as a global. A script call
 * then passes through the binding's wrapper into a native function, whose result list becomes the
 * script's return values. Exceptions travel the same way back as script errors, read through a
 * pcall helper. A counter still at zero is the evidence that a refused call did not reach native
 * code.
 */
#include "Scripting/Binding/LuaClass.h"
#include "Scripting/Binding/LuaState.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <stdexcept>
#include <string>

using namespace Diluculum;

namespace {

struct cCounter
{
    int fCount = 0;
};

// Unrelated to std::exception, so only a catch-all handler in the wrapper can take it.
struct sNotAnException
{
};

// Adds to the running count, so results depend on earlier calls on the same object. asInteger
// throws on a value that is no number, and whatever was added before it stays: add(2, 'x') would
// leave 2 behind.
LuaValueList add(cCounter& ioCounter, lua_State*, const LuaValueList& iArgs)
{
    for (const LuaValue& value : iArgs)
        ioCounter.fCount += value.asInteger();
    return {LuaValue(ioCounter.fCount), LuaValue("total")};
}

LuaValueList failStd(cCounter&, lua_State*, const LuaValueList&)
{
    throw std::runtime_error("native failure");
}

LuaValueList failOther(cCounter&, lua_State*, const LuaValueList&)
{
    throw sNotAnException();
}

// The refusal comes after this function has returned, when its result list is turned back into
// script values.
LuaValueList returnFunction(cCounter&, lua_State*, const LuaValueList& iArgs)
{
    return iArgs; // a function argument cannot go back
}

// Built on the first call and shared by every fixture, while each fixture brings its own state.
// That is what lets a test expect a completion count of 1 after many registrations.
cLuaClass<cCounter>& counterClass()
{
    static cLuaClass<cCounter>* sClass = [] {
        auto* table = new cLuaClass<cCounter>("cCounter");
        table->add("add", &add);
        table->add("failStd", &failStd);
        table->add("failOther", &failOther);
        table->add("echo", &returnFunction);
        return table;
    }();
    return *sClass;
}

class LuaClassTest : public ::testing::Test
{
protected:
    // The class is registered before an object is pushed. rawSetGlobal then takes the pushed
    // object off the stack, and later tests rely on finding the stack empty.
    LuaClassTest()
    {
        counterClass().registerInState(fLua.getState());
        counterClass().pushObject(fLua.getState(), &fCounter);
        rawSetGlobal(fLua.getState(), "counter");
    }
    // Runs the body inside pcall and returns the error text, or an empty string if nothing failed.
    // The body is spliced in as source, so it may declare locals of its own.
    std::string error(const std::string& iBody)
    {
        return fLua
            .doString("local ok, m = pcall(function() " + iBody + " end) if ok then return '' end return m")
            .at(0)
            .asString();
    }

    // Members are destroyed in reverse order, so the counter goes before the state closes. This
    // order relies on the script object's collection leaving the native object alone.
    LuaState fLua;
    cCounter fCounter;
};

} // namespace

// The colon call passes counter itself first; the native function sees only 2 and 3, giving 0 + 2
// + 3 = 5.
TEST_F(LuaClassTest, MethodCallsReachTheObjectWithTheArgumentsAfterIt)
{
    const LuaValueList results = fLua.doString("return counter:add(2, 3)");
    ASSERT_EQ(2u, results.size());
    EXPECT_EQ(LuaValue(5), results[0]);
    EXPECT_EQ(LuaValue("total"), results[1]);
    EXPECT_EQ(5, fCounter.fCount);
}

TEST_F(LuaClassTest, ClassTableIsPublished)
{
    EXPECT_EQ(LuaValue(true), fLua.doString(R"(
        return cCounter.classname == 'cCounter'
           and __Diluculum__Class_Metatables.cCounter == cCounter
           and getmetatable(counter) == cCounter
           and cCounter.__index == cCounter
           and type(cCounter.new) == 'function'
           and type(cCounter.delete) == 'function'
           and type(cCounter.__gc) == 'function')")
                                  .at(0));
    // A second state gets its own copy; the class entries are added once.
    LuaState other;
    // The fixture has already registered the same class in its own state, so this is at least the
    // second registration.
    counterClass().registerInState(other.getState());
    EXPECT_EQ(1, counterClass().getCompletionCount());
    // Only the entries added by name count: add, failStd, failOther and echo. The table's new,
    // delete and __gc are left out.
    EXPECT_EQ(4u, counterClass().getMethodCount());
}

TEST_F(LuaClassTest, FailuresBecomeScriptErrorsNamingTheCall)
{
    EXPECT_EQ("Error found when calling 'failStd': native failure", error("counter:failStd()"));
    EXPECT_EQ("Error found when calling 'failOther': Unknown exception caught by wrapper.",
              error("counter:failOther()"));
    // Here the failure starts in asInteger, inside the native function, and its text is carried
    // over behind the common prefix.
    EXPECT_EQ("Error found when calling 'add': Type mismatch: 'number' was expected but 'string' was found.",
              error("counter:add('x')"));
    EXPECT_EQ("Error found when calling 'echo': a function value cannot be passed to a script",
              error("counter:echo(print)"));
    // Four failed calls must not leave values behind on the stack.
    EXPECT_EQ(0, lua_gettop(fLua.getState()));
}

// With a dot instead of a colon the first argument takes the object's place: counter.add(1) offers
// the number 1 as the object. A table fares no better, and the right metatable alone does not make
// a userdata a counter.
TEST_F(LuaClassTest, ForeignSelfValuesAreRefused)
{
    const std::string expected =
        "Error found when calling 'add': the first argument is no cCounter object (use ':' to call a method)";
    EXPECT_EQ(expected, error("counter.add(1)"));
    EXPECT_EQ(expected, error("cCounter.add({}, 1)"));
    // A userdata of another library dressed up with the class table.
    EXPECT_EQ(expected, error("debug.setmetatable(io.stdout, cCounter) io.stdout:add(1)"));
    EXPECT_EQ(0, fCounter.fCount);
}

TEST_F(LuaClassTest, ForgedEntriesInTheObjectSetAreRefused)
{
    // The registry is open to scripts: any userdata can be put into the set
    // of known objects, with or without the class table as its metatable.
    struct sForgeCase
    {
        const char* fName;
        const char* fMake;
    };
    // The cases vary two things separately, the kind of userdata and whether it carries the class
    // table. The last one is a genuine object of a class with the same native type, so only its
    // class tells it apart.
    const sForgeCase cases[] = {
        {"empty proxy", "newproxy(false)"},
        {"proxy with the class table", "debug.setmetatable(newproxy(false), cCounter)"},
        {"file handle", "io.stdout"},
        {"file handle with the class table", "debug.setmetatable(io.stderr, cCounter)"},
        {"object of another class", "debug.setmetatable(other, cCounter)"},
    };
    // The state's closures point at the class, so it outlives the state.
    static cLuaClass<cCounter>* otherClass = [] {
        auto* table = new cLuaClass<cCounter>("cOther");
        table->add("add", &add);
        return table;
    }();
    otherClass->registerInState(fLua.getState());
    cCounter otherCounter;
    otherClass->pushObject(fLua.getState(), &otherCounter);
    rawSetGlobal(fLua.getState(), "other");
    // Finds the set of known objects by looking for registry tables that have counter as a key,
    // then adds the given userdata to them. rawget keeps metatables out of the search.
    fLua.doString("forge = function(u) for _, t in pairs(debug.getregistry()) do "
                  "if type(t) == 'table' and rawget(t, counter) then t[u] = true end end return u end");
    for (const sForgeCase& forge : cases)
    {
        SCOPED_TRACE(forge.fName);
        EXPECT_EQ("Error found when calling 'add': the first argument is no cCounter object (use ':' to call a "
                  "method)",
                  error(std::string("cCounter.add(forge(") + forge.fMake + "), 1)"));
    }
    EXPECT_EQ(0, fCounter.fCount);
    EXPECT_EQ(0, otherCounter.fCount);
    // The genuine object must still be accepted after the set was tampered with; its count goes
    // from 0 to 1.
    EXPECT_EQ(LuaValue(1), fLua.doString("return counter:add(1)").at(0));
}

// An object made by the script's own new has the right class but no counter behind it, so it gets
// a different message from a foreign value.
TEST_F(LuaClassTest, ScriptMadeObjectsHaveNoNativeObject)
{
    EXPECT_EQ("Error found when calling 'add': no native object behind this script object",
              error("local o = cCounter.new() o:add(1)"));
    // delete and collection never touch the native object.
    fLua.doString("counter:delete() cCounter.__gc(counter) collectgarbage()");
    // A result of 1 shows that the object still reaches the fixture's counter after delete, an
    // explicit __gc call and a collection.
    EXPECT_EQ(LuaValue(1), fLua.doString("return counter:add(1)").at(0));
}
