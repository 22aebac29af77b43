#include "Effects/PitchShifterBlock.h"

#include <algorithm>
#include <cmath>

#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/ParamBinding.h"
#include "BlockSystem/StateBound.h"
#include "Effects/EffectHelpers.h"

namespace Block {

cPitchShifterBlock::cPitchShifterBlock(const cConstructInfo& iInfo) : abcFilter(iInfo)
{
    bindFloatParam(fEnable, iInfo, "Enable", 1.0f);
    // Switched off it plays the delayed dry, which a switch fades to.
    fadeSwitch(fEnable, isEnabled, true);
    bindFloatParam(fPitch, iInfo, "Pitch", 1.0f);
    bindFloatParam(fType, iInfo, "Type", 0.0f);
    bindFloatParam(fPhase, iInfo, "Phase", 0.0f);
    bindFloatParam(fPhaseStereo, iInfo, "PhaseStereo", 0.0f);
    bindFloatParam(fLfoDepth, iInfo, "LfoDepth", 0.5f);
    bindFloatParam(fLfoEnable, iInfo, "LfoEnable", 0.0f);
    bindFloatParam(fLfoRate, iInfo, "LfoRate", 0.5f);
    bindFloatParam(fMix, iInfo, "Mix", 0.5f);
    glideSetting(fMixGlide, fMix);
    bindFloatKey(fLatencyKey, iInfo, "Latency", 0.0f, false);
}

void cPitchShifterBlock::prepare(float iSampleRate)
{
    abcFilter::prepare(iSampleRate);
    for (cPitchShiftKernel& kernel : fKernels)
        kernel.init(kFrameSize, kOversampling, iSampleRate, fLatency);
    fLfo.fPeriod = 1.0f / iSampleRate;
    fLfo.fPhase = 0.0f;
    // The LFO increment depends on the rate: the next batch recomputes it.
    fStoredRate = -1.0f;
    fLatencyKey.set(static_cast<float>(fLatency) * (1.0f / iSampleRate));
    for (cFixedDelayLine& line : fDryLines)
    {
        line.setCapacity(fLatency);
        line.setDelay(static_cast<float>(fLatency), false, 0);
    }
    fSilenceCountdown = -1;
    fWetFade.prepare(iSampleRate);
}

void cPitchShifterBlock::reset()
{
    // Output from before a gap is not what the next frame follows.
    fWetHeard = false;
    if (sleptBatches() <= 0)
        return;
    for (cPitchShiftKernel& kernel : fKernels)
        kernel.restart();
    for (cFixedDelayLine& line : fDryLines)
        line.clear();
    // The sound after a sleep meets fresh kernels, as a fresh shifter's does.
    fWarmUp = 0;
}

bool cPitchShifterBlock::followWet()
{
    fWetFade.heard(fWetHeard);
    if (!isEnabled(fEnable.get()))
    {
        fWarmUp = 0;
        fWetFade.follow(false);
        fKernelsRun = fWetFade.isFading();
        return fKernelsRun;
    }
    if (!fKernelsRun)
    {
        // Rested kernels hold what they heard before they went off.
        for (cPitchShiftKernel& kernel : fKernels)
            kernel.restart();
        fKernelsRun = true;
        // A switch taken at once met no sound: nothing to warm up for.
        const bool fades = switchShares() != nullptr;
        fWarmUp = fades ? kWarmUpFrames : 0;
        fWetFade.heard(fades);
    }
    if (fWarmUp > 0)
        fWarmUp -= kBatchFrames;
    else
        fWetFade.follow(true);
    return true;
}

void cPitchShifterBlock::settleWet()
{
    fWarmUp = 0;
    fWetHeard = false;
    fWetFade.heard(false);
    fWetFade.follow(isEnabled(fEnable.get()));
    fKernelsRun = fKernelsRun && fWetFade.isOn();
}

float cPitchShifterBlock::nextRatio()
{
    const float rate = fLfoRate.get();
    if (rate != fStoredRate)
    {
        fStoredRate = rate;
        fLfo.fFrequency = rate * 40.0f;
        fLfo.fIncrement = fLfo.fFrequency * fLfo.fPeriod;
    }
    const float pitch = fPitch.get();
    if (pitch != fStoredPitch)
    {
        if (fStoredPitch == 1.0f && pitch != 1.0f)
            fLfo.fPhase = 0.0f;
        fStoredPitch = pitch;
    }
    if (fLfoEnable.get() == 1.0f)
    {
        // Stepped once per batch, not per sample.
        const float l = oscillatorTick(fLfo);
        return std::pow(2.0f, fLfoDepth.get() * l);
    }
    return pitch;
}

void cPitchShifterBlock::processFilter(cAudioBatchBuffer& ioBatch)
{
    // Silence is fed as zeros until the kernels' frames and the dry lines
    // have emptied (two frames and a hop), then silent batches pass.
    const int tail = 2 * kFrameSize + kFrameSize / kOversampling;
    if (fDryLines[0].fBuffer == nullptr)
        return; // not prepared
    if (!startBatchOrRingOut(ioBatch, fSilenceCountdown, false, [tail] { return tail; }))
    {
        settleWet();
        return;
    }
    const int channels = std::min({fChannelCount, ioBatch.getChannelCount(), 2});

    // Write the batch into the dry lines, then read each output's dry sample
    // n - k places behind the cursor: a delay of n - 64 samples.
    float dry[2][kBatchFrames];
    for (int c = 0; c < channels; ++c)
    {
        cFixedDelayLine& line = fDryLines[c];
        // What the lines and the kernels keep is held within the bound: a
        // huge sample overflows the kernels' transforms to NaN.
        float* x = ioBatch.channel(c);
        keepLevels(x, kBatchFrames);
        for (int k = 0; k < kBatchFrames; ++k)
        {
            *line.fCursor = x[k];
            line.advance();
        }
        const int n = line.fLength;
        const int cursor = static_cast<int>(line.fCursor - line.fBuffer);
        for (int k = 0; k < kBatchFrames; ++k)
            dry[c][k] = line.fBuffer[(cursor + k) % n];
    }

    // Resting, the kernels hear nothing and the LFO stands still.
    if (!followWet())
    {
        for (int c = 0; c < channels; ++c)
            std::copy_n(dry[c], kBatchFrames, ioBatch.channel(c));
        return;
    }
    const bool heard = cSwitchFade::sounds(ioBatch, channels);
    const float ratio = nextRatio();
    fLastRatio = ratio;
    const bool full = fType.get() >= 0.5f;
    const float phase = fPhase.get();
    const float spread = fPhaseStereo.get();
    for (int c = 0; c < channels; ++c)
    {
        const float* x = ioBatch.channel(c);
        if (full)
            fKernels[c].processFull(ratio, kBatchFrames, x, fWet[c]);
        else
        {
            const float s = c == 0 ? -1.0f : 1.0f;
            fKernels[c].processSimple(ratio, (spread * s + 1.0f) * phase, kBatchFrames, x, fWet[c]);
        }
    }
    if (!fWetFade.runsOn())
    {
        // Warming up: the dry alone, exactly.
        for (int c = 0; c < channels; ++c)
            std::copy_n(dry[c], kBatchFrames, ioBatch.channel(c));
    }
    else
    {
        const cSettingGlide& mix = fMixGlide;
        const bool fading = fWetFade.isFading();
        if (fading)
            fWetFade.shares(fWetShares, kBatchFrames);
        for (int c = 0; c < channels; ++c)
        {
            float* out = ioBatch.channel(c);
            for (int k = 0; k < kBatchFrames; ++k)
                out[k] = mix.at(k) * fWet[c][k] + (1.0f - mix.at(k)) * dry[c][k];
            if (fading)
                cSwitchFade::blend(out, dry[c], fWetShares, kBatchFrames);
        }
    }
    // What the kernels play counts too: their frames spread a sound's end
    // past it, so the wet side that sets out after a warm-up over a batch
    // that is silent in and out still holds it.
    fWetHeard = heard || cSwitchFade::sounds(ioBatch, channels) ||
                cSwitchFade::sounds(fWet[0], fWet[channels > 1 ? 1 : 0], kBatchFrames);
}

std::shared_ptr<iBlock> createPitchShifterBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cPitchShifterBlock>("Block::createPitchShifterBlock", iInfo);
}

} // namespace Block
