// pevrel-render's messages end to end: bytes from files shown escaped, what
// the plug-in refused or capped said as warnings, and a bad input, folder or
// disk named with what is wrong with it.
#include "ChildProcess.h"
#include "PevrelRenderFixture.h"
#include "RenderHost/FilesRead.h"
#include "RenderHost/Messages.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

using namespace RenderHost;
using namespace RenderToolTest;

namespace {

/// iState (a saved state chunk) with the value of iKey replaced by iValue.
std::string withStateValue(const std::string& iState, const std::string& iKey, const std::string& iValue)
{
    const std::string key = std::string(1, '\0') + iKey + std::string(1, '\0');
    const std::size_t at = iState.find(key);
    EXPECT_NE(at, std::string::npos) << iKey;
    if (at == std::string::npos)
        return iState;
    const std::size_t valueStart = at + key.size();
    return iState.substr(0, valueStart) + iValue + iState.substr(iState.find('\0', valueStart));
}

} // namespace

// Bytes from files (a table's cells, a preset's names and values, a state's
// values and product name) reach the terminal written out, never as the
// escape sequences a terminal would act on.
TEST_F(PevrelRenderTest, BytesFromFilesAreShownEscapedInWarningsAndErrors)
{
    const std::filesystem::path product = fDir.file("product");
    std::filesystem::copy(PEVREL_DEMO_PRODUCT, product, std::filesystem::copy_options::recursive);
    const std::string table = PevrelTest::readFileBytes((product / "Params.csv").string());
    const auto firstAddedRow = std::count(table.begin(), table.end(), '\n') + 1;
    fDir.write("product/Params.csv", table + "Esc_A,\x1B[31mred,float,,,A default with colour,x\n"
                                             "Esc_B,1,\x1B]0;owned\x07,,,A type that retitles the window,x\n");
    fDir.write("name.csv", "Mix,\"0.5\"\n\x1B[2JLoud,\"0.5\"\n");
    fDir.write("value.csv", "Mix,\"\x1B[2J\"\n");
    ASSERT_EQ(run({"--tail", "0", "--save-state", fDir.file("good.state"), fInput, fDir.file("first.wav")}).fExit, 0);
    const std::string state = PevrelTest::readFileBytes(fDir.file("good.state"));
    fDir.write("value.state", withStateValue(state, "OutGain", "\x1B[31mx"));
    fDir.write("product.state", withStateValue(state, "StateProductName", "\x1B]0;owned\x07"));

    struct sEscapeCase
    {
        const char* fName;
        std::vector<std::string> fArguments;
        int fExit;
        std::string fErr;
    };
    const std::string out = fDir.file("out.wav");
    const sEscapeCase cases[] = {
        {"a table's default and type cells", {"--product", product.string(), fInput, out}, 0,
         "pevrel-render: warning: Params.csv: row " + std::to_string(firstAddedRow) +
             ": default \"\\x1B[31mred\" of Esc_A is no plain number, 0 used\n"
             "pevrel-render: warning: Params.csv: row " + std::to_string(firstAddedRow + 1) +
             ": type \"\\x1B]0;owned\\x07\" names no kind, the kind before it kept\n"},
        {"a preset's name", {"--preset", fDir.file("name.csv"), fInput, out}, 1,
         "pevrel-render: unknown parameter \"\\x1B[2JLoud\"; the plug-in has: "},
        {"a preset's value", {"--preset", fDir.file("value.csv"), fInput, out}, 1,
         "pevrel-render: preset \"" + fDir.file("value.csv") + "\" row 1: \"Mix\" needs a value from 0 to 1, not "
         "\"\\x1B[2J\"\n"},
        {"a state's value", {"--load-state", fDir.file("value.state"), fInput, out}, 0,
         "pevrel-render: warning: the state \"" + fDir.file("value.state") + "\" holds a value the plug-in refused: "
         "OutGain = \"\\x1B[31mx\" (not a number), set to its default\n"},
        {"a state's product name", {"--load-state", fDir.file("product.state"), fInput, out}, 1,
         "pevrel-render: the plug-in refused the state \"" + fDir.file("product.state") + "\": it is a state of "
         "\"\\x1B]0;owned\\x07\", not of \"QM-70 Tintora\"\n"},
    };
    for (const sEscapeCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        std::vector<std::string> arguments{"--quiet", "--tail", "0"};
        arguments.insert(arguments.end(), c.fArguments.begin(), c.fArguments.end());
        const sRun result = run(arguments);
        EXPECT_EQ(result.fExit, c.fExit) << result.fErr;
        EXPECT_EQ(result.fErr.substr(0, c.fErr.size()), c.fErr);
        for (char control : {'\x1B', '\x07'})
            EXPECT_EQ(result.fErr.find(control), std::string::npos) << result.fErr;
    }
}

// What the plug-in refuses or caps, it says only in its trace: the tool
// warns of each, naming the file or the value, and renders all the same.
TEST_F(PevrelRenderTest, AStateValueThePluginRefusesAnEditorItCapsAndOutputItSilencesAreWarnings)
{
    ::unsetenv("DISPLAY");
    ASSERT_EQ(run({"--tail", "0", "--save-state", fDir.file("good.state"), fInput, fDir.file("first.wav")}).fExit, 0);
    const std::string state = PevrelTest::readFileBytes(fDir.file("good.state"));
    fDir.write("loud.state", withStateValue(withStateValue(state, "OutGain", "2"), "Mix", "nan"));
    const std::filesystem::path wide = fDir.file("wide");
    std::filesystem::copy(PEVREL_DEMO_PRODUCT, wide, std::filesystem::copy_options::recursive);
    std::string table = PevrelTest::readFileBytes((wide / "Params.csv").string());
    const std::size_t width = table.find("\nPlugWidth,460,");
    ASSERT_NE(width, std::string::npos);
    fDir.write("wide/Params.csv", table.replace(width, 14, "\nPlugWidth,100000,"));
    // A product whose own script gives the output an infinite gain, which
    // no state or host could: the engine silences what is not finite.
    const std::filesystem::path infinite = fDir.file("infinite");
    std::filesystem::copy(PEVREL_DEMO_PRODUCT, infinite, std::filesystem::copy_options::recursive);
    fDir.write("infinite/GUIBoot.lua",
               PevrelTest::readFileBytes((infinite / "GUIBoot.lua").string()) + "\ncpp:set('OutGain', 1e39)\n");

    struct sRefusedCase
    {
        const char* fName;
        std::vector<std::string> fArguments;
        std::string fErr;
    };
    const sRefusedCase cases[] = {
        {"state values out of range", {"--load-state", fDir.file("loud.state")},
         "pevrel-render: warning: the state \"" + fDir.file("loud.state") + "\" holds a value the plug-in refused: "
         "Mix = \"nan\" (not a number), set to its default\n"
         "pevrel-render: warning: the state \"" + fDir.file("loud.state") + "\" holds a value the plug-in refused: "
         "OutGain = \"2\" (a host parameter holds 0 to 1), set to its default\n"},
        {"an editor wider than a screen", {"--product", wide.string(), "--snapshot", fDir.file("wide.png")},
         "pevrel-render: warning: the product's editor is too large: PlugWidth 100000 is more than a screen shows: "
         "the editor is 8192 pixels on that side\n"},
        {"an output that is not finite", {"--product", infinite.string()},
         "pevrel-render: warning: the plug-in's output went wrong: 96000 samples were not finite numbers and were "
         "replaced by silence\n"},
        {"the demo as it is", {"--snapshot", fDir.file("demo.png")}, ""},
    };
    for (const sRefusedCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        const sRun result = runQuietOnInput(c.fArguments);
        EXPECT_EQ(result.fExit, 0) << result.fErr;
        EXPECT_EQ(result.fErr, c.fErr);
    }
}

namespace {

/// An 80-bit IEEE extended value, big-endian, as AIFF stores its rate.
std::string extended(long double iValue)
{
    std::string bytes(10, '\0');
    int exponent = 0x7FFF;
    uint64_t mantissa = uint64_t(1) << 63;
    if (std::isnan(iValue))
        mantissa |= uint64_t(1) << 62;
    else if (!std::isinf(iValue))
    {
        int power = 0;
        const long double fraction = std::frexp(std::fabs(iValue), &power);
        exponent = power - 1 + 16383;
        mantissa = static_cast<uint64_t>(std::ldexp(fraction, 64));
    }
    bytes[0] = static_cast<char>(((exponent >> 8) & 0x7F) | (iValue < 0 ? 0x80 : 0));
    bytes[1] = static_cast<char>(exponent & 0xFF);
    for (int i = 0; i < 8; ++i)
        bytes[static_cast<std::size_t>(2 + i)] = static_cast<char>((mantissa >> (56 - 8 * i)) & 0xFF);
    return bytes;
}

std::string bigEndian(uint32_t iValue, int iBytes)
{
    std::string bytes;
    for (int i = iBytes - 1; i >= 0; --i)
        bytes += static_cast<char>((iValue >> (8 * i)) & 0xFF);
    return bytes;
}

std::string littleEndian(uint32_t iValue, int iBytes)
{
    std::string bytes;
    for (int i = 0; i < iBytes; ++i)
        bytes += static_cast<char>((iValue >> (8 * i)) & 0xFF);
    return bytes;
}

/// An AIFF file of 100 silent frames; iCompression makes its COMM chunk
/// the AIFF-C form.
std::string aiffFile(int iChannels, int iBits, long double iRate, const std::string& iCompression = "")
{
    std::string comm = bigEndian(static_cast<uint32_t>(iChannels), 2) + bigEndian(100, 4) +
                       bigEndian(static_cast<uint32_t>(iBits), 2) + extended(iRate) + iCompression;
    const std::size_t frameBytes = static_cast<std::size_t>(std::max(1, iChannels * ((iBits + 7) / 8)));
    const std::string sound = bigEndian(0, 4) + bigEndian(0, 4) + std::string(100 * frameBytes, '\0');
    const std::string body = "AIFFCOMM" + bigEndian(static_cast<uint32_t>(comm.size()), 4) + comm + "SSND" +
                             bigEndian(static_cast<uint32_t>(sound.size()), 4) + sound;
    return "FORM" + bigEndian(static_cast<uint32_t>(body.size()), 4) + body;
}

/// A 16-bit WAV file whose chunks after the format are iChunks; the RIFF
/// size covers them all, or claims iRiffSize.
std::string wavFile(int iChannels, uint32_t iRate, const std::string& iChunks, uint32_t iRiffSize = 0)
{
    const std::string header = wavHeader(iChannels, 16, false, iRate, 0);
    // The 36 bytes up to the data chunk: RIFF, WAVE and the format chunk.
    const std::string body = header.substr(8, 28) + iChunks;
    return "RIFF" + littleEndian(iRiffSize != 0 ? iRiffSize : static_cast<uint32_t>(body.size()), 4) + body;
}

std::string chunk(const std::string& iName, const std::string& iBytes, bool iPad = true)
{
    return iName + littleEndian(static_cast<uint32_t>(iBytes.size()), 4) + iBytes +
           (iPad && iBytes.size() % 2 == 1 ? std::string(1, '\0') : std::string());
}

} // namespace

// A file the tool cannot render is refused with what is wrong with it, as
// its header declares it: the value itself, or where the layout breaks.
TEST_F(PevrelRenderTest, AnInputItCannotRenderIsRefusedNamingWhatItsHeaderDeclares)
{
    const std::string samples = chunk("data", std::string(400, '\x10'));
    struct sDeclaredCase
    {
        const char* fName;
        std::string fBytes;
        std::string fMessage;
    };
    const std::string refused = "is not a WAV or AIFF file this tool reads: ";
    const std::string range = "; the plug-in takes 8000 to 384000 Hz";
    // A chunk of 2.25 GB in a file of 48 bytes.
    const std::string bigList = "LIST" + littleEndian(0x90000000u, 4) + "abcd";
    const std::string bigListClaims = "its \"LIST\" chunk at byte 36 claims 2415919104 bytes, past the end of the "
                                      "file (48 bytes), and no \"data\" chunk comes before it";
    const sDeclaredCase cases[] = {
        {"a WAV rate of 2^31", wavFile(2, 0x80000000u, samples), "has a sample rate of 2147483648 Hz" + range},
        {"the largest WAV rate", wavFile(2, 0xFFFFFFFFu, samples), "has a sample rate of 4294967295 Hz" + range},
        {"a WAV rate of 0", wavFile(2, 0, samples), "has a sample rate of 0 Hz" + range},
        {"an AIFF rate that is not a number", aiffFile(2, 16, NAN), "has a sample rate that is not a number" + range},
        {"an infinite AIFF rate", aiffFile(2, 16, INFINITY), "has an infinite sample rate" + range},
        {"an AIFF rate of half a hertz", aiffFile(2, 16, 0.5L), "has a sample rate of 0.5 Hz" + range},
        {"an AIFF rate of 2^200", aiffFile(2, 16, std::ldexp(1.0L, 200)),
         refused + "its header declares a sample rate of 1.60694e+60 Hz"},
        {"an AIFF of 0 channels", aiffFile(0, 16, 48000.0L), refused + "its header declares 0 channels"},
        {"a WAV of 0 channels", wavFile(0, 48000, samples), refused + "its header declares 0 channels"},
        {"an AIFF of 0-bit samples", aiffFile(2, 0, 48000.0L), refused + "its header declares samples of 0 bits"},
        {"an AIFF of 16-bit floats", aiffFile(2, 16, 48000.0L, "fl32"),
         refused + "its header declares float samples of 16 bits; float samples have 32"},
        {"an AIFF compressed", aiffFile(2, 16, 48000.0L, "ima4"),
         refused + "its header names the compression \"ima4\", which this tool does not read"},
        {"a WAV of 10 bytes", "RIFF" + littleEndian(36, 4) + "WA", refused + "it ends after 10 bytes, inside its RIFF header"},
        {"a WAV cut in its format chunk", wavFile(2, 48000, "").substr(0, 30),
         refused + "it ends after 30 bytes, inside its \"fmt \" chunk"},
        {"a WAV cut in a chunk's header", wavFile(2, 48000, "LI", 10000),
         refused + "it ends after 38 bytes, inside the header of the chunk at byte 36"},
        {"a WAV whose RIFF size claims more chunks than it has", wavFile(2, 48000, "", 10000),
         refused + "it ends after 36 bytes, without its \"data\" chunk"},
        {"a WAV of a stream's unknown size without its data chunk", wavFile(2, 48000, "", 0xFFFFFFFF),
         refused + "it ends after 36 bytes, without its \"data\" chunk"},
        {"a WAV of a stream's unknown size cut in a chunk's header", wavFile(2, 48000, "LI", 0xFFFFFFFF),
         refused + "it ends after 38 bytes, inside the header of the chunk at byte 36"},
        {"a chunk claiming more than the file before the data",
         wavFile(2, 48000, "LIST" + littleEndian(5000, 4) + "abcd", 10000),
         refused + "its \"LIST\" chunk at byte 36 claims 5000 bytes, past the end of the file (48 bytes), and no "
                   "\"data\" chunk comes before it"},
        {"a chunk of 0x90000000 before the data, in the largest RIFF", wavFile(2, 48000, bigList, 0xFFFFFFFEu),
         refused + bigListClaims},
        {"a chunk of 0x90000000 before the data, past the end of a RIFF of 0x7FFFFFFF",
         wavFile(2, 48000, bigList, 0x7FFFFFFFu), refused + bigListClaims},
        {"a chunk of 0x90000000 before the data, in a RIFF that holds it", wavFile(2, 48000, bigList, 0x90000030u),
         refused + bigListClaims},
        {"a chunk of 0x90000000 before the data, in a stream's RIFF", wavFile(2, 48000, bigList, 0xFFFFFFFFu),
         refused + bigListClaims},
        {"an odd chunk without its pad byte", wavFile(2, 48000, chunk("LIST", "abc", false) + samples),
         refused + "its \"LIST\" chunk has the odd size 3 but no pad byte after it, so the chunks after it are one byte "
                   "early and cannot be found"},
        // RIFF sizes are unsigned: a RIFF or a chunk of 2 GB and more (the
        // top bit set) is read as the file declares it, never as negative.
        {"a WAV rate of 2^31 in a RIFF of 0x90000000", wavFile(2, 0x80000000u, samples, 0x90000000u),
         "has a sample rate of 2147483648 Hz" + range},
        {"a WAV of 0 channels in the largest RIFF", wavFile(0, 48000, samples, 0xFFFFFFFEu),
         refused + "its header declares 0 channels"},
        {"an odd chunk without its pad byte in a RIFF of 0x80000000",
         wavFile(2, 48000, chunk("LIST", "abc", false) + samples, 0x80000000u),
         refused + "its \"LIST\" chunk has the odd size 3 but no pad byte after it, so the chunks after it are one byte "
                   "early and cannot be found"},
    };
    for (const sDeclaredCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        fDir.write("bad.audio", c.fBytes);
        const sRun result = run({"--tail", "0", fDir.file("bad.audio"), fDir.file("out.wav")});
        EXPECT_EQ(result.fExit, 1);
        EXPECT_EQ(result.fErr, "pevrel-render: \"" + fDir.file("bad.audio") + "\" " + c.fMessage + "\n");
        EXPECT_EQ(files(), (std::vector<std::string>{"bad.audio", "in.wav"}));
    }

    // The same layouts done right render.
    for (const std::string& good : {wavFile(2, 48000, chunk("LIST", "abc") + samples), aiffFile(1, 16, 44100.0L, "sowt")})
    {
        fDir.write("good.audio", good);
        const sRun result = run({"--quiet", "--tail", "0", fDir.file("good.audio"), fDir.file("out.wav")});
        EXPECT_EQ(result.fExit, 0) << result.fErr;
        EXPECT_EQ(result.fErr, "");
    }
}

// A product folder, a temporary folder or a disk that cannot serve the run
// is named with the reason, and the run leaves nothing behind.
TEST_F(PevrelRenderTest, AFolderOrALimitThatStopsTheRunIsNamedWithItsReason)
{
    const std::string out = fDir.file("out.wav");
    struct sStopCase
    {
        const char* fName;
        std::string fPrefix;
        std::vector<std::string> fArguments;
        std::string fErr;
    };
    const sStopCase cases[] = {
        {"a product folder that is a file", "", {"--product", fInput, fInput, out},
         "pevrel-render: product folder \"" + fInput + "\" is a file; --product names the folder that holds the "
         "product's files\n"},
        {"a missing product folder", "", {"--product", fDir.file("nowhere"), fInput, out},
         "pevrel-render: product folder \"" + fDir.file("nowhere") + "\" does not exist\n"},
        {"a missing temporary folder", "env TMPDIR=" + quoted(fDir.file("nowhere")) + " ", {fInput, out},
         "pevrel-render: cannot make a temporary folder in \"" + fDir.file("nowhere") +
             "\" (TMPDIR): No such file or directory\n"},
        {"a temporary folder that is a file", "env TMPDIR=" + RenderToolTest::quoted(fInput) + " ", {fInput, out},
         "pevrel-render: cannot make a temporary folder in \"" + fInput + "\" (TMPDIR): Not a directory\n"},
        {"a file size limit", "prlimit --fsize=65536 -- ", {fInput, out},
         "pevrel-render: cannot write \"" + out + "\": File too large\n"},
    };
    for (const sStopCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        std::vector<std::string> arguments{"--quiet", "--tail", "0"};
        arguments.insert(arguments.end(), c.fArguments.begin(), c.fArguments.end());
        const sRun result = run(arguments, PEVREL_RENDER_TOOL, c.fPrefix);
        EXPECT_EQ(result.fExit, 1);
        EXPECT_EQ(result.fErr, c.fErr);
        EXPECT_EQ(files(), std::vector<std::string>{"in.wav"});
    }
}

// A full disk says so, for the samples as for the state, and leaves no
// temporary file on it. The disk is a small tmpfs mounted in a namespace of
// the run's own (skipped where the system allows none).
TEST_F(PevrelRenderTest, AFullDiskIsNamedForTheAudioAsForTheState)
{
    std::filesystem::create_directory(fDir.file("disk"));
    const std::string mount = "mount -t tmpfs -o size=256k pevrel " + quoted(fDir.file("disk"));
    if (std::system(("unshare -r -m sh -c " + quoted(mount) + " >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "no user namespace here to mount a small disk in";
    struct sFullCase
    {
        const char* fName;
        const char* fFill;
        std::vector<std::string> fArguments;
        std::string fErr;
        const char* fLeft;
    };
    const std::string disk = fDir.file("disk");
    const sFullCase cases[] = {
        {"the samples", "", {fInput, disk + "/out.wav"},
         "pevrel-render: cannot write \"" + disk + "/out.wav\": No space left on device\n", ""},
        {"the state", "head -c 1048576 /dev/zero >filler 2>/dev/null; ",
         {"--save-state", disk + "/saved.state", fInput, fDir.file("out.wav")},
         "pevrel-render: cannot write \"" + disk + "/saved.state\": No space left on device\n", "filler\n"},
    };
    for (const sFullCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        std::string command = quoted(PEVREL_RENDER_TOOL) + " --quiet --tail 0";
        for (const std::string& argument : c.fArguments)
            command += " " + quoted(argument);
        const std::string script = mount + " && cd " + quoted(disk) +
                                   " && " + c.fFill + command + " 2>" + quoted(fDir.file("stderr.txt")) +
                                   "; echo $? >" + quoted(fDir.file("exit.txt")) + "; ls -A >" +
                                   quoted(fDir.file("left.txt"));
        ASSERT_EQ(std::system(("unshare -r -m sh -c " + quoted(script)).c_str()), 0);
        EXPECT_EQ(PevrelTest::readFileBytes(fDir.file("exit.txt")), "1\n");
        EXPECT_EQ(PevrelTest::readFileBytes(fDir.file("stderr.txt")), c.fErr);
        EXPECT_EQ(PevrelTest::readFileBytes(fDir.file("left.txt")), c.fLeft);
    }
}

// What the run wrote and its summary are its result on standard output: a
// run that cannot print them fails, as every command-line tool does. The
// files it wrote before stay, and the message names them.
TEST_F(PevrelRenderTest, AStandardOutputThatCannotBeWrittenFailsTheRun)
{
    struct sFullOutputCase
    {
        const char* fName;
        std::vector<std::string> fArguments;
        int fExit;
        std::string fErr;
    };
    const std::string full = "pevrel-render: cannot print to standard output: No space left on device";
    const auto written = [&](const char* iName) {
        return full + " (written all the same: \"" + fDir.file(iName) + "\")\n";
    };
    const sFullOutputCase cases[] = {
        {"the demo input", {"--make-demo-input", fDir.file("demo.wav")}, 1, written("demo.wav")},
        {"a render", {"--tail", "0", fInput, fDir.file("out.wav")}, 1, written("out.wav")},
        {"the usage", {"--help"}, 1, full + "\n"},
        {"a quiet render prints nothing", {"--quiet", "--tail", "0", fInput, fDir.file("quiet.wav")}, 0, ""},
    };
    for (const sFullOutputCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        const pid_t child = spawnTool(c.fArguments, "/dev/full", fDir.file("stderr.txt"));
        ASSERT_GT(child, 0);
        const int status = PevrelTest::waitForChild(child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.fExit) << status;
        EXPECT_EQ(PevrelTest::readFileBytes(fDir.file("stderr.txt")), c.fErr);
    }
}

// The plug-in reads the product through a copy in the run's own folder
// tree, which is gone when the run ends: what it says of the product's files
// names them where the user keeps them, also where a text cut the name short.
TEST_F(PevrelRenderTest, WhatThePlugInSaysOfTheProductsFilesNamesTheProductsOwnFolder)
{
    const auto productWith = [&](const std::string& iName, const char* iFile, const std::string& iText) {
        const std::string product = fDir.file(iName);
        std::filesystem::copy(PEVREL_DEMO_PRODUCT, product, std::filesystem::copy_options::recursive);
        fDir.write(iName + "/" + iFile, iText);
        return product;
    };
    const std::string device = productWith("device", "GUIBoot.lua", "");
    std::filesystem::remove(device + "/GUIBoot.lua");
    std::filesystem::create_symlink("/dev/zero", device + "/GUIBoot.lua");
    const std::string failing = productWith("failing", "AudioBoot.lua", "error('boom')\n");

    struct sNamedCase
    {
        const char* fName;
        std::string fProduct;
        std::string fNamed;
    };
    const sNamedCase cases[] = {
        {"a file it refuses", device,
         "Error opening file : " + device + "/GUIBoot.lua : Is a character device, not a regular file"},
        {"a script's error, the chunk's name cut", failing, "[string \"" + failing + "/...\"]:1: boom"},
    };
    for (const sNamedCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        const sRun result = runQuietOnInput({"--product", c.fProduct});
        EXPECT_EQ(result.fExit, 1);
        EXPECT_NE(result.fErr.find(c.fNamed), std::string::npos) << result.fErr;
        EXPECT_EQ(result.fErr.find("pevrel-render-"), std::string::npos) << result.fErr;
    }
}

// Editors on other systems start a UTF-8 text with a byte-order mark: a
// product whose table has one boots and sounds as without it.
TEST_F(PevrelRenderTest, AProductWhoseTableStartsWithAByteOrderMarkRendersAsWithout)
{
    const std::filesystem::path product = fDir.file("marked");
    std::filesystem::copy(PEVREL_DEMO_PRODUCT, product, std::filesystem::copy_options::recursive);
    fDir.write("marked/Params.csv", "\xEF\xBB\xBF" + PevrelTest::readFileBytes((product / "Params.csv").string()));
    const sRun marked = run({"--quiet", "--tail", "0", "--product", product.string(), fInput, fDir.file("marked.wav")});
    EXPECT_EQ(marked.fExit, 0);
    EXPECT_EQ(marked.fErr, "");
    ASSERT_EQ(run({"--quiet", "--tail", "0", fInput, fDir.file("plain.wav")}).fExit, 0);
    EXPECT_TRUE(PevrelTest::readFileBytes(fDir.file("marked.wav")) == PevrelTest::readFileBytes(fDir.file("plain.wav")));
}

// Every line the tool prints goes through one printer: the success lines
// name the outputs as typed with the bytes a terminal acts on written out,
// as the errors do, bidirectional controls included, and a long text from
// a file is quoted cut short with its length.
TEST_F(PevrelRenderTest, EveryLineThePrinterPrintsIsEscapedAndALongQuotedTextIsCutShort)
{
    const std::string hostile = "\x1B]0;owned\x07\r\x9B\xE2\x80\xAEvaw\xFF";
    const std::string shown = "\\x1B]0;owned\\x07\\x0D\\x9B\\xE2\\x80\\xAEvaw\\xFF";
    const std::string out = fDir.file("out" + hostile + ".wav");
    const std::string picture = fDir.file("gui" + hostile + ".png");
    const std::string name(100000, 'N');
    fDir.write("long.csv", name + ",\"0.5\"\n");
    fDir.write("turned.csv", "Mix\xE2\x81\xA6,\"0.5\"\n");
    ::unsetenv("DISPLAY");

    struct sPrintedCase
    {
        const char* fName;
        std::vector<std::string> fArguments;
        int fExit;
        std::string fOut;
        std::string fErr;
    };
    const sPrintedCase cases[] = {
        {"the success lines", {"--snapshot", picture, fInput, out}, 0,
         "wrote " + fDir.file("out" + shown + ".wav") + "\nwrote the editor picture " +
             fDir.file("gui" + shown + ".png") + "\n",
         ""},
        {"the demo input's line", {"--make-demo-input", out}, 0,
         "wrote the demo input " + fDir.file("out" + shown + ".wav") + "\n", ""},
        {"a 100 kB preset name", {"--preset", fDir.file("long.csv"), fInput, fDir.file("plain.wav")}, 1, "",
         "pevrel-render: unknown parameter \"" + name.substr(0, kLongestQuoted) +
             "...\" (100000 bytes); the plug-in has: "},
        {"an isolate in a preset name", {"--preset", fDir.file("turned.csv"), fInput, fDir.file("plain.wav")}, 1, "",
         "pevrel-render: unknown parameter \"Mix\\xE2\\x81\\xA6\"; the plug-in has: "},
    };
    for (const sPrintedCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        std::vector<std::string> arguments{"--tail", "0"};
        arguments.insert(arguments.end(), c.fArguments.begin(), c.fArguments.end());
        const sRun result = run(arguments);
        EXPECT_EQ(result.fExit, c.fExit) << result.fErr;
        EXPECT_EQ(result.fOut.substr(0, c.fOut.size()), c.fOut);
        EXPECT_EQ(result.fErr.substr(0, c.fErr.size()), c.fErr);
        EXPECT_LT(result.fErr.size(), 2000u);
        for (const std::string& text : {result.fOut, result.fErr})
            for (const std::string bad : {"\x1B", "\x07", "\r", "\x9B", "\xFF", "\xE2\x80\xAE", "\xE2\x81\xA6"})
                EXPECT_EQ(text.find(bad), std::string::npos) << text.substr(0, 500);
    }
}

// What the tool takes otherwise than typed, or a product it boots without
// its audio script, it says: blanks around a --param's name and value are
// left out with a warning (the run sounds as without them), and a product
// folder without AudioBoot.lua is named.
TEST_F(PevrelRenderTest, BlanksAroundAParameterAndAProductWithoutItsAudioScriptAreSaid)
{
    const std::filesystem::path product = fDir.file("scriptless");
    std::filesystem::copy(PEVREL_DEMO_PRODUCT, product, std::filesystem::copy_options::recursive);
    std::filesystem::remove(product / "AudioBoot.lua");
    ASSERT_EQ(run({"--quiet", "--tail", "0", "--param", "Mix=0.5", fInput, fDir.file("plain.wav")}).fExit, 0);

    struct sSaidCase
    {
        const char* fName;
        std::vector<std::string> fArguments;
        std::string fErr;
        bool fAsPlain;
    };
    const sSaidCase cases[] = {
        {"a blank before the value", {"--param", "Mix= 0.5"},
         "pevrel-render: warning: --param \"Mix= 0.5\" is taken as \"Mix=0.5\": the blanks around the name and the "
         "value are left out\n",
         true},
        {"blanks around the name and the value", {"--param", " Mix =\t0.5 "},
         "pevrel-render: warning: --param \" Mix =\\x090.5 \" is taken as \"Mix=0.5\": the blanks around the name and "
         "the value are left out\n",
         true},
        {"no blanks", {"--param", "Mix=0.5"}, "", true},
        {"a product without its audio script", {"--product", product.string()},
         "pevrel-render: warning: product folder \"" + product.string() +
             "\" holds no AudioBoot.lua: the plug-in boots it without its audio script\n",
         false},
    };
    for (const sSaidCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        const sRun result = runQuietOnInput(c.fArguments);
        EXPECT_EQ(result.fExit, 0) << result.fErr;
        EXPECT_EQ(result.fErr, c.fErr);
        if (c.fAsPlain)
        {
            EXPECT_TRUE(PevrelTest::readFileBytes(fDir.file("out.wav")) ==
                        PevrelTest::readFileBytes(fDir.file("plain.wav")));
        }
    }
}

namespace {

/// iCount folders of iLength letters below iFolder, one in the other.
std::string nestedFolders(const std::string& iFolder, int iCount, std::size_t iLength)
{
    std::string path = iFolder;
    for (int level = 0; level < iCount; ++level)
        path += "/" + std::string(iLength, static_cast<char>('a' + level % 26));
    std::filesystem::create_directories(path);
    return path;
}

/// How many lines iText holds.
std::size_t lineCount(const std::string& iText)
{
    return static_cast<std::size_t>(std::count(iText.begin(), iText.end(), '\n'));
}

} // namespace

// What reaches the terminal stays short and plain however long or odd the
// texts behind it: a long output name in the success lines, a deep product
// folder's path, a boot failure's text, thousands of table rows the product
// skipped, and an input holding samples that are not numbers in the summary.
TEST_F(PevrelRenderTest, LongNamesFailuresAndManyRowsArePrintedShortAndTheSummaryHoldsNumbers)
{
    const std::string out = nestedFolders(fDir.file("long"), 15, 200) + "/out.wav";
    const std::string deep = fDir.file("deep");
    std::filesystem::copy(PEVREL_DEMO_PRODUCT, deep, std::filesystem::copy_options::recursive);
    const std::string nested = nestedFolders(deep, kDeepestProductFolder + 1, 100);
    const std::string failing = fDir.file("failing");
    std::filesystem::copy(PEVREL_DEMO_PRODUCT, failing, std::filesystem::copy_options::recursive);
    fDir.write("failing/AudioBoot.lua", "error(string.rep('x', 10000))\n");
    const std::string repeating = fDir.file("repeating");
    std::filesystem::copy(PEVREL_DEMO_PRODUCT, repeating, std::filesystem::copy_options::recursive);
    std::string table = PevrelTest::readFileBytes(repeating + "/Params.csv");
    const auto firstAddedRow = std::count(table.begin(), table.end(), '\n') + 1;
    for (int row = 0; row < 50000; ++row)
        table += "Mix,0.1,float,%,x,A second Mix,x\n";
    fDir.write("repeating/Params.csv", table);
    const std::string scriptless = nestedFolders(fDir.file("scriptless"), 5, 200);
    std::filesystem::copy(PEVREL_DEMO_PRODUCT, scriptless, std::filesystem::copy_options::recursive);
    std::filesystem::remove(scriptless + "/AudioBoot.lua");
    const std::string missing = scriptless + "/missing";
    const auto cut = [](const std::string& iName) {
        return "\"" + iName.substr(0, kLongestQuoted) + "...\" (" + std::to_string(iName.size()) + " bytes)";
    };
    sAudio odd = readAudioFile(fInput);
    odd.fChannels[0][100] = std::numeric_limits<float>::quiet_NaN();
    writeWavFile(fDir.file("odd.wav"), odd, eOutputFormat::Float32);

    auto skipped = [&](long iRow) {
        return "pevrel-render: warning: Params.csv: row " + std::to_string(iRow) + " skipped: \"Mix\" repeats row 10\n";
    };
    struct sBoundedCase
    {
        const char* fName;
        std::vector<std::string> fArguments;
        int fExit;
        std::string fOut;
        std::string fErr;
    };
    const sBoundedCase cases[] = {
        {"a 3 kB output name", {fInput, out}, 0,
         "wrote " + out.substr(0, kLongestQuoted) + "... (" + std::to_string(out.size()) + " bytes)\n", ""},
        {"a 3 kB folder too deep", {"--product", deep, fInput, fDir.file("out.wav")}, 1, "",
         "pevrel-render: the product folder \"" + deep + "\" nests folders more than " +
             std::to_string(kDeepestProductFolder) + " deep: \"" + nested.substr(0, kLongestQuoted) + "...\" (" +
             std::to_string(nested.size()) + " bytes)\n"},
        {"a 10 kB boot failure", {"--product", failing, fInput, fDir.file("out.wav")}, 1, "",
         "pevrel-render: the product failed to boot:\n"},
        {"50000 rows skipped", {"--product", repeating, fInput, fDir.file("out.wav")}, 0, "",
         skipped(firstAddedRow) + skipped(firstAddedRow + 1) + skipped(firstAddedRow + 2) +
             skipped(firstAddedRow + 3) + skipped(firstAddedRow + 4) +
             "pevrel-render: warning: Params.csv: 49995 more rows were skipped or changed (--verbose shows each)\n"},
        {"an input holding NaN", {fDir.file("odd.wav"), fDir.file("out.wav")}, 0, "wrote ", ""},
        {"a 1 kB product folder without its audio script", {"--product", scriptless, fInput, fDir.file("out.wav")},
         0, "", "pevrel-render: warning: product folder " + cut(scriptless) +
                    " holds no AudioBoot.lua: the plug-in boots it without its audio script\n"},
        {"a 1 kB product folder that does not exist", {"--product", missing, fInput, fDir.file("out.wav")}, 1, "",
         "pevrel-render: product folder " + cut(missing) + " does not exist\n"},
    };
    for (const sBoundedCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        std::vector<std::string> arguments{"--tail", "0"};
        arguments.insert(arguments.end(), c.fArguments.begin(), c.fArguments.end());
        const sRun result = run(arguments);
        EXPECT_EQ(result.fExit, c.fExit) << result.fErr.substr(0, 2000);
        EXPECT_EQ(result.fOut.substr(0, c.fOut.size()), c.fOut);
        EXPECT_EQ(result.fErr.substr(0, c.fErr.size()), c.fErr.substr(0, 2000));
        for (const std::string& text : {result.fOut, result.fErr})
        {
            EXPECT_LT(text.size(), 2000u) << text.substr(0, 2000);
            EXPECT_EQ(text.find("nan dBFS"), std::string::npos) << text.substr(0, 2000);
        }
    }
    // The failure's own long lines keep their start and their end, where a
    // failure names what it was about; their layout is kept.
    const sRun failed = run({"--tail", "0", "--product", failing, fInput, fDir.file("out.wav")});
    EXPECT_NE(failed.fErr.find("...xxx"), std::string::npos) << failed.fErr.substr(0, 2000);
    EXPECT_GT(lineCount(failed.fErr), 3u);
    EXPECT_EQ(failed.fErr.find('\r'), std::string::npos);
    EXPECT_EQ(failed.fErr.find("\\x0D"), std::string::npos) << failed.fErr.substr(0, 2000);
}

// An image's name comes from the product's files: one holding a line feed
// stays on its warning's line, and one of kilobytes (folders in folders) is
// cut short as a quoted name is, its cause still after it.
TEST_F(PevrelRenderTest, AnImageNameWithALineFeedOrOfKilobytesIsWarnedOfOnOneShortLine)
{
    const std::string product = fDir.file("product");
    std::filesystem::copy(PEVREL_DEMO_PRODUCT, product, std::filesystem::copy_options::recursive);
    const std::string folders = nestedFolders(product, 8, 200).substr(product.size() + 1);
    // Each name as a file has it and as the script writes it.
    const std::pair<std::string, std::string> names[] = {{"line\nbreak", "line\\nbreak"},
                                                         {folders + "/deep", folders + "/deep"}};
    std::string script = "\n";
    for (const auto& [file, inScript] : names)
    {
        fDir.write("product/" + file + ".png", "no picture");
        script += "cppProc.getBitmapSize(cppProc.loadBitmap('app', '" + inScript + "', true))\n";
    }
    fDir.write("product/Editor.lua", PevrelTest::readFileBytes(product + "/Editor.lua") + script);
    const sRun result = runQuietOnInput({"--product", product});
    EXPECT_EQ(result.fExit, 0) << result.fErr.substr(0, 2000);
    const std::string deep = folders + "/deep.png";
    const std::string cause = " was refused: it is no PNG, BMP or TGA image\n";
    EXPECT_EQ(result.fErr, "pevrel-render: warning: the product's image \"line\\x0Abreak.png\"" + cause +
                               "pevrel-render: warning: the product's image \"" + deep.substr(0, kLongestQuoted) +
                               "...\" (" + std::to_string(deep.size()) + " bytes)" + cause);
}

// A product whose editor script builds no audio graph (empty, a comment,
// the swap of the audio root left out) renders silence whatever comes in:
// the run says so. The demo, whose graph is built, gets
// no such word and renders as ever.
TEST_F(PevrelRenderTest, AProductThatBuildsNoAudioGraphIsAWarning)
{
    const std::string script = PevrelTest::readFileBytes(std::string(PEVREL_DEMO_PRODUCT) + "/GUIBoot.lua");
    const std::size_t swap = script.find("cppProc.swapAudioRoot()");
    ASSERT_NE(swap, std::string::npos);
    auto productWith = [&](const std::string& iName, const std::string& iScript) {
        const std::string product = fDir.file(iName);
        std::filesystem::copy(PEVREL_DEMO_PRODUCT, product, std::filesystem::copy_options::recursive);
        fDir.write(iName + "/GUIBoot.lua", iScript);
        return product;
    };
    const std::string linked = productWith("linked", "");
    std::filesystem::remove(linked + "/GUIBoot.lua");
    std::filesystem::create_symlink("/dev/zero", linked + "/GUIBoot.lua");
    ASSERT_EQ(run({"--quiet", "--tail", "0", fInput, fDir.file("plain.wav")}).fExit, 0);
    // A link to a device is no script at all: refused by its name, as the
    // plug-in opens only regular files of a product.
    const sRun device = runQuietOnInput({"--product", linked});
    EXPECT_EQ(device.fExit, 1);
    EXPECT_NE(device.fErr.find("GUIBoot.lua : Is a character device, not a regular file"), std::string::npos)
        << device.fErr;

    struct sGraphCase
    {
        const char* fName;
        std::string fProduct;
        bool fBuilt;
    };
    const sGraphCase cases[] = {
        {"an empty editor script", productWith("empty", ""), false},
        {"a comment", productWith("comment", "-- the graph comes later\n"), false},
        {"the swap left out", productWith("unswapped", script.substr(0, swap) + script.substr(swap + 23)), false},
        {"the demo", PEVREL_DEMO_PRODUCT, true},
    };
    for (const sGraphCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        const sRun result = runQuietOnInput({"--product", c.fProduct});
        EXPECT_EQ(result.fExit, 0) << result.fErr;
        EXPECT_EQ(result.fErr, c.fBuilt ? "" : "pevrel-render: warning: the product built no audio graph: nothing "
                                               "feeds its output, which is silence\n");
        if (c.fBuilt)
        {
            EXPECT_TRUE(PevrelTest::readFileBytes(fDir.file("out.wav")) ==
                        PevrelTest::readFileBytes(fDir.file("plain.wav")));
        }
    }
}
