/*
 * Turns the command-line arguments into an sRenderOptions, or throws xRenderError at the first
 * argument it can't accept. parseRenderArguments walks the list once; options with a value fetch
 * it through valueOf, which moves the shared index on, and numeric text goes through parseNumber
 * before its range is tested. Arguments that are not options are gathered in order and assigned to
 * input and output only after the loop, because --make-demo-input may come after the file name and
 * changes how many are needed.
 */
#include "RenderHost/RenderOptions.h"

#include "RenderHost/Messages.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace RenderHost {

namespace {

/// The value of an option that takes one, advancing ioIndex past it.
const std::string& valueOf(const std::vector<std::string>& iArguments, std::size_t& ioIndex)
{
    if (ioIndex + 1 >= iArguments.size())
        throw xRenderError(iArguments[ioIndex] + " needs a value");
    // The next argument is taken whatever it looks like, so "--preset --quiet" names a preset
    // "--quiet" and does not silence the run.
    return iArguments[++ioIndex];
}

/// A number written as it is, no blank before it (strtod would pass one).
bool parseNumber(const std::string& iText, double& oValue)
{
    // Empty text has to be refused here: strtod would stop at its start, which is also its end,
    // and it would pass as 0. The cast is needed because isspace is undefined for negative char
    // values.
    if (iText.empty() || std::isspace(static_cast<unsigned char>(iText[0])))
        return false;
    char* end = nullptr;
    // strtod sets errno on a range error but never clears it, so an older error would otherwise
    // refuse a good number.
    errno = 0;
    oValue = std::strtod(iText.c_str(), &end);
    // The end test refuses trailing text such as "0.5x"; isfinite refuses "inf" and "nan", which
    // strtod reads without an error. oValue may have been overwritten even when this returns
    // false.
    return errno == 0 && end == iText.c_str() + iText.size() && std::isfinite(oValue);
}

/// iText without the spaces and tabs around it.
std::string withoutBlanks(const std::string& iText)
{
    const std::size_t first = iText.find_first_not_of(" \t");
    // Text of blanks alone becomes empty; without this, substr would throw std::out_of_range for a
    // start of npos.
    if (first == std::string::npos)
        return {};
    return iText.substr(first, iText.find_last_not_of(" \t") - first + 1);
}

/// A shell user quotes "Mix = 0.5" as easily as "Mix=0.5" and means the
/// same: blanks around the name and the value are left out, as the
/// parameter table reads a blank before a number, and the user is told
/// (ioNotes), as the table tells of a blank after one.
sParamSetting parseParam(const std::string& iText, std::vector<std::string>& ioNotes)
{
    // The split is at the first "=", so a name can't contain one: "A=B=0.5" gives the value
    // "B=0.5", which is refused as a number.
    const std::size_t equals = iText.find('=');
    const std::string name = equals == std::string::npos ? std::string() : withoutBlanks(iText.substr(0, equals));
    const std::string valueText = equals == std::string::npos ? std::string() : withoutBlanks(iText.substr(equals + 1));
    double value = 0.0;
    // Text without "=" left both parts empty and fails on the name. NaN never reaches the range
    // test, which it would pass, since parseNumber refuses it.
    if (name.empty() || !parseNumber(valueText, value) || value < 0.0 || value > 1.0)
        throw xRenderError("--param needs Name=value with a value from 0 to 1, not " + quotedText(iText));
    // Trimming only shortens, so comparing lengths is enough to detect it: "Mix = 0.5" has 9
    // characters against 3 + 1 + 3 = 7 and gets a note, "Mix=0.5" has 7 and gets none.
    if (name.size() + 1 + valueText.size() != iText.size())
        ioNotes.push_back("--param " + quotedText(iText) + " is taken as " + quotedText(name + "=" + valueText) +
                          ": the blanks around the name and the value are left out");
    return {name, static_cast<float>(value)};
}

} // namespace

// The defaults quoted in the text (512 frames, 2 seconds, 24-bit) repeat the initialisers in
// sRenderOptions, so change both together.
const char* usageText()
{
    return "Usage: pevrel-render [options] IN.wav|IN.aiff OUT.wav\n"
           "       pevrel-render --make-demo-input OUT.wav\n"
           "Renders an audio file through the plug-in the way a host does.\n"
           "  --param Name=value   set a host parameter (host value 0 to 1); repeatable\n"
           "  --load-state FILE    load a state chunk before the parameters\n"
           "  --save-state FILE    save the state chunk after the parameters\n"
           "  --preset FILE.csv    apply a preset (Name,\"value\" rows) before the parameters\n"
           "  --block N            host block size in frames (default 512)\n"
           "  --tail SECONDS       rendered after the input's end (default 2)\n"
           "  --float              write 32-bit float samples (default 24-bit)\n"
           "  --snapshot FILE.png  draw the editor headless into a PNG\n"
           "  --plugin LIB.so      the plug-in library (default: the one built)\n"
           "  --product DIR        the product folder (default: the demo product)\n"
           "  --quiet              no progress bar and no summary\n"
           "  --verbose            pass the plug-in's console lines to stderr\n"
           "  --keep-root          keep the plug-in's folder tree (its log) and name it\n";
}

sRenderOptions parseRenderArguments(const std::vector<std::string>& iArguments)
{
    sRenderOptions options;
    std::vector<std::string> files;
    // valueOf leaves i on the value, and ++i then steps past it: for "--block 256 in.wav", i goes
    // from 0 to 1 inside the body and the next pass starts at 2.
    for (std::size_t i = 0; i < iArguments.size(); ++i)
    {
        const std::string& argument = iArguments[i];
        double number = 0.0;
        if (argument == "--help" || argument == "-h")
            options.fHelp = true;
        else if (argument == "--param")
            options.fParams.push_back(parseParam(valueOf(iArguments, i), options.fNotes));
        else if (argument == "--load-state")
            options.fLoadState = valueOf(iArguments, i);
        else if (argument == "--preset")
            options.fPreset = valueOf(iArguments, i);
        else if (argument == "--save-state")
            options.fSaveState = valueOf(iArguments, i);
        else if (argument == "--snapshot")
            options.fSnapshot = valueOf(iArguments, i);
        else if (argument == "--plugin")
            options.fPlugin = valueOf(iArguments, i);
        else if (argument == "--product")
            options.fProduct = valueOf(iArguments, i);
        else if (argument == "--block")
        {
            const std::string& text = valueOf(iArguments, i);
            // The range is tested before the cast to int, which is undefined for values int can't
            // hold. Comparing with floor refuses 256.5, while "1e3" passes as 1000.
            if (!parseNumber(text, number) || number < 1.0 || number > 65536.0 || number != std::floor(number))
                throw xRenderError("--block needs a whole number from 1 to 65536, not " + quotedText(text));
            options.fBlockSize = static_cast<int>(number);
        }
        else if (argument == "--tail")
        {
            const std::string& text = valueOf(iArguments, i);
            // Fractions are allowed, and 0 means no tail.
            if (!parseNumber(text, number) || number < 0.0 || number > 600.0)
                throw xRenderError("--tail needs seconds from 0 to 600, not " + quotedText(text));
            options.fTailSeconds = number;
        }
        else if (argument == "--float")
            options.fFormat = eOutputFormat::Float32;
        else if (argument == "--make-demo-input")
            options.fMakeDemoInput = true;
        else if (argument == "--quiet")
            options.fQuiet = true;
        else if (argument == "--verbose")
            options.fVerbose = true;
        else if (argument == "--keep-root")
            options.fKeepRoot = true;
        else if (argument.size() > 1 && argument[0] == '-')
            throw xRenderError("unknown option " + argument);
        else
            files.push_back(argument);
    }
    // Help needs no file names, so it returns before they are counted. A bad argument anywhere in
    // the list has already thrown by now, even after --help.
    if (options.fHelp)
        return options;
    const std::size_t wanted = options.fMakeDemoInput ? 1 : 2;
    if (files.size() != wanted)
        throw xRenderError(options.fMakeDemoInput ? "--make-demo-input needs one output file"
                                                  : "needs an input file and an output file");
    if (options.fMakeDemoInput)
        options.fOutput = files[0];
    else
    {
        // Position alone tells input from output: the first name is read, the second written.
        options.fInput = files[0];
        options.fOutput = files[1];
    }
    return options;
}

} // namespace RenderHost
