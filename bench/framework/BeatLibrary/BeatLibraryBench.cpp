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

#include "../../../tests/framework/BeatLibrary/BeatTestSupport.h"

namespace {

using namespace BeatTest;

/// A bar of kick, snare and hi-hat sixteenths that differs per n.
cMidiFile generatedBeat(int n)
{
    std::vector<sHit> hits;
    for (int step = 0; step < 16; ++step)
    {
        hits.push_back({step * 480 + (step % 2) * (n % 97), 42 + (n + step) % 3 * 4, 40 + (step * 7 + n) % 80});
        if ((step + n) % 4 == 0)
            hits.push_back({step * 480, 36, 100});
        if ((step + n / 3) % 8 == 4)
            hits.push_back({step * 480, 38, 110});
    }
    return drumFile(hits);
}

cBeatDBRecord generatedRecord(int n)
{
    cBeatDBRecord record = fullRecord("Group " + std::to_string(n / 4), "V" + std::to_string(n % 4));
    record.fFileName = std::to_string(n) + ".mid";
    record.fProductId = n % 3 == 0 ? "HXMP00" + std::to_string(n % 7) : "";
    record.fTempo = 80.0f + static_cast<float>(n % 90);
    record.fSwing = 0.5f + static_cast<float>(n % 40) / 100.0f;
    record.fComplexity = static_cast<float>(n % 100) / 100.0f;
    record.fIntensity = static_cast<float>((n * 7) % 100) / 100.0f;
    record.fHHVel = (n * 2654435761u) & 0xFFFFFF;
    record.fSNVel = (n * 40503u) & 0xFFFFFF;
    record.fKKVel = n % 5 == 0 ? 0 : (n * 69069u) & 0xFFFFFF;
    record.fHHType = n % 3;
    record.fSNType = n % 2;
    record.fIsBeat = n % 9 != 0;
    record.fIsFill = !record.fIsBeat;
    record.fMidi = generatedBeat(n);
    return record;
}

cBeatDB tenThousandRecords()
{
    cBeatDB db(true);
    for (int n = 0; n < 10000; ++n)
        db.addRecord(generatedRecord(n));
    return db;
}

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
    const auto text = [&](const char* iName, const char* iText) {
        model->setString(Block::findOrCreateStringKey(*model, iName, ""), iText, -1);
    };
    const auto number = [&](const char* iName, float iValue) {
        model->setFloat(Block::findOrCreateKey(*model, iName, iValue, false), iValue);
    };
    text("f.Wanted_Library", "All");
    text("f.Wanted_Category", "All");
    text("f.Wanted_TimeSign", "All");
    text("f.Wanted_Swing", "Swing");
    text("f.Wanted_GridSNType", "NoData");
    number("f.Wanted_Beats", 1.0f);
    number("f.Wanted_Fills", 1.0f);
    number("f.Wanted_NearHostTempo", 40.0f);
    number("f.Wanted_GridEnable", 1.0f);
    number("f.Wanted_GridKKEnable", 1.0f);
    number("f.Wanted_GridKKVel", 0x820820);
    number("f.Wanted_GridSNEnable", 1.0f);
    number("f.Wanted_GridSNVel", 0x020020);
    number("f.Wanted_ComplexityEnable", 1.0f);
    number("f.Wanted_IntensityEnable", 1.0f);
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
