#include "ScriptingTestSupport.h"

#include <algorithm>

using namespace ScriptingTest;
using Diluculum::LuaValue;

using ModelValueMethods = cConnectionFixture;

TEST_F(ModelValueMethods, GetReturnsNumbersAndTexts)
{
    EXPECT_EQ(LuaValue(0.5), run("return cpp:get('Gain')"));
    EXPECT_EQ(LuaValue("hello"), run("return cpp:get('Label', false)"));
    setTraceEnabled(true);
    fTrace.clear();
    run("cpp:get('Gain') cpp:get('Label') cpp:get('Gain', false)");
    EXPECT_TRUE(fTrace.contains("lua model->get(Gain) : 0.500000"));
    EXPECT_TRUE(fTrace.contains("lua model->get(Label) : hello"));
    // The trace flag false keeps the value line out.
    const std::vector<std::string> lines = fTrace.lines();
    EXPECT_EQ(1, std::count_if(lines.begin(), lines.end(), [](const std::string& iLine) {
                  return iLine.find("lua model->get(Gain)") != std::string::npos;
              }));
}

TEST_F(ModelValueMethods, SetStoresByKind)
{
    run("cpp:set('Gain', 0.1)");
    EXPECT_EQ(0.1f, fStore->getFloat(fGain));
    run("cpp:set('Gain', true)");
    EXPECT_EQ(LuaValue(1), run("return cpp:get('Gain')"));
    run("cpp:set('Gain', false)");
    EXPECT_EQ(0.0f, fStore->getFloat(fGain));
    run("cpp:set('Label', 'new text')");
    EXPECT_EQ(LuaValue("new text"), run("return cpp:get('Label')"));
    setTraceEnabled(true);
    fTrace.clear();
    run("cpp:set('Gain', true) cpp:set('Label', 'x') cpp:set('Gain', 2)");
    EXPECT_TRUE(fTrace.contains("lua model->set(Gain) : true (1)"));
    EXPECT_TRUE(fTrace.contains("lua model->set(Label) : x"));
    EXPECT_TRUE(fTrace.contains("lua model->set(Gain) : 2.000000"));
}

TEST_F(ModelValueMethods, BadCallsFailWithTheirTexts)
{
    struct sCase
    {
        const char* fCall;
        const char* fError;
    };
    const sCase cases[] = {
        {"cpp:get()", "Error found when calling 'get': get() Bad parameters!"},
        {"cpp:get(1)", "Error found when calling 'get': get() Bad parameters!"},
        {"cpp:get('Gain', 1)", "Error found when calling 'get': get() Bad parameters!"},
        {"cpp:get('Gain', true, 3)", "Error found when calling 'get': get() Bad parameters!"},
        {"cpp:get('Nope')", "Error found when calling 'get': ModelGet : Unknown model object! Nope"},
        {"cpp:set('Gain')", "Error found when calling 'set': setOrCreate Bad parameters!"},
        {"cpp:set(1, 2)", "Error found when calling 'set': setOrCreate Bad parameters!"},
        {"cpp:set('Gain', 1, 2)", "Error found when calling 'set': setOrCreate Bad parameters!"},
        {"cpp:set('Nope', 1)", "Error found when calling 'set': setOrCreate() : Unknown model object! : Nope"},
        {"cpp:set('Gain', {})", "Error found when calling 'set': ModelSet : Unknown type! Gain"},
    };
    for (const sCase& item : cases)
        EXPECT_EQ(item.fError, scriptError(item.fCall)) << item.fCall;
    EXPECT_EQ(0.5f, fStore->getFloat(fGain));
    EXPECT_EQ(0, lua_gettop(state()));
}

TEST_F(ModelValueMethods, AMissingObjectIsTracedWhenTracing)
{
    setTraceEnabled(true);
    fTrace.clear();
    scriptError("cpp:get('Nope', false)");
    const int line = findLine(fTrace, "lua model->get(Nope) -DOES NOT EXIST");
    ASSERT_NE(-1, line);
    EXPECT_GT(findLine(fTrace, "Lua Callstack", line), line);
}
