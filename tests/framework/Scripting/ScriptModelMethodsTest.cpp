// The model and connection methods of `cpp`: every method's argument checks
// and failures, and their main paths over a real store.
#include "../Resources/Globals/GlobalsFixture.h"
#include "ScriptingTestSupport.h"

#include "Model/ModelVector.h"
#include "Scripting/LuaWithModel/LuaWithModelMethods.h"
#include "System/Alert.h"

#include <cmath>
#include <map>
#include <stdexcept>
#include <vector>

using namespace ScriptingTest;
using Diluculum::LuaValue;
using Diluculum::LuaValueList;

namespace {

/// The owner's procedures: records each call, answers with two values, and
/// fails on "broken".
class cRecordingListener : public iHardCodedLuaListener
{
public:
    // The name is also the first entry of iArgs, so the second answer counts the name along with
    // the real arguments: proc('x') answers 1, and proc('createBlock', 'Gain1', 2, true) answers
    // 4.
    void proc(const std::string& iName, const LuaValueList& iArgs, LuaValueList& oResults) override
    {
        // The call is recorded before the check for "broken", so a failing call counts in the
        // lists as well.
        fNames.push_back(iName);
        fArgs.push_back(iArgs);
        if (iName == "broken")
            throw std::runtime_error("procedure broke");
        oResults.push_back(LuaValue("done " + iName));
        oResults.push_back(LuaValue(static_cast<double>(iArgs.size())));
    }
    // Both lists grow by one entry per call, so the same index in each belongs to the same call.
    std::vector<std::string> fNames;
    std::vector<LuaValueList> fArgs;
};

} // namespace

using ScriptModelMethods = cConnectionFixture;

TEST_F(ScriptModelMethods, TheClassCarriesTheModelAndConnectionMethods)
{
    // Each name is looked up twice: in the C++ class description, and through `cpp` in a running
    // script, where it must be a function.
    for (const char* name : {"alert", "create", "createMeta", "createRelationSpecParam", "debug",
                             "flushCustomObserver", "flushModelSync", "get", "getName", "getParamSet",
                             "getRawDataState", "luaDebugHookEnable", "luaThrow", "modelDebugDump", "nameToId",
                             "objectExists", "onChangeHook", "onChangeUnhook", "proc", "set", "setRawDataState",
                             "trace", "traceEnable", "truncToFloat"})
    {
        EXPECT_TRUE(getLuaWithModelClass().hasMethod(name)) << name;
        EXPECT_EQ(LuaValue("function"), run(std::string("return type(cpp.") + name + ")")) << name;
    }
}

// All calls run in one Lua state and on one store, so a failure that left something behind would
// show in the checks after the loop.
TEST_F(ScriptModelMethods, EveryMethodChecksItsArguments)
{
    struct sCase
    {
        const char* fCall;
        const char* fError;
    };
    // The texts are compared whole, so they also fix the order of the checks. createMeta numbers
    // its complaints: 1 for the argument count or a wrong type in the first two, 2 for a value
    // that an ordinary companion can't take (a table or a boolean), 3 for a value that a Set_ name
    // can't take. proc complains about the absent listener even when called with no arguments, so
    // that check comes before the one on the arguments.
    const sCase cases[] = {
        {"cpp:create('X')", "Error found when calling 'create': setOrCreate Bad parameters!"},
        {"cpp:create(1, 2)", "Error found when calling 'create': setOrCreate Bad parameters!"},
        {"cpp:createMeta('Gain', 'Default')", "Error found when calling 'createMeta': createMeta Bad parameters 1!"},
        {"cpp:createMeta('Gain', 1, 2)", "Error found when calling 'createMeta': createMeta Bad parameters 1!"},
        {"cpp:createMeta(1, 'Default', 2)", "Error found when calling 'createMeta': createMeta Bad parameters 1!"},
        {"cpp:createMeta('Gain', 'Default', {})",
         "Error found when calling 'createMeta': createMeta Bad parameters 2!"},
        {"cpp:createMeta('Gain', 'Default', true)",
         "Error found when calling 'createMeta': createMeta Bad parameters 2!"},
        {"cpp:createMeta('Gain', 'Set_A', 'yes')",
         "Error found when calling 'createMeta': createMeta Bad parameters 3!"},
        {"cpp:createMeta('Nope', 'Set_B', true)", "Error found when calling 'createMeta': No such model param: Nope"},
        {"cpp:getName()", "Error found when calling 'getName': getName() Bad parameters!"},
        {"cpp:getName('Gain')", "Error found when calling 'getName': getName() Bad parameters!"},
        {"cpp:getName(1, 2)", "Error found when calling 'getName': getName() Bad parameters!"},
        {"cpp:getName(-1)", "Error found when calling 'getName': getName() Bad parameters!"},
        {"cpp:getName(100000)", "Error found when calling 'getName': getName() Bad parameters!"},
        {"cpp:getName(0/0)", "Error found when calling 'getName': getName() Bad parameters!"},
        {"cpp:nameToId(1)", "Error found when calling 'nameToId': nameToId() Bad parameters!"},
        {"cpp:nameToId('Gain', 1)", "Error found when calling 'nameToId': nameToId() Bad parameters!"},
        {"cpp:objectExists()", "Error found when calling 'objectExists': objectExists() Bad parameters!"},
        {"cpp:objectExists(true)", "Error found when calling 'objectExists': objectExists() Bad parameters!"},
        {"cpp:getParamSet()", "Error found when calling 'getParamSet': getParamSet() Bad parameters!"},
        {"cpp:getParamSet('Set_A', 1)", "Error found when calling 'getParamSet': getParamSet() Bad parameters!"},
        {"cpp:getParamSet('Set_Nope')", "Error found when calling 'getParamSet': No such model param: Set_Nope"},
        {"cpp:getRawDataState(1)", "Error found when calling 'getRawDataState': getRawDataState Bad parameters!"},
        {"cpp:getRawDataState('Nope')", "Error found when calling 'getRawDataState': No such model param: Nope"},
        {"cpp:setRawDataState('Label')", "Error found when calling 'setRawDataState': setRawDataState Bad parameters!"},
        {"cpp:setRawDataState('Label', 1)",
         "Error found when calling 'setRawDataState': setRawDataState Bad parameters!"},
        {"cpp:setRawDataState('Nope', 'x')", "Error found when calling 'setRawDataState': No such model param: Nope"},
        {"cpp:truncToFloat('1')", "Error found when calling 'truncToFloat': truncToFloat() Bad parameters!"},
        {"cpp:truncToFloat()", "Error found when calling 'truncToFloat': truncToFloat() Bad parameters!"},
        {"cpp:onChangeHook('Gain')", "Error found when calling 'onChangeHook': onChangeHook() Bad parameters!"},
        {"cpp:onChangeHook(1, 'Gain')", "Error found when calling 'onChangeHook': onChangeHook() Bad parameters!"},
        {"cpp:onChangeHook('Nope', 50)", "Error found when calling 'onChangeHook': onChangeHook() no such param Nope"},
        {"cpp:onChangeUnhook()", "Error found when calling 'onChangeUnhook': onChangeUnhook() Bad parameters!"},
        {"cpp:onChangeUnhook('1')", "Error found when calling 'onChangeUnhook': onChangeUnhook() Bad parameters!"},
        {"cpp:onChangeUnhook(50)", "Error found when calling 'onChangeUnhook': onChangeUnhook() no such luaListenId"},
        {"cpp:proc('any')", "Error found when calling 'proc': Expected hardCodedListener!"},
        {"cpp:proc()", "Error found when calling 'proc': Expected hardCodedListener!"},
        {"cpp:luaThrow()", "Error found when calling 'luaThrow': luaThrow() Bad parameters!"},
        {"cpp:luaThrow(1)", "Error found when calling 'luaThrow': luaThrow() Bad parameters!"},
        {"cpp:luaThrow('it broke')", "Error found when calling 'luaThrow': it broke"},
        {"cpp:trace()", "Error found when calling 'trace': trace() Bad parameters!"},
        {"cpp:trace('a', 'b')", "Error found when calling 'trace': trace() Bad parameters!"},
        {"cpp:traceEnable(1)", "Error found when calling 'traceEnable': traceEnable() Bad parameters!"},
        {"cpp:traceEnable()", "Error found when calling 'traceEnable': traceEnable() Bad parameters!"},
        {"cpp:alert()", "Error found when calling 'alert': alert() Bad parameters!"},
        {"cpp:alert(3)", "Error found when calling 'alert': alert() Bad parameters!"},
        {"cpp:luaDebugHookEnable(1)",
         "Error found when calling 'luaDebugHookEnable': luaDebugHookEnable() Bad parameters!"},
        {"cpp:luaDebugHookEnable(true, 1)",
         "Error found when calling 'luaDebugHookEnable': luaDebugHookEnable() Bad parameters!"},
        {"cpp:luaDebugHookEnable(2, true, 1)",
         "Error found when calling 'luaDebugHookEnable': luaDebugHookEnable() Bad parameters!"},
    };
    // Cleared so that the two counts below cover the calls of the table and nothing written
    // earlier.
    fTrace.clear();
    for (const sCase& item : cases)
        EXPECT_EQ(item.fError, scriptError(item.fCall)) << item.fCall;
    // Each failure dumped the script call stack, then followed the throw
    // convention.
    const std::vector<std::string> lines = fTrace.lines();
    size_t dumps = 0;
    size_t throws = 0;
    for (const std::string& line : lines)
    {
        // A line adds at most one to each count, however often the phrase occurs in it.
        dumps += line.find("Lua Callstack") != std::string::npos ? 1 : 0;
        throws += line.find(" thrown at ") != std::string::npos ? 1 : 0;
    }
    // The counts must equal the number of rows, so a method that dumps twice, or fails without a
    // dump, breaks the test.
    EXPECT_EQ(std::size(cases), dumps);
    EXPECT_EQ(std::size(cases), throws);

    // Nothing was changed or recorded by the failures.
    EXPECT_EQ(-1, fStore->nameToId("X"));
    // createMeta builds a companion's name from the object, a dot and the second argument, while a
    // Set_ name is used as it stands. Set_B is not checked here, because createMeta makes a
    // missing set before it notices that the object is missing.
    EXPECT_EQ(-1, fStore->nameToId("Gain.Default"));
    EXPECT_EQ(-1, fStore->nameToId("Set_A"));
    // The refused onChangeHook calls must not leave a listen id registered.
    EXPECT_TRUE(connection().getObjectByLuaListenId().empty());
    // The refused luaDebugHookEnable calls must not have switched on one of the three modes, even
    // where one argument was a valid boolean.
    EXPECT_FALSE(connection().fDebugCallstack || connection().fDebugLineTrace || connection().fDebugProfile);
    // An error raised halfway through a method must not leave values on the Lua stack.
    EXPECT_EQ(0, lua_gettop(state()));
    EXPECT_EQ(LuaValue(0.5), run("return cpp:get('Gain')"));
}

TEST_F(ScriptModelMethods, CreateMakesMissingObjectsOnly)
{
    // Gain (0.5) and Label ("hello") exist already, so create must leave them alone, even for
    // Label, where the offered number doesn't fit the text it holds. The other four names are new.
    run("cpp:create('Gain', 0.9) cpp:create('Label', 4) cpp:create('Text', 'abc') cpp:create('Flag', true) "
        "cpp:create('Tab', {}) cpp:create('Level', 0.25)");
    EXPECT_EQ(0.5f, fStore->getFloat(fGain));
    EXPECT_EQ(LuaValue("hello"), run("return cpp:get('Label')"));
    EXPECT_EQ(LuaValue("abc"), run("return cpp:get('Text')"));
    // The type of the new object follows from the Lua value: a string makes a string object, while
    // numbers, booleans and tables make float objects.
    EXPECT_EQ(Model::kTypeString, fStore->getType(fStore->nameToId("Text")));
    // A float object holds a boolean as a number, so true is read back as 1.
    EXPECT_EQ(1.0f, fStore->getFloat(fStore->nameToId("Flag")));
    // A table can't be stored, yet create raises nothing for it: the object is made as a float and
    // stays at 0.
    EXPECT_EQ(Model::kTypeFloat, fStore->getType(fStore->nameToId("Tab")));
    EXPECT_EQ(0.0f, fStore->getFloat(fStore->nameToId("Tab")));
    EXPECT_EQ(0.25f, fStore->getFloat(fStore->nameToId("Level")));
    // set of a table still fails once the object exists.
    EXPECT_EQ("Error found when calling 'set': ModelSet : Unknown type! Tab", scriptError("cpp:set('Tab', {})"));
}

TEST_F(ScriptModelMethods, CreateMetaMakesCompanionsAndJoinsSets)
{
    // Each companion is asked for twice with different values. The second call finds the object
    // present and must not overwrite it, so 0.5 and "dB" stay rather than 0.7 and "percent".
    run("cpp:createMeta('Gain', 'Default', 0.5) cpp:createMeta('Gain', 'Default', 0.7) "
        "cpp:createMeta('Gain', 'Style', 'dB') cpp:createMeta('Gain', 'Style', 'percent')");
    EXPECT_EQ(0.5f, fStore->getFloat(fStore->nameToId("Gain.Default")));
    std::string text;
    EXPECT_EQ("dB", fStore->getString(fStore->nameToId("Gain.Style"), text));

    // Member sets: created when missing, joined once, never left here.
    run("cpp:createMeta('Gain', 'Set_State', true) cpp:createMeta('Gain', 'Set_State', true) "
        "cpp:createMeta('Label', 'Set_State', 1) cpp:createMeta('Gain', 'Set_State', false) "
        "cpp:createMeta('Label', 'Set_State', 0) cpp:createMeta('Label', 'Set_Other', 2) "
        "cpp:createMeta('Label', 'Set_Other', false)");
    // Traced for Set_State: true adds Gain, the second true finds it there already, 1 adds Label,
    // and the later false and 0 remove neither. The members are Gain and Label, in the order they
    // joined. For Set_Other, 2 and false both join nothing, so of the numbers tried here only 1
    // acts like true.
    std::vector<int32_t> members;
    Model::readModelIntVector(*fStore, fStore->nameToId("Set_State"), members);
    EXPECT_EQ((std::vector<int32_t>{fGain, fLabel}), members);
    const int32_t other = fStore->nameToId("Set_Other");
    EXPECT_EQ(-1, other) << "a value that joins nothing creates no set";

    // A missing set is created before the missing object fails, and stays.
    EXPECT_EQ("Error found when calling 'createMeta': No such model param: Nope",
              scriptError("cpp:createMeta('Nope', 'Set_New', true)"));
    const int32_t created = fStore->nameToId("Set_New");
    // Fatal on failure, because the id is used for the reads that follow.
    ASSERT_NE(-1, created);
    EXPECT_EQ(Model::kTypeString, fStore->getType(created));
    // The vector still holds the two ids of Set_State, so an empty result also shows that reading
    // an empty set drops the former contents.
    Model::readModelIntVector(*fStore, created, members);
    EXPECT_TRUE(members.empty());
}

TEST_F(ScriptModelMethods, NamesIdsAndExistence)
{
    EXPECT_EQ(LuaValue(fGain), run("return cpp:nameToId('Gain')"));
    // An unknown name is an ordinary answer of -1 here, while getName raises an error for an id it
    // can't resolve.
    EXPECT_EQ(LuaValue(-1), run("return cpp:nameToId('Nope')"));
    EXPECT_EQ(LuaValue(true), run("return cpp:objectExists('Label')"));
    EXPECT_EQ(LuaValue(false), run("return cpp:objectExists('Nope')"));
    // The id is passed with a fraction of .75 and must be cut, not rounded: rounding would give
    // the next id and so another name or an error.
    EXPECT_EQ(LuaValue("Gain"), run("return cpp:getName(" + std::to_string(fGain) + ".75)"));
    EXPECT_EQ(LuaValue("Label"), run("return cpp:getName(" + std::to_string(fLabel) + ")"));

    setTraceEnabled(true);
    fTrace.clear();
    run("cpp:nameToId('Gain') cpp:objectExists('Label') cpp:getName(" + std::to_string(fGain) + ")");
    EXPECT_TRUE(fTrace.contains("lua nameToId(Gain)"));
    EXPECT_TRUE(fTrace.contains("lua objectExists(Label)"));
    // The id is traced as the floating-point number Lua passed, hence the six decimals after it.
    EXPECT_TRUE(fTrace.contains("lua getName(" + std::to_string(fGain) + ".000000)"));
}

TEST_F(ScriptModelMethods, GetParamSetLeavesTheMemberNamesInAGlobal)
{
    const int32_t set = fStore->create("Set_Knobs", Model::kTypeString);
    const int32_t third = fStore->create("Third", Model::kTypeFloat);
    // The ids are stored as Label, Gain, Third, and the names must come out in that order. Lua
    // tables count from 1, so entry 2 is Gain.
    Model::writeModelVector(*fStore, set, {fLabel, fGain, third}, true);

    // The method itself answers nil; the names have to be fetched from the global
    // _getParamSetReturn, as the next check does.
    EXPECT_EQ(LuaValue(), run("return cpp:getParamSet('Set_Knobs')"));
    EXPECT_EQ(LuaValue("Label,Gain,Third,3"),
              run("local t = _getParamSetReturn return t[1] .. ',' .. t[2] .. ',' .. t[3] .. ',' .. #t"));
    // Through the script interface, and from inside a coroutine.
    EXPECT_EQ(LuaValue("Gain"), run("return getParamSet('Set_Knobs')[2]"));
    // A coroutine has a Lua stack of its own, so the table must be built on the state that made
    // the call and still reach the shared global.
    EXPECT_EQ(LuaValue(3), run("local co = coroutine.create(function() return #getParamSet('Set_Knobs') end) "
                               "local ok, n = coroutine.resume(co) return n"));
    // An empty set (or an object that holds no members) gives an empty table.
    fStore->create("Set_Empty", Model::kTypeString);
    // The length operator fails on nil, so 0 shows that the global holds a table, and that the
    // three names of the earlier call are gone from it.
    EXPECT_EQ(LuaValue(0), run("cpp:getParamSet('Set_Empty') return #_getParamSetReturn"));
    EXPECT_EQ(0, lua_gettop(state()));

    setTraceEnabled(true);
    fTrace.clear();
    run("cpp:getParamSet('Set_Knobs')");
    EXPECT_TRUE(fTrace.contains("lua getParamSet(Set_Knobs)"));
}

TEST_F(ScriptModelMethods, RawDataStateIsStoredAsUpperCaseHex)
{
    // Each byte becomes two digits: 'a', 'b' and 'c' are 0x61, 0x62 and 0x63, which gives 616263.
    run("cpp:setRawDataState('Label', 'abc')");
    std::string text;
    EXPECT_EQ("616263", fStore->getString(fLabel, text));
    EXPECT_EQ(LuaValue("abc"), run("return cpp:getRawDataState('Label')"));

    // The raw literal leaves the backslashes to Lua, which reads them as decimal escapes: \0 is
    // 00, \255 is FF and \16 is 10, followed by 20 for the space and 7A for z. A zero byte at the
    // front must not end the text early.
    run(R"(cpp:setRawDataState('Label', '\0\255\16 z'))");
    EXPECT_EQ("00FF10207A", fStore->getString(fLabel, text));
    // The length is given because the literal starts with a zero byte, at which a plain conversion
    // to std::string would stop.
    EXPECT_EQ(LuaValue(std::string("\0\xff\x10 z", 5)), run("return cpp:getRawDataState('Label')"));

    // Writing uses upper case, but reading accepts both cases, even mixed in one text: 7a is z and
    // 7B is the opening brace.
    fStore->setString(fLabel, "7a7B", -1);
    EXPECT_EQ(LuaValue("z{"), run("return cpp:getRawDataState('Label')"));
    // Empty text is zero pairs and so valid; it gives an empty string and no error.
    fStore->setString(fLabel, "", -1);
    EXPECT_EQ(LuaValue(""), run("return cpp:getRawDataState('Label')"));

    // Text that is no pair-wise hexadecimal (restored state may hold anything).
    for (const char* bad : {"616", "61G2", "6 ", "zz", "0x12"})
    {
        // "616" has an odd length. The others have an even length but hold a character that is no
        // hexadecimal digit: G, a space, z, or the x of a 0x prefix.
        fStore->setString(fLabel, bad, -1);
        // Cleared in each round, so that the line found below belongs to this value and not to an
        // earlier one.
        fTrace.clear();
        EXPECT_EQ("Error found when calling 'getRawDataState': getRawDataState Bad parameters!",
                  scriptError("cpp:getRawDataState('Label')"))
            << bad;
        EXPECT_TRUE(fTrace.contains("getRawDataState(Label): the value is no even-length hexadecimal text"));
    }
}

TEST_F(ScriptModelMethods, TruncToFloatRoundsToSinglePrecision)
{
    // The nearest float to 0.1 is about 0.1000000015, which as a double differs from Lua's own
    // 0.1.
    EXPECT_EQ(LuaValue(static_cast<double>(0.1f)), run("return cpp:truncToFloat(0.1)"));
    // 2^24 + 1 is 16777217, which needs 25 bits. A float keeps 24, so the tie goes to the even
    // neighbour 16777216.
    EXPECT_EQ(LuaValue(16777216), run("return cpp:truncToFloat(2^24 + 1)"));
    // 1e300 is far above the largest float, about 3.4e38, and must become infinity rather than an
    // error.
    EXPECT_EQ(LuaValue(true), run("return cpp:truncToFloat(1e300) == math.huge"));
    EXPECT_EQ(LuaValue(-2.5), run("return cpp:truncToFloat(-2.5)"));
}

TEST_F(ScriptModelMethods, HooksThroughTheMethods)
{
    // The script's side of the hook is filled in by hand: modelHooks maps id 40 to the name Gain,
    // and the entry under Gain holds the function that counts. onChangeHook then ties the same id
    // to the object in the connection.
    run("calls = 0 modelHooks[40] = 'Gain' modelHooks.Gain = { __maxCount = 1, __freeIds = {}, refCount = 1, "
        "{ function() calls = calls + 1 end, { n = 0 }, true } } cpp:onChangeHook('Gain', 40)");
    EXPECT_EQ(fGain, connection().getObjectByLuaListenId().at(40));
    // An id stands for one object and an object takes one hook. 40 is taken by Gain, so Label
    // can't use it, and Gain can't be hooked again under the free id 41.
    EXPECT_EQ("Error found when calling 'onChangeHook': onChangeHook() luaListenId aldready hooked! Label",
              scriptError("cpp:onChangeHook('Label', 40)"));
    EXPECT_EQ("Error found when calling 'onChangeHook': onChangeHook() tried to hook cpp twice! Gain",
              scriptError("cpp:onChangeHook('Gain', 41)"));
    fStore->setFloat(fGain, 0.1f);
    // The change of Gain is handed to the script here; one notification is reported, and the
    // script's counter agrees.
    EXPECT_EQ(1u, fLua->sendNotifications(0.0f, false));
    EXPECT_EQ(LuaValue(1), run("return calls"));
    // The id loses its fraction, so 40.9 removes the hook of id 40.
    run("cpp:onChangeUnhook(40.9)");
    EXPECT_TRUE(connection().getObjectByLuaListenId().empty());
    fStore->setFloat(fGain, 0.2f);
    // The counter must stay at 1 after this round, because the unhooked function may no longer be
    // reached.
    fLua->sendNotifications(0.0f, false);
    EXPECT_EQ(LuaValue(1), run("return calls"));

    setTraceEnabled(true);
    fTrace.clear();
    run("cpp:onChangeHook('Label', 42)");
    EXPECT_TRUE(fTrace.contains("lua onChange(Label)"));
}

TEST_F(ScriptModelMethods, ProcReachesTheOwnerWithTheNameFirst)
{
    cRecordingListener listener;
    // The listener is handed over when the Lua object is created. The fixture's own object has
    // none, so this test needs a second one over the same store.
    auto owned = createLuaWithModel(fStore, nullptr, &listener, nullptr, true);
    const LuaValueList results =
        owned->doString("return cpp:proc('createBlock', 'Gain1', 2, true)", "test");
    ASSERT_EQ(2u, results.size());
    EXPECT_EQ(LuaValue("done createBlock"), results[0]);
    // Four, because the name counts as an argument next to 'Gain1', 2 and true.
    EXPECT_EQ(LuaValue(4), results[1]);
    ASSERT_EQ(1u, listener.fArgs.size());
    EXPECT_EQ("createBlock", listener.fNames[0]);
    EXPECT_EQ((LuaValueList{LuaValue("createBlock"), LuaValue("Gain1"), LuaValue(2), LuaValue(true)}),
              listener.fArgs[0]);

    // The script interface's forms, and the owner's failure.
    EXPECT_EQ(LuaValue("done connect"), owned->doString("return cppProc.connect('a', 'b')", "").at(0));
    EXPECT_EQ(LuaValue(1), owned->doString("local _, n = proc('x') return n", "").at(0));
    // The placeholder is replaced by the argument text, and the protected call turns the script
    // error into a returned message.
    const std::string body = "local ok, m = pcall(function() cpp:proc(%s) end) return m";
    // The fixture's scriptError would not do, because it works on the Lua object without a
    // listener.
    auto failure = [&](const std::string& iArgs) {
        std::string text = body;
        text.replace(text.find("%s"), 2, iArgs);
        return owned->doString(text, "").at(0).asString();
    };
    // The C++ exception of the listener must come back as a script error with the method's name in
    // front, not leave doString as an exception.
    EXPECT_EQ("Error found when calling 'proc': procedure broke", failure("'broken'"));
    EXPECT_EQ("Error found when calling 'proc': proc() Bad parameters!", failure(""));
    EXPECT_EQ("Error found when calling 'proc': proc() Bad parameters!", failure("1, 'x'"));
    // Four calls arrived: createBlock, connect, x and broken. The two with bad parameters were
    // refused before the listener saw them.
    EXPECT_EQ(4u, listener.fArgs.size());

    setTraceEnabled(true);
    fTrace.clear();
    owned->doString("cpp:proc('traced')", "");
    EXPECT_TRUE(fTrace.contains("lua proc(traced)"));
}

TEST_F(ScriptModelMethods, TraceAndTheTraceSwitch)
{
    fTrace.clear();
    run("cpp:trace('quiet')");
    // While tracing is off, cpp:trace accepts its text but writes nothing.
    EXPECT_FALSE(fTrace.contains("LUA_TRACE:quiet"));
    run("cpp:traceEnable(true) cpp:trace('loud')");
    EXPECT_TRUE(isTraceEnabled());
    EXPECT_TRUE(fTrace.contains("LUA_TRACE:loud"));
    // traceEnable writes one line before it changes the switch and one after. When switching on,
    // only the later line finds tracing active, so "post" appears and "pre" does not.
    EXPECT_TRUE(fTrace.contains("lua traceEnable(1) post"));
    EXPECT_FALSE(fTrace.contains("lua traceEnable(1) pre"));
    fTrace.clear();
    run("cpp:traceEnable(false)");
    EXPECT_FALSE(isTraceEnabled());
    // When switching off it is the other way round: "pre" is written while tracing is still
    // active, and "post" is lost.
    EXPECT_TRUE(fTrace.contains("lua traceEnable(0) pre"));
    EXPECT_FALSE(fTrace.contains("lua traceEnable(0) post"));
}

TEST_F(ScriptModelMethods, AlertAndDebug)
{
    auto presenter = std::make_shared<HeadlessAlertPresenter>(AlertAnswer::OK);
    setAlertPresenter(presenter);
    // cpp:alert takes a single string, while the script's own alert also accepts several values.
    // Each must present once, which makes two.
    run("cpp:alert('look here') alert('joined', 2)");
    EXPECT_EQ(2, presenter->getPresentCount());
    // The presenter is installed through a free function, not in the fixture, so it is taken out
    // again before other tests run.
    setAlertPresenter(nullptr);

    // debug takes arguments of mixed types without complaint and answers nil.
    EXPECT_EQ(LuaValue(), run("return cpp:debug(1, {}, 'x')"));
    EXPECT_EQ(LuaValue(), run("return breakpoint()"));
}

// The model dump goes through the real framework globals, into a temporary
// tree.
using ScriptModelDump = tConnectionFixture<GlobalsTest::cGlobalsTree>;

TEST_F(ScriptModelDump, WritesTheConnectionsModelIntoTheUserSettings)
{
    // The argument has no effect on where the dump goes; the file is always looked for at the path
    // read below.
    run("cpp:modelDebugDump('ignored')");
    const std::string dump = PevrelTest::readFileBytes(user() + "Settings/model_debug.txt");
    // The dump writes the name and the value separated by a comma; the whole text is printed when
    // the search fails.
    EXPECT_NE(std::string::npos, dump.find("Gain,0.5")) << dump;
    EXPECT_NE(std::string::npos, dump.find("Label,hello")) << dump;
}
