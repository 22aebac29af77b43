// The image decoder against the committed fixtures of
// tests/render/images/make_images.py: good files word for word, broken
// files by their error number, truncations; and PNGs built here.
#include "Render/Canvas.h"
#include "Render/ImageDecode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "AllocCounter.h"
#include "ImageDecodeSupport.h"
#include "Render/Inflate.h"
#include "TempDir.h"
#include "SourceTree.h"

namespace {

namespace fs = std::filesystem;
using RenderTest::decodeBytes;
using RenderTest::sDecoded;

fs::path imagesDir()
{
    return PevrelTest::sourceTree() / "tests" / "render" / "images";
}

std::vector<uint8_t> bytesOf(const fs::path& iPath)
{
    const std::string text = PevrelTest::readFileBytes(iPath);
    return {text.begin(), text.end()};
}

eImageError pngError(const std::vector<uint8_t>& iBytes)
{
    PngInfo info;
    std::vector<uint8_t> out;
    decodePng(info, out, iBytes.data(), iBytes.size(), true);
    return info.error;
}

uint32_t be32(const std::vector<uint8_t>& iBytes, size_t iAt)
{
    // The casts come first because a uint8_t promotes to int, where a top byte of 0x80 or more
    // shifted by 24 leaves the range. The four bytes from iAt must exist; chunkStarts makes sure
    // of twelve.
    return uint32_t(iBytes[iAt]) << 24 | uint32_t(iBytes[iAt + 1]) << 16 | uint32_t(iBytes[iAt + 2]) << 8 |
           iBytes[iAt + 3];
}

// Start offsets of every chunk after the signature and the chunk ends.
std::vector<size_t> chunkStarts(const std::vector<uint8_t>& iPng)
{
    std::vector<size_t> starts;
    // A chunk is 12 bytes of frame (length, type, CRC) around its data. An IHDR at 8 with 13 bytes
    // of data puts the next chunk at 8 + 12 + 13 = 33. A start counts once 12 bytes fit, whether
    // or not the chunk's data does.
    for (size_t p = 8; p + 12 <= iPng.size(); p += 12 + be32(iPng, p))
        starts.push_back(p);
    return starts;
}

TEST(ImageDecode, GoodFixturesDecodeToTheirExpectedWords)
{
    std::ifstream list(imagesDir() / "good" / "expected.txt");
    ASSERT_TRUE(list) << "missing expected.txt";
    std::string line;
    int files = 0;
    while (std::getline(list, line))
    {
        std::istringstream fields(line);
        std::string name;
        int32_t width = 0, height = 0, alpha = 0;
        fields >> name >> width >> height >> alpha;
        SCOPED_TRACE(name);
        const sDecoded got = decodeBytes(bytesOf(imagesDir() / "good" / name));
        ASSERT_TRUE(got.made);
        ASSERT_EQ(got.width, width);
        ASSERT_EQ(got.height, height);
        EXPECT_EQ(got.alpha, alpha != 0);
        for (size_t i = 0; i < got.pixels.size(); ++i)
        {
            std::string word;
            fields >> word;
            // stoul throws on an empty word, so a line with fewer words than pixels fails here
            // instead of being read as zero.
            ASSERT_EQ(got.pixels[i], uint32_t(std::stoul(word, nullptr, 16))) << "pixel " << i;
        }
        ++files;
    }
    EXPECT_GT(files, 0);
}

TEST(ImageDecode, BrokenFilesReportTheNumberTheyAreNamedBy)
{
    for (const auto& entry : fs::directory_iterator(imagesDir() / "broken"))
    {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        const auto bytes = bytesOf(entry.path());
        // stoul stops at the first character that is no digit, so "36.png" gives 36. A new broken
        // file must start with its error number, since a name without leading digits throws.
        const auto error = eImageError(std::stoul(name));
        EXPECT_EQ(pngError(bytes), error);
        const sDecoded got = decodeBytes(bytes);
        EXPECT_FALSE(got.made);
        EXPECT_EQ(got.error, error);
    }
}

TEST(ImageDecode, TruncationsFailAtEveryChunkBoundaryAndInsideChunks)
{
    for (const char* name : {"c6d8.png", "c3d4ti.png", "c0d16t.png"})
    {
        SCOPED_TRACE(name);
        const auto whole = bytesOf(imagesDir() / "good" / name);
        ASSERT_EQ(pngError(whole), kImageErrorNone);
        const auto starts = chunkStarts(whole);
        // The cuts fall on the chunk's start, inside its length, one byte past its type and at 11
        // bytes. For an IEND, 12 bytes long, the last one leaves out just the final byte of the
        // CRC.
        for (size_t start : starts)
            for (size_t cut : {start, start + 3, start + 9, start + 11})
            {
                SCOPED_TRACE(cut);
                if (cut >= whole.size())
                    continue;
                const std::vector<uint8_t> part(whole.begin(), whole.begin() + long(cut));
                const eImageError error = pngError(part);
                EXPECT_NE(error, kImageErrorNone);
                // A file that ends between two chunks must give exactly this error. The start at 8
                // is left out because only the signature remains there, and for that the test
                // accepts any error.
                if (cut == start && start > 8)
                {
                    EXPECT_EQ(error, kImageErrorChunkCut);
                }
            }
    }
}

TEST(ImageDecode, WrongChunkCrcAndAdlerStillDecode)
{
    auto bytes = bytesOf(imagesDir() / "good" / "c2d8.png");
    const sDecoded clean = decodeBytes(bytes);
    ASSERT_TRUE(clean.made);
    for (size_t start : chunkStarts(bytes))
    {
        // end is one past the CRC, so end - 1 is the CRC's last byte and end - 5 the last byte of
        // data. That byte belongs to the Adler-32 only in the IDAT that closes the zlib stream.
        // The length fields stay as they are, so end is right for each chunk.
        const size_t end = start + 12 + be32(bytes, start);
        if (std::string(bytes.begin() + long(start) + 4, bytes.begin() + long(start) + 8) == "IDAT")
            bytes[end - 5] ^= 0x5a; // last byte of the Adler-32
        bytes[end - 1] ^= 0xa5;     // CRC
    }
    const sDecoded broken = decodeBytes(bytes);
    ASSERT_TRUE(broken.made);
    EXPECT_EQ(broken.pixels, clean.pixels);
}

TEST(ImageDecode, CommittedFixturesEqualAFreshGeneratorRun)
{
    PevrelTest::TempDir dir;
    const fs::path script = imagesDir() / "make_images.py";
    const std::string command = "python3 '" + script.string() + "' '" + dir.path().string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // Climbs out of images, render and tests to the root of the source tree, so it must change
    // with imagesDir. The generator lays out its files relative to that root, which lets one
    // relative path name the fresh file and the committed one.
    const fs::path source = imagesDir().parent_path().parent_path().parent_path();
    int compared = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
    {
        if (!entry.is_regular_file())
            continue;
        const fs::path relative = fs::relative(entry.path(), dir.path());
        SCOPED_TRACE(relative.string());
        EXPECT_EQ(PevrelTest::readFileBytes(entry.path()), PevrelTest::readFileBytes(source / relative));
        ++compared;
    }
    EXPECT_GT(compared, 0);
}

TEST(ImageDecode, FirstBytesChooseTheFormat)
{
    struct sHeadCase
    {
        const char* name;
        std::vector<uint8_t> bytes;
        eImageError error;
    };
    // 137 and 'P' already settle on PNG, so the wrong third byte is a signature error and not an
    // unknown format. Inputs that match no format share one error, and empty input has its own.
    const sHeadCase cases[] = {
        {"PNG signature failing in byte 2", {137, 'P', 'X', 'G', 13, 10, 26, 10}, kImageErrorSignature},
        {"B without M", {'B', 'X', 0, 0}, kImageErrorNotAnImage},
        {"zero then 2", {0, 2, 2}, kImageErrorNotAnImage},
        {"text", {'h', 'e', 'l', 'l', 'o'}, kImageErrorNotAnImage},
        {"empty", {}, kImageErrorNoData},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const sDecoded got = decodeBytes(c.bytes);
        EXPECT_FALSE(got.made);
        EXPECT_EQ(got.error, c.error);
    }
}

TEST(ImageDecode, ReusedBitmapIsRefilledOnSuccessAndKeptOnFailure)
{
    const auto good = bytesOf(imagesDir() / "good" / "c6d8.png");
    const auto broken = bytesOf(imagesDir() / "broken" / "36.png");
    sdCanvas canvas;
    canvas.create(2, 2);
    sdBitmap* record = canvas.getBitmap();
    record->flags |= kBitmapHasAlpha;
    // The failing decode runs first, while the canvas still holds its known 2 x 2 bitmap. The
    // saved pointer shows that the pixels were not swapped for new ones.
    uint32_t* oldPixels = record->pixels;
    sdFileReadMemory bad(int32_t(broken.size()), broken.data());
    EXPECT_EQ(decodeImage(bad, record), nullptr);
    EXPECT_EQ(record->pixels, oldPixels);
    EXPECT_EQ(record->width, 2);
    sdFileReadMemory file(int32_t(good.size()), good.data());
    ASSERT_EQ(decodeImage(file, record), record);
    EXPECT_EQ(canvas.getPixelWidth(), decodeBytes(good).width);
    EXPECT_EQ(std::vector<uint32_t>(record->pixels, record->pixels + record->width * record->height),
              decodeBytes(good).pixels);
}

TEST(ImageDecode, CanvasLoadsFromMemoryAndEmptiesOnFailure)
{
    const auto good = bytesOf(imagesDir() / "good" / "t32down.tga");
    sdCanvas canvas;
    ASSERT_TRUE(canvas.loadFromMemory(int32_t(good.size()), good.data()));
    EXPECT_EQ(canvas.getPixelWidth(), 5);
    EXPECT_EQ(std::vector<uint32_t>(canvas.getPixels(), canvas.getPixels() + 15), decodeBytes(good).pixels);
    const uint8_t junk[] = {1, 2, 3};
    EXPECT_FALSE(canvas.loadFromMemory(3, junk));
    // A failed load drops the picture that was there, unlike decodeImage on a record, which keeps
    // it.
    EXPECT_EQ(canvas.getBitmap(), nullptr);
    EXPECT_FALSE(canvas.loadFromMemory(10, nullptr));
}

TEST(ImageDecode, UnconvertedOutputKeepsLowDepthRowsBitTight)
{
    // 3 x 2 one-bit grey: rows 101 and 011 packed as 101011.. without padding.
    const auto bytes = bytesOf(imagesDir() / "good" / "c0d1.png");
    PngInfo info;
    std::vector<uint8_t> raw;
    decodePng(info, raw, bytes.data(), bytes.size(), false);
    ASSERT_EQ(info.error, kImageErrorNone);
    // For 3 x 2 pixels this is (6 + 7) / 8 = 1 byte, where rows padded to whole bytes would take
    // 2.
    EXPECT_EQ(raw.size(), (size_t(info.width) * info.height + 7) / 8);
    std::vector<uint8_t> rgba;
    ASSERT_EQ(convertToRgba(info, rgba, raw, info.width, info.height), kImageErrorNone);
    const sDecoded got = decodeBytes(bytes);
    // Grey pixels have equal colour channels, so the low byte of the word can be held against the
    // first RGBA byte whatever the channel order.
    for (size_t i = 0; i < got.pixels.size(); ++i)
        EXPECT_EQ(got.pixels[i] & 0xff, rgba[i * 4]);
    raw.pop_back();
    EXPECT_EQ(convertToRgba(info, rgba, raw, info.width, info.height), kImageErrorShortConversionInput);
}

void putBigEndian(std::vector<uint8_t>& ioOut, uint32_t iValue)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        ioOut.push_back(uint8_t(iValue >> shift));
}

// The header's fields of pngOf's file, and how many bytes of image data go
// in one IDAT chunk.
struct sPngLayout
{
    uint32_t fWidth = 0;
    uint32_t fHeight = 0;
    uint8_t fDepth = 8;
    ePngColourType fColourType = kPngColourGrey;
    // The default puts the whole stream in one chunk, as the loop in pngOf steps from 0 straight
    // to SIZE_MAX and stops. It must not be 0, or that loop would never move on.
    size_t fChunkBytes = SIZE_MAX;
};

// A PNG whose image data is iStream.
std::vector<uint8_t> pngOf(const sPngLayout& iLayout, const std::vector<uint8_t>& iStream)
{
    std::vector<uint8_t> png = {137, 'P', 'N', 'G', 13, 10, 26, 10};
    auto chunk = [&](const char* iType, const std::vector<uint8_t>& iData) {
        putBigEndian(png, uint32_t(iData.size()));
        // The CRC covers the type and the data but not the length, so start is taken after the
        // length has gone out.
        const size_t start = png.size();
        png.insert(png.end(), iType, iType + 4);
        png.insert(png.end(), iData.begin(), iData.end());
        putBigEndian(png, uint32_t(crc32(0, png.data() + start, uInt(png.size() - start))));
    };
    std::vector<uint8_t> header;
    putBigEndian(header, iLayout.fWidth);
    putBigEndian(header, iLayout.fHeight);
    header.insert(header.end(), {iLayout.fDepth, uint8_t(iLayout.fColourType), 0, 0, 0});
    chunk("IHDR", header);
    // The test for at == 0 gives an empty stream one empty IDAT. With chunks of 8192, a stream of
    // 20000 bytes is split into 8192, 8192 and 3616.
    for (size_t at = 0; at == 0 || at < iStream.size(); at += iLayout.fChunkBytes)
        chunk("IDAT", {iStream.begin() + long(at), iStream.begin() + long(std::min(iStream.size(), at + iLayout.fChunkBytes))});
    chunk("IEND", {});
    return png;
}

std::vector<uint8_t> zlibOf(const std::vector<uint8_t>& iData, int iLevel = 6)
{
    std::vector<uint8_t> out(compressBound(uLong(iData.size())));
    uLongf size = out.size();
    EXPECT_EQ(compress2(out.data(), &size, iData.data(), uLong(iData.size()), iLevel), Z_OK);
    out.resize(size);
    return out;
}

// The scanlines of 8-bit grey noise, each with filter type 0.
std::vector<uint8_t> noiseRows(uint32_t iWidth, uint32_t iHeight, uint32_t iSeed)
{
    std::vector<uint8_t> rows(size_t(iWidth + 1) * iHeight);
    // Each row takes iWidth + 1 bytes, the first being the filter type. Pixels use the top byte of
    // the generator's state, as its low bits repeat after few steps. The same seed gives the same
    // rows in every run.
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = i % (iWidth + 1) == 0 ? 0 : uint8_t((iSeed = iSeed * 1664525u + 1013904223u) >> 24);
    return rows;
}

TEST(ImageDecode, AFilterErrorGivesWayToTheStreamsOwnErrorsLaterOn)
{
    // Rows of noise, more than the decoder inflates ahead at once.
    constexpr uint32_t kWidth = 600, kHeight = 400;
    const std::vector<uint8_t> rows = noiseRows(kWidth, kHeight, 3);
    struct sOrderCase
    {
        const char* fName;
        size_t fBadRow;
        size_t fRowsGiven;
        bool fCut;
        eImageError fError;
    };
    // A bad filter may not end the decode: with 399 of 400 rows given, the missing data is what
    // must be reported, and the filter error stands only if the stream is sound to its end. The
    // cut case gets its number below.
    const sOrderCase cases[] = {
        {"a bad filter in the first row", 0, kHeight, false, kImageErrorFilterType},
        {"a bad filter in the last row", kHeight - 1, kHeight, false, kImageErrorFilterType},
        {"a bad filter, then too few rows", 0, kHeight - 1, false, kImageErrorShortData},
        {"a bad filter, then a cut stream", 0, kHeight, true, kImageErrorNone},
    };
    for (const sOrderCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        std::vector<uint8_t> given(rows.begin(), rows.begin() + long(c.fRowsGiven * (kWidth + 1)));
        // PNG has the filter types 0 to 4, so 7 is invalid. fBadRow has to be less than fRowsGiven
        // for this index to exist.
        given[c.fBadRow * (kWidth + 1)] = 7;
        std::vector<uint8_t> stream = zlibOf(given);
        if (c.fCut)
            stream.resize(stream.size() / 2);
        eImageError expected = c.fError;
        if (c.fCut)
        {
            sInflatedBytes whole;
            // Where the cut stream breaks depends on its bits, so inflateZlib alone says which
            // error to expect. The assertion after it keeps a half that happened to inflate from
            // passing unnoticed.
            expected = inflateZlib(whole, stream.data(), stream.size(), rows.size());
            ASSERT_NE(expected, kImageErrorNone);
        }
        const std::vector<uint8_t> png = pngOf({kWidth, kHeight}, stream);
        EXPECT_EQ(pngError(png), expected);
        EXPECT_FALSE(decodeBytes(png).made);
    }
}

TEST(ImageDecode, ImageDataTooShortForItsImageIsRefusedBeforeTheImageIsMade)
{
    // 66 bytes declaring 16384 x 4096 pixels of 16-bit RGBA: 537 MB of
    // scanlines that nine bytes of zlib stream cannot inflate to.
    const std::vector<uint8_t> png = pngOf({16384, 4096, 16, kPngColourRgba}, zlibOf({0}));
    // 8 bytes of signature, 25 of IHDR, 12 + 9 of IDAT and 12 of IEND.
    ASSERT_EQ(png.size(), 66u);
    for (const bool convert : {false, true})
    {
        SCOPED_TRACE(convert ? "converted" : "as it is");
        // The scope opens before info and out exist, so what decodePng allocates for them counts.
        // The limit of 65536 bytes is less than a single scanline, which is 1 + 16384 * 8 =
        // 131073.
        PevrelTest::PeakAllocationScope heap;
        PngInfo info;
        std::vector<uint8_t> out;
        decodePng(info, out, png.data(), png.size(), convert);
        EXPECT_EQ(info.error, kImageErrorShortData);
        EXPECT_LT(heap.peak(), 64u * 1024);
    }
    PevrelTest::PeakAllocationScope heap;
    EXPECT_FALSE(decodeBytes(png).made);
    EXPECT_LT(heap.peak(), 64u * 1024);
}

TEST(ImageDecode, TheMostCompressibleImageStillDecodes)
{
    // Zeros at zlib's best, near deflate's most of 1032 bytes a byte: the
    // refusal of data too short for its image leaves it alone.
    constexpr uint32_t kSide = 4096;
    const std::vector<uint8_t> stream = zlibOf(std::vector<uint8_t>(size_t(kSide) * (kSide + 1), 0), 9);
    // The 16781312 zeros, filter types included, must shrink to at most 16372 bytes; otherwise the
    // case would say little about a limit near 1032.
    ASSERT_GT(double(kSide) * (kSide + 1) / double(stream.size()), 1025.0);
    PngInfo info;
    std::vector<uint8_t> out;
    const std::vector<uint8_t> png = pngOf({kSide, kSide}, stream);
    decodePng(info, out, png.data(), png.size(), false);
    EXPECT_EQ(info.error, kImageErrorNone);
    EXPECT_EQ(out, std::vector<uint8_t>(size_t(kSide) * kSide, 0));
}

TEST(ImageDecode, ImageDataInManyChunksIsNotCopiedTogether)
{
    // 2048 x 1024 grey noise that hardly compresses, in chunks of 8 KB: the
    // decode holds its output, the inflate window and a few rows, not a
    // second copy of the 2 MB of image data.
    constexpr uint32_t kWidth = 2048, kHeight = 1024;
    const std::vector<uint8_t> stream = zlibOf(noiseRows(kWidth, kHeight, 11), 1);
    const std::vector<uint8_t> png = pngOf({kWidth, kHeight, 8, kPngColourGrey, 8192}, stream);
    // Opened after the stream and the file are built, so that only the decode counts. A joined
    // copy of the IDAT data would add the whole stream's size, and the limit allows a quarter of
    // it.
    PevrelTest::PeakAllocationScope heap;
    PngInfo info;
    std::vector<uint8_t> out;
    decodePng(info, out, png.data(), png.size(), false);
    ASSERT_EQ(info.error, kImageErrorNone);
    EXPECT_EQ(out.size(), size_t(kWidth) * kHeight);
    EXPECT_LT(heap.peak(), out.size() + stream.size() / 4);
}

} // namespace
