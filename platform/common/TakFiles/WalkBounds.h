#pragma once
// How far one walk of a product may go: the renderer's check of a product
// folder and the plug-in's scan of its resource domains keep to these
// bounds, each with an error of its own, so a product that links to a huge
// tree ("/usr", "/proc") or to a folder above itself ("/", "..") keeps
// neither busy for long. Folders are told apart by device and inode, so no
// spelling gets past: "..", links of either kind, bind mounts.
//
// Threads: any; nothing here is shared.
#include "TakFiles/Descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <climits>
#include <map>
#include <set>
#include <utility>

namespace TakFiles {

/// Files and folders one walk lists at most: a product holds a few hundred.
constexpr int kMostProductEntries = 100000;

/// Levels walkUp climbs at most (a path of PATH_MAX bytes has fewer).
constexpr int kMostFolderLevels = PATH_MAX / 2;

/// Visits the folder open as iFolder (any descriptor of it, O_PATH too) and
/// every folder above it, nearest first, as iVisit(its status), up to the
/// root (its own parent) or until iVisit answers false.
template <typename tVisit>
void walkUp(int iFolder, const tVisit& iVisit)
{
    Descriptor current(::openat(iFolder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat below{};
    for (int level = 0; current.get() >= 0 && level < kMostFolderLevels; ++level)
    {
        struct stat here{};
        if (::fstat(current.get(), &here) != 0 ||
            (level > 0 && here.st_dev == below.st_dev && here.st_ino == below.st_ino) || !iVisit(here))
            return;
        below = here;
        current.reset(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
}

/// The folders that hold one folder: every folder above it, up to the root.
/// A walk of the folder never goes through a link to one of them: it would
/// lead the walk through all that lies beside the folder, and back into it.
class FoldersHolding
{
public:
    /// Of the folder open as iFolder (any descriptor of it, O_PATH too);
    /// holds nothing when iFolder is no open folder.
    explicit FoldersHolding(int iFolder);
    /// Whether the folder of status iFolder (a link's, followed) holds it.
    bool holds(const struct stat& iFolder) const;
    /// Whether the folder of status iFolder is it or holds it.
    bool isOrHolds(const struct stat& iFolder) const;
    /// Whether the folder open as iFolder (any descriptor of it, O_PATH
    /// too) is it or lies below it: climbs from there until it meets it, or
    /// a folder that holds it. Every folder passed is remembered, so a
    /// thousand links into one deep tree climb it once in all, not a
    /// thousand times. False when the climb meets neither (a folder below
    /// kMostFolderLevels others; an object of no folder).
    bool liesWithin(int iFolder);

private:
    using tFolderId = std::pair<dev_t, ino_t>;
    tFolderId fItself{};
    bool fKnown = false;
    std::set<tFolderId> fHolding;
    /// The folders climbed through, and whether each lies within.
    std::map<tFolderId, bool> fClimbed;
};

} // namespace TakFiles
