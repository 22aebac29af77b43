/*
 * Opens a plug's GUI with this object as its frame and collects what the GUI draws. The
 * constructor fixes the size once; drawAll has the GUI draw its whole surface and copies the areas
 * it hands back into one tightly packed image.
 */
#include "PlugWrap/JUCE/Editor/HeadlessEditor.h"

#include <algorithm>
#include <cstring>

cHeadlessEditor::cHeadlessEditor(PlugWrap::iPlug& iPlug)
    : fWidth(std::max(0, iPlug.getWidth())), fHeight(std::max(0, iPlug.getHeight()))
{
    fGUI.reset(iPlug.createGUI(this));
    if (fGUI)
        fGUI->setSize(fWidth, fHeight);
}

cHeadlessEditor::~cHeadlessEditor() = default;

std::vector<uint32_t> cHeadlessEditor::drawAll(int& oWidth, int& oHeight)
{
    // Zeroed first, so the early return agrees with the empty image.
    oWidth = 0;
    oHeight = 0;
    if (!fGUI || fWidth == 0 || fHeight == 0)
        return {};
    PlugWrap::tDirtyRects areas;
    bool retina = false;
    fGUI->draw(0, 0, fWidth, fHeight, areas, 1.0f, retina);
    // The density is known only after the draw: a 400 x 300 GUI that sets retina needs an 800 x
    // 600 image.
    const int factor = retina ? 2 : 1;
    const int width = fWidth * factor;
    const int height = fHeight * factor;
    std::vector<uint32_t> image(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    for (const PlugWrap::cDirtyRect& area : areas)
    {
        // Areas lie inside the back buffer; clip anyway, the image is ours.
        const int x0 = std::max(0, area.fX), y0 = std::max(0, area.fY);
        const int x1 = std::min(width, area.fX + area.fW), y1 = std::min(height, area.fY + area.fH);
        if (x1 <= x0 || area.fPixels == nullptr)
            continue;
        for (int y = y0; y < y1; ++y)
        {
            // fRowStride counts bytes, so the row is found on a byte pointer; only the column
            // offset is in pixels.
            const auto* row = reinterpret_cast<const uint8_t*>(area.fPixels) +
                              static_cast<ptrdiff_t>(y - area.fY) * area.fRowStride;
            std::memcpy(&image[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x0)],
                        reinterpret_cast<const uint32_t*>(row) + (x0 - area.fX),
                        static_cast<size_t>(x1 - x0) * sizeof(uint32_t));
        }
    }
    oWidth = width;
    oHeight = height;
    return image;
}
