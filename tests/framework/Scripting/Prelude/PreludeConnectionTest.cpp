// The prelude over a real script connection and store: model access, hooks
// delivered by sendNotifications, relation spec texts with real ids, throw.
#include "../ScriptingTestSupport.h"
#include "Scripting/LuaWithModel/LuaWithModel.h"
#include "Scripting/LuaWithModel/Sync/Prelude.h"
#include "Scripting/Prelude/Prelude.h"

#include "Model/Store.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace PevrelTest {
namespace {

// Gives each test its own store and connection, so ids, hooks and script globals do not carry over
// from one test to the next.
class PreludeConnectionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fStore = Model::createStore(200);
        // With the value 1 the message of throw() carries no stack trace; the last test sets it to
        // 0 to get one.
        fStore->setFloat(fStore->create("RELEASE_BUILD", Model::kTypeFloat), 1.0f);
        fGain = fStore->create("Gain", Model::kTypeFloat);
        fStore->setFloat(fGain, 0.5f);
        fLua = createLuaWithModel(fStore, nullptr, nullptr, nullptr, true);
    }

    std::string text(const std::string& code)
    {
        // A chunk run only for its effect returns nothing and yields an empty text. Other chunks
        // convert numbers and booleans with tostring, because the first result is read as a
        // string.
        Diluculum::LuaValueList results = fLua->doString(code, "test");
        return results.empty() ? std::string() : results[0].asString();
    }

    /// The message of a script error raised by the body.
    std::string scriptError(const std::string& body)
    {
        // The "and ... or" form is sound because '<no error>' counts as true in Lua, so the
        // message is used only when pcall reported a failure.
        return text("local ok, message = pcall(function() " + body + " end) "
                    "return ok and '<no error>' or tostring(message)");
    }

    // Members are destroyed in reverse order, so the connection goes first, then the store, and
    // the capture is still there for anything traced meanwhile.
    ScriptingTest::cTraceCapture fTrace;
    Model::tStorePtr fStore;
    int32_t fGain = -1;
    std::shared_ptr<iLuaWithModel> fLua;
};

TEST_F(PreludeConnectionTest, EveryConnectionRunsTheEmbeddedPrelude)
{
    EXPECT_EQ(std::string(getPreludeScript()), getLuaWithModelPrelude());
    EXPECT_STREQ("--LuaWithModel", kLuaWithModelPreludeChunkName);
    // The types are joined into one text, so a mismatch shows which global differs. The closing
    // nil requires that luaModelChangeHandlers is not visible as a global.
    EXPECT_EQ(text("return table.concat({ type(m), type(modelHooks), type(onChange), type(syncCommit), "
                   "type(INCLUDE), type(cppProc), type(luaModelChange_), type(luaModelChangeHandlers) }, ' ')"),
              "table table function function function table function nil");
}

TEST_F(PreludeConnectionTest, ModelAccessAndTrees)
{
    EXPECT_EQ(text("return tostring(m.Gain)"), "0.5");
    text("m.Gain = 0.25");
    EXPECT_FLOAT_EQ(fStore->getFloat(fGain), 0.25f);
    // Reading or assigning an unknown name through m raises an error, so a misspelt name neither
    // yields nil nor creates an object.
    EXPECT_NE(scriptError("return m.Foo").find("get : Unknown model object! Foo"), std::string::npos);
    EXPECT_NE(scriptError("m.Foo = 1").find("set : Unknown model object! Foo"), std::string::npos);

    EXPECT_EQ(text("return tostring(create('T', { 5, 6 }) == nameToId('T'))"), "true");
    std::string value;
    // A table is spread over several objects: T itself holds a marker text, and the elements are
    // numbered from 1, so 6 is stored in T_2.
    EXPECT_EQ(fStore->getString(fStore->nameToId("T"), value), "ModelTreeValueTableId");
    EXPECT_FLOAT_EQ(fStore->getFloat(fStore->nameToId("T_2")), 6.0f);
    // Reading past the last element gives nil instead of the error for an unknown object.
    EXPECT_EQ(text("local t = m.T return t[1] .. ',' .. t[2] .. ',' .. tostring(t[3])"), "5,6,nil");
}

TEST_F(PreludeConnectionTest, HooksRunInsideSendNotifications)
{
    // Two hooks share one object and run in the order in which they were registered. The extra
    // argument is passed to the function as tag, and m.Gain is read at delivery, which gives
    // "a0.75" and then "b0.75".
    text("calls = {} "
         "r1 = onChange('Gain', function(tag) calls[#calls + 1] = tag .. m.Gain end, 'a') "
         "r2 = onChange('Gain', function(tag) calls[#calls + 1] = tag .. m.Gain end, 'b')");
    fStore->setFloat(fGain, 0.75f);
    EXPECT_EQ(text("return tostring(#calls)"), "0");
    fLua->sendNotifications(0.0f, true);
    EXPECT_EQ(text("return table.concat(calls, ';')"), "a0.75;b0.75");

    // A disabled hook keeps its registration but is skipped, while the other hook on the same
    // object still runs.
    text("calls = {} enableHook(r1, false)");
    fStore->setFloat(fGain, 0.25f);
    fLua->sendNotifications(0.0f, true);
    EXPECT_EQ(text("return table.concat(calls, ';')"), "b0.25");

    text("calls = {} onChangeUnhook(r1) onChangeUnhook(r2)");
    fStore->setFloat(fGain, 0.5f);
    fLua->sendNotifications(0.0f, true);
    EXPECT_EQ(text("return tostring(#calls)"), "0");
}

TEST_F(PreludeConnectionTest, CommitWritesRealIds)
{
    text("create('Spec', '') create('Target', 0)");
    text("syncCommit('Spec', { syncCopy('Gain', 'Target'), syncFromTo('Gain', 0, 1, 'Target', -1) }, true)");
    char expected[128];
    // Ids depend on the order of creation, so the expected text is built from the real ones, in
    // hexadecimal. The numbers given to syncFromTo appear multiplied by 65536: 1 becomes 10000 and
    // -1 becomes FFFF0000. The blank at the end belongs to the text.
    std::snprintf(expected, sizeof expected, "I c %X %X f %X 0 10000 %X FFFF0000 10000 8000 ",
                  static_cast<unsigned>(fGain), static_cast<unsigned>(fStore->nameToId("Target")),
                  static_cast<unsigned>(fGain), static_cast<unsigned>(fStore->nameToId("Target")));
    std::string value;
    EXPECT_EQ(fStore->getString(fStore->nameToId("Spec"), value), expected);
}

TEST_F(PreludeConnectionTest, ThrowRaisesAScriptError)
{
    const std::string release = scriptError("throw('broken')");
    EXPECT_NE(release.find("broken"), std::string::npos);
    EXPECT_EQ(release.find("stack traceback:"), std::string::npos);
    // Changed while the connection is running, so throw() has to follow the current value and not
    // the one from the start.
    text("m.RELEASE_BUILD = 0");
    EXPECT_NE(scriptError("throw('broken')").find("broken\n\nstack traceback:"), std::string::npos);
}

} // namespace
} // namespace PevrelTest
