#include "LogUtils/ByteUtils.h"

#include "LogUtils/KWException.h"
#include "LogUtils/Trace.h"

#include <algorithm>
#include <zlib.h>

namespace {

// Compares the distance, never forms a pointer past the end of the range.
bool hasBytes(const uint8_t* cursor, const uint8_t* end, std::ptrdiff_t count)
{
    return cursor <= end && end - cursor >= count;
}


int utf8SequenceLength(uint8_t first)
{
    if (first < 0xC0)
        return 1;
    if (first < 0xE0)
        return 2;
    if (first < 0xF0)
        return 3;
    if (first < 0xF8)
        return 4;
    if (first < 0xFC)
        return 5;
    return 6;
}

// The well-formed byte sequences of the Unicode Standard (Table 3-7).
bool isLegalUtf8(const uint8_t* s, int length)
{
    const uint8_t first = s[0];
    if ((first >= 0x80 && first <= 0xC1) || first >= 0xF5)
        return false;
    if (length == 1)
        return true;
    for (int i = 2; i < length; ++i)
        if (s[i] < 0x80 || s[i] > 0xBF)
            return false;
    const uint8_t second = s[1];
    if (second > 0xBF)
        return false;
    switch (first)
    {
    case 0xE0: return second >= 0xA0;
    case 0xED: return second <= 0x9F;
    case 0xF0: return second >= 0x90;
    case 0xF4: return second <= 0x8F;
    default: return second >= 0x80;
    }
}

} // namespace

const uint8_t* readUInt32LE(const uint8_t* cursor, const uint8_t* end, uint32_t& out)
{
    if (!hasBytes(cursor, end, 4))
        PEVREL_THROW(xEOFException());
    out = static_cast<uint32_t>(cursor[0]) | (static_cast<uint32_t>(cursor[1]) << 8) |
          (static_cast<uint32_t>(cursor[2]) << 16) | (static_cast<uint32_t>(cursor[3]) << 24);
    return cursor + 4;
}

const uint8_t* readUInt64HiLo(const uint8_t* cursor, const uint8_t* end, TakFiles::UInt64HiLo& out)
{
    uint32_t low = 0;
    uint32_t high = 0;
    cursor = readUInt32LE(cursor, end, low);
    cursor = readUInt32LE(cursor, end, high);
    out = TakFiles::UInt64HiLo(high, low);
    return cursor;
}

uint8_t* writeUInt32LE(uint8_t* cursor, uint8_t* end, uint32_t value)
{
    if (!hasBytes(cursor, end, 4))
        PEVREL_THROW(xEOFException());
    cursor[0] = static_cast<uint8_t>(value);
    cursor[1] = static_cast<uint8_t>(value >> 8);
    cursor[2] = static_cast<uint8_t>(value >> 16);
    cursor[3] = static_cast<uint8_t>(value >> 24);
    return cursor + 4;
}

Utf8Result decodeUtf8(const uint8_t*& source, const uint8_t* sourceEnd, uint32_t*& target,
                      uint32_t* targetEnd, bool strict)
{
    while (source < sourceEnd)
    {
        const int length = utf8SequenceLength(*source);
        // Checked before the byte rules: a cut illegal sequence at the end
        // reports exhaustion, so a caller streaming chunks can wait for more.
        if (sourceEnd - source < length)
            return Utf8Result::SourceExhausted;
        if (!isLegalUtf8(source, length))
            return Utf8Result::Illegal;

        uint32_t cp = 0;
        switch (length)
        {
        case 1: cp = source[0]; break;
        case 2: cp = ((source[0] & 0x1Fu) << 6) | (source[1] & 0x3Fu); break;
        case 3: cp = ((source[0] & 0x0Fu) << 12) | ((source[1] & 0x3Fu) << 6) | (source[2] & 0x3Fu); break;
        default:
            cp = ((source[0] & 0x07u) << 18) | ((source[1] & 0x3Fu) << 12) | ((source[2] & 0x3Fu) << 6) |
                 (source[3] & 0x3Fu);
            break;
        }
        if (cp >= 0xD800 && cp <= 0xDFFF)
        {
            // The byte rules already reject every surrogate encoding; kept so
            // the flag means what it says should those rules ever loosen.
            if (strict)
                return Utf8Result::Illegal;
            cp = 0xFFFD;
        }
        if (target >= targetEnd)
            return Utf8Result::TargetExhausted;
        *target++ = cp;
        source += length;
    }
    return Utf8Result::Ok;
}

uint32_t accumulateCrc32(const uint8_t* begin, const uint8_t* end, uint32_t previous)
{
    // zlib's CRC-32 is the same reflected 0xEDB88320 register with the same
    // chaining; its sliced tables check packs several times faster than a
    // byte-at-a-time table.
    uLong crc = previous;
    while (begin < end)
    {
        const auto chunk = static_cast<uInt>(std::min<std::ptrdiff_t>(end - begin, 1 << 30));
        crc = crc32(crc, begin, chunk);
        begin += chunk;
    }
    return static_cast<uint32_t>(crc);
}
