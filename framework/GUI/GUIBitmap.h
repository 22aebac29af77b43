#pragma once
// The editor's image resources: a decoded bitmap with the drawing options its
// file name carries, an image font, the name and request grammars, the file
// lookup with its high-density variants and the numbering of bitmap pairs in
// a window.
//
// Everything here runs on the editor's message thread (the resource cache
// decodes on the thread that asks, which is that thread too). Objects are
// shared through the resource cache and live as long as a holder keeps them;
// the audio path never touches them.
#include "Render/Canvas.h"
#include "Render/Font.h"
#include "Resources/Cache/UserResource.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class iParamResources;
class iPevrelGlobals;

/// Blend modes a bitmap's name can ask for (those of the canvas).
enum eGUIBitmapBlend
{
    kGUIBlendNormal = 0,
    kGUIBlendAdd = 2,
    kGUIBlendMultiply = 3,
    kGUIBlendScreen = 4,
    kGUIBlendTint = 5, ///< default of fonts
};

/// A decoded bitmap and its drawing options.
class cPevrelGUIBitmap : public iUserResourceBase
{
public:
    /// Frame count 1, no options, no pixels: the start of a processed copy.
    cPevrelGUIBitmap() = default;
    /// Decodes the bytes (JPEG with iJpeg, see JpegDecode.h, else PNG, BMP or TGA);
    /// bytes that do not decode leave the canvas without pixels (0 x 0) and
    /// say why in fRefusal. The frame count is kept within 1 and the pixel
    /// height, so a frame is never less than one row.
    cPevrelGUIBitmap(size_t iSize, const uint8_t* iData, int iFrameCount, int iNineSlice, int iBorder, int iBlendMode,
                     bool iJpeg);

    /// Pixel bytes as the cache counts them: width x height x 4.
    int64_t getPixelBytes() const;

    sdCanvas fCanvas;
    int fFrameCount = 1;
    int fNineSlice = 0;
    int fBorder = 0;
    int fBlendMode = kGUIBlendNormal;
    /// Why the bytes gave no pixels, in a product author's words (those of
    /// imageErrorText); empty when they gave some, or when nothing was decoded.
    std::string fRefusal;
};

/// Tells the product's author, in the trace and as an ImageRefused host
/// event, that its image iPath (the product's own name for it) was refused
/// for iCause: "Image \"iPath\" was refused: iCause". Each name and cause is
/// told once in a process, however often the editor opens again or a cache
/// decodes the file anew. Any thread.
void warnOfRefusedImage(const std::string& iPath, const std::string& iCause);

/// An image font and the blend mode it is drawn with.
class cPevrelGUIFont : public iUserResourceBase
{
public:
    ~cPevrelGUIFont() override;

    std::unique_ptr<sdFont> fFont;
    int fBlendMode = kGUIBlendTint;
};

/// Reads the options after the first "__" of a name: "fc<n>" frame count
/// (above 0 only), "xp<n>" border, "screen"/"add"/"mul" blend mode, "tr"
/// nine-slice, "2x"; segments are separated by "_" and end at "." or the end.
/// Only options present are written; the double-density flag ("_2x" just
/// before the extension or at the end) is set when found, never cleared.
/// Malformed segments trace "Expected _ while parsing bitmap name: %s" or
/// "Expected . after _2x while parsing bitmap name: %s" and are skipped.
void parseBitmapName(const std::string& iName, int& ioFrameCount, int& oNineSlice, bool& oDoubleDensity,
                     int& oBorder, int& ioBlendMode);

/// Splits "base|command|..." into the base name and the processing id to
/// append to the base's cache key: "resize w [h]" (kind 0, or 1 with
/// iHighDensity; sets *oResize when given), "color" (2, nine percentages),
/// "colorMul" (5, gains 0..255), "halfRes n" (3). iHalveFirst starts the id
/// with one halving. Other commands trace "parseBitmapCommandSpec() unknown
/// command:  %s" with the whole spec and are skipped.
void parseBitmapCommandSpec(const std::string& iSpec, std::string& oBaseName, std::string& oProcessingId,
                            bool iHighDensity, bool* oResize, bool iHalveFirst);

/// Looks for the name (a four-character extension dropped) with ".png",
/// ".jpg", ".tga", or with "_2x.png", "_2x.jpg", "_2x.tga" when iHighDensity;
/// never mixes the two. oPath is the first candidate that exists, or the last
/// one tried when none does (false).
bool findBitmapFile(iParamResources& iResources, const std::string& iDomain, const std::string& iName, bool iFlat,
                    std::string& oPath, bool iHighDensity);

/// Bitmaps sit in a window's list in pairs: normal at 2k, its high-density
/// twin at 2k + 1. -1 stays -1; an even id gives itself (+1 when
/// iHighDensity); an odd id throws std::runtime_error
/// "getPotentialRetinaResource() unexpected id".
int getPotentialRetinaResource(int iBitmapId, bool iHighDensity);

/// The shared cache entry of a resource address decoded by creator iKind.
void fetchResource(std::shared_ptr<iSharedUserResource>& oResource, int iKind, iPevrelGlobals& iGlobals,
                   const std::string& iDomain, const std::string& iPath, bool iFlat, const std::string& iExtra);
