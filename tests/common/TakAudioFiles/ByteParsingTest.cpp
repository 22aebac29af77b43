/*
 * Checks the byte decoding helpers: fixed-width fields read in either byte order, ten-byte
 * extended floats turned into integers, and a byte source over memory. The field readers advance a
 * shared cursor towards an end pointer, so the order of the calls decides which bytes each one
 * sees. Failed field reads and out-of-range numbers surface as exceptions, while the memory source
 * reports a short count instead.
 */
#include "TakAudioFiles/TakAudioFiles.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace TakAudioFiles;

TEST(ByteParsing, FieldReadersAndTheEndOfTheBytes)
{
    const uint8_t bytes[] = {0x52, 0x49, 0x46, 0x46, 0x01, 0x02};
    const uint8_t* end = bytes + sizeof bytes;
    const uint8_t* cursor = bytes;
    EXPECT_EQ(readUInt32BE(cursor, end), 0x52494646u);  // "RIFF"
    EXPECT_EQ(readUInt16LE(cursor, end), 0x0201u);
    EXPECT_EQ(cursor, end);
    // Rewound to read the same bytes with the orders swapped: 52 49 46 46 taken low byte first
    // gives 0x46464952.
    cursor = bytes;
    EXPECT_EQ(readUInt32LE(cursor, end), 0x46464952u);
    EXPECT_EQ(readUInt16BE(cursor, end), 0x0102u);

    // A value that would pass the end fails and leaves the cursor where it was.
    using Reader = uint32_t (*)(const uint8_t*&, const uint8_t*);
    const struct
    {
        Reader read;
        size_t width;
    } readers[] = {
        {[](const uint8_t*& c, const uint8_t* e) -> uint32_t { return readUInt16LE(c, e); }, 2},
        {[](const uint8_t*& c, const uint8_t* e) -> uint32_t { return readUInt16BE(c, e); }, 2},
        {readUInt32LE, 4},
        {readUInt32BE, 4},
    };
    for (const auto& r : readers)
        for (size_t available = 0; available < r.width; ++available)
        {
            // Every attempt restarts at the front, so comparing the cursor with bytes afterwards
            // shows that the failed read did not move it.
            cursor = bytes;
            try
            {
                r.read(cursor, bytes + available);
                ADD_FAILURE() << r.width << " " << available;
            }
            catch (const Exception& e)
            {
                EXPECT_STREQ(e.what(), "End of file error");
                EXPECT_EQ(cursor, bytes);
            }
        }
    // One byte is left. Both two-byte reads fail, and the one-byte read after them still finds
    // that byte, so neither failure consumed it.
    cursor = bytes + 5;
    EXPECT_THROW(readUInt16BE(cursor, end), Exception);
    EXPECT_THROW(readBytes(cursor, end, 2), Exception);
    EXPECT_EQ(readBytes(cursor, end, 1), bytes + 5);
}

TEST(ByteParsing, ExtendedToInt)
{
    struct Case
    {
        uint8_t bytes[10];
        int32_t expected;
    };
    // The exponent is biased by 0x3FFF. For 44100, 0x400E - 0x3FFF = 15, so the integer part is
    // the top 16 bits of the mantissa, 0xAC44 = 44100.
    const Case cases[] = {
        {{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 44100},
        {{0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}, 48000},
        {{0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, -44100},
        {{0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, 1},
        {{0x3F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 1},  // 1.999…: integer part
        {{0x3F, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0}, 0},                        // 0.5
        {{0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 1}, 0},                        // denormal
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {{0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},                              // negative zero
        {{0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, -1},                       // infinity
        {{0x7F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0}, -1},                       // not a number
        {{0x40, 0x1E, 0x80, 0, 0, 0, 0, 0, 0, 0}, INT32_MIN},                // 2^31 wraps as a 32-bit value
        {{0x40, 0x1E, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, -1},              // 2^32 - 1
        {{0xC0, 0x1E, 0x80, 0, 0, 0, 0, 0, 0, 0}, INT32_MIN},                // -2^31
    };
    for (const Case& c : cases)
        EXPECT_EQ(extendedToInt(c.bytes), c.expected);

    // The exponent is 0x401F - 0x3FFF = 32, which needs 33 integer bits, one more than the largest
    // accepted cases above.
    const uint8_t tooLarge[10] = {0x40, 0x1F, 0x80, 0, 0, 0, 0, 0, 0, 0};  // 2^32
    try
    {
        extendedToInt(tooLarge);
        ADD_FAILURE();
    }
    catch (const Exception& e)
    {
        EXPECT_STREQ(e.what(), "Invalid AIFF file (usupported data format)");
    }
}

TEST(ByteParsing, MemoryByteReader)
{
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    MemoryByteReader reader(bytes, sizeof bytes);
    uint8_t out[8] = {};
    EXPECT_EQ(reader.read(1, 3, out), 3u);
    EXPECT_EQ(std::memcmp(out, bytes + 1, 3), 0);
    EXPECT_EQ(reader.read(3, 8, out), 2u);
    EXPECT_EQ(out[1], 5);
    EXPECT_EQ(reader.read(5, 1, out), 0u);
    // In 32 bits this offset plus one would wrap to 0 and look as if it lay inside the five bytes.
    EXPECT_EQ(reader.read(0xFFFFFFFF, 1, out), 0u);
    // A null pointer reads as an empty source, whatever length is stated with it.
    MemoryByteReader empty(nullptr, 10);
    EXPECT_EQ(empty.read(0, 4, out), 0u);
}
