#pragma once
// "cPitchShifter": shifts the pitch of each channel with a phase-vocoder
// kernel and mixes the result ("Mix" is the wet share) with the dry signal,
// which runs through a delay line of the kernel's latency. The ratio is
// "Pitch", or with "LfoEnable" exactly 1 a ratio an LFO sweeps by up to
// "LfoDepth" octaves either way. "Type" >= 0.5 picks the full vocoder, else
// the simple variant with a phase offset ("Phase", spread by "PhaseStereo").
// prepare writes the kernel latency in seconds to "Latency"; the dry delay
// is that latency less 65 samples, as scripts have always had it. "Enable"
// not exactly 1 plays the dry signal alone, and once the switch's fade has
// run the kernels rest: a shifter off from its start, or switched off for
// good, costs its dry lines only. Switched on during sound, the kernels start
// over hearing the input from the switch and play nothing until
// kWarmUpFrames have passed through them: what comes out before is built
// from frames that hold the silence before the switch, and a fade into it
// clicks. Then the wet side fades in by the house rule (cSwitchFade), as a
// switch made kWarmUpFrames later would; a switch taken at once (in
// silence) starts fresh kernels at once. A switch off fades the wet side out
// from where it stands, and a switch back on before it has gone turns the
// fade round with the kernels as they run (Block::abcFilter::fadeSwitch).
//
// Built on the booting thread (the kernels live inside the block); prepare
// sizes the dry lines (allocates) and initialises the kernels; processFilter
// runs on the audio thread and never allocates, locks or throws. A processed
// batch gets its lazy gain applied first. Silent input is fed as zeros until
// the kernels and dry lines have emptied, then silent batches pass.
#include <memory>

#include "BlockSystem/Block.h"
#include "BlockSystem/SwitchFade.h"
#include "BlockSystem/Dsp/DspPrimitives.h"
#include "BlockSystem/Dsp/FixedDelayLine.h"
#include "Effects/PitchShiftKernel.h"
#include "Model/FloatWrap.h"

namespace Block {

class cPitchShifterBlock : public abcFilter
{
public:
    static constexpr int kFrameSize = 1024;
    static constexpr int kOversampling = 8;
    /// How long kernels started over during sound hear the input before
    /// their output fades in: every frame that overlaps what they play then
    /// holds input from after the switch only, as does the frame before it,
    /// from which the full vocoder takes its phase advance.
    static constexpr int kWarmUpFrames = 2 * kFrameSize;

    explicit cPitchShifterBlock(const cConstructInfo& iInfo);

    void prepare(float iSampleRate) override;
    /// After a sleep the kernels and the dry lines start over: where a
    /// ring-out left the frame grid and the phases would shape the next
    /// sound, which a block fed all along or a fresh one would play alike.
    /// A gap with sound (a selector set elsewhere) keeps them.
    void reset() override;
    void processFilter(cAudioBatchBuffer& ioBatch) override;

    /// The kernel's latency in samples from the last prepare (1089).
    int getLatencySamples() const { return fLatency; }
    /// The ratio used by the last shifting batch.
    float getLastRatio() const { return fLastRatio; }
    /// Whether the kernels heard the last batch (false while they rest).
    bool areKernelsRunning() const { return fKernelsRun; }
    float getLfoPhase() const { return fLfo.fPhase; }
    const cPitchShiftKernel& getKernel(int iChannel) const { return fKernels[iChannel]; }

private:
    /// Where "Enable" switches the shifting on.
    static bool isEnabled(float iValue) { return iValue == 1.0f; }
    float nextRatio();
    /// Follows the switch for the wet side at a batch's start; returns
    /// whether the kernels hear this batch.
    bool followWet();
    /// The batch passes silent: the kernels have emptied, so whatever the
    /// wet side was fading to or warming up for is there at once.
    void settleWet();

    Model::cFloatWrap fEnable;
    Model::cFloatWrap fPitch;
    Model::cFloatWrap fType;
    Model::cFloatWrap fPhase;
    Model::cFloatWrap fPhaseStereo;
    Model::cFloatWrap fLfoDepth;
    Model::cFloatWrap fLfoEnable;
    Model::cFloatWrap fLfoRate;
    Model::cFloatWrap fMix;
    cSettingGlide fMixGlide;
    Model::cFloatWrap fLatencyKey;
    int fLatency = 0;
    float fWet[2][kBatchFrames] = {};
    cLfo fLfo;
    float fStoredRate = 0.0f;
    float fStoredPitch = 1.0f;
    float fLastRatio = 1.0f;
    int fSilenceCountdown = -1;
    /// The wet side's share: the switch's fade, but set out from resting
    /// kernels only once they have warmed up (fWarmUp frames to go).
    cSwitchFade fWetFade;
    float fWetShares[kBatchFrames] = {};
    int fWarmUp = 0;
    bool fKernelsRun = false;
    /// The kernels' batch before heard or played sound (the switch's look).
    bool fWetHeard = false;
    cPitchShiftKernel fKernels[2];
    cFixedDelayLine fDryLines[2];
};

std::shared_ptr<iBlock> createPitchShifterBlock(const cConstructInfo& iInfo);

} // namespace Block
