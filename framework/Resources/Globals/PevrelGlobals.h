#pragma once
// The process-wide framework services: the resource service (reading,
// writing, locking and scanning resources, flat names), the resource cache,
// model creation from the parameter table, and named process-wide mutexes.
// One object serves every plug-in instance of the process; it is reached only
// through getPevrelGlobals, which builds it on first demand, and it goes when
// the last holder lets go.
//
// A resource address is a domain ("app", "user", "logs", ...), a path inside
// it ("/" between folders, letter case significant) and a flat flag. With the
// flag set the path is a bare file name, looked up among the names that the
// scans of the domain registered (the last folder in scan order wins; a name
// seen inside a pack keeps its pack entry).
//
// Narrower views for the parts that need less: the parameter table takes
// iParamResources, blocks take iSampleServices (through their construct
// record) and the kit-piece load takes iKitPieceLoadHost.
#include "Model/Store.h"
#include "Resources/Params/ParamResources.h"
#include "SampleServices/KitPieceLoadHost.h"
#include "SampleServices/SampleServices.h"
#include "TakThreads/TakThreads.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class cResourceLock;
class iIOResourceInstance;
class iKWResourceInputStream;
class iSharedUserResource;

class iPevrelGlobals : public iParamResources, public iSampleServices, public iKitPieceLoadHost
{
public:
    ~iPevrelGlobals() override = default;

    // ---- Models ---------------------------------------------------------------
    /// A new store of iCapacity objects filled from "Params.csv" of "app"
    /// (the defaults without it).
    virtual Model::tStorePtr createModelFromParams(int32_t iCapacity) = 0;
    virtual void setChildFloat(Model::iStore& ioStore, int32_t iParentId, const char* iChildName, float iValue) = 0;
    virtual void setChildString(Model::iStore& ioStore, int32_t iParentId, const char* iChildName,
                                const char* iText) = 0;
    virtual float getChildFloat(Model::iStore& ioStore, int32_t iParentId, const char* iChildName,
                                float iDefault) = 0;
    virtual std::string& getChildString(Model::iStore& ioStore, int32_t iParentId, const char* iChildName,
                                        std::string& oText, const char* iDefault) = 0;

    // ---- Resource cache -------------------------------------------------------
    /// The cache entry of the key, created empty (nothing decoded) when new.
    virtual std::shared_ptr<iSharedUserResource> getCachedResource(const std::string& iKey) = 0;
    virtual std::string makeResourceKey(int iKind, const std::string& iDomain, const std::string& iPath, bool iFlat,
                                        const std::string& iOptions) = 0;
    virtual std::string makeProcessedResourceKey(int iKind, const std::string& iOptions,
                                                 const std::string& iSourceKey) = 0;
    virtual void setCacheMax(uint64_t iBytes) = 0;
    /// Unloads the least recently used entries until the usage is below
    /// (100 - iPercent) % of the maximum.
    virtual void purgeResources(int iPercent) = 0;
    virtual uint64_t getCacheUsage() = 0;
    /// The resource tick after one step; entries remember the tick of their
    /// last use.
    virtual int32_t tickResources() = 0;

    // ---- Resources ------------------------------------------------------------
    /// oBytes becomes the resource's bytes and one NUL byte; a missing
    /// resource throws std::runtime_error.
    virtual void getRawResource(const std::string& iDomain, const std::string& iPath, bool iFlat,
                                std::vector<char>& oBytes) = 0;
    /// (The one override serves the parameter table and the kit-piece load.)
    std::string& getTextResource(const std::string& iDomain, const std::string& iPath, bool iFlat,
                                 std::string& oText) override = 0;
    bool resourceExists(const std::string& iDomain, const std::string& iPath, bool iFlat) override = 0;
    /// The resource's inter-process lock, or null when another holder has it.
    virtual std::shared_ptr<cResourceLock> lockResource(const std::string& iDomain, const std::string& iPath,
                                                        bool iFlat) = 0;
    virtual bool isResourceLocked(const std::string& iDomain, const std::string& iPath, bool iFlat) = 0;
    void saveTextResource(const std::string& iDomain, const std::string& iPath, bool iFlat, const std::string& iText,
                          bool iAppend) override = 0;
    virtual void saveRawResource(const std::string& iDomain, const std::string& iPath, bool iFlat, const void* iData,
                                 int32_t iSize) = 0;
    /// The file path (UTF-8) the address resolves to; the file need not exist.
    virtual std::string getFullPath(const std::string& iDomain, const std::string& iPath, bool iFlat) = 0;
    void removeResource(const std::string& iDomain, const std::string& iPath, bool iFlat) override = 0;
    virtual void setPermissionsRecursive(const std::string& iDomain, const std::string& iPath, bool iFlat) = 0;
    virtual uint64_t getResourceSize(const std::string& iDomain, const std::string& iPath, bool iFlat) = 0;
    /// "%Y-%m-%d - %H-%M-%S" local time of the last change.
    virtual std::string getResourceModifiedTime(const std::string& iDomain, const std::string& iPath,
                                                bool iFlat) = 0;
    /// MD5 of the bytes as 32 lower-case hexadecimal digits; "" when the
    /// resource is missing.
    virtual std::string getResourceHash(const std::string& iDomain, const std::string& iPath, bool iFlat) = 0;
    /// iKind "web", "file", "exe" or "exe_bg" (see iIOResourceInstance::execute).
    virtual bool execute(const std::string& iKind, const std::string& iDomain, const std::string& iPath, bool iFlat,
                         const std::string& iParameters, bool iRunAsAdmin) = 0;
    /// A stream over the resource, or null when it is missing.
    virtual std::shared_ptr<iKWResourceInputStream> openResource(const std::string& iDomain, const std::string& iPath,
                                                                 bool iFlat) = 0;
    /// Registers every file of the domain as a flat name.
    virtual void scanDomain(const std::string& iDomain, bool iForceRescan, bool iDoNotCache) = 0;
    /// Appends the files of the domain whose extension is in iFilter
    /// ("wav;aif"; empty for all) to oNames: bare names with iFlat, folder
    /// and name otherwise. Registers nothing.
    virtual void getFlatFileList(const std::string& iDomain, const std::string& iFilter, bool iFlat,
                                 bool iForceRescan, bool iDoNotCache, std::vector<std::string>& oNames) = 0;

    /// Writes the model dump "Settings/model_debug.txt" of "user".
    virtual void modelDebug(Model::iStore& ioStore, bool iForce, std::vector<int32_t>* oIds) = 0;

    // ---- The globals' own -----------------------------------------------------
    /// Bare names of the "luaInit" files of "app", in scan order.
    virtual const std::vector<std::string>& getLuaInitFiles() = 0;
    virtual iIOResourceInstance& getResourceInstance() = 0;
    /// The start time "%Y-%m-%d - %H-%M-%S" that also names the log file.
    virtual std::string getStartTimeStamp() = 0;
    /// Holds the process-wide mutex of that name until the last copy of the
    /// result goes; blocks while another thread holds it.
    virtual std::shared_ptr<TakThreads::MutexLock> lockMutex(const std::string& iName) = 0;

    // ---- Kit-piece stacks -----------------------------------------------------
    // loadKitPieceStacks (SampleStacks/KitPieceScan.h) builds them once per
    // globals object through iKitPieceLoadHost; blocks look them up through
    // iSampleServices (getSampleManager, getKitPieceStack, strokeTypeNameToId).
    /// The published kit-piece load; null before.
    virtual const sKitPieceStackSet* getKitPieceStacks() = 0;
};

/// The process's framework globals, built when none lives. Throws what the
/// building throws; the next call then tries again.
std::shared_ptr<iPevrelGlobals> getPevrelGlobals();

/// Forgets the live globals: the next getPevrelGlobals builds new ones while
/// the current holders keep the old.
void resetPevrelGlobals();
