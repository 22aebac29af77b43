#pragma once
// The ZVAC compressed sample format: constants, the two dequantisation tables,
// and the open state that a reader builds from a file's header and block table
// (cAEZVACStreamData). Blocks of 2048 frames hold 32 sub-blocks of 64 frames;
// each block codes a sum channel A and a difference channel B with one of ten
// coding kinds each, and decodes to left = A + B, right = A - B.
//
// Threads: only the sample loader thread opens a file (the constructor) and
// reads block bytes in; underrunning readers may read a block in too
// (LoadBlock). After opening, everything but the block load states is
// read-only; the states change by atomic operations alone, and a state of 0
// is stored with release after the block's bytes are in place, so a reader
// that loads it with acquire may decode the bytes.
//
// Files are outside input: opening checks every offset, size and kind against
// the streams before anything is allocated from them, so a file that opens
// can be decoded whole without reading outside the payload buffer. The audio
// path (LoadBlock from an underrun) never allocates; it reads the streams by
// position only.
#include "Resources/Catalog/ResourceCatalog.h"

#include <atomic>
#include <cstdint>
#include <memory>

/// Frames per block, the unit of loading.
constexpr int32_t kZVACFramesPerBlock = 2048;
/// Frames per sub-block, the unit of decoding.
constexpr int32_t kZVACFramesPerSubBlock = 64;
constexpr int32_t kZVACSubBlocksPerBlock = 32;
/// Header magics, read big-endian for form 1 and little-endian for form 2.
constexpr uint32_t kZVACMagicForm1 = 0x3a5920b2;
constexpr uint32_t kZVACMagicForm2 = 0x3a5920b3;
constexpr int32_t kZVACForm1HeaderBytes = 32;
constexpr int32_t kZVACForm2HeaderBytes = 296;
constexpr int32_t kZVACTableEntryBytes = 16;
/// Kinds 0 to 9 are defined; opening rejects any other.
constexpr int32_t kZVACKindCount = 10;

/// Block load states: 0 loaded, 1 to 4 requested at that priority,
/// kZVACNotRequested neither, kZVACLoading being read in by one thread.
constexpr int32_t kZVACLoaded = 0;
constexpr int32_t kZVACNotRequested = 5;
constexpr int32_t kZVACLoading = 6;

/// How a coding kind predicts a channel.
enum class eZVACPrediction
{
    kSilent,
    kPlain,
    kRunningSum,
    kDoubleRunningSum
};

/// Kind 0..9: bits per code (0 silent, 4, 6 or 8).
constexpr int32_t zvacCodeBits(int32_t iKind)
{
    return iKind == 0 ? 0 : 4 + 2 * ((iKind - 1) % 3);
}
/// Bytes that hold a channel's 4 codes of one group: 0, 2, 3 or 4.
constexpr int32_t zvacGroupBytes(int32_t iKind)
{
    return zvacCodeBits(iKind) / 2;
}
constexpr eZVACPrediction zvacPrediction(int32_t iKind)
{
    return iKind == 0 ? eZVACPrediction::kSilent : static_cast<eZVACPrediction>(1 + (iKind - 1) / 3);
}
/// (2^bits - 1) / 2; 0 for kind 0.
constexpr float zvacCodeOffset(int32_t iKind)
{
    return iKind == 0 ? 0.0f : float((1 << zvacCodeBits(iKind)) - 1) * 0.5f;
}
/// 2^-bits; 0 for kind 0.
constexpr float zvacStepFactor(int32_t iKind)
{
    return iKind == 0 ? 0.0f : 1.0f / float(1 << zvacCodeBits(iKind));
}
/// Bytes of one sub-block: the codes of 16 groups plus two index bytes per
/// channel that is not silent.
constexpr int32_t zvacSubBlockBytes(int32_t iKindA, int32_t iKindB)
{
    return 16 * (zvacGroupBytes(iKindA) + zvacGroupBytes(iKindB)) + (iKindA != 0 ? 2 : 0) + (iKindB != 0 ? 2 : 0);
}

/// The process-wide scale table (256 entries): scale[i] = 1 / 2^((i - 30) x 0.1)
/// as the float reciprocal of the float rounding of the double power. Built
/// on first use, read-only afterwards.
const float* zvacScaleTable();
/// The process-wide start table (256 entries): 0 at index 0, -2^((128 - i) x
/// 16/127 - 16) for 1..127, +2^((i - 128) x 16/127 - 16) for 128..255.
const float* zvacStartTable();

/// One block of the table, with its load state.
struct sZVACBlock
{
    std::atomic<int32_t> fState{kZVACNotRequested};
    /// Stored with the block, used by nothing.
    float fSpare = 0.0f;
    float fLevel = 0.0f;
    /// First byte relative to the payload start.
    int32_t fOffset = 0;
    /// Bytes up to the next block's offset (the payload's end for the last).
    int32_t fBytes = 0;
    int32_t fKindA = 0;
    int32_t fKindB = 0;
};

/// The open state of one compressed sample: header, block table, load states
/// and the payload buffer, filled block by block.
class cAEZVACStreamData
{
public:
    /// Reads the header and the block table from iPrefix when given, else
    /// from iMain, checks them and allocates the payload buffer; reads no
    /// payload. Failures: a file too short for its header or table throws
    /// xKWEOFException "End of file error (trying to read beyond end of
    /// file)"; a header with neither magic (after 296 bytes were read), a
    /// channel count other than 1 or 2, a negative frame count, a sample rate
    /// that is not finite and above 0, a table outside the header stream, a
    /// payload outside the ".zvac" stream, block offsets that are negative,
    /// decreasing or past the payload, and kinds above 9 throw
    /// xKWFormatException "Invalid data format". The streams' own read
    /// exceptions pass through.
    cAEZVACStreamData(std::shared_ptr<iKWResourceInputStream> iMain, std::shared_ptr<iKWResourceInputStream> iPrefix);
    cAEZVACStreamData(const cAEZVACStreamData&) = delete;
    cAEZVACStreamData& operator=(const cAEZVACStreamData&) = delete;

    bool isMono() const { return fMono; }
    float sampleRate() const { return fSampleRate; }
    int32_t frameCount() const { return fFrameCount; }
    int32_t blockCount() const { return fBlockCount; }
    int32_t loudestBlock() const { return fLoudestBlock; }
    int32_t payloadSize() const { return fPayloadSize; }
    int32_t tableOffset() const { return fTableOffset; }
    int32_t dataOffset() const { return fDataOffset; }
    /// The block's record; iBlock in 0 .. blockCount() - 1.
    sZVACBlock& block(int32_t iBlock) { return fBlocks[iBlock]; }
    const sZVACBlock& block(int32_t iBlock) const { return fBlocks[iBlock]; }
    /// The payload buffer; a block's bytes are valid once its state is 0.
    const uint8_t* payload() const { return fPayload.get(); }

    /// Trims the blocks iFirst .. iFirst + ioBlocks - 1 to the sample, skips
    /// leading blocks that are loaded, being loaded or requested more
    /// urgently, and marks the rest that are requested less urgently (or not
    /// at all) with iPriority. False when nothing is left to request.
    bool MarkRequested(int32_t iPriority, int32_t& ioFirst, int32_t& ioBlocks);
    /// Puts back to "not requested" the blocks of the range still marked
    /// with iPriority (a request whose job could not be queued).
    void UnmarkRequested(int32_t iPriority, int32_t iFirst, int32_t iBlocks);

    /// What LoadBlock did.
    enum class eLoad
    {
        kLoaded,        ///< this call read the block in
        kAlreadyLoaded, ///< state 0 already
        kBusy           ///< another thread is reading it in
    };
    /// Reads the block's bytes into the payload buffer, from the prefix
    /// stream when it holds them, else from the ".zvac" stream, by position
    /// only. The block is claimed first (compare-exchange into the loading
    /// mark), so two threads never write the same bytes; when the read throws
    /// the block goes back to the state it had and the exception passes on.
    eLoad LoadBlock(int32_t iBlock);

private:
    void readHeader(iKWResourceInputStream& iHeader, int64_t iMainSize);
    void readTable(iKWResourceInputStream& iHeader, bool iBigEndian);

    std::shared_ptr<iKWResourceInputStream> fMain;
    std::shared_ptr<iKWResourceInputStream> fPrefix;
    int32_t fPrefixSize = 0;
    bool fMono = false;
    float fSampleRate = 0.0f;
    int32_t fFrameCount = 0;
    int32_t fBlockCount = 0;
    std::unique_ptr<sZVACBlock[]> fBlocks;
    int32_t fPayloadSize = 0;
    std::unique_ptr<uint8_t[]> fPayload;
    int32_t fTableOffset = 0;
    int32_t fDataOffset = 0;
    int32_t fLoudestBlock = 0;
};
