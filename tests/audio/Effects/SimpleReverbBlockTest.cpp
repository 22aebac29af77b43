#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "EffectTestSupport.h"
#include "Effects/SimpleReverbBlock.h"

using Block::cSimpleReverbBlock;
using EffectTest::EffectGraph;

namespace {

class SimpleReverb : public EffectGraph
{
protected:
    /// First frame from iFrom on where the channel differs from the dry signal.
    int firstWet(int iChannel, int iFrom = 1)
    {
        for (std::size_t n = static_cast<std::size_t>(iFrom); n < fOutput[iChannel].size(); ++n)
            if (fOutput[iChannel][n] != fSource->sample(iChannel, static_cast<int>(n)))
                return static_cast<int>(n);
        return -1;
    }
};

struct sRateCase
{
    float fRate;
    int fCombs[16];
    int fAllPasses[8];
};

// Line lengths: round((N -/+ 11.5) / 44100 x rate) for the left/right banks.
const sRateCase kRateCases[] = {
    {44100.0f,
     {1105, 1177, 1266, 1345, 1411, 1480, 1546, 1606, 1128, 1200, 1289, 1367, 1434, 1503, 1569, 1628},
     {545, 429, 330, 214, 568, 453, 353, 236}},
    {48000.0f,
     {1202, 1281, 1377, 1463, 1535, 1610, 1682, 1747, 1227, 1306, 1402, 1488, 1560, 1635, 1707, 1773},
     {593, 467, 359, 232, 618, 493, 384, 257}},
    {96000.0f,
     {2404, 2561, 2755, 2927, 3070, 3221, 3364, 3495, 2454, 2611, 2805, 2977, 3121, 3271, 3414, 3545},
     {1185, 935, 717, 465, 1235, 985, 767, 515}},
};

} // namespace

TEST_F(SimpleReverb, LinesAndTheFirstWetSampleFollowTheRate)
{
    for (const auto& c : kRateCases)
    {
        SCOPED_TRACE(c.fRate);
        restart();
        auto reverb = chain<cSimpleReverbBlock>("cSimpleReverb", "", EffectTest::impulse, 2, 1 << 15);
        set("Fx_Mix", 0.5f);
        prepare(c.fRate);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(reverb->getComb(i).fLength, c.fCombs[i]) << "comb " << i;
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(reverb->getAllPass(i).fLength, c.fAllPasses[i]) << "all-pass " << i;
        // The longest pre-delay length, half a second: the line's ring holds
        // a frame more, for the tap read after the write.
        EXPECT_EQ(reverb->getPreDelay().getCapacity() - 1, static_cast<int>((c.fRate + 1.0f) * 0.5f));

        run(c.fCombs[15] / 64 + 2);
        // Every all-pass passes its first input inverted: four of them give
        // the comb's 0.015 back with its sign.
        ASSERT_EQ(firstWet(0), c.fCombs[0]);
        ASSERT_EQ(firstWet(1), c.fCombs[8]);
        EXPECT_FLOAT_EQ(fOutput[0][static_cast<std::size_t>(c.fCombs[0])], 0.015f * 0.5f);
        EXPECT_FLOAT_EQ(fOutput[1][static_cast<std::size_t>(c.fCombs[8])], 0.015f * 0.5f);
        EXPECT_EQ(fOutput[0][0], 1.0f); // the dry signal at full level
    }
}

TEST_F(SimpleReverb, PreDelayLengthsAreRoundedAndClamped)
{
    struct sPreDelayCase
    {
        float fValue;
        int fLength;
    };
    const sPreDelayCase cases[] = {{0.0f, 1}, {1.0f, 22050}, {0.5f, 11025}, {3.0f, 22050},
                                   {-1.0f, 1}, {1.0e12f, 22050}, {NAN, 1}};
    auto reverb = chain<cSimpleReverbBlock>("cSimpleReverb", "", EffectTest::impulse, 2, 1 << 15);
    prepare(44100.0f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fValue);
        set("Fx_PreDelay", c.fValue);
        run(1);
        EXPECT_EQ(reverb->getPreDelay().getDelay(), c.fLength);
    }
}

TEST_F(SimpleReverb, PreDelayPostponesTheTail)
{
    chain<cSimpleReverbBlock>("cSimpleReverb", "", EffectTest::impulse, 2, 1 << 15);
    set("Fx_PreDelay", 0.01f); // length int(0.01 x 22050 + 0.5) = 221: 220 samples late
    prepare(44100.0f);
    run(30);
    EXPECT_EQ(firstWet(0), 1105 + 220);
}

TEST_F(SimpleReverb, DisabledPassesTheBatchExactlyAndFreezesTheTail)
{
    chain<cSimpleReverbBlock>("cSimpleReverb", "", EffectTest::impulse, 2, 1 << 15);
    prepare(44100.0f);
    run(10); // the impulse is in the combs now
    set("Fx_Enable", 0.0f);
    fSource->fGain = 0.5f;
    const std::vector<float> gains = run(40);
    for (float g : gains)
        EXPECT_EQ(g, 0.5f);
    for (std::size_t n = 640; n < fOutput[0].size(); ++n)
        ASSERT_EQ(fOutput[0][n], 0.5f * fSource->sample(0, static_cast<int>(n))) << n;

    // Enabled again, the tail resumes where it stopped: the comb 0 echo is
    // due 1105 - 640 samples after the resumption.
    set("Fx_Enable", 1.0f);
    fSource->fGain = 0.0f;
    const std::size_t resumed = fOutput[0].size();
    run(10);
    int first = -1;
    for (std::size_t n = resumed; n < fOutput[0].size() && first < 0; ++n)
        if (fOutput[0][n] != 0.0f)
            first = static_cast<int>(n - resumed);
    EXPECT_EQ(first, 1105 - 640);
}

TEST_F(SimpleReverb, MixZeroGivesTheDryInputAndSilenceKeepsTheTailSounding)
{
    chain<cSimpleReverbBlock>("cSimpleReverb", "", EffectTest::impulse, 2, 1 << 15);
    set("Fx_Mix", 0.0f);
    prepare(44100.0f);
    run(30);
    EXPECT_EQ(firstWet(0), -1);
    EXPECT_EQ(firstWet(1), -1);

    // Mix back to 1 with silent input: the tail is still there.
    set("Fx_Mix", 1.0f);
    fSource->fGain = 0.0f;
    const std::vector<float> gains = run(100);
    EXPECT_EQ(gains.back(), 1.0f);
    double energy = 0.0;
    for (float v : fOutput[0])
        energy += static_cast<double>(v) * v;
    EXPECT_GT(energy, 1.0e-6);
}

TEST_F(SimpleReverb, RoomSizeAboveOneIsHeldAtTheLargestStableRoom)
{
    struct sRoomCase
    {
        float fRoom;
        float fDampening;
        float fFeedback;
        float fDamp1;
    };
    // A room size that is not a number (only a script can write one) reads
    // as the lower end of the block's range, the smallest room.
    const sRoomCase cases[] = {{0.0f, 0.0f, 0.7f, 0.0f}, {1.0f, 1.0f, 0.98f, 0.4f}, {0.1f, 0.1f, 0.728f, 0.04f},
                               {5.0f, 0.5f, 0.98f, 0.2f}, {NAN, 0.5f, 0.7f, 0.2f}};
    auto reverb = chain<cSimpleReverbBlock>("cSimpleReverb", "", EffectTest::noise(1.0));
    prepare(44100.0f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fRoom);
        set("Fx_RoomSize", c.fRoom);
        set("Fx_Dampening", c.fDampening);
        // The feedback glides to the room's over 10 ms: 7 batches.
        run(7);
        for (int i = 0; i < 16; ++i)
        {
            EXPECT_FLOAT_EQ(reverb->getComb(i).fFeedback, c.fFeedback);
            EXPECT_FLOAT_EQ(reverb->getComb(i).fDamp1, c.fDamp1);
            EXPECT_FLOAT_EQ(reverb->getComb(i).fDamp2, 1.0f - c.fDamp1);
        }
    }
}

TEST_F(SimpleReverb, MonoBlockFeedsAndFillsChannelZeroOnly)
{
    chain<cSimpleReverbBlock>("cSimpleReverb", "mono", EffectTest::impulse, 2, 1 << 15);
    prepare(44100.0f);
    run(30);
    // Left echo (comb 0) and right echo (comb 8) each arrive at half level.
    EXPECT_EQ(firstWet(0), 1105);
    EXPECT_FLOAT_EQ(fOutput[0][1105], 0.015f * 0.5f);
    EXPECT_FLOAT_EQ(fOutput[0][1128], 0.015f * 0.5f);
    EXPECT_EQ(firstWet(1, 0), -1);
}

TEST_F(SimpleReverb, SilentInputRingsOutForTheComputedTailThenStaysSilent)
{
    auto reverb = chain<cSimpleReverbBlock>("cSimpleReverb", "", EffectTest::impulse, 2, 1 << 15);
    set("Fx_RoomSize", 0.5f);
    set("Fx_Dampening", 0.0f);
    prepare(44100.0f);
    run(1);
    EXPECT_EQ(reverb->getTailCount(), -1) << "no ring-out while the input sounds";
    fSource->fGain = 0.0f;
    // Feedback 0.84 falls by 120 dB in ceil(79.2) = 80 rounds of the longest
    // comb (1628); then the pre-delay (1) and 20 rounds of each of the right
    // bank's all-passes.
    const int tail = 1 + 80 * 1628 + 20 * (568 + 453 + 353 + 236);
    EXPECT_EQ(reverb->tailSamples(), tail);
    const std::vector<float> gains = run(3000);
    const int audible = static_cast<int>(std::count(gains.begin(), gains.end(), 1.0f));
    EXPECT_EQ(audible, (tail + 63) / 64);
    EXPECT_EQ(std::count(gains.begin() + audible, gains.end(), 0.0f), 3000 - audible) << "silent from then on";
    EXPECT_EQ(reverb->getTailCount(), 0);
}

TEST_F(SimpleReverb, ARoomChangeWhileRingingOutCountsTheNewTailAgain)
{
    auto reverb = chain<cSimpleReverbBlock>("cSimpleReverb", "", EffectTest::impulse, 2, 1 << 15);
    set("Fx_RoomSize", 0.5f);
    prepare(44100.0f);
    run(1);
    fSource->fGain = 0.0f;
    run(10);
    const int before = reverb->tailSamples();
    EXPECT_EQ(reverb->getTailCount(), before - 640);
    set("Fx_RoomSize", 1.0f);
    run(1);
    EXPECT_GT(reverb->tailSamples(), 5 * before);
    EXPECT_EQ(reverb->getTailCount(), reverb->tailSamples() - 64);
}
