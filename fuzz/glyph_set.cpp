// The "SFON" glyph-set reader over arbitrary bytes, allocating and filling:
// it must never crash or read outside the input, and every set it accepts
// has a glyph, a character map of highestCode + 1 entries and every glyph
// box inside the atlas size it states.
#include "Render/Font.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

void check(const sdGlyphSet& iSet)
{
    if (iSet.glyphCount < 1 || size_t(iSet.glyphCount) > iSet.glyphs.size() ||
        iSet.charMap.size() < size_t(iSet.highestCode) + 1)
        __builtin_trap();
    for (int32_t g = 0; g < iSet.glyphCount; ++g)
    {
        const sdGlyph& glyph = iSet.glyphs[size_t(g)];
        if (glyph.x < 0 || glyph.y < 0 || glyph.w < 0 || glyph.h < 0 ||
            int64_t(glyph.x) + glyph.w > std::max(iSet.atlasWidth, 0) ||
            int64_t(glyph.y) + glyph.h > std::max(iSet.atlasHeight, 0))
            __builtin_trap();
    }
    for (int code = 0; code < 256; ++code)
        (void)iSet.glyphFor(uint8_t(code)).advance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    std::vector<uint8_t> exact(data, data + size);
    sdFileReadMemory file(static_cast<int32_t>(exact.size()), exact.data());
    sdGlyphSet allocated;
    if (readGlyphSet(allocated, file, true))
        check(allocated);
    sdGlyphSet filled;
    filled.charMap.assign(64, 0);
    filled.glyphs.assign(8, sdGlyph{});
    if (readGlyphSet(filled, file, false))
        check(filled);
    return 0;
}
