#include "Scripting/LuaWithModel/Debug/LuaDebugHooks.h"

#include "LogUtils/Trace.h"
#include "Scripting/LuaWithModel/LuaWithModelConnection.h"

#include <lua.hpp>

#include <string>
#include <vector>

namespace {

// Counts wrap like the 32-bit integers they are, instead of overflowing.
inline void bump(int32_t& ioCount, int32_t iBy = 1)
{
    ioCount = static_cast<int32_t>(static_cast<uint32_t>(ioCount) + static_cast<uint32_t>(iBy));
}

// The thread's debug entry, or null when the state no longer has a live
// connection (an owner may keep a state after its connection is gone).
sLuaThreadDebug* threadOf(lua_State* iThread)
{
    cLuaWithModelConnection* connection = cLuaWithModelConnection::fromState(iThread);
    return connection != nullptr ? &connection->getDebugTables().forThread(iThread) : nullptr;
}

const char* nameOr(const lua_Debug& iInfo, const char* iMissing)
{
    return iInfo.name != nullptr ? iInfo.name : iMissing;
}

/// The identity of the function running at the event (null for a tail
/// return, which the interpreter describes no further), from lua_getinfo
/// with "f" already pushed.
const void* popFunction(lua_State* ioState)
{
    const void* function = lua_topointer(ioState, -1);
    lua_pop(ioState, 1);
    return function;
}

void dropFrame(sLuaThreadDebug& ioThread)
{
    if (sLuaProfileRecord* record = ioThread.fCallStack.back().fRecord.get())
        bump(record->fInside, -1);
    ioThread.fCallStack.pop_back();
}

/// An error unwinds frames without return events, to the script's pcall or
/// to the host. Before a call or return is kept, drops the frames it proves
/// gone: a call's caller is the innermost live frame, a returning function
/// the innermost frame. A frame entered at level L by a tail call runs at
/// L - 1, so a kept level may be one above the real one.
void dropUnwoundFrames(sLuaThreadDebug& ioThread, lua_State* ioState, const lua_Debug& iInfo,
                       const void* iFunction)
{
    std::vector<sLuaFrame>& stack = ioThread.fCallStack;
    if (iInfo.event == LUA_HOOKCALL)
    {
        lua_Debug caller;
        if (lua_getstack(ioState, 1, &caller) == 0 || lua_getinfo(ioState, "f", &caller) == 0)
        {
            // Called from the host: nothing of the script is running.
            while (!stack.empty())
                dropFrame(ioThread);
            return;
        }
        const void* callerFunction = popFunction(ioState);
        while (!stack.empty() && (stack.back().fFunction != callerFunction || stack.back().fLevel >= iInfo.i_ci + 1))
            dropFrame(ioThread);
    }
    else if (iInfo.event == LUA_HOOKRET)
    {
        while (!stack.empty() && (stack.back().fFunction != iFunction || stack.back().fLevel > iInfo.i_ci + 1))
            dropFrame(ioThread);
    }
}

void keepCallstack(sLuaThreadDebug& ioThread, const lua_Debug& iInfo, const void* iFunction)
{
    switch (iInfo.event)
    {
    case LUA_HOOKCALL:
        ioThread.fCallStack.push_back(
            {iInfo.currentline, nameOr(iInfo, "(null)"), iInfo.currentline, nullptr, iInfo.i_ci, iFunction});
        break;
    case LUA_HOOKRET:
    case LUA_HOOKTAILRET:
        if (!ioThread.fCallStack.empty())
            ioThread.fCallStack.pop_back();
        break;
    case LUA_HOOKLINE:
        if (!ioThread.fCallStack.empty())
            ioThread.fCallStack.back().fCurrentLine = iInfo.currentline;
        break;
    default:
        break;
    }
}

void traceLines(sLuaThreadDebug& ioThread, const lua_Debug& iInfo)
{
    std::string& indentation = ioThread.fIndentation;
    // The indentation follows calls and returns even with tracing off, so
    // switching tracing on halfway still gives matching indents.
    switch (iInfo.event)
    {
    case LUA_HOOKCALL:
        if (isTraceEnabled())
            tracePrintf("%sLuaDebugCall %d { %s", indentation.c_str(), iInfo.currentline, nameOr(iInfo, "(null)"));
        indentation.push_back(' ');
        break;
    case LUA_HOOKRET:
    case LUA_HOOKTAILRET:
        if (!indentation.empty())
            indentation.pop_back();
        if (isTraceEnabled())
            tracePrintf(iInfo.event == LUA_HOOKRET ? "%sLuaDebugCalR %d } %s" : "%sLuaDebugCalT %d } %s",
                        indentation.c_str(), iInfo.currentline, nameOr(iInfo, "(null)"));
        break;
    case LUA_HOOKLINE:
        if (isTraceEnabled())
            tracePrintf("%sLuaDebugLine %d", indentation.c_str(), iInfo.currentline);
        break;
    default:
        break;
    }
}

void countInstruction(sLuaThreadDebug& ioThread)
{
    bump(ioThread.fTotalCount);
    if (ioThread.fCallStack.empty())
    {
        bump(ioThread.fGlobalScopeCount);
        return;
    }
    if (sLuaProfileRecord* innermost = ioThread.fCallStack.back().fRecord.get())
        bump(innermost->fOwnCount);
    // A key counts once however deeply it recurses: only the record's
    // outermost active call (inside exactly 1) adds to its total.
    for (const sLuaFrame& frame : ioThread.fCallStack)
        if (frame.fRecord && frame.fRecord->fInside == 1)
            bump(frame.fRecord->fAllCount);
}

void profile(sLuaThreadDebug& ioThread, const lua_Debug& iInfo, const void* iFunction)
{
    if (iInfo.event == LUA_HOOKRET || iInfo.event == LUA_HOOKTAILRET)
    {
        if (!ioThread.fCallStack.empty() && ioThread.fCallStack.back().fRecord)
            bump(ioThread.fCallStack.back().fRecord->fInside, -1);
    }
    keepCallstack(ioThread, iInfo, iFunction);
    if (iInfo.event == LUA_HOOKCALL)
    {
        std::string key = nameOr(iInfo, "<unnamed>");
        key += '_';
        key += std::to_string(iInfo.currentline);
        std::shared_ptr<sLuaProfileRecord>& record = ioThread.fProfile[key];
        if (!record)
            record = std::make_shared<sLuaProfileRecord>();
        bump(record->fCalls);
        bump(record->fInside);
        ioThread.fCallStack.back().fRecord = record;
    }
}

// The hooks run inside the interpreter: nothing may escape them, so a
// failure (out of memory) only loses that one event.
void callstackHook(lua_State* ioState, lua_Debug* ioInfo)
{
    try
    {
        if (sLuaThreadDebug* thread = threadOf(ioState))
        {
            const void* function = nullptr;
            if (ioInfo->event == LUA_HOOKLINE)
                lua_getinfo(ioState, "nl", ioInfo);
            else
            {
                lua_getinfo(ioState, "nlf", ioInfo);
                function = popFunction(ioState);
                dropUnwoundFrames(*thread, ioState, *ioInfo, function);
            }
            keepCallstack(*thread, *ioInfo, function);
        }
    }
    catch (...)
    {
    }
}

void lineTraceHook(lua_State* ioState, lua_Debug* ioInfo)
{
    try
    {
        if (sLuaThreadDebug* thread = threadOf(ioState))
        {
            lua_getinfo(ioState, "nl", ioInfo);
            traceLines(*thread, *ioInfo);
        }
    }
    catch (...)
    {
    }
}

void profileHook(lua_State* ioState, lua_Debug* ioInfo)
{
    try
    {
        sLuaThreadDebug* thread = threadOf(ioState);
        if (thread == nullptr)
            return;
        if (ioInfo->event == LUA_HOOKCOUNT)
        {
            // Runs after every instruction; name and line are not needed.
            countInstruction(*thread);
            return;
        }
        lua_getinfo(ioState, "nlf", ioInfo);
        const void* function = popFunction(ioState);
        dropUnwoundFrames(*thread, ioState, *ioInfo, function);
        profile(*thread, *ioInfo, function);
    }
    catch (...)
    {
    }
}

} // namespace

void installLuaDebugHook(cLuaWithModelConnection& ioConnection)
{
    lua_State* state = ioConnection.getMainState();
    if (ioConnection.fDebugProfile)
        lua_sethook(state, &profileHook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKCOUNT, 1);
    else if (ioConnection.fDebugCallstack)
        lua_sethook(state, &callstackHook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE, 0);
    else if (ioConnection.fDebugLineTrace)
        lua_sethook(state, &lineTraceHook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE, 0);
    else
        lua_sethook(state, nullptr, 0, 0);
}
