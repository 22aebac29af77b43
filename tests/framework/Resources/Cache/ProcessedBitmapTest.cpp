/*
 * Checks how planBitmapProcess turns a process kind, option strings and a source geometry into a
 * plan, without a bitmap being drawn. Each test builds a geometry, asks for a plan and compares
 * the step with the fields that step uses: target size and scale, colour factors or a halving
 * count. Where a plan cannot be made, the step is kNone and the key is traced, so those tests
 * collect trace lines before planning. The last test covers the running count of bitmap bytes.
 */
#include "Resources/Cache/ProcessedBitmap.h"

#include "CacheTestSupport.h"
#include "Resources/Cache/CacheKeys.h"

#include <gtest/gtest.h>

namespace {

using Step = cBitmapProcessPlan::eStep;
using PevrelTest::cTraceLines;

// Sizes are logical; iScale multiplies only the pixel sides. geometry(30, 20, 1, 2) is 60 × 40
// pixels shown as 30 × 20. The height covers the whole strip of frames, not one frame.
cBitmapGeometry geometry(int iWidth, int iHeight, int iFrames, int iScale = 1)
{
    return cBitmapGeometry{iWidth * iScale, iHeight * iScale, iWidth, iHeight, iFrames};
}

TEST(ProcessedBitmap, ResizePlans)
{
    cTraceLines trace(false);
    struct Case
    {
        int kind;
        std::vector<std::string> options;
        cBitmapGeometry source;
        int width;
        int height;
        float scale;
    };
    // Heights are worked out per frame and then multiplied by the frame count. For 60 × 120 with 3
    // frames, one frame is 60 × 40, so width 30 gives 20 per frame and 60 for the strip.
    // kProcessDouble starts from the pixels instead: 60 × 40 becomes 120 × 80.
    const Case cases[] = {
        // Only the width: the height keeps one frame's aspect.
        {kProcessResize, {"100"}, geometry(200, 100, 1), 100, 50, 1.0f},
        {kProcessResize2x, {"100"}, geometry(200, 100, 1), 200, 100, 2.0f},
        // Three frames of 60 × 40 in a strip: each frame keeps its aspect.
        {kProcessResize, {"30"}, geometry(60, 120, 3), 30, 60, 1.0f},
        // The height is one frame's height.
        {kProcessResize, {"30", "20"}, geometry(60, 120, 3), 30, 60, 1.0f},
        // The logical size counts, not the pixels of a double-density source.
        {kProcessResize, {"100"}, geometry(200, 100, 1, 2), 100, 50, 1.0f},
        // Clamped to 1..16000 before the density factor.
        {kProcessResize, {"0", "-5"}, geometry(10, 10, 1), 1, 1, 1.0f},
        {kProcessResize2x, {"99999", "99999"}, geometry(10, 10, 1), 32000, 32000, 2.0f},
        {kProcessResize, {""}, geometry(10, 10, 1), 1, 1, 1.0f},
        // An empty height is there, and reads 0.
        {kProcessResize, {"50", ""}, geometry(10, 10, 1), 50, 1, 1.0f},
        {kProcessDouble, {""}, geometry(30, 20, 1, 2), 120, 80, 2.0f},
    };
    for (const Case& c : cases)
    {
        const cBitmapProcessPlan plan = planBitmapProcess("key", c.kind, c.options, c.source);
        EXPECT_EQ(plan.fStep, Step::kResize) << c.kind;
        EXPECT_EQ(plan.fWidth, c.width) << c.kind << " " << c.options[0];
        EXPECT_EQ(plan.fHeight, c.height) << c.kind << " " << c.options[0];
        EXPECT_EQ(plan.fScale, c.scale) << c.kind;
        EXPECT_EQ(plan.fSmooth, c.kind != kProcessDouble);
    }
    EXPECT_TRUE(trace.texts().empty());
}

TEST(ProcessedBitmap, SourceWithoutWidthIsLeftUnprocessed)
{
    cTraceLines trace(false);
    const std::string key = "|||A@@@Fapp:empty.png|||a100";
    // Deriving the height divides by the source width and the frame count, so a zero in either
    // gives kNone. The two failing plans trace one line each and the third adds none, hence two
    // equal lines below.
    EXPECT_EQ(planBitmapProcess(key, kProcessResize, {"100"}, geometry(0, 0, 1)).fStep, Step::kNone);
    EXPECT_EQ(planBitmapProcess(key, kProcessResize2x, {"100"}, geometry(10, 10, 0)).fStep, Step::kNone);
    // With both sides given nothing is divided.
    EXPECT_EQ(planBitmapProcess(key, kProcessResize, {"100", "10"}, geometry(0, 0, 1)).fStep, Step::kResize);
    EXPECT_EQ(trace.texts(), std::vector<std::string>(2, "pevrelProcessBitmap error: " + key));
}

TEST(ProcessedBitmap, UnknownKindIsLeftUnprocessed)
{
    cTraceLines trace(false);
    // Both ends of the kind range are tried, 6 just above the last kind and -1 just below the
    // first. The trace names the key, not the kind.
    EXPECT_EQ(planBitmapProcess("k|||g", 6, {""}, geometry(8, 8, 1)).fStep, Step::kNone);
    EXPECT_EQ(planBitmapProcess("k|||`", -1, {""}, geometry(8, 8, 1)).fStep, Step::kNone);
    EXPECT_EQ(trace.texts(),
              (std::vector<std::string>{"pevrelProcessBitmap error: k|||g", "pevrelProcessBitmap error: k|||`"}));
}

TEST(ProcessedBitmap, ColourPlans)
{
    const cBitmapProcessPlan defaults = planBitmapProcess("k", kProcessAdjustColours, {""}, geometry(8, 8, 1));
    EXPECT_EQ(defaults.fStep, Step::kAdjustColours);
    // An empty first option reads 0; the rest are absent and take defaults.
    EXPECT_FLOAT_EQ(defaults.fColours.fDesaturation, 0.0f);
    EXPECT_FLOAT_EQ(defaults.fColours.fContrast, 1.0f);
    EXPECT_FLOAT_EQ(defaults.fColours.fRedFactor, 1.0f);
    EXPECT_FLOAT_EQ(defaults.fColours.fBlueOffset, 0.0f);

    // Colour options are whole percentages, so "120" is 1.2 and "-6" is -0.06. Nine different
    // values reveal any two fields that were swapped.
    const cBitmapProcessPlan all = planBitmapProcess(
        "k", kProcessAdjustColours, {"10", "120", "-30", "50", "60", "70", "5", "-6", "7"}, geometry(8, 8, 1));
    const cColourAdjustment& c = all.fColours;
    EXPECT_FLOAT_EQ(c.fDesaturation, 0.1f);
    EXPECT_FLOAT_EQ(c.fContrast, 1.2f);
    EXPECT_FLOAT_EQ(c.fBrightness, -0.3f);
    EXPECT_FLOAT_EQ(c.fRedFactor, 0.5f);
    EXPECT_FLOAT_EQ(c.fGreenFactor, 0.6f);
    EXPECT_FLOAT_EQ(c.fBlueFactor, 0.7f);
    EXPECT_FLOAT_EQ(c.fRedOffset, 0.05f);
    EXPECT_FLOAT_EQ(c.fGreenOffset, -0.06f);
    EXPECT_FLOAT_EQ(c.fBlueOffset, 0.07f);

    // Tint options are levels out of 255 that become factors: 51 / 255 = 0.2. Contrast and
    // desaturation must stay neutral.
    const cBitmapProcessPlan tint = planBitmapProcess("k", kProcessTint, {"255", "51"}, geometry(8, 8, 1));
    EXPECT_EQ(tint.fStep, Step::kAdjustColours);
    EXPECT_FLOAT_EQ(tint.fColours.fRedFactor, 1.0f);
    EXPECT_FLOAT_EQ(tint.fColours.fGreenFactor, 0.2f);
    EXPECT_FLOAT_EQ(tint.fColours.fBlueFactor, 1.0f); // absent: 255
    EXPECT_FLOAT_EQ(tint.fColours.fContrast, 1.0f);
    EXPECT_FLOAT_EQ(tint.fColours.fDesaturation, 0.0f);
}

TEST(ProcessedBitmap, HalvingCounts)
{
    struct Case
    {
        std::vector<std::string> options;
        int halvings;
    };
    // An empty or absent count means one halving, unlike a resize option, where empty reads 0.
    // Text that is no number still reads 0 and halves nothing.
    const Case cases[] = {{{""}, 1}, {{}, 1}, {{"5"}, 5}, {{"0"}, 0}, {{"x"}, 0}};
    for (const Case& c : cases)
    {
        const cBitmapProcessPlan plan = planBitmapProcess("k", kProcessHalve, c.options, geometry(8, 8, 1));
        EXPECT_EQ(plan.fStep, Step::kHalve);
        EXPECT_EQ(plan.fHalvings, c.halvings);
    }
}

TEST(ProcessedBitmap, BitmapBytesOnlyGrow)
{
    // The count belongs to no object a test could recreate, so only the difference is compared.
    const int64_t before = getBitmapByteCount();
    addBitmapBytes(200 * 100 * 4);
    EXPECT_EQ(getBitmapByteCount(), before + 80000);
}

} // namespace
