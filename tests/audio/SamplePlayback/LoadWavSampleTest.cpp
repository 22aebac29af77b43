/*
 * Builds WAV files in memory, loads each through LoadWavSample and compares the sample with what
 * went in. makeWav produces the bytes; load reads them through a byte reader and a WAV reader that
 * are gone when it returns, so the sample has to stand on its own. The cases aim at chunk borders,
 * a refused channel count, a data size larger than the file and float values that are not finite.
 */
#include "SamplePlayback/SampleSources.h"

#include "../../common/TakAudioFiles/AudioFileBuilder.h"
#include "LogUtils/KWException.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace AudioFileTest;

namespace {

/// A WAV file of iFrames frames whose sample values differ frame by frame and
/// channel by channel (tag 1 integer, 3 float).
Bytes makeWav(uint16_t iTag, uint16_t iChannels, uint16_t iBits, int32_t iFrames, int64_t iDeclaredData = -1)
{
    Writer data;
    for (int32_t f = 0; f < iFrames; ++f)
        for (uint16_t c = 0; c < iChannels; ++c)
        {
            // Stays within -15000 .. 14999, so it fits 16 bits, and the 24-bit and float branches
            // store the same fraction of full scale. Frame 1 of channel 1 gives 1007 - 15000 =
            // -13993.
            const int32_t v = (f * 7 + c * 1000) % 30000 - 15000;
            if (iTag == 3)
                data.leFloat(float(v) / 32768.0f);
            else if (iBits == 24)
                data.le24(uint32_t(v * 256));
            else
                data.le16(uint32_t(v));
        }
    return riff({wavChunk("fmt ", fmtBody(iTag, iChannels, 44100, iBits)), wavChunk("data", data, iDeclaredData)});
}

std::unique_ptr<cAERawSample> load(const Bytes& iFile)
{
    TakAudioFiles::MemoryByteReader bytes(iFile.data(), iFile.size());
    TakAudioFiles::WAVReader reader(bytes);
    return LoadWavSample(reader, iFile.size());
}

} // namespace

TEST(LoadWavSample, ReadsEveryFormatWholeAcrossItsChunks)
{
    struct sWavCase
    {
        const char* fName;
        uint16_t fTag, fChannels, fBits;
        int32_t fFrames;
    };
    // The names count in chunks of 2048 frames: 2047 and 2048 end within the first, 2049 and 4097
    // leave one frame for a further chunk. The counts are literals and do not follow
    // kWavChunkFrames.
    const sWavCase cases[] = {
        {"16-bit mono, one short chunk", 1, 1, 16, 2047},
        {"16-bit stereo, one whole chunk", 1, 2, 16, 2048},
        {"24-bit stereo, a chunk and a frame", 1, 2, 24, 2049},
        {"24-bit mono, two chunks and a frame", 1, 1, 24, 4097},
        {"float stereo", 3, 2, 32, 3000},
        {"float mono", 3, 1, 32, 5},
        {"empty", 1, 2, 16, 0},
    };
    for (const sWavCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        const Bytes file = makeWav(c.fTag, c.fChannels, c.fBits, c.fFrames);
        auto sample = load(file);
        ASSERT_EQ(sample->GetLength(), c.fFrames);
        EXPECT_EQ(sample->IsMono(), c.fChannels == 1);
        EXPECT_EQ(sample->GetSampleRate(), 44100.0f);

        // The reader itself is the reference: every frame at once.
        TakAudioFiles::MemoryByteReader bytes(file.data(), file.size());
        TakAudioFiles::WAVReader reader(bytes);
        // The spare element keeps the buffer non-empty in the case of 0 frames.
        std::vector<float> whole(size_t(c.fFrames) * c.fChannels + 1);
        reader.readFloatFrames(0, c.fFrames, whole.data());
        std::vector<float> left(size_t(c.fFrames) + 1), right(size_t(c.fFrames) + 1);
        sample->ReadStereo(0, c.fFrames, left.data(), right.data());
        for (int32_t f = 0; f < c.fFrames; ++f)
        {
            ASSERT_EQ(left[size_t(f)], whole[size_t(f) * c.fChannels]) << f;
            // For mono the index is f * 1 + 0, so the right output must repeat the left; for
            // stereo it is f * 2 + 1.
            ASSERT_EQ(right[size_t(f)], whole[size_t(f) * c.fChannels + c.fChannels - 1]) << f;
        }
    }
}

TEST(LoadWavSample, RejectsThreeChannels)
{
    try
    {
        load(makeWav(1, 3, 16, 10));
        FAIL() << "loaded";
    }
    catch (const xKWException& e)
    {
        EXPECT_STREQ(e.what(), "More than two channels in wav file");
    }
}

TEST(LoadWavSample, KeepsOnlyTheFramesTheFileHoldsWhenItsDataSizeLies)
{
    // The data chunk claims about 2 GB; only 100 stereo 16-bit frames follow.
    auto sample = load(makeWav(1, 2, 16, 100, 0x7FFFFFF0));
    // At 4 bytes a frame the declared size would mean 536870908 frames.
    EXPECT_EQ(sample->GetLength(), 100);
}

TEST(LoadWavSample, LoadsAFloatSampleThatIsNoFiniteNumberAsZero)
{
    // A float file may hold a NaN or an infinity (a broken render, a bad
    // edit). Played, it would enter every filter, follower and feedback line
    // after the player and stay there; loaded as 0 it adds nothing.
    struct sBadSampleCase
    {
        const char* fName;
        uint16_t fChannels;
        int32_t fFrame;
        uint16_t fChannel;
        float fValue;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const sBadSampleCase cases[] = {
        {"NaN, mono, first frame", 1, 0, 0, nan},
        {"+Inf, mono, last frame of a chunk", 1, kWavChunkFrames - 1, 0, inf},
        {"-Inf, stereo left, first frame of the second chunk", 2, kWavChunkFrames, 0, -inf},
        {"NaN, stereo right, last frame", 2, 2 * kWavChunkFrames + 9, 1, -nan},
        {"signalling NaN, stereo right", 2, 17, 1, std::numeric_limits<float>::signaling_NaN()},
    };
    // The last index is 2 * kWavChunkFrames + 9, the bad frame of the fourth case.
    constexpr int32_t kFrames = 2 * kWavChunkFrames + 10;
    for (const sBadSampleCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        Writer data;
        for (int32_t f = 0; f < kFrames; ++f)
            for (uint16_t ch = 0; ch < c.fChannels; ++ch)
                data.leFloat(f == c.fFrame && ch == c.fChannel ? c.fValue : 0.25f + 0.001f * float(f % 100 + ch));
        auto sample = load(riff({wavChunk("fmt ", fmtBody(3, c.fChannels, 44100, 32)), wavChunk("data", data)}));
        ASSERT_EQ(sample->GetLength(), kFrames);
        std::vector<float> left(size_t(kFrames) + 1), right(size_t(kFrames) + 1);
        sample->ReadStereo(0, kFrames, left.data(), right.data());
        for (int32_t f = 0; f < kFrames; ++f)
            for (uint16_t ch = 0; ch < 2; ++ch)
            {
                // A mono file feeds both outputs from channel 0, so its bad frame is expected as 0
                // on both sides.
                const uint16_t source = c.fChannels == 1 ? 0 : ch;
                // The same expression as in the file's data, so exact equality holds; the two must
                // change together. Only the bad channel becomes 0: with the bad value at frame 17
                // right, the left still reads 0.25 + 0.001 * 17. A NaN let through would fail too,
                // since it equals nothing.
                const float expected = f == c.fFrame && source == c.fChannel ? 0.0f : 0.25f + 0.001f * float(f % 100 + source);
                ASSERT_EQ((ch == 0 ? left : right)[size_t(f)], expected) << "frame " << f << " channel " << ch;
            }
    }
}
