#pragma once
// The shared procedures over the real framework globals in a temporary tree:
// a store, the procedure object with the globals, and a headless alert
// presenter that counts the alerts. Tests add what they need before SetUp
// (files in domain "app") and after it (a script connection).
#include "../../Resources/Globals/GlobalsFixture.h"
#include "../ScriptingTestSupport.h"

#include "Scripting/SharedProc/LuaWithModelSharedProc.h"
#include "System/Alert.h"

#include <memory>

namespace SharedProcTest {

class cSharedProcFixture : public GlobalsTest::cGlobalsTree
{
protected:
    void SetUp() override
    {
        setAlertPresenter(fPresenter);
        fStore = Model::createStore(100);
        fProc = std::make_unique<cLuaWithModelSharedProc>(getPevrelGlobals());
        fProc->setModel(fStore);
    }
    void TearDown() override
    {
        fProc.reset();
        setAlertPresenter(nullptr);
        setTraceEnabled(false);
    }

    /// Calls the procedure named by the list's first element.
    Diluculum::LuaValueList call(const Diluculum::LuaValueList& iArgs)
    {
        Diluculum::LuaValueList results;
        fProc->proc(iArgs.at(0).asString(), iArgs, results);
        return results;
    }

    ScriptingTest::cTraceCapture fTrace;
    std::shared_ptr<HeadlessAlertPresenter> fPresenter = std::make_shared<HeadlessAlertPresenter>();
    Model::tStorePtr fStore;
    std::unique_ptr<cLuaWithModelSharedProc> fProc;
};

} // namespace SharedProcTest
