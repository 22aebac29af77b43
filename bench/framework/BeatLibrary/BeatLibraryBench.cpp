// The beat library's bulk work, per item: building records from 1,000
// generated MIDI files held in memory (read, analyse, digest, name), loading
// a "MidiDb.csv" of 10,000 rows, and the finder's query over 10,000 records
// with every score term on, scoring each match once before the sort beside
// scoring both records inside every comparison (the same order either way).
#include <benchmark/benchmark.h>

#include "BeatLibrary/BeatBuild.h"
#include "BeatLibrary/BeatFinder.h"
#include "BlockSystem/ParamBinding.h"
#include "Scripting/Binding/LuaState.h"

#include "BeatBenchSupport.h"

namespace {

using namespace BeatTest;
using namespace BeatBench;

void BM_BuildBeatDB1000Files(benchmark::State& ioState)
{
    cMemoryResources resources;
    for (int n = 0; n < 1000; ++n)
        resources.put("user", "Lib" + std::to_string(n % 10) + "/Beat" + std::to_string(n) + "_V_A.mid",
                      smfBytes(generatedBeat(n)));
    const Model::tStorePtr model = Model::createStore(100);
    Diluculum::LuaState lua;
    for (auto _ : ioState)
    {
        cBeatDB db(false);
        buildBeatDB(model, lua, "", db, resources, "user", false);
        benchmark::DoNotOptimize(db.count());
    }
    ioState.SetItemsProcessed(ioState.iterations() * 1000);
}
BENCHMARK(BM_BuildBeatDB1000Files)->Unit(benchmark::kMillisecond);

void BM_LoadMidiDb10000Rows(benchmark::State& ioState)
{
    const std::string text = tenThousandRecords().csvText(true);
    for (auto _ : ioState)
    {
        cBeatDB db(true);
        db.loadText(text);
        benchmark::DoNotOptimize(db.count());
    }
    ioState.SetItemsProcessed(ioState.iterations() * 10000);
}
BENCHMARK(BM_LoadMidiDb10000Rows)->Unit(benchmark::kMillisecond);

/// A model whose finder rows switch every score term on.
Model::tStorePtr busyQuery()
{
    Model::tStorePtr model = Model::createStore(200);
    setBusyQueryRows(*model, "f.");
    return model;
}

void BM_RunQuery10000_ScoreOnce(benchmark::State& ioState)
{
    cBeatDB db = tenThousandRecords();
    const Model::tStorePtr model = busyQuery();
    for (auto _ : ioState)
    {
        cDBQueryBeats query(*model, "f.");
        db.runQuery(query);
        benchmark::DoNotOptimize(db.resultIndices().data());
    }
    ioState.counters["matches"] = static_cast<double>(db.resultIndices().size());
    ioState.SetItemsProcessed(ioState.iterations() * 10000);
}
BENCHMARK(BM_RunQuery10000_ScoreOnce)->Unit(benchmark::kMillisecond);

void BM_RunQuery10000_ScoreInComparison(benchmark::State& ioState)
{
    cBeatDB db = tenThousandRecords();
    const Model::tStorePtr model = busyQuery();
    for (auto _ : ioState)
    {
        cDBQueryBeats query(*model, "f.");
        query.setScoreCache(false);
        db.runQuery(query);
        benchmark::DoNotOptimize(db.resultIndices().data());
    }
    ioState.counters["matches"] = static_cast<double>(db.resultIndices().size());
    ioState.SetItemsProcessed(ioState.iterations() * 10000);
}
BENCHMARK(BM_RunQuery10000_ScoreInComparison)->Unit(benchmark::kMillisecond);

void BM_FindBeats10000(benchmark::State& ioState)
{
    cBeatDB db = tenThousandRecords();
    const Model::tStorePtr model = busyQuery();
    for (auto _ : ioState)
        findBeats(db, *model, "f.");
    ioState.SetItemsProcessed(ioState.iterations() * 10000);
}
BENCHMARK(BM_FindBeats10000)->Unit(benchmark::kMillisecond);

} // namespace
