#pragma once
// The one rule for a continuous setting moved while sound plays: a mix, a
// level, a threshold, a filter's corner, a delay's time. Taken in the batch
// it lands in, a new value makes a unit's output step from what it played
// to what it plays now, a click however smooth either side is, and hosts
// move settings a value per host block (one frame apart, or thousands). So
// each such setting passes through a glide: from the frame after a move it
// goes linearly from where it stands to the new value over
// kSettingGlideSeconds, one value per frame; a new value during a glide
// sets out from where the glide stands. A setting the block meets first
// (its first batch, the first after a gap) is taken at once, and so is one
// that is no number, that a glide from no number would reach, or whose
// distance from where the setting stands is no float: there is nothing to
// glide from, or no number on the way.
//
// Held, a setting is its value exactly: every frame after a glide's last
// is the target itself, bit for bit, so a unit whose settings do not move
// plays what it played before glides existed.
//
// A block names its glides in its constructor (abcFilter::glideSetting);
// the base follows their keys once per batch before processFilter and
// takes the batch's values (takeBatch), which processFilter reads per frame
// with at(k), or as one value where movesInBatch() says nothing moves. The
// glide so goes on by a batch whether or not the block used it (switched
// off, ringing out). One record per setting, used on its unit's audio
// thread; nothing here allocates, locks or throws.
#include <cstdint>

#include "BlockSystem/AudioBatchBuffer.h"

namespace Block {

/// How long a setting glides to a new value: 10 ms at every rate, as a
/// switch fades (kSwitchFadeSeconds), so a move adds the same part to a
/// signal's own steps at 192 kHz as at 44.1 kHz.
constexpr float kSettingGlideSeconds = 0.01f;

/// The frames of a glide at iSampleRate: rate x kSettingGlideSeconds, at
/// least one (also for a rate that is no number).
int32_t settingGlideFrames(float iSampleRate);

class cSettingGlide
{
public:
    /// The frames of a glide at the rate (rate x kSettingGlideSeconds, at
    /// least one). A new rate also makes the next follow take its value at
    /// once.
    void prepare(float iSampleRate);
    /// The next follow takes its value at once.
    void forget() { fKnown = false; }

    /// The setting as it stands for the coming batch. A new value starts a
    /// glide there from where the value stands; the same value leaves the
    /// glide as it goes.
    void follow(float iTarget);
    /// Takes iTarget at once: no glide.
    void jump(float iTarget);

    /// A frame of the coming batch still moves (next() would not return
    /// the target).
    bool isGliding() const { return fLeft > 0; }
    /// The value of the last frame taken (the target once a glide ended).
    float getValue() const { return fValue; }
    float getTarget() const { return fTarget; }

    /// The value of the next frame; the glide advances by it. The last
    /// frame of a glide is the target exactly.
    float next()
    {
        if (fLeft > 0)
        {
            --fLeft;
            fValue = fLeft == 0 ? fTarget : fTarget - fDistance * (static_cast<float>(fLeft) * fInverseFrames);
        }
        return fValue;
    }
    /// The values of the next iCount frames; the glide advances by them.
    void values(float* oValues, int iCount);
    /// Advances by iCount frames without writing them.
    void skip(int iCount);

    /// follow(iTarget), then the values of the batch's kBatchFrames frames.
    void takeBatch(float iTarget);
    /// A frame of the batch taken moves: at(k) differs between frames.
    bool movesInBatch() const { return fMoves; }
    /// The value at frame iFrame of the batch taken (getValue() for every
    /// frame where nothing moves).
    float at(int iFrame) const { return fMoves ? fBatch[iFrame] : fValue; }
    /// The batch's values while it moves, else null.
    const float* batch() const { return fMoves ? fBatch : nullptr; }

private:
    float fValue = 0.0f;
    float fTarget = 0.0f;
    float fDistance = 0.0f;
    float fInverseFrames = 1.0f;
    float fRate = 0.0f;
    int32_t fFrames = 1;
    int32_t fLeft = 0;
    bool fKnown = false;
    bool fMoves = false;
    float fBatch[kBatchFrames] = {};
};

} // namespace Block
