// The editor's JPEG reader over arbitrary bytes: it must never crash, hang
// or read outside the input; it names a cause exactly when it leaves the
// canvas empty, and a canvas it fills has sides inside the bitmap limits and
// pixels that can all be read.
#include "GUI/JpegDecode.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    // Exactly the input's bytes: an over-read is caught by ASan.
    std::vector<uint8_t> exact(data, data + size);
    sdCanvas canvas;
    const eImageError refusal = decodeJpeg(canvas, exact.size(), exact.data());
    const uint32_t* pixels = canvas.getPixels();
    if ((pixels == nullptr) != (refusal != kImageErrorNone))
        __builtin_trap();
    if (pixels == nullptr)
        return 0;
    const int32_t width = canvas.getPixelWidth();
    const int32_t height = canvas.getPixelHeight();
    if (width <= 0 || height <= 0 || width > kMaxBitmapSide || height > kMaxBitmapSide)
        __builtin_trap();
    uint32_t sum = 0;
    for (size_t i = 0; i < size_t(width) * size_t(height); ++i)
        sum += pixels[i];
    (void)sum;
    return 0;
}
