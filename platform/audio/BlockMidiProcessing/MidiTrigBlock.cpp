/*
 * Forwards incoming events and repeats them on the notes listed for their first data byte. The
 * constructor reserves the buffers and starts listening to the row strings; objectChanged turns a
 * written row into an entry of fTable, and processMidiFilter looks that table up as events pass.
 * The two share the table without a lock, so they have to run on the same thread.
 */
#include "BlockMidiProcessing/MidiTrigBlock.h"

#include <cstdio>

#include "BlockMidiProcessing/MidiOutput.h"
#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/ParamBinding.h"

namespace Block {

cMidiTrigBlock::cMidiTrigBlock(const cConstructInfo& iInfo) : abcMidiFilter(iInfo), fStore(iInfo.fModel)
{
    // A full input, each event with its 20 repetitions.
    fOutputEvents.reserve(static_cast<std::size_t>(kReservedMidiEvents) * (1 + cKeyTrigRecord::kNoteCount));
    fRecords.reserve(kMaxRecordsPerRow);
    if (!fStore)
        return;
    char name[32];
    for (int row = 0; row < kRowCount; ++row)
    {
        std::snprintf(name, sizeof(name), "KeyTrigInjected%d", row);
        fRowIds[row] = findOrCreateStringKey(*fStore, iInfo.fParamPrefix + name, "");
        listenToModel(fRowIds[row], 0, this);
    }
}

void cMidiTrigBlock::objectChanged(int32_t iObjectId, int32_t)
{
    if (!fStore || fStore->getStringSize(iObjectId) == 0)
        return;
    const bool fits = readModelKeyTrigVector(*fStore, iObjectId, fRecords, kMaxRecordsPerRow);
    // Emptying the row also tells us again; an empty row is left alone above.
    fStore->setString(iObjectId, "", 0);
    // The row is already emptied at this point, so a refused one is counted once and not tried
    // again.
    if (!fits)
    {
        ++fRefusedRows;
        return;
    }
    if (fRecords.empty())
        return;
    const cKeyTrigRecord& record = fRecords.back();
    if (record.fKey > 126)
        return;
    for (int k = 0; k < cKeyTrigRecord::kNoteCount; ++k)
        fTable[record.fKey][static_cast<std::size_t>(k)] = record.fNotes[k];
}

void cMidiTrigBlock::emit(const PlugWrap::cMidiEvent& iEvent)
{
    appendWithinReserve(fOutputEvents, iEvent, fDroppedEvents);
}

void cMidiTrigBlock::processMidiFilter(cMidiEventBatch& iInput)
{
    for (int32_t i = 0; i < iInput.fCount; ++i)
    {
        const PlugWrap::cMidiEvent& event = iInput.fEvents[i];
        emit(event);
        // Such a byte would index past the table; the event has been forwarded and gets no
        // repeats.
        if (event.fData1 >= 128)
            continue;
        for (const uint8_t note : fTable[event.fData1])
        {
            // Unused places hold 0, so a list of 60, 0, 64 repeats on 60 only, and note 0 cannot
            // be a target.
            if (note == 0)
                break;
            PlugWrap::cMidiEvent copy = event;
            copy.fData1 = note;
            emit(copy);
        }
    }
}

std::shared_ptr<iBlock> createMidiTrigBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cMidiTrigBlock>("Block::createMidiTrigBlock", iInfo);
}

} // namespace Block
