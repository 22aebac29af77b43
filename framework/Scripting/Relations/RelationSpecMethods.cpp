/*
 * Binds two script calls to the connection's model sync. The hook call checks its single number
 * argument and reports failures through PEVREL_LUA_FAIL, while the flush call ignores its
 * arguments and catches nothing itself.
 */
#include "Scripting/Relations/RelationSpecMethods.h"

#include "Scripting/Binding/LuaExceptions.h"

#include <cmath>
#include <stdexcept>
#include <string>

using Diluculum::LuaError;
using Diluculum::LuaValueList;

namespace {

// A script number as an object id, truncated toward zero; numbers that no
// 32-bit id can hold become -1, which names no object.
int32_t relationObjectId(double iNumber)
{
    // Both bounds are exclusive and lie one beyond the int32 range, so -2147483648.5 passes and
    // truncates to -2147483648. The negated form also sends NaN to -1, since each comparison with
    // NaN is false.
    if (!(iNumber > -2147483649.0 && iNumber < 2147483648.0))
        return -1;
    return static_cast<int32_t>(std::trunc(iNumber));
}

LuaValueList methodCreateRelationSpecParam(cLuaWithModelConnection& ioConnection, lua_State*,
                                           const LuaValueList& iArgs)
{
    if (iArgs.size() != 1 || iArgs[0].type() != Diluculum::kLuaNumber)
        PEVREL_LUA_FAIL(ioConnection, LuaError("createRelationSpecParam() Bad parameters!"));
    const int32_t id = relationObjectId(iArgs[0].asNumber());

    // Kept outside the try because the error object may be gone once its handler ends.
    std::string message;
    try
    {
        ioConnection.getModelSync().hookRelationSpecParam(id);
        return {};
    }
    catch (const std::exception& error)
    {
        message = error.what();
    }
    catch (...)
    {
        PEVREL_LUA_FAIL(ioConnection, std::runtime_error("Lua sendNotifications exception (...)"));
    }
    PEVREL_LUA_FAIL(ioConnection, LuaError(message));
}

LuaValueList methodFlushModelSync(cLuaWithModelConnection& ioConnection, lua_State*, const LuaValueList&)
{
    ioConnection.getModelSync().doSync(0.0f, true);
    return {};
}

} // namespace

void addRelationSpecMethods(tLuaWithModelClass& ioClass)
{
    ioClass.add("createRelationSpecParam", &methodCreateRelationSpecParam);
    ioClass.add("flushModelSync", &methodFlushModelSync);
}
