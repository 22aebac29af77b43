/*
 * Checks how a batch buffer keeps its samples apart from a separate gain, and when an operation
 * touches the one, the other or both. Tests fill buffers with a ramp that identifies channel and
 * frame, run a copy, mix, scale or hand-over, then compare single samples with values worked out
 * by hand. The tests share no state beyond the two helpers, and every buffer gets its channel
 * count before it is filled. The last two tests cover the tick arithmetic that decides whether a
 * block missed batches, including clocks that pass the time stamp's wrap or start again.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "BlockSystem/AudioBatchBuffer.h"

using Block::cAudioBatchBuffer;
using Block::kBatchFrames;

namespace {

// Writes iBase + 100 * channel + frame, so with 64 frames a batch no two samples of a buffer are
// equal and a mixed-up channel or frame shows. The values are small whole numbers that a float
// holds exactly, which is why the tests can compare with EXPECT_EQ. The gain is stored beside the
// samples and not multiplied in.
void fill(cAudioBatchBuffer& ioBatch, float iBase, float iGain)
{
    for (int c = 0; c < ioBatch.getChannelCount(); ++c)
        for (int k = 0; k < kBatchFrames; ++k)
            ioBatch.channel(c)[k] = iBase + static_cast<float>(c * 100 + k);
    ioBatch.setGain(iGain);
}

bool aligned16(const void* p)
{
    return (reinterpret_cast<std::uintptr_t>(p) & 15u) == 0;
}

} // namespace

// A new buffer has gain 0, which makes it silent, and tick -1, which the tick functions below
// treat as no batch yet.
TEST(AudioBatchBuffer, DefaultIsEmptySilentAndUnticked)
{
    cAudioBatchBuffer b;
    EXPECT_EQ(b.getChannelCount(), 0);
    EXPECT_EQ(b.getChannelCapacity(), 0);
    EXPECT_TRUE(b.isSilent());
    EXPECT_EQ(b.getTick(), -1);
}

TEST(AudioBatchBuffer, GrowsOnlyPastCapacityAndKeepsChannelsAligned)
{
    cAudioBatchBuffer b;
    b.setChannelCount(2);
    float* first = b.channel(0);
    b.setGain(0.5f);
    b.setTick(128);
    b.setChannelCount(1);
    b.setChannelCount(2);
    EXPECT_EQ(b.channel(0), first) << "shrinking and growing back within capacity keeps the allocation";
    EXPECT_EQ(b.getChannelCapacity(), 2);
    // Four channels exceed the capacity of two, so the table must grow; gain and tick have to
    // survive that.
    b.setChannelCount(4);
    EXPECT_EQ(b.getChannelCapacity(), 4);
    EXPECT_EQ(b.getGain(), 0.5f);
    EXPECT_EQ(b.getTick(), 128);
    for (int c = 0; c < 4; ++c)
    {
        EXPECT_TRUE(aligned16(b.channel(c)));
        // Channels lie back to back, kBatchFrames floats apart. That is 256 bytes, a multiple of
        // 16, so an aligned first channel aligns the others too.
        EXPECT_EQ(b.channel(c), b.channel(0) + c * kBatchFrames);
    }
}

TEST(AudioBatchBuffer, SilentMeansGainExactlyZero)
{
    cAudioBatchBuffer b;
    // There is no threshold: a gain far below hearing still counts as sound, and just an exact 0
    // is silent.
    b.setGain(1e-30f);
    EXPECT_FALSE(b.isSilent());
    b.setGain(0.0f);
    EXPECT_TRUE(b.isSilent());
}

TEST(AudioBatchBuffer, ClearAndScaleLeaveTheGain)
{
    cAudioBatchBuffer b;
    b.setChannelCount(2);
    fill(b, 1.0f, 0.25f);
    b.scale(2.0f);
    // Channel 1, frame 3 was filled with 1 + 100 + 3 = 104. Scaling changes the samples and leaves
    // the gain at 0.25, so the audible level really doubles.
    EXPECT_EQ(b.channel(1)[3], 2.0f * 104.0f);
    EXPECT_EQ(b.getGain(), 0.25f);
    b.clear();
    EXPECT_EQ(b.channel(1)[63], 0.0f);
    EXPECT_EQ(b.getGain(), 0.25f);
}

TEST(AudioBatchBuffer, MultiplyScalesEachFrameOfEveryChannel)
{
    cAudioBatchBuffer b;
    b.setChannelCount(3);
    fill(b, 1.0f, 0.5f);
    const float before[3] = {b.channel(0)[5], b.channel(1)[63], b.channel(2)[0]};
    alignas(16) float factors[kBatchFrames];
    for (int k = 0; k < kBatchFrames; ++k)
        factors[k] = 0.5f * static_cast<float>(k);
    b.multiply(factors);
    // Frame k is multiplied by 0.5 * k in every channel: 6 * 2.5, then 164 * 31.5 at the last
    // frame, and 201 * 0 at the first.
    EXPECT_EQ(b.channel(0)[5], before[0] * 2.5f);
    EXPECT_EQ(b.channel(1)[63], before[1] * 31.5f);
    EXPECT_EQ(b.channel(2)[0], 0.0f);
    EXPECT_EQ(b.getGain(), 0.5f);
}

TEST(AudioBatchBuffer, CopyOfSilentSourceKeepsTargetSamples)
{
    cAudioBatchBuffer source, target;
    source.setChannelCount(2);
    target.setChannelCount(2);
    fill(target, 7.0f, 1.0f);
    source.setGain(0.0f);
    // Copying silence just sets the target's gain to 0. The old samples stay behind it, here 7 + 5
    // = 12, so code that raises the gain again without writing samples would bring them back.
    target.copyFrom(source);
    EXPECT_TRUE(target.isSilent());
    EXPECT_EQ(target.channel(0)[5], 12.0f);
}

TEST(AudioBatchBuffer, CopyBetweenChannelCounts)
{
    cAudioBatchBuffer two, one;
    two.setChannelCount(2);
    one.setChannelCount(1);
    fill(two, 0.0f, 0.5f);
    one.setTick(64);
    // The target keeps its own channel count and tick; it takes the gain and the channels it has
    // room for, and the source's second channel is dropped.
    one.copyFrom(two);
    EXPECT_EQ(one.channel(0)[10], 10.0f);
    EXPECT_EQ(one.getGain(), 0.5f);
    EXPECT_EQ(one.getChannelCount(), 1);
    EXPECT_EQ(one.getTick(), 64);

    // The refill makes the reverse copy visible: channel 0 would read 13 at frame 10 if nothing
    // were copied, and channel 1 would read 113 instead of 0.
    fill(two, 3.0f, 1.0f);
    one.setGain(2.0f);
    two.copyFrom(one);
    EXPECT_EQ(two.channel(0)[10], 10.0f);
    EXPECT_EQ(two.channel(1)[10], 0.0f) << "the channel the source lacks is zeroed";
    EXPECT_EQ(two.getGain(), 2.0f);
}

TEST(AudioBatchBuffer, MixWithDifferentGainsAppliesBoth)
{
    cAudioBatchBuffer s, t;
    s.setChannelCount(2);
    t.setChannelCount(2);
    fill(s, 1.0f, 0.5f);
    fill(t, 2.0f, 2.0f);
    // One gain can't describe both signals, so each side is multiplied by its own and the result
    // gets gain 1: 108 * 0.5 + 109 * 2 = 272.
    t.mixFrom(s);
    EXPECT_EQ(t.getGain(), 1.0f);
    EXPECT_FLOAT_EQ(t.channel(1)[7], (1.0f + 107.0f) * 0.5f + (2.0f + 107.0f) * 2.0f);
}

TEST(AudioBatchBuffer, MixWithEqualGainsAddsRawSamples)
{
    cAudioBatchBuffer s, t;
    s.setChannelCount(2);
    t.setChannelCount(2);
    fill(s, 1.0f, 0.5f);
    fill(t, 2.0f, 0.5f);
    // A shared gain can stay factored out, so the samples are added as they are: 3 + 2 = 5, still
    // at gain 0.5.
    t.mixFrom(s);
    EXPECT_EQ(t.getGain(), 0.5f);
    EXPECT_EQ(t.channel(0)[1], 3.0f + 2.0f * 1.0f);
}

TEST(AudioBatchBuffer, MixIntoSilentIsCopyAndSilentSourceChangesNothing)
{
    cAudioBatchBuffer s, t;
    s.setChannelCount(2);
    t.setChannelCount(2);
    fill(s, 1.0f, 0.75f);
    t.setGain(0.0f);
    // The silent target takes over samples and gain unchanged. Had the gains been applied as in an
    // ordinary mix, the result would have gain 1 and hold 75.75 here.
    t.mixFrom(s);
    EXPECT_EQ(t.getGain(), 0.75f);
    EXPECT_EQ(t.channel(1)[0], 101.0f);

    s.setGain(0.0f);
    t.mixFrom(s);
    EXPECT_EQ(t.getGain(), 0.75f);
    EXPECT_EQ(t.channel(1)[0], 101.0f);
}

TEST(AudioBatchBuffer, MixIntoWiderBatchScalesItsExtraChannels)
{
    cAudioBatchBuffer mono, stereo;
    mono.setChannelCount(1);
    stereo.setChannelCount(2);
    fill(mono, 1.0f, 1.0f);
    fill(stereo, 0.0f, 2.0f);
    // The sum ends at gain 1, so channel 1, which mono has no data for, must still have the old
    // gain of 2 multiplied in, or it would drop to half its level.
    stereo.mixFrom(mono);
    EXPECT_EQ(stereo.getGain(), 1.0f);
    EXPECT_EQ(stereo.channel(1)[2], 102.0f * 2.0f);
    EXPECT_EQ(stereo.channel(0)[2], 3.0f + 2.0f * 2.0f);
}

TEST(AudioBatchBuffer, ApplyGainMakesUnitGain)
{
    cAudioBatchBuffer b;
    b.setChannelCount(1);
    fill(b, 1.0f, 0.5f);
    b.applyGain();
    EXPECT_EQ(b.getGain(), 1.0f);
    EXPECT_EQ(b.channel(0)[3], 2.0f);
    // With gain 0 the samples themselves must become 0 before the gain turns to 1, or the old ones
    // would be heard.
    b.setGain(0.0f);
    b.applyGain();
    EXPECT_EQ(b.getGain(), 1.0f);
    EXPECT_EQ(b.channel(0)[3], 0.0f) << "a silent batch becomes audible zeros";
}

TEST(AudioBatchBuffer, ArrayFunctionsHandleRemainders)
{
    // The lengths 37, 35 and 19 are not multiples of four, the number of floats in 16 bytes, so
    // each call has to deal with one or three left-over elements.
    alignas(16) float a[37], b[37], out[37];
    for (int i = 0; i < 37; ++i)
    {
        a[i] = static_cast<float>(i);
        b[i] = static_cast<float>(100 * i);
    }
    Block::addFloatsAligned(37, out, a, b);
    for (int i = 0; i < 37; ++i)
        EXPECT_EQ(out[i], 101.0f * i);
    // The sources start 4 and 8 bytes past a 16-byte boundary while the output stays aligned.
    Block::addFloatsUnalignedSrc(35, out, a + 1, b + 2);
    for (int i = 0; i < 35; ++i)
        EXPECT_EQ(out[i], static_cast<float>(i + 1) + 100.0f * (i + 2));
    Block::copyFloats(19, out, b);
    for (int i = 0; i < 19; ++i)
        EXPECT_EQ(out[i], b[i]);
    EXPECT_EQ(out[19], static_cast<float>(20 + 100 * 21)) << "nothing past the count is written";
}

TEST(AudioBatchBuffer, HandOverSwapsStorageOnlyWhenBothTablesCoverBothCounts)
{
    struct sHandOverCase
    {
        int fGiverChannels;
        int fGiverCapacity;
        int fReceiverChannels;
        int fReceiverCapacity;
        bool fSwapped;
    };
    // Storage may change hands when each capacity is at least as large as both counts. In 1/1 ->
    // 2/2 the receiver would get one channel but counts two; in 4/4 -> 2/2 the giver would be left
    // with two for its four. Those cases copy instead.
    const sHandOverCase cases[] = {
        {2, 2, 2, 2, true}, {1, 2, 2, 2, true}, {2, 4, 1, 2, true}, {1, 1, 2, 2, false}, {4, 4, 2, 2, false},
    };
    for (const sHandOverCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.fGiverChannels << "/" << c.fGiverCapacity << " -> "
                                        << c.fReceiverChannels << "/" << c.fReceiverCapacity);
        cAudioBatchBuffer giver, receiver;
        // Setting the larger count first and then the real one gives a capacity above the count,
        // as shrinking keeps the allocation.
        giver.setChannelCount(c.fGiverCapacity);
        giver.setChannelCount(c.fGiverChannels);
        receiver.setChannelCount(c.fReceiverCapacity);
        receiver.setChannelCount(c.fReceiverChannels);
        fill(giver, 1.0f, 0.5f);
        fill(receiver, 7.0f, 1.0f);
        receiver.setTick(128);
        const float* giverSamples = giver.channel(0);
        giver.handOverTo(receiver);
        EXPECT_EQ(receiver.channel(0) == giverSamples, c.fSwapped);
        EXPECT_EQ(receiver.getGain(), 0.5f);
        EXPECT_EQ(receiver.getTick(), 128);
        EXPECT_EQ(receiver.getChannelCount(), c.fReceiverChannels);
        EXPECT_EQ(giver.getChannelCount(), c.fGiverChannels);
        // The receiver reads the giver's 1 + 5 = 6 whether the storage was swapped or the samples
        // copied.
        EXPECT_EQ(receiver.channel(0)[5], 6.0f);
        // Every channel either side counts is still addressable after it.
        for (int ch = 0; ch < receiver.getChannelCount(); ++ch)
            receiver.channel(ch)[kBatchFrames - 1] = 0.0f;
        for (int ch = 0; ch < giver.getChannelCount(); ++ch)
            giver.channel(ch)[kBatchFrames - 1] = 0.0f;
    }
}

TEST(BatchTicks, MissedBatchesCountWhateverTheDistanceAndStampsWrapAt2To24)
{
    struct sTickCase
    {
        const char* fWhat;
        Block::tTick fLast;
        Block::tTick fTick;
        int64_t fMissed;
    };
    constexpr Block::tTick kWrap = Block::kTimeStampWrap;
    // The missed count is the distance in batches of 64 frames, less one, and not below 0. Across
    // the wrap, from kWrap - 192 to kWrap + 128 is 320 frames, or five batches, so four were
    // missed. A tick lower than the last has no meaningful distance and yields kCountlessBatches.
    const sTickCase cases[] = {
        {"the same batch", 640, 640, 0},
        {"the next batch", 640, 704, 0},
        {"one missed", 640, 768, 1},
        {"across the stamp's wrap", kWrap - 192, kWrap + 128, 4},
        {"2^24 frames and one batch", 640, 640 + kWrap + 64, kWrap / 64},
        {"three times 2^24 frames", 640, 640 + 3 * kWrap, 3 * kWrap / 64 - 1},
        {"a clock that started again", 640, 0, Block::kCountlessBatches},
    };
    for (const sTickCase& c : cases)
    {
        SCOPED_TRACE(c.fWhat);
        EXPECT_EQ(Block::missedBatchesBetween(c.fLast, c.fTick), c.fMissed);
        EXPECT_EQ(Block::timeStampOf(c.fTick), c.fTick % kWrap);
        // A block that heard the last batch's stamp finds this one's tick.
        if (c.fTick >= c.fLast && c.fTick - c.fLast < kWrap)
        {
            // A stamp is the tick modulo the wrap, so it names one tick just within a wrap of the
            // last. Stamp 128 after kWrap - 192 resolves to kWrap + 128, not to 128.
            EXPECT_EQ(Block::tickOfTimeStamp(Block::timeStampOf(c.fTick), c.fLast), c.fTick);
        }
    }
    EXPECT_EQ(Block::tickOfTimeStamp(4096, -1), 4096) << "before any tick: the stamp as it is";
}

// A block's first batch follows no batch of its own, at the engine's first
// tick as at any other: whatever it holds is not from a batch before it.
// Then only a missed batch makes a gap.
TEST(BatchTicks, AFirstBatchStartsAfterAGapAtEveryTickAndThenOnlyAMissedOneDoes)
{
    struct sGapCase
    {
        const char* fWhat;
        Block::tTick fLast;
        Block::tTick fTick;
        bool fAfterAGap;
    };
    // A last tick of -1 stands for no earlier batch. From 0 to 64 is one batch on and no gap; from
    // 0 to 128 skips the batch at 64.
    const sGapCase cases[] = {
        {"a first batch at the engine's first tick", -1, 0, true},
        {"a first batch later", -1, 6400, true},
        {"the next batch", 0, 64, false},
        {"the same batch again", 64, 64, false},
        {"one missed", 0, 128, true},
        {"a clock that started again", 640, 0, true},
    };
    for (const sGapCase& c : cases)
    {
        SCOPED_TRACE(c.fWhat);
        EXPECT_EQ(Block::startsAfterAGap(c.fLast, c.fTick), c.fAfterAGap);
    }
}
