#pragma once
// The plug layer's side of the one rule for a continuous setting moved
// while sound plays (Block::cSettingGlide, BlockSystem/SettingGlide.h). A
// plug that derives what it plays from a setting at once (a gain, a curve,
// a threshold, a feedback) steps its output by the difference the two
// values make there, a click however smooth either side is; a table row
// hands it a host's value per host block. Such a plug keeps those settings
// here: each glides from where it stands to a new value over
// Block::kSettingGlideSeconds, one value per frame, and while any glides
// the plug runs its block in slices of its smallest step (a frame, or the
// group of frames its kernel takes at once), the settings advanced and its
// coefficients derived again before each slice. Bypassed or asleep, a
// glide under way goes on by the frames all the same (skip). A value set
// after the plug was skipped (or before it first ran), until it runs
// again, is taken at once, as a block takes a setting after a gap: no one
// heard the value it would glide from, and the sound that comes back plays
// at the new value from its first frame, bit for bit as held there.
//
// A corner frequency glides by ratio instead (glideByRatio): equal ratios
// per frame, as the ear and a filter's phase hear a corner. Glided evenly
// in Hz, a corner moved up from near a sound's frequency crosses it within
// the glide's first frames, and the band it splits off turns its phase as
// fast: the band's slope, and what a curve makes of it, overshoots both
// ends. By ratio the turn spreads over the whole glide.
//
// A setting set before the first Prepare is taken at once, and Prepare
// takes every target at once: there is nothing to glide from. Held, a
// setting is its value exactly and the plug runs its block in one piece,
// as it did before glides: what it plays is bit for bit what it played.
//
// One record per plug, used on the plug's audio thread (SetParam lands
// between two Process calls); nothing here allocates, locks or throws.
#include <algorithm>
#include <cmath>

#include "BlockSystem/SettingGlide.h"

template <int tCount>
class cPlugSettingGlides
{
public:
    /// The glides' length at the rate; every setting takes its target, and
    /// until the plug runs again a new value is taken at once.
    void prepare(float iSampleRate)
    {
        fPrepared = true;
        // The plug's sound starts afresh: no one heard the value a glide
        // would set out from, whatever the plug played before.
        fSkipped = true;
        for (int i = 0; i < tCount; ++i)
        {
            fGlides[i].prepare(iSampleRate);
            // One never set stays unknown: its first value is taken at once.
            if (fSet[i])
                fGlides[i].jump(fGlides[i].getTarget());
        }
    }

    /// A new value of setting iIndex: it glides there from where it stands
    /// (at once before the first Prepare, the first time and while the plug
    /// is skipped; once prepared, a value that is no finite number leaves
    /// it where it stands). True when it is taken at once: derive from it
    /// now; otherwise the slices of the next runs do.
    bool set(int iIndex, float iValue)
    {
        Block::cSettingGlide& glide = fGlides[iIndex];
        // A glide sets out from where the setting stands, by ratio too.
        fStood[iIndex] = value(iIndex);
        // Under a ratio glide the even glide stands elsewhere; a new target
        // no ratio goes to (0, below, too far) is glided to evenly from it,
        // so it sets out from where the setting stands: from the even one's
        // value it stepped there in a frame.
        if (fByRatio[iIndex] && fPrepared && glide.isGliding() && std::isfinite(iValue))
            glide.jump(fStood[iIndex]);
        fLinearFrom[iIndex] = glide.getValue();
        if (fPrepared && (!fSkipped || !std::isfinite(iValue)))
            glide.follow(iValue);
        else
            glide.jump(iValue);
        fSet[iIndex] = true;
        return !glide.isGliding();
    }

    /// Setting iIndex was set: until then the plug keeps its own default.
    bool has(int iIndex) const { return fSet[iIndex]; }
    /// Setting iIndex (a corner frequency) glides by equal ratios per frame
    /// between two positive values; between others, or to or from 0, it
    /// glides evenly.
    void glideByRatio(int iIndex) { fByRatio[iIndex] = true; }

    /// The value setting iIndex stands at: the target once it is held.
    float value(int iIndex) const
    {
        const Block::cSettingGlide& glide = fGlides[iIndex];
        const float linear = glide.getValue();
        if (!fByRatio[iIndex] || !glide.isGliding())
            return linear;
        const float from = fStood[iIndex];
        const float to = glide.getTarget();
        const float distance = to - fLinearFrom[iIndex];
        if (!(from > 0.0f && to > 0.0f && distance != 0.0f && std::isfinite(to / from)))
            return linear;
        // The share of the way the even glide has gone, as a ratio's power.
        const float share = (linear - fLinearFrom[iIndex]) / distance;
        return from * std::pow(to / from, share);
    }

    /// The plug was skipped since it last ran (or never ran): nothing it
    /// played since its settings' last values was heard.
    bool isSkipped() const { return fSkipped; }

    bool isGliding(int iIndex) const { return fGlides[iIndex].isGliding(); }
    bool isGliding() const
    {
        return std::any_of(fGlides, fGlides + tCount, [](const Block::cSettingGlide& iGlide) { return iGlide.isGliding(); });
    }

    /// iSlice(offset, frames) over iCount frames: in one piece while
    /// nothing glides; otherwise slice by slice of iStep frames, each
    /// after the glides have moved through it and iDerive() has derived
    /// from where they stand at its last frame, until the glides end (the
    /// slice of a glide's last frame derives from the targets exactly).
    template <class tDerive, class tSlice>
    void run(int iCount, int iStep, tDerive&& iDerive, tSlice&& iSlice)
    {
        fSkipped = false;
        int done = 0;
        while (done < iCount && isGliding())
        {
            const int frames = std::min(iStep, iCount - done);
            advance(frames);
            iDerive();
            iSlice(done, frames);
            done += frames;
        }
        if (done < iCount)
            iSlice(done, iCount - done);
    }

    /// The glides moved on by iCount frames the plug does not run (bypassed,
    /// asleep); iDerive() derives from where they stand when they moved.
    /// Until the next run, a new value is taken at once.
    template <class tDerive>
    void skip(int iCount, tDerive&& iDerive)
    {
        fSkipped = true;
        if (!isGliding())
            return;
        for (Block::cSettingGlide& glide : fGlides)
            glide.skip(iCount);
        iDerive();
    }

    /// The plug ran, but nothing of it was heard (asleep, its smoothers
    /// following the glides a slice at a time): as after skip, a new value
    /// is taken at once until the next run.
    void noteUnheard() { fSkipped = true; }

private:
    /// Each gliding setting moved through the next iFrames: it stands at
    /// their last.
    void advance(int iFrames)
    {
        for (Block::cSettingGlide& glide : fGlides)
            if (glide.isGliding())
            {
                glide.next();
                glide.skip(iFrames - 1);
            }
    }

    Block::cSettingGlide fGlides[tCount];
    bool fSet[tCount] = {};
    bool fByRatio[tCount] = {};
    /// Where a ratio glide set out: the value it stood at, and the even
    /// glide's value then.
    float fStood[tCount] = {};
    float fLinearFrom[tCount] = {};
    bool fPrepared = false;
    bool fSkipped = true;
};
