#include "Resources/Catalog/ScanForResources.h"

#include "LogUtils/KWException.h"
#include "LogUtils/HostEvents.h"
#include "LogUtils/Trace.h"
#include "Resources/Catalog/ResourceCatalogs.h"
#include "Resources/Domains/IOResourceInstance.h"
#include "StringUtils/StringUtils.h"
#include "TakFiles/WalkBounds.h"
#include "TakThreads/TakThreads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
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

/// Catalogs opened and entries listed inside packs, summed over one scan.
/// Nested packs can list one area many times over (several entries of a pack
/// sharing a sub-pack, or sub-packs sharing one table of contents), so a few
/// kilobytes could otherwise keep a scan busy for ever; real products stay
/// far below this.
constexpr size_t kMaxPackItemsPerScan = 250000;

/// Files and folders one walk lists in folders, however far their links
/// lead: the renderer's bound on a product folder.
constexpr size_t kMostFolderEntries = TakFiles::kMostProductEntries;

/// The real path of a folder (links resolved, no "/" at the end but for
/// the root); empty when it is no folder or cannot be resolved. The system
/// resolves the path in one go: resolving it part by part (realpath) costs
/// the depth squared on a path through links to links.
std::string realFolderPath(const std::string& iPath)
{
    const int folder = ::open(iPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return {};
    char real[PATH_MAX];
    const std::string self = "/proc/self/fd/" + std::to_string(folder);
    const ssize_t length = ::readlink(self.c_str(), real, sizeof(real));
    ::close(folder);
    if (length > 0 && length < static_cast<ssize_t>(sizeof(real)) && real[0] == '/')
        return std::string(real, static_cast<size_t>(length));
    char* resolved = ::realpath(iPath.c_str(), nullptr);
    if (resolved == nullptr)
        return {};
    std::string result(resolved);
    std::free(resolved);
    return result;
}

/// Whether the folder iOuter holds the folder iInner (both real paths).
bool holdsFolder(const std::string& iOuter, const std::string& iInner)
{
    if (iOuter == "/")
        return iInner != "/";
    return iInner.size() > iOuter.size() && iInner.compare(0, iOuter.size(), iOuter) == 0 &&
           iInner[iOuter.size()] == '/';
}

/// One walk of a domain. Folder entries are counted over the whole walk,
/// links included, and never pass kMostFolderEntries: a product links to
/// what it likes ("/usr", "/proc", a folder of links to itself), and its
/// scan must end soon all the same. The domain's own folders, with the
/// links that stay within them, are walked first; then each link that
/// leaves them, in key order, is walked on its own and kept whole or
/// refused whole, so no link can cost the product its own files.
class cWalk
{
public:
    explicit cWalk(bool iSkipInstallData) : fSkipInstallData(iSkipInstallData) {}

    /// Walks a domain's root catalog, a folder or a pack; iRootPath is where
    /// the domain is rooted.
    void walkRoot(const std::string& iDomain, const TakFiles::Path& iRootPath,
                  const std::shared_ptr<iKWResourceCatalog>& iRoot, cScanResult& ioResult)
    {
        if (dynamic_cast<cKWPloxResourceCatalog*>(iRoot.get()) != nullptr)
        {
            walkPack(iDomain, std::string(), iRoot, ioResult, 0);
            return;
        }
        fRootFolder = realFolderPath(iRootPath.getUtf8Path());
        cScanResult own;
        walk(std::string(), iRoot, own, 0, nullptr);
        if (fFolderEntries > kMostFolderEntries)
        {
            traceHostEvent(eHostEvent::ScanRefused, "", "Refusing domain %s: more than %zu files and folders to scan",
                           iDomain.c_str(), kMostFolderEntries);
            return;
        }
        ioResult.merge(own);
        std::sort(fLeavingLinks.begin(), fLeavingLinks.end(),
                  [](const sLink& a, const sLink& b) { return a.fFolder < b.fFolder; });
        fWalkingLinks = true;
        for (const sLink& link : fLeavingLinks)
            walkLink(link, ioResult);
    }

private:
    /// A sub-catalog reached through a link that leaves the domain's folder.
    struct sLink
    {
        std::string fFolder;
        sScanEntry fEntry;
        std::shared_ptr<iKWResourceCatalog> fCatalog;
        std::string fTarget;
        int fDepth;
    };

    /// Walks a link that leaves the domain into a result of its own and
    /// merges that in, or refuses the link.
    void walkLink(const sLink& iLink, cScanResult& ioResult)
    {
        const std::string name = iLink.fFolder.substr(0, iLink.fFolder.size() - 1);
        // "/" or ".." would have the scan go through all that lies beside
        // the product.
        if (holdsFolder(iLink.fTarget, fRootFolder))
        {
            traceHostEvent(eHostEvent::ScanRefused, "", "Refusing link %s: it leads to a folder that holds the domain's folder",
                           name.c_str());
            return;
        }
        cScanResult linked;
        walk(iLink.fFolder, iLink.fCatalog, linked, iLink.fDepth, nullptr);
        if (fFolderEntries > kMostFolderEntries)
        {
            traceHostEvent(eHostEvent::ScanRefused, "", "Refusing link %s: more than %zu files and folders to scan",
                           name.c_str(), kMostFolderEntries);
            return;
        }
        linked[{iLink.fFolder, std::string()}] = iLink.fEntry;
        ioResult.merge(linked);
    }

    /// The real path of the folder the folder catalog's entry links to when
    /// the link leaves the domain's folder; empty for any other entry.
    std::string leavingLinkTarget(iKWResourceCatalog& iCatalog, int32_t iIndex)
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
            return {};
        // A link to the domain's folder or into it is walked in place; every
        // link leaves a domain folder that cannot be resolved.
        std::string target = realFolderPath(path);
        if (target.empty() || (!fRootFolder.empty() && (target == fRootFolder || holdsFolder(fRootFolder, target))))
            return {};
        return target;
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
        if (fPackItems > kMaxPackItemsPerScan)
        {
            tracePrintf("Refusing pack %s: more than %zu catalogs and entries to scan", iName.c_str(),
                        kMaxPackItemsPerScan);
            // What the refused pack used is given back for the rest of the domain.
            fPackItems = usedBefore;
            return false;
        }
        ioResult.merge(packResult);
        return true;
    }

    /// Counts one entry against the budget of a pack (iInPack) or of the
    /// folders; false once that budget is spent (the walk then unwinds).
    bool charge(const std::set<uint64_t>* iInPack)
    {
        if (iInPack != nullptr)
            return ++fPackItems <= kMaxPackItemsPerScan;
        return ++fFolderEntries <= kMostFolderEntries;
    }

    bool spent(const std::set<uint64_t>* iInPack) const
    {
        return iInPack != nullptr ? fPackItems > kMaxPackItemsPerScan : fFolderEntries > kMostFolderEntries;
    }

    /// iOpened: inside a pack, the starts (file offsets) of the nested packs
    /// this walk has opened, so an area listed by several entries is walked
    /// once; null in folders.
    void walk(const std::string& iFolder, const std::shared_ptr<iKWResourceCatalog>& iCatalog,
              cScanResult& ioResult, int iDepth, std::set<uint64_t>* iOpened)
    {
        if (isTraceEnabled())
            tracePrintf("Scanning for resources in %s", iFolder.c_str());
        const int32_t count = iCatalog->getCount();
        if (iDepth >= kMaxCatalogDepth)
        {
            // Listed all the same when it was opened: a tree of folders
            // would otherwise cost ten times what it counts.
            if (iOpened == nullptr)
                fFolderEntries += static_cast<size_t>(count);
            return;
        }

        std::vector<std::string> names;
        names.reserve(static_cast<size_t>(count));
        // Asked once: in a folder each answer looks at the file system.
        std::vector<bool> catalogs;
        catalogs.reserve(static_cast<size_t>(count));
        for (int32_t index = 0; index < count; ++index)
        {
            if (!charge(iOpened))
                return;
            names.push_back(entryNameUtf8(*iCatalog, index));
            catalogs.push_back(iCatalog->isCatalog(index));
            if (!catalogs.back() || hasPackExtension(names.back()))
                ioResult[{iFolder, names.back()}] = sScanEntry{false, cResourceEntryRef(iCatalog, index)};
        }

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
            // A folder was counted with the entries above; a pack's catalogs
            // count on their own.
            if (iOpened != nullptr && !charge(iOpened))
                return;
            std::shared_ptr<iKWResourceCatalog> subCatalog = iCatalog->openCatalog(index);
            if (subCatalog == nullptr)
            {
                if (isTraceEnabled())
                    tracePrintf("Warning: could not open catalog %s", name.c_str());
                continue;
            }
            if (name == ".svn" || name == "IGNORE" || (fSkipInstallData && name == "installData"))
            {
                if (isTraceEnabled())
                    tracePrintf("Ignoring catalog %s", name.c_str());
                continue;
            }
            const std::string folder = iFolder + name + "/";
            const sScanEntry entry{true, cResourceEntryRef(iCatalog, index)};
            if (iOpened == nullptr && dynamic_cast<cKWPloxResourceCatalog*>(subCatalog.get()) != nullptr)
            {
                if (walkPack(iFolder + name, folder, subCatalog, ioResult, iDepth + 1))
                    ioResult[{folder, std::string()}] = entry;
                continue;
            }
            if (iOpened == nullptr && !fWalkingLinks)
            {
                std::string target = leavingLinkTarget(*iCatalog, index);
                if (!target.empty())
                {
                    fLeavingLinks.push_back({folder, entry, subCatalog, std::move(target), iDepth + 1});
                    continue;
                }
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
    size_t fPackItems = 0;
    /// Files and folders listed in folders (links included) so far.
    size_t fFolderEntries = 0;
    /// The real path of the domain's folder.
    std::string fRootFolder;
    /// Links met in the domain's own folders that leave them.
    std::vector<sLink> fLeavingLinks;
    bool fWalkingLinks = false;
    std::vector<int> fPathBuffer;
};

bool matchesExtension(const std::string& iName, const std::string& iExtension)
{
    if (iExtension.empty())
        return true;
    const size_t dot = iName.rfind('.');
    return dot != std::string::npos && compareNoCaseC(iName.c_str() + dot + 1, iExtension.c_str()) == 0;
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

/// openResourceCatalog of the domain iDomain rooted at iPath.
std::shared_ptr<iKWResourceCatalog> openRootCatalog(const std::string& iDomain, const TakFiles::Path& iPath)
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
    std::shared_ptr<iKWResourceCatalog> catalog = holder->openCatalog(0);
    if (catalog == nullptr)
        PEVREL_THROW(xKWException("Could not open catalog (" + iDomain + ")"));
    return catalog;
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
                const TakFiles::Path rootPath = domainRoot(iResources, domain);
                if (std::shared_ptr<iKWResourceCatalog> root = openRootCatalog(domain, rootPath))
                    cWalk(iSkipInstallData).walkRoot(domain, rootPath, root, *fresh);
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
