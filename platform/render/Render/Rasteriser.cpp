#include "Render/Rasteriser.h"

#include <algorithm>
#include <cmath>

#include "Render/PixelLanes.h"

namespace {

struct sDivMod
{
    int64_t quotient;
    int64_t remainder;
};

// Quotient rounded toward minus infinity and the non-negative remainder
// (q > 0). Edges of ordinary sizes keep both numbers within 32 bits, where
// the division is several times faster than in 64.
inline sDivMod floorDivMod(int64_t iP, int64_t iQ)
{
    int64_t d, m;
    if (iP == static_cast<int32_t>(iP) && iQ == static_cast<int32_t>(iQ))
    {
        d = static_cast<int32_t>(iP) / static_cast<int32_t>(iQ);
        m = static_cast<int32_t>(iP) % static_cast<int32_t>(iQ);
    }
    else
    {
        d = iP / iQ;
        m = iP % iQ;
    }
    if (m < 0)
    {
        --d;
        m += iQ;
    }
    return {d, m};
}

inline int32_t packKey(int32_t iX, int32_t iY)
{
    return static_cast<int32_t>(static_cast<uint32_t>(iX) + (static_cast<uint32_t>(iY) << 16));
}

// Runs of one to three pixels (the edges of most shapes) stay out of the
// lanes, whose set-up costs more than they save there.
constexpr int32_t kShortRun = 4;

// Asks the cache for the pixels x0..x1 of row y (clipped to the table).
void prefetchRow(const sdRowTable& iRows, int32_t iY, int32_t iX0, int32_t iX1)
{
    if (iY < 0 || iY >= iRows.height)
        return;
    const int32_t x0 = std::max(iX0, 0), x1 = std::min(iX1, iRows.width - 1);
    const uint32_t* row = iRows.rows[static_cast<size_t>(iY)];
    for (int32_t x = x0; x <= x1; x += 16)
        __builtin_prefetch(row + x, 1);
}

} // namespace

// --- Row table -----------------------------------------------------------------------

void sdRowTable::aim(sdBitmap& ioBitmap)
{
    width = ioBitmap.clipX1 - ioBitmap.clipX0;
    height = ioBitmap.clipY1 - ioBitmap.clipY0;
    stride = ioBitmap.width * 4;
    base = ioBitmap.pixels + int64_t(ioBitmap.clipY0) * ioBitmap.width + ioBitmap.clipX0;
    if (rows.size() < static_cast<size_t>(height))
        rows.resize(static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y)
        rows[static_cast<size_t>(y)] = base + int64_t(y) * ioBitmap.width;
}

// --- Cell store ----------------------------------------------------------------------

sdCellRasteriser::sdCellRasteriser() = default;
sdCellRasteriser::~sdCellRasteriser() = default;

bool sdCellRasteriser::aimWrite()
{
    const int32_t block = fCellCount / kCellsPerBlock, offset = fCellCount % kCellsPerBlock;
    if (offset == 0)
    {
        if (block >= kMaxCellBlocks)
        {
            fStoreFull = true;
            return false;
        }
        if (static_cast<size_t>(block) >= fBlocks.size())
        {
            if (fBlocks.size() == fBlocks.capacity())
                fBlocks.reserve(fBlocks.size() + 256);
            fBlocks.emplace_back(new sdCell[kCellsPerBlock]);
        }
    }
    sdCell* first = fBlocks[static_cast<size_t>(block)].get();
    fWrite = first + offset;
    fBlockEnd = first + kCellsPerBlock;
    return true;
}

void sdCellRasteriser::openStore()
{
    if (!fOpen)
    {
        fCellCount = 0;
        resetWrite();
        fStoreFull = false;
        fCurrent = {0x7FFF, 0x7FFF, packKey(0x7FFF, 0x7FFF), 0, 0};
        fMinY = 0x7FFFFFFF;
        fMaxY = -0x7FFFFFFF;
        fOpen = true;
        fUnclosed = false;
    }
}

void sdCellRasteriser::cellMoveTo(int32_t iX, int32_t iY)
{
    openStore();
    if (fUnclosed)
    {
        cellLineTo(fStartX, fStartY);
        fUnclosed = false;
    }
    // The polygon's cells start in a fresh cell, so dropPolygon can cut them
    // off; equal keys are summed by the sweep, so the split changes nothing.
    if (fCurrent.cover != 0 || fCurrent.area != 0)
        appendCell();
    fCurrent.cover = fCurrent.area = 0;
    fMark = {fCellCount, fMinY, fMaxY, fStoreFull};
    setCurrentCell(iX >> 8, iY >> 8);
    fStartX = fCurX = iX;
    fStartY = fCurY = iY;
}

void sdCellRasteriser::cellLineTo(int32_t iX, int32_t iY)
{
    if (!fOpen || (iX == fCurX && iY == fCurY))
        return;
    // Once the budget is spent nothing more can be stored: skip the stepping.
    if (!fStoreFull)
        renderEdge(fCurX, fCurY, iX, iY);
    fUnclosed = true;
    fCurX = iX;
    fCurY = iY;
}

void sdCellRasteriser::cellLinesTo(const int32_t* iX, const int32_t* iY, int32_t iCount)
{
    if (!fOpen || iCount <= 0)
        return;
    // The current cell and point stay in registers from edge to edge (a
    // cell stored and read back whole waits for its stores). Once the budget
    // is spent nothing more can be stored: the stepping is skipped.
    sdCell cell = fCurrent;
    int32_t x = fCurX, y = fCurY;
    int32_t minY = fMinY, maxY = fMaxY;
    for (int32_t i = 0; i < iCount; ++i)
    {
        if (iX[i] == x && iY[i] == y)
            continue;
        if (!fStoreFull)
        {
            renderEdgeCells(cell, x, y, iX[i], iY[i]);
            noteRows(minY, maxY, y, iY[i]);
        }
        fUnclosed = true;
        x = iX[i];
        y = iY[i];
    }
    fCurrent = cell;
    fCurX = x;
    fCurY = y;
    fMinY = minY;
    fMaxY = maxY;
}

void sdCellRasteriser::dropPolygon()
{
    if (!fOpen)
        return;
    fCellCount = fMark.cellCount;
    resetWrite();
    fStoreFull = fMark.storeFull;
    fMinY = fMark.minY;
    fMaxY = fMark.maxY;
    fCurrent.cover = fCurrent.area = 0;
    fUnclosed = false;
}

void sdCellRasteriser::discardOpenCells()
{
    if (!fOpen)
        return;
    fOpen = false;
    fUnclosed = false;
    fCellCount = 0;
    resetWrite();
    fSortedCount = 0;
}

void sdCellRasteriser::renderRowRun(sdCell& ioCell, int32_t iEy, int32_t iX1, int32_t iY1, int32_t iX2, int32_t iY2)
{
    int32_t ex1 = iX1 >> 8;
    const int32_t ex2 = iX2 >> 8;
    const int32_t fx1 = iX1 & 255, fx2 = iX2 & 255;
    if (iY1 == iY2)
    {
        setCell(ioCell, ex2, iEy);
        return;
    }
    if (ex1 == ex2)
    {
        ioCell.cover += iY2 - iY1;
        ioCell.area += (fx1 + fx2) * (iY2 - iY1);
        return;
    }
    const int32_t dy = iY2 - iY1;
    int64_t p, dx;
    int32_t first, incr;
    if (iX2 >= iX1)
    {
        p = int64_t(256 - fx1) * dy;
        first = 256;
        incr = 1;
        dx = int64_t(iX2) - iX1;
    }
    else
    {
        p = int64_t(fx1) * dy;
        first = 0;
        incr = -1;
        dx = int64_t(iX1) - iX2;
    }
    const sDivMod start = floorDivMod(p, dx);
    auto delta = static_cast<int32_t>(start.quotient);
    int64_t mod = start.remainder;
    ioCell.cover += delta;
    ioCell.area += (fx1 + first) * delta;
    ex1 += incr;
    setCell(ioCell, ex1, iEy);
    iY1 += delta;
    if (ex1 != ex2)
    {
        const sDivMod step = floorDivMod(int64_t(256) * dy, dx);
        const int64_t lift = step.quotient, rem = step.remainder;
        mod -= dx;
        while (ex1 != ex2)
        {
            delta = static_cast<int32_t>(lift);
            mod += rem;
            if (mod >= 0)
            {
                mod -= dx;
                ++delta;
            }
            ioCell.cover += delta;
            ioCell.area += 256 * delta;
            iY1 += delta;
            ex1 += incr;
            setCell(ioCell, ex1, iEy);
        }
    }
    delta = iY2 - iY1;
    ioCell.cover += delta;
    ioCell.area += (fx2 + 256 - first) * delta;
}

void sdCellRasteriser::renderEdge(int32_t iX1, int32_t iY1, int32_t iX2, int32_t iY2)
{
    // The current cell is stepped in registers and stored once at the end.
    sdCell cell = fCurrent;
    renderEdgeCells(cell, iX1, iY1, iX2, iY2);
    fCurrent = cell;
    noteRows(fMinY, fMaxY, iY1, iY2);
}

void sdCellRasteriser::renderEdgeCells(sdCell& ioCell, int32_t iX1, int32_t iY1, int32_t iX2, int32_t iY2)
{
    int32_t ey1 = iY1 >> 8;
    const int32_t ey2 = iY2 >> 8;
    const int32_t fy1 = iY1 & 255, fy2 = iY2 & 255;
    int64_t dx = int64_t(iX2) - iX1, dy = int64_t(iY2) - iY1;
    if (ey1 == ey2)
    {
        renderRowRun(ioCell, ey1, iX1, fy1, iX2, fy2);
        return;
    }
    if (dx == 0)
    {
        const int32_t ex = iX1 >> 8, twoFx = 2 * (iX1 & 255);
        const int32_t first = dy > 0 ? 256 : 0, incr = dy > 0 ? 1 : -1;
        int32_t delta = first - fy1;
        ioCell.cover += delta;
        ioCell.area += twoFx * delta;
        ey1 += incr;
        setCell(ioCell, ex, ey1);
        delta = 2 * first - 256;
        while (ey1 != ey2)
        {
            ioCell.cover += delta;
            ioCell.area += twoFx * delta;
            ey1 += incr;
            setCell(ioCell, ex, ey1);
        }
        delta = fy2 - 256 + first;
        ioCell.cover += delta;
        ioCell.area += twoFx * delta;
        return;
    }
    int64_t p;
    int32_t first, incr;
    if (dy > 0)
    {
        p = (256 - fy1) * dx;
        first = 256;
        incr = 1;
    }
    else
    {
        p = fy1 * dx;
        first = 0;
        incr = -1;
        dy = -dy;
    }
    const sDivMod start = floorDivMod(p, dy);
    int64_t delta = start.quotient;
    int64_t mod = start.remainder;
    auto xFrom = static_cast<int32_t>(iX1 + delta);
    renderRowRun(ioCell, ey1, iX1, fy1, xFrom, first);
    ey1 += incr;
    setCell(ioCell, xFrom >> 8, ey1);
    if (ey1 != ey2)
    {
        const sDivMod step = floorDivMod(256 * dx, dy);
        const int64_t lift = step.quotient, rem = step.remainder;
        mod -= dy;
        while (ey1 != ey2)
        {
            delta = lift;
            mod += rem;
            if (mod >= 0)
            {
                mod -= dy;
                ++delta;
            }
            const auto xTo = static_cast<int32_t>(xFrom + delta);
            renderRowRun(ioCell, ey1, xFrom, 256 - first, xTo, first);
            xFrom = xTo;
            ey1 += incr;
            setCell(ioCell, xFrom >> 8, ey1);
        }
    }
    renderRowRun(ioCell, ey1, xFrom, 256 - first, iX2, fy2);
}

// --- Sort and sweep ------------------------------------------------------------------

void sdCellRasteriser::sortCells()
{
    // Whole blocks' worth, so paths of about the same size reuse the array.
    if (fSorted.size() < static_cast<size_t>(fCellCount))
        fSorted.resize(static_cast<size_t>(fCellCount / kCellsPerBlock + 1) * kCellsPerBlock);
    fSortedCount = fCellCount;
    sortByRow();
}

void sdCellRasteriser::sortByRow()
{
    // Stored cells all lie in rows 0 .. rowLimit - 1 (appendCell keeps no
    // others) and within the rows the edges reached: a counting pass by row,
    // then each row's few cells by column. The cells themselves are moved,
    // so the sweep reads them in order from one array.
    const int32_t rowLow = std::max(fMinY, 0), rowHigh = std::min(fMaxY, fRowLimit - 1);
    const auto rows = static_cast<size_t>(rowHigh - rowLow + 2);
    if (fRowStarts.size() < 2 * rows)
        fRowStarts.resize(2 * rows + rows / 2);
    std::fill_n(fRowStarts.begin(), 2 * rows, 0);
    // Block by block, each block's cells in one run.
    const auto forEachBlock = [&](auto iVisit) {
        for (int32_t start = 0; start < fCellCount; start += kCellsPerBlock)
            iVisit(fBlocks[static_cast<size_t>(start / kCellsPerBlock)].get(),
                   std::min(kCellsPerBlock, fCellCount - start));
    };
    // Neighbouring cells mostly lie in one row: cells of even and odd index
    // are counted in two tables, so one row's increments do not wait on each
    // other.
    int32_t* const starts = fRowStarts.data();
    int32_t* const odd = starts + rows;
    forEachBlock([&](const sdCell* iBlock, int32_t iCount) {
        int32_t i = 0;
        for (; i + 2 <= iCount; i += 2)
        {
            ++starts[iBlock[i].y - rowLow + 1];
            ++odd[iBlock[i + 1].y - rowLow + 1];
        }
        if (i < iCount)
            ++starts[iBlock[i].y - rowLow + 1];
    });
    for (size_t r = 1; r < rows; ++r)
        starts[r] += starts[r - 1] + odd[r];
    sdCell* sorted = fSorted.data();
    forEachBlock([&](const sdCell* iBlock, int32_t iCount) {
        for (int32_t i = 0; i < iCount; ++i)
            sorted[starts[iBlock[i].y - rowLow]++] = iBlock[i];
    });
    // Rows hold a few cells each: insertion sort, std::sort for long ones.
    // The order of equal keys does not matter, the sweep sums them.
    const auto byKey = [](const sdCell& a, const sdCell& b) { return a.key < b.key; };
    for (size_t r = 0, begin = 0; r + 1 < rows; ++r)
    {
        const auto end = static_cast<size_t>(starts[r]);
        if (end - begin > 16)
            std::sort(sorted + begin, sorted + end, byKey);
        else
            for (size_t i = begin + 1; i < end; ++i)
            {
                const sdCell cell = sorted[i];
                size_t j = i;
                for (; j > begin && sorted[j - 1].key > cell.key; --j)
                    sorted[j] = sorted[j - 1];
                sorted[j] = cell;
            }
        begin = end;
    }
}

int32_t sdCellRasteriser::closeAndSortCells()
{
    if (fUnclosed)
    {
        cellLineTo(fStartX, fStartY);
        fUnclosed = false;
    }
    if (!fOpen)
        return fSortedCount;
    if (fCurrent.cover != 0 || fCurrent.area != 0)
        appendCell();
    fCurrent.cover = fCurrent.area = 0;
    fOpen = false;
    fSortedCount = 0;
    if (fCellCount == 0)
        return 0;
    sortCells();
    return fSortedCount;
}

namespace {

// One row of the clip rectangle as the sweep blends into it: null when the
// row lies outside the table.
struct sSweepRow
{
    uint32_t* pixels;
    int32_t width;
    uint32_t colour;
    const uint32_t* factors; ///< colour alpha x coverage, by coverage 0..255

    // One pixel; x may lie outside the row.
    void blendPixel(int32_t iX, int64_t iValue) const
    {
        const uint32_t factor = factors[iValue];
        // A factor of 0 (alpha 0) leaves every byte as it is.
        if (pixels == nullptr || static_cast<uint32_t>(iX) >= static_cast<uint32_t>(width) || factor == 0)
            return;
        pixels[iX] = coverBlendPixel(pixels[iX], colour, factor);
    }
    // The pixels x .. x + length - 1, clipped to the row.
    void blendRun(int32_t iX, int32_t iLength, int64_t iValue) const
    {
        const uint32_t factor = factors[iValue];
        const int32_t x0 = std::max(iX, 0), x1 = std::min(iX + iLength, width);
        if (pixels == nullptr || x1 <= x0 || factor == 0)
            return;
        uint32_t* run = pixels + x0;
        if (x1 - x0 < kShortRun)
        {
            for (int32_t i = 0; i < x1 - x0; ++i)
                run[i] = coverBlendPixel(run[i], colour, factor);
        }
        else
            activePixelKernels().coverBlend(run, x1 - x0, colour, factor);
    }
};

} // namespace

void sdCellRasteriser::renderScanlines(const sdRowTable& iRows, uint32_t iColour, const uint8_t* iCoverageTable)
{
    const int32_t count = closeAndSortCells();
    if (count == 0)
        return;
    // Coverage 0 draws nothing, whatever the table says; nor does alpha 0.
    const uint32_t alpha = iColour >> 24;
    if (alpha == 0)
        return;
    uint32_t factors[256];
    factors[0] = 0;
    for (int32_t v = 1; v < 256; ++v)
        factors[v] = alpha * iCoverageTable[v];
    const auto rowOf = [&](int32_t iY) {
        return sSweepRow{iY >= 0 && iY < iRows.height ? iRows.rows[static_cast<size_t>(iY)] : nullptr, iRows.width,
                         iColour, factors};
    };
    const sdCell* cell = fSorted.data();
    const sdCell* const end = cell + count;
    int64_t cover = 0;
    int32_t rowY = cell->y, rowFirstX = cell->x, rowLastX = rowFirstX;
    sSweepRow row = rowOf(rowY);
    while (true)
    {
        int32_t x = cell->x;
        const int32_t y = cell->y;
        const int32_t key = cell->key;
        if (y != rowY)
        {
            // The next row's pixels, over about this row's extent, are asked
            // for now so they arrive while this row is blended.
            prefetchRow(iRows, y + 1, std::min(rowFirstX, x), rowLastX);
            rowY = y;
            rowFirstX = x;
            row = rowOf(y);
        }
        rowLastX = x;
        int64_t area = cell->area;
        cover += cell->cover;
        while (++cell != end && cell->key == key)
        {
            area += cell->area;
            cover += cell->cover;
        }
        if (area != 0)
        {
            const int64_t value = std::min<int64_t>(std::abs((cover * 512 - area) >> 9), 255);
            row.blendPixel(x, value);
            ++x;
        }
        if (cell == end)
            break;
        if (cell->x > x)
            row.blendRun(x, cell->x - x, std::min<int64_t>(std::abs(cover), 255));
    }
}

// --- Path renderer -------------------------------------------------------------------

sdPathRenderer::sdPathRenderer()
{
    for (int i = 0; i < 256; ++i)
        coverageTable[i] = static_cast<uint8_t>(i);
}

void sdPathRenderer::begin(sdBitmap& ioBitmap)
{
    rowTable.aim(ioBitmap);
    cells.setRows(rowTable);
    originX = static_cast<float>(ioBitmap.clipX0);
    originY = static_cast<float>(ioBitmap.clipY0);
    pendingFirstPoint = true;
}

namespace {

// The guard band of a row table, in pixels relative to the clip corner.
struct sGuard
{
    double x0, y0, x1, y1;
    bool inside(double iX, double iY) const { return iX >= x0 && iX <= x1 && iY >= y0 && iY <= y1; }
};

sGuard guardOf(const sdRowTable& iRows)
{
    return {-double(kGuardPixels), -double(kGuardPixels), double(iRows.width) + kGuardPixels,
            double(iRows.height) + kGuardPixels};
}

// The sub-pixel value of a pixel coordinate, truncated toward zero; the float
// product is what an unclipped point always used.
inline int32_t subPixel(float iV) { return static_cast<int32_t>(iV * 256.0f); }
inline int32_t subPixelD(double iV) { return static_cast<int32_t>(iV * 256.0); }

} // namespace

void sdPathRenderer::polygonStart(float iX, float iY)
{
    closePolygon();
    cells.openStore();
    if (!std::isfinite(iX) || !std::isfinite(iY))
    {
        fPolygonOpen = false;
        return;
    }
    const sGuard g = guardOf(rowTable);
    fStartX = fLastX = iX;
    fStartY = fLastY = iY;
    fPolygonOpen = true;
    if (g.inside(iX, iY))
        cells.cellMoveTo(subPixel(iX), subPixel(iY));
    else
        cells.cellMoveTo(subPixelD(std::clamp<double>(iX, g.x0, g.x1)), subPixelD(std::clamp<double>(iY, g.y0, g.y1)));
}

void sdPathRenderer::polygonLineTo(float iX, float iY)
{
    if (!fPolygonOpen)
        return;
    if (!std::isfinite(iX) || !std::isfinite(iY))
    {
        cells.dropPolygon();
        fPolygonOpen = false;
        return;
    }
    guardedEdge(iX, iY);
}

void sdPathRenderer::polygonLinesTo(const float* iX, const float* iY, int32_t iCount)
{
    // The guard once for all; runs of edges within it go to the cells
    // together, the others one by one through the guard.
    const sGuard g = guardOf(rowTable);
    constexpr int32_t kRun = 64;
    int32_t runX[kRun], runY[kRun];
    int32_t run = 0;
    const auto flush = [&] {
        cells.cellLinesTo(runX, runY, run);
        run = 0;
    };
    bool lastInside = g.inside(fLastX, fLastY);
    for (int32_t i = 0; i < iCount && fPolygonOpen; ++i)
    {
        const float x = iX[i], y = iY[i];
        const bool inside = g.inside(x, y);
        const bool both = lastInside && inside;
        lastInside = inside;
        if (both)
        {
            fLastX = x;
            fLastY = y;
            runX[run] = subPixel(x);
            runY[run] = subPixel(y);
            if (++run == kRun)
                flush();
        }
        else
        {
            flush();
            polygonLineTo(x, y);
        }
    }
    flush();
}

void sdPathRenderer::guardedEdge(float iX, float iY)
{
    const sGuard g = guardOf(rowTable);
    const double ax = fLastX, ay = fLastY, bx = iX, by = iY;
    fLastX = iX;
    fLastY = iY;
    if (g.inside(ax, ay) && g.inside(bx, by))
    {
        cells.cellLineTo(subPixel(iX), subPixel(iY));
        return;
    }
    // Split where the edge crosses a guard line, then clamp every piece into
    // the band: left and right parts run along the guard's sides, upper and
    // lower parts along its top and bottom.
    double cuts[4];
    int count = 0;
    const auto addCut = [&](double iA, double iB, double iLine) {
        if ((iA < iLine && iB > iLine) || (iA > iLine && iB < iLine))
            cuts[count++] = (iLine - iA) / (iB - iA);
    };
    addCut(ax, bx, g.x0);
    addCut(ax, bx, g.x1);
    addCut(ay, by, g.y0);
    addCut(ay, by, g.y1);
    for (int i = 1; i < count; ++i)
        for (int j = i; j > 0 && cuts[j] < cuts[j - 1]; --j)
            std::swap(cuts[j], cuts[j - 1]);
    const auto emit = [&](double iX2, double iY2) {
        cells.cellLineTo(subPixelD(std::clamp(iX2, g.x0, g.x1)), subPixelD(std::clamp(iY2, g.y0, g.y1)));
    };
    for (int i = 0; i < count; ++i)
        emit(ax + (bx - ax) * cuts[i], ay + (by - ay) * cuts[i]);
    if (g.inside(bx, by))
        cells.cellLineTo(subPixel(iX), subPixel(iY));
    else
        emit(bx, by);
}

void sdPathRenderer::closePolygon()
{
    if (!fPolygonOpen)
        return;
    if (fLastX != fStartX || fLastY != fStartY)
        guardedEdge(fStartX, fStartY);
    fPolygonOpen = false;
}

void sdPathRenderer::fill(uint32_t iColour, int32_t iAlpha)
{
    closePolygon();
    const uint32_t word = (static_cast<uint32_t>(iAlpha) & 0xFF) << 24 | (iColour & 0xFFFFFF);
    cells.renderScanlines(rowTable, word, coverageTable);
}

void sdPathRenderer::discard()
{
    fPolygonOpen = false;
    cells.discardOpenCells();
}
