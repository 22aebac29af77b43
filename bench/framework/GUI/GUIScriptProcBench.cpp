// Time per script call from the editor window's script state into native
// code, each measured over a Lua loop of 1000 calls (unit: one call):
// - cppProc.getVersion(): the prelude's cppProc table, cpp:proc, the window's
//   dispatcher with its guard, a table look-up and a one-value result;
// - cpp:proc('getVersion'): the same without the cppProc table;
// - cpp:get('BenchValue'): the baseline, a method of the script object cpp
//   that reads one model value.
// The window runs over a product of our own whose "GUIBoot.lua" does nothing.
#include <benchmark/benchmark.h>

#include "../../support/BenchProductTree.h"
#include "GUI/LuaGGUIWindow.h"
#include "Model/Store.h"
#include "System/Alert.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace {

constexpr int kCallsPerLoop = 1000;

class cBenchWindow
{
public:
    cBenchWindow()
    {
        setAlertPresenter(std::make_shared<HeadlessAlertPresenter>());
        std::ofstream(fTree.app() / "GUIBoot.lua") << "-- nothing to boot\n";
        if (const char* root = std::getenv("PEVREL_ROOT"))
            fPreviousRoot = root;
        fTree.start();
        fModel = Model::createStore(4000);
        fModel->setFloat(fModel->create("BenchValue", Model::kTypeFloat), 0.5f);
        fWindow = std::make_unique<cLuaGGUIWindow>(nullptr, fModel, fModel->createObserverHandle(nullptr, false),
                                                   fModel->createObserverHandle(nullptr, false), nullptr);
    }
    ~cBenchWindow()
    {
        fWindow.reset();
        setAlertPresenter(nullptr);
        // The other benchmarks of this program keep the product they started.
        if (fPreviousRoot.empty())
            ::unsetenv("PEVREL_ROOT");
        else
            ::setenv("PEVREL_ROOT", fPreviousRoot.c_str(), 1);
        clearScanCache();
        resetPevrelGlobals();
    }

    void runLoop(benchmark::State& ioState, const std::string& iCall)
    {
        const std::string chunk =
            "for i = 1, " + std::to_string(kCallsPerLoop) + " do local v = " + iCall + " end";
        auto lua = fWindow->getScriptConnection();
        for (auto _ : ioState)
            lua->doString(chunk, "");
        ioState.SetItemsProcessed(ioState.iterations() * kCallsPerLoop);
    }

private:
    PevrelBench::cProductTree fTree;
    std::string fPreviousRoot;
    Model::tStorePtr fModel;
    std::unique_ptr<cLuaGGUIWindow> fWindow;
};

void BM_ScriptCall_CppProcTable(benchmark::State& ioState)
{
    cBenchWindow window;
    window.runLoop(ioState, "cppProc.getVersion()");
}
BENCHMARK(BM_ScriptCall_CppProcTable)->Unit(benchmark::kMicrosecond);

void BM_ScriptCall_CppProcDirect(benchmark::State& ioState)
{
    cBenchWindow window;
    window.runLoop(ioState, "cpp:proc('getVersion')");
}
BENCHMARK(BM_ScriptCall_CppProcDirect)->Unit(benchmark::kMicrosecond);

void BM_ScriptCall_CppMethod(benchmark::State& ioState)
{
    cBenchWindow window;
    window.runLoop(ioState, "cpp:get('BenchValue')");
}
BENCHMARK(BM_ScriptCall_CppMethod)->Unit(benchmark::kMicrosecond);

} // namespace
