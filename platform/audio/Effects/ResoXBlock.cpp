/*
 * Feeds the input through a wobbling pre-delay into twelve tuned feedback delay lines per
 * processed channel, adds up their outputs, optionally smears the sum through four all-pass
 * diffusers and mixes it with the dry signal in place. prepare sizes the buffers and flags a
 * retune; until it has run, processFilter returns at once. Each processed batch then passes
 * through in a fixed order: pending reset, switch, level, tuning, per-batch settings, frames,
 * meters. The steps share smoothed state such as the previous pre-delay, wobble depth and gains,
 * so each batch ramps on from where the last one stopped. Setting a cached "last" value to -1
 * makes the next comparison recompute what depends on it.
 */
#include "Effects/ResoXBlock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/Blocks/BlockArguments.h"
#include "BlockSystem/ParamBinding.h"
#include "BlockSystem/StateBound.h"
#include "Effects/EffectHelpers.h"
#include "Model/MetaData.h"

namespace Block {

namespace {

/// The diffuser times in seconds (the simple reverb's lengths at 44.1 kHz).
const float kAllPassTimes[cResoXBlock::kAllPasses] = {556.0f / 44100.0f, 441.0f / 44100.0f, 341.0f / 44100.0f,
                                                      225.0f / 44100.0f};

/// A line length from a sample count; NaN and huge values stay in range.
int32_t samplesOf(float iSamples)
{
    // Written as a negated comparison so that NaN, which fails every comparison, also takes this
    // branch. The cap on the next step is needed because casting a float beyond the int range is
    // undefined.
    if (!(iSamples >= 1.0f))
        return 1;
    return iSamples < 1.0e9f ? static_cast<int32_t>(iSamples) : 1000000000;
}

/// v limited to [lo, hi]; NaN gives lo.
float limited(float iValue, float iLow, float iHigh)
{
    // The same negated test as in samplesOf: NaN settings end up at the low bound and don't reach
    // the filters or delay lengths.
    if (!(iValue >= iLow))
        return iLow;
    return iValue > iHigh ? iHigh : iValue;
}

// Period of a MIDI note in samples, worked out in double and narrowed at the end. Note 33 is 440 *
// 2^-3 = 55 Hz, so at 44.1 kHz it gives about 801.8 samples.
float sampleRatePeriod(double iNote, double iReciprocalRate)
{
    return static_cast<float>(1.0 / (440.0 * std::pow(2.0, (iNote - 69.0) / 12.0) * iReciprocalRate));
}

} // namespace

cResoXBlock::cResoXBlock(const cConstructInfo& iInfo) : abcFilter(iInfo), fModel(iInfo.fModel)
{
    Model::iStore& store = requireModel(iInfo);
    bindFloatParam(fEnable, iInfo, "Enable", 0.0f);
    fadeSwitch(fEnable, [](float iValue) { return iValue > 0.5f; });
    bindFloatParam(fDecay, iInfo, "Decay", 0.8f);
    bindMappedParam(fDampen, iInfo, "Dampen", Model::makeMetaString(0.0f, 11, 0.0f, 22050.0f, 2000.0f, "%f"));
    bindMappedParam(fSoften, iInfo, "Soften", Model::makeMetaString(22050.0f, 11, 22050.0f, 200.0f, 2000.0f, "%f"));
    bindFloatParam(fLevel, iInfo, "Level", 0.15f);
    bindFloatParam(fDoAllPass, iInfo, "DoAllPass", 1.0f);
    bindFloatParam(fStereoDetune, iInfo, "StereoDetune", 0.0f);
    bindFloatParam(fStereoMode, iInfo, "StereoMode", 0.0f);
    bindFloatParam(fDualMono, iInfo, "DualMono", 0.0f);
    bindFloatParam(fEnableFeedBacks, iInfo, "EnableFeedBacks", 1.0f);
    bindFloatParam(fReverbMode, iInfo, "ReverbMode", 1.0f);
    bindMappedParam(fPreDelay, iInfo, "PreDelay", Model::makeMetaString(0.01f, 11, 0.0f, 100.0f, 50.0f, "%f"));
    bindFloatParam(fPreWobbleNoise, iInfo, "PreWobbleNoise", 0.0f);
    bindFloatParam(fPreWobbleNoiseAmount, iInfo, "PreWobbleNoiseAmount", 0.0f);
    for (int c = 0; c < 2; ++c)
        for (int j = 0; j < kLines; ++j)
        {
            // Room for any three ints, though the names only reach "R11_1".
            char name[36];
            std::snprintf(name, sizeof name, "R%d%d_%d", j / 10, j % 10, c);
            fMeterIds[c][j] = findOrCreateKey(store, iInfo.fParamPrefix + name, 0.0f, true);
        }
    for (int c = 0; c < 2; ++c)
    {
        // Each channel's twelve meter ids are published as one 48-byte blob in a string key, so
        // this must follow the loop that fills fMeterIds. The length is passed explicitly because
        // the raw bytes of an id can contain zeros, which would end a C string early. A reader
        // gets the ids in native byte order.
        const std::string key = iInfo.fParamPrefix + (c == 0 ? "FeedBackIds_1" : "FeedBackIds_2");
        const int32_t id = findOrCreateStringKey(store, key, "");
        static_assert(sizeof fMeterIds[c] == 48, "twelve 32-bit ids");
        store.setString(id, reinterpret_cast<const char*>(fMeterIds[c]), static_cast<int32_t>(sizeof fMeterIds[c]));
    }
    fResetCounterId = findOrCreateKey(store, "FX_ResetCounter", 0.0f, false);
    listenToModel(fResetCounterId, 0, this);
    glideSetting(fLevelGlide, fLevel);
}

void cResoXBlock::prepare(float iSampleRate)
{
    abcFilter::prepare(iSampleRate);
    const float r = iSampleRate;
    fLastDecay = -1.0f;
    const int32_t glideFrames = settingGlideFrames(r);
    for (int j = 0; j < kLines; ++j)
    {
        // One semitone below the tuning range: MIDI notes 22 to 33, the
        // longest delay; a ring holds one frame more than its longest delay.
        const double f = 440.0 * std::pow(2.0, (j + 22 - 69) / 12.0);
        // For j = 0 at 44.1 kHz, note 22 is about 29.14 Hz or 1513.6 samples, which gives a size
        // of 1515. retune tunes line j to note 23 + j and shifts it by the detune, so a full
        // semitone down asks for 1514 rounded samples and still fits.
        for (sChannel& channel : fChannels)
            channel.fLines[j].prepare(2 + static_cast<int32_t>(r / f), glideFrames);
    }
    for (int k = 0; k < kAllPasses; ++k)
    {
        // The extra 11.5 / 44100 s is the largest offset retune adds to a diffuser when the
        // channels are spread. Changing that offset there means changing this capacity too.
        const int32_t length = static_cast<int32_t>((kAllPassTimes[k] + 11.5f / 44100.0f) * r + 0.5f);
        for (sChannel& channel : fChannels)
        {
            channel.fAllPasses[k].setCapacity(length);
            channel.fAllPasses[k].setLength(length);
            channel.fAllPasses[k].fFeedback = 0.5f;
        }
    }
    fRetune = true;
    // A one-pole coefficient, about 0.0028 at 44.1 kHz. The meters apply it once per batch: each
    // time they close that fraction of the gap to their target.
    fMeterFall = 1.0f - std::exp(-2.0f * 3.1415927f * 20.0f / r);
    std::memset(fMeters, 0, sizeof fMeters);

    // The ring must hold the longest pre-delay, 0.1 s, plus the full wobble sweep of fWobbleRange
    // samples. At 48 kHz that is 4800 + 961 + 1 = 5762. The cap in preDelayTarget and the depth in
    // startFrames rely on these two sizes.
    fWobbleRange = 1 + 2 * static_cast<int>(0.01f * r);
    fRingLength = static_cast<int>(0.1f * r + 0.5f + static_cast<float>(fWobbleRange) + 0.5f);
    for (cPow2RingBuffer& ring : fRings)
        ring.resize(static_cast<uint32_t>(fRingLength));
    fRingIndex = 0;

    // The step limit carries a factor of 16384, which startFrames takes out of fValue again. fRate
    // is derived from fMaxStep and so has to come after it.
    fWobbleAmount.fMaxStep = r * 0.005f * kInverseBatchFrames * 16384.0f;
    fWobbleAmount.fRate = 1.0f - std::exp(-3.1415927f * 1000.0f * fWobbleAmount.fMaxStep);
    fWobbleAmount.fThreshold = 0.016384f;
    fWobbleAmount.fFirstCall = 1;

    // The smoother is seeded with the setting itself, so the first batch doesn't sweep up from 0.
    // The coefficients must be set before preDelayTarget, which uses them, and its result becomes
    // the start of the first batch's ramp.
    fPreDelayState = fPreDelay.getMappedValue() * 0.001f * r;
    fPreDelayCoeffs.setFrequency(64.0f / r);
    fPreviousPreDelay = preDelayTarget();

    fWobble.fShape = lfoSine;
    fWobble.fPeriod = 1.0f / r;
    restartWobble();
    // Forced, because the cutoffs are stored relative to the sample rate: an unchanged setting
    // still needs new coefficients after a rate change.
    updateFilters(true);
    clearFilterStates();
}

// Jumps the pre-delay smoother to its setting but leaves the lines, rings and filters as they are.
// fPreviousPreDelay is kept too, so the read position still ramps to the new target over the next
// batch.
void cResoXBlock::reset()
{
    fPreDelayState = fPreDelay.getMappedValue() * 0.001f * fSampleRate;
    fWobbleAmount.fFirstCall = 1;
}

// Just raises a flag; processFilter takes it at the start of a batch, so filter states don't
// change midway through one. Several counter changes before that batch amount to a single reset.
// Relaxed ordering is enough because the flag hands over no other data.
void cResoXBlock::objectChanged(int32_t iObjectId, int32_t)
{
    if (iObjectId == fResetCounterId)
        fResetRequest.store(true, std::memory_order_relaxed);
}

// Needs fPeriod, so prepare sets that first. The 0.1 Hz holds until the oscillator next changes
// sign in renderFrames, where "PreWobbleNoise" takes over the frequency.
void cResoXBlock::restartWobble()
{
    fWobble.fPhase = 0.75f;
    fWobble.fFrequency = 0.1f;
    fWobble.fIncrement = 0.1f * fWobble.fPeriod;
}

bool cResoXBlock::clearSignal()
{
    clearNetwork();
    clearFilterStates();
    fSilenceCountdown = 0;
    // As at the end of a ring-out: the next sound starts the gains afresh.
    fGains.fPreviousWet = -1.0f;
    return true;
}

void cResoXBlock::clearFilterStates()
{
    for (sChannel& channel : fChannels)
    {
        std::fill(std::begin(channel.fHighPassX1), std::end(channel.fHighPassX1), 0.0f);
        std::fill(std::begin(channel.fHighPassY1), std::end(channel.fHighPassY1), 0.0f);
        std::fill(std::begin(channel.fLowPassY1), std::end(channel.fLowPassY1), 0.0f);
    }
}

// Empties the delays but not the per-line filter states, which clearFilterStates handles. The null
// check lets this run before prepare has given the rings storage. Wiping whole rings is costly, so
// processFilter and updateLevel guard it to happen once per switch-off or change of level to 0.
void cResoXBlock::clearNetwork()
{
    const int channels = std::min(fChannelCount, 2);
    for (int c = 0; c < channels; ++c)
    {
        for (cGlidingDelayLine& line : fChannels[c].fLines)
            line.forget();
        for (auto& allPass : fChannels[c].fAllPasses)
            allPass.clear();
        if (fRings[c].fStorage != nullptr)
            std::memset(fRings[c].fStorage, 0, static_cast<size_t>(fRings[c].getSize()) * sizeof(float));
    }
}

// Recomputes a filter when its raw setting has changed since the last call, or when forced.
// Cutoffs are passed as a fraction of the sample rate: 22050 Hz at 44.1 kHz becomes 0.5.
void cResoXBlock::updateFilters(bool iForce)
{
    const float dampen = fDampen.get();
    if (iForce || dampen != fLastDampen)
    {
        fLastDampen = dampen;
        fDampenCoeffs.setFrequency(limited(fDampen.getMappedValue(), 0.0f, 1.0e6f) / fSampleRate);
    }
    const float soften = fSoften.get();
    if (iForce || soften != fLastSoften)
    {
        fLastSoften = soften;
        fSoftenCoeffs.setFrequency(limited(fSoften.getMappedValue(), 0.0f, 1.0e6f) / fSampleRate);
    }
}

// Advances the smoother by one step and returns the pre-delay in samples, so it must be called
// once per rendered batch: a second call would speed the smoothing up. A setting of 10 ms at 48
// kHz heads for 480 samples, plus the one added below.
float cResoXBlock::preDelayTarget()
{
    const float ms = limited(fPreDelay.getMappedValue(), 0.0f, 1.0e6f);
    float q = (ms * 0.001f * fSampleRate) * fPreDelayCoeffs.fOneMinusC + fPreDelayCoeffs.fC * fPreDelayState;
    // Adding and subtracting 0.0001 rounds values below roughly 4e-12 to exactly 0, which keeps
    // denormals out of recirculating state. It depends on float operations being carried out as
    // written; a build that may reorder them could remove it.
    q = (q + 0.0001f) - 0.0001f;
    fPreDelayState = q;
    // At least one frame of delay is needed because readRing also reads the frame one newer than
    // the delay, which must already have been written. The upper limit matches the ring size from
    // prepare.
    return limited(q + 1.0f, 1.0f, 0.1f * fSampleRate);
}

// Sets line and diffuser lengths from the stereo settings. Detune moves the first channel's notes
// up and the second's down, and counts just when StereoMode and ReverbMode are both 1. The lines
// get whole-sample lengths, while fDelay keeps the exact period for the feedback calculation.
void cResoXBlock::retune(bool iKeep)
{
    const bool spread = fStereoMode.get() == 1.0f && fReverbMode.get() == 1.0f;
    const float detune = fStereoDetune.get();
    const double d = spread && std::isfinite(detune) ? static_cast<double>(detune) : 0.0;
    const double reciprocal = 1.0 / static_cast<double>(fSampleRate);
    const int channels = std::min(fChannelCount, 2);
    for (int j = 0; j < kLines; ++j)
    {
        const double n = 23.0 + j;
        const float periods[2] = {sampleRatePeriod(n + d, reciprocal), sampleRatePeriod(n - d, reciprocal)};
        for (int c = 0; c < channels; ++c)
        {
            fChannels[c].fDelay[j] = periods[c];
            // A new length glides from the ring the line holds (taken at
            // once while it holds none, as after prepare).
            fChannels[c].fLines[j].setDelay(static_cast<float>(samplesOf(periods[c] + 0.5f)));
        }
    }
    for (int c = 0; c < 2; ++c)
    {
        // Spreading also shortens the first channel's diffusers and lengthens the second's, by
        // 11.5 samples each at 44.1 kHz, so the two outputs smear differently.
        const float o = spread ? (c == 0 ? -0.5f : 0.5f) * 23.0f / 44100.0f : 0.0f;
        for (int k = 0; k < kAllPasses; ++k)
        {
            const int32_t length = samplesOf((o + kAllPassTimes[k]) * fSampleRate + 0.5f);
            // These lengths don't depend on the detune amount, so moving it with iKeep set leaves
            // the diffusers alone. After prepare iKeep is false and all of them are set.
            if (!iKeep || length != fChannels[c].fAllPasses[k].fLength)
                fChannels[c].fAllPasses[k].setLength(length);
        }
    }
    // Feedback depends on the line's period, so it has to be recomputed even when the decay
    // setting hasn't moved.
    fLastDecay = -1.0f;
}

float cResoXBlock::readRing(cPow2RingBuffer& ioRing, int32_t iIndex, float iDelay) const
{
    const int32_t i = samplesOf(iDelay);
    const float f = iDelay - static_cast<float>(i);
    const float p1 = ioRing.at(iIndex - i);
    const float p0 = ioRing.at(iIndex - i + 1);
    const float p2 = ioRing.at(iIndex - i - 1);
    const float p3 = ioRing.at(iIndex - i - 2);
    return p1 + 0.5f * f *
                    ((p2 - p0) + f * ((2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) + f * (p3 - 3.0f * p2 + 3.0f * p1 - p0)));
}

// Runs one frame through a channel's lines. Each line is read, filtered, and written back as the
// input minus its filtered output times its feedback; the return value is the sum of the filtered
// outputs, before feedback is applied. The sum is built in groups of four, and regrouping it would
// change the float rounding.
float cResoXBlock::runLines(sChannel& ioChannel, int iChannel, float iInput, bool iMeters)
{
    const float hpGain = fDampenCoeffs.fHalfOnePlusC;
    const float hpPole = fDampenCoeffs.fC;
    const float lpGain = fSoftenCoeffs.fOneMinusC;
    const float lpPole = fSoftenCoeffs.fC;
    float s = 0.0f;
    for (int group = 0; group < kLines; group += 4)
    {
        float o[4];
        for (int q = 0; q < 4; ++q)
        {
            const int j = group + q;
            const float a = ioChannel.fLines[j].read();
            // Both filter states recirculate: flushed of tiny values like the line.
            float h = (a - ioChannel.fHighPassX1[j]) * hpGain + hpPole * ioChannel.fHighPassY1[j];
            h = (h + 0.0001f) - 0.0001f;
            ioChannel.fHighPassX1[j] = a;
            ioChannel.fHighPassY1[j] = h;
            // Both filters are blended with their input, so neither can remove a band completely.
            // A constant signal of 1 gives h = 0 in the long run and leaves m = 0.6; where the
            // low-pass passes nothing, 0.7 of m remains.
            const float m = h * 0.4f + a * 0.6f;
            float l = lpPole * ioChannel.fLowPassY1[j] + lpGain * m;
            l = (l + 0.0001f) - 0.0001f;
            ioChannel.fLowPassY1[j] = l;
            o[q] = l * 0.3f + m * 0.7f;
        }
        s = s + (((o[0] + o[1]) + o[2]) + o[3]);
        for (int q = 0; q < 4; ++q)
        {
            const int j = group + q;
            // The flush step keeps a dying ring from sinking into denormals.
            const float w = ((iInput - o[q] * ioChannel.fFeedback[j]) + 0.0001f) - 0.0001f;
            ioChannel.fLines[j].write(w);
            if (iMeters)
                fEnergies[iChannel][j] = w * w;
        }
    }
    return s;
}

void cResoXBlock::writeMeters(int iProcessingChannels, bool iFloor)
{
    for (int c = 0; c < iProcessingChannels; ++c)
        for (int j = 0; j < kLines; ++j)
        {
            if (iFloor)
                for (float* meter : {&fMeters[0][j], &fMeters[1][j]})
                    if (*meter < 0.01f)
                        *meter = 0.0f;
            const float value = iProcessingChannels == 1 ? (fMeters[0][j] + fMeters[1][j]) * 0.5f : fMeters[c][j];
            fModel->setFloat(fMeterIds[c][j], value);
        }
}

// Stands in for updateMeters while the level is 0 and no frames are rendered. It publishes on each
// call instead of every eighth.
void cResoXBlock::fallMeters()
{
    if (fMeters[0][0] <= 0.0001f)
        return;
    for (auto& channel : fMeters)
        for (float& meter : channel)
            meter = meter - meter * fMeterFall;
    const int processing = fChannelCount == 2 && fStereoMode.get() != 0.0f ? 2 : 1;
    writeMeters(processing, false);
}

// Maps -60 dB to 0 and 0 dB to 1: a line value of 0.1 has energy 0.01, which is -20 dB and gives
// about 0.67 before scaling by the level. Zero energy gives minus infinity, which is limited to 0.
// Meters rise at once and fall slowly. The energies are those of the batch's last frame, since
// runLines overwrites them each frame.
void cResoXBlock::updateMeters(float iLevel, int iProcessingChannels)
{
    fMeterCounter = (fMeterCounter + 1) % 8;
    for (int c = 0; c < 2; ++c)
        for (int j = 0; j < kLines; ++j)
        {
            const float db = std::log10(fEnergies[c][j]) * 10.0f;
            const float v = limited((db + 60.0f) * 0.016666668f, 0.0f, 1.0f) * iLevel;
            float& meter = fMeters[c][j];
            meter = v < meter ? meter + (v - meter) * fMeterFall : v;
        }
    if (fMeterCounter == 0)
        writeMeters(iProcessingChannels, true);
}

void cResoXBlock::updateTuning(int iBlockChannels)
{
    const bool detuneChanged = !fStereoDetune.isCacheValid();
    const bool modeChanged = !fStereoMode.isCacheValid();
    const bool reverbChanged = !fReverbMode.isCacheValid();
    if (fRetune || detuneChanged || modeChanged || reverbChanged)
    {
        // The flag is passed before it is cleared: the first retune after prepare sets everything,
        // later ones keep unchanged diffusers. The decay check must come after this, because
        // retune invalidates fLastDecay.
        retune(!fRetune);
        fRetune = false;
    }
    const float decay = clampDecay(fDecay.get());
    if (decay != fLastDecay)
    {
        fLastDecay = decay;
        for (int c = 0; c < iBlockChannels; ++c)
            for (int j = 0; j < kLines; ++j)
                fChannels[c].fFeedback[j] = feedbackOfDecay(decay, fChannels[c].fDelay[j], fSampleRate);
    }
}

// Bends the level before an equal-power crossfade, whose wet side is scaled to 0.2. Level 0 gives
// dry 1 and wet 0; level 0.5 gives x = 0.075 / 0.5 = 0.15, so dry is about 0.97 and wet about
// 0.047; level 1 gives x = 1. The caller must keep the level within 0 to 1.
cResoXBlock::sMix cResoXBlock::mixOfLevel(float iLevel)
{
    const float x = (iLevel * 0.15f) / ((1.0f - iLevel * 0.7f) - 0.15f);
    return {std::cos(x * 1.5707964f), std::sin(x * 1.5707964f) * 0.2f}; // kMostWet at level 1
}

// Returns whether the wet path has anything to render. A gliding level counts as audible even when
// it is heading for 0, so the ring fades out before the network is emptied.
bool cResoXBlock::updateLevel()
{
    if (fLevelGlide.movesInBatch())
    {
        // Taken again (and the network emptied at 0) once the glide holds.
        fLastLevel = -1.0f;
        return true;
    }
    // Beyond 1 the level curve's denominator would cross zero.
    const float level = limited(fLevelGlide.getValue(), 0.0f, 1.0f);
    if (level != fLastLevel)
    {
        fLastLevel = level;
        const sMix mix = mixOfLevel(level);
        fGains.fDry = mix.fDry;
        fGains.fWet = mix.fWet;
        // No wet share (the curve's x is 0): what the network holds would
        // come back when the level does.
        if (mix.fWet == 0.0f)
        {
            clearNetwork();
            // Starts the input fade that renderFrames applies when sound next enters the emptied
            // network; -1 there means no fade is running.
            fInputFadeFrame = 0;
        }
    }
    return level > 0.0f;
}

// Takes the settings once for the whole batch, so they can't change between frames. It also
// advances the wobble and pre-delay smoothers and starts the gain ramp, so it belongs to exactly
// one renderFrames call.
cResoXBlock::sFrameSettings cResoXBlock::startFrames(int iBlockChannels)
{
    sFrameSettings frame;
    frame.fLevelGlides = fLevelGlide.movesInBatch();
    if (frame.fLevelGlides)
        for (int n = 0; n < kBatchFrames; ++n)
            fLevelGains[n] = mixOfLevel(limited(fLevelGlide.at(n), 0.0f, 1.0f));
    fWobbleAmount.process(&fWobbleAmount.fValue, limited(fPreWobbleNoiseAmount.get(), 0.0f, 1.0f));
    frame.fWobbleAmount = fWobbleAmount.fValue * (1.0f / 16384.0f);
    updateFilters(false);
    fGains.start();

    frame.fMeters = fEnableFeedBacks.get() == 1.0f;
    if (frame.fMeters)
        std::memset(fEnergies, 0, sizeof fEnergies);
    frame.fProcessing = iBlockChannels == 2 && fStereoMode.get() != 0.0f ? 2 : 1;
    frame.fDiffuse = fDoAllPass.get() == 1.0f && fReverbMode.get() == 1.0f;
    frame.fInputGain = frame.fDiffuse ? 0.15f : 1.0f;
    // Two channels are required because renderFrames reads the right channel directly in this
    // mode, and that pointer is null for a mono batch.
    frame.fDualMono = fDualMono.get() == 1.0f && iBlockChannels == 2;
    frame.fDepthStart = fPreviousWobbleDepth;
    frame.fDepthStep = 0.0f;
    if (frame.fWobbleAmount != 0.0f)
    {
        // Halved because renderFrames multiplies the depth by 1 + lfo, which spans 0 to 2. At 48
        // kHz an amount of 0.5 gives 961 * 0.5 * 0.5 = 240.25, so the delay swings by 0 to 480.5
        // samples.
        const float depth = static_cast<float>(fWobbleRange) * frame.fWobbleAmount * 0.5f;
        frame.fDepthStep = (depth - fPreviousWobbleDepth) * kInverseBatchFrames;
        fPreviousWobbleDepth = depth;
    }
    frame.fPreDelayTarget = preDelayTarget();
    frame.fPreDelayStep = (frame.fPreDelayTarget - fPreviousPreDelay) * kInverseBatchFrames;
    return frame;
}

int cResoXBlock::longestPath() const
{
    // What the pre-delay ring holds reaches a line within its length, what a
    // line holds the output within the line's, and the diffusers pass it on.
    const int ring = fRingLength;
    int lines = 1;
    int allPasses = 0;
    for (const sChannel& channel : fChannels)
    {
        for (const cGlidingDelayLine& line : channel.fLines)
            lines = std::max(lines, line.getLongestRead());
        int diffusers = 0;
        for (const cDelayAllPass& allPass : channel.fAllPasses)
            diffusers += allPass.fLength;
        // The slowest line and the slowest diffuser chain may belong to different channels; adding
        // both maxima can overstate the path but not understate it.
        allPasses = std::max(allPasses, diffusers);
    }
    return ring + lines + allPasses;
}

// Works in place, so each frame's input goes into the ring before the output overwrites it.
// Returns the peak of the wet signal after the diffusers and before the wet gain, which
// processFilter uses to decide whether the network still rings.
float cResoXBlock::renderFrames(cAudioBatchBuffer& ioBatch, int iBlockChannels, sFrameSettings iFrame)
{
    float loopPeak = 0.0f;
    float* left = ioBatch.channel(0);
    float* right = iBlockChannels == 2 ? ioBatch.channel(1) : nullptr;
    float previousLfo = 0.0f;
    const int fadeFrames = settingGlideFrames(fSampleRate);
    for (int n = 0; n < kBatchFrames; ++n)
    {
        // An emptied network takes the sound it meets again faded in, as a
        // sound that starts: taken in mid-wave it would ring that step.
        float share = 1.0f;
        if (fInputFadeFrame >= 0)
        {
            share = static_cast<float>(fInputFadeFrame) / static_cast<float>(fadeFrames);
            if (++fInputFadeFrame >= fadeFrames)
                fInputFadeFrame = -1;
        }
        // One index serves both rings and is wrapped with the first one's mask, so the two must
        // stay the same size.
        fRingIndex = (fRingIndex + 1) & fRings[0].fMask;
        if (iFrame.fDualMono)
        {
            fRings[0].at(fRingIndex) = keptLevel((0.75f * left[n] + 0.25f * right[n]) * share);
            fRings[1].at(fRingIndex) = keptLevel((0.25f * left[n] + 0.75f * right[n]) * share);
        }
        else
            fRings[0].at(fRingIndex) = keptLevel((right != nullptr ? (left[n] + right[n]) * 0.5f : left[n]) * share);

        const float frame = static_cast<float>(n);
        // The ramp stops one step short of the target on the last frame; the next batch starts
        // exactly there, so the read position has no jump at the border.
        float d = fPreviousPreDelay + frame * iFrame.fPreDelayStep;
        if (iFrame.fWobbleAmount != 0.0f)
        {
            const float lfo = oscillatorTick(fWobble);
            // A new frequency is taken when the oscillator changes sign. The first frame is
            // skipped because previousLfo restarts at 0 in each batch, and a negative first value
            // would look like a crossing.
            if (n > 0 && std::signbit(lfo) != std::signbit(previousLfo))
            {
                fWobble.fFrequency = limited(fPreWobbleNoise.get(), 0.0f, 1.0f);
                fWobble.fIncrement = fWobble.fFrequency * fWobble.fPeriod;
            }
            previousLfo = lfo;
            d = (iFrame.fDepthStart + frame * iFrame.fDepthStep) * (1.0f + lfo) + d;
        }
        const float u0 = readRing(fRings[0], fRingIndex, d) * iFrame.fInputGain;
        const float u1 = iFrame.fDualMono ? readRing(fRings[1], fRingIndex, d) * iFrame.fInputGain : u0;

        float s[2];
        for (int c = 0; c < iFrame.fProcessing; ++c)
        {
            sChannel& channel = fChannels[c];
            s[c] = runLines(channel, c, c == 0 ? u0 : u1, iFrame.fMeters);
            if (iFrame.fDiffuse)
                for (cDelayAllPass& allPass : channel.fAllPasses)
                    s[c] = allPass.process(s[c]);
        }
        for (int c = 0; c < iFrame.fProcessing; ++c)
            loopPeak = std::max(loopPeak, std::fabs(s[c]));
        const float wet = iFrame.fLevelGlides ? fLevelGains[n].fWet : fGains.wet(n);
        const float dry = iFrame.fLevelGlides ? fLevelGains[n].fDry : fGains.dry(n);
        if (iFrame.fProcessing == 2)
        {
            left[n] = s[0] * wet + left[n] * dry;
            right[n] = s[1] * wet + right[n] * dry;
        }
        else
        {
            left[n] = s[0] * wet + left[n] * dry;
            if (right != nullptr)
                right[n] = s[0] * wet + right[n] * dry;
        }
    }
    return loopPeak;
}

void cResoXBlock::processFilter(cAudioBatchBuffer& ioBatch)
{
    if (fRings[0].fStorage == nullptr)
        return; // not prepared
    if (fResetRequest.exchange(false, std::memory_order_relaxed))
    {
        restartWobble();
        clearFilterStates();
    }
    // Switched off below 0.5, once its switch has faded, the network is
    // emptied: switched on again it starts silent.
    const bool on = switchedOn();
    if (on)
        fNetworkEmptied = false;
    else if (fEnable.get() < 0.5f && !std::exchange(fNetworkEmptied, true))
        clearNetwork();
    // Runs even while the block is off, so level changes are followed and the gains are current
    // when it is switched on again.
    const bool audible = updateLevel();
    if (!on)
        return;
    // At level 0 the dry gain is 1, so leaving the batch untouched is already the right output.
    if (!audible)
    {
        fallMeters();
        return;
    }

    if (!startResonatorBatch(ioBatch, fSilenceCountdown, fLastDecay, clampDecay(fDecay.get()), fSampleRate, fGains,
                             fQuietLoops.over(longestPath())))
        return;

    const int blockChannels = std::min({fChannelCount, ioBatch.getChannelCount(), 2});
    updateTuning(blockChannels);
    const sFrameSettings frame = startFrames(blockChannels);
    const float loopPeak = renderFrames(ioBatch, blockChannels, frame);
    // The peak is weighed with the largest wet gain instead of the current one, so a low level
    // setting doesn't make the network count as silent sooner.
    fQuietLoops.count(fSilenceCountdown, loopsStillRing(loopPeak, kMostWet));
    // Stored after rendering, because renderFrames still needs the old value as the start of its
    // ramp.
    fPreviousPreDelay = frame.fPreDelayTarget;
    if (frame.fLevelGlides)
    {
        // The gains the glide reached: a level that holds there now takes
        // them again, bit for bit, without a ramp.
        fGains.fDry = fLevelGains[kBatchFrames - 1].fDry;
        fGains.fWet = fLevelGains[kBatchFrames - 1].fWet;
    }
    fGains.finish();
    if (frame.fMeters)
        updateMeters(limited(fLevelGlide.getValue(), 0.0f, 1.0f), frame.fProcessing);
}

std::shared_ptr<iBlock> createResoXBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cResoXBlock>("Block::createResoXBlock", iInfo);
}

} // namespace Block
