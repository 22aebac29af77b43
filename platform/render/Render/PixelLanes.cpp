#include "Render/PixelLanes.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define PEVREL_PIXEL_AVX2 1
#define PEVREL_TARGET_AVX2 __attribute__((target("avx2")))
#endif
// The generic bodies are inlined into each level's entry point, which gives
// them that level's instruction set and lets them inline its operations.
#define PEVREL_LANES_BODY __attribute__((always_inline)) inline
#if defined(__GNUC__) && !defined(__clang__)
// GCC notes that an AVX register returned from a body without AVX would be
// passed differently; every body is inlined, none is ever called.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace {

// --- Scalar reference ------------------------------------------------------------------

void coverBlendScalar(uint32_t* ioDst, int32_t iCount, uint32_t iColour, uint32_t iFactor)
{
    for (int32_t i = 0; i < iCount; ++i)
        ioDst[i] = coverBlendPixel(ioDst[i], iColour, iFactor);
}

void lerpColourScalar(uint32_t* ioDst, int32_t iCount, uint32_t iColour, uint32_t iK)
{
    for (int32_t i = 0; i < iCount; ++i)
        ioDst[i] = lerpRgb(ioDst[i], iColour, iK);
}

void lerpSourceScalar(uint32_t* ioDst, const uint32_t* iSrc, int32_t iCount, uint32_t iOpacity)
{
    for (int32_t i = 0; i < iCount; ++i)
    {
        const uint32_t s = iSrc[i];
        ioDst[i] = lerpRgb(ioDst[i], s, (iOpacity * (s >> 24)) >> 8);
    }
}

void bilinearScalar(uint32_t* ioDst, const uint32_t* iRow0, const uint32_t* iRow1, int32_t iCount, int64_t iX,
                    int64_t iStep, int32_t iFy, int32_t iLastColumn)
{
    const int32_t fy = iFy & 0xFFFF;
    for (int32_t i = 0; i < iCount; ++i, iX += iStep)
    {
        const int64_t col = iX >> 16;
        const int64_t next = std::min<int64_t>(col + 1, iLastColumn);
        ioDst[i] = bilinearPixel(iRow0[col], iRow0[next], iRow1[col], iRow1[next], static_cast<int32_t>(iX & 0xFFFF),
                                 fy);
    }
}

constexpr sPixelKernels kScalarKernels = {coverBlendScalar, lerpColourScalar, lerpSourceScalar, bilinearScalar};

#if defined(__SSE2__)

// --- The kernels over a register of 16-bit lanes ---------------------------------------
//
// L is the register type's operations: kPixels pixels a register of bytes,
// half of them a register of 16-bit lanes (byte order b g r a per pixel).
// For fractions f of 16 bits, floor(v x f / 65536) of a signed v is
// mulhi(v, f) when f < 32768; above, f is read as f - 65536 by the signed
// multiply, so v is added back: mulhi(v, f) + (v & (f >> 15)).

// v + floor(d x f / 65536) per lane, f a fraction register and m = f >> 15.
// Registers go by reference: the generic bodies have no instruction set of
// their own, so an AVX register passed by value would change their ABI.
template <class L>
PEVREL_LANES_BODY void addFraction(typename L::tVector& oOut, const typename L::tVector& iV,
                                   const typename L::tVector& iD, const typename L::tVector& iF,
                                   const typename L::tVector& iM)
{
    oOut = L::add(iV, L::add(L::mulhi(iD, iF), L::andBits(iD, iM)));
}

template <class L, bool HighFactor>
PEVREL_LANES_BODY void coverBlendLanes(uint32_t* ioDst, int32_t iCount, uint32_t iColour, uint32_t iFactor)
{
    using V = typename L::tVector;
    const V colour = L::widenLow(L::splat32(iColour));
    // b + floor((c - b) f / 65536); with f >= 32768 the signed factor f - 65536
    // gives c + floor((c - b)(f - 65536) / 65536), the same value.
    const V factor = L::splat16(static_cast<int16_t>(HighFactor ? int32_t(iFactor) - 65536 : int32_t(iFactor)));
    int32_t i = 0;
    for (; i + L::kPixels <= iCount; i += L::kPixels)
    {
        const V pixels = L::load(ioDst + i);
        const V low = L::widenLow(pixels), high = L::widenHigh(pixels);
        const V outLow = L::add(L::mulhi(L::sub(colour, low), factor), HighFactor ? colour : low);
        const V outHigh = L::add(L::mulhi(L::sub(colour, high), factor), HighFactor ? colour : high);
        L::store(ioDst + i, L::narrow(outLow, outHigh));
    }
    coverBlendScalar(ioDst + i, iCount - i, iColour, iFactor);
}

template <class L>
PEVREL_LANES_BODY void coverBlendBody(uint32_t* ioDst, int32_t iCount, uint32_t iColour, uint32_t iFactor)
{
    if (iFactor >= 32768)
        coverBlendLanes<L, true>(ioDst, iCount, iColour, iFactor);
    else
        coverBlendLanes<L, false>(ioDst, iCount, iColour, iFactor);
}

// Four 16-bit lanes per pixel from the low 16 bits of each value, blue first.
inline uint64_t lanePattern(uint32_t iB, uint32_t iG, uint32_t iR, uint32_t iA)
{
    return uint64_t(iB & 0xFFFF) | uint64_t(iG & 0xFFFF) << 16 | uint64_t(iR & 0xFFFF) << 32 | uint64_t(iA & 0xFFFF) << 48;
}

template <class L>
PEVREL_LANES_BODY void lerpColourBody(uint32_t* ioDst, int32_t iCount, uint32_t iColour, uint32_t iK)
{
    using V = typename L::tVector;
    // floor((d (256 - k) + q k) / 256): both products and their sum stay
    // below 65536. The alpha lane multiplies by 0 and adds 0.
    const uint32_t inv = 256 - iK;
    const V keep = L::splat64(lanePattern(inv, inv, inv, 0));
    const V add = L::splat64(
        lanePattern((iColour & 0xFF) * iK, ((iColour >> 8) & 0xFF) * iK, ((iColour >> 16) & 0xFF) * iK, 0));
    int32_t i = 0;
    for (; i + L::kPixels <= iCount; i += L::kPixels)
    {
        const V pixels = L::load(ioDst + i);
        const V low = L::shiftRight8(L::add(L::mullo(L::widenLow(pixels), keep), add));
        const V high = L::shiftRight8(L::add(L::mullo(L::widenHigh(pixels), keep), add));
        L::store(ioDst + i, L::narrow(low, high));
    }
    lerpColourScalar(ioDst + i, iCount - i, iColour, iK);
}

// lerpRgb of one register of 16-bit lanes by the source's alpha (scaled by
// the opacity unless BySourceAlpha), alpha lane left for the caller to clear.
template <class L, bool BySourceAlpha>
PEVREL_LANES_BODY void lerpBySource(typename L::tVector& oOut, const typename L::tVector& iD,
                                    const typename L::tVector& iS, const typename L::tVector& iOpacity)
{
    using V = typename L::tVector;
    const V alpha = L::alphaToAllLanes(iS);
    const V k = BySourceAlpha ? alpha : L::shiftRight8(L::mullo(alpha, iOpacity));
    const V inv = L::sub(L::splat16(256), k);
    oOut = L::shiftRight8(L::add(L::mullo(iD, inv), L::mullo(iS, k)));
}

template <class L, bool BySourceAlpha>
PEVREL_LANES_BODY void lerpSourceLanes(uint32_t* ioDst, const uint32_t* iSrc, int32_t iCount, uint32_t iOpacity)
{
    using V = typename L::tVector;
    const V opacity = L::splat16(static_cast<int16_t>(iOpacity));
    const V rgb = L::splat32(0x00FFFFFF);
    int32_t i = 0;
    for (; i + L::kPixels <= iCount; i += L::kPixels)
    {
        const V d = L::load(ioDst + i), s = L::load(iSrc + i);
        V low, high;
        lerpBySource<L, BySourceAlpha>(low, L::widenLow(d), L::widenLow(s), opacity);
        lerpBySource<L, BySourceAlpha>(high, L::widenHigh(d), L::widenHigh(s), opacity);
        L::store(ioDst + i, L::andBits(L::narrow(low, high), rgb));
    }
    lerpSourceScalar(ioDst + i, iSrc + i, iCount - i, iOpacity);
}

template <class L>
PEVREL_LANES_BODY void lerpSourceBody(uint32_t* ioDst, const uint32_t* iSrc, int32_t iCount, uint32_t iOpacity)
{
    // A source less than a register behind the destination would be read
    // before the pass pixel by pixel has written it.
    const auto gap = reinterpret_cast<intptr_t>(ioDst) - reinterpret_cast<intptr_t>(iSrc);
    if (gap > 0 && gap < intptr_t(L::kPixels * sizeof(uint32_t)))
        lerpSourceScalar(ioDst, iSrc, iCount, iOpacity);
    else if (iOpacity == 256)
        lerpSourceLanes<L, true>(ioDst, iSrc, iCount, iOpacity);
    else
        lerpSourceLanes<L, false>(ioDst, iSrc, iCount, iOpacity);
}

// Pixel p of a group: destination index, source column and fraction.
struct sSample
{
    int64_t column[8];
    int32_t fraction[8];
};

template <class L>
PEVREL_LANES_BODY void bilinearBody(uint32_t* ioDst, const uint32_t* iRow0, const uint32_t* iRow1, int32_t iCount, int64_t iX,
                         int64_t iStep, int32_t iFy, int32_t iLastColumn)
{
    using V = typename L::tVector;
    constexpr int32_t n = L::kPixels;
    // Lanes read each pixel's column and the next one directly, so only
    // while that stays within the last column; the rows must not overlap the
    // destination, which the pass pixel by pixel would read back.
    const uint32_t* rowLow = std::min(iRow0, iRow1);
    const uint32_t* rowHigh = std::max(iRow0, iRow1) + int64_t(iLastColumn) + 1;
    const bool apart = ioDst + iCount <= rowLow || ioDst >= rowHigh;
    int32_t i = 0;
    if (apart && iX >= 0 && iStep >= 0)
    {
        const V fy = L::splat16(static_cast<int16_t>(iFy & 0xFFFF));
        const V fyMask = L::signMask(fy);
        sSample s;
        for (; i + n <= iCount && ((iX + (n - 1) * iStep) >> 16) < iLastColumn; i += n, iX += n * iStep)
        {
            for (int32_t p = 0; p < n; ++p)
            {
                s.column[p] = (iX + p * iStep) >> 16;
                s.fraction[p] = static_cast<int32_t>((iX + p * iStep) & 0xFFFF);
            }
            V out[2];
            for (int r = 0; r < 2; ++r)
            {
                const V pair0 = L::gatherPairs(iRow0, s.column, r), pair1 = L::gatherPairs(iRow1, s.column, r);
                const V fx = L::fractions(s.fraction, r), fxMask = L::signMask(fx);
                const V a = L::widenLow(pair0), b = L::widenHigh(pair0);
                const V c = L::widenLow(pair1), d = L::widenHigh(pair1);
                V top, bottom;
                addFraction<L>(top, a, L::sub(b, a), fx, fxMask);
                addFraction<L>(bottom, c, L::sub(d, c), fx, fxMask);
                addFraction<L>(out[r], top, L::sub(bottom, top), fy, fyMask);
            }
            L::store(ioDst + i, L::narrow(out[0], out[1]));
        }
    }
    bilinearScalar(ioDst + i, iRow0, iRow1, iCount - i, iX, iStep, iFy, iLastColumn);
}

// Pixels p and q of a row as [col p, col q, col p + 1, col q + 1].
inline __m128i pairOfTwo(const uint32_t* iRow, int64_t iP, int64_t iQ)
{
    const __m128i both = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(iRow + iP)),
                                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(iRow + iQ)));
    return _mm_shuffle_epi32(both, _MM_SHUFFLE(3, 1, 2, 0));
}

// --- SSE2: four pixels a register --------------------------------------------------

struct sSse2
{
    using tVector = __m128i;
    static constexpr int32_t kPixels = 4;

    static tVector load(const uint32_t* iFrom) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(iFrom)); }
    static void store(uint32_t* oTo, tVector iV) { _mm_storeu_si128(reinterpret_cast<__m128i*>(oTo), iV); }
    static tVector splat16(int16_t iV) { return _mm_set1_epi16(iV); }
    static tVector splat32(uint32_t iV) { return _mm_set1_epi32(static_cast<int32_t>(iV)); }
    static tVector splat64(uint64_t iV) { return _mm_set1_epi64x(static_cast<long long>(iV)); }
    static tVector widenLow(tVector iV) { return _mm_unpacklo_epi8(iV, _mm_setzero_si128()); }
    static tVector widenHigh(tVector iV) { return _mm_unpackhi_epi8(iV, _mm_setzero_si128()); }
    static tVector narrow(tVector iLow, tVector iHigh) { return _mm_packus_epi16(iLow, iHigh); }
    static tVector add(tVector iA, tVector iB) { return _mm_add_epi16(iA, iB); }
    static tVector sub(tVector iA, tVector iB) { return _mm_sub_epi16(iA, iB); }
    static tVector mulhi(tVector iA, tVector iB) { return _mm_mulhi_epi16(iA, iB); }
    static tVector mullo(tVector iA, tVector iB) { return _mm_mullo_epi16(iA, iB); }
    static tVector andBits(tVector iA, tVector iB) { return _mm_and_si128(iA, iB); }
    static tVector shiftRight8(tVector iV) { return _mm_srli_epi16(iV, 8); }
    static tVector signMask(tVector iV) { return _mm_srai_epi16(iV, 15); }
    static tVector alphaToAllLanes(tVector iV)
    {
        return _mm_shufflehi_epi16(_mm_shufflelo_epi16(iV, 0xFF), 0xFF);
    }
    // Register r of a group: pixels 2r and 2r + 1.
    static tVector gatherPairs(const uint32_t* iRow, const int64_t* iColumns, int iR)
    {
        return pairOfTwo(iRow, iColumns[2 * iR], iColumns[2 * iR + 1]);
    }
    static tVector fractions(const int32_t* iFractions, int iR)
    {
        const auto p = static_cast<int16_t>(iFractions[2 * iR]), q = static_cast<int16_t>(iFractions[2 * iR + 1]);
        return _mm_setr_epi16(p, p, p, p, q, q, q, q);
    }
};

void coverBlendSse2(uint32_t* ioDst, int32_t iCount, uint32_t iColour, uint32_t iFactor)
{
    coverBlendBody<sSse2>(ioDst, iCount, iColour, iFactor);
}
void lerpColourSse2(uint32_t* ioDst, int32_t iCount, uint32_t iColour, uint32_t iK)
{
    lerpColourBody<sSse2>(ioDst, iCount, iColour, iK);
}
void lerpSourceSse2(uint32_t* ioDst, const uint32_t* iSrc, int32_t iCount, uint32_t iOpacity)
{
    lerpSourceBody<sSse2>(ioDst, iSrc, iCount, iOpacity);
}
void bilinearSse2(uint32_t* ioDst, const uint32_t* iRow0, const uint32_t* iRow1, int32_t iCount, int64_t iX,
                  int64_t iStep, int32_t iFy, int32_t iLastColumn)
{
    bilinearBody<sSse2>(ioDst, iRow0, iRow1, iCount, iX, iStep, iFy, iLastColumn);
}

constexpr sPixelKernels kSse2Kernels = {coverBlendSse2, lerpColourSse2, lerpSourceSse2, bilinearSse2};

#endif

#if PEVREL_PIXEL_AVX2

// --- AVX2: eight pixels a register, as two halves of four --------------------------
//
// The byte and lane shuffles work within each 128-bit half, so widening,
// narrowing and the alpha broadcast keep every pixel in its place.

struct sAvx2
{
    using tVector = __m256i;
    static constexpr int32_t kPixels = 8;

    PEVREL_TARGET_AVX2 static tVector load(const uint32_t* iFrom)
    {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(iFrom));
    }
    PEVREL_TARGET_AVX2 static void store(uint32_t* oTo, tVector iV)
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(oTo), iV);
    }
    PEVREL_TARGET_AVX2 static tVector splat16(int16_t iV) { return _mm256_set1_epi16(iV); }
    PEVREL_TARGET_AVX2 static tVector splat32(uint32_t iV) { return _mm256_set1_epi32(static_cast<int32_t>(iV)); }
    PEVREL_TARGET_AVX2 static tVector splat64(uint64_t iV) { return _mm256_set1_epi64x(static_cast<long long>(iV)); }
    PEVREL_TARGET_AVX2 static tVector widenLow(tVector iV) { return _mm256_unpacklo_epi8(iV, _mm256_setzero_si256()); }
    PEVREL_TARGET_AVX2 static tVector widenHigh(tVector iV) { return _mm256_unpackhi_epi8(iV, _mm256_setzero_si256()); }
    PEVREL_TARGET_AVX2 static tVector narrow(tVector iLow, tVector iHigh) { return _mm256_packus_epi16(iLow, iHigh); }
    PEVREL_TARGET_AVX2 static tVector add(tVector iA, tVector iB) { return _mm256_add_epi16(iA, iB); }
    PEVREL_TARGET_AVX2 static tVector sub(tVector iA, tVector iB) { return _mm256_sub_epi16(iA, iB); }
    PEVREL_TARGET_AVX2 static tVector mulhi(tVector iA, tVector iB) { return _mm256_mulhi_epi16(iA, iB); }
    PEVREL_TARGET_AVX2 static tVector mullo(tVector iA, tVector iB) { return _mm256_mullo_epi16(iA, iB); }
    PEVREL_TARGET_AVX2 static tVector andBits(tVector iA, tVector iB) { return _mm256_and_si256(iA, iB); }
    PEVREL_TARGET_AVX2 static tVector shiftRight8(tVector iV) { return _mm256_srli_epi16(iV, 8); }
    PEVREL_TARGET_AVX2 static tVector signMask(tVector iV) { return _mm256_srai_epi16(iV, 15); }
    PEVREL_TARGET_AVX2 static tVector alphaToAllLanes(tVector iV)
    {
        return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(iV, 0xFF), 0xFF);
    }
    // Register r of a group: pixels 2r, 2r + 1 in the low half and 2r + 4,
    // 2r + 5 in the high half, so narrowing registers 0 and 1 gives pixels
    // 0 to 3, then 4 to 7.
    PEVREL_TARGET_AVX2 static tVector gatherPairs(const uint32_t* iRow, const int64_t* iColumns, int iR)
    {
        const __m128i low = pairOfTwo(iRow, iColumns[2 * iR], iColumns[2 * iR + 1]);
        const __m128i high = pairOfTwo(iRow, iColumns[2 * iR + 4], iColumns[2 * iR + 5]);
        return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    }
    PEVREL_TARGET_AVX2 static tVector fractions(const int32_t* iFractions, int iR)
    {
        const auto p = static_cast<int16_t>(iFractions[2 * iR]), q = static_cast<int16_t>(iFractions[2 * iR + 1]);
        const auto u = static_cast<int16_t>(iFractions[2 * iR + 4]), v = static_cast<int16_t>(iFractions[2 * iR + 5]);
        return _mm256_setr_epi16(p, p, p, p, q, q, q, q, u, u, u, u, v, v, v, v);
    }
};

PEVREL_TARGET_AVX2 void coverBlendAvx2(uint32_t* ioDst, int32_t iCount, uint32_t iColour, uint32_t iFactor)
{
    coverBlendBody<sAvx2>(ioDst, iCount, iColour, iFactor);
}
PEVREL_TARGET_AVX2 void lerpColourAvx2(uint32_t* ioDst, int32_t iCount, uint32_t iColour, uint32_t iK)
{
    lerpColourBody<sAvx2>(ioDst, iCount, iColour, iK);
}
PEVREL_TARGET_AVX2 void lerpSourceAvx2(uint32_t* ioDst, const uint32_t* iSrc, int32_t iCount, uint32_t iOpacity)
{
    lerpSourceBody<sAvx2>(ioDst, iSrc, iCount, iOpacity);
}
PEVREL_TARGET_AVX2 void bilinearAvx2(uint32_t* ioDst, const uint32_t* iRow0, const uint32_t* iRow1, int32_t iCount,
                                     int64_t iX, int64_t iStep, int32_t iFy, int32_t iLastColumn)
{
    bilinearBody<sAvx2>(ioDst, iRow0, iRow1, iCount, iX, iStep, iFy, iLastColumn);
}

constexpr sPixelKernels kAvx2Kernels = {coverBlendAvx2, lerpColourAvx2, lerpSourceAvx2, bilinearAvx2};

#endif

} // namespace

ePixelLanes availablePixelLanes(ePixelLanes iMost)
{
#if PEVREL_PIXEL_AVX2
    if (iMost >= kPixelLanesAvx2 && __builtin_cpu_supports("avx2"))
        return kPixelLanesAvx2;
#endif
#if defined(__SSE2__)
    if (iMost >= kPixelLanesSse2)
        return kPixelLanesSse2;
#endif
    (void)iMost;
    return kPixelLanesScalar;
}

const sPixelKernels& pixelKernels(ePixelLanes iLevel)
{
    switch (availablePixelLanes(iLevel))
    {
#if PEVREL_PIXEL_AVX2
    case kPixelLanesAvx2: return kAvx2Kernels;
#endif
#if defined(__SSE2__)
    case kPixelLanesSse2: return kSse2Kernels;
#endif
    default: return kScalarKernels;
    }
}

const sPixelKernels& activePixelKernels()
{
    static const sPixelKernels& kActive = pixelKernels(kPixelLanesAvx2);
    return kActive;
}
