/*
 * Pins down the text format of cache keys by building them, locating their marks and taking them
 * apart again. A file key is "|||", a letter, options, "@@@", a flag F or _, then domain:path. A
 * processed key appends another "|||", letter and options to a complete source key, so steps nest
 * and the last mark belongs to the outermost one. Parsing therefore works from the end.
 */
#include "Resources/Cache/CacheKeys.h"

#include "CacheTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>

namespace {

using PevrelTest::cTraceLines;

TEST(CacheKeys, FileAndProcessedKeysNest)
{
    const std::string bitmap = makeResourceKey(kBitmapResourceKind, "app", "Knob.png", true, "");
    EXPECT_EQ(bitmap, "|||A@@@Fapp:Knob.png");
    EXPECT_EQ(makeResourceKey(kSampleDataResourceKind, "user", "Kits/a.wav", false, "x y"),
              "|||Cx y@@@_user:Kits/a.wav");
    // The lookup key is the part of the file key after "@@@", so it does not depend on the kind or
    // the options.
    EXPECT_EQ(makeResourceLookupKey("app", "Knob.png", true), "Fapp:Knob.png");
    EXPECT_EQ(makeResourceLookupKey("app", "gui/Knob.png", false), "_app:gui/Knob.png");

    const std::string resized = makeProcessedResourceKey(kProcessResize, "100 50", bitmap);
    EXPECT_EQ(resized, "|||A@@@Fapp:Knob.png|||a100 50");
    EXPECT_EQ(makeProcessedResourceKey(kProcessTint, "255 0 0", resized), "|||A@@@Fapp:Knob.png|||a100 50|||f255 0 0");
}

TEST(CacheKeys, MarksAreFoundScanningBackwards)
{
    struct Case
    {
        std::string key;
        int separator;
        int address;
    };
    // The separator is the index where the last "|||" starts, the address the index just after
    // "@@@", and -1 means not found. In the third case the "@@@" lies left of the last separator
    // at 20, so it does not count: such a key is a processed one.
    const Case cases[] = {
        {"|||A@@@Fapp:Knob.png", 0, 7},
        {"|||Bopt@@@_app:f.png", 0, 10},
        {"|||A@@@Fapp:Knob.png|||a100", 20, -1},
        {"|||A@@@Fapp:K.png|||a1|||d2", 22, -1},
        // The leftmost "@@@" right of the separator.
        {"|||C@@@@@@Fa:b", 0, 7},
        {"no marks at all", -1, -1},
        {"@@@x", -1, 3},
        {"||", -1, -1},
        {"", -1, -1},
        // The search starts three characters before the end.
        {"abc|||", 3, -1},
    };
    for (const Case& c : cases)
    {
        // Starting from 99 shows that both outputs are written even when nothing is found.
        int separator = 99;
        int address = 99;
        findCacheKeyMarks(c.key, separator, address);
        EXPECT_EQ(separator, c.separator) << c.key;
        EXPECT_EQ(address, c.address) << c.key;
    }
}

TEST(CacheKeys, FileKeysComeApart)
{
    cResourceKeyParts parts = parseResourceKey("|||Cgain 2@@@_user:Kits/Snare:1.wav");
    EXPECT_EQ(parts.fLetter, 'C');
    EXPECT_EQ(parts.fOptions, "gain 2");
    EXPECT_FALSE(parts.fFlat);
    EXPECT_EQ(parts.fDomain, "user");
    EXPECT_EQ(parts.fPath, "Kits/Snare:1.wav"); // the domain ends at the first colon

    parts = parseResourceKey("|||A@@@Fapp:");
    EXPECT_EQ(parts.fOptions, "");
    EXPECT_TRUE(parts.fFlat);
    EXPECT_EQ(parts.fDomain, "app");
    EXPECT_EQ(parts.fPath, "");
}

TEST(CacheKeys, ProcessedKeysComeApart)
{
    cProcessedKeyParts parts = parseProcessedKey("|||A@@@Fapp:K.png|||a100  7 ");
    EXPECT_EQ(parts.fLetter, 'a');
    EXPECT_EQ(parts.fSourceKey, "|||A@@@Fapp:K.png");
    // Every single space splits, so a double or trailing space yields an empty option. Options
    // that are empty altogether still give one empty entry, as the next key shows.
    EXPECT_EQ(parts.fOptions, (std::vector<std::string>{"100", "", "7", ""}));

    parts = parseProcessedKey("|||A@@@Fapp:K.png|||a1|||e");
    EXPECT_EQ(parts.fLetter, 'e');
    // Only the last step is removed. The source key is itself a processed key and can be parsed
    // again.
    EXPECT_EQ(parts.fSourceKey, "|||A@@@Fapp:K.png|||a1");
    EXPECT_EQ(parts.fOptions, std::vector<std::string>{""});
}

TEST(CacheKeys, MalformedKeysThrowWithTheKey)
{
    cTraceLines trace(false);
    // Each key lacks a required part: the marks, the letter, the flag, or the colon after the
    // domain. The last one has "@@@" where its letter should be.
    const char* fileKeys[] = {"", "plain", "|||", "|||A", "|||A@@@", "|||A@@@Fnocolon", "|||@@@Fapp:x"};
    for (const char* key : fileKeys)
    {
        try
        {
            parseResourceKey(key);
            ADD_FAILURE() << key;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(std::string(e.what()), std::string("bad resource cache key: ") + key);
        }
    }
    // A processed key needs a source before its mark.
    const char* processedKeys[] = {"|||a100", "x", "src|||"};
    for (const char* key : processedKeys)
        EXPECT_THROW(parseProcessedKey(key), std::runtime_error) << key;
    EXPECT_THROW(getCacheKeyLetter("|||"), std::runtime_error);
    // The letter comes from the last mark, so a processed key reports its outermost step and not
    // the kind of its source file.
    EXPECT_EQ(getCacheKeyLetter("|||A@@@Fapp:K.png|||d2"), 'd');
}

TEST(CacheKeys, NumbersReadLikeTheOptionsWriteThem)
{
    struct Case
    {
        const char* text;
        int value;
    };
    // Leading spaces and one sign are accepted, and reading stops at the first character that is
    // not a digit, so "12px" is 12 and "- 3" is 0. Values out of range clamp to the limits of int
    // instead of wrapping.
    const Case cases[] = {
        {"100", 100},   {"  42", 42},  {"-7", -7},          {"+8", 8},   {"12px", 12},
        {"", 0},        {"abc", 0},    {"- 3", 0},          {"007", 7},  {"99999999999999", INT_MAX},
        {"-99999999999", INT_MIN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseKeyNumber(c.text), c.value) << c.text;
}

} // namespace
