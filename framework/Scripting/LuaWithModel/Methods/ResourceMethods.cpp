// Resources for scripts: reading, saving, describing, locking, listing and
// removing resources through the framework globals, rescanning a domain,
// resolving a file path and dropping the globals: cpp:getRawResource,
// getTextResource, saveTextResource, saveTableResource, removeResource,
// resourceExists, isResourceLocked, getResourceSize, getResourceModifiedTime,
// getResourceHash, getFlatFileList, scanDomain, getFullPath and clearCache.
//
// The methods keep no state. Each service call takes the globals afresh, so a
// script that dropped them (clearCache) works on new ones at its next call.
#include "Resources/Domains/IOResourceInstance.h"
#include "Resources/Globals/PevrelGlobals.h"
#include "Resources/Utils/ResourceUtils.h"
#include "Scripting/Binding/LuaExceptions.h"
#include "Scripting/LuaWithModel/LuaWithModelMethods.h"
#include "Scripting/LuaWithModel/Methods/MethodSupport.h"

#include <lua.hpp>

#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

using Diluculum::LuaError;
using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using LuaMethods::hasKinds;

namespace {

constexpr const char* kFlatFileListGlobal = "_getFlatFileListReturn";

bool isKind(const LuaValueList& iArgs, size_t iIndex, Diluculum::eLuaValueKind iKind)
{
    return iArgs.size() > iIndex && iArgs[iIndex].type() == iKind;
}

/// Domain, path and flat flag, then at most iMaxOptional booleans.
bool hasAddress(const LuaValueList& iArgs, size_t iMaxOptional)
{
    if (iArgs.size() < 3 || iArgs.size() > 3 + iMaxOptional)
        return false;
    if (!isKind(iArgs, 0, Diluculum::kLuaString) || !isKind(iArgs, 1, Diluculum::kLuaString)
        || !isKind(iArgs, 2, Diluculum::kLuaBoolean))
        return false;
    for (size_t index = 3; index < iArgs.size(); ++index)
        if (!isKind(iArgs, index, Diluculum::kLuaBoolean))
            return false;
    return true;
}

/// One or more leading strings, then booleans only, iMin to iMax arguments.
bool hasStringsThenBooleans(const LuaValueList& iArgs, size_t iStrings, size_t iMin, size_t iMax)
{
    if (iArgs.size() < iMin || iArgs.size() > iMax)
        return false;
    for (size_t index = 0; index < iArgs.size(); ++index)
        if (!isKind(iArgs, index, index < iStrings ? Diluculum::kLuaString : Diluculum::kLuaBoolean))
            return false;
    return true;
}

bool optionalBoolean(const LuaValueList& iArgs, size_t iIndex, bool iDefault)
{
    return iArgs.size() > iIndex ? iArgs[iIndex].asBoolean() : iDefault;
}

[[noreturn]] void failBadParameters(cLuaWithModelConnection& ioConnection, const std::string& iMethod)
{
    PEVREL_LUA_FAIL(ioConnection, LuaError(iMethod + "() Bad parameters!"));
}

void traceAddress(const char* iFormat, const std::string& iDomain, const std::string& iPath)
{
    if (isTraceEnabled())
        tracePrintf(iFormat, iDomain.c_str(), iPath.c_str());
}

/// checkScriptAddress for methods whose failures reach the script: the script
/// call stack goes to the log with the refusal.
void requireScriptAddress(cLuaWithModelConnection& ioConnection, const std::string& iDomain,
                          const std::string& iPath)
{
    try
    {
        checkScriptAddress(iDomain, iPath);
    }
    catch (...)
    {
        ioConnection.dumpLuaCallstack();
        throw;
    }
}

// ---- Reading ------------------------------------------------------------------

LuaValueList readResource(cLuaWithModelConnection& ioConnection, const LuaValueList& iArgs, const std::string& iMethod,
                          bool iRaw)
{
    if (!hasAddress(iArgs, 1))
        failBadParameters(ioConnection, iMethod);
    const std::string& domain = iArgs[0].asString();
    const std::string& path = iArgs[1].asString();
    const bool flat = iArgs[2].asBoolean();
    traceAddress(iRaw ? "lua getRawResource(%s,%s)" : "lua getTextResource(%s,%s)", domain, path);
    requireScriptAddress(ioConnection, domain, path);

    if (!getPevrelGlobals()->resourceExists(domain, path, flat))
        PEVREL_LUA_FAIL(ioConnection, LuaError(iMethod + "() no such resource: " + domain + " " + path));
    if (iRaw)
    {
        // The service's bytes as they come, its closing NUL included.
        std::vector<char> bytes;
        getPevrelGlobals()->getRawResource(domain, path, flat, bytes);
        return {LuaValue(bytes.data(), bytes.size())};
    }
    std::string text;
    getPevrelGlobals()->getTextResource(domain, path, flat, text);
    return {LuaValue(std::move(text))};
}

LuaValueList methodGetRawResource(cLuaWithModelConnection& ioConnection, lua_State*, const LuaValueList& iArgs)
{
    return readResource(ioConnection, iArgs, "getRawResource", true);
}

LuaValueList methodGetTextResource(cLuaWithModelConnection& ioConnection, lua_State*, const LuaValueList& iArgs)
{
    return readResource(ioConnection, iArgs, "getTextResource", false);
}

LuaValueList methodGetFullPath(cLuaWithModelConnection& ioConnection, lua_State*, const LuaValueList& iArgs)
{
    if (!hasAddress(iArgs, 1)) // the fourth argument is checked but has no effect
        failBadParameters(ioConnection, "getFullPath");
    const std::string& domain = iArgs[0].asString();
    const std::string& path = iArgs[1].asString();
    traceAddress("lua getFullPath(%s,%s)", domain, path);
    requireScriptAddress(ioConnection, domain, path);
    return {LuaValue(getPevrelGlobals()->getFullPath(domain, path, iArgs[2].asBoolean()))};
}

// ---- Describing and testing ---------------------------------------------------------

enum class eDescription
{
    Hash,
    ModifiedTime,
    Size
};

/// A missing resource answers with an empty value and a message, never an
/// error: scripts test for it.
LuaValueList describeResource(cLuaWithModelConnection& ioConnection, const LuaValueList& iArgs,
                              const std::string& iMethod, const char* iTraceFormat, eDescription iWhat)
{
    if (!hasAddress(iArgs, 0))
        failBadParameters(ioConnection, iMethod);
    const std::string& domain = iArgs[0].asString();
    const std::string& path = iArgs[1].asString();
    const bool flat = iArgs[2].asBoolean();
    traceAddress(iTraceFormat, domain, path);
    requireScriptAddress(ioConnection, domain, path);

    if (!getPevrelGlobals()->resourceExists(domain, path, flat))
    {
        LuaValue empty = iWhat == eDescription::Size ? LuaValue(0) : LuaValue("");
        return {empty, LuaValue(iMethod + "() no such resource: " + domain + " " + path)};
    }
    switch (iWhat)
    {
    case eDescription::Hash:
        return {LuaValue(getPevrelGlobals()->getResourceHash(domain, path, flat))};
    case eDescription::ModifiedTime:
        return {LuaValue(getPevrelGlobals()->getResourceModifiedTime(domain, path, flat))};
    case eDescription::Size:
        break;
    }
    return {LuaValue(static_cast<double>(getPevrelGlobals()->getResourceSize(domain, path, flat)))};
}

LuaValueList methodGetResourceHash(cLuaWithModelConnection& ioConnection, lua_State*, const LuaValueList& iArgs)
{
    return describeResource(ioConnection, iArgs, "getResourceHash", "lua getResourceHash(%s,%s)",
                            eDescription::Hash);
}

LuaValueList methodGetResourceModifiedTime(cLuaWithModelConnection& ioConnection, lua_State*,
                                           const LuaValueList& iArgs)
{
    return describeResource(ioConnection, iArgs, "getResourceModifiedTime", "lua getResourceModifiedTime(%s,%s)",
                            eDescription::ModifiedTime);
}

LuaValueList methodGetResourceSize(cLuaWithModelConnection& ioConnection, lua_State*, const LuaValueList& iArgs)
{
    return describeResource(ioConnection, iArgs, "getResourceSize", "lua getResourceSize(%s,%s)",
                            eDescription::Size);
}

LuaValueList methodResourceExists(cLuaWithModelConnection& ioConnection, lua_State*, const LuaValueList& iArgs)
{
    if (!hasAddress(iArgs, 0))
        failBadParameters(ioConnection, "resourceExists");
    const std::string& domain = iArgs[0].asString();
    const std::string& path = iArgs[1].asString();
    traceAddress("lua resourceExists(%s,%s)", domain, path);
    requireScriptAddress(ioConnection, domain, path);
    const bool exists = getPevrelGlobals()->resourceExists(domain, path, iArgs[2].asBoolean());
    if (isTraceEnabled())
        tracePrintf("lua resourceExists(%s,%s): %s", domain.c_str(), path.c_str(), exists ? "true" : "false");
    return {LuaValue(exists)};
}

LuaValueList methodIsResourceLocked(cLuaWithModelConnection& ioConnection, lua_State*, const LuaValueList& iArgs)
{
    if (!hasAddress(iArgs, 0))
        failBadParameters(ioConnection, "isResourceLocked");
    const std::string& domain = iArgs[0].asString();
    const std::string& path = iArgs[1].asString();
    traceAddress("lua isResourceLocked(%s,%s)", domain, path);
    requireScriptAddress(ioConnection, domain, path);
    return {LuaValue(getPevrelGlobals()->isResourceLocked(domain, path, iArgs[2].asBoolean()))};
}

// ---- Removing and saving -----------------------------------------------------------
//
// These answer a failure with its text instead of raising it: scripts save
// settings on the way and carry on when the disk says no.

template <typename tAction>
LuaValueList failureAsText(const char* iMethod, tAction&& iAction)
{
    try
    {
        iAction();
        return {};
    }
    catch (const std::exception& error)
    {
        return {LuaValue(error.what())};
    }
    catch (...)
    {
        return {LuaValue(std::string(iMethod) + ": unknown exception")};
    }
}

LuaValueList methodRemoveResource(cLuaWithModelConnection& ioConnection, lua_State*, const LuaValueList& iArgs)
{
    if (!hasAddress(iArgs, 0))
        failBadParameters(ioConnection, "removeResource");
    const std::string& domain = iArgs[0].asString();
    const std::string& path = iArgs[1].asString();
    const bool flat = iArgs[2].asBoolean();
    traceAddress("lua removeResource(%s,%s)", domain, path);
    return failureAsText("removeResource", [&] {
        checkScriptAddress(domain, path);
        getPevrelGlobals()->removeResource(domain, path, flat);
    });
}

bool hasSaveArguments(const LuaValueList& iArgs)
{
    return hasKinds(iArgs, {Diluculum::kLuaString, Diluculum::kLuaString, Diluculum::kLuaBoolean,
                            Diluculum::kLuaString});
}

LuaValueList methodSaveTextResource(cLuaWithModelConnection& ioConnection, lua_State*, const LuaValueList& iArgs)
{
    if (!hasSaveArguments(iArgs))
        PEVREL_LUA_FAIL(ioConnection, LuaError("Bad parameters!"));
    const std::string& domain = iArgs[0].asString();
    const std::string& path = iArgs[1].asString();
    const bool flat = iArgs[2].asBoolean();
    traceAddress("lua saveTextResource(%s,%s)", domain, path);
    return failureAsText("saveTextResource", [&] {
        checkScriptAddress(domain, path);
        getPevrelGlobals()->saveTextResource(domain, path, flat, iArgs[3].asString(), false);
    });
}

/// Compiles the chunk (without running it) so that a text that is no valid
/// expression is refused with the interpreter's message before anything is
/// written.
void compileTableChunk(lua_State* ioState, const std::string& iChunk)
{
    Diluculum::cStackGuard guard(ioState);
    if (!lua_checkstack(ioState, 2))
        throw LuaError("Lua stack overflow");
    Diluculum::throwOnLuaError(
        ioState, Diluculum::loadTextChunk(ioState, iChunk.data(), iChunk.size(), Diluculum::kDefaultChunkName));
}

// A table is stored as the source text "return " + its text, which every
// loader of ours reads back. Precompiled chunks are never written: the
// interpreter loads them unchecked, so our loaders refuse them, and a saved
// table must stay readable by those loaders.
LuaValueList methodSaveTableResource(cLuaWithModelConnection& ioConnection, lua_State* iCallingState,
                                     const LuaValueList& iArgs)
{
    if (!hasSaveArguments(iArgs))
        PEVREL_LUA_FAIL(ioConnection, LuaError("Bad parameters!"));
    const std::string& domain = iArgs[0].asString();
    const std::string& path = iArgs[1].asString();
    const bool flat = iArgs[2].asBoolean();
    traceAddress("lua saveTableResource(%s,%s)", domain, path);
    return failureAsText("saveTableResource", [&] {
        checkScriptAddress(domain, path);
        const std::string chunk = "return " + iArgs[3].asString();
        compileTableChunk(iCallingState != nullptr ? iCallingState : ioConnection.getMainState(), chunk);
        if (chunk.size() > static_cast<size_t>(INT32_MAX))
            PEVREL_THROW(std::runtime_error("saveTableResource: table text too large for " + domain + ":" + path));
        getPevrelGlobals()->saveRawResource(domain, path, flat, chunk.data(), static_cast<int32_t>(chunk.size()));
    });
}

// ---- Listing and scanning ----------------------------------------------------------

LuaValueList methodGetFlatFileList(cLuaWithModelConnection& ioConnection, lua_State* iCallingState,
                                   const LuaValueList& iArgs)
{
    if (!hasStringsThenBooleans(iArgs, 2, 2, 5))
        failBadParameters(ioConnection, "getFlatFileList");
    const std::string& domain = iArgs[0].asString();
    requireScriptAddress(ioConnection, domain, "");

    std::vector<std::string> names;
    getPevrelGlobals()->getFlatFileList(domain, iArgs[1].asString(), optionalBoolean(iArgs, 2, true),
                                        optionalBoolean(iArgs, 3, false), optionalBoolean(iArgs, 4, false), names);

    LuaMethods::setNameListGlobal(ioConnection, iCallingState, kFlatFileListGlobal, names, "getFlatFileList");
    return {};
}

LuaValueList methodScanDomain(cLuaWithModelConnection& ioConnection, lua_State*, const LuaValueList& iArgs)
{
    if (!hasStringsThenBooleans(iArgs, 1, 1, 3))
        failBadParameters(ioConnection, "scanDomain");
    const std::string& domain = iArgs[0].asString();
    requireScriptAddress(ioConnection, domain, "");
    getPevrelGlobals()->scanDomain(domain, optionalBoolean(iArgs, 1, false), optionalBoolean(iArgs, 2, false));
    return {};
}

// ---- The globals themselves ------------------------------------------------------------

// Holders of the old globals keep them; the next getPevrelGlobals anywhere in
// the process builds new ones with an empty cache and flat-name registry.
LuaValueList methodClearCache(cLuaWithModelConnection&, lua_State*, const LuaValueList&)
{
    resetPevrelGlobals();
    return {};
}

} // namespace

void addResourceMethods(tLuaWithModelClass& ioClass)
{
    ioClass.add("clearCache", &methodClearCache);
    ioClass.add("getFlatFileList", &methodGetFlatFileList);
    ioClass.add("getFullPath", &methodGetFullPath);
    ioClass.add("getRawResource", &methodGetRawResource);
    ioClass.add("getTextResource", &methodGetTextResource);
    ioClass.add("getResourceHash", &methodGetResourceHash);
    ioClass.add("getResourceModifiedTime", &methodGetResourceModifiedTime);
    ioClass.add("getResourceSize", &methodGetResourceSize);
    ioClass.add("isResourceLocked", &methodIsResourceLocked);
    ioClass.add("resourceExists", &methodResourceExists);
    ioClass.add("removeResource", &methodRemoveResource);
    ioClass.add("saveTextResource", &methodSaveTextResource);
    ioClass.add("saveTableResource", &methodSaveTableResource);
    ioClass.add("scanDomain", &methodScanDomain);
}
