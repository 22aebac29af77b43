// The WAV side of the recorders on its own: header bytes, the in-place
// 24-bit conversion (rounding, clamping, fade), ring sections and the
// storage that outlives a prepare while the editor holds it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "BlockSystem/Blocks/RecordWaveFile.h"

namespace {

// Joins three little-endian bytes and extends the sign by hand: FF FF FF gives 16777215, which is
// at least 0x800000, so 16777216 is taken off and -1 remains.
int32_t read24(const uint8_t* iBytes)
{
    const int32_t value = iBytes[0] | (iBytes[1] << 8) | (iBytes[2] << 16);
    return value >= 0x800000 ? value - 0x1000000 : value;
}

uint32_t read32(const uint8_t* iBytes)
{
    // The top byte is made unsigned before the shift, because a byte of 0x80 or more moved up 24
    // bits does not fit a signed int.
    return iBytes[0] | (iBytes[1] << 8) | (iBytes[2] << 16) | (static_cast<uint32_t>(iBytes[3]) << 24);
}

struct sConversionCase
{
    const char* fName;
    float fSample;
    int32_t fExpected;
};

// The expected values follow floor(sample x 8388607.5), held to the 24-bit range: 0.5 gives
// 4194303.75 and so 4194303, and -1.0e-7 gives about -0.84 and so -1. A sample of 300 would give
// about 2.5e9, more than a 32-bit integer holds, so the clamp has to come before the conversion to
// an integer.
const sConversionCase kConversionCases[] = {
    {"full scale", 1.0f, 8388607},
    {"negative full scale", -1.0f, -8388608},
    {"half", 0.5f, 4194303},
    {"zero", 0.0f, 0},
    {"smallest step rounds down", -1.0e-7f, -1},
    {"beyond the 24-bit range", 300.0f, 8388607},
    {"far below", -1.0e6f, -8388608},
    {"infinity", std::numeric_limits<float>::infinity(), 8388607},
    {"not a number", std::numeric_limits<float>::quiet_NaN(), 0},
};

} // namespace

TEST(RecordWaveFile, TheHeaderDescribesStereo24BitPcm)
{
    uint8_t header[Block::kWaveHeaderBytes];
    Block::writeWaveHeader(header, 44100, 0);
    EXPECT_EQ(std::memcmp(header, "RIFF", 4), 0);
    EXPECT_EQ(read32(header + 4), 0u) << "no RIFF size before a conversion";
    EXPECT_EQ(std::memcmp(header + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(read32(header + 16), 16u);
    EXPECT_EQ(header[20] | (header[21] << 8), 1);
    EXPECT_EQ(header[22] | (header[23] << 8), 2);
    EXPECT_EQ(read32(header + 24), 44100u);
    EXPECT_EQ(read32(header + 28), 44100u * 6u);
    EXPECT_EQ(header[32] | (header[33] << 8), 6);
    EXPECT_EQ(header[34] | (header[35] << 8), 24);
    EXPECT_EQ(std::memcmp(header + 36, "data", 4), 0);
    EXPECT_EQ(read32(header + 40), 0u);

    // The RIFF size counts what follows it, 36 more header bytes and 600 of data. With no data the
    // field stays 0, not 36.
    Block::writeWaveHeader(header, 48000, 600);
    EXPECT_EQ(read32(header + 4), 636u);
    EXPECT_EQ(read32(header + 40), 600u);
}

TEST(RecordWaveFile, SamplesBecomeThreeBytesRoundedDownAndClampedInFloatingPoint)
{
    for (const sConversionCase& c : kConversionCases)
    {
        SCOPED_TRACE(c.fName);
        // A sample shrinks from four bytes to three in the same memory, so sample n is read at
        // byte 4n and written at 3n. The 0.25 behind the case's sample checks that it was still
        // whole when its turn came.
        std::vector<float> samples = {c.fSample, 0.25f};
        Block::convertFloatsTo24Bit(reinterpret_cast<uint8_t*>(samples.data()), 2, 0);
        const auto* bytes = reinterpret_cast<const uint8_t*>(samples.data());
        EXPECT_EQ(read24(bytes), c.fExpected);
        EXPECT_EQ(read24(bytes + 3), 2097151) << "the next sample is read before it is overwritten";
    }
    std::vector<float> extremes = {1.0f, -1.0f};
    Block::convertFloatsTo24Bit(reinterpret_cast<uint8_t*>(extremes.data()), 2, 0);
    const auto* bytes = reinterpret_cast<const uint8_t*>(extremes.data());
    const uint8_t expected[6] = {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80};
    EXPECT_EQ(std::memcmp(bytes, expected, 6), 0);
}

TEST(RecordWaveFile, TheFadeScalesTheLastFramesByWhatIsStillToCome)
{
    const int frames = 8;
    const int fade = 2; // the last 2 frames: 4 samples
    std::vector<float> samples(2 * frames, 1.0f);
    Block::convertFloatsTo24Bit(reinterpret_cast<uint8_t*>(samples.data()), 2 * frames, fade);
    const auto* bytes = reinterpret_cast<const uint8_t*>(samples.data());
    for (int n = 0; n < 2 * frames; ++n)
    {
        SCOPED_TRACE(n);
        // The fade runs by samples, not frames: the last four get 3/4, 2/4, 1/4 and 0, so left and
        // right of one frame differ by a step and the final sample is silent.
        const int toCome = 2 * frames - 1 - n;
        const float gain = toCome < 2 * fade ? static_cast<float>(toCome) / (2.0f * fade) : 1.0f;
        EXPECT_EQ(read24(bytes + 3 * n), static_cast<int32_t>(std::floor(gain * 8388607.5f)));
    }
}

TEST(RecordWaveFile, SectionsStayInsideTheRing)
{
    struct sSectionCase
    {
        const char* fName;
        int32_t fFrom, fTo;
        bool fRelative;
        int32_t fStart, fCount;
    };
    // A ring of 100 frames whose write position is 30.
    const sSectionCase cases[] = {
        {"whole ring", 0, 0, false, 0, 100},
        {"from a frame to the end", 40, 0, false, 40, 60},
        {"a plain range", 10, 20, false, 10, 10},
        {"reversed range is empty", 20, 10, false, 20, 0},
        {"start beyond the ring clamps", 500, 600, false, 99, 100},
        {"negative start clamps", -50, 10, false, 0, 60},
        {"relative, oldest to newest", -1, -1, true, 0, 100},
        {"relative ring indices", 40, 60, true, 10, 20},
        {"relative, wrapping past the end", 90, 10, true, 60, 20},
        {"relative, to the newest", 50, -1, true, 20, 80},
    };
    for (const sSectionCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        // Relative sections count from the oldest frame, which lies at the write position: ring
        // index 90 is 60 frames after 30, and from there on to index 10 is 10 - 90 + 100 = 20
        // frames. Clamping the start leaves the count as the given ends make it, so -50 to 10
        // starts at 0 with 60 frames.
        const Block::sWaveSection s = Block::waveSection(c.fFrom, c.fTo, c.fRelative, 30, 100);
        EXPECT_EQ(s.fStart, c.fStart);
        EXPECT_EQ(s.fCount, c.fCount);
    }
    EXPECT_EQ(Block::waveSection(0, 0, false, 0, 0).fCount, 0) << "an empty ring has no section";
}

TEST(RecordWaveFile, AnImageTheEditorHoldsSurvivesAPrepareUntilItIsReleased)
{
    Block::cWaveImageStorage storage;
    storage.prepare(16);
    storage.leaveAudio();
    ASSERT_TRUE(storage.tryHold());
    Block::writeWaveHeader(storage.header(), 48000, 6);
    storage.establishHold();
    // Taken before the next prepare, because header() then answers with the new image and the test
    // needs this address to read and release the held one.
    const uint8_t* held = storage.header();
    EXPECT_FALSE(storage.tryHold()) << "one hold at a time";
    EXPECT_FALSE(storage.enterAudio()) << "the audio side stays out";

    storage.prepare(32); // a new rate while the editor writes its file
    Block::writeWaveHeader(storage.header(), 44100, 0);
    storage.leaveAudio();
    EXPECT_NE(storage.header(), held);
    EXPECT_EQ(read32(held + 24), 48000u) << "the held image is untouched (ASan checks it is alive)";
    // A wrong address ends nothing: the hold stays for the matching release that follows, after
    // which the audio side can enter again.
    EXPECT_FALSE(storage.release(storage.header())) << "not the held address";
    EXPECT_TRUE(storage.release(held));
    EXPECT_TRUE(storage.enterAudio());
    storage.leaveAudio();
}
