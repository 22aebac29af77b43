#pragma once
// "cMidiNoteCount": watches the MIDI that flows through without changing it.
// It counts the notes held (the sustain pedal included) into prefix +
// "NoteOnCount", steps prefix + "MidiEventLed" once per batch while notes
// sound and, given a drum map as its arguments (a comma-separated table with
// the columns "MasterMapNoteNr", "InternalId" and "KitPieceSlot"; row 1 is
// not read), reports every hit to the kit piece's "Sampler_<piece>_MidiFeedback"
// and the stroke type's "StrokeType_%d_ListFlash" so the editor can light the
// pad: the integer part changes with each hit, the fraction carries velocity.
//
// Built on the booting thread (the map is parsed there); processMidi runs on
// the audio thread and only writes floats: it never allocates. Notes outside
// 0..127 in the map or in events touch no table.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "BlockSystem/Block.h"
#include "Model/Store.h"

namespace Block {

class cMidiNoteCountBlock : public abcBlock
{
public:
    static constexpr int kKitPieceCount = 18;
    static constexpr int kStrokeTypeCount = 81;

    explicit cMidiNoteCountBlock(const cConstructInfo& iInfo);
    ~cMidiNoteCountBlock() override;

    void prepare(float) override {}
    void process(int, cAudioBatchBuffer&) override {}
    void processMidi(int iOutputPortId, cMidiEventBatch& ioBatch) override;
    void tick(tTick) override {}
    void wake(int iPortId, tTick iTick) override;

    int getHeldCount() const { return fHeldCount; }
    bool hasDrumMap() const { return fHasMap; }
    /// The kit-piece index and stroke type the map gives a note (0 when unnamed).
    int getKitPiece(int iNote) const { return fKitPiece[static_cast<std::size_t>(iNote)]; }
    int getStrokeType(int iNote) const { return fStrokeType[static_cast<std::size_t>(iNote)]; }

    /// The kit-piece index of a map name ("KPS_Kick" ...), -1 for an unknown one.
    static int kitPieceIndex(const std::string& iName);

private:
    void parseMap(const std::string& iTable);
    void noteOn(int iNote);
    void noteOff(int iNote);
    void hit(const PlugWrap::cMidiEvent& iEvent);
    void releaseSustained();

    std::shared_ptr<Model::iStore> fStore;
    cPortConnection fInputRecord;
    cPortConnection* fInputSlot = &fInputRecord;
    cPortConnection* fOutputSlot = nullptr;
    tTick fLastTick = -1;
    int32_t fLedId = -1;
    int32_t fCountId = -1;
    std::array<bool, 128> fHeld{};
    std::array<bool, 128> fHeldBySustain{};
    int fHeldCount = 0;
    bool fSustain = false;

    bool fHasMap = false;
    std::array<int, 128> fKitPiece{};
    std::array<int, 128> fStrokeType{};
    std::array<int32_t, kKitPieceCount> fFeedbackIds{};
    std::array<int32_t, kStrokeTypeCount> fFlashIds{};
    float fHitValue = 0.0f;
    float fHitCounter = 0.0f;
};

std::shared_ptr<iBlock> createMidiNoteCountBlock(const cConstructInfo& iInfo);

} // namespace Block
