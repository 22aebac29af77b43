#pragma once
// The two lenient UTF-8 <-> UTF-16 conversions that go through juce::String.
// Malformed input is not reported; it is converted as well as it can be.
// (The strict conversion that rejects bad input is utf8ToWide in LogUtils.)
//
// The wide side is std::u16string, not std::wstring: wchar_t is 32 bits on
// Linux, and the rest of the library computes with UTF-16 code units.
#include <string>

/// UTF-8 of a NUL-terminated UTF-16 text. Surrogates are paired; an unpaired
/// surrogate becomes U+FFFD, so the result is always well-formed UTF-8.
std::string wideToUtf8String(const char16_t* iText);

/// UTF-16 of a NUL-terminated UTF-8 text, decoded the way juce::String reads
/// UTF-8. A decoded value beyond U+10FFFF or a 0 decoded from malformed
/// bytes becomes U+FFFD, so bad bytes never cut the text short.
std::u16string utf8ToWString(const char* iUtf8);
