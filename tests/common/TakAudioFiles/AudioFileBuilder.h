#pragma once
// Builds WAV and AIFF files in memory for the reader tests.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "TakAudioFiles/TakAudioFiles.h"

#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <vector>

namespace AudioFileTest {

using Bytes = std::vector<uint8_t>;

/// Appends fields to a byte vector in either byte order.
class Writer
{
public:
    Writer& u8(uint32_t iValue) { fBytes.push_back(uint8_t(iValue)); return *this; }
    Writer& le16(uint32_t iValue) { return u8(iValue).u8(iValue >> 8); }
    Writer& le24(uint32_t iValue) { return le16(iValue).u8(iValue >> 16); }
    Writer& le32(uint32_t iValue) { return le16(iValue).le16(iValue >> 16); }
    Writer& be16(uint32_t iValue) { return u8(iValue >> 8).u8(iValue); }
    Writer& be24(uint32_t iValue) { return u8(iValue >> 16).be16(iValue); }
    Writer& be32(uint32_t iValue) { return be16(iValue >> 16).be16(iValue); }
    Writer& leFloat(float iValue) { uint32_t b; std::memcpy(&b, &iValue, 4); return le32(b); }
    Writer& beFloat(float iValue) { uint32_t b; std::memcpy(&b, &iValue, 4); return be32(b); }
    Writer& text(const std::string& iText) { fBytes.insert(fBytes.end(), iText.begin(), iText.end()); return *this; }
    Writer& raw(const Bytes& iBytes) { fBytes.insert(fBytes.end(), iBytes.begin(), iBytes.end()); return *this; }
    Writer& raw(std::initializer_list<uint8_t> iBytes) { fBytes.insert(fBytes.end(), iBytes); return *this; }
    Writer& zeros(size_t iCount) { fBytes.insert(fBytes.end(), iCount, 0); return *this; }
    const Bytes& bytes() const { return fBytes; }
    operator Bytes() const { return fBytes; }

private:
    Bytes fBytes;
};

/// The first iCount bytes of iBytes.
inline Bytes prefix(const Bytes& iBytes, size_t iCount)
{
    return Bytes(iBytes.begin(), iBytes.begin() + std::min(iCount, iBytes.size()));
}

/// One chunk: identifier, size (as given, or the body's), body, pad byte when odd.
inline Bytes chunk(const std::string& iId, const Bytes& iBody, bool iBigEndian, int64_t iDeclaredSize = -1)
{
    Writer w;
    const uint32_t size = iDeclaredSize >= 0 ? uint32_t(iDeclaredSize) : uint32_t(iBody.size());
    w.text(iId);
    iBigEndian ? w.be32(size) : w.le32(size);
    w.raw(iBody);
    if (iBody.size() % 2 != 0)
        w.u8(0);
    return w;
}

inline Bytes wavChunk(const std::string& iId, const Bytes& iBody, int64_t iDeclaredSize = -1)
{
    return chunk(iId, iBody, false, iDeclaredSize);
}

inline Bytes aiffChunk(const std::string& iId, const Bytes& iBody, int64_t iDeclaredSize = -1)
{
    return chunk(iId, iBody, true, iDeclaredSize);
}

/// A container: identifier, size (covering the form type and the chunks,
/// unless given), form type, chunks.
inline Bytes container(const char* iId, const char* iFormType, bool iBigEndian, std::initializer_list<Bytes> iChunks,
                       int64_t iDeclaredSize)
{
    Writer body;
    body.text(iFormType);
    for (const Bytes& c : iChunks)
        body.raw(c);
    const uint32_t size = iDeclaredSize >= 0 ? uint32_t(iDeclaredSize) : uint32_t(body.bytes().size());
    Writer w;
    w.text(iId);
    iBigEndian ? w.be32(size) : w.le32(size);
    return w.raw(body);
}

inline Bytes riff(std::initializer_list<Bytes> iChunks, int64_t iDeclaredSize = -1)
{
    return container("RIFF", "WAVE", false, iChunks, iDeclaredSize);
}

inline Bytes form(std::initializer_list<Bytes> iChunks, int64_t iDeclaredSize = -1)
{
    return container("FORM", "AIFF", true, iChunks, iDeclaredSize);
}

/// A file a reader must reject, and its message.
struct Rejection
{
    const char* name;
    Bytes file;
    const char* message;
};

/// Opens each file with Reader and expects its message.
template <typename Reader>
void expectRejections(std::initializer_list<Rejection> iCases)
{
    for (const Rejection& c : iCases)
    {
        TakAudioFiles::MemoryByteReader source(c.file.data(), c.file.size());
        try
        {
            Reader reader(source);
            ADD_FAILURE() << c.name << ": opened";
        }
        catch (const TakAudioFiles::Exception& e)
        {
            EXPECT_STREQ(e.what(), c.message) << c.name;
        }
    }
}

/// A 16-byte plain "fmt " body with a consistent block align.
inline Bytes fmtBody(uint16_t iTag, uint16_t iChannels, uint32_t iRate, uint16_t iBits)
{
    const uint16_t blockAlign = uint16_t((iBits + 7) / 8 * iChannels);
    return Writer().le16(iTag).le16(iChannels).le32(iRate).le32(iRate * blockAlign).le16(blockAlign).le16(iBits);
}

/// A 40-byte extensible "fmt " body whose sub-format begins with iSubTag.
inline Bytes extensibleFmtBody(uint16_t iSubTag, uint16_t iChannels, uint32_t iRate, uint16_t iBits,
                               uint16_t iExtensionSize = 22)
{
    return Writer()
        .raw(fmtBody(0xFFFE, iChannels, iRate, iBits))
        .le16(iExtensionSize)
        .le16(iBits)
        .le32(3)
        .le16(iSubTag)
        .raw({0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
}

/// The 80-bit extended form of an integer rate (1 and above).
inline Bytes extended(uint32_t iRate)
{
    int exponent = 16383 + 31;
    uint32_t mantissa = iRate;
    while ((mantissa & 0x80000000u) == 0)
    {
        mantissa <<= 1;
        --exponent;
    }
    return Writer().be16(uint32_t(exponent)).be32(mantissa).be32(0);
}

/// A COMM body; a compression type makes it the 22-byte AIFF-C style form.
inline Bytes commBody(uint16_t iChannels, uint32_t iFrames, uint16_t iBits, uint32_t iRate,
                      const std::string& iCompression = "")
{
    Writer w;
    w.be16(iChannels).be32(iFrames).be16(iBits).raw(extended(iRate));
    if (!iCompression.empty())
        w.text(iCompression);
    return w;
}

/// An SSND body: offset, block size, iOffset filler bytes, then the data.
inline Bytes ssndBody(const Bytes& iData, uint32_t iOffset = 0)
{
    return Writer().be32(iOffset).be32(0).zeros(iOffset).raw(iData);
}

} // namespace AudioFileTest
