/*
 * Runs Lua scripts as MIDI blocks and checks the events they push, how their failures are reported
 * and the arena their memory comes from. Most tests build a block with makeScript, send it batches
 * through run and compare the result as text: time, status in hex, then two data bytes in decimal.
 * A failure while a batch runs goes to the hand-off that takeAlert empties, while one during
 * script start goes to the presenter at once, so tests look at both. The last test repeats the
 * batch case with an engine's own hand-off.
 */
#include <gtest/gtest.h>

#include <lua.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "../../audio/BlockMidiProcessing/MidiTestSupport.h"
#include "Audio/LuaMidiProcessor.h"
#include "EngineTestSupport.h"
#include "LogUtils/Trace.h"
#include "Scripting/Binding/LuaArena.h"
#include "Scripting/Binding/LuaState.h"
#include "System/Alert.h"

namespace {

using MidiTest::eventsText;
using MidiTest::midi;

/// The MIDI graph with the scripted processor registered, a hand-off of the
/// test's own in every construct record and an alert box that records.
class LuaMidiProcessorTest : public MidiTest::MidiGraph
{
protected:
    void SetUp() override
    {
        MidiGraph::SetUp();
        Block::registerScriptedMidiBlocks(fFactory);
        TraceDetail::setTraceConsole(&fSilentConsole);
        fPresenter = std::make_shared<EngineTest::cRecordingPresenter>();
        // Installed before any script is made, since a script that fails at its start raises its
        // alert during creation.
        setAlertPresenter(fPresenter);
        fSource = midiSource("src");
    }
    void TearDown() override
    {
        setAlertPresenter(nullptr);
        TraceDetail::setTraceConsole(nullptr);
    }

    // Block names are fixed, so a test that makes several scripts replaces fRoot and then fSource
    // before each call.
    std::shared_ptr<Block::cLuaMidiProcessor> makeScript(const std::string& iScript)
    {
        Block::cConstructInfo record = info("lua", "cLuaMidiProcessor", iScript, "Lm_");
        // Set before create, because the block takes its hand-off from the construct record.
        record.fPendingAlert = fAlert;
        auto block = std::dynamic_pointer_cast<Block::cLuaMidiProcessor>(fFactory.create(record));
        EXPECT_NE(block, nullptr);
        fRoot->addBlock("lua", block);
        fRoot->connect("src.outMidi", "lua.inMidi");
        block->prepare(48000.0f);
        return block;
    }

    std::vector<PlugWrap::cMidiEvent> run(Block::cLuaMidiProcessor& ioBlock,
                                          const std::vector<PlugWrap::cMidiEvent>& iInput)
    {
        return runBatch(*fSource, ioBlock, iInput);
    }

    /// The text waiting in the hand-off, "" when none.
    std::string takeAlert()
    {
        std::string text;
        // Taking empties the hand-off, so a second call gives "" until something new is posted.
        fAlert->take(text);
        return text;
    }

    TraceDetail::cSilentTraceConsole fSilentConsole;
    std::shared_ptr<EngineTest::cRecordingPresenter> fPresenter;
    std::shared_ptr<cPendingAlert> fAlert = std::make_shared<cPendingAlert>();
    std::shared_ptr<BlockTest::cTestMidiSource> fSource;
};

// Forwards all five values unchanged. It also serves to repair a block whose first script failed.
const char* const kPassThrough = R"(
function process(t, s, d1, d2, x) cpp:proc("pushMidiEvent", t, s, d1, d2, x) end
)";

} // namespace

// Both batches go through one block, so the part after "|" shows what the script kept from the
// first: the counter goes on with 3 and 4 instead of starting at 1.
TEST_F(LuaMidiProcessorTest, ScriptsTransformTheBatchAndKeepTheirGlobals)
{
    struct sScriptCase
    {
        const char* fName;
        const char* fScript;
        const char* fExpected; ///< two batches of the same input
    };
    // Times are held within -1 to 63: -5 gives -1 and 64 gives 63, while 1e12, too large for an
    // int, ends as 0. Data is cut to eight bits before it is checked, so 300 becomes 44 and 383
    // becomes 127. What is then still above 127, as 0xFF or 0x80, drops the event; the 0xC0 event
    // keeps its 255, since that message uses one data byte.
    const sScriptCase kCases[] = {
        {"doubling", R"(function process(t, s, d1, d2, x)
                          cpp:proc("pushMidiEvent", t, s, d1, d2, x)
                          cpp:proc("pushMidiEvent", t, s, d1, d2, x)
                        end)",
         "3 90 60 100, 3 90 60 100, 9 80 60 0, 9 80 60 0|3 90 60 100, 3 90 60 100, 9 80 60 0, 9 80 60 0"},
        {"dropping note-offs, transposing", R"(function process(t, s, d1, d2, x)
                          if s == 0x90 then cpp:proc("pushMidiEvent", t + 1, s, d1 + 12, d2, x) end
                        end)",
         "4 90 72 100|4 90 72 100"},
        {"a counter across batches", R"(n = 0
                        function process(t, s, d1, d2, x)
                          n = n + 1
                          cpp:proc("pushMidiEvent", t, 0xB0, 20, n, 0)
                        end)",
         "3 B0 20 1, 9 B0 20 2|3 B0 20 3, 9 B0 20 4"},
        {"times outside the batch", R"(function process(t, s, d1, d2, x)
                          cpp:proc("pushMidiEvent", -5, s, d1, d2, x)
                          cpp:proc("pushMidiEvent", 64, s, d1, d2, x)
                          cpp:proc("pushMidiEvent", 1e12, s, 300, d2, x)
                        end)",
         "-1 90 60 100, 63 90 60 100, 0 90 44 100, -1 80 60 0, 63 80 60 0, 0 80 44 0|"
         "-1 90 60 100, 63 90 60 100, 0 90 44 100, -1 80 60 0, 63 80 60 0, 0 80 44 0"},
        {"data bytes that are not 7-bit after narrowing", R"(function process(t, s, d1, d2, x)
                          cpp:proc("pushMidiEvent", t, s, d1, 0xFF, x)
                          cpp:proc("pushMidiEvent", t, s, 0x80, d2, x)
                          cpp:proc("pushMidiEvent", t, s, d1, 383, x)
                          cpp:proc("pushMidiEvent", t, 0xC0, d1, 0xFF, x)
                        end)",
         "3 90 60 127, 3 C0 60 255, 9 80 60 127, 9 C0 60 255|3 90 60 127, 3 C0 60 255, 9 80 60 127, 9 C0 60 255"},
    };
    const std::vector<PlugWrap::cMidiEvent> input = {midi(3, 0x90, 60, 100), midi(9, 0x80, 60, 0)};
    for (const sScriptCase& c : kCases)
    {
        SCOPED_TRACE(c.fName);
        // A new root per case keeps the previous script's block and connections out of this one.
        fRoot = BlockTest::makeRoot("in,2,out,2");
        fSource = midiSource("src");
        auto block = makeScript(c.fScript);
        const std::string first = eventsText(run(*block, input));
        const std::string second = eventsText(run(*block, input));
        EXPECT_EQ(first + "|" + second, c.fExpected);
        EXPECT_EQ(takeAlert(), "");
    }
    EXPECT_TRUE(fPresenter->fTexts.empty());
}

TEST_F(LuaMidiProcessorTest, PushMidiEventAppendsExactlyTheEvent)
{
    // An empty script has no process function, which does no harm here: the function is called
    // once per event and this batch has none. The run still matters, as it leaves the finished
    // batch that the pushes below are added to.
    auto block = makeScript("");
    EXPECT_EQ(eventsText(run(*block, {})), "");
    // Pushed outside a batch, natively and from the script (the fast path),
    // the events join the output of the batch that ran last.
    Diluculum::LuaValueList results;
    // The first value repeats the procedure's name; the event's five fields follow it.
    block->proc("pushMidiEvent", {"pushMidiEvent", 10, 144, 60, 100, 7}, results);
    block->getScript()->doString(R"(cpp:proc("pushMidiEvent", 11, 145, 61, 101, 8))", "x");
    // Arguments that are no numbers, or missing, fail as the binding fails.
    EXPECT_THROW(block->getScript()->doString(R"(cpp:proc("pushMidiEvent", "12", 145, 61, 101, 8))", "x"),
                 std::runtime_error);
    // Each refused push must leave no partial event behind, which the count of 2 further down
    // confirms.
    EXPECT_THROW(block->getScript()->doString(R"(cpp:proc("pushMidiEvent", 12, 145))", "x"), std::runtime_error);
    EXPECT_THROW(block->proc("pushMidiEvent", {"pushMidiEvent", 12}, results), std::runtime_error);
    try
    {
        block->proc("pushMidiEvents", {"pushMidiEvents"}, results);
        ADD_FAILURE();
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "No such proc: pushMidiEvents");
    }
    // Asking with the fixture's current tick returns the output of the batch already run,
    // including what was pushed since, rather than starting a new one.
    Block::cMidiEventBatch batch;
    batch.fTick = fTick;
    block->processMidi(Block::kFirstOutputPortId, batch);
    // Stops the test on a wrong count, because the comparison below reads two whole events.
    ASSERT_EQ(batch.fCount, 2);
    const PlugWrap::cMidiEvent expected[] = {{10, 144, 60, 100, 7}, {11, 145, 61, 101, 8}};
    EXPECT_EQ(std::memcmp(batch.fEvents, expected, sizeof(expected)), 0);
    // The next batch starts empty.
    EXPECT_EQ(eventsText(run(*block, {})), "");
}

TEST_F(LuaMidiProcessorTest, FailuresStopTheBatchAndArePostedNotShown)
{
    struct sFailureCase
    {
        const char* fName;
        const char* fScript;
        const char* fOutput;   ///< of a batch of three note-ons
        const char* fMessage;  ///< found in the posted text
    };
    // What was pushed before the failure stays and later events are not run. With notes 60, 61 and
    // 62, an error at 62 leaves two events, while an unknown procedure called after the first push
    // leaves one. The loop around pcall checks that a script cannot catch the runaway stop and
    // carry on.
    const sFailureCase kCases[] = {
        {"no process function", "x = 1", "", "attempt to call a nil value"},
        {"error mid-batch", R"(function process(t, s, d1, d2, x)
                                 if d1 == 62 then error("bad note " .. d1) end
                                 cpp:proc("pushMidiEvent", t, s, d1, d2, x)
                               end)",
         "0 90 60 1, 1 90 61 1", "bad note 62"},
        {"unknown procedure", R"(function process(t, s, d1, d2, x)
                                   cpp:proc("pushMidiEvent", t, s, d1, d2, x)
                                   cpp:proc("pushMidiEvents", t, s, d1, d2, x)
                                 end)",
         "0 90 60 1", "No such proc: pushMidiEvents"},
        {"wrong kind of argument", R"(function process() cpp:proc("pushMidiEvent", "soon", 144, 1, 2, 0) end)", "",
         "Type mismatch"},
        {"runaway loop", "function process() while true do end end", "", Block::cLuaMidiProcessor::kRunawayMessage},
        {"runaway loop inside protected calls",
         "function process() while true do pcall(function() while true do end end) end end", "",
         Block::cLuaMidiProcessor::kRunawayMessage},
        {"arena exhausted", R"(function process() big = string.rep("x", 8 * 1024 * 1024) end)",
         "", "not enough memory"},
    };
    const std::vector<PlugWrap::cMidiEvent> input = {midi(0, 0x90, 60, 1), midi(1, 0x90, 61, 1),
                                                     midi(2, 0x90, 62, 1)};
    for (const sFailureCase& c : kCases)
    {
        SCOPED_TRACE(c.fName);
        fRoot = BlockTest::makeRoot("in,2,out,2");
        fSource = midiSource("src");
        auto block = makeScript(c.fScript);
        EXPECT_EQ(eventsText(run(*block, input)), c.fOutput);
        // Counts batches, not events: the first failing event ends the batch, so three note-ons
        // add one.
        EXPECT_EQ(block->getFailedBatches(), 1);
        const std::string posted = takeAlert();
        // A search limited to position 0 makes this a test for the beginning of the text.
        EXPECT_EQ(posted.rfind("cLuaMidiProcessor process exception: lua  ", 0), 0u) << posted;
        EXPECT_NE(posted.find(c.fMessage), std::string::npos) << posted;
        // The same failure in the next batch is not posted again.
        EXPECT_EQ(eventsText(run(*block, input)), c.fOutput);
        // The counter goes on although nothing is posted, so repeated failures can still be seen
        // there.
        EXPECT_EQ(block->getFailedBatches(), 2);
        EXPECT_EQ(takeAlert(), "") << posted;
    }
    // Nothing was shown from the audio path.
    EXPECT_TRUE(fPresenter->fTexts.empty());
}

TEST_F(LuaMidiProcessorTest, AScriptRecoversOnceItsArenaIsFreeAgain)
{
    // The flag is cleared before the memory is used up, so the second batch skips the loop. The
    // strings double from 32 bytes and would reach 8 MiB at i = 19, a size the arena refuses even
    // alone. The inner t hides the time within the if block only, so the final push still sends 5.
    auto block = makeScript(R"(
        hungry = true
        function process(t, s, d1, d2, x)
          if hungry then
            hungry = false
            local t = {}
            for i = 1, 20 do t[i] = string.rep("x", 2 ^ i * 16) end
          end
          cpp:proc("pushMidiEvent", t, s, d1, d2, x)
        end)");
    EXPECT_EQ(eventsText(run(*block, {midi(5, 0x90, 60, 1)})), "");
    const std::string posted = takeAlert();
    EXPECT_NE(posted.find("not enough memory"), std::string::npos) << posted;
    // The table was local to the failed call, so nothing refers to its strings any more and their
    // memory can be used again.
    EXPECT_EQ(eventsText(run(*block, {midi(5, 0x90, 60, 1)})), "5 90 60 1");
    EXPECT_LE(block->getArena()->getPeakBytes(), block->getArena()->getCapacity());
}

TEST_F(LuaMidiProcessorTest, TheScriptStateLivesInTheArena)
{
    auto block = makeScript(kPassThrough);
    lua_State* state = block->getScript()->getLuaState()->getState();
    void* userData = nullptr;
    lua_Alloc allocator = &Diluculum::cLuaArena::allocate;
    // Both halves must match: the function shows that Lua allocates through an arena, the user
    // data that it is this block's arena.
    EXPECT_TRUE(lua_getallocf(state, &userData) == allocator);
    EXPECT_EQ(userData, block->getArena());
    const std::size_t before = block->getArena()->getUsedBytes();
    // Held in a global, the string cannot be collected before the arena is measured.
    block->getScript()->doString("big = string.rep('x', 100000)", "x");
    EXPECT_GE(block->getArena()->getUsedBytes(), before + 100000);
}

// Creation must succeed even if the script cannot start, so that a corrected script can be loaded
// into the same block later.
TEST_F(LuaMidiProcessorTest, AFailingScriptStillMakesTheBlockAndShowsWhy)
{
    struct sInitCase
    {
        const char* fName;
        const char* fScript;
        const char* fText;
    };
    const sInitCase kCases[] = {
        {"syntax error", "function process(", "cLuaMidiProcessor script init exception: Lua doString exception: "},
        {"runaway start", "while true do end", Block::cLuaMidiProcessor::kRunawayMessage},
        {"memory", "big = string.rep('x', 8 * 1024 * 1024)",
         "cLuaMidiProcessor script init exception: Lua doString exception: not enough memory"},
    };
    for (const sInitCase& c : kCases)
    {
        SCOPED_TRACE(c.fName);
        // The presenter is shared by the cases, so old texts would spoil the count of one below.
        fPresenter->fTexts.clear();
        fRoot = BlockTest::makeRoot("in,2,out,2");
        fSource = midiSource("src");
        auto block = makeScript(c.fScript);
        ASSERT_EQ(fPresenter->fTexts.size(), 1u);
        EXPECT_NE(fPresenter->fTexts[0].find(c.fText), std::string::npos) << fPresenter->fTexts[0];
        // The opening of the alert depends on the kind of failure: the flag is true for the memory
        // case and false for the other two.
        EXPECT_EQ(fPresenter->fTexts[0].rfind(getFatalErrorText(std::string(c.fName) == "memory"), 0), 0u);
        // Defines process in the Lua state that just failed, which shows that the state survives a
        // syntax error, a stopped loop and a refused allocation.
        block->getScript()->doString(kPassThrough, "fix");
        EXPECT_EQ(eventsText(run(*block, {midi(1, 0x90, 1, 1)})), "1 90 1 1");
    }
}

namespace {
using LuaMidiEngine = EngineTest::EngineFixture;
}

// The engine hands its own hand-off to the blocks it makes; the message
// thread shows a posted failure once.
TEST_F(LuaMidiEngine, ScriptedMidiFailuresReachTheEnginesAlert)
{
    // The script "x = 1" loads without error but defines no process, so the block fails as soon as
    // it gets an event.
    writeBoot(R"(cpp:proc("createBlock", "lua", "cLuaMidiProcessor", "x = 1", "Lm_"))");
    boot();
    auto block = std::dynamic_pointer_cast<Block::cLuaMidiProcessor>(fEngine->getRoot()->asConstruct()->getBlock("lua"));
    ASSERT_NE(block, nullptr);
    // Compares the pointers: block and engine must share one hand-off, or the engine would never
    // find what the block posts.
    EXPECT_EQ(block->getPendingAlert(), fEngine->getPendingAlert());
    PlugWrap::cMidiEvent event = {1, 0x90, 60, 1, 0};
    Block::cMidiEventBatch batch;
    // The batch points at the local event, which therefore has to outlive both calls.
    batch.fEvents = &event;
    batch.fCount = 1;
    // Both calls fail in the same way but the second posts nothing new, so showPendingAlert finds
    // one text and then none.
    block->processMidiFilter(batch);
    block->processMidiFilter(batch);
    // Still empty after two failures: the text reaches the presenter through showPendingAlert, not
    // from the processing call.
    EXPECT_TRUE(fPresenter->fTexts.empty());
    EXPECT_TRUE(fEngine->showPendingAlert());
    EXPECT_FALSE(fEngine->showPendingAlert());
    ASSERT_EQ(fPresenter->fTexts.size(), 1u);
    EXPECT_NE(fPresenter->fTexts[0].find("cLuaMidiProcessor process exception: lua  "), std::string::npos);
}
