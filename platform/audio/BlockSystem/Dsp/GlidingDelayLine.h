#pragma once
// A delay line whose delay moves while sound plays without a step: one ring
// of the line's full capacity, written a frame at a time, read a whole
// number of frames behind the write. A new delay does not restart the line:
// the read crossfades linearly from the old tap to the new one over the
// glide's frames (kSettingGlideSeconds), and both taps read the same kept
// past, so the new echo is the input as it really was, not zeros that cut in
// mid-cycle. A new delay while a crossfade runs waits for it to end and then
// starts its own from there: every frame is so a mix of two real taps whose
// shares sum to 1 (a third would need a third tap), and a move lands at most
// one glide late.
//
// A new delay while every frame the line could read from its old taps and
// its new one is silence (only zeros written since the line was last
// forgotten, or over the longest tap) is taken at once: there is nothing to
// glide from, and a sound that comes in the next frames plays at the new
// delay from its first frame, as a line held at it plays it.
//
// Held, a delay reads its one tap and nothing else, bit for bit what a ring
// of that length plays. A reset (forget) clears nothing: the ring counts the
// frames written since, and reads older frames as zeros, so the audio thread
// never sweeps the whole capacity. It keeps the delay: the line fills again
// from it, and a delay moved any time later has a real tap to glide from.
//
// setCapacity allocates (prepare); everything else runs on the owning
// block's audio thread and never allocates, locks or throws.
#include <algorithm>
#include <cstdint>
#include <memory>

namespace Block {

class cGlidingDelayLine
{
public:
    /// Allocates iCapacity (at least 2) frames, unless the line holds that
    /// many already, and glides over iGlideFrames (at least 1); the line
    /// holds nothing and its next delay is taken at once. The ring is not
    /// cleared: tap reads no frame before it is written (fWritten), so a
    /// sweep of seconds of frames at 192 kHz would buy nothing.
    void prepare(int32_t iCapacity, int32_t iGlideFrames)
    {
        const int32_t capacity = std::max(iCapacity, 2);
        if (!fRing || capacity != fCapacity)
            fRing = std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(capacity));
        fCapacity = capacity;
        fGlideFrames = std::max(iGlideFrames, 1);
        fInverseGlideFrames = 1.0f / static_cast<float>(fGlideFrames);
        fWrite = 0;
        forget();
        fKnown = false;
    }

    /// Every frame written so far reads as zero from now on; a crossfade
    /// ends at the delay asked last, which the line keeps. A new delay is
    /// taken at once until a frame that is not silence is written, and
    /// glides from it after.
    void forget()
    {
        fWritten = 0;
        fSilent = 0;
        fLeft = 0;
        fDelay = fPending;
    }

    /// The delay in whole frames: iDelay truncated, 1 for below 1 or no
    /// number, capacity - 1 at most; taken at once while the line holds
    /// nothing but silence within reach (see the head). Returns whether the
    /// whole frames differ from those asked before.
    bool setDelay(float iDelay)
    {
        int32_t frames = 1;
        if (!(iDelay >= 1.0f))
            frames = 1;
        else if (iDelay >= static_cast<float>(fCapacity))
            frames = fCapacity - 1;
        else
            frames = static_cast<int32_t>(iDelay);
        if (!fKnown)
        {
            const bool moved = frames != fPending;
            fDelay = fPending = frames;
            fLeft = 0;
            fKnown = true;
            return moved;
        }
        const bool moved = frames != fPending;
        fPending = frames;
        if (moved && (fSilent == fWritten || fSilent >= getLongestRead()))
        {
            fDelay = frames;
            fLeft = 0;
        }
        return moved;
    }

    /// The delay last asked for, in whole frames.
    int32_t getDelay() const { return fPending; }
    /// The frames the ring holds (the longest delay is one less).
    int32_t getCapacity() const { return fCapacity; }
    /// The longest delay any frame still reads from (a crossfade's old tap,
    /// the tap it goes to, one waiting).
    int32_t getLongestRead() const
    {
        const int32_t longest = std::max(fDelay, fPending);
        return fLeft > 0 ? std::max(longest, fFrom) : longest;
    }

    /// The frame iDelay writes back from the next write (1: the last frame
    /// written).
    float tap(int32_t iDelay) const
    {
        if (iDelay > fWritten)
            return 0.0f;
        const int32_t at = fWrite - iDelay;
        return fRing[static_cast<std::size_t>(at < 0 ? at + fCapacity : at)];
    }

    /// The line's output for this frame; a crossfade advances by it. Read
    /// before write() for a delay of the whole frames, after for one less.
    float read()
    {
        if (fLeft == 0)
        {
            if (fPending == fDelay)
                return tap(fDelay);
            fFrom = fDelay;
            fDelay = fPending;
            fLeft = fGlideFrames;
        }
        --fLeft;
        const float to = tap(fDelay);
        const float from = tap(fFrom);
        // The last frame of a crossfade is the new tap exactly.
        return fLeft == 0 ? to : to + (from - to) * (static_cast<float>(fLeft) * fInverseGlideFrames);
    }

    void write(float iValue)
    {
        fRing[static_cast<std::size_t>(fWrite)] = iValue;
        if (++fWrite == fCapacity)
            fWrite = 0;
        if (fWritten < fCapacity)
            ++fWritten;
        fSilent = iValue == 0.0f ? std::min(fSilent + 1, fCapacity) : 0;
    }

private:
    /// fCapacity frames; those not written since the last forget are never
    /// read.
    std::unique_ptr<float[]> fRing;
    int32_t fCapacity = 2;
    int32_t fWrite = 0;
    /// Frames written since the last forget, up to the capacity, and how
    /// many of the last of them are silence (at most fWritten).
    int32_t fWritten = 0;
    int32_t fSilent = 0;
    int32_t fGlideFrames = 1;
    float fInverseGlideFrames = 1.0f;
    /// The tap read (the one a crossfade goes to), the one a crossfade
    /// comes from, and the one asked for last.
    int32_t fDelay = 1;
    int32_t fFrom = 1;
    int32_t fPending = 1;
    int32_t fLeft = 0;
    bool fKnown = false;
};

} // namespace Block
