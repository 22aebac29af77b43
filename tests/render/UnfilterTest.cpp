// The row unfilter against its byte-by-byte reference: every filter type,
// pixel sizes 1 to 8, rows shorter than a pixel, odd lengths, rows with and
// without a row above, and buffers starting off word alignment.
#include "Render/ImageDecode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// One row shape to test. fLength counts bytes, not pixels, so a length need not be a multiple of
// fBytesPerPixel.
struct sUnfilterCase
{
    const char* fName;
    size_t fBytesPerPixel;
    size_t fLength;
};

// "RGBA odd length" is 39 bytes, nine whole pixels and three bytes over, so a loop that steps by
// whole pixels must still finish the tail.
const sUnfilterCase sUnfilterCases[] = {
    {"grey", 1, 1021},        {"grey + alpha", 2, 64},   {"RGB", 3, 3 * 333},      {"RGBA", 4, 4 * 257},
    {"RGBA one pixel", 4, 4}, {"RGBA odd length", 4, 4 * 9 + 3}, {"16-bit grey + alpha", 4, 4 * 100},
    {"16-bit RGB", 6, 6 * 41}, {"16-bit RGBA", 8, 8 * 77}, {"row shorter than a pixel", 4, 3},
    {"1-bit row", 1, 5},
};

TEST(Unfilter, EveryFilterEqualsTheByteByByteReference)
{
    // The fixed seed makes each run see the same bytes, while the sequence runs on from case to
    // case. The top byte is taken because the low bits of such a generator repeat quickly.
    uint32_t seed = 5;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return uint8_t(seed >> 24);
    };
    // PNG defines filter types 0 to 4; 5 is there to compare how both versions handle an unknown
    // type.
    for (const sUnfilterCase& c : sUnfilterCases)
        for (uint32_t filter = 0; filter <= 5; ++filter)
            for (const bool above : {true, false})
                for (const size_t offset : {size_t(0), size_t(1), size_t(3)})
                {
                    SCOPED_TRACE(std::string(c.fName) + ", filter " + std::to_string(filter) +
                                 (above ? ", row above" : ", first row") + ", offset " + std::to_string(offset));
                    std::vector<uint8_t> line(c.fLength + offset), previous(c.fLength + offset);
                    for (size_t i = 0; i < line.size(); ++i)
                    {
                        line[i] = next();
                        // Runs of equal samples make the predictor's ties.
                        previous[i] = i % 7 < 3 ? uint8_t(i / 7) : next();
                    }
                    // Both outputs start with the same fill, so a byte that only one version
                    // writes shows up as a difference.
                    std::vector<uint8_t> fast(c.fLength + offset, 0xEE), reference(c.fLength + offset, 0xEE);
                    PngInfo fastInfo, referenceInfo;
                    const uint8_t* prior = above ? previous.data() + offset : nullptr;
                    unfilterScanline(fastInfo, fast.data() + offset, line.data() + offset, prior, c.fBytesPerPixel,
                                     filter, c.fLength);
                    PngDetail::unfilterScanlineBytewise(referenceInfo, reference.data() + offset, line.data() + offset,
                                                        prior, c.fBytesPerPixel, filter, c.fLength);
                    EXPECT_EQ(fastInfo.error, referenceInfo.error);
                    // Compares the whole buffers, including the offset bytes before the row, which
                    // catches a write ahead of its start.
                    EXPECT_EQ(fast, reference);
                }
}

} // namespace
