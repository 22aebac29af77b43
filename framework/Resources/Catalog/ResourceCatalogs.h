#pragma once
// The catalogs over folders and packs, the stream over a file or pack entry,
// and the holders that keep an open file, its pack stream and its catalogs
// alive for as long as anything opened from them lives, in whatever order
// their users let go.
#include "Resources/Catalog/ResourceCatalog.h"
#include "Resources/Pack/PloxCatalog.h"
#include "Resources/Pack/PloxStreams.h"
#include "TakFiles/File.h"
#include "TakFiles/Path.h"
#include "TakFiles/UInt64HiLo.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

// ---- Holders -----------------------------------------------------------------

/// A link of the ownership chain: holds the next holder up.
class scKWResourceInputStreamParent
{
public:
    explicit scKWResourceInputStreamParent(std::shared_ptr<scKWResourceInputStreamParent> iParentHolder)
        : fParentHolder(std::move(iParentHolder))
    {
    }
    virtual ~scKWResourceInputStreamParent() = default;
    scKWResourceInputStreamParent(const scKWResourceInputStreamParent&) = delete;
    scKWResourceInputStreamParent& operator=(const scKWResourceInputStreamParent&) = delete;

private:
    std::shared_ptr<scKWResourceInputStreamParent> fParentHolder;
};

/// Keeps one open file.
class scKWResourceInputStreamFileParent : public scKWResourceInputStreamParent
{
public:
    explicit scKWResourceInputStreamFileParent(std::shared_ptr<TakFiles::ReadOnlyFile> iFile)
        : scKWResourceInputStreamParent(nullptr), fFile(std::move(iFile))
    {
    }
    const TakFiles::ReadOnlyFile& getFile() const { return *fFile; }

private:
    std::shared_ptr<TakFiles::ReadOnlyFile> fFile;
};

/// Keeps a pack's file stream; its parent keeps the file.
class scKWResourceInputStreamStreamParent : public scKWResourceInputStreamParent
{
public:
    scKWResourceInputStreamStreamParent(std::shared_ptr<scKWResourceInputStreamParent> iFileHolder,
                                        std::shared_ptr<cPloxFileInputStream> iStream)
        : scKWResourceInputStreamParent(std::move(iFileHolder)), fStream(std::move(iStream))
    {
    }
    cPloxFileInputStream& getStream() const { return *fStream; }

private:
    std::shared_ptr<cPloxFileInputStream> fStream;
};

/// Keeps a pack catalog (whose stream the entries read through); its parent
/// is the holder of the catalog it came from.
class scKWResourceInputStreamPloxCatalogParent : public scKWResourceInputStreamParent
{
public:
    scKWResourceInputStreamPloxCatalogParent(std::shared_ptr<scKWResourceInputStreamParent> iParentHolder,
                                             std::shared_ptr<cPloxCatalog> iCatalog)
        : scKWResourceInputStreamParent(std::move(iParentHolder)), fCatalog(std::move(iCatalog))
    {
    }

private:
    std::shared_ptr<cPloxCatalog> fCatalog;
};

// ---- Stream ------------------------------------------------------------------

/// A folder file's raw bytes, or a pack entry through its stages.
class cKWPloxResourceFile : public iKWResourceInputStream
{
public:
    cKWPloxResourceFile(std::shared_ptr<scKWResourceInputStreamParent> iHolder,
                        std::shared_ptr<iPloxInputStream> iStream);
    int32_t getSize() override;
    void seek(int32_t iPosition) override;
    void read(int32_t iCount, void* oBuffer) override;
    void readAt(int32_t iPosition, int32_t iCount, void* oBuffer) override;
    void getLocation(uint32_t& oHigh, uint32_t& oLow, int32_t iBufferLength, int* oPath) override;

private:
    // Declared first so it is released last: the stream reads through it.
    std::shared_ptr<scKWResourceInputStreamParent> fHolder;
    std::shared_ptr<iPloxInputStream> fStream;
};

// ---- Catalogs ----------------------------------------------------------------

/// The files and sub-folders directly inside a folder (hidden ones too), as
/// listed once at construction: isCatalog answers whether an entry was a
/// folder then (or is a pack by its name). Names are found ignoring case; of
/// two names equal but for case the later one in the listing wins.
class cKWExternalResourceCatalog : public iKWResourceCatalog
{
public:
    /// Lists the folder; TakFiles::Exception when it cannot be listed.
    explicit cKWExternalResourceCatalog(const TakFiles::Path& iFolder);
    /// Lists the folder within ioBudget (TakFiles::Path::listWithin): null
    /// when it holds more entries than are left, the budget then spent;
    /// TakFiles::Exception when it cannot be listed.
    static std::unique_ptr<cKWExternalResourceCatalog> listWithin(const TakFiles::Path& iFolder,
                                                                  TakFiles::ListBudget& ioBudget);
    /// A catalog of exactly one entry, iPath, under the name iName (the root
    /// of a resource domain).
    static std::unique_ptr<cKWExternalResourceCatalog> makeSingleEntry(const TakFiles::Path& iPath,
                                                                       const std::u16string& iName);

    int32_t getCount() override;
    void getName(int32_t iIndex, int* oName) override;
    uint32_t getModifiedTime(int32_t iIndex) override;
    void getLocation(int32_t iIndex, uint32_t& oHigh, uint32_t& oLow, int32_t iBufferLength, int* oPath) override;
    int32_t find(const int* iName) override;
    bool isCatalog(int32_t iIndex) override;
    std::unique_ptr<iKWResourceCatalog> openCatalog(int32_t iIndex) override;
    std::unique_ptr<iKWResourceInputStream> openStream(int32_t iIndex) override;
    /// openCatalog, listing a folder within ioBudget (a pack is read as
    /// usual): null when it does not open, or when the folder holds more
    /// entries than are left, the budget then spent.
    std::unique_ptr<iKWResourceCatalog> openCatalogWithin(int32_t iIndex, TakFiles::ListBudget& ioBudget);
    /// Whether the entry is a folder (as it was listed); a catalog that is
    /// none is a pack file.
    bool isFolder(int32_t iIndex) const { return valid(iIndex) && fFolders[static_cast<size_t>(iIndex)]; }

private:
    struct sNoCaseLess
    {
        bool operator()(const std::u16string& a, const std::u16string& b) const;
    };
    cKWExternalResourceCatalog() = default;
    void addChildren(const std::vector<TakFiles::Path>& iChildren);
    /// openCatalog, within ioBudget when there is one.
    std::unique_ptr<iKWResourceCatalog> openFolderOrPack(int32_t iIndex, TakFiles::ListBudget* ioBudget);
    void addEntry(const TakFiles::Path& iPath, const std::u16string& iName, bool iIsFolder);
    bool valid(int32_t iIndex) const { return iIndex >= 0 && static_cast<size_t>(iIndex) < fPaths.size(); }

    std::vector<TakFiles::Path> fPaths;
    /// Whether each entry was a folder (or a link to one) when listed.
    std::vector<bool> fFolders;
    std::vector<std::u16string> fNames;
    std::map<std::u16string, int32_t, sNoCaseLess> fIndexByName;
};

/// The entries of a pack (or of a pack nested in one).
class cKWPloxResourceCatalog : public iKWResourceCatalog
{
public:
    /// iBaseOffset: where the pack's first byte lies in its file.
    cKWPloxResourceCatalog(std::shared_ptr<scKWResourceInputStreamParent> iHolder, TakFiles::UInt64HiLo iBaseOffset,
                           std::shared_ptr<cPloxCatalog> iCatalog);

    int32_t getCount() override;
    void getName(int32_t iIndex, int* oName) override;
    uint32_t getModifiedTime(int32_t iIndex) override;
    void getLocation(int32_t iIndex, uint32_t& oHigh, uint32_t& oLow, int32_t iBufferLength, int* oPath) override;
    int32_t find(const int* iName) override;
    bool isCatalog(int32_t iIndex) override;
    std::unique_ptr<iKWResourceCatalog> openCatalog(int32_t iIndex) override;
    std::unique_ptr<iKWResourceInputStream> openStream(int32_t iIndex) override;

    /// Opens the pack file at iPath; errors of the file and of the pack's
    /// table of contents pass through.
    static std::unique_ptr<cKWPloxResourceCatalog> openPackFile(const TakFiles::Path& iPath);

private:
    bool valid(int32_t iIndex) const { return iIndex >= 0 && iIndex < fCatalog->getCount(); }

    // Declared first so it is released last: the catalog reads through it.
    std::shared_ptr<scKWResourceInputStreamParent> fHolder;
    TakFiles::UInt64HiLo fBaseOffset;
    std::shared_ptr<cPloxCatalog> fCatalog;
};
