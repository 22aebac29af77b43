// The BMP and TGA readers of decodeImage (ImageDecode.h says what they show
// and refuse): each header is read for where the rows are and how they are
// laid out, every refusal before the bitmap is made.
#include "Render/ImageDecodeImpl.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// A BMP's compression field: the kinds the reader tells apart.
enum eBmpCompression : uint32_t
{
    kBmpUncompressed = 0,
    kBmpBitFields = 3,
    kBmpAlphaBitFields = 6,
};

// The info header sizes a BMP may have: the 12-byte core header with 16-bit
// sides, and the 40-byte header with those growing from it.
enum eBmpHeaderSize : uint32_t
{
    kBmpCoreHeader = 12,
    kBmpInfoHeader = 40,
    kBmpInfoHeaderWithMasks = 52,
    kBmpInfoHeaderWithAlphaMask = 56,
    kBmpHeaderV4 = 108,
    kBmpHeaderV5 = 124,
};

constexpr int64_t kBmpFileHeader = 14;
// Where the bit-field masks lie, red, green, blue then alpha, 4 bytes each:
// inside the header from 52 bytes on, right after a 40-byte one.
constexpr int64_t kBmpMasks = kBmpFileHeader + kBmpInfoHeader;
// The masks of plain BGR and BGRA pixels.
constexpr uint32_t kRedMask = 0x00FF0000u, kGreenMask = 0x0000FF00u, kBlueMask = 0x000000FFu, kAlphaMask = 0xFF000000u;

// A TGA's image type (byte 2).
enum eTgaImageType : uint8_t
{
    kTgaNoImage = 0,
    kTgaColourMapped = 1,
    kTgaTrueColour = 2,
    kTgaGrey = 3,
    kTgaRunLengthColourMapped = 9,
    kTgaRunLengthTrueColour = 10,
    kTgaRunLengthGrey = 11,
};

constexpr int64_t kTgaHeader = 18;
// The descriptor's (byte 17) origin bits.
constexpr uint8_t kTgaRightToLeft = 0x10, kTgaTopDown = 0x20;

// Where a file's rows are and how to read them.
struct sRawLayout
{
    int32_t width = 0;
    int32_t height = 0;
    int32_t bits = 0;         // 8 grey, 24 BGR or 32 BGRA
    bool topDown = false;     // the first row in the file is the top one
    bool rightToLeft = false; // a row's first pixel is its right-most one
    bool opaque = false;      // 32 bits whose fourth byte is no alpha
    bool fourthReserved = false; // 32 bits whose fourth byte is alpha only if some pixel sets it
    int64_t start = 0;        // the first row's offset in the file
    int64_t stride = 0;       // from one row's start to the next one's

    int64_t rowBytes() const { return int64_t(width) * (bits / 8); }
    // The file's bytes up to the last row's last pixel.
    int64_t end() const { return start + stride * (height - 1) + rowBytes(); }
};

// The file's first bytes, as many as it has up to the largest BMP headers,
// read as little-endian fields.
class cHead
{
public:
    explicit cHead(sdFile& iFile)
    {
        iFile.seek(0);
        fCount = std::max(iFile.read(fBytes, int32_t(sizeof fBytes)), 0);
    }
    bool holds(int64_t iEnd) const { return iEnd <= fCount; }
    uint32_t byte(int64_t iAt) const { return fBytes[iAt]; }
    uint32_t u16(int64_t iAt) const { return byte(iAt) | byte(iAt + 1) << 8; }
    uint32_t u32(int64_t iAt) const { return u16(iAt) | u16(iAt + 2) << 16; }

private:
    uint8_t fBytes[kBmpFileHeader + kBmpHeaderV5] = {};
    int32_t fCount = 0;
};

bool isBmpHeaderSize(uint32_t iSize)
{
    switch (iSize)
    {
    case kBmpCoreHeader:
    case kBmpInfoHeader:
    case kBmpInfoHeaderWithMasks:
    case kBmpInfoHeaderWithAlphaMask:
    case kBmpHeaderV4:
    case kBmpHeaderV5: return true;
    default: return false;
    }
}

// Bit fields equal to plain BGR or BGRA; sets oOpaque for 32 bits without an
// alpha mask, whose fourth byte is then no alpha. oTableStart moves past
// masks that follow a 40-byte header.
eImageError readBitFields(const cHead& iHead, uint32_t iHeaderSize, uint32_t iCompression, int32_t iBits,
                          bool& oOpaque, int64_t& oTableStart)
{
    const bool alphaMask = iHeaderSize >= kBmpInfoHeaderWithAlphaMask || iCompression == kBmpAlphaBitFields;
    const int64_t masksEnd = kBmpMasks + (alphaMask ? 16 : 12);
    if (!iHead.holds(masksEnd))
        return kImageErrorFileCut;
    oTableStart = std::max(oTableStart, masksEnd);
    const uint32_t alpha = alphaMask ? iHead.u32(kBmpMasks + 12) : 0;
    const bool bgr = iHead.u32(kBmpMasks) == kRedMask && iHead.u32(kBmpMasks + 4) == kGreenMask &&
                     iHead.u32(kBmpMasks + 8) == kBlueMask;
    const bool fourth = iBits == 32 && (alpha == 0 || alpha == kAlphaMask);
    if (!bgr || !(fourth || (iBits == 24 && alpha == 0)))
        return kImageErrorBmpBitFields;
    oOpaque = iBits == 32 && alpha == 0;
    return kImageErrorNone;
}

// An 8-bit BMP's palette, the entries between the headers and the pixels:
// none (the layout the reader has always read as grey) or the grey ramp,
// which shows as that grey.
eImageError checkGreyPalette(sdFile& iFile, int64_t iTableStart, int64_t iPixelStart, int64_t iEntryBytes,
                             uint32_t iColours)
{
    const int64_t declared = iColours != 0 ? int64_t(iColours) : 256;
    const int64_t entries = std::min(declared, (iPixelStart - iTableStart) / iEntryBytes);
    if (entries == 0)
        return kImageErrorNone;
    if (declared > 256)
        return kImageErrorBmpPalette;
    std::vector<uint8_t> table(size_t(entries * iEntryBytes));
    iFile.seek(int32_t(iTableStart));
    if (iFile.read(table.data(), int32_t(table.size())) != int32_t(table.size()))
        return kImageErrorFileCut;
    for (int64_t i = 0; i < entries; ++i)
    {
        const uint8_t* entry = table.data() + i * iEntryBytes;
        if (entry[0] != i || entry[1] != i || entry[2] != i)
            return kImageErrorBmpPalette;
    }
    return kImageErrorNone;
}

eImageError readBmpLayout(sdFile& iFile, sRawLayout& oLayout)
{
    const cHead head(iFile);
    if (!head.holds(kBmpFileHeader + 4))
        return kImageErrorFileCut;
    const uint32_t headerSize = head.u32(kBmpFileHeader);
    if (!isBmpHeaderSize(headerSize))
        return kImageErrorBmpHeaderSize;
    if (!head.holds(kBmpFileHeader + headerSize))
        return kImageErrorFileCut;
    const bool core = headerSize == kBmpCoreHeader;
    const int64_t width = core ? int64_t(head.u16(18)) : int32_t(head.u32(18));
    const int64_t height = core ? int64_t(head.u16(20)) : int32_t(head.u32(22));
    const auto bits = int32_t(head.u16(core ? 24 : 28));
    const uint32_t compression = core ? kBmpUncompressed : head.u32(30);
    const uint32_t colours = core ? 0 : head.u32(46);
    if (!isBitmapSize(width, std::abs(height)))
        return kImageErrorBadSize;
    if (compression != kBmpUncompressed && compression != kBmpBitFields && compression != kBmpAlphaBitFields)
        return kImageErrorBmpCompression;
    if (bits != 8 && bits != 24 && bits != 32)
        return kImageErrorUnshownDepth;
    int64_t tableStart = kBmpFileHeader + headerSize;
    if (compression != kBmpUncompressed)
        if (const eImageError error = readBitFields(head, headerSize, compression, bits, oLayout.opaque, tableStart))
            return error;
    const int64_t pixelStart = head.u32(10);
    if (pixelStart < tableStart)
        return kImageErrorBmpDataOffset;
    oLayout.width = int32_t(width);
    oLayout.height = int32_t(std::abs(height));
    oLayout.bits = bits;
    oLayout.topDown = height < 0;
    // Uncompressed, the fourth byte is reserved: many writers leave it 0,
    // others put alpha there.
    oLayout.fourthReserved = bits == 32 && compression == kBmpUncompressed;
    oLayout.start = pixelStart;
    oLayout.stride = (oLayout.rowBytes() + 3) / 4 * 4;
    // The last row needs no padding: it ends the pixels either way.
    if (oLayout.end() > iFile.getSize())
        return kImageErrorShortData;
    return bits == 8 ? checkGreyPalette(iFile, tableStart, pixelStart, core ? 3 : 4, colours) : kImageErrorNone;
}

eImageError readTgaLayout(sdFile& iFile, sRawLayout& oLayout)
{
    const cHead head(iFile);
    if (!head.holds(kTgaHeader))
        return kImageErrorFileCut;
    const uint32_t type = head.byte(2);
    const auto bits = int32_t(head.byte(16));
    switch (type)
    {
    case kTgaTrueColour:
        if (bits != 24 && bits != 32)
            return kImageErrorUnshownDepth;
        break;
    case kTgaGrey:
        if (bits != 8)
            return kImageErrorUnshownDepth;
        break;
    case kTgaColourMapped: return kImageErrorTgaColourMap;
    case kTgaRunLengthColourMapped:
    case kTgaRunLengthTrueColour:
    case kTgaRunLengthGrey: return kImageErrorTgaRunLength;
    default: return kImageErrorTgaImageType;
    }
    const int64_t width = head.u16(12);
    const int64_t height = head.u16(14);
    if (!isBitmapSize(width, height))
        return kImageErrorBadSize;
    // The image ID, then a colour map the pixels do not use.
    const int64_t colourMap = head.byte(1) != 0 ? int64_t(head.u16(5)) * ((head.byte(7) + 7) / 8) : 0;
    const uint32_t descriptor = head.byte(17);
    oLayout.width = int32_t(width);
    oLayout.height = int32_t(height);
    oLayout.bits = bits;
    oLayout.topDown = (descriptor & kTgaTopDown) != 0;
    oLayout.rightToLeft = (descriptor & kTgaRightToLeft) != 0;
    oLayout.start = kTgaHeader + head.byte(0) + colourMap;
    oLayout.stride = oLayout.rowBytes();
    return oLayout.end() > iFile.getSize() ? kImageErrorShortData : kImageErrorNone;
}

// One file row of iCount pixels into bitmap pixels.
void convertRow(const sRawLayout& iLayout, const uint8_t* iIn, int32_t iCount, uint32_t* oOut)
{
    if (iLayout.bits == 8)
        for (int32_t x = 0; x < iCount; ++x)
            oOut[x] = 0xFF000000u | iIn[x] * 0x010101u;
    else if (iLayout.bits == 24)
        for (int32_t x = 0; x < iCount; ++x, iIn += 3)
            oOut[x] = 0xFF000000u | uint32_t(iIn[2]) << 16 | uint32_t(iIn[1]) << 8 | iIn[0];
    else if (iLayout.opaque)
        for (int32_t x = 0; x < iCount; ++x, iIn += 4)
            oOut[x] = 0xFF000000u | uint32_t(iIn[2]) << 16 | uint32_t(iIn[1]) << 8 | iIn[0];
    else
        for (int32_t x = 0; x < iCount; ++x, iIn += 4)
            oOut[x] = uint32_t(iIn[3]) << 24 | uint32_t(iIn[2]) << 16 | uint32_t(iIn[1]) << 8 | iIn[0];
    if (iLayout.rightToLeft)
        std::reverse(oOut, oOut + iCount);
}

sdBitmap* readRows(sdFile& iFile, sdBitmap* iReuse, const sRawLayout& iLayout, eImageError& oError)
{
    sdBitmap* bitmap = ImageDetail::makeBitmap(iReuse, iLayout.width, iLayout.height);
    if (bitmap == nullptr)
    {
        oError = kImageErrorNoMemory;
        return nullptr;
    }
    std::vector<uint8_t> row(size_t(iLayout.rowBytes()));
    for (int32_t i = 0; i < iLayout.height; ++i)
    {
        // The layout was checked against the file's size; pixels a source
        // gives fewer bytes for stay 0 all the same.
        iFile.seek(int32_t(iLayout.start + iLayout.stride * i));
        const int32_t got = iFile.read(row.data(), int32_t(row.size()));
        uint32_t* out = bitmap->pixels + size_t(iLayout.topDown ? i : iLayout.height - 1 - i) * iLayout.width;
        convertRow(iLayout, row.data(), std::max(got, 0) / (iLayout.bits / 8), out);
    }
    if (iLayout.bits == 32 && !iLayout.opaque)
    {
        uint32_t* const pixels = bitmap->pixels;
        const size_t count = size_t(iLayout.width) * size_t(iLayout.height);
        // A reserved fourth byte left 0 in every pixel would hide the whole
        // picture from every draw that weighs it by its alpha.
        if (iLayout.fourthReserved && std::none_of(pixels, pixels + count, [](uint32_t p) { return p >> 24 != 0; }))
            std::for_each(pixels, pixels + count, [](uint32_t& p) { p |= 0xFF000000u; });
        else
            bitmap->flags |= kBitmapHasAlpha;
    }
    return bitmap;
}

} // namespace

bool ImageDetail::isTgaStart(const uint8_t* iHead)
{
    if (iHead[1] > 1)
        return false;
    if (iHead[0] == 0)
        return true;
    switch (iHead[2])
    {
    case kTgaColourMapped:
    case kTgaTrueColour:
    case kTgaGrey:
    case kTgaRunLengthColourMapped:
    case kTgaRunLengthTrueColour:
    case kTgaRunLengthGrey: return true;
    default: return false;
    }
}

sdBitmap* ImageDetail::decodeBmp(sdFile& iFile, sdBitmap* iReuse, eImageError& oError)
{
    sRawLayout layout;
    oError = readBmpLayout(iFile, layout);
    return oError == kImageErrorNone ? readRows(iFile, iReuse, layout, oError) : nullptr;
}

sdBitmap* ImageDetail::decodeTga(sdFile& iFile, sdBitmap* iReuse, eImageError& oError)
{
    sRawLayout layout;
    oError = readTgaLayout(iFile, layout);
    return oError == kImageErrorNone ? readRows(iFile, iReuse, layout, oError) : nullptr;
}
