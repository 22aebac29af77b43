// The built-in 12-pixel font, the GUI's fallback; its pixels are in
// BuiltInFontData.cpp, generated from the text art in platform/render/BuiltInFont/.
#include "Render/Font.h"

void createBuiltInFont(std::unique_ptr<sdFont>& ioOwner)
{
    ioOwner.reset(new sdFont);
    sdFont& font = *ioOwner;
    const size_t count = size_t(kBuiltInFontWidth) * kBuiltInFontHeight;
    font.atlas.pixels = new uint32_t[count];
    for (size_t i = 0; i < count; ++i)
        font.atlas.pixels[i] = (kBuiltInFontBits[i / 32] >> (i % 32)) & 1 ? kBuiltInFontInk : 0;
    font.atlas.width = kBuiltInFontWidth;
    font.atlas.height = kBuiltInFontHeight;
    font.atlas.flags = kBitmapOwnsPixels;
    font.atlas.clipX1 = kBuiltInFontWidth;
    font.atlas.clipY1 = kBuiltInFontHeight;
    auto set = std::make_unique<sdGlyphSet>();
    if (buildGlyphSetFromStrip(*set, stripCharacterList(), 9, 0, 32, 0, kBuiltInFontWidth, kBuiltInFontHeight,
                               font.atlas.pixels))
        font.glyphSet = std::move(set);
}

