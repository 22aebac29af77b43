#include "BlockSystem/Dsp/BatchKernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define PEVREL_BATCH_SSE 1
#else
#define PEVREL_BATCH_SSE 0
#endif

namespace {

// Frames staged on the stack at once by the kernels that need a copy.
constexpr int kStageFrames = 64;

// --- One channel at a time ---------------------------------------------------------
// The per-sample members run on local copies: with the state in locals the
// compiler keeps it in registers instead of reloading it after every output
// store (which might alias it), so the recurrence runs at its latency.

// Corrections of the carried-on sample in one call before the rest of the
// call runs the plain loop.
constexpr int kBiquadGuardMisses = 4;
// Below this level (about -48 dB) the guard changes a good share of the
// samples, so a call that starts there runs the plain loop from the start.
constexpr float kBiquadQuietLevel = 1.0f / 256.0f;

// The denormal guard gives back y itself for almost every sample of an
// audible signal, yet it puts two more dependent roundings on the recurrence
// (five steps a sample from y1 to y). So the loop carries y on to the next
// sample at once and checks the guard beside it: a predicted branch adds no
// latency, and where the guard does change the sample (levels around -70 dB
// and below, and a sum that crosses a power of two) the loop takes the
// guarded value and carries on from there. The samples and states are always
// the guarded ones; only the speed differs. After a few corrections in one
// call the rest of it runs the plain loop, so a quiet passage costs what it
// did before and not a mispredicted branch a sample; so does a call that
// starts quiet.
void biquadChannel(const cBiquadCoefs& iCoefs, cBiquadState& ioState, const float* iInput, float* oOutput,
                   int iFrames)
{
    const cBiquadCoefs coefs = iCoefs;
    cBiquadState state = ioState;
    int k = 0;
    const int start = std::fabs(state.fY1) < kBiquadQuietLevel ? kBiquadGuardMisses : 0;
    for (int misses = start; k < iFrames && misses < kBiquadGuardMisses; ++misses)
    {
        for (; k < iFrames; ++k)
        {
            const float x = iInput[k];
            const float y = coefs.fB0 * x + coefs.fB1 * state.fX1 + coefs.fB2 * state.fX2 - coefs.fA1 * state.fY1 -
                            coefs.fA2 * state.fY2;
            const float guarded = guardDenormal(y);
            state.fX2 = state.fX1;
            state.fX1 = x;
            state.fY2 = state.fY1;
            // Bit patterns: the guard turns -0 into +0, which == would miss.
            if (std::bit_cast<uint32_t>(guarded) != std::bit_cast<uint32_t>(y)) [[unlikely]]
            {
                state.fY1 = guarded;
                oOutput[k++] = guarded;
                break;
            }
            state.fY1 = y;
            oOutput[k] = y;
        }
    }
    for (; k < iFrames; ++k)
        oOutput[k] = state.process(coefs, iInput[k]);
    ioState = state;
}

void linkwitzRileyChannel(const cLinkwitzRileyCoefs& iCoefs, cLinkwitzRileySplitter& ioState, const float* iInput,
                          float* oLow, float* oHigh, int iFrames)
{
    const cLinkwitzRileyCoefs coefs = iCoefs;
    cLinkwitzRileySplitter state = ioState;
    for (int k = 0; k < iFrames; ++k)
    {
        float low, high;
        state.process(coefs, iInput[k], &low, &high);
        oLow[k] = low;
        oHigh[k] = high;
    }
    ioState = state;
}

void onePoleLowPassChannel(const cOnePoleCoeffs& iCoefs, float& ioY1, const float* iInput, float* oOutput,
                           int iFrames)
{
    const cOnePoleCoeffs coefs = iCoefs;
    float y1 = ioY1;
    for (int k = 0; k < iFrames; ++k)
        oOutput[k] = coefs.lowPass(iInput[k], y1);
    ioY1 = y1;
}

void onePoleHighPassChannel(const cOnePoleCoeffs& iCoefs, float& ioX1, float& ioY1, const float* iInput,
                            float* oOutput, int iFrames)
{
    const cOnePoleCoeffs coefs = iCoefs;
    float x1 = ioX1;
    float y1 = ioY1;
    for (int k = 0; k < iFrames; ++k)
        oOutput[k] = coefs.highPass(iInput[k], x1, y1);
    ioX1 = x1;
    ioY1 = y1;
}

// Reads ioStageY1[s][iChannel] for stages 0 .. iStages - 1.
void onePoleCascadeChannel(const cOnePoleCoeffs& iCoefs, int iStages, float* const* ioStageY1, int iChannel,
                           const float* iInput, float* oLast, float* oBeforeLast, int iFrames)
{
    const cOnePoleCoeffs coefs = iCoefs;
    float y1[kMaxOnePoleCascade];
    for (int s = 0; s < iStages; ++s)
        y1[s] = ioStageY1[s][iChannel];
    for (int k = 0; k < iFrames; ++k)
    {
        float stageIn = iInput[k];
        float stageOut = stageIn;
        for (int s = 0; s < iStages; ++s)
        {
            stageIn = stageOut;
            stageOut = coefs.lowPass(stageIn, y1[s]);
        }
        oLast[k] = stageOut;
        oBeforeLast[k] = stageIn;
    }
    for (int s = 0; s < iStages; ++s)
        ioStageY1[s][iChannel] = y1[s];
}

void svfLowPassChannel(const cSVFCoeffs& iCoeffs, cSVFState& ioState, const float* iInput, float* oOutput, int iFrames)
{
    const cSVFCoeffs coeffs = iCoeffs;
    cSVFState state = ioState;
    for (int k = 0; k < iFrames; ++k)
        oOutput[k] = state.processLowPass(coeffs, iInput[k]);
    ioState = state;
}

// The all-pass of cFixedDelayLine::readInterpolated over staged line outputs.
void allPassChannel(cFixedDelayLine& ioLine, const float* iStaged, float* oOutput, int iFrames)
{
    const float coefficient = ioLine.fCoefficient;
    float x1 = ioLine.fAllPassX1;
    float y1 = ioLine.fAllPassY1;
    for (int k = 0; k < iFrames; ++k)
    {
        const float x = iStaged[k];
        float y = coefficient * (x - y1) + x1;
        y = (y + 0.0001f) - 0.0001f;
        x1 = x;
        y1 = y;
        oOutput[k] = y;
    }
    ioLine.fAllPassX1 = x1;
    ioLine.fAllPassY1 = y1;
}

// The ring part of the read-first pattern: oRead[k] := *fCursor; *fCursor :=
// iInput[k]; advance(). Whole runs up to the end of the ring at a time; a run
// that reaches the end wraps, so a line shorter than the call reads what the
// call wrote earlier, as frame-by-frame access does. oRead may be iInput.
void exchangeWithRing(cFixedDelayLineBase<float>& ioLine, const float* iInput, float* oRead, int iFrames)
{
    int done = 0;
    while (done < iFrames)
    {
        float* cursor = ioLine.fCursor;
        const int run = std::min(iFrames - done, static_cast<int>(ioLine.fLast - cursor) + 1);
        if (iInput == oRead)
        {
            std::swap_ranges(cursor, cursor + run, oRead + done);
        }
        else
        {
            std::memcpy(oRead + done, cursor, static_cast<size_t>(run) * sizeof(float));
            std::memcpy(cursor, iInput + done, static_cast<size_t>(run) * sizeof(float));
        }
        cursor += run;
        ioLine.fCursor = cursor > ioLine.fLast ? ioLine.fBuffer : cursor;
        done += run;
    }
}

#if PEVREL_BATCH_SSE

// --- Four channels in the lanes of one register -------------------------------------
// A lane group holds up to four channels. Its kernel keeps coefficients and
// state in registers and steps all lanes by one frame per call; the driver
// feeds it frames four at a time, turned from channel rows into frame
// columns and back. Unused lanes run on a state of their own (zero at the
// start) over inputs of the used ones and are never stored.

inline __m128 flushDenormals(__m128 iValue)
{
    const __m128 offset = _mm_set1_ps(0.0001f);
    return _mm_sub_ps(_mm_add_ps(iValue, offset), offset);
}

// Lane l := iRead(l) for l < iCount, else 0.
template <typename tRead>
__m128 gatherLanes(int iCount, tRead iRead)
{
    alignas(16) float lanes[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int l = 0; l < iCount; ++l)
        lanes[l] = iRead(l);
    return _mm_load_ps(lanes);
}

template <typename tWrite>
void scatterLanes(__m128 iValue, int iCount, tWrite iWrite)
{
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, iValue);
    for (int l = 0; l < iCount; ++l)
        iWrite(l, lanes[l]);
}

// Frames k .. k + 3 of the rows as four frame columns. Two rows need only
// their own two lanes: the upper lanes then carry other frames, whose
// results are never stored.
template <int kCount>
void loadColumns(const float* const* iRows, int iFrame, __m128 oColumns[4])
{
    if constexpr (kCount == 2)
    {
        const __m128 a = _mm_loadu_ps(iRows[0] + iFrame);
        const __m128 b = _mm_loadu_ps(iRows[1] + iFrame);
        oColumns[0] = _mm_unpacklo_ps(a, b);
        oColumns[1] = _mm_movehl_ps(oColumns[0], oColumns[0]);
        oColumns[2] = _mm_unpackhi_ps(a, b);
        oColumns[3] = _mm_movehl_ps(oColumns[2], oColumns[2]);
    }
    else
    {
        for (int l = 0; l < 4; ++l)
            oColumns[l] = _mm_loadu_ps(iRows[l < kCount ? l : 0] + iFrame);
        _MM_TRANSPOSE4_PS(oColumns[0], oColumns[1], oColumns[2], oColumns[3]);
    }
}

template <int kCount>
void storeColumns(__m128 iColumns[4], float* const* oRows, int iFrame)
{
    if constexpr (kCount == 2)
    {
        const __m128 first = _mm_movelh_ps(iColumns[0], iColumns[1]);
        const __m128 second = _mm_movelh_ps(iColumns[2], iColumns[3]);
        _mm_storeu_ps(oRows[0] + iFrame, _mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(oRows[1] + iFrame, _mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    else
    {
        _MM_TRANSPOSE4_PS(iColumns[0], iColumns[1], iColumns[2], iColumns[3]);
        for (int l = 0; l < kCount; ++l)
            _mm_storeu_ps(oRows[l] + iFrame, iColumns[l]);
    }
}

// Runs ioKernel over iFrames frames of kCount (2..4) channels. oOutputs[o]
// is the channel array of output o.
template <int kCount, typename tKernel>
void runLanesOf(tKernel& ioKernel, const float* const* iInput, float* const* const* oOutputs, int iFrames)
{
    constexpr int kOutputs = tKernel::kOutputs;
    int k = 0;
    for (; k + 4 <= iFrames; k += 4)
    {
        __m128 x[4];
        loadColumns<kCount>(iInput, k, x);
        __m128 y[kOutputs][4];
        for (int j = 0; j < 4; ++j)
            ioKernel.step(x[j], y[0] + j, 4);
        for (int o = 0; o < kOutputs; ++o)
            storeColumns<kCount>(y[o], oOutputs[o], k);
    }
    for (; k < iFrames; ++k)
    {
        const __m128 x = gatherLanes(kCount, [&](int l) { return iInput[l][k]; });
        __m128 y[kOutputs];
        ioKernel.step(x, y, 1);
        for (int o = 0; o < kOutputs; ++o)
            scatterLanes(y[o], kCount, [&](int l, float v) { oOutputs[o][l][k] = v; });
    }
}

// iCount 2..4; a single channel runs without lanes.
template <typename tKernel>
void runLanes(tKernel& ioKernel, const float* const* iInput, float* const* const* oOutputs, int iCount, int iFrames)
{
    if (iCount == 2)
        runLanesOf<2>(ioKernel, iInput, oOutputs, iFrames);
    else if (iCount == 3)
        runLanesOf<3>(ioKernel, iInput, oOutputs, iFrames);
    else
        runLanesOf<4>(ioKernel, iInput, oOutputs, iFrames);
}

// Each kernel's step writes output o of the frame to oY[o * iStride].

struct cBiquadLanes
{
    static constexpr int kOutputs = 1;
    __m128 fB0, fB1, fB2, fA1, fA2;
    __m128 fX1, fX2, fY1, fY2;

    cBiquadLanes(const cBiquadCoefs& iCoefs, const cBiquadState* iStates, int iCount)
        : fB0(_mm_set1_ps(iCoefs.fB0)), fB1(_mm_set1_ps(iCoefs.fB1)), fB2(_mm_set1_ps(iCoefs.fB2)),
          fA1(_mm_set1_ps(iCoefs.fA1)), fA2(_mm_set1_ps(iCoefs.fA2)),
          fX1(gatherLanes(iCount, [&](int l) { return iStates[l].fX1; })),
          fX2(gatherLanes(iCount, [&](int l) { return iStates[l].fX2; })),
          fY1(gatherLanes(iCount, [&](int l) { return iStates[l].fY1; })),
          fY2(gatherLanes(iCount, [&](int l) { return iStates[l].fY2; }))
    {
    }

    void save(cBiquadState* oStates, int iCount) const
    {
        scatterLanes(fX1, iCount, [&](int l, float v) { oStates[l].fX1 = v; });
        scatterLanes(fX2, iCount, [&](int l, float v) { oStates[l].fX2 = v; });
        scatterLanes(fY1, iCount, [&](int l, float v) { oStates[l].fY1 = v; });
        scatterLanes(fY2, iCount, [&](int l, float v) { oStates[l].fY2 = v; });
    }

    void step(__m128 iX, __m128* oY, int)
    {
        // b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2, left to right.
        __m128 y = _mm_add_ps(_mm_mul_ps(fB0, iX), _mm_mul_ps(fB1, fX1));
        y = _mm_add_ps(y, _mm_mul_ps(fB2, fX2));
        y = _mm_sub_ps(y, _mm_mul_ps(fA1, fY1));
        y = _mm_sub_ps(y, _mm_mul_ps(fA2, fY2));
        y = flushDenormals(y);
        fX2 = fX1;
        fX1 = iX;
        fY2 = fY1;
        fY1 = y;
        *oY = y;
    }
};

// The Linkwitz-Riley pair runs in double precision: two channels to the two
// lanes of one register.
struct cLinkwitzRileyPairLanes
{
    __m128d fLowB0, fLowB1, fHighB0, fHighB1, fA1, fA2;
    __m128d fX1, fX2, fLowY1, fLowY2, fHighY1, fHighY2;

    cLinkwitzRileyPairLanes(const cLinkwitzRileyCoefs& iCoefs, const cLinkwitzRileySplitter* iStates)
        : fLowB0(_mm_set1_pd(iCoefs.fLowB0)), fLowB1(_mm_set1_pd(iCoefs.fLowB1)),
          fHighB0(_mm_set1_pd(iCoefs.fHighB0)), fHighB1(_mm_set1_pd(iCoefs.fHighB1)), fA1(_mm_set1_pd(iCoefs.fA1)),
          fA2(_mm_set1_pd(iCoefs.fA2)), fX1(_mm_set_pd(iStates[1].fX1, iStates[0].fX1)),
          fX2(_mm_set_pd(iStates[1].fX2, iStates[0].fX2)),
          fLowY1(_mm_set_pd(iStates[1].fLowY1, iStates[0].fLowY1)),
          fLowY2(_mm_set_pd(iStates[1].fLowY2, iStates[0].fLowY2)),
          fHighY1(_mm_set_pd(iStates[1].fHighY1, iStates[0].fHighY1)),
          fHighY2(_mm_set_pd(iStates[1].fHighY2, iStates[0].fHighY2))
    {
    }

    void save(cLinkwitzRileySplitter* oStates) const
    {
        const auto store = [&](__m128d iValue, double cLinkwitzRileySplitter::*iField) {
            _mm_storel_pd(&(oStates[0].*iField), iValue);
            _mm_storeh_pd(&(oStates[1].*iField), iValue);
        };
        store(fX1, &cLinkwitzRileySplitter::fX1);
        store(fX2, &cLinkwitzRileySplitter::fX2);
        store(fLowY1, &cLinkwitzRileySplitter::fLowY1);
        store(fLowY2, &cLinkwitzRileySplitter::fLowY2);
        store(fHighY1, &cLinkwitzRileySplitter::fHighY1);
        store(fHighY2, &cLinkwitzRileySplitter::fHighY2);
    }

    static __m128d guard(__m128d iValue)
    {
        const __m128d offset = _mm_set1_pd(0.0001);
        return _mm_sub_pd(_mm_add_pd(iValue, offset), offset);
    }

    // Frames of two channels: iInput[0 or 1][k] in, oLow and oHigh out (the
    // high band negated). oLow may be the input.
    void run(const float* const* iInput, float* const* oLow, float* const* oHigh, int iFrames)
    {
        const __m128d sign = _mm_set1_pd(-0.0);
        for (int k = 0; k < iFrames; ++k)
        {
            const __m128d x = _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(iInput[0] + k), _mm_load_ss(iInput[1] + k)));
            const __m128d s = _mm_add_pd(x, fX2);
            // As the scalar step: ((b1 x1 + b0 s) - a2 y2) - a1 y1.
            __m128d low = _mm_add_pd(_mm_mul_pd(fLowB1, fX1), _mm_mul_pd(fLowB0, s));
            low = _mm_sub_pd(low, _mm_mul_pd(fA2, fLowY2));
            low = guard(_mm_sub_pd(low, _mm_mul_pd(fA1, fLowY1)));
            __m128d high = _mm_add_pd(_mm_mul_pd(fHighB1, fX1), _mm_mul_pd(fHighB0, s));
            high = _mm_sub_pd(high, _mm_mul_pd(fA2, fHighY2));
            high = guard(_mm_sub_pd(high, _mm_mul_pd(fA1, fHighY1)));
            fX2 = fX1;
            fLowY2 = fLowY1;
            fHighY2 = fHighY1;
            fX1 = x;
            fLowY1 = low;
            fHighY1 = high;
            const __m128 lowOut = _mm_cvtpd_ps(low);
            // Negation flips the sign bit only, as the scalar unary minus does.
            const __m128 highOut = _mm_cvtpd_ps(_mm_xor_pd(high, sign));
            _mm_store_ss(oLow[0] + k, lowOut);
            _mm_store_ss(oLow[1] + k, _mm_shuffle_ps(lowOut, lowOut, _MM_SHUFFLE(1, 1, 1, 1)));
            _mm_store_ss(oHigh[0] + k, highOut);
            _mm_store_ss(oHigh[1] + k, _mm_shuffle_ps(highOut, highOut, _MM_SHUFFLE(1, 1, 1, 1)));
        }
    }
};

struct cOnePoleLowPassLanes
{
    static constexpr int kOutputs = 1;
    __m128 fOneMinusC, fC, fY1;

    cOnePoleLowPassLanes(const cOnePoleCoeffs& iCoefs, const float* iY1, int iCount)
        : fOneMinusC(_mm_set1_ps(iCoefs.fOneMinusC)), fC(_mm_set1_ps(iCoefs.fC)),
          fY1(gatherLanes(iCount, [&](int l) { return iY1[l]; }))
    {
    }

    void save(float* oY1, int iCount) const
    {
        scatterLanes(fY1, iCount, [&](int l, float v) { oY1[l] = v; });
    }

    void step(__m128 iX, __m128* oY, int)
    {
        const __m128 y = flushDenormals(_mm_add_ps(_mm_mul_ps(fOneMinusC, iX), _mm_mul_ps(fC, fY1)));
        fY1 = y;
        *oY = y;
    }
};

struct cOnePoleHighPassLanes
{
    static constexpr int kOutputs = 1;
    __m128 fHalfOnePlusC, fC, fX1, fY1;

    cOnePoleHighPassLanes(const cOnePoleCoeffs& iCoefs, const float* iX1, const float* iY1, int iCount)
        : fHalfOnePlusC(_mm_set1_ps(iCoefs.fHalfOnePlusC)), fC(_mm_set1_ps(iCoefs.fC)),
          fX1(gatherLanes(iCount, [&](int l) { return iX1[l]; })),
          fY1(gatherLanes(iCount, [&](int l) { return iY1[l]; }))
    {
    }

    void save(float* oX1, float* oY1, int iCount) const
    {
        scatterLanes(fX1, iCount, [&](int l, float v) { oX1[l] = v; });
        scatterLanes(fY1, iCount, [&](int l, float v) { oY1[l] = v; });
    }

    void step(__m128 iX, __m128* oY, int)
    {
        const __m128 y =
            flushDenormals(_mm_add_ps(_mm_mul_ps(fHalfOnePlusC, _mm_sub_ps(iX, fX1)), _mm_mul_ps(fC, fY1)));
        fX1 = iX;
        fY1 = y;
        *oY = y;
    }
};

// A fixed stage count, so every stage's y1 stays in a register.
template <int kStages>
struct cOnePoleCascadeLanes
{
    static constexpr int kOutputs = 2;
    __m128 fOneMinusC, fC;
    __m128 fY1[kStages];

    cOnePoleCascadeLanes(const cOnePoleCoeffs& iCoefs, float* const* iStageY1, int iFirst, int iCount)
        : fOneMinusC(_mm_set1_ps(iCoefs.fOneMinusC)), fC(_mm_set1_ps(iCoefs.fC))
    {
        for (int s = 0; s < kStages; ++s)
            fY1[s] = gatherLanes(iCount, [&](int l) { return iStageY1[s][iFirst + l]; });
    }

    void save(float* const* oStageY1, int iFirst, int iCount) const
    {
        for (int s = 0; s < kStages; ++s)
            scatterLanes(fY1[s], iCount, [&](int l, float v) { oStageY1[s][iFirst + l] = v; });
    }

    void step(__m128 iX, __m128* oY, int iStride)
    {
        __m128 stageIn = iX;
        __m128 stageOut = iX;
        for (int s = 0; s < kStages; ++s)
        {
            stageIn = stageOut;
            stageOut = flushDenormals(_mm_add_ps(_mm_mul_ps(fOneMinusC, stageIn), _mm_mul_ps(fC, fY1[s])));
            fY1[s] = stageOut;
        }
        oY[0] = stageOut;
        oY[iStride] = stageIn;
    }
};

template <int kStages>
void runOnePoleCascadeLanes(const cOnePoleCoeffs& iCoefs, float* const* ioStageY1, const float* const* iInput,
                            float* const* oLast, float* const* oBeforeLast, int iFirst, int iCount, int iFrames)
{
    cOnePoleCascadeLanes<kStages> lanes(iCoefs, ioStageY1, iFirst, iCount);
    float* const* outputs[2] = {oLast + iFirst, oBeforeLast + iFirst};
    runLanes(lanes, iInput + iFirst, outputs, iCount, iFrames);
    lanes.save(ioStageY1, iFirst, iCount);
}

struct cSVFLowPassLanes
{
    static constexpr int kOutputs = 1;
    __m128 fF, fQ;
    __m128 fLow, fBand, fHigh, fNotch;

    cSVFLowPassLanes(const cSVFCoeffs& iCoeffs, const cSVFState* iStates, int iCount)
        : fF(_mm_set1_ps(iCoeffs.fF)), fQ(_mm_set1_ps(iCoeffs.fQ)),
          fLow(gatherLanes(iCount, [&](int l) { return iStates[l].fLow; })),
          fBand(gatherLanes(iCount, [&](int l) { return iStates[l].fBand; })),
          fHigh(gatherLanes(iCount, [&](int l) { return iStates[l].fHigh; })),
          fNotch(gatherLanes(iCount, [&](int l) { return iStates[l].fNotch; }))
    {
    }

    void save(cSVFState* oStates, int iCount) const
    {
        scatterLanes(fLow, iCount, [&](int l, float v) { oStates[l].fLow = v; });
        scatterLanes(fBand, iCount, [&](int l, float v) { oStates[l].fBand = v; });
        scatterLanes(fHigh, iCount, [&](int l, float v) { oStates[l].fHigh = v; });
        scatterLanes(fNotch, iCount, [&](int l, float v) { oStates[l].fNotch = v; });
    }

    void step(__m128 iX, __m128* oY, int)
    {
        for (int pass = 0; pass < 2; ++pass)
        {
            fLow = _mm_add_ps(fLow, _mm_mul_ps(fF, fBand));
            fNotch = _mm_sub_ps(iX, _mm_mul_ps(fQ, fBand));
            fHigh = _mm_sub_ps(fNotch, fLow);
            fBand = flushDenormals(_mm_add_ps(_mm_mul_ps(fF, fHigh), fBand));
        }
        *oY = fLow;
    }
};

// The all-pass of readInterpolated; each lane has its line's coefficient.
struct cAllPassLanes
{
    static constexpr int kOutputs = 1;
    __m128 fCoefficient, fX1, fY1;

    cAllPassLanes(cFixedDelayLine* const* iLines, int iCount)
        : fCoefficient(gatherLanes(iCount, [&](int l) { return iLines[l]->fCoefficient; })),
          fX1(gatherLanes(iCount, [&](int l) { return iLines[l]->fAllPassX1; })),
          fY1(gatherLanes(iCount, [&](int l) { return iLines[l]->fAllPassY1; }))
    {
    }

    void save(cFixedDelayLine* const* oLines, int iCount) const
    {
        scatterLanes(fX1, iCount, [&](int l, float v) { oLines[l]->fAllPassX1 = v; });
        scatterLanes(fY1, iCount, [&](int l, float v) { oLines[l]->fAllPassY1 = v; });
    }

    void step(__m128 iX, __m128* oY, int)
    {
        const __m128 y = flushDenormals(_mm_add_ps(_mm_mul_ps(fCoefficient, _mm_sub_ps(iX, fY1)), fX1));
        fX1 = iX;
        fY1 = y;
        *oY = y;
    }
};

// Groups of two to four channels go to the lanes; a last single channel runs
// alone, where lanes would gain nothing. Returns the channels done.
template <typename tGroup>
int forLaneGroups(int iChannels, tGroup iGroup)
{
    int first = 0;
    for (; iChannels - first >= 2; first += 4)
        iGroup(first, std::min(4, iChannels - first));
    return first < iChannels ? first : iChannels;
}

// --- LFO shapes, four phases at a time ----------------------------------------------

inline __m128 selectLanes(__m128 iMask, __m128 iIfSet, __m128 iIfClear)
{
    return _mm_or_ps(_mm_and_ps(iMask, iIfSet), _mm_andnot_ps(iMask, iIfClear));
}

// The cosine polynomial of the LFO shapes, lane by lane.
inline __m128 cosinePolynomialLanes(__m128 iU)
{
    const __m128 s = _mm_mul_ps(iU, iU);
    const __m128 inner = _mm_sub_ps(_mm_mul_ps(s, _mm_set1_ps(57.341507f)), _mm_set1_ps(19.564743f));
    return _mm_add_ps(_mm_mul_ps(inner, s), _mm_set1_ps(0.9988062f));
}

constexpr float kBatchSineNorm = 1.0011952f;

__m128 absLanes(__m128 iValue)
{
    return _mm_andnot_ps(_mm_set1_ps(-0.0f), iValue);
}

__m128 sineLanes(__m128 iPhase)
{
    const __m128 firstHalf = _mm_cmplt_ps(iPhase, _mm_set1_ps(0.5f));
    const __m128 u = selectLanes(firstHalf, absLanes(_mm_sub_ps(iPhase, _mm_set1_ps(0.25f))),
                                 absLanes(_mm_sub_ps(iPhase, _mm_set1_ps(0.75f))));
    const __m128 norm = selectLanes(firstHalf, _mm_set1_ps(kBatchSineNorm), _mm_set1_ps(-kBatchSineNorm));
    return _mm_mul_ps(cosinePolynomialLanes(u), norm);
}

// iSign +1 for the cosine, -1 for its inverted form.
__m128 cosineLanes(__m128 iPhase, float iSign)
{
    const __m128 belowQuarter = _mm_cmplt_ps(iPhase, _mm_set1_ps(0.25f));
    const __m128 belowHalf = _mm_cmplt_ps(iPhase, _mm_set1_ps(0.5f));
    const __m128 belowThree = _mm_cmplt_ps(iPhase, _mm_set1_ps(0.75f));
    __m128 u = _mm_sub_ps(_mm_set1_ps(1.0f), iPhase);
    u = selectLanes(belowThree, _mm_sub_ps(iPhase, _mm_set1_ps(0.5f)), u);
    u = selectLanes(belowHalf, _mm_sub_ps(_mm_set1_ps(0.5f), iPhase), u);
    u = selectLanes(belowQuarter, iPhase, u);
    const __m128 outer = _mm_set1_ps(iSign * kBatchSineNorm);
    const __m128 inner = _mm_set1_ps(-iSign * kBatchSineNorm);
    const __m128 norm = selectLanes(_mm_andnot_ps(belowQuarter, belowThree), inner, outer);
    return _mm_mul_ps(cosinePolynomialLanes(u), norm);
}

// iSign +1 for the triangle, -1 for its inverted form.
__m128 triangleLanes(__m128 iPhase, float iSign)
{
    const __m128 firstHalf = _mm_cmplt_ps(iPhase, _mm_set1_ps(0.5f));
    const __m128 four = _mm_set1_ps(4.0f);
    const __m128 falling = _mm_mul_ps(four, _mm_sub_ps(_mm_set1_ps(0.25f), iPhase));
    const __m128 rising = _mm_mul_ps(four, _mm_sub_ps(iPhase, _mm_set1_ps(0.75f)));
    const __m128 fallingInv = _mm_mul_ps(four, _mm_sub_ps(iPhase, _mm_set1_ps(0.25f)));
    const __m128 risingInv = _mm_mul_ps(four, _mm_sub_ps(_mm_set1_ps(0.75f), iPhase));
    return iSign > 0.0f ? selectLanes(firstHalf, falling, rising) : selectLanes(firstHalf, fallingInv, risingInv);
}

using tShapeLanes = __m128 (*)(__m128);

tShapeLanes shapeLanesOf(tLfoShape iShape)
{
    if (iShape == lfoSine)
        return sineLanes;
    if (iShape == lfoCosine)
        return [](__m128 p) { return cosineLanes(p, 1.0f); };
    if (iShape == lfoCosineInv)
        return [](__m128 p) { return cosineLanes(p, -1.0f); };
    if (iShape == lfoTriangle)
        return [](__m128 p) { return triangleLanes(p, 1.0f); };
    if (iShape == lfoTriangleInv)
        return [](__m128 p) { return triangleLanes(p, -1.0f); };
    return nullptr;
}

#endif // PEVREL_BATCH_SSE

} // namespace

bool batchKernelsUseSse()
{
    return PEVREL_BATCH_SSE != 0;
}

void processBiquadBatch(const cBiquadCoefs& iCoefs, cBiquadState* ioStates, const float* const* iInput,
                        float* const* oOutput, int iChannels, int iFrames)
{
    int first = 0;
#if PEVREL_BATCH_SSE
    first = forLaneGroups(iChannels, [&](int iFirst, int iCount) {
        cBiquadLanes lanes(iCoefs, ioStates + iFirst, iCount);
        float* const* outputs[1] = {oOutput + iFirst};
        runLanes(lanes, iInput + iFirst, outputs, iCount, iFrames);
        lanes.save(ioStates + iFirst, iCount);
    });
#endif
    for (int c = first; c < iChannels; ++c)
        biquadChannel(iCoefs, ioStates[c], iInput[c], oOutput[c], iFrames);
}

void processLinkwitzRileyBatch(const cLinkwitzRileyCoefs& iCoefs, cLinkwitzRileySplitter* ioStates,
                               const float* const* iInput, float* const* oLow, float* const* oHigh, int iChannels,
                               int iFrames)
{
    int first = 0;
#if PEVREL_BATCH_SSE
    for (; first + 2 <= iChannels; first += 2)
    {
        cLinkwitzRileyPairLanes lanes(iCoefs, ioStates + first);
        lanes.run(iInput + first, oLow + first, oHigh + first, iFrames);
        lanes.save(ioStates + first);
    }
#endif
    for (int c = first; c < iChannels; ++c)
        linkwitzRileyChannel(iCoefs, ioStates[c], iInput[c], oLow[c], oHigh[c], iFrames);
}

void processOnePoleLowPassBatch(const cOnePoleCoeffs& iCoefs, float* ioY1, const float* const* iInput,
                                float* const* oOutput, int iChannels, int iFrames)
{
    int first = 0;
#if PEVREL_BATCH_SSE
    first = forLaneGroups(iChannels, [&](int iFirst, int iCount) {
        cOnePoleLowPassLanes lanes(iCoefs, ioY1 + iFirst, iCount);
        float* const* outputs[1] = {oOutput + iFirst};
        runLanes(lanes, iInput + iFirst, outputs, iCount, iFrames);
        lanes.save(ioY1 + iFirst, iCount);
    });
#endif
    for (int c = first; c < iChannels; ++c)
        onePoleLowPassChannel(iCoefs, ioY1[c], iInput[c], oOutput[c], iFrames);
}

void processOnePoleHighPassBatch(const cOnePoleCoeffs& iCoefs, float* ioX1, float* ioY1, const float* const* iInput,
                                 float* const* oOutput, int iChannels, int iFrames)
{
    int first = 0;
#if PEVREL_BATCH_SSE
    first = forLaneGroups(iChannels, [&](int iFirst, int iCount) {
        cOnePoleHighPassLanes lanes(iCoefs, ioX1 + iFirst, ioY1 + iFirst, iCount);
        float* const* outputs[1] = {oOutput + iFirst};
        runLanes(lanes, iInput + iFirst, outputs, iCount, iFrames);
        lanes.save(ioX1 + iFirst, ioY1 + iFirst, iCount);
    });
#endif
    for (int c = first; c < iChannels; ++c)
        onePoleHighPassChannel(iCoefs, ioX1[c], ioY1[c], iInput[c], oOutput[c], iFrames);
}

void processOnePoleLowPassCascadeBatch(const cOnePoleCoeffs& iCoefs, int iStages, float* const* ioStageY1,
                                       const float* const* iInput, float* const* oLast, float* const* oBeforeLast,
                                       int iChannels, int iFrames)
{
    const int stages = std::clamp(iStages, 1, kMaxOnePoleCascade);
    int first = 0;
#if PEVREL_BATCH_SSE
    static_assert(kMaxOnePoleCascade == 4);
    first = forLaneGroups(iChannels, [&](int iFirst, int iCount) {
        switch (stages)
        {
        case 1:
            runOnePoleCascadeLanes<1>(iCoefs, ioStageY1, iInput, oLast, oBeforeLast, iFirst, iCount, iFrames);
            break;
        case 2:
            runOnePoleCascadeLanes<2>(iCoefs, ioStageY1, iInput, oLast, oBeforeLast, iFirst, iCount, iFrames);
            break;
        case 3:
            runOnePoleCascadeLanes<3>(iCoefs, ioStageY1, iInput, oLast, oBeforeLast, iFirst, iCount, iFrames);
            break;
        default:
            runOnePoleCascadeLanes<4>(iCoefs, ioStageY1, iInput, oLast, oBeforeLast, iFirst, iCount, iFrames);
            break;
        }
    });
#endif
    for (int c = first; c < iChannels; ++c)
        onePoleCascadeChannel(iCoefs, stages, ioStageY1, c, iInput[c], oLast[c], oBeforeLast[c], iFrames);
}

void processSVFLowPassBatch(const cSVFCoeffs& iCoeffs, cSVFState* ioStates, const float* const* iInput,
                            float* const* oOutput, int iChannels, int iFrames)
{
    int first = 0;
#if PEVREL_BATCH_SSE
    first = forLaneGroups(iChannels, [&](int iFirst, int iCount) {
        cSVFLowPassLanes lanes(iCoeffs, ioStates + iFirst, iCount);
        float* const* outputs[1] = {oOutput + iFirst};
        runLanes(lanes, iInput + iFirst, outputs, iCount, iFrames);
        lanes.save(ioStates + iFirst, iCount);
    });
#endif
    for (int c = first; c < iChannels; ++c)
        svfLowPassChannel(iCoeffs, ioStates[c], iInput[c], oOutput[c], iFrames);
}

void processDelayBatch(cFixedDelayLineBase<float>* const* ioLines, const float* const* iInput, float* const* oOutput,
                       int iChannels, int iFrames)
{
    for (int c = 0; c < iChannels; ++c)
        exchangeWithRing(*ioLines[c], iInput[c], oOutput[c], iFrames);
}

void processFractionalDelayBatch(cFixedDelayLine* const* ioLines, const float* const* iInput, float* const* oOutput,
                                 int iChannels, int iFrames)
{
    // The ring exchange of a stretch comes first for every line; the all-pass
    // then reads the staged elements, so the output may be the input.
    alignas(16) float staged[4][kStageFrames];
#if PEVREL_BATCH_SSE
    const float* stagedRows[4] = {staged[0], staged[1], staged[2], staged[3]};
#endif
    for (int done = 0; done < iFrames; done += kStageFrames)
    {
        const int frames = std::min(kStageFrames, iFrames - done);
        int first = 0;
#if PEVREL_BATCH_SSE
        first = forLaneGroups(iChannels, [&](int iFirst, int iCount) {
            float* outputRows[4];
            for (int l = 0; l < iCount; ++l)
            {
                exchangeWithRing(*ioLines[iFirst + l], iInput[iFirst + l] + done, staged[l], frames);
                outputRows[l] = oOutput[iFirst + l] + done;
            }
            cAllPassLanes lanes(ioLines + iFirst, iCount);
            float* const* outputs[1] = {outputRows};
            runLanes(lanes, stagedRows, outputs, iCount, frames);
            lanes.save(ioLines + iFirst, iCount);
        });
#endif
        for (int c = first; c < iChannels; ++c)
        {
            exchangeWithRing(*ioLines[c], iInput[c] + done, staged[0], frames);
            allPassChannel(*ioLines[c], staged[0], oOutput[c] + done, frames);
        }
    }
}

void oscillatorBatch(cLfo& ioLfo, float* oValues, int iFrames)
{
    // The phase recurrence stays scalar; the shape never reads the phase field,
    // so evaluating it after the phases are known changes nothing.
    alignas(16) float phases[kStageFrames];
    for (int done = 0; done < iFrames; done += kStageFrames)
    {
        const int frames = std::min(kStageFrames, iFrames - done);
        float phase = ioLfo.fPhase;
        const float increment = ioLfo.fIncrement;
        for (int k = 0; k < frames; ++k)
        {
            phases[k] = phase;
            phase = wrapPhase(phase + increment);
        }
        ioLfo.fPhase = phase;

        float* values = oValues + done;
        int k = 0;
#if PEVREL_BATCH_SSE
        if (const tShapeLanes lanes = shapeLanesOf(ioLfo.fShape))
        {
            for (; k + 4 <= frames; k += 4)
                _mm_storeu_ps(values + k, lanes(_mm_load_ps(phases + k)));
        }
#endif
        for (; k < frames; ++k)
            values[k] = ioLfo.fShape(phases[k], ioLfo.fShapeState);
    }
}

bool rampSmootherBatch(cRampSmoother& ioSmoother, float iTarget, float* oValues, int iFrames)
{
    if (iFrames <= 0)
        return false;
    bool changed = ioSmoother.process(&oValues[0], iTarget);
    // A NaN target never equals the stored one: every call starts anew.
    if (!(iTarget == ioSmoother.fTarget))
    {
        for (int k = 1; k < iFrames; ++k)
            changed = ioSmoother.process(&oValues[k], iTarget) || changed;
        return changed;
    }
    // From here every call continues the ramp: the value is a function of the
    // position alone, so no output waits for the one before it.
    const float start = ioSmoother.fStart;
    const float step = ioSmoother.fStep;
    const int32_t count = ioSmoother.fCount;
    int32_t position = ioSmoother.fPosition;
    float previous = oValues[0];
    for (int k = 1; k < iFrames; ++k)
    {
        float value;
        if (position >= count)
        {
            value = iTarget;
        }
        else
        {
            ++position;
            value = start + static_cast<float>(position) * step;
        }
        changed = changed || value != previous;
        previous = value;
        oValues[k] = value;
    }
    ioSmoother.fPosition = position;
    ioSmoother.fOutput = previous;
    return changed;
}
