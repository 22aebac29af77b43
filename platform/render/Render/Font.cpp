/*
 * Builds a font from an encoded image and answers size queries about it. loadImageFont decodes the
 * atlas and fixes its scale, then fills a glyph set either from a metrics file through
 * readGlyphSet or by looking for marker-coloured gaps through buildGlyphSetFromStrip. The set is
 * attached only once it is complete, so a failed load leaves the owner holding a font whose
 * glyphSet is null, a state the size queries test for. Both routes produce a map from character
 * code to glyph index, which glyphFor reads. Glyph measures are kept in atlas pixels, and the size
 * queries convert them to logical units.
 */
#include "Render/Font.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Render/ImageDecode.h"

namespace {

// The position in this list is the glyph's position in the strip, so reordering it would assign
// the wrong pictures. Code 127 comes first and is therefore glyph 0, the fallback. The closing 0
// ends the counting loop in buildGlyphSetFromStrip.
constexpr uint8_t kStripList[kStripGlyphCount + 1] = {
    127, 32,  33,  34,  35,  36,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  47,  48,  49,  50,  51,  52,  53,
    54,  55,  56,  57,  58,  59,  60,  61,  62,  63,  64,  65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,
    77,  78,  79,  80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,  95,  96,  97,  98,  99,
    100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122,
    123, 124, 125, 126, 160, 161, 162, 163, 164, 165, 166, 167, 168, 169, 170, 171, 172, 173, 174, 175, 176, 177, 178,
    179, 180, 181, 182, 183, 184, 185, 186, 187, 188, 189, 190, 191, 192, 193, 194, 195, 196, 197, 198, 199, 200, 201,
    202, 203, 204, 205, 206, 207, 208, 209, 210, 211, 212, 213, 214, 215, 216, 217, 218, 219, 220, 221, 222, 223, 224,
    225, 226, 227, 228, 229, 230, 231, 232, 233, 234, 235, 236, 237, 238, 239, 240, 241, 242, 243, 244, 245, 246, 247,
    248, 249, 250, 251, 252, 253, 254, 255, 0};

// Column and row tests of the strip scan, within the band's rows.
struct sStrip
{
    int32_t width;
    int32_t height;
    const uint32_t* pixels;
    // Compared as a whole 32-bit value, so a pixel differing only in alpha counts as part of a
    // glyph.
    uint32_t marker;

    bool rowEmpty(int32_t iY, int32_t iX0, int32_t iX1) const
    {
        const uint32_t* row = pixels + int64_t(iY) * width;
        return std::all_of(row + iX0, row + iX1, [&](uint32_t p) { return p == marker; });
    }
    bool columnEmpty(int32_t iX, int32_t iY0, int32_t iY1) const
    {
        for (int32_t y = iY0; y < iY1; ++y)
            if (pixels[int64_t(y) * width + iX] != marker)
                return false;
        return true;
    }
};

int32_t readInt32(const uint8_t* iBytes)
{
    // Assembles little-endian bytes one by one, so the data needs no alignment; the unsigned
    // shifts keep the top byte from overflowing a signed int.
    return static_cast<int32_t>(uint32_t(iBytes[0]) | uint32_t(iBytes[1]) << 8 | uint32_t(iBytes[2]) << 16 |
                                uint32_t(iBytes[3]) << 24);
}

int16_t readInt16(const uint8_t* iBytes) { return static_cast<int16_t>(iBytes[0] | iBytes[1] << 8); }

// The box clamped to 0..width x 0..height.
void clampBox(sdGlyph& ioGlyph, int32_t iWidth, int32_t iHeight)
{
    const int32_t w = std::max(iWidth, 0), h = std::max(iHeight, 0);
    // The position is clamped before the size, so the upper bounds below can't be negative. In an
    // atlas 100 wide, x = 90 with w = 30 becomes w = 10, while x = -5 with w = 10 moves to 0 and
    // keeps its width.
    ioGlyph.x = std::clamp(ioGlyph.x, 0, w);
    ioGlyph.y = std::clamp(ioGlyph.y, 0, h);
    ioGlyph.w = std::clamp(ioGlyph.w, 0, w - ioGlyph.x);
    ioGlyph.h = std::clamp(ioGlyph.h, 0, h - ioGlyph.y);
}

int32_t toLogicalSize(const std::unique_ptr<sdFont>& iOwner, int32_t iPixels)
{
    if (!iOwner || !iOwner->glyphSet)
        return 0;
    return toLogical(iPixels, iOwner->atlas.scaleFixed);
}

} // namespace

const sdGlyph& sdGlyphSet::glyphFor(uint8_t iCode) const
{
    // Codes the strip list leaves out, such as 130, have map entry 0 and so also end at glyph 0.
    if (iCode > highestCode || size_t(iCode) >= charMap.size())
        return glyphs[0];
    const uint16_t index = charMap[iCode];
    return index < glyphs.size() ? glyphs[index] : glyphs[0];
}

sdFont::~sdFont()
{
    // Pixels are freed only if the atlas owns them, so whoever sets this flag must have allocated
    // them with new[].
    if (atlas.flags & kBitmapOwnsPixels)
        delete[] atlas.pixels;
}

const uint8_t* stripCharacterList() { return kStripList; }

bool buildGlyphSetFromStrip(sdGlyphSet& oSet, const uint8_t* iList, int32_t iAscent, int32_t iSpacing,
                            int32_t iAutoSpacingBase, int32_t iSpaceAdjust, int32_t iWidth, int32_t iHeight,
                            const uint32_t* iPixels)
{
    oSet = sdGlyphSet{};
    if (iPixels == nullptr || iWidth <= 0 || iHeight <= 0)
        return false;
    const sStrip strip{iWidth, iHeight, iPixels, iPixels[0]};
    int32_t bandTop = 0;
    // The band is the first run of rows that aren't entirely marker; anything in later runs is
    // ignored.
    while (bandTop < iHeight && strip.rowEmpty(bandTop, 0, iWidth))
        ++bandTop;
    if (bandTop == iHeight)
        return false; // all marker: no band
    int32_t bandEnd = bandTop + 1;
    while (bandEnd < iHeight && !strip.rowEmpty(bandEnd, 0, iWidth))
        ++bandEnd;
    // One row below the run is included when the image has one. With rows 1 to 10 used in a 12-row
    // image, bandEnd becomes 12, the band height 11 and rowsBelowBand -1.
    bandEnd = std::min(bandEnd + 1, iHeight);

    int32_t count = 0;
    int32_t highest = 0;
    while (iList[count] != 0)
        highest = std::max<int32_t>(highest, iList[count++]);
    oSet.atlasWidth = iWidth;
    oSet.atlasHeight = iHeight;
    oSet.bandTop = bandTop;
    oSet.bandHeight = bandEnd - bandTop;
    oSet.rowsBelowBand = iHeight - bandEnd - 1;
    oSet.ascent = iAscent;
    oSet.highestCode = static_cast<int16_t>(highest);
    oSet.charMap.assign(size_t(highest) + 1, 0);
    // A code listed twice maps to its last position.
    for (int32_t i = 0; i < count; ++i)
        oSet.charMap[iList[i]] = static_cast<uint16_t>(i);
    oSet.glyphCount = count;
    oSet.glyphs.assign(size_t(count), sdGlyph{});

    int32_t x = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        while (x < iWidth && strip.columnEmpty(x, bandTop, bandEnd))
            ++x;
        // Must run before x moves past the first glyph, while it still equals the leading gap's
        // width. A gap of 34 with a base of 32 gives a spacing of 2, which then serves every
        // glyph.
        if (i == 0 && iSpacing == kAutoSpacing)
            iSpacing = x - iAutoSpacingBase;
        // This can't happen for the first glyph, since the band holds at least one non-marker
        // pixel, so glyph 0 is already filled in when it is copied.
        if (x >= iWidth)
        {
            std::fill(oSet.glyphs.begin() + i, oSet.glyphs.end(), oSet.glyphs[0]);
            break;
        }
        // A glyph runs to the next all-marker column. Two glyphs that touch are taken as one,
        // which shifts every later code by one glyph.
        int32_t end = x;
        while (end < iWidth && !strip.columnEmpty(end, bandTop, bandEnd))
            ++end;
        int32_t top = bandTop;
        while (top < bandEnd && strip.rowEmpty(top, x, end))
            ++top;
        int32_t bottom = bandEnd;
        while (bottom > top && strip.rowEmpty(bottom - 1, x, end))
            --bottom;
        if (top == bandEnd)
            top = bandTop, bottom = bandEnd;
        sdGlyph& glyph = oSet.glyphs[size_t(i)];
        glyph.x = x;
        glyph.y = top;
        glyph.w = end - x;
        glyph.h = bottom - top;
        // The offset is the atlas row, not the row within the band, which matches an ascent
        // measured from the atlas top.
        glyph.yOffset = static_cast<int16_t>(top);
        glyph.advance = static_cast<int16_t>(std::clamp(glyph.w + iSpacing, -32768, 32767));
        x = end;
    }
    // The test on highest keeps index 32 inside charMap. For a list without code 32 the map entry
    // is 0, so glyph 0 is the one adjusted.
    if (iSpaceAdjust != 0 && count > 0 && highest >= 32)
    {
        sdGlyph& space = oSet.glyphs[oSet.charMap[32]];
        if (space.advance >= 1)
            space.advance = static_cast<int16_t>(space.advance + iSpaceAdjust);
    }
    oSet.evenAlignment = false;
    return true;
}

bool readGlyphSet(sdGlyphSet& ioSet, sdFile& iFile, bool iAllocate)
{
    const uint8_t* data = iFile.getData();
    const int64_t size = iFile.getSize();
    // 36 bytes cover the fixed fields, the last of which is the 16-bit highest code at offset 32.
    if (data == nullptr || size < 36 || std::memcmp(data, "SFON", 4) != 0)
        return false;
    const int32_t highest = readInt16(data + 32);
    if (highest < 0)
        return false;
    // The map has an entry for code 0 as well, hence the + 1. A highest code of 255 puts the count
    // at 546 and the first 24-byte record at 550.
    const int64_t countAt = 34 + 2 * int64_t(highest + 1);
    if (countAt + 4 > size)
        return false;
    const int32_t count = readInt32(data + countAt);
    const int64_t glyphsAt = countAt + 4;
    // Every count is bounded by the bytes present (and by the arrays to fill).
    if (count < 1 || count > (size - glyphsAt) / 24)
        return false;
    if (!iAllocate && (ioSet.charMap.size() < size_t(highest) + 1 || ioSet.glyphs.size() < size_t(count)))
        return false;
    ioSet.atlasWidth = readInt32(data + 8);
    ioSet.atlasHeight = readInt32(data + 12);
    ioSet.bandHeight = readInt32(data + 16);
    ioSet.bandTop = readInt32(data + 20);
    ioSet.rowsBelowBand = readInt32(data + 24);
    ioSet.ascent = readInt32(data + 28);
    ioSet.highestCode = static_cast<int16_t>(highest);
    ioSet.evenAlignment = false;
    if (iAllocate)
    {
        ioSet.charMap.assign(size_t(highest) + 1, 0);
        ioSet.glyphs.assign(size_t(count), sdGlyph{});
    }
    ioSet.glyphCount = count;
    // Indexes are stored unchecked; glyphFor tests them against the glyph array on each lookup.
    for (int32_t c = 0; c <= highest; ++c)
        ioSet.charMap[size_t(c)] = static_cast<uint16_t>(data[34 + 2 * c] | data[35 + 2 * c] << 8);
    for (int32_t g = 0; g < count; ++g)
    {
        const uint8_t* record = data + glyphsAt + 24 * int64_t(g);
        sdGlyph& glyph = ioSet.glyphs[size_t(g)];
        glyph.x = readInt32(record);
        glyph.y = readInt32(record + 4);
        glyph.w = readInt32(record + 8);
        glyph.h = readInt32(record + 12);
        glyph.xOffset = readInt16(record + 16);
        glyph.yOffset = readInt16(record + 18);
        glyph.advance = readInt16(record + 20);
        clampBox(glyph, ioSet.atlasWidth, ioSet.atlasHeight);
    }
    return true;
}

bool loadImageFont(std::unique_ptr<sdFont>& ioOwner, int32_t iSize, const uint8_t* iData, int32_t iSpacing,
                   float iScale, sdFile* iMetrics, eImageError* oError)
{
    // The previous font is freed before decoding, so it is gone even if the new image fails.
    ioOwner.reset(new sdFont);
    sdFont& font = *ioOwner;
    sdFileReadMemory file(iData == nullptr ? 0 : iSize, iData);
    if (decodeImage(file, &font.atlas, oError) == nullptr)
        return false;
    // NaN is handled first because std::clamp would pass it through to the integer cast.
    const float scale = std::isnan(iScale) ? 1.0f : std::clamp(iScale, 0.0f, float(kMaxScaleFixed) / kScaleOne);
    font.atlas.scaleFixed = std::clamp(static_cast<int32_t>(scale * kScaleOne), 1, kMaxScaleFixed);
    // Recomputed from the fixed value so the two agree: 0.3 becomes 307, and the float then about
    // 0.2998.
    font.atlas.scale = float(font.atlas.scaleFixed) / kScaleOne;
    auto set = std::make_unique<sdGlyphSet>();
    const sdBitmap& atlas = font.atlas;
    bool made = false;
    if (iMetrics != nullptr)
    {
        made = readGlyphSet(*set, *iMetrics, true);
        // The boxes are clamped to the atlas actually decoded as well.
        if (made)
            for (sdGlyph& glyph : set->glyphs)
                clampBox(glyph, atlas.width, atlas.height);
    }
    else
    {
        // At scale 1.0 the auto-spacing base is 32 and the space adjustment -1. The negative shift
        // rounds down, so scale 1.5 gives -2.
        made = buildGlyphSetFromStrip(*set, kStripList, atlas.height * 3 / 4, iSpacing,
                                      (atlas.scaleFixed * 32) >> 10, (-atlas.scaleFixed) >> 10, atlas.width,
                                      atlas.height, atlas.pixels);
        if (made && atlas.scaleFixed != kScaleOne)
        {
            set->evenAlignment = true;
            // Clears the lowest bit, so an ascent of 9 becomes 8.
            set->ascent -= set->ascent & 1;
        }
    }
    if (made)
        font.glyphSet = std::move(set);
    return made;
}

void deleteFont(std::unique_ptr<sdFont>& ioOwner) { ioOwner.reset(); }

int32_t getFontAscent(const std::unique_ptr<sdFont>& iOwner)
{
    // The argument is evaluated before toLogicalSize makes its own checks, so the null tests are
    // needed here too.
    return toLogicalSize(iOwner, iOwner && iOwner->glyphSet ? iOwner->glyphSet->ascent : 0);
}

int32_t getFontHeight(const std::unique_ptr<sdFont>& iOwner)
{
    return toLogicalSize(iOwner, iOwner && iOwner->glyphSet ? iOwner->glyphSet->atlasHeight : 0);
}
