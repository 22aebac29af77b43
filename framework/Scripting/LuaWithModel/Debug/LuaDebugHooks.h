#pragma once
// The debug hooks of a connection's interpreter: the line tracer, the
// call-stack keeper and the instruction-counting profiler. Which one runs
// follows the connection's three switches:
//
//   profiler on                      -> profiler (call, return, every instruction)
//   else call stack on               -> call-stack keeper (call, return, line)
//   else line trace on               -> line tracer (call, return, line)
//   else                             -> no hook
//
// The hook is set on the main state; coroutines created later inherit it.
// Each event works on the debug tables of the script thread it belongs to.
class cLuaWithModelConnection;

/// Sets (or removes) the hook that the connection's switches select.
void installLuaDebugHook(cLuaWithModelConnection& ioConnection);
