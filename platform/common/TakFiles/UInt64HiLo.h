#pragma once
#include <cstdint>

namespace TakFiles {

/// A 64-bit unsigned value as two 32-bit words, high half first: file sizes,
/// offsets and times cross the TakFiles interfaces in this form.
struct UInt64HiLo
{
    uint32_t hi = 0;
    uint32_t lo = 0;

    UInt64HiLo() = default;
    UInt64HiLo(uint32_t high, uint32_t low) : hi(high), lo(low) {}
    static UInt64HiLo from(uint64_t v) { return {static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)}; }
    uint64_t value() const { return (static_cast<uint64_t>(hi) << 32) | lo; }
    friend bool operator==(const UInt64HiLo& a, const UInt64HiLo& b) { return a.hi == b.hi && a.lo == b.lo; }
};

} // namespace TakFiles
