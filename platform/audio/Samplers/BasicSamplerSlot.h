#pragma once
// One slot of the basic sampler ("cBasicSampler"): the sample a note plays
// (a sample pointer row read through the checked reader), its trigger note,
// 2x2 level matrix, rate, play mode, edge fades, loop point, amplitude
// envelope table and MIDI delay, all under the slot prefix
// "<block prefix>Slot<n>_".
//
// Threads: made by the block's constructor (keys created or looked up,
// listeners registered on the block's own queued observer handle under user
// id n). Everything else runs on the audio thread: a delivered change marks
// the slot stale, and the next access recomputes the derived state once
// (refresh). The block owns the slots; the slot never allocates, locks or
// throws after construction. Model values are untrusted: lengths, loop
// points and counts are clamped so no read leaves the checked channels.
#include <cstdint>
#include <memory>
#include <string>

#include "BlockSystem/BlockInterfaces.h"
#include "BlockSystem/ModelListeners.h"
#include "HXShared/Envelope.h"
#include "Model/FloatWrap.h"
#include "Samplers/SamplePointerRow.h"

namespace Block {

/// Fewest frames a voice can play: the four-point interpolation window.
constexpr int32_t kMinSlotFrames = 4;

/// A float model value as an integer part, saturated to int32 (NaN gives 0).
int32_t saturatingIntPart(double iValue);

class cBasicSamplerSlot
{
public:
    /// Keys of slot iNumber (1-based) under iInfo's prefix; observed keys are
    /// registered on iHandle for iObserver with user id iNumber. Throws what
    /// the model throws (no free listener registration).
    cBasicSamplerSlot(const cConstructInfo& iInfo, int iNumber, const Model::tObserverHandlePtr& iHandle,
                      Model::iObserver* iObserver);
    cBasicSamplerSlot(const cBasicSamplerSlot&) = delete;
    cBasicSamplerSlot& operator=(const cBasicSamplerSlot&) = delete;

    /// Engine rate; marks the slot stale.
    void setEngineRate(float iRate);
    void markStale() { fStale = true; }
    bool isStale() const { return fStale; }
    /// Recomputes the derived state when stale. Audio thread.
    void refresh();
    /// How many times refresh() recomputed: while it stays, so do the
    /// envelope table and the rest of the derived state.
    uint32_t getRefreshes() const { return fRefreshes; }

    int32_t getRowId() const { return fRowId; }

    // Derived state (valid after refresh).
    bool hasSample() const { return fLeft != nullptr; }
    const float* getLeft() const { return fLeft; }
    const float* getRight() const { return fRight; }
    /// Frames a voice may read from getLeft()/getRight(): 0 without a sample.
    int32_t getLength() const { return fLength; }
    int32_t getLoopStart() const { return fLoopStart; }
    int32_t getFadeInLength() const { return fFadeInLength; }
    float getFadeInReciprocal() const { return fFadeInReciprocal; }
    int32_t getFadeOutStart() const { return fFadeOutStart; }
    float getFadeOutReciprocal() const { return fFadeOutReciprocal; }
    float getLevelLL() const { return fLevelLL; }
    float getLevelRR() const { return fLevelRR; }
    float getLevelLR() const { return fLevelLR; }
    float getLevelRL() const { return fLevelRL; }
    /// Frames of sample per engine frame ("SampleRate" / engine rate x "Rate").
    float getRate() const { return fRate; }
    int32_t getNoteNumber() const { return fNoteNumber; }
    /// 0 forward once, 1 reverse once, 2 forward loop, 3 ping-pong loop.
    int32_t getPlayMode() const { return fPlayMode; }
    bool hasGateOnNoteOff() const { return fGateOnNoteOff; }
    bool isEnvelopeOn() const { return fEnvelopeOn; }
    const sAEEnvelopeTable& getEnvelope() const { return fEnvelope; }

    /// Copied from the block's "VelToVolDynamic" at each note-on.
    void setVelocityDynamic(float iDynamic) { fVelocityDynamic = iDynamic; }
    float getVelocityDynamic() const { return fVelocityDynamic; }

    // Values read when used (not observed).
    /// "MidiDelay" x engine rate in frames: 0..kMaxDelayFrames.
    int32_t getDelayFrames();
    /// "BlockedBy": the note that blocks this slot while it sounds, 0 never.
    int32_t getBlockedBy();
    /// Mapped "SampleHalfAmpPos" (integer part), "SampleExtendFactor" and
    /// "SampleFadeLoopMs" x engine rate / 1000 (seam fade in frames).
    int32_t getHalfAmpPos();
    float getExtendFactor();
    float getSeamFadeFrames();

    /// Longest MIDI delay honoured, in frames (about 6 hours at 48 kHz).
    static constexpr int32_t kMaxDelayFrames = 1 << 30;

private:
    int32_t lookUp(const std::string& iName, float iDefault, bool iObserved);
    void bindParam(Model::cFloatParam& ioParam, const std::string& iName, const std::string& iMeta, bool iObserved);
    void takeRow();
    void updateFades();
    float readKey(int32_t iId) { return fStore->getFloat(iId); }

    std::shared_ptr<Model::iStore> fStore;
    Model::tObserverHandlePtr fHandle;
    Model::iObserver* fObserver;
    std::string fPrefix;
    int fNumber;
    cModelListenerSet fListeners;

    int32_t fRowId = -1;
    int32_t fRowCountId = -1;
    int32_t fOffsetId = -1;
    int32_t fEndPosId = -1;
    int32_t fLoopPosId = -1;
    int32_t fFadeInId = -1;
    int32_t fFadeOutId = -1;
    int32_t fSampleRateId = -1;
    int32_t fLengthId = -1;
    int32_t fAttackId = -1;
    int32_t fDecayId = -1;

    Model::cFloatParam fLevelLLParam, fLevelRRParam, fLevelLRParam, fLevelRLParam;
    Model::cFloatParam fRateParam, fNoteParam, fPlayModeParam, fGateParam;
    Model::cFloatParam fDelayParam, fBlockedByParam, fHalfAmpParam, fExtendParam, fFadeLoopParam;

    cSamplePointerRow fRow;
    int32_t fLastOffset = -999;
    int32_t fLastEnd = -999;
    const float* fLeft = nullptr;
    const float* fRight = nullptr;
    int32_t fLength = 0;
    int32_t fLoopStart = 0;
    int32_t fFadeInLength = 0;
    float fFadeInReciprocal = 1.0f;
    int32_t fFadeOutStart = 0;
    float fFadeOutReciprocal = 1.0f;
    int32_t fLastFadeIn = -1;
    int32_t fLastFadeOut = -1;
    float fLevelLL = 1.0f, fLevelRR = 1.0f, fLevelLR = 0.0f, fLevelRL = 0.0f;
    float fRate = 1.0f;
    int32_t fNoteNumber = -1;
    int32_t fPlayMode = 0;
    bool fGateOnNoteOff = false;
    bool fEnvelopeOn = false;
    sAEEnvelopeTable fEnvelope;
    float fVelocityDynamic = 1.0f;
    float fEngineRate = 44100.0f;
    bool fStale = true;
    uint32_t fRefreshes = 0;
};

} // namespace Block
