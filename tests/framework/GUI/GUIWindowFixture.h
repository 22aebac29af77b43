#pragma once
// A headless scripted window over a fixture product of our own, booted
// through the real framework globals over a temporary tree (PEVREL_ROOT):
// the tests write the "app" files they need ("luaInit" files, "GUIBoot.lua",
// font strips), then make the window. Alerts go to a recorder that can call
// back into the window while its box is "showing"; the message-loop stop is
// a counter.
#include "GUI/GUIErrorSink.h"
#include "GUI/LuaGGUIWindow.h"
#include "GUI/MessageLoop.h"
#include "LogUtils/Trace.h"
#include "Model/Store.h"
#include "Resources/Catalog/ScanForResources.h"
#include "Resources/Globals/PevrelGlobals.h"
#include "System/Alert.h"

#include "../../support/TempDir.h"
#include "../Resources/Cache/CacheTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace GUIWindowTest {

/// Records every alert text; calls iWhileShowing (when set) from inside the
/// box, as a user's click on the editor would arrive.
class cCallbackPresenter : public AlertPresenter
{
public:
    AlertAnswer present(const std::string&, const std::string& iText) override
    {
        fTexts.push_back(iText);
        if (fWhileShowing)
            fWhileShowing();
        return AlertAnswer::OK;
    }
    std::vector<std::string> fTexts;
    std::function<void()> fWhileShowing;
};

inline const char* kAppFolder = "data/VYR Audio/QM-70 Tintora/App/";

class WindowFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fRoot = fTree.path().string() + "/";
        ::setenv("PEVREL_ROOT", fRoot.c_str(), 1);
        clearScanCache();
        resetPevrelGlobals();
        fPresenter = std::make_shared<cCallbackPresenter>();
        setAlertPresenter(fPresenter);
        setMessageLoopStopper([this] { ++fLoopStops; });
        fModel = Model::createStore(4000);
        fFirst = fModel->createObserverHandle(nullptr, false);
        fSecond = fModel->createObserverHandle(nullptr, false);
    }

    void TearDown() override
    {
        fWindow.reset();
        setMessageLoopStopper(nullptr);
        setAlertPresenter(nullptr);
        resetPevrelGlobals();
        clearScanCache();
        ::unsetenv("PEVREL_ROOT");
    }

    void writeApp(const std::string& iName, const std::string& iText) { fTree.write(kAppFolder + iName, iText); }
    /// A file of a non-flat resource address, written where the globals
    /// resolve it.
    void writeResource(const std::string& iDomain, const std::string& iPath, const std::string& iText)
    {
        const std::string path = getPevrelGlobals()->getFullPath(iDomain, iPath, false);
        resetPevrelGlobals();
        clearScanCache();
        fTree.write(path.substr(fRoot.size()), iText);
    }

    cLuaGGUIWindow& makeWindow()
    {
        fWindow = std::make_unique<cLuaGGUIWindow>(nullptr, fModel, fFirst, fSecond, nullptr);
        return *fWindow;
    }

    int32_t id(const char* iName) { return fModel->nameToId(iName); }
    float number(const char* iName) { return fModel->getFloat(id(iName)); }
    std::string text(const char* iName)
    {
        std::string value;
        return fModel->getString(id(iName), value);
    }
    /// What proc reports for a standard exception of the named function.
    static std::string procReport(const std::string& iName, const std::string& iMessage)
    {
        return getFatalErrorText(false) + "cLuaGGUIWindow proc  caught exception: " + iName + "  " + iMessage;
    }
    /// LuaValue's type-mismatch text.
    static std::string typeMismatch(const char* iExpected, const char* iFound)
    {
        return std::string("Type mismatch: '") + iExpected + "' was expected but '" + iFound + "' was found.";
    }
    /// Runs a chunk in the window's script state.
    Diluculum::LuaValueList run(const std::string& iChunk) { return fWindow->getScriptConnection()->doString(iChunk, ""); }

    PevrelTest::cTraceLines fTrace{false};
    PevrelTest::TempDir fTree;
    std::string fRoot;
    std::shared_ptr<cCallbackPresenter> fPresenter;
    int fLoopStops = 0;
    Model::tStorePtr fModel;
    Model::tObserverHandlePtr fFirst;
    Model::tObserverHandlePtr fSecond;
    std::unique_ptr<cLuaGGUIWindow> fWindow;
};

} // namespace GUIWindowTest
