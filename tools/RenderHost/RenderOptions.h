#pragma once
// The command line of pevrel-render: what to render, through which plug-in
// library and product, and how. Parsing only: nothing here touches a file.
//
// Threads: the tool's main thread.
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace RenderHost {

/// Every failure the tool reports to its user: the message is printed as is
/// (after "pevrel-render: ") and the tool exits with a non-zero code.
class xRenderError : public std::runtime_error
{
public:
    explicit xRenderError(const std::string& iMessage) : std::runtime_error(iMessage) {}
};

enum class eOutputFormat
{
    Int24,
    Float32
};

/// One "--param Name=value": the host parameter's name and its host value
/// (0 to 1).
struct sParamSetting
{
    std::string fName;
    float fValue = 0.0f;
};

struct sRenderOptions
{
    std::string fInput;
    std::string fOutput;
    /// The plug-in library (empty: the one the build made).
    std::string fPlugin;
    /// The product folder booted as domain "app" (empty: the demo product).
    std::string fProduct;
    std::vector<sParamSetting> fParams;
    std::string fLoadState;
    /// A preset text applied after the state, before the --param settings.
    std::string fPreset;
    std::string fSaveState;
    std::string fSnapshot;
    int fBlockSize = 512;
    /// Seconds rendered after the input's end.
    double fTailSeconds = 2.0;
    eOutputFormat fFormat = eOutputFormat::Int24;
    /// Writes a synthesised drum-and-tone loop to fOutput instead of rendering.
    bool fMakeDemoInput = false;
    bool fQuiet = false;
    /// Passes the plug-in's console lines through to stderr.
    bool fVerbose = false;
    /// Keeps the throw-away product root (plug-in log and console) and names it.
    bool fKeepRoot = false;
    bool fHelp = false;
    /// What the command line was taken as where it differs from what was
    /// typed, for the user to hear as warnings before the run.
    std::vector<std::string> fNotes;
};

/// The usage text printed by --help.
const char* usageText();

/// Parses argv[1..]; throws xRenderError naming the offending argument
/// ("unknown option --x", "--block needs a whole number from 1 to 65536, not
/// \"0\"", "--param needs Name=value with a value from 0 to 1, not \"x\"").
/// Blanks around a --param's name and value are left out, with a note
/// (fNotes) "--param \"Mix= 0.5\" is taken as \"Mix=0.5\": the blanks around
/// the name and the value are left out".
sRenderOptions parseRenderArguments(const std::vector<std::string>& iArguments);

} // namespace RenderHost
