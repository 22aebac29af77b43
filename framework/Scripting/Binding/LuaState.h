#pragma once
// An interpreter state owned by native code, and the conversions between
// script values and LuaValue.
//
// Native code touches globals with raw access only, so a script that puts a
// metatable on its global table (a "strict" module, say) can never make an
// unprotected call fail; every script call runs in protected mode.
#include "Scripting/Binding/LuaExceptions.h"
#include "Scripting/Binding/LuaValue.h"

#include <cstddef>
#include <memory>
#include <string>

struct lua_State;

namespace Diluculum {

class cLuaArena;

/// The chunk name the binding gives chunks that bring none of their own.
extern const char* const kDefaultChunkName;

class LuaState
{
public:
    /// Opens base, package, table, io, os, string, math and debug when asked,
    /// with text-only loaders (loadstring, load, loadfile, dofile and
    /// require's file searcher refuse precompiled chunks), the pattern
    /// functions of string bounded (PatternGuard.h) and os.exit raising the
    /// script error "os.exit is not allowed in a plug-in" instead of ending
    /// the process (the host's, with every other plug-in and the user's
    /// unsaved project in it).
    /// Throws LuaError "Error opening Lua state." when no state can be made.
    explicit LuaState(bool iOpenStandardLibraries = true);
    /// The same, but every allocation of the state comes from the arena's
    /// pool (never the system heap); the state keeps the arena alive until
    /// it is closed. Throws LuaError "Error opening Lua state." when the
    /// arena cannot hold a state with its libraries.
    LuaState(std::shared_ptr<cLuaArena> iArena, bool iOpenStandardLibraries);
    ~LuaState();
    LuaState(const LuaState&) = delete;
    LuaState& operator=(const LuaState&) = delete;

    lua_State* getState() const { return fState; }
    /// The pool the state allocates from; null for a state on the heap.
    const std::shared_ptr<cLuaArena>& getArena() const { return fArena; }

    /// Runs the text as one chunk and returns its results; the stack is left
    /// as it was. An empty chunk name names the chunk by its text. Failures
    /// raise the LuaError class of the interpreter's status.
    LuaValueList doString(const std::string& iText, const std::string& iChunkName = kDefaultChunkName);

    /// Calls the global function of that name with the arguments in protected
    /// mode and returns its results; the stack is left as it was.
    LuaValueList call(const std::string& iGlobalFunction, const LuaValueList& iArguments);

    /// Raw read and write of a global (no metamethods run).
    LuaValue getGlobal(const std::string& iName);
    void setGlobal(const std::string& iName, const LuaValue& iValue);

private:
    void openLibraries(bool iOpenStandardLibraries);

    std::shared_ptr<cLuaArena> fArena; // released after the state is closed
    lua_State* fState = nullptr;
};

/// Loads text as a chunk and leaves the function (status 0) or the message on
/// the stack, like luaL_loadbuffer, but refuses precompiled chunks: bytes from
/// files or scripts must never reach the interpreter's unchecked loader of
/// binary chunks. Needs one free stack slot.
int loadTextChunk(lua_State* ioState, const char* iText, size_t iLength, const char* iChunkName);

/// True when the bytes begin like a precompiled chunk (the escape byte that
/// opens Lua's binary signature).
bool looksPrecompiled(const char* iBytes, size_t iLength);

/// Pushes the value. Throws LuaError, leaving the stack as it was, for a
/// function or userdata value, a nil or NaN table key, or a table nested
/// deeper than kMaxTableDepth.
void pushLuaValue(lua_State* ioState, const LuaValue& iValue);

/// Reads the value at the index without changing the stack. Tables are read
/// with raw access; a table nested deeper than kMaxTableDepth (a cycle, for
/// one) throws LuaError. Light userdata and threads read as userdata.
LuaValue toLuaValue(lua_State* ioState, int iIndex);

/// How deep tables may nest when they cross between native code and scripts.
constexpr int kMaxTableDepth = 100;

/// Raw access to the global table of the state; pops nothing, pushes one.
void rawGetGlobal(lua_State* ioState, const char* iName);
/// Pops the value on top into the global of that name (raw).
void rawSetGlobal(lua_State* ioState, const char* iName);

/// Restores the stack height when it goes out of scope.
class cStackGuard
{
public:
    explicit cStackGuard(lua_State* ioState);
    ~cStackGuard();
    cStackGuard(const cStackGuard&) = delete;
    cStackGuard& operator=(const cStackGuard&) = delete;
    int height() const { return fHeight; }

private:
    lua_State* fState;
    int fHeight;
};

} // namespace Diluculum
