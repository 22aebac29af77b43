/*
 * Composes the type mismatch text and turns Lua status codes into the matching exceptions, so
 * callers can catch failures by kind.
 */
#include "Scripting/Binding/LuaExceptions.h"

#include <lua.hpp>

namespace Diluculum {

TypeMismatchError::TypeMismatchError(const std::string& iExpectedKind, const std::string& iFoundKind)
    : LuaError("Type mismatch: '" + iExpectedKind + "' was expected but '" + iFoundKind + "' was found."),
      fExpected(iExpectedKind),
      fFound(iFoundKind)
{
}

void throwOnLuaError(lua_State* ioState, int iStatus)
{
    if (iStatus == 0)
        return;
    std::string message = "Sorry, there is no additional information about this error.";
    // A number raised as an error reads as its text, as Lua itself shows it.
    if (lua_gettop(ioState) > 0 && lua_isstring(ioState, -1))
    {
        size_t length = 0;
        const char* text = lua_tolstring(ioState, -1, &length);
        // Copied before the pop, after which Lua may free the string; the explicit length keeps
        // embedded zero bytes.
        message.assign(text, length);
    }
    // Pops an error value of any type: error({}) still gives a LuaRunTimeError, with the fixed
    // text.
    if (lua_gettop(ioState) > 0)
        lua_pop(ioState, 1);
    switch (iStatus)
    {
    case LUA_ERRRUN:
        throw LuaRunTimeError(message);
    case LUA_ERRSYNTAX:
        throw LuaSyntaxError(message);
    case LUA_ERRMEM:
        throw LuaMemoryError(message);
    case LUA_ERRERR:
        throw LuaErrorError(message);
    case LUA_ERRFILE:
        throw LuaFileError(message);
    // LUA_YIELD also ends here, and the message gathered above is dropped.
    default:
        throw LuaError("Unknown Lua return code passed to 'Diluculum::Impl::ThrowOnLuaError()'.");
    }
}

} // namespace Diluculum
