#pragma once
// The chunk walk shared by the RIFF WAVE and FORM AIFF parsers.
#include "TakAudioFiles/TakAudioFiles.h"

namespace TakAudioFiles {

/// A chunk identifier as read by readUInt32BE ("RIFF" is 0x52494646).
constexpr uint32_t fourCC(const char (&iText)[5])
{
    return (uint32_t(uint8_t(iText[0])) << 24) | (uint32_t(uint8_t(iText[1])) << 16)
         | (uint32_t(uint8_t(iText[2])) << 8) | uint32_t(uint8_t(iText[3]));
}

template <typename Visit>
void AudioReaderCommon::walkChunks(const ContainerFormat& iFormat, Visit&& iVisit)
{
    // A size as the format reads it: unsigned, or signed with the top bit
    // set standing for a negative, refused size.
    auto sizeOf = [&iFormat](uint32_t iRawSize) {
        return iFormat.fUnsignedSizes ? int64_t(iRawSize) : int64_t(static_cast<int32_t>(iRawSize));
    };
    uint8_t header[12];
    const uint8_t* cursor = header;
    const uint8_t* end = readInto(0, sizeof header, header);
    const uint32_t containerId = readUInt32BE(cursor, end);
    const uint32_t rawSize = iFormat.fBigEndian ? readUInt32BE(cursor, end) : readUInt32LE(cursor, end);
    const int64_t containerSize = sizeOf(rawSize);
    const uint32_t formType = readUInt32BE(cursor, end);
    const bool streamed = iFormat.fStreamedChunkId != 0 && rawSize == kStreamedSize;
    if (containerId != iFormat.fContainerId || (containerSize < 4 && !streamed) || formType != iFormat.fFormType)
        throw Exception(iFormat.fNotValidMessage);

    // Nothing lies beyond 4 GB (readSource).
    const uint64_t walkEnd = streamed ? uint64_t(1) << 32 : uint64_t(containerSize) + 8;
    bool complete = false;
    for (uint64_t position = 12; !complete && position < walkEnd;)
    {
        uint8_t chunkHeader[8];
        cursor = chunkHeader;
        end = readInto(position, sizeof chunkHeader, chunkHeader);
        // A stream's chunks end with the source, a chunk header it cut
        // short among them.
        if (streamed && end < chunkHeader + sizeof chunkHeader)
            break;
        const uint32_t chunkId = readUInt32BE(cursor, end);
        const uint32_t rawChunkSize = iFormat.fBigEndian ? readUInt32BE(cursor, end) : readUInt32LE(cursor, end);
        if (chunkId == iFormat.fStreamedChunkId && rawChunkSize == kStreamedSize)
        {
            iVisit(chunkId, position, kToTheEnd);
            break;
        }
        const int64_t chunkSize = sizeOf(rawChunkSize);
        // The size a stream leaves unknown, on any other chunk, cannot be
        // told from a real one of 4 GB less one byte that no source holds.
        if (chunkSize < 0 || (iFormat.fStreamedChunkId != 0 && rawChunkSize == kStreamedSize))
            throw Exception(iFormat.fBadChunkSizeMessage);
        complete = iVisit(chunkId, position, chunkSize);
        // Chunks are padded to an even length.
        position += 8 + uint64_t(chunkSize) + (uint64_t(chunkSize) & 1);
    }
}

} // namespace TakAudioFiles
