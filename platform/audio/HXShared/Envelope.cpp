/*
 * Turns knob values into phase steps and point tables, then moves an envelope along such a table
 * one step at a time. The full step handles point crossings, the gate loop and holds; the stepper
 * keeps a copy of the current segment's state and falls back to the full step where that copy
 * cannot go on. While the copy is in use the envelope's own phase, progress and level lag behind,
 * so they are written back before each full step and on destruction.
 */
#include "HXShared/Envelope.h"

#include <algorithm>
#include <cmath>

float envelopeTimeToStep(float iX, float iLow, float iHigh, float iRate)
{
    float seconds = iHigh;
    if (iHigh != iLow)
    {
        const float xx = iX * iX;
        // At x = 1 the fraction is 0.35 / 0.35 = 1, which gives iHigh exactly. At x = 0.5 over
        // 0..0.25 s it is 0.0875 / 0.575 = 0.152, so 0.038 s, or a step of about 0.0006 at 44100
        // Hz.
        seconds = xx * 0.35f / (1.0f - 0.3f * xx - 0.35f) * (iHigh - iLow) + iLow;
    }
    const float samples = seconds * iRate;
    // Written as a negation so NaN lands on the instant step as well.
    if (!(samples >= 0.01f))
        return 100.0f;
    return 1.0f / samples;
}

// count is the index of the last point written, so segment values go in before it advances. With
// attack, decay and gate the levels are 0, 1, 0, 0, sustain and release are both 2 and fCount is
// 4. With none of them a single point of level 1 remains.
sAEEnvelopeTable makeSamplerEnvelopeTable(float iAttack, float iDecay, bool iGate, float iRate)
{
    sAEEnvelopeTable table;
    int32_t count = 0;
    if (iAttack > 0.0f)
    {
        table.fLevels[0] = 0.0f;
        table.fShapes[0] = 0.5f;
        table.fSteps[0] = envelopeTimeToStep(iAttack, 0.0f, 0.25f, iRate);
        count = 1;
    }
    table.fLevels[count] = 1.0f;
    if (iDecay < 1.0f)
    {
        table.fShapes[count] = 0.0311228f;
        table.fSteps[count] = envelopeTimeToStep(iDecay, 0.005f, 5.0f, iRate);
        count += 1;
        table.fLevels[count] = 0.0f;
    }
    table.fSustainIndex = count;
    table.fReleaseIndex = count;
    if (iGate)
    {
        table.fShapes[count] = 0.5f;
        table.fSteps[count] = envelopeTimeToStep(0.1f, 0.0f, 1.0f, iRate);
        count += 1;
        table.fLevels[count] = 0.0f;
    }
    table.fCount = count + 1;
    return table;
}

void cAEEnvelope::start(float iFirstLevel)
{
    fPhase = 0.0f;
    fSegment = 0;
    fStartLevel = iFirstLevel;
    fLevel = iFirstLevel;
    fX = 1.0;
    fGateHeld = true;
}

void cAEEnvelope::release(int32_t iReleaseIndex)
{
    fSegment = iReleaseIndex;
    fPhase = 0.0f;
    fX = 1.0;
    fGateHeld = false;
    // Starting from the current level avoids a jump when the release comes in mid-attack or
    // mid-decay.
    fStartLevel = fLevel;
}

// The progress x is the share of the segment still to go, from 1 down to 0, and each step maps it
// to d x + k. After 1 / s steps it reaches 0, and halfway there it equals h: the sampler's decay
// shape of 0.0311 has only about 3% of its fall left at half time.
void cAEEnvelope::setShape(float iStep, float iShape)
{
    if (iStep == fShapeStep && iShape == fShapeShape)
        return;
    fShapeStep = iStep;
    fShapeShape = iShape;
    const double h = iShape;
    fD = std::pow(1.0 / h - 1.0, -2.0 * static_cast<double>(iStep));
    if (std::fabs(h - 0.5) >= 0.0001)
        fK = (1.0 - fD) * h * h / (2.0 * h - 1.0);
    else
        fK = -static_cast<double>(iStep);
}

namespace {

constexpr float kMaxCarry = 128.0f;

bool isCurved(float iShape)
{
    return std::fabs(iShape - 0.5f) >= 0.0001f;
}

float scaledStep(const float* iSteps, int32_t iSegment, float iScale)
{
    // An instant step of 100 becomes 16 at scale 1, still enough to pass a point in one step.
    return std::min(iSteps[iSegment] * iScale, 16.0f);
}

} // namespace

float cAEEnvelope::step(int32_t iCount, int32_t iSustainIndex, int32_t iReleaseIndex, float iStepScale,
                        const float* iLevels, const float* iSteps, const float* iShapes)
{
    if (fSegment < 0)
        return fLevel;
    const int32_t last = std::clamp(iCount, 1, kAEEnvelopeMaxPoints) - 1;
    const int32_t sustain = std::clamp(iSustainIndex, 0, last);
    const int32_t releaseIndex = std::clamp(iReleaseIndex, 0, last);
    fSegment = std::min(fSegment, last);

    float s = scaledStep(iSteps, fSegment, iStepScale);
    if (fSegment < last)
    {
        fPhase += s;
        while (fPhase >= 1.0f)
        {
            const float previousStep = iSteps[fSegment];
            fSegment += 1;
            fPhase -= 1.0f;
            if (fSegment > last)
            {
                fSegment = last;
                fPhase = 0.0f;
                fX = 1.0;
                break;
            }
            if (fGateHeld && fSegment >= releaseIndex)
                fSegment = sustain;
            fStartLevel = iLevels[fSegment];
            // The part of the step past the point continues at the new
            // segment's pace; a step of 0 never gets here.
            fPhase = fPhase * iSteps[fSegment] / previousStep;
            // Table steps come from model values: keep the carry finite and
            // small so the loop ends whatever they hold.
            if (!(fPhase < kMaxCarry))
                fPhase = std::isnan(fPhase) ? 0.0f : kMaxCarry;
            s = scaledStep(iSteps, fSegment, iStepScale);
            fX = 1.0 - static_cast<double>(fPhase);
            if (fSegment < last && isCurved(iShapes[fSegment]))
            {
                setShape(s, iShapes[fSegment]);
                // A zero step leaves d at 1, where the closed form is 0/0.
                if (fD != 1.0)
                    fX = (std::pow(fD, static_cast<double>(fPhase)) * (fK + fD - 1.0) - fK) / (fD - 1.0);
            }
        }
    }
    // Catches an envelope that sits at the release index without having crossed a point, such as
    // one just started on a table whose release index is 0.
    if (fGateHeld && fSegment >= releaseIndex)
    {
        fSegment = sustain;
        fStartLevel = iLevels[sustain];
    }
    if (fSegment >= last || (fGateHeld && fSegment == sustain && sustain == releaseIndex))
    {
        // Undoes the phase advance made above, so a hold repeats from the same state on every
        // step.
        fPhase = 0.0f;
        fX = 1.0;
        fLevel = iLevels[std::min(last, fSegment)];
        return fLevel;
    }
    setShape(s, iShapes[fSegment]);
    fX = std::max(fD * fX + fK, 0.0);
    fLevel = static_cast<float>(fStartLevel + (iLevels[fSegment + 1] - fStartLevel) * (1.0 - fX));
    return fLevel;
}

void cAEEnvelope::stepMany(const sAEEnvelopeTable& iTable, float iGain, float* oLevels, int iCount)
{
    cAEEnvelopeStepper stepper(*this, iTable);
    for (int k = 0; k < iCount; ++k)
        oLevels[k] = stepper.next() * iGain;
}

cAEEnvelopeStepper::cAEEnvelopeStepper(cAEEnvelope& ioEnvelope, const sAEEnvelopeTable& iTable)
    : fEnvelope(ioEnvelope), fTable(iTable)
{
    fLast = std::clamp(iTable.fCount, 1, kAEEnvelopeMaxPoints) - 1;
    fSustainIndex = std::clamp(iTable.fSustainIndex, 0, fLast);
    fReleaseIndex = std::clamp(iTable.fReleaseIndex, 0, fLast);
}

// Segment, start level and shape are already current in the envelope, so only the three values
// that a curve step changes go back. Clearing the mode and count makes a second call, such as the
// destructor's, harmless.
void cAEEnvelopeStepper::finish()
{
    if (fCurve.fMode == sAEEnvelopeCurve::kCurve)
    {
        fEnvelope.fPhase = fCurve.fPhase;
        fEnvelope.fX = fCurve.fX;
        fEnvelope.fLevel = fCurve.fLevel;
    }
    fSteps += fCurve.fSteps;
    fCurve.fSteps = 0;
    fCurve.fMode = sAEEnvelopeCurve::kElsewhere;
}

// Runs on the first step and whenever the curve declines one. A declined step changed nothing, so
// after the write-back the envelope takes that same step itself, crossing included.
float cAEEnvelopeStepper::fullStep()
{
    finish();
    const float level = fEnvelope.step(fTable);
    ++fSteps;
    enterMode();
    return level;
}

void cAEEnvelopeStepper::enterMode()
{
    const cAEEnvelope& e = fEnvelope;
    const int32_t segment = e.fSegment;
    // Cases that do not qualify stay in kElsewhere, as finish() left them, and take a full step
    // each time; a gate held at the last point is one of them.
    if (e.fGateHeld && segment >= fReleaseIndex)
    {
        // Held at the sustain point: every step comes back to it with the
        // same state, unless its phase step passes a point first.
        const bool held = segment == fSustainIndex && fSustainIndex == fReleaseIndex && segment < fLast;
        if (held && !(scaledStep(fTable.fSteps, segment, fTable.fStepScale) >= 1.0f))
        {
            fCurve.fLevel = e.fLevel;
            fCurve.fMode = sAEEnvelopeCurve::kSteady;
        }
        return;
    }
    if (segment < 0 || segment >= fLast)
    {
        fCurve.fLevel = e.fLevel;
        fCurve.fMode = sAEEnvelopeCurve::kSteady;
        return;
    }
    fCurve.fStep = scaledStep(fTable.fSteps, segment, fTable.fStepScale);
    fEnvelope.setShape(fCurve.fStep, fTable.fShapes[segment]);
    fCurve.fD = e.fD;
    fCurve.fK = e.fK;
    fCurve.fStart = e.fStartLevel;
    // The subtraction is in single precision, as in cAEEnvelope::step(); widening the operands
    // first could change the rounding and break the bit-for-bit match.
    fCurve.fSpan = fTable.fLevels[segment + 1] - e.fStartLevel;
    fCurve.fPhase = e.fPhase;
    fCurve.fX = e.fX;
    fCurve.fLevel = e.fLevel;
    fCurve.fMode = sAEEnvelopeCurve::kCurve;
}
