#pragma once
// Test doubles around the scripted window's drawing and input: an editor
// frame that records repaint requests, one for the script functions (web
// views, text fields, drags), a clock the test steps, key states the
// test sets, and an instance that records automation gestures.
#include "GUI/GUIDrawingPass.h"
#include "GUI/GUIInput.h"
#include "Instance/InstanceInterfaces.h"
#include "PlugWrap/PlugWrap.h"

#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace GUIWindowTest {

/// An editor frame that records the rectangles it is asked to repaint.
class cRecordingFrame final : public PlugWrap::iHostGUI
{
public:
    void repaint(int iX, int iY, int iW, int iH) override { fRepaints.push_back({iX, iY, iW, iH}); }
    PlugWrap::iWebBrowser* createWebBrowser(int, int, int, int, PlugWrap::iWebBrowserEvents*) override
    {
        return nullptr;
    }
    void createTextEditor(int, int, int, int, const PlugWrap::tWideText&, bool, int, char16_t) override {}
    void grabKeyboardFocus() override {}
    bool performExternalDragDropOfFiles(const PlugWrap::tWidePaths&, bool) override { return false; }

    std::vector<sdRect> fRepaints;
};

/// What the fake browsers of a frame did.
struct sBrowserLog
{
    std::vector<std::string> fVisits;
    int fLive = 0;
    int fMade = 0;
};

/// A browser that records where it is sent and serves a fixed content.
class cFakeBrowser final : public PlugWrap::iWebBrowser
{
public:
    cFakeBrowser(sBrowserLog& ioLog, std::string iContent) : fLog(ioLog), fContent(std::move(iContent))
    {
        ++fLog.fLive;
    }
    ~cFakeBrowser() override { --fLog.fLive; }
    void goToURL(const std::string& iUrl) override { fLog.fVisits.push_back(iUrl); }
    std::string getContent() override { return fContent; }

private:
    sBrowserLog& fLog;
    std::string fContent;
};

/// An editor frame for the script functions: its browsers are fakes (the
/// event sinks are kept so a test can replay page events), and it records
/// text-field requests and the files dragged out (the drag always succeeds).
class cScriptFrame final : public PlugWrap::iHostGUI
{
public:
    void repaint(int, int, int, int) override {}
    PlugWrap::iWebBrowser* createWebBrowser(int iX, int iY, int iW, int iH,
                                            PlugWrap::iWebBrowserEvents* iEvents) override
    {
        ++fLog.fMade;
        fRects.push_back(std::to_string(iX) + "," + std::to_string(iY) + "," + std::to_string(iW) + ","
                         + std::to_string(iH));
        fSinks.push_back(iEvents);
        return new cFakeBrowser(fLog, fContent);
    }
    void createTextEditor(int iX, int iY, int iW, int iH, const PlugWrap::tWideText& iText, bool iMultiLine,
                          int iMaxLength, char16_t iPassword) override
    {
        fTextFields.push_back(std::to_string(iX) + " " + std::to_string(iY) + " " + std::to_string(iW) + " "
                              + std::to_string(iH) + " " + std::string(iText.begin(), iText.end()) + " "
                              + (iMultiLine ? "multi" : "single") + " " + std::to_string(iMaxLength) + " "
                              + std::to_string(static_cast<int>(iPassword)));
    }
    void grabKeyboardFocus() override {}
    bool performExternalDragDropOfFiles(const PlugWrap::tWidePaths& iPaths, bool iCanMove) override
    {
        fDragged = iPaths;
        fDragCanMove = iCanMove;
        return true;
    }

    sBrowserLog fLog;
    std::string fContent = "<p>page</p>";
    std::vector<std::string> fRects;
    std::vector<PlugWrap::iWebBrowserEvents*> fSinks;
    std::vector<std::string> fTextFields;
    PlugWrap::tWidePaths fDragged;
    bool fDragCanMove = true;
};

/// Milliseconds that move by a fixed step at every reading.
class cSteppedClock final : public iGUIClock
{
public:
    explicit cSteppedClock(int64_t iStep) : fStep(iStep) {}
    int64_t nowMilliseconds() override
    {
        const int64_t now = fNow;
        fNow += fStep;
        return now;
    }

private:
    int64_t fStep;
    int64_t fNow = 1000;
};

/// Keys held down as the test lists them.
class cScriptedKeys final : public iKeyStates
{
public:
    explicit cScriptedKeys(std::set<int>& ioDown) : fDown(ioDown) {}
    bool isKeyDown(int iKeyCode) override { return fDown.count(iKeyCode) != 0; }

private:
    std::set<int>& fDown;
};

/// An instance that records the automation gestures it receives.
class cGestureInstance final : public iPevrelInstance
{
public:
    void* getHostObject() override { return nullptr; }
    void beginEditAutomationParam(int32_t iId) override { fCalls.push_back("begin " + std::to_string(iId)); }
    void setEditAutomationParam(int32_t iId, float iValue) override
    {
        fCalls.push_back("set " + std::to_string(iId) + " " + std::to_string(iValue));
    }
    void endEditAutomationParam(int32_t iId) override { fCalls.push_back("end " + std::to_string(iId)); }
    void pushAutomationToHost() override {}
    std::string getWrapperType() override { return "AAX"; }
    std::shared_ptr<Block::cBlockFactory> getBlockFactory() override { return nullptr; }

    std::vector<std::string> fCalls;
};

} // namespace GUIWindowTest

// Rectangles compare and print by their fields in test expectations.
inline bool operator==(const sdRect& iA, const sdRect& iB)
{
    return iA.x == iB.x && iA.y == iB.y && iA.w == iB.w && iA.h == iB.h;
}
inline void PrintTo(const sdRect& iRect, std::ostream* oStream)
{
    *oStream << "(" << iRect.x << ", " << iRect.y << ", " << iRect.w << ", " << iRect.h << ")";
}
