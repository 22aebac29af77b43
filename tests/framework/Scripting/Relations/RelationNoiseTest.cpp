// The noise generator of the noise relations: its sequence from a seed, its
// coefficients and the shape and bounds of its output.
#include "Scripting/Relations/RelationNoise.h"

#include "AllocCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

constexpr float kNoiseBatchRate = 689.0625f;

// The braces zero the fields that seeding leaves alone, such as fGain. A caller still has to run
// SetupRelationNoise before stepping, or the gain stays 0.
cRelationNoise seeded(int32_t iSeed)
{
    cRelationNoise noise{};
    InitRelationNoise(noise, iSeed);
    return noise;
}

// The unipolar position of a generator word, as the generator computes it.
float unitOf(uint32_t iWord)
{
    // The factor is 2^-32. Read as signed, the word spans -0.5 to 0.5, and adding 0.5 moves it to
    // 0 to 1. For example 0x87A9CBED is -2018915347, which gives -0.4701 + 0.5 = 0.0299.
    return static_cast<float>(static_cast<int32_t>(iWord)) * 2.3283064365386963e-10f + 0.5f;
}

} // namespace

TEST(RelationBias, IdentityAtHalfAndFixedEnds)
{
    // Shape 0.5 must return the input bit for bit, also outside 0 to 1.
    for (float x : {0.0f, 0.1f, 0.5f, 0.9f, 1.0f, 2.0f, -0.5f})
        EXPECT_EQ(relationBias(x, 0.5f), x) << x;
    for (float s : {0.1f, 0.3f, 0.7f, 0.9999f})
    {
        EXPECT_EQ(relationBias(0.0f, s), 0.0f) << s;
        EXPECT_FLOAT_EQ(relationBias(1.0f, s), 1.0f) << s;
    }
    EXPECT_GT(relationBias(0.5f, 0.8f), 0.5f);
    EXPECT_LT(relationBias(0.5f, 0.2f), 0.5f);
    // At input 0.5 the curve returns the shape itself, so the shape can be read as the height of
    // the midpoint.
    EXPECT_FLOAT_EQ(relationBias(0.5f, 0.75f), 0.75f);
}

TEST(RelationNoiseSequence, FirstWordsFromSeedZero)
{
    cRelationNoise noise = seeded(0);
    EXPECT_EQ(noise.fWordA, 0x67452301u);
    EXPECT_EQ(noise.fWordB, 0x90325477u);
    SetupRelationNoise(noise, 1.0f, 0.0f, 0.0f, 0.0f, false, kNoiseBatchRate);

    NextRelationNoise(noise);
    // The words follow A = A xor B, then B = B + A modulo 2^32. Here 0x67452301 xor 0x90325477 is
    // 0xF7777776, and adding that to 0x90325477 drops the carry and leaves 0x87A9CBED. The order
    // matters, because B adds the new A.
    EXPECT_EQ(noise.fWordA, 0xF7777776u);
    EXPECT_EQ(noise.fWordB, 0x87A9CBEDu);
    EXPECT_EQ(static_cast<int32_t>(noise.fWordB), -2018915347);
    EXPECT_NEAR(unitOf(noise.fWordB), 0.0299f, 0.0001f);

    NextRelationNoise(noise);
    EXPECT_EQ(noise.fWordA, 0x70DEBC9Bu);
    EXPECT_EQ(noise.fWordB, 0xF8888888u);
}

TEST(RelationNoiseSequence, SeedsDifferAndReseedingRepeats)
{
    cRelationNoise first = seeded(1);
    EXPECT_EQ(first.fWordB, 0x90325076u);
    SetupRelationNoise(first, 1.0f, 0.2f, 0.1f, 0.3f, false, kNoiseBatchRate);
    cRelationNoise other = seeded(0);
    SetupRelationNoise(other, 1.0f, 0.2f, 0.1f, 0.3f, false, kNoiseBatchRate);

    float values[8];
    bool differs = false;
    for (float& value : values)
    {
        value = NextRelationNoise(first);
        // Once a difference is found, the short circuit stops stepping the other generator. That
        // is fine, as one differing value is enough.
        differs = differs || value != NextRelationNoise(other);
    }
    EXPECT_TRUE(differs);

    // Reseeding restarts sequence and filters but keeps the coefficients.
    const float gain = first.fGain;
    // No new setup follows, so the exact replay below needs the kept coefficients as well as
    // cleared filter state; smoothing and decay are both active here.
    InitRelationNoise(first, 1);
    EXPECT_EQ(first.fGain, gain);
    EXPECT_EQ(first.fSmooth1, 0.0f);
    for (float value : values)
        EXPECT_EQ(NextRelationNoise(first), value);
}

TEST(RelationNoiseShape, NeutralSettingsPassTheRawValueTimesGain)
{
    cRelationNoise noise = seeded(0);
    SetupRelationNoise(noise, 1.0f, 0.0f, 0.0f, 0.0f, false, kNoiseBatchRate);
    EXPECT_EQ(noise.fBias, 0.5f);
    EXPECT_EQ(noise.fSmoothCoef, 1.0f);
    EXPECT_EQ(noise.fSlewCoef, 1.0f);
    // Gain 1 is stored as 1/16. The noise relation multiplies the output by 16 again, which leaves
    // its target between 0 and 16 for unipolar noise.
    EXPECT_EQ(noise.fGain, 0.0625f);
    for (int step = 0; step < 20; ++step)
    {
        const float output = NextRelationNoise(noise);
        // The word is read after the step because the step advances it first and then forms the
        // output from it.
        EXPECT_FLOAT_EQ(output, 0.0625f * unitOf(noise.fWordB)) << step; // (x - s) + s may round
    }
}

TEST(RelationNoiseShape, SmoothingCoefficients)
{
    cRelationNoise noise = seeded(0);
    SetupRelationNoise(noise, 1.0f, 0.0f, 0.5f, 0.0f, false, kNoiseBatchRate);
    // The value agrees with a one-pole filter: 1 - exp(-2 pi x 2 / 689.0625) = 1 - exp(-0.01824) =
    // 0.01807. A different rate would need a different coefficient.
    EXPECT_NEAR(noise.fSmoothCoef, 0.01807f, 0.00002f); // a 2 Hz corner
    EXPECT_EQ(noise.fSlewCoef, 1.0f);

    // Smooth 1 stops both stages: the output stays where seeding left it.
    SetupRelationNoise(noise, 1.0f, 0.3f, 1.0f, 0.0f, false, kNoiseBatchRate);
    EXPECT_EQ(noise.fSmoothCoef, 0.0f);
    for (int step = 0; step < 10; ++step)
        EXPECT_EQ(NextRelationNoise(noise), 0.0f);
}

TEST(RelationNoiseShape, FullChaosCollapsesUnipolarValues)
{
    cRelationNoise noise = seeded(3);
    SetupRelationNoise(noise, 1.0f, 1.0f, 0.0f, 0.0f, false, kNoiseBatchRate);
    // Chaos 0 gives bias 0.5, the straight line; chaos 1 takes it down to 0, which bends the
    // unipolar values to 0.
    EXPECT_EQ(noise.fBias, 0.0f);
    for (int step = 0; step < 10; ++step)
        EXPECT_EQ(NextRelationNoise(noise), 0.0f);
}

TEST(RelationNoiseShape, FallingValuesGlideWithTheDecay)
{
    cRelationNoise noise = seeded(0);
    // Chaos and smoothing are off, so fValue can be compared directly with the raw position and
    // only the decay acts on it.
    SetupRelationNoise(noise, 1.0f, 0.0f, 0.0f, 0.5f, false, kNoiseBatchRate);
    ASSERT_LT(noise.fSlewCoef, 0.1f);
    float previous = 0.0f;
    for (int step = 0; step < 50; ++step)
    {
        NextRelationNoise(noise);
        const float raw = unitOf(noise.fWordB);
        // A fall covers just the fSlewCoef share of the distance, under a tenth, so the value
        // stays above raw. A rise is taken whole: from 0 the first steps go to 0.0299 and then
        // 0.4708, both exact.
        if (raw < previous)
            EXPECT_GT(noise.fValue, raw) << step; // still gliding down
        else
            EXPECT_EQ(noise.fValue, raw) << step; // rises at once
        previous = noise.fValue;
    }
}

TEST(RelationNoiseShape, OutputNeverLeavesTheUnitRange)
{
    // The columns are gain, chaos, smooth and decay. The last row puts all three controls outside
    // 0 to 1, and other rows use huge or negative gains, so the bounds must hold for unusual
    // settings too.
    const float settings[][4] = {
        {1.0f, 0.0f, 0.0f, 0.0f}, {100.0f, 0.5f, 0.5f, 0.5f}, {100.0f, 0.9f, 0.99f, 0.0f},
        {-100.0f, 0.1f, 0.0f, 0.9f}, {1e30f, 0.0f, 0.2f, 0.2f}, {5.0f, 1.5f, -1.0f, 2.0f},
    };
    for (const bool bipolar : {false, true})
        for (const auto& s : settings)
            for (const float rate : {1.0f, kNoiseBatchRate, 48000.0f})
            {
                cRelationNoise noise = seeded(7);
                SetupRelationNoise(noise, s[0], s[1], s[2], s[3], bipolar, rate);
                bool negative = false;
                for (int step = 0; step < 500; ++step)
                {
                    const float value = NextRelationNoise(noise);
                    // A NaN fails these comparisons as well, so they also catch a filter that has
                    // blown up.
                    ASSERT_GE(value, -1.0f);
                    ASSERT_LE(value, 1.0f);
                    negative = negative || value < 0.0f;
                }
                // The sign is checked only for unipolar noise with positive gain and controls
                // within 0 to 1; a negative gain turns the output negative by design of the
                // product.
                const bool usual = s[0] > 0.0f && s[1] >= 0.0f && s[1] <= 1.0f && s[2] >= 0.0f &&
                                   s[2] <= 1.0f && s[3] >= 0.0f && s[3] <= 1.0f;
                if (!bipolar && usual)
                {
                    EXPECT_FALSE(negative);
                }
            }
}

TEST(RelationNoiseShape, BipolarValuesTakeBothSigns)
{
    cRelationNoise noise = seeded(2);
    SetupRelationNoise(noise, 1.0f, 0.0f, 0.0f, 0.0f, true, kNoiseBatchRate);
    EXPECT_EQ(noise.fBipolar, 1);
    int negative = 0;
    int positive = 0;
    for (int step = 0; step < 200; ++step)
    {
        const float value = NextRelationNoise(noise);
        negative += value < 0.0f;
        positive += value > 0.0f;
    }
    // The limit is loose, 20 of 200 steps for either sign, and exact zeros count for neither.
    EXPECT_GT(negative, 20);
    EXPECT_GT(positive, 20);
}

TEST(RelationNoiseRealTime, StepAllocatesNothing)
{
    cRelationNoise noise = seeded(0);
    SetupRelationNoise(noise, 1.0f, 0.3f, 0.2f, 0.1f, true, kNoiseBatchRate);
    // Opened after seeding and setup, so the count covers the steps alone.
    PevrelTest::AllocationScope scope;
    float sum = 0.0f;
    for (int step = 0; step < 1000; ++step)
        sum += NextRelationNoise(noise);
    EXPECT_EQ(scope.count(), 0u);
    // A NaN from any step would persist in the sum, so one check after the loop covers all 1000
    // values.
    EXPECT_FALSE(std::isnan(sum));
}
