/*
 * Checks reading, writing, listing, locking and hashing of resources through the globals, over
 * plain files and pack files in a temporary tree. Most tests write their files first and then
 * build the globals, whose scan registers each file's bare name with the folder it was found in. A
 * call with the flat flag looks the name up in that registry, while one without it takes the name
 * as a path inside the domain. Many cases therefore ask for the same name both ways and expect
 * different answers.
 */
#include "GlobalsFixture.h"

#include "../Pack/PackBuilder.h"
#include "Resources/Catalog/ResourceCatalog.h"
#include "Resources/Domains/IOResourceInstance.h"
#include "Resources/Domains/ProductIdentity.h"
#include "FifoGuard.h"

#include <atomic>
#include <cerrno>
#include <functional>
#include <thread>

using namespace GlobalsTest;

namespace {

// The start of 1970 on the scale of a pack's file times, where 10000000 steps make one second.
constexpr uint64_t kAccessFileTimeOf1970 = 116444736000000000ull;

class ResourceAccess : public cGlobalsTree
{
protected:
    // Reads a text into a string that already has content, so that anything left over would show
    // in the result.
    std::string text(const std::string& iDomain, const std::string& iPath, bool iFlat)
    {
        std::string out = "stale";
        return fGlobals->getTextResource(iDomain, iPath, iFlat, out);
    }

    // Empty until the test calls build(), which comes after the files are written because the scan
    // sees only what is there by then.
    std::shared_ptr<cPevrelGlobals> fGlobals;
};

} // namespace

TEST_F(ResourceAccess, FlatNamesResolveToTheFolderThatSortsLast)
{
    // Three files share one bare name. Their folders sort as the top, "A/" and "B/", so the flat
    // name ends up at B/x.png.
    writeApp("x.png", "top");
    writeApp("A/x.png", "in A");
    writeApp("B/x.png", "in B");
    writeApp("Scripts/Sub/a.js", "four");
    writeApp("Skin/Knob.png", "knob");
    writeUser("Presets/p.txt", "preset");
    fGlobals = build();

    struct sCase
    {
        const char* fDomain;
        const char* fName;
        bool fFlat;
        const char* fExpected; // null: missing
    } cases[] = {
        {"app", "x.png", true, "in B"},
        {"app", "x.png", false, "top"},
        {"app", "A/x.png", false, "in A"},
        {"app", "a.js", true, "four"},
        {"app", "knob.png", true, nullptr}, // letter case matters
        {"app", "Knob.png", true, "knob"},
        {"app", "Knob.png", false, nullptr},
        {"user", "p.txt", true, "preset"},
        {"app", "p.txt", true, nullptr},
    };
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.fDomain) + ":" + c.fName + (c.fFlat ? " flat" : ""));
        EXPECT_EQ(fGlobals->resourceExists(c.fDomain, c.fName, c.fFlat), c.fExpected != nullptr);
        // A missing resource gives a null stream, whereas the text reader would throw.
        if (c.fExpected != nullptr)
            EXPECT_EQ(text(c.fDomain, c.fName, c.fFlat), c.fExpected);
        else
            EXPECT_EQ(fGlobals->openResource(c.fDomain, c.fName, c.fFlat), nullptr);
    }
    // The flat name gives the registered folder, the plain path the top of the domain.
    EXPECT_EQ(fGlobals->getFullPath("app", "x.png", true), app() + "B/x.png");
    EXPECT_EQ(fGlobals->getFullPath("app", "x.png", false), app() + "x.png");
    // A name that no scan has seen falls back to the top of the domain, even with the flat flag.
    EXPECT_EQ(fGlobals->getFullPath("app", "new.txt", true), app() + "new.txt");
}

TEST_F(ResourceAccess, PackEntriesStayRegisteredOverLaterFolders)
{
    // A pack inside the pack: its entry gets the folder "Sounds.plox/Kit/".
    PevrelTest::cPackBuilder kit;
    kit.addFile("snare.wav", "from the pack", "C");
    PevrelTest::cPackBuilder pack;
    pack.addPack("Kit", kit);
    // 1234567890 seconds after the start of 1970, which is the time the check below expects back.
    pack.addFile("hat.wav", "hat in pack").fTime2 = kAccessFileTimeOf1970 + 1234567890ull * 10000000ull;
    // One second before 1970.
    pack.addFile("old.wav", "stamped before 1970").fTime2 = kAccessFileTimeOf1970 - 10000000ull;
    writeApp("Sounds.plox", pack.build());
    writeApp("T/snare.wav", "plain"); // "T/" sorts after "Sounds.plox/Kit/"
    fGlobals = build();

    // The plain file lies in a folder that sorts later, which would win among plain files, but the
    // pack's entry keeps the name.
    EXPECT_EQ(text("app", "snare.wav", true), "from the pack");
    EXPECT_EQ(text("app", "hat.wav", true), "hat in pack");
    // The full path names the plain file on disk, although reading the same flat name gives the
    // pack's bytes.
    EXPECT_EQ(fGlobals->getFullPath("app", "snare.wav", true), app() + "T/snare.wav");
    // The pack's own name is no flat name of its own, only its top-level file.
    EXPECT_TRUE(fGlobals->resourceExists("app", "Sounds.plox", true));

    // Size, time and lock follow the registry, so they agree with exists.
    EXPECT_EQ(fGlobals->getResourceSize("app", "hat.wav", true), std::string("hat in pack").size());
    EXPECT_EQ(fGlobals->getResourceModifiedTime("app", "hat.wav", true), formatLocalTime(1234567890));
    // No time (or one before 1970) is the epoch, not the moment of asking.
    EXPECT_EQ(fGlobals->getResourceModifiedTime("app", "old.wav", true), formatLocalTime(0));
    std::shared_ptr<cResourceLock> lock = fGlobals->lockResource("app", "hat.wav", true);
    ASSERT_NE(lock, nullptr);
    EXPECT_TRUE(fGlobals->isResourceLocked("app", "hat.wav", true));
    // Without the flat flag the name means a file at the top of the domain, which is a different
    // lock.
    EXPECT_FALSE(fGlobals->isResourceLocked("app", "hat.wav", false));
    lock.reset();
    EXPECT_FALSE(fGlobals->isResourceLocked("app", "hat.wav", true));
}

TEST_F(ResourceAccess, EntriesOfOnePackReadOnTwoThreads)
{
    // Every stream of a pack reads through the pack's one file position; two
    // threads reading two entries at once must each get their own bytes.
    std::string first(200000, 'a');
    std::string second(200000, 'b');
    // Changes every 97th byte so that reading from a wrong position shows up too. At i = 97 the
    // first string gets 'i' (97 % 13 = 6) and the second 'L' (97 % 11 = 9).
    for (size_t i = 0; i < first.size(); i += 97)
    {
        first[i] = static_cast<char>('c' + i % 13);
        second[i] = static_cast<char>('C' + i % 11);
    }
    PevrelTest::cPackBuilder pack;
    pack.addFile("first.bin", first, "C");
    pack.addFile("second.bin", second, "C");
    writeApp("Data.plox", pack.build());
    fGlobals = build();

    // Both threads count here, hence the atomic.
    std::atomic<int> failures{0};
    const auto reader = [&](const char* iName, const std::string& iExpected) {
        for (int i = 0; i < 40; ++i)
        {
            try
            {
                std::string text;
                std::vector<char> raw;
                fGlobals->getTextResource("app", iName, true, text);
                fGlobals->getRawResource("app", iName, true, raw);
                // The raw form carries one extra NUL, so its size is one more than the text's. The
                // size is compared first, which keeps std::equal from running past the end of raw.
                const bool same = text == iExpected && raw.size() == iExpected.size() + 1
                                  && std::equal(iExpected.begin(), iExpected.end(), raw.begin());
                // Only the length of the hash is checked, 32 hex digits; the call is here to add a
                // third kind of reader to the mix.
                if (!same || fGlobals->getResourceHash("app", iName, true).size() != 32)
                    ++failures;
            }
            catch (const std::exception& e)
            {
                // Caught here because an exception that leaves a thread's function ends the whole
                // program.
                ADD_FAILURE() << e.what();
                ++failures;
            }
        }
    };
    // std::thread copies its arguments, so std::cref passes the string by reference; both strings
    // outlive the joins below.
    std::thread one(reader, "first.bin", std::cref(first));
    std::thread two(reader, "second.bin", std::cref(second));
    one.join();
    two.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(ResourceAccess, FlatSizeAndTimeFollowTheRegisteredFolder)
{
    writeApp("Deep/Er/data.bin", "12345");
    fGlobals = build();
    EXPECT_EQ(fGlobals->getResourceSize("app", "data.bin", true), 5u);
    EXPECT_FALSE(fGlobals->getResourceModifiedTime("app", "data.bin", true).empty());
    // There is no data.bin at the top of the domain, so the plain path throws.
    EXPECT_NE(messageOf([&] { fGlobals->getResourceSize("app", "data.bin", false); }), "");
}

TEST_F(ResourceAccess, RawResourcesEndInANulAndTextsDoNot)
{
    writeApp("abc.txt", "abc");
    writeApp("empty.txt", "");
    fGlobals = build();

    // Old content that the read must replace, not extend.
    std::vector<char> raw{'o', 'l', 'd'};
    fGlobals->getRawResource("app", "abc.txt", true, raw);
    EXPECT_EQ(raw, (std::vector<char>{'a', 'b', 'c', '\0'}));
    fGlobals->getRawResource("app", "empty.txt", false, raw);
    // An empty file still gives the closing NUL, so the buffer is never empty.
    EXPECT_EQ(raw, (std::vector<char>{'\0'}));
    EXPECT_EQ(text("app", "abc.txt", false), "abc");
    EXPECT_EQ(text("app", "empty.txt", true), "");
}

TEST_F(ResourceAccess, MissingResourcesThrowWithTheCaseWarning)
{
    writeApp("Sub/Real.txt", "r");
    fGlobals = build();
    // Only the first letter differs in case, which is enough to miss the file.
    EXPECT_EQ(messageOf([&] { text("app", "real.txt", true); }), "no such file app,real.txt (note CASE SENSITIVE!)");
    std::vector<char> raw;
    EXPECT_EQ(messageOf([&] { fGlobals->getRawResource("user", "Settings/x.txt", false, raw); }),
              "no such file user,Settings/x.txt (note CASE SENSITIVE!)");
    // A folder is no resource.
    EXPECT_FALSE(fGlobals->resourceExists("app", "Sub", false));
}

// A product file that is a FIFO (or a device) is refused by its name, by
// every reader, at once: none waits for a writer.
TEST_F(ResourceAccess, AFileThatIsNoRegularFileIsRefusedWithItsName)
{
    writeApp("Scripts/keep.txt", "k");
    // Opening a FIFO for reading normally blocks until a writer opens it, and no writer ever comes
    // here.
    const PevrelTest::cFifo fifo(app() + "Scripts/Editor.lua");
    fGlobals = build();
    const std::string refusal = "Error opening file : " + app() +
                                "Scripts/Editor.lua : Is a FIFO, not a regular file [" + std::to_string(ESPIPE) + "]";
    struct sReaderCase
    {
        const char* fName;
        std::function<void()> fRead;
    };
    // Declared outside the table because the "raw" reader captures it by reference and runs later.
    std::vector<char> raw;
    const sReaderCase readers[] = {
        {"text", [&] { text("app", "Editor.lua", true); }},
        {"raw", [&] { fGlobals->getRawResource("app", "Scripts/Editor.lua", false, raw); }},
        {"stream", [&] { fGlobals->openResource("app", "Editor.lua", true); }},
        {"hash", [&] { fGlobals->getResourceHash("app", "Editor.lua", true); }},
        {"exists", [&] { fGlobals->resourceExists("app", "Editor.lua", true); }},
    };
    for (const sReaderCase& c : readers)
    {
        SCOPED_TRACE(c.fName);
        std::string message;
        // Each reader runs under a guard, so one that blocks gives a failed check instead of a
        // test that hangs.
        EXPECT_TRUE(fifo.runGuarded([&] { message = messageOf(c.fRead); })) << "the reader waited for a writer";
        EXPECT_EQ(message, refusal);
    }
    // The regular file beside the FIFO must have been scanned and stay readable.
    EXPECT_EQ(text("app", "keep.txt", true), "k");
}

TEST_F(ResourceAccess, NamesThatLeaveTheDomainAreRefused)
{
    writeApp("a.txt", "a");
    fGlobals = build();
    // The first name leads back to a file that exists in the domain and must be refused all the
    // same. The last is built with its length, 13 bytes, because the string would otherwise end at
    // the NUL and be the valid name "a.txt".
    for (const std::string& name : {std::string("../App/a.txt"), std::string("/etc/passwd"),
                                    std::string("a.txt\0../../x", 13)})
    {
        EXPECT_NE(messageOf([&] { text("app", name, false); }), "") << name;
        // Writing has to refuse the same names, or a save could create files outside the domain.
        EXPECT_NE(messageOf([&] { fGlobals->saveTextResource("app", name, false, "x", false); }), "") << name;
    }
}

TEST_F(ResourceAccess, WritesGoWhereTheFlatNameWasSeen)
{
    writeUser("Settings/state.txt", "one");
    fGlobals = build();
    // The file was seen in Settings, so the flat name writes there and not at the top of the
    // domain. The last argument chooses between replacing (false) and appending (true).
    fGlobals->saveTextResource("user", "state.txt", true, "two", false);
    EXPECT_EQ(readFileBytes(user() + "Settings/state.txt"), "two");
    fGlobals->saveTextResource("user", "state.txt", true, "+three", true);
    EXPECT_EQ(readFileBytes(user() + "Settings/state.txt"), "two+three");
    const char bytes[] = {'\x01', '\0', '\x02'};
    // The length is passed along because the data contains a NUL.
    fGlobals->saveRawResource("user", "blob.bin", false, bytes, 3);
    EXPECT_EQ(readFileBytes(user() + "blob.bin"), std::string(bytes, 3));

    fGlobals->removeResource("user", "state.txt", true);
    EXPECT_FALSE(fileExists(user() + "Settings/state.txt"));
}

TEST_F(ResourceAccess, HashesAreLowerCaseMd5)
{
    writeApp("abc.txt", "abc");
    writeApp("empty.txt", "");
    // Pack entries hash their plain bytes, through stages that only read in order.
    PevrelTest::cPackBuilder pack;
    // The same three bytes as abc.txt, so both must give the same hash.
    pack.addFile("checked.txt", "abc", "C");
    writeApp("Texts.plox", pack.build());
    fGlobals = build();
    EXPECT_EQ(fGlobals->getResourceHash("app", "abc.txt", true), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(fGlobals->getResourceHash("app", "checked.txt", true), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(fGlobals->getResourceHash("app", "empty.txt", false), "d41d8cd98f00b204e9800998ecf8427e");
    // A missing file gives an empty hash and no exception, unlike the text and raw readers.
    EXPECT_EQ(fGlobals->getResourceHash("app", "missing.txt", false), "");
}

TEST_F(ResourceAccess, FlatFileListsFilterByExtension)
{
    writeApp("kick.wav", "k");
    writeApp("Skin/knob.PNG", "p");
    writeApp("Skin/readme.txt", "t");
    writeApp("Loops/loop.wav.bak", "b");
    fGlobals = build();

    // The list starts with an entry to show that the call appends to it.
    std::vector<std::string> names{"kept"};
    // Extensions match in either letter case, so "png" finds knob.PNG. Only the last extension
    // counts, which leaves out loop.wav.bak.
    fGlobals->getFlatFileList("app", "wav;png", true, false, false, names);
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "kick.wav", "knob.PNG"}));
    names.clear();
    // With the third argument false, the names keep their folders.
    fGlobals->getFlatFileList("app", "png", false, false, false, names);
    EXPECT_EQ(names, (std::vector<std::string>{"Skin/knob.PNG"}));
}

TEST_F(ResourceAccess, ScansSeeNewFilesOnlyWhenForced)
{
    fGlobals = build();
    // Written after the build, so the first scan can't have registered it.
    writeApp("Later/new.lua", "n");
    // Without force, the scan is content with what it found before and the new file stays unknown.
    fGlobals->scanDomain("app", false, false);
    EXPECT_FALSE(fGlobals->resourceExists("app", "new.lua", true));
    fGlobals->scanDomain("app", true, false);
    EXPECT_TRUE(fGlobals->resourceExists("app", "new.lua", true));
    EXPECT_EQ(text("app", "new.lua", true), "n");
}

TEST_F(ResourceAccess, TheCacheReadsThroughFlatNames)
{
    writeApp("Sub/data.bin", "bytes");
    fGlobals = build();
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(fGlobals->readResourceBytes("app", "data.bin", true, bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "bytes");
    // A missing resource is reported as false here, not by an exception.
    EXPECT_FALSE(fGlobals->readResourceBytes("app", "none.bin", true, bytes));
}

namespace {

/// Writes "<tag> <folder><name>" for each file a scan hands it.
class cNamingAction final : public iScanForResourcesAction
{
public:
    cNamingAction(std::string iTag, std::vector<std::string>& ioSeen) : fTag(std::move(iTag)), fSeen(ioSeen) {}
    void OnResourceFound(const std::string& iFolder, const std::string& iName, const cResourceEntryRef&) override
    {
        fSeen.push_back(fTag + " " + iFolder + iName);
    }

private:
    std::string fTag;
    // A reference, so several actions can write into one list and their order shows; the list must
    // outlive them.
    std::vector<std::string>& fSeen;
};

} // namespace

TEST_F(ResourceAccess, DomainFileScansRunTheActionsInTurnAndRegisterNoFlatNames)
{
    fDir.write(relative(logs()) + "Kits/000100.kpinfo", "");
    fDir.write(relative(logs()) + "Kits/000100_036.stackv3", "s");
    // Upper case on purpose: it must match "stackdata" below.
    fDir.write(relative(logs()) + "Kits/000100_snr.STACKDATA", "d");
    fDir.write(relative(logs()) + "Kits/readme.txt", "t");
    fGlobals = build();
    std::vector<std::string> seen;
    cNamingAction pieces("pieces", seen);
    cNamingAction stacks("stacks", seen);

    // One action may stand for several extensions, as stacks does; readme.txt matches none and
    // reaches no action.
    fGlobals->scanDomainFiles("logs", {{&pieces, "kpinfo"}, {&stacks, "stackv3"}, {&stacks, "stackdata"}});
    EXPECT_EQ(seen, (std::vector<std::string>{"pieces Kits/000100.kpinfo", "stacks Kits/000100_036.stackv3",
                                              "stacks Kits/000100_snr.STACKDATA"}));
    // The file is in the domain, but neither the build nor this scan has registered its bare name.
    EXPECT_FALSE(fGlobals->resourceExists("logs", "readme.txt", true));

    // The flat-registering scan of the same domain, for contrast.
    seen.clear();
    // The extension only limits what the action is handed; every file's bare name is still
    // registered, which is why readme.txt can be found below.
    fGlobals->scanDomainWith("logs", pieces, "kpinfo");
    EXPECT_EQ(seen, (std::vector<std::string>{"pieces Kits/000100.kpinfo"}));
    EXPECT_TRUE(fGlobals->resourceExists("logs", "readme.txt", true));
}
