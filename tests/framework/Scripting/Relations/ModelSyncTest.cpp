// The model sync: spec slots, the delivery loop and its limit, failures in
// a pass, the noise step, and the real-time path.
#include "RelationTestSupport.h"

#include "AllocCounter.h"
#include "Scripting/Relations/RelationNoise.h"

#include <string>

namespace {

using RelationTest::cSyncFixture;

constexpr float kBatchRate = 689.0625f;

class ModelSync : public cSyncFixture
{
};

TEST_F(ModelSync, HookingTheSameObjectTwiceKeepsOneSlotAndDoesNotReparse)
{
    hookSpec(spec("c A T"));
    setSpecText(spec("c B T")); // queued, not yet delivered
    hook();
    EXPECT_EQ(handler(0).getRelation(0).fSource, id("A"));
    EXPECT_EQ(handler(1).fSpecId, -1);
    fSync->doSync(0.0f, false);
    EXPECT_EQ(handler(0).getRelation(0).fSource, id("B"));
}

TEST_F(ModelSync, SixteenSpecSlots)
{
    int32_t specs[cModelSync::kMaxRelationSpecs + 1];
    for (int32_t& object : specs)
        object = fStore->create(("Spec" + std::to_string(&object - specs)).c_str(), Model::kTypeString);
    for (int32_t slot = 0; slot < cModelSync::kMaxRelationSpecs; ++slot)
    {
        fStore->setString(specs[slot], spec(slot % 2 ? "c A T" : "c B L").c_str(), -1);
        fSync->hookRelationSpecParam(specs[slot]);
        EXPECT_EQ(handler(slot).fSpecId, specs[slot]);
        EXPECT_EQ(handler(slot).getCount(), 1);
    }
    try
    {
        fSync->hookRelationSpecParam(specs[cModelSync::kMaxRelationSpecs]);
        FAIL() << "a seventeenth spec was hooked";
    }
    catch (const char* text)
    {
        EXPECT_STREQ(text, "hookRelationSpecParam() NO MORE SLOTS fRelationSpecs");
    }
    fSync->hookRelationSpecParam(specs[3]); // hooked before: fine
    set("A", 0.5f);
    fSync->doSync(0.0f, false);
    EXPECT_EQ(value("T"), 0.5f);
}

TEST_F(ModelSync, HookingAnUnknownObjectTakesNoSlot)
{
    EXPECT_THROW(fSync->hookRelationSpecParam(4000), std::runtime_error);
    EXPECT_EQ(handler(0).fSpecId, -1);
}

TEST_F(ModelSync, RunawayFeedbackStopsAfterSixteenPasses)
{
    // A follows B + 1 and B follows A: every pass changes something again.
    hookSpec(spec("c A B | a B One A"));
    set("A", 1.0f);
    try
    {
        fSync->doSync(0.0f, false);
        FAIL() << "the loop was not stopped";
    }
    catch (const char* text)
    {
        EXPECT_STREQ(text, "cModelSync::doSync() stuck in loop?");
    }
    // Undelivered changes wait for a later call, which still loops.
    EXPECT_THROW(fSync->doSync(0.0f, false), const char*);
}

TEST_F(ModelSync, DirectFeedbackIsCutInsteadOfRecursingWithoutEnd)
{
    // Direct relations run inside setFloat: A = A + 1 would call itself until
    // A stops changing (2^24) and overflow the stack long before.
    hookSpec(spec("Da A One A | Dc A T | c A L"));
    set("A", 0.5f);
    const float cut = value("A");
    EXPECT_GE(cut, 1.5f);
    EXPECT_LE(cut, 64.5f);
    EXPECT_EQ(value("T"), cut);

    // Queued relations and later direct changes still run.
    fSync->doSync(0.0f, false);
    EXPECT_EQ(value("L"), value("A"));
    set("One", 0.0f);
    set("A", 5.0f);
    EXPECT_EQ(value("T"), 5.0f);
}

TEST_F(ModelSync, DirectFeedbackThatFansOutIsCutToo)
{
    // A feeds A and B, B feeds A: every level doubles the work, so a depth
    // limit alone would run 2^32 evaluations inside this one set.
    hookSpec(spec("Da A One A | Da A One B | Da B One A"));
    set("A", 0.5f);
    EXPECT_GT(value("A"), 1.5f);
    EXPECT_GT(value("B"), 1.5f);
    // The next outermost change gets the whole budget again.
    set("One", 0.0f);
    set("A", 7.0f);
    EXPECT_EQ(value("B"), 7.0f);
}

TEST_F(ModelSync, FeedbackThatSettlesEndsOnAQuietPass)
{
    hookSpec(spec("c A B | c B A | f A #0 #10 T #0 #1 #0.5"));
    set("A", 3.0f);
    fSync->doSync(0.0f, false);
    EXPECT_EQ(value("B"), 3.0f);
    EXPECT_FLOAT_EQ(value("T"), 0.3f);
    EXPECT_EQ(deliverOnce(), 0);
}

TEST_F(ModelSync, AFailingPassLeavesLaterChangesQueued)
{
    hookSpec(spec("c A T"));
    const int32_t broken = fStore->create("Broken", Model::kTypeString);
    fSync->hookRelationSpecParam(broken);

    fStore->setString(broken, "Y ", -1); // fails when parsed
    set("A", 0.75f);                     // queued behind it
    EXPECT_THROW(fSync->doSync(0.0f, false), std::string);
    EXPECT_EQ(value("T"), 0.0f);
    fSync->doSync(0.0f, false);
    EXPECT_EQ(value("T"), 0.75f);
}

TEST_F(ModelSync, UnboundSyncDoesNothing)
{
    cModelSync* idle = new cModelSync();
    EXPECT_NO_THROW(idle->doSync(kBatchRate, true));
    delete idle;
}

// The noise relation's first value, computed the way the generator does.
float firstNoise(int32_t iSeed, float iGain, float iChaos, float iSmooth, float iDecay, bool iBipolar)
{
    cRelationNoise noise{};
    InitRelationNoise(noise, iSeed);
    SetupRelationNoise(noise, iGain, iChaos, iSmooth, iDecay, iBipolar, kBatchRate);
    return 16.0f * NextRelationNoise(noise);
}

class ModelSyncNoise : public cSyncFixture
{
protected:
    void SetUp() override
    {
        cSyncFixture::SetUp();
        set("Gain", 1.0f);
    }
};

TEST_F(ModelSyncNoise, StepsOnlyWhenAskedAndWithARate)
{
    hookSpec(spec("c A L | N T Gain Chaos Smooth Decay #-1"));
    fSync->doSync(kBatchRate, false);
    EXPECT_EQ(value("T"), 0.0f);
    fSync->doSync(0.0f, true); // no rate: the coefficients would divide by zero
    EXPECT_EQ(value("T"), 0.0f);
    fSync->doSync(-5.0f, true);
    EXPECT_EQ(value("T"), 0.0f);

    fSync->doSync(kBatchRate, true);
    // Seed = the relation's index (1), chaos/smooth/decay 0: 16 x 0.0625 x f.
    EXPECT_EQ(value("T"), firstNoise(1, 1.0f, 0.0f, 0.0f, 0.0f, false));
    const float first = value("T");
    fSync->doSync(kBatchRate, true);
    EXPECT_NE(value("T"), first);
    EXPECT_GE(value("T"), 0.0f);
    EXPECT_LE(value("T"), 16.0f);
}

TEST_F(ModelSyncNoise, EqualIndexesInDifferentSpecsGiveEqualSequences)
{
    const int32_t other = fStore->create("Other", Model::kTypeString);
    hookSpec(spec("O L Gain Chaos Smooth Decay #-1"));
    fStore->setString(other, spec("O R Gain Chaos Smooth Decay #-1").c_str(), -1);
    fSync->hookRelationSpecParam(other);
    set("Chaos", 0.2f);
    set("Smooth", 0.1f);
    fSync->doSync(0.0f, false);
    for (int step = 0; step < 20; ++step)
    {
        fSync->doSync(kBatchRate, true);
        ASSERT_EQ(value("L"), value("R")) << step;
    }
    EXPECT_EQ(firstNoise(0, 1.0f, 0.2f, 0.1f, 0.0f, true), firstNoise(0, 1.0f, 0.2f, 0.1f, 0.0f, true));
}

TEST_F(ModelSyncNoise, ResetObjectReseedsAndSourceChangesRecomputeCoefficients)
{
    hookSpec(spec("N T Gain Chaos Smooth Decay Reset"));
    fSync->doSync(kBatchRate, true);
    const float first = value("T");
    EXPECT_EQ(first, firstNoise(0, 1.0f, 0.0f, 0.0f, 0.0f, false));
    fSync->doSync(kBatchRate, true);
    EXPECT_NE(value("T"), first);

    set("Reset", 1.0f);
    fSync->doSync(0.0f, false); // the change marks a reset ...
    fSync->doSync(kBatchRate, true); // ... which the next step performs
    EXPECT_EQ(value("T"), first);

    // A new gain reaches the generator at the next step.
    set("Gain", 0.5f);
    set("Reset", 2.0f);
    fSync->doSync(0.0f, false);
    fSync->doSync(kBatchRate, true);
    EXPECT_EQ(value("T"), firstNoise(0, 0.5f, 0.0f, 0.0f, 0.0f, false));
}

TEST_F(ModelSyncNoise, ImmediateModeMarksTheNoiseForSetUp)
{
    set("Chaos", 0.3f);
    hookSpec("I " + spec("N T Gain Chaos Smooth Decay #-1"));
    EXPECT_EQ(value("T"), 0.0f); // evaluation writes nothing
    fSync->doSync(kBatchRate, true);
    EXPECT_EQ(value("T"), firstNoise(0, 1.0f, 0.3f, 0.0f, 0.0f, false));
}

TEST_F(ModelSync, EvaluationAndNoiseStepAllocateNothing)
{
    // A mix of every kind, twelve at a time, plus noise.
    const int32_t meta = fStore->create("A.meta", Model::kTypeString);
    fStore->setString(meta, "{ 0, 0, 20, 80, 50 }", -1);
    const int32_t named = fStore->create("R.meta", Model::kTypeString);
    fStore->setString(named, "{ 0, 28, 0, 1, 0.5, \"x,0\ny,1\" }", -1);
    std::string text;
    for (int i = 0; i < 8; ++i)
        text += spec("c A T | a A B L | M A B Z T #0.7 #0.5 #0.3 | b A B L Z | X A L R | f A #0 #1 T #1 #5 #0.3 | "
                     "F A T #0 #1 #2 #0.4 #0.6 | k A L | l B L | s A T | t B T | K A T #-60 #6 #0.5 #0.5 | q A T #8 | "
                     "S A L | U B R | DU B R | N L Gain Chaos Smooth Decay Reset | O R Gain Chaos Smooth Decay #-1");
    hookSpec("I " + text);
    ASSERT_EQ(handler().getCount(), 8 * 18);
    fSync->doSync(kBatchRate, true);

    PevrelTest::AllocationScope scope;
    for (int round = 0; round < 50; ++round)
    {
        const float x = static_cast<float>(round) / 50.0f;
        set("A", x);
        set("B", 1.0f - x);
        set("Z", x * 0.5f);
        set("Reset", static_cast<float>(round % 3));
        fSync->doSync(kBatchRate, true);
    }
    EXPECT_EQ(scope.count(), 0u);
}

} // namespace
