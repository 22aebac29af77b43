// The script functions over every live instance's model, with three stores
// alive in the process: the window's and two others standing in for other
// instances of the plug-in.
#include "Audio/PublishedRoots.h"
#include "GUI/GUIErrorSink.h"
#include "GUIWindowFixture.h"
#include "MidiFile/MidiFile.h"
#include "MidiFile/MidiStreams.h"

#include <string>
#include <vector>

namespace {

using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using GUIWindowTest::WindowFixture;

/// Upper-case hex text of a one-track file holding the events (ticks as deltas).
std::string midiHex(const std::vector<PlugWrap::cMidiEvent>& iEvents)
{
    cMidiFile file;
    file.fTracks.emplace_back();
    file.fTracks[0].fEvents = iEvents;
    std::vector<char> hex;
    cMidiParserWriteTextMem sink(hex);
    writeMidiFile(file, &sink, 0);
    // The text is built from the buffer's two ends, so it doesn't depend on a closing zero in the
    // sink's output.
    return std::string(hex.begin(), hex.end());
}

/// The events of the hex text's single track, or none.
std::vector<PlugWrap::cMidiEvent> eventsOf(const std::string& iHex)
{
    cMidiFile file;
    cMidiParserReadTextMem source(iHex.c_str());
    readMidiFile(file, source);
    // Any track count other than one gives an empty list, so a failed read and a file with several
    // tracks look the same to the caller.
    return file.fTracks.size() == 1 ? file.fTracks[0].fEvents : std::vector<PlugWrap::cMidiEvent>{};
}

class InstanceFunctions : public WindowFixture
{
protected:
    // The parameters are made in all three stores before the window exists. Gain, Midi and
    // AudioRootPtr are shared by all, while Label is missing from the last store to show how an
    // absent name is treated.
    void SetUp() override
    {
        WindowFixture::SetUp();
        writeApp("GUIBoot.lua", "booted = true\n");
        fOthers = {Model::createStore(64), Model::createStore(64)};
        for (const Model::tStorePtr& store : stores())
        {
            store->create("Gain", Model::kTypeFloat);
            store->create("Midi", Model::kTypeString);
            store->create("AudioRootPtr", Model::kTypeString);
        }
        fModel->create("OnlyHere", Model::kTypeString);
        fOthers[0]->create("Label", Model::kTypeString);
        fModel->create("Label", Model::kTypeString);
        makeWindow();
        // Texts shown while the window was being made are dropped, so the counts in the tests
        // start from zero.
        fPresenter->fTexts.clear();
    }

    std::vector<Model::tStorePtr> stores() const { return {fModel, fOthers[0], fOthers[1]}; }
    static std::string textOf(const Model::tStorePtr& iStore, const char* iName)
    {
        // The result ends at the first zero character, so anything the store leaves behind it
        // can't upset a comparison.
        std::string value;
        iStore->getString(iStore->nameToId(iName), value);
        return std::string(value.c_str());
    }
    static void setText(const Model::tStorePtr& iStore, const char* iName, const std::string& iText)
    {
        iStore->setString(iStore->nameToId(iName), iText.c_str(), -1);
    }
    /// The last three entries of a list result: this test's stores, in the
    /// order they were made (other tests' stores are gone by now).
    std::vector<LuaValue> lastThree(const LuaValueList& iResults)
    {
        // A result that isn't exactly one table gives an empty list, which then fails the caller's
        // comparison instead of indexing a wrong value.
        std::vector<LuaValue> values;
        if (iResults.size() != 1 || iResults[0].type() != Diluculum::kLuaTable)
            return values;
        const size_t count = iResults[0].asTable().size();
        // Lua lists count from 1. Five entries give the keys 3, 4 and 5; a list shorter than three
        // is read whole from key 1, which the test with a single store relies on.
        for (size_t k = count >= 3 ? count - 2 : 1; k <= count; ++k)
            values.push_back(iResults[0][LuaValue(static_cast<double>(k))]);
        return values;
    }

    // Keeps the two other stores alive. Clearing it leaves the window's store as the last one, as
    // the final test does.
    std::vector<Model::tStorePtr> fOthers;
};

TEST_F(InstanceFunctions, GetAndSetReachEveryInstanceHoldingTheName)
{
    // The exact counts and lists below hold only if no store from another test is still alive, so
    // this stops the test early if one is.
    ASSERT_EQ(fModel->getStoreCount(), 3) << "the process holds this test's stores only";
    run("cppProc.setInAllInstances('Gain', 0.5)");
    run("cppProc.setInAllInstances('Label', 'hello')");
    EXPECT_TRUE(fPresenter->fTexts.empty()) << getLastGUIError();
    // 0.5 has an exact binary form, so an exact comparison is fine even though the value passes
    // from a Lua number to a float.
    for (const Model::tStorePtr& store : stores())
        EXPECT_EQ(store->getFloat(store->nameToId("Gain")), 0.5f);
    EXPECT_EQ(textOf(fModel, "Label"), "hello");
    EXPECT_EQ(textOf(fOthers[0], "Label"), "hello");
    EXPECT_LT(fOthers[1]->nameToId("Label"), 0) << "an instance without the name gains nothing";

    const std::vector<LuaValue> gains = lastThree(run("return cppProc.getFromAllInstances('Gain')"));
    EXPECT_EQ(gains, (std::vector<LuaValue>{LuaValue(0.5), LuaValue(0.5), LuaValue(0.5)}));
    const std::vector<LuaValue> labels = lastThree(run("return cppProc.getFromAllInstances('Label')"));
    // The store without a Label answers an empty string and isn't skipped, so a position in the
    // list still tells which store it came from.
    EXPECT_EQ(labels, (std::vector<LuaValue>{LuaValue("hello"), LuaValue("hello"), LuaValue("")}));
}

TEST_F(InstanceFunctions, BadNamesAndValuesFailThroughProcAndWriteNothing)
{
    const struct sFailCase
    {
        const char* fChunk;
    } kCases[] = {
        {"return cppProc.getFromAllInstances()"},
        {"return cppProc.getFromAllInstances(5)"},
        {"return cppProc.getFromAllInstances('Missing')"},
        {"return cppProc.setInAllInstances('Gain', {})"},
        {"return cppProc.setInAllInstances('Gain')"},
        {"return cppProc.setInAllInstances('Missing', 1)"},
        {"return cppProc.mergeMidiOfAllPlugInstances(true)"},
        {"return cppProc.mergeMidiOfAllPlugInstances('Missing')"},
    };
    // A failing call must return no values and show exactly one alert. The cases cover absent
    // arguments, arguments of the wrong type and names that no store has.
    for (const sFailCase& c : kCases)
    {
        SCOPED_TRACE(c.fChunk);
        fPresenter->fTexts.clear();
        EXPECT_TRUE(run(c.fChunk).empty());
        EXPECT_EQ(fPresenter->fTexts.size(), 1u);
    }
    // Two of the chunks above name Gain correctly but pass a table or nothing as the value; the
    // starting 0 proves that no store was written before the value was checked.
    for (const Model::tStorePtr& store : stores())
        EXPECT_EQ(store->getFloat(store->nameToId("Gain")), 0.0f);
    fPresenter->fTexts.clear();
    run("cppProc.setInAllInstances('Gain', 2)");
    EXPECT_TRUE(fPresenter->fTexts.empty()) << "the window stays usable";
}

TEST_F(InstanceFunctions, SwapPointerObjectsAreNeverCopiedToOtherInstances)
{
    // What one window publishes here is an address inside this instance; an
    // engine of another instance that found it would run this one's graph.
    const std::string address(16, 'A');
    // This name and the wave names below exist only in the window's model. AudioRootPtr is in all
    // three stores, so it's the one a write could actually carry across.
    fModel->create("AudioRootPtrCount", Model::kTypeString);
    // Wave pointers: one of this window's swap records, and one that only a
    // sample player of this instance reads.
    sWaveSwapRecord& record = fWindow->getWaveSwaps()[fModel->create("WaveCount", Model::kTypeFloat)];
    // The swap record sits under the id of WaveCount and points to Wave through this field, so
    // both ids have to be known to the window for the refusal to cover them.
    record.fPointerId = fModel->create("Wave", Model::kTypeString);
    const int32_t readPointer = fModel->create("PlayerWave", Model::kTypeString);
    // PlayerWave has no swap record; this binding is what marks it as a pointer. It must be in
    // place while the loop runs and is released afterwards.
    bindWaveReader(*fModel, readPointer);
    for (const char* name : {"AudioRootPtr", "AudioRootPtrCount", "Wave", "WaveCount", "PlayerWave"})
    {
        SCOPED_TRACE(name);
        fPresenter->fTexts.clear();
        run(std::string("cppProc.setInAllInstances('") + name + "', '" + address + "')");
        EXPECT_EQ(fPresenter->fTexts.size(), 1u);
    }
    unbindWaveReader(*fModel, readPointer);
    // The window's own rows must stay empty too: a refused call writes nowhere, not even in the
    // instance that made it.
    EXPECT_EQ(textOf(fModel, "Wave"), "");
    EXPECT_EQ(textOf(fModel, "PlayerWave"), "");
    for (const Model::tStorePtr& store : fOthers)
    {
        EXPECT_EQ(textOf(store, "AudioRootPtr"), "");
        std::vector<uint64_t> addresses;
        readPublishedRootAddresses(*store, store->nameToId("AudioRootPtr"), addresses);
        EXPECT_TRUE(addresses.empty()) << "nothing for another engine to adopt";
    }
}

TEST_F(InstanceFunctions, MergeSkipsEmptyRowsDropsDuplicatesAndWritesOnlyThisRow)
{
    using PlugWrap::cMidiEvent;
    // The tracks hold deltas. This one has ticks 0 and 480, the other 0, 240 and 480, and they
    // share the hit at 0 and the release at 480, so five events become three.
    const std::string first = midiHex({{0, 0x90, 36, 100}, {480, 0x80, 36, 0}});
    const std::string third = midiHex({{0, 0x90, 36, 100}, {240, 0x90, 38, 90}, {240, 0x80, 36, 0}});
    setText(fModel, "Midi", first);
    setText(fOthers[1], "Midi", third);

    // The answer counts instances, not events: it includes the one with an empty row, and the next
    // test gets the same 3 when nothing is merged.
    const LuaValueList result = run("return cppProc.mergeMidiOfAllPlugInstances('Midi')");
    EXPECT_TRUE(fPresenter->fTexts.empty()) << getLastGUIError();
    EXPECT_EQ(result, (LuaValueList{LuaValue(3)}));

    const std::vector<cMidiEvent> merged = eventsOf(textOf(fModel, "Midi"));
    // Absolute ticks 0 on36, 240 on38, 480 off36 (twice, once kept): deltas.
    const std::vector<std::vector<int>> expected = {{0, 0x90, 36}, {240, 0x90, 38}, {240, 0x80, 36}};
    ASSERT_EQ(merged.size(), expected.size());
    // Time, status and note are compared; the velocity isn't part of this check.
    for (size_t k = 0; k < merged.size(); ++k)
        EXPECT_EQ((std::vector<int>{merged[k].fTime, merged[k].fStatus, merged[k].fData1}), expected[k]) << k;
    EXPECT_EQ(textOf(fOthers[0], "Midi"), "") << "other rows are left alone";
    EXPECT_EQ(textOf(fOthers[1], "Midi"), third);
}

TEST_F(InstanceFunctions, AloneOrWithNothingToMergeTheRowKeepsItsValue)
{
    setText(fModel, "Midi", "kept");
    EXPECT_EQ(run("return cppProc.mergeMidiOfAllPlugInstances('Midi')"), (LuaValueList{LuaValue(3)}));
    EXPECT_EQ(textOf(fModel, "Midi"), "kept") << "unreadable text gives an empty file, which writes nothing";

    // This releases the two extra stores, so the process is left with the window's own and the
    // merge answers 1.
    fOthers.clear();
    setText(fModel, "Midi", midiHex({{0, 0x90, 40, 1}}));
    const std::string before = textOf(fModel, "Midi");
    EXPECT_EQ(run("return cppProc.mergeMidiOfAllPlugInstances('Midi')"), (LuaValueList{LuaValue(1)}));
    // Even readable MIDI text isn't written anew when there is no other instance to merge with.
    EXPECT_EQ(textOf(fModel, "Midi"), before);
    const std::vector<LuaValue> one = lastThree(run("return cppProc.getFromAllInstances('Midi')"));
    EXPECT_EQ(one, (std::vector<LuaValue>{LuaValue(before)}));
}

} // namespace
