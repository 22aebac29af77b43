#pragma once
// The one implementation of iPevrelGlobals. Construction and the accessor are
// in PevrelGlobals.cpp, the resource operations in ResourceAccess.cpp.
#include "Resources/Cache/ResourceCache.h"
#include "Resources/Catalog/ScanForResources.h"
#include "Resources/Globals/GlobalsStartup.h"
#include "Resources/Globals/PevrelGlobals.h"
#include "TakThreads/TakThreads.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

/// Collects the files a scan finds: bare names, or folder and name.
class cFileScanner final : public iScanForResourcesAction
{
public:
    cFileScanner(std::vector<std::string>& oNames, bool iFlat) : fNames(oNames), fFlat(iFlat) {}
    void OnResourceFound(const std::string& iFolder, const std::string& iName,
                         const cResourceEntryRef& iEntry) override;

private:
    std::vector<std::string>& fNames;
    bool fFlat;
};

class cPevrelGlobals final : public iPevrelGlobals, public iScanForResourcesAction, public iResourceByteSource
{
public:
    /// Builds the globals from their start-up record: install lock, HTTP
    /// library, the scans of "app" and "user", the crash handler when the
    /// trace switch file is there, and the cache's creators.
    explicit cPevrelGlobals(const cGlobalsStartup& iStartup);
    ~cPevrelGlobals() override;
    cPevrelGlobals(const cPevrelGlobals&) = delete;
    cPevrelGlobals& operator=(const cPevrelGlobals&) = delete;

    // ---- Models
    Model::tStorePtr createModelFromParams(int32_t iCapacity) override;
    void setChildFloat(Model::iStore& ioStore, int32_t iParentId, const char* iChildName, float iValue) override;
    void setChildString(Model::iStore& ioStore, int32_t iParentId, const char* iChildName,
                        const char* iText) override;
    float getChildFloat(Model::iStore& ioStore, int32_t iParentId, const char* iChildName, float iDefault) override;
    std::string& getChildString(Model::iStore& ioStore, int32_t iParentId, const char* iChildName,
                                std::string& oText, const char* iDefault) override;
    void modelDebug(Model::iStore& ioStore, bool iForce, std::vector<int32_t>* oIds) override;

    // ---- Cache
    std::shared_ptr<iSharedUserResource> getCachedResource(const std::string& iKey) override;
    std::string makeResourceKey(int iKind, const std::string& iDomain, const std::string& iPath, bool iFlat,
                                const std::string& iOptions) override;
    std::string makeProcessedResourceKey(int iKind, const std::string& iOptions,
                                         const std::string& iSourceKey) override;
    void setCacheMax(uint64_t iBytes) override;
    void purgeResources(int iPercent) override;
    uint64_t getCacheUsage() override;
    int32_t tickResources() override;

    // ---- Resources
    void getRawResource(const std::string& iDomain, const std::string& iPath, bool iFlat,
                        std::vector<char>& oBytes) override;
    std::string& getTextResource(const std::string& iDomain, const std::string& iPath, bool iFlat,
                                 std::string& oText) override;
    bool resourceExists(const std::string& iDomain, const std::string& iPath, bool iFlat) override;
    std::shared_ptr<cResourceLock> lockResource(const std::string& iDomain, const std::string& iPath,
                                                bool iFlat) override;
    bool isResourceLocked(const std::string& iDomain, const std::string& iPath, bool iFlat) override;
    void saveTextResource(const std::string& iDomain, const std::string& iPath, bool iFlat, const std::string& iText,
                          bool iAppend) override;
    void saveRawResource(const std::string& iDomain, const std::string& iPath, bool iFlat, const void* iData,
                         int32_t iSize) override;
    std::string getFullPath(const std::string& iDomain, const std::string& iPath, bool iFlat) override;
    void removeResource(const std::string& iDomain, const std::string& iPath, bool iFlat) override;
    void setPermissionsRecursive(const std::string& iDomain, const std::string& iPath, bool iFlat) override;
    uint64_t getResourceSize(const std::string& iDomain, const std::string& iPath, bool iFlat) override;
    std::string getResourceModifiedTime(const std::string& iDomain, const std::string& iPath, bool iFlat) override;
    std::string getResourceHash(const std::string& iDomain, const std::string& iPath, bool iFlat) override;
    bool execute(const std::string& iKind, const std::string& iDomain, const std::string& iPath, bool iFlat,
                 const std::string& iParameters, bool iRunAsAdmin) override;
    std::shared_ptr<iKWResourceInputStream> openResource(const std::string& iDomain, const std::string& iPath,
                                                         bool iFlat) override;
    void scanDomain(const std::string& iDomain, bool iForceRescan, bool iDoNotCache) override;
    void getFlatFileList(const std::string& iDomain, const std::string& iFilter, bool iFlat, bool iForceRescan,
                         bool iDoNotCache, std::vector<std::string>& oNames) override;

    // ---- Own
    const std::vector<std::string>& getLuaInitFiles() override { return fLuaInitFiles; }
    iIOResourceInstance& getResourceInstance() override { return *fResourceInstance; }
    std::string getStartTimeStamp() override { return fStartup.fStartTimeStamp; }
    std::shared_ptr<TakThreads::MutexLock> lockMutex(const std::string& iName) override;

    // ---- Kit-piece stacks
    std::shared_ptr<iAESampleManager> getSampleManager() override;
    std::shared_ptr<iMultiSample> getKitPieceStack(int32_t iKitPieceId, int32_t iStrokeId) override;
    int32_t strokeTypeNameToId(const std::string& iName) override;
    const sKitPieceStackSet* getKitPieceStacks() override
    {
        return fPublishedKitPieces.load(std::memory_order_acquire);
    }
    bool runKitPieceLoad(const std::function<std::shared_ptr<const sKitPieceStackSet>()>& iLoad) override;
    void scanDomainWith(const std::string& iDomain, iScanForResourcesAction& iAction,
                        const char* iExtensions) override;
    void scanDomainFiles(const std::string& iDomain, const std::vector<sScanAction>& iActions) override;

    /// The scans' registration of flat names.
    void OnResourceFound(const std::string& iFolder, const std::string& iName,
                         const cResourceEntryRef& iEntry) override;
    /// The cache's reads.
    bool readResourceBytes(const std::string& iDomain, const std::string& iPath, bool iFlat,
                           std::vector<uint8_t>& oBytes) override;

    /// The number of the install lock held, -1 for none.
    int getInstallLockIndex() const { return fInstallLock.getIndex(); }
    /// The log file's name in domain "logs".
    const std::string& getLogFileName() const { return fStartup.fLogFileName; }
    bool holdsLogFileLock() const { return fStartup.fLogLock != nullptr; }

private:
    /// The stream of an address, or null (a miss is traced unless iQuiet).
    std::shared_ptr<iKWResourceInputStream> getResourceSpec(const std::string& iDomain, const std::string& iPath,
                                                            bool iFlat, bool iQuiet);
    /// The path inside the domain: for a flat address the folder a scan saw
    /// it in, followed by the name.
    std::string resolvePath(const std::string& iDomain, const std::string& iPath, bool iFlat);
    /// The pack entry a flat address was registered with, if any.
    bool findPackEntry(const std::string& iDomain, const std::string& iPath, bool iFlat, cResourceEntryRef& oEntry);
    /// openResource for a caller that reads the stream at once. The stream of
    /// a pack entry comes with ioHold holding fFlatLock: every stream of a
    /// pack reads through the pack's one file position, so no other thread
    /// may use the pack until the caller has read and released the hold.
    std::shared_ptr<iKWResourceInputStream> openForReading(const std::string& iDomain, const std::string& iPath,
                                                           bool iFlat, std::unique_lock<TakThreads::Mutex>& ioHold);
    /// Scans the domain registering its flat names (under fFlatLock), and
    /// hands the files with the extensions to iAction as well when given.
    void registerFlatNames(const std::string& iDomain, iScanForResourcesAction* iAction, const char* iExtensions,
                           bool iForceRescan, bool iDoNotCache);
    /// The whole resource, then one NUL byte; throws when missing.
    void readWholeResource(const std::string& iDomain, const std::string& iPath, bool iFlat,
                           std::vector<char>& oBytes);

    // Construction order; destruction runs the other way.
    TakThreads::Mutex fFlatLock;
    std::map<std::string, cResourceEntryRef> fFlatPackEntries;
    std::map<std::string, std::string> fFlatFolders;
    std::shared_ptr<cResourceCache> fCache;
    std::vector<std::string> fLuaInitFiles;
    cGlobalsStartup fStartup;
    std::shared_ptr<iIOResourceInstance> fResourceInstance;
    std::string fScanDomain;
    cInterProcessInstallScopedLock fInstallLock;
    TakThreads::Mutex fNamedMutexLock;
    std::map<std::string, std::shared_ptr<TakThreads::Mutex>> fNamedMutexes;
    /// The kit-piece load: started once (under fFlatLock); its set is owned
    /// here and published through the raw pointer only when complete.
    bool fKitPieceLoadStarted = false;
    std::shared_ptr<const sKitPieceStackSet> fKitPieces;
    std::atomic<const sKitPieceStackSet*> fPublishedKitPieces{nullptr};
    /// Last, so the HTTP library is cleaned up first, also when construction fails.
    struct cHttpLibrary
    {
        cHttpLibrary();
        ~cHttpLibrary();
    } fHttpLibrary;
};
