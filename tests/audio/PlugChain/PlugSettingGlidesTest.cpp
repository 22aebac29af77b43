// The plug layer's glides of a moved setting: by ratio for a corner
// frequency between two positive values, evenly otherwise; held, a setting
// is its value bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "PlugChain/PlugSettingGlides.h"
#include "PlugChainTestSupport.h"

namespace {

struct sRatioGlideCase
{
    float fRate;
    float fFrom;
    float fTo;
    bool fByRatio; ///< glides by ratio (both ends positive)
};

const sRatioGlideCase sRatioGlideCases[] = {
    {44100.0f, 300.0f, 10000.0f, true}, {48000.0f, 10000.0f, 300.0f, true}, {96000.0f, 50.0f, 1000.0f, true},
    {192000.0f, 20000.0f, 20.0f, true}, {44100.0f, 0.0f, 1000.0f, false},  {48000.0f, -5.0f, 100.0f, false},
};

} // namespace

// Halfway a ratio glide stands at the two ends' geometric mean, an even one
// at their average; every frame moves by the same ratio (or amount); the
// last frame is the target exactly, and held it stays bit for bit.
TEST(PlugSettingGlides, ACornerGlidesByEqualRatiosAndLandsOnItsTargetExactly)
{
    for (const sRatioGlideCase& c : sRatioGlideCases)
    {
        SCOPED_TRACE(testing::Message() << c.fFrom << " -> " << c.fTo << " at " << c.fRate << " Hz");
        cPlugSettingGlides<2> glides;
        glides.glideByRatio(0);
        glides.set(0, c.fFrom);
        glides.set(1, c.fFrom);
        glides.prepare(c.fRate);
        // Heard once: a value set before the plug first runs is taken at once.
        glides.run(1, 1, [] {}, [](int, int) {});
        EXPECT_FALSE(glides.set(0, c.fTo)) << "a move glides";
        glides.set(1, c.fTo);
        const int frames = Block::settingGlideFrames(c.fRate);
        float previous = glides.value(0);
        EXPECT_EQ(PlugChainTest::bitsOf(previous), PlugChainTest::bitsOf(c.fFrom)) << "it sets out from where it stood";
        for (int n = 1; n <= frames; ++n)
        {
            glides.run(1, 1, [] {}, [](int, int) {});
            const float now = glides.value(0);
            if (c.fByRatio)
                ASSERT_NEAR(std::log(now / previous), std::log(c.fTo / c.fFrom) / frames, 1e-5) << "frame " << n;
            else
                ASSERT_FLOAT_EQ(now, glides.value(1)) << "frame " << n;
            if (n == frames / 2)
            {
                const float mean = c.fByRatio ? std::sqrt(c.fFrom * c.fTo) : (c.fFrom + c.fTo) / 2.0f;
                EXPECT_NEAR(now, mean, 0.01f * std::fabs(mean) + 2.0f * std::fabs(c.fTo - c.fFrom) / frames);
            }
            previous = now;
        }
        EXPECT_FALSE(glides.isGliding());
        EXPECT_EQ(PlugChainTest::bitsOf(glides.value(0)), PlugChainTest::bitsOf(c.fTo));
    }
}

// A new target during a ratio glide sets out from where the glide stands:
// no frame jumps, and it lands on the new target exactly.
TEST(PlugSettingGlides, ARatioGlideRetargetedSetsOutFromWhereItStands)
{
    cPlugSettingGlides<1> glides;
    glides.glideByRatio(0);
    glides.set(0, 300.0f);
    glides.prepare(44100.0f);
    glides.run(1, 1, [] {}, [](int, int) {});
    glides.set(0, 10000.0f);
    const int frames = Block::settingGlideFrames(44100.0f);
    float previous = glides.value(0);
    for (int n = 0; n < frames / 3; ++n)
    {
        glides.run(1, 1, [] {}, [](int, int) {});
        previous = glides.value(0);
    }
    glides.set(0, 100.0f);
    EXPECT_EQ(PlugChainTest::bitsOf(glides.value(0)), PlugChainTest::bitsOf(previous));
    float largestRatio = 1.0f;
    for (int n = 0; n < frames; ++n)
    {
        glides.run(1, 1, [] {}, [](int, int) {});
        largestRatio = std::max(largestRatio, previous / glides.value(0));
        previous = glides.value(0);
    }
    EXPECT_EQ(PlugChainTest::bitsOf(previous), PlugChainTest::bitsOf(100.0f));
    EXPECT_LT(largestRatio, 1.02f) << "each frame a small ratio down, none a jump";
}

namespace {

struct sRetargetCase
{
    float fRate;
    float fFrom;
    float fTo;
    /// The target set a third of the way: no ratio glide can go there.
    float fRetarget;
};

const sRetargetCase sRetargetCases[] = {
    {44100.0f, 20.0f, 20000.0f, 0.0f},    {48000.0f, 20000.0f, 20.0f, -100.0f},
    {96000.0f, 1e-5f, 1.0f, 1e38f},       {192000.0f, 50.0f, 18000.0f, -1e30f},
    {22050.0f, 300.0f, 10000.0f, 0.0f},   {384000.0f, 10000.0f, 30.0f, 0.0f},
};

} // namespace

// A ratio glide retargeted to where no ratio glide goes (0, below, or a
// ratio that is no float) goes on evenly from where the setting stands:
// not from where the even glide under it stands, a step as far as the two
// stand apart.
TEST(PlugSettingGlides, ARatioGlideRetargetedWhereNoRatioGoesSetsOutFromWhereItStands)
{
    for (const sRetargetCase& c : sRetargetCases)
    {
        SCOPED_TRACE(testing::Message() << c.fFrom << " -> " << c.fTo << " -> " << c.fRetarget << " at " << c.fRate << " Hz");
        cPlugSettingGlides<1> glides;
        glides.glideByRatio(0);
        glides.set(0, c.fFrom);
        glides.prepare(c.fRate);
        glides.run(1, 1, [] {}, [](int, int) {});
        glides.set(0, c.fTo);
        const int frames = Block::settingGlideFrames(c.fRate);
        for (int n = 0; n < frames / 3; ++n)
            glides.run(1, 1, [] {}, [](int, int) {});
        const float stood = glides.value(0);
        glides.set(0, c.fRetarget);
        EXPECT_EQ(PlugChainTest::bitsOf(glides.value(0)), PlugChainTest::bitsOf(stood)) << "it stands where it stood";
        // An even glide from there moves by the same amount each frame.
        const double step = (static_cast<double>(c.fRetarget) - stood) / frames;
        double largestStep = 0.0;
        float previous = stood;
        for (int n = 0; n < frames; ++n)
        {
            glides.run(1, 1, [] {}, [](int, int) {});
            largestStep = std::max(largestStep, std::fabs(static_cast<double>(glides.value(0)) - previous));
            previous = glides.value(0);
        }
        EXPECT_EQ(PlugChainTest::bitsOf(previous), PlugChainTest::bitsOf(c.fRetarget));
        EXPECT_LE(largestStep, std::fabs(step) * 1.01) << "no frame jumps";
    }
}

namespace {

struct sPreparedAgainCase
{
    const char* fName;
    float fFirstRate;
    float fRate;
    /// The plug ran between the first Prepare and the second.
    bool fRanBefore;
};

const sPreparedAgainCase sPreparedAgainCases[] = {
    {"first prepare, never ran", 44100.0f, 44100.0f, false},
    {"prepared again at the same rate after running", 48000.0f, 48000.0f, true},
    {"prepared again 44.1 to 192 kHz after running", 44100.0f, 192000.0f, true},
    {"prepared again 192 to 44.1 kHz after running", 192000.0f, 44100.0f, true},
};

} // namespace

// A Prepare starts the plug's sound afresh: nothing was heard at the value
// it took, so a value set before the plug runs again is taken at once, and
// the first batch plays at it from frame 0, as a plug held there does.
TEST(PlugSettingGlides, AValueSetAfterAPrepareBeforeThePlugRunsIsTakenAtOnce)
{
    for (const sPreparedAgainCase& c : sPreparedAgainCases)
    {
        SCOPED_TRACE(c.fName);
        cPlugSettingGlides<1> glides;
        glides.set(0, 1.0f);
        glides.prepare(c.fFirstRate);
        if (c.fRanBefore)
        {
            glides.set(0, 2.0f);
            glides.run(4096, 1, [] {}, [](int, int) {});
        }
        glides.prepare(c.fRate);
        EXPECT_TRUE(glides.set(0, 3.0f));
        EXPECT_FALSE(glides.isGliding());
        EXPECT_EQ(PlugChainTest::bitsOf(glides.value(0)), PlugChainTest::bitsOf(3.0f));
    }
}
