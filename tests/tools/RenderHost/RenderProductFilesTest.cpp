// Products that cannot hang a render: a product file that is no regular
// file is refused by its name, and a link to a huge tree is refused by the
// plug-in's scan within its bound while the product boots as without it.
#include "PevrelRenderFixture.h"

#include <sys/stat.h>

#include <cerrno>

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
    std::vector<std::string> refused = {"Loop"};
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
}
