#pragma once
// "cMidiSustain": plays the sustain pedal for the blocks behind it, so that
// instruments without pedal handling see only notes. Controller 64 is
// consumed; while a channel's pedal is down, note-offs of sounding notes are
// held back and an all-notes-off (controller 123) is deferred; the pedal-up
// releases them at its own time.
//
// Built on the booting thread; processMidi runs on the audio thread and never
// allocates: each (channel, note) holds at most kHeldPerNote note-offs in
// storage made at construction (a note-off that finds its list full goes out
// at once, so no note hangs), and the output is reserved for everything that
// can come out of one batch (every held note-off plus the input twice over);
// beyond that events are dropped and counted.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "BlockSystem/Block.h"
#include "BlockSystem/PortManager.h"

namespace Block {

class cMidiSustainBlock : public abcMidiFilter
{
public:
    static constexpr int kChannels = 16;
    static constexpr int kNotes = 128;
    /// Held-back note-offs one (channel, note) keeps.
    static constexpr int kHeldPerNote = 4;
    /// Output room: a batch emits each input event at most once, one
    /// controller 123 per pedal-up input and every held note-off at most once.
    static constexpr int kReservedOutput = kReservedMidiEvents * 2 + kChannels * kNotes * kHeldPerNote;

    explicit cMidiSustainBlock(const cConstructInfo& iInfo);

    void prepare(float iSampleRate) override;
    void processMidiFilter(cMidiEventBatch& iInput) override;

    /// Emits the held-back note-offs of the note on all 16 channels at iTime
    /// and empties their lists.
    void flushHeldNoteOffs(int iNote, int32_t iTime);

    bool isPedalDown(int iChannel) const { return fChannels[iChannel].fPedalDown; }
    /// Events that found no room in the output.
    int64_t getDroppedEvents() const { return fDroppedEvents; }

private:
    struct sChannel
    {
        bool fPedalDown = false;
        bool fAllNotesOffDeferred = false;
        uint8_t fLastPedal = 0;
    };
    struct sNote
    {
        uint8_t fSounding = 0; ///< note-ons not yet ended
        uint8_t fHeldCount = 0;
        std::array<PlugWrap::cMidiEvent, kHeldPerNote> fHeld{};
    };

    sNote& note(int iChannel, int iNote) { return fNotes[static_cast<std::size_t>(iChannel * kNotes + iNote)]; }
    void emit(const PlugWrap::cMidiEvent& iEvent);
    void noteOff(const PlugWrap::cMidiEvent& iEvent, int iChannel);
    void pedal(const PlugWrap::cMidiEvent& iEvent, int iChannel);

    std::array<sChannel, kChannels> fChannels{};
    std::vector<sNote> fNotes; ///< kChannels x kNotes, made at construction
    int64_t fDroppedEvents = 0;
};

std::shared_ptr<iBlock> createMidiSustainBlock(const cConstructInfo& iInfo);

} // namespace Block
