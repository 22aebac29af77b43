/*
 * Builds the text keys of the resource cache and takes them apart again. Each process appends its
 * mark, letter and options to the source's key, and the scan runs from the right, so the outermost
 * process is found first. Parsing a processed key yields its source key, which can be parsed in
 * turn until the file key is reached. The functions keep no state.
 */
#include "Resources/Cache/CacheKeys.h"

#include "LogUtils/Trace.h"

#include <climits>
#include <stdexcept>

namespace {

// Both marks must stay three characters long, since the scan and the parsers count with 3.
constexpr const char* kSeparatorMark = "|||";
constexpr const char* kAddressMark = "@@@";

[[noreturn]] void throwBadKey(const std::string& iKey)
{
    PEVREL_THROW(std::runtime_error("bad resource cache key: " + iKey));
}

} // namespace

std::string makeResourceLookupKey(const std::string& iDomain, const std::string& iPath, bool iFlat)
{
    std::string key;
    // The 2 covers the flat mark and the colon.
    key.reserve(2 + iDomain.size() + iPath.size());
    key += iFlat ? 'F' : '_';
    key += iDomain;
    key += ':';
    key += iPath;
    return key;
}

// Kind 0 with domain "skin", path "a.png", flat and no options gives "|||A@@@Fskin:a.png".
std::string makeResourceKey(int iKind, const std::string& iDomain, const std::string& iPath, bool iFlat,
                            const std::string& iOptions)
{
    std::string key = kSeparatorMark;
    key += static_cast<char>('A' + iKind);
    key += iOptions;
    key += kAddressMark;
    key += makeResourceLookupKey(iDomain, iPath, iFlat);
    return key;
}

std::string makeProcessedResourceKey(int iKind, const std::string& iOptions, const std::string& iSourceKey)
{
    std::string key = iSourceKey;
    key += kSeparatorMark;
    // Lower case tells a process from a file decoder: halving the key above with option "2"
    // appends "|||d2".
    key += static_cast<char>('a' + iKind);
    key += iOptions;
    return key;
}

void findCacheKeyMarks(const std::string& iKey, int& oSeparator, int& oAddress)
{
    oSeparator = -1;
    oAddress = -1;
    // Positions are returned as int, so a longer key counts as having no marks.
    if (iKey.size() < 3 || iKey.size() > static_cast<size_t>(INT_MAX))
        return;
    for (int i = static_cast<int>(iKey.size()) - 3; i >= 0; --i)
    {
        // The scan goes on to the left, so a further mark overwrites this one and the leftmost
        // remains.
        if (iKey.compare(static_cast<size_t>(i), 3, kAddressMark) == 0)
            oAddress = i + 3;
        else if (iKey.compare(static_cast<size_t>(i), 3, kSeparatorMark) == 0)
        {
            // Stopping here keeps the marks of a nested source key out of the result.
            oSeparator = i;
            return;
        }
    }
}

char getCacheKeyLetter(const std::string& iKey)
{
    int separator = 0;
    int address = 0;
    findCacheKeyMarks(iKey, separator, address);
    if (separator < 0 || static_cast<size_t>(separator) + 3 >= iKey.size())
        throwBadKey(iKey);
    return iKey[static_cast<size_t>(separator) + 3];
}

cResourceKeyParts parseResourceKey(const std::string& iKey)
{
    int separator = 0;
    int address = 0;
    findCacheKeyMarks(iKey, separator, address);
    // The letter must stand before the "@@@" and the address needs at least
    // its flat mark.
    if (separator < 0 || address < separator + 7 || static_cast<size_t>(address) >= iKey.size())
        throwBadKey(iKey);

    cResourceKeyParts parts;
    parts.fLetter = iKey[static_cast<size_t>(separator) + 3];
    // The options lie between the letter and the "@@@". With the separator at 0, options "12" put
    // the address at 9, and 9 - 3 - 0 - 4 gives length 2.
    parts.fOptions = iKey.substr(static_cast<size_t>(separator) + 4, static_cast<size_t>(address - 3 - separator - 4));

    const size_t lookup = static_cast<size_t>(address);
    parts.fFlat = iKey[lookup] == 'F';
    // The first colon ends the domain, so a path may contain colons but a domain may not.
    const size_t colon = iKey.find(':', lookup + 1);
    if (colon == std::string::npos)
        throwBadKey(iKey);
    parts.fDomain = iKey.substr(lookup + 1, colon - lookup - 1);
    parts.fPath = iKey.substr(colon + 1);
    return parts;
}

cProcessedKeyParts parseProcessedKey(const std::string& iKey)
{
    int separator = 0;
    int address = 0;
    findCacheKeyMarks(iKey, separator, address);
    // A separator at 0 has no source before it, which is how a file key is turned away.
    if (separator <= 0 || static_cast<size_t>(separator) + 3 >= iKey.size())
        throwBadKey(iKey);

    cProcessedKeyParts parts;
    parts.fLetter = iKey[static_cast<size_t>(separator) + 3];
    parts.fSourceKey = iKey.substr(0, static_cast<size_t>(separator));

    const size_t begin = static_cast<size_t>(separator) + 4;
    const size_t end = address < 0 ? iKey.size() : static_cast<size_t>(address) - 3;
    // When nothing follows the letter the options are empty, and the loop below still yields one
    // empty piece.
    const std::string options = end > begin ? iKey.substr(begin, end - begin) : std::string();
    size_t start = 0;
    for (;;)
    {
        const size_t blank = options.find(' ', start);
        if (blank == std::string::npos)
        {
            parts.fOptions.push_back(options.substr(start));
            break;
        }
        parts.fOptions.push_back(options.substr(start, blank - start));
        start = blank + 1;
    }
    return parts;
}

int parseKeyNumber(const std::string& iText)
{
    size_t i = 0;
    while (i < iText.size() && (iText[i] == ' ' || iText[i] == '\t' || iText[i] == '\n' || iText[i] == '\r' ||
                                iText[i] == '\v' || iText[i] == '\f'))
        ++i;
    bool negative = false;
    if (i < iText.size() && (iText[i] == '+' || iText[i] == '-'))
    {
        negative = iText[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < iText.size() && iText[i] >= '0' && iText[i] <= '9'; ++i)
    {
        // Digits past the int range are read but no longer added, so value stays far inside long
        // long.
        if (value <= INT_MAX)
            value = value * 10 + (iText[i] - '0');
    }
    // Negating before the range checks lets -2147483648 through exactly.
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}
