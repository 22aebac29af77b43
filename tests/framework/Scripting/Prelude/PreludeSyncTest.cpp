// Relation builders and the relation spec texts that syncCommit writes.
#include "PreludeFixture.h"

namespace PevrelTest {
namespace {

// Fixes the object ids, so that the hexadecimal ids in the expected spec texts can be written down
// literally.
class PreludeSyncTest : public PreludeTest
{
protected:
    void SetUp() override
    {
        PreludeTest::SetUp();
        // Objects A to G get the ids 0x1A to 0x20, the relation spec object 0x21.
        run("fake.nextId = 0x1A for _, n in ipairs({ 'A', 'B', 'C', 'D', 'E', 'F', 'G' }) do "
            "fake.add(n, 0) end fake.add('Spec', '')");
    }

    // Commits to Spec and returns the text stored there. builders is Lua source pasted into a
    // table constructor, so several relations are separated by commas; withInit is the Lua text of
    // a boolean.
    std::string commit(const std::string& builders, const std::string& withInit = "false")
    {
        return run("syncCommit('Spec', { " + builders + " }, " + withInit + ") return fake.objects.Spec.value");
    }
};

// Shared by three tests: call is Lua source, and list is the returned list, the error message or
// the committed spec text, depending on the test.
struct BuilderCase
{
    const char* call;
    const char* list;
};

// A builder only checks its names and returns a list: the kind first, then the operands in order.
// Nothing reaches the model before syncCommit.
TEST_F(PreludeSyncTest, BuildersReturnKindAndOperands)
{
    // Where optional operands are left out, syncFromTo adds 0, 1 and 0.5, syncKnob2AnyGain adds
    // 0.5 twice and syncQuantized adds 1. syncFromToKnob adds nothing, so its short list is
    // returned here but refused by syncCommit. A final true for syncCopy, syncToScaled and
    // syncFromScaled puts D in front of the kind.
    const BuilderCase cases[] = {
        {"syncCopy('A', 'B')", "{1=c,2=A,3=B}"},
        {"syncCopy('A', 'B', true)", "{1=Dc,2=A,3=B}"},
        {"syncAdd('A', 'B', 'C')", "{1=a,2=A,3=B,4=C}"},
        {"syncMul('A', 'B', 'C')", "{1=m,2=A,3=B,4=C}"},
        {"syncMulTriple('A', 'B', 'C', 'D', 0.5, 0.25, 0.75)", "{1=M,2=A,3=B,4=C,5=D,6=0.5,7=0.25,8=0.75}"},
        {"syncMulBipolarA('A', 'B', 'C')", "{1=n,2=A,3=B,4=C}"},
        {"syncMulBipolarAB('A', 'B', 'C')", "{1=o,2=A,3=B,4=C}"},
        {"syncMulMixInv('A', 'B', 'C')", "{1=p,2=A,3=B,4=C}"},
        {"syncNoiseGen('A', 'B', 'C', 'D', 'E', false, -1)", "{1=N,2=A,3=B,4=C,5=D,6=E,7=-1}"},
        {"syncNoiseGen('A', 'B', 'C', 'D', 'E', true, 'F')", "{1=O,2=A,3=B,4=C,5=D,6=E,7=F}"},
        {"syncModulateAndClamp('A', 'B', 'C', 'D')", "{1=b,2=A,3=B,4=C,5=D}"},
        {"syncTriangleCrossFade('A', 'B', 'C')", "{1=X,2=A,3=B,4=C}"},
        {"syncFromTo('A', '0.1', 2, 'B')", "{1=f,2=A,3=0.1,4=2,5=B,6=0,7=1,8=0.5}"},
        {"syncFromTo('A', 0, 1, 'B', -1, '3', 0.2)", "{1=f,2=A,3=0,4=1,5=B,6=-1,7=3,8=0.2}"},
        {"syncFromToKnob('A', 'B', 0, '0.5', 1, 0.3, 0.7)", "{1=F,2=A,3=B,4=0,5=0.5,6=1,7=0.3,8=0.7}"},
        {"syncFromToKnob('A', 'B', 0, 0.5, 1)", "{1=F,2=A,3=B,4=0,5=0.5,6=1}"},
        {"syncKnob2Gain('A', 'B')", "{1=k,2=A,3=B}"},
        {"syncKnob2AnyGain('A', 'B', -60, '12')", "{1=K,2=A,3=B,4=-60,5=12,6=0.5,7=0.5}"},
        {"syncKnob2AnyGain('A', 'B', -60, 12, '0.3', 0.6)", "{1=K,2=A,3=B,4=-60,5=12,6=0.3,7=0.6}"},
        {"syncGain2Knob('A', 'B')", "{1=l,2=A,3=B}"},
        {"syncSlider2Gain('A', 'B')", "{1=s,2=A,3=B}"},
        {"syncGain2Slider('A', 'B')", "{1=t,2=A,3=B}"},
        {"syncQuantized('A', 'B')", "{1=q,2=A,3=B,4=1}"},
        {"syncQuantized('A', 'B', 8)", "{1=q,2=A,3=B,4=8}"},
        {"syncToScaled('A', 'B')", "{1=S,2=A,3=B}"},
        {"syncToScaled('A', 'B', true)", "{1=DS,2=A,3=B}"},
        {"syncFromScaled('A', 'B')", "{1=U,2=A,3=B}"},
        {"syncFromScaled('A', 'B', true)", "{1=DU,2=A,3=B}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(std::string("return ") + c.call), c.list) << c.call;
}

// The fixture has no object X, so the place of X in a call selects the check that has to refuse
// it. Messages are compared in full, as scripts see them.
TEST_F(PreludeSyncTest, BuildersNameTheMissingObject)
{
    // The last operand of syncNoiseGen may be a number or an object name. A string is checked as a
    // name even when the flag before it is false, and neither nil nor false is accepted.
    const BuilderCase cases[] = {
        {"syncCopy('X', 'B')", "syncCopy no such src param X"},
        {"syncCopy('A', 'X')", "syncCopy no such dst param X"},
        {"syncAdd('X', 'B', 'C')", "syncAdd no such a param X"},
        {"syncAdd('A', 'X', 'C')", "syncAdd no such b param X"},
        {"syncAdd('A', 'B', 'X')", "syncAdd no such dst param X"},
        {"syncMul('X', 'B', 'C')", "syncMul no such a param X"},
        {"syncMul('A', 'X', 'C')", "syncMul no such b param X"},
        {"syncMul('A', 'B', 'X')", "syncMul no such dst param X"},
        {"syncMulTriple('X', 'B', 'C', 'D')", "syncMulTriple no such a param X"},
        {"syncMulTriple('A', 'X', 'C', 'D')", "syncMulTriple no such b param X"},
        {"syncMulTriple('A', 'B', 'X', 'D')", "syncMulTriple no such c param X"},
        {"syncMulTriple('A', 'B', 'C', 'X')", "syncMulTripe no such dst param X"},
        {"syncMulBipolarA('X', 'B', 'C')", "syncCopy no such a param X"},
        {"syncMulBipolarA('A', 'X', 'C')", "syncCopy no such b param X"},
        {"syncMulBipolarA('A', 'B', 'X')", "syncCopy no such dst param X"},
        {"syncMulBipolarAB('X', 'B', 'C')", "syncMulBipolarAB no such a param X"},
        {"syncMulBipolarAB('A', 'X', 'C')", "syncMulBipolarAB no such b param X"},
        {"syncMulBipolarAB('A', 'B', 'X')", "syncMulBipolarAB no such dst param X"},
        {"syncMulMixInv('X', 'B', 'C')", "syncMulBipolarAB no such a param X"},
        {"syncMulMixInv('A', 'X', 'C')", "syncMulBipolarAB no such b param X"},
        {"syncMulMixInv('A', 'B', 'X')", "syncMulBipolarAB no such dst param X"},
        {"syncNoiseGen('X', 'B', 'C', 'D', 'E', false, -1)", "syncNoiseGen no such a param X"},
        {"syncNoiseGen('A', 'X', 'C', 'D', 'E', false, -1)", "syncNoiseGen no such a param X"},
        {"syncNoiseGen('A', 'B', 'X', 'D', 'E', false, -1)", "syncNoiseGen no such a param X"},
        {"syncNoiseGen('A', 'B', 'C', 'X', 'E', false, -1)", "syncNoiseGen no such a param X"},
        {"syncNoiseGen('A', 'B', 'C', 'D', 'X', false, -1)", "syncNoiseGen no such b param X"},
        {"syncNoiseGen('A', 'B', 'C', 'D', 'E', false, 'X')", "syncNoiseGen no such b param X"},
        {"syncNoiseGen('A', 'B', 'C', 'D', 'E', false)", "syncNoiseGen no fxreset param"},
        {"syncNoiseGen('A', 'B', 'C', 'D', 'E', true, false)", "syncNoiseGen no fxreset param"},
        {"syncModulateAndClamp('X', 'B', 'C', 'D')", "syncCopy no such a param X"},
        {"syncModulateAndClamp('A', 'B', 'C', 'X')", "syncCopy no such a param X"},
        {"syncTriangleCrossFade('X', 'B', 'C')", "syncFromTo no such from param X"},
        {"syncTriangleCrossFade('A', 'X', 'C')", "syncFromTo no such to param X"},
        {"syncTriangleCrossFade('A', 'B', 'X')", "syncFromTo no such to param X"},
        {"syncFromTo('X', 0, 1, 'B')", "syncFromTo no such from param X"},
        {"syncFromTo('A', 0, 1, 'X')", "syncFromTo no such to param X"},
        {"syncFromToKnob('X', 'B', 0, 0.5, 1, 0.5, 0.5)", "syncFromTo no such from param X"},
        {"syncFromToKnob('A', 'X', 0, 0.5, 1, 0.5, 0.5)", "syncFromTo no such to param X"},
        {"syncKnob2Gain('X', 'B')", "syncKnob2Gain no such src param X"},
        {"syncKnob2Gain('A', 'X')", "syncKnob2Gain no such dst param X"},
        {"syncKnob2AnyGain('X', 'B', -6, 6)", "syncKnob2Gain no such src param X"},
        {"syncKnob2AnyGain('A', 'X', -6, 6)", "syncKnob2Gain no such dst param X"},
        {"syncGain2Knob('X', 'B')", "syncGain2Knob no such src param X"},
        {"syncGain2Knob('A', 'X')", "syncGain2Knob no such dst param X"},
        {"syncSlider2Gain('X', 'B')", "syncSlider2Gain no such src param X"},
        {"syncSlider2Gain('A', 'X')", "syncSlider2Gain no such dst param X"},
        {"syncGain2Slider('X', 'B')", "syncGain2Slider no such src param X"},
        {"syncGain2Slider('A', 'X')", "syncGain2Slider no such dst param X"},
        {"syncQuantized('X', 'B')", "syncQuantized no such src param X"},
        {"syncQuantized('A', 'X')", "syncQuantized no such dst param X"},
        {"syncToScaled('X', 'B')", "syncToScaled no such src param X"},
        {"syncToScaled('A', 'X')", "syncToScaled no such dst param X"},
        {"syncFromScaled('X', 'B')", "syncFromScaled no such src param X"},
        {"syncFromScaled('A', 'X')", "syncFromScaled no such dst param X"},
        // An empty or missing name already fails in objectExists.
        {"syncCopy('', 'B')", "objectExists() incorrect arg: nil or \"\""},
        {"syncCopy('A')", "objectExists() incorrect arg: nil or \"\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fails(c.call), c.list) << c.call;
}

// Each relation becomes its kind and operands, every item followed by a space, with nothing else
// between relations. Names turn into hexadecimal ids, so A is 1A.
TEST_F(PreludeSyncTest, CommitWritesTheSpecText)
{
    // Numbers are written as 16.16 fixed point in hexadecimal: 0.5 times 65536 is 32768, or 8000.
    // Fractions round down, so 1/3 gives 5555 and -1e-9 becomes -1. Negative values use 32-bit
    // two's complement: -1 times 65536 is FFFF0000, and -60 gives FFC40000. 40000 gives 9C400000,
    // which would not fit a signed 32-bit number but is still written in eight digits.
    const BuilderCase cases[] = {
        {"syncCopy('A', 'B')", "c 1A 1B "},
        {"syncCopy('A', 'B', true)", "Dc 1A 1B "},
        {"syncAdd('A', 'B', 'C'), syncToScaled('A', 'B', true), syncFromScaled('B', 'A')",
         "a 1A 1B 1C DS 1A 1B U 1B 1A "},
        {"syncFromTo('A', 0, 1, 'B')", "f 1A 0 10000 1B 0 10000 8000 "},
        {"syncFromTo('A', -0.5, 1 / 3, 'B', -1e-9, 40000, 0.5)",
         "f 1A FFFF8000 5555 1B FFFFFFFF 9C400000 8000 "},
        {"syncFromToKnob('A', 'B', 0, 0.5, 1, 0.25, 0.75)", "F 1A 1B 0 8000 10000 4000 C000 "},
        {"syncMulTriple('A', 'B', 'C', 'D', 0.5, 0.5, 2)", "M 1A 1B 1C 1D 8000 8000 20000 "},
        {"syncNoiseGen('A', 'B', 'C', 'D', 'E', false, -1)", "N 1A 1B 1C 1D 1E FFFF0000 "},
        {"syncNoiseGen('A', 'B', 'C', 'D', 'E', true, 'F')", "O 1A 1B 1C 1D 1E 1F "},
        {"syncModulateAndClamp('A', 'B', 'C', 'D')", "b 1A 1B 1C 1D "},
        {"syncTriangleCrossFade('A', 'B', 'C')", "X 1A 1B 1C "},
        {"syncKnob2AnyGain('A', 'B', -60, 12)", "K 1A 1B FFC40000 C0000 8000 8000 "},
        {"syncKnob2Gain('A', 'B'), syncGain2Knob('B', 'A'), syncSlider2Gain('A', 'C'), "
         "syncGain2Slider('C', 'A')",
         "k 1A 1B l 1B 1A s 1A 1C t 1C 1A "},
        {"syncQuantized('A', 'B')", "q 1A 1B 10000 "},
        {"syncQuantized('A', 'B', 0.25)", "q 1A 1B 4000 "},
        {"syncMulBipolarA('A', 'B', 'C'), syncMulBipolarAB('A', 'B', 'C'), syncMulMixInv('A', 'B', 'C'), "
         "syncMul('A', 'B', 'C')",
         "n 1A 1B 1C o 1A 1B 1C p 1A 1B 1C m 1A 1B 1C "},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(commit(c.call), c.list) << c.call;

    EXPECT_EQ(commit("syncCopy('A', 'B')", "true"), "I c 1A 1B ");
    EXPECT_EQ(commit("", "true"), "I ");
    // Lists written by hand pass through, unknown kinds included.
    EXPECT_EQ(commit("{ 'c', 'A', 'B' }, { 'Z', 1 }"), "c 1A 1B Z 10000 ");
}

// Relations follow one another without a separator, so a missing or extra operand would shift
// everything after it. syncCommit therefore checks the operand count of the kinds it knows before
// it writes.
TEST_F(PreludeSyncTest, CommitRefusesListsTheParserWouldMisread)
{
    // Kind F needs seven operands and the builder was given five, so the first gap is operand 6.
    // Operands are counted without the kind, which makes this item 7 of the list.
    EXPECT_EQ(fails("syncCommit('Spec', { syncFromToKnob('A', 'B', 0, 0.5, 1) })"),
              "syncCommit() relation 1 (F) misses operand 6");
    // The relation number is the position in the list, counted from 1. The first relation is fine,
    // but the whole commit is refused.
    EXPECT_EQ(fails("syncCommit('Spec', { syncCopy('A', 'B'), syncMulTriple('A', 'B', 'C', 'D') })"),
              "syncCommit() relation 2 (M) misses operand 5");
    // A surplus operand would stand where the next kind is expected.
    EXPECT_EQ(fails("syncCommit('Spec', { { 'c', 'A', 'B', 'C' } })"),
              "syncCommit() relation 1 (c) has more than 2 operands");
    // syncQuantized would have filled in the third operand; a list written by hand gets no
    // defaults.
    EXPECT_EQ(fails("syncCommit('Spec', { { 'q', 'A', 'B' } })"), "syncCommit() relation 1 (q) misses operand 3");
    // The D prefix does not change the count: Dc needs two operands, just as c does.
    EXPECT_EQ(fails("syncCommit('Spec', { { 'Dc', 'A' } })"), "syncCommit() relation 1 (Dc) misses operand 2");
    // 0 / 0 is not a number and math.huge is infinite. Neither has a fixed-point form.
    EXPECT_EQ(fails("syncCommit('Spec', { syncFromTo('A', 0 / 0, 1, 'B') })"),
              "syncCommit() relation 1: operand is not a finite number");
    EXPECT_EQ(fails("syncCommit('Spec', { syncFromTo('A', 0, math.huge, 'B') })"),
              "syncCommit() relation 1: operand is not a finite number");
    // An operand has to be a name or a number; a boolean is neither.
    EXPECT_EQ(fails("syncCommit('Spec', { { 'c', 'A', true } })"), "syncCommit() relation 1: bad operand true");
    EXPECT_EQ(fails("syncCommit('Spec', { 5 })"), "syncCommit() relation 1 is not a list");
    // The first item must be the kind as text, so a list of two numbers has none.
    EXPECT_EQ(fails("syncCommit('Spec', { { 1, 2 } })"), "syncCommit() relation 1 has no kind");
    // The text is complete before the single write, so after all the refusals above Spec still has
    // its starting value.
    EXPECT_EQ(run("return fake.objects.Spec.value"), "") << "nothing written by a refused commit";
    // A missing target is reported by the same error that a write through m gives.
    EXPECT_EQ(fails("syncCommit('Nope', { syncCopy('A', 'B') })"), "set : Unknown model object! Nope");
}

TEST_F(PreludeSyncTest, SpecObjectsAreCreatedHookedAndFlushed)
{
    run("createSyncSpecParam('Spec2')");
    // Spec has id 33, which is 0x21, so the next new object gets 34. The log shows ids in decimal,
    // the spec text in hexadecimal.
    EXPECT_EQ(run("return fake.objects.Spec2.value == '' and fake.objects.Spec2.id"), "34");
    // Spec already exists, so no create is logged for it, but it is still registered as a relation
    // spec under its id 33.
    run("createSyncSpecParam('Spec')");
    run("flushModelSync()");
    // The order counts: Spec2 has to exist before its id can be passed to createRelationSpecParam.
    EXPECT_EQ(run("return table.concat(fake.log, ';')"),
              "create(Spec2,);createRelationSpecParam(34);createRelationSpecParam(33);flushModelSync()");
}

} // namespace
} // namespace PevrelTest
