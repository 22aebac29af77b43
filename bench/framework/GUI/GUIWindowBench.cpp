// The scripted window over a product of our own in a temporary tree
// (PEVREL_ROOT): two "luaInit" files and a "GUIBoot.lua" that makes 200
// model values and hooks 100 of them; no font or background images (the
// built-in font is made instead). Units: one construction and destruction of
// the window over a fresh store; one end of an event with nothing pending;
// one end of an event that delivers one hooked change.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../../support/BenchProductTree.h"
#include "GUI/LuaGGUIWindow.h"
#include "LogUtils/Trace.h"
#include "Model/Store.h"
#include "Resources/Catalog/ScanForResources.h"
#include "Resources/Globals/PevrelGlobals.h"
#include "System/Alert.h"

namespace {

class cBenchProduct
{
public:
    cBenchProduct()
    {
        setAlertPresenter(std::make_shared<HeadlessAlertPresenter>());
        const std::filesystem::path app = fTree.app();
        std::ofstream(app / "a.luaInit") << "initA = 1\n";
        std::ofstream(app / "b.luaInit") << "function helper(x) return x * 2 end\n";
        std::ofstream(app / "GUIBoot.lua") << "hits = 0\n"
                                              "for i = 1, 200 do cpp:create('GuiValue' .. i, 0) end\n"
                                              "for i = 1, 100 do\n"
                                              "  onChange('GuiValue' .. i, function() hits = hits + 1 end)\n"
                                              "end\n";
        fTree.start();
    }
    ~cBenchProduct() { setAlertPresenter(nullptr); }

    PevrelBench::cProductTree fTree;
};

cBenchProduct& product()
{
    static cBenchProduct gProduct;
    return gProduct;
}

std::unique_ptr<cLuaGGUIWindow> makeEditorWindow(const Model::tStorePtr& iStore)
{
    return std::make_unique<cLuaGGUIWindow>(nullptr, iStore, iStore->createObserverHandle(nullptr, false),
                                            iStore->createObserverHandle(nullptr, false), nullptr);
}

void BM_WindowConstruction(benchmark::State& state)
{
    product();
    const std::shared_ptr<iPevrelGlobals> globals = getPevrelGlobals(); // built once, as in a host
    for (auto _ : state)
    {
        const Model::tStorePtr store = Model::createStore(4000);
        auto window = makeEditorWindow(store);
        if (!window->hasBooted())
            state.SkipWithError("GUIBoot.lua did not run");
        benchmark::DoNotOptimize(window.get());
    }
}
BENCHMARK(BM_WindowConstruction)->Unit(benchmark::kMillisecond);

void BM_EndOfEventQuiet(benchmark::State& state)
{
    product();
    const Model::tStorePtr store = Model::createStore(4000);
    auto window = makeEditorWindow(store);
    for (auto _ : state)
        window->endOfEvent();
}
BENCHMARK(BM_EndOfEventQuiet);

void BM_EndOfEventOneHookedChange(benchmark::State& state)
{
    product();
    const Model::tStorePtr store = Model::createStore(4000);
    auto window = makeEditorWindow(store);
    const int32_t id = store->nameToId("GuiValue1");
    float value = 0.0f;
    for (auto _ : state)
    {
        value += 1.0f;
        store->setFloat(id, value);
        window->endOfEvent();
    }
}
BENCHMARK(BM_EndOfEventOneHookedChange);

} // namespace
