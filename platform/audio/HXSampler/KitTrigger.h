#pragma once
// The kit-piece sampler's MIDI side: the performance state of the 16 MIDI
// channels (controllers, held notes, sustain and sostenuto pedals) and the
// walk over a note's keymap entries that decides which slots sound, which
// kind of sample (main, release, pedal-down layer, pedal noise), which layer
// of the slot's stack and at what gain and rate, then asks the voice pool for
// a voice and releases or chokes what the new note ends.
//
// Threads: the engine owns one object and calls HandleMidiEvent on the audio
// thread, event by event, before the voices of the batch are rendered. The
// configuration, the slot parameter objects, the pool and the model are the
// engine's and outlive this object. The kit-piece ids are switched by the
// message thread's idle pass and read here with atomic loads; a kind only
// sounds while its requested and current ids agree.
//
// The audio path never allocates, locks or throws: the keymap is walked in
// place, stacks come from the globals' lock-free lookup, voices from the
// fixed pool, and samples whose head is not resident are only requested.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "HXSampler/KPSlotParams.h"
#include "HXSampler/VoicePool.h"
#include "Model/MidiEvent.h"
#include "SampleStacks/MultiSample.h"

class iSampleServices;
namespace Model {
class iStore;
}

namespace Block {

struct sAEKPKind;
struct sAEKPFollow;

/// MIDI channels with their own performance state.
constexpr int kKPMidiChannels = 16;
/// Trigger modes: the event's own note, a note-on under the sustain pedal,
/// a pedal pseudo-note.
constexpr int32_t kKPTriggerNormal = 0;
constexpr int32_t kKPTriggerPedalDown = 2;
constexpr int32_t kKPTriggerPedalNoise = 3;

/// x c / ((2c - 1) x + 1 - c) (hi - lo) + lo; hi when hi = lo, lo at x <= 0
/// and hi at x >= 1 (where the quotient would be 0/0 for c = 0 or 1); c is
/// clamped to 0..1 (0.5 is linear).
float KPVelocityCurve(float iX, float iLo, float iHi, float iCurve);
/// A soft knee that lifts the response toward 1 as iAmount grows.
float KPBlendResponse(float iX, float iAmount);

/// Model ids the trigger reads and writes; -1 = no such row.
struct sAEKPTriggerIds
{
    int32_t fPitchBend = -1;
    int32_t fTraceFilenames = -1;
    std::array<int32_t, kKPNotes> fNoteTuning;

    sAEKPTriggerIds() { fNoteTuning.fill(-1); }
};

class cAEKPTrigger
{
public:
    /// Everything given is the engine's and outlives this object.
    cAEKPTrigger(const scAEGlobals& iConfig, const std::vector<std::shared_ptr<cAEKPSlotParams>>& iSlots,
                 cAEKPVoicePool& iPool, std::shared_ptr<iSampleServices> iServices, Model::iStore& iModel,
                 const sAEKPTriggerIds& iIds);
    cAEKPTrigger(const cAEKPTrigger&) = delete;
    cAEKPTrigger& operator=(const cAEKPTrigger&) = delete;

    /// One event of the batch, in order: notes, pedals and controllers. An
    /// event whose data bytes are not both below 128 is ignored.
    void HandleMidiEvent(const PlugWrap::cMidiEvent& iEvent, const sAEKPEngineFrame& iEngine);
    /// Walks the keymap entries of the event's note in iMode.
    void TriggerNote(const PlugWrap::cMidiEvent& iEvent, int32_t iMode, const sAEKPEngineFrame& iEngine);
    /// Starts a voice when the head of every used channel's sample is
    /// resident; otherwise requests the missing heads and starts nothing.
    /// False also when the pool has no voice to give.
    bool StartVoiceIfLoaded(const cAEKPKeyMapEntry& iEntry, const sAEKPVoiceStart& iStart,
                            const sAEKPEngineFrame& iEngine);

    /// Whether the sustain (64) or sostenuto (66) pedal of a channel is down.
    bool isPedalDown(int32_t iChannel, int32_t iController) const { return fControllers[iChannel][iController] >= 64; }

    // ---- Performance state (audio thread) -----------------------------------
    std::array<std::array<int8_t, 128>, kKPMidiChannels> fControllers{};
    std::array<std::array<uint8_t, 128>, kKPMidiChannels> fNoteDownCount{};
    std::array<std::array<uint8_t, 128>, kKPMidiChannels> fSustained{};
    std::array<std::array<uint8_t, 128>, kKPMidiChannels> fSostenuto{};
    /// Set when a voice starts; the control step then pushes the bend.
    bool fPitchDirty = false;
    /// At least one slot has Solo on (the engine keeps it).
    bool fAnySolo = false;

private:
    void resetControllers(int32_t iChannel);
    void noteOff(const PlugWrap::cMidiEvent& iEvent, const sAEKPEngineFrame& iEngine);
    void controller(const PlugWrap::cMidiEvent& iEvent, const sAEKPEngineFrame& iEngine);
    void pseudoNotes(const PlugWrap::cMidiEvent& iEvent, int32_t iOn, int32_t iOff, const sAEKPEngineFrame& iEngine);
    float modelValue(int32_t iId) const;
    /// The kind of sample the entry sounds (a note-off first releases the
    /// group's envelopes when the slot says so); false when the slot has no
    /// kit piece of that kind.
    bool sampleKind(const cAEKPKeyMapEntry& iEntry, const cAEKPSlotParams& iSlot, int32_t iMode, bool iNoteOff,
                    sAEKPKind& oKind);
    /// The velocity as 0..1 (a note-off's 0 gives just below 0), lowered by
    /// the soft pedal on a note-on.
    float softVelocity(int32_t iChannel, int32_t iVelocity, bool iNoteOff, const cAEKPSlotParams& iSlot) const;
    /// The stack's playback rate with the note's tuning and the slot's shift.
    double noteRate(const iMultiSample& iStack, const cAEKPSlotParams& iSlot, int32_t iNote) const;
    /// The entry's fader and controller gains times ioGain; false when the
    /// fader is down.
    bool entryGain(const cAEKPKeyMapEntry& iEntry, int32_t iChannel, float& ioGain) const;
    /// A release or level-following choke finds the level (or the estimated
    /// velocity) of the group it ends; false when an estimate finds no voice.
    bool followLevel(const cAEKPKeyMapEntry& iEntry, const cAEKPSlotParams& iSlot, iMultiSample& ioStack,
                     int32_t iKey, bool iNoteOff, bool iReleaseKind, sAEKPFollow& oFollow);

    const scAEGlobals& fConfig;
    const std::vector<std::shared_ptr<cAEKPSlotParams>>& fSlots;
    cAEKPVoicePool& fPool;
    std::shared_ptr<iSampleServices> fServices;
    Model::iStore& fModel;
    sAEKPTriggerIds fIds;
};

} // namespace Block
