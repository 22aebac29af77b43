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
// The product folder is walked within bounds and never left through a
// link: a link to a file is taken as the file, a link to a folder outside
// the product is noted and not walked, and an output is refused when it
// already exists anywhere below such a folder, which the plug-in can read
// through the link. A link to a folder that holds the product ("/", "..")
// is such a folder too: the plug-in's search of its product refuses that
// link, and the run warns of it as of every part of the product the
// plug-in refuses, yet a script may still read through it. Whatever the
// walk cannot read refuses the run: the check never passes for a part it
// has not seen.
//
// Threads: the tool's main thread.
#include "TakFiles/WalkBounds.h"

#include <sys/types.h>

#include <map>
#include <string>
#include <utility>

namespace RenderHost {

class cInputFile;

/// The walk's bounds: a product holds a few hundred files in a few levels.
using TakFiles::kMostProductEntries;
constexpr int kDeepestProductFolder = 32;

class cFilesRead
{
public:
    /// A file the run has opened.
    void add(const cInputFile& iFile);
    /// The file iPath names now (nothing when there is none).
    void addFile(const std::string& iPath);
    /// Every file below iFolder, and the files and folders its links point
    /// at. Checks for an interrupt at every entry. Throws xRenderError
    /// "the product folder \"P\" holds more than 100000 files and folders;
    /// --product names the folder that holds the product's files", "... nests
    /// folders more than 32 deep: \"F\"", or "cannot read \"F\" in the
    /// product folder: <reason>".
    void addTree(const std::string& iFolder);
    /// Throws xRenderError "cannot write \"O\": it is the file \"F\" this
    /// run reads" when iOutput names one of them.
    void checkNotRead(const std::string& iOutput) const;
    /// The same for the file iName in the folder open as iFolder (any
    /// descriptor of it, O_PATH too), iOutput naming it in the message.
    void checkNotRead(int iFolder, const std::string& iName, const std::string& iOutput) const;

private:
    using tFileId = std::pair<dev_t, ino_t>;
    void add(dev_t iDevice, ino_t iInode, const std::string& iPath);
    /// The path of the file iName of folder iFolder as the run reaches it
    /// through a linked folder; empty when no linked folder holds it.
    std::string throughLinkedFolder(int iFolder, const std::string& iName) const;

    /// Device and inode, and the path the run knows the file by.
    std::map<tFileId, std::string> fFiles;
    /// Folders outside the product that links in it point at, and the
    /// link's path.
    std::map<tFileId, std::string> fLinkedFolders;
};

} // namespace RenderHost
