/*
 * Gives prelude tests a Lua state without a real connection or store. Setup loads the replacement
 * object, then its one default model entry, then the prelude itself, so prelude code finds cpp in
 * place. Tests then pass script text to run() or fails(), which return the result or the error
 * message as plain text and leave the stack as they found it. What the prelude did can be read
 * afterwards from the tables under fake.
 */
#pragma once
// Runs the prelude in a plain Lua 5.1 state over a stand-in cpp object.
//
// The stand-in keeps a small model (name -> id, value) in the Lua table
// `fake` and records every call in fake.log as "method(arg,arg)". Its error
// texts are those of the real methods, and luaThrow raises its message
// unchanged, so tests see exactly what throw() composed.
#include "Scripting/Prelude/Prelude.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>

namespace PevrelTest {

// Creating an existing name changes nothing, and fake.writes grows only when a value really
// changes: setting an object from 0 to true stores 1 and adds "name=1", and doing so again adds
// nothing. Errors are raised with level 0, so Lua puts no position in front and tests can compare
// whole messages. fake.fire collects and sorts the hook ids before it calls any of them, so a hook
// may unhook itself or others during delivery and the order stays the same from run to run. show()
// sorts table keys for the same reason.
inline constexpr const char* kFakeCpp = R"LUA(
fake = { objects = {}, byId = {}, nextId = 0, log = {}, writes = {},
         traces = {}, alerts = {}, hooks = {}, files = {}, reads = 0 }

local function record(name, ...)
  local parts = {}
  for i = 1, select("#", ...) do parts[#parts + 1] = tostring((select(i, ...))) end
  fake.log[#fake.log + 1] = name .. "(" .. table.concat(parts, ",") .. ")"
end

-- Stable text of any value: tables with sorted keys.
function show(v)
  if type(v) ~= "table" then return tostring(v) end
  local keys = {}
  for k in pairs(v) do keys[#keys + 1] = k end
  table.sort(keys, function(a, b)
    if type(a) == type(b) then return a < b end
    return type(a) < type(b)
  end)
  local parts = {}
  for _, k in ipairs(keys) do parts[#parts + 1] = tostring(k) .. "=" .. show(v[k]) end
  return "{" .. table.concat(parts, ",") .. "}"
end

-- Simulates the connection delivering a change of a hooked object.
function fake.fire(name)
  local ids = {}
  for id, hooked in pairs(fake.hooks) do
    if hooked == name then ids[#ids + 1] = id end
  end
  table.sort(ids)
  for _, id in ipairs(ids) do luaModelChange(id) end
end

function fake.add(name, value)
  local o = { id = fake.nextId, name = name, value = value }
  fake.objects[name] = o
  fake.byId[o.id] = o
  fake.nextId = fake.nextId + 1
  return o
end

cpp = {}

function cpp:objectExists(name, ...)
  if select("#", ...) ~= 0 or type(name) ~= "string" then error("objectExists() Bad parameters!", 0) end
  return fake.objects[name] ~= nil
end

function cpp:nameToId(name, ...)
  if select("#", ...) ~= 0 or type(name) ~= "string" then error("nameToId() Bad parameters!", 0) end
  local o = fake.objects[name]
  return o and o.id or -1
end

function cpp:get(name, traceFlag)
  if type(name) ~= "string" then error("get() Bad parameters!", 0) end
  local o = fake.objects[name]
  if not o then error("ModelGet : Unknown model object! " .. name, 0) end
  return o.value
end

local function setOrCreate(name, value, doCreate)
  if type(name) ~= "string" then error("setOrCreate Bad parameters!", 0) end
  local o = fake.objects[name]
  if not o then
    if not doCreate then error("setOrCreate() : Unknown model object! : " .. name, 0) end
    record("create", name, value)
    o = fake.add(name, type(value) == "string" and "" or 0)
  elseif doCreate then
    return
  end
  local new
  if type(value) == "string" or type(value) == "number" then
    new = value
  elseif type(value) == "boolean" then
    new = value and 1 or 0
  else
    if doCreate then return end
    error("ModelSet : Unknown type! " .. name, 0)
  end
  if o.value ~= new then
    o.value = new
    fake.writes[#fake.writes + 1] = name .. "=" .. tostring(new)
  end
end

function cpp:set(name, value) setOrCreate(name, value, false) end
function cpp:create(name, value) setOrCreate(name, value, true) end

function cpp:createMeta(name, key, value)
  record("createMeta", name, key, value)
  if not fake.objects[name .. "." .. key] then fake.add(name .. "." .. key, value) end
end

function cpp:onChangeHook(name, id)
  record("onChangeHook", name, id)
  if fake.hooks[id] then error("onChangeHook() luaListenId aldready hooked! " .. name, 0) end
  fake.hooks[id] = name
end

function cpp:onChangeUnhook(id)
  record("onChangeUnhook", id)
  if not fake.hooks[id] then error("onChangeUnhook() no such luaListenId", 0) end
  fake.hooks[id] = nil
end

function cpp:luaThrow(message)
  if type(message) ~= "string" then error("luaThrow() Bad parameters!", 0) end
  error(message, 0)
end

function cpp:trace(text) fake.traces[#fake.traces + 1] = text end
function cpp:alert(text) fake.alerts[#fake.alerts + 1] = text end

function cpp:proc(name, ...)
  record("proc", name, ...)
  return "ret_" .. name, select("#", ...)
end

function cpp:getTextResource(domain, path, flat, extra)
  record("getTextResource", domain, path, flat, extra)
  fake.reads = fake.reads + 1
  local text = fake.files[path]
  if domain ~= "app" or text == nil then
    error("getTextResource() no such resource: " .. domain .. " " .. tostring(path), 0)
  end
  return text
end

function cpp:getFullPath(domain, path, flat)
  record("getFullPath", domain, path, flat)
  return "/res/" .. domain .. "/" .. path
end

function cpp:getParamSet(name)
  record("getParamSet", name)
  _getParamSetReturn = { "A", "B", "C" }
end

function cpp:getFlatFileList(...)
  record("getFlatFileList", ...)
  _getFlatFileListReturn = { "one.lua", "two.lua" }
end

-- Methods the prelude only forwards: record and answer with their name.
for _, method in ipairs({ "getRawDataState", "setRawDataState", "truncToFloat",
    "flushCustomObserver", "modelDebugDump", "clearCache", "createRelationSpecParam",
    "flushModelSync", "debug", "traceEnable", "luaDebugHookEnable", "scanDomain",
    "getRawResource", "saveTextResource", "saveTableResource", "removeResource",
    "resourceExists", "isResourceLocked", "getResourceSize",
    "getResourceModifiedTime", "getResourceHash" }) do
  cpp[method] = function(self, ...)
    record(method, ...)
    return method .. "_result"
  end
end
)LUA";

// Each test owns a Lua state of its own, so changes to fake, cpp or the prelude's globals end with
// the test.
class PreludeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        L = luaL_newstate();
        // Has to come before the first chunk, which already relies on table, select and ipairs.
        luaL_openlibs(L);
        // Ids are handed out from 0, so the RELEASE_BUILD entry added by the next chunk takes id
        // 0, and objects added later get higher ones.
        load(kFakeCpp, "fake cpp");
        // Release builds are the default of every instance.
        load("fake.add('RELEASE_BUILD', 1)", "release");
        const std::string_view prelude = getPreludeScript();
        // Loaded under the prelude's own chunk name, so that positions in its error messages refer
        // to it and not to a test script.
        load(prelude, kPreludeChunkName);
    }

    void TearDown() override { lua_close(L); }

    // Returns void because FAIL() can be used only in such functions; run() and fails() return
    // text and use ADD_FAILURE() instead. FAIL() leaves just this function, so the caller goes on.
    void load(std::string_view code, std::string_view name)
    {
        // The name needs a terminating zero for the Lua call, which a string_view does not
        // promise. The code is passed with its length and needs none.
        const std::string chunkName(name);
        if (luaL_loadbuffer(L, code.data(), code.size(), chunkName.c_str()) != 0
            || lua_pcall(L, 0, 0, 0) != 0)
        {
            const char* message = lua_tostring(L, -1);
            lua_pop(L, 1);
            FAIL() << "chunk " << chunkName << " failed: " << (message ? message : "?");
        }
    }

    /// Runs a chunk that must succeed; returns show() of its first result.
    std::string run(const std::string& code)
    {
        // Remembered so that each way out can restore the stack to this height, whatever the chunk
        // has left on it.
        const int top = lua_gettop(L);
        // Pushed before the chunk, so that the chunk's result ends up directly above it, as
        // lua_call expects. A chunk that returns {b = 2, a = 1} comes back as "{a=1,b=2}".
        lua_getglobal(L, "show");
        // Exactly one result is requested: further ones are dropped, and a chunk that returns
        // nothing yields nil, which show() turns into "nil".
        if (luaL_loadbuffer(L, code.data(), code.size(), "test") != 0 || lua_pcall(L, 0, 1, 0) != 0)
        {
            // Copied before the stack is reset, since the characters belong to Lua and may be
            // freed once the value is popped.
            std::string message = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
            lua_settop(L, top);
            ADD_FAILURE() << "script failed: " << message << "\n--- script:\n" << code;
            // The failure is already recorded; the marker lets the test continue and shows up in
            // its next comparison.
            return "<error: " + message + ">";
        }
        lua_call(L, 1, 1);
        std::string result = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
        lua_settop(L, top);
        return result;
    }

    /// Runs a chunk that must fail; returns the error message.
    std::string fails(const std::string& code)
    {
        // As in run(), the height that each exit goes back to.
        const int top = lua_gettop(L);
        // A chunk that does not compile counts as a test failure and not as the expected error, so
        // a typing mistake in a test cannot pass for the failure it wants to see.
        if (luaL_loadbuffer(L, code.data(), code.size(), "test") != 0)
        {
            std::string message = lua_tostring(L, -1);
            lua_settop(L, top);
            ADD_FAILURE() << "did not compile: " << message;
            return message;
        }
        // Zero means that the script ran to its end, which is a failure here.
        if (lua_pcall(L, 0, 0, 0) == 0)
        {
            lua_settop(L, top);
            ADD_FAILURE() << "script did not fail:\n" << code;
            return "<no error>";
        }
        // Lua can raise any value. A table, for example, has no text form here and gives
        // "<non-text error>", while a number is converted.
        std::string message = lua_tostring(L, -1) ? lua_tostring(L, -1) : "<non-text error>";
        lua_settop(L, top);
        return message;
    }

    // Created in SetUp and closed in TearDown; tests may use it in between but must not close it.
    lua_State* L = nullptr;
};

} // namespace PevrelTest
