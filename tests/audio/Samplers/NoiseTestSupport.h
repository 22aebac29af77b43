#pragma once
// Fixtures for the noise blocks: one-layer noise stacks over test sources
// (through a manager of named sources and the real stack parser), and a graph
// of the block between a known signal and the root's output.
#include <memory>
#include <string>

#include "../BlockSystem/Blocks/RoutingTestSupport.h"
#include "../SampleStacks/StackTestSupport.h"
#include "FakeSampleSource.h"
#include "SampleStacks/Stack.h"
#include "Samplers/SamplerBlocks.h"

namespace SamplerTest {

/// A one-layer stack whose only sample is the named source (with the close
/// microphone's code at position 11 of its name, where short names keep it).
inline std::shared_ptr<iMultiSample> makeNoiseStack(const std::shared_ptr<StackTest::cNamedSampleManager>& iManager,
                                                    const std::string& iSampleName)
{
    const std::string text = "Version 4\n\nProduct 1\n\nPitch 1\nLayers\n1\t10\n\n\n1\t10\n\n\n0\n --- Layer 1 ---\n0\t\t\t\t" +
                             iSampleName + ".wav\n";
    return CreateStack("noise", text, 1, 4.0f, 0, iManager);
}

/// A source name with the close code where stacks look for it.
inline std::string noiseSampleName(int iIndex)
{
    return "noise" + std::to_string(100000 + iIndex) + "CL_rest";
}

class NoiseGraph : public RoutingTest::Graph
{
protected:
    /// A noise source of that index registered with the manager.
    cFakeSource& addNoise(int iIndex, float iRate, std::function<float(int, int32_t)> iFrame,
                          int32_t iLength = 1 << 20)
    {
        auto source = std::make_unique<cFakeSource>(noiseSampleName(iIndex), iLength, iRate, std::move(iFrame));
        cFakeSource& made = *source;
        fManager->add(noiseSampleName(iIndex), std::move(source));
        return made;
    }

    template <class tBlock>
    std::shared_ptr<tBlock> makeSampler(const std::string& iName, const std::string& iClass,
                                        const std::string& iArguments = "", const std::string& iPrefix = "")
    {
        Block::cBlockFactory factory;
        Block::registerSamplerBlocks(factory);
        auto block = std::dynamic_pointer_cast<tBlock>(factory.create(info(iName, iClass, iArguments, iPrefix)));
        EXPECT_NE(block, nullptr) << iClass;
        fRoot->addBlock(iName, block);
        return block;
    }

    std::shared_ptr<StackTest::cNamedSampleManager> fManager = std::make_shared<StackTest::cNamedSampleManager>();
};

/// A noise-like but reproducible frame.
inline float hissFrame(int iChannel, int32_t iFrame)
{
    const double x = std::sin(iFrame * 12.9898 + iChannel * 4.1414) * 43758.5453;
    return static_cast<float>(x - std::floor(x) - 0.5);
}

} // namespace SamplerTest
