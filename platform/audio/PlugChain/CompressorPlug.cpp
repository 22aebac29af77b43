/*
 * Compresses one or two channels in place, with one gain decision per group of four frames. A
 * setting goes through SetParam into the glides or into fParams, and fDirty marks which derived
 * values updateCoefficients must work out again before sound runs. For each group runKernel scales
 * the level so that the threshold lies at 1, follows it in fEnv, reads the gain from a curve table
 * and multiplies in the ramped output gain. The table is filled once and shared by the instances.
 */
#include "PlugChain/CompressorPlug.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

enum eParam
{
    kThreshold = 0,
    kRatio = 1,
    kAttack = 2,
    kRelease = 3,
    kOutput = 4,
    kMakeUp = 5,
    kMakeUpMult = 6,
    kMakeUpRef = 7,
    kMakeUpAttack = 8,
    kMakeUpRelease = 9
};

// In eParam order: GetParamIndex returns the position in this list as the parameter's index.
const char* const kParamNames[10] = {"Threshold", "Ratio",      "Attack",     "Release",       "Output",
                                     "Make-up",   "Make-upMult", "Make-upRef", "Make-upAttack", "Make-upRelease"};

constexpr float kLn10 = 2.3025851f;
constexpr float kTwoPi = 6.2831855f;

float gCurves[ModernCompPlugIn::kCurveRows][ModernCompPlugIn::kCurveLength];
std::once_flag gCurvesFilled;

// The base must be above 0, since the power is taken through its logarithm.
float powerOf(float iBase, float iExponent)
{
    return std::exp(iExponent * std::log(iBase));
}

// Row i holds output level against input level for a ratio of 8^(i/31), in steps of 0.25, with the
// threshold at 1. From 1.5 up the output is l^f with f = 1/ratio; below 0.5 it equals the input.
// Row 0 has f = 1 and is the identity throughout.
void fillCompressorCurves()
{
    for (int i = 0; i < ModernCompPlugIn::kCurveRows; ++i)
    {
        const float f = powerOf(0.125f, static_cast<float>(i) * 0.032258064f);
        const float g = powerOf(1.5f, f);
        const float h = powerOf(2.5f, f);
        for (int j = 0; j < ModernCompPlugIn::kCurveLength; ++j)
        {
            const float l = static_cast<float>(j) * 256.0f * 0.0009765625f;
            float v = l;
            if (l >= 1.5f)
                v = powerOf(l, f);
            else if (l >= 0.5f)
            {
                const float t = l - 0.5f;
                // A cubic knee from 0.5 at t = 0 to g = 1.5^f at t = 1, so it meets both
                // neighbours without a step. For f = 1, g is 1.5 and h is 2.5: the cubic and
                // square terms vanish and v = t + 0.5 = l.
                v = (1.0f - 1.5f * g + 0.5f * h) * t * t * t + (2.0f * g - 1.75f - 0.5f * h) * t * t +
                    (0.5f * g + 0.25f) * t + 0.5f;
            }
            gCurves[i][j] = v;
        }
    }
}

float decibelsToGain(float iDb)
{
    return std::exp(std::clamp(iDb, -kMaxCompDb, kMaxCompDb) * 0.05f * kLn10);
}

} // namespace

ModernCompPlugIn::ModernCompPlugIn()
{
    std::call_once(gCurvesFilled, fillCompressorCurves);
}

// Fills the table itself if no instance has yet; iRow must lie within 0 .. kCurveRows - 1.
const float* ModernCompPlugIn::curveRow(int iRow)
{
    std::call_once(gCurvesFilled, fillCompressorCurves);
    return gCurves[iRow];
}

int ModernCompPlugIn::GetParamIndex(const char* iName)
{
    for (int i = 0; i < 10; ++i)
        if (std::strcmp(iName, kParamNames[i]) == 0)
            return i;
    return -1;
}

void ModernCompPlugIn::GetParamRange(int iIndex, float& oMin, float& oMax)
{
    switch (iIndex)
    {
    case kThreshold:
    case kOutput:
    case kMakeUpRef:
        oMin = -96.0f;
        oMax = 96.0f;
        break;
    case kRatio:
        oMin = 1.0f;
        oMax = 8.0f;
        break;
    case kAttack:
    case kRelease:
        oMin = 0.01f;
        oMax = 10000.0f;
        break;
    // The remaining parameters leave the caller's oMin and oMax as they were.
    default:
        break;
    }
}

bool ModernCompPlugIn::GetParamText(int iIndex, float iValue, std::string& oText)
{
    if (iIndex == kRatio)
    {
        char text[64];
        std::snprintf(text, sizeof(text), "%.2f : 1", static_cast<double>(iValue));
        oText = text;
        return true;
    }
    if (iIndex == kMakeUp)
    {
        oText = iValue >= 0.5f ? "In" : "Out";
        return true;
    }
    return false;
}

namespace {

/// The parameters that move the output's level at once, and glide.
bool glides(int iIndex)
{
    return iIndex == kThreshold || iIndex == kRatio || iIndex == kOutput || iIndex == kMakeUpRef;
}

} // namespace

void ModernCompPlugIn::SetParam(int iIndex, float iValue)
{
    if (!std::isfinite(iValue))
        return;
    // When set returns false the value is not stored here; takeGlides brings it into fParams
    // later.
    if (iIndex >= 0 && iIndex < 10 && glides(iIndex) && !fGlides.set(iIndex, iValue))
        return;
    storeParam(iIndex, iValue);
}

void ModernCompPlugIn::storeParam(int iIndex, float iValue)
{
    if (iIndex >= 0 && iIndex < 10)
        fParams[iIndex] = iIndex == kMakeUp ? (iValue >= 0.5f ? 1.0f : 0.0f) : iValue;
    // What each parameter feeds besides the targets, in eParam order.
    static constexpr unsigned kFeeds[10] = {0, 0, kDirtyTimes | kDirtyMakeUpTimes, kDirtyTimes | kDirtyMakeUpTimes,
                                            kDirtyGains, 0, 0, kDirtyGains, kDirtyMakeUpTimes, kDirtyMakeUpTimes};
    fDirty |= kDirtyTargets | (iIndex >= 0 && iIndex < 10 ? kFeeds[iIndex] : 0u);
}

// Copies only values that differ, so a glide at rest marks nothing dirty.
void ModernCompPlugIn::takeGlides()
{
    for (int i = 0; i < 10; ++i)
        if (fGlides.has(i) && fGlides.value(i) != fParams[i])
            storeParam(i, fGlides.value(i));
}

// Gain reduction in dB: 0 at a gain of 1, about -6 at 0.5.
float ModernCompPlugIn::GetMeter(int)
{
    return 20.0f * std::log10(fMeterGain);
}

void ModernCompPlugIn::Prepare(float iSampleRate, int iBlockSize, bool)
{
    fGlides.prepare(iSampleRate);
    takeGlides();
    if (iSampleRate != fSampleRate)
    {
        fSampleRate = iSampleRate;
        fDirty |= kDirtyTimes | kDirtyRate;
    }
    if (iBlockSize != fBlockSize)
    {
        fBlockSize = std::max(1, iBlockSize);
        fDirty |= kDirtyRate;
    }
    // Before Reset, which copies the targets worked out here.
    updateCoefficients();
    Reset();
}

void ModernCompPlugIn::Reset()
{
    fOutGain = fOutTarget;
    fThrScale = fThrTarget;
    std::fill(fPrevGain, fPrevGain + 4, fOutTarget);
    selectCurve(fParams[kRatio]);
    fMeterGain = 1.0f;
    fEnv = 1e-9f;
}

void ModernCompPlugIn::selectCurve(float iRatio, bool iBlend)
{
    const float r = std::max(iRatio, kMinCompRatio);
    // At an unchanged ratio there is work only when a blend left from a moving ratio has to go.
    if (r == fRatio && (iBlend || fCurveBlend == 0.0f))
        return;
    fRatio = r;
    // In double, so that a table ratio selects its own row (8:1 is row 31).
    const double row = 31.0 * std::log(static_cast<double>(r)) / std::log(8.0);
    // A ratio of 2 gives row 10.33: row 10, blended by 0.33 toward row 11 when iBlend is set. The
    // 1e-9 keeps a row that rounds just under a whole number from dropping one. Row 31 takes no
    // blend, as no row follows it.
    fCurveRow = static_cast<int>(std::min(std::max(row + 1e-9, 0.0), 31.0));
    fCurveBlend = iBlend && fCurveRow < 31 ? static_cast<float>(std::max(row - fCurveRow, 0.0)) : 0.0f;
}

void ModernCompPlugIn::updateCoefficients()
{
    if (fDirty == 0)
        return;
    // Each group is the same function of the same inputs as when it was
    // last worked out, so one whose inputs did not change stays as it is.
    const unsigned dirty = fDirty;
    fDirty = 0;
    const float attack = std::max(fParams[kAttack], kMinCompTimeMs);
    const float release = std::max(fParams[kRelease], kMinCompTimeMs);
    // The make-up factors and gains come before updateTargets, which reads them.
    if ((dirty & kDirtyMakeUpTimes) != 0)
    {
        fMakeUpAttackFactor = powerOf(1.4546691f * powerOf(attack, 0.16276422f), -fParams[kMakeUpAttack]);
        fMakeUpReleaseFactor = powerOf(8.0f * powerOf(release, -0.30103f), -fParams[kMakeUpRelease]);
    }
    if ((dirty & kDirtyGains) != 0)
    {
        fRefGain = decibelsToGain(-fParams[kMakeUpRef]);
        fOutputGain = decibelsToGain(fParams[kOutput]);
    }
    if ((dirty & kDirtyTargets) != 0)
        updateTargets();
    const float rate = fSampleRate;
    if ((dirty & kDirtyRate) != 0)
    {
        // Applied once per group of four frames: at 48 kHz a ramp covers about 2.1 % of its
        // remaining distance per group.
        fRampCoef = 1.0f - std::exp(-kTwoPi * std::min(160.0f / rate, 0.49999f));
        fBlockCoef = 1.0f - std::exp(-kTwoPi * std::min(static_cast<float>(fBlockSize) * 160.0f / rate, 0.49999f));
        fMeterCoef = 1.0f - powerOf(0.9999f, 176400.0f / rate);
    }
    if ((dirty & kDirtyTimes) == 0)
        return;
    // Per group of four frames, so that 5 % of a level step is left after the attack time: 10 ms
    // at 48 kHz is 120 groups, a coefficient of about 0.025. The release takes 2.5 times its set
    // time to come as far.
    fAttackCoef = 1.0f - powerOf(0.05f, 4.0f / (rate * 0.001f * attack));
    fReleaseCoef = 1.0f - powerOf(0.05f, 4.0f / (rate * 0.0025f * release));
    // How far each frame of a group has moved toward the new gain. A fast attack gets there early:
    // 0.4 gives 0.4, 0.8, 1, 1. The last weight is 1 in both cases, so a full group ends on its
    // gain.
    const float a = fAttackCoef;
    if (a > 0.25f)
        for (int k = 0; k < 4; ++k)
            fAttackWeights[k] = std::min(a * static_cast<float>(k + 1), 1.0f);
    else
        for (int k = 0; k < 4; ++k)
            fAttackWeights[k] = 0.25f * static_cast<float>(k + 1);
}

void ModernCompPlugIn::updateTargets()
{
    const float threshold = std::clamp(fParams[kThreshold], -kMaxCompDb, kMaxCompDb);
    const float ratio = std::max(fParams[kRatio], kMinCompRatio);
    const float thr = std::exp(-threshold * 0.05f * kLn10);
    float makeup = 1.0f;
    // Make-up applies only to a threshold below 0 dB. At -24 dB, u is 0.5 and m 0.675; a ratio of
    // 4 then raises the product to 0.675 * 3/4 = 0.506. A ratio of 1 gives exponent 0, hence no
    // make-up.
    if (fParams[kMakeUp] != 0.0f && thr > 1.0f)
    {
        const float u = 1.0f + threshold * 0.020833334f;
        const float m = 0.9f - 0.9f * u * u;
        // With make-up active this parameter is a result: a value set from outside is written over
        // here.
        fParams[kMakeUpMult] = m;
        makeup = powerOf(thr * fMakeUpAttackFactor * fMakeUpReleaseFactor, m * (ratio - 1.0f) / ratio);
        if (!std::isfinite(makeup) || makeup <= 0.0f)
            makeup = 1.0f;
    }
    fThrTarget = thr * fRefGain;
    fOutTarget = fOutputGain * makeup;
    if (!std::isfinite(fOutTarget))
        fOutTarget = 1.0f;
}

float ModernCompPlugIn::staticGain() const
{
    // Up to 0.5 the curve is the identity, so the gain is 1; written negated so that NaN ends here
    // too.
    if (!(fEnv > 0.5f))
        return 1.0f;
    // Four table steps per unit of level. At 8:1 a level of 4 reads entry 16, 4^0.125 = 1.19, and
    // the gain is 1.19 / 4 = 0.30.
    const float t = 4.0f * fEnv;
    // An infinite or NaN level reads the last segment.
    const int i = t < 1022.0f ? static_cast<int>(t) : 1022;
    const float* row = gCurves[fCurveRow];
    const float at = row[i] + (row[i + 1] - row[i]) * (t - static_cast<float>(i));
    if (fCurveBlend == 0.0f)
        return at / fEnv;
    const float* next = gCurves[fCurveRow + 1];
    const float nextAt = next[i] + (next[i + 1] - next[i]) * (t - static_cast<float>(i));
    return (at + (nextAt - at) * fCurveBlend) / fEnv;
}

void ModernCompPlugIn::runKernel(int iCount, bool iRamping, float* ioLeft, float* ioRight)
{
    float r = fParams[kRatio];
    const bool moving = std::fabs(r - fRatio) >= 1e-4f;
    // One step toward the set ratio per call; within 1e-4 of it the set value is taken exactly.
    if (moving)
        r = fRatio + (r - fRatio) * fBlockCoef;
    // Between rows while the ratio moves at all, so that no row change steps
    // the gain; a ratio held reads its row alone.
    selectCurve(r, moving || fGlides.isGliding(kRatio));
    const bool stereo = ioLeft != ioRight;
    static const float kEvenWeights[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    for (int start = 0; start < iCount; start += 4)
    {
        const int lanes = std::min(4, iCount - start);
        if (iRamping)
        {
            // The detector holds the sound's level measured against the
            // threshold. A threshold that moves changes no sound: the level
            // held is measured against the new one at once. Left to the
            // attack, a lowered threshold's make-up came in before its
            // reduction: the output stepped 1.7 times as far as held at
            // either threshold.
            const float scale = fThrScale + (fThrTarget - fThrScale) * fRampCoef;
            if (scale != fThrScale && fThrScale > 0.0f)
                fEnv = std::max(fEnv * (scale / fThrScale), 1e-9f);
            fThrScale = scale;
        }
        float peak = 0.0f;
        for (int k = 0; k < lanes; ++k)
        {
            // Stereo follows the mean of both channels' magnitudes, and both get the same gain, so
            // the balance between them stays.
            const float level = stereo ? (std::fabs(ioLeft[start + k]) + std::fabs(ioRight[start + k])) * 0.5f * fThrScale
                                       : std::fabs(ioLeft[start + k]) * fThrScale;
            peak = std::max(peak, level + 1e-9f);
        }
        const float d = peak - fEnv;
        // True when the peak is more than twice the held level: from 0.4, a peak of 1 takes the
        // attack weights, one of 0.7 the even ones.
        const float* weights = d - fEnv > 0.0f ? fAttackWeights : kEvenWeights;
        fEnv += d * (d > 0.0f ? fAttackCoef : fReleaseCoef);
        const float o = staticGain();
        if (!std::isfinite(fEnv))
            fEnv = 1e-9f;
        // The meter drops to a lower gain at once and recovers slowly.
        fMeterGain = o < fMeterGain ? o : fMeterGain + (o - fMeterGain) * fMeterCoef;
        if (iRamping)
            fOutGain += (fOutTarget - fOutGain) * fRampCoef;
        const float gain = o * fOutGain;
        for (int k = 0; k < lanes; ++k)
        {
            const float g = fPrevGain[k] + (gain - fPrevGain[k]) * weights[k];
            ioLeft[start + k] *= g;
            if (stereo)
                ioRight[start + k] *= g;
        }
        // The next group blends from this gain.
        std::fill(fPrevGain, fPrevGain + 4, gain);
    }
}

void ModernCompPlugIn::Process(int iCount, bool iBypass, bool& ioSilent, float* ioLeft, float* ioRight)
{
    if (iCount != fBlockSize)
    {
        fBlockSize = iCount;
        fDirty |= kDirtyRate;
    }
    const auto derive = [this] {
        takeGlides();
        updateCoefficients();
    };
    updateCoefficients();
    // Silence is still run until the detector has released below 1e-6; after that, as in bypass,
    // the samples pass untouched while the glides move on.
    if (iBypass || (ioSilent && fEnv < 1e-6f))
    {
        fGlides.skip(iCount, derive);
        Reset();
        return;
    }
    // A setting taken at once while the plug was not run: the level ramps
    // stand at its targets, as they stood at the old ones.
    if (fGlides.isSkipped())
        Reset();
    // While a level glides, a group of four frames (one gain decision) at
    // a time.
    fGlides.run(iCount, 4, derive, [&](int iOffset, int iFrames) {
        // Close enough to both targets, the ramps snap onto them, and the kernel leaves out its
        // ramp steps.
        const bool steady = std::fabs(fThrScale - fThrTarget) < 1e-4f && std::fabs(fOutGain - fOutTarget) < 1e-4f;
        if (steady)
        {
            fThrScale = fThrTarget;
            fOutGain = fOutTarget;
        }
        // Both pointers move by the same offset, so a mono call, with equal pointers, still reads
        // as mono in the kernel.
        runKernel(iFrames, !steady, ioLeft + iOffset, ioRight + iOffset);
    });
    ioSilent = false;
}
