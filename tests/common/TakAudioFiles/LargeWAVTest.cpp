#include "AudioFileBuilder.h"
#include "TakAudioFiles/TakAudioFiles.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

using namespace AudioFileTest;
using TakAudioFiles::WAVReader;

namespace {

/// A byte source over an open file, read where asked: a sparse file of
/// gigabytes costs only the bytes written into it.
class cFileByteReader : public TakAudioFiles::ByteReader
{
public:
    explicit cFileByteReader(int iDescriptor) : fDescriptor(iDescriptor) {}
    uint32_t read(uint32_t iOffset, uint32_t iCount, void* oBuffer) override
    {
        const ssize_t delivered = ::pread(fDescriptor, oBuffer, iCount, off_t(iOffset));
        return delivered > 0 ? uint32_t(delivered) : 0;
    }

private:
    int fDescriptor;
};

/// Byte offset of the first frame behind a 16-byte "fmt " chunk.
constexpr uint64_t kDataOffset = 44;

/// One 16-bit frame: iLeft alone, or iLeft and iRight.
Bytes pcmFrame(int16_t iLeft, int16_t iRight, uint16_t iChannels)
{
    Writer w;
    w.le16(uint16_t(iLeft));
    if (iChannels == 2)
        w.le16(uint16_t(iRight));
    return w;
}

} // namespace

// RIFF sizes are unsigned 32-bit: a file of 2 to 4 GB opens with all its
// frames. Each file is written sparse: the header, a marked first and last
// frame, and a length set without writing what lies between.
TEST(LargeWAV, SizesWithTheTopBitSetOpenWithAllTheirFrames)
{
    struct sLargeCase
    {
        const char* fName;
        uint32_t fRiffSize;
        uint32_t fDataSize;
        uint16_t fChannels;
        int32_t fFrames;
    };
    const sLargeCase cases[] = {
        {"RIFF 0x7FFFFFFF", 0x7FFFFFFF, 0x7FFFFFFF - 36, 2, (0x7FFFFFFF - 36) / 4},
        {"data 0x7FFFFFFF, RIFF above it", 0x7FFFFFFF + 36u, 0x7FFFFFFF, 2, 0x7FFFFFFF / 4},
        {"RIFF 0x80000000", 0x80000000, 0x80000000 - 36, 2, (0x80000000 - 36) / 4},
        {"data 0x80000000", 0x80000000 + 36, 0x80000000, 2, 0x80000000 / 4},
        {"data 0x90000000", 0x90000000 + 36, 0x90000000, 2, 0x90000000 / 4},
        {"data 0x90000000, mono", 0x90000000 + 36, 0x90000000, 1, 0x90000000 / 2},
        {"RIFF 0xFFFFFFFE", 0xFFFFFFFE, 0xFFFFFFFE - 36, 2, (0xFFFFFFFE - 36) / 4},
        {"data 0xFFFFFFFE, RIFF of a stream", 0xFFFFFFFF, 0xFFFFFFFE, 1, 0x7FFFFFFF},
    };
    PevrelTest::TempDir dir;
    for (const sLargeCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        const int64_t bytesPerFrame = 2 * c.fChannels;
        const Bytes header = Writer()
                                 .text("RIFF")
                                 .le32(c.fRiffSize)
                                 .text("WAVE")
                                 .raw(wavChunk("fmt ", fmtBody(1, c.fChannels, 48000, 16)))
                                 .text("data")
                                 .le32(c.fDataSize);
        ASSERT_EQ(header.size(), kDataOffset);
        const std::string path = dir.file("large.wav");
        const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(descriptor, 0);
        // The last frame is marked only where a 32-bit offset reaches it.
        const uint64_t lastFrame = kDataOffset + uint64_t(c.fFrames - 1) * uint64_t(bytesPerFrame);
        const bool lastReachable = lastFrame + uint64_t(bytesPerFrame) <= UINT32_MAX;
        const Bytes first = pcmFrame(1234, -1234, c.fChannels);
        const Bytes last = pcmFrame(-321, 321, c.fChannels);
        const bool written = ::pwrite(descriptor, header.data(), header.size(), 0) == ssize_t(header.size()) &&
                             ::pwrite(descriptor, first.data(), first.size(), off_t(kDataOffset)) == ssize_t(first.size()) &&
                             (!lastReachable || ::pwrite(descriptor, last.data(), last.size(), off_t(lastFrame)) ==
                                                    ssize_t(last.size())) &&
                             ::ftruncate(descriptor, off_t(kDataOffset + c.fDataSize)) == 0;
        EXPECT_TRUE(written);
        try
        {
            cFileByteReader source(descriptor);
            WAVReader reader(source);
            EXPECT_EQ(reader.getNumFrames(), c.fFrames);
            EXPECT_EQ(reader.getNumChannels(), c.fChannels);
            EXPECT_EQ(reader.getDataOffset(), kDataOffset);
            int32_t head[2] = {};
            int32_t tail[4] = {7, 7, 7, 7};
            reader.readIntFrames(0, 1, head);
            reader.readIntFrames(c.fFrames - 1, 2, tail);  // the last frame, then one past the end
            EXPECT_EQ(head[0], 1234);
            EXPECT_EQ(head[1], c.fChannels == 2 ? -1234 : 0);
            EXPECT_EQ(tail[0], lastReachable ? -321 : 0);
            EXPECT_EQ(tail[1], c.fChannels == 2 && lastReachable ? 321 : 0);
            EXPECT_EQ(tail[2], c.fChannels == 2 ? 0 : 7);
            EXPECT_EQ(tail[3], c.fChannels == 2 ? 0 : 7);
        }
        catch (const TakAudioFiles::Exception& e)
        {
            ADD_FAILURE() << e.what();
        }
        ::close(descriptor);
    }
}

namespace {

/// A source of 4 GB that holds only what is placed in it, zeros elsewhere:
/// a walk to the far end of a 32-bit source costs nothing to build.
class cPlacedByteReader : public TakAudioFiles::ByteReader
{
public:
    void place(uint64_t iOffset, const Bytes& iBytes) { fPlaced.push_back({iOffset, iBytes}); }
    uint32_t read(uint32_t iOffset, uint32_t iCount, void* oBuffer) override
    {
        const uint64_t end = std::min<uint64_t>(uint64_t(iOffset) + iCount, kSize);
        const uint32_t count = end > iOffset ? uint32_t(end - iOffset) : 0;
        auto* out = static_cast<uint8_t*>(oBuffer);
        std::fill_n(out, count, uint8_t(0));
        for (const auto& [at, bytes] : fPlaced)
            for (uint64_t i = 0; i < bytes.size(); ++i)
                if (at + i >= iOffset && at + i < end)
                    out[at + i - iOffset] = bytes[i];
        return count;
    }

private:
    static constexpr uint64_t kSize = uint64_t(1) << 32;
    std::vector<std::pair<uint64_t, Bytes>> fPlaced;
};

} // namespace

// A walk may reach a data chunk whose header ends at 4 GB, where its samples
// would start: no 32-bit offset reaches them. Taken modulo 2^32 the offset
// was 0, and the file's own header played as its first frames (a stated
// size) or the whole file did (a stream's size). Refused now, as AIFF
// refuses sample data that starts beyond its offsets.
TEST(LargeWAV, DataThatStartsBeyondFourGigabytesIsRefused)
{
    struct sFarCase
    {
        const char* fName;
        uint32_t fRiffSize;
        uint32_t fDataSize;
    };
    const sFarCase cases[] = {
        {"stated sizes", 0xFFFFFFFE, 16},
        {"a stream's sizes", 0xFFFFFFFF, 0xFFFFFFFF},
        {"a stream's RIFF, a stated data size", 0xFFFFFFFF, 16},
    };
    // The chunk before data reaches to 8 bytes short of 4 GB.
    constexpr uint64_t kDataHeader = (uint64_t(1) << 32) - 8;
    const uint32_t junkSize = uint32_t(kDataHeader - (kDataOffset - 8) - 8);
    for (const sFarCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        cPlacedByteReader source;
        source.place(0, Writer()
                            .text("RIFF")
                            .le32(c.fRiffSize)
                            .text("WAVE")
                            .raw(wavChunk("fmt ", fmtBody(1, 2, 48000, 16)))
                            .text("JUNK")
                            .le32(junkSize));
        source.place(kDataHeader, Writer().text("data").le32(c.fDataSize));
        try
        {
            WAVReader reader(source);
            int32_t head[2] = {};
            reader.readIntFrames(0, 1, head);
            ADD_FAILURE() << "opened with " << reader.getNumFrames() << " frames at offset " << reader.getDataOffset()
                          << ", the first " << head[0] << ", " << head[1];
        }
        catch (const TakAudioFiles::Exception& e)
        {
            EXPECT_STREQ(e.what(), "Invalid WAV file (encountered an invalid chunk size)");
        }
    }
}
