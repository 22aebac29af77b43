#pragma once
// The keystream of the pack scrambling stage 'x': a 32-bit linear
// congruential generator whose top byte is combined with each data byte.
// Readers and every pack writer share these constants; changing one makes
// every existing scrambled pack unreadable.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace PloxScramble {

constexpr uint32_t kSeed = 0x6A09E667u;
constexpr uint32_t kMultiplier = 1664525u;
constexpr uint32_t kIncrement = 1013904223u;

/// One generator step.
constexpr uint32_t step(uint32_t iState) { return iState * kMultiplier + kIncrement; }

/// The state after iSteps steps from iState, in O(log steps): the affine map
/// x -> a*x + c is squared instead of applied one step at a time.
constexpr uint32_t advance(uint32_t iState, uint64_t iSteps)
{
    uint32_t mulAcc = 1, addAcc = 0;           // accumulated map
    uint32_t mul = kMultiplier, add = kIncrement; // map for 2^k steps
    while (iSteps != 0)
    {
        if (iSteps & 1)
        {
            mulAcc *= mul;
            addAcc = addAcc * mul + add;
        }
        add = add * mul + add;
        mul *= mul;
        iSteps >>= 1;
    }
    return iState * mulAcc + addAcc;
}

constexpr uint64_t byteSwap(uint64_t iValue)
{
    uint64_t out = 0;
    for (int k = 0; k < 8; ++k)
        out |= ((iValue >> (8 * k)) & 0xFF) << (8 * (7 - k));
    return out;
}

/// Combines iCount bytes in place with the keystream; iState is the state
/// before the first of them and is left after the last. Scrambling and
/// descrambling are the same operation.
inline void apply(uint8_t* ioBytes, size_t iCount, uint32_t& ioState)
{
    // Eight interleaved generators, each stepping eight positions at a time,
    // so the multiplications do not wait for each other.
    constexpr int kLanes = 8;
    constexpr uint32_t kMul8 = advance(1, kLanes) - advance(0, kLanes); // a^8
    constexpr uint32_t kAdd8 = advance(0, kLanes);                       // c(a^7 + ... + 1)
    size_t i = 0;
    uint32_t state = ioState;
    if (iCount >= 2 * kLanes)
    {
        uint32_t lanes[kLanes];
        uint32_t s = state;
        for (int k = 0; k < kLanes; ++k)
            lanes[k] = s = step(s);
        for (; i + kLanes <= iCount; i += kLanes)
        {
            uint64_t key = 0;
            for (int k = 0; k < kLanes; ++k)
            {
                key |= static_cast<uint64_t>(lanes[k] >> 24) << (8 * k);
                lanes[k] = lanes[k] * kMul8 + kAdd8;
            }
            if constexpr (std::endian::native != std::endian::little)
                key = byteSwap(key);
            uint64_t word;
            std::memcpy(&word, ioBytes + i, sizeof word);
            word ^= key;
            std::memcpy(ioBytes + i, &word, sizeof word);
        }
        state = advance(ioState, i); // the state after byte i - 1
    }
    for (; i < iCount; ++i)
    {
        state = step(state);
        ioBytes[i] ^= static_cast<uint8_t>(state >> 24);
    }
    ioState = state;
}

} // namespace PloxScramble
