// The scripts' account and cloud texts against a loopback endpoint: when the
// list is requested, what its rows become (and which rows never reach the
// script text), the local copies and their stamps, failed, empty and hanging
// answers, encoded uploads, refused names, and credentials that never reach
// a trace line.
#include "GUI/GUICloudFunctions.h"
#include "GUI/GUIErrorSink.h"
#include "GUIWebTestSupport.h"
#include "GUIWindowFixture.h"
#include "Resources/Domains/ProductIdentity.h"
#include "FakeCredentialVault.h"

#include <map>

namespace {

using GUIWindowTest::cCannedEndpoint;
using GUIWindowTest::decodeFormBody;
using GUIWindowTest::WindowFixture;


// List requests and uploads both post to this path, so a count of its requests includes both
// kinds.
const char* const kListTarget = "/cloud/index.php";

TEST(GUICloudNames, OnlyPlainNamesAndWholeNumbersPass)
{
    // A list name is written between [[ and ]] in script text, so it may not contain "]]", end in
    // "]" (which would join the closing pair) or hold a line break or NUL. A cloud name becomes
    // part of a path, so it may not be empty or contain a slash, a backslash, ".." or NUL. Neither
    // check implies the other: "a/b" passes only the first and "a]]b" only the second.
    const struct sNameCase
    {
        // A std::string and not a char pointer, because one case holds a NUL byte. It is built
        // with its length of 3, otherwise it would end after the "a".
        std::string fName;
        bool fListName;
        bool fCloudName;
    } cases[] = {
        {"Bass.txt", true, true},          {"", true, false},
        {"a]]b", false, true},             {"ends]", false, true},
        {"a\nb", false, true},             {"a\rb", false, true},
        {std::string("a\0b", 3), false, false}, {"a/b", true, false},
        {"a\\b", true, false},             {"..", true, false},
        {"a..b", true, false},             {"[x] y", true, true},
    };
    for (const sNameCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        EXPECT_EQ(isSafeListName(c.fName), c.fListName);
        EXPECT_EQ(isSafeCloudName(c.fName), c.fCloudName);
    }
    // The whole text has to be the number: a plus sign, blanks on either side, hex and an empty
    // text are refused. 2147483647 is the largest int32_t, and one more is refused instead of
    // wrapping round.
    const struct sNumberCase
    {
        const char* fText;
        bool fValid;
        int32_t fValue;
    } numbers[] = {{"12", true, 12},     {"-3", true, -3},  {"0", true, 0},       {"+1", false, 0},
                   {" 1", false, 0},     {"1 ", false, 0},  {"", false, 0},       {"0x10", false, 0},
                   {"2147483647", true, 2147483647},       {"2147483648", false, 0}};
    for (const sNumberCase& c : numbers)
    {
        SCOPED_TRACE(c.fText);
        int32_t value = 0;
        EXPECT_EQ(parseWholeInteger(c.fText, value), c.fValid);
        // What the output holds after a refusal is left open, so it is compared only for valid
        // texts.
        if (c.fValid)
        {
            EXPECT_EQ(value, c.fValue);
        }
    }
}

// Runs the script functions against an endpoint inside the test process, which answers 404 to any
// path without a prepared answer and records every exchange. The idle counter is written by hand,
// so hours of waiting take no time.
class GUICloudFunctions : public WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        writeApp("GUIBoot.lua", "booted = true\n");
        // The cloud's base address leads to the endpoint. The short read timeout limits how long
        // the hanging answer can hold up its test.
        writeApp("WebEndpoints.txt",
                 "cloud_base=" + fEndpoint.url("/cloud/") + "\nconnect_timeout=2\nread_timeout=1\n");
    }
    void makeCloudWindow(bool iWithProduct = true)
    {
        // The product name is sent with each request and is part of the download path. Passing
        // false leaves the row out altogether, which is not the same as an empty name.
        if (iWithProduct)
            fModel->setString(fModel->create("StateProductName", Model::kTypeString), "QM-70 Tintora", -1);
        makeWindow();
        fVault = std::make_shared<PevrelTest::cFakeCredentialVault>();
        // Credentials go to the fake vault in memory, so the tests don't touch the machine's own
        // store.
        fWindow->setGUIServices({nullptr, nullptr, fVault, nullptr});
    }
    void setText(const char* iName, const std::string& iText)
    {
        fModel->setString(id(iName), iText.c_str(), -1);
    }
    void setTick(int32_t iTick) { fModel->setFloat(id("IdleTimerTick"), static_cast<float>(iTick)); }
    // Counts the requests since the start of the test, refused and hanging ones included, so the
    // expected figures only ever grow within a test. The target must match exactly, in its
    // percent-encoded form.
    int requestsTo(const std::string& iTarget)
    {
        int count = 0;
        for (const auto& exchange : fEndpoint.exchanges())
            count += exchange.fTarget == iTarget ? 1 : 0;
        return count;
    }
    void saveUser(const std::string& iPath, const std::string& iText)
    {
        getPevrelGlobals()->saveTextResource("user", iPath, false, iText, false);
    }
    std::string readUser(const std::string& iPath)
    {
        std::string textOut;
        // Returned by value, so the text stays valid when the local buffer goes.
        return getPevrelGlobals()->getTextResource("user", iPath, false, textOut);
    }

    cCannedEndpoint fEndpoint;
    std::shared_ptr<PevrelTest::cFakeCredentialVault> fVault;
};

TEST_F(GUICloudFunctions, TheListIsRequestedOnlyAfter7200IdleTicksAndOnlyForTouchedDomains)
{
    makeCloudWindow();
    setTick(0);
    run("cppProc.ruredArar('Shared Presets')");
    ASSERT_EQ(requestsTo(kListTarget), 1);
    const auto exchange = fEndpoint.exchanges()[0];
    EXPECT_EQ(exchange.fMethod, "POST");
    EXPECT_EQ(decodeFormBody(exchange.fBody),
              (std::vector<std::pair<std::string, std::string>>{{"product", "QM-70 Tintora"},
                                                                {"domain", "Shared Presets"}}));
    run("cppProc.ruredArar('Shared Presets')");
    // Just on the limit: 7200 ticks after the request at 0 is not yet enough, 7201 is.
    setTick(7200);
    run("cppProc.ruredArar('Shared Presets')");
    EXPECT_EQ(requestsTo(kListTarget), 1);
    setTick(7201);
    run("cppProc.ruredArar('Shared Presets')");
    EXPECT_EQ(requestsTo(kListTarget), 2);

    // Nothing has asked for a text of 'Kits' so far, so it is not a domain whose list is kept up
    // to date, and no request goes out.
    run("cppProc.ruredArar('Kits')");
    EXPECT_EQ(requestsTo(kListTarget), 2);
    // The first touch only adds the domain (time stamp 0)...
    EXPECT_TRUE(run("return cppProc.getTextResourceInCloud('Kits', 'a.txt')").empty());
    EXPECT_EQ(requestsTo(kListTarget), 2);
    // ...which is due once the counter is past 7200.
    run("cppProc.ruredArar('Kits')");
    EXPECT_EQ(requestsTo(kListTarget), 3);
}

TEST_F(GUICloudFunctions, AnswerRowsBecomeTheFileListAndTheScriptTextAndHostileRowsAreLeftOut)
{
    // Some rows are there to be dropped: a count that isn't a plain whole number ("x1", "0x10", "
    // 4"), one too large for 32 bits, and names that would close the [[ ]] quotes early. The
    // others must survive, including a quoted name with a comma, a negative number, a repeated
    // name and a row without a name. The CR after the first row must not end up in its name.
    fEndpoint.answer(kListTarget, "12,Bass\r\n"
                                  "x1,Evil\n"
                                  "5,a]]..os.exit()..[[\n"
                                  "7,b]\n"
                                  "0x10,Hex\n"
                                  " 4,Blank\n"
                                  "99999999999,Big\n"
                                  "\"6\",\"Quoted, name\"\n"
                                  "-3,Negative\n"
                                  "13,Drums\n"
                                  "14,Bass\n"
                                  "15\n");
    makeCloudWindow();
    run("cppProc.ruredArar('Shared Presets')");
    const std::string list = text("SharedPresetsList");
    // The script text keeps the rows in the order of the answer, with both Bass rows.
    EXPECT_EQ(list, "{  { [[Bass]], 12}, { [[Quoted, name]], 6}, { [[Negative]], -3}, { [[Drums]], 13}, "
                    "{ [[Bass]], 14}, { [[]], 15},  }");
    // In the map the first row of a name wins: Bass keeps 12, not 14. The row "15" without a name
    // is stored under the empty name.
    EXPECT_EQ(fWindow->getCloudCache()["Shared Presets"].fFiles,
              (std::map<std::string, int32_t>{{"", 15}, {"Bass", 12}, {"Drums", 13}, {"Negative", -3},
                                              {"Quoted, name", 6}}));
    // The text is a plain table constructor.
    EXPECT_EQ(run("return #(" + list + ")")[0].asNumber(), 6);
}

TEST_F(GUICloudFunctions, FailedEmptyAndHangingAnswersEmptyTheListAndWaitForTheNextRound)
{
    makeCloudWindow();
    // An old entry is planted so that the failed request can be seen to empty the cache.
    fWindow->getCloudCache()["Shared Presets"].fFiles["Old"] = 3;
    // No answer has been prepared for the list yet.
    run("cppProc.ruredArar('Shared Presets')"); // 404
    EXPECT_EQ(text("SharedPresetsList"), "{   }");
    EXPECT_TRUE(fWindow->getCloudCache()["Shared Presets"].fFiles.empty());
    // A failed request uses up the round as a good one does, so the same tick brings no second
    // attempt.
    run("cppProc.ruredArar('Shared Presets')");
    EXPECT_EQ(requestsTo(kListTarget), 1);

    fEndpoint.answer(kListTarget, "");
    setTick(8000);
    run("cppProc.ruredArar('Shared Presets')");
    EXPECT_EQ(text("SharedPresetsList"), "{   }");

    fEndpoint.hang(kListTarget);
    // Planted because the text is already "{   }" from the round before. Without it the last check
    // would pass even if the timeout left the text alone.
    setText("SharedPresetsList", "stale");
    setTick(16000);
    run("cppProc.ruredArar('Shared Presets')");
    EXPECT_EQ(requestsTo(kListTarget), 3);
    EXPECT_EQ(text("SharedPresetsList"), "{   }");
}

TEST_F(GUICloudFunctions, TheStampDecidesBetweenTheLocalCopyAndADownload)
{
    // All three listed names carry stamp 12, the figure that the local stamps are compared with.
    fEndpoint.answer(kListTarget, "12,Same.txt\n12,Old.txt\n12,Missing.txt\n");
    fEndpoint.answer("/cloud/QM-70%20Tintora/Shared%20Presets/Old.txt", "cloud text");
    makeCloudWindow();
    // Listed files: the same stamp keeps the local copy, while 11 against 12 downloads and
    // restamps. Files not listed: "local file", no stamp and "0" all keep the local copy, but any
    // other number, such as 5, means the file was once in the cloud and has since gone, so nothing
    // is returned.
    const struct sStampCase
    {
        const char* fFile;
        const char* fStamp; // nullptr: no stamp file
        const char* fResult; // nullptr: no result
        const char* fStampAfter;
    } cases[] = {
        {"Same.txt", "12", "local Same.txt", "12"},
        {"Old.txt", "11", "cloud text", "12"},
        {"Mine.txt", "local file", "local Mine.txt", "local file"},
        {"Unstamped.txt", nullptr, "local Unstamped.txt", nullptr},
        {"Zero.txt", "0", "local Zero.txt", "0"},
        {"Gone.txt", "5", nullptr, "5"},
    };
    // Everything is saved before the first read, because that read already requests the list.
    for (const sStampCase& c : cases)
    {
        saveUser(std::string("Shared Presets/") + c.fFile, std::string("local ") + c.fFile);
        if (c.fStamp != nullptr)
            saveUser(std::string("Shared Presets/SyncInfo/") + c.fFile + ".stamp", c.fStamp);
    }
    for (const sStampCase& c : cases)
    {
        SCOPED_TRACE(c.fFile);
        const auto results = run(std::string("return cppProc.getTextResourceInCloud('Shared Presets', '") + c.fFile
                                 + "')");
        if (c.fResult == nullptr)
            EXPECT_TRUE(results.empty());
        else
        {
            ASSERT_EQ(results.size(), 1u) << getLastGUIError();
            EXPECT_EQ(results[0].asString(), c.fResult);
        }
        // For the unstamped file nothing is compared afterwards.
        if (c.fStampAfter != nullptr)
        {
            EXPECT_EQ(readUser(std::string("Shared Presets/SyncInfo/") + c.fFile + ".stamp"), c.fStampAfter);
        }
    }
    EXPECT_EQ(readUser("Shared Presets/Old.txt"), "cloud text");
    // One list request serves all six reads.
    EXPECT_EQ(requestsTo(kListTarget), 1);
    EXPECT_EQ(requestsTo("/cloud/QM-70%20Tintora/Shared%20Presets/Same.txt"), 0);

    // Listed, no local copy and no download: the missing file's failure.
    EXPECT_TRUE(run("return cppProc.getTextResourceInCloud('Shared Presets', 'Missing.txt')").empty());
    EXPECT_EQ(requestsTo("/cloud/QM-70%20Tintora/Shared%20Presets/Missing.txt"), 1);
    EXPECT_NE(getLastGUIError(), "");
}

TEST_F(GUICloudFunctions, UploadsArriveIntactAndUnlistedCopiesAreStampedLocal)
{
    makeCloudWindow();
    // The name and the text hold the characters that form encoding has to escape (+, %, & and =),
    // so a missed or doubled escape changes the decoded fields. The third argument does not show
    // up among them.
    run("cppProc.saveTextResourceInCloud('Shared Presets', 'a+b %.txt', 'ignored', 'x=1&y=2+3%25\\n')");
    // The single request is the upload itself. Saving does not fetch the list first.
    ASSERT_EQ(requestsTo(kListTarget), 1);
    EXPECT_EQ(decodeFormBody(fEndpoint.exchanges()[0].fBody),
              (std::vector<std::pair<std::string, std::string>>{{"product", "QM-70 Tintora"},
                                                                {"domain", "Shared Presets"},
                                                                {"filename", "a+b %.txt"},
                                                                {"data", "x=1&y=2+3%25\n"}}));
    EXPECT_EQ(readUser("Shared Presets/a+b %.txt"), "x=1&y=2+3%25\n");
    // The name is not in the list, so the copy gets the stamp that makes later reads keep it
    // instead of treating it as gone.
    EXPECT_EQ(readUser("Shared Presets/SyncInfo/a+b %.txt.stamp"), "local file");
}

TEST_F(GUICloudFunctions, NamesThatCouldLeaveTheirFolderAreRefusedBeforeAnything)
{
    makeCloudWindow();
    // The backslashes are doubled for C++ and again for Lua: the fourth call passes a\b.txt, and
    // the fifth a name with a NUL byte in it.
    const char* calls[] = {
        "return cppProc.getTextResourceInCloud('..', 'a.txt')",
        "return cppProc.getTextResourceInCloud('Shared Presets', '../a.txt')",
        "return cppProc.getTextResourceInCloud('Shared Presets', 'a/b.txt')",
        "return cppProc.getTextResourceInCloud('Shared Presets', 'a\\\\b.txt')",
        "return cppProc.saveTextResourceInCloud('Shared Presets', 'a\\0b', 0, 'x')",
        "return cppProc.saveTextResourceInCloud('', 'a.txt', 0, 'x')",
    };
    for (const char* call : calls)
    {
        SCOPED_TRACE(call);
        EXPECT_TRUE(run(call).empty());
        EXPECT_NE(getLastGUIError().find("cloud text refused"), std::string::npos);
    }
    // Not even the list was requested, so the names are checked before any traffic.
    EXPECT_TRUE(fEndpoint.exchanges().empty());
}

TEST_F(GUICloudFunctions, WithoutAProductNameNothingIsSent)
{
    makeCloudWindow(false);
    // The missing row stops both calls before they send, one while asking for the list and the
    // other while uploading.
    for (const char* call : {"cppProc.ruredArar('Shared Presets')",
                             "cppProc.saveTextResourceInCloud('Shared Presets', 'a.txt', 0, 'x')"})
    {
        SCOPED_TRACE(call);
        run(call);
        EXPECT_NE(getLastGUIError().find("No such model param: StateProductName"), std::string::npos);
    }
    EXPECT_TRUE(fEndpoint.exchanges().empty());
}

TEST_F(GUICloudFunctions, CredentialsAreSavedLoadedAndRemovedAndNeverTraced)
{
    makeCloudWindow();
    // Tracing has to be on while the credentials are handled, otherwise the search through the
    // trace lines would prove nothing.
    setTraceEnabled(true);
    // An empty vault gives no results at all, not two empty strings.
    EXPECT_TRUE(run("return cppProc.loadCredentials()").empty());
    run("cppProc.saveCredentials('user@example.test', 'tok-SECRET-123')");
    const auto loaded = run("return cppProc.loadCredentials()");
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].asString(), "user@example.test");
    EXPECT_EQ(loaded[1].asString(), "tok-SECRET-123");
    run("cppProc.removeCredentials()");
    EXPECT_TRUE(run("return cppProc.loadCredentials()").empty());
    // Removes again with nothing stored.
    run("cppProc.removeCredentials()");
    setTraceEnabled(false);

    for (const std::string& target : fVault->fTargets)
        EXPECT_EQ(target, makeCredentialTarget(getInstallerName()));
    for (const std::string& line : fTrace.texts())
        EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
    // The model is searched as well, since any script can read its strings. Other object types are
    // skipped because they hold no text.
    for (int32_t object = 0; object < fModel->getObjectCount(); ++object)
    {
        std::string value;
        if (fModel->getType(object) == Model::kTypeString)
        {
            EXPECT_EQ(fModel->getString(object, value).find("SECRET"), std::string::npos);
        }
    }
}

} // namespace
