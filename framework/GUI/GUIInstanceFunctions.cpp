// The script functions over the models of every plug-in instance in the
// process: read one object in all of them, set it in all of them, and merge
// the MIDI rows of all of them into this instance's row.
//
// Threads: the message thread. The store list's own lock keeps instances
// from joining or leaving during one all-stores operation; values may change
// under other instances' threads at any time.
#include "GUI/GUIScriptFunctions.h"
#include "GUI/LuaGGUIWindow.h"
#include "MidiFile/MidiFile.h"
#include "MidiFile/MidiStreams.h"
#include "LogUtils/Trace.h"

#include <stdexcept>
#include <string>
#include <vector>

using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using Diluculum::LuaValueMap;

namespace {

constexpr const char* kRootPointerName = "AudioRootPtr";

/// The id of the name in the window's model; a name it lacks has nothing to
/// match in other instances, so the call fails before reading any of them.
int32_t requireObject(Model::iStore& ioModel, const LuaValue& iName)
{
    const std::string& name = iName.asString();
    const int32_t id = ioModel.nameToId(name.c_str());
    if (id < 0)
        PEVREL_THROW(std::runtime_error("No such model object: " + name));
    return id;
}

/// True for the objects the swap protocols hand blocks and wave data through
/// (and their acknowledgement counts): their bytes are addresses inside one
/// instance, and another instance's engine or sample player would adopt them.
bool isSwapObject(cLuaGGUIWindow& ioWindow, Model::iStore& ioModel, int32_t iId, const std::string& iName)
{
    if (iName == kRootPointerName || iName == std::string(kRootPointerName) + "Count")
        return true;
    for (const auto& [countId, record] : ioWindow.getWaveSwaps())
        if (iId == countId || iId == record.fPointerId)
            return true;
    // A wave pointer of another window still has its readers bound here.
    return countWaveReaders(ioModel, iId) > 0;
}

void getFromAllInstances(cLuaGGUIWindow& ioWindow, const LuaValueList& iArgs, LuaValueList& oResults)
{
    Model::iStore& model = *ioWindow.getModel();
    const int32_t id = requireObject(model, scriptArgument(iArgs, 1));
    LuaValueMap values;
    if (model.getType(id) == Model::kTypeString)
    {
        std::vector<std::string> texts;
        model.getStringFromAllStores(id, texts);
        for (size_t k = 0; k < texts.size(); ++k)
            values[LuaValue(static_cast<double>(k + 1))] = LuaValue(texts[k]);
    }
    else
    {
        std::vector<float> numbers;
        model.getFloatFromAllStores(id, numbers);
        for (size_t k = 0; k < numbers.size(); ++k)
            values[LuaValue(static_cast<double>(k + 1))] = LuaValue(numbers[k]);
    }
    oResults.emplace_back(std::move(values));
}

void setInAllInstances(cLuaGGUIWindow& ioWindow, const LuaValueList& iArgs, LuaValueList&)
{
    Model::iStore& model = *ioWindow.getModel();
    const LuaValue& name = scriptArgument(iArgs, 1);
    const int32_t id = requireObject(model, name);
    if (isSwapObject(ioWindow, model, id, name.asString()))
        PEVREL_THROW(std::runtime_error("setInAllInstances: " + name.asString() + " belongs to one instance"));
    const LuaValue& value = scriptArgument(iArgs, 2);
    if (value.type() == Diluculum::kLuaString)
        model.setStringInAllStores(id, value.asString().c_str());
    else
        model.setFloatInAllStores(id, static_cast<float>(value.asNumber()));
}

void mergeMidiOfAllPlugInstances(cLuaGGUIWindow& ioWindow, const LuaValueList& iArgs, LuaValueList& oResults)
{
    Model::iStore& model = *ioWindow.getModel();
    const int32_t id = requireObject(model, scriptArgument(iArgs, 1));
    const int32_t count = model.getStoreCount();
    if (count >= 2)
    {
        std::vector<std::string> texts;
        model.getStringFromAllStores(id, texts);
        cMidiFile merged;
        for (const std::string& text : texts)
        {
            if (text.empty())
                continue;
            cMidiFile file;
            cMidiParserReadTextMem source(text.c_str());
            readMidiFile(file, source);
            if (merged.fTracks.empty())
                merged = file;
            else
                appendTracks(merged, file);
        }
        mergeTracks(merged, 0xffff, true);
        if (!merged.fTracks.empty())
        {
            std::vector<char> hex;
            cMidiParserWriteTextMem sink(hex);
            writeMidiFile(merged, &sink, 0);
            hex.push_back('\0');
            model.setString(id, hex.data(), static_cast<int32_t>(hex.size()));
        }
    }
    oResults.emplace_back(count);
}

} // namespace

void registerInstanceFunctions(cLuaGGUIWindow& ioWindow)
{
    cLuaGGUIWindow* window = &ioWindow;
    ioWindow.addScriptFunction("getFromAllInstances", [window](const LuaValueList& iArgs, LuaValueList& oResults) {
        getFromAllInstances(*window, iArgs, oResults);
    });
    ioWindow.addScriptFunction("setInAllInstances", [window](const LuaValueList& iArgs, LuaValueList& oResults) {
        setInAllInstances(*window, iArgs, oResults);
    });
    ioWindow.addScriptFunction("mergeMidiOfAllPlugInstances",
                               [window](const LuaValueList& iArgs, LuaValueList& oResults) {
                                   mergeMidiOfAllPlugInstances(*window, iArgs, oResults);
                               });
}
