// The BMP and TGA readers against files built here in every layout they
// meet: where the pixels start, header sizes, bit fields, compression,
// palettes, depths, image IDs, colour maps, origins, files cut short and
// sizes no file of its length can hold. A layout the readers show decodes
// to the picture it was written from; any other is refused by its cause.
#include "Render/Canvas.h"
#include "Render/ImageDecode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "ImageDecodeSupport.h"

namespace {

using RenderTest::decodeBytes;
using RenderTest::sDecoded;

// 0xAARRGGBB words, rows top to bottom.
struct sPicture
{
    int32_t fWidth = 0;
    int32_t fHeight = 0;
    // The word of column x in row y is fWords[y * fWidth + x], so fWords holds fWidth * fHeight
    // words and is empty when a side is 0.
    std::vector<uint32_t> fWords;
};

// The words come from a linear congruential sequence, so equal sides and seed give an equal
// picture. bmpCases relies on that when it writes pictureOf(16, 16, 3) to a file and builds it a
// second time as the expected result. A side of 0 gives a picture without words, which the
// bad-size cases use.
sPicture pictureOf(int32_t iWidth, int32_t iHeight, uint32_t iSeed)
{
    sPicture picture{iWidth, iHeight, {}};
    for (int32_t i = 0; i < iWidth * iHeight; ++i)
    {
        // Unsigned arithmetic wraps modulo 2^32, so the overflow here is defined and the sequence
        // is the same on each platform. The seed is stepped before its first use, so the first
        // pixel is not the seed itself.
        iSeed = iSeed * 1664525u + 1013904223u;
        picture.fWords.push_back(iSeed);
    }
    return picture;
}

// What the readers show of a word written at iBits: 8 bits the blue byte as
// opaque grey, 24 bits opaque, 32 bits as it is (opaque when the fourth byte
// is no alpha).
uint32_t shownWord(uint32_t iWord, int iBits, bool iOpaque)
{
    switch (iBits)
    {
    // Multiplying by 0x010101 copies the byte into red, green and blue: a blue byte of 0x12
    // becomes 0xFF121212.
    case 8: return 0xFF000000u | (iWord & 0xFF) * 0x010101u;
    case 24: return 0xFF000000u | (iWord & 0xFFFFFF);
    // With iOpaque the OR forces the top byte to 0xFF and keeps the colour: 0x12345678 becomes
    // 0xFF345678.
    default: return iOpaque ? 0xFF000000u | iWord : iWord;
    }
}

// The result keeps the picture's order, rows top to bottom and left to right, whatever order the
// file stores them in. That lets checkCases compare it directly with the decoded pixels.
std::vector<uint32_t> shownWords(const sPicture& iPicture, int iBits, bool iOpaque = false)
{
    std::vector<uint32_t> words;
    for (uint32_t word : iPicture.fWords)
        words.push_back(shownWord(word, iBits, iOpaque));
    return words;
}

// Writes the low iBytes bytes of iValue at iAt, lowest first: 0x0102 in two bytes is stored as 02
// 01. Higher bytes are dropped by the cast. The file grows with zeros when the field lies beyond
// its end, so header fields that are skipped read as 0; bytes already there are overwritten in
// place.
void putLittleEndian(std::vector<uint8_t>& ioBytes, size_t iAt, uint32_t iValue, int iBytes)
{
    if (ioBytes.size() < iAt + size_t(iBytes))
        ioBytes.resize(iAt + size_t(iBytes), 0);
    for (int i = 0; i < iBytes; ++i)
        ioBytes[iAt + size_t(i)] = uint8_t(iValue >> (8 * i));
}

// One row of the picture as a file stores it: B, G, R (and A) bytes, or the
// blue byte alone at 8 bits.
std::vector<uint8_t> fileRow(const sPicture& iPicture, int32_t iRow, int iBits, bool iRightToLeft = false)
{
    std::vector<uint8_t> row;
    for (int32_t x = 0; x < iPicture.fWidth; ++x)
    {
        // Mirroring the column here is what makes a right-to-left file: in a row of 5, the first
        // stored pixel is column 4.
        const int32_t column = iRightToLeft ? iPicture.fWidth - 1 - x : x;
        const uint32_t word = iPicture.fWords[size_t(iRow * iPicture.fWidth + column)];
        // A word's low byte is blue, so shifting from the bottom gives B, G, R, A. 16 bits store
        // the two low bytes. The max keeps depths below 8 at one byte a pixel rather than none, so
        // the 1- and 4-bit files still carry pixel data; they are expected to be refused for their
        // depth.
        for (int b = 0; b < std::max(iBits / 8, 1); ++b)
            row.push_back(uint8_t(word >> (8 * b)));
    }
    return row;
}

// A BMP's layout; the defaults are those the readers have always read: a
// 40-byte header, no palette, the pixels at 54, bottom-up.
struct sBmpLayout
{
    // The cases set these fields with designated initializers, which C++ accepts only in
    // declaration order, so moving a field breaks the cases that name it together with its
    // neighbours.
    uint32_t fHeaderSize = 40;
    int fBits = 24;
    bool fTopDown = false;
    // 0 is uncompressed, 3 is bit fields and 6 is bit fields with an alpha mask. bmpOf just writes
    // the number: it neither compresses pixels nor adds masks because of it.
    uint32_t fCompression = 0;
    // From byte 54 on: inside the header from 52 bytes on, after a 40-byte one.
    std::vector<uint32_t> fMasks{};
    std::vector<uint8_t> fPalette{};
    // The count the header declares, independent of how many entries fPalette holds, so the two
    // can disagree. 0 is the format's way of saying the full table for the depth, 256 entries at 8
    // bits.
    uint32_t fColours = 0;
    // Bytes between the palette and the pixels, which the offset skips.
    uint32_t fGap = 0;
    int64_t fPixelOffset = -1; // the file header's offset; -1: where the pixels are
    // When false, the file ends with the last pixel: a row of 3 pixels at 24 bits then takes 9
    // bytes instead of 12.
    bool fLastRowPadded = true;
    // The sides the header declares; 0: the picture's.
    int32_t fWidth = 0;
    // Written with its sign, so a negative value can be declared without fTopDown.
    int32_t fHeight = 0;
};

// Builds the file front to back: headers, masks, palette, gap, pixels. The pixel offset is taken
// from the size reached before the first row, and the file size is filled in last. The declared
// sides touch only the header; the rows come from iPicture, which is how a small file can claim
// 16384 x 4096.
std::vector<uint8_t> bmpOf(const sBmpLayout& iLayout, const sPicture& iPicture)
{
    const int32_t width = iLayout.fWidth != 0 ? iLayout.fWidth : iPicture.fWidth;
    const int32_t height = iLayout.fHeight != 0 ? iLayout.fHeight : iPicture.fHeight;
    std::vector<uint8_t> file = {'B', 'M'};
    // Writing at 14 also creates bytes 2 to 13 as zeros, among them the file size and pixel offset
    // that are filled in further down.
    putLittleEndian(file, 14, iLayout.fHeaderSize, 4);
    if (iLayout.fHeaderSize == 12)
    {
        // The 12-byte header has 16-bit sides, and its planes and depth follow at 22 and 24
        // instead of 26 and 28. It has no fields for compression or a colour count, so those
        // layout values are not written.
        putLittleEndian(file, 18, uint32_t(width), 2);
        putLittleEndian(file, 20, uint32_t(height), 2);
        putLittleEndian(file, 22, 1, 2);
        putLittleEndian(file, 24, uint32_t(iLayout.fBits), 2);
    }
    else
    {
        putLittleEndian(file, 18, uint32_t(width), 4);
        // A negative height is how a BMP says its first row is the top one. The most negative
        // height is passed through fHeight with fTopDown off, so it is stored as it is and not
        // negated, which int32_t could not represent.
        putLittleEndian(file, 22, uint32_t(iLayout.fTopDown ? -height : height), 4);
        putLittleEndian(file, 26, 1, 2);
        putLittleEndian(file, 28, uint32_t(iLayout.fBits), 2);
        putLittleEndian(file, 30, iLayout.fCompression, 4);
        putLittleEndian(file, 38, 2835, 4);
        putLittleEndian(file, 42, 2835, 4);
        putLittleEndian(file, 46, iLayout.fColours, 4);
    }
    // Zero-fills the rest of the header, so a 124-byte one ends at byte 138 and what follows
    // starts after it.
    file.resize(14 + size_t(iLayout.fHeaderSize), 0);
    if (iLayout.fHeaderSize >= 108)
        putLittleEndian(file, 70, 0x73524742, 4); // 'sRGB'
    // After a 40-byte header the masks extend the file. In larger headers they overwrite header
    // bytes, and one that would not fit is left out: a 52-byte header ends at byte 66, so three
    // masks fit and the fourth, which would end at 70, is skipped.
    for (size_t i = 0; i < iLayout.fMasks.size(); ++i)
        if (iLayout.fHeaderSize == 40 || 54 + 4 * i + 4 <= file.size())
            putLittleEndian(file, 54 + 4 * i, iLayout.fMasks[i], 4);
    file.insert(file.end(), iLayout.fPalette.begin(), iLayout.fPalette.end());
    file.insert(file.end(), iLayout.fGap, 0xEE);
    // The size at this point is where the first row will go, 54 with the default layout. An
    // explicit fPixelOffset changes what the header says and leaves the pixels where they are.
    putLittleEndian(file, 10, uint32_t(iLayout.fPixelOffset >= 0 ? iLayout.fPixelOffset : int64_t(file.size())), 4);
    for (int32_t i = 0; i < iPicture.fHeight; ++i)
    {
        // i counts rows in file order, so a bottom-up file takes the picture's last row first.
        std::vector<uint8_t> row = fileRow(iPicture, iLayout.fTopDown ? i : iPicture.fHeight - 1 - i, iLayout.fBits);
        // BMP rows fill whole groups of 4 bytes: 5 pixels at 24 bits are 15 bytes and get one
        // more, while 32-bit rows need none.
        if (iLayout.fLastRowPadded || i + 1 < iPicture.fHeight)
            row.resize((row.size() + 3) / 4 * 4, 0);
        file.insert(file.end(), row.begin(), row.end());
    }
    // Written once the length is known. Files shortened afterwards by withoutLast or firstBytes
    // still declare the full length if the cut leaves this field in place.
    putLittleEndian(file, 2, uint32_t(file.size()), 4);
    return file;
}

// iEntries palette entries of iEntryBytes (4, or 3 after a 12-byte header):
// grey i at entry i, or colours.
std::vector<uint8_t> paletteOf(int iEntries, size_t iEntryBytes, bool iGrey)
{
    std::vector<uint8_t> palette;
    for (int i = 0; i < iEntries; ++i)
    {
        // The order is B, G, R and a reserved 0. Halving green makes the entries from 1 on
        // something other than grey: entry 100 is 100, 50, 100. After a 12-byte header the entry
        // is just its first three bytes.
        const uint8_t entry[4] = {uint8_t(i), uint8_t(iGrey ? i : i / 2), uint8_t(i), 0};
        palette.insert(palette.end(), entry, entry + iEntryBytes);
    }
    return palette;
}

// A TGA's layout; the defaults are those the readers have always read: no
// image ID, no colour map, true colour, bottom-up, left to right.
struct sTgaLayout
{
    // 1 is colour-mapped, 2 true colour and 3 grey; 9, 10 and 11 are their run-length encoded
    // forms. tgaOf stores raw rows for these too, so the refusal has to come from the type byte.
    uint8_t fType = 2;
    int fBits = 24;
    // The low four bits give the number of alpha bits, so 0x28 is top-down with 8 of them. tgaOf
    // acts on the two origin bits alone.
    uint8_t fDescriptor = 0; // 0x20 top-down, 0x10 right to left
    std::string fId{};
    uint8_t fMapType = 0;
    uint16_t fMapLength = 0;
    uint8_t fMapBits = 0;
    int32_t fWidth = 0; // the sides the header declares; 0: the picture's
    int32_t fHeight = 0;
};

// Writes the 18-byte header, then the ID, the colour map and the rows, the order in which a TGA
// stores them. As in bmpOf, declared sides change the header and not the rows.
std::vector<uint8_t> tgaOf(const sTgaLayout& iLayout, const sPicture& iPicture)
{
    std::vector<uint8_t> file(18, 0);
    // The ID's length has one byte, so 255 is the longest ID this can describe. A TGA has no
    // signature at its start; this length is the first thing a reader sees.
    file[0] = uint8_t(iLayout.fId.size());
    file[1] = iLayout.fMapType;
    file[2] = iLayout.fType;
    putLittleEndian(file, 5, iLayout.fMapLength, 2);
    file[7] = iLayout.fMapBits;
    putLittleEndian(file, 12, uint32_t(iLayout.fWidth != 0 ? iLayout.fWidth : iPicture.fWidth), 2);
    putLittleEndian(file, 14, uint32_t(iLayout.fHeight != 0 ? iLayout.fHeight : iPicture.fHeight), 2);
    file[16] = uint8_t(iLayout.fBits);
    file[17] = iLayout.fDescriptor;
    file.insert(file.end(), iLayout.fId.begin(), iLayout.fId.end());
    // An entry takes whole bytes, so 15 bits round up to 2 and the map of 7 entries is 14 bytes
    // long. A reader that rounds down would start the pixels 7 bytes early.
    file.insert(file.end(), size_t(iLayout.fMapLength) * ((iLayout.fMapBits + 7) / 8), 0x5A);
    const bool topDown = (iLayout.fDescriptor & 0x20) != 0;
    for (int32_t i = 0; i < iPicture.fHeight; ++i)
    {
        const std::vector<uint8_t> row = fileRow(iPicture, topDown ? i : iPicture.fHeight - 1 - i, iLayout.fBits,
                                                 (iLayout.fDescriptor & 0x10) != 0);
        // TGA rows are not padded: 5 pixels at 24 bits stay 15 bytes.
        file.insert(file.end(), row.begin(), row.end());
    }
    return file;
}

std::vector<uint8_t> withoutLast(std::vector<uint8_t> iBytes, size_t iCount)
{
    // The count is limited to the file's size, so asking for more empties the file instead of
    // stepping before its start.
    iBytes.erase(iBytes.end() - long(std::min(iCount, iBytes.size())), iBytes.end());
    return iBytes;
}

std::vector<uint8_t> firstBytes(std::vector<uint8_t> iBytes, size_t iCount)
{
    // The limit keeps this a cut: a count beyond the end leaves the file as it is and adds no
    // zeros.
    iBytes.resize(std::min(iCount, iBytes.size()));
    return iBytes;
}

struct sRawCase
{
    std::string fName;
    std::vector<uint8_t> fFile;
    // kImageErrorNone marks a case that must decode. With another value checkCases does not look
    // at the words or the alpha flag.
    eImageError fError = kImageErrorNone;
    // When it decodes: the words and whether the bitmap says it has alpha.
    std::vector<uint32_t> fWords;
    bool fAlpha = false;
};

// A file that decodes to iPicture written at iBits.
sRawCase shows(std::string iName, std::vector<uint8_t> iFile, const sPicture& iPicture, int iBits,
               bool iOpaque = false)
{
    // Alpha is expected at 32 bits unless the case says opaque. For an uncompressed BMP this needs
    // a picture with a fourth byte other than 0, which the noise supplies; pictures with none are
    // tested separately below.
    return {std::move(iName), std::move(iFile), kImageErrorNone, shownWords(iPicture, iBits, iOpaque),
            iBits == 32 && !iOpaque};
}

sRawCase refused(std::string iName, std::vector<uint8_t> iFile, eImageError iError)
{
    return {std::move(iName), std::move(iFile), iError, {}, false};
}

// The expected cause also fixes which check wins when a file has several faults. 5-6-5 masks at 16
// bits must be refused for the depth, while masks at 8 bits must be refused for the bit fields.
// Keep the causes in step when the readers' checks are reordered.
std::vector<sRawCase> bmpCases()
{
    // Odd widths, so 8- and 24-bit rows need padding.
    const sPicture small = pictureOf(3, 2, 1);
    // Five pixels are 15 bytes at 24 bits, padded to 16, and 5 bytes at 8 bits, padded to 8.
    const sPicture wide = pictureOf(5, 3, 2);
    // Masks are listed red, green, blue, alpha. Red in bits 16 to 23 is the third byte of a
    // little-endian pixel, so these describe the bytes B, G, R, A that fileRow writes.
    const std::vector<uint32_t> bgra = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    const std::vector<uint32_t> bgr = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
    // Sizes sit on both sides of a limit: a width of 16384 passes the size check and fails for
    // lack of data, 16385 fails the size check. The cut at 58 bytes leaves one of the three masks
    // that fill bytes 54 to 65.
    std::vector<sRawCase> cases = {
        shows("the layout always read: 40-byte header, pixels at 54, bottom-up", bmpOf({}, small), small, 24),
        shows("top-down (a negative height)", bmpOf({.fTopDown = true}, wide), wide, 24),
        shows("32-bit BGRA", bmpOf({.fBits = 32}, wide), wide, 32),
        shows("8-bit grey without a palette", bmpOf({.fBits = 8}, wide), wide, 8),
        shows("8-bit with the grey ramp for a palette", bmpOf({.fBits = 8, .fPalette = paletteOf(256, 4, true)}, wide),
              wide, 8),
        shows("8-bit with a grey ramp of the colours it declares",
              bmpOf({.fBits = 8, .fPalette = paletteOf(256, 4, true), .fColours = 256}, wide), wide, 8),
        shows("8-bit with the grey ramp after a 12-byte header",
              bmpOf({.fHeaderSize = 12, .fBits = 8, .fPalette = paletteOf(256, 3, true)}, small), small, 8),
        shows("the pixels after a gap the offset skips", bmpOf({.fGap = 10}, wide), wide, 24),
        shows("24 bits with a palette the pixels do not use",
              bmpOf({.fPalette = paletteOf(16, 4, false), .fColours = 16}, wide), wide, 24),
        shows("the last row without its padding", bmpOf({.fLastRowPadded = false}, small), small, 24),
        shows("bit fields of BGRA in a 124-byte header, 16 x 16",
              bmpOf({.fHeaderSize = 124, .fBits = 32, .fCompression = 3, .fMasks = bgra}, pictureOf(16, 16, 3)),
              pictureOf(16, 16, 3), 32),
        shows("bit fields of BGRA in a 56-byte header",
              bmpOf({.fHeaderSize = 56, .fBits = 32, .fCompression = 3, .fMasks = bgra}, wide), wide, 32),
        shows("bit fields of BGR without an alpha mask in a 108-byte header are opaque",
              bmpOf({.fHeaderSize = 108, .fBits = 32, .fCompression = 3, .fMasks = bgr}, wide), wide, 32, true),
        shows("bit fields of BGR after a 40-byte header are opaque",
              bmpOf({.fBits = 32, .fCompression = 3, .fMasks = {bgr.begin(), bgr.begin() + 3}}, wide), wide, 32,
              true),
        shows("alpha bit fields of BGRA after a 40-byte header",
              bmpOf({.fBits = 32, .fCompression = 6, .fMasks = bgra}, wide), wide, 32),
        shows("bit fields of BGR at 24 bits in a 52-byte header",
              bmpOf({.fHeaderSize = 52, .fCompression = 3, .fMasks = bgr}, small), small, 24),

        refused("bit fields of RGBA", bmpOf({.fHeaderSize = 124, .fBits = 32, .fCompression = 3,
                                             .fMasks = {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000}}, wide),
                kImageErrorBmpBitFields),
        refused("bit fields of ABGR", bmpOf({.fHeaderSize = 124, .fBits = 32, .fCompression = 3,
                                             .fMasks = {0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF}}, wide),
                kImageErrorBmpBitFields),
        refused("bit fields with an alpha mask at 24 bits",
                bmpOf({.fHeaderSize = 124, .fCompression = 3, .fMasks = bgra}, small), kImageErrorBmpBitFields),
        refused("bit fields at 8 bits", bmpOf({.fBits = 8, .fCompression = 3, .fMasks = bgr}, small),
                kImageErrorBmpBitFields),
        refused("bit fields of 5-6-5 at 16 bits",
                bmpOf({.fBits = 16, .fCompression = 3, .fMasks = {0xF800, 0x07E0, 0x001F}}, small),
                kImageErrorUnshownDepth),
        refused("8 bits with a palette of colours", bmpOf({.fBits = 8, .fPalette = paletteOf(256, 4, false)}, wide),
                kImageErrorBmpPalette),
        refused("8 bits declaring 300 colours", bmpOf({.fBits = 8, .fPalette = paletteOf(256, 4, true),
                                                        .fColours = 300}, wide),
                kImageErrorBmpPalette),
        refused("1 bit with a palette", bmpOf({.fBits = 1, .fPalette = paletteOf(2, 4, true)}, wide),
                kImageErrorUnshownDepth),
        refused("4 bits with a palette", bmpOf({.fBits = 4, .fPalette = paletteOf(16, 4, true)}, wide),
                kImageErrorUnshownDepth),
        refused("16 bits", bmpOf({.fBits = 16}, wide), kImageErrorUnshownDepth),
        refused("pixels said to start inside the headers", bmpOf({.fPixelOffset = 40}, wide),
                kImageErrorBmpDataOffset),
        refused("pixels said to start inside the bit fields",
                bmpOf({.fBits = 32, .fCompression = 3, .fMasks = {bgr.begin(), bgr.begin() + 3}, .fPixelOffset = 54},
                      wide),
                kImageErrorBmpDataOffset),
        refused("pixels said to start beyond the end", bmpOf({.fPixelOffset = 1000}, wide), kImageErrorShortData),
        refused("a byte short of the last row", withoutLast(bmpOf({.fLastRowPadded = false}, small), 1),
                kImageErrorShortData),
        refused("cut inside the info header", firstBytes(bmpOf({}, small), 30), kImageErrorFileCut),
        refused("no more than BM", {'B', 'M'}, kImageErrorFileCut),
        refused("cut inside the bit fields after a 40-byte header",
                firstBytes(bmpOf({.fBits = 32, .fCompression = 3, .fMasks = {bgr.begin(), bgr.begin() + 3}}, wide), 58),
                kImageErrorFileCut),
        refused("16384 x 4096 at 32 bits in a few bytes",
                bmpOf({.fBits = 32, .fWidth = 16384, .fHeight = 4096}, small), kImageErrorShortData),
        refused("a width of 0", bmpOf({}, pictureOf(0, 2, 1)), kImageErrorBadSize),
        refused("a negative width", bmpOf({.fWidth = -3}, small), kImageErrorBadSize),
        refused("the most negative height", bmpOf({.fHeight = int32_t(0x80000000u)}, small), kImageErrorBadSize),
        refused("a width beyond the bitmap limits", bmpOf({.fWidth = 16385}, small), kImageErrorBadSize),
    };
    // The 12-byte header is paired with 24 bits alone. From 52 bytes on the headers have mask
    // fields that stay 0 here; with compression 0 they must be ignored, or these files would not
    // decode.
    for (const uint32_t size : {12u, 40u, 52u, 56u, 108u, 124u})
        for (const int bits : {24, 32})
            if (size != 12 || bits == 24)
                cases.push_back(shows("a " + std::to_string(size) + "-byte header at " + std::to_string(bits) + " bits",
                                      bmpOf({.fHeaderSize = size, .fBits = bits}, wide), wide, bits));
    for (const uint32_t size : {0u, 16u, 64u, 200u})
        cases.push_back(refused("a " + std::to_string(size) + "-byte header", bmpOf({.fHeaderSize = size}, wide),
                                kImageErrorBmpHeaderSize));
    // 0, 3 and 6 are missing because the cases above use them. Compression 2 is the 4-bit
    // run-length form, so it gets that depth, and the expected cause is still the compression and
    // not the depth.
    for (const uint32_t compression : {1u, 2u, 4u, 5u, 7u})
        cases.push_back(refused("compression " + std::to_string(compression),
                                bmpOf({.fBits = compression == 2 ? 4 : 8, .fCompression = compression}, wide),
                                kImageErrorBmpCompression));
    return cases;
}

// The 32-bit case with a 255-byte ID leaves the descriptor's alpha bit count at 0 and still
// expects alpha, so the depth decides it. The 66-byte ID makes the file start with 'B' followed by
// 0, where a BMP has 'B' and 'M'.
std::vector<sRawCase> tgaCases()
{
    const sPicture small = pictureOf(3, 2, 4);
    const sPicture wide = pictureOf(5, 3, 5);
    std::vector<sRawCase> cases = {
        shows("the layout always read: true colour, bottom-up", tgaOf({}, wide), wide, 24),
        shows("32 bits top-down", tgaOf({.fBits = 32, .fDescriptor = 0x28}, wide), wide, 32),
        shows("grey", tgaOf({.fType = 3, .fBits = 8}, wide), wide, 8),
        shows("right to left", tgaOf({.fDescriptor = 0x10}, wide), wide, 24),
        shows("right to left, top-down", tgaOf({.fBits = 32, .fDescriptor = 0x38}, wide), wide, 32),
        shows("an image ID of one byte", tgaOf({.fId = "x"}, wide), wide, 24),
        shows("an image ID of 255 bytes", tgaOf({.fBits = 32, .fId = std::string(255, 'B')}, small), small, 32),
        // Its first byte is that of a PNG signature, the rest is not.
        shows("an image ID of 137 bytes", tgaOf({.fId = std::string(137, 'P')}, wide), wide, 24),
        shows("an image ID of 66 bytes, a 'B'", tgaOf({.fId = std::string(66, 'M')}, wide), wide, 24),
        shows("a colour map the true-colour pixels do not use",
              tgaOf({.fMapType = 1, .fMapLength = 16, .fMapBits = 24}, wide), wide, 24),
        shows("a 15-bit colour map beside grey pixels",
              tgaOf({.fType = 3, .fBits = 8, .fId = "id", .fMapType = 1, .fMapLength = 7, .fMapBits = 15}, small),
              small, 8),

        refused("colour-mapped", tgaOf({.fType = 1, .fBits = 8, .fMapType = 1, .fMapLength = 2, .fMapBits = 24}, wide),
                kImageErrorTgaColourMap),
        refused("run-length encoded, colour-mapped",
                tgaOf({.fType = 9, .fBits = 8, .fMapType = 1, .fMapLength = 2, .fMapBits = 24}, wide),
                kImageErrorTgaRunLength),
        refused("run-length encoded true colour", tgaOf({.fType = 10}, wide), kImageErrorTgaRunLength),
        refused("run-length encoded grey", tgaOf({.fType = 11, .fBits = 8}, wide), kImageErrorTgaRunLength),
        refused("no image", tgaOf({.fType = 0}, wide), kImageErrorTgaImageType),
        refused("an unknown image type", tgaOf({.fType = 32}, wide), kImageErrorTgaImageType),
        refused("true colour at 16 bits", tgaOf({.fBits = 16}, wide), kImageErrorUnshownDepth),
        refused("true colour at 8 bits", tgaOf({.fBits = 8}, wide), kImageErrorUnshownDepth),
        refused("grey at 16 bits", tgaOf({.fType = 3, .fBits = 16}, wide), kImageErrorUnshownDepth),
        refused("a byte short of the last row", withoutLast(tgaOf({}, wide), 1), kImageErrorShortData),
        refused("a colour map longer than the file",
                firstBytes(tgaOf({.fMapType = 1, .fMapLength = 9999, .fMapBits = 32}, wide), 100),
                kImageErrorShortData),
        refused("cut inside the header", firstBytes(tgaOf({}, wide), 10), kImageErrorFileCut),
        refused("7453 x 7453 in 150 bytes",
                tgaOf({.fBits = 32, .fWidth = 7453, .fHeight = 7453}, pictureOf(11, 3, 6)), kImageErrorShortData),
        refused("a width of 0", tgaOf({}, pictureOf(0, 3, 1)), kImageErrorBadSize),
        refused("a width beyond the bitmap limits", tgaOf({.fWidth = 20000}, wide), kImageErrorBadSize),
    };
    return cases;
}

// The ASSERT leaves this function, so one layout that unexpectedly fails to decode ends the whole
// list; a mismatch in an EXPECT lets the later cases run.
void checkCases(const std::vector<sRawCase>& iCases)
{
    for (const sRawCase& c : iCases)
    {
        SCOPED_TRACE(c.fName);
        const sDecoded got = decodeBytes(c.fFile);
        EXPECT_EQ(got.error, c.fError);
        if (c.fError != kImageErrorNone)
        {
            // A refusal must come without a bitmap as well as with its cause.
            EXPECT_FALSE(got.made);
            continue;
        }
        ASSERT_TRUE(got.made);
        EXPECT_EQ(got.pixels, c.fWords);
        EXPECT_EQ(got.alpha, c.fAlpha);
    }
}

TEST(RawImageDecode, BmpLayoutsTheReaderShowsDecodeToTheirPicturesAndOthersAreRefusedByCause)
{
    checkCases(bmpCases());
}

TEST(RawImageDecode, TgaLayoutsTheReaderShowsDecodeToTheirPicturesAndOthersAreRefusedByCause)
{
    checkCases(tgaCases());
}

// The picture with every pixel's fourth byte 0, as a writer that reserves it
// leaves it.
sPicture withoutFourthBytes(sPicture iPicture)
{
    for (uint32_t& word : iPicture.fWords)
        word &= 0xFFFFFFu;
    return iPicture;
}

// The picture as an 8-bit file shows it: the blue byte as grey.
sPicture greyOf(sPicture iPicture)
{
    // The top byte becomes 0, which does not matter for the twins: they are written at 24 bits,
    // where that byte is not stored.
    for (uint32_t& word : iPicture.fWords)
        word = (word & 0xFF) * 0x010101u;
    return iPicture;
}

// What a draw of the file leaves on a background of noise.
std::vector<uint32_t> drawnOnNoise(const std::vector<uint8_t>& iFile, int32_t iMode, int32_t iAlpha,
                                   uint32_t iColour)
{
    sdCanvas image;
    // An empty result stands for a file that did not load. Two of them would compare equal, so the
    // caller first asserts that the file decodes.
    if (!image.loadFromMemory(int32_t(iFile.size()), iFile.data()))
        return {};
    // The target is two pixels larger each way and the image goes to 1, 1, which leaves a border
    // that shows a draw outside the image. The fixed seed gives two images of equal size the same
    // background.
    const sPicture noise = pictureOf(image.getWidth() + 2, image.getHeight() + 2, 99);
    sdCanvas target;
    target.create(noise.fWidth, noise.fHeight, 0, noise.fWords.data());
    target.drawBitmap(image, 1, 1, iMode, iAlpha, iColour);
    // Copies the pixels out before target is destroyed at the end of the function.
    return {target.getPixels(), target.getPixels() + noise.fWords.size()};
}

// Grey pixels are opaque, and so are those of an uncompressed 32-bit BMP
// whose fourth bytes, which its format reserves and many writers leave 0,
// are 0 in every pixel. Decoded with alpha 0, a plain draw showed them (it
// copies a bitmap without alpha), but a tinted or screened one, as a font's
// strip or a "__screen" image draws, weighs pixels by their alpha and left
// them out. Each draws as the same picture written at 24 bits.
TEST(RawImageDecode, GreyAndUnusedFourthBytesDrawAsTheir24BitTwinPlainTintedAndScreened)
{
    const sPicture wide = pictureOf(5, 3, 11);
    const sPicture grey = greyOf(wide);
    const sPicture reserved = withoutFourthBytes(pictureOf(7, 4, 12));
    struct sTwinCase
    {
        const char* fName;
        std::vector<uint8_t> fFile;
        std::vector<uint8_t> fTwin; // the same picture at 24 bits
    };
    // A twin need not share its file's row order: the top-down 32-bit file is compared with a
    // bottom-up twin, since both decode to rows from the top.
    const sTwinCase files[] = {
        {"8-bit grey BMP", bmpOf({.fBits = 8}, wide), bmpOf({}, grey)},
        {"8-bit BMP with the grey ramp", bmpOf({.fBits = 8, .fPalette = paletteOf(256, 4, true)}, wide),
         bmpOf({}, grey)},
        {"8-bit grey BMP after a 12-byte header", bmpOf({.fHeaderSize = 12, .fBits = 8}, wide), bmpOf({}, grey)},
        {"8-bit grey BMP, top-down", bmpOf({.fBits = 8, .fTopDown = true}, wide), bmpOf({.fTopDown = true}, grey)},
        {"grey TGA", tgaOf({.fType = 3, .fBits = 8}, wide), tgaOf({}, grey)},
        {"grey TGA, right to left, top-down", tgaOf({.fType = 3, .fBits = 8, .fDescriptor = 0x30}, wide),
         tgaOf({.fDescriptor = 0x30}, grey)},
        {"32-bit BMP, 40-byte header, fourth bytes 0", bmpOf({.fBits = 32}, reserved), bmpOf({}, reserved)},
        {"32-bit BMP, 40-byte header, top-down, fourth bytes 0", bmpOf({.fBits = 32, .fTopDown = true}, reserved),
         bmpOf({}, reserved)},
        {"32-bit BMP, 124-byte header, no compression, fourth bytes 0",
         bmpOf({.fHeaderSize = 124, .fBits = 32}, reserved), bmpOf({}, reserved)},
    };
    struct sDrawCase
    {
        const char* fName;
        int32_t fMode;
        int32_t fAlpha;
        uint32_t fColour;
    };
    // Mode 0 appears with 0x808080 as the plain colour and with 0x40C0FF as a tint. Alpha 128
    // repeats several modes at half opacity, where a wrong pixel alpha would be scaled along with
    // the draw's.
    const sDrawCase draws[] = {
        {"plain", 0, 255, 0x808080},       {"plain at half opacity", 0, 128, 0x808080},
        {"tinted by a colour", 0, 255, 0x40C0FF}, {"tinted at half opacity", 0, 128, 0x40C0FF},
        {"tint, as fonts draw", 5, 255, 0x40C0FF}, {"tint at half opacity", 5, 128, 0xFFFFFF},
        {"screened", 4, 255, 0},           {"screened at half opacity", 4, 128, 0},
        {"added", 2, 255, 0},              {"multiplied", 3, 255, 0},
    };
    for (const sTwinCase& f : files)
    {
        SCOPED_TRACE(f.fName);
        const sDecoded decoded = decodeBytes(f.fFile);
        ASSERT_TRUE(decoded.made);
        EXPECT_FALSE(decoded.alpha);
        // Comparing the decoded words first separates a fault in the reader from one in drawing.
        EXPECT_EQ(decoded.pixels, decodeBytes(f.fTwin).pixels);
        for (const sDrawCase& d : draws)
        {
            SCOPED_TRACE(d.fName);
            const std::vector<uint32_t> drawn = drawnOnNoise(f.fFile, d.fMode, d.fAlpha, d.fColour);
            EXPECT_EQ(drawn, drawnOnNoise(f.fTwin, d.fMode, d.fAlpha, d.fColour));
        }
    }
}

// One pixel's fourth byte other than 0 makes the fourth bytes an alpha
// channel: the pixels are as they are written, transparent ones included.
TEST(RawImageDecode, A32BitBmpWithAnyFourthByteSetKeepsItsAlpha)
{
    // The smallest and the largest fourth byte: a value of 1 must count as alpha just as 255 does.
    for (const uint32_t fourth : {0x01000000u, 0xFF000000u})
    {
        SCOPED_TRACE(fourth);
        sPicture picture = withoutFourthBytes(pictureOf(5, 3, 13));
        // Word 7 is row 1, column 2, the middle of the 5 x 3 picture, so looking at the first or
        // last pixel would not find it. The other fourth bytes are 0, and those pixels must come
        // out with alpha 0.
        picture.fWords[7] |= fourth;
        const sDecoded decoded = decodeBytes(bmpOf({.fBits = 32}, picture));
        ASSERT_TRUE(decoded.made);
        EXPECT_TRUE(decoded.alpha);
        EXPECT_EQ(decoded.pixels, picture.fWords);
    }
}

TEST(RawImageDecode, ARefusedFileLeavesTheReusedBitmapAsItWas)
{
    for (const std::vector<sRawCase>& cases : {bmpCases(), tgaCases()})
        for (const sRawCase& c : cases)
        {
            if (c.fError == kImageErrorNone)
                continue;
            SCOPED_TRACE(c.fName);
            // The record points at this local array, so comparing the pointer afterwards shows
            // whether decodeImage replaced the bitmap's pixels.
            uint32_t pixels[2] = {7, 8};
            sdBitmap record;
            record.width = 2;
            record.height = 1;
            record.pixels = pixels;
            sdFileReadMemory file(int32_t(c.fFile.size()), c.fFile.data());
            // Starts as no error, so a refusal that forgets to report its cause fails the
            // comparison below.
            eImageError error = kImageErrorNone;
            EXPECT_EQ(decodeImage(file, &record, &error), nullptr);
            EXPECT_EQ(error, c.fError);
            EXPECT_EQ(record.pixels, pixels);
            EXPECT_EQ(record.width, 2);
        }
}

TEST(RawImageDecode, AFileDeclaringMorePixelsThanItHoldsIsRefusedBeforeItsBitmapIsMade)
{
    // 150 bytes declaring 7453 x 7453 pixels (222 MB), and 90 declaring
    // 16384 x 4096 (268 MB).
    const std::vector<uint8_t> tga = tgaOf({.fBits = 32, .fWidth = 7453, .fHeight = 7453}, pictureOf(11, 3, 6));
    // 18 bytes of header and 11 * 3 pixels of 4 bytes make 150. The BMP likewise has 54 + 3 * 3 *
    // 4 = 90.
    ASSERT_EQ(tga.size(), 150u);
    const std::vector<uint8_t> bmp = bmpOf({.fBits = 32, .fWidth = 16384, .fHeight = 4096}, pictureOf(3, 3, 7));
    for (const std::vector<uint8_t>* file : {&tga, &bmp})
    {
        // Both files are built before the scope begins, and the loop takes pointers to them, so
        // their own storage is not part of the measured peak.
        PevrelTest::PeakAllocationScope heap;
        EXPECT_EQ(decodeBytes(*file).error, kImageErrorShortData);
        // 64 KiB leaves room for small working buffers and is far below the 222 MB or 268 MB a
        // bitmap of the declared size would need.
        EXPECT_LT(heap.peak(), 64u * 1024);
    }
}

TEST(RawImageDecode, AnImageIdBeforeAnotherThanATgaImageTypeIsNoImage)
{
    const sPicture picture = pictureOf(2, 2, 8);
    std::vector<uint8_t> file = tgaOf({.fId = "abc"}, picture);
    // Shows that the file decodes with type 2, so the refusals below come from the type byte, the
    // one thing that changes.
    ASSERT_TRUE(decodeBytes(file).made);
    for (const uint8_t type : {uint8_t(0), uint8_t(4), uint8_t(12), uint8_t(32)})
    {
        SCOPED_TRACE(int(type));
        file[2] = type;
        // Types 0 and 32 without an ID are expected in tgaCases to give kImageErrorTgaImageType.
        // With an ID in front the same types must give kImageErrorNotAnImage.
        EXPECT_EQ(decodeBytes(file).error, kImageErrorNotAnImage);
    }
}

} // namespace
