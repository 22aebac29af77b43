/*
 * Opens regular files and reads and writes them at explicit offsets, and replaces a file as a
 * whole through a temporary one. Every ReadOnlyFile constructor ends with an Impl that owns the
 * descriptor, and the later calls reach it through impl(). Opening by path runs through openHandle
 * and openRegularFile, which report failure by exception and by errno respectively. ExchangingFile
 * starts on a temporary file instead, takes writes through the inherited write, and on commit
 * renames it over the target and reopens it read-only. Without a successful rename, its destructor
 * deletes the temporary file.
 */
#include "TakFiles/File.h"

#include "TakFiles/Descriptor.h"
#include "TakFiles/Detail.h"
#include "TakFiles/FileSystemCalls.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace TakFiles {

// The path is the one the file was opened under, kept for messages and cleanup. It does not follow
// a rename, which is why commit builds a new Impl.
struct ReadOnlyFile::Impl
{
    Impl(Path iPath, Descriptor iFd) : fPath(std::move(iPath)), fFd(std::move(iFd)) {}

    Path fPath;
    Descriptor fFd;
};

namespace {

// off_t is signed, so a value of 2^63 or more would turn negative; it is refused here, and read
// and write report EINVAL.
bool toOffset(UInt64HiLo iOffset, off_t& oOffset)
{
    const uint64_t value = iOffset.value();
    if (value > static_cast<uint64_t>(LLONG_MAX))
        return false;
    oOffset = static_cast<off_t>(value);
    return true;
}

} // namespace

const char* notRegularKind(unsigned iMode)
{
    if (S_ISREG(iMode))
        return nullptr;
    if (S_ISDIR(iMode))
        return "a folder";
    if (S_ISFIFO(iMode))
        return "a FIFO";
    if (S_ISCHR(iMode))
        return "a character device";
    if (S_ISBLK(iMode))
        return "a block device";
    if (S_ISSOCK(iMode))
        return "a socket";
    return "no regular file";
}

std::string Detail::notRegularText(unsigned iMode)
{
    const char* kind = notRegularKind(iMode);
    return kind == nullptr ? std::string() : std::string("Is ") + kind + ", not a regular file";
}

int Detail::openRegularFile(const std::string& iUtf8Path, int iFlags, unsigned iMode, struct stat& oInfo)
{
    // Non-blocking until the type is known: a FIFO would wait here for a
    // writer that may never come.
    Descriptor fd;
    // Repeats only after an interrupted open, when fd holds nothing that reset would have to
    // close.
    do
        fd.reset(::open(iUtf8Path.c_str(), iFlags | O_CLOEXEC | O_NONBLOCK, iMode));
    while (fd.get() < 0 && errno == EINTR);
    if (fd.get() < 0)
        return -1;
    // The code is kept in a local because closing the descriptor may overwrite errno; it is put
    // back after the close, just before returning.
    int error = 0;
    if (::fstat(fd.get(), &oInfo) != 0)
        error = errno;
    else if (!S_ISREG(oInfo.st_mode))
        error = S_ISDIR(oInfo.st_mode) ? EISDIR : ESPIPE;
    if (error != 0)
    {
        fd.reset();
        errno = error;
        return -1;
    }
    // Non-blocking mode was wanted for the open alone; the caller gets a descriptor in ordinary
    // blocking mode. A failure here is ignored.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd.release();
}

int Detail::openHandle(const Path& iPath, int iFlags, unsigned iMode)
{
    const bool creating = (iFlags & O_CREAT) != 0;
    const char* message = creating ? "Error creating file" : "Error opening file";
    struct stat info{};
    const int fd = openRegularFile(iPath.getUtf8Path(), iFlags, iMode, info);
    if (fd < 0)
    {
        // Saved first, since building the exception's arguments may change errno. info is filled
        // in by the time ESPIPE is set for a file of the wrong kind, so its mode can name that
        // kind.
        const int error = errno;
        throw Exception(message, static_cast<uint32_t>(error), iPath,
                        error == ESPIPE ? notRegularText(info.st_mode).c_str() : nullptr);
    }
    return fd;
}

int Detail::createTempFileIn(const Path& iFolder, const std::u16string& iPrefix, Path& oPath)
{
    // At most three characters of the prefix, never half a surrogate pair.
    size_t units = 0;
    // A high surrogate takes the unit after it along and counts as one character, so three
    // characters may span up to six units.
    for (int characters = 0; characters < 3 && units < iPrefix.size(); ++characters)
        units += (iPrefix[units] >= 0xD800 && iPrefix[units] <= 0xDBFF && units + 1 < iPrefix.size()) ? 2 : 1;
    std::string prefix;
    // A prefix with an unpaired surrogate has no UTF-8 form; the name then starts directly with
    // the random part.
    if (!utf16ToUtf8(iPrefix.substr(0, units), prefix))
        prefix.clear();
    const std::string pattern = iFolder.getUtf8Path() + (iFolder.getUtf8Path().back() == '/' ? "" : "/") + prefix
                                + "XXXXXX.TMP";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkostemps writes the chosen name over the X's, hence the writable, null-terminated buffer.
    // The 4 is the length of ".TMP", the suffix it must leave alone.
    Descriptor made(::mkostemps(buffer.data(), 4, O_CLOEXEC));
    if (made.get() < 0)
        throw Exception("Error creating temporary file", static_cast<uint32_t>(errno), Path());
    oPath = Path::fromUtf8(buffer.data());
    return made.release();
}

// ---- ReadOnlyFile -----------------------------------------------------------

ReadOnlyFile::ReadOnlyFile(const Path& iPath, bool)
    : ReadOnlyFile(iPath, O_RDONLY)
{
}

// openHandle throws before any Impl exists; once it returns, the temporary Descriptor closes the
// file should the allocation fail.
ReadOnlyFile::ReadOnlyFile(const Path& iPath, int iOpenFlags)
    : fImpl(std::make_unique<Impl>(iPath, Descriptor(Detail::openHandle(iPath, iOpenFlags, 0))))
{
}

ReadOnlyFile::ReadOnlyFile(std::unique_ptr<Impl> iImpl) : fImpl(std::move(iImpl)) {}

ReadOnlyFile::~ReadOnlyFile() = default;

ReadOnlyFile::Impl& ReadOnlyFile::impl() const
{
    // Only a commit whose reopening failed leaves no file behind.
    if (!fImpl)
        throw Exception("Error opening file", EBADF, Path());
    return *fImpl;
}

Path ReadOnlyFile::getPath() const { return impl().fPath; }

UInt64HiLo ReadOnlyFile::getSize() const
{
    struct stat info;
    if (::fstat(impl().fFd.get(), &info) != 0)
        throw Exception("Error obtaining size of file", static_cast<uint32_t>(errno), impl().fPath);
    return UInt64HiLo::from(static_cast<uint64_t>(info.st_size));
}

std::pair<uint64_t, uint64_t> ReadOnlyFile::getIdentity() const
{
    struct stat info;
    if (::fstat(impl().fFd.get(), &info) != 0)
        throw Exception("Error obtaining file or directory info", static_cast<uint32_t>(errno), impl().fPath);
    return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

// pread leaves the descriptor's own position alone, so readers sharing the file don't disturb each
// other. It may return less than asked before the end, so the loop goes on until the count is met
// or a read yields 0. A count of 0 returns 0 without a system call.
uint32_t ReadOnlyFile::read(UInt64HiLo iOffset, uint32_t iCount, void* oBuffer) const
{
    off_t offset;
    if (!toOffset(iOffset, offset))
        throw Exception("Error reading from file", EINVAL, impl().fPath);
    auto* out = static_cast<char*>(oBuffer);
    uint32_t done = 0;
    while (done < iCount)
    {
        const ssize_t n = ::pread(impl().fFd.get(), out + done, iCount - done, offset + done);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            throw Exception("Error reading from file", static_cast<uint32_t>(errno), impl().fPath);
        }
        if (n == 0)
            break; // the end of the file
        done += static_cast<uint32_t>(n);
    }
    return done;
}

// Bytes read before the end was reached are already in oBuffer when this throws.
uint32_t ReadOnlyFile::readExactly(UInt64HiLo iOffset, uint32_t iCount, void* oBuffer) const
{
    const uint32_t done = read(iOffset, iCount, oBuffer);
    if (done < iCount)
        throw Exception("Error reading from file", kErrorEndOfFile, impl().fPath, kEndOfFileText);
    return done;
}

// ---- ReadWriteFile ----------------------------------------------------------

ReadWriteFile::ReadWriteFile(const Path& iPath, bool, bool) : ReadOnlyFile(iPath, O_RDWR) {}

ReadWriteFile::ReadWriteFile(std::unique_ptr<Impl> iImpl) : ReadOnlyFile(std::move(iImpl)) {}

void ReadWriteFile::write(UInt64HiLo iOffset, uint32_t iCount, const void* iBuffer)
{
    off_t offset;
    if (!toOffset(iOffset, offset))
        throw Exception("Error writing to file", EINVAL, impl().fPath);
    const auto* in = static_cast<const char*>(iBuffer);
    uint32_t done = 0;
    // The system may write less than asked; a short write is continued, and
    // one that makes no progress is an error, never a silent loss.
    while (done < iCount)
    {
        const ssize_t n = ::pwrite(impl().fFd.get(), in + done, iCount - done, offset + done);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            throw Exception("Error writing to file", static_cast<uint32_t>(errno), impl().fPath);
        }
        if (n == 0)
            throw Exception("Error writing to file", EIO, impl().fPath);
        done += static_cast<uint32_t>(n);
    }
}

// ---- ExchangingFile ---------------------------------------------------------

ExchangingFile::ExchangingFile(const Path& iTarget, const CreateOptions& iOptions)
    : ReadWriteFile(createExchange(iTarget, iOptions)), fTarget(iTarget)
{
}

// The temporary file goes into the target's own folder because rename cannot move a file across
// file systems. It gets its final permissions now, so the rename publishes content and mode
// together.
std::unique_ptr<ReadOnlyFile::Impl> ExchangingFile::createExchange(const Path& iTarget, const CreateOptions& iOptions)
{
    Path temporary;
    Descriptor made(Detail::createTempFileIn(iTarget.getParent(), iTarget.getBaseName(), temporary));
    auto impl = std::make_unique<Impl>(temporary, std::move(made));
    const int fd = impl->fFd.get();
    // The new version keeps the permissions of the one it replaces; a new
    // file gets owner read-write and read for the others, never more.
    struct stat info;
    mode_t mode = ::stat(iTarget.getUtf8Path().c_str(), &info) == 0 ? (info.st_mode & 07777) : 0644;
    // Clears the write bits for everyone, so 0644 becomes 0444. Writing through fd still works,
    // because permissions are checked when a file is opened.
    if (iOptions.fReadOnly || (iOptions.fAttributes & kAttributeReadOnly) != 0)
        mode &= ~static_cast<mode_t>(0222);
    if (::fchmod(fd, mode) != 0)
    {
        const int error = errno;
        // No ExchangingFile exists yet, so its destructor will not run and the temporary file has
        // to be removed here.
        fileSystemCalls().removeFile(temporary.getUtf8Path().c_str());
        throw Exception("Error creating file", static_cast<uint32_t>(error), temporary);
    }
    return impl;
}

namespace {

// Best effort: failure to open or sync the folder goes unreported, since the new file is already
// in place.
void syncFolder(const Path& iFolder)
{
    const Descriptor folder(::open(iFolder.getUtf8Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0)
        ::fsync(folder.get()); // durability of the rename; the rename itself has happened
}

} // namespace

ExchangingFile::~ExchangingFile()
{
    // commit empties fTarget after the rename, so a committed file is never deleted here.
    if (!fTarget.isEmpty() && fImpl)
    {
        // A copy, because the reset that closes the file also destroys the path stored in Impl.
        const Path temporary = fImpl->fPath;
        fImpl.reset();
        temporary.tryRemove();
    }
}

// Order matters: sync the content, rename, sync the folder, then switch to the committed file.
// Until the rename succeeds, fTarget and fImpl stay as they are, so commit can be called again.
// Once committed, further calls return at once.
void ExchangingFile::commit()
{
    if (fTarget.isEmpty())
        return;
    // The content reaches the disk before the name does, so a crash leaves
    // either the old file or the complete new one.
    if (::fsync(fImpl->fFd.get()) != 0)
        throw Exception("Error committing file", static_cast<uint32_t>(errno), fTarget);
    const std::string& from = fImpl->fPath.getUtf8Path();
    const std::string& to = fTarget.getUtf8Path();
    int error = 0;
    // Only errors that isSharingViolation accepts are worth another try after a pause; any other
    // ends the loop and is thrown below.
    for (int attempt = 0; attempt < kRetryAttempts; ++attempt)
    {
        error = fileSystemCalls().renameEntry(from.c_str(), to.c_str());
        if (error == 0 || !isSharingViolation(error))
            break;
        fileSystemCalls().pause(kRetryPauseMs);
    }
    if (error != 0)
        throw Exception("Error committing file", static_cast<uint32_t>(error), fTarget);
    syncFolder(fTarget.getParent());

    // From here on the object reads the committed file.
    const Path target = fTarget;
    // Cleared before reopening: if openHandle throws, the object already counts as committed, and
    // fImpl stays null, so later access through impl() throws EBADF.
    fTarget = Path();
    fImpl.reset();
    fImpl = std::make_unique<Impl>(target, Descriptor(Detail::openHandle(target, O_RDONLY, 0)));
}

} // namespace TakFiles
