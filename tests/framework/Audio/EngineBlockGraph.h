#pragma once
// A routing graph whose blocks come from an engine's own factory (every
// block class a product can name), the engine made once per fixture in a
// folder of its own.
#include <memory>

#include "../../audio/BlockSystem/Blocks/RoutingTestSupport.h"
#include "EngineTestSupport.h"
#include "TempDir.h"

namespace EngineTest {

class EngineBlockGraph : public RoutingTest::Graph
{
protected:
    void SetUp() override
    {
        RoutingTest::Graph::SetUp();
        if (!fEngine)
        {
            fEngine = AudioEngine_createInstance(std::make_shared<cFolderResources>(fDir.path()));
            fFactory = fEngine->getBlockFactory();
        }
    }

    PevrelTest::TempDir fDir;
    std::shared_ptr<iAudioEngine> fEngine;
    std::shared_ptr<Block::cBlockFactory> fFactory;
};

} // namespace EngineTest
