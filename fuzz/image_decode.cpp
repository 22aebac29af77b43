// The image decoder (PNG with its own inflate, BMP, TGA) over arbitrary
// bytes: it must never crash or read outside the input, it names a cause
// exactly when it makes no bitmap, and every bitmap it makes has sides
// inside the bitmap limits, a full clip, scale 1.0 and pixels that can all
// be read.
#include "Render/ImageDecode.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    // Exactly the input's bytes: an over-read is caught by ASan.
    std::vector<uint8_t> exact(data, data + size);
    sdFileReadMemory file(static_cast<int32_t>(exact.size()), exact.data());
    eImageError error = kImageErrorNone;
    sdBitmap* bitmap = decodeImage(file, nullptr, &error);
    if ((bitmap == nullptr) != (error != kImageErrorNone))
        __builtin_trap();
    if (bitmap == nullptr)
        return 0;
    if (bitmap->width <= 0 || bitmap->height <= 0 || bitmap->width > kMaxBitmapSide ||
        bitmap->height > kMaxBitmapSide || bitmap->clipX1 != bitmap->width || bitmap->clipY1 != bitmap->height ||
        bitmap->scaleFixed != kScaleOne)
        __builtin_trap();
    uint32_t sum = 0;
    for (size_t i = 0; i < size_t(bitmap->width) * size_t(bitmap->height); ++i)
        sum += bitmap->pixels[i];
    (void)sum;
    delete[] bitmap->pixels;
    delete bitmap;
    return 0;
}
