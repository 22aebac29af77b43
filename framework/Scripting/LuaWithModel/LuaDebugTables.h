#pragma once
// What the debug hooks of one connection keep per script thread (its main
// state, and each coroutine that ran while a hook was installed). The tables
// belong to the connection, so connections on different threads never share
// them; they are used only on the thread that runs the connection.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct lua_State;

/// One script function in progress.
struct sLuaFrame
{
    int32_t fEntryLine = 0;   // current line of the function when it was entered
    std::string fName;        // "(null)" when the interpreter knows no name
    int32_t fCurrentLine = 0; // updated by line events
};

/// The debug state of one script thread.
struct sLuaThreadDebug
{
    std::string fIndentation;         // one blank per open call (line trace)
    std::vector<sLuaFrame> fCallStack; // innermost last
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

private:
    std::map<lua_State*, sLuaThreadDebug> fThreads;
};
