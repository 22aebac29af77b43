// The editor's web view: the sink decides every page load, hears finished
// loads, and the view reads the body text its page host gives; the default
// host hands allowed addresses to the desktop and reports an empty page.
#include "EditorTestSupport.h"
#include "LogUtils/Trace.h"

#include <gtest/gtest.h>

namespace {

// Drives JuceWebBrowser through goToURL and compares what reaches three places: the recording
// sink's log, the page host or launcher behind the view, and the text getContent returns. One test
// replays a page from a fake host, one uses the desktop host with a launcher of its own, one
// builds the view through the editor, and the last calls the installed launcher directly. The
// fixture silences tracing and keeps JUCE's GUI and the sink alive around each test body.
class WebBrowser : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TraceDetail::resetForTests();
        TraceDetail::setTraceConsole(&fSilent);
    }
    void TearDown() override { TraceDetail::resetForTests(); }

    // Being the first member it is destroyed last, so JUCE's GUI outlasts the other members and
    // whatever a test body builds.
    juce::ScopedJuceInitialiser_GUI fJuce;
    TraceDetail::cSilentTraceConsole fSilent;
    EditorTest::cRecordingSink fSink;
};

} // namespace

TEST_F(WebBrowser, TheSinkDecidesEveryLoadAndHearsFinishedPages)
{
    struct sLoadCase
    {
        const char* fName;
        bool fWithSink;
        bool fAllow;
        bool fLoaded;
        // The sink's exact log in order; it stays empty without a sink, because the view is then
        // given a null pointer.
        std::vector<std::string> fAsked;
    };
    const sLoadCase cases[] = {
        {"no sink: it loads", false, true, true, {}},
        {"the sink allows", true, true, true, {"load https://a.invalid/x", "finished https://a.invalid/x"}},
        {"the sink refuses", true, false, false, {"load https://a.invalid/x"}},
    };
    for (const sLoadCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        fSink.fAsked.clear();
        fSink.fAllow = c.fAllow;
        auto host = std::make_unique<EditorTest::cReplayPageHost>("Body text");
        // Taken before the move, which leaves host null; the test needs it to see which loads got
        // through.
        auto* replay = host.get();
        JuceWebBrowser view(c.fWithSink ? &fSink : nullptr, std::move(host));
        EXPECT_EQ(view.getContent(), "") << "before any page";
        view.goToURL("https://a.invalid/x");
        EXPECT_EQ(!replay->fLoaded.empty(), c.fLoaded);
        EXPECT_EQ(fSink.fAsked, c.fAsked);
        EXPECT_EQ(view.getContent(), c.fLoaded ? "Body text" : "");
    }
}

TEST_F(WebBrowser, WithoutAnEmbeddedEngineAllowedAddressesGoToTheDesktopAndThePageIsEmpty)
{
    std::vector<std::string> launched;
    // Captured by reference, so changing it later changes the answer of the launcher the view
    // already holds.
    bool launcherAnswer = true;
    auto launcher = [&](const std::string& iUrl) {
        launched.push_back(iUrl);
        return launcherAnswer;
    };
    JuceWebBrowser view(&fSink, std::make_unique<cDesktopWebPageHost>(launcher));
    view.setBounds(0, 0, 200, 100);
    view.goToURL("https://a.invalid/page");
    EXPECT_EQ(launched, std::vector<std::string>{"https://a.invalid/page"});
    EXPECT_EQ(fSink.fAsked.back(), "finished https://a.invalid/page");
    EXPECT_EQ(view.getContent(), "");

    fSink.fAllow = false;
    view.goToURL("https://a.invalid/refused");
    // Still the one launch from the first page.
    EXPECT_EQ(launched.size(), 1u) << "a refused load never reaches the desktop";

    fSink.fAllow = true;
    launcherAnswer = false;
    // Drops the earlier entries so the comparison covers this load alone.
    fSink.fAsked.clear();
    view.goToURL("ftp://a.invalid/");
    EXPECT_EQ(fSink.fAsked, std::vector<std::string>{"load ftp://a.invalid/"}) << "a failed hand-over never finishes";
}

TEST_F(WebBrowser, TheEditorPlacesViewsAtTheirScaledRectangle)
{
    EditorTest::cNullProcessor processor;
    EditorTest::cStubPlug plug;
    plug.fZoom = 1.5f;
    JuceWrapEditorComponent editor(processor, plug);
    std::unique_ptr<PlugWrap::iWebBrowser> browser(editor.createWebBrowser(10, 21, 101, 40, &fSink));
    auto* view = dynamic_cast<JuceWebBrowser*>(browser.get());
    ASSERT_NE(view, nullptr);
    // At a zoom of 1.5, 21 becomes 31.5 and 101 becomes 151.5; both lose their fraction.
    EXPECT_EQ(view->getBounds(), juce::Rectangle<int>(15, 31, 151, 60));
    EXPECT_EQ(view->getParentComponent(), &editor);
    EXPECT_TRUE(view->isVisible());
    // The editor is still alive here, so its child count can show the removal.
    browser.reset();
    EXPECT_EQ(editor.getNumChildComponents(), 0) << "deleting the view removes it";
}

// The adaptor knows no framework: a web view opens addresses only through
// the launcher the plug-in binary's composition installed.
TEST_F(WebBrowser, AnAddressGoesOnlyToTheInstalledLauncher)
{
    std::vector<std::string> launched;
    setDesktopWebLauncher([&](const std::string& iUrl) {
        launched.push_back(iUrl);
        return true;
    });
    EXPECT_TRUE(desktopWebLauncher()("https://a.invalid/page"));
    EXPECT_EQ(launched, std::vector<std::string>{"https://a.invalid/page"});

    // An empty function still leaves something callable that answers false, and the lambda holding
    // a reference to the local vector is replaced before that vector goes.
    setDesktopWebLauncher({});
    EXPECT_FALSE(desktopWebLauncher()("https://a.invalid/other"));
    EXPECT_EQ(launched.size(), 1u);
}
