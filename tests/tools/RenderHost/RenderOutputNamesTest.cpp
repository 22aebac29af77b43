// pevrel-render end to end: outputs whose names lead elsewhere (links,
// /dev/stdout and /proc/self/fd, FIFOs, devices), as each of the run's three
// outputs, whole, failed and interrupted.
#include "ChildProcess.h"
#include "PevrelRenderFixture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace RenderToolTest;

namespace {

/// Reads a FIFO on a thread of its own, as a pipe's reader does: a writer's
/// open waits for it. Stops after iLimit bytes, closing its end, when given.
/// Once the tool has ended, a reader still waiting for a writer (the tool
/// refused the FIFO) is let go by a writer of the test's that writes
/// nothing.
class cFifoReader
{
public:
    explicit cFifoReader(const std::string& iPath, std::size_t iLimit = std::string::npos)
        : fPath(iPath), fThread([this, iPath, iLimit] {
              const int fifo = ::open(iPath.c_str(), O_RDONLY | O_CLOEXEC);
              char buffer[65536];
              for (ssize_t got = 1; fifo >= 0 && got > 0 && fBytes.size() < iLimit;)
              {
                  got = ::read(fifo, buffer, std::min(sizeof(buffer), iLimit - fBytes.size()));
                  if (got > 0)
                      fBytes.append(buffer, static_cast<std::size_t>(got));
              }
              if (fifo >= 0)
                  ::close(fifo);
          })
    {
    }
    ~cFifoReader() { finish(); }
    cFifoReader(const cFifoReader&) = delete;
    cFifoReader& operator=(const cFifoReader&) = delete;

    /// What it read, once the tool has ended.
    const std::string& bytes()
    {
        finish();
        return fBytes;
    }

private:
    void finish()
    {
        if (!fThread.joinable())
            return;
        const int writer = ::open(fPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            ::close(writer);
        fThread.join();
    }

    std::string fPath;
    std::string fBytes;
    std::thread fThread;
};

bool isLinkTo(const std::string& iLink, const std::string& iTarget)
{
    std::error_code error;
    return std::filesystem::is_symlink(iLink, error) && std::filesystem::read_symlink(iLink, error) == iTarget;
}

/// A saved state without its instance's own id, which each run makes anew:
/// states of two runs compare.
std::string withoutInstanceId(std::string iState)
{
    const std::string key = std::string("StateInstanceUUID") + '\0';
    const std::size_t at = iState.find(key);
    if (at != std::string::npos)
    {
        const std::size_t value = at + key.size();
        iState.replace(value, iState.find('\0', value) - value, "id");
    }
    return iState;
}

/// What the test compares of an output: the state without its id.
std::string comparable(const std::string& iBytes, std::size_t iOutput)
{
    return iOutput == 2 ? withoutInstanceId(iBytes) : iBytes;
}

bool isCharacterDevice(const char* iPath)
{
    struct stat status{};
    return ::lstat(iPath, &status) == 0 && S_ISCHR(status.st_mode);
}

} // namespace

// A name may lead elsewhere: a link to a file is written through, the link
// kept; a link to no file makes the file it names; /dev/stdout,
// /proc/self/fd/N and /dev/fd/N are the tool's own descriptors, and what its
// caller opened there gets the output; a FIFO is written into as its reader
// reads; a character device takes it. Each of the three outputs goes where
// its name leads with the bytes a plain file gets, a summary then goes to
// stderr, and no link or device node is replaced: `pevrel-render in.wav
// /dev/stdout > out.wav` replaced /dev/stdout with a regular file and said
// "wrote /dev/stdout", while out.wav got only the summary.
TEST_F(PevrelRenderTest, EachOutputGoesWhereItsNameLeadsAndNoLinkOrDeviceIsReplaced)
{
    const auto outputs = [&](const std::array<std::string, 3>& iNames, bool iQuiet = true) {
        std::vector<std::string> arguments{"--tail", "0", "--snapshot", iNames[1], "--save-state", iNames[2], fInput,
                                           iNames[0]};
        if (iQuiet)
            arguments.insert(arguments.begin(), "--quiet");
        return arguments;
    };
    const std::array<std::string, 3> plain{fDir.file("ref.wav"), fDir.file("ref.png"), fDir.file("ref.state")};
    const sRun reference = run(outputs(plain));
    ASSERT_EQ(reference.fExit, 0) << reference.fErr;
    std::array<std::string, 3> expected;
    for (std::size_t i = 0; i < plain.size(); ++i)
    {
        expected[i] = comparable(PevrelTest::readFileBytes(plain[i]), i);
        ASSERT_GT(expected[i].size(), 8u) << plain[i];
    }
    // A second run writes the same bytes: what the names get is comparable.
    ASSERT_EQ(run(outputs(plain)).fExit, 0);
    for (std::size_t i = 0; i < plain.size(); ++i)
        ASSERT_TRUE(comparable(PevrelTest::readFileBytes(plain[i]), i) == expected[i]) << plain[i];

    const std::array<const char*, 3> kinds{"wav", "png", "state"};
    std::filesystem::create_directory(fDir.file("sub"));
    {
        SCOPED_TRACE("links to files");
        std::array<std::string, 3> links;
        for (std::size_t i = 0; i < kinds.size(); ++i)
        {
            fDir.write(std::string("file.") + kinds[i], "an older file");
            links[i] = fDir.file(std::string("link.") + kinds[i]);
            std::filesystem::create_symlink(std::string("file.") + kinds[i], links[i]);
        }
        const sRun result = run(outputs(links));
        ASSERT_EQ(result.fExit, 0) << result.fErr;
        for (std::size_t i = 0; i < kinds.size(); ++i)
        {
            EXPECT_TRUE(isLinkTo(links[i], std::string("file.") + kinds[i])) << links[i];
            EXPECT_TRUE(comparable(PevrelTest::readFileBytes(fDir.file(std::string("file.") + kinds[i])), i) ==
                        expected[i])
                << kinds[i];
        }
    }
    {
        SCOPED_TRACE("links to no file, through a link of a link");
        std::array<std::string, 3> links;
        for (std::size_t i = 0; i < kinds.size(); ++i)
        {
            links[i] = fDir.file(std::string("first.") + kinds[i]);
            std::filesystem::create_symlink(std::string("second.") + kinds[i], links[i]);
            std::filesystem::create_symlink(std::string("sub/made.") + kinds[i], fDir.file(std::string("second.") + kinds[i]));
        }
        const sRun result = run(outputs(links));
        ASSERT_EQ(result.fExit, 0) << result.fErr;
        for (std::size_t i = 0; i < kinds.size(); ++i)
        {
            EXPECT_TRUE(isLinkTo(links[i], std::string("second.") + kinds[i])) << links[i];
            EXPECT_TRUE(comparable(PevrelTest::readFileBytes(fDir.file(std::string("sub/made.") + kinds[i])), i) ==
                        expected[i])
                << kinds[i];
        }
    }
    {
        // No file can be put in /proc's place: a tool that replaced links
        // would fail here, not replace the system's.
        SCOPED_TRACE("the tool's own descriptors");
        // Descriptor 3 appends to what its file holds, as the caller opened it.
        fDir.write("three.png", "kept: ");
        const std::string prefix = "exec 3>>" + quoted(fDir.file("three.png")) + " 4>" + quoted(fDir.file("four.state")) +
                                   "; ";
        const sRun result = run(outputs({"/proc/self/fd/1", "/proc/self/fd/3", "/dev/fd/4"}, false), PEVREL_RENDER_TOOL,
                                prefix);
        ASSERT_EQ(result.fExit, 0) << result.fErr;
        EXPECT_TRUE(result.fOut == expected[0]) << result.fOut.size() << " bytes";
        EXPECT_TRUE(PevrelTest::readFileBytes(fDir.file("three.png")) == "kept: " + expected[1]);
        EXPECT_TRUE(comparable(PevrelTest::readFileBytes(fDir.file("four.state")), 2) == expected[2]);
        EXPECT_EQ(result.fErr.rfind("wrote /proc/self/fd/1\nwrote the editor picture /proc/self/fd/3\nlength ", 0), 0u)
            << result.fErr;
    }
    // /dev/stdout as the tool meets it, in a /dev of the test's own (a mount
    // namespace where the system allows one): a tool that replaced links
    // replaces that one alone.
    std::filesystem::create_directory(fDir.file("dev"));
    std::filesystem::create_symlink("/proc/self/fd/1", fDir.file("dev/stdout"));
    const std::string ownDev = "unshare -r -m sh -c " +
                               quoted("mount --bind " + quoted(fDir.file("dev")) + " /dev && exec \"$0\" \"$@\"") + " ";
    if (std::system((ownDev + "true >/dev/null 2>&1").c_str()) == 0)
    {
        SCOPED_TRACE("/dev/stdout");
        const sRun result = run({"--tail", "0", fInput, "/dev/stdout"}, PEVREL_RENDER_TOOL, ownDev);
        ASSERT_EQ(result.fExit, 0) << result.fErr;
        EXPECT_TRUE(result.fOut == expected[0]) << result.fOut.size() << " bytes";
        EXPECT_EQ(result.fErr.rfind("wrote /dev/stdout\nlength ", 0), 0u) << result.fErr;
        EXPECT_TRUE(isLinkTo(fDir.file("dev/stdout"), "/proc/self/fd/1"));
    }
    {
        SCOPED_TRACE("FIFOs");
        std::array<std::string, 3> fifos;
        std::vector<std::unique_ptr<cFifoReader>> readers;
        for (std::size_t i = 0; i < kinds.size(); ++i)
        {
            fifos[i] = fDir.file(std::string("fifo.") + kinds[i]);
            ASSERT_EQ(::mkfifo(fifos[i].c_str(), 0600), 0);
            readers.push_back(std::make_unique<cFifoReader>(fifos[i]));
        }
        const sRun result = run(outputs(fifos));
        ASSERT_EQ(result.fExit, 0) << result.fErr;
        for (std::size_t i = 0; i < kinds.size(); ++i)
        {
            EXPECT_TRUE(comparable(readers[i]->bytes(), i) == expected[i]) << kinds[i];
            struct stat status{};
            EXPECT_TRUE(::lstat(fifos[i].c_str(), &status) == 0 && S_ISFIFO(status.st_mode)) << fifos[i];
        }
    }
    {
        SCOPED_TRACE("character devices");
        const sRun result = run(outputs({"/dev/null", "/dev/zero", "/dev/urandom"}));
        ASSERT_EQ(result.fExit, 0) << result.fErr;
        for (const char* device : {"/dev/null", "/dev/zero", "/dev/urandom"})
            EXPECT_TRUE(isCharacterDevice(device)) << device;
    }
    for (const std::string& name : files())
        EXPECT_EQ(name.find(".pevrel-render-"), std::string::npos) << name;
}

// A standard descriptor the caller closed holds /dev/null for the run, so
// that no file of the run takes its number; an output named for it would be
// lost there while the run says "wrote". `pevrel-render in.wav /dev/stdout
// >&-` exited 0 with the audio gone. Each output named for a closed one is
// refused before the run writes anything.
TEST_F(PevrelRenderTest, AnOutputNamedForAClosedStandardDescriptorIsRefused)
{
    struct sClosedOutputCase
    {
        const char* fName;
        std::vector<std::string> fOptions;
        const char* fOutput;
        const char* fRedirection;
        const char* fNamed;
    };
    const sClosedOutputCase cases[] = {
        {"the audio into a closed standard output", {}, "/proc/self/fd/1", " >&-", "/proc/self/fd/1"},
        {"the picture into a closed standard output", {"--snapshot", "/dev/fd/1"}, nullptr, " >&-", "/dev/fd/1"},
        {"the state into a closed standard input", {"--save-state", "/proc/self/fd/0"}, nullptr, " <&-",
         "/proc/self/fd/0"},
        {"the audio into a closed standard error, its reason to none", {}, "/dev/fd/2", " 2>&-", nullptr},
    };
    for (const sClosedOutputCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        const std::string out = fDir.file("out.wav");
        std::filesystem::remove(out);
        std::string command = RenderToolTest::quoted(PEVREL_RENDER_TOOL) + " --quiet --tail 0";
        for (const std::string& option : c.fOptions)
            command += " " + RenderToolTest::quoted(option);
        command += " " + RenderToolTest::quoted(fInput) + " " +
                   RenderToolTest::quoted(c.fOutput ? std::string(c.fOutput) : out);
        command += c.fNamed ? " 2>" + RenderToolTest::quoted(fDir.file("stderr.txt")) : std::string();
        command += c.fRedirection;
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        if (c.fNamed)
        {
            EXPECT_EQ(PevrelTest::readFileBytes(fDir.file("stderr.txt")),
                      std::string("pevrel-render: cannot write \"") + c.fNamed + "\": Bad file descriptor\n");
        }
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// What goes straight into a pipe or a device cannot be taken back: a run
// that fails or is interrupted after some of it went says so ("written in
// part"), one that fails before any did says nothing of it, and a
// replacement beside it is left as it was.
TEST_F(PevrelRenderTest, AStraightOutputThatTookPartOfARunSaysSoWhenTheRunFails)
{
    fDir.write("out.state", "keep me");
    const std::string state = fDir.file("out.state");
    {
        SCOPED_TRACE("a device that takes nothing");
        const sRun result = run({"--quiet", "--tail", "0", "--save-state", state, fInput, "/dev/full"});
        EXPECT_EQ(result.fExit, 1);
        EXPECT_EQ(result.fErr, "pevrel-render: cannot write \"/dev/full\": No space left on device\n");
    }
    {
        SCOPED_TRACE("a FIFO whose reader goes after 4096 bytes");
        const std::string fifo = fDir.file("fifo.wav");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        cFifoReader reader(fifo, 4096);
        const sRun result = run({"--quiet", "--tail", "0", "--save-state", state, fInput, fifo});
        EXPECT_EQ(result.fExit, 1);
        EXPECT_EQ(result.fErr, "pevrel-render: cannot write \"" + fifo + "\": Broken pipe (written in part: \"" + fifo +
                                   "\")\n");
        EXPECT_EQ(reader.bytes().size(), 4096u);
    }
    {
        // Interrupted once the first bytes went: whichever thread cleans up,
        // and however long the main thread takes to come to its check.
        SCOPED_TRACE("interrupted while it renders into a FIFO");
        const std::string fifo = fDir.file("interrupted.wav");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        cFifoReader reader(fifo);
        const pid_t child = spawnTool({"--quiet", "--tail", "0", "--save-state", state, fInput, fifo},
                                      fDir.file("stdout.txt"), fDir.file("stderr.txt"),
                                      {"PEVREL_RENDER_INTERRUPT_AT=written-in-part"}, PEVREL_INTERRUPT_RENDER_TOOL);
        ASSERT_GT(child, 0);
        const int status = PevrelTest::waitForChild(child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
        EXPECT_EQ(PevrelTest::readFileBytes(fDir.file("stderr.txt")),
                  "\npevrel-render: interrupted after writing part of \"" + fifo + "\"\n");
        EXPECT_GT(reader.bytes().size(), 0u);
    }
    {
        // The first write waits in a full pipe whose reader reads no more:
        // the main thread never comes to a check, and the waiting thread's
        // clean-up said "nothing was written" with a pipe's worth gone.
        SCOPED_TRACE("interrupted while its first write waits for a FIFO's reader");
        const std::string fifo = fDir.file("waiting.wav");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        const int capacity = ::fcntl(reader, F_SETPIPE_SZ, 4096);
        ASSERT_GT(capacity, 0);
        const pid_t child = spawnTool({"--quiet", "--tail", "0", fInput, fifo}, fDir.file("stdout.txt"),
                                      fDir.file("stderr.txt"),
                                      {"PEVREL_RENDER_INTERRUPT_GRACE_MS=0"}, PEVREL_INTERRUPT_RENDER_TOOL);
        ASSERT_GT(child, 0);
        // Full (the first write is longer than the pipe) or the tool ended.
        int queued = 0;
        int status = 0;
        pid_t ended = 0;
        while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && ::ioctl(reader, FIONREAD, &queued) == 0 &&
               queued < capacity)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (ended == 0)
        {
            EXPECT_EQ(::kill(child, SIGINT), 0);
            status = PevrelTest::waitForChild(child);
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
        EXPECT_EQ(PevrelTest::readFileBytes(fDir.file("stderr.txt")),
                  "\npevrel-render: interrupted after writing part of \"" + fifo + "\"\n");
        std::string bytes;
        char buffer[8192];
        for (ssize_t got = 1; got > 0;)
            if ((got = ::read(reader, buffer, sizeof(buffer))) > 0)
                bytes.append(buffer, static_cast<std::size_t>(got));
        ::close(reader);
        EXPECT_EQ(bytes.size(), static_cast<std::size_t>(capacity));
        EXPECT_EQ(bytes.rfind("RIFF", 0), 0u);
    }
    EXPECT_EQ(PevrelTest::readFileBytes(state), "keep me");
}
