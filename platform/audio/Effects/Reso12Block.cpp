/*
 * Runs twelve tuned delay loops per channel over a batch in place, each setting held back until it
 * changes. A batch first steps an on/off machine, whose fade scales the wet share and goes into
 * every resonator step. Gains, tuning and feedback then follow in that order, since feedback
 * depends on the periods that tuning sets. Remembered values of -1 force a recompute, which is how
 * prepare and retune pass work on to later steps. After a sleep, reset steps the same machine
 * without sound. prepare has to come first, as it sizes the lines and the fades.
 */
#include "Effects/Reso12Block.h"

#include <algorithm>
#include <cmath>

#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/Blocks/BlockArguments.h"
#include "BlockSystem/ParamBinding.h"
#include "Effects/EffectHelpers.h"

namespace Block {

cReso12Block::cReso12Block(const cConstructInfo& iInfo) : abcFilter(iInfo), fModel(iInfo.fModel)
{
    Model::iStore& store = requireModel(iInfo);
    bindFloatParam(fEnable, iInfo, "Enable", 0.0f);
    bindFloatParam(fDecay, iInfo, "Decay", 0.8f);
    bindFloatParam(fDampen, iInfo, "Dampen", 0.3f);
    bindFloatParam(fSoften, iInfo, "Soften", 0.75f);
    bindFloatParam(fTranspose, iInfo, "Transpose", 0.5f);
    bindFloatParam(fLevel, iInfo, "Level", 0.15f);
    // Created at 0 and needed above 0.5, so the block stays off until something raises this key,
    // whatever "Enable" says.
    fHiddenEnableId = findOrCreateKey(store, iInfo.fParamPrefix + "HiddenEnable", 0.0f, false);
    // Without the parameter prefix, the key is shared by the blocks on this model. Its default 0.5
    // means no detuning.
    fTuningId = findOrCreateKey(store, "Tuning_Master", 0.5f, false);
    listenToModel(fTuningId, 0, this);
}

void cReso12Block::prepare(float iSampleRate)
{
    abcFilter::prepare(iSampleRate);
    // Every rate-dependent coefficient is recomputed by the next batch.
    fLastDecay = -1.0f;
    fFilters.forget();
    fRetune.store(true, std::memory_order_relaxed);
    // Fade lengths count batches: at 48000 Hz with batches of 64 frames, 187 in and 502 out. At
    // least 1, because stepActivation divides by them.
    fFadeInLength = std::max(1, static_cast<int>(iSampleRate * 0.25f * kInverseBatchFrames));
    fFadeOutLength = std::max(1, static_cast<int>(iSampleRate * 0.67f * kInverseBatchFrames));
    for (int k = 0; k < kResonators; ++k)
    {
        // The lowest pitch the controls reach: MIDI notes 21 to 32.
        const float f = static_cast<float>(440.0 * std::pow(2.0, (k + 21 - 69) / 12.0));
        // With both controls in 0..1, resonator 0 goes no lower than 33 - 11 - 0.55 = 21.45, so
        // note 21 leaves a margin. At 48000 Hz its 27.5 Hz needs 1746 frames.
        for (sChannel& channel : fChannels)
            channel.fResonators[k].fLine.setCapacity(1 + static_cast<int>(iSampleRate / f));
    }
}

void cReso12Block::objectChanged(int32_t iObjectId, int32_t)
{
    if (iObjectId == fTuningId)
        fRetune.store(true, std::memory_order_relaxed);
}

int cReso12Block::semitonesOfTranspose(float iTranspose)
{
    // Kept in range before the conversion: a stray model value must not
    // reach an undefined float-to-int cast.
    const float o = (iTranspose - 0.5f) * 24.0f + 0.5f;
    // The comparison is false for NaN, which therefore ends at -1000 and not in the cast. The cast
    // cuts toward zero: position 0 gives -11.5 and so -11, position 1 gives 12.5 and so 12.
    return o > -1000.0f ? static_cast<int>(std::min(o, 1000.0f)) : -1000;
}

// The states are off, fade in, on, fade out and tail, moved by one step per batch. The request is
// read only in off and on, so a switch made during a fade or tail waits until that has run out.
bool cReso12Block::stepActivation(bool iRequest)
{
    if (!fActive && fFadeDirection == 0 && fTailCountdown == 0)
    {
        if (!iRequest)
            return false;
        fFadeCounter = 0;
        fFadeDirection = 1;
        fGains.fPreviousWet = -1.0f;
        // The lines are empty: a ring-out counted before the rest has
        // nothing left to ring.
        fSilenceCountdown = 0;
    }
    if (fFadeDirection == 0 && fTailCountdown == 0 && !iRequest)
    {
        // The branch below counts down in this same step, so the first batch of a 502-batch fade
        // out already plays at 501/502.
        fFadeDirection = -1;
        fFadeCounter = fFadeOutLength;
    }
    if (fFadeDirection == 1)
    {
        ++fFadeCounter;
        fFade = static_cast<float>(fFadeCounter) / static_cast<float>(fFadeInLength);
        if (fFadeCounter >= fFadeInLength)
        {
            fActive = true;
            fFadeDirection = 0;
            fFade = 1.0f;
        }
    }
    else if (fFadeDirection == -1)
    {
        --fFadeCounter;
        fFade = static_cast<float>(fFadeCounter) / static_cast<float>(fFadeOutLength);
        if (fFadeCounter <= 0)
        {
            fFadeDirection = 0;
            fFade = 0.0f;
            // fActive stays true through the tail, which keeps the machine from being taken for
            // off and restarted before the lines have emptied.
            fTailCountdown = tailBatches();
        }
    }
    else if (fTailCountdown > 0)
    {
        fFade = 0.0f;
        // This last tail batch is still processed; the next step finds the block off and returns
        // false unless a new request starts a fade in.
        if (--fTailCountdown == 0)
            fActive = false;
    }
    else
        fFade = 1.0f;
    return true;
}

// Clears sound only: the activation state, fade and tuning stay, so a block that was on goes on
// from empty lines.
bool cReso12Block::clearSignal()
{
    for (sChannel& channel : fChannels)
    {
        for (cResonator& r : channel.fResonators)
        {
            r.fLine.clear();
            r.fHighPassX1 = r.fHighPassY1 = 0.0f;
        }
        channel.fSoftenY1 = 0.0f;
    }
    fSilenceCountdown = 0;
    // As at the end of a ring-out: the next sound starts the gains afresh.
    fGains.fPreviousWet = -1.0f;
    return true;
}

void cReso12Block::reset()
{
    // A switch made while the graph slept is seen only now; a block fed a
    // floor would have faded since. The fades go on for the batches slept
    // (the switch taken to have come as the sleep began), at most as long
    // as a whole fade out, its tail and a fade in.
    const bool request = fEnable.get() > 0.5f && fModel->getFloat(fHiddenEnableId) > 0.5f;
    const int64_t longest = static_cast<int64_t>(fFadeOutLength) + fFadeInLength + tailBatches() + 2;
    for (int64_t k = std::min(sleptBatches(), longest); k > 0 && !restsAt(request); --k)
        stepActivation(request);
}

bool cReso12Block::restsAt(bool iRequest) const
{
    // fActive alone would not tell: it is still false during a fade in and still true during a
    // fade out and its tail.
    return fFadeDirection == 0 && fTailCountdown == 0 && fActive == iRequest;
}

int cReso12Block::tailBatches() const
{
    // Resonator 0 is the lowest and has the longest period, so the tail covers one full pass. At
    // 55 Hz and 48000 Hz, 872.7 frames make 14 batches of 64.
    return 1 + static_cast<int>(fChannels[0].fResonators[0].fDelay * kInverseBatchFrames);
}

void cReso12Block::retune(int iChannels)
{
    const int o = semitonesOfTranspose(fLastTranspose);
    // Maps 0..1 to -0.55..0.55 semitones. With both controls centred, resonator 0 is note 33, 55
    // Hz.
    const double fine = (static_cast<double>(fModel->getFloat(fTuningId)) - 0.5) * 2.0 * 0.55;
    for (int k = 0; k < kResonators; ++k)
    {
        const float period = static_cast<float>(
            fSampleRate / (440.0 * std::pow(2.0, (k + o + 33 + fine - 69.0) / 12.0)));
        for (int c = 0; c < iChannels; ++c)
        {
            cResonator& r = fChannels[c].fResonators[k];
            r.fDelay = period;
            r.fLine.setDelay(period, true, 0);
        }
    }
    // Feedback is derived from the period, so the decay check after this call must find a
    // difference and recompute it.
    fLastDecay = -1.0f;
}

void cReso12Block::processFilter(cAudioBatchBuffer& ioBatch)
{
    const bool request = fEnable.get() > 0.5f && fModel->getFloat(fHiddenEnableId) > 0.5f;
    // Stepped before the silence check below, so fades and tails advance on silent batches too.
    if (!stepActivation(request))
        return;
    const float c = fFade;
    const float decay = clampDecay(fDecay.get());
    // Each line is a loop: what they hold comes by within the longest period.
    if (!startResonatorBatch(ioBatch, fSilenceCountdown, fLastDecay, decay, fSampleRate, fGains,
                             fQuietLoops.over(longestLoop())))
        return;

    // The fade moves along the same sine and cosine curve as the level: at 0 the dry gain is 1 and
    // the wet 0, at the default 0.15 about 0.993 and 0.039.
    const float g = fLevel.get() * c;
    if (g != fLastGainSource)
    {
        fLastGainSource = g;
        fGains.fDry = std::cos(g * 0.7853982f);
        fGains.fWet = std::sin(g * 0.7853982f) * 0.33f; // kMostWet at g = 1
    }
    const int channels = std::min({fChannelCount, ioBatch.getChannelCount(), 2});
    const float transpose = fTranspose.get();
    // The flag is taken before retune reads the tuning, so one raised meanwhile stays for the next
    // batch. A changed transpose skips the exchange and leaves the flag standing.
    if (transpose != fLastTranspose || fRetune.exchange(false, std::memory_order_relaxed))
    {
        fLastTranspose = transpose;
        retune(channels);
    }
    if (decay != fLastDecay)
    {
        fLastDecay = decay;
        for (int ch = 0; ch < channels; ++ch)
            for (cResonator& r : fChannels[ch].fResonators)
                r.fFeedback = feedbackOfDecay(decay, r.fDelay, fSampleRate);
    }
    fFilters.update(fDampen.get(), fSoften.get(), fSampleRate);

    fGains.start();
    float loopPeak = 0.0f;
    for (int ch = 0; ch < channels; ++ch)
    {
        sChannel& channel = fChannels[ch];
        float* x = ioBatch.channel(ch);
        for (int n = 0; n < kBatchFrames; ++n)
        {
            float s = 0.0f;
            for (cResonator& r : channel.fResonators)
                s += r.step(x[n], fFilters.fDampenOn, fFilters.fDampen, c);
            // Measured before the soften filter and the wet gain, so a low level or a fade does
            // not make ringing loops look quiet.
            loopPeak = std::max(loopPeak, std::fabs(s));
            if (fFilters.fSoftenOn)
                s = fFilters.fSoften.lowPass(s, channel.fSoftenY1);
            // Overwrites the input, so it has to follow the resonators, which all read the same
            // x[n].
            x[n] = s * fGains.wet(n) + x[n] * fGains.dry(n);
        }
    }
    fGains.finish();
    fQuietLoops.count(fSilenceCountdown, loopsStillRing(loopPeak, kMostWet));
}

int cReso12Block::longestLoop() const
{
    float longest = 1.0f;
    for (const sChannel& channel : fChannels)
        for (const cResonator& r : channel.fResonators)
            longest = std::max(longest, r.fDelay);
    // Rounded up past the fraction, 872.7 to 873, so that the quiet window is no shorter than the
    // longest loop.
    return static_cast<int>(longest) + 1;
}

std::shared_ptr<iBlock> createReso12Block(const cConstructInfo& iInfo)
{
    return makeBlock<cReso12Block>("Block::createReso12Block", iInfo);
}

} // namespace Block
