/*
 * Decodes header fields from a bounded run of bytes and serves a memory block as a byte source.
 * The integer readers go through readBytes, which makes the bounds check and moves the caller's
 * cursor, so successive calls read successive fields. They build values with shifts, which gives
 * the same result on any machine's byte order.
 */
#include "TakAudioFiles/TakAudioFiles.h"

#include <algorithm>
#include <cstring>

namespace TakAudioFiles {

const uint8_t* readBytes(const uint8_t*& ioCursor, const uint8_t* iEnd, size_t iCount)
{
    // The order of the tests matters: a negative distance cast to size_t would look huge and pass.
    // On a throw the cursor has not moved.
    if (ioCursor == nullptr || iEnd < ioCursor || static_cast<size_t>(iEnd - ioCursor) < iCount)
        throw Exception("End of file error");
    const uint8_t* bytes = ioCursor;
    ioCursor += iCount;
    return bytes;
}

uint16_t readUInt16LE(const uint8_t*& ioCursor, const uint8_t* iEnd)
{
    const uint8_t* b = readBytes(ioCursor, iEnd, 2);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t readUInt32LE(const uint8_t*& ioCursor, const uint8_t* iEnd)
{
    const uint8_t* b = readBytes(ioCursor, iEnd, 4);
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

uint16_t readUInt16BE(const uint8_t*& ioCursor, const uint8_t* iEnd)
{
    const uint8_t* b = readBytes(ioCursor, iEnd, 2);
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

uint32_t readUInt32BE(const uint8_t*& ioCursor, const uint8_t* iEnd)
{
    const uint8_t* b = readBytes(ioCursor, iEnd, 4);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

int32_t extendedToInt(const uint8_t iBytes[10])
{
    const bool negative = (iBytes[0] & 0x80) != 0;
    const uint32_t exponent = (uint32_t(iBytes[0] & 0x7F) << 8) | iBytes[1];
    const uint32_t mantissaHigh = (uint32_t(iBytes[2]) << 24) | (uint32_t(iBytes[3]) << 16)
                                | (uint32_t(iBytes[4]) << 8) | uint32_t(iBytes[5]);
    bool mantissaZero = mantissaHigh == 0;
    for (int i = 6; i < 10; ++i)
        mantissaZero = mantissaZero && iBytes[i] == 0;

    if (exponent == 0 && mantissaZero)
        return 0;
    // Infinity and not-a-number share this exponent; the range check further down would otherwise
    // throw for them.
    if (exponent == 0x7FFF)
        return -1;
    // 16383 is the bias; 31 more keeps the integer part within the top
    // 32 mantissa bits, so the shift always stays within 0..31.
    if (exponent < 16383)
        return 0;
    if (exponent > 16383 + 31)
        throw Exception("Invalid AIFF file (usupported data format)");
    // For 44100 the exponent is 16398 and mantissaHigh 0xAC440000; shifting right by 16 leaves
    // 0xAC44, which is 44100.
    const uint32_t magnitude = mantissaHigh >> (16383 + 31 - exponent);
    // Unsigned arithmetic: the negation of the largest magnitudes wraps
    // instead of overflowing.
    return static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
}

MemoryByteReader::MemoryByteReader(const void* iData, size_t iSize)
    : fData(static_cast<const uint8_t*>(iData)), fSize(iData != nullptr ? iSize : 0)
{
}

uint32_t MemoryByteReader::read(uint32_t iOffset, uint32_t iCount, void* oBuffer)
{
    // Must precede the subtraction below, which would wrap for an offset past the end. Null data
    // has size 0 and so stops here too.
    if (iOffset >= fSize || iCount == 0)
        return 0;
    const size_t count = std::min<size_t>(iCount, fSize - iOffset);
    std::memcpy(oBuffer, fData + iOffset, count);
    return static_cast<uint32_t>(count);
}

} // namespace TakAudioFiles
