// ns per 64-frame batch at 48 kHz of one, two and four channels (the
// benchmark argument): our filters and delay lines beside the nearest JUCE
// dsp classes, in one run. Each filter runs three ways: "Scalar" is the
// per-sample member called channel after channel, frame after frame (the
// reference the batch kernels must match bit for bit), "Pevrel" the batch
// kernel, "Juce..." the JUCE class.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "BlockSystem/AudioBatchBuffer.h"
#include "BlockSystem/Dsp/BatchKernels.h"
#include "BlockSystem/Dsp/DspPrimitives.h"
#include "BlockSystem/Dsp/FilterDesign.h"
#include "BlockSystem/Dsp/FixedDelayLine.h"

#include <juce_dsp/juce_dsp.h>

namespace {

constexpr double kSampleRate = 48000.0;
constexpr int kFrames = Block::kBatchFrames;
constexpr int kMaxChannels = 4;

// The channels of a slowly varying test signal, refilled for every batch.
struct cTestBatch
{
    int fChannels;
    juce::AudioBuffer<float> fBuffer;
    juce::AudioBuffer<float> fSecond; ///< a second output (the crossover's high band)
    std::vector<float> fSource;
    int fOffset = 0;

    explicit cTestBatch(const benchmark::State& iState)
        : fChannels(static_cast<int>(iState.range(0))), fBuffer(fChannels, kFrames), fSecond(fChannels, kFrames),
          fSource(48000)
    {
        for (size_t i = 0; i < fSource.size(); ++i)
            fSource[i] = static_cast<float>(0.5 * std::sin(0.013 * static_cast<double>(i)) +
                                            0.25 * std::sin(0.31 * static_cast<double>(i)));
    }
    void refill()
    {
        for (int c = 0; c < fChannels; ++c)
            std::copy_n(fSource.data() + fOffset + c, kFrames, fBuffer.getWritePointer(c));
        fOffset = (fOffset + kFrames) % (static_cast<int>(fSource.size()) - kFrames - kMaxChannels);
    }
    float* channel(int iChannel) { return fBuffer.getWritePointer(iChannel); }
    float* const* channels() { return fBuffer.getArrayOfWritePointers(); }
    float* const* secondChannels() { return fSecond.getArrayOfWritePointers(); }
    juce::dsp::AudioBlock<float> block() { return juce::dsp::AudioBlock<float>(fBuffer); }
    juce::dsp::ProcessSpec spec() const
    {
        return {kSampleRate, static_cast<juce::uint32>(kFrames), static_cast<juce::uint32>(fChannels)};
    }
    void keep()
    {
        benchmark::DoNotOptimize(fBuffer.getReadPointer(0));
        benchmark::DoNotOptimize(fSecond.getReadPointer(0));
    }
};

// One, two and four channels.
#define PEVREL_DSP_BENCH(name) BENCHMARK(name)->Arg(1)->Arg(2)->Arg(4)

// Times iProcess on a freshly refilled batch per iteration.
template <typename tProcess>
void timeBatches(benchmark::State& ioState, cTestBatch& ioBatch, tProcess iProcess)
{
    for (auto _ : ioState)
    {
        ioBatch.refill();
        iProcess();
        ioBatch.keep();
    }
}

// The per-sample way: channel after channel, frame after frame, in place.
template <typename tStep>
void timeSamples(benchmark::State& ioState, cTestBatch& ioBatch, tStep iStep)
{
    timeBatches(ioState, ioBatch, [&] {
        for (int c = 0; c < ioBatch.fChannels; ++c)
        {
            float* samples = ioBatch.channel(c);
            for (int k = 0; k < kFrames; ++k)
                samples[k] = iStep(c, samples[k]);
        }
    });
}

// The cost every benchmark below includes: refilling the batch.
void BM_Baseline_Refill(benchmark::State& state)
{
    cTestBatch batch(state);
    timeBatches(state, batch, [] {});
}
PEVREL_DSP_BENCH(BM_Baseline_Refill);

// --- Biquad ----------------------------------------------------------------------

cBiquadCoefs benchBiquad()
{
    cBiquadCoefs coefs;
    CalcBiquadCoefs(coefs, kBiquadPeakingDb, static_cast<float>(3000.0 / kSampleRate), 0.2f, 12.3f);
    return coefs;
}

void BM_Biquad_Scalar(benchmark::State& state)
{
    cTestBatch batch(state);
    const cBiquadCoefs coefs = benchBiquad();
    cBiquadState channels[kMaxChannels];
    timeSamples(state, batch, [&](int c, float x) { return channels[c].process(coefs, x); });
}
PEVREL_DSP_BENCH(BM_Biquad_Scalar);

void BM_Biquad_Pevrel(benchmark::State& state)
{
    cTestBatch batch(state);
    const cBiquadCoefs coefs = benchBiquad();
    cBiquadState channels[kMaxChannels];
    timeBatches(state, batch, [&] {
        processBiquadBatch(coefs, channels, batch.channels(), batch.channels(), batch.fChannels, kFrames);
    });
}
PEVREL_DSP_BENCH(BM_Biquad_Pevrel);

void BM_Biquad_JuceIIR(benchmark::State& state)
{
    cTestBatch batch(state);
    auto coefficients = juce::dsp::IIR::Coefficients<float>::makePeakFilter(
        kSampleRate, 3000.0f, 0.2f, juce::Decibels::decibelsToGain(12.3f));
    juce::dsp::IIR::Filter<float> filters[kMaxChannels];
    for (auto& filter : filters)
    {
        filter.coefficients = coefficients;
        filter.prepare(batch.spec());
    }
    timeBatches(state, batch, [&] {
        auto block = batch.block();
        for (int c = 0; c < batch.fChannels; ++c)
        {
            auto channel = block.getSingleChannelBlock(static_cast<size_t>(c));
            filters[c].process(juce::dsp::ProcessContextReplacing<float>(channel));
        }
    });
}
PEVREL_DSP_BENCH(BM_Biquad_JuceIIR);

// One channel at -80 dB, where the denormal guard changes about every
// other sample: the one-channel kernel's slowest case (it carries each
// sample on unguarded and corrects it where the guard differs, so these
// corrections are its mispredicted branches).
void quietBatch(cTestBatch& ioBatch)
{
    for (float& sample : ioBatch.fSource)
        sample *= 1.0e-4f;
}

void BM_BiquadQuiet_Pevrel(benchmark::State& state)
{
    cTestBatch batch(state);
    quietBatch(batch);
    const cBiquadCoefs coefs = benchBiquad();
    cBiquadState channel;
    timeBatches(state, batch, [&] { processBiquadBatch(coefs, &channel, batch.channels(), batch.channels(), 1, kFrames); });
}
BENCHMARK(BM_BiquadQuiet_Pevrel)->Arg(1);

void BM_BiquadQuiet_JuceIIR(benchmark::State& state)
{
    cTestBatch batch(state);
    quietBatch(batch);
    juce::dsp::IIR::Filter<float> filter;
    filter.coefficients = juce::dsp::IIR::Coefficients<float>::makePeakFilter(
        kSampleRate, 3000.0f, 0.2f, juce::Decibels::decibelsToGain(12.3f));
    filter.prepare(batch.spec());
    timeBatches(state, batch, [&] {
        auto block = batch.block();
        filter.process(juce::dsp::ProcessContextReplacing<float>(block));
    });
}
BENCHMARK(BM_BiquadQuiet_JuceIIR)->Arg(1);

// --- A biquad a host moves: double precision, direct form against the -----------
// trapezoidal state-variable form, per sample channel after channel. The
// plug's filter (PlugChain/BiQuadPlug.h) was the first and is the second;
// "Moving" takes a new design every batch, as a sweep stepped per host block
// does (the state-variable form glides between two designs, the direct form
// took the new one as it stands). Not like for like with the float kernels
// above: these recurrences run in double.
// iDesign (Hz) gives the coefficients of a batch, or none to keep them.
template <class tState, class tCoefs, class tDesign>
void timePreciseBiquad(benchmark::State& ioState, tCoefs& ioCoefs, tDesign iDesign)
{
    cTestBatch batch(ioState);
    tState channels[kMaxChannels];
    double freq = 500.0;
    timeBatches(ioState, batch, [&] {
        freq = freq > 5000.0 ? 500.0 : freq * 1.01;
        iDesign(freq);
        for (int c = 0; c < batch.fChannels; ++c)
        {
            float* samples = batch.channel(c);
            for (int k = 0; k < kFrames; ++k)
                samples[k] = channels[c].process(ioCoefs, samples[k]);
        }
    });
}

void BM_PreciseBiquad_DirectForm(benchmark::State& state)
{
    cPreciseBiquadCoefs coefs;
    CalcBiquadCoefs(coefs, kBiquadPeakingDb, 3000.0 / kSampleRate, 0.2, 12.3);
    timePreciseBiquad<cPreciseBiquadState>(state, coefs, [](double) {});
}
PEVREL_DSP_BENCH(BM_PreciseBiquad_DirectForm);

void BM_PreciseBiquad_TptForm(benchmark::State& state)
{
    cTptBiquadCoefs coefs;
    CalcTptBiquadCoefs(coefs, kBiquadPeakingDb, 3000.0 / kSampleRate, 0.2, 12.3);
    timePreciseBiquad<cTptBiquadState>(state, coefs, [](double) {});
}
PEVREL_DSP_BENCH(BM_PreciseBiquad_TptForm);

void BM_PreciseBiquadMoving_DirectForm(benchmark::State& state)
{
    cPreciseBiquadCoefs coefs;
    timePreciseBiquad<cPreciseBiquadState>(state, coefs, [&](double iFreq) {
        CalcBiquadCoefs(coefs, kBiquadPeakingDb, iFreq / kSampleRate, 2.0, 12.0);
    });
}
PEVREL_DSP_BENCH(BM_PreciseBiquadMoving_DirectForm);

void BM_PreciseBiquadMoving_TptForm(benchmark::State& state)
{
    cTptBiquadCoefs from, to, coefs;
    CalcTptBiquadCoefs(from, kBiquadPeakingDb, 500.0 / kSampleRate, 2.0, 12.0);
    timePreciseBiquad<cTptBiquadState>(state, coefs, [&](double iFreq) {
        CalcTptBiquadCoefs(to, kBiquadPeakingDb, iFreq / kSampleRate, 2.0, 12.0);
        glideTptBiquadCoefs(coefs, from, to, 0.5);
        from = coefs;
    });
}
PEVREL_DSP_BENCH(BM_PreciseBiquadMoving_TptForm);

// The latency bound of one channel: the recurrences alone, 64 samples a
// batch with the input part held constant, no loads or stores. The per-sample
// form (and "Scalar" above) has 5 dependent steps from y[n-1] to y[n]: the
// multiply by a1, the two subtractions and the denormal guard's add and
// subtract; JUCE's transposed form has 4 (a multiply, a subtraction and two
// additions). The one-channel kernel ("Pevrel/1") carries y[n] on before the
// guard and checks it beside the chain, so its chain is the first 3 steps
// wherever the guard leaves the sample as it is ("BiquadQuiet" is where it
// does not). Not a filter: only the chain that bounds one channel's speed.
void BM_BiquadRecurrenceBound_Pevrel(benchmark::State& state)
{
    const cBiquadCoefs coefs = benchBiquad();
    float p = 0.25f;
    benchmark::DoNotOptimize(p);
    float y1 = 0.0f;
    float y2 = 0.0f;
    for (auto _ : state)
    {
        for (int k = 0; k < kFrames; ++k)
        {
            float y = p - coefs.fA1 * y1 - coefs.fA2 * y2;
            y = (y + 0.0001f) - 0.0001f;
            y2 = y1;
            y1 = y;
        }
        benchmark::DoNotOptimize(y1);
    }
}
BENCHMARK(BM_BiquadRecurrenceBound_Pevrel);

void BM_BiquadRecurrenceBound_JuceForm(benchmark::State& state)
{
    const cBiquadCoefs coefs = benchBiquad();
    float bx[3] = {0.25f, 0.125f, 0.0625f};
    benchmark::DoNotOptimize(bx);
    float s1 = 0.0f;
    float s2 = 0.0f;
    for (auto _ : state)
    {
        for (int k = 0; k < kFrames; ++k)
        {
            const float out = bx[0] + s1;
            s1 = bx[1] - coefs.fA1 * out + s2;
            s2 = bx[2] - coefs.fA2 * out;
        }
        benchmark::DoNotOptimize(s1);
    }
}
BENCHMARK(BM_BiquadRecurrenceBound_JuceForm);

// What catching up costs the batch that wakes a block whose setting moved
// from 0.8 to 0.3 while it slept a second: one smoother's catchUp, from the
// old value (argument 0: a 10 Hz one-pole stepped per sample, the bit
// colour's mix, which takes its steps one by one until its rounding stops
// it, about 12,000 at 48 kHz; 1: a slew limiter at the stereo width's speed;
// 2: a ramp of 40 ms in batches). And the same smoother that did not move
// (argument 3: the one-pole at its target), which every wake pays.
void BM_SmootherCatchUpAtAWake(benchmark::State& state)
{
    const int64_t second = static_cast<int64_t>(kSampleRate);
    cOnePoleCoeffs onePole;
    onePole.setFrequency(static_cast<float>(10.0 / kSampleRate));
    cSlewLimiter limiter;
    limiter.fMaxStep = static_cast<float>(kSampleRate * 5e-05 / kFrames * 16384.0);
    limiter.fRate = 1.0f - std::exp(limiter.fMaxStep * -3.1415927f * 999.99994f);
    limiter.fThreshold = 0.016384f;
    cRampSmoother ramp;
    ramp.fSteps = static_cast<int32_t>(kSampleRate * 0.04 / kFrames);
    float out = 0.0f;
    const float from = state.range(0) == 3 ? 0.3f : 0.8f;
    for (auto _ : state)
    {
        float y = from;
        switch (state.range(0))
        {
        case 1:
            limiter.fFirstCall = 1;
            limiter.process(&limiter.fValue, from);
            limiter.catchUp(0.3f, second / kFrames);
            y = limiter.fValue;
            break;
        case 2:
            ramp.fPosition = -1;
            ramp.process(&out, from);
            ramp.catchUp(0.3f, second / kFrames);
            y = ramp.fOutput;
            break;
        default:
            onePole.catchUp(0.3f, y, second);
            break;
        }
        benchmark::DoNotOptimize(y);
    }
}
BENCHMARK(BM_SmootherCatchUpAtAWake)->DenseRange(0, 3);

// --- Delay lines ----------------------------------------------------------------------

constexpr float kDelaySamples = 480.37f;

struct cBenchLines
{
    cFixedDelayLine fLines[kMaxChannels];
    cFixedDelayLine* fPointers[kMaxChannels];
    cFixedDelayLineBase<float>* fBasePointers[kMaxChannels];

    explicit cBenchLines(bool iInterpolate)
    {
        for (int c = 0; c < kMaxChannels; ++c)
        {
            fLines[c].setCapacity(4800);
            fLines[c].setDelay(kDelaySamples, iInterpolate, 0);
            fPointers[c] = &fLines[c];
            fBasePointers[c] = &fLines[c];
        }
    }
};

// Read first, then write.
void delayScalar(benchmark::State& state, bool iInterpolate)
{
    cTestBatch batch(state);
    cBenchLines lines(iInterpolate);
    timeSamples(state, batch, [&](int c, float x) {
        cFixedDelayLine& line = lines.fLines[c];
        const float out = iInterpolate ? line.readInterpolated() : *line.fCursor;
        *line.fCursor = x;
        line.advance();
        return out;
    });
}

void BM_FractionalDelay_Scalar(benchmark::State& state)
{
    delayScalar(state, true);
}
PEVREL_DSP_BENCH(BM_FractionalDelay_Scalar);

void BM_FractionalDelay_Pevrel(benchmark::State& state)
{
    cTestBatch batch(state);
    cBenchLines lines(true);
    timeBatches(state, batch, [&] {
        processFractionalDelayBatch(lines.fPointers, batch.channels(), batch.channels(), batch.fChannels, kFrames);
    });
}
PEVREL_DSP_BENCH(BM_FractionalDelay_Pevrel);

template <typename tInterpolation>
void delayJuce(benchmark::State& state, float iDelay)
{
    cTestBatch batch(state);
    juce::dsp::DelayLine<float, tInterpolation> line(4800);
    line.prepare(batch.spec());
    line.setDelay(iDelay);
    timeSamples(state, batch, [&](int c, float x) {
        line.pushSample(c, x);
        return line.popSample(c);
    });
}

// Thiran is JUCE's all-pass interpolation, the same method as ours.
void BM_FractionalDelay_JuceThiran(benchmark::State& state)
{
    delayJuce<juce::dsp::DelayLineInterpolationTypes::Thiran>(state, kDelaySamples);
}
PEVREL_DSP_BENCH(BM_FractionalDelay_JuceThiran);

void BM_FractionalDelay_JuceLinear(benchmark::State& state)
{
    delayJuce<juce::dsp::DelayLineInterpolationTypes::Linear>(state, kDelaySamples);
}
PEVREL_DSP_BENCH(BM_FractionalDelay_JuceLinear);

// Whole samples: the read-first exchange alone.
void BM_Delay_Scalar(benchmark::State& state)
{
    delayScalar(state, false);
}
PEVREL_DSP_BENCH(BM_Delay_Scalar);

void BM_Delay_Pevrel(benchmark::State& state)
{
    cTestBatch batch(state);
    cBenchLines lines(false);
    timeBatches(state, batch, [&] {
        processDelayBatch(lines.fBasePointers, batch.channels(), batch.channels(), batch.fChannels, kFrames);
    });
}
PEVREL_DSP_BENCH(BM_Delay_Pevrel);

void BM_Delay_JuceNone(benchmark::State& state)
{
    delayJuce<juce::dsp::DelayLineInterpolationTypes::None>(state, 480.0f);
}
PEVREL_DSP_BENCH(BM_Delay_JuceNone);

// --- Crossover ---------------------------------------------------------------------------

// Both bands of every channel are written, as a crossover block needs them.
void BM_Crossover_Scalar(benchmark::State& state)
{
    cTestBatch batch(state);
    cLinkwitzRileyCoefs coefs;
    CalcLinkwitzRileyCoefs(coefs, 1000.0f, static_cast<float>(kSampleRate));
    cLinkwitzRileySplitter splitters[kMaxChannels];
    timeBatches(state, batch, [&] {
        for (int c = 0; c < batch.fChannels; ++c)
        {
            float* samples = batch.channel(c);
            float* highSamples = batch.secondChannels()[c];
            for (int k = 0; k < kFrames; ++k)
                splitters[c].process(coefs, samples[k], &samples[k], &highSamples[k]);
        }
    });
}
PEVREL_DSP_BENCH(BM_Crossover_Scalar);

void BM_Crossover_Pevrel(benchmark::State& state)
{
    cTestBatch batch(state);
    cLinkwitzRileyCoefs coefs;
    CalcLinkwitzRileyCoefs(coefs, 1000.0f, static_cast<float>(kSampleRate));
    cLinkwitzRileySplitter splitters[kMaxChannels];
    timeBatches(state, batch, [&] {
        processLinkwitzRileyBatch(coefs, splitters, batch.channels(), batch.channels(), batch.secondChannels(),
                                  batch.fChannels, kFrames);
    });
}
PEVREL_DSP_BENCH(BM_Crossover_Pevrel);

// JUCE's filter is the fourth-order Linkwitz-Riley (two cascaded sections),
// so it does about twice the arithmetic of our second-order split.
void BM_Crossover_JuceLinkwitzRiley(benchmark::State& state)
{
    cTestBatch batch(state);
    juce::dsp::LinkwitzRileyFilter<float> filter;
    filter.prepare(batch.spec());
    filter.setCutoffFrequency(1000.0f);
    timeBatches(state, batch, [&] {
        for (int c = 0; c < batch.fChannels; ++c)
        {
            float* samples = batch.channel(c);
            float* highSamples = batch.secondChannels()[c];
            for (int k = 0; k < kFrames; ++k)
            {
                float low = 0.0f, hi = 0.0f;
                filter.processSample(c, samples[k], low, hi);
                samples[k] = low;
                highSamples[k] = hi;
            }
        }
    });
}
PEVREL_DSP_BENCH(BM_Crossover_JuceLinkwitzRiley);

// --- State-variable filter ----------------------------------------------------------------

cSVFCoeffs benchSvf()
{
    cSVFCoeffs coeffs;
    coeffs.setFrequencyAndQ(static_cast<float>(2000.0 / (2.0 * kSampleRate)), 0.5f);
    return coeffs;
}

void BM_SvfLowPass_Scalar(benchmark::State& state)
{
    cTestBatch batch(state);
    const cSVFCoeffs coeffs = benchSvf();
    cSVFState channels[kMaxChannels];
    timeSamples(state, batch, [&](int c, float x) { return channels[c].processLowPass(coeffs, x); });
}
PEVREL_DSP_BENCH(BM_SvfLowPass_Scalar);

void BM_SvfLowPass_Pevrel(benchmark::State& state)
{
    cTestBatch batch(state);
    const cSVFCoeffs coeffs = benchSvf();
    cSVFState channels[kMaxChannels];
    timeBatches(state, batch, [&] {
        processSVFLowPassBatch(coeffs, channels, batch.channels(), batch.channels(), batch.fChannels, kFrames);
    });
}
PEVREL_DSP_BENCH(BM_SvfLowPass_Pevrel);

// Not like for like: JUCE's TPT filter runs once per sample where ours runs
// twice (2x oversampled); it is the nearest JUCE state-variable low-pass.
void BM_SvfLowPass_JuceTPT(benchmark::State& state)
{
    cTestBatch batch(state);
    juce::dsp::StateVariableTPTFilter<float> filter;
    filter.prepare(batch.spec());
    filter.setType(juce::dsp::StateVariableTPTFilterType::lowpass);
    filter.setCutoffFrequency(2000.0f);
    filter.setResonance(1.0f);
    timeBatches(state, batch, [&] {
        auto block = batch.block();
        filter.process(juce::dsp::ProcessContextReplacing<float>(block));
    });
}
PEVREL_DSP_BENCH(BM_SvfLowPass_JuceTPT);

// --- One-pole low-pass -----------------------------------------------------------------------

cOnePoleCoeffs benchOnePole()
{
    cOnePoleCoeffs coefs;
    coefs.setFrequency(static_cast<float>(1000.0 / kSampleRate));
    return coefs;
}

void BM_OnePoleLowPass_Scalar(benchmark::State& state)
{
    cTestBatch batch(state);
    const cOnePoleCoeffs coefs = benchOnePole();
    float y1[kMaxChannels] = {};
    timeSamples(state, batch, [&](int c, float x) { return coefs.lowPass(x, y1[c]); });
}
PEVREL_DSP_BENCH(BM_OnePoleLowPass_Scalar);

void BM_OnePoleLowPass_Pevrel(benchmark::State& state)
{
    cTestBatch batch(state);
    const cOnePoleCoeffs coefs = benchOnePole();
    float y1[kMaxChannels] = {};
    timeBatches(state, batch, [&] {
        processOnePoleLowPassBatch(coefs, y1, batch.channels(), batch.channels(), batch.fChannels, kFrames);
    });
}
PEVREL_DSP_BENCH(BM_OnePoleLowPass_Pevrel);

// JUCE's first-order TPT low-pass, the nearest one-pole.
void BM_OnePoleLowPass_JuceTPT(benchmark::State& state)
{
    cTestBatch batch(state);
    juce::dsp::FirstOrderTPTFilter<float> filter;
    filter.prepare(batch.spec());
    filter.setType(juce::dsp::FirstOrderTPTFilterType::lowpass);
    filter.setCutoffFrequency(1000.0f);
    timeBatches(state, batch, [&] {
        auto block = batch.block();
        filter.process(juce::dsp::ProcessContextReplacing<float>(block));
    });
}
PEVREL_DSP_BENCH(BM_OnePoleLowPass_JuceTPT);

// --- LFO ---------------------------------------------------------------------------------------

// One LFO value per frame scales every channel, as a tremolo does.
void BM_LfoSine_Scalar(benchmark::State& state)
{
    cTestBatch batch(state);
    cLfo lfo;
    lfo.fIncrement = static_cast<float>(3.0 / kSampleRate);
    timeBatches(state, batch, [&] {
        for (int k = 0; k < kFrames; ++k)
        {
            const float g = oscillatorTick(lfo);
            for (int c = 0; c < batch.fChannels; ++c)
                batch.channel(c)[k] *= g;
        }
    });
}
PEVREL_DSP_BENCH(BM_LfoSine_Scalar);

void BM_LfoSine_Pevrel(benchmark::State& state)
{
    cTestBatch batch(state);
    cLfo lfo;
    lfo.fIncrement = static_cast<float>(3.0 / kSampleRate);
    float values[kFrames];
    timeBatches(state, batch, [&] {
        oscillatorBatch(lfo, values, kFrames);
        for (int c = 0; c < batch.fChannels; ++c)
        {
            float* samples = batch.channel(c);
            for (int k = 0; k < kFrames; ++k)
                samples[k] *= values[k];
        }
    });
}
PEVREL_DSP_BENCH(BM_LfoSine_Pevrel);

} // namespace
