#pragma once
// The multi-segment amplitude envelope that sampler voices step once per
// sample (or once per envelope step): a table of points with levels, and
// between point i and i + 1 a segment with a phase step and a curve shape.
// While the gate is held the envelope that reaches the release index goes
// back to the sustain index, so the segments between them repeat; with the
// two equal it holds at that point. A release jumps to the release index
// from wherever the level is.
//
// Both records belong to one voice and are used on its audio thread only.
// Tables are built off the steady path (a slot refresh, a parameter change);
// stepping never allocates, locks or throws. Rounding is part of the
// behaviour: levels and phase are single precision, the curve progress and
// its coefficients double precision.
#include <algorithm>
#include <cstdint>

/// Points a table holds at most.
constexpr int kAEEnvelopeMaxPoints = 8;

/// One envelope definition. Segment p runs from fLevels[p] to fLevels[p + 1]
/// with phase step fSteps[p] per envelope step and shape fShapes[p]
/// (0.5 = linear; towards 0 or 1 it bends).
struct sAEEnvelopeTable
{
    int32_t fCount = 0;          ///< number of points, 1..kAEEnvelopeMaxPoints
    int32_t fSustainIndex = 0;
    int32_t fReleaseIndex = 0;
    float fStepScale = 1.0f;     ///< multiplies every phase step
    float fLevels[kAEEnvelopeMaxPoints] = {};
    float fSteps[kAEEnvelopeMaxPoints] = {};
    float fShapes[kAEEnvelopeMaxPoints] = {};
};

/// The phase step per sample of a segment whose time follows a knob x in
/// 0..1: t = x^2 0.35 / (1 - 0.3 x^2 - 0.35) (high - low) + low seconds
/// (t = high when high equals low), step = 1 / (t iRate), or 100 when that
/// is below 0.01 samples. x = 0 gives low, x = 1 gives high. A non-finite
/// knob or rate gives 100 too (an instant segment) rather than a NaN step.
float envelopeTimeToStep(float iX, float iLow, float iHigh, float iRate);

/// The basic sampler's amplitude table from its attack knob a, decay knob d
/// (1 = none) and gate-on-note-off flag g at a sample rate: an optional linear
/// attack from 0 to 1 over 0..0.25 s, the level 1, an optional decay to 0 over
/// 0.005..5 s, sustain = release = that last level, and with g a linear
/// release to 0 in about 5.4 ms. The envelope is in use when
/// isSamplerEnvelopeOn(a, d, g).
sAEEnvelopeTable makeSamplerEnvelopeTable(float iAttack, float iDecay, bool iGate, float iRate);
inline bool isSamplerEnvelopeOn(float iAttack, float iDecay, bool iGate)
{
    return iAttack > 0.0f || iDecay < 1.0f || iGate;
}

class cAEEnvelope
{
public:
    /// Starts at segment 0, phase 0, progress 1, gate held, at iFirstLevel.
    void start(float iFirstLevel);
    /// Off: step() then keeps returning the stored level.
    void stop() { fSegment = -1; }

    /// One envelope step over the given table; returns the new level.
    /// iCount must be 1..kAEEnvelopeMaxPoints and the arrays hold iCount
    /// entries (the caller's table); indexes out of range are clamped.
    float step(int32_t iCount, int32_t iSustainIndex, int32_t iReleaseIndex, float iStepScale,
               const float* iLevels, const float* iSteps, const float* iShapes);
    float step(const sAEEnvelopeTable& iTable)
    {
        return step(iTable.fCount, iTable.fSustainIndex, iTable.fReleaseIndex, iTable.fStepScale,
                    iTable.fLevels, iTable.fSteps, iTable.fShapes);
    }

    /// iCount steps of step(iTable), each level times iGain into oLevels
    /// (cAEEnvelopeStepper).
    void stepMany(const sAEEnvelopeTable& iTable, float iGain, float* oLevels, int iCount);

    /// Coefficients of the curve for a phase step and shape; kept until
    /// either changes: d = (1/h - 1)^(-2s), k = (1 - d) h^2 / (2h - 1),
    /// or d = 1, k = -s when h is within 0.0001 of 0.5 (a straight line).
    void setShape(float iStep, float iShape);

    /// Enters the release: segment = release index, phase 0, progress 1,
    /// gate cleared; the release starts from the current level.
    void release(int32_t iReleaseIndex);

    float getLevel() const { return fLevel; }
    float getPhase() const { return fPhase; }
    int32_t getSegment() const { return fSegment; }
    bool isGateHeld() const { return fGateHeld; }
    bool isRunning() const { return fSegment >= 0; }

private:
    friend class cAEEnvelopeStepper;
    float fPhase = 0.0f;
    int32_t fSegment = -1;
    float fStartLevel = 0.0f;
    float fLevel = 0.0f;
    float fShapeStep = -1.0f;
    float fShapeShape = -1.0f;
    double fD = 0.0;
    double fK = 0.0;
    double fX = 1.0;
    bool fGateHeld = false;
};

/// What a step inside one segment needs, held where the caller steps it
/// (cAEEnvelopeStepper::takeCurve).
struct sAEEnvelopeCurve
{
    enum eMode
    {
        kElsewhere, ///< the stepper takes every step
        kCurve,     ///< inside a segment until the phase reaches 1
        kSteady     ///< the level stays: stopped, at the last point, or held
    };
    eMode fMode = kElsewhere;
    int fSteps = 0; ///< steps taken here
    float fStep = 0.0f;
    float fPhase = 0.0f;
    float fLevel = 0.0f;
    double fD = 0.0;
    double fK = 0.0;
    double fX = 1.0;
    double fStart = 0.0;
    double fSpan = 0.0;

    /// One step into oLevel; false, with nothing changed, for a step the
    /// stepper must take.
    bool step(float& oLevel)
    {
        if (fMode == kCurve)
        {
            const float phase = fPhase + fStep;
            if (!(phase < 1.0f))
                return false;
            fPhase = phase;
            fX = std::max(fD * fX + fK, 0.0);
            fLevel = static_cast<float>(fStart + fSpan * (1.0 - fX));
        }
        else if (fMode != kSteady)
        {
            return false;
        }
        ++fSteps;
        oLevel = fLevel;
        return true;
    }
};

/// Steps an envelope over one table: next() gives what step() gives, bit for
/// bit, with the clamps, gate checks and shape lookup of a step inside one
/// segment done once per segment, and nothing done at a level that stays.
/// The envelope is not to be used otherwise before finish() (or the
/// destructor), which leaves it as the steps would have.
class cAEEnvelopeStepper
{
public:
    cAEEnvelopeStepper(cAEEnvelope& ioEnvelope, const sAEEnvelopeTable& iTable);
    cAEEnvelopeStepper(const cAEEnvelopeStepper&) = delete;
    cAEEnvelopeStepper& operator=(const cAEEnvelopeStepper&) = delete;
    ~cAEEnvelopeStepper() { finish(); }

    float next()
    {
        float level;
        if (fCurve.step(level))
            return level;
        return fullStep();
    }
    /// The curve for a caller to step in its own registers; hand it back
    /// with giveCurve() before anything else is asked of the stepper.
    sAEEnvelopeCurve takeCurve() const { return fCurve; }
    void giveCurve(const sAEEnvelopeCurve& iCurve) { fCurve = iCurve; }
    /// Steps taken so far.
    int getSteps() const { return fSteps + fCurve.fSteps; }
    void finish();

private:
    float fullStep();
    void enterMode();

    cAEEnvelope& fEnvelope;
    const sAEEnvelopeTable& fTable;
    int32_t fLast = 0;
    int32_t fSustainIndex = 0;
    int32_t fReleaseIndex = 0;
    int fSteps = 0; ///< full steps
    sAEEnvelopeCurve fCurve;
};
