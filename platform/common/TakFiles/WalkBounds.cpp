#include "TakFiles/WalkBounds.h"

namespace TakFiles {

FoldersHolding::FoldersHolding(int iFolder)
{
    bool itself = true;
    walkUp(iFolder, [&](const struct stat& iHere) {
        if (itself)
            fItself = {iHere.st_dev, iHere.st_ino};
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

} // namespace TakFiles
