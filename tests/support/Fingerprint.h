#pragma once
// FNV-1a (64 bits) over the bits of values, for tests that pin an output bit
// for bit: one changed bit anywhere changes the hash. A plain value; no
// threads, no allocation.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

namespace PevrelTest {

class cFingerprint
{
public:
    void bytes(const void* iData, std::size_t iSize)
    {
        const auto* at = static_cast<const unsigned char*>(iData);
        for (std::size_t i = 0; i < iSize; ++i)
            fValue = (fValue ^ at[i]) * 1099511628211ull;
    }
    /// Least significant byte first.
    void word(uint32_t iWord)
    {
        for (int b = 0; b < 4; ++b)
        {
            const unsigned char byte = static_cast<unsigned char>(iWord >> (8 * b));
            bytes(&byte, 1);
        }
    }
    void value(float iValue) { word(std::bit_cast<uint32_t>(iValue)); }
    /// The text with its terminating zero, so "ab" + "c" differs from "a" + "bc".
    void text(const std::string& iText) { bytes(iText.c_str(), iText.size() + 1); }

    uint64_t fValue = 14695981039346656037ull;
};

} // namespace PevrelTest
