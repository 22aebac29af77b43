#include "Render/ImageDecode.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Render/ImageDecodeImpl.h"
#include "Render/Inflate.h"

namespace {

uint32_t readBigEndian32(const uint8_t* iBytes)
{
    return uint32_t(iBytes[0]) << 24 | uint32_t(iBytes[1]) << 16 | uint32_t(iBytes[2]) << 8 | iBytes[3];
}

uint32_t channelCount(ePngColourType iColourType)
{
    switch (iColourType)
    {
    case kPngColourRgb: return 3;
    case kPngColourGreyAlpha: return 2;
    case kPngColourRgba: return 4;
    default: return 1;
    }
}

uint32_t bitsPerPixel(const PngInfo& iInfo) { return iInfo.bitDepth * channelCount(iInfo.colourType); }

// The samples are the converted output's bytes already.
bool isEightBitRgba(const PngInfo& iInfo) { return iInfo.colourType == kPngColourRgba && iInfo.bitDepth == 8; }

// kImageErrorNone, kImageErrorColourType or kImageErrorBitDepth (a depth
// the type does not allow).
eImageError checkColourAndDepth(ePngColourType iColourType, uint32_t iDepth)
{
    bool allowed = false;
    switch (iColourType)
    {
    case kPngColourGrey: allowed = iDepth == 1 || iDepth == 2 || iDepth == 4 || iDepth == 8 || iDepth == 16; break;
    case kPngColourPalette: allowed = iDepth == 1 || iDepth == 2 || iDepth == 4 || iDepth == 8; break;
    case kPngColourRgb:
    case kPngColourGreyAlpha:
    case kPngColourRgba: allowed = iDepth == 8 || iDepth == 16; break;
    default: return kImageErrorColourType;
    }
    return allowed ? kImageErrorNone : kImageErrorBitDepth;
}

void readHeader(PngInfo& ioInfo, const uint8_t* iData, size_t iSize)
{
    static constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (iSize < 29)
    {
        ioInfo.error = kImageErrorFileCut;
        return;
    }
    if (std::memcmp(iData, kSignature, 8) != 0)
    {
        ioInfo.error = kImageErrorSignature;
        return;
    }
    if (std::memcmp(iData + 12, "IHDR", 4) != 0)
    {
        ioInfo.error = kImageErrorNoHeaderChunk;
        return;
    }
    ioInfo.width = readBigEndian32(iData + 16);
    ioInfo.height = readBigEndian32(iData + 20);
    ioInfo.bitDepth = iData[24];
    ioInfo.colourType = ePngColourType(iData[25]);
    ioInfo.compressionMethod = iData[26];
    ioInfo.filterMethod = iData[27];
    ioInfo.interlaceMethod = iData[28];
    if (const eImageError error = checkColourAndDepth(ioInfo.colourType, ioInfo.bitDepth))
        ioInfo.error = error;
    else if (ioInfo.compressionMethod != 0)
        ioInfo.error = kImageErrorCompressionMethod;
    else if (ioInfo.filterMethod != 0)
        ioInfo.error = kImageErrorFilterMethod;
    else if (ioInfo.interlaceMethod > 1)
        ioInfo.error = kImageErrorInterlaceMethod;
    else if (!isBitmapSize(ioInfo.width, ioInfo.height))
        ioInfo.error = kImageErrorBadSize;
}

// The IDAT chunks' data, handed to the inflater a chunk at a time from the
// file's own bytes: the chunk walk counts them and marks IEND, and the
// inflater's reads walk the chunks again from the first IDAT to IEND, all
// of which that walk found whole inside the file.
class cIdatChunks final : public iInflateInput
{
public:
    explicit cIdatChunks(const uint8_t* iFile) : fFile(iFile) {}

    /// An IDAT chunk starting at iChunk in the file.
    void add(size_t iChunk, uint32_t iLength)
    {
        fNext = std::min(fNext, iChunk);
        fSize += iLength;
    }
    /// IEND's start in the file.
    void endAt(size_t iEnd) { fEnd = iEnd; }

    size_t size() const override { return fSize; }

    bool next(const uint8_t*& oData, size_t& oSize) override
    {
        while (fNext < fEnd)
        {
            const uint8_t* chunk = fFile + fNext;
            const uint32_t length = readBigEndian32(chunk);
            fNext += 12 + size_t(length);
            if (std::memcmp(chunk + 4, "IDAT", 4) == 0)
            {
                oData = chunk + 8;
                oSize = length;
                return true;
            }
        }
        return false;
    }

private:
    const uint8_t* fFile;
    size_t fSize = 0;
    // The next chunk to look at; none before the first IDAT is added.
    size_t fNext = SIZE_MAX;
    size_t fEnd = 0;
};

// Reads one chunk at p; returns false when the walk ends (error or IEND).
bool readChunk(PngInfo& ioInfo, const uint8_t* iData, size_t iSize, size_t& ioPosition, cIdatChunks& ioChunks,
               bool& oEnd)
{
    const size_t p = ioPosition;
    if (p + 8 >= iSize)
    {
        ioInfo.error = kImageErrorChunkCut;
        return false;
    }
    const uint32_t length = readBigEndian32(iData + p);
    if (length & 0x80000000u)
    {
        ioInfo.error = kImageErrorChunkLength;
        return false;
    }
    // The whole chunk, CRC included, lies inside the data.
    if (p + 12 + size_t(length) > iSize)
    {
        ioInfo.error = kImageErrorChunkBeyondData;
        return false;
    }
    const uint8_t* type = iData + p + 4;
    const uint8_t* data = iData + p + 8;
    ioPosition = p + 12 + length;
    if (std::memcmp(type, "IDAT", 4) == 0)
        ioChunks.add(p, length);
    else if (std::memcmp(type, "IEND", 4) == 0)
    {
        ioChunks.endAt(p);
        oEnd = true;
        return false;
    }
    else if (std::memcmp(type, "PLTE", 4) == 0)
    {
        const uint32_t entries = length / 3;
        if (entries > 256)
        {
            ioInfo.error = kImageErrorPaletteSize;
            return false;
        }
        ioInfo.palette.assign(size_t(entries) * 4, 255);
        for (uint32_t i = 0; i < entries; ++i)
            std::memcpy(&ioInfo.palette[i * 4], data + i * 3, 3);
    }
    else if (std::memcmp(type, "tRNS", 4) == 0)
    {
        if (ioInfo.colourType == kPngColourPalette)
        {
            if (size_t(length) * 4 > ioInfo.palette.size())
            {
                ioInfo.error = kImageErrorPaletteAlphas;
                return false;
            }
            for (uint32_t i = 0; i < length; ++i)
                ioInfo.palette[i * 4 + 3] = data[i];
        }
        else if (ioInfo.colourType == kPngColourGrey)
        {
            if (length != 2)
            {
                ioInfo.error = kImageErrorGreyKeySize;
                return false;
            }
            ioInfo.keyDefined = true;
            ioInfo.keyRed = ioInfo.keyGreen = ioInfo.keyBlue = uint32_t(data[0]) << 8 | data[1];
        }
        else if (ioInfo.colourType == kPngColourRgb)
        {
            if (length != 6)
            {
                ioInfo.error = kImageErrorColourKeySize;
                return false;
            }
            ioInfo.keyDefined = true;
            ioInfo.keyRed = uint32_t(data[0]) << 8 | data[1];
            ioInfo.keyGreen = uint32_t(data[2]) << 8 | data[3];
            ioInfo.keyBlue = uint32_t(data[4]) << 8 | data[5];
        }
        else
        {
            ioInfo.error = kImageErrorKeyWithAlpha;
            return false;
        }
    }
    else if ((type[0] & 0x20) == 0)
    {
        ioInfo.error = kImageErrorCriticalChunk;
        return false;
    }
    return true;
}

struct sPass
{
    uint32_t x0, y0, dx, dy;
};
constexpr sPass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                             {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
constexpr sPass kWholeImage = {0, 0, 1, 1};

uint32_t passSide(uint32_t iSide, uint32_t iStart, uint32_t iStep)
{
    return iSide > iStart ? (iSide - iStart + iStep - 1) / iStep : 0;
}

size_t rowBytes(uint32_t iWidth, uint32_t iBitsPerPixel) { return (size_t(iWidth) * iBitsPerPixel + 7) / 8; }

// Bytes of filtered scanlines the image needs, filter bytes included.
size_t filteredSize(const PngInfo& iInfo, uint32_t iBitsPerPixel)
{
    if (iInfo.interlaceMethod == 0)
        return size_t(iInfo.height) * (1 + rowBytes(iInfo.width, iBitsPerPixel));
    size_t total = 0;
    for (const sPass& pass : kAdam7)
    {
        const uint32_t w = passSide(iInfo.width, pass.x0, pass.dx);
        const uint32_t h = passSide(iInfo.height, pass.y0, pass.dy);
        if (w != 0 && h != 0)
            total += size_t(h) * (1 + rowBytes(w, iBitsPerPixel));
    }
    return total;
}

inline void setBit(uint8_t* ioBytes, size_t iBit, uint32_t iValue)
{
    if (iValue)
        ioBytes[iBit >> 3] |= static_cast<uint8_t>(0x80 >> (iBit & 7));
}

inline uint32_t getBit(const uint8_t* iBytes, size_t iBit) { return (iBytes[iBit >> 3] >> (7 - (iBit & 7))) & 1; }

uint8_t paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

} // namespace

void PngDetail::unfilterScanlineBytewise(PngInfo& ioInfo, uint8_t* oLine, const uint8_t* iLine, const uint8_t* iPrevious,
                      size_t iBytesPerPixel, uint32_t iFilterType, size_t iLength)
{
    const size_t bpp = std::min(iBytesPerPixel, iLength);
    switch (iFilterType)
    {
    case kPngFilterNone: std::memcpy(oLine, iLine, iLength); break;
    case kPngFilterSub:
        std::memcpy(oLine, iLine, bpp);
        for (size_t i = bpp; i < iLength; ++i)
            oLine[i] = static_cast<uint8_t>(iLine[i] + oLine[i - bpp]);
        break;
    case kPngFilterUp:
        if (iPrevious == nullptr)
            std::memcpy(oLine, iLine, iLength);
        else
            for (size_t i = 0; i < iLength; ++i)
                oLine[i] = static_cast<uint8_t>(iLine[i] + iPrevious[i]);
        break;
    case kPngFilterAverage:
        for (size_t i = 0; i < iLength; ++i)
        {
            const int left = i >= bpp ? oLine[i - bpp] : 0;
            const int up = iPrevious ? iPrevious[i] : 0;
            oLine[i] = static_cast<uint8_t>(iLine[i] + (left + up) / 2);
        }
        break;
    case kPngFilterPaeth:
        for (size_t i = 0; i < iLength; ++i)
        {
            const int left = i >= bpp ? oLine[i - bpp] : 0;
            const int up = iPrevious ? iPrevious[i] : 0;
            const int upLeft = (i >= bpp && iPrevious) ? iPrevious[i - bpp] : 0;
            oLine[i] = static_cast<uint8_t>(iLine[i] + paeth(left, up, upLeft));
        }
        break;
    default: ioInfo.error = kImageErrorFilterType; break;
    }
}

namespace {

// The Paeth predictor by |p - a|, |p - b|, |p - c| of p = a + b - c, written
// without p.
inline int paethNearest(int a, int b, int c)
{
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

// Paeth rows after the first, the left and upper-left edges being zeros.
// One-byte pixels carry the left sample in a register rather than reading
// back the byte just stored.
void paethRow(uint8_t* oLine, const uint8_t* iLine, const uint8_t* iPrevious, size_t iBpp, size_t iLength)
{
    for (size_t i = 0; i < iBpp; ++i)
        oLine[i] = static_cast<uint8_t>(iLine[i] + iPrevious[i]);
    if (iBpp == 1)
    {
        int a = oLine[0];
        for (size_t i = 1; i < iLength; ++i)
        {
            a = static_cast<uint8_t>(iLine[i] + paethNearest(a, iPrevious[i], iPrevious[i - 1]));
            oLine[i] = static_cast<uint8_t>(a);
        }
        return;
    }
    for (size_t i = iBpp; i < iLength; ++i)
        oLine[i] = static_cast<uint8_t>(iLine[i] + paethNearest(oLine[i - iBpp], iPrevious[i], iPrevious[i - iBpp]));
}

#if defined(__SSE2__)
// The same for 4-byte pixels, the four samples of a pixel side by side in
// 16-bit lanes; the predictor is chosen by the same comparisons.
void paethRow4(uint8_t* oLine, const uint8_t* iLine, const uint8_t* iPrevious, size_t iLength)
{
    const __m128i zero = _mm_setzero_si128();
    auto load = [&](const uint8_t* iBytes) {
        int32_t word = 0;
        std::memcpy(&word, iBytes, 4);
        return _mm_cvtsi32_si128(word);
    };
    auto absolute = [&](__m128i iValue) { return _mm_max_epi16(iValue, _mm_sub_epi16(zero, iValue)); };
    auto select = [](__m128i iMask, __m128i iIfSet, __m128i iIfClear) {
        return _mm_or_si128(_mm_and_si128(iMask, iIfSet), _mm_andnot_si128(iMask, iIfClear));
    };
    __m128i a = zero;
    __m128i c = zero;
    for (size_t i = 0; i < iLength; i += 4)
    {
        const __m128i b = _mm_unpacklo_epi8(load(iPrevious + i), zero);
        const __m128i toB = _mm_sub_epi16(b, c);
        const __m128i toA = _mm_sub_epi16(a, c);
        const __m128i pa = absolute(toB);
        const __m128i pb = absolute(toA);
        const __m128i pc = absolute(_mm_add_epi16(toA, toB));
        const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
        const __m128i nearest =
            select(_mm_cmpeq_epi16(smallest, pa), a, select(_mm_cmpeq_epi16(smallest, pb), b, c));
        const __m128i sum = _mm_add_epi8(_mm_packus_epi16(nearest, nearest), load(iLine + i));
        const int32_t word = _mm_cvtsi128_si32(sum);
        std::memcpy(oLine + i, &word, 4);
        a = _mm_unpacklo_epi8(sum, zero);
        c = b;
    }
}

// Up rows after the first, sixteen bytes at a time.
void upRow(uint8_t* oLine, const uint8_t* iLine, const uint8_t* iPrevious, size_t iLength)
{
    size_t i = 0;
    for (; i + 16 <= iLength; i += 16)
    {
        const __m128i sum = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(iLine + i)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(iPrevious + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(oLine + i), sum);
    }
    for (; i < iLength; ++i)
        oLine[i] = static_cast<uint8_t>(iLine[i] + iPrevious[i]);
}

// Sub rows of 4-byte pixels: each sample plus the one a pixel before it, so
// sixteen bytes are four pixels whose running sums take two shifted adds,
// and the last pixel carries into the next sixteen.
void subRow4(uint8_t* oLine, const uint8_t* iLine, size_t iLength)
{
    __m128i carry = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 <= iLength; i += 16)
    {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iLine + i));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
        x = _mm_add_epi8(x, carry);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(oLine + i), x);
        carry = _mm_shuffle_epi32(x, 0xFF);
    }
    for (; i < iLength; i += 4)
    {
        int32_t word = 0;
        std::memcpy(&word, iLine + i, 4);
        carry = _mm_add_epi8(_mm_cvtsi32_si128(word), carry);
        word = _mm_cvtsi128_si32(carry);
        std::memcpy(oLine + i, &word, 4);
    }
}

// Average rows after the first, 4-byte pixels: the left and upper samples'
// mean rounded down is their rounded-up mean (pavgb) less the low bit of
// their difference.
void averageRow4(uint8_t* oLine, const uint8_t* iLine, const uint8_t* iPrevious, size_t iLength)
{
    const __m128i one = _mm_set1_epi8(1);
    __m128i a = _mm_setzero_si128();
    for (size_t i = 0; i < iLength; i += 4)
    {
        int32_t word = 0;
        std::memcpy(&word, iPrevious + i, 4);
        const __m128i b = _mm_cvtsi32_si128(word);
        const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
        std::memcpy(&word, iLine + i, 4);
        a = _mm_add_epi8(_mm_cvtsi32_si128(word), mean);
        word = _mm_cvtsi128_si32(a);
        std::memcpy(oLine + i, &word, 4);
    }
}
#endif

} // namespace

void unfilterScanline(PngInfo& ioInfo, uint8_t* oLine, const uint8_t* iLine, const uint8_t* iPrevious,
                      size_t iBytesPerPixel, uint32_t iFilterType, size_t iLength)
{
    const bool pixels = iBytesPerPixel != 0 && iBytesPerPixel <= iLength;
#if defined(__SSE2__)
    const bool fours = pixels && iBytesPerPixel == 4 && iLength % 4 == 0;
    if (iFilterType == kPngFilterUp && iPrevious != nullptr)
    {
        upRow(oLine, iLine, iPrevious, iLength);
        return;
    }
    if (iFilterType == kPngFilterSub && fours)
    {
        subRow4(oLine, iLine, iLength);
        return;
    }
    if (iFilterType == kPngFilterAverage && iPrevious != nullptr && fours)
    {
        averageRow4(oLine, iLine, iPrevious, iLength);
        return;
    }
    if (iFilterType == kPngFilterPaeth && iPrevious != nullptr && fours)
    {
        paethRow4(oLine, iLine, iPrevious, iLength);
        return;
    }
#endif
    if (iFilterType != kPngFilterPaeth || iPrevious == nullptr || !pixels)
    {
        PngDetail::unfilterScanlineBytewise(ioInfo, oLine, iLine, iPrevious, iBytesPerPixel, iFilterType, iLength);
        return;
    }
    paethRow(oLine, iLine, iPrevious, iBytesPerPixel, iLength);
}

namespace {

// Converts iCount pixels of unfiltered samples packed from bit 0 of iIn to
// R, G, B, A bytes: kImageErrorNone, or kImageErrorPaletteIndex or
// kImageErrorPackedPaletteIndex for an index beyond the palette.
eImageError convertPixels(const PngInfo& iInfo, uint8_t* oOut, const uint8_t* iIn, size_t iCount)
{
    const uint32_t depth = iInfo.bitDepth;
    const bool wide = depth == 16;
    const size_t step = wide ? 2 : 1; // bytes per sample at 8 and 16 bits
    auto sample = [&](size_t iIndex) -> uint32_t { // full value of sample i
        return wide ? uint32_t(iIn[iIndex * 2]) << 8 | iIn[iIndex * 2 + 1] : iIn[iIndex];
    };
    auto packed = [&](size_t iIndex) { // sample i below 8 bits, most significant bit first
        uint32_t value = 0;
        for (uint32_t b = 0; b < depth; ++b)
            value = value << 1 | getBit(iIn, iIndex * depth + b);
        return value;
    };
    switch (iInfo.colourType)
    {
    case kPngColourGrey:
        for (size_t i = 0; i < iCount; ++i)
        {
            uint8_t* px = oOut + i * 4;
            const uint32_t value = depth < 8 ? packed(i) : sample(i);
            const uint8_t grey = depth < 8 ? static_cast<uint8_t>(value * 255 / ((1u << depth) - 1)) : iIn[i * step];
            px[0] = px[1] = px[2] = grey;
            px[3] = (iInfo.keyDefined && value == iInfo.keyRed) ? 0 : 255;
        }
        return kImageErrorNone;
    case kPngColourRgb:
        for (size_t i = 0; i < iCount; ++i)
        {
            uint8_t* px = oOut + i * 4;
            const uint32_t r = sample(i * 3), g = sample(i * 3 + 1), b = sample(i * 3 + 2);
            px[0] = iIn[i * 3 * step];
            px[1] = iIn[(i * 3 + 1) * step];
            px[2] = iIn[(i * 3 + 2) * step];
            px[3] = (iInfo.keyDefined && r == iInfo.keyRed && g == iInfo.keyGreen && b == iInfo.keyBlue) ? 0 : 255;
        }
        return kImageErrorNone;
    case kPngColourPalette:
        for (size_t i = 0; i < iCount; ++i)
        {
            const uint32_t index = depth == 8 ? iIn[i] : packed(i);
            if (size_t(index) * 4 >= iInfo.palette.size())
                return depth == 8 ? kImageErrorPaletteIndex : kImageErrorPackedPaletteIndex;
            std::memcpy(oOut + i * 4, &iInfo.palette[index * 4], 4);
        }
        return kImageErrorNone;
    case kPngColourGreyAlpha:
        for (size_t i = 0; i < iCount; ++i)
        {
            uint8_t* px = oOut + i * 4;
            px[0] = px[1] = px[2] = iIn[i * 2 * step];
            px[3] = iIn[(i * 2 + 1) * step];
        }
        return kImageErrorNone;
    case kPngColourRgba:
    default:
        for (size_t i = 0; i < iCount; ++i)
            for (size_t c = 0; c < 4; ++c)
                oOut[i * 4 + c] = iIn[(i * 4 + c) * step];
        return kImageErrorNone;
    }
}

// R, G, B, A bytes to 0xAARRGGBB words; returns the alphas ANDed (255 when
// none is below).
uint32_t rgbaToWords(uint32_t* oWords, const uint8_t* iRgba, size_t iCount)
{
    uint32_t alphas = 255;
    size_t i = 0;
#if defined(__SSE2__)
    // Four pixels at a time: R and B swap places, G and A stay.
    const __m128i keep = _mm_set1_epi32(int32_t(0xFF00FF00u));
    __m128i all = _mm_set1_epi32(-1);
    for (; i + 4 <= iCount; i += 4)
    {
        const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iRgba + i * 4));
        const __m128i redBlue = _mm_andnot_si128(keep, px);
        const __m128i swapped = _mm_or_si128(_mm_slli_epi32(redBlue, 16), _mm_srli_epi32(redBlue, 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(oWords + i), _mm_or_si128(_mm_and_si128(keep, px), swapped));
        all = _mm_and_si128(all, px);
    }
    uint32_t lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), all);
    for (const uint32_t lane : lanes)
        alphas &= lane >> 24;
#endif
    for (; i < iCount; ++i)
    {
        const uint8_t* px = iRgba + i * 4;
        oWords[i] = uint32_t(px[3]) << 24 | uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2];
        alphas &= px[3];
    }
    return alphas;
}

// The places of a pass's row in the whole image: pixel x of row y of the
// pass is pixel firstPixel(y) + x * step of the image.
struct sRowPlaces
{
    const sPass& fPass;
    uint32_t fImageWidth;
    size_t firstPixel(uint32_t iY) const { return (fPass.y0 + size_t(iY) * fPass.dy) * fImageWidth + fPass.x0; }
    size_t step() const { return fPass.dx; }
};

// Where the unfiltered rows go, in three forms: put(places, row, pixels,
// samples) returns kImageErrorNone or a conversion error.

// The samples as they are, rows packed bit tight (decodePng without
// conversion, or 8-bit RGBA).
class cPackedRows
{
public:
    cPackedRows(const PngInfo& iInfo, uint32_t iBitsPerPixel, std::vector<uint8_t>& oOut)
        : fBitsPerPixel(iBitsPerPixel), fOut(oOut)
    {
        fOut.assign((size_t(iInfo.height) * iInfo.width * iBitsPerPixel + 7) / 8, 0);
    }

    eImageError put(const sRowPlaces& iPlaces, uint32_t iY, uint32_t iWidth, const uint8_t* iRow)
    {
        const size_t first = iPlaces.firstPixel(iY);
        if (iPlaces.step() == 1 && fBitsPerPixel >= 8)
        {
            std::memcpy(fOut.data() + first * (fBitsPerPixel / 8), iRow, size_t(iWidth) * (fBitsPerPixel / 8));
            return kImageErrorNone;
        }
        for (uint32_t x = 0; x < iWidth; ++x)
        {
            const size_t outIndex = first + x * iPlaces.step();
            if (fBitsPerPixel >= 8)
                std::memcpy(fOut.data() + outIndex * (fBitsPerPixel / 8), iRow + x * (fBitsPerPixel / 8),
                            fBitsPerPixel / 8);
            else
                for (uint32_t b = 0; b < fBitsPerPixel; ++b)
                    setBit(fOut.data(), outIndex * fBitsPerPixel + b, getBit(iRow, size_t(x) * fBitsPerPixel + b));
        }
        return kImageErrorNone;
    }

private:
    uint32_t fBitsPerPixel;
    std::vector<uint8_t>& fOut;
};

// A row's pixels as R, G, B, A bytes: 8-bit RGBA rows as they are, others
// converted into a row of its own.
class cRgbaRow
{
public:
    explicit cRgbaRow(const PngInfo& iInfo)
        : fInfo(iInfo), fAsIs(isEightBitRgba(iInfo)),
          fRow(fAsIs ? 0 : size_t(iInfo.width) * 4)
    {
    }

    const uint8_t* convert(const uint8_t* iRow, uint32_t iWidth, eImageError& oError)
    {
        if (fAsIs)
            return iRow;
        oError = convertPixels(fInfo, fRow.data(), iRow, iWidth);
        return fRow.data();
    }

private:
    const PngInfo& fInfo;
    bool fAsIs;
    std::vector<uint8_t> fRow;
};

// 8-bit RGBA bytes (decodePng with conversion).
class cRgbaRows
{
public:
    cRgbaRows(const PngInfo& iInfo, std::vector<uint8_t>& oOut) : fRgba(iInfo), fOut(oOut)
    {
        fOut.assign(size_t(iInfo.height) * iInfo.width * 4, 0);
    }

    eImageError put(const sRowPlaces& iPlaces, uint32_t iY, uint32_t iWidth, const uint8_t* iRow)
    {
        eImageError error = kImageErrorNone;
        const uint8_t* rgba = fRgba.convert(iRow, iWidth, error);
        uint8_t* out = fOut.data() + iPlaces.firstPixel(iY) * 4;
        if (iPlaces.step() == 1)
            std::memcpy(out, rgba, size_t(iWidth) * 4);
        else
            for (uint32_t x = 0; x < iWidth; ++x)
                std::memcpy(out + x * iPlaces.step() * 4, rgba + size_t(x) * 4, 4);
        return error;
    }

private:
    cRgbaRow fRgba;
    std::vector<uint8_t>& fOut;
};

// 0xAARRGGBB words straight into a bitmap's pixels, and whether any alpha
// is below 255 (decodeImage).
class cWordRows
{
public:
    cWordRows(const PngInfo& iInfo, uint32_t* oPixels)
        : fRgba(iInfo), fPixels(oPixels), fWords(iInfo.interlaceMethod != 0 ? iInfo.width : 0)
    {
    }

    eImageError put(const sRowPlaces& iPlaces, uint32_t iY, uint32_t iWidth, const uint8_t* iRow)
    {
        eImageError error = kImageErrorNone;
        const uint8_t* rgba = fRgba.convert(iRow, iWidth, error);
        uint32_t* out = fPixels + iPlaces.firstPixel(iY);
        if (iPlaces.step() == 1)
        {
            fAlphas &= rgbaToWords(out, rgba, iWidth);
            return error;
        }
        fAlphas &= rgbaToWords(fWords.data(), rgba, iWidth);
        for (uint32_t x = 0; x < iWidth; ++x)
            out[x * iPlaces.step()] = fWords[x];
        return error;
    }

    bool hasAlpha() const { return fAlphas != 255; }

private:
    cRgbaRow fRgba;
    uint32_t* fPixels;
    std::vector<uint32_t> fWords;
    uint32_t fAlphas = 255;
};

// Inflates, unfilters and places the scanlines a row at a time: one row of
// inflated bytes in the window, unfiltered against the row above it, handed
// to ioRows. The first error met by the whole-stream order wins: inflate's,
// then too little data, then a filter type, then a conversion.
// After a filter error the rest of the stream is still inflated, to learn
// of the errors that come before it in that order.
template <class tRows>
void decodeRows(PngInfo& ioInfo, cIdatChunks& ioChunks, tRows& ioRows)
{
    const uint32_t pixelBits = bitsPerPixel(ioInfo);
    const size_t bytesPerPixel = (pixelBits + 7) / 8;
    const size_t needed = filteredSize(ioInfo, pixelBits);
    const size_t longest = 1 + rowBytes(ioInfo.width, pixelBits);
    cInflateWindow window(ioChunks, needed, longest);
    std::vector<uint8_t> rows(2 * longest);
    uint8_t* line = rows.data();
    uint8_t* previous = rows.data() + longest;
    eImageError filterError = kImageErrorNone;
    eImageError conversionError = kImageErrorNone;
    const bool interlaced = ioInfo.interlaceMethod != 0;
    bool rowsEnded = false;
    for (int p = 0; p < (interlaced ? 7 : 1) && !rowsEnded; ++p)
    {
        const sPass& pass = interlaced ? kAdam7[p] : kWholeImage;
        const sRowPlaces places{pass, ioInfo.width};
        const uint32_t w = passSide(ioInfo.width, pass.x0, pass.dx);
        const uint32_t h = w == 0 ? 0 : passSide(ioInfo.height, pass.y0, pass.dy);
        const size_t length = rowBytes(w, pixelBits);
        for (uint32_t y = 0; y < h; ++y)
        {
            if (window.fill(1 + length) != kImageErrorNone || window.readable() < 1 + length)
            {
                rowsEnded = true;
                break;
            }
            if (filterError == kImageErrorNone)
            {
                const uint8_t* filtered = window.bytes();
                unfilterScanline(ioInfo, line, filtered + 1, y == 0 ? nullptr : previous, bytesPerPixel, filtered[0],
                                 length);
                filterError = ioInfo.error;
                ioInfo.error = kImageErrorNone;
                if (filterError == kImageErrorNone && conversionError == kImageErrorNone)
                    conversionError = ioRows.put(places, y, w, line);
                std::swap(line, previous);
            }
            window.skip(1 + length);
        }
    }
    if (const eImageError error = window.drain())
        ioInfo.error = error;
    else if (window.total() < needed)
        ioInfo.error = kImageErrorShortData;
    else
        ioInfo.error = filterError != kImageErrorNone ? filterError : conversionError;
}

// The header and the chunks up to IEND, the IDAT chunks counted;
// false with oInfo's error on any error, and for compressed data that even
// at deflate's best ratio cannot fill the scanlines the header needs, so
// such a file is refused before its image is made.
bool readPng(PngInfo& oInfo, const uint8_t* iData, size_t iSize, cIdatChunks& oChunks)
{
    if (iSize == 0 || iData == nullptr)
    {
        oInfo.error = kImageErrorNoData;
        return false;
    }
    readHeader(oInfo, iData, iSize);
    if (oInfo.error != kImageErrorNone)
        return false;
    size_t position = 33;
    bool end = false;
    while (readChunk(oInfo, iData, iSize, position, oChunks, end))
    {
    }
    if (!end)
        return false;
    if (filteredSize(oInfo, bitsPerPixel(oInfo)) > mostInflated(oChunks.size()))
    {
        oInfo.error = kImageErrorShortData;
        return false;
    }
    return true;
}

} // namespace

eImageError convertToRgba(const PngInfo& iInfo, std::vector<uint8_t>& oOut, const std::vector<uint8_t>& iData,
                          uint32_t iWidth, uint32_t iHeight)
{
    const size_t count = size_t(iWidth) * iHeight;
    if (iData.size() < (count * bitsPerPixel(iInfo) + 7) / 8)
        return kImageErrorShortConversionInput;
    oOut.resize(count * 4);
    return convertPixels(iInfo, oOut.data(), iData.data(), count);
}

void decodePng(PngInfo& oInfo, std::vector<uint8_t>& oOut, const uint8_t* iData, size_t iSize, bool iConvert)
{
    oInfo = PngInfo{};
    oOut.clear();
    cIdatChunks chunks(iData);
    if (!readPng(oInfo, iData, iSize, chunks))
        return;
    if (iConvert && !isEightBitRgba(oInfo))
    {
        cRgbaRows rows(oInfo, oOut);
        decodeRows(oInfo, chunks, rows);
    }
    else
    {
        cPackedRows rows(oInfo, bitsPerPixel(oInfo), oOut);
        decodeRows(oInfo, chunks, rows);
    }
    if (oInfo.error != kImageErrorNone)
        oOut.clear();
}
// --- decodeImage ----------------------------------------------------------------

namespace {

// Gives the record width x height the owned pixels iPixels, scale 1.0 and a
// full clip; a new record when iReuse is null.
sdBitmap* adoptPixels(sdBitmap* iReuse, int32_t iWidth, int32_t iHeight, uint32_t* iPixels)
{
    sdBitmap* bitmap = iReuse;
    uint32_t ownership = kBitmapOwnsRecord;
    if (bitmap == nullptr)
        bitmap = new sdBitmap;
    else
    {
        if (bitmap->flags & kBitmapOwnsPixels)
            delete[] bitmap->pixels;
        ownership = bitmap->flags & kBitmapOwnsRecord;
    }
    *bitmap = sdBitmap{};
    bitmap->width = iWidth;
    bitmap->height = iHeight;
    bitmap->pixels = iPixels;
    bitmap->flags = ownership | kBitmapOwnsPixels;
    bitmap->clipX1 = iWidth;
    bitmap->clipY1 = iHeight;
    return bitmap;
}

// Decodes into pixels of its own, uncleared, as every pixel is written,
// and gives them to the record only when the whole decode succeeded.
sdBitmap* decodePngImage(sdFile& iFile, sdBitmap* iReuse, eImageError& oError)
{
    PngInfo info;
    cIdatChunks chunks(iFile.getData());
    const int32_t size = iFile.getSize();
    if (!readPng(info, iFile.getData(), size > 0 ? size_t(size) : 0, chunks))
    {
        oError = info.error;
        return nullptr;
    }
    const auto width = int32_t(info.width);
    const auto height = int32_t(info.height);
    std::unique_ptr<uint32_t[]> pixels(new (std::nothrow) uint32_t[size_t(width) * size_t(height)]);
    if (pixels == nullptr)
    {
        oError = kImageErrorNoMemory;
        return nullptr;
    }
    cWordRows rows(info, pixels.get());
    decodeRows(info, chunks, rows);
    oError = info.error;
    if (info.error != kImageErrorNone)
        return nullptr;
    sdBitmap* bitmap = adoptPixels(iReuse, width, height, pixels.release());
    if (rows.hasAlpha())
        bitmap->flags |= kBitmapHasAlpha;
    return bitmap;
}

sdBitmap* decodeAnyImage(sdFile& iFile, sdBitmap* iReuse, eImageError& oError)
{
    if (iFile.getSize() <= 0 || iFile.getData() == nullptr)
    {
        oError = kImageErrorNoData;
        return nullptr;
    }
    uint8_t head[12] = {};
    iFile.seek(0);
    iFile.read(head, 12);
    if (head[0] == 137 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G')
        return decodePngImage(iFile, iReuse, oError);
    if (head[0] == 'B' && head[1] == 'M')
        return ImageDetail::decodeBmp(iFile, iReuse, oError);
    // A TGA's first byte is its image ID's length: 137 is no PNG's alone.
    if (ImageDetail::isTgaStart(head))
        return ImageDetail::decodeTga(iFile, iReuse, oError);
    oError = head[0] == 137 ? kImageErrorSignature : kImageErrorNotAnImage;
    return nullptr;
}

} // namespace

sdBitmap* ImageDetail::makeBitmap(sdBitmap* iReuse, int32_t iWidth, int32_t iHeight)
{
    if (!isBitmapSize(iWidth, iHeight))
        return nullptr;
    const size_t count = size_t(iWidth) * size_t(iHeight);
    auto* pixels = new (std::nothrow) uint32_t[count];
    if (pixels == nullptr)
        return nullptr;
    std::fill_n(pixels, count, 0u);
    return adoptPixels(iReuse, iWidth, iHeight, pixels);
}

sdBitmap* decodeImage(sdFile& iFile, sdBitmap* iReuse, eImageError* oError)
{
    eImageError error = kImageErrorNone;
    sdBitmap* bitmap = decodeAnyImage(iFile, iReuse, error);
    if (oError != nullptr)
        *oError = error;
    return bitmap;
}
