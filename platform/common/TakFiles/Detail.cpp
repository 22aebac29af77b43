/*
 * Converts text between UTF-16 and UTF-8, and compares and matches names without regard to case.
 * The two conversions treat bad input differently: utf16ToUtf8 stops and returns false, while
 * utf8ToUtf16 puts in U+FFFD and carries on. narrowForMessage tries the strict conversion first
 * and falls back to low bytes. Comparison and pattern matching both fold one UTF-16 unit at a time
 * through foldCaseUnit.
 */
#include "TakFiles/Detail.h"

#include "StringUtils/StringUtils.h"

namespace TakFiles::Detail {

// On false, oUtf8 still holds whatever was converted before the unpaired surrogate, so its content
// counts only after true.
bool utf16ToUtf8(std::u16string_view iText, std::string& oUtf8)
{
    oUtf8.clear();
    oUtf8.reserve(iText.size());
    for (size_t i = 0; i < iText.size(); ++i)
    {
        uint32_t c = iText[i];
        if (c >= 0xD800 && c <= 0xDFFF)
        {
            if (c > 0xDBFF || i + 1 >= iText.size() || iText[i + 1] < 0xDC00 || iText[i + 1] > 0xDFFF)
                return false;
            // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (iText[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80)
            oUtf8.push_back(static_cast<char>(c));
        else if (c < 0x800)
        {
            oUtf8.push_back(static_cast<char>(0xC0 | (c >> 6)));
            oUtf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
        else if (c < 0x10000)
        {
            oUtf8.push_back(static_cast<char>(0xE0 | (c >> 12)));
            oUtf8.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            oUtf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
        else
        {
            oUtf8.push_back(static_cast<char>(0xF0 | (c >> 18)));
            oUtf8.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            oUtf8.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            oUtf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return true;
}

std::u16string utf8ToUtf16(std::string_view iUtf8)
{
    std::u16string out;
    out.reserve(iUtf8.size());
    const auto* s = reinterpret_cast<const uint8_t*>(iUtf8.data());
    const size_t n = iUtf8.size();
    size_t i = 0;
    while (i < n)
    {
        const uint8_t b = s[i];
        uint32_t c = 0;
        size_t len = 0;
        uint32_t min = 0;
        // Continuation bytes, 0xC0, 0xC1 and anything above 0xF4 match no branch and leave len at
        // 0, which marks them invalid as a first byte.
        if (b < 0x80) { c = b; len = 1; }
        else if (b >= 0xC2 && b <= 0xDF) { c = b & 0x1F; len = 2; min = 0x80; }
        else if (b >= 0xE0 && b <= 0xEF) { c = b & 0x0F; len = 3; min = 0x800; }
        else if (b >= 0xF0 && b <= 0xF4) { c = b & 0x07; len = 4; min = 0x10000; }
        bool ok = len != 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k)
        {
            if ((s[i + k] & 0xC0) != 0x80)
                ok = false;
            else
                c = (c << 6) | (s[i + k] & 0x3F);
        }
        // min catches overlong forms: E0 80 80 decodes to 0, below the 0x800 that three bytes must
        // reach. Encoded surrogates are refused too, so the output holds only proper pairs.
        if (ok && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)))
            ok = false;
        if (!ok)
        {
            // Only one byte is skipped, so decoding can pick up again inside a broken sequence: E2
            // 82 41 gives U+FFFD, U+FFFD, "A".
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        if (c >= 0x10000)
        {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        }
        else
            out.push_back(static_cast<char16_t>(c));
        i += len;
    }
    return out;
}

std::string narrowForMessage(std::u16string_view iText)
{
    std::string utf8;
    if (utf16ToUtf8(iText, utf8))
        return utf8;
    // An unpaired surrogate: show each unit's low byte, which is lossy but
    // never fails.
    std::string bytes;
    for (char16_t c : iText)
        bytes.push_back(static_cast<char>(c & 0xFF));
    return bytes;
}

bool equalNoCase(std::u16string_view iLeft, std::u16string_view iRight)
{
    if (iLeft.size() != iRight.size())
        return false;
    for (size_t i = 0; i < iLeft.size(); ++i)
        if (foldCaseUnit(iLeft[i]) != foldCaseUnit(iRight[i]))
            return false;
    return true;
}

bool matchesPattern(std::u16string_view iName, std::u16string_view iPattern)
{
    // Iterative glob with one backtrack point: linear in practice, never
    // exponential on patterns with many stars.
    size_t n = 0, p = 0;
    size_t starP = std::u16string_view::npos, starN = 0;
    while (n < iName.size())
    {
        if (p < iPattern.size() && iPattern[p] == u'*')
        {
            starP = p++;
            starN = n;
        }
        else if (p < iPattern.size()
                 && (iPattern[p] == u'?' || foldCaseUnit(iPattern[p]) == foldCaseUnit(iName[n])))
        {
            ++p;
            ++n;
        }
        else if (starP != std::u16string_view::npos)
        {
            // Let the last star swallow one more unit and retry what follows it. For "*ab" on
            // "aab", "b" fails at index 1, so the match restarts there with "a" and succeeds.
            p = starP + 1;
            n = ++starN;
        }
        else
            return false;
    }
    // The name is used up, so only stars, which also match nothing, may remain: "a*" matches "a".
    while (p < iPattern.size() && iPattern[p] == u'*')
        ++p;
    return p == iPattern.size();
}

} // namespace TakFiles::Detail
