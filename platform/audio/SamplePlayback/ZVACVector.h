#pragma once
// Four single-precision lanes for the compressed-sample decoder: SSE2
// intrinsics where the compiler offers them, GCC's vector extension
// elsewhere. Only what the decoding kernels need; every operation is one
// IEEE single-precision operation per lane, so both forms give the same bits
// as plain float arithmetic in the same order.
//
// Pure functions on values: any thread, no state, no allocation.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdint>

namespace ZVACVector {

#if defined(__SSE2__)
/// Four floats in one register.
using tFloat4 = __m128;

/// The four integers as floats, lane 0 first (exact for codes below 2^24).
inline tFloat4 fromInts(int32_t i0, int32_t i1, int32_t i2, int32_t i3)
{
    return _mm_cvtepi32_ps(_mm_setr_epi32(i0, i1, i2, i3));
}
inline tFloat4 broadcast(float iValue) { return _mm_set1_ps(iValue); }
inline tFloat4 zero() { return _mm_setzero_ps(); }
inline tFloat4 add(tFloat4 iA, tFloat4 iB) { return _mm_add_ps(iA, iB); }
inline tFloat4 sub(tFloat4 iA, tFloat4 iB) { return _mm_sub_ps(iA, iB); }
inline tFloat4 mul(tFloat4 iA, tFloat4 iB) { return _mm_mul_ps(iA, iB); }
/// Stores four floats at any alignment.
inline void store(float* oTo, tFloat4 iValue) { _mm_storeu_ps(oTo, iValue); }
inline tFloat4 load(const float* iFrom) { return _mm_loadu_ps(iFrom); }
#else
/// Four floats as a GCC vector.
typedef float tFloat4 __attribute__((vector_size(16)));

inline tFloat4 fromInts(int32_t i0, int32_t i1, int32_t i2, int32_t i3)
{
    return tFloat4{float(i0), float(i1), float(i2), float(i3)};
}
inline tFloat4 broadcast(float iValue) { return tFloat4{iValue, iValue, iValue, iValue}; }
inline tFloat4 zero() { return tFloat4{0.0f, 0.0f, 0.0f, 0.0f}; }
inline tFloat4 add(tFloat4 iA, tFloat4 iB) { return iA + iB; }
inline tFloat4 sub(tFloat4 iA, tFloat4 iB) { return iA - iB; }
inline tFloat4 mul(tFloat4 iA, tFloat4 iB) { return iA * iB; }
inline void store(float* oTo, tFloat4 iValue) { __builtin_memcpy(oTo, &iValue, sizeof iValue); }
inline tFloat4 load(const float* iFrom)
{
    tFloat4 value;
    __builtin_memcpy(&value, iFrom, sizeof value);
    return value;
}
#endif

} // namespace ZVACVector
