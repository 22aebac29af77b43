#pragma once
// "cMidiTrig": one incoming key fires further notes. Each key 0..126 has a
// list of up to 20 trigger notes; every event that passes is forwarded and
// then repeated once per trigger note of its data byte 1, with that byte
// replaced (note-offs and controllers alike). Scripts set a key's list by
// writing key-trigger records into one of the 128 rows prefix +
// "KeyTrigInjected0" .. "KeyTrigInjected127"; the block applies the last
// record of a row and empties the row.
//
// Rows are written on any thread; the change arrives through the construct
// record's first observer handle and is applied on the audio thread before
// the next processing. The audio path never allocates: the output is reserved
// for a full input repeated 20 times, further events are dropped and counted;
// a row longer than the reserved record room is ignored and counted.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "BlockMidiProcessing/MidiRows.h"
#include "BlockSystem/Block.h"
#include "Model/Store.h"

namespace Block {

class cMidiTrigBlock : public abcMidiFilter, public Model::iObserver
{
public:
    static constexpr int kRowCount = 128;
    /// Records one row may hold and still be applied.
    static constexpr int kMaxRecordsPerRow = 64;

    explicit cMidiTrigBlock(const cConstructInfo& iInfo);

    void objectChanged(int32_t iObjectId, int32_t iUserId) override;
    void processMidiFilter(cMidiEventBatch& iInput) override;

    /// The trigger list of a key (a 0 ends it).
    const std::array<uint8_t, cKeyTrigRecord::kNoteCount>& getTriggerNotes(int iKey) const { return fTable[iKey]; }
    int32_t getRowId(int iRow) const { return fRowIds[iRow]; }
    /// Events that found no room in the output, and rows refused as too long.
    int64_t getDroppedEvents() const { return fDroppedEvents; }
    int64_t getRefusedRows() const { return fRefusedRows; }

private:
    void emit(const PlugWrap::cMidiEvent& iEvent);

    std::shared_ptr<Model::iStore> fStore;
    std::array<std::array<uint8_t, cKeyTrigRecord::kNoteCount>, 128> fTable{};
    std::array<int32_t, kRowCount> fRowIds{};
    std::vector<cKeyTrigRecord> fRecords;
    int64_t fDroppedEvents = 0;
    int64_t fRefusedRows = 0;
};

std::shared_ptr<iBlock> createMidiTrigBlock(const cConstructInfo& iInfo);

} // namespace Block
