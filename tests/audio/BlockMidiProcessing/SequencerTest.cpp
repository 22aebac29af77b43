#include <gtest/gtest.h>

#include <vector>

#include "BlockMidiProcessing/Sequencer.h"
#include "MidiTestSupport.h"

namespace {

using MidiTest::midi;
using PlugWrap::cMidiEvent;

/// A playing, looped owner. With iRuns it records every pushEvents call;
/// without, it takes the default (one pushEvent per event).
class cOwner : public Block::iModelTransfer
{
public:
    explicit cOwner(bool iRuns) : fRuns(iRuns) {}
    void getTransportState(Block::sTransportState& oState) override
    {
        oState.fPlay = true;
        oState.fLooped = true;
        oState.fPositionChanged = true;
        oState.fPosition = 0;
    }
    void getSlotData(int, Block::sSlotRecord&) override {}
    void setTransportState(const Block::sTransportState&) override {}
    void pushEvent(const cMidiEvent& iEvent) override { fEvents.push_back(iEvent); }
    void pushEvents(const cMidiEvent* iEvents, int32_t iCount, int32_t iTime) override
    {
        if (!fRuns)
        {
            iModelTransfer::pushEvents(iEvents, iCount, iTime);
            return;
        }
        fRunSizes.push_back(iCount);
        for (int32_t i = 0; i < iCount; ++i)
        {
            cMidiEvent event = iEvents[i];
            event.fTime = iTime;
            fEvents.push_back(event);
        }
    }

    const bool fRuns;
    std::vector<cMidiEvent> fEvents;
    std::vector<int32_t> fRunSizes;
};

TEST(Sequencer, EventsOneStepPassesArriveTogetherAtTheirShareOfTheBatch)
{
    // Three events on tick 0, one on 3, one on 5 and one on 64 (the next
    // batch's first tick): 64 ticks over 32 frames put tick t at frame t / 2.
    const std::vector<cMidiEvent> slot = {midi(0, 0x90, 1, 1), midi(0, 0x90, 2, 1), midi(0, 0x90, 3, 1),
                                          midi(3, 0x90, 4, 1), midi(5, 0x90, 5, 1), midi(64, 0x90, 6, 1)};
    const std::vector<cMidiEvent> expected = {midi(0, 0x90, 1, 1), midi(0, 0x90, 2, 1), midi(0, 0x90, 3, 1),
                                              midi(1, 0x90, 4, 1), midi(2, 0x90, 5, 1)};
    for (const bool runs : {false, true})
    {
        SCOPED_TRACE(runs ? "pushEvents" : "pushEvent");
        cOwner owner(runs);
        Block::cAESequencer sequencer;
        sequencer.setOwner(&owner);
        sequencer.sizeSlots(1);
        Block::sSlotRecord& record = sequencer.slot(0);
        record.fLength = 100;
        record.fEventCount = static_cast<int32_t>(slot.size());
        record.fEvents = slot.data();
        sequencer.readTransport();
        sequencer.InternalDriveSequencer(0, 32, 0, 64);
        ASSERT_EQ(owner.fEvents.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_TRUE(MidiTest::sameEvent(owner.fEvents[i], expected[i])) << i;
        if (runs)
            EXPECT_EQ(owner.fRunSizes, (std::vector<int32_t>{3, 1, 1}));
        EXPECT_EQ(sequencer.getPosition(), 64);
    }
}

} // namespace
