#include "Scripting/LuaWithModel/Sync/Prelude.h"

const char* const kLuaWithModelPreludeChunkName = "--LuaWithModel";

const std::string& getLuaWithModelPrelude()
{
    static const std::string kText = R"LUA(--LuaWithModel
-- The connection calls luaModelChange(listenId) for every change of a hooked
-- model object; the handler stored under that listen id runs.
luaModelChangeHandlers = {}

function luaModelChange(listenId)
    local handler = luaModelChangeHandlers[listenId]
    if handler ~= nil then
        handler(listenId)
    end
end
)LUA";
    return kText;
}
