// Change hooks with listen-id and slot reuse, and deferred work.
#include "PreludeFixture.h"

namespace PevrelTest {
namespace {

// Gives each test the objects A and B at 0, a list seen and a callback note that joins its
// arguments with slashes, so who was called, in what order and with what can be compared as one
// text.
class PreludeHooksTest : public PreludeTest
{
protected:
    void SetUp() override
    {
        PreludeTest::SetUp();
        // seen and note have to be globals: each run() is a chunk of its own, and a Lua local
        // would be gone by the next one.
        run("fake.add('A', 0) fake.add('B', 0) seen = {} "
            "function note(...) seen[#seen + 1] = table.concat({...}, '/') end");
    }
};

TEST_F(PreludeHooksTest, CallbacksOfOneNameShareItsListenId)
{
    // A hook reference is a pair of listen id and slot. Both callbacks on A share listen id 1 and
    // take slots 1 and 2.
    EXPECT_EQ(run("r1 = onChange('A', note, 'first', 1) return r1"), "{1=1,2=1}");
    EXPECT_EQ(run("r2 = onChange('A', note, 'second') return r2"), "{1=1,2=2}");
    EXPECT_EQ(run("return table.concat(fake.log, ';')"), "onChangeHook(A,1)")
        << "the connection is asked once per name";
    // modelHooks is indexed both ways: number 1 leads to the name A, and A leads to the entry with
    // the callback count 2 and the listen id 1.
    EXPECT_EQ(run("return modelHooks[1] .. ' ' .. modelHooks.A.refCount .. ' ' .. modelHooks.A.id"), "A 2 1");

    run("fake.fire('A')");
    EXPECT_EQ(run("return table.concat(seen, ';')"), "first/1;second");
    EXPECT_EQ(run("return luaModelChange(99)"), "nil") << "an unknown listen id is ignored";

    // Callbacks get their extra arguments back, trailing nils included.
    EXPECT_EQ(run("local n onChange('B', function(...) n = select('#', ...) end, 1, nil, nil) "
                  "fake.fire('B') return n"),
              "3");
}

TEST_F(PreludeHooksTest, EnableHookSwitchesOneCallback)
{
    run("r1 = onChange('A', note, 'first') r2 = onChange('A', note, 'second')");
    run("enableHook(r1, false) fake.fire('A')");
    EXPECT_EQ(run("return table.concat(seen, ';')"), "second");

    // The third argument asks for an immediate call of this one callback; r2 is enabled too, yet
    // adds nothing to seen.
    run("seen = {} enableHook(r1, true, true)");
    EXPECT_EQ(run("return table.concat(seen, ';')"), "first") << "runs at once when asked";
    run("seen = {} enableHook(r2, false, true)");
    EXPECT_EQ(run("return #seen"), "0") << "a disabled callback is not run at once";
    run("fake.fire('A')");
    EXPECT_EQ(run("return table.concat(seen, ';')"), "first");

    // Listen id 42 was not handed out, so no name can be found for it. That ends in an alert, not
    // in a Lua error.
    run("enableHook({ 42, 1 }, true)");
    EXPECT_EQ(run("return fake.alerts[1]"), "onActiveChange() modelName missing for ref42");
}

TEST_F(PreludeHooksTest, UnhookingGivesIdsAndSlotsBack)
{
    run("r1 = onChange('A', note, 'first') r2 = onChange('A', note, 'second')");
    run("onChangeUnhook(r1) fake.fire('A')");
    EXPECT_EQ(run("return table.concat(seen, ';')"), "second");
    // Slot 1 goes to A's own free list and the count drops from 2 to 1. The connection must stay,
    // because r2 still listens through it.
    EXPECT_EQ(run("return modelHooks.A.refCount .. ' ' .. show(modelHooks.A.__freeIds)"), "1 {1=1}");
    EXPECT_EQ(run("return table.concat(fake.log, ';')"), "onChangeHook(A,1)");

    // A freed slot is reused before a new one is made.
    EXPECT_EQ(run("r3 = onChange('A', note, 'third') return r3"), "{1=1,2=1}");
    // This takes the count from 2 to 0. Only the last unhook tells the connection, once, and gives
    // listen id 1 back to the list shared by all names.
    run("onChangeUnhook(r2) onChangeUnhook(r3)");
    EXPECT_EQ(run("return table.concat(fake.log, ';')"), "onChangeHook(A,1);onChangeUnhook(1)");
    EXPECT_EQ(run("return show(modelHooks.__freeIds) .. ' ' .. tostring(modelHooks[1]) .. ' ' .. "
                  "tostring(modelHooks.A.id)"),
              "{1=1} nil nil");
    // Slots 2 and 1 were freed in that order and the last one freed is taken first, which is why
    // the later hook on A gets slot 1.
    EXPECT_EQ(run("return modelHooks.A.__maxCount"), "2") << "the entry keeps its slot allocator";

    // The next hook of any name reuses the listen id.
    EXPECT_EQ(run("return onChange('B', note, 'b')"), "{1=1,2=1}");
    EXPECT_EQ(run("return modelHooks.__maxCount .. ' ' .. modelHooks[1]"), "1 B");
    // A name hooked again takes a fresh listen id.
    EXPECT_EQ(run("return onChange('A', note, 'again')"), "{1=2,2=1}");
}

TEST_F(PreludeHooksTest, BadHooksFailWithoutLeavingState)
{
    EXPECT_EQ(fails("onChange('A', 5)"), "onChange func not a function: A: 5");
    EXPECT_EQ(fails("onChange('Missing', note)"), "OnChange no such param");
    EXPECT_EQ(fails("onChange(nil, note)"), "OnChange no such param");
    // The text joins three values: highest listen id 0, 0 logged calls, and nil for the entry of
    // Missing. The checks must therefore come before any id is allocated.
    EXPECT_EQ(run("return modelHooks.__maxCount .. #fake.log .. tostring(modelHooks.Missing)"), "00nil")
        << "no listen id is used up by a refused hook";

    run("onChangeUnhook({ 7, 1 })");
    EXPECT_EQ(run("return fake.alerts[1]"), "onChangeUnhook() modelName missing for ref7");

    // Unhooking the same reference twice must not free its slot twice.
    run("r1 = onChange('A', note, 'first') r2 = onChange('A', note, 'second') "
        "onChangeUnhook(r1) onChangeUnhook(r1)");
    // If the second unhook counted, the count would reach 0 and cut off r2, and a free list of 1,
    // 1 would hand the same slot to two later callbacks.
    EXPECT_EQ(run("return modelHooks.A.refCount .. ' ' .. show(modelHooks.A.__freeIds)"), "1 {1=1}");
    run("fake.fire('A')");
    EXPECT_EQ(run("return table.concat(seen, ';')"), "second");
}

TEST_F(PreludeHooksTest, Allocators)
{
    EXPECT_EQ(fails("allocateId({})"), "LuaWithModel: __maxCount Expected");
    // __maxCount is the highest number given out so far, so with nothing free the next id is 5 and
    // the field moves up with it.
    EXPECT_EQ(run("local t = { __maxCount = 4 } return allocateId(t) .. ' ' .. t.__maxCount"), "5 5");
    // Free numbers are taken from the end of the list: 3, then 2. With the list empty the count
    // goes from 4 to 5, which gives 325.
    EXPECT_EQ(run("local t = { __maxCount = 4, __freeIds = { 2, 3 } } "
                  "return allocateHookEntry(t) .. allocateHookEntry(t) .. allocateHookEntry(t)"),
              "325");
}

TEST_F(PreludeTest, LaterExecuteRunsWhatWasQueuedBefore)
{
    EXPECT_EQ(run("return laterExecute()"), "0");
    run("order = {} doLater(function() order[#order + 1] = 'a' "
        "doLater(function() order[#order + 1] = 'c' end) end) "
        "doLater(function(...) order[#order + 1] = 'b' .. select('#', ...) end)");
    EXPECT_EQ(run("return #doLaterQueue"), "2");
    // The result is the number of functions run. The one queued by the first function is not
    // counted, as it waits for the next call.
    EXPECT_EQ(run("return laterExecute()"), "2");
    EXPECT_EQ(run("return table.concat(order, ',')"), "a,b0");
    EXPECT_EQ(run("return laterExecute()"), "1") << "queued meanwhile, run by the next call";
    EXPECT_EQ(run("return table.concat(order, ',')"), "a,b0,c");
    EXPECT_EQ(run("return laterExecute()"), "0");
}

TEST_F(PreludeTest, LaterExecuteKeepsTheRestWhenOneFails)
{
    run("order = {} "
        "doLater(function() order[#order + 1] = 'a' doLater(function() order[#order + 1] = 'late' end) end) "
        "doLater(function() error('boom', 0) end) "
        "doLater(function() order[#order + 1] = 'c' end)");
    // The error reaches the caller, but the queue must survive it: c was not reached yet, and late
    // was added by the first function.
    EXPECT_EQ(fails("laterExecute()"), "boom");
    EXPECT_EQ(run("return table.concat(order, ',')"), "a");
    // The failed function is dropped and not tried again. What was left over runs ahead of what
    // was queued meanwhile, so c comes before late.
    EXPECT_EQ(run("return laterExecute()"), "2");
    EXPECT_EQ(run("return table.concat(order, ',')"), "a,c,late");
}

} // namespace
} // namespace PevrelTest
