#pragma once
// An instance fixture whose product tree is the demo product as the
// repository holds it, with the scripted editor installed.
#include "../../framework/Instance/InstanceFixture.h"
#include "DemoProductFiles.h"
#include "GUI/GGUI.h"

#include <juce_core/juce_core.h>

#include <map>
#include <string>

namespace PlugWrapTest {

/// A saved state chunk ("PEVR", then name and value as NUL-terminated text
/// for each member) with the members named in iMembers given those values.
inline juce::MemoryBlock stateWithMembers(const juce::MemoryBlock& iSaved,
                                          const std::map<std::string, std::string>& iMembers)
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

} // namespace PlugWrapTest
