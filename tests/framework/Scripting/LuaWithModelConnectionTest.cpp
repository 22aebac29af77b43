/*
 * Drives a script connection from both sides: C++ calls on the store and the connection object,
 * and Lua chunks run in the connection's state. In the usual path a script registers a hook with
 * onChange, a write to the store leaves a change waiting, sendNotifications hands it to Lua, and a
 * later chunk reads back what the hook recorded. The delivery step is essential, so hook results
 * are read after it. Other tests cover error types and texts, stack balance, the two listen id
 * maps, and what remains usable once a connection is gone.
 */
#include "ScriptingTestSupport.h"

#include "Scripting/LuaWithModel/LuaWithModelMethods.h"

#include <stdexcept>

using namespace ScriptingTest;
using Diluculum::LuaValue;

namespace {

// Counts its callbacks, so that a test can prove that changes meant for a script did not also
// reach the owner of the handle.
class cCountingObserver : public Model::iObserver
{
public:
    void objectChanged(int32_t, int32_t) override { ++fCalls; }
    int fCalls = 0;
};

} // namespace

using LuaWithModelConnection = cConnectionFixture;

TEST_F(LuaWithModelConnection, InstallsItsGlobalsWithoutListenerOrCustomHandle)
{
    // The checks are joined with "and", so one missing global makes the whole chunk return false;
    // the failure does not tell which one it was.
    EXPECT_EQ(LuaValue(true), run(R"(
        return type(cpp) == 'userdata'
           and type(fastModelGet) == 'function' and type(fastModelSet) == 'function'
           and type(marshal.encode) == 'function' and type(marshal.decode) == 'function'
           and type(marshal.clone) == 'function'
           and getmetatable(cpp) == cLuaWithModelConnection
           and cLuaWithModelConnection.classname == 'cLuaWithModelConnection'
           and __Diluculum__Class_Metatables.cLuaWithModelConnection == cLuaWithModelConnection
           and type(luaModelChange) == 'function'
           and type(string.format) == 'function' and type(io.open) == 'function'
           and type(os.time) == 'function' and type(debug.sethook) == 'function'
           and type(package.loaded) == 'table' and type(math.sin) == 'function'
           and type(table.insert) == 'function')"));
    EXPECT_EQ(LuaValue(0.5), run("return cpp:get('Gain')"));
}

TEST_F(LuaWithModelConnection, ClassEntriesAreAddedOnceInTheProcess)
{
    // The fixture already holds one connection, so this is the second. A completion count that
    // stays at 1 shows that the class is filled in per process, not per connection.
    auto second = createLuaWithModel(fStore, nullptr, nullptr, nullptr, true);
    EXPECT_EQ(1, getLuaWithModelClass().getCompletionCount());
    EXPECT_TRUE(getLuaWithModelClass().hasMethod("get"));
}

TEST_F(LuaWithModelConnection, DoStringReturnsResultsAndLeavesTheStack)
{
    const Diluculum::LuaValueList results = fLua->doString("return 1, 'a'", "");
    ASSERT_EQ(2u, results.size());
    EXPECT_EQ(LuaValue(1), results[0]);
    EXPECT_EQ(LuaValue("a"), results[1]);
    // The results are handed over as C++ values, so nothing may remain on the Lua stack; a
    // leftover would pile up with each call.
    EXPECT_EQ(0, lua_gettop(state()));
}

TEST_F(LuaWithModelConnection, DoStringFailuresAreTracedAndRaisedAsRuntimeErrors)
{
    // Drops what the setup traced, so that the searches below can match only lines written by the
    // failing call.
    fTrace.clear();
    try
    {
        fLua->doString("local x = = 1", "Broken.lua");
        FAIL();
    }
    catch (const std::runtime_error& error)
    {
        const std::string message = error.what();
        EXPECT_EQ(0u, message.find("Lua doString exception: [string \"Broken.lua\"]:1:")) << message;
        // Callers of doString have to catch std::runtime_error: the Diluculum error type does not
        // come through here, unlike with callGlobalFunction.
        EXPECT_EQ(nullptr, dynamic_cast<const Diluculum::LuaError*>(&error));
    }
    // Each search is given the index found before it, which checks the order as well: first the
    // message, then the call stack, then the "thrown at" line.
    const int line = findLine(fTrace, "Lua doString exception: [string \"Broken.lua\"]");
    ASSERT_NE(-1, line);
    const int stack = findLine(fTrace, "Lua Callstack", line);
    ASSERT_NE(-1, stack);
    EXPECT_NE(-1, findLine(fTrace, "thrown at", stack));
    EXPECT_THROW(fLua->doString("error('run time')", "x"), std::runtime_error);
    EXPECT_EQ(0, lua_gettop(state()));
    // A failed chunk must leave the state fit for the next one.
    EXPECT_EQ(LuaValue(2), run("return 2"));
}

TEST_F(LuaWithModelConnection, CallGlobalFunction)
{
    // tick returns three values on purpose: the call below must drop them and still leave the
    // stack empty.
    run("calls = 0 function tick() calls = calls + 1 return 1, 2, 3 end "
        "function broken() error('broken hook') end");
    EXPECT_EQ(0, fLua->callGlobalFunction("tick"));
    EXPECT_EQ(0, lua_gettop(state()));
    EXPECT_EQ(LuaValue(1), run("return calls"));
    // A name that holds no function is reported in the same way as an error inside a function, as
    // a LuaRunTimeError.
    EXPECT_THROW(fLua->callGlobalFunction("noSuchFunction"), Diluculum::LuaRunTimeError);
    try
    {
        fLua->callGlobalFunction("broken");
        FAIL();
    }
    catch (const Diluculum::LuaRunTimeError& error)
    {
        EXPECT_NE(std::string::npos, std::string(error.what()).find("broken hook"));
    }
    EXPECT_EQ(0, lua_gettop(state()));
}

TEST_F(LuaWithModelConnection, HooksRunOnlyInsideSendNotifications)
{
    EXPECT_EQ(0u, fLua->sendNotifications(0.0f, false));
    // The hook reads Gain when it runs, so seen records the value at delivery and not the one at
    // the time of each write.
    run("seen = {} onChange('Gain', function() seen[#seen + 1] = cpp:get('Gain') end)");
    EXPECT_EQ(1u, connection().getLuaListenIdsByObject().count(fGain));

    // Two writes before one delivery merge into one notification: 0.25 is never seen, and the hook
    // runs once with 0.75.
    fStore->setFloat(fGain, 0.25f);
    fStore->setFloat(fGain, 0.75f);
    EXPECT_EQ(LuaValue(0), run("return #seen"));
    EXPECT_EQ(1u, fLua->sendNotifications(0.0f, true));
    EXPECT_EQ(LuaValue(0.75), run("return seen[1]"));
    // The change was used up by the delivery above, so a second call finds nothing.
    EXPECT_EQ(0u, fLua->sendNotifications(0.0f, false));

    // A change made by a script arrives the same way.
    run("fastModelSet(" + std::to_string(fGain) + ", 0.5)");
    EXPECT_EQ(LuaValue(1), run("return #seen"));
    EXPECT_EQ(1u, fLua->sendNotifications(0.0f, false));
    EXPECT_EQ(LuaValue(2), run("return #seen"));

    // cpp:set and flushCustomObserver (no custom handle here) run no hook.
    run("cpp:set('Gain', 0.125) cpp:flushCustomObserver()");
    EXPECT_EQ(LuaValue(2), run("return #seen"));
    EXPECT_EQ(1u, fLua->sendNotifications(0.0f, false));
    EXPECT_EQ(LuaValue(3), run("return #seen"));
}

TEST_F(LuaWithModelConnection, AFailingHookRaisesAndLaterChangesStillArrive)
{
    // failing is a global, so a later chunk can switch the error off without registering the hook
    // again. calls is raised before the error, so the failed run counts too: one failed and one
    // good delivery give 2.
    run("failing = true calls = 0 onChange('Gain', function() calls = calls + 1 "
        "if failing then error('hook failed') end end)");
    fStore->setFloat(fGain, 0.1f);
    fTrace.clear();
    try
    {
        fLua->sendNotifications(0.0f, false);
        FAIL();
    }
    catch (const Diluculum::LuaError& error)
    {
        EXPECT_NE(std::string::npos, std::string(error.what()).find("hook failed"));
    }
    EXPECT_NE(-1, findLine(fTrace, "Lua Callstack"));
    run("failing = false");
    fStore->setFloat(fGain, 0.2f);
    EXPECT_EQ(1u, fLua->sendNotifications(0.0f, false));
    EXPECT_EQ(LuaValue(2), run("return calls"));
    EXPECT_EQ(0, lua_gettop(state()));
}

TEST_F(LuaWithModelConnection, HookBookkeeping)
{
    // Registers listen id 1 directly on the connection, past the script interface, so that the ids
    // in the cases below are under the test's control.
    connection().hookObject("Gain", 1);
    struct sCase
    {
        const char* fName;
        int32_t fListenId;
        const char* fError;
    };
    // Each case breaks one rule: an unknown name with a free id, a known object with an id in use,
    // and a free id for an object that already has a hook.
    const sCase cases[] = {
        {"Missing", 9, "onChangeHook() no such param Missing"},
        {"Label", 1, "onChangeHook() luaListenId aldready hooked! Label"},
        {"Gain", 2, "onChangeHook() tried to hook cpp twice! Gain"},
    };
    for (const sCase& item : cases)
    {
        try
        {
            connection().hookObject(item.fName, item.fListenId);
            FAIL() << item.fError;
        }
        catch (const Diluculum::LuaError& error)
        {
            EXPECT_STREQ(item.fError, error.what());
        }
    }
    // The three refused calls must leave no entry behind; id 1 for Gain is still the only one.
    EXPECT_EQ(1u, connection().getObjectByLuaListenId().size());

    try
    {
        connection().unhookListenId(5);
        FAIL();
    }
    catch (const Diluculum::LuaError& error)
    {
        EXPECT_STREQ("onChangeUnhook() no such luaListenId", error.what());
    }
    connection().unhookListenId(1);
    EXPECT_TRUE(connection().getObjectByLuaListenId().empty());
}

TEST_F(LuaWithModelConnection, AnUnhookedObjectIsTakenOverByANewListenIdThroughItsStoreListener)
{
    // Listen ids come from the script interface: Gain gets 1, Label 2.
    run("calls = {} first = onChange('Gain', function() calls[#calls + 1] = 'first' end) "
        "onChange('Label', function() end)");
    ASSERT_EQ(1u, connection().getObjectByLuaListenId().count(1));
    EXPECT_EQ(fGain, connection().getObjectByLuaListenId().at(1));

    run("onChangeUnhook(first)");
    EXPECT_EQ(1u, connection().getLuaListenIdsByObject().count(fGain));
    // Unhooking empties the id list but keeps the key for Gain, because the store listener stays
    // in place. That is why the next change is still counted as one notification although no hook
    // runs.
    EXPECT_TRUE(connection().getLuaListenIdsByObject().at(fGain).empty());
    fStore->setFloat(fGain, 0.9f);
    EXPECT_EQ(1u, fLua->sendNotifications(0.0f, false)); // the store listener, no hook
    EXPECT_EQ(LuaValue(0), run("return #calls"));

    // The freed id 1 goes to another object first, so Gain comes back with 3.
    const int32_t other = fStore->create("Other", Model::kTypeFloat);
    run("onChange('Other', function() end) "
        "onChange('Gain', function() calls[#calls + 1] = 'second' end)");
    EXPECT_EQ(other, connection().getObjectByLuaListenId().at(1));
    // The list is exactly {3}: ids 1 and 2 are taken by Other and Label, and the old id 1 must not
    // linger under Gain, or a change of Gain would run the hook of Other.
    EXPECT_EQ(std::vector<int32_t>{3}, connection().getLuaListenIdsByObject().at(fGain));
    fStore->setFloat(fGain, 0.8f);
    EXPECT_EQ(1u, fLua->sendNotifications(0.0f, false));
    EXPECT_EQ(LuaValue("second"), run("return calls[1]"));
    EXPECT_EQ(LuaValue(1), run("return #calls"));
}

TEST_F(LuaWithModelConnection, AudioToGuiObjectsGoThroughTheCustomHandle)
{
    // Declared before the handle that is made from its address, so it is destroyed after it.
    cCountingObserver owner;
    Model::tObserverHandlePtr custom = fStore->createObserverHandle(&owner, false);
    auto gui = createLuaWithModel(fStore, nullptr, nullptr, custom, true);
    const int32_t meter = fStore->create("Meter", Model::kTypeFloat);
    // The companion object with the value 1 sends changes of Meter through the custom handle. It
    // is set before the script hooks Meter.
    fStore->setFloat(fStore->create("Meter.AudioToGui", Model::kTypeFloat), 1.0f);
    // The hooks add 1 and 10, so the total tells which of them ran: 10 means Gain alone, 11 means
    // Meter has followed, 12 means Meter has run a second time.
    gui->doString("calls = 0 onChange('Meter', function() calls = calls + 1 end) "
                  "onChange('Gain', function() calls = calls + 10 end)",
                  "");

    fStore->setFloat(meter, 0.3f);
    fStore->setFloat(fGain, 0.3f);
    // The connection's own delivery carries Gain only; Meter waits until the custom handle is
    // drained.
    EXPECT_EQ(1u, gui->sendNotifications(0.0f, false));
    EXPECT_EQ(LuaValue(10), gui->doString("return calls", "").at(0));
    EXPECT_EQ(1, fStore->sendNotifications(custom));
    EXPECT_EQ(LuaValue(11), gui->doString("return calls", "").at(0));
    EXPECT_EQ(0, owner.fCalls);

    // The script drains the owner's handle itself.
    fStore->setFloat(meter, 0.35f);
    gui->doString("cpp:flushCustomObserver()", "");
    EXPECT_EQ(LuaValue(12), gui->doString("return calls", "").at(0));

    // Once the connection is gone, draining the owner's handle never reaches it.
    fStore->setFloat(meter, 0.4f);
    // A change of Meter is still waiting at this point, so the test also covers one that was made
    // before the connection went away.
    gui.reset();
    EXPECT_EQ(0, fStore->sendNotifications(custom));
    fStore->setFloat(meter, 0.5f);
    EXPECT_EQ(0, fStore->sendNotifications(custom));
}

TEST_F(LuaWithModelConnection, AStateKeptByItsOwnerOutlivesTheConnectionSafely)
{
    // Shares ownership of the Lua state, so that it lives on when the connection is destroyed on
    // the next line.
    std::shared_ptr<Diluculum::LuaState> kept = fLua->getLuaState();
    fLua.reset();
    // The pcall turns the error into a returned text; attempt() puts the call to be tried in place
    // of the two characters "%s".
    const std::string body = "local ok, m = pcall(function() return %s end) return tostring(m)";
    auto attempt = [&](const std::string& iCall) {
        std::string text = body;
        text.replace(text.find("%s"), 2, iCall);
        return kept->doString(text, "after").at(0).asString();
    };
    EXPECT_EQ("Error found when calling 'get': no native object behind this script object", attempt("cpp:get('Gain')"));
    EXPECT_EQ("fastModelGet", attempt("fastModelGet(2)"));
    EXPECT_EQ("fastModelSet", attempt("fastModelSet(2, 1)"));
    kept.reset();
}

TEST_F(LuaWithModelConnection, MethodFailuresDumpTheKeptCallStackFirst)
{
    sLuaThreadDebug& main = connection().getDebugTables().forThread(state());
    // Entries are pushed by hand, outermost first. The dump runs from the innermost outwards, so
    // {10, "inner", 12} comes first, as "12: inner:10", and then {3, "outer", 5} as "5: outer:3".
    main.fCallStack.push_back({3, "outer", 5, nullptr});
    main.fCallStack.push_back({10, "inner", 12, nullptr});
    fTrace.clear();
    EXPECT_EQ("Error found when calling 'get': ModelGet : Unknown model object! Nope", scriptError("cpp:get('Nope')"));
    const int head = findLine(fTrace, "Lua Callstack");
    ASSERT_NE(-1, head);
    const std::vector<std::string> lines = fTrace.lines();
    // Guards the two index accesses below, which would otherwise read past the end when the dump
    // is short.
    ASSERT_GT(lines.size(), static_cast<size_t>(head + 2));
    EXPECT_NE(std::string::npos, lines[head + 1].find("  Lua Callstack 12: inner:10"));
    EXPECT_NE(std::string::npos, lines[head + 2].find("  Lua Callstack 5: outer:3"));
    EXPECT_GT(findLine(fTrace, "thrown at", head), head);
}

TEST(LuaWithModelFactory, RejectsAMissingStore)
{
    cTraceCapture trace;
    EXPECT_THROW(createLuaWithModel(nullptr, nullptr, nullptr, nullptr, true), std::invalid_argument);
}
