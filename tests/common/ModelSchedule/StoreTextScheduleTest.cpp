// The store's texts in every order of their threads' steps: the strings of
// a reserved room taken by writers at once, the audio thread's texts held
// back and held again across its retries, a compaction that moves an entry
// of a room's text, a text it repeats after another
// thread's set killed it, the raw reads of a text (copyString,
// getStringSize) while the audio thread holds one back, a host's text off
// the audio thread, which waits instead, a thread that stands in for the
// audio thread in its held-back table, and a reader's pins while another
// thread sets a text twice.
#include "StoreScenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>

using namespace Model;
using namespace ScheduleCheck;
using namespace StoreScenario;

namespace {

/// copyString and getStringSize of a text, and a check that they are of one
/// of the texts iAllowed (a copy of exactly its bytes, NUL included).
void checkRawReads(cRun& ioRun, iStore& ioStore, int32_t iId, const char* iWho,
                   std::initializer_list<const char*> iAllowed)
{
    char copied[8] = {};
    const int32_t count = bounded(ioRun, "a copy", [&] { return ioStore.copyString(iId, copied, 8); });
    const int32_t size = bounded(ioRun, "a size", [&] { return ioStore.getStringSize(iId); });
    bool copiedOne = false;
    bool sizedOne = false;
    for (const char* text : iAllowed)
    {
        const auto bytes = static_cast<int32_t>(std::strlen(text)) + 1;
        copiedOne = copiedOne || (count == bytes && std::memcmp(copied, text, static_cast<size_t>(bytes)) == 0);
        sizedOne = sizedOne || size == bytes;
    }
    ioRun.check(copiedOne, std::string(iWho) + " copies " + std::to_string(count) + " bytes of \"" +
                               std::string(copied, static_cast<size_t>(std::max(count, 1) - 1)) + "\"");
    ioRun.check(sizedOne, std::string(iWho) + " reads a size of " + std::to_string(size));
}

/// Off the run, with iId's rows settled: holds every string of its room but
/// one, as a busy object does (the version shown, the one it replaced that a
/// reader still pins, the audio thread's text held back and another writer's
/// text, taken and not yet stored), and returns whether the audio thread's
/// next text of iId is the room's last string, not a new one; then lets go.
bool nextTextFindsTheRoomsLastString(cStore& ioStore, int32_t iId)
{
    TakThreads::AudioThreadScope audio;
    const int32_t retired = cStoreTestAccess::pinCurrentVersion(ioStore, iId);
    ioStore.setString(iId, "p", -1);
    const int32_t shown = cStoreTestAccess::pinCurrentVersion(ioStore, iId);
    ioStore.setString(iId, "q", -1); // held back: no version is free
    cString* writers = cStoreTestAccess::takeRoomText(ioStore, iId, "w");
    ioStore.setString(iId, "k", -1);
    const bool found = writers != nullptr &&
                       cStoreTestAccess::isRoomText(ioStore, iId, cStoreTestAccess::audioThreadsValue(ioStore, iId));
    if (writers != nullptr)
        writers->release();
    cStoreTestAccess::unpinVersion(ioStore, iId, retired);
    cStoreTestAccess::unpinVersion(ioStore, iId, shown);
    ioStore.retryHeldBackSets();
    return found;
}

} // namespace

// Every string of an object's room but one is held: the version shown, the
// version it replaced (a reader still pins it), the audio thread's text held
// back, and another writer's, taken and not yet stored. The audio thread's
// next text takes the one left, never a new string, while the reader lets go
// of its version (freeing its string meanwhile); the audio thread reads it
// back and, once its retry can land it, the object shows it.
TEST(StoreTextSchedule, TheAudioThreadsNextTextFindsTheRoomsLastStringFree)
{
    expectPasses(explore([](cRun& ioRun) {
        auto store = makeStore();
        const int32_t x = store->create("X", kTypeString);
        store->reserveStringRoom(x, 8);
        holdBackBehindAReader(ioRun, *store, x, "A", "B", "h");
        cString* writers = cStoreTestAccess::takeRoomText(*store, x, "E");
        ioRun.check(writers != nullptr, "the other writer found no string of the room");
        ioRun.thread(
            "audio",
            [&] {
                TakThreads::AudioThreadScope audio;
                bounded(ioRun, "the audio thread's set", [&] { return store->setString(x, "k", -1), 0; });
                const std::string seen = bounded(ioRun, "the audio thread's read", [&] { return textOf(*store, x); });
                ioRun.check(seen == "k", "the audio thread reads \"" + seen + "\" after its own set of \"k\"");
                bounded(ioRun, "the audio thread's retry", [&] { return store->retryHeldBackSets(); });
            },
            true);
        ioRun.go();
        TakThreads::AudioThreadScope audio;
        const cValue own = cStoreTestAccess::audioThreadsValue(*store, x);
        ioRun.check(cStoreTestAccess::isRoomText(*store, x, own), "the audio thread's text is no string of the room");
        store->retryHeldBackSets();
        ioRun.check(textOf(*store, x) == "k", "the object ends on \"" + textOf(*store, x) + "\"");
        writers->release();
    }));
}

// An editor and the audio thread set an object with a reserved room at once:
// each takes a string of the room that nobody else holds, so no text is ever
// rewritten while another writer fills it or a version holds it, and the last
// set wins once the audio thread's retry landed what it held back.
TEST(StoreTextSchedule, TwoWritersTakeStringsOfOneRoomAtOnce)
{
    expectPasses(explore([](cRun& ioRun) {
        auto store = makeStore();
        const int32_t x = store->create("X", kTypeString);
        store->reserveStringRoom(x, 8);
        store->setString(x, "A", -1);
        cHistory history(ioRun, *store, x, eKinds::kTexts);
        ioRun.thread("editor", [&] { history.set(0, "\"E\"", [&] { store->setString(x, "E", -1); }); });
        ioRun.thread(
            "audio",
            [&] {
                TakThreads::AudioThreadScope audio;
                history.set(1, "\"k\"", [&] {
                    bounded(ioRun, "the audio thread's set", [&] { return store->setString(x, "k", -1), 0; });
                });
            },
            true);
        ioRun.go();
        TakThreads::AudioThreadScope audio;
        store->retryHeldBackSets();
        history.checkLastSetWins("\"A\"");
    }));
}

// The audio thread holds back a text of X and then of Y (a reader pins each
// one's version), retries while X's reader lets go (X lands, and compaction
// moves Y's entry to the table's head, or nothing lands), then sets X again
// (held back once more: in the entry it still has, or in a new one) and Y
// again (replacing its entry wherever it went), and retries. It reads its own
// texts throughout, and once Y's reader lets go both objects end on them.
TEST(StoreTextSchedule, AnObjectHeldBackTwiceAcrossARetryKeepsItsEntryThroughCompaction)
{
    expectPasses(explore([](cRun& ioRun) {
        auto store = makeStore();
        const int32_t x = store->create("X", kTypeString);
        const int32_t y = store->create("Y", kTypeString);
        int32_t pins[2] = {};
        {
            TakThreads::AudioThreadScope audio;
            for (const int32_t id : {x, y})
            {
                pins[id == x ? 0 : 1] = cStoreTestAccess::pinCurrentVersion(*store, id);
                store->setString(id, "1", -1);
                store->setString(id, "2", -1); // held back
            }
        }
        ioRun.thread("reader", [&] { cStoreTestAccess::unpinVersion(*store, x, pins[0]); });
        ioRun.thread(
            "audio",
            [&] {
                TakThreads::AudioThreadScope audio;
                auto readsOwn = [&](int32_t iId, const char* iText) {
                    const std::string seen = bounded(ioRun, "the audio thread's read", [&] { return textOf(*store, iId); });
                    ioRun.check(seen == iText, std::string("the audio thread reads \"") + seen + "\" of " +
                                                   store->getName(iId) + " after its own set of \"" + iText + "\"");
                };
                bounded(ioRun, "the audio thread's retry", [&] { return store->retryHeldBackSets(); });
                readsOwn(y, "2");
                bounded(ioRun, "the audio thread's set", [&] { return store->setString(x, "3", -1), 0; });
                bounded(ioRun, "the audio thread's set", [&] { return store->setString(y, "3", -1), 0; });
                readsOwn(x, "3");
                readsOwn(y, "3");
                bounded(ioRun, "the audio thread's retry", [&] { return store->retryHeldBackSets(); });
                readsOwn(x, "3");
                readsOwn(y, "3");
            },
            true);
        ioRun.go();
        cStoreTestAccess::unpinVersion(*store, y, pins[1]);
        TakThreads::AudioThreadScope audio;
        ioRun.check(store->retryHeldBackSets() == 0, "texts are still held back");
        ioRun.check(textOf(*store, x) == "3" && textOf(*store, y) == "3",
                    "the objects end on \"" + textOf(*store, x) + "\" and \"" + textOf(*store, y) + "\"");
        ioRun.check(cStoreTestAccess::heldBackCount(*store) == 0, "the held-back table keeps entries");
    }));
}

// The audio thread holds back a text of Y and then one of X, which takes its
// strings from X's room (a reader pins each one's version). Y's reader lets
// go while the audio thread retries, which lands Y and so moves X's entry to
// the head of the table, and sets X again, replacing the text held. The slot
// X's entry left keeps no reference to its text: once X's reader lets go too
// and X lands, every string of the room is held by the room and the store
// alone, and the audio thread's next text of X, with all but one of them
// busy, is the last one, not a new string.
TEST(StoreTextSchedule, ACompactionThatMovesAnEntryLeavesItsRoomStringsFree)
{
    expectPasses(explore([](cRun& ioRun) {
        auto store = makeStore();
        const int32_t y = store->create("Y", kTypeString);
        const int32_t x = store->create("X", kTypeString);
        store->reserveStringRoom(x, 8);
        int32_t pins[2] = {};
        {
            TakThreads::AudioThreadScope audio;
            for (const int32_t id : {y, x}) // Y's entry first, X's after it
            {
                pins[id == y ? 0 : 1] = cStoreTestAccess::pinCurrentVersion(*store, id);
                store->setString(id, "1", -1);
                store->setString(id, "2", -1); // held back
            }
        }
        ioRun.thread("reader", [&] { cStoreTestAccess::unpinVersion(*store, y, pins[0]); });
        ioRun.thread(
            "audio",
            [&] {
                TakThreads::AudioThreadScope audio;
                bounded(ioRun, "the audio thread's retry", [&] { return store->retryHeldBackSets(); });
                bounded(ioRun, "the audio thread's set", [&] { return store->setString(x, "3", -1), 0; });
                bounded(ioRun, "the audio thread's retry", [&] { return store->retryHeldBackSets(); });
            },
            true);
        ioRun.go();
        cStoreTestAccess::unpinVersion(*store, x, pins[1]);
        {
            TakThreads::AudioThreadScope audio;
            ioRun.check(store->retryHeldBackSets() == 0, "texts are still held back");
        }
        ioRun.check(textOf(*store, x) == "3" && textOf(*store, y) == "2",
                    "the objects end on \"" + textOf(*store, x) + "\" and \"" + textOf(*store, y) + "\"");
        ioRun.check(nextTextFindsTheRoomsLastString(*store, x),
                    "the audio thread's next text is no string of the room");
    }));
}

// The audio thread's "h" is held back; another thread's set kills it (once a
// reader lets go of the version it waits for), and the audio thread sets "h"
// again: that repeat is a set of its own, not the dead entry, so when it
// began after the other set ended the object ends on "h".
TEST(StoreTextSchedule, TheAudioThreadsRepeatOfADeadHeldTextIsASetOfItsOwn)
{
    expectPasses(explore([](cRun& ioRun) {
        auto store = makeStore();
        const int32_t x = store->create("X", kTypeString);
        holdBackBehindAReader(ioRun, *store, x, "A", "C", "h");
        cHistory history(ioRun, *store, x, eKinds::kTexts);
        ioRun.thread("setter", [&] { history.set(1, "\"S\"", [&] { store->setString(x, "S", -1); }); });
        ioRun.thread(
            "audio",
            [&] {
                TakThreads::AudioThreadScope audio;
                history.set(0, "\"h\"", [&] {
                    bounded(ioRun, "the audio thread's set", [&] { return store->setString(x, "h", -1), 0; });
                });
                bounded(ioRun, "the audio thread's read", [&] { return history.read(0); });
            },
            true);
        ioRun.go();
        TakThreads::AudioThreadScope audio;
        store->retryHeldBackSets();
        history.checkLastSetWins("\"C\"");
    }));
}


// The audio thread's "hhhh" is held back while a reader pins the version it
// needs; it copies the text and asks its size while the reader lets go and
// another thread sets "SSS": each raw read is its own text or the later one,
// never "CC", which both replaced.
TEST(StoreTextSchedule, TheAudioThreadsRawReadsOfATextAreItsOwnOrLater)
{
    expectPasses(explore([](cRun& ioRun) {
        auto store = makeStore();
        const int32_t x = store->create("X", kTypeString);
        holdBackBehindAReader(ioRun, *store, x, "A", "CC", "hhhh");
        ioRun.thread("setter", [&] { store->setString(x, "SSS", -1); });
        ioRun.thread(
            "audio",
            [&] {
                TakThreads::AudioThreadScope audio;
                checkRawReads(ioRun, *store, x, "the audio thread", {"hhhh", "SSS"});
            },
            true);
        ioRun.go();
    }));
}

// A reader copies a text and asks its size while another thread's set
// replaces it and frees the version it was in: each raw read is of the old
// text or the new one, from a version it pinned, never from bytes the set
// clears meanwhile.
TEST(StoreTextSchedule, ARawReadOfATextNeverReadsTheVersionASetFrees)
{
    expectPasses(explore([](cRun& ioRun) {
        auto store = makeStore();
        const int32_t x = store->create("X", kTypeString);
        store->setString(x, "CC", -1);
        ioRun.thread("reader", [&] { checkRawReads(ioRun, *store, x, "the reader", {"CC", "SSS"}); });
        ioRun.thread("setter", [&] { store->setString(x, "SSS", -1); });
        ioRun.go();
    }));
}

// A host's change of a text may come in a no-wait scope on a thread that is
// not the audio thread. Only the audio thread reads and lands what the
// held-back table holds, so the text is not held back: it waits for the
// version a reader still holds, takes effect, and the host reads it back.
TEST(StoreTextSchedule, AHostsTextOffTheAudioThreadWaitsForItsVersionAndReadsBack)
{
    expectPasses(explore([](cRun& ioRun) {
        auto store = makeStore();
        const int32_t x = store->create("X", kTypeString);
        showBehindAReader(ioRun, *store, x, "A", "C");
        cHistory history(ioRun, *store, x, eKinds::kTexts);
        ioRun.thread("host", [&] {
            TakThreads::NoWaitScope noWait;
            history.set(0, "\"h\"", [&] { store->setString(x, "h", -1); });
            history.read(0);
            ioRun.check(cStoreTestAccess::heldBackCount(*store) == 0, "the host's text is held back");
        });
        ioRun.go();
        history.checkLastSetWins("\"C\"");
    }));
}

// A thread that stands in for the audio thread (a host's call that lands what
// the audio thread held back while no block runs) may be marked as an audio
// thread while the audio thread still runs: it retries while the audio thread
// holds a text back behind a reader, who lets go meanwhile. The table is
// one thread's at a time, and each finds its entries as the other left them;
// a set that finds the table taken waits for its version instead. No text is
// lost: after a last retry the object shows the audio thread's.
TEST(StoreTextSchedule, AThreadStandingInForTheAudioThreadFindsItsTableAsItWasLeft)
{
    expectPasses(explore([](cRun& ioRun) {
        auto store = makeStore();
        const int32_t x = store->create("X", kTypeString);
        showBehindAReader(ioRun, *store, x, "A", "C");
        ioRun.thread("audio", [&] {
            TakThreads::AudioThreadScope audio;
            store->setString(x, "h", -1);
        });
        ioRun.thread("stand-in", [&] {
            TakThreads::AudioThreadScope standIn;
            store->retryHeldBackSets();
        });
        ioRun.go();
        TakThreads::AudioThreadScope audio;
        ioRun.check(store->retryHeldBackSets() == 0, "a text is still held back");
        ioRun.check(textOf(*store, x) == "h", "the object ends on \"" + textOf(*store, x) + "\"");
    }));
}

// A reader reads a text twice while another thread sets it twice. Between
// its read of the state and its pin, the version it read may have been
// retired, claimed and filled again by the second set, not yet published: a
// pin kept there would read that text before it takes effect, and the next
// read the older one still shown. So the reads follow the sets' order.
TEST(StoreTextSchedule, AReaderOfATextNeverGoesBackToAnOlderOne)
{
    expectPasses(explore([](cRun& ioRun) {
        auto store = makeStore();
        const int32_t x = store->create("X", kTypeString);
        store->setString(x, "0", -1);
        ioRun.thread("setter", [&] {
            store->setString(x, "1", -1);
            store->setString(x, "2", -1);
        });
        ioRun.thread("reader", [&] {
            const std::string first = textOf(*store, x);
            const std::string second = textOf(*store, x);
            ioRun.check(second >= first, "the reader reads \"" + second + "\" after \"" + first + "\"");
        });
        ioRun.go();
    }));
}
