#pragma once
// Offline transient analysis: finds the hits in a whole sample and describes
// each (start on a zero crossing, onset strength, level of its first 20 ms,
// spectral fingerprint and centroid, energy relative to the loudest hit),
// with two display curves of the sample (peak level and onset strength).
//
// Threads: runs on the caller's thread, off the audio path, and allocates
// freely. A cTransientAnalysis keeps the results of its last analysis.
#include <cstdint>
#include <vector>

#include "BlockSystem/Dsp/DspPrimitives.h"

/// One transient; also the 72-byte little-endian record the results are
/// published in (offsets in the comments).
struct cTransientInfo
{
    int32_t fSamplePos = 0;       ///< 0: start, moved back to a zero crossing
    uint8_t fReserved0[4] = {};   ///< 4
    double fSamplePosFrac = 0.0;  ///< 8: onset position / sample length
    float fFingerPrint[9] = {};   ///< 16
    float fSpectralCentroid = 0;  ///< 52: 0..1
    float fFpEnergy = 0.0f;       ///< 56: dB relative to the loudest
    float fTransVal = 0.0f;       ///< 60: onset strength / the largest
    float fPeakVal = 0.0f;        ///< 64: peak of the first 20 ms
    uint8_t fReserved1[4] = {};   ///< 68
};
static_assert(sizeof(cTransientInfo) == 72, "the published record is 72 bytes");

struct cTransientAnalysis
{
    std::vector<cTransientInfo> fTransients;
    int fSampleCount = 0;
    int fSampleRate = 0;
    std::vector<float> fPeakCurve;
    std::vector<float> fOnsetCurve;
    int fDisplayPoints = 0;
};

/// Replaces the analysis's results. iChannels holds iChannelCount (1 or 2)
/// arrays of iSampleCount samples; band, sensitivity and spacing are 0..1.
void analyseTransients(cTransientAnalysis& ioAnalysis, const float* const* iChannels, int iChannelCount,
                       int iSampleRate, int iSampleCount, int iDisplayPoints, float iBand, float iSensitivity,
                       float iSpacing);

/// Samples from transient iIndex to where the peak curve has fallen to
/// half; 0 for an index out of range or an empty curve.
float getHalfAmpPos(const cTransientAnalysis& iAnalysis, int iIndex);
/// ln(getHalfAmpPos / rate + 1e-6).
float getTransientLength(const cTransientAnalysis& iAnalysis, int iIndex);

/// The latest sign change scanning back from two samples after iPosition
/// over at most iSearchLength samples (either channel); iPosition if none.
int findZeroCrossingBefore(const float* const* iChannels, int iChannelCount, int iSearchLength, int iPosition);
/// The largest absolute sample in [start, start + window), cut at the count.
float peakInWindow(const float* const* iChannels, int iChannelCount, int iWindow, int iStart, int iSampleCount);
