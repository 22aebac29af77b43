#pragma once
// Open files read and written at explicit 64-bit offsets: the handle keeps no
// position, so one open file can serve several readers.
#include "TakFiles/Exception.h"
#include "TakFiles/Path.h"
#include "TakFiles/UInt64HiLo.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace TakFiles {

class ReadOnlyFile
{
public:
    /// Opens an existing file ("Error opening file"). Only regular files
    /// open, and a FIFO never keeps the opening waiting: a folder is refused
    /// with EISDIR, anything else with ESPIPE (such files have no offsets to
    /// read at) and its kind named: "Is a FIFO, not a regular file", "Is a
    /// character device, ...", "Is a block device, ...", "Is a socket, ...".
    /// Sharing has no meaning on this system; the flag is accepted and ignored.
    explicit ReadOnlyFile(const Path& iPath, bool iShareWrite = false);
    virtual ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    Path getPath() const;
    /// "Error obtaining size of file".
    UInt64HiLo getSize() const;
    /// The file's device and inode: files opened with one identity are one
    /// file, whatever paths (links, hard links) opened them. "Error
    /// obtaining file or directory info".
    std::pair<uint64_t, uint64_t> getIdentity() const;
    /// Reads up to iCount bytes at iOffset; fewer only at the end of the file.
    /// "Error reading from file".
    uint32_t read(UInt64HiLo iOffset, uint32_t iCount, void* oBuffer) const;
    /// As read, but fewer bytes than asked throw "Error reading from file"
    /// with kErrorEndOfFile.
    uint32_t readExactly(UInt64HiLo iOffset, uint32_t iCount, void* oBuffer) const;

protected:
    struct Impl;
    ReadOnlyFile(const Path& iPath, int iOpenFlags);
    explicit ReadOnlyFile(std::unique_ptr<Impl> iImpl);
    Impl& impl() const;
    std::unique_ptr<Impl> fImpl;
};

class ReadWriteFile : public ReadOnlyFile
{
public:
    /// Opens an existing regular file for reading and writing ("Error
    /// opening file", refused as by ReadOnlyFile).
    explicit ReadWriteFile(const Path& iPath, bool iShareRead = false, bool iShareWrite = false);

    /// Writes all iCount bytes at iOffset, or throws "Error writing to file".
    void write(UInt64HiLo iOffset, uint32_t iCount, const void* iBuffer);

protected:
    explicit ReadWriteFile(std::unique_ptr<Impl> iImpl);
};

/// A new version of a file, written into a temporary file beside the target
/// and swapped in atomically by commit. Until then the target is untouched;
/// dropping the object without commit removes the temporary file.
class ExchangingFile : public ReadWriteFile
{
public:
    ExchangingFile(const Path& iTarget, const CreateOptions& iOptions = {});
    ~ExchangingFile() override;

    /// Flushes the new content to disk and renames it over the target. On
    /// failure ("Error committing file") the old target and the temporary
    /// file both stay, and commit may be tried again. Afterwards the object
    /// reads the committed file and writing to it fails.
    void commit();
    bool isCommitted() const { return fTarget.isEmpty(); }

private:
    static std::unique_ptr<Impl> createExchange(const Path& iTarget, const CreateOptions& iOptions);
    Path fTarget;
};

/// What a file of mode iMode (a stat's st_mode) is, in a refusal's words,
/// when it is no regular file: "a folder", "a FIFO", "a character device",
/// "a block device", "a socket" ("no regular file" for any other kind);
/// null for a regular file.
const char* notRegularKind(unsigned iMode);

} // namespace TakFiles
