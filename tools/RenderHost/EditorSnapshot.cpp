/*
 * Drives the plug-in library's windowless editor through its open, draw and close entry points,
 * and turns the last picture drawn into PNG bytes. The constructor opens the editor, take() copies
 * its pixels, and png() encodes that copy, so encoding needs no further call into the library.
 */
#include "RenderHost/EditorSnapshot.h"

#include "RenderHost/AudioFiles.h"
#include "RenderHost/RenderOptions.h"

#include <juce_graphics/juce_graphics.h>

namespace RenderHost {

cEditorSnapshot::cEditorSnapshot(const cPluginLibrary& iLibrary, void* iProcessor)
    : fEntryPoints(iLibrary.headlessEditor())
{
    if (fEntryPoints.fOpen == nullptr)
        throw xRenderError("--snapshot: the plug-in library cannot draw its editor without a window");
    // If this gives null, the constructor throws and the destructor does not run, so fClose is not
    // called for an editor that never opened.
    fEditor = fEntryPoints.fOpen(iProcessor);
    if (fEditor == nullptr)
        throw xRenderError("--snapshot: the product has no editor");
}

cEditorSnapshot::~cEditorSnapshot()
{
    fEntryPoints.fClose(fEditor);
}

void cEditorSnapshot::take()
{
    int32_t width = 0;
    int32_t height = 0;
    const uint32_t* pixels = fEntryPoints.fDraw(fEditor, &width, &height);
    if (pixels == nullptr || width <= 0 || height <= 0)
        throw xRenderError("--snapshot: the editor failed to draw");
    // Stored only after the checks, so a failed draw leaves an earlier picture as it was.
    fWidth = width;
    fHeight = height;
    fPixels.assign(pixels, pixels + static_cast<size_t>(width) * static_cast<size_t>(height));
}

std::vector<uint8_t> cEditorSnapshot::png() const
{
    return encodePng(fWidth, fHeight, fPixels);
}

std::vector<uint8_t> encodePng(int32_t iWidth, int32_t iHeight, const std::vector<uint32_t>& iPixels)
{
    juce::Image image(juce::Image::ARGB, iWidth, iHeight, false);
    {
        // The inner scope ends this write access before the image is encoded.
        const juce::Image::BitmapData data(image, juce::Image::BitmapData::writeOnly);
        for (int32_t y = 0; y < iHeight; ++y)
            for (int32_t x = 0; x < iWidth; ++x)
            {
                // Row by row without padding: at width 4, x 1 and y 2 give index 9.
                const uint32_t p = iPixels[static_cast<size_t>(y) * static_cast<size_t>(iWidth) + static_cast<size_t>(x)];
                data.setPixelColour(x, y, juce::Colour(p));
            }
    }
    juce::MemoryOutputStream stream;
    juce::PNGImageFormat().writeImageToStream(image, stream);
    const auto* bytes = static_cast<const uint8_t*>(stream.getData());
    return std::vector<uint8_t>(bytes, bytes + stream.getDataSize());
}

} // namespace RenderHost
