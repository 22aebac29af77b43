/*
 * Exercises an offline transient analysis on synthetic signals whose hit positions and peaks are
 * known beforehand. hits() makes the noise bursts and analyse() runs them as one channel at 44100
 * Hz with middle settings for band and sensitivity. The tests then look at the positions found,
 * the spacing rule, short, silent and late input, the small helper functions and the record
 * layout. The last test hashes complete results and compares them with stored values, so a change
 * in a single bit of a hashed field or curve makes it fail.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "Effects/TransientAnalysis.h"

namespace {

/// Quiet noise with decaying noise bursts ("hits") of the given peaks at
/// the given positions.
std::vector<float> hits(int iLength, const std::vector<std::pair<int, float>>& iHits, unsigned iSeed = 3)
{
    // The generator is seeded afresh on each call, so the same arguments give the same signal
    // again; the stored hashes further down depend on that.
    std::mt19937 random(iSeed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> out(static_cast<std::size_t>(iLength));
    for (float& s : out)
        s = 0.0005f * noise(random);
    // A burst falls by a factor of e every 600 samples and is cut after 4000, where about 0.0013
    // of its peak is left. Bursts are added, so close ones overlap, and one that starts at or
    // beyond iLength adds nothing.
    for (const auto& [at, peak] : iHits)
        for (int i = 0; i < 4000 && at + i < iLength; ++i)
            out[static_cast<std::size_t>(at + i)] += peak * std::exp(-i / 600.0f) * noise(random);
    return out;
}

cTransientAnalysis analyse(const std::vector<float>& iSignal, int iPoints = 200, float iSpacing = 0.5f)
{
    cTransientAnalysis analysis;
    const float* channels[1] = {iSignal.data()};
    analyseTransients(analysis, channels, 1, 44100, static_cast<int>(iSignal.size()), iPoints, 0.5f, 0.5f,
                      iSpacing);
    return analysis;
}

} // namespace

TEST(TransientAnalysis, FindsEachHitOnAZeroCrossingBeforeItsOnset)
{
    const std::vector<std::pair<int, float>> known = {{10000, 0.9f}, {30000, 0.5f}, {52000, 0.7f}, {70000, 0.3f}};
    const auto signal = hits(100000, known);
    const cTransientAnalysis analysis = analyse(signal);
    // This has to be an ASSERT, because the loop below indexes the found transients by the number
    // of known ones.
    ASSERT_EQ(analysis.fTransients.size(), known.size());
    // The energies are relative to the largest, which is expected to be 0, so the search for the
    // maximum has to start far below zero.
    float largestOnset = 0.0f, largestEnergy = -1e9f;
    for (std::size_t i = 0; i < known.size(); ++i)
    {
        SCOPED_TRACE(i);
        const cTransientInfo& t = analysis.fTransients[i];
        // A position may lie up to 441 samples (10 ms) before the hit, as the search goes back to
        // a zero crossing, but at most 60 samples after it.
        EXPECT_LE(t.fSamplePos, known[i].first + 60);
        EXPECT_GE(t.fSamplePos, known[i].first - 441);
        EXPECT_NEAR(t.fPeakVal, known[i].second, 0.35f * known[i].second);
        EXPECT_GE(t.fSpectralCentroid, 0.0f);
        EXPECT_LE(t.fSpectralCentroid, 1.0f);
        largestOnset = std::max(largestOnset, t.fTransVal);
        largestEnergy = std::max(largestEnergy, t.fFpEnergy);
        if (t.fSamplePos > 0)
        {
            const float a = signal[static_cast<std::size_t>(t.fSamplePos - 1)];
            const float b = signal[static_cast<std::size_t>(t.fSamplePos)];
            EXPECT_TRUE((a > 0 && b < 0) || (a < 0 && b > 0) || t.fSamplePosFrac * 100000 == t.fSamplePos);
        }
        EXPECT_GT(getHalfAmpPos(analysis, static_cast<int>(i)), 0.0f);
    }
    // Onset strength and energy are scaled against the strongest transient of the signal: the best
    // onset reads 1 and the best energy 0, whatever the input level.
    EXPECT_FLOAT_EQ(largestOnset, 1.0f);
    EXPECT_FLOAT_EQ(largestEnergy, 0.0f);
    EXPECT_EQ(analysis.fPeakCurve.size(), 200u);
    EXPECT_EQ(analysis.fOnsetCurve.size(), 200u);
}

TEST(TransientAnalysis, SpacingKeepsTheLouderOfCloseHits)
{
    // 25 ms apart: inside the spacing window of 0.06 s, outside the 20 ms
    // refractory time.
    const auto signal = hits(60000, {{10000, 0.3f}, {11100, 0.9f}});
    const cTransientAnalysis wide = analyse(signal, 100, 0.5f);
    ASSERT_EQ(wide.fTransients.size(), 1u);
    // A position beyond 10900 can only belong to the hit at 11100, the louder one, so this shows
    // which of the two survived.
    EXPECT_GT(wide.fTransients[0].fSamplePos, 10900);
    const cTransientAnalysis narrow = analyse(signal, 100, 0.0f);
    EXPECT_EQ(narrow.fTransients.size(), 2u);
}

TEST(TransientAnalysis, ShortSignalsAndNoDisplayPoints)
{
    // Even when the signal is too short to yield a transient, both curves must have the number of
    // points asked for.
    const auto shortSignal = hits(1024, {{100, 0.9f}});
    const cTransientAnalysis brief = analyse(shortSignal, 16);
    EXPECT_TRUE(brief.fTransients.empty());
    EXPECT_EQ(brief.fPeakCurve.size(), 16u);
    EXPECT_EQ(brief.fOnsetCurve.size(), 16u);

    // An onset closer to the end than a fingerprint's span gives nothing.
    const auto late = hits(6000, {{4000, 0.9f}});
    EXPECT_TRUE(analyse(late).fTransients.empty());

    // With no display points the curves stay empty, yet the detection itself must still find the
    // hit.
    const cTransientAnalysis none = analyse(hits(20000, {{5000, 0.9f}}), 0);
    EXPECT_TRUE(none.fPeakCurve.empty());
    EXPECT_TRUE(none.fOnsetCurve.empty());
    EXPECT_EQ(none.fTransients.size(), 1u);

    const std::vector<float> silence(30000, 0.0f);
    EXPECT_TRUE(analyse(silence).fTransients.empty());
}

TEST(TransientAnalysis, ZeroCrossingsPeaksAndHalfAmplitude)
{
    const std::vector<float> left = {0.1f, 0.2f, -0.1f, -0.2f, -0.3f, -0.1f, 0.4f, 0.5f, 0.6f, 0.7f};
    const std::vector<float> right(10, 0.3f);
    const float* mono[1] = {left.data()};
    // The result is the index of the first sample after a sign change. From 5 it is 6, so the step
    // just after the start counts too; from 3 the search walks back to 2, where 0.2 turns to -0.1.
    // With fewer than two samples the position comes back unchanged.
    const struct
    {
        int fLength;
        int fPosition;
        int fResult;
    } cases[] = {{10, 5, 6}, {10, 3, 2}, {1, 3, 3}, {10, 7, 6}, {0, 5, 5}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.fLength << " back from " << c.fPosition);
        EXPECT_EQ(findZeroCrossingBefore(mono, 1, c.fLength, c.fPosition), c.fResult);
    }
    const float* both[2] = {right.data(), left.data()};
    EXPECT_EQ(findZeroCrossingBefore(both, 2, 10, 5), 6); // the second channel's change counts
    // The 0.7 sits at index 9, the last sample that a window of 6 from index 4 reaches. With one
    // channel only the constant 0.3 is seen.
    EXPECT_FLOAT_EQ(peakInWindow(both, 2, 4, 6, 10), 0.7f);
    EXPECT_FLOAT_EQ(peakInWindow(both, 1, 4, 6, 10), 0.3f);

    // A hand-made result lets the helpers be checked without running an analysis. The curve starts
    // at 1, and its first value below half of that is the 0.4 at point 4.
    cTransientAnalysis analysis;
    analysis.fSampleCount = 1000;
    analysis.fSampleRate = 1000;
    analysis.fPeakCurve = {1.0f, 0.9f, 0.8f, 0.75f, 0.4f, 0.3f, 0.2f, 0.1f, 0.0f, 0.0f};
    cTransientInfo t;
    t.fSamplePos = 0;
    analysis.fTransients = {t};
    EXPECT_FLOAT_EQ(getHalfAmpPos(analysis, 0), 400.0f); // point 4 of 10 over 1000 samples
    // 400 samples at a rate of 1000 are 0.4 s, and the length is the natural logarithm of that;
    // the 1e-6 keeps the logarithm finite for a length of 0.
    EXPECT_NEAR(getTransientLength(analysis, 0), std::log(0.4 + 1e-6), 1e-5);
    // The list holds one transient, so index 1 is out of range and must give 0.
    EXPECT_EQ(getHalfAmpPos(analysis, 1), 0.0f);
}

// Pins the byte offsets of the record's fields. Adding, reordering or resizing a field moves the
// ones after it; the fingerprint, for instance, has bytes 16 to 51 to itself.
TEST(TransientAnalysis, RecordLayoutIsTheSeventyTwoBytesPublished)
{
    EXPECT_EQ(offsetof(cTransientInfo, fSamplePosFrac), 8u);
    EXPECT_EQ(offsetof(cTransientInfo, fFingerPrint), 16u);
    EXPECT_EQ(offsetof(cTransientInfo, fSpectralCentroid), 52u);
    EXPECT_EQ(offsetof(cTransientInfo, fFpEnergy), 56u);
    EXPECT_EQ(offsetof(cTransientInfo, fTransVal), 60u);
    EXPECT_EQ(offsetof(cTransientInfo, fPeakVal), 64u);
}

namespace {

// One set of analysis settings together with the hash its result must have.
struct sAnalysisFingerprintCase
{
    const char* fName;
    int fLength;        ///< not a whole number of 64-sample batches
    bool fStereo;       ///< the right channel has hits of its own
    int fDisplayPoints;
    float fBand;
    float fSensitivity;
    float fSpacing;
    uint64_t fExpected;
};

// Every value is the FNV-1a hash of the whole result of the analysis below
// (counts, each transient's fields, both display curves): a refactoring of
// the analysis must leave each one exactly as it is.
const sAnalysisFingerprintCase sAnalysisFingerprintCases[] = {
    {"mono, the defaults", 100037, false, 200, 0.5f, 0.5f, 0.5f, 5391581974079289940ull},
    {"stereo, low band, keen, no spacing", 90011, true, 1000, 0.2f, 0.9f, 0.0f, 4784281564528286403ull},
    {"stereo, high band, dull, wide spacing", 77777, true, 333, 1.0f, 0.3f, 1.0f, 7095735391926086438ull},
    {"mono, no display points", 50021, false, 0, 0.7f, 0.6f, 0.2f, 9944831940290262640ull},
};

// Mixes bytes into a running FNV-1a hash, XOR first and then multiply. Successive calls chain
// through ioHash, so the order of the calls is part of the result.
void hashBytes(uint64_t& ioHash, const void* iBytes, std::size_t iCount)
{
    const auto* bytes = static_cast<const unsigned char*>(iBytes);
    for (std::size_t i = 0; i < iCount; ++i)
    {
        ioHash ^= bytes[i];
        ioHash *= 1099511628211ull;
    }
}

// Hashes the object's bytes as they lie in memory, so it suits plain numbers; a type with padding
// would bring indeterminate bytes into the hash.
template <typename T>
void hashValue(uint64_t& ioHash, const T& iValue)
{
    hashBytes(ioHash, &iValue, sizeof iValue);
}

} // namespace

TEST(TransientAnalysis, EveryAnalysisGivesTheSameResultsAsBefore)
{
    for (const sAnalysisFingerprintCase& c : sAnalysisFingerprintCases)
    {
        SCOPED_TRACE(c.fName);
        // The list is the same for each length. In the 50021-sample case the hit at 60000 lies
        // past the end and is left out by the loop in hits().
        const std::vector<float> left =
            hits(c.fLength, {{3000, 0.8f}, {9000, 0.3f}, {9900, 0.6f}, {24000, 0.9f}, {41000, 0.2f}, {60000, 0.7f}}, 5);
        const std::vector<float> right = hits(c.fLength, {{5000, 0.5f}, {30000, 0.9f}, {45000, 0.4f}}, 11);
        const float* channels[2] = {left.data(), right.data()};
        cTransientAnalysis analysis;
        analyseTransients(analysis, channels, c.fStereo ? 2 : 1, 44100, c.fLength, c.fDisplayPoints, c.fBand,
                          c.fSensitivity, c.fSpacing);

        // The FNV-1a offset basis, the start value that belongs to the multiplier in hashBytes().
        uint64_t h = 14695981039346656037ull;
        hashValue(h, analysis.fSampleCount);
        hashValue(h, analysis.fTransients.size());
        // The fields go in one at a time, not as a whole record, which keeps padding bytes out.
        // Changing their order here would change every stored value.
        for (const cTransientInfo& t : analysis.fTransients)
        {
            hashValue(h, t.fSamplePos);
            hashValue(h, t.fSamplePosFrac);
            hashBytes(h, t.fFingerPrint, sizeof t.fFingerPrint);
            hashValue(h, t.fSpectralCentroid);
            hashValue(h, t.fFpEnergy);
            hashValue(h, t.fTransVal);
            hashValue(h, t.fPeakVal);
        }
        for (const std::vector<float>* curve : {&analysis.fPeakCurve, &analysis.fOnsetCurve})
        {
            // Hashing the size first separates the two curves, so a point moved from one to the
            // other cannot go unnoticed. An empty curve adds just its size.
            hashValue(h, curve->size());
            hashBytes(h, curve->data(), curve->size() * sizeof(float));
        }
        // Makes sure that the hash covers real transients and does not merely confirm an empty
        // result.
        EXPECT_FALSE(analysis.fTransients.empty());
        EXPECT_EQ(h, c.fExpected);
    }
}
