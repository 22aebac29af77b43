// The drawing pass: dirty rectangles merged and flushed as repaint requests,
// the passes of a paint, draw modes, the retina choice, failures, the
// background and the timing probe, over a booted fixture window and a frame
// that records repaints.
#include "GUI/GUIDrawingPass.h"
#include "GUI/GUIResourceCreators.h"
#include "GUIFakes.h"
#include "GUIImageFiles.h"
#include "GUIWindowFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using GUIWindowTest::cRecordingFrame;
using GUIWindowTest::cSteppedClock;
using GUIWindowTest::WindowFixture;

// The rectangles of fAdded go one by one into an empty list for a 100 x 50 window; fList is the
// expected list, order included.
struct sAddCase
{
    const char* fName;
    std::vector<sdRect> fAdded;
    std::vector<sdRect> fList;
};

TEST(DirtyRects, OverlapsMergeAndOthersQueueInOrder)
{
    // Clipping example: {-5, -5, 10, 200} spans x -5 to 5 and y -5 to 195, which leaves {0, 0, 5,
    // 50}. In the far-off case the right edge, 2147483000 + 2147483000, is more than a 32-bit int
    // holds, so a plain sum could turn negative and pass for a rectangle near the window. In the
    // last case the third rectangle joins the second as x 5 to 12; the fourth, x 1 to 6, then
    // meets both entries and leaves one.
    const sAddCase kCases[] = {
        {"overlapping merge", {{0, 0, 10, 10}, {5, 5, 10, 10}}, {{0, 0, 15, 15}}},
        {"disjoint stay apart", {{0, 0, 10, 10}, {20, 0, 5, 5}}, {{0, 0, 10, 10}, {20, 0, 5, 5}}},
        {"a shared edge is no overlap", {{0, 0, 10, 10}, {10, 0, 10, 10}}, {{0, 0, 10, 10}, {10, 0, 10, 10}}},
        {"outside is ignored", {{100, 0, 10, 10}, {-10, 0, 10, 10}, {0, 50, 5, 5}}, {}},
        {"clipped to the window", {{-5, -5, 10, 200}}, {{0, 0, 5, 50}}},
        {"far-off edges do not wrap", {{2147483000, 0, 2147483000, 10}, {-2147483000, 0, 2147483000, 10}}, {}},
        // The walk does not look back: (0,0) is passed before the grown
        // rectangle reaches it.
        {"passed entries are not tested again",
         {{0, 0, 4, 4}, {10, 0, 4, 4}, {8, 0, 4, 4}, {3, 0, 7, 2}},
         {{0, 0, 14, 4}}},
        {"one walk only", {{0, 0, 2, 2}, {10, 0, 2, 2}, {5, 0, 6, 2}, {1, 0, 5, 2}}, {{0, 0, 12, 2}}},
    };
    for (const sAddCase& test : kCases)
    {
        SCOPED_TRACE(test.fName);
        tDirtyRectList list;
        for (const sdRect& rect : test.fAdded)
            addDirtyRectTo(list, rect, 100, 50);
        EXPECT_EQ(list, test.fList);
    }
}

/// A window over a GUIBoot.lua whose draw logs its clip globals and leaves
/// the program P, 40 x 30 logical, opened on a recording frame, settled
/// (nothing pending, nothing to repaint).
class DrawFixture : public WindowFixture
{
protected:
    // The extra script runs after the default one, so it can replace P or define another draw().
    void boot(const std::string& iExtraScript = "")
    {
        installGUIResourceCreators();
        writeApp("GUIBoot.lua", "P = {}\n"
                                "passes = ''\n"
                                "function draw()\n"
                                "  passes = passes .. clipX1 .. ',' .. clipY1 .. ',' .. clipX2 .. ',' .. clipY2 .. ';'\n"
                                "  GUIPrimitivesN = #P\n"
                                "  GUIPrimitives = P\n"
                                "end\n" +
                                    iExtraScript);
        makeWindow();
        fWindow->setSize(40, 30);
        fWindow->openWindow(nullptr, &fFrame);
        // The first paint and the flush deal with whatever opening the window queued; the second
        // paint uses up the repaint list that the flush may have filled. Without this, a test's
        // first paint could find rectangles it did not queue.
        paint(0, 0, 40, 30);
        fWindow->flushDirtyRects();
        paint(0, 0, 40, 30);
        // The paints above also left traces in the frame's record and in the script's log, so both
        // are emptied last.
        fFrame.fRepaints.clear();
        run("passes = ''");
    }

    // The returned areas point into the window's back buffer and hold no copy, so look at their
    // pixels before painting again.
    PlugWrap::tDirtyRects paint(int iX, int iY, int iW, int iH, float iScale = 1.0f)
    {
        PlugWrap::tDirtyRects areas;
        bool retina = false;
        fWindow->draw(iX, iY, iW, iH, areas, iScale, retina);
        fRetina = retina;
        return areas;
    }

    std::string passes() { return run("return passes").at(0).asString(); }
    void setNumber(const char* iName, float iValue) { fModel->setFloat(id(iName), iValue); }
    // Coordinates are back buffer pixels, not logical ones: at density 2 the logical point (5, 5)
    // starts at pixel (10, 10). Nothing checks the range.
    uint32_t pixel(int32_t iX, int32_t iY) const
    {
        const sdCanvas& canvas = fWindow->getBackBuffer();
        return canvas.getPixels()[static_cast<size_t>(iY) * static_cast<size_t>(canvas.getPixelWidth()) +
                                  static_cast<size_t>(iX)];
    }
    // The flush moves the rectangles from the pending list to the repaint list, which is the one
    // the next paint reads. The recording frame only notes the requests, so no paint happens until
    // the test calls for it.
    void queue(const std::vector<sdRect>& iRects)
    {
        for (const sdRect& rect : iRects)
            fWindow->addDirtyRect(rect.x, rect.y, rect.w, rect.h);
        fWindow->flushDirtyRects();
    }

    cRecordingFrame fFrame;
    bool fRetina = false;
};

TEST_F(DrawFixture, AFlushSendsEachRectangleUntilThereAreMoreThanThePassLimit)
{
    boot();
    for (int count : {20, 21})
    {
        SCOPED_TRACE(count);
        fFrame.fRepaints.clear();
        // The x position rises by one and y alternates between 0 and 20, so no two rectangles
        // overlap and the list keeps every one. With 21 of them the box runs from (0, 0) to (21,
        // 21), the single request expected below.
        for (int i = 0; i < count; ++i)
            fWindow->addDirtyRect(i, i % 2 * 20, 1, 1);
        fWindow->flushDirtyRects();
        if (count == 20)
            EXPECT_EQ(fFrame.fRepaints.size(), 20u);
        else
            EXPECT_EQ(fFrame.fRepaints, (std::vector<sdRect>{{0, 0, 21, 21}}));
        EXPECT_TRUE(fWindow->getPendingRects().empty());
        // A whole-window paint empties the repaint list before the next count.
        paint(0, 0, 40, 30);
    }
}

TEST_F(DrawFixture, WithoutAFrameRectanglesWaitForTheNextFrame)
{
    boot();
    // Reopening without a frame leaves the flush nobody to send to, so the rectangle has to stay
    // pending.
    fWindow->openWindow(nullptr, nullptr);
    fWindow->addDirtyRect(1, 1, 2, 2);
    fWindow->flushDirtyRects();
    EXPECT_EQ(fWindow->getPendingRects(), (tDirtyRectList{{1, 1, 2, 2}}));
    EXPECT_TRUE(fFrame.fRepaints.empty());
    // Opening the editor sends what waited.
    fWindow->openWindow(nullptr, &fFrame);
    EXPECT_EQ(fFrame.fRepaints, (std::vector<sdRect>{{1, 1, 2, 2}}));
    EXPECT_TRUE(fWindow->getPendingRects().empty());
}

TEST_F(DrawFixture, PaintsChooseTheirPasses)
{
    // fPasses is the log the script writes, one "x1,y1,x2,y2;" per run of draw() with exclusive
    // ends: the rectangle {1, 1, 2, 2} logs "1,1,3,3;". fAreas is how many areas reach the frame.
    struct sCase
    {
        const char* fName;
        std::vector<sdRect> fQueued;
        sdRect fPaint;
        bool fSinglePass;
        const char* fPasses;
        size_t fAreas;
    };
    // The two queued rectangles have the bounding box (1, 1) to (12, 12). A paint of {2, 2, 5, 5}
    // lies inside it and can be served from the list, while {20, 20, 5, 5} lies outside, so the
    // list says nothing about it and the whole window is drawn.
    const sCase kCases[] = {
        {"the whole window discards the list", {{1, 1, 2, 2}, {10, 10, 2, 2}}, {0, 0, 40, 30}, false, "0,0,40,30;", 1},
        {"inside the box draws the list", {{1, 1, 2, 2}, {10, 10, 2, 2}}, {2, 2, 5, 5}, false,
         "1,1,3,3;10,10,12,12;", 2},
        {"outside the box draws everything", {{1, 1, 2, 2}, {10, 10, 2, 2}}, {20, 20, 5, 5}, false, "0,0,40,30;", 1},
        {"nothing queued draws everything", {}, {2, 2, 5, 5}, false, "0,0,40,30;", 1},
        {"single pass runs the script once over the box", {{1, 1, 2, 2}, {10, 10, 2, 2}}, {2, 2, 5, 5}, true,
         "1,1,12,12;", 1},
    };
    boot();
    for (const sCase& test : kCases)
    {
        SCOPED_TRACE(test.fName);
        setNumber("ForceDoOneLuaPass", test.fSinglePass ? 1.0f : 0.0f);
        run("passes = ''");
        queue(test.fQueued);
        const PlugWrap::tDirtyRects areas = paint(test.fPaint.x, test.fPaint.y, test.fPaint.w, test.fPaint.h);
        EXPECT_EQ(passes(), test.fPasses);
        EXPECT_EQ(areas.size(), test.fAreas);
        // Whichever way was chosen, the paint uses up the list, so no case inherits rectangles
        // from the one before.
        EXPECT_TRUE(fWindow->getRepaintRects().empty());
    }
}

TEST_F(DrawFixture, SinglePassRendersTheProgramPerListedRectangle)
{
    // The fill is half transparent, so a rectangle filled more often than the other would come out
    // brighter, and the equality below would fail.
    boot("P = {1002, 0, 0, 40, 30, 0xFFFFFF, 0.5, 0, 0}");
    setNumber("ForceDoOneLuaPass", 1.0f);
    queue({{1, 1, 2, 2}, {10, 10, 2, 2}});
    paint(2, 2, 5, 5);
    // Between the two rectangles the box's pixels were made opaque but not
    // filled: the fill only reached the listed rectangles.
    EXPECT_EQ(pixel(1, 1) & 0xFFFFFF, pixel(10, 10) & 0xFFFFFF);
    EXPECT_NE(pixel(1, 1) & 0xFFFFFF, pixel(5, 5) & 0xFFFFFF);
}

TEST_F(DrawFixture, DrawModesSkipRenderingOrHandingOver)
{
    boot("P = {1002, 0, 0, 40, 30, 0x00FF00, 1, 0, 0}");
    struct sCase
    {
        float fMode;
        bool fScriptRuns;
        size_t fAreas;
    };
    // Mode 1 runs the script but hands nothing over, mode 2 hands over without running it, mode 3
    // does neither. Mode 0 comes last to show that normal drawing returns.
    for (const sCase& test : {sCase{1, true, 0}, sCase{2, false, 1}, sCase{3, false, 0}, sCase{0, true, 1}})
    {
        SCOPED_TRACE(test.fMode);
        setNumber("PevrelDrawPerf", test.fMode);
        run("passes = ''");
        queue({{1, 1, 2, 2}});
        const PlugWrap::tDirtyRects areas = paint(1, 1, 2, 2);
        EXPECT_EQ(passes().empty(), !test.fScriptRuns);
        EXPECT_EQ(areas.size(), test.fAreas);
        // The list is used up even in the modes that hand nothing over.
        EXPECT_TRUE(fWindow->getRepaintRects().empty());
    }
}

TEST_F(DrawFixture, AreasPointAtOpaquePassPixels)
{
    boot("P = {1002, 0, 0, 40, 30, 0x0000FF, 0.5, 0, 0}");
    queue({{4, 3, 6, 5}});
    const PlugWrap::tDirtyRects areas = paint(4, 3, 6, 5);
    ASSERT_EQ(areas.size(), 1u);
    const PlugWrap::cPixelArea& area = areas[0];
    EXPECT_EQ((sdRect{area.fX, area.fY, area.fW, area.fH}), (sdRect{4, 3, 6, 5}));
    // The stride is that of the whole buffer, 160 bytes, not the 24 bytes of the area's own six
    // pixels.
    EXPECT_EQ(area.fRowStride, 40 * 4);
    // The pointer counts 32-bit pixels: row 3, column 4 is 3 * 40 + 4 = 124 pixels from the start.
    EXPECT_EQ(area.fPixels, fWindow->getBackBuffer().getPixels() + 3 * 40 + 4);
    // The program's colour has alpha 0.5, yet the pixels handed over must have full alpha.
    for (int y = 3; y < 8; ++y)
        for (int x = 4; x < 10; ++x)
            EXPECT_EQ(pixel(x, y) >> 24, 0xFFu);
}

TEST_F(DrawFixture, RetinaFollowsTheOverrideOrZoomTimesScale)
{
    struct sCase
    {
        float fOverride, fZoom, fScale;
        bool fRetina;
    };
    // An override of 1 or 0 decides alone, so {0, 2, 2} stays off although zoom times scale is 4.
    // At -1 the product has to be above 1: 1 * 1.5 turns retina on, while 0.5 * 2 = 1 does not.
    const sCase kCases[] = {
        {1, 1, 1, true}, {-1, 1, 1.5f, true}, {-1, 1, 1, false}, {0, 2, 2, false}, {-1, 0.5f, 2, false},
    };
    boot();
    for (const sCase& test : kCases)
    {
        SCOPED_TRACE(testing::Message() << test.fOverride << " " << test.fZoom << " " << test.fScale);
        setNumber("PevrelRetinaOverride", test.fOverride);
        setNumber("PevrelZoom", test.fZoom);
        const PlugWrap::tDirtyRects areas = paint(0, 0, 40, 30, test.fScale);
        EXPECT_EQ(fRetina, test.fRetina);
        // The same window is used throughout, so the buffer must also shrink back from 80 to 40
        // pixels when retina goes off.
        EXPECT_EQ(fWindow->getBackBuffer().getPixelWidth(), test.fRetina ? 80 : 40);
        ASSERT_EQ(areas.size(), 1u);
        EXPECT_EQ(areas[0].fW, test.fRetina ? 80 : 40);
    }
}

TEST_F(DrawFixture, MissingProgramsEndTheDrawAndKeepTheRepaintList)
{
    struct sCase
    {
        const char* fScript;
        const char* fMessage;
    };
    // A negative count is treated like a missing one. The last program is well formed as far as
    // count and table go, and fails only when its opcode is looked up.
    const sCase kCases[] = {
        {"function draw() GUIPrimitivesN = nil; GUIPrimitives = {} end", "draw() missing GUIPrimitivesN!"},
        {"function draw() GUIPrimitivesN = -1; GUIPrimitives = {} end", "draw() missing GUIPrimitivesN!"},
        {"function draw() GUIPrimitivesN = 0; GUIPrimitives = 5 end", "draw() missing GUIPrimitives!"},
        {"function draw() GUIPrimitivesN = 1; GUIPrimitives = {999} end",
         "cLuaGGUIWindow::drawFromFloatSpec() NO SUCH OPCODE!"},
    };
    boot();
    for (const sCase& test : kCases)
    {
        SCOPED_TRACE(test.fScript);
        run(test.fScript);
        // Emptying the texts here lets the count of one below belong to this case alone.
        fPresenter->fTexts.clear();
        queue({{1, 1, 2, 2}});
        paint(1, 1, 2, 2);
        ASSERT_EQ(fPresenter->fTexts.size(), 1u);
        EXPECT_EQ(fPresenter->fTexts[0],
                  getFatalErrorText(false) + "cLuaGGUIWindow draw caught exception: " + test.fMessage);
        // The failed paint keeps its rectangle on the list, so the area is still known to need
        // drawing.
        EXPECT_EQ(fWindow->getRepaintRects(), (tDirtyRectList{{1, 1, 2, 2}}));
        // A working draw() and a whole-window paint discard the rectangle that was kept; otherwise
        // it would still be listed in the next case.
        run("function draw() GUIPrimitivesN = 0; GUIPrimitives = {} end");
        paint(0, 0, 40, 30);
    }
}

TEST_F(DrawFixture, AFailingScriptDrawIsReportedOnceAndDrawingGoesOnWithoutIt)
{
    // This draw() sets both globals before it raises the error, so a failing run has already
    // published its new program.
    boot("P = {1002, 0, 0, 40, 30, 0x00FF00, 1, 0, 0}\n"
         "function draw() GUIPrimitivesN = #P; GUIPrimitives = P; if broken then error('no paint') end end");
    // The new P is red while the window still shows the green one, which makes it visible if the
    // failed run's program gets rendered.
    run("broken = true; P = {1002, 0, 0, 40, 30, 0xFF0000, 1, 0, 0}");
    const uint32_t before = pixel(5, 5);
    // Both paints still hand over an area, but only the first may report: after the error the
    // script's draw() is no longer called.
    for (int paints = 0; paints < 2; ++paints)
    {
        queue({{1, 1, 10, 10}});
        EXPECT_EQ(paint(1, 1, 10, 10).size(), 1u);
    }
    ASSERT_EQ(fPresenter->fTexts.size(), 1u);
    EXPECT_EQ(fPresenter->fTexts[0].rfind("cLuaGGUIWindow lua draw exception: ", 0), 0u);
    EXPECT_NE(fPresenter->fTexts[0].find("no paint"), std::string::npos);
    EXPECT_FALSE(fWindow->isScriptDrawing());
    // The pixel keeps its green, so the red program left by the failing run was not used.
    EXPECT_EQ(pixel(5, 5), before);
}

TEST_F(DrawFixture, TheBackgroundFillsTheWindowUnderTheProgram)
{
    writeApp("back.png", GUIWindowTest::pngFileBytes(30, 20, [](int, int) { return 0xFF0000FFu; }));
    boot();
    // The plug size matches the 30 x 20 image and is smaller than the 40 x 30 window, which leaves
    // a strip on the right and below that the image does not reach.
    setNumber("PlugWidth", 30);
    setNumber("PlugHeight", 20);
    run("cpp:set('MainBackground', 'back.png')");
    // The script's change of MainBackground takes effect in the window with this flush.
    fWindow->flush();
    EXPECT_EQ(fWindow->getBackgroundBitmapId(), 0);
    paint(0, 0, 40, 30);
    EXPECT_EQ(pixel(0, 0), 0xFF0000FFu);
    // (29, 19) is the last pixel the image covers; (30, 0) and (0, 20) are the first ones beyond
    // it, and show the plain fill colour.
    EXPECT_EQ(pixel(29, 19), 0xFF0000FFu);
    EXPECT_EQ(pixel(30, 0), 0xFF222222u);
    EXPECT_EQ(pixel(0, 20), 0xFF222222u);

    run("cpp:set('MainBackground', 'missing.png')");
    fWindow->flush();
    // A file that can't be loaded leaves -1, not the id of the earlier background.
    EXPECT_EQ(fWindow->getBackgroundBitmapId(), -1);
}

TEST_F(DrawFixture, TheDrawProbeTimesPaintsWhilePerformanceIsMeasured)
{
    boot();
    // The clock moves on by 7 ticks from one reading to the next, so a paint timed by one reading
    // at its start and one at its end measures exactly 7.
    fWindow->setGUIClock(std::make_unique<cSteppedClock>(7));
    EXPECT_FALSE(fWindow->getDrawProbe().fEnabled);
    run("cpp:set('MeasurePerformance', 5)");
    fWindow->flush();
    ASSERT_TRUE(fWindow->getDrawProbe().fEnabled);
    ASSERT_TRUE(fWindow->getEventProbe().fEnabled);

    paint(0, 0, 40, 30);
    EXPECT_EQ(fWindow->getDrawProbe().fCount, 1);
    // A depth of 0 after the paint shows that each start of the probe was matched by its stop.
    EXPECT_EQ(fWindow->getDrawProbe().fDepth, 0);
    EXPECT_EQ(fWindow->getDrawProbe().fTotalTicks, 7);
    // The graph's black box lies over the program.
    EXPECT_EQ(pixel(10, 5), 0xFF000000u);

    // The next paint pushes the period's total into the history and starts
    // a new period.
    paint(0, 0, 40, 30);
    // The history is kept in numbered values, and the newest one's number is one above what
    // MeasuredDrawTimeHistory holds: at 0 it is MeasuredDrawTimeHistory_1. The name is therefore
    // built after the paint that pushes the entry.
    const std::string newest =
        "MeasuredDrawTimeHistory_" + std::to_string(static_cast<int>(number("MeasuredDrawTimeHistory")) + 1);
    EXPECT_FLOAT_EQ(number(newest.c_str()), 7.0f);
    // The count is 1 and not 2 because the second paint belongs to the new period.
    EXPECT_EQ(fWindow->getDrawProbe().fCount, 1);

    // Setting 0 turns off both probes, just as the one value turned on both.
    run("cpp:set('MeasurePerformance', 0)");
    fWindow->flush();
    EXPECT_FALSE(fWindow->getDrawProbe().fEnabled);
    EXPECT_FALSE(fWindow->getEventProbe().fEnabled);
}

} // namespace
