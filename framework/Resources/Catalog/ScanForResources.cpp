#include "Resources/Catalog/ScanForResources.h"

#include "LogUtils/KWException.h"
#include "LogUtils/HostEvents.h"
#include "LogUtils/Trace.h"
#include "Resources/Catalog/ResourceCatalogs.h"
#include "Resources/Domains/IOResourceInstance.h"
#include "StringUtils/StringUtils.h"
#include "TakFiles/Descriptor.h"
#include "TakFiles/WalkBounds.h"
#include "TakThreads/TakThreads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace {

constexpr int kMaxCatalogDepth = 10;

struct sScanEntry
{
    bool fIsCatalog = false;
    cResourceEntryRef fEntry;
};

/// Keyed by (folder, name), each compared as a byte string; a sub-catalog's
/// key is (its folder + its name + "/", "").
using cScanResult = std::map<std::pair<std::string, std::string>, sScanEntry>;

struct cScanCache
{
    TakThreads::Mutex fLock;
    std::map<std::string, std::shared_ptr<const cScanResult>> fResults;
};

/// Never destroyed: scans may run from other objects' destructors at exit.
cScanCache& scanCache()
{
    static cScanCache* cache = new cScanCache();
    return *cache;
}

std::string entryNameUtf8(iKWResourceCatalog& iCatalog, int32_t iIndex)
{
    int name[kResourceNameBufferLength] = {};
    iCatalog.getName(iIndex, name);
    return wideToUtf8(intArrayToWide(name));
}

bool hasPackExtension(const std::string& iName)
{
    const size_t dot = iName.rfind('.');
    return dot != std::string::npos && compareNoCaseC(iName.c_str() + dot + 1, "plox") == 0;
}

/// Where a domain is rooted: a folder, or a pack file; empty when the
/// domain names no place.
TakFiles::Path domainRoot(iIOResourceInstance& iResources, const std::string& iDomain)
{
    const std::u16string text = iResources.getResourcePath(iDomain.c_str(), nullptr);
    TakFiles::Path path;
    if (!text.empty())
    {
        path = TakFiles::Path(text);
        // A domain may be rooted at a pack file, which a trailing "/" hides.
        if (!path.exists() && text.size() > 1 && text.back() == u'/')
            path = TakFiles::Path(text.substr(0, text.size() - 1));
    }
    return path;
}

/// openResourceCatalog of the domain iDomain rooted at iPath; with
/// ioBudget, a folder is listed within it, and null when it holds more.
std::shared_ptr<iKWResourceCatalog> openRootCatalog(const std::string& iDomain, const TakFiles::Path& iPath,
                                                    TakFiles::ListBudget* ioBudget = nullptr)
{
    if (iPath.isEmpty() || !iPath.exists())
    {
        if (isTraceEnabled())
            tracePrintf("openResourceCatalogI: %s %p", iDomain.c_str(), static_cast<void*>(nullptr));
        return nullptr;
    }

    std::unique_ptr<cKWExternalResourceCatalog> holder =
        cKWExternalResourceCatalog::makeSingleEntry(iPath, utf8ToWideString(iDomain.c_str()));
    if (isTraceEnabled())
    {
        tracePrintf("openResourceCatalogI: %s %p", iDomain.c_str(), static_cast<void*>(holder.get()));
        tracePrintf("openResourceCatalog: %s %d", iDomain.c_str(), 0);
    }
    std::shared_ptr<iKWResourceCatalog> catalog =
        ioBudget != nullptr ? holder->openCatalogWithin(0, *ioBudget) : holder->openCatalog(0);
    if (catalog == nullptr && !(ioBudget != nullptr && ioBudget->fSpent))
        PEVREL_THROW(xKWException("Could not open catalog (" + iDomain + ")"));
    return catalog;
}

/// Catalogs opened and entries listed inside packs, summed over one scan.
/// Nested packs can list one area many times over (several entries of a pack
/// sharing a sub-pack, or sub-packs sharing one table of contents), so a few
/// kilobytes could otherwise keep a scan busy for ever; real products stay
/// far below this.
constexpr size_t kMaxPackItemsPerScan = 250000;

/// Entries of the tables of contents that packs read over one scan, each
/// as its pack (or nested pack) opens, refused packs included. A refused
/// pack gives what it used back to the packs after it, yet a product whose
/// thousand links lead to one big pack (or to a folder holding it) would
/// otherwise have the scan read that pack a thousand times: once this is
/// spent, no pack is opened any more.
constexpr size_t kMostPackItemsRead = 2 * kMaxPackItemsPerScan;

/// Files and folders one walk lists in folders, however far their links
/// lead: the renderer's bound on a product folder.
constexpr size_t kMostFolderEntries = TakFiles::kMostProductEntries;

/// Links, and packs, a walk refuses by name; the rest it counts by reason.
/// A product may link a thousand times to one folder or pack, and its log
/// or a tool's warnings would otherwise repeat one line a thousand times.
constexpr size_t kMostNamedRefusals = 5;

/// Why a walk refuses a link that leaves the domain's folder, or a pack.
enum class eRefusal
{
    kLinkTooMany,
    kLinkHoldsDomain,
    kPackTooMany,
};

/// The refusals of one walk: the first few links and the first few packs
/// named, then a count per reason.
class cRefusals
{
public:
    void refuse(const std::string& iWhat, eRefusal iWhy)
    {
        size_t& named = iWhy == eRefusal::kPackTooMany ? fNamedPacks : fNamedLinks;
        if (named < kMostNamedRefusals)
        {
            ++named;
            if (iWhy == eRefusal::kLinkHoldsDomain)
                traceHostEvent(eHostEvent::ScanRefused, "",
                               "Refusing link %s: it leads to a folder that holds the domain's folder", iWhat.c_str());
            else if (iWhy == eRefusal::kLinkTooMany)
                traceHostEvent(eHostEvent::ScanRefused, "", "Refusing link %s: more than %zu files and folders to scan",
                               iWhat.c_str(), kMostFolderEntries);
            else
                tracePrintf("Refusing pack %s: more than %zu catalogs and entries to scan", iWhat.c_str(),
                            kMaxPackItemsPerScan);
            return;
        }
        ++fMore[static_cast<size_t>(iWhy)];
    }

    /// Counts the refusals past the named ones.
    void countTheRest() const
    {
        const size_t tooMany = fMore[static_cast<size_t>(eRefusal::kLinkTooMany)];
        const size_t holdingDomain = fMore[static_cast<size_t>(eRefusal::kLinkHoldsDomain)];
        const size_t packs = fMore[static_cast<size_t>(eRefusal::kPackTooMany)];
        if (tooMany > 0)
            traceHostEvent(eHostEvent::ScanRefused, "", "Refusing %zu more links: more than %zu files and folders to scan",
                           tooMany, kMostFolderEntries);
        if (holdingDomain > 0)
            traceHostEvent(eHostEvent::ScanRefused, "",
                           "Refusing %zu more links that lead to a folder that holds the domain's folder",
                           holdingDomain);
        if (packs > 0)
            tracePrintf("Refusing %zu more packs: more than %zu catalogs and entries to scan", packs,
                        kMaxPackItemsPerScan);
    }

private:
    size_t fNamedLinks = 0;
    size_t fNamedPacks = 0;
    /// The refusals past the named ones, by reason.
    std::array<size_t, 3> fMore{};
};

bool isIgnoredCatalog(const std::string& iName, bool iSkipInstallData)
{
    return iName == ".svn" || iName == "IGNORE" || (iSkipInstallData && iName == "installData");
}

/// One walk of a domain. What it lists in folders is counted as it is
/// listed, over the whole walk, links included, and never passes
/// kMostFolderEntries: a product links to what it likes ("/usr", "/proc",
/// a folder of links to itself, a thousand links to one big folder), and
/// its scan must end soon and small all the same. Once the count is spent
/// the walk lists nothing more. The domain's own folders, with the links
/// that stay within them, are walked first; then each link that leaves
/// them, in key order, is listed and walked on its own and kept whole or
/// refused whole, so no link can cost the product its own files.
class cWalk
{
public:
    explicit cWalk(bool iSkipInstallData) : fSkipInstallData(iSkipInstallData) { fBudget.fLeft = kMostFolderEntries; }

    /// Walks the domain iDomain rooted at iRootPath, a folder or a pack.
    void walkDomain(const std::string& iDomain, const TakFiles::Path& iRootPath, cScanResult& ioResult)
    {
        walkRootAndLinks(iDomain, iRootPath, ioResult);
        fRefusals.countTheRest();
    }

    /// Files and folders listed in folders so far.
    size_t listed() const { return kMostFolderEntries - fBudget.fLeft; }

private:
    void walkRootAndLinks(const std::string& iDomain, const TakFiles::Path& iRootPath, cScanResult& ioResult)
    {
        const std::shared_ptr<iKWResourceCatalog> root = openRootCatalog(iDomain, iRootPath, &fBudget);
        if (root == nullptr)
        {
            if (fBudget.fSpent)
                refuseDomain(iDomain);
            return;
        }
        if (dynamic_cast<cKWPloxResourceCatalog*>(root.get()) != nullptr)
        {
            walkPack(iDomain, std::string(), root, ioResult, 0);
            return;
        }
        const TakFiles::Descriptor rootFolder(::open(iRootPath.getUtf8Path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        fRootHolders = TakFiles::FoldersHolding(rootFolder.get());
        cScanResult own;
        walk(std::string(), root, own, 0, nullptr);
        if (fBudget.fSpent)
        {
            refuseDomain(iDomain);
            return;
        }
        ioResult.merge(own);
        std::sort(fLeavingLinks.begin(), fLeavingLinks.end(),
                  [](const sLink& a, const sLink& b) { return a.fFolder < b.fFolder; });
        fWalkingLinks = true;
        for (const sLink& link : fLeavingLinks)
            walkLink(link, ioResult);
    }

    /// A sub-folder reached through a link that leaves the domain's folder,
    /// not yet listed.
    struct sLink
    {
        std::string fFolder;
        std::shared_ptr<cKWExternalResourceCatalog> fParent;
        int32_t fIndex;
        /// The folder it leads to.
        struct stat fTarget;
        int fDepth;
    };

    static void refuseDomain(const std::string& iDomain)
    {
        traceHostEvent(eHostEvent::ScanRefused, "", "Refusing domain %s: more than %zu files and folders to scan",
                       iDomain.c_str(), kMostFolderEntries);
    }

    /// Lists and walks a link that leaves the domain into a result of its
    /// own and merges that in, or refuses the link.
    void walkLink(const sLink& iLink, cScanResult& ioResult)
    {
        const std::string name = iLink.fFolder.substr(0, iLink.fFolder.size() - 1);
        // "/" or ".." would have the scan go through all that lies beside
        // the product.
        if (fRootHolders.holds(iLink.fTarget))
        {
            fRefusals.refuse(name, eRefusal::kLinkHoldsDomain);
            return;
        }
        const std::shared_ptr<iKWResourceCatalog> catalog =
            fBudget.fSpent ? nullptr : iLink.fParent->openCatalogWithin(iLink.fIndex, fBudget);
        if (catalog == nullptr && !fBudget.fSpent)
        {
            if (isTraceEnabled())
                tracePrintf("Warning: could not open catalog %s", name.c_str());
            return;
        }
        cScanResult linked;
        if (catalog != nullptr)
            walk(iLink.fFolder, catalog, linked, iLink.fDepth, nullptr);
        if (fBudget.fSpent)
        {
            fRefusals.refuse(name, eRefusal::kLinkTooMany);
            return;
        }
        linked[{iLink.fFolder, std::string()}] = sScanEntry{true, cResourceEntryRef(iLink.fParent, iLink.fIndex)};
        ioResult.merge(linked);
    }

    /// Whether the folder catalog's entry is a link that leads out of the
    /// domain's folder; oTarget then gets the status of the folder it leads to.
    bool isLeavingLink(iKWResourceCatalog& iCatalog, int32_t iIndex, struct stat& oTarget)
    {
        fPathBuffer.resize(PATH_MAX + 1);
        fPathBuffer[0] = 0;
        uint32_t high = 0, low = 0;
        iCatalog.getLocation(iIndex, high, low, static_cast<int32_t>(fPathBuffer.size()), fPathBuffer.data());
        std::string path = wideToUtf8(intArrayToWide(fPathBuffer.data()));
        // The link itself, not the folder it leads to.
        if (path.size() > 1 && path.back() == '/')
            path.pop_back();
        struct stat status{};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return false;
        // A link that leads nowhere is walked in place, where it does not open.
        const TakFiles::Descriptor target(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (target.get() < 0 || ::fstat(target.get(), &oTarget) != 0)
            return false;
        // A link to the domain's folder or into it is walked in place; every
        // link leaves a domain folder that cannot be looked at.
        return !fRootHolders.liesWithin(target.get());
    }

    /// Walks an outermost pack into a result of its own and merges that in,
    /// or refuses the whole pack when it runs past the budget.
    /// iName: the pack as the refusal names it.
    bool walkPack(const std::string& iName, const std::string& iFolder,
                  const std::shared_ptr<iKWResourceCatalog>& iPack, cScanResult& ioResult, int iDepth)
    {
        std::set<uint64_t> opened;
        cScanResult packResult;
        const size_t usedBefore = fPackItems;
        walk(iFolder, iPack, packResult, iDepth, &opened);
        if (packsSpent())
        {
            fRefusals.refuse(iName, eRefusal::kPackTooMany);
            // What the refused pack used is given back for the rest of the
            // domain, though it stays read.
            fPackItems = usedBefore;
            return false;
        }
        ioResult.merge(packResult);
        return true;
    }

    /// Counts one catalog or entry of a pack; false once the packs' budget
    /// is spent (the walk then unwinds). Folders are counted as they are
    /// listed.
    bool chargePack() { return ++fPackItems <= kMaxPackItemsPerScan; }

    bool packsSpent() const { return fPackItems > kMaxPackItemsPerScan || fPackItemsRead > kMostPackItemsRead; }

    /// Whether packs may be read no more: a pack is then refused unopened.
    bool packReadingSpent() const { return fPackItemsRead >= kMostPackItemsRead; }

    bool spent(const std::set<uint64_t>* iInPack) const { return iInPack != nullptr ? packsSpent() : fBudget.fSpent; }

    /// iOpened: inside a pack, the starts (file offsets) of the nested packs
    /// this walk has opened, so an area listed by several entries is walked
    /// once; null in folders.
    void walk(const std::string& iFolder, const std::shared_ptr<iKWResourceCatalog>& iCatalog,
              cScanResult& ioResult, int iDepth, std::set<uint64_t>* iOpened)
    {
        if (isTraceEnabled())
            tracePrintf("Scanning for resources in %s", iFolder.c_str());
        const int32_t count = iCatalog->getCount();
        // A pack's whole table was read as it opened, however much of it the
        // walk goes through.
        if (iOpened != nullptr)
        {
            fPackItemsRead += static_cast<size_t>(std::max(count, 0));
            if (packsSpent())
                return;
        }
        // A catalog ten levels down was listed (and counted) all the same
        // when it was opened.
        if (iDepth >= kMaxCatalogDepth)
            return;

        std::vector<std::string> names;
        names.reserve(static_cast<size_t>(count));
        // Asked once: in a folder each answer looks at the file system.
        std::vector<bool> catalogs;
        catalogs.reserve(static_cast<size_t>(count));
        for (int32_t index = 0; index < count; ++index)
        {
            if (iOpened != nullptr && !chargePack())
                return;
            names.push_back(entryNameUtf8(*iCatalog, index));
            catalogs.push_back(iCatalog->isCatalog(index));
            if (!catalogs.back() || hasPackExtension(names.back()))
                ioResult[{iFolder, names.back()}] = sScanEntry{false, cResourceEntryRef(iCatalog, index)};
        }

        // Null in a pack.
        const std::shared_ptr<cKWExternalResourceCatalog> folderCatalog =
            iOpened == nullptr ? std::dynamic_pointer_cast<cKWExternalResourceCatalog>(iCatalog) : nullptr;
        for (int32_t index = 0; index < count; ++index)
        {
            if (!catalogs[static_cast<size_t>(index)])
                continue;
            const std::string& name = names[static_cast<size_t>(index)];
            if (iOpened != nullptr && !iOpened->insert(packStart(*iCatalog, index)).second)
            {
                if (isTraceEnabled())
                    tracePrintf("Ignoring catalog %s", name.c_str());
                continue;
            }
            // A pack's catalogs count on their own.
            if (iOpened != nullptr && !chargePack())
                return;
            // Recognised before it is opened: a skipped folder costs no
            // listing.
            if (isIgnoredCatalog(name, fSkipInstallData))
            {
                if (isTraceEnabled())
                    tracePrintf("Ignoring catalog %s", name.c_str());
                continue;
            }
            const std::string folder = iFolder + name + "/";
            // A link that leaves the domain is listed only after the
            // domain's own folders, when what they cost is known.
            struct stat target{};
            if (folderCatalog != nullptr && !fWalkingLinks && isLeavingLink(*folderCatalog, index, target))
            {
                fLeavingLinks.push_back({folder, folderCatalog, index, target, iDepth + 1});
                continue;
            }
            // Opening a pack reads its table of contents.
            if (folderCatalog != nullptr && !folderCatalog->isFolder(index) && packReadingSpent())
            {
                fRefusals.refuse(iFolder + name, eRefusal::kPackTooMany);
                continue;
            }
            std::shared_ptr<iKWResourceCatalog> subCatalog = folderCatalog != nullptr
                                                                 ? folderCatalog->openCatalogWithin(index, fBudget)
                                                                 : iCatalog->openCatalog(index);
            if (subCatalog == nullptr)
            {
                if (spent(iOpened))
                    return;
                if (isTraceEnabled())
                    tracePrintf("Warning: could not open catalog %s", name.c_str());
                continue;
            }
            const sScanEntry entry{true, cResourceEntryRef(iCatalog, index)};
            if (iOpened == nullptr && dynamic_cast<cKWPloxResourceCatalog*>(subCatalog.get()) != nullptr)
            {
                if (walkPack(iFolder + name, folder, subCatalog, ioResult, iDepth + 1))
                    ioResult[{folder, std::string()}] = entry;
                continue;
            }
            ioResult[{folder, std::string()}] = entry;
            walk(folder, subCatalog, ioResult, iDepth + 1, iOpened);
            if (spent(iOpened))
                return;
        }
    }

    /// Offsets add up through nested packs, so this is the nested pack's first
    /// byte in the file that holds the outermost pack.
    static uint64_t packStart(iKWResourceCatalog& iCatalog, int32_t iIndex)
    {
        uint32_t high = 0, low = 0;
        iCatalog.getLocation(iIndex, high, low, 0, nullptr);
        return (uint64_t(high) << 32) | low;
    }

    const bool fSkipInstallData;
    /// Items of the packs kept, and of the one being walked.
    size_t fPackItems = 0;
    /// Table entries of every pack opened, refused ones included.
    size_t fPackItemsRead = 0;
    /// What folders may still list, links included.
    TakFiles::ListBudget fBudget;
    /// The domain's folder and the folders that hold it, with what links
    /// into other folders found.
    TakFiles::FoldersHolding fRootHolders{-1};
    /// Links met in the domain's own folders that leave them.
    std::vector<sLink> fLeavingLinks;
    bool fWalkingLinks = false;
    cRefusals fRefusals;
    std::vector<int> fPathBuffer;
};

bool matchesExtension(const std::string& iName, const std::string& iExtension)
{
    if (iExtension.empty())
        return true;
    const size_t dot = iName.rfind('.');
    return dot != std::string::npos && compareNoCaseC(iName.c_str() + dot + 1, iExtension.c_str()) == 0;
}

class cScanForResources : public iScanForResources
{
public:
    void addAction(iScanForResourcesAction& iAction, const char* iExtensions) override
    {
        if (iExtensions == nullptr || *iExtensions == '\0')
        {
            fFilters.push_back({&iAction, std::string()});
            return;
        }
        std::vector<std::string> extensions;
        splitString(iExtensions, ";", extensions);
        // Nothing follows a trailing separator.
        if (extensions.size() > 1 && extensions.back().empty())
            extensions.pop_back();
        for (std::string& extension : extensions)
            fFilters.push_back({&iAction, std::move(extension)});
    }

    void scan(iIOResourceInstance& iResources, const char* iDomain, bool iSkipInstallData, bool iForceRescan,
              bool iDoNotCache) override
    {
        const std::string domain = iDomain != nullptr ? iDomain : "";
        if (isTraceEnabled())
            tracePrintf("Scanning %s", domain.c_str());

        std::shared_ptr<const cScanResult> result;
        {
            cScanCache& cache = scanCache();
            TakThreads::MutexLock lock(cache.fLock);
            const auto cached = cache.fResults.find(domain);
            if (cached != cache.fResults.end())
            {
                if (iForceRescan)
                    cache.fResults.erase(cached);
                else
                    result = cached->second;
            }
            if (result == nullptr)
            {
                if (isTraceEnabled())
                    tracePrintf("Refreshing scan cache");
                auto fresh = std::make_shared<cScanResult>();
                cWalk walk(iSkipInstallData);
                walk.walkDomain(domain, domainRoot(iResources, domain), *fresh);
                if (isTraceEnabled())
                    tracePrintf("Listed %zu files and folders", walk.listed());
                result = fresh;
                if (!iDoNotCache)
                    cache.fResults[domain] = result;
            }
        }

        // The result never changes once built, and this pointer keeps it alive
        // through a concurrent clearScanCache.
        for (const sFilter& filter : fFilters)
            for (const auto& [key, entry] : *result)
                if (matchesExtension(key.second, filter.fExtension))
                    filter.fAction->OnResourceFound(key.first, key.second, entry.fEntry);
    }

private:
    struct sFilter
    {
        iScanForResourcesAction* fAction;
        std::string fExtension;
    };
    std::vector<sFilter> fFilters;
};

} // namespace

std::shared_ptr<iScanForResources> createScanForResources()
{
    return std::make_shared<cScanForResources>();
}

void clearScanCache()
{
    cScanCache& cache = scanCache();
    std::map<std::string, std::shared_ptr<const cScanResult>> dropped;
    {
        TakThreads::MutexLock lock(cache.fLock);
        dropped.swap(cache.fResults);
    }
    // Results (and the files they keep open) are released outside the lock.
}

std::shared_ptr<iKWResourceCatalog> openResourceCatalog(iIOResourceInstance& iResources, const char* iDomain)
{
    const std::string domain = iDomain != nullptr ? iDomain : "";
    return openRootCatalog(domain, domainRoot(iResources, domain));
}
