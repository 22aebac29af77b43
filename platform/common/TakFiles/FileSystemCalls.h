#pragma once
// The few system calls behind the mutating file operations, behind one
// interface so tests can make them fail the way busy files do elsewhere
// (virus scanners, indexers, other instances) and can skip the pauses.
#include <cerrno>

namespace TakFiles {

class iFileSystemCalls
{
public:
    virtual ~iFileSystemCalls() = default;
    // Each returns 0 on success or an errno value. Paths are UTF-8.
    virtual int renameEntry(const char* iFrom, const char* iTo) = 0;
    virtual int makeFolder(const char* iPath) = 0;
    virtual int removeFolder(const char* iPath) = 0;
    virtual int removeFile(const char* iPath) = 0;
    /// Copies a regular file to a new file that must not exist yet, with the
    /// source's permissions, synced to disk; a partial target is removed.
    /// Any other source is refused without waiting: EISDIR for a folder,
    /// ESPIPE for a FIFO, a device or a socket.
    virtual int copyFileExclusive(const char* iFrom, const char* iTo) = 0;
    /// The pause between two attempts of a retried operation.
    virtual void pause(int iMilliseconds) = 0;
};

/// The calls in use: the real ones unless a test installed others.
iFileSystemCalls& fileSystemCalls();
iFileSystemCalls& realFileSystemCalls();
/// For tests: nullptr restores the real calls. Not for concurrent use.
void setFileSystemCalls(iFileSystemCalls* iCalls);

/// Attempts of a retried operation and the pause after each failure.
constexpr int kRetryAttempts = 8;
constexpr int kRetryPauseMs = 100;

/// The errors this system reports for a file another process is holding.
inline bool isSharingViolation(int iError) { return iError == EBUSY || iError == ETXTBSY; }

} // namespace TakFiles
