/*
 * Pulls a batch of MIDI from its input once per tick, leaves the events as they are for the
 * caller, and derives display values from them. Notes and pedal controllers update the tables of
 * held notes and their count; with a drum map, note-ons also go through hit, which writes the
 * feedback of the piece and stroke type. The count and the LED value are written after the whole
 * batch has been read.
 */
#include "BlockMidiProcessing/MidiNoteCountBlock.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/ParamBinding.h"
#include "DrumMapping/KitPieceSlots.h"
#include "StringUtils/TextTable.h"

namespace Block {

namespace {

// The order must match the indices kitPieceIndex returns, since fFeedbackIds is filled by position
// here and looked up by that index in hit.
const char* const kKitPieceKeys[cMidiNoteCountBlock::kKitPieceCount] = {
    "KICK", "SNAR", "HHAT", "FLX1", "TOM1", "TOM2", "TOM3", "TOM4", "CYM1",
    "CYM2", "CYM3", "RID1", "FLX2", "FLX3", "CYM4", "CYM5", "CYM6", "RID2"};

bool isCountedNoteOn(const PlugWrap::cMidiEvent& iEvent) { return (iEvent.fStatus & 0xF0) == 0x90; }
bool isCountedNoteOff(const PlugWrap::cMidiEvent& iEvent) { return (iEvent.fStatus & 0xF0) == 0x80; }
bool isController(const PlugWrap::cMidiEvent& iEvent) { return (iEvent.fStatus & 0xF0) == 0xB0; }

} // namespace

int cMidiNoteCountBlock::kitPieceIndex(const std::string& iName)
{
    return DrumMap::kitPieceSlotIndex(iName);
}

cMidiNoteCountBlock::cMidiNoteCountBlock(const cConstructInfo& iInfo) : abcBlock(iInfo), fStore(iInfo.fModel)
{
    fPortManager->registerPort(&fInputSlot, "inMidi", 0, 0);
    fPortManager->registerPort(&fOutputSlot, "outMidi", kFirstOutputPortId, 0);
    if (!fStore)
        return;
    fLedId = findOrCreateKey(*fStore, iInfo.fParamPrefix + "MidiEventLed", 0.0f, true);
    fCountId = findOrCreateKey(*fStore, iInfo.fParamPrefix + "NoteOnCount", 0.0f, false);
    // Without a map the feedback and flash keys are not created, and fHasMap stays false so that
    // hit is not called with their unset ids.
    if (iInfo.fArguments.empty())
        return;
    parseMap(iInfo.fArguments);
    fHasMap = true;
    for (int k = 0; k < kKitPieceCount; ++k)
        fFeedbackIds[static_cast<std::size_t>(k)] =
            findOrCreateKey(*fStore, std::string("Sampler_") + kKitPieceKeys[k] + "_MidiFeedback", 0.0f, true);
    char name[48];
    for (int s = 0; s < kStrokeTypeCount; ++s)
    {
        std::snprintf(name, sizeof(name), "StrokeType_%d_ListFlash", s);
        fFlashIds[static_cast<std::size_t>(s)] = findOrCreateKey(*fStore, name, 0.0f, true);
    }
}

cMidiNoteCountBlock::~cMidiNoteCountBlock()
{
    disconnectFromGraph();
}

void cMidiNoteCountBlock::parseMap(const std::string& iTable)
{
    const cTextTable table(iTable.c_str(), static_cast<int>(iTable.size()), ',', '"', '\r', '\n');
    const int noteColumn = table.findColumn(0, "MasterMapNoteNr");
    const int strokeColumn = table.findColumn(0, "InternalId");
    const int pieceColumn = table.findColumn(0, "KitPieceSlot");
    // Row 0 holds the column names, so the data starts at row 2.
    for (int row = 2; row < table.getRowCount(); ++row)
    {
        // A missing column reads as 0 (and an unknown piece name skips the row).
        const int piece = kitPieceIndex(pieceColumn >= 0 ? table.cell(row, pieceColumn) : "");
        if (piece < 0)
            continue;
        const int note = noteColumn >= 0 ? table.cellAsInt(row, noteColumn) : 0;
        if (note < 0 || note > 127)
            continue;
        // When several rows name the same note, the last one wins.
        fKitPiece[static_cast<std::size_t>(note)] = piece;
        fStrokeType[static_cast<std::size_t>(note)] = strokeColumn >= 0 ? table.cellAsInt(row, strokeColumn) : 0;
    }
}

void cMidiNoteCountBlock::hit(const PlugWrap::cMidiEvent& iEvent)
{
    const int note = iEvent.fData1;
    // The old fraction is cut off before the new velocity is added: 5.5 followed by velocity 96
    // gives 6 + 0.75 = 6.75, and 255.5 wraps to 0 plus the new fraction. Dividing by 128 keeps
    // velocities up to 127 below 1, so they cannot carry into the hit number.
    fHitValue = std::fmod(std::trunc(fHitValue + 1.0f), 256.0f) + static_cast<float>(iEvent.fData2) / 128.0f;
    fStore->setFloat(fFeedbackIds[static_cast<std::size_t>(fKitPiece[static_cast<std::size_t>(note)])], fHitValue);
    fHitCounter += 1.0f;
    const int stroke = fStrokeType[static_cast<std::size_t>(note)];
    // A stroke type outside the table gives no flash, though the kit piece has been reported by
    // then.
    if (stroke >= 0 && stroke < kStrokeTypeCount)
        fStore->setFloat(fFlashIds[static_cast<std::size_t>(stroke)], fHitCounter);
}

void cMidiNoteCountBlock::noteOn(int iNote)
{
    // Striking a note that is already held must not count it twice, as a single release takes it
    // off again.
    if (!fHeld[static_cast<std::size_t>(iNote)])
        ++fHeldCount;
    fHeld[static_cast<std::size_t>(iNote)] = true;
    // The key is down again, so lifting the pedal must no longer release this note.
    fHeldBySustain[static_cast<std::size_t>(iNote)] = false;
}

void cMidiNoteCountBlock::noteOff(int iNote)
{
    const auto n = static_cast<std::size_t>(iNote);
    // A note-off without a held note changes nothing, which keeps the count equal to the number of
    // set fHeld entries.
    if (!fHeld[n])
        return;
    // With the pedal down the note stays in fHeld and in the count; it is only marked for
    // releaseSustained.
    if (fSustain)
    {
        fHeldBySustain[n] = true;
        return;
    }
    if (fHeldCount > 0)
        --fHeldCount;
    fHeld[n] = false;
    fHeldBySustain[n] = false;
}

// Ends the notes whose keys went up under the pedal. Keys still pressed carry no mark and stay
// counted.
void cMidiNoteCountBlock::releaseSustained()
{
    for (std::size_t n = 0; n < 128; ++n)
        if (fHeldBySustain[n])
        {
            fHeldBySustain[n] = false;
            fHeld[n] = false;
            if (fHeldCount > 0)
                --fHeldCount;
        }
}

void cMidiNoteCountBlock::processMidi(int, cMidiEventBatch& ioBatch)
{
    ioBatch.fEvents = nullptr;
    ioBatch.fCount = 0;
    // A second pull in the same tick gets the empty batch set above, so no event is counted twice.
    if (ioBatch.fTick == fLastTick)
        return;
    fLastTick = ioBatch.fTick;
    cPortConnection& record = *fInputSlot;
    if (record.fActive && record.fSource)
    {
        record.fSource->processMidi(record.fSourcePort, ioBatch);
        // One pull uses up the wake; the source is not asked again until the connection is marked
        // active once more.
        record.fActive = false;
    }
    if (!fStore)
        return;
    const int previous = fHeldCount;
    const bool sustainAtStart = fSustain;
    for (int32_t i = 0; i < ioBatch.fCount; ++i)
    {
        const PlugWrap::cMidiEvent& event = ioBatch.fEvents[i];
        if (isController(event))
        {
            // MIDI controller numbers: 64 is the sustain pedal, down from value 64 up; 121 resets
            // controllers; 120 is all sound off and 123 all notes off.
            if (event.fData1 == 64)
                fSustain = event.fData2 >= 64;
            else if (event.fData1 == 121)
                fSustain = false;
            else if (event.fData1 == 120 || event.fData1 == 123)
            {
                // All notes off acts like a note-off for each held key, so under the pedal the
                // notes are only marked. All sound off ignores the pedal and clears everything.
                if (fSustain && event.fData1 == 123)
                {
                    for (std::size_t n = 0; n < 128; ++n)
                        fHeldBySustain[n] = fHeldBySustain[n] || fHeld[n];
                }
                else
                {
                    fHeld.fill(false);
                    fHeldBySustain.fill(false);
                    fHeldCount = 0;
                }
            }
            continue;
        }
        // Larger note numbers would index past the 128-entry tables.
        if (event.fData1 > 127 || !(isCountedNoteOn(event) || isCountedNoteOff(event)))
            continue;
        if (isCountedNoteOn(event) && fHasMap)
            hit(event);
        // By MIDI convention a note-on with velocity 0 is a note-off.
        if (isCountedNoteOn(event) && event.fData2 > 0)
            noteOn(event.fData1);
        else
            noteOff(event.fData1);
    }
    if (sustainAtStart && !fSustain)
        releaseSustained();
    // Compared over the whole batch: a note that starts and ends within it leaves the count
    // unwritten.
    if (fHeldCount != previous)
        fStore->setFloat(fCountId, static_cast<float>(fHeldCount));
    // Steps by one per batch so that the stored value keeps changing while notes are held; after
    // 9998 it returns to 0.
    if (fHeldCount != 0)
        fStore->setFloat(fLedId, std::fmod(std::trunc(fStore->getFloat(fLedId)) + 1.0f, 9999.0f));
}

void cMidiNoteCountBlock::wake(int, tTick iTick)
{
    // Hands the wake on from the input side to whatever is connected to the output.
    wakeOutput(fOutputSlot, iTick);
}

std::shared_ptr<iBlock> createMidiNoteCountBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cMidiNoteCountBlock>("Block::createMidiNoteCountBlock", iInfo);
}

} // namespace Block
