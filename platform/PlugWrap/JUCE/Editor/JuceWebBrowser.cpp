/*
 * Puts page loads to the GUI's event sink and has a backend show or launch the page. goToURL calls
 * the backend's load, which comes back through pageAboutToLoad before the page goes anywhere and
 * through pageFinishedLoading afterwards, so both backends follow the same rules. The launcher for
 * the desktop backend sits in one static slot and is copied out when asked for.
 */
#include "PlugWrap/JUCE/Editor/JuceWebBrowser.h"

#include "LogUtils/Trace.h"

#if JUCE_WEB_BROWSER
#include <juce_gui_extra/juce_gui_extra.h>
#endif

namespace {

// A static inside the function is built at its first use, whatever the order in which other files'
// statics are set up.
tWebLauncher& launcherSlot()
{
    static tWebLauncher gLauncher;
    return gLauncher;
}

} // namespace

tWebLauncher desktopWebLauncher()
{
    // An empty std::function tests false; the fallback's own false answer then makes load show its
    // failure note.
    if (const tWebLauncher& launcher = launcherSlot())
        return launcher;
    return [](const std::string& iUrl) {
        tracePrintf("JuceWebBrowser: no launcher for addresses, \"%s\" not opened", iUrl.c_str());
        return false;
    };
}

void setDesktopWebLauncher(tWebLauncher iLauncher)
{
    launcherSlot() = std::move(iLauncher);
}

cDesktopWebPageHost::cDesktopWebPageHost(tWebLauncher iLauncher) : fLauncher(std::move(iLauncher))
{
    fNote.setInterceptsMouseClicks(false, false);
}

void cDesktopWebPageHost::load(JuceWebBrowser& ioView, const std::string& iUrl)
{
    const juce::String url = juce::String::fromUTF8(iUrl.c_str());
    if (!ioView.pageAboutToLoad(url))
        return;
    // The empty launcher is tested first because calling it would throw. A failed launch changes
    // the note but is not reported as finished.
    if (!fLauncher || !fLauncher(iUrl))
    {
        fNote.fText = "This page could not be opened: " + url;
        fNote.repaint();
        return;
    }
    fNote.fText = "Opened in your web browser: " + url;
    fNote.repaint();
    ioView.pageFinishedLoading(url);
}

void cDesktopWebPageHost::cNote::paint(juce::Graphics& ioGraphics)
{
    ioGraphics.fillAll(juce::Colours::white);
    ioGraphics.setColour(juce::Colours::black);
    ioGraphics.drawFittedText(fText, getLocalBounds().reduced(8), juce::Justification::centred, 4);
}

#if JUCE_WEB_BROWSER
// The page's own navigation (links, redirects) comes through the same rules
// as the GUI's loads: the view's sink decides.
class cEmbeddedWebPageHost::cView final : public juce::WebBrowserComponent
{
public:
    bool pageAboutToLoad(const juce::String& iUrl) override
    {
        return fOwner == nullptr || fOwner->pageAboutToLoad(iUrl);
    }
    void pageFinishedLoading(const juce::String& iUrl) override
    {
        if (fOwner != nullptr)
            fOwner->pageFinishedLoading(iUrl);
    }
    JuceWebBrowser* fOwner = nullptr;
};

cEmbeddedWebPageHost::cEmbeddedWebPageHost() : fView(std::make_unique<cView>()) {}

// Defined here because unique_ptr needs the complete cView to delete it.
cEmbeddedWebPageHost::~cEmbeddedWebPageHost() = default;

void cEmbeddedWebPageHost::load(JuceWebBrowser& ioView, const std::string& iUrl)
{
    // Set before goToURL, as a view without an owner lets addresses through without asking the
    // sink.
    fView->fOwner = &ioView;
    fView->goToURL(juce::String::fromUTF8(iUrl.c_str()));
}

juce::Component* cEmbeddedWebPageHost::component()
{
    return fView.get();
}
#endif

JuceWebBrowser::JuceWebBrowser(PlugWrap::iWebBrowserEvents* iEvents, std::unique_ptr<iWebPageHost> iPageHost)
    : fEvents(iEvents), fPageHost(std::move(iPageHost))
{
    if (!fPageHost)
#if JUCE_WEB_BROWSER
        fPageHost = std::make_unique<cEmbeddedWebPageHost>();
#else
        fPageHost = std::make_unique<cDesktopWebPageHost>(desktopWebLauncher());
#endif
    if (juce::Component* view = fPageHost->component())
        addAndMakeVisible(view);
}

// The member fPageHost outlives this body, so its component is detached while it still exists.
JuceWebBrowser::~JuceWebBrowser()
{
    // The sink is the GUI's: it is not told.
    if (fPageHost)
        if (juce::Component* view = fPageHost->component())
            removeChildComponent(view);
}

void JuceWebBrowser::goToURL(const std::string& iUrl)
{
    fPageHost->load(*this, iUrl);
}

std::string JuceWebBrowser::getContent()
{
    return fPageHost->bodyText();
}

bool JuceWebBrowser::pageAboutToLoad(const juce::String& iUrl)
{
    if (fEvents == nullptr)
        return true;
    // The same sink call serves twice: false asks whether the address may load, true tells that it
    // has.
    return fEvents->locationChangeRequest(iUrl.toStdString(), false);
}

void JuceWebBrowser::pageFinishedLoading(const juce::String& iUrl)
{
    if (fEvents != nullptr)
        fEvents->locationChangeRequest(iUrl.toStdString(), true);
}

void JuceWebBrowser::resized()
{
    if (juce::Component* view = fPageHost->component())
        view->setBounds(getLocalBounds());
}
