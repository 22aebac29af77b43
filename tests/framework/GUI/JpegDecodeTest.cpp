#include "GUI/JpegDecode.h"

#include "../../support/LibjpegWrite.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using PevrelTest::sLibjpegFormat;
using PevrelTest::writeWithLibjpeg;

namespace {

const char* const kUnreadable = "it is no JPEG image the JPEG reader can decode";
const char* const kTooManyScans = "it is coded in more than 100 scans, the most the JPEG reader reads";
const char* const kSequentialScans = "it is not progressive, yet has more scans than colour components";
const char* const kPrintColours = "its colours are CMYK, for print, which the JPEG reader does not show";
const char* const kArithmeticBeyondSize = "it is arithmetic-coded in too few bytes for the blocks its sides and "
                                          "scans ask the JPEG reader to decode; saved with Huffman coding it is read";

const uint8_t* fileBytesOf(const std::string& iFile)
{
    return reinterpret_cast<const uint8_t*>(iFile.data());
}

/// A picture with edges and gradients in every channel, so every coefficient
/// and every Huffman table is used.
uint8_t busySample(int iX, int iY, int iChannel)
{
    return uint8_t((iX * (3 + iChannel) + iY * (5 - iChannel) + ((iX / 7 + iY / 5) % 2) * 90) & 0xFF);
}

uint8_t flatSample(int, int, int iChannel)
{
    return uint8_t(0x40 + 0x30 * iChannel);
}

/// A scan of one component's coefficients iFirst to iLast, their bits
/// above iLow (iHigh: 0 for their first scan, else the bits sent before).
jpeg_scan_info scanOf(int iComponent, int iFirst, int iLast, int iHigh, int iLow)
{
    jpeg_scan_info s{};
    s.comps_in_scan = 1;
    s.component_index[0] = iComponent;
    s.Ss = iFirst;
    s.Se = iLast;
    s.Ah = iHigh;
    s.Al = iLow;
    return s;
}

/// A grey progression of iCount scans (64 to 127) that sends each
/// coefficient on its own: the DC, the high bits of every AC coefficient,
/// then the low bits of as many as the count leaves room for.
sLibjpegFormat singleCoefficientScans(int iCount)
{
    sLibjpegFormat f;
    f.fWidth = 24;
    f.fHeight = 16;
    f.fColourSpace = JCS_GRAYSCALE;
    f.fScans.push_back(scanOf(0, 0, 0, 0, 0));
    for (int k = 1; k < 64; ++k)
        f.fScans.push_back(scanOf(0, k, k, 0, 1));
    for (int k = 1; int(f.fScans.size()) < iCount; ++k)
        f.fScans.push_back(scanOf(0, k, k, 1, 0));
    return f;
}

/// A sequential colour file of a scan per component.
sLibjpegFormat scanPerComponent()
{
    sLibjpegFormat f;
    f.fWidth = 40;
    f.fHeight = 24;
    for (int c = 0; c < 3; ++c)
        f.fScans.push_back(scanOf(c, 0, 63, 0, 0));
    return f;
}

/// The pixels JUCE's JPEG format gives the same file, as 0xAARRGGBB words;
/// empty when it gives none.
std::vector<uint32_t> decodedByJuce(const std::string& iFile)
{
    juce::MemoryInputStream stream(iFile.data(), iFile.size(), false);
    juce::JPEGImageFormat format;
    juce::Image image = format.decodeImage(stream);
    if (!image.isValid())
        return {};
    image = image.convertedToFormat(juce::Image::ARGB);
    const juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
    std::vector<uint32_t> pixels(size_t(image.getWidth()) * size_t(image.getHeight()));
    for (int y = 0; y < image.getHeight(); ++y)
        std::memcpy(pixels.data() + size_t(y) * size_t(image.getWidth()), data.getLinePointer(y),
                    size_t(image.getWidth()) * 4);
    return pixels;
}

std::vector<uint32_t> pixelsOf(const sdCanvas& iCanvas)
{
    const uint32_t* pixels = iCanvas.getPixels();
    if (pixels == nullptr)
        return {};
    return {pixels, pixels + size_t(iCanvas.getPixelWidth()) * size_t(iCanvas.getPixelHeight())};
}

/// A refused file leaves the canvas empty and says why; a read one fills
/// the sides its header declares and says nothing.
void expectRefusedOrRead(const std::string& iFile, int iWidth, int iHeight)
{
    sdCanvas canvas;
    const eImageError refusal = decodeJpeg(canvas, iFile.size(), fileBytesOf(iFile));
    if (refusal != kImageErrorNone)
    {
        EXPECT_STRNE(imageErrorText(refusal), "an unknown cause");
        EXPECT_EQ(canvas.getPixels(), nullptr);
    }
    else if (canvas.getPixelWidth() != iWidth || canvas.getPixelHeight() != iHeight)
    {
        // A damaged header may declare other sides: they are the file's.
        EXPECT_NE(canvas.getPixels(), nullptr);
    }
}

} // namespace

// Every coding and sampling a tool may write is read, with exactly the
// pixels JUCE's reader gave where JUCE reads the file. The bound that
// refuses files too short for their blocks counts each component's blocks
// as its sampling gives them: counted as blocks of full resolution, files of
// 4x1 against 1x4 or 3x1 against 1x3 sampling, and a scan of DC
// coefficients alone, were refused although whole.
TEST(JpegDecode, EveryCodingAndSamplingIsReadWithJucesPixels)
{
    struct sCodingCase
    {
        const char* fName;
        sLibjpegFormat fFormat;
        bool fFlat;
        bool fJuceReads; // JUCE's reader decodes it
    };
    auto format = [](int iWidth, int iHeight) {
        sLibjpegFormat f;
        f.fWidth = iWidth;
        f.fHeight = iHeight;
        return f;
    };
    std::vector<sCodingCase> cases;
    cases.push_back({"baseline 4:2:0", format(61, 37), false, true});
    {
        sLibjpegFormat f = format(33, 17);
        f.fSampling[0][0] = f.fSampling[0][1] = 1;
        cases.push_back({"baseline 4:4:4, optimised", f, false, true});
        cases.back().fFormat.fOptimise = true;
    }
    {
        sLibjpegFormat f = format(64, 48);
        f.fSampling[0][0] = 2;
        f.fSampling[0][1] = 1;
        f.fRestartRows = 1;
        cases.push_back({"4:2:2 with restart markers", f, false, true});
    }
    {
        sLibjpegFormat f = format(50, 70);
        f.fProgressive = true;
        cases.push_back({"progressive", f, false, true});
    }
    {
        sLibjpegFormat f = format(29, 31);
        f.fColourSpace = JCS_GRAYSCALE;
        cases.push_back({"grey", f, false, true});
    }
    {
        sLibjpegFormat f = format(40, 24);
        f.fArithmetic = true;
        cases.push_back({"arithmetic coding", f, false, true});
    }
    // Flat and large: each block codes in a bit or two, fewer bytes than
    // blocks of full resolution would need.
    for (const auto& sampling : {std::vector<int>{4, 1, 1, 4, 1, 1}, std::vector<int>{3, 1, 1, 3, 1, 1}})
    {
        sLibjpegFormat f = format(2048, 2048);
        for (int c = 0; c < 3; ++c)
        {
            f.fSampling[c][0] = sampling[size_t(c) * 2];
            f.fSampling[c][1] = sampling[size_t(c) * 2 + 1];
        }
        f.fOptimise = true;
        f.fDcOnly = true;
        cases.push_back({sampling[0] == 4 ? "4x1 against 1x4, DC only" : "3x1 against 1x3, DC only", f, true, true});
    }
    {
        sLibjpegFormat f = format(4096, 1024);
        f.fOptimise = true;
        f.fDcOnly = true;
        cases.push_back({"4:2:0, DC only, optimised", f, true, true});
    }

    // cjpeg and jpegtran write at most 100 scans.
    cases.push_back({"100 scans of one coefficient each", singleCoefficientScans(100), false, true});
    cases.push_back({"sequential, a scan per component", scanPerComponent(), false, true});

    for (const sCodingCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        const std::string file = writeWithLibjpeg(c.fFormat, c.fFlat ? flatSample : busySample);
        ASSERT_FALSE(file.empty());
        sdCanvas canvas;
        const eImageError refusal = decodeJpeg(canvas, file.size(), fileBytesOf(file));
        ASSERT_EQ(refusal, kImageErrorNone) << imageErrorText(refusal) << " (" << file.size() << " bytes)";
        ASSERT_EQ(canvas.getPixelWidth(), c.fFormat.fWidth);
        ASSERT_EQ(canvas.getPixelHeight(), c.fFormat.fHeight);
        const std::vector<uint32_t> juce = decodedByJuce(file);
        if (c.fJuceReads)
        {
            EXPECT_TRUE(juce == pixelsOf(canvas));
        }
        // Opaque, and the picture it was made of, within the coding's loss.
        const uint32_t pixel = canvas.getPixels()[size_t(c.fFormat.fWidth) * 3 + 5];
        EXPECT_EQ(pixel >> 24, 0xFFu);
        if (c.fFormat.fColourSpace == JCS_RGB)
        {
            auto source = c.fFlat ? flatSample : busySample;
            EXPECT_NEAR(int(pixel >> 16 & 0xFF), source(5, 3, 0), c.fFlat ? 2 : 40);
            EXPECT_NEAR(int(pixel & 0xFF), source(5, 3, 2), c.fFlat ? 2 : 40);
        }
    }
}

// What the canvas cannot show is refused by cause, and so is a file of more
// scans than cjpeg writes, or a sequential one of more scans than it has
// components: a scan of a few bytes may walk every block of the image, and
// thousands of them held the editor for minutes. The canvas is left empty
// whatever it held before.
TEST(JpegDecode, WhatCannotBeShownIsRefusedByCauseAndLeavesTheCanvasEmpty)
{
    sLibjpegFormat cmyk;
    cmyk.fWidth = 16;
    cmyk.fHeight = 16;
    cmyk.fColourSpace = JCS_CMYK;
    sLibjpegFormat small;
    small.fWidth = 8;
    small.fHeight = 8;
    const std::string componentCodedTwice = [] {
        // The last scan again, before the end of the image.
        const std::string file = writeWithLibjpeg(scanPerComponent(), busySample);
        const size_t last = file.rfind("\xFF\xDA");
        return file.substr(0, file.size() - 2) + file.substr(last, file.size() - 2 - last) + "\xFF\xD9";
    }();
    const std::string tablesOnly = [] {
        // The header of a file, its image data and end left out: tables alone.
        sLibjpegFormat f;
        f.fWidth = 8;
        f.fHeight = 8;
        std::string file = writeWithLibjpeg(f, busySample);
        return file.substr(0, 2) + "\xFF\xD9";
    }();
    struct sRefusedCase
    {
        const char* fName;
        std::string fFile;
        eImageError fRefusal;
        const char* fText;
    };
    const sRefusedCase cases[] = {
        {"no bytes", "", kImageErrorNoData, "the file is empty"},
        {"no JPEG", "GIF89a and what follows", kImageErrorJpegUnreadable, kUnreadable},
        {"CMYK", writeWithLibjpeg(cmyk, busySample), kImageErrorJpegPrintColours, kPrintColours},
        {"start and end of image only", tablesOnly, kImageErrorJpegUnreadable, kUnreadable},
        {"cut before its frame header", writeWithLibjpeg(small, busySample).substr(0, 20), kImageErrorJpegUnreadable,
         kUnreadable},
        {"101 scans", writeWithLibjpeg(singleCoefficientScans(101), busySample), kImageErrorJpegTooManyScans,
         kTooManyScans},
        {"sequential, a component coded twice", componentCodedTwice, kImageErrorJpegSequentialScans,
         kSequentialScans},
    };
    for (const sRefusedCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        sdCanvas canvas;
        canvas.create(4, 4);
        EXPECT_EQ(decodeJpeg(canvas, c.fFile.size(), fileBytesOf(c.fFile)), c.fRefusal);
        EXPECT_STREQ(imageErrorText(c.fRefusal), c.fText);
        EXPECT_EQ(canvas.getPixels(), nullptr);
        EXPECT_EQ(canvas.getPixelWidth(), 0);
    }
}

// Arithmetic coding codes a plain picture in a few hundred bytes whatever
// its sides: what cjpeg -arithmetic writes at the sides of an editor's
// images is read, in every sampling, progressive or not, with restart
// markers or not, though its bytes are far fewer than its blocks. Larger
// sides from so few bytes are refused: 4096 x 4096 grey pixels from 129
// bytes made a canvas of 64 MiB.
TEST(JpegDecode, ArithmeticCodedPlainPicturesOfOrdinarySidesAreRead)
{
    struct sPlainCase
    {
        const char* fName;
        int fWidth;
        int fHeight;
        J_COLOR_SPACE fColourSpace;
        int fSampling; // of the first component: 2 for 2 x 2, 1 for 1 x 1
        bool fProgressive;
        int fRestartRows;
    };
    const sPlainCase cases[] = {
        {"4:2:0", 2048, 2048, JCS_RGB, 2, false, 0},
        {"4:4:4", 2048, 2048, JCS_RGB, 1, false, 0},
        {"grey", 2048, 2048, JCS_GRAYSCALE, 1, false, 0},
        {"4:2:0, progressive", 2048, 2048, JCS_RGB, 2, true, 0},
        {"4:4:4, progressive", 2048, 2048, JCS_RGB, 1, true, 0},
        {"grey, progressive", 2048, 2048, JCS_GRAYSCALE, 1, true, 0},
        {"4:2:0, restart markers", 2048, 2048, JCS_RGB, 2, false, 4},
        {"4:4:4, 1920 x 1080", 1920, 1080, JCS_RGB, 1, false, 0},
        {"4:2:0, 16384 x 256", 16384, 256, JCS_RGB, 2, false, 0},
    };
    for (const sPlainCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        sLibjpegFormat f;
        f.fWidth = c.fWidth;
        f.fHeight = c.fHeight;
        f.fColourSpace = c.fColourSpace;
        f.fSampling[0][0] = f.fSampling[0][1] = c.fSampling;
        f.fProgressive = c.fProgressive;
        f.fRestartRows = c.fRestartRows;
        f.fArithmetic = true;
        const std::string file = writeWithLibjpeg(f, flatSample);
        ASSERT_FALSE(file.empty());
        sdCanvas canvas;
        const eImageError refusal = decodeJpeg(canvas, file.size(), fileBytesOf(file));
        ASSERT_EQ(refusal, kImageErrorNone) << imageErrorText(refusal) << " (" << file.size() << " bytes)";
        ASSERT_EQ(canvas.getPixelWidth(), c.fWidth);
        const uint32_t pixel = canvas.getPixels()[size_t(c.fWidth) * size_t(c.fHeight) - 1];
        EXPECT_NEAR(int(pixel >> 8 & 0xFF), c.fColourSpace == JCS_RGB ? flatSample(0, 0, 1) : flatSample(0, 0, 0), 2);
    }
    sLibjpegFormat large;
    large.fWidth = 4096;
    large.fHeight = 4096;
    large.fColourSpace = JCS_GRAYSCALE;
    large.fArithmetic = true;
    const std::string file = writeWithLibjpeg(large, flatSample);
    sdCanvas canvas;
    EXPECT_EQ(decodeJpeg(canvas, file.size(), fileBytesOf(file)), kImageErrorJpegArithmeticBeyondSize)
        << file.size() << " bytes";
}

// Once an arithmetic-coded scan's data end the decoder reads zeros, and
// after a scan of noise they decode to blocks of 64 large coefficients, a
// thousand binary decisions each: a file of 1,402 bytes declaring 4096 x
// 4792 pixels took 2.1 s and 116 MB at a product's start, where a normal
// image takes 0.33 s and 41 MB. Small files of every coding, whole or cut
// after a scan of noise, at the largest sides the canvas takes and at the
// largest the file's size lets through, are refused by their cause or cost
// no more work (as the reader counts it) and no larger a canvas than a
// normal image: a 2048 x 2048 photo. Those whose zeros decode to noise are
// refused at the block where their work goes beyond.
TEST(JpegDecode, ASmallFileOfAnyCodingCostsNoMoreThanANormalImage)
{
    const auto photo = [](int iX, int iY, int iChannel) {
        return uint8_t(((iX + iY * (iChannel + 1)) / 4 ^ iY) + ((iX * iY) >> 9));
    };
    sLibjpegFormat normal;
    normal.fWidth = 2048;
    normal.fHeight = 2048;
    normal.fArithmetic = true;
    const std::string normalFile = writeWithLibjpeg(normal, photo);
    uint64_t normalWork = 0;
    {
        sdCanvas canvas;
        ASSERT_EQ(decodeJpeg(canvas, normalFile.size(), fileBytesOf(normalFile), &normalWork), kImageErrorNone);
    }
    ASSERT_GT(normalWork, 0u);
    const uint64_t normalPixels = uint64_t(normal.fWidth) * uint64_t(normal.fHeight);

    struct sCodingCase
    {
        const char* fName;
        bool fArithmetic;
        bool fProgressive;
        J_COLOR_SPACE fColourSpace;
        int fSampling; // of the first component: 2 for 2 x 2, 1 for 1 x 1
        int fRestartRows;
        /// Cut after this many bytes, its zeros decode to noise at 2048 x
        /// 2048: refused where it goes beyond (0: none).
        size_t fNoisyCut;
    };
    const sCodingCase codings[] = {
        {"baseline", false, false, JCS_RGB, 2, 0, 0},
        {"progressive", false, true, JCS_RGB, 2, 0, 0},
        {"grey", false, false, JCS_GRAYSCALE, 1, 0, 0},
        {"arithmetic 4:2:0", true, false, JCS_RGB, 2, 0, 1402},
        {"arithmetic 4:4:4", true, false, JCS_RGB, 1, 0, 2170},
        {"arithmetic grey", true, false, JCS_GRAYSCALE, 1, 0, 2170},
        {"arithmetic 4:2:0, restart markers", true, false, JCS_RGB, 2, 1, 0},
        {"arithmetic 4:2:0, progressive", true, true, JCS_RGB, 2, 0, 0},
        {"arithmetic 4:4:4, progressive", true, true, JCS_RGB, 1, 0, 4000},
        {"arithmetic grey, progressive", true, true, JCS_GRAYSCALE, 1, 0, 0},
    };
    struct sSides
    {
        int fWidth;
        int fHeight;
    };
    const sSides sides[] = {{2048, 2048}, {2560, 2560}, {16384, 256}, {16384, 4096}};
    for (const sCodingCase& c : codings)
    {
        SCOPED_TRACE(c.fName);
        sLibjpegFormat f;
        f.fWidth = 256;
        f.fHeight = 256;
        f.fArithmetic = c.fArithmetic;
        f.fProgressive = c.fProgressive;
        f.fColourSpace = c.fColourSpace;
        f.fSampling[0][0] = f.fSampling[0][1] = c.fSampling;
        f.fRestartRows = c.fRestartRows;
        f.fQuality = 100;
        const std::string whole = writeWithLibjpeg(f, PevrelTest::noiseSample);
        ASSERT_GT(whole.size(), 4000u);
        for (size_t cut : {size_t(400), size_t(1402), size_t(2170), size_t(4000)})
            for (const sSides& s : sides)
            {
                SCOPED_TRACE(std::to_string(cut) + " bytes as " + std::to_string(s.fWidth) + " x " +
                             std::to_string(s.fHeight));
                const std::string file = PevrelTest::withFrameSides(whole.substr(0, cut), s.fWidth, s.fHeight);
                sdCanvas canvas;
                uint64_t work = 0;
                const eImageError refusal = decodeJpeg(canvas, file.size(), fileBytesOf(file), &work);
                EXPECT_LE(work, normalWork);
                EXPECT_LE(uint64_t(canvas.getPixelWidth()) * uint64_t(canvas.getPixelHeight()), normalPixels);
                // A Huffman-coded file's tables are cut at 400 bytes.
                EXPECT_TRUE(refusal == kImageErrorNone || refusal == kImageErrorShortData ||
                            refusal == kImageErrorJpegArithmeticBeyondSize ||
                            (refusal == kImageErrorJpegUnreadable && !c.fArithmetic && cut == 400))
                    << imageErrorText(refusal);
                if (cut == c.fNoisyCut && s.fWidth == 2048)
                {
                    EXPECT_EQ(refusal, kImageErrorJpegArithmeticBeyondSize);
                }
            }
    }
}

// A scan may walk every block of the image in a few bytes: arithmetic
// coding reads zeros once its data end, so scans of a few bytes each walk
// the image again and again. Such a file is refused by its cause at the scan
// that would walk more blocks than its size allows; the same scans coded by
// Huffman, which codes each block in a bit at least, are read.
TEST(JpegDecode, ArithmeticScansWalkingMoreBlocksThanTheFileMayAreRefused)
{
    for (bool arithmetic : {true, false})
    {
        SCOPED_TRACE(arithmetic ? "arithmetic" : "Huffman");
        sLibjpegFormat f = singleCoefficientScans(99);
        f.fWidth = 1024;
        f.fHeight = 1024;
        f.fArithmetic = arithmetic;
        const std::string file = writeWithLibjpeg(f, flatSample);
        ASSERT_FALSE(file.empty());
        sdCanvas canvas;
        const eImageError refusal = decodeJpeg(canvas, file.size(), fileBytesOf(file));
        EXPECT_EQ(refusal, arithmetic ? kImageErrorJpegArithmeticBeyondSize : kImageErrorNone)
            << imageErrorText(refusal) << " (" << file.size() << " bytes)";
        EXPECT_EQ(canvas.getPixels() != nullptr, !arithmetic);
    }
    EXPECT_STREQ(imageErrorText(kImageErrorJpegArithmeticBeyondSize), kArithmeticBeyondSize);
}

// A file cut inside its image data is shown at its full sides, the rows it
// still codes as the whole file shows them.
TEST(JpegDecode, AFileCutInsideItsImageDataShowsTheRowsItCodes)
{
    for (bool progressive : {false, true})
    {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        sLibjpegFormat f;
        f.fWidth = 96;
        f.fHeight = 96;
        f.fProgressive = progressive;
        const std::string whole = writeWithLibjpeg(f, busySample);
        const std::string cut = whole.substr(0, whole.size() * 3 / 4);
        sdCanvas wholeCanvas;
        sdCanvas cutCanvas;
        ASSERT_EQ(decodeJpeg(wholeCanvas, whole.size(), fileBytesOf(whole)), kImageErrorNone);
        ASSERT_EQ(decodeJpeg(cutCanvas, cut.size(), fileBytesOf(cut)), kImageErrorNone);
        ASSERT_EQ(cutCanvas.getPixelWidth(), 96);
        ASSERT_EQ(cutCanvas.getPixelHeight(), 96);
        if (!progressive)
        {
            EXPECT_EQ(std::memcmp(cutCanvas.getPixels(), wholeCanvas.getPixels(), 96 * 16 * 4), 0);
        }
    }
}

// Once every row is read, what follows the image's last scan is not read:
// the image is shown, as JUCE's reader showed it, where libjpeg would go on
// to the end of the image and stop at what it did not expect there (a file
// without its end followed by another image, a second start of an image,
// its scan again). A trailer libjpeg does expect refuses nothing either.
TEST(JpegDecode, WhatFollowsTheLastScanOfAWholeImageIsNotRead)
{
    sLibjpegFormat f;
    f.fWidth = 40;
    f.fHeight = 24;
    const std::string whole = writeWithLibjpeg(f, busySample);
    const std::string image = whole.substr(0, whole.size() - 2);
    const std::string lastScan = image.substr(image.rfind("\xFF\xDA"));
    struct sTrailerCase
    {
        const char* fName;
        std::string fFile;
    };
    const sTrailerCase cases[] = {
        {"another image after no end", image + whole},
        {"a second start of an image", image + "\xFF\xD8\xFF\xD9"},
        {"its scan again", image + lastScan + "\xFF\xD9"},
        {"a comment and bytes that are no marker",
         image + std::string("\xFF\xFE\x00\x04" "ab", 6) + "\x12\x34\xFF\xD9"},
    };
    sdCanvas wholeCanvas;
    ASSERT_EQ(decodeJpeg(wholeCanvas, whole.size(), fileBytesOf(whole)), kImageErrorNone);
    for (const sTrailerCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        sdCanvas canvas;
        const eImageError refusal = decodeJpeg(canvas, c.fFile.size(), fileBytesOf(c.fFile));
        EXPECT_EQ(refusal, kImageErrorNone) << imageErrorText(refusal);
        EXPECT_TRUE(pixelsOf(canvas) == pixelsOf(wholeCanvas));
        EXPECT_TRUE(decodedByJuce(c.fFile) == pixelsOf(canvas));
    }
}

// JUCE's reader went on after libjpeg's errors and crashed on files cut in
// their headers or tables (a division by zero) and on damaged header bytes
// (a wild read). Every cut and every damaged byte of the headers is refused
// or read here.
TEST(JpegDecode, EveryCutAndEveryDamagedHeaderByteIsRefusedOrRead)
{
    for (bool progressive : {false, true})
    {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        sLibjpegFormat f;
        f.fWidth = 120;
        f.fHeight = 80;
        f.fProgressive = progressive;
        f.fRestartRows = progressive ? 0 : 2;
        const std::string file = writeWithLibjpeg(f, busySample);
        ASSERT_GT(file.size(), 1000u);
        // The headers and tables come first; past them, one cut in 37.
        for (size_t size = 0; size < file.size(); size += size < 700 ? 1 : 37)
        {
            SCOPED_TRACE("cut at " + std::to_string(size));
            expectRefusedOrRead(file.substr(0, size), f.fWidth, f.fHeight);
        }
        for (size_t at = 2; at < 700; ++at)
            for (uint8_t value : {uint8_t(0x00), uint8_t(0xFF), uint8_t(file[at] ^ 0x80), uint8_t(file[at] + 1)})
            {
                SCOPED_TRACE("byte " + std::to_string(at) + " set to " + std::to_string(value));
                std::string damaged = file;
                damaged[at] = char(value);
                expectRefusedOrRead(damaged, f.fWidth, f.fHeight);
            }
    }
}
