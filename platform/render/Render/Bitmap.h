#pragma once
// The renderer's pixel buffer and byte source.
//
// An sdBitmap is a plain row-major block of 0xAARRGGBB words (stride = width)
// with the clip rectangle, the colour and opacity registers the spans read,
// and the logical-to-pixel scale. Bitmaps belong to one canvas and are used
// only on the thread that draws on it (the editor's message thread); the
// renderer holds no locks and no shared mutable state. Nothing here is ever
// called from the audio path.
//
// Logical coordinates become pixels as (v x scaleFixed) >> 10. The product is
// taken in 64 bits and saturated to 32 bits, so callers' coordinates near the
// integer limits clip instead of wrapping; wherever the 32-bit product fits
// the result is the same.
#include <cstdint>

/// Bit 0 of sdBitmap::flags: the pixels carry meaningful alpha.
constexpr uint32_t kBitmapHasAlpha = 0x1;
/// The record itself was allocated by the renderer and is freed on release.
constexpr uint32_t kBitmapOwnsRecord = 0x800;
/// The renderer owns the pixel block and frees it on release.
constexpr uint32_t kBitmapOwnsPixels = 0x1000;

/// scaleFixed of a scale of 1.0.
constexpr int32_t kScaleOne = 1024;
/// Largest scaleFixed `sdCanvas::setScale` accepts (a scale of 64.0); the
/// smallest is 1 (1/1024).
constexpr int32_t kMaxScaleFixed = 64 * kScaleOne;
/// Largest side of a bitmap the renderer creates, in pixels. Keeps every cell
/// coordinate of the rasteriser, guard band included, inside 16 bits.
constexpr int32_t kMaxBitmapSide = 16384;
/// Largest pixel count of a bitmap the renderer creates (256 MB of pixels).
constexpr int64_t kMaxBitmapPixels = int64_t(1) << 26;

/// Sides above 0 and within the bitmap limits: the one test of a size every
/// bitmap, decoded or drawn, is made by.
constexpr bool isBitmapSize(int64_t iWidth, int64_t iHeight)
{
    return iWidth > 0 && iHeight > 0 && iWidth <= kMaxBitmapSide && iHeight <= kMaxBitmapSide &&
           iWidth * iHeight <= kMaxBitmapPixels;
}

/// One canvas's pixels, clip rectangle, span registers and scale.
struct sdBitmap
{
    int32_t width = 0;            ///< pixels
    int32_t height = 0;           ///< pixels
    uint32_t* pixels = nullptr;   ///< row-major, stride = width
    uint32_t flags = 0;           ///< kBitmapHasAlpha, kBitmapOwnsRecord, kBitmapOwnsPixels
    int32_t clipX0 = 0;           ///< inclusive, pixels
    int32_t clipY0 = 0;           ///< inclusive, pixels
    int32_t clipX1 = 0;           ///< exclusive, pixels
    int32_t clipY1 = 0;           ///< exclusive, pixels
    uint32_t colour = 0;          ///< colour register, alpha in the top byte
    int32_t opacity = 0;          ///< opacity register 0..255
    int32_t scaleFixed = kScaleOne; ///< 1024 = 1.0, kept in 1..kMaxScaleFixed
    float scale = 1.0f;           ///< always scaleFixed / 1024
};

/// Saturates a 64-bit value to the 32-bit range.
inline int32_t saturateToInt32(int64_t iValue)
{
    if (iValue > INT32_MAX)
        return INT32_MAX;
    if (iValue < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(iValue);
}

/// A logical value in pixels: (v x scaleFixed) >> 10, rounding toward minus
/// infinity, saturated to 32 bits.
inline int32_t toPixels(int32_t iValue, int32_t iScaleFixed)
{
    return saturateToInt32((int64_t(iValue) * iScaleFixed) >> 10);
}

/// A pixel value in logical units: v when the scale is 1.0, else
/// v x 1024 / scaleFixed (integer division).
inline int32_t toLogical(int32_t iValue, int32_t iScaleFixed)
{
    if (iScaleFixed == kScaleOne)
        return iValue;
    return saturateToInt32(int64_t(iValue) * kScaleOne / iScaleFixed);
}

/// A rectangle (x, y, w, h) with exclusive right and bottom edges.
struct sdRect
{
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
};

/// Byte source of the image decoders. read and skip return 0 whenever the
/// position lies outside 0..size, so a reader that seeks past the end sees an
/// empty source instead of reading outside the block.
class sdFile
{
public:
    /// Copies min(n, size - position) bytes and advances; 0 for n <= 0 or a
    /// position outside 0..size.
    virtual int32_t read(void* oBuffer, int32_t iCount) = 0;
    /// Advances by min(n, size - position) and returns that count (0 as read).
    virtual int32_t skip(int32_t iCount) = 0;
    /// Stores the position as given, without clamping.
    virtual void seek(int32_t iPosition) = 0;
    /// The block's size in bytes.
    virtual int32_t getSize() = 0;
    /// The whole block.
    virtual const uint8_t* getData() = 0;
    virtual ~sdFile() = default;
};

/// An sdFile over the caller's bytes (not owned, not copied).
class sdFileReadMemory : public sdFile
{
public:
    sdFileReadMemory(int32_t iSize, const uint8_t* iData) : fSize(iSize < 0 ? 0 : iSize), fData(iData) {}
    int32_t read(void* oBuffer, int32_t iCount) override;
    int32_t skip(int32_t iCount) override;
    void seek(int32_t iPosition) override { fPosition = iPosition; }
    int32_t getSize() override { return fSize; }
    const uint8_t* getData() override { return fData; }

private:
    /// The bytes that may be taken at the position now: 0 outside 0..size.
    int32_t available(int32_t iCount) const;

    int32_t fSize;
    const uint8_t* fData;
    int32_t fPosition = 0;
};
