// The glide every continuous setting passes through: its law (linear over
// 10 ms from where it stands, the target exactly at its end) and its
// bit-identity while a setting is held.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "BlockSystem/SettingGlide.h"

namespace {

struct sGlideCase
{
    const char* fName;
    float fRate;
    float fFrom;
    float fTo;
};

const sGlideCase sGlideCases[] = {
    {"up at 44.1 kHz", 44100.0f, 0.0f, 1.0f},
    {"down at 44.1 kHz", 44100.0f, 1.0f, 0.0f},
    {"a small move at 48 kHz", 48000.0f, 0.25f, 0.2500001f},
    {"up at 192 kHz", 192000.0f, -3.0f, 7.0f},
    {"to a huge value", 96000.0f, 0.5f, 1e30f},
};

} // namespace

TEST(SettingGlide, AMoveGlidesLinearlyOverTenMillisecondsAndEndsExactlyOnItsTarget)
{
    for (const sGlideCase& c : sGlideCases)
    {
        SCOPED_TRACE(c.fName);
        Block::cSettingGlide glide;
        glide.prepare(c.fRate);
        glide.follow(c.fFrom);
        EXPECT_FALSE(glide.isGliding());
        EXPECT_EQ(glide.next(), c.fFrom);
        glide.follow(c.fTo);
        const int frames = static_cast<int>(c.fRate * Block::kSettingGlideSeconds);
        const double slope = (static_cast<double>(c.fTo) - c.fFrom) / frames;
        for (int k = 1; k <= frames; ++k)
        {
            ASSERT_TRUE(glide.isGliding()) << k;
            const float value = glide.next();
            ASSERT_NEAR(value, c.fFrom + slope * k, 1e-6 * std::fabs(c.fTo - c.fFrom) + 1e-7) << k;
        }
        EXPECT_FALSE(glide.isGliding());
        EXPECT_EQ(glide.getValue(), c.fTo);
        EXPECT_EQ(glide.next(), c.fTo);
    }
}

TEST(SettingGlide, AHeldSettingIsItsValueBitForBitInEveryBatch)
{
    const float values[] = {0.0f, 0.3f, 1.0f / 3.0f, -0.0f, 1e-30f, 7.25f};
    for (const float value : values)
    {
        SCOPED_TRACE(value);
        Block::cSettingGlide glide;
        glide.prepare(44100.0f);
        for (int batch = 0; batch < 20; ++batch)
        {
            glide.takeBatch(value);
            ASSERT_FALSE(glide.movesInBatch());
            for (int k = 0; k < Block::kBatchFrames; ++k)
                ASSERT_EQ(glide.at(k), value);
        }
    }
}

TEST(SettingGlide, ANewTargetDuringAGlideSetsOutFromWhereItStands)
{
    Block::cSettingGlide glide;
    glide.prepare(44100.0f);
    glide.follow(0.0f);
    glide.follow(1.0f);
    float value = 0.0f;
    for (int k = 0; k < 100; ++k)
        value = glide.next();
    glide.follow(0.0f);
    const float turned = glide.next();
    EXPECT_LT(turned, value);
    EXPECT_GT(turned, value - 2.0f * value / 441.0f);
}

TEST(SettingGlide, TheFirstValueAndOneAfterForgetAreTakenAtOnceAndOneThatIsNoNumberNever)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    Block::cSettingGlide glide;
    glide.prepare(44100.0f);
    glide.follow(0.8f);
    EXPECT_EQ(glide.next(), 0.8f);
    for (const float noNumber : {nan, infinity, -infinity})
    {
        glide.follow(noNumber);
        EXPECT_EQ(glide.next(), 0.8f);
        EXPECT_FALSE(glide.isGliding());
    }
    // A glide under way goes on through one.
    glide.follow(0.2f);
    const float first = glide.next();
    glide.follow(nan);
    EXPECT_LT(glide.next(), first);
    EXPECT_EQ(glide.getTarget(), 0.2f);
    glide.skip(441);
    EXPECT_EQ(glide.next(), 0.2f);
    // Too far apart for a glide between them.
    glide.follow(3.0e38f);
    glide.skip(441);
    EXPECT_EQ(glide.next(), 3.0e38f);
    glide.follow(-3.0e38f);
    EXPECT_EQ(glide.next(), -3.0e38f);
    glide.follow(0.5f);
    EXPECT_TRUE(std::isfinite(glide.next()));
    glide.forget();
    glide.follow(0.1f);
    EXPECT_EQ(glide.next(), 0.1f);
    // Never known: no number stands at 0.
    Block::cSettingGlide fresh;
    fresh.prepare(44100.0f);
    fresh.follow(nan);
    EXPECT_EQ(fresh.next(), 0.0f);
    glide.prepare(48000.0f);
    glide.follow(0.9f);
    EXPECT_FALSE(glide.isGliding());
}

TEST(SettingGlide, ABatchTakenWhileGlidingHoldsTheFramesOneByOne)
{
    Block::cSettingGlide glide;
    Block::cSettingGlide reference;
    for (Block::cSettingGlide* g : {&glide, &reference})
    {
        g->prepare(192000.0f);
        g->follow(0.0f);
    }
    for (int batch = 0; batch < 40; ++batch)
    {
        const float target = batch % 7 == 0 ? 0.1f * static_cast<float>(batch % 3) : 0.6f;
        glide.takeBatch(target);
        reference.follow(target);
        for (int k = 0; k < Block::kBatchFrames; ++k)
            ASSERT_EQ(glide.at(k), reference.next()) << batch << " " << k;
    }
}

// Two finite values whose distance is no float (a host that sends a raw
// setting from one end of the float range to the other): a glide between
// them passed infinities for its 10 ms, which a unit that refuses values
// that are no number never meets otherwise. It takes the new value at once.
TEST(SettingGlide, AMoveWhoseDistanceIsNoFloatIsTakenAtOnce)
{
    const float huge = std::numeric_limits<float>::max();
    for (const float rate : {44100.0f, 192000.0f})
        for (const float from : {huge, -huge, 0.9f * huge})
        {
            SCOPED_TRACE(testing::Message() << from << " at " << rate);
            Block::cSettingGlide glide;
            glide.prepare(rate);
            glide.follow(from);
            glide.follow(-from);
            EXPECT_FALSE(glide.isGliding());
            EXPECT_EQ(glide.next(), -from);
            glide.takeBatch(from);
            for (int k = 0; k < Block::kBatchFrames; ++k)
                ASSERT_TRUE(std::isfinite(glide.at(k))) << k;
            glide.follow(-from);
            glide.skip(7);
            EXPECT_TRUE(std::isfinite(glide.getValue()));
        }
}
