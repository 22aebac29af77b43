#pragma once
// The script connection behind iLuaWithModel, as the script methods of `cpp`
// see it. Methods live in their own source files and reach the connection
// through the accessors below (see LuaWithModelMethods.h).
#include "LogUtils/Trace.h"
#include "Model/Observer.h"
#include "Model/Store.h"
#include "Scripting/Binding/LuaClass.h"
#include "Scripting/Binding/LuaState.h"
#include "Scripting/LuaWithModel/LuaDebugTables.h"
#include "Scripting/LuaWithModel/LuaWithModel.h"
#include "Scripting/LuaWithModel/Sync/ModelSync.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

/// What the script functions of a state (the fast accessors, debug hooks)
/// know of their connection. It lives in the script state as a userdata, so
/// it outlasts the connection when an owner keeps the state; the connection
/// clears it when it goes, and everything that reads it checks for null.
struct sLuaConnectionLink
{
    class cLuaWithModelConnection* fConnection;
    Model::iStore* fStore;
};

class cLuaWithModelConnection final : public iLuaWithModel, public Model::iObserver
{
public:
    ~cLuaWithModelConnection() override;
    cLuaWithModelConnection(const cLuaWithModelConnection&) = delete;
    cLuaWithModelConnection& operator=(const cLuaWithModelConnection&) = delete;

    // iLuaWithModel
    uint32_t sendNotifications(float iRate, bool iStep) override;
    int callGlobalFunction(const char* iName) override;
    Diluculum::LuaValueList doString(const std::string& iText, const std::string& iChunkName) override;
    std::shared_ptr<Diluculum::LuaState> getLuaState() override { return fLuaState; }

    // Model::iObserver: runs the script hooks of the object.
    void objectChanged(int32_t iObjectId, int32_t iUserId) override;

    // ---- for the script methods
    Model::iStore& getStore() { return *fStore; }
    const Model::tStorePtr& getStorePtr() const { return fStore; }
    const Model::tObserverHandlePtr& getCustomObserverHandle() const { return fCustomObserverHandle; }
    const Model::tObserverHandlePtr& getObserverHandle() const { return fObserverHandle; }
    iHardCodedLuaListener* getHardCodedListener() const { return fHardCodedListener; }
    lua_State* getMainState() const { return fLuaState->getState(); }
    cModelSync& getModelSync() { return fModelSync; }

    // Debug switches and the per-thread tables of the debug hooks.
    bool fDebugCallstack = false;
    bool fDebugLineTrace = false;
    bool fDebugProfile = false;
    cLuaDebugTables& getDebugTables() { return fDebugTables; }
    /// The call-stack dump that precedes every failure raised to a script:
    /// of the calling script thread, or of the main state when null.
    void dumpLuaCallstack(lua_State* iThread = nullptr);

    /// Connects the object's changes to `luaModelChange` (listen id): the
    /// bookkeeping behind cpp:onChangeHook. Fails (call-stack dump, throw
    /// convention, Diluculum::LuaError) with "onChangeHook() no such param ",
    /// "onChangeHook() luaListenId aldready hooked! " or "onChangeHook() tried
    /// to hook cpp twice! " followed by the name; nothing is recorded then.
    void hookObject(const std::string& iName, int32_t iListenId);
    /// Undoes one hookObject: the object's entry and its store listener stay.
    /// Fails with "onChangeUnhook() no such luaListenId".
    void unhookListenId(int32_t iListenId);
    const std::map<int32_t, std::vector<int32_t>>& getLuaListenIdsByObject() const { return fLuaListenIdsByObject; }
    const std::map<int32_t, int32_t>& getObjectByLuaListenId() const { return fObjectByLuaListenId; }

    /// The connection of a script thread (main state or coroutine), or null
    /// when the state has none or its connection is gone.
    static cLuaWithModelConnection* fromState(lua_State* iState);
    /// Pushes the state's sLuaConnectionLink userdata (to keep as an upvalue);
    /// false, pushing nothing, when the state has none.
    static bool pushLink(lua_State* ioState);

private:
    friend std::shared_ptr<iLuaWithModel> createLuaWithModel(const Model::tStorePtr&,
                                                             const std::shared_ptr<iPevrelGlobals>&,
                                                             iHardCodedLuaListener*,
                                                             const Model::tObserverHandlePtr&, bool,
                                                             const std::shared_ptr<Diluculum::cLuaArena>&);

    cLuaWithModelConnection(const Model::tStorePtr& iStore, const std::shared_ptr<iPevrelGlobals>& iGlobals,
                            iHardCodedLuaListener* iListener, const Model::tObserverHandlePtr& iCustomObserverHandle);
    void init(bool iOpenStandardLibraries, const std::shared_ptr<Diluculum::cLuaArena>& iArena);
    void installLink();

    Model::tStorePtr fStore;
    std::shared_ptr<iPevrelGlobals> fGlobals;
    Model::tObserverHandlePtr fCustomObserverHandle;
    Model::tObserverHandlePtr fObserverHandle;
    std::shared_ptr<Diluculum::LuaState> fLuaState;
    iHardCodedLuaListener* fHardCodedListener;
    cModelSync fModelSync;
    std::map<int32_t, std::vector<int32_t>> fLuaListenIdsByObject;
    std::map<int32_t, int32_t> fObjectByLuaListenId;

    // One store listener per hooked object, removed when the connection goes,
    // so that an owner draining its custom handle later never reaches a
    // destroyed connection.
    std::map<int32_t, Model::cListenerRegistration> fStoreListeners;
    cLuaDebugTables fDebugTables;
    sLuaConnectionLink* fLink = nullptr;           // owned by the script state
    Diluculum::cLuaClassCore::sScriptObject* fScriptObject = nullptr; // `cpp`, owned by the script state
};

/// The class table of `cpp`, filled on first use from the method groups.
using tLuaWithModelClass = Diluculum::cLuaClass<cLuaWithModelConnection>;
tLuaWithModelClass& getLuaWithModelClass();

/// The name of the class table and of the global holding it.
extern const char* const kLuaWithModelClassName;

/// A failure raised to a script by a method of `cpp` or a script function of
/// the connection: the script call-stack dump, then the throw convention.
#define PEVREL_LUA_FAIL(connection, expr)                                                         \
    do                                                                                           \
    {                                                                                            \
        (connection).dumpLuaCallstack();                                                         \
        PEVREL_THROW(expr);                                                                      \
    } while (false)
