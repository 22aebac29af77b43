/*
 * A block is built from text rules, each naming a message kind, a number, a row of target ids and
 * a row of source ids. When a matching MIDI message arrives, it copies the float values of the
 * sources to the targets, pair by pair, and puts out no MIDI. The tests write the id rows first,
 * then make the block, send a batch and read the targets from the store. That order matters
 * because the block does not follow later changes to the rows.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "BlockMidiProcessing/MidiToParamBlock.h"
#include "MidiTestSupport.h"

namespace {

using MidiTest::midi;

class MidiToParam : public MidiTest::MidiGraph
{
protected:
    void SetUp() override
    {
        MidiGraph::SetUp();
        // The keys are set first so that id() finds them when a test puts them into rows.
        for (const char* key : {"T1", "T2", "S1", "S2"})
            set(key, 0.0f);
        // A string object, used as a target that must be left alone.
        fText = fStore->create("Text", Model::kTypeString);
    }

    int32_t id(const std::string& iKey) { return fStore->nameToId(iKey.c_str()); }

    /// An int row of object ids, as scripts write it.
    void row(const std::string& iKey, const std::vector<int32_t>& iIds)
    {
        // setRow() insists on an existing name, so a new row is created first; a known one is
        // overwritten under the same id.
        if (id(iKey) < 0)
            fStore->create(iKey.c_str(), Model::kTypeString);
        setRow(iKey, iIds.data(), static_cast<int>(iIds.size() * sizeof(int32_t)));
    }

    /// A fresh block with the rules, behind a fresh source.
    void makeBlock(const std::string& iRules)
    {
        const std::string n = std::to_string(fMade++);
        fSource = midiSource("src" + n);
        fCopier = make<Block::cMidiToParamBlock>("cp" + n, "cMidiToParam", iRules);
        fRoot->connect("src" + n + ".outMidi", "cp" + n + ".inMidi");
        prepare();
    }

    std::vector<PlugWrap::cMidiEvent> run(const std::vector<PlugWrap::cMidiEvent>& iInput)
    {
        return runBatch(*fSource, *fCopier, iInput);
    }

    int fMade = 0;
    int32_t fText = -1;
    std::shared_ptr<BlockTest::cTestMidiSource> fSource;
    std::shared_ptr<Block::cMidiToParamBlock> fCopier;
};

struct sCopyCase
{
    const char* fName;
    std::string fRules;
    std::vector<PlugWrap::cMidiEvent> fInput;
    std::map<std::string, float> fExpected; ///< T1 and T2 start at -1, S1 is 5, S2 is 7
};

TEST_F(MidiToParam, MatchingMessagesCopySourcesToTargetsPairByPair)
{
    row("Both", {id("T1"), id("T2")});
    row("One", {id("S1")});
    row("Two", {id("S1"), id("S2")});
    row("Swapped", {id("S2"), id("S1")});
    // Source values 5 and 7 show which rule ran: Two leaves T1 at 5 and T2 at 7, Swapped the
    // reverse, and -1 means nothing was copied. In the last case 200 cut to seven bits would be
    // 72, so a masked comparison would also run the second rule and swap the values.
    const sCopyCase cases[] = {
        {"a controller on any channel copies the shorter list", "cc,64,Both,One", {midi(0, 0xBA, 64, 9)},
         {{"T1", 5.0f}, {"T2", -1.0f}}},
        {"another controller number copies nothing", "cc,64,Both,Two", {midi(0, 0xB0, 65, 9)},
         {{"T1", -1.0f}, {"T2", -1.0f}}},
        {"a velocity-0 note-on counts as a note-on", "note-on,60,Both,Two\nnote-off,60,Both,Swapped",
         {midi(0, 0x90, 60, 0)}, {{"T1", 5.0f}, {"T2", 7.0f}}},
        {"a note-off rule", "note-on,60,Both,Two\r\nnote-off,60,Both,Swapped", {midi(0, 0x83, 60, 0)},
         {{"T1", 7.0f}, {"T2", 5.0f}}},
        {"rules run in row order", "cc,1,Both,Two\ncc,1,Both,Swapped", {midi(0, 0xB0, 1, 0)},
         {{"T1", 7.0f}, {"T2", 5.0f}}},
        {"quoted cells", "\"note-on\",\"61\",\"Both\",\"Two\"", {midi(0, 0x90, 61, 3)},
         {{"T1", 5.0f}, {"T2", 7.0f}}},
        {"kinds are exact and lower case", "CC,1,Both,Two\nnote on,1,Both,Two\nprogram,1,Both,Two",
         {midi(0, 0xB0, 1, 0), midi(0, 0x90, 1, 3), midi(0, 0xC0, 1, 0)}, {{"T1", -1.0f}, {"T2", -1.0f}}},
        {"rows that do not exist copy nothing", "cc,1,Both,Nowhere\ncc,1,Nowhere,Two", {midi(0, 0xB0, 1, 0)},
         {{"T1", -1.0f}, {"T2", -1.0f}}},
        {"missing cells are empty text and number 0", "cc", {midi(0, 0xB0, 0, 0)}, {{"T1", -1.0f}}},
        {"a data byte above 127 matches only its own number", "cc,200,Both,Two\ncc,72,Both,Swapped",
         {midi(0, 0xB0, 200, 0)}, {{"T1", 5.0f}, {"T2", 7.0f}}},
    };
    for (const sCopyCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        set("T1", -1.0f);
        set("T2", -1.0f);
        set("S1", 5.0f);
        set("S2", 7.0f);
        // The targets are reset before the block is made, so a value left by the previous case
        // cannot pass for a copy.
        makeBlock(c.fRules);
        EXPECT_TRUE(run(c.fInput).empty());
        for (const auto& [key, value] : c.fExpected)
            EXPECT_EQ(get(key), value) << key;
    }
}

// Leaving out a target drops its source too, so the pairs stay aligned: T1 still takes the fourth
// source, the NaN in S2, and T2 the fifth. That id names no object, so T2 goes from 3 to 0.
TEST_F(MidiToParam, TargetsThatAreNoFloatObjectAreLeftOutAndBadSourcesGiveZero)
{
    fStore->setString(fText, "keep", -1);
    row("Targets", {-1, 99999, fText, id("T1"), id("T2")});
    row("Sources", {id("S1"), id("S1"), id("S1"), id("S2"), 123456});
    set("S1", 5.0f);
    set("S2", std::nanf(""));
    set("T2", 3.0f);
    makeBlock("note-on,36,Targets,Sources");
    ASSERT_EQ(fCopier->getRules().size(), 1u);
    // The three unusable targets are already gone once the block is prepared, before any message
    // arrives.
    EXPECT_EQ(fCopier->getRules()[0].fTargets.size(), 2u);
    EXPECT_TRUE(run({midi(0, 0x99, 36, 100)}).empty());
    EXPECT_TRUE(std::isnan(get("T1"))); // a value is copied as it is
    EXPECT_EQ(get("T2"), 0.0f);
    std::string text;
    EXPECT_EQ(fStore->getString(fText, text), "keep");
    EXPECT_EQ(fStore->getType(fText), Model::kTypeString);
}

TEST_F(MidiToParam, RowsAreReadOnceAndCopyingAllocatesNothing)
{
    row("Targets", {id("T1")});
    row("Sources", {id("S1")});
    makeBlock("cc,7,Targets,Sources");
    row("Targets", {id("T2")}); // not seen by the block
    // A batch of kReservedMidiEvents messages, each of which matches the rule and so copies once.
    std::vector<PlugWrap::cMidiEvent> input(Block::kReservedMidiEvents, midi(0, 0xB0, 7, 1));
    fSource->fEvents.reserve(input.size());
    // A first run outside the measured loop lets buffers reach their size.
    run(input);
    for (int b = 1; b < 20; ++b)
    {
        set("S1", static_cast<float>(b));
        PevrelTest::AllocationScope scope;
        EXPECT_TRUE(run(input).empty());
        EXPECT_EQ(scope.count(), 0u);
        // S1 changes every round, so the source value is read at the time of the message and not
        // kept from the start.
        EXPECT_EQ(get("T1"), static_cast<float>(b));
    }
    EXPECT_EQ(get("T2"), 0.0f);
}

} // namespace
