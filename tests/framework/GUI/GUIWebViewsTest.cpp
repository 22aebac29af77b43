// Script web views and the popup text field: records made before and after
// the editor opens, the handler's rulings on page changes (with hostile
// addresses and contents that must reach it as plain arguments), the browser's
// life across opening and closing, and bad indexes.
#include "GUI/GUIErrorSink.h"
#include "GUI/GUIWebViews.h"
#include "GUIFakes.h"
#include "GUIWindowFixture.h"

#include <memory>
#include <string>
#include <vector>

namespace {

using GUIWindowTest::cScriptFrame;
using GUIWindowTest::WindowFixture;

class GUIWebViews : public WindowFixture
{
protected:
    void SetUp() override
    {
        // The order matters: the base sets up the temporary tree that writeApp fills, and the boot
        // file must be there before the window is made, as its functions are the handlers the
        // views name.
        WindowFixture::SetUp();
        // The handler records every call: address, finished, content (or "-").
        writeApp("GUIBoot.lua", "calls = {}\n"
                                "answer = true\n"
                                "function onPage(url, finished, content)\n"
                                "  calls[#calls + 1] = url .. '|' .. tostring(finished) .. '|' .. (content or '-')\n"
                                "  return answer\n"
                                "end\n"
                                "function failing() error('handler broke') end\n"
                                "function silent() end\n");
        makeWindow();
        ASSERT_TRUE(fWindow->hasBooted());
    }

    std::vector<std::string> handlerCalls()
    {
        std::vector<std::string> calls;
        const Diluculum::LuaValueList results = run("return table.concat(calls, '\\n')");
        // An empty list joins to an empty string, which splitInto would turn into one empty line,
        // so it is left out here.
        if (!results.empty() && !results[0].asString().empty())
            splitInto(results[0].asString(), calls);
        return calls;
    }
    static void splitInto(const std::string& iText, std::vector<std::string>& oLines)
    {
        // Because the loop runs while start <= size, text ending in a newline yields a last empty
        // line: "a\n" gives "a" and "".
        size_t start = 0;
        // Lines are split on "\n" only where the handler joined them; the
        // cases below keep newlines out of what they compare line by line.
        while (start <= iText.size())
        {
            const size_t end = iText.find('\n', start);
            oLines.push_back(iText.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }

    // Outlives the window, which the base TearDown destroys before the fixture's members go.
    cScriptFrame fFrame;
};

TEST_F(GUIWebViews, AViewMadeBeforeOpeningOnlyStoresItsAddressUntilTheWindowOpens)
{
    // Fractions are dropped, 1.9 to 1 and 200.7 to 200, as the rectangles show once the window
    // opens. The call returns the new view's index, counted from 0.
    EXPECT_EQ(run("return cppProc.createWebBrowser(1.9, 2, 300, 200.7, 'onPage')")[0].asNumber(), 0);
    EXPECT_EQ(run("return cppProc.createWebBrowser(5, 6, 7, 8)")[0].asNumber(), 1);
    run("cppProc.goToURL(0, 'https://example.test/a')");
    // Nothing is made without a frame to put it in; the address waits in the view's record.
    EXPECT_EQ(fFrame.fLog.fMade, 0);
    EXPECT_EQ(fWindow->getWebViews()[0]->getAddress(), "https://example.test/a");

    fWindow->openWindow(nullptr, &fFrame);
    EXPECT_EQ(fFrame.fRects, (std::vector<std::string>{"1,2,300,200", "5,6,7,8"}));
    // Only the view with an address is sent somewhere.
    EXPECT_EQ(fFrame.fLog.fVisits, std::vector<std::string>{"https://example.test/a"});

    // Closing destroys the browsers but keeps the records, so the next opening makes both again (2
    // + 2 = 4 made in all) and revisits the stored address.
    fWindow->closeWindow();
    EXPECT_EQ(fFrame.fLog.fLive, 0);
    EXPECT_EQ(fWindow->getWebViews()[0]->getAddress(), "https://example.test/a");
    fWindow->openWindow(nullptr, &fFrame);
    EXPECT_EQ(fFrame.fLog.fMade, 4);
    EXPECT_EQ(fFrame.fLog.fVisits.back(), "https://example.test/a");
    fWindow->closeWindow();
}

TEST_F(GUIWebViews, WhileOpenViewsGetBrowsersAtOnceAndCloseAndReopenByScript)
{
    fWindow->openWindow(nullptr, &fFrame);
    // index is a Lua global, so the later chunks of this test can use it.
    run("index = cppProc.createWebBrowser(0, 0, 10, 10, 'onPage')");
    EXPECT_EQ(fFrame.fLog.fLive, 1);
    EXPECT_TRUE(fFrame.fLog.fVisits.empty());
    run("cppProc.goToURL(index, 'https://example.test/b')");
    EXPECT_EQ(fFrame.fLog.fVisits, std::vector<std::string>{"https://example.test/b"});
    // The index loses its fraction as well: 0 + 0.7 still means view 0.
    EXPECT_EQ(run("return cppProc.getWebBrowserContent(index + 0.7)")[0].asString(), "<p>page</p>");

    // Only the browser goes. The view keeps its index and address, which is why reopening it
    // visits the same page without another goToURL.
    run("cppProc.closeWebBrowser(index)");
    EXPECT_EQ(fFrame.fLog.fLive, 0);
    // Without a browser there is no content to ask.
    EXPECT_EQ(run("return cppProc.getWebBrowserContent(index)")[0].asString(), "");
    run("cppProc.openWebBrowser(index)");
    EXPECT_EQ(fFrame.fLog.fLive, 1);
    EXPECT_EQ(fFrame.fLog.fVisits.back(), "https://example.test/b");
    fWindow->closeWindow();
    // openWebBrowser does nothing without an editor.
    run("cppProc.openWebBrowser(index)");
    EXPECT_EQ(fFrame.fLog.fLive, 0);
}

TEST_F(GUIWebViews, TheHandlerRulesOnLoadsAndReadsTheContentWhenItAsks)
{
    fWindow->openWindow(nullptr, &fFrame);
    run("cppProc.createWebBrowser(0, 0, 10, 10, 'onPage')");
    // The event sink the frame was given for this view. Calling it plays the browser's part, and
    // its result says whether the page may change.
    PlugWrap::iWebBrowserEvents& sink = *fFrame.fSinks.at(0);

    EXPECT_TRUE(sink.locationChangeRequest("https://a.test/", false));
    run("answer = false");
    EXPECT_FALSE(sink.locationChangeRequest("https://b.test/", false));
    // A refusal after loading is only noted; the content call does not come.
    EXPECT_FALSE(sink.locationChangeRequest("https://b.test/", true));
    run("answer = true");
    EXPECT_TRUE(sink.locationChangeRequest("https://c.test/", true));
    // A finished page that the handler allows brings a second call with the content. So a.test/
    // has one call, b.test/ has two from two separate requests, and c.test/ has two from a single
    // request.
    EXPECT_EQ(handlerCalls(), (std::vector<std::string>{"https://a.test/|false|-", "https://b.test/|false|-",
                                                        "https://b.test/|true|-", "https://c.test/|true|-",
                                                        "https://c.test/|true|<p>page</p>"}));
    // A handler that returns nothing allows.
    run("answer = nil");
    EXPECT_TRUE(sink.locationChangeRequest("https://d.test/", false));
    fWindow->closeWindow();
}

TEST_F(GUIWebViews, AddressesAndContentsReachTheHandlerIntactAndRunNothing)
{
    // These texts hold quotes, a line break and closing long brackets, which would end a Lua
    // string early if they were pasted into a chunk. The handler must see them unchanged.
    const char* hostile[] = {
        "https://x.test/]]..os.exit()..[[",
        "https://x.test/]],true) pwned = true --",
        "https://x.test/\"quoted' and \n newline",
        "]]",
    };
    fWindow->openWindow(nullptr, &fFrame);
    run("cppProc.createWebBrowser(0, 0, 10, 10, 'onPage')");
    for (const char* address : hostile)
    {
        SCOPED_TRACE(address);
        fFrame.fContent = std::string("]]) pwned = true --[[ ") + address;
        // The sink reads the content through the browser made before; a
        // new view per case picks up the hostile content.
        run("cppProc.createWebBrowser(0, 0, 10, 10, 'onPage')");
        // Emptied for each case so that calls[1] and calls[2] belong to this address. They are
        // read directly, not through handlerCalls(), because one address contains a newline and
        // would be split in two.
        run("calls = {}");
        EXPECT_TRUE(fFrame.fSinks.back()->locationChangeRequest(address, true));
        EXPECT_EQ(run("return calls[1]")[0].asString(), std::string(address) + "|true|-");
        EXPECT_EQ(run("return calls[2]")[0].asString(), std::string(address) + "|true|" + fFrame.fContent);
        // pwned is set nowhere but inside the test texts, so nil means that none of them ran as
        // script.
        EXPECT_TRUE(run("return pwned")[0].isNil());
    }
    EXPECT_TRUE(fPresenter->fTexts.empty());
    fWindow->closeWindow();
}

TEST_F(GUIWebViews, NoHandlerAllowsAndAFailingHandlerIsShownAndAllows)
{
    fWindow->openWindow(nullptr, &fFrame);
    // The sinks follow the order of creation: 0 has no handler, 1 raises an error, 2 names a
    // function that does not exist, 3 returns nothing.
    run("cppProc.createWebBrowser(0, 0, 10, 10)");
    run("cppProc.createWebBrowser(0, 0, 10, 10, 'failing')");
    run("cppProc.createWebBrowser(0, 0, 10, 10, 'noSuchHandler')");
    run("cppProc.createWebBrowser(0, 0, 10, 10, 'silent')");
    EXPECT_TRUE(fFrame.fSinks[0]->locationChangeRequest("https://a.test/", false));
    EXPECT_TRUE(fPresenter->fTexts.empty());

    EXPECT_TRUE(fFrame.fSinks[1]->locationChangeRequest("https://a.test/", false));
    ASSERT_EQ(fPresenter->fTexts.size(), 1u);
    // rfind with position 0 can match only at the start, so this checks that the alert begins with
    // the given prefix.
    EXPECT_EQ(fPresenter->fTexts[0].rfind(getFatalErrorText(false)
                                              + "cWebBrowserData::locationChangeRequest: exception: ",
                                          0),
              0u);
    EXPECT_NE(fPresenter->fTexts[0].find("handler broke"), std::string::npos);

    // The missing function adds one alert, from 1 to 2, and the page is still allowed. The silent
    // handler after it adds none, even for a finished page.
    EXPECT_TRUE(fFrame.fSinks[2]->locationChangeRequest("https://a.test/", true));
    EXPECT_EQ(fPresenter->fTexts.size(), 2u);
    EXPECT_TRUE(fFrame.fSinks[3]->locationChangeRequest("https://a.test/", true));
    EXPECT_EQ(fPresenter->fTexts.size(), 2u);
    fWindow->closeWindow();
}

TEST_F(GUIWebViews, TheVerboseTraceShowsAddressesWithoutTheirQueryValues)
{
    fWindow->openWindow(nullptr, &fFrame);
    run("cppProc.createWebBrowser(0, 0, 10, 10)");
    // Tracing is on only around this one request, which keeps other calls out of the lines checked
    // below.
    setTraceEnabled(true);
    fFrame.fSinks[0]->locationChangeRequest("https://a.test/login?token=SECRET1&user=me", false);
    setTraceEnabled(false);
    bool traced = false;
    for (const std::string& line : fTrace.texts())
    {
        EXPECT_EQ(line.find("SECRET1"), std::string::npos) << line;
        // The address must still appear up to "token=". Without this flag the test would also pass
        // if nothing had been traced at all.
        traced = traced || line.rfind("locationChangeRequest: https://a.test/login?token=", 0) == 0;
    }
    EXPECT_TRUE(traced);
    fWindow->closeWindow();
}

TEST_F(GUIWebViews, IndexesOutsideTheListFailThroughProc)
{
    run("cppProc.createWebBrowser(0, 0, 10, 10)");
    // Only index 0 exists. The second call passes -0.5 - 1 = -1.5, which like -1.7 is still below
    // 0 once its fraction is dropped.
    const char* calls[] = {"cppProc.goToURL(1, 'https://a.test/')", "cppProc.goToURL(-0.5 - 1, 'x')",
                           "cppProc.closeWebBrowser(7)", "return cppProc.getWebBrowserContent(-1.7)"};
    fWindow->openWindow(nullptr, &fFrame);
    for (const char* call : calls)
    {
        SCOPED_TRACE(call);
        // A failing call does not throw into the test: it returns no values and leaves its message
        // for getLastGUIError().
        EXPECT_TRUE(run(call).empty());
        EXPECT_NE(getLastGUIError().find("does not exist"), std::string::npos);
    }
    run("cppProc.openWebBrowser(3)");
    EXPECT_NE(getLastGUIError().find("web view index 3 does not exist"), std::string::npos);
    fWindow->closeWindow();
}

TEST_F(GUIWebViews, TextFieldArgumentsCountByPosition)
{
    // Each expected text lists position and size, the text, single or multi line, then the last
    // two arguments, which are 0 when left out. 12.5 becomes 12, and '*x' becomes 42, the
    // character code of its first letter '*'.
    const struct sFieldCase
    {
        const char* fCall;
        const char* fField;
    } cases[] = {
        {"cppProc.createTextEditor(1.9, 2, 3, 4, 'abc')", "1 2 3 4 abc single 0 0"},
        {"cppProc.createTextEditor(1, 2, 3, 4, 'abc', true)", "1 2 3 4 abc multi 0 0"},
        {"cppProc.createTextEditor(1, 2, 3, 4, 'abc', false, 12.5)", "1 2 3 4 abc single 12 0"},
        {"cppProc.createTextEditor(1, 2, 3, 4, 'abc', false, 0, '*x')", "1 2 3 4 abc single 0 42"},
        {"cppProc.createTextEditor(1, 2, 3, 4, 'abc', false, 0, '')", "1 2 3 4 abc single 0 0"},
    };
    // Called with no editor open, this makes no field; the count after the loop, equal to the
    // number of cases, confirms it.
    run("cppProc.createTextEditor(1, 2, 3, 4, 'before opening')");
    fWindow->openWindow(nullptr, &fFrame);
    for (const sFieldCase& c : cases)
    {
        SCOPED_TRACE(c.fCall);
        run(c.fCall);
        // Stops the test before back() would be called on an empty list.
        ASSERT_FALSE(fFrame.fTextFields.empty());
        EXPECT_EQ(fFrame.fTextFields.back(), c.fField);
    }
    EXPECT_EQ(fFrame.fTextFields.size(), std::size(cases));
    // A wrong kind fails through proc and opens nothing.
    run("cppProc.createTextEditor(1, 2, 3, 4, 5)");
    // The number 5 stands where the text belongs, so the count of fields stays as it was.
    EXPECT_EQ(fFrame.fTextFields.size(), std::size(cases));
    EXPECT_NE(getLastGUIError().find("Type mismatch: 'string' was expected but 'number' was found."),
              std::string::npos);
    fWindow->closeWindow();
}

} // namespace
