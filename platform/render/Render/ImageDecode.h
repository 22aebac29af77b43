#pragma once
// Image bytes to bitmaps: PNG through the renderer's own decoder (its own
// inflate included), and minimal readers of uncompressed BMP and TGA.
//
// Decoding runs on the thread that loads the resource (the editor's message
// thread), shares no state and never runs on the audio path. Errors are
// eImageError causes (ImageError.h), kept in PngInfo::error and handed to
// decodeImage's caller, which tells the product's author; a failed decode
// gives no bitmap and leaves a bitmap passed for reuse as it was.
//
// The BMP and TGA readers show uncompressed 8-bit grey (opaque), 24-bit BGR
// and 32-bit BGRA pixels, and refuse what they cannot show rather than show
// it wrong: each header is read for where the pixels start and how they are
// laid out, and every other layout is refused by its cause. A BMP's info
// header may be of 12, 40, 52, 56, 108 or 124 bytes; its pixels start where
// the file header's offset says; bit fields are taken when they equal plain
// BGR or BGRA (a 32-bit one without an alpha mask is opaque); uncompressed
// 32-bit pixels whose fourth byte, which the format reserves, is 0 in every
// pixel are opaque, any other is their alpha; an 8-bit
// palette only when it is the grey ramp, or absent as the readers have always
// read such files; rows are padded to 4 bytes, top-down when the height is
// negative. A TGA's image ID is skipped, and so is a colour map beside
// true-colour or grey pixels; colour-mapped and run-length encoded images
// are refused; the origin bits give the row order and the side the rows
// start at. Either file must hold every row its header declares
// (kImageErrorShortData, the last BMP row's padding excepted), which is
// checked before the bitmap is made, so a few bytes cannot ask for a huge
// image.
//
// Beyond the format's own errors the decoder refuses compressed data ending
// before the scanlines the header needs (kImageErrorShortData, per pass when
// interlaced), a side of 0, a side above kMaxBitmapSide or more than
// kMaxBitmapPixels pixels (kImageErrorBadSize) and a conversion input shorter
// than its image (kImageErrorShortConversionInput). Chunks must fit whole,
// CRC included, inside the data (else kImageErrorChunkBeyondData). The
// inflated data is capped at what the scanlines need. CRCs and the Adler-32
// checksum are not checked.
//
// The scanlines are inflated, unfiltered and converted a row at a time into
// the output (Adam7 passes scattered into it), the IDAT chunks fed to the
// inflater one after the other from the file's bytes, so a decode holds the
// output, 2 KiB of compressed data, a window of 32 KiB of inflate history
// with some rows ahead, and a few rows; never the whole inflated stream, a
// copy of the image data or a second copy of the image. IDAT data too short to
// fill the scanlines even at deflate's best ratio (mostInflated) is refused
// with kImageErrorShortData before anything is made or inflated, so a few
// bytes cannot ask for a huge image. Otherwise errors keep the order of a
// whole-stream decode: an inflate error, then too little data, then a filter
// type, then a palette index.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Render/Bitmap.h"
#include "Render/ImageError.h"

/// A PNG's colour type, the header's byte as it stands: a byte naming none
/// of these is refused with kImageErrorColourType.
enum ePngColourType : uint32_t
{
    kPngColourGrey = 0,
    kPngColourRgb = 2,
    kPngColourPalette = 3,
    kPngColourGreyAlpha = 4,
    kPngColourRgba = 6,
};

/// A PNG row's filter type, its first byte: one above kPngFilterPaeth is
/// refused with kImageErrorFilterType.
enum ePngFilterType : uint32_t
{
    kPngFilterNone = 0,
    kPngFilterSub = 1,
    kPngFilterUp = 2,
    kPngFilterAverage = 3,
    kPngFilterPaeth = 4,
};

/// The PNG decoder's state.
struct PngInfo
{
    uint32_t width = 0;
    uint32_t height = 0;
    ePngColourType colourType = kPngColourGrey;
    uint32_t bitDepth = 0;          ///< 1, 2, 4, 8 or 16
    uint32_t compressionMethod = 0; ///< must be 0
    uint32_t filterMethod = 0;      ///< must be 0
    uint32_t interlaceMethod = 0;   ///< 0 none, 1 Adam7
    bool keyDefined = false;        ///< a tRNS colour key was read (grey or RGB)
    uint32_t keyRed = 0;            ///< 16-bit key samples (grey: all three alike)
    uint32_t keyGreen = 0;
    uint32_t keyBlue = 0;
    std::vector<uint8_t> palette;   ///< R, G, B, A per entry, at most 256 entries
    eImageError error = kImageErrorNone; ///< the first error met
};

/// Decodes a whole PNG in memory. Output: with iConvert, width x height x 4
/// bytes R, G, B, A; otherwise the unfiltered samples with rows packed bit
/// tight. Sets oInfo (error 0 on success).
void decodePng(PngInfo& oInfo, std::vector<uint8_t>& oOut, const uint8_t* iData, size_t iSize, bool iConvert);

/// The unfiltered image (packed bit tight) as 8-bit RGBA; kImageErrorNone,
/// kImageErrorPaletteIndex, kImageErrorPackedPaletteIndex or
/// kImageErrorShortConversionInput.
eImageError convertToRgba(const PngInfo& iInfo, std::vector<uint8_t>& oOut, const std::vector<uint8_t>& iData,
                          uint32_t iWidth, uint32_t iHeight);

/// Undoes one row's filter into oLine (iLength bytes); iPrevious is the
/// unfiltered row above or null (zeros). A filter type above kPngFilterPaeth sets
/// kImageErrorFilterType.
void unfilterScanline(PngInfo& ioInfo, uint8_t* oLine, const uint8_t* iLine, const uint8_t* iPrevious,
                      size_t iBytesPerPixel, uint32_t iFilterType, size_t iLength);

namespace PngDetail {

/// unfilterScanline byte by byte as the format states it: the reference its
/// faster rows must equal (Up in SSE2 for any pixel size; Sub, Average and
/// Paeth in SSE2 for 4-byte pixels; Paeth without it for the others).
void unfilterScanlineBytewise(PngInfo& ioInfo, uint8_t* oLine, const uint8_t* iLine, const uint8_t* iPrevious,
                              size_t iBytesPerPixel, uint32_t iFilterType, size_t iLength);

} // namespace PngDetail

/// PNG, BMP or TGA by the first bytes (137 'P' 'N' 'G'; 'B' 'M'; a TGA: byte
/// 1 0 or 1, and byte 0 0 or an image ID's length before a TGA image type in
/// byte 2) into a bitmap of scale 1.0 and a full clip: iReuse, reinitialised
/// (its record ownership kept), or a new renderer-owned one. Null for any
/// error, whose cause goes to *oError when given (kImageErrorNone on
/// success): kImageErrorNoData for no bytes, kImageErrorNotAnImage for other
/// first bytes, kImageErrorSignature for 137 without "PNG" (and no TGA's
/// start, as a 137-byte image ID makes), a PNG's own
/// errors, the BMP and TGA readers' refusals, kImageErrorNoMemory.
sdBitmap* decodeImage(sdFile& iFile, sdBitmap* iReuse, eImageError* oError = nullptr);
