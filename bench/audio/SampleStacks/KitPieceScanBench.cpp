// The kit-piece scan: ms for the whole load of a generated kit: 8 kit
// pieces, each with 6 recorded notes and 2 named strokes, one small WAV
// shared by all (about 700 stacks with the ranged copies). Building the
// globals around it is not timed.
#include "SampleStacks/KitPieceScan.h"

#include "LogUtils/Trace.h"
#include "Resources/Globals/PevrelGlobals.h"
#include "SampleStacks/Stack.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// Builds a throwaway kit folder under the temp directory, points PEVREL_ROOT at it and times
// loadKitPieceStacks on newly made globals in each iteration. The files and the environment
// variable must be in place before the first globals are made. Afterwards the globals, the
// variable, the folder and the trace console are undone in that order.
void BM_LoadKitPieceStacks(benchmark::State& ioState)
{
    TraceDetail::cSilentTraceConsole silent;
    TraceDetail::setTraceConsole(&silent);
    // The process id keeps two runs at the same time from writing into, or deleting, each other's
    // folder.
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("pevrel_stack_bench_" + std::to_string(::getpid()));
    const std::filesystem::path kits = root / "data/VYR Audio/QM-70 Tintora/App/Kits";
    std::filesystem::create_directories(kits);
    {
        std::ofstream wav(kits / "abcdefghijkCL_rest.wav", std::ios::binary);
        const unsigned char header[44] = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                          16, 0, 0, 0, 1, 0, 1, 0, 0x44, 0xAC, 0, 0, 0x88, 0x58, 1, 0, 2, 0, 16, 0,
                                          'd', 'a', 't', 'a', 0, 0, 0, 0};
        wav.write(reinterpret_cast<const char*>(header), sizeof header);
    }
    const std::string stack = "Version 1\n1\t10\n\n\n0\n --- Layer 1 ---\n0\t\t\t\tabcdefghijkCL_rest.wav\n";
    for (int piece = 0; piece < 8; ++piece)
    {
        char id[16];
        std::snprintf(id, sizeof id, "%06d", 1000 + piece);
        // The temporary stream closes at the end of the statement, so the file is complete on disk
        // before the load reads it.
        std::ofstream(kits / (std::string(id) + "_info.kpinfo")) << "x";
        const int notes[] = {24, 36, 38, 42, 49, 57};
        for (int note : notes)
        {
            char name[64];
            // Piece 0 with note 24 gives "001000_024_a.stackv3".
            std::snprintf(name, sizeof name, "%s_%03d_a.stackv3", id, note);
            std::ofstream(kits / name) << stack;
        }
        std::ofstream(kits / (std::string(id) + "_snr_a.stackv3")) << stack;
        std::ofstream(kits / (std::string(id) + "_rim_a.stackdata")) << stack;
    }
    ::setenv("PEVREL_ROOT", (root.string() + "/").c_str(), 1);
    setStackAlertsEnabled(false);
    for (auto _ : ioState)
    {
        ioState.PauseTiming();
        resetPevrelGlobals();
        std::shared_ptr<iPevrelGlobals> globals = getPevrelGlobals();
        ioState.ResumeTiming();
        loadKitPieceStacks(*globals, {"app"});
        ioState.PauseTiming();
        // Dropped while paused, so that if this is the last reference the teardown stays out of
        // the measured time.
        globals.reset();
        ioState.ResumeTiming();
    }
    resetPevrelGlobals();
    ::unsetenv("PEVREL_ROOT");
    std::filesystem::remove_all(root);
    // The console is a local of this function, so the global pointer to it must be cleared before
    // it goes.
    TraceDetail::setTraceConsole(nullptr);
}
BENCHMARK(BM_LoadKitPieceStacks)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
