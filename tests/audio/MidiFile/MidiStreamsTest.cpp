/*
 * Tests the byte layer under the MIDI file code: sources that read from memory or hex text, sinks
 * that append to a vector, and variable-length quantities on top of both. Sources share one
 * interface and must agree on size, position and behaviour at the end. Quantities are read from
 * bytes and written back, so the two directions check each other.
 */
#include "MidiFile/MidiFile.h"
#include "MidiFile/MidiStreams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct sHexCase
{
    const char* fText;
    std::vector<uint8_t> fBytes;
};

// Drains a source and checks on the way that peeking shows the byte the next read returns, without
// moving on.
std::vector<uint8_t> readAll(iMidiParserReadStream& ioSource)
{
    std::vector<uint8_t> out;
    while (ioSource.getPosition() < ioSource.getSize())
    {
        const uint8_t peeked = ioSource.peekByte();
        out.push_back(ioSource.readByte());
        EXPECT_EQ(peeked, out.back());
    }
    return out;
}

struct sVarLenCase
{
    std::vector<uint8_t> fBytes;
    bool fOk;
    // Compared only when the read succeeds.
    uint32_t fValue;
};

} // namespace

TEST(MidiStreams, HexTextDecodesEitherCaseAndOddOrForeignCharacters)
{
    // Size counts decoded bytes, so an odd last character adds nothing. In "g00 " the foreign high
    // digit gives F0, while the space as low digit turns the whole second byte into FF.
    const sHexCase kCases[] = {
        {"4d54", {0x4D, 0x54}},
        {"4D54", {0x4D, 0x54}},
        {"4D5", {0x4D}},           // an odd last character is ignored
        {"", {}},
        {"0aFf", {0x0A, 0xFF}},
        {"z1", {0xF1}},            // a foreign high digit reads as F
        {"1z", {0xFF}},            // a foreign low digit makes the byte FF
        {"g00 ", {0xF0, 0xFF}},
    };
    for (const sHexCase& c : kCases)
    {
        SCOPED_TRACE(c.fText);
        cMidiParserReadTextMem source(c.fText);
        EXPECT_EQ(source.getSize(), c.fBytes.size());
        EXPECT_EQ(readAll(source), c.fBytes);
        EXPECT_EQ(source.getPosition(), source.getSize());
    }
}

TEST(MidiStreams, ReadingAtTheEndGivesZeroAndStays)
{
    const uint8_t bytes[] = {0x12};
    cMidiParserReadStreamMem memory(bytes, 1);
    cMidiParserReadTextMem text("12");
    // A null text must act as an empty one.
    cMidiParserReadTextMem none(nullptr);
    // Reads past the end must leave the position at 1; otherwise a loop comparing position with
    // size could run on.
    for (iMidiParserReadStream* source : {static_cast<iMidiParserReadStream*>(&memory),
                                          static_cast<iMidiParserReadStream*>(&text)})
    {
        EXPECT_EQ(source->readByte(), 0x12);
        EXPECT_EQ(source->peekByte(), 0);
        EXPECT_EQ(source->readByte(), 0);
        EXPECT_EQ(source->getPosition(), 1u);
    }
    EXPECT_EQ(none.getSize(), 0u);
    EXPECT_EQ(none.readByte(), 0);
}

TEST(MidiStreams, WritersAppendBytesOrUpperCaseHex)
{
    // Both vectors start with content, to show that the sinks append and don't clear.
    std::vector<uint8_t> bytes{0x01};
    std::vector<char> text{'x', 'y'};
    cMidiParserWriteStreamMem byteSink(bytes);
    cMidiParserWriteTextMem textSink(text);
    for (const uint8_t byte : {0x4D, 0xAB, 0x00})
    {
        EXPECT_EQ(byteSink.writeByte(byte), 1);
        EXPECT_EQ(textSink.writeByte(byte), 1);
    }
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x01, 0x4D, 0xAB, 0x00}));
    EXPECT_EQ(std::string(text.begin(), text.end()), "xy4DAB00");
    // The count includes what was there before: 1 + 3 bytes here, and 8 characters, two to a byte,
    // in the text sink.
    EXPECT_EQ(byteSink.getBytesWritten(), 4u);
    EXPECT_EQ(textSink.getBytesWritten(), 4u);
}

TEST(MidiVarLen, ReadsUpToFourBytesAndRefusesLongerOrTruncatedOnes)
{
    // Each byte gives seven bits, high ones first, and a set top bit means another follows: 0x81
    // 0x00 is 1 * 128 + 0 = 0x80. Four bytes hold 28 bits, hence the largest value 0x0FFFFFFF.
    const sVarLenCase kCases[] = {
        {{0x00}, true, 0},
        {{0x7F}, true, 0x7F},
        {{0x81, 0x00}, true, 0x80},
        {{0xC0, 0x00}, true, 0x2000},
        {{0xFF, 0xFF, 0x7F}, true, 0x1FFFFF},
        {{0xFF, 0xFF, 0xFF, 0x7F}, true, 0x0FFFFFFF},
        {{0x80, 0x80, 0x80, 0x80, 0x00}, false, 0}, // five bytes
        {{0x81}, false, 0},                         // runs past the data
        {{}, false, 0},
    };
    for (const sVarLenCase& c : kCases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.fBytes));
        cMidiParserReadStreamMem source(c.fBytes.data(), static_cast<uint32_t>(c.fBytes.size()));
        uint32_t value = 0;
        EXPECT_EQ(readMidiVarLen(source, source.getSize(), value), c.fOk);
        if (c.fOk)
        {
            EXPECT_EQ(value, c.fValue);
            std::vector<uint8_t> written;
            cMidiParserWriteStreamMem sink(written);
            // The accepted cases use the shortest form, so writing the value must return the same
            // bytes.
            writeMidiVarLen(sink, value);
            EXPECT_EQ(written, c.fBytes);
        }
    }
    // A limit inside the data stops the read as the data's end would.
    const uint8_t twoBytes[] = {0x81, 0x00};
    cMidiParserReadStreamMem limited(twoBytes, 2);
    uint32_t value = 0;
    // The first byte asks for another, which exists in the data but lies beyond the limit of 1.
    EXPECT_FALSE(readMidiVarLen(limited, 1, value));
}

TEST(MidiVarLen, WritesNegativeAsZeroAndClampsAboveFourBytes)
{
    // 0x10000000 is the first value that needs a fifth byte, so it is written as the largest
    // four-byte one. The 64-bit type lets negative values and the full unsigned 32-bit range reach
    // the same function.
    const std::pair<int64_t, std::vector<uint8_t>> kCases[] = {
        {-1, {0x00}},
        {-2147483648LL, {0x00}},
        {0x10000000, {0xFF, 0xFF, 0xFF, 0x7F}},
        {0xFFFFFFFFLL, {0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const auto& [value, bytes] : kCases)
    {
        SCOPED_TRACE(value);
        std::vector<uint8_t> written;
        cMidiParserWriteStreamMem sink(written);
        writeMidiVarLen(sink, value);
        EXPECT_EQ(written, bytes);
    }
}
