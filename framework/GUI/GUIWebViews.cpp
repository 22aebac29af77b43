/*
 * Backs the script functions for the popup text field and the web views, and lets a script rule on
 * page changes. createWebBrowser appends a record to the window's list and returns its position,
 * which the other web view functions pass to webViewAt to find the record again. Opening a browser
 * goes through openBrowser and needs the window's editor; without one only the record changes. In
 * the other direction a browser reports page changes to its record, which puts them to the
 * script's handler.
 */
#include "GUI/GUIWebViews.h"

#include "GUI/GUIScriptFunctions.h"
#include "GUI/LuaGGUIWindow.h"
#include "LogUtils/Trace.h"
#include "Scripting/Binding/LuaState.h"
#include "Scripting/Http/HttpText.h"
#include "StringUtils/StringUtils.h"
#include "System/Alert.h"

#include <new>
#include <stdexcept>

using Diluculum::LuaValue;
using Diluculum::LuaValueList;

cWebBrowserData::cWebBrowserData(int iX, int iY, int iW, int iH, std::shared_ptr<iLuaWithModel> iScript,
                                 std::string iHandler)
    : fScript(std::move(iScript)), fHandler(std::move(iHandler)), fX(iX), fY(iY), fW(iW), fH(iH)
{
}

cWebBrowserData::~cWebBrowserData()
{
    // The view goes before anything its callbacks could still reach.
    fBrowser.reset();
}

// Exceptions of the call pass through to locationChangeRequest, which catches them. A null
// iContent sends two arguments, so the handler sees nil as its third.
bool cWebBrowserData::askHandler(const std::string& iUrl, bool iFinished, const std::string* iContent)
{
    if (fScript == nullptr)
        return true;
    LuaValueList arguments{LuaValue(iUrl), LuaValue(iFinished)};
    if (iContent != nullptr)
        arguments.emplace_back(*iContent);
    const LuaValueList results = fScript->getLuaState()->call(fHandler, arguments);
    // Only a boolean false can refuse a change: nil, 0 or a string counts as true, and results
    // after the first are ignored.
    if (results.empty() || results[0].type() != Diluculum::kLuaBoolean)
        return true;
    return results[0].asBoolean();
}

bool cWebBrowserData::locationChangeRequest(const std::string& iUrl, bool iFinished)
{
    if (isTraceEnabled())
        tracePrintf("locationChangeRequest: %s", redactQueryValues(iUrl).c_str()); // queries may carry tokens
    if (fHandler.empty())
        return true;
    // Assigned only when a call returns. If the first call throws, this true stands; if getContent
    // or the second call throws, the first answer stands, which was true as well.
    bool answer = true;
    try
    {
        answer = askHandler(iUrl, iFinished, nullptr);
        // A finished page the handler accepts costs two calls, so a handler with side effects runs
        // them twice. A first answer of false is final, and the content is not fetched.
        if (iFinished && answer)
        {
            const std::string content = getContent();
            answer = askHandler(iUrl, true, &content);
        }
    }
    catch (const std::bad_alloc& failure)
    {
        // bad_alloc derives from std::exception, so this handler must come first for its own alert
        // text to be used.
        showAlert(getFatalErrorText(true) + "cWebBrowserData::locationChangeRequest: exception: " + failure.what());
    }
    catch (const std::exception& failure)
    {
        showAlert(getFatalErrorText(false) + "cWebBrowserData::locationChangeRequest: exception: " + failure.what());
    }
    catch (...)
    {
        showAlert(getFatalErrorText(false) + "cWebBrowserData::locationChangeRequest:unknown exception");
    }
    return answer;
}

std::string cWebBrowserData::getContent()
{
    return fBrowser != nullptr ? fBrowser->getContent() : std::string();
}

void cWebBrowserData::openBrowser(PlugWrap::iHostGUI& ioEditor)
{
    // The browser gets a raw pointer to this record. The list holds records by shared_ptr, so that
    // address stays valid when the list grows.
    if (fBrowser == nullptr)
        fBrowser.reset(ioEditor.createWebBrowser(fX, fY, fW, fH, this));
    if (fBrowser != nullptr && !fAddress.empty())
        fBrowser->goToURL(fAddress);
}

void cWebBrowserData::goToURL(const std::string& iAddress, PlugWrap::iHostGUI* ioEditor)
{
    // Stored first because openBrowser navigates to fAddress; the other order would load the
    // previous page.
    fAddress = iAddress;
    if (ioEditor != nullptr)
        openBrowser(*ioEditor);
}

cWebBrowserData& webViewAt(tWebViewList& ioViews, int32_t iIndex)
{
    // With two views, 0 and 1 pass while 2 and -1 throw.
    if (iIndex < 0 || static_cast<size_t>(iIndex) >= ioViews.size())
        PEVREL_THROW(std::runtime_error("web view index " + std::to_string(iIndex) + " does not exist"));
    return *ioViews[static_cast<size_t>(iIndex)];
}

namespace {

void createTextEditor(cLuaGGUIWindow& ioWindow, const LuaValueList& iArgs)
{
    const int x = static_cast<int>(scriptArgument(iArgs, 1).asNumber());
    const int y = static_cast<int>(scriptArgument(iArgs, 2).asNumber());
    const int w = static_cast<int>(scriptArgument(iArgs, 3).asNumber());
    const int h = static_cast<int>(scriptArgument(iArgs, 4).asNumber());
    const std::string& text = scriptArgument(iArgs, 5).asString();
    // Position 0 holds the name: argument n is present when size > n.
    const bool multiLine = iArgs.size() > 6 && scriptArgument(iArgs, 6).asBoolean();
    const int maxLength = iArgs.size() > 7 ? scriptArgument(iArgs, 7).asInteger() : 0;
    char16_t password = 0;
    if (iArgs.size() > 8)
    {
        // Only the first UTF-16 unit is used: "*#" gives '*', and an empty string gives 0, the
        // same as leaving the argument out.
        const std::u16string wide = utf8ToWideString(scriptArgument(iArgs, 8).asString().c_str());
        password = wide.empty() ? 0 : wide[0];
    }
    if (PlugWrap::iHostGUI* editor = ioWindow.getEditor())
        editor->createTextEditor(x, y, w, h, utf8ToWideString(text.c_str()), multiLine, maxLength, password);
}

int32_t createWebBrowser(cLuaGGUIWindow& ioWindow, const LuaValueList& iArgs)
{
    const int x = static_cast<int>(scriptArgument(iArgs, 1).asNumber());
    const int y = static_cast<int>(scriptArgument(iArgs, 2).asNumber());
    const int w = static_cast<int>(scriptArgument(iArgs, 3).asNumber());
    const int h = static_cast<int>(scriptArgument(iArgs, 4).asNumber());
    std::string handler = iArgs.size() > 5 ? scriptArgument(iArgs, 5).asString() : std::string();
    tWebViewList& views = ioWindow.getWebViews();
    // Taken before the push, so it is the new record's position: with two views present, the third
    // gets 2.
    const auto index = static_cast<int32_t>(views.size());
    views.push_back(
        std::make_shared<cWebBrowserData>(x, y, w, h, ioWindow.getScriptConnection(), std::move(handler)));
    // Without an editor the record still joins the list and its index is valid. No page loads
    // here, since a new record's address is empty.
    if (PlugWrap::iHostGUI* editor = ioWindow.getEditor())
        views.back()->openBrowser(*editor);
    return index;
}

} // namespace

void registerWebViewFunctions(cLuaGGUIWindow& ioWindow)
{
    // The lambdas keep this plain pointer, so the functions must not be called once the window is
    // gone.
    cLuaGGUIWindow* window = &ioWindow;
    ioWindow.addScriptFunction("createTextEditor", [window](const LuaValueList& iArgs, LuaValueList&) {
        createTextEditor(*window, iArgs);
    });
    ioWindow.addScriptFunction("createWebBrowser", [window](const LuaValueList& iArgs, LuaValueList& oResults) {
        oResults.emplace_back(createWebBrowser(*window, iArgs));
    });
    ioWindow.addScriptFunction("goToURL", [window](const LuaValueList& iArgs, LuaValueList&) {
        cWebBrowserData& view = webViewAt(window->getWebViews(), scriptArgument(iArgs, 1).asInteger());
        view.goToURL(scriptArgument(iArgs, 2).asString(), window->getEditor());
    });
    ioWindow.addScriptFunction("openWebBrowser", [window](const LuaValueList& iArgs, LuaValueList&) {
        PlugWrap::iHostGUI* editor = window->getEditor();
        // This return comes before the index is checked, so a wrong index throws only while an
        // editor is attached; goToURL checks it either way.
        if (editor == nullptr)
            return;
        webViewAt(window->getWebViews(), scriptArgument(iArgs, 1).asInteger()).openBrowser(*editor);
    });
    ioWindow.addScriptFunction("closeWebBrowser", [window](const LuaValueList& iArgs, LuaValueList&) {
        webViewAt(window->getWebViews(), scriptArgument(iArgs, 1).asInteger()).closeBrowser();
    });
    ioWindow.addScriptFunction("getWebBrowserContent", [window](const LuaValueList& iArgs, LuaValueList& oResults) {
        oResults.emplace_back(webViewAt(window->getWebViews(), scriptArgument(iArgs, 1).asInteger()).getContent());
    });
}
