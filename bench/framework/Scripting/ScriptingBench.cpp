// The scripts' model access: the fast accessors against cpp:get/cpp:set, and
// the cost of a new connection (paid at every boot and by every scripted MIDI
// block).
#include "LogUtils/Trace.h"
#include "Model/Store.h"
#include "Scripting/Binding/LuaState.h"
#include "Scripting/LuaWithModel/LuaWithModel.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

struct sSilence
{
    sSilence() { TraceDetail::setTraceConsole(&fSilent); }
    TraceDetail::cSilentTraceConsole fSilent;
};

void silenceTrace()
{
    // A function-local static is built on the first call alone, so both callers may ask for
    // silence in any order, and the console stays alive until the program exits.
    static sSilence silence;
}

constexpr int kLoopCalls = 1000000;

void runLoop(benchmark::State& ioState, const std::string& iLoopBody)
{
    silenceTrace();
    Model::tStorePtr store = Model::createStore(10000);
    const int32_t id = store->create("Gain", Model::kTypeFloat);
    auto lua = createLuaWithModel(store, nullptr, nullptr, nullptr, true);
    // The id is pasted in as a number and becomes a local of the chunk, which loop captures, so
    // the body reaches it without a global lookup.
    lua->doString("local id = " + std::to_string(id) +
                      "\n"
                      "function loop(n)\n"
                      "  for i = 1, n do\n" +
                      iLoopBody +
                      "\n  end\n"
                      "end",
                  "bench");
    std::shared_ptr<Diluculum::LuaState> state = lua->getLuaState();
    // The million passes run inside Lua, so the cost of one call from C++ is spread over them;
    // three iterations count as 3,000,000 items, each a get plus a set.
    for (auto _ : ioState)
        state->call("loop", {Diluculum::LuaValue(kLoopCalls)});
    ioState.SetItemsProcessed(ioState.iterations() * kLoopCalls);
}

void BM_FastModelGetSetLoop(benchmark::State& ioState)
{
    runLoop(ioState, "    fastModelSet(id, fastModelGet(id) + 1)");
}
BENCHMARK(BM_FastModelGetSetLoop)->Unit(benchmark::kMillisecond);

void BM_CppGetSetLoop(benchmark::State& ioState)
{
    runLoop(ioState, "    cpp:set('Gain', cpp:get('Gain') + 1)");
}
BENCHMARK(BM_CppGetSetLoop)->Unit(benchmark::kMillisecond);

void BM_ConnectionCreation(benchmark::State& ioState)
{
    silenceTrace();
    Model::tStorePtr store = Model::createStore(10000);
    for (auto _ : ioState)
    {
        auto lua = createLuaWithModel(store, nullptr, nullptr, nullptr, true);
        benchmark::DoNotOptimize(lua.get());
        ioState.PauseTiming();
        // Destroying the connection here, with the clock stopped, keeps teardown out of the
        // figure; left to the end of the scope it would run after ResumeTiming.
        lua.reset();
        ioState.ResumeTiming();
    }
}
BENCHMARK(BM_ConnectionCreation)->Unit(benchmark::kMicrosecond);

} // namespace
