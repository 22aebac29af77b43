// Broadcasts between processes over the per-user datagram folder: a text
// reaches a second process (this test binary started again) and the sender
// itself; unsafe folders, dead sockets and oversized texts; the default
// transport opened with a process's first instance and closed, its socket
// removed, with the last.
#include "GUI/BroadcastTransport.h"

#include "../../support/ChildProcess.h"
#include "../../support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kChildFolderVariable = "PEVREL_BROADCAST_CHILD_FOLDER";
constexpr const char* kInstancesFolderVariable = "PEVREL_BROADCAST_INSTANCES_FOLDER";

using PevrelTest::waitForFile;

std::string readText(const std::string& iPath)
{
    std::ifstream in(iPath);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAtomically(const std::string& iPath, const std::string& iText)
{
    std::ofstream(iPath + ".tmp") << iText;
    std::filesystem::rename(iPath + ".tmp", iPath);
}

/// The first broadcast text to arrive within ten seconds; empty when none.
std::string awaitBroadcast()
{
    std::string text;
    for (int i = 0; i < 1000; ++i)
    {
        if (popBroadcastText(text))
            return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
}

void drainBroadcasts()
{
    std::string text;
    while (popBroadcastText(text))
    {
    }
}

/// The child's side: joins the folder named in the environment, says it is
/// ready and writes down the first text it receives. Without the variable it
/// is skipped: it checks nothing by itself.
TEST(BroadcastChild, Receive)
{
    const char* folder = std::getenv(kChildFolderVariable);
    if (folder == nullptr)
        GTEST_SKIP() << "the child's side of a test in another process; runs only with " << kChildFolderVariable;
    cPevrelBroadcastCallback listener;
    cUnixBroadcastTransport transport(std::string(folder) + "/bus");
    writeAtomically(std::string(folder) + "/child-ready", "ready");
    writeAtomically(std::string(folder) + "/child-got", awaitBroadcast());
}

/// The child's side of a process whose instances come and go over the
/// default transport in the runtime folder the parent gave: it writes down,
/// after each step, whether its own socket is there, then ends normally.
/// Without the variable it is skipped: it checks nothing by itself.
TEST(BroadcastChild, InstancesComeAndGo)
{
    const char* folder = std::getenv(kInstancesFolderVariable);
    if (folder == nullptr)
        GTEST_SKIP() << "the child's side of a test in another process; runs only with " << kInstancesFolderVariable;
    ::setenv("XDG_RUNTIME_DIR", folder, 1);
    const std::string own = defaultBroadcastFolder() + "/" + std::to_string(::getpid()) + ".sock";
    auto step = [&](std::string& ioSeen) { ioSeen += std::filesystem::exists(own) ? "open " : "none "; };
    std::string seen;
    installDefaultBroadcastTransport();
    step(seen);
    {
        auto first = std::make_unique<cPevrelBroadcastCallback>();
        step(seen);
        cPevrelBroadcastCallback second;
        first.reset();
        step(seen);
    }
    step(seen);
    {
        cPevrelBroadcastCallback again;
        step(seen);
    }
    writeAtomically(std::string(folder) + "/child-saw", seen);
}

class BroadcastTransport : public ::testing::Test
{
protected:
    std::string bus() const { return fDir.file("bus"); }

    PevrelTest::TempDir fDir;
};

TEST_F(BroadcastTransport, ATextReachesAnotherProcessAndTheSender)
{
    cPevrelBroadcastCallback listener;
    drainBroadcasts();
    cUnixBroadcastTransport transport(bus());

    const pid_t child = PevrelTest::spawnTestChild("BroadcastChild.Receive", kChildFolderVariable, fDir.path().string());
    ASSERT_GT(child, 0);

    ASSERT_TRUE(waitForFile(fDir.file("child-ready")));
    transport.send("-open preset 7");
    EXPECT_TRUE(waitForFile(fDir.file("child-got")));
    EXPECT_EQ(readText(fDir.file("child-got")), "-open preset 7");
    EXPECT_EQ(awaitBroadcast(), "-open preset 7");
    const int status = PevrelTest::waitForChild(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The child took its socket with it.
    EXPECT_FALSE(std::filesystem::exists(bus() + "/" + std::to_string(child) + ".sock"));
}

TEST_F(BroadcastTransport, TheFolderIsPrivateAndAnOpenOneIsRefused)
{
    {
        cUnixBroadcastTransport transport(bus());
        struct stat info = {};
        ASSERT_EQ(::stat(bus().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_TRUE(std::filesystem::exists(transport.getSocketPath()));
    }
    ::chmod(bus().c_str(), 0755);
    EXPECT_THROW(cUnixBroadcastTransport transport(bus()), std::runtime_error);
}

TEST_F(BroadcastTransport, ADeadProcessesSocketIsRemovedAndLongTextsStayHome)
{
    cPevrelBroadcastCallback listener;
    drainBroadcasts();
    cUnixBroadcastTransport transport(bus());
    const std::string dead = bus() + "/999999999.sock";
    {
        const int socket = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", dead.c_str());
        ASSERT_EQ(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        ::close(socket);
    }
    transport.send(std::string(cUnixBroadcastTransport::kMaxMessageBytes + 1, 'x'));
    EXPECT_TRUE(std::filesystem::exists(dead));
    transport.send("short");
    EXPECT_FALSE(std::filesystem::exists(dead));
    EXPECT_EQ(awaitBroadcast(), "short");
    std::string more;
    EXPECT_FALSE(popBroadcastText(more));
}

TEST_F(BroadcastTransport, TheLastInstanceTakesItsProcesssSocketAwaySoACleanExitLeavesNone)
{
    const pid_t child =
        PevrelTest::spawnTestChild("BroadcastChild.InstancesComeAndGo", kInstancesFolderVariable, fDir.path().string());
    ASSERT_GT(child, 0);
    const int status = PevrelTest::waitForChild(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Before the first instance, with two, with one, with none, with a new one.
    EXPECT_EQ(readText(fDir.file("child-saw")), "none open open none open ");
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(fDir.file("pevrel-broadcast")))
        left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << left.front();
}

TEST_F(BroadcastTransport, ATransportStartingUpRemovesTheSocketsNobodyListensOn)
{
    std::filesystem::create_directory(bus());
    ::chmod(bus().c_str(), 0700);
    /// A datagram socket bound at the path, open or closed again.
    auto bindAt = [](const std::string& iPath) {
        const int socket = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", iPath.c_str());
        EXPECT_EQ(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        return socket;
    };
    const std::string living = bus() + "/999999996.sock";
    const std::string dead = bus() + "/999999998.sock";
    const std::string notSocket = bus() + "/999999997.sock";
    const int livingSocket = bindAt(living);
    ::close(bindAt(dead));
    std::ofstream(notSocket) << "a file";
    {
        cUnixBroadcastTransport starting(bus());
        EXPECT_FALSE(std::filesystem::exists(dead));
        EXPECT_TRUE(std::filesystem::exists(living)) << "a living process keeps its socket";
        EXPECT_TRUE(std::filesystem::exists(notSocket)) << "only sockets are removed";
    }
    ::close(livingSocket);
}

TEST(BroadcastFactory, TheFactorysTransportLivesAsLongAsTheInstances)
{
    struct cCountedTransport final : iBroadcastTransport
    {
        void send(const std::string&) override {}
    };
    int made = 0;
    std::weak_ptr<iBroadcastTransport> last;
    setBroadcastTransportFactory([&]() -> std::shared_ptr<iBroadcastTransport> {
        ++made;
        auto transport = std::make_shared<cCountedTransport>();
        last = transport;
        return transport;
    });
    EXPECT_EQ(made, 0) << "no instance yet";
    {
        cPevrelBroadcastCallback first;
        cPevrelBroadcastCallback second;
        EXPECT_EQ(made, 1);
        EXPECT_FALSE(last.expired());
    }
    EXPECT_TRUE(last.expired()) << "dropped with the last instance";
    {
        cPevrelBroadcastCallback again;
        EXPECT_EQ(made, 2);
        setBroadcastTransportFactory(nullptr);
        EXPECT_TRUE(last.expired()) << "dropped with the factory";
    }
    setBroadcastTransportFactory([]() -> std::shared_ptr<iBroadcastTransport> {
        throw std::runtime_error("no socket here");
    });
    {
        cPevrelBroadcastCallback listener;
        drainBroadcasts();
        broadcastMessage("at home");
        EXPECT_EQ(awaitBroadcast(), "at home") << "a failed transport leaves the broadcasts within the process";
    }
    setBroadcastTransport(nullptr);
}

TEST(BroadcastFolder, FollowsTheRuntimeFolder)
{
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string keep = saved != nullptr ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
    EXPECT_EQ(defaultBroadcastFolder(), "/run/user/4242/pevrel-broadcast");
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(defaultBroadcastFolder(), "/tmp/pevrel-broadcast-" + std::to_string(::getuid()));
    if (saved != nullptr)
        ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
}

} // namespace
