#pragma once
// Test doubles around the scripted window's drawing and input: an editor
// frame that records repaint requests, a clock the test steps, key states the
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
