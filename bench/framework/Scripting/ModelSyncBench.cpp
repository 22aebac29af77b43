// What one sendNotifications costs an owner: the model sync with 0, 100 and
// 768 relations (a mix of copies, sums, fader laws, ranges and noise) whose
// sources all change before every call, and 0, 10 or 50 script hooks that all
// fire. Allocations are counted with the test support's per-thread counter:
// native code only (the interpreter allocates through realloc, which it does
// not see).
#include "LogUtils/Trace.h"
#include "Model/Store.h"
#include "Scripting/LuaWithModel/LuaWithModelConnection.h"

#include <benchmark/benchmark.h>

#if PEVREL_BENCH_COUNTS_ALLOCATIONS
#include "AllocCounter.h"
#endif

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Measures sendNotifications on a scene that is built once per run and changed before every call.
// cSyncScene fills a store, writes the relations as text into a string parameter, hooks that
// parameter to the model sync and registers the script hooks. BM_SendNotifications then alternates
// changeEverything, with the clock paused, and one timed call, adding up allocations and the
// returned counts for the per-call counters.
constexpr float kBatchRate = 689.0625f;

// Hexadecimal without a prefix, as the relation text uses for ids: 26 gives "1A". The cast makes
// the argument match %X, and eight digits at most fit the buffer.
std::string hexWord(int32_t iId)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<uint32_t>(iId));
    return text;
}

// A running total, so callers take the difference of two readings. Without the counter compiled in
// it stays 0, and allocs_per_call then reads 0 whatever happens.
uint64_t allocationsSoFar()
{
#if PEVREL_BENCH_COUNTS_ALLOCATIONS
    return PevrelTest::threadAllocationCount();
#else
    return 0;
#endif
}

class cSyncScene
{
public:
    cSyncScene(int iRelations, int iHooks)
    {
        // The largest case creates 827 objects here: 4 sources, 4 noise inputs, 768 targets, the
        // spec and 50 hooked floats. Raise the size if the arguments grow.
        fStore = Model::createStore(4000);
        for (int i = 0; i < 4; ++i)
            fSources.push_back(fStore->create(("Source" + std::to_string(i)).c_str(), Model::kTypeFloat));
        const int32_t gain = fStore->create("NoiseGain", Model::kTypeFloat);
        fStore->setFloat(gain, 1.0f);
        const int32_t chaos = fStore->create("NoiseChaos", Model::kTypeFloat);
        const int32_t smooth = fStore->create("NoiseSmooth", Model::kTypeFloat);
        const int32_t decay = fStore->create("NoiseDecay", Model::kTypeFloat);

        std::string text;
        for (int i = 0; i < iRelations; ++i)
        {
            const std::string a = hexWord(fSources[i % 4]);
            const std::string b = hexWord(fSources[(i + 1) % 4]);
            const std::string t = hexWord(fStore->create(("Target" + std::to_string(i)).c_str(), Model::kTypeFloat));
            // The kinds repeat every eight relations, with "c" twice: 100 relations give 25 "c",
            // 13 each of "a", "k" and "f", and 12 each of the rest. Each relation has its own
            // target, so none overwrites another's result.
            switch (i % 8)
            {
            case 0: case 4: text += "c " + a + " " + t + " "; break;
            case 1: text += "a " + a + " " + b + " " + t + " "; break;
            case 2: text += "k " + a + " " + t + " "; break;
            case 3: text += "f " + a + " 0 10000 " + t + " 0 A0000 8000 "; break;
            case 5: text += "m " + a + " " + b + " " + t + " "; break;
            case 6: text += "l " + a + " " + t + " "; break;
            default:
                // Unlike the others, this one names its target first and takes the noise objects
                // instead of a source.
                text += "N " + t + " " + hexWord(gain) + " " + hexWord(chaos) + " " + hexWord(smooth) + " " +
                        hexWord(decay) + " FFFF0000 ";
                break;
            }
        }
        const int32_t spec = fStore->create("RelationSpec", Model::kTypeString);
        fStore->setString(spec, text.c_str(), -1);

        fLua = createLuaWithModel(fStore, nullptr, nullptr, nullptr, true);
        // static_cast checks nothing at run time, so this relies on createLuaWithModel returning a
        // cLuaWithModelConnection.
        auto& connection = *static_cast<cLuaWithModelConnection*>(fLua.get());
        connection.getModelSync().hookRelationSpecParam(spec);

        // Hooks dispatched by listen id, as the script interface does it.
        fLua->doString("benchHooks = {} benchCalls = 0\n"
                       "function luaModelChange(id) local h = benchHooks[id] if h then h(id) end end",
                       "bench");
        for (int i = 0; i < iHooks; ++i)
        {
            const std::string name = "Hooked" + std::to_string(i);
            fHooked.push_back(fStore->create(name.c_str(), Model::kTypeFloat));
            // The listen id must equal the key in benchHooks, or luaModelChange finds no function
            // and does nothing; "Hooked3" uses 1003 for both.
            connection.hookObject(name, 1000 + i);
            fLua->doString("benchHooks[" + std::to_string(1000 + i) +
                               "] = function(id) benchCalls = benchCalls + 1 end",
                           "bench");
        }
        // Runs one call before measuring, so that work left over from the setup does not land in
        // the first timed call.
        fLua->sendNotifications(kBatchRate, true);
    }

    void changeEverything()
    {
        // Alternating 0.25 and 0.75 makes each write differ from the one before; a constant would
        // change nothing from the second call on.
        fFlip = !fFlip;
        const float value = fFlip ? 0.25f : 0.75f;
        for (int32_t id : fSources)
            fStore->setFloat(id, value);
        for (int32_t id : fHooked)
            fStore->setFloat(id, value);
    }

    std::shared_ptr<iLuaWithModel> fLua;

private:
    Model::tStorePtr fStore;
    std::vector<int32_t> fSources;
    std::vector<int32_t> fHooked;
    bool fFlip = false;
};

void BM_SendNotifications(benchmark::State& ioState)
{
    TraceDetail::cSilentTraceConsole silent;
    TraceDetail::setTraceConsole(&silent);
    {
        // The inner block destroys the scene while the silent console is still installed, so
        // traces from its teardown stay quiet too.
        cSyncScene scene(static_cast<int>(ioState.range(0)), static_cast<int>(ioState.range(1)));
        uint64_t allocations = 0;
        uint64_t delivered = 0;
        for (auto _ : ioState)
        {
            ioState.PauseTiming();
            scene.changeEverything();
            ioState.ResumeTiming();
            // Read after the changes are made, so allocations by the store writes are left out.
            const uint64_t before = allocationsSoFar();
            delivered += scene.fLua->sendNotifications(kBatchRate, true);
            allocations += allocationsSoFar() - before;
        }
        const double calls = static_cast<double>(ioState.iterations());
        ioState.counters["allocs_per_call"] = static_cast<double>(allocations) / calls;
        ioState.counters["hook_calls_per_call"] = static_cast<double>(delivered) / calls;
    }
    // The console is a local object, so its pointer must be withdrawn before the function returns.
    TraceDetail::setTraceConsole(nullptr);
}

} // namespace

// Every pairing of the two lists runs, nine in all; the first list is range(0).
BENCHMARK(BM_SendNotifications)->ArgsProduct({{0, 100, 768}, {0, 10, 50}})->ArgNames({"relations", "hooks"});
