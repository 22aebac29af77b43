// Reading, writing and creating model values by name: cpp:get, cpp:set and
// cpp:create.
#include "Scripting/LuaWithModel/LuaWithModelMethods.h"
#include "Scripting/LuaWithModel/ScriptNumbers.h"

using Diluculum::LuaError;
using Diluculum::LuaValue;
using Diluculum::LuaValueList;

namespace {

// Looks the object up by name and returns its value in the Lua type that matches the stored type.
// An unknown name raises; scripts that are unsure can ask objectExists first.
LuaValueList methodGet(cLuaWithModelConnection& ioConnection, lua_State*, const LuaValueList& iArgs)
{
    const bool goodCount = iArgs.size() == 1 || iArgs.size() == 2;
    if (!goodCount || iArgs[0].type() != Diluculum::kLuaString ||
        (iArgs.size() == 2 && iArgs[1].type() != Diluculum::kLuaBoolean))
        PEVREL_LUA_FAIL(ioConnection, LuaError("get() Bad parameters!"));
    const std::string& name = iArgs[0].asString();
    // The optional second argument only silences the trace of the value; the result and the trace
    // for a missing object do not depend on it.
    const bool traceValue = iArgs.size() == 2 ? iArgs[1].asBoolean() : true;

    Model::iStore& store = ioConnection.getStore();
    const int32_t id = store.nameToId(name.c_str());
    if (id == -1)
    {
        if (isTraceEnabled())
            tracePrintf("lua model->get(%s) -DOES NOT EXIST", name.c_str());
        PEVREL_LUA_FAIL(ioConnection, LuaError("ModelGet : Unknown model object! " + name));
    }
    // String objects come back as strings; every other type is read as a float and returned as a
    // number.
    if (store.getType(id) == Model::kTypeString)
    {
        std::string text;
        store.getString(id, text);
        if (traceValue && isTraceEnabled())
            tracePrintf("lua model->get(%s) : %s", name.c_str(), text.c_str());
        return {LuaValue(std::move(text))};
    }
    const float value = store.getFloat(id);
    if (traceValue && isTraceEnabled())
        tracePrintf("lua model->get(%s) : %f", name.c_str(), static_cast<double>(value));
    return {LuaValue(static_cast<double>(value))};
}

// The one routine behind set (iCreate false) and create (iCreate true).
LuaValueList setOrCreate(cLuaWithModelConnection& ioConnection, const LuaValueList& iArgs, bool iCreate)
{
    if (iArgs.size() != 2 || iArgs[0].type() != Diluculum::kLuaString)
        PEVREL_LUA_FAIL(ioConnection, LuaError("setOrCreate Bad parameters!"));
    const std::string& name = iArgs[0].asString();
    const LuaValue& value = iArgs[1];

    Model::iStore& store = ioConnection.getStore();
    int32_t id = store.nameToId(name.c_str());
    // Four cases meet here: a missing object fails for set and is made for create, while an
    // existing one is written by set and left alone by create.
    if (id == -1)
    {
        if (!iCreate)
            PEVREL_LUA_FAIL(ioConnection, LuaError("setOrCreate() : Unknown model object! : " + name));
        if (isTraceEnabled())
            tracePrintf("lua model->create(%s)", name.c_str());
        // The first value fixes the type: a string makes a string object, anything else a float
        // object.
        id = store.create(name.c_str(),
                          value.type() == Diluculum::kLuaString ? Model::kTypeString : Model::kTypeFloat);
    }
    else if (iCreate)
    {
        return {}; // an existing object keeps its value and kind
    }

    switch (value.type())
    {
    case Diluculum::kLuaString:
        if (isTraceEnabled())
            tracePrintf("lua model->set(%s) : %s", name.c_str(), value.asString().c_str());
        store.setString(id, value.asString().c_str(), -1);
        break;
    case Diluculum::kLuaNumber:
        if (isTraceEnabled())
            tracePrintf("lua model->set(%s) : %f", name.c_str(), value.asNumber());
        // The trace above shows the script's double; the store receives it narrowed to float.
        setScriptFloat(store, id, toModelFloat(value.asNumber()));
        break;
    case Diluculum::kLuaBoolean:
        if (isTraceEnabled())
            tracePrintf("lua model->set(%s) : %s", name.c_str(), value.asBoolean() ? "true (1)" : "false (0)");
        // Booleans are kept as 1.0 or 0.0, so get returns a number. Lua treats 0 as true, so
        // scripts must compare the result with 0 or 1.
        setScriptFloat(store, id, value.asBoolean() ? 1.0f : 0.0f);
        break;
    default:
        // For create, a value of another kind is no error: the new float object stays as the store
        // made it.
        if (!iCreate)
            PEVREL_LUA_FAIL(ioConnection, LuaError("ModelSet : Unknown type! " + name));
        break;
    }
    return {};
}

LuaValueList methodSet(cLuaWithModelConnection& ioConnection, lua_State*, const LuaValueList& iArgs)
{
    return setOrCreate(ioConnection, iArgs, false);
}

// Repeating a create is harmless: after create("x", 1), create("x", 2) returns early and x stays
// 1.
LuaValueList methodCreate(cLuaWithModelConnection& ioConnection, lua_State*, const LuaValueList& iArgs)
{
    return setOrCreate(ioConnection, iArgs, true);
}

} // namespace

void addModelValueMethods(tLuaWithModelClass& ioClass)
{
    ioClass.add("get", &methodGet);
    ioClass.add("set", &methodSet);
    ioClass.add("create", &methodCreate);
}
