// Time per script call from the editor window's script state into native
// code, each measured over a Lua loop of 1000 calls (unit: one call):
// - cppProc.getVersion(): the prelude's cppProc table, cpp:proc, the window's
//   dispatcher with its guard, a table look-up and a one-value result;
// - cpp:proc('getVersion'): the same without the cppProc table;
// - cpp:get('BenchValue'): the baseline, a method of the script object cpp
//   that reads one model value.
// The window runs over an empty product in a temporary folder (no
// "GUIBoot.lua": its alert goes to a presenter that shows nothing).
#include <benchmark/benchmark.h>

#include "GUI/LuaGGUIWindow.h"
#include "LogUtils/Trace.h"
#include "Model/Store.h"
#include "Resources/Globals/PevrelGlobals.h"
#include "System/Alert.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

constexpr int kCallsPerLoop = 1000;

class cBenchWindow
{
public:
    cBenchWindow()
    {
        TraceDetail::setTraceConsole(&fSilent);
        char pattern[] = "/tmp/pevrel-procbench-XXXXXX";
        fRoot = ::mkdtemp(pattern);
        ::setenv("PEVREL_ROOT", fRoot.c_str(), 1);
        resetPevrelGlobals();
        setAlertPresenter(std::make_shared<HeadlessAlertPresenter>());
        fModel = Model::createStore(4000);
        fModel->setFloat(fModel->create("BenchValue", Model::kTypeFloat), 0.5f);
        fWindow = std::make_unique<cLuaGGUIWindow>(nullptr, fModel, fModel->createObserverHandle(nullptr, false),
                                                   fModel->createObserverHandle(nullptr, false), nullptr);
    }
    ~cBenchWindow()
    {
        fWindow.reset();
        setAlertPresenter(nullptr);
        resetPevrelGlobals();
        ::unsetenv("PEVREL_ROOT");
        std::filesystem::remove_all(fRoot);
        TraceDetail::setTraceConsole(nullptr);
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
    TraceDetail::cSilentTraceConsole fSilent;
    std::string fRoot;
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
