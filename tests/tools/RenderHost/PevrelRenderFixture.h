#pragma once
// The end-to-end tests of pevrel-render share this fixture: each test runs
// the built tool (or a test build of it) over the built plug-in library and
// the demo product, or a fixture product made from it, on inputs made in
// code, and judges the files it leaves and the messages it prints.
#include "RenderHost/AudioFiles.h"
#include "RenderHost/DemoInput.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace RenderToolTest {

using RenderHost::eOutputFormat;
using RenderHost::makeDemoLoop;
using RenderHost::readAudioFile;
using RenderHost::sAudio;
using RenderHost::writeWavFile;

/// A canonical 44-byte WAV header: iBits integer PCM (or 32-bit float) whose
/// data chunk claims iDataBytes, whatever follows, and whose RIFF size covers
/// the format and data chunks (at most 0xFFFFFFFE).
inline std::string wavHeader(int iChannels, int iBits, bool iFloat, uint32_t iRate, uint32_t iDataBytes)
{
    std::string header;
    auto put = [&](uint32_t iValue, int iBytes) {
        for (int i = 0; i < iBytes; ++i)
            header += static_cast<char>((iValue >> (8 * i)) & 0xFF);
    };
    const uint32_t blockAlign = static_cast<uint32_t>(iChannels * iBits / 8);
    header += "RIFF";
    // Up to the largest RIFF size (0xFFFFFFFF is a stream's, of no size).
    put(static_cast<uint32_t>(std::min<uint64_t>(36 + uint64_t(iDataBytes), 0xFFFFFFFE)), 4);
    header += "WAVEfmt ";
    put(16, 4);
    put(iFloat ? 3 : 1, 2);
    put(static_cast<uint32_t>(iChannels), 2);
    put(iRate, 4);
    put(iRate * blockAlign, 4);
    put(blockAlign, 2);
    put(static_cast<uint32_t>(iBits), 2);
    header += "data";
    put(iDataBytes, 4);
    return header;
}

/// Writes iHeader, then makes the file iTotalBytes long without writing the
/// rest (a sparse file of zeros: silence that takes no disk).
inline void writeSparseFile(const PevrelTest::TempDir& iDir, const std::string& iName, const std::string& iHeader,
                     int64_t iTotalBytes)
{
    iDir.write(iName, iHeader);
    ASSERT_EQ(::truncate(iDir.file(iName).c_str(), static_cast<off_t>(iTotalBytes)), 0) << iName;
}

/// The tool (or iTool, a renderer of another make) started with
/// iArguments, its output and errors going to files (iOut "" leaves stdout
/// to iOutDescriptor, iErr "" stderr to iErrDescriptor), with iEnvironment
/// added to the test's own.
inline pid_t spawnTool(const std::vector<std::string>& iArguments, const std::string& iOut, const std::string& iErr,
                const std::vector<std::string>& iEnvironment = {}, const char* iTool = PEVREL_RENDER_TOOL,
                int iErrDescriptor = -1, int iOutDescriptor = -1)
{
    std::vector<std::string> arguments{iTool};
    arguments.insert(arguments.end(), iArguments.begin(), iArguments.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment(iEnvironment);
    for (char** variable = environ; *variable != nullptr; ++variable)
        environment.emplace_back(*variable);
    std::vector<char*> envp;
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (iOut.empty())
        ::posix_spawn_file_actions_adddup2(&actions, iOutDescriptor, STDOUT_FILENO);
    else
        ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, iOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (iErr.empty())
        ::posix_spawn_file_actions_adddup2(&actions, iErrDescriptor, STDERR_FILENO);
    else
        ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, iErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = -1;
    if (::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        child = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    return child;
}

struct sRun
{
    int fExit = -1;
    std::string fOut;
    std::string fErr;
};

inline std::string quoted(const std::string& iText)
{
    std::string result = "'";
    for (char c : iText)
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

class PevrelRenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Children inherit the signals the test ignores, and a test started
        // as a script's background job ignores the interrupt: the tests that
        // interrupt a run would see it finish. Each test starts from the
        // defaults; one that wants a signal ignored sets it itself.
        for (const int signal : {SIGINT, SIGTERM, SIGHUP})
            std::signal(signal, SIG_DFL);
        fInput = fDir.file("in.wav");
        sAudio loop = makeDemoLoop(48000.0, 1);
        for (auto& channel : loop.fChannels)
            channel.resize(48000);
        writeWavFile(fInput, loop, eOutputFormat::Float32);
    }

    /// run of "--quiet --tail 0", iArguments, then fInput into "out.wav".
    sRun runQuietOnInput(const std::vector<std::string>& iArguments)
    {
        std::vector<std::string> arguments{"--quiet", "--tail", "0"};
        arguments.insert(arguments.end(), iArguments.begin(), iArguments.end());
        arguments.insert(arguments.end(), {fInput, fDir.file("out.wav")});
        return run(arguments);
    }

    /// Runs the renderer (or iTool, a renderer of another make), after the
    /// shell words iPrefix (say "env TMPDIR=x").
    sRun run(const std::vector<std::string>& iArguments, const char* iTool = PEVREL_RENDER_TOOL,
             const std::string& iPrefix = "")
    {
        std::string command = iPrefix + quoted(iTool);
        for (const std::string& argument : iArguments)
            command += " " + quoted(argument);
        command += " >" + quoted(fDir.file("stdout.txt")) + " 2>" + quoted(fDir.file("stderr.txt"));
        const int status = std::system(command.c_str());
        sRun result;
        result.fExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.fOut = PevrelTest::readFileBytes(fDir.file("stdout.txt"));
        result.fErr = PevrelTest::readFileBytes(fDir.file("stderr.txt"));
        return result;
    }

    /// Renders fInput with the options into a float file and reads it back.
    sAudio render(std::vector<std::string> iOptions, const std::string& iName = "out.wav",
                  const char* iTool = PEVREL_RENDER_TOOL)
    {
        iOptions.insert(iOptions.end(), {"--float", "--tail", "0.25", fInput, fDir.file(iName)});
        const sRun result = run(iOptions, iTool);
        EXPECT_EQ(result.fExit, 0) << result.fErr;
        return readAudioFile(fDir.file(iName));
    }

    /// The files the folder holds now (the tool's captured output aside).
    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(fDir.path()))
        {
            const std::string name = entry.path().filename().string();
            if (name != "stdout.txt" && name != "stderr.txt")
                names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    static double rms(const sAudio& iAudio, int64_t iFrom, int64_t iTo)
    {
        double sum = 0.0;
        for (const auto& channel : iAudio.fChannels)
            for (int64_t i = iFrom; i < iTo; ++i)
                sum += static_cast<double>(channel[static_cast<std::size_t>(i)]) * channel[static_cast<std::size_t>(i)];
        return std::sqrt(sum / static_cast<double>(iAudio.channelCount() * (iTo - iFrom)));
    }

#if defined(PEVREL_LV2_BUNDLE)
    /// Renders iFrames of the lilv host's own sine through the LV2 bundle in
    /// the host iHost, with the demo product installed in a root of the
    /// folder's own: the samples go to <iName>.raw, the report to <iName>.txt.
    /// Returns the host's exit status.
    int renderLv2(const char* iHost, int iFrames, const std::string& iName)
    {
        const std::filesystem::path installed = fDir.path() / "lv2root/data/VYR Audio/QM-70 Tintora";
        std::filesystem::create_directories(installed);
        if (!std::filesystem::exists(installed / "App"))
            std::filesystem::create_directory_symlink(PEVREL_DEMO_PRODUCT, installed / "App");
        const std::string command = "env -u DISPLAY PEVREL_ROOT=" + quoted(fDir.file("lv2root") + "/") + " " +
                                    quoted(iHost) + " " + quoted(PEVREL_LV2_BUNDLE) + " " + quoted(PEVREL_LV2_URI) +
                                    " " + std::to_string(iFrames) + " 512 " + quoted(fDir.file(iName + ".raw")) +
                                    " >" + quoted(fDir.file(iName + ".txt")) + " 2>" + quoted(fDir.file(iName + ".err"));
        return std::system(command.c_str());
    }
#endif

    PevrelTest::TempDir fDir;
    std::string fInput;
};

} // namespace RenderToolTest

// At global scope, as TEST_F names it.
using PevrelRenderTest = RenderToolTest::PevrelRenderTest;
