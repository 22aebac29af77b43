#pragma once
// PNG files as libpng writes them, in memory, for the PNG decoder's tests
// and benchmark (only those link libpng; product code never does). zlib
// level 6 with libpng's own strategy, as libpng writes by default.
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <png.h>

namespace PevrelTest {

/// What libpng is asked to write: the header's fields, and the row filters
/// (a PNG_FILTER_ mask, or -1 for libpng's adaptive default) and IDAT chunk
/// size (0 for libpng's default, 8 KB).
struct sLibpngFormat
{
    int fWidth = 0;
    int fHeight = 0;
    int fBitDepth = 8;
    int fColourType = PNG_COLOR_TYPE_RGBA;
    bool fInterlaced = false;
    int fFilters = -1;
    size_t fChunkBytes = 0;
};

/// The file of the packed rows iRows (top first); empty when libpng fails.
/// iBeforeInfo may add chunks such as PLTE and tRNS before the image data.
inline std::string writeWithLibpng(const sLibpngFormat& iFormat, const std::vector<const uint8_t*>& iRows,
                                   const std::function<void(png_structp, png_infop)>& iBeforeInfo = {})
{
    std::string png;
    png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(writer);
    if (setjmp(png_jmpbuf(writer)))
    {
        png_destroy_write_struct(&writer, &info);
        return {};
    }
    png_set_write_fn(
        writer, &png,
        [](png_structp iWriter, png_bytep iData, size_t iSize) {
            static_cast<std::string*>(png_get_io_ptr(iWriter))->append(reinterpret_cast<const char*>(iData), iSize);
        },
        nullptr);
    png_set_IHDR(writer, info, png_uint_32(iFormat.fWidth), png_uint_32(iFormat.fHeight), iFormat.fBitDepth,
                 iFormat.fColourType, iFormat.fInterlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(writer, 6);
    if (iFormat.fFilters >= 0)
        png_set_filter(writer, PNG_FILTER_TYPE_BASE, iFormat.fFilters);
    if (iFormat.fChunkBytes != 0)
        png_set_compression_buffer_size(writer, iFormat.fChunkBytes);
    if (iBeforeInfo)
        iBeforeInfo(writer, info);
    png_write_info(writer, info);
    std::vector<png_bytep> rows;
    for (const uint8_t* row : iRows)
        rows.push_back(const_cast<png_bytep>(row));
    png_write_image(writer, rows.data());
    png_write_end(writer, nullptr);
    png_destroy_write_struct(&writer, &info);
    return png;
}

/// A file in memory as libpng's input: iReader reads from ioSource, which
/// must outlive the reading; a read past the end is libpng's error.
struct sLibpngSource
{
    const std::string* fFile = nullptr;
    size_t fAt = 0;
};

inline void readFromMemory(png_structp iReader, sLibpngSource& ioSource)
{
    png_set_read_fn(iReader, &ioSource, [](png_structp iFrom, png_bytep oData, size_t iSize) {
        auto* source = static_cast<sLibpngSource*>(png_get_io_ptr(iFrom));
        if (source->fAt + iSize > source->fFile->size())
            png_error(iFrom, "short file");
        std::memcpy(oData, source->fFile->data() + source->fAt, iSize);
        source->fAt += iSize;
    });
}

} // namespace PevrelTest
