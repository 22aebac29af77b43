// The boot path's first cost: building the framework globals, with uncached
// scans of an "app" tree of 1,000 files (and an empty "user").
#include "LogUtils/Trace.h"
#include "Resources/Catalog/ScanForResources.h"
#include "Resources/Globals/PevrelGlobals.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

class cBenchTree
{
public:
    cBenchTree()
    {
        char pattern[] = "/tmp/pevrel-globals-bench-XXXXXX";
        fRoot = ::mkdtemp(pattern);
        fApp = fRoot + "/data/VYR Audio/QM-70 Tintora/App/";
        // 1,000 files: 10 top-level files and 99 files in each of 10
        // folders, one in ten of them a "luaInit".
        for (int folder = 0; folder <= 10; ++folder)
        {
            const std::string dir = folder == 0 ? fApp : fApp + "Folder" + std::to_string(folder) + "/";
            std::filesystem::create_directories(dir);
            const int count = folder == 0 ? 10 : 99;
            for (int i = 0; i < count; ++i)
            {
                const char* extension = i % 10 == 0 ? ".luaInit" : ".png";
                std::ofstream(dir + "file" + std::to_string(i) + extension) << "data";
            }
        }
        ::setenv("PEVREL_ROOT", fRoot.c_str(), 1);
    }
    ~cBenchTree()
    {
        ::unsetenv("PEVREL_ROOT");
        std::filesystem::remove_all(fRoot);
    }
    void removeLogs() const
    {
        std::error_code ignored;
        std::filesystem::remove_all(fRoot + "/Documents/QM-70 Tintora Logs", ignored);
    }

private:
    std::string fRoot;
    std::string fApp;
};

void BM_GlobalsCreationWithAppScan(benchmark::State& ioState)
{
    TraceDetail::cSilentTraceConsole silent;
    TraceDetail::setTraceConsole(&silent);
    cBenchTree tree;
    for (auto _ : ioState)
    {
        ioState.PauseTiming();
        resetPevrelGlobals();
        clearScanCache();
        // Each build names a new log by the second; without old logs it
        // takes the plain name, as a fresh process would.
        tree.removeLogs();
        ioState.ResumeTiming();

        std::shared_ptr<iPevrelGlobals> globals = getPevrelGlobals();
        benchmark::DoNotOptimize(globals.get());

        ioState.PauseTiming();
        globals.reset();
        ioState.ResumeTiming();
    }
    resetPevrelGlobals();
    clearScanCache();
    setLogFilePath("");
    TraceDetail::setTraceConsole(nullptr);
}
BENCHMARK(BM_GlobalsCreationWithAppScan)->Unit(benchmark::kMillisecond);

} // namespace
