// The script functions of drawing: repaint requests and the window's font and
// bitmap tables (loading in normal/high-density pairs, text measuring, bitmap
// sizes).
#include "GUI/GUIBitmap.h"
#include "GUI/GUIFloatOpcodes.h"
#include "GUI/GUIScriptFunctions.h"
#include "GUI/LuaGGUIWindow.h"
#include "LogUtils/Trace.h"
#include "Render/TextLayout.h"
#include "Resources/Globals/PevrelGlobals.h"

#include <stdexcept>

using Diluculum::LuaValueList;

namespace {

constexpr const char* kNoSuchBitmapText = "cLuaGGUIWindow: no such bitmap id!";
constexpr const char* kNoSuchFontIdText = "cLuaGGUIWindow: no such font id!";

/// The number of arguments the script passed (position 0 is the name).
size_t scriptArgumentCount(const LuaValueList& iArgs) { return iArgs.empty() ? 0 : iArgs.size() - 1; }

/// The entry of a script's id, or the failure that proc reports: an id
/// outside the table has nothing to measure.
std::shared_ptr<iSharedUserResource> requireEntry(const tGUIResourceTable& iTable, int32_t iId, bool iRetina,
                                                  const char* iMissingText)
{
    std::shared_ptr<iSharedUserResource> entry = findTableEntry(iTable, iId, iRetina);
    if (!entry)
        PEVREL_THROW(std::runtime_error(iMissingText));
    return entry;
}

/// Appends the pair unless the table already holds it; the pair's id.
int32_t addResourcePair(tGUIResourceTable& ioTable, const std::shared_ptr<iSharedUserResource>& iNormal,
                        const std::shared_ptr<iSharedUserResource>& iTwin)
{
    // Only even entries start pairs: a match at an odd entry (another pair's
    // twin) would hand the script an id every lookup refuses.
    for (size_t k = 0; k < ioTable.size(); k += 2)
        if (ioTable[k] == iNormal)
        {
            // The same normal resource may be paired with a different twin. Then the search stops
            // and a new pair is added, because reusing this id would show the wrong image at high
            // density.
            if (k + 1 < ioTable.size() && ioTable[k + 1] == iTwin)
                return static_cast<int32_t>(k);
            break;
        }
    // Both entries are always added together, which keeps pairs starting at even positions for the
    // search above.
    ioTable.push_back(iNormal);
    ioTable.push_back(iTwin);
    // The id is the position of the normal entry: adding a third pair makes the size 6 and gives
    // id 4.
    return static_cast<int32_t>(ioTable.size() - 2);
}

} // namespace

void registerDrawingResourceFunctions(cLuaGGUIWindow& ioWindow)
{
    ioWindow.bindMemberFunction("wantRepaint", &cLuaGGUIWindow::wantRepaint);
    ioWindow.bindMemberFunction("loadFont", &cLuaGGUIWindow::loadFont);
    ioWindow.bindMemberFunction("getTextExtent", &cLuaGGUIWindow::getTextExtent);
    ioWindow.bindMemberFunction("loadBitmap", &cLuaGGUIWindow::loadBitmap);
    ioWindow.bindMemberFunction("getBitmapSize", &cLuaGGUIWindow::getBitmapSize);
    ioWindow.bindMemberFunction("getBitmapFrameCount", &cLuaGGUIWindow::getBitmapFrameCount);
    ioWindow.bindMemberFunction("createBitmapFromWav", &cLuaGGUIWindow::createBitmapFromWav);
}

void cLuaGGUIWindow::wantRepaint(const LuaValueList& iArgs, LuaValueList&)
{
    // Without an editor the request is dropped, not saved for later.
    if (fEditor == nullptr)
        return;
    const size_t count = scriptArgumentCount(iArgs);
    if (count == 0)
    {
        // A call without arguments replaces the list, since the whole window covers whatever was
        // gathered before.
        fPendingRects.assign(1, sdRect{0, 0, fBackBufferWidth, fBackBufferHeight});
        return;
    }
    // Only four numbers make a rectangle; any other count is ignored without an error to the
    // script.
    if (count != 4)
        return;
    const auto truncated = [&iArgs](size_t iPosition) {
        return toProgramInt(static_cast<float>(scriptArgument(iArgs, iPosition).asNumber()));
    };
    addDirtyRect(truncated(1), truncated(2), truncated(3), truncated(4));
}

void cLuaGGUIWindow::loadFont(const LuaValueList& iArgs, LuaValueList& oResults)
{
    const std::string& domain = scriptArgument(iArgs, 1).asString();
    const std::string& name = scriptArgument(iArgs, 2).asString();
    const bool flat = scriptArgument(iArgs, 3).asBoolean();
    const std::shared_ptr<iPevrelGlobals> globals = getPevrelGlobals();
    std::string path;
    // The normal-density file is required: if only the high-density one exists, the script gets -1
    // and the table stays as it was.
    if (!findBitmapFile(*globals, domain, name, flat, path, false))
    {
        oResults.emplace_back(-1);
        return;
    }
    // Taken before the two entries are added, so it is the position the normal font will have.
    const auto id = static_cast<int32_t>(fFonts.size());
    std::shared_ptr<iSharedUserResource> normal;
    fetchResource(normal, 1, *globals, domain, path, flat, "");
    // Starting from the normal font fills the second entry even when no high-density file is
    // found.
    std::shared_ptr<iSharedUserResource> twin = normal;
    // This lookup reuses path for its own result, so the normal font has to be fetched before it.
    if (findBitmapFile(*globals, domain, name, flat, path, true))
        fetchResource(twin, 1, *globals, domain, path, flat, "");
    // Fonts are added without searching for an equal pair, so loading one twice gives two ids,
    // unlike loadBitmap.
    fFonts.push_back(normal);
    fFonts.push_back(twin);
    oResults.emplace_back(id);
}

void cLuaGGUIWindow::getTextExtent(const LuaValueList& iArgs, LuaValueList& oResults)
{
    const std::string text = utf8ToLatin1Text(scriptArgument(iArgs, 1).asString());
    const size_t count = scriptArgumentCount(iArgs);
    // Leaving out the font means id 0, the first one loaded; the window's default font is chosen
    // by a negative id.
    const int32_t fontId = count >= 2 ? scriptArgument(iArgs, 2).asInteger() : 0;
    const int32_t spacing = count >= 3 ? scriptArgument(iArgs, 3).asInteger() : 0;
    const int32_t widthLimit = count >= 4 ? scriptArgument(iArgs, 4).asInteger() : -1;
    std::shared_ptr<iSharedUserResource> entry;
    // A negative id skips the table and leaves entry null, as the default font is not kept there.
    // An unknown id of 0 or more throws.
    if (fontId >= 0)
        entry = requireEntry(fFonts, fontId, fRetina, kNoSuchFontIdText);
    cUseCachedResourceInScope<cPevrelGUIFont> resource(entry, false);
    // The choice below binds a reference, so "no font" needs an object that outlives the
    // statement.
    static const std::unique_ptr<sdFont> kNoFont;
    const std::unique_ptr<sdFont>& font = fontId < 0 ? defaultFont() : (resource ? resource->fFont : kNoFont);
    std::unique_ptr<sdTextLayout> layout;
    // Wrapping is switched on only by passing a fourth argument; without it the width limit is -1
    // and the flags are 0.
    createTextLayout(layout, text.c_str(), font, widthLimit, -1, count >= 4 ? kTextWrap : 0, spacing);
    oResults.emplace_back(getTextLayoutWidth(layout));
    oResults.emplace_back(getTextLayoutHeight(layout));
}

void cLuaGGUIWindow::loadBitmap(const LuaValueList& iArgs, LuaValueList& oResults)
{
    const std::string& domain = scriptArgument(iArgs, 1).asString();
    const std::string& request = scriptArgument(iArgs, 2).asString();
    const bool flat = scriptArgument(iArgs, 3).asBoolean();
    const std::shared_ptr<iPevrelGlobals> globals = getPevrelGlobals();

    std::string base;
    std::string processing;
    bool resize = false;
    parseBitmapCommandSpec(request, base, processing, false, &resize, false);
    std::string path;
    std::string twinPath;
    std::shared_ptr<iSharedUserResource> normal;
    std::shared_ptr<iSharedUserResource> twin;
    if (findBitmapFile(*globals, domain, base, flat, path, false))
    {
        const std::string normalKey = globals->makeResourceKey(0, domain, path, flat, "");
        // The processing text is part of the cache key, so one file requested with different
        // processing gives separate resources.
        normal = globals->getCachedResource(normalKey + processing);
        std::string twinKey;
        // The twin's source is tried in order: a high-density file of its own, the normal file
        // processed again when the request resizes, then a resource derived from the normal one
        // when the name describes a nine-slice image. If none applies, the key stays empty and the
        // twin is the normal bitmap itself.
        if (findBitmapFile(*globals, domain, base, flat, twinPath, true))
            twinKey = globals->makeResourceKey(0, domain, twinPath, flat, "");
        else if (resize)
            twinKey = normalKey;
        else
        {
            int frames = 1, nineSlice = 0, border = 0, blend = kGUIBlendNormal;
            bool doubleDensity = false;
            parseBitmapName(base, frames, nineSlice, doubleDensity, border, blend);
            if (nineSlice != 0)
                twinKey = globals->makeProcessedResourceKey(4, "", normalKey);
        }
        twin = normal;
        if (!twinKey.empty())
        {
            std::string twinProcessing = processing;
            // A resizing request is parsed again with the flag for the twin set, so the twin gets
            // its own processing text; otherwise both halves share the same one.
            if (resize)
                parseBitmapCommandSpec(request, base, twinProcessing, true, nullptr, false);
            twin = globals->getCachedResource(twinKey + twinProcessing);
        }
    }
    else if (findBitmapFile(*globals, domain, base, flat, twinPath, true))
    {
        // Only the high-density file exists, so both halves come from it under one file key. They
        // differ in the processing text that the two parses below produce.
        const std::string key = globals->makeResourceKey(0, domain, twinPath, flat, "");
        std::string halved;
        parseBitmapCommandSpec(request, base, halved, false, nullptr, true);
        normal = globals->getCachedResource(key + halved);
        std::string full;
        parseBitmapCommandSpec(request, base, full, true, nullptr, false);
        twin = globals->getCachedResource(key + full);
    }
    else
    {
        oResults.emplace_back(-1);
        return;
    }
    // Loading the same bitmap again finds the cached pair and returns its earlier id, so repeated
    // requests do not lengthen the table.
    oResults.emplace_back(addResourcePair(fBitmaps, normal, twin));
}

void cLuaGGUIWindow::getBitmapSize(const LuaValueList& iArgs, LuaValueList& oResults)
{
    cUseCachedResourceInScope<cPevrelGUIBitmap> bitmap(
        requireEntry(fBitmaps, scriptArgument(iArgs, 1).asInteger(), fRetina, kNoSuchBitmapText), false);
    // The id was found in the table, but its resource can still fail to open; the script gets the
    // same message for both.
    if (!bitmap)
        PEVREL_THROW(std::runtime_error(kNoSuchBitmapText));
    oResults.emplace_back(bitmap->fCanvas.getWidth());
    // Frames are stacked vertically, so a canvas 640 high with 10 frames reports 64. The lower
    // limit of 1 prevents a division by zero.
    oResults.emplace_back(bitmap->fCanvas.getHeight() / std::max(bitmap->fFrameCount, 1));
}

void cLuaGGUIWindow::getBitmapFrameCount(const LuaValueList& iArgs, LuaValueList& oResults)
{
    cUseCachedResourceInScope<cPevrelGUIBitmap> bitmap(
        requireEntry(fBitmaps, scriptArgument(iArgs, 1).asInteger(), fRetina, kNoSuchBitmapText), false);
    if (!bitmap)
        PEVREL_THROW(std::runtime_error(kNoSuchBitmapText));
    // The stored count is returned as it is, without the lower limit getBitmapSize applies for its
    // division.
    oResults.emplace_back(bitmap->fFrameCount);
}

void cLuaGGUIWindow::createBitmapFromWav(const LuaValueList& iArgs, LuaValueList& oResults)
{
    // Read for their kinds only: a wrong kind fails like every script function.
    scriptArgument(iArgs, 1).asInteger();
    scriptArgument(iArgs, 2).asNumber();
    scriptArgument(iArgs, 3).asNumber();
    oResults.emplace_back(-1);
}
