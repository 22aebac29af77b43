#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "EffectTestSupport.h"
#include "Effects/ResoXBlock.h"

using EffectTest::EffectGraph;

namespace {

/// Noise for the first iFrames frames, then zeros that still sound.
EffectTest::tSignal noiseThenZeros(int iFrames)
{
    return [iFrames](int iChannel, int iFrame) {
        return iFrame < iFrames ? EffectTest::noise(0.5)(iChannel, iFrame) : 0.0f;
    };
}

bool lineIsEmpty(const cFixedDelayLineBase<float>& iLine)
{
    for (int i = 0; i < iLine.fLength; ++i)
        if (iLine.fBuffer[i] != 0.0f)
            return false;
    return true;
}

/// Every delay the line could read gives zero.
bool lineIsEmpty(const Block::cGlidingDelayLine& iLine)
{
    for (int32_t d = 1; d < iLine.getCapacity(); ++d)
        if (iLine.tap(d) != 0.0f)
            return false;
    return true;
}

class ResoX : public EffectGraph
{
protected:
    std::shared_ptr<Block::cResoXBlock> build(const EffectTest::tSignal& iSignal, float iRate = 44100.0f,
                                              const std::string& iArguments = "")
    {
        auto block = chain<Block::cResoXBlock>("cResoX", iArguments, iSignal, 2, 1 << 17, "X_");
        prepare(iRate);
        return block;
    }
};

struct sLevelCase
{
    float fLevel;
    double fDry;
    double fWet;
};

struct sSpreadCase
{
    float fStereoMode;
    float fReverbMode;
    float fDetune;
    bool fSpread;
};

struct sClearCase
{
    const char* fKey;
    float fValue;
    /// Batches until the network is empty: a switch off during sound fades
    /// first, a level moved to 0 glides there (each 10 ms, 441 frames at
    /// 44.1 kHz), and the lines are emptied in the batch after it.
    int fBatches;
    /// The sound's last batches that raise the level from 0 held before:
    /// the move back to 0 comes while that glide is still under way.
    int fRisingBatches;
};

} // namespace

TEST_F(ResoX, AtItsDefaultsTheBlockPassesAudioUntouched)
{
    build(EffectTest::noise(0.5));
    run(20);
    for (int ch = 0; ch < 2; ++ch)
        for (int n = 0; n < 20 * 64; ++n)
            ASSERT_EQ(fOutput[ch][n], EffectTest::noise(0.5)(ch, n)) << ch << " " << n;
}

TEST_F(ResoX, LevelFollowsItsCurveIntoAnEqualPowerCrossfade)
{
    const sLevelCase cases[] = {
        {0.15f, 0.9988749, 0.0094844736},
        {1.0f, 0.0, 0.2},
        {0.5f, std::cos(0.15 * 1.5707963), std::sin(0.15 * 1.5707963) * 0.2},
        {7.0f, 0.0, 0.2}, // beyond the curve: held at 1
    };
    for (const sLevelCase& c : cases)
    {
        SCOPED_TRACE(c.fLevel);
        restart();
        set("X_Enable", 1.0f);
        set("X_Level", c.fLevel);
        auto block = build(EffectTest::noise(0.5));
        run(2);
        EXPECT_NEAR(block->getDryGain(), c.fDry, 1e-6);
        EXPECT_NEAR(block->getWetGain(), c.fWet, 1e-6);
        for (float v : fOutput[0])
            ASSERT_TRUE(std::isfinite(v));
    }
}

TEST_F(ResoX, LinesSitOnNotes23To34AndSpreadApartOnlyInStereoReverbMode)
{
    const int lengths[] = {1429, 1348, 1273, 1201, 1134, 1070, 1010, 954, 900, 849, 802, 757};
    const int allPasses[] = {556, 441, 341, 225};
    const sSpreadCase cases[] = {
        {0.0f, 1.0f, 0.5f, false}, {1.0f, 1.0f, 0.5f, true}, {1.0f, 0.0f, 0.5f, false}, {1.0f, 1.0f, 0.0f, true},
        {1.0f, 1.0f, 2.0f, true},
    };
    for (const sSpreadCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "stereo " << c.fStereoMode << " reverb " << c.fReverbMode << " detune "
                                        << c.fDetune);
        restart();
        set("X_Enable", 1.0f);
        set("X_StereoMode", c.fStereoMode);
        set("X_ReverbMode", c.fReverbMode);
        set("X_StereoDetune", c.fDetune);
        auto block = build(EffectTest::noise(0.5));
        run(2);
        const double detune = c.fSpread ? c.fDetune : 0.0;
        for (int j = 0; j < Block::cResoXBlock::kLines; ++j)
            for (int ch = 0; ch < 2; ++ch)
            {
                const double period = EffectTest::periodOfNote(23.0 + j + (ch == 0 ? detune : -detune), 44100.0);
                EXPECT_NEAR(block->getLineDelay(ch, j), period, period * 1e-6) << ch << " " << j;
                // Lines hold one semitone below the range; a longer period is cut to that.
                const int capacity = 1 + static_cast<int>(EffectTest::periodOfNote(22.0 + j, 44100.0));
                EXPECT_EQ(block->getLine(ch, j).getDelay(), std::min(static_cast<int>(period + 0.5), capacity))
                    << ch << " " << j;
                if (detune == 0.0)
                {
                    EXPECT_EQ(block->getLine(ch, j).getDelay(), lengths[j]) << ch << " " << j;
                }
            }
        for (int k = 0; k < Block::cResoXBlock::kAllPasses; ++k)
        {
            // Spread: 11.5 samples shorter on the left, longer on the right.
            const double shift = c.fSpread ? 11.5 : 0.0;
            EXPECT_NEAR(block->getAllPass(0, k).fLength, allPasses[k] - shift, 0.5) << k;
            EXPECT_NEAR(block->getAllPass(1, k).fLength, allPasses[k] + shift, 0.5) << k;
        }
    }
}

TEST_F(ResoX, ChannelsShareOneNetworkUnlessStereoModeIsOn)
{
    for (float stereo : {0.0f, 1.0f})
    {
        SCOPED_TRACE(stereo);
        restart();
        set("X_Enable", 1.0f);
        set("X_Level", 1.0f);
        set("X_ReverbMode", 0.0f);
        set("X_StereoMode", stereo);
        set("X_DualMono", 1.0f); // each channel gets a pre-delay of its own
        auto block = build(EffectTest::noise(0.5));
        run(80);
        // Output minus the dry share is the wet signal of each channel.
        double difference = 0.0;
        for (int n = 40 * 64; n < 80 * 64; ++n)
        {
            const double dry = block->getDryGain();
            const double wet0 = fOutput[0][n] - dry * EffectTest::noise(0.5)(0, n);
            const double wet1 = fOutput[1][n] - dry * EffectTest::noise(0.5)(1, n);
            difference = std::max(difference, std::fabs(wet0 - wet1));
        }
        if (stereo == 0.0f)
            EXPECT_LT(difference, 1e-5);
        else
            EXPECT_GT(difference, 1e-3);
    }
}

TEST_F(ResoX, EnableOffOrLevelZeroEmptiesTheNetwork)
{
    const sClearCase cases[] = {{"X_Enable", 0.0f, 8, 0}, {"X_Level", 0.0f, 8, 0}, {"X_Level", 0.0f, 8, 3}};
    for (const sClearCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.fKey << ", rising " << c.fRisingBatches);
        restart();
        set("X_Enable", 1.0f);
        set("X_Level", c.fRisingBatches > 0 ? 0.0f : 1.0f);
        set("X_Decay", 1.0f);
        set("X_PreDelay", 0.5f);
        auto block = build(noiseThenZeros(60 * 64));
        run(60 - c.fRisingBatches);
        set("X_Level", 1.0f);
        run(c.fRisingBatches);
        // A rise shorter than the pre-delay has filled only its ring.
        const cPow2RingBuffer& ring = block->getRing(0);
        EXPECT_TRUE(std::any_of(ring.fStorage, ring.fStorage + ring.getSize(), [](float v) { return v != 0.0f; }));
        if (c.fRisingBatches == 0)
        {
            EXPECT_FALSE(lineIsEmpty(block->getLine(0, 0)));
        }
        set(c.fKey, c.fValue);
        run(c.fBatches);
        for (int ch = 0; ch < 2; ++ch)
        {
            for (int j = 0; j < Block::cResoXBlock::kLines; ++j)
                EXPECT_TRUE(lineIsEmpty(block->getLine(ch, j))) << ch << " " << j;
            for (int k = 0; k < Block::cResoXBlock::kAllPasses; ++k)
                EXPECT_TRUE(lineIsEmpty(block->getAllPass(ch, k))) << ch << " " << k;
        }
        for (int i = 0; i < ring.getSize(); ++i)
            ASSERT_EQ(ring.fStorage[i], 0.0f) << i;
        // Turned on again, the network starts silent: only the loop filters'
        // states (which are kept) leave a trace.
        set(c.fKey, 1.0f);
        const std::size_t from = fOutput[0].size();
        run(100);
        for (std::size_t n = from; n < fOutput[0].size(); ++n)
            ASSERT_LT(std::fabs(fOutput[0][n]), 1e-6f) << n;
    }
}

TEST_F(ResoX, ThePreDelayStaysWithinOneSampleAndATenthOfASecond)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float rate : {44100.0f, 96000.0f})
        for (float preDelay : {0.0f, 0.5f, 1.0f, -3.0f, 40.0f, nan})
            for (float wobble : {0.0f, 1.0f, 30.0f, nan})
            {
                SCOPED_TRACE(testing::Message() << "rate " << rate << " pre-delay " << preDelay << " wobble "
                                                << wobble);
                restart();
                set("X_Enable", 1.0f);
                set("X_PreDelay", preDelay);
                set("X_PreWobbleNoise", wobble);
                set("X_PreWobbleNoiseAmount", wobble);
                auto block = build(EffectTest::noise(0.5), rate);
                for (int b = 0; b < 40; ++b)
                {
                    run(1);
                    ASSERT_GE(block->getPreDelay(), 1.0f);
                    ASSERT_LE(block->getPreDelay(), 0.1f * rate);
                    ASSERT_LE(block->getWobbleDepth(), 0.5f * static_cast<float>(block->getWobbleRange()));
                }
                for (float v : fOutput[1])
                    ASSERT_TRUE(std::isfinite(v));
            }
}

TEST_F(ResoX, AnImpulseReachesTheOutputAfterThePreDelayAndTheShortestLine)
{
    set("X_Enable", 1.0f);
    set("X_Level", 1.0f);
    set("X_ReverbMode", 0.0f);
    set("X_PreDelay", 0.5f); // 50 ms on the curve
    auto block = build([](int, int iFrame) { return iFrame == 64 ? 1.0f : 0.0f; });
    run(80);
    const double expected = 64.0 + 0.05 * 44100.0 + 1.0 + 757.0;
    EXPECT_NEAR(block->getPreDelay(), 0.05 * 44100.0 + 1.0, 0.5);
    int onset = -1;
    for (int n = 65; n < 80 * 64 && onset < 0; ++n)
        if (std::fabs(fOutput[0][n]) > 1e-6f)
            onset = n;
    EXPECT_NEAR(onset, expected, 2.0);
}

TEST_F(ResoX, LineMetersReachTheModelEveryEighthBatchUnderTheIdsItPublishes)
{
    set("X_Enable", 1.0f);
    set("X_Level", 1.0f);
    set("X_StereoMode", 1.0f);
    build(EffectTest::noise(0.5));
    for (int c = 0; c < 2; ++c)
    {
        const int32_t id = fStore->nameToId(c == 0 ? "X_FeedBackIds_1" : "X_FeedBackIds_2");
        ASSERT_EQ(fStore->getStringSize(id), 48);
        int32_t ids[12];
        fStore->copyString(id, ids, 48);
        for (int j = 0; j < 12; ++j)
        {
            char name[16];
            std::snprintf(name, sizeof name, "X_R%d%d_%d", j / 10, j % 10, c);
            EXPECT_EQ(ids[j], fStore->nameToId(name)) << name;
            EXPECT_EQ(get(std::string(name) + ".AudioToGui"), 1.0f) << name;
        }
    }
    run(7);
    EXPECT_EQ(get("X_R00_0"), 0.0f);
    run(1);
    for (const char* key : {"X_R00_0", "X_R11_0", "X_R05_1", "X_R11_1"})
    {
        EXPECT_GT(get(key), 0.0f) << key;
        EXPECT_LE(get(key), 1.0f) << key;
    }
    // Level 0, once its glide there has ended (10 ms): the meters fall
    // every batch until they are gone.
    set("X_Level", 0.0f);
    run(7);
    const float before = get("X_R00_0");
    run(1);
    EXPECT_LT(get("X_R00_0"), before);
    run(4000);
    EXPECT_LT(get("X_R00_0"), 0.0002f);
}

TEST_F(ResoX, InMonoProcessingTheFirstChannelsMetersCarryTheMeanOfBoth)
{
    set("X_Enable", 1.0f);
    set("X_Level", 1.0f);
    auto block = build(EffectTest::noise(0.5));
    run(16);
    EXPECT_GT(get("X_R03_0"), 0.0f);
    EXPECT_EQ(get("X_R03_0"), (block->getMeter(0, 3) + block->getMeter(1, 3)) * 0.5f);
    EXPECT_EQ(get("X_R03_1"), 0.0f);
    set("X_EnableFeedBacks", 0.0f);
    set("X_R03_0", 0.0f);
    run(16);
    EXPECT_EQ(get("X_R03_0"), 0.0f);
}

TEST_F(ResoX, TheResetCounterRestartsTheWobbleAndLeavesTheLinesRinging)
{
    set("X_Enable", 1.0f);
    set("X_Level", 1.0f);
    set("X_PreWobbleNoiseAmount", 1.0f);
    auto block = build(EffectTest::noise(0.5));
    run(100);
    EXPECT_NE(block->getWobblePhase(), 0.75f + 64.0f * (0.1f / 44100.0f));
    set("FX_ResetCounter", 1.0f);
    run(1);
    EXPECT_NEAR(block->getWobblePhase(), 0.75f + 64.0f * (0.1f / 44100.0f), 1e-6);
    EXPECT_FALSE(lineIsEmpty(block->getLine(0, 5)));
}

TEST_F(ResoX, SilentInputRingsOutForTheDecayTimeThenPassesSilentBatches)
{
    set("X_Enable", 1.0f);
    set("X_Decay", 0.0f);
    build(EffectTest::noise(0.5));
    run(10);
    sound(0.0f);
    const std::vector<float> gains = run(1800);
    int processed = 0;
    while (processed < static_cast<int>(gains.size()) && gains[processed] != 0.0f)
        ++processed;
    // 120 dB at 48 dB per second: 2.5 s.
    EXPECT_NEAR(processed, 110250 / 64, 2);
    EXPECT_EQ(gains.back(), 0.0f);
}

struct sQuietCase
{
    float fRate;
    float fLevel;
};

// At decay 0.8 the decay law's ring-out lasts 12.5 s, yet a sound the lines
// barely take (a 200 Hz sine, above their tuning) has fallen below
// kRingOutLevel within 1.5 s: the block must not run on at -160 dB for the
// rest of it, but it must not cut what still sounds either.
TEST_F(ResoX, BelowDecayOneTheNetworkSleepsOnceItsLoopsFellQuiet)
{
    const sQuietCase cases[] = {{44100.0f, 0.8f}, {44100.0f, 1.0f}, {192000.0f, 0.8f}, {192000.0f, 1.0f}};
    for (const sQuietCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.fRate << " Hz, level " << c.fLevel);
        restart();
        set("X_Enable", 1.0f);
        set("X_Decay", 0.8f);
        set("X_Level", c.fLevel);
        build(EffectTest::sine(200.0 / c.fRate, 0.5), c.fRate);
        const int soundBatches = static_cast<int>(c.fRate * 0.5f) / Block::kBatchFrames;
        run(soundBatches);
        sound(0.0f);
        const std::vector<float> gains = run(static_cast<int>(c.fRate * 3.0f) / Block::kBatchFrames);
        const size_t stop = static_cast<size_t>(soundBatches) * Block::kBatchFrames;
        int lastLoud = -1;
        for (const std::vector<float>& channel : fOutput)
            for (size_t k = stop; k < channel.size(); ++k)
                if (std::fabs(channel[k]) > Block::kRingOutLevel)
                    lastLoud = std::max(lastLoud, static_cast<int>(k - stop));
        int processed = 0;
        while (processed < static_cast<int>(gains.size()) && gains[processed] != 0.0f)
            ++processed;
        // It rang out audibly, then slept within its longest path (about
        // 0.17 s at any rate) and a batch of the last sample above the level
        // (at level 1; below it the output fell under the level sooner than
        // the loops at the largest share, which the block waits for), long
        // before the law's 12.5 s.
        EXPECT_GT(lastLoud, static_cast<int>(c.fRate * 0.5f));
        EXPECT_LE(processed * Block::kBatchFrames, lastLoud + static_cast<int>(c.fRate * 0.3f));
        // Yet not before what still circulated had come by.
        EXPECT_GE(processed * Block::kBatchFrames, lastLoud + static_cast<int>(c.fRate * 0.15f));
        EXPECT_LT(processed * Block::kBatchFrames, static_cast<int>(c.fRate * 2.0f));
        EXPECT_EQ(gains.back(), 0.0f);
    }
}
