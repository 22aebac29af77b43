#include "RenderHost/FilesRead.h"

#include "RenderHost/AudioFiles.h"
#include "RenderHost/InterruptCleanup.h"
#include "RenderHost/Messages.h"
#include "RenderHost/RenderOptions.h"
#include "TakFiles/Descriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <string_view>
#include <vector>

namespace RenderHost {

namespace {

/// One walk of a product folder.
struct sWalk
{
    std::string fRoot;
    int fEntries = 0;
    /// The folders walked (each once).
    std::set<std::pair<dev_t, ino_t>> fFolders;
    /// Folders links point at, and the links' paths.
    std::vector<std::pair<std::pair<dev_t, ino_t>, std::string>> fLinked;
};

[[noreturn]] void refuseUnread(const std::string& iPath, int iErrno)
{
    throw xRenderError("cannot read " + quotedText(iPath) + " in the product folder: " + std::strerror(iErrno));
}

} // namespace

void cFilesRead::add(const cInputFile& iFile)
{
    add(iFile.device(), iFile.inode(), iFile.path());
}

void cFilesRead::addFile(const std::string& iPath)
{
    struct stat status{};
    if (::stat(iPath.c_str(), &status) == 0 && S_ISREG(status.st_mode))
        add(status.st_dev, status.st_ino, iPath);
}

namespace {

/// Walks the folder open as iFolder, which the run knows as iPath, iDepth
/// levels below the product folder: each file goes to iAddFile.
template <typename tAddFile>
void walkFolder(int iFolder, const std::string& iPath, int iDepth, sWalk& ioWalk, const tAddFile& iAddFile)
{
    DIR* listing = ::fdopendir(::dup(iFolder));
    if (listing == nullptr)
        refuseUnread(iPath, errno);
    struct sListing
    {
        DIR* fListing;
        ~sListing() { ::closedir(fListing); }
    } const owner{listing};
    for (;;)
    {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr)
        {
            if (errno != 0)
                refuseUnread(iPath, errno);
            return;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // A walk that has gone astray ends at a user's Ctrl-C at once.
        interruptPoint("walking");
        throwIfInterrupted();
        if (++ioWalk.fEntries > kMostProductEntries)
            throw xRenderError("the product folder " + quotedText(ioWalk.fRoot) + " holds more than " +
                               std::to_string(kMostProductEntries) +
                               " files and folders; --product names the folder that holds the product's files");
        const std::string path = iPath + "/" + name;
        struct stat status{};
        if (::fstatat(iFolder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        {
            // Gone since it was listed: nothing to read there.
            if (errno == ENOENT)
                continue;
            refuseUnread(path, errno);
        }
        if (S_ISLNK(status.st_mode))
        {
            // A link that leads nowhere (or round in a loop) is read by no one.
            if (::fstatat(iFolder, name.c_str(), &status, 0) != 0)
                continue;
            if (S_ISREG(status.st_mode))
                iAddFile(status.st_dev, status.st_ino, path);
            else if (S_ISDIR(status.st_mode))
                ioWalk.fLinked.push_back({{status.st_dev, status.st_ino}, path});
            continue;
        }
        if (S_ISREG(status.st_mode))
            iAddFile(status.st_dev, status.st_ino, path);
        if (!S_ISDIR(status.st_mode) || !ioWalk.fFolders.emplace(status.st_dev, status.st_ino).second)
            continue;
        if (iDepth + 1 > kDeepestProductFolder)
            throw xRenderError("the product folder " + quotedText(ioWalk.fRoot) + " nests folders more than " +
                               std::to_string(kDeepestProductFolder) + " deep: " + quotedText(path));
        const TakFiles::Descriptor below(
            ::openat(iFolder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (below.get() < 0)
            refuseUnread(path, errno);
        walkFolder(below.get(), path, iDepth + 1, ioWalk, iAddFile);
    }
}

} // namespace

void cFilesRead::addTree(const std::string& iFolder)
{
    // The product folder itself as it was named, a link or not.
    const TakFiles::Descriptor root(::open(iFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat status{};
    if (root.get() < 0 || ::fstat(root.get(), &status) != 0)
        refuseUnread(iFolder, errno);
    sWalk walk;
    walk.fRoot = iFolder;
    walk.fFolders.emplace(status.st_dev, status.st_ino);
    walkFolder(root.get(), iFolder, 0, walk,
               [this](dev_t iDevice, ino_t iInode, const std::string& iPath) { add(iDevice, iInode, iPath); });
    // Links to folders of the product itself are walked already. One to a
    // folder that holds the product ("/", "..") is a link the plug-in's
    // search of its product refuses (and the run warns of), yet a script
    // may still read through it.
    for (const auto& [folder, path] : walk.fLinked)
        if (walk.fFolders.count(folder) == 0)
            fLinkedFolders.emplace(folder, path);
}

void cFilesRead::checkNotRead(const std::string& iOutput) const
{
    const TakFiles::Descriptor folder(openFolderOf(iOutput));
    if (folder.get() >= 0)
        checkNotRead(folder.get(), nameOf(iOutput), iOutput);
}

void cFilesRead::checkNotRead(int iFolder, const std::string& iName, const std::string& iOutput) const
{
    struct stat status{};
    if (::fstatat(iFolder, iName.c_str(), &status, 0) != 0)
        return;
    const auto found = fFiles.find({status.st_dev, status.st_ino});
    if (found != fFiles.end())
        throw xRenderError("cannot write \"" + iOutput + "\": it is the file \"" + found->second + "\" this run reads");
    if (!S_ISREG(status.st_mode))
        return;
    const std::string linked = throughLinkedFolder(iFolder, iName);
    if (!linked.empty())
        throw xRenderError("cannot write \"" + iOutput + "\": it is the file \"" + linked + "\" this run reads");
}

std::string cFilesRead::throughLinkedFolder(int iFolder, const std::string& iName) const
{
    if (fLinkedFolders.empty())
        return {};
    // The folders' names up from iFolder, as its real path spells them.
    std::vector<std::string> names;
    char real[PATH_MAX] = {};
    const std::string self = "/proc/self/fd/" + std::to_string(iFolder);
    const ssize_t length = ::readlink(self.c_str(), real, sizeof(real) - 1);
    for (std::size_t start = 0; length > 0 && start < static_cast<std::size_t>(length);)
    {
        const std::size_t end = std::min<std::size_t>(std::string_view(real, length).find('/', start), length);
        if (end > start)
            names.emplace_back(real + start, end - start);
        start = end + 1;
    }
    std::string rest = iName;
    std::string found;
    TakFiles::walkUp(iFolder, [&](const struct stat& iHere) {
        const auto linked = fLinkedFolders.find({iHere.st_dev, iHere.st_ino});
        if (linked != fLinkedFolders.end())
        {
            found = linked->second + "/" + rest;
            return false;
        }
        rest = (names.empty() ? std::string("?") : names.back()) + "/" + rest;
        if (!names.empty())
            names.pop_back();
        return true;
    });
    return found;
}

void cFilesRead::add(dev_t iDevice, ino_t iInode, const std::string& iPath)
{
    // The first name it was met by.
    fFiles.emplace(std::make_pair(iDevice, iInode), iPath);
}

} // namespace RenderHost
