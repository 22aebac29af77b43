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
// The attack's gain rule changes sides at the attack's centre (0.5): below
// it the attack ratio only cuts (a gain of at most 1), at and above it only
// boosts (at least 1), and the followers swap speeds. Held on either side,
// the rule is the side's own; glided across the centre, the ratio there is
// not 1 (the followers ran at other speeds until then), so taking the new
// side's rule in one frame would step the gain by the ratio's distance from
// 1. cCentreCrossing fades the old side's rule into the new side's instead,
// by the switch's rule (cSwitchFade: kSwitchFadeSeconds, a share a frame,
// turned round from where it stands by a crossing back); each side keeps
// its own held ratio while both run. A shaper cleared, woken, prepared or
// played after a gap takes its side at once: it has no old side of its own.
//
// The hold time ("AttackDecayEnvTime") picks a rule too. Above 0 the attack
// ratio is held and relaxes over the hold time, and a hold time near 0
// gives the ratio as it is, on either side of 1; at 0 the hold is off and
// the gain never crosses 1 against the attack's side. So the rule jumps at
// 0, by the ratio's distance from 1. Held on or off, a shaper plays its
// rule bit for bit; a hold time moved to or from 0 fades one rule into the
// other from the move on (a cRuleFade of its own, following where the hold
// time heads), the hold relaxing at the hold time moved to as it fades in,
// at the last one above 0 as it fades out: gliding through the hold times
// near 0, it would let go of what it holds within a few frames. A hold
// that comes on starts from the unheld rule's bound (a gain of 1).
//
// Threads: pure inline functions and one record per shaper on the caller's
// state; the audio thread calls them; nothing allocates, locks or traces.
#include "BlockSystem/AudioBatchBuffer.h"
#include "BlockSystem/SwitchFade.h"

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

/// A fade from one rule of a shaper's gain into another, after what picks
/// the rule (the attack's side of its centre, the hold on or off) changed
/// while sound plays: the share of the rule followed, frame by frame, by the
/// switch's rule (cSwitchFade), turned round from where it stands by a
/// change back. After forget() the next change is taken at once.
class cRuleFade
{
public:
    void prepare(float iSampleRate) { fFade.prepare(iSampleRate); }
    void forget()
    {
        fFade.heard(false);
        fHeard = false;
    }
    /// Whether the rule followed is the "on" one, and whether the fade runs.
    bool isOn() const { return fFade.isOn(); }
    bool isFading() const { return fFade.isFading(); }
    /// Whether following iOn would turn the rule with sound heard (fade
    /// from the other, not take it at once).
    bool turns(bool iOn) const { return fHeard && iOn != fFade.isOn(); }

    /// The frames iBegin to iEnd (excluded) follow the "on" rule (iOn) or
    /// the other. Returns whether they fade between the two; blend() then
    /// gives each frame's gain.
    bool follow(bool iOn, int iBegin, int iEnd)
    {
        fFade.follow(iOn);
        fFade.heard(true);
        fHeard = true;
        if (!fFade.isFading())
            return false;
        fFade.shares(fShares + iBegin, iEnd - iBegin);
        if (!iOn)
            for (int k = iBegin; k < iEnd; ++k)
                fShares[k] = 1.0f - fShares[k];
        return true;
    }
    /// Frame iFrame's gain from the gains of the rule followed (iMine) and
    /// of the rule left (iOther): iMine alone once the fade ended.
    float blend(float iMine, float iOther, int iFrame) const
    {
        const float share = fShares[iFrame];
        return share == 1.0f ? iMine : iOther + (iMine - iOther) * share;
    }

private:
    cSwitchFade fFade;
    bool fHeard = false;
    /// The share of the rule followed at each frame of the batch.
    float fShares[kBatchFrames] = {};
};

/// Which side of the attack's centre a shaper's gain rule stands on, and the
/// fade between the two sides' rules after the attack crossed the centre.
class cCentreCrossing
{
public:
    /// What a shaper's hold holds: the attack ratio, which its scale turns
    /// into the gain (the plain shaper's), or the ratio scaled, the gain
    /// itself (the FX shaper's).
    enum class eHeld
    {
        kRatio,
        kGain
    };
    explicit cCentreCrossing(eHeld iHeld) : fHeld(iHeld) {}

    /// The fade's length at the rate (kSwitchFadeSeconds).
    void prepare(float iSampleRate) { fSides.prepare(iSampleRate); }
    /// The next follow takes its side at once (the shaper's followers were
    /// cleared, or it plays after a gap).
    void forget() { fSides.forget(); }

    /// The side the frames iBegin to iEnd (excluded) stand on: iSign +1 at
    /// or above the centre, -1 below. ioHold is the held value of the side
    /// the shaper stood on and leaves as iSign's side's (a side just left
    /// keeps its own in otherHold()). iScale is the scale of the ratio (a
    /// compensation) at the frame before, which a side just left keeps in
    /// otherScale(): the scale goes on moving with the attack towards the
    /// new side's, and would take the old rule with it, beyond where the
    /// old rule was at the centre. Returns whether the frames fade between
    /// the sides; blend() then gives each frame's gain.
    bool follow(float iSign, float& ioHold, float iScale, int iBegin, int iEnd)
    {
        const bool above = iSign > 0.0f;
        if (above != fSides.isOn())
        {
            if (fSides.isFading())
            {
                // A crossing back turns the fade round: the side returned
                // to takes back its own held value. A held ratio, kept at
                // the scale the side was left at, comes back at the scale
                // of now, holding the same gain: taken as it was, a host
                // moving the attack to and fro across the centre would
                // shrink or grow it by the two scales' ratio each time.
                const float back = fHeld == eHeld::kRatio ? fOtherHold * (fOtherScale / iScale) : fOtherHold;
                fOtherHold = ioHold;
                ioHold = back;
            }
            else
                fOtherHold = ioHold;
            fOtherScale = iScale;
        }
        return fSides.follow(above, iBegin, iEnd);
    }
    /// Whether follow(iSign) would change sides with sound heard.
    bool turns(float iSign) const { return fSides.turns(iSign > 0.0f); }
    /// The held ratio of the side the fade leaves.
    float& otherHold() { return fOtherHold; }
    /// The ratio's scale of the side the fade leaves, as it left.
    float otherScale() const { return fOtherScale; }
    /// Frame iFrame's gain from the gains of the side followed (iMine) and
    /// of the side left (iOther): iMine alone once the fade ended.
    float blend(float iMine, float iOther, int iFrame) const { return fSides.blend(iMine, iOther, iFrame); }

private:
    eHeld fHeld;
    /// "On" is the side at or above the centre.
    cRuleFade fSides;
    float fOtherHold = 1.0f;
    float fOtherScale = 1.0f;
};

} // namespace Block
