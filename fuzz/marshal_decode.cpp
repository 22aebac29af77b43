// marshal.decode on arbitrary bytes: it must fail cleanly or give a value that
// encodes again (decoded data never holds functions or userdata). The one
// refusal encode may give is depth: a table that the bytes define shallow and
// refer to from deep down is reached deep first when encode walks the tables
// in its own order.
#include "Scripting/Binding/Marshal.h"

#include <lua.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

int decodeAndEncode(lua_State* ioState)
{
    lua_getglobal(ioState, "marshal");
    lua_getfield(ioState, -1, "decode");
    lua_pushvalue(ioState, 1);
    if (lua_pcall(ioState, 1, 1, 0) != 0)
        return 0; // refused: fine
    lua_getfield(ioState, -2, "encode");
    lua_insert(ioState, -2);
    if (lua_pcall(ioState, 1, 1, 0) != 0)
    {
        const char* message = lua_tostring(ioState, -1);
        if (message == nullptr || std::strstr(message, "tables nested too deeply") == nullptr)
            std::abort(); // a decoded value that cannot be encoded again
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static lua_State* state = [] {
        lua_State* created = luaL_newstate();
        luaL_openlibs(created);
        Diluculum::openMarshal(created);
        return created;
    }();
    lua_settop(state, 0);
    lua_pushcfunction(state, &decodeAndEncode);
    lua_pushlstring(state, reinterpret_cast<const char*>(data), size);
    lua_pcall(state, 1, 0, 0);
    lua_settop(state, 0);
    lua_gc(state, LUA_GCCOLLECT, 0);
    return 0;
}
