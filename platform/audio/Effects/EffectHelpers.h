#pragma once
// Small pieces shared by the effect blocks: the unprefixed "XMod" key, the
// 20 Hz x 1000^position cutoff law, and the first step of a block with
// memory (make a batch's samples real, or ring out on silence). Audio-thread
// helpers allocate nothing.
#include <algorithm>
#include <cmath>
#include <string>

#include "BlockSystem/AudioBatchBuffer.h"
#include "BlockSystem/Block.h"
#include "BlockSystem/BlockInterfaces.h"
#include "BlockSystem/Dsp/DspPrimitives.h"
#include "Model/FloatWrap.h"

namespace Block {

/// Binds the wrap to the shared cross-modulation key "XMod" (created with 0
/// when missing) on the record's second observer handle.
void bindXMod(Model::cFloatWrap& ioWrap, const cConstructInfo& iInfo);

/// The arguments of the driven transient blocks: a comma-separated first
/// row of key, value cells. "ch" is a channel count or "in" (follow
/// "NumInChannels" at prepare); "wsize" the visualisation slot count (the
/// last one counts; any positive value switches the visualisation on);
/// "driverprio" the drive priority. An unknown cell is skipped alone; a key
/// in the last cell without a value ends the reading. Numbers are the
/// cells' leading decimal digits (0 when there are none).
/// Channel counts of these blocks are kept to 1 .. this, whatever the text
/// or "NumInChannels" says.
constexpr int kMaxDrivenChannels = 64;
int clampDrivenChannels(int iChannels);
struct sDrivenArguments
{
    int fChannels = 2;
    bool fFollowsInput = false;
    int fWindowSize = 0; ///< 0: no visualisation; else at least 1
    int fDrivePriority = 0;
};
sDrivenArguments parseDrivenArguments(const std::string& iArguments);

/// While a setting that a block's coefficients are computed from moves in a
/// batch, the coefficients follow it a part of the batch at a time, each
/// this many frames: computed once for the batch, they would step the
/// block's gain at the batch's first frame, a step per batch along a glide.
constexpr int kCoefficientFrames = 8;
constexpr int kCoefficientParts = kBatchFrames / kCoefficientFrames;

/// The value at the end of part iPart of a batch in which a setting moves
/// from iFrom (the batch before's last value) to iTo: the last part's is
/// iTo exactly, so the coefficients a glide ends with are those of iTo.
inline float valueAtPart(float iFrom, float iTo, int iPart)
{
    if (iPart >= kCoefficientParts - 1)
        return iTo;
    return iFrom + (iTo - iFrom) * (static_cast<float>(iPart + 1) / static_cast<float>(kCoefficientParts));
}

/// 20 Hz x 1000^position, normalised by the sample rate.
inline float cutoffOfPosition(float iPosition, float iSampleRate)
{
    return 20.0f * std::pow(1000.0f, iPosition) / iSampleRate;
}

/// A cut a moving position turned off during sound (the low cut at
/// position 0, the high cut at 1): 20 Hz or 20 kHz is no cut, and their
/// stages' phase and level against their input stepped the output (by 0.3
/// in a delay's echoes at 44.1 kHz, 14 times a chorus's own step at 192
/// kHz). Such a cut runs on and fades from its output to its input over a
/// setting glide; turned on again meanwhile, it fades back from where it
/// stands. Not fading, a cut is on or off as its position says, as it
/// always was.
struct cCutFade
{
    cSettingGlide fGlide;
    float fShare = 1.0f;
    bool fFading = false;

    /// After an update of the cuts: the cut was on, and is on now.
    void follow(bool iWasOn, bool iIsOn, bool& ioStarts);
    /// The share of the coming frame.
    void next();
    /// After the frame: a fade that arrived ends.
    void settle();
    /// What a cut passes while it fades out: its input and the share of its
    /// output the fade stands at; a cut not fading passes its output alone.
    float passed(float iInput, float iCut) const { return fFading ? iInput + fShare * (iCut - iInput) : iCut; }
};

/// A one-pole low cut and high cut at 20 Hz x 1000^position, the low cut on
/// above position 0, the high cut below 1. Coefficients are recomputed only
/// when a position changed; the owner runs the filters with its own states,
/// each while it runs (on, or fading out: cCutFade), and passes on what
/// its fade passes of it.
struct cCutFilters
{
    cOnePoleCoeffs fLowCut;
    cOnePoleCoeffs fHighCut;
    float fStoredLow = -1.0f;
    float fStoredHigh = -1.0f;
    bool fLowOn = false;
    bool fHighOn = false;
    /// The cut went on at the last update, its states last run long ago
    /// or never: the owner starts them from what they are fed (as if they
    /// had passed it unchanged) and clears the flag. Only a move of the
    /// position while sound plays sets it (see update).
    bool fLowStarts = false;
    bool fHighStarts = false;

    cCutFade fLowFade;
    cCutFade fHighFade;

    /// The next update recomputes both.
    void forget() { fStoredLow = fStoredHigh = -1.0f; }
    /// At a new rate, and where the owner cleared the cuts' states: no cut
    /// fades.
    void prepareFades(float iSampleRate);
    void endFades() { fLowFade.fFading = fHighFade.fFading = false; }
    /// The cut runs: it is on, or fades out.
    bool lowRuns() const { return fLowOn || fLowFade.fFading; }
    bool highRuns() const { return fHighOn || fHighFade.fFading; }
    /// A frame's positions while they glide during sound (before
    /// startFrame): a cut that goes on starts from its input, one that
    /// goes off fades out.
    void glide(float iLow, float iHigh, float iSampleRate);
    /// Each frame the owner runs its cuts in, before and after it.
    void startFrame();
    void endFrame();
    /// With iMoves, the positions glide while sound plays: a cut that goes
    /// on is flagged to start from its input.
    void update(float iLow, float iHigh, float iSampleRate, bool iMoves = false)
    {
        if (iLow != fStoredLow)
        {
            fStoredLow = iLow;
            fLowStarts = iMoves && !fLowOn && iLow > 0.0f;
            fLowOn = iLow > 0.0f;
            if (fLowOn)
                fLowCut.setFrequency(cutoffOfPosition(iLow, iSampleRate));
        }
        if (iHigh != fStoredHigh)
        {
            fStoredHigh = iHigh;
            fHighStarts = iMoves && !fHighOn && iHigh < 1.0f;
            fHighOn = iHigh < 1.0f;
            if (fHighOn)
                fHighCut.setFrequency(cutoffOfPosition(iHigh, iSampleRate));
        }
    }
};

/// The most LFO steps replaySmoothedLfo takes: three quarters of a second
/// at 44.1 kHz, a sixth at 192 kHz.
constexpr int kMostReplaySteps = 1 << 15;

/// The state of the smoother a stepped LFO shape runs through, as a block
/// fed all along would hold it where its tempo-synced LFO wakes after a
/// sleep: the LFO (a copy) run through the smoother over the batches before
/// its phase that the smoother still remembers, until what it held before
/// counts for less than 1e-7 of it. As in the block fed all along, the LFO
/// is set on the beat at each batch, iCyclesPerBatch apart (which its block
/// may take at another rate than the LFO runs on within a batch), and runs
/// on within it: run on alone over thousands of steps, the phase's rounding
/// and the other rate would move a square's edge by frames. iMap takes the
/// LFO's value to the smoother's input. Audio thread; no allocation.
template <class tMap>
void replaySmoothedLfo(const cLfo& iLfo, double iCyclesPerBatch, const cOnePoleCoeffs& iSmoother, float& ioState,
                       tMap iMap)
{
    const float memory = std::log(iSmoother.fC);
    if (!(memory < 0.0f))
        return;
    const int steps = static_cast<int>(std::min(std::ceil(-16.118096f / memory), static_cast<float>(kMostReplaySteps)));
    const int batches = (steps + kBatchFrames - 1) / kBatchFrames;
    cLfo lfo = iLfo;
    for (int b = batches; b > 0; --b)
    {
        double phase = static_cast<double>(iLfo.fPhase) - static_cast<double>(b) * iCyclesPerBatch;
        phase -= std::floor(phase);
        lfo.setPhase(static_cast<float>(phase));
        for (int k = 0; k < kBatchFrames; ++k)
            iSmoother.lowPass(iMap(oscillatorTick(lfo)), ioState);
    }
}

/// The first step of a block whose state outlives a batch. An audible batch
/// gets its lazy gain applied to the samples (gain 1 afterwards), so the
/// block's rings and feedback paths hold real levels, and ends any ring-out
/// (count -1). A silent batch rings out: when the count is negative, or
/// iRecount is set, it becomes iTail(); while it is above 0 the batch turns
/// into 64 audible zeros and the count drops by 64. Returns false when the
/// batch stays silent and the block has nothing to do.
template <class tTail>
bool startBatchOrRingOut(cAudioBatchBuffer& ioBatch, int& ioTailCount, bool iRecount, tTail iTail)
{
    if (!ioBatch.isSilent())
    {
        ioTailCount = -1;
        ioBatch.applyGain();
        return true;
    }
    if (ioTailCount < 0 || iRecount)
        ioTailCount = iTail();
    if (ioTailCount <= 0)
        return false;
    ioTailCount = std::max(0, ioTailCount - kBatchFrames);
    ioBatch.clear();
    ioBatch.setGain(1.0f);
    return true;
}

/// The last step of a block whose ring-out startBatchOrRingOut counts: while
/// it rings out (the count 0 or more) and the batch it made is still above
/// kRingOutLevel, one batch more. A tail the block cannot size in advance (a
/// filter's, a feedback loop's) thus ends when it has died away, not when a
/// count ran out with sound still in the state.
inline void ringOnWhileAudible(const cAudioBatchBuffer& iBatch, int iChannels, int& ioTailCount)
{
    if (ioTailCount >= 0 && ioTailCount < kBatchFrames && isStillRinging(iBatch, iChannels))
        ioTailCount = kBatchFrames;
}

} // namespace Block
