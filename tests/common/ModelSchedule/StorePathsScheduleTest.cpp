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

// A plug-in instance closes, its store going on its own thread, while a
// script sets an object in every store of the process, while another
// instance closes too, or while another one opens (a store that opens or
// closes sets how many stores there are in every store): each store ends on
// the script's value and counts the stores there are, and the list of stores
// is never read while a store joins or leaves it.
TEST(StorePathsSchedule, AStoreThatClosesLeavesTheOthersCountedAndSet)
{
    struct sCase
    {
        const char* fName;
        bool fScript;
        bool fSecondCloses;
        bool fOneOpens;
    };
    const sCase cases[] = {{"a script sets every store", true, false, false},
                           {"two stores close", false, true, false},
                           {"a store opens while another closes", false, false, true}};
    for (const sCase& test : cases)
    {
        SCOPED_TRACE(test.fName);
        expectPasses(explore([&test](cRun& ioRun) {
            std::shared_ptr<cStore> stores[3];
            for (int k = 0; k < (test.fOneOpens ? 2 : 3); ++k)
            {
                // Each store but the first may close in the run: the watch must
                // not keep it, or its thread closes nothing.
                stores[k] = makeStore(8, k == 0 ? eStoreLife::kKeptToTheEnd : eStoreLife::kClosesInTheRun);
                stores[k]->create("X", kTypeFloat);
            }
            const int32_t x = stores[0]->nameToId("X");
            if (test.fScript)
                ioRun.thread("script", [&] { stores[0]->setFloatInAllStores(x, 1.0f); });
            ioRun.thread("closing", [&] { stores[1].reset(); });
            if (test.fSecondCloses)
                ioRun.thread("closing too", [&] { stores[2].reset(); });
            if (test.fOneOpens)
                ioRun.thread("opening", [&] { stores[2] = makeStore(); });
            ioRun.go();
            if (test.fScript)
                ioRun.check(stores[0]->getFloat(x) == 1.0f, "the store left reads " + number(stores[0]->getFloat(x)));
            for (const std::shared_ptr<cStore>& store : stores)
            {
                if (!store)
                    continue;
                const float count = store->getFloat(store->nameToId("InstanceCount"));
                ioRun.check(count == static_cast<float>(store->getStoreCount()),
                            "a store counts " + number(count) + " stores of " + std::to_string(store->getStoreCount()));
            }
        }));
    }
}
