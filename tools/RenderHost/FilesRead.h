#pragma once
// The files a render reads, so that no output replaces one: the input, the
// state and the preset (opened before the run), the plug-in library (the
// file the loader mapped, wherever its search found it) and every file of
// the product folder, which the plug-in reads when it pleases (while it
// boots, as it draws, when a script asks). An output written over one of
// them would replace it before it was read through or change the product
// under the running plug-in, and a failed run could not give it back.
// Files are told apart by device and inode, so no spelling gets past: "..",
// links of either kind, /proc/self/fd, bind mounts.
//
// Threads: the tool's main thread.
#include <sys/types.h>

#include <map>
#include <string>
#include <utility>

namespace RenderHost {

class cInputFile;

class cFilesRead
{
public:
    /// A file the run has opened.
    void add(const cInputFile& iFile);
    /// The file iPath names now (nothing when there is none).
    void addFile(const std::string& iPath);
    /// Every file below iFolder, through links to files and to folders
    /// (each folder once, so a link to a folder above ends no walk).
    void addTree(const std::string& iFolder);
    /// Throws xRenderError "cannot write \"O\": it is the file \"F\" this
    /// run reads" when iOutput names one of them.
    void checkNotRead(const std::string& iOutput) const;

private:
    void add(dev_t iDevice, ino_t iInode, const std::string& iPath);

    /// Device and inode, and the path the run knows the file by.
    std::map<std::pair<dev_t, ino_t>, std::string> fFiles;
};

} // namespace RenderHost
