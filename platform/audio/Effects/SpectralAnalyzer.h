#pragma once
// Spectral fingerprints: the relative magnitudes of nine octave bands of a
// short piece of audio (a drum hit), normalised to unit length, with its
// energy. cSpectralAnalyzer collects 1024 samples (decimated by 1, 2, 4 or 8
// so that host rates of 18 to 288 kHz are analysed at 18 to 36 kHz), windows
// them, takes a 1024-point real FFT and reduces the power spectrum to bands.
//
// Threads: an analyser belongs to one owner and runs on its thread (the
// audio thread for the trigger block, the caller's for offline analysis).
// It allocates only in its constructor; feeding and fingerprinting never
// allocate, lock or throw. feed appends at most the 1024 samples the buffer
// holds: anything beyond is dropped, whatever the caller passes.
#include <cstdint>
#include <memory>

/// The forward real FFT of 1024 samples the analyser needs: real parts of
/// bins 0..512 at out[0..512], imaginary parts of bins 1..511 at
/// out[513..1023], unscaled (only the power of the bins is used, so the sign
/// convention is free).
class iRealFft1024
{
public:
    virtual ~iRealFft1024() = default;
    virtual void forward(const float* iSamples, float* oSpectrum) = 0;
};

/// Our own transform: a 1024-point complex radix-2 FFT of the real input.
std::unique_ptr<iRealFft1024> createRealFft1024();

struct cSpectralFingerprint
{
    float fValues[9] = {};
    bool fValid = false;
    float fEnergy = 0.0f; ///< sqrt of the total band power / 512
    int32_t fTag = 0;

    /// Copies valid, energy and tag; the nine values only from a valid source.
    void copyFrom(const cSpectralFingerprint& iSource);
};

/// 0 when either is not valid; else 1 - the Euclidean distance of the values.
float fingerprintSimilarity(const cSpectralFingerprint& iA, const cSpectralFingerprint& iB);

class cSpectralAnalyzer
{
public:
    static constexpr int kSize = 1024;

    /// iFft: the transform to use (tests inject a double); ours when empty.
    explicit cSpectralAnalyzer(std::unique_ptr<iRealFft1024> iFft = nullptr);
    ~cSpectralAnalyzer();
    cSpectralAnalyzer(const cSpectralAnalyzer&) = delete;
    cSpectralAnalyzer& operator=(const cSpectralAnalyzer&) = delete;

    /// Decimation 1 below 36 kHz, 2 below 72 kHz, 4 below 144 kHz, else 8;
    /// the mono or stereo feeder; clears the half-band states in use.
    void prepare(float iSampleRate, int iChannels);
    /// Starts a new collection of 1024 x decimation input samples.
    void start(int iTag);
    /// Appends iCount / decimation samples (channel 1 ignored by the mono
    /// feeder); stops at a full buffer.
    void feed(const float* iChannel0, const float* iChannel1, int iCount);
    /// Windows the buffer in place and reduces its spectrum to a fingerprint.
    void computeFingerprint(cSpectralFingerprint& oFingerprint);

    int getDecimation() const { return fDecimation; }
    /// Samples collected since start.
    int getCollected() const { return static_cast<int>(fWrite - fBuffer); }
    const float* getWindow() const { return fWindowTable; }

private:
    struct sHalfBand
    {
        float fS[5] = {};
        /// One step with even input e and centre input c; returns the output.
        float step(float iE, float iC);
    };

    void append(float iValue)
    {
        if (fWrite < fBuffer + kSize)
            *fWrite++ = iValue;
    }
    float decimate(const float* iX);

    float* fWrite = nullptr;
    float* fBuffer = nullptr;
    float* fScratch = nullptr;
    float* fWindowTable = nullptr;
    int fTag = 0;
    std::unique_ptr<iRealFft1024> fFft;
    bool fStereo = false;
    sHalfBand fSections[3];
    int fDecimation = 1;
};
