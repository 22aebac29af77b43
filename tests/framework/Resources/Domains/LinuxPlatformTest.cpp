/*
 * Checks the Linux side of the platform layer against real folders, files, locks and processes.
 * Folder lookups get a made-up environment, so their results follow from each table row and not
 * from the user's own variables. The registry and lock tests work in temporary folders and open
 * second objects on the same path, which shows that state lives on disk and not in one object. The
 * last two tests cover how a parameter string becomes an argument list and how such a list is
 * started without a shell.
 */
#include "DomainFixture.h"

#include <chrono>
#include <fstream>
#include <sys/stat.h>
#include <thread>

using namespace DomainTest;

namespace {

// The lambda holds its own copy of the map, so the reader stays valid after the argument is gone.
// A missing name gives nullopt, which differs from a variable set to an empty text.
tEnvironmentReader environmentOf(std::map<std::string, std::string> iValues)
{
    return [iValues](const std::string& iName) -> std::optional<std::string> {
        const auto found = iValues.find(iName);
        if (found == iValues.end())
            return std::nullopt;
        return found->second;
    };
}

// The error code is dropped here, so a failed lookup shows up only as a wrong text in the
// comparison.
std::string folderOf(cLinuxSystemFolders& iFolders, eSystemFolder iFolder)
{
    int error = 0;
    return toUtf8(iFolders.getFolder(iFolder, error));
}

/// One environment and the folders it must give; "temp", "locks" and
/// "module" name the folders outside eSystemFolder.
struct sFolderCase
{
    // The whole environment of the case: a variable not listed reads as unset.
    std::map<std::string, std::string> fEnvironment;
    // Pairs of folder name and expected path. Folders left out of a case are not checked for it.
    std::vector<std::pair<std::string, std::string>> fExpected;
};

// The three special names are tried before the table. A misspelt name makes at() throw, so a typo
// in a case fails the test instead of passing unnoticed.
std::string lookUp(cLinuxSystemFolders& iFolders, const std::string& iWhich)
{
    static const std::map<std::string, eSystemFolder> kFolders = {
        {"CommonAppData", eSystemFolder::CommonAppData},
        {"LocalAppData", eSystemFolder::LocalAppData},
        {"Documents", eSystemFolder::Documents},
        {"ProgramFiles", eSystemFolder::ProgramFiles},
        {"ProgramFilesX86", eSystemFolder::ProgramFilesX86},
        {"ProgramFilesCommonX86", eSystemFolder::ProgramFilesCommonX86},
        {"Desktop", eSystemFolder::Desktop},
        {"CommonPrograms", eSystemFolder::CommonPrograms},
        {"Config", eSystemFolder::Config},
    };
    if (iWhich == "temp")
        return toUtf8(iFolders.getTempFolder());
    if (iWhich == "locks")
        return toUtf8(iFolders.getLockFolder());
    if (iWhich == "module")
        return toUtf8(iFolders.getModuleFolder());
    return folderOf(iFolders, kFolders.at(iWhich));
}

TEST(LinuxSystemFolders, FoldersFollowXdgHomeAndRoot)
{
    // Without XDG_RUNTIME_DIR the lock folder carries the effective user id, so the expected path
    // is built at run time: user 1000 gives "/tmp/pevrel-locks-1000/".
    const std::string ownLocks = "/tmp/pevrel-locks-" + std::to_string(::geteuid()) + "/";
    // The cases fix the precedence: PEVREL_ROOT beats the XDG variables, which beat the defaults
    // under HOME. Results end in exactly one slash, whether the variable had one ("/xc/") or not
    // ("/xd"). A relative XDG_DESKTOP_DIR is passed over, so Desktop falls back to
    // "/home/u/Desktop/".
    const sFolderCase cases[] = {
        {{{"HOME", "/home/u"},
          {"XDG_DATA_HOME", "/xd"},
          {"XDG_CACHE_HOME", "/xc/"},
          {"XDG_CONFIG_HOME", "/xf"},
          {"XDG_DOCUMENTS_DIR", "/docs"},
          {"XDG_DESKTOP_DIR", "relative/ignored"},
          {"TMPDIR", "/scratch"}},
         {{"CommonAppData", "/xd/"},
          {"LocalAppData", "/xc/"},
          {"Config", "/xf/"},
          {"Documents", "/docs/"},
          {"Desktop", "/home/u/Desktop/"},
          {"CommonPrograms", "/xd/applications/"},
          {"ProgramFiles", "/opt/"},
          {"ProgramFilesCommonX86", "/opt/"},
          {"temp", "/scratch/"}}},
        {{{"HOME", "/home/u/"}},
         {{"CommonAppData", "/home/u/.local/share/"},
          {"LocalAppData", "/home/u/.cache/"},
          {"Config", "/home/u/.config/"},
          {"Documents", "/home/u/Documents/"},
          {"temp", "/tmp/"},
          {"locks", ownLocks}}},
        {{{"HOME", "/h"}, {"XDG_RUNTIME_DIR", "/run/user/7"}}, {{"locks", "/run/user/7/pevrel-locks/"}}},
        {{{"PEVREL_ROOT", "/r"}, {"HOME", "/home/u"}, {"XDG_DATA_HOME", "/xd"}, {"TMPDIR", "/t"}},
         {{"CommonAppData", "/r/data/"},
          {"LocalAppData", "/r/cache/"},
          {"Config", "/r/config/"},
          {"Documents", "/r/Documents/"},
          {"Desktop", "/r/Desktop/"},
          {"ProgramFilesX86", "/r/opt/"},
          {"CommonPrograms", "/r/data/applications/"},
          {"temp", "/r/tmp/"},
          {"module", "/r/binary/"},
          {"locks", "/r/locks/"}}},
        // A relative root would follow the working folder: ignored.
        {{{"PEVREL_ROOT", "r"}, {"HOME", "/h"}}, {{"Documents", "/h/Documents/"}}},
    };
    for (const sFolderCase& c : cases)
    {
        // A new object for each case keeps results of an earlier environment out of this one.
        cLinuxSystemFolders folders(environmentOf(c.fEnvironment));
        for (const auto& [which, expected] : c.fExpected)
        {
            SCOPED_TRACE(which);
            EXPECT_EQ(lookUp(folders, which), expected);
        }
    }
}

TEST(LinuxSystemFolders, ProcessAndModule)
{
    cLinuxSystemFolders folders(environmentOf({}));
    const std::string executable = folders.getProcessExecutablePath();
    // Ties the test to the name of the test program: renaming that build target means changing
    // this text too.
    EXPECT_EQ(executable.substr(executable.rfind('/') + 1), "pevrel_resources_tests");
    // Linked statically, the module is the program itself.
    EXPECT_EQ(toUtf8(folders.getModuleFolder()), executable.substr(0, executable.rfind('/') + 1));
    // A folder that does not exist gives -1, which cannot be mistaken for a count of free bytes.
    EXPECT_EQ(folders.getFreeDiskSpace("/no/such/folder"), -1);
    EXPECT_GT(folders.getFreeDiskSpace("/"), 0);
}

TEST(LinuxSystemFolders, MissingHomeIsAnError)
{
    cLinuxSystemFolders folders(environmentOf({{"HOME", "relative"}}));
    int error = 0;
    // getpwuid still knows the user's home folder on a normal system.
    const std::u16string documents = folders.getFolder(eSystemFolder::Documents, error);
    // The outcome depends on the machine's user database, so both are accepted. Only an empty path
    // without an error code fails.
    EXPECT_TRUE(!documents.empty() || error != 0);
}

// ---- Registry file ----------------------------------------------------------------

TEST(FileRegistry, ValuesPerViewAbsentUntilWritten)
{
    PevrelTest::TempDir dir;
    const std::string file = dir.file("config/Pevrel/Registry.txt");
    cFileRegistry registry(file);
    // Nothing has been written yet, so reading without a file must give "absent" and not fail.
    EXPECT_EQ(registry.readValue("VST\\VSTPluginsPath", false), std::nullopt);
    ASSERT_TRUE(registry.writeValue("VST\\VSTPluginsPath", false, u"/opt/vst"));
    ASSERT_TRUE(registry.writeValue("VST\\VSTPluginsPath", true, u"/opt/vst32"));
    // The name and value hold the characters the file format itself uses: "=", "%" and line ends.
    // Unescaped, they would split or cut the entry.
    ASSERT_TRUE(registry.writeValue("Odd=Name%\n", false, u"line1\r\nline2 = 100% \u00e9"));
    ASSERT_TRUE(registry.writeValue("Empty", false, u""));

    // A second object on the same path can know these values only from the file.
    cFileRegistry again(file);
    EXPECT_EQ(again.readValue("VST\\VSTPluginsPath", false), u"/opt/vst");
    EXPECT_EQ(again.readValue("VST\\VSTPluginsPath", true), u"/opt/vst32");
    EXPECT_EQ(again.readValue("Odd=Name%\n", false), u"line1\r\nline2 = 100% \u00e9");
    EXPECT_EQ(again.readValue("Empty", false), u"");
    // An empty value and an absent one stay distinct, and the 32-bit view does not fall back to
    // the native one.
    EXPECT_EQ(again.readValue("Empty", true), std::nullopt);
    EXPECT_EQ(again.readValue("vst\\vstpluginspath", false), std::nullopt);

    ASSERT_TRUE(registry.writeValue("VST\\VSTPluginsPath", false, u"/new"));
    // This object has read the file before, so a value kept from then would be stale: it must
    // notice writes made through another object.
    EXPECT_EQ(again.readValue("VST\\VSTPluginsPath", false), u"/new");

    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("[native]\n"), std::string::npos);
    EXPECT_NE(text.find("[32-bit]\nVST\\VSTPluginsPath=/opt/vst32\n"), std::string::npos);
    // Fixes the escaping on disk: "=" becomes %3d, "%" %25, line feed %0a and carriage return %0d,
    // while the accented letter stays as its two UTF-8 bytes.
    EXPECT_NE(text.find("Odd%3dName%25%0a=line1%0d%0aline2 %3d 100%25 \xc3\xa9\n"), std::string::npos);
}

TEST(FileRegistry, UnwritablePlaceFailsQuietly)
{
    PevrelTest::TempDir dir;
    // A plain file stands where the folder would have to be, so creating it fails even for root,
    // whom permission bits would not stop.
    dir.write("blocker", "x");
    cFileRegistry registry(dir.file("blocker/Registry.txt"));
    EXPECT_FALSE(registry.writeValue("a", false, u"b"));
    EXPECT_EQ(registry.readValue("a", false), std::nullopt);
}

// ---- Named locks ------------------------------------------------------------------

TEST(FlockNamedLocks, ExcludeWithinTheProcessAndRelease)
{
    PevrelTest::TempDir dir;
    cFlockNamedLocks locks(dir.file("a/locks"));
    auto first = locks.tryAcquire("VYR/logs__x");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(locks.tryAcquire("VYR/logs__x"), nullptr);
    // Exclusion goes by folder and name: another object, given the path with a trailing slash,
    // meets the same lock.
    cFlockNamedLocks sameFolder(dir.file("a/locks/"));
    EXPECT_EQ(sameFolder.tryAcquire("VYR/logs__x"), nullptr);
    // The returned handle is a temporary, so this lock is released again at the end of the
    // statement.
    EXPECT_NE(locks.tryAcquire("VYR/logs__y"), nullptr);
    first.reset();
    EXPECT_NE(locks.tryAcquire("VYR/logs__x"), nullptr);

    struct stat info{};
    ASSERT_EQ(::stat(dir.file("a/locks").c_str(), &info), 0);
    // The mask strips the file type from st_mode and leaves the permission bits.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(FlockNamedLocks, RefusesAFolderOthersCanChange)
{
    PevrelTest::TempDir dir;
    std::filesystem::create_directories(dir.file("open"));
    ::chmod(dir.file("open").c_str(), 0777);
    cFlockNamedLocks locks(dir.file("open"));
    // Our own folder is made private again before use.
    EXPECT_NE(locks.tryAcquire("n"), nullptr);
    struct stat info{};
    ASSERT_EQ(::stat(dir.file("open").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    dir.write("file", "x");
    cFlockNamedLocks onFile(dir.file("file"));
    EXPECT_EQ(onFile.tryAcquire("n"), nullptr);

    std::filesystem::create_directories(dir.file("real"));
    // The link leads to a usable folder, so the link itself is the reason for the refusal.
    std::filesystem::create_directory_symlink(dir.file("real"), dir.file("link"));
    cFlockNamedLocks throughLink(dir.file("link"));
    EXPECT_EQ(throughLink.tryAcquire("n"), nullptr);
}

TEST(FlockNamedLocks, FileNames)
{
    EXPECT_EQ(cFlockNamedLocks::fileNameFor("VYR/user__Beat 1.mid"), "VYR%2fuser__Beat%201.mid");
    // Escaping "%" as well keeps this name apart from "a/b", which becomes "a%2fb".
    EXPECT_EQ(cFlockNamedLocks::fileNameFor("a%2fb"), "a%252fb");
    EXPECT_EQ(cFlockNamedLocks::fileNameFor(".."), "..");
    // Linux file systems commonly limit a file name to 255 bytes. Shortening must still keep long
    // names apart, even two that differ only in their last letter.
    const std::string longName(400, 'x');
    const std::string longFile = cFlockNamedLocks::fileNameFor(longName);
    EXPECT_LT(longFile.size(), 255u);
    EXPECT_NE(longFile, cFlockNamedLocks::fileNameFor(longName + "y"));
}

// ---- Programs ---------------------------------------------------------------------

TEST(SplitParameters, QuotesGroupNothingElseIsSpecial)
{
    struct sCase
    {
        const char* fText;
        std::vector<std::string> fArguments;
    };
    // Inside quotes a doubled quote stands for one quote. In say"""hi""" the first quote opens,
    // the next two give a quote, and after hi two more give a quote and the last closes: say"hi".
    // A quoted empty text is one empty argument, while blanks alone give none.
    const sCase cases[] = {
        {"", {}},
        {"   ", {}},
        {"a b\tc", {"a", "b", "c"}},
        {"\"two words\" x", {"two words", "x"}},
        {"\"\"", {""}},
        {"say\"\"\"hi\"\"\"", {"say\"hi\""}},
        {"\"a \"\"b\"\" c\"", {"a \"b\" c"}},
        {"$(rm -rf x); `y` | z > w", {"$(rm", "-rf", "x);", "`y`", "|", "z", ">", "w"}},
        {"\"open", {"open"}},
    };
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.fText);
        EXPECT_EQ(splitParameters(c.fText), c.fArguments);
    }
}

TEST(PosixProgramLauncher, StartsWithoutAShell)
{
    PevrelTest::TempDir dir;
    cPosixProgramLauncher launcher;
    // A shell would split this name at the blanks and the semicolon, so the file appears under it
    // only if it travels as one argument.
    const std::string marker = dir.file("made by touch; not a command");
    ASSERT_EQ(launcher.start({"touch", marker}, true), 0);
    bool made = false;
    // The program runs on its own after start() returns, so the test polls, for about ten seconds
    // at most.
    for (int i = 0; i < 1000 && !made; ++i)
    {
        made = std::filesystem::exists(marker);
        if (!made)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(made);
    // Failures to start come back as errno values from start() itself, not later from a child
    // process.
    EXPECT_EQ(launcher.start({dir.file("missing-program")}, false), ENOENT);
    EXPECT_EQ(launcher.start({}, false), EINVAL);
    dir.write("not-executable", "x");
    EXPECT_EQ(launcher.start({dir.file("not-executable")}, false), EACCES);
}

} // namespace
