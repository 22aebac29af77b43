// Model objects by name and id, their metadata companions and member sets,
// raw byte state and member lists: cpp:createMeta, getName, nameToId,
// objectExists, getParamSet, getRawDataState, setRawDataState, truncToFloat.
#include "Model/ModelVector.h"
#include "Scripting/LuaWithModel/LuaWithModelMethods.h"
#include "Scripting/LuaWithModel/Methods/MethodSupport.h"
#include "Scripting/LuaWithModel/ScriptNumbers.h"
#include "StringUtils/StringUtils.h"

#include <string>
#include <vector>

using Diluculum::LuaError;
using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using LuaMethods::hasKinds;
using LuaMethods::requireObject;

namespace {

// The global in which getParamSet leaves its table, since the method itself returns no values.
constexpr const char* kParamSetGlobal = "_getParamSetReturn";

// Works in two ways, chosen by the key. A key starting with "Set_" names a set object, and the
// object called name is added to it; with other keys the value is stored as a float or string
// companion of name. A boolean is accepted only for a set key.
LuaValueList methodCreateMeta(cLuaWithModelConnection& ioConnection, lua_State*, const LuaValueList& iArgs)
{
    if (iArgs.size() != 3 || iArgs[0].type() != Diluculum::kLuaString || iArgs[1].type() != Diluculum::kLuaString)
        PEVREL_LUA_FAIL(ioConnection, LuaError("createMeta Bad parameters 1!"));
    const std::string& name = iArgs[0].asString();
    const std::string& key = iArgs[1].asString();
    const LuaValue& value = iArgs[2];
    Model::iStore& store = ioConnection.getStore();

    // Only the first four characters are compared, so a shorter key simply does not match and is
    // treated as a companion key.
    if (key.compare(0, 4, "Set_") == 0)
    {
        if (value.type() != Diluculum::kLuaBoolean && value.type() != Diluculum::kLuaNumber)
            PEVREL_LUA_FAIL(ioConnection, LuaError("createMeta Bad parameters 3!"));
        // A number counts as true only when it is exactly 1.0; with 0, 0.5 or 2 the call returns
        // without touching the store, as it does for false.
        const bool join = value.type() == Diluculum::kLuaBoolean ? value.asBoolean() : value.asNumber() == 1.0;
        if (!join)
            return {}; // membership is only ever added here
        // The set is itself a model object, of string type, and is created under the key's name
        // the first time something joins it.
        int32_t set = store.nameToId(key.c_str());
        if (set == -1)
        {
            set = store.create(key.c_str(), Model::kTypeString);
            store.setString(set, "", -1);
        }
        // Unlike the set, the member is not created on demand: an unknown name fails with
        // std::runtime_error.
        const int32_t member = requireObject(ioConnection, name);
        Model::writeModelVector(store, set, {member}, true);
        return {};
    }

    switch (value.type())
    {
    case Diluculum::kLuaNumber:
        Model::findOrCreateFloat(store, name.c_str(), key.c_str(), toModelFloat(value.asNumber()));
        break;
    case Diluculum::kLuaString:
        Model::findOrCreateString(store, name.c_str(), key.c_str(), value.asString().c_str());
        break;
    default:
        PEVREL_LUA_FAIL(ioConnection, LuaError("createMeta Bad parameters 2!"));
    }
    return {};
}

LuaValueList methodGetName(cLuaWithModelConnection& ioConnection, lua_State*, const LuaValueList& iArgs)
{
    if (!hasKinds(iArgs, {Diluculum::kLuaNumber}))
        PEVREL_LUA_FAIL(ioConnection, LuaError("getName() Bad parameters!"));
    if (isTraceEnabled())
        tracePrintf("lua getName(%f)", iArgs[0].asNumber());
    Model::iStore& store = ioConnection.getStore();
    // An id from a script may name nothing: refuse it like a bad argument.
    const int32_t id = LuaMethods::toObjectId(store, iArgs[0].asNumber());
    // The conversion truncates toward zero, so 2.9 means id 2 and -0.5 means id 0. NaN fails the
    // range test and is refused here as well.
    if (id == -1)
        PEVREL_LUA_FAIL(ioConnection, LuaError("getName() Bad parameters!"));
    return {LuaValue(store.getName(id))};
}

// A missing name is no error here: the script receives -1 and has to test for it before using the
// id.
LuaValueList methodNameToId(cLuaWithModelConnection& ioConnection, lua_State*, const LuaValueList& iArgs)
{
    if (!hasKinds(iArgs, {Diluculum::kLuaString}))
        PEVREL_LUA_FAIL(ioConnection, LuaError("nameToId() Bad parameters!"));
    if (isTraceEnabled())
        tracePrintf("lua nameToId(%s)", iArgs[0].asString().c_str());
    return {LuaValue(ioConnection.getStore().nameToId(iArgs[0].asString().c_str()))};
}

// Reduces the look-up of nameToId to a boolean, so a script can probe for an object before calling
// get or set, which raise on a missing one.
LuaValueList methodObjectExists(cLuaWithModelConnection& ioConnection, lua_State*, const LuaValueList& iArgs)
{
    if (!hasKinds(iArgs, {Diluculum::kLuaString}))
        PEVREL_LUA_FAIL(ioConnection, LuaError("objectExists() Bad parameters!"));
    if (isTraceEnabled())
        tracePrintf("lua objectExists(%s)", iArgs[0].asString().c_str());
    return {LuaValue(ioConnection.getStore().nameToId(iArgs[0].asString().c_str()) != -1)};
}

// Reads the member ids held by the set object, turns them into names and leaves them in a global
// of the calling thread. The next call replaces that global, so a script should pick up the table
// first. A missing set raises.
LuaValueList methodGetParamSet(cLuaWithModelConnection& ioConnection, lua_State* iCallingState,
                               const LuaValueList& iArgs)
{
    if (!hasKinds(iArgs, {Diluculum::kLuaString}))
        PEVREL_LUA_FAIL(ioConnection, LuaError("getParamSet() Bad parameters!"));
    const std::string& setName = iArgs[0].asString();
    if (isTraceEnabled())
        tracePrintf("lua getParamSet(%s)", setName.c_str());
    Model::iStore& store = ioConnection.getStore();
    const int32_t set = requireObject(ioConnection, setName);

    std::vector<int32_t> members;
    Model::readModelIntVector(store, set, members);
    std::vector<std::string> names;
    names.reserve(members.size());
    for (int32_t member : members)
        names.emplace_back(store.getName(member)); // "" for an id that names nothing

    LuaMethods::setNameListGlobal(ioConnection, iCallingState, kParamSetGlobal, names, "getParamSet");
    return {};
}

// Stores arbitrary bytes as upper-case hexadecimal text, because the store is handed a C string,
// which a NUL byte would cut short. Two characters stand for one byte, high half first, so the
// bytes 0 and 167 become "00A7". getRawDataState turns the text back.
LuaValueList methodSetRawDataState(cLuaWithModelConnection& ioConnection, lua_State*, const LuaValueList& iArgs)
{
    if (!hasKinds(iArgs, {Diluculum::kLuaString, Diluculum::kLuaString}))
        PEVREL_LUA_FAIL(ioConnection, LuaError("setRawDataState Bad parameters!"));
    const int32_t id = requireObject(ioConnection, iArgs[0].asString());
    static const char kDigits[] = "0123456789ABCDEF";
    const std::string& bytes = iArgs[1].asString();
    std::string text;
    text.reserve(bytes.size() * 2);
    // The loop variable must be unsigned: where char is signed, a byte of 128 or more would become
    // negative and byte >> 4 would index in front of the digit table.
    for (unsigned char byte : bytes)
    {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0F]);
    }
    ioConnection.getStore().setString(id, text.c_str(), -1);
    return {};
}

// Reverses setRawDataState. The result may contain NUL bytes, so it is returned as a std::string
// with its length and not as a C string.
LuaValueList methodGetRawDataState(cLuaWithModelConnection& ioConnection, lua_State*, const LuaValueList& iArgs)
{
    if (!hasKinds(iArgs, {Diluculum::kLuaString}))
        PEVREL_LUA_FAIL(ioConnection, LuaError("getRawDataState Bad parameters!"));
    const std::string& name = iArgs[0].asString();
    const int32_t id = requireObject(ioConnection, name);
    std::string text;
    ioConnection.getStore().getString(id, text);

    // The value may come from restored host state: anything but pairs of
    // hexadecimal digits is refused instead of being decoded into garbage.
    std::string bytes;
    // An odd length stops the loop before it starts, which keeps text[at + 1] inside the text.
    // Empty text passes and gives an empty result.
    bool good = text.size() % 2 == 0;
    bytes.reserve(text.size() / 2);
    for (size_t at = 0; good && at < text.size(); at += 2)
    {
        // For "A7" the digits are 10 and 7, giving the byte 10 * 16 + 7 = 167. A negative digit
        // value marks a character that is not hexadecimal and ends the loop.
        const int high = hexDigitValue(text[at]);
        const int low = hexDigitValue(text[at + 1]);
        good = high >= 0 && low >= 0;
        bytes.push_back(static_cast<char>((high << 4) | (low & 0x0F)));
    }
    if (!good)
    {
        tracePrintf("getRawDataState(%s): the value is no even-length hexadecimal text", name.c_str());
        PEVREL_LUA_FAIL(ioConnection, LuaError("getRawDataState Bad parameters!"));
    }
    return {LuaValue(std::move(bytes))};
}

// Applies the same narrowing that createMeta uses for numbers, so a script can compare its own
// double with what the model holds. A value such as 0.1 has no exact float form and comes back
// slightly changed.
LuaValueList methodTruncToFloat(cLuaWithModelConnection& ioConnection, lua_State*, const LuaValueList& iArgs)
{
    if (!hasKinds(iArgs, {Diluculum::kLuaNumber}))
        PEVREL_LUA_FAIL(ioConnection, LuaError("truncToFloat() Bad parameters!"));
    return {LuaValue(static_cast<double>(toModelFloat(iArgs[0].asNumber())))};
}

} // namespace

// The strings are the names scripts call, so changing one breaks the scripts that use it.
void addModelObjectMethods(tLuaWithModelClass& ioClass)
{
    ioClass.add("createMeta", &methodCreateMeta);
    ioClass.add("getName", &methodGetName);
    ioClass.add("nameToId", &methodNameToId);
    ioClass.add("objectExists", &methodObjectExists);
    ioClass.add("getParamSet", &methodGetParamSet);
    ioClass.add("getRawDataState", &methodGetRawDataState);
    ioClass.add("setRawDataState", &methodSetRawDataState);
    ioClass.add("truncToFloat", &methodTruncToFloat);
}
