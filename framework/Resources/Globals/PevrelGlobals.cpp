/*
 * Builds, shares and tears down the one framework object of the process, and implements its named
 * mutexes, one-time kit-piece load and thin forwards to the model helpers and the resource cache.
 * The accessor keeps only a weak reference, so the callers' shared pointers decide how long the
 * object lives. Construction scans "app" and then "user", and the accessor stores the object only
 * once that has succeeded. Kit-piece lookups read a pointer that stays null until the load has
 * published its set.
 */
#include "Resources/Globals/PevrelGlobalsImpl.h"

#include "LogUtils/Trace.h"
#include "Resources/Domains/IOResourceInstance.h"
#include "Resources/Globals/CrashLogging.h"
#include "Resources/Params/ChildObjects.h"
#include "Resources/Params/ModelDebug.h"
#include "Resources/Params/ParamTable.h"

namespace {

constexpr const char* kTraceSwitchFile = "Settings/do_trace.txt";

// The accessor's state. The mutex serialises building, reusing and
// forgetting the globals.
TakThreads::Mutex& accessorMutex()
{
    static TakThreads::Mutex mutex;
    return mutex;
}
std::weak_ptr<iPevrelGlobals> gLiveGlobals;

} // namespace

std::shared_ptr<iPevrelGlobals> getPevrelGlobals()
{
    // Held through the whole build, so a second thread asking meanwhile waits and then gets the
    // same object instead of building another.
    TakThreads::MutexLock hold(accessorMutex());
    if (std::shared_ptr<iPevrelGlobals> live = gLiveGlobals.lock())
        return live;
    std::shared_ptr<iPevrelGlobals> globals;
    {
        // The block ends this local copy of the record, leaving the globals' own copy to decide
        // how long the log lock and the logger last.
        const cGlobalsStartup startup = buildGlobalsStartup(makeSystemPlatformServices());
        // Not make_shared: the object's memory goes with the object, not with
        // the last weak reference.
        globals.reset(new cPevrelGlobals(startup));
    }
    // Reached only when building did not throw, so a failed attempt leaves nothing behind for the
    // next call to find.
    gLiveGlobals = globals;
    return globals;
}

// Old and new globals can live side by side afterwards. Each has its own table of named mutexes,
// so the same name locked through both does not exclude the other.
void resetPevrelGlobals()
{
    TakThreads::MutexLock hold(accessorMutex());
    gLiveGlobals.reset();
}

// ---- Construction ---------------------------------------------------------------

cPevrelGlobals::cHttpLibrary::cHttpLibrary()
{
    // A failure is only traced; construction goes on.
    const int code = httpGlobalInit();
    if (code != 0)
        tracePrintf("httpGlobalInit failed: %d", code);
}

cPevrelGlobals::cHttpLibrary::~cHttpLibrary()
{
    httpGlobalCleanup();
}

// Members are built in the order of their declaration, so the HTTP library is set up before this
// body takes the install lock and scans.
cPevrelGlobals::cPevrelGlobals(const cGlobalsStartup& iStartup)
    : fCache(cResourceCache::create(*this)),
      fStartup(iStartup),
      fResourceInstance(iStartup.fResourceInstance)
{
    // Without named locks no install lock is taken and its index stays -1.
    if (fStartup.fLocks != nullptr)
        fInstallLock.take(*fStartup.fLocks);
    {
        // The registering scans run under the flat lock, so fScanDomain
        // cannot change under a scan of another thread.
        TakThreads::MutexLock hold(fFlatLock);
        // OnResourceFound is not told the domain, so it has to be set before each scan.
        fScanDomain = "app";
        cFileScanner luaInitFiles(fLuaInitFiles, true);
        std::shared_ptr<iScanForResources> scan = createScanForResources();
        scan->addAction(*this, nullptr);
        scan->addAction(luaInitFiles, "luaInit");
        scan->scan(*fResourceInstance, "app", false, false, false);

        fScanDomain = "user";
        // A fresh scan without the Lua action keeps files of "user" out of fLuaInitFiles.
        scan = createScanForResources();
        scan->addAction(*this, nullptr);
        scan->scan(*fResourceInstance, "user", false, false, false);
    }
    // Only the file's presence counts; its content is not read here.
    if (resourceExists("user", kTraceSwitchFile, false))
        installCrashHandler();
    registerResourceCreators(*fCache);
}

cPevrelGlobals::~cPevrelGlobals()
{
    // Entries that outlive us (held by an editor) load nothing more.
    fCache->detachSource();
}

// ---- Named mutexes ----------------------------------------------------------------

std::shared_ptr<TakThreads::MutexLock> cPevrelGlobals::lockMutex(const std::string& iName)
{
    cTraceScope scope(true);
    scope.open("cPevrelGlobals::lockMutex");
    if (isTraceEnabled())
        tracePrintf("locking global mutex %s", iName.c_str());
    std::shared_ptr<TakThreads::Mutex> mutex;
    {
        // Guards the table only and is released before the wait on the named mutex. Otherwise a
        // thread waiting for "a" would also hold up one asking for "b".
        TakThreads::MutexLock hold(fNamedMutexLock);
        std::shared_ptr<TakThreads::Mutex>& slot = fNamedMutexes[iName];
        if (slot == nullptr)
            slot = std::make_shared<TakThreads::Mutex>();
        mutex = slot;
    }
    // The holder keeps its mutex alive, also beyond the globals' life.
    return std::shared_ptr<TakThreads::MutexLock>(new TakThreads::MutexLock(*mutex),
                                                  [mutex](TakThreads::MutexLock* iLock) { delete iLock; });
}

// ---- Kit-piece stacks -----------------------------------------------------------

bool cPevrelGlobals::runKitPieceLoad(const std::function<std::shared_ptr<const sKitPieceStackSet>()>& iLoad)
{
    // Held during the load, so a second caller waits for it to end and then gets false.
    TakThreads::MutexLock hold(fFlatLock);
    if (fKitPieceLoadStarted)
        return false;
    // Set first: a load that throws is not tried again.
    fKitPieceLoadStarted = true;
    std::shared_ptr<const sKitPieceStackSet> made = iLoad();
    if (made != nullptr)
    {
        fKitPieces = std::move(made);
        // Ownership is stored first, then the pointer is released to readers. This pairs with the
        // acquire in getKitPieceStacks, so a thread that sees the pointer sees the finished set
        // without taking a lock.
        fPublishedKitPieces.store(fKitPieces.get(), std::memory_order_release);
    }
    // True means that this call ran the load, even if it produced no set; false means that an
    // earlier call had started it.
    return true;
}

std::shared_ptr<iAESampleManager> cPevrelGlobals::getSampleManager()
{
    const sKitPieceStackSet* set = getKitPieceStacks();
    return set == nullptr ? nullptr : set->fSampleManager;
}

std::shared_ptr<iMultiSample> cPevrelGlobals::getKitPieceStack(int32_t iKitPieceId, int32_t iStrokeId)
{
    return findKitPieceStack(getKitPieceStacks(), iKitPieceId, iStrokeId);
}

int32_t cPevrelGlobals::strokeTypeNameToId(const std::string& iName)
{
    cTraceScope scope(true);
    scope.open("cPevrelGlobals::strokeTypeNameToId");
    return findStrokeTypeId(getKitPieceStacks(), iName);
}

// ---- Models -------------------------------------------------------------------------

Model::tStorePtr cPevrelGlobals::createModelFromParams(int32_t iCapacity)
{
    return ::createModelFromParams(iCapacity, *this);
}

// The leading :: is essential here: the free function takes the same arguments, so the bare name
// would make this method call itself without end.
void cPevrelGlobals::setChildFloat(Model::iStore& ioStore, int32_t iParentId, const char* iChildName, float iValue)
{
    ::setChildFloat(ioStore, iParentId, iChildName, iValue);
}

void cPevrelGlobals::setChildString(Model::iStore& ioStore, int32_t iParentId, const char* iChildName,
                                    const char* iText)
{
    ::setChildString(ioStore, iParentId, iChildName, iText);
}

float cPevrelGlobals::getChildFloat(Model::iStore& ioStore, int32_t iParentId, const char* iChildName,
                                    float iDefault)
{
    return ::getChildFloat(ioStore, iParentId, iChildName, iDefault);
}

std::string& cPevrelGlobals::getChildString(Model::iStore& ioStore, int32_t iParentId, const char* iChildName,
                                            std::string& oText, const char* iDefault)
{
    return ::getChildString(ioStore, iParentId, iChildName, oText, iDefault);
}

void cPevrelGlobals::modelDebug(Model::iStore& ioStore, bool iForce, std::vector<int32_t>* oIds)
{
    ::modelDebug(ioStore, iForce, oIds, *this);
}

// ---- Cache ----------------------------------------------------------------------------

std::shared_ptr<iSharedUserResource> cPevrelGlobals::getCachedResource(const std::string& iKey)
{
    return fCache->getCachedResource(iKey);
}

std::string cPevrelGlobals::makeResourceKey(int iKind, const std::string& iDomain, const std::string& iPath,
                                            bool iFlat, const std::string& iOptions)
{
    return ::makeResourceKey(iKind, iDomain, iPath, iFlat, iOptions);
}

std::string cPevrelGlobals::makeProcessedResourceKey(int iKind, const std::string& iOptions,
                                                     const std::string& iSourceKey)
{
    return ::makeProcessedResourceKey(iKind, iOptions, iSourceKey);
}

void cPevrelGlobals::setCacheMax(uint64_t iBytes)
{
    fCache->setCacheMax(iBytes);
}

void cPevrelGlobals::purgeResources(int iPercent)
{
    fCache->purgeResources(iPercent);
}

uint64_t cPevrelGlobals::getCacheUsage()
{
    return fCache->getCacheUsage();
}

int32_t cPevrelGlobals::tickResources()
{
    // A static call, so the tick does not belong to this object's cache.
    return cResourceCache::tickResources();
}
