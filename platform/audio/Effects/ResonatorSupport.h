#pragma once
// Pieces shared by the resonator blocks: a tuned delay-line resonator with a
// high-pass inside its loop, the decay law, the ring time on silent input and
// the per-batch dry and wet gain ramp. Audio-thread members allocate nothing
// (only cFixedDelayLine::setCapacity does, from prepare).
#include <algorithm>
#include <climits>
#include <cmath>

#include "BlockSystem/AudioBatchBuffer.h"
#include "BlockSystem/Block.h"
#include "BlockSystem/Dsp/DspPrimitives.h"
#include "BlockSystem/Dsp/FixedDelayLine.h"
#include "Effects/EffectHelpers.h"

namespace Block {

/// Decay above 1 would make the loop gain grow: every resonator clamps it.
inline float clampDecay(float iDecay)
{
    // A NaN from a script would ring NaN for ever: it counts as no decay.
    if (std::isnan(iDecay))
        return 0.0f;
    return iDecay > 1.0f ? 1.0f : iDecay;
}

/// Feedback gain of a loop of iDelay samples losing (1 - decay) x 48 dB per second.
inline float feedbackOfDecay(float iDecay, float iDelay, float iSampleRate)
{
    return std::pow(10.0f, (iDecay - 1.0f) * 48.0f * 0.05f / (iSampleRate / iDelay));
}

/// Samples a resonator of this decay needs to fall by 120 dB; INT_MAX when it
/// never does (decay 1), 0 before a decay was seen (negative).
inline int ringSamplesOfDecay(float iDecay, float iSampleRate)
{
    if (iDecay < 0.0f)
        return 0;
    if (!(iDecay < 1.0f))
        return INT_MAX;
    const float samples = -6.0f * (iSampleRate * 0.41666666f) / (iDecay - 1.0f);
    return samples >= 2.0e9f ? INT_MAX : static_cast<int>(samples);
}

/// One resonator: the line (read first, all-pass fraction) and the loop's
/// high-pass state, delay and feedback gain, kept by the block.
struct cResonator
{
    cFixedDelayLine fLine;
    float fHighPassX1 = 0.0f;
    float fHighPassY1 = 0.0f;
    float fDelay = 1.0f;
    float fFeedback = 0.0f;

    /// Reads the ring (through the high-pass when iDampen is set), writes
    /// iInput minus the fed-back ring, both scaled by iFade, advances;
    /// returns the ring sample.
    float step(float iInput, bool iDampen, const cOnePoleCoeffs& iDampenCoeffs, float iFade = 1.0f)
    {
        float y = fLine.readInterpolated();
        if (iDampen)
            y = iDampenCoeffs.highPass(y, fHighPassX1, fHighPassY1);
        return feedBack(iInput, y, iFade);
    }
    /// The second half of step: writes iInput minus the fed-back ring iRing
    /// (as read and filtered), both scaled by iFade, advances; returns iRing.
    float feedBack(float iInput, float iRing, float iFade = 1.0f)
    {
        *fLine.fCursor = (iInput - iRing * fFeedback) * iFade;
        fLine.advance();
        return iRing;
    }
};

/// The high-pass inside the loops ("Dampen") and the low-pass on the ring
/// ("Soften"): coefficients recomputed only when a value changed.
struct cLoopFilters
{
    cOnePoleCoeffs fDampen;
    cOnePoleCoeffs fSoften;
    float fLastDampen = -1.0f;
    float fLastSoften = -1.0f;
    bool fDampenOn = false;
    bool fSoftenOn = false;

    /// The next update recomputes both (after a rate change).
    void forget() { fLastDampen = fLastSoften = -1.0f; }
    void update(float iDampen, float iSoften, float iSampleRate)
    {
        if (iDampen != fLastDampen)
        {
            fLastDampen = iDampen;
            fDampenOn = iDampen > 0.0f;
            if (fDampenOn)
                fDampen.setFrequency(static_cast<float>(
                    440.0 * std::pow(2.0, (static_cast<double>(iDampen) * 64.0 - 69.0) / 12.0) / iSampleRate));
        }
        if (iSoften != fLastSoften)
        {
            fLastSoften = iSoften;
            fSoftenOn = iSoften > 0.0f;
            if (fSoftenOn)
                fSoften.setFrequency(std::pow(2.0f, (0.5f - iSoften) * 4.0f) * 1000.0f / iSampleRate);
        }
    }
};

/// Dry and wet gains of a batch: a 64-step linear ramp from the previous
/// gains when the wet gain changed (and a previous one exists).
struct cGainRamp
{
    float fDry = 1.0f;
    float fWet = 0.0f;
    float fPreviousDry = -1.0f;
    float fPreviousWet = -1.0f;
    bool fRamping = false;

    /// Call once per batch with the new targets.
    void start()
    {
        fRamping = fWet != fPreviousWet && !(fPreviousWet < 0.0f);
        if (!fRamping)
            fPreviousDry = fDry, fPreviousWet = fWet;
    }
    float dry(int iFrame) const
    {
        return fRamping ? fPreviousDry + (fDry - fPreviousDry) * static_cast<float>(iFrame + 1) * kInverseBatchFrames
                        : fDry;
    }
    float wet(int iFrame) const
    {
        return fRamping ? fPreviousWet + (fWet - fPreviousWet) * static_cast<float>(iFrame + 1) * kInverseBatchFrames
                        : fWet;
    }
    /// Call after the batch.
    void finish()
    {
        fPreviousDry = fDry;
        fPreviousWet = fWet;
        fRamping = false;
    }
};

/// What is left of a ring-out counted at one decay, at another: the fall
/// still to come takes the new decay's time for the same fall (the whole
/// ring at or from decay 1, which never falls).
inline int rescaledRingOut(int iLeft, float iFrom, float iTo, float iSampleRate)
{
    const int from = ringSamplesOfDecay(iFrom, iSampleRate);
    const int to = ringSamplesOfDecay(iTo, iSampleRate);
    if (from <= 0)
        return iLeft;
    if (from == INT_MAX || to == INT_MAX)
        return to;
    const double left = std::ceil(static_cast<double>(iLeft) * (static_cast<double>(to) / static_cast<double>(from)));
    return left >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(left);
}

/// At decay 1 the loops lose nothing by their feedback and the decay law
/// sizes no ring-out, yet a loop with damping in it dies away all the same.
/// Such a ring-out ends once what the loops put out, taken at the block's
/// largest wet share (a level turned down leaves the sound in them, to be
/// heard when it comes up again), has stayed at or below kRingOutLevel for
/// the longest loop and a batch: whatever still circulated would have come
/// by in that time. At the largest level that is the block's output. A loop
/// that truly holds the sound (no damping in it) never falls so low, and
/// rings on. Below decay 1 the same watch ends a ring-out before the law's
/// time when the ring started, or fell, that low sooner.
struct cQuietLoops
{
    /// Frames in a row the loops' output stayed at or below kRingOutLevel
    /// while the block rang out.
    int fFrames = 0;

    /// After a batch: iCountdown is the block's ring-out count (negative
    /// while sound comes in), iRinging whether the loops' output still lay
    /// above kRingOutLevel (loopsStillRing).
    void count(int iCountdown, bool iRinging)
    {
        fFrames = iCountdown < 0 || iRinging ? 0 : std::min(fFrames, INT_MAX - kBatchFrames) + kBatchFrames;
    }
    /// Whether they stayed so for iSpan frames (the longest loop's).
    bool over(int iSpan) const { return fFrames >= iSpan + kBatchFrames; }
};

/// Whether a batch's largest loop output (its magnitude) would lie above
/// kRingOutLevel at the block's largest wet share iMostWet.
inline bool loopsStillRing(float iLoopPeak, float iMostWet)
{
    return iLoopPeak * iMostWet > kRingOutLevel;
}

/// The silence step shared by the resonators: an audible batch gets its gain
/// applied; a silent one rings out as zeros for the time the decay needs to
/// fall by 120 dB, or until the loops fell quiet (iLoopsQuiet) if sooner (at
/// decay 1 only then; not at all before a decay was seen: iLastDecay, the
/// last batch's, negative).
/// A decay that changes during the ring-out (iDecay, this batch's) rescales
/// what is left of it: a longer one would be cut, a shorter one would ring on
/// over nothing. False when the batch stays silent; the gain ramp then
/// restarts without a previous gain.
inline bool startResonatorBatch(cAudioBatchBuffer& ioBatch, int& ioSilenceCountdown, float iLastDecay, float iDecay,
                                float iSampleRate, cGainRamp& ioGains, bool iLoopsQuiet)
{
    if (ioSilenceCountdown > 0 && iLastDecay >= 0.0f && iDecay != iLastDecay)
        ioSilenceCountdown = rescaledRingOut(ioSilenceCountdown, iLastDecay, iDecay, iSampleRate);
    const float decay = iLastDecay < 0.0f ? iLastDecay : iDecay;
    // Quiet loops end the ring-out at any decay: the law sizes the fall of
    // the loudest ring, and one that started low is below kRingOutLevel long
    // before it (a sound the lines barely took, at decay 0.8 after 1.5 s of
    // 12.5 s).
    if (iLoopsQuiet && decay >= 0.0f && ioBatch.isSilent())
        ioSilenceCountdown = 0;
    else if (startBatchOrRingOut(ioBatch, ioSilenceCountdown, decay >= 1.0f,
                                 [decay, iSampleRate] { return ringSamplesOfDecay(decay, iSampleRate); }))
        return true;
    ioGains.fPreviousWet = -1.0f;
    return false;
}

} // namespace Block
