// Boot-path cost of the parameter table: a model of capacity 10000 built
// from a 2,000-row "Params.csv" (floats, ints, bools and strings, text styles
// and two member sets), beside making the empty store alone.
#include "../../../tests/framework/Resources/Params/ParamsFixture.h"
#include "Resources/Params/ParamTable.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Generates a CSV table in memory, then times building a model from it and, separately, creating a
// store of the same capacity with no table. The difference between the two is roughly what the
// table itself costs.
constexpr int kRows = 2000;
constexpr int kCapacity = 10000;

std::string makeTable()
{
    static const char* const kTypes[] = {"float", "int", "bool", "string"};
    std::string table = "SymbolName,Default,Type,HostTextStyle,Set_HostExposed,Set_State,Comment\r\n";
    for (int row = 0; row < kRows; ++row)
    {
        // The row number alone picks every field, so the table is the same on each run. Row 12
        // becomes "Param12,0.625000,float,%.1f dB,1,1,..." and row 5 becomes
        // "Param5,0.625000,int,,,,...", with the empty fields kept so the columns stay aligned.
        const char* type = kTypes[row % 4];
        table += "Param" + std::to_string(row) + ",";
        table += row % 4 == 3 ? "text " + std::to_string(row) : std::to_string((row % 7) * 0.125);
        table += std::string(",") + type + ",";
        table += row % 4 == 0 ? "%.1f dB" : "";
        table += row % 2 == 0 ? ",1" : ",";
        table += row % 3 == 0 ? ",1" : ",";
        table += ",a remark that the table ignores\r\n";
    }
    return table;
}

void BM_ModelFromParamTable(benchmark::State& state)
{
    PevrelTest::cQuietTrace quiet;
    PevrelTest::cMemoryParamResources resources;
    resources.fFiles["Fapp:Params.csv"] = makeTable();
    for (auto _ : state)
    {
        // The pointer goes out of scope inside the loop, so releasing it is timed too, as in
        // BM_EmptyStore.
        Model::tStorePtr store = createModelFromParams(kCapacity, resources);
        benchmark::DoNotOptimize(store->getObjectCount());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ModelFromParamTable)->Unit(benchmark::kMillisecond);

void BM_EmptyStore(benchmark::State& state)
{
    for (auto _ : state)
    {
        Model::tStorePtr store = Model::createStore(kCapacity);
        benchmark::DoNotOptimize(store->getObjectCount());
    }
}
BENCHMARK(BM_EmptyStore)->Unit(benchmark::kMillisecond);

} // namespace
