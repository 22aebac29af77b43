// How the window's events end (flush passes, deferred work, held locks), the
// report form of its guarded operations, the exception sink and the
// dispatcher's reports.
#include "GUIWindowFixture.h"

#include <new>
#include <stdexcept>

namespace GUIWindowTest {
namespace {

// Counts lines equal to the whole text, not lines containing it, among those traced since the last
// clear().
int countLines(PevrelTest::cTraceLines& iTrace, const std::string& iText)
{
    int count = 0;
    for (const std::string& line : iTrace.texts())
        count += line == iText ? 1 : 0;
    return count;
}

TEST_F(WindowFixture, AToggleLoopStopsAtThePassLimitWithOneTraceLine)
{
    // The handler flips the value it was just told about, so each handled change causes another
    // and the flush never settles by itself.
    writeApp("GUIBoot.lua", "cpp:create('Toggle', 0)\n"
                            "onChange('Toggle', function() cpp:set('Toggle', 1 - cpp:get('Toggle')) end)\n");
    makeWindow();
    fTrace.clear();
    run("cpp:set('Toggle', 1)");
    fWindow->guiFlush();
    EXPECT_EQ(countLines(fTrace, "flush loop detected!!!"), 1);
    // The next event carries on where the limit stopped; still no crash.
    fWindow->guiFlush();
    // The trace was not cleared in between, so 2 means one further line from the second flush.
    EXPECT_EQ(countLines(fTrace, "flush loop detected!!!"), 2);
}

TEST_F(WindowFixture, DeferredWorkThatDefersAgainRunsOneMorePass)
{
    writeApp("GUIBoot.lua", "ran = 0\n");
    makeWindow();
    // The inner function is queued while the outer one runs. A single guiFlush() must run both,
    // giving 1 + 10 = 11.
    run("doLater(function() ran = ran + 1; doLater(function() ran = ran + 10 end) end)");
    fWindow->guiFlush();
    EXPECT_EQ(run("return ran").at(0).asNumber(), 11.0);
    fTrace.clear();
    // This one queues itself again on every run, so only the pass limit ends the flush. That costs
    // one trace line but raises no alert.
    run("function again() doLater(again) end doLater(again)");
    fWindow->guiFlush();
    EXPECT_EQ(countLines(fTrace, "flush loop detected!!!"), 1);
    EXPECT_TRUE(fPresenter->fTexts.empty());
}

TEST_F(WindowFixture, ALockTakenInAnEventIsFreeAfterIt)
{
    writeApp("GUIBoot.lua", "");
    makeWindow();
    // The window's map keeps the only lasting strong reference. The weak pointer therefore expires
    // exactly when the window lets the lock go, without the test keeping it alive.
    std::weak_ptr<TakThreads::MutexLock> held = fWindow->getHeldLocks()["SharedThing"] =
        getPevrelGlobals()->lockMutex("SharedThing");
    // Tracing is switched on just around the event, so the unlock line can be looked for in the
    // trace of that event.
    setTraceEnabled(true);
    fTrace.clear();
    fWindow->mouseDown(1, 2, 0);
    setTraceEnabled(false);
    EXPECT_TRUE(held.expired());
    EXPECT_TRUE(fWindow->getHeldLocks().empty());
    EXPECT_TRUE(fTrace.contains("cLuaGGUIWindow unlocking global locks 1 (SharedThing ...)"));
}

// The error comes from deferred work, which runs as the event ends, yet the report must name the
// handler that was called. A failed end skips the unlocking, so the lock lasts until the next
// event that ends normally.
TEST_F(WindowFixture, AFailingEventEndIsReportedByItsHandlerAndLocksWaitForTheNextEvent)
{
    struct sCase
    {
        const char* fOperation;
        std::function<void(cLuaGGUIWindow&)> fCall;
    };
    const sCase cases[] = {
        {"mouseMove", [](cLuaGGUIWindow& w) { w.mouseMove(1, 1); }},
        {"mouseDown", [](cLuaGGUIWindow& w) { w.mouseDown(1, 1, 0); }},
        {"mouseUp", [](cLuaGGUIWindow& w) { w.mouseUp(1, 1, 0); }},
        {"mouseWheelMove", [](cLuaGGUIWindow& w) { w.mouseWheelMove(1, 1, 0, 1, false); }},
        {"keyPressed", [](cLuaGGUIWindow& w) { w.keyPressed("a"); }},
        {"idle", [](cLuaGGUIWindow& w) { w.idle(); }},
    };
    writeApp("GUIBoot.lua", "");
    makeWindow();
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.fOperation);
        fPresenter->fTexts.clear();
        std::weak_ptr<TakThreads::MutexLock> held = fWindow->getHeldLocks()["L"] = getPevrelGlobals()->lockMutex("L");
        // Queued before the handler is called, so the handler's own work succeeds and only its
        // ending throws.
        run("doLater(function() error('later failed') end)");
        c.fCall(*fWindow);
        ASSERT_EQ(fPresenter->fTexts.size(), 1u);
        const std::string expected =
            getFatalErrorText(false) + "cLuaGGUIWindow " + c.fOperation + " caught exception: Lua doString exception: ";
        // Only the beginning is compared, since the Lua error text follows it.
        EXPECT_EQ(fPresenter->fTexts[0].substr(0, expected.size()), expected);
        EXPECT_FALSE(held.expired());
        // The failing function is no longer queued, so this second call ends normally and frees
        // the lock, which also lets the next row take "L" again.
        c.fCall(*fWindow);
        EXPECT_TRUE(held.expired());
    }
}

TEST_F(WindowFixture, WhileAnAlertShowsEventsAndIdleDoNoWork)
{
    writeApp("GUIBoot.lua", "ran = 0\n");
    makeWindow();
    int nestedCalls = 0;
    // Runs from inside the presenter while the alert is up, as a host would if it kept delivering
    // events under a modal dialog.
    fPresenter->fWhileShowing = [&] {
        ++nestedCalls;
        // Work queued during the alert shows whether a nested event ran an ending: ran must still
        // be 0 after all four calls.
        run("doLater(function() ran = ran + 1 end)");
        fWindow->mouseDown(1, 1, 0);
        fWindow->mouseMove(1, 1);
        fWindow->keyPressed("x");
        fWindow->idle();
        EXPECT_EQ(run("return ran").at(0).asNumber(), 0.0);
    };
    run("cppProc.noSuchProcedure()");
    // The callback captures nestedCalls by reference, so it is removed before the local goes away.
    fPresenter->fWhileShowing = nullptr;
    // One call means that the nested events raised no second alert.
    EXPECT_EQ(nestedCalls, 1);
    // The queued work was held back, not dropped: it has run once by the end of an idle after the
    // alert.
    fWindow->idle();
    EXPECT_EQ(run("return ran").at(0).asNumber(), 1.0);
}

TEST_F(WindowFixture, UnknownProceduresAreReportedAndTheWindowStaysUsable)
{
    writeApp("GUIBoot.lua", "");
    makeWindow();
    const auto results = run("return cppProc.noSuchProcedure(1, 2)");
    EXPECT_TRUE(results.empty() || results[0].isNil());
    ASSERT_EQ(fPresenter->fTexts.size(), 1u);
    // The whole text is compared, including the double spaces around the procedure's name.
    EXPECT_EQ(fPresenter->fTexts[0], getFatalErrorText(false) +
                                         "cLuaGGUIWindow proc  caught exception: noSuchProcedure  "
                                         "No such proc: noSuchProcedure");
    EXPECT_EQ(getLastGUIError(), fPresenter->fTexts[0]);
    // A set and read back through the model shows that the failed call did not leave the window
    // blocked.
    run("cpp:set('PevrelZoom', 2)");
    EXPECT_FLOAT_EQ(number("PevrelZoom"), 2.0f);
}

TEST_F(WindowFixture, ScriptFunctionsReturnResultsAndFailuresKeepEarlierOnes)
{
    writeApp("GUIBoot.lua", "");
    makeWindow();
    // Script arguments start at index 1 here: for twice(4, 'x'), at(1) is 4 and at(2) is 'x'.
    fWindow->addScriptFunction("twice", [](const Diluculum::LuaValueList& iArgs, Diluculum::LuaValueList& oResults) {
        oResults.emplace_back(iArgs.at(1).asNumber() * 2);
        oResults.emplace_back(iArgs.at(2).asString()); // a missing argument fails here
    });
    auto results = run("return cppProc.twice(4, 'x')");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].asNumber(), 8.0);
    // The number 6 fails asString() only after 5 * 2 was stored, so the script still receives 10
    // alongside the alert.
    results = run("return cppProc.twice(5, 6)");
    ASSERT_GE(results.size(), 1u);
    EXPECT_EQ(results[0].asNumber(), 10.0);
    ASSERT_EQ(fPresenter->fTexts.size(), 1u);
    EXPECT_NE(fPresenter->fTexts[0].find("cLuaGGUIWindow proc  caught exception: twice  Type mismatch: 'string'"),
              std::string::npos);
}

TEST(GUIReportForm, EachKindOfExceptionGoesWhereItBelongs)
{
    struct sCase
    {
        const char* fLabel;
        std::function<void()> fThrow;
        // Whether the report passes through guiExceptionSink, which getLastGUIError() reveals. An
        // unknown exception is shown to the user but leaves the last error alone.
        bool fToSink;
        std::string fExpected;
    };
    // Running out of memory selects the other form of the fatal text. The what() text is taken
    // from a real std::bad_alloc because it differs between standard libraries.
    const sCase cases[] = {
        {"memory", [] { throw std::bad_alloc(); }, true,
         getFatalErrorText(true) + "op caught exception: " + std::bad_alloc().what()},
        {"standard", [] { throw std::runtime_error("boom"); }, true,
         getFatalErrorText(false) + "op caught exception: boom"},
        {"unknown", [] { throw 42; }, false, getFatalErrorText(false) + "op caught unknown exception"},
    };
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.fLabel);
        auto presenter = std::make_shared<cCallbackPresenter>();
        setAlertPresenter(presenter);
        // Plants a known last error, so a report that bypasses the sink can be told apart. The
        // sink also shows its text, which is why the presenter is cleared straight after.
        guiExceptionSink("earlier", "QM-70 Tintora");
        presenter->fTexts.clear();
        EXPECT_FALSE(runGuiGuarded("op caught exception: ", "op caught unknown exception", c.fThrow));
        ASSERT_EQ(presenter->fTexts.size(), 1u);
        EXPECT_EQ(presenter->fTexts[0], c.fExpected);
        EXPECT_EQ(getLastGUIError(), c.fToSink ? c.fExpected : "earlier");
        setAlertPresenter(nullptr);
    }
    // The result is true only when the operation finished without throwing.
    EXPECT_TRUE(runGuiGuarded("a", "b", [] {}));
}

TEST(GUIExceptionSink, OnlyTheSyncToolStopsTheMessageLoop)
{
    struct sCase
    {
        const char* fProduct;
        int fStops;
    };
    // The product name is matched from its start: extra words after it still stop the loop, while
    // a shorter name or a word in front does not.
    const sCase cases[] = {{"QM-70 Tintora", 0}, {"VYR Cloud Sync", 1}, {"VYR Cloud Sync Beta", 1},
                           {"VYR Cloud", 0}, {"My VYR Cloud Sync", 0}};
    auto presenter = std::make_shared<cCallbackPresenter>();
    setAlertPresenter(presenter);
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.fProduct);
        int stops = 0;
        // Replaced in every row before the sink is called, since the previous stopper refers to a
        // counter that has gone out of scope.
        setMessageLoopStopper([&] { ++stops; });
        guiExceptionSink("report", c.fProduct);
        EXPECT_EQ(stops, c.fStops);
    }
    int stops = 0;
    setMessageLoopStopper([&] { ++stops; });
    // Called without a product name, the sink must show the text and leave the loop running.
    guiExceptionSink("the plug-in's own");
    EXPECT_EQ(stops, 0);
    EXPECT_EQ(presenter->fTexts.back(), "the plug-in's own");
    // The stopper refers to the local counter and both hooks outlast the test, so they are reset
    // before it returns.
    setMessageLoopStopper(nullptr);
    setAlertPresenter(nullptr);
}

} // namespace
} // namespace GUIWindowTest
