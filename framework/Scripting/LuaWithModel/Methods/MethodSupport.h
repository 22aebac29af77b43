#pragma once
// Argument checks and look-ups shared by the method groups of `cpp`.
#include "Scripting/LuaWithModel/LuaWithModelMethods.h"

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace LuaMethods {

/// True when the list holds exactly these kinds, in this order.
inline bool hasKinds(const Diluculum::LuaValueList& iArgs, std::initializer_list<Diluculum::eLuaValueKind> iKinds)
{
    if (iArgs.size() != iKinds.size())
        return false;
    size_t index = 0;
    for (Diluculum::eLuaValueKind kind : iKinds)
        if (iArgs[index++].type() != kind)
            return false;
    return true;
}

/// The object id a script number stands for (truncated), or -1 when it names
/// no object of the store.
inline int32_t toObjectId(Model::iStore& ioStore, double iNumber)
{
    if (!(iNumber > -1.0 && iNumber < static_cast<double>(ioStore.getObjectCount())))
        return -1;
    return static_cast<int32_t>(iNumber);
}

/// The id of the named object; a missing one fails (call-stack dump, throw
/// convention) with std::runtime_error "No such model param: " + name.
inline int32_t requireObject(cLuaWithModelConnection& ioConnection, const std::string& iName)
{
    const int32_t id = ioConnection.getStore().nameToId(iName.c_str());
    if (id == -1)
        PEVREL_LUA_FAIL(ioConnection, std::runtime_error("No such model param: " + iName));
    return id;
}

/// Leaves a new table { name 1, name 2, ... } (each name up to its first NUL)
/// in the global iGlobal of the calling script thread (the main state when
/// null). Running out of script memory fails (call-stack dump, throw
/// convention) with Diluculum::LuaMemoryError iMethod + "() " + the
/// interpreter's message.
void setNameListGlobal(cLuaWithModelConnection& ioConnection, lua_State* iState, const char* iGlobal,
                       const std::vector<std::string>& iNames, const char* iMethod);

} // namespace LuaMethods
