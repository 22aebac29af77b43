// What the host adaptor costs per host block: processBlock (denormal guard,
// play-head comparison, MIDI walk, bypass-line writes, the reboot proxy's
// forward and count) over a pass-through plug, against calling that plug
// directly. Unit: time per host block; the "realtime" counter is the share
// of real time at 48 kHz (time per block / block duration). Host blocks of
// 1, 32, 64, 512 and 4096 frames, stereo, a playing transport. A second
// series adds one legacy setParameter per block (the host automating).
// Not like for like with the engine: the plug here does no processing, so
// the figures are the adaptor's own overhead.
#include "PlugWrap/JUCE/JuceWrapFilter.h"

#include "../../../tests/PlugWrap/Idle/ManualIdleDriver.h"

#include <benchmark/benchmark.h>

namespace {

/// Copies nothing, touches nothing: the input stays as the output.
class cPassThroughPlug final : public PlugWrap::iPlug
{
public:
    bool hasEditor() override { return false; }
    PlugWrap::iGUI* createGUI(PlugWrap::iHostGUI*) override { return nullptr; }
    std::string getName() override { return "pass"; }
    int getWidth() override { return 0; }
    int getHeight() override { return 0; }
    float getZoom() override { return 1.0f; }
    float getIdleRate() override { return 60.0f; }
    int getParamCount() override { return 1; }
    const char* getParamName(int) override { return "Gain"; }
    float getParamDefault(int) override { return 0.5f; }
    int getParamNumSteps(int) override { return PlugWrap::kContinuousParamSteps; }
    int getNumInputs() override { return 2; }
    int getNumOutputs() override { return 2; }
    std::string getInChannelName(int) override { return "In"; }
    std::string getOutChannelName(int) override { return "Out"; }
    int getLatencySamples(float) override { return 64; }
    float getParam(int) override { return fParam; }
    std::string getParamAsText(int, float) override { return {}; }
    void setParam(int, float iValue) override { fParam = iValue; }
    void prepare(int, int, float, int) override {}
    void updateTransport(float, int, int, bool, double, bool) override {}
    void stopTransport() override {}
    void process(int iFrames, float** ioChannels, int, int, int, const PlugWrap::cMidiEvent*) override
    {
        benchmark::DoNotOptimize(ioChannels[0][iFrames - 1]);
    }
    void getState(PlugWrap::tPlugState&) override {}
    void setState(const PlugWrap::tPlugState&) override {}
    void idle() override {}
    std::atomic<float> fParam{0.5f};
};

class cPlayingHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override { return fInfo; }
    PositionInfo fInfo;
};

constexpr double kRate = 48000.0;

void setRealtimeCounter(benchmark::State& ioState, int iFrames)
{
    ioState.counters["realtime"] = benchmark::Counter(
        static_cast<double>(iFrames) / kRate, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void runFilter(benchmark::State& ioState, bool iAutomate)
{
    const int frames = static_cast<int>(ioState.range(0));
    juce::ScopedJuceInitialiser_GUI juce;
    PlugWrapTest::cManualIdleDriver driver;
    PlugWrap::cIdleHandler idle(driver);
    sRebootServices services;
    services.fCreateInstance = [](PlugWrap::iHost*) { return new cPassThroughPlug(); };
    JuceWrapFilter filter(services, idle);
    cPlayingHead head;
    head.fInfo.setBpm(120.0);
    head.fInfo.setIsPlaying(true);
    filter.setPlayHead(&head);
    filter.setRateAndBufferSizeDetails(kRate, frames);
    filter.prepareToPlay(kRate, frames);
    juce::AudioBuffer<float> buffer(2, frames);
    buffer.clear();
    juce::MidiBuffer midi;
    double ppq = 0.0;
    float value = 0.0f;
    for (auto _ : ioState)
    {
        head.fInfo.setPpqPosition(ppq);
        ppq += frames / kRate * 2.0;
        if (iAutomate)
        {
            value = value > 0.9f ? 0.0f : value + 0.01f;
            JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")
            filter.setParameter(0, value);
            JUCE_END_IGNORE_WARNINGS_GCC_LIKE
        }
        const juce::ScopedLock lock(filter.getCallbackLock());
        filter.processBlock(buffer, midi);
    }
    setRealtimeCounter(ioState, frames);
}

void BM_ProcessBlock_BarePlug(benchmark::State& ioState)
{
    const int frames = static_cast<int>(ioState.range(0));
    cPassThroughPlug plug;
    juce::AudioBuffer<float> buffer(2, frames);
    buffer.clear();
    for (auto _ : ioState)
        plug.process(frames, const_cast<float**>(buffer.getArrayOfWritePointers()), 2, 2, 0, nullptr);
    setRealtimeCounter(ioState, frames);
}

void BM_ProcessBlock_Filter(benchmark::State& ioState)
{
    runFilter(ioState, false);
}

void BM_ProcessBlock_FilterWithParameterChange(benchmark::State& ioState)
{
    runFilter(ioState, true);
}

} // namespace

BENCHMARK(BM_ProcessBlock_BarePlug)->Arg(1)->Arg(32)->Arg(64)->Arg(512)->Arg(4096);
BENCHMARK(BM_ProcessBlock_Filter)->Arg(1)->Arg(32)->Arg(64)->Arg(512)->Arg(4096);
BENCHMARK(BM_ProcessBlock_FilterWithParameterChange)->Arg(1)->Arg(32)->Arg(64)->Arg(512)->Arg(4096);
