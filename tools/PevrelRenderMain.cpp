// pevrel-render: renders an audio file through the plug-in as a host does
// (see RenderHost/RenderSession.h), or writes the demo input. Exit 0 on
// success, 1 on a failure (message on stderr; a result that cannot be printed
// on stdout is one, though the files it names are written and stay), 2 on a
// bad command line; an interrupted run ends by its signal
// (RenderHost/InterruptCleanup.h).
#include "RenderHost/DemoInput.h"
#include "RenderHost/InterruptCleanup.h"
#include "RenderHost/Messages.h"
#include "RenderHost/RenderSession.h"
#include "RenderHost/StandardDescriptors.h"
#if defined(PEVREL_RENDER_INTERRUPT_TESTS)
#include "InterruptPoints.h"
#endif

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

/// A progress bar on stderr, redrawn in place; only on a terminal.
void drawProgress(double iFraction)
{
    constexpr int kWidth = 40;
    const int filled = static_cast<int>(iFraction * kWidth + 0.5);
    std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                 std::string(static_cast<std::size_t>(kWidth - filled), ' ').c_str(), static_cast<int>(iFraction * 100.0 + 0.5));
    if (iFraction >= 1.0)
        std::fputc('\n', stderr);
    std::fflush(stderr);
}

/// Prints the result of a run whose files are in place. One that cannot be
/// printed fails the run all the same, but the files are whole and stay:
/// losing a render for want of its summary would be worse. The message
/// names them, "... (written all the same: \"A\" and \"B\")".
void printResultOfWritten(const std::string& iText)
{
    try
    {
        RenderHost::printResult(iText);
    }
    catch (const RenderHost::xRenderError& e)
    {
        const std::string written = RenderHost::writtenFiles();
        if (written.empty())
            throw;
        throw RenderHost::xRenderError(std::string(e.what()) + " (written all the same: " + written + ")");
    }
}

} // namespace

int main(int argc, char** argv)
{
    using namespace RenderHost;
    // Before anything opens a file, which would take a closed one's number.
    try
    {
        openClosedStandardDescriptors();
    }
    catch (const xRenderError& e)
    {
        printError(e.what());
        return 1;
    }
    // Before any thread exists: every later one inherits the blocked signals.
    installInterruptCleanup();
#if defined(PEVREL_RENDER_INTERRUPT_TESTS)
    // The interrupt tests' build: signals at named moments, a short grace.
    armInterruptPointsFromEnvironment();
#endif
    sRenderOptions options;
    try
    {
        options = parseRenderArguments(std::vector<std::string>(argv + 1, argv + argc));
    }
    catch (const xRenderError& e)
    {
        printError(e.what());
        std::fputs(usageText(), stderr);
        return 2;
    }
    if (options.fHelp)
    {
        try
        {
            printResult(usageText());
        }
        catch (const xRenderError& e)
        {
            printError(e.what());
            return 1;
        }
        return 0;
    }
    try
    {
        for (const std::string& note : options.fNotes)
            printWarning(note);
        if (options.fMakeDemoInput)
        {
            writeWavFile(options.fOutput, makeDemoLoop(), options.fFormat);
            if (!options.fQuiet)
                printResultOfWritten(std::string("wrote the demo input ").append(shownText(options.fOutput, "")).append("\n"));
            return 0;
        }
        tProgress progress;
        if (!options.fQuiet && ::isatty(STDERR_FILENO))
            progress = drawProgress;
        const sRenderSummary summary = renderFile(options, PEVREL_RENDER_DEFAULT_PLUGIN, PEVREL_RENDER_DEFAULT_PRODUCT, progress);
        // Interrupted after the files were put in place: the message says so.
        throwIfInterrupted();
        if (!options.fQuiet)
        {
            // The names as typed may hold bytes a terminal acts on, and be long.
            // Appended: GCC 12's -Wrestrict misreads "literal" + std::string at -O3.
            std::string result = std::string("wrote ").append(shownText(options.fOutput, "")).append("\n");
            if (!options.fSnapshot.empty())
                result.append("wrote the editor picture ").append(shownText(options.fSnapshot, "")).append("\n");
            printResultOfWritten(result.append(formatSummary(summary)));
        }
        std::fflush(stdout);
        // The plug-in library stays loaded to the end; its static objects are
        // not ours to tear down in order.
        std::_Exit(0);
    }
    catch (const xInterrupted&)
    {
        endInterrupted();
    }
    catch (const std::exception& e)
    {
        // What went straight into a pipe or a device stays there.
        const std::string partly = partlyWrittenFiles();
        printError(partly.empty() ? std::string(e.what())
                                  : std::string(e.what()).append(" (written in part: ").append(partly).append(")"));
        if (isInterrupted())
            endInterrupted();
        std::_Exit(1);
    }
}
