#pragma once
// A headless scripted editor window over a product of the benchmark's own
// (cProductTree): the caller writes the "app" files it needs, then the window
// boots from them with a silent alert box. The process's previous
// PEVREL_ROOT comes back when the window goes, so the other benchmarks of the
// program keep the product they started.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "BenchProductTree.h"
#include "GUI/LuaGGUIWindow.h"
#include "Model/Store.h"
#include "System/Alert.h"

namespace PevrelBench {

class cBenchWindow
{
public:
    /// iWriteApp writes files into the folder of domain "app" (a
    /// "GUIBoot.lua" that does nothing is there already); iPrepareModel
    /// makes model values before the window binds its own.
    explicit cBenchWindow(const std::function<void(const std::filesystem::path&)>& iWriteApp = {},
                          const std::function<void(Model::iStore&)>& iPrepareModel = {})
    {
        setAlertPresenter(std::make_shared<HeadlessAlertPresenter>());
        std::ofstream(fTree.app() / "GUIBoot.lua") << "-- nothing to boot\n";
        if (iWriteApp)
            iWriteApp(fTree.app());
        if (const char* root = std::getenv("PEVREL_ROOT"))
            fPreviousRoot = root;
        fTree.start();
        fModel = Model::createStore(4000);
        if (iPrepareModel)
            iPrepareModel(*fModel);
        fWindow = std::make_unique<cLuaGGUIWindow>(nullptr, fModel, fModel->createObserverHandle(nullptr, false),
                                                   fModel->createObserverHandle(nullptr, false), nullptr);
    }
    ~cBenchWindow()
    {
        fWindow.reset();
        setAlertPresenter(nullptr);
        if (fPreviousRoot.empty())
            ::unsetenv("PEVREL_ROOT");
        else
            ::setenv("PEVREL_ROOT", fPreviousRoot.c_str(), 1);
        clearScanCache();
        resetPevrelGlobals();
    }
    cBenchWindow(const cBenchWindow&) = delete;
    cBenchWindow& operator=(const cBenchWindow&) = delete;

    cLuaGGUIWindow& window() { return *fWindow; }
    iLuaWithModel& lua() { return *fWindow->getScriptConnection(); }

private:
    cProductTree fTree;
    std::string fPreviousRoot;
    Model::tStorePtr fModel;
    std::unique_ptr<cLuaGGUIWindow> fWindow;
};

} // namespace PevrelBench
