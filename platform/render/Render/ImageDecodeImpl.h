#pragma once
// What the image decoder's two files share: the bitmap a decode makes
// (ImageDecode.cpp, with the PNG decoder and the choice of format) and the
// BMP and TGA readers (RawImageDecode.cpp). Internal to the renderer; the
// same threads as ImageDecode.h.
#include <cstdint>

#include "Render/Bitmap.h"
#include "Render/ImageError.h"

namespace ImageDetail {

/// Gives the record width x height fresh owned pixels cleared to 0, scale 1.0
/// and a full clip; a new record when iReuse is null. Null when the size is
/// refused or memory is short (iReuse then untouched).
sdBitmap* makeBitmap(sdBitmap* iReuse, int32_t iWidth, int32_t iHeight);

/// The first bytes of a TGA: byte 1 a colour map type (0 or 1), and byte 0
/// 0 as the readers have always taken it, or an image ID's length before a
/// known TGA image type in byte 2.
bool isTgaStart(const uint8_t* iHead);

/// The readers of ImageDecode.h: null with oError's cause on a refusal.
sdBitmap* decodeBmp(sdFile& iFile, sdBitmap* iReuse, eImageError& oError);
sdBitmap* decodeTga(sdFile& iFile, sdBitmap* iReuse, eImageError& oError);

} // namespace ImageDetail
