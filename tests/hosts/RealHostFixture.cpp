#include "RealHostFixture.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace HostsTest {

std::string sHostRun::describe() const
{
    std::string what;
    if (fStalled)
        what = "hung: its processes used no CPU time, or (offline) were seldom at work, for the stall limit";
    else if (fSpun)
        what = "hung: its processes spun past the CPU time limit";
    else if (fExit == 124)
        what = "timed out after " + std::to_string(kHostWallCapSeconds) + " s";
    else if (fExit > 128)
        what = "crashed with signal " + std::to_string(fExit - 128) + " (" + sigabbrev_np(fExit - 128) + ")";
    else
        what = "exit " + std::to_string(fExit);
    return what + "\n--- standard output ---\n" + fOut + "\n--- standard error ---\n" + fErr;
}

namespace {

/// How often a host's threads are looked at.
constexpr int kPollsPerSecond = 10;

/// CPU time (clock ticks) the processes of group iGroup and the children
/// they waited for used so far; its processes into oMembers.
long long groupCpuTicks(pid_t iGroup, std::vector<pid_t>& oMembers)
{
    oMembers.clear();
    long long ticks = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc"))
    {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        // The command name stands in parentheses and may hold anything.
        const std::size_t end = text.rfind(')');
        if (end == std::string::npos)
            continue;
        std::istringstream fields(text.substr(end + 2));
        std::string field;
        long long pgrp = 0;
        long long utime = 0;
        long long stime = 0;
        // state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime cutime
        // cstime
        fields >> field >> field >> pgrp;
        for (int i = 0; i < 8; ++i)
            fields >> field;
        long long childrenUtime = 0;
        long long childrenStime = 0;
        fields >> utime >> stime >> childrenUtime >> childrenStime;
        // With the children it waited for: a short-lived one's time is its
        // parent's once it ended.
        if (fields && pgrp == iGroup)
        {
            ticks += utime + stime + childrenUtime + childrenStime;
            oMembers.push_back(static_cast<pid_t>(std::stoll(name)));
        }
    }
    return ticks;
}

/// Whether a thread of iMembers is running, waiting to run, or waiting on
/// a disk now: one that works is so nearly always, a busy machine making it
/// wait or not; one that hangs only while a thread wakes to poll.
bool anyThreadAtWork(const std::vector<pid_t>& iMembers)
{
    for (const pid_t member : iMembers)
    {
        std::error_code error;
        for (const auto& task :
             std::filesystem::directory_iterator("/proc/" + std::to_string(member) + "/task", error))
        {
            std::ifstream stat(task.path() / "stat");
            std::string text;
            std::getline(stat, text);
            const std::size_t end = text.rfind(')');
            if (end != std::string::npos && end + 2 < text.size() && (text[end + 2] == 'R' || text[end + 2] == 'D'))
                return true;
        }
    }
    return false;
}

} // namespace

std::vector<sDemoParam> demoHostParams()
{
    // Columns: SymbolName, Default, Type, HostTextStyle, Set_HostExposed, …
    std::ifstream file(std::string(PEVREL_DEMO_PRODUCT) + "/Params.csv");
    std::vector<sDemoParam> params;
    std::string line;
    std::getline(file, line);
    while (std::getline(file, line))
    {
        std::vector<std::string> cells;
        std::stringstream row(line);
        for (std::string cell; std::getline(row, cell, ',');)
            cells.push_back(cell);
        if (cells.size() > 4 && cells[4] == "x")
            params.push_back({cells[0], std::stod(cells[1])});
    }
    return params;
}

std::string nameEqualsValue(const std::string& iName, double iValue)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.17g", iValue);
    return iName + "=" + text;
}

std::string findProgram(const std::string& iName)
{
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');)
    {
        const std::string candidate = folder + "/" + iName;
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

void RealHostFixture::SetUp()
{
    namespace fs = std::filesystem;
    fs::create_directories(fDir.path() / "home/.lv2");
    fs::create_directories(fDir.path() / "home/.vst3");
    fs::create_directory_symlink(PEVREL_LV2_BUNDLE, lv2Bundle());
    fs::create_directory_symlink(fs::canonical(PEVREL_VST3_BUNDLE), vst3Bundle());
    const fs::path product = fDir.path() / "root/data/VYR Audio/QM-70 Tintora";
    fs::create_directories(product);
    fs::create_directory_symlink(PEVREL_DEMO_PRODUCT, product / "App");
}

std::string RealHostFixture::whyMissing(const std::vector<std::pair<std::string, std::string>>& iPrograms)
{
    for (const auto& [program, package] : iPrograms)
        if (findProgram(program).empty())
            return program + " is not installed (Debian package " + package + "; scripts/install-deps.sh installs it)";
    return {};
}

sHostRun RealHostFixture::runHost(const std::vector<std::string>& iArguments, int iStallSeconds,
                                  const std::map<std::string, std::string>& iExtra, const std::string& iInput,
                                  int iCpuLimitSeconds, bool iOffline)
{
    std::map<std::string, std::string> variables = {
        {"HOME", home()},
        {"PEVREL_ROOT", fDir.file("root")},
        {"LV2_PATH", fDir.file("home/.lv2") + ":/usr/lib/lv2"},
        {"LANG", "C.UTF-8"},
    };
    for (const char* inherited : {"PATH", "TMPDIR"})
        if (const char* value = std::getenv(inherited))
            variables[inherited] = value;
    for (const auto& [name, value] : iExtra)
        variables[name] = value;
    std::vector<std::string> environment;
    for (const auto& [name, value] : variables)
        environment.push_back(name + "=" + value);
    std::vector<std::string> arguments = {"timeout", "-k", "5", std::to_string(kHostWallCapSeconds)};
    arguments.insert(arguments.end(), iArguments.begin(), iArguments.end());

    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    const std::string out = fDir.file("host-stdout.txt");
    const std::string err = fDir.file("host-stderr.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, iInput.empty() ? "/dev/null" : iInput.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A host starts as from a shell: no signal blocked or ignored, whatever
    // this test process inherited or set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // A group of its own (timeout's command runs in it too), whose CPU time
    // tells a host that works from one that hangs.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    pid_t child = 0;
    const int spawned = ::posix_spawnp(&child, "timeout", &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    sHostRun result;
    if (spawned != 0)
    {
        result.fErr = std::string("cannot start timeout: ") + std::strerror(spawned);
        return result;
    }
    int status = 0;
    long long ticks = -1;
    int idle = 0;
    std::vector<pid_t> members;
    // Of each of the last iStallSeconds seconds, the tenths at which a
    // thread of the host was at work.
    std::vector<int> atWork(static_cast<std::size_t>(std::max(iStallSeconds, 1)), kPollsPerSecond);
    int atWorkThisSecond = 0;
    int atWorkInWindow = kPollsPerSecond * static_cast<int>(atWork.size());
    for (int poll = 1;; ++poll)
    {
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child || (ended < 0 && errno != EINTR))
            break;
        ::usleep(1000000 / kPollsPerSecond);
        if (anyThreadAtWork(members))
            ++atWorkThisSecond;
        if (poll % kPollsPerSecond != 0)
            continue;
        // Once a second: a second without a tick of CPU time is a second
        // idle. An offline host whose threads wait on each other for good
        // while one wakes to poll ticks on; it counts as stalled when its
        // threads were at work at fewer than a quarter of the moments of the
        // stall limit (one that works, well over half; a real-time host on a
        // busy machine can sit near a quarter, so it is not judged so).
        const long long now = groupCpuTicks(child, members);
        // A second in which the host took a fifth of a processor's time
        // was one at work, whatever its threads were doing when looked at
        // (a child too short-lived to be looked at did the work).
        if (ticks >= 0 && now - ticks >= ::sysconf(_SC_CLK_TCK) / 5)
            atWorkThisSecond = kPollsPerSecond;
        idle = now == ticks ? idle + 1 : 0;
        ticks = now;
        int& oldest = atWork[static_cast<std::size_t>(poll / kPollsPerSecond) % atWork.size()];
        atWorkInWindow += atWorkThisSecond - oldest;
        oldest = atWorkThisSecond;
        atWorkThisSecond = 0;
        const bool seldomAtWork = iOffline && 4 * atWorkInWindow < kPollsPerSecond * static_cast<int>(atWork.size());
        result.fSpun = iCpuLimitSeconds > 0 && now > static_cast<long long>(iCpuLimitSeconds) * ::sysconf(_SC_CLK_TCK);
        if (idle >= iStallSeconds || seldomAtWork || result.fSpun)
        {
            ::kill(-child, SIGKILL);
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
            {
            }
            result.fStalled = !result.fSpun;
            break;
        }
    }
    result.fExit = result.fStalled || result.fSpun ? 124
                   : WIFEXITED(status)   ? WEXITSTATUS(status)
                   : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                         : -1;
    result.fOut = PevrelTest::readFileBytes(out);
    result.fErr = PevrelTest::readFileBytes(err);
    return result;
}

} // namespace HostsTest
