// The editor in a real window (run under Xvfb; skipped without a display):
// opened through the host stand-in over the real processor and reboot
// proxy, drawing the stub GUI, read back from the X server and compared with
// the image the stub's rectangles make; and the popup text editor's modal
// loop ended by Return, Escape, a click elsewhere and loss of focus.
#include "PlugWrap/HostStandIn/AaxHostStandIn.h"
#include "../../Idle/ManualIdleDriver.h"
#include "EditorTestSupport.h"
#include "LogUtils/Trace.h"
#include "PlugWrap/Idle/IdleHandler.h"
#include "PlugWrap/JUCE/JuceWrapFilter.h"
#include "X11Screenshot.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using EditorTest::sPaintedRect;

// Set but empty is treated like unset. Both the suite's set-up and each test's ask this, because a
// skip in one does not stop the other.
bool haveDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

// Runs the real filter and proxy over a stub plug. What the GUI saw is kept in fSeen, which the
// fixture shares with the plug, so a test can still read it once the editor and its GUI are gone.
class EditorWindowed : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (haveDisplay())
            EditorTest::prepareBareXServer();
    }

    void SetUp() override
    {
        // TearDown runs after a skip too, so its steps also have to work with a host on which
        // nothing was created.
        if (!haveDisplay())
            GTEST_SKIP() << "no X display (run under Xvfb)";
        TraceDetail::resetForTests();
        TraceDetail::setTraceConsole(&fSilent);
        registerJuceWrapEditor();
        sRebootServices services;
        // Every plug made here gets the same record and the same rectangles, and fPlug points to
        // the latest one.
        services.fCreateInstance = [this](PlugWrap::iHost*) {
            auto* plug = new EditorTest::cStubPlug();
            plug->fSeen = fSeen;
            plug->fRects = fRects;
            // Without this the stub reports dirty rectangles on its first draw only; with it, a
            // window exposed again later is given its pixels again.
            plug->fReportRequestedArea = true;
            fPlug = plug;
            return plug;
        };
        // The lambda refers to the local services object, so it has to run before SetUp returns.
        ASSERT_TRUE(fHost.create([&] { return new JuceWrapFilter(services, fIdle); }));
    }
    void TearDown() override
    {
        // The host goes first, so the editor and plug end while the factory and the silent console
        // are still in place.
        fHost.destroy();
        setJuceWrapEditorFactory(nullptr);
        TraceDetail::resetForTests();
    }

    // Returns a reference, so it cannot use the ASSERT macros, which need a void function. The
    // pump lets the window appear and paint before the caller looks at it.
    JuceWrapEditorComponent& showEditor()
    {
        auto* editor = dynamic_cast<JuceWrapEditorComponent*>(fHost.openEditor());
        EXPECT_NE(editor, nullptr);
        editor->setTopLeftPosition(20, 20);
        editor->addToDesktop(0);
        editor->setVisible(true);
        fHost.pump(300);
        return *editor;
    }

    TraceDetail::cSilentTraceConsole fSilent;
    PlugWrapTest::cManualIdleDriver fDriver;
    PlugWrap::cIdleHandler fIdle{fDriver};
    std::shared_ptr<EditorTest::sGUISeen> fSeen = std::make_shared<EditorTest::sGUISeen>();
    // Painted in this order, later over earlier. The first covers the stub's default 300 x 200,
    // and the last is the single pixel in the bottom right corner, (299, 199), which shows an
    // image that is one row or column short or shifted.
    std::vector<sPaintedRect> fRects = {{0, 0, 300, 200, 0xFF202020u},
                                        {10, 20, 60, 40, 0xFFE03010u},
                                        {150, 100, 100, 50, 0xFF10C0F0u},
                                        {299, 199, 1, 1, 0xFFFFFFFFu}};
    // Not owned: the plug belongs to whoever called the factory.
    EditorTest::cStubPlug* fPlug = nullptr;
    PlugWrap::cAaxHostStandIn fHost;
};

} // namespace

TEST_F(EditorWindowed, TheOpenedEditorShowsWhatTheGUIDrew)
{
    JuceWrapEditorComponent& editor = showEditor();
    ASSERT_NE(editor.getPeer(), nullptr);
    // The X server may ask for more than one paint, so only the minimum is fixed.
    EXPECT_GE(fSeen->fDraws, 1);
    // The golden image: the stub's rectangles painted in order.
    std::vector<uint32_t> golden(300 * 200, 0);
    // Unlike the stub's own painting this does not clip, so every entry of fRects must lie inside
    // 300 x 200.
    for (const sPaintedRect& r : fRects)
        for (int y = r.fY; y < r.fY + r.fH; ++y)
            for (int x = r.fX; x < r.fX + r.fW; ++x)
                golden[static_cast<size_t>(y * 300 + x)] = r.fColour;
    std::vector<uint32_t> screen;
    const auto window = reinterpret_cast<uintptr_t>(editor.getPeer()->getNativeHandle());
    ASSERT_TRUE(EditorTest::grabWindowPixels(window, 300, 200, screen));
    int wrong = 0;
    // The index is turned back into a position for the message: 59999 is column 299, row 199.
    for (size_t n = 0; n < golden.size(); ++n)
        if (screen[n] != golden[n] && ++wrong <= 5)
            ADD_FAILURE() << "pixel " << n % 300 << "," << n / 300 << ": " << std::hex << screen[n] << " instead of "
                          << golden[n];
    EXPECT_EQ(wrong, 0);
    fHost.closeEditor();
    EXPECT_TRUE(fSeen->fDestroyed) << "closing the editor deletes the GUI behind the proxy";
}

TEST_F(EditorWindowed, ThePopupRunsModallyUntilAcceptedOrRejected)
{
    JuceWrapEditorComponent& editor = showEditor();
    struct sPopupCase
    {
        const char* fName;
        std::function<void(PopupTextEditor::TextEditorModal&)> fAct;
        std::u16string fReported;
    };
    // Every case types over the starting text "start". The accepting cases expect the typed text
    // alone, so the insertion has to replace "start" rather than extend it; Escape types as well,
    // to show that the typed text is dropped. The last two call directly what a click outside a
    // modal component and a loss of focus would set off.
    const sPopupCase cases[] = {
        {"Return accepts the typed text",
         [](auto& iField) {
             iField.insertTextAtCaret("new");
             iField.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
         },
         u"new"},
        {"Escape reports the starting text",
         [](auto& iField) {
             iField.insertTextAtCaret("new");
             iField.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
         },
         u"start"},
        {"a click elsewhere accepts",
         [](auto& iField) {
             iField.insertTextAtCaret("clicked");
             iField.inputAttemptWhenModal();
         },
         u"clicked"},
        {"focus loss accepts",
         [&](auto& iField) {
             iField.insertTextAtCaret("away");
             editor.grabKeyboardFocus();
             iField.giveAwayKeyboardFocus();
         },
         u"away"},
    };
    for (const sPopupCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        // Cleared for each case, so that a report left by the previous one cannot satisfy the
        // checks below.
        fSeen->fText.clear();
        fSeen->fTextFinished = false;
        PopupTextEditor::TextEditorModal* field = editor.getPopup()->getTextEditor();
        // Scheduled before the popup opens, because createTextEditor does not return until its
        // modal loop ends; the timer fires inside that loop.
        juce::Timer::callAfterDelay(100, [&, field] { c.fAct(*field); });
        // A watchdog: a loop that never ends fails instead of hanging. It is
        // the case's own, so it never outlives the field or the process.
        struct cWatchdog final : juce::Timer
        {
            explicit cWatchdog(PopupTextEditor::TextEditorModal* iField) : fField(iField) { startTimer(5000); }
            ~cWatchdog() override { stopTimer(); }
            void timerCallback() override
            {
                // Stopped first so that it acts once; the modal state is tested because the field
                // may already have closed.
                stopTimer();
                if (fField->isCurrentlyModal())
                    fField->exitModalState(-1);
            }
            PopupTextEditor::TextEditorModal* fField;
        } watchdog(field);
        // Blocks until the action or the watchdog ends the loop, so the checks after it see the
        // closed popup.
        editor.createTextEditor(10, 10, 100, 20, u"start", false, 0, 0);
        EXPECT_FALSE(editor.getPopup()->isShown());
        EXPECT_FALSE(field->isVisible());
        fHost.pump(50);
        EXPECT_EQ(fSeen->fText, c.fReported);
        EXPECT_TRUE(fSeen->fTextFinished);
    }
}
