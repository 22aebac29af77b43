/*
 * Supplies what the distortion plugs share: one-pole filters, a core with the band split and curve
 * constants, three atan bands and the parameter slots. Parameters other than shape pass through
 * the glides into the core's fields, where a real change sets fDirty, and deriveFromGlides then
 * has the derived values computed. A band's design sets targets and its step runs smoothers
 * towards them, with cAEBandAmountGlide handling an amount that moves after they had arrived.
 * Signal and smoother states are kept apart, so a band can drop its sound and keep its settings.
 */
#include "PlugChain/DistortionBands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr float kBandsTwoPi = 6.2831852f;

/// exp(-2 pi f / R) with f limited to 0 .. 0.499 R.
float poleOf(float iFreq, float iRate)
{
    const float f = std::clamp(iFreq, 0.0f, 0.499f * iRate);
    return std::exp(-kBandsTwoPi * f / iRate);
}

/// 1 - exp(-2 pi min(f / R, 0.49999)), f at least 0.
float splitCoef(float iFreq, float iRate)
{
    return 1.0f - std::exp(-kBandsTwoPi * std::min(std::max(iFreq, 0.0f) / iRate, 0.49999f));
}

/// What a band derives from its amount, computed alike by a design and,
/// while the amount moves, per sample (cAEBandAmountGlide).
sAEBandSettings halfWaveSettings(float iAmount)
{
    // Drive times level is iAmount + 1, so the straight part of each stage has a gain of 1 to 2
    // for amounts from 0 to 1: amount 0 gives 0.3 and 3.33, amount 1 gives 6.03 and 0.33.
    const float e = static_cast<float>(0.3 * std::exp(3.0 * iAmount));
    return {e, (iAmount + 1.0f) / e, 1.0f};
}

sAEBandSettings slewSettings(float iAmount, float iRate)
{
    // The third value is what the accumulator keeps per sample. Its exponent is halvings per
    // second over the rate, so the decay lasts equally long at every rate: 1 halving per second at
    // amount 0, 1337.5 at amount 1.
    const double e = 0.3 * std::exp(5.0 * iAmount);
    const double amt = iAmount;
    return {static_cast<float>(std::pow(10.0, 1.0 + 0.5 * iAmount) * e),
            static_cast<float>(std::pow(10.0, (4.0 * amt * amt - 14.0 * amt) / 20.0) * (amt + 1.2 + 4.0 * amt * amt) *
                               0.125 / e),
            std::pow(0.5f, (4050.0f * 0.33f * iAmount + 1.0f) / iRate)};
}

sAEBandSettings integratorSettings(float iAmount, float iRate)
{
    const double e = 0.03 * std::exp(2.0 * iAmount);
    // r is the rate over 44100. The drive is divided by it and the level multiplied by it, since
    // at 88200 Hz twice as many samples add up in the integrator and each difference is about half
    // as large; their product stays 0.5 * iAmount + 1.2.
    const float r = iRate * 2.2675737e-5f;
    const float leak = std::max(0.0f, 1.0f - std::pow(0.5f, (25.0f * iAmount + 1.0f) / 44100.0f));
    return {static_cast<float>(e / r), static_cast<float>((0.5 * iAmount + 1.2) / e * r), 1.0f - std::pow(leak, r)};
}

/// How near its target a smoother stands when it has arrived: its own
/// rounding, well below anything heard when a band hands over there.
constexpr float kStandsWithin = 1e-5f;
/// How near its amount a moving band's smoothed amount has arrived.
constexpr float kAmountArrivedWithin = 1e-6f;

struct sParamSpec
{
    const char* fName;
    float fMin;
    float fMax;
    const char* fFormat; ///< nullptr: no text
};

// Keep the names in strcmp order, capitals before small letters, because GetParamIndex does a
// binary search. The position is also the parameter index, and shape has to stay last: SetParam
// takes every index below kShape as one that glides.
constexpr sParamSpec kParams[cAEDistortionCore::kParamCount] = {
    {"amount", 0.0f, 100.0f, "%.0f"},     {"distDB", -100.0f, 100.0f, "%.2f"},  {"distLP", 20.0f, 20000.0f, "%.0f"},
    {"highFreq", 20.0f, 20000.0f, "%.0f"}, {"lowFreq", 20.0f, 20000.0f, "%.0f"}, {"mix", 0.0f, 100.0f, "%.0f"},
    {"passDB", -100.0f, 100.0f, "%.2f"},  {"refLevel", -100.0f, 100.0f, "%.2f"}, {"shape", 0.0f, 3.0f, nullptr}};

} // namespace

// --- One-pole section ----------------------------------------------------------

void cAEOnePoleSection::clear()
{
    fY1[0] = fY1[1] = 0.0f;
    fX1[0] = fX1[1] = 0.0f;
}

// The comparison is negated so that a NaN state counts as not settled; written with > it would
// pass as quiet.
bool cAEOnePoleSection::settled(float iLimit) const
{
    for (int ch = 0; ch < 2; ++ch)
        if (!(std::fabs(fY1[ch]) <= iLimit && std::fabs(fX1[ch]) <= iLimit))
            return false;
    return true;
}

// True when one more step at the target would give exactly the same y, or when y is within 1e-5 of
// the target in proportion. For a target of 0 the second test asks for exactly 0.
bool cAEOnePoleSection::standsAt(float iTarget, int iChannel) const
{
    // Fed its target, a smoother comes to rest where its rounding holds
    // it: a step of ulp / (1 - a) and more away at a slow pole.
    const float y = fY1[iChannel];
    const bool still = fX1[iChannel] == iTarget && fA * y + fB * iTarget + fC * iTarget == y;
    return still || std::fabs(y - iTarget) <= kStandsWithin * std::fabs(iTarget);
}

// Moves a smoother on as if it had been fed iX for iSteps samples. Real steps come first, at most
// kMostCatchUpSteps, and end early once y rests or is NaN, since more of them would change
// nothing.
void cAEOnePoleSection::catchUp(float iX, int iChannel, int64_t iSteps)
{
    int64_t left = iSteps;
    for (; left > 0 && iSteps - left < kMostCatchUpSteps; --left)
    {
        const float before = fY1[iChannel];
        const bool held = fX1[iChannel] == iX;
        step(iX, iChannel);
        if ((held && fY1[iChannel] == before) || std::isnan(fY1[iChannel]))
            return;
    }
    // The rest: with the input held, y moves towards (b + c) x / (1 - a).
    if (left > 0 && fA < 1.0f)
    {
        const double a = fA;
        const double end = (static_cast<double>(fB) + static_cast<double>(fC)) * iX / (1.0 - a);
        // Each step multiplies the distance to the end by a, so the rest is one power: a = 0.99
        // with 100 steps left keeps 0.366 of the distance. An a of 1 has no such end, hence the
        // test on fA.
        fY1[iChannel] = static_cast<float>(end + (fY1[iChannel] - end) * std::pow(a, static_cast<double>(left)));
    }
}

// fB + fC = (1 - fA) * 0.89285713 * 1.12 = 1 - fA, so a constant input comes out unchanged. The
// smoothers rely on this to arrive at their targets.
void cAEOnePoleSection::designLowPassZ(float iFreq, float iRate)
{
    fA = poleOf(iFreq, iRate);
    fB = (1.0f - fA) * 0.89285713f;
    fC = 0.12f * fB;
}

// fB and fC cancel, so a constant input dies away to 0, and the gain at half the sample rate is 2
// fB / (1 + fA) = 1.
void cAEOnePoleSection::designHighPass(float iFreq, float iRate)
{
    fA = poleOf(iFreq, iRate);
    fB = (1.0f + fA) * 0.5f;
    fC = -fB;
}

// The gain at 0 Hz is (fB + fC) / (1 - fA) = 1 / d, the gain asked for: 9 dB gives d = 0.355 and
// 2.82. At 0 dB pole and zero meet and the section passes its input. iFreq must be above 0, or fB
// becomes 0 / 0.
void cAEOnePoleSection::designLowShelf(float iFreq, float iGainDb, float iRate)
{
    const float f = std::clamp(iFreq, 0.0f, 0.499f * iRate);
    const float d = static_cast<float>(std::pow(10.0, -iGainDb / 20.0));
    const float pole = iGainDb >= 0.0f ? f : f * d;
    const float zero = iGainDb >= 0.0f ? f / d : f;
    fA = std::exp(-kBandsTwoPi * pole / iRate);
    const float o = std::exp(-kBandsTwoPi * zero / iRate);
    fB = (1.0f - fA) / (d * std::fabs(o - 1.0f));
    fC = -o * fB;
}

// --- Core ----------------------------------------------------------------------

float cAEDistortionCore::rate() const
{
    return std::isfinite(fSampleRate) && fSampleRate > 0.0f ? fSampleRate : 44100.0f;
}

float cAEDistortionCore::amount() const
{
    return std::clamp(fAmount, 0.0f, 100.0f);
}

float cAEDistortionCore::dbToGain(float iDb)
{
    const float db = std::clamp(iDb, -kMaxDistortionDb, kMaxDistortionDb);
    return std::exp(db * 0.05f * std::log(10.0f));
}

void cAEDistortionCore::computeSplit()
{
    const float r = rate();
    fLowCoef = splitCoef(fLowFreq, r);
    fHighCoef = splitCoef(std::max(fLowFreq, fHighFreq), r);
    fLpCoef = splitCoef(fDistLP, r);
}

float cAEDistortionCore::midSumShift(float iLowCoef, float iHighCoef, int iChannel) const
{
    // Per sample, x - low = (change of low) / lowCoef and mid = x - low -
    // (change of mid) / highCoef: summed over time the middle band is
    // (1 / lowCoef - 1) low - mid / highCoef and a constant. Moved corners
    // weigh the same states anew.
    if (!(iLowCoef > 0.0f && iHighCoef > 0.0f && fLowCoef > 0.0f && fHighCoef > 0.0f))
        return 0.0f;
    // This is the sum at the core's present coefficients less the sum at the passed ones; the - 1
    // cancels.
    const float shift = fLowState[iChannel] * (1.0f / fLowCoef - 1.0f / iLowCoef) -
                        fMidState[iChannel] * (1.0f / fHighCoef - 1.0f / iHighCoef);
    return std::isfinite(shift) ? shift : 0.0f;
}

void cAEDistortionCore::computeCurveConstants()
{
    const float a = amount();
    const float g = fRefGain;
    switch (fShape)
    {
    case 0:
    {
        // v runs from 0.5 at amount 0 to 25 at amount 100. The root is used from v = 1 up, where
        // it starts at 1 and so joins without a step; at v = 2/3 its divisor would be 0.
        const float v = 0.5f * std::exp(a / 100.0f * std::log(50.0f));
        fK1 = v;
        fK3 = (v >= 1.0f ? std::sqrt(v / (3.0f * v - 2.0f)) : 1.0f) / g;
        break;
    }
    case 1:
    {
        const float w = std::exp(-0.013f * a * std::log(100.0f));
        fK1 = w;
        fK2 = w / 3.0f;
        fK3 = 1.7320508f * (w + 1.0f) * (w + 1.0f) / (w + 3.0f) / g;
        fK4 = fK3 * fK2 / (fK2 + w);
        break;
    }
    case 2:
    {
        const float w = std::exp(a / 100.0f * std::log(12.0f));
        fK1 = 0.2f * w * g;
        fK3 = 0.707f / g;
        break;
    }
    case 3:
    {
        const float v = std::exp((6.0f - 0.06f * a) * std::log(2.0f));
        fK1 = v * g;
        fK3 = std::sqrt(2.0f * v * v / ((2.0f * v + 1.0f) * (v + 1.0f))) / v / g;
        break;
    }
    default:
        break;
    }
}

bool cAEDistortionCore::statesSettled() const
{
    for (int ch = 0; ch < 2; ++ch)
        for (float s : {fLowState[ch], fMidState[ch], fLpState[ch]})
            if (!(std::fabs(s) <= kSettledLimit))
                return false;
    return true;
}

void cAEDistortionCore::zeroStates()
{
    for (int ch = 0; ch < 2; ++ch)
        fLowState[ch] = fMidState[ch] = fLpState[ch] = 0.0f;
}

void cAEDistortionCore::prepare(float iSampleRate, int32_t iBlockSize, bool iStereo)
{
    if (iSampleRate != fSampleRate || iBlockSize != fBlockSize)
    {
        fSampleRate = iSampleRate;
        fBlockSize = iBlockSize;
        fDirty = true;
    }
    fStereo = iStereo;
    zeroStates();
}

void cAEDistortionCore::noteBlockSize(int32_t iCount)
{
    if (iCount != fBlockSize)
    {
        fBlockSize = iCount;
        fDirty = true;
    }
}

// After a mono block the right channel takes the left's states, so a later stereo block starts
// both from the same place.
void cAEDistortionCore::finishBlock(bool iMono)
{
    for (int ch = 0; ch < 2; ++ch)
    {
        fLowState[ch] = guardDenormal(fLowState[ch]);
        fMidState[ch] = guardDenormal(fMidState[ch]);
        fLpState[ch] = guardDenormal(fLpState[ch]);
    }
    if (iMono)
    {
        fLowState[1] = fLowState[0];
        fMidState[1] = fMidState[0];
        fLpState[1] = fLpState[0];
    }
}

// --- Band processors -------------------------------------------------------------

void cAEBandAmountGlide::design(float iRate, float iAmount, const bool iStood[2])
{
    fSmoother.designLowPassZ(50.0f, iRate);
    // A channel starts an amount glide only if its smoothers had arrived; one still under way, as
    // after clear(), keeps them, and one already gliding goes on from where it is. The first
    // design has no old amount to start from. fAmount is overwritten after the loop because the
    // glide starts at its old value.
    if (fKnown && iAmount != fAmount)
        for (int ch = 0; ch < 2; ++ch)
            if (!fMoving[ch] && iStood[ch])
            {
                fMoving[ch] = true;
                fSmoother.fY1[ch] = fSmoother.fX1[ch] = fAmount;
            }
    fAmount = iAmount;
    fKnown = true;
}

// A glide ends only when the amount has arrived and the band's own smoothers, which step all the
// while, stand at their targets too, so the handover makes no jump. The absolute limit serves an
// amount of 0, where a limit in proportion would be 0.
void cAEBandAmountGlide::land(bool iStands, int iChannel)
{
    if (iStands && (fSmoother.standsAt(fAmount, iChannel) ||
                    std::fabs(fSmoother.fY1[iChannel] - fAmount) <= kAmountArrivedWithin))
        fMoving[iChannel] = false;
}

bool cAEHalfWaveAtanBand::smoothersStand(int iChannel) const
{
    return fSDrive.standsAt(fDriveTarget, iChannel) && fSTrim.standsAt(fTrimTarget, iChannel);
}

void cAEHalfWaveAtanBand::design(float iRate, float iAmount)
{
    // This has to come first: the lines below replace the targets and poles that smoothersStand()
    // compares with.
    const bool stood[2] = {smoothersStand(0), smoothersStand(1)};
    fGlide.design(iRate, iAmount, stood);
    const sAEBandSettings settings = halfWaveSettings(iAmount);
    fDriveTarget = settings.fDrive;
    fTrimTarget = settings.fLevel;
    fHp1.designHighPass(25.0f, iRate);
    fHp2.designHighPass(7.0f + 50.0f * iAmount, iRate);
    fLp.designLowPassZ(9000.0f - 5000.0f * iAmount, iRate);
    fSDrive.designLowPassZ(50.0f, iRate);
    fSTrim.designLowPassZ(50.0f, iRate);
}

float cAEHalfWaveAtanBand::step(float iX, int iChannel)
{
    const sAEBandSettings settings =
        fGlide.next({fSDrive.step(fDriveTarget, iChannel), fSTrim.step(fTrimTarget, iChannel), 1.0f}, iChannel,
                    halfWaveSettings, [&] { return smoothersStand(iChannel); });
    const float g = settings.fDrive;
    const float t = settings.fLevel;
    // Each stage inverts and bends only the half above 0: at g = 6, x = -0.5 gives 3 and atan(3) =
    // 1.25, while x = 0.5 stays at -3. The second inversion brings the sign back and bends the
    // other half. The high-pass after each stage takes out the constant offset that such one-sided
    // bending leaves.
    float u = -g * iX;
    if (u >= 0.0f)
        u = std::atan(u);
    const float v = fHp1.stepGuarded(t * u, iChannel);
    float w = -g * v;
    if (w >= 0.0f)
        w = std::atan(w);
    const float z = fHp2.stepGuarded(t * w, iChannel);
    return fLp.step(z, iChannel);
}

void cAEHalfWaveAtanBand::clear()
{
    for (cAEOnePoleSection* s : {&fHp1, &fHp2, &fLp, &fSDrive, &fSTrim})
        s->clear();
    fGlide.stop();
}

bool cAEHalfWaveAtanBand::signalSettled(float iLimit) const
{
    return fHp1.settled(iLimit) && fHp2.settled(iLimit) && fLp.settled(iLimit);
}

// Unlike clear(), this leaves the smoothers and the glide where they are, so the settings do not
// have to run up from 0 again.
void cAEHalfWaveAtanBand::clearSignal()
{
    for (cAEOnePoleSection* s : {&fHp1, &fHp2, &fLp})
        s->clear();
}

void cAEHalfWaveAtanBand::catchUpSmoothers(int iChannels, int64_t iSteps)
{
    for (int ch = 0; ch < iChannels; ++ch)
    {
        fSDrive.catchUp(fDriveTarget, ch, iSteps);
        fSTrim.catchUp(fTrimTarget, ch, iSteps);
    }
    fGlide.stop();
}

cAESlewAtanBand::cAESlewAtanBand()
{
    // The only allocation: the rings hold the 9 samples the interpolation
    // can reach and are never resized on the audio thread.
    for (cPow2RingBuffer& ring : fRings)
        ring.resize(16);
}

bool cAESlewAtanBand::smoothersStand(int iChannel) const
{
    return fSDrive.standsAt(fDriveTarget, iChannel) && fSOutput.standsAt(fOutputTarget, iChannel) &&
           fSDecay.standsAt(fDecayTarget, iChannel);
}

void cAESlewAtanBand::design(float iRate, float iAmount)
{
    const bool stood[2] = {smoothersStand(0), smoothersStand(1)};
    fGlide.design(iRate, iAmount, stood);
    fRate = iRate;
    const sAEBandSettings settings = slewSettings(iAmount, iRate);
    fDriveTarget = settings.fDrive;
    fOutputTarget = settings.fLevel;
    fDecayTarget = settings.fKeep;
    // The delay is the rate over 44100, in samples, so it spans the same time at every rate, and
    // fScale weighs the atan by the samples in that span: 96000 Hz gives 2.18 samples and 0.46.
    fDelay = iRate * 2.2675737e-5f;
    fScale = 1.0f / fDelay;
    fHp.designHighPass(20.0f, iRate);
    fSDrive.designLowPassZ(50.0f, iRate);
    fSOutput.designLowPassZ(50.0f, iRate);
    fSDecay.designLowPassZ(50.0f, iRate);
}

float cAESlewAtanBand::step(float iX, int iChannel)
{
    const sAEBandSettings settings = fGlide.next(
        {fSDrive.step(fDriveTarget, iChannel), fSOutput.step(fOutputTarget, iChannel),
         fSDecay.step(fDecayTarget, iChannel)},
        iChannel, [this](float iAmount) { return slewSettings(iAmount, fRate); },
        [&] { return smoothersStand(iChannel); });
    const float w = settings.fDrive * iX;
    cPow2RingBuffer& ring = fRings[iChannel];
    int32_t& pos = fPos[iChannel];
    pos = (pos + 1) & ring.fMask;
    ring.at(pos) = w;
    const int32_t i = static_cast<int32_t>(fDelay);
    const float t = fDelay - static_cast<float>(i);
    const int32_t base = pos - i;
    const float d = interpolateCubic(t, ring.at(base + 1), ring.at(base), ring.at(base - 1), ring.at(base - 2));
    float& acc = fAcc[iChannel];
    // atan holds each addition below pi / 2 times fScale however fast w jumps, which limits the
    // slope of acc; the decay after it lets acc drift back to 0.
    acc += std::atan(w - d) * fScale;
    acc *= settings.fKeep;
    return fHp.stepGuarded(settings.fLevel * acc, iChannel);
}

void cAESlewAtanBand::clear()
{
    fAcc[0] = fAcc[1] = 0.0f;
    for (cAEOnePoleSection* s : {&fHp, &fSDrive, &fSOutput, &fSDecay})
        s->clear();
    for (cPow2RingBuffer& ring : fRings)
        std::fill(ring.fStorage, ring.fStorage + ring.getSize(), 0.0f);
    fGlide.stop();
}

bool cAESlewAtanBand::signalSettled(float iLimit) const
{
    for (int ch = 0; ch < 2; ++ch)
    {
        if (!(std::fabs(fAcc[ch]) <= iLimit))
            return false;
        const cPow2RingBuffer& ring = fRings[ch];
        if (!std::all_of(ring.fStorage, ring.fStorage + ring.getSize(),
                         [iLimit](float iValue) { return std::fabs(iValue) <= iLimit; }))
            return false;
    }
    return fHp.settled(iLimit);
}

void cAESlewAtanBand::clearSignal()
{
    fAcc[0] = fAcc[1] = 0.0f;
    fHp.clear();
    for (cPow2RingBuffer& ring : fRings)
        std::fill(ring.fStorage, ring.fStorage + ring.getSize(), 0.0f);
}

void cAESlewAtanBand::catchUpSmoothers(int iChannels, int64_t iSteps)
{
    for (int ch = 0; ch < iChannels; ++ch)
    {
        fSDrive.catchUp(fDriveTarget, ch, iSteps);
        fSDecay.catchUp(fDecayTarget, ch, iSteps);
        fSOutput.catchUp(fOutputTarget, ch, iSteps);
    }
    fGlide.stop();
}

bool cAEIntegratorAtanBand::smoothersStand(int iChannel) const
{
    return fSDrive.standsAt(fDriveTarget, iChannel) && fSOutput.standsAt(fOutputTarget, iChannel) &&
           fSLeak.standsAt(fLeakTarget, iChannel);
}

void cAEIntegratorAtanBand::design(float iRate, float iAmount)
{
    const bool stood[2] = {smoothersStand(0), smoothersStand(1)};
    fGlide.design(iRate, iAmount, stood);
    fRate = iRate;
    const sAEBandSettings settings = integratorSettings(iAmount, iRate);
    fDriveTarget = settings.fDrive;
    fOutputTarget = settings.fLevel;
    fLeakTarget = settings.fKeep;
    fLp.designLowPassZ(20000.0f - 12000.0f * iAmount, iRate);
    // Runs from 5 Hz and 0 dB at amount 0, where the shelf passes its input, to 355 Hz and 9 dB at
    // amount 1; the added 5 keeps the frequency above 0, as designLowShelf needs.
    fShelf.designLowShelf(350.0f * iAmount + 5.0f, 9.0f * iAmount, iRate);
    fSDrive.designLowPassZ(50.0f, iRate);
    fSOutput.designLowPassZ(50.0f, iRate);
    fSLeak.designLowPassZ(50.0f, iRate);
}

float cAEIntegratorAtanBand::step(float iX, int iChannel)
{
    const sAEBandSettings settings = fGlide.next(
        {fSDrive.step(fDriveTarget, iChannel), fSOutput.step(fOutputTarget, iChannel),
         fSLeak.step(fLeakTarget, iChannel)},
        iChannel, [this](float iAmount) { return integratorSettings(iAmount, fRate); },
        [&] { return smoothersStand(iChannel); });
    // A leaky sum goes through atan and is then differenced. While the sum is small, atan is
    // nearly straight, the difference undoes the sum and the gain is near drive times level; slow,
    // loud input builds up a large sum and is flattened.
    float& acc = fAcc[iChannel];
    acc += settings.fDrive * iX;
    acc *= settings.fKeep;
    const float s = std::atan(acc);
    const float delta = s - fPrev[iChannel];
    fPrev[iChannel] = s;
    return fShelf.step(fLp.step(delta * settings.fLevel, iChannel), iChannel);
}

void cAEIntegratorAtanBand::clear()
{
    fAcc[0] = fAcc[1] = 0.0f;
    fPrev[0] = fPrev[1] = 0.0f;
    for (cAEOnePoleSection* s : {&fLp, &fShelf, &fSDrive, &fSOutput, &fSLeak})
        s->clear();
    fGlide.stop();
}

bool cAEIntegratorAtanBand::signalSettled(float iLimit) const
{
    for (int ch = 0; ch < 2; ++ch)
        if (!(std::fabs(fAcc[ch]) <= iLimit && std::fabs(fPrev[ch]) <= iLimit))
            return false;
    return fLp.settled(iLimit) && fShelf.settled(iLimit);
}

// fAcc and fPrev go to 0 together, as atan(0) is 0 and the next delta then starts from rest. An
// fPrev left at 1 would put a jump of about -1 into the next sample.
void cAEIntegratorAtanBand::clearSignal()
{
    fAcc[0] = fAcc[1] = 0.0f;
    fPrev[0] = fPrev[1] = 0.0f;
    fLp.clear();
    fShelf.clear();
}

void cAEIntegratorAtanBand::catchUpSmoothers(int iChannels, int64_t iSteps)
{
    for (int ch = 0; ch < iChannels; ++ch)
    {
        fSDrive.catchUp(fDriveTarget, ch, iSteps);
        fSLeak.catchUp(fLeakTarget, ch, iSteps);
        fSOutput.catchUp(fOutputTarget, ch, iSteps);
    }
    fGlide.stop();
}

// --- Shared parameter slots -----------------------------------------------------

abcAEDistortionPlug::abcAEDistortionPlug()
{
    for (const int corner : {cAEDistortionCore::kDistLP, cAEDistortionCore::kHighFreq, cAEDistortionCore::kLowFreq})
        fGlides.glideByRatio(corner);
}

int abcAEDistortionPlug::GetParamIndex(const char* iName)
{
    if (iName == nullptr)
        return -1;
    const auto* end = kParams + cAEDistortionCore::kParamCount;
    const auto* found = std::lower_bound(kParams, end, iName, [](const sParamSpec& iSpec, const char* iKey) {
        return std::strcmp(iSpec.fName, iKey) < 0;
    });
    // lower_bound gives the first name not below the key, so equality is tested again: "dist"
    // lands on distDB and returns -1.
    return found != end && std::strcmp(found->fName, iName) == 0 ? static_cast<int>(found - kParams) : -1;
}

void abcAEDistortionPlug::GetParamRange(int iIndex, float& oMin, float& oMax)
{
    if (iIndex < 0 || iIndex >= cAEDistortionCore::kParamCount)
        return;
    oMin = kParams[iIndex].fMin;
    oMax = kParams[iIndex].fMax;
}

bool abcAEDistortionPlug::GetParamText(int iIndex, float iValue, std::string& oText)
{
    if (iIndex < 0 || iIndex >= cAEDistortionCore::kParamCount || kParams[iIndex].fFormat == nullptr)
        return false;
    char text[64];
    std::snprintf(text, sizeof(text), kParams[iIndex].fFormat, static_cast<double>(iValue));
    oText = text;
    return true;
}

void abcAEDistortionPlug::SetParam(int iIndex, float iValue)
{
    if (iIndex == cAEDistortionCore::kShape)
    {
        // Saturating truncation; NaN (unordered) changes nothing.
        if (std::isnan(iValue))
            return;
        // The limits fit in an int32_t, so even an infinite value converts in a defined way; 2.9
        // becomes 2 and -0.5 becomes 0.
        const int32_t shape = static_cast<int32_t>(std::clamp(iValue, -1e9f, 1e9f));
        if (shape != fCore.fShape)
        {
            fCore.fShape = shape;
            fCore.fDirty = true;
        }
        return;
    }
    if (iIndex < 0 || iIndex >= cAEDistortionCore::kShape || std::isnan(iValue))
        return;
    if (fGlides.set(iIndex, iValue))
        takeGlides();
}

void abcAEDistortionPlug::takeGlides()
{
    // The order has to match the indices of kParams, as the loop pairs fields and glides by
    // position alone.
    float* const fields[cAEDistortionCore::kShape] = {&fCore.fAmount,   &fCore.fDistDB, &fCore.fDistLP,
                                                      &fCore.fHighFreq, &fCore.fLowFreq, &fCore.fMix,
                                                      &fCore.fPassDB,   &fCore.fRefLevel};
    for (int i = 0; i < cAEDistortionCore::kShape; ++i)
    {
        float& field = *fields[i];
        const float value = fGlides.value(i);
        // Two order comparisons instead of != keep a NaN out of the core. An unchanged value does
        // not set fDirty, so a block in which nothing moves can skip computeDerived.
        if (fGlides.has(i) && (value < field || value > field))
        {
            field = value;
            fCore.fDirty = true;
        }
    }
}

void abcAEDistortionPlug::deriveFromGlides()
{
    takeGlides();
    if (fCore.fDirty)
    {
        fCore.fDirty = false;
        computeDerived();
    }
}

void abcAEDistortionPlug::prepareGlides(float iSampleRate)
{
    fGlides.prepare(iSampleRate);
    takeGlides();
}
