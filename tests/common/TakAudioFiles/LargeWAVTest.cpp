#include "AudioFileBuilder.h"
#include "TakAudioFiles/TakAudioFiles.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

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
