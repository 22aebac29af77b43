--LuaWithModel
-- Runs once in every script connection, right after the connection has
-- installed cpp, fastModelGet, fastModelSet and marshal, and before the
-- owner's boot script. It turns the methods of cpp into the global script
-- interface the product scripts are written against.
--
-- Everything here is an ordinary global: later scripts may use, wrap or
-- replace any of it. Loading this chunk only defines; it runs nothing else.

--------------------------------------------------------------------------------
-- Model access
--------------------------------------------------------------------------------

-- Tree values: a model object whose value is the text "ModelTreeValueTableId"
-- stands for a whole script table; each element lives in its own object
-- named parent .. "_" .. key (Foo_1, Foo_2, Foo_bar; nested tables nest).

-- m.Foo reads the model object Foo, m.Foo = v writes it. The table itself
-- never holds fields, so every access goes through the two hooks.
m = setmetatable({}, {
  __index = function(t, name)
    return legacy_get(name)
  end,
  __newindex = function(t, name, value)
    legacy_set(name, value)
  end,
})

-- Scratch tables of the product scripts.
modelLuaTables = {}

-- Returns the value of a model object, a table for tree values, or nothing
-- when the name is missing or names no object. Only the elements 1, 2, 3 ...
-- of a tree are rebuilt; named keys are written but never read back here.
function getModelTreeValue(name)
  if not name or not cpp:objectExists(name) then
    return
  end
  local value = cpp:get(name)
  if value == "ModelTreeValueTableId" then
    local tree = {}
    local i = 1
    while true do
      local element = getModelTreeValue(name .. "_" .. i)
      if element == nil then
        break
      end
      tree[i] = element
      i = i + 1
    end
    value = tree
  end
  return value
end

-- Writes a plain value or a whole tree. Returns true, or nothing when an
-- object that should exist does not (then elements already written keep
-- their new values).
function setModelTreeValue(name, value, doCreate, metaInfo)
  if not doCreate then
    if name == nil or not cpp:objectExists(name) then
      return
    end
  end
  if type(value) == "table" then
    for key, element in pairs(value) do
      if not setModelTreeValue(name .. "_" .. key, element, doCreate) then
        return
      end
    end
    assert(doCreate or cpp:get(name) == "ModelTreeValueTableId")
    if not doCreate then
      -- The marker is already there; blank it first so that writing the
      -- marker again is a change the object's listeners get to see.
      cpp:set(name, "")
    end
    value = "ModelTreeValueTableId"
  end
  if doCreate then
    cpp:create(name, value)
    if metaInfo ~= nil then
      if type(metaInfo) ~= "table" then
        throw("setModelTreeValue() metaInfo not table!")
      end
      for key, meta in pairs(metaInfo) do
        cpp:createMeta(name, key, meta)
      end
    end
  else
    cpp:set(name, value)
  end
  return true
end

local function nameOrNil(name)
  if name == nil then
    return "(nil)"
  end
  return tostring(name)
end

function legacy_get(name)
  local value = getModelTreeValue(name)
  if value == nil then
    throw("get : Unknown model object! " .. nameOrNil(name))
  end
  return value
end

function legacy_set(name, value, ...)
  if not setModelTreeValue(name, value, ...) then
    throw("set : Unknown model object! " .. nameOrNil(name))
  end
end

-- Creates the object (or tree) when missing and returns its id.
function create(name, value, metaInfo)
  legacy_set(name, value, true, metaInfo)
  return nameToId(name)
end

-- Plain value copy; tree values are not followed.
function copy(sourceName, targetName)
  cpp:set(targetName, cpp:get(sourceName))
end

-- Bumps a number object so that its listeners run again.
function invalidate(name)
  cpp:set(name, cpp:get(name) + 1)
end

function objectExists(name, ...)
  if name == nil or name == "" then
    throw("objectExists() incorrect arg: nil or \"\"")
  end
  if type(name) == "table" then
    local shown = ""
    if serialize2 then
      shown = serialize2(name)
    end
    throw("objectExists() incorrect arg type table:" .. tostring(shown))
  end
  return cpp:objectExists(name, ...)
end

function nameToId(name, ...)
  return cpp:nameToId(name, ...)
end

function getRawDataState(...)
  return cpp:getRawDataState(...)
end

function setRawDataState(...)
  return cpp:setRawDataState(...)
end

function truncToFloat(...)
  return cpp:truncToFloat(...)
end

function flushCustomObserver(...)
  return cpp:flushCustomObserver(...)
end

function modelDebugDump(...)
  return cpp:modelDebugDump(...)
end

function clearCache(...)
  return cpp:clearCache(...)
end

-- The method builds the member table directly in the script state and
-- leaves it in a global.
function getParamSet(setName, ...)
  cpp:getParamSet(setName, ...)
  return _getParamSetReturn
end

--------------------------------------------------------------------------------
-- Change hooks
--------------------------------------------------------------------------------

-- The hook registry. Its own fields hand out listen ids; a number key maps a
-- listen id to its model name; a name key holds that name's entry: refCount,
-- id, its own slot allocator (__maxCount, __freeIds) and at slot i the list
-- { callback, extra arguments, active }.
modelHooks = { __maxCount = 0, __freeIds = {} }

function allocateId(allocator)
  if allocator.__maxCount == nil then
    throw("LuaWithModel: __maxCount Expected")
  end
  allocator.__maxCount = allocator.__maxCount + 1
  return allocator.__maxCount
end

-- Ids given back are reused last in, first out.
function allocateHookEntry(allocator)
  local free = allocator.__freeIds
  if free ~= nil then
    local count = #free
    if count > 0 then
      local id = free[count]
      free[count] = nil
      return id
    end
  end
  return allocateId(allocator)
end

function onChange(name, callback, ...)
  if type(callback) ~= "function" then
    throw("onChange func not a function: " .. tostring(name) .. ": " .. tostring(callback))
  end
  local entry = modelHooks[name]
  -- Refuse a missing object before anything is recorded, so a failed call
  -- leaves no listen id behind.
  if (entry == nil or entry.refCount == 0)
      and (type(name) ~= "string" or not cpp:objectExists(name)) then
    throw("OnChange no such param")
  end
  if entry == nil then
    entry = { refCount = 0, __maxCount = 0, __freeIds = {} }
    modelHooks[name] = entry
  end
  local listenId = entry.id or allocateHookEntry(modelHooks)
  if entry.refCount == 0 then
    modelHooks[listenId] = name
    entry.id = listenId
    cpp:onChangeHook(name, listenId)
  end
  entry.refCount = entry.refCount + 1
  local slot = allocateHookEntry(entry)
  -- n keeps trailing nil arguments when the callback is called.
  entry[slot] = { callback, { n = select("#", ...), ... }, true }
  return { listenId, slot }
end

function onChangeUnhook(ref)
  local listenId = ref[1]
  local name = modelHooks[listenId]
  if name == nil then
    alert("onChangeUnhook() modelName missing for ref" .. tostring(listenId))
    return
  end
  local entry = modelHooks[name]
  local slot = ref[2]
  if entry[slot] == nil then
    -- Already unhooked: giving the slot back twice would let two callbacks
    -- share it later.
    return
  end
  entry[slot] = nil
  local free = entry.__freeIds
  free[#free + 1] = slot
  entry.refCount = entry.refCount - 1
  if entry.refCount == 0 then
    cpp:onChangeUnhook(listenId)
    entry.id = nil
    modelHooks[listenId] = nil
    local freeIds = modelHooks.__freeIds
    freeIds[#freeIds + 1] = listenId
  end
end

function enableHook(ref, active, runInitFuncs)
  local listenId = ref[1]
  local name = modelHooks[listenId]
  if name == nil then
    alert("onActiveChange() modelName missing for ref" .. tostring(listenId))
    return
  end
  local hook = modelHooks[name][ref[2]]
  if hook == nil then
    return
  end
  hook[3] = active
  if active and runInitFuncs then
    local args = hook[2]
    hook[1](unpack(args, 1, args.n or #args))
  end
end

-- The connection calls this for every change of a hooked object. It only
-- forwards, so that the profiler shows the dispatch as a function of its own.
function luaModelChange(...)
  return luaModelChange_(...)
end

-- Runs the active callbacks of the name behind the listen id; the changed
-- value is not passed, callbacks read it themselves.
function luaModelChange_(listenId)
  local name = modelHooks[listenId]
  if name == nil then
    return
  end
  local entry = modelHooks[name]
  for i = 1, entry.__maxCount do
    local hook = entry[i]
    if hook ~= nil and hook[3] then
      local args = hook[2]
      hook[1](unpack(args, 1, args.n or #args))
    end
  end
end

--------------------------------------------------------------------------------
-- Deferred work
--------------------------------------------------------------------------------

doLaterQueue = {}

function doLater(func)
  doLaterQueue[#doLaterQueue + 1] = func
end

-- Runs what was queued before this call; work queued meanwhile waits for the
-- next call. Returns the number of functions taken.
function laterExecute()
  local taken = doLaterQueue
  doLaterQueue = {}
  local count = #taken
  for i = 1, count do
    local func = taken[i]
    if func == nil then
      break
    end
    local ok, err = pcall(func)
    if not ok then
      -- Keep the work behind the failing function: it goes back in front of
      -- whatever was queued meanwhile and runs at the next call.
      local rest = {}
      for j = i + 1, count do
        rest[#rest + 1] = taken[j]
      end
      for j = 1, #doLaterQueue do
        rest[#rest + 1] = doLaterQueue[j]
      end
      doLaterQueue = rest
      error(err, 0)
    end
  end
  return count
end

--------------------------------------------------------------------------------
-- Relation specs
--------------------------------------------------------------------------------

-- Each builder checks its object names and returns { kind, operands... };
-- syncCommit turns a list of them into the text the model sync parses.

local function requireParam(name, message)
  if not objectExists(name) then
    throw(message .. tostring(name))
  end
end

function syncCopy(src, dst, direct)
  requireParam(src, "syncCopy no such src param ")
  requireParam(dst, "syncCopy no such dst param ")
  return { direct and "Dc" or "c", src, dst }
end

function syncAdd(a, b, dst)
  requireParam(a, "syncAdd no such a param ")
  requireParam(b, "syncAdd no such b param ")
  requireParam(dst, "syncAdd no such dst param ")
  return { "a", a, b, dst }
end

function syncMul(a, b, dst)
  requireParam(a, "syncMul no such a param ")
  requireParam(b, "syncMul no such b param ")
  requireParam(dst, "syncMul no such dst param ")
  return { "m", a, b, dst }
end

-- The curves are bias shapes (0.5 leaves a source straight).
function syncMulTriple(a, b, c, dst, curve_a, curve_b, curve_c)
  requireParam(a, "syncMulTriple no such a param ")
  requireParam(b, "syncMulTriple no such b param ")
  requireParam(c, "syncMulTriple no such c param ")
  requireParam(dst, "syncMulTripe no such dst param ")
  return { "M", a, b, c, dst, curve_a, curve_b, curve_c }
end

function syncMulBipolarA(a, b, dst)
  requireParam(a, "syncCopy no such a param ")
  requireParam(b, "syncCopy no such b param ")
  requireParam(dst, "syncCopy no such dst param ")
  return { "n", a, b, dst }
end

function syncMulBipolarAB(a, b, dst)
  requireParam(a, "syncMulBipolarAB no such a param ")
  requireParam(b, "syncMulBipolarAB no such b param ")
  requireParam(dst, "syncMulBipolarAB no such dst param ")
  return { "o", a, b, dst }
end

function syncMulMixInv(a, b, dst)
  requireParam(a, "syncMulBipolarAB no such a param ")
  requireParam(b, "syncMulBipolarAB no such b param ")
  requireParam(dst, "syncMulBipolarAB no such dst param ")
  return { "p", a, b, dst }
end

-- fxreset is the name of a reset object, or a number (-1 for none).
function syncNoiseGen(dst, gain, chaos, smooth, decay, bipolar, fxreset)
  requireParam(dst, "syncNoiseGen no such a param ")
  requireParam(gain, "syncNoiseGen no such a param ")
  requireParam(chaos, "syncNoiseGen no such a param ")
  requireParam(smooth, "syncNoiseGen no such a param ")
  requireParam(decay, "syncNoiseGen no such b param ")
  if type(fxreset) == "string" then
    requireParam(fxreset, "syncNoiseGen no such b param ")
  end
  if not fxreset then
    throw("syncNoiseGen no fxreset param")
  end
  return { bipolar and "O" or "N", dst, gain, chaos, smooth, decay, fxreset }
end

-- modstyle is an object whose value selects how the modulator applies.
function syncModulateAndClamp(inp, modulator, dst, modstyle)
  requireParam(inp, "syncCopy no such a param ")
  requireParam(modulator, "syncCopy no such a param ")
  requireParam(dst, "syncCopy no such a param ")
  requireParam(modstyle, "syncCopy no such a param ")
  return { "b", inp, modulator, dst, modstyle }
end

function syncTriangleCrossFade(from, toLeft, toRight)
  requireParam(from, "syncFromTo no such from param ")
  requireParam(toLeft, "syncFromTo no such to param ")
  requireParam(toRight, "syncFromTo no such to param ")
  return { "X", from, toLeft, toRight }
end

local function numberOr(value, default)
  if value == nil then
    return default
  end
  return tonumber(value)
end

function syncFromTo(from, fromMin, fromMax, to, toMin, toMax, curve)
  requireParam(from, "syncFromTo no such from param ")
  requireParam(to, "syncFromTo no such to param ")
  return { "f", from, tonumber(fromMin), tonumber(fromMax), to,
           numberOr(toMin, 0), numberOr(toMax, 1), numberOr(curve, 0.5) }
end

function syncFromToKnob(from, to, toMin, toMid, toMax, minCurve, maxCurve)
  requireParam(from, "syncFromTo no such from param ")
  requireParam(to, "syncFromTo no such to param ")
  return { "F", from, to, tonumber(toMin), tonumber(toMid), tonumber(toMax),
           tonumber(minCurve), tonumber(maxCurve) }
end

function syncKnob2Gain(src, dst)
  requireParam(src, "syncKnob2Gain no such src param ")
  requireParam(dst, "syncKnob2Gain no such dst param ")
  return { "k", src, dst }
end

-- minGain and maxGain are the decibels at the two ends of the knob.
function syncKnob2AnyGain(src, dst, minGain, maxGain, minCurve, maxCurve)
  requireParam(src, "syncKnob2Gain no such src param ")
  requireParam(dst, "syncKnob2Gain no such dst param ")
  return { "K", src, dst, minGain, maxGain,
           numberOr(minCurve, 0.5), numberOr(maxCurve, 0.5) }
end

function syncGain2Knob(src, dst)
  requireParam(src, "syncGain2Knob no such src param ")
  requireParam(dst, "syncGain2Knob no such dst param ")
  return { "l", src, dst }
end

function syncSlider2Gain(src, dst)
  requireParam(src, "syncSlider2Gain no such src param ")
  requireParam(dst, "syncSlider2Gain no such dst param ")
  return { "s", src, dst }
end

function syncGain2Slider(src, dst)
  requireParam(src, "syncGain2Slider no such src param ")
  requireParam(dst, "syncGain2Slider no such dst param ")
  return { "t", src, dst }
end

-- The relation reads a step: 1 rounds to whole numbers.
function syncQuantized(src, dst, step)
  requireParam(src, "syncQuantized no such src param ")
  requireParam(dst, "syncQuantized no such dst param ")
  return { "q", src, dst, numberOr(step, 1) }
end

function syncToScaled(src, dst, direct)
  requireParam(src, "syncToScaled no such src param ")
  requireParam(dst, "syncToScaled no such dst param ")
  return { direct and "DS" or "S", src, dst }
end

function syncFromScaled(src, dst, direct)
  requireParam(src, "syncFromScaled no such src param ")
  requireParam(dst, "syncFromScaled no such dst param ")
  return { direct and "DU" or "U", src, dst }
end

-- Operands each kind reads; a list that falls short or runs over would make
-- the parser take one relation's letters or operands for the other's.
local relationOperandCounts = {
  c = 2, a = 3, m = 3, n = 3, o = 3, p = 3, M = 7, b = 4, X = 3,
  f = 7, F = 7, k = 2, l = 2, s = 2, t = 2, K = 6, q = 3, S = 2, U = 2,
  N = 6, O = 6,
}

-- A 32-bit word in upper-case hex. Lua formats negative numbers with 64
-- bits, so the word is taken modulo 2^32 first.
local function formatWord(value)
  return string.format("%X", value % 4294967296)
end

local function formatOperand(operand, relationIndex)
  local kind = type(operand)
  if kind == "string" then
    return formatWord(nameToId(operand))
  elseif kind == "number" then
    if operand ~= operand or operand == math.huge or operand == -math.huge then
      throw("syncCommit() relation " .. relationIndex .. ": operand is not a finite number")
    end
    -- Signed 16.16 fixed point.
    return formatWord(math.floor(operand * 65536))
  end
  throw("syncCommit() relation " .. relationIndex .. ": bad operand " .. tostring(operand))
end

-- Hooks a string object as a relation spec; create it once, then commit.
function createSyncSpecParam(name)
  local id = create(name, "")
  cpp:createRelationSpecParam(id)
end

-- Writes the relation spec text of the builder lists into the named object.
-- withInit evaluates every relation once as soon as it is parsed.
function syncCommit(name, list, withInit)
  local parts = {}
  if withInit then
    parts[1] = "I "
  end
  for index = 1, #list do
    local relation = list[index]
    if type(relation) ~= "table" then
      throw("syncCommit() relation " .. index .. " is not a list")
    end
    local kind = relation[1]
    if type(kind) ~= "string" then
      throw("syncCommit() relation " .. index .. " has no kind")
    end
    parts[#parts + 1] = kind .. " "
    local last = #relation
    local expected = relationOperandCounts[string.gsub(kind, "^D", "")]
    if expected ~= nil then
      for i = 2, expected + 1 do
        if relation[i] == nil then
          throw("syncCommit() relation " .. index .. " (" .. kind .. ") misses operand " .. (i - 1))
        end
      end
      if last > expected + 1 then
        throw("syncCommit() relation " .. index .. " (" .. kind .. ") has more than " .. expected .. " operands")
      end
    end
    for i = 2, last do
      parts[#parts + 1] = formatOperand(relation[i], index) .. " "
    end
  end
  m[name] = table.concat(parts)
end

-- Runs the connection's model sync now instead of at the owner's next pass.
function flushModelSync()
  cpp:flushModelSync()
end

--------------------------------------------------------------------------------
-- Errors, evaluation and output
--------------------------------------------------------------------------------

-- tostring of every argument up to the first nil, joined by ": ".
local function joinValues(...)
  local parts = { tostring((...)) }
  for i = 2, select("#", ...) do
    local value = select(i, ...)
    if value == nil then
      break
    end
    parts[#parts + 1] = tostring(value)
  end
  return table.concat(parts, ": ")
end

-- Raises a script error. The call stack always goes to the trace log; debug
-- builds (RELEASE_BUILD 0) also append it to the message.
function throw(message)
  local stack = debug.traceback()
  trace(stack)
  local text = tostring(message)
  if cpp:objectExists("RELEASE_BUILD") and cpp:get("RELEASE_BUILD", false) == 0 then
    text = text .. "\n\n" .. stack
  end
  cpp:luaThrow(text)
end

-- Compiles and runs script text, naming the chunk in every error. Only
-- source text is accepted: precompiled chunks are not checked by the
-- interpreter and could corrupt memory.
function eval(str, chunkName)
  local shownName = chunkName
  if shownName == nil then
    if type(str) == "string" then
      shownName = string.sub(str, 1, 500)
    else
      shownName = "eval str NOT A STRING but" .. type(str)
    end
  end
  if type(str) == "string" and string.byte(str, 1) == 27 then
    throw("\n" .. shownName .. " refusing to load a precompiled chunk")
  end
  local compiled, func, compileError = pcall(loadstring, str, chunkName)
  if not compiled then
    compileError = func
    func = nil
  end
  if func == nil then
    throw("\n" .. shownName .. " " .. tostring(compileError))
  end
  local ok, result = pcall(func)
  if not ok then
    local where = chunkName
    if where == nil then
      where = str
    end
    throw("\n" .. tostring(where) .. " " .. tostring(result))
  end
  return result
end

function alert(...)
  cpp:alert(joinValues(...))
end

function trace(...)
  return cpp:trace(joinValues(...))
end

function breakpoint(...)
  return cpp:debug(...)
end

--------------------------------------------------------------------------------
-- Files and modules
--------------------------------------------------------------------------------

-- Runs a script file of domain "app" once per script state; the result is
-- kept in the global <file>_inited. Files are always looked up by their flat
-- name.
function INCLUDE(file, nonflat)
  local cacheName = tostring(file) .. "_inited"
  local cached = _G[cacheName]
  if cached ~= nil then
    return cached
  end
  local text = cpp:getTextResource("app", file, true, true)
  local fullPath = cpp:getFullPath("app", file, true)
  local result = eval(text, fullPath)
  if result == nil then
    _G[cacheName] = true
  else
    _G[cacheName] = result
  end
  return result
end

-- Modules are script files of domain "app" found by their last name part:
-- require("lib.util.Strings") runs Strings.lua.
function require(moduleName)
  local loaded = package.loaded[moduleName]
  if loaded ~= nil then
    return loaded
  end
  local fileName = string.match(tostring(moduleName), "([^%.]*)$") .. ".lua"
  local module = INCLUDE(fileName)
  package.loaded[moduleName] = module
  return module
end

function getRawResource(domain, ...)
  if domain == "" then
    throw("getRawResource() no domain!")
  end
  return cpp:getRawResource(domain, ...)
end

function getTextResource(domain, ...)
  if domain == "" then
    throw("getTextResource() no domain!")
  end
  return cpp:getTextResource(domain, ...)
end

function saveTextResource(domain, ...)
  if domain == "" then
    throw("saveTextResource() no domain!")
  end
  return cpp:saveTextResource(domain, ...)
end

-- Tables are stored as text; the product supplies serialize.
function saveTableResource(domain, path, flat, data, ...)
  if domain == "" then
    throw("saveTableResource() no domain!")
  end
  if type(data) == "table" and serialize then
    data = serialize(data)
  end
  return cpp:saveTableResource(domain, path, flat, data, ...)
end

function removeResource(domain, ...)
  if domain == "" then
    throw("removeResource() no domain!")
  end
  return cpp:removeResource(domain, ...)
end

function resourceExists(domain, ...)
  if domain == "" then
    throw("resourceExists() no domain!")
  end
  return cpp:resourceExists(domain, ...)
end

function isResourceLocked(domain, ...)
  if domain == "" then
    throw("isResourceLocked() no domain!")
  end
  return cpp:isResourceLocked(domain, ...)
end

function getResourceSize(domain, ...)
  if domain == "" then
    throw("getResourceSize() no domain!")
  end
  return cpp:getResourceSize(domain, ...)
end

function getResourceModifiedTime(domain, ...)
  if domain == "" then
    throw("getResourceModifiedTime() domain!")
  end
  return cpp:getResourceModifiedTime(domain, ...)
end

function getResourceHash(domain, ...)
  if domain == "" then
    throw("getResourceHash() no domain!")
  end
  return cpp:getResourceHash(domain, ...)
end

function scanDomain(...)
  cpp:scanDomain(...)
end

-- The method leaves the list in a global; hand it over and clear it.
function getFlatFileList(...)
  cpp:getFlatFileList(...)
  local list = _getFlatFileListReturn
  _getFlatFileListReturn = nil
  return list
end

--------------------------------------------------------------------------------
-- Procedures of the owner
--------------------------------------------------------------------------------

-- cppProc.someProcedure(...) calls the owner's native procedure of that name.
cppProc = setmetatable({}, {
  __index = function(t, procName)
    return function(...)
      return cpp:proc(procName, ...)
    end
  end,
})

function proc(...)
  return cpp:proc(...)
end

function getWrapperType(...)
  return cppProc.getWrapperType(...)
end

-- Needs a text-editing dialog from the owner; connections without one refuse
-- with a script error instead of calling a missing method.
function textEditDialog(text, title, callback)
  local method = cpp.textEditDialog
  if method == nil then
    throw("textEditDialog() not available")
  end
  local result = method(cpp, text, title)
  cpp:set("MouseDown", 0)
  cpp:set("RMouseDown", 0)
  cpp:set("MMouseDown", 0)
  callback(result)
end

--------------------------------------------------------------------------------
-- Debug and trace switches
--------------------------------------------------------------------------------

function traceEnable(...)
  return cpp:traceEnable(...)
end

-- Every call, return and line to the trace log.
function luaTraceEnable(...)
  return cpp:luaDebugHookEnable(1, ...)
end

-- Keeps the script call stack so that failures can name it.
function luaCallstackEnable(...)
  return cpp:luaDebugHookEnable(2, ...)
end

-- Instruction-counting profiler; switching it off writes the report.
function luaProfileEnable(...)
  return cpp:luaDebugHookEnable(3, ...)
end
