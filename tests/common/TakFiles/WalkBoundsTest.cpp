#include "TakFiles/WalkBounds.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

// A walk of a folder never follows a link to a folder that holds it. The
// folders are told apart by device and inode, so every spelling of a link
// ("/", "..", a path through other links) leads to the same answer. Whether
// a link leads into the folder is a climb from where it leads, which
// remembers every folder it passes: what one climb learns answers the next,
// in whatever order the links come, and never wrongly for a folder beside.
TEST(WalkBoundsTest, TheFoldersHoldingAFolderAreEveryFolderAboveItUpToTheRoot)
{
    PevrelTest::TempDir dir;
    dir.write("product/sub/deep/er/x", "");
    dir.write("beside/deep/er/y", "");
    const std::filesystem::path product = dir.path() / "product";
    std::filesystem::create_directory_symlink(product, dir.path() / "again");

    struct sLinkCase
    {
        const char* fName;
        std::filesystem::path fTarget;
        bool fHolds;
        bool fIsOrHolds;
        bool fWithin;
    };
    const sLinkCase cases[] = {
        {"Root", "/", true, true, false},
        {"Up", dir.path(), true, true, false},
        {"Parent", "..", true, true, false},
        {"UpThroughALink", dir.path() / "again" / "..", true, true, false},
        {"DeepSub", product / "sub/deep/er", false, false, true},
        {"Self", product, false, true, true},
        {"SelfThroughALink", dir.path() / "again", false, true, true},
        {"Sub", product / "sub", false, false, true},
        {"DeepSubAgain", product / "sub/deep/er", false, false, true},
        {"DeepSubThroughALink", dir.path() / "again/sub/deep", false, false, true},
        {"DeepBeside", dir.path() / "beside/deep/er", false, false, false},
        {"Beside", dir.path() / "beside/deep", false, false, false},
    };
    const TakFiles::Descriptor folder(::open(product.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(folder.get(), 0);
    TakFiles::FoldersHolding holding(folder.get());
    for (const sLinkCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        const std::filesystem::path link = product / c.fName;
        std::filesystem::create_directory_symlink(c.fTarget, link);
        struct stat target{};
        ASSERT_EQ(::stat(link.c_str(), &target), 0);
        EXPECT_EQ(holding.holds(target), c.fHolds);
        EXPECT_EQ(holding.isOrHolds(target), c.fIsOrHolds);
        const TakFiles::Descriptor led(::open(link.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        EXPECT_EQ(holding.liesWithin(led.get()), c.fWithin);
    }
    // A descriptor that is no folder has nothing above it, nor within.
    struct stat root{};
    ASSERT_EQ(::stat("/", &root), 0);
    TakFiles::FoldersHolding none(-1);
    EXPECT_FALSE(none.holds(root));
    EXPECT_FALSE(none.liesWithin(folder.get()));
}

