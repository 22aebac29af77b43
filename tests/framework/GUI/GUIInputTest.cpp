// Input events end to end: the frame's mouse, wheel, key and file-drop
// events become model values and script hooks, the scripts' repaint wishes
// reach the recording frame at the end of the event, and key states are
// polled from a scripted source.
#include "GUIFakes.h"
#include "GUIWindowFixture.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using GUIWindowTest::cRecordingFrame;
using GUIWindowTest::cScriptedKeys;
using GUIWindowTest::WindowFixture;

/// A booted window 40 x 30 on a recording frame, settled.
class InputFixture : public WindowFixture
{
protected:
    // Opens the window on the recording frame and draws it twice with a flush between, so that
    // repaints left over from booting are used up before a test sends its first event.
    void boot(const std::string& iScript)
    {
        // The empty primitive list leaves the window with nothing of its own to draw, and the
        // test's script follows it in the same boot file, so its hooks exist from the start.
        writeApp("GUIBoot.lua", "GUIPrimitivesN = 0\nGUIPrimitives = {}\n" + iScript);
        makeWindow();
        fWindow->setSize(40, 30);
        fWindow->openWindow(nullptr, &fFrame);
        PlugWrap::tDirtyRects areas;
        bool retina = false;
        fWindow->draw(0, 0, 40, 30, areas, 1.0f, retina);
        fWindow->flushDirtyRects();
        fWindow->draw(0, 0, 40, 30, areas, 1.0f, retina);
        // Whatever the frame recorded during boot is dropped here; a test can then compare the
        // whole list with the repaints its own events caused.
        fFrame.fRepaints.clear();
    }

    cRecordingFrame fFrame;
};

TEST_F(InputFixture, APressWritesTheModelAndItsHookRepaintsAtTheEndOfTheEvent)
{
    // The x of 1.9 is expected back as 1, which pins that fractions are cut off and not rounded to
    // 2.
    boot("onChange('MouseDown', function() cppProc.wantRepaint(1.9, 2, 3, 4) end)");
    fWindow->mouseMove(10, 20);
    EXPECT_FLOAT_EQ(number("MouseX"), 10.0f);
    EXPECT_FLOAT_EQ(number("MouseY"), 20.0f);
    // Both expected values fit 1000 * x + y + 2000: 12020 for (10, 20), and 2000 for the origin
    // further down.
    EXPECT_FLOAT_EQ(number("MousePosChange"), 12020.0f);
    EXPECT_TRUE(fFrame.fRepaints.empty());

    // The repaint is looked for straight after this call returns, with no draw or idle step
    // between, so it must reach the frame within the event.
    EXPECT_TRUE(fWindow->mouseDown(10, 20, 0));
    EXPECT_FLOAT_EQ(number("MouseDown"), 1.0f);
    EXPECT_EQ(fFrame.fRepaints, (std::vector<sdRect>{{1, 2, 3, 4}}));
    fWindow->mouseMove(0, 0);
    EXPECT_FLOAT_EQ(number("MousePosChange"), 2000.0f);
}

TEST_F(InputFixture, ButtonsSetTheirValuesAndTheMiddleOneNothing)
{
    // The hook adds 1 and the deferred function below adds 10, so the total tells which of the two
    // has run.
    boot("presses = 0\nonChange('MMouseDown', function() presses = presses + 1 end)");
    fWindow->mouseDown(0, 0, 1);
    EXPECT_FLOAT_EQ(number("RMouseDown"), 1.0f);
    fWindow->mouseUp(0, 0, 1);
    EXPECT_FLOAT_EQ(number("RMouseDown"), 0.0f);
    fWindow->mouseDown(0, 0, 0);
    fWindow->mouseUp(0, 0, 0);
    EXPECT_FLOAT_EQ(number("MouseDown"), 0.0f);
    // A middle press is no event at all: no end of event runs deferred work.
    run("doLater(function() presses = presses + 10 end)");
    EXPECT_FALSE(fWindow->mouseDown(0, 0, 2));
    EXPECT_FLOAT_EQ(number("MMouseDown"), 0.0f);
    EXPECT_EQ(run("return presses").at(0).asNumber(), 0.0);
    // Button 5 does count as an event, so its end runs the waiting function. The total is 10 and
    // not 11, so the middle button's hook stayed silent.
    fWindow->mouseDown(0, 0, 5);
    EXPECT_EQ(run("return presses").at(0).asNumber(), 10.0);
}

TEST_F(InputFixture, WheelEventsAddUpAndTellTheDirection)
{
    boot("");
    // The sum is compared with the starting value instead of zero: 2.5 - 1.0 gives a change of
    // 1.5.
    const float before = number("MouseWheelY");
    fWindow->mouseWheelMove(0, 0, 0, 2.5f, true);
    EXPECT_FLOAT_EQ(number("MouseWheelReverse"), -1.0f);
    fWindow->mouseWheelMove(0, 0, 0, -1.0f, false);
    EXPECT_FLOAT_EQ(number("MouseWheelY") - before, 1.5f);
    EXPECT_FLOAT_EQ(number("MouseWheelX"), 0.0f);
    EXPECT_FLOAT_EQ(number("MouseWheelReverse"), 1.0f);
}

TEST_F(InputFixture, KeysAreAnsweredByTheHook)
{
    struct sCase
    {
        const char* fName;
        const char* fHook;
        bool fAnswer;
        bool fReported;
    };
    // A missing hook and a plain false both answer false quietly, while a nil answer and a thrown
    // error also answer false but show one alert.
    const sCase kCases[] = {
        {"true", "function keyPressed() return true end", true, false},
        {"false", "function keyPressed() return false end", false, false},
        {"no hook", "keyPressed = nil", false, false},
        {"not a boolean", "function keyPressed() return nil end", false, true},
        {"failing", "function keyPressed() error('bad key') end", false, true},
    };
    boot("");
    for (const sCase& test : kCases)
    {
        SCOPED_TRACE(test.fName);
        run(test.fHook);
        fPresenter->fTexts.clear();
        EXPECT_EQ(fWindow->keyPressed("a"), test.fAnswer);
        // The key's text is in the model whatever the hook does, even when it is missing or fails.
        EXPECT_EQ(text("KeyPressed"), "a");
        ASSERT_EQ(fPresenter->fTexts.size(), test.fReported ? 1u : 0u);
        if (test.fReported)
        {
            // A find result of 0 means the alert must start with this text, not merely contain it.
            EXPECT_EQ(fPresenter->fTexts[0].find(getFatalErrorText(false) +
                                                 "cLuaGGUIWindow keyPressed caught exception: "),
                      0u);
        }
    }
}

TEST_F(InputFixture, EventsWaitWhileAnAlertShows)
{
    boot("function keyPressed() return true end");
    bool answer = true;
    // These events arrive from inside showAlert(), the way a frame could deliver them while a
    // modal alert is open. The answer starts as true, so the false below must come from
    // keyPressed().
    fPresenter->fWhileShowing = [&] {
        fWindow->mouseMove(5, 5);
        fWindow->mouseDown(5, 5, 0);
        fWindow->mouseWheelMove(5, 5, 1, 1, false);
        answer = fWindow->keyPressed("x");
    };
    showAlert("busy");
    // The callback holds a reference to the local answer, so it is removed before that variable
    // goes away.
    fPresenter->fWhileShowing = nullptr;
    EXPECT_FALSE(answer);
    EXPECT_FLOAT_EQ(number("MouseX"), 0.0f);
    EXPECT_FLOAT_EQ(number("MouseDown"), 0.0f);
    EXPECT_FLOAT_EQ(number("MouseWheelX"), 0.0f);
    EXPECT_EQ(text("KeyPressed"), "");
}

TEST_F(InputFixture, DroppedFilesMoveThePointerAndReachTheHookWhenThereIsOne)
{
    boot("");
    // The accented letter is one UTF-16 unit here and must reach the script as the two UTF-8 bytes
    // C3 A9.
    fWindow->filesDropped(3, 4, {u"/a/b.wav", u"/c/d\u00e9.mid"});
    EXPECT_FLOAT_EQ(number("MouseX"), 3.0f);
    EXPECT_TRUE(fPresenter->fTexts.empty());

    run("function mouseFilesDropped(...) dropped = table.concat({...}, '|') end");
    fWindow->filesDropped(6, 7, {u"/a/b.wav", u"/c/d\u00e9.mid"});
    EXPECT_FLOAT_EQ(number("MouseY"), 7.0f);
    EXPECT_EQ(run("return dropped").at(0).asString(), "/a/b.wav|/c/d\xC3\xA9.mid");

    run("function mouseFilesDropped() error('cannot take these') end");
    fWindow->filesDropped(6, 7, {u"/x"});
    ASSERT_EQ(fPresenter->fTexts.size(), 1u);
    EXPECT_EQ(fPresenter->fTexts[0].find(getFatalErrorText(false) + "cLuaGGUIWindow filesDropped caught exception: "),
              0u);
    EXPECT_NE(fPresenter->fTexts[0].find("cannot take these"), std::string::npos);
}

TEST_F(InputFixture, PollingWritesTheNineKeysFromTheKeyStates)
{
    boot("");
    std::set<int> down{2, 6, 9};
    // The set is changed below without handing it over again, and the next poll sees the change,
    // so the source reads this very object. It has to outlive the last poll.
    fWindow->setKeyStates(std::make_unique<cScriptedKeys>(down));
    fWindow->pollKeyStates();
    const char* const kNames[] = {"ShiftKeyDown", "ControlKeyDown", "EscapeKeyDown", "AltKeyDown", "CmdWinKeyDown",
                                  "UpKeyDown",    "DownKeyDown",    "LeftKeyDown",   "RightKeyDown"};
    // Key codes run from 1 while the array starts at 0. With 2, 6 and 9 down, the control, up and
    // right keys read 1 and the other six read 0.
    for (int code = 1; code <= 9; ++code)
    {
        SCOPED_TRACE(kNames[code - 1]);
        EXPECT_FLOAT_EQ(number(kNames[code - 1]), down.count(code) != 0 ? 1.0f : 0.0f);
    }
    down = {1};
    fWindow->pollKeyStates();
    EXPECT_FLOAT_EQ(number("ShiftKeyDown"), 1.0f);
    // A key that was down at the previous poll must be written back to 0, not just left out.
    EXPECT_FLOAT_EQ(number("ControlKeyDown"), 0.0f);
}

} // namespace
