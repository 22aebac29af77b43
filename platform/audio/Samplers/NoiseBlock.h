#pragma once
// "cNoise": adds recorded noise to the audio passing through. A gate opens
// the noise while the input is louder than a threshold (or while MIDI notes
// are counted), holds it 1/8 s after the last trigger and closes it with a
// decay; the noise comes from the stack of the chosen noise type (kit piece
// 990101) through a sample stream player.
//
// Keys (prefixed): "Enable" (0), "NoiseType" (0), "NoiseLevel" (0.75: 48 (x -
// 1) - 30 dB), "GateLevel" (0.45: 10^(4.8 (x - 1))), "DecayTime" (0.6),
// "MidiTrigger" (1). Unprefixed: "NoteOnCount", "TimeStamp",
// "FX_ResetCounter" (created with 0). Arguments: "types",n (default 7);
// "mono..." gives mono ports.
//
// Threads: made on the boot path; prepare, process and the model deliveries
// (queued handle, drained by the engine before the pull) run on the audio
// thread, which allocates, locks and throws nothing here. A closed gate on
// silent input reads no noise at all.
#include <cstdint>

#include "BlockSystem/Block.h"
#include "BlockSystem/Dsp/DspPrimitives.h"
#include "Model/FloatWrap.h"
#include "Samplers/NoiseStackChoice.h"
#include "Samplers/SamplePlayer.h"

namespace Block {

class cNoiseBlock : public abcFilter, public Model::iObserver
{
public:
    explicit cNoiseBlock(const cConstructInfo& iInfo);
    ~cNoiseBlock() override;

    void prepare(float iSampleRate) override;
    void reset() override;
    void processFilter(cAudioBatchBuffer& ioBatch) override;
    void objectChanged(int32_t iObjectId, int32_t iUserId) override;

    // Derived values, for tests.
    float getEnvelope() const { return fEnvelope; }
    int32_t getHoldLength() const { return fHoldLength; }
    int32_t getHoldCounter() const { return fHoldCounter; }
    float getAttackStep() const { return fAttackStep; }
    float getDecayStep() const { return fDecayStep; }
    float getThreshold() const { return fThreshold; }
    float getLevelTarget() const { return fLevelTarget; }
    int32_t getRampSteps() const { return fRamp.fSteps; }
    cNoiseStackChoice& getChoice() { return fChoice; }
    const cAESamplePlayer& getPlayer() const { return fPlayer; }

private:
    void updateDerived();
    bool triggered(const cAudioBatchBuffer& iBatch, int iFrom, int iCount) const;
    void mix(cAudioBatchBuffer& ioBatch, int iFrom, int iCount, float iLevel);

    Model::cFloatWrap fEnable;
    Model::cFloatWrap fNoiseType;
    Model::cFloatWrap fNoiseLevel;
    Model::cFloatWrap fGateLevel;
    Model::cFloatWrap fDecayTime;
    Model::cFloatWrap fMidiTrigger;
    int32_t fNoteOnCountId = -1;
    int32_t fTimeStampId = -1;
    int32_t fResetId = -1;

    cRampSmoother fRamp;
    bool fLevelKnown = false;
    float fCachedLevel = -1.0f;
    float fCachedGate = -1.0f;
    float fCachedDecay = -1.0f;
    float fLevelTarget = 0.0f;
    float fAttackStep = 0.0f;
    float fDecayStep = 1.0f;
    float fThreshold = 0.0f;
    float fEnvelope = 0.0f;
    int32_t fHoldLength = 0;
    int32_t fHoldCounter = 0;

    // The player follows the stacks, so it drops its source while they live.
    cNoiseStackChoice fChoice;
    cAESamplePlayer fPlayer;
    alignas(16) float fNoise[2][kBatchFrames] = {};
};

std::shared_ptr<iBlock> createNoiseBlock(const cConstructInfo& iInfo);

/// The gate's decay step per frame for "DecayTime" d at a rate: 1 for d <= 0
/// (or not a number), else 1 / (d 0.0024 / (1 - 0.9952 d - 0.0024) x 2000 x
/// rate) (d = 0.6: about 7.2 s from full to closed). The time runs to
/// infinity just above d = 1 and then turns negative, which would open the
/// gate for ever; values above 1 (the knob's top, 2000 s) count as 1.
float noiseDecayStep(float iDecayTime, float iSampleRate);
/// 10^(2.4 (e - 1)): the gate envelope 0..1 as -48..0 dB.
float noiseEnvelopeGain(float iEnvelope);

} // namespace Block
