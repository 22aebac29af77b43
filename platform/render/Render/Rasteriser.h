#pragma once
// The anti-aliased scan-line rasteriser under every path, stroke and shape.
//
// Polygons arrive in sub-pixel coordinates (1/256 pixel) relative to the clip
// rectangle's corner; their edges become cells (one per pixel an edge
// crosses) with a signed cover and area, which are sorted and swept row by
// row into runs of exact coverage 0..255 under the non-zero rule, each run
// blended straight into its row of the clip rectangle. One path renderer per
// canvas, used by the thread that draws on it (the editor's message thread,
// never the audio path); no locks. Cell blocks, the sorted array and the
// row-sorting table are kept from path to path, so a stream of similar paths
// allocates nothing after the first.
//
// sdPathRenderer guards the rasteriser: a polygon with a non-finite point is
// dropped whole, and edges are clipped to a guard band of kGuardPixels around
// the clip rectangle (parts left or right become vertical runs on the guard
// edge, which keeps each row's cover; parts above or below become horizontal
// runs, which add nothing), so every cell coordinate fits in 16 bits. Paths
// inside the band are rasterised exactly as given.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "Render/Bitmap.h"

/// One pixel crossed by edges: cover is the signed sum of the pieces' heights
/// (1/256 pixel), area the signed sum of (fx1 + fx2) x dy.
struct sdCell
{
    int16_t x;
    int16_t y;
    int32_t key; ///< x + (y << 16): sorts by row, then column
    int32_t cover;
    int32_t area;
};

/// Cells per block (one 64 KB allocation).
constexpr int32_t kCellsPerBlock = 4096;
/// Most blocks one path uses; cells beyond are dropped.
constexpr int32_t kMaxCellBlocks = 1024;
/// Width of the guard band around the clip rectangle, in pixels.
constexpr int32_t kGuardPixels = 8192;

/// The rows of the clip rectangle a fill draws into.
struct sdRowTable
{
    uint32_t* base = nullptr;        ///< first pixel of the clip rectangle
    std::vector<uint32_t*> rows;     ///< one per clip row; grows only
    int32_t width = 0;               ///< of the clip rectangle
    int32_t height = 0;              ///< of the clip rectangle
    int32_t stride = 0;              ///< bytes per bitmap row

    /// Aims the table at the bitmap's clip rectangle.
    void aim(sdBitmap& ioBitmap);
};

/// Cell store, sort and sweep.
class sdCellRasteriser
{
public:
    sdCellRasteriser();
    ~sdCellRasteriser();

    /// Opens an empty store unless one is open, so a fill that follows draws
    /// nothing rather than the previous path.
    void openStore();
    /// Starts a polygon at (x, y), closing an unclosed one; resets the store
    /// first when it is not open (the first polygon after a fill).
    void cellMoveTo(int32_t iX, int32_t iY);
    /// An edge from the current point; nothing when the store is not open or
    /// the point is the current one.
    void cellLineTo(int32_t iX, int32_t iY);
    /// Edges to count points in turn, the same as cellLineTo on each.
    void cellLinesTo(const int32_t* iX, const int32_t* iY, int32_t iCount);
    /// Forgets every cell of the polygon begun by the last cellMoveTo.
    void dropPolygon();
    /// Forgets the open store's cells; blocks are kept for reuse.
    void discardOpenCells();
    /// Closes the polygon, sorts the cells (once per path) and returns how
    /// many there are; sortedCells() holds them by row, then column.
    int32_t closeAndSortCells();
    /// The cells of the last sort.
    const sdCell* sortedCells() const { return fSorted.data(); }
    /// Sweeps the sorted cells and blends the colour word (0xAARRGGBB) into
    /// the rows by coverage.
    void renderScanlines(const sdRowTable& iRows, uint32_t iColour, const uint8_t* iCoverageTable);
    /// Rows 0..height - 1 of the table are drawn; cells of other rows are
    /// not stored. Each row's cover of a closed polygon sums to zero, so
    /// leaving out whole rows changes no drawn pixel. Each stored cell's
    /// pixel is asked for from memory as the cell is stored, so the sweep
    /// finds the edges of the rows in the cache; the table stays aimed as it
    /// is until the fill.
    void setRows(const sdRowTable& iRows)
    {
        fRowLimit = iRows.height;
        fPixelRows = iRows.width > 0 ? iRows.rows.data() : nullptr;
        fLastX = iRows.width - 1;
    }
    /// Stored cells of the open or last sorted path (for tests).
    int32_t cellCount() const { return fCellCount; }

private:
    // The cell functions run once or more per cell: they are inlined into
    // the edge stepping, which keeps the current cell in registers (a cell
    // stored field by field and read back whole waits for the stores).
    void setCurrentCell(int32_t iX, int32_t iY) { setCell(fCurrent, iX, iY); }
    void setCell(sdCell& ioCell, int32_t iX, int32_t iY)
    {
        const auto key = static_cast<int32_t>(static_cast<uint32_t>(iX) + (static_cast<uint32_t>(iY) << 16));
        if (key == ioCell.key)
            return;
        if (ioCell.cover != 0 || ioCell.area != 0)
            appendCell(ioCell);
        ioCell = {static_cast<int16_t>(iX), static_cast<int16_t>(iY), key, 0, 0};
    }
    void appendCell() { appendCell(fCurrent); }
    void appendCell(const sdCell& iCell)
    {
        if (iCell.y < 0 || iCell.y >= fRowLimit || (fWrite == fBlockEnd && !aimWrite()))
            return;
        *fWrite++ = iCell;
        ++fCellCount;
        if (fPixelRows != nullptr)
            __builtin_prefetch(fPixelRows[iCell.y] + std::clamp<int32_t>(iCell.x, 0, fLastX), 1);
    }
    /// Aims the write position at the cell after the stored ones, taking a
    /// new block when the last is full; false once the budget is spent.
    bool aimWrite();
    /// Forgets the write position after the count of stored cells changed.
    void resetWrite() { fWrite = fBlockEnd = nullptr; }
    [[gnu::always_inline]] inline void renderRowRun(sdCell& ioCell, int32_t iEy, int32_t iX1, int32_t iY1,
                                                    int32_t iX2, int32_t iY2);
    void renderEdge(int32_t iX1, int32_t iY1, int32_t iX2, int32_t iY2);
    /// Widens the rows the edges reached (for the sort) by an edge's.
    static void noteRows(int32_t& ioMinY, int32_t& ioMaxY, int32_t iY1, int32_t iY2)
    {
        ioMinY = std::min({ioMinY, iY1 >> 8, iY2 >> 8});
        ioMaxY = std::max({ioMaxY, (iY1 >> 8) + 1, (iY2 >> 8) + 1});
    }
    [[gnu::always_inline]] inline void renderEdgeCells(sdCell& ioCell, int32_t iX1, int32_t iY1, int32_t iX2,
                                                       int32_t iY2);
    void sortCells();
    void sortByRow();

    // Cell store.
    std::vector<std::unique_ptr<sdCell[]>> fBlocks; ///< kept until destruction
    int32_t fCellCount = 0;
    bool fStoreFull = false;
    sdCell* fWrite = nullptr;     ///< where the next cell goes, within its block
    sdCell* fBlockEnd = nullptr;  ///< end of that block; equal to fWrite when it must be aimed again
    std::vector<sdCell> fSorted;  ///< the cells of the last sort, in order; grows only
    int32_t fSortedCount = 0;
    std::vector<int32_t> fRowStarts; ///< counting-sort table; grows only

    sdCell fCurrent{};
    int32_t fCurX = 0, fCurY = 0;
    int32_t fStartX = 0, fStartY = 0;
    int32_t fMinY = 0x7FFFFFFF, fMaxY = -0x7FFFFFFF; ///< rows the edges reached, for the sort
    bool fUnclosed = false;
    bool fOpen = false;
    int32_t fRowLimit = 0x7FFF;
    uint32_t* const* fPixelRows = nullptr; ///< of the row table, for the prefetch
    int32_t fLastX = 0;

    // Where the polygon begun by the last cellMoveTo starts, for dropPolygon.
    struct sMark
    {
        int32_t cellCount, minY, maxY;
        bool storeFull;
    } fMark{};
};

/// The path state of one canvas.
class sdPathRenderer
{
public:
    sdPathRenderer();

    bool pendingFirstPoint = true; ///< the next point starts a polygon
    bool strokeAdded = false;      ///< a stroke segment was added since the stroke began
    float halfWidth = 0.0f;        ///< stroke half width, pixels
    float currentX = 0.0f;         ///< stroke current point, pixels (not shifted by the clip origin)
    float currentY = 0.0f;
    float originX = 0.0f;          ///< clip corner when the path was begun, pixels
    float originY = 0.0f;
    sdRowTable rowTable;
    sdCellRasteriser cells;
    uint8_t coverageTable[256];    ///< identity

    /// Re-aims the row table at the bitmap's clip; sets pendingFirstPoint.
    void begin(sdBitmap& ioBitmap);
    /// Starts a polygon at a point in pixels relative to the clip corner;
    /// closes the previous one through the guard.
    void polygonStart(float iX, float iY);
    /// An edge to a point in pixels relative to the clip corner.
    void polygonLineTo(float iX, float iY);
    /// Edges to count points in turn, the same as polygonLineTo on each.
    void polygonLinesTo(const float* iX, const float* iY, int32_t iCount);
    /// Closes the current polygon through the guard, then fills.
    void fill(uint32_t iColour, int32_t iAlpha);
    /// Drops the cells of a path never filled.
    void discard();

private:
    /// An edge through the guard band from the last point to (x, y).
    void guardedEdge(float iX, float iY);
    void closePolygon();

    float fStartX = 0.0f, fStartY = 0.0f; ///< unclipped polygon start
    float fLastX = 0.0f, fLastY = 0.0f;   ///< unclipped current point
    bool fPolygonOpen = false;            ///< a polygon is accepting edges
};
