// The scripts' state functions: model sets as tables both ways, presets
// fetched and posted through a loopback endpoint, the state dump file, the
// retired preset list, and the swap protocol's objects that no state text may
// write.
#include "BlockSystem/ParamBinding.h"
#include "GUI/GUIErrorSink.h"
#include "GUI/GUIStateFunctions.h"
#include "GUIWebTestSupport.h"
#include "GUIWindowFixture.h"

#include "../../support/ChildProcess.h"

#include <sys/wait.h>

#include <cstdlib>

namespace {

using GUIWindowTest::cCannedEndpoint;
using GUIWindowTest::decodeFormBody;
using GUIWindowTest::WindowFixture;

// Fixture over a model with two sets: "State" holds StateProductName, Gain and Name, and "Extra"
// holds Other. Scripts reach the second one as 'Set_Extra' and get the first when they name no
// set.
class GUIStateFunctions : public WindowFixture
{
protected:
    // The base set-up runs first because the lines after it use its model and app folder. The boot
    // script, the endpoint file and the model members are all in place before makeWindow builds
    // the window over them.
    void SetUp() override
    {
        WindowFixture::SetUp();
        writeApp("GUIBoot.lua", "booted = true\n");
        writeApp("WebEndpoints.txt", "preset_upload=" + fEndpoint.url("/upload") + "\nread_timeout=2\n");
        Block::findOrCreateStringKey(*fModel, "StateProductName", "QM-70 Tintora");
        Block::appendToSetList(*fModel, "State", "StateProductName");
        // The counter belongs to neither set, so it never shows up in a state table. The tests
        // read it to tell an applied state, which adds one, from a refused one, which leaves it
        // alone.
        Block::findOrCreateKey(*fModel, "SetStateCounter", 0.0f, false);
        addFloat("Gain", 0.25f);
        addString("Name", "first");
        Block::findOrCreateKey(*fModel, "Other", 7.0f, false);
        Block::appendToSetList(*fModel, "Extra", "Other");
        makeWindow();
    }
    void addFloat(const char* iName, float iValue)
    {
        Block::findOrCreateKey(*fModel, iName, iValue, false);
        Block::appendToSetList(*fModel, "State", iName);
    }
    void addString(const char* iName, const char* iText)
    {
        Block::findOrCreateStringKey(*fModel, iName, iText);
        Block::appendToSetList(*fModel, "State", iName);
    }
    /// The script's table as "k=v;" in key order.
    std::string tableText(const std::string& iChunk)
    {
        // The table goes into the global t so that the second chunk can reach it. Keys are sorted
        // because pairs visits them in no fixed order; the set with Gain 0.25 and Name first then
        // reads "Gain=0.25;Name=first;" and so on.
        run("t = " + iChunk);
        return run("local keys = {} for k in pairs(t) do keys[#keys + 1] = k end table.sort(keys) "
                   "local out = '' for _, k in ipairs(keys) do out = out .. k .. '=' .. t[k] .. ';' end "
                   "return out")[0]
            .asString();
    }

    cCannedEndpoint fEndpoint;
};

TEST_F(GUIStateFunctions, GetStateReadsASetAsTextsAndAnUnknownSetAsEmpty)
{
    const struct sGetCase
    {
        const char* fCall;
        const char* fTable;
    } cases[] = {
        {"cppProc.getState()", "Gain=0.25;Name=first;StateProductName=QM-70 Tintora;"},
        {"cppProc.getState('Set_Extra')", "Other=7;"},
        {"cppProc.getState('Set_Nothing')", ""},
    };
    for (const sGetCase& c : cases)
    {
        SCOPED_TRACE(c.fCall);
        EXPECT_EQ(tableText(c.fCall), c.fTable);
    }
    // A set name of the wrong kind is an error, not an empty table: the call returns no values and
    // the message is kept as the last GUI error.
    EXPECT_TRUE(run("return cppProc.getState(5)").empty());
    EXPECT_NE(getLastGUIError().find("Type mismatch: 'string' was expected but 'number' was found."),
              std::string::npos);
}

TEST_F(GUIStateFunctions, SetStateAppliesTextTablesAndRefusesOtherKindsWhole)
{
    // Values travel as texts and are converted to the member's own kind, so '0.5' becomes the
    // float 0.5. The product name goes along because a state for another product is refused.
    run("cppProc.setState({StateProductName = 'QM-70 Tintora', Gain = '0.5', Name = 'second'})");
    EXPECT_FLOAT_EQ(number("Gain"), 0.5f);
    EXPECT_EQ(text("Name"), "second");
    EXPECT_FLOAT_EQ(number("SetStateCounter"), 1.0f);
    // Writing a set other than the default counts as well: this second accepted call takes the
    // counter from 1 to 2, the value the refusals below must leave in place.
    run("cppProc.setState({StateProductName = 'QM-70 Tintora', Other = '3'}, 'Set_Extra')");
    EXPECT_FLOAT_EQ(number("Other"), 3.0f);

    // One bad kind in each possible place: a value, a key, the table itself and the set name. The
    // first case offers Gain = 0.75 beside a valid product name, yet Gain stays 0.5 and the
    // counter stays 2, so a refusal writes nothing at all.
    const struct sBadCase
    {
        const char* fCall;
        const char* fMismatch;
    } cases[] = {
        {"cppProc.setState({StateProductName = 'QM-70 Tintora', Gain = 0.75})",
         "Type mismatch: 'string' was expected but 'number' was found."},
        {"cppProc.setState({[1] = 'x', StateProductName = 'QM-70 Tintora'})",
         "Type mismatch: 'string' was expected but 'number' was found."},
        {"cppProc.setState('Gain')", "Type mismatch: 'table' was expected but 'string' was found."},
        {"cppProc.setState({StateProductName = 'QM-70 Tintora'}, 2)",
         "Type mismatch: 'string' was expected but 'number' was found."},
    };
    for (const sBadCase& c : cases)
    {
        SCOPED_TRACE(c.fCall);
        run(c.fCall);
        EXPECT_NE(getLastGUIError().find(c.fMismatch), std::string::npos);
        EXPECT_FLOAT_EQ(number("Gain"), 0.5f);
        EXPECT_FLOAT_EQ(number("SetStateCounter"), 2.0f);
    }
}

TEST_F(GUIStateFunctions, AStateIsWrittenInsideAnAutomationGestureOnEveryMember)
{
    /// Records each gesture call with the value of "Gain" at that moment.
    class cGainWatcher final : public iPevrelInstance
    {
    public:
        explicit cGainWatcher(Model::iStore& iModel) : fModel(iModel) {}
        void* getHostObject() override { return nullptr; }
        void beginEditAutomationParam(int32_t iId) override { note("begin", iId); }
        void setEditAutomationParam(int32_t iId, float) override { note("set", iId); }
        void endEditAutomationParam(int32_t iId) override { note("end", iId); }
        void pushAutomationToHost() override {}
        std::string getWrapperType() override { return "AAX"; }
        std::shared_ptr<Block::cBlockFactory> getBlockFactory() override { return nullptr; }

        std::vector<std::string> fCalls;

    private:
        // Reads Gain at the moment of the call, which shows whether a gesture call came before or
        // after the write. std::to_string gives "0.250000" and the first four characters leave
        // "0.25".
        void note(const char* iWhat, int32_t iId)
        {
            fCalls.push_back(std::string(iWhat) + " " + fModel.getName(iId) + " " +
                             std::to_string(fModel.getFloat(fModel.nameToId("Gain"))).substr(0, 4));
        }
        Model::iStore& fModel;
    };
    cGainWatcher instance(*fModel);
    // Swaps the fixture's window for one that has the watcher as its plug-in instance, over the
    // same model and observer handles.
    fWindow = std::make_unique<cLuaGGUIWindow>(&instance, fModel, fFirst, fSecond, nullptr);
    run("cppProc.setState({StateProductName = 'QM-70 Tintora', Gain = '0.5', Name = 'second'})");
    // Every begin still sees 0.25 and every end already sees 0.50, so all gestures open before the
    // first write and close after the last one. The members follow the order in which SetUp
    // appended them to the set, and SetStateCounter, being outside the set, gets no gesture.
    EXPECT_EQ(instance.fCalls, (std::vector<std::string>{"begin StateProductName 0.25", "begin Gain 0.25",
                                                         "begin Name 0.25", "end StateProductName 0.50",
                                                         "end Gain 0.50", "end Name 0.50"}));
    instance.fCalls.clear();
    // The foreign product name is found out after the gestures have been opened. The refusal path
    // therefore has to close them too: three begins and three ends make the six calls, with Gain
    // unchanged.
    run("cppProc.setState({StateProductName = 'Another', Gain = '0.75'})");
    EXPECT_EQ(number("Gain"), 0.5f) << "refused";
    EXPECT_EQ(instance.fCalls.size(), 6u) << "every gesture opened is closed";
}

TEST_F(GUIStateFunctions, NoStateTextWritesTheSwapObjects)
{
    // Both pointer and count pairs are put in the "State" set on purpose. Without membership a
    // state would pass them by anyway and the test would prove nothing.
    addString("AudioRootPtr", "0");
    addFloat("AudioRootPtrCount", 4.0f);
    addString("LoopData", "0");
    addFloat("LoopDataCount", 2.0f);
    const int32_t countId = id("LoopDataCount");
    // The LoopData pair is made a swap object by entering it in the window's swap table under the
    // id of its count. The AudioRootPtr pair is not entered here and must be kept from writing all
    // the same.
    fWindow->getWaveSwaps()[countId].fPointerId = id("LoopData");
    fWindow->getWaveSwaps()[countId].fCountId = countId;

    // Named in the state, or missing from it (which would reset a member to
    // its default): the swap objects stay as they are either way.
    run("cppProc.setState({StateProductName = 'QM-70 Tintora', AudioRootPtr = '140737488355328', "
        "AudioRootPtrCount = '5', LoopData = '4096', Gain = '1'})");
    // Gain has to change, since this shows that the state as a whole was accepted and that the
    // values below were skipped one by one.
    EXPECT_FLOAT_EQ(number("Gain"), 1.0f);
    EXPECT_EQ(text("AudioRootPtr"), "0");
    EXPECT_FLOAT_EQ(number("AudioRootPtrCount"), 4.0f);
    EXPECT_EQ(text("LoopData"), "0");
    // LoopDataCount is the member that the table left out, so this checks the reset to default,
    // while the three checks above it cover members that were named.
    EXPECT_FLOAT_EQ(number("LoopDataCount"), 2.0f);

    // The same rule on the preset path: the AudioRootPtr row is passed over, and the Gain row
    // after it is still applied.
    fEndpoint.answer("/preset.txt", "StateProductName,QM-70 Tintora\nAudioRootPtr,99\nGain,0.125\n");
    run("cppProc.loadPreset('" + fEndpoint.url("/preset.txt") + "')");
    EXPECT_FLOAT_EQ(number("Gain"), 0.125f);
    EXPECT_EQ(text("AudioRootPtr"), "0");
}

TEST_F(GUIStateFunctions, LoadPresetAppliesRowsInOrderAndRefusesAnotherProduct)
{
    // The answer is filed under the encoded target, while the script passes the plain name "my
    // preset+1.txt"; a space must go out as %20 and a plus as %2B. The rows mix both line endings,
    // repeat Gain and give Name no value.
    fEndpoint.answer("/my%20preset%2B1.txt", "StateProductName,QM-70 Tintora\r\nGain,1\nGain,2\nName\n");
    fEndpoint.answer("/foreign.txt", "StateProductName,Other Product\nGain,5\n");
    run("cppProc.loadPreset('" + fEndpoint.url("/my preset+1.txt") + "')");
    ASSERT_EQ(fEndpoint.exchanges().size(), 1u);
    EXPECT_EQ(fEndpoint.exchanges()[0].fMethod, "POST");
    // Of the rows Gain,1 and Gain,2 the later one wins, and a row without a comma sets an empty
    // text.
    EXPECT_FLOAT_EQ(number("Gain"), 2.0f);
    EXPECT_EQ(text("Name"), "");

    // A preset of another product and an address with no canned answer both leave the model alone:
    // Gain keeps 2 and the counter still shows the one applied preset.
    run("cppProc.loadPreset('" + fEndpoint.url("/foreign.txt") + "')");
    run("cppProc.loadPreset('" + fEndpoint.url("/missing.txt") + "')");
    EXPECT_FLOAT_EQ(number("Gain"), 2.0f);
    EXPECT_FLOAT_EQ(number("SetStateCounter"), 1.0f);
}

TEST_F(GUIStateFunctions, SavePresetPostsTheRowsEncodedAndNeedsATypeName)
{
    // PresetTypeName is not part of the fixture's model. Its absence is reported before anything
    // is sent, hence the empty exchange list.
    run("cppProc.savePreset()");
    EXPECT_NE(getLastGUIError().find("No such model param: PresetTypeName"), std::string::npos);
    EXPECT_TRUE(fEndpoint.exchanges().empty());

    Block::findOrCreateStringKey(*fModel, "PresetTypeName", "Kit & Co");
    // The text holds the characters that have a meaning in a form body (&, =, + and %). Unencoded,
    // they would split or alter the posted fields.
    fModel->setString(id("Name"), "a&b=c+d%\"", -1);
    run("cppProc.savePreset('ignored')");
    ASSERT_EQ(fEndpoint.exchanges().size(), 1u);
    EXPECT_EQ(fEndpoint.exchanges()[0].fTarget, "/upload");
    const auto pairs = decodeFormBody(fEndpoint.exchanges()[0].fBody);
    // Exactly two fields after decoding show that the & and = inside the values did not act as
    // separators.
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"resourcetype", "Kit & Co"}));
    EXPECT_EQ(pairs[1].first, "data");
    // Rows come in name order, not in the order of the set, where StateProductName stands first.
    EXPECT_EQ(pairs[1].second, "Gain,\"0.25\"\nName,\"a&b=c+d%\"\"\nStateProductName,\"QM-70 Tintora\"\n");
}

TEST_F(GUIStateFunctions, DumpStateReplacesItsFile)
{
    run("cppProc.dumpState()");
    fModel->setFloat(id("Gain"), 0.5f);
    // The second dump follows a change of Gain and has surplus arguments, which do no harm. An
    // appending dump would leave six lines in the file; the three expected ones hold just the new
    // value.
    run("cppProc.dumpState(1, 2)");
    std::string dump;
    getPevrelGlobals()->getTextResource("user", "Settings/StateDump.txt", false, dump);
    EXPECT_EQ(dump, "Gain = \"0.5\"\nName = \"first\"\nStateProductName = \"QM-70 Tintora\"\n");
}

TEST(GUIPresetText, RowsParseAndWriteInTheirForms)
{
    // Four rules in one text: a repeated name keeps its last value, a name alone gets an empty
    // one, quotes protect a comma, and a doubled quote inside quotes stands for one.
    EXPECT_EQ(parsePresetText("a,1\na,2\nb\n\"c,d\",\"e\"\"f\"\n"),
              (PlugWrap::tPlugState{{"a", "2"}, {"b", ""}, {"c,d", "e\"f"}}));
    EXPECT_EQ(parsePresetText(""), PlugWrap::tPlugState{});
    // Writing quotes the value even when it is empty and leaves the name bare, with a line feed
    // after each row.
    EXPECT_EQ(makePresetRows({{"a", "1"}, {"b", ""}}), "a,\"1\"\nb,\"\"\n");
}

TEST_F(GUIStateFunctions, ListPresetsWarnsAndAnswersAnEmptyTable)
{
    // The call still answers a table, so a script that loops over the result keeps working; the
    // arguments have no effect on it.
    EXPECT_EQ(tableText("cppProc.listPresets(1, 'x')"), "");
    EXPECT_EQ(fPresenter->fTexts, std::vector<std::string>{"deprecated"});
}

/// A Cancel turns the process's alerts off for good, so it runs in a child.
TEST(GUIStatePresetList, ListPresetsAnswersAnEmptyTableAfterCancelToo)
{
    // The test body plays two roles. With the variable set it is the child that does the work,
    // otherwise it is the parent that starts the child and judges its exit status.
    const char* child = std::getenv("PEVREL_LIST_PRESETS_CHILD");
    if (child != nullptr)
    {
        PevrelTest::TempDir tree;
        ::setenv("PEVREL_ROOT", tree.path().c_str(), 1);
        tree.write(std::string(GUIWindowTest::kAppFolder) + "GUIBoot.lua", "");
        auto presenter = std::make_shared<HeadlessAlertPresenter>(AlertAnswer::Cancel);
        setAlertPresenter(presenter);
        Model::tStorePtr model = Model::createStore(4000);
        cLuaGGUIWindow window(nullptr, model, model->createObserverHandle(nullptr, false),
                              model->createObserverHandle(nullptr, false), nullptr);
        // The first call raises the alert, which the presenter answers with Cancel. The second
        // runs with alerts off and must still return an empty table; a present count of 1 proves
        // that it showed nothing.
        const auto first = window.getScriptConnection()->doString("return type(cppProc.listPresets())", "");
        const auto second = window.getScriptConnection()->doString("local t = cppProc.listPresets() return next(t) == nil", "");
        const bool ok = first.size() == 1 && first[0].asString() == "table" && second.size() == 1
                        && second[0].asBoolean() && presenter->getPresentCount() == 1;
        setAlertPresenter(nullptr);
        // Leaves the process here, so the child never reaches the spawn below and cannot start
        // children of its own. The status carries the result: 0 for success, 3 for a failed check.
        std::exit(ok ? 0 : 3);
    }
    // The first argument repeats this test's full name and the second is the variable read at the
    // top, so a change of either must be made in both places.
    const pid_t pid = PevrelTest::spawnTestChild("GUIStatePresetList.ListPresetsAnswersAnEmptyTableAfterCancelToo",
                                                 "PEVREL_LIST_PRESETS_CHILD", "1");
    ASSERT_GT(pid, 0);
    const int status = PevrelTest::waitForChild(pid);
    // An exit status has a meaning only after a normal exit, so a child ended by a signal fails
    // here first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
