// The editor frame over a booted fixture instance with the real scripted
// GUI, in a real window (run under Xvfb; skipped without a display): the
// window opens at the size the GUI script gives, shows the pixels its draw
// program painted into the back buffer, hands a mouse move to "MouseX" and
// closes.
#include "../../../framework/Instance/InstanceFixture.h"
#include "../../Idle/ManualIdleDriver.h"
#include "EditorTestSupport.h"
#include "GUI/GGUI.h"
#include "PlugWrap/HostStandIn/AaxHostStandIn.h"
#include "PlugWrap/Idle/IdleHandler.h"
#include "PlugWrap/Reboot/RebootProxy.h"
#include "Plugin/PluginComposition.h"
#include "X11Screenshot.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// These two numbers are repeated as text in the PlugWidth and PlugHeight rows in SetUp and in the
// first rectangle of kGuiBoot, so a change here has to be made in all three places.
constexpr int kWidth = 120;
constexpr int kHeight = 80;

// A dark window with an orange block at (20, 10), 40 x 30; the window's
// size comes from the product's "Params.csv".
constexpr const char* kGuiBoot = "function draw()\n"
                                 "  P = {1002, 0, 0, 120, 80, 0x202020, 1, 0, 0,\n"
                                 "       1002, 20, 10, 40, 30, 0xE03010, 1, 0, 0}\n"
                                 "  GUIPrimitivesN = #P\n"
                                 "  GUIPrimitives = P\n"
                                 "end\n";

class EditorWindowedScripted : public InstanceTest::InstanceFixture
{
protected:
    static void SetUpTestSuite()
    {
        // The suite's set-up runs even when each test is going to be skipped, so the display is
        // tested here as well, before the X server is touched.
        const char* display = std::getenv("DISPLAY");
        if (display != nullptr && *display != '\0')
            EditorTest::prepareBareXServer();
    }

    void SetUp() override
    {
        // An empty DISPLAY counts as no display. GTEST_SKIP returns from SetUp at once, but
        // TearDown still runs.
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0')
            GTEST_SKIP() << "no X display (run under Xvfb)";
        InstanceTest::InstanceFixture::SetUp();
        // Set right after the base set-up, before the steps that can fail, so a failed create
        // below is still torn down in full.
        fStarted = true;
        installScriptedGUI();
        // Both files are written before the filter is created, so they are in place whenever the
        // instance boots.
        writeApp("Params.csv", std::string(InstanceTest::kParams) + "PlugWidth,120,float,,,\nPlugHeight,80,float,,,\n");
        writeApp("GUIBoot.lua", kGuiBoot);
        registerJuceWrapEditor();
        ASSERT_TRUE(fHost.create([this] { return new JuceWrapFilter(frameworkRebootServices(), fIdle); }));
    }
    void TearDown() override
    {
        // After a skip the base SetUp never ran, so its TearDown must not run either.
        if (!fStarted)
            return;
        // Undoes SetUp in reverse: the processor goes first, while the factory and the fixture
        // below it still stand.
        fHost.destroy();
        setJuceWrapEditorFactory(nullptr);
        InstanceTest::InstanceFixture::TearDown();
    }

    // Reads a parameter by walking from the host's processor through the proxy to the instance
    // behind it and its model. Nothing is cached, and the casts hold only while SetUp's filter
    // exists and an instance is booted.
    float modelValue(const char* iName)
    {
        auto& wrap = static_cast<JuceWrapFilter&>(fHost.processor());
        auto* proxy = static_cast<cPlugWrapRebootProxy*>(wrap.getPlug());
        Model::iStore& store = *dynamic_cast<cPevrelInstance*>(proxy->getInstance())->getModel();
        return store.getFloat(store.nameToId(iName));
    }

    // Declaration order matters: fIdle is built on fDriver, and fHost comes after both so that it
    // is destroyed before them.
    PlugWrapTest::cManualIdleDriver fDriver;
    PlugWrap::cIdleHandler fIdle{fDriver};
    PlugWrap::cAaxHostStandIn fHost;
    bool fStarted = false;
};

} // namespace

TEST_F(EditorWindowedScripted, OpensShowsTheBackBufferTakesTheMouseAndCloses)
{
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(fPresenter->fTexts.empty()) << fPresenter->fTexts.front();
    auto* editor = dynamic_cast<JuceWrapEditorComponent*>(fHost.openEditor());
    ASSERT_NE(editor, nullptr);
    editor->setTopLeftPosition(20, 20);
    editor->addToDesktop(0);
    editor->setVisible(true);
    fHost.pump(300);
    ASSERT_NE(editor->getPeer(), nullptr);
    EXPECT_EQ(editor->getWidth(), kWidth);
    EXPECT_EQ(editor->getHeight(), kHeight);

    std::vector<uint32_t> screen;
    const auto window = reinterpret_cast<uintptr_t>(editor->getPeer()->getNativeHandle());
    ASSERT_TRUE(EditorTest::grabWindowPixels(window, kWidth, kHeight, screen));
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
        {
            // The upper bounds are exclusive: 20 + 40 gives columns 20 to 59, and 10 + 30 gives
            // rows 10 to 39.
            const bool inBlock = x >= 20 && x < 60 && y >= 10 && y < 40;
            // The script's colours carry no alpha, while the grabbed pixels are compared as
            // opaque, hence the leading FF.
            const uint32_t expected = inBlock ? 0xFFE03010u : 0xFF202020u;
            const uint32_t seen = screen[static_cast<size_t>(y * kWidth + x)];
            // The counter rises only for a mismatch, and only the first five are printed; the
            // total is checked after the loops.
            if (seen != expected && ++wrong <= 5)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << seen << " instead of " << expected;
        }
    EXPECT_EQ(wrong, 0);

    // The editor is as wide as the plug, so the scale is 1 and the position arrives undivided.
    // Whole numbers are exact as floats, which allows the plain equality checks.
    editor->mouseMove(EditorTest::mouseAt(*editor, 33.0f, 17.0f));
    EXPECT_EQ(modelValue("MouseX"), 33.0f);
    EXPECT_EQ(modelValue("MouseY"), 17.0f);

    fHost.closeEditor();
    fHost.pump(50);
}
