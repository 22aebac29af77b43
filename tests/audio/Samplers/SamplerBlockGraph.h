#pragma once
// The generator blocks' test graph: blocks made by factory name with the
// sampler classes registered, a test MIDI source feeding "inMidi", the
// block's "out" wired to the root's "outAudio", and batches run as the engine
// runs them. Sample rows come from PevrelTest::cSampleRowWriter.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "../BlockSystem/Blocks/RoutingTestSupport.h"
#include "BlockSystem/BlockFactory.h"
#include "Samplers/SamplerBlocks.h"

namespace SamplerTest {

using BlockTest::midi;
using tEvents = std::vector<PlugWrap::cMidiEvent>;

class SamplerGraph : public RoutingTest::Graph
{
protected:
    void SetUp() override
    {
        Graph::SetUp();
        Block::registerSamplerBlocks(fFactory);
    }

    /// Makes a block by factory name, adds it to the root and wires its
    /// "out" to the root's "outAudio" (and the one test MIDI source to its
    /// "inMidi" when asked).
    template <class tBlock>
    std::shared_ptr<tBlock> make(const std::string& iName, const std::string& iClass, const std::string& iPrefix,
                                 bool iWithMidi)
    {
        auto block = fFactory.create(info(iName, iClass, "", iPrefix));
        auto typed = std::dynamic_pointer_cast<tBlock>(block);
        EXPECT_NE(typed, nullptr) << iClass;
        fRoot->addBlock(iName, block);
        if (iWithMidi)
        {
            if (!fMidi)
            {
                fMidi = std::make_shared<BlockTest::cTestMidiSource>(info("midi", "cTestMidiSource", ""));
                fRoot->addBlock("midi", fMidi);
            }
            fRoot->connect("midi.outMidi", iName + ".inMidi");
        }
        fRoot->connect(iName + ".out", "outAudio");
        return typed;
    }

    /// The next batch: queued model changes delivered, the events sent (a
    /// source wakes its consumer only when it has some), "outAudio" pulled.
    void run(const tEvents& iEvents = {})
    {
        fTick += Block::kBatchFrames;
        startBatch(fTick);
        if (fMidi && !iEvents.empty())
            fMidi->send(iEvents, fTick);
        else if (fMidi)
            fMidi->fEvents.clear();
        BlockTest::pull(rootPort("outAudio"), fOut, fTick);
    }

    /// A batch with a controller event no generator block acts on: it wakes
    /// a block whose silent output went to sleep.
    void wakeAndRun() { run({midi(0, 0xB0, 120, 0)}); }

    /// The batch's samples of a channel, gain applied (zeros when silent).
    std::vector<float> samples(int iChannel) const
    {
        std::vector<float> out(Block::kBatchFrames);
        for (int k = 0; k < Block::kBatchFrames; ++k)
            out[static_cast<std::size_t>(k)] = at(fOut, iChannel, k);
        return out;
    }

    /// True when every sample of the batch is finite and no denormal.
    bool isClean() const
    {
        if (fOut.isSilent())
            return true;
        for (int c = 0; c < fOut.getChannelCount(); ++c)
            for (int k = 0; k < Block::kBatchFrames; ++k)
            {
                const float x = fOut.channel(c)[k];
                if (!std::isfinite(x) || std::fpclassify(x) == FP_SUBNORMAL)
                    return false;
            }
        return true;
    }

    Block::cBlockFactory fFactory;
    std::shared_ptr<BlockTest::cTestMidiSource> fMidi;
    int fTick = 0;
};

} // namespace SamplerTest
