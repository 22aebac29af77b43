// Every relation kind: what it writes, evaluated right after parsing
// (immediate mode) and again when its sources change.
#include "RelationTestSupport.h"

#include <utility>
#include <vector>

namespace {

using RelationTest::cSyncFixture;

// One row of the kind table. The texts and names are string literals, so the pointers stay valid
// for the whole run, and one row serves both the immediate test and the change test.
struct sKindCase
{
    const char* fRelation;                              // tokens, see cSyncFixture::spec
    std::vector<std::pair<const char*, float>> fInputs; // source values
    std::vector<std::pair<const char*, float>> fOutputs;
    // Absolute tolerance for EXPECT_NEAR. With 0 the result must match the expected float exactly;
    // a small value allows for rounding in the curved and dB laws.
    float fTolerance;
};

const sKindCase kKindCases[] = {
    {"c A T", {{"A", 0.3f}}, {{"T", 0.3f}}, 0.0f},
    {"a A B T", {{"A", 0.25f}, {"B", 0.5f}}, {{"T", 0.75f}}, 0.0f},
    {"m A B T", {{"A", 0.5f}, {"B", 0.4f}}, {{"T", 0.2f}}, 0.0f},
    {"n A B T", {{"A", 0.75f}, {"B", 0.5f}}, {{"T", 0.625f}}, 0.0f},
    {"o A B T", {{"A", 0.75f}, {"B", 0.25f}}, {{"T", 0.375f}}, 0.0f},
    {"p A B T", {{"A", 0.5f}, {"B", 0.25f}}, {{"T", 0.875f}}, 0.0f},
    // Shape 0.5 leaves a source straight; 0.75 bends 0.5 to 0.75.
    {"M A B Z T #0.5 #0.5 #0.5", {{"A", 0.5f}, {"B", 0.5f}, {"Z", 0.5f}}, {{"T", 0.125f}}, 0.0f},
    {"M A B Z T #0.75 #0.5 #0.5", {{"A", 0.5f}, {"B", 0.5f}, {"Z", 0.5f}}, {{"T", 0.1875f}}, 1e-6f},
    // b: the mode in Z picks the row.
    {"b A B T Z", {{"A", 0.8f}, {"B", 0.5f}, {"Z", 0.1f}}, {{"T", 1.0f}}, 0.0f},
    {"b A B T Z", {{"A", 0.8f}, {"B", 0.5f}, {"Z", 0.25f}}, {{"T", 1.0f}}, 0.0f},
    {"b A B T Z", {{"A", 0.8f}, {"B", 0.5f}, {"Z", 0.4f}}, {{"T", 0.4f}}, 1e-6f},
    {"b A B T Z", {{"A", 0.8f}, {"B", 0.5f}, {"Z", 0.5f}}, {{"T", 0.4f}}, 1e-6f},
    {"b A B T Z", {{"A", 0.8f}, {"B", 0.25f}, {"Z", 0.55f}}, {{"T", 0.2f}}, 1e-6f},
    {"b A B T Z", {{"A", 0.2f}, {"B", -0.5f}, {"Z", 0.7f}}, {{"T", 0.0f}}, 0.0f},
    {"b A B T Z", {{"A", 0.2f}, {"B", -0.5f}, {"Z", 0.8f}}, {{"T", -0.3f}}, 1e-6f},
    {"b A B T Z", {{"A", 0.8f}, {"B", 0.5f}, {"Z", 0.88f}}, {{"T", 0.3f}}, 1e-6f},
    {"b A B T Z", {{"A", 0.8f}, {"B", 0.78f}, {"Z", 0.88f}}, {{"T", 0.08f}}, 1e-6f},
    {"b A B T Z", {{"A", 0.8f}, {"B", -0.5f}, {"Z", 0.93f}}, {{"T", 0.4f}}, 1e-6f},
    {"b A B T Z", {{"A", 0.8f}, {"B", 0.5f}, {"Z", 1.0f}}, {{"T", 0.3f}}, 1e-6f},
    {"b A B T Z", {{"A", 0.2f}, {"B", 0.5f}, {"Z", 1.0f}}, {{"T", 0.0f}}, 0.0f},
    // X: two targets.
    {"X A L R", {{"A", 0.5f}}, {{"L", 1.0f}, {"R", 1.0f}}, 0.0f},
    {"X A L R", {{"A", 0.0f}}, {{"L", 1.0f}, {"R", 0.0f}}, 0.0f},
    {"X A L R", {{"A", 1.0f}}, {{"L", 0.0f}, {"R", 1.0f}}, 0.0f},
    {"X A L R", {{"A", 0.25f}}, {{"L", 1.0f}, {"R", 0.5f}}, 0.0f},
    // f: input range to output range, clamped; an empty input range gives 0 or 1.
    {"f A #0 #1 T #10 #20 #0.5", {{"A", 0.5f}}, {{"T", 15.0f}}, 0.0f},
    {"f A #0 #1 T #10 #20 #0.5", {{"A", 2.0f}}, {{"T", 20.0f}}, 0.0f},
    {"f A #0 #1 T #-1 #1 #0.75", {{"A", 0.5f}}, {{"T", 0.5f}}, 1e-6f},
    {"f A #0.5 #0.5 T #10 #20 #0.5", {{"A", 0.7f}}, {{"T", 20.0f}}, 0.0f},
    {"f A #0.5 #0.5 T #10 #20 #0.5", {{"A", 0.2f}}, {{"T", 10.0f}}, 0.0f},
    {"f A #0.5 #0.5 T #10 #20 #0.5", {{"A", 0.5f}}, {{"T", 10.0f}}, 0.0f},
    // F: three points, A not clamped.
    {"F A T #0 #10 #100 #0.5 #0.5", {{"A", 0.25f}}, {{"T", 5.0f}}, 0.0f},
    {"F A T #0 #10 #100 #0.5 #0.5", {{"A", 0.75f}}, {{"T", 55.0f}}, 0.0f},
    {"F A T #0 #10 #100 #0.5 #0.5", {{"A", 1.5f}}, {{"T", 190.0f}}, 0.0f},
    {"F A T #0 #10 #100 #0.75 #0.5", {{"A", 0.25f}}, {{"T", 7.5f}}, 1e-5f},
    // The fader laws and their inverses.
    {"k A T", {{"A", 0.5f}}, {{"T", 1.0f}}, 1e-6f},
    {"k A T", {{"A", 0.001f}}, {{"T", 0.0f}}, 0.0f},
    {"l A T", {{"A", 1.0f}}, {{"T", 0.5f}}, 1e-6f},
    {"l A T", {{"A", 1e-12f}}, {{"T", 0.0f}}, 0.0f},
    {"s A T", {{"A", 1.0f}}, {{"T", 3.1622777f}}, 1e-5f},
    {"t A T", {{"A", 1.0f}}, {{"T", 0.75798f}}, 1e-5f},
    {"t A T", {{"A", 1e-8f}}, {{"T", 0.0f}}, 0.0f},
    // K: lo dB at 0, 0 dB at the middle, hi dB at 1.
    {"K A T #-60 #12 #0.5 #0.5", {{"A", 0.5f}}, {{"T", 1.0f}}, 0.0f},
    {"K A T #-60 #12 #0.5 #0.5", {{"A", 0.0f}}, {{"T", 0.001f}}, 1e-7f},
    {"K A T #-60 #12 #0.5 #0.5", {{"A", 1.0f}}, {{"T", 3.9810717f}}, 1e-5f},
    {"K A T #-20 #12 #0.5 #0.5", {{"A", 0.25f}}, {{"T", 0.31622777f}}, 1e-6f},
    // q: rounding to steps.
    {"q A T #8", {{"A", 0.3f}}, {{"T", 2.0f}}, 0.0f},
    {"q A T #0.25", {{"A", 2.6f}}, {{"T", 0.75f}}, 0.0f},
    {"q A T #1", {{"A", -1.2f}}, {{"T", 0.0f}}, 0.0f},
    {"q A T #1", {{"A", 2.5f}}, {{"T", 3.0f}}, 0.0f},
};

// Both table tests use the same three steps: set the sources, put a marker in the targets, then
// compare after the evaluation under test.
class RelationKinds : public cSyncFixture
{
protected:
    void setInputs(const sKindCase& iCase)
    {
        for (const auto& [name, v] : iCase.fInputs)
            set(name, v);
    }
    // The message carries the relation text, the phase and the target, because one test loops over
    // the whole table and the failing source line alone would not identify the row.
    void expectOutputs(const sKindCase& iCase, const char* iWhen)
    {
        for (const auto& [name, expected] : iCase.fOutputs)
            EXPECT_NEAR(value(name), expected, iCase.fTolerance) << iCase.fRelation << " " << iWhen << " " << name;
    }
    // No row expects -77, so a target that still holds it was not written. Without the marker, a
    // result left by the previous row could pass for a new one.
    void presetOutputs(const sKindCase& iCase)
    {
        for (const auto& out : iCase.fOutputs)
            set(out.first, -77.0f);
    }
};

// A single store and spec slot serve all rows, so this also covers replacing one parsed relation
// by the next.
TEST_F(RelationKinds, ImmediateModeEvaluatesEachRelationOnceParsed)
{
    for (const sKindCase& kind : kKindCases)
    {
        setInputs(kind);
        presetOutputs(kind);
        // The "I " prefix asks for evaluation right after parsing. Sources and markers must be in
        // place before this text is parsed.
        setSpecText("I " + spec(kind.fRelation));
        // Slot 0 holds -1 until the first hook, which parses the text at once. Hooking the same
        // object again would not reparse, so later rows rely on doSync to deliver the changed
        // text.
        if (fSync->getRelationSpec(0).fSpecId == -1)
            hook();
        else
            fSync->doSync(0.0f, false);
        expectOutputs(kind, "immediate");
    }
}

// Without the "I " prefix a relation waits for a change of its sources. For each row the test
// checks both halves: no evaluation while the sources rest, and the right result once they move.
TEST_F(RelationKinds, ChangedSourcesReevaluate)
{
    hook();
    for (const sKindCase& kind : kKindCases)
    {
        // No row uses 123 as a source value, so the later setInputs is a real change for each
        // source, even when two rows in a row use the same number.
        for (const auto& input : kind.fInputs)
            set(input.first, 123.0f);
        setSpecText(spec(kind.fRelation));
        // Delivers the new text together with the 123 changes, which may already evaluate the
        // relation. That is why the markers are written after this call and not before it.
        fSync->doSync(0.0f, false);
        presetOutputs(kind);
        // No source has changed since the last sync, just the targets, and no target in the table
        // is also a source of its relation. The markers must therefore survive, which the exact
        // comparison checks.
        fSync->doSync(0.0f, false);
        for (const auto& out : kind.fOutputs)
            EXPECT_EQ(value(out.first), -77.0f) << kind.fRelation << ": evaluated without a change";

        setInputs(kind);
        fSync->doSync(0.0f, false);
        expectOutputs(kind, "on change");
    }
}

TEST_F(RelationKinds, EverySourceOfAKindTriggersIt)
{
    // The targets sit at different places in the text: last for M, but before the mode source Z
    // for b. Confusing a target with a source would show up as a missing trigger.
    hookSpec(spec("M A B Z T #0.5 #0.5 #0.5 | b A B L Z | a A B R"));
    set("A", 0.5f);
    set("B", 0.5f);
    set("Z", 0.5f);
    // Delivers the initial values first, so that a write seen in the loop can come only from the
    // source moved there.
    fSync->doSync(0.0f, false);
    for (const char* source : {"A", "B", "Z"})
    {
        set("T", -1.0f);
        set("L", -1.0f);
        set(source, 0.25f);
        // A single source has moved since the last sync. For M the shapes of 0.5 change nothing,
        // so T becomes 0.25 x 0.5 x 0.5 = 0.0625 whichever source it was, well away from the
        // marker -1.
        fSync->doSync(0.0f, false);
        EXPECT_NE(value("T"), -1.0f) << source;
        EXPECT_NE(value("L"), -1.0f) << source;
        set(source, 0.5f);
        // Delivers the restored 0.5 now; left queued, it would also trigger the relations in the
        // next round and hide a source that does not.
        fSync->doSync(0.0f, false);
    }
}

TEST_F(RelationKinds, ScaledKindsUseTheMetadataReadAtParse)
{
    // The metadata must exist before hookSpec, since it is read at parse. S takes it from its
    // source (A.meta), U from its target (T.meta).
    const int32_t meta = fStore->create("A.meta", Model::kTypeString);
    fStore->setString(meta, "{ 0, 0, 20, 80, 50 }", -1);
    const int32_t named = fStore->create("T.meta", Model::kTypeString);
    fStore->setString(named, "{ 0, 28, 0, 1, 0.5, \"Low,10\nMid,20\nHigh,30\nTop,40\" }", -1);

    hookSpec(spec("S A L | U B T"));
    set("A", 0.5f);
    set("B", 30.0f);
    fSync->doSync(0.0f, false);
    // The range 20 to 80 gives 20 + 0.5 x 60 = 50.
    EXPECT_FLOAT_EQ(value("L"), 50.0f);
    // U goes the other way, from value to position: 30 belongs to the third of four entries, index
    // 2 of 0 to 3, hence 2/3.
    EXPECT_FLOAT_EQ(value("T"), 2.0f / 3.0f);

    // Later metadata changes do not reach the parsed relation.
    fStore->setString(meta, "{ 0, 0, 0, 1, 0.5 }", -1);
    set("A", 0.25f);
    fSync->doSync(0.0f, false);
    // Still the old range: 20 + 0.25 x 60 = 35. The new metadata would have given 0.25.
    EXPECT_FLOAT_EQ(value("L"), 35.0f);
}

TEST_F(RelationKinds, ScaledKindsWithoutUsableMetadata)
{
    // No "B.meta": the default metadata maps a value to itself.
    // "R.meta" has no inverse: U leaves its target as it is.
    const int32_t linear = fStore->create("R.meta", Model::kTypeString);
    fStore->setString(linear, "{ 0, 0, 20, 80, 50 }", -1);
    set("R", 9.0f);

    // U is tried in both modes: queued against R.meta, and direct against a target without
    // metadata. The preset 9 in R tells "left alone" from "written as 0".
    hookSpec(spec("S B L | U A R | DU A T"));
    set("B", 0.3f);
    set("A", 0.6f);
    fSync->doSync(0.0f, false);
    EXPECT_FLOAT_EQ(value("L"), 0.3f);
    EXPECT_FLOAT_EQ(value("R"), 9.0f);
    EXPECT_FLOAT_EQ(value("T"), 0.0f); // no "T.meta": U has no inverse either
}

TEST_F(RelationKinds, DirectRelationsRunInsideTheSet)
{
    hookSpec(spec("Dc A T | c A L"));
    set("A", 0.7f);
    // Checked before any doSync: the direct relation has already written T, while the queued one
    // with the same source has not yet touched L.
    EXPECT_EQ(value("T"), 0.7f);
    EXPECT_EQ(value("L"), 0.0f);
    fSync->doSync(0.0f, false);
    EXPECT_EQ(value("L"), 0.7f);
}

TEST_F(RelationKinds, RelationsChainThroughTheirTargets)
{
    // Queued chain: A -> B -> T over two passes; direct chain A -> L -> R at once.
    hookSpec(spec("c A B | c B T | Dc A L | Dc L R"));
    set("A", 0.4f);
    // The write to L happens inside set("A") and itself triggers the second direct relation, so R
    // is done when set returns.
    EXPECT_EQ(value("R"), 0.4f);
    EXPECT_EQ(value("T"), 0.0f);
    // One call is enough for both links: the first pass writes B, and the loop delivers that
    // change in a further pass, which writes T.
    fSync->doSync(0.0f, false);
    EXPECT_EQ(value("B"), 0.4f);
    EXPECT_EQ(value("T"), 0.4f);
}

TEST_F(RelationKinds, TargetWriteIsTracedWithVerboseTracing)
{
    std::vector<std::string> lines;
    // The context integer carries the address of the local vector. The callback must be cleared
    // before the test returns, or a later trace line would append to a destroyed vector.
    setTraceCallback([](const char* iLine, uint64_t iContext) {
        reinterpret_cast<std::vector<std::string>*>(iContext)->emplace_back(iLine);
    }, reinterpret_cast<uint64_t>(&lines));
    setTraceEnabled(true);
    hookSpec(spec("c A T | X A L R"));
    set("A", 0.25f);
    fSync->doSync(0.0f, false);
    setTraceEnabled(false);
    setTraceCallback(nullptr, 0);

    int setLines = 0;
    bool flushScope = false;
    for (const std::string& line : lines)
    {
        // Both fragments must be in the same line. Only c writes such a line, so the total is 1
        // although X has written two targets.
        setLines += line.find("=> ") != std::string::npos && line.find(" set to ") != std::string::npos;
        flushScope = flushScope || line.find("modelsync: flush 0") != std::string::npos;
        EXPECT_EQ(line.find("=> L"), std::string::npos) << line; // X writes no such line
    }
    EXPECT_EQ(setLines, 1);
    EXPECT_TRUE(flushScope);
    bool found = false;
    for (const std::string& line : lines)
        found = found || line.find("=> T set to 0.250000") != std::string::npos;
    EXPECT_TRUE(found);
}

} // namespace
