/*
 * Checks text conversion between UTF-8, UTF-16 and juce::String against tables of byte sequences
 * and expected code units. The UTF-8 and wide directions are tested apart, with malformed input,
 * embedded NULs and null pointers, and then chained in a round trip. Bad input is expected to come
 * out as U+FFFD rather than as an error.
 */
#include "StringUtils/JuceStrings.h"
#include "StringUtils/StringUtils.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace {

TEST(JuceStrings, Utf8ToWideTable)
{
    // The surrogate pair follows from U+1F3B5: less 0x10000 it is 0xF3B5, whose top ten bits 0x3C
    // give D83C and low ten bits 0x3B5 give DFB5.
    const std::pair<std::string, std::u16string> cases[] = {
        {"abc", u"abc"},
        {"", u""},
        {"\xC3\xA4", u"\u00E4"},
        {"\xE4\xB8\xAD\xE6\x96\x87", u"\u4E2D\u6587"},
        {"\xF0\x9F\x8E\xB5", u"\xD83C\xDFB5"},       // outside the BMP: a surrogate pair
        {"a\0b"s, u"a"},                              // up to the NUL
        {"\xF7\xBF\xBF\xBF", u"\uFFFD"},              // beyond U+10FFFF
    };
    for (const auto& [utf8, wide] : cases)
    {
        EXPECT_EQ(utf8ToWString(utf8.c_str()), wide) << utf8;
        EXPECT_EQ(utf8ToWideString(utf8.c_str()), wide) << utf8;
    }
    EXPECT_EQ(utf8ToWString(nullptr), u"");
}

TEST(JuceStrings, MalformedUtf8IsConvertedWithoutReadingPastTheEnd)
{
    // Not reported; each gives some units and stops at the NUL.
    const char* malformed[] = {"\x80", "\xE4\xB8", "a\xFF", "\xC3", "\xED\xA0\x80"};
    for (const char* text : malformed)
    {
        const std::u16string wide = utf8ToWString(text);
        EXPECT_FALSE(wide.empty()) << text;
        // UTF-8 needs at least one byte per UTF-16 unit, so more units than bytes would mean the
        // decoder ran past the NUL.
        EXPECT_LE(wide.size(), std::char_traits<char>::length(text)) << text;
    }
    EXPECT_EQ(utf8ToWString("\xE4\xB8").size(), 1u);
    // Bytes that decode to 0 neither end the text nor become a NUL.
    EXPECT_EQ(utf8ToWString("a\xC0\x80" "b"), u"a\uFFFD" "b");
    EXPECT_EQ(utf8ToWString("a\x80" "b"), u"a\uFFFD" "b");
}

TEST(JuceStrings, WideToUtf8Table)
{
    const std::pair<std::u16string, std::string> cases[] = {
        {u"abc", "abc"},
        {u"", ""},
        {u"\u00E4", "\xC3\xA4"},
        {u"\u4E2D", "\xE4\xB8\xAD"},
        {u"\xD83C\xDFB5", "\xF0\x9F\x8E\xB5"},
        {u"a\xD800" "b", "a\xEF\xBF\xBD" "b"},          // lone high surrogate
        {u"\xDC00", "\xEF\xBF\xBD"},                    // lone low surrogate
        {u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // reversed pair
        {u"\xD800", "\xEF\xBF\xBD"},                    // high surrogate at the end
    };
    for (const auto& [wide, utf8] : cases)
    {
        EXPECT_EQ(wideToUtf8String(wide.c_str()), utf8);
        EXPECT_EQ(wideToUtf8(wide), utf8);
    }
    // The s suffix keeps three units in the argument, so the conversion itself has to stop at the
    // embedded NUL.
    EXPECT_EQ(wideToUtf8(u"a\0b"s), "a");
    EXPECT_EQ(wideToUtf8String(nullptr), "");
}

TEST(JuceStrings, WellFormedTextRoundTrips)
{
    const std::string texts[] = {"Params.csv", "K\xC3\xB6rper \xE2\x82\xAC", "\xF0\x9F\x8E\xB5 x"};
    for (const auto& text : texts)
        EXPECT_EQ(wideToUtf8(utf8ToWideString(text.c_str())), text);
}

TEST(JuceStrings, ToStdStringGivesUtf8)
{
    // CharPointer_UTF8 makes JUCE decode the bytes as UTF-8; its plain char constructor expects
    // ASCII.
    EXPECT_EQ(toStdString(juce::String(juce::CharPointer_UTF8("\xC3\xA4x"))), "\xC3\xA4x");
    EXPECT_EQ(toStdString(juce::String()), "");
}

} // namespace
