/*
 * Writes and reads 8-bit RGBA PNG files with zlib, and checks pixels against stored golden images.
 * In memory a pixel is one uint32_t with alpha in the top byte, then red, green and blue, while
 * the file holds the bytes R, G, B, A, so writePng and readPng reorder them in opposite
 * directions. matchesGolden loads the golden with readPng, or replaces it with writePng when the
 * environment asks for that. On a mismatch it leaves images in a folder under the current
 * directory.
 */
#include "PngFile.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace PevrelTest {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// PNG stores integers with the highest byte first: 256 becomes 00 00 01 00.
void putU32(std::string& ioOut, uint32_t iValue)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        ioOut.push_back(static_cast<char>((iValue >> shift) & 0xFF));
}

uint32_t getU32(const uint8_t* iBytes)
{
    // The casts come before the shifts because a byte promotes to int, where shifting 0x80 or more
    // by 24 would reach the sign bit.
    return uint32_t(iBytes[0]) << 24 | uint32_t(iBytes[1]) << 16 | uint32_t(iBytes[2]) << 8 | iBytes[3];
}

// iType must have four characters. The length counts the data alone, while the checksum covers
// type and data; an empty chunk such as IEND therefore has length 0 but still a checksum over its
// type.
void putChunk(std::string& ioOut, const char* iType, const std::string& iData)
{
    putU32(ioOut, static_cast<uint32_t>(iData.size()));
    const std::string body = std::string(iType, 4) + iData;
    ioOut += body;
    putU32(ioOut, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                              static_cast<uInt>(body.size()))));
}

// Picks whichever of left, above and upper left lies nearest to left + above - upper left. For 10,
// 20 and 15 the estimate is 15, the distances are 5, 5 and 0, and the result is 15. The order in
// ties is part of the PNG format, so the comparisons must stay <= and in this order.
int paeth(int iA, int iB, int iC)
{
    const int p = iA + iB - iC;
    const int pa = std::abs(p - iA), pb = std::abs(p - iB), pc = std::abs(p - iC);
    if (pa <= pb && pa <= pc)
        return iA;
    return pb <= pc ? iB : iC;
}

} // namespace

bool writePng(const std::string& iPath, int32_t iWidth, int32_t iHeight, const uint32_t* iPixels)
{
    std::string raw;
    raw.reserve(static_cast<size_t>(iHeight) * (static_cast<size_t>(iWidth) * 4 + 1));
    for (int32_t y = 0; y < iHeight; ++y)
    {
        // Each row starts with its filter type; 0 means that the bytes follow unfiltered.
        raw.push_back(0);
        for (int32_t x = 0; x < iWidth; ++x)
        {
            const uint32_t p = iPixels[static_cast<size_t>(y) * iWidth + x];
            // For example 0x80FF0000, a half transparent red, becomes FF 00 00 80.
            const char rgba[4] = {char(p >> 16), char(p >> 8), char(p), char(p >> 24)};
            raw.append(rgba, 4);
        }
    }
    // compressBound gives the worst case, and compress2 then sets packedSize to the bytes really
    // used, hence the resize afterwards.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), 9) != Z_OK)
        return false;
    packed.resize(packedSize);

    std::string header;
    putU32(header, static_cast<uint32_t>(iWidth));
    putU32(header, static_cast<uint32_t>(iHeight));
    // The length is given because the literal contains zero bytes, at which a plain C string would
    // end.
    header += std::string("\x08\x06\x00\x00\x00", 5);
    std::string file(reinterpret_cast<const char*>(kSignature), 8);
    putChunk(file, "IHDR", header);
    putChunk(file, "IDAT", packed);
    putChunk(file, "IEND", "");
    std::ofstream out(iPath, std::ios::binary);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    return static_cast<bool>(out);
}

bool readPng(const std::string& iPath, sPngImage& oImage, std::string& oError)
{
    std::ifstream in(iPath, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
    // A file that cannot be opened reads as empty and so ends here as well.
    if (file.size() < 8 || std::memcmp(bytes, kSignature, 8) != 0)
    {
        oError = "not a PNG file: " + iPath;
        return false;
    }
    // Gathers the data of the IDAT chunks in file order: they are pieces of a single zlib stream
    // and cannot be inflated one by one.
    std::string idat;
    int32_t width = 0, height = 0;
    for (size_t pos = 8; pos + 12 <= file.size();)
    {
        const uint32_t length = getU32(bytes + pos);
        // The 12 bytes are length, type and checksum. The loop condition keeps the subtraction
        // from going below zero, and subtracting, unlike adding to length, cannot overflow on a
        // huge declared length.
        if (length > file.size() - pos - 12)
        {
            oError = "truncated chunk";
            return false;
        }
        const std::string type = file.substr(pos + 4, 4);
        const uint8_t* data = bytes + pos + 8;
        if (type == "IHDR")
        {
            if (length != 13 || data[8] != 8 || data[9] != 6 || data[12] != 0)
            {
                oError = "only 8-bit RGBA, not interlaced, is read";
                return false;
            }
            width = static_cast<int32_t>(getU32(data));
            height = static_cast<int32_t>(getU32(data + 4));
        }
        else if (type == "IDAT")
            idat.append(reinterpret_cast<const char*>(data), length);
        pos += 12 + length;
    }
    // Also catches a file without IHDR, whose sides are still 0, and sides of 2^31 or more, which
    // turned negative in the cast. The upper bound limits the allocation below to about 1 GiB.
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
    {
        oError = "missing or unsupported size";
        return false;
    }
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    std::string raw(static_cast<size_t>(height) * (rowBytes + 1), '\0');
    uLongf rawSize = static_cast<uLongf>(raw.size());
    // The stream must fill the buffer exactly: longer data makes uncompress fail, and shorter data
    // shows in rawSize.
    if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &rawSize, reinterpret_cast<const Bytef*>(idat.data()),
                   static_cast<uLong>(idat.size())) != Z_OK ||
        rawSize != raw.size())
    {
        oError = "bad image data";
        return false;
    }
    // The format treats the row above the first as zeros, which is what previous starts with.
    std::vector<uint8_t> previous(rowBytes, 0), row(rowBytes);
    oImage.width = width;
    oImage.height = height;
    oImage.pixels.assign(static_cast<size_t>(width) * height, 0);
    for (int32_t y = 0; y < height; ++y)
    {
        const auto* line = reinterpret_cast<const uint8_t*>(raw.data()) + static_cast<size_t>(y) * (rowBytes + 1);
        const uint8_t filter = line[0];
        for (size_t i = 0; i < rowBytes; ++i)
        {
            // a is the same channel of the pixel to the left, b the one above and c the one above
            // left; four bytes back is one pixel. a comes from row, already decoded, so the bytes
            // must be handled from left to right.
            const int a = i >= 4 ? row[i - 4] : 0, b = previous[i], c = i >= 4 ? previous[i - 4] : 0;
            int predictor = 0;
            switch (filter)
            {
            case 0: break;
            case 1: predictor = a; break;
            case 2: predictor = b; break;
            case 3: predictor = (a + b) / 2; break;
            case 4: predictor = paeth(a, b, c); break;
            default: oError = "bad row filter"; return false;
            }
            // The sum is meant to wrap at 256: a stored 250 with a predictor of 10 gives 4.
            row[i] = static_cast<uint8_t>(line[1 + i] + predictor);
        }
        for (int32_t x = 0; x < width; ++x)
        {
            const uint8_t* p = row.data() + static_cast<size_t>(x) * 4;
            oImage.pixels[static_cast<size_t>(y) * width + x] =
                uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        }
        // The decoded row becomes the one above for the next pass. The old bytes left in row do no
        // harm, since a byte is written before it is read as a left neighbour.
        previous.swap(row);
    }
    return true;
}

::testing::AssertionResult matchesGolden(const std::string& iFolder, const std::string& iName, int32_t iWidth,
                                         int32_t iHeight, const uint32_t* iPixels)
{
    return matchesGolden(iFolder, iName, iWidth, iHeight, iPixels, sGoldenTolerance{});
}

::testing::AssertionResult matchesGolden(const std::string& iFolder, const std::string& iName, int32_t iWidth,
                                         int32_t iHeight, const uint32_t* iPixels, const sGoldenTolerance& iTolerance)
{
    // Compares the four channels separately, alpha included. A difference equal to the tolerance
    // still passes: with fChannel at 2, 0x10 matches 0x12 but not 0x13.
    auto differs = [&](uint32_t iExpected, uint32_t iActual) {
        for (int shift = 0; shift < 32; shift += 8)
            if (std::abs(int((iExpected >> shift) & 0xFF) - int((iActual >> shift) & 0xFF)) > iTolerance.fChannel)
                return true;
        return false;
    };
    const char* source = std::getenv("PEVREL_SOURCE_DIR");
    if (source == nullptr)
        return ::testing::AssertionFailure() << "PEVREL_SOURCE_DIR is not set";
    const std::filesystem::path golden = std::filesystem::path(source) / "tests" / iFolder / "golden" / (iName + ".png");
    const char* update = std::getenv("PEVREL_UPDATE_GOLDENS");
    // Just the value "1" switches to rewriting, which succeeds without comparing anything.
    if (update != nullptr && std::string(update) == "1")
    {
        std::filesystem::create_directories(golden.parent_path());
        if (!writePng(golden.string(), iWidth, iHeight, iPixels))
            return ::testing::AssertionFailure() << "cannot write " << golden;
        return ::testing::AssertionSuccess() << "rewrote " << golden;
    }
    sPngImage expected;
    std::string error;
    std::ostringstream failure;
    if (!readPng(golden.string(), expected, error))
        failure << "cannot read golden " << golden << ": " << error;
    else if (expected.width != iWidth || expected.height != iHeight)
        failure << "golden " << golden << " is " << expected.width << " x " << expected.height << ", actual "
                << iWidth << " x " << iHeight;
    else
    {
        const size_t count = static_cast<size_t>(iWidth) * iHeight;
        // Starts as opaque black; pixels outside the tolerance turn white.
        std::vector<uint32_t> diff(count, 0xFF000000u);
        size_t first = count, differing = 0;
        for (size_t i = 0; i < count; ++i)
            if (differs(expected.pixels[i], iPixels[i]))
            {
                diff[i] = 0xFFFFFFFFu;
                ++differing;
                if (first == count)
                    first = i;
            }
        // Beyond this return at least one pixel differs, so first is a valid index for the
        // message.
        if (differing <= iTolerance.fPixels)
            return ::testing::AssertionSuccess();
        char words[64];
        std::snprintf(words, sizeof(words), "expected 0x%08X, actual 0x%08X", expected.pixels[first], iPixels[first]);
        // The index runs row by row: with a width of 10, index 23 is reported as (3, 2).
        failure << iName << ": " << differing << " pixels differ; first at (" << first % iWidth << ", "
                << first / iWidth << "): " << words;
        const std::filesystem::path outDir = std::filesystem::current_path() / "golden-failures";
        std::filesystem::create_directories(outDir);
        writePng((outDir / (iName + "-diff.png")).string(), iWidth, iHeight, diff.data());
        failure << "; diff in " << (outDir / (iName + "-diff.png")).string();
    }
    // Reached by all three failures, an unreadable golden and a wrong size included, so the actual
    // image can be looked at in those cases too.
    const std::filesystem::path outDir = std::filesystem::current_path() / "golden-failures";
    std::filesystem::create_directories(outDir);
    writePng((outDir / (iName + "-actual.png")).string(), iWidth, iHeight, iPixels);
    failure << "; actual image in " << (outDir / (iName + "-actual.png")).string()
            << "; rerun with PEVREL_UPDATE_GOLDENS=1 to accept";
    return ::testing::AssertionFailure() << failure.str();
}

} // namespace PevrelTest
