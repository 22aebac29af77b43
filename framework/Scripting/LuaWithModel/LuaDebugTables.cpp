/*
 * Turns the frames and counts kept per script thread into text: a call stack written to the trace
 * and a tab-separated profile report. Dumping only looks the thread up, while taking a report
 * creates a missing entry and empties its records.
 */
#include "Scripting/LuaWithModel/LuaDebugTables.h"

#include "LogUtils/Trace.h"

#include <cstdio>

namespace {

// Share of the total in per cent, in single precision. Nothing counted yet
// reads as 0 rather than the not-a-number of 0 / 0.
double percentOf(int32_t iCount, int32_t iTotal)
{
    if (iTotal == 0)
        return 0.0;
    // The product is formed in float, so a large count cannot overflow int32_t; 1 of 3 gives about
    // 33.33.
    return static_cast<double>(static_cast<float>(iCount) * 100.0f / static_cast<float>(iTotal));
}

} // namespace

sLuaThreadDebug* cLuaDebugTables::find(lua_State* iThread)
{
    auto found = fThreads.find(iThread);
    // The pointer stays valid while other threads are added, since map nodes do not move, until
    // this entry is removed.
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

std::string cLuaDebugTables::takeProfileReport(lua_State* iThread)
{
    sLuaThreadDebug& thread = forThread(iThread);
    const int32_t total = thread.fTotalCount;
    const int32_t global = thread.fGlobalScopeCount;

    std::string report = "NAME\tCALLS\tMYCLOCKS%\tMYCLOCKS\tALLCLOCKS%\tALLCLOCKS\tINSIDE\n";
    appendFormat(report, "\n%s\t%d\t%f\t%d\t%f\t%d", "TOTAL", 0, 100.0, total, 100.0, total);
    appendFormat(report, "\n%s\t%d\t%f\t%d\t%f\t%d", "GlobalScope", 0, percentOf(global, total), global,
                 percentOf(global, total), global);
    for (const auto& [key, record] : thread.fProfile)
        appendFormat(report, "\n%s\t%d\t%f\t%d\t%f\t%d\t%d", key.c_str(), record->fCalls,
                     percentOf(record->fOwnCount, total), record->fOwnCount, percentOf(record->fAllCount, total),
                     record->fAllCount, record->fInside);
    // The totals stay: after a report at 1000 instructions, a record owning 500 of the next 1000
    // reads 25 per cent.
    thread.fProfile.clear();
    return report;
}
