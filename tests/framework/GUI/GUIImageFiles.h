#pragma once
// Image and font files for the window tests, made in code: PNG bytes of a
// pixel function and a font strip as TGA bytes, ready for writeApp.
#include "../../render/FontTestSupport.h"
#include "../../support/PngFile.h"
#include "../../support/TempDir.h"

#include <cstdint>
#include <string>
#include <vector>

namespace GUIWindowTest {

/// PNG bytes of a width x height image whose pixel (x, y) is iColour(x, y)
/// (0xAARRGGBB).
template <typename tColour>
std::string pngFileBytes(int iWidth, int iHeight, tColour iColour)
{
    std::vector<uint32_t> pixels(static_cast<size_t>(iWidth) * static_cast<size_t>(iHeight));
    for (int y = 0; y < iHeight; ++y)
        for (int x = 0; x < iWidth; ++x)
            pixels[static_cast<size_t>(y) * static_cast<size_t>(iWidth) + static_cast<size_t>(x)] = iColour(x, y);
    PevrelTest::TempDir dir;
    PevrelTest::writePng(dir.file("image.png"), iWidth, iHeight, pixels.data());
    return PevrelTest::readFileBytes(dir.path() / "image.png");
}

/// The strip font's atlas as TGA file bytes.
inline std::string stripFontBytes(const RenderTest::sStripFont& iStrip)
{
    const std::vector<uint8_t> bytes = iStrip.tga();
    return std::string(bytes.begin(), bytes.end());
}

} // namespace GUIWindowTest
