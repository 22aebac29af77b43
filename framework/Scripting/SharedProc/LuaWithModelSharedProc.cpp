/*
 * Serves named native procedures to a window's Lua scripts. proc looks the name up in a table that
 * the constructor fills and calls a static handler, which reads its arguments by position and
 * appends its results to a list. The HTTP handlers share one request reader, then either run the
 * request on the calling thread or start an object that reports to the model. The shared-memory
 * handlers take the region's lock first and hold it until they return.
 */
#include "Scripting/SharedProc/LuaWithModelSharedProc.h"

#include "LogUtils/Trace.h"
#include "Resources/Domains/IOResourceInstance.h"
#include "Resources/Globals/PevrelGlobals.h"
#include "Scripting/Binding/LuaState.h"
#include "Scripting/Http/HttpText.h"
#include "Scripting/SharedProc/HttpDownloadAsync.h"
#include "Scripting/SharedProc/SharedMemoryRegion.h"
#include "StringUtils/StringUtils.h"
#include "System/Alert.h"

#include <chrono>
#include <stdexcept>
#include <thread>

using Diluculum::LuaValue;
using Diluculum::LuaValueList;

namespace {

/// Argument n after the procedure name; a shorter list fails before anything
/// is read past it.
const LuaValue& argument(const LuaValueList& iArgs, size_t iIndex, const char* iProcedure)
{
    // With three entries, index 2 is accepted and index 3 throws. The reference returned below
    // lives only as long as iArgs.
    if (iIndex >= iArgs.size())
        PEVREL_THROW(std::runtime_error(std::string(iProcedure) + "() Bad parameters!"));
    return iArgs[iIndex];
}

bool isPresent(const LuaValueList& iArgs, size_t iIndex)
{
    // A nil counts as absent, so a script can pass nil for the token and still give the flag after
    // it.
    return iIndex < iArgs.size() && !iArgs[iIndex].isNil();
}

/// "post" and "put" (any case) select the form and the JSON body; every
/// other word a GET.
int32_t methodOf(const std::string& iWord)
{
    const std::string word = toLowerAscii(iWord);
    if (word == "post")
        return kHttpPost;
    if (word == "put")
        return kHttpPut;
    return kHttpGet;
}

/// The request of arguments first to first + 3 (URL, method word,
/// parameters), token and flag when present at first + 4 and first + 5.
cHttpRequest readRequest(const LuaValueList& iArgs, size_t iFirst, const char* iProcedure)
{
    // httpRequest passes 1, which puts the URL at 1, the method word at 2, the table at 3, the
    // token at 4 and the flag at 5; httpRequestAsync passes 2, and each moves up by one.
    cHttpRequest request;
    request.fUrl = argument(iArgs, iFirst, iProcedure).asString();
    request.fMethod = methodOf(argument(iArgs, iFirst + 1, iProcedure).asString());
    // The table's own order: text keys ascending byte by byte.
    for (const auto& [key, value] : argument(iArgs, iFirst + 2, iProcedure).asTable())
        request.fParameters.emplace_back(key.asString(), value.asString());
    if (isPresent(iArgs, iFirst + 3))
        request.fBearerToken = iArgs[iFirst + 3].asString();
    if (isPresent(iArgs, iFirst + 4))
        request.fAcceptJson = iArgs[iFirst + 4].asBoolean();
    return request;
}

/// A plain global name: letters, digits and "_", not starting with a digit.
bool isIdentifier(const std::string& iName)
{
    if (iName.empty() || (iName[0] >= '0' && iName[0] <= '9'))
        return false;
    for (const char c : iName)
    {
        // Explicit ASCII ranges keep the test independent of the locale: "update_1" passes,
        // "1update" and "a.b" do not.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

cLuaWithModelSharedProc::cLuaWithModelSharedProc(std::shared_ptr<iPevrelGlobals> iGlobals)
    : fGlobals(std::move(iGlobals))
{
    // Keys are case-sensitive. A new procedure needs an entry here besides its static function, or
    // proc rejects its name.
    fProcedures["httpGet"] = &httpGet;
    fProcedures["httpRequest"] = &httpRequest;
    fProcedures["httpRequestAsync"] = &httpRequestAsync;
    fProcedures["getOrCreateSharedMemory"] = &getOrCreateSharedMemory;
    fProcedures["getSharedMemory"] = &getSharedMemory;
    fProcedures["setSharedMemory"] = &setSharedMemory;
    fProcedures["clearSharedMemory"] = &clearSharedMemory;
}

cLuaWithModelSharedProc::~cLuaWithModelSharedProc()
{
    if (fCurrentRequest != nullptr)
    {
        fCurrentRequest->stop();
        adoptHttpRequest(std::move(fCurrentRequest));
    }
}

void cLuaWithModelSharedProc::proc(const std::string& iName, const LuaValueList& iArgs, LuaValueList& oResults)
{
    if (iName.empty())
    {
        showAlert("Err empty proc func name!");
        return;
    }
    // Uses find because operator[] would insert a null handler for an unknown name.
    const auto found = fProcedures.find(iName);
    if (found == fProcedures.end())
        PEVREL_THROW(std::runtime_error("No such proc: " + iName));
    found->second(*this, iArgs, oResults);
}

iPevrelGlobals& cLuaWithModelSharedProc::globals()
{
    if (fGlobals == nullptr)
        fGlobals = getPevrelGlobals();
    return *fGlobals;
}

// ---- HTTP -----------------------------------------------------------------------------

void cLuaWithModelSharedProc::httpGet(cLuaWithModelSharedProc&, const LuaValueList&, LuaValueList&)
{
    showAlert("deprecated");
}

void cLuaWithModelSharedProc::httpRequest(cLuaWithModelSharedProc& ioSelf, const LuaValueList& iArgs,
                                          LuaValueList& oResults)
{
    cHttpRequest request = readRequest(iArgs, 1, "httpRequest");
    std::string body;
    // The script thread stays in this call until the request ends; the script then receives the
    // code first and the body second.
    const int32_t code = runHttpRequest(body, request, cHttpDownloadAsync::kTimeoutSeconds,
                                        readHttpSettings(ioSelf.globals()));
    oResults.emplace_back(code);
    oResults.emplace_back(std::move(body));
}

void cLuaWithModelSharedProc::httpRequestAsync(cLuaWithModelSharedProc& ioSelf, const LuaValueList& iArgs,
                                               LuaValueList&)
{
    const char* kName = "httpRequestAsync";
    const std::string target = argument(iArgs, 1, kName).asString();
    cHttpRequest request = readRequest(iArgs, 2, kName);
    // The attempts follow the optional token and flag, so a script must fill indices 5 and 6, with
    // nil if need be, to reach index 7.
    const int32_t attempts = argument(iArgs, 7, kName).asInteger();
    // The alert only informs; the new request still replaces the running one below.
    if (ioSelf.fCurrentRequest != nullptr && ioSelf.fCurrentRequest->isRunning())
        showAlert("httpRequestAsync - Old thread still alive!");
    if (ioSelf.fModel == nullptr)
        PEVREL_THROW(std::runtime_error("httpRequestAsync() without a model"));
    // Built before the old request is given away, so an exception here leaves fCurrentRequest as
    // it was.
    auto next = std::make_shared<cHttpDownloadAsync>(ioSelf.fModel, target, std::move(request), attempts,
                                                     readHttpSettings(ioSelf.globals()));
    // The previous request still writes its own result; the reaper joins it
    // once it has.
    if (ioSelf.fCurrentRequest != nullptr)
        adoptHttpRequest(std::move(ioSelf.fCurrentRequest));
    // Stored before the start, so the destructor can find the request and stop it.
    ioSelf.fCurrentRequest = next;
    next->start();
}

// ---- Shared memory ------------------------------------------------------------------

std::shared_ptr<cResourceLock> cLuaWithModelSharedProc::lockRegion(const std::string& iName, bool iWait)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(fLockWaitMs);
    for (;;)
    {
        std::shared_ptr<cResourceLock> lock = globals().lockResource(kSharedMemoryLockDomain, iName, false);
        if (lock != nullptr || !iWait)
            return lock;
        // Checked after a try, so even a wait of 0 makes one attempt; 3000 ms with sleeps of 10 ms
        // allows about 300.
        if (std::chrono::steady_clock::now() >= deadline)
        {
            tracePrintf("shared memory %s: lock not granted within %d ms", iName.c_str(), fLockWaitMs);
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

cSharedMemoryData& cLuaWithModelSharedProc::findOrOpenRegion(const std::string& iName)
{
    auto found = fRegions.find(iName);
    if (found == fRegions.end())
    {
        cTraceScope scope(isTraceEnabled());
        scope.open("cSharedMemoryData::cSharedMemoryData");
        // The map owns the region through a unique_ptr, so the returned reference stays valid when
        // other names are added. The entry keeps its mapping until this object dies, which spares
        // later calls the opening.
        found = fRegions.emplace(iName, std::make_unique<cSharedMemoryData>(iName)).first;
    }
    return *found->second;
}

void cLuaWithModelSharedProc::getOrCreateSharedMemory(cLuaWithModelSharedProc& ioSelf, const LuaValueList& iArgs,
                                                      LuaValueList& oResults)
{
    const std::string name = argument(iArgs, 1, "getOrCreateSharedMemory").asString();
    // A single try: while the lock is held elsewhere, the script gets an empty result at once.
    const std::shared_ptr<cResourceLock> lock = ioSelf.lockRegion(name, false);
    if (lock == nullptr)
        return;
    oResults.emplace_back(ioSelf.findOrOpenRegion(name).readOrCreate());
}

void cLuaWithModelSharedProc::getSharedMemory(cLuaWithModelSharedProc& ioSelf, const LuaValueList& iArgs,
                                              LuaValueList& oResults)
{
    const std::string name = argument(iArgs, 1, "getSharedMemory").asString();
    const std::shared_ptr<cResourceLock> lock = ioSelf.lockRegion(name, false);
    if (lock == nullptr)
        return;
    // An empty result means that the lock was taken or that the region is missing or has no size;
    // a region holding an empty text returns "" instead.
    if (std::optional<std::string> text = ioSelf.findOrOpenRegion(name).read())
        oResults.emplace_back(std::move(*text));
}

void cLuaWithModelSharedProc::clearSharedMemory(cLuaWithModelSharedProc& ioSelf, const LuaValueList& iArgs,
                                                LuaValueList&)
{
    const std::string name = argument(iArgs, 1, "clearSharedMemory").asString();
    // Waits up to fLockWaitMs, and on a timeout the region keeps its text.
    const std::shared_ptr<cResourceLock> lock = ioSelf.lockRegion(name, true);
    if (lock == nullptr)
        return;
    ioSelf.findOrOpenRegion(name).clear();
}

void cLuaWithModelSharedProc::setSharedMemory(cLuaWithModelSharedProc& ioSelf, const LuaValueList& iArgs,
                                              LuaValueList& oResults)
{
    const char* kName = "setSharedMemory";
    const std::string name = argument(iArgs, 2, kName).asString();
    const std::string function = argument(iArgs, 3, kName).asString();
    // Checked before the lock is taken, so a bad name neither waits nor makes a region.
    if (!isIdentifier(function))
        PEVREL_THROW(std::runtime_error("setSharedMemory() update function is not a plain name: " + function));
    if (ioSelf.fLua == nullptr)
        PEVREL_THROW(std::runtime_error("setSharedMemory() without a script connection"));
    // The lock spans the read, the script call and the write, so two instances that each extend
    // the text cannot overwrite one another's change. The update function should be short, since
    // the reading procedures return nothing meanwhile.
    const std::shared_ptr<cResourceLock> lock = ioSelf.lockRegion(name, true);
    if (lock == nullptr)
        return;
    cSharedMemoryData& region = ioSelf.findOrOpenRegion(name);
    // The old text is an argument, never source: what any program wrote into
    // the region cannot run.
    const LuaValueList results = ioSelf.fLua->getLuaState()->call(function, {LuaValue(region.readOrCreate())});
    // An update function without a result leaves the text as it was, though readOrCreate may
    // already have made the region.
    if (results.empty())
        return;
    // The script sees true only after a store; a text that does not fit gives an empty result.
    if (region.write(results[0].asString()))
        oResults.emplace_back(true);
}
