#pragma once
// An instance fixture whose product tree is the demo product as the
// repository holds it, with the scripted editor installed; and the same
// with the demo booted in the AAX host stand-in.
#include "../../framework/Instance/InstanceFixture.h"
#include "../Idle/ManualIdleDriver.h"
#include "DemoProductFiles.h"
#include "GUI/GGUI.h"
#include "Instance/PevrelInstance.h"
#include "Model/StoreImpl.h"
#include "PlugWrap/HostStandIn/AaxHostStandIn.h"
#include "PlugWrap/Idle/IdleHandler.h"
#include "PlugWrap/JUCE/JuceWrapFilter.h"
#include "Plugin/PluginComposition.h"

#include <juce_core/juce_core.h>

#include <map>
#include <string>

namespace PlugWrapTest {

/// The members of a saved state chunk ("PEVR", then name and value as
/// NUL-terminated text for each member).
inline std::map<std::string, std::string> stateMembers(const juce::MemoryBlock& iSaved)
{
    const char* bytes = static_cast<const char*>(iSaved.getData());
    std::map<std::string, std::string> members;
    for (std::size_t at = 4; at < iSaved.getSize();)
    {
        const std::string name(bytes + at);
        at += name.size() + 1;
        const std::string value(bytes + at);
        at += value.size() + 1;
        members[name] = value;
    }
    return members;
}

/// A saved state chunk with the members named in iMembers given those
/// values.
inline juce::MemoryBlock stateWithMembers(const juce::MemoryBlock& iSaved,
                                          const std::map<std::string, std::string>& iMembers)
{
    std::map<std::string, std::string> members = stateMembers(iSaved);
    for (const auto& [name, value] : iMembers)
        members[name] = value;
    std::string chunk = "PEVR";
    for (const auto& [name, value] : members)
        chunk += name + '\0' + value + '\0';
    return juce::MemoryBlock(chunk.data(), chunk.size());
}

class DemoProductFixture : public InstanceTest::InstanceFixture
{
protected:
    void SetUp() override
    {
        InstanceTest::InstanceFixture::SetUp();
        installScriptedGUI();
        for (const auto& [path, text] : demoProductFiles())
            writeApp(path, text);
        removeApp("Boot.lua"); // the fixture's; the demo has none
    }
};

/// The demo product in the AAX host stand-in over the framework's instance,
/// its idle timers driven by the test.
class DemoHostFixture : public DemoProductFixture
{
protected:
    void TearDown() override
    {
        fHost.destroy();
        InstanceTest::InstanceFixture::TearDown();
    }

    /// A new filter (the one before destroyed), not prepared.
    JuceWrapFilter& bootFilter()
    {
        fHost.destroy();
        EXPECT_TRUE(fHost.create([this] { return new JuceWrapFilter(frameworkRebootServices(), fIdle); }));
        return filter();
    }
    JuceWrapFilter& filter() { return static_cast<JuceWrapFilter&>(fHost.processor()); }
    cPevrelInstance& instance()
    {
        auto* proxy = static_cast<cPlugWrapRebootProxy*>(filter().getPlug());
        return *dynamic_cast<cPevrelInstance*>(proxy->getInstance());
    }
    Model::cStore& store() { return static_cast<Model::cStore&>(*instance().getModel()); }
    /// The host index of the parameter; a failure (and 0) without one.
    int indexOf(const std::string& iName)
    {
        for (int i = 0; i < fHost.paramCount(); ++i)
            if (fHost.paramName(i).toStdString() == iName)
                return i;
        ADD_FAILURE() << "no parameter " << iName;
        return 0;
    }

    cManualIdleDriver fDriver;
    PlugWrap::cIdleHandler fIdle{fDriver};
    PlugWrap::cAaxHostStandIn fHost;
};

} // namespace PlugWrapTest
