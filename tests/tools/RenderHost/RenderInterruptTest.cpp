// pevrel-render end to end, interrupted: at moments the tool's test build
// chooses, by a stderr whose reader has gone, and by a summary that cannot
// be printed once the outputs are in place.
#include "PevrelRenderFixture.h"
#include "ChildProcess.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace RenderHost;
using namespace RenderToolTest;

// An interrupt at any moment of a run, driven by the tool's test build,
// which sends itself SIGINT at the named moments: right after each file is
// put in place, while the temporaries and the product tree are made, and a
// second interrupt while the clean-up runs. Whatever the moment, the
// message says what is on disk, no temporary file or tree remains, and the
// tool ends by the signal.
TEST_F(PevrelRenderTest, AnInterruptAtAnyMomentLeavesWhatItsMessageSaysAndNothingTemporary)
{
    ::unsetenv("DISPLAY");
    const std::filesystem::path hanging = fDir.file("hanging");
    std::filesystem::copy(PEVREL_DEMO_PRODUCT, hanging, std::filesystem::copy_options::recursive);
    fDir.write("hanging/GUIBoot.lua", PevrelTest::readFileBytes((hanging / "GUIBoot.lua").string()) + "while true do end\n");
    std::filesystem::create_directory(fDir.file("tmp"));
    std::filesystem::create_directory(fDir.file("outputs"));
    const std::string snapshot = fDir.file("outputs/gui.png");
    const std::string state = fDir.file("outputs/saved.state");
    const std::string out = fDir.file("outputs/out.wav");
    const std::string nothing = "interrupted; nothing was written";
    const std::string everything =
        "interrupted after writing \"" + snapshot + "\", \"" + state + "\" and \"" + out + "\"";

    struct sInterruptCase
    {
        const char* fPoints;
        std::string fMessage;
        std::vector<std::string> fOptions;
    };
    const sInterruptCase cases[] = {
        {"rendering", nothing, {}},
        {"snapshot-in-place", everything, {}},
        {"state-in-place", everything, {}},
        {"audio-in-place", everything, {}},
        {"walking", nothing, {}},
        {"making-tree,making-tree", nothing, {}},
        {"making-temporary,making-temporary", nothing, {}},
        {"rendering,removing-temporary", nothing, {}},
        {"rendering,removing-tree", nothing, {}},
        // The main thread never comes to a check: the waiting thread cleans
        // up once the grace time has passed.
        {"booting", nothing, {"--product", hanging.string()}},
    };
    for (const sInterruptCase& c : cases)
    {
        SCOPED_TRACE(c.fPoints);
        fDir.write("outputs/out.wav", "keep me");
        std::vector<std::string> arguments{"--quiet", "--tail", "0", "--snapshot", snapshot, "--save-state", state};
        arguments.insert(arguments.end(), c.fOptions.begin(), c.fOptions.end());
        arguments.insert(arguments.end(), {fInput, out});
        const pid_t child = spawnTool(arguments, fDir.file("stdout.txt"), fDir.file("stderr.txt"),
                                      {"TMPDIR=" + fDir.file("tmp"), std::string("PEVREL_RENDER_INTERRUPT_AT=") + c.fPoints,
                                       "PEVREL_RENDER_INTERRUPT_GRACE_MS=200"},
                                      PEVREL_INTERRUPT_RENDER_TOOL);
        ASSERT_GT(child, 0);
        const int status = PevrelTest::waitForChild(child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
        EXPECT_EQ(PevrelTest::readFileBytes(fDir.file("stderr.txt")), "\npevrel-render: " + c.fMessage + "\n");
        EXPECT_TRUE(std::filesystem::is_empty(fDir.file("tmp")));
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(fDir.file("outputs")))
            left.push_back(entry.path().filename().string());
        std::sort(left.begin(), left.end());
        if (c.fMessage == nothing)
        {
            EXPECT_EQ(left, std::vector<std::string>{"out.wav"});
            EXPECT_EQ(PevrelTest::readFileBytes(out), "keep me");
        }
        else
        {
            EXPECT_EQ(left, (std::vector<std::string>{"gui.png", "out.wav", "saved.state"}));
            if (PevrelTest::readFileBytes(out) != "keep me")
            {
                EXPECT_EQ(readAudioFile(out).frameCount(), 48000);
            }
        }
        for (const std::string& name : left)
            if (name != "out.wav")
                std::filesystem::remove(fDir.file("outputs/" + name));
    }
}

// A warning to a stderr whose reader has gone (as after `pevrel-render ...
// |& grep -q warning` found its line) ends the run as an error, with its
// clean-up, not by SIGPIPE with its temporary files left.
TEST_F(PevrelRenderTest, AStderrWhoseReaderHasGoneEndsTheRunAsAnErrorWithNothingLeft)
{
    const std::filesystem::path product = fDir.file("repeating");
    std::filesystem::copy(PEVREL_DEMO_PRODUCT, product, std::filesystem::copy_options::recursive);
    fDir.write("repeating/Params.csv", PevrelTest::readFileBytes((product / "Params.csv").string()) +
                                           "Mix,0.1,float,%,x,A second Mix that must not win,x\n");
    std::filesystem::create_directory(fDir.file("tmp"));
    std::filesystem::create_directory(fDir.file("outputs"));
    int pipe[2] = {-1, -1};
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    ::close(pipe[0]);
    const pid_t child = spawnTool({"--quiet", "--tail", "0", "--product", product.string(), fInput,
                                   fDir.file("outputs/out.wav")},
                                  fDir.file("stdout.txt"), "", {"TMPDIR=" + fDir.file("tmp")}, PEVREL_RENDER_TOOL, pipe[1]);
    ::close(pipe[1]);
    ASSERT_GT(child, 0);
    const int status = PevrelTest::waitForChild(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_TRUE(std::filesystem::is_empty(fDir.file("tmp")));
    EXPECT_TRUE(std::filesystem::is_empty(fDir.file("outputs")));
}

// Once its outputs are in place the render is done, and they are whole: a
// summary that cannot be printed after it (stdout on a full device, a pipe
// whose reader has gone as after `| true`, or stdout and stderr both on one,
// as after `|& grep -q warning`, where the write raises SIGPIPE) fails the
// run as any result that cannot be given does, but keeps the outputs, and
// the message says they were written.
TEST_F(PevrelRenderTest, ASummaryThatCannotBePrintedFailsTheRunButKeepsItsWholeOutputs)
{
    const std::string out = fDir.file("outputs/out.wav");
    const std::string state = fDir.file("outputs/saved.state");
    const std::vector<std::string> arguments{"--tail", "0", "--save-state", state, fInput, out};
    std::filesystem::create_directory(fDir.file("tmp"));
    std::filesystem::create_directory(fDir.file("outputs"));
    ASSERT_EQ(run(arguments).fExit, 0);
    const std::string renderedAudio = PevrelTest::readFileBytes(out);
    const std::string renderedState = PevrelTest::readFileBytes(state);
    const std::string written = " (written all the same: \"" + state + "\" and \"" + out + "\")\n";

    enum class eStdout
    {
        FullDevice,
        ClosedPipe,
        ClosedPipeWithStderr,
    };
    struct sUnprintedCase
    {
        const char* fName;
        eStdout fStdout;
        /// Empty where stderr is the closed pipe too: the message is lost.
        std::string fErr;
    };
    const sUnprintedCase cases[] = {
        {"stdout on a full device", eStdout::FullDevice,
         "pevrel-render: cannot print to standard output: No space left on device" + written},
        {"stdout a pipe whose reader has gone", eStdout::ClosedPipe,
         "pevrel-render: cannot print to standard output: Broken pipe" + written},
        {"stdout and stderr a pipe whose reader has gone (SIGPIPE)", eStdout::ClosedPipeWithStderr, ""},
    };
    for (const sUnprintedCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        std::filesystem::remove(out);
        std::filesystem::remove(state);
        int pipe[2] = {-1, -1};
        ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
        ::close(pipe[0]);
        const std::vector<std::string> environment{"TMPDIR=" + fDir.file("tmp")};
        pid_t child = -1;
        if (c.fStdout == eStdout::FullDevice)
            child = spawnTool(arguments, "/dev/full", fDir.file("stderr.txt"), environment);
        else if (c.fStdout == eStdout::ClosedPipe)
            child = spawnTool(arguments, "", fDir.file("stderr.txt"), environment, PEVREL_RENDER_TOOL, -1, pipe[1]);
        else
            child = spawnTool(arguments, "", "", environment, PEVREL_RENDER_TOOL, pipe[1], pipe[1]);
        ::close(pipe[1]);
        ASSERT_GT(child, 0);
        const int status = PevrelTest::waitForChild(child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        if (!c.fErr.empty())
        {
            EXPECT_EQ(PevrelTest::readFileBytes(fDir.file("stderr.txt")), c.fErr);
        }
        EXPECT_TRUE(std::filesystem::is_empty(fDir.file("tmp")));
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(fDir.file("outputs")))
            left.push_back(entry.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"out.wav", "saved.state"}));
        EXPECT_TRUE(PevrelTest::readFileBytes(out) == renderedAudio);
        // Whole: each state names its instance anew, the rest is the same.
        const std::string saved = PevrelTest::readFileBytes(state);
        EXPECT_EQ(saved.size(), renderedState.size());
        EXPECT_EQ(saved.rfind("PEVR", 0), 0u);
    }
}

// A signal the caller ignores stays ignored, as for every command-line
// tool: under `nohup pevrel-render ... &` a hang-up, and as a background job
// of a script an interrupt, leave the run to finish. One the caller does
// not ignore still ends it. The tool's test build sends the signal itself,
// in the middle of the rendering.
TEST_F(PevrelRenderTest, ASignalTheCallerIgnoresLeavesTheRunToFinish)
{
    struct sIgnoredCase
    {
        const char* fName;
        int fIgnored;
        int fSent;
        bool fFinishes;
    };
    const sIgnoredCase cases[] = {
        {"a hang-up under nohup", SIGHUP, SIGHUP, true},
        {"an interrupt to a script's background job", SIGINT, SIGINT, true},
        {"a termination while only the hang-up is ignored", SIGHUP, SIGTERM, false},
        {"a hang-up the caller takes", 0, SIGHUP, false},
    };
    const std::string out = fDir.file("out.wav");
    for (const sIgnoredCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        std::filesystem::remove(out);
        // Dispositions the test ignores are the child's from its start.
        struct sigaction ignore{};
        struct sigaction before{};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        if (c.fIgnored != 0)
        {
            ASSERT_EQ(::sigaction(c.fIgnored, &ignore, &before), 0);
        }
        const pid_t child = spawnTool({"--quiet", "--tail", "0", fInput, out}, fDir.file("stdout.txt"),
                                      fDir.file("stderr.txt"),
                                      {"PEVREL_RENDER_INTERRUPT_AT=rendering",
                                       "PEVREL_RENDER_INTERRUPT_SIGNAL=" + std::to_string(c.fSent)},
                                      PEVREL_INTERRUPT_RENDER_TOOL);
        if (c.fIgnored != 0)
            ::sigaction(c.fIgnored, &before, nullptr);
        ASSERT_GT(child, 0);
        const int status = PevrelTest::waitForChild(child);
        const std::string err = PevrelTest::readFileBytes(fDir.file("stderr.txt"));
        if (c.fFinishes)
        {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << err;
            EXPECT_EQ(err, "");
            EXPECT_EQ(readAudioFile(out).frameCount(), 48000);
        }
        else
        {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.fSent) << status;
            EXPECT_EQ(err, "\npevrel-render: interrupted; nothing was written\n");
            EXPECT_FALSE(std::filesystem::exists(out));
        }
    }
}

// An output's folder swapped for a link into the product while the audio
// runs, or a link to a product file put at an output's name: each output
// is checked again as it goes in place, in the folder it was made in, so
// nothing lands on a product file and no temporary file stays, in the
// folder that was swapped away or anywhere else. A link put at an output's
// name meanwhile is not replaced either. The tool's test build runs the
// swap in the middle of the rendering.
TEST_F(PevrelRenderTest, AnOutputFolderSwappedDuringTheRunPutsNothingOverTheProduct)
{
    const std::filesystem::path product = fDir.file("product");
    std::filesystem::copy(PEVREL_DEMO_PRODUCT, product, std::filesystem::copy_options::recursive);
    const std::string outputs = fDir.file("outputs");
    struct sSwapCase
    {
        const char* fName;
        std::string fCommand;
        std::string fErr;
        /// What the output folder holds after it.
        std::vector<std::string> fLeft;
    };
    const std::vector<std::string> productFiles{"AudioBoot.lua", "Editor.lua", "GUIBoot.lua", "Params.csv", "Presets"};
    const sSwapCase cases[] = {
        {"the folder swapped for a link to the product",
         "mv " + quoted(outputs) + " " + quoted(outputs + ".was") + " && ln -s " + quoted(product.string()) + " " +
             quoted(outputs),
         "pevrel-render: cannot write \"" + outputs + "/out.wav\": its folder was replaced during the run\n",
         productFiles},
        {"a link to the product's table put at the state's name",
         "ln -s " + quoted((product / "Params.csv").string()) + " " + quoted(outputs + "/Params.csv"),
         "pevrel-render: cannot write \"" + outputs + "/Params.csv\": it is the file \"" + product.string() +
             "/Params.csv\" this run reads\n",
         {"Params.csv"}},
        {"a link to no file put at the audio's name", "ln -s nowhere.wav " + quoted(outputs + "/out.wav"),
         "pevrel-render: cannot write \"" + outputs + "/out.wav\": it exists and is not a regular file\n", {"out.wav"}},
    };
    const std::string table = PevrelTest::readFileBytes((product / "Params.csv").string());
    const std::string editor = PevrelTest::readFileBytes((product / "Editor.lua").string());
    for (const sSwapCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        std::filesystem::remove_all(outputs);
        std::filesystem::remove_all(outputs + ".was");
        std::filesystem::create_directory(outputs);
        const pid_t child = spawnTool({"--quiet", "--tail", "0", "--product", product.string(), "--save-state",
                                       outputs + "/Params.csv", "--snapshot", outputs + "/Editor.lua", fInput,
                                       outputs + "/out.wav"},
                                      fDir.file("stdout.txt"), fDir.file("stderr.txt"),
                                      {"PEVREL_RENDER_COMMAND_AT=rendering", "PEVREL_RENDER_COMMAND=" + c.fCommand},
                                      PEVREL_INTERRUPT_RENDER_TOOL);
        ASSERT_GT(child, 0);
        const int status = PevrelTest::waitForChild(child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_EQ(PevrelTest::readFileBytes(fDir.file("stderr.txt")), c.fErr);
        EXPECT_EQ(PevrelTest::readFileBytes((product / "Params.csv").string()), table);
        EXPECT_EQ(PevrelTest::readFileBytes((product / "Editor.lua").string()), editor);
        // Nothing new in the product, and nothing left where the run wrote.
        std::vector<std::string> left;
        for (const std::string& folder : {product.string(), outputs + ".was", outputs})
            if (std::filesystem::is_directory(folder))
                for (const auto& entry : std::filesystem::directory_iterator(folder))
                    left.push_back(entry.path().filename().string());
        std::vector<std::string> expected = productFiles;
        expected.insert(expected.end(), c.fLeft.begin(), c.fLeft.end());
        std::sort(left.begin(), left.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(left, expected);
        if (c.fLeft == std::vector<std::string>{"out.wav"})
        {
            EXPECT_TRUE(std::filesystem::is_symlink(outputs + "/out.wav"));
        }
    }
}
