#include "Scripting/LuaWithModel/LuaDebugTables.h"

#include "LogUtils/Trace.h"

sLuaThreadDebug* cLuaDebugTables::find(lua_State* iThread)
{
    auto found = fThreads.find(iThread);
    return found == fThreads.end() ? nullptr : &found->second;
}

void cLuaDebugTables::dumpCallstack(lua_State* iThread)
{
    tracePrintf("Lua Callstack");
    const sLuaThreadDebug* thread = find(iThread);
    if (thread == nullptr)
        return;
    for (auto frame = thread->fCallStack.rbegin(); frame != thread->fCallStack.rend(); ++frame)
        tracePrintf("  Lua Callstack %d: %s:%d", frame->fCurrentLine, frame->fName.c_str(), frame->fEntryLine);
}
