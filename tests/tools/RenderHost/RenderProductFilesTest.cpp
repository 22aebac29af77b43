// Products that cannot hang a render: a product file that is no regular
// file is refused by its name, and a link to a huge tree is refused by the
// plug-in's scan within its bound while the product boots as without it.
// Nor go wrong without a word: a broken image is warned of.
#include "PevrelRenderFixture.h"

#include "LibjpegWrite.h"
#include "PngFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

using namespace RenderToolTest;

namespace {

/// What a run that went wrong may take at most before it is killed: the
/// test then fails on the exit status instead of hanging the suite.
const std::string kKilledAfterAWhile = "timeout -s KILL 300 ";

} // namespace

// A FIFO would keep the plug-in waiting in open() for a writer. The files
// that make the folder a product are refused before the run; the editor's
// script, which only the plug-in knows, by the plug-in as it boots.
TEST_F(PevrelRenderTest, AProductFileThatIsAFifoIsRefusedWithItsName)
{
    struct sFifoCase
    {
        const char* fName;
        std::string fErr;
        bool fWhole;
    };
    const std::string product = fDir.file("product");
    const sFifoCase cases[] = {
        {"AudioBoot.lua",
         "pevrel-render: product folder \"" + product +
             "\" holds AudioBoot.lua as a FIFO, not a regular file: the plug-in refuses to read it\n",
         true},
        {"Params.csv",
         "pevrel-render: product folder \"" + product +
             "\" holds Params.csv as a FIFO, not a regular file: the plug-in refuses to read it\n",
         true},
        {"Editor.lua", product + "/Editor.lua : Is a FIFO, not a regular file [" + std::to_string(ESPIPE) + "]",
         false},
    };
    for (const sFifoCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        std::filesystem::remove_all(product);
        std::filesystem::copy(PEVREL_DEMO_PRODUCT, product, std::filesystem::copy_options::recursive);
        std::filesystem::remove(product + "/" + c.fName);
        ASSERT_EQ(::mkfifo((product + "/" + c.fName).c_str(), 0600), 0);
        const sRun result = run({"--quiet", "--tail", "0", "--product", product, fInput, fDir.file("out.wav")},
                                PEVREL_RENDER_TOOL, kKilledAfterAWhile);
        EXPECT_EQ(result.fExit, 1) << result.fErr;
        if (c.fWhole)
            EXPECT_EQ(result.fErr, c.fErr);
        else
        {
            EXPECT_EQ(result.fErr.rfind("pevrel-render: the product failed to boot:\n", 0), 0u) << result.fErr;
            EXPECT_NE(result.fErr.find(c.fErr), std::string::npos) << result.fErr;
        }
        EXPECT_FALSE(std::filesystem::exists(fDir.file("out.wav")));
    }
}

// A product that links to a huge tree boots and sounds as the product does
// without it: the plug-in's scan of its files ends within its bound and
// refuses each link that does not fit, by name, which the run warns of.
TEST_F(PevrelRenderTest, AProductLinkingToAHugeTreeSoundsAsWithoutItAndTheLinkIsRefused)
{
    const std::string product = fDir.file("product");
    std::filesystem::copy(PEVREL_DEMO_PRODUCT, product, std::filesystem::copy_options::recursive);
    // Ten links to their own folder: ten to the tenth entries in ten levels.
    std::filesystem::create_directories(fDir.file("loop"));
    for (int i = 0; i < 10; ++i)
        std::filesystem::create_directory_symlink(fDir.file("loop"), fDir.file("loop/l" + std::to_string(i)));
    std::filesystem::create_directory_symlink(fDir.file("loop"), product + "/Loop");
    // A link's name is the product's, not the tool's: its line feed is
    // written out, so it cannot start a line that reads as the tool's own.
    std::filesystem::create_directory_symlink(fDir.file("loop"), product + "/Line\nfeed");
    std::vector<std::string> refused = {"Loop", "Line\\x0Afeed"};
    if (std::filesystem::exists("/proc/self"))
    {
        std::filesystem::create_directory_symlink("/proc", product + "/Proc");
        refused.push_back("Proc");
    }
    ASSERT_EQ(run({"--quiet", "--tail", "0", fInput, fDir.file("plain.wav")}).fExit, 0);
    const sRun result = run({"--quiet", "--tail", "0", "--product", product, fInput, fDir.file("out.wav")},
                            PEVREL_RENDER_TOOL, kKilledAfterAWhile);
    EXPECT_EQ(result.fExit, 0) << result.fErr.substr(0, 2000);
    EXPECT_TRUE(PevrelTest::readFileBytes(fDir.file("out.wav")) == PevrelTest::readFileBytes(fDir.file("plain.wav")));
    for (const std::string& link : refused)
        EXPECT_NE(result.fErr.find("pevrel-render: warning: the plug-in refused part of the product: Refusing link " +
                                   link + ": more than 100000 files and folders to scan"),
                  std::string::npos)
            << link;
    EXPECT_EQ(result.fErr.find("\nfeed"), std::string::npos) << result.fErr.substr(0, 2000);
}

// A broken image shows nothing, as it did, and the product runs on: the
// scripts keep the id they were given, of a 0 x 0 bitmap. But the plug-in
// no longer refuses it without a word: it warns once for each image, by the
// name the product gives it and the cause, and the run prints the warning,
// the log (--verbose) the traced line.
TEST_F(PevrelRenderTest, ABrokenImageOfTheProductIsWarnedOfOnceByItsNameAndCause)
{
    const std::string product = fDir.file("product");
    std::filesystem::copy(PEVREL_DEMO_PRODUCT, product, std::filesystem::copy_options::recursive);
    const std::vector<uint32_t> pixels(4 * 3, 0xFF336699u);
    ASSERT_TRUE(PevrelTest::writePng(fDir.file("good.png"), 4, 3, pixels.data()));
    const std::string good = PevrelTest::readFileBytes(fDir.file("good.png"));
    // The same header over too little image data for 16384 x 4096 pixels,
    // and over image data that is no zlib stream.
    std::string huge = good;
    huge.replace(16, 8, std::string("\0\0\x40\0\0\0\x10\0", 8));
    std::string garbage = good;
    std::fill(garbage.begin() + 41, garbage.end() - 12, '\x55');
    // A JPEG cut inside its tables, where JUCE's reader, going on after
    // libjpeg's error, died of a division by zero and took the run with it;
    // and one in print colours.
    PevrelTest::sLibjpegFormat photo;
    photo.fWidth = 64;
    photo.fHeight = 48;
    const auto gradient = [](int iX, int iY, int iChannel) {
        return uint8_t((iX * (3 + iChannel) + iY * (5 - iChannel)) & 0xFF);
    };
    const std::string cutJpeg = PevrelTest::writeWithLibjpeg(photo, gradient).substr(0, 180);
    photo.fColourSpace = JCS_CMYK;
    const std::string printJpeg = PevrelTest::writeWithLibjpeg(photo, gradient);
    struct sImageCase
    {
        const char* fFile;
        std::string fBytes;
        const char* fCause;
    };
    const sImageCase cases[] = {
        {"empty.png", "", "the file is empty"},
        {"cut.png", good.substr(0, 40), "the file ends before a PNG chunk or before IEND"},
        {"text.png", "no picture here", "it is no PNG, BMP or TGA image"},
        {"garbage.png", garbage, "its compressed data's zlib header fails its check"},
        {"huge.png", huge, "the file ends before the pixels its header declares"},
        {"packed.tga", std::string("\0\0\x0a\0\0\0\0\0\0\0\0\0\x02\0\x02\0\x18\0", 18) + std::string(12, '\x7f'),
         "its TGA pixels are run-length encoded; the reader takes uncompressed ones only"},
        {"photo.jpg", "no JPEG either", "it is no JPEG image the JPEG reader can decode"},
        {"torn.jpg", cutJpeg, "it is no JPEG image the JPEG reader can decode"},
        {"print.jpg", printJpeg, "its colours are CMYK, for print, which the JPEG reader does not show"},
    };
    std::string script = "\nlocal function loadTwice(name, w, h)\n"
                         "  local id = cppProc.loadBitmap('app', name, true)\n"
                         "  assert(cppProc.loadBitmap('app', name, true) == id, name)\n"
                         "  for _ = 1, 2 do\n"
                         "    local gotW, gotH = cppProc.getBitmapSize(id)\n"
                         "    assert(gotW == w and gotH == h, name .. ' ' .. gotW .. ' x ' .. gotH)\n"
                         "  end\n"
                         "end\n"
                         "loadTwice('good', 4, 3)\n";
    fDir.write("product/good.png", good);
    std::string warnings;
    for (const sImageCase& c : cases)
    {
        fDir.write("product/" + std::string(c.fFile), c.fBytes);
        script += "loadTwice('" + std::string(c.fFile).substr(0, std::strlen(c.fFile) - 4) + "', 0, 0)\n";
        warnings += "pevrel-render: warning: the product's image \"" + std::string(c.fFile) + "\" was refused: " +
                    c.fCause + "\n";
    }
    fDir.write("product/Editor.lua", PevrelTest::readFileBytes(product + "/Editor.lua") + script);
    const sRun quiet = run({"--quiet", "--tail", "0", "--product", product, fInput, fDir.file("out.wav")});
    EXPECT_EQ(quiet.fExit, 0) << quiet.fErr;
    EXPECT_EQ(quiet.fErr, warnings);
    const sRun verbose = run({"--verbose", "--quiet", "--tail", "0", "--product", product, "--snapshot",
                              fDir.file("gui.png"), fInput, fDir.file("out.wav")});
    EXPECT_EQ(verbose.fExit, 0) << verbose.fErr;
    for (const sImageCase& c : cases)
    {
        SCOPED_TRACE(c.fFile);
        const std::string traced = "Image \"" + std::string(c.fFile) + "\" was refused: " + c.fCause;
        const std::string warned = "the product's image \"" + std::string(c.fFile) + "\" was refused: ";
        const auto count = [&](const std::string& iText) {
            int found = 0;
            for (std::size_t at = verbose.fErr.find(iText); at != std::string::npos;
                 at = verbose.fErr.find(iText, at + 1))
                ++found;
            return found;
        };
        EXPECT_EQ(count(traced), 1) << verbose.fErr;
        EXPECT_EQ(count(warned), 1);
    }
    EXPECT_EQ(verbose.fErr.find("good.png"), std::string::npos);
}
