#pragma once
// "cCrossover": splits a stereo input into a low band ("lo") and a high band
// ("hi") at 20 x 1000^Freq Hz. Steepness 0 .. 0.8 blends one to four one-pole
// stages (6 to 24 dB per octave) whose bands sum back to the input; above 0.8
// a second-order Linkwitz-Riley pair whose bands sum to an all-pass. With
// Enable at 0 or below "lo" carries the input and "hi" is silent (a switch
// during sound fades between the two, Block::cSwitchFade). The split
// runs once per tick and serves both outputs; over a silent input it runs on
// zeros while the bands still sound, so the filters' tails ring out.
#include <memory>

#include "BlockSystem/Block.h"
#include "BlockSystem/Dsp/DspPrimitives.h"
#include "BlockSystem/Dsp/FilterDesign.h"
#include "BlockSystem/SwitchFade.h"
#include "Model/FloatWrap.h"

namespace Block {

class cCrossoverBlock : public abcBlock, public Model::iObserver
{
public:
    static constexpr int kPortLow = kFirstOutputPortId;
    static constexpr int kPortHigh = kFirstOutputPortId + 1;
    static constexpr int kMaxStages = 4;

    explicit cCrossoverBlock(const cConstructInfo& iInfo);
    ~cCrossoverBlock() override;

    void prepare(float iSampleRate) override;
    void process(int iOutputPortId, cAudioBatchBuffer& ioBatch) override;
    void processMidi(int, cMidiEventBatch&) override {}
    void tick(tTick) override {}
    void wake(int iPortId, tTick iTick) override;

    void objectChanged(int32_t iObjectId, int32_t iUserId) override;

    /// The one-pole stages and the blend fraction of a Steepness value up to
    /// 0.8: stages 1 .. 4, fraction 0 .. 1 (whatever the value).
    static void stagesOfSteepness(float iSteepness, int& oStages, float& oFraction);
    /// The crossover frequency in Hz of a Freq value, kept inside (0, rate / 2)
    /// so the designed filter stays stable.
    static float frequencyOfParam(float iFreq, float iSampleRate);

private:
    /// A tick's batch, once for both outputs: the input, split while the
    /// switch is on or fades (cSwitchFade).
    void runTick(tTick iTick);
    /// The split of the input in the low band: the batch's gain, the split,
    /// and in a ring-out whether it rings on and what is no number.
    void runSplit();
    /// Puts the ring-out's zeros at the sound's gain into the low band, or
    /// keeps a sound's gain; the high band takes the low band's. Whether the
    /// batch rings out.
    bool takeBatchGain();
    void split();
    void zeroSplitters();
    /// In a ring-out batch: the bands still sound above the ring-out level
    /// and the slowest pole of the filters in use (counted on by the batch)
    /// has not yet fallen far enough to end the tail.
    bool tailRingsOn();
    /// In a ring-out batch whose bands hold no number: clears the filters'
    /// states and silences both bands, ending the tail.
    void clearMemoryOfNoNumber();

    cPortConnection fInputRecord;
    cPortConnection* fInputSlot = &fInputRecord;
    cPortConnection* fLowSlot = nullptr;
    cPortConnection* fHighSlot = nullptr;
    tTick fLastTick = -1;
    /// The last split was of sound, or left sound in a band: a silent input
    /// rings on.
    bool fRinging = false;
    /// The lazy gain of the last batch of sound, which the tail keeps.
    float fSoundGain = 1.0f;
    /// The last split ran the Linkwitz-Riley pair.
    bool fLinkwitzRiley = false;
    /// The filters the last split ran: 0 for the pair, else the one-pole
    /// stages (-1 before the first).
    int fFiltersInUse = -1;
    /// Frames of the current ring-out since the sound, the last new
    /// frequency (the pair's and the one-pole stages' coefficients alike) or
    /// the last change of the filters in use.
    int fRungFrames = 0;
    Model::cFloatWrap fEnable;
    Model::cFloatWrap fFreq;
    Model::cFloatWrap fSteepness;
    int fEnableId = -1;
    int fTimeStampId = -1;
    float fLastFrequency = -1.0f;
    float fSampleRate = 44100.0f;
    int fChannelCount = 2;
    cAudioBatchBuffer fLowBand;
    cAudioBatchBuffer fHighBand;
    /// The switch's fade, the time stamp of the batch "Enable" last changed
    /// in, the input while it fades, and the silent high band of the block
    /// switched off.
    cSwitchFade fSwitchFade;
    int fSwitchedAt = -1;
    cAudioBatchBuffer fInput;
    const cAudioBatchBuffer fNoBand;
    float fStages[kMaxStages][2] = {};
    cOnePoleCoeffs fOnePole;
    cLinkwitzRileySplitter fSplitters[2];
    cLinkwitzRileyCoefs fCoefs;
};

std::shared_ptr<iBlock> createCrossoverBlock(const cConstructInfo& iInfo);

} // namespace Block
