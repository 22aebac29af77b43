/*
 * Runs the library's file classes against real files in a temporary folder: reading, writing in
 * place, and replacing a file as a whole. An ExchangingFile collects its writes in a .TMP file
 * that commit renames over the target, so the target holds the old content until then; without a
 * commit the temporary is removed. Tests that need a failing rename install cFakeFileSystemCalls,
 * which passes other calls on to the real system, and the write limit is set in a child process.
 */
#include "FifoGuard.h"
#include "FilesTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

using TakFiles::Path;
using TakFiles::UInt64HiLo;
using PevrelTest::catchFilesException;
using PevrelTest::contentOf;
using PevrelTest::pathOf;

namespace {

// Looks at the top level of the folder only and compares the extension exactly, so it counts the
// .TMP files an ExchangingFile makes next to its target.
size_t countTemporaries(const PevrelTest::TempDir& iDir)
{
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(iDir.path()))
        if (entry.path().extension() == ".TMP")
            ++count;
    return count;
}

// Runs in a child process: the limit and the ignored signal must not reach the
// other tests.
[[noreturn]] void writePastALimitOf100Bytes(const Path& iPath)
{
    ::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit are both 100 bytes. Of a write of 150 the system then takes 100, and the
    // retry at offset 100 fails with EFBIG, provided SIGXFSZ is ignored; by default that signal
    // would end the process before an error came back.
    const rlimit limit{100, 100};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // Stays 1 unless the expected exception arrives and the file holds exactly the 100 accepted
    // bytes, so a write that throws nothing fails the test too.
    int code = 1;
    try
    {
        TakFiles::ReadWriteFile file(iPath);
        const std::string data(150, 'q');
        try
        {
            file.write(UInt64HiLo(), 150, data.data());
        }
        catch (const TakFiles::Exception& e)
        {
            if (e.getMessage() == "Error writing to file" && e.getErrorCode() == EFBIG &&
                file.getSize().value() == 100u)
                code = 0;
        }
    }
    catch (...)
    {
    }
    // _Exit skips the exit handlers and static destructors that the child inherited from the test
    // program.
    std::_Exit(code);
}

} // namespace

TEST(ReadOnlyFileTest, ReadsAtOffsetsAndReportsTheEnd)
{
    PevrelTest::TempDir dir;
    dir.write("f.bin", "0123456789");
    const TakFiles::ReadOnlyFile file(pathOf(dir, "f.bin"));
    EXPECT_EQ(file.getSize().value(), 10u);
    EXPECT_EQ(file.getPath(), pathOf(dir, "f.bin"));

    char buffer[16] = {};
    EXPECT_EQ(file.read(UInt64HiLo(0, 3), 4, buffer), 4u);
    EXPECT_EQ(std::string(buffer, 4), "3456");
    // Only 2 of the 8 bytes lie before the end at 10, so read returns a short count; at or past
    // the end it returns 0 and does not throw.
    EXPECT_EQ(file.read(UInt64HiLo(0, 8), 8, buffer), 2u);
    EXPECT_EQ(file.read(UInt64HiLo(0, 10), 8, buffer), 0u);
    // The high half is 1, so this is offset 4294967296. If that half were dropped, the read would
    // start at 0 and return 8.
    EXPECT_EQ(file.read(UInt64HiLo(1, 0), 8, buffer), 0u);
    EXPECT_EQ(file.readExactly(UInt64HiLo(0, 6), 4, buffer), 4u);

    // readExactly treats a short count as an error: from offset 6 only 4 bytes remain, and 10 are
    // asked for.
    const auto e = catchFilesException([&] { file.readExactly(UInt64HiLo(0, 6), 10, buffer); });
    EXPECT_EQ(e.getMessage(), "Error reading from file");
    EXPECT_EQ(e.getErrorCode(), TakFiles::kErrorEndOfFile);
    EXPECT_EQ(std::string(e.what()),
              "Error reading from file : " + dir.file("f.bin") + " : Reached the end of the file. [38]");
}

TEST(ReadOnlyFileTest, OpeningFailuresNameThePath)
{
    PevrelTest::TempDir dir;
    const auto missing = catchFilesException([&] { TakFiles::ReadOnlyFile f(pathOf(dir, "none")); });
    EXPECT_EQ(std::string(missing.what()),
              "Error opening file : " + dir.file("none") + " : No such file or directory [2]");
    // On Linux open(2) accepts a folder for reading, so relying on it alone would not give EISDIR
    // here.
    const auto folder = catchFilesException([&] { TakFiles::ReadOnlyFile f(Path::fromUtf8(dir.path().string())); });
    EXPECT_EQ(folder.getMessage(), "Error opening file");
    EXPECT_EQ(folder.getErrorCode(), static_cast<uint32_t>(EISDIR));
    const auto rw = catchFilesException([&] { TakFiles::ReadWriteFile f(pathOf(dir, "none"), true, true); });
    EXPECT_EQ(rw.getMessage(), "Error opening file");
}

// A FIFO would keep an opening or a copy waiting for a writer, a device may
// read without end (/dev/zero): only regular files open or copy, the refusal
// names the file and what it is, and a copy leaves no target behind.
TEST(ReadOnlyFileTest, AnythingButARegularFileIsRefusedWithoutWaiting)
{
    PevrelTest::TempDir dir;
    const PevrelTest::cFifo fifo(dir.file("pipe"));
    struct sUseCase
    {
        const char* fName;
        const char* fMessage;
        std::function<void(const Path&)> fUse;
    };
    const sUseCase uses[] = {
        {"reading", "Error opening file", [](const Path& iPath) { TakFiles::ReadOnlyFile f(iPath); }},
        {"reading and writing", "Error opening file", [](const Path& iPath) { TakFiles::ReadWriteFile f(iPath); }},
        {"copying", "Error copying directory", [&](const Path& iPath) { iPath.copyTo(pathOf(dir, "copy")); }},
    };
    const std::pair<std::string, const char*> sources[] = {
        {dir.file("pipe"), "Is a FIFO, not a regular file"},
        {"/dev/null", "Is a character device, not a regular file"},
    };
    for (const sUseCase& use : uses)
        for (const auto& [path, text] : sources)
        {
            SCOPED_TRACE(std::string(use.fName) + " " + path);
            TakFiles::Exception refusal("", 0, Path());
            const auto refuse = [&] { refusal = catchFilesException([&] { use.fUse(Path::fromUtf8(path)); }); };
            EXPECT_TRUE(fifo.runGuarded(refuse)) << "it waited for a writer";
            EXPECT_EQ(refusal.getMessage(), use.fMessage);
            EXPECT_EQ(refusal.getErrorCode(), static_cast<uint32_t>(ESPIPE));
            EXPECT_EQ(std::string(refusal.what()),
                      std::string(use.fMessage) + " : " + path + " : " + text + " [" + std::to_string(ESPIPE) + "]");
            EXPECT_FALSE(pathOf(dir, "copy").exists());
        }
    // A link to a regular file is the file.
    dir.write("f.bin", "data");
    // The check must follow the link: judged by itself, a symbolic link is not a regular file
    // either.
    std::filesystem::create_symlink(dir.file("f.bin"), dir.file("link"));
    EXPECT_EQ(TakFiles::ReadOnlyFile(pathOf(dir, "link")).getSize().value(), 4u);
}

TEST(ReadWriteFileTest, WritesEverythingAtTheOffset)
{
    PevrelTest::TempDir dir;
    dir.write("f.bin", "abcdef");
    {
        TakFiles::ReadWriteFile file(pathOf(dir, "f.bin"));
        file.write(UInt64HiLo(0, 2), 2, "XY");
        std::string big(300000, 'z');
        // Offset 6 is the end of the file, so this write extends it: 6 + 300000 gives the 300006
        // bytes checked below. The earlier write at offset 2 replaced "cd" and moved nothing.
        file.write(UInt64HiLo(0, 6), static_cast<uint32_t>(big.size()), big.data());
        char buffer[6];
        file.readExactly(UInt64HiLo(0, 0), 6, buffer);
        EXPECT_EQ(std::string(buffer, 6), "abXYef");
        EXPECT_EQ(file.getSize().value(), 300006u);
    }
    EXPECT_EQ(contentOf(pathOf(dir, "f.bin")).substr(0, 8), "abXYefzz");
}

// A file-size limit makes the system accept only part of a write: the rest
// must be retried, and the refusal of the retry reported, never swallowed.
TEST(ReadWriteFileTest, ShortWritesAreContinuedAndTheirFailureReported)
{
    PevrelTest::TempDir dir;
    dir.write("f.bin", "");
    const Path path = pathOf(dir, "f.bin");
    EXPECT_EXIT(writePastALimitOf100Bytes(path), ::testing::ExitedWithCode(0), "");
}

TEST(ExchangingFileTest, CommitSwapsInTheNewContent)
{
    PevrelTest::TempDir dir;
    dir.write("t.txt", "old");
    ::chmod(dir.file("t.txt").c_str(), 0640);
    const Path target = pathOf(dir, "t.txt");
    {
        TakFiles::ExchangingFile exchange(target);
        EXPECT_FALSE(exchange.isCommitted());
        // Until the commit getPath names the temporary, which keeps the start of the target's
        // name; afterwards it names the target.
        EXPECT_EQ(exchange.getPath().getExtension(), u"TMP");
        EXPECT_EQ(exchange.getPath().getName().substr(0, 1), u"t");
        exchange.write(UInt64HiLo(), 7, "new one");
        EXPECT_EQ(contentOf(target), "old");
        exchange.commit();
        EXPECT_TRUE(exchange.isCommitted());
        EXPECT_EQ(exchange.getPath(), target);
        char buffer[7];
        // The object can still be read after the commit, but writes are refused, since they would
        // now change the target in place.
        exchange.readExactly(UInt64HiLo(), 7, buffer);
        EXPECT_EQ(std::string(buffer, 7), "new one");
        const auto e = catchFilesException([&] { exchange.write(UInt64HiLo(), 1, "x"); });
        EXPECT_EQ(e.getMessage(), "Error writing to file");
        exchange.commit(); // a second commit does nothing
    }
    EXPECT_EQ(contentOf(target), "new one");
    EXPECT_EQ(countTemporaries(dir), 0u);
    struct stat info;
    ASSERT_EQ(::stat(dir.file("t.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u) << "the new version keeps the old permissions";
}

TEST(ExchangingFileTest, NewFilesGetNoGroupOrWorldWrite)
{
    PevrelTest::TempDir dir;
    const Path target = pathOf(dir, "fresh.dat");
    {
        TakFiles::ExchangingFile exchange(target);
        exchange.write(UInt64HiLo(), 2, "hi");
        exchange.commit();
    }
    struct stat info;
    ASSERT_EQ(::stat(dir.file("fresh.dat").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    {
        TakFiles::CreateOptions options;
        options.fReadOnly = true;
        // Committed without a write, which gives an empty file. On Linux the rename needs write
        // access to the folder, not to the file.
        TakFiles::ExchangingFile exchange(pathOf(dir, "locked.dat"), options);
        exchange.commit();
    }
    ASSERT_EQ(::stat(dir.file("locked.dat").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0222, 0u);
    EXPECT_TRUE(pathOf(dir, "locked.dat").getInfo().fReadOnly);
}

TEST(ExchangingFileTest, AbandoningLeavesTargetAndNoTemporary)
{
    PevrelTest::TempDir dir;
    dir.write("t.txt", "old");
    {
        TakFiles::ExchangingFile exchange(pathOf(dir, "t.txt"));
        exchange.write(UInt64HiLo(), 3, "new");
        EXPECT_EQ(countTemporaries(dir), 1u);
    }
    EXPECT_EQ(contentOf(pathOf(dir, "t.txt")), "old");
    EXPECT_EQ(countTemporaries(dir), 0u);
}

TEST(ExchangingFileTest, FailedCommitKeepsTheOldTargetAndCanBeRetried)
{
    PevrelTest::TempDir dir;
    dir.write("t.txt", "old");
    const Path target = pathOf(dir, "t.txt");
    PevrelTest::cFakeFileSystemCalls fake;
    {
        TakFiles::ExchangingFile exchange(target);
        exchange.write(UInt64HiLo(), 3, "new");
        // One failure only, with an error that does not mean busy: commit must report it at once,
        // name the target and not the temporary, and keep the written data for another try.
        fake.fRename = {1, EACCES};
        const auto e = catchFilesException([&] { exchange.commit(); });
        EXPECT_EQ(e.getMessage(), "Error committing file");
        EXPECT_EQ(e.getErrorCode(), static_cast<uint32_t>(EACCES));
        EXPECT_EQ(e.getPath(), target);
        EXPECT_EQ(fake.fPauses, 0) << "only busy files are retried";
        EXPECT_EQ(contentOf(target), "old");
        EXPECT_FALSE(exchange.isCommitted());

        // Three busy failures use up the counter, each followed by one pause, and the fourth
        // rename reaches the real system.
        fake.fRename = {3, EBUSY};
        exchange.commit();
        EXPECT_EQ(fake.fPauses, 3);
        EXPECT_EQ(contentOf(target), "new");
    }
    EXPECT_EQ(countTemporaries(dir), 0u);
}

TEST(ExchangingFileTest, AbandonedAfterFailedCommitLeavesNoTemporary)
{
    PevrelTest::TempDir dir;
    dir.write("t.txt", "old");
    PevrelTest::cFakeFileSystemCalls fake;
    {
        TakFiles::ExchangingFile exchange(pathOf(dir, "t.txt"));
        // A negative count never runs down, so each attempt fails and commit gives up after
        // kRetryAttempts pauses.
        fake.fRename = {-1, EBUSY};
        EXPECT_THROW(exchange.commit(), TakFiles::Exception);
        EXPECT_EQ(fake.fPauses, TakFiles::kRetryAttempts);
        // The failures are lifted before the object goes out of scope, so its destructor runs with
        // renames working again.
        fake.fRename = {};
    }
    EXPECT_EQ(contentOf(pathOf(dir, "t.txt")), "old");
    EXPECT_EQ(countTemporaries(dir), 0u);
}

TEST(ExchangingFileTest, ConcurrencyReaderNeverSeesAPartialFile)
{
    PevrelTest::TempDir dir;
    const std::string oldContent(200000, 'a');
    dir.write("t.bin", oldContent);
    const Path target = pathOf(dir, "t.bin");

    std::atomic<bool> stop{false};
    std::atomic<int> partial{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!stop.load())
        {
            const std::string seen = contentOf(target);
            // Each version is 200000 copies of one letter. A short file shows in the size, and a
            // mix of two versions shows as a second letter.
            const bool whole = seen.size() == oldContent.size()
                               && seen.find_first_not_of(seen.empty() ? 'a' : seen[0]) == std::string::npos;
            if (!whole)
                ++partial;
            ++reads;
        }
    });
    for (int round = 0; round < 20; ++round)
    {
        TakFiles::ExchangingFile exchange(target);
        // Four parts of 50000 bytes give the old length again; the letter runs from b to u over
        // the 20 rounds and so differs from the old a.
        const std::string chunk(oldContent.size() / 4, static_cast<char>('b' + round % 20));
        for (uint32_t part = 0; part < 4; ++part)
            exchange.write(UInt64HiLo::from(part * chunk.size()), static_cast<uint32_t>(chunk.size()), chunk.data());
        exchange.commit();
    }
    // Without this wait the rounds could be over before the reader has looked even once, and zero
    // partial reads would prove nothing.
    while (reads.load() < 5)
        std::this_thread::yield();
    stop = true;
    reader.join();
    EXPECT_EQ(partial.load(), 0);
}
