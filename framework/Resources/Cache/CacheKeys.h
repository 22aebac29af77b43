#pragma once
// Cache keys name both a resource and the way it is decoded:
//   file resource:  "|||" + letter ('A' + kind) + options + "@@@" + lookup key
//   processed copy: source key + "|||" + letter ('a' + kind) + options
// where the lookup key of a resource address is "F" (flat) or "_", the
// domain, ":" and the path. Processed keys nest: a source may itself be a
// processed key.
#include <string>
#include <vector>

/// Decoders of files, by the kind passed to makeResourceKey.
enum eResourceCreatorKind
{
    kBitmapResourceKind = 0,     // 'A'
    kFontResourceKind = 1,       // 'B'
    kSampleDataResourceKind = 2, // 'C'
};

/// Processes applied to a decoded bitmap, by the kind passed to
/// makeProcessedResourceKey.
enum eResourceProcessKind
{
    kProcessResize = 0,       // 'a'
    kProcessResize2x = 1,     // 'b'
    kProcessAdjustColours = 2, // 'c'
    kProcessHalve = 3,        // 'd'
    kProcessDouble = 4,       // 'e'
    kProcessTint = 5,         // 'f'
};

/// "F" or "_", then domain, ":" and path.
std::string makeResourceLookupKey(const std::string& iDomain, const std::string& iPath, bool iFlat);

std::string makeResourceKey(int iKind, const std::string& iDomain, const std::string& iPath, bool iFlat,
                            const std::string& iOptions);
std::string makeProcessedResourceKey(int iKind, const std::string& iOptions, const std::string& iSourceKey);

/// Scanning backwards from three characters before the end: oSeparator is the
/// position of the last "|||", oAddress the position just after the leftmost
/// "@@@" that lies to its right. Both are -1 when absent.
void findCacheKeyMarks(const std::string& iKey, int& oSeparator, int& oAddress);

/// A file key taken apart. The address's own flat mark is kept in fFlat, but
/// the cache opens every file flat.
struct cResourceKeyParts
{
    char fLetter = 0;
    std::string fOptions;
    bool fFlat = false;
    std::string fDomain;
    std::string fPath;
};

/// A processed key taken apart: the source's key and the options split at
/// every blank (empty pieces kept).
struct cProcessedKeyParts
{
    char fLetter = 0;
    std::string fSourceKey;
    std::vector<std::string> fOptions;
};

/// The creator letter of a key; throws std::runtime_error
/// "bad resource cache key: " + key when it has none.
char getCacheKeyLetter(const std::string& iKey);
/// Throws std::runtime_error "bad resource cache key: " + key unless the key
/// is a file key with an address of the form domain ":" path.
cResourceKeyParts parseResourceKey(const std::string& iKey);
/// Throws std::runtime_error "bad resource cache key: " + key unless the key
/// has a "|||" mark with a non-empty source before it.
cProcessedKeyParts parseProcessedKey(const std::string& iKey);

/// A decimal number as the process options write it: leading blanks and a
/// sign allowed, reading stops at the first other character, 0 without
/// digits. Saturates instead of overflowing.
int parseKeyNumber(const std::string& iText);
