/*
 * Checks the tone stages of a voice: the filter with its coefficient ramp, the drive, the EQ and
 * the HiLo pair. Expected values come from closed formulas, from small recursive models run in
 * double precision, or from the same code run on a single lane. Filter and EQ tests follow one
 * path: settings go through Update or Design into shared coefficients, then batches are processed
 * in place while a separate state object per lane carries the history to the next batch. That
 * state and the ramp must therefore outlive the batch loop, while the sample buffers are refilled
 * each time. The closing tests push parameters out of range and count allocations.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <vector>

#include "AllocCounter.h"
#include "KitVoiceTestSupport.h"
#include "ReferenceBiquad.h"
#include "HXSampler/VoiceTone.h"

namespace {

using namespace Block;

constexpr double kPi = 3.14159265358979323846;

using sBatch = PevrelTest::sKitBatch;

// Returns a repeatable test signal: a sine of amplitude 0.6 at 0.013 cycles per sample plus noise
// within 0.2 either way, so no sample exceeds 0.8 in size. The same length and seed give the same
// samples, which lets a test call this again to recover an input that in-place processing has
// overwritten.
std::vector<float> makeSignal(int iFrames, int iSeed)
{
    std::vector<float> out(iFrames);
    uint32_t state = 12345u + iSeed;
    for (int i = 0; i < iFrames; ++i)
    {
        // The generator relies on unsigned 32-bit wrap-around, so the state must stay an unsigned
        // type. The next line drops the low 8 bits and divides by 2^24, which puts the noise in
        // the range -0.5 up to but not including 0.5.
        state = state * 1664525u + 1013904223u;
        const double noise = static_cast<double>(state >> 8) / 16777216.0 - 0.5;
        out[i] = static_cast<float>(0.6 * std::sin(2.0 * kPi * 0.013 * i) + 0.4 * noise);
    }
    return out;
}

// --- cutoff law and damping ------------------------------------------------------

TEST(KitVoiceFilterCutoff, FollowsTheNoteScaleAndItsClamps)
{
    struct sCutoffCase
    {
        const char* fName;
        float fCutoff, fKey, fVel, fXModAmount, fXMod, fEnv, fDepth;
        int fNote;
        float fVelocity;
        double fExpectedNote; // MIDI-note scale before the 0.4999 limit
    };
    // The expected notes fit 12 + 120 * c, where c is the cutoff after modulation. Cutoff 0.5
    // gives 72. Full key tracking at note 60 adds 60 - 84 = -24, giving 48. Velocity 0.25 at full
    // tracking adds 30, giving 102. Envelope 0.5 times depth 0.5 times the amount 0.5 set below
    // adds 0.125 * 120 = 15 to 42, giving 57. XMod moves c part of the way to a limit: 0.5 goes
    // halfway to 1, so 0.75 gives 102, or halfway to 0, so 0.25 gives 42.
    const sCutoffCase cases[] = {
        {"neutral half cutoff is note 72", 0.5f, 0.5f, 0.5f, 0.5f, 0.0f, 0.0f, 1.0f, 60, 0.8f, 72.0},
        {"key tracking counts from note 84", 0.5f, 1.0f, 0.5f, 0.5f, 0.0f, 0.0f, 1.0f, 60, 0.8f, 48.0},
        {"velocity tracking", 0.5f, 0.5f, 1.0f, 0.5f, 0.0f, 0.0f, 1.0f, 60, 0.25f, 102.0},
        {"envelope times depth times amount", 0.25f, 0.5f, 0.5f, 0.5f, 0.0f, 0.5f, 0.5f, 60, 0.8f, 57.0},
        {"positive XMod opens toward 1", 0.5f, 0.5f, 0.5f, 1.0f, 0.5f, 0.0f, 1.0f, 60, 0.8f, 102.0},
        {"negative XMod closes toward 0", 0.5f, 0.5f, 0.5f, 0.0f, 0.5f, 0.0f, 1.0f, 60, 0.8f, 42.0},
        {"never below note 12", 0.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 1.0f, 127, 1.0f, 12.0},
        {"never above note 132", 1.0f, 1.0f, 1.0f, 0.5f, 0.0f, 0.0f, 1.0f, 127, 1.0f, 132.0},
        {"a NaN setting gives the lowest cutoff", std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.5f, 0.5f, 0.0f,
         0.0f, 1.0f, 60, 0.8f, 12.0},
    };
    for (const sCutoffCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        sAEKPFilterSettings settings;
        settings.fCutoff = c.fCutoff;
        settings.fKey2Cutoff = c.fKey;
        settings.fVel2Cutoff = c.fVel;
        settings.fXMod2Cutoff = c.fXModAmount;
        settings.fEnvAmount = 0.5f;
        settings.fSampleRate = 48000.0f;
        // Converts the note to cycles per sample, with note 69 at 440 Hz. Note 72 is 523.25 Hz, or
        // about 0.0109 at 48 kHz. The highest note, 132, is about 16744 Hz or 0.349, so the 0.4999
        // limit does not bite at this rate and needs the separate low-rate test.
        const double expected =
            std::min(440.0 * std::pow(2.0, (c.fExpectedNote - 69.0) / 12.0) / 48000.0, 0.4999);
        EXPECT_NEAR(FilterCutoff(c.fEnv, c.fXMod, c.fDepth, c.fNote, c.fVelocity, settings), expected,
                    expected * 1e-5);
    }
}

// The cutoff is a fraction of the sample rate, so the limit moves with the rate: 0.4999 at 8 kHz
// is 3999.2 Hz, far below what a fully open cutoff asks for.
TEST(KitVoiceFilterCutoff, StaysBelowNyquistAtLowRates)
{
    sAEKPFilterSettings settings;
    settings.fCutoff = 1.0f;
    settings.fSampleRate = 8000.0f;
    EXPECT_FLOAT_EQ(FilterCutoff(1.0f, 0.0f, 1.0f, 127, 1.0f, settings), 0.4999f);
}

// Damping falls as resonance rises, from about the square root of 2 at resonance 0 to a floor at
// 1. The floor is 0.065 for the single-section types and 0.2 for type 1, which runs two sections
// in series. The one-iteration family instead goes from 2 down to exactly 0.
TEST(KitVoiceFilterDamping, FullResonanceGivesEachFamilysFloor)
{
    for (int type : {0, 2, 3, 4})
    {
        SCOPED_TRACE(type);
        EXPECT_FLOAT_EQ(FilterDamping2x(type, 1.0f), 0.065f);
    }
    EXPECT_FLOAT_EQ(FilterDamping2x(1, 1.0f), 0.2f);
    EXPECT_FLOAT_EQ(FilterDamping1x(1.0f), 0.0f);
    EXPECT_NEAR(FilterDamping2x(0, 0.0f), 1.4142136f, 1e-6);
    EXPECT_NEAR(FilterDamping2x(1, 0.0f), 1.4142135f, 1e-6);
    EXPECT_FLOAT_EQ(FilterDamping1x(0.0f), 2.0f);
    // Out-of-range resonance would make the damping negative: the filter
    // would ring up without bound.
    EXPECT_FLOAT_EQ(FilterDamping2x(0, 3.0f), 0.065f);
    EXPECT_FLOAT_EQ(FilterDamping1x(-2.0f), 2.0f);
}

// --- coefficient ramps -------------------------------------------------------------

struct cRampRun
{
    // The ramp remembers the previous batch, so successive update calls on one object stand for
    // successive batches. A test of first-update behaviour needs a fresh object.
    cAEKPFilterRamp fRamp;
    sAEKPFilterSettings fSettings;
    float fEnv[kKPFilterRampEntries] = {};

    // Holds XMod at 0, depth at 1, the note at 60 and the velocity at 0.5. A test that recomputes
    // a cutoff with FilterCutoff must pass these same values, or the two will not agree.
    void update(int iStep) { fRamp.Update(fSettings, iStep, fEnv, 0.0f, 1.0f, 60, 0.5f); }
};

// The first update takes the target damping at once. After that each update at step 2 moves it by
// at most 0.015, so a jump to full resonance goes 1.4142, 1.3992, 1.3842 instead of straight to
// 0.065. A change of type skips the glide: type 1 lands on its own 0.2 floor in a single update.
TEST(KitVoiceFilterRamp, DampingOfTheTwoPoleFamilyGlidesWithinATypeAndJumpsBetweenTypes)
{
    cRampRun run;
    run.fSettings.fType = 0;
    run.update(2);
    const float open = FilterDamping2x(0, 0.0f);
    EXPECT_FLOAT_EQ(run.fRamp.fSmoothedDamping, open);
    run.fSettings.fResonance = 1.0f;
    run.update(2);
    EXPECT_NEAR(run.fRamp.fSmoothedDamping, open - 0.015f, 1e-6);
    run.update(2);
    EXPECT_NEAR(run.fRamp.fSmoothedDamping, open - 0.03f, 1e-6);

    run.fSettings.fType = 1;
    run.update(2);
    EXPECT_FLOAT_EQ(run.fRamp.fSmoothedDamping, 0.2f);
    EXPECT_EQ(run.fRamp.fLastFilterType, 1);

    // Other families neither read nor write the glide.
    run.fSettings.fType = 20;
    run.update(2);
    EXPECT_FLOAT_EQ(run.fRamp.fSmoothedDamping, 0.2f);
    EXPECT_EQ(run.fRamp.fLastFilterType, 1);
}

// Entry k lies (k + 1) / 32 of the way from the coefficients at the end of the previous batch to
// the new ones. Entry 0 has thus already moved by 1/32 and entry 31 is exactly the target, which
// makes it the start point of the next batch. An off-by-one here would repeat or skip a step at
// each batch boundary.
TEST(KitVoiceFilterRamp, EntriesInterpolateFromTheLastBatchToTheLastEnvelopeValue)
{
    cRampRun run;
    run.fSettings.fType = 0;
    run.fSettings.fEnvAmount = 1.0f;
    run.update(2); // first update: start from envelope value 0
    const cSVFCoeffs before = run.fRamp.fSVFRamp[31];
    for (float& e : run.fEnv)
        e = 0.2f;
    run.update(2);
    const cSVFCoeffs after = run.fRamp.fSVFRamp[31];
    EXPECT_GT(after.fF, before.fF);
    for (int k = 0; k < 31; ++k)
    {
        SCOPED_TRACE(k);
        const float t = (k + 1) / 32.0f;
        EXPECT_NEAR(run.fRamp.fSVFRamp[k].fF, before.fF + (after.fF - before.fF) * t, 1e-6);
        EXPECT_NEAR(run.fRamp.fSVFRamp[k].fQ, before.fQ + (after.fQ - before.fQ) * t, 1e-6);
    }
    for (int f = 0; f < kKPBatchFrames; ++f)
        EXPECT_EQ(run.fRamp.EntryOf(f), f >> 1);
}

// The entry count is 64 divided by the step, rounded down, and a frame finds its entry by a shift.
// Step 4 gives 16 entries, and frame 63 reads entry 63 >> 2 = 15. Step 3 still counts 21 entries,
// but no shift can divide by 3, hence the fixed entry 0. Steps are held within 2 to 64, so 200
// behaves as 64.
TEST(KitVoiceFilterRamp, StepsMapFramesToEntries)
{
    struct sStepCase
    {
        int fStep;
        int fEntries;
        int fEntryOfFrame63;
    };
    // Step 1 is taken as 2 (its 64 entries would overrun the 32-entry ramp);
    // a step that is no power of two serves every frame from entry 0.
    const sStepCase cases[] = {{1, 32, 31}, {2, 32, 31}, {3, 21, 0}, {4, 16, 15}, {64, 1, 0}, {200, 1, 0}};
    for (const sStepCase& c : cases)
    {
        SCOPED_TRACE(c.fStep);
        cRampRun run;
        run.fSettings.fType = 20;
        run.update(c.fStep);
        EXPECT_EQ(run.fRamp.fEntries, c.fEntries);
        EXPECT_EQ(run.fRamp.EntryOf(63), c.fEntryOfFrame63);
    }
    EXPECT_EQ(ClampFilterUpdateStep(0), 2);
    EXPECT_EQ(ClampFilterUpdateStep(-7), 2);
    EXPECT_EQ(ClampFilterUpdateStep(65), 64);
}

// With no previous batch to start from, the ramp begins at the coefficients for the first envelope
// value, 0, and ends at those for the last, 31/64. The interpolation runs on the coefficient, not
// on the cutoff, so entry 0 is the first value plus 1/32 of the difference.
TEST(KitVoiceFilterRamp, FirstUpdateStartsAtTheFirstEnvelopeValue)
{
    cRampRun run;
    run.fSettings.fType = 30;
    run.fSettings.fEnvAmount = 1.0f;
    for (int k = 0; k < kKPFilterRampEntries; ++k)
        run.fEnv[k] = k / 64.0f;
    run.update(2);
    cOnePoleCoeffs first;
    first.setFrequency(FilterCutoff(0.0f, 0.0f, 1.0f, 60, 0.5f, run.fSettings));
    cOnePoleCoeffs last;
    last.setFrequency(FilterCutoff(31 / 64.0f, 0.0f, 1.0f, 60, 0.5f, run.fSettings));
    EXPECT_FLOAT_EQ(run.fRamp.fOnePoleRamp[31].fC, last.fC);
    EXPECT_NEAR(run.fRamp.fOnePoleRamp[0].fC, first.fC + (last.fC - first.fC) / 32.0f, 1e-6);
    // The stored half of 1 + c is the input gain of the one-pole high-pass. It must be derived
    // from the interpolated c of the same entry, or the high-pass gain would drift while the ramp
    // moves.
    EXPECT_NEAR(run.fRamp.fOnePoleRamp[0].fHalfOnePlusC, (1.0f + run.fRamp.fOnePoleRamp[0].fC) * 0.5f, 1e-7);
}

// --- filter types against a double model -------------------------------------------

struct sModelSVF
{
    // One step of a state-variable filter, whose four outputs all come from the same update. The
    // order of the statements is part of the filter: the low output uses the band value of the
    // previous step, the high output uses the new low, and the band is written last. Swapping any
    // two gives a different response.
    double fLow = 0, fBand = 0, fHigh = 0, fNotch = 0;
    void iterate(double iF, double iQ, double iX)
    {
        fLow += iF * fBand;
        fNotch = iX - iQ * fBand;
        fHigh = fNotch - fLow;
        fBand += iF * fHigh;
    }
};

// The type's output for one input with constant coefficients.
double modelFilter(int iType, double iF, double iQ, double iC, sModelSVF* ioS, double* ioOnePole, double iX)
{
    switch (iType)
    {
    // These types run the section twice on the same input sample and take the output after the
    // second pass. One pass would leave the filter tuned differently for the same coefficients.
    case 0: case 2: case 3: case 4:
        ioS[0].iterate(iF, iQ, iX);
        ioS[0].iterate(iF, iQ, iX);
        return iType == 0 ? ioS[0].fLow : iType == 2 ? ioS[0].fHigh : iType == 3 ? ioS[0].fBand : ioS[0].fNotch;
    // Two sections in series, each run twice per sample. The second section is fed with the final
    // low output of the first for both of its passes, not with the value from the first pass.
    case 1:
        ioS[0].iterate(iF, iQ, iX);
        ioS[0].iterate(iF, iQ, iX);
        ioS[1].iterate(iF, iQ, ioS[0].fLow);
        ioS[1].iterate(iF, iQ, ioS[0].fLow);
        return ioS[1].fLow;
    case 20: ioS[0].iterate(iF, iQ, iX); return ioS[0].fLow;
    case 22: ioS[0].iterate(iF, iQ, iX); return ioS[0].fHigh;
    case 23: ioS[0].iterate(iF, iQ, iX); return ioS[0].fBand;
    case 24: ioS[0].iterate(iF, iQ, iX); return ioS[0].fNotch;
    case 21: ioS[0].iterate(iF, iQ, iX); ioS[1].iterate(iF, iQ, ioS[0].fLow); return ioS[1].fLow;
    case 25: ioS[0].iterate(iF, iQ, iX); ioS[1].iterate(iF, iQ, ioS[0].fHigh); return ioS[1].fHigh;
    // Slot 1 of ioOnePole holds the previous output. Slot 0 holds the previous input and is used
    // by the high-pass alone. The weights c and 1 - c add up to 1, so a constant input passes at
    // unity gain.
    case 30: ioOnePole[1] = iC * ioOnePole[1] + (1 - iC) * iX; return ioOnePole[1];
    case 31:
        // The input difference removes a constant input, and the factor (1 + c) / 2 brings the
        // gain at half the sample rate to 1. The previous input must be stored after this line,
        // since the line still needs the old one.
        ioOnePole[1] = (iX - ioOnePole[0]) * (1 + iC) / 2 + iC * ioOnePole[1];
        ioOnePole[0] = iX;
        return ioOnePole[1];
    default: return iX;
    }
}

// The four lanes carry one signal at gains 0.25, 0.5, 0.75 and 1. The filter is linear, so
// dividing each lane by its gain must give the output of a single model, while lanes that got
// mixed up would show as wrong levels. The types the model does not list, such as 5, 19 or -3,
// must pass the input through unchanged.
TEST(KitVoiceFilterTypes, EachTypeMatchesTheModelOnAllFourLanes)
{
    const int types[] = {0, 1, 2, 3, 4, 20, 21, 22, 23, 24, 25, 30, 31, 5, 19, 26, 29, 32, -3};
    const std::vector<float> signal = makeSignal(4 * kKPBatchFrames, 1);
    for (int type : types)
    {
        SCOPED_TRACE(type);
        sAEKPFilterSettings settings;
        settings.fType = type;
        settings.fResonance = 0.6f;
        settings.fCutoff = 0.45f;
        cAEKPFilterRamp ramp;
        float env[kKPFilterRampEntries] = {};
        cAEKPFilterState states[4];
        sModelSVF model[2];
        double onePole[2] = {0, 0};
        double worst = 0, peak = 0;
        for (int batch = 0; batch < 4; ++batch)
        {
            ramp.Update(settings, 4, env, 0.0f, 1.0f, 60, 0.5f);
            sBatch lanes[4];
            for (int lane = 0; lane < 4; ++lane)
                for (int f = 0; f < kKPBatchFrames; ++f)
                    lanes[lane].fData[f] = signal[batch * kKPBatchFrames + f] * (lane + 1) * 0.25f;
            float* ptrs[4] = {lanes[0].fData, lanes[1].fData, lanes[2].fData, lanes[3].fData};
            cAEKPFilterState* statePtrs[4] = {&states[0], &states[1], &states[2], &states[3]};
            ProcessFilterLanes(ramp, statePtrs, ptrs, 4);
            for (int f = 0; f < kKPBatchFrames; ++f)
            {
                // Settled coefficients: every entry equals the last after the first update.
                const cSVFCoeffs& svf = ramp.fSVFRamp[ramp.EntryOf(f)];
                const double expected = modelFilter(type, svf.fF, svf.fQ, ramp.fOnePoleRamp[ramp.EntryOf(f)].fC, model,
                                                    onePole, signal[batch * kKPBatchFrames + f]);
                peak = std::max(peak, std::fabs(expected));
                for (int lane = 0; lane < 4; ++lane)
                    worst = std::max(worst, std::fabs(lanes[lane].fData[f] / ((lane + 1) * 0.25) - expected));
            }
        }
        // Guards against an empty match: a filter that returned silence along with a silent model
        // would otherwise pass the error check below.
        EXPECT_GT(peak, 0.01);
        EXPECT_LT(worst, 2e-4 * std::max(peak, 1.0));
    }
}

TEST(KitVoiceFilterTypes, LanesRunFourAtATimeGiveTheSingleLaneResult)
{
    // Five lanes of one signal: four take the vector path, the fifth the
    // scalar one; a ramp that moves every two frames exercises every entry.
    const std::vector<float> signal = makeSignal(3 * kKPBatchFrames, 5);
    for (int type : {0, 1, 2, 3, 4, 20, 21, 22, 23, 24, 25, 30, 31})
    {
        SCOPED_TRACE(type);
        sAEKPFilterSettings settings;
        settings.fType = type;
        settings.fResonance = 0.8f;
        settings.fEnvAmount = 1.0f;
        cAEKPFilterRamp ramp;
        cAEKPFilterState states[5];
        cAEKPFilterState* statePtrs[5] = {&states[0], &states[1], &states[2], &states[3], &states[4]};
        for (int batch = 0; batch < 3; ++batch)
        {
            float env[kKPFilterRampEntries];
            // The phase runs on from batch to batch in steps of 32 entries, so the envelope has no
            // jump at a boundary, and it swings both ways between -0.3 and 0.3.
            for (int k = 0; k < kKPFilterRampEntries; ++k)
                env[k] = 0.3f * std::sin(0.2f * (batch * 32 + k));
            ramp.Update(settings, 2, env, 0.0f, 1.0f, 60, 0.5f);
            sBatch lanes[5];
            float* ptrs[5];
            for (int l = 0; l < 5; ++l)
            {
                std::copy_n(signal.begin() + batch * kKPBatchFrames, kKPBatchFrames, lanes[l].fData);
                ptrs[l] = lanes[l].fData;
            }
            ProcessFilterLanes(ramp, statePtrs, ptrs, 5);
            // The comparison is exact, not within a tolerance. The vector and scalar paths must
            // therefore do the same operations in the same order, because a regrouped sum can
            // already change the last bit.
            for (int l = 0; l < 4; ++l)
                for (int f = 0; f < kKPBatchFrames; ++f)
                    ASSERT_EQ(lanes[l].fData[f], lanes[4].fData[f]) << "lane " << l << " frame " << f;
        }
    }
}

// Step 64 leaves one entry, and since the last entry is always the target, entry 0 can be checked
// against the formula directly. Resonance 0.3 gives a damping of 1.3492136 * 0.7 + 0.065, about
// 1.0094. The damping coefficient is then scaled by f / s and capped at 2 - f.
TEST(KitVoiceFilterTypes, TwoPoleCoefficientsFollowTheResonanceCompensatedLaw)
{
    cAEKPFilterRamp ramp;
    sAEKPFilterSettings settings;
    settings.fType = 3;
    settings.fResonance = 0.3f;
    float env[kKPFilterRampEntries] = {};
    ramp.Update(settings, 64, env, 0.0f, 1.0f, 60, 0.5f);
    const double c = FilterCutoff(0.0f, 0.0f, 1.0f, 60, 0.5f, settings);
    const double s = std::sin(kPi * c);
    const double k = std::cos(kPi * c);
    const double d = 1.3492136 * 0.7 + 0.065;
    // A fresh record's previous damping is 1.
    const double f = std::sqrt(2.0 * (1.0 - k) * s / ((1.0 - k) * 1.0 + s));
    EXPECT_NEAR(ramp.fSVFRamp[0].fF, f, 1e-5);
    EXPECT_NEAR(ramp.fSVFRamp[0].fQ, std::min(d * f / s, 2.0 - f), 1e-4);
}

// --- drive -------------------------------------------------------------------------

TEST(KitVoiceDrive, SaturatesWithMakeUpGainAndIsOffAtZero)
{
    EXPECT_FALSE(cAEKPDrive(0.0f).IsActive());
    for (float d : {0.1f, 0.5f, 1.0f})
    {
        SCOPED_TRACE(d);
        const cAEKPDrive drive(d);
        // At drive 1 the divisor in the next line would be 1 - 0.9 / 0.9 = 0. Holding t at 0.99999
        // keeps it near 1.1e-6, so k stays finite at about 900000. At drive 0.5 the divisor is 1 -
        // 0.45 / 0.5 = 0.1 and k is 5.
        const double t = std::min<double>(d, 0.99999);
        const double k = d / (1.0 - 0.9 * t / (0.8 * t + 0.1));
        const double m = (1.0 - 0.9 * d * d / (0.8 * d * d + 0.1)) * 0.85 + 0.15;
        sBatch buffer;
        for (int f = 0; f < kKPBatchFrames; ++f)
            buffer.fData[f] = (f - 32) / 16.0f;
        drive.Apply(buffer.fData);
        for (int f = 0; f < kKPBatchFrames; ++f)
        {
            const double x = (f - 32) / 16.0;
            // An input of 1 or -1 comes out as m or -m whatever k is, and larger inputs are
            // compressed. With drive 0.5, m is 0.3625, and an input of 2 gives 2 * 6 / 11 *
            // 0.3625, about 0.395.
            const double expected = x * (k + 1.0) / (std::fabs(x) * k + 1.0) * m;
            EXPECT_NEAR(buffer.fData[f], expected, 1e-5 * std::max(1.0, std::fabs(expected)));
        }
    }
}

// --- EQ ------------------------------------------------------------------------------

// The steady amplitude of a sine at iFrequency (cycles per sample) through one band.
double bandGainAt(float iFrequency, float iGain, float iEnv, float iQ = 1.0f)
{
    // Sets up band 3 alone, leaving the others at their defaults, and returns the result in
    // decibels. The input sine has amplitude 1, so its output peak is the gain itself.
    sAEKPEQBand bands[kKPEQBands];
    bands[3] = {iFrequency * 48000.0f, iGain, iQ};
    cAEKPEQSet set;
    set.Design(bands, 1.0f / 48000.0f);
    cAEKPEQState state;
    float env[kKPEQGroups];
    for (float& e : env)
        e = iEnv;
    double peak = 0;
    for (int batch = 0; batch < 200; ++batch)
    {
        sBatch buffer;
        for (int f = 0; f < kKPBatchFrames; ++f)
            buffer.fData[f] = static_cast<float>(std::sin(2.0 * kPi * iFrequency * (batch * kKPBatchFrames + f)));
        float* lanes[1] = {buffer.fData};
        cAEKPEQState* states[1] = {&state};
        ProcessEQLanes(set, states, env, lanes, 1);
        // The first 150 batches, 9600 frames, let the start-up transient die away. Counting them
        // could report an overshoot instead of the steady level.
        if (batch >= 150)
            for (float v : buffer.fData)
                peak = std::max(peak, static_cast<double>(std::fabs(v)));
    }
    return 20.0 * std::log10(peak);
}

TEST(KitVoiceEQ, BandGainsFollowTheNegatedEnvelope)
{
    struct sEQCase
    {
        const char* fName;
        float fGain;
        float fEnv;
        double fExpectedDb;
    };
    // The applied gain in decibels is minus the band gain times the envelope, so 6 with envelope
    // 0.5 gives -3. At 0.05 cycles per sample a period is 20 samples and one of them falls on the
    // crest, so the sampled peak does not underestimate the level.
    const sEQCase cases[] = {
        {"gain 6 without an envelope cuts by 6 dB", 6.0f, 1.0f, -6.0},
        {"a negative envelope turns the cut into a boost", 6.0f, -1.0f, 6.0},
        {"half the envelope, half the cut", 6.0f, 0.5f, -3.0},
        {"envelope 0 leaves the band flat", 6.0f, 0.0f, 0.0},
    };
    for (const sEQCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        EXPECT_NEAR(bandGainAt(0.05f, c.fGain, c.fEnv), c.fExpectedDb, 0.05);
    }
}

// One coefficient set is designed once and shared by the seven lanes over three batches, while the
// comparison designs a new set for every lane and batch. Exact equality thus requires that the
// signal history lives in the lane states alone and that the remainder lanes compute just as the
// block of four does. The envelope changes sign within the batch, so the gains move from cut to
// boost while the lanes run.
TEST(KitVoiceEQ, LanesRunTogetherGiveEachLanesOwnResult)
{
    sAEKPEQBand bands[kKPEQBands];
    for (int b = 0; b < kKPEQBands; b += 2)
        bands[b] = {300.0f * (b + 1), 4.0f - b, 0.5f + 0.2f * b};
    const float env[kKPEQGroups] = {1.0f, 0.8f, 0.5f, 0.1f, -0.2f, -0.5f, -0.9f, -1.0f};
    constexpr int kLanes = 7; // a block of four and a remainder of three
    cAEKPEQSet together;
    together.Design(bands, 1.0f / 48000.0f);
    cAEKPEQState togetherStates[kLanes];
    cAEKPEQState* togetherPtrs[kLanes];
    sBatch togetherLanes[kLanes];
    float* togetherLanePtrs[kLanes];
    for (int l = 0; l < kLanes; ++l)
    {
        togetherPtrs[l] = &togetherStates[l];
        togetherLanePtrs[l] = togetherLanes[l].fData;
    }
    cAEKPEQState aloneStates[kLanes];
    for (int batch = 0; batch < 3; ++batch)
    {
        for (int l = 0; l < kLanes; ++l)
        {
            const std::vector<float> signal = makeSignal(kKPBatchFrames, 10 * batch + l);
            std::copy(signal.begin(), signal.end(), togetherLanes[l].fData);
        }
        ProcessEQLanes(together, togetherPtrs, env, togetherLanePtrs, kLanes);
        for (int l = 0; l < kLanes; ++l)
        {
            SCOPED_TRACE(l);
            cAEKPEQSet alone;
            alone.Design(bands, 1.0f / 48000.0f);
            sBatch lane;
            // Seeds are 10 * batch + l with l below 7, so no two lanes or batches share a signal,
            // and this call rebuilds the input that the joint run has already overwritten.
            const std::vector<float> signal = makeSignal(kKPBatchFrames, 10 * batch + l);
            std::copy(signal.begin(), signal.end(), lane.fData);
            float* lanePtr[1] = {lane.fData};
            cAEKPEQState* statePtr[1] = {&aloneStates[l]};
            ProcessEQLanes(alone, statePtr, env, lanePtr, 1);
            for (int f = 0; f < kKPBatchFrames; ++f)
                ASSERT_EQ(lane.fData[f], togetherLanes[l].fData[f]) << f;
        }
    }
}

TEST(KitVoiceEQ, ExtremeBandSettingsStayFinite)
{
    // Q 0 made alpha infinite and a band at Nyquist a pole on the unit circle.
    struct sExtremeCase
    {
        float fFrequencyHz;
        float fQ;
    };
    // At 48 kHz, 24000 Hz is exactly half the sample rate and 96000 Hz lies beyond it. Only finite
    // output is demanded here, not a particular response. The state is kept for 3200 frames so
    // that a growing filter has time to show itself.
    const sExtremeCase cases[] = {{1000.0f, 0.0f}, {24000.0f, 0.7f}, {96000.0f, 0.0f}, {1000.0f, -1.0f}};
    for (const sExtremeCase& c : cases)
    {
        SCOPED_TRACE(c.fFrequencyHz);
        SCOPED_TRACE(c.fQ);
        sAEKPEQBand bands[kKPEQBands];
        bands[0] = {c.fFrequencyHz, 1.0f, c.fQ};
        cAEKPEQSet set;
        set.Design(bands, 1.0f / 48000.0f);
        cAEKPEQState state;
        const float env[kKPEQGroups] = {1, 1, 1, 1, 1, 1, 1, 1};
        const std::vector<float> signal = makeSignal(kKPBatchFrames * 50, 2);
        for (int batch = 0; batch < 50; ++batch)
        {
            sBatch buffer;
            std::copy_n(signal.begin() + batch * kKPBatchFrames, kKPBatchFrames, buffer.fData);
            float* lanes[1] = {buffer.fData};
            cAEKPEQState* states[1] = {&state};
        ProcessEQLanes(set, states, env, lanes, 1);
            for (float v : buffer.fData)
                ASSERT_TRUE(std::isfinite(v));
        }
    }
}

// The band at its lowest corner, 20 Hz, with a large gain either way and a
// high Q, at every rate from 44.1 to 192 kHz, one lane and four (the vector
// path): sines at half, once, twice and ten times the corner, a second long,
// against the same design run in double precision, to -80 dB of the
// reference's peak.
TEST(KitVoiceEQ, ABandAtItsLowestCornerHoldsItsResponseAtEveryRateOnOneLaneAndFour)
{
    // Low corners are the hard case for single precision: at 192 kHz, 20 Hz is about 0.0001 cycles
    // per sample, which puts the poles very close to z = 1, where small rounding errors in
    // coefficients or state change the response noticeably.
    struct sLowCornerCase
    {
        const char* fName;
        float fGain; ///< the band's gain, cut by the envelope
        float fQ;
        float fEnv;
    };
    const sLowCornerCase cases[] = {
        {"a 24 dB boost at Q 4", 24.0f, 4.0f, -1.0f},
        {"a 24 dB cut at Q 4", 24.0f, 4.0f, 1.0f},
        {"a 12 dB boost at Q 0.7", 12.0f, 0.7f, -1.0f},
        {"a 24 dB boost at Q 10", 24.0f, 10.0f, -1.0f},
    };
    constexpr double kCorner = 20.0;
    for (const sLowCornerCase& c : cases)
        for (const double rate : {44100.0, 48000.0, 96000.0, 192000.0})
            for (const int laneCount : {1, 4})
            {
                SCOPED_TRACE(testing::Message() << c.fName << " at " << rate << " Hz on " << laneCount << " lanes");
                sAEKPEQBand bands[kKPEQBands];
                bands[0] = {static_cast<float>(kCorner), c.fGain, c.fQ};
                cAEKPEQSet set;
                set.Design(bands, static_cast<float>(1.0 / rate));
                float env[kKPEQGroups];
                std::fill(std::begin(env), std::end(env), c.fEnv);
                // The reference gets its frequency as a product of the same two rounded floats
                // that the design receives. A product formed in double would describe a slightly
                // different band and count as an error of the code under test.
                ReferenceBiquad::cDirectForm reference{ReferenceBiquad::cookbook(
                    kBiquadPeakingDb, static_cast<float>(kCorner) * static_cast<float>(1.0 / rate), c.fQ,
                    -(c.fEnv * c.fGain))};
                cAEKPEQState states[4];
                cAEKPEQState* statePtrs[4] = {&states[0], &states[1], &states[2], &states[3]};
                double peak = 0.0;
                double largestError = 0.0;
                const int batches = static_cast<int>(rate) / kKPBatchFrames;
                for (int batch = 0; batch < batches; ++batch)
                {
                    sBatch lanes[4];
                    float* lanePtrs[4] = {lanes[0].fData, lanes[1].fData, lanes[2].fData, lanes[3].fData};
                    double expected[kKPBatchFrames];
                    for (int f = 0; f < kKPBatchFrames; ++f)
                    {
                        const int n = batch * kKPBatchFrames + f;
                        double x = 0.0;
                        // Four sines of amplitude 0.25 keep the sum within 1. The added phase,
                        // equal to the multiple in radians, keeps them from all starting at zero
                        // together. The start-up transient is compared as well, since the
                        // reference and the lanes both begin without history.
                        for (const double times : {0.5, 1.0, 2.0, 10.0})
                            x += 0.25 * std::sin(2 * kPi * kCorner * times * n / rate + times);
                        for (sBatch& lane : lanes)
                            lane.fData[f] = static_cast<float>(x);
                        // The reference steps on the sample after rounding to float, so the
                        // rounding of the input is common to both sides and does not enter the
                        // measured error.
                        expected[f] = reference.step(static_cast<float>(x));
                    }
                    ProcessEQLanes(set, statePtrs, env, lanePtrs, laneCount);
                    for (int f = 0; f < kKPBatchFrames; ++f)
                    {
                        peak = std::max(peak, std::fabs(expected[f]));
                        for (int l = 0; l < laneCount; ++l)
                            largestError = std::max(largestError, std::fabs(lanes[l].fData[f] - expected[f]));
                    }
                }
                EXPECT_LE(largestError, 1e-4 * peak) << "peak " << peak;
            }
}

// --- HiLo --------------------------------------------------------------------------

TEST(KitVoiceHiLo, MainChannelMatchesTheModelWithItsAmplitudeValues)
{
    const std::vector<float> signal = makeSignal(kKPBatchFrames, 3);
    float amp[kKPAmpValues];
    for (int k = 0; k < kKPAmpValues; ++k)
        amp[k] = 1.0f - k / 40.0f;
    const float h = 0.3f;
    const float l = 0.01f;
    float low = 0.1f;
    float tail = 0.05f;
    sBatch dest;
    for (float& v : dest.fData)
        v = 0.5f;
    AddWithHiLo(signal.data(), amp, h, l, low, tail, dest.fData);
    double y = 0.1, z = 0.05;
    for (int f = 0; f < kKPBatchFrames; ++f)
    {
        // Each amplitude value covers two frames. The low-pass y follows the scaled input at rate
        // h, z follows y at the slower rate l, and their difference is added to what the
        // destination already holds, here 0.5. The 1e-9 on every fourth frame is far below the
        // 1e-6 tolerance, so this test would not notice if it were missing.
        double x = static_cast<double>(signal[f]) * amp[f / 2] + ((f % 4) == 0 ? 1e-9 : 0.0);
        y += (x - y) * h;
        z += (y - z) * l;
        EXPECT_NEAR(dest.fData[f], 0.5 + y - z, 1e-6);
    }
    // Both memories are handed back through the arguments, and the caller must pass them in again
    // for the next batch to continue without a step.
    EXPECT_NEAR(low, y, 1e-6);
    EXPECT_NEAR(tail, z, 1e-6);
    // With h at 1 the low-pass equals its input, and with l at 0 the slow follower never moves, so
    // this pair of settings leaves the signal alone and counts as inactive. A change to either one
    // activates the stage.
    EXPECT_FALSE(IsHiLoActive(1.0f, 0.0f));
    EXPECT_TRUE(IsHiLoActive(0.9f, 0.0f));
    EXPECT_TRUE(IsHiLoActive(1.0f, 0.01f));
}

// --- extremes and real time ----------------------------------------------------------

TEST(KitVoiceTone, NoSlotParameterExtremeMakesANaN)
{
    // Each value is used for nearly all parameters at once, so -1 and 2 lie outside the 0 to 1
    // range that the other tests use. State and ramp persist over 100 batches, because a filter
    // with too little damping may need many frames before it overflows.
    const float values[] = {0.0f, 1.0f, -1.0f, 2.0f};
    const int types[] = {0, 1, 2, 3, 4, 20, 21, 22, 23, 24, 25, 30, 31, 5};
    const std::vector<float> signal = makeSignal(kKPBatchFrames, 4);
    for (int type : types)
        for (float v : values)
        {
            SCOPED_TRACE(type);
            SCOPED_TRACE(v);
            sAEKPFilterSettings settings;
            settings.fType = type;
            settings.fCutoff = v;
            settings.fResonance = v;
            settings.fDrive = v;
            settings.fKey2Cutoff = v;
            settings.fVel2Cutoff = 1.0f - v;
            settings.fXMod2Cutoff = v;
            settings.fEnvAmount = v;
            float env[kKPFilterRampEntries];
            for (float& e : env)
                e = v;
            cAEKPFilterRamp ramp;
            cAEKPFilterState state;
            const cAEKPDrive drive(settings.fDrive);
            for (int batch = 0; batch < 100; ++batch)
            {
                ramp.Update(settings, 2, env, v, v, 127, v);
                sBatch buffer;
                std::copy(signal.begin(), signal.end(), buffer.fData);
                drive.Apply(buffer.fData);
                float* lanes[1] = {buffer.fData};
                cAEKPFilterState* states[1] = {&state};
                ProcessFilterLanes(ramp, states, lanes, 1);
                for (float s : buffer.fData)
                    ASSERT_TRUE(std::isfinite(s));
            }
        }
}

TEST(KitVoiceTone, StagesAllocateNothing)
{
    sAEKPFilterSettings settings;
    settings.fType = 1;
    float env[kKPFilterRampEntries] = {};
    cAEKPFilterRamp ramp;
    cAEKPFilterState states[4];
    sAEKPEQBand bands[kKPEQBands];
    for (int b = 0; b < kKPEQBands; ++b)
        bands[b] = {200.0f * (b + 1), 3.0f, 1.0f};
    cAEKPEQSet set;
    cAEKPEQState eqStates[4];
    const float eqEnv[kKPEQGroups] = {1, 0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.4f, 0.3f};
    sBatch lanes[4];
    float* ptrs[4] = {lanes[0].fData, lanes[1].fData, lanes[2].fData, lanes[3].fData};
    // Counting starts only after the settings, states and buffers exist, so what is measured is
    // designing, updating and processing. These steps must not allocate if they are to run on a
    // real-time audio thread.
    PevrelTest::AllocationScope scope;
    set.Design(bands, 1.0f / 48000.0f);
    ramp.Update(settings, 2, env, 0.0f, 1.0f, 60, 0.5f);
    cAEKPEQState* eqPtrs[4] = {&eqStates[0], &eqStates[1], &eqStates[2], &eqStates[3]};
    ProcessEQLanes(set, eqPtrs, eqEnv, ptrs, 4);
    cAEKPDrive(0.5f).Apply(ptrs[0]);
    cAEKPFilterState* filterPtrs[4] = {&states[0], &states[1], &states[2], &states[3]};
    ProcessFilterLanes(ramp, filterPtrs, ptrs, 4);
    EXPECT_EQ(scope.count(), 0u);
}

} // namespace
