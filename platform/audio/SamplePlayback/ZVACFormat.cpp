/*
 * Opens a ZVAC file and brings its payload into memory block by block. Opening checks the header,
 * then the block table, and allocates the whole payload buffer; LoadBlock fills that later, one
 * block a call. Requesters and loading threads coordinate through the blocks' atomic states:
 * MarkRequested lowers a state to a priority, then LoadBlock claims the block, reads it and
 * publishes it as loaded. A lower number is more urgent and 0 means loaded, so numeric comparison
 * settles most cases. The two float tables shared by the process are built here too.
 */
#include "SamplePlayback/ZVACFormat.h"

#include "LogUtils/KWException.h"
#include "LogUtils/Trace.h"
#include "TakAudioFiles/TakAudioFiles.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

struct sTables
{
    std::array<float, 256> fScale{};
    std::array<float, 256> fStart{};

    sTables()
    {
        // Ten steps halve the scale: index 20 gives 2, index 30 gives 1 and index 40 gives 0.5.
        for (int i = 0; i < 256; ++i)
            fScale[size_t(i)] = 1.0f / static_cast<float>(std::pow(2.0, (i - 30) * 0.1));
        const double exponentStep = 0.12598425196850394;  // 16 / 127
        fStart[0] = 0.0f;
        // The two halves mirror each other: index 1 is about -1 and shrinks towards index 127,
        // while index 128 is 2^-16 and grows to about +1 at 255. Index 0 holds 0 and does not
        // follow the formula.
        for (int i = 1; i < 128; ++i)
            fStart[size_t(i)] = static_cast<float>(-std::pow(2.0, (128 - i) * exponentStep) * std::pow(2.0, -16.0));
        for (int i = 128; i < 256; ++i)
            fStart[size_t(i)] = static_cast<float>(std::pow(2.0, (i - 128) * exponentStep) * std::pow(2.0, -16.0));
    }
};

// A function-local static is built once even when several threads arrive together.
const sTables& tables()
{
    static const sTables kTables;
    return kTables;
}

[[noreturn]] void failFormat()
{
    PEVREL_THROW(xKWFormatException("Invalid data format"));
}

/// The header stream must hold iBytes from position 0.
void requireBytes(int64_t iHave, int64_t iNeed)
{
    if (iHave < iNeed)
        PEVREL_THROW(xKWEOFException("End of file error (trying to read beyond end of file)"));
}

/// Reads 32-bit fields in one byte order.
class cFieldReader
{
public:
    // Fields are consumed front to back, so the order of calls in readHeader and readTable is the
    // file layout itself; moving or dropping a call shifts the fields after it.
    cFieldReader(const uint8_t* iBytes, size_t iSize, bool iBigEndian)
        : fCursor(iBytes), fEnd(iBytes + iSize), fBigEndian(iBigEndian)
    {
    }
    uint32_t u32()
    {
        return fBigEndian ? TakAudioFiles::readUInt32BE(fCursor, fEnd) : TakAudioFiles::readUInt32LE(fCursor, fEnd);
    }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    float f32()
    {
        const uint32_t bits = u32();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    uint8_t byte() { return *TakAudioFiles::readBytes(fCursor, fEnd, 1); }
    void skip(size_t iCount) { TakAudioFiles::readBytes(fCursor, fEnd, iCount); }

private:
    const uint8_t* fCursor;
    const uint8_t* fEnd;
    bool fBigEndian;
};

} // namespace

const float* zvacScaleTable()
{
    return tables().fScale.data();
}

const float* zvacStartTable()
{
    return tables().fStart.data();
}

// Touches the tables first so that the opening thread builds them, not the first decode. The
// header may come from the prefix, but the payload is checked against the main stream's size,
// because LoadBlock falls back to that stream.
cAEZVACStreamData::cAEZVACStreamData(std::shared_ptr<iKWResourceInputStream> iMain,
                                     std::shared_ptr<iKWResourceInputStream> iPrefix)
    : fMain(std::move(iMain)), fPrefix(std::move(iPrefix))
{
    (void)tables();
    iKWResourceInputStream& header = fPrefix != nullptr ? *fPrefix : *fMain;
    if (fPrefix != nullptr)
        fPrefixSize = fPrefix->getSize();
    readHeader(header, fMain->getSize());
}

void cAEZVACStreamData::readHeader(iKWResourceInputStream& iHeader, int64_t iMainSize)
{
    const int64_t headerSize = iHeader.getSize();
    requireBytes(headerSize, 4);
    std::array<uint8_t, kZVACForm2HeaderBytes> bytes{};
    iHeader.readAt(0, 4, bytes.data());
    // Four bytes are read before the form is known, since a form 1 file may be shorter than a form
    // 2 header. Any other start is taken as form 2, and the magic test below then refuses it if it
    // does not match.
    const bool form1 = (uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3]) ==
                       kZVACMagicForm1;
    const int32_t headerBytes = form1 ? kZVACForm1HeaderBytes : kZVACForm2HeaderBytes;
    requireBytes(headerSize, headerBytes);
    iHeader.readAt(4, headerBytes - 4, bytes.data() + 4);

    cFieldReader fields(bytes.data(), size_t(headerBytes), form1);
    if (fields.u32() != (form1 ? kZVACMagicForm1 : kZVACMagicForm2))
        failFormat();
    const int32_t channels = fields.i32();
    const int32_t frames = fields.i32();
    fields.skip(8);
    const float rate = fields.f32();
    const int32_t tableOffset = fields.i32();
    if (!form1)
        fields.skip(4);
    const int32_t dataOffset = fields.i32();
    // Form 1 stores no payload size. Data at 32 with the table at 4128 gives 4096 bytes; data
    // behind the table runs to the end of the main stream.
    const int64_t payloadSize = form1 ? (dataOffset <= tableOffset ? int64_t(tableOffset) - dataOffset
                                                                   : iMainSize - dataOffset)
                                      : int64_t(fields.i32());

    // Everything later sizes memory or reads from these: check them all in
    // 64 bits before anything is allocated.
    const int64_t blocks = frames < 0 ? -1 : (int64_t(frames) + kZVACFramesPerBlock - 1) / kZVACFramesPerBlock;
    // The block count rounds up: 2048 frames give 1 block, 2049 give 2. Zero frames are valid and
    // need no table; -1 stands for a negative frame count.
    if (channels < 1 || channels > 2 || blocks < 0 || !std::isfinite(rate) || !(rate > 0.0f))
        failFormat();
    if (blocks > 0 && (tableOffset < 0 || int64_t(tableOffset) + blocks * kZVACTableEntryBytes > headerSize))
        failFormat();
    if (dataOffset < 0 || payloadSize < 0 || int64_t(dataOffset) + payloadSize > iMainSize)
        failFormat();

    // These members are set before readTable, which uses the block count, table offset and payload
    // size. The payload buffer comes last, so a bad table throws before that allocation.
    fMono = channels == 1;
    fSampleRate = rate;
    fFrameCount = frames;
    fBlockCount = int32_t(blocks);
    fTableOffset = tableOffset;
    fDataOffset = dataOffset;
    fPayloadSize = int32_t(payloadSize);
    readTable(iHeader, form1);
    fPayload = std::make_unique<uint8_t[]>(size_t(fPayloadSize));
}

void cAEZVACStreamData::readTable(iKWResourceInputStream& iHeader, bool iBigEndian)
{
    fBlocks = std::make_unique<sZVACBlock[]>(size_t(fBlockCount));
    if (fBlockCount == 0)
        return;
    // A 32-bit frame count gives at most 2^20 blocks, so the table stays within 16 MiB and its
    // size fits int32_t.
    std::vector<uint8_t> table(size_t(fBlockCount) * kZVACTableEntryBytes);
    iHeader.readAt(fTableOffset, int32_t(table.size()), table.data());
    cFieldReader fields(table.data(), table.size(), iBigEndian);
    for (int32_t i = 0; i < fBlockCount; ++i)
    {
        sZVACBlock& block = fBlocks[size_t(i)];
        block.fState.store(kZVACNotRequested);
        block.fSpare = fields.f32();
        block.fLevel = fields.f32();
        block.fOffset = fields.i32();
        block.fKindA = fields.byte();
        block.fKindB = fields.byte();
        fields.skip(2);
        // The lower bound of 0 for the first block refuses a negative offset. Equal offsets pass
        // and leave the earlier block with 0 bytes.
        const int32_t previous = i == 0 ? 0 : fBlocks[size_t(i - 1)].fOffset;
        if (block.fOffset < previous || block.fOffset > fPayloadSize || block.fKindA >= kZVACKindCount ||
            block.fKindB >= kZVACKindCount)
            failFormat();
        // A block's size is known only when the next offset is: offsets 0, 1000 and 1800 in a
        // payload of 2500 give 1000, 800 and, after the loop, 700.
        if (i > 0)
            fBlocks[size_t(i - 1)].fBytes = block.fOffset - previous;
        // Ties keep the earlier block.
        if (!(fBlocks[size_t(fLoudestBlock)].fLevel >= block.fLevel))
            fLoudestBlock = i;
    }
    sZVACBlock& last = fBlocks[size_t(fBlockCount - 1)];
    last.fBytes = fPayloadSize - last.fOffset;
}

bool cAEZVACStreamData::MarkRequested(int32_t iPriority, int32_t& ioFirst, int32_t& ioBlocks)
{
    // Blocks before the sample are cut off: first -2 with 5 blocks becomes first 0 with 3.
    if (ioFirst < 0)
    {
        ioBlocks = int32_t(std::max<int64_t>(int64_t(ioBlocks) + ioFirst, 0));
        ioFirst = 0;
    }
    ioBlocks = int32_t(std::clamp<int64_t>(int64_t(fBlockCount) - ioFirst, 0, ioBlocks));
    while (ioBlocks > 0)
    {
        // With priority 2, leading states 0, 6 and 1 are skipped and a 3 stops the loop. Loading
        // needs its own test because its number is above the priorities. A block already at the
        // same priority also stops it.
        const int32_t state = fBlocks[size_t(ioFirst)].fState.load(std::memory_order_acquire);
        if (state >= iPriority && state != kZVACLoading)
            break;
        ++ioFirst;
        --ioBlocks;
    }
    if (ioBlocks == 0)
        return false;
    // Loaded or more urgent blocks inside the range keep their state; the range is not split
    // around them, as LoadBlock returns early for loaded ones.
    for (int32_t i = ioFirst; i < ioFirst + ioBlocks; ++i)
    {
        int32_t state = fBlocks[size_t(i)].fState.load(std::memory_order_acquire);
        // A block that changed meanwhile keeps its new state.
        if (state > iPriority && state <= kZVACNotRequested)
            fBlocks[size_t(i)].fState.compare_exchange_strong(state, iPriority, std::memory_order_acq_rel);
    }
    return true;
}

// The compare-exchange leaves alone blocks that were claimed, loaded or marked with another
// priority meanwhile. LoadBlock claims a block under any mark, so clearing one does not stop a job
// from loading it.
void cAEZVACStreamData::UnmarkRequested(int32_t iPriority, int32_t iFirst, int32_t iBlocks)
{
    for (int32_t i = iFirst; i < iFirst + iBlocks && i < fBlockCount; ++i)
    {
        int32_t state = iPriority;
        fBlocks[size_t(i)].fState.compare_exchange_strong(state, kZVACNotRequested, std::memory_order_acq_rel);
    }
}

cAEZVACStreamData::eLoad cAEZVACStreamData::LoadBlock(int32_t iBlock)
{
    sZVACBlock& block = fBlocks[size_t(iBlock)];
    // A failed exchange refreshes state, so both tests run again on the new value. After a
    // successful claim, state still holds the earlier mark for the catch below. The index is not
    // checked: callers keep it within the block count.
    int32_t state = block.fState.load(std::memory_order_acquire);
    do
    {
        if (state == kZVACLoaded)
            return eLoad::kAlreadyLoaded;
        if (state == kZVACLoading)
            return eLoad::kBusy;
    } while (!block.fState.compare_exchange_weak(state, kZVACLoading, std::memory_order_acq_rel));

    try
    {
        if (block.fBytes > 0)
        {
            // Both streams are read at the same positions. With a prefix of 40000 bytes, a block
            // ending at 39296 comes from the prefix, and one ending at 40296 comes whole from the
            // main stream.
            const int64_t end = int64_t(fDataOffset) + block.fOffset + block.fBytes;
            iKWResourceInputStream& from = fPrefix != nullptr && end <= fPrefixSize ? *fPrefix : *fMain;
            from.readAt(fDataOffset + block.fOffset, block.fBytes, fPayload.get() + block.fOffset);
        }
    }
    catch (...)
    {
        // Without this the block would stay in the loading state and each later LoadBlock would
        // report it busy.
        block.fState.store(state, std::memory_order_release);
        throw;
    }
    // The release store must follow the read: a thread that sees 0 with acquire also sees the
    // bytes.
    block.fState.store(kZVACLoaded, std::memory_order_release);
    return eLoad::kLoaded;
}
