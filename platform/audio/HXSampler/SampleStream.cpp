#include "HXSampler/SampleStream.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "BlockSystem/Dsp/TapGather.h"

namespace Block {

namespace {

constexpr int32_t kRequestAhead = 32768;

float gTable[kKPInterpolationPhases][4];
std::once_flag gTableOnce;

void buildTable()
{
    for (int k = 0; k < kKPInterpolationPhases; ++k)
    {
        const double t = k / 256.0;
        gTable[k][0] = static_cast<float>(-0.5 * t * (1.0 - t) * (1.0 - t));
        gTable[k][1] = static_cast<float>(1.5 * t * t * t - 2.5 * t * t + 1.0);
        gTable[k][2] = static_cast<float>(-1.5 * t * t * t + 2.0 * t * t + 0.5 * t);
        gTable[k][3] = static_cast<float>(0.5 * t * t * t - 0.5 * t * t);
    }
}

} // namespace

const float (*KitInterpolationTable())[4]
{
    std::call_once(gTableOnce, buildTable);
    return gTable;
}

void cAEKPSampleStream::SetOutputRate(float iRate)
{
    Detach();
    fInvOutputRate = iRate > 0.0f ? 1.0f / iRate : 1.0f / 44100.0f;
    fCacheStart = 0;
    fCacheCount = 0;
    fPosition = 0;
    fFraction = 0.0f;
}

float cAEKPSampleStream::sourceRate() const
{
    return fSource != nullptr ? fSource->GetSampleRate() : 44100.0f;
}

float cAEKPSampleStream::stepFor(double iRate, float iPitch) const
{
    return stepAt(iRate, iPitch, sourceRate());
}

float cAEKPSampleStream::stepAt(double iRate, float iPitch, float iSourceRate) const
{
    const float step = static_cast<float>(iRate) * iPitch * iSourceRate * fInvOutputRate;
    if (step > kKPMaxStep)
        return kKPMaxStep;
    // A NaN or negative rate would walk backwards or nowhere defined.
    return step >= 0.0f ? step : 0.0f;
}

void cAEKPSampleStream::AttachSource(iAESampleDataSupplier* iSource, double iRate, int32_t iOffset)
{
    if (iSource != fSource)
    {
        if (fSource != nullptr)
            fSource->AddUsers(-1);
        fSource = iSource;
        if (fSource != nullptr)
            fSource->AddUsers(1);
        fCacheStart = 0;
        fCacheCount = 0;
    }
    const float offset = static_cast<float>(iOffset > 0 ? iOffset : 0);
    const float x = -offset * stepFor(iRate, 1.0f);
    const float whole = std::floor(x);
    fPosition = static_cast<int32_t>(whole);
    fFraction = (x - whole) * 256.0f;
}

void cAEKPSampleStream::FillCache(int32_t iFirst, int32_t iCount)
{
    if (iFirst >= fCacheStart && iFirst < fCacheStart + fCacheCount)
    {
        const int32_t shift = iFirst - fCacheStart;
        fCacheCount -= shift;
        std::memmove(fCache[0], fCache[0] + shift, sizeof(float) * fCacheCount);
        std::memmove(fCache[1], fCache[1] + shift, sizeof(float) * fCacheCount);
    }
    else
        fCacheCount = 0;
    fCacheStart = iFirst;
    const int32_t end = iFirst + iCount;
    while (fCacheStart + fCacheCount < end)
    {
        const int32_t p = fSource != nullptr ? fSource->AlignPosition(fCacheStart + fCacheCount) : fCacheStart + fCacheCount;
        const int32_t h = p > fCacheStart ? p - fCacheStart : 0;
        int32_t read = 0;
        if (fSource != nullptr && h < kKPCacheFrames)
        {
            fSource->RequestRange(1, p, kRequestAhead);
            read = fSource->ReadStereo(p, kKPCacheFrames - h, fCache[0] + h, fCache[1] + h);
        }
        // A read that adds nothing (none at all, or one that stops before
        // the cached end) would repeat forever.
        if (read <= 0 || read > kKPCacheFrames - h || p + read <= fCacheStart + fCacheCount)
            break;
        if (h == 0)
            fCacheStart = p;
        fCacheCount = p + read - fCacheStart;
    }
    if (fCacheStart <= iFirst && fCacheStart + fCacheCount >= end)
        return;
    // Nothing more came (or the source's granularity does not fit the
    // cache): the rest of the window reads as silence.
    if (fCacheStart > iFirst || end - fCacheStart > kKPCacheFrames)
    {
        fCacheStart = iFirst;
        fCacheCount = 0;
    }
    const int32_t covered = end - fCacheStart;
    for (int32_t i = fCacheCount; i < covered; ++i)
    {
        fCache[0][i] = 0.0f;
        fCache[1][i] = 0.0f;
    }
    fCacheCount = covered;
}

inline void cAEKPSampleStream::ensureCached(int32_t iFirst, int32_t iLast)
{
    if (iFirst >= fCacheStart && iLast < fCacheStart + fCacheCount)
        return;
    FillCache(iFirst, iLast - iFirst + 1);
}

void cAEKPSampleStream::interpolate(const float (*iTable)[4], const int32_t* iIndex, const int32_t* iPhase,
                                    float* oLeft, float* oRight) const
{
#if defined(__SSE2__)
    // Frame k in lane k: the weights and both windows transposed, then the
    // sum in interpolateReference()'s order. Four frames at one phase (a
    // whole step) share one row of weights, and four that read consecutive
    // frames (a step of 1) load each tap's values at once.
    const float(*table)[4] = iTable;
    const bool onePhase = iPhase[1] == iPhase[0] && iPhase[2] == iPhase[0] && iPhase[3] == iPhase[0];
    const bool consecutive = iIndex[1] == iIndex[0] + 1 && iIndex[2] == iIndex[0] + 2 && iIndex[3] == iIndex[0] + 3;
    __m128 w0, w1, w2, w3;
    if (onePhase)
    {
        const __m128 row = _mm_loadu_ps(table[iPhase[0]]);
        w0 = _mm_shuffle_ps(row, row, _MM_SHUFFLE(0, 0, 0, 0));
        w1 = _mm_shuffle_ps(row, row, _MM_SHUFFLE(1, 1, 1, 1));
        w2 = _mm_shuffle_ps(row, row, _MM_SHUFFLE(2, 2, 2, 2));
        w3 = _mm_shuffle_ps(row, row, _MM_SHUFFLE(3, 3, 3, 3));
    }
    else
    {
        w0 = _mm_loadu_ps(table[iPhase[0]]);
        w1 = _mm_loadu_ps(table[iPhase[1]]);
        w2 = _mm_loadu_ps(table[iPhase[2]]);
        w3 = _mm_loadu_ps(table[iPhase[3]]);
        _MM_TRANSPOSE4_PS(w0, w1, w2, w3);
    }
    for (int channel = 0; channel < 2; ++channel)
    {
        __m128 y[4];
        gatherTaps(fCache[channel] - 1 - fCacheStart, iIndex, consecutive, y);
        const __m128 y0 = y[0], y1 = y[1], y2 = y[2], y3 = y[3];
        const __m128 sum = _mm_add_ps(
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(w0, y0), _mm_mul_ps(w1, y1)), _mm_mul_ps(w2, y2)), _mm_mul_ps(w3, y3));
        _mm_storeu_ps(channel == 0 ? oLeft : oRight, sum);
    }
#else
    (void)iTable;
    interpolateReference(iIndex, iPhase, oLeft, oRight);
#endif
}

void cAEKPSampleStream::interpolateReference(const int32_t* iIndex, const int32_t* iPhase, float* oLeft,
                                             float* oRight) const
{
    const float(*table)[4] = KitInterpolationTable();
    for (int k = 0; k < 4; ++k)
    {
        const float* w = table[iPhase[k]];
        const int32_t at = iIndex[k] - 1 - fCacheStart;
        const float* l = fCache[0] + at;
        const float* r = fCache[1] + at;
        oLeft[k] = w[0] * l[0] + w[1] * l[1] + w[2] * l[2] + w[3] * l[3];
        oRight[k] = w[0] * r[0] + w[1] * r[1] + w[2] * r[2] + w[3] * r[3];
    }
}

namespace {

// The read indexes and phases of a group of four frames.
void groupPositions(int32_t iPosition, float iFraction, float iStep, int32_t* oIndex, int32_t* oPhase)
{
    const float stride = 256.0f * iStep;
    for (int k = 0; k < 4; ++k)
    {
        const float q = iFraction + stride * static_cast<float>(k);
        const int32_t i = static_cast<int32_t>(q);
        oIndex[k] = iPosition + (i >> 8);
        oPhase[k] = i & 255;
    }
}

#if defined(__SSE2__)
// A group's gain lanes: v + (next - v) j / 4 for frame j.
inline __m128 glideLanes(float iValue, float iNext, __m128 iShares)
{
    return _mm_add_ps(_mm_set1_ps(iValue), _mm_mul_ps(_mm_set1_ps(iNext - iValue), iShares));
}

// All 17 group-boundary values of a glide have the bits of the first.
bool holdsOneValue(const float* iValues)
{
    const __m128i first = _mm_castps_si128(_mm_set1_ps(iValues[0]));
    __m128i same = _mm_cmpeq_epi32(_mm_castps_si128(_mm_loadu_ps(iValues + 1)), first);
    for (int k = 5; k < 17; k += 4)
        same = _mm_and_si128(same, _mm_cmpeq_epi32(_mm_castps_si128(_mm_loadu_ps(iValues + k)), first));
    return _mm_movemask_epi8(same) == 0xFFFF;
}
#endif

void carryWholeFrames(int32_t& ioPosition, float& ioFraction)
{
    const int32_t whole = static_cast<int32_t>(ioFraction) >> 8;
    ioPosition += whole;
    ioFraction -= static_cast<float>(whole) * 256.0f;
}

} // namespace

void cAEKPSampleStream::ResampleStereo(double iRate, const float* iPitch, float* oLeft, float* oRight)
{
    resampleStereo(iRate, iPitch, oLeft, oRight, false);
}

void cAEKPSampleStream::ResampleStereoReference(double iRate, const float* iPitch, float* oLeft, float* oRight)
{
    resampleStereo(iRate, iPitch, oLeft, oRight, true);
}

void cAEKPSampleStream::resampleStereo(double iRate, const float* iPitch, float* oLeft, float* oRight,
                                       bool iReference)
{
    // The source's rate holds for the batch, and each pitch value serves
    // two groups.
    const float rate = sourceRate();
    const float(*table)[4] = KitInterpolationTable();
    int32_t index[4];
    int32_t phase[4];
    float step = 0.0f;
    if (!iReference)
    {
        // The position holds for the batch; the fraction runs in a register.
        const int32_t position = fPosition;
        float fraction = fFraction;
        for (int g = 0; g < 16; ++g)
        {
            if ((g & 1) == 0)
                step = stepAt(iRate, iPitch[g >> 1], rate);
            groupPositions(position, fraction, step, index, phase);
            ensureCached(index[0] - 1, index[3] + 2);
            interpolate(table, index, phase, oLeft + 4 * g, oRight + 4 * g);
            fraction += 1024.0f * step;
        }
        fFraction = fraction;
        carryWholeFrames(fPosition, fFraction);
        return;
    }
    for (int g = 0; g < 16; ++g)
    {
        step = stepFor(iRate, iPitch[g >> 1]);
        groupPositions(fPosition, fFraction, step, index, phase);
        ensureCached(index[0] - 1, index[3] + 2);
        interpolateReference(index, phase, oLeft + 4 * g, oRight + 4 * g);
        fFraction += 1024.0f * step;
    }
    carryWholeFrames(fPosition, fFraction);
}

void cAEKPSampleStream::ResampleMonoMixInto(double iRate, const float* iPitch, const float* iGains,
                                            const float* iBalances, float* ioOutput, bool iAdd)
{
#if defined(__SSE2__)
    // The group loop of resampleStereo() with its bookkeeping hoisted: the
    // steps and the chain of group fractions first (the same float sums),
    // one cache check for the whole batch (positions only grow, so its first
    // and last reads bound every group's; only a batch that fails it checks
    // group by group and refills where resampleStereo() would), then every
    // group's positions in lanes, its weights reloaded only when its phase
    // changes, and the mix.

    // stepAt() for the eight pitch values in lanes: the same products, and
    // its clamp as masks (a NaN fails both comparisons and becomes 0).
    alignas(16) float steps[8];
    {
        const __m128 scale = _mm_set1_ps(sourceRate());
        const __m128 inverse = _mm_set1_ps(fInvOutputRate);
        const __m128 rate = _mm_set1_ps(static_cast<float>(iRate));
        const __m128 most = _mm_set1_ps(kKPMaxStep);
        for (int k = 0; k < 8; k += 4)
        {
            const __m128 step = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(rate, _mm_loadu_ps(iPitch + k)), scale), inverse);
            const __m128 over = _mm_cmpgt_ps(step, most);
            const __m128 capped = _mm_or_ps(_mm_and_ps(over, most), _mm_andnot_ps(over, step));
            _mm_store_ps(steps + k, _mm_and_ps(_mm_cmpge_ps(capped, _mm_setzero_ps()), capped));
        }
    }
    float starts[17];
    float fraction = fFraction;
    for (int g = 0; g < 16; ++g)
    {
        starts[g] = fraction;
        fraction += 1024.0f * steps[g >> 1];
    }
    starts[16] = fraction;
    const int32_t position = fPosition;
    const int32_t first = position + (static_cast<int32_t>(starts[0]) >> 8);
    const int32_t last = position + (static_cast<int32_t>(starts[15] + 256.0f * steps[7] * 3.0f) >> 8);
    const bool checkGroups = first - 1 < fCacheStart || last + 2 >= fCacheStart + fCacheCount;

    const float(*table)[4] = KitInterpolationTable();
    const float* left = fCache[0] - 1 - fCacheStart;
    const float* right = fCache[1] - 1 - fCacheStart;
    const __m128 lanes = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f);
    const __m128 shares = _mm_setr_ps(0.0f, 0.25f, 0.5f, 0.75f);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128i ramp = _mm_setr_epi32(0, 1, 2, 3);
    const __m128i phaseMask = _mm_set1_epi32(255);
    const __m128i base = _mm_set1_epi32(position);
    // Glides that hold one value for the whole batch give every group the
    // same lanes: those are worked out once, in a loop of their own, as is
    // the choice between storing and adding.
    const __m128 heldGain = glideLanes(iGains[0], iGains[0], shares);
    const __m128 heldBalance = glideLanes(iBalances[0], iBalances[0], shares);
    const __m128 heldRest = _mm_sub_ps(one, heldBalance);
    int32_t rowPhase = -1;
    __m128 w0 = _mm_setzero_ps(), w1 = w0, w2 = w0, w3 = w0;
    const auto groups = [&](auto tAdd, auto tHeld) {
        for (int g = 0; g < 16; ++g)
        {
            const float stride = 256.0f * steps[g >> 1];
            const __m128 q = _mm_add_ps(_mm_set1_ps(starts[g]), _mm_mul_ps(_mm_set1_ps(stride), lanes));
            const __m128i whole = _mm_cvttps_epi32(q);
            const __m128i index = _mm_add_epi32(base, _mm_srai_epi32(whole, 8));
            const __m128i phase = _mm_and_si128(whole, phaseMask);
            const int32_t phase0 = _mm_cvtsi128_si32(phase);
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(phase, _mm_set1_epi32(phase0))) == 0xFFFF)
            {
                if (phase0 != rowPhase)
                {
                    const __m128 row = _mm_loadu_ps(table[phase0]);
                    w0 = _mm_shuffle_ps(row, row, _MM_SHUFFLE(0, 0, 0, 0));
                    w1 = _mm_shuffle_ps(row, row, _MM_SHUFFLE(1, 1, 1, 1));
                    w2 = _mm_shuffle_ps(row, row, _MM_SHUFFLE(2, 2, 2, 2));
                    w3 = _mm_shuffle_ps(row, row, _MM_SHUFFLE(3, 3, 3, 3));
                    rowPhase = phase0;
                }
            }
            else
            {
                alignas(16) int32_t phases[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(phases), phase);
                w0 = _mm_loadu_ps(table[phases[0]]);
                w1 = _mm_loadu_ps(table[phases[1]]);
                w2 = _mm_loadu_ps(table[phases[2]]);
                w3 = _mm_loadu_ps(table[phases[3]]);
                _MM_TRANSPOSE4_PS(w0, w1, w2, w3);
                rowPhase = -1;
            }
            alignas(16) int32_t indexes[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(indexes), index);
            if (checkGroups && (indexes[0] - 1 < fCacheStart || indexes[3] + 2 >= fCacheStart + fCacheCount))
            {
                FillCache(indexes[0] - 1, indexes[3] + 2 - (indexes[0] - 1) + 1);
                left = fCache[0] - 1 - fCacheStart;
                right = fCache[1] - 1 - fCacheStart;
            }
            const bool consecutive =
                _mm_movemask_epi8(_mm_cmpeq_epi32(index, _mm_add_epi32(_mm_set1_epi32(indexes[0]), ramp))) == 0xFFFF;
            __m128 yl[4];
            __m128 yr[4];
            gatherTaps(left, indexes, consecutive, yl);
            gatherTaps(right, indexes, consecutive, yr);
            const __m128 l = _mm_add_ps(
                _mm_add_ps(_mm_add_ps(_mm_mul_ps(w0, yl[0]), _mm_mul_ps(w1, yl[1])), _mm_mul_ps(w2, yl[2])),
                _mm_mul_ps(w3, yl[3]));
            const __m128 r = _mm_add_ps(
                _mm_add_ps(_mm_add_ps(_mm_mul_ps(w0, yr[0]), _mm_mul_ps(w1, yr[1])), _mm_mul_ps(w2, yr[2])),
                _mm_mul_ps(w3, yr[3]));
            __m128 aj = heldGain;
            __m128 bj = heldBalance;
            __m128 rest = heldRest;
            if constexpr (!decltype(tHeld)::value)
            {
                aj = glideLanes(iGains[g], iGains[g + 1], shares);
                bj = glideLanes(iBalances[g], iBalances[g + 1], shares);
                rest = _mm_sub_ps(one, bj);
            }
            const __m128 mix = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(l, rest), aj), _mm_mul_ps(_mm_mul_ps(r, bj), aj));
            float* out = ioOutput + 4 * g;
            if constexpr (decltype(tAdd)::value)
                _mm_storeu_ps(out, _mm_add_ps(_mm_loadu_ps(out), mix));
            else
                _mm_storeu_ps(out, mix);
        }
    };
    const bool held = holdsOneValue(iGains) && holdsOneValue(iBalances);
    if (iAdd)
    {
        if (held)
            groups(std::true_type(), std::true_type());
        else
            groups(std::true_type(), std::false_type());
    }
    else if (held)
        groups(std::false_type(), std::true_type());
    else
        groups(std::false_type(), std::false_type());
    fFraction = starts[16];
    carryWholeFrames(fPosition, fFraction);
#else
    alignas(16) float left[64];
    alignas(16) float right[64];
    resampleStereo(iRate, iPitch, left, right, false);
    for (int g = 0; g < 16; ++g)
        for (int j = 0; j < 4; ++j)
        {
            const float share = 0.25f * static_cast<float>(j);
            const float a = iGains[g] + (iGains[g + 1] - iGains[g]) * share;
            const float b = iBalances[g] + (iBalances[g + 1] - iBalances[g]) * share;
            const int f = 4 * g + j;
            const float mix = left[f] * (1.0f - b) * a + right[f] * b * a;
            ioOutput[f] = iAdd ? ioOutput[f] + mix : mix;
        }
#endif
}

void cAEKPSampleStream::ResampleStereoPair(cAEKPSampleStream& ioA, cAEKPSampleStream& ioB, double iRate,
                                           const float* iPitch, float* const* oLanes)
{
    const float(*table)[4] = KitInterpolationTable();
    const float rate = ioA.sourceRate();
    int32_t index[4];
    int32_t phase[4];
    float step = 0.0f;
    for (int g = 0; g < 16; ++g)
    {
        if ((g & 1) == 0)
            step = ioA.stepAt(iRate, iPitch[g >> 1], rate);
        groupPositions(ioA.fPosition, ioA.fFraction, step, index, phase);
        ioA.ensureCached(index[0] - 1, index[3] + 2);
        ioB.ensureCached(index[0] - 1, index[3] + 2);
        ioA.interpolate(table, index, phase, oLanes[0] + 4 * g, oLanes[1] + 4 * g);
        ioB.interpolate(table, index, phase, oLanes[2] + 4 * g, oLanes[3] + 4 * g);
        ioA.fFraction += 1024.0f * step;
    }
    carryWholeFrames(ioA.fPosition, ioA.fFraction);
    ioB.fPosition = ioA.fPosition;
    ioB.fFraction = ioA.fFraction;
}

} // namespace Block
