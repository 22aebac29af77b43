#pragma once
// Bounds-checked little-endian readers and writers, a strict UTF-8 decoder and
// the CRC-32 of the pack container's checking stage.
#include "TakFiles/UInt64HiLo.h"

#include <cstddef>
#include <cstdint>

/// Throws xEOFException (by the throw convention) when fewer than 4 bytes remain.
const uint8_t* readUInt32LE(const uint8_t* cursor, const uint8_t* end, uint32_t& out);
const uint8_t* readUInt64HiLo(const uint8_t* cursor, const uint8_t* end, TakFiles::UInt64HiLo& out);
uint8_t* writeUInt32LE(uint8_t* cursor, uint8_t* end, uint32_t value);

enum class Utf8Result : int
{
    Ok = 0,             ///< the whole source was decoded
    SourceExhausted = 1,///< the next sequence runs past the source end
    TargetExhausted = 2,///< no room for the next code point
    Illegal = 3         ///< an ill-formed sequence
};

/// Decodes well-formed UTF-8 into code points; never throws, never traces.
Utf8Result decodeUtf8(const uint8_t*& source, const uint8_t* sourceEnd, uint32_t*& target,
                      uint32_t* targetEnd, bool strict);

/// CRC-32 (ISO-HDLC / zlib); chaining the result gives the CRC of the concatenation.
uint32_t accumulateCrc32(const uint8_t* begin, const uint8_t* end, uint32_t previous);
