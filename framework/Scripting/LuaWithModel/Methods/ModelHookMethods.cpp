// Connecting model changes to the scripts' hooks: cpp:onChangeHook,
// cpp:onChangeUnhook and cpp:flushCustomObserver.
#include "Scripting/LuaWithModel/LuaWithModelMethods.h"
#include "Scripting/LuaWithModel/Methods/MethodSupport.h"

#include <string>

using Diluculum::LuaError;
using Diluculum::LuaValueList;
using LuaMethods::hasKinds;

namespace {

LuaValueList methodOnChangeHook(cLuaWithModelConnection& ioConnection, lua_State*, const LuaValueList& iArgs)
{
    if (!hasKinds(iArgs, {Diluculum::kLuaString, Diluculum::kLuaNumber}))
        PEVREL_LUA_FAIL(ioConnection, LuaError("onChangeHook() Bad parameters!"));
    const std::string& name = iArgs[0].asString();
    if (isTraceEnabled())
        tracePrintf("lua onChange(%s)", name.c_str());
    std::string message;
    try
    {
        ioConnection.hookObject(name, iArgs[1].asInteger());
        return {};
    }
    catch (const LuaError&)
    {
        throw; // already traced with the call stack
    }
    catch (const std::exception& error)
    {
        // The store refused the listener (no free notification item left).
        message = error.what();
    }
    PEVREL_LUA_FAIL(ioConnection, LuaError(message));
}

LuaValueList methodOnChangeUnhook(cLuaWithModelConnection& ioConnection, lua_State*, const LuaValueList& iArgs)
{
    if (!hasKinds(iArgs, {Diluculum::kLuaNumber}))
        PEVREL_LUA_FAIL(ioConnection, LuaError("onChangeUnhook() Bad parameters!"));
    ioConnection.unhookListenId(iArgs[0].asInteger());
    return {};
}

// Runs the hooks of changes queued on the owner's custom handle now, in the
// calling thread; what a hook raises reaches the calling script.
LuaValueList methodFlushCustomObserver(cLuaWithModelConnection& ioConnection, lua_State*, const LuaValueList&)
{
    if (const Model::tObserverHandlePtr& custom = ioConnection.getCustomObserverHandle())
        ioConnection.getStore().sendNotifications(custom);
    return {};
}

} // namespace

void addModelHookMethods(tLuaWithModelClass& ioClass)
{
    ioClass.add("onChangeHook", &methodOnChangeHook);
    ioClass.add("onChangeUnhook", &methodOnChangeUnhook);
    ioClass.add("flushCustomObserver", &methodFlushCustomObserver);
}
