// A fixture product whose draw emits every drawing opcode from 1000 to 1014,
// painted headless through the window's draw at density 1 and 2; the areas
// handed to the frame are copied into an image and compared word for word
// with committed PNGs in tests/framework/GUI/golden/. After a deliberate
// change, rerun with PEVREL_UPDATE_GOLDENS=1 to rewrite them.
#include "GUI/GUIResourceCreators.h"
#include "GUIImageFiles.h"
#include "GUIWindowFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using GUIWindowTest::WindowFixture;

// The program is one flat list of numbers built once when the script loads, so draw() hands over
// the same P at both densities. A text carries its length in bytes, then the bytes: 'Caf\195\169'
// is four characters but adds 5, then 67, 97, 102, 195, 169. The string is raw, so it is Lua that
// reads the escapes.
constexpr const char* kProgramScript = R"(
knob = cppProc.loadBitmap('app', 'knob__fc2', true)
panel = cppProc.loadBitmap('app', 'panel__tr', true)
font = cppProc.loadFont('app', 'strip', true)
P = {}
local function add(...)
  for _, v in ipairs({...}) do P[#P + 1] = v end
end
local function addText(op, x, y, w, h, f, colour, alpha, flags, spacing, s)
  add(op, x, y, w, h, f, colour, alpha, flags, spacing, #s)
  for i = 1, #s do add(s:byte(i)) end
end
add(1002, 0, 0, 120, 80, 0x202020, 1, 0, 0)
add(1000, 4, 4, 16, 16, knob, 1, 1, 0x808080)
add(1000, 24, 4, 30, 20, panel, 0, 0.75, 0x808080)
addText(1001, 4, 26, 60, 12, font, 0xFFFFFF, 1, 1, 1, 'Caf\195\169')
addText(1013, 64, 26, 50, 24, -1, 0x80FF80, 1, 0, 0, 'wrap me please')
add(1003, 2, 2, 116, 76, 2, 0xFF8000, 1, 0)
add(1004, 10, 50, 30, 70, 0x00FFFF, 1, 4, 2, 50, 50, 70, 70)
add(1005, 80, 50, 110, 50, 0xFF00FF, 0.8, 3, 0, 95, 75)
add(1006, 60, 60, 8, 6, 0xFFFF00, 1, -1, 0)
add(1010, 20, 60, 10, 45, 0x40C0FF, 1, 3, 0.5)
add(1007, 0, 0, 60, 40, 0, 0, 0, 0)
add(1011, 60, 40, 30, -90, 90, 0xFF4040, 1, 6)
add(1008)
add(1009, 4, 4, 50, 20, 0.5, 0.5, 1, 1)
add(1012, 0, 40, 120, 40, 0.5, 0.3, 0.5, 0, 0.2, 0.1, 0.9, 1, 0x3060FF, 0.5, 0xFFFFFF, 1, 0)
add(1014, 70, 0, 50, 20, 0x00FF00, 1, 3, 4, 2, 10, 5, 15, 0, 20)
function draw()
  GUIPrimitivesN = #P
  GUIPrimitives = P
end
)";

class GoldenFixture : public WindowFixture
{
protected:
    /// The image the frame would hold after one whole-window paint.
    std::vector<uint32_t> paintImage(bool iRetina, int32_t& oWidth, int32_t& oHeight)
    {
        // The override is set to 0 rather than left to zoom and scale, so that each run has a
        // fixed density.
        fModel->setFloat(id("PevrelRetinaOverride"), iRetina ? 1.0f : 0.0f);
        fWindow->setSize(120, 80);
        PlugWrap::tDirtyRects areas;
        bool retina = false;
        fWindow->draw(0, 0, 120, 80, areas, 1.0f, retina);
        // The size is read after the draw because the density of that paint decides it.
        oWidth = fWindow->getBackBuffer().getPixelWidth();
        oHeight = fWindow->getBackBuffer().getPixelHeight();
        // Starting from zero leaves any pixel that no area covers at 0, where the comparison can
        // see it.
        std::vector<uint32_t> image(static_cast<size_t>(oWidth) * static_cast<size_t>(oHeight), 0);
        // Positions and sizes count pixels but fRowStride counts bytes, hence the byte pointer: a
        // row 240 pixels wide has a stride of 960. Each area must lie inside the buffer, as the
        // copy checks no bounds.
        for (const PlugWrap::cPixelArea& area : areas)
            for (int32_t row = 0; row < area.fH; ++row)
                std::memcpy(&image[static_cast<size_t>(area.fY + row) * static_cast<size_t>(oWidth) +
                                   static_cast<size_t>(area.fX)],
                            reinterpret_cast<const uint8_t*>(area.fPixels) +
                                static_cast<size_t>(row) * static_cast<size_t>(area.fRowStride),
                            static_cast<size_t>(area.fW) * 4);
        return image;
    }
};

TEST_F(GoldenFixture, EveryDrawingOpcodeMatchesItsGoldenAtBothDensities)
{
    // The creators and the files have to be in place before makeWindow(), because the boot script
    // loads its bitmaps and font while it runs.
    installGUIResourceCreators();
    // Two 12 x 12 halves that can't be confused: the upper is opaque with red rising from 0 to 220
    // across, the lower is partly transparent with green rising from 120 to 230 downwards.
    writeApp("knob__fc2.png", GUIWindowTest::pngFileBytes(12, 24, [](int x, int y) {
                 return y < 12 ? 0xFF000000u | static_cast<uint32_t>(x * 20) << 16
                               : 0xC0000000u | static_cast<uint32_t>(y * 10) << 8;
             }));
    // A light border 3 pixels wide surrounds a 3 x 3 centre, so stretching a wrong part shows up
    // as a colour in the wrong place.
    writeApp("panel__tr.png", GUIWindowTest::pngFileBytes(9, 9, [](int x, int y) {
                 const bool edge = x < 3 || x > 5 || y < 3 || y > 5;
                 return edge ? 0xFFE0E0E0u : 0xFF404080u;
             }));
    writeApp("strip.tga", GUIWindowTest::stripFontBytes(RenderTest::sStripFont{}));
    writeApp("GUIBoot.lua", kProgramScript);
    makeWindow();
    // A boot that reported an error would make the image comparison meaningless, so the test stops
    // here.
    ASSERT_TRUE(fPresenter->fTexts.empty());
    for (bool retina : {false, true})
    {
        SCOPED_TRACE(retina);
        int32_t width = 0;
        int32_t height = 0;
        const std::vector<uint32_t> image = paintImage(retina, width, height);
        EXPECT_TRUE(fPresenter->fTexts.empty());
        EXPECT_EQ(width, retina ? 240 : 120);
        // Each density has its own golden, since the larger image is drawn at 240 x 160 and not
        // scaled up from the small one.
        EXPECT_TRUE(PevrelTest::matchesGolden("framework/GUI", retina ? "opcodes_density2" : "opcodes_density1", width,
                                              height, image.data()));
    }
}

} // namespace
