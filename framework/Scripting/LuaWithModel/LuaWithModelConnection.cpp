/*
 * Binds a Lua state to a model store and carries calls both ways. The constructor takes an
 * observer handle from the store, then init builds the state, publishes the script object and runs
 * the prelude. Hooks are kept in two maps, object to listen ids and listen id to object, which
 * must stay in step; a model change arrives in objectChanged, which calls the script function for
 * the ids of that object. The link userdata leads from the Lua side back to the connection and is
 * cleared in the destructor, because the state may live longer.
 */
#include "Scripting/LuaWithModel/LuaWithModelConnection.h"

#include "Scripting/Binding/Marshal.h"
#include "Scripting/LuaWithModel/FastModelAccess.h"
#include "Scripting/LuaWithModel/LuaWithModelMethods.h"
#include "Scripting/LuaWithModel/Sync/Prelude.h"

#include <lua.hpp>

#include <stdexcept>

namespace {

// Registry key (its address) of the state's sLuaConnectionLink userdata.
char gLinkKey = 0;

} // namespace

// Leaves the connection without an interpreter state; init must follow before any method that uses
// fLuaState.
cLuaWithModelConnection::cLuaWithModelConnection(const Model::tStorePtr& iStore,
                                                 const std::shared_ptr<iPevrelGlobals>& iGlobals,
                                                 iHardCodedLuaListener* iListener,
                                                 const Model::tObserverHandlePtr& iCustomObserverHandle)
    : fStore(iStore), fGlobals(iGlobals), fCustomObserverHandle(iCustomObserverHandle), fHardCodedListener(iListener)
{
    if (!fStore)
        throw std::invalid_argument("createLuaWithModel: no model store");
    fObserverHandle = fStore->createObserverHandle(this, false);
}

// The order matters: the link has to be in the registry before the fast accessors are registered,
// and the prelude runs last so that its script finds the accessors, the script object and the
// bound store in place.
void cLuaWithModelConnection::init(bool iOpenStandardLibraries, const std::shared_ptr<Diluculum::cLuaArena>& iArena)
{
    fLuaState = iArena ? std::make_shared<Diluculum::LuaState>(iArena, iOpenStandardLibraries)
                       : std::make_shared<Diluculum::LuaState>(iOpenStandardLibraries);
    lua_State* state = fLuaState->getState();
    Diluculum::cStackGuard guard(state);

    Diluculum::openMarshal(state);
    installLink();
    registerFastModelAccess(state);
    fDebugTables.forThread(state); // the main state's (empty) indentation

    tLuaWithModelClass& table = getLuaWithModelClass();
    table.registerInState(state);
    // The pointer is kept so that the destructor can detach the script object from this
    // connection.
    fScriptObject = table.pushObject(state, this);
    Diluculum::rawSetGlobal(state, "cpp");

    fModelSync.bindStore(fStore);

    doString(getLuaWithModelPrelude(), kLuaWithModelPreludeChunkName);
}

void cLuaWithModelConnection::installLink()
{
    lua_State* state = fLuaState->getState();
    lua_pushlightuserdata(state, &gLinkKey);
    fLink = static_cast<sLuaConnectionLink*>(lua_newuserdata(state, sizeof(sLuaConnectionLink)));
    fLink->fConnection = this;
    fLink->fStore = fStore.get();
    // Takes key and userdata off the stack. The registry entry now keeps the userdata from being
    // collected, so fLink stays valid as long as the state does.
    lua_rawset(state, LUA_REGISTRYINDEX);
}

// Does not check the stack: the caller must have a free slot, which the link occupies on success.
bool cLuaWithModelConnection::pushLink(lua_State* ioState)
{
    lua_pushlightuserdata(ioState, &gLinkKey);
    lua_rawget(ioState, LUA_REGISTRYINDEX);
    if (lua_type(ioState, -1) != LUA_TUSERDATA)
    {
        lua_pop(ioState, 1);
        return false;
    }
    return true;
}

// Leaves the stack as it was. Coroutines share the registry of their main state, so the lookup
// works from them as well.
cLuaWithModelConnection* cLuaWithModelConnection::fromState(lua_State* iState)
{
    if (iState == nullptr || !lua_checkstack(iState, 2))
        return nullptr;
    lua_pushlightuserdata(iState, &gLinkKey);
    lua_rawget(iState, LUA_REGISTRYINDEX);
    // Without an entry the lookup yields nil, for which lua_touserdata returns null; hence the
    // test below.
    auto* link = static_cast<sLuaConnectionLink*>(lua_touserdata(iState, -1));
    lua_pop(iState, 1);
    return link != nullptr ? link->fConnection : nullptr;
}

// Also runs when init has thrown halfway, so the link and the script object may still be null
// here.
cLuaWithModelConnection::~cLuaWithModelConnection()
{
    fDebugTables.clear();

    // Listeners go first, while the store and both observer handles are still held.
    fStoreListeners.clear();
    fLuaListenIdsByObject.clear();
    fObjectByLuaListenId.clear();

    fModelSync.release();

    // An owner may still hold the state: cut it off from this connection so
    // that `cpp`, the fast accessors and the hooks fail cleanly from now on.
    if (fLink != nullptr)
    {
        fLink->fConnection = nullptr;
        fLink->fStore = nullptr;
    }
    if (fScriptObject != nullptr)
        fScriptObject->fObject = nullptr;
    // Gives up only this connection's share; the state closes when the last holder lets go.
    fLuaState.reset();

    fObserverHandle.reset();
    fCustomObserverHandle.reset();
    fGlobals.reset();
    fStore.reset();
}

// If no state was built yet, the thread stays null, no entry is found and only the heading is
// written.
void cLuaWithModelConnection::dumpLuaCallstack(lua_State* iThread)
{
    lua_State* thread = iThread;
    if (thread == nullptr && fLuaState)
        thread = fLuaState->getState();
    fDebugTables.dumpCallstack(thread);
}

// A standard exception leaves as LuaError whatever its type was, with only the message kept. It is
// thrown after the handler has ended, once the call stack has been dumped.
uint32_t cLuaWithModelConnection::sendNotifications(float iRate, bool iStep)
{
    cTraceScope scope(true);
    scope.open("sendNotifications");
    std::string message;
    try
    {
        fModelSync.doSync(iRate, iStep);
        return static_cast<uint32_t>(fStore->sendNotifications(fObserverHandle));
    }
    catch (const std::exception& error)
    {
        message = error.what();
    }
    catch (...)
    {
        dumpLuaCallstack();
        PEVREL_THROW(std::runtime_error("Lua sendNotifications exception (...)"));
    }
    dumpLuaCallstack();
    PEVREL_THROW(Diluculum::LuaError(message));
}

int cLuaWithModelConnection::callGlobalFunction(const char* iName)
{
    lua_State* state = fLuaState->getState();
    Diluculum::cStackGuard guard(state);
    if (!lua_checkstack(state, 2))
        throw Diluculum::LuaError("Lua stack overflow");
    Diluculum::rawGetGlobal(state, iName != nullptr ? iName : "");
    // Asks for no results, so whatever the function returns is dropped.
    const int status = lua_pcall(state, 0, 0, 0);
    Diluculum::throwOnLuaError(state, status);
    return status;
}

// The caught exception's type is lost; its message is traced, then the call stack, and then it is
// raised again with a prefix.
Diluculum::LuaValueList cLuaWithModelConnection::doString(const std::string& iText, const std::string& iChunkName)
{
    cTraceScope scope(true);
    scope.open("cLuaWithModelConnection::doString");
    std::string message;
    try
    {
        return fLuaState->doString(iText, iChunkName);
    }
    catch (const std::exception& error)
    {
        message = error.what();
    }
    catch (...)
    {
        tracePrintf("Lua doString exception (...)");
        dumpLuaCallstack();
        PEVREL_THROW(std::runtime_error("Lua doString exception (...)"));
    }
    tracePrintf("Lua doString exception: %s", message.c_str());
    dumpLuaCallstack();
    PEVREL_THROW(std::runtime_error("Lua doString exception: " + message));
}

void cLuaWithModelConnection::objectChanged(int32_t iObjectId, int32_t /*iUserId*/)
{
    cTraceScope scope(isTraceEnabled());
    if (isTraceEnabled())
        scope.open("lua objectChanged(%s)", fStore->getName(iObjectId));

    // This iterator survives hooks that hook or unhook: unhooking empties the list but keeps the
    // map entry, and inserting into a map invalidates no iterators.
    auto entry = fLuaListenIdsByObject.find(iObjectId);
    if (entry == fLuaListenIdsByObject.end())
        return;
    lua_State* state = fLuaState->getState();
    // By index: a hook may unhook (and so shorten the list) while it runs.
    for (size_t index = 0; index < entry->second.size(); ++index)
    {
        // If hook 7 unhooks itself and hooks 9 on the same object, the list becomes [9] while
        // index moves on to 1, so 9 first runs at the next change.
        const int32_t listenId = entry->second[index];
        Diluculum::cStackGuard guard(state);
        if (!lua_checkstack(state, 2))
            throw Diluculum::LuaError("Lua stack overflow");
        Diluculum::rawGetGlobal(state, "luaModelChange");
        lua_pushnumber(state, listenId);
        // A failing hook ends the loop by exception, so later ids in the list are not called for
        // this change.
        Diluculum::throwOnLuaError(state, lua_pcall(state, 1, 0, 0));
    }
}

// All checks come before the first write, so a refused hook leaves both maps untouched.
void cLuaWithModelConnection::hookObject(const std::string& iName, int32_t iListenId)
{
    const int32_t id = fStore->nameToId(iName.c_str());
    if (id == -1)
        PEVREL_LUA_FAIL(*this, Diluculum::LuaError("onChangeHook() no such param " + iName));
    if (fObjectByLuaListenId.count(iListenId) != 0)
        PEVREL_LUA_FAIL(*this, Diluculum::LuaError("onChangeHook() luaListenId aldready hooked! " + iName));

    auto entry = fLuaListenIdsByObject.find(id);
    // An entry with an empty list is left by an earlier unhook and may be hooked again; only a
    // list still holding an id is refused.
    if (entry != fLuaListenIdsByObject.end() && !entry->second.empty())
        PEVREL_LUA_FAIL(*this, Diluculum::LuaError("onChangeHook() tried to hook cpp twice! " + iName));

    // Runs at the first hook of an object only. The choice of handle is therefore fixed then:
    // changing the flag later, or unhooking and hooking again, does not move the listener.
    if (entry == fLuaListenIdsByObject.end())
    {
        // Objects flagged for audio-to-GUI delivery go through the owner's
        // custom handle, which the owner drains on its own thread.
        bool custom = false;
        if (fCustomObserverHandle)
        {
            const int32_t flag = fStore->nameToId((iName + ".AudioToGui").c_str());
            // A missing flag object (id -1) or a value of 0 selects the connection's own handle.
            custom = flag != -1 && fStore->getFloat(flag) != 0.0f;
        }
        // The connection's own handle was created with this object as observer, so the observer is
        // named only for the owner's handle.
        Model::cListenerRegistration registration(fStore, custom ? fCustomObserverHandle : fObserverHandle, id, -1,
                                                  custom ? this : nullptr, false);
        // Holding the registration in the map keeps the listener in place until the destructor
        // clears it.
        fStoreListeners.emplace(id, std::move(registration));
        entry = fLuaListenIdsByObject.emplace(id, std::vector<int32_t>()).first;
    }
    entry->second.push_back(iListenId);
    fObjectByLuaListenId[iListenId] = id;
}

// Removes the id from both maps. Changes of the object may still arrive afterwards, but
// objectChanged then finds an empty list and calls nothing.
void cLuaWithModelConnection::unhookListenId(int32_t iListenId)
{
    auto recorded = fObjectByLuaListenId.find(iListenId);
    if (recorded == fObjectByLuaListenId.end())
        PEVREL_LUA_FAIL(*this, Diluculum::LuaError("onChangeUnhook() no such luaListenId"));
    auto entry = fLuaListenIdsByObject.find(recorded->second);
    if (entry != fLuaListenIdsByObject.end())
    {
        for (auto at = entry->second.begin(); at != entry->second.end(); ++at)
            if (*at == iListenId)
            {
                entry->second.erase(at);
                // Erasing has invalidated the iterator, so the loop must not advance it.
                break;
            }
    }
    // Comes last because the object id was read through this iterator above.
    fObjectByLuaListenId.erase(recorded);
}

std::shared_ptr<iLuaWithModel> createLuaWithModel(const Model::tStorePtr& iStore,
                                                  const std::shared_ptr<iPevrelGlobals>& iGlobals,
                                                  iHardCodedLuaListener* iListener,
                                                  const Model::tObserverHandlePtr& iCustomObserverHandle,
                                                  bool iOpenStandardLibraries)
{
    return createLuaWithModel(iStore, iGlobals, iListener, iCustomObserverHandle, iOpenStandardLibraries, nullptr);
}

std::shared_ptr<iLuaWithModel> createLuaWithModel(const Model::tStorePtr& iStore,
                                                  const std::shared_ptr<iPevrelGlobals>& iGlobals,
                                                  iHardCodedLuaListener* iListener,
                                                  const Model::tObserverHandlePtr& iCustomObserverHandle,
                                                  bool iOpenStandardLibraries,
                                                  const std::shared_ptr<Diluculum::cLuaArena>& iArena)
{
    // The constructor is private and open to this function as a friend, which std::make_shared
    // would not be.
    std::shared_ptr<cLuaWithModelConnection> connection(
        new cLuaWithModelConnection(iStore, iGlobals, iListener, iCustomObserverHandle));
    // The shared pointer already owns the connection, so if init throws, the destructor undoes
    // what was set up.
    connection->init(iOpenStandardLibraries, iArena);
    return connection;
}
