#include "CatalogTestSupport.h"

#include "../Pack/PackBuilder.h"
#include "FifoGuard.h"
#include "SingleThreaded.h"
#include "TempDir.h"

#include "LogUtils/KWException.h"
#include "Resources/Catalog/ScanForResources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>
#include <tuple>

using PevrelTest::cPackBuilder;
using PevrelTest::cTraceCapture;

namespace {

const char* const kScanOnOneThread = "the scan lists folders, links and packs on the test's thread";

struct sFound
{
    std::string fTag;
    std::string fFolder;
    std::string fName;
    bool operator==(const sFound& o) const { return fTag == o.fTag && fFolder == o.fFolder && fName == o.fName; }
};
std::ostream& operator<<(std::ostream& o, const sFound& f)
{
    return o << "{" << f.fTag << " '" << f.fFolder << "' '" << f.fName << "'}";
}

/// Records every call, tagged with the action's name, into a shared list.
class cRecorder : public iScanForResourcesAction
{
public:
    cRecorder(std::string iTag, std::vector<sFound>& ioCalls) : fTag(std::move(iTag)), fCalls(ioCalls) {}
    void OnResourceFound(const std::string& iFolder, const std::string& iName, const cResourceEntryRef& iEntry) override
    {
        fCalls.push_back({fTag, iFolder, iName});
        fEntries.push_back(iEntry);
    }
    std::vector<cResourceEntryRef> fEntries;

private:
    std::string fTag;
    std::vector<sFound>& fCalls;
};

/// The descriptors the process holds open.
size_t openDescriptors()
{
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

class ScanForResources : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clearScanCache();
        fResources.setRoot("app", fDir.path().string() + "/app/");
    }
    void TearDown() override { clearScanCache(); }

    /// One scan of iDomain with one recorder per extension list.
    std::vector<sFound> scan(const std::string& iDomain, std::vector<const char*> iExtensionLists = {nullptr},
                             bool iSkip = false, bool iForce = false, bool iNoCache = false)
    {
        std::vector<sFound> calls;
        std::vector<std::unique_ptr<cRecorder>> recorders;
        auto scanner = createScanForResources();
        for (const char* list : iExtensionLists)
        {
            recorders.push_back(std::make_unique<cRecorder>(list != nullptr ? list : "*", calls));
            scanner->addAction(*recorders.back(), list);
        }
        scanner->scan(fResources, iDomain.c_str(), iSkip, iForce, iNoCache);
        return calls;
    }

    cTraceCapture fTrace{true};
    PevrelTest::TempDir fDir;
    PevrelTest::cFolderOnlyResources fResources;
};

} // namespace

TEST_F(ScanForResources, ReportsFilesAndFoldersInKeyOrder)
{
    fDir.write("app/a.txt", "a");
    fDir.write("app/B/c.txt", "c");
    EXPECT_EQ(scan("app"), (std::vector<sFound>{{"*", "", "a.txt"}, {"*", "B/", ""}, {"*", "B/", "c.txt"}}));
}

TEST_F(ScanForResources, PacksAreFilesAndFolders)
{
    cPackBuilder nested;
    nested.addFile("n.txt", "n");
    cPackBuilder pack;
    pack.addFile("x.txt", "x data", "C");
    pack.addPack("sub.plox", nested);
    fDir.write("app/data.plox", pack.build());
    fDir.write("app/Z.txt", "z");

    std::vector<sFound> calls;
    cRecorder recorder("*", calls);
    auto scanner = createScanForResources();
    scanner->addAction(recorder, nullptr);
    scanner->scan(fResources, "app", false, false, false);
    EXPECT_EQ(calls, (std::vector<sFound>{{"*", "", "Z.txt"},
                                          {"*", "", "data.plox"},
                                          {"*", "data.plox/", ""},
                                          {"*", "data.plox/", "sub.plox"},
                                          {"*", "data.plox/", "x.txt"},
                                          {"*", "data.plox/sub.plox/", ""},
                                          {"*", "data.plox/sub.plox/", "n.txt"}}));
    // The references open what they name, through the pack's stages.
    EXPECT_EQ(readStreamToString(*recorder.fEntries[4].openInputStream()), "x data");
    EXPECT_EQ(readStreamToString(*recorder.fEntries[6].openInputStream()), "n");
    EXPECT_EQ(recorder.fEntries[2].entryName(), u"data.plox");
}

TEST_F(ScanForResources, ExtensionListsMakeOneFilterPerItem)
{
    fDir.write("app/kick.WAV", "");
    fDir.write("app/kick.wav.bak", "");
    fDir.write("app/snare.zvac", "");
    fDir.write("app/noext", "");
    fDir.write("app/F/hat.wav", "");

    struct sCase
    {
        const char* fList;
        std::vector<std::pair<std::string, std::string>> fExpected; // (folder, name) in dispatch order
    };
    const std::vector<std::pair<std::string, std::string>> all = {
        {"", "kick.WAV"}, {"", "kick.wav.bak"}, {"", "noext"}, {"", "snare.zvac"}, {"F/", ""}, {"F/", "hat.wav"}};
    const std::vector<std::pair<std::string, std::string>> wav = {{"", "kick.WAV"}, {"F/", "hat.wav"}};
    const std::vector<std::pair<std::string, std::string>> zvac = {{"", "snare.zvac"}};
    auto join = [](std::initializer_list<std::vector<std::pair<std::string, std::string>>> iGroups) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& group : iGroups)
            out.insert(out.end(), group.begin(), group.end());
        return out;
    };
    const std::vector<sCase> cases = {
        {nullptr, all},     {"", all},           {"wav", wav},
        {"wav;zvac", join({wav, zvac})},         {";wav", join({all, wav})},
        {"wav;", wav},      {"wav;;zvac", join({wav, all, zvac})},
        {"WaV", wav},       {"bak", {{"", "kick.wav.bak"}}},
    };
    for (const sCase& c : cases)
    {
        const std::vector<sFound> calls = scan("app", {c.fList});
        std::vector<std::pair<std::string, std::string>> got;
        for (const sFound& f : calls)
            got.emplace_back(f.fFolder, f.fName);
        EXPECT_EQ(got, c.fExpected) << (c.fList != nullptr ? c.fList : "(null)");
    }

    // Several actions: filter by filter, each over every key.
    EXPECT_EQ(scan("app", {"zvac", "wav"}),
              (std::vector<sFound>{{"zvac", "", "snare.zvac"}, {"wav", "", "kick.WAV"}, {"wav", "F/", "hat.wav"}}));
}

TEST_F(ScanForResources, ResultsAreCachedPerDomainUntilForcedOrCleared)
{
    fDir.write("app/one.txt", "1");
    EXPECT_EQ(scan("app").size(), 1u);
    EXPECT_EQ(fTrace.countExact("Refreshing scan cache"), 1);

    fDir.write("app/two.txt", "2");
    EXPECT_EQ(scan("app").size(), 1u) << "served from the cache";
    EXPECT_EQ(fTrace.countExact("Refreshing scan cache"), 1);

    EXPECT_EQ(scan("app", {nullptr}, false, true).size(), 2u) << "forced";
    EXPECT_EQ(fTrace.countExact("Refreshing scan cache"), 2);

    fDir.write("app/three.txt", "3");
    EXPECT_EQ(scan("app").size(), 2u);
    clearScanCache();
    EXPECT_EQ(scan("app").size(), 3u);
}

TEST_F(ScanForResources, UncachedScansLeaveTheCacheAlone)
{
    fDir.write("app/one.txt", "1");
    EXPECT_EQ(scan("app", {nullptr}, false, false, true).size(), 1u);
    fDir.write("app/two.txt", "2");
    EXPECT_EQ(scan("app", {nullptr}, false, false, true).size(), 2u) << "nothing was cached";
    EXPECT_EQ(scan("app").size(), 2u);
    fDir.write("app/three.txt", "3");
    EXPECT_EQ(scan("app", {nullptr}, false, false, true).size(), 2u) << "a cached result is used";
    // Forced and uncached: the cached result is dropped and nothing replaces it.
    EXPECT_EQ(scan("app", {nullptr}, false, true, true).size(), 3u);
    fDir.write("app/four.txt", "4");
    EXPECT_EQ(scan("app").size(), 4u);
}

TEST_F(ScanForResources, MissingDomainFolderIsCachedAsEmpty)
{
    EXPECT_TRUE(scan("app").empty());
    EXPECT_TRUE(fTrace.contains("openResourceCatalogI: app (nil)"));
    fDir.write("app/late.txt", "x");
    EXPECT_TRUE(scan("app").empty());
    EXPECT_EQ(scan("app", {nullptr}, false, true).size(), 1u);
}

TEST_F(ScanForResources, SkipsSvnAndIgnoreFoldersAndOptionallyInstallData)
{
    fDir.write("app/.svn/entries", "x");
    fDir.write("app/IGNORE/hidden.txt", "x");
    fDir.write("app/Ignore/seen.txt", "x");
    fDir.write("app/installData/over.txt", "x");
    fDir.write("app/deep/.svn/x.txt", "x");

    const std::vector<sFound> walked = scan("app");
    EXPECT_EQ(walked, (std::vector<sFound>{{"*", "Ignore/", ""},
                                           {"*", "Ignore/", "seen.txt"},
                                           {"*", "deep/", ""},
                                           {"*", "installData/", ""},
                                           {"*", "installData/", "over.txt"}}));
    EXPECT_EQ(fTrace.countExact("Ignoring catalog .svn"), 2);
    EXPECT_EQ(fTrace.countExact("Ignoring catalog IGNORE"), 1);

    const std::vector<sFound> skipped = scan("app", {nullptr}, true, true);
    EXPECT_EQ(skipped, (std::vector<sFound>{{"*", "Ignore/", ""}, {"*", "Ignore/", "seen.txt"}, {"*", "deep/", ""}}));
    EXPECT_EQ(fTrace.countExact("Ignoring catalog installData"), 1);
}

TEST_F(ScanForResources, CorruptPackIsAFileWithNothingInside)
{
    fDir.write("app/bad.plox", "this is no pack");
    fDir.write("app/ok.txt", "x");
    EXPECT_EQ(scan("app"), (std::vector<sFound>{{"*", "", "bad.plox"}, {"*", "", "ok.txt"}}));
    EXPECT_EQ(fTrace.countExact("Warning: could not open catalog bad.plox"), 1);
}

// Nothing of a scan opens a FIFO that would wait for a writer: one named as
// a pack does not open as one, and its entry opens no stream.
TEST_F(ScanForResources, AFifoIsAFileThatOpensNeitherAsAPackNorAsAStream)
{
    fDir.write("app/ok.txt", "x");
    const PevrelTest::cFifo fifo(fDir.file("app/pipe.plox"));
    std::vector<sFound> calls;
    cRecorder recorder("*", calls);
    std::shared_ptr<iKWResourceInputStream> stream;
    EXPECT_TRUE(fifo.runGuarded([&] {
        auto scanner = createScanForResources();
        scanner->addAction(recorder, nullptr);
        scanner->scan(fResources, "app", false, false, false);
        stream = recorder.fEntries.at(1).entryCatalog()->openStream(recorder.fEntries.at(1).entryIndex());
    })) << "the scan waited for a writer";
    EXPECT_EQ(calls, (std::vector<sFound>{{"*", "", "ok.txt"}, {"*", "", "pipe.plox"}}));
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(fTrace.countExact("Warning: could not open catalog pipe.plox"), 1);
    EXPECT_TRUE(fTrace.contains("openStream: Error opening file : " + fDir.file("app/pipe.plox") +
                                " : Is a FIFO, not a regular file"));
}

TEST_F(ScanForResources, WalksTenLevelsDeep)
{
    std::string folder = "app/";
    for (int level = 1; level <= 11; ++level)
    {
        folder += "d" + std::to_string(level) + "/";
        fDir.write(folder + "f.txt", "x");
    }
    const std::vector<sFound> calls = scan("app");
    std::vector<std::string> files;
    bool enteredTenth = false;
    for (const sFound& f : calls)
    {
        if (!f.fName.empty())
            files.push_back(f.fFolder);
        if (f.fName.empty() && f.fFolder.find("d10/") != std::string::npos && f.fFolder.find("d11") == std::string::npos)
            enteredTenth = true;
    }
    // Folders d1 to d9 are listed; d10 is entered by its parent but not listed.
    EXPECT_EQ(files.size(), 9u);
    EXPECT_TRUE(enteredTenth);
}

// A product links to what it likes, and the scan still ends soon: it lists
// at most 100,000 files and folders. The product's own folders, and the
// links that stay within them, come first; then each link that leaves them,
// in name order, is kept whole or refused whole by its name. A link to a
// folder that holds the product is refused without a look.
TEST_F(ScanForResources, LinksLeavingTheDomainAreScannedWithinTheBoundOrRefusedByName)
{
    PEVREL_SINGLE_THREADED(kScanOnOneThread);
    fDir.write("app/a.txt", "a");
    fDir.write("app/Sub/b.txt", "b");
    fDir.write("shared/s.txt", "s");
    // Ten links to their own folder: ten to the tenth entries in ten levels.
    fDir.write("loop/x.txt", "x");
    for (int i = 0; i < 10; ++i)
        std::filesystem::create_directory_symlink(fDir.file("loop"), fDir.file("loop/l" + std::to_string(i)));
    setTraceEnabled(false); // the refusals are traced all the same
    const std::string tooMany = ": more than 100000 files and folders to scan";
    const std::string holding = ": it leads to a folder that holds the domain's folder";

    struct sLinkCase
    {
        const char* fName;
        std::vector<std::pair<std::string, std::string>> fLinks; // (name in the product, target)
        std::vector<sFound> fLinked;
        std::vector<std::string> fRefusals;
    };
    const sLinkCase cases[] = {
        {"a folder beside the product", {{"Shared", fDir.file("shared")}},
         {{"*", "Shared/", ""}, {"*", "Shared/", "s.txt"}}, {}},
        {"a folder of the product", {{"Again", fDir.file("app/Sub")}}, {{"*", "Again/", ""}, {"*", "Again/", "b.txt"}},
         {}},
        {"/proc", {{"Proc", "/proc"}}, {}, {"Refusing link Proc" + tooMany}},
        {"the root folder", {{"Everything", "/"}}, {}, {"Refusing link Everything" + holding}},
        {"the folder above", {{"Up", fDir.path().string()}}, {}, {"Refusing link Up" + holding}},
        {"small folders before and after a tree of links to itself",
         {{"A", fDir.file("shared")}, {"Loop", fDir.file("loop")}, {"Z", fDir.file("shared")}},
         {{"*", "A/", ""}, {"*", "A/", "s.txt"}},
         {"Refusing link Loop" + tooMany, "Refusing link Z" + tooMany}},
    };
    for (const sLinkCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        if (c.fLinks.front().second == "/proc" && !std::filesystem::exists("/proc/self"))
            continue;
        for (const auto& [name, target] : c.fLinks)
            std::filesystem::create_directory_symlink(target, fDir.file("app/" + name));
        std::vector<int> before;
        for (const std::string& refusal : c.fRefusals)
            before.push_back(fTrace.countExact(refusal));
        std::vector<sFound> expected = {{"*", "", "a.txt"}, {"*", "Sub/", ""}, {"*", "Sub/", "b.txt"}};
        expected.insert(expected.begin(), c.fLinked.begin(), c.fLinked.end());
        std::sort(expected.begin(), expected.end(), [](const sFound& a, const sFound& b) {
            return std::tie(a.fFolder, a.fName) < std::tie(b.fFolder, b.fName);
        });
        EXPECT_EQ(scan("app", {nullptr}, false, true), expected);
        for (size_t i = 0; i < c.fRefusals.size(); ++i)
            EXPECT_EQ(fTrace.countExact(c.fRefusals[i]) - before[i], 1) << c.fRefusals[i];
        EXPECT_FALSE(fTrace.contains("Refusing domain"));
        for (const auto& [name, target] : c.fLinks)
            std::filesystem::remove(fDir.file("app/" + name));
    }
}

// Links within the product that repeat it over and over make its own scan
// too large: the whole domain is refused, by its name.
TEST_F(ScanForResources, ADomainTooLargeToScanIsRefusedWhole)
{
    PEVREL_SINGLE_THREADED(kScanOnOneThread);
    setTraceEnabled(false); // the refusal is traced all the same
    fDir.write("app/a.txt", "a");
    for (int i = 0; i < 4; ++i)
        std::filesystem::create_directory_symlink(fDir.file("app"), fDir.file("app/again" + std::to_string(i)));
    EXPECT_TRUE(scan("app").empty());
    EXPECT_EQ(fTrace.countExact("Refusing domain app: more than 100000 files and folders to scan"), 1);
}

// What a scan lists is counted in one budget of 100,000 files and folders
// for the whole domain, its links included, and once the budget is spent the
// scan lists nothing more: a product whose 200 links lead to one folder of
// 1,000 files keeps, whole, the links that fit, and refuses the rest without
// listing the folder again for each.
TEST_F(ScanForResources, OneBudgetCountsWhatTheScanListsAcrossLinksAndTheScanStopsWhenItIsSpent)
{
    PEVREL_SINGLE_THREADED(kScanOnOneThread);
    constexpr size_t kFiles = 1000;
    constexpr size_t kLinks = 200;
    fDir.write("app/a.txt", "a");
    for (size_t i = 0; i < kFiles; ++i)
        fDir.write("wide/f" + std::to_string(i) + ".wav", "");
    auto linkName = [](size_t iNumber) {
        const std::string number = std::to_string(iNumber);
        return "L" + std::string(3 - number.size(), '0') + number;
    };
    for (size_t i = 0; i < kLinks; ++i)
        std::filesystem::create_directory_symlink(fDir.file("wide"), fDir.file("app/" + linkName(i)));
    const std::vector<sFound> found = scan("app");

    // The domain's own folder (a.txt and the links) is listed first.
    const size_t kept = (100000 - (kLinks + 1)) / kFiles;
    EXPECT_EQ(std::count_if(found.begin(), found.end(), [](const sFound& f) { return f.fName.empty(); }),
              static_cast<std::ptrdiff_t>(kept));
    EXPECT_EQ(found.size(), 1 + kept * (kFiles + 1));
    EXPECT_EQ(found.back().fFolder, linkName(kept - 1) + "/");
    const std::vector<std::string> listed = fTrace.linesStartingWith("Listed ");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_LE(std::stoul(listed[0].substr(7)), 100000u) << listed[0];
    EXPECT_EQ(listed[0].substr(listed[0].find(' ', 7)), " files and folders");
}

// However many links a domain has, the scan names the first five it refuses
// and counts the rest by their reason, as the parameter table's rows are.
TEST_F(ScanForResources, RefusedLinksAreNamedFiveAtMostAndTheRestCounted)
{
    PEVREL_SINGLE_THREADED(kScanOnOneThread);
    setTraceEnabled(false); // the refusals are traced all the same
    fDir.write("app/a.txt", "a");
    fDir.write("loop/x.txt", "x");
    for (int i = 0; i < 10; ++i)
        std::filesystem::create_directory_symlink(fDir.file("loop"), fDir.file("loop/l" + std::to_string(i)));
    const std::string tooMany = ": more than 100000 files and folders to scan";
    const std::string holding = ": it leads to a folder that holds the domain's folder";
    const std::string moreHolding = " more links that lead to a folder that holds the domain's folder";

    struct sRefusalCase
    {
        const char* fName;
        int fAbove; // links "A0", "A1"... to the folder above the domain's
        int fLoops; // links "B0", "B1"... to the tree of links to itself
        std::vector<std::string> fLines;
    };
    const sRefusalCase cases[] = {
        {"five links past the budget", 0, 5,
         {"Refusing link B0" + tooMany, "Refusing link B1" + tooMany, "Refusing link B2" + tooMany,
          "Refusing link B3" + tooMany, "Refusing link B4" + tooMany}},
        {"seven links past the budget", 0, 7,
         {"Refusing link B0" + tooMany, "Refusing link B1" + tooMany, "Refusing link B2" + tooMany,
          "Refusing link B3" + tooMany, "Refusing link B4" + tooMany, "Refusing 2 more links" + tooMany}},
        {"seven links to the folder above", 7, 0,
         {"Refusing link A0" + holding, "Refusing link A1" + holding, "Refusing link A2" + holding,
          "Refusing link A3" + holding, "Refusing link A4" + holding, "Refusing 2" + moreHolding}},
        {"both kinds", 4, 4,
         {"Refusing link A0" + holding, "Refusing link A1" + holding, "Refusing link A2" + holding,
          "Refusing link A3" + holding, "Refusing link B0" + tooMany, "Refusing 3 more links" + tooMany}},
    };
    for (const sRefusalCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        std::vector<std::string> links;
        for (int i = 0; i < c.fAbove; ++i)
        {
            links.push_back(fDir.file("app/A" + std::to_string(i)));
            std::filesystem::create_directory_symlink(fDir.path(), links.back());
        }
        for (int i = 0; i < c.fLoops; ++i)
        {
            links.push_back(fDir.file("app/B" + std::to_string(i)));
            std::filesystem::create_directory_symlink(fDir.file("loop"), links.back());
        }
        const size_t before = fTrace.linesStartingWith("Refusing ").size();
        EXPECT_EQ(scan("app", {nullptr}, false, true), (std::vector<sFound>{{"*", "", "a.txt"}}));
        const std::vector<std::string> lines = fTrace.linesStartingWith("Refusing ");
        EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
                  c.fLines);
        for (const std::string& link : links)
            std::filesystem::remove(link);
    }
}

TEST_F(ScanForResources, NestedPackAreaSharedByManyEntriesIsWalkedOnce)
{
    // Every level holds four entries for one area: walked entry by entry this
    // would open 4 + 16 + ... + 4^6 catalogs.
    fDir.write("app/fan.plox", PevrelTest::fanOutPack(4, 6));
    std::vector<sFound> expected{{"*", "", "fan.plox"}};
    std::string folder = "fan.plox/";
    for (int level = 0; level <= 6; ++level)
    {
        expected.push_back({"*", folder, ""});
        if (level == 6)
            expected.push_back({"*", folder, "leaf.txt"});
        folder += "p0/";
    }
    EXPECT_EQ(scan("app"), expected);
    EXPECT_EQ(fTrace.countExact("Ignoring catalog p1"), 6);
}

TEST_F(ScanForResources, PackPastTheScanBudgetIsRefusedAndTheRestStillScans)
{
    // 600 sub-packs over one table of 500 entries: 300,000 entries to list.
    fDir.write("app/sub/huge.plox", PevrelTest::sharedTablePack(600, 500));
    cPackBuilder small;
    small.addFile("in.txt", "in");
    fDir.write("app/z.plox", small.build());
    fDir.write("app/z.txt", "z");
    EXPECT_EQ(scan("app"), (std::vector<sFound>{{"*", "", "z.plox"},
                                                {"*", "", "z.txt"},
                                                {"*", "sub/", ""},
                                                {"*", "sub/", "huge.plox"},
                                                {"*", "z.plox/", ""},
                                                {"*", "z.plox/", "in.txt"}}));
    EXPECT_EQ(fTrace.countExact("Refusing pack sub/huge.plox: more than 250000 catalogs and entries to scan"), 1);
}

// A refused pack gives what it used back to the packs after it, but not
// for ever: the tables of contents a scan reads in packs count up to twice
// the packs' budget, refused packs included. A product whose ten links lead
// to one big pack (or to a folder that holds it) has the scan read that
// pack twice, open it a third time and stop at once, not read it ten
// times; the rest are refused unopened, the first five refusals by name and
// the others by their count.
TEST_F(ScanForResources, ManyLinksToOneBigPackCostTheScanTwoPackBudgetsAtMost)
{
    PEVREL_SINGLE_THREADED(kScanOnOneThread);
    // 600 sub-packs over one table of 500 entries: 300,000 entries to list.
    fDir.write("packs/huge.plox", PevrelTest::sharedTablePack(600, 500));
    const std::string tooMany = ": more than 250000 catalogs and entries to scan";

    struct sPackLinkCase
    {
        const char* fName;
        std::string fTarget; // what each link leads to
        std::string fLinkSuffix;
        std::string fPackInLink; // the pack's name below a link
    };
    const sPackLinkCase cases[] = {
        {"links to the pack", fDir.file("packs/huge.plox"), ".plox", ""},
        {"links to a folder that holds the pack", fDir.file("packs"), "", "/huge.plox"},
    };
    for (const sPackLinkCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        std::filesystem::remove_all(fDir.file("app"));
        fDir.write("app/a.txt", "a");
        std::vector<std::string> packs;
        for (int i = 0; i < 10; ++i)
        {
            const std::string link = "L" + std::to_string(i) + c.fLinkSuffix;
            std::filesystem::create_symlink(c.fTarget, fDir.file("app/" + link));
            packs.push_back(link + c.fPackInLink);
        }
        const size_t refusedBefore = fTrace.linesStartingWith("Refusing ").size();
        const std::vector<sFound> found = scan("app", {nullptr}, false, true);

        // Each link is kept, with the pack as a file, but nothing inside it.
        for (const std::string& pack : packs)
        {
            const size_t slash = pack.rfind('/');
            const sFound file{"*", slash == std::string::npos ? "" : pack.substr(0, slash + 1),
                              pack.substr(slash == std::string::npos ? 0 : slash + 1)};
            EXPECT_EQ(std::count(found.begin(), found.end(), file), 1) << pack;
        }
        EXPECT_EQ(std::count_if(found.begin(), found.end(),
                                [](const sFound& f) { return f.fFolder.find(".plox/") != std::string::npos; }),
                  0);
        std::vector<std::string> opened;
        for (const std::string& pack : packs)
            if (fTrace.contains("Scanning for resources in " + pack + "/"))
                opened.push_back(pack);
        EXPECT_EQ(opened, (std::vector<std::string>{packs[0], packs[1], packs[2]}));
        EXPECT_TRUE(fTrace.contains("Scanning for resources in " + packs[1] + "/s400/"));
        EXPECT_FALSE(fTrace.contains("Scanning for resources in " + packs[2] + "/s1/"));
        const std::vector<std::string> refused = fTrace.linesStartingWith("Refusing ");
        EXPECT_EQ(std::vector<std::string>(refused.begin() + static_cast<std::ptrdiff_t>(refusedBefore), refused.end()),
                  (std::vector<std::string>{"Refusing pack " + packs[0] + tooMany, "Refusing pack " + packs[1] + tooMany,
                                            "Refusing pack " + packs[2] + tooMany, "Refusing pack " + packs[3] + tooMany,
                                            "Refusing pack " + packs[4] + tooMany, "Refusing 5 more packs" + tooMany}));
    }
}

// A scan keeps the packs it finds open for as long as its result lives, so
// a pack reached many times over (by links, or hard links) shares one open
// file: a product of 300 links to one small pack must not hold 300
// descriptors for the plug-in's lifetime, in a host that may have 1024 in
// all. Each link still reads the pack as its own.
TEST_F(ScanForResources, ManyLinksToOnePackHoldOneOpenFile)
{
    cPackBuilder pack;
    pack.addFile("in.txt", "in");
    fDir.write("packs/small.plox", pack.build());
    fDir.write("app/a.txt", "a");
    constexpr int kLinks = 300;
    for (int i = 0; i < kLinks; ++i)
        std::filesystem::create_symlink(fDir.file("packs/small.plox"), fDir.file("app/p" + std::to_string(i) + ".plox"));
    std::filesystem::create_hard_link(fDir.file("packs/small.plox"), fDir.file("app/hard.plox"));

    const size_t before = openDescriptors();
    {
        std::vector<sFound> calls;
        cRecorder recorder("*", calls);
        auto scanner = createScanForResources();
        scanner->addAction(recorder, nullptr);
        scanner->scan(fResources, "app", false, false, false);
        EXPECT_EQ(calls.size(), 1u + 3u * (kLinks + 1));
        EXPECT_EQ(openDescriptors(), before + 1);
        for (size_t i = 0; i < calls.size(); ++i)
        {
            if (calls[i].fName != "in.txt")
                continue;
            SCOPED_TRACE(calls[i].fFolder);
            const std::shared_ptr<iKWResourceInputStream> stream = recorder.fEntries[i].openInputStream();
            EXPECT_EQ(readStreamToString(*stream), "in");
            int path[PATH_MAX] = {};
            uint32_t high = 0, low = 0;
            stream->getLocation(high, low, PATH_MAX, path);
            EXPECT_EQ(wideToUtf8(intArrayToWide(path)), fDir.file("app/" + calls[i].fFolder.substr(0, calls[i].fFolder.size() - 1)));
        }
    }
    clearScanCache();
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(ScanForResources, PackBelowTheBudgetListsEveryEntry)
{
    fDir.write("app/wide.plox", PevrelTest::sharedTablePack(40, 30));
    EXPECT_EQ(scan("app").size(), 2u + 40u * 31u);
}

TEST_F(ScanForResources, TracesUtf8FolderNamesAsTheyAre)
{
    fDir.write("app/\xC3\x9C" "ber/x.txt", "x");
    scan("app");
    EXPECT_EQ(fTrace.countExact("Scanning app"), 1);
    EXPECT_EQ(fTrace.countExact("Scanning for resources in \xC3\x9C" "ber/"), 1);
    EXPECT_TRUE(fTrace.contains("openResourceCatalog: app 0"));
}

TEST_F(ScanForResources, DomainRootedAtAPackFile)
{
    cPackBuilder pack;
    pack.addFile("inside.txt", "i");
    fDir.write("root.plox", pack.build());
    fResources.setRoot("packed", fDir.file("root.plox") + "/");
    EXPECT_EQ(scan("packed"), (std::vector<sFound>{{"*", "", "inside.txt"}}));
}

TEST_F(ScanForResources, RootThatDoesNotOpenThrowsAndCachesNothing)
{
    fDir.write("notapack.bin", "plain bytes");
    fResources.setRoot("broken", fDir.file("notapack.bin"));
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        try
        {
            scan("broken");
            ADD_FAILURE() << "scanned a root that does not open";
        }
        catch (const xKWException& e)
        {
            EXPECT_STREQ(e.what(), "Could not open catalog (broken)");
        }
    }
    EXPECT_EQ(fTrace.countExact("Refreshing scan cache"), 2);
}

TEST_F(ScanForResources, ActionExceptionsStopTheDispatchButKeepTheResult)
{
    fDir.write("app/a.txt", "a");
    fDir.write("app/b.txt", "b");
    struct cThrower : iScanForResourcesAction
    {
        int fCalls = 0;
        void OnResourceFound(const std::string&, const std::string&, const cResourceEntryRef&) override
        {
            ++fCalls;
            throw std::runtime_error("action failed");
        }
    } thrower;
    auto scanner = createScanForResources();
    scanner->addAction(thrower, nullptr);
    EXPECT_THROW(scanner->scan(fResources, "app", false, false, false), std::runtime_error);
    EXPECT_EQ(thrower.fCalls, 1);
    EXPECT_EQ(scan("app").size(), 2u);
    EXPECT_EQ(fTrace.countExact("Refreshing scan cache"), 1);
}

TEST_F(ScanForResources, ConcurrentScansAndClears)
{
    fDir.write("app/a.txt", "a");
    fDir.write("app/p.plox", [] {
        cPackBuilder pack;
        pack.addFile("in.txt", "in");
        return pack.build();
    }());
    fResources.setRoot("user", fDir.path().string() + "/app/");
    std::atomic<int> failures{0};
    auto worker = [&](const char* iDomain, bool iClear) {
        for (int i = 0; i < 20; ++i)
        {
            std::vector<sFound> calls;
            cRecorder recorder("*", calls);
            auto scanner = createScanForResources();
            scanner->addAction(recorder, nullptr);
            scanner->scan(fResources, iDomain, false, i % 5 == 0, false);
            // Entries of one pack share its file position, so only folder
            // files are read here: each opens a file of its own.
            if (calls.size() != 4u || readStreamToString(*recorder.fEntries[0].openInputStream()) != "a")
                ++failures;
            if (iClear)
                clearScanCache();
        }
    };
    std::thread a(worker, "app", true);
    std::thread b(worker, "user", false);
    std::thread c(worker, "app", false);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(failures.load(), 0);
}
