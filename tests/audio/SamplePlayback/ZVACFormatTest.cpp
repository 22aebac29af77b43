// The ZVAC header, block table and tables, opened from hand-made bytes.
// Hand fixtures carry their decoded values worked out by hand in comments;
// they pin the byte orders, the index-byte order and both form-1 payload
// rules independently of the test encoder.
#include "SamplePlayback/ZVACFormat.h"

#include "../../common/LogUtils/TraceCapture.h"
#include "LogUtils/KWException.h"
#include "ZVACTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace SampleTest;

namespace {

// Without iPrefix a null stream is passed, so header, table and blocks all come from iMain; with
// it, the constructor takes the header and table from the prefix. A refused file leaves the
// constructor as an exception, so a caller gets either a complete object or a throw.
std::unique_ptr<cAEZVACStreamData> open(const std::string& iMain, const std::string* iPrefix = nullptr)
{
    return std::make_unique<cAEZVACStreamData>(streamOf(iMain), iPrefix ? streamOf(*iPrefix) : nullptr);
}

/// Sets a 32-bit field at a byte position in one byte order.
std::string patched(std::string iBytes, size_t iAt, uint32_t iValue, bool iBigEndian)
{
    // Big-endian puts the top byte first, little-endian the lowest: 0x3a5920b4 is stored as 3a 59
    // 20 b4 or as b4 20 59 3a. The string must hold four bytes from iAt on.
    for (int i = 0; i < 4; ++i)
        iBytes[iAt + size_t(i)] = char(iValue >> (iBigEndian ? 24 - 8 * i : 8 * i));
    return iBytes;
}

/// Keeps the traces of refused files off the console.
class ZVACOpen : public PevrelTest::cTraceFixture
{
};

} // namespace

TEST(ZVACTables, EveryEntryIsTheDoubleEvaluationRoundedToFloat)
{
    const float* scale = zvacScaleTable();
    const float* start = zvacStartTable();
    for (int i = 0; i < 256; ++i)
    {
        SCOPED_TRACE(i);
        // Index 30 is the neutral point, with an exponent of 0 and a scale of 1. Ten steps double
        // or halve the value: index 0 gives 2^-3, whose reciprocal is the 8 checked below.
        const double power = std::exp2(double(i - 30) / 10.0);
        // The power is rounded to float before the division, and the division is done in float.
        // Dividing in double and rounding once at the end could differ in the last bit, which the
        // comparison of bits would show.
        EXPECT_EQ(bitsOf(scale[i]), bitsOf(1.0f / float(power)));
        // Index 0 is a positive zero; comparing bits also tells it from a negative one. Indices 1
        // to 127 run from -1 towards zero, and 128 to 255 run from 2^-16 up to 1, so the
        // magnitudes are spaced evenly in the exponent: 127 steps cover 16 octaves.
        double expected = 0.0;
        if (i >= 1 && i <= 127)
            expected = -std::exp2(double(128 - i) * (16.0 / 127.0) - 16.0);
        else if (i >= 128)
            expected = std::exp2(double(i - 128) * (16.0 / 127.0) - 16.0);
        EXPECT_EQ(bitsOf(start[i]), bitsOf(float(expected)));
    }
    EXPECT_EQ(scale[30], 1.0f);
    EXPECT_EQ(scale[0], 8.0f);
    EXPECT_EQ(start[1], -1.0f);
    EXPECT_EQ(start[128], std::ldexp(1.0f, -16));
    EXPECT_EQ(start[255], 1.0f);
}

TEST(ZVACTables, KindsGiveWidthsOffsetsAndSubBlockSizes)
{
    EXPECT_EQ(zvacSubBlockBytes(4, 0), 34);
    EXPECT_EQ(zvacSubBlockBytes(3, 9), 132);
    // Two kinds of 0 take no bytes at all. The fixtures below use such entries for blocks without
    // a payload.
    EXPECT_EQ(zvacSubBlockBytes(0, 0), 0);
    EXPECT_EQ(zvacCodeOffset(2), 31.5f);
    EXPECT_EQ(zvacStepFactor(9), 1.0f / 256.0f);
    EXPECT_EQ(zvacPrediction(7), eZVACPrediction::kDoubleRunningSum);
}

TEST_F(ZVACOpen, ReadsBothFormsFromHandBytes)
{
    // The header takes 32 bytes and the single 16-byte entry ends at 48, where the data starts.
    // With 68 payload bytes the file is 116 bytes long.
    const auto mono = open(handForm1Mono());
    EXPECT_TRUE(mono->isMono());
    EXPECT_EQ(mono->sampleRate(), 48000.0f);
    EXPECT_EQ(mono->frameCount(), 100);
    EXPECT_EQ(mono->blockCount(), 1);
    EXPECT_EQ(mono->tableOffset(), 32);
    EXPECT_EQ(mono->dataOffset(), 48);
    // Table before the payload: the file's length - the data offset.
    EXPECT_EQ(mono->payloadSize(), 68);
    EXPECT_EQ(mono->block(0).fLevel, 0.5f);
    EXPECT_EQ(mono->block(0).fKindA, 1);
    EXPECT_EQ(mono->block(0).fKindB, 0);
    EXPECT_EQ(mono->block(0).fBytes, 68);
    EXPECT_EQ(mono->block(0).fState.load(), kZVACNotRequested);

    const auto stereo = open(handForm2Stereo());
    EXPECT_FALSE(stereo->isMono());
    EXPECT_EQ(stereo->sampleRate(), 44100.0f);
    EXPECT_EQ(stereo->frameCount(), 2049);
    EXPECT_EQ(stereo->blockCount(), 2);
    // In this file the payload lies in front of the table: 296 + 50 = 346.
    EXPECT_EQ(stereo->tableOffset(), 346);
    EXPECT_EQ(stereo->dataOffset(), 296);
    EXPECT_EQ(stereo->payloadSize(), 50);
    EXPECT_EQ(stereo->block(0).fSpare, 1.0f);
    EXPECT_EQ(stereo->block(1).fSpare, 2.0f);
    // A block's size is the distance to the next block's offset, and the last block runs to the
    // end of the payload. Both offsets are 0 here, so block 0 gets 0 - 0 = 0 bytes and block 1
    // gets 50 - 0 = 50.
    EXPECT_EQ(stereo->block(0).fBytes, 0);
    EXPECT_EQ(stereo->block(1).fBytes, 50);
    EXPECT_EQ(stereo->block(1).fKindB, 2);
    // Equal levels: the earlier block is the loudest.
    EXPECT_EQ(stereo->loudestBlock(), 0);
}

TEST_F(ZVACOpen, Form1WithTheTableAfterThePayloadEndsThePayloadAtTheTable)
{
    // Data at 32, 40 payload bytes, table at 72; the file's tail is ignored.
    cBytes b(true);
    b.u32(0x3a5920b2).u32(2).u32(2048).u32(0).u32(0).f32(22050.0f).u32(72).u32(32);
    b.fill(40, 0);
    b.f32(0.0f).f32(1.0f).u32(0).bytes({1, 1, 0, 0});
    b.fill(100, 0);
    const auto data = open(b.fBytes);
    // The size is table minus data, 72 - 32 = 40. Measuring to the end of the file would give 188
    // - 32 = 156 and hand the tail to the last block.
    EXPECT_EQ(data->payloadSize(), 40);
    EXPECT_EQ(data->blockCount(), 1);
    EXPECT_EQ(data->block(0).fBytes, 40);
}

TEST_F(ZVACOpen, TwinsInBothFormsGiveEqualStates)
{
    // The form-2 file's fields in form 1, table after the payload so that the
    // payload size (table - data) is the same 50 bytes.
    cBytes b(true);
    b.u32(0x3a5920b2).u32(2).u32(2049).u32(0).u32(0).f32(44100.0f).u32(82).u32(32).fill(50, 0x11);
    b.f32(1.0f).f32(0.25f).u32(0).bytes({0, 0, 0, 0});
    b.f32(2.0f).f32(0.25f).u32(0).bytes({0, 2, 0, 0});
    const auto one = open(b.fBytes);
    const auto two = open(handForm2Stereo());
    EXPECT_EQ(one->isMono(), two->isMono());
    EXPECT_EQ(one->sampleRate(), two->sampleRate());
    EXPECT_EQ(one->frameCount(), two->frameCount());
    EXPECT_EQ(one->payloadSize(), two->payloadSize());
    EXPECT_EQ(one->loudestBlock(), two->loudestBlock());
    ASSERT_EQ(one->blockCount(), two->blockCount());
    for (int32_t i = 0; i < one->blockCount(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(one->block(i).fSpare, two->block(i).fSpare);
        EXPECT_EQ(one->block(i).fLevel, two->block(i).fLevel);
        EXPECT_EQ(one->block(i).fOffset, two->block(i).fOffset);
        EXPECT_EQ(one->block(i).fBytes, two->block(i).fBytes);
        EXPECT_EQ(one->block(i).fKindA, two->block(i).fKindA);
        EXPECT_EQ(one->block(i).fKindB, two->block(i).fKindB);
    }
}

TEST_F(ZVACOpen, WithAPrefixReadsNoByteOfTheMainFile)
{
    const std::string file = handForm1Mono();
    // 48 bytes are exactly the header and the one table entry, the least a prefix of this file can
    // hold and still be opened.
    const std::string prefix = file.substr(0, 48);
    auto main = streamOf(file);
    auto pre = streamOf(prefix);
    cAEZVACStreamData data(main, pre);
    EXPECT_EQ(main->fRead.load(), 0);
    EXPECT_EQ(pre->fRead.load(), 48);
    // The size comes from the main file's length, 116 - 48 = 68, although no byte of it has been
    // read. The prefix's own length would give 48 - 48 = 0.
    EXPECT_EQ(data.payloadSize(), 68);
    // The block lies past the prefix: it comes from the main file.
    EXPECT_EQ(data.LoadBlock(0), cAEZVACStreamData::eLoad::kLoaded);
    EXPECT_EQ(main->fRead.load(), 68);
    EXPECT_EQ(data.LoadBlock(0), cAEZVACStreamData::eLoad::kAlreadyLoaded);

    // A prefix that holds the block serves it.
    auto main2 = streamOf(file);
    auto whole = streamOf(file);
    cAEZVACStreamData covered(main2, whole);
    covered.LoadBlock(0);
    EXPECT_EQ(main2->fRead.load(), 0);
    EXPECT_EQ(covered.payload()[0], 0x88);
}

TEST_F(ZVACOpen, BlockCountsFollowTheFrameCount)
{
    struct sCountCase
    {
        uint32_t fFrames;
        int32_t fBlocks;
    };
    // The count is the frame count divided by 2048 and rounded up, so the cases sit on both sides
    // of each boundary. An empty sample is valid and has no blocks.
    const sCountCase cases[] = {{0, 0}, {1, 1}, {2048, 1}, {2049, 2}, {4096, 2}, {4097, 3}};
    for (const sCountCase& c : cases)
    {
        SCOPED_TRACE(c.fFrames);
        // Table before the payload with room for three entries, blocks empty.
        cBytes b(true);
        // The table starts at 32 and the data at 80, after three entries of 16 bytes. The file
        // ends at 80 too, which makes the payload empty.
        b.u32(0x3a5920b2).u32(1).u32(c.fFrames).u32(0).u32(0).f32(8000.0f).u32(32).u32(80);
        for (int i = 0; i < 3; ++i)
            b.f32(0.0f).f32(float(i)).u32(0).bytes({0, 0, 0, 0});
        auto main = streamOf(b.fBytes);
        cAEZVACStreamData data(main, nullptr);
        EXPECT_EQ(data.blockCount(), c.fBlocks);
        EXPECT_EQ(data.payloadSize(), 0);
        // Only the header, and the table when there are blocks.
        EXPECT_EQ(main->fRead.load(), 32 + 16 * c.fBlocks);
        // The levels rise with the index, so the last block in use is the loudest. If unused
        // entries were read as well, one-block files would answer 2. Without blocks the answer is
        // 0.
        EXPECT_EQ(data.loudestBlock(), std::max(c.fBlocks - 1, 0));
    }
}

TEST_F(ZVACOpen, RefusesEveryBrokenFileWithAClearError)
{
    const std::string good1 = handForm1Mono();
    const std::string good2 = handForm2Stereo();
    struct sBrokenCase
    {
        const char* fWhat;
        std::string fBytes;
        const char* fMessage;
    };
    const char* kFormat = "Invalid data format";
    const char* kEnd = "End of file error (trying to read beyond end of file)";
    // Files that end too early report the end of the file, while values that cannot be right
    // report the format. The offsets are chosen close to the limits: a 16-byte table at 110 would
    // end at 126 in a file of 116 bytes, block offset 69 is one past a payload of 68, and 296 + 83
    // = 379 is one past the table's end at 378. The huge frame count asks for 1048576 entries, a
    // 16 MiB table.
    const sBrokenCase cases[] = {
        {"neither magic", patched(good2, 0, 0x3a5920b4, false), kFormat},
        {"form 2 magic big-endian", patched(good2, 0, 0x3a5920b3, true), kFormat},
        {"no bytes", "", kEnd},
        {"three bytes", good1.substr(0, 3), kEnd},
        {"short form 1 header", good1.substr(0, 31), kEnd},
        {"neither magic, short of 296", std::string(295, 'x'), kEnd},
        {"short form 2 header", good2.substr(0, 295), kEnd},
        {"no channels", patched(good1, 4, 0, true), kFormat},
        {"three channels", patched(good1, 4, 3, true), kFormat},
        {"negative frame count", patched(good1, 8, 0x80000000u, true), kFormat},
        {"zero rate", patched(good1, 20, 0, true), kFormat},
        {"negative rate", patched(good1, 20, bitsOf(-44100.0f), true), kFormat},
        {"infinite rate", patched(good1, 20, bitsOf(INFINITY), true), kFormat},
        {"not-a-number rate", patched(good1, 20, bitsOf(NAN), true), kFormat},
        {"table past the header stream", patched(good1, 24, 110, true), kFormat},
        {"negative table offset", patched(good1, 24, 0xFFFFFFF0u, true), kFormat},
        {"negative data offset", patched(good1, 28, 0xFFFFFFF0u, true), kFormat},
        {"data past the file", patched(good1, 28, 200, true), kFormat},
        {"form 2 payload past the file", patched(good2, 36, 83, false), kFormat},
        {"form 2 negative payload", patched(good2, 36, 0xFFFFFFFFu, false), kFormat},
        {"negative block offset", patched(good1, 40, 0xFFFFFFFFu, true), kFormat},
        {"block offset past the payload", patched(good1, 40, 69, true), kFormat},
        {"decreasing block offsets", patched(patched(good2, 346 + 8, 10, false), 362 + 8, 5, false), kFormat},
        {"kind A 10", [&] { std::string s = good1; s[44] = 10; return s; }(), kFormat},
        {"kind B 255", [&] { std::string s = good2; s[362 + 13] = char(255); return s; }(), kFormat},
        {"huge frame count, no table", patched(good1, 8, 0x7FFFFFFF, true), kFormat},
    };
    for (const sBrokenCase& c : cases)
    {
        SCOPED_TRACE(c.fWhat);
        try
        {
            open(c.fBytes);
            ADD_FAILURE() << "opened";
        }
        catch (const xKWException& e)
        {
            EXPECT_STREQ(e.what(), c.fMessage);
            // This compares pointers, not text. It works because the cases store kFormat itself,
            // and it checks that the exception type matches the message: an end-of-file error must
            // not be a format exception.
            EXPECT_EQ(dynamic_cast<const xKWFormatException*>(&e) != nullptr, c.fMessage == kFormat);
        }
    }
}

TEST_F(ZVACOpen, NeitherMagicReadsTheWholeForm2HeaderFirst)
{
    std::string bytes(400, '\0');
    auto main = streamOf(bytes);
    EXPECT_THROW(cAEZVACStreamData(main, nullptr), xKWFormatException);
    // The 296 bytes are 40 bytes of fields and 256 more. This order of reading is why a file of
    // 295 unknown bytes is refused above with the end-of-file error and not with the format error.
    EXPECT_EQ(main->fRead.load(), 296);
}

TEST_F(ZVACOpen, ALoudestBlockNeedsAGreaterLevel)
{
    struct sLoudCase
    {
        std::vector<float> fLevels;
        int32_t fLoudest;
    };
    // Only a strictly greater level takes over, so the first of several equal maxima wins: in {2,
    // 5, 5, 1} block 1 stays the loudest.
    const sLoudCase cases[] = {
        {{1, 1, 1}, 0}, {{1, 2, 2}, 1}, {{3, 1, 2}, 0}, {{0, 0, 5}, 2}, {{2, 5, 5, 1}, 1},
    };
    for (const sLoudCase& c : cases)
    {
        SCOPED_TRACE(c.fLevels.size());
        const uint32_t blocks = uint32_t(c.fLevels.size());
        cBytes b(false);
        // The table follows the header at 296 and the empty data begins right after the table, so
        // the data offset moves with the number of blocks.
        b.u32(0x3a5920b3).u32(1).u32(blocks * 2048).u32(0).u32(0).f32(44100.0f).u32(296).u32(0);
        b.u32(296 + 16 * blocks).u32(0).fill(256);
        for (float level : c.fLevels)
            b.f32(0.0f).f32(level).u32(0).bytes({0, 0, 0, 0});
        EXPECT_EQ(open(b.fBytes)->loudestBlock(), c.fLoudest);
    }
}

TEST_F(ZVACOpen, RequestsAreMarkedTrimmedAndUnmarked)
{
    cBytes b(false);
    b.u32(0x3a5920b3).u32(1).u32(5 * 2048).u32(0).u32(0).f32(44100.0f).u32(296).u32(0).u32(296 + 80).u32(0).fill(256);
    for (int i = 0; i < 5; ++i)
        b.f32(0.0f).f32(0.0f).u32(0).bytes({0, 0, 0, 0});
    auto data = open(b.fBytes);
    // Both arguments go in as the wanted range and come back as the range left to load, so they
    // are set again before each call.
    int32_t first = 0, blocks = 3;
    EXPECT_TRUE(data->MarkRequested(2, first, blocks));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(blocks, 3);
    // Less urgent: nothing to do. More urgent: lowered. Past the end: trimmed.
    first = 0, blocks = 3;
    // A lower number is more urgent, and a waiting block's state holds its priority. The blocks
    // already stand at 2, so a request at 3 adds nothing.
    EXPECT_FALSE(data->MarkRequested(3, first, blocks));
    first = 1, blocks = kAllBlocks;
    EXPECT_TRUE(data->MarkRequested(1, first, blocks));
    EXPECT_EQ(blocks, 4);
    EXPECT_EQ(data->block(0).fState.load(), 2);
    EXPECT_EQ(data->block(1).fState.load(), 1);
    EXPECT_EQ(data->block(4).fState.load(), 1);
    // Leading loaded blocks are skipped.
    data->LoadBlock(0);
    first = 0, blocks = 2;
    // Block 1 already stands at 1 and still counts: an equal priority is enough for a new request.
    EXPECT_TRUE(data->MarkRequested(1, first, blocks));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(blocks, 1);
    first = 7, blocks = 2;
    EXPECT_FALSE(data->MarkRequested(1, first, blocks));
    // Only blocks still waiting at the given priority go back to not requested. Block 0 lies in
    // the range too, but a loaded block must keep its state.
    data->UnmarkRequested(1, 0, 5);
    EXPECT_EQ(data->block(0).fState.load(), kZVACLoaded);
    EXPECT_EQ(data->block(3).fState.load(), kZVACNotRequested);
}

TEST_F(ZVACOpen, AFailedBlockReadLeavesTheBlockAsItWas)
{
    auto main = streamOf(handForm1Mono());
    cAEZVACStreamData data(main, nullptr);
    main->fFails = true;
    EXPECT_THROW(data.LoadBlock(0), std::runtime_error);
    // The failed read has to give up its claim on the block, or the second LoadBlock below could
    // not read it in.
    EXPECT_EQ(data.block(0).fState.load(), kZVACNotRequested);
    main->fFails = false;
    EXPECT_EQ(data.LoadBlock(0), cAEZVACStreamData::eLoad::kLoaded);
}
