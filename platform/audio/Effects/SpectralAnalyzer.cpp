/*
 * Collects up to 1024 decimated samples of a sound and reduces them to nine band magnitudes of
 * unit length with an energy, then lets two such results be compared. prepare picks the
 * decimation, start rewinds the write pointer, feed fills the buffer over one or more calls, and
 * computeFingerprint works on it in place. The buffer is left windowed, so a new start and a full
 * refill must come before the next fingerprint.
 */
#include "Effects/SpectralAnalyzer.h"

#include <cmath>
#include <new>

#include "Effects/PitchShiftKernel.h"

namespace {

constexpr std::align_val_t kAlignment{16};

// The half-band taps (symmetric: h3, h2, h1, h1, h2, h3 on the even
// samples, h0 on the centre).
constexpr float kH0 = 0.5f;
// On a constant input the three pairs add up to 2 x (0.30058 - 0.06358 + 0.01301) = 0.5, which
// with the centre's 0.5 gives a gain of 1. Changed taps must keep that sum.
constexpr float kH1 = 0.30057803f;
constexpr float kH2 = -0.063583814f;
constexpr float kH3 = 0.01300578f;

class cRealFft1024 final : public iRealFft1024
{
public:
    cRealFft1024() { fFft.init(cSpectralAnalyzer::kSize); }

    void forward(const float* iSamples, float* oSpectrum) override
    {
        for (int k = 0; k < cSpectralAnalyzer::kSize; ++k)
        {
            fWork[2 * k] = iSamples[k];
            fWork[2 * k + 1] = 0.0f;
        }
        fFft.transform(fWork, -1);
        for (int k = 0; k <= 512; ++k)
            oSpectrum[k] = fWork[2 * k];
        // For real input, bins 0 and 512 have no imaginary part; leaving them out lets 513 real
        // and 511 imaginary values fit in 1024 floats.
        for (int k = 1; k < 512; ++k)
            oSpectrum[512 + k] = fWork[2 * k + 1];
    }

private:
    cRadix2Fft fFft;
    float fWork[2 * cSpectralAnalyzer::kSize] = {};
};

} // namespace

std::unique_ptr<iRealFft1024> createRealFft1024()
{
    return std::make_unique<cRealFft1024>();
}

void cSpectralFingerprint::copyFrom(const cSpectralFingerprint& iSource)
{
    fValid = iSource.fValid;
    fEnergy = iSource.fEnergy;
    fTag = iSource.fTag;
    if (iSource.fValid)
        for (int i = 0; i < 9; ++i)
            fValues[i] = iSource.fValues[i];
}

float fingerprintSimilarity(const cSpectralFingerprint& iA, const cSpectralFingerprint& iB)
{
    if (!iA.fValid || !iB.fValid)
        return 0.0f;
    double sum = 0.0;
    for (int i = 0; i < 9; ++i)
    {
        const double d = static_cast<double>(iA.fValues[i]) - static_cast<double>(iB.fValues[i]);
        sum += d * d;
    }
    // Values of unit length and no negative ones lie at most sqrt(2) apart: equal prints score 1,
    // prints with no band in common 1 - 1.414 = -0.414, which is below the 0 of an invalid one.
    return static_cast<float>(1.0 - std::sqrt(sum));
}

float cSpectralAnalyzer::sHalfBand::step(float iE, float iC)
{
    // The states are updated from fS[4] down because each takes its neighbour's value from the
    // previous step. A centre sample enters at fS[2] and reaches the output three steps later.
    const float y = kH3 * iE + fS[4];
    fS[4] = kH2 * iE + fS[3];
    fS[3] = kH1 * iE + fS[2];
    fS[2] = kH1 * iE + fS[1] + kH0 * iC;
    fS[1] = kH2 * iE + fS[0];
    fS[0] = kH3 * iE;
    return y;
}

cSpectralAnalyzer::cSpectralAnalyzer(std::unique_ptr<iRealFft1024> iFft)
    : fFft(iFft ? std::move(iFft) : createRealFft1024())
{
    // One allocation holds three areas of 4096 bytes, so each starts on a 16-byte boundary and the
    // destructor frees fBuffer alone, with the same alignment.
    auto* areas = static_cast<float*>(::operator new(3 * kSize * sizeof(float), kAlignment));
    fBuffer = areas;
    fScratch = areas + kSize;
    fWindowTable = areas + 2 * kSize;
    for (int i = 0; i < 2 * kSize; ++i)
        areas[i] = 0.0f;
    for (int k = 0; k < kSize / 2; ++k)
    {
        const float w = 0.5f * (1.0f - std::cos(static_cast<float>(k + 1) * 0.0061299372f));
        fWindowTable[k] = w;
        fWindowTable[kSize - 1 - k] = w;
    }
    fWrite = fBuffer;
}

cSpectralAnalyzer::~cSpectralAnalyzer()
{
    ::operator delete(static_cast<void*>(fBuffer), kAlignment);
}

void cSpectralAnalyzer::prepare(float iSampleRate, int iChannels)
{
    fDecimation = iSampleRate < 36000.0f ? 1 : iSampleRate < 72000.0f ? 2 : iSampleRate < 144000.0f ? 4 : 8;
    fStereo = iChannels != 1;
    for (sHalfBand& section : fSections)
        section = sHalfBand{};
}

void cSpectralAnalyzer::start(int iTag)
{
    fWrite = fBuffer;
    fTag = iTag;
}

float cSpectralAnalyzer::decimate(const float* iX)
{
    switch (fDecimation)
    {
    case 2:
        return fSections[0].step(iX[0], iX[0]);
    case 4:
    {
        const float a = fSections[0].step(iX[0], iX[0]);
        const float b = fSections[0].step(iX[2], iX[2]);
        return fSections[1].step(a, b);
    }
    case 8:
    {
        float a[4];
        for (int i = 0; i < 4; ++i)
            a[i] = fSections[0].step(iX[2 * i], iX[2 * i]);
        const float b0 = fSections[1].step(a[0], a[1]);
        const float b1 = fSections[1].step(a[2], a[3]);
        return fSections[2].step(b0, b1);
    }
    default:
        return iX[0];
    }
}

void cSpectralAnalyzer::feed(const float* iChannel0, const float* iChannel1, int iCount)
{
    // A remainder is dropped, not kept for the next call: 130 samples at decimation 4 make 32
    // groups and lose 2.
    const int groups = iCount / fDecimation;
    float x[8];
    for (int g = 0; g < groups && fWrite < fBuffer + kSize; ++g)
    {
        const int base = g * fDecimation;
        for (int i = 0; i < fDecimation; ++i)
            x[i] = fStereo ? iChannel0[base + i] + iChannel1[base + i] : iChannel0[base + i];
        append(decimate(x));
    }
}

void cSpectralAnalyzer::computeFingerprint(cSpectralFingerprint& oFingerprint)
{
    for (int k = 0; k < kSize; ++k)
        fBuffer[k] *= fWindowTable[k];
    fFft->forward(fBuffer, fScratch);
    float total = 0.0f;
    for (int band = 0; band < 9; ++band)
    {
        float sum = 0.0f;
        // Band 0 is bin 1 alone, band 1 bins 2 and 3, band 8 bins 256 to 511; bins 0 and 512
        // belong to no band.
        for (int k = 1 << band; k < (2 << band); ++k)
        {
            const float re = fScratch[k];
            const float im = fScratch[512 + k];
            sum += re * re + im * im;
        }
        oFingerprint.fValues[band] = std::sqrt(sum);
        total += sum;
    }
    // Silence gives a total of 0, by which the scale below would divide; the values then stay 0
    // and the fingerprint is invalid.
    oFingerprint.fValid = total > 0.0f;
    if (oFingerprint.fValid)
    {
        const float scale = 1.0f / std::sqrt(total);
        for (float& value : oFingerprint.fValues)
            value *= scale;
    }
    oFingerprint.fEnergy = std::sqrt(total) * 0.001953125f;
    oFingerprint.fTag = fTag;
}
