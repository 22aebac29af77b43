#pragma once
// Bitmap fonts: an atlas strip holding every glyph side by side, and a glyph
// set saying where each character's glyph lies and how far the pen moves.
//
// Fonts come from an image (loadImageFont: PNG, BMP or TGA bytes), from the
// glyph data built into the renderer (createBuiltInFont, the GUI's fallback)
// or from an "SFON" glyph-set file instead of the strip scan. A font is
// immutable once made and used on the GUI thread only; nothing here runs on
// the audio path. Fonts are held through an owner (a unique_ptr); every
// creating operation frees the font the owner held before.
//
// Every glyph box is clamped to its atlas when the set is made, so drawing
// never reads outside the atlas whatever a metrics file says.
#include <cstdint>
#include <memory>
#include <vector>

#include "Render/Bitmap.h"
#include "Render/ImageError.h"

/// One glyph: its box in the atlas, where the box goes relative to the pen
/// and the line's top, and the pen's advance (pixels).
struct sdGlyph
{
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
    int16_t xOffset = 0;
    int16_t yOffset = 0;
    int16_t advance = 0;
};

/// Where each character's glyph lies.
struct sdGlyphSet
{
    int32_t atlasWidth = 0;
    int32_t atlasHeight = 0;
    int32_t bandHeight = 0;    ///< height of the glyph band (the line height's base)
    int32_t bandTop = 0;       ///< first row of the band
    int32_t rowsBelowBand = 0; ///< atlasHeight - bandEnd - 1
    int32_t ascent = 0;        ///< pixels from the atlas top to the baseline
    bool evenAlignment = false; ///< centring offsets rounded down to even pixels
    int16_t highestCode = 0;
    std::vector<uint16_t> charMap; ///< highestCode + 1 glyph indexes
    int32_t glyphCount = 0;
    std::vector<sdGlyph> glyphs;

    /// The glyph of a character code: glyph 0 above highestCode or for an
    /// index beyond the glyphs. Requires at least one glyph.
    const sdGlyph& glyphFor(uint8_t iCode) const;
};

/// A font: its atlas (scaleFixed and scale give the font's scale) and its
/// glyph set (null when none could be made).
struct sdFont
{
    sdFont() = default;
    ~sdFont();
    sdFont(const sdFont&) = delete;
    sdFont& operator=(const sdFont&) = delete;

    sdBitmap atlas;
    std::unique_ptr<sdGlyphSet> glyphSet;
};

/// Spacing that asks for the automatic rule (leading separator width minus
/// the auto-spacing base).
constexpr int32_t kAutoSpacing = -6666;
/// Glyphs of strip fonts: codes 127, 32..126, 160..255.
constexpr int32_t kStripGlyphCount = 192;
/// The built-in font's atlas.
constexpr int32_t kBuiltInFontWidth = 1136;
constexpr int32_t kBuiltInFontHeight = 12;
constexpr int32_t kBuiltInFontWords = 426;
/// Colour of the built-in font's set pixels.
constexpr uint32_t kBuiltInFontInk = 0xFFAAAAAA;

/// The strip fonts' character list in glyph order, zero-terminated.
const uint8_t* stripCharacterList();

/// Scans the strip for glyph boxes separated by columns of the marker colour
/// (the first pixel). False, leaving the set empty, when every pixel has the
/// marker colour (no band). Glyphs past the strip's end copy glyph 0.
bool buildGlyphSetFromStrip(sdGlyphSet& oSet, const uint8_t* iList, int32_t iAscent, int32_t iSpacing,
                            int32_t iAutoSpacingBase, int32_t iSpaceAdjust, int32_t iWidth, int32_t iHeight,
                            const uint32_t* iPixels);

/// Reads an "SFON" glyph set. The magic is always checked. With iAllocate the
/// arrays are made to the file's counts, which must fit the bytes present;
/// without it the counts must also fit the existing arrays, which are filled.
/// Boxes are clamped to the file's atlas size. False on any failure (the set
/// is then unspecified but safe to destroy).
bool readGlyphSet(sdGlyphSet& ioSet, sdFile& iFile, bool iAllocate);

/// Frees the owner's font and makes one from image bytes: atlas scale
/// int(scale x 1024) (kept in 1..kMaxScaleFixed; NaN is 1.0), glyph set from
/// the metrics file when given, else from the strip scan (ascent = height x 3
/// / 4, lowered to even when the scale is not 1.0). True when the font has
/// both pixels and a glyph set; *oError, when given, is why the image gave no
/// pixels (kImageErrorNone when it gave some).
bool loadImageFont(std::unique_ptr<sdFont>& ioOwner, int32_t iSize, const uint8_t* iData, int32_t iSpacing,
                   float iScale, sdFile* iMetrics = nullptr, eImageError* oError = nullptr);
/// Frees the owner's font and makes the built-in 12-pixel font.
void createBuiltInFont(std::unique_ptr<sdFont>& ioOwner);
/// Frees the owner's font.
void deleteFont(std::unique_ptr<sdFont>& ioOwner);
/// Ascent in logical units; 0 without a font or glyph set.
int32_t getFontAscent(const std::unique_ptr<sdFont>& iOwner);
/// Atlas height in logical units; 0 without a font or glyph set.
int32_t getFontHeight(const std::unique_ptr<sdFont>& iOwner);

/// The built-in font's pixels, one bit each (bit i % 32 of word i / 32).
extern const uint32_t kBuiltInFontBits[kBuiltInFontWords];
