/*
 * Adds a pair of two-lane sources into four destination buffers, applying a gain, an optional
 * filter and a 2x2 matrix per source. MixPair asks ChooseMixKernel for one of four kernels, all
 * instances of mixPair, according to the filter settings and whether the pair's stored
 * coefficients have settled. Filter and coefficient state lives in the channel pair and carries
 * over from batch to batch. SourceDestination picks the buffer a source is mixed into, and
 * DistributeSource, given the same output lists after mixing, copies it on where needed and clears
 * the silent bits.
 */
#include "HXSampler/ChannelMix.h"

#include <cmath>

#include "BlockSystem/AudioBatchBuffer.h"

namespace Block {

namespace {

// Smoothing only creeps towards its target, while ChooseMixKernel tests for exact equality.
// Without a snap a settled pair could stay on the full kernel long after the change is audible.
constexpr float kSnapDistance = 1e-4f;

// One body for the four kernels; the flags are compile-time so each kernel
// keeps only its own work in the frame loop.
template <bool kHiLo, bool kFull>
void mixPair(cAEKPChannelPair& ioPair, const sAEKPMixArgs& iArgs)
{
    const float h = iArgs.fLowPass;
    const float l = iArgs.fHighPass;
    const float k = iArgs.fSmoothCoeff;
    const float* a = iArgs.fTargetA;
    const float* b = iArgs.fTargetB;
    // Each target is a row-major 2x2 matrix. P gathers the first rows, feeding outputs 0 and 2,
    // and Q the second rows, feeding outputs 1 and 3.
    const float targetP[kKPPairLanes] = {a[0], a[1], b[0], b[1]};
    const float targetQ[kKPPairLanes] = {a[2], a[3], b[2], b[3]};
    float p[kKPPairLanes];
    float q[kKPPairLanes];
    float y[kKPPairLanes];
    float z[kKPPairLanes];
    for (int lane = 0; lane < kKPPairLanes; ++lane)
    {
        p[lane] = ioPair.fP[lane];
        q[lane] = ioPair.fQ[lane];
        y[lane] = ioPair.fHiLoLow[lane];
        z[lane] = ioPair.fHiLoTail[lane];
    }
    const float* const* lanes = iArgs.fLanes;
    float* const* out = iArgs.fDestinations;
    for (int g = 0; g < kKPBatchFrames / 4; ++g)
    {
        // The coefficients move once per four frames. From 0 towards 1 with k = 0.25, p becomes
        // 0.25, then 0.4375.
        if (kFull)
            for (int lane = 0; lane < kKPPairLanes; ++lane)
                p[lane] = p[lane] * (1.0f - k) + targetP[lane] * k;
        float o[4][kKPPairLanes];
        for (int j = 0; j < 4; ++j)
        {
            const int f = 4 * g + j;
            // One gain serves two frames: frame 7 has g = 1 and j = 3, so it reads fAmp[3].
            const float amp = iArgs.fAmp[2 * g + (j >> 1)];
            for (int lane = 0; lane < kKPPairLanes; ++lane)
            {
                float x = lanes[lane][f] * amp;
                if (kHiLo)
                {
                    // A tiny offset once per group keeps the filter states out of the denormal
                    // range when the input is silent.
                    if (j == 0)
                        x += 1e-9f;
                    // y is a low-pass of the input and z a slower trace of y; subtracting z takes
                    // out the low end. With h = 1, l = 0 and z = 0 the input passes through, apart
                    // from the offset.
                    y[lane] = x * h + y[lane] * (1.0f - h);
                    z[lane] = y[lane] * l + z[lane] * (1.0f - l);
                    x = y[lane] - z[lane];
                }
                o[j][lane] = x;
            }
        }
        if (kFull)
            for (int lane = 0; lane < kKPPairLanes; ++lane)
                q[lane] = q[lane] * (1.0f - k) + targetQ[lane] * k;
        for (int j = 0; j < 4; ++j)
        {
            const int f = 4 * g + j;
            if (kFull)
            {
                out[0][f] += o[j][0] * p[0] + o[j][1] * p[1];
                out[1][f] += o[j][0] * q[0] + o[j][1] * q[1];
                out[2][f] += o[j][2] * p[2] + o[j][3] * p[3];
                out[3][f] += o[j][2] * q[2] + o[j][3] * q[3];
            }
            else
            {
                out[0][f] += o[j][0] * a[0];
                out[1][f] += o[j][1] * a[0];
                out[2][f] += o[j][2] * b[0];
                out[3][f] += o[j][3] * b[0];
            }
        }
    }
    for (int lane = 0; lane < kKPPairLanes; ++lane)
    {
        // Kernels without the filter clear its state, so a later filtered batch starts from zero
        // and not from stale history.
        ioPair.fHiLoLow[lane] = kHiLo ? y[lane] : 0.0f;
        ioPair.fHiLoTail[lane] = kHiLo ? z[lane] : 0.0f;
        if (kFull)
        {
            // Only the stored value snaps, after the batch is mixed: 0.50005 with target 0.5 is
            // saved as 0.5.
            ioPair.fP[lane] = std::fabs(p[lane] - targetP[lane]) < kSnapDistance ? targetP[lane] : p[lane];
            ioPair.fQ[lane] = std::fabs(q[lane] - targetQ[lane]) < kSnapDistance ? targetQ[lane] : q[lane];
        }
    }
}

} // namespace

eAEKPMixKernel ChooseMixKernel(const cAEKPChannelPair& iPair, const sAEKPMixArgs& iArgs)
{
    const bool hiLo = IsHiLoActive(iArgs.fLowPass, iArgs.fHighPass);
    const float* a = iArgs.fTargetA;
    const float* b = iArgs.fTargetB;
    // Both cross terms must be zero and all eight stored coefficients exactly on target, so a pair
    // that is still gliding gets a full kernel.
    const bool diagonal = a[1] == 0.0f && a[2] == 0.0f && b[1] == 0.0f && b[2] == 0.0f
                          && iPair.fP[0] == a[0] && iPair.fP[1] == a[1] && iPair.fP[2] == b[0] && iPair.fP[3] == b[1]
                          && iPair.fQ[0] == a[2] && iPair.fQ[1] == a[3] && iPair.fQ[2] == b[2] && iPair.fQ[3] == b[3];
    if (hiLo)
        return diagonal ? kKPMixDiagonal : kKPMixFull;
    return diagonal ? kKPMixDiagonalNoHiLo : kKPMixFullNoHiLo;
}

void MixPairFull(cAEKPChannelPair& ioPair, const sAEKPMixArgs& iArgs)
{
    mixPair<true, true>(ioPair, iArgs);
}

void MixPairDiagonal(cAEKPChannelPair& ioPair, const sAEKPMixArgs& iArgs)
{
    mixPair<true, false>(ioPair, iArgs);
}

void MixPairFullNoHiLo(cAEKPChannelPair& ioPair, const sAEKPMixArgs& iArgs)
{
    mixPair<false, true>(ioPair, iArgs);
}

void MixPairDiagonalNoHiLo(cAEKPChannelPair& ioPair, const sAEKPMixArgs& iArgs)
{
    mixPair<false, false>(ioPair, iArgs);
}

void MixPair(cAEKPChannelPair& ioPair, const sAEKPMixArgs& iArgs)
{
    switch (ChooseMixKernel(ioPair, iArgs))
    {
    case kKPMixFull: MixPairFull(ioPair, iArgs); break;
    case kKPMixDiagonal: MixPairDiagonal(ioPair, iArgs); break;
    case kKPMixFullNoHiLo: MixPairFullNoHiLo(ioPair, iArgs); break;
    case kKPMixDiagonalNoHiLo: MixPairDiagonalNoHiLo(ioPair, iArgs); break;
    }
}

// A negative first entry means no extra outputs, and the source can then mix straight into its
// primary output. Without a primary it goes to the voice scratch, which is not cleared here. The
// source scratch is cleared because the kernels add to their destinations and would otherwise mix
// in whatever it held before.
float* SourceDestination(int iPrimaryOutput, const int* iExtraOutputs, float* const* iOutputs,
                         float* iVoiceScratch, float* iSourceScratch)
{
    if (iExtraOutputs[0] < 0)
        return iPrimaryOutput < 0 ? iVoiceScratch : iOutputs[iPrimaryOutput];
    for (int f = 0; f < kKPBatchFrames; ++f)
        iSourceScratch[f] = 0.0f;
    return iSourceScratch;
}

void DistributeSource(int iPrimaryOutput, const int* iExtraOutputs, float* const* ioOutputs, const float* iBuffer,
                      uint32_t* ioSilentBits)
{
    if (iPrimaryOutput < 0)
        return;
    // The source was mixed directly into the output, so only its silent bit is left to clear.
    if (iExtraOutputs[0] < 0)
    {
        ClearSilentBit(ioSilentBits, iPrimaryOutput);
        return;
    }
    addFloatsAligned(kKPBatchFrames, ioOutputs[iPrimaryOutput], ioOutputs[iPrimaryOutput], iBuffer);
    ClearSilentBit(ioSilentBits, iPrimaryOutput);
    // The list ends at the first negative entry, so {3, 5, -1} adds to outputs 3 and 5. The last
    // slot is never read as an output.
    for (int e = 0; e < kKPExtraOutputSlots - 1 && iExtraOutputs[e] >= 0; ++e)
    {
        addFloatsAligned(kKPBatchFrames, ioOutputs[iExtraOutputs[e]], ioOutputs[iExtraOutputs[e]], iBuffer);
        ClearSilentBit(ioSilentBits, iExtraOutputs[e]);
    }
}

} // namespace Block
