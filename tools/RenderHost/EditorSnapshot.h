#pragma once
// --snapshot: the plug-in's editor drawn without a window and saved as a
// PNG. The plug-in library draws (its exported windowless editor, opened
// before the render so the meters run); the tool only encodes the pixels it
// gets back, with its own JUCE.
//
// Threads: the tool's main thread, which made the processor.
#include "RenderHost/PluginLibrary.h"

#include <cstdint>
#include <string>
#include <vector>

namespace RenderHost {

class cEditorSnapshot
{
public:
    /// Opens the editor of iProcessor (made by iLibrary's factory). Throws
    /// xRenderError "--snapshot: the plug-in library cannot draw its editor
    /// without a window" or "--snapshot: the product has no editor".
    cEditorSnapshot(const cPluginLibrary& iLibrary, void* iProcessor);
    /// Closes the editor (before the processor goes).
    ~cEditorSnapshot();
    cEditorSnapshot(const cEditorSnapshot&) = delete;
    cEditorSnapshot& operator=(const cEditorSnapshot&) = delete;

    /// Draws the editor now and keeps the picture (a later take replaces
    /// it). Throws xRenderError "--snapshot: the editor failed to draw".
    void take();
    bool taken() const { return !fPixels.empty(); }
    /// The kept picture as a PNG file's bytes.
    std::vector<uint8_t> png() const;

private:
    cPluginLibrary::sHeadlessEditorEntryPoints fEntryPoints;
    void* fEditor = nullptr;
    int32_t fWidth = 0;
    int32_t fHeight = 0;
    std::vector<uint32_t> fPixels;
};

/// 0xAARRGGBB pixels, row by row, as an 8-bit RGBA PNG file's bytes.
std::vector<uint8_t> encodePng(int32_t iWidth, int32_t iHeight, const std::vector<uint32_t>& iPixels);

} // namespace RenderHost
