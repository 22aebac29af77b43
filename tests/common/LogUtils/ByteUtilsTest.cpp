/*
 * Checks bounded little-endian reads and writes, UTF-8 decoding and CRC-32 accumulation on small
 * byte arrays. The read and write tests share a fixture that captures trace lines: a call that
 * fits returns the advanced cursor, while one that does not must throw, leave its output as it was
 * and log the failure. Since the trace check counts lines, it has to follow exactly one throw. The
 * decoder and checksum tests need no trace and run through tables of inputs and expected results.
 */
#include "TraceCapture.h"

#include "LogUtils/ByteUtils.h"
#include "LogUtils/KWException.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace PevrelTest;

namespace {

// Takes ints so that character literals and values above 0x7F can be mixed in a list; the cast
// keeps the low 8 bits.
std::vector<uint8_t> bytes(std::initializer_list<int> values)
{
    std::vector<uint8_t> out;
    for (int v : values)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}

// Only a view of the literal, without a length: callers work out the end themselves.
const uint8_t* text(const char* s)
{
    return reinterpret_cast<const uint8_t*>(s);
}

} // namespace

class ByteReaderTest : public cTraceFixture
{
protected:
    void SetUp() override
    {
        cTraceFixture::SetUp();
        // The banner has to be taken out first, as the tests count the lines in fLines from zero.
        consumeBanner();
    }

    /// The end-of-data throw leaves the site line, the stack and the message.
    void expectEofTrace()
    {
        // An ASSERT, because the checks below index three lines and would read past a shorter
        // list.
        ASSERT_EQ(fLines.size(), 3u);
        // rfind() with position 0 can match only at the start, which makes this a prefix test.
        // What follows "thrown at " depends on the place of the throw, so only the source file
        // name is looked for in it.
        EXPECT_EQ(fLines[0].rfind(threadPrefix() + "  Exception xEOFException() thrown at ", 0), 0u) << fLines[0];
        EXPECT_NE(fLines[0].find("ByteUtils.cpp:"), std::string::npos);
        EXPECT_EQ(fLines[1].rfind(threadPrefix() + "  traceStack\r\n", 0), 0u);
        EXPECT_EQ(fLines[2], traceLine("End of file error", 1));
    }
};

TEST_F(ByteReaderTest, ReadUInt32AtTheEndOfData)
{
    const std::vector<uint8_t> data = bytes({0x99, 0x78, 0x56, 0x34, 0x12});
    uint32_t value = 0;
    // Starting at offset 1, the bytes 78 56 34 12 give 0x12345678, low byte first. The read ends
    // exactly on the end pointer, which is still allowed.
    EXPECT_EQ(readUInt32LE(data.data() + 1, data.data() + 5, value), data.data() + 5);
    EXPECT_EQ(value, 0x12345678u);
    EXPECT_EQ(readUInt32LE(data.data(), data.data() + 5, value), data.data() + 4);
    EXPECT_EQ(value, 0x34567899u);
    EXPECT_TRUE(fLines.empty());

    // A recognisable value shows that a failed read stores nothing, even with three of the four
    // bytes present.
    value = 0xDEADBEEF;
    EXPECT_THROW(readUInt32LE(data.data() + 2, data.data() + 5, value), xEOFException);
    EXPECT_EQ(value, 0xDEADBEEFu);
    expectEofTrace();

    // The next two throws add their own lines, so the trace is not checked again after them.
    fLines.clear();
    EXPECT_THROW(readUInt32LE(data.data() + 5, data.data() + 5, value), xEOFException);
    // The distance to the end is -3 here; taken as an unsigned count it would pass for plenty of
    // room.
    EXPECT_THROW(readUInt32LE(data.data() + 5, data.data() + 2, value), xEOFException); // cursor past end
    EXPECT_EQ(value, 0xDEADBEEFu);
}

TEST_F(ByteReaderTest, ReadUInt64IsLowWordFirst)
{
    const std::vector<uint8_t> data = bytes({0x01, 0, 0, 0, 0x02, 0, 0, 0});
    TakFiles::UInt64HiLo value;
    EXPECT_EQ(readUInt64HiLo(data.data(), data.data() + 8, value), data.data() + 8);
    EXPECT_EQ(value.hi, 2u);
    EXPECT_EQ(value.lo, 1u);
    EXPECT_EQ(value.value(), 0x0000000200000001ull);

    TakFiles::UInt64HiLo untouched(7, 9);
    // Seven bytes hold the whole low word but not the high one. Neither half may be stored, so the
    // old pair 7, 9 has to survive.
    EXPECT_THROW(readUInt64HiLo(data.data(), data.data() + 7, untouched), xEOFException);
    EXPECT_EQ(untouched, TakFiles::UInt64HiLo(7, 9));
    expectEofTrace();
}

TEST_F(ByteReaderTest, WriteUInt32ChecksBeforeWriting)
{
    std::vector<uint8_t> data(6, 0xAA);
    // The write fills the last four bytes up to the end; the two 0xAA in front show that nothing
    // before the cursor changes.
    EXPECT_EQ(writeUInt32LE(data.data() + 2, data.data() + 6, 0x12345678u), data.data() + 6);
    EXPECT_EQ(data, bytes({0xAA, 0xAA, 0x78, 0x56, 0x34, 0x12}));

    std::vector<uint8_t> small(3, 0xAA);
    EXPECT_THROW(writeUInt32LE(small.data(), small.data() + 3, 0x01020304u), xEOFException);
    // All three bytes keep 0xAA, so room is checked for the whole word and no partial write is
    // left behind.
    EXPECT_EQ(small, bytes({0xAA, 0xAA, 0xAA}));
    expectEofTrace();
}

TEST(Utf8Decode, ResultsAndCursors)
{
    // On anything but Ok, sourceStop is the start of the sequence that could not be delivered, not
    // the offending byte inside it: "bad third" stops at 0, and "cut at end" at 1, just after the
    // 'a'.
    struct Case
    {
        const char* name;
        std::vector<uint8_t> source;
        size_t targetRoom;
        Utf8Result result;
        size_t sourceStop;               // offset of the source cursor afterwards
        std::vector<uint32_t> codePoints; // written to the target
    };
    // Three rows fix which result wins. "cut illegal at end" is SourceExhausted, as the length
    // announced by the lead byte is checked before legality; "illegal beats full target" is
    // Illegal, as legality is checked before target room. "edges" takes the lowest and highest
    // values around the length changes and the surrogate gap.
    const Case cases[] = {
        {"empty", {}, 4, Utf8Result::Ok, 0, {}},
        {"ascii", bytes({'a', 'b'}), 4, Utf8Result::Ok, 2, {'a', 'b'}},
        {"two three four", bytes({0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}), 4, Utf8Result::Ok, 9,
         {0xE9, 0x20AC, 0x1F600}},
        {"highest", bytes({0xF4, 0x8F, 0xBF, 0xBF}), 1, Utf8Result::Ok, 4, {0x10FFFF}},
        {"edges", bytes({0x7F, 0xC2, 0x80, 0xE0, 0xA0, 0x80, 0xED, 0x9F, 0xBF, 0xEE, 0x80, 0x80}), 5, Utf8Result::Ok,
         12, {0x7F, 0x80, 0x800, 0xD7FF, 0xE000}},
        {"overlong two", bytes({'x', 0xC0, 0x80}), 4, Utf8Result::Illegal, 1, {'x'}},
        {"overlong C1", bytes({0xC1, 0xBF}), 4, Utf8Result::Illegal, 0, {}},
        {"overlong three", bytes({0xE0, 0x80, 0x80}), 4, Utf8Result::Illegal, 0, {}},
        {"overlong four", bytes({0xF0, 0x8F, 0xBF, 0xBF}), 4, Utf8Result::Illegal, 0, {}},
        {"surrogate", bytes({0xED, 0xA0, 0x80}), 4, Utf8Result::Illegal, 0, {}},
        {"above U+10FFFF", bytes({0xF4, 0x90, 0x80, 0x80}), 4, Utf8Result::Illegal, 0, {}},
        {"F5", bytes({0xF5, 0x80, 0x80, 0x80}), 4, Utf8Result::Illegal, 0, {}},
        {"lone continuation", bytes({'a', 0x80, 'b'}), 4, Utf8Result::Illegal, 1, {'a'}},
        {"five bytes", bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), 4, Utf8Result::Illegal, 0, {}},
        {"six bytes", bytes({0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}), 4, Utf8Result::Illegal, 0, {}},
        {"bad second", bytes({0xC3, 0x41}), 4, Utf8Result::Illegal, 0, {}},
        {"bad third", bytes({0xE2, 0x82, 0x41}), 4, Utf8Result::Illegal, 0, {}},
        {"bad fourth", bytes({0xF0, 0x9F, 0x98, 0xC0}), 4, Utf8Result::Illegal, 0, {}},
        {"cut at end", bytes({'a', 0xE2, 0x82}), 4, Utf8Result::SourceExhausted, 1, {'a'}},
        {"cut illegal at end", bytes({0xF8, 0x88}), 4, Utf8Result::SourceExhausted, 0, {}},
        {"target full", bytes({'a', 0xC3, 0xA9}), 1, Utf8Result::TargetExhausted, 1, {'a'}},
        {"no target", bytes({'a'}), 0, Utf8Result::TargetExhausted, 0, {}},
        {"illegal beats full target", bytes({'a', 0x80}), 1, Utf8Result::Illegal, 1, {'a'}},
    };
    for (const Case& c : cases)
    {
        // Each row must give the same result in both modes, surrogates included.
        for (bool strict : {true, false})
        {
            SCOPED_TRACE(testing::Message() << c.name << (strict ? " strict" : " lenient"));
            // The extra slot lies just behind the target end handed to the decoder. Its filler is
            // above 0x10FFFF, so no valid code point could be mistaken for it.
            std::vector<uint32_t> target(c.targetRoom + 1, 0xFFFFFFFF);
            const uint8_t* source = c.source.data();
            uint32_t* out = target.data();
            const Utf8Result result =
                decodeUtf8(source, c.source.data() + c.source.size(), out, target.data() + c.targetRoom, strict);
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(static_cast<size_t>(source - c.source.data()), c.sourceStop);
            EXPECT_EQ(std::vector<uint32_t>(target.data(), out), c.codePoints);
            EXPECT_EQ(target[c.targetRoom], 0xFFFFFFFFu); // nothing beyond the target end
        }
    }
}

TEST(Crc32, KnownValuesAndChaining)
{
    struct Case
    {
        const char* input;
        uint32_t previous;
        uint32_t expected;
    };
    // The two empty inputs show that no data returns the previous checksum unchanged; 0 is the
    // value to start with.
    const Case cases[] = {
        {"", 0, 0},
        {"", 0x12345678u, 0x12345678u},
        {"123456789", 0, 0xCBF43926u},
        {"a", 0, 0xE8B7BE43u},
        {"The quick brown fox jumps over the lazy dog", 0, 0x414FA339u},
    };
    for (const Case& c : cases)
    {
        const size_t length = std::char_traits<char>::length(c.input);
        EXPECT_EQ(accumulateCrc32(text(c.input), text(c.input) + length, c.previous), c.expected) << c.input;
    }

    const uint8_t* all = text("123456789");
    // Splits 0 and 9 leave one part empty. For the others, the first result goes straight in as
    // the previous value, and the total must equal that of one pass.
    for (int split = 0; split <= 9; ++split)
    {
        const uint32_t first = accumulateCrc32(all, all + split, 0);
        EXPECT_EQ(accumulateCrc32(all + split, all + 9, first), 0xCBF43926u) << split;
    }
}
