/*
 * Tests an analyser that collects 1024 samples, thinned out at high rates, and reduces their
 * spectrum to a small fingerprint of octave bands. The use is prepare() once, then start(), feed()
 * and computeFingerprint() for each signal, which one helper wraps. Two fingerprints are compared
 * by a similarity of 1 for equal ones. The tests check the real transform against a direct sum,
 * then replace it with a fake that fills one bin, so that band mapping and energy can be worked
 * out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "AllocCounter.h"
#include "Effects/SpectralAnalyzer.h"

namespace {

/// Feeds a whole signal (1024 x decimation samples) and fingerprints it.
cSpectralFingerprint spectralFingerprintOf(cSpectralAnalyzer& ioAnalyzer, const std::vector<float>& iLeft,
                                   const std::vector<float>& iRight)
{
    cSpectralFingerprint print;
    ioAnalyzer.start(7);
    // Reads 64 samples from both channels per step, so the length must be a multiple of 64 and
    // iRight at least as long as iLeft.
    for (std::size_t at = 0; at < iLeft.size(); at += 64)
        ioAnalyzer.feed(iLeft.data() + at, iRight.data() + at, 64);
    ioAnalyzer.computeFingerprint(print);
    return print;
}

std::vector<float> sineSamples(double iFreq, double iRate, int iCount, double iAmp = 0.5)
{
    std::vector<float> out(static_cast<std::size_t>(iCount));
    for (int i = 0; i < iCount; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<float>(iAmp * std::sin(2 * M_PI * iFreq * i / iRate));
    return out;
}

/// Puts all its power into one bin: shows what the analyser makes of bins.
class cOneBinFft final : public iRealFft1024
{
public:
    // iBin must lie between 1 and 511, as other bins have no imaginary slot of their own.
    explicit cOneBinFft(int iBin) : fBin(iBin) {}
    void forward(const float*, float* oSpectrum) override
    {
        std::fill(oSpectrum, oSpectrum + 1024, 0.0f);
        // Real part 3 and imaginary part 4 give a magnitude of exactly 5.
        oSpectrum[fBin] = 3.0f;
        oSpectrum[512 + fBin] = 4.0f;
    }

private:
    int fBin;
};

} // namespace

TEST(SpectralAnalyzer, OurFftEqualsADirectTransform)
{
    auto fft = createRealFft1024();
    // The fixed seed makes the input the same on every run.
    std::mt19937 random(1);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> in(1024), out(1024);
    for (float& v : in)
        v = value(random);
    fft->forward(in.data(), out.data());
    for (int k = 0; k <= 512; ++k)
    {
        double re = 0.0, im = 0.0;
        for (int n = 0; n < 1024; ++n)
        {
            re += in[n] * std::cos(2 * M_PI * k * n / 1024.0);
            im -= in[n] * std::sin(2 * M_PI * k * n / 1024.0);
        }
        ASSERT_NEAR(out[k], re, 2e-3) << k;
        // Slots 0 to 512 hold the real parts and 513 to 1023 the imaginary parts of bins 1 to 511.
        // Bins 0 and 512 have no imaginary part for real input, and slot 512 + 0 is already the
        // real part of bin 512.
        if (k > 0 && k < 512)
        {
            // Only the size is compared, so the transform is free to use either sign for the
            // imaginary part.
            ASSERT_NEAR(std::fabs(out[512 + k]), std::fabs(im), 2e-3) << k;
        }
    }
}

// The factor doubles at 36, 72 and 144 kHz, and each step is tested on both sides; at 288 kHz it
// is still 8.
TEST(SpectralAnalyzer, DecimationFollowsTheRate)
{
    const struct
    {
        float fRate;
        int fDecimation;
    } cases[] = {{18000.0f, 1}, {35999.0f, 1}, {36000.0f, 2}, {71999.0f, 2}, {72000.0f, 4},
                 {143999.0f, 4}, {144000.0f, 8}, {288000.0f, 8}};
    cSpectralAnalyzer analyzer;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fRate);
        analyzer.prepare(c.fRate, 2);
        EXPECT_EQ(analyzer.getDecimation(), c.fDecimation);
    }
}

TEST(SpectralAnalyzer, SinesLandInTheirOctaveBand)
{
    // Band j holds bins 2^j .. 2^(j+1) - 1; the analysed rate is 24 kHz at
    // 48, 96 and 192 kHz and the input itself at 32 kHz.
    const struct
    {
        float fRate;
        double fFreq;
        int fBand;
    } cases[] = {{32000.0f, 40 * 32000.0 / 1024, 5}, {48000.0f, 3000.0, 7}, {96000.0f, 700.0, 4},
                 {192000.0f, 6000.0, 8}, {44100.0f, 100.0, 2}};
    // At 48 kHz a bin is 24000 / 1024 = 23.44 Hz wide, so 3000 Hz is bin 128, the first of band 7.
    // At 44.1 kHz 100 Hz falls near bin 4.6, in band 2.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.fFreq << " Hz at " << c.fRate);
        cSpectralAnalyzer analyzer;
        analyzer.prepare(c.fRate, 1);
        const auto signal = sineSamples(c.fFreq, c.fRate, 1024 * analyzer.getDecimation());
        const cSpectralFingerprint print = spectralFingerprintOf(analyzer, signal, signal);
        ASSERT_TRUE(print.fValid);
        EXPECT_EQ(print.fTag, 7);
        double unit = 0.0;
        for (float v : print.fValues)
            unit += double(v) * v;
        // The band values form a vector of length 1, so loudness shows in fEnergy and not in the
        // values.
        EXPECT_NEAR(unit, 1.0, 1e-5);
        EXPECT_GT(print.fValues[c.fBand], 0.9f);
        EXPECT_FLOAT_EQ(fingerprintSimilarity(print, print), 1.0f);
    }
}

TEST(SpectralAnalyzer, SilenceStereoAndOverfeeding)
{
    cSpectralAnalyzer analyzer;
    analyzer.prepare(48000.0f, 1);
    const std::vector<float> zeros(4096, 0.0f);
    const cSpectralFingerprint silent = spectralFingerprintOf(analyzer, zeros, zeros);
    EXPECT_FALSE(silent.fValid);
    EXPECT_EQ(silent.fEnergy, 0.0f);
    for (float v : silent.fValues)
        EXPECT_EQ(v, 0.0f);

    const auto signal = sineSamples(1000.0, 48000.0, 2048);
    const cSpectralFingerprint mono = spectralFingerprintOf(analyzer, signal, signal);
    // An invalid fingerprint has similarity 0 with a valid one.
    EXPECT_EQ(fingerprintSimilarity(silent, mono), 0.0f);
    cSpectralAnalyzer stereo;
    stereo.prepare(48000.0f, 2);
    const cSpectralFingerprint sum = spectralFingerprintOf(stereo, signal, signal);
    // The same signal on two channels doubles the energy but leaves the shape, and so the
    // similarity, as it was.
    EXPECT_NEAR(sum.fEnergy, 2.0f * mono.fEnergy, 1e-4f * mono.fEnergy);
    EXPECT_GT(fingerprintSimilarity(sum, mono), 0.9999f);

    // More than the buffer holds is dropped.
    analyzer.start(0);
    // With a decimation of 2 these samples would make 4096, four times what the buffer takes.
    const std::vector<float> lots(8192, 0.1f);
    analyzer.feed(lots.data(), lots.data(), 8192);
    EXPECT_EQ(analyzer.getCollected(), 1024);

    // Copying an invalid fingerprint keeps the values, clears valid.
    cSpectralFingerprint copy = mono;
    copy.copyFrom(silent);
    EXPECT_FALSE(copy.fValid);
    EXPECT_EQ(copy.fValues[3], mono.fValues[3]);
}

TEST(SpectralAnalyzer, BandsAndSimilarityFromTheTransform)
{
    // Bin 3 lies in band 1, which covers bins 2 and 3. The fake ignores the samples, so the input
    // just has to fill the buffer: 1024 are enough, as 30 kHz is not decimated.
    cSpectralAnalyzer analyzer(std::make_unique<cOneBinFft>(3));
    analyzer.prepare(30000.0f, 1);
    std::vector<float> any(1024, 0.2f);
    const cSpectralFingerprint band1 = spectralFingerprintOf(analyzer, any, any);
    EXPECT_FLOAT_EQ(band1.fValues[1], 1.0f);
    EXPECT_FLOAT_EQ(band1.fEnergy, 5.0f / 512.0f);
    cSpectralAnalyzer other(std::make_unique<cOneBinFft>(300));
    other.prepare(30000.0f, 1);
    const cSpectralFingerprint band8 = spectralFingerprintOf(other, any, any);
    // Bin 300 is in band 8, so the two unit vectors are at right angles and sqrt(2) apart.
    // Similarity is 1 minus that distance, about -0.41, so it can be negative.
    EXPECT_FLOAT_EQ(fingerprintSimilarity(band1, band8), static_cast<float>(1.0 - std::sqrt(2.0)));

    // The window: a Hann of 1025 points without its zero ends.
    EXPECT_NEAR(analyzer.getWindow()[0], 0.5 * (1 - std::cos(2 * M_PI / 1025)), 1e-7);
    // The window is symmetric: index n mirrors 1023 - n, here 100 and 923.
    EXPECT_EQ(analyzer.getWindow()[100], analyzer.getWindow()[923]);
}

TEST(SpectralAnalyzer, FeedingAndFingerprintingDoNotAllocate)
{
    cSpectralAnalyzer analyzer;
    analyzer.prepare(96000.0f, 2);
    const auto signal = sineSamples(440.0, 96000.0, 4096);
    // Counting starts after prepare() and the sample vector, which may allocate; start(), feed()
    // and computeFingerprint() may not.
    PevrelTest::AllocationScope scope;
    const cSpectralFingerprint print = spectralFingerprintOf(analyzer, signal, signal);
    EXPECT_EQ(scope.count(), 0u);
    // A valid result shows that the count covered a full analysis: 4096 samples at a decimation of
    // 4 fill the buffer exactly.
    EXPECT_TRUE(print.fValid);
}
