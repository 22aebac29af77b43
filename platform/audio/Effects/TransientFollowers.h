#pragma once
// The envelope-follower steps both transient shapers ("cTransientShaper" and
// "cTransientShaperFX") run per sample on their detector signal: the fast and
// slow attack followers' first stage, the ratio hold and the two sustain
// followers. Each step is the same float arithmetic in both blocks, in the
// same order, so their outputs stay bit for bit what they were.
//
// The attack followers' second stage is not here on purpose: the plain shaper
// adds the whole difference (a2 + (a1 - a2), which can round away from a1)
// where the FX shaper takes a1 itself.
//
// Threads: pure inline functions on the caller's state; the audio thread calls
// them; nothing allocates, locks or traces.

namespace Block {

/// One attack follower's first stage: rises at iAttack, falls at iRelease.
inline void followAttack(float iLevel, float& ioEnvelope, float iAttack, float iRelease)
{
    ioEnvelope += (iLevel - ioEnvelope) * (iLevel > ioEnvelope ? iAttack : iRelease);
}

/// The attack ratio held while it moves away from 1 in iSign's direction,
/// otherwise the held value, which then relaxes by iRelax per sample.
inline float holdRatio(float iRatio, float& ioHold, float iSign, float iRelax)
{
    float held;
    if ((iRatio - ioHold) * iSign >= 0.0f)
        ioHold = held = iRatio;
    else
        held = ioHold;
    ioHold *= iRelax;
    return held;
}

/// A two-stage sustain follower: rises at iRise towards the level, falls at
/// iFall towards 1.4 times it; the second stage jumps up and falls at iFall.
inline void followSustain(float iLevel, float& ioFirst, float& ioSecond, float iRise, float iFall)
{
    ioFirst += iLevel >= ioFirst ? (iLevel - ioFirst) * iRise : (1.4f * iLevel - ioFirst) * iFall;
    ioSecond = ioFirst >= ioSecond ? ioFirst : ioSecond + (1.4f * ioFirst - ioSecond) * iFall;
}

} // namespace Block
