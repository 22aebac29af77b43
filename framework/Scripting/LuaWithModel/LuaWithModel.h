#pragma once
// A script connection: one Lua interpreter state bound to one data model. The
// instance, the audio engine, the GUI window and every scripted MIDI block
// each own one. Owners read their boot files themselves and run them with
// doString; model changes reach the scripts' hooks only when the owner calls
// sendNotifications (or drains its custom observer handle).
//
// A connection has no lock: it and its script state are used by one thread at
// a time, its owner's.
#include "Model/Observer.h"
#include "Model/Store.h"
#include "Scripting/Binding/LuaValue.h"

#include <cstdint>
#include <memory>
#include <string>

class iPevrelGlobals;

namespace Diluculum {
class LuaState;
class cLuaArena;
}

/// The owner's view of a connection. Connections are destroyed only through
/// the shared pointer that createLuaWithModel returns.
class iLuaWithModel
{
public:
    /// Runs the model sync, then delivers the model changes queued for this
    /// connection to the script hooks; returns how many were delivered. iRate
    /// is the owner's nominal calls per second (the audio engine's batch rate,
    /// 0 for everyone else); iStep lets the noise relations advance one tick.
    virtual uint32_t sendNotifications(float iRate, bool iStep) = 0;
    /// Calls the global function with no arguments; returns 0. A failed call
    /// raises its Diluculum::LuaError class; a missing global is a run-time
    /// error (calling a nil value).
    virtual int callGlobalFunction(const char* iName) = 0;
    /// Runs the text as one chunk and returns its results. An empty chunk name
    /// names the chunk by its text. Failures raise std::runtime_error
    /// "Lua doString exception: " + message.
    virtual Diluculum::LuaValueList doString(const std::string& iText, const std::string& iChunkName) = 0;
    virtual std::shared_ptr<Diluculum::LuaState> getLuaState() = 0;

protected:
    ~iLuaWithModel() = default;
};

/// How scripts call native procedures of the connection's owner (cpp:proc).
class iHardCodedLuaListener
{
public:
    /// iArgs holds the procedure name first, then the script's arguments;
    /// what is appended to oResults is returned to the script.
    virtual void proc(const std::string& iName, const Diluculum::LuaValueList& iArgs,
                      Diluculum::LuaValueList& oResults) = 0;
    virtual ~iHardCodedLuaListener() = default;
};

/// Builds a connection over the store: a new interpreter state (with the
/// standard libraries when asked; every owner asks), `marshal`, the fast
/// accessors, the class table and `cpp`, the model sync, then the embedded
/// script interface. iGlobals is only kept alive for the connection's
/// lifetime; iListener and iCustomObserverHandle may be null. Throws what the
/// construction raises; nothing is left behind then.
std::shared_ptr<iLuaWithModel> createLuaWithModel(const Model::tStorePtr& iStore,
                                                  const std::shared_ptr<iPevrelGlobals>& iGlobals,
                                                  iHardCodedLuaListener* iListener,
                                                  const Model::tObserverHandlePtr& iCustomObserverHandle,
                                                  bool iOpenStandardLibraries);

/// The same, with the interpreter state's memory taken from the arena's pool
/// only (see Scripting/Binding/LuaArena.h): for owners that run scripts on
/// the audio thread. Null iArena gives the heap state of the form above. A
/// pool too small for the connection fails with what the construction raises.
std::shared_ptr<iLuaWithModel> createLuaWithModel(const Model::tStorePtr& iStore,
                                                  const std::shared_ptr<iPevrelGlobals>& iGlobals,
                                                  iHardCodedLuaListener* iListener,
                                                  const Model::tObserverHandlePtr& iCustomObserverHandle,
                                                  bool iOpenStandardLibraries,
                                                  const std::shared_ptr<Diluculum::cLuaArena>& iArena);
