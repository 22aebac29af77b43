/*
 * These tests drive a ring-buffer delay line through its public fields: a helper reads the slot at
 * the cursor, writes the new sample into it and advances, so the order of read and write decides
 * the delay heard. Capacity comes first, then a length or a delay; each test then compares length,
 * fraction, coefficient, cursor and contents with worked values. The same ring is also tried with
 * integers, MIDI events and constructed batches as elements. The last test repeats the run-time
 * calls inside an allocation counter that has to stay at zero.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "AllocCounter.h"
#include "BlockSystem/Dsp/FixedDelayLine.h"
#include "Model/MidiEvent.h"

namespace {

// Aligned to 16 means the low four address bits are zero: 0x1010 passes, 0x1018 does not. A null
// pointer would normally pass too, so ask only after setCapacity.
bool delayLineAligned16(const void* p)
{
    return (reinterpret_cast<std::uintptr_t>(p) & 15u) == 0;
}

// Read first, then write: the delay is exactly the length.
float readThenWrite(cFixedDelayLine& ioLine, float iInput)
{
    const float out = *ioLine.fCursor;
    *ioLine.fCursor = iInput;
    ioLine.advance();
    return out;
}

// The interpolated read has to come before the write, while the cursor slot still holds the oldest
// sample. Call it once per frame, because the all-pass carries history from one read to the next.
float readInterpolatedThenWrite(cFixedDelayLine& ioLine, float iInput)
{
    const float out = ioLine.readInterpolated();
    *ioLine.fCursor = iInput;
    ioLine.advance();
    return out;
}

// A failed ASSERT_EQ leaves only this helper; the calling test runs on.
void expectFirstZero(const cFixedDelayLine& iLine, int iCount)
{
    for (int i = 0; i < iCount; ++i)
        ASSERT_EQ(iLine.fBuffer[i], 0.0f) << "element " << i;
}

} // namespace

TEST(FixedDelayLine, NewLineIsEmptyAndIgnoresLengthChanges)
{
    cFixedDelayLine line;
    EXPECT_EQ(line.fCapacity, 0);
    EXPECT_EQ(line.fLength, 0);
    EXPECT_EQ(line.fBuffer, nullptr);
    EXPECT_EQ(line.fFraction, -1.0f);
    // All three calls come before any setCapacity, so they have no buffer to work on and must
    // leave length 0 and a null pointer behind.
    line.setLength(10);
    line.setDelay(5.5f, true, 100);
    line.clear();
    EXPECT_EQ(line.fLength, 0);
    EXPECT_EQ(line.fBuffer, nullptr);
}

TEST(FixedDelayLine, CapacityAndLengthAreClamped)
{
    struct Case
    {
        int capacity;
        int length;
        int expectedCapacity;
        int expectedLength;
    };
    // A capacity below 1 becomes 1, and the length is held between 1 and the capacity: 100/110
    // gives 100, 100/-3 gives 1.
    const Case cases[] = {
        {0, 5, 1, 1},     {-7, 5, 1, 1},    {100, 0, 100, 1}, {100, -3, 100, 1},
        {100, 110, 100, 100}, {100, 37, 100, 37}, {1, 1, 1, 1},
    };
    for (const Case& c : cases)
    {
        cFixedDelayLine line;
        line.setCapacity(c.capacity);
        line.setLength(c.length);
        EXPECT_EQ(line.fCapacity, c.expectedCapacity) << c.capacity << "/" << c.length;
        EXPECT_EQ(line.fLength, c.expectedLength) << c.capacity << "/" << c.length;
        EXPECT_EQ(line.fCursor, line.fBuffer);
        // fLast marks the end of the length in use, not of the capacity: for 100/37 it is fBuffer
        // + 36.
        EXPECT_EQ(line.fLast, line.fBuffer + line.fLength - 1);
        EXPECT_TRUE(delayLineAligned16(line.fBuffer));
        expectFirstZero(line, line.fLength);
    }
}

TEST(FixedDelayLine, FirstCapacityGivesLengthOneAndRepeatedCapacityKeepsLength)
{
    cFixedDelayLine line;
    line.setCapacity(50);
    EXPECT_EQ(line.fLength, 1);
    line.setLength(40);
    // Filling all 40 slots with ones makes the zero checks below mean something: only a clear in
    // setCapacity can bring the zeros back.
    for (int i = 0; i < 40; ++i)
        readThenWrite(line, 1.0f);
    line.setCapacity(60);
    EXPECT_EQ(line.fLength, 40);
    expectFirstZero(line, 40);
    // A capacity below the current length cuts the length down, here from 40 to 30, while the
    // larger 60 before it left the length alone.
    line.setCapacity(30);
    EXPECT_EQ(line.fLength, 30);
    expectFirstZero(line, 30);
}

TEST(FixedDelayLine, ClearTouchesOnlyTheCurrentLength)
{
    cFixedDelayLine line;
    line.setCapacity(10);
    line.setLength(10);
    for (int i = 0; i < 10; ++i)
        line.fBuffer[i] = 7.0f;
    line.fLength = 4; // what setLength would do without its clear
    line.clear();
    expectFirstZero(line, 4);
    // Slots 4 to 9 still holding 7 show that clear goes by fLength, not by the capacity of 10.
    for (int i = 4; i < 10; ++i)
        EXPECT_EQ(line.fBuffer[i], 7.0f) << i;
}

TEST(FixedDelayLine, AccessPatternsDelayByLengthAndLengthMinusOne)
{
    cFixedDelayLine line;
    line.setCapacity(16);
    line.setLength(5);
    std::vector<float> out;
    for (int i = 1; i <= 12; ++i)
        out.push_back(readThenWrite(line, static_cast<float>(i)));
    // With length 5 the first input, 1, comes back at i = 5, since 5 + 1 - 5 = 1; the five reads
    // before it find the cleared ring.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(out[i], i < 5 ? 0.0f : static_cast<float>(i + 1 - 5)) << i;

    // Setting the length it already has still clears the ring, otherwise the zeros expected from
    // the second run would be samples of the first.
    line.setLength(5);
    out.clear();
    for (int i = 1; i <= 12; ++i)
    {
        *line.fCursor = static_cast<float>(i);
        // Writing before the advance makes the read land on a slot written four frames ago, so
        // input 1 is heard at i = 4, one frame sooner than above.
        line.advance();
        out.push_back(*line.fCursor);
    }
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(out[i], i < 4 ? 0.0f : static_cast<float>(i + 1 - 4)) << i;
}

TEST(FixedDelayLine, SetCapacityResetsTheAllPassToPassThrough)
{
    cFixedDelayLine line;
    line.setCapacity(32);
    EXPECT_EQ(line.fFraction, 0.0f);
    EXPECT_EQ(line.fCoefficient, 1.0f);
    line.setDelay(10.75f, true, 0);
    // Planted history shows that a repeated setCapacity resets the all-pass even when the capacity
    // stays the same.
    line.fAllPassX1 = 3.0f;
    line.fAllPassY1 = 4.0f;
    line.setCapacity(32);
    EXPECT_EQ(line.fFraction, 0.0f);
    EXPECT_EQ(line.fCoefficient, 1.0f);
    EXPECT_EQ(line.fAllPassX1, 0.0f);
    EXPECT_EQ(line.fAllPassY1, 0.0f);
}

TEST(FixedDelayLine, SetDelayLengthsFractionsAndCoefficients)
{
    struct Case
    {
        float delay;
        bool interpolate;
        int expectedLength;
        float expectedFraction;
        float expectedCoefficient;
    };
    const int capacity = 100;
    // Without interpolation fraction and coefficient keep the values of
    // setCapacity (0 and 1).
    const Case cases[] = {
        {capacity + 5.7f, false, capacity - 1, 0.0f, 1.0f},
        {capacity + 5.7f, true, capacity - 2, 1.0f, 0.0f},
        {10.25f, true, 9, 1.25f, -0.11111111f},
        {10.75f, true, 10, 0.75f, 0.14285715f},
        {10.75f, false, 10, 0.0f, 1.0f},
        {0.3f, false, 1, 0.0f, 1.0f},
        {-4.0f, true, 1, 1.0f, 0.0f},
        {1.2f, true, 1, 1.2f, -0.09090909f},
        {1.6f, true, 1, 0.6f, 0.25f},
        {NAN, true, 1, 1.0f, 0.0f},
        {INFINITY, false, capacity - 1, 0.0f, 1.0f},
        {1e30f, true, capacity - 2, 1.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        cFixedDelayLine line;
        line.setCapacity(capacity);
        // None of the cases expects 50, so each setDelay below really changes the length.
        line.setLength(50);
        line.setDelay(c.delay, c.interpolate, 0);
        EXPECT_EQ(line.fLength, c.expectedLength) << c.delay;
        EXPECT_FLOAT_EQ(line.fFraction, c.expectedFraction) << c.delay;
        EXPECT_NEAR(line.fCoefficient, c.expectedCoefficient, 1e-7) << c.delay;
        EXPECT_EQ(line.fCursor, line.fBuffer);
        EXPECT_EQ(line.fLast, line.fBuffer + line.fLength - 1);
    }
}

TEST(FixedDelayLine, DelayBelowOneAndAHalfClearsAtEveryCall)
{
    cFixedDelayLine line;
    line.setCapacity(8);
    line.setDelay(1.2f, true, 0);
    ASSERT_EQ(line.fLength, 1);
    line.fBuffer[0] = 5.0f;
    line.fAllPassY1 = 2.0f;
    // The same delay is asked again and the length stays 1, yet the planted 5 and 2 must go.
    // Longer delays behave differently: there an unchanged length keeps the contents.
    line.setDelay(1.2f, true, 0);
    EXPECT_EQ(line.fLength, 1);
    EXPECT_EQ(line.fBuffer[0], 0.0f);
    EXPECT_EQ(line.fAllPassY1, 0.0f);
}

TEST(FixedDelayLine, FractionOnlyChangeKeepsContentsAndCursor)
{
    cFixedDelayLine line;
    line.setCapacity(64);
    line.setDelay(20.75f, true, 0);
    ASSERT_EQ(line.fLength, 20);
    // Seven frames move the cursor off the start, so a reset would be noticed.
    for (int i = 0; i < 7; ++i)
        readInterpolatedThenWrite(line, static_cast<float>(i + 1));
    float* cursor = line.fCursor;
    // Both 20.75 and 20.9 have the whole part 20, so only the fraction changes and the fade of 500
    // has nothing to act on. The expected fraction is 20.9f - 20.0f rather than 0.9f because the
    // comparison is exact and the subtraction leaves its own rounding.
    line.setDelay(20.9f, true, 500);
    EXPECT_EQ(line.fLength, 20);
    EXPECT_EQ(line.fFraction, 20.9f - 20.0f);
    EXPECT_EQ(line.fCursor, cursor);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(line.fBuffer[i], static_cast<float>(i + 1));
}

TEST(FixedDelayLine, InterpolatedReadDelaysByLengthPlusFraction)
{
    // A slow sine through the all-pass comes out shifted by length + fraction.
    const float delays[] = {12.5f, 12.75f, 13.0f, 13.4f};
    for (float delay : delays)
    {
        cFixedDelayLine line;
        line.setCapacity(64);
        line.setDelay(delay, true, 0);
        // One period is 400 samples, slow enough for the all-pass to delay by nearly its nominal
        // fraction.
        const double w = 2.0 * M_PI / 400.0;
        double maxError = 0.0;
        for (int n = 0; n < 2000; ++n)
        {
            const float y = readInterpolatedThenWrite(line, static_cast<float>(std::sin(w * n)));
            // The first period is left out, as the line is still filling and the all-pass
            // settling.
            if (n >= 400)
                maxError = std::max(maxError, std::fabs(y - std::sin(w * (n - delay))));
        }
        EXPECT_LT(maxError, 2e-4) << delay;
    }
}

TEST(FixedDelayLine, FadedLengthChangeFadesTheOldSignalOut)
{
    cFixedDelayLine line;
    line.setCapacity(4000);
    line.setLength(1000);
    for (int i = 0; i < 1000; ++i)
        readThenWrite(line, 1.0f);
    line.setDelay(2000.0f, false, 4410);
    ASSERT_EQ(line.fLength, 2000);
    for (int i = 0; i < 2000; ++i)
    {
        // The fade of 4410 is limited by the 1000 old samples, so frame 250 plays at 750 / 1000 =
        // 0.75. Frames 1000 to 1999 are silent, being the part of the new length that no old
        // sample fills.
        const float expected = i < 1000 ? static_cast<float>(1000 - i) * (1.0f / 1000.0f) : 0.0f;
        ASSERT_FLOAT_EQ(readThenWrite(line, 0.5f), expected) << i;
    }
    // The new input arrives once it has travelled the new length.
    EXPECT_EQ(readThenWrite(line, 0.5f), 0.5f);
}

TEST(FixedDelayLine, FadedChangeKeepsRingOrderWhenTheSourceWraps)
{
    struct Case
    {
        int oldLength;
        int written;  // elements written before the change (moves the cursor)
        int newDelay;
        int fade;
    };
    const Case cases[] = {
        {8, 13, 12, 8},   // cursor at 5, all 8 old samples fade, wraps
        {8, 13, 12, 3},   // fade shorter than the tail to the end: no wrap
        {8, 13, 6, 100},  // new length limits the fade, wraps
        {8, 8, 5, 100},   // cursor at 0
        {10, 19, 4, 4},   // cursor at the last element
        {10, 11, 30, 9},
    };
    for (const Case& c : cases)
    {
        cFixedDelayLine line;
        line.setCapacity(64);
        line.setLength(c.oldLength);
        for (int i = 0; i < c.written; ++i)
            readThenWrite(line, static_cast<float>(i + 1));
        // What the line would deliver next, in ring order.
        std::vector<float> pending;
        // The slot at the cursor is the oldest sample. For length 8 and 13 writes the cursor
        // stands at 5, and the pending samples are 6 to 13.
        const int cursor = static_cast<int>(line.fCursor - line.fBuffer);
        for (int i = 0; i < c.oldLength; ++i)
            pending.push_back(line.fBuffer[(cursor + i) % c.oldLength]);

        line.setDelay(static_cast<float>(c.newDelay), false, c.fade);
        ASSERT_EQ(line.fLength, c.newDelay);
        // The fade covers no more than the old samples present or the new length has room for.
        // With a fade of 3 the pending 6, 7, 8 come out at gains 3/3, 2/3 and 1/3, then silence.
        const int n = std::min(std::min(c.fade, c.newDelay), c.oldLength);
        for (int i = 0; i < c.newDelay; ++i)
        {
            // The comparison is exact, so the product and the reciprocal have to be taken in this
            // order to round alike.
            const float expected =
                i < n ? (pending[i] * static_cast<float>(n - i)) * (1.0f / static_cast<float>(n)) : 0.0f;
            // The -1 written here would stand out if new input came back too early, since no
            // expected value is negative.
            EXPECT_EQ(readThenWrite(line, -1.0f), expected)
                << "old " << c.oldLength << " written " << c.written << " new " << c.newDelay << " i " << i;
        }
    }
}

TEST(FixedDelayLine, OtherElementTypesClearToZero)
{
    cFixedDelayLineBase<int32_t> ints;
    ints.setCapacity(8);
    ints.setLength(8);
    for (int i = 0; i < 8; ++i)
        ints.fBuffer[i] = 9;
    // Shortening from 8 to 6 clears the six elements that stay in use.
    ints.setLength(6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(ints.fBuffer[i], 0);
    EXPECT_TRUE(delayLineAligned16(ints.fBuffer));

    cFixedDelayLineBase<PlugWrap::cMidiEvent> events;
    events.setCapacity(4);
    events.setLength(4);
    events.fBuffer[2].fStatus = 0x90;
    events.fBuffer[2].fTime = 17;
    events.clear();
    EXPECT_EQ(events.fBuffer[2].fStatus, 0);
    EXPECT_EQ(events.fBuffer[2].fTime, 0);
}

TEST(ConstructingFixedDelayLine, BatchesSurviveLengthChangesButNotCapacityChanges)
{
    cConstructingFixedDelayLine line;
    line.setCapacity(4);
    EXPECT_EQ(line.fLength, 1);
    // The length is still 1 here, but all four batches can be used: they are constructed for the
    // whole capacity.
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(line.fBuffer[i].getChannelCount(), 0);
        EXPECT_EQ(line.fBuffer[i].getGain(), 0.0f);
        EXPECT_EQ(line.fBuffer[i].getTick(), -1);
        line.fBuffer[i].setChannelCount(2);
        // Each batch carries its own index, so a batch that was rebuilt or moved shows up in the
        // second loop.
        line.fBuffer[i].channel(1)[3] = static_cast<float>(i);
        line.fBuffer[i].setGain(1.0f);
    }
    line.setLength(3);
    line.setLength(4);
    line.clear();
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(line.fBuffer[i].getChannelCount(), 2);
        EXPECT_EQ(line.fBuffer[i].channel(1)[3], static_cast<float>(i));
    }
    // A new capacity builds fresh batches, without channels and with tick -1, yet the length of 4
    // is kept.
    line.setCapacity(6);
    EXPECT_EQ(line.fLength, 4);
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(line.fBuffer[i].getChannelCount(), 0);
        EXPECT_EQ(line.fBuffer[i].getTick(), -1);
    }
}

TEST(FixedDelayLine, AudioPathAllocatesNothing)
{
    cFixedDelayLine line;
    line.setCapacity(4096);
    line.setLength(1000);
    cFixedDelayLineBase<int32_t> ints;
    ints.setCapacity(64);

    // Counting starts after both setCapacity calls, which may allocate.
    PevrelTest::AllocationScope scope;
    float sum = 0.0f;
    // The 1100 frames outrun the length of 1000, so the last 100 reads return ones and the sum
    // ends above zero.
    for (int i = 0; i < 1100; ++i)
        sum += readInterpolatedThenWrite(line, 1.0f);
    line.setDelay(2000.5f, true, 4410); // faded, through the wrapping rotate
    line.setDelay(1500.0f, false, 0);
    // From 1500 to 1500.7 the length stays, so this takes the path that changes only the fraction.
    line.setDelay(1500.7f, true, 0);
    line.setLength(300);
    line.clear();
    ints.setLength(30);
    ints.clear();
    for (int i = 0; i < 64; ++i)
        ints.advance();
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_GT(sum, 0.0f);
}
