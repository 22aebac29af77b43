// The window's function table as scripts reach it: calls through cppProc,
// their results, their failures (reported through the GUI exception sink with
// the window's texts) and the window staying usable afterwards.
#include "GUI/GUIScriptFunctions.h"
#include "BeatLibrary/BeatDatabase.h"
#include "BlockSystem/ParamBinding.h"
#include "GUIWindowFixture.h"
#include "Instance/BigDebugTrace.h"
#include "Instance/Broadcast.h"
#include "Resources/Cache/ProcessedBitmap.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <regex>
#include <stdexcept>
#include <thread>

namespace {

using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using GUIWindowTest::WindowFixture;

/// The plug-in instance as a record of what the scripts asked of it.
class cRecordingInstance final : public iPevrelInstance
{
public:
    void* getHostObject() override { return nullptr; }
    void beginEditAutomationParam(int32_t) override {}
    void setEditAutomationParam(int32_t, float) override {}
    void endEditAutomationParam(int32_t) override {}
    // Counted, so that a test can tell that a script's call reached the instance.
    void pushAutomationToHost() override { ++fPushes; }
    std::string getWrapperType() override { return fWrapperType; }
    std::shared_ptr<Block::cBlockFactory> getBlockFactory() override { return nullptr; }

    // Public and changeable, because tests switch the type on a window that already exists. The
    // default is a plug-in format, for which quit must do nothing.
    std::string fWrapperType = "AAX";
    int fPushes = 0;
};

/// An editor frame that counts focus requests.
class cFocusCountingEditor final : public PlugWrap::iHostGUI
{
public:
    void repaint(int, int, int, int) override {}
    PlugWrap::iWebBrowser* createWebBrowser(int, int, int, int, PlugWrap::iWebBrowserEvents*) override
    {
        return nullptr;
    }
    void createTextEditor(int, int, int, int, const PlugWrap::tWideText&, bool, int, char16_t) override {}
    void grabKeyboardFocus() override { ++fFocusGrabs; }
    bool performExternalDragDropOfFiles(const PlugWrap::tWidePaths&, bool) override { return false; }

    int fFocusGrabs = 0;
};

/// Script results as one text: numbers with %.9g, texts quoted, nil.
std::string describe(const LuaValueList& iValues)
{
    // No results give an empty text, while a returned nil gives "nil"; the tests rely on that
    // difference to tell a function that returns nothing.
    std::string text;
    for (const LuaValue& value : iValues)
    {
        // Works for empty strings too: their quotes keep the text from being empty, so the
        // separator is never lost.
        if (!text.empty())
            text += ", ";
        if (value.type() == Diluculum::kLuaNumber)
        {
            char number[32];
            // Nine significant digits hold a float's value and print whole numbers without
            // decimals, 25 and not 25.000000.
            std::snprintf(number, sizeof(number), "%.9g", value.asNumber());
            text += number;
        }
        else if (value.type() == Diluculum::kLuaString)
            text += "'" + value.asString() + "'";
        else
            text += value.typeName();
    }
    return text;
}

// Builds a window over a recording instance and one scaled parameter, then calls its functions
// from Lua. Results are compared through describe(), failures through the texts the presenter was
// asked to show and the last GUI error. The expected wording comes from report() and mismatch().
class GUIScriptFunctions : public WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        // Written before the window is made, as each resource write starts the framework globals
        // afresh.
        writeApp("GUIBoot.lua", "booted = true\n");
        const int32_t value = fModel->create("Cutoff", Model::kTypeFloat);
        // With the curve in the meta row, 0.25 scales to 25 and, in a later test, 0.5 to 50.
        fModel->setFloat(value, 0.25f);
        setText("Cutoff.meta", "{ 0.25, 0, 0, 100, 50, \"@format,%0.1f Hz\" }");
        fWindow = std::make_unique<cLuaGGUIWindow>(&fInstance, fModel, fFirst, fSecond, nullptr);
        // Drops whatever was shown while the window started, so a test sees only its own texts.
        fPresenter->fTexts.clear();
    }

    void setText(const char* iName, const std::string& iText)
    {
        int32_t objectId = id(iName);
        // A negative id means that there is no such row yet. Later calls reuse the row, so
        // observers of its id see the new text as a change.
        if (objectId < 0)
            objectId = fModel->create(iName, Model::kTypeString);
        fModel->setString(objectId, iText.c_str(), -1);
    }

    /// What the sink would show for a standard exception of the function.
    static std::string report(const std::string& iName, const std::string& iMessage)
    {
        // The prefix is read at the time of the call, so the expected text follows the current
        // general error message. The two spaces before the message belong to the wording.
        return getFatalErrorText(false) + "cLuaGGUIWindow proc  caught exception: " + iName + "  " + iMessage;
    }
    static std::string mismatch(const char* iExpected, const char* iFound)
    {
        return std::string("Type mismatch: '") + iExpected + "' was expected but '" + iFound + "' was found.";
    }

    cRecordingInstance fInstance;
};

TEST(GUIScriptArguments, MissingArgumentsReadAsNilSoTheyFailLikeAWrongKind)
{
    // Element 0 is the function's name, as in a call through cppProc, so the real arguments start
    // at index 1.
    const LuaValueList args{LuaValue("getHash"), LuaValue("text")};
    EXPECT_EQ(scriptArgument(args, 1).asString(), "text");
    EXPECT_TRUE(scriptArgument(args, 2).isNil());
    EXPECT_TRUE(scriptArgument(LuaValueList{}, 1).isNil());
    // Reading past the end gives nil, and nil fails the conversion. A function thus needs no count
    // check of its own to report a missing argument.
    EXPECT_THROW(scriptArgument(args, 5).asNumber(), Diluculum::TypeMismatchError);
}

TEST(GUIScriptArguments, Md5IsThirtyTwoLowerCaseDigitsAsInRfc1321)
{
    const struct sMd5Case
    {
        const char* fText;
        const char* fDigest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const sMd5Case& c : cases)
    {
        SCOPED_TRACE(c.fText);
        EXPECT_EQ(md5Hex(c.fText), c.fDigest);
    }
    // The explicit length keeps the zero byte in the text; a plain literal would stop at it.
    EXPECT_EQ(md5Hex(std::string("\0\xff", 2)).size(), 32u);
}

TEST(GUIScriptArguments, PixelDataSizeSaturatesInsteadOfWrapping)
{
    const struct sSizeCase
    {
        // A plain cast to 32 bits would turn 2^31 into a negative number and 2^40 into 0, both
        // plausible enough to mislead a script. Sizes above the range give the largest int32_t,
        // negative ones 0.
        int64_t fBytes;
        int32_t fSeen;
    } cases[] = {
        {0, 0},
        {4096, 4096},
        {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max()},
        {int64_t{1} << 31, std::numeric_limits<int32_t>::max()},
        {int64_t{1} << 40, std::numeric_limits<int32_t>::max()},
        {-1, 0},
    };
    for (const sSizeCase& c : cases)
    {
        SCOPED_TRACE(c.fBytes);
        EXPECT_EQ(saturatedPixelDataSize(c.fBytes), c.fSeen);
    }
}

TEST_F(GUIScriptFunctions, EachSmallFunctionAnswersOnItsMainPath)
{
    const struct sCallCase
    {
        const char* fChunk;
        const char* fResults;
        // Texts the presenter must have been asked to show, none for most cases. The deprecated
        // functions alert and still return normally, so an alert alone is no failure.
        std::vector<std::string> fAlerts;
    } cases[] = {
        {"return cppProc.getHash('')", "'d41d8cd98f00b204e9800998ecf8427e'", {}},
        {"return cppProc.getHash('abc', 'ignored')", "'900150983cd24fb0d6963f7d28e17f72'", {}},
        {"return cppProc.getVersion()", "'1.0.5'", {}},
        {"return cppProc.getWrapperType()", "'AAX'", {}},
        {"return cppProc.CreateLuaThread('worker')", "", {}},
        {"return cppProc.exportMidiDbToMidiFiles(1, 'x')", "", {}},
        {"return cppProc.createSampleBuffer(1, 2)", "-1", {"DEPRECATED, is this used? createSampleBuffer"}},
        {"return cppProc.clearSampleData()", "", {"DEPRECATED, is this used? clearSampleData"}},
        {"return cppProc.getBeatMainVariant(2.9)", "-1", {}},
        {"return cppProc.getBeatMainVariant(-1.7)", "-1", {}},
        {"return cppProc.purgeResources(100)", "", {}},
        {"return cppProc.getFreeDiskSpace('/no/such/folder/')", "-1", {}},
        {"return cppProc.scaleValue('Cutoff')", "25", {}},
        {"return cppProc.scaleAndFormatValue('Cutoff')", "'25.0 Hz'", {}},
        {"return cppProc.pushAutomationToHost()", "", {}},
        {"return cppProc.grabKeyboardFocus()", "", {}},
        {"return cppProc.doBeatsDBQuery('fast')", "", {}},
    };
    for (const sCallCase& c : cases)
    {
        SCOPED_TRACE(c.fChunk);
        // Alerts add up in the presenter, so each case starts from an empty list.
        fPresenter->fTexts.clear();
        EXPECT_EQ(describe(run(c.fChunk)), c.fResults);
        EXPECT_EQ(fPresenter->fTexts, c.fAlerts);
    }
    // Exactly one case of the table pushes automation.
    EXPECT_EQ(fInstance.fPushes, 1);
    // The empty database's search wrote its empty list.
    EXPECT_EQ(number("fastList_EntryCount"), 0.0f);
}

TEST_F(GUIScriptFunctions, FunctionsOfTheMomentAnswerInTheirForm)
{
    const LuaValueList date = run("return cppProc.getDateString()");
    ASSERT_EQ(date.size(), 1u);
    // Only the form can be checked, since the value follows the clock.
    EXPECT_TRUE(std::regex_match(date[0].asString(), std::regex(R"(\d{4}-\d\d-\d\d - \d\d-\d\d-\d\d)")))
        << date[0].asString();

    const LuaValueList times = run("return cppProc.getMSTime(), cppProc.getMSTime()");
    ASSERT_EQ(times.size(), 2u);
    // Both calls may fall into the same millisecond, so equal times are allowed.
    EXPECT_LE(times[0].asNumber(), times[1].asNumber());

    EXPECT_GT(run("return cppProc.getFreeDiskSpace('" + fRoot + "')")[0].asNumber(), 0.0);

    EXPECT_EQ(run("return cppProc.getPixelDataSize()")[0].asNumber(),
              static_cast<double>(saturatedPixelDataSize(getBitmapByteCount())));

    // Other stores may be alive in the process, so the count is taken first and only the
    // difference is checked.
    const double stores = run("return cppProc.getNumberOfPlugInstances()")[0].asNumber();
    EXPECT_EQ(stores, fModel->getStoreCount());
    // Held in a variable so that the store is still alive when the script counts again.
    Model::tStorePtr another = Model::createStore(16);
    EXPECT_EQ(run("return cppProc.getNumberOfPlugInstances()")[0].asNumber(), stores + 1);
}

TEST_F(GUIScriptFunctions, FailuresReachTheSinkWithTheWindowsTextsAndReturnNothing)
{
    const struct sFailCase
    {
        const char* fChunk;
        const char* fName;
        // Missing arguments are reported as nil and wrong ones by their kind, in the same words.
        // An unknown name has its own message, and names are case-sensitive, so GetHash is not
        // getHash.
        std::string fMessage;
    } cases[] = {
        {"return cppProc.getHash(5)", "getHash", mismatch("string", "number")},
        {"return cppProc.getHash()", "getHash", mismatch("string", "nil")},
        {"return cppProc.CreateLuaThread(5)", "CreateLuaThread", mismatch("string", "number")},
        {"return cppProc.purgeResources('half')", "purgeResources", mismatch("number", "string")},
        {"return cppProc.purgeResources()", "purgeResources", mismatch("number", "nil")},
        {"return cppProc.getBeatMainVariant()", "getBeatMainVariant", mismatch("number", "nil")},
        {"return cppProc.doBeatsDBQuery(true)", "doBeatsDBQuery", mismatch("string", "boolean")},
        {"return cppProc.scaleValue()", "scaleValue", mismatch("string", "nil")},
        {"return cppProc.scaleAndFormatValue({})", "scaleAndFormatValue", mismatch("string", "table")},
        {"return cppProc.scaleValue('NoSuchParam')", "scaleValue", "No such model param: NoSuchParam"},
        {"return cppProc.getFreeDiskSpace()", "getFreeDiskSpace", mismatch("string", "nil")},
        {"return cppProc.setGeneralErrorMessage(1)", "setGeneralErrorMessage", mismatch("string", "number")},
        {"return cppProc.broadcastMessage()", "broadcastMessage", mismatch("string", "nil")},
        {"return cppProc.noSuchProc(1)", "noSuchProc", "No such proc: noSuchProc"},
        {"return cppProc.GetHash('abc')", "GetHash", "No such proc: GetHash"},
    };
    for (const sFailCase& c : cases)
    {
        SCOPED_TRACE(c.fChunk);
        fPresenter->fTexts.clear();
        // An empty text, not "nil": a failed call returns no values at all.
        EXPECT_EQ(describe(run(c.fChunk)), "");
        const std::string expected = report(c.fName, c.fMessage);
        EXPECT_EQ(fPresenter->fTexts, std::vector<std::string>{expected});
        EXPECT_EQ(getLastGUIError(), expected);
        // Still usable, and a call's earlier results survive a later failure.
        EXPECT_EQ(describe(run("local v = cppProc.getVersion(); local h = cppProc.getHash(); return v, h")),
                  "'1.0.5', nil");
    }
    // Not one of the failures above may end the message loop.
    EXPECT_EQ(fLoopStops, 0);
}

TEST_F(GUIScriptFunctions, AnEmptyNameIsTheSharedProceduresAlertAndNoReport)
{
    // Kept for comparison, since the last GUI error need not be empty when the test starts.
    const std::string lastError = getLastGUIError();
    EXPECT_EQ(describe(run("return cppProc['']()")), "");
    EXPECT_EQ(fPresenter->fTexts, std::vector<std::string>{"Err empty proc func name!"});
    EXPECT_EQ(getLastGUIError(), lastError);
}

TEST_F(GUIScriptFunctions, ResultsAppendedBeforeAFailureComeBackAndEachKindIsReportedItsWay)
{
    // Functions can be added to a living window and are then called through cppProc like the
    // built-in ones. This one appends a result before it throws, and the script still receives
    // that result.
    fWindow->addScriptFunction("halfDone", [](const LuaValueList&, LuaValueList& oResults) {
        oResults.emplace_back(1);
        throw std::runtime_error("half");
    });
    fWindow->addScriptFunction("noMemory", [](const LuaValueList&, LuaValueList&) { throw std::bad_alloc(); });
    // Throws an int, which only a catch-all handler can take; such a failure has its own wording
    // without a message.
    fWindow->addScriptFunction("oddThrow", [](const LuaValueList&, LuaValueList& oResults) {
        oResults.emplace_back("before");
        throw 7;
    });

    EXPECT_EQ(describe(run("return cppProc.halfDone()")), "1");
    EXPECT_EQ(getLastGUIError(), report("halfDone", "half"));

    run("cppProc.noMemory()");
    // Running out of memory uses the other prefix, getFatalErrorText(true); other standard
    // exceptions use the one for false.
    EXPECT_EQ(getLastGUIError(), getFatalErrorText(true) + "cLuaGGUIWindow proc  caught exception: noMemory  " +
                                     std::bad_alloc().what());

    fPresenter->fTexts.clear();
    EXPECT_EQ(describe(run("return cppProc.oddThrow()")), "'before'");
    EXPECT_EQ(fPresenter->fTexts, std::vector<std::string>{getFatalErrorText(false) +
                                                           "cLuaGGUIWindow proc  caught unknown exception: oddThrow"});
    // Not a standard exception: shown, not kept as the last GUI error.
    EXPECT_EQ(getLastGUIError(), getFatalErrorText(true) + "cLuaGGUIWindow proc  caught exception: noMemory  " +
                                     std::bad_alloc().what());
}

TEST_F(GUIScriptFunctions, TheWindowAnswersScriptsWhileTheReportIsShowing)
{
    std::string whileShowing;
    // Called while the report is on display, so this chunk runs nested inside the failing call,
    // before noSuchProc has returned to its script.
    fPresenter->fWhileShowing = [&] {
        fPresenter->fWhileShowing = nullptr;
        whileShowing = describe(run("return cppProc.getHash('a')"));
    };
    run("cppProc.noSuchProc()");
    EXPECT_EQ(whileShowing, "'0cc175b9c0f1b6a831c399e269772661'");
    EXPECT_EQ(describe(run("return cppProc.getVersion()")), "'1.0.5'");
}

TEST_F(GUIScriptFunctions, ScaleValueIsEvaluatedAgainOnlyAfterADeliveredChange)
{
    // Fills the kept value; without this first call the old 25 expected below would prove nothing.
    EXPECT_EQ(describe(run("return cppProc.scaleValue('Cutoff')")), "25");

    // Changed behind the window's back: the kept value stands until the
    // window's observer handle delivers the change.
    fModel->setFloat(id("Cutoff"), 0.5f);
    EXPECT_EQ(describe(run("return cppProc.scaleValue('Cutoff')")), "25");
    // Delivers the queued change through the window's observer handle, which drops the kept value,
    // so the next call scales 0.5 to 50.
    fWindow->flush();
    EXPECT_EQ(describe(run("return cppProc.scaleValue('Cutoff')")), "50");
    EXPECT_EQ(describe(run("return cppProc.scaleAndFormatValue('Cutoff')")), "'50.0 Hz'");

    // A new curve counts as a change too.
    setText("Cutoff.meta", "{ 0.25, 0, 0, 10, 5, \"@format,%0.2f s\" }");
    EXPECT_EQ(describe(run("return cppProc.scaleValue('Cutoff')")), "50");
    fWindow->flush();
    // Cutoff itself is still 0.5; only the curve and its format changed, from 50 to 5 and from Hz
    // to seconds with two decimals.
    EXPECT_EQ(describe(run("return cppProc.scaleValue('Cutoff'), cppProc.scaleAndFormatValue('Cutoff')")),
              "5, '5.00 s'");
}

TEST_F(GUIScriptFunctions, KeyboardFocusIsAskedOnlyWhileAnEditorIsOpen)
{
    // The window is given a bare pointer, so the editor has to outlive the time between openWindow
    // and closeWindow.
    cFocusCountingEditor editor;
    run("cppProc.grabKeyboardFocus()");
    fWindow->openWindow(nullptr, &editor);
    run("cppProc.grabKeyboardFocus()");
    fWindow->closeWindow();
    run("cppProc.grabKeyboardFocus()");
    // Three requests but one grab: those before opening and after closing reach no editor and
    // raise no error.
    EXPECT_EQ(editor.fFocusGrabs, 1);
}

TEST_F(GUIScriptFunctions, QuitStopsTheMessageLoopOnlyOfAStandaloneApplication)
{
    const struct sQuitCase
    {
        const char* fWrapperType;
        int fStops;
    } cases[] = {{"AAX", 0}, {"VST", 0}, {"Undefined", 0}, {"Standalone", 1}};
    for (const sQuitCase& c : cases)
    {
        SCOPED_TRACE(c.fWrapperType);
        // The same window serves all cases, so it must ask the instance for the type on each call
        // and not remember it.
        fInstance.fWrapperType = c.fWrapperType;
        fLoopStops = 0;
        // Without this, the line that an earlier case traced could satisfy the check below.
        fTrace.clear();
        EXPECT_EQ(describe(run("return cppProc.quit()")), "");
        EXPECT_EQ(fLoopStops, c.fStops);
        const std::string ignored = std::string("lua quit ignored: wrapper type ") + c.fWrapperType;
        const std::vector<std::string> lines = fTrace.texts();
        // Script calls may run inside trace scopes: match past the indentation.
        EXPECT_EQ(std::any_of(lines.begin(), lines.end(),
                              [&](const std::string& iLine) { return iLine.find(ignored) != std::string::npos; }),
                  c.fStops == 0);
    }
}

TEST_F(GUIScriptFunctions, AWindowWithoutInstanceAnswersUndefinedAndNeverQuits)
{
    // Without an instance, pushing automation does nothing, and the type reads "Undefined", which
    // is not "Standalone", so quit is ignored as well.
    fWindow = std::make_unique<cLuaGGUIWindow>(nullptr, fModel, fFirst, fSecond, nullptr);
    EXPECT_EQ(describe(run("cppProc.pushAutomationToHost(); cppProc.quit(); return cppProc.getWrapperType()")),
              "'Undefined'");
    EXPECT_EQ(fLoopStops, 0);
}

TEST_F(GUIScriptFunctions, ANewWindowsBeatDatabaseIsEmpty)
{
    // No beat lists have been written here, so parsing adds nothing and there is no variant to
    // find.
    fWindow = std::make_unique<cLuaGGUIWindow>(&fInstance, fModel, fFirst, fSecond, nullptr);
    EXPECT_EQ(describe(run("cppProc.parseBeatCsvs(); cppProc.doBeatsDBQuery('x'); "
                           "return cppProc.getBeatMainVariant(0)")),
              "-1");
}

TEST_F(GUIScriptFunctions, TheWindowsScriptsSearchItsBeatDatabase)
{
    // The text comes from the database's own writer, so the test does not repeat the column layout
    // and follows it when it changes.
    const auto csv = [](const std::string& iGroup, const std::string& iVariant, float iTempo) {
        cBeatDB db(false);
        cBeatDBRecord record;
        record.fGroup = iGroup;
        record.fVariant = iVariant;
        record.fLibrary = "Songs";
        record.fTempo = iTempo;
        record.fIsBeat = true;
        db.addRecord(record);
        return db.csvText(true);
    };
    writeApp("Beats/MidiDb.csv", csv("Funk", "B", 120.0f));
    writeResource("user", "Beats/UserMidiDb.csv", csv("Funk", "A", 90.0f));
    // Made again after the files are written, because the writes start the framework globals
    // afresh.
    fWindow = std::make_unique<cLuaGGUIWindow>(&fInstance, fModel, fFirst, fSecond, nullptr);
    // The search reads its filters from model rows with the same prefix as its results, here
    // "Find.". They are created if missing and set to "All", so these three exclude no beat.
    for (const char* name : {"Find.Wanted_Library", "Find.Wanted_Category", "Find.Wanted_TimeSign"})
        fModel->setString(Block::findOrCreateStringKey(*fModel, name, ""), "All", -1);
    fModel->setFloat(Block::findOrCreateKey(*fModel, "Find.Wanted_Beats", 1.0f, false), 1.0f);

    run("cppProc.parseBeatCsvs(); cppProc.doBeatsDBQuery('Find.')");
    // Only the app's beat lies within 15 bpm of 120; the group's listed id is
    // its main variant among the matches.
    EXPECT_EQ(text("Find.List_Entries"), "{\n{ \"Funk\", \"0\", \"\", \"120\" },\n}");
    EXPECT_EQ(number("Find.List_EntryCount"), 1.0f);
    EXPECT_EQ(describe(run("return cppProc.getBeatMainVariant(1), cppProc.getBeatMainVariant(2)")), "0, -1");
    // A second reload appends: every beat is there twice.
    run("cppProc.parseBeatCsvs()");
    // One beat from the app and one from the user for each parse, so two parses make four; the
    // search in between removes nothing.
    EXPECT_EQ(fWindow->getBeatDB().count(), 4);
}

TEST_F(GUIScriptFunctions, ABroadcastReachesTheInstancesOfTheProcess)
{
    std::string text;
    // Empties the queue first, as messages from earlier tests could still be waiting in it.
    while (popBroadcastText(text))
    {
    }
    cPevrelBroadcastCallback listener;
    run("cppProc.broadcastMessage('-open presets')");
    // Delivered at once within the process, or through the receive thread
    // once another test installed the transport between processes.
    bool arrived = false;
    // Waits at most 300 * 10 ms, about three seconds, and ends as soon as the text arrives.
    for (int wait = 0; wait < 300 && !arrived; ++wait)
    {
        // Other texts that come in meanwhile are taken out and skipped, so they cannot hide the
        // expected one.
        while (!arrived && popBroadcastText(text))
            arrived = text == "-open presets";
        if (!arrived)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(arrived);
}

TEST_F(GUIScriptFunctions, BigDebugTracingRoutesTraceLinesIntoTheRing)
{
    run("cppProc.startBigDebugTracing()");
    // Taken after tracing was started, so lines from the start itself or from earlier tests do not
    // count.
    const uint32_t before = getBigDebugTraceLineCount();
    tracePrintf("a line for the ring");
    EXPECT_EQ(getBigDebugTraceLineCount(), before + 1);
}

TEST_F(GUIScriptFunctions, TheGeneralErrorMessageStartsLaterReports)
{
    run("cppProc.setGeneralErrorMessage('Tintora hit a snag: ')");
    run("cppProc.noSuchProc()");
    // The new prefix takes the place of the standard text; the rest of the report keeps its
    // wording.
    EXPECT_EQ(getLastGUIError(), "Tintora hit a snag: cLuaGGUIWindow proc  caught exception: noSuchProc  "
                                 "No such proc: noSuchProc");
    // The prefix belongs to the process, not to the window, so it is cleared for the tests that
    // follow. The checks above are EXPECTs, which do not leave the test, so a mismatch in them
    // does not skip this line.
    setFatalErrorText("");
}

} // namespace
