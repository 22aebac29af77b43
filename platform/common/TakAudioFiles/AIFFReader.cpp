/*
 * Builds a reader's format from an AIFF header by handing walkChunks a visitor that picks out the
 * COMM and SSND chunks. COMM supplies the sample layout and SSND the position of the samples. As
 * they may come in either order, the claimed frame count and the data size wait in locals until
 * the walk is over, and only then give fNumFrames. Anything unacceptable leaves the constructor as
 * an Exception.
 */
#include "TakAudioFiles/ChunkWalk.h"

#include <algorithm>

namespace TakAudioFiles {

namespace {

const char* const kUnsupportedFormat = "Invalid AIFF file (usupported data format)";

[[noreturn]] void fail(const char* iMessage)
{
    throw Exception(iMessage);
}

} // namespace

AIFFReader::AIFFReader(ByteReader& iByteReader) : AudioReaderCommon(iByteReader)
{
    // The streaming and unsigned-size members keep their defaults, so sizes count as signed and
    // one with the top bit set is refused.
    const ContainerFormat form{fourCC("FORM"), fourCC("AIFF"), true, "Invalid AIFF file (not valid FORM AIFF format)",
                               "Invalid AIFF file (encountered an invalid chunk size)"};
    bool haveComm = false;
    bool haveSound = false;
    uint32_t commFrames = 0;
    int64_t dataSize = 0;
    walkChunks(form, [&](uint32_t iChunkId, uint64_t iPosition, int64_t iChunkSize) {
        if (iChunkId == fourCC("COMM"))
        {
            if (haveComm)
                fail("Invalid AIFF file (found more than one COMM chunk)");
            if (iChunkSize < 18)
                fail("Invalid AIFF file (COMM chunk too small)");
            uint8_t comm[32];
            const uint8_t* cursor = comm;
            // iPosition is that of the chunk's own 8-byte header, hence the 8. If the source ends
            // early, so does end, and the field readers below throw.
            const uint8_t* end = readInto(iPosition + 8, uint32_t(std::min<int64_t>(iChunkSize, 32)), comm);
            const int16_t channels = static_cast<int16_t>(readUInt16BE(cursor, end));
            commFrames = readUInt32BE(cursor, end);
            const int16_t bits = static_cast<int16_t>(readUInt16BE(cursor, end));
            const int32_t sampleRate = extendedToInt(readBytes(cursor, end, 10));
            fIsFloat = false;
            fBigEndian = true;
            fUnsigned8Bit = false;
            // The fields so far take 2 + 4 + 2 + 10 = 18 bytes, so a compression code needs a
            // chunk of at least 22.
            if (iChunkSize >= 22)
            {
                const uint32_t compression = readUInt32BE(cursor, end);
                if (compression == fourCC("sowt") || compression == fourCC("lpcm"))
                    fBigEndian = false;
                else if (compression == fourCC("fl32"))
                    fIsFloat = true;
                else if (compression != fourCC("NONE") && compression != fourCC("none") && compression != fourCC("twos")
                         && compression != fourCC("in24") && compression != fourCC("in32"))
                    fail(kUnsupportedFormat);
            }
            // Frame reads work through one fixed buffer: a frame must be
            // neither empty nor larger than it, and float samples are 32-bit.
            if (channels <= 0 || bits <= 0 || bits > 32 || (fIsFloat && bits != 32))
                fail(kUnsupportedFormat);
            // Bits round up to whole bytes: 12-bit stereo takes 2 × 2 = 4 bytes a frame. The limit
            // below also makes the later cast to int16_t lossless.
            const int32_t bytesPerFrame = ((bits + 7) / 8) * channels;
            if (bytesPerFrame > int32_t(kBufferBytes))
                fail(kUnsupportedFormat);
            fSampleRate = sampleRate;
            fBitsPerSample = bits;
            fNumChannels = channels;
            fBytesPerFrame = static_cast<int16_t>(bytesPerFrame);
            haveComm = true;
        }
        else if (iChunkId == fourCC("SSND"))
        {
            if (haveSound)
                fail("Invalid AIFF file (found more than one SSND chunk)");
            if (iChunkSize < 8)
                fail("Invalid AIFF file (SSND chunk too small)");
            uint8_t sound[8];
            const uint8_t* cursor = sound;
            const uint8_t* end = readInto(iPosition + 8, sizeof sound, sound);
            const uint32_t offset = readUInt32BE(cursor, end);
            readUInt32BE(cursor, end);  // block size
            // The chunk size includes the two 4-byte fields and the offset: a size of 1008 with
            // offset 8 leaves 992 bytes of samples, starting at iPosition + 24.
            dataSize = int64_t(iChunkSize) - int64_t(offset) - 8;
            const uint64_t dataOffset = iPosition + 16 + offset;
            // Sample data must start within the 32-bit offsets of the source.
            if (dataSize < 0 || dataOffset > UINT32_MAX)
                fail("Invalid AIFF file (invalid sample data size)");
            fDataOffset = static_cast<uint32_t>(dataOffset);
            haveSound = true;
        }
        // Ends the walk as soon as both are known; chunks after that are not read.
        return haveComm && haveSound;
    });
    // Past this check fBytesPerFrame is at least 1, so the division below is defined. With 4-byte
    // frames and 1000 bytes of data, a claimed 300 frames becomes 250.
    if (!haveComm)
        fail("Invalid AIFF file (missing COMM chunk)");
    if (!haveSound)
        fail("Invalid AIFF file (missing SSND chunk)");
    // Whichever chunk came first, the data can hold no more than its size.
    fNumFrames = static_cast<int32_t>(std::min<int64_t>(commFrames, dataSize / fBytesPerFrame));
}

} // namespace TakAudioFiles
