/*
 * Provides free functions that compare, hash, convert, scan and edit text, passing all data
 * through arguments and results. The one object kept between calls is a "C" locale handle, which
 * the two number parsers use so that the process locale cannot change a result. The comparison
 * overloads for string objects hand their character pointers to the pointer versions, so they stop
 * at the first NUL. Narrow and wide conversions come in two kinds: plain byte copies that work
 * unit by unit, and UTF-8 conversions that go through the JUCE helpers.
 */
#include "StringUtils/StringUtils.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace {

// Numbers are read as in the "C" locale even when a host changed the
// process locale: a decimal comma must not change what a table means.
locale_t cLocale()
{
    // Created on the first call and kept for the life of the process; initialisation of a local
    // static is thread-safe. newlocale can fail and return null, which is why both parsers test
    // the handle and fall back to the plain C functions.
    static const locale_t sLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return sLocale;
}

// Bytes of 0x80 and above pass through unchanged, so folding never damages a multi-byte UTF-8
// sequence.
char foldAscii(char iChar)
{
    return (iChar >= 'A' && iChar <= 'Z') ? char(iChar + ('a' - 'A')) : iChar;
}

} // namespace

// ---- Comparison and hashing -------------------------------------------------

int compareNoCase(const std::string& iLeft, const std::string& iRight)
{
    return compareNoCaseC(iLeft.c_str(), iRight.c_str());
}

int compareNoCaseC(const char* iLeft, const char* iRight)
{
    const char* left = iLeft != nullptr ? iLeft : "";
    const char* right = iRight != nullptr ? iRight : "";
    for (;; ++left, ++right)
    {
        // The cast fixes the sign on platforms where plain char is unsigned. Byte 0xC3 counts as
        // -61, so it sorts before every ASCII character and even before the end of the other text.
        // Sorted data and its lookups must share this order.
        const int l = static_cast<signed char>(foldAscii(*left));
        const int r = static_cast<signed char>(foldAscii(*right));
        // A zero on the left ends the loop only when the right is zero too; a zero on one side
        // alone is already a difference. Neither pointer can therefore run past its NUL.
        if (l != r || l == 0)
            return l - r;
    }
}

int compareNoCaseW(const std::u16string& iLeft, const std::u16string& iRight)
{
    return compareNoCaseWC(iLeft.c_str(), iRight.c_str());
}

int compareNoCaseWC(const char16_t* iLeft, const char16_t* iRight)
{
    const char16_t* left = iLeft != nullptr ? iLeft : u"";
    const char16_t* right = iRight != nullptr ? iRight : u"";
    for (;; ++left, ++right)
    {
        // Units are widened to int as 0 to 65535, so the subtraction cannot overflow and high
        // units sort last, unlike the high bytes in compareNoCaseC.
        const int l = foldCaseUnit(*left);
        const int r = foldCaseUnit(*right);
        if (l != r || l == 0)
            return l - r;
    }
}

uint32_t hashWideString(const std::u16string& iText)
{
    // Arithmetic wraps modulo 2^32. For "ab" the short branch gives 97 * 37 + 98 = 3687.
    uint32_t hash = 0;
    const size_t length = iText.size();
    if (length < 16)
    {
        for (char16_t unit : iText)
            hash = hash * 37u + unit;
    }
    else
    {
        // The length is at least 16 here, so the step is at least 2 and the loop always advances.
        // It samples 8 to 12 units: length 16 has step 2 and reads 8, length 23 also has step 2
        // and reads 12. Long texts that differ only in skipped units get the same hash.
        const size_t step = length / 8;
        for (size_t i = 0; i < length; i += step)
            hash = hash * 39u + iText[i];
    }
    return hash;
}

// ---- Text and numbers -------------------------------------------------------

bool textToInt(const std::string& iText, int& oValue)
{
    const char* begin = iText.c_str();
    char* end = nullptr;
    const long value = cLocale() != locale_t(nullptr) ? strtol_l(begin, &end, 10, cLocale())
                                                       : std::strtol(begin, &end, 10);
    // long is 64 bits here; clamp as a 32-bit strtol does instead of wrapping.
    oValue = value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : int(value);
    // Rejects empty text, trailing characters and an embedded NUL. "12kg" returns false but leaves
    // 12 in oValue, and cTextTable::cellAsInt relies on that.
    return end != begin && end == begin + iText.size();
}

bool textToDouble(const std::string& iText, double& oValue)
{
    const char* begin = iText.c_str();
    char* end = nullptr;
    oValue = cLocale() != locale_t(nullptr) ? strtod_l(begin, &end, cLocale()) : std::strtod(begin, &end);
    return end != begin && end == begin + iText.size();
}

std::string intToText(int iValue)
{
    // The longest result, "-2147483648", needs 12 bytes with its NUL.
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "%d", iValue);
    return buffer;
}

std::string doubleToText(double iValue)
{
    // Exactly printf's "%g" in the "C" locale, whatever the process locale is.
    char buffer[64];
    // to_chars writes no NUL, so the string is built from the range up to result.ptr. With
    // precision 6, 0.1234567 becomes "0.123457".
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), iValue, std::chars_format::general, 6);
    return std::string(buffer, result.ptr);
}

std::string toHexText(int iValue, int iDigits)
{
    static const char kDigits[] = "0123456789abcdef";
    if (iDigits <= 0)
        return {};
    // Widening to 64 bits keeps the sign for wide outputs: -1 with 10 digits gives ten "f". Too
    // few digits drop the high end, so 0x1234 with 2 digits gives "34".
    const int64_t value = iValue;
    std::string text(size_t(iDigits), '0');
    // Works from the lowest nibble, filling the text from right to left. The shift is limited to i
    // < 16 because shifting a 64-bit value by 64 or more is undefined.
    for (int i = 0; i < iDigits; ++i)
    {
        // Beyond the 16th digit the sign extension goes on.
        const int nibble = i < 16 ? int((uint64_t(value) >> (4 * i)) & 0xF) : (value < 0 ? 0xF : 0);
        text[size_t(iDigits - 1 - i)] = kDigits[nibble];
    }
    return text;
}

int hexDigitValue(char iChar)
{
    if (iChar >= '0' && iChar <= '9')
        return iChar - '0';
    if (iChar >= 'a' && iChar <= 'f')
        return iChar - 'a' + 10;
    if (iChar >= 'A' && iChar <= 'F')
        return iChar - 'A' + 10;
    return -1;
}

std::string bytesToHex(const std::string& iBytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(iBytes.size() * 2);
    // The unsigned type matters: a negative char shifted right would give a negative index into
    // kDigits.
    for (const unsigned char c : iBytes)
    {
        text += kDigits[c >> 4];
        text += kDigits[c & 0x0F];
    }
    return text;
}

bool hexToBytes(const std::string& iText, std::string& oBytes)
{
    // An even length also guarantees that index + 1 stays inside the text in the loop below.
    if (iText.size() % 2 != 0)
        return false;
    // iText and oBytes must be different strings, since this would empty the input as well.
    oBytes.clear();
    oBytes.reserve(iText.size() / 2);
    for (size_t index = 0; index < iText.size(); index += 2)
    {
        const int high = hexDigitValue(iText[index]);
        const int low = hexDigitValue(iText[index + 1]);
        if (high < 0 || low < 0)
            return false;
        oBytes += static_cast<char>(high * 16 + low);
    }
    return true;
}

std::string versionToText(int iVersion)
{
    // Bits 24 to 31 are ignored and the result is always five characters. 0x010A03 gives "1.:.3",
    // because '0' + 10 is ':'.
    const auto component = [iVersion](int shift) { return char('0' + ((iVersion >> shift) & 0xFF)); };
    return std::string{component(16), '.', component(8), '.', component(0)};
}

// ---- Narrow and wide text ---------------------------------------------------

std::string wideToNarrowBytes(const std::u16string& iText)
{
    std::string result(iText.size(), '\0');
    for (size_t i = 0; i < iText.size(); ++i)
        result[i] = char(iText[i] & 0xFF);
    return result;
}

std::u16string narrowToWideBytes(const std::string& iText)
{
    std::u16string result(iText.size(), u'\0');
    // Byte 0xE9 becomes unit 0xFFE9. wideToNarrowBytes keeps the low byte and so restores the
    // original.
    for (size_t i = 0; i < iText.size(); ++i)
        result[i] = char16_t(int16_t(static_cast<signed char>(iText[i])));
    return result;
}

std::string wideToUtf8(const std::u16string& iText)
{
    return wideToUtf8String(iText.c_str());
}

std::u16string utf8ToWideString(const char* iUtf8)
{
    return utf8ToWString(iUtf8);
}

std::string toStdString(const juce::String& iText)
{
    return std::string(iText.toRawUTF8());
}

// The catalog interfaces hand over fixed buffers of count + 1 ints that the
// reader scans up to a 0, so a text longer than the count is cut and still
// terminated rather than left open.
void textToIntArray(const std::string& iText, int iCount, int* oArray)
{
    if (iCount < 0 || oArray == nullptr)
        return;
    const size_t count = std::min(iText.size(), size_t(iCount));
    for (size_t i = 0; i < count; ++i)
        oArray[i] = static_cast<signed char>(iText[i]);
    // Written even for a count of 0, so the buffer needs at least one element. Elements after the
    // terminator keep their old contents.
    oArray[count] = 0;
}

void wideToIntArray(const std::u16string& iText, int iCount, int* oArray)
{
    if (iCount < 0 || oArray == nullptr)
        return;
    const size_t count = std::min(iText.size(), size_t(iCount));
    for (size_t i = 0; i < count; ++i)
        oArray[i] = int(iText[i]);
    oArray[count] = 0;
}

std::u16string intArrayToWide(const int* iArray)
{
    std::u16string result;
    if (iArray == nullptr)
        return result;
    // The end test looks at the whole int, before masking, so the array must hold a real 0.
    for (const int* p = iArray; *p != 0; ++p)
        result.push_back(char16_t(*p & 0xFFFF));
    return result;
}

// ---- Scanning, replacing and splitting --------------------------------------

const char* readUntilAnyOf(const char* iText, std::string& oText, const char* iStopChars)
{
    const size_t length = std::strcspn(iText, iStopChars != nullptr ? iStopChars : "");
    oText.assign(iText, length);
    // The stop character is not consumed. A caller that loops must step over it, or the next call
    // returns an empty text at the same place.
    return iText + length;
}

const char* skipToNextLine(const char* iText)
{
    const char* p = iText;
    while (*p != 0 && *p != '\r' && *p != '\n' && *p != '\x1a')
        ++p;
    if (*p == 0)
        return p;
    // Reading p[1] stays in bounds because *p is not the NUL. Only CR LF is paired; LF CR counts
    // as two line ends.
    if (*p == '\r' && p[1] == '\n')
        return p + 2;
    return p + 1;
}

void replaceAll(std::string& ioText, const std::string& iFrom, const std::string& iTo)
{
    if (iFrom.empty())
        return; // would match everywhere forever
    size_t position = 0;
    while ((position = ioText.find(iFrom, position)) != std::string::npos)
    {
        ioText.replace(position, iFrom.size(), iTo);
        // Continuing after the inserted text lets "a" be replaced by "aa" without looping forever.
        position += iTo.size();
    }
}

std::string replaceAllCopy(const std::string& iText, const std::string& iFrom, const std::string& iTo)
{
    std::string result = iText;
    replaceAll(result, iFrom, iTo);
    return result;
}

std::string escapeSpaceAndPlus(const std::string& iText)
{
    // Neither replacement contains the other's search character, so the second pass leaves the
    // first one's output intact. "a +b" becomes "a%20%2Bb".
    return replaceAllCopy(replaceAllCopy(iText, " ", "%20"), "+", "%2B");
}

void splitString(const std::string& iText, const std::string& iSeparator, std::vector<std::string>& oPieces)
{
    if (iSeparator.empty())
    {
        oPieces.push_back(iText);
        return;
    }
    // Pieces are added after whatever oPieces already holds. "a,,b," split at "," adds "a", "",
    // "b" and ""; an empty text adds one empty piece.
    size_t start = 0;
    for (;;)
    {
        const size_t found = iText.find(iSeparator, start);
        if (found == std::string::npos)
        {
            oPieces.push_back(iText.substr(start));
            return;
        }
        oPieces.push_back(iText.substr(start, found - start));
        start = found + iSeparator.size();
    }
}

std::string toLowerAscii(const std::string& iText)
{
    std::string result = iText;
    for (char& c : result)
        c = foldAscii(c);
    return result;
}

void trimSpaces(char* ioText)
{
    if (ioText == nullptr)
        return;
    size_t start = 0;
    while (ioText[start] == ' ')
        ++start;
    // For a text of blanks only, start already stands on the NUL, so the length is 0 and the
    // result is empty.
    size_t length = std::strlen(ioText + start);
    while (length > 0 && ioText[start + length - 1] == ' ')
        --length;
    // Source and target overlap, which memcpy does not allow. The NUL is not part of the move and
    // is written afterwards.
    std::memmove(ioText, ioText + start, length);
    ioText[length] = 0;
}
