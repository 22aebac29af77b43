#pragma once
// The script web views and the popup text field of the editor window. A web
// view record (cWebBrowserData) keeps a rectangle, the address a script last
// asked for and the name of a global script function, the handler, which
// rules on every page change of the record's browser. The browser itself is
// the editor frame's and exists only while a frame is attached: opening the
// window gives every record one, closing drops them, and the address
// survives so the page comes back on the next opening.
//
// The handler is looked up by name and called through the interpreter with
// the address, the finished flag and (on the second call) the page content as
// arguments, in protected mode: nothing the page sends is ever run as script
// text.
//
// Threads: the message thread only (window events, script calls, and the
// frame's browser callbacks). The window owns the list; each record owns its
// browser (deleting it closes the view). The audio path never sees any of it.
#include "PlugWrap/PlugWrap.h"
#include "Scripting/LuaWithModel/LuaWithModel.h"

#include <memory>
#include <string>
#include <vector>

class cLuaGGUIWindow;

/// One script web view.
class cWebBrowserData final : public PlugWrap::iWebBrowserEvents
{
public:
    /// Address empty, no browser. iHandler empty: every change is allowed.
    cWebBrowserData(int iX, int iY, int iW, int iH, std::shared_ptr<iLuaWithModel> iScript, std::string iHandler);
    /// Releases the browser first (its view closes), then the rest.
    ~cWebBrowserData() override;
    cWebBrowserData(const cWebBrowserData&) = delete;
    cWebBrowserData& operator=(const cWebBrowserData&) = delete;

    /// The handler's answer: true without a handler, when it returns no
    /// boolean, or when it fails (the failure is shown in an alert box and
    /// the change stays allowed). With iFinished true and a first answer of
    /// true the handler runs again with the page content as third argument
    /// and that call's answer counts.
    bool locationChangeRequest(const std::string& iUrl, bool iFinished) override;
    /// The page content of the browser; "" while the record has none.
    std::string getContent();

    /// Gives the record a browser of iEditor when it has none (the frame may
    /// give none), then goes to the stored address when it is not empty.
    void openBrowser(PlugWrap::iHostGUI& ioEditor);
    /// Drops the browser; the record keeps rectangle and address.
    void closeBrowser() { fBrowser.reset(); }
    /// Stores the address; with an editor also opens the browser and goes
    /// there (openBrowser).
    void goToURL(const std::string& iAddress, PlugWrap::iHostGUI* ioEditor);

    const std::string& getAddress() const { return fAddress; }
    const std::string& getHandler() const { return fHandler; }
    bool hasBrowser() const { return fBrowser != nullptr; }

private:
    /// One protected call of the handler; its first result when that is a
    /// boolean, else true.
    bool askHandler(const std::string& iUrl, bool iFinished, const std::string* iContent);

    std::shared_ptr<iLuaWithModel> fScript;
    std::string fHandler;
    int fX, fY, fW, fH;
    std::string fAddress;
    std::unique_ptr<PlugWrap::iWebBrowser> fBrowser;
};

/// The window's web views, indexed from 0 in creation order; never shrinks.
using tWebViewList = std::vector<std::shared_ptr<cWebBrowserData>>;

/// The record at a script's index; std::runtime_error "web view index N
/// does not exist" outside the list.
cWebBrowserData& webViewAt(tWebViewList& ioViews, int32_t iIndex);

/// Registers createTextEditor, createWebBrowser, goToURL, openWebBrowser,
/// closeWebBrowser and getWebBrowserContent.
void registerWebViewFunctions(cLuaGGUIWindow& ioWindow);
