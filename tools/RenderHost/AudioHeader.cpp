#include "RenderHost/AudioHeader.h"

#include "RenderHost/AudioFiles.h"
#include "RenderHost/Messages.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace RenderHost {

namespace {

/// The chunks a container must hold, in the names its readers give them.
struct sContainer
{
    bool fAiff;
    const char* fName;
    const char* fFormType;
    const char* fFormatChunk;
    const char* fDataChunk;
    /// Sizes are unsigned 32-bit (RIFF: a file of 2 to 4 GB), as the WAV
    /// reader takes them; otherwise signed, a size with the top bit set
    /// being one the reader refuses.
    bool fUnsignedSizes;

    int64_t sizeOf(uint32_t iRawSize) const
    {
        return fUnsignedSizes ? int64_t(iRawSize) : int64_t(static_cast<int32_t>(iRawSize));
    }
};

constexpr sContainer kWav{false, "RIFF", "WAVE", "fmt ", "data", true};
/// The size a WAV writer streaming to a pipe leaves in the RIFF header and
/// the data chunk's: it cannot go back to fill them in.
constexpr uint32_t kStreamedSize = 0xFFFFFFFF;
constexpr sContainer kAiff{true, "FORM", "AIFF", "COMM", "SSND", false};

uint32_t read32(const uint8_t* iBytes, bool iBigEndian)
{
    return iBigEndian ? (uint32_t(iBytes[0]) << 24) | (uint32_t(iBytes[1]) << 16) | (uint32_t(iBytes[2]) << 8) | iBytes[3]
                      : (uint32_t(iBytes[3]) << 24) | (uint32_t(iBytes[2]) << 16) | (uint32_t(iBytes[1]) << 8) | iBytes[0];
}

uint16_t read16(const uint8_t* iBytes, bool iBigEndian)
{
    return static_cast<uint16_t>(iBigEndian ? (iBytes[0] << 8) | iBytes[1] : (iBytes[1] << 8) | iBytes[0]);
}

/// An 80-bit IEEE extended value (big-endian sign and exponent, then a
/// 64-bit mantissa with its integer bit), exactly.
long double extendedValue(const uint8_t* iBytes)
{
    const bool negative = (iBytes[0] & 0x80) != 0;
    const int exponent = ((iBytes[0] & 0x7F) << 8) | iBytes[1];
    uint64_t mantissa = 0;
    for (int i = 2; i < 10; ++i)
        mantissa = (mantissa << 8) | iBytes[i];
    long double value = 0.0L;
    if (exponent == 0x7FFF)
        value = (mantissa << 1) == 0 ? HUGE_VALL : NAN;
    else
        value = std::ldexp(static_cast<long double>(mantissa), exponent - 16383 - 63);
    return negative ? -value : value;
}

std::string chunkName(const uint8_t* iId)
{
    return quotedText(std::string(reinterpret_cast<const char*>(iId), 4));
}

/// Four bytes a writer would use to name a chunk (printable ASCII).
bool isChunkName(const uint8_t* iBytes)
{
    for (int i = 0; i < 4; ++i)
        if (iBytes[i] < 0x20 || iBytes[i] > 0x7E)
            return false;
    return true;
}

class cHeaderWalk
{
public:
    cHeaderWalk(const cInputFile& iFile, const sContainer& iContainer) : fFile(iFile), fContainer(iContainer) {}

    /// Walks the chunks as the readers do, until both the format and the
    /// data chunk were seen, the container's size is used up or the bytes
    /// run out.
    void walk(int64_t iContainerSize, sDeclaredFormat& oDeclared)
    {
        const int64_t walkEnd = iContainerSize + 8;
        int64_t position = 12;
        while (position < walkEnd && !(oDeclared.fFound && fHaveData))
        {
            uint8_t header[8];
            if (read(position, 8, header) < 8)
            {
                fCut = position < fFile.size() ? endsAfter() + ", inside the header of the chunk at byte " +
                                                     std::to_string(position)
                                               : runOut(position, oDeclared);
                return;
            }
            const uint32_t rawSize = read32(header + 4, fContainer.fAiff);
            const bool isData = std::memcmp(header, fContainer.fDataChunk, 4) == 0;
            if (!fContainer.fAiff && rawSize == kStreamedSize)
            {
                // A streaming writer's data run to the end of the file; the
                // reader refuses that size on any other chunk, in its words.
                fHaveData = fHaveData || isData;
                return;
            }
            const int64_t size = fContainer.sizeOf(rawSize);
            if (size < 0)
                return;
            if (std::memcmp(header, fContainer.fFormatChunk, 4) == 0 && !readFormat(position, size, oDeclared))
                return;
            fHaveData = fHaveData || isData;
            std::memcpy(fLastId, header, 4);
            fLastPosition = position;
            fLastSize = size;
            // The first one: once a pad byte is missing, what follows is
            // read from the wrong places.
            if ((size & 1) != 0 && fOddPosition < 0)
            {
                std::memcpy(fOddId, header, 4);
                fOddPosition = position;
                fOddSize = size;
            }
            position += 8 + size + (size & 1);
        }
        // A chunk that claims more than the file holds may also reach past
        // the container's end: the walk stops there, as the reader's does,
        // beyond the last byte.
        if (position > fFile.size() && !(oDeclared.fFound && fHaveData))
            fCut = runOut(position, oDeclared);
    }

    /// What the walk found wrong with the layout, when the reader cannot
    /// have found both chunks.
    std::string fault(const sDeclaredFormat& iDeclared) const
    {
        if (iDeclared.fFound && fHaveData)
            return {};
        // A writer that left out the pad byte after an odd-sized chunk puts
        // the next chunk one byte early, where the walk does not look.
        if (fOddPosition >= 0)
        {
            const int64_t unpadded = fOddPosition + 8 + fOddSize;
            uint8_t next[5] = {};
            if (read(unpadded, 5, next) == 5 && isChunkName(next) && !isChunkName(next + 1))
                return "its " + chunkName(fOddId) + " chunk has the odd size " + std::to_string(fOddSize) +
                       " but no pad byte after it, so the chunks after it are one byte early and cannot be found";
        }
        return fCut;
    }

private:
    std::size_t read(int64_t iOffset, std::size_t iCount, uint8_t* oBytes) const
    {
        return iOffset < fFile.size() ? fFile.readAt(static_cast<uint64_t>(iOffset), iCount, oBytes) : 0;
    }

    std::string endsAfter() const { return "it ends after " + std::to_string(fFile.size()) + " bytes"; }

    /// The walk reached iPosition, at or past the end of the file, before
    /// both chunks were seen.
    std::string runOut(int64_t iPosition, const sDeclaredFormat& iDeclared) const
    {
        const std::string missing = quotedText(iDeclared.fFound ? fContainer.fDataChunk : fContainer.fFormatChunk);
        if (iPosition == fFile.size() || fLastPosition < 0)
            return endsAfter() + ", without its " + missing + " chunk";
        return "its " + chunkName(fLastId) + " chunk at byte " + std::to_string(fLastPosition) + " claims " +
               std::to_string(fLastSize) + " bytes, past the end of the file (" + std::to_string(fFile.size()) +
               " bytes), and no " + missing + " chunk comes before it";
    }

    /// Reads the format chunk's fields as far as the reader reads them;
    /// false when the file ends inside them.
    bool readFormat(int64_t iPosition, int64_t iSize, sDeclaredFormat& oDeclared)
    {
        const bool aiff = fContainer.fAiff;
        const int64_t smallest = aiff ? 18 : 16;
        if (iSize < smallest)
            return true;
        const int wanted = aiff ? (iSize >= 22 ? 22 : 18) : (iSize >= 18 ? 18 : 16);
        uint8_t fields[22] = {};
        if (read(iPosition + 8, static_cast<std::size_t>(wanted), fields) < static_cast<std::size_t>(wanted))
        {
            fCut = endsAfter() + ", inside its " + quotedText(fContainer.fFormatChunk) + " chunk";
            return false;
        }
        oDeclared.fFound = true;
        if (aiff)
        {
            oDeclared.fChannels = static_cast<int16_t>(read16(fields, true));
            oDeclared.fAiffBits = static_cast<int16_t>(read16(fields + 6, true));
            oDeclared.fSampleRate = extendedValue(fields + 8);
            const std::string compression(reinterpret_cast<const char*>(fields + 18), 4);
            if (wanted == 22 && compression != "NONE" && compression != "none" && compression != "twos" &&
                compression != "in24" && compression != "in32" && compression != "sowt" && compression != "lpcm" &&
                compression != "fl32")
                oDeclared.fUnknownCompression = compression;
            oDeclared.fAiffFloat = wanted == 22 && compression == "fl32";
        }
        else
        {
            oDeclared.fChannels = read16(fields + 2, false);
            oDeclared.fSampleRate = read32(fields + 4, false);
        }
        return true;
    }

    const cInputFile& fFile;
    const sContainer& fContainer;
    bool fHaveData = false;
    /// The layout fault when the bytes ran out.
    std::string fCut;
    uint8_t fLastId[4] = {};
    int64_t fLastPosition = -1;
    int64_t fLastSize = 0;
    uint8_t fOddId[4] = {};
    int64_t fOddPosition = -1;
    int64_t fOddSize = 0;
};

} // namespace

sDeclaredFormat readDeclaredFormat(const cInputFile& iFile)
{
    sDeclaredFormat declared;
    uint8_t header[12] = {};
    const std::size_t got = iFile.readAt(0, sizeof(header), header);
    const sContainer* container = nullptr;
    for (const sContainer* candidate : {&kWav, &kAiff})
        if (got >= 4 && std::memcmp(header, candidate->fName, 4) == 0)
            container = candidate;
    if (container == nullptr)
        return declared;
    declared.fAiff = container->fAiff;
    if (got < sizeof(header))
    {
        declared.fLayoutFault = "it ends after " + std::to_string(iFile.size()) + " bytes, inside its " +
                                container->fName + " header";
        return declared;
    }
    const uint32_t rawSize = read32(header + 4, container->fAiff);
    const int64_t size = container->sizeOf(rawSize);
    // A WAV that a writer streamed to a pipe, which could not go back to
    // fill in its size, ends with the file.
    const bool streamed = !container->fAiff && rawSize == kStreamedSize;
    // Another form type or size is for the reader to name.
    if (std::memcmp(header + 8, container->fFormType, 4) != 0 || (size < 4 && !streamed))
        return declared;
    cHeaderWalk walk(iFile, *container);
    walk.walk(streamed ? iFile.size() : size, declared);
    declared.fLayoutFault = walk.fault(declared);
    return declared;
}

std::string refusalReason(const sDeclaredFormat& iDeclared, const std::string& iReaderMessage)
{
    if (!iDeclared.fLayoutFault.empty())
        return iDeclared.fLayoutFault;
    if (!iDeclared.fFound)
        return iReaderMessage;
    if (iDeclared.fChannels <= 0)
        return "its header declares " + std::to_string(iDeclared.fChannels) + " channels";
    if (!iDeclared.fAiff)
        return iReaderMessage;
    // The AIFF reader holds rates below 2^32 only.
    if (std::isfinite(iDeclared.fSampleRate) && std::fabs(iDeclared.fSampleRate) >= 4294967296.0L)
        return "its header declares " + describeRate(iDeclared.fSampleRate);
    if (!iDeclared.fUnknownCompression.empty())
        return "its header names the compression " + quotedText(iDeclared.fUnknownCompression) +
               ", which this tool does not read";
    if (iDeclared.fAiffBits < 1 || iDeclared.fAiffBits > 32)
        return "its header declares samples of " + std::to_string(iDeclared.fAiffBits) + " bits";
    if (iDeclared.fAiffFloat && iDeclared.fAiffBits != 32)
        return "its header declares float samples of " + std::to_string(iDeclared.fAiffBits) +
               " bits; float samples have 32";
    return iReaderMessage;
}

std::string describeRate(long double iRate)
{
    if (std::isnan(iRate))
        return "a sample rate that is not a number";
    if (std::isinf(iRate))
        return "an infinite sample rate";
    char text[64];
    if (iRate == std::floor(iRate) && std::fabs(iRate) < 1e15L)
        std::snprintf(text, sizeof(text), "%.0Lf", iRate);
    else
        std::snprintf(text, sizeof(text), "%.6Lg", iRate);
    return std::string("a sample rate of ") + text + " Hz";
}

} // namespace RenderHost
