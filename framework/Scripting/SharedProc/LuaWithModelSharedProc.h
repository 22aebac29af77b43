#pragma once
// The native procedures that every scripted window offers its scripts
// through cpp:proc: HTTP requests (blocking and asynchronous) and small texts
// in named shared-memory regions, shared with other plug-in instances and
// programs under an inter-process lock. The scripted GUI window derives from
// it and passes every procedure name it does not know to proc here.
//
// Threads: proc and every procedure run on the owner's script thread (the
// message thread); the maps have no lock. An asynchronous request runs on its
// own thread and only touches the model. Nothing here ever waits for a
// request thread: a replaced or abandoned request goes to the reaper.
//
// Shared texts are data, never code: "setSharedMemory" calls the script's
// update function, looked up by name, with the old text as a string
// argument. Waits for a region's lock are bounded (kSharedMemoryLockWaitMs).
#include "Model/Store.h"
#include "Scripting/LuaWithModel/LuaWithModel.h"

#include <map>
#include <memory>
#include <string>

class cHttpDownloadAsync;
class cSharedMemoryData;
class cResourceLock;

class cLuaWithModelSharedProc : public iHardCodedLuaListener
{
public:
    /// The resource domain whose locks guard the shared-memory regions; the
    /// region name is the lock's path.
    static constexpr const char* kSharedMemoryLockDomain = "RuredArar/app";
    /// How long the writing procedures try for a region's lock, polling
    /// every 10 ms, before they give up and return nothing.
    static constexpr int kSharedMemoryLockWaitMs = 3000;

    /// iGlobals: the framework globals for the region locks and the HTTP
    /// settings; null takes the process's on first use.
    explicit cLuaWithModelSharedProc(std::shared_ptr<iPevrelGlobals> iGlobals = nullptr);
    /// Stops a running asynchronous request and hands it to the reaper;
    /// returns at once.
    ~cLuaWithModelSharedProc() override;
    cLuaWithModelSharedProc(const cLuaWithModelSharedProc&) = delete;
    cLuaWithModelSharedProc& operator=(const cLuaWithModelSharedProc&) = delete;

    /// The model that receives the results of "httpRequestAsync".
    void setModel(Model::tStorePtr iModel) { fModel = std::move(iModel); }
    /// The connection whose script functions "setSharedMemory" calls.
    void setScriptConnection(std::shared_ptr<iLuaWithModel> iConnection) { fLua = std::move(iConnection); }

    /// An empty name shows the alert "Err empty proc func name!"; an unknown
    /// name raises std::runtime_error "No such proc: " + name.
    void proc(const std::string& iName, const Diluculum::LuaValueList& iArgs,
              Diluculum::LuaValueList& oResults) override;

    /// How long the writing procedures wait for a region's lock (tests
    /// shorten it).
    void setLockWait(int iMilliseconds) { fLockWaitMs = iMilliseconds; }

    /// The request most recently started (tests).
    const std::shared_ptr<cHttpDownloadAsync>& getCurrentRequest() const { return fCurrentRequest; }

private:
    using tHandler = void (*)(cLuaWithModelSharedProc&, const Diluculum::LuaValueList&, Diluculum::LuaValueList&);
    static void httpGet(cLuaWithModelSharedProc&, const Diluculum::LuaValueList&, Diluculum::LuaValueList&);
    static void httpRequest(cLuaWithModelSharedProc&, const Diluculum::LuaValueList&, Diluculum::LuaValueList&);
    static void httpRequestAsync(cLuaWithModelSharedProc&, const Diluculum::LuaValueList&, Diluculum::LuaValueList&);
    static void getOrCreateSharedMemory(cLuaWithModelSharedProc&, const Diluculum::LuaValueList&,
                                        Diluculum::LuaValueList&);
    static void getSharedMemory(cLuaWithModelSharedProc&, const Diluculum::LuaValueList&, Diluculum::LuaValueList&);
    static void setSharedMemory(cLuaWithModelSharedProc&, const Diluculum::LuaValueList&, Diluculum::LuaValueList&);
    static void clearSharedMemory(cLuaWithModelSharedProc&, const Diluculum::LuaValueList&, Diluculum::LuaValueList&);

    iPevrelGlobals& globals();
    cSharedMemoryData& findOrOpenRegion(const std::string& iName);
    /// The region's lock, tried once or, with a wait, every 10 ms until the
    /// wait is over; null when not granted.
    std::shared_ptr<cResourceLock> lockRegion(const std::string& iName, bool iWait);

    Model::tStorePtr fModel;
    std::shared_ptr<iLuaWithModel> fLua;
    std::shared_ptr<iPevrelGlobals> fGlobals;
    std::shared_ptr<cHttpDownloadAsync> fCurrentRequest;
    std::map<std::string, std::unique_ptr<cSharedMemoryData>> fRegions;
    std::map<std::string, tHandler> fProcedures;
    int fLockWaitMs = kSharedMemoryLockWaitMs;
};
