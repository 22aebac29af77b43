#pragma once
// What the debug hooks of one connection keep per script thread (its main
// state, and each coroutine that ran while a hook was installed). The tables
// belong to the connection, so connections on different threads never share
// them; they are used only on the thread that runs the connection.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct lua_State;

/// The profiler's counts of one function key ("name_line").
struct sLuaProfileRecord
{
    int32_t fInside = 0;   // calls of this key now active
    int32_t fOwnCount = 0; // instructions while this key's call was innermost
    int32_t fAllCount = 0; // instructions while a call of this key was on the stack
    int32_t fCalls = 0;
};

/// One script function in progress.
struct sLuaFrame
{
    int32_t fEntryLine = 0;   // current line of the function when it was entered
    std::string fName;        // "(null)" when the interpreter knows no name
    int32_t fCurrentLine = 0; // updated by line events
    // Set when the profiler saw the call. A report discards the thread's
    // records; frames still holding one keep it alive, but it is no longer
    // reachable from the report and so no longer takes part.
    std::shared_ptr<sLuaProfileRecord> fRecord;
    // Where the call was seen: the interpreter's call level (one more than
    // the real level for a tail call) and the function's identity. An error
    // unwinds frames without return events; these let the hooks tell which
    // kept frames are gone.
    int32_t fLevel = 0;
    const void* fFunction = nullptr;
};

/// The debug state of one script thread.
struct sLuaThreadDebug
{
    std::string fIndentation;          // one blank per open call (line trace)
    std::vector<sLuaFrame> fCallStack; // innermost last
    std::map<std::string, std::shared_ptr<sLuaProfileRecord>> fProfile; // by key, byte-wise order
    int32_t fTotalCount = 0;       // instructions counted, across profiling runs
    int32_t fGlobalScopeCount = 0; // of those, counted with no frame kept
};

class cLuaDebugTables
{
public:
    /// The entry of the thread, created empty on first use.
    sLuaThreadDebug& forThread(lua_State* iThread) { return fThreads[iThread]; }
    /// Null when the thread has no entry.
    sLuaThreadDebug* find(lua_State* iThread);
    void remove(lua_State* iThread) { fThreads.erase(iThread); }
    void clear() { fThreads.clear(); }
    size_t size() const { return fThreads.size(); }

    /// Writes "Lua Callstack" and one "  Lua Callstack <current line>:
    /// <name>:<entry line>" line per kept frame of the thread, innermost first,
    /// whatever the trace switch says.
    void dumpCallstack(lua_State* iThread);

    /// The profile report of the thread (header, TOTAL, GlobalScope, then one
    /// line per record in key order; no final line end). Discards the
    /// thread's records afterwards; its counts go on. With a total count of 0
    /// every percentage reads 0.000000.
    std::string takeProfileReport(lua_State* iThread);

private:
    std::map<lua_State*, sLuaThreadDebug> fThreads;
};
