/*
 * Answers whether folders lie inside a given folder or above it, comparing device and inode
 * numbers rather than path texts. The constructor climbs once from the folder to collect those
 * above it; liesWithin climbs from other folders and remembers the results.
 */
#include "TakFiles/WalkBounds.h"

#include <optional>
#include <vector>

namespace TakFiles {

FoldersHolding::FoldersHolding(int iFolder)
{
    // The first folder visited is the starting one; the rest hold it.
    bool itself = true;
    walkUp(iFolder, [&](const struct stat& iHere) {
        if (itself)
        {
            fItself = {iHere.st_dev, iHere.st_ino};
            fKnown = true;
        }
        else
            fHolding.emplace(iHere.st_dev, iHere.st_ino);
        itself = false;
        return true;
    });
}

bool FoldersHolding::holds(const struct stat& iFolder) const
{
    return fHolding.count({iFolder.st_dev, iFolder.st_ino}) != 0;
}

bool FoldersHolding::isOrHolds(const struct stat& iFolder) const
{
    return tFolderId{iFolder.st_dev, iFolder.st_ino} == fItself || holds(iFolder);
}

bool FoldersHolding::liesWithin(int iFolder)
{
    if (!fKnown)
        return false;
    std::vector<tFolderId> passed;
    std::optional<bool> within;
    walkUp(iFolder, [&](const struct stat& iHere) {
        const tFolderId here{iHere.st_dev, iHere.st_ino};
        const auto climbed = fClimbed.find(here);
        // With "/a/b" as the folder, a climb from "/a/c/d" reaches "/a", which holds it, so the
        // answer is no.
        if (here == fItself)
            within = true;
        else if (fHolding.count(here) != 0)
            within = false;
        else if (climbed != fClimbed.end())
            within = climbed->second;
        else
        {
            passed.push_back(here);
            return true;
        }
        return false;
    });
    // A climb that ended short of an answer teaches nothing.
    if (!within)
        return false;
    // The folders passed lie below the deciding one and share its answer.
    for (const tFolderId& folder : passed)
        fClimbed.emplace(folder, *within);
    return *within;
}

} // namespace TakFiles
