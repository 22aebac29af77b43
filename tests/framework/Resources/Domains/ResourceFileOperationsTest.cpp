#include "DomainFixture.h"

#include "Resources/Domains/ProductIdentity.h"

#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace DomainTest;
using PevrelTest::readFileBytes;

namespace {

bool startsWith(const std::string& iText, const std::string& iPrefix)
{
    return iText.compare(0, iPrefix.size(), iPrefix) == 0;
}

// The size check must come first: with a longer suffix the unsigned subtraction would wrap and
// compare would throw.
bool endsWith(const std::string& iText, const std::string& iSuffix)
{
    return iText.size() >= iSuffix.size() && iText.compare(iText.size() - iSuffix.size(), iSuffix.size(), iSuffix) == 0;
}

class ResourceFiles : public cDomainTree
{
protected:
    // Spells out the folder behind the "user" domain, while userFile asks the fixture for it. Both
    // must name the same place, or the tests would write in one folder and look in another.
    void writeUser(const std::string& iName, const std::string& iBytes = "x")
    {
        write("Documents/QM-70 Tintora/-1/" + iName, iBytes);
    }
    std::string userFile(const std::string& iName) { return user() + iName; }
};

// ---- Queries ------------------------------------------------------------------

TEST_F(ResourceFiles, QueriesReportFilesAndFolders)
{
    writeUser("a.txt", "12345");
    std::filesystem::create_directories(userFile("empty"));
    std::filesystem::create_directories(userFile("holder/inner"));
    EXPECT_TRUE(fInstance->exists("user", "a.txt"));
    EXPECT_TRUE(fInstance->exists("user", "holder"));
    EXPECT_FALSE(fInstance->exists("user", "missing"));
    EXPECT_TRUE(fInstance->isFolder("user", "holder"));
    EXPECT_FALSE(fInstance->isFolder("user", "a.txt"));
    EXPECT_FALSE(fInstance->isFolder("user", "missing"));
    EXPECT_EQ(fInstance->getSize("user", "a.txt"), 5u);
    EXPECT_TRUE(fInstance->isFolderEmpty("user", "empty"));
    EXPECT_FALSE(fInstance->isFolderEmpty("user", "holder")); // holds an empty folder
    // A size has no value to spare for "missing", so getSize throws where exists and isFolder
    // answer false.
    EXPECT_NE(messageOf([&] { fInstance->getSize("user", "missing"); }).find("Error obtaining file or directory info"),
              std::string::npos);
}

TEST_F(ResourceFiles, ModifiedTimeBefore1970IsTheEpoch)
{
    writeUser("old.txt");
    writeUser("new.txt");
    // utimensat takes the access time first and the modification time second. The first pair lies
    // 400 days before 1970.
    const timespec old[2] = {{-86400 * 400, 0}, {-86400 * 400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, userFile("old.txt").c_str(), old, 0), 0);
    const timespec fixed[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, userFile("new.txt").c_str(), fixed, 0), 0);
    EXPECT_EQ(fInstance->getModifiedTime("user", "old.txt"), formatLocalTime(0));
    // An ordinary time must come through unchanged, which shows that only times before the epoch
    // are raised to it.
    EXPECT_EQ(fInstance->getModifiedTime("user", "new.txt"), formatTimeStamp(1000000000));
    EXPECT_NE(messageOf([&] { fInstance->getModifiedTime("user", "missing"); })
                  .find("Error obtaining file or directory info"),
              std::string::npos);
}

TEST_F(ResourceFiles, FreeDiskSpace)
{
    EXPECT_GT(fInstance->getFreeDiskSpace(fRoot.c_str()), 0);
    EXPECT_EQ(fInstance->getFreeDiskSpace((fRoot + "no/such/folder").c_str()), -1);
    // A null path is answered like a missing folder, with -1.
    EXPECT_EQ(fInstance->getFreeDiskSpace(nullptr), -1);
}

// ---- Loading and saving ------------------------------------------------------

TEST_F(ResourceFiles, LoadTextFileEndsWithNul)
{
    writeUser("t.txt", "abc");
    writeUser("empty.txt", "");
    std::vector<char> bytes;
    fInstance->loadTextFile("user", "t.txt", bytes);
    // The closing zero counts in the vector's size: three bytes give four elements, and an empty
    // file gives one.
    EXPECT_EQ(bytes, (std::vector<char>{'a', 'b', 'c', 0}));
    // The same vector is used again, so the load has to replace the old content and not add to it.
    fInstance->loadTextFile("user", "empty.txt", bytes);
    EXPECT_EQ(bytes, std::vector<char>{0});

    // The marker byte shows that a failed load leaves the caller's buffer as it was.
    bytes = {'k'};
    EXPECT_NE(messageOf([&] { fInstance->loadTextFile("user", "missing.txt", bytes); }).find("Error opening file"),
              std::string::npos);
    EXPECT_EQ(bytes, std::vector<char>{'k'});
}

TEST_F(ResourceFiles, LoadTextFileRefusesHugeFiles)
{
    writeUser("huge.bin", "");
    // Sparse: takes no disk space.
    ASSERT_EQ(::truncate(userFile("huge.bin").c_str(), static_cast<off_t>(cIOResourceInstance::kLargestTextFile + 1)),
              0);
    std::vector<char> bytes{'k'};
    // The file is one byte over the limit of 1073741824, the smallest size that must be refused.
    // The message carries the real size, so changing the limit means changing this text.
    EXPECT_EQ(messageOf([&] { fInstance->loadTextFile("user", "huge.bin", bytes); }),
              "loadTextFile() file too large (1073741825 bytes): user:huge.bin");
    EXPECT_EQ(bytes, std::vector<char>{'k'});
}

TEST_F(ResourceFiles, SaveFileReplacesOrAppends)
{
    fInstance->saveFile("user", "new/dir/a.txt", "hello", 5, true); // append to nothing creates
    EXPECT_EQ(readFileBytes(userFile("new/dir/a.txt")), "hello");
    fInstance->saveFile("user", "b.txt", "0123456789", 10, false);
    // The last argument chooses appending: ten bytes and then five give fifteen. With false, the
    // next save drops them all and leaves only "xy".
    fInstance->saveFile("user", "b.txt", "abcde", 5, true);
    EXPECT_EQ(readFileBytes(userFile("b.txt")), "0123456789abcde");
    fInstance->saveFile("user", "b.txt", "xy", 2, false);
    EXPECT_EQ(readFileBytes(userFile("b.txt")), "xy");
    // A null pointer is accepted when the size is 0 and gives an empty file.
    fInstance->saveFile("user", "c.txt", nullptr, 0, false);
    EXPECT_EQ(readFileBytes(userFile("c.txt")), "");
    // Nothing of the temporary file is left beside the target.
    size_t count = 0;
    // The iterator does not descend, and folders are not counted. That leaves b.txt and c.txt,
    // since a.txt lies in new/dir; a leftover temporary file would make it three.
    for (const auto& entry : std::filesystem::directory_iterator(user()))
        count += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(count, 2u);

    // A negative size, or null data with a size above 0, is rejected with one and the same
    // message.
    EXPECT_EQ(messageOf([&] { fInstance->saveFile("user", "d.txt", "x", -1, false); }), "saveFile() bad data: user:d.txt");
    EXPECT_EQ(messageOf([&] { fInstance->saveFile("user", "d.txt", nullptr, 3, false); }),
              "saveFile() bad data: user:d.txt");
}

// ---- Folders ------------------------------------------------------------------

TEST_F(ResourceFiles, CreateFolderMakesEveryMissingLevel)
{
    fInstance->createFolder("user", "a/b/c", false);
    EXPECT_TRUE(std::filesystem::is_directory(userFile("a/b/c")));
    // With true the last part of the path is taken as a file name, so only the folders above it
    // are made.
    fInstance->createFolder("user", "p/q/file.txt", true);
    EXPECT_TRUE(std::filesystem::is_directory(userFile("p/q")));
    EXPECT_FALSE(std::filesystem::exists(userFile("p/q/file.txt")));
    // A folder that is already there counts as success, so callers need not check first.
    EXPECT_NO_THROW(fInstance->createFolder("user", "a/b", false));

    writeUser("blocker", "x");
    // The message names the level that is in the way, not the full path asked for, so the user
    // knows which file to move.
    EXPECT_EQ(messageOf([&] { fInstance->createFolder("user", "blocker/sub/deeper", false); }),
              "createDirPath: A file exists which collides with the desired path: " + userFile("blocker")
                  + ". Please rename or remove this file and retry.");
}

// ---- Copying, moving, removing ------------------------------------------------

TEST_F(ResourceFiles, CopyFileNeverOverwritesUnlessRecursive)
{
    writeUser("src.txt", "new");
    writeUser("dst.txt", "old");
    // The folder "deep" does not exist in the target domain yet, so the copy has to make it.
    fInstance->copyFile("user", "src.txt", "temp", "deep/copy.txt", false);
    EXPECT_EQ(readFileBytes(fRoot + "tmp/deep/copy.txt"), "new");

    // The text between prefix and suffix comes from the underlying failure and may vary, so only
    // the two ends are compared.
    const std::string message = messageOf([&] { fInstance->copyFile("user", "src.txt", "user", "dst.txt", false); });
    EXPECT_TRUE(startsWith(message, "copyFile() exception: ")) << message;
    EXPECT_TRUE(endsWith(message, " | source: user:src.txt | destination: user:dst.txt")) << message;
    EXPECT_EQ(readFileBytes(userFile("dst.txt")), "old");

    // The same call with the recursive flag set replaces the file, so that flag also decides about
    // overwriting.
    fInstance->copyFile("user", "src.txt", "user", "dst.txt", true);
    EXPECT_EQ(readFileBytes(userFile("dst.txt")), "new");
}

TEST_F(ResourceFiles, CopyFileRecursiveCopiesFolders)
{
    writeUser("tree/a.txt", "a");
    writeUser("tree/sub/b.txt", "b");
    // A copy that made folders only when a file needs them would lose this one.
    std::filesystem::create_directories(userFile("tree/empty"));
    fInstance->copyFile("user", "tree", "cache", "copy", true);
    const std::string copy = fRoot + "cache/VYR Audio/Caches/QM-70 Tintora/copy/";
    EXPECT_EQ(readFileBytes(copy + "a.txt"), "a");
    EXPECT_EQ(readFileBytes(copy + "sub/b.txt"), "b");
    EXPECT_TRUE(std::filesystem::is_directory(copy + "empty"));

    // Overwriting stops at a change of kind: a file does not replace a folder, even with the
    // recursive flag.
    std::filesystem::create_directories(userFile("folder"));
    const std::string message = messageOf([&] { fInstance->copyFile("user", "tree/a.txt", "user", "folder", true); });
    EXPECT_NE(message.find("copyFile() copyRecursive: exception: copyRecursive() mismatching file vs dirs? "),
              std::string::npos)
        << message;

    const std::string missing = messageOf([&] { fInstance->copyFile("user", "nothing", "user", "x", true); });
    EXPECT_NE(missing.find("copyRecursive() iSrcPath is not there : " + userFile("nothing")), std::string::npos)
        << missing;
    // The message holds both the real path and the domain names, the latter as the caller gave
    // them.
    EXPECT_TRUE(endsWith(missing, "source: user:nothing | destination: user:x"));
}

TEST_F(ResourceFiles, MoveRenameFileMovesAndRemoves)
{
    writeUser("m.txt", "m");
    writeUser("target.txt", "old");
    // Moving replaces an existing target, unlike copyFile without its recursive flag.
    EXPECT_TRUE(fInstance->moveRenameFile("user", "m.txt", "user", "target.txt", false));
    EXPECT_EQ(readFileBytes(userFile("target.txt")), "m");
    EXPECT_FALSE(std::filesystem::exists(userFile("m.txt")));
    EXPECT_TRUE(fInstance->moveRenameFile("user", "target.txt", "temp", "x/y.txt", false));
    EXPECT_EQ(readFileBytes(fRoot + "tmp/x/y.txt"), "m");

    writeUser("tree/a/b.txt");
    writeUser("tree/c.txt");
    // A null destination turns the move into a removal, here of a folder with everything in it.
    EXPECT_TRUE(fInstance->moveRenameFile("user", "tree", nullptr, nullptr, false));
    EXPECT_FALSE(std::filesystem::exists(userFile("tree")));
    // Removing something that is not there succeeds, because the wanted state already holds.
    // Moving it, as below, is an error.
    EXPECT_TRUE(fInstance->moveRenameFile("user", "not-there", nullptr, nullptr, false));

    const std::string message =
        messageOf([&] { fInstance->moveRenameFile("user", "not-there", "user", "elsewhere", false); });
    EXPECT_TRUE(startsWith(message, "moveRenameFile() exception: Error renaming or moving file or directory"))
        << message;
    EXPECT_TRUE(endsWith(message, " | source: user:not-there | destination: user:elsewhere"));
    // The last argument makes a failure come back as false where the same call above throws.
    EXPECT_FALSE(fInstance->moveRenameFile("user", "not-there", "user", "elsewhere", true));
}

TEST_F(ResourceFiles, RemovingNeverReachesADomainFolderOrBeyond)
{
    writeUser("keep.txt");
    write("outside/precious.txt");
    // Each of these names leads back to the domain folder itself, so removing it would take all
    // the user's files.
    for (const char* name : {"", ".", "./", "./."})
    {
        SCOPED_TRACE(name);
        const std::string message = messageOf([&] { fInstance->moveRenameFile("user", name, nullptr, nullptr, false); });
        EXPECT_NE(message.find("refusing to remove a domain folder or anything outside it"), std::string::npos)
            << message;
    }
    EXPECT_FALSE(fInstance->moveRenameFile("user", nullptr, nullptr, nullptr, true));
    // From Documents/QM-70 Tintora/-1/ three steps up lead to fRoot, so this path does reach the
    // existing folder "outside". Only the refusal keeps it.
    EXPECT_FALSE(fInstance->moveRenameFile("user", "../../../outside", nullptr, nullptr, true));
    // Moving the domain folder away would empty the domain just as removing it would, so an empty
    // source name is refused here too.
    EXPECT_FALSE(fInstance->moveRenameFile("user", "", "temp", "stolen", true));
    EXPECT_TRUE(std::filesystem::exists(userFile("keep.txt")));
    EXPECT_TRUE(std::filesystem::exists(fRoot + "outside/precious.txt"));

    // A link inside the domain goes; what it points at stays.
    std::filesystem::create_directories(userFile("links"));
    std::filesystem::create_directory_symlink(fRoot + "outside", userFile("links/out"));
    // The removal walks into "links" and has to delete the link as an entry. Following it would
    // empty the folder outside.
    EXPECT_TRUE(fInstance->moveRenameFile("user", "links", nullptr, nullptr, false));
    EXPECT_FALSE(std::filesystem::exists(userFile("links")));
    EXPECT_TRUE(std::filesystem::exists(fRoot + "outside/precious.txt"));
}

// A folder's entries are names in it, whatever they spell: one named like a
// long-path prefix ("\\?\precious.txt") is removed or copied where it lies,
// never taken for a file of the current folder.
TEST_F(ResourceFiles, RemovingOrCopyingAFolderReachesOnlyItsOwnEntriesWhateverTheirNames)
{
    write("outside/precious.txt", "keep");
    // After C++ escaping the entry is called \\?\precious.txt. Linux treats the backslash as an
    // ordinary letter, so this is one file directly in "tree".
    writeUser("tree/\\\\?\\precious.txt", "inside");
    // The current folder belongs to the whole process, so the destructor sets it back on every way
    // out of the test. Otherwise later tests in the same run would start in a folder of this one.
    struct sCurrentFolder
    {
        explicit sCurrentFolder(const std::string& iFolder) : fBefore(std::filesystem::current_path())
        {
            std::filesystem::current_path(iFolder);
        }
        ~sCurrentFolder() { std::filesystem::current_path(fBefore); }
        std::filesystem::path fBefore;
    } current(fRoot + "outside");

    // The current folder holds a precious.txt with other content. If the prefix were cut off,
    // "keep" would be copied here, and the removal below would delete the wrong file.
    fInstance->copyFile("user", "tree", "user", "copy", true);
    EXPECT_EQ(readFileBytes(userFile("copy/\\\\?\\precious.txt")), "inside");
    EXPECT_EQ(readFileBytes(fRoot + "outside/precious.txt"), "keep");

    EXPECT_TRUE(fInstance->moveRenameFile("user", "tree", nullptr, nullptr, true));
    EXPECT_FALSE(std::filesystem::exists(userFile("tree")));
    EXPECT_EQ(readFileBytes(fRoot + "outside/precious.txt"), "keep");
}

// ---- Archives -------------------------------------------------------------------

/// Writes a zip archive of (stored name, content) entries.
void writeZip(const std::string& iPath, const std::vector<std::pair<std::string, std::string>>& iEntries)
{
    // The builder owns the streams added to it and reads them when the archive is written. Each
    // stream therefore keeps its own copy of the content (true), and level 0 stores the bytes
    // uncompressed.
    juce::ZipFile::Builder builder;
    for (const auto& [name, content] : iEntries)
        builder.addEntry(new juce::MemoryInputStream(content.data(), content.size(), true), 0,
                         juce::String::fromUTF8(name.c_str()), juce::Time::getCurrentTime());
    std::filesystem::create_directories(std::filesystem::path(iPath).parent_path());
    const juce::File file(juce::String::fromUTF8(iPath.c_str()));
    // A FileOutputStream on an existing file writes on from its end, so an old archive has to go
    // first.
    file.deleteFile();
    {
        // The inner block closes the stream, so the archive is complete on disk before the caller
        // opens it.
        juce::FileOutputStream out(file);
        // ASSERT_TRUE leaves only this function: after a failure the calling test still runs on.
        ASSERT_TRUE(builder.writeToStream(out, nullptr));
    }
}

TEST_F(ResourceFiles, ExtractFileUnpacksIntoTheDestination)
{
    writeZip(userFile("pack.zip"), {{"a.txt", "A"}, {"dir/b.txt", "B"}});
    // The old file shows that unpacking overwrites what is already in the destination.
    writeUser("out/a.txt", "old");
    fInstance->extractFile("user", "pack.zip", "user", "out");
    EXPECT_EQ(readFileBytes(userFile("out/a.txt")), "A");
    EXPECT_EQ(readFileBytes(userFile("out/dir/b.txt")), "B");
    fInstance->extractFile("user", "pack.zip", "temp", "fresh/folder");
    EXPECT_EQ(readFileBytes(fRoot + "tmp/fresh/folder/dir/b.txt"), "B");
}

TEST_F(ResourceFiles, ExtractFileRefusesEntriesOutsideTheDestination)
{
    // Unpacked into "out", the second entry would land one level up as evil.txt in the user
    // folder, which is where the test looks for it afterwards.
    writeZip(userFile("evil.zip"), {{"fine.txt", "ok"}, {"../evil.txt", "bad"}});
    EXPECT_EQ(messageOf([&] { fInstance->extractFile("user", "evil.zip", "user", "out"); }),
              "extractFile() failed: Entry ../evil.txt is outside the target directory | source: user:evil.zip | "
              "destination: user:out");
    EXPECT_FALSE(std::filesystem::exists(userFile("evil.txt")));

    // An archive that cannot be opened is reported in the same frame, with source and destination
    // at the end.
    EXPECT_EQ(messageOf([&] { fInstance->extractFile("user", "none.zip", "user", "out"); }),
              "extractFile() failed: Failed to open the zip file for reading | source: user:none.zip | "
              "destination: user:out");
}

TEST_F(ResourceFiles, ExtractFileRefusesLinks)
{
    write("outside/secret.txt", "s");
    std::filesystem::create_directories(userFile("src"));
    std::filesystem::create_symlink(fRoot + "outside/secret.txt", userFile("src/link"));
    juce::ZipFile::Builder builder;
    // JUCE stores a symbolic link as a link entry and not as the content of its target, which
    // gives the archive this test needs.
    builder.addFile(juce::File(juce::String::fromUTF8(userFile("src/link").c_str())), 0, "link");
    {
        juce::FileOutputStream out(juce::File(juce::String::fromUTF8(userFile("links.zip").c_str())));
        ASSERT_TRUE(builder.writeToStream(out, nullptr));
    }
    const std::string message = messageOf([&] { fInstance->extractFile("user", "links.zip", "user", "out"); });
    EXPECT_TRUE(startsWith(message, "extractFile() failed: Entry link is a symbolic link")) << message;
    // is_symlink looks at the entry itself, so it would notice a link whatever the link points at.
    // A missing entry gives false.
    EXPECT_FALSE(std::filesystem::is_symlink(userFile("out/link")));
}

// ---- Starting programs ------------------------------------------------------------

TEST_F(ResourceFiles, WebAddressesOpenOnlyForHttp)
{
    // The domain plays no part for "web", and the address is passed on whole, blank included, as
    // one argument.
    EXPECT_TRUE(fInstance->execute("web", "ignored", "https://example.com/a?b=c d", "", false));
    EXPECT_TRUE(fInstance->execute("web", nullptr, "HTTP://example.com", nullptr, false));
    ASSERT_EQ(fLauncher->fStarted.size(), 2u);
    EXPECT_EQ(fLauncher->fStarted[0], (std::vector<std::string>{"xdg-open", "https://example.com/a?b=c d"}));
    // xdg-open is given without a folder, so the launcher has to search the path for it.
    EXPECT_TRUE(fLauncher->fSearchedPath[0]);
    // Each address fails for its own reason: another scheme, a text xdg-open would read as an
    // option, nothing at all, a plain path, and a scheme that merely begins with "http".
    for (const char* address : {"file:///etc/passwd", "javascript:x", "--help", "", "/bin/sh", "httpx://a"})
    {
        SCOPED_TRACE(address);
        EXPECT_FALSE(fInstance->execute("web", nullptr, address, nullptr, false));
    }
    // The count is unchanged, so the refused addresses never got as far as the launcher.
    EXPECT_EQ(fLauncher->fStarted.size(), 2u);
    fLauncher->fError = ENOENT;
    EXPECT_FALSE(fInstance->execute("web", nullptr, "https://example.com", nullptr, false));
}

TEST_F(ResourceFiles, ProgramsOfTheProductRunWithAnArgumentVector)
{
    write("data/VYR Audio/QM-70 Tintora/App/tools/Setup", "#!");
    EXPECT_TRUE(fInstance->execute("exe", "app", "tools/Setup", "-q \"two words\" x;rm", false));
    EXPECT_TRUE(fInstance->execute("exe_bg", "app", "tools/Setup", nullptr, false));
    ASSERT_EQ(fLauncher->fStarted.size(), 2u);
    // Quotes group words, but the semicolon stays part of its argument, because no shell reads the
    // line.
    EXPECT_EQ(fLauncher->fStarted[0], (std::vector<std::string>{app() + "tools/Setup", "-q", "two words", "x;rm"}));
    // A program of the product is named by its full path, so no search may put another one in its
    // place.
    EXPECT_FALSE(fLauncher->fSearchedPath[0]);
    EXPECT_EQ(fLauncher->fStarted[1], (std::vector<std::string>{app() + "tools/Setup"}));

    // A document goes to the desktop's opener instead of being run. The file is never created
    // here, so the launch does not depend on its being there.
    EXPECT_TRUE(fInstance->execute("file", "user", "doc.pdf", nullptr, false));
    EXPECT_EQ(fLauncher->fStarted.back(), (std::vector<std::string>{"xdg-open", user() + "doc.pdf"}));
}

TEST_F(ResourceFiles, ProgramsFromElsewhereNeedAShippedDigest)
{
    write("tmp/Installer", "installer bytes");
    ::chmod((fRoot + "tmp/Installer").c_str(), 0755);
    // The same program is tried through a domain, as a "file", by raw path and with an empty
    // domain, so that no way of naming it gets round the rule.
    EXPECT_FALSE(fInstance->execute("exe", "temp", "Installer", nullptr, false));
    EXPECT_FALSE(fInstance->execute("file", "temp", "Installer", nullptr, false)); // executable: same rule
    EXPECT_FALSE(fInstance->execute("exe", "raw", (fRoot + "tmp/Installer").c_str(), nullptr, false));
    EXPECT_FALSE(fInstance->execute("exe", "", (fRoot + "tmp/Installer").c_str(), nullptr, false));
    // Another product's "app" folder is not the product's own.
    write("data/VYR Audio/Other/App/Installer", "installer bytes");
    ::chmod((fRoot + "data/VYR Audio/Other/App/Installer").c_str(), 0755);
    EXPECT_FALSE(fInstance->execute("exe", "Other/app", "Installer", nullptr, false));
    EXPECT_TRUE(fLauncher->fStarted.empty());

    // A list that exists but holds another digest must not allow the start. The 64 letters have
    // the length of a SHA-256 written in hex.
    const std::string wrong(64, 'a');
    write("data/VYR Audio/QM-70 Tintora/App/TrustedPrograms.txt", "# shipped installers\n" + wrong + "\n");
    EXPECT_FALSE(fInstance->execute("exe", "temp", "Installer", nullptr, false));
    EXPECT_TRUE(fLauncher->fStarted.empty());

    // The SHA-256 of "installer bytes", in any letter case, with a comment.
    write("data/VYR Audio/QM-70 Tintora/App/TrustedPrograms.txt",
          "# shipped installers\r\n" + wrong + "\r\nE34210A6DE4F653EDF588301431C3D69A633638CBF587345CC50A7FED9F38F4C  Installer 2.1\r\n");
    // Only the list has changed since the refusals above, so it is the matching digest that lets
    // the program start.
    EXPECT_TRUE(fInstance->execute("exe", "temp", "Installer", "--go", false));
    EXPECT_EQ(fLauncher->fStarted.back(), (std::vector<std::string>{fRoot + "tmp/Installer", "--go"}));
}

TEST_F(ResourceFiles, LaunchFailuresAlertTheUser)
{
    write("data/VYR Audio/QM-70 Tintora/App/Setup", "#!");
    struct sCase
    {
        int fError;
        const char* fAlert;
        const char* fThrown; // nullptr: returns false
    };
    const std::string target = app() + "Setup";
    // Used both as alert and as exception text. The cases keep only pointers into it, so it has to
    // outlive them.
    const std::string other = "Error: ShellExecuteEx failed: nr2  " + target;
    const sCase cases[] = {
        {ECANCELED, "The application needs to be authorized in order to be able to install. Please run again.",
         nullptr},
        {EACCES,
         "Access Denied! (If you are running Windows XP, you need to uncheck the 'Protect my computer and data from "
         "unauthorized program activity' box in order to install. Please try again.)",
         nullptr},
        {ENOEXEC, "Your system seem to have a broken exe association. Google it! Contact support if you need help.",
         "ShellExecuteEx 1155, broken exe association"},
        {ENOENT, other.c_str(), other.c_str()},
    };
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.fError);
        fLauncher->fError = c.fError;
        // Alerts pile up in the fixture, so they are cleared to let the last check see just those
        // of this case.
        fDesktop->fAlerts.clear();
        // Starts as true so that a false can only come from execute. When execute throws, the
        // value stays untouched, which is why it is checked only for cases that return.
        bool result = true;
        const std::string message = messageOf([&] { result = fInstance->execute("exe", "app", "Setup", "", false); });
        // messageOf gives an empty text when nothing was thrown, so this line also proves the
        // absence of an exception.
        EXPECT_EQ(message, c.fThrown != nullptr ? c.fThrown : "");
        if (c.fThrown == nullptr)
        {
            EXPECT_FALSE(result);
        }
        EXPECT_EQ(fDesktop->fAlerts, std::vector<std::string>{c.fAlert});
    }
}

TEST_F(ResourceFiles, UnsupportedRequests)
{
    write("data/VYR Audio/QM-70 Tintora/App/Setup", "#!");
    EXPECT_FALSE(fInstance->execute("exe", "app", "Setup", "", true)); // no elevation here
    // An unknown kind is a mistake of the caller and throws, while a request that is merely
    // refused returns false.
    EXPECT_EQ(messageOf([&] { fInstance->execute("open", "app", "Setup", "", false); }),
              "Error: systemExecute expected 'exe', 'web' or 'file'");
    // Both calls must do nothing at all, null included: the checks below find neither a start nor
    // an alert.
    fInstance->restartAsAdmin("x");
    fInstance->restartAsAdmin(nullptr);
    EXPECT_TRUE(fLauncher->fStarted.empty());
    EXPECT_TRUE(fDesktop->fAlerts.empty());
}

TEST_F(ResourceFiles, ZippedProgramsAreUnpackedBesideTheArchive)
{
    // The program's path is the archive's without ".zip", so inst/Setup.exe.zip gives
    // inst/Setup.exe, and that path is what gets opened.
    writeZip(app() + "inst/Setup.exe.zip", {{"Setup.exe", "program"}});
    EXPECT_TRUE(fInstance->execute("file", "app", "inst/Setup.exe.zip", nullptr, false));
    EXPECT_EQ(readFileBytes(app() + "inst/Setup.exe"), "program");
    EXPECT_EQ(fLauncher->fStarted.back(), (std::vector<std::string>{"xdg-open", app() + "inst/Setup.exe"}));

    // The ending is recognised in capitals too. With "exe" the unpacked program is started
    // directly instead of being handed to xdg-open.
    writeZip(app() + "Top.ZIP", {{"Top", "t"}});
    EXPECT_TRUE(fInstance->execute("exe", "app", "Top.ZIP", nullptr, false));
    EXPECT_EQ(readFileBytes(app() + "Top"), "t");
    EXPECT_EQ(fLauncher->fStarted.back(), (std::vector<std::string>{app() + "Top"}));
}

} // namespace
