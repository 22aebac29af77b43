#pragma once
// Small signal-processing building blocks shared by the effect blocks, samplers and
// plug chain: LFO waveshapes and the LFO record, a power-of-two ring, a
// state-variable and a one-pole filter, control smoothers, a bar clock that
// follows the host transport, the modulation law and a cubic interpolator.
//
// Every record belongs to one block and is used on its audio thread. Nothing
// here allocates or locks except cPow2RingBuffer::resize. Float rounding is
// part of the behaviour: expressions are evaluated in single precision in the
// order written (the build keeps -ffp-contract=off). Whole-batch forms of the
// filter, LFO and ramp steps are in BlockSystem/Dsp/BatchKernels.h.
#include <cmath>
#include <cstdint>
#include <limits>

#include "BlockSystem/AudioBatchBuffer.h"
#include "Model/Store.h"

// --- LFO shapes --------------------------------------------------------------

/// Maps a phase in [0, 1) to a value in [-1, 1]. The state is used only by
/// the held-random shape: [0] the phase seen at the previous call, [1] the
/// held value.
using tLfoShape = float (*)(float iPhase, float* ioState);

float lfoTriangle(float iPhase, float* ioState);
float lfoTriangleInv(float iPhase, float* ioState);
float lfoCosine(float iPhase, float* ioState);
float lfoCosineInv(float iPhase, float* ioState);
float lfoSquare(float iPhase, float* ioState);
float lfoSquareInv(float iPhase, float* ioState);
float lfoSawDown(float iPhase, float* ioState);
float lfoSawUp(float iPhase, float* ioState);
float lfoStep3(float iPhase, float* ioState);
float lfoStep3Inv(float iPhase, float* ioState);
float lfoStep4(float iPhase, float* ioState);
float lfoStep4Inv(float iPhase, float* ioState);
float lfoStep6(float iPhase, float* ioState);
float lfoStep6Inv(float iPhase, float* ioState);
/// A new random value after every phase wrap, else the held one.
float lfoRandomHold(float iPhase, float* ioState);
/// A new random value at every call.
float lfoRandom(float iPhase, float* ioState);
/// Approximates sin(2 pi p); the shape an LFO starts with.
float lfoSine(float iPhase, float* ioState);

/// The shape of a block's shape index 0..7 and inversion flag; index 7 is
/// the random shape the block uses (it has no inverted form). Indexes out of
/// range are clamped.
tLfoShape lfoShapeForIndex(int iIndex, bool iInverted, tLfoShape iRandomShape);

/// Uniform in [-1, 1] from a per-thread linear congruential generator
/// (s := s x 214013 + 2531011 mod 2^32, r := (s >> 16) & 0x7FFF, seeded 1
/// in every thread), so a block's random sequence is reproducible.
float randomUniform();
/// The same generator's integer draw, 0 to 32767 (the draw randomUniform
/// maps to [-1, 1]); both advance one per-thread state.
int randomUniformInt();

/// x - floor(x) in [0, 1); a non-finite phase becomes 0. Unlike repeated
/// subtraction it costs the same for any increment a model value may give.
inline float wrapPhase(float iPhase)
{
    if (iPhase >= 0.0f && iPhase < 1.0f)
        return iPhase;
    if (!std::isfinite(iPhase))
        return 0.0f;
    const float wrapped = iPhase - std::floor(iPhase);
    // A tiny negative phase rounds up to exactly 1.
    return wrapped < 1.0f ? wrapped : 0.0f;
}

struct cLfo
{
    tLfoShape fShape = lfoSine;
    float fShapeState[2] = {-0.5f, 0.0f};
    float fPhase = 0.0f;                        ///< 0 <= phase < 1
    float fIncrement = 20.0f / 44100.0f;        ///< phase step per tick
    float fFrequency = 20.0f;                   ///< kept by the owner
    float fPeriod = 1.0f / 44100.0f;            ///< seconds per sample, kept by the owner

    void setPhase(float iPhase) { fPhase = wrapPhase(iPhase); }
};

/// The value at the current phase; then the phase advances by the increment.
inline float oscillatorTick(cLfo& ioLfo)
{
    const float value = ioLfo.fShape(ioLfo.fPhase, ioLfo.fShapeState);
    ioLfo.fPhase = wrapPhase(ioLfo.fPhase + ioLfo.fIncrement);
    return value;
}

// --- Power-of-two ring ---------------------------------------------------------

/// A float ring whose owner keeps the write index and addresses
/// fStorage[index & fMask].
class cPow2RingBuffer
{
public:
    cPow2RingBuffer() = default;
    ~cPow2RingBuffer();
    cPow2RingBuffer(const cPow2RingBuffer&) = delete;
    cPow2RingBuffer& operator=(const cPow2RingBuffer&) = delete;

    /// Size := 2, doubled until it holds n; zeroed, 16-byte aligned. Throws
    /// xKWException above 2^30 elements; then the ring stays as it was.
    void resize(uint32_t iMinimumSize);
    int32_t getSize() const { return fStorage == nullptr ? 0 : fMask + 1; }
    float& at(int32_t iIndex) { return fStorage[iIndex & fMask]; }

    float* fStorage = nullptr;
    int32_t fMask = 0;
};

// --- State-variable filter ---------------------------------------------------

struct cSVFCoeffs
{
    float fFrequency = -1.0f;     ///< last normalised frequency; -1: nothing computed yet
    float fMaxFrequency = 0.45f;  ///< upper clamp of setFrequency
    float fDamping = 1.0f;        ///< owner's damping, or the last resonance
    float fTwoMinusF = 1.0f;
    float fF = 1.0f;
    float fQ = 1.0f;              ///< effective damping of the filter step

    /// f := 2 sin(pi x), x clamped to [0, max]; q := min(damping, 2 - f).
    void setFrequency(float iFrequency);
    /// No clamp; f from the resonance-compensated form, q := r f / sin(pi x)
    /// limited to 2 - f.
    void setFrequencyAndQ(float iFrequency, float iResonance);
    /// Nothing when iDamping equals the stored damping; else stores it (a
    /// negative one as 0) and q := min(stored, 2 - f).
    void setDamping(float iDamping);
};

struct cSVFState
{
    float fLow = 0.0f;
    float fBand = 0.0f;
    float fHigh = 0.0f;
    float fNotch = 0.0f;

    /// Two passes per sample (2x oversampling); returns the low-pass output.
    /// High, band and notch stay in the state.
    float processLowPass(const cSVFCoeffs& iCoeffs, float iInput)
    {
        for (int pass = 0; pass < 2; ++pass)
        {
            fLow = fLow + iCoeffs.fF * fBand;
            fNotch = iInput - iCoeffs.fQ * fBand;
            fHigh = fNotch - fLow;
            fBand = iCoeffs.fF * fHigh + fBand;
            fBand = (fBand + 0.0001f) - 0.0001f;
        }
        return fLow;
    }

    /// One filter iteration with input x: all four outputs stay in the state.
    void iterate(const cSVFCoeffs& iCoeffs, float iInput)
    {
        fLow = fLow + iCoeffs.fF * fBand;
        fNotch = iInput - iCoeffs.fQ * fBand;
        fHigh = fNotch - fLow;
        fBand = iCoeffs.fF * fHigh + fBand;
        fBand = (fBand + 0.0001f) - 0.0001f;
    }
    /// Two iterations with the same input (2x oversampling), then one output.
    float processHighPass2x(const cSVFCoeffs& iCoeffs, float iInput)
    {
        iterate(iCoeffs, iInput);
        iterate(iCoeffs, iInput);
        return fHigh;
    }
    float processBandPass2x(const cSVFCoeffs& iCoeffs, float iInput)
    {
        iterate(iCoeffs, iInput);
        iterate(iCoeffs, iInput);
        return fBand;
    }
    float processNotch2x(const cSVFCoeffs& iCoeffs, float iInput)
    {
        iterate(iCoeffs, iInput);
        iterate(iCoeffs, iInput);
        return fNotch;
    }
};

/// Two state-variable stages in series, one iteration each per sample: the
/// four-pole forms of the 1x filter.
struct cSVFCascade
{
    cSVFState fFirst;
    cSVFState fSecond;

    /// The first stage's low-pass feeds the second; returns its low-pass.
    float processLowPass(const cSVFCoeffs& iCoeffs, float iInput)
    {
        fFirst.iterate(iCoeffs, iInput);
        fSecond.iterate(iCoeffs, fFirst.fLow);
        return fSecond.fLow;
    }
    /// The first stage's high-pass feeds the second; returns its high-pass.
    float processHighPass(const cSVFCoeffs& iCoeffs, float iInput)
    {
        fFirst.iterate(iCoeffs, iInput);
        fSecond.iterate(iCoeffs, fFirst.fHigh);
        return fSecond.fHigh;
    }
};

/// The most steps a smoother's catchUp takes one by one after a block slept;
/// the rest of a longer sleep is taken in closed form. The steps a slow
/// smoother needs to settle (about 11,000 for a 10 Hz one at 44.1 kHz) fit:
/// its rounding stops it at a value of its own near the target, which only
/// the same steps reach, and a block fed all along would stand there.
constexpr int64_t kMostCatchUpSteps = 1 << 14;

// --- One-pole filter -----------------------------------------------------------

struct cOnePoleCoeffs
{
    float fFrequency = -1.0f;    ///< last normalised frequency; -1: nothing computed yet
    float fMaxFrequency = 0.5f;  ///< upper clamp
    float fOneMinusC = 1.0f;
    float fHalfOnePlusC = 1.0f;  ///< (1 + c) / 2
    float fC = 0.0f;             ///< pole exp(-2 pi frequency)

    void setFrequency(float iFrequency);

    /// y := (1 - c) x + c y1; y1 := y.
    float lowPass(float iInput, float& ioY1) const
    {
        float y = fOneMinusC * iInput + fC * ioY1;
        y = (y + 0.0001f) - 0.0001f;
        ioY1 = y;
        return y;
    }
    /// ioY1 as iSteps calls of lowPass with the input iInput would leave it:
    /// one by one until it settles (kMostCatchUpSteps at most), the rest of a
    /// longer run in closed form. For a smoother whose block slept.
    void catchUp(float iInput, float& ioY1, int64_t iSteps) const;
    /// y := ((1 + c) / 2) (x - x1) + c y1; x1 := x, y1 := y.
    float highPass(float iInput, float& ioX1, float& ioY1) const
    {
        float y = fHalfOnePlusC * (iInput - ioX1) + fC * ioY1;
        y = (y + 0.0001f) - 0.0001f;
        ioX1 = iInput;
        ioY1 = y;
        return y;
    }
};

// --- Control smoothers ---------------------------------------------------------

/// A linear ramp to each new target over fSteps + 1 calls. An owner restarts
/// it by making fPosition negative (the next call jumps).
struct cRampSmoother
{
    float fStart = 0.0f;
    float fTarget = 0.0f;
    float fOutput = 0.0f;
    float fStep = 0.0f;
    float fMaxStep = 1000000.0f;
    float fMinStep = 0.0001f;
    int32_t fSteps = 64;
    int32_t fCount = 0;
    int32_t fPosition = -1;

    /// Writes the next output; true when it differs from the previous one.
    bool process(float* oOutput, float iTarget);
    /// The ramp as iSteps calls of process with iTarget would leave it
    /// (closed form), its output in fOutput; true when that moved. A ramp
    /// that was never started or is restarted (fPosition negative) stays
    /// so: its next call jumps.
    bool catchUp(float iTarget, int64_t iSteps);
};

/// Moves a value a fraction of the remaining distance per step, at most
/// fMaxStep, jumping once the move would fall below fThreshold. The value is
/// kept in units of 1/16384; the owner reads fValue / 16384.
struct cSlewLimiter
{
    float fThreshold = 0.0f;
    float fValue = 0.0f;
    float fRate = 1.0f;
    float fMaxStep = 1.0f;
    uint8_t fFirstCall = 1; ///< set: the next step jumps to the target

    /// ioValue is the limiter's own fValue; always returns false.
    bool process(float* ioValue, float iTarget);
    /// fValue as iSteps calls of process(&fValue, iTarget) would leave it:
    /// one by one until it reaches the target (kMostCatchUpSteps at most),
    /// the rest of a longer glide in closed form. A limiter about to jump
    /// (fFirstCall) stays so. For a limiter whose block slept.
    void catchUp(float iTarget, int64_t iSteps);
};

// --- Bar clock -------------------------------------------------------------------

/// A bar position (bars of four beats) that runs on at the host tempo and
/// follows every jump of the host's transport. Keys the model does not hold
/// read as tempo 120 and position 0.
///
/// A jump is what the host layer told as one ("HostResyncTimeStamp" moves
/// with each resync the engine is handed): the host layer alone sees the
/// host's own positions, in samples and in double precision, and tells
/// continuity from a jump however small. The clock takes the host's position
/// at each such jump, and at its first step, however near it stands. A
/// position that moved untold is continuity, the host's rounding and the
/// tempo's: the clock runs on unless it lies kUntoldJumpBars away (a host
/// layer that tells no jumps at all).
///
/// The host position ("HostPositionBeat", "HostPositionFrac") belongs to the
/// first frame of the host's block, which "HostPositionTimeStamp" names (the
/// engine writes the three together); a block's batch may begin thousands of
/// frames after it, or up to a batch before. advanceBatch takes the position
/// on to the batch's own first frame, and runs the clock on over the batches
/// its block slept through or spent switched off: the host's transport did
/// not stop meanwhile, and where its tempo changed meanwhile the clock takes
/// the host's position. A synced LFO so wakes on the host's beat, whatever
/// the silence, the host's block size and tempo, and a jump lands on the
/// frame.
class cHostTempoSync
{
public:
    /// How far an untold move of the host's position must take it from the
    /// clock to count as a jump: beyond what a long tempo ramp, a varispeed
    /// or a host's rounding of its quarter notes make of a transport that
    /// plays on.
    static constexpr double kUntoldJumpBars = 0.025;

    explicit cHostTempoSync(Model::tStorePtr iStore);

    /// Returns the position before the step, then advances by n samples. The
    /// host position counts as the step's own.
    double advance(int32_t iSamples);
    /// The same for the batch at iTick (a batch's length): the position at
    /// its first frame, then a batch on.
    double advanceBatch(Block::tTick iTick);

    Model::tStorePtr fStore;
    int32_t fTempoId = -1;
    int32_t fBeatId = -1;
    int32_t fFracId = -1;
    int32_t fStampId = -1;
    int32_t fResyncStampId = -1;
    double fSamplePeriod = 1.0 / 44100.0;
    double fLastHostPosition = -1.0;
    double fPosition = 0.0;
    double fBarRate = 2.0; ///< bars per second
    /// The tick of the last batch advanced (-1: none yet), and the batches
    /// before it that the clock ran on over (0: it followed the batch before).
    Block::tTick fLastTick = -1;
    int64_t fMissedBatches = 0;
    /// "HostResyncTimeStamp" as the clock last read it; NaN before its first
    /// step, so that the first step takes the host's position.
    float fLastResyncStamp = std::numeric_limits<float>::quiet_NaN();

private:
    /// advance() with the host position taken iFrames on from its frame;
    /// iFollowHost takes a new host position however near the clock is.
    double advanceFrom(double iFrames, int32_t iSamples, bool iFollowHost);
    /// The host layer told a jump since the last step (or this is the
    /// first): "HostResyncTimeStamp" moved. Takes the new value in.
    bool hostToldAJump();
    /// Bars per second at the host's tempo now.
    double barRateNow() const;
    /// Frames from the host position's frame to the batch at iTick: -64 to
    /// 2^24 - 65, the most recent frame that carries the time stamp.
    double framesSinceHostPosition(Block::tTick iTick) const;
};

// --- Functions -------------------------------------------------------------------

/// Moves a (0..1) towards 1 or 0 by depth d as the source s leaves its centre 0.5.
inline float applyModulation(float iValue, float iDepth, float iSource)
{
    if (iDepth == 0.0f || iSource == 0.5f)
        return iValue;
    const float m = (iSource - 0.5f) * (iDepth * 2.0f);
    if (m > 0.0f)
        return iValue + (1.0f - iValue) * m;
    return (m + 1.0f) * iValue;
}

/// (v + 1e-4) - 1e-4 in single precision: magnitudes below the float spacing
/// near 1e-4 (about 7.3e-12) become 0, so recursive states and outputs reach
/// zero instead of sinking into denormals.
inline float guardDenormal(float iValue)
{
    return (iValue + 0.0001f) - 0.0001f;
}

/// The longest latency one value may ask for. Tables, states and scripts can
/// hold anything, and a block sizes its delay lines by the latency at prepare:
/// held to a second (ten times the longest look-ahead our blocks use, the
/// trigger's 0.1 s), a latency costs at most 2 MB per channel even at
/// 500 kHz, and the latency reported to the host, summed over the nine
/// "PluginLatency" keys, stays within nine seconds.
constexpr double kMaxLatencySeconds = 1.0;

/// A latency in samples: iValue >= 0 is seconds; a negative value counts
/// batches when its magnitude is at least 1, else seconds, and is rounded up
/// to whole batches. Held to kMaxLatencySeconds (before that rounding) and
/// never past 2^30 whatever the rate; NaN gives 0. Every block that delays by
/// a latency value and the latency reported to the host convert with this,
/// so the two agree whatever the value.
int latencyToSamples(double iValue, float iSampleRate, int iBatchFrames);

/// Catmull-Rom between y0 (t = 0) and y1 (t = 1).
inline float interpolateCubic(float iT, float iYm1, float iY0, float iY1, float iY2)
{
    const float c3 = iY2 - 3.0f * iY1 + 3.0f * iY0 - iYm1;
    const float c2 = 2.0f * iYm1 - 5.0f * iY0 + 4.0f * iY1 - iY2;
    const float c1 = iY1 - iYm1;
    return ((c3 * iT + c2) * iT + c1) * (iT * 0.5f) + iY0;
}
