#pragma once
// Shared fixtures of the scripting tests: trace capture, a store, and a
// connection over it.
#include "../../common/Model/ModelTestSupport.h"
#include "LogUtils/Trace.h"
#include "Model/Store.h"
#include "Scripting/Binding/LuaState.h"
#include "Scripting/LuaWithModel/LuaWithModelConnection.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <memory>
#include <string>
#include <vector>

namespace ScriptingTest {

using cTraceCapture = ModelTest::cTraceCapture;

/// Index of the first captured line containing the text at or after iFrom,
/// or -1.
inline int findLine(cTraceCapture& ioTrace, const std::string& iText, int iFrom = 0)
{
    const std::vector<std::string> lines = ioTrace.lines();
    for (size_t index = static_cast<size_t>(iFrom); index < lines.size(); ++index)
        if (lines[index].find(iText) != std::string::npos)
            return static_cast<int>(index);
    return -1;
}

/// A store with a few objects and a connection over it. Fixtures that need
/// more around the connection (the framework globals over a temporary tree)
/// put it in as the base.
template <class tBase = ::testing::Test>
class tConnectionFixture : public tBase
{
protected:
    void SetUp() override
    {
        fStore = Model::createStore(200);
        fGain = fStore->create("Gain", Model::kTypeFloat);
        fStore->setFloat(fGain, 0.5f);
        fLabel = fStore->create("Label", Model::kTypeString);
        fStore->setString(fLabel, "hello", -1);
        fLua = createLuaWithModel(fStore, nullptr, nullptr, nullptr, true);
    }
    void TearDown() override
    {
        fLua.reset();
        setTraceEnabled(false);
    }

    cLuaWithModelConnection& connection() { return *static_cast<cLuaWithModelConnection*>(fLua.get()); }
    lua_State* state() { return fLua->getLuaState()->getState(); }

    /// Runs a chunk and returns its first result (nil when none).
    Diluculum::LuaValue run(const std::string& iText)
    {
        Diluculum::LuaValueList results = fLua->doString(iText, "test");
        return results.empty() ? Diluculum::LuaValue() : results[0];
    }
    /// Runs `return pcall(function() <body> end)` and returns the error text
    /// (empty when the call succeeded).
    std::string scriptError(const std::string& iBody)
    {
        Diluculum::LuaValueList results =
            fLua->doString("local ok, message = pcall(function() " + iBody + " end)\n"
                           "if ok then return '' end\nreturn tostring(message)",
                           "test");
        return results.at(0).asString();
    }

    cTraceCapture fTrace;
    Model::tStorePtr fStore;
    int32_t fGain = -1;
    int32_t fLabel = -1;
    std::shared_ptr<iLuaWithModel> fLua;
};

class cConnectionFixture : public tConnectionFixture<>
{
};

} // namespace ScriptingTest
