/*
 * Resolves domain names and resource names to full paths over a temporary tree and compares the
 * results with expected text. A folder can come from the built-in rules, a redirect table, a
 * registry value, an install-data folder or an explicit setting, and the tests pin which one wins.
 * An instance keeps the folders it has resolved, so a test writes its files before the first
 * lookup or asks for a fresh instance. Later tests cover the config chooser, error texts, product
 * texts and time stamps.
 */
#include "DomainFixture.h"

#include "Resources/Catalog/ScanForResources.h"
#include "Resources/Domains/ProductIdentity.h"

#include <cctype>

using namespace DomainTest;

namespace {

class DomainPaths : public cDomainTree
{
protected:
    // Spells out the folder relative to the root because write() takes relative paths. The "-1"
    // part is the user id in use as long as the tree has no user.csv.
    void writeUserFile(const std::string& iName, const std::string& iBytes)
    {
        write("Documents/QM-70 Tintora/-1/" + iName, iBytes);
    }
};

// The root already ends in a slash, so fBelowRoot starts without one and is simply appended.
struct sDomainCase
{
    const char* fDomain;
    const char* fBelowRoot;
};

TEST_F(DomainPaths, EveryDomainResolvesBelowTheRoot)
{
    // With no config.txt and no installData folder in the tree, the two prefixes change nothing. A
    // sub-folder before the slash replaces the product name, as in "Other/app", but "Other/logs"
    // still gives the product's own log folder. The installer's user folder gets no user id below
    // it.
    const sDomainCase cases[] = {
        {"app", "data/VYR Audio/QM-70 Tintora/App/"},
        {"sound", "data/VYR Audio/QM-70 Tintora/Sound Data/"},
        {"user", "Documents/QM-70 Tintora/-1/"},
        {"logs", "Documents/QM-70 Tintora Logs/"},
        {"extmidi", "Documents/QM-70 Tintora/External MIDI Files/"},
        {"cache", "cache/VYR Audio/Caches/QM-70 Tintora/"},
        {"prg", "opt/VYR Audio/QM-70 Tintora/"},
        {"prg_x86", "opt/VYR Audio/QM-70 Tintora/"},
        {"app_hx", "opt/VYR Audio/Harlox/"},
        {"vst", "opt/Steinberg/VstPlugins/"},
        {"vst_x86", "opt/Steinberg/VstPlugins/"},
        {"aax", "opt/Avid/Audio/Plug-ins/"},
        {"aax_x86", "opt/Avid/Audio/Plug-ins/"},
        {"rtas", "opt/DigiDesign/DAE/Plug-ins/"},
        {"temp", "tmp/"},
        {"desktop", "Desktop/"},
        {"root", "Desktop/"},
        {"binary", "binary/"},
        {"startmenu_prg", "data/applications/"},
        {"Other/app", "data/VYR Audio/Other/App/"},
        {"Other/user", "Documents/Other/-1/"},
        {"Other/logs", "Documents/QM-70 Tintora Logs/"},
        {"NOREDIRECTapp", "data/VYR Audio/QM-70 Tintora/App/"},
        {"NOOVERRIDEuser", "Documents/QM-70 Tintora/-1/"},
        {"VYR Online Installer/user", "Documents/VYR Online Installer/"},
    };
    for (const sDomainCase& c : cases)
    {
        SCOPED_TRACE(c.fDomain);
        EXPECT_EQ(path(c.fDomain), fRoot + c.fBelowRoot);
    }
}

// Neither "raw" nor the empty domain puts the root in front of the name. "raw" even keeps "..",
// which the empty domain refuses.
TEST_F(DomainPaths, NamesAreAppendedAndSpecialDomainsTakeThemAsTheyAre)
{
    EXPECT_EQ(path("app", "Scripts/Boot.lua"), app() + "Scripts/Boot.lua");
    EXPECT_EQ(path("user", nullptr), user());
    EXPECT_EQ(path("raw", "/x/../a b/c.txt"), "/x/../a b/c.txt");
    EXPECT_EQ(path("", "x/y"), "x/y");
}

TEST_F(DomainPaths, UnknownDomainsFail)
{
    // "APP" is in the list because domain names are case-sensitive. messageOf() returns an empty
    // text when nothing is thrown, so a domain that resolved would fail the comparison.
    for (const char* domain : {"au", "gbi", "nonsense", "APP"})
    {
        SCOPED_TRACE(domain);
        EXPECT_EQ(messageOf([&] { path(domain); }), std::string("getSystemPath: Unknown domain: ") + domain);
    }
}

TEST_F(DomainPaths, NamesThatLeaveTheDomainAreRefused)
{
    // The rule is about whole path parts: "a/.." is refused although it would end inside the
    // domain, while "a..b" is accepted further down.
    for (const char* name : {"../x", "a/../../b", "..", "/etc/passwd", "a/.."})
    {
        SCOPED_TRACE(name);
        EXPECT_NE(messageOf([&] { path("user", name); }).find("Invalid resource name"), std::string::npos);
        EXPECT_NE(messageOf([&] { path("", name); }).find("Invalid resource name"), std::string::npos);
    }
    EXPECT_EQ(messageOf([&] { path("../user", "x"); }), "Invalid resource name (sub-folder): ../user:x");
    // The explicit length of 10 keeps the NUL and the ".png" behind it in the view; built from the
    // bare literal, it would end after "a.txt".
    EXPECT_EQ(messageOf([&] { checkResourceName("app", std::string_view("a.txt\0.png", 10)); }),
              "Invalid resource name (NUL in name): app:a.txt");
    // Dots inside names are ordinary.
    EXPECT_EQ(path("user", "a..b/.hidden"), user() + "a..b/.hidden");
    EXPECT_NO_THROW(checkResourceName("raw", "fine/name.txt"));
}

TEST_F(DomainPaths, UserIdComesFromTheInstallersTable)
{
    struct sCase
    {
        const char* fTable;
        const char* fSubPath;
    };
    // The id is the first field of the table, without its quotes: "ab_C-9" in quotes gives the
    // folder ab_C-9/. Anything unfit as a single folder name falls back to -1.
    const sCase cases[] = {
        {"1234,Forum Name\r\n", "1234/"},
        {"\"ab_C-9\",x", "ab_C-9/"},
        {"", "-1/"},
        {",name", "-1/"},          // an empty id is no folder name
        {"../../etc,x", "-1/"},    // nor is anything that could lead elsewhere
        {"a/b,x", "-1/"},
        {"-1", "-1/"},
    };
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.fTable);
        write("Documents/VYR Online Installer/user.csv", c.fTable);
        // Each round rewrites the table, so it needs an instance that has not resolved "user" yet.
        const auto instance = freshInstance();
        EXPECT_EQ(toUtf8(instance->getResourcePath("user", nullptr)),
                  fRoot + "Documents/QM-70 Tintora/" + c.fSubPath);
        // The installer's own folder and the other product's have no user folder.
        EXPECT_EQ(toUtf8(instance->getUserIdSubPath(u"VYR Online Installer")), "");
        EXPECT_EQ(toUtf8(instance->getUserIdSubPath(u"Harlox")), "");
    }
}

TEST_F(DomainPaths, RedirectTableMovesDomains)
{
    // Rows may end in CRLF or LF and fields may be quoted. A missing final slash is added, and
    // "user" still gets its id below the new folder: U becomes U/-1/. The second "logs" row counts
    // because the first has no folder.
    write("data/VYR Audio/QM-70 Tintora/App/config.txt",
          "user," + fRoot + "U\r\n"
          "logs,\r\n"                      // no folder: no match
          "logs," + fRoot + "L/\n"
          "\"temp\",\"" + fRoot + "T\"\n");
    EXPECT_EQ(path("temp"), fRoot + "T/");
    EXPECT_EQ(path("user", "a.txt"), fRoot + "U/-1/a.txt");
    EXPECT_EQ(path("logs"), fRoot + "L/");
    EXPECT_EQ(path("NOREDIRECTtemp"), fRoot + "tmp/");
    EXPECT_EQ(path("NOOVERRIDEtemp"), fRoot + "T/");
    // The table itself is read without redirection.
    EXPECT_EQ(path("app"), app());
}

TEST_F(DomainPaths, RedirectRowWithoutFolderNeverPointsAtTheFileSystemRoot)
{
    // One row lacks the second field and the other has it empty. Taking either as a folder and
    // adding the final slash would give "/".
    write("data/VYR Audio/QM-70 Tintora/App/config.txt", "user\r\ncache,\"\"\r\n");
    EXPECT_EQ(path("user"), user());
    EXPECT_EQ(path("cache"), fRoot + "cache/VYR Audio/Caches/QM-70 Tintora/");
}

TEST_F(DomainPaths, InstallDataBesideThePluginOverridesDomains)
{
    // The mere existence of installData_user selects it. It wins over the redirect row for "user",
    // and no user id is added below it.
    std::filesystem::create_directories(fRoot + "binary/installData/installData_user");
    std::filesystem::create_directories(fRoot + "binary/installData/installData_app");
    write("data/VYR Audio/QM-70 Tintora/App/config.txt", "user," + fRoot + "U\n");
    EXPECT_EQ(path("user"), fRoot + "binary/installData/installData_user/");
    EXPECT_EQ(path("app"), fRoot + "binary/installData/installData_app/");
    // Not with a sub-folder, not with a prefix.
    EXPECT_EQ(path("QM-70 Tintora/user"), fRoot + "U/-1/");
    // NOOVERRIDE skips only the install-data folder, so the redirect row applies again; NOREDIRECT
    // skips both and gives the default folder.
    EXPECT_EQ(path("NOOVERRIDEuser"), fRoot + "U/-1/");
    EXPECT_EQ(path("NOREDIRECTuser"), user());
}

TEST_F(DomainPaths, ResolvedFoldersAreKeptForTheInstancesLife)
{
    // This first lookup has to come before the table is written, as it is what fixes the folder
    // for fInstance.
    EXPECT_EQ(path("temp"), fRoot + "tmp/");
    write("data/VYR Audio/QM-70 Tintora/App/config.txt", "temp," + fRoot + "T\n");
    EXPECT_EQ(path("temp"), fRoot + "tmp/");
    EXPECT_EQ(toUtf8(freshInstance()->getResourcePath("temp", nullptr)), fRoot + "T/");
}

TEST_F(DomainPaths, RegistryValuesNameOtherProductsFolders)
{
    // These two folders must exist for their values to count. The values carry no final slash, yet
    // the resolved paths end in one.
    std::filesystem::create_directories(fRoot + "H");
    std::filesystem::create_directories(fRoot + "V32");
    auto& registry = *fServices.fRegistry;
    registry.writeValue("VYR Audio\\Harlox\\InstallPath", true, utf8ToWString((fRoot + "H").c_str()));
    registry.writeValue("VST\\VSTPluginsPath", true, utf8ToWString((fRoot + "V32").c_str()));
    registry.writeValue("VYR Audio\\Harlox\\VSTPath", false, utf8ToWString((fRoot + "missing").c_str()));
    EXPECT_EQ(path("app_hx"), fRoot + "H/");
    EXPECT_EQ(path("Harlox/app_hx"), fRoot + "H/");
    EXPECT_EQ(path("vst_x86"), fRoot + "V32/");
    // A value naming no existing folder counts as absent.
    EXPECT_EQ(path("vst"), fRoot + "opt/Steinberg/VstPlugins/");
}

TEST_F(DomainPaths, SetDomainPathReplacesAndRecordsTheOtherProductsFolder)
{
    fInstance->setDomainPath("S/NOOVERRIDEapp", u"/twin/");
    EXPECT_EQ(path("S/NOOVERRIDEapp"), "/twin/");
    fInstance->setDomainPath("Harlox/app_hx", u"/h/");
    // Names are joined to the stored folder as it stands, so a folder set without a final slash
    // gives "/s" + "x" = "/sx".
    fInstance->setDomainPath("S/app", u"/s");
    EXPECT_EQ(path("Harlox/app_hx", "x"), "/h/x");
    EXPECT_EQ(path("S/app", "x"), "/sx"); // stored unchanged
    // The registry gets the folder without its final slash, "/h/" as "/h", and only under the key
    // written with true.
    EXPECT_EQ(fServices.fRegistry->readValue("VYR Audio\\Harlox\\InstallPath", true), u"/h");
    EXPECT_EQ(fServices.fRegistry->readValue("VYR Audio\\Harlox\\InstallPath", false), std::nullopt);
    // The prefixed twin was dropped and resolves anew.
    EXPECT_EQ(path("S/NOOVERRIDEapp"), fRoot + "data/VYR Audio/S/App/");
}

TEST_F(DomainPaths, ConfigChooserCopiesTheChosenConfig)
{
    // Scan results are cached per domain for the whole process.
    clearScanCache();
    const std::string key = "QM-70 Tintora/NOREDIRECTuser";
    fInstance->runConfigChooser(key);
    EXPECT_EQ(fDesktop->fAlerts, std::vector<std::string>{"No configs found!"});

    writeUserFile("b.config", "B");
    writeUserFile("Settings/a.CONFIG", "A");
    writeUserFile("Settings/default.config", "old");
    writeUserFile("IGNORE/c.config", "C");
    writeUserFile("notes.txt", "N");
    fDesktop->fChoice = "Settings/a.CONFIG";
    // The first run cached an empty scan for this domain; without clearing it, the new files would
    // not be found.
    clearScanCache();
    fInstance->runConfigChooser(key);
    // The extension matches in any case, and the IGNORE folder and other file types are left out.
    // The order is part of the expectation.
    EXPECT_EQ(fDesktop->fChoices,
              (std::vector<std::string>{"b.config", "Settings/a.CONFIG", "Settings/default.config"}));
    std::vector<char> bytes;
    fInstance->loadTextFile(key.c_str(), "Settings/default.config", bytes);
    // Comparing as a C string relies on loadTextFile() ending the buffer with a NUL.
    EXPECT_STREQ(bytes.data(), "A");

    // No window (no display): nothing changes.
    fDesktop->fChoice.reset();
    fInstance->runConfigChooser(key);
    fInstance->loadTextFile(key.c_str(), "Settings/default.config", bytes);
    EXPECT_STREQ(bytes.data(), "A");
    // Keeps this tree's scan results from reaching later tests in the same process.
    clearScanCache();
}

TEST_F(DomainPaths, SystemErrorsNameTheCode)
{
    // A non-zero code adds the system's text for it, here that of ENOENT; code 0 adds just the
    // number.
    EXPECT_EQ(messageOf([] { cIOResourceInstance::throwSystemError("getSystemPath: x", 2); }),
              "getSystemPath: x : No such file or directory [2]");
    EXPECT_EQ(messageOf([] { cIOResourceInstance::throwSystemError("m", 0); }), "m [0]");
}

TEST_F(DomainPaths, HostExecutableNameIsTheProgramsFileName)
{
    // This is the file name of the test program itself, so renaming that program means changing
    // this text too.
    EXPECT_EQ(fInstance->getHostExecutableName(), "pevrel_resources_tests");
}

TEST(ProductIdentity, TextsAndTimeStamps)
{
    EXPECT_STREQ(getCompanyName(), "VYR Audio");
    EXPECT_STREQ(getProductName(), "QM-70 Tintora");
    EXPECT_STREQ(getInstallerName(), "VYR Online Installer");
    EXPECT_STREQ(getProductVersion(), "1.0.5");
    EXPECT_EQ(std::string(getProductCode()).size(), 8u);
    // Spaces and tabs are dropped and ASCII letters lowered; the two UTF-8 bytes of the accented
    // capital below stay as they are.
    EXPECT_EQ(makeCredentialTarget("Test User"), "com.vyraudio.testuser");
    EXPECT_EQ(makeCredentialTarget("a b"), "com.vyraudio.ab");
    EXPECT_EQ(makeCredentialTarget("\xc3\x89t\tX"), "com.vyraudio.\xc3\x89tx");

    // "%Y-%m-%d - %H-%M-%S": digits where the form has "9".
    const std::string form = "9999-99-99 - 99-99-99";
    const std::string now = formatTimeStamp(0);
    // Stops here on a wrong length, because the loop indexes both texts by the length of the form.
    ASSERT_EQ(now.size(), form.size());
    for (size_t i = 0; i < form.size(); ++i)
        EXPECT_TRUE(form[i] == '9' ? std::isdigit(static_cast<unsigned char>(now[i])) != 0 : now[i] == form[i]) << now;
    EXPECT_EQ(formatTimeStamp(0).substr(0, 2), "20"); // 0 means now
    // Depending on the time zone, the epoch falls in 1969 or 1970 local time, so just the century
    // is compared.
    EXPECT_EQ(formatLocalTime(0).substr(0, 2), "19"); // here 0 is the epoch
    // For a non-zero time, here 365 days after the epoch, both functions agree.
    EXPECT_EQ(formatTimeStamp(86400 * 365), formatLocalTime(86400 * 365));
}

} // namespace
