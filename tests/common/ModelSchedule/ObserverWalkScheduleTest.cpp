// Listeners that change the listeners of their own object from inside their
// call, in every order of their threads' steps: a direct listener that two
// threads tell at once and that removes itself or registers another (and a
// set through the handle that was the only one to listen before), a queued
// listener whose delivery sets its object, registers on it or removes a
// listener of it while another thread removes it, and one whose delivery
// waited for a walk before a later walk removes it. No thread waits for
// another one's telling, no listener is called after its removal returned
// (nor still runs, unless its call waits for the remover), and one
// registered hears of every change that began after its registration
// returned.
#include "StoreScenario.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace Model;
using namespace ScheduleCheck;
using namespace StoreScenario;

namespace {

/// A call of a listener: the thread that made it and its moment.
struct sCall
{
    const void* fThread;
    cMoment fAt;
};

/// A listener that keeps its calls.
class cThreadCalls : public iObserver
{
public:
    void objectChanged(int32_t, int32_t) override { fCalls.push_back({Model::thisThreadTag(), thisMoment()}); }
    /// Called on iThread after iMoment.
    bool calledAfter(const void* iThread, const cMoment& iMoment) const
    {
        for (const sCall& call : fCalls)
            if (call.fThread == iThread && iMoment.before(call.fAt))
                return true;
        return false;
    }
    std::vector<sCall> fCalls;
};

/// A direct listener that, on every call, removes itself (a one-shot
/// listener) or registers another direct listener on its object, through the
/// handle of the thread that tells it (each thread's connection has one of
/// its own), and keeps the moments its change returned at.
class cChangingListener : public cThreadCalls
{
public:
    cChangingListener(iStore& ioStore, tObserverHandlePtr iHandle, bool iRegisters)
        : fStore(ioStore), fHandle(std::move(iHandle)), fRegisters(iRegisters)
    {
    }
    /// iHandle is the thread's own, from now on.
    void connect(tObserverHandlePtr iHandle) { fConnections.push_back({Model::thisThreadTag(), std::move(iHandle)}); }
    void objectChanged(int32_t iId, int32_t iUserId) override
    {
        cThreadCalls::objectChanged(iId, iUserId);
        if (!fRegisters)
        {
            fStore.removeListener(fHandle, iId, 1, this);
            fRemoved.push_back(thisMoment());
            return;
        }
        tObserverHandlePtr handle = fHandle;
        for (const auto& [thread, own] : fConnections)
            if (thread == Model::thisThreadTag())
                handle = own;
        cJoined* joined = fJoined.emplace_back(std::make_unique<cJoined>()).get();
        fStore.addListener(handle, iId, 2, joined, true);
        joined->fRegistered = thisMoment();
    }

    struct cJoined : cThreadCalls
    {
        cMoment fRegistered;
    };
    std::vector<cMoment> fRemoved;
    std::vector<std::unique_ptr<cJoined>> fJoined;

private:
    iStore& fStore;
    tObserverHandlePtr fHandle;
    bool fRegisters;
    std::vector<std::pair<const void*, tObserverHandlePtr>> fConnections;
};

/// A listener that makes its call number fOn (1: the first), and no other,
/// run fCall.
struct cCallOn : iObserver
{
    explicit cCallOn(int iOn) : fOn(iOn) {}
    void objectChanged(int32_t, int32_t) override
    {
        if (++fCalls == fOn)
            fCall();
    }
    std::function<void()> fCall;
    const int fOn;
    int fCalls = 0;
};

int32_t registrationsOf(const tObserverHandlePtr& iHandle)
{
    return kMaxListenersPerHandle - static_cast<cInternalDataPerObserver&>(*iHandle).freeCount();
}

} // namespace

// An editor and a script set one object, the script once it reads the
// editor's value, and each tells the object's direct listener while the other
// may: the listener removes itself (a one-shot listener) or registers another
// listener on the object. Each thread tells the listeners under the object's
// listener lock held for reading: a change that waited to hold it alone would
// wait for the other thread, which waits for it. Both sets return; the
// one-shot listener is never called after a removal returned, nor by a set
// after the run; a listener registered hears of every set that began after
// its registration returned, and of the set after the run. (The script sets
// after the editor's set took effect: how two sets claim the object's
// versions is other scenarios' business, and here it multiplied the orders
// by fifty. Its listener registers through a handle of its own for the same
// reason: how two registrations share a handle's lock is also another's.)
TEST(ObserverWalkSchedule, TwoSetsTellADirectListenerThatChangesItsObjectsListeners)
{
    struct sCase
    {
        const char* fName;
        bool fRegisters; // else it removes itself
    };
    const sCase cases[] = {{"a one-shot listener", false}, {"a listener that registers another", true}};
    for (const sCase& test : cases)
    {
        SCOPED_TRACE(test.fName);
        expectPasses(explore([&test](cRun& ioRun) {
            auto store = makeStore();
            const int32_t x = store->create("X", kTypeFloat);
            tObserverHandlePtr handle = store->createObserverHandle(nullptr, true);
            tObserverHandlePtr scriptHandle = test.fRegisters ? store->createObserverHandle(nullptr, true) : handle;
            cChangingListener listener(*store, handle, test.fRegisters);
            store->addListener(handle, x, 1, &listener, true);
            struct sSet
            {
                const void* fThread = nullptr;
                cMoment fBegan;
            };
            sSet sets[2];
            ioRun.thread("editor", [&] {
                sets[0] = {Model::thisThreadTag(), thisMoment()};
                store->setFloat(x, 1.0f);
            });
            ioRun.thread("script", [&] {
                listener.connect(scriptHandle);
                while (store->getFloat(x) != 1.0f)
                    Model::spinPause();
                sets[1] = {Model::thisThreadTag(), thisMoment()};
                store->setFloat(x, 2.0f);
            });
            ioRun.go();
            for (const sCall& call : listener.fCalls)
                for (const cMoment& removed : listener.fRemoved)
                    ioRun.check(call.fAt.before(removed), "the one-shot listener is called after its removal returned");
            for (const auto& joined : listener.fJoined)
                for (const sSet& set : sets)
                    ioRun.check(!joined->fRegistered.before(set.fBegan) || joined->calledAfter(set.fThread, set.fBegan),
                                "a listener registered before a set began is not told of it");
            const size_t calls = listener.fCalls.size();
            std::vector<size_t> joinedCalls;
            for (const auto& joined : listener.fJoined)
                joinedCalls.push_back(joined->fCalls.size());
            store->setFloat(x, 3.0f);
            if (!test.fRegisters)
                ioRun.check(listener.fCalls.size() == calls, "the one-shot listener hears a set after the run");
            for (size_t i = 0; i < joinedCalls.size(); ++i)
                ioRun.check(listener.fJoined[i]->fCalls.size() == joinedCalls[i] + 1,
                            "a listener registered in the run is not told of the set after it");
            const int32_t registered =
                registrationsOf(handle) + (scriptHandle != handle ? registrationsOf(scriptHandle) : 0);
            const int32_t expected = test.fRegisters ? 1 + static_cast<int32_t>(listener.fJoined.size()) : 0;
            ioRun.check(registered == expected, "the handles count " + std::to_string(registered) +
                                                    " registrations, not " + std::to_string(expected));
        }));
    }
}

// An editor's set tells a direct listener of an object, the only one, and
// the listener registers one of another handle (the script's) on the object;
// the script then sets the object through the editor's handle, whose
// listeners a set through it does not tell, while the editor's walk may
// still go on. The new registration is told of that set, which began after
// it returned: the editor's handle is no longer the only one that listens
// (the set would tell nobody), though the lists take the new one only once
// the walk ended.
TEST(ObserverWalkSchedule, ASetThroughTheFormerOnlyHandleTellsAListenerAnotherHandleRegisteredInAWalk)
{
    expectPasses(explore([](cRun& ioRun) {
        auto store = makeStore();
        const int32_t x = store->create("X", kTypeFloat);
        tObserverHandlePtr editorHandle = store->createObserverHandle(nullptr, true);
        tObserverHandlePtr scriptHandle = store->createObserverHandle(nullptr, true);
        cThreadCalls joined;
        tAtomic<int> registered{0};
        cCallOn registering{1};
        registering.fCall = [&] {
            store->addListener(scriptHandle, x, 2, &joined, true);
            registered.store(1);
        };
        store->addListener(editorHandle, x, 1, &registering, true);
        const void* script = nullptr;
        cMoment scriptSet;
        ioRun.thread("editor", [&] { store->setFloat(x, 1.0f); });
        ioRun.thread("script", [&] {
            while (registered.load() == 0)
                Model::spinPause();
            script = Model::thisThreadTag();
            scriptSet = thisMoment();
            store->setFloatFrom(x, 2.0f, editorHandle);
        });
        ioRun.go();
        ioRun.check(joined.calledAfter(script, scriptSet),
                    "the listener registered in the walk is not told of the set through the editor's handle");
    }));
}

// The editor's message thread drains its queued handle, and the listener it
// tells sets its own object, registers another listener on it or removes the
// editor's direct listener of it, while another thread removes that listener:
// on its own, or from inside the call of that direct listener, which a set of
// the object tells, and so under the object's listener lock held for reading.
// The removal waits for the delivery under way, unless that delivery waits for
// the removal's read (its own removal outside a walk waits for the walks to
// end): a removal from inside a call promises only that no call begins after
// it returned, and the delivery's call began before. Neither waits for the
// other for good; the listener is never called after its removal returned,
// nor by a drain after the run. (A set inside the delivery only reads the
// lock, which no reader waits for; with the removal inside a telling it runs
// fifty thousand orders, and is left out.)
TEST(ObserverWalkSchedule, ARemovalAndADeliveryThatChangesItsObjectsListenersOrValueBothReturn)
{
    enum eAction
    {
        kSets,
        kRegisters,
        kRemoves // the editor's direct listener of the object
    };
    struct sCase
    {
        const char* fName;
        eAction fAction;
        bool fInsideATelling; // the removal, by the editor's direct listener of the object
    };
    const sCase cases[] = {{"a delivery that sets its object", kSets, false},
                           {"a delivery that registers on its object", kRegisters, false},
                           {"a delivery that registers on its object, removed inside a telling", kRegisters, true},
                           {"a delivery that removes a listener of its object", kRemoves, false},
                           {"a delivery that removes a listener of its object, removed inside a telling", kRemoves,
                            true}};
    for (const sCase& test : cases)
    {
        SCOPED_TRACE(test.fName);
        expectPasses(explore([&test](cRun& ioRun) {
            auto store = makeStore();
            const int32_t x = store->create("X", kTypeFloat);
            tObserverHandlePtr handle = store->createObserverHandle(nullptr, false);
            cCountingListener joined;
            struct cActing : cCallMoments
            {
                std::function<void()> fAction;
                void objectChanged(int32_t iId, int32_t iUserId) override
                {
                    cCallMoments::objectChanged(iId, iUserId);
                    fAction();
                }
            } leaving;
            struct cCallback : iObserver
            {
                std::function<void()> fCall;
                void objectChanged(int32_t, int32_t) override { fCall(); }
            } remover;
            tObserverHandlePtr editorHandle = store->createObserverHandle(nullptr, true);
            leaving.fAction = [&] {
                switch (test.fAction)
                {
                    case kSets: store->setFloat(x, store->getFloat(x) + 1.0f); break;
                    case kRegisters: store->addListener(handle, x, 2, &joined, true); break;
                    case kRemoves: store->removeListener(editorHandle, x, 3, &remover); break;
                }
            };
            store->addListener(handle, x, 1, &leaving, false);
            store->setFloat(x, 1.0f);
            cMoment gone;
            bool removed = false;
            auto remove = [&] {
                store->removeListener(handle, x, 1, &leaving);
                gone = leaving.gone();
                removed = true;
            };
            remover.fCall = remove;
            if (test.fInsideATelling)
                store->addListener(editorHandle, x, 3, &remover, true);
            ioRun.thread("message thread", [&] { store->sendNotifications(handle); });
            ioRun.thread("editor", [&] {
                if (test.fInsideATelling)
                    store->setFloat(x, 10.0f);
                // The delivery may have removed the direct listener first.
                if (!removed)
                    remove();
            });
            ioRun.go();
            store->sendNotifications(handle);
            ioRun.check(removed, "the listener was not removed");
            leaving.checkNoneAfter(ioRun, gone, "the listener removed");
            const int32_t registered = test.fAction == kRegisters && !leaving.fCalls.empty() ? 1 : 0;
            ioRun.check(registrationsOf(handle) == registered,
                        "the handle counts " + std::to_string(registrationsOf(handle)) + " registrations, not " +
                            std::to_string(registered));
        }));
    }
}

// The message thread's delivery removes an editor's listener of another
// object, which the editor tells meanwhile: the removal waits for that walk,
// and says so on the delivered item's handle while it waits. Once it
// returned, the editor sets that object again, and a listener of it removes
// the delivered listener, inside that later walk, which the delivery no
// longer waits for: the removal waits for the delivery's call to end, as any
// removal outside a walk the call waits for does, before its owner destroys
// it (a write of its memory, which the call still reads).
TEST(ObserverWalkSchedule, ARemovalInsideAWalkWaitsForADeliveryThatWaitedForAnEarlierWalk)
{
    expectPasses(explore([](cRun& ioRun) {
        auto store = makeStore();
        const int32_t x = store->create("X", kTypeFloat);
        const int32_t y = store->create("Y", kTypeFloat);
        tObserverHandlePtr handle = store->createObserverHandle(nullptr, false);
        tObserverHandlePtr editorHandle = store->createObserverHandle(nullptr, true);
        cCountingListener passing;
        tAtomic<int32_t> passingGone{0};
        struct cDelivered : iObserver
        {
            std::function<void()> fAction;
            tPlain<int> fMemory{0};
            void objectChanged(int32_t, int32_t) override
            {
                (void)fMemory.read();
                fAction();
                (void)fMemory.read(); // the call still runs
            }
        } delivered;
        delivered.fAction = [&] {
            store->removeListener(editorHandle, y, 3, &passing);
            passingGone.store(1);
        };
        bool removed = false;
        cCallOn remover{2};
        remover.fCall = [&] {
            store->removeListener(handle, x, 1, &delivered);
            delivered.fMemory.write() = 0; // its owner destroys it
            removed = true;
        };
        store->addListener(handle, x, 1, &delivered, false);
        store->addListener(editorHandle, y, 3, &passing, true);
        store->addListener(editorHandle, y, 4, &remover, true);
        store->setFloat(x, 1.0f);
        ioRun.thread("message thread", [&] { store->sendNotifications(handle); });
        ioRun.thread("editor", [&] {
            store->setFloat(y, 1.0f);
            while (passingGone.load() == 0)
                Model::spinPause();
            store->setFloat(y, 2.0f);
        });
        ioRun.go();
        ioRun.check(removed, "the delivered listener was not removed");
    }));
}
