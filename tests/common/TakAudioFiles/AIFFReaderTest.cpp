/*
 * Builds small AIFF files in memory and checks what the reader makes of them: format, frame count,
 * sample values and error messages. Helpers assemble chunks into a FORM, a memory source wraps the
 * bytes, and the reader is constructed on that source and then asked for frames. The source gets a
 * pointer to the bytes, so the tests declare file, source and reader in that order and keep all
 * three alive while reading. The accepted files vary chunk order, data offset and sample coding;
 * the rejected ones mostly change a single detail and expect the message that belongs to it.
 */
#include "AudioFileBuilder.h"
#include "TakAudioFiles/TakAudioFiles.h"

#include <gtest/gtest.h>

using namespace AudioFileTest;
using TakAudioFiles::AIFFReader;
using TakAudioFiles::MemoryByteReader;

namespace {

// Six big-endian 16-bit samples, 12 bytes, which make three stereo frames of 4 bytes. They include
// both extremes and -1 to catch errors in sign and byte order.
const Bytes kStereo16 = Writer().be16(0x7FFF).be16(0x8000).be16(0x0001).be16(0xFFFF).be16(0x1234).be16(0x4321);

} // namespace

TEST(AIFFReader, Plain16BitStereo)
{
    const Bytes file = form({aiffChunk("COMM", commBody(2, 3, 16, 44100)), aiffChunk("SSND", ssndBody(kStereo16))});
    MemoryByteReader source(file.data(), file.size());
    AIFFReader reader(source);
    EXPECT_EQ(reader.getNumFrames(), 3);
    EXPECT_EQ(reader.getNumChannels(), 2);
    EXPECT_EQ(reader.getBitsPerSample(), 16);
    EXPECT_EQ(reader.getSampleRate(), 44100.0);
    EXPECT_FALSE(reader.isFloat());
    EXPECT_TRUE(reader.isBigEndian());
    // Frames come out interleaved, so three frames of two channels need six values.
    int32_t samples[6];
    reader.readIntFrames(0, 3, samples);
    // Samples keep the range of their own width: 0x8000 becomes -32768 and isn't scaled up to 32
    // bits.
    const int32_t expected[6] = {32767, -32768, 1, -1, 0x1234, 0x4321};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(samples[i], expected[i]) << i;
}

// When the sound chunk comes first, its frame count can't be worked out yet, because the frame
// size is known only from COMM. The reader has to settle the count once both chunks are known,
// whichever came last.
TEST(AIFFReader, SoundChunkBeforeCommonChunkGivesTheSameFrames)
{
    // COMM announces more frames than the data holds, and fewer: the smaller wins in either order.
    for (uint32_t commFrames : {2u, 3u, 10u})
    {
        const Bytes comm = aiffChunk("COMM", commBody(2, commFrames, 16, 8000));
        const Bytes ssnd = aiffChunk("SSND", ssndBody(kStereo16));
        const Bytes usual = form({comm, ssnd});
        // The ANNO chunk between the two has nothing the reader needs and must be stepped over.
        // Its body is one byte long, and IFF chunks of odd length are followed by a pad byte.
        const Bytes swapped = form({ssnd, aiffChunk("ANNO", Bytes{'x'}), comm});
        MemoryByteReader usualSource(usual.data(), usual.size());
        MemoryByteReader swappedSource(swapped.data(), swapped.size());
        AIFFReader usualReader(usualSource);
        AIFFReader swappedReader(swappedSource);
        // The data holds 12 / 4 = 3 frames, so an announced 2 stays 2, while 10 is cut to 3.
        EXPECT_EQ(usualReader.getNumFrames(), int32_t(std::min(commFrames, 3u)));
        EXPECT_EQ(swappedReader.getNumFrames(), usualReader.getNumFrames());
        // With two frames the read below asks for more than the file has. Both arrays start as
        // zeros, so a part left unwritten compares equal.
        int32_t a[6] = {}, b[6] = {};
        usualReader.readIntFrames(0, 3, a);
        swappedReader.readIntFrames(0, 3, b);
        EXPECT_TRUE(std::equal(a, a + 6, b));
    }
}

// The SSND body begins with an offset and a block size of 4 bytes each, and the offset says how
// many bytes to skip before the first sample. It is 3 here, an odd number, so ignoring it would
// build each 16-bit sample from the wrong bytes.
TEST(AIFFReader, SoundDataOffsetSkipsLeadingBytes)
{
    const Bytes file = form({aiffChunk("COMM", commBody(1, 2, 16, 44100)),
                             aiffChunk("SSND", ssndBody(Writer().be16(100).be16(uint16_t(-200)), 3))});
    MemoryByteReader source(file.data(), file.size());
    AIFFReader reader(source);
    EXPECT_EQ(reader.getNumFrames(), 2);
    int32_t samples[2];
    reader.readIntFrames(0, 2, samples);
    EXPECT_EQ(samples[0], 100);
    EXPECT_EQ(samples[1], -200);
}

// The compression tag in COMM decides byte order and sample type, while the bit count comes from
// its own field. Each row stores two mono samples in the layout that its tag calls for.
TEST(AIFFReader, CompressionTypes)
{
    struct Case
    {
        const char* compression;
        uint16_t bits;
        Bytes data;
        bool isFloat;
        int32_t first;
        int32_t second;
    };
    // "sowt" and "lpcm" are little-endian, the other tags big-endian, and "NONE" is accepted in
    // capitals or small letters. Integers keep their own width, so 24-bit 0x800000 reads as
    // -8388608. Floats are scaled by 2^23 when read as integers: 1.0 gives 8388608 and -0.5 gives
    // -4194304.
    const Case cases[] = {
        {"NONE", 16, Writer().be16(0x0102).be16(0xFFFE), false, 0x0102, -2},
        {"none", 16, Writer().be16(0x0102).be16(0xFFFE), false, 0x0102, -2},
        {"twos", 8, Writer().u8(0x80).u8(0x7F), false, -128, 127},
        {"in24", 24, Writer().be24(0x800000).be24(0x7FFFFF), false, -8388608, 8388607},
        {"in32", 32, Writer().be32(0x80000000).be32(7), false, INT32_MIN, 7},
        {"sowt", 16, Writer().le16(0x0102).le16(0xFFFE), false, 0x0102, -2},
        {"lpcm", 24, Writer().le24(0x800000).le24(5), false, -8388608, 5},
        {"fl32", 32, Writer().beFloat(1.0f).beFloat(-0.5f), true, 8388608, -4194304},
    };
    for (const Case& c : cases)
    {
        const Bytes file = form({aiffChunk("COMM", commBody(1, 2, c.bits, 48000, c.compression)),
                                 aiffChunk("SSND", ssndBody(c.data))});
        MemoryByteReader source(file.data(), file.size());
        AIFFReader reader(source);
        EXPECT_EQ(reader.isFloat(), c.isFloat) << c.compression;
        EXPECT_EQ(reader.getNumFrames(), 2) << c.compression;
        int32_t samples[2] = {};
        reader.readIntFrames(0, 2, samples);
        EXPECT_EQ(samples[0], c.first) << c.compression;
        EXPECT_EQ(samples[1], c.second) << c.compression;
    }
}

// Each row holds a label, the bytes of a file and the message expected for it. Format errors have
// messages of their own, while bytes that run out give "End of file error".
TEST(AIFFReader, RejectsBadHeadersWithTheirMessages)
{
    // A valid pair of chunks: two mono 16-bit frames announced, and 4 bytes of sound for them.
    // Rows that include them break something else.
    const Bytes comm = aiffChunk("COMM", commBody(1, 2, 16, 44100));
    const Bytes ssnd = aiffChunk("SSND", ssndBody(Bytes(4, 0)));
    Bytes hugeRate = commBody(1, 2, 16, 44100);
    // The sample rate is an 80-bit extended float that starts at byte 8 of the COMM body, after 2
    // bytes of channels, 4 of frames and 2 of bits. Its first two bytes hold the sign and
    // exponent; 16415 minus the bias 16383 gives 2^32.
    hugeRate[8] = 0x40;
    hugeRate[9] = 0x1F;  // exponent 16415: 2^32 and above

    // Some rows sit right at a limit. 2049 channels of 32 bits make a frame of 8196 bytes, just
    // above 8192. COMM needs 18 bytes and SSND 8, so 17 and 7 fail. Offset 5 passes the 4 bytes of
    // sound, and 0xFFFFFFF8 plus the 8 header bytes would wrap to 0 in 32-bit arithmetic. Sizes
    // with the top bit set count as negative. A FORM size of 4 + 26 covers just the form type and
    // the COMM chunk, so the SSND behind it isn't seen.
    expectRejections<AIFFReader>({
        {"not FORM", Writer().text("RIFF").be32(4).text("AIFF"), "Invalid AIFF file (not valid FORM AIFF format)"},
        {"FORM size below 4", Writer().text("FORM").be32(3).text("AIFF"), "Invalid AIFF file (not valid FORM AIFF format)"},
        {"FORM size of a stream", Writer().text("FORM").be32(0xFFFFFFFF).text("AIFF"),
         "Invalid AIFF file (not valid FORM AIFF format)"},
        {"not AIFF", Writer().text("FORM").be32(4).text("AIFC"), "Invalid AIFF file (not valid FORM AIFF format)"},
        {"negative chunk size", form({comm, Writer().text("SSND").be32(0xFFFFFFF0)}),
         "Invalid AIFF file (encountered an invalid chunk size)"},
        {"second COMM", form({comm, comm, ssnd}), "Invalid AIFF file (found more than one COMM chunk)"},
        {"COMM of 17 bytes", form({aiffChunk("COMM", prefix(commBody(1, 2, 16, 44100), 17)), ssnd}),
         "Invalid AIFF file (COMM chunk too small)"},
        {"compressed", form({aiffChunk("COMM", commBody(1, 2, 16, 44100, "ima4")), ssnd}),
         "Invalid AIFF file (usupported data format)"},
        {"0 channels", form({aiffChunk("COMM", commBody(0, 2, 16, 44100)), ssnd}), "Invalid AIFF file (usupported data format)"},
        {"negative channels", form({aiffChunk("COMM", commBody(0xFFFF, 2, 16, 44100)), ssnd}),
         "Invalid AIFF file (usupported data format)"},
        {"0 bits", form({aiffChunk("COMM", commBody(1, 2, 0, 44100)), ssnd}), "Invalid AIFF file (usupported data format)"},
        {"33 bits", form({aiffChunk("COMM", commBody(1, 2, 33, 44100)), ssnd}), "Invalid AIFF file (usupported data format)"},
        {"frame above 8192 bytes", form({aiffChunk("COMM", commBody(2049, 2, 32, 44100)), ssnd}),
         "Invalid AIFF file (usupported data format)"},
        {"16-bit float", form({aiffChunk("COMM", commBody(1, 2, 16, 44100, "fl32")), ssnd}),
         "Invalid AIFF file (usupported data format)"},
        {"rate of 2^32", form({aiffChunk("COMM", hugeRate), ssnd}), "Invalid AIFF file (usupported data format)"},
        {"second SSND", form({ssnd, ssnd, comm}), "Invalid AIFF file (found more than one SSND chunk)"},
        {"SSND of 7 bytes", form({comm, aiffChunk("SSND", Bytes(7, 0))}), "Invalid AIFF file (SSND chunk too small)"},
        {"SSND offset past its end", form({comm, aiffChunk("SSND", Writer().be32(5).be32(0).zeros(4))}),
         "Invalid AIFF file (invalid sample data size)"},
        {"SSND offset near 2^32", form({comm, aiffChunk("SSND", Writer().be32(0xFFFFFFF8).be32(0).zeros(4))}),
         "Invalid AIFF file (invalid sample data size)"},
        {"missing COMM", form({ssnd}), "Invalid AIFF file (missing COMM chunk)"},
        {"missing SSND", form({comm}), "Invalid AIFF file (missing SSND chunk)"},
        {"FORM size ends the walk before SSND", form({comm, ssnd}, 4 + 26), "Invalid AIFF file (missing SSND chunk)"},
        {"empty file", Bytes{}, "End of file error"},
        {"COMM body cut short", prefix(form({comm}), 30), "End of file error"},
        {"SSND body cut short", prefix(form({comm, ssnd}), 12 + 26 + 12),
         "End of file error"},
        {"FORM size beyond the file", form({comm}, 200), "End of file error"},
    });
}
