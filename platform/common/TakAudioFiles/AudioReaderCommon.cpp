#include "TakAudioFiles/TakAudioFiles.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace TakAudioFiles {

namespace {

constexpr uint64_t kAddressableBytes = uint64_t(1) << 32;
// Lets a 3-byte sample be fetched with one 4-byte load.
constexpr size_t kBufferSlack = 4;

template <size_t N>
using Width = std::integral_constant<size_t, N>;

uint32_t loadLE32(const uint8_t* iBytes)
{
    return uint32_t(iBytes[0]) | (uint32_t(iBytes[1]) << 8) | (uint32_t(iBytes[2]) << 16) | (uint32_t(iBytes[3]) << 24);
}

uint32_t loadBE32(const uint8_t* iBytes)
{
    return (uint32_t(iBytes[0]) << 24) | (uint32_t(iBytes[1]) << 16) | (uint32_t(iBytes[2]) << 8) | uint32_t(iBytes[3]);
}

float loadFloat(const uint8_t* iBytes, bool iBigEndian)
{
    const uint32_t bits = iBigEndian ? loadBE32(iBytes) : loadLE32(iBytes);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

/// floor(x × 2^23 + 0.5), the product in single precision and the rest in
/// double, limited to the 32-bit range; not-a-number reads as silence.
int32_t floatSampleToInt(float iSample)
{
    const float scaled = iSample * 8388608.0f;
    const double rounded = std::floor(static_cast<double>(scaled) + 0.5);
    if (std::isnan(rounded))
        return 0;
    if (rounded <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    if (rounded >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(rounded);
}

/// Calls iUse(Width<bytes per sample>, decoder) with the decoder that turns
/// one stored integer sample into a signed 32-bit value at its own width.
/// Each combination gets its own loop, so the common layouts vectorise.
/// Returns false for a width no header lets through.
template <typename Use>
bool withIntDecoder(size_t iBytesPerSample, bool iBigEndian, bool iUnsigned8Bit, Use&& iUse)
{
    switch (iBytesPerSample)
    {
    case 1:
        if (iUnsigned8Bit)
            iUse(Width<1>{}, [](const uint8_t* p) { return int32_t(p[0]) - 128; });
        else
            iUse(Width<1>{}, [](const uint8_t* p) { return int32_t(int8_t(p[0])); });
        break;
    case 2:
        if (iBigEndian)
            iUse(Width<2>{}, [](const uint8_t* p) { return int32_t(int16_t(uint16_t((p[0] << 8) | p[1]))); });
        else if constexpr (std::endian::native == std::endian::little)
            iUse(Width<2>{}, [](const uint8_t* p) {
                int16_t value;
                std::memcpy(&value, p, sizeof value);
                return int32_t(value);
            });
        else
            iUse(Width<2>{}, [](const uint8_t* p) { return int32_t(int16_t(uint16_t(p[0] | (p[1] << 8)))); });
        break;
    case 3:
        // Assemble in the top 24 bits, then shift down arithmetically so the
        // most significant byte gives the sign.
        if (iBigEndian)
            iUse(Width<3>{}, [](const uint8_t* p) {
                return int32_t((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8)) >> 8;
            });
        else if constexpr (std::endian::native == std::endian::little)
            // One 4-byte load; the read buffer has slack behind its last sample.
            iUse(Width<3>{}, [](const uint8_t* p) {
                uint32_t word;
                std::memcpy(&word, p, sizeof word);
                return int32_t(word << 8) >> 8;
            });
        else
            iUse(Width<3>{}, [](const uint8_t* p) {
                return int32_t((uint32_t(p[2]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[0]) << 8)) >> 8;
            });
        break;
    case 4:
        if (iBigEndian)
            iUse(Width<4>{}, [](const uint8_t* p) { return int32_t(loadBE32(p)); });
        else
            iUse(Width<4>{}, [](const uint8_t* p) { return int32_t(loadLE32(p)); });
        break;
    default:
        return false;
    }
    return true;
}

} // namespace

uint32_t AudioReaderCommon::readSource(uint64_t iOffset, uint32_t iCount, uint8_t* oBuffer)
{
    // Offsets into the source are 32-bit: nothing lies beyond 4 GB.
    if (iOffset >= kAddressableBytes)
        return 0;
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(iCount, kAddressableBytes - iOffset));
    const uint32_t delivered = fByteReader->read(static_cast<uint32_t>(iOffset), count, oBuffer);
    return std::min(delivered, count);
}

uint64_t AudioReaderCommon::sourceEnd(uint64_t iFrom)
{
    uint8_t byte = 0;
    auto delivers = [&](uint64_t iOffset) { return readSource(iOffset, 1, &byte) == 1; };
    if (!delivers(iFrom))
        return iFrom;
    // The source delivers at lo and not at hi.
    uint64_t lo = iFrom;
    uint64_t hi = kAddressableBytes;
    while (hi - lo > 1)
    {
        const uint64_t middle = lo + (hi - lo) / 2;
        (delivers(middle) ? lo : hi) = middle;
    }
    return hi;
}

void AudioReaderCommon::fetchFrames(int64_t iFirstFrame, uint32_t iNumBytes, uint8_t* oBuffer)
{
    const uint64_t offset = uint64_t(fDataOffset) + uint64_t(iFirstFrame) * uint64_t(fBytesPerFrame);
    const uint32_t delivered = readSource(offset, iNumBytes, oBuffer);
    // A truncated file reads as silence past its end, never as stale bytes.
    std::memset(oBuffer + delivered, 0, iNumBytes - delivered + kBufferSlack);
}

template <typename Out, typename ConvertChunk>
void AudioReaderCommon::readFrames(int32_t iFirstFrame, int32_t iNumFrames, Out* oDest, ConvertChunk iConvert)
{
    if (iNumFrames <= 0 || oDest == nullptr || fNumChannels <= 0)
        return;
    const int64_t channels = fNumChannels;
    const int64_t total = int64_t(iNumFrames) * channels;
    if (fBytesPerFrame <= 0 || fBytesPerFrame > int64_t(kBufferBytes))
    {
        std::fill_n(oDest, total, Out(0));
        return;
    }
    // Frames outside 0..fNumFrames-1 are silence.
    const int64_t first = iFirstFrame;
    const int64_t end = first + iNumFrames;
    const int64_t lo = std::clamp<int64_t>(first, 0, fNumFrames);
    const int64_t hi = std::max(lo, std::clamp<int64_t>(end, 0, fNumFrames));
    const int64_t lead = std::clamp<int64_t>(lo - first, 0, iNumFrames);
    std::fill_n(oDest, lead * channels, Out(0));
    Out* out = oDest + lead * channels;

    uint8_t raw[kBufferBytes + kBufferSlack];
    const int64_t bytesPerFrame = fBytesPerFrame;
    const int64_t framesPerChunk = int64_t(kBufferBytes) / bytesPerFrame;
    for (int64_t frame = lo; frame < hi;)
    {
        const int64_t n = std::min(framesPerChunk, hi - frame);
        fetchFrames(frame, static_cast<uint32_t>(n * bytesPerFrame), raw);
        iConvert(raw, static_cast<size_t>(n * channels), out);
        out += n * channels;
        frame += n;
    }
    std::fill(out, oDest + total, Out(0));
}

void AudioReaderCommon::readFloatFrames(int32_t iFirstFrame, int32_t iNumFrames, float* oDest)
{
    if (fIsFloat)
    {
        const bool bigEndian = fBigEndian;
        readFrames(iFirstFrame, iNumFrames, oDest, [bigEndian](const uint8_t* iRaw, size_t iCount, float* oOut) {
            if (!bigEndian && std::endian::native == std::endian::little)
                std::memcpy(oOut, iRaw, iCount * sizeof(float));
            else
                for (size_t i = 0; i < iCount; ++i)
                    oOut[i] = loadFloat(iRaw + 4 * i, bigEndian);
        });
        return;
    }
    const size_t bytesPerSample = fNumChannels > 0 ? size_t(fBytesPerFrame) / size_t(fNumChannels) : 0;
    const bool known = withIntDecoder(bytesPerSample, fBigEndian, fUnsigned8Bit, [&](auto iWidth, auto iDecode) {
        constexpr size_t kWidth = decltype(iWidth)::value;
        // A power of two: the single-precision product equals the
        // double-precision one rounded to float.
        constexpr float kScale = 1.0f / float(uint64_t(1) << (8 * kWidth - 1));
        readFrames(iFirstFrame, iNumFrames, oDest, [&](const uint8_t* iRaw, size_t iCount, float* oOut) {
            for (size_t i = 0; i < iCount; ++i)
                oOut[i] = static_cast<float>(iDecode(iRaw + kWidth * i)) * kScale;
        });
    });
    if (!known && iNumFrames > 0 && oDest != nullptr)
        std::fill_n(oDest, int64_t(iNumFrames) * std::max<int64_t>(fNumChannels, 0), 0.0f);
}

size_t zeroNonFiniteSamples(float* ioSamples, size_t iCount)
{
    size_t replaced = 0;
    for (size_t i = 0; i < iCount; ++i)
    {
        // By the exponent's bits: all ones is an infinity or a NaN, whatever
        // floating-point options the caller was compiled with.
        if ((std::bit_cast<uint32_t>(ioSamples[i]) & 0x7F800000u) == 0x7F800000u)
        {
            ioSamples[i] = 0.0f;
            ++replaced;
        }
    }
    return replaced;
}

void AudioReaderCommon::readIntFrames(int32_t iFirstFrame, int32_t iNumFrames, int32_t* oDest)
{
    if (fIsFloat)
    {
        const bool bigEndian = fBigEndian;
        readFrames(iFirstFrame, iNumFrames, oDest, [bigEndian](const uint8_t* iRaw, size_t iCount, int32_t* oOut) {
            for (size_t i = 0; i < iCount; ++i)
                oOut[i] = floatSampleToInt(loadFloat(iRaw + 4 * i, bigEndian));
        });
        return;
    }
    const size_t bytesPerSample = fNumChannels > 0 ? size_t(fBytesPerFrame) / size_t(fNumChannels) : 0;
    const bool known = withIntDecoder(bytesPerSample, fBigEndian, fUnsigned8Bit, [&](auto iWidth, auto iDecode) {
        constexpr size_t kWidth = decltype(iWidth)::value;
        readFrames(iFirstFrame, iNumFrames, oDest, [&](const uint8_t* iRaw, size_t iCount, int32_t* oOut) {
            for (size_t i = 0; i < iCount; ++i)
                oOut[i] = iDecode(iRaw + kWidth * i);
        });
    });
    if (!known && iNumFrames > 0 && oDest != nullptr)
        std::fill_n(oDest, int64_t(iNumFrames) * std::max<int64_t>(fNumChannels, 0), 0);
}

} // namespace TakAudioFiles
