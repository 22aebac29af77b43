#include "RenderHost/FilesRead.h"

#include "RenderHost/AudioFiles.h"
#include "RenderHost/RenderOptions.h"

#include <sys/stat.h>

#include <filesystem>
#include <set>

namespace RenderHost {

namespace fs = std::filesystem;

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

void cFilesRead::addTree(const std::string& iFolder)
{
    std::set<std::pair<dev_t, ino_t>> folders;
    struct stat status{};
    if (::stat(iFolder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return;
    folders.emplace(status.st_dev, status.st_ino);
    std::error_code error;
    const auto options = fs::directory_options::follow_directory_symlink | fs::directory_options::skip_permission_denied;
    for (fs::recursive_directory_iterator it(iFolder, options, error), end; !error && it != end; it.increment(error))
    {
        const std::string path = it->path().string();
        if (::stat(path.c_str(), &status) != 0)
            continue;
        if (S_ISDIR(status.st_mode))
        {
            if (!folders.emplace(status.st_dev, status.st_ino).second)
                it.disable_recursion_pending();
        }
        else if (S_ISREG(status.st_mode))
            add(status.st_dev, status.st_ino, path);
    }
}

void cFilesRead::checkNotRead(const std::string& iOutput) const
{
    struct stat status{};
    if (::stat(iOutput.c_str(), &status) != 0)
        return;
    const auto found = fFiles.find({status.st_dev, status.st_ino});
    if (found != fFiles.end())
        throw xRenderError("cannot write \"" + iOutput + "\": it is the file \"" + found->second + "\" this run reads");
}

void cFilesRead::add(dev_t iDevice, ino_t iInode, const std::string& iPath)
{
    // The first name it was met by.
    fFiles.emplace(std::make_pair(iDevice, iInode), iPath);
}

} // namespace RenderHost
