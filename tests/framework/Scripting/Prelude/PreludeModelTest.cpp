// The prelude's text, its globals, the model table m and tree values.
#include "PreludeFixture.h"

#include <cstring>
#include <set>

namespace PevrelTest {
namespace {

// The script has to work both as a sized view and as a C string, and its first line has to be the
// chunk name under which it is loaded.
TEST(PreludeText, IsPlainLuaSourceStartingWithItsChunkName)
{
    const std::string_view text = getPreludeScript();
    // ASSERT rather than EXPECT, because back() and the indexing below are not valid on an empty
    // view.
    ASSERT_GT(text.size(), 20000u);
    EXPECT_EQ(text.substr(0, kPreludeChunkName.size() + 1), std::string(kPreludeChunkName) + "\n");
    EXPECT_EQ(text.back(), '\n');
    // Looks one past the end of the view on purpose, at the terminator. Together with the next
    // check it means that strlen and size() agree.
    EXPECT_EQ(text.data()[text.size()], '\0');
    EXPECT_EQ(text.find('\0'), std::string_view::npos);
    EXPECT_EQ(text.find('\r'), std::string_view::npos);
    // The cast matters where char is signed: a byte such as 0xE9 would be negative there and pass
    // the comparison.
    for (const char c : text)
        EXPECT_LT(static_cast<unsigned char>(c), 0x80u) << "plain text only";
}

// Any global the prelude gains or loses fails this test, so a helper that was meant to be local to
// the script shows up here.
TEST_F(PreludeTest, DefinesExactlyTheScriptInterface)
{
    // Compare the globals of a fresh state with and without the prelude.
    lua_State* bare = luaL_newstate();
    // The bare state gets the same libraries and the same fake, so that what remains as a
    // difference comes from the prelude.
    luaL_openlibs(bare);
    luaL_loadbuffer(bare, kFakeCpp, std::strlen(kFakeCpp), "fake");
    lua_pcall(bare, 0, 0, 0);
    std::set<std::string> before;
    lua_pushnil(bare);
    while (lua_next(bare, LUA_GLOBALSINDEX) != 0)
    {
        // lua_next pushes a key and a value. Popping just the value leaves the key on top, both
        // for reading it here and for lua_next to go on from.
        lua_pop(bare, 1);
        before.insert(lua_tostring(bare, -1));
    }
    // Closing frees the strings of this state, which is harmless by now because the set holds
    // copies.
    lua_close(bare);

    std::set<std::string> added;
    lua_pushnil(L);
    while (lua_next(L, LUA_GLOBALSINDEX) != 0)
    {
        lua_pop(L, 1);
        const std::string name = lua_tostring(L, -1);
        // require is left out of the comparison and checked by itself at the end of the test.
        if (before.count(name) == 0 && name != "require")
            added.insert(name);
    }
    const std::set<std::string> expected = {
        "m", "modelLuaTables", "getModelTreeValue", "setModelTreeValue", "legacy_get", "legacy_set",
        "create", "copy", "invalidate", "objectExists", "nameToId", "getRawDataState",
        "setRawDataState", "truncToFloat", "flushCustomObserver", "modelDebugDump", "clearCache",
        "getParamSet", "modelHooks", "allocateId", "allocateHookEntry", "onChange",
        "onChangeUnhook", "enableHook", "luaModelChange", "luaModelChange_", "doLaterQueue",
        "doLater", "laterExecute", "syncCopy", "syncAdd", "syncMul", "syncMulTriple",
        "syncMulBipolarA", "syncMulBipolarAB", "syncMulMixInv", "syncNoiseGen",
        "syncModulateAndClamp", "syncTriangleCrossFade", "syncFromTo", "syncFromToKnob",
        "syncKnob2Gain", "syncKnob2AnyGain", "syncGain2Knob", "syncSlider2Gain", "syncGain2Slider",
        "syncQuantized", "syncToScaled", "syncFromScaled", "createSyncSpecParam", "syncCommit",
        "flushModelSync", "throw", "eval", "alert", "trace", "breakpoint", "INCLUDE",
        "getRawResource", "getTextResource", "saveTextResource", "saveTableResource",
        "removeResource", "resourceExists", "isResourceLocked", "getResourceSize",
        "getResourceModifiedTime", "getResourceHash", "scanDomain", "getFlatFileList", "cppProc",
        "proc", "getWrapperType", "textEditDialog", "traceEnable", "luaTraceEnable",
        "luaCallstackEnable", "luaProfileEnable"};
    // The sets must match in both directions. A new script function needs its name in the list
    // above.
    EXPECT_EQ(added, expected);
    // Loading only defines: the model was not touched.
    EXPECT_EQ(run("return #fake.log + #fake.writes + #fake.traces"), "0");
    EXPECT_EQ(run("return show(modelHooks) .. show(doLaterQueue) .. show(modelLuaTables)"),
              "{__freeIds={},__maxCount=0}{}{}");
    EXPECT_EQ(run("return require ~= nil and package.loaded.string == string"), "true");
}

TEST_F(PreludeTest, ModelTableReadsAndWritesObjects)
{
    EXPECT_EQ(run("fake.add('Gain', 0.25) return m.Gain"), "0.25");
    EXPECT_EQ(run("m.Gain = 0.75 return m['Gain']"), "0.75");
    // Booleans do not survive the trip through the model: true is stored as the number 1.
    EXPECT_EQ(run("m.Gain = true return m.Gain"), "1");
    EXPECT_EQ(run("fake.add('Label', 'x') m.Label = 'hello' return m.Label"), "hello");
    // Lua consults __index and __newindex only for absent keys. A field stored in m itself would
    // hide the object from later reads and writes.
    EXPECT_EQ(run("return rawget(m, 'Gain')"), "nil") << "m never holds fields";

    EXPECT_EQ(fails("return m.Foo"), "get : Unknown model object! Foo");
    EXPECT_EQ(fails("m.Foo = 1"), "set : Unknown model object! Foo");
    EXPECT_EQ(fails("return legacy_get(nil)"), "get : Unknown model object! (nil)");
    EXPECT_EQ(fails("legacy_set(nil, 1)"), "set : Unknown model object! (nil)");
    // The refused write of Foo must not have created the object as a side effect.
    EXPECT_EQ(run("return fake.objects.Foo"), "nil");
}

TEST_F(PreludeTest, CreateCopyAndInvalidate)
{
    // create answers the object's id: Zero took 1, so Volume gets 2.
    EXPECT_EQ(run("fake.add('Zero', 0) return create('Volume', 0.5)"), "2");
    EXPECT_EQ(run("return create('Volume', 0.9)"), "2") << "an existing object keeps its value";
    EXPECT_EQ(run("return m.Volume"), "0.5");
    EXPECT_EQ(run("create('Copy', 0) copy('Volume', 'Copy') return m.Copy"), "0.5");
    EXPECT_EQ(run("invalidate('Copy') return m.Copy"), "1.5");
    // The object is created first, then one createMeta call follows for each key of the table. The
    // repeated create of Volume left no entry in the log.
    EXPECT_EQ(run("create('WithMeta', 0.3, { Default = 0.3, Set_HostExposed = true }) "
                  "return table.concat(fake.log, ';')"),
              "create(Volume,0.5);create(Copy,0);create(WithMeta,0.3);"
              "createMeta(WithMeta,Default,0.3);createMeta(WithMeta,Set_HostExposed,true)");
    EXPECT_EQ(fails("create('Bad', 1, 'meta')"), "setModelTreeValue() metaInfo not table!");
}

TEST_F(PreludeTest, TreeValuesAreStoredAsChildObjects)
{
    // create(T, {5, 6}) makes T_1, T_2 and T, the marker, and answers T's id.
    EXPECT_EQ(run("return create('T', {5, 6}) == fake.objects.T.id"), "true");
    // The parent holds the marker text in place of a value, which is how a read tells a tree from
    // a plain object.
    EXPECT_EQ(run("return fake.objects.T.value .. ' ' .. fake.objects.T_1.value .. ' ' .. "
                  "fake.objects.T_2.value"),
              "ModelTreeValueTableId 5 6");
    EXPECT_EQ(run("return getModelTreeValue('T')"), "{1=5,2=6}");
    EXPECT_EQ(run("return m.T"), "{1=5,2=6}");

    // Rewriting an existing tree sets the children, then blanks the parent
    // and writes the marker again so that listeners of the parent see it.
    run("create('List', {0, 0, 0}) fake.writes = {}");
    // Listed children are written in order, before the parent, so that a listener on List already
    // finds the new elements when it is called.
    EXPECT_EQ(run("m.List = {1, 2, 3} return table.concat(fake.writes, ';')"),
              "List_1=1;List_2=2;List_3=3;List=;List=ModelTreeValueTableId");
    EXPECT_EQ(run("return m.List"), "{1=1,2=2,3=3}");

    // Named keys are written, but reading rebuilds only 1, 2, 3 ...
    EXPECT_EQ(run("create('List_bar', 0) m.List = { bar = 7 } return fake.objects.List_bar.value"), "7");
    // Writing a tree does not clear children it leaves out: List_1 to List_3 still hold the
    // earlier values.
    EXPECT_EQ(run("return m.List"), "{1=1,2=2,3=3}");

    // Nested tables nest the names; reading stops at the first missing element.
    EXPECT_EQ(run("create('N', { {1, 2}, 'x' }) return m.N"), "{1={1=1,2=2},2=x}");
    // Each level adds an underscore and its key, so element 2 of element 1 of N is N_1_2.
    EXPECT_EQ(run("return fake.objects.N_1_2.value"), "2");
    // With no children the marker alone makes Gap a tree, and it reads as an empty table rather
    // than as the marker text.
    EXPECT_EQ(run("create('Gap', {}) return m.Gap"), "{}");

    // Writing a tree over a missing child reports the missing object.
    EXPECT_EQ(fails("m.List = {1, 2, 3, 4}"), "set : Unknown model object! List");
    // The functions themselves answer nil for a nil or unknown name. Writing through m, as above,
    // turns the same case into an error.
    EXPECT_EQ(run("return setModelTreeValue('Nowhere', 1)"), "nil");
    EXPECT_EQ(run("return setModelTreeValue(nil, 1)"), "nil");
    EXPECT_EQ(run("return getModelTreeValue(nil)"), "nil");
    EXPECT_EQ(run("return getModelTreeValue('Nowhere')"), "nil");

    // A plain object cannot silently become a tree.
    run("create('Plain', 1) create('Plain_1', 0)");
    // Having a child named Plain_1 is not enough: the parent's current value must be the marker.
    // The position Lua puts ahead of the message is not compared.
    EXPECT_NE(fails("m.Plain = {1}").find("assertion failed!"), std::string::npos);
}

TEST_F(PreludeTest, ObjectExistsRefusesNonNames)
{
    EXPECT_EQ(run("fake.add('A', 1) return objectExists('A')"), "true");
    EXPECT_EQ(run("return objectExists('B')"), "false");
    EXPECT_EQ(fails("objectExists(nil)"), "objectExists() incorrect arg: nil or \"\"");
    EXPECT_EQ(fails("objectExists('')"), "objectExists() incorrect arg: nil or \"\"");
    EXPECT_EQ(fails("objectExists({1})"), "objectExists() incorrect arg type table:");
    // serialize2 is optional and looked up when the error is built; once it exists, its text
    // follows the colon. It stays defined in this state, so the case without it comes first.
    EXPECT_EQ(fails("serialize2 = function(t) return '{1}' end objectExists({1})"),
              "objectExists() incorrect arg type table:{1}");
    EXPECT_EQ(fails("objectExists('A', 2)"), "objectExists() Bad parameters!")
        << "errors of cpp pass through unchanged";
}

// The fake answers with the method name plus _result, which proves the return value is passed
// back, while the log proves the arguments.
TEST_F(PreludeTest, PlainForwardersCallTheirMethod)
{
    EXPECT_EQ(run("return getRawDataState('S')"), "getRawDataState_result");
    EXPECT_EQ(run("return setRawDataState('S', 'abc')"), "setRawDataState_result");
    EXPECT_EQ(run("return truncToFloat(0.1)"), "truncToFloat_result");
    EXPECT_EQ(run("return flushCustomObserver()"), "flushCustomObserver_result");
    EXPECT_EQ(run("return modelDebugDump()"), "modelDebugDump_result");
    EXPECT_EQ(run("return clearCache(1, 2)"), "clearCache_result");
    // An unknown name gives -1 rather than an error, unlike reading it through m.
    EXPECT_EQ(run("fake.add('X', 0) return nameToId('X') .. ' ' .. nameToId('Y')"), "1 -1");
    EXPECT_EQ(run("return getParamSet('Set_HostExposed')"), "{1=A,2=B,3=C}");
    EXPECT_EQ(run("return table.concat(fake.log, ';')"),
              "getRawDataState(S);setRawDataState(S,abc);truncToFloat(0.1);flushCustomObserver();"
              "modelDebugDump();clearCache(1,2);getParamSet(Set_HostExposed)");
}

} // namespace
} // namespace PevrelTest
