#pragma once
// Stateless text helpers shared by the whole library.
//
// Narrow text is UTF-8 by convention. Wide text is std::u16string of UTF-16
// code units: wchar_t is 32 bits on Linux, and the hashes, the 0xFF80
// widening and the catalog name buffers compute with 16-bit units, so every
// "wide" interface here takes char16_t.
//
// Nothing here reads the C locale: case folding uses one fixed table and
// numbers are read and written as in the "C" locale whatever a host set.
#include "StringUtils/JuceStrings.h"

#include <cstdint>
#include <string>
#include <vector>

namespace juce {
class String;
}

// ---- Comparison and hashing -------------------------------------------------

/// 'A'..'Z' folded to 'a'..'z', other bytes compared as signed 8-bit values;
/// returns (left - right) at the first difference, 0 when both end together.
int compareNoCase(const std::string& iLeft, const std::string& iRight);
int compareNoCaseC(const char* iLeft, const char* iRight);
/// The same on UTF-16 units folded with foldCaseUnit, compared unsigned.
int compareNoCaseW(const std::u16string& iLeft, const std::u16string& iRight);
int compareNoCaseWC(const char16_t* iLeft, const char16_t* iRight);

/// The library's one case fold: the Unicode simple lower-case mapping of a
/// BMP code unit (surrogates and unmapped units unchanged). Fixed, so sorted
/// catalogs and lookups agree on every machine and in every locale.
char16_t foldCaseUnit(char16_t iUnit);

/// Unsigned 32-bit hash: 37*h + unit over all units below 16 units, else
/// 39*h + unit over every (length / 8)-th unit.
uint32_t hashWideString(const std::u16string& iText);

// ---- Text and numbers -------------------------------------------------------

/// Base-10 strtol rules; oValue is always written (clamped to the int range);
/// true only when at least one character was used and the whole text was used.
bool textToInt(const std::string& iText, int& oValue);
/// strtod rules with the same success rule.
bool textToDouble(const std::string& iText, double& oValue);
/// "%d" / "%g".
std::string intToText(int iValue);
std::string doubleToText(double iValue);
/// iDigits lower-case hex digits of the value sign-extended to 64 bits.
std::string toHexText(int iValue, int iDigits);
/// 0 to 15 for "0"-"9", "a"-"f" and "A"-"F"; -1 for every other character.
int hexDigitValue(char iChar);
/// Two lower-case hex digits per byte, high half first.
std::string bytesToHex(const std::string& iBytes);
/// The bytes of a text of hex digit pairs (either case); false, with oBytes
/// undefined, for an odd length or a character that is no hex digit.
bool hexToBytes(const std::string& iText, std::string& oBytes);
/// Major.minor.patch from bits 16-23, 8-15, 0-7; one character per component
/// ('0' + byte), which is the stored form even for components above 9.
std::string versionToText(int iVersion);

// ---- Narrow and wide text ---------------------------------------------------

/// Low byte of every unit; no conversion.
std::string wideToNarrowBytes(const std::u16string& iText);
/// Every byte sign-extended to a unit (0x80..0xFF -> 0xFF80..0xFFFF).
std::u16string narrowToWideBytes(const std::string& iText);
/// UTF-8 of the units up to the first NUL (lenient, through JUCE).
std::string wideToUtf8(const std::u16string& iText);
/// UTF-16 of a NUL-terminated UTF-8 text (lenient, through JUCE).
std::u16string utf8ToWideString(const char* iUtf8);
/// UTF-8 text of a JUCE string up to its first NUL.
std::string toStdString(const juce::String& iText);

/// Fills an int buffer of iCount + 1 elements with at most iCount characters
/// (bytes sign-extended) and always a terminating 0. A negative count writes
/// nothing.
void textToIntArray(const std::string& iText, int iCount, int* oArray);
/// The same with UTF-16 units, zero-extended.
void wideToIntArray(const std::u16string& iText, int iCount, int* oArray);
/// One unit (the low 16 bits) per int up to the terminating 0.
std::u16string intArrayToWide(const int* iArray);

// ---- Scanning, replacing and splitting --------------------------------------

/// Copies into oText the characters before the first of iStopChars (or the
/// whole text); returns a pointer to that stop character or to the NUL.
const char* readUntilAnyOf(const char* iText, std::string& oText, const char* iStopChars);
/// The start of the next line: past the first CR, LF or 0x1A (CR LF counts
/// as one); at the end of the text, the terminating NUL itself.
const char* skipToNextLine(const char* iText);

/// Replaces every occurrence left to right; inserted text is never searched
/// again. An empty iFrom changes nothing.
void replaceAll(std::string& ioText, const std::string& iFrom, const std::string& iTo);
std::string replaceAllCopy(const std::string& iText, const std::string& iFrom, const std::string& iTo);
/// " " -> "%20", then "+" -> "%2B"; nothing else.
std::string escapeSpaceAndPlus(const std::string& iText);
/// Appends the pieces between separators (empty pieces kept, a trailing
/// separator gives a final empty piece). An empty separator gives the whole
/// text as one piece.
void splitString(const std::string& iText, const std::string& iSeparator, std::vector<std::string>& oPieces);

std::string toLowerAscii(const std::string& iText);
/// Removes leading and trailing blanks (0x20 only) in place.
void trimSpaces(char* ioText);
