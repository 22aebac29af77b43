/*
 * Checks what TakFiles::Path does on disk: queries, copying, moving, creating and removing,
 * temporary files and listings. The tests that touch the disk work in a TempDir of their own. A
 * cFakeFileSystemCalls object is in force for as long as it is in scope: a pair such as {3, EBUSY}
 * makes the next three calls of one kind fail, and fPauses counts the waits. That count is how a
 * test tells an error that is retried from one that is reported at once.
 */
#include "FilesTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

using TakFiles::Path;
using TakFiles::UInt64HiLo;
using PevrelTest::catchFilesException;
using PevrelTest::contentOf;
using PevrelTest::pathOf;

namespace {

// Cuts each path at the start of its name and keeps what follows, so a folder keeps its closing
// slash ("sub/") and can be told from a file. The order is that of the listing.
std::vector<std::u16string> names(const std::vector<Path>& iPaths)
{
    std::vector<std::u16string> out;
    for (const Path& p : iPaths)
        out.push_back(p.getNativePath().substr(p.getNameStart()));
    return out;
}

} // namespace

TEST(FileOperationsTest, QueriesAndInfo)
{
    PevrelTest::TempDir dir;
    dir.write("a.txt", "12345");
    dir.write(".hidden", "");
    const Path file = pathOf(dir, "a.txt");
    const Path folder = Path::fromUtf8(dir.path().string() + "/");
    EXPECT_TRUE(file.exists());
    EXPECT_TRUE(file.isFile());
    EXPECT_FALSE(file.isDirectory());
    EXPECT_TRUE(folder.isDirectory());
    EXPECT_FALSE(pathOf(dir, "none").exists());
    EXPECT_FALSE(pathOf(dir, "none").isFile());

    const TakFiles::FileInfo info = file.getInfo();
    EXPECT_FALSE(info.fIsDirectory);
    EXPECT_EQ(info.fSize.value(), 5u);
    EXPECT_FALSE(info.fHidden);
    EXPECT_FALSE(info.fReadOnly);
    EXPECT_EQ(info.fAttributes, TakFiles::kAttributeNormal);
    EXPECT_GT(TakFiles::fileTimeToUnixSeconds(info.fLastWriteTime), 1600000000);
    // 10000000 ticks are one second, the leeway by which the creation time may lie after the last
    // write.
    EXPECT_LE(info.fCreationTime.value(), info.fLastWriteTime.value() + 10000000);

    EXPECT_TRUE(pathOf(dir, ".hidden").getInfo().fHidden);
    const TakFiles::FileInfo folderInfo = folder.getInfo();
    EXPECT_TRUE(folderInfo.fIsDirectory);
    EXPECT_EQ(folderInfo.fAttributes & TakFiles::kAttributeDirectory, TakFiles::kAttributeDirectory);

    // A missing entry is an ordinary false for exists and isFile, but getInfo has nothing to
    // return and throws.
    const auto e = catchFilesException([&] { pathOf(dir, "none").getInfo(); });
    EXPECT_EQ(e.getMessage(), "Error obtaining file or directory info");
    EXPECT_EQ(e.getErrorCode(), static_cast<uint32_t>(ENOENT));
}

TEST(FileOperationsTest, FileTimeToUnixSecondsRounds)
{
    struct Case
    {
        uint64_t fileTime;
        int64_t seconds;
    };
    // The file time that stands for Unix second 0; one second is 10000000 ticks of 100 ns.
    const uint64_t epoch = 116444736000000000ULL;
    // Times before the Unix epoch are clamped to 0: file time 0 would otherwise give -11644473600
    // seconds.
    const Case cases[] = {
        {0, 0},
        {epoch - 1, 0},
        {epoch, 0},
        {epoch + 4000000, 0},  // 0.4 s
        {epoch + 5000000, 1},  // 0.5 s rounds up
        {epoch + 10000000 * 86400ULL, 86400},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TakFiles::fileTimeToUnixSeconds(UInt64HiLo::from(c.fileTime)), c.seconds) << c.fileTime;
}

TEST(FileOperationsTest, CopyNeverOverwrites)
{
    PevrelTest::TempDir dir;
    dir.write("src", "source bytes");
    dir.write("existing", "keep");
    PevrelTest::cFakeFileSystemCalls fake;
    pathOf(dir, "src").copyTo(pathOf(dir, "copy"));
    EXPECT_EQ(contentOf(pathOf(dir, "copy")), "source bytes");

    // The target exists, so the copy fails with EEXIST, names the source and is not retried, since
    // waiting would not free the name. The existing content must survive.
    const auto e = catchFilesException([&] { pathOf(dir, "src").copyTo(pathOf(dir, "existing")); });
    EXPECT_EQ(e.getMessage(), "Error copying directory");
    EXPECT_EQ(e.getErrorCode(), static_cast<uint32_t>(EEXIST));
    EXPECT_EQ(e.getPath(), pathOf(dir, "src"));
    EXPECT_EQ(fake.fPauses, 0);
    EXPECT_EQ(contentOf(pathOf(dir, "existing")), "keep");

    fake.fCopy = {2, ETXTBSY};
    pathOf(dir, "src").copyTo(pathOf(dir, "copy2"));
    EXPECT_EQ(fake.fPauses, 2);
    EXPECT_EQ(contentOf(pathOf(dir, "copy2")), "source bytes");
}

TEST(FileOperationsTest, MoveReplacesAndRetriesBusyFiles)
{
    PevrelTest::TempDir dir;
    dir.write("a", "A");
    dir.write("b", "B");
    PevrelTest::cFakeFileSystemCalls fake;
    pathOf(dir, "a").moveTo(pathOf(dir, "b"));
    EXPECT_EQ(contentOf(pathOf(dir, "b")), "A");
    EXPECT_FALSE(pathOf(dir, "a").exists());

    // Busy for three attempts: the fourth succeeds.
    dir.write("c", "C");
    fake.fRename = {3, EBUSY};
    pathOf(dir, "c").moveTo(pathOf(dir, "b"));
    EXPECT_EQ(fake.fPauses, 3);
    EXPECT_EQ(contentOf(pathOf(dir, "b")), "C");

    // Busy for longer than all attempts: gives up after eight.
    dir.write("d", "D");
    fake.fPauses = 0;
    // A count of -1 never runs down, which is why fRename is cleared before the last step: there
    // the real rename must fail for want of a source.
    fake.fRename = {-1, EBUSY};
    const auto e = catchFilesException([&] { pathOf(dir, "d").moveTo(pathOf(dir, "b")); });
    EXPECT_EQ(e.getMessage(), "Error renaming or moving file or directory");
    EXPECT_EQ(e.getErrorCode(), static_cast<uint32_t>(EBUSY));
    EXPECT_EQ(fake.fPauses, TakFiles::kRetryAttempts);
    EXPECT_EQ(contentOf(pathOf(dir, "b")), "C");

    // Another error is not retried.
    fake.fPauses = 0;
    fake.fRename = {};
    EXPECT_THROW(pathOf(dir, "none").moveTo(pathOf(dir, "b")), TakFiles::Exception);
    EXPECT_EQ(fake.fPauses, 0);
}

TEST(FileOperationsTest, MoveAcrossDevicesCopiesSyncsAndRemovesTheSource)
{
    PevrelTest::TempDir dir;
    dir.write("a", "across");
    dir.write("b", "old");
    PevrelTest::cFakeFileSystemCalls fake;
    // The first rename fails as if source and target lay on different devices, which makes moveTo
    // fall back to copying. The count is 1 so that a later rename reaches the real system.
    fake.fRename = {1, EXDEV};
    pathOf(dir, "a").moveTo(pathOf(dir, "b"));
    EXPECT_EQ(contentOf(pathOf(dir, "b")), "across");
    EXPECT_FALSE(pathOf(dir, "a").exists());
    std::vector<Path> left;
    Path::fromUtf8(dir.path().string()).list(left);
    EXPECT_EQ(left.size(), 1u) << "no staging file stays behind";

    // A folder cannot cross devices.
    ASSERT_NO_THROW(pathOf(dir, "f/").createFolder());
    fake.fRename = {1, EXDEV};
    // The copying fallback is for files, so for a folder the error of the rename comes through
    // unchanged.
    const auto e = catchFilesException([&] { pathOf(dir, "f/").moveTo(pathOf(dir, "g/")); });
    EXPECT_EQ(e.getErrorCode(), static_cast<uint32_t>(EXDEV));
}

TEST(FileOperationsTest, CreateFolder)
{
    PevrelTest::TempDir dir;
    PevrelTest::cFakeFileSystemCalls fake;
    const Path folder = pathOf(dir, "new/");
    folder.createFolder();
    EXPECT_TRUE(folder.isDirectory());
    folder.createFolder(); // existing: success at once
    EXPECT_EQ(fake.fPauses, 0);
    struct stat info;
    ASSERT_EQ(::stat(dir.file("new").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0022, 0u);

    dir.write("file", "");
    // mkdir gives EEXIST for a file in the way just as for an existing folder, so createFolder has
    // to look at what is there: the folder is a success, the file an error without a retry.
    const auto overFile = catchFilesException([&] { pathOf(dir, "file").createFolder(); });
    EXPECT_EQ(overFile.getMessage(), "Error creating directory");
    EXPECT_EQ(overFile.getErrorCode(), static_cast<uint32_t>(EEXIST));
    EXPECT_EQ(fake.fPauses, 0);

    // The parent is missing and is not created on the way. Unlike a rename, which waits only for
    // busy errors, creating a folder goes through all its pauses for ENOENT as well.
    const auto deep = catchFilesException([&] { pathOf(dir, "missing/child/").createFolder(); });
    EXPECT_EQ(deep.getMessage(), "Error creating directory");
    EXPECT_EQ(deep.getErrorCode(), static_cast<uint32_t>(ENOENT));
    EXPECT_EQ(fake.fPauses, TakFiles::kRetryAttempts) << "one level only, every error retried";

    fake.fPauses = 0;
    fake.fMakeFolder = {2, EACCES};
    pathOf(dir, "later/").createFolder();
    EXPECT_EQ(fake.fPauses, 2);
    EXPECT_TRUE(TakFiles::grantUsersAccess(u"/anything", true));
}

TEST(FileOperationsTest, RemoveFilesAndFolders)
{
    PevrelTest::TempDir dir;
    PevrelTest::cFakeFileSystemCalls fake;
    dir.write("ro.txt", "x");
    ::chmod(dir.file("ro.txt").c_str(), 0444);
    // Mode 0444 does not stop the removal: on Linux deleting needs write access to the folder, not
    // to the file.
    EXPECT_TRUE(pathOf(dir, "ro.txt").tryRemove());
    EXPECT_FALSE(pathOf(dir, "ro.txt").exists());

    dir.write("full/inner", "x");
    // Removal is not recursive. For a folder that still has content tryRemove spends all its
    // pauses and returns false, where remove below throws with ENOTEMPTY.
    EXPECT_FALSE(pathOf(dir, "full/").tryRemove());
    EXPECT_EQ(fake.fPauses, TakFiles::kRetryAttempts);
    EXPECT_TRUE(pathOf(dir, "full/").exists());

    fake.fPauses = 0;
    const auto e = catchFilesException([&] { pathOf(dir, "full").remove(); });
    EXPECT_EQ(e.getMessage(), "Error deleting file or directory");
    EXPECT_EQ(e.getErrorCode(), static_cast<uint32_t>(ENOTEMPTY));

    // The inner file goes first, and before the failures are set: the fake uses fRemove for files
    // and folders alike, so this call would otherwise spend them.
    pathOf(dir, "full/inner").remove();
    fake.fRemove = {2, EBUSY};
    pathOf(dir, "full").remove();
    EXPECT_FALSE(pathOf(dir, "full").exists());
}

TEST(FileOperationsTest, TemporaryFiles)
{
    PevrelTest::TempDir dir;
    const Path folder = Path::fromUtf8(dir.path().string());
    // The path is an existing folder, so the file is made inside it, with a name of six
    // characters. It exists on return, empty, which reserves the name.
    const Path inside = folder.createTempFile();
    EXPECT_EQ(inside.getParent(), Path(folder.getFolderPrefix()));
    EXPECT_EQ(inside.getExtension(), u"TMP");
    EXPECT_EQ(inside.getBaseName().size(), 6u);
    EXPECT_TRUE(inside.isFile());
    EXPECT_EQ(inside.getInfo().fSize.value(), 0u);

    // This path is no folder, so the file goes beside it: the first three letters of its name plus
    // six more characters make nine.
    const Path near = pathOf(dir, "report.txt").createTempFile();
    EXPECT_EQ(near.getName().substr(0, 3), u"rep");
    EXPECT_EQ(near.getBaseName().size(), 9u);
    EXPECT_NE(near, pathOf(dir, "report.txt").createTempFile());

    const auto e = catchFilesException([&] { pathOf(dir, "missing/x").createTempFile(); });
    EXPECT_EQ(e.getMessage(), "Error creating temporary file");
    EXPECT_TRUE(e.getPath().isEmpty());
}

TEST(FileOperationsTest, ListingWithFilters)
{
    PevrelTest::TempDir dir;
    dir.write("a.txt", "");
    dir.write("b.dat", "");
    dir.write("C.TxT", "");
    dir.write(".hidden.txt", "");
    dir.write("sub/inner", "");
    const Path folder = Path::fromUtf8(dir.path().string());

    struct Case
    {
        const char* label;
        TakFiles::ListOptions options;
        std::vector<std::u16string> expected;
    };
    auto with = [](auto setter) {
        TakFiles::ListOptions o;
        setter(o);
        return o;
    };
    // The expected order follows the character codes: the dot comes before capitals, and capitals
    // before small letters. Folders appear with a closing slash, and sub/inner is absent because a
    // listing goes one level deep.
    const Case cases[] = {
        {"all", {}, {u".hidden.txt", u"C.TxT", u"a.txt", u"b.dat", u"sub/"}},
        {"extension ignores case", with([](auto& o) { o.fExtension = u"TXT"; }), {u".hidden.txt", u"C.TxT", u"a.txt"}},
        {"unknown extension", with([](auto& o) { o.fExtension = u"wav"; }), {}},
        {"files only", with([](auto& o) { o.fFilesOnly = true; }), {u".hidden.txt", u"C.TxT", u"a.txt", u"b.dat"}},
        {"folders only", with([](auto& o) { o.fDirectoriesOnly = true; }), {u"sub/"}},
        {"skip hidden", with([](auto& o) { o.fSkipHidden = true; o.fExtension = u"txt"; }), {u"C.TxT", u"a.txt"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        std::vector<Path> found;
        folder.list(found, c.options);
        EXPECT_EQ(names(found), c.expected);
        for (const Path& p : found)
            EXPECT_EQ(p.getParent(), Path(folder.getFolderPrefix()));
    }

    std::vector<Path> matching;
    // The question mark stands for exactly one character, so .hidden.txt does not match, while T
    // matches t as well: C.TxT and a.txt remain.
    Path::listMatching(matching, folder.getFolderPrefix() + u"?.T*", {});
    EXPECT_EQ(names(matching), (std::vector<std::u16string>{u"C.TxT", u"a.txt"}));

    std::vector<Path> kept{Path(u"/first")};
    const auto e = catchFilesException([&] { pathOf(dir, "missing/").list(kept); });
    EXPECT_EQ(e.getMessage(), "Error listing file directory");
    EXPECT_EQ(e.getPath(), pathOf(dir, "missing/"));
    EXPECT_EQ(kept.size(), 1u);
}

// Listings within one budget read no more than it holds, together: one that
// finds more entries than are left lists nothing and spends the budget, and
// a spent budget lists nothing, not even an empty folder.
TEST(FileOperationsTest, ListingWithinABudget)
{
    PevrelTest::TempDir dir;
    dir.write("three/a", "");
    dir.write("three/b", "");
    // c/ counts as one entry and its inner file is not read, so with a and b this folder costs 3.
    dir.write("three/c/inner", "");
    std::filesystem::create_directory(dir.path() / "empty");
    const Path three = pathOf(dir, "three/");
    const Path empty = pathOf(dir, "empty/");

    struct sBudgetCase
    {
        const char* fName;
        size_t fBudget;
        bool fListed;
        size_t fLeft;
        bool fSpent;
    };
    // 10 - 3 leaves 7. With 3 and with 2 nothing is left in either case, so fSpent is what tells a
    // budget used up exactly from one that was exceeded.
    const sBudgetCase cases[] = {
        {"more than enough", 10, true, 7, false},
        {"just enough", 3, true, 0, false},
        {"one short", 2, false, 0, true},
        {"none at all", 0, false, 0, true},
    };
    for (const sBudgetCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        TakFiles::ListBudget budget{c.fBudget};
        // Listings append, so the entry put in beforehand must stay in front; a refused listing
        // must add nothing, not even the entries that would have fitted.
        std::vector<Path> found{Path(u"/first")};
        EXPECT_EQ(three.listWithin(found, budget), c.fListed);
        EXPECT_EQ(names(found), c.fListed ? (std::vector<std::u16string>{u"first", u"a", u"b", u"c/"})
                                          : std::vector<std::u16string>{u"first"});
        EXPECT_EQ(budget.fLeft, c.fLeft);
        EXPECT_EQ(budget.fSpent, c.fSpent);
        // An empty folder lists within a budget of nothing left, unless spent.
        EXPECT_EQ(empty.listWithin(found, budget), !c.fSpent);
    }
}

// A name a folder's listing gives is a name in that folder, whatever it
// spells: one that starts like a long-path prefix ("\\?\", "\\?\UNC\") is
// a plain Linux name, and a child taken for that prefix would lie in the
// current folder or in "/", so a recursive removal or copy would reach
// files outside the folder it was given.
TEST(FileOperationsTest, AListingNamesEveryChildInsideItsFolderWhateverItsNameSpells)
{
    PevrelTest::TempDir dir;
    // In memory these are \\?\UNC\y, \\?\d/ and \\?\x. They stand in the order the listing must
    // return, by character code, and a closing slash marks the one that is made as a folder.
    const std::vector<std::u16string> spelt = {u"\\\\?\\UNC\\y", u"\\\\?\\d/", u"\\\\?\\x", u"plain"};
    for (const std::u16string& name : spelt)
    {
        const std::string utf8(name.begin(), name.end());
        if (utf8.back() == '/')
            std::filesystem::create_directories(dir.path() / "in" / utf8);
        else
            dir.write("in/" + utf8, "");
    }
    const Path folder = pathOf(dir, "in/");
    std::vector<Path> found;
    folder.list(found);
    EXPECT_EQ(names(found), spelt);
    for (const Path& child : found)
    {
        SCOPED_TRACE(child.getUtf8Path());
        EXPECT_EQ(child.getParent(), folder);
        EXPECT_TRUE(child.exists());
    }
}
