// pevrel-render end to end, as its user runs it: the built tool loads the
// built plug-in library and boots the demo product (or a broken fixture
// product), renders fixture inputs made in code, and is judged by the files
// it leaves and the messages it prints.
#include "RenderHost/AudioFiles.h"
#include "RenderHost/DemoInput.h"
#include "RenderHost/PresetFile.h"
#include "PngFile.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace RenderHost;

namespace {

struct sRun
{
    int fExit = -1;
    std::string fOut;
    std::string fErr;
};

std::string quoted(const std::string& iText)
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
        fInput = fDir.file("in.wav");
        sAudio loop = makeDemoLoop(48000.0, 1);
        for (auto& channel : loop.fChannels)
            channel.resize(48000);
        writeWavFile(fInput, loop, eOutputFormat::Float32);
    }

    /// Runs the renderer (or iTool, a renderer of another make).
    sRun run(const std::vector<std::string>& iArguments, const char* iTool = PEVREL_RENDER_TOOL)
    {
        std::string command = quoted(iTool);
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

} // namespace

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
