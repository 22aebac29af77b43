/*
 * Checks the scrambler against a plain byte-by-byte reference. The first test compares whole
 * buffers and final states with that reference, the second checks the jump-ahead against single
 * steps, and the third relies on the state passed by reference to carry the keystream from one
 * call into the next.
 */
#include "Resources/Pack/PloxScramble.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The keystream rule spelled out one byte at a time.
std::vector<uint8_t> slowKeystream(uint32_t iState, size_t iCount)
{
    std::vector<uint8_t> out(iCount);
    for (size_t i = 0; i < iCount; ++i)
    {
        // The state steps before its top byte is taken, so the first byte comes from the stepped
        // state, not from iState itself; unsigned arithmetic wraps at 32 bits.
        iState = iState * PloxScramble::kMultiplier + PloxScramble::kIncrement;
        out[i] = static_cast<uint8_t>(iState >> 24);
    }
    return out;
}

} // namespace

TEST(PloxScrambleTest, FastApplyMatchesTheByteRule)
{
    for (size_t count : {size_t(0), size_t(1), size_t(7), size_t(15), size_t(16), size_t(17), size_t(64),
                         size_t(1000), size_t(65536)})
    {
        for (uint32_t start : {PloxScramble::kSeed, 0u, 0xFFFFFFFFu})
        {
            // Over zero bytes the scrambled result is the keystream itself, so it compares
            // directly.
            std::vector<uint8_t> bytes(count, 0);
            uint32_t state = start;
            PloxScramble::apply(bytes.data(), bytes.size(), state);
            EXPECT_EQ(bytes, slowKeystream(start, count)) << count;
            EXPECT_EQ(state, PloxScramble::advance(start, count)) << count;
        }
    }
}

TEST(PloxScrambleTest, AdvanceMatchesRepeatedSteps)
{
    uint32_t state = PloxScramble::kSeed;
    for (uint64_t n = 0; n < 3000; ++n)
    {
        EXPECT_EQ(PloxScramble::advance(PloxScramble::kSeed, n), state) << n;
        state = PloxScramble::step(state);
    }
}

TEST(PloxScrambleTest, ApplyingTwiceRestoresAndSplitsAreSeamless)
{
    std::vector<uint8_t> data(5000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> whole = data;
    uint32_t s1 = PloxScramble::kSeed;
    PloxScramble::apply(whole.data(), whole.size(), s1);
    std::vector<uint8_t> split = data;
    uint32_t s2 = PloxScramble::kSeed;
    // s2 must carry over from the 33-byte piece, or the second piece would restart the keystream.
    PloxScramble::apply(split.data(), 33, s2);
    PloxScramble::apply(split.data() + 33, split.size() - 33, s2);
    EXPECT_EQ(split, whole);
    uint32_t s3 = PloxScramble::kSeed;
    PloxScramble::apply(whole.data(), whole.size(), s3);
    EXPECT_EQ(whole, data);
}
