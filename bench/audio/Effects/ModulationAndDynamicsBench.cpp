// ns per 64-frame stereo batch of the chorus, delay, phaser, tremolo,
// limiter, stereo width and simple compressor blocks at 44.1, 48 and 96 kHz,
// at their defaults and at worst-case settings, beside the nearest juce::dsp
// processor at the same rates. Only the processing call is timed (manual
// time); every batch is timed on its own, and the counters "mean_ns" and
// "p99_ns" give the mean and the 99th percentile of those batch times.
//
// Not like for like: the blocks run their whole per-batch parameter reading
// as in the graph; juce::dsp::Chorus has no voice count (one voice), the JUCE
// delay is a single feedback line (no swing chain, no filters), the
// WaveShaper runs the limiter's cubic without its follower, and the side
// chain of the worst-case compressor is unconnected (its high-pass still runs
// on the silent batch). Then the chorus by voice count and the phaser by
// stage count at 48 kHz.
#include <algorithm>
#include <string>
#include <utility>

#include "EffectBenchSupport.h"

namespace {

using namespace EffectBench;

const sBlockCase kBlockCases[] = {
    {"Chorus", "cChorus", "", {{"Enable", 1}}, "",
     {{"Enable", 1}, {"Voices", 8}, {"FilterLo", 0.3f}, {"FilterHi", 0.7f}, {"StereoWidth", 1}, {"Depth", 1}}},
    {"Delay", "cDelay", "", {{"Enable", 1}}, "",
     {{"Enable", 1}, {"Time", 4}, {"Swing", 0.3f}, {"Level", 0.9f}, {"Filter_Hi", 0.5f}, {"Filter_Lo", 0.3f}}},
    {"Phaser", "cPhaser", "", {{"Enable", 1}}, "", {{"Enable", 1}, {"Stages", 500}, {"ModShape", 5}}},
    {"Tremolo", "cTremolo", "", {{"Enable", 1}}, "",
     {{"Enable", 1}, {"FilterEnable", 1}, {"PannerDepth", 1}, {"Shape", 2}}},
    {"Limiter", "cLimiter", "", {}, "", {{"Threshold", 0}}},
    {"StereoWidth", "cStereoWidth", "", {}, "", {{"Width", 1}}},
    {"SimpleComp", "cSimpleComp", "", {}, "sidechain",
     {{"HiPassSidechain", 1}, {"Threshold", 0.5f}, {"Ratio", 1}}},
};

// --- juce::dsp side ------------------------------------------------------------------

/// A feedback echo on a juce::dsp::DelayLine: out = delayed, fed back at 0.67.
class cJuceFeedbackDelay
{
public:
    void prepare(const juce::dsp::ProcessSpec& iSpec)
    {
        fLine.setMaximumDelayInSamples(static_cast<int>(4.0 * iSpec.sampleRate));
        fLine.prepare(iSpec);
        fLine.setDelay(static_cast<float>(0.43 * iSpec.sampleRate));
    }
    void process(const juce::dsp::ProcessContextReplacing<float>& iContext)
    {
        auto& block = iContext.getOutputBlock();
        for (size_t c = 0; c < block.getNumChannels(); ++c)
        {
            float* samples = block.getChannelPointer(c);
            for (size_t k = 0; k < block.getNumSamples(); ++k)
            {
                const float delayed = fLine.popSample(static_cast<int>(c));
                fLine.pushSample(static_cast<int>(c), samples[k] + delayed * 0.67f);
                samples[k] = delayed;
            }
        }
    }

private:
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> fLine{1 << 16};
};

float limiterCurve(float iInput)
{
    const float y = std::clamp(iInput * 0.72538453f, -1.0f, 1.0f);
    return y * y * y * -0.54f + 1.54f * y;
}
using tJuceCubic = juce::dsp::WaveShaper<float, float (*)(float)>;
struct cJuceCubic : tJuceCubic
{
    cJuceCubic() : tJuceCubic{limiterCurve} {}
};

void juceChorus(benchmark::State& ioState, double iRate)
{
    runJuce<juce::dsp::Chorus<float>>(ioState, iRate, [](auto& ioChorus) {
        ioChorus.setRate(1.25f);
        ioChorus.setDepth(0.5f);
        ioChorus.setCentreDelay(13.0f);
        ioChorus.setMix(0.5f);
    });
}
void juceDelay(benchmark::State& ioState, double iRate)
{
    runJuce<cJuceFeedbackDelay>(ioState, iRate, [](auto&) {});
}
void jucePhaser(benchmark::State& ioState, double iRate)
{
    runJuce<juce::dsp::Phaser<float>>(ioState, iRate, [](auto& ioPhaser) { ioPhaser.setFeedback(0.75f); });
}
void juceLimiter(benchmark::State& ioState, double iRate)
{
    runJuce<juce::dsp::Limiter<float>>(ioState, iRate, [](auto& ioLimiter) { ioLimiter.setThreshold(-1.0f); });
}
void juceWaveShaper(benchmark::State& ioState, double iRate)
{
    runJuce<cJuceCubic>(ioState, iRate, [](auto&) {});
}
void juceCompressor(benchmark::State& ioState, double iRate)
{
    runJuce<juce::dsp::Compressor<float>>(ioState, iRate, [](auto& ioCompressor) {
        ioCompressor.setThreshold(-24.0f);
        ioCompressor.setRatio(2.83f);
        ioCompressor.setAttack(10.0f);
        ioCompressor.setRelease(100.0f);
    });
}

const sJuceCase kJuceCases[] = {
    {"Chorus", "JuceChorus", juceChorus},
    {"Delay", "JuceFeedbackDelayLine", juceDelay},
    {"Phaser", "JucePhaser", jucePhaser},
    {"Limiter", "JuceLimiter", juceLimiter},
    {"Limiter", "JuceWaveShaperCubic", juceWaveShaper},
    {"SimpleComp", "JuceCompressor", juceCompressor},
};

const bool kRegistered = registerBlockBenchmarks(kBlockCases, kJuceCases);

// The chorus at 48 kHz by its voice count and the phaser by its stage count,
// other settings at their defaults: the slope is the cost of one voice or
// one stage.
void BM_ChorusVoices_Pevrel(benchmark::State& ioState)
{
    cBlockRig rig("cChorus", "", {{"Enable", 1}, {"Voices", static_cast<float>(ioState.range(0))}}, 48000.0);
    timeRig(ioState, rig);
}
BENCHMARK(BM_ChorusVoices_Pevrel)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseManualTime();

void BM_PhaserStages_Pevrel(benchmark::State& ioState)
{
    cBlockRig rig("cPhaser", "", {{"Enable", 1}, {"Stages", static_cast<float>(ioState.range(0))}}, 48000.0);
    timeRig(ioState, rig);
}
BENCHMARK(BM_PhaserStages_Pevrel)->Arg(2)->Arg(20)->Arg(100)->Arg(500)->UseManualTime();

} // namespace
