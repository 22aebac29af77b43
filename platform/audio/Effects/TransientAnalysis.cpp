/*
 * Finds the hits in a sample and describes each by position, strength, peak and spectral
 * fingerprint. analyseTransients high-passes the channels, follows the louder result with a fast
 * and a slow envelope, and takes a hit where the fast one rises far enough above the slow one. The
 * same pass fills the peak and onset display curves, and cleanUp then thins the hits and makes
 * their values relative to the largest. getHalfAmpPos and getTransientLength read the finished
 * peak curve, so they need a completed analysis.
 */
#include "Effects/TransientAnalysis.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Effects/SpectralAnalyzer.h"

namespace {

/// Appends one display point whenever the step counter runs out.
struct sCurveFeed
{
    float fCounter = 0.0f;
    float fStep = 0.0f;
    float fAccumulator = 0.0f;

    void tick(std::vector<float>& ioCurve, float iPoint)
    {
        fCounter -= 1.0f;
        if (fCounter < 0.0f)
        {
            ioCurve.push_back(iPoint);
            fAccumulator = 0.0f;
            // Adding the step to the negative remainder keeps the fraction, so points do not
            // drift: a step of 3.5 yields them at samples 4, 8, 11 and 15.
            fCounter += fStep;
        }
    }
};

void cleanUp(cTransientAnalysis& ioAnalysis, float iSpacingSeconds)
{
    auto& list = ioAnalysis.fTransients;
    // Equal positions: the first one stays.
    std::vector<cTransientInfo> kept;
    kept.reserve(list.size());
    for (const cTransientInfo& t : list)
        if (kept.empty() || kept.back().fSamplePos != t.fSamplePos)
            kept.push_back(t);
    list.swap(kept);

    // Within the spacing window after a transient only the loudest survives.
    const int window = static_cast<int>(static_cast<float>(ioAnalysis.fSampleRate) * iSpacingSeconds);
    // A peak of 0 marks an entry as dropped until the erase below. The window is measured from
    // entry i even when a later one takes over as best: with a window of 960, peaks 0.5, 0.8 and
    // 0.3 at 0, 400 and 900 leave just the 0.8. Of equal peaks the earlier stays.
    for (std::size_t i = 0; i + 1 < list.size(); ++i)
    {
        if (list[i].fPeakVal == 0.0f)
            continue;
        std::size_t best = i;
        for (std::size_t j = i + 1; j < list.size() && list[j].fSamplePos - list[i].fSamplePos < window; ++j)
        {
            if (list[j].fPeakVal <= list[best].fPeakVal)
                list[j].fPeakVal = 0.0f;
            else
            {
                list[best].fPeakVal = 0.0f;
                best = j;
            }
        }
    }
    list.erase(std::remove_if(list.begin(), list.end(), [](const cTransientInfo& t) { return t.fPeakVal == 0.0f; }),
               list.end());
    if (list.empty())
        return;

    float largestOnset = 0.0f;
    float largestEnergy = -std::numeric_limits<float>::infinity();
    for (const cTransientInfo& t : list)
    {
        largestOnset = std::max(largestOnset, t.fTransVal);
        largestEnergy = std::max(largestEnergy, t.fFpEnergy);
    }
    for (cTransientInfo& t : list)
    {
        if (largestOnset > 0.0f)
            t.fTransVal /= largestOnset;
        float sum = 0.0f;
        float weighted = 0.0f;
        for (int j = 0; j < 9; ++j)
        {
            sum += t.fFingerPrint[j];
            weighted += t.fFingerPrint[j] * static_cast<float>(j + 1) / 9.0f;
        }
        // The weighted mean runs from 1/9 to 1 and is stretched to 0 to 1: a hit wholly in the
        // fifth band gives (5/9 - 1/9) x 1.125 = 0.5.
        t.fSpectralCentroid = sum != 0.0f ? (weighted / sum - 1.0f / 9.0f) * 1.125f : 0.0f;
        // All energies 0 leaves every value at minus infinity (never NaN).
        if (std::isfinite(largestEnergy))
            t.fFpEnergy -= largestEnergy;
    }
}

/// Empties the results and notes what the new ones describe.
void resetResults(cTransientAnalysis& ioAnalysis, int iSampleCount, int iSampleRate, int iDisplayPoints)
{
    ioAnalysis.fSampleCount = iSampleCount;
    ioAnalysis.fSampleRate = iSampleRate;
    ioAnalysis.fDisplayPoints = iDisplayPoints;
    ioAnalysis.fTransients.clear();
    ioAnalysis.fPeakCurve.clear();
    ioAnalysis.fOnsetCurve.clear();
}

/// Describes the hit whose onset is iStart (onset strength iStrength) and
/// appends it, unless the sample ends within a fingerprint's span after its
/// zero crossing; says whether it did.
bool appendTransient(cTransientAnalysis& ioAnalysis, cSpectralAnalyzer& ioAnalyzer, const float* const iPair[2],
                     int iChannelCount, int iStart, float iStrength, float iRate, int iSampleCount,
                     int iFingerprintSpan)
{
    cTransientInfo t;
    t.fSamplePosFrac = static_cast<double>(iStart) / static_cast<double>(iSampleCount);
    t.fTransVal = std::fabs(iStrength);
    t.fSamplePos = findZeroCrossingBefore(iPair, iChannelCount, static_cast<int>(iRate * 0.01f), iStart);
    if (iSampleCount - t.fSamplePos <= iFingerprintSpan)
        return false;
    cSpectralFingerprint print;
    ioAnalyzer.start(t.fSamplePos);
    // The span is 1024 times the decimation, so this one call fills the buffer exactly. The
    // analyser was prepared for one channel, so the fingerprint describes channel 0, while the
    // peak below covers both.
    ioAnalyzer.feed(iPair[0] + t.fSamplePos, iPair[1] + t.fSamplePos, iFingerprintSpan);
    ioAnalyzer.computeFingerprint(print);
    std::copy(print.fValues, print.fValues + 9, t.fFingerPrint);
    t.fPeakVal = peakInWindow(iPair, iChannelCount, static_cast<int>(iRate * 0.02f), t.fSamplePos, iSampleCount);
    t.fFpEnergy = 20.0f * std::log10(print.fEnergy);
    ioAnalysis.fTransients.push_back(t);
    return true;
}

} // namespace

int findZeroCrossingBefore(const float* const* iChannels, int iChannelCount, int iSearchLength, int iPosition)
{
    // The search starts two samples after iPosition, so the caller must have those samples, and
    // the limit keeps the lowest index read at 1. The result is the sample after the sign change:
    // with -0.1 at 99 and 0.2 at 100, a search from 100 returns 100. A sample of exactly 0 does
    // not count as a crossing.
    const int limit = std::min(iSearchLength, iPosition + 1);
    for (int k = 0; k < limit; ++k)
        for (int ch = 0; ch < std::min(iChannelCount, 2); ++ch)
        {
            const float a = iChannels[ch][iPosition + 1 - k];
            const float b = iChannels[ch][iPosition + 2 - k];
            if ((a > 0.0f && b < 0.0f) || (a < 0.0f && b > 0.0f))
                return iPosition + 2 - k;
        }
    return iPosition;
}

float peakInWindow(const float* const* iChannels, int iChannelCount, int iWindow, int iStart, int iSampleCount)
{
    const int end = std::min(iStart + iWindow, iSampleCount);
    float peak = 0.0f;
    for (int ch = 0; ch < std::min(iChannelCount, 2); ++ch)
        for (int i = std::max(iStart, 0); i < end; ++i)
            peak = std::max(peak, std::fabs(iChannels[ch][i]));
    return peak;
}

void analyseTransients(cTransientAnalysis& ioAnalysis, const float* const* iChannels, int iChannelCount,
                       int iSampleRate, int iSampleCount, int iDisplayPoints, float iBand, float iSensitivity,
                       float iSpacing)
{
    const int n = std::max(iSampleCount, 0);
    const float rate = static_cast<float>(iSampleRate);
    // Sensitivity 0 gives 0.8, 0.5 gives 0.4 and 1 gives 0. The strength s is sqrt(fast / slow) -
    // 1, so 0.8 asks for a fast envelope 3.24 times the slow one.
    const float threshold = (1.0f - (0.8f + 0.2f * iSensitivity)) * 4.0f;
    const float spacing = 0.02f + 0.08f * iSpacing;
    const float displayStep = iDisplayPoints > 0 ? static_cast<float>(n) / static_cast<float>(iDisplayPoints)
                                                 : std::numeric_limits<float>::infinity();
    // Done before the early return, so unusable input leaves empty results and not those of an
    // earlier call.
    resetResults(ioAnalysis, n, iSampleRate, iDisplayPoints);
    if (n == 0 || iSampleRate <= 0 || iChannelCount < 1)
        return;

    const int channels = std::min(iChannelCount, 2);
    const float* const pair[2] = {iChannels[0], iChannels[channels - 1]};
    cSpectralAnalyzer analyzer;
    analyzer.prepare(rate, 1);
    const int fingerprintSpan = analyzer.getDecimation() * cSpectralAnalyzer::kSize;

    // Envelope decay per sample: a has a time constant of 1/1250 s (0.8 ms), b one of 1/30 s (33
    // ms), at whatever sample rate.
    const float a = std::exp(-1250.0f / rate);
    const float b = std::exp(-30.0f / rate);
    cSVFCoeffs coeffs;
    coeffs.setFrequency((200.0f + 1000.0f * iBand) / rate);
    cSVFState filters[2];
    float fast = 0.0f, slow = 0.0f, hold = 0.0f, previousRise = 0.0f;
    int riseMark = 0;
    int refractory = 0;
    sCurveFeed peakFeed{displayStep, displayStep};
    sCurveFeed onsetFeed{displayStep, displayStep};
    alignas(16) float scratch[128];

    for (int batchStart = 0; batchStart < n; batchStart += 64)
    {
        const int count = std::min(64, n - batchStart);
        for (int j = 0; j < count; ++j)
        {
            float d = 0.0f;
            for (int ch = 0; ch < channels; ++ch)
            {
                const float x = iChannels[ch][batchStart + j];
                peakFeed.fAccumulator = std::max(peakFeed.fAccumulator, std::fabs(x));
                cSVFState& f = filters[ch];
                f.fLow += coeffs.fF * f.fBand;
                f.fNotch = x - coeffs.fQ * f.fBand;
                f.fHigh = f.fNotch - f.fLow;
                f.fBand = guardDenormal(f.fBand + coeffs.fF * f.fHigh);
                d = std::max(d, std::fabs(f.fHigh));
            }
            scratch[j] = d;
            peakFeed.tick(ioAnalysis.fPeakCurve, peakFeed.fAccumulator);
        }
        for (int j = 0; j < count; ++j)
        {
            const int i = batchStart + j;
            // The small offset keeps slow above 0, so the ratio below is defined in digital
            // silence too.
            const float v = scratch[j] + 0.00001f;
            fast = v * (1.0f - a) + fast * a;
            slow = v * (1.0f - b) + slow * b;
            const float s = std::sqrt(fast / slow) - 1.0f;
            if (v > hold)
                hold = v;
            else
            {
                hold *= 0.998f;
                if (hold < 0.00001f)
                    hold = 0.0f;
            }
            onsetFeed.fAccumulator = std::max(onsetFeed.fAccumulator, std::max(s, 0.0f));
            onsetFeed.tick(ioAnalysis.fOnsetCurve, std::clamp(onsetFeed.fAccumulator * 0.25f, 0.0f, 1.0f));

            // refractory is set only after a successful append, so back() exists here. For about
            // 20 ms a hit takes no successor, but its strength still rises to the largest s seen.
            if (refractory != 0)
                ioAnalysis.fTransients.back().fTransVal = std::max(ioAnalysis.fTransients.back().fTransVal, s);
            else if (hold > 0.01f && s > threshold && i + 1024 < n)
            {
                // The hit is placed where the rise began if that was under 30 ms ago (1440 samples
                // at 48 kHz), otherwise where the threshold was passed.
                const int start = static_cast<float>(i - riseMark) < rate * 0.03f ? riseMark : i;
                // If the hit is refused for lack of room, refractory stays 0 and the next sample
                // may try again.
                if (appendTransient(ioAnalysis, analyzer, pair, channels, start, s, rate, n, fingerprintSpan))
                    refractory = static_cast<int>(rate * 0.02f + 0.5f);
            }
            if (refractory != 0)
                --refractory;

            // hold can be 0, whose logarithm is minus infinity; the clamp turns that into -50 and
            // so the rise into 0. The level weights the rise: at -10 dB the factor is 0.25 x 40/50
            // = 0.2, so s must pass about 0.028 to set the mark.
            const float level = std::clamp(20.0f * std::log10(hold), -50.0f, 10.0f);
            const float rise = std::max(s, 0.0f) * 0.25f * (level + 50.0f) / 50.0f;
            if (previousRise <= 0.005623f && rise > 0.005623f)
                riseMark = i;
            previousRise = rise;
            scratch[j] = s;
        }
    }
    // The feed emits a point one sample after each full step, so the last one is still pending
    // here: 1000 samples and 100 points give 99 in the loop and one now. The size test avoids an
    // extra point should rounding have produced it already.
    if (static_cast<int>(ioAnalysis.fPeakCurve.size()) != iDisplayPoints)
        ioAnalysis.fPeakCurve.push_back(peakFeed.fAccumulator);
    if (static_cast<int>(ioAnalysis.fOnsetCurve.size()) != iDisplayPoints)
        ioAnalysis.fOnsetCurve.push_back(std::clamp(onsetFeed.fAccumulator * 0.25f, 0.0f, 1.0f));
    cleanUp(ioAnalysis, spacing);
}

float getHalfAmpPos(const cTransientAnalysis& iAnalysis, int iIndex)
{
    const auto& curve = iAnalysis.fPeakCurve;
    const int points = static_cast<int>(curve.size());
    if (iIndex < 0 || iIndex >= static_cast<int>(iAnalysis.fTransients.size()) || points == 0 ||
        iAnalysis.fSampleCount <= 0)
        return 0.0f;
    auto curveIndex = [&](int iTransient) {
        return static_cast<int>(static_cast<double>(points) * iAnalysis.fTransients[iTransient].fSamplePos /
                                    iAnalysis.fSampleCount +
                                0.5);
    };
    const int first = curveIndex(iIndex);
    if (first >= points)
        return 0.0f;
    // The search ends before the next hit's curve point, or runs to the end of the curve when both
    // hits share a point.
    int end = points - 1;
    if (iIndex + 1 < static_cast<int>(iAnalysis.fTransients.size()))
    {
        const int next = curveIndex(iIndex + 1);
        if (next > first && next < points)
            end = next - 1;
    }
    float loud = curve[first];
    float half = loud * 0.5f;
    int i = first;
    float o = loud;
    for (; i <= end; ++i)
    {
        o = curve[i];
        // Two further points must be quiet as well, so a short dip does not end the hit; points
        // past the curve's end count as quiet.
        const bool nextQuiet = (i + 1 >= points || curve[i + 1] <= half) && (i + 2 >= points || curve[i + 2] <= half);
        if (o <= half && nextQuiet)
            break;
        if (o > loud)
        {
            loud = o;
            half = o * 0.5f;
        }
    }
    float t = static_cast<float>(i - first);
    // The range ended before the level had halved, so the fall is extended in a straight line:
    // from 1.0 down to 0.75 in 10 points is half the way, giving 20. With o equal to loud there is
    // no slope to extend.
    if (o > half && o < loud)
        t = static_cast<float>(i - first) / ((loud - o) / (loud - half));
    return static_cast<float>(iAnalysis.fSampleCount) * t / static_cast<float>(points);
}

float getTransientLength(const cTransientAnalysis& iAnalysis, int iIndex)
{
    // The natural logarithm of the length in seconds; the added millionth makes a length of 0 come
    // out near -13.8 instead of minus infinity.
    return std::log(getHalfAmpPos(iAnalysis, iIndex) / static_cast<float>(iAnalysis.fSampleRate) + 0.000001f);
}
