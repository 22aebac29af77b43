#pragma once
// The pitch-shift kernel of the pitch shifter block: one mono stream shifted
// by a ratio with a short-time Fourier transform. Input gathers in a FIFO;
// whenever it holds a frame, a Hann-windowed frame is transformed, its bins
// are moved to the bins of the shifted frequencies and the resynthesised
// frame is overlap-added into the output FIFO. Two spectral steps: the full
// phase vocoder (true bin frequencies from the phase advance, accumulated
// synthesis phases) and a simple one (each output bin keeps its own
// analysis phase, rotated by a constant offset).
//
// The kernel carries its own radix-2 complex FFT (cRadix2Fft). A kernel
// belongs to one channel of one block: init runs from the block's prepare,
// the process calls on the audio thread. Every buffer is a fixed array sized
// for frames of kMaxFrameSize samples, and init precomputes the window, the
// bit-reversal pairs and the twiddle steps, so processing never allocates,
// locks or throws and frame batches cost the same every time.
#include <cstdint>

/// In-place radix-2 decimation-in-time transform of N complex values stored
/// as 2N interleaved floats (real, imaginary), not normalised in either
/// direction. The twiddles follow the float recurrence u := u x w per stage.
class cRadix2Fft
{
public:
    static constexpr int kMaxSize = 8192;

    /// Precomputes the swap pairs of the bit reversal and each stage's
    /// twiddle step for N complex values. Throws xKWException unless N is a
    /// power of two from 2 to kMaxSize.
    void init(int iSize);
    /// sign -1: forward (e^(-i...)), +1: inverse. Does nothing before init.
    void transform(float* ioData, int iSign) const;
    int getSize() const { return fSize; }

private:
    static constexpr int kMaxStages = 13;

    int fSize = 0;
    int fStages = 0;
    int fPairCount = 0;
    int32_t fPairs[kMaxSize][2] = {}; ///< float indices i < j of the values swapped
    float fStepCos[kMaxStages] = {};
    float fStepSin[kMaxStages] = {};  ///< for sign +1; negated for sign -1
};

class cPitchShiftKernel
{
public:
    static constexpr int kMaxFrameSize = cRadix2Fft::kMaxSize;
    static constexpr int kMaxBins = kMaxFrameSize / 2 + 1;

    cPitchShiftKernel() = default;
    cPitchShiftKernel(const cPitchShiftKernel&) = delete;
    cPitchShiftKernel& operator=(const cPitchShiftKernel&) = delete;

    /// Sets frame size N and oversampling (hop = N / oversampling) for the
    /// rate; a fresh kernel's FIFO position starts at N - hop, a later init
    /// keeps it and every buffer (the stream goes on at the new rate).
    /// oLatency is N + hop / 2 + 1 (1089 for 1024 and 8). Throws xKWException
    /// unless N is a power of two from 4 to kMaxFrameSize and oversampling
    /// lies in 1..N / 2.
    void init(int iFrameSize, int iOversampling, float iSampleRate, int& oLatency);
    /// Starts the stream over as after the first init: the FIFOs, the
    /// overlap-add sums and the phases cleared, the frame grid from the next
    /// sample. Nothing before init.
    void restart();
    /// The full phase vocoder over iCount samples. A non-finite ratio counts
    /// as 1; bins whose target falls outside 0..N / 2 are dropped, so any
    /// ratio (0, negative) stays inside the arrays. Output is zero before
    /// init and until the first frame was processed.
    void processFull(float iRatio, int iCount, const float* iInput, float* oOutput);
    /// The simple variant; iPhaseOffset in cycles.
    void processSimple(float iRatio, float iPhaseOffset, int iCount, const float* iInput, float* oOutput);
    /// The kernel's transform on N complex values (N of the last init).
    void fft(float* ioBuffer, int iSign) const { fFft.transform(ioBuffer, iSign); }

    bool isInitialised() const { return fInitialised; }
    int getFrameSize() const { return fFrameSize; }
    int getHop() const { return fHop; }
    /// Per bin, from the last frame (tests and editors look; nothing else does).
    float getAnalysisFrequency(int iBin) const { return fAnalysisFrequency[iBin]; }
    float getAnalysisMagnitude(int iBin) const { return fAnalysisMagnitude[iBin]; }
    float getSynthesisFrequency(int iBin) const { return fSynthesisFrequency[iBin]; }
    float getSynthesisMagnitude(int iBin) const { return fSynthesisMagnitude[iBin]; }

private:
    void process(bool iFull, float iRatio, float iPhaseOffset, int iCount, const float* iInput, float* oOutput);
    void processFrame(bool iFull, float iRatio, float iPhaseOffset);
    void analyse(bool iFull);
    void shiftBins(bool iFull, float iRatio);
    void synthesise(bool iFull, float iPhaseOffset);
    void overlapAdd(float iFactor);

    float fInputFifo[kMaxFrameSize] = {};
    float fOutputFifo[kMaxFrameSize] = {};
    float fWork[2 * kMaxFrameSize] = {};
    float fLastPhase[kMaxBins] = {};
    float fSumPhase[kMaxBins] = {};
    float fAccumulator[2 * kMaxFrameSize] = {};
    float fAnalysisFrequency[kMaxFrameSize] = {};
    float fAnalysisMagnitude[kMaxFrameSize] = {};
    float fSynthesisFrequency[kMaxFrameSize] = {};
    float fSynthesisMagnitude[kMaxFrameSize] = {};
    /// 0.5 - 0.5 cos(2 pi k / N) in double, as the frame step would compute it.
    double fWindow[kMaxFrameSize] = {};
    cRadix2Fft fFft;
    int fRover = 0; ///< 0: not yet set
    bool fInitialised = false;
    double fFrequencyPerBin = 0.0;
    double fExpectedAdvance = 0.0;
    int fFifoLatency = 0;
    int fHop = 0;
    int fHalfFrame = 0;
    int fFrameSize = 0;
    int fOversampling = 0;
};
