// Time per script call from the editor window's script state into native
// code, each measured over a Lua loop of 1000 calls (unit: one call):
// - cppProc.getVersion(): the prelude's cppProc table, cpp:proc, the window's
//   dispatcher with its guard, a table look-up and a one-value result;
// - cpp:proc('getVersion'): the same without the cppProc table;
// - cpp:get('BenchValue'): the baseline, a method of the script object cpp
//   that reads one model value.
// The window runs over a product of our own whose "GUIBoot.lua" does nothing.
#include <benchmark/benchmark.h>

#include "../../support/BenchWindow.h"

#include <string>

namespace {

constexpr int kCallsPerLoop = 1000;

/// Runs the call kCallsPerLoop times in a Lua loop per iteration.
void runProcLoop(benchmark::State& ioState, const std::string& iCall)
{
    PevrelBench::cBenchWindow window({}, [](Model::iStore& ioModel) {
        ioModel.setFloat(ioModel.create("BenchValue", Model::kTypeFloat), 0.5f);
    });
    const std::string chunk = "for i = 1, " + std::to_string(kCallsPerLoop) + " do local v = " + iCall + " end";
    for (auto _ : ioState)
        window.lua().doString(chunk, "");
    ioState.SetItemsProcessed(ioState.iterations() * kCallsPerLoop);
}

void BM_ScriptCall_CppProcTable(benchmark::State& ioState)
{
    runProcLoop(ioState, "cppProc.getVersion()");
}
BENCHMARK(BM_ScriptCall_CppProcTable)->Unit(benchmark::kMicrosecond);

void BM_ScriptCall_CppProcDirect(benchmark::State& ioState)
{
    runProcLoop(ioState, "cpp:proc('getVersion')");
}
BENCHMARK(BM_ScriptCall_CppProcDirect)->Unit(benchmark::kMicrosecond);

void BM_ScriptCall_CppMethod(benchmark::State& ioState)
{
    runProcLoop(ioState, "cpp:get('BenchValue')");
}
BENCHMARK(BM_ScriptCall_CppMethod)->Unit(benchmark::kMicrosecond);

} // namespace
