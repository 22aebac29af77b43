// Runs JUCE's LV2 description program over the product the bundle ships
// with. The description (parameters, editor) is what the plug-in reports
// after booting a product, and at build time no product is installed: the
// program boots the repository's demo product in a throw-away root
// (PEVREL_ROOT, whatever the environment says), so the bundle describes the
// same 11 parameters and editor every time and on every machine. It runs
// with no display: an alert during that boot must be traced, not shown as a
// dialog that would stop the build.
//
// JUCE 7's Turtle templates break three LV2 rules that lv2_validate checks;
// the written files are mended here: the plug-in carries doap:maintainer and
// doap:release, which belong to a doap:Project, so it is declared one too;
// the UI lists ui:noUserResize (a feature) as extension data and
// opts:interface (extension data) as an optional feature, so each is left
// only in the list it belongs to. The maintainer's foaf:mbox is written as the
// bare address, a relative URI that hosts resolve against the bundle (lilv
// shows "file:///…/QM70Tintora.lv2/plugins@…"), so it is made a mailto: URI.
// JUCE declares an effect only an lv2:Plugin, so lilv (and with it Ardour's
// tag column) names its class by the doap:Project above, whose schema's
// label reads "Prijekt"; a colour effect built on a transient shaper, a
// compressor and a limiter is declared an lv2:DynamicsPlugin as well.
//
// Two more are this product's. No product takes the host's MIDI or sends it
// any, and a host splits its cycle at an automation point only for a
// plug-in without a MIDI input (Ardour 7 runs one with a MIDI input in
// whole cycles, its automation read once per cycle: a point then lands up
// to a cycle late); so neither atom port offers midi:MidiEvent (a host
// would make a MIDI port for the output that never carries a note). And
// JUCE declares a parameter of two steps
// (a switch) an enumeration of two unnamed scale points, its legacy
// parameters having no text for them (and lv2:portProperty, which belongs
// to ports); a host draws and automates a parameter as a switch when its
// values are booleans (Ardour reads a property's switch from its range), so
// a switch is declared atom:Bool. An enumeration of more points is left
// continuous, as JUCE would name none of its points.
//
// A template that reads otherwise is left as it is, with a note.
#include "RenderHost/ProductRoot.h"
#include "RenderHost/RenderOptions.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

int juceLv2DumpMain(int iArgc, const char** iArgv);

namespace {

std::string readText(const std::filesystem::path& iPath)
{
    std::ifstream in(iPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writeText(const std::filesystem::path& iPath, const std::string& iText)
{
    std::ofstream out(iPath, std::ios::binary | std::ios::trunc);
    out << iText;
    return static_cast<bool>(out.flush());
}

/// Removes iLine from the first occurrence of iBlock in the file; false when
/// the file cannot be written.
bool removeFromBlock(const std::filesystem::path& iPath, const std::string& iBlock, const std::string& iLine)
{
    std::string text = readText(iPath);
    const std::size_t block = text.find(iBlock);
    const std::size_t line = block == std::string::npos ? block : iBlock.find(iLine);
    if (line == std::string::npos)
    {
        std::fprintf(stderr, "juce_lv2_helper: %s reads otherwise, left as it is\n", iPath.filename().c_str());
        return true;
    }
    text.erase(block + line, iLine.size());
    return writeText(iPath, text);
}

/// The text with "mailto:" put before the address of its first foaf:mbox
/// when that address has no scheme; unchanged otherwise.
std::string withMailtoMbox(std::string iText)
{
    const std::string mbox = "foaf:mbox <";
    const std::size_t found = iText.find(mbox);
    if (found == std::string::npos)
    {
        std::fprintf(stderr, "juce_lv2_helper: dsp.ttl names no foaf:mbox, left as it is\n");
        return iText;
    }
    const std::size_t address = found + mbox.size();
    const std::size_t end = iText.find('>', address);
    if (end != std::string::npos && iText.substr(address, end - address).find(':') == std::string::npos)
        iText.insert(address, "mailto:");
    return iText;
}

/// The text with lv2:DynamicsPlugin beside the lv2:Plugin class in the
/// plug-in's own block (up to the next blank line); unchanged when that
/// block reads otherwise.
std::string withDynamicsClass(std::string iText)
{
    const std::string subject = "\n<" PEVREL_DESCRIBE_URI ">\n";
    const std::string plain = "\n\ta lv2:Plugin";
    const std::size_t block = iText.find(subject);
    const std::size_t end = block == std::string::npos ? block : iText.find("\n\n", block + 1);
    const std::size_t found = block == std::string::npos ? block : iText.find(plain + " ;\n", block);
    if (found == std::string::npos || found > end)
    {
        std::fprintf(stderr, "juce_lv2_helper: dsp.ttl declares the plug-in otherwise, its class left as it is\n");
        return iText;
    }
    iText.insert(found + plain.size(), " , lv2:DynamicsPlugin");
    return iText;
}

/// The text without midi:MidiEvent among what the plug-in's atom port of
/// iDirection ("Input" or "Output") supports; unchanged when that port
/// reads otherwise.
std::string withoutMidi(std::string iText, const std::string& iDirection)
{
    const std::string port = "\t\ta lv2:" + iDirection + "Port , atom:AtomPort ;\n";
    const std::string midi = "\t\t\tmidi:MidiEvent ,\n";
    const std::size_t block = iText.find(port);
    const std::size_t end = block == std::string::npos ? block : iText.find("\t]", block);
    const std::size_t found = block == std::string::npos ? block : iText.find(midi, block);
    if (found == std::string::npos || found > end)
    {
        std::fprintf(stderr, "juce_lv2_helper: dsp.ttl declares the atom %s otherwise, its MIDI left as it is\n",
                     iDirection.c_str());
        return iText;
    }
    iText.erase(found, midi.size());
    return iText;
}

/// A parameter's enumeration as JUCE writes it, from its property line to
/// the end of its statement, with the number of its scale points and
/// whether they are the two ends 0 and 1.
struct sEnumeration
{
    std::size_t fAt = std::string::npos;
    std::size_t fEnd = std::string::npos;
    int fPoints = 0;
    bool fEnds = false;
};

sEnumeration nextEnumeration(const std::string& iText, std::size_t iFrom)
{
    sEnumeration found;
    const std::string head = "\t ;\n\tlv2:portProperty lv2:enumeration ;\n\tlv2:scalePoint ";
    found.fAt = iText.find(head, iFrom);
    if (found.fAt == std::string::npos)
        return found;
    found.fEnd = iText.find("\t] .\n", found.fAt);
    if (found.fEnd == std::string::npos)
        return sEnumeration();
    found.fEnd += 3;
    const std::string points = iText.substr(found.fAt, found.fEnd - found.fAt);
    for (std::size_t at = points.find("rdf:value "); at != std::string::npos; at = points.find("rdf:value ", at + 1))
        ++found.fPoints;
    found.fEnds = found.fPoints == 2 && points.find("rdf:value 0 ;") != std::string::npos &&
                  points.find("rdf:value 1 ;") != std::string::npos;
    return found;
}

/// The text with each two-point enumeration of the ends declared a switch
/// (a boolean), and every enumeration JUCE wrote (its points unnamed) left
/// out.
std::string withSwitchesToggled(std::string iText)
{
    const std::string number = "\trdfs:range atom:Float ;\n";
    for (sEnumeration e = nextEnumeration(iText, 0); e.fAt != std::string::npos; e = nextEnumeration(iText, e.fAt))
    {
        iText.replace(e.fAt, e.fEnd - e.fAt, " ");
        const std::size_t parameter = iText.rfind("\ta lv2:Parameter ;\n", e.fAt);
        const std::size_t range = iText.rfind(number, e.fAt);
        if (e.fEnds && parameter != std::string::npos && range != std::string::npos && range > parameter)
            iText.replace(range, number.size(), "\trdfs:range atom:Bool ;\n");
    }
    return iText;
}

bool mendDescription(const std::filesystem::path& iBundle)
{
    const std::filesystem::path dsp = iBundle / "dsp.ttl";
    const std::string project = "\n<" PEVREL_DESCRIBE_URI ">\n\ta doap:Project .\n";
    const std::string text = readText(dsp);
    std::string mended = withSwitchesToggled(
        withoutMidi(withoutMidi(withDynamicsClass(withMailtoMbox(text)), "Input"), "Output"));
    if (mended.find(project) == std::string::npos)
        mended += project;
    if (mended != text && !writeText(dsp, mended))
        return false;
    const std::filesystem::path ui = iBundle / "ui.ttl";
    if (!std::filesystem::exists(ui))
        return true;
    return removeFromBlock(ui,
                           "\tlv2:extensionData\n\t\tui:idleInterface ,\n\t\topts:interface ,\n\t\tui:noUserResize ,\n"
                           "\t\tui:resize ;\n",
                           "\t\tui:noUserResize ,\n") &&
           removeFromBlock(ui, "\tlv2:optionalFeature\n\t\tui:noUserResize ,\n\t\topts:interface ,\n\t\topts:options ;\n",
                           "\t\topts:interface ,\n");
}

} // namespace

int main(int iArgc, const char** iArgv)
{
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    try
    {
        const RenderHost::cProductRoot root(PEVREL_DESCRIBE_PRODUCT, PEVREL_DESCRIBE_MANUFACTURER, PEVREL_DESCRIBE_NAME);
        const int result = juceLv2DumpMain(iArgc, iArgv);
        if (result != 0 || iArgc < 2)
            return result;
        if (!mendDescription(std::filesystem::path(iArgv[1]).parent_path()))
        {
            std::fprintf(stderr, "juce_lv2_helper: cannot write the description beside %s\n", iArgv[1]);
            return 1;
        }
        return 0;
    }
    catch (const RenderHost::xRenderError& e)
    {
        std::fprintf(stderr, "juce_lv2_helper: %s\n", e.what());
        return 1;
    }
}
