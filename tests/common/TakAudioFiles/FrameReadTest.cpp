/*
 * Checks that frames read from WAV and AIFF files come out as the right integers and floats, and
 * as silence where the file has no data. Small files are built in memory and wrapped in a byte
 * source, which a reader then decodes. For files of gigabytes, special sources make up the bytes
 * on request and fail the test if a read would pass 2^32. The source, and the bytes it was built
 * from, are kept alive for as long as the reader is used.
 */
#include "AllocCounter.h"
#include "AudioFileBuilder.h"
#include "TakAudioFiles/TakAudioFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>

using namespace AudioFileTest;
using TakAudioFiles::AIFFReader;
using TakAudioFiles::AudioReader;
using TakAudioFiles::MemoryByteReader;
using TakAudioFiles::WAVReader;

namespace {

/// A WAV file with its byte source and reader, kept together.
struct OpenWav
{
    // Members are initialised in the order they are declared: fSource is built over the storage of
    // fFile, and fReader over fSource. Reordering the declarations would hand one of them a member
    // not yet constructed.
    explicit OpenWav(Bytes iFile) : fFile(std::move(iFile)), fSource(fFile.data(), fFile.size()), fReader(fSource) {}
    Bytes fFile;
    MemoryByteReader fSource;
    WAVReader fReader;
};

// The object lives on the heap, so the source keeps its address when the result is handed to the
// caller.
std::unique_ptr<OpenWav> wav(uint16_t iTag, uint16_t iChannels, uint16_t iBits, const Bytes& iData)
{
    return std::make_unique<OpenWav>(riff({wavChunk("fmt ", fmtBody(iTag, iChannels, 44100, iBits)), wavChunk("data", iData)}));
}

/// 16-bit stereo ramp: sample (frame, channel) = frame * 2 + channel - 20000.
int16_t rampSample(int iFrame, int iChannel)
{
    // Neighbouring samples differ by one, so a read that is off by a frame or a channel shows up.
    // The values fit 16 bits up to frame 26383, whose second channel is 26383 * 2 + 1 - 20000 =
    // 32767.
    return int16_t(iFrame * 2 + iChannel - 20000);
}

Bytes ramp16(int iFrames)
{
    Writer w;
    for (int f = 0; f < iFrames; ++f)
        for (int c = 0; c < 2; ++c)
            w.le16(uint16_t(rampSample(f, c)));
    return w;
}

} // namespace

TEST(FrameRead, IntegerSampleConversions)
{
    struct Case
    {
        const char* name;
        uint16_t bits;
        Bytes data;
        int32_t asInt[2];
        float asFloat[2];
    };
    // Eight-bit WAV samples are unsigned around 128, so 0x00 becomes -128. Odd depths sit in the
    // top bits of whole-byte containers and keep the container's scale: the 12-bit 0x7FF0 reads as
    // 32752, not 2047, and as a float is divided by 32768.
    const Case cases[] = {
        {"8-bit unsigned", 8, Writer().u8(0x00).u8(0xFF), {-128, 127}, {-1.0f, 127.0f / 128.0f}},
        {"16-bit", 16, Writer().le16(0x8000).le16(0x4000), {-32768, 16384}, {-1.0f, 0.5f}},
        {"12-bit in 16-bit containers", 12, Writer().le16(0x7FF0).le16(0xFFF0), {32752, -16}, {32752.0f / 32768.0f, -16.0f / 32768.0f}},
        {"24-bit", 24, Writer().le24(0x800000).le24(0x7FFFFF), {-8388608, 8388607}, {-1.0f, 8388607.0f / 8388608.0f}},
        {"20-bit in 24-bit containers", 20, Writer().le24(0xFFFFF0).le24(0x000010), {-16, 16}, {-16.0f / 8388608.0f, 16.0f / 8388608.0f}},
        {"32-bit", 32, Writer().le32(0x40000000).le32(0x80000000), {0x40000000, INT32_MIN}, {0.5f, -1.0f}},
    };
    for (const Case& c : cases)
    {
        auto file = wav(1, 1, c.bits, c.data);
        EXPECT_EQ(file->fReader.getBitsPerSample(), c.bits) << c.name;
        int32_t ints[2] = {};
        float floats[2] = {};
        file->fReader.readIntFrames(0, 2, ints);
        file->fReader.readFloatFrames(0, 2, floats);
        for (int i = 0; i < 2; ++i)
        {
            EXPECT_EQ(ints[i], c.asInt[i]) << c.name << " " << i;
            EXPECT_EQ(floats[i], c.asFloat[i]) << c.name << " " << i;
        }
    }
}

TEST(FrameRead, ThirtyTwoBitScalingMatchesDoublePrecision)
{
    // Each sample must equal integer × 2^-31 computed in double and stored as float.
    std::mt19937 random(7);
    Writer w;
    // The chosen values sit where a float's 24-bit precision matters. 0x00FFFFFF is still exact
    // and 0x01000001 is a tie. 0x7FFFFFBF rounds down to 2^31 - 128, while 0x7FFFFFC0 is a tie
    // that rounds up to 2^31 and so gives 1.0. The fixed seed makes the remaining values the same
    // on every run.
    std::vector<int32_t> values = {INT32_MIN, INT32_MAX, 0, 1, -1, 0x00FFFFFF, 0x01000001, 0x7FFFFFBF, 0x7FFFFFC0};
    while (values.size() < 4096)
        values.push_back(int32_t(random()));
    for (int32_t v : values)
        w.le32(uint32_t(v));
    auto file = wav(1, 1, 32, w);
    std::vector<float> floats(values.size());
    file->fReader.readFloatFrames(0, int32_t(values.size()), floats.data());
    for (size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ(floats[i], float(double(values[i]) * (1.0 / 2147483648.0))) << values[i];
}

TEST(FrameRead, FloatSamplesToIntegers)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float sample;
        int32_t expected;
    };
    // Full scale for float input is 2^23, so 1.0 becomes 8388608. Halves round upwards: 1.5 gives
    // 2 and -1.5 gives -1. 256.0 scales to 2^31, one above the range, and is clamped; -256.0 lands
    // exactly on INT32_MIN. Infinities clamp as well, and not-a-number becomes 0.
    const Case cases[] = {
        {1.0f, 8388608},
        {-1.0f, -8388608},
        {1000.0f, INT32_MAX},
        {-1000.0f, INT32_MIN},
        {256.0f, INT32_MAX},
        {-256.0f, INT32_MIN},
        {1.5f / 8388608.0f, 2},
        {-1.5f / 8388608.0f, -1},
        {0.0f, 0},
        {inf, INT32_MAX},
        {-inf, INT32_MIN},
        {nan, 0},
    };
    // The same samples are stored in both byte orders, so one table of expectations serves the WAV
    // and the AIFF reader.
    Writer le, be;
    for (const Case& c : cases)
    {
        le.leFloat(c.sample);
        be.beFloat(c.sample);
    }
    const int n = int(std::size(cases));
    auto wavFile = wav(3, 1, 32, le);
    const Bytes aiff = form({aiffChunk("COMM", commBody(1, uint32_t(n), 32, 44100, "fl32")), aiffChunk("SSND", ssndBody(be))});
    MemoryByteReader aiffSource(aiff.data(), aiff.size());
    AIFFReader aiffReader(aiffSource);
    // The casts give both list elements the one type that the braced list needs, and the reads
    // then go through the common base class.
    for (AudioReader* reader : {static_cast<AudioReader*>(&wavFile->fReader), static_cast<AudioReader*>(&aiffReader)})
    {
        std::vector<int32_t> ints(n);
        std::vector<float> floats(n);
        reader->readIntFrames(0, n, ints.data());
        reader->readFloatFrames(0, n, floats.data());
        for (int i = 0; i < n; ++i)
        {
            EXPECT_EQ(ints[i], cases[i].expected) << i;
            // Not-a-number compares unequal even to itself, so it needs its own check. The other
            // samples must come back unchanged, with no clamping of values such as 1000.0.
            if (std::isnan(cases[i].sample))
                EXPECT_TRUE(std::isnan(floats[i])) << i;
            else
                EXPECT_EQ(floats[i], cases[i].sample) << i;
        }
    }
}

TEST(FrameRead, EightBitAiffIsSigned)
{
    // AIFF stores 8-bit samples as signed, so 0x80 is -128 here, where a WAV file would make it 0.
    const Bytes file = form({aiffChunk("COMM", commBody(1, 2, 8, 44100)), aiffChunk("SSND", ssndBody(Bytes{0x80, 0x7F}))});
    MemoryByteReader source(file.data(), file.size());
    AIFFReader reader(source);
    int32_t ints[2];
    float floats[2];
    reader.readIntFrames(0, 2, ints);
    reader.readFloatFrames(0, 2, floats);
    EXPECT_EQ(ints[0], -128);
    EXPECT_EQ(ints[1], 127);
    EXPECT_EQ(floats[0], -1.0f);
    EXPECT_EQ(floats[1], 127.0f / 128.0f);
}

TEST(FrameRead, RunsAcrossManyChunks)
{
    // 20000 stereo frames span several 8 KB chunks; read from an odd start.
    const int frames = 20000;
    auto file = wav(1, 2, 16, ramp16(frames));
    // The destination index f counts from the start of the request, so the expected sample is that
    // of frame first + f.
    const int first = 1234, count = frames - first;
    std::vector<float> floats(size_t(count) * 2);
    std::vector<int32_t> ints(size_t(count) * 2);
    file->fReader.readFloatFrames(first, count, floats.data());
    file->fReader.readIntFrames(first, count, ints.data());
    for (int f = 0; f < count; ++f)
        for (int c = 0; c < 2; ++c)
        {
            ASSERT_EQ(ints[size_t(f) * 2 + c], rampSample(first + f, c)) << f;
            ASSERT_EQ(floats[size_t(f) * 2 + c], float(rampSample(first + f, c)) / 32768.0f) << f;
        }

    // Three 24-bit channels: 9-byte frames do not divide the buffer evenly.
    Writer w;
    // The values run from -4000000 to 8999 * 911 - 4000000 = 4198089, inside the signed 24-bit
    // range. Negative ones lose their top byte in le24 and must be sign-extended when read.
    for (int i = 0; i < 3 * 3000; ++i)
        w.le24(uint32_t(i * 911 - 4000000));
    auto file24 = wav(1, 3, 24, w);
    std::vector<int32_t> ints24(3 * 3000);
    file24->fReader.readIntFrames(0, 3000, ints24.data());
    for (int i = 0; i < 3 * 3000; ++i)
        ASSERT_EQ(ints24[size_t(i)], i * 911 - 4000000) << i;
}

TEST(FrameRead, LargestFrameOfManyChannels)
{
    // 8192 one-byte channels: one frame fills the whole read buffer.
    const Bytes file = riff({wavChunk("fmt ", fmtBody(1, 8192, 8000, 8)), wavChunk("data", Bytes(8192 * 2, 0xC0))});
    MemoryByteReader source(file.data(), file.size());
    WAVReader reader(source);
    std::vector<int32_t> ints(8192 * 2);
    // Two frames are asked for, so the buffer has to be filled a second time.
    reader.readIntFrames(0, 2, ints.data());
    // 0xC0 is 192 unsigned, and 192 - 128 = 64 = 0x40.
    for (int32_t v : ints)
        ASSERT_EQ(v, 0x40);
}

TEST(FrameRead, FramesOutsideTheFileAreSilence)
{
    const int frames = 10;
    auto file = wav(1, 2, 16, ramp16(frames));
    struct Case
    {
        int32_t first;
        int32_t count;
    };
    // The requests lie before the file, after it, or across either edge; {-2, 14} crosses both,
    // with two silent frames on each side of the ten real ones. {2147483647, 2} would overflow if
    // its end were computed in 32 bits.
    const Case cases[] = {{-3, 6}, {-5, 3}, {8, 5}, {10, 2}, {2000000000, 3}, {-2147483647 - 1, 4}, {2147483647, 2}, {-2, 14}};
    for (const Case& c : cases)
    {
        // Filled with non-zero values, so that silence passes only if the reader writes it.
        std::vector<int32_t> ints(size_t(c.count) * 2, 0x55555555);
        std::vector<float> floats(size_t(c.count) * 2, 99.0f);
        file->fReader.readIntFrames(c.first, c.count, ints.data());
        file->fReader.readFloatFrames(c.first, c.count, floats.data());
        for (int f = 0; f < c.count; ++f)
        {
            // Widened first, because 2147483647 + 1 does not fit 32 bits.
            const int64_t frame = int64_t(c.first) + f;
            for (int ch = 0; ch < 2; ++ch)
            {
                const bool inside = frame >= 0 && frame < frames;
                const int32_t expected = inside ? rampSample(int(frame), ch) : 0;
                EXPECT_EQ(ints[size_t(f) * 2 + ch], expected) << c.first << "+" << f;
                EXPECT_EQ(floats[size_t(f) * 2 + ch], float(expected) / 32768.0f) << c.first << "+" << f;
            }
        }
    }
    // No frames asked: the destination is left alone.
    int32_t untouched = 42;
    file->fReader.readIntFrames(0, 0, &untouched);
    file->fReader.readIntFrames(0, -1, &untouched);
    EXPECT_EQ(untouched, 42);
}

TEST(FrameRead, TruncatedDataReadsAsSilence)
{
    // The data chunk claims 100 frames but the file ends after 10.
    const Bytes whole = riff({wavChunk("fmt ", fmtBody(1, 2, 44100, 16)), wavChunk("data", ramp16(100))});
    // A frame is 4 bytes, so dropping 90 * 4 of the 444 bytes leaves the 44 header bytes and ten
    // frames.
    const Bytes file = prefix(whole, whole.size() - 90 * 4);
    MemoryByteReader source(file.data(), file.size());
    WAVReader reader(source);
    // The count follows the size stated in the chunk, not the bytes the source can deliver.
    ASSERT_EQ(reader.getNumFrames(), 100);
    std::vector<int32_t> ints(200, 0x55555555);
    reader.readIntFrames(0, 100, ints.data());
    for (int f = 0; f < 100; ++f)
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ(ints[size_t(f) * 2 + c], f < 10 ? rampSample(f, c) : 0) << f;
}

namespace {

/// A source that claims to have delivered more than it was asked for.
class OverreportingReader : public TakAudioFiles::ByteReader
{
public:
    explicit OverreportingReader(const Bytes& iBytes) : fInner(iBytes.data(), iBytes.size()) {}
    uint32_t read(uint32_t iOffset, uint32_t iCount, void* oBuffer) override
    {
        fInner.read(iOffset, iCount, oBuffer);
        // The surplus is added whatever fInner delivered. A caller that took the count at its word
        // would go on past the end of its own buffer.
        return iCount + 1000;
    }

private:
    MemoryByteReader fInner;
};

/// A WAV whose 24-bit mono data runs from just above 2 GB to the 4 GB line,
/// its last frame crossing it; every data byte is 0x11. Checks that no read
/// wraps past 2^32.
class HugeWavReader : public TakAudioFiles::ByteReader
{
public:
    // The RIFF header takes 12 bytes, the fmt chunk 24, and the LIST chunk 8 plus its stated body.
    // That puts the data header at 0x7FFFFFFC and the first sample at 0x80000004.
    static constexpr uint64_t kDataChunk = 12 + 24 + 8 + 0x7FFFFFD0ull;

    // The LIST chunk states a huge size but carries no body here; read() makes up those bytes, so
    // fHead stays at 44 bytes.
    HugeWavReader()
        : fHead(riff({wavChunk("fmt ", fmtBody(1, 1, 44100, 24)), wavChunk("LIST", Bytes{}, 0x7FFFFFD0)}, 0x7FFFFFFF)),
          fDataHeader(Writer().text("data").le32(0x7FFFFFFF))
    {
    }

    uint32_t read(uint32_t iOffset, uint32_t iCount, void* oBuffer) override
    {
        // Added in 64 bits, so a request that crosses 2^32 is seen instead of wrapping. One that
        // ends exactly there is allowed.
        EXPECT_LE(uint64_t(iOffset) + iCount, uint64_t(1) << 32);
        auto* out = static_cast<uint8_t*>(oBuffer);
        for (uint32_t i = 0; i < iCount; ++i)
        {
            const uint64_t at = uint64_t(iOffset) + i;
            if (at < fHead.size())
                out[i] = fHead[at];
            else if (at >= kDataChunk && at < kDataChunk + 8)
                out[i] = fDataHeader[at - kDataChunk];
            else
                out[i] = 0x11;
        }
        return iCount;
    }

private:
    Bytes fHead;
    Bytes fDataHeader;
};

/// A streamed WAV (RIFF and data sizes 0xFFFFFFFF) of 8-bit mono whose
/// source ends after iEnd bytes (or at the 4 GB line), every data byte 0x90,
/// made up as it is read.
class StreamedWavReader : public TakAudioFiles::ByteReader
{
public:
    // iEnd counts from the start of the source, header included.
    explicit StreamedWavReader(uint64_t iEnd)
        : fHead(riff({wavChunk("fmt ", fmtBody(1, 1, 8000, 8)), Writer().text("data").le32(0xFFFFFFFF)}, 0xFFFFFFFF)),
          fEnd(iEnd)
    {
    }

    uint32_t read(uint32_t iOffset, uint32_t iCount, void* oBuffer) override
    {
        EXPECT_LE(uint64_t(iOffset) + iCount, uint64_t(1) << 32);
        auto* out = static_cast<uint8_t*>(oBuffer);
        uint32_t delivered = 0;
        // The position is 64 bits wide, so it can pass 2^32 without returning to the header. The
        // loop stops at fEnd, and the short count tells the caller where the source ends.
        for (uint64_t at = iOffset; delivered < iCount && at < fEnd; ++at, ++delivered)
            out[delivered] = at < fHead.size() ? fHead[at] : 0x90;
        return delivered;
    }

    size_t headerSize() const { return fHead.size(); }

private:
    Bytes fHead;
    uint64_t fEnd;
};

} // namespace

// A streamed file's data run to the end of its source, found however far
// it lies: frames counted exactly, and held to the largest count a reader
// gives where the source runs to the 4 GB line.
TEST(FrameRead, AStreamedFileCountsTheFramesToTheEndOfItsSource)
{
    struct sEndCase
    {
        const char* fName;
        uint64_t fEnd;
        int32_t fFrames;
    };
    constexpr int32_t kMost = std::numeric_limits<int32_t>::max();
    // With 8-bit mono, one byte is one frame. 2^31 - 1 bytes give exactly the largest int32_t, and
    // from 2^31 bytes on the count stays at that limit.
    const sEndCase cases[] = {
        {"a byte of data", 1, 1},
        {"a million and three bytes of data", 1000003, 1000003},
        {"2^31 - 1 bytes of data", (uint64_t(1) << 31) - 1, kMost},
        {"2^31 bytes of data", uint64_t(1) << 31, kMost},
        {"data to the 4 GB line and beyond", uint64_t(1) << 32, kMost},
    };
    for (const sEndCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        // A throwaway source supplies the header size, so that fEnd in the table counts data bytes
        // alone.
        StreamedWavReader source(StreamedWavReader(0).headerSize() + c.fEnd);
        WAVReader reader(source);
        ASSERT_EQ(reader.getNumFrames(), c.fFrames);
        int32_t ints[2];
        // Reads the last counted frame and the one after it. 0x90 is 144, and 144 - 128 = 0x10.
        // The second is silence even where the source holds more bytes, because the frame count
        // bounds what is read.
        reader.readIntFrames(reader.getNumFrames() - 1, 2, ints);
        EXPECT_EQ(ints[0], 0x10);
        EXPECT_EQ(ints[1], 0);
    }
}

TEST(FrameRead, SourceCountsAndOffsetsAreKeptInRange)
{
    {
        const Bytes file = riff({wavChunk("fmt ", fmtBody(1, 1, 44100, 16)), wavChunk("data", Writer().le16(7).le16(8))});
        OverreportingReader source(file);
        WAVReader reader(source);
        int32_t ints[2];
        // Both samples must come out right although the source reports 1000 bytes too many for
        // each read.
        reader.readIntFrames(0, 2, ints);
        EXPECT_EQ(ints[0], 7);
        EXPECT_EQ(ints[1], 8);
    }
    {
        HugeWavReader source;
        WAVReader reader(source);
        ASSERT_EQ(reader.getDataOffset(), HugeWavReader::kDataChunk + 8);
        // The data chunk states 0x7FFFFFFF bytes; divided by 3 that is 715827882 whole frames,
        // with one byte left over.
        ASSERT_EQ(reader.getNumFrames(), 715827882);
        // The last frame starts at 2^32 - 1: only its first byte is
        // addressable, the rest reads as silence, and so do frames past the end.
        int32_t ints[4];
        reader.readIntFrames(715827882 - 2, 4, ints);
        EXPECT_EQ(ints[0], 0x111111);
        // The two bytes that cannot be reached count as zero, and the one that can is the lowest
        // of the little-endian sample, which leaves 0x000011.
        EXPECT_EQ(ints[1], 0x11);
        EXPECT_EQ(ints[2], 0);
        EXPECT_EQ(ints[3], 0);
    }
}

TEST(FrameRead, MakesNoAllocations)
{
    auto file = wav(1, 2, 16, ramp16(5000));
    const Bytes aiff = form({aiffChunk("COMM", commBody(1, 3, 32, 44100, "fl32")), aiffChunk("SSND", ssndBody(Bytes(12, 0)))});
    MemoryByteReader aiffSource(aiff.data(), aiff.size());
    AIFFReader aiffReader(aiffSource);
    std::vector<float> floats(20000);
    std::vector<int32_t> ints(20000);
    // The files, readers and destination vectors are built before this point, so their own
    // allocations stay out of the count.
    PevrelTest::AllocationScope scope;
    // Covers silence on both sides as well as real data: 10 frames before the start, the 5000
    // stored ones, then 990 past the end. The 12000 samples fit the 20000 allotted.
    file->fReader.readFloatFrames(-10, 6000, floats.data());
    file->fReader.readIntFrames(0, 5000, ints.data());
    aiffReader.readFloatFrames(0, 5, floats.data());
    aiffReader.readIntFrames(0, 5, ints.data());
    EXPECT_EQ(scope.count(), 0u);
}
