// The beat library's script functions as the editor's scripts call them
// (cppProc through the window's dispatch), each the time the editor is busy:
// - refreshBeatsCsv over 1,000 generated ".mid" files of domain "user"
//   (list, read, analyse, digest, replace the user's beats, write the csv);
//   unit: one refresh;
// - getBeatLibraries and getBeatsDBCategories over 10,000 records of 50
//   libraries and 40 categories (in two letter cases); unit: one list;
// - doBeatsDBQuery over the same records with every score term on, then the
//   entry count read back by the script; unit: one round trip.
// The in-library figures of the build and the finder alone are in
// bench/framework/BeatLibrary; the difference is the script call, the
// resource files and the database copy-in.
#include <benchmark/benchmark.h>

#include "../../support/BenchWindow.h"
#include "../BeatLibrary/BeatBenchSupport.h"

#include "Resources/Globals/PevrelGlobals.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using namespace BeatBench;

int fileCount()
{
    return std::getenv("PEVREL_BENCH_SMOKE") != nullptr ? 20 : 1000;
}

void BM_RefreshBeatsCsv1000Files(benchmark::State& ioState)
{
    PevrelBench::cBenchWindow bench;
    const int files = fileCount();
    for (int n = 0; n < files; ++n)
    {
        const std::string name = "Lib" + std::to_string(n % 10) + "/Beat" + std::to_string(n) + "_V_A.mid";
        const std::filesystem::path path = getPevrelGlobals()->getFullPath("user", name, false);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << smfBytes(generatedBeat(n));
    }
    for (auto _ : ioState)
        bench.lua().doString("cppProc.refreshBeatsCsv('BenchMidiDb.csv', 'user', '')", "");
    ioState.counters["beats"] = static_cast<double>(bench.window().getBeatDB().count());
    ioState.SetItemsProcessed(ioState.iterations());
}
BENCHMARK(BM_RefreshBeatsCsv1000Files)->Unit(benchmark::kMillisecond);

/// A window whose database holds the 10,000 generated records, spread over
/// 50 libraries and 40 categories, with the busy finder rows under "f.".
struct sTenThousandBeats
{
    sTenThousandBeats()
        : fBench({}, [](Model::iStore& ioModel) { setBusyQueryRows(ioModel, "f."); })
    {
        cBeatDB& db = fBench.window().getBeatDB();
        const cBeatDB generated = tenThousandRecords();
        for (int32_t n = 0; n < generated.count(); ++n)
        {
            cBeatDBRecord record = generated.record(n);
            record.fLibrary = "Library " + std::to_string(n % 50);
            record.fCategory = (n % 2 ? "Category " : "category ") + std::to_string(n % 20);
            db.addRecord(record);
        }
    }
    PevrelBench::cBenchWindow fBench;
};

void runCall(benchmark::State& ioState, const std::string& iCall)
{
    sTenThousandBeats beats;
    for (auto _ : ioState)
        beats.fBench.lua().doString(iCall, "");
    ioState.SetItemsProcessed(ioState.iterations());
}

void BM_GetBeatLibraries10000(benchmark::State& ioState)
{
    runCall(ioState, "local list = cppProc.getBeatLibraries()");
}
BENCHMARK(BM_GetBeatLibraries10000)->Unit(benchmark::kMicrosecond);

void BM_GetBeatsDBCategories10000(benchmark::State& ioState)
{
    runCall(ioState, "local list = cppProc.getBeatsDBCategories()");
}
BENCHMARK(BM_GetBeatsDBCategories10000)->Unit(benchmark::kMicrosecond);

void BM_DoBeatsDBQueryRoundTrip10000(benchmark::State& ioState)
{
    runCall(ioState, "cppProc.doBeatsDBQuery('f.') local count = cpp:get('f.List_EntryCount')");
}
BENCHMARK(BM_DoBeatsDBQueryRoundTrip10000)->Unit(benchmark::kMillisecond);

} // namespace
