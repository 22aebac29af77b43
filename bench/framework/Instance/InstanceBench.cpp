// The plug-in instance over a product of our own in a temporary tree
// (PEVREL_ROOT): a model of 2,000 objects from "Params.csv" (64 of them host
// parameters in four readout styles, 1,000 in "Set_State"), "Boot.lua" and
// "AudioBoot.lua", no GUI owner. Units: one boot; one host call; one state
// save or restore of 1,000 entries; for process, "realtime_x": seconds of
// stereo 48 kHz audio handled per second, the instance beside its own engine
// called directly (the boot script's root, whose graph gets no input, so the
// instance's own work per call - the queued handle, the script state's
// notification step, the measurement - is a visible share).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../../support/BenchProductTree.h"
#include "Instance/PevrelInstance.h"
#include "LogUtils/Trace.h"
#include "Resources/Catalog/ScanForResources.h"
#include "Resources/Globals/PevrelGlobals.h"

namespace {

class cNullHost final : public PlugWrap::iHost
{
public:
    bool beginEditParam(int) override { return true; }
    void setEditParam(int, float) override {}
    void endEditParam(int) override {}
    std::string getWrapperType() override { return "AAX"; }
    std::string getHostDescription() override { return "bench"; }
    std::string getCommandLine() override { return ""; }
    void requestReboot(PlugWrap::eRebootMode) override {}
    void* getHostObject() override { return nullptr; }
};

/// The product tree, made once per process and removed at exit.
class cBenchProduct
{
public:
    cBenchProduct()
    {
        const std::filesystem::path app = fTree.app();
        static const char* const kStyles[] = {"sdb", "%", "lhz", "pan"};
        std::ofstream params(app / "Params.csv");
        params << "SymbolName,Default,Type,HostTextStyle,Set_HostExposed,Set_State\n";
        for (int i = 0; i < 2000; ++i)
            params << "P" << i << ",0.5,float," << (i < 64 ? kStyles[i % 4] : "") << "," << (i < 64 ? "x" : "")
                   << "," << (i < 1000 ? "x" : "") << "\n";
        params.close();
        std::ofstream(app / "MaxModelObjects.txt") << "8000";
        std::ofstream(app / "Boot.lua") << "for i = 0, 99 do cpp:set('P' .. i, 0.25) end\n";
        std::ofstream(app / "AudioBoot.lua") << "cpp:proc('createBlock', 'gain', 'cGain', '', 'G_')\n"
                                                "cpp:proc('connect', 'inAudio', 'gain.in')\n"
                                                "cpp:proc('connect', 'gain.out', 'outAudio')\n";
        fTree.start();
    }

    PevrelBench::cProductTree fTree;
};

cBenchProduct& product()
{
    static cBenchProduct gProduct;
    return gProduct;
}

void BM_InstanceBoot(benchmark::State& state)
{
    product();
    cNullHost host;
    const std::shared_ptr<iPevrelGlobals> globals = getPevrelGlobals(); // built once, as in a host
    for (auto _ : state)
    {
        cPevrelInstance instance(&host);
        if (!instance.isBooted())
            state.SkipWithError("boot failed");
        benchmark::DoNotOptimize(instance.getParamCount());
    }
}
BENCHMARK(BM_InstanceBoot)->Unit(benchmark::kMillisecond);

void BM_GetParamAsText(benchmark::State& state)
{
    product();
    cNullHost host;
    cPevrelInstance instance(&host);
    int index = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(instance.getParamAsText(index, 0.37f));
        index = (index + 1) % 64;
    }
}
BENCHMARK(BM_GetParamAsText);

void BM_SetParam(benchmark::State& state)
{
    product();
    cNullHost host;
    cPevrelInstance instance(&host);
    int index = 0;
    float value = 0.0f;
    for (auto _ : state)
    {
        instance.setParam(index, value);
        index = (index + 1) % 64;
        value = value < 1.0f ? value + 0.001f : 0.0f;
    }
}
BENCHMARK(BM_SetParam);

void BM_StateSave1000(benchmark::State& state)
{
    product();
    cNullHost host;
    cPevrelInstance instance(&host);
    for (auto _ : state)
    {
        PlugWrap::tPlugState map;
        instance.getState(map);
        benchmark::DoNotOptimize(map.size());
    }
}
BENCHMARK(BM_StateSave1000)->Unit(benchmark::kMicrosecond);

void BM_StateRestore1000(benchmark::State& state)
{
    product();
    cNullHost host;
    cPevrelInstance instance(&host);
    PlugWrap::tPlugState map;
    instance.getState(map);
    for (auto _ : state)
        instance.setState(map);
}
BENCHMARK(BM_StateRestore1000)->Unit(benchmark::kMicrosecond);

/// Arg 0: frames per host block; arg 1: "MeasurePerformance"; arg 2: 1 for
/// the engine alone.
void BM_InstanceProcess(benchmark::State& state)
{
    product();
    cNullHost host;
    cPevrelInstance instance(&host);
    const int frames = static_cast<int>(state.range(0));
    instance.prepare(2, 2, 48000.0f, frames);
    const Model::tStorePtr& model = instance.getModel();
    model->setFloat(model->nameToId("MeasurePerformance"), state.range(1) != 0 ? 1.0f : 0.0f);
    std::vector<float> left(static_cast<std::size_t>(frames), 0.1f), right(static_cast<std::size_t>(frames), -0.1f);
    float* buffers[2] = {left.data(), right.data()};
    instance.process(frames, buffers, 2, 2, 0, nullptr); // delivers the switch
    iAudioEngine* engine = instance.getAudioEngine();
    const bool engineAlone = state.range(2) != 0;
    for (auto _ : state)
    {
        if (engineAlone)
            engine->process(frames, buffers, 2, 2, 0, nullptr);
        else
            instance.process(frames, buffers, 2, 2, 0, nullptr);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(frames) / 48000.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_InstanceProcess)
    ->ArgNames({"frames", "measure", "engine_alone"})
    ->ArgsProduct({{64, 512}, {0}, {0, 1}})
    ->ArgsProduct({{64, 512}, {1}, {0}});

} // namespace
