/*
 * Starts programs through posix_spawn and splits parameter texts into the argument vectors such a
 * start takes. A start builds a null-terminated pointer array over the caller's strings, spawns
 * with its own signal settings, then leaves the child to a detached thread that collects its exit
 * status. The splitter is a single pass over the text with two flags and shares no state with the
 * launcher.
 */
#include "Resources/Platform/ProgramLauncher.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

int cPosixProgramLauncher::start(const std::vector<std::string>& iArguments, bool iSearchPath)
{
    if (iArguments.empty() || iArguments[0].empty())
        return EINVAL;
    // The pointers lead into iArguments, which outlives the spawn call; posix_spawn does not write
    // to the strings, so the const_cast holds.
    std::vector<char*> argv;
    argv.reserve(iArguments.size() + 1);
    for (const std::string& argument : iArguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0)
        return ENOMEM;
    // The started program must not share our process group's signals (a host
    // stopping its group would take the program along) nor our signal mask.
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attributes, &empty);
    posix_spawnattr_setpgroup(&attributes, 0);
    // The mask and the group set above count only when their flags are set here.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    pid_t child = 0;
    const int error = iSearchPath ? ::posix_spawnp(&child, argv[0], nullptr, &attributes, argv.data(), environ)
                                  : ::posix_spawn(&child, argv[0], nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        return error;
    // Takes child by value because start returns while the thread still waits; a signal that
    // interrupts waitpid only repeats the wait.
    std::thread([child] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
        {
        }
    }).detach();
    return 0;
}

std::vector<std::string> splitParameters(const std::string& iParameters)
{
    std::vector<std::string> out;
    std::string current;
    // Kept apart from current being empty, so that "" yields an empty argument while a run of
    // blanks yields none.
    bool inArgument = false;
    bool quoted = false;
    for (size_t i = 0; i < iParameters.size(); ++i)
    {
        const char c = iParameters[i];
        if (quoted)
        {
            if (c == '"')
            {
                // A doubled quote adds one quote and skips its twin: "x""y" gives x"y.
                if (i + 1 < iParameters.size() && iParameters[i + 1] == '"')
                {
                    current += '"';
                    ++i;
                }
                else
                    quoted = false;
            }
            else
                current += c;
        }
        else if (c == ' ' || c == '\t')
        {
            if (inArgument)
                out.push_back(std::move(current));
            current.clear();
            inArgument = false;
        }
        else if (c == '"')
        {
            quoted = true;
            inArgument = true;
        }
        else
        {
            current += c;
            inArgument = true;
        }
    }
    // The last argument has no separator after it; an unclosed quote also ends here, with its
    // blanks kept.
    if (inArgument)
        out.push_back(std::move(current));
    return out;
}
