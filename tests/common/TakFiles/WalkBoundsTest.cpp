#include "TakFiles/WalkBounds.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

// A walk of a folder never follows a link to a folder that holds it. The
// folders are told apart by device and inode, so every spelling of a link
// ("/", "..", a path through other links) leads to the same answer.
TEST(WalkBoundsTest, TheFoldersHoldingAFolderAreEveryFolderAboveItUpToTheRoot)
{
    PevrelTest::TempDir dir;
    dir.write("product/sub/x", "");
    dir.write("beside/y", "");
    const std::filesystem::path product = dir.path() / "product";
    std::filesystem::create_directory_symlink(product, dir.path() / "again");

    struct sLinkCase
    {
        const char* fName;
        std::filesystem::path fTarget;
        bool fHolds;
        bool fIsOrHolds;
    };
    const sLinkCase cases[] = {
        {"Root", "/", true, true},
        {"Up", dir.path(), true, true},
        {"Parent", "..", true, true},
        {"UpThroughALink", dir.path() / "again" / "..", true, true},
        {"Self", product, false, true},
        {"SelfThroughALink", dir.path() / "again", false, true},
        {"Sub", product / "sub", false, false},
        {"Beside", dir.path() / "beside", false, false},
    };
    const TakFiles::Descriptor folder(::open(product.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(folder.get(), 0);
    const TakFiles::FoldersHolding holding(folder.get());
    for (const sLinkCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        const std::filesystem::path link = product / c.fName;
        std::filesystem::create_directory_symlink(c.fTarget, link);
        struct stat target{};
        ASSERT_EQ(::stat(link.c_str(), &target), 0);
        EXPECT_EQ(holding.holds(target), c.fHolds);
        EXPECT_EQ(holding.isOrHolds(target), c.fIsOrHolds);
    }
    // A descriptor that is no folder has nothing above it.
    struct stat root{};
    ASSERT_EQ(::stat("/", &root), 0);
    EXPECT_FALSE(TakFiles::FoldersHolding(-1).holds(root));
}
