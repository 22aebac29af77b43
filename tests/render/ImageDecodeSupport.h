#pragma once
// Decoding for the image tests: bytes through decodeImage over an
// sdFileReadMemory, with what the bitmap says of itself kept, the record's
// invariants checked and the bitmap freed.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Render/ImageDecode.h"

namespace RenderTest {

struct sDecoded
{
    bool made = false;
    int32_t width = 0;
    int32_t height = 0;
    bool alpha = false;
    std::vector<uint32_t> pixels;
    eImageError error = kImageErrorNone;
};

inline sDecoded decodeBytes(const std::vector<uint8_t>& iBytes)
{
    sDecoded result;
    sdFileReadMemory file(static_cast<int32_t>(iBytes.size()), iBytes.data());
    sdBitmap* bitmap = decodeImage(file, nullptr, &result.error);
    if (bitmap == nullptr)
    {
        EXPECT_NE(result.error, kImageErrorNone);
        return result;
    }
    EXPECT_EQ(result.error, kImageErrorNone);
    result.made = true;
    result.width = bitmap->width;
    result.height = bitmap->height;
    result.alpha = (bitmap->flags & kBitmapHasAlpha) != 0;
    result.pixels.assign(bitmap->pixels, bitmap->pixels + size_t(bitmap->width) * bitmap->height);
    EXPECT_EQ(bitmap->scaleFixed, kScaleOne);
    EXPECT_EQ(bitmap->clipX1, bitmap->width);
    EXPECT_EQ(bitmap->clipY1, bitmap->height);
    EXPECT_EQ(bitmap->flags & (kBitmapOwnsPixels | kBitmapOwnsRecord), kBitmapOwnsPixels | kBitmapOwnsRecord);
    delete[] bitmap->pixels;
    delete bitmap;
    return result;
}

} // namespace RenderTest
