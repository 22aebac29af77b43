#include "BlockSystem/Blocks/CrossoverBlock.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/Blocks/BlockArguments.h"
#include "BlockSystem/Dsp/BatchKernels.h"
#include "BlockSystem/ParamBinding.h"

namespace Block {

cCrossoverBlock::cCrossoverBlock(const cConstructInfo& iInfo) : abcBlock(iInfo)
{
    Model::iStore& store = requireModel(iInfo);
    fPortManager->registerPort(&fInputSlot, "in", 0, fChannelCount);
    fPortManager->registerPort(&fLowSlot, "lo", kPortLow, fChannelCount);
    fPortManager->registerPort(&fHighSlot, "hi", kPortHigh, fChannelCount);
    fEnableId = bindFloatParam(fEnable, iInfo, "Enable", 0.0f);
    listenToModel(fEnableId, 0, this);
    bindFloatParam(fFreq, iInfo, "Freq", 0.5f);
    bindFloatParam(fSteepness, iInfo, "Steepness", 0.0f);
    fTimeStampId = findOrCreateKey(store, "TimeStamp", 0.0f, false);
    fLowBand.setChannelCount(fChannelCount);
    fHighBand.setChannelCount(fChannelCount);
    fInput.setChannelCount(fChannelCount);
    fOnePole.fMaxFrequency = 0.5f;
}

cCrossoverBlock::~cCrossoverBlock()
{
    disconnectFromGraph();
}

void cCrossoverBlock::zeroSplitters()
{
    fSplitters[0] = cLinkwitzRileySplitter();
    fSplitters[1] = cLinkwitzRileySplitter();
}

void cCrossoverBlock::prepare(float iSampleRate)
{
    fSampleRate = iSampleRate;
    fLowBand.clear();
    fHighBand.clear();
    fLowBand.setGain(0.0f);
    fHighBand.setGain(0.0f);
    fLastFrequency = -1.0f;
    fRinging = false;
    fSoundGain = 1.0f;
    fLinkwitzRiley = false;
    fRungFrames = 0;
    zeroSplitters();
}

void cCrossoverBlock::stagesOfSteepness(float iSteepness, int& oStages, float& oFraction)
{
    const float e = 4.0f * iSteepness + 1.0f;
    // Below 0 (a Steepness of -0.25 or less, or NaN) the band is the input:
    // one stage blended in with fraction 0.
    if (!(e >= 0.0f))
    {
        oStages = 1;
        oFraction = 0.0f;
        return;
    }
    if (e >= 4.0f)
    {
        oStages = kMaxStages;
        oFraction = 1.0f;
        return;
    }
    const int whole = static_cast<int>(e);
    oStages = whole + 1;
    oFraction = e - static_cast<float>(whole);
}

float cCrossoverBlock::frequencyOfParam(float iFreq, float iSampleRate)
{
    float hz = std::exp(6.9077554f * iFreq) * 20.0f; // ln(1000)
    const float highest = 0.49f * iSampleRate;
    if (!(hz > 0.001f))
        hz = 0.001f;
    if (hz > highest)
        hz = highest;
    return hz;
}

void cCrossoverBlock::split()
{
    const float freq = fFreq.get();
    if (freq != fLastFrequency)
    {
        fLastFrequency = freq;
        const float hz = frequencyOfParam(freq, fSampleRate);
        CalcLinkwitzRileyCoefs(fCoefs, hz, fSampleRate);
        fOnePole.setFrequency(hz / fSampleRate);
        // A tail counts its fall from the poles it now decays with.
        fRungFrames = 0;
    }

    // The two channels run side by side in the batch kernels.
    const float steepness = fSteepness.get();
    const bool linkwitzRiley = steepness > 0.8f;
    int stages = 1;
    float fraction = 0.0f;
    stagesOfSteepness(steepness, stages, fraction);
    // Filters taken back into use hold the states they were left with, a
    // sound's: the tail counts its fall from them on.
    const int filtersInUse = linkwitzRiley ? 0 : stages;
    if (filtersInUse != fFiltersInUse)
    {
        fFiltersInUse = filtersInUse;
        fRungFrames = 0;
    }
    float* const* low = fLowBand.channels();
    float* const* high = fHighBand.channels();
    if (linkwitzRiley)
    {
        processLinkwitzRileyBatch(fCoefs, fSplitters, low, low, high, 2, kBatchFrames);
        fLinkwitzRiley = true;
        return;
    }
    fLinkwitzRiley = false;
    alignas(16) float lastStage[2][kBatchFrames];
    alignas(16) float beforeLast[2][kBatchFrames];
    float* stageOut[2] = {lastStage[0], lastStage[1]};
    float* stageIn[2] = {beforeLast[0], beforeLast[1]};
    static_assert(kMaxStages == 4 && kMaxStages <= kMaxOnePoleCascade);
    float* stageY1[kMaxStages] = {fStages[0], fStages[1], fStages[2], fStages[3]};
    processOnePoleLowPassCascadeBatch(fOnePole, stages, stageY1, low, stageOut, stageIn, 2, kBatchFrames);
    for (int c = 0; c < 2; ++c)
    {
        for (int k = 0; k < kBatchFrames; ++k)
        {
            const float x = low[c][k];
            const float band = stageIn[c][k] + (stageOut[c][k] - stageIn[c][k]) * fraction;
            low[c][k] = band;
            high[c][k] = x - band;
        }
    }
}

void cCrossoverBlock::process(int iOutputPortId, cAudioBatchBuffer& ioBatch)
{
    const tTick tick = ioBatch.getTick();
    if (tick != fLastTick)
        runTick(tick);
    ioBatch.copyFrom(iOutputPortId == kPortLow ? fLowBand : fHighBand);
}

void cCrossoverBlock::runTick(tTick iTick)
{
    fSwitchFade.prepare(fSampleRate);
    // Bands from before a gap are not what the next frame follows; a switch
    // that lands in this batch meets what the block now hears, unless that
    // is a sound starting in this batch (the input woke the block now after
    // a gap), which has nothing before it to fade from.
    const bool afterAGap = startsAfterAGap(fLastTick, iTick);
    if (afterAGap)
        fSwitchFade.heard(false);
    if (fLastTick >= 0 && fSwitchedAt == timeStampOf(iTick) && !(afterAGap && fInputWokenAt == iTick))
        fSwitchFade.heard(true);
    fLastTick = iTick;
    fLowBand.setTick(iTick);
    fHighBand.setTick(iTick);
    // The input goes straight into the low band; the split works in place.
    pullAudioInput(*fInputSlot, fLowBand);
    const bool heardSound = cSwitchFade::sounds(fLowBand, fChannelCount);
    fSwitchFade.follow(fEnable.get() > 0.0f);
    if (!fSwitchFade.runsOn())
        fHighBand.setGain(0.0f);
    else if (!fSwitchFade.isFading())
        runSplit();
    else
    {
        // Switched off, "lo" carries the input and "hi" is silent.
        float shares[kBatchFrames];
        fSwitchFade.shares(shares, kBatchFrames);
        fInput.copyFrom(fLowBand);
        runSplit();
        cSwitchFade::blend(fLowBand, fInput, shares, fChannelCount);
        cSwitchFade::blend(fHighBand, fNoBand, shares, fChannelCount);
    }
    fSwitchFade.heard(heardSound || cSwitchFade::sounds(fLowBand, fChannelCount) ||
                      cSwitchFade::sounds(fHighBand, fChannelCount));
}

void cCrossoverBlock::runSplit()
{
    const bool ringingOut = takeBatchGain();
    if (fLowBand.isSilent())
    {
        zeroSplitters();
        return;
    }
    split();
    fRinging = !ringingOut || tailRingsOn();
    if (ringingOut)
        clearMemoryOfNoNumber();
}

bool cCrossoverBlock::takeBatchGain()
{
    // The filters ring out over silence: a batch after the sound, then on
    // while the bands still sound. Their states hold the sound's samples
    // before its lazy gain, so the tail keeps that gain.
    const bool ringingOut = fLowBand.isSilent() && fRinging;
    if (ringingOut)
    {
        fLowBand.clear();
        fLowBand.setGain(fSoundGain);
    }
    else if (!fLowBand.isSilent())
    {
        fSoundGain = fLowBand.getGain();
        fRungFrames = 0;
    }
    fHighBand.setGain(fLowBand.getGain());
    return ringingOut;
}

bool cCrossoverBlock::tailRingsOn()
{
    if (!isStillRinging(fLowBand, fChannelCount) && !isStillRinging(fHighBand, fChannelCount))
        return false;
    // Near the lowest frequencies the rounding of the filters' states holds
    // a band above the ring-out level for ever, the pair's as the one-pole
    // stages' (y = (1 - c) x + c y1: a pole at c): the tail ends once the
    // slowest pole of the rounded coefficients has fallen far below it.
    const double a1 = fLinkwitzRiley ? fCoefs.fA1 : -static_cast<double>(fOnePole.fC);
    const double a2 = fLinkwitzRiley ? fCoefs.fA2 : 0.0;
    return !ringOutFellAlongPoles(fRungFrames, kBatchFrames, a1, a2, fSampleRate);
}

void cCrossoverBlock::clearMemoryOfNoNumber()
{
    // What is no number (a state that took a NaN or an infinity) has nothing
    // to ring out: kept, it would come back with the next sound, for good.
    if (!holdsNoNumber(fLowBand, fChannelCount) && !holdsNoNumber(fHighBand, fChannelCount))
        return;
    zeroSplitters();
    for (auto& stage : fStages)
        std::fill(std::begin(stage), std::end(stage), 0.0f);
    for (cAudioBatchBuffer* band : {&fLowBand, &fHighBand})
    {
        band->clear();
        band->setGain(0.0f);
    }
    fRinging = false;
}

void cCrossoverBlock::objectChanged(int32_t iObjectId, int32_t)
{
    if (iObjectId != fEnableId)
        return;
    fSwitchedAt = truncateToInt(fInfo.fModel->getFloat(fTimeStampId));
    if (!(fInfo.fModel->getFloat(fEnableId) > 0.0f))
        return;
    wakeBands(fSwitchedAt);
    // Switched back on while fading out, the split goes on from where it is.
    if (!fSwitchFade.isFading())
        zeroSplitters();
}

void cCrossoverBlock::wake(int, tTick iTick)
{
    fInputWokenAt = iTick;
    wakeBands(iTick);
}

void cCrossoverBlock::wakeBands(tTick iTick)
{
    wakeOutput(fLowSlot, iTick);
    wakeOutput(fHighSlot, iTick);
}

std::shared_ptr<iBlock> createCrossoverBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cCrossoverBlock>("Block::createCrossoverBlock", iInfo);
}

} // namespace Block
