/*
 * Publishes a list of names to scripts as a global table. The script-side allocations run inside
 * lua_cpcall, so running out of memory comes back as a status code that is turned into a C++
 * exception.
 */
#include "Scripting/LuaWithModel/Methods/MethodSupport.h"

#include <lua.hpp>

#include <algorithm>

namespace LuaMethods {

namespace {

struct sNameList
{
    const char* fGlobal;
    const std::vector<std::string>* fNames;
};

// Runs inside a protected call: running out of memory there unwinds only this
// frame, which owns nothing.
int buildNameList(lua_State* ioState)
{
    const auto* list = static_cast<const sNameList*>(lua_touserdata(ioState, 1));
    const std::vector<std::string>& names = *list->fNames;
    lua_createtable(ioState, static_cast<int>(names.size()), 0);
    for (size_t index = 0; index < names.size(); ++index)
    {
        const std::string& name = names[index];
        // Without a NUL, find gives npos, the largest size_t, and min picks the full size; "ab",
        // NUL, "c" gives 2.
        lua_pushlstring(ioState, name.data(), std::min(name.size(), name.find('\0')));
        lua_rawseti(ioState, -2, static_cast<int>(index + 1));
    }
    lua_pushstring(ioState, list->fGlobal);
    // lua_rawset expects the key below the value, so the name moves under the table.
    lua_insert(ioState, -2);
    lua_rawset(ioState, LUA_GLOBALSINDEX);
    return 0;
}

} // namespace

void setNameListGlobal(cLuaWithModelConnection& ioConnection, lua_State* iState, const char* iGlobal,
                       const std::vector<std::string>& iNames, const char* iMethod)
{
    lua_State* state = iState != nullptr ? iState : ioConnection.getMainState();
    Diluculum::cStackGuard guard(state);
    sNameList list{iGlobal, &iNames};
    if (lua_cpcall(state, &buildNameList, &list) != 0)
    {
        const char* text = lua_tostring(state, -1);
        // Copied while the error value is still on the stack and keeps the text alive.
        const std::string message = text != nullptr ? text : "out of memory";
        PEVREL_LUA_FAIL(ioConnection, Diluculum::LuaMemoryError(std::string(iMethod) + "() " + message));
    }
}

} // namespace LuaMethods
