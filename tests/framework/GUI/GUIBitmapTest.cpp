#include "GUI/GUIBitmap.h"
#include "GUI/GUIResourceCreators.h"
#include "Resources/Cache/ProcessedBitmap.h"
#include "Resources/Params/ParamResources.h"

#include "../../support/HeardHostEvents.h"
#include "../../support/LibjpegWrite.h"
#include "../../support/PngFile.h"
#include "../../support/TempDir.h"
#include "../Resources/Cache/CacheTestSupport.h"
#include "GUIImageFiles.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using PevrelTest::sLibjpegFormat;
using PevrelTest::writeWithLibjpeg;

namespace {

std::string solidPng(int iWidth, int iHeight, uint32_t iColour = 0xFF808080)
{
    return GUIWindowTest::pngFileBytes(iWidth, iHeight, [iColour](int, int) { return iColour; });
}

std::string jpegBytes(int iWidth, int iHeight)
{
    juce::Image image(juce::Image::RGB, iWidth, iHeight, true);
    image.clear(image.getBounds(), juce::Colour(0xFF4080C0));
    juce::MemoryOutputStream stream;
    juce::JPEGImageFormat format;
    format.setQuality(1.0f);
    EXPECT_TRUE(format.writeImageToStream(image, stream));
    return std::string(static_cast<const char*>(stream.getData()), stream.getDataSize());
}

/// The JPEG with the sides of its frame header replaced.
std::string withJpegSides(const std::string& iJpeg, int iWidth, int iHeight)
{
    std::string sized = PevrelTest::withFrameSides(iJpeg, iWidth, iHeight);
    EXPECT_FALSE(sized.empty()) << "the JPEG has no frame header";
    return sized;
}

/// Lets this process map at most iBytes more than it has mapped now.
void limitAddressSpaceGrowth(size_t iBytes)
{
    unsigned long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r"))
    {
        if (std::fscanf(statm, "%lu", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    const rlim_t limit = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + iBytes;
    const rlimit space{limit, limit};
    ::setrlimit(RLIMIT_AS, &space);
}

const uint8_t* bitmapBytesOf(const std::string& iText)
{
    return reinterpret_cast<const uint8_t*>(iText.data());
}

/// Decodes iJpeg in a child that may map no more than iGrowth bytes beyond
/// what it has, which exits 0 when the canvas is iWidth pixels wide and the
/// refusal iRefusal (empty: none).
void expectJpegDecodedInAChild(const std::string& iJpeg, size_t iGrowth, int iWidth, const std::string& iRefusal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            limitAddressSpaceGrowth(iGrowth);
            const cPevrelGUIBitmap bitmap(iJpeg.size(), bitmapBytesOf(iJpeg), 1, 0, 0, 0, true);
            std::_Exit(bitmap.fCanvas.getPixelWidth() == iWidth && bitmap.fRefusal == iRefusal ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

/// Trace lines of a test, and how many contain a text.
class cTraceCollector : public PevrelTest::cTraceLines
{
public:
    cTraceCollector() : cTraceLines(false) {}
    int countContaining(const std::string& iText)
    {
        int count = 0;
        for (const std::string& line : texts())
            count += line.find(iText) != std::string::npos ? 1 : 0;
        return count;
    }
};

struct sNameCase
{
    const char* fName;
    int fFrames;
    int fNineSlice;
    bool fDouble;
    int fBorder;
    int fBlend;
    const char* fTrace; // part of a trace line expected, or null
    int fTraceLines;    // lines that start with "Expected"
};

const sNameCase kNameCases[] = {
    {"knob.png", 1, 0, false, -1, 0, nullptr, 0},
    {"knob__fc64_xp2_screen.png", 64, 0, false, 2, 4, nullptr, 0},
    {"knob__fc4xp2.png", 4, 0, false, 2, 0, nullptr, 0},
    {"panel__tr.png", 1, 1, false, -1, 0, nullptr, 0},
    {"glow__add", 1, 0, false, -1, 2, nullptr, 0},
    {"shade__mul.tga", 1, 0, false, -1, 3, nullptr, 0},
    {"knob_2x.png", 1, 0, true, -1, 0, nullptr, 0},
    {"knob_2x", 1, 0, true, -1, 0, nullptr, 0},
    {"knob__fc64_2x.png", 64, 0, true, -1, 0, nullptr, 0},
    {"knob__2x_fc64.png", 64, 0, false, -1, 0, "Expected . after _2x while parsing bitmap name: knob__2x_fc64.png", 1},
    // The "y" is then a stray character of its own.
    {"knob__2xy.png", 1, 0, false, -1, 0, "Expected . after _2x while parsing bitmap name: knob__2xy.png", 2},
    {"knob__fc0.png", 1, 0, false, -1, 0, nullptr, 0},
    {"knob__xp0.png", 1, 0, false, 0, 0, nullptr, 0},
    {"knob__zz.png", 1, 0, false, -1, 0, "Expected _ while parsing bitmap name: knob__zz.png", 2},
    {"knob__fc99999999999999.png", 2147483647, 0, false, -1, 0, nullptr, 0},
    {"2x", 1, 0, false, -1, 0, nullptr, 0},
};

TEST(GUIBitmapNames, OptionsAreReadFromTheNameAndBadSegmentsTraced)
{
    for (const sNameCase& c : kNameCases)
    {
        SCOPED_TRACE(c.fName);
        cTraceCollector traces;
        int frames = 1;
        int nine = 0;
        bool twice = false;
        int border = -1;
        int blend = 0;
        parseBitmapName(c.fName, frames, nine, twice, border, blend);
        EXPECT_EQ(frames, c.fFrames);
        EXPECT_EQ(nine, c.fNineSlice);
        EXPECT_EQ(twice, c.fDouble);
        EXPECT_EQ(border, c.fBorder);
        EXPECT_EQ(blend, c.fBlend);
        EXPECT_EQ(traces.countContaining("Expected"), c.fTraceLines);
        if (c.fTrace)
        {
            EXPECT_GE(traces.countContaining(c.fTrace), 1);
        }
    }
}

TEST(GUIBitmapNames, DoubleDensityIsSetButNeverCleared)
{
    int frames = 1, nine = 0, border = 0, blend = 0;
    bool twice = true;
    parseBitmapName("knob.png", frames, nine, twice, border, blend);
    EXPECT_TRUE(twice);
}

struct sCommandCase
{
    const char* fSpec;
    bool fHighDensity;
    bool fHalveFirst;
    const char* fBase;
    const char* fId;
    bool fResize;
    bool fTraced;
};

const sCommandCase kCommandCases[] = {
    {"img", false, false, "img", "", false, false},
    {"img|resize 100|color 0 100 0 100 50 50", false, false, "img", "|||a100|||c0 100 0 100 50 50", true, false},
    {"img|resize 100 40", true, false, "img", "|||b100 40", true, false},
    {"img|colorMul 255 0 0|halfRes 2", false, false, "img", "|||f255 0 0|||d2", false, false},
    {"img|halfRes 1", false, true, "img", "|||d|||d1", false, false},
    {"img", false, true, "img", "|||d", false, false},
    {"img|resize100|blur 3|", false, false, "img", "", false, true},
};

TEST(GUIBitmapCommands, RequestsSplitIntoBaseAndProcessingId)
{
    for (const sCommandCase& c : kCommandCases)
    {
        SCOPED_TRACE(c.fSpec);
        cTraceCollector traces;
        std::string base = "?";
        std::string id = "?";
        bool resize = false;
        parseBitmapCommandSpec(c.fSpec, base, id, c.fHighDensity, &resize, c.fHalveFirst);
        EXPECT_EQ(base, c.fBase);
        EXPECT_EQ(id, c.fId);
        EXPECT_EQ(resize, c.fResize);
        const std::string unknown = std::string("parseBitmapCommandSpec() unknown command:  ") + c.fSpec;
        EXPECT_EQ(traces.countContaining(unknown) > 0, c.fTraced);
    }
}

/// Answers resourceExists from a set and records every question.
class cRecordingResources : public iParamResources
{
public:
    explicit cRecordingResources(std::set<std::string> iExisting) : fExisting(std::move(iExisting)) {}
    bool resourceExists(const std::string& iDomain, const std::string& iPath, bool iFlat) override
    {
        fAsked.push_back(iDomain + ":" + iPath + (iFlat ? " flat" : ""));
        return fExisting.count(iPath) > 0;
    }
    std::string& getTextResource(const std::string&, const std::string&, bool, std::string& oText) override
    {
        return oText;
    }
    void removeResource(const std::string&, const std::string&, bool) override {}
    void saveTextResource(const std::string&, const std::string&, bool, const std::string&, bool) override {}

    std::set<std::string> fExisting;
    std::vector<std::string> fAsked;
};

struct sLookupCase
{
    const char* fName;
    bool fHighDensity;
    std::set<std::string> fExisting;
    bool fFound;
    const char* fPath;
    std::vector<std::string> fAsked;
};

TEST(GUIBitmapLookup, CandidatesAreTriedInOrderWithoutMixingDensities)
{
    const sLookupCase cases[] = {
        {"knob.png", false, {}, false, "knob.tga", {"app:knob.png flat", "app:knob.jpg flat", "app:knob.tga flat"}},
        {"knob", false, {"knob.png"}, true, "knob.png", {"app:knob.png flat"}},
        {"knob", true, {"knob.png", "knob_2x.jpg"}, true, "knob_2x.jpg",
         {"app:knob_2x.png flat", "app:knob_2x.jpg flat"}},
        {"knob", true, {"knob.png"}, false, "knob_2x.tga",
         {"app:knob_2x.png flat", "app:knob_2x.jpg flat", "app:knob_2x.tga flat"}},
        {"a.b.png", false, {"a.b.jpg"}, true, "a.b.jpg", {"app:a.b.png flat", "app:a.b.jpg flat"}},
    };
    for (const sLookupCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        cRecordingResources resources(c.fExisting);
        std::string path;
        EXPECT_EQ(findBitmapFile(resources, "app", c.fName, true, path, c.fHighDensity), c.fFound);
        EXPECT_EQ(path, c.fPath);
        EXPECT_EQ(resources.fAsked, c.fAsked);
    }
}

TEST(GUIBitmapNumbering, EvenIdsPickTheirTwinAndOddIdsAreRefused)
{
    EXPECT_EQ(getPotentialRetinaResource(-1, true), -1);
    EXPECT_EQ(getPotentialRetinaResource(4, false), 4);
    EXPECT_EQ(getPotentialRetinaResource(4, true), 5);
    for (int odd : {5, -3})
    {
        try
        {
            getPotentialRetinaResource(odd, false);
            ADD_FAILURE() << odd;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), "getPotentialRetinaResource() unexpected id");
        }
    }
}

TEST(GUIBitmapDecoding, UndecodableBytesGiveAnEmptyBitmap)
{
    const std::string junk = "\x89PNG\r\n\x1a\nnot really";
    for (bool jpeg : {false, true})
    {
        SCOPED_TRACE(jpeg);
        const cPevrelGUIBitmap bitmap(junk.size(), bitmapBytesOf(junk), 8, 0, 0, 0, jpeg);
        EXPECT_EQ(bitmap.fCanvas.getPixelWidth(), 0);
        EXPECT_EQ(bitmap.fCanvas.getPixelHeight(), 0);
        EXPECT_EQ(bitmap.fFrameCount, 1);
        EXPECT_EQ(bitmap.getPixelBytes(), 0);
        const cPevrelGUIBitmap none(0, nullptr, 1, 0, 0, 0, jpeg);
        EXPECT_EQ(none.fCanvas.getPixelWidth(), 0);
    }
}

TEST(GUIBitmapDecoding, JpegRowsAreCopiedIntoTheCanvas)
{
    const std::string jpeg = jpegBytes(7, 5);
    const cPevrelGUIBitmap bitmap(jpeg.size(), bitmapBytesOf(jpeg), 1, 0, 0, 0, true);
    ASSERT_EQ(bitmap.fCanvas.getPixelWidth(), 7);
    ASSERT_EQ(bitmap.fCanvas.getPixelHeight(), 5);
    const uint32_t last = bitmap.fCanvas.getPixels()[7 * 5 - 1];
    EXPECT_NEAR(int((last >> 16) & 0xFF), 0x40, 3);
    EXPECT_NEAR(int((last >> 8) & 0xFF), 0x80, 3);
    EXPECT_NEAR(int(last & 0xFF), 0xC0, 3);
}

// A few hundred bytes of JPEG may declare 65500 x 65500 pixels, of which the
// JPEG reader would make a 12.8 GB image before the canvas refused the size,
// taking the host down with it. Sides the canvas would refuse are refused
// from the header, in a child that may map no more than 1 GiB beyond what it
// has.
TEST(GUIBitmapDecoding, AJpegDeclaringSidesBeyondTheBitmapLimitsIsRefusedBeforeItIsRead)
{
    const std::string jpeg = jpegBytes(8, 8);
    struct sSidesCase
    {
        int fWidth;
        int fHeight;
    };
    const sSidesCase cases[] = {{65500, 65500}, {16384, 16384}, {16385, 8}, {8, 16385}};
    for (const sSidesCase& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.fWidth) + " x " + std::to_string(c.fHeight));
        expectJpegDecodedInAChild(withJpegSides(jpeg, c.fWidth, c.fHeight), size_t(1) << 30, 0,
                                  imageErrorText(kImageErrorBadSize));
    }
}

// Within the bitmap limits, a Huffman-coded JPEG still codes every 8 x 8
// block of its image in at least one bit: one of a few hundred bytes that
// declares 16384 x 4096 pixels cannot hold them, yet the JPEG reader would
// make the whole image (and the canvas its copy), half a gigabyte and most
// of a second for each such file. It is refused from its header, as a PNG,
// BMP or TGA declaring more pixels than it holds is; one whose bytes could
// code its blocks is read.
TEST(GUIBitmapDecoding, AJpegTooShortToCodeTheBlocksItDeclaresIsRefusedBeforeItIsRead)
{
    const std::string jpeg = jpegBytes(8, 8);
    struct sShortCase
    {
        int fWidth;
        int fHeight;
        bool fRefused;
    };
    // 287 bytes code at most 2296 blocks: 48 x 48 pixels are 36 blocks,
    // 384 x 384 are 2304.
    const sShortCase cases[] = {{16384, 4096, true}, {8192, 8192, true}, {4096, 256, true},
                                {384, 384, true},    {48, 48, false},    {8, 8, false}};
    ASSERT_LT(jpeg.size() * 8, 2304u);
    ASSERT_GE(jpeg.size() * 8, 36u);
    for (const sShortCase& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.fWidth) + " x " + std::to_string(c.fHeight));
        expectJpegDecodedInAChild(withJpegSides(jpeg, c.fWidth, c.fHeight), size_t(64) << 20,
                                  c.fRefused ? 0 : c.fWidth, c.fRefused ? imageErrorText(kImageErrorShortData) : "");
    }
}

// Arithmetic coding may code a plain image in a few bytes whatever its
// sides, and once its data end the decoder reads zeros: 230 bytes declaring
// 8192 x 8192 pixels took 1.3 s and 278 MB to decode, and a Huffman-coded
// file's bound (a bit per block) does not hold for it. Small files of every
// coding at the largest sides the canvas takes are refused by their cause
// before the image is made, in a child that may map no more than 64 MiB
// beyond what it has (such an image is 256 MiB).
TEST(GUIBitmapDecoding, ASmallJpegOfAnyCodingAtTheLargestSidesIsRefusedBeforeItIsRead)
{
    struct sCodingCase
    {
        const char* fName;
        bool fArithmetic;
        bool fProgressive;
        bool fOptimise;
        int fRestartRows;
        J_COLOR_SPACE fColourSpace;
    };
    const sCodingCase codings[] = {
        {"baseline", false, false, false, 0, JCS_RGB},
        {"optimised", false, false, true, 0, JCS_RGB},
        {"progressive", false, true, false, 0, JCS_RGB},
        {"restart markers", false, false, false, 1, JCS_RGB},
        {"grey", false, false, false, 0, JCS_GRAYSCALE},
        {"arithmetic", true, false, false, 0, JCS_RGB},
        {"arithmetic, progressive", true, true, false, 0, JCS_RGB},
        {"arithmetic, restart markers", true, false, false, 1, JCS_RGB},
        {"arithmetic, grey", true, false, false, 0, JCS_GRAYSCALE},
        {"arithmetic, grey, progressive", true, true, false, 0, JCS_GRAYSCALE},
    };
    struct sSides
    {
        int fWidth;
        int fHeight;
    };
    const sSides largest[] = {{16384, 4096}, {8192, 8192}, {4096, 16384}};
    for (const sCodingCase& c : codings)
    {
        SCOPED_TRACE(c.fName);
        sLibjpegFormat f;
        f.fWidth = 16;
        f.fHeight = 16;
        f.fArithmetic = c.fArithmetic;
        f.fProgressive = c.fProgressive;
        f.fOptimise = c.fOptimise;
        f.fRestartRows = c.fRestartRows;
        f.fColourSpace = c.fColourSpace;
        f.fQuality = 50;
        const std::string jpeg = writeWithLibjpeg(f, PevrelTest::noiseSample);
        ASSERT_LT(jpeg.size(), 1000u);
        const eImageError cause = c.fArithmetic ? kImageErrorJpegArithmeticBeyondSize : kImageErrorShortData;
        for (const sSides& s : largest)
        {
            SCOPED_TRACE(std::to_string(s.fWidth) + " x " + std::to_string(s.fHeight));
            expectJpegDecodedInAChild(withJpegSides(jpeg, s.fWidth, s.fHeight), size_t(64) << 20, 0,
                                      imageErrorText(cause));
        }
    }
}

// A JPEG whose sides are within the limits but whose pixels find no memory
// is refused for that, as a PNG is, whether the canvas or libjpeg's buffer
// of a progressive file's coefficients finds none: not for sides beyond the
// limits, nor as no JPEG. In a child that may map 16 MiB more, 4096 x 2048
// pixels (a 32 MiB canvas, 24 MiB of coefficients) over a comment long
// enough that their blocks could be coded.
TEST(GUIBitmapDecoding, AJpegWhosePixelsFindNoMemoryIsRefusedForThat)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator ends the process where the address space runs out";
#endif
    sLibjpegFormat progressive;
    progressive.fWidth = 8;
    progressive.fHeight = 8;
    progressive.fProgressive = true;
    struct sNoMemoryCase
    {
        const char* fName;
        std::string fJpeg;
    };
    const sNoMemoryCase cases[] = {
        {"baseline: the canvas", jpegBytes(8, 8)},
        {"progressive: libjpeg's coefficients", writeWithLibjpeg(progressive, [](int, int, int) { return 0x80; })},
    };
    const std::string comment = std::string("\xFF\xFE\xFF\xFF", 4) + std::string(0xFFFD, ' ');
    for (const sNoMemoryCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        const std::string jpeg = c.fJpeg.substr(0, 2) + comment + c.fJpeg.substr(2);
        expectJpegDecodedInAChild(withJpegSides(jpeg, 4096, 2048), size_t(16) << 20, 0,
                                  imageErrorText(kImageErrorNoMemory));
    }
}

TEST(GUIBitmapDecoding, FrameCountStaysWithinThePixelHeight)
{
    const std::string png = solidPng(4, 6);
    const cPevrelGUIBitmap bitmap(png.size(), bitmapBytesOf(png), 1000, 0, 0, 0, false);
    EXPECT_EQ(bitmap.fFrameCount, 6);
}

/// A cache over in-memory files with this library's creators.
class GUIResourceCreatorsTest : public ::testing::Test
{
protected:
    GUIResourceCreatorsTest()
    {
        fCache = cResourceCache::create(fSource);
        registerResourceCreators(*fCache);
        registerGUIResourceCreators(*fCache);
    }

    std::shared_ptr<cPevrelGUIBitmap> bitmap(const std::string& iKey)
    {
        return std::dynamic_pointer_cast<cPevrelGUIBitmap>(fCache->getCachedResource(iKey)->get(false));
    }
    std::string fileKey(const std::string& iPath, int iKind = kBitmapResourceKind)
    {
        return makeResourceKey(iKind, "app", iPath, true, "");
    }

    PevrelTest::cMemoryByteSource fSource;
    std::shared_ptr<cResourceCache> fCache;
};

TEST_F(GUIResourceCreatorsTest, FileNameGivesOptionsDensityAndCountedBytes)
{
    fSource.add("app", "knob__fc4_xp3_add_2x.png", solidPng(10, 8));
    const int64_t before = getBitmapByteCount();
    const auto knob = bitmap(fileKey("knob__fc4_xp3_add_2x.png"));
    ASSERT_TRUE(knob);
    EXPECT_EQ(knob->fFrameCount, 4);
    EXPECT_EQ(knob->fBorder, 3);
    EXPECT_EQ(knob->fBlendMode, kGUIBlendAdd);
    EXPECT_EQ(knob->fCanvas.getScale(), 2.0f);
    EXPECT_EQ(knob->fCanvas.getWidth(), 5);
    EXPECT_EQ(fCache->getCacheUsage(), 10u * 8u * 4u);
    EXPECT_EQ(getBitmapByteCount() - before, 10 * 8 * 4);
}

TEST_F(GUIResourceCreatorsTest, TwoHoldersShareOneDecode)
{
    fSource.add("app", "bg.png", solidPng(6, 6));
    const auto first = bitmap(fileKey("bg.png"));
    const auto second = bitmap(fileKey("bg.png"));
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(fSource.reads().size(), 1u);
    EXPECT_EQ(fCache->getCacheUsage(), 6u * 6u * 4u);
}

TEST_F(GUIResourceCreatorsTest, MissingOrBadFilesGiveEmptyBitmaps)
{
    fSource.add("app", "bad.jpg", "not a jpeg");
    for (const char* path : {"missing.png", "bad.jpg"})
    {
        SCOPED_TRACE(path);
        const auto empty = bitmap(fileKey(path));
        ASSERT_TRUE(empty);
        EXPECT_EQ(empty->fCanvas.getPixelWidth(), 0);
    }
    EXPECT_EQ(fCache->getCacheUsage(), 0u);
}

// However many caches decode it (another instance's globals, a reload), an
// image that gives no pixels is told once, by the name the product gives it
// and the cause; a bitmap and a font's strip alike, and a good image never.
TEST_F(GUIResourceCreatorsTest, ARefusedImageIsToldOnceByItsNameAndCause)
{
    const PevrelTest::cHeardHostEvents heard;
    const std::string runLength = std::string("\0\0\x0a\0\0\0\0\0\0\0\0\0\x01\0\x01\0\x18\0", 18) + "abc";
    fSource.add("app", "told_once.png", "no picture here");
    fSource.add("app", "told_font.tga", runLength);
    fSource.add("app", "told_never.png", solidPng(2, 2));
    const std::shared_ptr<cResourceCache> another = cResourceCache::create(fSource);
    registerResourceCreators(*another);
    registerGUIResourceCreators(*another);
    for (const std::shared_ptr<cResourceCache>& cache : {fCache, another})
    {
        for (const char* path : {"told_once.png", "told_never.png"})
            ASSERT_TRUE(std::dynamic_pointer_cast<cPevrelGUIBitmap>(cache->getCachedResource(fileKey(path))->get(true)));
        ASSERT_TRUE(cache->getCachedResource(fileKey("told_font.tga", kFontResourceKind))->get(true));
    }
    EXPECT_EQ(bitmap(fileKey("told_once.png"))->fRefusal, "it is no PNG, BMP or TGA image");
    EXPECT_EQ(bitmap(fileKey("told_never.png"))->fRefusal, "");
    EXPECT_EQ(heard.texts(eHostEvent::ImageRefused),
              (std::vector<std::string>{
                  "\"told_once.png\" was refused: it is no PNG, BMP or TGA image",
                  "\"told_font.tga\" was refused: its TGA pixels are run-length encoded; the reader takes uncompressed "
                  "ones only"}));
}

TEST_F(GUIResourceCreatorsTest, FontsTakeTheNamesBlendModeOrTint)
{
    // A strip font: marker columns (the first pixel's colour) between glyphs.
    const std::string strip = GUIWindowTest::pngFileBytes(40, 8, [](int x, int) { return x % 4 == 0 ? 0xFFFF00FFu : 0xFFFFFFFFu; });
    fSource.add("app", "font.png", strip);
    fSource.add("app", "font__screen_2x.png", strip);
    struct sFontCase
    {
        const char* fPath;
        int fBlend;
        float fScale;
    };
    const sFontCase cases[] = {{"font.png", kGUIBlendTint, 1.0f}, {"font__screen_2x.png", kGUIBlendScreen, 2.0f}};
    for (const sFontCase& c : cases)
    {
        SCOPED_TRACE(c.fPath);
        const auto font = std::dynamic_pointer_cast<cPevrelGUIFont>(
            fCache->getCachedResource(fileKey(c.fPath, kFontResourceKind))->get(false));
        ASSERT_TRUE(font);
        EXPECT_EQ(font->fBlendMode, c.fBlend);
        ASSERT_TRUE(font->fFont);
        EXPECT_EQ(font->fFont->atlas.scaleFixed, int32_t(c.fScale * 1024));
    }
    EXPECT_EQ(fCache->getCacheUsage(), 2 * strip.size());
}

TEST_F(GUIResourceCreatorsTest, ResizeThenColourProducesTheRequestedCopy)
{
    // 20 x 40, two frames of 20 x 20: a width-10 resize keeps the frame's aspect.
    fSource.add("app", "img__fc2.png", solidPng(20, 40, 0xFFC8C8C8));
    std::string base, id;
    parseBitmapCommandSpec("img__fc2.png|resize 10|color 0 100 0 100 50 50", base, id, false, nullptr, false);
    const auto copy = bitmap(fileKey(base) + id);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->fCanvas.getPixelWidth(), 10);
    EXPECT_EQ(copy->fCanvas.getPixelHeight(), 20);
    EXPECT_EQ(copy->fFrameCount, 2);
    const uint32_t pixel = copy->fCanvas.getPixels()[0];
    EXPECT_EQ((pixel >> 16) & 0xFF, 0xC8u);
    EXPECT_EQ((pixel >> 8) & 0xFF, 0x64u);
    EXPECT_EQ(pixel & 0xFF, 0x64u);
    // The source, the resized copy and the coloured copy are each counted once.
    EXPECT_EQ(fCache->getCacheUsage(), (20u * 40u + 2u * 10u * 20u) * 4u);
}

struct sProcessCase
{
    const char* fCommands; // appended to the source key
    int fWidth;
    int fHeight;
    float fScale;
};

TEST_F(GUIResourceCreatorsTest, ProcessesSizeAndScaleTheCopy)
{
    fSource.add("app", "pic.png", solidPng(16, 8));
    const sProcessCase cases[] = {
        {"|||a4 2", 4, 2, 1.0f},
        {"|||b4", 8, 4, 2.0f},
        {"|||a99999 1", 16000, 1, 1.0f},
        {"|||a-5 0", 1, 1, 1.0f},
        {"|||d", 8, 4, 0.5f},
        {"|||d9", 4, 2, 0.25f}, // stops below 3 pixels
        {"|||e", 32, 16, 2.0f},
        {"|||f0 0 0", 16, 8, 1.0f},
        {"|||z", 16, 8, 1.0f}, // unknown letter never reaches a creator
    };
    for (const sProcessCase& c : cases)
    {
        SCOPED_TRACE(c.fCommands);
        std::shared_ptr<cPevrelGUIBitmap> copy;
        try
        {
            copy = bitmap(fileKey("pic.png") + c.fCommands);
        }
        catch (const std::exception&)
        {
            EXPECT_STREQ(c.fCommands, "|||z");
            continue;
        }
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->fCanvas.getPixelWidth(), c.fWidth);
        EXPECT_EQ(copy->fCanvas.getPixelHeight(), c.fHeight);
        EXPECT_EQ(copy->fCanvas.getScale(), c.fScale);
    }
}

TEST_F(GUIResourceCreatorsTest, ResizeOfAnEmptySourceStaysEmpty)
{
    cTraceCollector traces;
    const auto copy = bitmap(fileKey("missing.png") + "|||a10");
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->fCanvas.getPixelWidth(), 0);
    EXPECT_EQ(traces.countContaining("pevrelProcessBitmap error: "), 1);
}

TEST_F(GUIResourceCreatorsTest, ProcessingASourceThatIsNoBitmapFails)
{
    fSource.add("app", "f.png", solidPng(4, 4));
    EXPECT_THROW(bitmap(fileKey("f.png", kFontResourceKind) + "|||a2"), std::runtime_error);
}

TEST(GUIResourceCreatorsInstall, ReachesLiveAndLaterCaches)
{
    PevrelTest::cMemoryByteSource source;
    source.add("app", "x.png", solidPng(2, 2));
    const auto live = cResourceCache::create(source);
    registerResourceCreators(*live);
    installGUIResourceCreators();
    installGUIResourceCreators();
    const auto later = cResourceCache::create(source);
    registerResourceCreators(*later);
    for (const auto& cache : {live, later})
    {
        const auto object = cache->getCachedResource(makeResourceKey(kBitmapResourceKind, "app", "x.png", true, ""))
                                ->get(false);
        EXPECT_TRUE(std::dynamic_pointer_cast<cPevrelGUIBitmap>(object));
    }
}

} // namespace
