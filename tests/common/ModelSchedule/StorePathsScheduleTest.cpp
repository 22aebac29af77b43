// The store's paths beside its values and listeners, in every order of their
// threads' steps: the change monitor, changed while a set asks it, and the
// writes that reach every store of the process while stores go.
#include "../Model/ModelTestSupport.h"
#include "StoreScenario.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Model;
using namespace ScheduleCheck;
using namespace StoreScenario;

// The monitor's patterns change from one object's name to another's while a
// set of the other asks whether it is monitored: the set may go by either
// list, but what it found under the old list is never kept as an answer of
// the new one, and a list is never read while another replaces it.
TEST(StorePathsSchedule, AnAnswerOfTheMonitorsOldPatternsIsNeverKeptForTheNewOnes)
{
    ModelTest::cTraceCapture trace; // the monitor's lines
    expectPasses(explore([](cRun& ioRun) {
        auto store = makeStore();
        const int32_t gain = store->create("Gain", kTypeFloat);
        const int32_t cutoff = store->create("Cutoff", kTypeFloat);
        const std::vector<std::string> before = {"Gain"};
        const std::vector<std::string> after = {"Cutoff"};
        store->setMonitor(true, &before);
        ioRun.thread("editor", [&] { store->setMonitor(true, &after); });
        ioRun.thread("setter", [&] { store->setFloat(cutoff, 1.0f); });
        ioRun.go();
        ioRun.check(store->isMonitored(cutoff) && !store->isMonitored(gain),
                    std::string("after the change the monitor watches ") + (store->isMonitored(cutoff) ? "" : "not ") +
                        "Cutoff and " + (store->isMonitored(gain) ? "" : "not ") + "Gain");
        store->setMonitor(false, nullptr);
    }));
}
