#include "Render/Inflate.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

constexpr int kMaxCodeBits = 15;
constexpr int kFastBits = 10;

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                        193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A canonical Huffman code: codes of up to kFastBits bits resolve through one
// table look-up; longer ones are walked bit by bit from the root, which gives
// the same symbols and the same errors as walking every code that way.
struct sHuffman
{
    uint16_t counts[kMaxCodeBits + 1] = {};
    uint16_t symbols[288] = {};
    uint16_t fast[1 << kFastBits] = {}; // symbol << 4 | length; 0 = walk
};

uint32_t reverseBits(uint32_t iCode, int iLength)
{
    uint32_t out = 0;
    for (int i = 0; i < iLength; ++i)
        out = out << 1 | ((iCode >> i) & 1);
    return out;
}

// Which code a tree is for: the code of a dynamic block's code lengths, or
// one of its literal/length or distance symbols.
enum class eCode
{
    kCodeLengths,
    kSymbols
};

// kImageErrorNone, kImageErrorOverSubscribed when the lengths ask for more
// codes than a tree holds, or kImageErrorIncompleteCode when they leave
// codes unused: deflate's encoders never write such a tree and zlib refuses
// it, but for no codes at all and for a symbol code of a single one-bit
// code, so a stream that inflates here inflates there, to the same bytes.
eImageError buildHuffman(sHuffman& oCode, const uint8_t* iLengths, int iCount, eCode iCode)
{
    oCode = sHuffman{};
    for (int s = 0; s < iCount; ++s)
        ++oCode.counts[iLengths[s]];
    oCode.counts[0] = 0;
    int left = 1;
    int longest = 0;
    for (int len = 1; len <= kMaxCodeBits; ++len)
    {
        left = left * 2 - oCode.counts[len];
        if (left < 0)
            return kImageErrorOverSubscribed;
        if (oCode.counts[len] != 0)
            longest = len;
    }
    if (left > 0 && longest > (iCode == eCode::kSymbols ? 1 : 0))
        return kImageErrorIncompleteCode;
    uint16_t offsets[kMaxCodeBits + 2] = {};
    for (int len = 1; len <= kMaxCodeBits; ++len)
        offsets[len + 1] = static_cast<uint16_t>(offsets[len] + oCode.counts[len]);
    for (int s = 0; s < iCount; ++s)
        if (iLengths[s] != 0)
            oCode.symbols[offsets[iLengths[s]]++] = static_cast<uint16_t>(s);
    uint32_t code = 0;
    int index = 0;
    for (int len = 1; len <= kFastBits; ++len)
    {
        for (int k = 0; k < oCode.counts[len]; ++k, ++code)
        {
            const auto entry = static_cast<uint16_t>(oCode.symbols[index++] << 4 | len);
            for (uint32_t r = reverseBits(code, len); r < (1u << kFastBits); r += 1u << len)
                oCode.fast[r] = entry;
        }
        code <<= 1;
    }
    return kImageErrorNone;
}

// Walks a code longer than the table from the root, bit by bit, over the
// next bits (least significant first) of which iAvailable are data: the
// symbol and the code's length, kImageErrorCodeCut when the data ends inside
// the code, kImageErrorCodeOutsideTree for a code outside the tree.
eImageError walkCode(const sHuffman& iCode, uint64_t iBits, int64_t iAvailable, uint32_t& oSymbol, int& oLength)
{
    int code = 0;
    int first = 0;
    int index = 0;
    for (int len = 1; len <= kMaxCodeBits; ++len)
    {
        if (len > iAvailable)
            return kImageErrorCodeCut;
        code |= static_cast<int>((iBits >> (len - 1)) & 1);
        const int count = iCode.counts[len];
        if (code - first < count)
        {
            oLength = len;
            oSymbol = iCode.symbols[index + code - first];
            return kImageErrorNone;
        }
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return kImageErrorCodeOutsideTree;
}

// Room kept beyond the output's pause mark: one longest match and the eight
// bytes the fast loop's last word may write beyond it. Decoding pauses at
// the first symbol boundary at or past the mark, so nothing is written
// beyond the room.
constexpr size_t kOutputMargin = 258 + 8;
// Input the fast loop keeps at the end: one 8-byte load at the bit position
// holds a whole length code, its extra bits, a distance code and its extra
// bits (at most 48 bits) after the up to 7 bits of the position in the byte.
constexpr size_t kFastInputMargin = 8;
// The farthest a back-reference reaches.
constexpr size_t kHistory = 32768;
// What a window inflates ahead of its history at the least: enough that a
// slide (moving the history to the front) is rare beside the bytes made.
constexpr size_t kLeastStretch = 128 * 1024;
// The compressed bytes held at once, copied from the input's pieces.
constexpr size_t kInputBuffer = 2 * 1024;
// Compressed bytes held past the current one before each step, unless the
// stream ends sooner: the most a step reads is a dynamic block's header
// (3 + 14 + 19 x 3 bits, then up to 320 code lengths of at most 14 bits
// each: 571 bytes from the block's first byte), the 8 bytes a read looks at
// from its last byte included.
constexpr size_t kInputAhead = 1024;

// A literal of the literal/length code's table, taken without a walk.
[[gnu::always_inline]] inline bool isTableLiteral(uint16_t iEntry) { return iEntry != 0 && (iEntry >> 4) <= 255; }

// Copies a match of iCount bytes from iDistance back, in 8-byte words;
// may write up to 7 bytes beyond. A match closer than 8 bytes repeats
// its first iDistance bytes, so it is also a match from the nearest
// multiple of iDistance at 8 or more: after that many bytes one by one,
// words can be copied from there.
[[gnu::always_inline]] inline void copyMatch(uint8_t* oOut, size_t iDistance, size_t iCount)
{
    const uint8_t* from = oOut - iDistance;
    size_t done = 0;
    size_t step = iDistance;
    if (iDistance < 8)
    {
        step = (8 + iDistance - 1) / iDistance * iDistance;
        for (; done < step && done < iCount; ++done)
            oOut[done] = from[done];
    }
    for (; done < iCount; done += 8)
    {
        uint64_t word = 0;
        std::memcpy(&word, oOut + done - step, 8);
        std::memcpy(oOut + done, &word, 8);
    }
}

// The fast loop's stages over a stretch of input and output where no symbol
// can meet the end of either, so the checks of the one-by-one path that
// cannot fail here are left out. The next bits wait in a register, topped
// up to 56 or more by one 8-byte load without a branch, so a symbol's
// look-up waits only on the last one's length; after a top-up, a length
// code with its distance (at most 48 bits) or up to three literals
// (kFastBits each at most) are decoded before the next top-up.
//
// The stages are forced inline into cInflater::inflateFast and the loop's
// address never leaves it, so its state stays in registers.
class cFastLoop
{
public:
    cFastLoop(const uint8_t* iData, size_t iBit, uint8_t* iOut, size_t iPosition)
        : fData(iData), fOut(iOut), fNext(iBit >> 3), fPosition(iPosition)
    {
        topUp();
        consume(int(iBit & 7));
    }

    [[gnu::always_inline]] bool hasRoom(size_t iLastByte, size_t iLastPosition) const
    {
        return fNext <= iLastByte && fPosition <= iLastPosition;
    }

    /// Whole bytes only, so fNext stays a byte index: the held bits, then
    /// the bytes from fNext on (the bits above the held ones are those of
    /// fNext's byte, as the next top-up puts them).
    [[gnu::always_inline]] void topUp()
    {
        uint64_t word = 0;
        std::memcpy(&word, fData + fNext, 8); // little-endian hosts only
        fBits |= word << fHeld;
        fNext += size_t(63 - fHeld) >> 3;
        fHeld |= 56;
    }

    [[gnu::always_inline]] uint16_t tableEntry(const sHuffman& iCode) const { return iCode.fast[fBits & kFastMask]; }

    /// A literal of the table, then up to two more while the next ones are
    /// literals of the table too.
    [[gnu::always_inline]] void takeTableLiterals(const sHuffman& iLiterals, uint16_t iEntry)
    {
        putLiteral(iEntry >> 4);
        consume(iEntry & 15);
        for (int more = 0; more < 2; ++more)
        {
            iEntry = tableEntry(iLiterals);
            if (!isTableLiteral(iEntry))
                return;
            putLiteral(iEntry >> 4);
            consume(iEntry & 15);
        }
    }

    /// The symbol of iCode that iEntry (its table entry for the next bits)
    /// starts, walked from the root when the table has none; consumed.
    [[gnu::always_inline]] eImageError takeSymbol(const sHuffman& iCode, uint16_t iEntry, uint32_t& oSymbol)
    {
        int length = iEntry & 15;
        oSymbol = iEntry >> 4u;
        if (iEntry == 0)
            if (const eImageError error = walkCode(iCode, fBits, 64, oSymbol, length))
                return error;
        consume(length);
        return kImageErrorNone;
    }

    [[gnu::always_inline]] void putLiteral(uint32_t iSymbol) { fOut[fPosition++] = static_cast<uint8_t>(iSymbol); }

    /// The match a length symbol starts: its extra bits, its distance and
    /// the copy.
    [[gnu::always_inline]] eImageError takeMatch(const sHuffman& iDistances, uint32_t iLengthSymbol)
    {
        const size_t count = kLengthBase[iLengthSymbol - 257] + takeExtra(kLengthExtra[iLengthSymbol - 257]);
        uint32_t symbol = 0;
        if (const eImageError error = takeSymbol(iDistances, tableEntry(iDistances), symbol))
            return error;
        if (symbol > 29)
            return kImageErrorDistanceSymbol;
        const size_t distance = kDistanceBase[symbol] + takeExtra(kDistanceExtra[symbol]);
        // The buffer starts at the stream's start or holds the whole
        // history before the position (cInflater::slide), so a distance
        // beyond the position reaches before the start.
        if (distance > fPosition)
            return kImageErrorDistanceBeforeStart;
        copyMatch(fOut + fPosition, distance, count);
        fPosition += count;
        return kImageErrorNone;
    }

    size_t bitPosition() const { return fNext * 8 - size_t(fHeld); }
    size_t position() const { return fPosition; }

private:
    static constexpr uint64_t kFastMask = (1u << kFastBits) - 1;

    [[gnu::always_inline]] void consume(int iCount)
    {
        fBits >>= iCount;
        fHeld -= iCount;
    }

    [[gnu::always_inline]] uint32_t takeExtra(int iCount)
    {
        const auto value = static_cast<uint32_t>(fBits & ((1u << iCount) - 1));
        consume(iCount);
        return value;
    }

    const uint8_t* const fData;
    uint8_t* const fOut;
    size_t fNext;
    uint64_t fBits = 0;
    int fHeld = 0;
    size_t fPosition;
};

// The compressed bytes from the current one on, copied a stretch at a time
// from the input's pieces into a buffer of their own, so the decoder reads
// one run of bytes whatever pieces the stream comes in. Positions are byte
// numbers in the whole stream.
class cInputStretch
{
public:
    explicit cInputStretch(iInflateInput& ioInput)
        : fInput(ioInput), fSize(ioInput.size()), fBytes(new uint8_t[kInputBuffer])
    {
    }

    /// The stream's length (less, should the pieces end before it).
    size_t size() const { return fSize; }
    /// The stream position of bytes()[0] and the one after the last held.
    size_t start() const { return fStart; }
    size_t end() const { return fStart + fCount; }
    const uint8_t* bytes() const { return fBytes.get(); }

    /// Holds at least kInputAhead bytes from iPosition on, or all the stream
    /// has left, dropping the bytes before iPosition when it must move.
    void topUp(size_t iPosition)
    {
        if (end() >= fSize || end() - std::min(iPosition, end()) >= kInputAhead)
            return;
        const size_t from = std::min(iPosition, end()) - fStart;
        std::memmove(fBytes.get(), fBytes.get() + from, fCount - from);
        fStart += from;
        fCount -= from;
        while (fCount < kInputBuffer && end() < fSize)
        {
            if (fPieceLeft == 0)
            {
                if (!fInput.next(fPiece, fPieceLeft))
                    fSize = end();
                continue;
            }
            const size_t count = std::min({fPieceLeft, kInputBuffer - fCount, fSize - end()});
            std::memcpy(fBytes.get() + fCount, fPiece, count);
            fPiece += count;
            fPieceLeft -= count;
            fCount += count;
        }
    }

private:
    iInflateInput& fInput;
    size_t fSize;
    std::unique_ptr<uint8_t[]> fBytes;
    size_t fStart = 0;
    size_t fCount = 0;
    const uint8_t* fPiece = nullptr;
    size_t fPieceLeft = 0;
};

} // namespace

// Inflates into an output buffer up to a pause mark and resumes from there:
// between blocks, inside a stored block or inside a Huffman block, its
// input topped up before each step. The whole-stream call grows the buffer
// at a pause; the window moves its history to the front.
class InflateDetail::cInflater
{
public:
    cInflater(iInflateInput& ioInput, size_t iMaxOut, eInflatePath iPath)
        : fIn(ioInput), fMaxOut(iMaxOut), fPath(iPath)
    {
    }

    /// kImageErrorNone or the zlib header's error.
    eImageError readHeader()
    {
        fIn.topUp(0);
        if (fIn.size() < 2)
            return kImageErrorZlibCut;
        const uint8_t* header = fIn.bytes();
        if ((header[0] * 256u + header[1]) % 31 != 0)
            return kImageErrorZlibCheck;
        if ((header[0] & 15) != 8 || (header[0] >> 4) > 7)
            return kImageErrorZlibMethod;
        if (header[1] & 0x20)
            return kImageErrorPresetDictionary;
        fBit = 16;
        fEnded = fMaxOut == 0;
        return kImageErrorNone;
    }

    /// The most the stream can inflate to, by its length, or the cap when
    /// that is less.
    size_t mostOutput() const { return std::min({fMaxOut, mostInflated(fIn.size()), SIZE_MAX - kOutputMargin}); }

    /// Room for iCapacity bytes with the pause mark kOutputMargin before the
    /// end; the bytes so far are kept.
    void makeRoom(size_t iCapacity)
    {
        std::unique_ptr<uint8_t[]> grown(new uint8_t[iCapacity]);
        if (fPosition != 0)
            std::memcpy(grown.get(), fOut.get(), fPosition);
        fOut = std::move(grown);
        fCapacity = iCapacity;
        fLimit = iCapacity - kOutputMargin;
    }

    /// Drops the output before iKeepFrom from the front of the buffer, but
    /// never the history a back-reference may reach: once anything is
    /// dropped the position stays at kHistory or beyond.
    /// Returns the bytes dropped.
    size_t slide(size_t iKeepFrom)
    {
        const size_t from = std::min(iKeepFrom, fPosition > kHistory ? fPosition - kHistory : 0);
        std::memmove(fOut.get(), fOut.get() + from, fPosition - from);
        fPosition -= from;
        fBase += from;
        return from;
    }

    /// Inflates up to the pause mark, the end of the stream or the cap.
    /// kImageErrorNone or the first error.
    eImageError resume()
    {
        for (;;)
        {
            if (fState == eState::kBetweenBlocks)
            {
                if (fLast || fFull)
                {
                    fEnded = true;
                    return kImageErrorNone;
                }
                fIn.topUp(fBit >> 3);
                if (const eImageError error = startBlock())
                    return error;
            }
            const eImageError error = fState == eState::kStored ? inflateStoredBlock() : inflateHuffmanBlock();
            if (error != 0)
                return error;
            if (fState != eState::kBetweenBlocks)
                return kImageErrorNone;
        }
    }

    bool ended() const { return fEnded; }
    bool paused() const { return fPosition >= fLimit; }
    uint8_t* output() const { return fOut.get(); }
    std::unique_ptr<uint8_t[]> takeOutput() { return std::move(fOut); }
    size_t position() const { return fPosition; }
    size_t capacity() const { return fCapacity; }
    size_t total() const { return fBase + fPosition; }

private:
    enum class eState
    {
        kBetweenBlocks,
        kStored,
        kHuffman
    };

    int64_t bitsLeft() const { return int64_t(fIn.size()) * 8 - int64_t(fBit); }

    // The next 57 or more bits, least significant first; zeros past the end.
    // The stretch holds them: each step tops it up first.
    uint64_t peek() const
    {
        const size_t at = (fBit >> 3) - fIn.start();
        const size_t held = fIn.end() - fIn.start();
        uint64_t word = 0;
        if (at + 8 <= held)
            std::memcpy(&word, fIn.bytes() + at, 8); // little-endian hosts only
        else
            for (size_t i = 0; at + i < held && i < 8; ++i)
                word |= uint64_t(fIn.bytes()[at + i]) << (8 * i);
        return word >> (fBit & 7);
    }

    uint32_t readBits(int iCount)
    {
        const auto value = static_cast<uint32_t>(peek() & ((uint64_t(1) << iCount) - 1));
        fBit += static_cast<size_t>(iCount);
        return value;
    }

    eImageError decodeSymbol(const sHuffman& iCode, uint32_t& oSymbol)
    {
        const int64_t available = bitsLeft();
        const uint64_t bits = peek();
        if (const uint16_t entry = iCode.fast[bits & ((1u << kFastBits) - 1)])
        {
            if ((entry & 15) > available)
                return kImageErrorCodeCut;
            fBit += entry & 15;
            oSymbol = entry >> 4;
            return kImageErrorNone;
        }
        int length = 0;
        if (const eImageError error = walkCode(iCode, bits, available, oSymbol, length))
            return error;
        fBit += static_cast<size_t>(length);
        return kImageErrorNone;
    }

    // How many of iCount more bytes the cap leaves; the decoder is full
    // when that is fewer or the cap is then reached. Decoding pauses before
    // the buffer's margin runs out, so the buffer holds them.
    size_t reserve(size_t iCount)
    {
        const size_t room = std::min(iCount, fMaxOut - total());
        if (room < iCount || total() + room == fMaxOut)
            fFull = true;
        return room;
    }

    eImageError startBlock()
    {
        if ((fBit >> 3) >= fIn.size())
            return kImageErrorBlockHeaderCut;
        fLast = readBits(1) != 0;
        const uint32_t type = readBits(2);
        if (type == 3)
            return kImageErrorBlockType;
        if (type == 0)
            return startStoredBlock();
        if (type == 1)
            buildFixedCodes();
        else if (const eImageError error = readDynamicCodes(fLiterals, fDistances))
            return error;
        fFixedBlock = type == 1;
        fState = eState::kHuffman;
        return kImageErrorNone;
    }

    eImageError startStoredBlock()
    {
        fBit = (fBit + 7) & ~size_t(7);
        size_t p = fBit >> 3;
        if (p + 4 > fIn.size())
            return kImageErrorBlockHeaderCut;
        const uint8_t* lengths = fIn.bytes() + (p - fIn.start());
        const uint32_t len = lengths[0] | uint32_t(lengths[1]) << 8;
        const uint32_t nlen = lengths[2] | uint32_t(lengths[3]) << 8;
        p += 4;
        if (len + nlen != 65535)
            return kImageErrorStoredLength;
        if (p + len > fIn.size())
            return kImageErrorStoredDataCut;
        fBit = p * 8;
        fStoredLeft = len;
        fState = eState::kStored;
        // An empty block at the cap ends the stream as a copy would.
        if (len == 0)
            reserve(0);
        return kImageErrorNone;
    }

    // The stored bytes, as far as the buffer's room allows before a pause,
    // a stretch of input at a time.
    eImageError inflateStoredBlock()
    {
        while (fStoredLeft != 0 && !fFull)
        {
            if (paused())
                return kImageErrorNone;
            fIn.topUp(fBit >> 3);
            const size_t held = fIn.end() - (fBit >> 3);
            // Only pieces ending before the length they gave leave none.
            if (held == 0)
                return kImageErrorStoredDataCut;
            const size_t piece = std::min({fStoredLeft, fCapacity - fPosition, held});
            const size_t room = reserve(piece);
            if (room != 0)
                std::memcpy(fOut.get() + fPosition, fIn.bytes() + ((fBit >> 3) - fIn.start()), room);
            fPosition += room;
            fBit += piece * 8;
            fStoredLeft -= piece;
        }
        return endBlock();
    }

    eImageError readDynamicCodes(sHuffman& oLiterals, sHuffman& oDistances)
    {
        if ((fBit >> 3) + 2 >= fIn.size())
            return kImageErrorDynamicHeaderCut;
        const uint32_t literalCount = readBits(5) + 257;
        const uint32_t distanceCount = readBits(5) + 1;
        const uint32_t lengthCodeCount = readBits(4) + 4;
        // Deflate has 286 literal/length symbols and 30 distance symbols;
        // zlib refuses a block that counts more.
        if (literalCount > 286 || distanceCount > 30)
            return kImageErrorTooManyCodes;
        uint8_t codeLengthLengths[19] = {};
        for (uint32_t i = 0; i < lengthCodeCount; ++i)
            codeLengthLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(readBits(3));
        sHuffman codeLengthCode;
        if (const eImageError error = buildHuffman(codeLengthCode, codeLengthLengths, 19, eCode::kCodeLengths))
            return error;
        uint8_t lengths[288 + 32] = {};
        const uint32_t total = literalCount + distanceCount;
        uint32_t i = 0;
        while (i < total)
        {
            uint32_t symbol = 0;
            if (const eImageError error = decodeSymbol(codeLengthCode, symbol))
                return error;
            if (symbol <= 15)
            {
                lengths[i++] = static_cast<uint8_t>(symbol);
                continue;
            }
            // The code-length code has symbols 0 to 18 only: 16, 17 or 18.
            if ((fBit >> 3) >= fIn.size())
                return kImageErrorRepeatCut;
            uint32_t repeat = 0;
            uint8_t value = 0;
            eImageError error = kImageErrorNone;
            if (symbol == 16)
            {
                // A repeat with nothing before it has nothing to repeat.
                if (i == 0)
                    return kImageErrorRepeatPastLengths;
                repeat = 3 + readBits(2);
                value = lengths[i - 1];
                error = kImageErrorRepeatPastLengths;
            }
            else if (symbol == 17)
            {
                repeat = 3 + readBits(3);
                error = kImageErrorZerosPastLengths;
            }
            else
            {
                repeat = 11 + readBits(7);
                error = kImageErrorLongZerosPastLengths;
            }
            if (i + repeat > total)
                return error;
            std::fill_n(lengths + i, repeat, value);
            i += repeat;
        }
        if (lengths[256] == 0)
            return kImageErrorNoEndCode;
        // Literal lengths and distance lengths are one sequence; a repeat may
        // cross from one into the other.
        if (const eImageError error = buildHuffman(oLiterals, lengths, static_cast<int>(literalCount), eCode::kSymbols))
            return error;
        return buildHuffman(oDistances, lengths + literalCount, static_cast<int>(distanceCount), eCode::kSymbols);
    }

    // Symbols until the end of the block, the cap or the pause mark: the
    // fast loop while it can, one by one where it cannot.
    eImageError inflateHuffmanBlock()
    {
        const sHuffman& literals = fFixedBlock ? fFixedLiterals : fLiterals;
        const sHuffman& distances = fFixedBlock ? fFixedDistances : fDistances;
        for (;;)
        {
            if (paused())
                return kImageErrorNone;
            fIn.topUp(fBit >> 3);
            bool end = false;
            if (fPath == eInflatePath::kFast)
            {
                if (const eImageError error = inflateFast(literals, distances, end))
                    return error;
                if (end)
                    return endBlock();
                if (paused())
                    return kImageErrorNone;
                fIn.topUp(fBit >> 3);
            }
            if (const eImageError error = inflateOneSymbol(literals, distances, end))
                return error;
            if (end || fFull)
                return endBlock();
        }
    }

    eImageError endBlock()
    {
        fState = eState::kBetweenBlocks;
        return kImageErrorNone;
    }

    // One literal, match or end of block with every bound checked.
    eImageError inflateOneSymbol(const sHuffman& iLiterals, const sHuffman& iDistances, bool& oEnd)
    {
        uint32_t symbol = 0;
        if (const eImageError error = decodeSymbol(iLiterals, symbol))
            return error;
        if (symbol <= 255)
        {
            if (reserve(1) != 0)
                fOut[fPosition++] = static_cast<uint8_t>(symbol);
            return kImageErrorNone;
        }
        if (symbol == 256)
        {
            oEnd = true;
            return kImageErrorNone;
        }
        if (symbol > 285)
            return kImageErrorLengthSymbol;
        if ((fBit >> 3) >= fIn.size())
            return kImageErrorExtraBitsCut;
        const uint32_t length = kLengthBase[symbol - 257] + readBits(kLengthExtra[symbol - 257]);
        uint32_t distanceSymbol = 0;
        if (const eImageError error = decodeSymbol(iDistances, distanceSymbol))
            return error;
        if (distanceSymbol > 29)
            return kImageErrorDistanceSymbol;
        if ((fBit >> 3) >= fIn.size())
            return kImageErrorExtraBitsCut;
        const uint32_t distance = kDistanceBase[distanceSymbol] + readBits(kDistanceExtra[distanceSymbol]);
        if (distance > total())
            return kImageErrorDistanceBeforeStart;
        const size_t count = reserve(length);
        uint8_t* out = fOut.get() + fPosition;
        const uint8_t* from = out - distance;
        // Byte by byte: an overlapping copy repeats the last distance bytes.
        for (size_t k = 0; k < count; ++k)
            out[k] = from[k];
        fPosition += count;
        return kImageErrorNone;
    }

    // Symbols by the stages of cFastLoop while a whole match fits in the
    // input left, before the pause mark and below the cap. Stops at the end
    // of the block (oEnd), at an error (the one-by-one path's number) or
    // when a margin runs short, for the one-by-one path to go on.
    eImageError inflateFast(const sHuffman& iLiterals, const sHuffman& iDistances, bool& oEnd)
    {
        const size_t capLeft = fMaxOut - fBase;
        const size_t held = fIn.end() - fIn.start();
        if (held < kFastInputMargin || capLeft < kOutputMargin)
            return kImageErrorNone;
        const size_t lastByte = held - kFastInputMargin;
        const size_t lastPosition = std::min(fLimit - 1, capLeft - kOutputMargin);
        const size_t bit = fBit - fIn.start() * 8;
        if ((bit >> 3) > lastByte || fPosition > lastPosition)
            return kImageErrorNone;
        cFastLoop loop(fIn.bytes(), bit, fOut.get(), fPosition);
        eImageError error = kImageErrorNone;
        while (loop.hasRoom(lastByte, lastPosition))
        {
            loop.topUp();
            const uint16_t entry = loop.tableEntry(iLiterals);
            if (isTableLiteral(entry))
            {
                loop.takeTableLiterals(iLiterals, entry);
                continue;
            }
            uint32_t symbol = 0;
            if ((error = loop.takeSymbol(iLiterals, entry, symbol)) != kImageErrorNone)
                break;
            if (symbol <= 255)
                loop.putLiteral(symbol);
            else if (symbol == 256)
            {
                oEnd = true;
                break;
            }
            else if ((error = symbol <= 285 ? loop.takeMatch(iDistances, symbol) : kImageErrorLengthSymbol) != kImageErrorNone)
                break;
        }
        fBit = fIn.start() * 8 + loop.bitPosition();
        fPosition = loop.position();
        return error;
    }

    void buildFixedCodes()
    {
        if (fFixedBuilt)
            return;
        uint8_t lengths[288];
        std::fill_n(lengths, 144, uint8_t(8));
        std::fill_n(lengths + 144, 112, uint8_t(9));
        std::fill_n(lengths + 256, 24, uint8_t(7));
        std::fill_n(lengths + 280, 8, uint8_t(8));
        buildHuffman(fFixedLiterals, lengths, 288, eCode::kSymbols);
        uint8_t distanceLengths[32];
        std::fill_n(distanceLengths, 32, uint8_t(5));
        buildHuffman(fFixedDistances, distanceLengths, 32, eCode::kSymbols);
        fFixedBuilt = true;
    }

    cInputStretch fIn;
    size_t fMaxOut;
    eInflatePath fPath;
    std::unique_ptr<uint8_t[]> fOut;
    size_t fCapacity = 0;
    size_t fLimit = 0;
    size_t fPosition = 0;
    // Output dropped from the front of the buffer before fOut[0].
    size_t fBase = 0;
    size_t fBit = 0;
    eState fState = eState::kBetweenBlocks;
    size_t fStoredLeft = 0;
    bool fFixedBlock = false;
    bool fLast = false;
    bool fFull = false;
    bool fEnded = false;
    bool fFixedBuilt = false;
    sHuffman fLiterals, fDistances, fFixedLiterals, fFixedDistances;
};

namespace {

eImageError inflateWith(eInflatePath iPath, sInflatedBytes& oOut, iInflateInput& ioInput, size_t iMaxOut)
{
    oOut = sInflatedBytes{};
    InflateDetail::cInflater inflater(ioInput, iMaxOut, iPath);
    if (const eImageError error = inflater.readHeader())
        return error;
    if (inflater.ended())
        return kImageErrorNone;
    // Sized once to all the stream can give; it grows only if that bound
    // were ever wrong.
    inflater.makeRoom(inflater.mostOutput() + kOutputMargin);
    for (;;)
    {
        if (const eImageError error = inflater.resume())
            return error;
        if (inflater.ended())
            break;
        inflater.makeRoom(inflater.capacity() * 2);
    }
    oOut.size = inflater.position();
    oOut.bytes = inflater.takeOutput();
    return kImageErrorNone;
}

} // namespace

cInflateBytes::cInflateBytes(const uint8_t* iData, size_t iSize) : fData(iData), fSize(iData != nullptr ? iSize : 0) {}

size_t cInflateBytes::size() const { return fSize; }

bool cInflateBytes::next(const uint8_t*& oData, size_t& oSize)
{
    if (fGiven)
        return false;
    fGiven = true;
    oData = fData;
    oSize = fSize;
    return true;
}

cInflateWindow::cInflateWindow(iInflateInput& ioInput, size_t iMaxOut, size_t iLongestRead)
    : fInflater(std::make_unique<InflateDetail::cInflater>(ioInput, iMaxOut, eInflatePath::kFast))
{
    fError = fInflater->readHeader();
    if (fError == kImageErrorNone && !fInflater->ended())
    {
        const size_t stretch = std::max(kLeastStretch, 2 * iLongestRead);
        fInflater->makeRoom(std::min(kHistory + stretch, fInflater->mostOutput()) + kOutputMargin);
    }
}

cInflateWindow::~cInflateWindow() = default;

eImageError cInflateWindow::fill(size_t iCount)
{
    while (fError == kImageErrorNone && readable() < iCount && !fInflater->ended())
    {
        if (fInflater->paused())
        {
            fRead -= fInflater->slide(fRead);
            // Only a read longer than the window was made for leaves no room.
            if (fInflater->paused())
                fInflater->makeRoom(fInflater->capacity() * 2);
        }
        fError = fInflater->resume();
    }
    return fError;
}

const uint8_t* cInflateWindow::bytes() const { return fInflater->output() + fRead; }

size_t cInflateWindow::readable() const { return fError != kImageErrorNone ? 0 : fInflater->position() - fRead; }

void cInflateWindow::skip(size_t iCount) { fRead += iCount; }

eImageError cInflateWindow::drain()
{
    while (fError == kImageErrorNone && !fInflater->ended())
    {
        skip(readable());
        fill(1);
    }
    skip(readable());
    return fError;
}

size_t cInflateWindow::total() const { return fInflater->total(); }

size_t mostInflated(size_t iCompressedBytes)
{
    // A 258-byte match costs at least one bit of length code and one of
    // distance code, and codes never lie past the end (only extra bits are
    // read as zeros there); the slack is to spare.
    constexpr size_t kMostPerByte = 1032;
    constexpr size_t kSlack = 1024;
    return iCompressedBytes > (SIZE_MAX - kSlack) / kMostPerByte ? SIZE_MAX : iCompressedBytes * kMostPerByte + kSlack;
}

eImageError inflateZlib(sInflatedBytes& oOut, const uint8_t* iData, size_t iSize, size_t iMaxOut, eInflatePath iPath)
{
    cInflateBytes input(iData, iSize);
    return inflateWith(iPath, oOut, input, iMaxOut);
}
