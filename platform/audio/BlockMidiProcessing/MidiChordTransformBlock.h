#pragma once
// "cMidiChordTransform": notes that follow a chord. A second MIDI input,
// "inMidiChord", carries the chord a player holds; the block detects its
// tones and bass and, per channel of the main input, drops, passes, snaps
// notes to the nearest chord tone (mode 6) or plays the held chord as a bass
// line or arpeggio stepped by the incoming notes (modes 0-5). The detected
// chord goes to the model for the GUI.
//
// Built on the booting thread; parameters arrive through the block's queued
// handle at the start of each batch; "GlobalTime" (seconds) is another
// part's clock, only read. processMidi runs on the audio thread and never
// allocates: the output is reserved at construction for the worst case (a
// re-voicing of all 16 channels plus the input twice over) and events beyond
// it are dropped and counted. Counts never go below 0 on unmatched note-offs,
// octave counts below 1 count as 1, and notes of 128 and above are left out
// of every per-note table.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "BlockSystem/Block.h"
#include "BlockSystem/ParamBinding.h"
#include "BlockSystem/PortManager.h"

namespace Block {

class cMidiChordTransformBlock : public abcMidiFilter, public abcModelSyncedParameters
{
public:
    static constexpr int kChannels = 16;
    static constexpr int kNotes = 128;
    static constexpr uint8_t kNone = 255;
    static constexpr int kChordPortId = 1;
    static constexpr int kHeldListCapacity = 127;
    static constexpr double kDetectionDelay = 0.04;
    static constexpr int kReservedOutput = kChannels * kNotes * 2 + kChannels * 4 + 2 * kReservedMidiEvents;

    explicit cMidiChordTransformBlock(const cConstructInfo& iInfo);
    ~cMidiChordTransformBlock() override;

    void prepare(float iSampleRate) override;
    void processMidiFilter(cMidiEventBatch& iInput) override;
    void describeParameter(int iIndex, std::string* oName, void* iReserved, const void* iValue, int* oKind,
                           float* oDefault) override;

    /// Takes the chord from the held chord keys; on a change stores it and
    /// calls chordChanged.
    void detectChord(int32_t iTime);
    void chordChanged(int32_t iTime);
    /// The nearest chord tone to iNote not yet sounding on the channel, or kNone.
    int findNearestChordTone(int iNote, int iChannel) const;
    bool isChordTone(int iNote) const;

    /// Bass pitch class + 1 (0: no chord).
    int getBass() const { return fBass; }
    bool hasPitchClass(int iPitchClass) const { return fChord[static_cast<std::size_t>(iPitchClass % 12)]; }
    int64_t getDroppedEvents() const { return fDroppedEvents; }

private:
    struct sChannel
    {
        uint8_t fSustainReceived = 0;
        uint8_t fSustainSent = 0;
        int fLastBass = -1;
        uint32_t fStep = 0;
        std::array<bool, kNotes> fHeld{};
        std::array<uint8_t, kNotes> fVelocity{};
        std::array<uint8_t, kNotes> fAssigned{}; ///< input note -> output note
        std::array<uint8_t, kNotes> fOwner{};    ///< output note -> input note
    };

    int mode(int iChannel) const;
    int octaves(int iChannel) const;
    bool singleNoteRepeat(int iChannel) const;
    void emit(int32_t iTime, int iStatus, int iData1, int iData2);
    void assignOutputNote(int iInput, int iOutput, int32_t iTime, int iChannel);
    void releaseOutputNote(int iInput, int32_t iTime, int iChannel);
    void releaseOwnedOutputNote(int iOutput, int32_t iTime, int iChannel);
    void readChordInput(const cMidiEventBatch& iChord);
    void revoice(int32_t iTime);
    void chordModeEvent(const PlugWrap::cMidiEvent& iEvent, int iChannel);
    void stepModeEvent(const PlugWrap::cMidiEvent& iEvent, int iChannel);
    void playStep(const PlugWrap::cMidiEvent& iEvent, int iChannel);

    std::shared_ptr<Model::iStore> fStore;
    cPortConnection fChordRecord;
    cPortConnection* fChordSlot = &fChordRecord;
    float fReleaseTime = 0.0f;
    std::array<float, kChannels> fModes{};
    std::array<float, kChannels> fOctaves{};
    std::array<float, kChannels> fRepeats{};
    int32_t fGlobalTimeId = -1;
    int32_t fChordFeedbackId = -1;
    int32_t fBassFeedbackId = -1;

    std::array<uint8_t, kNotes> fChordCounts{};
    int fChordTotal = 0;
    std::vector<uint8_t> fHeldList; ///< press order, capacity reserved
    float fVelocityScale = 0.5f;
    bool fDetectionPending = false;
    bool fAllReleased = false;
    double fPressTime = 0.0;
    double fReleaseAt = 0.0;
    float fSampleRate = 44100.0f;
    std::array<bool, 12> fChord{};
    int fBass = 0;
    bool fChordChangedFlag = false;
    bool fChordInputChanged = false;
    bool fHaveFirstChordEvent = false;
    PlugWrap::cMidiEvent fFirstChordEvent{};
    int32_t fLastChordNoteOnTime = 0;
    std::array<sChannel, kChannels> fChannels{};
    int64_t fDroppedEvents = 0;
};

std::shared_ptr<iBlock> createMidiChordTransformBlock(const cConstructInfo& iInfo);

} // namespace Block
