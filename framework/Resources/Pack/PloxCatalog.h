#pragma once
// The table of contents of a pack, sorted by name, and the entries opened as
// streams or nested catalogs.
#include "Resources/Pack/PloxStreams.h"
#include "TakFiles/UInt64HiLo.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

/// One record of the table of contents.
struct cPloxEntry
{
    uint64_t fOffset = 0; ///< from the first byte of the pack that holds the entry
    uint64_t fLength = 0;
    uint32_t fAttributes = 0;
    uint32_t fReserved1 = 0;
    uint32_t fReserved2 = 0;
    TakFiles::UInt64HiLo fTime1;
    TakFiles::UInt64HiLo fTime2; ///< the modification time
    TakFiles::UInt64HiLo fTime3;
    std::u16string fName;        ///< one UTF-16 unit per code point (its low 16 bits)

    bool isSubPack() const;
};

class cPloxInternalSubCatalog;

class cPloxCatalog
{
public:
    /// Reads and checks the whole table of contents of the pack in iStream
    /// (which must outlive the catalog). Every entry's data area is checked to
    /// lie inside the pack, so no entry can reach outside it.
    explicit cPloxCatalog(iPloxInputStream& iStream);
    virtual ~cPloxCatalog();
    cPloxCatalog(const cPloxCatalog&) = delete;
    cPloxCatalog& operator=(const cPloxCatalog&) = delete;

    int getCount() const { return static_cast<int>(fEntries.size()); }
    cPloxEntry getEntry(int iIndex) const;
    /// The entry's index, ignoring case, or -1. Of entries with equal names
    /// the one listed first in the pack is found.
    int findEntry(const std::u16string& iName) const;

    std::unique_ptr<cPloxPartialInputStream> openEntryWindow(int iIndex);
    /// Reads nothing yet: the stage string is read at the first operation.
    std::unique_ptr<cPloxInternalFileInputStream> openEntryStream(int iIndex);
    /// Reads the nested pack's table of contents at once.
    std::unique_ptr<cPloxInternalSubCatalog> openSubCatalog(int iIndex);

protected:
    cPloxCatalog(iPloxInputStream& iStream, int iDepth);

private:
    void readTable();
    const cPloxEntry& entry(int iIndex) const;
    iPloxInputStream& fStream;
    std::vector<cPloxEntry> fEntries;
    int fDepth;
};

/// A nested pack's catalog, keeping the window onto its entry alive.
class cPloxInternalSubCatalog : public cPloxCatalog
{
public:
    cPloxInternalSubCatalog(std::shared_ptr<cPloxPartialInputStream> iWindow, int iDepth);
    ~cPloxInternalSubCatalog() override;

private:
    std::shared_ptr<cPloxPartialInputStream> fWindow;
};
