// The tool's WAV writer written straight into a pipe: a header that gives
// the length before the frames come, and a close that fails when the run
// wrote another count. Its reader over WAV files of 2 to 4 GB.
#include "PevrelRenderFixture.h"
#include "RenderHost/AudioFiles.h"
#include "RenderHost/RenderOptions.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace RenderHost;

namespace {

/// Everything the read end of a pipe holds, its writers gone.
std::string drained(int iReadEnd)
{
    std::string bytes;
    char buffer[4096];
    for (ssize_t got = 1; got > 0;)
    {
        got = ::read(iReadEnd, buffer, sizeof(buffer));
        if (got > 0)
            bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

uint32_t little32(const std::string& iBytes, std::size_t iAt)
{
    uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value |= uint32_t(uint8_t(iBytes[iAt + i])) << (8 * i);
    return value;
}

} // namespace

// A WAV written straight into a pipe (through /proc/self/fd, as the tool's
// own descriptor) gives its length in its header before the frames come:
// read back, it holds them. A run that wrote fewer or more than it planned
// is told at the close; a length beyond 32 bits gives a stream's sizes
// (0xFFFFFFFF), which the reader takes to the end of the file.
TEST(AudioFilesTest, AWavWrittenIntoAPipeGivesItsLengthFirst)
{
    struct sPipeCase
    {
        const char* fName;
        int64_t fPlanned;
        int fWritten;
        bool fRefused;
        uint32_t fDataSize; // as its header gives it
    };
    const sPipeCase cases[] = {
        {"the frames it planned", 20, 20, false, 20 * 8},
        {"fewer frames than planned", 20, 10, true, 20 * 8},
        {"more frames than planned", 20, 30, true, 20 * 8},
        {"no frames", 0, 0, false, 0},
        {"more than 4 GB planned", int64_t(1) << 29, 20, false, 0xFFFFFFFF},
    };
    PevrelTest::TempDir dir;
    std::vector<float> left(30);
    std::vector<float> right(30);
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        left[i] = 0.01f * float(i);
        right[i] = -0.02f * float(i);
    }
    const float* channels[2] = {left.data(), right.data()};
    for (const sPipeCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        int pipe[2] = {-1, -1};
        ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
        const std::string name = "/proc/self/fd/" + std::to_string(pipe[1]);
        std::string refusal;
        try
        {
            cWavFileWriter writer(name, 48000.0, 2, eOutputFormat::Float32, c.fPlanned);
            EXPECT_EQ(writer.file().way(), eOutputWay::kStraight);
            writer.write(channels, c.fWritten);
            writer.commit();
        }
        catch (const xRenderError& e)
        {
            refusal = e.what();
        }
        ::close(pipe[1]);
        const std::string bytes = drained(pipe[0]);
        ::close(pipe[0]);
        EXPECT_EQ(refusal, c.fRefused ? "cannot write \"" + name + "\": the run wrote other than the " +
                                            std::to_string(c.fPlanned) + " frames its header gave"
                                      : std::string());
        const std::size_t data = bytes.find("data");
        ASSERT_NE(data, std::string::npos);
        EXPECT_EQ(little32(bytes, data + 4), c.fDataSize);
        EXPECT_EQ(bytes.size(), data + 8 + std::size_t(c.fWritten) * 8);
        dir.write("read.wav", bytes);
        const sAudio audio = readAudioFile(dir.file("read.wav"));
        ASSERT_EQ(audio.frameCount(), std::min<int64_t>(c.fWritten, c.fDataSize / 8));
        for (int64_t i = 0; i < audio.frameCount(); ++i)
        {
            EXPECT_EQ(audio.fChannels[0][std::size_t(i)], left[std::size_t(i)]);
            EXPECT_EQ(audio.fChannels[1][std::size_t(i)], right[std::size_t(i)]);
        }
    }
}

// RIFF sizes are unsigned 32-bit: a WAV of 2 to 4 GB is read with its frames
// and its header as it declares it (rate and channels read, no fault in its
// layout), up to the largest file the readers address, 4 GB less a byte; a
// RIFF size beyond that file is believed as far as its bytes go. Each file
// is sparse: the header and a marked first frame, a marked last frame, and a
// length set without writing what lies between.
TEST(AudioFilesTest, AWavOfTwoToFourGigabytesIsReadWithItsFramesAndItsHeaderAsDeclared)
{
    struct sLargeCase
    {
        const char* fName;
        int fChannels;
        uint32_t fDataBytes;
        int64_t fFileBytes;
    };
    constexpr int64_t kHeader = 44;
    constexpr int64_t kLargest = 0xFFFFFFFF;
    const sLargeCase cases[] = {
        {"data 0x80000000, stereo", 2, 0x80000000u, kHeader + 0x80000000},
        {"data 0x90000000, mono", 1, 0x90000000u, kHeader + 0x90000000},
        {"the largest file, an odd byte after its last frame", 1, kLargest - kHeader, kLargest},
        {"the largest RIFF, the file cut at the largest", 2, 0xFFFFFFFEu - 36, kLargest},
    };
    PevrelTest::TempDir dir;
    for (const sLargeCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        const int64_t frameBytes = 2 * c.fChannels;
        const int64_t frames = (c.fFileBytes - kHeader) / frameBytes;
        const std::string path = dir.file("large.wav");
        std::string header = RenderToolTest::wavHeader(c.fChannels, 16, false, 48000, c.fDataBytes);
        // First frame 0x1234 (and 0x0102), last 0x4321 (and 0x0201).
        header += std::string("\x34\x12\x02\x01").substr(0, static_cast<std::size_t>(frameBytes));
        RenderToolTest::writeSparseFile(dir, "large.wav", header, c.fFileBytes);
        {
            const std::string last = std::string("\x21\x43\x01\x02").substr(0, static_cast<std::size_t>(frameBytes));
            const int descriptor = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(descriptor, 0);
            EXPECT_TRUE(writeFully(descriptor, last.data(), last.size(), kHeader + (frames - 1) * frameBytes));
            ::close(descriptor);
        }
        try
        {
            cAudioFileReader reader(path);
            EXPECT_EQ(reader.frameCount(), frames);
            EXPECT_EQ(reader.declaredFrameCount(), c.fDataBytes / frameBytes);
            EXPECT_EQ(reader.channelCount(), c.fChannels);
            EXPECT_EQ(reader.sampleRate(), 48000.0);
            EXPECT_TRUE(reader.declared().fFound);
            EXPECT_EQ(reader.declared().fChannels, c.fChannels);
            EXPECT_EQ(reader.declared().fSampleRate, 48000.0L);
            EXPECT_EQ(reader.declared().fLayoutFault, "");
            float head[2] = {};
            float tail[4] = {7, 7, 7, 7};
            reader.read(0, 1, head);
            reader.read(frames - 1, 2, tail); // the last frame, then one past the end
            EXPECT_EQ(head[0], 0x1234 / 32768.0f);
            EXPECT_EQ(tail[0], 0x4321 / 32768.0f);
            if (c.fChannels == 2)
            {
                EXPECT_EQ(head[1], 0x0102 / 32768.0f);
                EXPECT_EQ(tail[1], 0x0201 / 32768.0f);
            }
            EXPECT_EQ(tail[c.fChannels], 0.0f);
        }
        catch (const xRenderError& e)
        {
            ADD_FAILURE() << e.what();
        }
    }
}
