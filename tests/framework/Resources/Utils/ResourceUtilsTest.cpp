/*
 * Builds small WAV and AIFF files in memory and checks the interleaved float samples, channel
 * count and rate that parseWav() gives for them. Further cases cover oversized chunk lengths,
 * input of other formats, and errors that come from the reader underneath. The last two tests
 * check a bounded byte reader and the helpers that turn resource names into text.
 */
#include "Resources/Utils/ResourceUtils.h"

#include "../../../common/TakAudioFiles/AudioFileBuilder.h"

#include "LogUtils/Trace.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using namespace AudioFileTest;

namespace {

class ParseWav : public ::testing::Test
{
protected:
    void SetUp() override { TraceDetail::setTraceConsole(&fSilent); }
    // Undone before the fixture is destroyed, so the global console does not keep pointing at
    // fSilent.
    void TearDown() override { TraceDetail::setTraceConsole(nullptr); }
    TraceDetail::cSilentTraceConsole fSilent;
};

} // namespace

TEST_F(ParseWav, DecodesWavInterleaved)
{
    // 16-bit samples are divided by 32768: 0x4000 is 16384 and gives 0.5, 0xC000 is -16384 as a
    // signed number and gives -0.5, 0x2000 gives 0.25.
    const Bytes data = Writer().le16(0x4000).le16(0xC000).le16(0x0000).le16(0x2000);
    const Bytes file = riff({wavChunk("fmt ", fmtBody(1, 2, 48000, 16)), wavChunk("data", data)});
    // The 9.0 must be gone afterwards: the samples replace the vector's content and are not
    // appended to it.
    std::vector<float> samples{9.0f};
    int channels = 0;
    int rate = 0;
    parseWav(file.size(), file.data(), samples, &channels, &rate);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(samples, (std::vector<float>{0.5f, -0.5f, 0.0f, 0.25f}));
}

TEST_F(ParseWav, DecodesAFloatSampleThatIsNoFiniteNumberAsZero)
{
    // The samples decoded here are played: a NaN or an infinity a float file
    // holds would stay in every state after the player.
    struct sBadFloatCase
    {
        const char* fName;
        bool fAiff;
        float fValue;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const sBadFloatCase cases[] = {
        {"WAV NaN", false, nan}, {"WAV +Inf", false, inf}, {"WAV -Inf", false, -inf},
        {"AIFF NaN", true, nan}, {"AIFF -Inf", true, -inf},
    };
    for (const sBadFloatCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        Bytes file;
        if (c.fAiff)
        {
            // The bad value fills the second channel of both frames, so the test also shows that
            // it is replaced by 0 in place; dropping it would shift the good samples into the
            // wrong channel.
            const Bytes data = Writer().beFloat(0.5f).beFloat(c.fValue).beFloat(-0.25f).beFloat(c.fValue);
            file = form({aiffChunk("COMM", commBody(2, 2, 32, 44100, "fl32")), aiffChunk("SSND", ssndBody(data))});
        }
        else
        {
            const Bytes data = Writer().leFloat(0.5f).leFloat(c.fValue).leFloat(-0.25f).leFloat(c.fValue);
            // Format code 3 marks IEEE float samples in a WAV file; the 1 used elsewhere means
            // integer PCM.
            file = riff({wavChunk("fmt ", fmtBody(3, 2, 44100, 32)), wavChunk("data", data)});
        }
        std::vector<float> samples;
        parseWav(file.size(), file.data(), samples, nullptr, nullptr);
        EXPECT_EQ(samples, (std::vector<float>{0.5f, 0.0f, -0.25f, 0.0f}));
    }
}

TEST_F(ParseWav, DecodesAiffAndTakesNullOutputs)
{
    const Bytes data = Writer().be16(0x4000).be16(0xC000).be16(0x2000);
    const Bytes file = form({aiffChunk("COMM", commBody(1, 3, 16, 22050)), aiffChunk("SSND", ssndBody(data))});
    std::vector<float> samples;
    // Both outputs are optional and independent of each other; the second call asks for the rate
    // alone.
    parseWav(file.size(), file.data(), samples, nullptr, nullptr);
    EXPECT_EQ(samples, (std::vector<float>{0.5f, -0.5f, 0.25f}));
    int rate = 0;
    parseWav(file.size(), file.data(), samples, nullptr, &rate);
    EXPECT_EQ(rate, 22050);
}

TEST_F(ParseWav, DecodesOnlyTheFramesTheBytesHold)
{
    // The data chunk claims almost 2 GiB but holds two frames.
    const Bytes data = Writer().le16(0x4000).le16(0x2000);
    // The last argument replaces the real length in the chunk header. At 2 bytes a frame it
    // promises over a billion frames, while 4 bytes follow, so the result must be sized by the
    // bytes present.
    const Bytes file = riff({wavChunk("fmt ", fmtBody(1, 1, 44100, 16)), wavChunk("data", data, 0x7FFFFF00)});
    std::vector<float> samples;
    parseWav(file.size(), file.data(), samples, nullptr, nullptr);
    EXPECT_EQ(samples, (std::vector<float>{0.5f, 0.25f}));
}

TEST_F(ParseWav, RejectsOtherFormats)
{
    // Covers input shorter than a four-byte tag, including none at all, and tags that nearly
    // match: "RIFX", and lower-case "form" and "riff", which show that case matters.
    const std::vector<std::string> inputs = {"", "R", "RIF", "RIFX0000WAVE", "OggS....", "form0000AIFF", "riff"};
    for (const std::string& input : inputs)
    {
        std::vector<float> samples;
        try
        {
            parseWav(input.size(), input.data(), samples, nullptr, nullptr);
            ADD_FAILURE() << "accepted '" << input << "'";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), "parseWav UNKNOWN FORMAT") << input;
        }
    }
    std::vector<float> samples;
    // A null pointer is refused even though the size claims 4 bytes.
    EXPECT_THROW(parseWav(4, nullptr, samples, nullptr, nullptr), std::runtime_error);
}

TEST_F(ParseWav, PassesOnTheReadersErrors)
{
    const Bytes file = riff({wavChunk("data", Writer().le16(1))});
    std::vector<float> samples;
    try
    {
        parseWav(file.size(), file.data(), samples, nullptr, nullptr);
        ADD_FAILURE() << "accepted a WAV without a format chunk";
    }
    catch (const TakAudioFiles::Exception& e)
    {
        // The reader's own exception type and text arrive unchanged, not as the unknown-format
        // error.
        EXPECT_STREQ(e.what(), "Invalid WAV file (missing format chunk)");
    }
}

TEST(RawByteReader, CopiesOnlyBytesBelowItsSize)
{
    const char bytes[] = {'a', 'b', 'c', 'd'};
    cRawByteReader reader(bytes, 4);
    char out[8] = {};
    EXPECT_EQ(reader.read(1, 2, out), 2u);
    EXPECT_EQ(std::string(out, 2), "bc");
    // Asks for 8 bytes at offset 2 of 4, so the count is cut to the 2 that remain.
    EXPECT_EQ(reader.read(2, 8, out), 2u);
    EXPECT_EQ(std::string(out, 2), "cd");
    EXPECT_EQ(reader.read(4, 1, out), 0u);
    // An offset past the end must give 0; computing 4 - 100 in unsigned arithmetic would wrap to a
    // huge count.
    EXPECT_EQ(reader.read(100, 1, out), 0u);
}

TEST(ResourceTexts, LabelsAndSeparators)
{
    EXPECT_EQ(resourceAsString("app", "Scripts/Boot.lua"), "app:Scripts/Boot.lua");
    EXPECT_EQ(resourceAsString("app", nullptr), "app:NULL");
    // Without a domain the path is left out as well, whereas a null path still keeps its domain.
    EXPECT_EQ(resourceAsString(nullptr, "x"), "NULL");
    EXPECT_EQ(resourceAsString("", ""), ":");
    // The forward slashes are expected back unchanged, despite the function's name.
    EXPECT_EQ(toBackslashes(u"/a/b/c.txt"), u"/a/b/c.txt");
}
