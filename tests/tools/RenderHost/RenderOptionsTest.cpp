// The renderer's command line: what it accepts and the exact message for
// each thing it refuses.
#include "RenderHost/RenderOptions.h"

#include <gtest/gtest.h>

using namespace RenderHost;

namespace {

// One refused command line: the arguments handed to parseRenderArguments and the whole text its
// xRenderError must carry. The second test walks a table of these, while the first feeds accepted
// lists and checks the fields of the options returned.
struct sBadArgumentsCase
{
    // Labels a failure through SCOPED_TRACE and is never compared.
    const char* fName;
    std::vector<std::string> fArguments;
    const char* fMessage;
};

} // namespace

TEST(RenderOptions, ReadsEveryOption)
{
    // The two --param options stand apart, so this also shows that a later one adds to the list,
    // in order, instead of replacing the earlier.
    const sRenderOptions options = parseRenderArguments(
        {"--param", "Mix=0.25", "--block", "64", "--tail", "0.5", "--float", "--load-state", "a.state", "--save-state",
         "b.state", "--plugin", "lib.so", "--product", "app", "--param", "OutGain=1", "--preset", "Warm.csv",
         "--snapshot", "gui.png", "in.aiff", "out.wav"});
    EXPECT_EQ(options.fInput, "in.aiff");
    EXPECT_EQ(options.fOutput, "out.wav");
    // ASSERT ends the test here on a wrong count, before the lines below index the vector.
    ASSERT_EQ(options.fParams.size(), 2u);
    EXPECT_EQ(options.fParams[0].fName, "Mix");
    EXPECT_FLOAT_EQ(options.fParams[0].fValue, 0.25f);
    EXPECT_EQ(options.fParams[1].fName, "OutGain");
    EXPECT_EQ(options.fBlockSize, 64);
    EXPECT_DOUBLE_EQ(options.fTailSeconds, 0.5);
    EXPECT_EQ(options.fFormat, eOutputFormat::Float32);
    EXPECT_EQ(options.fLoadState, "a.state");
    EXPECT_EQ(options.fSaveState, "b.state");
    EXPECT_EQ(options.fPlugin, "lib.so");
    EXPECT_EQ(options.fProduct, "app");
    EXPECT_EQ(options.fPreset, "Warm.csv");
    EXPECT_EQ(options.fSnapshot, "gui.png");

    // With --make-demo-input the single file name is the output, not an input.
    const sRenderOptions demo = parseRenderArguments({"--make-demo-input", "loop.wav"});
    EXPECT_TRUE(demo.fMakeDemoInput);
    EXPECT_EQ(demo.fOutput, "loop.wav");
    EXPECT_EQ(parseRenderArguments({"in.wav", "out.wav"}).fFormat, eOutputFormat::Int24);
}

TEST(RenderOptions, RefusesBadArgumentsWithAMessageNamingThem)
{
    // Rows that try an option also name two files, so the file count cannot be what is refused.
    // "6.5" catches a parser that stops at the point and takes 6; "nan" catches a range check made
    // only of value < 0 or value > 1, as both are false for it.
    const sBadArgumentsCase cases[] = {
        {"unknown option", {"--loud", "a", "b"}, "unknown option --loud"},
        {"missing value", {"a", "b", "--block"}, "--block needs a value"},
        {"block zero", {"--block", "0", "a", "b"}, "--block needs a whole number from 1 to 65536, not \"0\""},
        {"block fraction", {"--block", "6.5", "a", "b"}, "--block needs a whole number from 1 to 65536, not \"6.5\""},
        {"block text", {"--block", "many", "a", "b"}, "--block needs a whole number from 1 to 65536, not \"many\""},
        {"negative tail", {"--tail", "-1", "a", "b"}, "--tail needs seconds from 0 to 600, not \"-1\""},
        {"param without value", {"--param", "Mix", "a", "b"}, "--param needs Name=value with a value from 0 to 1, not \"Mix\""},
        {"param without name", {"--param", "=0.5", "a", "b"}, "--param needs Name=value with a value from 0 to 1, not \"=0.5\""},
        {"param above range", {"--param", "Mix=1.5", "a", "b"}, "--param needs Name=value with a value from 0 to 1, not \"Mix=1.5\""},
        {"param not a number", {"--param", "Mix=nan", "a", "b"}, "--param needs Name=value with a value from 0 to 1, not \"Mix=nan\""},
        {"no output", {"a"}, "needs an input file and an output file"},
        {"three files", {"a", "b", "c"}, "needs an input file and an output file"},
        {"demo input without file", {"--make-demo-input"}, "--make-demo-input needs one output file"},
    };
    for (const sBadArgumentsCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        try
        {
            parseRenderArguments(c.fArguments);
            // Reached only when the parser returned. ADD_FAILURE does not leave the test, so the
            // remaining rows still run.
            ADD_FAILURE() << "accepted";
        }
        catch (const xRenderError& e)
        {
            EXPECT_STREQ(e.what(), c.fMessage);
        }
    }
}
