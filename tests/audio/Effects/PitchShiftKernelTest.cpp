/*
 * Checks the FFT and the pitch-shift kernel against independent references: a direct
 * double-precision DFT, a least-squares sine fit and exact sums over bins. The input is seeded
 * noise or computed sines, so repeated runs hear the same signal. The fixture owns one kernel, and
 * its helper feeds it in pieces of at most 64 samples. The kernel carries its state from call to
 * call, so a test that needs a clean start calls SetUp again. Tests then judge either the returned
 * samples or the bin values the kernel still holds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <vector>

#include "Effects/PitchShiftKernel.h"
#include "LogUtils/KWException.h"

namespace {

constexpr double kKernelPi = 3.14159265358979323846;
constexpr float kKernelRate = 44100.0f;
constexpr int kFrame = 1024;
constexpr int kOversampling = 8;
constexpr int kHop = kFrame / kOversampling;

/// Deterministic values in [-1, 1].
std::vector<float> noiseValues(int iCount, uint32_t iSeed)
{
    std::vector<float> values(static_cast<std::size_t>(iCount));
    uint32_t s = iSeed;
    for (float& v : values)
    {
        s = s * 1664525u + 1013904223u;
        // Dropping the low 8 bits leaves 24, which a float holds exactly: 0 maps to -1, 8388608 to
        // 0 and 16777215 to just under 1.
        v = static_cast<float>(s >> 8) / 8388608.0f - 1.0f;
    }
    return values;
}

std::vector<float> sineValues(int iCount, double iHz)
{
    std::vector<float> values(static_cast<std::size_t>(iCount));
    for (int n = 0; n < iCount; ++n)
        values[static_cast<std::size_t>(n)] = static_cast<float>(std::sin(2.0 * kKernelPi * iHz * n / kKernelRate));
    return values;
}

/// The frequency (Hz) where the Hann-windowed spectrum of the stretch peaks,
/// by a direct double-precision DFT on a fine grid.
double peakFrequency(const std::vector<float>& iSignal, int iFrom, int iLength, double iMaxHz)
{
    double bestHz = 0.0;
    // Below any magnitude, so the first grid point wins even for silence: an all-zero stretch
    // returns 200 Hz.
    double best = -1.0;
    for (double hz = 200.0; hz < iMaxHz; hz += 4.0)
    {
        std::complex<double> sum = 0.0;
        for (int n = 0; n < iLength; ++n)
        {
            const double w = 0.5 - 0.5 * std::cos(2.0 * kKernelPi * n / iLength);
            sum += w * iSignal[static_cast<std::size_t>(iFrom + n)] * std::polar(1.0, -2.0 * kKernelPi * hz * n / kKernelRate);
        }
        if (std::abs(sum) > best)
        {
            best = std::abs(sum);
            bestHz = hz;
        }
    }
    return bestHz;
}

class PitchShiftKernel : public testing::Test
{
protected:
    /// A fresh kernel (large: kept on the heap) at 1024 / 8.
    void SetUp() override
    {
        // Replaces a kernel already in use, so tests that loop over cases call SetUp to keep one
        // case's overlap and phase out of the next.
        fKernel = std::make_unique<cPitchShiftKernel>();
        int latency = 0;
        fKernel->init(kFrame, kOversampling, kKernelRate, latency);
        EXPECT_EQ(latency, 1089);
    }

    // The output is as long as the input and includes the kernel's delay at its front. The phase
    // offset reaches the simple variant alone. A second call continues the same stream.
    std::vector<float> shift(const std::vector<float>& iInput, float iRatio, bool iFull, float iPhase = 0.0f)
    {
        std::vector<float> output(iInput.size());
        for (std::size_t at = 0; at < iInput.size(); at += 64)
        {
            // The last piece may be shorter: 2085 samples make 32 pieces of 64 and one of 37.
            const int count = static_cast<int>(std::min<std::size_t>(64, iInput.size() - at));
            if (iFull)
                fKernel->processFull(iRatio, count, iInput.data() + at, output.data() + at);
            else
                fKernel->processSimple(iRatio, iPhase, count, iInput.data() + at, output.data() + at);
        }
        return output;
    }

    std::unique_ptr<cPitchShiftKernel> fKernel;
};

} // namespace

TEST(Radix2Fft, MatchesADirectDftInBothDirectionsUnscaled)
{
    auto fft = std::make_unique<cRadix2Fft>();
    for (int size : {2, 4, 16, 128, 1024})
        for (int sign : {-1, 1})
        {
            SCOPED_TRACE(testing::Message() << "size " << size << " sign " << sign);
            // Real and imaginary parts alternate, hence two floats per point.
            const std::vector<float> input = noiseValues(2 * size, static_cast<uint32_t>(size + sign));
            std::vector<float> data = input;
            fft->init(size);
            fft->transform(data.data(), sign);
            double worst = 0.0;
            for (int m = 0; m < size; ++m)
            {
                std::complex<double> expected = 0.0;
                for (int n = 0; n < size; ++n)
                    expected += std::complex<double>(input[2 * n], input[2 * n + 1]) *
                                std::polar(1.0, sign * 2.0 * kKernelPi * m * n / size);
                worst = std::max(worst, std::abs(expected - std::complex<double>(data[2 * m], data[2 * m + 1])));
            }
            // The bound grows with the size because the sums are not divided by it: 8e-6 at size
            // 2, about 0.0225 at 1024.
            EXPECT_LT(worst, 2e-6 * size * std::log2(2.0 * size));
        }
}

TEST(Radix2Fft, RefusesSizesThatAreNotPowersOfTwoWithinRange)
{
    auto fft = std::make_unique<cRadix2Fft>();
    // 1 and 16384 are powers of two but lie outside the range; the others are not powers of two.
    for (int size : {0, 1, 3, 1000, 16384})
    {
        SCOPED_TRACE(size);
        EXPECT_THROW(fft->init(size), xKWException);
    }
}

TEST_F(PitchShiftKernel, TheFirstHopOfAFreshKernelIsZeroThenFramesFollow)
{
    const std::vector<float> input = noiseValues(4 * kHop, 7);
    const std::vector<float> output = shift(input, 1.0f, true);
    for (int n = 0; n < kHop; ++n)
        ASSERT_EQ(output[static_cast<std::size_t>(n)], 0.0f) << n;
    double energy = 0.0;
    for (std::size_t n = kHop; n < output.size(); ++n)
        energy += output[n] * output[n];
    EXPECT_GT(energy, 0.0);
}

TEST_F(PitchShiftKernel, RatioOneInTheSimpleVariantGivesTheInputBackOneFrameLater)
{
    // Each bin keeps its own phase: a plain overlap-add resynthesis whose
    // gain is 1.25 x 2 / (8 x N / 2) x N x (the sum of eight overlapping
    // squared Hann windows, 3) = 0.9375.
    const std::vector<float> input = noiseValues(16 * kFrame, 13);
    const std::vector<float> output = shift(input, 1.0f, false);
    double error = 0.0;
    double energy = 0.0;
    // Four frames are skipped to keep the start-up, where the overlap is still incomplete, out of
    // the sums. The delay compared is 1024 samples, not the reported 1089.
    for (int n = 4 * kFrame; n < 16 * kFrame; ++n)
    {
        const double expected = 0.9375 * input[static_cast<std::size_t>(n - kFrame)];
        error += (output[static_cast<std::size_t>(n)] - expected) * (output[static_cast<std::size_t>(n)] - expected);
        energy += expected * expected;
    }
    EXPECT_LT(error / energy, 3e-3);
}

TEST_F(PitchShiftKernel, RatioOneInTheFullVocoderGivesASineOfTheSameFrequencyAtASteadyLevel)
{
    // A sine between bins: the vocoder measures its true frequency, so every
    // bin of its main lobe turns at that frequency and the output is one
    // sine (its phase set by the first frame).
    const double hz = 1000.0;
    const std::vector<float> output = shift(sineValues(16 * kFrame, hz), 1.0f, true);
    const double w = 2.0 * kKernelPi * hz / kKernelRate;
    // Sums for a least-squares fit of a sin(wn) + b cos(wn). The output's phase is not known
    // beforehand, so both parts are fitted instead of comparing with the input.
    double ss = 0.0, cc = 0.0, sc = 0.0, xs = 0.0, xc = 0.0;
    for (int n = 8 * kFrame; n < 16 * kFrame; ++n)
    {
        const double x = output[static_cast<std::size_t>(n)];
        ss += std::sin(w * n) * std::sin(w * n);
        cc += std::cos(w * n) * std::cos(w * n);
        sc += std::sin(w * n) * std::cos(w * n);
        xs += x * std::sin(w * n);
        xc += x * std::cos(w * n);
    }
    // Cramer's rule for the 2 x 2 normal equations. Over 8192 samples ss and cc are near 4096 and
    // sc is small, so the determinant stays far from zero.
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det;
    const double b = (xc * ss - xs * sc) / det;
    double residual = 0.0;
    double energy = 0.0;
    for (int n = 8 * kFrame; n < 16 * kFrame; ++n)
    {
        const double x = output[static_cast<std::size_t>(n)];
        const double fit = a * std::sin(w * n) + b * std::cos(w * n);
        residual += (x - fit) * (x - fit);
        energy += x * x;
    }
    EXPECT_LT(residual / energy, 1e-6);
    EXPECT_GT(std::hypot(a, b), 0.5);
}

struct sShiftCase
{
    float fRatio;
    bool fFull;
};

TEST_F(PitchShiftKernel, RatiosTwoAndAHalfMoveASinesPeak)
{
    // Bin 40 is 1722.7 Hz, so the targets are 3445.3, 861.3 and 2584 Hz, all inside the search
    // from 200 to 4000 Hz.
    const sShiftCase cases[] = {{2.0f, true}, {0.5f, true}, {2.0f, false}, {0.5f, false}, {1.5f, true}};
    const double hz = 40.0 * kKernelRate / kFrame; // on bin 40
    for (const sShiftCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "ratio " << c.fRatio << (c.fFull ? " full" : " simple"));
        SetUp();
        const std::vector<float> output = shift(sineValues(12 * kFrame, hz), c.fRatio, c.fFull);
        const double peak = peakFrequency(output, 6 * kFrame, 4 * kFrame, 4000.0);
        EXPECT_NEAR(peak, hz * c.fRatio, kKernelRate / kFrame);
    }
}

TEST_F(PitchShiftKernel, SourceBinsAddUpInTheirTargetWhichKeepsTheHighestSourcesFrequency)
{
    shift(noiseValues(2 * kFrame, 3), 0.5f, true);
    // At ratio 0.5 sources 2j and 2j + 1 both land on j: target 5 sums 10 and 11 and takes half
    // the frequency of 11. The loop ends at 255, fed by 510 and 511.
    for (int j = 1; j < kFrame / 4; ++j)
    {
        SCOPED_TRACE(j);
        EXPECT_EQ(fKernel->getSynthesisMagnitude(j),
                  fKernel->getAnalysisMagnitude(2 * j) + fKernel->getAnalysisMagnitude(2 * j + 1));
        EXPECT_EQ(fKernel->getSynthesisFrequency(j), fKernel->getAnalysisFrequency(2 * j + 1) * 0.5f);
    }
    // The same kernel goes on at the new ratio; 1024 samples are eight hops, so the values read
    // next come from a frame mapped at ratio 2.
    shift(noiseValues(kFrame, 4), 2.0f, true);
    // Source 256 lands on 512, the last bin, while 257 would need 514. Odd targets must read
    // exactly zero, so sums from earlier frames may not linger.
    for (int j = 0; j <= kFrame / 2; ++j)
    {
        SCOPED_TRACE(j);
        // Sources above a quarter of the bins find no target.
        const float expected = j % 2 == 0 ? fKernel->getAnalysisMagnitude(j / 2) : 0.0f;
        EXPECT_EQ(fKernel->getSynthesisMagnitude(j), expected);
    }
}

TEST_F(PitchShiftKernel, DegenerateRatiosStayInsideTheArraysAndGiveFiniteOutput)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Negative ratios point below bin 0, 1e30 exceeds what an int can hold, 1e-30 gathers the bins
    // at 0, and 600 already sends bin 1 past bin 512.
    for (float ratio : {0.0f, -0.5f, -3.0f, nan, inf, -inf, 1.0e30f, 1.0e-30f, 600.0f})
        for (bool full : {true, false})
        {
            SCOPED_TRACE(testing::Message() << "ratio " << ratio << (full ? " full" : " simple"));
            SetUp();
            const std::vector<float> output = shift(noiseValues(3 * kFrame, 5), ratio, full, nan);
            for (float v : output)
                ASSERT_TRUE(std::isfinite(v));
        }
}

TEST_F(PitchShiftKernel, ANonFiniteRatioShiftsLikeRatioOne)
{
    const std::vector<float> input = noiseValues(4 * kFrame, 9);
    const std::vector<float> plain = shift(input, 1.0f, true);
    SetUp();
    const std::vector<float> nan = shift(input, std::numeric_limits<float>::quiet_NaN(), true);
    // The vectors are compared element by element and NaN never equals itself, so a NaN in either
    // output fails here too.
    EXPECT_EQ(plain, nan);
}

TEST_F(PitchShiftKernel, ALaterInitKeepsTheStreamAndRefusesUnsupportedFrames)
{
    const std::vector<float> input = noiseValues(3 * kFrame, 11);
    std::vector<float> reference = shift(input, 1.0f, true);
    SetUp();
    // The split at 2048 is a multiple of 64, so the pieces match those of the reference run and
    // the init between them is the only difference.
    std::vector<float> first(input.begin(), input.begin() + 2 * kFrame);
    first = shift(first, 1.0f, true);
    int latency = 0;
    fKernel->init(kFrame, kOversampling, kKernelRate, latency); // same rate: nothing changes
    std::vector<float> rest(input.begin() + 2 * kFrame, input.end());
    rest = shift(rest, 1.0f, true);
    first.insert(first.end(), rest.begin(), rest.end());
    EXPECT_EQ(first, reference);
    EXPECT_THROW(fKernel->init(1000, 8, kKernelRate, latency), xKWException);
    EXPECT_THROW(fKernel->init(1024, 0, kKernelRate, latency), xKWException);
    EXPECT_THROW(fKernel->init(16384, 8, kKernelRate, latency), xKWException);
}

// A restart, midway through a frame and after a sound, leaves nothing of it:
// the kernel then plays like a fresh one, in both variants.
TEST_F(PitchShiftKernel, ARestartPlaysLikeAFreshKernel)
{
    // The 37 extra samples stop the stream inside a hop (2085 = 16 x 128 + 37), so the restart has
    // to reset the position as well as the sound held.
    const std::vector<float> before = noiseValues(2 * kFrame + 37, 5);
    const std::vector<float> after = sineValues(4 * kFrame, 700.0);
    for (const bool full : {true, false})
    {
        SCOPED_TRACE(full ? "full" : "simple");
        SetUp();
        const std::vector<float> fresh = shift(after, 1.5f, full, 0.2f);
        SetUp();
        shift(before, 1.5f, full, 0.2f);
        fKernel->restart();
        EXPECT_EQ(shift(after, 1.5f, full, 0.2f), fresh);
    }
}
