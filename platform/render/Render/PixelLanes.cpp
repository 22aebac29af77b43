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

// The whole registers of a run; returns the pixels done.
template <class L, bool HighFactor>
PEVREL_LANES_BODY int32_t coverBlendLanes(uint32_t* ioDst, int32_t iCount, uint32_t iColour, uint32_t iFactor)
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
    return i;
}

template <class L>
PEVREL_LANES_BODY int32_t coverBlendGroups(uint32_t* ioDst, int32_t iCount, uint32_t iColour, uint32_t iFactor)
{
    return iFactor >= 32768 ? coverBlendLanes<L, true>(ioDst, iCount, iColour, iFactor)
                            : coverBlendLanes<L, false>(ioDst, iCount, iColour, iFactor);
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
    L::leave();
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
    L::leave();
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

// Whether the lanes may sample these rows into the destination: they read
// each pixel's column and the next one directly, and a group's reads all come
// before its writes, so the rows must not overlap the destination (the pass
// pixel by pixel would read its own output back). Positions stay below 2^31
// (sources are at most kMaxBitmapSide wide), which lets them run in 32 bits.
inline bool bilinearLanesApply(const uint32_t* ioDst, const uint32_t* iRow0, const uint32_t* iRow1, int32_t iCount,
                               int64_t iX, int64_t iStep, int32_t iLastColumn)
{
    const uint32_t* rowLow = std::min(iRow0, iRow1);
    const uint32_t* rowHigh = std::max(iRow0, iRow1) + int64_t(iLastColumn) + 1;
    const bool apart = ioDst + iCount <= rowLow || ioDst >= rowHigh;
    constexpr int64_t kLimit = int64_t(1) << 31;
    return apart && iX >= 0 && iX < kLimit && iStep >= 0 && iStep < kLimit &&
           iX + (int64_t(iCount) + 8) * iStep < kLimit;
}

// Register R (0 or 1) of a group, in 16-bit lanes.
template <class L, int R>
PEVREL_LANES_BODY void bilinearRegister(typename L::tVector& oOut, const uint32_t* iRow0, const uint32_t* iRow1,
                                        const typename L::tPositions& iPositions, const typename L::tVector& iFy,
                                        const typename L::tVector& iFyMask)
{
    using V = typename L::tVector;
    const V pair0 = L::template pairs<R>(iRow0, iPositions), pair1 = L::template pairs<R>(iRow1, iPositions);
    const V fx = L::template fractions<R>(iPositions), fxMask = L::signMask(fx);
    const V a = L::widenLow(pair0), b = L::widenHigh(pair0);
    const V c = L::widenLow(pair1), d = L::widenHigh(pair1);
    V top, bottom;
    addFraction<L>(top, a, L::sub(b, a), fx, fxMask);
    addFraction<L>(bottom, c, L::sub(d, c), fx, fxMask);
    addFraction<L>(oOut, top, L::sub(bottom, top), iFy, iFyMask);
}

// The groups of L::kPixels that lie left of the last column; returns the
// pixels done, ioX moved past them. The caller has checked bilinearLanesApply.
template <class L>
PEVREL_LANES_BODY int32_t bilinearGroups(uint32_t* ioDst, const uint32_t* iRow0, const uint32_t* iRow1,
                                         int32_t iCount, int64_t& ioX, int64_t iStep, int32_t iFy,
                                         int32_t iLastColumn)
{
    using V = typename L::tVector;
    constexpr int32_t n = L::kPixels;
    const V fy = L::splat16(static_cast<int16_t>(iFy & 0xFFFF));
    const V fyMask = L::signMask(fy);
    typename L::tPositions positions = L::positions(static_cast<int32_t>(ioX), static_cast<int32_t>(iStep));
    int32_t i = 0;
    for (; i + n <= iCount && ((ioX + (n - 1) * iStep) >> 16) < iLastColumn; i += n, ioX += n * iStep)
    {
        V low, high;
        bilinearRegister<L, 0>(low, iRow0, iRow1, positions, fy, fyMask);
        bilinearRegister<L, 1>(high, iRow0, iRow1, positions, fy, fyMask);
        L::store(ioDst + i, L::narrow(low, high));
        L::advance(positions);
    }
    return i;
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

    static void leave() {}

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
    // Register r of a group: pixels 2r and 2r + 1, their columns and
    // fractions worked out from the start position.
    struct tPositions
    {
        int64_t x, step;
    };
    static tPositions positions(int32_t iX, int32_t iStep) { return {iX, iStep}; }
    static void advance(tPositions& ioP) { ioP.x += kPixels * ioP.step; }
    template <int R>
    static tVector pairs(const uint32_t* iRow, const tPositions& iP)
    {
        return pairOfTwo(iRow, (iP.x + 2 * R * iP.step) >> 16, (iP.x + (2 * R + 1) * iP.step) >> 16);
    }
    template <int R>
    static tVector fractions(const tPositions& iP)
    {
        const auto p = static_cast<int16_t>((iP.x + 2 * R * iP.step) & 0xFFFF);
        const auto q = static_cast<int16_t>((iP.x + (2 * R + 1) * iP.step) & 0xFFFF);
        return _mm_setr_epi16(p, p, p, p, q, q, q, q);
    }
};

void coverBlendSse2(uint32_t* ioDst, int32_t iCount, uint32_t iColour, uint32_t iFactor)
{
    const int32_t done = coverBlendGroups<sSse2>(ioDst, iCount, iColour, iFactor);
    coverBlendScalar(ioDst + done, iCount - done, iColour, iFactor);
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
    int32_t done = 0;
    if (bilinearLanesApply(ioDst, iRow0, iRow1, iCount, iX, iStep, iLastColumn))
        done = bilinearGroups<sSse2>(ioDst, iRow0, iRow1, iCount, iX, iStep, iFy, iLastColumn);
    bilinearScalar(ioDst + done, iRow0, iRow1, iCount - done, iX, iStep, iFy, iLastColumn);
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

    // Clears the upper halves before code without AVX runs (the scalar
    // tails, the caller, other libraries): left dirty, every SSE instruction
    // after it pays a transition penalty, which slowed later drawing by
    // other libraries threefold. GCC adds no vzeroupper to functions that
    // gain AVX only through the target attribute.
    PEVREL_TARGET_AVX2 static void leave() { _mm256_zeroupper(); }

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
    // 0 to 3, then 4 to 7. The positions of each register's four pixels run
    // in 32-bit lanes for the fractions; each pixel's two columns come in
    // one 64-bit load.
    struct tPositions
    {
        __m128i x0, x1; ///< of registers 0 and 1
        __m128i step;
        int64_t x, scalarStep; ///< of pixel 0, for the column loads
    };
    PEVREL_TARGET_AVX2 static tPositions positions(int32_t iX, int32_t iStep)
    {
        const __m128i x = _mm_set1_epi32(iX), step = _mm_set1_epi32(iStep);
        return {_mm_add_epi32(x, _mm_mullo_epi32(step, _mm_setr_epi32(0, 1, 4, 5))),
                _mm_add_epi32(x, _mm_mullo_epi32(step, _mm_setr_epi32(2, 3, 6, 7))), _mm_slli_epi32(step, 3), iX,
                iStep};
    }
    PEVREL_TARGET_AVX2 static void advance(tPositions& ioP)
    {
        ioP.x0 = _mm_add_epi32(ioP.x0, ioP.step);
        ioP.x1 = _mm_add_epi32(ioP.x1, ioP.step);
        ioP.x += kPixels * ioP.scalarStep;
    }
    // Plain loads: gathers are microcoded slowly on many processors.
    template <int R>
    PEVREL_TARGET_AVX2 static tVector pairs(const uint32_t* iRow, const tPositions& iP)
    {
        const auto column = [&](int iPixel) { return (iP.x + iPixel * iP.scalarStep) >> 16; };
        const __m128i low = pairOfTwo(iRow, column(2 * R), column(2 * R + 1));
        const __m128i high = pairOfTwo(iRow, column(2 * R + 4), column(2 * R + 5));
        return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    }
    template <int R>
    PEVREL_TARGET_AVX2 static tVector fractions(const tPositions& iP)
    {
        const __m128i f = _mm_and_si128(R == 0 ? iP.x0 : iP.x1, _mm_set1_epi32(0xFFFF));
        const __m128i twice = _mm_or_si128(f, _mm_slli_epi32(f, 16));
        return _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(twice), _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
    }
};

PEVREL_TARGET_AVX2 void coverBlendAvx2(uint32_t* ioDst, int32_t iCount, uint32_t iColour, uint32_t iFactor)
{
    // Eight at a time, then four (the ends of most runs), then one by one.
    int32_t done = coverBlendGroups<sAvx2>(ioDst, iCount, iColour, iFactor);
    done += coverBlendGroups<sSse2>(ioDst + done, iCount - done, iColour, iFactor);
    sAvx2::leave();
    coverBlendScalar(ioDst + done, iCount - done, iColour, iFactor);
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
    // Eight at a time, then four, then one by one.
    int32_t done = 0;
    if (bilinearLanesApply(ioDst, iRow0, iRow1, iCount, iX, iStep, iLastColumn))
    {
        done = bilinearGroups<sAvx2>(ioDst, iRow0, iRow1, iCount, iX, iStep, iFy, iLastColumn);
        done += bilinearGroups<sSse2>(ioDst + done, iRow0, iRow1, iCount - done, iX, iStep, iFy, iLastColumn);
    }
    sAvx2::leave();
    bilinearScalar(ioDst + done, iRow0, iRow1, iCount - done, iX, iStep, iFy, iLastColumn);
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
