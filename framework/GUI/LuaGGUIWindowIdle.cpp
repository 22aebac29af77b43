// The window's idle heartbeat: the steps around cGUIIdle that need the
// window itself (key polling, observer drains, the resource cache limit, the
// script's "idle" hook, the performance display, the end of the event), in
// the order the scripts rely on, timed by the event probe.
#include "GUI/GUIErrorSink.h"
#include "GUI/LuaGGUIWindow.h"
#include "LogUtils/Trace.h"
#include "Resources/Globals/PevrelGlobals.h"
#include "System/Alert.h"

namespace {

/// Bytes per unit of "ResourceCacheUsage" (gibibytes).
constexpr double kBytesPerGibibyte = 1024.0 * 1024.0 * 1024.0;
/// The performance display's area, repainted every tick while it shows.
constexpr sdRect kPerformanceArea = {10, 5, 178, 30};

} // namespace

void cLuaGGUIWindow::idle()
{
    cTraceScope scope(isTraceEnabled());
    scope.open("cLuaGGUIWindow::idle");
    fEventProbe.beginSection(fClock->nowMilliseconds());
    if (!isAlertShowing())
        runGuiGuarded("cLuaGGUIWindow idle caught exception: ", "cLuaGGUIWindow idle caught unknown exception",
                      [this] { idleSteps(); });
    fEventProbe.endSection(fClock->nowMilliseconds());
}

void cLuaGGUIWindow::idleSteps()
{
    pollKeyStates();
    if (fIdle)
        fIdle->tick();

    if (fModel->getFloat(fFlushIdleObserverEnableId) != 0.0f)
    {
        cTraceScope flushScope(isTraceEnabled());
        flushScope.open("idle flush feedbacks");
        fModel->sendNotifications(fFeedbackHandle);
    }
    fModel->sendNotifications(fObserverHandle);

    // The handle's cached value goes invalid when the value changes.
    if (!fResourceCacheMaxUsage.isCacheValid())
    {
        const std::shared_ptr<iPevrelGlobals> globals = getPevrelGlobals();
        globals->setCacheMax(static_cast<uint64_t>(resourceCacheMaxBytes(fResourceCacheMaxUsage.get())));
        globals->purgeResources(0);
    }
    if (fBigDebug.get() != 0.0f)
        fResourceCacheUsage.set(
            static_cast<float>(static_cast<double>(getPevrelGlobals()->getCacheUsage()) / kBytesPerGibibyte));

    runHook("return idle and idle()");

    if (fModel->getFloat(fMeasurePerformanceId) != 0.0f)
        addDirtyRect(kPerformanceArea.x, kPerformanceArea.y, kPerformanceArea.w, kPerformanceArea.h);
    if (fEventProbe.isEnabled())
    {
        fMouseTimeHistory.push(static_cast<float>(fEventProbe.getTotal()));
        fEventProbe.clearMeasurements();
    }
    // A colour-space switch changes every pixel.
    if (!fUseStandardRGB.isCacheValid())
    {
        fUseStandardRGB.get();
        fRepaintRects.clear();
        fPendingRects.assign(1, sdRect{0, 0, fBackBufferWidth, fBackBufferHeight});
    }
    endOfEvent();
}
