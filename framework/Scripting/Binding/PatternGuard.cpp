#include "Scripting/Binding/PatternGuard.h"

#include "Scripting/Binding/LuaState.h"

#include <lua.hpp>

namespace Diluculum {

namespace {

// Past the end of the set that opens at iAt ('['), as the matcher reads it:
// a leading '^' and a leading ']' belong to the set, '%' escapes one byte.
const char* setEnd(const char* iAt, const char* iEnd)
{
    const char* p = iAt + 1;
    if (p < iEnd && *p == '^')
        ++p;
    do
    {
        if (p >= iEnd)
            return iEnd;
        if (*p == '%' && p + 1 < iEnd)
            ++p;
        ++p;
    } while (p < iEnd && *p != ']');
    return p < iEnd ? p + 1 : iEnd;
}

bool isQuantifier(char iC) { return iC == '?' || iC == '*' || iC == '+' || iC == '-'; }

// upvalue 1: the library's function; upvalue 2: whether a true fourth
// argument asks for a plain search.
int guardedPatternFunction(lua_State* ioState)
{
    size_t length = 0;
    const char* pattern = lua_type(ioState, 2) == LUA_TSTRING ? lua_tolstring(ioState, 2, &length) : nullptr;
    const bool plain = lua_toboolean(ioState, lua_upvalueindex(2)) != 0 && lua_toboolean(ioState, 4) != 0;
    if (pattern != nullptr && !plain && patternDepth(pattern, length) > kMaxPatternDepth)
        return luaL_argerror(ioState, 2, "pattern too complex");
    // Called in this frame, so its own argument errors still name the
    // function the script called.
    const lua_CFunction original = lua_tocfunction(ioState, lua_upvalueindex(1));
    return original(ioState);
}

} // namespace

int patternDepth(const char* iPattern, size_t iLength)
{
    const char* p = iPattern;
    const char* const end = iPattern + iLength;
    int depth = 0;
    while (p < end)
    {
        switch (*p)
        {
        case '(':
        case ')':
            ++depth;
            ++p;
            continue;
        case '%':
            if (p + 1 < end && p[1] == 'b')
            {
                p += 4; // %bxy matches without recursing
                continue;
            }
            if (p + 1 < end && p[1] == 'f')
            {
                p = p + 2 < end && p[2] == '[' ? setEnd(p + 2, end) : p + 2;
                continue;
            }
            p += 2;
            break;
        case '[':
            p = setEnd(p, end);
            break;
        default:
            ++p;
            break;
        }
        if (p < end && isQuantifier(*p))
        {
            ++depth;
            ++p;
        }
    }
    return depth;
}

void installPatternGuards(lua_State* ioState)
{
    struct sGuarded
    {
        const char* fName;
        bool fHasPlainFlag;
    };
    static const sGuarded kGuarded[] = {{"find", true}, {"match", false}, {"gmatch", false}, {"gsub", false}};
    rawGetGlobal(ioState, "string");
    if (lua_istable(ioState, -1))
    {
        for (const sGuarded& guarded : kGuarded)
        {
            lua_getfield(ioState, -1, guarded.fName);
            if (lua_iscfunction(ioState, -1))
            {
                lua_pushboolean(ioState, guarded.fHasPlainFlag ? 1 : 0);
                lua_pushcclosure(ioState, guardedPatternFunction, 2);
                lua_setfield(ioState, -2, guarded.fName);
            }
            else
                lua_pop(ioState, 1);
        }
    }
    lua_pop(ioState, 1);
}

} // namespace Diluculum
