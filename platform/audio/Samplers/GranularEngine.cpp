/*
 * Plays a sample as a cloud of short grains, or by reading it directly at a moving position, one
 * batch per render() call. Parameters live in the model store, and MIDI events write the same ones
 * that render() reads. A batch works out the output gain, picks up a changed sample row, moves the
 * play position, then either scrubs or emits grains and mixes the pool, and applies the gain last.
 * The pool, the emission countdown and the previous gain carry over from batch to batch, so
 * prepare() has to set the rate before grain lengths and intervals come out right.
 */
#include "Samplers/GranularEngine.h"

#include <algorithm>
#include <cmath>

#include "BlockSystem/ParamBinding.h"
#include "BlockSystem/Dsp/DspPrimitives.h"
#include "Model/MetaData.h"
#include "Samplers/SamplerBlock.h"

namespace Block {

namespace {

/// u in 0..1 from a fresh 15-bit draw.
inline float drawUnit()
{
    return static_cast<float>(randomUniformInt()) / 32767.0f;
}

/// w in -1..1 from a fresh 15-bit draw.
inline float drawSigned()
{
    return 2.0f * static_cast<float>(randomUniformInt()) / 32767.0f - 1.0f;
}

} // namespace

cAEGranularEngine::cAEGranularEngine(const cConstructInfo& iInfo)
    : fStore(iInfo.fModel), fGrains(static_cast<std::size_t>(kGrainCount))
{
    Model::iStore& store = *iInfo.fModel;
    const std::string& prefix = iInfo.fParamPrefix;
    fRowId = findOrCreateStringKey(store, prefix + "SampleSourcePtr", "");
    fRowCountId = findOrCreateKey(store, prefix + "SampleSourcePtrCount", 0.0f, false);
    fStartId = findOrCreateKey(store, prefix + "SampleStart", 0.0f, false);
    fLengthId = findOrCreateKey(store, prefix + "SampleLength", 0.0f, false);

    bindFloatParam(fAmplitude, iInfo, "Amplitude", 0.758f);
    bindFloatParam(fEmitInterval, iInfo, "EmitInterval", 5.0f);
    bindFloatParam(fPlayMode, iInfo, "PlayMode", 0.0f);
    bindFloatParam(fPlayPosFiltered, iInfo, "PlayPosFiltered", 0.0f);
    bindFloatParam(fPlayPos, iInfo, "PlayPos", 0.0f);
    bindFloatParam(fPlayRate, iInfo, "PlayRate", 1.0f);
    bindFloatParam(fDestPosJitter, iInfo, "DestPosJitter", 0.0f);
    bindMappedParam(fSourcePosJitter, iInfo, "SourcePosJitter", Model::makeMetaString(0.5f, 0, 0.0f, 10.0f, 0.5f, "%f"));
    bindMappedParam(fGrainLength, iInfo, "GrainLength", Model::makeMetaString(0.5f, 0, 1.0f, 80.0f, 0.5f, "%f"));
    bindFloatParam(fGrainLengthJitter, iInfo, "GrainLengthJitter", 0.0f);
    bindFloatParam(fGrainPlayRate, iInfo, "GrainPlayRate", 1.0f);
    bindFloatParam(fGrainPlayRateJitter, iInfo, "GrainPlayRateJitter", 0.0f);
    bindMappedParam(fGrainFade, iInfo, "GrainFade", Model::makeMetaString(0.5f, 0, 0.0f, 0.5f, 0.5f, "%f"));
    bindFloatParam(fInterpolate, iInfo, "Interpolate", 1.0f);
    bindFloatParam(fPitchSmoothness, iInfo, "PitchSmoothness", 0.005f);
    // Seeded with the current gain so the first batch does not ramp up from an unrelated value.
    fPreviousGain = amplitudeToGain(fAmplitude.get());
}

void cAEGranularEngine::prepare(float iSampleRate)
{
    // An unusable rate leaves the last good one in place; later divisions by the engine rate rely
    // on it being positive.
    if (std::isfinite(iSampleRate) && iSampleRate > 0.0f)
        fFramesPerMs = iSampleRate * 0.001f;
}

void cAEGranularEngine::handleMidiEvent(uint8_t iStatus, uint8_t iData1, uint8_t iData2, bool& ioNoteOff)
{
    // The channel nibble is dropped, so events act alike on every channel. A note-on with velocity
    // 0 falls through to the note-off branch.
    const uint8_t type = iStatus & 0xF0;
    const float v = static_cast<float>(iData2);
    if (type == 0x90 && iData2 > 0)
    {
        fPlayPos.set(0.0f);
        fPlayPosFiltered.set(0.0f);
        return;
    }
    if (type == 0x80 || type == 0x90)
    {
        // Only raised here, never cleared, so a later note-on cannot cancel a note-off already
        // seen; resetting it is up to the caller.
        ioNoteOff = true;
        return;
    }
    if (type != 0xB0)
        return;
    switch (iData1)
    {
    case 1: fPlayPos.set(v / 127.0f); break;
    case 2: fPlayPosFiltered.set(v / 127.0f); break;
    case 5: fEmitInterval.set(v * 0.5f); break;
    case 71: fPlayRate.set(v * 0.0625f); break;
    case 72:
    {
        const float x = v / 127.0f;
        // The fourth power gives fine control near zero: 64 yields about 0.064, 127 yields 1.
        fGrainPlayRateJitter.set(x * x * x * x);
        break;
    }
    case 73: fDestPosJitter.set(v * 0.1f); break;
    case 74: fSourcePosJitter.set(v / 127.0f); break;
    // The raw value carries both mode and automatic flag; render() splits it.
    case 75: fPlayMode.set(v); break;
    case 91: fGrainLength.set(v / 127.0f); break;
    case 92:
    case 93: fGrainLengthJitter.set(v / 126.0f); break;
    default: break;
    }
}

int cAEGranularEngine::countSoundingGrains() const
{
    return static_cast<int>(std::count_if(fGrains.begin(), fGrains.end(), [](const cGrain& g) { return !g.isFree(); }));
}

void cAEGranularEngine::freeAllGrains()
{
    for (cGrain& grain : fGrains)
        grain.free();
}

bool cAEGranularEngine::refreshRow()
{
    if (fRow.refresh(*fStore, fRowId))
    {
        // Cleared first, so a row that lost its sample leaves no pointers to the old one behind.
        fSource = sGrainSource();
        if (fRow.hasSample())
        {
            fSource.fChannelCount = fRow.getChannelCount();
            for (int c = 0; c < fSource.fChannelCount; ++c)
                fSource.fChannels[c] = fRow.getChannel(c).fBegin;
            fSource.fFrames = fRow.getPlayableLength();
        }
        // A new row discards the previous start and length. render() must therefore read the
        // length after this call.
        fStore->setFloat(fStartId, 0.0f);
        fStore->setFloat(fLengthId, static_cast<float>(fRow.getFirstLength()));
        fStore->setFloat(fRowCountId, fStore->getFloat(fRowCountId) + 1.0f);
    }
    return fRow.hasSample();
}

void cAEGranularEngine::render(bool iNoteOff, cAudioBatchBuffer& ioOutput)
{
    // Silence is set up front, so each early return below leaves a cleared buffer with gain 0.
    ioOutput.setGain(0.0f);
    ioOutput.clear();
    float g = amplitudeToGain(fAmplitude.get());
    if (g == 0.0f)
    {
        if (fPreviousGain != 0.0f)
            freeAllGrains();
        return;
    }
    if (iNoteOff)
        g = 0.0f;
    // The low bit selects automatic movement and the rest the mode: 5 gives mode 2, automatic.
    // Negative values count as 0.
    const int32_t modeValue = std::max(0, saturatingTrunc(fPlayMode.get()));
    const int mode = modeValue / 2;
    const bool automatic = (modeValue & 1) != 0;
    if (mode == kModeInterval)
    {
        // Compensates for overlapping grains. With an interval of 5 ms, length 40 ms and fade
        // 0.25, the gain is scaled by 5 / 30, or one sixth.
        const float denominator = (1.0f - fGrainFade.getMappedValue()) * fGrainLength.getMappedValue();
        g = denominator > 0.0f ? g * fEmitInterval.get() / denominator : 0.0f;
    }
    // The knob law has no upper clamp: a knob far above 1 (or an interval
    // that is not a number) would turn every sample into NaN.
    if (!std::isfinite(g))
        g = 0.0f;
    const float previous = fPreviousGain;
    fPreviousGain = g;

    if (!refreshRow())
        return;
    const sGrainSource& source = fSource;
    const float len = std::min(fStore->getFloat(fLengthId), static_cast<float>(source.fFrames));
    // Written as a negation so that a NaN length from the store is rejected too.
    if (!(len > 0.0f))
        return;

    const float engineRate = fFramesPerMs * 1000.0f;
    float inc = 0.0f;
    if (automatic)
    {
        const float playRate = fPlayRate.get();
        // A nonzero rate counts sweeps of the whole sample per second: 1 at 48 kHz adds 64 / 48000
        // per batch. Zero means the sample's natural speed, whatever its length.
        inc = playRate != 0.0f ? playRate * kBatchFramesF / engineRate
                               : kBatchFramesF / len * kSampleDataRate / engineRate;
    }
    const float p0 = fPlayPos.get();
    float playPos = p0 + inc;
    if (iNoteOff || playPos > 1.0f)
        playPos = 1.0f;
    if (playPos != p0)
        fPlayPos.set(playPos);

    float* const* out = ioOutput.channels();
    const int channels = std::min(2, ioOutput.getChannelCount());
    const bool inside = playPos > 0.0f && playPos < 1.0f;
    if (mode == kModeScrub)
    {
        // Manual scrubbing goes on after the target reaches the end until the smoothed position
        // has caught up; automatic scrubbing has no lag and stops at once.
        if (!(playPos >= 1.0f && (fPlayPosFiltered.get() >= 1.0f || automatic)))
            scrub(source, out, channels, len, playPos, automatic);
    }
    else if (inside)
    {
        // Emission comes before rendering, so grains started in this batch are heard in it.
        emitGrains(mode, len, p0, playPos);
        const int32_t startOffset = saturatingTrunc(fStore->getFloat(fStartId));
        const int32_t length = saturatingTrunc(len);
        for (cGrain& grain : fGrains)
            grain.render(source, out, channels, startOffset, length);
        // Keeps the smoothed position in step, so a switch to scrubbing starts from here.
        fPlayPosFiltered.set(playPos);
    }

    for (int c = 0; c < channels; ++c)
    {
        float* x = out[c];
        // The ramp's last frame is 63/64 of the way, so the next batch begins exactly at g.
        if (g != previous)
            for (int k = 0; k < kBatchFrames; ++k)
                x[k] *= previous + (g - previous) * static_cast<float>(k) * kInverseBatchFrames;
        else
            for (int k = 0; k < kBatchFrames; ++k)
                x[k] *= g;
    }
    if (iNoteOff)
        freeAllGrains();
    if (inside)
        ioOutput.setGain(1.0f);
}

void cAEGranularEngine::scrub(const sGrainSource& iSource, float* const* ioOutput, int iChannels, float iLength,
                              float iPlayPos, bool iAuto)
{
    const float f0 = fPlayPosFiltered.get();
    const float c = iAuto ? 1.0f : fPitchSmoothness.get();
    // Moves a fraction c of the remaining distance per batch: from 0.2 towards 0.6 with c = 0.005
    // gives 0.202. Automatic mode arrives within the batch.
    const float f1 = f0 + (iPlayPos - f0) * c;
    fPlayPosFiltered.set(f1);

    const int64_t startOffset = saturatingTrunc(fStore->getFloat(fStartId));
    const bool interpolate = fInterpolate.get() != 0.0f;
    double position = static_cast<double>(iLength) * f0;
    const double step = static_cast<double>(f1 - f0) * iLength / 64.0;
    for (int i = 0; i < kBatchFrames; ++i)
    {
        // Stepping before reading puts the last frame at f1, where the next batch continues. The
        // pitch follows the size of the step.
        position += step;
        if (!(position >= 0.0) || !std::isfinite(position))
            break;
        const int64_t whole = static_cast<int64_t>(position);
        // Interpolation needs the following frame as well: with a length of 100, the last whole
        // position read is 98.
        if (static_cast<double>(whole) + 1.0 >= iLength)
            break;
        const float fraction = static_cast<float>(position - static_cast<double>(whole));
        // The modulo feeds a mono sample to both outputs.
        for (int j = 0; j < iChannels; ++j)
            ioOutput[j][i] += readInterpolated(iSource, j % iSource.fChannelCount, whole + startOffset, fraction,
                                               interpolate);
    }
}

void cAEGranularEngine::emitGrains(int iMode, float iLength, float iP0, float iPlayPos)
{
    for (int i = 0; i < kBatchFrames; ++i)
    {
        // Held at 0 from below: only "above 0" matters, and a countdown that
        // runs for hours without a free grain must not wrap.
        fCountdown = fCountdown > 0 ? fCountdown - 1 : -1;
        // A countdown of 3 fires three frames later; one that stays at 0 or below tries on every
        // frame.
        if (fCountdown > 0)
            continue;
        auto freeGrain = std::find_if(fGrains.begin(), fGrains.end(), [](const cGrain& g) { return g.isFree(); });
        if (freeGrain != fGrains.end())
            emitOne(*freeGrain, i, iMode, iLength, iP0, iPlayPos);
        // Reloaded even when no grain was free, so a full pool skips that emission instead of
        // delaying it.
        if (iMode == kModeInterval)
            fCountdown = saturatingTrunc(fEmitInterval.get() * fFramesPerMs);
    }
}

void cAEGranularEngine::emitOne(cGrain& ioGrain, int iFrame, int iMode, float iLength, float iP0, float iPlayPos)
{
    const float r = fFramesPerMs;
    const float engineRate = r * 1000.0f;
    const float u = drawUnit();
    // The age starts negative by the random delay plus the frame within the batch: a delay of 48
    // at frame 10 gives -58. The sum is 64-bit because the saturated delay may already be the
    // largest int32.
    const int64_t age = -(static_cast<int64_t>(saturatingTrunc(fDestPosJitter.get() * r * u)) + iFrame);
    float w = drawSigned();
    int32_t length = saturatingTrunc(fGrainLength.getMappedValue() * r * (1.0f + w * fGrainLengthJitter.get()));
    w = drawSigned();
    // Sample frames per output frame, so an engine running at twice the sample data rate halves
    // it.
    const float rate = (1.0f + w * fGrainPlayRateJitter.get()) * fGrainPlayRate.get() * kSampleDataRate / engineRate;
    w = drawSigned();
    const float rawStart = (iP0 + (iPlayPos - iP0) * static_cast<float>(iFrame) * kInverseBatchFrames) * iLength +
                  fSourcePosJitter.getMappedValue() * r * w;
    // A grain that cannot move forward through the sample is not started.
    if (!(rate > 0.0f) || !std::isfinite(rate) || !std::isfinite(rawStart))
        return;
    const float start = mirrorGrainStart(rawStart, iLength);
    const int32_t position = saturatingTrunc(start);
    // Cuts the grain to what is left of the sample, in output frames: 1000 frames left at rate 2
    // allow 500.
    length = std::min(length, saturatingTrunc((iLength - static_cast<float>(position)) / rate));
    const float fadeFraction = fGrainFade.getMappedValue();
    ioGrain.fPosition = position;
    ioGrain.fFraction = start - static_cast<float>(position);
    ioGrain.fRate = rate;
    ioGrain.fLength = length;
    ioGrain.fAge = static_cast<int32_t>(std::max<int64_t>(age, INT32_MIN));
    ioGrain.fInterpolate = fInterpolate.get() != 0.0f;
    ioGrain.fFadeLength = saturatingTrunc(static_cast<float>(length) * fadeFraction);
    // The next grain starts one fade length before this one ends, so the two overlap: length 500
    // and fade 125 give 375.
    if (iMode == kModeChained)
        fCountdown = saturatingTrunc(static_cast<double>(length) - ioGrain.fFadeLength);
}

} // namespace Block
