// ns per 64-frame stereo batch (counters "mean_ns" and "p99_ns") of the pitch
// shifter, wave visualisation, transient shaper and the three resonator
// blocks at 44.1, 48 and 96 kHz, at their defaults and at worst-case settings
// (the pitch shifter as a full vocoder under its LFO, the twelve-resonator
// block switched on, the resonator network in reverb mode with stereo spread,
// dual-mono pre-delays and wobble), beside: a bank of 24 feedback
// juce::dsp::DelayLine (Thiran) for the twelve-resonator block and
// juce::dsp::Reverb for the resonator network. Also the pitch-shift kernel's
// own FFT beside juce::dsp::FFT, 1024 complex points forward and inverse.
//
// Not like for like: the JUCE delay bank has no loop filters, gain ramp or
// fades; JUCE's reverb is eight combs and four all-passes per channel without
// a modulated pre-delay or meters. At their defaults the three resonators
// are off (a pass-through). The FFT input is refilled before every transform
// pair on both sides (the copy is in both figures).
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "EffectBenchSupport.h"
#include "Effects/PitchShiftKernel.h"

namespace {

using namespace EffectBench;

const sBlockCase kPitchBlockCases[] = {
    {"PitchShifter", "cPitchShifter", "", {}, "",
     {{"Type", 1}, {"LfoEnable", 1}, {"LfoDepth", 1}, {"LfoRate", 0.5f}, {"Mix", 0.5f}}},
    {"AudioWaveViz", "cAudioWaveViz", "", {}, "",
     {{"Enable", 1}, {"LimitEnable", 1}, {"GainOutput", 4}, {"AudioVizHistoryMsPP", 1}}, true},
    {"TransientShaper", "cTransientShaper", "", {}, "",
     {{"Enable", 1}, {"Attack", 1}, {"Decay", 0}, {"AttackDecayEnvTime", 1}}},
    {"Reso12", "cReso12", "", {}, "",
     {{"Enable", 1}, {"HiddenEnable", 1}, {"Level", 1}, {"Decay", 0.95f}, {"Dampen", 0.5f}, {"Soften", 0.5f}}},
    {"Reso1", "cReso1", "", {}, "", {{"Enable", 1}, {"Level", 1}, {"Decay", 0.95f}, {"StereoDetune", 1}}},
    {"ResoX", "cResoX", "", {}, "",
     {{"Enable", 1}, {"Level", 1}, {"ReverbMode", 1}, {"StereoMode", 1}, {"StereoDetune", 0.5f}, {"DualMono", 1},
      {"PreDelay", 0.5f}, {"PreWobbleNoise", 1}, {"PreWobbleNoiseAmount", 1}}},
};

/// Twelve feedback lines per channel on the semitones from MIDI note 33,
/// losing the same 9.6 dB per second as a resonator at decay 0.8.
class cJuceResonatorBank
{
public:
    static constexpr int kLinesPerChannel = 12;

    void prepare(const juce::dsp::ProcessSpec& iSpec)
    {
        const juce::dsp::ProcessSpec mono{iSpec.sampleRate, iSpec.maximumBlockSize, 1};
        for (int i = 0; i < 2 * kLinesPerChannel; ++i)
        {
            const double period =
                iSpec.sampleRate / (440.0 * std::pow(2.0, (33.0 + i % kLinesPerChannel - 69.0) / 12.0));
            fLines[i].setMaximumDelayInSamples(static_cast<int>(period) + 4);
            fLines[i].prepare(mono);
            fLines[i].setDelay(static_cast<float>(period));
            fFeedback[i] = static_cast<float>(std::pow(10.0, -9.6 * 0.05 * period / iSpec.sampleRate));
        }
    }
    void process(const juce::dsp::ProcessContextReplacing<float>& iContext)
    {
        auto& block = iContext.getOutputBlock();
        for (size_t c = 0; c < block.getNumChannels() && c < 2; ++c)
        {
            float* samples = block.getChannelPointer(c);
            for (size_t k = 0; k < block.getNumSamples(); ++k)
            {
                float sum = 0.0f;
                for (int j = 0; j < kLinesPerChannel; ++j)
                {
                    auto& line = fLines[c * kLinesPerChannel + j];
                    const float y = line.popSample(0);
                    line.pushSample(0, samples[k] - y * fFeedback[c * kLinesPerChannel + j]);
                    sum += y;
                }
                samples[k] = samples[k] * 0.7f + sum * 0.23f;
            }
        }
    }

private:
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Thiran> fLines[2 * kLinesPerChannel];
    float fFeedback[2 * kLinesPerChannel] = {};
};

void juceResonatorBank(benchmark::State& ioState, double iRate)
{
    runJuce<cJuceResonatorBank>(ioState, iRate, [](auto&) {});
}

void juceReverb(benchmark::State& ioState, double iRate)
{
    runJuce<juce::dsp::Reverb>(ioState, iRate, [](auto& ioReverb) {
        juce::dsp::Reverb::Parameters parameters;
        parameters.roomSize = 0.8f;
        parameters.wetLevel = 0.3f;
        ioReverb.setParameters(parameters);
    });
}

const sJuceCase kPitchJuceCases[] = {
    {"Reso12", "JuceDelayLineBank24Thiran", juceResonatorBank},
    {"ResoX", "JuceReverb", juceReverb},
};

const bool kPitchRegistered = registerBlockBenchmarks(kPitchBlockCases, kPitchJuceCases);

// --- The kernel's FFT --------------------------------------------------------------

constexpr int kFftSize = 1024;

std::vector<float> fftInput()
{
    std::vector<float> values(2 * kFftSize);
    cSignal signal;
    for (int at = 0; at < 2 * kFftSize; at += 2 * kFrames)
    {
        float* const channels[2] = {values.data() + at, values.data() + at + kFrames};
        signal.fill(channels);
    }
    return values;
}

void BM_PitchShiftFft1024_Pevrel(benchmark::State& ioState)
{
    auto fft = std::make_unique<cRadix2Fft>();
    fft->init(kFftSize);
    const std::vector<float> input = fftInput();
    std::vector<float> work(input.size());
    cBatchTimes times;
    for (auto _ : ioState)
    {
        times.time(ioState, [&] {
            std::copy(input.begin(), input.end(), work.begin());
            fft->transform(work.data(), -1);
            fft->transform(work.data(), 1);
        });
        benchmark::DoNotOptimize(work.data());
    }
    times.report(ioState);
}
BENCHMARK(BM_PitchShiftFft1024_Pevrel)->UseManualTime();

void BM_PitchShiftFft1024_JuceFFT(benchmark::State& ioState)
{
    juce::dsp::FFT fft(10);
    const std::vector<float> values = fftInput();
    std::vector<juce::dsp::Complex<float>> input(kFftSize);
    for (int k = 0; k < kFftSize; ++k)
        input[static_cast<std::size_t>(k)] = {values[2 * k], values[2 * k + 1]};
    std::vector<juce::dsp::Complex<float>> work(kFftSize);
    std::vector<juce::dsp::Complex<float>> spectrum(kFftSize);
    cBatchTimes times;
    for (auto _ : ioState)
    {
        times.time(ioState, [&] {
            std::copy(input.begin(), input.end(), work.begin());
            fft.perform(work.data(), spectrum.data(), false);
            fft.perform(spectrum.data(), work.data(), true);
        });
        benchmark::DoNotOptimize(work.data());
    }
    times.report(ioState);
}
BENCHMARK(BM_PitchShiftFft1024_JuceFFT)->UseManualTime();

} // namespace
