/*
 * Follows an envelope from knob values to output levels: knobs become steps per sample, steps
 * become tables, and an envelope object walks a table one sample or one block at a time. The table
 * is plain data passed in on each step, while the envelope object carries the running level,
 * phase, segment and gate state. A run starts at a level, steps, and is released with the release
 * index of the same table it steps through. Sampler tables are judged against a continuous model,
 * hand-built ones against worked levels, and block stepping against single stepping.
 */
#include "HXShared/Envelope.h"

#include "EnvelopeModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using PevrelTest::sEnvelopeModel;

// ---------------------------------------------------------------------------
// The time law: knob ends, the seconds it gives at a rate, and the instant
// step for anything shorter than a hundredth of a sample.

struct sTimeCase
{
    const char* fName;
    float fX, fLow, fHigh, fRate;
    // Expected phase advance per sample: the reciprocal of the time in samples, or 100 where the
    // step is instant.
    double fStep;
};

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// The expected step is 1 / (seconds * rate). Knob 1 with a high end of 0.25 s at 44100 Hz lasts
// 11025 samples, so the step is 1 / 11025; knob 0 with a low end of 0.005 s lasts 220.5 samples.
// The instant step of 100 is the reciprocal of a hundredth of a sample.
const sTimeCase kTimeCases[] = {
    {"attack knob 1 lasts a quarter second", 1.0f, 0.0f, 0.25f, 44100.0f, 1.0 / 11025.0},
    {"knob 0 gives the low time", 0.0f, 0.005f, 5.0f, 44100.0f, 1.0 / 220.5},
    {"the release knob lasts about 5.4 ms", 0.1f, 0.0f, 1.0f, 48000.0f,
     1.0 / (PevrelTest::modelEnvelopeSeconds(0.1, 0.0, 1.0) * 48000.0)},
    {"equal ends give that time", 0.3f, 2.0f, 2.0f, 1000.0f, 1.0 / 2000.0},
    {"knob 0 with low 0 is instant", 0.0f, 0.0f, 0.25f, 44100.0f, 100.0},
    {"a time past the law's pole is instant", 2.0f, 0.0f, 1.0f, 44100.0f, 100.0},
    {"a NaN knob is instant, not NaN", kNaN, 0.0f, 1.0f, 44100.0f, 100.0},
    {"an infinite knob is instant", kInf, 0.0f, 1.0f, 44100.0f, 100.0},
    {"a NaN rate is instant", 0.5f, 0.0f, 1.0f, kNaN, 100.0},
};

TEST(EnvelopeTimeToStep, FollowsTheKnobLawAndFallsBackToAnInstantStep)
{
    for (const sTimeCase& c : kTimeCases)
    {
        SCOPED_TRACE(c.fName);
        const float step = envelopeTimeToStep(c.fX, c.fLow, c.fHigh, c.fRate);
        // The tolerance is relative, because the expected steps run from under 1e-4 up to 100 and
        // one absolute bound can't suit both. A NaN step fails here too, since no comparison with
        // NaN holds.
        EXPECT_NEAR(step, c.fStep, 1e-5 * c.fStep);
    }
}

// ---------------------------------------------------------------------------
// The sampler's tables stepped sample by sample against the continuous model:
// every level lies within the model's range over the neighbouring step and a
// half (the stepped envelope carries phase over points and may lead by a step).

struct sSlotEnvelopeCase
{
    const char* fName;
    float fAttack, fDecay;
    bool fGate;
    float fRate;
    int fReleaseAfter; ///< < 0: gate held throughout
    // Number of samples compared; it has to exceed fReleaseAfter for the release to be seen.
    int fSteps;
};

const sSlotEnvelopeCase kSlotCases[] = {
    {"attack only, then holds at 1", 0.5f, 1.0f, false, 44100.0f, -1, 20000},
    {"full attack at 44.1 kHz", 1.0f, 1.0f, false, 44100.0f, -1, 12000},
    {"decay only, curved to 0", 0.0f, 0.2f, false, 48000.0f, -1, 40000},
    {"attack then decay", 0.3f, 0.1f, false, 44100.0f, -1, 30000},
    {"gate only: holds 1, released linearly", 0.0f, 1.0f, true, 44100.0f, 3000, 4000},
    {"attack, decay, gate released during the decay", 0.2f, 0.3f, true, 48000.0f, 20000, 21000},
    {"gate released during the attack", 0.8f, 1.0f, true, 44100.0f, 2000, 3000},
};

TEST(SamplerEnvelope, SlotTablesFollowTheModel)
{
    for (const sSlotEnvelopeCase& c : kSlotCases)
    {
        SCOPED_TRACE(c.fName);
        // The knobs must switch the envelope on first, otherwise the table below would describe an
        // envelope that the sampler does not use.
        ASSERT_TRUE(isSamplerEnvelopeOn(c.fAttack, c.fDecay, c.fGate));
        const sAEEnvelopeTable table = makeSamplerEnvelopeTable(c.fAttack, c.fDecay, c.fGate, c.fRate);
        const sEnvelopeModel model = sEnvelopeModel::forSlot(c.fAttack, c.fDecay, c.fGate, c.fRate);
        auto expected = [&](double iN) {
            // The comparison window reaches back before the start: at n = 1 it begins at -0.5,
            // where the model is asked for time 0 instead.
            iN = std::max(iN, 0.0);
            return c.fReleaseAfter < 0 ? model.held(iN) : model.released(iN, c.fReleaseAfter);
        };
        cAEEnvelope envelope;
        envelope.start(table.fLevels[0]);
        // Stops a case after five misses, so that one wrong table doesn't print thousands of
        // failures.
        int misses = 0;
        for (int n = 1; n <= c.fSteps && misses < 5; ++n)
        {
            // Releasing just before step fReleaseAfter + 1 leaves exactly fReleaseAfter held
            // steps, which is the time given to the model. With -1 the test is n == 0, which the
            // loop never reaches, so the gate stays held.
            if (n == c.fReleaseAfter + 1)
                envelope.release(table.fReleaseIndex);
            const float level = envelope.step(table);
            double low = expected(n), high = low;
            // Samples the model at 13 points from n - 1.5 to n + 1.5. Quarters are exact in
            // binary, so the last point isn't lost to rounding. Taking the minimum and maximum
            // also covers windows that straddle a peak or the release.
            for (double t = n - 1.5; t <= n + 1.5; t += 0.25)
            {
                low = std::min(low, expected(t));
                high = std::max(high, expected(t));
            }
            if (level < low - 1e-5 || level > high + 1e-5)
            {
                ADD_FAILURE() << "step " << n << ": level " << level << ", model " << expected(n);
                ++misses;
            }
        }
    }
}

TEST(SamplerEnvelope, NoKnobsMeansNoEnvelope)
{
    // Attack 0, decay 1 and no gate is the neutral setting; moving the decay just below 1 is
    // enough to switch the envelope on.
    EXPECT_FALSE(isSamplerEnvelopeOn(0.0f, 1.0f, false));
    EXPECT_TRUE(isSamplerEnvelopeOn(0.0f, 0.99f, false));
}

TEST(SamplerEnvelope, GateOnlyTableHasTwoPointsAndHoldsUntilReleased)
{
    const sAEEnvelopeTable table = makeSamplerEnvelopeTable(0.0f, 1.0f, true, 44100.0f);
    EXPECT_EQ(table.fCount, 2);
    EXPECT_EQ(table.fLevels[0], 1.0f);
    EXPECT_EQ(table.fLevels[1], 0.0f);
    cAEEnvelope envelope;
    envelope.start(table.fLevels[0]);
    // The hold lasts 100000 steps, over two seconds at this rate, and is compared exactly: a held
    // level must not drift by even one rounding.
    for (int n = 0; n < 100000; ++n)
        ASSERT_EQ(envelope.step(table), 1.0f) << n;
    envelope.release(table.fReleaseIndex);
    int steps = 0;
    // Counts the steps that still return a level above 0; the step that first returns 0 ends the
    // loop uncounted. The cap of 1000 turns a release that never ends into a failed count instead
    // of a hang.
    while (envelope.step(table) > 0.0f && steps < 1000)
        ++steps;
    // About 5.4 ms at 44.1 kHz.
    EXPECT_NEAR(steps, 238, 2);
    EXPECT_EQ(envelope.step(table), 0.0f);
}

// ---------------------------------------------------------------------------
// General tables as the kit-piece voices use them.

TEST(AEEnvelope, AnEnvelopeNeverStartedStaysAtZero)
{
    // The table would give a sounding envelope, so the zero below comes from the missing start and
    // not from the levels.
    const sAEEnvelopeTable table = makeSamplerEnvelopeTable(0.5f, 0.5f, true, 44100.0f);
    cAEEnvelope envelope;
    EXPECT_FALSE(envelope.isRunning());
    EXPECT_EQ(envelope.step(table), 0.0f);
}

TEST(AEEnvelope, HeldGateCyclesBetweenSustainAndReleaseThenReleases)
{
    // Points 1 to 3 form the held part: segment 1 goes towards 0.2 and segment 2 towards 0.6,
    // after which the held gate leads back to segment 1. A step of 0.25 makes a segment last four
    // samples, and shape 0.5 keeps it straight.
    sAEEnvelopeTable table;
    table.fCount = 5;
    table.fSustainIndex = 1;
    table.fReleaseIndex = 3;
    const float levels[] = {0.0f, 1.0f, 0.2f, 0.6f, 0.0f};
    for (int i = 0; i < 5; ++i)
    {
        table.fLevels[i] = levels[i];
        table.fSteps[i] = 0.25f;
        table.fShapes[i] = 0.5f;
    }
    cAEEnvelope envelope;
    envelope.start(0.0f);
    std::vector<float> trace;
    for (int n = 0; n < 80; ++n)
    {
        trace.push_back(envelope.step(table));
        // Steps 0 to 3 are the rise in segment 0. From then on the held gate must keep the
        // envelope in segments 1 and 2, where the lowest point is 0.2.
        if (n >= 4)
        {
            ASSERT_GE(envelope.getSegment(), 1) << n;
            ASSERT_LE(envelope.getSegment(), 2) << n;
            ASSERT_GE(trace.back(), 0.2f - 1e-6f) << n;
        }
    }
    // Segments 1 and 2 take four steps each: the held part repeats every 8.
    for (int n = 8; n + 8 < 80; ++n)
        EXPECT_NEAR(trace[n], trace[n + 8], 1e-5) << n;

    const float before = envelope.getLevel();
    envelope.release(table.fReleaseIndex);
    EXPECT_FALSE(envelope.isGateHeld());
    const float first = envelope.step(table);
    EXPECT_EQ(envelope.getSegment(), 3);
    // Segment 3 heads for 0 from where the level was.
    EXPECT_NEAR(first, before * 0.75f, 1e-5);
    // Segment 3 needs three more steps; eight run well past its end, so the envelope must have
    // settled on the last point, index 4.
    for (int n = 0; n < 8; ++n)
        envelope.step(table);
    EXPECT_EQ(envelope.getSegment(), 4);
    EXPECT_EQ(envelope.step(table), 0.0f);
}

TEST(AEEnvelope, HostileTablesStayFiniteAndReturn)
{
    struct sHostileCase
    {
        const char* fName;
        // Steps of points 0 to 2; point 3 repeats the last one.
        float fSteps[3];
        float fShape;
        float fScale;
    };
    const sHostileCase cases[] = {
        {"a tiny step then a huge one, cycling", {1.0f, 1e-30f, 1e30f}, 0.5f, 1.0f},
        {"a zero step on a curved segment", {0.5f, 0.0f, 0.5f}, 0.2f, 1.0f},
        {"a zero step scale", {0.5f, 0.5f, 0.5f}, 0.2f, 0.0f},
        {"steps beyond 16", {1000.0f, 1000.0f, 1000.0f}, 0.7f, 1.0f},
    };
    for (const sHostileCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        sAEEnvelopeTable table;
        table.fCount = 4;
        table.fSustainIndex = 0;
        table.fReleaseIndex = 2;
        // The scale applies on top of the steps, so a scale of 0 stalls segments whose own steps
        // are ordinary.
        table.fStepScale = c.fScale;
        for (int i = 0; i < 4; ++i)
        {
            // Alternating 0 and 1 gives each segment a real distance to cover, so a bad phase
            // would show up in the level.
            table.fLevels[i] = i % 2 == 0 ? 0.0f : 1.0f;
            table.fSteps[i] = c.fSteps[std::min(i, 2)];
            table.fShapes[i] = c.fShape;
        }
        cAEEnvelope envelope;
        envelope.start(0.0f);
        // Both level and phase are checked on each step, because a non-finite phase could stay
        // hidden behind a finite level for a while. A step that loops forever would also fail, by
        // never returning.
        for (int n = 0; n < 1000; ++n)
        {
            const float level = envelope.step(table);
            ASSERT_TRUE(std::isfinite(level)) << n;
            ASSERT_TRUE(std::isfinite(envelope.getPhase())) << n;
        }
    }
}

// ---------------------------------------------------------------------------
// stepMany against step, bit for bit: sampler tables, held gates that cycle,
// sustain past the release index, hostile steps, releases and restarts at
// odd counts.

struct sStepManyCase
{
    const char* fName;
    int32_t fCount, fSustain, fRelease;
    float fScale;
    float fSteps[4];
    float fShapes[4];
    float fLevels[5];
    int fReleaseAt; ///< steps before the release (-1: none)
};

const sStepManyCase kStepManyCases[] = {
    {"attack and curved decay", 4, 3, 3, 1.0f, {0.001f, 0.0007f, 0.05f, 0.0f}, {0.5f, 0.0311228f, 0.5f, 0.5f},
     {0.0f, 1.0f, 0.0f, 0.0f, 0.0f}, 1500},
    {"held gate cycling between sustain and release", 5, 1, 3, 1.0f, {0.013f, 0.021f, 0.017f, 0.03f},
     {0.5f, 0.2f, 0.8f, 0.5f}, {0.0f, 1.0f, 0.2f, 0.6f, 0.0f}, 2000},
    {"sustain past the release index", 4, 3, 1, 1.0f, {0.02f, 0.01f, 0.03f, 0.0f}, {0.3f, 0.5f, 0.7f, 0.5f},
     {0.1f, 0.9f, 0.4f, 0.0f, 0.0f}, 700},
    {"hold at a level with a step of one or more", 3, 1, 1, 1.0f, {0.01f, 2.0f, 0.5f, 0.0f},
     {0.5f, 0.5f, 0.5f, 0.5f}, {0.0f, 0.7f, 0.0f, 0.0f, 0.0f}, 400},
    {"hold at a level with a small step", 3, 1, 1, 1.0f, {0.01f, 0.3f, 0.5f, 0.0f}, {0.5f, 0.7f, 0.5f, 0.5f},
     {0.0f, 0.7f, 0.0f, 0.0f, 0.0f}, 400},
    {"hold at a level with a NaN step", 3, 1, 1, 1.0f, {0.01f, kNaN, 0.5f, 0.0f}, {0.5f, 0.7f, 0.5f, 0.5f},
     {0.0f, 0.7f, 0.0f, 0.0f, 0.0f}, 400},
    {"instant and huge steps", 4, 2, 2, 1.0f, {100.0f, 1e30f, 16.0f, 0.0f}, {0.5f, 0.1f, 0.9f, 0.5f},
     {0.0f, 1.0f, 0.3f, 0.0f, 0.0f}, 9},
    {"zero steps and a zero scale", 4, 0, 2, 0.0f, {0.5f, 0.0f, 0.5f, 0.5f}, {0.2f, 0.2f, 0.2f, 0.2f},
     {0.0f, 1.0f, 0.0f, 1.0f, 0.0f}, 100},
    {"a zero step on a curved segment", 4, 0, 2, 1.0f, {0.5f, 0.0f, 0.5f, 0.5f}, {0.2f, 0.2f, 0.2f, 0.2f},
     {0.0f, 1.0f, 0.0f, 1.0f, 0.0f}, 100},
    {"NaN steps", 3, 1, 1, 1.0f, {kNaN, 0.1f, kNaN, 0.0f}, {0.5f, 0.3f, 0.5f, 0.5f}, {0.0f, 1.0f, 0.5f, 0.0f, 0.0f},
     50},
    {"a single point", 1, 0, 0, 1.0f, {0.1f, 0.0f, 0.0f, 0.0f}, {0.5f, 0.5f, 0.5f, 0.5f},
     {0.4f, 0.0f, 0.0f, 0.0f, 0.0f}, 10},
};

// Drives two envelopes through the same table, one by blocks and one by single steps, and compares
// outputs and visible state after each block.
TEST(AEEnvelope, StepManyGivesTheBitsOfSingleSteps)
{
    // Block sizes, 235 steps per round of eight, chosen from 1 to 64 so that segment ends fall at
    // varying places within a block. None may exceed 64, the size of the output buffer below.
    const int kCounts[] = {1, 7, 64, 3, 61, 64, 2, 33};
    for (const sStepManyCase& c : kStepManyCases)
    {
        SCOPED_TRACE(c.fName);
        sAEEnvelopeTable table;
        table.fCount = c.fCount;
        table.fSustainIndex = c.fSustain;
        table.fReleaseIndex = c.fRelease;
        table.fStepScale = c.fScale;
        for (int i = 0; i < kAEEnvelopeMaxPoints; ++i)
        {
            // Entries past the case's own values are filled as well, so that the whole table is
            // defined whatever its point count.
            table.fLevels[i] = i < 5 ? c.fLevels[i] : 0.0f;
            table.fSteps[i] = i < 4 ? c.fSteps[i] : 0.0f;
            table.fShapes[i] = i < 4 ? c.fShapes[i] : 0.5f;
        }
        // With gain 1 the raw levels are compared; 0.37 makes the product round, so the block
        // version has to multiply the same float level by the same gain.
        for (const float gain : {1.0f, 0.37f})
        {
            cAEEnvelope single;
            cAEEnvelope many;
            single.start(table.fLevels[0]);
            many.start(table.fLevels[0]);
            int done = 0;
            for (int round = 0; round < 160; ++round)
            {
                const int count = kCounts[round % 8];
                // Releases at the start of the block that contains step fReleaseAt. For 9 the
                // blocks start at 0, 1 and 8, so the release comes before step 8. Both envelopes
                // get it at the same sample, and as done only grows, it happens once per run.
                if (c.fReleaseAt >= 0 && done <= c.fReleaseAt && done + count > c.fReleaseAt)
                {
                    single.release(table.fReleaseIndex);
                    many.release(table.fReleaseIndex);
                }
                float levels[64];
                many.stepMany(table, gain, levels, count);
                for (int k = 0; k < count; ++k)
                {
                    const float expected = single.step(table) * gain;
                    // Comparing bytes lets identical NaNs match and tells 0 from -0, which a float
                    // comparison would not do.
                    ASSERT_EQ(std::memcmp(&expected, &levels[k], sizeof(float)), 0)
                        << "step " << done + k << ": " << levels[k] << " vs " << expected;
                }
                // The curve progress is checked by the steps that follow.
                const float phases[2] = {many.getPhase(), single.getPhase()};
                const float held[2] = {many.getLevel(), single.getLevel()};
                ASSERT_EQ(many.getSegment(), single.getSegment()) << done;
                ASSERT_EQ(many.isGateHeld(), single.isGateHeld()) << done;
                ASSERT_EQ(std::memcmp(&phases[0], &phases[1], sizeof(float)), 0) << done;
                ASSERT_EQ(std::memcmp(&held[0], &held[1], sizeof(float)), 0) << done;
                done += count;
                // Restarts after 3526 steps, later than the last release in the cases, from a
                // level that needn't match the table's first point. State left over from the
                // earlier run would make the two envelopes part in the remaining rounds.
                if (round == 120)
                {
                    single.start(0.25f);
                    many.start(0.25f);
                }
            }
        }
    }
}

} // namespace
