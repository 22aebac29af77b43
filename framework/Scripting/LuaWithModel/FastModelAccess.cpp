#include "Scripting/LuaWithModel/FastModelAccess.h"

#include "Scripting/Binding/LuaState.h"
#include "Scripting/LuaWithModel/LuaWithModelConnection.h"
#include "Scripting/LuaWithModel/ScriptNumbers.h"

#include <lua.hpp>

#include <cstring>

namespace {

// Strings up to this size are read without touching the heap.
constexpr int32_t kStackStringBytes = 512;

sLuaConnectionLink* linkOf(lua_State* ioState)
{
    return static_cast<sLuaConnectionLink*>(lua_touserdata(ioState, lua_upvalueindex(1)));
}

bool argumentObjectId(lua_State* ioState, Model::iStore& ioStore, int32_t& oId)
{
    const double number = lua_tonumber(ioState, 1);
    if (!(number > -1.0 && number < static_cast<double>(ioStore.getObjectCount())))
        return false;
    oId = static_cast<int32_t>(number);
    return true;
}

// The failure's trace (script call stack, throw convention with the native
// detail when there is one). Kept out of line so that no native object is
// alive when the caller raises the script error with longjmp.
__attribute__((noinline)) void traceFailure(sLuaConnectionLink* iLink, lua_State* iThread, const char* iName,
                                            const char* iDetail)
{
    try
    {
        if (iLink != nullptr && iLink->fConnection != nullptr)
            iLink->fConnection->dumpLuaCallstack(iThread);
        if (iDetail != nullptr)
            tracePrintf("%s: %s", iName, iDetail);
        PEVREL_THROW(Diluculum::LuaError(iName));
    }
    catch (...)
    {
    }
}

int raiseFailure(lua_State* ioState, const char* iName)
{
    lua_settop(ioState, 0);
    lua_pushstring(ioState, iName);
    return lua_error(ioState);
}

// Pushes the text of a string object; false when the native side failed.
bool pushStringValue(lua_State* ioState, Model::iStore& ioStore, int32_t iId)
{
    char buffer[kStackStringBytes + 1];
    const int32_t copied = ioStore.copyString(iId, buffer, kStackStringBytes + 1);
    if (copied <= kStackStringBytes)
    {
        lua_pushlstring(ioState, buffer, strnlen(buffer, static_cast<size_t>(copied)));
        return true;
    }
    try
    {
        std::string text;
        ioStore.getString(iId, text);
        lua_pushlstring(ioState, text.data(), text.size());
        return true;
    }
    catch (...)
    {
        return false;
    }
}

// The store and the checked id of the call; false when the connection is gone
// or the id names no object.
bool resolveCall(lua_State* ioState, sLuaConnectionLink*& oLink, Model::iStore*& oStore, int32_t& oId)
{
    oLink = linkOf(ioState);
    oStore = oLink != nullptr ? oLink->fStore : nullptr;
    return oStore != nullptr && argumentObjectId(ioState, *oStore, oId);
}

int fastModelGet(lua_State* ioState)
{
    sLuaConnectionLink* link = nullptr;
    Model::iStore* store = nullptr;
    int32_t id = 0;
    if (!resolveCall(ioState, link, store, id))
    {
        traceFailure(link, ioState, "fastModelGet", nullptr);
        return raiseFailure(ioState, "fastModelGet");
    }
    if (store->getType(id) == Model::kTypeString)
    {
        if (!pushStringValue(ioState, *store, id))
        {
            traceFailure(link, ioState, "fastModelGet", "out of memory");
            return raiseFailure(ioState, "fastModelGet");
        }
    }
    else
    {
        lua_pushnumber(ioState, store->getFloat(id));
    }
    return 1;
}

// Stores the value; returns null, or the failure's detail when a listener or
// the store threw (a static text, or the exception's text copied into iBuffer).
const char* storeValue(Model::iStore& ioStore, int32_t iId, lua_State* ioState, char* oBuffer, size_t iBufferSize)
{
    try
    {
        switch (lua_type(ioState, 2))
        {
        case LUA_TNUMBER:
            setScriptFloat(ioStore, iId, toModelFloat(lua_tonumber(ioState, 2)));
            return nullptr;
        case LUA_TSTRING:
            // The text up to its first NUL, stored with its NUL.
            ioStore.setString(iId, lua_tostring(ioState, 2), -1);
            return nullptr;
        case LUA_TBOOLEAN:
            setScriptFloat(ioStore, iId, lua_toboolean(ioState, 2) ? 1.0f : 0.0f);
            return nullptr;
        default:
            return "";
        }
    }
    catch (const std::exception& error)
    {
        std::strncpy(oBuffer, error.what(), iBufferSize - 1);
        oBuffer[iBufferSize - 1] = 0;
        return oBuffer;
    }
    catch (...)
    {
        return "unknown exception";
    }
}

int fastModelSet(lua_State* ioState)
{
    sLuaConnectionLink* link = nullptr;
    Model::iStore* store = nullptr;
    int32_t id = 0;
    if (!resolveCall(ioState, link, store, id))
    {
        traceFailure(link, ioState, "fastModelSet", nullptr);
        return raiseFailure(ioState, "fastModelSet");
    }
    char detail[256];
    const char* failure = storeValue(*store, id, ioState, detail, sizeof(detail));
    if (failure != nullptr)
    {
        traceFailure(link, ioState, "fastModelSet", failure[0] != 0 ? failure : nullptr);
        return raiseFailure(ioState, "fastModelSet");
    }
    return 1; // the topmost argument: the value given
}

void registerClosure(lua_State* ioState, lua_CFunction iFunction, const char* iName)
{
    lua_pushvalue(ioState, -1); // the link
    lua_pushcclosure(ioState, iFunction, 1);
    Diluculum::rawSetGlobal(ioState, iName);
}

} // namespace

void registerFastModelAccess(lua_State* ioState)
{
    Diluculum::cStackGuard guard(ioState);
    if (!lua_checkstack(ioState, 4))
        throw Diluculum::LuaError("Lua stack overflow");
    if (!cLuaWithModelConnection::pushLink(ioState))
        throw Diluculum::LuaError("registerFastModelAccess: the state has no connection");
    registerClosure(ioState, &fastModelGet, "fastModelGet");
    registerClosure(ioState, &fastModelSet, "fastModelSet");
}
