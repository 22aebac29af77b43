// The drawing-resource and automation script functions as scripts call them:
// bitmap and font pairs in the window's tables, sizes and text extents, the
// repaint wish, and gestures reaching the instance.
#include "GUI/GUIBitmap.h"
#include "GUI/GUIResourceCreators.h"
#include "GUIFakes.h"
#include "GUIImageFiles.h"
#include "GUIWindowFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using GUIWindowTest::cGestureInstance;
using GUIWindowTest::cRecordingFrame;
using GUIWindowTest::WindowFixture;

// Tests write their files first, then call boot(), then drive the window through Lua. Alerts end
// up in fPresenter->fTexts, so an empty list there means that nothing was reported.
class ResourceFixture : public WindowFixture
{
protected:
    // Installs the resource creators before the window exists, and boots from a script that
    // declares no primitives, so the bitmap and font tables hold only what a test loads.
    void boot()
    {
        installGUIResourceCreators();
        writeApp("GUIBoot.lua", "GUIPrimitivesN = 0\nGUIPrimitives = {}");
        fWindow = std::make_unique<cLuaGGUIWindow>(&fInstance, fModel, fFirst, fSecond, nullptr);
    }

    // Colours each pixel by position: x = 3, y = 5 gives 0xFF000035. Values are distinct only
    // while y stays below 16; in a taller image (0, 16) and (1, 0) come out the same.
    void writeImage(const std::string& iName, int iWidth, int iHeight)
    {
        writeApp(iName, GUIWindowTest::pngFileBytes(iWidth, iHeight, [](int x, int y) {
                     return 0xFF000000u | static_cast<uint32_t>(x * 16 + y);
                 }));
    }

    /// Logical and pixel width of table entry k.
    std::pair<int32_t, int32_t> entryWidth(size_t iEntry)
    {
        // at() throws for an entry beyond the table, so an absent twin fails the test instead of
        // reading past the end. Both widths are copied into the pair while the scope object still
        // holds the bitmap.
        cUseCachedResourceInScope<cPevrelGUIBitmap> bitmap(fWindow->getBitmapTable().at(iEntry), false);
        return {bitmap->fCanvas.getWidth(), bitmap->fCanvas.getPixelWidth()};
    }

    // at(0) throws when the chunk returned nothing, which is what a failed script function gives,
    // so a failure cannot pass for a number.
    double number(const std::string& iChunk) { return run("return " + iChunk).at(0).asNumber(); }

    // boot() hands its address to the window; the gesture test reads the recorded calls back from
    // it.
    cGestureInstance fInstance;
};

TEST_F(ResourceFixture, BitmapsArriveInPairsWithTheirHighDensityTwin)
{
    struct sCase
    {
        const char* fName;
        std::vector<std::pair<const char*, int>> fFiles; ///< name, width (height 8)
        const char* fRequest;
        // Expected script id, where -1 means that no bitmap was made and the table checks are
        // skipped.
        int fId;
        // True when both table entries must be the very same resource, not merely equal sizes.
        bool fTwinIsSame;
        std::pair<int32_t, int32_t> fTwinWidth; ///< logical, pixels
        int32_t fNormalPixelWidth;
    };
    // The twin keeps the normal bitmap's logical width but has twice the pixels whenever it is a
    // resource of its own. "knob|resize 4 4" turns an 8 pixel file into a 4 pixel normal bitmap
    // and a twin of 8 pixels shown as 4. With only a 16 pixel _2x file, the normal bitmap is made
    // at 8. A plain file without a twin fills both entries itself.
    const sCase kCases[] = {
        {"normal only", {{"knob.png", 8}}, "knob", 0, true, {8, 8}, 8},
        {"with a _2x file", {{"knob.png", 8}, {"knob_2x.png", 16}}, "knob", 0, false, {8, 16}, 8},
        {"resized", {{"knob.png", 8}}, "knob|resize 4 4", 0, false, {4, 8}, 4},
        {"nine-slice doubled", {{"panel__tr.png", 8}}, "panel__tr", 0, false, {8, 16}, 8},
        {"only _2x", {{"solo_2x.png", 16}}, "solo", 0, false, {8, 16}, 8},
        {"missing", {}, "nothing", -1, false, {0, 0}, 0},
    };
    for (const sCase& test : kCases)
    {
        SCOPED_TRACE(test.fName);
        // Run by hand for each row, on top of the calls gtest makes around the whole body. Both
        // SetUp and TearDown therefore have to tolerate running twice in a row.
        SetUp();
        for (const auto& [name, width] : test.fFiles)
            writeImage(name, width, width);
        boot();
        const std::string call = std::string("cppProc.loadBitmap('app', '") + test.fRequest + "', true)";
        EXPECT_EQ(number(call), test.fId);
        if (test.fId >= 0)
        {
            // Held by reference, so the size check after the repeated request sees any entry that
            // request might have added.
            const tGUIResourceTable& table = fWindow->getBitmapTable();
            // Has to stop the test on failure, because the next lines index both entries directly.
            ASSERT_EQ(table.size(), 2u);
            EXPECT_EQ(table[0] == table[1], test.fTwinIsSame);
            EXPECT_EQ(entryWidth(0).second, test.fNormalPixelWidth);
            EXPECT_EQ(entryWidth(1), test.fTwinWidth);
            // The same request again finds its pair.
            EXPECT_EQ(number(call), test.fId);
            EXPECT_EQ(table.size(), 2u);
        }
        // Holds for the missing file too: its only sign is the -1 result, not an alert.
        EXPECT_TRUE(fPresenter->fTexts.empty());
        TearDown();
    }
}

TEST_F(ResourceFixture, SizesAndFrameCountsAreOfOneFrame)
{
    // Four frames stacked in a 10 by 40 image make each frame 40 / 4 = 10 high, hence the size 10,
    // 10 below.
    writeImage("strip__fc4.png", 10, 40);
    boot();
    // A failed load must not use up table entries, or the strip loaded next would not get id 0.
    EXPECT_EQ(number("cppProc.loadBitmap('app', 'other', true)"), -1);
    EXPECT_EQ(number("cppProc.loadBitmap('app', 'strip__fc4', true)"), 0);
    EXPECT_EQ(run("return cppProc.getBitmapSize(0)"), (Diluculum::LuaValueList{10, 10}));
    EXPECT_EQ(number("cppProc.getBitmapFrameCount(0)"), 4);
    EXPECT_TRUE(fPresenter->fTexts.empty());

    struct sBad
    {
        const char* fCall;
        const char* fMessage;
    };
    // The one loaded pair fills entries 0 and 1. Ids -1, 2 and 40 lie outside the table, while 1
    // lies inside it but is the twin's entry, which scripts may not name, so it fails with a
    // different message.
    const sBad kBad[] = {
        {"cppProc.getBitmapSize(-1)", "no such bitmap id!"},
        {"cppProc.getBitmapSize(2)", "no such bitmap id!"},
        {"cppProc.getBitmapFrameCount(40)", "no such bitmap id!"},
        {"cppProc.getBitmapSize(1)", "getPotentialRetinaResource() unexpected id"},
    };
    for (const sBad& test : kBad)
    {
        SCOPED_TRACE(test.fCall);
        // Cleared for each row so that the count of one below belongs to this call alone.
        fPresenter->fTexts.clear();
        EXPECT_TRUE(run(std::string("return ") + test.fCall).empty());
        ASSERT_EQ(fPresenter->fTexts.size(), 1u);
        EXPECT_NE(fPresenter->fTexts[0].find(test.fMessage), std::string::npos);
    }
}

TEST_F(ResourceFixture, FontsArriveInPairsAndMeasureText)
{
    RenderTest::sStripFont strip;
    writeApp("plain.tga", GUIWindowTest::stripFontBytes(strip));
    writeApp("sharp.tga", GUIWindowTest::stripFontBytes(strip));
    // Changed only after the first two files are written, so just the _2x file has the height of
    // 20.
    strip.height = 20;
    writeApp("sharp_2x.tga", GUIWindowTest::stripFontBytes(strip));
    boot();

    // No font loaded yet: id 0 has nothing to measure with.
    EXPECT_TRUE(run("return cppProc.getTextExtent('AB')").empty());
    // Checked before any font is loaded; the later calls add no check of the alert list.
    ASSERT_EQ(fPresenter->fTexts.size(), 1u);
    EXPECT_NE(fPresenter->fTexts[0].find("no such font id!"), std::string::npos);

    EXPECT_EQ(number("cppProc.loadFont('app', 'missing', true)"), -1);
    EXPECT_EQ(number("cppProc.loadFont('app', 'plain', true)"), 0);
    // Ids advance by two because each font takes a pair of entries: 'plain' has 0 and 1, 'sharp'
    // has 2 and 3. The missing font before them took none.
    EXPECT_EQ(number("cppProc.loadFont('app', 'sharp', true)"), 2);
    const tGUIResourceTable& fonts = fWindow->getFontTable();
    ASSERT_EQ(fonts.size(), 4u);
    EXPECT_EQ(fonts[0], fonts[1]);
    EXPECT_NE(fonts[2], fonts[3]);

    const Diluculum::LuaValueList plain = run("return cppProc.getTextExtent('AB')");
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_GT(plain[0].asNumber(), 0.0);
    // Leaving out the font id means id 0, so both calls must agree.
    EXPECT_EQ(run("return cppProc.getTextExtent('AB', 0)"), plain);
    // Spacing widens; the default font measures differently from the strip.
    EXPECT_GT(run("return cppProc.getTextExtent('AB', 0, 5)").at(0).asNumber(), plain[0].asNumber());
    EXPECT_NE(run("return cppProc.getTextExtent('AB', -1)"), plain);
    // A width limit wraps words onto more lines.
    const double oneLine = run("return cppProc.getTextExtent('AB AB AB AB', 0)").at(1).asNumber();
    EXPECT_GT(run("return cppProc.getTextExtent('AB AB AB AB', 0, 0, 8)").at(1).asNumber(), oneLine);
    // Measured after the UTF-8 to Latin-1 conversion: a character beyond
    // Latin-1 is the one marker byte.
    EXPECT_EQ(run("return cppProc.getTextExtent('\\226\\130\\172', 0)"),
              run("return cppProc.getTextExtent('\\1', 0)"));
}

TEST_F(ResourceFixture, WantRepaintQueuesOnlyWithAFrame)
{
    boot();
    cRecordingFrame frame;
    fWindow->setSize(40, 30);
    fWindow->openWindow(nullptr, &frame);
    PlugWrap::tDirtyRects areas;
    bool retina = false;
    fWindow->draw(0, 0, 40, 30, areas, 1.0f, retina);
    fWindow->flushDirtyRects();
    // The frame goes; the back buffer stays.
    fWindow->openWindow(nullptr, nullptr);
    // A marker rectangle: without a frame both script calls must leave the pending list exactly as
    // it is, neither adding to it nor clearing it.
    fWindow->addDirtyRect(1, 1, 1, 1);
    run("cppProc.wantRepaint()");
    run("cppProc.wantRepaint(10, 10, 5, 5)");
    EXPECT_EQ(fWindow->getPendingRects(), (tDirtyRectList{{1, 1, 1, 1}}));

    fWindow->openWindow(nullptr, &frame);
    // Fractions are cut off, not rounded: 10.9 becomes 10 and 5.5 becomes 5. The marker from
    // before is no longer pending at this point.
    run("cppProc.wantRepaint(10.9, 10.9, 5.5, 5.5)");
    EXPECT_EQ(fWindow->getPendingRects(), (tDirtyRectList{{10, 10, 5, 5}}));
    // Three arguments do not make a rectangle, so the count stays at one.
    run("cppProc.wantRepaint(1, 2, 3)");
    EXPECT_EQ(fWindow->getPendingRects().size(), 1u);
    fWindow->addDirtyRect(1, 1, 1, 1);
    // Without arguments the whole 40 by 30 window is requested, and that one rectangle takes the
    // place of the smaller ones it covers.
    run("cppProc.wantRepaint()");
    EXPECT_EQ(fWindow->getPendingRects(), (tDirtyRectList{{0, 0, 40, 30}}));
    EXPECT_TRUE(fPresenter->fTexts.empty());
}

TEST_F(ResourceFixture, GesturesReachTheInstanceForKnownNames)
{
    boot();
    fModel->setFloat(fModel->create("Gain", Model::kTypeFloat), 0.25f);
    // The set call passes only a name; the value the instance receives is the one in the model,
    // 0.25. The unknown name at the end must produce neither a gesture nor an alert.
    run("cppProc.beginEditAutomationParam('Gain')\n"
        "cppProc.setEditAutomationParam('Gain')\n"
        "cppProc.endEditAutomationParam('Gain')\n"
        "cppProc.beginEditAutomationParam('NoSuchParam')");
    const std::string gain = std::to_string(id("Gain"));
    // The expected value goes through std::to_string just as in the recording instance, so both
    // sides read 0.250000.
    EXPECT_EQ(fInstance.fCalls,
              (std::vector<std::string>{"begin " + gain, "set " + gain + " " + std::to_string(0.25f), "end " + gain}));
    EXPECT_TRUE(fPresenter->fTexts.empty());
}

TEST_F(ResourceFixture, BitmapsFromWavesAreNotMade)
{
    boot();
    // Numeric arguments give a quiet -1, whereas the string in the next call is an error: no
    // result and one alert.
    EXPECT_EQ(number("cppProc.createBitmapFromWav(0, 0, 0)"), -1);
    EXPECT_TRUE(run("return cppProc.createBitmapFromWav('x', 0, 0)").empty());
    EXPECT_EQ(fPresenter->fTexts.size(), 1u);
}

} // namespace
