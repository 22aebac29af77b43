// How the window's events and idle steps end: model and script work flushed
// until quiet, deferred script work run, script-held locks released, dirty
// rectangles turned into repaint requests. Every entry point is guarded and
// does nothing while an alert box is up.
#include "GUI/GUIErrorSink.h"
#include "GUI/LuaGGUIWindow.h"
#include "LogUtils/Trace.h"
#include "System/Alert.h"

namespace {

/// The report texts of one guarded entry point.
struct sOperation
{
    std::string fException;
    std::string fUnknown;
};

sOperation operation(const char* iName)
{
    const std::string prefix = std::string("cLuaGGUIWindow ") + iName + " caught ";
    return {prefix + "exception: ", prefix + "unknown exception"};
}

} // namespace

int cLuaGGUIWindow::flush()
{
    cTraceScope scope(isTraceEnabled());
    scope.open("flush");
    int count = 0;
    if (fLua)
        count += static_cast<int>(fLua->sendNotifications(0.0f, true));
    if (fObserverHandle)
        count += fModel->sendNotifications(fObserverHandle);
    return count;
}

void cLuaGGUIWindow::guiFlush()
{
    cTraceScope scope(isTraceEnabled());
    scope.open("GUIFlush");
    for (int passes = 0;;)
    {
        if (flush() == 0)
        {
            if (!fLua)
                return;
            const Diluculum::LuaValueList results = fLua->doString("return laterExecute()", "");
            // No result is no number: the same type mismatch as a wrong one.
            const double ran = (results.empty() ? Diluculum::LuaValue() : results.front()).asNumber();
            if (ran == 0.0)
                return;
        }
        if (++passes >= kFlushPassLimit)
        {
            tracePrintf("flush loop detected!!!");
            return;
        }
    }
}

void cLuaGGUIWindow::endOfEvent()
{
    guiFlush();
    if (!fHeldLocks.empty() && isTraceEnabled())
        tracePrintf("cLuaGGUIWindow unlocking global locks %d (%s ...)", static_cast<int>(fHeldLocks.size()),
                    fHeldLocks.begin()->first.c_str());
    fHeldLocks.clear();
    flushDirtyRects();
}

// The input events' own model writes and the drawing pass belong to the
// input and drawing code; here each entry point ends its event.

bool cLuaGGUIWindow::finishEvent(const char* iOperation)
{
    if (isAlertShowing())
        return false;
    const sOperation texts = operation(iOperation);
    runGuiGuarded(texts.fException, texts.fUnknown, [this] { endOfEvent(); });
    return true;
}

void cLuaGGUIWindow::mouseMove(float, float) { finishEvent("mouseMove"); }

bool cLuaGGUIWindow::mouseDown(float, float, int) { return finishEvent("mouseDown"); }

bool cLuaGGUIWindow::mouseUp(float, float, int) { return finishEvent("mouseUp"); }

bool cLuaGGUIWindow::mouseWheelMove(float, float, float, float, bool) { return finishEvent("mouseWheelMove"); }

bool cLuaGGUIWindow::keyPressed(const std::string&)
{
    finishEvent("keyPressed");
    return false;
}

void cLuaGGUIWindow::draw(int, int, int, int, PlugWrap::tDirtyRects&, float, bool& oRetina)
{
    oRetina = fBackBufferRetina;
}

void cLuaGGUIWindow::filesDropped(float, float, const PlugWrap::tWidePaths&) {}

void cLuaGGUIWindow::setRetina(bool iRetina)
{
    const int32_t factor = iRetina ? 2 : 1;
    const int32_t width = fFrameWidth * factor;
    const int32_t height = fFrameHeight * factor;
    if (width == fBackBufferWidth && height == fBackBufferHeight && fBackBuffer.getWidth() > 0)
        return;
    fBackBuffer.create(width, height);
    // A size the renderer refuses leaves no back buffer; drawing then skips.
    const bool made = fBackBuffer.getWidth() > 0;
    fBackBufferWidth = made ? width : 0;
    fBackBufferHeight = made ? height : 0;
    fBackBufferRetina = made && iRetina;
}

void cLuaGGUIWindow::idle() { finishEvent("idle"); }
