#pragma once
// An instance fixture whose product tree is the demo product as the
// repository holds it, with the scripted editor installed.
#include "../../framework/Instance/InstanceFixture.h"
#include "DemoProductFiles.h"
#include "GUI/GGUI.h"

namespace PlugWrapTest {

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
