#pragma once
// "cMidiFilterMap": the drum note-mapping filter in the audio path, in front
// of the kit-piece sampler. Its parameters are model keys under the block's
// prefix (cMidiFilterMapWithModel); its arguments text is the stroke-type
// table. The filter's clock runs on across batches in which nobody pulled the
// block (the pedal window must not stall), and every note the filter makes
// (chick, splash, choke) is followed by its note-off one sample later.
//
// Built on the booting thread; processMidi runs on the audio thread, applies
// the queued parameter changes there, and never allocates: the output holds
// two events per reserved input event, further events are dropped and counted.
#include <cstdint>
#include <memory>

#include "BlockMidiProcessing/MidiFilterMapWithModel.h"
#include "BlockSystem/Block.h"

namespace Block {

class cMidiFilterMapBlock : public abcMidiFilter
{
public:
    explicit cMidiFilterMapBlock(const cConstructInfo& iInfo);
    ~cMidiFilterMapBlock() override;

    void prepare(float iSampleRate) override;
    void processMidiFilter(cMidiEventBatch& iInput) override;

    cMidiFilterMapWithModel& getFilterMap() { return fFilterMap; }
    /// Events that found no room in the output.
    int64_t getDroppedEvents() const { return fDroppedEvents; }

private:
    void emit(const PlugWrap::cMidiEvent& iEvent);

    cMidiFilterMapWithModel fFilterMap;
    tTick fLastFilterTick = 0;
    int64_t fDroppedEvents = 0;
};

std::shared_ptr<iBlock> createMidiFilterMapBlock(const cConstructInfo& iInfo);

} // namespace Block
