/*
 * Exports a native class to Lua by keeping a process-wide list of methods and building a table
 * from it in each state that registers. addMethod fills the list, complete closes it, and
 * registerInState turns it into closures that carry the class object's address. A script call
 * passes through methodWrapper to callMethod, which checks the object with findObject, converts
 * the arguments, runs the native function and pushes its results. The class object must outlive
 * the states, since their closures, and the registry keys made from its fields, point into it.
 */
#include "Scripting/Binding/LuaClass.h"

#include "Scripting/Binding/LuaState.h"

#include <lua.hpp>

#include <stdexcept>

namespace Diluculum {

const char* const kClassMetatablesGlobal = "__Diluculum__Class_Metatables";

namespace {

// complete() appends these names after the methods, so a method using one would have its table
// slot overwritten in registerInState.
const char* const kReservedNames[] = {"classname", "new", "delete", "__gc", "__index"};

// Works only inside the closures made by registerInState, which all carry the class object as
// upvalue 1.
cLuaClassCore* coreOf(lua_State* ioState)
{
    return static_cast<cLuaClassCore*>(lua_touserdata(ioState, lua_upvalueindex(1)));
}

} // namespace

cLuaClassCore::cLuaClassCore(std::string iClassName) : fClassName(std::move(iClassName)) {}

// Looks at methods only: "new" is not found even after complete() has added it.
bool cLuaClassCore::hasMethod(const std::string& iName) const
{
    for (const sMethod& method : fMethods)
        if (method.fName == iName)
            return true;
    return false;
}

void cLuaClassCore::addMethod(const std::string& iName, tInvoke iInvoke)
{
    for (const char* reserved : kReservedNames)
        if (iName == reserved)
            throw std::logic_error("method name reserved by the class table: " + iName);
    // Class tables already built from fEntries would lack a later method.
    if (fCompleted)
        throw std::logic_error("method added after the class was completed: " + iName);
    if (hasMethod(iName))
        throw std::logic_error("method registered twice: " + fClassName + ":" + iName);
    // The size is read before the push below, so it is the index the method is about to get: 0 for
    // the first, 1 for the second.
    fEntries.push_back({sEntry::kMethod, iName, fMethods.size()});
    fMethods.push_back({iName, std::move(iInvoke)});
}

void cLuaClassCore::complete()
{
    if (fCompleted)
        return;
    fCompleted = true;
    ++fCompletions;
    fEntries.push_back({sEntry::kClassName, "classname", 0});
    fEntries.push_back({sEntry::kConstructor, "new", 0});
    fEntries.push_back({sEntry::kDestructor, "delete", 0});
    fEntries.push_back({sEntry::kDestructor, "__gc", 0});
    fEntries.push_back({sEntry::kIndex, "__index", 0});
}

void cLuaClassCore::registerInState(lua_State* ioState)
{
    // Restores the stack height on return and on a throw, which is why the class table is not
    // popped below.
    cStackGuard guard(ioState);
    if (!lua_checkstack(ioState, 8))
        throw LuaError("Lua stack overflow");

    rawGetGlobal(ioState, kClassMetatablesGlobal);
    if (lua_isnil(ioState, -1))
    {
        lua_newtable(ioState);
        rawSetGlobal(ioState, kClassMetatablesGlobal);
    }
    // One value is left either way: the global that was already there, or the nil, because
    // rawSetGlobal consumed the new table.
    lua_pop(ioState, 1);

    complete();

    // The set of this class's objects in this state, weak so that it never
    // keeps one alive.
    lua_pushlightuserdata(ioState, &fObjectsKey);
    lua_newtable(ioState);
    lua_createtable(ioState, 0, 1);
    lua_pushliteral(ioState, "k");
    lua_setfield(ioState, -2, "__mode");
    lua_setmetatable(ioState, -2);
    // Registering again in the same state puts an empty set here, so findObject no longer accepts
    // objects made earlier.
    lua_rawset(ioState, LUA_REGISTRYINDEX);

    lua_createtable(ioState, 0, static_cast<int>(fEntries.size()));
    const int table = lua_gettop(ioState);
    for (const sEntry& entry : fEntries)
    {
        lua_pushlstring(ioState, entry.fName.data(), entry.fName.size());
        // Each case must leave exactly one value above the name for the lua_rawset below. For a
        // method, the closure takes both pushed values as upvalues and leaves only itself.
        switch (entry.fKind)
        {
        case sEntry::kMethod:
            lua_pushlightuserdata(ioState, this);
            lua_pushnumber(ioState, static_cast<lua_Number>(entry.fMethod));
            lua_pushcclosure(ioState, &cLuaClassCore::methodWrapper, 2);
            break;
        case sEntry::kClassName:
            lua_pushlstring(ioState, fClassName.data(), fClassName.size());
            break;
        case sEntry::kConstructor:
            lua_pushlightuserdata(ioState, this);
            lua_pushcclosure(ioState, &cLuaClassCore::constructorWrapper, 1);
            break;
        case sEntry::kDestructor:
            lua_pushlightuserdata(ioState, this);
            lua_pushcclosure(ioState, &cLuaClassCore::destructorWrapper, 1);
            break;
        case sEntry::kIndex:
            // The table also serves as the objects' metatable, so looking up obj.get goes to
            // __index and finds "get" in this same table.
            lua_pushvalue(ioState, table);
            break;
        }
        lua_rawset(ioState, table);
    }

    // newObject and findObject read the table from the registry, so a script that reassigns the
    // global does not affect them.
    lua_pushlightuserdata(ioState, &fClassKey);
    lua_pushvalue(ioState, table);
    lua_rawset(ioState, LUA_REGISTRYINDEX);

    lua_pushvalue(ioState, table);
    rawSetGlobal(ioState, fClassName.c_str());

    rawGetGlobal(ioState, kClassMetatablesGlobal);
    // The global is created only when nil, so it may hold some other kind of value; the entry is
    // then skipped.
    if (lua_istable(ioState, -1))
    {
        lua_pushlstring(ioState, fClassName.data(), fClassName.size());
        lua_pushvalue(ioState, table);
        lua_rawset(ioState, -3);
    }
}

// Pushes one value, which is nil when the class was not registered in this state.
void cLuaClassCore::pushObjectsTable(lua_State* ioState)
{
    lua_pushlightuserdata(ioState, &fObjectsKey);
    lua_rawget(ioState, LUA_REGISTRYINDEX);
}

void cLuaClassCore::pushClassTable(lua_State* ioState)
{
    lua_pushlightuserdata(ioState, &fClassKey);
    lua_rawget(ioState, LUA_REGISTRYINDEX);
}

cLuaClassCore::sScriptObject* cLuaClassCore::newObject(lua_State* ioState, void* iObject, bool iOwned)
{
    // The peak is four slots: the object set, the userdata, its copy as a key, and the boolean.
    if (!lua_checkstack(ioState, 4))
        throw LuaError("Lua stack overflow");
    pushObjectsTable(ioState);
    if (!lua_istable(ioState, -1))
    {
        lua_pop(ioState, 1);
        throw LuaError("class " + fClassName + " is not registered in this state");
    }
    auto* object = static_cast<sScriptObject*>(lua_newuserdata(ioState, sizeof(sScriptObject)));
    // lua_newuserdata returns uninitialised memory, so the fields are filled before the metatable,
    // with its "__gc", is attached.
    object->fObject = iObject;
    object->fOwned = iOwned;
    object->fClass = this;
    pushClassTable(ioState);
    lua_setmetatable(ioState, -2);
    lua_pushvalue(ioState, -1);
    lua_pushboolean(ioState, 1);
    lua_rawset(ioState, -4); // objects[userdata] = true
    lua_remove(ioState, -2); // the objects table
    return object;
}

// The result points into memory that Lua collects, so it is valid only while the userdata stays
// reachable. Pushing one native object twice makes two independent script objects.
cLuaClassCore::sScriptObject* cLuaClassCore::pushObject(lua_State* ioState, void* iObject)
{
    return newObject(ioState, iObject, false);
}

bool cLuaClassCore::findObject(lua_State* ioState, int iIndex, sScriptObject*& oObject)
{
    oObject = nullptr;
    if (lua_type(ioState, iIndex) != LUA_TUSERDATA || !lua_checkstack(ioState, 4))
        return false;
    // The pushes below would shift a relative index. With three values on the stack, -1 becomes 3
    // + (-1) + 1 = 3.
    const int index = iIndex > 0 ? iIndex : lua_gettop(ioState) + iIndex + 1;
    // Scripts reach the object set through debug.getregistry() and can give
    // any userdata the class table with debug.setmetatable, so the set alone
    // proves nothing: the userdata must also be as large as an object and be
    // marked as made by this class before its bytes are trusted.
    if (lua_objlen(ioState, index) != sizeof(sScriptObject))
        return false;
    pushObjectsTable(ioState);
    bool known = false;
    if (lua_istable(ioState, -1))
    {
        lua_pushvalue(ioState, index);
        lua_rawget(ioState, -2);
        known = lua_toboolean(ioState, -1) != 0;
        lua_pop(ioState, 1);
    }
    lua_pop(ioState, 1);
    // lua_getmetatable pushes nothing when there is no metatable, so the two pops belong inside
    // this branch only.
    if (known && lua_getmetatable(ioState, index) != 0)
    {
        pushClassTable(ioState);
        known = lua_rawequal(ioState, -1, -2) != 0;
        lua_pop(ioState, 2);
    }
    else
        known = false;
    auto* object = static_cast<sScriptObject*>(lua_touserdata(ioState, index));
    // known is tested first, so fClass is read only from userdata that passed the checks above.
    if (!known || object->fClass != this)
        return false;
    oObject = object;
    return true;
}

// Null has two meanings: the value is no object of this class, or it is one whose fObject is null,
// as after "new".
void* cLuaClassCore::toObject(lua_State* ioState, int iIndex)
{
    sScriptObject* object = nullptr;
    return findObject(ioState, iIndex, object) ? object->fObject : nullptr;
}

// On success the stack holds just the results and their count is returned. On failure it holds
// just the error text, and oFailed tells methodWrapper to raise it.
int cLuaClassCore::callMethod(lua_State* ioState, size_t iMethod, bool& oFailed)
{
    const sMethod& method = fMethods[iMethod];
    std::string message;
    try
    {
        sScriptObject* scriptObject = nullptr;
        if (!findObject(ioState, 1, scriptObject))
            throw LuaError("the first argument is no " + fClassName + " object (use ':' to call a method)");
        // This may be null; the function built by cLuaClass::add throws in that case.
        void* object = scriptObject->fObject;

        LuaValueList arguments;
        const int top = lua_gettop(ioState);
        // For obj:set(5, 6) top is 3, so two values are reserved and read from slots 2 and 3.
        arguments.reserve(static_cast<size_t>(top > 1 ? top - 1 : 0));
        for (int index = 2; index <= top; ++index)
            arguments.push_back(toLuaValue(ioState, index));
        // The arguments are copied by now, but the object stays in slot 1 so that it cannot be
        // collected while its method runs.
        lua_settop(ioState, 1);

        LuaValueList results = method.fInvoke(object, ioState, arguments);
        // Drops whatever the method left behind, so the results start at slot 1.
        lua_settop(ioState, 0);
        if (!lua_checkstack(ioState, static_cast<int>(results.size()) + 1))
            throw LuaError("Lua stack overflow");
        // A function or userdata result makes pushLuaValue throw, and the call then fails like any
        // other.
        for (const LuaValue& result : results)
            pushLuaValue(ioState, result);
        return static_cast<int>(results.size());
    }
    catch (const std::exception& error)
    {
        message = error.what();
    }
    catch (...)
    {
        message = "Unknown exception caught by wrapper.";
    }
    lua_settop(ioState, 0);
    // The name the interpreter knows the call by ("get" for cpp:get(...)),
    // looked up only now: every successful call would pay for it.
    std::string calledName = method.fName;
    lua_Debug info;
    // Level 0 is the running wrapper itself. Lua has no name for it when it is called through
    // pcall, for instance, and the registered name is kept.
    if (lua_getstack(ioState, 0, &info) && lua_getinfo(ioState, "n", &info) && info.name != nullptr)
        calledName = info.name;
    const std::string text = "Error found when calling '" + calledName + "': " + message;
    lua_pushlstring(ioState, text.data(), text.size());
    oFailed = true;
    return 0;
}

int cLuaClassCore::methodWrapper(lua_State* ioState)
{
    bool failed = false;
    int results = 0;
    {
        cLuaClassCore* core = coreOf(ioState);
        // The index stays valid because addMethod refuses to change fMethods once the class is
        // completed.
        const auto method = static_cast<size_t>(lua_tonumber(ioState, lua_upvalueindex(2)));
        results = core->callMethod(ioState, method, failed);
    }
    // Raised only here, once every native object of the call is gone: the
    // interpreter unwinds with longjmp.
    if (failed)
        return lua_error(ioState);
    return results;
}

int cLuaClassCore::constructorWrapper(lua_State* ioState)
{
    cLuaClassCore* core = coreOf(ioState);
    bool failed = false;
    try
    {
        // A script-made object has no native object behind it; its methods
        // fail cleanly.
        core->newObject(ioState, nullptr, true);
    }
    catch (...)
    {
        // Only a flag is set, because raising the Lua error here would jump out of the handler
        // before the exception is released.
        failed = true;
    }
    if (failed)
        return luaL_error(ioState, "%s.new: cannot create an object", core->fClassName.c_str());
    return 1;
}

// Serves both "delete" and "__gc", so it can run more than once for an object; a foreign argument
// is ignored without an error.
int cLuaClassCore::destructorWrapper(lua_State* ioState)
{
    // Objects owned by the script hold no native object, and objects that
    // native code handed out are never destroyed from a script, so all that
    // is left is forgetting the pointer of an owned one.
    sScriptObject* object = nullptr;
    if (coreOf(ioState)->findObject(ioState, 1, object) && object->fOwned)
        object->fObject = nullptr;
    return 0;
}

} // namespace Diluculum
