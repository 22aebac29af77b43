#pragma once
// The web view the editor frame places in itself for the GUI
// (iHostGUI::createWebBrowser). JuceWebBrowser owns the view's rules: every
// page load is first put to the GUI's event sink (no sink: it loads), and
// the sink hears when a page finished loading. The page itself is shown by a
// backend behind iWebPageHost.
//
// The default backend, cDesktopWebPageHost, embeds no browser (JUCE's Linux
// view needs webkit2gtk and a helper process). It hands an allowed http or
// https address to the desktop's own browser through the resource layer's
// "web" launching, shows a note with the address in the view's rectangle,
// and reports every page as empty (getContent gives ""): a script cannot
// read a page's body text here. Built with PEVREL_EMBEDDED_WEB_VIEW, the
// default is cEmbeddedWebPageHost, JUCE's own view, which shows the page
// in place and puts every load to the view's rules; JUCE gives no access to
// a page's text, so its body text is "" as well.
//
// Threads: message thread only. Ownership: the GUI owns the view (deleting
// it removes it from the editor); the view owns its backend; the sink is
// the GUI's and may be null.
#include "PlugWrap/PlugWrap.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <string>

class JuceWebBrowser;

/// What shows the pages of one web view.
class iWebPageHost
{
public:
    virtual ~iWebPageHost() = default;
    /// Loads the address; a real engine reports through the view's
    /// pageAboutToLoad (and obeys its answer) and pageFinishedLoading.
    virtual void load(JuceWebBrowser& ioView, const std::string& iUrl) = 0;
    /// The shown page's body text as UTF-8; "" with no page.
    virtual std::string bodyText() = 0;
    /// The component that shows the page, a child of the view; may be null.
    virtual juce::Component* component() = 0;
};

/// Opens a web address outside the process; true when it was handed over.
using tWebLauncher = std::function<bool(const std::string& iUrl)>;
/// The launcher web views without an embedded engine use, as the plug-in
/// binary's composition installed it (the framework's "web" launching);
/// without one every address is refused with a trace line.
tWebLauncher desktopWebLauncher();
/// Replaces that launcher (message thread; views made before keep theirs).
void setDesktopWebLauncher(tWebLauncher iLauncher);

/// No embedded browser: see the file's opening comment.
class cDesktopWebPageHost final : public iWebPageHost
{
public:
    explicit cDesktopWebPageHost(tWebLauncher iLauncher);
    /// Asks the view, then launches; the view hears the page "finished" once
    /// it was handed to the desktop.
    void load(JuceWebBrowser& ioView, const std::string& iUrl) override;
    /// Always "": the page is not in this process.
    std::string bodyText() override { return {}; }
    juce::Component* component() override { return &fNote; }

private:
    class cNote final : public juce::Component
    {
    public:
        void paint(juce::Graphics& ioGraphics) override;
        juce::String fText;
    };
    tWebLauncher fLauncher;
    cNote fNote;
};

#if JUCE_WEB_BROWSER
/// JUCE's embedded web view: see the file's opening comment.
class cEmbeddedWebPageHost final : public iWebPageHost
{
public:
    cEmbeddedWebPageHost();
    ~cEmbeddedWebPageHost() override;
    void load(JuceWebBrowser& ioView, const std::string& iUrl) override;
    std::string bodyText() override { return {}; }
    juce::Component* component() override;

private:
    class cView;
    std::unique_ptr<cView> fView;
};
#endif

class JuceWebBrowser : public juce::Component, public PlugWrap::iWebBrowser
{
public:
    /// iEvents may be null; iPageHost null: a cDesktopWebPageHost on the
    /// desktop launcher.
    JuceWebBrowser(PlugWrap::iWebBrowserEvents* iEvents, std::unique_ptr<iWebPageHost> iPageHost = nullptr);
    ~JuceWebBrowser() override;

    // PlugWrap::iWebBrowser
    void goToURL(const std::string& iUrl) override;
    std::string getContent() override;

    /// Before a page loads: true lets it load (no sink: always).
    bool pageAboutToLoad(const juce::String& iUrl);
    /// After it loaded: the sink hears it; its answer is not used.
    void pageFinishedLoading(const juce::String& iUrl);

    void resized() override;

private:
    PlugWrap::iWebBrowserEvents* fEvents;
    std::unique_ptr<iWebPageHost> fPageHost;
};
