// The model sync inside a script connection: the script methods that reach
// it, how its failures reach scripts and owners, and the audio engine's drive.
#include "../ScriptingTestSupport.h"

#include "AllocCounter.h"
#include "RelationTestSupport.h"

#include <string>
#include <vector>

namespace {

using RelationTest::hexWord;

// Runs relations through a live script connection: a spec text names objects by hexadecimal id,
// hooking the string object that holds it makes the model sync parse it, and later notifications
// or flushes carry values along the relations. The objects must exist before a text is built,
// because the text contains their ids. RelationScript leaves writing and hooking the text to each
// test, while EngineDrive hooks a noise relation in its SetUp. Failures are followed to three
// places: the script's error text, the exception an owner catches, and the trace.
class RelationScript : public ScriptingTest::cConnectionFixture
{
protected:
    void SetUp() override
    {
        cConnectionFixture::SetUp();
        fA = fStore->create("A", Model::kTypeFloat);
        fT = fStore->create("T", Model::kTypeFloat);
        fSpec = fStore->create("Spec", Model::kTypeString);
    }
    // The closing blank is part of the last operand, so texts can be joined directly. With ids 10
    // and 11 this gives "c A B ".
    std::string copyText() { return "c " + hexWord(fA) + " " + hexWord(fT) + " "; }
    std::string hookCall(int32_t iId) { return "cpp:createRelationSpecParam(" + std::to_string(iId) + ")"; }

    int32_t fA = -1;
    int32_t fT = -1;
    int32_t fSpec = -1;
};

TEST_F(RelationScript, CreateRelationSpecParamChecksItsArguments)
{
    for (const char* call : {"cpp:createRelationSpecParam()", "cpp:createRelationSpecParam('Spec')",
                             "cpp:createRelationSpecParam(1, 2)", "cpp:createRelationSpecParam(nil)"})
    {
        const std::string error = scriptError(call);
        EXPECT_NE(error.find("createRelationSpecParam() Bad parameters!"), std::string::npos) << call << ": " << error;
    }
    // A rejected call must not use up a slot.
    EXPECT_EQ(connection().getModelSync().getRelationSpec(0).fSpecId, -1);
}

TEST_F(RelationScript, HookedSpecsFollowThroughSendNotifications)
{
    fStore->setString(fSpec, copyText().c_str(), -1);
    EXPECT_EQ(scriptError(hookCall(fSpec)), "");
    // Hooking parses at once; no notification has been sent yet.
    EXPECT_EQ(connection().getModelSync().getRelationSpec(0).getCount(), 1);

    fStore->setFloat(fA, 0.25f);
    fLua->sendNotifications(0.0f, true);
    EXPECT_EQ(fStore->getFloat(fT), 0.25f);

    // A script may run the sync itself; a fractional id is truncated.
    EXPECT_EQ(scriptError("cpp:set('A', 0.5) cpp:flushModelSync(1, 2)"), "");
    EXPECT_EQ(fStore->getFloat(fT), 0.5f);
    EXPECT_EQ(scriptError("cpp:createRelationSpecParam(" + std::to_string(fSpec) + ".7)"), "");
    // With id 5 the script passes 5.7, which becomes 5 again. That object already holds slot 0,
    // and hooking it twice takes no second slot.
    EXPECT_EQ(connection().getModelSync().getRelationSpec(1).fSpecId, -1);
}

TEST_F(RelationScript, ParseFailuresReachTheScriptWithTheirMessage)
{
    // The second relation stops after its first operand without the closing blank. The first one
    // is complete by then, which is why the count below is still 1.
    fStore->setString(fSpec, (copyText() + "c 1").c_str(), -1);
    const std::string error = scriptError(hookCall(fSpec));
    EXPECT_NE(error.find("Expected space at LuaWithModel:"), std::string::npos) << error;
    EXPECT_NE(error.find(", spec=" + copyText() + "c 1"), std::string::npos) << error;
    EXPECT_EQ(connection().getModelSync().getRelationSpec(0).getCount(), 1);

    // Plain-text failures carry no message across the script boundary.
    for (int32_t slot = 1; slot < cModelSync::kMaxRelationSpecs; ++slot)
        EXPECT_EQ(scriptError(hookCall(fStore->create(("S" + std::to_string(slot)).c_str(), Model::kTypeString))), "");
    // Slot 0 belongs to fSpec despite its failed parse, and the loop took the others up to
    // kMaxRelationSpecs - 1, so this hook finds none free.
    const int32_t extra = fStore->create("S16", Model::kTypeString);
    EXPECT_NE(scriptError(hookCall(extra)).find("Lua sendNotifications exception (...)"), std::string::npos);
    // The script only gets a general text; the actual reason is in the trace.
    EXPECT_TRUE(fTrace.contains("hookRelationSpecParam() NO MORE SLOTS fRelationSpecs"));
}

TEST_F(RelationScript, OwnersSeeSyncFailuresAsExceptions)
{
    const int32_t one = fStore->create("One", Model::kTypeFloat);
    fStore->setFloat(one, 1.0f);
    // The two relations form a ring: A leads to T, and T with One leads back to A, so a change of
    // A never settles.
    const std::string loop = copyText() + "a " + hexWord(fT) + " " + hexWord(one) + " " + hexWord(fA) + " ";
    fStore->setString(fSpec, loop.c_str(), -1);
    connection().getModelSync().hookRelationSpecParam(fSpec);
    fStore->setFloat(fA, 2.0f);
    try
    {
        fLua->sendNotifications(0.0f, true);
        FAIL() << "no failure";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "Lua sendNotifications exception (...)");
    }
    EXPECT_TRUE(fTrace.contains("cModelSync::doSync() stuck in loop?"));

    // A flush from a script: the wrapper's text for a plain-text failure.
    fStore->setFloat(fA, 5.0f);
    EXPECT_NE(scriptError("cpp:flushModelSync()").find("Unknown exception caught by wrapper."), std::string::npos);
}

// The audio engine drives its connection with its batch rate (sample rate /
// 64) and steps while "ModelSyncDriveEnable" is 1; every other owner passes 0.
class EngineDrive : public RelationScript
{
protected:
    void SetUp() override
    {
        RelationScript::SetUp();
        for (const char* name : {"Gain", "Chaos", "Smooth", "Decay"})
            fIds.push_back(fStore->create(name, Model::kTypeFloat));
        fStore->setFloat(fIds[0], 1.0f);
        // The target comes first, then the four sources in the order of fIds, then the reset word.
        std::string text = "N " + hexWord(fT);
        for (int32_t id : fIds)
            text += " " + hexWord(id);
        // A negative reset word means no reset object.
        text += " FFFF0000 ";
        fStore->setString(fSpec, text.c_str(), -1);
        connection().getModelSync().hookRelationSpecParam(fSpec);
    }
    std::vector<int32_t> fIds;
    // 0.015625 is exactly 1/64, so the rate is 689.0625 batches per second.
    const float fBatchRate = 44100.0f * 0.015625f;
};

TEST_F(EngineDrive, NoiseMovesOnlyAtTheBatchRateWithSteppingOn)
{
    // A rate without stepping leaves the noise still, and so does stepping with rate 0 below. Both
    // are needed together.
    fLua->sendNotifications(fBatchRate, false);
    EXPECT_EQ(fStore->getFloat(fT), 0.0f);
    fLua->sendNotifications(0.0f, true); // instance, GUI and MIDI owners
    EXPECT_EQ(fStore->getFloat(fT), 0.0f);
    EXPECT_EQ(scriptError("cpp:flushModelSync()"), "");
    EXPECT_EQ(fStore->getFloat(fT), 0.0f);

    fLua->sendNotifications(fBatchRate, true);
    const float first = fStore->getFloat(fT);
    EXPECT_GT(first, 0.0f);
    fLua->sendNotifications(fBatchRate, true);
    // No model value was set between the two calls, so the change comes from the noise stepping
    // once more.
    EXPECT_NE(fStore->getFloat(fT), first);
}

TEST_F(EngineDrive, DrivingTheSyncAllocatesNothing)
{
    // One batch runs before counting starts, so that allocations made only on the first step stay
    // out of the count.
    fLua->sendNotifications(fBatchRate, true);
    PevrelTest::AllocationScope scope;
    for (int batch = 0; batch < 100; ++batch)
    {
        // Chaos cycles through 0, 0.1, 0.2 and 0.3, so consecutive batches differ and each brings
        // the sync a change to handle.
        fStore->setFloat(fIds[1], static_cast<float>(batch % 4) * 0.1f); // chaos: new coefficients
        fLua->sendNotifications(fBatchRate, true);
    }
    EXPECT_EQ(scope.count(), 0u);
}

} // namespace
