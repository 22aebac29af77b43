// pevrel-render end to end, as its user runs it: the built tool loads the
// built plug-in library and boots the demo product (or a broken fixture
// product), renders fixture inputs made in code, and is judged by the files
// it leaves and the messages it prints.
#include "RenderHost/AudioFiles.h"
#include "RenderHost/DemoInput.h"
#include "RenderHost/PresetFile.h"
#include "ChildProcess.h"
#include "PngFile.h"
#include "PevrelRenderFixture.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace RenderHost;
using namespace RenderToolTest;

TEST_F(PevrelRenderTest, RendersTheDemoProductAlignedAndAsLongAsInputAndTail)
{
    const sRun result = run({"--tail", "0.25", fInput, fDir.file("out.wav")});
    ASSERT_EQ(result.fExit, 0) << result.fErr;
    EXPECT_NE(result.fOut.find("wrote " + fDir.file("out.wav")), std::string::npos) << result.fOut;
    for (const char* line : {"length   1.250 s (60000 frames at 48000 Hz, 2 in -> 2 out channels", "input    peak ",
                             "output   peak ", "x real time"})
        EXPECT_NE(result.fOut.find(line), std::string::npos) << line << "\n" << result.fOut;
    const sAudio out = readAudioFile(fDir.file("out.wav"));
    EXPECT_EQ(out.channelCount(), 2);
    EXPECT_EQ(out.frameCount(), 60000);
    EXPECT_DOUBLE_EQ(out.fSampleRate, 48000.0);
    EXPECT_GT(rms(out, 0, 48000), 0.01);
    EXPECT_EQ(files(), (std::vector<std::string>{"in.wav", "out.wav"})) << "no temporary file stays";
    fDir.write("plain.txt", "");
    EXPECT_EQ(std::filesystem::status(fDir.file("out.wav")).permissions(),
              std::filesystem::status(fDir.file("plain.txt")).permissions())
        << "a plain file's mode, not the temporary file's private one";
    std::filesystem::remove(fDir.file("plain.txt"));

    // Bypassed, the product plays its input untouched: the output lines up
    // with the input sample for sample, so the latency was taken off.
    const sAudio input = readAudioFile(fInput);
    const sAudio bypassed = render({"--param", "BypassSwitch=1"}, "bypassed.wav");
    for (int c = 0; c < 2; ++c)
        for (int64_t i = 0; i < input.frameCount(); ++i)
            ASSERT_FLOAT_EQ(bypassed.fChannels[c][static_cast<std::size_t>(i)], input.fChannels[c][static_cast<std::size_t>(i)])
                << "channel " << c << " frame " << i;
}

TEST_F(PevrelRenderTest, HostBlockSizesGiveIdenticalOutput)
{
    const sAudio reference = render({"--block", "64"});
    for (const char* block : {"1", "4096", "1000"})
    {
        SCOPED_TRACE(std::string("block ") + block);
        const sAudio other = render({"--block", block}, std::string("out") + block + ".wav");
        ASSERT_EQ(other.frameCount(), reference.frameCount());
        EXPECT_EQ(other.fChannels, reference.fChannels);
    }
}

TEST_F(PevrelRenderTest, ParametersMoveTheLevelsTheWayTheySay)
{
    const sAudio normal = render({});
    const sAudio half = render({"--param", "OutGain=0.5"}, "half.wav");
    const sAudio silent = render({"--param", "OutGain=0"}, "silent.wav");
    const int64_t end = normal.frameCount();
    EXPECT_NEAR(rms(half, 4800, end) / rms(normal, 4800, end), 0.5, 0.01);
    EXPECT_EQ(rms(silent, 4800, end), 0.0);
    // More room and more reverb: more energy in the tail after the input.
    const sAudio wet = render({"--param", "Verb_Mix=1", "--param", "Verb_RoomSize=1"}, "wet.wav");
    EXPECT_GT(rms(wet, 48000, end), 2.0 * rms(normal, 48000, end));
}

// "BypassSwitch" reads "on" from 0.5: a value a host ramps or a fader sets
// between the ends sounds as the readout says, the bypass or the effect.
TEST_F(PevrelRenderTest, TheBypassSwitchIsOnFromHalfWayAsItsReadoutSays)
{
    struct sSwitchCase
    {
        const char* fValue;
        bool fOn;
    };
    const sSwitchCase cases[] = {{"0.3", false}, {"0.49", false}, {"0.5", true}, {"0.6", true}, {"0.99", true}};
    const sAudio off = render({"--param", "BypassSwitch=0"}, "off.wav");
    const sAudio on = render({"--param", "BypassSwitch=1"}, "on.wav");
    ASSERT_NE(off.fChannels, on.fChannels);
    for (const sSwitchCase& c : cases)
    {
        SCOPED_TRACE(c.fValue);
        const sAudio between = render({"--param", std::string("BypassSwitch=") + c.fValue}, "between.wav");
        EXPECT_EQ(between.fChannels, c.fOn ? on.fChannels : off.fChannels);
    }
}

// Every factory preset loads through the tool as host parameters: "Clean
// Start" is the defaults, the others change the sound; a preset gives what
// its rows given one by one as --param give.
TEST_F(PevrelRenderTest, AFactoryPresetRendersAsItsParametersDo)
{
    const sAudio defaults = render({}, "defaults.wav");
    const std::filesystem::path presets = std::filesystem::path(PEVREL_DEMO_PRODUCT) / "Presets";
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(presets))
    {
        const std::string name = entry.path().stem().string();
        SCOPED_TRACE(name);
        ++count;
        const sAudio preset = render({"--preset", entry.path().string()}, "preset.wav");
        EXPECT_EQ(preset.fChannels == defaults.fChannels, name == "Clean Start");
        EXPECT_EQ(readPresetFile(entry.path().string()).size(), 10u) << "every knob of the editor";
        if (name != "Drum Room")
            continue;
        std::vector<std::string> params;
        for (const sParamSetting& setting : readPresetFile(entry.path().string()))
            params.insert(params.end(), {"--param", setting.fName + "=" + std::to_string(setting.fValue)});
        EXPECT_EQ(preset.fChannels, render(params, "byhand.wav").fChannels);
    }
    EXPECT_EQ(count, 4);
}

TEST_F(PevrelRenderTest, StateSavedByOneRunAndLoadedByTheNextGivesTheSameOutput)
{
    const std::string state = fDir.file("settings.state");
    const sAudio first = render({"--param", "Mix=0.5", "--param", "TapeDrive=0.9", "--save-state", state}, "first.wav");
    ASSERT_TRUE(std::filesystem::exists(state));
    const sAudio second = render({"--load-state", state}, "second.wav");
    const sAudio defaults = render({}, "defaults.wav");
    EXPECT_EQ(second.fChannels, first.fChannels);
    EXPECT_NE(defaults.fChannels, first.fChannels);
}

// A host whose own symbols include a Lua API (Ardour exports its Lua 5.3)
// loads the plug-in library: the product boots on the library's own Lua,
// never on the host's (whose functions abort here), loads the plain
// renderer's state, and gives its samples and its editor picture.
TEST_F(PevrelRenderTest, AHostExportingALuaOfItsOwnRendersAsThePlainRenderer)
{
    ::unsetenv("DISPLAY");
    const std::string state = fDir.file("settings.state");
    const sAudio plain = render({"--param", "Mix=0.5", "--param", "TapeDrive=0.9", "--save-state", state,
                                 "--snapshot", fDir.file("plain.png")},
                                "plain.wav");
    const sAudio foreign =
        render({"--load-state", state, "--snapshot", fDir.file("foreign.png")}, "foreign.wav", PEVREL_FOREIGN_LUA_RENDER_TOOL);
    ASSERT_EQ(foreign.frameCount(), plain.frameCount());
    EXPECT_EQ(foreign.fChannels, plain.fChannels);
    const std::string picture = PevrelTest::readFileBytes(fDir.file("plain.png"));
    EXPECT_FALSE(picture.empty());
    EXPECT_TRUE(PevrelTest::readFileBytes(fDir.file("foreign.png")) == picture);
}

TEST_F(PevrelRenderTest, MonoWavAndStereoAiffInputsRenderAtTheirOwnRates)
{
    sAudio mono;
    mono.fSampleRate = 44100.0;
    mono.fChannels.assign(1, std::vector<float>(22050));
    for (std::size_t i = 0; i < mono.fChannels[0].size(); ++i)
        mono.fChannels[0][i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
    writeWavFile(fDir.file("mono.wav"), mono, eOutputFormat::Int24);

    // An AIFF file (big-endian 16-bit) at 96 kHz, written by JUCE's writer.
    {
        juce::AiffAudioFormat aiff;
        auto* stream = new juce::FileOutputStream(juce::File(fDir.file("stereo.aiff")));
        std::unique_ptr<juce::AudioFormatWriter> writer(aiff.createWriterFor(stream, 96000.0, 2, 16, {}, 0));
        ASSERT_NE(writer, nullptr);
        juce::AudioBuffer<float> buffer(2, 9600);
        for (int i = 0; i < 9600; ++i)
        {
            buffer.setSample(0, i, 0.25f * std::sin(0.01f * static_cast<float>(i)));
            buffer.setSample(1, i, -0.25f * std::sin(0.01f * static_cast<float>(i)));
        }
        ASSERT_TRUE(writer->writeFromAudioSampleBuffer(buffer, 0, 9600));
    }

    struct sInputCase
    {
        const char* fFile;
        double fRate;
        int64_t fFrames;
    };
    for (const sInputCase& c : {sInputCase{"mono.wav", 44100.0, 22050}, sInputCase{"stereo.aiff", 96000.0, 9600}})
    {
        SCOPED_TRACE(c.fFile);
        const sRun result = run({"--tail", "0", fDir.file(c.fFile), fDir.file("rendered.wav")});
        ASSERT_EQ(result.fExit, 0) << result.fErr;
        const sAudio out = readAudioFile(fDir.file("rendered.wav"));
        EXPECT_EQ(out.channelCount(), 2);
        EXPECT_EQ(out.frameCount(), c.fFrames);
        EXPECT_DOUBLE_EQ(out.fSampleRate, c.fRate);
        EXPECT_GT(rms(out, 0, c.fFrames), 0.01);
    }
}

TEST_F(PevrelRenderTest, BadInputGivesAMessageANonZeroExitAndNoFile)
{
    fDir.write("notaudio.wav", "this is text, not RIFF");
    sAudio wide;
    wide.fChannels.assign(3, std::vector<float>(100));
    writeWavFile(fDir.file("three.wav"), wide, eOutputFormat::Int24);
    fDir.write("broken/AudioBoot.lua", "cpp:proc('createBlock', 'x', 'cNoSuchBlock', '', '')\n");
    fDir.write("broken/Params.csv", "SymbolName,Default,Type,HostTextStyle,Set_HostExposed,Comment,Set_State\n");
    fDir.write("existing.wav", "keep me");
    fDir.write("broken/loud.csv", "Mix,\"1\"\nOutGain,\"2\"\n");
    fDir.write("broken/other.csv", "Cutoff,\"0.5\"\n");

    struct sBadInputCase
    {
        const char* fName;
        std::vector<std::string> fArguments;
        const char* fMessage;
        int fExit;
    };
    const std::string out = fDir.file("out.wav");
    const sBadInputCase cases[] = {
        {"missing input", {fDir.file("nothere.wav"), out}, "cannot read \"", 1},
        {"not audio", {fDir.file("notaudio.wav"), out}, "is not a WAV or AIFF file this tool reads: ", 1},
        {"three channels", {fDir.file("three.wav"), out}, "has 3 channels; the plug-in takes 1 or 2", 1},
        {"unknown parameter", {"--param", "Loudness=1", fInput, out}, "unknown parameter \"Loudness\"; the plug-in has: ", 1},
        {"value out of range", {"--param", "Mix=2", fInput, out}, "with a value from 0 to 1, not \"Mix=2\"", 2},
        {"missing state", {"--load-state", fDir.file("none.state"), fInput, out}, "cannot read \"", 1},
        {"product that fails to boot", {"--product", fDir.file("broken"), fInput, out},
         "the product failed to boot:\nSorry! A serious error occurred", 1},
        {"its alert names the fault", {"--product", fDir.file("broken"), fInput, out}, "Unknown block class: cNoSuchBlock", 1},
        {"missing product", {"--product", fDir.file("nowhere"), fInput, out}, "product folder \"", 1},
        {"missing plug-in library", {"--plugin", fDir.file("none.so"), fInput, out}, "cannot load the plug-in library", 1},
        {"unwritable output", {fInput, fDir.file("no/such/folder/out.wav")}, "cannot write \"", 1},
        {"missing preset", {"--preset", fDir.file("none.csv"), fInput, out}, "cannot read \"", 1},
        {"preset value out of range", {"--preset", fDir.file("broken/loud.csv"), fInput, out},
         "loud.csv\" row 2: \"OutGain\" needs a value from 0 to 1, not \"2\"", 1},
        {"preset of another product", {"--preset", fDir.file("broken/other.csv"), fInput, out},
         "unknown parameter \"Cutoff\"; the plug-in has: ", 1},
        {"unwritable snapshot", {"--snapshot", fDir.file("no/such/folder/gui.png"), fInput, out}, "cannot write \"", 1},
        {"existing file kept on failure", {"--param", "Loudness=1", fInput, fDir.file("existing.wav")}, "unknown parameter", 1},
    };
    for (const sBadInputCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        const sRun result = run(c.fArguments);
        EXPECT_EQ(result.fExit, c.fExit);
        EXPECT_EQ(result.fErr.rfind("pevrel-render: ", 0), 0u) << result.fErr;
        EXPECT_NE(result.fErr.find(c.fMessage), std::string::npos) << result.fErr;
        EXPECT_EQ(files(), (std::vector<std::string>{"broken", "existing.wav", "in.wav", "notaudio.wav", "three.wav"}));
        EXPECT_EQ(PevrelTest::readFileBytes(fDir.file("existing.wav")), "keep me");
    }
}

// Files and states a careless user or an attacker hands the tool: each is
// refused with its reason, a non-zero exit, and nothing written anywhere;
// none blocks (a FIFO) or reads without end (a device).
TEST_F(PevrelRenderTest, HostileFilesAndStatesAreRefusedWithAReasonAndNoFile)
{
    const std::string out = fDir.file("out.wav");
    const std::string state = fDir.file("good.state");
    ASSERT_EQ(run({"--tail", "0", "--save-state", state, fInput, fDir.file("first.wav")}).fExit, 0);
    std::filesystem::remove(fDir.file("first.wav"));
    const std::string good = PevrelTest::readFileBytes(state);
    ASSERT_GT(good.size(), 20u);
    ASSERT_EQ(good.back(), '\0');
    fDir.write("garbage.state", "\x7f" "ELF and then some bytes that are no state");
    fDir.write("empty.state", "");
    fDir.write("cut.state", good.substr(0, good.size() - 3));
    fDir.write("odd.state", std::string("PEVRMix\0", 8));
    fDir.write("magic.state", "PEVR");
    fDir.write("foreign.state", std::string("PEVRStateProductName\0Another Product\0Mix\0" "0.5\0", 45));
    writeSparseFile(fDir, "huge.state", "PEVR", int64_t(3) << 30);
    ASSERT_EQ(::mkfifo(fDir.file("fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(fDir.file("folder.wav"));
    std::filesystem::create_symlink(fInput, fDir.file("link.wav"));
    std::filesystem::create_symlink("folder.wav", fDir.file("folder-link.wav"));
    std::filesystem::create_symlink("loop.wav", fDir.file("loop.wav"));
    std::filesystem::create_symlink("out.wav", fDir.file("out-link.state"));
    ASSERT_EQ(::link(fInput.c_str(), fDir.file("hard.wav").c_str()), 0);
    const std::string inputBytes = PevrelTest::readFileBytes(fInput);
    const std::string stateBytes = PevrelTest::readFileBytes(state);

    struct sHostileCase
    {
        const char* fName;
        std::vector<std::string> fArguments;
        const char* fMessage;
    };
    const sHostileCase cases[] = {
        {"garbage state", {"--load-state", fDir.file("garbage.state"), fInput, out},
         "is not a state this plug-in saved (it does not start with \"PEVR\")"},
        {"empty state", {"--load-state", fDir.file("empty.state"), fInput, out}, "is not a state this plug-in saved"},
        {"state cut inside an entry", {"--load-state", fDir.file("cut.state"), fInput, out},
         "cut.state\" is a cut state: it ends inside an entry"},
        {"state with a key but no value", {"--load-state", fDir.file("odd.state"), fInput, out},
         "the plug-in refused the state \""},
        {"state of the magic alone", {"--load-state", fDir.file("magic.state"), fInput, out},
         "the plug-in refused the state \""},
        {"state of another product", {"--load-state", fDir.file("foreign.state"), fInput, out},
         "foreign.state\": it is a state of \"Another Product\", not of \"QM-70 Tintora\""},
        {"3 GB state", {"--load-state", fDir.file("huge.state"), fInput, out}, "huge.state\" is larger than 64 MB"},
        {"state from a FIFO", {"--load-state", fDir.file("fifo"), fInput, out}, "fifo\": not a regular file"},
        {"state from a device", {"--load-state", "/dev/zero", fInput, out}, "cannot read \"/dev/zero\": not a regular file"},
        {"preset from a device", {"--preset", "/dev/zero", fInput, out}, "cannot read \"/dev/zero\": not a regular file"},
        {"input from a device", {"/dev/zero", out}, "cannot read \"/dev/zero\": not a regular file"},
        {"input from a FIFO", {fDir.file("fifo"), out}, "fifo\": not a regular file"},
        {"input that is a folder", {fDir.file("folder.wav"), out}, "folder.wav\": not a regular file"},
        {"output onto the input", {fInput, fInput}, "\": it is the file \""},
        {"output onto the input by another name", {fInput, fDir.path().string() + "/./in.wav"}, "this run reads"},
        {"output onto the input through a link", {fInput, fDir.file("link.wav")}, "this run reads"},
        {"output onto a hard link of the input", {fInput, fDir.file("hard.wav")}, "this run reads"},
        {"saved state onto the input", {"--save-state", fInput, fInput, out}, "this run reads"},
        {"saved state onto the loaded one", {"--load-state", state, "--save-state", state, fInput, out}, "this run reads"},
        {"saved state onto the output", {"--save-state", out, fInput, out}, "the run writes \""},
        {"saved state through a link to the output", {"--save-state", fDir.file("out-link.state"), fInput, out},
         "the run writes \""},
        {"output onto a folder", {fInput, fDir.file("folder.wav")}, "folder.wav\": it is a folder"},
        {"output through a link to a folder", {fInput, fDir.file("folder-link.wav")}, "folder-link.wav\": it is a folder"},
        {"output through a loop of links", {fInput, fDir.file("loop.wav")},
         "loop.wav\": Too many levels of symbolic links"},
        {"output onto the same FIFO as the state", {"--save-state", fDir.file("fifo"), fInput, fDir.file("fifo")},
         "the run writes \""},
    };
    const std::vector<std::string> fixtures{"cut.state", "empty.state", "fifo", "folder-link.wav", "folder.wav",
                                            "foreign.state", "garbage.state", "good.state", "hard.wav", "huge.state",
                                            "in.wav", "link.wav", "loop.wav", "magic.state", "odd.state",
                                            "out-link.state"};
    for (const sHostileCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        const sRun result = run(c.fArguments);
        EXPECT_EQ(result.fExit, 1);
        EXPECT_EQ(result.fErr.rfind("pevrel-render: ", 0), 0u) << result.fErr;
        EXPECT_NE(result.fErr.find(c.fMessage), std::string::npos) << result.fErr;
        EXPECT_EQ(files(), fixtures);
        EXPECT_EQ(PevrelTest::readFileBytes(fInput), inputBytes);
        EXPECT_EQ(PevrelTest::readFileBytes(state), stateBytes);
        struct stat status{};
        ASSERT_EQ(::stat("/dev/null", &status), 0);
        EXPECT_TRUE(S_ISCHR(status.st_mode));
    }
}

// A header that claims more data than the file holds is believed only as
// far as the bytes go: the render is as long as what is there (plus the
// tail), with a warning; nothing is allocated for the claim.
TEST_F(PevrelRenderTest, AFileShorterThanItsHeaderSaysRendersWhatIsThereWithAWarning)
{
    const std::string samples(4096, '\x10');
    struct sTruncatedCase
    {
        const char* fName;
        uint32_t fClaimed;
    };
    const sTruncatedCase cases[] = {{"claims 512 MB", 0x20000000u}, {"claims nearly 2 GB", 0x7FFFFFF0u}};
    for (const sTruncatedCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        fDir.write("lying.wav", wavHeader(2, 16, false, 48000, c.fClaimed) + samples);
        const sRun result = run({"--tail", "0", fDir.file("lying.wav"), fDir.file("out.wav")});
        ASSERT_EQ(result.fExit, 0) << result.fErr;
        EXPECT_NE(result.fErr.find("pevrel-render: warning: \"" + fDir.file("lying.wav") + "\" is truncated: its header "
                                   "declares " + std::to_string(c.fClaimed / 4) + " frames, the file holds 1024; "
                                   "rendering those\n"),
                  std::string::npos)
            << result.fErr;
        EXPECT_EQ(readAudioFile(fDir.file("out.wav")).frameCount(), 1024);
        EXPECT_EQ(readAudioFile(fDir.file("lying.wav")).frameCount(), 1024);
    }
    // An AIFF file cut 1000 frames short (16-bit stereo): its COMM and SSND
    // chunks both claim the whole.
    {
        juce::AiffAudioFormat aiff;
        auto* stream = new juce::FileOutputStream(juce::File(fDir.file("cut.aiff")));
        std::unique_ptr<juce::AudioFormatWriter> writer(aiff.createWriterFor(stream, 48000.0, 2, 16, {}, 0));
        ASSERT_NE(writer, nullptr);
        juce::AudioBuffer<float> buffer(2, 9600);
        for (int i = 0; i < 9600; ++i)
            for (int c = 0; c < 2; ++c)
                buffer.setSample(c, i, 0.25f * std::sin(0.01f * static_cast<float>(i)));
        ASSERT_TRUE(writer->writeFromAudioSampleBuffer(buffer, 0, 9600));
    }
    const auto aiffSize = static_cast<off_t>(std::filesystem::file_size(fDir.file("cut.aiff")));
    ASSERT_EQ(::truncate(fDir.file("cut.aiff").c_str(), aiffSize - 4000), 0);
    const sRun aiff = run({"--tail", "0", fDir.file("cut.aiff"), fDir.file("out.wav")});
    ASSERT_EQ(aiff.fExit, 0) << aiff.fErr;
    EXPECT_NE(aiff.fErr.find("is truncated: its header declares 9600 frames, the file holds 8600; rendering those\n"),
              std::string::npos)
        << aiff.fErr;
    EXPECT_EQ(readAudioFile(fDir.file("out.wav")).frameCount(), 8600);

    // A whole file says nothing.
    const sRun whole = run({"--tail", "0", fInput, fDir.file("out.wav")});
    ASSERT_EQ(whole.fExit, 0) << whole.fErr;
    EXPECT_EQ(whole.fErr, "");
}

// A writer that streams a WAV to a pipe cannot go back to fill in its
// sizes and leaves the RIFF size, the data chunk's or both at 0xFFFFFFFF:
// such a file is read to its end, as sox reads it, a partial frame at the
// end left out, and renders as the file with its sizes filled in, without
// a warning: its header declares no length it falls short of.
TEST_F(PevrelRenderTest, AWavOfAStreamsUnknownSizesRendersToTheEndOfTheFile)
{
    const std::string whole = PevrelTest::readFileBytes(fInput);
    const std::size_t data = whole.find("data", 12);
    ASSERT_NE(data, std::string::npos);
    ASSERT_EQ(run({"--tail", "0", fInput, fDir.file("reference.wav")}).fExit, 0);
    const std::string reference = PevrelTest::readFileBytes(fDir.file("reference.wav"));
    auto unknown = [](std::string iFile, std::size_t iAt) { return iFile.replace(iAt, 4, "\xFF\xFF\xFF\xFF"); };
    struct sStreamedCase
    {
        const char* fName;
        std::string fFile;
    };
    const sStreamedCase cases[] = {
        {"RIFF size unknown", unknown(whole, 4)},
        {"data size unknown", unknown(whole, data + 4)},
        {"both unknown", unknown(unknown(whole, 4), data + 4)},
        {"both unknown, a partial frame at the end", unknown(unknown(whole, 4), data + 4) + "\x01\x02\x03"},
    };
    for (const sStreamedCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        fDir.write("streamed.wav", c.fFile);
        const sRun result = run({"--tail", "0", fDir.file("streamed.wav"), fDir.file("out.wav")});
        ASSERT_EQ(result.fExit, 0) << result.fErr;
        EXPECT_EQ(result.fErr, "");
        EXPECT_TRUE(PevrelTest::readFileBytes(fDir.file("out.wav")) == reference);
    }
}

// A caller may start the tool with a standard descriptor closed
// (`pevrel-render in.wav out.wav >&-`): the first file the run opens would
// take that number, and a line meant for the closed stream would reach the
// file, or the console capture close it. Such a run renders as with all
// three open, the closed streams' lines going nowhere. The input is cut
// short, so a warning is printed while the run's files are open.
TEST_F(PevrelRenderTest, ARunWithAStandardDescriptorClosedRendersAsWithAllOpen)
{
    const std::string cut = fDir.file("cut.wav");
    std::filesystem::copy_file(fInput, cut);
    ASSERT_EQ(::truncate(cut.c_str(), static_cast<off_t>(std::filesystem::file_size(cut) - 800)), 0);
    const sRun reference = run({"--tail", "0", cut, fDir.file("reference.wav")});
    ASSERT_EQ(reference.fExit, 0) << reference.fErr;
    const std::string warning = "pevrel-render: warning: \"" + cut +
                                "\" is truncated: its header declares 48000 frames, the file holds 47900; "
                                "rendering those\n";
    ASSERT_EQ(reference.fErr, warning);
    const std::string rendered = PevrelTest::readFileBytes(fDir.file("reference.wav"));

    struct sClosedCase
    {
        const char* fName;
        bool fIn;
        bool fOut;
        bool fErr;
    };
    const sClosedCase cases[] = {
        {"standard input closed", false, true, true},
        {"standard output closed", true, false, true},
        {"standard error closed", true, true, false},
        {"all three closed", false, false, false},
    };
    for (const sClosedCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        const std::string out = fDir.file("out.wav");
        std::filesystem::remove(out);
        std::filesystem::remove(fDir.file("stdout.txt"));
        std::filesystem::remove(fDir.file("stderr.txt"));
        std::string command = RenderToolTest::quoted(PEVREL_RENDER_TOOL) + " --tail 0 " + RenderToolTest::quoted(cut) + " " + RenderToolTest::quoted(out);
        command += c.fIn ? "" : " <&-";
        command += c.fOut ? " >" + RenderToolTest::quoted(fDir.file("stdout.txt")) : " >&-";
        command += c.fErr ? " 2>" + RenderToolTest::quoted(fDir.file("stderr.txt")) : " 2>&-";
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        if (c.fOut)
        {
            EXPECT_EQ(PevrelTest::readFileBytes(fDir.file("stdout.txt")).rfind("wrote " + out + "\nlength ", 0), 0u);
        }
        if (c.fErr)
        {
            EXPECT_EQ(PevrelTest::readFileBytes(fDir.file("stderr.txt")), warning);
        }
        EXPECT_TRUE(PevrelTest::readFileBytes(out) == rendered);
        EXPECT_EQ(files(), (std::vector<std::string>{"cut.wav", "in.wav", "out.wav", "reference.wav"}));
    }
}

// Where no /dev/null can be opened for a closed descriptor (here one
// mounted read-only, in a namespace of the run's own; skipped where the
// system allows none), the run stops before it reads or writes anything and
// says why; with every descriptor open it needs none and renders.
TEST_F(PevrelRenderTest, AClosedDescriptorWithNoDevNullToOpenStopsTheRunBeforeItStarts)
{
    fDir.write("null", "");
    const std::string readOnlyNull = "mount --bind " + RenderToolTest::quoted(fDir.file("null")) +
                                     " /dev/null && mount -o remount,bind,ro /dev/null";
    if (std::system(("unshare -r -m sh -c " + RenderToolTest::quoted(readOnlyNull) + " >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "no user namespace here to mount a read-only /dev/null in";
    struct sNoNullCase
    {
        const char* fName;
        std::string fRedirection;
        int fExit;
        std::string fErr;
        std::vector<std::string> fFiles;
    };
    const sNoNullCase cases[] = {
        {"standard output closed", " >&-", 1,
         "pevrel-render: cannot open /dev/null for the closed standard output: Read-only file system\n",
         {"in.wav", "null"}},
        {"every descriptor open", " >" + RenderToolTest::quoted(fDir.file("stdout.txt")), 0, "", {"in.wav", "null", "out.wav"}},
    };
    for (const sNoNullCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        const std::string command = RenderToolTest::quoted(PEVREL_RENDER_TOOL) + " --quiet --tail 0 " + RenderToolTest::quoted(fInput) + " " +
                                    RenderToolTest::quoted(fDir.file("out.wav")) + c.fRedirection + " 2>" +
                                    RenderToolTest::quoted(fDir.file("stderr.txt")) + "; echo $? >" + RenderToolTest::quoted(fDir.file("exit.txt"));
        ASSERT_EQ(std::system(("unshare -r -m sh -c " + RenderToolTest::quoted(readOnlyNull + " && " + command)).c_str()), 0);
        EXPECT_EQ(PevrelTest::readFileBytes(fDir.file("exit.txt")), std::to_string(c.fExit) + "\n");
        EXPECT_EQ(PevrelTest::readFileBytes(fDir.file("stderr.txt")), c.fErr);
        std::filesystem::remove(fDir.file("exit.txt"));
        EXPECT_EQ(files(), c.fFiles);
    }
}

// The render streams: its peak memory does not follow the input's length.
// Two inputs of silent float frames, one second and 90 seconds (34 MB) long,
// made as sparse files; the whole-file render kept the file, two float
// copies and the output (well over 100 MB more for the long one). Float
// output, and the sanitizer's quarantine kept small, so that freed blocks do
// not count.
TEST_F(PevrelRenderTest, PeakMemoryStaysFlatWhateverTheInputLength)
{
    constexpr int64_t kShortFrames = 48000;
    constexpr int64_t kLongFrames = 90 * 48000;
    auto peakKilobytes = [&](int64_t iFrames) -> long {
        const std::string name = "silence" + std::to_string(iFrames) + ".wav";
        writeSparseFile(fDir, name, wavHeader(2, 32, true, 48000, static_cast<uint32_t>(iFrames * 8)), 44 + iFrames * 8);
        const pid_t child = spawnTool({"--float", "--quiet", "--tail", "0", fDir.file(name), fDir.file("out.wav")},
                                      fDir.file("stdout.txt"), fDir.file("stderr.txt"),
                                      {"ASAN_OPTIONS=quarantine_size_mb=1:thread_local_quarantine_size_kb=64"});
        EXPECT_GT(child, 0);
        int status = 0;
        struct rusage usage{};
        while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR)
        {
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << PevrelTest::readFileBytes(fDir.file("stderr.txt"));
        EXPECT_EQ(readAudioFile(fDir.file("out.wav")).frameCount(), iFrames);
        return usage.ru_maxrss;
    };
    const long shortPeak = peakKilobytes(kShortFrames);
    const long longPeak = peakKilobytes(kLongFrames);
    const long longInputKilobytes = static_cast<long>(kLongFrames * 8 / 1024);
    EXPECT_LT(longPeak - shortPeak, longInputKilobytes / 4)
        << "peak " << shortPeak << " kB for 1 s, " << longPeak << " kB for 90 s";
}

// Ctrl-C or SIGTERM mid-render: the tool removes its throw-away product tree
// and the partial output beside the target, and ends by the signal.
TEST_F(PevrelRenderTest, AnInterruptedRenderLeavesNoFileBehind)
{
    constexpr int64_t kFrames = 600 * 48000;
    writeSparseFile(fDir, "long.wav", wavHeader(2, 16, false, 48000, static_cast<uint32_t>(kFrames * 4)), 44 + kFrames * 4);
    std::filesystem::create_directory(fDir.file("tmp"));
    std::filesystem::create_directory(fDir.file("outputs"));
    for (int signal : {SIGINT, SIGTERM})
    {
        SCOPED_TRACE(strsignal(signal));
        const pid_t child = spawnTool({"--quiet", fDir.file("long.wav"), fDir.file("outputs/out.wav")},
                                      fDir.file("stdout.txt"), fDir.file("stderr.txt"), {"TMPDIR=" + fDir.file("tmp")});
        ASSERT_GT(child, 0);
        // Wait until the render writes: the tree is made and the partial
        // output has samples.
        bool writing = false;
        for (int i = 0; i < 6000 && !writing; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            for (const auto& entry : std::filesystem::directory_iterator(fDir.file("outputs")))
            {
                std::error_code error;
                writing = writing || std::filesystem::file_size(entry.path(), error) > 100000;
            }
            writing = writing && !std::filesystem::is_empty(fDir.file("tmp"));
        }
        ASSERT_TRUE(writing) << PevrelTest::readFileBytes(fDir.file("stderr.txt"));
        ASSERT_EQ(::kill(child, signal), 0);
        const int status = PevrelTest::waitForChild(child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_NE(PevrelTest::readFileBytes(fDir.file("stderr.txt")).find("pevrel-render: interrupted"), std::string::npos);
        EXPECT_TRUE(std::filesystem::is_empty(fDir.file("tmp")));
        EXPECT_TRUE(std::filesystem::is_empty(fDir.file("outputs")));
    }
}

// The summary counts the samples a 24-bit file had to limit to full scale:
// exactly those beyond it in the float render of the same settings.
TEST_F(PevrelRenderTest, TheSummaryCountsTheSamplesThe24BitOutputClipped)
{
    sAudio loud;
    loud.fSampleRate = 48000.0;
    loud.fChannels.assign(2, std::vector<float>(24000));
    for (std::size_t i = 0; i < loud.fChannels[0].size(); ++i)
        loud.fChannels[0][i] = loud.fChannels[1][i] = 0.95f * std::sin(0.03f * static_cast<float>(i));
    writeWavFile(fDir.file("loud.wav"), loud, eOutputFormat::Float32);
    const std::vector<std::string> hot{"--param", "OutGain=1", "--param", "Limit_Threshold=1", "--tail", "0"};

    std::vector<std::string> arguments = hot;
    arguments.insert(arguments.end(), {"--float", fDir.file("loud.wav"), fDir.file("float.wav")});
    const sRun floatRun = run(arguments);
    ASSERT_EQ(floatRun.fExit, 0) << floatRun.fErr;
    EXPECT_EQ(floatRun.fOut.find("clipped"), std::string::npos) << "a float file keeps every sample";
    int64_t beyond = 0;
    for (const auto& channel : readAudioFile(fDir.file("float.wav")).fChannels)
        for (float sample : channel)
            beyond += std::fabs(sample) > 1.0f ? 1 : 0;
    ASSERT_GT(beyond, 0) << "the settings drive the output past full scale";

    arguments = hot;
    arguments.insert(arguments.end(), {fDir.file("loud.wav"), fDir.file("int.wav")});
    const sRun intRun = run(arguments);
    ASSERT_EQ(intRun.fExit, 0) << intRun.fErr;
    EXPECT_NE(intRun.fOut.find("\nclipped  " + std::to_string(beyond) + " samples beyond full scale\ntime     "),
              std::string::npos)
        << intRun.fOut;
    const sRun quiet = run({"--tail", "0", fInput, fDir.file("int.wav")});
    EXPECT_NE(quiet.fOut.find("\nclipped  0 samples beyond full scale\n"), std::string::npos) << quiet.fOut;
}

// A temporary folder whose product tree cannot be made (here its names pass
// the system's path limit) is reported with the system's reason.
TEST_F(PevrelRenderTest, AProductTreeThatCannotBeMadeIsReportedWithTheSystemsReason)
{
    // Long enough for the tree's folders to pass 4095 bytes, short enough
    // for the temporary folder itself.
    std::filesystem::path deep = fDir.path();
    while (deep.string().size() < 4060)
        deep /= std::string(std::min<std::size_t>(200, 4060 - deep.string().size()), 'd');
    std::filesystem::create_directories(deep);
    const pid_t child = spawnTool({fInput, fDir.file("out.wav")}, fDir.file("stdout.txt"), fDir.file("stderr.txt"),
                                  {"TMPDIR=" + deep.string()});
    ASSERT_GT(child, 0);
    const int status = PevrelTest::waitForChild(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    const std::string error = PevrelTest::readFileBytes(fDir.file("stderr.txt"));
    EXPECT_NE(error.find("pevrel-render: cannot prepare the product folder: File name too long"), std::string::npos)
        << error;
    EXPECT_TRUE(std::filesystem::is_empty(deep));
    EXPECT_FALSE(std::filesystem::exists(fDir.file("out.wav")));
}

// The tool runs the instance's idle as a host's idle timer does, 60 times
// per second of rendered time, between blocks. A product whose script idle
// hook turns its level down at the 30th pass: the output is the input, to
// the sample, up to the first block after 24000 frames (at 48 kHz), and a
// quarter of it once the level has settled.
TEST_F(PevrelRenderTest, TheInstancesIdleRunsSixtyTimesPerSecondOfRenderedTime)
{
    fDir.write("idler/Params.csv", "SymbolName,Default,Type,HostTextStyle,Set_HostExposed,Comment,Set_State\n"
                                   "Level,1,float,%,x,Output level,x\n");
    fDir.write("idler/AudioBoot.lua", "latency = 0\n");
    fDir.write("idler/GUIBoot.lua", "cppProc.createBlock('level', 'cGain', 'Level', '')\n"
                                    "cppProc.connect('inAudio', 'level.in')\n"
                                    "cppProc.connect('level.out', 'outAudio')\n"
                                    "cppProc.swapAudioRoot()\n"
                                    "local ticks = 0\n"
                                    "function idle()\n"
                                    "  ticks = ticks + 1\n"
                                    "  if ticks == 30 then cpp:set('Level', 0.25) end\n"
                                    "end\n");
    const sAudio input = readAudioFile(fInput);
    for (int block : {512, 100, 4096})
    {
        SCOPED_TRACE("block " + std::to_string(block));
        const sRun result = run({"--float", "--tail", "0", "--block", std::to_string(block), "--product",
                                 fDir.file("idler"), fInput, fDir.file("out.wav")});
        ASSERT_EQ(result.fExit, 0) << result.fErr;
        const std::size_t at = result.fOut.find("latency ");
        ASSERT_NE(at, std::string::npos) << result.fOut;
        const int latency = std::atoi(result.fOut.c_str() + at + 8);
        const sAudio out = readAudioFile(fDir.file("out.wav"));
        ASSERT_EQ(out.frameCount(), input.frameCount());
        const int64_t turned = (24000 + block - 1) / block * block - latency;
        for (int c = 0; c < 2; ++c)
        {
            const auto& in = input.fChannels[static_cast<std::size_t>(c)];
            const auto& played = out.fChannels[static_cast<std::size_t>(c)];
            for (int64_t i = 0; i < turned; ++i)
                ASSERT_EQ(played[static_cast<std::size_t>(i)], in[static_cast<std::size_t>(i)]) << "frame " << i;
            EXPECT_NE(played[static_cast<std::size_t>(turned)], in[static_cast<std::size_t>(turned)]);
            for (int64_t i = 40000; i < input.frameCount(); i += 997)
                EXPECT_NEAR(played[static_cast<std::size_t>(i)], 0.25f * in[static_cast<std::size_t>(i)], 1e-3f) << i;
        }
    }
}

// The picture is drawn by the whole stack (scripts, float program, renderer),
// so a pixel or two may move with a compiler's float rounding; a changed
// layout moves thousands. After a deliberate change of the demo's editor:
//   PEVREL_UPDATE_GOLDENS=1 build/tests/pevrel_renderhost_tests --gtest_filter='*Snapshot*'
// rewrites tests/tools/RenderHost/golden/demo_editor.png.
TEST_F(PevrelRenderTest, SnapshotDrawsTheEditorWithoutADisplayAsItsGolden)
{
    ::unsetenv("DISPLAY");
    const sRun result = run({"--block", "512", "--tail", "0.25", "--snapshot", fDir.file("gui.png"), fInput,
                             fDir.file("out.wav")});
    ASSERT_EQ(result.fExit, 0) << result.fErr;
    EXPECT_NE(result.fOut.find("wrote the editor picture " + fDir.file("gui.png") + "\n"), std::string::npos) << result.fOut;
    EXPECT_EQ(files(), (std::vector<std::string>{"gui.png", "in.wav", "out.wav"}));
    PevrelTest::sPngImage image;
    std::string error;
    ASSERT_TRUE(PevrelTest::readPng(fDir.file("gui.png"), image, error)) << error;
    EXPECT_EQ(image.width, 460);
    EXPECT_EQ(image.height, 300);
    EXPECT_TRUE(PevrelTest::matchesGolden("tools/RenderHost", "demo_editor", image.width, image.height,
                                          image.pixels.data(), PevrelTest::sGoldenTolerance{8, 40}));
}

TEST_F(PevrelRenderTest, TheDemoInputIsAStereoLoopMadeTheSameEveryTime)
{
    ASSERT_EQ(run({"--make-demo-input", fDir.file("a.wav")}).fExit, 0);
    ASSERT_EQ(run({"--make-demo-input", fDir.file("b.wav")}).fExit, 0);
    EXPECT_EQ(PevrelTest::readFileBytes(fDir.file("a.wav")), PevrelTest::readFileBytes(fDir.file("b.wav")));
    const sAudio loop = readAudioFile(fDir.file("a.wav"));
    EXPECT_EQ(loop.channelCount(), 2);
    EXPECT_DOUBLE_EQ(loop.fSampleRate, 48000.0);
    EXPECT_EQ(loop.frameCount(), 4 * 4 * 24000);
    double peak = 0.0;
    for (const auto& channel : loop.fChannels)
        for (float sample : channel)
            peak = std::max(peak, static_cast<double>(std::fabs(sample)));
    EXPECT_GT(peak, 0.1);
    EXPECT_LT(peak, 0.71) << "below -3 dBFS";
}

// The same product as an LV2 plug-in in a real LV2 host (lilv) gives the
// same samples as the renderer, once the renderer's latency alignment is
// taken into account.
TEST_F(PevrelRenderTest, TheLv2PluginGivesTheSameSamplesAsTheRenderer)
{
#if !defined(PEVREL_LV2_BUNDLE) || !defined(PEVREL_LV2_RENDER)
    GTEST_SKIP() << "the LV2 plug-in or the lilv test host is not built here";
#else
    // The lilv host's own input: a sine, inverted on the right.
    constexpr int kFrames = 24000;
    sAudio sine;
    sine.fSampleRate = 48000.0;
    sine.fChannels.assign(2, std::vector<float>(kFrames));
    for (int i = 0; i < kFrames; ++i)
    {
        sine.fChannels[0][static_cast<std::size_t>(i)] = 0.25f * std::sin(0.05f * static_cast<float>(i));
        sine.fChannels[1][static_cast<std::size_t>(i)] = -sine.fChannels[0][static_cast<std::size_t>(i)];
    }
    writeWavFile(fDir.file("sine.wav"), sine, eOutputFormat::Float32);
    ASSERT_EQ(run({"--float", "--tail", "0", fDir.file("sine.wav"), fDir.file("rendered.wav")}).fExit, 0);
    const sAudio rendered = readAudioFile(fDir.file("rendered.wav"));

    ASSERT_EQ(renderLv2(PEVREL_LV2_RENDER, kFrames, "lv2"), 0);
    const std::string raw = PevrelTest::readFileBytes(fDir.file("lv2.raw"));
    ASSERT_EQ(raw.size(), sizeof(float) * 2 * kFrames);
    std::vector<float> lv2(2 * kFrames);
    std::memcpy(lv2.data(), raw.data(), raw.size());

    // The latency the LV2 host read from the plug-in's port.
    const std::string report = PevrelTest::readFileBytes(fDir.file("lv2.txt"));
    const std::size_t at = report.find(" latency=");
    ASSERT_NE(at, std::string::npos) << report;
    const int latency = std::atoi(report.c_str() + at + 9);
    EXPECT_EQ(latency, 64);
    for (int i = 0; i + latency < kFrames; ++i)
        for (int c = 0; c < 2; ++c)
            ASSERT_FLOAT_EQ(lv2[static_cast<std::size_t>(2 * (i + latency) + c)],
                            rendered.fChannels[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)])
                << "channel " << c << " frame " << i;
#endif
}

// The LV2 plug-in in an LV2 host whose own symbols include a Lua API, as
// Ardour's do: the plug-in boots on its own Lua, never on the host's (whose
// functions abort here), and gives the samples it gives in the plain host.
TEST_F(PevrelRenderTest, TheLv2PluginInAHostExportingALuaOfItsOwnGivesTheSameSamples)
{
#if !defined(PEVREL_LV2_BUNDLE) || !defined(PEVREL_FOREIGN_LUA_LV2_RENDER)
    GTEST_SKIP() << "the LV2 plug-in or the lilv test hosts are not built here";
#else
    constexpr int kFrames = 24000;
    ASSERT_EQ(renderLv2(PEVREL_LV2_RENDER, kFrames, "plain"), 0);
    ASSERT_EQ(renderLv2(PEVREL_FOREIGN_LUA_LV2_RENDER, kFrames, "foreign"), 0)
        << PevrelTest::readFileBytes(fDir.file("foreign.err"));
    const std::string plain = PevrelTest::readFileBytes(fDir.file("plain.raw"));
    ASSERT_EQ(plain.size(), sizeof(float) * 2 * kFrames);
    EXPECT_TRUE(PevrelTest::readFileBytes(fDir.file("foreign.raw")) == plain);
    // The host's report line (the plug-in's own trace lines share its output).
    const auto report = [this](const std::string& iName) {
        const std::string text = PevrelTest::readFileBytes(fDir.file(iName + ".txt"));
        const std::size_t at = text.find("frames=");
        return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
    };
    EXPECT_NE(report("plain").find(" finite=1"), std::string::npos) << report("plain");
    EXPECT_EQ(report("foreign"), report("plain"));
#endif
}

TEST_F(PevrelRenderTest, AScriptCallingOsExitFailsWithItsErrorInsteadOfEndingTheProcess)
{
    // A copy of the demo with os.exit called from one script each; the draw
    // hook only runs when the editor is pictured.
    struct sExitCase
    {
        const char* fScript;
        const char* fCode;
        bool fSnapshot;
    };
    const sExitCase cases[] = {
        {"Boot.lua", "os.exit(0)\n", false},
        {"AudioBoot.lua", "os.exit(0)\n", false},
        {"GUIBoot.lua", "os.exit(0)\n", false},
        {"Editor.lua", "os.exit(0)\n", false},
        {"Editor.lua", "function draw() os.exit(0) end\n", true},
    };
    for (const sExitCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.fScript) + ": " + c.fCode);
        const std::filesystem::path product = fDir.file("exiting");
        std::filesystem::remove_all(product);
        std::filesystem::copy(PEVREL_DEMO_PRODUCT, product, std::filesystem::copy_options::recursive);
        const std::string script = (product / c.fScript).string();
        const std::string before = std::filesystem::exists(script) ? PevrelTest::readFileBytes(script) : "";
        fDir.write(std::string("exiting/") + c.fScript, before + c.fCode);
        std::vector<std::string> arguments = {"--product", product.string()};
        if (c.fSnapshot)
            arguments.insert(arguments.end(), {"--snapshot", fDir.file("gui.png")});
        arguments.insert(arguments.end(), {fInput, fDir.file("out.wav")});
        const sRun result = run(arguments);
        EXPECT_EQ(result.fExit, 1);
        EXPECT_EQ(result.fErr.rfind("pevrel-render: the product failed ", 0), 0u) << result.fErr;
        EXPECT_NE(result.fErr.find("os.exit is not allowed in a plug-in"), std::string::npos) << result.fErr;
        EXPECT_EQ(files(), (std::vector<std::string>{"exiting", "in.wav"}));
    }
}

// A parameter table the product boots with anyway, but whose skipped rows and
// refused defaults change what it does: the user hears of each.
TEST_F(PevrelRenderTest, ATableRowTheProductSkipsOrADefaultItRefusesIsAWarning)
{
    const std::filesystem::path product = fDir.file("tabled");
    std::filesystem::copy(PEVREL_DEMO_PRODUCT, product, std::filesystem::copy_options::recursive);
    std::string table = PevrelTest::readFileBytes((product / "Params.csv").string());
    const auto firstAddedRow = std::count(table.begin(), table.end(), '\n') + 1;
    table += "Mix,0.1,float,%,x,A second Mix that must not win,x\n";
    table += "Shaper_Extra,nan,float,,,A default no member may hold,x\n";
    fDir.write("tabled/Params.csv", table);

    // A quarter second of tail: the Mix that would win sounds from the first
    // batch; the default two seconds of ring-out only lengthened both runs.
    const sRun result =
        run({"--product", product.string(), "--quiet", "--tail", "0.25", fInput, fDir.file("out.wav")});
    EXPECT_EQ(result.fExit, 0) << result.fErr;
    const std::string expected = "pevrel-render: warning: Params.csv: row " + std::to_string(firstAddedRow) +
                                 " skipped: \"Mix\" repeats row 10\n"
                                 "pevrel-render: warning: Params.csv: row " + std::to_string(firstAddedRow + 1) +
                                 ": default \"nan\" of Shaper_Extra refused (not a number), 0 used\n";
    EXPECT_EQ(result.fErr, expected);

    const sRun plain = run({"--quiet", "--tail", "0.25", fInput, fDir.file("plain.wav")});
    EXPECT_EQ(plain.fErr, "");
    EXPECT_TRUE(PevrelTest::readFileBytes(fDir.file("out.wav")) == PevrelTest::readFileBytes(fDir.file("plain.wav")));
}

// A product may have its shaper look ahead ("Shaper_Nat_Latency", seconds,
// from its table or a state): the latency the summary gives is the one the
// output has. An impulse comes out where it went in once that latency is
// taken off, through the shaper (Mix 1), the dry path (Mix 0) and the bypass,
// for no look-ahead, less than a batch, 600 samples, whole batches, more than
// the second a latency may ask for, and a value that is no number (refused
// with a warning: none). A table's 600 seconds gave a silent output with a
// latency of 64; 1e30 asked for 4 GiB per line and crashed where memory ran
// out (the address space is held to 2 GiB here, as a smaller machine's).
TEST_F(PevrelRenderTest, TheReportedLatencyIsTheOutputsWhateverLookAheadTheProductAsksFor)
{
    std::string limit;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    limit = "ulimit -v 2097152; ";
#endif
    constexpr int64_t kImpulseAt = 4800;
    sAudio impulse;
    impulse.fSampleRate = 48000.0;
    impulse.fChannels.assign(2, std::vector<float>(72000, 0.0f));
    impulse.fChannels[0][kImpulseAt] = 0.5f;
    impulse.fChannels[1][kImpulseAt] = -0.25f;
    writeWavFile(fInput, impulse, eOutputFormat::Float32);
    // The wet path spreads the impulse (and its tape saturation adds a
    // faint bias once a batch sounds): its loudest sample marks the delay.
    auto loudest = [](const std::vector<float>& iSamples) {
        return std::max_element(iSamples.begin(), iSamples.end(),
                                [](float iA, float iB) { return std::fabs(iA) < std::fabs(iB); }) -
               iSamples.begin();
    };

    struct sLookAheadCase
    {
        const char* fValue;
        int fLatency;
    };
    const sLookAheadCase cases[] = {{"0", 64},      {"0.0005", 88},  {"0.0125", 664}, {"-3", 256},
                                    {"600", 48064}, {"1e30", 48064}, {"nan", 64}};
    for (const sLookAheadCase& c : cases)
    {
        SCOPED_TRACE(std::string("Shaper_Nat_Latency ") + c.fValue);
        const std::filesystem::path product = fDir.file("product");
        std::filesystem::remove_all(product);
        std::filesystem::copy(PEVREL_DEMO_PRODUCT, product, std::filesystem::copy_options::recursive);
        std::string table = PevrelTest::readFileBytes((product / "Params.csv").string());
        const std::string row = "\nShaper_Nat_Latency,0,";
        const std::size_t at = table.find(row);
        ASSERT_NE(at, std::string::npos);
        table.replace(at, row.size(), "\nShaper_Nat_Latency," + std::string(c.fValue) + ",");
        fDir.write("product/Params.csv", table);

        for (const char* setting : {"Mix=1", "Mix=0", "BypassSwitch=1"})
        {
            SCOPED_TRACE(setting);
            const sRun result =
                run({"--product", product.string(), "--param", setting, "--float", "--tail", "0.25", fInput,
                     fDir.file("out.wav")},
                    PEVREL_RENDER_TOOL, limit);
            ASSERT_EQ(result.fExit, 0) << result.fErr;
            EXPECT_NE(result.fOut.find("out channels, latency " + std::to_string(c.fLatency) + ")\n"),
                      std::string::npos)
                << result.fOut;
            const sAudio out = readAudioFile(fDir.file("out.wav"));
            ASSERT_EQ(out.frameCount(), 72000 + 12000);
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_EQ(loudest(out.fChannels[ch]), kImpulseAt) << "channel " << ch;
            if (std::string(setting) == "Mix=1")
                continue;
            for (int ch = 0; ch < 2; ++ch)
                for (int64_t i = 0; i < 72000; ++i)
                    ASSERT_EQ(out.fChannels[ch][static_cast<std::size_t>(i)],
                              impulse.fChannels[ch][static_cast<std::size_t>(i)])
                        << "channel " << ch << " frame " << i;
        }
    }

    // A state that brings its own look-ahead, loaded into the plain demo
    // product: the run prepares again, as a host told of the new latency
    // does, and the lines hold it.
    std::filesystem::remove_all(fDir.file("product"));
    std::filesystem::copy(PEVREL_DEMO_PRODUCT, fDir.file("product"), std::filesystem::copy_options::recursive);
    std::string table = PevrelTest::readFileBytes(fDir.file("product/Params.csv"));
    const std::string row = "\nShaper_Nat_Latency,0,";
    table.replace(table.find(row), row.size(), "\nShaper_Nat_Latency,0.0125,");
    fDir.write("product/Params.csv", table);
    // Only its state is used: no tail to render.
    const sRun saved = run({"--product", fDir.file("product"), "--tail", "0", "--save-state", fDir.file("ahead.state"),
                            fInput, fDir.file("out.wav")});
    ASSERT_EQ(saved.fExit, 0) << saved.fErr;
    for (const char* setting : {"Mix=1", "BypassSwitch=1"})
    {
        SCOPED_TRACE(std::string("state of 600 samples, ") + setting);
        const sRun result = run({"--load-state", fDir.file("ahead.state"), "--param", setting, "--float", "--tail",
                                 "0.25", fInput, fDir.file("out.wav")});
        ASSERT_EQ(result.fExit, 0) << result.fErr;
        EXPECT_NE(result.fOut.find("latency 664)"), std::string::npos) << result.fOut;
        const sAudio out = readAudioFile(fDir.file("out.wav"));
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ(loudest(out.fChannels[ch]), kImpulseAt) << "channel " << ch;
    }
}
