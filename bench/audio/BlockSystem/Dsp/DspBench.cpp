// ns per 64-frame stereo batch at 48 kHz: our filters and delay lines beside
// the nearest JUCE dsp classes, in one run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "BlockSystem/AudioBatchBuffer.h"
#include "BlockSystem/Dsp/DspPrimitives.h"
#include "BlockSystem/Dsp/FilterDesign.h"
#include "BlockSystem/Dsp/FixedDelayLine.h"

#include <juce_dsp/juce_dsp.h>

namespace {

constexpr double kSampleRate = 48000.0;
constexpr int kFrames = Block::kBatchFrames;
constexpr int kChannels = 2;

// Two channels of a slowly varying test signal, refilled for every batch.
struct cStereoBatch
{
    juce::AudioBuffer<float> fBuffer{kChannels, kFrames};
    std::vector<float> fSource;
    int fOffset = 0;

    cStereoBatch() : fSource(48000)
    {
        for (size_t i = 0; i < fSource.size(); ++i)
            fSource[i] = static_cast<float>(0.5 * std::sin(0.013 * static_cast<double>(i)) +
                                            0.25 * std::sin(0.31 * static_cast<double>(i)));
    }
    void refill()
    {
        for (int c = 0; c < kChannels; ++c)
            std::copy_n(fSource.data() + fOffset + c, kFrames, fBuffer.getWritePointer(c));
        fOffset = (fOffset + kFrames) % (static_cast<int>(fSource.size()) - kFrames - kChannels);
    }
    juce::dsp::AudioBlock<float> block() { return juce::dsp::AudioBlock<float>(fBuffer); }
};

juce::dsp::ProcessSpec stereoSpec()
{
    return {kSampleRate, static_cast<juce::uint32>(kFrames), static_cast<juce::uint32>(kChannels)};
}

// The cost every benchmark below includes: refilling the batch.
void BM_Baseline_Refill(benchmark::State& state)
{
    cStereoBatch batch;
    for (auto _ : state)
    {
        batch.refill();
        benchmark::DoNotOptimize(batch.fBuffer.getReadPointer(0));
    }
}
BENCHMARK(BM_Baseline_Refill);

// --- Biquad ----------------------------------------------------------------------

void BM_Biquad_Pevrel(benchmark::State& state)
{
    cStereoBatch batch;
    cBiquadCoefs coefs;
    CalcBiquadCoefs(coefs, kBiquadPeakingDb, static_cast<float>(3000.0 / kSampleRate), 0.2f, 12.3f);
    cBiquadState channels[kChannels];
    for (auto _ : state)
    {
        batch.refill();
        for (int c = 0; c < kChannels; ++c)
        {
            float* samples = batch.fBuffer.getWritePointer(c);
            for (int k = 0; k < kFrames; ++k)
                samples[k] = channels[c].process(coefs, samples[k]);
        }
        benchmark::DoNotOptimize(batch.fBuffer.getReadPointer(0));
    }
}
BENCHMARK(BM_Biquad_Pevrel);

void BM_Biquad_JuceIIR(benchmark::State& state)
{
    cStereoBatch batch;
    auto coefficients = juce::dsp::IIR::Coefficients<float>::makePeakFilter(
        kSampleRate, 3000.0f, 0.2f, juce::Decibels::decibelsToGain(12.3f));
    juce::dsp::IIR::Filter<float> filters[kChannels];
    for (auto& filter : filters)
    {
        filter.coefficients = coefficients;
        filter.prepare(stereoSpec());
    }
    for (auto _ : state)
    {
        batch.refill();
        auto block = batch.block();
        for (int c = 0; c < kChannels; ++c)
        {
            auto channel = block.getSingleChannelBlock(static_cast<size_t>(c));
            filters[c].process(juce::dsp::ProcessContextReplacing<float>(channel));
        }
        benchmark::DoNotOptimize(batch.fBuffer.getReadPointer(0));
    }
}
BENCHMARK(BM_Biquad_JuceIIR);

// --- Fractional delay ----------------------------------------------------------------

constexpr float kDelaySamples = 480.37f;

void BM_FractionalDelay_Pevrel(benchmark::State& state)
{
    cStereoBatch batch;
    cFixedDelayLine lines[kChannels];
    for (auto& line : lines)
    {
        line.setCapacity(4800);
        line.setDelay(kDelaySamples, true, 0);
    }
    for (auto _ : state)
    {
        batch.refill();
        for (int c = 0; c < kChannels; ++c)
        {
            cFixedDelayLine& line = lines[c];
            float* samples = batch.fBuffer.getWritePointer(c);
            for (int k = 0; k < kFrames; ++k)
            {
                const float out = line.readInterpolated();
                *line.fCursor = samples[k];
                line.advance();
                samples[k] = out;
            }
        }
        benchmark::DoNotOptimize(batch.fBuffer.getReadPointer(0));
    }
}
BENCHMARK(BM_FractionalDelay_Pevrel);

template <typename tInterpolation>
void fractionalDelayJuce(benchmark::State& state)
{
    cStereoBatch batch;
    juce::dsp::DelayLine<float, tInterpolation> line(4800);
    line.prepare(stereoSpec());
    line.setDelay(kDelaySamples);
    for (auto _ : state)
    {
        batch.refill();
        for (int c = 0; c < kChannels; ++c)
        {
            float* samples = batch.fBuffer.getWritePointer(c);
            for (int k = 0; k < kFrames; ++k)
            {
                line.pushSample(c, samples[k]);
                samples[k] = line.popSample(c);
            }
        }
        benchmark::DoNotOptimize(batch.fBuffer.getReadPointer(0));
    }
}

// Thiran is JUCE's all-pass interpolation, the same method as ours.
void BM_FractionalDelay_JuceThiran(benchmark::State& state)
{
    fractionalDelayJuce<juce::dsp::DelayLineInterpolationTypes::Thiran>(state);
}
BENCHMARK(BM_FractionalDelay_JuceThiran);

void BM_FractionalDelay_JuceLinear(benchmark::State& state)
{
    fractionalDelayJuce<juce::dsp::DelayLineInterpolationTypes::Linear>(state);
}
BENCHMARK(BM_FractionalDelay_JuceLinear);

// --- Crossover ---------------------------------------------------------------------------

// Both bands of both channels are written, as a crossover block needs them.
void BM_Crossover_Pevrel(benchmark::State& state)
{
    cStereoBatch batch;
    juce::AudioBuffer<float> high(kChannels, kFrames);
    cLinkwitzRileyCoefs coefs;
    CalcLinkwitzRileyCoefs(coefs, 1000.0f, static_cast<float>(kSampleRate));
    cLinkwitzRileySplitter splitters[kChannels];
    for (auto _ : state)
    {
        batch.refill();
        for (int c = 0; c < kChannels; ++c)
        {
            float* samples = batch.fBuffer.getWritePointer(c);
            float* highSamples = high.getWritePointer(c);
            for (int k = 0; k < kFrames; ++k)
                splitters[c].process(coefs, samples[k], &samples[k], &highSamples[k]);
        }
        benchmark::DoNotOptimize(batch.fBuffer.getReadPointer(0));
        benchmark::DoNotOptimize(high.getReadPointer(0));
    }
}
BENCHMARK(BM_Crossover_Pevrel);

// JUCE's filter is the fourth-order Linkwitz-Riley (two cascaded sections),
// so it does about twice the arithmetic of our second-order split.
void BM_Crossover_JuceLinkwitzRiley(benchmark::State& state)
{
    cStereoBatch batch;
    juce::AudioBuffer<float> high(kChannels, kFrames);
    juce::dsp::LinkwitzRileyFilter<float> filter;
    filter.prepare(stereoSpec());
    filter.setCutoffFrequency(1000.0f);
    for (auto _ : state)
    {
        batch.refill();
        for (int c = 0; c < kChannels; ++c)
        {
            float* samples = batch.fBuffer.getWritePointer(c);
            float* highSamples = high.getWritePointer(c);
            for (int k = 0; k < kFrames; ++k)
            {
                float low = 0.0f, hi = 0.0f;
                filter.processSample(c, samples[k], low, hi);
                samples[k] = low;
                highSamples[k] = hi;
            }
        }
        benchmark::DoNotOptimize(batch.fBuffer.getReadPointer(0));
        benchmark::DoNotOptimize(high.getReadPointer(0));
    }
}
BENCHMARK(BM_Crossover_JuceLinkwitzRiley);

// --- Our other per-sample primitives, for reference -----------------------------------------

void BM_SvfLowPass_Pevrel(benchmark::State& state)
{
    cStereoBatch batch;
    cSVFCoeffs coeffs;
    coeffs.setFrequencyAndQ(static_cast<float>(2000.0 / (2.0 * kSampleRate)), 0.5f);
    cSVFState channels[kChannels];
    for (auto _ : state)
    {
        batch.refill();
        for (int c = 0; c < kChannels; ++c)
        {
            float* samples = batch.fBuffer.getWritePointer(c);
            for (int k = 0; k < kFrames; ++k)
                samples[k] = channels[c].processLowPass(coeffs, samples[k]);
        }
        benchmark::DoNotOptimize(batch.fBuffer.getReadPointer(0));
    }
}
BENCHMARK(BM_SvfLowPass_Pevrel);

void BM_LfoSine_Pevrel(benchmark::State& state)
{
    cStereoBatch batch;
    cLfo lfo;
    lfo.fIncrement = static_cast<float>(3.0 / kSampleRate);
    for (auto _ : state)
    {
        batch.refill();
        float* left = batch.fBuffer.getWritePointer(0);
        float* right = batch.fBuffer.getWritePointer(1);
        for (int k = 0; k < kFrames; ++k)
        {
            const float g = oscillatorTick(lfo);
            left[k] *= g;
            right[k] *= g;
        }
        benchmark::DoNotOptimize(batch.fBuffer.getReadPointer(0));
    }
}
BENCHMARK(BM_LfoSine_Pevrel);

} // namespace
