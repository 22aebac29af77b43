/*
 * Carries out the library's changes to the file system behind an interface whose implementation
 * can be swapped at run time. Callers fetch the current one through fileSystemCalls(), which falls
 * back to the real system calls when none is set. Operations return 0 or an errno value instead of
 * throwing, leaving retries and exceptions to the caller.
 */
#include "TakFiles/FileSystemCalls.h"

#include "TakFiles/Descriptor.h"
#include "TakFiles/Detail.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace TakFiles {

namespace {

// errno means something only after a failure, and must be read before another call can change it.
int errorOf(int iResult)
{
    return iResult == 0 ? 0 : errno;
}

// Both loops use and advance the descriptors' own positions, so the second resumes exactly where
// the first stopped. It also runs after a full first pass, picking up bytes beyond iSize, and does
// all the work when iSize is 0.
int copyContent(int iFrom, int iTo, off_t iSize)
{
    // copy_file_range shares extents where the file system can; plain reads
    // and writes cover the cases it refuses.
    off_t left = iSize;
    while (left > 0)
    {
        const ssize_t n = ::copy_file_range(iFrom, nullptr, iTo, nullptr, static_cast<size_t>(left), 0);
        if (n > 0)
        {
            left -= n;
            continue;
        }
        if (n == 0)
            break; // the source shrank meanwhile
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return errno;
        break;
    }
    char buffer[65536];
    for (;;)
    {
        const ssize_t n = ::read(iFrom, buffer, sizeof buffer);
        if (n == 0)
            return 0;
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return errno;
        }
        ssize_t done = 0;
        while (done < n)
        {
            const ssize_t w = ::write(iTo, buffer + done, static_cast<size_t>(n - done));
            if (w < 0)
            {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            if (w == 0)
                return EIO;
            done += w;
        }
    }
}

class cRealFileSystemCalls final : public iFileSystemCalls
{
public:
    int renameEntry(const char* iFrom, const char* iTo) override { return errorOf(::rename(iFrom, iTo)); }
    // No group or world write bits are ever asked for; the umask may remove more.
    int makeFolder(const char* iPath) override { return errorOf(::mkdir(iPath, 0755)); }
    int removeFolder(const char* iPath) override { return errorOf(::rmdir(iPath)); }
    int removeFile(const char* iPath) override { return errorOf(::unlink(iPath)); }

    int copyFileExclusive(const char* iFrom, const char* iTo) override
    {
        struct stat info{};
        Descriptor from(Detail::openRegularFile(iFrom, O_RDONLY, 0, info));
        if (from.get() < 0)
            return errno;
        // O_EXCL refuses an existing iTo, and this return comes before the unlink below, so a file
        // that was already there is left untouched.
        Descriptor to(::open(iTo, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 0777));
        if (to.get() < 0)
            return errno;
        int error = copyContent(from.get(), to.get(), info.st_size);
        if (error == 0)
        {
            const struct timespec times[2] = {info.st_atim, info.st_mtim};
            ::futimens(to.get(), times); // keeping the times is a courtesy only
            if (::fsync(to.get()) != 0)
                error = errno;
        }
        // Closed by hand because a close can report a failed write, which the destructor would
        // drop. release prevents a second close, and an earlier error takes precedence.
        if (::close(to.release()) != 0 && error == 0)
            error = errno;
        // This call created iTo, so a failed copy leaves no partial file behind.
        if (error != 0)
            ::unlink(iTo);
        return error;
    }

    void pause(int iMilliseconds) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(iMilliseconds));
    }
};

cRealFileSystemCalls gRealCalls;
std::atomic<iFileSystemCalls*> gCalls{nullptr};

} // namespace

iFileSystemCalls& realFileSystemCalls() { return gRealCalls; }

iFileSystemCalls& fileSystemCalls()
{
    iFileSystemCalls* calls = gCalls.load(std::memory_order_acquire);
    return calls != nullptr ? *calls : gRealCalls;
}

// Keeps only the pointer: iCalls must outlive its use. Null brings back the real calls.
void setFileSystemCalls(iFileSystemCalls* iCalls) { gCalls.store(iCalls, std::memory_order_release); }

} // namespace TakFiles
