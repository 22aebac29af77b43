// The script functions of a knob's automation gesture: begin, set and end
// editing a parameter, passed to the instance, which tells the host.
#include "GUI/GUIScriptFunctions.h"
#include "GUI/LuaGGUIWindow.h"
#include "Instance/InstanceInterfaces.h"

using Diluculum::LuaValueList;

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
