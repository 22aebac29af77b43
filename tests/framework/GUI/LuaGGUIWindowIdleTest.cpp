// The window's idle pass: what the script's "idle" hook sees, how a failing
// pass is reported and the next one still runs, and nothing at all while an
// alert box shows.
#include "GUIFakes.h"
#include "GUIWindowFixture.h"

#include "Instance/BigDebugTrace.h"
#include "Instance/Broadcast.h"

using namespace GUIWindowTest;

namespace {

/// The trace ring is process-wide: each test starts with it empty, so only
/// lines written by the test itself move it.
class IdleWindow : public WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        BigDebugTraceDetail::resetForTests();
    }
    void TearDown() override
    {
        BigDebugTraceDetail::resetForTests();
        WindowFixture::TearDown();
    }
};

TEST_F(IdleWindow, TheIdleHookSeesThisTicksCountAndCommandLine)
{
    writeApp("GUIBoot.lua", "seen = ''\n"
                            "function idle()\n"
                            "  seen = seen .. cpp:get('IdleTimerTick') .. ':' .. cpp:get('CommandLine') .. ' '\n"
                            "end\n");
    std::string drained;
    while (popBroadcastText(drained))
    {
    }
    cPevrelBroadcastCallback listener;
    makeWindow();
    ASSERT_TRUE(fWindow->hasBooted());
    broadcastMessage("hello");
    broadcastMessage("again");
    fWindow->idle();
    fWindow->idle();
    fWindow->idle();
    EXPECT_EQ(run("return seen").at(0).asString(), "1:hello 2:again 3:again ");
}

TEST_F(IdleWindow, AFailingIdlePassIsReportedAndTheNextOneRuns)
{
    writeApp("GUIBoot.lua", "function idle() error('tick failed') end\n");
    makeWindow();
    fWindow->idle();
    ASSERT_EQ(fPresenter->fTexts.size(), 1u);
    EXPECT_NE(fPresenter->fTexts[0].find("cLuaGGUIWindow idle caught exception: "), std::string::npos);
    EXPECT_NE(fPresenter->fTexts[0].find("tick failed"), std::string::npos);
    fWindow->idle();
    EXPECT_EQ(number("IdleTimerTick"), 2.0f);
}

TEST_F(IdleWindow, WhileAnAlertShowsIdleTimerTickStands)
{
    writeApp("GUIBoot.lua", "");
    makeWindow();
    fWindow->idle();
    fPresenter->fWhileShowing = [&] {
        fWindow->idle();
        fWindow->idle();
    };
    run("cppProc.noSuchProcedure()");
    fPresenter->fWhileShowing = nullptr;
    EXPECT_EQ(number("IdleTimerTick"), 1.0f);
}

TEST_F(IdleWindow, AMissingTraceTextFailsOnlyTheTicksThatFindTheRingMoved)
{
    writeApp("GUIBoot.lua", "");
    makeWindow();
    fWindow->idle();
    const std::size_t before = fPresenter->fTexts.size();
    // Lines go into the process-wide ring, whose counter then differs.
    bigDebugTraceSink("moved", 0);
    fWindow->idle();
    ASSERT_EQ(fPresenter->fTexts.size(), before + 1);
    EXPECT_NE(fPresenter->fTexts.back().find("No such model param: traceText1"), std::string::npos);
}

TEST_F(IdleWindow, IdlePollsTheKeysEditorOpenOrNot)
{
    writeApp("GUIBoot.lua", "");
    makeWindow();
    std::set<int> down{1};
    fWindow->setKeyStates(std::make_unique<cScriptedKeys>(down));
    fWindow->idle();
    EXPECT_EQ(number("ShiftKeyDown"), 1.0f);
    down.clear();
    fWindow->idle();
    EXPECT_EQ(number("ShiftKeyDown"), 0.0f);
}

TEST_F(IdleWindow, PerformanceDisplayAndColourSpaceAskForTheirRepaints)
{
    writeApp("GUIBoot.lua", "function draw() GUIPrimitivesN = 0; GUIPrimitives = {} end");
    makeWindow();
    cRecordingFrame frame;
    fWindow->openWindow(nullptr, &frame);
    fWindow->setSize(400, 300);
    fWindow->setRetina(false, true);
    // A paint takes what was asked for; the next requests are new ones.
    const auto paintAndForget = [&] {
        PlugWrap::tDirtyRects areas;
        bool retina = false;
        fWindow->draw(0, 0, 400, 300, areas, 1.0f, retina);
        ASSERT_TRUE(fPresenter->fTexts.empty());
        frame.fRepaints.clear();
    };
    fWindow->idle();
    paintAndForget();
    fWindow->idle();
    EXPECT_TRUE(frame.fRepaints.empty());

    run("cpp:set('MeasurePerformance', 1)");
    fWindow->idle();
    EXPECT_EQ(frame.fRepaints, (std::vector<sdRect>{{10, 5, 178, 30}}));

    run("cpp:set('MeasurePerformance', 0)");
    fWindow->idle();
    paintAndForget();
    run("cpp:set('UseStandardRGBColorSpace', 1)");
    fWindow->idle();
    EXPECT_EQ(frame.fRepaints, (std::vector<sdRect>{{0, 0, 400, 300}}));
    fWindow->closeWindow();
}

TEST_F(IdleWindow, TheEventProbeTimesEachIdleAndHandsItsPeriodToTheMouseHistory)
{
    writeApp("GUIBoot.lua", "");
    makeWindow();
    fWindow->setGUIClock(std::make_unique<cSteppedClock>(7));
    run("cpp:set('MeasurePerformance', 1)");
    fWindow->idle(); // enables the probes on the way
    fWindow->idle(); // the first timed tick: 7 ms
    EXPECT_EQ(fWindow->getEventProbe().getCount(), 1);
    EXPECT_EQ(fWindow->getEventProbe().getTotal(), 7);
    fWindow->idle(); // hands the 7 ms to the history, then times itself
    const std::string newest =
        "MeasuredMouseTimeHistory_" + std::to_string(static_cast<int>(number("MeasuredMouseTimeHistory")) + 1);
    EXPECT_FLOAT_EQ(number(newest.c_str()), 7.0f);
    EXPECT_EQ(fWindow->getEventProbe().getCount(), 1);
}

} // namespace
