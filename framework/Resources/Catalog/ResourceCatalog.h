#pragma once
// Catalogs of resource files: one flat, indexed list of named entries (files
// and sub-catalogs) whether they live in a folder or in a pack, and the
// streams entries open as.
//
// Names and paths cross these interfaces as arrays of 32-bit integers, one
// UTF-16 unit each, ended by a 0 (wideToIntArray / intArrayToWide). A name
// buffer holds kResourceNameBufferLength integers.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

/// Integers in a name buffer: at most 511 characters and the terminating 0.
constexpr int kResourceNameBufferLength = 512;

class iKWResourceInputStream
{
public:
    /// Size in bytes. Streams of 2^31 bytes or more cannot be described by
    /// this interface and throw xKWException instead of claiming to be empty.
    virtual int32_t getSize() = 0;
    virtual void seek(int32_t iPosition) = 0;
    /// Reads exactly iCount bytes at the position and advances; less throws.
    virtual void read(int32_t iCount, void* oBuffer) = 0;
    /// Reads exactly iCount bytes at iPosition.
    virtual void readAt(int32_t iPosition, int32_t iCount, void* oBuffer) = 0;
    /// The position in the coordinates of the stream beneath the top stage,
    /// and the native path of the file beneath. The path takes at most
    /// iBufferLength integers, its terminating 0 included.
    virtual void getLocation(uint32_t& oHigh, uint32_t& oLow, int32_t iBufferLength, int* oPath) = 0;
    virtual ~iKWResourceInputStream() = default;
};

/// Index arguments lie in [0, getCount()); others are answered as for an
/// absent entry (empty name, no catalog, no stream).
class iKWResourceCatalog
{
public:
    virtual int32_t getCount() = 0;
    /// Writes the entry's name into a buffer of kResourceNameBufferLength.
    virtual void getName(int32_t iIndex, int* oName) = 0;
    /// Modification time in seconds since 1970-01-01 UTC; 0 when unknown.
    virtual uint32_t getModifiedTime(int32_t iIndex) = 0;
    /// Absolute byte offset of the entry's data in the file that holds it,
    /// and for folder entries that file's path (at most iBufferLength
    /// integers with the 0); pack entries leave the path buffer untouched.
    virtual void getLocation(int32_t iIndex, uint32_t& oHigh, uint32_t& oLow, int32_t iBufferLength,
                             int* oPath) = 0;
    /// Index of the entry of that name, ignoring case, or -1. Never throws.
    virtual int32_t find(const int* iName) = 0;
    virtual bool isCatalog(int32_t iIndex) = 0;
    /// A new catalog over the entry, or null when it does not open.
    virtual std::unique_ptr<iKWResourceCatalog> openCatalog(int32_t iIndex) = 0;
    /// A new stream over the entry, or null when it does not open.
    virtual std::unique_ptr<iKWResourceInputStream> openStream(int32_t iIndex) = 0;
    virtual ~iKWResourceCatalog() = default;
};

/// One entry of a catalog; keeps the catalog (and the files beneath it) open.
class cResourceEntryRef
{
public:
    cResourceEntryRef() = default;
    cResourceEntryRef(std::shared_ptr<iKWResourceCatalog> iCatalog, int32_t iIndex);

    std::shared_ptr<iKWResourceCatalog> entryCatalog() const { return fCatalog; }
    int32_t entryIndex() const { return fIndex; }
    bool isValid() const { return fCatalog != nullptr && fIndex >= 0; }
    /// The entry's name (at most 511 units); empty for an empty reference.
    std::u16string entryName() const;
    /// The entry as a stream; xKWException "Could not open file (<name>)"
    /// when the catalog gives none.
    std::shared_ptr<iKWResourceInputStream> openInputStream() const;

private:
    std::shared_ptr<iKWResourceCatalog> fCatalog;
    int32_t fIndex = -1;
};

/// The file at a full path as a stream of its raw bytes. The file errors of
/// TakFiles (TakFiles::Exception) pass through.
std::shared_ptr<iKWResourceInputStream> openFileStream(const std::u16string& iPath);

/// Resizes ioBytes to the stream's size (with room for one more byte, such as
/// a terminating NUL) and reads the whole stream from position 0 into it.
void readStreamToBuffer(iKWResourceInputStream& iStream, std::vector<char>& oBytes);
void readStreamToBuffer(iKWResourceInputStream& iStream, std::vector<uint8_t>& oBytes);
/// The whole stream as bytes in a string (empty for an empty stream).
std::string readStreamToString(iKWResourceInputStream& iStream);
