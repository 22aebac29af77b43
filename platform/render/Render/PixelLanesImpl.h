// The generic bodies of the pixel kernels (PixelLanes.cpp), written once over
// a register type's operations L and included once per instruction set, into
// a namespace of its own, with PEVREL_LANES_BODY defined to inline each body
// and give it that set: bodies for wider registers must be compiled with the
// wider set, or passing their registers would change the calling convention.
// The bodies call the scalar kernels and helpers of PixelLanes.cpp declared
// before the inclusion. No include guard: included on purpose more than once.
//
// L is the register type's operations: kPixels pixels a register of bytes,
// half of them a register of 16-bit lanes (byte order b g r a per pixel).
// For fractions f of 16 bits, floor(v x f / 65536) of a signed v is
// mulhi(v, f) when f < 32768; above, f is read as f - 65536 by the signed
// multiply, so v is added back: mulhi(v, f) + (v & (f >> 15)).

// v + floor(d x f / 65536) per lane, f a fraction register and m = f >> 15.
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

// The factor of full coverage at alpha 255, 65025: b + floor((c - b) x
// 65025 / 65536) = c + floor((b - c) x 511 / 65536), which is c - 2, c - 1,
// c or c + 1 as b - c lies in -255..-129, -128..-1, 0..128 or 129..255 (an
// exhaustive test holds every byte pair to it): floor((b - c) / 128) but for
// b - c = 128, which only a byte c below 128 allows. The byte average
// avg(b, 255 - c) = floor((b - c + 256) / 2) has floor((b - c) / 128) + 2 in
// its top two bits, so each byte takes a few byte operations, without
// widening to 16-bit lanes. Correct fixes b = c + 128 where c < 128.
template <class L, bool Correct>
PEVREL_LANES_BODY int32_t coverBlendOpaqueLanes(uint32_t* ioDst, int32_t iCount, uint32_t iColour)
{
    using V = typename L::tVector;
    const V colour = L::splat32(iColour);
    const V base = L::sub8(colour, L::splat32(0x02020202));
    const V inverse = L::splat32(~iColour);
    const V topTwo = L::splat32(0x03030303);
    // Per byte: c + 128 where c < 128, and the mask of those bytes.
    uint32_t half = 0, low = 0;
    for (int shift = 0; shift < 32; shift += 8)
        if (((iColour >> shift) & 0xFF) < 128)
        {
            half |= (((iColour >> shift) & 0xFF) + 128) << shift;
            low |= 0xFFu << shift;
        }
    const V halfWay = L::splat32(half), lowBytes = L::splat32(low);
    int32_t i = 0;
    for (; i + L::kPixels <= iCount; i += L::kPixels)
    {
        const V pixels = L::load(ioDst + i);
        V out = L::add8(base, L::andBits(L::shiftRight6(L::average8(pixels, inverse)), topTwo));
        if (Correct)
            out = L::add8(out, L::andBits(L::equal8(pixels, halfWay), lowBytes));
        L::store(ioDst + i, out);
    }
    return i;
}

template <class L>
PEVREL_LANES_BODY int32_t coverBlendGroups(uint32_t* ioDst, int32_t iCount, uint32_t iColour, uint32_t iFactor)
{
    if (iFactor == 255 * 255)
        return (iColour & 0x80808080) == 0x80808080 ? coverBlendOpaqueLanes<L, false>(ioDst, iCount, iColour)
                                                    : coverBlendOpaqueLanes<L, true>(ioDst, iCount, iColour);
    return iFactor >= 32768 ? coverBlendLanes<L, true>(ioDst, iCount, iColour, iFactor)
                            : coverBlendLanes<L, false>(ioDst, iCount, iColour, iFactor);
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
