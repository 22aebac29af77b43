/*
 * Shifts pitch by moving the bins of overlapping, windowed spectra and adding the resynthesised
 * frames together. Samples enter an input FIFO while finished ones leave an output FIFO; every hop
 * the input is full and a frame runs through forward transform, analysis, bin shift, synthesis,
 * inverse transform and overlap-add. The full mode follows each bin's true frequency and
 * accumulates phase across frames, whereas the simple mode reuses the analysed phase with a fixed
 * rotation. The work arrays carry data from one step to the next, so the steps depend on their
 * order. init must come first; until then the output is silence.
 */
#include "Effects/PitchShiftKernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "LogUtils/KWException.h"
#include "LogUtils/Trace.h"

namespace {

constexpr double kShiftPi = 3.14159265358979323846;

bool isPowerOfTwo(int iValue)
{
    return iValue > 0 && (iValue & (iValue - 1)) == 0;
}

} // namespace

// --- FFT -----------------------------------------------------------------------

void cRadix2Fft::init(int iSize)
{
    if (!isPowerOfTwo(iSize) || iSize < 2 || iSize > kMaxSize)
        PEVREL_THROW(xKWException("FFT size must be a power of two from 2 to 8192: " + std::to_string(iSize)));
    fSize = iSize;
    const int floats = 2 * iSize;
    fPairCount = 0;
    // Collects the bit-reversal swaps as offsets into interleaved floats, hence the even steps.
    // For size 8, offset 2 (element 1) pairs with offset 8 (element 4). The first and last
    // elements map to themselves and are left out.
    for (int i = 2; i < floats - 2; i += 2)
    {
        int j = 0;
        for (int bit = 2; bit < floats; bit <<= 1)
        {
            if ((i & bit) != 0)
                ++j;
            j <<= 1;
        }
        // Takes each pair once; swapping it a second time would undo the first swap.
        if (i < j)
        {
            fPairs[fPairCount][0] = i;
            fPairs[fPairCount][1] = j;
            ++fPairCount;
        }
    }
    // The added 0.5 keeps a logarithm that falls just short of a whole number from losing a stage.
    fStages = static_cast<int>(std::log(static_cast<double>(iSize)) / std::log(2.0) + 0.5);
    for (int stage = 0, le = 4; stage < fStages; ++stage, le <<= 1)
    {
        // le counts floats, two to a complex value, so the steps are pi, pi/2, pi/4 and so on.
        const double angle = kShiftPi / static_cast<double>(le / 4);
        fStepCos[stage] = static_cast<float>(std::cos(angle));
        fStepSin[stage] = static_cast<float>(std::sin(angle));
    }
}

// Works in place on fSize interleaved complex values. Neither direction scales its result, so a
// forward and inverse pair multiplies by fSize; overlapAdd divides that out.
void cRadix2Fft::transform(float* ioData, int iSign) const
{
    for (int p = 0; p < fPairCount; ++p)
    {
        float* a = ioData + fPairs[p][0];
        float* b = ioData + fPairs[p][1];
        const float re = a[0];
        const float im = a[1];
        a[0] = b[0];
        a[1] = b[1];
        b[0] = re;
        b[1] = im;
    }
    const int floats = 2 * fSize;
    for (int stage = 0, le = 4; stage < fStages; ++stage, le <<= 1)
    {
        const int le2 = le / 2;
        const float wr = fStepCos[stage];
        const float wi = iSign < 0 ? -fStepSin[stage] : fStepSin[stage];
        float ur = 1.0f;
        float ui = 0.0f;
        for (int j = 0; j < le2; j += 2)
        {
            // Visits all butterflies that share the current twiddle, one in each group of le
            // floats.
            for (int i = j; i < floats; i += le)
            {
                float* p1 = ioData + i;
                float* p2 = p1 + le2;
                const float tr = p2[0] * ur - p2[1] * ui;
                const float ti = p2[0] * ui + p2[1] * ur;
                p2[0] = p1[0] - tr;
                p2[1] = p1[1] - ti;
                p1[0] += tr;
                p1[1] += ti;
            }
            // Rotates the twiddle by one step. The new real part waits in t because the imaginary
            // part still needs the old one.
            const float t = ur * wr - ui * wi;
            ui = ur * wi + ui * wr;
            ur = t;
        }
    }
}

// --- Kernel ----------------------------------------------------------------------

void cPitchShiftKernel::init(int iFrameSize, int iOversampling, float iSampleRate, int& oLatency)
{
    if (!isPowerOfTwo(iFrameSize) || iFrameSize < 4 || iFrameSize > kMaxFrameSize || iOversampling < 1 ||
        iOversampling > iFrameSize / 2)
        PEVREL_THROW(xKWException("Pitch shift frame " + std::to_string(iFrameSize) + " with oversampling " +
                                  std::to_string(iOversampling) + " is not supported"));
    fFft.init(iFrameSize);
    fFrameSize = iFrameSize;
    fOversampling = iOversampling;
    fHalfFrame = iFrameSize / 2;
    // A frame of 1024 with oversampling 4 gives a hop of 256, a FIFO latency of 768 and a reported
    // latency of 1153.
    fHop = iFrameSize / iOversampling;
    fFifoLatency = iFrameSize - fHop;
    fFrequencyPerBin = static_cast<double>(iSampleRate) * (1.0 / static_cast<double>(iFrameSize));
    // The phase in radians that a tone at the centre of bin 1 gains over a hop; bin k gains k
    // times as much.
    fExpectedAdvance = static_cast<double>(fHop) * 2.0 * kShiftPi / static_cast<double>(iFrameSize);
    for (int k = 0; k < iFrameSize; ++k)
        fWindow[k] = 0.5 - 0.5 * std::cos(2.0 * kShiftPi * static_cast<double>(k) / static_cast<double>(iFrameSize));
    // A position from an earlier, larger frame would address past this one.
    if (fRover == 0 || fRover < fFifoLatency || fRover >= iFrameSize)
        fRover = fFifoLatency;
    fInitialised = true;
    oLatency = iFrameSize + fHop / 2 + 1;
}

// init leaves the buffers and phases as they are, so silence after a change of frame needs this
// call, made after init.
void cPitchShiftKernel::restart()
{
    if (!fInitialised)
        return;
    std::fill_n(fInputFifo, fFrameSize, 0.0f);
    std::fill_n(fOutputFifo, fFrameSize, 0.0f);
    // Twice the frame, because overlapAdd shifts in values from beyond the frame's end and relies
    // on finding zeros there.
    std::fill_n(fAccumulator, 2 * fFrameSize, 0.0f);
    std::fill_n(fLastPhase, fHalfFrame + 1, 0.0f);
    std::fill_n(fSumPhase, fHalfFrame + 1, 0.0f);
    fRover = fFifoLatency;
}

void cPitchShiftKernel::processFull(float iRatio, int iCount, const float* iInput, float* oOutput)
{
    process(true, iRatio, 0.0f, iCount, iInput, oOutput);
}

void cPitchShiftKernel::processSimple(float iRatio, float iPhaseOffset, int iCount, const float* iInput,
                                      float* oOutput)
{
    process(false, iRatio, iPhaseOffset, iCount, iInput, oOutput);
}

void cPitchShiftKernel::process(bool iFull, float iRatio, float iPhaseOffset, int iCount, const float* iInput,
                                float* oOutput)
{
    if (!fInitialised)
    {
        for (int i = 0; i < iCount; ++i)
            oOutput[i] = 0.0f;
        return;
    }
    // A script's NaN or infinite "Pitch" must not reach the bin arithmetic.
    const float ratio = std::isfinite(iRatio) ? iRatio : 1.0f;
    const float offset = std::isfinite(iPhaseOffset) ? iPhaseOffset : 0.0f;
    for (int i = 0; i < iCount; ++i)
    {
        // The input is read before the output is written, so both may be the same buffer.
        const float x = iInput[i];
        fInputFifo[fRover] = x;
        // fRover runs from fFifoLatency to the frame's end, so this index covers exactly one hop
        // of finished samples.
        oOutput[i] = fOutputFifo[fRover - fFifoLatency];
        if (++fRover >= fFrameSize)
        {
            // Back to the start of the last hop: overlapAdd moves the older input down and leaves
            // that space for new samples.
            fRover = fFifoLatency;
            processFrame(iFull, ratio, offset);
        }
    }
}

void cPitchShiftKernel::processFrame(bool iFull, float iRatio, float iPhaseOffset)
{
    for (int k = 0; k < fFrameSize; ++k)
    {
        fWork[2 * k] = static_cast<float>(static_cast<double>(fInputFifo[k]) * fWindow[k]);
        fWork[2 * k + 1] = 0.0f;
    }
    fFft.transform(fWork, -1);
    analyse(iFull);
    shiftBins(iFull, iRatio);
    synthesise(iFull, iPhaseOffset);
    // synthesise fills only bins 0 to N / 2, so the rest still holds the forward transform.
    // Cleared, the inverse yields a complex signal whose real part is the output; the doubled
    // magnitudes in analyse make up for the missing half.
    for (int k = fFrameSize + 2; k < 2 * fFrameSize; ++k)
        fWork[k] = 0.0f;
    fFft.transform(fWork, 1);
    overlapAdd(iFull ? 2.0f : 1.25f);
}

void cPitchShiftKernel::analyse(bool iFull)
{
    for (int k = 0; k <= fHalfFrame; ++k)
    {
        const double re = fWork[2 * k];
        const double im = fWork[2 * k + 1];
        const double magnitude = 2.0 * std::sqrt(re * re + im * im);
        const double phase = std::atan2(im, re);
        fAnalysisMagnitude[k] = static_cast<float>(magnitude);
        // The simple mode needs no frequency; synthesise reads this phase back in the same frame.
        if (!iFull)
        {
            fLastPhase[k] = static_cast<float>(phase);
            continue;
        }
        // The previous frame's phase must be read before the next line replaces it.
        double d = phase - static_cast<double>(fLastPhase[k]);
        fLastPhase[k] = static_cast<float>(phase);
        d -= static_cast<double>(k) * fExpectedAdvance;
        // Bring the deviation into +-pi; the quotient is made even away from zero.
        const double quotient = d / kShiftPi;
        // The bounds keep the conversion to int defined; a quotient outside them, or a NaN, counts
        // as 0.
        int q = quotient > -1.0e9 && quotient < 1.0e9 ? static_cast<int>(quotient) : 0;
        // A deviation of 3.5 pi gives 3, made 4, which leaves -0.5 pi.
        q = q >= 0 ? q + (q & 1) : q - (q & 1);
        d -= kShiftPi * static_cast<double>(q);
        // Turns the remaining deviation into a fraction of a bin: with oversampling 4, pi / 2
        // means one whole bin above k.
        const double frequency =
            (d * static_cast<double>(fOversampling) / (2.0 * kShiftPi) + static_cast<double>(k)) * fFrequencyPerBin;
        fAnalysisFrequency[k] = static_cast<float>(frequency);
    }
}

void cPitchShiftKernel::shiftBins(bool iFull, float iRatio)
{
    // Targets collect sums, and raising the pitch leaves gaps between them, so everything starts
    // from zero.
    std::memset(fSynthesisMagnitude, 0, static_cast<size_t>(fFrameSize) * sizeof(float));
    std::memset(fSynthesisFrequency, 0, static_cast<size_t>(fFrameSize) * sizeof(float));
    // The target is tested as a float before it becomes an index: truncation
    // keeps exactly the products in (-1, N / 2 + 1), i.e. bins 0..N / 2.
    const float limit = static_cast<float>(fHalfFrame + 1);
    for (int k = 0; k <= fHalfFrame; ++k)
    {
        const float target = static_cast<float>(k) * iRatio;
        if (!(target > -1.0f && target < limit))
            continue;
        const int j = static_cast<int>(target);
        // With a ratio of 0.5, bins 4 and 5 both land on 2: their magnitudes add up, while the
        // frequency of the later one stands.
        fSynthesisMagnitude[j] += fAnalysisMagnitude[k];
        if (iFull)
            fSynthesisFrequency[j] = fAnalysisFrequency[k] * iRatio;
    }
}

void cPitchShiftKernel::synthesise(bool iFull, float iPhaseOffset)
{
    const double twoPi = 2.0 * kShiftPi;
    // The offset counts whole turns, so 0.5 rotates every bin by pi.
    const double rotation = static_cast<double>(iPhaseOffset) * kShiftPi * 2.0;
    for (int k = 0; k <= fHalfFrame; ++k)
    {
        const double m = fSynthesisMagnitude[k];
        double phase;
        if (iFull)
        {
            // Reverses the arithmetic of analyse: the distance from the bin's centre becomes a
            // phase advance per hop, on top of the advance expected of that bin.
            double d = static_cast<double>(fSynthesisFrequency[k]) - static_cast<double>(k) * fFrequencyPerBin;
            d = d / fFrequencyPerBin * twoPi / static_cast<double>(fOversampling) +
                static_cast<double>(k) * fExpectedAdvance;
            // Kept within +-pi: a float accumulator that grows for minutes
            // would lose the phase's fraction, and with it the pitch.
            phase = std::remainder(static_cast<double>(fSumPhase[k]) + d, twoPi);
            fSumPhase[k] = static_cast<float>(phase);
        }
        else
            phase = rotation + static_cast<double>(fLastPhase[k]);
        fWork[2 * k] = static_cast<float>(m * std::cos(phase));
        fWork[2 * k + 1] = static_cast<float>(m * std::sin(phase));
    }
}

void cPitchShiftKernel::overlapAdd(float iFactor)
{
    // Divides out the gain of the unscaled transforms and the number of frames that overlap at
    // each sample.
    const double scale = static_cast<double>(fOversampling) * static_cast<double>(fHalfFrame);
    for (int k = 0; k < fFrameSize; ++k)
        fAccumulator[k] += static_cast<float>(static_cast<double>(iFactor) * fWindow[k] *
                                              static_cast<double>(fWork[2 * k]) / scale);
    // The first hop is finished, because later frames add only to what follows it.
    std::memcpy(fOutputFifo, fAccumulator, static_cast<size_t>(fHop) * sizeof(float));
    // Source and target overlap, hence memmove. The hop that moves in from beyond the frame is
    // zero, as nothing is ever added there.
    std::memmove(fAccumulator, fAccumulator + fHop, static_cast<size_t>(fFrameSize) * sizeof(float));
    // Keeps the newest N - hop samples as the start of the next frame.
    std::memmove(fInputFifo, fInputFifo + fHop, static_cast<size_t>(fFifoLatency) * sizeof(float));
}
