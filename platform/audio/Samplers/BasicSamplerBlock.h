#pragma once
// "cBasicSampler": a MIDI-played sampler with a fixed number of slots (each
// one sample, its trigger note, levels, rate, play mode, envelope and MIDI
// delay; Samplers/BasicSamplerSlot.h) and a pool of voices that play them
// (Samplers/BasicSamplerVoice.h). Several slots may answer one note. Reads
// "inMidi" (0), writes a stereo batch to "out" (1000).
//
// Keys (prefixed): "NumSlots", "NumVoices" (read once, at construction;
// capped, at least one voice) and "VelToVolDynamic"; the slots' keys under
// "<prefix>Slot<n>_".
//
// Threads: constructed on the engine's boot path; prepare and process on the
// audio thread. Model changes of the slots reach the block through an
// observer handle of its own, drained at the start of each batch; a new
// sample row stops every voice, since its old arrays may go away. The audio
// path never allocates, locks or throws: the delayed-event list is reserved
// for kPendingCapacity events and drops what would not fit (one trace line
// per batch with tracing on).
#include <cstdint>
#include <memory>
#include <vector>

#include "Model/FloatWrap.h"
#include "Model/MidiEvent.h"
#include "Samplers/BasicSamplerSlot.h"
#include "Samplers/BasicSamplerVoice.h"
#include "Samplers/SamplerBlock.h"

namespace Block {

class cBasicSamplerBlock : public abcSamplerBlock, public Model::iObserver
{
public:
    /// Most slots: each takes about 40 model objects and listeners.
    static constexpr int kMaxSlots = 128;
    static constexpr int kMaxVoices = 256;
    /// Delayed events held at most; more are dropped.
    static constexpr int kPendingCapacity = 12700;

    explicit cBasicSamplerBlock(const cConstructInfo& iInfo);
    ~cBasicSamplerBlock() override;

    void prepare(float iSampleRate) override;
    void process(int iOutputPortId, cAudioBatchBuffer& ioBatch) override;
    /// User id n >= 1: slot n is stale; its row changed: every voice stops.
    void objectChanged(int32_t iObjectId, int32_t iUserId) override;

    /// One MIDI event at its offset in the current batch; a delayed event
    /// (from the pending list) starts slots without their delay.
    virtual void processMidiEvent(const PlugWrap::cMidiEvent& iEvent, bool iDelayed);

    int getSlotCount() const { return static_cast<int>(fSlots.size()); }
    int getVoiceCount() const { return static_cast<int>(fVoices.size()); }
    cBasicSamplerSlot& getSlot(int iIndex) { return *fSlots[static_cast<std::size_t>(iIndex)]; }
    const cBasicSamplerVoice& getVoice(int iIndex) const { return fVoices[static_cast<std::size_t>(iIndex)]; }
    int getPendingCount() const { return static_cast<int>(fPending.size()); }
    /// Delayed events dropped because the list was full, since construction.
    int64_t getDroppedEvents() const { return fDroppedEvents; }

private:
    void noteOn(const PlugWrap::cMidiEvent& iEvent, bool iDelayed);
    void noteOff(const PlugWrap::cMidiEvent& iEvent, bool iDelayed);
    void releaseGated(int iNote, bool iAllNotes);
    void stopAll();
    void addPending(const PlugWrap::cMidiEvent& iEvent, int64_t iTime);
    void runPending();
    bool isNoteSounding(int iNote) const;
    cBasicSamplerVoice& freeVoice();

    std::shared_ptr<Model::iStore> fStore;
    Model::tObserverHandlePtr fOwnHandle;
    Model::cFloatWrap fNumSlots;
    Model::cFloatWrap fNumVoices;
    Model::cFloatWrap fVelToVolDynamic;
    std::vector<std::unique_ptr<cBasicSamplerSlot>> fSlots;
    std::vector<cBasicSamplerVoice> fVoices;
    std::vector<PlugWrap::cMidiEvent> fPending;
    int64_t fDroppedEvents = 0;
    int fDroppedThisBatch = 0;
    float fLeftScratch[kBatchFrames] = {};
};

std::shared_ptr<iBlock> createBasicSamplerBlock(const cConstructInfo& iInfo);

} // namespace Block
