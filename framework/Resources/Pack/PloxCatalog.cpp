/*
 * Reads the table of contents at the end of a pack, checks each record against the pack's bounds
 * and keeps the entries sorted by name without regard to case. The constructor does all of this,
 * so a catalog that exists has passed the checks, and its entries do not change afterwards.
 * Lookups give an index, which is then used to open the entry as a raw window, a decoded stream or
 * a nested catalog. All of these read through the one stream given to the constructor and share
 * its position.
 */
#include "Resources/Pack/PloxCatalog.h"

#include "LogUtils/ByteUtils.h"
#include "LogUtils/KWException.h"
#include "LogUtils/Trace.h"
#include "Resources/Pack/PloxFormat.h"
#include "StringUtils/StringUtils.h"

#include <algorithm>

using TakFiles::UInt64HiLo;

// openSubCatalog does not test this bit; on an ordinary entry it is the magic number check in
// readTable that fails.
bool cPloxEntry::isSubPack() const { return (fAttributes & PloxFormat::kAttributeSubPack) != 0; }

cPloxCatalog::cPloxCatalog(iPloxInputStream& iStream) : cPloxCatalog(iStream, 0) {}

cPloxCatalog::cPloxCatalog(iPloxInputStream& iStream, int iDepth) : fStream(iStream), fDepth(iDepth)
{
    // Tested before anything is read. The outermost pack has depth 0 and each nested one adds 1,
    // so depth 32 still opens and 33 throws.
    if (fDepth > PloxFormat::kMaxNesting)
        PEVREL_THROW(xKWFormatException("Invalid format (packs nested too deeply)"));
    readTable();
}

cPloxCatalog::~cPloxCatalog() = default;

void cPloxCatalog::readTable()
{
    // The layout is magic number, data areas, table, then the table's size in the last 4 bytes. In
    // a pack of 1000 bytes with a table of 200, the size stands at 996 and the table at 796, which
    // is dataEnd.
    uint8_t word[4];
    uint32_t value = 0;

    fStream.seek(UInt64HiLo());
    fStream.read(4, word);
    readUInt32LE(word, word + 4, value);
    if (value != PloxFormat::kMagic)
        PEVREL_THROW(xKWFormatException("Invalid format (not Plox file)"));

    const uint64_t size = fStream.getSize().value();
    // Cannot wrap: reading the magic number has already shown that there are at least 4 bytes.
    fStream.seek(UInt64HiLo::from(size - 4));
    fStream.read(4, word);
    uint32_t tableSize = 0;
    readUInt32LE(word, word + 4, tableSize);
    // The table must also leave the magic number in front of it whole.
    if (tableSize > PloxFormat::kMaxTableSize || uint64_t(tableSize) + 8 > size)
        PEVREL_THROW(xKWFormatException("Invalid format (invalid table of contents size)"));
    const uint64_t dataEnd = size - 4 - tableSize;

    std::vector<uint8_t> table;
    {
        // The table is stored as a composite stream with a stage string of its own, so n is its
        // decoded length without that string and any CRC. The window must be declared before the
        // composite that reads through it.
        cPloxPartialInputStream window(fStream, UInt64HiLo::from(dataEnd), UInt64HiLo::from(tableSize));
        window.seek(UInt64HiLo());
        cPloxCompositeInputStream composite(window);
        const auto n = static_cast<int32_t>(composite.getSize().lo);
        if (n > 0)
            table.resize(static_cast<size_t>(n));
        // An empty table is read too: reading it to its end is what compares
        // the CRC that a lazy check stage stored for it.
        composite.read(std::max(n, 0), table.data());
    }

    const uint8_t* cursor = table.data();
    const uint8_t* const end = table.data() + table.size();
    std::vector<uint32_t> codePoints;
    while (cursor < end)
    {
        cPloxEntry e;
        UInt64HiLo offset, length;
        uint32_t nameLength = 0;
        cursor = readUInt64HiLo(cursor, end, offset);
        cursor = readUInt64HiLo(cursor, end, length);
        cursor = readUInt32LE(cursor, end, e.fAttributes);
        cursor = readUInt32LE(cursor, end, e.fReserved1);
        cursor = readUInt32LE(cursor, end, e.fReserved2);
        cursor = readUInt64HiLo(cursor, end, e.fTime1);
        cursor = readUInt64HiLo(cursor, end, e.fTime2);
        cursor = readUInt64HiLo(cursor, end, e.fTime3);
        cursor = readUInt32LE(cursor, end, nameLength);
        // A name running past the table is as wrong as an oversized one.
        if (nameLength > PloxFormat::kMaxNameLength || nameLength > static_cast<size_t>(end - cursor))
            PEVREL_THROW(xKWEOFException("Invalid format (invalid file name length)"));

        // A UTF-8 text never has more code points than bytes, so nameLength elements are enough.
        // The vector is reused from record to record.
        codePoints.resize(nameLength);
        const uint8_t* source = cursor;
        uint32_t* target = codePoints.data();
        if (decodeUtf8(source, cursor + nameLength, target, codePoints.data() + codePoints.size(), true)
            != Utf8Result::Ok)
            PEVREL_THROW(xKWEOFException("Invalid format (invalid UTF characters in file name)"));
        e.fName.reserve(static_cast<size_t>(target - codePoints.data()));
        // Code points above U+FFFF lose their upper bits: U+1F600 is stored as 0xF600.
        for (const uint32_t* c = codePoints.data(); c != target; ++c)
            e.fName.push_back(static_cast<char16_t>(*c & 0xFFFF));

        // Every data area lies between the magic number and the table, so no
        // entry reaches outside its pack (offsets with the top bit set
        // included).
        e.fOffset = offset.value();
        e.fLength = length.value();
        // The order matters: dataEnd - fOffset cannot wrap once fOffset is known to be no larger.
        // With dataEnd 796, an entry at 700 may have up to 96 bytes, and one at 796 must be empty.
        if (e.fOffset < 4 || e.fOffset > dataEnd || e.fLength > dataEnd - e.fOffset)
            PEVREL_THROW(xKWFormatException("Invalid format (invalid file offset or length)"));

        // Names are padded to a multiple of 4, so 5 bytes take up 8. The last name may lack its
        // padding, hence the limit at the table's end.
        const size_t padded = (static_cast<size_t>(nameLength) + 3) & ~size_t(3);
        cursor += std::min(padded, static_cast<size_t>(end - cursor));
        fEntries.push_back(std::move(e));
    }

    // Stable: of two entries with equal names the first listed stays first
    // and is the one findEntry returns.
    std::stable_sort(fEntries.begin(), fEntries.end(), [](const cPloxEntry& a, const cPloxEntry& b) {
        return compareNoCaseW(a.fName, b.fName) < 0;
    });
}

const cPloxEntry& cPloxCatalog::entry(int iIndex) const
{
    if (iIndex < 0 || iIndex >= getCount())
        PEVREL_THROW(xKWException("Invalid entry index"));
    return fEntries[static_cast<size_t>(iIndex)];
}

cPloxEntry cPloxCatalog::getEntry(int iIndex) const { return entry(iIndex); }

int cPloxCatalog::findEntry(const std::u16string& iName) const
{
    // The search needs the very comparison the table was sorted with. Since lower_bound gives the
    // first name not less than the key, a different name can come back and is ruled out below.
    const auto it = std::lower_bound(fEntries.begin(), fEntries.end(), iName,
                                     [](const cPloxEntry& e, const std::u16string& key) {
                                         return compareNoCaseW(e.fName, key) < 0;
                                     });
    if (it == fEntries.end() || compareNoCaseW(it->fName, iName) != 0)
        return -1;
    // Indices count in sorted order, not in the order of the pack's table.
    return static_cast<int>(it - fEntries.begin());
}

std::unique_ptr<cPloxPartialInputStream> cPloxCatalog::openEntryWindow(int iIndex)
{
    const cPloxEntry& e = entry(iIndex);
    // Windows keep no position of their own but move that of fStream, so whoever alternates
    // between two open entries must seek before each switch.
    auto window = std::make_unique<cPloxPartialInputStream>(fStream, UInt64HiLo::from(e.fOffset),
                                                            UInt64HiLo::from(e.fLength));
    window->seek(UInt64HiLo());
    return window;
}

std::unique_ptr<cPloxInternalFileInputStream> cPloxCatalog::openEntryStream(int iIndex)
{
    return std::make_unique<cPloxInternalFileInputStream>(
        std::shared_ptr<cPloxPartialInputStream>(openEntryWindow(iIndex)));
}

std::unique_ptr<cPloxInternalSubCatalog> cPloxCatalog::openSubCatalog(int iIndex)
{
    // Passing the depth on is what makes the nesting limit work across catalogs.
    return std::make_unique<cPloxInternalSubCatalog>(
        std::shared_ptr<cPloxPartialInputStream>(openEntryWindow(iIndex)), fDepth + 1);
}

cPloxInternalSubCatalog::cPloxInternalSubCatalog(std::shared_ptr<cPloxPartialInputStream> iWindow, int iDepth)
    : cPloxCatalog(*iWindow, iDepth), fWindow(std::move(iWindow))
{
}

cPloxInternalSubCatalog::~cPloxInternalSubCatalog() = default;
