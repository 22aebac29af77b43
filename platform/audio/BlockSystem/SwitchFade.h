#pragma once
// The one rule for a switch made while sound plays: a block's "Enable", a
// selector's choice, a plug's "[enabled]" row. Taken in the batch it lands
// in, a switch makes a unit's output step from what it played to what it
// plays now, a click however smooth either side is. So a unit that heard or
// played sound in the batch before the switch (its input or its output above
// the ring-out level, kRingOutLevel) fades from its off side to its on side,
// or back, over kSwitchFadeSeconds from the first frame after the switch;
// the on side keeps running until its share has faded out. A switch that
// meets no sound (the unit asleep, or silent in and out) has nothing to step
// from and takes effect at once, as it always did, and so does a fade that
// silence meets; every frame between fades has a share of exactly 0 or 1.
//
// One record per switch, used on its unit's audio thread; nothing here
// allocates, locks or throws.
#include "BlockSystem/AudioBatchBuffer.h"

namespace Block {

/// How long a switch made during sound fades: 10 ms at every rate, so the
/// fade adds the same part to a signal's own steps at 192 kHz as at
/// 44.1 kHz (a fade of so many frames would add four times as much there,
/// where a signal steps a quarter as far from frame to frame).
constexpr float kSwitchFadeSeconds = 0.01f;

class cSwitchFade
{
public:
    /// The share's step per frame at the rate: 1 / (rate x kSwitchFadeSeconds),
    /// at least one frame. Recomputed only when the rate changes.
    void prepare(float iSampleRate);

    /// Whether the unit heard or played sound in the batch before the next
    /// one, for a switch there. A unit that was not run in the batch before
    /// (a gap) has nothing of its own before its next frame: heard(false);
    /// one that a switch woke in this batch (a selector's new choice) meets
    /// what it now hears: heard(true), a fade of silence being silence.
    void heard(bool iSound) { fAfterSound = iSound; }
    /// Whether a sample of the first iChannels channels of the batch, its
    /// gain applied, lies above kRingOutLevel (isStillRinging).
    static bool sounds(const cAudioBatchBuffer& iBatch, int iChannels);
    /// The same for iCount frames of one or two channels (iRight may be
    /// iLeft).
    static bool sounds(const float* iLeft, const float* iRight, int iCount);

    /// The switch as it stands from the next frame on. After sound, the on
    /// side's share moves towards it by a step per frame from where it
    /// stands (a switch back during a fade turns the fade round); otherwise
    /// the share is there at once.
    void follow(bool iOn);
    bool isOn() const { return fOn; }
    /// The share has yet to reach where the switch stands.
    bool isFading() const { return fShare != (fOn ? 1.0f : 0.0f); }
    /// A fade that set out from the off side runs. Where the off side is
    /// the input and the on side heard nothing of it while off, the on side
    /// then hears its input by the same shares, so that what it keeps of it
    /// (an echo, a voice's ring, a reverberation) starts from silence as its
    /// output does, not with the step the input makes where the on side
    /// starts hearing it, heard an echo later.
    bool fadesInput() const { return fFromOff; }
    /// The on side must be run: the switch is on, or its share fades out.
    bool runsOn() const { return fOn || fShare > 0.0f; }
    float getShare() const { return fShare; }

    /// The on side's share at each of the next iCount frames; advances by
    /// them. A fade ends exactly at 0 or 1, on the frame that gets there.
    void shares(float* oShares, int iCount);
    /// ioOn[k] := ioOn[k] x share[k] + iOff[k] x (1 - share[k]) for the
    /// iCount frames: each side exact where its share is 1.
    static void blend(float* ioOn, const float* iOff, const float* iShares, int iCount);
    /// The same over the first iChannels channels of two batches, their
    /// gains applied (a silent batch, and a channel iOff lacks, counts as
    /// zeros); ioOn's further channels are its own, scaled by its gain. Both
    /// silent stays silent; otherwise ioOn leaves with gain 1.
    static void blend(cAudioBatchBuffer& ioOn, const cAudioBatchBuffer& iOff, const float* iShares, int iChannels);

private:
    float fShare = 0.0f;
    float fStep = 1.0f;
    float fRate = 0.0f;
    bool fOn = false;
    bool fAfterSound = false;
    bool fFromOff = false;
};

} // namespace Block
