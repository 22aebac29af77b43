#pragma once
// Reads a window's pixels back from the X server (the windowed tests run
// under Xvfb): what the user would see, not what the component painted.
#include <cstdint>
#include <vector>

namespace EditorTest {

/// A bare X server (Xvfb without a window manager) lacks atoms that JUCE only
/// looks up ("WM_PROTOCOLS" and the like) and then uses as 0, which Xlib
/// answers with a fatal error. Interning them first makes the server look
/// like a desktop's. Call before JUCE opens the display.
void prepareBareXServer();

/// The window's top-left iW x iH pixels as 0xAARRGGBB (alpha 0xFF), row by
/// row; false when the display or the window cannot be read.
bool grabWindowPixels(unsigned long iWindow, int iW, int iH, std::vector<uint32_t>& oPixels);

} // namespace EditorTest
