// pevrel-render end to end: no output replaces a file the run reads, and
// the product folder is looked at before it is walked.
#include "PevrelRenderFixture.h"
#include "RenderHost/FilesRead.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

using namespace RenderHost;
using namespace RenderToolTest;

// No output (the audio, the saved state, the editor picture) may replace a
// file the run reads: the product's own files, which the plug-in reads as it
// boots and later, and the plug-in library, however they are named.
TEST_F(PevrelRenderTest, AnOutputOverAProductFileOrThePluginLibraryIsRefused)
{
    const std::filesystem::path product = fDir.file("product");
    std::filesystem::copy(PEVREL_DEMO_PRODUCT, product, std::filesystem::copy_options::recursive);
    // Files the plug-in reaches through links in its folder are read too.
    fDir.write("shared/Extra.lua", "-- shared with another product\n");
    std::filesystem::create_directory_symlink(fDir.path() / "shared", product / "Shared");
    std::filesystem::create_directory_symlink(product, product / "Loop");
    std::filesystem::create_directory_symlink(product, fDir.path() / "linked");
    ASSERT_EQ(::link((product / "Params.csv").c_str(), fDir.file("table.csv").c_str()), 0);
    std::filesystem::create_directory(fDir.file("lib"));
    std::filesystem::copy_file(PEVREL_PLUGIN_LIBRARY, fDir.file("lib/plug.so"));
    // Each file as it is: replaced, it would be another inode; written to,
    // it would have another time.
    auto identity = [](const std::string& iPath) {
        struct stat status{};
        ::stat(iPath.c_str(), &status);
        return std::to_string(status.st_ino) + " " + std::to_string(status.st_size) + " " +
               std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec);
    };
    std::map<std::string, std::string> before;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(fDir.path()))
        if (entry.is_regular_file())
            before[entry.path().string()] = identity(entry.path().string());

    struct sReadFileCase
    {
        const char* fName;
        std::string fPrefix;
        std::vector<std::string> fOptions;
        std::string fOutput;
        std::string fRead;
    };
    const std::string p = product.string();
    const std::string out = fDir.file("out.wav");
    const sReadFileCase cases[] = {
        {"the audio onto the parameter table", "", {"--product", p}, p + "/Params.csv", p + "/Params.csv"},
        {"the audio onto the editor's script", "", {"--product", p}, p + "/Editor.lua", p + "/Editor.lua"},
        {"the audio onto a preset", "", {"--product", p}, p + "/Presets/Drum Room.csv", p + "/Presets/Drum Room.csv"},
        {"the state onto the boot script", "", {"--product", p, "--save-state", p + "/AudioBoot.lua"}, out,
         p + "/AudioBoot.lua"},
        {"the picture onto the parameter table", "", {"--product", p, "--snapshot", p + "/Params.csv"}, out,
         p + "/Params.csv"},
        {"a hard link of the table", "", {"--product", p}, fDir.file("table.csv"), p + "/Params.csv"},
        {"the table through a linked folder", "", {"--product", p}, fDir.file("linked/GUIBoot.lua"), p + "/GUIBoot.lua"},
        {"the table through the product folder spelt with ..", "", {"--product", p},
         p + "/Presets/../Params.csv", p + "/Params.csv"},
        {"a file the product links to", "", {"--product", p}, fDir.file("shared/Extra.lua"), p + "/Shared/Extra.lua"},
        {"the plug-in library", "", {"--plugin", fDir.file("lib/plug.so")}, fDir.file("lib/../lib/plug.so"),
         fDir.file("lib/plug.so")},
        {"the plug-in library the loader searched for", "env LD_LIBRARY_PATH=" + quoted(fDir.file("lib")) + " ",
         {"--plugin", "plug.so"}, fDir.file("lib/plug.so"), fDir.file("lib/plug.so")},
    };
    for (const sReadFileCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        std::vector<std::string> arguments{"--quiet", "--tail", "0"};
        arguments.insert(arguments.end(), c.fOptions.begin(), c.fOptions.end());
        arguments.insert(arguments.end(), {fInput, c.fOutput});
        const sRun result = run(arguments, PEVREL_RENDER_TOOL, c.fPrefix);
        EXPECT_EQ(result.fExit, 1);
        const std::string written = c.fOutput == out && c.fOptions.size() > 2 ? c.fOptions.back() : c.fOutput;
        EXPECT_EQ(result.fErr, "pevrel-render: cannot write \"" + written + "\": it is the file \"" + c.fRead +
                                   "\" this run reads\n");
        for (const auto& [path, was] : before)
            EXPECT_EQ(identity(path), was) << path;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    // A new file in the product folder is no file the run reads.
    const sRun beside = run({"--quiet", "--tail", "0", "--product", p, fInput, p + "/rendered.wav"});
    EXPECT_EQ(beside.fExit, 0) << beside.fErr;
}

// The product folder is looked at before it is walked, and walked without
// leaving it through links, within bounds: a folder that is no product (a
// home folder, "/") is refused at once; a product linking to a folder that
// holds it boots without that link, which the plug-in refuses and the run
// warns of; a folder a product links to is not walked (yet an existing file
// below it is still no output, "/" included); and a product the walk cannot
// see through is refused rather than half checked.
TEST_F(PevrelRenderTest, AFolderThatIsNoProductIsRefusedAndTheWalkStaysInTheProduct)
{
    auto copyOfDemo = [this](const std::string& iName) {
        const std::filesystem::path product = fDir.file(iName);
        std::filesystem::copy(PEVREL_DEMO_PRODUCT, product, std::filesystem::copy_options::recursive);
        return product.string();
    };
    fDir.write("music/song.txt", "not a product\n");
    const std::string linking = copyOfDemo("linking");
    std::filesystem::create_directory_symlink("/", linking + "/Everything");
    const std::string beside = copyOfDemo("beside");
    std::filesystem::create_directory_symlink(fDir.file("music"), beside + "/Music");
    const std::string deep = copyOfDemo("deep");
    std::string nested = deep;
    for (int level = 0; level <= kDeepestProductFolder; ++level)
        nested += "/d";
    std::filesystem::create_directories(nested);
    const std::string locked = copyOfDemo("locked");
    std::filesystem::create_directory(locked + "/Private");
    ::chmod((locked + "/Private").c_str(), 0);

    struct sProductCase
    {
        const char* fName;
        std::string fProduct;
        std::string fOutput;
        std::string fErr;
        bool fRefused = true;
    };
    const std::string out = fDir.file("out.wav");
    const std::string noProduct = "\" holds neither AudioBoot.lua nor Params.csv, so it is no product; --product names "
                                  "the folder that holds the product's files\n";
    const std::vector<sProductCase> cases = {
        {"the root folder", "/", out, "pevrel-render: product folder \"/" + noProduct},
        {"a folder of other files", fDir.file("music"), out,
         "pevrel-render: product folder \"" + fDir.file("music") + noProduct},
        {"a product linking to the root folder", linking, out,
         "pevrel-render: warning: the plug-in refused part of the product: Refusing link Everything: it leads to a "
         "folder that holds the domain's folder\n",
         false},
        {"an existing file reached through the link to the root folder", linking, fDir.file("music/song.txt"),
         "pevrel-render: cannot write \"" + fDir.file("music/song.txt") + "\": it is the file \"" + linking +
             "/Everything" + fDir.file("music/song.txt") + "\" this run reads\n"},
        {"a product linking to a folder beside it", beside, out, "", false},
        {"an existing file reached through that link", beside, fDir.file("music/song.txt"),
         "pevrel-render: cannot write \"" + fDir.file("music/song.txt") + "\": it is the file \"" + beside +
             "/Music/song.txt\" this run reads\n"},
        {"folders nested too deep", deep, out,
         "pevrel-render: the product folder \"" + deep + "\" nests folders more than " +
             std::to_string(kDeepestProductFolder) + " deep: \"" + nested + "\"\n"},
        {"a folder it cannot read", locked, out,
         "pevrel-render: cannot read \"" + locked + "/Private\" in the product folder: Permission denied\n"},
    };
    for (const sProductCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        // Whoever may read everything reads the locked folder too.
        if (::geteuid() == 0 && c.fProduct == locked)
            continue;
        std::filesystem::remove(out);
        const sRun result = run({"--quiet", "--tail", "0", "--product", c.fProduct, fInput, c.fOutput});
        EXPECT_EQ(result.fExit, c.fRefused ? 1 : 0);
        EXPECT_EQ(result.fErr, c.fErr);
        EXPECT_EQ(std::filesystem::exists(out), !c.fRefused);
    }
    EXPECT_EQ(PevrelTest::readFileBytes(fDir.file("music/song.txt")), "not a product\n");
    ::chmod((locked + "/Private").c_str(), 0700);
}

// Two outputs that name one file, however each is spelt (".", "..", a
// folder reached through a link, absolute or relative), are refused as the
// same spelling is, before anything is written: one would replace the other.
TEST_F(PevrelRenderTest, TwoOutputsNamingOneFileAreRefusedHoweverSpelt)
{
    std::filesystem::create_directory(fDir.file("sub"));
    std::filesystem::create_directory_symlink(fDir.path() / "sub", fDir.path() / "link");
    const std::string x = fDir.file("x.wav");
    struct sSpellingCase
    {
        const char* fName;
        std::string fAudio;
        std::string fState;
    };
    const sSpellingCase cases[] = {
        {"the same spelling", "x.wav", "x.wav"},
        {"with ./ before it", "x.wav", "./x.wav"},
        {"absolute and relative", "x.wav", x},
        {"relative and absolute", x, "x.wav"},
        {"through a folder and back with ..", "x.wav", "sub/../x.wav"},
        {"through a linked folder", "sub/x.wav", "link/x.wav"},
        {"through a linked folder, absolute", fDir.file("link/x.wav"), "sub/x.wav"},
    };
    for (const sSpellingCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        // Not there yet, as a name not yet made resolves least.
        std::filesystem::remove(x);
        std::filesystem::remove(fDir.file("sub/x.wav"));
        const sRun result = run({"--quiet", "--tail", "0", "--save-state", c.fState, fInput, c.fAudio},
                                PEVREL_RENDER_TOOL, "cd " + quoted(fDir.path().string()) + " && ");
        EXPECT_EQ(result.fExit, 1);
        EXPECT_EQ(result.fErr, "pevrel-render: cannot write \"" + c.fState + "\": the run writes \"" + c.fAudio +
                                   "\" there already\n");
        EXPECT_FALSE(std::filesystem::exists(x));
        EXPECT_FALSE(std::filesystem::exists(fDir.file("sub/x.wav")));
    }
    // Names alike in two folders are two files.
    const sRun apart = run({"--quiet", "--tail", "0", "--save-state", "sub/x.wav", fInput, "x.wav"}, PEVREL_RENDER_TOOL,
                           "cd " + quoted(fDir.path().string()) + " && ");
    EXPECT_EQ(apart.fExit, 0) << apart.fErr;
    EXPECT_EQ(PevrelTest::readFileBytes(fDir.file("sub/x.wav")).substr(0, 4), "PEVR");
}
