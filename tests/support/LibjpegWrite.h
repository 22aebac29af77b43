#pragma once
// JPEG files as libjpeg writes them, in memory, for the JPEG reader's tests:
// the codings and samplings a product's images may come in (baseline,
// optimised, progressive, a scan of DC coefficients only, arithmetic coding,
// restart markers, grey, CMYK, 4:2:0 to 4x1 against 1x4, scans of one's
// own), and their frame headers declaring other sides. Tests and
// benchmarks only.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace PevrelTest {

/// How libjpeg is asked to code a file.
struct sLibjpegFormat
{
    int fWidth = 0;
    int fHeight = 0;
    /// JCS_RGB (coded as YCbCr), JCS_GRAYSCALE or JCS_CMYK (coded as such).
    J_COLOR_SPACE fColourSpace = JCS_RGB;
    /// Horizontal and vertical sampling factors of the first three
    /// components; libjpeg's 2x2, 1x1, 1x1 when 0.
    int fSampling[3][2] = {};
    int fQuality = 90;
    bool fOptimise = false;
    bool fProgressive = false;
    /// One scan of every component's DC coefficients and nothing else.
    bool fDcOnly = false;
    /// The scans in the order written, when given; libjpeg's own otherwise.
    std::vector<jpeg_scan_info> fScans;
    bool fArithmetic = false;
    /// Rows of MCUs between restart markers; 0 for none.
    int fRestartRows = 0;
};

/// The file of an image whose channel c at (x, y) is iSample(x, y, c); empty
/// when libjpeg refuses the format.
inline std::string writeWithLibjpeg(const sLibjpegFormat& iFormat,
                                    const std::function<uint8_t(int, int, int)>& iSample)
{
    struct sErrors
    {
        jpeg_error_mgr fManager;
        std::jmp_buf fExit;
    };
    jpeg_compress_struct writer{};
    sErrors errors{};
    writer.err = jpeg_std_error(&errors.fManager);
    errors.fManager.error_exit = [](j_common_ptr iWriter) {
        std::longjmp(reinterpret_cast<sErrors*>(iWriter->err)->fExit, 1);
    };
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const int channels = iFormat.fColourSpace == JCS_GRAYSCALE ? 1 : iFormat.fColourSpace == JCS_CMYK ? 4 : 3;
    std::vector<uint8_t> row(size_t(iFormat.fWidth) * size_t(channels));
    jpeg_scan_info dcScan{};
    if (setjmp(errors.fExit) != 0)
    {
        jpeg_destroy_compress(&writer);
        std::free(buffer);
        return {};
    }
    jpeg_create_compress(&writer);
    jpeg_mem_dest(&writer, &buffer, &size);
    writer.image_width = JDIMENSION(iFormat.fWidth);
    writer.image_height = JDIMENSION(iFormat.fHeight);
    writer.input_components = channels;
    writer.in_color_space = iFormat.fColourSpace;
    jpeg_set_defaults(&writer);
    jpeg_set_quality(&writer, iFormat.fQuality, TRUE);
    for (int c = 0; c < 3 && c < writer.num_components; ++c)
        if (iFormat.fSampling[c][0] != 0)
        {
            writer.comp_info[c].h_samp_factor = iFormat.fSampling[c][0];
            writer.comp_info[c].v_samp_factor = iFormat.fSampling[c][1];
        }
    writer.optimize_coding = iFormat.fOptimise ? TRUE : FALSE;
    writer.arith_code = iFormat.fArithmetic ? TRUE : FALSE;
    writer.restart_in_rows = iFormat.fRestartRows;
    if (iFormat.fProgressive)
        jpeg_simple_progression(&writer);
    if (iFormat.fDcOnly)
    {
        dcScan.comps_in_scan = writer.num_components;
        for (int c = 0; c < writer.num_components; ++c)
            dcScan.component_index[c] = c;
        writer.scan_info = &dcScan;
        writer.num_scans = 1;
    }
    if (!iFormat.fScans.empty())
    {
        writer.scan_info = iFormat.fScans.data();
        writer.num_scans = static_cast<int>(iFormat.fScans.size());
    }
    jpeg_start_compress(&writer, TRUE);
    while (writer.next_scanline < writer.image_height)
    {
        const int y = int(writer.next_scanline);
        for (int x = 0; x < iFormat.fWidth; ++x)
            for (int c = 0; c < channels; ++c)
                row[size_t(x) * size_t(channels) + size_t(c)] = iSample(x, y, c);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&writer, rows, 1);
    }
    jpeg_finish_compress(&writer);
    jpeg_destroy_compress(&writer);
    std::string file(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return file;
}

/// Pixels of noise, which every coefficient of every block codes: the
/// dearest picture to decode.
inline uint8_t noiseSample(int iX, int iY, int iChannel)
{
    return uint8_t((uint32_t(iX) * 7919u + uint32_t(iY) * 104729u + uint32_t(iChannel) * 31u) * 2654435761u >> 24);
}

/// The file with the sides its frame header declares replaced (a frame
/// header of any coding: SOF0 to SOF15 but DHT, JPG and DAC); empty when the
/// file has none.
inline std::string withFrameSides(std::string iJpeg, int iWidth, int iHeight)
{
    for (size_t at = 2; at + 9 <= iJpeg.size();)
    {
        const auto marker = uint8_t(iJpeg[at + 1]);
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
        {
            const char sides[4] = {char(iHeight >> 8), char(iHeight), char(iWidth >> 8), char(iWidth)};
            iJpeg.replace(at + 5, 4, sides, 4);
            return iJpeg;
        }
        at += 2 + (size_t(uint8_t(iJpeg[at + 2])) << 8 | uint8_t(iJpeg[at + 3]));
    }
    return {};
}

} // namespace PevrelTest
