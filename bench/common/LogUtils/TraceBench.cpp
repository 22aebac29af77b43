// Cost of routine tracing: the flag test callers make while verbose tracing is
// off, and a full line written to an open log file.
#include "LogUtils/ByteUtils.h"
#include "LogUtils/Trace.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void BM_TraceCallVerboseOff(benchmark::State& state)
{
    TraceDetail::resetForTests();
    int value = 0;
    for (auto _ : state)
    {
        if (isTraceEnabled())
            tracePrintf("routine %d", value);
        benchmark::DoNotOptimize(++value);
    }
}
BENCHMARK(BM_TraceCallVerboseOff);

void BM_TraceScopeVerboseOff(benchmark::State& state)
{
    TraceDetail::resetForTests();
    for (auto _ : state)
    {
        cTraceScope scope(isTraceEnabled());
        scope.open("routine section");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TraceScopeVerboseOff);

void BM_TracePrintfToLogFile(benchmark::State& state)
{
    TraceDetail::resetForTests();
    // The console would dominate and flood the run's output; the figure is
    // for building the line and writing it to the file.
    TraceDetail::cSilentTraceConsole quiet;
    TraceDetail::setTraceConsole(&quiet);
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("pevrel-bench-" + std::to_string(getpid()) + " Log.txt"))
                                 .string();
    setLogFilePath(path);
    tracePrintf("bench start");
    int value = 0;
    for (auto _ : state)
        tracePrintf("routine value %d of %s", ++value, "the benchmark");
    state.SetItemsProcessed(state.iterations());
    TraceDetail::resetForTests();
    std::filesystem::remove(path);
}
BENCHMARK(BM_TracePrintfToLogFile);

// The /proc query behind the choice of console sink.
void BM_DebuggerProbe(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(TraceDetail::isDebuggerAttached());
}
BENCHMARK(BM_DebuggerProbe);

void BM_Crc32(benchmark::State& state)
{
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5A);
    uint32_t crc = 0;
    for (auto _ : state)
        crc = accumulateCrc32(data.data(), data.data() + data.size(), crc);
    benchmark::DoNotOptimize(crc);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Crc32)->Arg(65536);

} // namespace
