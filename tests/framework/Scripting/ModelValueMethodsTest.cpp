/*
 * Checks how scripts read and write model values, through cpp:get, cpp:set and cpp:create and
 * through fastModelSet, which takes an id. Each call is judged by the value left in the store, by
 * the error text or by the trace lines it produced. The last test adds companion objects that
 * limit a value and compares the warning given on an ordinary thread with the delayed one of an
 * audio thread.
 */
#include "LogUtils/AudioThreadTrace.h"
#include "Model/ValueRange.h"
#include "ScriptingTestSupport.h"
#include "TakThreads/TakThreads.h"

#include <algorithm>
#include <thread>

using namespace ScriptingTest;
using Diluculum::LuaValue;

using ModelValueMethods = cConnectionFixture;

TEST_F(ModelValueMethods, GetReturnsNumbersAndTexts)
{
    EXPECT_EQ(LuaValue(0.5), run("return cpp:get('Gain')"));
    EXPECT_EQ(LuaValue("hello"), run("return cpp:get('Label', false)"));
    setTraceEnabled(true);
    // Cleared once tracing is on, so that the lines examined below come from the next chunk alone.
    fTrace.clear();
    // Gain is read twice, the second time with the trace flag false, so exactly one value line for
    // it is expected.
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
    // An exact comparison works here: the script's double 0.1 is rounded to the same float as the
    // literal 0.1f.
    EXPECT_EQ(0.1f, fStore->getFloat(fGain));
    run("cpp:set('Gain', true)");
    EXPECT_EQ(LuaValue(1), run("return cpp:get('Gain')"));
    run("cpp:set('Gain', false)");
    EXPECT_EQ(0.0f, fStore->getFloat(fGain));
    run("cpp:set('Label', 'new text')");
    EXPECT_EQ(LuaValue("new text"), run("return cpp:get('Label')"));
    setTraceEnabled(true);
    fTrace.clear();
    // A boolean is traced as its word together with the number stored for it, a plain number with
    // six decimals.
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
    // The calls fail for too few arguments, a wrong argument type, too many arguments or an
    // unknown name; the last one names a real object but passes a table, which has no stored form.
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
    // Gain still has its starting value, so the refused calls wrote nothing.
    EXPECT_EQ(0.5f, fStore->getFloat(fGain));
    EXPECT_EQ(0, lua_gettop(state()));
}

TEST_F(ModelValueMethods, AMissingObjectIsTracedWhenTracing)
{
    setTraceEnabled(true);
    fTrace.clear();
    // The returned text is not needed here. The flag false keeps value lines out of the trace, but
    // a missing object is reported all the same.
    scriptError("cpp:get('Nope', false)");
    const int line = findLine(fTrace, "lua model->get(Nope) -DOES NOT EXIST");
    ASSERT_NE(-1, line);
    EXPECT_GT(findLine(fTrace, "Lua Callstack", line), line);
}

// A script's value outside the range in force is held to it with a warning,
// whichever way the script sets it; on an audio thread without a word there.
TEST_F(ModelValueMethods, AScriptsValueOutsideTheRangeInForceIsHeldToIt)
{
    fStore->setFloat(fStore->create("Gain.Min", Model::kTypeFloat), 0.25f);
    fStore->setFloat(fStore->create("Gain.Max", Model::kTypeFloat), 0.75f);
    // The limits of Fresh are created before Fresh itself, so that they already apply to the first
    // value given by cpp:create.
    fStore->setFloat(fStore->create("Fresh.Min", Model::kTypeFloat), 1.0f);
    fStore->setFloat(fStore->create("Fresh.Max", Model::kTypeFloat), 2.0f);
    // fastModelSet addresses an object by its id, which is known only at run time and is therefore
    // built into the script text.
    const std::string gain = std::to_string(fGain);
    struct sScriptHoldCase
    {
        std::string fCall;
        const char* fName;
        float fValue;
        // A null pointer means that the call must trace nothing at all.
        const char* fTraced;
    };
    // The cases run in order on one store. Booleans are turned into numbers before the limits
    // apply: false becomes 0 and is raised to 0.25, true becomes 1 and is lowered to 0.75. The
    // last case depends on the one before it: Fresh exists by then, so creating it with 0 changes
    // nothing, and 2 remains without a warning.
    const sScriptHoldCase cases[] = {
        {"cpp:set('Gain', 0.9)", "Gain", 0.75f,
         "Params.csv: Gain gets 0.9 from a script, outside 0.25 to 0.75 (Gain.Min, Gain.Max): set to 0.75"},
        {"cpp:set('Gain', false)", "Gain", 0.25f,
         "Params.csv: Gain gets 0 from a script, outside 0.25 to 0.75 (Gain.Min, Gain.Max): set to 0.25"},
        {"cpp:set('Gain', 0.5)", "Gain", 0.5f, nullptr},
        {"fastModelSet(" + gain + ", -3)", "Gain", 0.25f,
         "Params.csv: Gain gets -3 from a script, outside 0.25 to 0.75 (Gain.Min, Gain.Max): set to 0.25"},
        {"fastModelSet(" + gain + ", true)", "Gain", 0.75f,
         "Params.csv: Gain gets 1 from a script, outside 0.25 to 0.75 (Gain.Min, Gain.Max): set to 0.75"},
        {"cpp:create('Fresh', 3)", "Fresh", 2.0f,
         "Params.csv: Fresh gets 3 from a script, outside 1 to 2 (Fresh.Min, Fresh.Max): set to 2"},
        {"cpp:create('Fresh', 0)", "Fresh", 2.0f, nullptr},
    };
    for (const sScriptHoldCase& c : cases)
    {
        SCOPED_TRACE(c.fCall);
        // Warnings of the previous case must not satisfy this one, nor spoil the check for an
        // empty trace.
        fTrace.clear();
        run(c.fCall);
        EXPECT_EQ(fStore->getFloat(fStore->nameToId(c.fName)), c.fValue);
        if (c.fTraced != nullptr)
            EXPECT_TRUE(fTrace.contains(c.fTraced)) << c.fTraced;
        else
            EXPECT_TRUE(fTrace.lines().empty());
    }

    fTrace.clear();
    std::thread audio([&] {
        // Marks this thread as an audio thread for as long as the lambda runs, which is what
        // changes how the hold is reported.
        TakThreads::AudioThreadScope audioThread;
        run("fastModelSet(" + gain + ", 0.9)");
    });
    // Waits for the thread before anything else is checked; a Lua state must not be used by two
    // threads at once.
    audio.join();
    EXPECT_EQ(fStore->getFloat(fGain), 0.75f);
    // Even after the audio thread's trace is flushed nothing shows up: the hold is kept with the
    // store until traceAudioThreadHolds is called, which then gives the same text as an ordinary
    // thread.
    flushAudioThreadTrace();
    EXPECT_TRUE(fTrace.lines().empty());
    EXPECT_TRUE(Model::traceAudioThreadHolds(*fStore));
    EXPECT_TRUE(fTrace.contains(
        "Params.csv: Gain gets 0.9 from a script, outside 0.25 to 0.75 (Gain.Min, Gain.Max): set to 0.75"));
}
