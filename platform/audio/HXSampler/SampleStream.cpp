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

// A batch's 16 groups as resampleStereo() steps them, with its bookkeeping
// hoisted: the steps (stepAt() in lanes: the same products, its clamp as
// masks, so a NaN fails both comparisons and becomes 0) and the chain of
// group fractions first, the same float sums; then each group's read
// indexes and phases in lanes, and its weights, loaded again only when the
// phase changes. Positions only grow, so the batch's first and last reads
// bound every group's.
class cGroupWalk
{
public:
    cGroupWalk(double iRate, const float* iPitch, float iSourceRate, float iInvOutputRate, int32_t iPosition,
               float iFraction)
        : fPosition(iPosition)
    {
        const __m128 scale = _mm_set1_ps(iSourceRate);
        const __m128 inverse = _mm_set1_ps(iInvOutputRate);
        const __m128 rate = _mm_set1_ps(static_cast<float>(iRate));
        const __m128 most = _mm_set1_ps(kKPMaxStep);
        for (int k = 0; k < 8; k += 4)
        {
            const __m128 step = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(rate, _mm_loadu_ps(iPitch + k)), scale), inverse);
            const __m128 over = _mm_cmpgt_ps(step, most);
            const __m128 capped = _mm_or_ps(_mm_and_ps(over, most), _mm_andnot_ps(over, step));
            _mm_store_ps(fSteps + k, _mm_and_ps(_mm_cmpge_ps(capped, _mm_setzero_ps()), capped));
        }
        float fraction = iFraction;
        for (int g = 0; g < 16; ++g)
        {
            fStarts[g] = fraction;
            fraction += 1024.0f * fSteps[g >> 1];
        }
        fStarts[16] = fraction;
    }

    /// The first and last cache frames the batch reads.
    int32_t FirstRead() const { return fPosition + (static_cast<int32_t>(fStarts[0]) >> 8) - 1; }
    int32_t LastRead() const
    {
        return fPosition + (static_cast<int32_t>(fStarts[15] + 256.0f * fSteps[7] * 3.0f) >> 8) + 2;
    }
    /// The fraction after the batch, before its whole frames are carried.
    float EndFraction() const { return fStarts[16]; }

    /// Group g's read indexes and weights (w[t] lane k: tap t of frame k);
    /// true when the four frames read consecutive indexes.
    bool Group(const float (*iTable)[4], int iGroup, int32_t* oIndexes, __m128* ioWeights)
    {
        const __m128 lanes = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f);
        const float stride = 256.0f * fSteps[iGroup >> 1];
        const __m128 q = _mm_add_ps(_mm_set1_ps(fStarts[iGroup]), _mm_mul_ps(_mm_set1_ps(stride), lanes));
        const __m128i whole = _mm_cvttps_epi32(q);
        const __m128i index = _mm_add_epi32(_mm_set1_epi32(fPosition), _mm_srai_epi32(whole, 8));
        const __m128i phase = _mm_and_si128(whole, _mm_set1_epi32(255));
        const int32_t phase0 = _mm_cvtsi128_si32(phase);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(phase, _mm_set1_epi32(phase0))) == 0xFFFF)
        {
            if (phase0 != fRowPhase)
            {
                const __m128 row = _mm_loadu_ps(iTable[phase0]);
                ioWeights[0] = _mm_shuffle_ps(row, row, _MM_SHUFFLE(0, 0, 0, 0));
                ioWeights[1] = _mm_shuffle_ps(row, row, _MM_SHUFFLE(1, 1, 1, 1));
                ioWeights[2] = _mm_shuffle_ps(row, row, _MM_SHUFFLE(2, 2, 2, 2));
                ioWeights[3] = _mm_shuffle_ps(row, row, _MM_SHUFFLE(3, 3, 3, 3));
                fRowPhase = phase0;
            }
        }
        else
        {
            alignas(16) int32_t phases[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(phases), phase);
            __m128 w0 = _mm_loadu_ps(iTable[phases[0]]);
            __m128 w1 = _mm_loadu_ps(iTable[phases[1]]);
            __m128 w2 = _mm_loadu_ps(iTable[phases[2]]);
            __m128 w3 = _mm_loadu_ps(iTable[phases[3]]);
            _MM_TRANSPOSE4_PS(w0, w1, w2, w3);
            ioWeights[0] = w0;
            ioWeights[1] = w1;
            ioWeights[2] = w2;
            ioWeights[3] = w3;
            fRowPhase = -1;
        }
        _mm_store_si128(reinterpret_cast<__m128i*>(oIndexes), index);
        const __m128i ramp = _mm_setr_epi32(0, 1, 2, 3);
        return _mm_movemask_epi8(_mm_cmpeq_epi32(index, _mm_add_epi32(_mm_set1_epi32(oIndexes[0]), ramp))) == 0xFFFF;
    }

private:
    alignas(16) float fSteps[8];
    float fStarts[17];
    int32_t fPosition;
    int32_t fRowPhase = -1;
};

// w0 y0 + w1 y1 + w2 y2 + w3 y3, summed left to right as interpolateReference() sums.
inline __m128 tapSum(const __m128* iWeights, const __m128* iTaps)
{
    return _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(iWeights[0], iTaps[0]), _mm_mul_ps(iWeights[1], iTaps[1])),
                                 _mm_mul_ps(iWeights[2], iTaps[2])),
                      _mm_mul_ps(iWeights[3], iTaps[3]));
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
    // cGroupWalk's groups, and the mix. Only a batch whose reads the cache
    // does not hold checks group by group and refills where
    // resampleStereo() would.
    cGroupWalk walk(iRate, iPitch, sourceRate(), fInvOutputRate, fPosition, fFraction);
    const bool checkGroups = walk.FirstRead() < fCacheStart || walk.LastRead() >= fCacheStart + fCacheCount;
    const float(*table)[4] = KitInterpolationTable();
    const float* left = fCache[0] - 1 - fCacheStart;
    const float* right = fCache[1] - 1 - fCacheStart;
    const __m128 shares = _mm_setr_ps(0.0f, 0.25f, 0.5f, 0.75f);
    const __m128 one = _mm_set1_ps(1.0f);
    // Glides that hold one value for the whole batch give every group the
    // same lanes: those are worked out once, in a loop of their own, as is
    // the choice between storing and adding.
    const __m128 heldGain = glideLanes(iGains[0], iGains[0], shares);
    const __m128 heldBalance = glideLanes(iBalances[0], iBalances[0], shares);
    const __m128 heldRest = _mm_sub_ps(one, heldBalance);
    __m128 weights[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
    const auto groups = [&](auto tAdd, auto tHeld) {
        for (int g = 0; g < 16; ++g)
        {
            alignas(16) int32_t indexes[4];
            const bool consecutive = walk.Group(table, g, indexes, weights);
            if (checkGroups && (indexes[0] - 1 < fCacheStart || indexes[3] + 2 >= fCacheStart + fCacheCount))
            {
                FillCache(indexes[0] - 1, indexes[3] + 2 - (indexes[0] - 1) + 1);
                left = fCache[0] - 1 - fCacheStart;
                right = fCache[1] - 1 - fCacheStart;
            }
            __m128 taps[4];
            gatherTaps(left, indexes, consecutive, taps);
            const __m128 l = tapSum(weights, taps);
            gatherTaps(right, indexes, consecutive, taps);
            const __m128 r = tapSum(weights, taps);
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
    fFraction = walk.EndFraction();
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
#if defined(__SSE2__)
    // cGroupWalk's groups at A's position, shared by both streams; a batch
    // whose reads either cache does not hold refills group by group, A
    // before B, as the group loop below does.
    cGroupWalk walk(iRate, iPitch, ioA.sourceRate(), ioA.fInvOutputRate, ioA.fPosition, ioA.fFraction);
    const int32_t firstRead = walk.FirstRead();
    const int32_t lastRead = walk.LastRead();
    const bool checkGroups = firstRead < ioA.fCacheStart || lastRead >= ioA.fCacheStart + ioA.fCacheCount
                             || firstRead < ioB.fCacheStart || lastRead >= ioB.fCacheStart + ioB.fCacheCount;
    const float(*table)[4] = KitInterpolationTable();
    __m128 weights[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
    for (int g = 0; g < 16; ++g)
    {
        alignas(16) int32_t indexes[4];
        const bool consecutive = walk.Group(table, g, indexes, weights);
        if (checkGroups)
        {
            ioA.ensureCached(indexes[0] - 1, indexes[3] + 2);
            ioB.ensureCached(indexes[0] - 1, indexes[3] + 2);
        }
        const cAEKPSampleStream* streams[2] = {&ioA, &ioB};
        for (int s = 0; s < 2; ++s)
            for (int channel = 0; channel < 2; ++channel)
            {
                __m128 taps[4];
                gatherTaps(streams[s]->fCache[channel] - 1 - streams[s]->fCacheStart, indexes, consecutive, taps);
                _mm_storeu_ps(oLanes[2 * s + channel] + 4 * g, tapSum(weights, taps));
            }
    }
    ioA.fFraction = walk.EndFraction();
#else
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
#endif
    carryWholeFrames(ioA.fPosition, ioA.fFraction);
    ioB.fPosition = ioA.fPosition;
    ioB.fFraction = ioA.fFraction;
}

} // namespace Block
