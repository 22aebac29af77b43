// Products that cannot hang a render: a product file that is no regular
// file is refused by its name.
#include "PevrelRenderFixture.h"

#include <sys/stat.h>

#include <cerrno>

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
        {"Editor.lua", "/App/Editor.lua : Is a FIFO, not a regular file [" + std::to_string(ESPIPE) + "]", false},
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
