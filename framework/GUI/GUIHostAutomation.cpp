// The script functions of host automation: a knob's gesture (begin, set and
// end editing a parameter, passed to the instance, which tells the host), the
// push of every parameter to the host, the wrapper type, and the parameter
// curves a knob shows.
#include "GUI/GUIScriptFunctions.h"
#include "GUI/LuaGGUIWindow.h"
#include "Instance/InstanceInterfaces.h"
#include "LogUtils/Trace.h"

#include <stdexcept>

using Diluculum::LuaValueList;

namespace {

/// The parameter that scaleValue and scaleAndFormatValue read, made on first
/// use by the window's parameter cache (which throws for an unknown name).
Model::cFloatParam& scriptParam(cLuaGGUIWindow& iWindow, const LuaValueList& iArgs)
{
    const std::string& name = scriptArgument(iArgs, 1).asString();
    const std::shared_ptr<Model::iCache>& cache = iWindow.getParamCache();
    if (cache == nullptr)
        PEVREL_THROW(std::runtime_error("No parameter cache for " + name));
    return *cache->getParamByName(name.c_str());
}

} // namespace

void registerAutomationFunctions(cLuaGGUIWindow& ioWindow)
{
    cLuaGGUIWindow* window = &ioWindow;
    ioWindow.addScriptFunction("pushAutomationToHost", [window](const LuaValueList&, LuaValueList&) {
        if (iPevrelInstance* instance = window->getInstance())
            instance->pushAutomationToHost();
    });
    ioWindow.addScriptFunction("getWrapperType", [window](const LuaValueList&, LuaValueList& oResults) {
        iPevrelInstance* instance = window->getInstance();
        oResults.emplace_back(instance != nullptr ? instance->getWrapperType() : std::string("Undefined"));
    });
    // The curve's value is kept in the parameter object and evaluated again
    // only after the window's observer handle delivered a change of the value
    // or of its metadata.
    ioWindow.addScriptFunction("scaleValue", [window](const LuaValueList& iArgs, LuaValueList& oResults) {
        oResults.emplace_back(scriptParam(*window, iArgs).getMappedValue());
    });
    ioWindow.addScriptFunction("scaleAndFormatValue", [window](const LuaValueList& iArgs, LuaValueList& oResults) {
        Model::cFloatParam& param = scriptParam(*window, iArgs);
        oResults.emplace_back(param.getMetaData().formatValue(param.get()));
    });
}

void registerHostAutomationFunctions(cLuaGGUIWindow& ioWindow)
{
    ioWindow.bindMemberFunction("beginEditAutomationParam", &cLuaGGUIWindow::beginEditAutomationParam);
    ioWindow.bindMemberFunction("setEditAutomationParam", &cLuaGGUIWindow::setEditAutomationParam);
    ioWindow.bindMemberFunction("endEditAutomationParam", &cLuaGGUIWindow::endEditAutomationParam);
}

void cLuaGGUIWindow::beginEditAutomationParam(const LuaValueList& iArgs, LuaValueList&)
{
    const int32_t id = fModel->nameToId(scriptArgument(iArgs, 1).asString().c_str());
    if (id >= 0 && fInstance != nullptr)
        fInstance->beginEditAutomationParam(id);
}

void cLuaGGUIWindow::setEditAutomationParam(const LuaValueList& iArgs, LuaValueList&)
{
    const int32_t id = fModel->nameToId(scriptArgument(iArgs, 1).asString().c_str());
    if (id >= 0 && fInstance != nullptr)
        fInstance->setEditAutomationParam(id, fModel->getFloat(id));
}

void cLuaGGUIWindow::endEditAutomationParam(const LuaValueList& iArgs, LuaValueList&)
{
    const int32_t id = fModel->nameToId(scriptArgument(iArgs, 1).asString().c_str());
    if (id >= 0 && fInstance != nullptr)
        fInstance->endEditAutomationParam(id);
}
