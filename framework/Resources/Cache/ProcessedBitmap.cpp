/*
 * Translates a process kind and its option texts into a plan of sizes or colour factors, without
 * touching pixels. Options arrive already split and are read as numbers through parseKeyNumber; a
 * request that cannot be planned is logged and answered with a default plan. Apart from that, the
 * code keeps a process-wide count of bitmap bytes, which callers raise or lower.
 */
#include "Resources/Cache/ProcessedBitmap.h"

#include "LogUtils/Trace.h"
#include "Resources/Cache/CacheKeys.h"

#include <algorithm>
#include <atomic>

namespace {

// Relaxed access is enough for a plain total; it orders no other memory between threads.
std::atomic<int64_t> gBitmapBytes{0};

cBitmapProcessPlan unprocessed(const std::string& iKey)
{
    tracePrintf("pevrelProcessBitmap error: %s", iKey.c_str());
    return cBitmapProcessPlan();
}

/// The option at iIndex as a number, iDefault when the key does not have it.
int option(const std::vector<std::string>& iOptions, size_t iIndex, int iDefault)
{
    // An empty piece is present and reads as 0; the default applies only past the end of the list.
    return iIndex < iOptions.size() ? parseKeyNumber(iOptions[iIndex]) : iDefault;
}

int clampSide(int64_t iValue)
{
    return static_cast<int>(std::clamp<int64_t>(iValue, 1, kMaxProcessedBitmapSide));
}

} // namespace

void addBitmapBytes(int64_t iBytes)
{
    gBitmapBytes.fetch_add(iBytes, std::memory_order_relaxed);
}

int64_t getBitmapByteCount()
{
    return gBitmapBytes.load(std::memory_order_relaxed);
}

cBitmapProcessPlan planBitmapProcess(const std::string& iKey, int iKind, const std::vector<std::string>& iOptions,
                                     const cBitmapGeometry& iSource)
{
    cBitmapProcessPlan plan;
    switch (iKind)
    {
    case kProcessResize:
    case kProcessResize2x:
    {
        const int64_t width = option(iOptions, 0, 1);
        int64_t height = 0;
        if (iOptions.size() > 1)
            height = parseKeyNumber(iOptions[1]);
        else
        {
            // The height keeps the aspect of one frame; a source without
            // width or frames has none to keep.
            if (iSource.fLogicalWidth <= 0 || iSource.fFrameCount <= 0)
                return unprocessed(iKey);
            // A source 100 wide and 400 high with 4 frames, resized to width 50, gives 400 / 4 *
            // 50 / 100 = 50 per frame, and 200 after the frames are multiplied in below. The
            // 64-bit arithmetic keeps the product from overflowing.
            height = (int64_t(iSource.fLogicalHeight) / iSource.fFrameCount) * width / iSource.fLogicalWidth;
        }
        // A given height is per frame as well. No frames give 0, which clampSide lifts to 1.
        height *= std::max(iSource.fFrameCount, 0);
        const int density = iKind == kProcessResize2x ? 2 : 1;
        plan.fStep = cBitmapProcessPlan::eStep::kResize;
        // The clamp comes before the density, so a 2x side may reach twice
        // kMaxProcessedBitmapSide.
        plan.fWidth = clampSide(width) * density;
        plan.fHeight = clampSide(height) * density;
        plan.fSmooth = true;
        plan.fScale = static_cast<float>(density);
        return plan;
    }
    case kProcessAdjustColours:
    {
        // Options are percentages, so "150" becomes 1.5. Missing ones default to 100 for contrast
        // and the colour factors and to 0 for the rest.
        auto percent = [&](size_t iIndex, int iDefault) { return option(iOptions, iIndex, iDefault) / 100.0f; };
        cColourAdjustment& colours = plan.fColours;
        colours.fDesaturation = percent(0, 0);
        colours.fContrast = percent(1, 100);
        colours.fBrightness = percent(2, 0);
        colours.fRedFactor = percent(3, 100);
        colours.fGreenFactor = percent(4, 100);
        colours.fBlueFactor = percent(5, 100);
        colours.fRedOffset = percent(6, 0);
        colours.fGreenOffset = percent(7, 0);
        colours.fBlueOffset = percent(8, 0);
        plan.fStep = cBitmapProcessPlan::eStep::kAdjustColours;
        return plan;
    }
    case kProcessHalve:
        plan.fStep = cBitmapProcessPlan::eStep::kHalve;
        // An empty option would parse as 0, so it is caught first and means one halving.
        plan.fHalvings = (iOptions.empty() || iOptions[0].empty()) ? 1 : parseKeyNumber(iOptions[0]);
        return plan;
    case kProcessDouble:
        plan.fStep = cBitmapProcessPlan::eStep::kResize;
        // Doubled in 64 bits and capped at the int range; clampSide is not applied here.
        plan.fWidth = static_cast<int>(std::min<int64_t>(int64_t(iSource.fPixelWidth) * 2, INT32_MAX));
        plan.fHeight = static_cast<int>(std::min<int64_t>(int64_t(iSource.fPixelHeight) * 2, INT32_MAX));
        plan.fSmooth = false;
        plan.fScale = 2.0f;
        return plan;
    case kProcessTint:
    {
        // Here 255 is the full factor of 1.0, also used for a missing option; 51 gives 0.2.
        auto factor = [&](size_t iIndex) { return option(iOptions, iIndex, 255) / 255.0f; };
        plan.fColours.fRedFactor = factor(0);
        plan.fColours.fGreenFactor = factor(1);
        plan.fColours.fBlueFactor = factor(2);
        // Tinting reuses the colour step with the three factors alone; the other adjustments keep
        // their defaults.
        plan.fStep = cBitmapProcessPlan::eStep::kAdjustColours;
        return plan;
    }
    default:
        return unprocessed(iKey);
    }
}
