// The window's drawing pass: the retina choice and back buffer, dirty
// rectangles into repaint requests, and draw, which runs the script's draw per
// pass rectangle, interprets its float program over the background and hands
// the finished areas to the frame.
#include "GUI/GUIDrawingPass.h"

#include "GUI/GUIBitmap.h"
#include "GUI/GUIErrorSink.h"
#include "GUI/LuaGGUIWindow.h"
#include "LogUtils/Trace.h"
#include "Render/TextLayout.h"
#include "Resources/Globals/PevrelGlobals.h"
#include "Scripting/Binding/LuaState.h"
#include "System/Alert.h"

#include <lua.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

// ---- Rectangle lists, probes, colours -------------------------------------------

void addDirtyRectTo(tDirtyRectList& ioList, sdRect iRect, int32_t iWidth, int32_t iHeight)
{
    // 64-bit edges: a script's far-off rectangle must not wrap into the window.
    const int64_t right = int64_t{iRect.x} + iRect.w;
    const int64_t bottom = int64_t{iRect.y} + iRect.h;
    if (iRect.x >= iWidth || right <= 0 || iRect.y >= iHeight || bottom <= 0)
        return;
    sdRect added;
    added.x = std::max(iRect.x, 0);
    added.y = std::max(iRect.y, 0);
    // The far edge is clipped to the window and then kept from falling below the near one, so a
    // negative size ends as 0. With x = -5 and w = 20 in a window 100 wide, the edge is 15 and the
    // result is x = 0, w = 15.
    added.w = static_cast<int32_t>(std::max<int64_t>(std::min<int64_t>(iWidth, right), added.x) - added.x);
    added.h = static_cast<int32_t>(std::max<int64_t>(std::min<int64_t>(iHeight, bottom), added.y) - added.y);
    for (auto entry = ioList.begin(); entry != ioList.end();)
    {
        const bool overlaps = entry->x < added.x + added.w && added.x < entry->x + entry->w &&
                              entry->y < added.y + added.h && added.y < entry->y + entry->h;
        if (!overlaps)
        {
            ++entry;
            continue;
        }
        // The grown box is what the following entries are tested against. Entries already passed
        // are not looked at again, so the list can still hold rectangles that overlap.
        added = boundingBox(added, *entry);
        entry = ioList.erase(entry);
    }
    ioList.push_back(added);
}

sdRect boundingBox(sdRect iA, sdRect iB)
{
    const int32_t x = std::min(iA.x, iB.x);
    const int32_t y = std::min(iA.y, iB.y);
    return {x, y, std::max(iA.x + iA.w, iB.x + iB.w) - x, std::max(iA.y + iA.h, iB.y + iB.h) - y};
}

sdRect boundingBox(const tDirtyRectList& iList)
{
    // Starting from the first entry instead of an empty rectangle keeps the origin from being
    // drawn into the box.
    sdRect box = iList.front();
    for (const sdRect& entry : iList)
        box = boundingBox(box, entry);
    return box;
}

namespace {

class cSteadyGUIClock : public iGUIClock
{
public:
    int64_t nowMilliseconds() override
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

} // namespace

std::unique_ptr<iGUIClock> createSteadyGUIClock() { return std::make_unique<cSteadyGUIClock>(); }

void sTimingProbe::begin(iGUIClock& ioClock)
{
    if (!fEnabled)
        return;
    // Only the outermost begin reads the clock, so a section opened inside another is part of its
    // time and is not counted twice.
    if (++fDepth == 1)
        fStartTick = ioClock.nowMilliseconds();
}

void sTimingProbe::end(iGUIClock& ioClock)
{
    // A reset inside an open section sets the depth to 0; the end that still follows is dropped
    // here instead of driving the depth negative.
    if (!fEnabled || fDepth <= 0)
        return;
    if (--fDepth > 0)
        return;
    ++fCount;
    const int64_t elapsed = ioClock.nowMilliseconds() - fStartTick;
    fTotalTicks += elapsed;
    fLargestTicks = std::max(fLargestTicks, elapsed);
    fStartTick = 0;
}

void sTimingProbe::reset(bool iEnabled)
{
    fEnabled = iEnabled;
    fDepth = 0;
    fStartTick = 0;
}

int32_t cDebugColours::next()
{
    // The C library's example generator: reproducible on every platform.
    fState = fState * 1103515245u + 12345u;
    // The state is unsigned, so the multiplication wraps by definition. Bits 16 to 30 are returned
    // and the low bits stay inside the state.
    return static_cast<int32_t>((fState >> 16) & 0x7FFF);
}

// ---- Back buffer and dirty rectangles -------------------------------------------

namespace {

constexpr const char* kBadClipText = "draw() BAD CLIP COORDS!";
constexpr const char* kMissingCountText = "draw() missing GUIPrimitivesN!";
constexpr const char* kMissingProgramText = "draw() missing GUIPrimitives!";
// Run as one chunk for each script pass. The profiler is switched off the first time only, because
// the flag is cleared with it, and a script without a draw function yields nil instead of an
// error.
constexpr const char* kDrawHookText =
    "if profilingStartup then luaProfileEnable(false); profilingStartup = false end; return draw and draw()";
constexpr const char* kVerboseBannerText = "VERBOSE TRACING IS ON !    <#>    ";
/// Room after the program, so a script's own reads past its end stay inside.
constexpr int32_t kProgramSpare = 20;

/// Pops what a scope pushed onto the script stack.
class cLuaStackScope
{
public:
    explicit cLuaStackScope(lua_State* ioState) : fState(ioState), fTop(lua_gettop(ioState)) {}
    // Resetting to the recorded height also works when an exception leaves the scope with values
    // still pushed, as the throws in readScriptProgram do.
    ~cLuaStackScope() { lua_settop(fState, fTop); }
    cLuaStackScope(const cLuaStackScope&) = delete;
    cLuaStackScope& operator=(const cLuaStackScope&) = delete;

private:
    lua_State* fState;
    int fTop;
};

} // namespace

void cLuaGGUIWindow::setRetina(bool iRetina, bool iForce)
{
    // Nothing is rebuilt while density, logical size and bitmap all still fit. After a refused
    // size the stored size is 0 x 0 and the bitmap is null, so this test does not return early.
    if (iRetina == fRetina && fBackBufferWidth == fFrameWidth && fBackBufferHeight == fFrameHeight && !iForce &&
        fBackBuffer.getBitmap() != nullptr)
        return;
    fRetina = iRetina;
    const int32_t factor = iRetina ? 2 : 1;
    // The product is formed in 64 bits and capped, since doubling a width above half of INT32_MAX
    // would overflow.
    fBackBuffer.create(static_cast<int32_t>(std::min<int64_t>(int64_t{fFrameWidth} * factor, INT32_MAX)),
                       static_cast<int32_t>(std::min<int64_t>(int64_t{fFrameHeight} * factor, INT32_MAX)));
    fBackBuffer.setScale(static_cast<float>(factor));
    // A size the renderer refuses leaves no back buffer and a 0 x 0 window:
    // nothing is drawn, and the next draw tries again.
    const bool made = fBackBuffer.getBitmap() != nullptr;
    fBackBufferWidth = made ? fFrameWidth : 0;
    fBackBufferHeight = made ? fFrameHeight : 0;
    // Rectangles gathered for the old buffer mean nothing in the new one, so the whole window
    // replaces them and the next flush asks for all of it.
    fRepaintRects.clear();
    fPendingRects.assign(1, sdRect{0, 0, fBackBufferWidth, fBackBufferHeight});
    fSelectedFont = iRetina ? fFont2x.get() : fFont1x.get();
}

void cLuaGGUIWindow::addDirtyRect(int32_t iX, int32_t iY, int32_t iW, int32_t iH)
{
    addDirtyRectTo(fPendingRects, {iX, iY, iW, iH}, fBackBufferWidth, fBackBufferHeight);
}

void cLuaGGUIWindow::flushDirtyRects()
{
    // Returns before anything is cleared, so areas gathered without an editor wait in
    // fPendingRects for a later flush.
    if (fEditor == nullptr)
        return;
    fRepaintRects.insert(fRepaintRects.end(), fPendingRects.begin(), fPendingRects.end());
    // More rectangles than the allowed number of passes collapse into one box: with a limit of 4,
    // a fifth rectangle turns the list into a single pass over their common area.
    if (!fRepaintRects.empty() && static_cast<float>(fRepaintRects.size()) > fNumDrawingPasses.get())
        fRepaintRects.assign(1, boundingBox(fRepaintRects));
    fPendingRects.clear();
    // The list holds rectangles of earlier flushes too, until a draw clears them, so those are
    // requested again along with the new ones.
    for (const sdRect& rect : fRepaintRects)
        fEditor->repaint(rect.x, rect.y, rect.w, rect.h);
}

void cLuaGGUIWindow::setGUIClock(std::unique_ptr<iGUIClock> iClock)
{
    // A null clock is ignored and the present one stays, because draw dereferences fClock without
    // a test.
    if (iClock)
        fClock = std::move(iClock);
}

int32_t cLuaGGUIWindow::drawFromFloatSpec(int32_t iCount, const float* iProgram)
{
    sDrawingContext context{fBackBuffer, fBitmaps, fFonts, defaultFont(), fRetina, fClipStack, fCurve, *fModel};
    // The leading colons pick the free function; without them the name would find this member.
    return ::drawFromFloatSpec(iCount, iProgram, context);
}

// ---- draw ------------------------------------------------------------------------

void cLuaGGUIWindow::draw(int iX, int iY, int iW, int iH, PlugWrap::tDirtyRects& ioAreas, float iScale,
                          bool& oRetina)
{
    cTraceScope scope(isTraceEnabled());
    scope.open("draw: %d %d %d %d", iX, iY, iW, iH);
    // Opened before the early return below, so every way out has to close it; a missed end would
    // leave the depth at 1 and no later draw would count as outermost.
    fDrawProbe.begin(*fClock);
    const float drawMode = fDrawPerf.get();
    const float retinaOverride = fRetinaOverride.get();
    // An override of -1 means automatic: zoom 1 on a scale of 2 gives 2 and chooses retina, zoom
    // 0.5 gives 1 and does not. Of the other values, 1 forces retina and the rest force normal
    // density.
    const bool retina = retinaOverride != -1.0f ? retinaOverride == 1.0f : fZoom.get() * iScale > 1.0f;
    // Has to come before the sizes are read below, since it may rebuild the back buffer and
    // replace the dirty lists.
    setRetina(retina, false);
    oRetina = fRetina;
    if (fDrawProbe.fEnabled)
    {
        // The total covers sections that have already ended, so the history receives the time of
        // earlier painting. The section opened above is still running and is added after these
        // fields are cleared.
        fDrawTimeHistory.push(static_cast<float>(fDrawProbe.fTotalTicks));
        fDrawProbe.fCount = 0;
        fDrawProbe.fTotalTicks = 0;
        fDrawProbe.fLargestTicks = 0;
    }
    if (isAlertShowing())
    {
        fDrawProbe.end(*fClock);
        return;
    }
    runGuiGuarded("cLuaGGUIWindow draw caught exception: ", "cLuaGGUIWindow draw caught unknown exception", [&] {
        const int32_t width = fBackBufferWidth;
        const int32_t height = fBackBufferHeight;
        const sdRect whole{0, 0, width, height};
        // A request for the whole window makes the listed rectangles pointless; the emptied list
        // becomes one full pass below.
        if (iX == 0 && iY == 0 && iW == width && iH == height)
            fRepaintRects.clear();
        sdRect united = whole;
        if (!fRepaintRects.empty())
        {
            united = boundingBox(fRepaintRects);
            // The listed rectangles can answer a request only if it lies within their box. With a
            // box from 10 to 30, a request that starts at 0 reaches outside, so the whole window
            // is drawn instead.
            if (iX < united.x || iY < united.y || united.x + united.w < iX + iW || united.y + united.h < iY + iH)
            {
                fRepaintRects.clear();
                united = whole;
            }
        }
        if (fRepaintRects.empty())
            fRepaintRects.push_back(whole);
        const bool singlePass = fForceDoOneLuaPass.get() == 1.0f;
        // A copy, so that a change to fRepaintRects during a pass cannot upset the loops below. In
        // single-pass mode the script runs once for the common box, while drawPass still paints
        // rectangle by rectangle.
        const tDirtyRectList passes = singlePass ? tDirtyRectList{united} : fRepaintRects;
        if (isTraceEnabled())
            tracePrintf("passes: %d", static_cast<int>(passes.size()));

        // Mode 2 marks the areas without running the script and mode 3 draws nothing. Any other
        // value draws, and drawPass tells mode 1 apart when it comes to handing over the area.
        if (drawMode == 2.0f)
            for (const sdRect& pass : passes)
                markPassArea(pass, ioAreas);
        else if (drawMode != 3.0f)
            for (const sdRect& pass : passes)
                drawPass(pass, singlePass, ioAreas);

        // Cleared only after the loops, because a single pass reads this list inside drawPass.
        fRepaintRects.clear();
        getPevrelGlobals()->tickResources();
    });
    fDrawProbe.end(*fClock);
}

void cLuaGGUIWindow::checkPassRect(sdRect iPass) const
{
    // Negative corners are refused too: the pass writes pixels from them.
    if (iPass.x < 0 || iPass.y < 0 || int64_t{iPass.x} + iPass.w > fBackBufferWidth ||
        int64_t{iPass.y} + iPass.h > fBackBufferHeight)
        PEVREL_THROW(std::runtime_error(kBadClipText));
}

void cLuaGGUIWindow::markPassArea(sdRect iPass, PlugWrap::tDirtyRects& ioAreas)
{
    // An empty rectangle on the right or bottom edge would satisfy checkPassRect, yet its corner
    // pixel lies outside the buffer.
    if (iPass.w == 0 || iPass.h == 0)
        return;
    checkPassRect(iPass);
    const int32_t f = fRetina ? 2 : 1;
    if (uint32_t* pixels = fBackBuffer.getPixels())
    {
        // Three separate statements fix the order in which the generator is called; within one
        // expression the order would be unspecified and the colours could differ between
        // platforms.
        const uint32_t blue = static_cast<uint32_t>(fDebugColours.next()) & 0xFF;
        const uint32_t green = static_cast<uint32_t>(fDebugColours.next()) & 0xFF;
        const uint32_t red = static_cast<uint32_t>(fDebugColours.next()) & 0xFF;
        // Rows are counted in pixels, so logical coordinates are scaled first: in retina mode (3,
        // 2) becomes column 6 of row 4. Only this one pixel of the area changes.
        pixels[static_cast<size_t>(iPass.y * f) * static_cast<size_t>(fBackBuffer.getPixelWidth()) +
               static_cast<size_t>(iPass.x * f)] = 0xFF000000u | (red << 16) | (green << 8) | blue;
    }
    appendPassArea(iPass, ioAreas);
}

void cLuaGGUIWindow::drawPass(sdRect iPass, bool iSinglePass, PlugWrap::tDirtyRects& ioAreas)
{
    if (iPass.w == 0 || iPass.h == 0)
        return;
    checkPassRect(iPass);
    int32_t count = 0;
    if (isScriptDrawing() && fLua)
    {
        const std::shared_ptr<Diluculum::LuaState> state = fLua->getLuaState();
        // The script sees exclusive right and bottom edges: a pass at x = 10 with width 20 gives
        // clipX1 = 10 and clipX2 = 30.
        state->setGlobal("clipX1", iPass.x);
        state->setGlobal("clipY1", iPass.y);
        state->setGlobal("clipX2", iPass.x + iPass.w);
        state->setGlobal("clipY2", iPass.y + iPass.h);
        runScriptDraw();
        // runScriptDraw may just have recorded a failure, so the state is asked again before the
        // script's globals are read as a program.
        if (isScriptDrawing())
            count = readScriptProgram(*state);
    }
    if (isScriptDrawing() && fLua)
    {
        const tDirtyRectList single{iPass};
        // In single-pass mode the one program, built for the common box, is replayed under the
        // clip of each listed rectangle, which leaves the gaps between them untouched. Otherwise
        // the only rectangle is the pass itself.
        for (const sdRect& rect : iSinglePass ? fRepaintRects : single)
        {
            fBackBuffer.setClipRect(rect.x, rect.y, rect.w, rect.h);
            drawBackground();
            drawFromFloatSpec(count, fProgram.data());
        }
    }
    if (fDebugRenderArea.get() != 0.0f)
    {
        const int32_t first = fDebugColours.next();
        const int32_t second = fDebugColours.next();
        // The sum is at most 327702767 and fits an int32_t. The mask keeps each colour channel at
        // 63 or below.
        fBackBuffer.fillRect({0, 0, fBackBufferWidth, fBackBufferHeight},
                             static_cast<uint32_t>(first * 10000 + second) & 0x3F3F3Fu, 2, 255);
    }
    drawVerboseBanner();
    if (fModel->getFloat(fMeasurePerformanceId) != 0.0f)
        drawPerformanceGraph();
    // Comes after the last drawing step of the pass, so that whatever alpha the steps above left
    // is overwritten before the area is handed on.
    makePassOpaque(iPass);
    // Mode 1 does all the work of a pass but reports no area to the caller.
    if (fDrawPerf.get() != 1.0f)
        appendPassArea(iPass, ioAreas);
}

void cLuaGGUIWindow::runScriptDraw()
{
    std::string failure;
    try
    {
        fLua->doString(kDrawHookText, "");
        return;
    }
    catch (const std::exception& e)
    {
        // Copied into a string because the exception object ends with its handler, while the
        // message is used after it.
        failure = e.what();
    }
    catch (...)
    {
        failure = "UNKNOWN";
    }
    // Reported once: later passes and paints draw without the script.
    fScriptDrawFailed = true;
    showAlert("cLuaGGUIWindow lua draw exception: " + failure);
}

int32_t cLuaGGUIWindow::readScriptProgram(Diluculum::LuaState& ioState)
{
    lua_State* lua = ioState.getState();
    cLuaStackScope stack(lua);
    Diluculum::rawGetGlobal(lua, "GUIPrimitivesN");
    // A negative count is as missing as a non-number: there is no program.
    if (lua_type(lua, -1) != LUA_TNUMBER || !(lua_tonumber(lua, -1) > -1.0))
        PEVREL_THROW(std::runtime_error(kMissingCountText));
    const double requested = lua_tonumber(lua, -1);
    Diluculum::rawGetGlobal(lua, "GUIPrimitives");
    if (lua_type(lua, -1) != LUA_TTABLE)
        PEVREL_THROW(std::runtime_error(kMissingProgramText));
    // The table's length bounds the program: a count beyond it would size the
    // buffer from a script's number and read nothing but nil.
    const auto length = static_cast<double>(lua_objlen(lua, -1));
    // The smallest limit wins: a requested 500 with a table of 120 reads 120. The cast drops
    // fractions, so 12.9 gives 12 and -0.5, which passes the test above, gives 0. NaN fails that
    // test and never gets here.
    const auto count = static_cast<int32_t>(std::min({requested, length, double{INT32_MAX - kProgramSpare}}));
    const size_t needed = static_cast<size_t>(count) + kProgramSpare;
    // The buffer only grows and is reused by later passes, so slots past count can hold values of
    // an earlier program; count alone marks the end.
    if (fProgram.size() < needed)
        fProgram.resize(needed, 0.0f);
    for (int32_t i = 0; i < count; ++i)
    {
        // Lua tables start at 1, so entry i + 1 goes to slot i. An entry that cannot be converted
        // to a number reads as 0.
        lua_rawgeti(lua, -1, i + 1);
        fProgram[static_cast<size_t>(i)] = static_cast<float>(lua_tonumber(lua, -1));
        // Popped on each turn, which puts the table back on top for the next read and keeps the
        // script stack from growing with the program.
        lua_pop(lua, 1);
    }
    return count;
}

void cLuaGGUIWindow::drawBackground()
{
    cUseCachedResourceInScope<cPevrelGUIBitmap> bitmap(findTableEntry(fBitmaps, fBackgroundBitmapId, fRetina), false);
    if (!bitmap)
        return;
    const sdCanvas& source = bitmap->fCanvas;
    const int32_t plugWidth = toProgramInt(fPlugWidth.get());
    const int32_t plugHeight = toProgramInt(fPlugHeight.get());
    // A bitmap of exactly the plug-in's size is drawn unscaled at the origin, and the rest of the
    // window is filled by two strips that do not overlap. An 800 x 600 plug-in in a 900 x 700
    // window gets a right strip of 100 x 700 and a bottom strip of 800 x 100.
    if (source.getWidth() == plugWidth && source.getHeight() == plugHeight)
    {
        fBackBuffer.drawBitmap(source, 0, 0, 0, 255, 0x808080);
        fBackBuffer.fillRectSolid({plugWidth, 0, fBackBufferWidth - plugWidth, fBackBufferHeight}, 0x222222);
        fBackBuffer.fillRectSolid({0, plugHeight, plugWidth, fBackBufferHeight - plugHeight}, 0x222222);
        return;
    }
    fBackBuffer.drawBitmapScaled(source, {0, 0, fBackBufferWidth, fBackBufferHeight},
                                 {0, 0, source.getWidth(), source.getHeight()}, 0, 255, 0x808080);
}

void cLuaGGUIWindow::drawVerboseBanner()
{
    const bool verbose = isTraceEnabled();
    // Whichever way tracing was switched, the whole window is marked dirty, so that the banner's
    // appearance or removal reaches areas outside this pass. The request waits in the pending list
    // for the next flush.
    if (verbose != fLastVerbose)
    {
        fLastVerbose = verbose;
        addDirtyRect(0, 0, fBackBufferWidth, fBackBufferHeight);
    }
    if (verbose)
        fBackBuffer.drawText(kVerboseBannerText, defaultFont(), toProgramInt(fPlugWidth.get()) / 2,
                             toProgramInt(fPlugHeight.get()) - 3, 0xFF0000, kTextCentre, 0, 5, 255);
}

void cLuaGGUIWindow::drawPerformanceGraph()
{
    constexpr int32_t kSlots = 128;
    // Used as a bit mask: 1 shows drawing, 2 mouse and 4 processing times, so 5 shows the first
    // and the last.
    const int32_t graphs = toProgramInt(fModel->getFloat(fMeasurePerformanceId));
    fBackBuffer.fillRectSolid({10, 5, 178, 30}, 0xFF000000u);
    fBackBuffer.drawLine(11, 34, 139, 34, 0x333333, 0);
    const Block::cAudioVizHistory* rings[3] = {&fDrawTimeHistory, &fMouseTimeHistory, &fProcessTimeHistory};
    static constexpr uint32_t kColours[3] = {0xFF0000, 0xFFBB00, 0x0088FF};
    std::vector<float> values(3 * kSlots, 0.0f);
    // Starts just above zero because it is a divisor below; with empty histories the curves stay
    // flat on the base line.
    float top = 1e-11f;
    for (int ring = 0; ring < 3; ++ring)
    {
        const std::vector<int32_t>& slots = rings[ring]->getSlotIds();
        // A history with too few slots is skipped, but its values stay 0, so its curve is still
        // drawn as a flat line if its bit is set.
        if ((graphs & (1 << ring)) == 0 || static_cast<int32_t>(slots.size()) < kSlots)
            continue;
        const int32_t position = toProgramInt(fModel->getFloat(rings[ring]->getPositionId()));
        // Walks the ring from the slot after the position round to the position itself: at
        // position 5 the first value comes from slot 6 and the last from slot 5.
        for (int32_t j = 0; j < kSlots; ++j)
        {
            // Kept in 0..127 whatever the position object holds.
            const int32_t slot = (((position + j + 1) % kSlots) + kSlots) % kSlots;
            const float value = fModel->getFloat(slots[static_cast<size_t>(slot)]);
            values[static_cast<size_t>(ring * kSlots + j)] = value;
            // All selected histories share one peak, so their curves can be compared in height.
            top = std::max(top, value);
        }
    }
    for (int ring = 0; ring < 3; ++ring)
    {
        if ((graphs & (1 << ring)) == 0)
            continue;
        fBackBuffer.beginStroke(1.6f);
        // A value of 0 lands on y = 34 and the peak on y = 5; the 128 points run from x = 11 to
        // 138.
        for (int32_t k = 0; k < kSlots; ++k)
            fBackBuffer.strokeLineTo(static_cast<float>(k + 11),
                                     34.0f - values[static_cast<size_t>(ring * kSlots + k)] * 29.0f / top);
        fBackBuffer.renderStroke(kColours[ring], 255);
    }
    // The largest finite float printed with %f takes 46 characters, so 64 are enough.
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(top));
    fBackBuffer.drawText(text, defaultFont(), 138, 20, 0xFFFFFF, 0, 0, 5, 255);
    // The second figure is how many such spans fit into 1000: a peak of 20 prints 50.
    std::snprintf(text, sizeof text, "%f", 1000.0 / static_cast<double>(top));
    fBackBuffer.drawText(text, defaultFont(), 138, 33, 0xFFFFFF, 0, 0, 5, 255);
}

void cLuaGGUIWindow::makePassOpaque(sdRect iPass)
{
    uint32_t* pixels = fBackBuffer.getPixels();
    if (pixels == nullptr)
        return;
    const int32_t f = fRetina ? 2 : 1;
    const int32_t stride = fBackBuffer.getPixelWidth();
    // The far edges are clamped to the buffer's real pixel size, so the loops cannot write past a
    // row or the last line.
    const int32_t right = std::min((iPass.x + iPass.w) * f, stride);
    const int32_t bottom = std::min((iPass.y + iPass.h) * f, fBackBuffer.getPixelHeight());
    for (int32_t y = iPass.y * f; y < bottom; ++y)
    {
        uint32_t* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(stride);
        for (int32_t x = iPass.x * f; x < right; ++x)
            row[x] |= 0xFF000000u;
    }
}

void cLuaGGUIWindow::appendPassArea(sdRect iPass, PlugWrap::tDirtyRects& ioAreas)
{
    uint32_t* pixels = fBackBuffer.getPixels();
    if (pixels == nullptr)
        return;
    const int32_t f = fRetina ? 2 : 1;
    const int32_t stride = fBackBuffer.getPixelWidth();
    PlugWrap::cPixelArea area;
    area.fX = iPass.x * f;
    area.fY = iPass.y * f;
    area.fW = iPass.w * f;
    area.fH = iPass.h * f;
    // Counted in bytes, four for each pixel, whereas the pointer arithmetic below counts whole
    // pixels.
    area.fRowStride = stride * 4;
    // Points at the area's first pixel inside the back buffer itself. Nothing is copied, so the
    // area must be used before setRetina can replace that buffer.
    area.fPixels = pixels + static_cast<size_t>(area.fY) * static_cast<size_t>(stride) + static_cast<size_t>(area.fX);
    ioAreas.push_back(area);
}

const std::unique_ptr<sdFont>& cLuaGGUIWindow::defaultFont() const { return fRetina ? fFont2x : fFont1x; }

// ---- The observer branches of drawing -------------------------------------------

void cLuaGGUIWindow::reloadBackground()
{
    const Diluculum::LuaValueList arguments{Diluculum::LuaValue(0), Diluculum::LuaValue("app"),
                                            Diluculum::LuaValue(fMainBackground.get()), Diluculum::LuaValue(true)};
    Diluculum::LuaValueList results;
    // Goes through the same function scripts call, which is why the first argument above only
    // fills the place of the function name.
    proc("loadBitmap", arguments, results);
    // A failed call is reported by proc and leaves no result: no background.
    fBackgroundBitmapId = !results.empty() && results.front().type() == Diluculum::kLuaNumber
                              ? results.front().asInteger()
                              : -1;
}

void cLuaGGUIWindow::switchPerformanceProbes()
{
    const bool enabled = fModel->getFloat(fMeasurePerformanceId) != 0.0f;
    // The reset also drops the depth to 0, so a section open at the moment of switching is not
    // measured.
    fDrawProbe.reset(enabled);
    fEventProbe.reset(enabled);
}
