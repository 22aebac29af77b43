#include "StringUtils/JuceStrings.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace {

constexpr uint32_t kReplacementCharacter = 0xFFFD;

bool isHighSurrogate(uint32_t iUnit) { return iUnit >= 0xD800 && iUnit <= 0xDBFF; }
bool isLowSurrogate(uint32_t iUnit) { return iUnit >= 0xDC00 && iUnit <= 0xDFFF; }

} // namespace

std::string wideToUtf8String(const char16_t* iText)
{
    if (iText == nullptr)
        return {};

    // Pair the surrogates here: JUCE's UTF-16 reader would combine a lone
    // surrogate with whatever follows it and produce bytes that are not UTF-8.
    std::vector<juce::juce_wchar> codePoints;
    for (const char16_t* p = iText; *p != 0; ++p)
    {
        uint32_t unit = *p;
        if (isHighSurrogate(unit) && isLowSurrogate(p[1]))
        {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (uint32_t(p[1]) - 0xDC00);
            ++p;
        }
        else if (isHighSurrogate(unit) || isLowSurrogate(unit))
        {
            unit = kReplacementCharacter;
        }
        codePoints.push_back(juce::juce_wchar(unit));
    }
    codePoints.push_back(0);

    const juce::String text(juce::CharPointer_UTF32(codePoints.data()));
    return text.toStdString();
}

std::u16string utf8ToWString(const char* iUtf8)
{
    if (iUtf8 == nullptr)
        return {};

    const juce::String text = juce::String::fromUTF8(iUtf8);

    std::u16string result;
    result.reserve(size_t(text.length()));
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        uint32_t c = uint32_t(p.getAndAdvance());
        // A stray continuation byte or an overlong NUL decodes to 0 in JUCE;
        // it must neither end the text nor hide in it as a NUL.
        if (c == 0 || c > 0x10FFFF)
            c = kReplacementCharacter;
        if (c >= 0x10000)
        {
            c -= 0x10000;
            result.push_back(char16_t(0xD800 + (c >> 10)));
            result.push_back(char16_t(0xDC00 + (c & 0x3FF)));
        }
        else
        {
            result.push_back(char16_t(c));
        }
    }
    return result;
}
