/*
 * Starts the running test binary again as a child process and offers the two waits a parent needs:
 * for the child's end and for a file to appear. The child's environment is a filtered copy of the
 * parent's plus the given variables, built completely before the spawn.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace PevrelTest {

pid_t spawnTestChild(const std::string& iFilter, const std::string& iVariable, const std::string& iValue)
{
    return spawnTestChild(iFilter, {{iVariable, iValue}});
}

pid_t spawnTestChild(const std::string& iFilter, const std::vector<std::pair<std::string, std::string>>& iVariables)
{
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable)
    {
        // A parent run as one shard of its program would hand the child its
        // shard, and the child's one test would most likely not be in it.
        const std::string_view text(*variable);
        if (text.starts_with("GTEST_SHARD_INDEX=") || text.starts_with("GTEST_TOTAL_SHARDS="))
            continue;
        environment.emplace_back(text);
    }
    for (const auto& [name, value] : iVariables)
        environment.push_back(name + "=" + value);
    // Pointers are taken only once the list of strings is complete, since adding another could
    // move them.
    std::vector<char*> envp;
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    // The null pointer marks the end of the list for posix_spawn.
    envp.push_back(nullptr);
    std::string program = "/proc/self/exe";
    std::string filter = "--gtest_filter=" + iFilter;
    char* argv[] = {program.data(), filter.data(), nullptr};
    pid_t child = 0;
    if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        return -1;
    return child;
}

int waitForChild(pid_t iChild)
{
    int status = 0;
    // A signal can interrupt the wait before the child has ended, so it is started again.
    while (::waitpid(iChild, &status, 0) < 0 && errno == EINTR)
    {
    }
    return status;
}

bool waitForFile(const std::string& iPath, int iTimeoutMs)
{
    for (int waited = 0; waited < iTimeoutMs; waited += 10)
    {
        if (std::filesystem::exists(iPath))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A last look catches a file that appeared during the final sleep, and gives a timeout of 0
    // its one check.
    return std::filesystem::exists(iPath);
}

} // namespace PevrelTest
