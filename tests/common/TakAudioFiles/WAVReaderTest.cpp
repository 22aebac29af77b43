/*
 * Builds small WAV files in memory and checks what WAVReader makes of them: the format it reports,
 * the samples it decodes and the message it fails with. The riff, wavChunk and fmtBody helpers
 * assemble the bytes, a MemoryByteReader serves them, and the reader is constructed on that
 * source; its getters are checked right after construction. The tests go from valid headers
 * through rejected ones to headers whose sizes are unknown or larger than the file.
 */
#include "AudioFileBuilder.h"
#include "TakAudioFiles/TakAudioFiles.h"

#include <gtest/gtest.h>

using namespace AudioFileTest;
using TakAudioFiles::MemoryByteReader;
using TakAudioFiles::WAVReader;

namespace {

// The cast to unsigned keeps the two's complement bits: -1000 becomes 0xFC18 and is stored as 18
// FC. Three samples give six data bytes, or three mono frames.
Bytes pcm16Data(std::initializer_list<int16_t> iSamples)
{
    Writer w;
    for (int16_t s : iSamples)
        w.le16(uint16_t(s));
    return w;
}

} // namespace

TEST(WAVReader, StereoPcmIgnoresTrailingPartialFrame)
{
    // A stereo 16-bit frame takes 4 bytes, so 4410 data bytes hold 1102 whole frames and 2 bytes
    // over, which must not count as a frame.
    const Bytes file = riff({wavChunk("fmt ", fmtBody(1, 2, 44100, 16)), wavChunk("data", Bytes(4410, 0))});
    MemoryByteReader source(file.data(), file.size());
    WAVReader reader(source);
    EXPECT_EQ(reader.getNumFrames(), 1102);
    EXPECT_EQ(reader.getBitsPerSample(), 16);
    EXPECT_EQ(reader.getNumChannels(), 2);
    EXPECT_FALSE(reader.isFloat());
    EXPECT_EQ(reader.getSampleRate(), 44100.0);
    // The samples start after the RIFF header, the fmt chunk (8 header and 16 body bytes) and the
    // header of the data chunk, at offset 44.
    EXPECT_EQ(reader.getDataOffset(), 12u + 24u + 8u);
}

TEST(WAVReader, SkipsOddSizedChunkWithItsPadByte)
{
    // "LIST" of 5 bytes is followed by one pad byte before "data".
    const Bytes file = riff({wavChunk("fmt ", fmtBody(1, 1, 8000, 16)), wavChunk("LIST", Bytes{1, 2, 3, 4, 5}),
                             wavChunk("data", pcm16Data({1000, -1000, 32767}))});
    MemoryByteReader source(file.data(), file.size());
    WAVReader reader(source);
    // If the pad byte were not skipped, the next chunk header would be read one byte early and
    // "data" would be missed.
    ASSERT_EQ(reader.getNumFrames(), 3);
    int32_t samples[3];
    reader.readIntFrames(0, 3, samples);
    EXPECT_EQ(samples[0], 1000);
    EXPECT_EQ(samples[1], -1000);
    EXPECT_EQ(samples[2], 32767);
}

TEST(WAVReader, DataBeforeFormatAndUnknownChunksAfter)
{
    // The position and size of the data have to be kept until the format gives the frame size: 4
    // bytes at 2 bytes a frame make 2 frames.
    const Bytes file = riff({wavChunk("data", pcm16Data({-32768, 5})), wavChunk("fmt ", fmtBody(1, 1, 22050, 16)),
                             wavChunk("junk", Bytes{9})});
    MemoryByteReader source(file.data(), file.size());
    WAVReader reader(source);
    EXPECT_EQ(reader.getNumFrames(), 2);
    EXPECT_EQ(reader.getSampleRate(), 22050.0);
    float samples[2];
    reader.readFloatFrames(0, 2, samples);
    // 16-bit samples are scaled by 1/32768, so the lowest value, -32768, lands exactly on -1.0 and
    // needs no tolerance.
    EXPECT_EQ(samples[0], -1.0f);
}

TEST(WAVReader, FormatChunkOf18BytesWithExtensionSize)
{
    // The 16 bytes of the plain format plus a 16-bit extension size of 0 make 18. The largest
    // 24-bit sample, 0x7FFFFF, must come back as 8388607, not scaled up to 32 bits.
    const Bytes fmt = Writer().raw(fmtBody(1, 1, 48000, 24)).le16(0);
    const Bytes file = riff({wavChunk("fmt ", fmt), wavChunk("data", Writer().le24(0x7FFFFF))});
    MemoryByteReader source(file.data(), file.size());
    WAVReader reader(source);
    int32_t sample = 0;
    reader.readIntFrames(0, 1, &sample);
    EXPECT_EQ(sample, 8388607);
}

TEST(WAVReader, ExtensiblePcmAndFloat)
{
    {
        // Two 3-byte samples make one frame. 0x800000 has the sign bit of a 24-bit value set and
        // must be sign-extended to -8388608.
        const Bytes file = riff({wavChunk("fmt ", extensibleFmtBody(1, 2, 96000, 24)),
                                 wavChunk("data", Writer().le24(0x800000).le24(0x000001))});
        MemoryByteReader source(file.data(), file.size());
        WAVReader reader(source);
        EXPECT_FALSE(reader.isFloat());
        EXPECT_EQ(reader.getBitsPerSample(), 24);
        EXPECT_EQ(reader.getNumFrames(), 1);
        int32_t samples[2];
        reader.readIntFrames(0, 1, samples);
        EXPECT_EQ(samples[0], -8388608);
        EXPECT_EQ(samples[1], 1);
    }
    {
        const Bytes file = riff({wavChunk("fmt ", extensibleFmtBody(3, 1, 44100, 32)),
                                 wavChunk("data", Writer().leFloat(0.25f).leFloat(-2.0f))});
        MemoryByteReader source(file.data(), file.size());
        WAVReader reader(source);
        EXPECT_TRUE(reader.isFloat());
        EXPECT_EQ(reader.getNumFrames(), 2);
        float samples[2];
        reader.readFloatFrames(0, 2, samples);
        EXPECT_EQ(samples[0], 0.25f);
        EXPECT_EQ(samples[1], -2.0f);
    }
}

TEST(WAVReader, RejectsBadHeadersWithTheirMessages)
{
    const Bytes fmt16 = wavChunk("fmt ", fmtBody(1, 1, 44100, 16));
    const Bytes data = wavChunk("data", Bytes(4, 0));
    // Changing the last byte leaves the format tag at the front of the sub-format intact but
    // spoils the rest of the identifier, so the file must fail for its sub-format and not for its
    // tag.
    Bytes badSubFormat = extensibleFmtBody(1, 1, 44100, 16);
    badSubFormat.back() = 0x72;
    Bytes badAlign = fmtBody(1, 2, 44100, 16);
    // Byte 12 is the low byte of the block align, after the tag (2 bytes), channels (2), sample
    // rate (4) and byte rate (4).
    badAlign[12] = 2;  // block align 2 for two 16-bit channels

    // Only 0xFFFFFFFF marks a stream: with 0xFFFFFFFE the walk runs into the end of the file,
    // while the stream merely lacks a format chunk. 2049 channels of 4 bytes make 8196, just over
    // the frame limit. A RIFF size of 4 + 24 covers "WAVE" and the fmt chunk alone, so the data
    // chunk is not reached. Cutting at 30 bytes leaves 10 of the 16 format bytes.
    expectRejections<WAVReader>({
        {"not RIFF", Writer().text("RIFX").le32(4).text("WAVE"), "Invalid WAV file (not valid RIFF WAVE format)"},
        {"RIFF size below 4", Writer().text("RIFF").le32(3).text("WAVE"), "Invalid WAV file (not valid RIFF WAVE format)"},
        {"RIFF size 0xFFFFFFFE, nothing after it", Writer().text("RIFF").le32(0xFFFFFFFE).text("WAVE"),
         "End of file error"},
        {"RIFF size of a stream, nothing after it", Writer().text("RIFF").le32(0xFFFFFFFF).text("WAVE"),
         "Invalid WAV file (missing format chunk)"},
        {"data of a stream before the format", riff({wavChunk("data", Bytes(4, 0), 0xFFFFFFFF), fmt16}, 0xFFFFFFFF),
         "Invalid WAV file (missing format chunk)"},
        {"a chunk of a stream's size that is not data", riff({fmt16, wavChunk("LIST", Bytes{}, 0xFFFFFFFF), data}),
         "Invalid WAV file (encountered an invalid chunk size)"},
        {"not WAVE", Writer().text("RIFF").le32(4).text("AVI "), "Invalid WAV file (not valid RIFF WAVE format)"},
        {"a chunk of a stream's size before data", riff({fmt16, Writer().text("LIST").le32(0xFFFFFFFF)}, 0xFFFFFFFF),
         "Invalid WAV file (encountered an invalid chunk size)"},
        {"second fmt", riff({fmt16, fmt16, data}), "Invalid WAV file (found more than one format chunk)"},
        {"fmt of 14 bytes", riff({wavChunk("fmt ", prefix(fmtBody(1, 1, 44100, 16), 14)), data}),
         "Invalid WAV file (format chunk too small)"},
        {"extensible of 38 bytes",
         riff({wavChunk("fmt ", prefix(extensibleFmtBody(1, 1, 44100, 16), 38)), data}),
         "Invalid WAV file (format chunk too small)"},
        {"extension size 21", riff({wavChunk("fmt ", extensibleFmtBody(1, 1, 44100, 16, 21)), data}),
         "Invalid WAV file (format chunk too small)"},
        {"0 bits", riff({wavChunk("fmt ", fmtBody(1, 1, 44100, 0)), data}), "Invalid WAV file (unsupported bit resolution)"},
        {"33 bits", riff({wavChunk("fmt ", fmtBody(1, 1, 44100, 33)), data}), "Invalid WAV file (unsupported bit resolution)"},
        {"wrong block align", riff({wavChunk("fmt ", badAlign), data}), "Invalid WAV file (invalid block align)"},
        {"0 channels", riff({wavChunk("fmt ", fmtBody(1, 0, 44100, 16)), data}), "Invalid WAV file (invalid block align)"},
        {"frame above 8192 bytes", riff({wavChunk("fmt ", fmtBody(1, 2049, 44100, 32)), data}),
         "Invalid WAV file (invalid block align)"},
        {"unknown sub-format", riff({wavChunk("fmt ", badSubFormat), data}),
         "Cannot read WAV file (unsupported waveex sub-format)"},
        {"24-bit float", riff({wavChunk("fmt ", fmtBody(3, 1, 44100, 24)), data}),
         "Cannot read WAV file (unsupported float format)"},
        {"extensible 16-bit float", riff({wavChunk("fmt ", extensibleFmtBody(3, 1, 44100, 16)), data}),
         "Cannot read WAV file (unsupported float format)"},
        {"ADPCM tag", riff({wavChunk("fmt ", fmtBody(2, 1, 44100, 16)), data}), "Cannot read WAV file (unsupported format tag)"},
        {"extensible A-law", riff({wavChunk("fmt ", extensibleFmtBody(6, 1, 44100, 8)), data}),
         "Cannot read WAV file (unsupported format tag)"},
        {"second data", riff({data, data, fmt16}), "Invalid WAV file (found more than one data chunk)"},
        {"missing fmt", riff({data}), "Invalid WAV file (missing format chunk)"},
        {"missing data", riff({fmt16}), "Invalid WAV file (missing data chunk)"},
        {"RIFF size ends the walk before data", riff({fmt16, data}, 4 + 24), "Invalid WAV file (missing data chunk)"},
        {"empty file", Bytes{}, "End of file error"},
        {"header cut short", Writer().text("RIFF").le32(4), "End of file error"},
        {"chunk header cut short", riff({fmt16, Writer().text("da")}), "End of file error"},
        {"fmt body cut short", prefix(riff({fmt16}), 30), "End of file error"},
        {"RIFF size beyond the file", riff({fmt16}, 100), "End of file error"},
    });
}

// A writer that streams to a pipe cannot go back to fill in its sizes and
// leaves the RIFF size, the data chunk's size or both at 0xFFFFFFFF: the
// data then run to the end of the file, a partial frame at its end left
// out. A data chunk whose size is known keeps it, whatever follows.
TEST(WAVReader, SizesOfAStreamReadToTheEndOfTheFile)
{
    const Bytes fmt16 = wavChunk("fmt ", fmtBody(1, 1, 8000, 16));
    const Bytes samples = pcm16Data({1000, -1000, 32767});
    const Bytes unknownData = Writer().text("data").le32(0xFFFFFFFF).raw(samples);
    struct sStreamedCase
    {
        const char* fName;
        Bytes fFile;
        int32_t fFrames;
    };
    // Seven data bytes still give 3 frames of 2 bytes. With a known data size of 4 the count stays
    // 2, and the LIST chunk must not be read as samples. The last row ends two bytes into a chunk
    // header: with a known RIFF size the table above expects an error for such a cut, here it is
    // accepted.
    const sStreamedCase cases[] = {
        {"RIFF size unknown", riff({fmt16, wavChunk("data", samples)}, 0xFFFFFFFF), 3},
        {"data size unknown", riff({fmt16, unknownData}), 3},
        {"both unknown", riff({fmt16, unknownData}, 0xFFFFFFFF), 3},
        {"both unknown, a partial frame at the end", Writer().raw(riff({fmt16, unknownData}, 0xFFFFFFFF)).u8(7), 3},
        {"both unknown, no frame yet", riff({fmt16, Writer().text("data").le32(0xFFFFFFFF)}, 0xFFFFFFFF), 0},
        {"RIFF size unknown, an odd chunk and its pad byte first",
         riff({fmt16, wavChunk("LIST", Bytes{1, 2, 3}), wavChunk("data", samples)}, 0xFFFFFFFF), 3},
        {"RIFF size unknown, a chunk after data of a known size",
         riff({fmt16, wavChunk("data", prefix(samples, 4)), wavChunk("LIST", Bytes{1, 2, 3, 4})}, 0xFFFFFFFF), 2},
        {"RIFF size unknown, the file ends inside a chunk header after the data",
         Writer().raw(riff({fmt16, wavChunk("data", samples)}, 0xFFFFFFFF)).text("LI"), 3},
    };
    for (const sStreamedCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        MemoryByteReader source(c.fFile.data(), c.fFile.size());
        WAVReader reader(source);
        ASSERT_EQ(reader.getNumFrames(), c.fFrames);
        int32_t read[4] = {};
        // Four frames are asked for although no case holds more than three, so the call must cope
        // with a range past the end, and the frames beyond the count must read as 0.
        reader.readIntFrames(0, 4, read);
        const int32_t expected[4] = {1000, -1000, 32767, 0};
        for (int32_t i = 0; i < 4; ++i)
            EXPECT_EQ(read[i], i < c.fFrames ? expected[i] : 0) << i;
    }
}

// Sizes are unsigned 32-bit: a header stating more data than the file holds
// opens with the frames it states, reading those the file holds and silence
// after them; the caller tells the two counts apart.
TEST(WAVReader, DataSizeBeyondTheFileReadsWhatIsThere)
{
    const Bytes fmt16 = wavChunk("fmt ", fmtBody(1, 1, 8000, 16));
    const Bytes samples = pcm16Data({1000, -1000, 32767});
    // Halved, these give 1073741823, 1073741824, 1207959552 and 2147483647 frames, the last being
    // the largest int32_t. A size taken as signed would turn negative from 0x80000000 on, and
    // 0xFFFFFFFF would mean a stream.
    const uint32_t sizes[] = {0x7FFFFFFF, 0x80000000, 0x90000000, 0xFFFFFFFE};
    for (uint32_t size : sizes)
    {
        SCOPED_TRACE(size);
        const Bytes file = Writer().raw(riff({fmt16}, int64_t(size))).text("data").le32(size).raw(samples);
        MemoryByteReader source(file.data(), file.size());
        WAVReader reader(source);
        EXPECT_EQ(reader.getNumFrames(), int32_t(size / 2));
        // Filled with 7 to show that silence is written: a reader that merely stopped after the
        // third sample would leave a 7 in the last place.
        int32_t read[4] = {7, 7, 7, 7};
        reader.readIntFrames(0, 4, read);
        const int32_t expected[4] = {1000, -1000, 32767, 0};
        for (int32_t i = 0; i < 4; ++i)
            EXPECT_EQ(read[i], expected[i]) << i;
    }
}
