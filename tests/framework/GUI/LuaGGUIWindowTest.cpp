// The scripted window's construction over a fixture product: model values
// and their defaults, boot scripts and their failures, default fonts,
// opening and closing, the text editor and destruction.
#include "GUIWindowFixture.h"

#include "GUIImageFiles.h"
#include "HeardHostEvents.h"

#include <cmath>
#include <limits>

namespace GUIWindowTest {
namespace {

// One row of a value table: a model value's name and a number. In kFloatValues the number is the
// default expected from the window; in ExistingValuesKeepTheirValues the same field holds what the
// store had beforehand.
struct sValueCase
{
    const char* fName;
    float fDefault;
};

// Names are looked up literally, so the difference between ".Size" and ".SizeMax" counts. The
// entries _1 and _128 check both ends of a history of 128 slots, which are numbered from 1. A
// changed default in the window has to be changed here too.
const sValueCase kFloatValues[] = {
    {"PevrelRetinaOverride", -1}, {"PevrelDrawPerf", 0}, {"UseStandardRGBColorSpace", 0},
    {"PevrelZoom", 1}, {"MouseX", 0}, {"MouseY", 0}, {"MouseDown", 0}, {"RMouseDown", 0}, {"MMouseDown", 0},
    {"MousePosChange", 0}, {"MouseWheelX", 0}, {"MouseWheelY", 0}, {"MouseWheelReverse", 1},
    {"ShiftKeyDown", 0}, {"ControlKeyDown", 0}, {"EscapeKeyDown", 0}, {"AltKeyDown", 0}, {"CmdWinKeyDown", 0},
    {"UpKeyDown", 0}, {"DownKeyDown", 0}, {"LeftKeyDown", 0}, {"RightKeyDown", 0}, {"GuiWindowIsOpen", 0},
    {"PevrelIdleFps", 0}, {"verboseTrace", 0}, {"DebugRenderArea", 0}, {"NumDrawingPasses", 20},
    {"ForceDoOneLuaPass", 0}, {"ResourceCacheMaxUsage", 0.2f}, {"ResourceCacheUsage", 0}, {"big_debug", 0},
    {"BigDebugMinWidth", 1400}, {"BigDebugMinHeight", 800}, {"BigDebugExtraWidth", 400},
    {"BigDebugExtraHeight", 200}, {"IdleTimerTick", 0}, {"TextEditorIsEditing", 0},
    {"FlushIdleObserverEnable", 1}, {"MeasurePerformance", 0}, {"TimeStamp", 0}, {"HostPosition", 0},
    {"HostIsPlaying", 0}, {"SampleRate", 44100}, {"HostTempo", 120}, {"HostIsDriving", 1}, {"RecordingMidi", 0},
    {"RecordedMidiPosition", 0}, {"RecordingMidiStopOnHostStop", 0}, {"HostTimeSignRatio", 1},
    {"RecordedMidiBeatLength", 1}, {"RecordedMidiTrimEnd", 1}, {"RecordingMidiStopOnRewind", 1},
    {"RecordedMidiTrimBegSecs", -1}, {"TotalBytesDownloaded", 0}, {"CurrentDownloadSpeed", 0},
    {"CurrentDownloadState", 0}, {"CurrentBytesDownloaded", 0}, {"CurrentBytesToDownload", 0},
    {"PlugWidth", 0}, {"PlugHeight", 0}, {"MeasuredDrawTimeHistory.Size", 128},
    {"MeasuredMouseTimeHistory.SizeMax", 128}, {"MeasuredProcessTimeHistory.Size", 128},
    {"MeasuredProcessTimeHistory_1", 0}, {"MeasuredProcessTimeHistory_128", 0},
};

// Text values that start empty. DefaultFont and MainBackground start with a text of their own, so
// the test below checks them apart from this list.
const char* const kTextValues[] = {"SharedPresetsList", "KeyPressed", "TextEditorText", "RecordedMidiText",
                                   "RecordedMidiEvents", "CommandLine", "CurrentDownloadFile",
                                   "CurrentDownloadHash"};

TEST_F(WindowFixture, AFreshStoreGetsEveryValueWithItsDefault)
{
    // An empty script still counts as a boot script. Without the file the window would show the
    // alert for a missing GUIBoot, and the checks at the end for hasBooted and for no alerts would
    // fail.
    writeApp("GUIBoot.lua", "");
    makeWindow();
    for (const sValueCase& c : kFloatValues)
    {
        SCOPED_TRACE(c.fName);
        // Stops the test at a name the model lacks, before its negative id reaches getType; the
        // trace above tells which name it was.
        ASSERT_GE(id(c.fName), 0);
        EXPECT_EQ(fModel->getType(id(c.fName)), Model::kTypeFloat);
        EXPECT_FLOAT_EQ(number(c.fName), c.fDefault);
    }
    for (const char* name : kTextValues)
    {
        SCOPED_TRACE(name);
        ASSERT_GE(id(name), 0);
        EXPECT_EQ(fModel->getType(id(name)), Model::kTypeString);
        EXPECT_EQ(text(name), "");
    }
    EXPECT_EQ(text("DefaultFont"), "gen_font9");
    EXPECT_EQ(text("MainBackground"), "gen_back.tga");
    EXPECT_TRUE(fWindow->hasBooted());
    EXPECT_TRUE(fPresenter->fTexts.empty());
}

// Construction fills in what the store lacks and leaves the rest alone, so values set before the
// window is made survive it.
TEST_F(WindowFixture, ExistingValuesKeepTheirValues)
{
    // Each number differs from the default in kFloatValues, for example 3 against 20 for
    // NumDrawingPasses; a window that wrote its defaults over them would be noticed.
    const sValueCase kept[] = {{"MouseWheelReverse", 0}, {"NumDrawingPasses", 3}, {"PevrelZoom", 2},
                               {"SampleRate", 48000}, {"UseStandardRGBColorSpace", 1}};
    for (const sValueCase& c : kept)
        fModel->setFloat(fModel->create(c.fName, Model::kTypeFloat), c.fDefault);
    fModel->setString(fModel->create("CommandLine", Model::kTypeString), "-x", -1);
    fModel->setString(fModel->create("DefaultFont", Model::kTypeString), "other_font", -1);
    writeApp("GUIBoot.lua", "");
    makeWindow();
    for (const sValueCase& c : kept)
    {
        SCOPED_TRACE(c.fName);
        EXPECT_FLOAT_EQ(number(c.fName), c.fDefault);
    }
    EXPECT_EQ(text("CommandLine"), "-x");
    EXPECT_EQ(text("DefaultFont"), "other_font");
}

TEST_F(WindowFixture, TheStandardColourSpaceFileSetsItsDefault)
{
    // Written before makeWindow, since the default is chosen during construction. With no such
    // file it is 0, as kFloatValues lists, so the 1 below can only come from here.
    writeResource("user", "Settings/standard_colorspace.txt", "1");
    writeApp("GUIBoot.lua", "");
    makeWindow();
    EXPECT_FLOAT_EQ(number("UseStandardRGBColorSpace"), 1.0f);
}

TEST_F(WindowFixture, AProductWithoutBootScriptShowsOneAlertAndWorks)
{
    // No GUIBoot.lua is written here; that absence is the case under test.
    makeWindow();
    ASSERT_EQ(fPresenter->fTexts.size(), 1u);
    EXPECT_EQ(fPresenter->fTexts[0], "No GUIBoot found!\n"
                                     "If downloaded, make sure the zip was extracted correctly.\n"
                                     "Otherwise check your installation.");
    EXPECT_FALSE(fWindow->hasBooted());
    EXPECT_EQ(text("MainBackground"), "gen_back.tga");
    // Only the boot script is missing: the script state exists all the same, and run needs it to
    // set PevrelZoom below.
    ASSERT_NE(fWindow->getScriptConnection(), nullptr);
    run("cpp:set('PevrelZoom', 3)");
    fWindow->guiFlush();
    EXPECT_FLOAT_EQ(number("PevrelZoom"), 3.0f);
}

TEST_F(WindowFixture, BootFilesRunInOrderAndAFailingInitFileIsReported)
{
    // Marks must exist before the window is made, because the boot files read it while
    // construction runs them.
    fModel->setFloat(fModel->create("Marks", Model::kTypeFloat), 0);
    // Each file adds a different power of ten, so the sum tells which ones ran: 1 + 10 + 100 =
    // 111. The broken file adds nothing, and a sum of 1 would mean that its error had stopped the
    // files after it.
    writeApp("a_first.luaInit", "cpp:set('Marks', cpp:get('Marks') + 1)");
    writeApp("b_broken.luaInit", "error('init went wrong')");
    writeApp("c_third.luaInit", "cpp:set('Marks', cpp:get('Marks') + 10)");
    writeApp("GUIBoot.lua", "cpp:set('Marks', cpp:get('Marks') + 100)\ncpp:set('MainBackground', 'mine.png')");
    makeWindow();
    EXPECT_FLOAT_EQ(number("Marks"), 111.0f);
    EXPECT_TRUE(fWindow->hasBooted());
    EXPECT_EQ(text("MainBackground"), "mine.png");
    ASSERT_EQ(fPresenter->fTexts.size(), 1u);
    // Only the start of the alert is compared in full, down to the two spaces after the file name.
    // What follows is Lua's own message, of which the test asks only that it contains the script's
    // error text.
    const std::string expected = getFatalErrorText(false) + "cLuaGGUIWindow init caught exception: b_broken.luaInit  " +
                                 "Lua doString exception: ";
    EXPECT_EQ(fPresenter->fTexts[0].substr(0, expected.size()), expected);
    EXPECT_NE(fPresenter->fTexts[0].find("init went wrong"), std::string::npos);
    EXPECT_EQ(getLastGUIError(), fPresenter->fTexts[0]);
}

TEST_F(WindowFixture, AFailingBootScriptIsReportedAndConstructionGoesOn)
{
    // The zoom is set before the error, so finding 4 instead of the default 1 shows that what a
    // script did before it failed is kept, not rolled back.
    writeApp("GUIBoot.lua", "cpp:set('PevrelZoom', 4)\nerror('boot went wrong')");
    makeWindow();
    EXPECT_FALSE(fWindow->hasBooted());
    EXPECT_FLOAT_EQ(number("PevrelZoom"), 4.0f);
    ASSERT_EQ(fPresenter->fTexts.size(), 1u);
    const std::string expected =
        getFatalErrorText(false) + "cLuaGGUIWindow GUIBoot.lua init caught exception: Lua doString exception: ";
    EXPECT_EQ(fPresenter->fTexts[0].substr(0, expected.size()), expected);
    EXPECT_GE(id("PlugWidth"), 0);
    EXPECT_EQ(text("MainBackground"), "gen_back.tga");
}

// The two fonts are chosen independently: with "1x only" the 1x font comes from its image while
// the 2x font is the built-in one, not an enlarged copy of the image. A missing image is no error
// and shows no alert.
TEST_F(WindowFixture, DefaultFontsComeFromTheirImagesOrTheBuiltInFont)
{
    struct sCase
    {
        const char* fLabel;
        bool f1x;
        bool f2x;
    };
    const sCase cases[] = {{"no images", false, false}, {"1x only", true, false}, {"both", true, true}};
    std::unique_ptr<sdFont> builtIn;
    createBuiltInFont(builtIn);
    RenderTest::sStripFont strip;
    strip.height = 20; // unlike the built-in font's height
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.fLabel);
        // Each case needs a product without the images of the case before, so the fixture is set
        // up and torn down by hand inside the loop. The test framework also calls both around the
        // whole test, so the fixture has to bear two SetUps in a row and two TearDowns in a row.
        SetUp();
        writeApp("GUIBoot.lua", "");
        if (c.f1x)
            writeApp("gen_font9.tga", stripFontBytes(strip));
        if (c.f2x)
            writeApp("gen_font9_2x.tga", stripFontBytes(strip));
        makeWindow();
        ASSERT_NE(fWindow->getFont1x(), nullptr);
        ASSERT_NE(fWindow->getFont2x(), nullptr);
        // Height is what tells the fonts apart, which works only while the strip's 20 differs from
        // the built-in font's height.
        const auto isBuiltIn = [&](const std::unique_ptr<sdFont>& iFont) {
            return getFontHeight(iFont) == getFontHeight(builtIn);
        };
        EXPECT_EQ(isBuiltIn(fWindow->getFont1x()), !c.f1x);
        EXPECT_EQ(isBuiltIn(fWindow->getFont2x()), !c.f2x);
        // Compares pointers, not heights: the default font is one of the window's own two fonts,
        // picked by isRetina, and it is valid only as long as the window owns that font.
        EXPECT_EQ(fWindow->getDefaultFont(),
                  fWindow->isRetina() ? fWindow->getFont2x().get() : fWindow->getFont1x().get());
        EXPECT_TRUE(fPresenter->fTexts.empty());
        TearDown();
    }
}

// A default font whose image is broken gives the built-in font, as a missing
// one does, and the product's author hears of it once, however often the
// editor is made again.
TEST_F(WindowFixture, ABrokenDefaultFontImageGivesTheBuiltInFontAndIsToldOnce)
{
    // Has to exist before the first makeWindow, which loads the font and raises the event.
    const PevrelTest::cHeardHostEvents heard;
    std::unique_ptr<sdFont> builtIn;
    createBuiltInFont(builtIn);
    writeApp("GUIBoot.lua", "");
    writeApp("gen_font9.tga", "no font strip");
    // The second round makes the editor again with the same broken image. The list compared at the
    // end must hold exactly one text, so a second report would fail the test.
    for (int i = 0; i < 2; ++i)
    {
        makeWindow();
        ASSERT_NE(fWindow->getFont1x(), nullptr);
        EXPECT_EQ(getFontHeight(fWindow->getFont1x()), getFontHeight(builtIn));
    }
    EXPECT_EQ(heard.texts(eHostEvent::ImageRefused),
              std::vector<std::string>{"\"gen_font9.tga\" was refused: it is no PNG, BMP or TGA image"});
}

// The function is static, so no window or fixture is needed. It turns gibibytes into bytes and has
// to limit the product before converting it, as converting a float outside the range of int32_t is
// undefined in C++.
TEST(WindowCacheSize, ResourceCacheMaximumIsTheSinglePrecisionProductKeptIn32Bits)
{
    struct sCase
    {
        float fGibibytes;
        int32_t fBytes;
    };
    // 1.5 gives 1610612736, which still fits; 2.0 gives 2147483648, one more than int32_t holds,
    // so it becomes the maximum, as infinity does. Negative sizes become 0, and a value that is no
    // number gives the default of 0.2. As a float, 0.2 is slightly above a fifth, so its product
    // is 214748368, not 214748364.
    const sCase cases[] = {
        {0.2f, static_cast<int32_t>(0.2f * 1024.0f * 1024.0f * 1024.0f)},
        {1.0f, 1073741824},
        {0.0f, 0},
        {-1.0f, 0},
        {1.5f, 1610612736},
        {2.0f, std::numeric_limits<int32_t>::max()},
        {1e30f, std::numeric_limits<int32_t>::max()},
        {std::numeric_limits<float>::infinity(), std::numeric_limits<int32_t>::max()},
        {std::nanf(""), static_cast<int32_t>(0.2f * 1024.0f * 1024.0f * 1024.0f)},
    };
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.fGibibytes);
        EXPECT_EQ(cLuaGGUIWindow::resourceCacheMaxBytes(c.fGibibytes), c.fBytes);
    }
    // Not the exact fifth: the product is formed in single precision.
    EXPECT_NE(cLuaGGUIWindow::resourceCacheMaxBytes(0.2f), 214748364);
}

// The counters are script globals set once at boot. They reach 2 in the second round only if the
// script state survives closing and each hook runs exactly once per round.
TEST_F(WindowFixture, OpenAndCloseRunTheirHooksAndTellTheModel)
{
    writeApp("GUIBoot.lua", "opened, closed = 0, 0\n"
                            "function openWindow() opened = opened + 1 end\n"
                            "function closeWindow() closed = closed + 1 end\n");
    makeWindow();
    for (int round = 1; round <= 2; ++round)
    {
        SCOPED_TRACE(round);
        fWindow->openWindow(nullptr, nullptr);
        EXPECT_FLOAT_EQ(number("GuiWindowIsOpen"), 1.0f);
        // Closing drops the back buffer, as the zero widths below show, so every round has to give
        // the size and the retina state again after opening.
        fWindow->setSize(40, 30);
        fWindow->setRetina(true, false);
        // The window's size is logical; the retina back buffer has twice
        // the pixels.
        EXPECT_EQ(fWindow->getBackBufferWidth(), 40);
        EXPECT_EQ(fWindow->getBackBuffer().getPixelWidth(), 80);
        fWindow->closeWindow();
        EXPECT_FLOAT_EQ(number("GuiWindowIsOpen"), 0.0f);
        EXPECT_EQ(fWindow->getBackBufferWidth(), 0);
        EXPECT_EQ(fWindow->getBackBuffer().getWidth(), 0);
        const auto counts = run("return opened, closed");
        EXPECT_EQ(counts.at(0).asNumber(), round);
        EXPECT_EQ(counts.at(1).asNumber(), round);
    }
    EXPECT_TRUE(fPresenter->fTexts.empty());
}

// A hook's error must not cut short the work around it: after closeWindow fails, the model still
// says closed and the back buffer is still released. The alerts come in the order of the calls,
// one for each hook.
TEST_F(WindowFixture, FailingOpenAndCloseHooksAreReportedAndTheWindowGoesOn)
{
    writeApp("GUIBoot.lua", "function openWindow() error('no open') end\n"
                            "function closeWindow() error('no close') end\n");
    makeWindow();
    fWindow->openWindow(nullptr, nullptr);
    fWindow->setSize(10, 10);
    fWindow->setRetina(false, false);
    fWindow->closeWindow();
    ASSERT_EQ(fPresenter->fTexts.size(), 2u);
    EXPECT_NE(fPresenter->fTexts[0].find("cLuaGGUIWindow openWindow caught exception: "), std::string::npos);
    EXPECT_NE(fPresenter->fTexts[1].find("cLuaGGUIWindow closeWindow caught exception: "), std::string::npos);
    EXPECT_FLOAT_EQ(number("GuiWindowIsOpen"), 0.0f);
    EXPECT_EQ(fWindow->getBackBufferWidth(), 0);
}

TEST_F(WindowFixture, TheTextEditorWritesItsTextAndState)
{
    writeApp("GUIBoot.lua", "");
    makeWindow();
    // The second argument says whether editing has ended, so TextEditorIsEditing is its opposite.
    // The text arrives as UTF-16 and is stored as UTF-8: the single unit U+00E9 becomes the two
    // bytes C3 A9.
    fWindow->textEditorChanged(u"caf\u00e9", false);
    EXPECT_EQ(text("TextEditorText"), "caf\xc3\xa9");
    EXPECT_FLOAT_EQ(number("TextEditorIsEditing"), 1.0f);
    fWindow->textEditorChanged(u"done", true);
    EXPECT_EQ(text("TextEditorText"), "done");
    EXPECT_FLOAT_EQ(number("TextEditorIsEditing"), 0.0f);
}

TEST_F(WindowFixture, DestructionRunsCloseAppAndContainsItsFailure)
{
    fModel->setFloat(fModel->create("AppClosed", Model::kTypeFloat), 0);
    // The mark is set before the error, so it proves that the hook ran. It lives in the model,
    // which the test still holds after the window is gone.
    writeApp("GUIBoot.lua", "function closeApp() cpp:set('AppClosed', 1) error('no close') end");
    makeWindow();
    // The destructor has to catch the script's error itself: destructors are noexcept by default,
    // so an exception leaving one would end the process before this check could report it.
    EXPECT_NO_THROW(fWindow.reset());
    EXPECT_FLOAT_EQ(number("AppClosed"), 1.0f);
    ASSERT_EQ(fPresenter->fTexts.size(), 1u);
    EXPECT_NE(fPresenter->fTexts[0].find("cLuaGGUIWindow ~cLuaGGUIWindow() caught exception: "), std::string::npos);
}

TEST_F(WindowFixture, APartlyBuiltWindowStaysUsable)
{
    // A full store makes construction fail early: no script state, no fonts.
    fModel = Model::createStore(8);
    // The fixture's handles came from the store just replaced, so both are made again from the new
    // one before the window is built on it.
    fFirst = fModel->createObserverHandle(nullptr, false);
    fSecond = fModel->createObserverHandle(nullptr, false);
    writeApp("GUIBoot.lua", "");
    makeWindow();
    ASSERT_EQ(fPresenter->fTexts.size(), 1u);
    EXPECT_NE(fPresenter->fTexts[0].find("cLuaGGUIWindow cLuaGGUIWindow() caught exception: "), std::string::npos);
    // With neither a script connection nor a font, each window method called below has to cope
    // with both being null.
    EXPECT_EQ(fWindow->getScriptConnection(), nullptr);
    EXPECT_EQ(fWindow->getDefaultFont(), nullptr);
    PlugWrap::tDirtyRects dirty;
    bool retina = true;
    // draw is called before any size is set and again after setSize, to cover both states. The
    // reset stands inside the block so that destroying a window without a script state is covered
    // as well.
    EXPECT_NO_THROW({
        fWindow->openWindow(nullptr, nullptr);
        fWindow->mouseDown(1, 1, 0);
        fWindow->idle();
        fWindow->draw(0, 0, 10, 10, dirty, 1.0f, retina);
        fWindow->setSize(10, 10);
        fWindow->draw(0, 0, 10, 10, dirty, 1.0f, retina);
        fWindow->keyPressed("a");
        fWindow->mouseWheelMove(1, 1, 0, 1, false);
        fWindow->filesDropped(1, 1, {u"/x"});
        fWindow->pollKeyStates();
        fWindow->textEditorChanged(u"x", true);
        EXPECT_EQ(fWindow->flush(), 0);
        fWindow->closeWindow();
        fWindow.reset();
    });
    // Still only the alert from construction: calls that find no script state do nothing quietly
    // instead of reporting it again.
    EXPECT_EQ(fPresenter->fTexts.size(), 1u);
}

} // namespace
} // namespace GUIWindowTest
