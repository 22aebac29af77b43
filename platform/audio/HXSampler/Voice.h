#pragma once
// One voice of the kit-piece sampler: up to 17 source channels of one stack
// alternative (source 0 is stack channel 0 mixed to mono by the slot's
// MicBalance; sources 2c - 1 and 2c are the halves of stack channel c), each
// resampled at the voice's rate and pitch, shaped by the pitch, amplitude,
// filter and EQ envelopes, release and choke fades and the tone stages, and
// handed to the slot's routing.
//
// The engine's voice pool owns 200 voices, made once; a voice is bound to a
// slot's parameters by StartVoice and reads them, without locks, on the audio
// thread that also changes them between batches. Everything here runs on that
// thread: no allocation, lock or exception. A voice holds one user of each
// source it streams and gives it back when the stream ends, the fade runs
// out, or the pool is re-prepared.
#include <cstdint>
#include <memory>

#include "HXSampler/ChannelMix.h"
#include "HXSampler/KPSlotParams.h"
#include "HXSampler/SampleStream.h"
#include "HXSampler/VoiceTone.h"
#include "HXShared/Envelope.h"

class iSampleDataLayer;
class iMultiSample;

namespace Block {

/// Stack channels a voice plays (0 main, 1..8 the pairs' A and B).
constexpr int kKPVoiceStackChannels = 9;
/// Channel pairs of a voice.
constexpr int kKPVoicePairs = 4;
/// Pitch factors per batch (one per 8 frames).
constexpr int kKPPitchValues = 8;

/// What the engine's control step hands every voice for a batch.
struct sAEKPEngineFrame
{
    int32_t fFilterEnvUpdateRate = 2; ///< frames per filter step (clamped to 2..64 here)
    float fVibratoRate = 0.1f;        ///< Hz
    float fVibratoDepth = 0.0f;       ///< 0 = no vibrato
    float fXMod = 0.0f;               ///< smoothed "XMod"
    double fHostPositionSeconds = 0.0;
    float fSampleRate = 44100.0f;
};

class cAEKPVoice;

/// The arguments of a voice start.
struct sAEKPVoiceStart
{
    int32_t fSlotIndex = 0;
    int32_t fNote = 60;            ///< the entry's stroke index (key tracking)
    int32_t fStealGroup = 0;
    int32_t fGroupKey = 0;
    cAEKPSlotParams* fParams = nullptr;
    /// Source of each stack channel (null when absent).
    iAESampleDataSupplier* const* fSources = nullptr;
    float fVelocity = 0.5f;        ///< 0..1
    float fGain = 1.0f;
    const float* fChannelGains = nullptr; ///< 9 stack channel gains
    int32_t fEventTime = 0;        ///< frames into the batch
    const cAEKPVoice* fFollow = nullptr; ///< voice whose envelopes to continue
    double fRate = 1.0;
    int32_t fMode = 0;             ///< 3: fixed pitch
    iSampleDataLayer* fLayer = nullptr;
    std::shared_ptr<iMultiSample> fStack;
};

/// The main channel: source 0's stream and what it keeps between batches.
struct cAEKPMainChannel
{
    cAEKPSampleStream fStream;
    float fLevelGain = 1.0f;   ///< mono-mix level gain as last applied
    float fBalance = 1.0f;     ///< mono-mix balance as last applied
    float fSmoothCoeff = 0.0f; ///< 1 - exp(-2 pi min(40 / rate, 0.49999))
    float fHiLoLow = 0.0f;
    float fHiLoTail = 0.0f;
    cAEKPEQState fEQ;
    cAEKPFilterState fFilter;

    /// Interpolates both channels and mixes them to mono: out = left (1 - b) g
    /// + right b g, with g and b gliding toward iLevelGain and iBalance by
    /// fSmoothCoeff per four frames (snapped within 1e-4 first).
    void ResampleMonoMix(double iRate, const float* iPitch, float iLevelGain, float iBalance, float* oOutput);
    /// ResampleMonoMix() frame by frame in scalar code: the reference its
    /// SSE path must equal bit for bit (tests).
    void ResampleMonoMixReference(double iRate, const float* iPitch, float iLevelGain, float iBalance,
                                  float* oOutput);
    /// ResampleMonoMix() added into ioDestination (destination + mix, frame
    /// by frame).
    void AddMonoMix(double iRate, const float* iPitch, float iLevelGain, float iBalance, float* ioDestination);
    void ClearStates();

private:
    void mixPass(double iRate, const float* iPitch, float iLevelGain, float iBalance, float* ioOutput, bool iAdd);
};

/// A channel pair with its two streams.
struct cAEKPVoicePair : cAEKPChannelPair
{
    cAEKPSampleStream fStreamA;
    cAEKPSampleStream fStreamB;

    /// A stream plays or any HiLo tail is at least 1e-6.
    bool IsPairSounding() const { return fStreamA.IsPlaying() || fStreamB.IsPlaying() || HasTail(); }
};

class cAEKPVoice
{
public:
    cAEKPVoice();
    cAEKPVoice(const cAEKPVoice&) = delete;
    cAEKPVoice& operator=(const cAEKPVoice&) = delete;

    /// Stops the voice: sources detached, caches emptied, rates for iRate,
    /// states cleared, unbound.
    void SetSampleRate(float iRate);
    /// Binds the voice and starts its envelopes and streams so that its
    /// first frame sounds at the event time within this batch.
    void StartVoice(const sAEKPVoiceStart& iStart, const sAEKPEngineFrame& iEngine);

    /// Adds the voice's batch into the outputs: source s goes to its routing
    /// list, clearing the silent bits of the outputs it reaches. iScratch is a
    /// batch whose content is dropped; iPairScratch four batches for sources
    /// with several outputs.
    void RenderVoice(const sAEKPEngineFrame& iEngine, uint32_t* ioSilentBits, float* const* ioOutputs,
                     float* iScratch, float* const* iPairScratch);

    /// 8 pitch factors, 8 EQ values, 32 amplitude values and the
    /// constant-gain flag; false when the fade had run out (the channels then
    /// let go of their sources).
    bool StepEnvelopes(float* oPitch, float* oEQ, float* oAmp, bool& oConstantGain);
    /// 64 / L filter envelope values.
    void StepFilterEnvelope(int32_t iStep, float* oValues);

    /// Release: a choking voice's fade is squared first so the level holds.
    void Release();
    /// Starts a choke at iSpeed unless one runs.
    void Choke(float iSpeed);
    /// Moves the amplitude and filter envelopes to their release segments.
    void EnterReleaseSegment();
    /// False once the voice is bound to nothing, its streams ended and its
    /// tails rang out (then fActive is cleared).
    bool IsSounding();

    /// Loudness estimate in dB (-1000 below 1e-7): the loudest stream's
    /// level at its position x voice gain x channel gain (x mixer row gain
    /// for the pairs) x Level x fade (x the amplitude envelope's level).
    float VoiceLevelDb() const;
    /// (E - first) / (last - first) layer levels of the stack, E the layer's
    /// envelope level at max(VoiceTime, 0.14 s); 0 for a stack whose first
    /// and last layer levels are equal.
    float RelativeLayerLevel() const;
    /// The layer's envelope level (dB) at max(VoiceTime, 0.14 s).
    float LayerEnvelopeLevel() const;
    /// Seconds played by the first stream with a source; -1 without one.
    float VoiceTime() const;

    // ---- Control state --------------------------------------------------------
    int32_t fMode = 0;
    int32_t fSlotIndex = -1;
    int32_t fNote = 60;
    int32_t fStealGroup = 0;
    int32_t fGroupKey = 0;
    cAEKPSlotParams* fParams = nullptr;
    float fVelocity = 0.5f;
    float fGain = 1.0f;
    float fChannelGains[kKPVoiceStackChannels] = {};
    double fBaseRate = 1.0;
    double fBendFactor = 1.0;
    double fRate = 1.0;
    bool fFixedPitch = false;
    bool fReleased = true;
    bool fChoking = true;
    float fChokeSpeed = 1.0f;
    float fFade = 0.0f;
    bool fActive = false;
    iSampleDataLayer* fLayer = nullptr;
    std::shared_ptr<iMultiSample> fStack;

    // ---- Render state -----------------------------------------------------------
    bool fNoteOffModeSeen = false;
    bool fPitchEnvOn = false;
    cAEEnvelope fPitchEnvState;
    int32_t fPitchEnvDelay = 0; ///< 8-frame steps
    float fPitchEnvDepth = 1.0f;
    float fLastPitch = 1.0f;
    float fVibratoPhase = 0.0f;
    float fVibratoIncrement = 0.0f;
    float fVibratoRate = 20.0f;
    float fBatchTime = 64.0f / 44100.0f;
    bool fEQOn = false;
    bool fEQSplit = false;
    bool fEQEnvOn = false;
    cAEEnvelope fEQEnvState;
    cAEKPEQSet fEQMain;
    cAEKPEQSet fEQPairs;
    bool fAmpEnvOn = false;
    cAEEnvelope fAmpEnvState;
    int32_t fAmpEnvDelay = 0; ///< 2-frame steps
    float fAmpAttackIncrement = 1.0f;
    float fAmpReportLevel = 1.0f;
    cAEEnvelope fFilterEnvState;
    float fFilterEnvAmount = 0.0f;
    float fFilterAttackIncrement = 1.0f;
    cAEKPFilterRamp fFilterRamp;

    cAEKPMainChannel fMain;
    cAEKPVoicePair fPairs[kKPVoicePairs];

private:
    /// Where a channel stands after its resampling step.
    enum eChannelState
    {
        kChannelSilent = 0, ///< nothing played and no tail: skip it
        kChannelTail = 1,   ///< silence that still rings through the HiLo
        kChannelPlayed = 2
    };
    /// With iDirect, a played batch is added straight into it (oDirectDone
    /// then true) instead of landing in oBuffer.
    eChannelState resampleMainChannel(bool iKeep, double iRate, const float* iPitch, float* oBuffer, float* iDirect,
                                      bool& oDirectDone);
    eChannelState resampleChannelPair(int iPair, bool iKeep, double iRate, const float* iPitch, float* const* oLanes);
    /// EQ, then drive and filter, over every channel that takes them this batch.
    void runToneStages(eChannelState iMain, float* ioMain, const eChannelState* iPairs, float* const* ioPairLanes,
                       const float* iEQ);
    void outputMainChannel(const float* iBuffer, const float* iAmp, bool iConstantGain, float* ioDestination);
    void pairTargets(int iPair, float* oTargetA, float* oTargetB) const;
    void startEnvelopes(const sAEKPVoiceStart& iStart, const sAEKPEngineFrame& iEngine);
    void startStreams(const sAEKPVoiceStart& iStart);
    void detachAll();

    bool fFilterActive = false; ///< EnvFiltersEnable and Filter_Enable this batch
    sAEKPFilterSettings fFilterSettings;
};

} // namespace Block
