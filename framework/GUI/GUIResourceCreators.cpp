/*
 * Makes the images the resource cache holds for the editor: bitmaps and image fonts from file
 * bytes, and altered copies of bitmaps. The file creators take their drawing options from the path
 * and hand the bytes to a decoder. The third creator splits its key into a source key and options,
 * gets the source through the same cache, and lets applyPlan change a copy. Each reports a byte
 * count through oBytes. The last two functions connect the creators to the caches by kind.
 */
#include "GUI/GUIResourceCreators.h"

#include "GUI/GUIBitmap.h"
#include "LogUtils/Trace.h"
#include "Resources/Cache/CacheKeys.h"
#include "Resources/Cache/ProcessedBitmap.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace {

// Case counts and the dot is not tested: "a.jpg" passes, "a.JPG" and "a.jpeg" do not.
bool endsWithJpg(const std::string& iPath)
{
    return iPath.size() > 3 && iPath.compare(iPath.size() - 3, 3, "jpg") == 0;
}

// Changes the bitmap's canvas in place, so it must be given a copy, not the cached source.
void applyPlan(cPevrelGUIBitmap& ioBitmap, const cBitmapProcessPlan& iPlan)
{
    sdCanvas& canvas = ioBitmap.fCanvas;
    switch (iPlan.fStep)
    {
    case cBitmapProcessPlan::eStep::kNone:
        break;
    case cBitmapProcessPlan::eStep::kResize:
        canvas.resize(iPlan.fWidth, iPlan.fHeight, iPlan.fSmooth);
        // A target the renderer refuses leaves the copy as it was, scale
        // included, so its logical size stays true.
        if (canvas.getPixelWidth() == iPlan.fWidth && canvas.getPixelHeight() == iPlan.fHeight)
            canvas.setScale(iPlan.fScale);
        break;
    case cBitmapProcessPlan::eStep::kAdjustColours:
    {
        const cColourAdjustment& c = iPlan.fColours;
        canvas.adjustColours(c.fDesaturation, c.fContrast, c.fBrightness, c.fRedFactor, c.fGreenFactor, c.fBlueFactor,
                             c.fRedOffset, c.fGreenOffset, c.fBlueOffset);
        break;
    }
    case cBitmapProcessPlan::eStep::kHalve:
        // The scale halves along with the pixels to keep the logical size. Three halvings asked of
        // an 8 x 4 image stop after the first, at 4 x 2, since a side is then under 3 pixels.
        for (int i = 0; i < iPlan.fHalvings; ++i)
        {
            if (canvas.getPixelWidth() < 3 || canvas.getPixelHeight() < 3)
                break;
            canvas.halveSize();
            canvas.setScale(canvas.getScale() * 0.5f);
        }
        break;
    }
    // Runs after every kind of step, because the frame count may not exceed the pixel rows: 10
    // frames on a canvas cut to 6 rows become 6. The inner max keeps the upper bound at 1 or more,
    // which std::clamp needs when the canvas is empty.
    ioBitmap.fFrameCount = std::clamp(ioBitmap.fFrameCount, 1, std::max(1, canvas.getPixelHeight()));
}

/// The drawing options a file name gives, with the creator's defaults.
struct sNameOptions
{
    int fFrameCount = 1;
    int fNineSlice = 0;
    bool fDoubleDensity = false;
    int fBorder = 0;
    int fBlendMode = kGUIBlendNormal;
};

sNameOptions readNameOptions(const std::string& iPath, int iDefaultBlend)
{
    sNameOptions o;
    o.fBlendMode = iDefaultBlend;
    parseBitmapName(iPath, o.fFrameCount, o.fNineSlice, o.fDoubleDensity, o.fBorder, o.fBlendMode);
    return o;
}

} // namespace

std::shared_ptr<iUserResourceBase> createBitmapResource(size_t iSize, const uint8_t* iData, const std::string& iPath,
                                                        const std::string& /*iOptions*/, int64_t& oBytes)
{
    const sNameOptions o = readNameOptions(iPath, kGUIBlendNormal);
    auto bitmap = std::make_shared<cPevrelGUIBitmap>(iSize, iData, o.fFrameCount, o.fNineSlice, o.fBorder,
                                                     o.fBlendMode, endsWithJpg(iPath));
    // A refused image gives a warning, not a failure: the bitmap object is still returned and its
    // bytes counted.
    if (!bitmap->fRefusal.empty())
        warnOfRefusedImage(iPath, bitmap->fRefusal);
    oBytes = bitmap->getPixelBytes();
    addBitmapBytes(oBytes);
    if (o.fDoubleDensity)
        bitmap->fCanvas.setScale(2.0f);
    return bitmap;
}

std::shared_ptr<iUserResourceBase> createFontResource(size_t iSize, const uint8_t* iData, const std::string& iPath,
                                                      const std::string& /*iOptions*/, int64_t& oBytes)
{
    const sNameOptions o = readNameOptions(iPath, kGUIBlendTint);
    auto font = std::make_shared<cPevrelGUIFont>();
    font->fBlendMode = o.fBlendMode;
    // Without bytes no font is made; 2 GiB or more the decoder does not take.
    eImageError error = iSize > size_t(INT32_MAX) ? kImageErrorBadSize : kImageErrorNoData;
    // Before this test error already holds a failure, so skipping the load still leads to the
    // warning below. The size limit also keeps the cast to int32_t exact.
    if (iData != nullptr && iSize > 0 && iSize <= size_t(INT32_MAX))
        loadImageFont(font->fFont, static_cast<int32_t>(iSize), iData, kAutoSpacing, o.fDoubleDensity ? 2.0f : 1.0f,
                      nullptr, &error);
    if (error != kImageErrorNone)
        warnOfRefusedImage(iPath, imageErrorText(error));
    oBytes = static_cast<int64_t>(iSize);
    return font;
}

std::shared_ptr<iUserResourceBase> createProcessedBitmap(cResourceCache& iCache, const std::string& iKey, int iKind,
                                                         int64_t& oBytes)
{
    const cProcessedKeyParts parts = parseProcessedKey(iKey);
    // The cast gives null when the source is another kind of resource, and the check below turns
    // that into the exception.
    const auto source = std::dynamic_pointer_cast<cPevrelGUIBitmap>(
        iCache.getCachedResource(parts.fSourceKey)->get(false));
    if (!source)
        PEVREL_THROW(std::runtime_error("pevrelProcessBitmap error: " + iKey));

    auto copy = std::make_shared<cPevrelGUIBitmap>();
    copy->fCanvas.copyFrom(source->fCanvas);
    copy->fFrameCount = source->fFrameCount;
    copy->fNineSlice = source->fNineSlice;
    copy->fBorder = source->fBorder;
    copy->fBlendMode = source->fBlendMode;

    const sdCanvas& from = source->fCanvas;
    const cBitmapGeometry geometry{from.getPixelWidth(), from.getPixelHeight(), from.getWidth(), from.getHeight(),
                                   source->fFrameCount};
    applyPlan(*copy, planBitmapProcess(iKey, iKind, parts.fOptions, geometry));
    // Taken after the plan has run, so it counts the altered canvas, not the source's.
    oBytes = copy->getPixelBytes();
    return copy;
}

void registerGUIResourceCreators(cResourceCache& iCache)
{
    iCache.setFileCreator(kBitmapResourceKind, &createBitmapResource);
    iCache.setFileCreator(kFontResourceKind, &createFontResource);
    // Relies on the kind constants running in sequence from kProcessResize to kProcessTint. One
    // function serves them all and gets the kind as iKind.
    for (int kind = kProcessResize; kind <= kProcessTint; ++kind)
        iCache.setProcessedCreator(kind, &createProcessedBitmap);
}

void installGUIResourceCreators()
{
    addResourceCreatorRegistrar(&registerGUIResourceCreators);
}
