#include "TakAudioFiles/ChunkWalk.h"

#include <algorithm>
#include <cstdint>

namespace TakAudioFiles {

namespace {

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagExtensible = 0xFFFE;

[[noreturn]] void failWav(const char* iMessage)
{
    throw Exception(iMessage);
}

/// Bytes 1..15 of the extensible sub-format identifier, shared by the PCM and
/// float sub-formats (byte 0 holds the format tag), as four big-endian words.
bool isStandardSubFormat(uint32_t iWord0, uint32_t iWord1, uint32_t iWord2, uint32_t iWord3)
{
    return (iWord0 & 0x00FFFFFFu) == 0 && iWord1 == 0x00001000u && iWord2 == 0x800000AAu && iWord3 == 0x00389B71u;
}

} // namespace

WAVReader::WAVReader(ByteReader& iByteReader) : AudioReaderCommon(iByteReader)
{
    const ContainerFormat riff{fourCC("RIFF"), fourCC("WAVE"), false, "Invalid WAV file (not valid RIFF WAVE format)",
                               "Invalid WAV file (encountered an invalid chunk size)", fourCC("data"), true};
    bool haveFormat = false;
    bool haveData = false;
    int64_t dataSize = 0;
    walkChunks(riff, [&](uint32_t iChunkId, uint64_t iPosition, int64_t iChunkSize) {
        if (iChunkId == fourCC("fmt "))
        {
            if (haveFormat)
                failWav("Invalid WAV file (found more than one format chunk)");
            if (iChunkSize < 16)
                failWav("Invalid WAV file (format chunk too small)");
            uint8_t format[40];
            const uint8_t* cursor = format;
            const uint8_t* end = readInto(iPosition + 8, uint32_t(std::min<int64_t>(iChunkSize, 40)), format);
            uint16_t tag = readUInt16LE(cursor, end);
            const uint16_t channels = readUInt16LE(cursor, end);
            const uint32_t sampleRate = readUInt32LE(cursor, end);
            readUInt32LE(cursor, end);  // byte rate: follows from the rest
            const uint16_t blockAlign = readUInt16LE(cursor, end);
            const uint16_t bits = readUInt16LE(cursor, end);
            const uint16_t extensionSize = iChunkSize >= 18 ? readUInt16LE(cursor, end) : 0;
            if (bits < 1 || bits > 32)
                failWav("Invalid WAV file (unsupported bit resolution)");
            // Frame reads work through one fixed buffer: a frame must be
            // neither empty nor larger than it.
            if (blockAlign != ((bits + 7) / 8) * uint32_t(channels) || channels == 0 || blockAlign > kBufferBytes)
                failWav("Invalid WAV file (invalid block align)");
            fIsFloat = false;
            fBigEndian = false;
            fUnsigned8Bit = true;
            if (tag == kTagExtensible)
            {
                if (iChunkSize < 40 || extensionSize < 22)
                    failWav("Invalid WAV file (format chunk too small)");
                readUInt16LE(cursor, end);  // valid bits
                readUInt32LE(cursor, end);  // channel mask
                const uint32_t word0 = readUInt32BE(cursor, end);
                const uint32_t word1 = readUInt32BE(cursor, end);
                const uint32_t word2 = readUInt32BE(cursor, end);
                const uint32_t word3 = readUInt32BE(cursor, end);
                if (!isStandardSubFormat(word0, word1, word2, word3))
                    failWav("Cannot read WAV file (unsupported waveex sub-format)");
                tag = uint16_t(word0 >> 24);
            }
            if (tag == kTagFloat)
            {
                if (bits != 32)
                    failWav("Cannot read WAV file (unsupported float format)");
                fIsFloat = true;
            }
            else if (tag != kTagPcm)
                failWav("Cannot read WAV file (unsupported format tag)");

            fSampleRate = static_cast<int32_t>(sampleRate);
            fBitsPerSample = static_cast<int16_t>(bits);
            fNumChannels = static_cast<int16_t>(channels);
            fBytesPerFrame = static_cast<int16_t>(blockAlign);
            haveFormat = true;
        }
        else if (iChunkId == fourCC("data"))
        {
            if (haveData)
                failWav("Invalid WAV file (found more than one data chunk)");
            // The chunk's header was read below 2^32 (readSource), but may
            // end there: samples that would start at 4 GB lie beyond every
            // offset of the source, and modulo 2^32 would be the file's head.
            const uint64_t dataOffset = iPosition + 8;
            if (dataOffset > UINT32_MAX)
                failWav("Invalid WAV file (encountered an invalid chunk size)");
            fDataOffset = static_cast<uint32_t>(dataOffset);
            dataSize = iChunkSize == kToTheEnd ? int64_t(sourceEnd(fDataOffset)) - int64_t(fDataOffset) : iChunkSize;
            haveData = true;
        }
        return haveFormat && haveData;
    });
    if (!haveFormat)
        failWav("Invalid WAV file (missing format chunk)");
    if (!haveData)
        failWav("Invalid WAV file (missing data chunk)");
    // Trailing bytes of a partial frame are ignored; a stream of 8-bit
    // frames may hold more than a count can say.
    fNumFrames = static_cast<int32_t>(std::min<int64_t>(dataSize / fBytesPerFrame, INT32_MAX));
}

} // namespace TakAudioFiles
