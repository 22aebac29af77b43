// The store's listeners in every order of their threads' steps: registrations
// given back by whoever drops their last hold, a writer that is not told of
// its own set, registrations enabled and removed while a change is told, and
// a handle torn down while a set delivers to it.
#include "StoreScenario.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Model;
using namespace ScheduleCheck;
using namespace StoreScenario;

namespace {

int32_t freeItemsOf(const tObserverHandlePtr& iHandle)
{
    return static_cast<cInternalDataPerObserver&>(*iHandle).freeCount();
}

} // namespace

// The audio thread drains its handle, and the drain drops the last hold of an
// item whose registration was removed while it was queued, while an editor
// registers on the same handle, or removes the other registration queued with
// it. The audio thread never waits for the editor's hold of the handle, and
// every item comes back once: the handle counts as free every item not
// registered, and the next registration finds the ones given back.
TEST(ObserverSchedule, AnItemTheAudioThreadGivesBackNeverWaitsForAnEditorOnTheSameHandle)
{
    struct sCase
    {
        const char* fName;
        bool fRegisters; // else the editor removes
    };
    const sCase cases[] = {{"a registration", true}, {"a removal", false}};
    for (const sCase& test : cases)
    {
        SCOPED_TRACE(test.fName);
        expectPasses(explore([&test](cRun& ioRun) {
            auto store = makeStore();
            const int32_t x = store->create("X", kTypeFloat);
            const int32_t y = store->create("Y", kTypeFloat);
            tObserverHandlePtr handle = store->createObserverHandle(nullptr, false);
            cCountingListener removed(ioRun);
            cCountingListener other(ioRun);
            store->addListener(handle, x, 1, &removed, false);
            store->addListener(handle, y, 2, &other, false);
            store->setFloat(y, 1.0f); // drained first
            store->setFloat(x, 1.0f);
            store->removeListener(handle, x, 1, &removed); // its item keeps the queue's hold
            removed.fRemoved = true;
            ioRun.thread(
                "audio",
                [&] {
                    TakThreads::AudioThreadScope audio;
                    bounded(ioRun, "the audio thread's drain", [&] { return store->sendNotifications(handle); });
                },
                true);
            ioRun.thread("editor", [&] {
                if (test.fRegisters)
                    return store->addListener(handle, x, 3, &other, false);
                store->removeListener(handle, y, 2, &other);
                other.fRemoved = true;
            });
            ioRun.go();
            const int32_t registered = test.fRegisters ? 2 : 0;
            const int32_t free = freeItemsOf(handle);
            ioRun.check(free == kMaxListenersPerHandle - registered,
                        "the handle counts " + std::to_string(kMaxListenersPerHandle - free) + " items taken, not " +
                            std::to_string(registered));
            // A registration takes what was given back before it.
            store->addListener(handle, y, 4, &other, false);
            store->removeListener(handle, y, 4, &other);
            store->addListener(handle, y, 4, &other, false);
            ioRun.check(static_cast<cInternalDataPerObserver&>(*handle).fGivenBack.load() == nullptr,
                        "a registration left an item given back behind");
        }));
    }
}
