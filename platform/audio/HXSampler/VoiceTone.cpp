/*
 * Applies the tone stages of a voice to batches of samples: filter, drive, EQ, and the final gain
 * with an optional low and high pass while mixing into a destination. Coefficients are prepared
 * once and shared by the lanes, while each lane keeps its own filter history. FilterSettingsOf()
 * feeds cAEKPFilterRamp::Update(), which must run before ProcessFilterLanes() reads the ramp;
 * cAEKPEQSet::Design() must likewise precede ProcessEQLanes(). Groups of four lanes take SSE paths
 * that repeat the scalar arithmetic in the same order, so a change to one form must be made in the
 * other.
 */
#include "HXSampler/VoiceTone.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace Block {

namespace {

// 0..1 with NaN as 0: the laws below divide by terms that a value outside
// this range can bring to 0 or turn negative (an unstable filter).
float clampToneUnit(float iValue)
{
    if (iValue >= 1.0f)
        return 1.0f;
    return iValue > 0.0f ? iValue : 0.0f;
}

constexpr float kDampingGlide = 0.015f;

int shiftOfStep(int iStep)
{
    // Gives the power of two of the step, so that a frame index can be shifted to its ramp entry.
    // Other steps, such as 3, have no shift and yield -1.
    switch (iStep)
    {
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    case 16: return 4;
    case 32: return 5;
    case 64: return 6;
    default: return -1;
    }
}

void runLane(const cAEKPFilterRamp& iRamp, cAEKPFilterState& ioState, float* ioLane)
{
    // Scalar form of the filter, used for lanes left over from groups of four and for the one-pole
    // types. An unknown type leaves the samples as they are.
    const int type = iRamp.fType;
    for (int f = 0; f < kKPBatchFrames; ++f)
    {
        const int entry = iRamp.EntryOf(f);
        const cSVFCoeffs& svf = iRamp.fSVFRamp[entry];
        const float x = ioLane[f];
        float y = x;
        switch (type)
        {
        case 0: y = ioState.fSVF.fFirst.processLowPass(svf, x); break;
        // Two stages in series: the second gets the first one's finished output for the frame, not
        // its intermediate pass.
        case 1: y = ioState.fSVF.fSecond.processLowPass(svf, ioState.fSVF.fFirst.processLowPass(svf, x)); break;
        case 2: y = ioState.fSVF.fFirst.processHighPass2x(svf, x); break;
        case 3: y = ioState.fSVF.fFirst.processBandPass2x(svf, x); break;
        case 4: y = ioState.fSVF.fFirst.processNotch2x(svf, x); break;
        // Types 20 to 25 advance a stage once per frame, where types 0 to 4 advance it twice on
        // the same input. Types 20 and 22 to 24 differ only in which output of the stage they
        // read.
        case 20: ioState.fSVF.fFirst.iterate(svf, x); y = ioState.fSVF.fFirst.fLow; break;
        case 21: y = ioState.fSVF.processLowPass(svf, x); break;
        case 22: ioState.fSVF.fFirst.iterate(svf, x); y = ioState.fSVF.fFirst.fHigh; break;
        case 23: ioState.fSVF.fFirst.iterate(svf, x); y = ioState.fSVF.fFirst.fBand; break;
        case 24: ioState.fSVF.fFirst.iterate(svf, x); y = ioState.fSVF.fFirst.fNotch; break;
        case 25: y = ioState.fSVF.processHighPass(svf, x); break;
        case 30: y = iRamp.fOnePoleRamp[entry].lowPass(x, ioState.fOnePoleY1); break;
        case 31: y = iRamp.fOnePoleRamp[entry].highPass(x, ioState.fOnePoleX1, ioState.fOnePoleY1); break;
        default: break;
        }
        ioLane[f] = y;
    }
}

#if defined(__SSE2__)
// Four lanes of one state-variable stage as vectors.
struct sSVFLanes
{
    // Lane l of each vector belongs to the l-th state passed to load(); save() must get the states
    // in the same order.
    __m128 fLow, fBand, fHigh, fNotch;

    void load(cSVFState* const* iStates)
    {
        fLow = _mm_setr_ps(iStates[0]->fLow, iStates[1]->fLow, iStates[2]->fLow, iStates[3]->fLow);
        fBand = _mm_setr_ps(iStates[0]->fBand, iStates[1]->fBand, iStates[2]->fBand, iStates[3]->fBand);
        fHigh = _mm_setr_ps(iStates[0]->fHigh, iStates[1]->fHigh, iStates[2]->fHigh, iStates[3]->fHigh);
        fNotch = _mm_setr_ps(iStates[0]->fNotch, iStates[1]->fNotch, iStates[2]->fNotch, iStates[3]->fNotch);
    }
    void save(cSVFState* const* oStates) const
    {
        alignas(16) float v[4][4];
        _mm_store_ps(v[0], fLow);
        _mm_store_ps(v[1], fBand);
        _mm_store_ps(v[2], fHigh);
        _mm_store_ps(v[3], fNotch);
        for (int l = 0; l < 4; ++l)
        {
            oStates[l]->fLow = v[0][l];
            oStates[l]->fBand = v[1][l];
            oStates[l]->fHigh = v[2][l];
            oStates[l]->fNotch = v[3][l];
        }
    }
    /// cSVFState::iterate on four lanes, operation for operation.
    void iterate(__m128 iF, __m128 iQ, __m128 iInput)
    {
        // Adding and subtracting 0.0001 rounds the band value to the float spacing near 0.0001,
        // about 7e-12. A decaying value thus reaches exactly 0 instead of lingering as a slow
        // denormal. Compiler settings that reorder float arithmetic would cancel the pair.
        const __m128 flush = _mm_set1_ps(0.0001f);
        // The order matters: low and notch use the band of the previous pass, high uses the new
        // low, and band the new high.
        fLow = _mm_add_ps(fLow, _mm_mul_ps(iF, fBand));
        fNotch = _mm_sub_ps(iInput, _mm_mul_ps(iQ, fBand));
        fHigh = _mm_sub_ps(fNotch, fLow);
        fBand = _mm_add_ps(_mm_mul_ps(iF, fHigh), fBand);
        fBand = _mm_sub_ps(_mm_add_ps(fBand, flush), flush);
    }
};

// The state-variable types on four lanes at once, frames transposed in blocks
// of four as the EQ does; each lane gets exactly its scalar result.
void runSVFLanes4(const cAEKPFilterRamp& iRamp, cAEKPFilterState* const* ioStates, float* const* ioLanes)
{
    cSVFState* first[4];
    cSVFState* second[4];
    for (int l = 0; l < 4; ++l)
    {
        // The four states must be distinct objects, since they are held in vectors for the batch
        // and written back at the end. The second stage is loaded for single-stage types too, and
        // then goes back unchanged.
        first[l] = &ioStates[l]->fSVF.fFirst;
        second[l] = &ioStates[l]->fSVF.fSecond;
    }
    sSVFLanes a;
    sSVFLanes b;
    a.load(first);
    b.load(second);
    const int type = iRamp.fType;
    for (int f0 = 0; f0 < kKPBatchFrames; f0 += 4)
    {
        __m128 c[4] = {_mm_loadu_ps(ioLanes[0] + f0), _mm_loadu_ps(ioLanes[1] + f0), _mm_loadu_ps(ioLanes[2] + f0),
                       _mm_loadu_ps(ioLanes[3] + f0)};
        // After the transpose c[j] holds frame f0 + j of the four lanes. The recursion needs the
        // frames one after the other, so the parallel work is across lanes.
        _MM_TRANSPOSE4_PS(c[0], c[1], c[2], c[3]);
        for (int j = 0; j < 4; ++j)
        {
            // The coefficients follow the frame, not the lane, so one value is spread over the
            // vector.
            const cSVFCoeffs& coeffs = iRamp.fSVFRamp[iRamp.EntryOf(f0 + j)];
            const __m128 fv = _mm_set1_ps(coeffs.fF);
            const __m128 qv = _mm_set1_ps(coeffs.fQ);
            const __m128 x = c[j];
            switch (type)
            {
            case 0: a.iterate(fv, qv, x); a.iterate(fv, qv, x); c[j] = a.fLow; break;
            case 1:
                a.iterate(fv, qv, x);
                a.iterate(fv, qv, x);
                // The second stage runs both its passes on the first stage's final low output, as
                // the nested scalar calls do.
                b.iterate(fv, qv, a.fLow);
                b.iterate(fv, qv, a.fLow);
                c[j] = b.fLow;
                break;
            case 2: a.iterate(fv, qv, x); a.iterate(fv, qv, x); c[j] = a.fHigh; break;
            case 3: a.iterate(fv, qv, x); a.iterate(fv, qv, x); c[j] = a.fBand; break;
            case 4: a.iterate(fv, qv, x); a.iterate(fv, qv, x); c[j] = a.fNotch; break;
            case 20: a.iterate(fv, qv, x); c[j] = a.fLow; break;
            case 21: a.iterate(fv, qv, x); b.iterate(fv, qv, a.fLow); c[j] = b.fLow; break;
            case 22: a.iterate(fv, qv, x); c[j] = a.fHigh; break;
            case 23: a.iterate(fv, qv, x); c[j] = a.fBand; break;
            case 24: a.iterate(fv, qv, x); c[j] = a.fNotch; break;
            case 25: a.iterate(fv, qv, x); b.iterate(fv, qv, a.fHigh); c[j] = b.fHigh; break;
            default: break;
            }
        }
        _MM_TRANSPOSE4_PS(c[0], c[1], c[2], c[3]);
        for (int l = 0; l < 4; ++l)
            _mm_storeu_ps(ioLanes[l] + f0, c[l]);
    }
    a.save(first);
    b.save(second);
}
#endif

} // namespace

int ClampFilterUpdateStep(int iStep)
{
    // A step of 64 gives one ramp entry per batch, and a step of 2 gives 32.
    if (iStep < 2)
        return 2;
    return iStep > kKPBatchFrames ? kKPBatchFrames : iStep;
}

eAEKPFilterFamily FilterFamilyOf(int iType)
{
    if (iType >= 0 && iType <= 4)
        return kKPFilterSVF2x;
    if (iType >= 20 && iType <= 25)
        return kKPFilterSVF1x;
    if (iType == 30 || iType == 31)
        return kKPFilterOnePole;
    // Type numbers between and beyond the ranges, including the -1 from FilterSettingsOf(), mean
    // no filter: Update() then designs nothing and ProcessFilterLanes() returns at once.
    return kKPFilterNone;
}

sAEKPFilterSettings FilterSettingsOf(const cAEKPSlotParams& iSlot)
{
    sAEKPFilterSettings settings;
    // The parameter is a float and the cast drops its fraction, so 21.7 selects type 21. NaN fails
    // both comparisons below and becomes -1.
    const float type = iSlot.fFilterType;
    // A type beyond int's range is no filter type at all.
    settings.fType = type > -1000.0f && type < 1000.0f ? static_cast<int>(type) : -1;
    settings.fCutoff = iSlot.fFilterCutoff;
    settings.fXMod2Cutoff = iSlot.fFilterXMod2Cutoff;
    settings.fKey2Cutoff = iSlot.fFilterKey2Cutoff;
    settings.fVel2Cutoff = iSlot.fFilterVel2Cutoff;
    settings.fResonance = iSlot.fFilterResonance;
    settings.fDrive = iSlot.fFilterDrive;
    settings.fEnvAmount = iSlot.fFilterEnvRows.fAmount;
    settings.fSampleRate = iSlot.fSampleRate;
    return settings;
}

float FilterCutoff(float iEnvValue, float iXMod, float iEnvDepth, int iNote, float iVelocity,
                   const sAEKPFilterSettings& iSettings)
{
    // The modulation amounts run from 0 to 1 with 0.5 as neutral, so 0.75 applies half of iXMod
    // and 0.25 half of it inverted.
    const float xmod = iSettings.fXMod2Cutoff == 0.5f ? 0.0f : (iSettings.fXMod2Cutoff - 0.5f) * 2.0f * iXMod;
    const float c = iSettings.fCutoff;
    // Upward modulation covers part of the way to 1, downward modulation scales toward 0. From a
    // cutoff of 0.4, +0.5 gives 0.7 and -0.5 gives 0.2, so modulation within -1..1 cannot leave
    // the 0..1 range.
    const float cutoff = xmod > 0.0f ? (1.0f - c) * xmod + c : (xmod + 1.0f) * c;
    // Pitch in semitones, where 69 is 440 Hz. Cutoff 0.5 with neutral modulation gives 0.5 * 120 +
    // 12 = 72, which is 523 Hz or 0.01187 of a 44.1 kHz rate. Key tracking moves it by up to one
    // semitone per note away from 84, velocity by up to 120 semitones.
    float g = (2.0f * iSettings.fKey2Cutoff - 1.0f) * static_cast<float>(iNote - 84)
              + (cutoff + iEnvValue * iEnvDepth * iSettings.fEnvAmount) * 120.0f
              + (2.0f * iSettings.fVel2Cutoff - 1.0f) * 120.0f * iVelocity + 12.0f;
    // Limits the pitch to 16.35 Hz up to 16.7 kHz. The negated test also sends NaN to the lower
    // limit.
    if (!(g >= 12.0f))
        g = 12.0f;
    else if (g > 132.0f)
        g = 132.0f;
    const float rate = iSettings.fSampleRate > 0.0f ? iSettings.fSampleRate : 44100.0f;
    const float result = std::exp2((g - 69.0f) / 12.0f) * 440.0f / rate;
    // Stays below half the sampling rate: at 22.05 kHz the upper pitch limit would otherwise give
    // 0.76.
    return result < 0.4999f ? result : 0.4999f;
}

float FilterDamping2x(int iType, float iResonance)
{
    const float r = 1.0f - clampToneUnit(iResonance);
    // Both laws start at 1.414 without resonance. Type 1 ends at 0.2 and bends upward, giving
    // 1.009 at resonance 0.5; the others fall in a straight line to 0.065, with 0.740 at 0.5.
    if (iType == 1)
        return 1.2142135f * r * 0.6666f / (r * (2.0f * 0.6666f - 1.0f) + 1.0f - 0.6666f) + 0.2f;
    return 1.3492136f * r + 0.065f;
}

float FilterDamping1x(float iResonance)
{
    const float r = 1.0f - clampToneUnit(iResonance);
    // Squaring makes the damping fall fast at first: resonance 0 gives 2, 0.5 gives 0.5 and 1
    // gives 0.
    return 2.0f * r * r;
}

void cAEKPFilterRamp::Reset()
{
    *this = cAEKPFilterRamp();
}

void cAEKPFilterRamp::Update(const sAEKPFilterSettings& iSettings, int iStep, const float* iEnvValues,
                             float iXMod, float iEnvDepth, int iNote, float iVelocity)
{
    const int step = ClampFilterUpdateStep(iStep);
    const int entries = kKPBatchFrames / step;
    // Stored before the early return, so that ProcessFilterLanes() sees the missing filter too.
    // The return leaves fFirstUpdate set, and the first batch with a real type still gets its own
    // starting design.
    fType = iSettings.fType;
    fShift = shiftOfStep(step);
    const eAEKPFilterFamily family = FilterFamilyOf(fType);
    if (family == kKPFilterNone)
        return;

    // Only the end of the batch is designed exactly; the entries before it are interpolated from
    // the end of the previous batch. Of the envelope values only the last is read, plus the first
    // one on a first update.
    const float lastCutoff = FilterCutoff(iEnvValues[entries - 1], iXMod, iEnvDepth, iNote, iVelocity, iSettings);
    const float firstCutoff = fFirstUpdate
                                  ? FilterCutoff(iEnvValues[0], iXMod, iEnvDepth, iNote, iVelocity, iSettings)
                                  : 0.0f;
    const bool first = fFirstUpdate;
    fFirstUpdate = false;

    if (family == kKPFilterOnePole)
    {
        // The start must be a copy: when the entry count is unchanged, the previous end and the
        // new end are the same array slot, which is overwritten next.
        cOnePoleCoeffs start = fOnePoleRamp[fEntries - 1];
        cOnePoleCoeffs& last = fOnePoleRamp[entries - 1];
        last = fOnePoleRamp[fEntries - 1];
        last.setFrequency(lastCutoff);
        if (first)
        {
            // The first batch has no earlier end to come from, so its start is designed from the
            // first envelope value instead of gliding in from the defaults.
            start = cOnePoleCoeffs();
            start.setFrequency(firstCutoff);
        }
        for (int k = 0; k + 1 < entries; ++k)
        {
            // With 4 entries t is 0.25, 0.5 and 0.75, and the exact design stands for 1. The first
            // entry has already moved off the previous end, so no value is repeated across
            // batches.
            const float t = static_cast<float>(k + 1) / static_cast<float>(entries);
            cOnePoleCoeffs& entry = fOnePoleRamp[k];
            entry = last;
            entry.fFrequency = -1.0f; // an interpolated entry was computed by no set operation
            entry.fC = start.fC + (last.fC - start.fC) * t;
            // The derived terms are computed again from the interpolated fC, so that the entry
            // stays consistent in itself.
            entry.fOneMinusC = 1.0f - entry.fC;
            entry.fHalfOnePlusC = (1.0f + entry.fC) * 0.5f;
        }
        // Set last, because the code above still needs the old count to find the previous end.
        fEntries = entries;
        return;
    }

    float damping;
    if (family == kKPFilterSVF2x)
    {
        damping = FilterDamping2x(fType, iSettings.fResonance);
        // The glide applies only within one type; a type change, or a negative smoothed value,
        // takes the new damping at once. From 1.0 toward 0.5 the next value is 0.985. The 1x types
        // leave both remembered fields alone, so returning from one of them to the former 2x type
        // resumes the glide from the old value.
        if (fType == fLastFilterType && fSmoothedDamping >= 0.0f)
        {
            const float move = damping - fSmoothedDamping;
            if (move > kDampingGlide)
                damping = fSmoothedDamping + kDampingGlide;
            else if (move < -kDampingGlide)
                damping = fSmoothedDamping - kDampingGlide;
        }
        fSmoothedDamping = damping;
        fLastFilterType = fType;
    }
    else
    {
        damping = FilterDamping1x(iSettings.fResonance);
    }
    // Captures damping by reference, so the damping must be final before the first call.
    auto design = [&](cSVFCoeffs& ioCoeffs, float iCutoff) {
        if (family == kKPFilterSVF2x)
            ioCoeffs.setFrequencyAndQ(iCutoff, damping);
        else
        {
            ioCoeffs.setFrequency(iCutoff);
            ioCoeffs.setDamping(damping);
        }
    };

    // Copied before the slot of the new end is written, as in the one-pole branch, since both can
    // be the same entry.
    cSVFCoeffs start = fSVFRamp[fEntries - 1];
    cSVFCoeffs& last = fSVFRamp[entries - 1];
    last = fSVFRamp[fEntries - 1];
    design(last, lastCutoff);
    if (first)
    {
        start = cSVFCoeffs();
        design(start, firstCutoff);
    }
    for (int k = 0; k + 1 < entries; ++k)
    {
        const float t = static_cast<float>(k + 1) / static_cast<float>(entries);
        cSVFCoeffs& entry = fSVFRamp[k];
        entry = last;
        entry.fFrequency = -1.0f;
        // Frequency and damping terms move in a straight line to the exact end design, which
        // spares a full design per entry. fTwoMinusF has to follow the interpolated fF.
        entry.fF = start.fF + (last.fF - start.fF) * t;
        entry.fQ = start.fQ + (last.fQ - start.fQ) * t;
        entry.fTwoMinusF = 2.0f - entry.fF;
    }
    fEntries = entries;
}

void ProcessFilterLanes(const cAEKPFilterRamp& iRamp, cAEKPFilterState* const* ioStates, float* const* ioLanes,
                        int iLaneCount)
{
    if (FilterFamilyOf(iRamp.fType) == kKPFilterNone)
        return;
    // Lanes share the coefficients and nothing else, so one lane after the
    // other gives the same result as all of them at once.
    int lane = 0;
#if defined(__SSE2__)
    // Six lanes run as one vector group and two scalar lanes. One-pole types have no vector form
    // and go lane by lane. The states advance by a batch per call, so a lane must be passed once
    // per batch.
    if (FilterFamilyOf(iRamp.fType) != kKPFilterOnePole)
        for (; lane + 4 <= iLaneCount; lane += 4)
            runSVFLanes4(iRamp, ioStates + lane, ioLanes + lane);
#endif
    for (; lane < iLaneCount; ++lane)
        runLane(iRamp, *ioStates[lane], ioLanes[lane]);
}

cAEKPDrive::cAEKPDrive(float iDrive)
{
    const float d = clampToneUnit(iDrive);
    // At a drive of exactly 1 the divisor below would be 1 - 0.9 / 0.9 = 0. The cap keeps fK
    // finite, though very large.
    const float t = d < 0.99999f ? d : 0.99999f;
    // Drive 0 gives fK = 0, and drive 0.5 gives 0.5 / (1 - 0.45 / 0.5) = 5.
    fK = d / (1.0f - 0.9f * t / (0.8f * t + 0.1f));
    const float d2 = d * d;
    // Falls from 1 at drive 0 to 0.15 at full drive, to offset the loudness the shaping adds;
    // drive 0.5 gives 0.25 * 0.85 + 0.15 = 0.3625.
    fMakeup = (1.0f - 0.9f * d2 / (0.8f * d2 + 0.1f)) * 0.85f + 0.15f;
}

void cAEKPDrive::Apply(float* ioBuffer) const
{
    const float k = fK;
    // The factor k + 1 cancels the divisor for an input of 1, which comes out as fMakeup. At drive
    // 0.5, 1 becomes 0.3625 while 0.1 becomes 0.145, so quiet samples are raised relative to loud
    // ones. Drive 0 changes nothing.
    const float gain = (k + 1.0f) * fMakeup;
    for (int f = 0; f < kKPBatchFrames; ++f)
    {
        const float x = ioBuffer[f];
        ioBuffer[f] = x * gain / (std::fabs(x) * k + 1.0f);
    }
}

void cAEKPEQSet::Design(const sAEKPEQBand* iBands, float iScale)
{
    for (int b = 0; b < kKPEQBands; ++b)
    {
        const sAEKPEQBand& band = iBands[b];
        // A band with frequency 0, below 0 or NaN is off: its coefficients are not designed, and
        // ProcessEQLanes() skips it.
        fActive[b] = band.fFreq > 0.0f;
        // The base gain is what the envelope scales; the applied gain records what the
        // coefficients currently hold, so that ProcessEQLanes() can tell when they are out of
        // date.
        fBaseGain[b] = band.fGain;
        fAppliedGain[b] = band.fGain;
        if (!fActive[b])
            continue;
        float frequency = band.fFreq * iScale;
        // With iScale as one over the sampling rate, the cap keeps the band under half the rate:
        // 20 kHz at 32 kHz would be 0.625 and becomes 0.49. NaN ends as 0.
        if (!(frequency > 0.0f))
            frequency = 0.0f;
        else if (frequency > 0.49f)
            frequency = 0.49f;
        // The lower limit keeps a zero, negative or NaN Q out of the design.
        const float q = band.fQ >= 0.01f ? band.fQ : 0.01f;
        CalcBiquadCoefs(fCoefs[b], kBiquadPeakingDb, static_cast<double>(frequency), static_cast<double>(q),
                        static_cast<double>(band.fGain));
    }
}

namespace {

constexpr int kEQLaneBlock = 4;

#if defined(__SSE2__)
// Four lanes as two double vectors (lanes 0 and 1, 2 and 3): the frames are
// taken in blocks of four, run through the same operations in the same order
// as the scalar biquad (cPreciseBiquadState::process, one IEEE operation per
// lane each), and stored back.
void runBandBlock4(const cPreciseBiquadCoefs& iCoefs, double* ioX1, double* ioX2, double* ioY1, double* ioY2,
                   float* const* ioLanes, int iFirstFrame, int iFrames)
{
    const __m128d b0 = _mm_set1_pd(iCoefs.fB0);
    const __m128d b1 = _mm_set1_pd(iCoefs.fB1);
    const __m128d b2 = _mm_set1_pd(iCoefs.fB2);
    const __m128d a1 = _mm_set1_pd(iCoefs.fA1);
    const __m128d a2 = _mm_set1_pd(iCoefs.fA2);
    const __m128d flush = _mm_set1_pd(0.0001);
    // Unaligned loads, because the caller's history arrays promise only the alignment of a double.
    __m128d x1[2] = {_mm_loadu_pd(ioX1), _mm_loadu_pd(ioX1 + 2)};
    __m128d x2[2] = {_mm_loadu_pd(ioX2), _mm_loadu_pd(ioX2 + 2)};
    __m128d y1[2] = {_mm_loadu_pd(ioY1), _mm_loadu_pd(ioY1 + 2)};
    __m128d y2[2] = {_mm_loadu_pd(ioY2), _mm_loadu_pd(ioY2 + 2)};
    // iFrames must be a multiple of 4, which the caller checks.
    for (int f = iFirstFrame; f < iFirstFrame + iFrames; f += 4)
    {
        __m128 c0 = _mm_loadu_ps(ioLanes[0] + f);
        __m128 c1 = _mm_loadu_ps(ioLanes[1] + f);
        __m128 c2 = _mm_loadu_ps(ioLanes[2] + f);
        __m128 c3 = _mm_loadu_ps(ioLanes[3] + f);
        _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
        __m128* frames[4] = {&c0, &c1, &c2, &c3};
        for (__m128* frame : frames)
        {
            __m128d y[2];
            // The arithmetic is in double, so the four floats are split into lanes 0 and 1 and, by
            // way of the upper half, lanes 2 and 3.
            const __m128d x[2] = {_mm_cvtps_pd(*frame), _mm_cvtps_pd(_mm_movehl_ps(*frame, *frame))};
            for (int h = 0; h < 2; ++h)
            {
                // The feedback of y1 last, as in the scalar form.
                __m128d v = _mm_add_pd(_mm_mul_pd(b0, x[h]), _mm_mul_pd(b1, x1[h]));
                v = _mm_add_pd(v, _mm_mul_pd(b2, x2[h]));
                v = _mm_sub_pd(v, _mm_mul_pd(a2, y2[h]));
                v = _mm_sub_pd(v, _mm_mul_pd(a1, y1[h]));
                // Flushes tiny values to 0 as the state-variable filter does, here at double
                // precision.
                y[h] = _mm_sub_pd(_mm_add_pd(v, flush), flush);
                // The older value must be moved on before the newer one is overwritten. The
                // history keeps the double result; only the output sample is rounded to float.
                x2[h] = x1[h];
                x1[h] = x[h];
                y2[h] = y1[h];
                y1[h] = y[h];
            }
            *frame = _mm_movelh_ps(_mm_cvtpd_ps(y[0]), _mm_cvtpd_ps(y[1]));
        }
        _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
        _mm_storeu_ps(ioLanes[0] + f, c0);
        _mm_storeu_ps(ioLanes[1] + f, c1);
        _mm_storeu_ps(ioLanes[2] + f, c2);
        _mm_storeu_ps(ioLanes[3] + f, c3);
    }
    for (int h = 0; h < 2; ++h)
    {
        _mm_storeu_pd(ioX1 + 2 * h, x1[h]);
        _mm_storeu_pd(ioX2 + 2 * h, x2[h]);
        _mm_storeu_pd(ioY1 + 2 * h, y1[h]);
        _mm_storeu_pd(ioY2 + 2 * h, y2[h]);
    }
}
#endif

// One band over a group of frames of up to four lanes, the lanes interleaved
// so their recursions overlap; each lane sees exactly the scalar biquad.
void runBandBlock(const cPreciseBiquadCoefs& iCoefs, cAEKPEQState* const* ioStates, int iBand,
                  float* const* ioLanes, int iFirstFrame, int iFrames, int iLanes)
{
    // Only the first iLanes elements are filled, so the vector path, which reads four, runs for a
    // full block alone.
    double x1[kEQLaneBlock], x2[kEQLaneBlock], y1[kEQLaneBlock], y2[kEQLaneBlock];
    for (int l = 0; l < iLanes; ++l)
    {
        const cPreciseBiquadState& s = ioStates[l]->fBands[iBand];
        x1[l] = s.fX1;
        x2[l] = s.fX2;
        y1[l] = s.fY1;
        y2[l] = s.fY2;
    }
    const double b0 = iCoefs.fB0, b1 = iCoefs.fB1, b2 = iCoefs.fB2, a1 = iCoefs.fA1, a2 = iCoefs.fA2;
#if defined(__SSE2__)
    if (iLanes == kEQLaneBlock && iFrames % 4 == 0)
    {
        runBandBlock4(iCoefs, x1, x2, y1, y2, ioLanes, iFirstFrame, iFrames);
        // Leaves no frames for the scalar loop, while the histories are still written back below.
        iFrames = 0;
    }
#endif
    for (int f = iFirstFrame; f < iFirstFrame + iFrames; ++f)
        for (int l = 0; l < iLanes; ++l)
        {
            const double x = ioLanes[l][f];
            // Evaluated from left to right, in the order the vector form follows; regrouping the
            // terms would change the rounding and make the two paths differ.
            double y = b0 * x + b1 * x1[l] + b2 * x2[l] - a2 * y2[l] - a1 * y1[l];
            y = (y + 0.0001) - 0.0001;
            x2[l] = x1[l];
            x1[l] = x;
            y2[l] = y1[l];
            y1[l] = y;
            ioLanes[l][f] = static_cast<float>(y);
        }
    for (int l = 0; l < iLanes; ++l)
    {
        cPreciseBiquadState& s = ioStates[l]->fBands[iBand];
        s.fX1 = x1[l];
        s.fX2 = x2[l];
        s.fY1 = y1[l];
        s.fY2 = y2[l];
    }
}

} // namespace

void ProcessEQLanes(cAEKPEQSet& ioSet, cAEKPEQState* const* ioStates, const float* iEnvValues,
                    float* const* ioLanes, int iLaneCount)
{
    constexpr int kGroupFrames = kKPBatchFrames / kKPEQGroups;
    for (int g = 0; g < kKPEQGroups; ++g)
    {
        for (int b = 0; b < kKPEQBands; ++b)
        {
            if (!ioSet.fActive[b])
                continue;
            // The envelope value multiplies the base gain with its sign turned: a base of 6 dB
            // gives 6 at an envelope value of -1, 0 at 0 and -3 at 0.5.
            const float wanted = -(iEnvValues[g] * ioSet.fBaseGain[b]);
            // The exact comparison saves recomputing the coefficients while the envelope stands
            // still.
            if (wanted != ioSet.fAppliedGain[b])
            {
                UpdateBiquadGain(ioSet.fCoefs[b], kBiquadPeakingDb, static_cast<double>(wanted));
                ioSet.fAppliedGain[b] = wanted;
            }
        }
        // The lanes run inside the group loop because the coefficients are shared and may change
        // with the next group. The bands are in series, each working in place on the previous
        // one's output.
        for (int first = 0; first < iLaneCount; first += kEQLaneBlock)
        {
            const int lanes = std::min(kEQLaneBlock, iLaneCount - first);
            for (int b = 0; b < kKPEQBands; ++b)
                if (ioSet.fActive[b])
                    runBandBlock(ioSet.fCoefs[b], ioStates + first, b, ioLanes + first, g * kGroupFrames,
                                 kGroupFrames, lanes);
        }
    }
}

void AddWithHiLo(const float* iInput, const float* iAmp, float iLowPass, float iHighPass, float& ioLow,
                 float& ioTail, float* ioDestination)
{
    float y = ioLow;
    float z = ioTail;
    for (int f = 0; f < kKPBatchFrames; ++f)
    {
        // One amplitude value serves two frames, so iAmp must hold half as many values as the
        // batch has frames.
        float x = iInput[f] * iAmp[f >> 1];
        // A tiny offset on one frame in four keeps the two histories from decaying into denormals
        // during silence.
        if ((f & 3) == 0)
            x += 1e-9f;
        // y is a one-pole low pass of the input and z a slower follower of y; subtracting z
        // removes the low end. From rest, an input of 1 with coefficients 0.5 and 0.1 gives y =
        // 0.5, z = 0.05 and an output of 0.45.
        y = y + (x - y) * iLowPass;
        z = z + (y - z) * iHighPass;
        ioDestination[f] += y - z;
    }
    ioLow = y;
    ioTail = z;
}

void AddWithAmp(const float* iInput, const float* iAmp, float* ioDestination)
{
    // The plain form without the two filters: it has no history, so the order of calls makes no
    // difference to a lane's later batches.
    for (int f = 0; f < kKPBatchFrames; ++f)
        ioDestination[f] += iInput[f] * iAmp[f >> 1];
}

} // namespace Block
