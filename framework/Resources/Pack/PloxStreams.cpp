/*
 * Supplies the streams a pack is read through: files and memory blocks at the bottom, windows onto
 * part of a stream, and stages that check a CRC or descramble. A composite reads the stage letters
 * at the front of its data and stacks the matching stages on first use. A read passes down the
 * stack to the bottom stream, and the bytes are processed on the way back up. Windows and stages
 * hold references to their parents and take their position from them, so a parent must outlive
 * them and moving it moves them too.
 */
#include "Resources/Pack/PloxStreams.h"

#include "LogUtils/ByteUtils.h"
#include "LogUtils/KWException.h"
#include "LogUtils/Trace.h"
#include "Resources/Pack/PloxFormat.h"
#include "Resources/Pack/PloxScramble.h"

#include <algorithm>
#include <cstring>
#include <string>

using TakFiles::UInt64HiLo;

namespace {

// Counts up to this size are cast to int32_t and buffers of this size lie on the stack, so it must
// stay small enough for both.
constexpr int64_t kChunk = 65536;

// Positions, sizes and offsets count as signed 64-bit values: one with the
// top bit set is negative and so never inside any stream.
int64_t toSigned(UInt64HiLo iValue) { return static_cast<int64_t>(iValue.value()); }
UInt64HiLo fromSigned(int64_t iValue) { return UInt64HiLo::from(static_cast<uint64_t>(iValue)); }

/// iPosition + iCount lies in [0, iSize], without overflow.
bool fits(int64_t iPosition, int64_t iCount, int64_t iSize)
{
    // Compares against the space left and does not add the two values. With size 100 and position
    // 90, a count of 10 fits and 11 does not; position 100 with count 0 fits, so seeking to the
    // very end is allowed.
    return iPosition >= 0 && iCount >= 0 && iPosition <= iSize && iCount <= iSize - iPosition;
}

[[noreturn]] void throwRandomAccess()
{
    PEVREL_THROW(xKWException("Random access not support by stream"));
}

} // namespace

// ---- file stream ------------------------------------------------------------

cPloxFileInputStream::cPloxFileInputStream(const TakFiles::ReadOnlyFile& iFile)
    : cPloxFileInputStream(iFile, iFile.getPath())
{
}

cPloxFileInputStream::cPloxFileInputStream(const TakFiles::ReadOnlyFile& iFile, TakFiles::Path iPath)
    : fPath(std::move(iPath)), fFile(iFile), fSize(toSigned(iFile.getSize()))
{
}

UInt64HiLo cPloxFileInputStream::getSize() { return fromSigned(fSize); }
UInt64HiLo cPloxFileInputStream::getPosition() { return fromSigned(fPosition); }
TakFiles::Path cPloxFileInputStream::getFilePath() { return fPath; }
UInt64HiLo cPloxFileInputStream::getParentPosition() { return fromSigned(fPosition); }

void cPloxFileInputStream::seek(UInt64HiLo iPosition)
{
    const int64_t p = toSigned(iPosition);
    // A refused seek throws before fPosition is touched, so the old position remains usable.
    if (!fits(p, 0, fSize))
        PEVREL_THROW(xKWEOFException("Seek error (file position unreachable)"));
    fPosition = p;
}

void cPloxFileInputStream::read(int32_t iCount, void* oBuffer)
{
    if (!fits(fPosition, iCount, fSize))
        PEVREL_THROW(xKWEOFException("End of file error (trying to read beyond end of file)"));
    // The position is given with each read, so the stream does not depend on a file pointer that
    // others might move.
    if (iCount > 0)
        fFile.readExactly(fromSigned(fPosition), static_cast<uint32_t>(iCount), oBuffer);
    // Advanced only after the read succeeded; a failed one can be repeated from the same place.
    fPosition += iCount;
}

void cPloxFileInputStream::readAt(UInt64HiLo iPosition, int32_t iCount, void* oBuffer)
{
    const int64_t p = toSigned(iPosition);
    // Checks the position it was given and leaves fPosition alone, so sequential reading can go on
    // undisturbed.
    if (!fits(p, iCount, fSize))
        PEVREL_THROW(xKWEOFException("End of file error (trying to read beyond end of file)"));
    if (iCount > 0)
        fFile.readExactly(iPosition, static_cast<uint32_t>(iCount), oBuffer);
}

// ---- memory stream ----------------------------------------------------------

cPloxMemoryInputStream::cPloxMemoryInputStream(const uint8_t* iData, size_t iSize, TakFiles::Path iPath)
    : fData(iData), fSize(static_cast<int64_t>(iSize)), fPath(std::move(iPath))
{
}

UInt64HiLo cPloxMemoryInputStream::getSize() { return fromSigned(fSize); }
UInt64HiLo cPloxMemoryInputStream::getPosition() { return fromSigned(fPosition); }
TakFiles::Path cPloxMemoryInputStream::getFilePath() { return fPath; }
UInt64HiLo cPloxMemoryInputStream::getParentPosition() { return fromSigned(fPosition); }

void cPloxMemoryInputStream::seek(UInt64HiLo iPosition)
{
    const int64_t p = toSigned(iPosition);
    if (!fits(p, 0, fSize))
        PEVREL_THROW(xKWEOFException("Seek error (file position unreachable)"));
    fPosition = p;
}

void cPloxMemoryInputStream::read(int32_t iCount, void* oBuffer)
{
    // The bounds check, which also refuses negative counts, happens inside readAt, so the position
    // moves only after a good copy.
    readAt(fromSigned(fPosition), iCount, oBuffer);
    fPosition += iCount;
}

void cPloxMemoryInputStream::readAt(UInt64HiLo iPosition, int32_t iCount, void* oBuffer)
{
    const int64_t p = toSigned(iPosition);
    if (!fits(p, iCount, fSize))
        PEVREL_THROW(xKWEOFException("End of file error (trying to read beyond end of file)"));
    // memcpy must not be given null pointers even for zero bytes, so an empty read skips it.
    if (iCount > 0)
        std::memcpy(oBuffer, fData + p, static_cast<size_t>(iCount));
}

// ---- window -----------------------------------------------------------------

cPloxPartialInputStream::cPloxPartialInputStream(iPloxInputStream& iParent, UInt64HiLo iStart, UInt64HiLo iLength)
    : fParent(iParent), fStart(toSigned(iStart)), fLength(toSigned(iLength))
{
}

// Computed from the parent each time: a window starting at 796 whose parent stands at 800 is at 4.
// If someone else moved the parent, the result may be negative or beyond fLength, which read then
// refuses.
int64_t cPloxPartialInputStream::position() { return toSigned(fParent.getPosition()) - fStart; }

UInt64HiLo cPloxPartialInputStream::getSize() { return fromSigned(fLength); }
UInt64HiLo cPloxPartialInputStream::getPosition() { return fromSigned(position()); }
TakFiles::Path cPloxPartialInputStream::getFilePath() { return fParent.getFilePath(); }
UInt64HiLo cPloxPartialInputStream::getParentPosition() { return fParent.getPosition(); }

void cPloxPartialInputStream::seek(UInt64HiLo iPosition)
{
    const int64_t p = toSigned(iPosition);
    // The constructor accepts any start and length, so it is here that a negative start or a sum
    // past the 64-bit range is caught.
    if (!fits(p, 0, fLength) || fStart < 0 || p > INT64_MAX - fStart)
        PEVREL_THROW(xKWEOFException("Seek error (position unreachable)"));
    fParent.seek(fromSigned(fStart + p));
}

void cPloxPartialInputStream::read(int32_t iCount, void* oBuffer)
{
    // Reads from wherever the parent stands. Construction does not move the parent, so a seek has
    // to come before the first read.
    if (!fits(position(), iCount, fLength))
        PEVREL_THROW(xKWEOFException("End of file error (trying to read beyond end of data)"));
    fParent.read(iCount, oBuffer);
}

void cPloxPartialInputStream::readAt(UInt64HiLo iPosition, int32_t iCount, void* oBuffer)
{
    const int64_t p = toSigned(iPosition);
    if (!fits(p, iCount, fLength) || fStart < 0 || p > INT64_MAX - fStart)
        PEVREL_THROW(xKWEOFException("End of file error (trying to read beyond end of data)"));
    // Leaves the window's position as it is, provided the parent's readAt does so too, as those of
    // the file and memory streams do.
    fParent.readAt(fromSigned(fStart + p), iCount, oBuffer);
}

// ---- CRC stage --------------------------------------------------------------

namespace {
int64_t crcDataLength(iPloxInputStream& iParent)
{
    // The last 4 bytes hold the stored CRC, so a parent of 104 bytes carries 100 bytes of data.
    // Runs while the base is being initialised, so too short a parent stops the construction.
    const int64_t size = toSigned(iParent.getSize());
    if (size < 4)
        PEVREL_THROW(xKWEOFException("End of file error (trying to read beyond end of data)"));
    return size - 4;
}
} // namespace

cPloxCRCInputStream::cPloxCRCInputStream(iPloxInputStream& iParent, bool iEager)
    : cPloxPartialInputStream(iParent, UInt64HiLo(), fromSigned(crcDataLength(iParent)))
{
    // The parent may stand anywhere at this point, for instance just behind a stage string that
    // was read from it.
    seek(UInt64HiLo());
    if (iEager)
    {
        uint8_t scratch[kChunk];
        int64_t left = fLength;
        // The loop body must run once even for empty data: that read of 0 bytes is what triggers
        // the comparison of the CRC.
        do
        {
            const int64_t n = std::min(left, kChunk);
            read(static_cast<int32_t>(n), scratch);
            left -= n;
        } while (left > 0);
        // Back to the start for the reader. fCheckedTo now equals fLength, so later reads take the
        // path that repeats no CRC work.
        seek(UInt64HiLo());
    }
}

UInt64HiLo cPloxCRCInputStream::getPosition()
{
    // Right after the check the shared position stands behind the stored
    // CRC; to the reader that is still the end of the data.
    return fromSigned(std::min(position(), fLength));
}

void cPloxCRCInputStream::readChecked(int64_t iCount, uint8_t* oBuffer)
{
    // The parent must stand exactly at fCheckedTo, because a CRC depends on the order of the bytes
    // and each may go in only once.
    cPloxPartialInputStream::read(static_cast<int32_t>(iCount), oBuffer);
    fCrc = accumulateCrc32(oBuffer, oBuffer + iCount, fCrc);
    fCheckedTo += iCount;
}

void cPloxCRCInputStream::verify()
{
    // Goes to the parent directly, since the window ends before the stored CRC. This leaves the
    // parent 4 bytes behind the data, which getPosition hides.
    fParent.seek(fromSigned(fStart + fLength));
    uint8_t stored[4];
    fParent.read(4, stored);
    uint32_t expected = 0;
    readUInt32LE(stored, stored + 4, expected);
    if (expected != fCrc)
        PEVREL_THROW(xKWFormatException("CRC error (data is corrupt)"));
    // Set only on a match. After a mismatch the flag stays false, so further reads throw again.
    fVerified = true;
}

// Out of line so the scratch buffer is on the stack only while a gap is
// read, not in every frame of a chain of stages.
[[gnu::noinline]] void cPloxCRCInputStream::checkGap(int64_t iUpTo)
{
    // Skipped bytes still belong to the checked data: read them through the
    // CRC so the check stays complete.
    cPloxPartialInputStream::seek(fromSigned(fCheckedTo));
    // The gap is read in pieces whose content is thrown away; only fCrc and fCheckedTo matter.
    uint8_t scratch[kChunk];
    while (fCheckedTo < iUpTo)
        readChecked(std::min(iUpTo - fCheckedTo, kChunk), scratch);
}

void cPloxCRCInputStream::read(int32_t iCount, void* oBuffer)
{
    // Bytes before fCheckedTo are read again plainly, later ones go through the CRC. With
    // fCheckedTo at 40, reading 20 bytes from 30 takes 10 plainly and 10 checked, and fCheckedTo
    // becomes 50. After a forward seek the gap is checked first, even for a count of 0.
    int64_t p = toSigned(getPosition());
    if (!fits(p, iCount, fLength))
        PEVREL_THROW(xKWEOFException("End of file error (trying to read beyond end of data)"));
    auto* out = static_cast<uint8_t*>(oBuffer);
    int64_t n = iCount;

    if (p > fCheckedTo)
        checkGap(p);
    else if (p < fCheckedTo)
    {
        const int64_t k = std::min(n, fCheckedTo - p);
        cPloxPartialInputStream::seek(fromSigned(p));
        cPloxPartialInputStream::read(static_cast<int32_t>(k), out);
        out += k;
        n -= k;
        p += k;
    }
    if (n > 0)
    {
        cPloxPartialInputStream::seek(fromSigned(p));
        readChecked(n, out);
    }
    // Happens after the buffer has been filled, so with a lazy check the caller may already hold
    // bad data when this throws, and earlier reads have returned data not yet compared.
    if (fCheckedTo == fLength && !fVerified)
        verify();
}

void cPloxCRCInputStream::readAt(UInt64HiLo, int32_t, void*)
{
    // Reading out of order would bypass the running CRC.
    throwRandomAccess();
}

// ---- descrambling stage -----------------------------------------------------

cPloxXOrInputStream::cPloxXOrInputStream(iPloxInputStream& iParent)
    : fParent(iParent), fSeed(PloxScramble::kSeed), fState(PloxScramble::kSeed)
{
    // Puts the parent at the start and brings the generator to the same place.
    seek(UInt64HiLo());
}

// Descrambling replaces byte for byte, so size and position are simply the parent's.
UInt64HiLo cPloxXOrInputStream::getSize() { return fParent.getSize(); }
UInt64HiLo cPloxXOrInputStream::getPosition() { return fParent.getPosition(); }
TakFiles::Path cPloxXOrInputStream::getFilePath() { return fParent.getFilePath(); }
UInt64HiLo cPloxXOrInputStream::getParentPosition() { return fParent.getPosition(); }

void cPloxXOrInputStream::syncTo(int64_t iPosition)
{
    // Brings fState to the value it has before the byte at iPosition. From 100 to 250 it advances
    // 150 steps; from 100 back to 30 it starts at the seed and advances 30, as the generator is
    // only run forwards.
    if (iPosition == fStatePosition)
        return;
    if (iPosition > fStatePosition)
        fState = PloxScramble::advance(fState, static_cast<uint64_t>(iPosition - fStatePosition));
    else
        fState = PloxScramble::advance(fSeed, static_cast<uint64_t>(iPosition));
    fStatePosition = iPosition;
}

void cPloxXOrInputStream::seek(UInt64HiLo iPosition)
{
    // The parent goes first: if it refuses the position, the keystream state is still unchanged.
    fParent.seek(iPosition);
    syncTo(toSigned(iPosition));
}

void cPloxXOrInputStream::read(int32_t iCount, void* oBuffer)
{
    // The parent may have been moved since the last call, so the keystream is matched to its real
    // position before each read. A negative position would become an enormous step count and is
    // left for the parent's read to refuse.
    const int64_t p = toSigned(fParent.getPosition());
    if (p >= 0)
        syncTo(p);
    fParent.read(iCount, oBuffer);
    if (iCount > 0)
    {
        PloxScramble::apply(static_cast<uint8_t*>(oBuffer), static_cast<size_t>(iCount), fState);
        // apply has moved fState on by iCount bytes, so the recorded position must follow or the
        // next read would use the wrong key bytes.
        fStatePosition += iCount;
    }
}

void cPloxXOrInputStream::readAt(UInt64HiLo, int32_t, void*)
{
    // The keystream state belongs to the shared position, which a read elsewhere would have to
    // leave alone.
    throwRandomAccess();
}

// ---- composite --------------------------------------------------------------

cPloxCompositeInputStream::cPloxCompositeInputStream(iPloxInputStream& iParent) : fParent(iParent) {}

cPloxCompositeInputStream::~cPloxCompositeInputStream()
{
    // Stages read through each other: the top goes first.
    while (!fStages.empty())
        fStages.pop_back();
    // The bottom stage refers to this window, so it may go only after all stages.
    fHeaderWindow.reset();
}

iPloxInputStream& cPloxCompositeInputStream::build()
{
    // The stack is built by the first operation of whatever kind, so errors in the stage string
    // show up there and not in the constructor.
    if (fTop != nullptr)
        return *fTop;

    fParent.seek(UInt64HiLo());
    std::string letters;
    // The letters end at a zero byte. Sixteen are accepted, and a seventeenth throws, as does an
    // unknown letter.
    for (;;)
    {
        char letter = 0;
        fParent.read(1, &letter);
        if (letter == 0)
            break;
        if ((letter != PloxFormat::kStageCrcEager && letter != PloxFormat::kStageCrcLazy
             && letter != PloxFormat::kStageScramble)
            || static_cast<int>(letters.size()) >= PloxFormat::kMaxStages)
            PEVREL_THROW(xKWFormatException("Invalid format (invalid composite stream format)"));
        letters.push_back(letter);
    }

    // Built aside and kept only when complete: a stream whose build failed
    // fails again at its next use instead of reading past a missing check.
    const int64_t headerLength = static_cast<int64_t>(letters.size()) + 1;
    // The data starts behind the letters and their zero: for "Cx" that is offset 3.
    auto header = std::make_unique<cPloxPartialInputStream>(fParent, fromSigned(headerLength),
                                                            fromSigned(toSigned(fParent.getSize()) - headerLength));
    header->seek(UInt64HiLo());
    std::vector<std::shared_ptr<iPloxInputStream>> stages;
    iPloxInputStream* top = header.get();
    // The last letter is the stage nearest the stored bytes, so the string is walked backwards.
    // For "Cx" the descrambler is put on the window and the CRC on top of it, thus checking the
    // descrambled bytes. An eager CRC reads all the data right here.
    for (auto it = letters.rbegin(); it != letters.rend(); ++it)
    {
        std::shared_ptr<iPloxInputStream> stage;
        if (*it == PloxFormat::kStageScramble)
            stage = std::make_shared<cPloxXOrInputStream>(*top);
        else
            stage = std::make_shared<cPloxCRCInputStream>(*top, *it == PloxFormat::kStageCrcEager);
        stages.push_back(stage);
        top = stage.get();
    }
    // Moving the owners leaves the objects where they are, so the references between stages stay
    // valid. With no letters at all, fTop is the window itself.
    fHeaderWindow = std::move(header);
    fStages = std::move(stages);
    fTop = top;
    return *fTop;
}

UInt64HiLo cPloxCompositeInputStream::getSize() { return build().getSize(); }
UInt64HiLo cPloxCompositeInputStream::getPosition() { return build().getPosition(); }
TakFiles::Path cPloxCompositeInputStream::getFilePath() { return build().getFilePath(); }
UInt64HiLo cPloxCompositeInputStream::getParentPosition() { return build().getParentPosition(); }
void cPloxCompositeInputStream::seek(UInt64HiLo iPosition) { build().seek(iPosition); }
void cPloxCompositeInputStream::read(int32_t iCount, void* oBuffer) { build().read(iCount, oBuffer); }
void cPloxCompositeInputStream::readAt(UInt64HiLo iPosition, int32_t iCount, void* oBuffer)
{
    // Works only when the stage string is empty, because both kinds of stage refuse random access.
    build().readAt(iPosition, iCount, oBuffer);
}

cPloxInternalFileInputStream::cPloxInternalFileInputStream(std::shared_ptr<cPloxPartialInputStream> iWindow)
    : cPloxCompositeInputStream(*iWindow), fWindow(std::move(iWindow))
{
}

cPloxInternalFileInputStream::~cPloxInternalFileInputStream() = default;
