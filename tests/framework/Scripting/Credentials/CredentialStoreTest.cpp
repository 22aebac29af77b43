// The credential store over each vault: a fake, the file vault in a
// temporary tree and, where the session bus has one, the Secret Service.
// Save, load, remove, the failure traces, file modes, and no user id or
// token in any trace line.
#include "../ScriptingTestSupport.h"
#include "FakeCredentialVault.h"
#include "Scripting/Credentials/CredentialStore.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>

namespace {

using cFakeVault = PevrelTest::cFakeCredentialVault;

// The key of the entry in each vault. The file vault also builds its file name from it, by adding
// ".credential".
constexpr const char* kTarget = "com.vyraudio.vyronlineinstaller";
// The last two bytes are not valid UTF-8, so the id survives a save and a load only if it is
// handled as plain bytes.
const std::string kUserId = "user\xC3\xA9\x80\xFF";
// Contains "SECRET", the word expectNoSecretTraced looks for; a new value has to keep it or that
// check proves nothing.
const std::string kToken = "tok-SECRET-123";

// Returns the permission bits alone, without the file type. If stat fails, the zeroed struct gives
// 0, which matches none of the modes expected below.
mode_t modeOf(const std::string& iPath)
{
    struct stat status{};
    ::stat(iPath.c_str(), &status);
    return status.st_mode & 0777;
}

// Runs each TEST_P once per vault kind named in the suite's parameter list, so a behaviour tested
// here has to hold for all three vaults.
class CredentialStore : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        const std::string kind = GetParam();
        if (kind == "fake")
            fVault = std::make_shared<cFakeVault>();
        else if (kind == "file")
            fVault = makeFileCredentialVault(fDir.file("config/Pevrel/Credentials"));
        else
        {
            fVault = makeSecretServiceVault();
            // Under tests/support/secret-service-session.sh a service runs:
            // not finding it there is a failure, not a reason to skip.
            const char* required = std::getenv("PEVREL_REQUIRE_SECRET_SERVICE");
            // FAIL and GTEST_SKIP both return from SetUp at once and the test body is not run.
            // TearDown still is, which is why it checks fVault for null.
            if (fVault == nullptr && required != nullptr && std::string(required) == "1")
                FAIL() << "no Secret Service on the session bus, though one was started for this run";
            if (fVault == nullptr)
                GTEST_SKIP() << "no Secret Service on the session bus";
            // Entries in the service outlive the process. Clearing this key first lets tests that
            // expect a missing entry start from one.
            cCredentialStore(kTarget, fVault).remove();
        }
        setTraceEnabled(true);
    }
    void TearDown() override
    {
        // The other two kinds keep their entries in the fixture's own vault object or temporary
        // folder, so only the service needs cleaning up.
        if (fVault != nullptr && std::string(GetParam()) == "secret service")
            cCredentialStore(kTarget, fVault).remove();
        setTraceEnabled(false);
    }
    // Gives a new store over the same vault on each call. A record loaded by one store after
    // another saved it must therefore have come from the vault, not from memory.
    cCredentialStore store() { return cCredentialStore(kTarget, fVault); }

    // Looks for pieces of kToken and kUserId rather than the whole values, so a line that shows
    // them cut short is caught too.
    void expectNoSecretTraced()
    {
        for (const std::string& line : fTrace.lines())
        {
            EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
            EXPECT_EQ(line.find("user\xC3\xA9"), std::string::npos) << line;
        }
    }

    ScriptingTest::cTraceCapture fTrace;
    // Declared before fVault, so the folder is still there when the vault is destroyed.
    PevrelTest::TempDir fDir;
    std::shared_ptr<iCredentialVault> fVault;
};

// Compares the bytes of both values after a trip through the vault, including the bytes of the id
// that are not UTF-8.
TEST_P(CredentialStore, ASavedLoginLoadsInANewStore)
{
    store().save(kUserId, kToken);
    cCredentialStore later = store();
    later.load();
    ASSERT_NE(later.getRecord(), nullptr);
    EXPECT_EQ(later.getRecord()->fUserId, kUserId);
    EXPECT_EQ(later.getRecord()->fToken, kToken);
    expectNoSecretTraced();
}

TEST_P(CredentialStore, ARemovedLoginLoadsAsNothing)
{
    store().save(kUserId, kToken);
    cCredentialStore remover = store();
    // Loading first gives the store a record, so the null check after remove() shows that a
    // successful removal also clears the copy in memory.
    remover.load();
    remover.remove();
    EXPECT_EQ(remover.getRecord(), nullptr);
    cCredentialStore later = store();
    later.load();
    EXPECT_EQ(later.getRecord(), nullptr);
    // Loading a missing entry leaves the record null and traces ENOENT, whichever vault is behind
    // the store.
    EXPECT_TRUE(fTrace.contains("Loading credentials failed with error code: " + std::to_string(ENOENT)));
    expectNoSecretTraced();
}

TEST_P(CredentialStore, ATokenComesBackCutAtItsFirstNul)
{
    // The explicit length 5 keeps the NUL and "cd" in the string passed to save; without it the
    // literal would already end at "ab" and the test would show nothing.
    store().save("u", std::string("ab\0cd", 5));
    cCredentialStore later = store();
    later.load();
    ASSERT_NE(later.getRecord(), nullptr);
    EXPECT_EQ(later.getRecord()->fToken, "ab");
}

// Each vault has to report a missing entry with the same code, ENOENT, as the trace text is built
// from it.
TEST_P(CredentialStore, RemovingWhatIsNotThereIsTraced)
{
    store().remove();
    EXPECT_TRUE(fTrace.contains("Removing credentials failed with error code: " + std::to_string(ENOENT)));
}

INSTANTIATE_TEST_SUITE_P(EachVault, CredentialStore, ::testing::Values("fake", "file", "secret service"),
                         [](const ::testing::TestParamInfo<const char*>& iInfo) {
                             std::string name = iInfo.param;
                             // Test names in GoogleTest may not contain spaces, so this kind needs
                             // a name different from its parameter.
                             return name == "secret service" ? std::string("secretservice") : name;
                         });

// Covers the record held in memory: once loaded, it is neither replaced by a later load nor
// changed by a save or remove that fails in the vault.
TEST(CredentialStoreRecord, ALoadedRecordIsKeptAndAFailedSaveKeepsIt)
{
    ScriptingTest::cTraceCapture trace;
    setTraceEnabled(true);
    auto vault = std::make_shared<cFakeVault>();
    vault->fEntries[kTarget] = {"first", "t1"};
    cCredentialStore store(kTarget, vault);
    store.load();
    // Changes the entry behind the store's back. The second load must still leave "first" in
    // place.
    vault->fEntries[kTarget] = {"second", "t2"};
    store.load();
    EXPECT_EQ(store.getRecord()->fUserId, "first");
    // The error stays set for the rest of the test, so both the save and the remove below fail
    // with EACCES.
    vault->fFailWith = EACCES;
    store.save("third", "t3");
    EXPECT_EQ(store.getRecord()->fUserId, "first");
    EXPECT_TRUE(trace.contains("Saving credentials failed with error code: " + std::to_string(EACCES)));
    store.remove();
    EXPECT_NE(store.getRecord(), nullptr);
    setTraceEnabled(false);
}

// Checks the modes after a first save, which also has to create the missing parent folders, and
// again after the folder was opened to others.
TEST(FileCredentialVault, TheFolderAndTheFileAreTheUsersAlone)
{
    ScriptingTest::cTraceCapture trace;
    PevrelTest::TempDir dir;
    const std::string folder = dir.file("config/Pevrel/Credentials");
    auto vault = makeFileCredentialVault(folder);
    cCredentialStore(kTarget, vault).save(kUserId, kToken);
    EXPECT_EQ(modeOf(folder), 0700u);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    ASSERT_EQ(names.size(), 1u) << "no temporary file stays behind";
    EXPECT_EQ(names[0], std::string(kTarget) + ".credential");
    EXPECT_EQ(modeOf(folder + "/" + names[0]), 0600u);
    EXPECT_TRUE(trace.contains("not in a keyring"));

    // A folder others may enter is closed again before use.
    ::chmod(folder.c_str(), 0755);
    cCredentialStore(kTarget, vault).save(kUserId, "other");
    EXPECT_EQ(modeOf(folder), 0700u);
}

// Asks the vault directly instead of a store, because load() there returns the error code itself.
TEST(FileCredentialVault, ALinkInPlaceOfTheFileIsNotFollowed)
{
    PevrelTest::TempDir dir;
    const std::string folder = dir.file("Credentials");
    auto vault = makeFileCredentialVault(folder);
    cCredentialStore(kTarget, vault).save("u", "t");
    const std::string file = folder + "/" + kTarget + ".credential";
    std::filesystem::remove(file);
    // The link leads to a well-formed record (75 and 74 are the hex codes of "u" and "t"), so a
    // load that followed it would succeed and the test would notice.
    dir.write("elsewhere", "userid=75\ntoken=74\n");
    std::filesystem::create_symlink(dir.file("elsewhere"), file);
    CredentialRecord record;
    EXPECT_EQ(vault->load(kTarget, record), ELOOP);
}

TEST(FileCredentialVault, ADamagedFileLoadsAsNothing)
{
    PevrelTest::TempDir dir;
    const std::string folder = dir.file("Credentials");
    auto vault = makeFileCredentialVault(folder);
    cCredentialStore(kTarget, vault).save("u", "t");
    // One hex digit is half a byte and "zz" is no hex at all. The temporary stream closes at the
    // end of this statement, so the text is on disk before the load.
    std::ofstream(folder + "/" + kTarget + ".credential", std::ios::trunc) << "userid=7\ntoken=zz\n";
    cCredentialStore store(kTarget, vault);
    store.load();
    EXPECT_EQ(store.getRecord(), nullptr);
}

// Changes the environment of the whole process, so the old bus address has to be put back for
// tests that run later.
TEST(CredentialVaultChoice, WithoutASessionBusTheLoginGoesToTheConfigFolder)
{
    PevrelTest::TempDir dir;
    const std::string root = dir.path().string() + "/";
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied because the pointer from getenv may no longer be valid once the variable is unset.
    const std::string savedBus = bus != nullptr ? bus : "";
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("PEVREL_ROOT", root.c_str(), 1);
    {
        ScriptingTest::cTraceCapture trace;
        cCredentialStore store = makeInstallerCredentialStore();
        EXPECT_EQ(store.getKey(), kTarget);
        store.save("u", "t");
    }
    EXPECT_TRUE(std::filesystem::exists(root + "config/Pevrel/Credentials/" + kTarget + ".credential"));
    ::unsetenv("PEVREL_ROOT");
    // A variable that was not set before stays unset, rather than coming back as an empty one.
    if (bus != nullptr)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", savedBus.c_str(), 1);
}

} // namespace
