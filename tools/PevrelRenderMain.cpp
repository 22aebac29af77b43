// pevrel-render: renders an audio file through the plug-in as a host does
// (see RenderHost/RenderSession.h), or writes the demo input. Exit 0 on
// success, 1 on a failure (message on stderr), 2 on a bad command line; an
// interrupted run ends by its signal (RenderHost/InterruptCleanup.h).
#include "RenderHost/DemoInput.h"
#include "RenderHost/InterruptCleanup.h"
#include "RenderHost/Messages.h"
#include "RenderHost/RenderSession.h"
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

} // namespace

int main(int argc, char** argv)
{
    using namespace RenderHost;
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
        std::fputs(usageText(), stdout);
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
                std::printf("wrote the demo input %s\n", shownText(options.fOutput, "").c_str());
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
            std::printf("wrote %s\n", shownText(options.fOutput, "").c_str());
            if (!options.fSnapshot.empty())
                std::printf("wrote the editor picture %s\n", shownText(options.fSnapshot, "").c_str());
            std::fputs(formatSummary(summary).c_str(), stdout);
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
        printError(e.what());
        if (isInterrupted())
            endInterrupted();
        std::_Exit(1);
    }
}
