#pragma once
// Writes pack files for tests: entries with any stage string, nested packs,
// and hooks to craft broken records. Header-only so other tests can reuse it.
#include "LogUtils/ByteUtils.h"
#include "Resources/Pack/PloxFormat.h"
#include "Resources/Pack/PloxScramble.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace PevrelTest {

class cPackBuilder
{
public:
    struct sEntry
    {
        std::string fName;   ///< stored bytes (UTF-8, or anything when crafting)
        std::string fArea;   ///< the stored data area
        uint32_t fAttributes = 0;
        uint32_t fReserved1 = 0, fReserved2 = 0;
        uint64_t fTime1 = 0, fTime2 = 0, fTime3 = 0;
        // Crafting: replace what build() would write.
        std::optional<uint64_t> fOffset, fLength;
        std::optional<uint32_t> fNameLength;
    };

    static void appendU32(std::string& ioBytes, uint32_t iValue)
    {
        for (int i = 0; i < 4; ++i)
            ioBytes.push_back(static_cast<char>((iValue >> (8 * i)) & 0xFF));
    }
    static void appendU64(std::string& ioBytes, uint64_t iValue)
    {
        appendU32(ioBytes, static_cast<uint32_t>(iValue));
        appendU32(ioBytes, static_cast<uint32_t>(iValue >> 32));
    }

    /// A composite stream: stage letters, NUL, then the plain data with the
    /// letters applied from the first to the last.
    static std::string encode(const std::string& iStages, const std::string& iPlain)
    {
        std::string payload = iPlain;
        for (char letter : iStages)
        {
            if (letter == PloxFormat::kStageCrcEager || letter == PloxFormat::kStageCrcLazy)
            {
                const auto* bytes = reinterpret_cast<const uint8_t*>(payload.data());
                appendU32(payload, accumulateCrc32(bytes, bytes + payload.size(), 0));
            }
            else if (letter == PloxFormat::kStageScramble)
            {
                uint32_t state = PloxScramble::kSeed;
                PloxScramble::apply(reinterpret_cast<uint8_t*>(payload.data()), payload.size(), state);
            }
        }
        return iStages + std::string(1, '\0') + payload;
    }

    sEntry& addFile(const std::string& iName, const std::string& iContent, const std::string& iStages = "")
    {
        return addRaw(iName, encode(iStages, iContent));
    }
    sEntry& addPack(const std::string& iName, const cPackBuilder& iNested)
    {
        return addRaw(iName, iNested.build(), PloxFormat::kAttributeSubPack);
    }
    sEntry& addRaw(const std::string& iName, const std::string& iArea, uint32_t iAttributes = 0)
    {
        sEntry e;
        e.fName = iName;
        e.fArea = iArea;
        e.fAttributes = iAttributes;
        fEntries.push_back(e);
        return fEntries.back();
    }

    /// The decoded table of contents as build() writes it.
    std::string table(std::vector<uint64_t>* oOffsets = nullptr) const
    {
        std::string records;
        uint64_t offset = 4;
        for (const sEntry& e : fEntries)
        {
            if (oOffsets != nullptr)
                oOffsets->push_back(offset);
            appendU64(records, e.fOffset.value_or(offset));
            appendU64(records, e.fLength.value_or(e.fArea.size()));
            appendU32(records, e.fAttributes);
            appendU32(records, e.fReserved1);
            appendU32(records, e.fReserved2);
            appendU64(records, e.fTime1);
            appendU64(records, e.fTime2);
            appendU64(records, e.fTime3);
            appendU32(records, e.fNameLength.value_or(static_cast<uint32_t>(e.fName.size())));
            records += e.fName;
            records.append((4 - e.fName.size() % 4) % 4, '\0');
            offset += e.fArea.size();
        }
        return records;
    }

    /// The whole pack. oOffsets receives each entry's area offset, in the
    /// order the entries were added.
    std::string build(std::vector<uint64_t>* oOffsets = nullptr) const
    {
        std::string bytes;
        appendU32(bytes, PloxFormat::kMagic);
        for (const sEntry& e : fEntries)
            bytes += e.fArea;
        const std::string toc = fRawTable.value_or(encode(fTableStages, table(oOffsets)));
        bytes += toc;
        appendU32(bytes, fTableLength.value_or(static_cast<uint32_t>(toc.size())));
        return bytes;
    }

    std::vector<sEntry> fEntries;
    std::string fTableStages;
    std::optional<std::string> fRawTable;  ///< stored table area instead of the built one
    std::optional<uint32_t> fTableLength;  ///< L instead of the table's size
};

/// A pack iDepth levels deep whose every level holds iFanOut sub-pack
/// entries that all share one area, the next level; the deepest holds
/// "leaf.txt". Walked entry by entry it lists iFanOut^iDepth catalogs.
inline std::string fanOutPack(int iFanOut, int iDepth)
{
    cPackBuilder level;
    level.addFile("leaf.txt", "leaf");
    std::string bytes = level.build();
    for (int d = 0; d < iDepth; ++d)
    {
        cPackBuilder outer;
        outer.addRaw("p0", bytes, PloxFormat::kAttributeSubPack);
        for (int i = 1; i < iFanOut; ++i)
        {
            cPackBuilder::sEntry& e = outer.addRaw("p" + std::to_string(i), "", PloxFormat::kAttributeSubPack);
            e.fOffset = 4;
            e.fLength = bytes.size();
        }
        bytes = outer.build();
    }
    return bytes;
}

/// A pack of iPacks sub-pack entries that start 4 bytes apart (each at a
/// copy of the magic number) and end at one shared table of iEntries empty
/// files: iPacks * iEntries entries from a pack of some 60 * (iPacks +
/// iEntries) bytes.
inline std::string sharedTablePack(int iPacks, int iEntries)
{
    cPackBuilder shared;
    for (int i = 0; i < iEntries; ++i)
        shared.addRaw("f" + std::to_string(i), "");
    std::string area;
    for (int i = 1; i < iPacks; ++i)
        cPackBuilder::appendU32(area, PloxFormat::kMagic);
    area += shared.build();

    cPackBuilder outer;
    outer.addRaw("s0", area, PloxFormat::kAttributeSubPack);
    for (int i = 1; i < iPacks; ++i)
    {
        cPackBuilder::sEntry& e = outer.addRaw("s" + std::to_string(i), "", PloxFormat::kAttributeSubPack);
        e.fOffset = 4 + 4 * uint64_t(i);
        e.fLength = area.size() - 4 * uint64_t(i);
    }
    return outer.build();
}

} // namespace PevrelTest
