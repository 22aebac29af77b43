/*
 * Pins the exact results of the text helpers, including their odd corners, so that a change in
 * behaviour shows up as a failed row. Most tests put inputs and expected results in a local table
 * and run each row through the helper, streaming the input into the failure text. Helpers that
 * write through a reference or pointer first get a marker value, which tells a written result from
 * an untouched one. Where a helper exists in two forms, such as string and pointer or copying and
 * in place, both forms run on the same rows and must agree. The tests share no state, so their
 * order doesn't matter.
 */
#include "StringUtils/StringUtils.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// Reduces a comparison result to -1, 0 or 1 for tables that fix the order of two texts but not the
// distance between them.
int sign(int value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

// ---- Comparison and hashing -------------------------------------------------

struct sNarrowCompareCase
{
    std::string left;
    std::string right;
    int expected; // exact result
};

// The result is the difference of the first pair of folded bytes that differ, not just a sign: "a"
// against "B" gives 97 - 98 = -1. The end of a text counts as 0, so "ab" against "a" gives 'b' - 0
// = 98.
TEST(StringUtilsCompare, NarrowFoldsOnlyAsciiAndComparesSignedBytes)
{
    // Bytes from 0x80 up count as negative and don't fold: 0xC4 is -60 and 0xE4 is -28, so that
    // row expects -32. '[' and '{' are also 32 apart, like a letter and its capital, and must
    // still differ.
    const sNarrowCompareCase cases[] = {
        {"Kick", "kick", 0},
        {"a", "B", 'a' - 'b'},
        {"ab", "a", 'b'},            // the longer text is larger
        {"a", "ab", -'b'},
        {"\xE9", "a", -23 - 'a'},     // 0xE9 is negative as a signed byte
        {"\xC4", "\xE4", int(static_cast<signed char>('\xC4')) - int(static_cast<signed char>('\xE4'))},
        {"", "", 0},
        {"[", "{", '[' - '{'},       // only letters fold
        {"ZEBRA", "zebra", 0},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(compareNoCase(c.left, c.right), c.expected) << c.left << " / " << c.right;
        EXPECT_EQ(compareNoCaseC(c.left.c_str(), c.right.c_str()), c.expected) << c.left << " / " << c.right;
    }
    // A null pointer compares like an empty text.
    EXPECT_EQ(compareNoCaseC(nullptr, ""), 0);
}

struct sWideCompareCase
{
    std::u16string left;
    std::u16string right;
    int expectedSign;
};

// Wide text folds more than ASCII and compares units as unsigned, the opposite of the narrow
// version on both points. Code that sorts with one and searches with the other would see two
// different orders.
TEST(StringUtilsCompare, WideFoldsNonAsciiLettersAndComparesUnsigned)
{
    // 0xFF80 would be -128 as a signed 16-bit value and sort before 'a'; the expected 1 rules that
    // out. U+00D7 and U+00F7 lie 0x20 apart, just like the Latin-1 letters around them, yet must
    // not fold onto each other.
    const sWideCompareCase cases[] = {
        {u"Kick", u"kick", 0},
        {u"\u00C4PFEL", u"\u00E4pfel", 0},               // Latin-1
        {u"\u0394\u0395\u039B\u03A4\u0391", u"\u03B4\u03B5\u03BB\u03C4\u03B1", 0}, // Greek
        {u"\u0416\u0423\u041A", u"\u0436\u0443\u043A", 0}, // Cyrillic
        {u"\u0130", u"i", 0},                             // dotted capital I folds to i
        {u"\uFF21", u"\uFF41", 0},                        // full-width A
        {u"\uFF80", u"a", 1},                             // unsigned: a high unit is large
        {u"a", u"B", -1},
        {u"ab", u"a", 1},
        {u"\u00D7", u"\u00F7", -1},                       // signs, not letters
        {u"\xD83C\xDFB5", u"\xD83C\xDFB5", 0},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(sign(compareNoCaseW(c.left, c.right)), c.expectedSign);
        EXPECT_EQ(sign(compareNoCaseWC(c.left.c_str(), c.right.c_str())), c.expectedSign);
    }
    // The table checks signs only; this line shows that the wide version also returns a difference
    // of folded units, here 97 - 98 = -1.
    EXPECT_EQ(compareNoCaseW(u"a", u"B"), int(u'a') - int(u'b'));
}

TEST(StringUtilsCompare, FoldCaseUnitTable)
{
    // Each pair is a unit and its folded form. The rows aim at the edges of simple offset rules:
    // 0x00D7 sits among the capitals but stays, 0x0178 folds down to 0x00FF, and 0x2126 and 0x212A
    // fold to an ordinary Greek and Latin letter. Units that are already small, lone surrogates, 0
    // and 0xFFFF come back unchanged.
    const std::pair<char16_t, char16_t> cases[] = {
        {u'A', u'a'},       {u'Z', u'z'},       {u'[', u'['},       {u'a', u'a'},       {0x00C0, 0x00E0},
        {0x00D7, 0x00D7},   {0x00DE, 0x00FE},   {0x00DF, 0x00DF},   {0x0100, 0x0101},   {0x0101, 0x0101},
        {0x012E, 0x012F},   {0x0130, 0x0069},   {0x0178, 0x00FF},   {0x0391, 0x03B1},   {0x03A3, 0x03C3},
        {0x0401, 0x0451},   {0x0410, 0x0430},   {0x1E9E, 0x00DF},   {0x2126, 0x03C9},   {0x212A, 0x006B},
        {0x2C00, 0x2C30},   {0xFF21, 0xFF41},   {0xD800, 0xD800},   {0xFFFF, 0xFFFF},   {0x0000, 0x0000},
    };
    for (const auto& [unit, folded] : cases)
        EXPECT_EQ(int(foldCaseUnit(unit)), int(folded)) << std::hex << int(unit);
}

// Below 16 units each step is hash * 37 + unit, so "ab" gives 97 * 37 + 98 = 3687, wrapping at 32
// bits. From 16 units on the factor is 39 and the step is the length divided by 8, rounded down:
// 16 and 17 units use every second one, 32 units every fourth. Any stored or exchanged hash
// depends on these numbers.
TEST(StringUtilsHash, ShortTextsUseEveryUnitLongTextsEveryEighth)
{
    EXPECT_EQ(hashWideString(u""), 0u);
    EXPECT_EQ(hashWideString(u"ab"), 3687u);
    EXPECT_EQ(hashWideString(u"Kick.wav"), 426457834u);
    EXPECT_EQ(hashWideString(u"abcdefghijklmnop"), 2534668456u);
    EXPECT_EQ(hashWideString(u"abcdefghijklmnopq"), 67822089u);
    EXPECT_EQ(hashWideString(u"0123456789abcdef0123456789ABCDEF"), 2184084830u);
    // This text has 18 units, so the step is 2 and unit 12, the 0xFFFF, counts. It enters as
    // 65535; a signed unit would give another hash.
    EXPECT_EQ(hashWideString(u"C:/Samples/\u00E4\uFFFF.plox"), 484377385u);

    // 16 units: only units 0, 2, ... 14 count.
    EXPECT_EQ(hashWideString(u"aXcXeXgXiXkXmXoX"), hashWideString(u"aYcYeYgYiYkYmYoY"));
    // The first unit is among those that count, so changing it changes the hash.
    EXPECT_NE(hashWideString(u"aXcXeXgXiXkXmXoX"), hashWideString(u"bXcXeXgXiXkXmXoX"));
}

// ---- Text and numbers -------------------------------------------------------

struct sIntCase
{
    std::string text;
    bool ok;
    int value;
};

// Success means that the number ends exactly where the text ends. Leading spaces and a sign are
// accepted, trailing ones are not, and a number out of range is clamped to INT_MAX or INT_MIN and
// still reported as success.
TEST(StringUtilsNumbers, TextToIntNeedsTheWholeText)
{
    // Only decimal is read, so "0x10" stops at the x with value 0. The row with the embedded NUL
    // is a three-character string: reading ends at the NUL with 1, short of the full length, and
    // therefore fails.
    const sIntCase cases[] = {
        {"12", true, 12},     {"12a", false, 12},   {"", false, 0},       {"x", false, 0},
        {" 7", true, 7},      {"7 ", false, 7},     {"-5", true, -5},     {"+3", true, 3},
        {"0x10", false, 0},   {"007", true, 7},     {"-", false, 0},      {"1\0"s "2", false, 1},
        {"99999999999", true, INT_MAX},            {"-99999999999", true, INT_MIN},
        {"2147483647", true, INT_MAX},             {"-2147483648", true, INT_MIN},
    };
    for (const auto& c : cases)
    {
        // No row expects -777, so a call that leaves the output alone fails the check below.
        int value = -777;
        EXPECT_EQ(textToInt(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text; // written also on failure
    }
}

struct sDoubleCase
{
    std::string text;
    bool ok;
    double value;
};

// Follows the same rule as the integer version: the leading number is stored even when the rest of
// the text makes the call fail. A comma ends the number, so "1,5" fails with 1.0.
TEST(StringUtilsNumbers, TextToDoubleNeedsTheWholeText)
{
    const sDoubleCase cases[] = {
        {"1.5", true, 1.5},  {"1e3", true, 1000.0}, {" -2.25", true, -2.25}, {"1.5x", false, 1.5},
        {"", false, 0.0},    {"abc", false, 0.0},   {"1,5", false, 1.0},     {".5", true, 0.5},
        {"2.", true, 2.0},   {"1.5 ", false, 1.5},
    };
    for (const auto& c : cases)
    {
        double value = -777.0;
        EXPECT_EQ(textToDouble(c.text, value), c.ok) << c.text;
        EXPECT_DOUBLE_EQ(value, c.value) << c.text;
    }
}

TEST(StringUtilsNumbers, PrintedForms)
{
    EXPECT_EQ(intToText(0), "0");
    EXPECT_EQ(intToText(-7), "-7");
    EXPECT_EQ(intToText(INT_MIN), "-2147483648");

    // Doubles keep six significant digits and drop trailing zeros. The exponent form starts at
    // 1000000 and again below 0.0001, so 123456789 loses digits and can't be read back exactly.
    const std::pair<double, const char*> doubles[] = {
        {0.0, "0"},           {0.5, "0.5"},          {-1.25, "-1.25"},    {1.0 / 3.0, "0.333333"},
        {100000.0, "100000"}, {1000000.0, "1e+06"},  {123456789.0, "1.23457e+08"},
        {0.0001, "0.0001"},   {0.00001, "1e-05"},    {44100.0, "44100"},  {1.0 / 0.0, "inf"},
    };
    for (const auto& [value, text] : doubles)
        EXPECT_EQ(doubleToText(value), text);
}

// Gives the lowest digits of the value, exactly as many as asked for: 0x1234 with 2 digits is
// "34".
TEST(StringUtilsNumbers, HexText)
{
    struct sCase
    {
        int value;
        int digits;
        std::string expected;
    };
    // Digits past the eighth repeat the sign, so INT_MIN gives "f80000000" with 9 digits and -1
    // stays all f even at 20. A count of zero or less gives an empty text.
    const sCase cases[] = {
        {255, 4, "00ff"},
        {-1, 10, "ffffffffff"},
        {0x1234, 2, "34"},
        {0xABCDEF, 6, "abcdef"},
        {INT_MIN, 8, "80000000"},
        {INT_MIN, 9, "f80000000"},
        {-1, 20, std::string(20, 'f')},
        {1, 18, std::string(17, '0') + "1"},
        {7, 0, ""},
        {7, -3, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toHexText(c.value, c.digits), c.expected) << c.value << " " << c.digits;
}

TEST(StringUtilsNumbers, HexBytesGoThereAndBack)
{
    // The length is passed because the first byte is NUL and would otherwise end the string at
    // once. The literal is split before "Az" since A is a hex digit and would be read as part of
    // \xff.
    const std::string bytes("\x00\x7f\x80\xff" "Az", 6);
    EXPECT_EQ(bytesToHex(bytes), "007f80ff417a");
    std::string back;
    // Reading accepts capital and small digits mixed, while writing produces small ones.
    ASSERT_TRUE(hexToBytes("007F80ff417A", back));
    EXPECT_EQ(back, bytes);
    EXPECT_TRUE(hexToBytes("", back));
    EXPECT_EQ(back, "");
    // An odd number of digits and a character outside the hex range are both refused; the contents
    // of the output after a refusal are left open here.
    EXPECT_FALSE(hexToBytes("abc", back));
    EXPECT_FALSE(hexToBytes("0g", back));
    EXPECT_EQ(hexDigitValue('G'), -1);
}

TEST(StringUtilsNumbers, VersionText)
{
    EXPECT_EQ(versionToText(0x010005), "1.0.5");
    EXPECT_EQ(versionToText(0x020100), "2.1.0");
    // One character per component, also past 9.
    EXPECT_EQ(versionToText(0x0A0B0C), ":.;.<");
    // Only the low three bytes are printed; the top byte, 0x7F here, is ignored.
    EXPECT_EQ(versionToText(0x7F010203), "1.2.3");
}

// ---- Narrow and wide text ---------------------------------------------------

TEST(StringUtilsWide, ByteWiseConversions)
{
    // Only the low byte of each unit survives, so 0x4E2D becomes 0x2D, a plain '-'.
    EXPECT_EQ(wideToNarrowBytes(u"A\u00E9\u4E2D"), "A\xE9\x2D");
    EXPECT_EQ(wideToNarrowBytes(u"a\0b"s), "a\0b"s);
    // Bytes are widened with their sign: 0xE9 becomes 0xFFE9, not U+00E9. Narrowing takes the low
    // byte again, so bytes survive the trip there and back.
    EXPECT_EQ(narrowToWideBytes("A\xE9\x80\xFF"), u"A\xFFE9\xFF80\xFFFF");
    EXPECT_EQ(narrowToWideBytes("a\0b"s), u"a\0b"s);
    EXPECT_EQ(narrowToWideBytes(""), u"");
}

// The count limits the characters, not the ints written: the closing 0 comes on top, so a buffer
// needs count + 1 ints. A count of 0 still writes the 0, while a negative count writes nothing.
TEST(StringUtilsWide, IntArraysAreAlwaysTerminated)
{
    constexpr int kSentinel = 0x7777;
    struct sCase
    {
        std::string text;
        int count;
        std::vector<int> expected; // then sentinels
    };
    const sCase cases[] = {
        {"abc", 5, {'a', 'b', 'c', 0}},
        {"abc", 3, {'a', 'b', 'c', 0}},
        {"abcdef", 3, {'a', 'b', 'c', 0}}, // cut, yet ended by 0
        {"\xE9", 1, {-23, 0}},
        {"abc", 0, {0}},
        {"abc", -1, {}},
    };
    for (const auto& c : cases)
    {
        std::vector<int> buffer(10, kSentinel);
        textToIntArray(c.text, c.count, buffer.data());
        for (size_t i = 0; i < buffer.size(); ++i)
            EXPECT_EQ(buffer[i], i < c.expected.size() ? c.expected[i] : kSentinel) << c.text << " @" << i;
    }

    std::vector<int> buffer(6, kSentinel);
    // Wide units stay unsigned, 0xFFFF and 0xE9 here, whereas the narrow version above turns the
    // byte 0xE9 into -23.
    wideToIntArray(u"A\uFFFF\u00E9", 4, buffer.data());
    EXPECT_EQ(buffer, (std::vector<int>{'A', 0xFFFF, 0xE9, 0, kSentinel, kSentinel}));

    // A 512-int name buffer holds the first 511 characters and a 0.
    std::vector<int> name(513, kSentinel);
    wideToIntArray(std::u16string(600, u'n'), 511, name.data());
    EXPECT_EQ(name[510], 'n');
    EXPECT_EQ(name[511], 0);
    EXPECT_EQ(name[512], kSentinel);
    EXPECT_EQ(intArrayToWide(name.data()), std::u16string(511, u'n'));

    // Each int is cut to 16 bits, so 0x10042 becomes 0x42, the letter B.
    const int wide[] = {0x41, 0x10042, 0xE9, 0};
    EXPECT_EQ(intArrayToWide(wide), u"AB\u00E9");
    EXPECT_EQ(intArrayToWide(nullptr), u"");
}

// ---- Scanning, replacing and splitting --------------------------------------

TEST(StringUtilsScan, ReadUntilAnyOf)
{
    struct sCase
    {
        const char* text;
        const char* stops;
        std::string cell;
        // Distance from the start to the returned pointer, which rests on the stop character
        // itself or on the closing NUL, not behind it.
        int offset;
    };
    const sCase cases[] = {
        {"abc\tdef", "\t", "abc", 3}, {"abc", "\t", "abc", 3}, {"", "\t", "", 0},
        {"\tx", "\t", "", 0},         {"ab\rc\t", "\t\r\n", "ab", 2},
    };
    for (const auto& c : cases)
    {
        // The old content shows that the cell is replaced, not appended to, even when the result
        // is empty.
        std::string cell = "old";
        const char* stop = readUntilAnyOf(c.text, cell, c.stops);
        EXPECT_EQ(cell, c.cell) << c.text;
        EXPECT_EQ(stop - c.text, c.offset) << c.text;
    }
}

TEST(StringUtilsScan, SkipToNextLine)
{
    // CR LF counts as one line end, but LF CR as two, so "x\n\ry" stops at offset 2, on the CR.
    // The character 0x1A ends a line as well. Without a line end the result points at the closing
    // NUL, so a loop over lines has to test for it.
    const std::pair<const char*, int> cases[] = {
        {"x\r\ny", 3}, {"x\n\ry", 2}, {"x\ry", 2}, {"x\ny", 2}, {"x\x1ay", 2},
        {"xyz", 3},    {"", 0},       {"x\r\n", 3}, {"\r\r", 1}, {"\n\n", 1},
    };
    for (const auto& [text, offset] : cases)
        EXPECT_EQ(skipToNextLine(text) - text, offset) << text;
}

TEST(StringUtilsScan, ReplaceAndEscape)
{
    struct sCase
    {
        std::string text, from, to, expected;
    };
    const sCase cases[] = {
        {"aaa", "a", "aa", "aaaaaa"},   // inserted text is not searched again
        {"abcabc", "b", "", "acac"},
        {"hello", "l", "L", "heLLo"},
        {"abab", "ab", "b", "bb"},
        {"x", "", "y", "x"},            // an empty pattern changes nothing
        {"", "a", "b", ""},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(replaceAllCopy(c.text, c.from, c.to), c.expected) << c.text;
        std::string inPlace = c.text;
        replaceAll(inPlace, c.from, c.to);
        EXPECT_EQ(inPlace, c.expected) << c.text;
    }

    // Only space and plus are escaped. A percent sign passes through, so text that already holds
    // "%20" isn't escaped twice.
    EXPECT_EQ(escapeSpaceAndPlus("a b+c"), "a%20b%2Bc");
    EXPECT_EQ(escapeSpaceAndPlus("+ +"), "%2B%20%2B");
    EXPECT_EQ(escapeSpaceAndPlus("%20&="), "%20&=");
    EXPECT_EQ(escapeSpaceAndPlus(""), "");
}

TEST(StringUtilsScan, SplitString)
{
    struct sCase
    {
        std::string text, separator;
        std::vector<std::string> pieces;
    };
    // A text with n separators gives n + 1 pieces, with empty ones kept at the start, middle and
    // end; even an empty text gives one empty piece.
    const sCase cases[] = {
        {"a,,b", ",", {"a", "", "b"}},
        {"a,", ",", {"a", ""}},
        {"", ",", {""}},
        {"abc", ",", {"abc"}},
        {",a", ",", {"", "a"}},
        {"a::b::", "::", {"a", "b", ""}},
        {"a,b", "", {"a,b"}}, // an empty separator never splits
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> pieces;
        splitString(c.text, c.separator, pieces);
        EXPECT_EQ(pieces, c.pieces) << c.text;
    }

    // Pieces are added behind what the vector already holds, so callers that reuse a vector must
    // clear it themselves.
    std::vector<std::string> appended{"kept"};
    splitString("x;y", ";", appended);
    EXPECT_EQ(appended, (std::vector<std::string>{"kept", "x", "y"}));
}

TEST(StringUtilsScan, LowerAndTrim)
{
    EXPECT_EQ(toLowerAscii("AbC-\xC4Z"), "abc-\xC4z");

    // Only the space character is trimmed; the tab in "\ta " stays.
    const std::pair<std::string, std::string> trims[] = {
        {"  a b  ", "a b"}, {"", ""}, {"   ", ""}, {"\ta ", "\ta"}, {"ab", "ab"}, {" x", "x"},
    };
    for (const auto& [text, expected] : trims)
    {
        // trimSpaces works in place on a NUL-terminated buffer, so each text is copied into
        // writable memory first.
        std::vector<char> buffer(text.begin(), text.end());
        buffer.push_back('\0');
        trimSpaces(buffer.data());
        EXPECT_STREQ(buffer.data(), expected.c_str()) << "'" << text << "'";
    }
    trimSpaces(nullptr);
}

} // namespace
