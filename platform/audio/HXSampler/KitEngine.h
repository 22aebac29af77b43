#pragma once
// The kit-piece sampler's engine: the parsed configuration, one parameter
// object per slot, the 200-voice pool and the MIDI side, the model keys they
// share with the editor, the per-batch control step (voice counts, pitch
// bend, XMod, vibrato, rendering) and the idle pass that switches kit pieces
// and reports the loading progress.
//
// Threads: constructed and destroyed on the message thread. Prepare,
// HandleMidiEvent and RenderBatch run on the audio thread and never
// allocate, lock or throw. objectChanged (the editor's "IdleTimerTick", a
// direct listener) runs on the message thread; it shares with the audio
// thread only the atomics of the slot objects and model values, and no
// failure of a slot's walk leaves it (traced, the pass goes on).
//
// Ownership: the engine owns its slots, pool and MIDI side. Its model
// registration is declared last, so it is removed before anything an idle
// pass touches goes away; the pool goes before the slots its voices point at.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "BlockSystem/BlockInterfaces.h"
#include "BlockSystem/Dsp/DspPrimitives.h"
#include "BlockSystem/ModelListeners.h"
#include "HXSampler/KitTrigger.h"
#include "HXSampler/KPSlotParams.h"
#include "HXSampler/OwnerCallbacks.h"
#include "HXSampler/VoicePool.h"
#include "Model/Observer.h"

namespace Block {

/// Bounds of "FilterEnvUpdateRate": a filter step of one frame would write
/// past the voices' ramp table.
constexpr int32_t kKPMinFilterEnvUpdateRate = 2;
constexpr int32_t kKPMaxFilterEnvUpdateRate = 64;

class cKWAudioEngine final : public iOwnerCallbacks, public Model::iObserver
{
public:
    /// Parses the configuration (the construct information's arguments)
    /// into ioGlobals, makes the slots, the pool and the model keys. Throws
    /// xKWFormatException for a bad configuration.
    cKWAudioEngine(std::shared_ptr<scAEGlobals> ioGlobals, const cConstructInfo& iInfo);
    ~cKWAudioEngine() override;
    cKWAudioEngine(const cKWAudioEngine&) = delete;
    cKWAudioEngine& operator=(const cKWAudioEngine&) = delete;

    // ---- iOwnerCallbacks -----------------------------------------------------
    void SoloChanged() override;
    int32_t GetFilterEnvUpdateRate() override { return fFilterEnvUpdateRate; }
    void StacksChanged(int32_t iKitPieceId) override;

    /// "IdleTimerTick": kit-piece switches and one loading step (message
    /// thread).
    void objectChanged(int32_t iObjectId, int32_t iUserId) override;

    /// A new output rate: every voice stops. Audio thread.
    void Prepare(float iSampleRate);
    void HandleMidiEvent(const PlugWrap::cMidiEvent& iEvent);
    /// The control step and the voices' render into iChannelCount channels
    /// of 64 frames; sets a silent bit per channel nothing reached.
    void RenderBatch(uint32_t* ioSilentBits, int iChannelCount, float* const* ioChannels);
    /// Both smoothers take their next input at once (after a gap).
    void ResetSmoothers();
    /// HostPosition in seconds at HostTempo; 0 without a tempo.
    double GetHostPositionSeconds() const;

    const scAEGlobals& getGlobals() const { return *fGlobals; }
    cAEKPSlotParams& slot(int iIndex) { return *fSlotParams[iIndex]; }
    int slotCount() const { return int(fSlotParams.size()); }
    cAEKPVoicePool& pool() { return *fVoicePool; }
    cAEKPTrigger& trigger() { return *fTrigger; }
    /// The channel names of the slots' mixer rows.
    const std::vector<std::string>& getSlotChannelNames() const { return fChannelNames; }

    float fSampleRate = -1.0f;
    bool fAnySolo = false;
    int32_t fFilterEnvUpdateRate = kKPMinFilterEnvUpdateRate;
    cRampSmoother fPitchBendSmoother;
    cRampSmoother fXModSmoother;
    float fVibratoRate = 0.1f;
    float fVibratoDepth = 0.0f;
    float fXMod = 0.0f;

private:
    int32_t key(const std::string& iName, bool iPrefixed, float iDefault);
    float value(int32_t iId) const;
    void loadingStep();
    void controlStep();
    /// What the voices read of the control state, for starts and renders.
    void updateFrame();

    std::shared_ptr<scAEGlobals> fGlobals;
    std::shared_ptr<Model::iStore> fModel;
    std::shared_ptr<iSampleServices> fSampleServices;
    std::string fPrefix;
    std::vector<std::string> fChannelNames;
    std::vector<std::shared_ptr<cAEKPSlotParams>> fSlotParams;
    std::unique_ptr<cAEKPVoicePool> fVoicePool;
    std::unique_ptr<cAEKPTrigger> fTrigger;
    sAEKPEngineFrame fFrame;
    float fBendOutput = 0.0f;

    int32_t fVoiceCounterId = -1;
    int32_t fTotalVoiceCountId = -1;
    int32_t fMinActiveVoiceCountId = -1;
    int32_t fMaxActiveVoiceCountId = -1;
    int32_t fLoadingProgressId = -1;
    int32_t fLoadingDataId = -1;
    int32_t fIdleTimerTickId = -1;
    int32_t fFilterEnvUpdateRateId = -1;
    int32_t fPitchBendRangeUpId = -1;
    int32_t fPitchBendRangeDownId = -1;
    int32_t fVibratoRateId = -1;
    int32_t fVibratoDepthId = -1;
    int32_t fVibratoXModId = -1;
    int32_t fXModId = -1;
    int32_t fHostTempoId = -1;
    int32_t fHostPositionId = -1;
    int32_t fFXResetCounterId = -1;
    sAEKPTriggerIds fTriggerIds;

    Model::tObserverHandlePtr fHandle;
    /// Declared last: removed first.
    cModelListenerSet fListeners;
};

} // namespace Block
