#include "Effects/DelayBlock.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/Blocks/BlockArguments.h"
#include "BlockSystem/ParamBinding.h"
#include "BlockSystem/StateBound.h"
#include "Effects/EffectHelpers.h"

namespace Block {

namespace {

constexpr float kTinyEcho = 1e-9f;
/// Quiet frames of lines that hold nothing: longer than any line, and the
/// most the count goes to.
constexpr int kQuietForGood = 1 << 30;

/// A tempo that cannot time a period counts as 120 bpm.
float usableTempo(float iTempo)
{
    return std::isfinite(iTempo) && iTempo > 0.0f ? iTempo : 120.0f;
}

inline float dropTiny(float iValue, float iTiny = kTinyEcho)
{
    return std::fabs(iValue) < iTiny ? 0.0f : iValue;
}

/// A cut's stage; one that starts (cCutFilters) begins as if it had passed
/// its input unchanged, not from what it held when the cut last ran.
inline float lowPassStage(const cOnePoleCoeffs& iCut, float iInput, float& ioY1, bool iStarts)
{
    if (iStarts)
        ioY1 = iInput;
    return iCut.lowPass(iInput, ioY1);
}

inline float highPassStage(const cOnePoleCoeffs& iCut, float iInput, float& ioX1, float& ioY1, bool iStarts)
{
    if (iStarts)
        ioX1 = ioY1 = iInput;
    return iCut.highPass(iInput, ioX1, ioY1);
}

/// What a cut passes while it fades out: its input and the share of its
/// output the fade stands at; a cut not fading passes its output alone.
inline float fadedCut(float iInput, float iCut, const cDelayBlock::sCutFade& iFade)
{
    return iFade.fFading ? iInput + iFade.fShare * (iCut - iInput) : iCut;
}

} // namespace

void cDelayBlock::sCutFade::follow(bool iWasOn, bool iIsOn, bool& ioStarts)
{
    if (iWasOn && !iIsOn)
    {
        if (!fFading)
            fGlide.jump(1.0f);
        fGlide.follow(0.0f);
        fFading = true;
    }
    else if (!iWasOn && iIsOn && fFading)
    {
        // Its stages ran on through the fade: they go on from there.
        ioStarts = false;
        fGlide.follow(1.0f);
    }
}

void cDelayBlock::sCutFade::next()
{
    if (fFading)
        fShare = fGlide.next();
}

void cDelayBlock::sCutFade::settle()
{
    if (fFading && !fGlide.isGliding())
        fFading = false;
}

cDelayBlock::cDelayBlock(const cConstructInfo& iInfo) : abcFilter(iInfo)
{
    Model::iStore& store = requireModel(iInfo);
    bindFloatParam(fEnable, iInfo, "Enable", 0.0f);
    fadeSwitch(fEnable, [](float iValue) { return !(iValue < 0.5f); });
    bindFloatParam(fTime, iInfo, "Time", 0.43f);
    bindFloatParam(fLevel, iInfo, "Level", 0.67f);
    bindFloatParam(fSwing, iInfo, "Swing", 0.5f);
    bindFloatParam(fPingPong, iInfo, "PingPong", 0.5f);
    bindFloatParam(fTempoSyncOn, iInfo, "TempoSync", 0.0f);
    bindFloatParam(fFilterHi, iInfo, "Filter_Hi", 1.0f);
    bindFloatParam(fFilterLo, iInfo, "Filter_Lo", 0.0f);
    glideSetting(fLevelGlide, fLevel);
    glideSetting(fPingPongGlide, fPingPong);
    glideSetting(fFilterHiGlide, fFilterHi);
    glideSetting(fFilterLoGlide, fFilterLo);
    glideSetting(fSwingGlide, fSwing);
    // "HostTempo" belongs to the host side: looked up, never created.
    const int32_t hostTempoId = store.nameToId("HostTempo");
    if (hostTempoId >= 0)
        fHostTempo.bind(iInfo.fModel, hostTempoId, iInfo.fSecondObserverHandle);
    fMidiPlayerTempo.bind(iInfo.fModel, findOrCreateKey(store, "MidiPlayerTempoRead", 120.0f, false),
                          iInfo.fSecondObserverHandle);
    fUseHostTempo.bind(iInfo.fModel, findOrCreateKey(store, "UseHostTempoRead", 0.0f, false),
                       iInfo.fSecondObserverHandle);
    fResetCounterId = findOrCreateKey(store, "FX_ResetCounter", 0.0f, false);
    listenToModel(fResetCounterId, 0, this);
}

void cDelayBlock::prepare(float iSampleRate)
{
    abcFilter::prepare(iSampleRate);
    fStoredTime = -1.0f;
    fCuts.forget();
    for (sCutFade* fade : {&fLowFade, &fHighFade})
    {
        fade->fGlide.prepare(iSampleRate);
        fade->fFading = false;
    }
    // The resized lines start cleared.
    fQuietFrames = kQuietForGood;
    const int32_t n = std::clamp(truncateToInt(std::ceil(4.0f * iSampleRate)), 1, 524288);
    const int32_t glide = settingGlideFrames(iSampleRate);
    for (sChannel& channel : fChannels)
    {
        channel.fSwingLine.prepare(n, glide);
        channel.fStraightLine.prepare(2 * n, glide);
        channel.fSwingEchoLine.prepare(2 * n, glide);
    }
}

bool cDelayBlock::clearSignal()
{
    for (sChannel& channel : fChannels)
    {
        channel.fStraightLine.forget();
        channel.fSwingLine.forget();
        channel.fSwingEchoLine.forget();
        std::fill(std::begin(channel.fStraightLowPass), std::end(channel.fStraightLowPass), 0.0f);
        std::fill(std::begin(channel.fStraightHighPass), std::end(channel.fStraightHighPass), sOnePoleHighPass());
        channel.fFirstSwingLowPass = 0.0f;
        std::fill(std::begin(channel.fSwingLowPass), std::end(channel.fSwingLowPass), 0.0f);
        channel.fFirstSwingHighPass = sOnePoleHighPass();
        std::fill(std::begin(channel.fSwingHighPass), std::end(channel.fSwingHighPass), sOnePoleHighPass());
    }
    // Cleared cuts have nothing to fade: each is as its position says.
    fLowFade.fFading = fHighFade.fFading = false;
    fTailCount = 0;
    // The cleared lines have nothing on their way.
    fQuietFrames = kQuietForGood;
    return true;
}

void cDelayBlock::objectChanged(int32_t iObjectId, int32_t)
{
    if (iObjectId == fResetCounterId)
        fInitialised = false;
}

float cDelayBlock::periodSeconds()
{
    float time = fTime.get();
    if (fTempoSyncOn.get() >= 0.5f)
    {
        const bool host = truncateToInt(fUseHostTempo.get()) == 1;
        const float tempo = host ? (fHostTempo.isBound() ? fHostTempo.get() : 120.0f) : fMidiPlayerTempo.get();
        time = time * 240.0f / usableTempo(tempo);
    }
    return std::max(time, 5e-5f);
}

void cDelayBlock::updateLines()
{
    const float time = periodSeconds();
    const float swing = fSwing.get();
    if (time != fStoredTime || swing != fStoredSwing)
    {
        fStoredTime = time;
        fStoredSwing = swing;
        const float length = fSampleRate * time * 2.0f;
        fSwingFraction = swing * 0.5f + 0.25f;
        bool moved = false;
        for (sChannel& channel : fChannels)
        {
            moved = channel.fSwingLine.setDelay(fSwingFraction * length) || moved;
            moved = channel.fStraightLine.setDelay(length) || moved;
            channel.fSwingEchoLine.setDelay(length);
        }
        // A moved read reaches echoes further back than the quiet frames
        // counted so far may have covered.
        if (moved)
            fQuietFrames = 0;
        fStoredLevel = -1.0f;
    }
}

void cDelayBlock::updateGains(float iLevel, float iPingPong, float iSwing)
{
    // Above 1 the echoes would grow without bound.
    const float level = std::isnan(iLevel) ? 0.0f : std::min(iLevel, 1.0f);
    const float pingPong = iPingPong;
    const float swingFraction = iSwing * 0.5f + 0.25f;
    if (level != fStoredLevel || pingPong != fStoredPingPong || swingFraction != fGainSwingFraction)
    {
        fStoredPingPong = pingPong;
        fStoredLevel = level;
        fGainSwingFraction = swingFraction;
        fFeedback = level;
        const float weights[2][2] = {{pingPong, 1.0f - pingPong}, {1.0f - pingPong, pingPong}};
        float inputGain = 2.0f;
        float scale = 1.0f;
        if (level > 0.0f)
        {
            fFeedback = std::max(level, 0.01f);
            fFeedback *= fFeedback;
            inputGain = std::pow(fFeedback, swingFraction);
            scale = 2.0f / inputGain;
        }
        for (int c = 0; c < 2; ++c)
        {
            sChannel& channel = fChannels[c];
            channel.fStraightWeight = weights[c][0] * scale;
            // The swing path's gain cancels against its weight (2 / gain):
            // its line and cuts hold echoes without it, so what one level
            // wrote is read at the same weight after the level moves.
            channel.fSwingWeight = weights[c][1] * 2.0f;
            channel.fSwingInputGain = inputGain;
            channel.fSwingTinyEcho = kTinyEcho / inputGain;
        }
    }
}

bool cDelayBlock::gainsOrCutsMove() const
{
    return fLevelGlide.movesInBatch() || fPingPongGlide.movesInBatch() || fFilterHiGlide.movesInBatch() ||
           fFilterLoGlide.movesInBatch() || fSwingGlide.movesInBatch();
}

template <bool tWatchEchoes>
float cDelayBlock::processSample(sChannel& ioChannel, float iInput)
{
    // The lines keep their input held within the bound: a huge sample would
    // otherwise come round in every echo, far above the sound, for as long
    // as the feedback lets it.
    const float input = keptLevel(iInput);
    const cOnePoleCoeffs& highCut = fCuts.fHighCut;
    const cOnePoleCoeffs& lowCut = fCuts.fLowCut;
    const bool highStarts = fCuts.fHighStarts;
    const bool lowStarts = fCuts.fLowStarts;
    const bool highRuns = fCuts.fHighOn || fHighFade.fFading;
    const bool lowRuns = fCuts.fLowOn || fLowFade.fFading;
    float a = ioChannel.fStraightLine.read();
    if (highRuns)
    {
        const float cut = lowPassStage(highCut, a, ioChannel.fStraightLowPass[0], highStarts);
        a = fadedCut(a, lowPassStage(highCut, cut, ioChannel.fStraightLowPass[1], highStarts), fHighFade);
    }
    if (lowRuns)
    {
        sOnePoleHighPass* stages = ioChannel.fStraightHighPass;
        const float cut = highPassStage(lowCut, a, stages[0].fX1, stages[0].fY1, lowStarts);
        a = fadedCut(a, highPassStage(lowCut, cut, stages[1].fX1, stages[1].fY1, lowStarts), fLowFade);
    }
    a = dropTiny(a * fFeedback);

    // Write first: the swing delay is one frame shorter than its line's.
    ioChannel.fSwingLine.write(input);
    float b1 = ioChannel.fSwingLine.read();
    float b2 = ioChannel.fSwingEchoLine.read();
    if (highRuns)
    {
        b1 = fadedCut(b1, lowPassStage(highCut, b1, ioChannel.fFirstSwingLowPass, highStarts), fHighFade);
        const float cut = lowPassStage(highCut, b2, ioChannel.fSwingLowPass[0], highStarts);
        b2 = fadedCut(b2, lowPassStage(highCut, cut, ioChannel.fSwingLowPass[1], highStarts), fHighFade);
    }
    if (lowRuns)
    {
        sOnePoleHighPass& first = ioChannel.fFirstSwingHighPass;
        sOnePoleHighPass* stages = ioChannel.fSwingHighPass;
        b1 = fadedCut(b1, highPassStage(lowCut, b1, first.fX1, first.fY1, lowStarts), fLowFade);
        const float cut = highPassStage(lowCut, b2, stages[0].fX1, stages[0].fY1, lowStarts);
        b2 = fadedCut(b2, highPassStage(lowCut, cut, stages[1].fX1, stages[1].fY1, lowStarts), fLowFade);
    }
    b2 = dropTiny(b2 * fFeedback, ioChannel.fSwingTinyEcho);
    b1 = dropTiny(b1, ioChannel.fSwingTinyEcho);

    ioChannel.fStraightLine.write(a + input);
    ioChannel.fSwingEchoLine.write(b1 + b2);
    if constexpr (tWatchEchoes)
        fLoudestEcho =
            std::max(fLoudestEcho, std::max(std::fabs(a), std::fabs(b1 + b2) * ioChannel.fSwingInputGain));
    return (b1 + b2) * ioChannel.fSwingWeight + a * ioChannel.fStraightWeight;
}

template <bool tWatchEchoes>
void cDelayBlock::processFrames(cAudioBatchBuffer& ioBatch)
{
    const int channels = std::min(fChannelCount, ioBatch.getChannelCount());
    const bool moves = gainsOrCutsMove();
    for (int k = 0; k < kBatchFrames; ++k)
    {
        if (moves)
        {
            updateGains(fLevelGlide.at(k), fPingPongGlide.at(k), fSwingGlide.at(k));
            const bool lowWasOn = fCuts.fLowOn;
            const bool highWasOn = fCuts.fHighOn;
            fCuts.update(fFilterLoGlide.at(k), fFilterHiGlide.at(k), fSampleRate, true);
            fLowFade.follow(lowWasOn, fCuts.fLowOn, fCuts.fLowStarts);
            fHighFade.follow(highWasOn, fCuts.fHighOn, fCuts.fHighStarts);
        }
        fLowFade.next();
        fHighFade.next();
        for (int c = 0; c < channels; ++c)
        {
            float& sample = ioBatch.channel(c)[k];
            sample = processSample<tWatchEchoes>(fChannels[c], sample);
        }
        fCuts.fLowStarts = false;
        fCuts.fHighStarts = false;
        fLowFade.settle();
        fHighFade.settle();
    }
}

void cDelayBlock::processFilter(cAudioBatchBuffer& ioBatch)
{
    if (!switchedOn())
    {
        fInitialised = false;
        return;
    }
    if (!fInitialised)
    {
        for (sChannel& channel : fChannels)
        {
            channel.fSwingLine.forget();
            channel.fStraightLine.forget();
            channel.fSwingEchoLine.forget();
        }
        fInitialised = true;
    }
    // A tail rings while an echo above the ring-out level is still on its
    // way through the lines. No count from the level sizes it: level 0 has
    // its one echo a whole swing delay after the sound, below 0.01 the
    // echoes fall by 0.01 a period, near 1 over a long period the frames do
    // not fit an int, and the cut filters take echoes away hours before the
    // level alone would.
    if (!startBatchOrRingOut(ioBatch, fTailCount, true, [this] { return linesAreQuiet() ? 0 : kBatchFrames; }))
        return;
    const bool ringingOut = fTailCount >= 0;
    updateLines();
    if (!gainsOrCutsMove())
    {
        updateGains(fLevelGlide.getValue(), fPingPongGlide.getValue(), fSwingGlide.getValue());
        fCuts.update(fFilterLoGlide.getValue(), fFilterHiGlide.getValue(), fSampleRate);
    }

    // Only a ring-out asks whether the lines are quiet: the sound does not
    // pay for the watch, and its lines count as not known to be quiet.
    if (ringingOut)
    {
        fLoudestEcho = 0.0f;
        processFrames<true>(ioBatch);
        fQuietFrames = fLoudestEcho > kRingOutLevel ? 0 : std::min(fQuietFrames + kBatchFrames, kQuietForGood);
    }
    else
    {
        processFrames<false>(ioBatch);
        fQuietFrames = 0;
    }
}

int32_t cDelayBlock::lengthFadeFrames() const
{
    return truncateToInt(fSampleRate) / 10;
}

bool cDelayBlock::linesAreQuiet() const
{
    // Every line is read within its longest read of its write. The delays,
    // not the period: they stop at the capacity, where a period that is no
    // number or far too long would never let the delay sleep.
    const sChannel& channel = fChannels[0];
    const int32_t longest = std::max(channel.fStraightLine.getLongestRead(), channel.fSwingLine.getLongestRead());
    return fQuietFrames > longest + lengthFadeFrames();
}

std::shared_ptr<iBlock> createDelayBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cDelayBlock>("Block::createDelayBlock", iInfo);
}

} // namespace Block
