// The built LV2 plug-in in jalv's GTK host with its generic controls, on a
// JACK server of its own with the dummy driver and a virtual display
// (tests/hosts/jalv/run-jalv.sh). jalv's dump of what passes between plug-in
// and controls shows what the host displays: the values the plug-in reports
// for its parameters. jalv loads a saved state ("-l") and sets a parameter by
// its name ("-c"). The audio is left to the Ardour test: jalv plays from
// JACK's ports, not from a file.
#include "RealHostFixture.h"

#include "RenderHost/AudioFiles.h"
#include "RenderHost/DemoInput.h"

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <unistd.h>

using namespace HostsTest;

namespace {

class JalvHostTest : public RealHostFixture
{
protected:
    /// jalv.gtk3 on the built plug-in for a few seconds, iArguments before
    /// the plug-in's URI.
    sHostRun jalv(const std::vector<std::string>& iArguments)
    {
        std::vector<std::string> arguments = {PEVREL_HOSTS_SOURCE_DIR "/jalv/run-jalv.sh",
                                              "pevrel-test-" + std::to_string(::getpid()), "4", "--generic-ui",
                                              "--dump", "--jack-name", "tintora"};
        arguments.insert(arguments.end(), iArguments.begin(), iArguments.end());
        arguments.push_back(PEVREL_LV2_URI);
        return runHost(arguments, 60);
    }

    /// A value as jalv's dump shows it: a number in quotes, or a switch's
    /// true or false (1 or 0).
    static double valueOf(const char* iText)
    {
        if (std::strncmp(iText, "true", 4) == 0)
            return 1.0;
        if (std::strncmp(iText, "false", 5) == 0)
            return 0.0;
        return std::strtod(iText + (*iText == '"' ? 1 : 0), nullptr);
    }

    /// The last value the plug-in reported to jalv's controls for each
    /// parameter name: blocks "## Plugin => UI … ##" holding a patch:Set.
    static std::map<std::string, double> reportedValues(const std::string& iDump)
    {
        const std::string property = "patch:property <" PEVREL_LV2_URI ":";
        std::map<std::string, double> values;
        bool fromPlugin = false;
        std::string name;
        std::istringstream lines(iDump);
        for (std::string line; std::getline(lines, line);)
        {
            if (line.rfind("## ", 0) == 0)
            {
                fromPlugin = line.rfind("## Plugin => UI", 0) == 0;
                name.clear();
            }
            else if (const std::size_t at = line.find(property); fromPlugin && at != std::string::npos)
                name = line.substr(at + property.size(), line.find('>', at) - at - property.size());
            else if (const std::size_t value = line.find("patch:value "); fromPlugin && !name.empty() &&
                                                                          value != std::string::npos)
                values[name] = valueOf(line.c_str() + value + 12);
        }
        return values;
    }

    /// The symbol lilv gives a parameter (jalv's name for "-c"): the URI's
    /// text after its last "/", every other character than a letter, digit
    /// or "_" made "_".
    static std::string symbolOf(const std::string& iName)
    {
        std::string uri = PEVREL_LV2_URI ":" + iName;
        std::string symbol = uri.substr(uri.rfind('/') + 1);
        for (char& c : symbol)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return symbol;
    }

    /// An LV2 state folder holding iChunk the way the plug-in stores its
    /// state: one string property, the chunk in JUCE's base-64 form.
    void writeStateFolder(const std::string& iFolder, const std::string& iChunk)
    {
        const std::string prefixes = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                     "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                     "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                     "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n";
        const std::string preset = "a pset:Preset ;\n\tlv2:appliesTo <" PEVREL_LV2_URI "> ;\n\t";
        fDir.write(iFolder + "/manifest.ttl", prefixes + "<state.ttl> " + preset + "rdfs:seeAlso <state.ttl> .\n");
        const juce::MemoryBlock chunk(iChunk.data(), iChunk.size());
        fDir.write(iFolder + "/state.ttl", prefixes + "<> " + preset + "state:state [\n\t\t<" PEVREL_LV2_URI
                                                ":StateString> \"" + chunk.toBase64Encoding().toStdString() +
                                                "\"\n\t] .\n");
    }
};

} // namespace

TEST_F(JalvHostTest, ShowsTheValuesOfALoadedStateAndOfAParameterSetByName)
{
    if (const std::string why = whyMissing({{"jalv.gtk3", "jalv"}, {"jackd", "jackd2"}, {"jack_wait", "jackd2"},
                                            {"xvfb-run", "xvfb"}});
        !why.empty())
        GTEST_SKIP() << why;
    // The state as the plug-in itself saves it, made by pevrel-render.
    const std::map<std::string, double> saved = {
        {"Shaper_Sustain", 0.125}, {"CompThreshold", 0.3125}, {"Verb_RoomSize", 0.9375}, {"Mix", 0.5}};
    RenderHost::sAudio input = RenderHost::makeDemoLoop(48000.0, 1);
    for (auto& channel : input.fChannels)
        channel.resize(4800);
    RenderHost::writeWavFile(fDir.file("in.wav"), input, RenderHost::eOutputFormat::Float32);
    std::vector<std::string> render = {PEVREL_RENDER_TOOL, "--quiet", "--tail", "0", "--save-state", fDir.file("state.bin")};
    for (const auto& [name, value] : saved)
        render.insert(render.end(), {"--param", nameEqualsValue(name, value)});
    render.insert(render.end(), {fDir.file("in.wav"), fDir.file("out.wav")});
    const sHostRun rendered = runHost(render, 60);
    ASSERT_EQ(rendered.fExit, 0) << rendered.describe();
    const std::string chunk = PevrelTest::readFileBytes(fDir.file("state.bin"));
    ASSERT_FALSE(chunk.empty());
    writeStateFolder("state", chunk);

    const sHostRun run = jalv({"--load", fDir.file("state"), "--control", symbolOf("TapeDrive") + "=0.8125"});
    ASSERT_EQ(run.fExit, 0) << run.describe();
    const std::map<std::string, double> shown = reportedValues(run.fOut);
    for (const sDemoParam& param : demoHostParams())
    {
        SCOPED_TRACE(param.fName);
        ASSERT_EQ(shown.count(param.fName), 1u) << "jalv shows no value for " << param.fName << "\n" << run.describe();
        const double expected = param.fName == "TapeDrive"      ? 0.8125
                                : saved.count(param.fName) != 0 ? saved.at(param.fName)
                                                                : param.fDefault;
        EXPECT_NEAR(shown.at(param.fName), expected, 1e-6) << run.describe();
    }
}
