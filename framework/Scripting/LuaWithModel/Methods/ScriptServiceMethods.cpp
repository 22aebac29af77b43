// What scripts ask of their surroundings: the owner's procedures, the trace
// log, the alert box, script errors and the model dump: cpp:proc, trace,
// traceEnable, alert, luaThrow, debug and modelDebugDump.
#include "Resources/Globals/PevrelGlobals.h"
#include "Scripting/LuaWithModel/LuaWithModelMethods.h"
#include "Scripting/LuaWithModel/Methods/MethodSupport.h"
#include "System/Alert.h"

#include <string>

using Diluculum::LuaError;
using Diluculum::LuaValueList;
using LuaMethods::hasKinds;

namespace {

// The listener is checked before the arguments, so a connection without one fails with that
// message whatever the script passed. Only the first argument is checked; the listener gets the
// others as they came and has to check them itself.
LuaValueList methodProc(cLuaWithModelConnection& ioConnection, lua_State*, const LuaValueList& iArgs)
{
    iHardCodedLuaListener* listener = ioConnection.getHardCodedListener();
    if (listener == nullptr)
        PEVREL_LUA_FAIL(ioConnection, LuaError("Expected hardCodedListener!"));
    if (iArgs.empty() || iArgs[0].type() != Diluculum::kLuaString)
        PEVREL_LUA_FAIL(ioConnection, LuaError("proc() Bad parameters!"));
    const std::string& name = iArgs[0].asString();
    if (isTraceEnabled())
        tracePrintf("lua proc(%s)", name.c_str());
    // The listener sees the procedure name as the first argument too.
    LuaValueList results;
    listener->proc(name, iArgs, results);
    return results;
}

LuaValueList methodTrace(cLuaWithModelConnection& ioConnection, lua_State*, const LuaValueList& iArgs)
{
    // The check runs with tracing off too, so a bad call fails the same way in both states, and
    // iArgs[0] below is read only after it has passed.
    if (!hasKinds(iArgs, {Diluculum::kLuaString}))
        PEVREL_LUA_FAIL(ioConnection, LuaError("trace() Bad parameters!"));
    if (isTraceEnabled())
        tracePrintf("LUA_TRACE:%s", iArgs[0].asString().c_str());
    return {};
}

LuaValueList methodTraceEnable(cLuaWithModelConnection& ioConnection, lua_State*, const LuaValueList& iArgs)
{
    if (!hasKinds(iArgs, {Diluculum::kLuaBoolean}))
        PEVREL_LUA_FAIL(ioConnection, LuaError("traceEnable() Bad parameters!"));
    const bool on = iArgs[0].asBoolean();
    // This line obeys the old state and the one after the switch obeys the new state. Turning
    // tracing on prints only "post", turning it off prints only "pre", and setting on again prints
    // both.
    if (isTraceEnabled())
        tracePrintf("lua traceEnable(%d) pre", on ? 1 : 0);
    setTraceEnabled(on);
    if (isTraceEnabled())
        tracePrintf("lua traceEnable(%d) post", on ? 1 : 0);
    return {};
}

LuaValueList methodAlert(cLuaWithModelConnection& ioConnection, lua_State*, const LuaValueList& iArgs)
{
    if (!hasKinds(iArgs, {Diluculum::kLuaString}))
        PEVREL_LUA_FAIL(ioConnection, LuaError("alert() Bad parameters!"));
    showAlert(iArgs[0].asString()); // the answer does not matter here
    return {};
}

// Both ways out are failures, so there is no return value. The script's own text travels as a
// LuaRunTimeError, a malformed call as a plain LuaError.
LuaValueList methodLuaThrow(cLuaWithModelConnection& ioConnection, lua_State*, const LuaValueList& iArgs)
{
    if (!hasKinds(iArgs, {Diluculum::kLuaString}))
        PEVREL_LUA_FAIL(ioConnection, LuaError("luaThrow() Bad parameters!"));
    PEVREL_LUA_FAIL(ioConnection, Diluculum::LuaRunTimeError(iArgs[0].asString()));
}

// The prelude's breakpoint lands here: a place for a native debugger to stop.
LuaValueList methodDebug(cLuaWithModelConnection&, lua_State*, const LuaValueList&)
{
    return {};
}

// Arguments are ignored, not rejected. The dump covers the store of the calling connection.
LuaValueList methodModelDebugDump(cLuaWithModelConnection& ioConnection, lua_State*, const LuaValueList&)
{
    getPevrelGlobals()->modelDebug(ioConnection.getStore(), false, nullptr);
    return {};
}

} // namespace

// The strings are the names scripts call. The functions above are local to this source, so a
// method that is not added here cannot be reached.
void addScriptServiceMethods(tLuaWithModelClass& ioClass)
{
    ioClass.add("proc", &methodProc);
    ioClass.add("trace", &methodTrace);
    ioClass.add("traceEnable", &methodTraceEnable);
    ioClass.add("alert", &methodAlert);
    ioClass.add("luaThrow", &methodLuaThrow);
    ioClass.add("debug", &methodDebug);
    ioClass.add("modelDebugDump", &methodModelDebugDump);
}
