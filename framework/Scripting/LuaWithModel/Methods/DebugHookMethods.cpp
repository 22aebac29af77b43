// Switching the script debug hooks: cpp:luaDebugHookEnable (1 line trace,
// 2 call stack, 3 profiler; switching the profiler off saves its report).
#include "Resources/Globals/PevrelGlobals.h"
#include "Scripting/LuaWithModel/Debug/LuaDebugHooks.h"
#include "Scripting/LuaWithModel/LuaWithModelMethods.h"
#include "Scripting/LuaWithModel/Methods/MethodSupport.h"

#include <string>

using Diluculum::LuaError;
using Diluculum::LuaValueList;
using LuaMethods::hasKinds;

namespace {

void saveProfileReport(cLuaWithModelConnection& ioConnection)
{
    const std::string report = ioConnection.getDebugTables().takeProfileReport(ioConnection.getMainState());
    getPevrelGlobals()->saveTextResource("user", "Settings/lua_profile_report.txt", false, report, false);
}

LuaValueList methodLuaDebugHookEnable(cLuaWithModelConnection& ioConnection, lua_State*, const LuaValueList& iArgs)
{
    if (!hasKinds(iArgs, {Diluculum::kLuaNumber, Diluculum::kLuaBoolean}))
        PEVREL_LUA_FAIL(ioConnection, LuaError("luaDebugHookEnable() Bad parameters!"));
    const int32_t which = iArgs[0].asInteger();
    const bool on = iArgs[1].asBoolean();
    switch (which)
    {
    case 1:
        ioConnection.fDebugLineTrace = on;
        break;
    case 2:
        ioConnection.fDebugCallstack = on;
        break;
    case 3:
        ioConnection.fDebugProfile = on;
        break;
    default:
        break;
    }
    // Every "profiler off" writes a report, whether it ran or not. A failed
    // save leaves the hook of before in place until the next call.
    if (which == 3 && !on)
        saveProfileReport(ioConnection);
    installLuaDebugHook(ioConnection);
    return {};
}

} // namespace

void addDebugHookMethods(tLuaWithModelClass& ioClass)
{
    ioClass.add("luaDebugHookEnable", &methodLuaDebugHookEnable);
}
