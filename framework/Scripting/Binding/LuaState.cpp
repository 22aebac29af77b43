#include "Scripting/Binding/LuaState.h"

#include "Scripting/Binding/LuaArena.h"
#include "Scripting/Binding/PatternGuard.h"

#include <lua.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace Diluculum {

const char* const kDefaultChunkName = "Diluculum Lua chunk";

namespace {

// What luaL_newstate installs, for states made over an arena: an error
// outside every protected call cannot be recovered from.
int arenaPanic(lua_State* ioState)
{
    std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", lua_tostring(ioState, -1));
    return 0;
}

void installCheckedLoaders(lua_State* ioState);

int refuseExit(lua_State* ioState)
{
    return luaL_error(ioState, "os.exit is not allowed in a plug-in");
}

/// Every state's os.exit, so no script (boot, audio, editor, hook) can end
/// the process the plug-in lives in; package.loaded.os is the same table.
void installExitGuard(lua_State* ioState)
{
    lua_getglobal(ioState, "os");
    if (lua_istable(ioState, -1))
    {
        lua_pushcfunction(ioState, &refuseExit);
        lua_setfield(ioState, -2, "exit");
    }
    lua_pop(ioState, 1);
}

int openLibrariesProtected(lua_State* ioState)
{
    const bool standard = lua_toboolean(ioState, 1) != 0;
    lua_settop(ioState, 0);
    if (standard)
    {
        luaL_openlibs(ioState);
        installCheckedLoaders(ioState);
        installPatternGuards(ioState);
        installExitGuard(ioState);
    }
    return 0;
}

void ensureStack(lua_State* ioState, int iSlots)
{
    if (!lua_checkstack(ioState, iSlots))
        throw LuaError("Lua stack overflow");
}

void pushValueAt(lua_State* ioState, const LuaValue& iValue, int iDepth)
{
    ensureStack(ioState, 3);
    switch (iValue.type())
    {
    case kLuaNil:
        lua_pushnil(ioState);
        return;
    case kLuaBoolean:
        lua_pushboolean(ioState, iValue.asBoolean() ? 1 : 0);
        return;
    case kLuaNumber:
        lua_pushnumber(ioState, iValue.asNumber());
        return;
    case kLuaString:
        lua_pushlstring(ioState, iValue.asString().data(), iValue.asString().size());
        return;
    case kLuaTable:
    {
        if (iDepth >= kMaxTableDepth)
            throw LuaError("table nested too deeply to pass to a script");
        const LuaValueMap& table = iValue.asTable();
        lua_createtable(ioState, 0, static_cast<int>(table.size()));
        for (const auto& [key, element] : table)
        {
            // lua_rawset raises (outside any protected call) for these keys.
            if (key.isNil())
                throw LuaError("table index is nil");
            if (key.type() == kLuaNumber && std::isnan(key.asNumber()))
                throw LuaError("table index is NaN");
            pushValueAt(ioState, key, iDepth + 1);
            pushValueAt(ioState, element, iDepth + 1);
            lua_rawset(ioState, -3);
        }
        return;
    }
    case kLuaFunction:
    case kLuaUserData:
        throw LuaError(std::string("a ") + iValue.typeName() + " value cannot be passed to a script");
    }
}

LuaValue readValueAt(lua_State* ioState, int iIndex, int iDepth)
{
    switch (lua_type(ioState, iIndex))
    {
    case LUA_TNONE:
    case LUA_TNIL:
        return LuaValue();
    case LUA_TBOOLEAN:
        return LuaValue(lua_toboolean(ioState, iIndex) != 0);
    case LUA_TNUMBER:
        return LuaValue(lua_tonumber(ioState, iIndex));
    case LUA_TSTRING:
    {
        size_t length = 0;
        const char* bytes = lua_tolstring(ioState, iIndex, &length);
        return LuaValue(bytes, length);
    }
    case LUA_TTABLE:
    {
        if (iDepth >= kMaxTableDepth)
            throw LuaError("table nested too deeply (or cyclic) to read from a script");
        ensureStack(ioState, 3);
        const int table = (iIndex > 0 || iIndex <= LUA_REGISTRYINDEX) ? iIndex : lua_gettop(ioState) + iIndex + 1;
        LuaValueMap result;
        cStackGuard guard(ioState);
        lua_pushnil(ioState);
        while (lua_next(ioState, table) != 0)
        {
            LuaValue key = readValueAt(ioState, -2, iDepth + 1);
            result.insert_or_assign(std::move(key), readValueAt(ioState, -1, iDepth + 1));
            lua_pop(ioState, 1);
        }
        return LuaValue(std::move(result));
    }
    case LUA_TFUNCTION:
        return LuaValue::makeOpaque(kLuaFunction, reinterpret_cast<uintptr_t>(lua_topointer(ioState, iIndex)));
    default:
        // Userdata, light userdata and threads.
        return LuaValue::makeOpaque(kLuaUserData, reinterpret_cast<uintptr_t>(lua_topointer(ioState, iIndex)));
    }
}

LuaValueList collectResults(lua_State* ioState, int iFrom)
{
    LuaValueList results;
    const int top = lua_gettop(ioState);
    results.reserve(static_cast<size_t>(top > iFrom ? top - iFrom : 0));
    for (int index = iFrom + 1; index <= top; ++index)
        results.push_back(toLuaValue(ioState, index));
    return results;
}

int refusePrecompiled(lua_State* ioState, const char* iChunkName)
{
    lua_pushfstring(ioState, "%s: precompiled chunks are refused", iChunkName);
    return LUA_ERRSYNTAX;
}

// Lua 5.1 runs precompiled chunks without any check, so crafted bytes read
// from a file corrupt memory. The standard library's own loaders (and
// require's file searcher) are replaced by text-only ones with the same calling forms and the same nil-plus-message
// answers.

// The answer of a load whose status is iStatus, with the chunk or the
// message on top of the stack.
int loadAnswer(lua_State* ioState, int iStatus)
{
    if (iStatus == 0)
        return 1;
    lua_pushnil(ioState);
    lua_insert(ioState, -2);
    return 2;
}

int checkedLoadString(lua_State* ioState)
{
    size_t length = 0;
    const char* text = luaL_checklstring(ioState, 1, &length);
    const char* name = luaL_optstring(ioState, 2, text);
    return loadAnswer(ioState, loadTextChunk(ioState, text, length, name));
}

int checkedLoad(lua_State* ioState)
{
    luaL_checktype(ioState, 1, LUA_TFUNCTION);
    const char* name = luaL_optstring(ioState, 2, "=(load)");
    lua_settop(ioState, 2);
    // Gather the pieces first: the escape byte can only be judged on the
    // whole start of the chunk.
    luaL_Buffer buffer;
    luaL_buffinit(ioState, &buffer);
    for (;;)
    {
        lua_pushvalue(ioState, 1);
        lua_call(ioState, 0, 1);
        if (lua_isnil(ioState, -1))
        {
            lua_pop(ioState, 1);
            break;
        }
        if (!lua_isstring(ioState, -1))
            return luaL_error(ioState, "reader function must return a string");
        if (lua_objlen(ioState, -1) == 0)
        {
            lua_pop(ioState, 1);
            break;
        }
        luaL_addvalue(&buffer);
    }
    luaL_pushresult(&buffer);
    size_t length = 0;
    const char* text = lua_tolstring(ioState, -1, &length);
    return loadAnswer(ioState, loadTextChunk(ioState, text, length, name));
}

// Pushes the loaded chunk, or nil and the message.
int loadTextFile(lua_State* ioState, const char* iFileName)
{
    FILE* file = iFileName == nullptr ? stdin : std::fopen(iFileName, "rb");
    const char* shown = iFileName == nullptr ? "stdin" : iFileName;
    if (file == nullptr)
    {
        lua_pushfstring(ioState, "cannot open %s", shown);
        return loadAnswer(ioState, LUA_ERRFILE);
    }
    luaL_Buffer buffer;
    luaL_buffinit(ioState, &buffer);
    char piece[LUAL_BUFFERSIZE];
    size_t count = 0;
    while ((count = std::fread(piece, 1, sizeof piece, file)) > 0)
        luaL_addlstring(&buffer, piece, count);
    const bool failed = std::ferror(file) != 0;
    if (file != stdin)
        std::fclose(file);
    if (failed)
    {
        lua_pushfstring(ioState, "cannot read %s", shown);
        return loadAnswer(ioState, LUA_ERRFILE);
    }
    luaL_pushresult(&buffer);
    size_t length = 0;
    const char* text = lua_tolstring(ioState, -1, &length);
    // A first line starting with '#' is skipped as the interpreter does; its
    // newline stays so that line numbers keep their meaning, and the chunk is
    // judged from the byte after it, as the interpreter's own loader would.
    size_t start = 0;
    if (length > 0 && text[0] == '#')
        while (start < length && text[start] != '\n')
            ++start;
    const size_t judged = start > 0 && start < length ? start + 1 : start;
    const std::string name = std::string("@") + shown;
    const int status = looksPrecompiled(text + judged, length - judged)
                           ? refusePrecompiled(ioState, name.c_str())
                           : luaL_loadbuffer(ioState, text + start, length - start, name.c_str());
    lua_remove(ioState, -2); // the file's text
    return loadAnswer(ioState, status);
}

int checkedLoadFile(lua_State* ioState)
{
    return loadTextFile(ioState, luaL_optstring(ioState, 1, nullptr));
}

int checkedDoFile(lua_State* ioState)
{
    const char* fileName = luaL_optstring(ioState, 1, nullptr);
    lua_settop(ioState, 1);
    if (loadTextFile(ioState, fileName) != 1)
        return lua_error(ioState);
    lua_call(ioState, 0, LUA_MULTRET);
    return lua_gettop(ioState) - 1;
}

// require's searcher for modules written in Lua, package.loaders[2]: the
// library's own loads whatever file it finds, bytecode included. This one
// searches package.path the same way (upvalue 1 is the package table) and
// loads through the text-only file loader.
int checkedModuleSearcher(lua_State* ioState)
{
    luaL_checkstring(ioState, 1);
    const char* name = luaL_gsub(ioState, lua_tostring(ioState, 1), ".", LUA_DIRSEP);
    lua_getfield(ioState, lua_upvalueindex(1), "path");
    const char* path = lua_tostring(ioState, -1);
    if (path == nullptr)
        return luaL_error(ioState, LUA_QL("package.%s") " must be a string", "path");
    lua_pushliteral(ioState, ""); // the places tried, for the not-found answer
    for (;;)
    {
        while (*path == *LUA_PATHSEP)
            ++path;
        if (*path == '\0')
            return 1;
        const char* end = std::strchr(path, *LUA_PATHSEP);
        if (end == nullptr)
            end = path + std::strlen(path);
        lua_pushlstring(ioState, path, static_cast<size_t>(end - path));
        path = end;
        const char* fileName = luaL_gsub(ioState, lua_tostring(ioState, -1), LUA_PATH_MARK, name);
        lua_remove(ioState, -2); // the template
        if (FILE* file = std::fopen(fileName, "r"))
        {
            std::fclose(file);
            if (loadTextFile(ioState, fileName) != 1)
                return luaL_error(ioState, "error loading module " LUA_QS " from file " LUA_QS ":\n\t%s",
                                  lua_tostring(ioState, 1), fileName, lua_tostring(ioState, -1));
            return 1;
        }
        lua_pushfstring(ioState, "\n\tno file " LUA_QS, fileName);
        lua_remove(ioState, -2); // the file name
        lua_concat(ioState, 2);
    }
}

void installCheckedModuleSearcher(lua_State* ioState)
{
    rawGetGlobal(ioState, "package");
    if (lua_istable(ioState, -1))
    {
        lua_getfield(ioState, -1, "loaders");
        if (lua_istable(ioState, -1))
        {
            lua_pushvalue(ioState, -2);
            lua_pushcclosure(ioState, checkedModuleSearcher, 1);
            lua_rawseti(ioState, -2, 2);
        }
        lua_pop(ioState, 1);
    }
    lua_pop(ioState, 1);
}

void installCheckedLoaders(lua_State* ioState)
{
    installCheckedModuleSearcher(ioState);
    static const luaL_Reg kLoaders[] = {{"loadstring", checkedLoadString},
                                        {"load", checkedLoad},
                                        {"loadfile", checkedLoadFile},
                                        {"dofile", checkedDoFile}};
    for (const luaL_Reg& loader : kLoaders)
    {
        lua_pushcfunction(ioState, loader.func);
        rawSetGlobal(ioState, loader.name);
    }
}

} // namespace

cStackGuard::cStackGuard(lua_State* ioState) : fState(ioState), fHeight(lua_gettop(ioState)) {}

cStackGuard::~cStackGuard()
{
    lua_settop(fState, fHeight);
}

bool looksPrecompiled(const char* iBytes, size_t iLength)
{
    // The interpreter sends any chunk whose first byte is the signature's
    // escape byte to its binary loader, so that one byte is what counts.
    return iLength > 0 && iBytes[0] == LUA_SIGNATURE[0];
}

int loadTextChunk(lua_State* ioState, const char* iText, size_t iLength, const char* iChunkName)
{
    if (looksPrecompiled(iText, iLength))
        return refusePrecompiled(ioState, iChunkName);
    return luaL_loadbuffer(ioState, iText, iLength, iChunkName);
}

void pushLuaValue(lua_State* ioState, const LuaValue& iValue)
{
    const int height = lua_gettop(ioState);
    try
    {
        pushValueAt(ioState, iValue, 0);
    }
    catch (...)
    {
        lua_settop(ioState, height);
        throw;
    }
}

LuaValue toLuaValue(lua_State* ioState, int iIndex)
{
    return readValueAt(ioState, iIndex, 0);
}

void rawGetGlobal(lua_State* ioState, const char* iName)
{
    lua_pushstring(ioState, iName);
    lua_rawget(ioState, LUA_GLOBALSINDEX);
}

void rawSetGlobal(lua_State* ioState, const char* iName)
{
    lua_pushstring(ioState, iName);
    lua_insert(ioState, -2);
    lua_rawset(ioState, LUA_GLOBALSINDEX);
}

LuaState::LuaState(bool iOpenStandardLibraries)
{
    fState = luaL_newstate();
    openLibraries(iOpenStandardLibraries);
}

LuaState::LuaState(std::shared_ptr<cLuaArena> iArena, bool iOpenStandardLibraries) : fArena(std::move(iArena))
{
    if (fArena)
    {
        fState = lua_newstate(&cLuaArena::allocate, fArena.get());
        if (fState != nullptr)
            lua_atpanic(fState, &arenaPanic);
    }
    openLibraries(iOpenStandardLibraries);
}

void LuaState::openLibraries(bool iOpenStandardLibraries)
{
    if (fState == nullptr)
        throw LuaError("Error opening Lua state.");
    // The libraries open outside any protected call of their own: run them
    // under one, so that a state short of memory fails as an exception.
    lua_pushcfunction(fState, &openLibrariesProtected);
    lua_pushboolean(fState, iOpenStandardLibraries ? 1 : 0);
    if (lua_pcall(fState, 1, 0, 0) != 0)
    {
        lua_close(fState);
        fState = nullptr;
        throw LuaError("Error opening Lua state.");
    }
}

LuaState::~LuaState()
{
    if (fState != nullptr)
        lua_close(fState);
}

LuaValueList LuaState::doString(const std::string& iText, const std::string& iChunkName)
{
    cStackGuard guard(fState);
    ensureStack(fState, 2);
    const std::string& name = iChunkName.empty() ? iText : iChunkName;
    throwOnLuaError(fState, loadTextChunk(fState, iText.data(), iText.size(), name.c_str()));
    throwOnLuaError(fState, lua_pcall(fState, 0, LUA_MULTRET, 0));
    return collectResults(fState, guard.height());
}

LuaValueList LuaState::call(const std::string& iGlobalFunction, const LuaValueList& iArguments)
{
    cStackGuard guard(fState);
    ensureStack(fState, static_cast<int>(iArguments.size()) + 2);
    rawGetGlobal(fState, iGlobalFunction.c_str());
    for (const LuaValue& argument : iArguments)
        pushLuaValue(fState, argument);
    throwOnLuaError(fState, lua_pcall(fState, static_cast<int>(iArguments.size()), LUA_MULTRET, 0));
    return collectResults(fState, guard.height());
}

LuaValue LuaState::getGlobal(const std::string& iName)
{
    cStackGuard guard(fState);
    ensureStack(fState, 2);
    rawGetGlobal(fState, iName.c_str());
    return toLuaValue(fState, -1);
}

void LuaState::setGlobal(const std::string& iName, const LuaValue& iValue)
{
    cStackGuard guard(fState);
    ensureStack(fState, 3);
    pushLuaValue(fState, iValue);
    rawSetGlobal(fState, iName.c_str());
}

} // namespace Diluculum
