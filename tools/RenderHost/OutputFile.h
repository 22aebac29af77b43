#pragma once
// Where each of the run's outputs goes and how it is written. What the
// name the user gives leads to decides:
//   - a regular file, or none yet: the output is made under a temporary
//     name beside it and renamed into place once complete (kReplace), so a
//     failed or interrupted run leaves no partial file and an existing file
//     is replaced whole or not at all;
//   - a link: the output goes through it to what it names, along its chain
//     of links (a link to no file makes the file it names, where it names
//     it), and the link stays;
//   - a pipe, a terminal or a character device, and whatever a link of the
//     kernel's names (/dev/stdout, /proc/self/fd/N, which may be a pipe, a
//     deleted file or a path only another mount can see): the output is
//     written straight into it as the run makes it (kStraight), never
//     replaced. What a failed or interrupted run wrote there stays, and its
//     message says so.
// A folder, a socket and a block device take no output.
//
// A straight output is opened when the run's outputs are made, before the
// plug-in's console is captured (ProductRoot.h), so /dev/stdout is the
// tool's own standard output as it was started: when an output is that,
// the run's result goes to standard error (Messages.h).
//
// Threads: the tool's main thread. Failures throw xRenderError.
#include "RenderHost/InterruptCleanup.h"
#include "TakFiles/Descriptor.h"

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace RenderHost {

class cFilesRead;

/// How an output is written.
enum class eOutputWay
{
    /// Under a temporary name beside the file, renamed into place at the end.
    kReplace,
    /// Straight into what the name leads to, as the run makes it.
    kStraight,
};

/// The most links a name's chain may pass through, as the system allows.
constexpr int kMostOutputLinks = 40;

/// What an output's name leads to.
struct sOutputTarget
{
    eOutputWay fWay = eOutputWay::kReplace;
    /// kReplace: the file the output becomes, the name as given or, through
    /// links, as the last of them names it; kStraight: the name as given.
    std::string fPath;
    /// kStraight: the tool's own descriptor the name leads to
    /// (/dev/stdout, /proc/self/fd/N), or -1. The output is written through
    /// a copy of it, which shares its place in the file and its flags with
    /// the caller's: a file the caller's shell opened for appending, or
    /// wrote to before, keeps what it holds.
    int fDescriptor = -1;
};

/// Where iPath leads now. Throws "cannot write \"F\": it is a folder", "...:
/// it is a socket", "...: it is a block device", or "...: <reason>" (a
/// loop of links is "Too many levels of symbolic links").
sOutputTarget outputTargetOf(const std::string& iPath);

/// Where an output goes, which tells it from every other output however its
/// path is spelt ("./", "..", a folder or a file reached through a link,
/// /proc/self/fd/N, absolute or relative).
struct sOutputPlace
{
    /// kReplace: the folder of the file the output becomes, and its name
    /// there; kStraight: no name.
    dev_t fFolderDevice = 0;
    ino_t fFolderInode = 0;
    std::string fName;
    /// The file there now, when there is one: two names of one file (hard
    /// links, a /proc/self/fd link and a path) are one place.
    bool fExists = false;
    dev_t fDevice = 0;
    ino_t fInode = 0;

    bool operator==(const sOutputPlace& iOther) const;
};

/// The place iPath leads to now, before its output is made (a FIFO is not
/// opened). Throws as outputTargetOf does, or "cannot write \"F\":
/// <reason>" when the folder of the file it becomes cannot be opened.
sOutputPlace outputPlaceOf(const std::string& iPath);

/// One output of the run, written the way its name asks (eOutputWay).
/// kReplace: the temporary file goes when the object goes uncommitted, and
/// when the tool is interrupted (InterruptCleanup.h); it is written through
/// the descriptor it was made with, never opened again by name, so nothing
/// can put another file under that name meanwhile, and its folder is held
/// open from the start: the temporary is made, renamed and removed there,
/// never through the folder's name, which a link swapped in during a long
/// run could point elsewhere. kStraight: opened at once (a FIFO's writer
/// waits for its reader), or the tool's own descriptor copied, and written
/// in order; a regular file opened anew is emptied first.
class cOutputFile
{
public:
    /// Throws as outputTargetOf does, or "cannot write \"F\": <reason>";
    /// with iRead, "cannot write \"F\": it is the file \"R\" this run reads"
    /// (FilesRead.h), checked again as a replacement goes in place.
    explicit cOutputFile(const std::string& iPath, const cFilesRead* iRead = nullptr);
    ~cOutputFile();
    cOutputFile(const cOutputFile&) = delete;
    cOutputFile& operator=(const cOutputFile&) = delete;

    /// The name as the user gave it, which messages show.
    const std::string& path() const { return fPath; }
    eOutputWay way() const { return fWay; }
    /// Where the file goes (its folder, or the file itself, is held from
    /// the start).
    sOutputPlace place() const { return fPlace; }
    /// Writes iCount bytes at iOffset; false, errno set, when the system
    /// refuses them (a full disk, a file size limit, a pipe whose reader
    /// has gone), or ESPIPE when a straight output is asked to write
    /// anywhere but after what it wrote.
    bool writeAt(uint64_t iOffset, const void* iBytes, std::size_t iCount);
    /// The whole file's bytes; a straight output keeps them until commit.
    /// Throws "cannot write \"F\": <reason>".
    void write(const std::vector<uint8_t>& iBytes);
    /// Gives a replacement a plain file's mode (or the mode of the file it
    /// replaces) and closes it, where a file system may still refuse what
    /// was written (once; commit does it when not done). A straight output
    /// is closed by commit.
    void close();
    /// Throws "cannot write \"F\": its folder was replaced during the run"
    /// when a replacement's folder is no longer the one the file was made
    /// in, "cannot write \"F\": it exists and is not a regular file" when
    /// the file it becomes is now no regular file (a link among them), and
    /// as the constructor does when it is now a file the run reads.
    /// Nothing for a straight output.
    void verify() const;
    /// A replacement: verifies and renames the file into place. A straight
    /// output: writes what write kept and closes it. Notes it as written
    /// (InterruptCleanup.h).
    void commit();

private:
    void makeTemporary();
    /// iDescriptor: sOutputTarget::fDescriptor.
    void openStraight(int iDescriptor);
    /// Throws "cannot write \"F\": <iReason>".
    [[noreturn]] void refuse(const std::string& iReason) const;

    std::string fPath;
    eOutputWay fWay = eOutputWay::kReplace;
    /// kReplace: the file it becomes, and that file's name in its folder.
    std::string fTarget;
    std::string fName;
    const cFilesRead* fRead = nullptr;
    sOutputPlace fPlace;
    /// kReplace: the target's folder (O_PATH), held from the start.
    TakFiles::Descriptor fFolder;
    /// kReplace: the temporary's name in the folder.
    std::string fTemporary;
    /// The temporary, or the straight output itself.
    TakFiles::Descriptor fDescriptor;
    cRemovedOnInterrupt fCleanup;
    /// kStraight: the bytes written so far, and what write kept.
    uint64_t fWritten = 0;
    std::vector<uint8_t> fKept;
    bool fCommitted = false;
};

/// iPath's folder ("." for a bare name) opened as a place to work in
/// (O_PATH), through links as iPath spells it; -1, errno set, when there is
/// none.
int openFolderOf(const std::string& iPath);
/// iPath's last component.
std::string nameOf(const std::string& iPath);

} // namespace RenderHost
