#pragma once
// The MIDI blocks' test graph: MIDI blocks made by factory name, test MIDI
// sources feeding them and model rows written as the GUI writes them.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../BlockSystem/Blocks/RoutingTestSupport.h"
#include "BlockMidiProcessing/MidiBlocks.h"
#include "BlockSystem/BlockFactory.h"

namespace MidiTest {

using BlockTest::midi;

/// The routing graph harness with a factory that knows the MIDI blocks.
class MidiGraph : public RoutingTest::Graph
{
protected:
    void SetUp() override
    {
        Graph::SetUp();
        Block::registerMidiBlocks(fFactory);
    }

    /// The host transport keys a player reads, all 0 (stopped, no tempo).
    void zeroHostKeys()
    {
        for (const char* key : {"HostTempo", "HostIsPlaying", "HostResyncPosition", "HostPosition",
                                "HostFirstBeatOffset", "TimeStamp"})
            set(key, 0.0f);
    }

    /// A store of iCapacity objects in place of the harness's, before any
    /// block is made (the MIDI tool's key feedback alone takes 4096 keys).
    void useStoreOf(int32_t iCapacity)
    {
        fStore = Model::createStore(iCapacity);
        fFirst = fStore->createObserverHandle(nullptr, false);
        fSecond = fStore->createObserverHandle(nullptr, false);
    }

    /// Makes a block by factory name and adds it to the root.
    template <class tBlock>
    std::shared_ptr<tBlock> make(const std::string& iName, const std::string& iClass,
                                 const std::string& iArguments = "", const std::string& iPrefix = "")
    {
        auto block = fFactory.create(info(iName, iClass, iArguments, iPrefix));
        auto typed = std::dynamic_pointer_cast<tBlock>(block);
        EXPECT_NE(typed, nullptr) << iClass;
        fRoot->addBlock(iName, block);
        return typed;
    }

    std::shared_ptr<BlockTest::cTestMidiSource> midiSource(const std::string& iName)
    {
        auto block = std::make_shared<BlockTest::cTestMidiSource>(info(iName, "cTestMidiSource", ""));
        fRoot->addBlock(iName, block);
        return block;
    }

    /// The block's output for the tick.
    static std::vector<PlugWrap::cMidiEvent> pullMidi(Block::iProcessor& iBlock, Block::tTick iTick)
    {
        Block::cMidiEventBatch batch;
        batch.fTick = iTick;
        iBlock.processMidi(Block::kFirstOutputPortId, batch);
        return std::vector<PlugWrap::cMidiEvent>(batch.fEvents, batch.fEvents + batch.fCount);
    }

    /// The next batch: queued changes delivered, the input sent, the block pulled.
    std::vector<PlugWrap::cMidiEvent> runBatch(BlockTest::cTestMidiSource& ioSource, Block::iProcessor& iBlock,
                                               const std::vector<PlugWrap::cMidiEvent>& iInput)
    {
        fTick += Block::kBatchFrames;
        startBatch(fTick);
        ioSource.send(iInput, fTick);
        return pullMidi(iBlock, fTick);
    }

    void setRow(const std::string& iKey, const void* iBytes, int iLength)
    {
        const int32_t id = fStore->nameToId(iKey.c_str());
        ASSERT_GE(id, 0) << iKey;
        fStore->setString(id, static_cast<const char*>(iBytes), iLength);
    }

    Block::cBlockFactory fFactory;
    Block::tTick fTick = 0;
};

inline bool sameEvent(const PlugWrap::cMidiEvent& iA, const PlugWrap::cMidiEvent& iB)
{
    return iA.fTime == iB.fTime && iA.fStatus == iB.fStatus && iA.fData1 == iB.fData1 && iA.fData2 == iB.fData2;
}

/// Events as "time status(hex) data1 data2" items, to compare whole outputs.
inline std::string eventsText(const std::vector<PlugWrap::cMidiEvent>& iEvents)
{
    std::string out;
    char item[32];
    for (const PlugWrap::cMidiEvent& e : iEvents)
    {
        std::snprintf(item, sizeof(item), "%s%d %02X %d %d", out.empty() ? "" : ", ", e.fTime, e.fStatus, e.fData1,
                      e.fData2);
        out += item;
    }
    return out;
}

} // namespace MidiTest
