#pragma once
// "cTransientTrig": turns drum hits in its audio input into MIDI notes on
// "outMidi". A detector finds onsets, measures a velocity and starts a
// spectral fingerprint of each hit; the hits wait in a window of W batches
// in which each is moved to the batch where it began, doubles are removed,
// nearby hits merged or suppressed, and finished fingerprints classify it
// against four learnable targets that can pick the note or reject the hit.
// "out" carries the input delayed by "Latency" (whole batches), so notes and
// audio stay aligned; switched off, it carries the input undelayed, and a
// switch during sound fades between the two (Block::cSwitchFade). The line
// takes the input while the block is off too, so that a switch on has the
// delayed input to fade to, not a gap of its latency. The block is driven: the engine ticks it every batch
// and it renders each tick once, whichever of tick, process and processMidi
// comes first. Three histories and the fingerprint display vectors feed the
// editor; auto-learn fills target 1 and an input gain by itself.
//
// Threads: built on the booting thread (binds keys, listens on the record's
// first observer handle, registers with the drive registry); prepare sizes
// every line, analyser and buffer; renderTick, process, processMidi, tick
// and the listener run on the audio thread and never allocate, lock, throw
// or trace. At most kMaxEvents events leave per batch; more are dropped.
// Ownership: the block owns its lines, analysers and batches; listener
// registrations leave with it; the model keys outlive it.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BlockSystem/AudioViz/AudioVizHistory.h"
#include "BlockSystem/Block.h"
#include "BlockSystem/Dsp/DspPrimitives.h"
#include "BlockSystem/Dsp/FixedDelayLine.h"
#include "BlockSystem/SwitchFade.h"
#include "Effects/EffectHelpers.h"
#include "Effects/SpectralAnalyzer.h"
#include "Model/FloatWrap.h"
#include "Model/MidiEvent.h"

namespace Block {

/// The kind codes a hit record carries in its status byte.
enum eHitKind : uint8_t
{
    kHitNone = 0,
    kHitPlain = 0x90,     ///< not classified
    kHitNoMatch = 0x01,   ///< classified, only reject targets took part
    kHitDropped = 0x02,   ///< classified, no target matched
    kHitRejected = 0x04,  ///< matched a reject target
    kHitMatched = 0x08,   ///< matched a target
    kHitSuppressed = 0x10 ///< under a stronger neighbour's decay
};
/// Flags in the record's fourth byte.
constexpr uint8_t kHitVisited = 1;
constexpr uint8_t kHitNoteMapped = 4;
bool isEmittableHit(uint8_t iKind);
/// A note number from a model value: truncated, kept to 0 .. 127.
uint8_t clampNoteValue(float iValue);

/// Nine fingerprint values in the model: the counter (name), ".Size",
/// "_1" .. "_9" and the id table "Conf" (little-endian ids of ".Size", the
/// counter, then the nine values).
class cFingerprintDisplay
{
public:
    /// Creates the missing keys; with iInSets the counter, ".Size" and the
    /// values join the record's sets (the id table never does: its ids are
    /// rebuilt at construction).
    void init(const cConstructInfo& iInfo, const std::string& iName, bool iInSets);
    /// Sets the nine values, then adds 1 to the counter.
    void write(const cSpectralFingerprint& iFingerprint);
    /// Reads the nine values; valid when any is not 0.
    void read(cSpectralFingerprint& oFingerprint) const;
    int32_t getCounterId() const { return fCounterId; }

private:
    std::shared_ptr<Model::iStore> fStore;
    int32_t fCounterId = -1;
    std::array<int32_t, 9> fValueIds{};
};

class cTransientTrigBlock : public abcBlock, public Model::iObserver
{
public:
    static constexpr int kTargets = 4;
    static constexpr int kAnalysers = 3;
    static constexpr int kLearnRing = 8;
    static constexpr int kMaxEvents = 127;

    explicit cTransientTrigBlock(const cConstructInfo& iInfo);
    ~cTransientTrigBlock() override;

    void prepare(float iSampleRate) override;
    /// Renders the tick; the caller receives the (delayed) audio.
    void process(int iOutputPortId, cAudioBatchBuffer& ioBatch) override;
    /// Renders the tick; hands out this batch's events (null when none).
    void processMidi(int iOutputPortId, cMidiEventBatch& ioBatch) override;
    /// Renders the tick; wakes "outMidi" when events wait.
    void tick(tTick iTick) override;
    void wake(int, tTick) override {}
    void objectChanged(int32_t iObjectId, int32_t iUserId) override;
    void renderTick(tTick iTick);

    int getWindow() const { return fWindow; }
    int getMinWindow() const { return fMinWindow; }
    int getAudioDelayBatches() const { return fAudioLine.fLength; }
    int getNoteLength() const { return fNoteLength; }
    bool isIdle() const { return fIdle; }
    const cSpectralFingerprint& getTarget(int iIndex) const { return fTargets[static_cast<std::size_t>(iIndex)]; }
    const cSpectralFingerprint& getLastFingerprint() const { return fLastFingerprint; }
    int getDriveId() const { return fDriveId; }

private:
    struct sTargetKeys
    {
        Model::cFloatWrap fSet;
        Model::cFloatWrap fClear;
        Model::cFloatWrap fReject;
        Model::cFloatWrap fEnable;
        Model::cFloatWrap fIsValid;
        Model::cFloatWrap fTriggered;
        cFingerprintDisplay fDisplay;
        Model::cFloatWrap fNote;
    };

    // Detector (TransientTrigDetector.cpp).
    void prepareDetector();
    void resetDetector();
    void setHighPass(float iPosition);
    void detect(tTick iTick);
    void conditionInput(float& oLevelPeak, float& oGainedPeak);
    float onsetFunction(int& oBestIndex);
    int velocityOf(float iGainedPeak);
    void runAnalysers();
    void classify(const cSpectralFingerprint& iFingerprint);
    void updateWindow();
    /// The audio line's length from "Latency" (a new one clears it).
    void updateAudioDelay();
    void consolidate();
    int moveEarlyHit(int iMid);
    void removeDoubles(int iMid);
    void takeLoudestVelocity(int iMid);
    int mergeHits(int iMid);
    void suppressNeighbours();
    // Window access: index j is the entry written j batches ago (0 = W).
    template <class tLine>
    auto& at(tLine& ioLine, int iIndex)
    {
        const int cursor = static_cast<int>(ioLine.fCursor - ioLine.fBuffer);
        int k = (cursor - iIndex) % ioLine.fLength;
        if (k < 0)
            k += ioLine.fLength;
        return ioLine.fBuffer[k];
    }
    template <class tLine, class tValue>
    static void push(tLine& ioLine, const tValue& iValue)
    {
        *ioLine.fCursor = iValue;
        ioLine.advance();
    }

    // Block side (TransientTrigBlock.cpp).
    void bindKeys(const cConstructInfo& iInfo);
    /// The line's turn: "out" gets the delayed input, the undelayed one or,
    /// while the switch fades, a blend of the two.
    void delayAudio(tTick iTick, bool iHeardSound);
    void autoLearn();
    void visualisationPoint();
    void emit(const PlugWrap::cMidiEvent& iRecord);
    void appendEvent(const PlugWrap::cMidiEvent& iEvent);
    int mapVelocity(int iVelocity);
    void setLastFromHistory(float iValue);
    int latencyBatches();
    float keyValue(int32_t iId) const;
    void setKey(int32_t iId, float iValue);

    // Parameters.
    Model::cFloatWrap fMsPerPoint;
    Model::cFloatWrap fEnable;
    Model::cFloatWrap fNewTrigAlgo;
    Model::cFloatWrap fSense;
    Model::cFloatWrap fHold;
    Model::cFloatWrap fFloor;
    Model::cFloatWrap fNoiseFloor;
    Model::cFloatWrap fDbScaling;
    Model::cFloatWrap fCurveResponse;
    Model::cFloatWrap fLatency;
    Model::cFloatWrap fTimeOffset;
    Model::cFloatWrap fShowTransientEnv;
    Model::cFloatWrap fInputGain;
    Model::cFloatWrap fStoreCurves;
    Model::cFloatWrap fDbCurve;
    Model::cFloatWrap fTrigSampleOffset;
    Model::cFloatWrap fCollapse;
    Model::cFloatWrap fNoOffsetCorrection;
    Model::cFloatWrap fNoDecaying;
    Model::cFloatWrap fShowDecay;
    Model::cFloatWrap fDecayTime;
    Model::cFloatWrap fAutoLearn;
    Model::cFloatWrap fVelHi;
    Model::cFloatWrap fVelLo;
    Model::cFloatWrap fVelResponse;
    Model::cFloatWrap fNoteMapping;
    Model::cFloatWrap fReject;
    Model::cFloatWrap fHighPassOn;
    Model::cFloatWrap fHighPassBoost;
    std::array<sTargetKeys, kTargets> fTargetKeys;
    Model::cFloatWrap fMatchTooLow;
    Model::cFloatWrap fDefaultNote;
    Model::cFloatWrap fSplitOn;
    Model::cFloatWrap fSecondaryNote;
    Model::cFloatWrap fSplitCrossing;
    // Plain keys.
    Model::cFloatWrap fGainNormQuote;
    Model::cFloatWrap fLearnProgress;
    Model::cFloatWrap fOutAudioGain;
    Model::cFloatWrap fSrcOutGain;
    Model::cFloatWrap fLastFromHistory;
    Model::cFloatWrap fLastValue;
    Model::cFloatWrap fNonSilenceTick;
    int32_t fHighPassFreqId = -1;
    int32_t fSteerId = -1;
    int32_t fBalanceId = -1;
    int32_t fTimeDivideId = -1;
    int32_t fGuiFeedbackId = -1;
    int32_t fNumInChannelsId = -1;
    cAudioVizHistory fHistoryLevel;
    cAudioVizHistory fHistoryOnset;
    cAudioVizHistory fHistoryTrig;
    cFingerprintDisplay fLastDisplay;
    std::shared_ptr<Model::iStore> fModel;

    sDrivenArguments fArguments;
    int fWindowSize = 1;
    int fChannels = 2;
    int fDriveId = -1;
    float fRate = 44100.0f;
    float fBps = 44100.0f * kInverseBatchFrames;
    tTick fLastTick = -1;
    cAudioBatchBuffer fBatch;
    /// The switch's fade, and the undelayed input while it fades.
    cSwitchFade fSwitchFade;
    cAudioBatchBuffer fUndelayed;
    float* fDetectorBuffer = nullptr; ///< 128 floats, 16-byte aligned, owned

    // Lines, sized at prepare.
    cConstructingFixedDelayLine fAudioLine;
    cFixedDelayLineBase<PlugWrap::cMidiEvent> fCandidates;
    cFixedDelayLineBase<int32_t> fTicks;
    cFixedDelayLineBase<float> fLevels;
    cFixedDelayLineBase<float> fOnsets;
    cFixedDelayLineBase<float> fHitLevels;
    cFixedDelayLineBase<cSpectralFingerprint> fFingerprintHistory;
    std::array<cSpectralFingerprint, kLearnRing> fLearnRing{};
    int fLearnWrite = 0;

    std::array<std::unique_ptr<cSpectralAnalyzer>, kAnalysers> fAnalysers;
    std::array<int, kAnalysers> fAnalyserCountdown{};
    int fAnalysisBatches = 1; ///< A
    std::array<cSpectralFingerprint, kTargets> fTargets{};
    cSpectralFingerprint fLastFingerprint;
    int fMatchCounter = 0;
    int fWindow = -1; ///< W
    int fMinWindow = 1;
    int fMaxWindow = 1;

    // Detector state.
    cSVFCoeffs fHighPass;
    float fLow[2] = {};
    float fBand[2] = {};
    float fE[4] = {};
    float fFast = 0.0f;
    float fSlow = 0.0f;
    float fPeakMemory = 0.0f;
    float fPreviousCurve = 0.0f;
    int fCrossing = 0;
    int fHoldCounter = 0;
    bool fPreviousTrigger = false;
    float fDecayFactor = 0.5f;
    float fCA = 0.0f;
    float fCB = 0.0f;
    float fCR = 0.0f;
    float fCF = 0.0f;
    float fCS = 0.0f;
    PlugWrap::cMidiEvent fRecord;
    float fHitLevel = 0.0f;

    // Notes.
    int fNoteLength = 1;
    int fNoteOffCountdown = 0;
    uint8_t fHeldNote = 0;
    int32_t fHeldTime = 0;
    std::vector<PlugWrap::cMidiEvent> fEvents;

    bool fIdle = true;
    int fIdleCountdown = 0;
    bool fResetOnEnable = true;

    // Visualisation.
    float fMsPerPointRead = 0.0f;
    int fSamplesPerPoint = 1;
    int fSamplesLeft = 0;
    int fBatchCounter = 0;
    int fTickDivider = 1;
    int32_t fLastTickShown = -1;
    std::vector<int32_t> fSlotTicks;
    int fSlotWrite = 0;

    // Auto-learn.
    bool fLearnStarted = false;
    bool fLearnFingerprints = false;
    int fLearnCountdown = 0;
    int fLearnDuration = 1;

    cPortConnection fInputRecord;
    cPortConnection* fInputSlot = &fInputRecord;
    cPortConnection fSpareAudioRecord;
    cPortConnection* fAudioSlot = &fSpareAudioRecord;
    cPortConnection fSpareMidiRecord;
    cPortConnection* fMidiSlot = &fSpareMidiRecord;
};

std::shared_ptr<iBlock> createTransientTrigBlock(const cConstructInfo& iInfo);

} // namespace Block
