#include "Resources/Catalog/ScanForResources.h"

#include "LogUtils/KWException.h"
#include "LogUtils/Trace.h"
#include "Resources/Catalog/ResourceCatalogs.h"
#include "Resources/Domains/IOResourceInstance.h"
#include "StringUtils/StringUtils.h"
#include "TakThreads/TakThreads.h"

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

/// One walk of a domain.
class cWalk
{
public:
    explicit cWalk(bool iSkipInstallData) : fSkipInstallData(iSkipInstallData) {}

    /// Walks a domain's root catalog, a folder or a pack.
    void walkRoot(const std::string& iDomain, const std::shared_ptr<iKWResourceCatalog>& iRoot,
                  cScanResult& ioResult)
    {
        if (dynamic_cast<cKWPloxResourceCatalog*>(iRoot.get()) == nullptr)
            walk(std::string(), iRoot, ioResult, 0, nullptr);
        else
            walkPack(iDomain, std::string(), iRoot, ioResult, 0);
    }

private:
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

    /// False once the budget is spent (the walk then unwinds).
    bool charge(const std::set<uint64_t>* iInPack)
    {
        if (iInPack == nullptr)
            return true;
        return ++fPackItems <= kMaxPackItemsPerScan;
    }

    /// iOpened: inside a pack, the starts (file offsets) of the nested packs
    /// this walk has opened, so an area listed by several entries is walked
    /// once; null in folders.
    void walk(const std::string& iFolder, const std::shared_ptr<iKWResourceCatalog>& iCatalog,
              cScanResult& ioResult, int iDepth, std::set<uint64_t>* iOpened)
    {
        if (isTraceEnabled())
            tracePrintf("Scanning for resources in %s", iFolder.c_str());
        if (iDepth >= kMaxCatalogDepth)
            return;

        const int32_t count = iCatalog->getCount();
        std::vector<std::string> names;
        names.reserve(static_cast<size_t>(count));
        for (int32_t index = 0; index < count; ++index)
        {
            if (!charge(iOpened))
                return;
            names.push_back(entryNameUtf8(*iCatalog, index));
            if (!iCatalog->isCatalog(index) || hasPackExtension(names.back()))
                ioResult[{iFolder, names.back()}] = sScanEntry{false, cResourceEntryRef(iCatalog, index)};
        }

        for (int32_t index = 0; index < count; ++index)
        {
            if (!iCatalog->isCatalog(index))
                continue;
            const std::string& name = names[static_cast<size_t>(index)];
            if (iOpened != nullptr && !iOpened->insert(packStart(*iCatalog, index)).second)
            {
                if (isTraceEnabled())
                    tracePrintf("Ignoring catalog %s", name.c_str());
                continue;
            }
            if (!charge(iOpened))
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
            ioResult[{folder, std::string()}] = entry;
            walk(folder, subCatalog, ioResult, iDepth + 1, iOpened);
            if (iOpened != nullptr && fPackItems > kMaxPackItemsPerScan)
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
                if (std::shared_ptr<iKWResourceCatalog> root = openResourceCatalog(iResources, domain.c_str()))
                    cWalk(iSkipInstallData).walkRoot(domain, root, *fresh);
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
    const std::u16string text = iResources.getResourcePath(domain.c_str(), nullptr);

    TakFiles::Path path;
    if (!text.empty())
    {
        path = TakFiles::Path(text);
        // A domain may be rooted at a pack file, which a trailing "/" hides.
        if (!path.exists() && text.size() > 1 && text.back() == u'/')
            path = TakFiles::Path(text.substr(0, text.size() - 1));
    }
    if (path.isEmpty() || !path.exists())
    {
        if (isTraceEnabled())
            tracePrintf("openResourceCatalogI: %s %p", domain.c_str(), static_cast<void*>(nullptr));
        return nullptr;
    }

    std::unique_ptr<cKWExternalResourceCatalog> holder =
        cKWExternalResourceCatalog::makeSingleEntry(path, utf8ToWideString(domain.c_str()));
    if (isTraceEnabled())
    {
        tracePrintf("openResourceCatalogI: %s %p", domain.c_str(), static_cast<void*>(holder.get()));
        tracePrintf("openResourceCatalog: %s %d", domain.c_str(), 0);
    }
    std::shared_ptr<iKWResourceCatalog> catalog = holder->openCatalog(0);
    if (catalog == nullptr)
        PEVREL_THROW(xKWException("Could not open catalog (" + domain + ")"));
    return catalog;
}
