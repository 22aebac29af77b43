#include "RenderHost/OutputFile.h"

#include "RenderHost/AudioFiles.h"
#include "RenderHost/FilesRead.h"
#include "RenderHost/InterruptCleanup.h"
#include "RenderHost/Messages.h"
#include "RenderHost/RenderOptions.h"
#include "RenderHost/StandardDescriptors.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <random>

namespace RenderHost {

namespace {

[[noreturn]] void refuseOutput(const std::string& iPath, const std::string& iReason)
{
    throw xRenderError("cannot write " + quotedText(iPath) + ": " + iReason);
}

/// The folder part of iPath with its trailing "/", or "" for a bare name.
std::string folderOf(const std::string& iPath)
{
    const std::size_t slash = iPath.rfind('/');
    return slash == std::string::npos ? std::string() : iPath.substr(0, slash + 1);
}

/// A temporary file's name beside its target: ".pevrel-render-" and six
/// letters or digits, as mkstemp makes them.
std::string temporaryName()
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::mt19937_64 sRandom(std::random_device{}() ^ (uint64_t(::getpid()) << 32));
    std::string name = ".pevrel-render-";
    for (int i = 0; i < 6; ++i)
        name += kLetters[sRandom() % (sizeof(kLetters) - 1)];
    return name;
}

/// Whether the link iPath is one the kernel makes (it lives in /proc): what
/// it names is an open file, which may have no path at all.
bool isTheKernelsLink(const std::string& iPath)
{
    const std::string folder = folderOf(iPath);
    struct statfs system{};
    return ::statfs(folder.empty() ? "." : folder.c_str(), &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
}

/// The tool's own descriptor the kernel's link iPath stands for
/// (/proc/self/fd/N, or /dev/fd/N through its link), or -1.
int ownDescriptorOf(const std::string& iPath)
{
    const std::string folder = folderOf(iPath);
    const std::string name = nameOf(iPath);
    struct stat linkFolder{};
    struct stat own{};
    if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos ||
        ::stat(folder.c_str(), &linkFolder) != 0 || ::stat("/proc/self/fd", &own) != 0 ||
        linkFolder.st_dev != own.st_dev || linkFolder.st_ino != own.st_ino)
        return -1;
    return std::stoi(name);
}

/// What the link iPath names, as a path from where the tool runs.
std::string linkTarget(const std::string& iPath)
{
    char target[PATH_MAX];
    const ssize_t length = ::readlink(iPath.c_str(), target, sizeof(target));
    if (length == static_cast<ssize_t>(sizeof(target)))
        errno = ENAMETOOLONG;
    if (length <= 0 || length == static_cast<ssize_t>(sizeof(target)))
        return {};
    const std::string named(target, static_cast<std::size_t>(length));
    return named[0] == '/' ? named : folderOf(iPath) + named;
}

/// Why a file of iMode takes no output, or "" when it takes one.
std::string refusalOfKind(mode_t iMode)
{
    if (S_ISDIR(iMode))
        return "it is a folder";
    if (S_ISSOCK(iMode))
        return "it is a socket";
    // Audio written over a disk or a partition would end its file system.
    if (S_ISBLK(iMode))
        return "it is a block device";
    return {};
}

} // namespace

sOutputTarget outputTargetOf(const std::string& iPath)
{
    std::string path = iPath;
    for (int links = 0;; ++links)
    {
        struct stat status{};
        if (::lstat(path.c_str(), &status) != 0)
        {
            // No file yet: the output makes it (a folder that is not there
            // is told as it is made).
            if (errno == ENOENT)
                return {eOutputWay::kReplace, path};
            refuseOutput(iPath, systemReason(errno));
        }
        if (S_ISREG(status.st_mode))
            return {eOutputWay::kReplace, path};
        if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode))
            return {eOutputWay::kStraight, iPath};
        if (const std::string refusal = refusalOfKind(status.st_mode); !refusal.empty())
            refuseOutput(iPath, refusal);
        if (!S_ISLNK(status.st_mode))
            refuseOutput(iPath, "it exists and is not a regular file");
        // What the kernel's link names may be a pipe, a deleted file, or a
        // path seen from another mount: only the link itself leads there.
        if (isTheKernelsLink(path))
        {
            const int own = ownDescriptorOf(path);
            // The caller closed it: /dev/null stands there only so that no
            // file of the run takes its number, and the output would be lost.
            if (wasClosedAtStart(own))
                refuseOutput(iPath, systemReason(EBADF));
            return {eOutputWay::kStraight, iPath, own};
        }
        const std::string target = links < kMostOutputLinks ? linkTarget(path) : std::string();
        if (target.empty())
            refuseOutput(iPath, systemReason(links < kMostOutputLinks ? errno : ELOOP));
        path = target;
    }
}

namespace {

/// The place of the file iName in the folder open as iFolder. Throws
/// "cannot write \"F\": <reason>" when the folder is none.
sOutputPlace placeIn(int iFolder, const std::string& iName, const std::string& iPath)
{
    sOutputPlace place;
    struct stat status{};
    if (iFolder < 0 || ::fstat(iFolder, &status) != 0)
        refuseOutput(iPath, systemReason(errno));
    place.fFolderDevice = status.st_dev;
    place.fFolderInode = status.st_ino;
    place.fName = iName;
    if (::fstatat(iFolder, iName.c_str(), &status, 0) == 0)
    {
        place.fExists = true;
        place.fDevice = status.st_dev;
        place.fInode = status.st_ino;
    }
    return place;
}

/// The place of a straight output: the file itself.
sOutputPlace placeOfFile(const struct stat& iStatus)
{
    sOutputPlace place;
    place.fExists = true;
    place.fDevice = iStatus.st_dev;
    place.fInode = iStatus.st_ino;
    return place;
}

} // namespace

sOutputPlace outputPlaceOf(const std::string& iPath)
{
    const sOutputTarget target = outputTargetOf(iPath);
    if (target.fWay == eOutputWay::kStraight)
    {
        struct stat status{};
        return ::stat(iPath.c_str(), &status) == 0 ? placeOfFile(status) : sOutputPlace{};
    }
    const TakFiles::Descriptor folder(openFolderOf(target.fPath));
    return placeIn(folder.get(), nameOf(target.fPath), iPath);
}

bool sOutputPlace::operator==(const sOutputPlace& iOther) const
{
    if (fExists && iOther.fExists && fDevice == iOther.fDevice && fInode == iOther.fInode)
        return true;
    return !fName.empty() && fName == iOther.fName && fFolderDevice == iOther.fFolderDevice &&
           fFolderInode == iOther.fFolderInode;
}

cOutputFile::cOutputFile(const std::string& iPath, const cFilesRead* iRead) : fPath(iPath), fRead(iRead)
{
    const sOutputTarget target = outputTargetOf(iPath);
    fWay = target.fWay;
    fTarget = target.fPath;
    if (fWay == eOutputWay::kStraight)
        openStraight(target.fDescriptor);
    else
        makeTemporary();
}

void cOutputFile::refuse(const std::string& iReason) const
{
    refuseOutput(fPath, iReason);
}

void cOutputFile::makeTemporary()
{
    fName = nameOf(fTarget);
    const std::string folderName = folderOf(fTarget);
    if (::access(folderName.empty() ? "." : folderName.c_str(), W_OK | X_OK) != 0)
        refuse(systemReason(errno));
    fFolder.reset(openFolderOf(fTarget));
    fPlace = placeIn(fFolder.get(), fName, fPath);
    if (fRead)
        fRead->checkNotRead(fFolder.get(), fName, fPath);
    // Made and registered in one step: an interrupt's clean-up finds it.
    const cInterruptHold hold;
    for (int attempt = 0; fDescriptor.get() < 0 && attempt < 100; ++attempt)
    {
        fTemporary = temporaryName();
        fDescriptor.reset(::openat(fFolder.get(), fTemporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fDescriptor.get() < 0 && errno != EEXIST)
            break;
    }
    if (fDescriptor.get() < 0)
        refuse(systemReason(errno));
    interruptPoint("making-temporary");
    fCleanup.setIn(fFolder.get(), fTemporary);
}

void cOutputFile::openStraight(int iDescriptor)
{
    if (fRead)
        fRead->checkNotRead(fPath);
    // No O_NONBLOCK: a FIFO's writer waits for its reader, as any writer does.
    fDescriptor.reset(iDescriptor >= 0 ? ::fcntl(iDescriptor, F_DUPFD_CLOEXEC, 0)
                                       : ::open(fPath.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    struct stat status{};
    if (fDescriptor.get() < 0 || ::fstat(fDescriptor.get(), &status) != 0)
        refuse(systemReason(errno));
    if (const std::string refusal = refusalOfKind(status.st_mode); !refusal.empty())
        refuse(refusal);
    // A regular file opened anew, as another process's descriptor names it,
    // holds the output alone.
    if (iDescriptor < 0 && S_ISREG(status.st_mode) && ::ftruncate(fDescriptor.get(), 0) != 0)
        refuse(systemReason(errno));
    fPlace = placeOfFile(status);
    struct stat output{};
    if (::fstat(STDOUT_FILENO, &output) == 0 && output.st_dev == status.st_dev && output.st_ino == status.st_ino)
        sendResultToStandardError();
}

cOutputFile::~cOutputFile()
{
    fDescriptor.reset();
    if (fWay == eOutputWay::kReplace && !fCommitted)
    {
        interruptPoint("removing-temporary");
        ::unlinkat(fFolder.get(), fTemporary.c_str(), 0);
    }
    // Released before the folder closes: its descriptor's number may be
    // another's next.
    fCleanup.release();
}

bool cOutputFile::writeAt(uint64_t iOffset, const void* iBytes, std::size_t iCount)
{
    if (fWay == eOutputWay::kReplace)
        return writeFully(fDescriptor.get(), iBytes, iCount, static_cast<int64_t>(iOffset));
    if (iOffset != fWritten)
    {
        errno = ESPIPE;
        return false;
    }
    // Noted before the write: it may wait in a pipe with part of its bytes
    // gone, and an interrupt's clean-up meanwhile must say so.
    const bool first = fWritten == 0 && iCount > 0;
    if (first)
        noteWrittenInPart(fPath);
    std::size_t done = 0;
    const bool written = writeFully(fDescriptor.get(), iBytes, iCount, -1, &done);
    fWritten += done;
    if (first && done == 0)
        forgetWrittenInPart(fPath);
    else if (first)
        interruptPoint("written-in-part");
    return written;
}

void cOutputFile::write(const std::vector<uint8_t>& iBytes)
{
    if (fWay == eOutputWay::kStraight)
        fKept = iBytes;
    else if (!writeAt(0, iBytes.data(), iBytes.size()))
        refuse(systemReason(errno));
}

void cOutputFile::close()
{
    if (fWay == eOutputWay::kStraight || fDescriptor.get() < 0)
        return;
    // mkstemp makes the file private; the result gets the mode a plain
    // create would give (or the mode of the file it replaces).
    struct stat existing{};
    mode_t mode = 0;
    if (::fstatat(fFolder.get(), fName.c_str(), &existing, 0) == 0)
        mode = existing.st_mode & 07777;
    else
    {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(fDescriptor.get(), mode);
    // A file system may report a failed write only when the file is closed.
    const int closed = ::close(fDescriptor.release());
    if (closed != 0 && errno != EINTR)
        refuse(systemReason(errno));
}

void cOutputFile::verify() const
{
    if (fWay == eOutputWay::kStraight)
        return;
    // The folder the name leads to now, as the user's spelling leads.
    const TakFiles::Descriptor now(openFolderOf(fTarget));
    struct stat folder{};
    if (now.get() < 0 || ::fstat(now.get(), &folder) != 0 || folder.st_dev != fPlace.fFolderDevice ||
        folder.st_ino != fPlace.fFolderInode)
        refuse("its folder was replaced during the run");
    if (fRead)
        fRead->checkNotRead(fFolder.get(), fName, fPath);
    // Never over a link made there meanwhile, nor a device.
    struct stat target{};
    if (::fstatat(fFolder.get(), fName.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(target.st_mode))
        refuse("it exists and is not a regular file");
}

void cOutputFile::commit()
{
    if (fWay == eOutputWay::kStraight)
    {
        if (!fKept.empty() && !writeAt(fWritten, fKept.data(), fKept.size()))
            refuse(systemReason(errno));
        const int closed = ::close(fDescriptor.release());
        if (closed != 0 && errno != EINTR)
            refuse(systemReason(errno));
        fCommitted = true;
        noteWritten(fPath);
        return;
    }
    close();
    const cInterruptHold hold;
    verify();
    if (::renameat(fFolder.get(), fTemporary.c_str(), fFolder.get(), fName.c_str()) != 0)
        refuse(systemReason(errno));
    fCommitted = true;
    fCleanup.release();
    noteWritten(fPath);
}

int openFolderOf(const std::string& iPath)
{
    const std::string folder = folderOf(iPath);
    return ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

std::string nameOf(const std::string& iPath)
{
    return iPath.substr(folderOf(iPath).size());
}

} // namespace RenderHost
