// How the window's events and idle steps end: model and script work flushed
// until quiet, deferred script work run, script-held locks released, dirty
// rectangles turned into repaint requests.
#include "GUI/LuaGGUIWindow.h"
#include "LogUtils/Trace.h"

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

// The input events and the drawing pass are in GUIInput.cpp and
// GUIDrawingPass.cpp, idle in LuaGGUIWindowIdle.cpp.
