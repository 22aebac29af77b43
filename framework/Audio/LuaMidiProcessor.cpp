#include "Audio/LuaMidiProcessor.h"

#include <lua.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "BlockMidiProcessing/MidiOutput.h"
#include "BlockMidiProcessing/MidiValues.h"
#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/ParamBinding.h"
#include "LogUtils/Trace.h"
#include "Scripting/Binding/LuaArena.h"
#include "Scripting/Binding/LuaState.h"
#include "System/Alert.h"

namespace Block {

namespace {

// Registry key (its address) of the block that owns a state.
char gBlockKey = 0;

/// The count hook runs every this many VM instructions, and at every
/// instruction once the budget is spent, so that no level of protected
/// calls inside the script can keep a runaway loop alive.
constexpr int kHookInterval = 1000;

cLuaMidiProcessor* blockOf(lua_State* ioState)
{
    lua_pushlightuserdata(ioState, &gBlockKey);
    lua_rawget(ioState, LUA_REGISTRYINDEX);
    auto* block = static_cast<cLuaMidiProcessor*>(lua_touserdata(ioState, -1));
    lua_pop(ioState, 1);
    return block;
}

/// The script value as the binding reads an integer (out of range: 0).
int32_t scriptInteger(const Diluculum::LuaValue& iValue)
{
    return iValue.asInteger();
}

const Diluculum::LuaValue& argumentAt(const Diluculum::LuaValueList& iArgs, std::size_t iIndex)
{
    static const Diluculum::LuaValue kNil;
    return iIndex < iArgs.size() ? iArgs[iIndex] : kNil;
}


} // namespace

cLuaMidiProcessor::cLuaMidiProcessor(const cConstructInfo& iInfo)
    : abcMidiFilter(iInfo), fArena(std::make_shared<Diluculum::cLuaArena>(kArenaBytes)),
      fPendingAlert(iInfo.fPendingAlert ? iInfo.fPendingAlert : std::make_shared<cPendingAlert>())
{
    fOutputEvents.reserve(kReservedOutput);
    // No globals for the connection to hold: the construct record the block
    // keeps holds them (as its sample services) for longer than the script.
    fScript = createLuaWithModel(iInfo.fModel, nullptr, this, nullptr, true, fArena);
    fState = fScript->getLuaState()->getState();
    lua_gc(fState, LUA_GCSETPAUSE, 150);
    lua_gc(fState, LUA_GCSETSTEPMUL, 400);
    lua_pushlightuserdata(fState, &gBlockKey);
    lua_pushlightuserdata(fState, this);
    lua_rawset(fState, LUA_REGISTRYINDEX);
    lua_sethook(fState, &countHook, LUA_MASKCOUNT, kHookInterval);
    installFastProc();

    fInstructionsLeft = kInstructionsAtInit;
    const uint64_t failedBefore = fArena->getFailedCount();
    try
    {
        fScript->doString(iInfo.fArguments, "");
    }
    catch (const std::exception& error)
    {
        // The connection reports Lua's memory error as a plain runtime
        // error: the arena tells whether memory ran out.
        const bool outOfMemory =
            dynamic_cast<const std::bad_alloc*>(&error) != nullptr || fArena->getFailedCount() != failedBefore;
        showAlert(getFatalErrorText(outOfMemory) + "cLuaMidiProcessor script init exception: " + error.what());
    }
    catch (...)
    {
        showAlert(getFatalErrorText(false) + "cLuaMidiProcessor script initunknown exception");
    }
    fInstructionsLeft = kInstructionsPerBatch;
    fUsedAfterCollect = fArena->getUsedBytes();

    fTimeStampId = findOrCreateKey(*iInfo.fModel, "TimeStamp", 0.0f, false);
    listenToModel(fTimeStampId, 0, this);
}

cLuaMidiProcessor::~cLuaMidiProcessor()
{
    // The state's hook and procedure entry point at this block.
    fState = nullptr;
    fScript.reset();
}

void cLuaMidiProcessor::installFastProc()
{
    // cpp:proc("pushMidiEvent", ...) runs once per emitted event: served here
    // straight from the stack when every argument is a number, without the
    // argument lists of the generic method. Anything else goes on to the
    // generic method, which fails or dispatches as for every script.
    Diluculum::cStackGuard guard(fState);
    Diluculum::rawGetGlobal(fState, "cpp");
    if (!lua_getmetatable(fState, -1))
        throw std::logic_error("cLuaMidiProcessor: the script object has no class table");
    lua_pushstring(fState, "proc");
    lua_rawget(fState, -2);
    if (!lua_isfunction(fState, -1))
        throw std::logic_error("cLuaMidiProcessor: the class table has no proc");
    lua_pushlightuserdata(fState, this);
    lua_pushvalue(fState, -4); // cpp
    lua_pushcclosure(fState, &fastProc, 3);
    lua_pushstring(fState, "proc");
    lua_insert(fState, -2);
    lua_rawset(fState, -3);
}

int cLuaMidiProcessor::fastProc(lua_State* ioState)
{
    constexpr int kArguments = 7; // cpp, name, time, status, data1, data2, spare
    if (lua_gettop(ioState) == kArguments && lua_rawequal(ioState, 1, lua_upvalueindex(3)) &&
        lua_type(ioState, 2) == LUA_TSTRING)
    {
        std::size_t length = 0;
        const char* name = lua_tolstring(ioState, 2, &length);
        bool numbers = length == 13 && std::memcmp(name, "pushMidiEvent", 13) == 0;
        for (int i = 3; numbers && i <= kArguments; ++i)
            numbers = lua_type(ioState, i) == LUA_TNUMBER;
        if (numbers)
        {
            auto* block = static_cast<cLuaMidiProcessor*>(lua_touserdata(ioState, lua_upvalueindex(2)));
            auto value = [ioState](int iIndex) {
                return scriptInteger(Diluculum::LuaValue(static_cast<double>(lua_tonumber(ioState, iIndex))));
            };
            block->pushEvent(value(3), value(4), value(5), value(6), value(7));
            return 0;
        }
    }
    lua_pushvalue(ioState, lua_upvalueindex(1));
    lua_insert(ioState, 1);
    lua_call(ioState, lua_gettop(ioState) - 1, LUA_MULTRET);
    return lua_gettop(ioState);
}

void cLuaMidiProcessor::countHook(lua_State* ioState, lua_Debug*)
{
    cLuaMidiProcessor* block = blockOf(ioState);
    if (block == nullptr)
        return;
    block->fInstructionsLeft -= kHookInterval;
    if (block->fInstructionsLeft >= 0)
        return;
    lua_sethook(ioState, &countHook, LUA_MASKCOUNT, 1);
    luaL_error(ioState, "%s", kRunawayMessage);
}

void cLuaMidiProcessor::prepare(float iSampleRate)
{
    abcMidiFilter::prepare(iSampleRate);
    if (fOutputEvents.capacity() < static_cast<std::size_t>(kReservedOutput))
        fOutputEvents.reserve(kReservedOutput);
}

void cLuaMidiProcessor::pushEvent(int32_t iTime, int32_t iStatus, int32_t iData1, int32_t iData2, int32_t iSpare)
{
    PlugWrap::cMidiEvent event;
    if (!PlugWrap::packScriptMidiEvent(std::clamp(iTime, -1, kBatchFrames - 1), iStatus, iData1, iData2, iSpare,
                                       event))
        return;
    appendWithinReserve(fOutputEvents, event, fDroppedEvents);
}

void cLuaMidiProcessor::proc(const std::string& iName, const Diluculum::LuaValueList& iArgs,
                             Diluculum::LuaValueList&)
{
    if (iName != "pushMidiEvent")
        PEVREL_THROW(std::runtime_error("No such proc: " + iName));
    // iArgs[0] is the name.
    pushEvent(scriptInteger(argumentAt(iArgs, 1)), scriptInteger(argumentAt(iArgs, 2)),
              scriptInteger(argumentAt(iArgs, 3)), scriptInteger(argumentAt(iArgs, 4)),
              scriptInteger(argumentAt(iArgs, 5)));
}

void cLuaMidiProcessor::objectChanged(int32_t iObjectId, int32_t iUserId)
{
    if (iUserId == 0 && iObjectId == fTimeStampId)
        wake(0, toIntSaturated(getModel()->getFloat(iObjectId)));
}

void cLuaMidiProcessor::processMidiFilter(cMidiEventBatch& iInput)
{
    if (fState == nullptr)
        return;
    fInstructionsLeft = kInstructionsPerBatch;
    lua_sethook(fState, &countHook, LUA_MASKCOUNT, kHookInterval);
    try
    {
        fScript->sendNotifications(0.0f, false);
    }
    catch (const std::exception& error)
    {
        failBatch("cLuaMidiProcessor process exception: ", error.what());
        return;
    }
    catch (...)
    {
        failBatch("cLuaMidiProcessor processunknown exception: ", nullptr);
        return;
    }
    Diluculum::cStackGuard guard(fState);
    if (!lua_checkstack(fState, 8))
    {
        failBatch("cLuaMidiProcessor process exception: ", "Lua stack overflow");
        return;
    }
    for (int32_t i = 0; i < iInput.fCount; ++i)
    {
        const PlugWrap::cMidiEvent& event = iInput.fEvents[i];
        Diluculum::rawGetGlobal(fState, "process");
        lua_pushnumber(fState, event.fTime);
        lua_pushnumber(fState, event.fStatus);
        lua_pushnumber(fState, event.fData1);
        lua_pushnumber(fState, event.fData2);
        lua_pushnumber(fState, event.fFourth);
        if (lua_pcall(fState, 5, 0, 0) != 0)
        {
            const char* message = lua_tostring(fState, -1);
            failBatch("cLuaMidiProcessor process exception: ",
                      message != nullptr ? message : "Sorry, there is no additional information about this error.");
            lua_pop(fState, 1);
            break;
        }
    }
    keepArenaRoom();
}

int cLuaMidiProcessor::collect(lua_State* ioState)
{
    lua_gc(ioState, LUA_GCCOLLECT, 0);
    return 0;
}

void cLuaMidiProcessor::keepArenaRoom() noexcept
{
    // The incremental collector follows allocation; this only catches a
    // state that crept up near the end of its pool: one full cycle (whose
    // time the pool's size bounds), not again before it grew further.
    const std::size_t used = fArena->getUsedBytes();
    const std::size_t capacity = fArena->getCapacity();
    if (used < capacity / 4 * 3 || used < fUsedAfterCollect + capacity / 16)
        return;
    if (lua_cpcall(fState, &collect, nullptr) != 0)
        lua_pop(fState, 1); // a __gc that failed: the cycle still ran
    fUsedAfterCollect = fArena->getUsedBytes();
}

void cLuaMidiProcessor::failBatch(const char* iHead, const char* iMessage) noexcept
{
    ++fFailedBatches;
    if (iMessage != nullptr)
        std::snprintf(fText, sizeof(fText), "%s%s  %s", iHead, fName.c_str(), iMessage);
    else
        std::snprintf(fText, sizeof(fText), "%s%s", iHead, fName.c_str());
    if (std::strcmp(fText, fLastPosted) == 0)
        return;
    if (fPendingAlert->post(fText, ""))
        std::memcpy(fLastPosted, fText, sizeof(fText));
}

std::shared_ptr<iBlock> createLuaMidiProcessorBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cLuaMidiProcessor>("createLuaMidiProcessorBlock", iInfo);
}

void registerScriptedMidiBlocks(cBlockFactory& ioFactory)
{
    ioFactory.registerClass("cLuaMidiProcessor", &createLuaMidiProcessorBlock);
}

} // namespace Block
