/*
 * Moves a model set between the model, script tables, preset text and the web as a map from name
 * to text value. Both ways of loading, setState and loadPreset, build the complete map first and
 * end in applyState, which puts the gestures around the write and keeps swap objects out of it.
 * Both exports and getState read through readState, and the set defaults to kStateSet wherever a
 * script can leave it out. registerStateFunctions ties these steps to the window's script names,
 * and the window must outlive the functions it holds because they keep a plain pointer to it.
 */
#include "GUI/GUIStateFunctions.h"

#include "GUI/GUICloudFunctions.h"
#include "GUI/GUIScriptFunctions.h"
#include "GUI/LuaGGUIWindow.h"
#include "Instance/PlugState.h"
#include "LogUtils/Trace.h"
#include "Model/ModelVector.h"
#include "Resources/Globals/PevrelGlobals.h"
#include "System/Alert.h"

using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using Diluculum::LuaValueMap;

PlugWrap::tPlugState parsePresetText(const std::string& iText)
{
    PlugWrap::tPlugState state;
    forEachTextRow(iText, [&state](const std::string& iName, const std::string& iValue) { state[iName] = iValue; });
    return state;
}

// An entry Cutoff with value 0.5 becomes the row Cutoff,"0.5" and an empty map gives an empty
// text.
std::string makePresetRows(const PlugWrap::tPlugState& iState)
{
    std::string rows;
    for (const auto& [name, value] : iState)
        rows += name + ",\"" + value + "\"\n";
    return rows;
}

namespace {

const char* const kStateSet = "Set_State";

/// Applies the map to the set, leaving the swap protocol's objects alone.
/// Every member is written inside an automation gesture of the instance, so
/// the host hears each host parameter the state changes once, as an edit it
/// records, and its display follows the loaded values (the instance ignores
/// members that are no host parameters).
void applyState(cLuaGGUIWindow& ioWindow, const PlugWrap::tPlugState& iState, const std::string& iSetName)
{
    Model::iStore& model = *ioWindow.getModel();
    const int32_t rootPointer = model.nameToId("AudioRootPtr");
    const int32_t rootCount = model.nameToId("AudioRootPtrCount");
    const tWaveSwapRecords& waves = ioWindow.getWaveSwaps();
    std::vector<int32_t> members;
    iPevrelInstance* instance = ioWindow.getInstance();
    const int32_t setId = model.nameToId(iSetName.c_str());
    // Without an instance, or when the set name is unknown, the member list stays empty. Both
    // gesture loops then do nothing, while setPlugState is still called.
    if (instance != nullptr && setId >= 0)
        Model::readModelIntVector(model, setId, members);
    // All gestures open before the first value is written, so no member changes outside its own
    // gesture.
    for (const int32_t id : members)
        instance->beginEditAutomationParam(id);
    auto endGestures = [&] {
        for (const int32_t id : members)
            instance->endEditAutomationParam(id);
    };
    try
    {
        setPlugState(model, iState, iSetName, [&](int32_t iId) {
            // The records are keyed by count id, so the lookup catches the counts only. The
            // pointer ids sit inside the records and need the loop below.
            bool swapObject = iId == rootPointer || iId == rootCount || waves.count(iId) != 0;
            for (const auto& entry : waves)
                swapObject = swapObject || entry.second.fPointerId == iId;
            if (swapObject)
                tracePrintf("state left out swap object %s", model.getName(iId));
            return swapObject;
        });
    }
    catch (...)
    {
        // A failed load must still close the gestures opened above, or the host would go on seeing
        // these parameters as being edited. The error then travels on to the script.
        endGestures();
        throw;
    }
    endGestures();
}

PlugWrap::tPlugState readState(cLuaGGUIWindow& ioWindow, const std::string& iSetName)
{
    PlugWrap::tPlugState state;
    getPlugState(*ioWindow.getModel(), state, iSetName);
    return state;
}

void getState(cLuaGGUIWindow& ioWindow, const LuaValueList& iArgs, LuaValueList& oResults)
{
    // The list includes the function name at position 0, so a size of 1 means the script gave no
    // set name.
    const std::string setName = iArgs.size() > 1 ? scriptArgument(iArgs, 1).asString() : std::string(kStateSet);
    LuaValueMap table;
    // A set that names no object reads as empty rather than failing the script.
    if (ioWindow.getModel()->nameToId(setName.c_str()) >= 0)
        for (const auto& [name, value] : readState(ioWindow, setName))
            table[LuaValue(name)] = LuaValue(value);
    oResults.emplace_back(std::move(table));
}

void setState(cLuaGGUIWindow& ioWindow, const LuaValueList& iArgs)
{
    const LuaValueMap& table = scriptArgument(iArgs, 1).asTable();
    const std::string setName = iArgs.size() > 2 ? scriptArgument(iArgs, 2).asString() : std::string(kStateSet);
    PlugWrap::tPlugState state;
    // Keys and values must all be strings. The whole table is converted before applyState runs, so
    // a wrong entry fails the call while the model is still unchanged.
    for (const auto& [key, value] : table)
        state[key.asString()] = value.asString();
    applyState(ioWindow, state, setName);
}

void loadPreset(cLuaGGUIWindow& ioWindow, const LuaValueList& iArgs)
{
    const std::string& address = scriptArgument(iArgs, 1).asString();
    // The end points are read again at each call, so a change to them takes effect without
    // reopening the window.
    const sWebEndpoints endpoints = readWebEndpoints(*getPevrelGlobals());
    // The client turns blanks into %20 and "+" into %2B before sending.
    applyState(ioWindow, parsePresetText(postUrlEncoded(address, {}, endpoints)), kStateSet);
}

void savePreset(cLuaGGUIWindow& ioWindow)
{
    const PlugWrap::tPlugState state = readState(ioWindow, kStateSet);
    Model::iStore& model = *ioWindow.getModel();
    std::string typeName;
    // A model without PresetTypeName throws here, before anything is posted.
    model.getString(Model::nameToIdOrThrow(model, "PresetTypeName"), typeName);
    const sWebEndpoints endpoints = readWebEndpoints(*getPevrelGlobals());
    postUrlEncoded(endpoints.fPresetUpload, {{"resourcetype", typeName}, {"data", makePresetRows(state)}}, endpoints);
}

void dumpState(cLuaGGUIWindow& ioWindow)
{
    std::string text;
    for (const auto& [name, value] : readState(ioWindow, kStateSet))
        text += name + " = \"" + value + "\"\n";
    getPevrelGlobals()->saveTextResource("user", "Settings/StateDump.txt", false, text, false);
}

} // namespace

void registerStateFunctions(cLuaGGUIWindow& ioWindow)
{
    cLuaGGUIWindow* window = &ioWindow;
    ioWindow.addScriptFunction("getState", [window](const LuaValueList& iArgs, LuaValueList& oResults) {
        getState(*window, iArgs, oResults);
    });
    ioWindow.addScriptFunction("setState", [window](const LuaValueList& iArgs, LuaValueList&) {
        setState(*window, iArgs);
    });
    ioWindow.addScriptFunction("listPresets", [](const LuaValueList&, LuaValueList& oResults) {
        showAlert("deprecated");
        // The empty table keeps scripts that walk through the result working.
        oResults.emplace_back(LuaValueMap());
    });
    ioWindow.addScriptFunction("loadPreset", [window](const LuaValueList& iArgs, LuaValueList&) {
        loadPreset(*window, iArgs);
    });
    ioWindow.addScriptFunction("savePreset", [window](const LuaValueList&, LuaValueList&) { savePreset(*window); });
    ioWindow.addScriptFunction("dumpState", [window](const LuaValueList&, LuaValueList&) { dumpState(*window); });
}
