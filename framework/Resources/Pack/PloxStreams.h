#pragma once
// The byte streams of the pack reader. Every stream of one pack reads, in the
// end, through the one stream of that pack's file, so they all share its
// position: seek before reading, and finish a seek-and-read before another
// stream of the same pack is used. A pack is used by one thread at a time.
#include "TakFiles/File.h"
#include "TakFiles/Path.h"
#include "TakFiles/UInt64HiLo.h"

#include <cstdint>
#include <memory>
#include <vector>

class iPloxInputStream
{
public:
    virtual ~iPloxInputStream() = default;
    virtual TakFiles::UInt64HiLo getSize() = 0;
    virtual TakFiles::UInt64HiLo getPosition() = 0;
    /// The file beneath the whole chain.
    virtual TakFiles::Path getFilePath() = 0;
    /// The position in the coordinates of the stream directly beneath.
    virtual TakFiles::UInt64HiLo getParentPosition() = 0;
    virtual void seek(TakFiles::UInt64HiLo iPosition) = 0;
    /// Reads exactly iCount bytes and advances; anything less throws.
    virtual void read(int32_t iCount, void* oBuffer) = 0;
    /// Reads exactly iCount bytes at iPosition; the position stays.
    virtual void readAt(TakFiles::UInt64HiLo iPosition, int32_t iCount, void* oBuffer) = 0;
};

/// A pack file's bytes. Does not own the file: its holder keeps it open.
class cPloxFileInputStream : public iPloxInputStream
{
public:
    explicit cPloxFileInputStream(const TakFiles::ReadOnlyFile& iFile);
    /// Reads iFile, which was opened by another path (one open file may
    /// serve the links that lead to it), as the file at iPath.
    cPloxFileInputStream(const TakFiles::ReadOnlyFile& iFile, TakFiles::Path iPath);
    TakFiles::UInt64HiLo getSize() override;
    TakFiles::UInt64HiLo getPosition() override;
    TakFiles::Path getFilePath() override;
    TakFiles::UInt64HiLo getParentPosition() override;
    void seek(TakFiles::UInt64HiLo iPosition) override;
    void read(int32_t iCount, void* oBuffer) override;
    void readAt(TakFiles::UInt64HiLo iPosition, int32_t iCount, void* oBuffer) override;

private:
    TakFiles::Path fPath;
    const TakFiles::ReadOnlyFile& fFile;
    int64_t fSize;
    int64_t fPosition = 0;
};

/// Bytes in memory as a pack stream (packs embedded in other data, tests).
/// Does not own the bytes.
class cPloxMemoryInputStream : public iPloxInputStream
{
public:
    cPloxMemoryInputStream(const uint8_t* iData, size_t iSize, TakFiles::Path iPath = {});
    TakFiles::UInt64HiLo getSize() override;
    TakFiles::UInt64HiLo getPosition() override;
    TakFiles::Path getFilePath() override;
    TakFiles::UInt64HiLo getParentPosition() override;
    void seek(TakFiles::UInt64HiLo iPosition) override;
    void read(int32_t iCount, void* oBuffer) override;
    void readAt(TakFiles::UInt64HiLo iPosition, int32_t iCount, void* oBuffer) override;

private:
    const uint8_t* fData;
    int64_t fSize;
    TakFiles::Path fPath;
    int64_t fPosition = 0;
};

/// A window onto [start, start + length) of another stream; it has no
/// position of its own. Does not own its parent.
class cPloxPartialInputStream : public iPloxInputStream
{
public:
    cPloxPartialInputStream(iPloxInputStream& iParent, TakFiles::UInt64HiLo iStart, TakFiles::UInt64HiLo iLength);
    TakFiles::UInt64HiLo getSize() override;
    TakFiles::UInt64HiLo getPosition() override;
    TakFiles::Path getFilePath() override;
    TakFiles::UInt64HiLo getParentPosition() override;
    void seek(TakFiles::UInt64HiLo iPosition) override;
    void read(int32_t iCount, void* oBuffer) override;
    void readAt(TakFiles::UInt64HiLo iPosition, int32_t iCount, void* oBuffer) override;

protected:
    int64_t position();
    iPloxInputStream& fParent;
    int64_t fStart;
    int64_t fLength;
};

/// The CRC-32 checking stage: the data without its trailing 4-byte CRC. The
/// check runs when the data has been read to its end. Bytes skipped by a
/// seek forward are read through the CRC before the requested bytes, so
/// valid data is never reported corrupt and corrupt data always is once the
/// end is reached. Eager stages check the whole data when built.
class cPloxCRCInputStream : public cPloxPartialInputStream
{
public:
    cPloxCRCInputStream(iPloxInputStream& iParent, bool iEager);
    TakFiles::UInt64HiLo getPosition() override;
    void read(int32_t iCount, void* oBuffer) override;
    void readAt(TakFiles::UInt64HiLo iPosition, int32_t iCount, void* oBuffer) override;

private:
    void readChecked(int64_t iCount, uint8_t* oBuffer);
    void checkGap(int64_t iUpTo);
    void verify();
    int64_t fCheckedTo = 0;
    uint32_t fCrc = 0;
    bool fVerified = false;
};

/// The descrambling stage. Its keystream state is derived from the shared
/// position whenever that moved underneath it, so it stays in step with the
/// data even when other streams of the pack were used in between.
class cPloxXOrInputStream : public iPloxInputStream
{
public:
    explicit cPloxXOrInputStream(iPloxInputStream& iParent);
    TakFiles::UInt64HiLo getSize() override;
    TakFiles::UInt64HiLo getPosition() override;
    TakFiles::Path getFilePath() override;
    TakFiles::UInt64HiLo getParentPosition() override;
    void seek(TakFiles::UInt64HiLo iPosition) override;
    void read(int32_t iCount, void* oBuffer) override;
    void readAt(TakFiles::UInt64HiLo iPosition, int32_t iCount, void* oBuffer) override;

private:
    void syncTo(int64_t iPosition);
    iPloxInputStream& fParent;
    uint32_t fSeed;
    uint32_t fState;
    int64_t fStatePosition = 0;
};

/// A stage string, a NUL and the stored payload: built into a chain of stages
/// at the first operation, which then goes to the top of the chain.
class cPloxCompositeInputStream : public iPloxInputStream
{
public:
    explicit cPloxCompositeInputStream(iPloxInputStream& iParent);
    ~cPloxCompositeInputStream() override;
    TakFiles::UInt64HiLo getSize() override;
    TakFiles::UInt64HiLo getPosition() override;
    TakFiles::Path getFilePath() override;
    TakFiles::UInt64HiLo getParentPosition() override;
    void seek(TakFiles::UInt64HiLo iPosition) override;
    void read(int32_t iCount, void* oBuffer) override;
    void readAt(TakFiles::UInt64HiLo iPosition, int32_t iCount, void* oBuffer) override;

private:
    iPloxInputStream& build();
    iPloxInputStream& fParent;
    std::unique_ptr<cPloxPartialInputStream> fHeaderWindow;
    std::vector<std::shared_ptr<iPloxInputStream>> fStages;
    iPloxInputStream* fTop = nullptr;
};

/// An entry's stream, keeping the entry's window alive.
class cPloxInternalFileInputStream : public cPloxCompositeInputStream
{
public:
    explicit cPloxInternalFileInputStream(std::shared_ptr<cPloxPartialInputStream> iWindow);
    ~cPloxInternalFileInputStream() override;

private:
    std::shared_ptr<cPloxPartialInputStream> fWindow;
};
