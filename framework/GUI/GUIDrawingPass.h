#pragma once
// The pieces of the window's drawing pass that need no window: the dirty
// rectangle lists (adding with merge, the bounding box), the timing probes
// of drawing and input events with their clock, and the seeded generator of
// the debug colours. The pass itself (cLuaGGUIWindow::draw, setRetina,
// addDirtyRect, flushDirtyRects) lives in GUIDrawingPass.cpp.
//
// Rectangles are logical (one unit = one pixel at normal density, two in
// retina mode), right and bottom edges exclusive.
//
// Threads: the host's message thread only; nothing here is shared.
#include "Render/Bitmap.h"

#include <cstdint>
#include <memory>
#include <vector>

/// An ordered list of dirty rectangles.
using tDirtyRectList = std::vector<sdRect>;

/// Adds the rectangle to the list the way the window collects dirty areas:
/// ignored when it lies outside (0, 0, iWidth, iHeight), clipped to it,
/// merged with every later entry that overlaps it (strictly; shared edges do
/// not merge) in one walk from the front, then appended.
void addDirtyRectTo(tDirtyRectList& ioList, sdRect iRect, int32_t iWidth, int32_t iHeight);
/// The smallest rectangle holding both.
sdRect boundingBox(sdRect iA, sdRect iB);
/// The bounding box of a non-empty list.
sdRect boundingBox(const tDirtyRectList& iList);

/// The probes' tick source: monotonic milliseconds.
class iGUIClock
{
public:
    virtual ~iGUIClock() = default;
    virtual int64_t nowMilliseconds() = 0;
};
/// std::chrono::steady_clock.
std::unique_ptr<iGUIClock> createSteadyGUIClock();

/// Times nested sections (a draw, an input event) while enabled.
struct sTimingProbe
{
    int32_t fDepth = 0;
    bool fEnabled = false;
    int32_t fCount = 0;
    int64_t fStartTick = 0;
    int64_t fTotalTicks = 0;
    int64_t fLargestTicks = 0;

    /// Enabled: depth + 1; the outermost begin takes the start tick.
    void begin(iGUIClock& ioClock);
    /// Enabled with depth above 0: depth - 1; the outermost end counts the
    /// section and adds its duration to the total and the largest.
    void end(iGUIClock& ioClock);
    /// Enables or disables, depth 0, start tick 0 (the measurements stay).
    void reset(bool iEnabled);
};

/// The seeded generator of the debug colours (draw mode 2 and
/// "DebugRenderArea"): the same sequence in every window.
class cDebugColours
{
public:
    /// 0 .. 32767.
    int32_t next();

private:
    uint32_t fState = 12345;
};
