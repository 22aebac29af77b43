// The built LV2 plug-in in jalv, on a JACK server of its own with the dummy
// driver (tests/hosts/jalv/run-jalv.sh), driven through jalv's console:
// the product's host parameters are controls found by name, a value set by
// name sticks, and a saved state loaded with "-l" shows its values. The
// audio itself is left to the Ardour test: jalv plays from JACK's ports,
// not from a file.
#include "RealHostFixture.h"

#include "RenderHost/AudioFiles.h"
#include "RenderHost/DemoInput.h"

#include <juce_core/juce_core.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

using namespace HostsTest;

namespace {

class JalvHostTest : public RealHostFixture
{
protected:
    /// jalv on the built bundle with the console commands (see
    /// run-jalv.sh), plus iArguments before the plug-in's URI.
    sHostRun jalv(const std::vector<std::string>& iCommands, const std::vector<std::string>& iArguments = {})
    {
        std::ofstream(fDir.file("commands.txt")) << [&] {
            std::string text;
            for (const std::string& command : iCommands)
                text += command + "\n";
            return text;
        }();
        std::vector<std::string> arguments = {PEVREL_HOSTS_SOURCE_DIR "/jalv/run-jalv.sh",
                                              "pevrel-test-" + std::to_string(::getpid()), fDir.file("commands.txt"),
                                              "-n", "tintora"};
        arguments.insert(arguments.end(), iArguments.begin(), iArguments.end());
        arguments.push_back(PEVREL_LV2_URI);
        return runHost(arguments, 60);
    }

    /// The last value jalv's "controls" printed for each control symbol.
    static std::map<std::string, double> controlsIn(const std::string& iOutput)
    {
        std::map<std::string, double> controls;
        std::istringstream lines(iOutput);
        for (std::string line; std::getline(lines, line);)
        {
            // jalv prompts with "> " on the same line.
            while (line.rfind("> ", 0) == 0)
                line.erase(0, 2);
            const std::size_t equals = line.find(" = ");
            if (equals != std::string::npos && line.find(' ') == equals)
                controls[line.substr(0, equals)] = std::strtod(line.c_str() + equals + 3, nullptr);
        }
        return controls;
    }

    /// jalv names a parameter by the symbol lilv makes of its URI (the
    /// text after the last "/", punctuation as "_"): the one ending in the
    /// parameter's name.
    static std::string symbolFor(const std::map<std::string, double>& iControls, const std::string& iName)
    {
        for (const auto& [symbol, value] : iControls)
            if (symbol == iName ||
                (symbol.size() > iName.size() && symbol.compare(symbol.size() - iName.size(), iName.size(), iName) == 0 &&
                 symbol[symbol.size() - iName.size() - 1] == '_'))
                return symbol;
        return {};
    }

    /// An LV2 state folder holding iChunk the way the plug-in stores its
    /// state: one string property, the chunk in JUCE's base-64 form.
    void writeStateFolder(const std::string& iFolder, const juce::MemoryBlock& iChunk)
    {
        const std::string prefixes = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                     "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                     "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                     "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n";
        fDir.write(iFolder + "/manifest.ttl", prefixes + "<state.ttl> a pset:Preset ;\n\tlv2:appliesTo <" PEVREL_LV2_URI
                                                         "> ;\n\trdfs:seeAlso <state.ttl> .\n");
        fDir.write(iFolder + "/state.ttl", prefixes + "<> a pset:Preset ;\n\tlv2:appliesTo <" PEVREL_LV2_URI
                                                      "> ;\n\tstate:state [\n\t\t<" PEVREL_LV2_URI
                                                      ":StateString> \"" +
                                                          iChunk.toBase64Encoding().toStdString() + "\"\n\t] .\n");
    }
};

} // namespace

TEST_F(JalvHostTest, ShowsTheProductsParametersByNameWithTheirDefaultsAndTakesAValueByName)
{
    if (const std::string why = whyMissing({{"jalv", "jalv"}, {"jackd", "jackd2"}, {"jack_wait", "jackd2"}});
        !why.empty())
        GTEST_SKIP() << why;
    const sHostRun first = jalv({"sleep 1", "controls", "sleep 0.2"});
    ASSERT_EQ(first.fExit, 0) << first.describe();
    const std::map<std::string, double> defaults = controlsIn(first.fOut);
    for (const sDemoParam& param : demoHostParams())
    {
        SCOPED_TRACE(param.fName);
        const std::string symbol = symbolFor(defaults, param.fName);
        ASSERT_FALSE(symbol.empty()) << "jalv shows no control named " << param.fName << "\n" << first.describe();
        EXPECT_NEAR(defaults.at(symbol), param.fDefault, 1e-6);
    }

    const std::string symbol = symbolFor(defaults, "TapeDrive");
    const sHostRun second = jalv({"sleep 1", symbol + " = 0.8125", "sleep 0.5", "controls", "sleep 0.2"});
    ASSERT_EQ(second.fExit, 0) << second.describe();
    const std::map<std::string, double> changed = controlsIn(second.fOut);
    ASSERT_EQ(changed.count(symbol), 1u) << second.describe();
    EXPECT_NEAR(changed.at(symbol), 0.8125, 1e-6) << second.describe();
}

TEST_F(JalvHostTest, ShowsTheValuesOfAStateItLoads)
{
    if (const std::string why = whyMissing({{"jalv", "jalv"}, {"jackd", "jackd2"}, {"jack_wait", "jackd2"}});
        !why.empty())
        GTEST_SKIP() << why;
    // The state as the plug-in itself saves it, made by pevrel-render.
    const std::vector<std::pair<std::string, double>> settings = {
        {"Shaper_Sustain", 0.125}, {"CompThreshold", 0.3125}, {"Verb_RoomSize", 0.9375}, {"Mix", 0.5}};
    RenderHost::sAudio input = RenderHost::makeDemoLoop(48000.0, 1);
    for (auto& channel : input.fChannels)
        channel.resize(4800);
    RenderHost::writeWavFile(fDir.file("in.wav"), input, RenderHost::eOutputFormat::Float32);
    std::vector<std::string> render = {PEVREL_RENDER_TOOL, "--quiet", "--tail", "0", "--save-state", fDir.file("state.bin")};
    for (const auto& [name, value] : settings)
        render.insert(render.end(), {"--param", nameEqualsValue(name, value)});
    render.insert(render.end(), {fDir.file("in.wav"), fDir.file("out.wav")});
    const sHostRun saved = runHost(render, 60);
    ASSERT_EQ(saved.fExit, 0) << saved.describe();
    const std::string chunk = PevrelTest::readFileBytes(fDir.file("state.bin"));
    ASSERT_FALSE(chunk.empty());
    writeStateFolder("state", juce::MemoryBlock(chunk.data(), chunk.size()));

    const sHostRun loaded = jalv({"sleep 1", "controls", "sleep 0.2"}, {"-l", fDir.file("state")});
    ASSERT_EQ(loaded.fExit, 0) << loaded.describe();
    const std::map<std::string, double> controls = controlsIn(loaded.fOut);
    for (const auto& [name, value] : settings)
    {
        SCOPED_TRACE(name);
        const std::string symbol = symbolFor(controls, name);
        ASSERT_FALSE(symbol.empty()) << "jalv shows no control named " << name << "\n" << loaded.describe();
        EXPECT_NEAR(controls.at(symbol), value, 1e-6) << loaded.describe();
    }
}
