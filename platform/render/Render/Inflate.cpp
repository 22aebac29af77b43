#include "Render/Inflate.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

constexpr int kMaxCodeBits = 15;
constexpr int kFastBits = 10;
constexpr uint32_t kErrorDistanceBeforeStart = 93;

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

// 0, or 55 when the lengths ask for more codes than a tree holds.
uint32_t buildHuffman(sHuffman& oCode, const uint8_t* iLengths, int iCount)
{
    oCode = sHuffman{};
    for (int s = 0; s < iCount; ++s)
        ++oCode.counts[iLengths[s]];
    oCode.counts[0] = 0;
    int left = 1;
    for (int len = 1; len <= kMaxCodeBits; ++len)
    {
        left = left * 2 - oCode.counts[len];
        if (left < 0)
            return 55;
    }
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
    return 0;
}

// Walks a code longer than the table from the root, bit by bit, over the
// next bits (least significant first) of which iAvailable are data: 0 with
// the symbol and the code's length, 10 when the data ends inside the code, 11
// for a code outside the tree.
uint32_t walkCode(const sHuffman& iCode, uint64_t iBits, int64_t iAvailable, uint32_t& oSymbol, int& oLength)
{
    int code = 0;
    int first = 0;
    int index = 0;
    for (int len = 1; len <= kMaxCodeBits; ++len)
    {
        if (len > iAvailable)
            return 10;
        code |= static_cast<int>((iBits >> (len - 1)) & 1);
        const int count = iCode.counts[len];
        if (code - first < count)
        {
            oLength = len;
            oSymbol = iCode.symbols[index + code - first];
            return 0;
        }
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return 11;
}

// The longest a deflate stream inflates to per byte: a 258-byte match costs
// at least one bit of length code and one of distance code.
constexpr size_t kMostOutputPerByte = 1032;
// Room the fast loop keeps at the end of the output: one longest match and
// the eight bytes its last word may write beyond it.
constexpr size_t kFastOutputMargin = 258 + 8;
// Input the fast loop keeps at the end: one 8-byte load at the bit position
// holds a whole length code, its extra bits, a distance code and its extra
// bits (at most 48 bits) after the up to 7 bits of the position in the byte.
constexpr size_t kFastInputMargin = 8;

class cInflater
{
public:
    cInflater(sInflatedBytes& oOut, const uint8_t* iData, size_t iSize, size_t iMaxOut, bool iFast)
        : fOut(oOut), fData(iData), fSize(iSize), fMaxOut(iMaxOut), fFast(iFast)
    {
    }

    uint32_t run(size_t iBitPosition)
    {
        fBit = iBitPosition;
        const size_t most = fSize > (SIZE_MAX - 1024) / kMostOutputPerByte ? SIZE_MAX : fSize * kMostOutputPerByte + 1024;
        fCapacity = std::min(fMaxOut, most);
        fOut.bytes.reset(new uint8_t[fCapacity]);
        fOut.size = 0;
        bool last = false;
        while (!last && !fFull)
        {
            if ((fBit >> 3) >= fSize)
                return 52;
            last = readBits(1) != 0;
            const uint32_t type = readBits(2);
            uint32_t error = 0;
            if (type == 3)
                return 20;
            if (type == 0)
                error = inflateStoredBlock();
            else
                error = inflateHuffmanBlock(type);
            if (error != 0)
                return error;
        }
        fOut.size = fPosition;
        return 0;
    }

private:
    int64_t bitsLeft() const { return int64_t(fSize) * 8 - int64_t(fBit); }

    // The next 57 or more bits, least significant first; zeros past the end.
    uint64_t peek() const
    {
        const size_t byte = fBit >> 3;
        uint64_t word = 0;
        if (byte + 8 <= fSize)
            std::memcpy(&word, fData + byte, 8); // little-endian hosts only
        else
            for (size_t i = 0; byte + i < fSize && i < 8; ++i)
                word |= uint64_t(fData[byte + i]) << (8 * i);
        return word >> (fBit & 7);
    }

    uint32_t readBits(int iCount)
    {
        const auto value = static_cast<uint32_t>(peek() & ((uint64_t(1) << iCount) - 1));
        fBit += static_cast<size_t>(iCount);
        return value;
    }

    uint32_t decodeSymbol(const sHuffman& iCode, uint32_t& oSymbol)
    {
        const int64_t available = bitsLeft();
        const uint64_t bits = peek();
        if (const uint16_t entry = iCode.fast[bits & ((1u << kFastBits) - 1)])
        {
            if ((entry & 15) > available)
                return 10;
            fBit += entry & 15;
            oSymbol = entry >> 4;
            return 0;
        }
        int length = 0;
        if (const uint32_t error = walkCode(iCode, bits, available, oSymbol, length))
            return error;
        fBit += static_cast<size_t>(length);
        return 0;
    }

    // Room for n more bytes up to the cap; false (and the decoder full) when
    // the cap leaves less. The buffer holds all a stream can give, so it
    // grows only if that bound were ever wrong.
    size_t reserve(size_t iCount)
    {
        const size_t room = std::min(iCount, fMaxOut - fPosition);
        if (fPosition + room > fCapacity)
        {
            const size_t capacity = std::min(fMaxOut, std::max(fPosition + room, fCapacity * 2 + 1024));
            std::unique_ptr<uint8_t[]> grown(new uint8_t[capacity]);
            std::memcpy(grown.get(), fOut.bytes.get(), fPosition);
            fOut.bytes = std::move(grown);
            fCapacity = capacity;
        }
        if (room < iCount || fPosition + room == fMaxOut)
            fFull = true;
        return room;
    }

    uint32_t inflateStoredBlock()
    {
        fBit = (fBit + 7) & ~size_t(7);
        size_t p = fBit >> 3;
        if (p + 4 > fSize)
            return 52;
        const uint32_t len = fData[p] | uint32_t(fData[p + 1]) << 8;
        const uint32_t nlen = fData[p + 2] | uint32_t(fData[p + 3]) << 8;
        p += 4;
        if (len + nlen != 65535)
            return 21;
        if (p + len > fSize)
            return 23;
        const size_t room = reserve(len);
        if (room != 0)
            std::memcpy(fOut.bytes.get() + fPosition, fData + p, room);
        fPosition += room;
        fBit = (p + len) * 8;
        return 0;
    }

    uint32_t readDynamicCodes(sHuffman& oLiterals, sHuffman& oDistances)
    {
        if ((fBit >> 3) + 2 >= fSize)
            return 49;
        const uint32_t literalCount = readBits(5) + 257;
        const uint32_t distanceCount = readBits(5) + 1;
        const uint32_t lengthCodeCount = readBits(4) + 4;
        uint8_t codeLengthLengths[19] = {};
        for (uint32_t i = 0; i < lengthCodeCount; ++i)
            codeLengthLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(readBits(3));
        sHuffman codeLengthCode;
        if (const uint32_t error = buildHuffman(codeLengthCode, codeLengthLengths, 19))
            return error;
        uint8_t lengths[288 + 32] = {};
        const uint32_t total = literalCount + distanceCount;
        uint32_t i = 0;
        while (i < total)
        {
            uint32_t symbol = 0;
            if (const uint32_t error = decodeSymbol(codeLengthCode, symbol))
                return error;
            if (symbol <= 15)
            {
                lengths[i++] = static_cast<uint8_t>(symbol);
                continue;
            }
            if (symbol > 18)
                return 16;
            if ((fBit >> 3) >= fSize)
                return 50;
            uint32_t repeat = 0;
            uint8_t value = 0;
            uint32_t error = 0;
            if (symbol == 16)
            {
                // A repeat with nothing before it has nothing to repeat.
                if (i == 0)
                    return 13;
                repeat = 3 + readBits(2);
                value = lengths[i - 1];
                error = 13;
            }
            else if (symbol == 17)
            {
                repeat = 3 + readBits(3);
                error = 14;
            }
            else
            {
                repeat = 11 + readBits(7);
                error = 15;
            }
            if (i + repeat > total)
                return error;
            std::fill_n(lengths + i, repeat, value);
            i += repeat;
        }
        if (lengths[256] == 0)
            return 64;
        // Literal lengths and distance lengths are one sequence; a repeat may
        // cross from one into the other.
        if (const uint32_t error = buildHuffman(oLiterals, lengths, static_cast<int>(literalCount)))
            return error;
        return buildHuffman(oDistances, lengths + literalCount, static_cast<int>(distanceCount));
    }

    uint32_t inflateHuffmanBlock(uint32_t iType)
    {
        if (iType == 1)
            buildFixedCodes();
        else if (const uint32_t error = readDynamicCodes(fLiterals, fDistances))
            return error;
        const sHuffman& literals = iType == 1 ? fFixedLiterals : fLiterals;
        const sHuffman& distances = iType == 1 ? fFixedDistances : fDistances;
        for (;;)
        {
            if (fFast)
            {
                bool end = false;
                if (const uint32_t error = inflateFast(literals, distances, end))
                    return error;
                if (end)
                    return 0;
            }
            uint32_t symbol = 0;
            if (const uint32_t error = decodeSymbol(literals, symbol))
                return error;
            if (symbol <= 255)
            {
                if (reserve(1) == 0)
                    return 0;
                fOut.bytes[fPosition++] = static_cast<uint8_t>(symbol);
                if (fFull)
                    return 0;
                continue;
            }
            if (symbol == 256)
                return 0;
            if (symbol > 285)
                continue;
            if ((fBit >> 3) >= fSize)
                return 51;
            const uint32_t length = kLengthBase[symbol - 257] + readBits(kLengthExtra[symbol - 257]);
            uint32_t distanceSymbol = 0;
            if (const uint32_t error = decodeSymbol(distances, distanceSymbol))
                return error;
            if (distanceSymbol > 29)
                return 18;
            if ((fBit >> 3) >= fSize)
                return 51;
            const uint32_t distance = kDistanceBase[distanceSymbol] + readBits(kDistanceExtra[distanceSymbol]);
            if (distance > fPosition)
                return kErrorDistanceBeforeStart;
            const size_t count = reserve(length);
            uint8_t* out = fOut.bytes.get() + fPosition;
            const uint8_t* from = out - distance;
            // Byte by byte: an overlapping copy repeats the last distance bytes.
            for (size_t k = 0; k < count; ++k)
                out[k] = from[k];
            fPosition += count;
            if (fFull)
                return 0;
        }
    }

    // Decodes symbols while a whole match fits in the input left and in the
    // output room, so no symbol can meet the end of either: the checks of
    // the one-by-one path that cannot fail here are left out. Stops at the
    // end of the block (oEnd), at an error (the one-by-one path's number) or
    // when a margin runs short, for the one-by-one path to go on.
    //
    // The next bits wait in a register, topped up to 56 or more by one
    // 8-byte load without a branch, so a symbol's look-up waits only on the
    // last one's length; after a top-up, a length code with its distance
    // (at most 48 bits) or up to three literals (kFastBits each at most) are
    // decoded before the next top-up.
    uint32_t inflateFast(const sHuffman& iLiterals, const sHuffman& iDistances, bool& oEnd)
    {
        if (fSize < kFastInputMargin || fCapacity < kFastOutputMargin)
            return 0;
        const size_t lastByte = fSize - kFastInputMargin;
        const size_t lastPosition = fCapacity - kFastOutputMargin;
        constexpr uint64_t kFastMask = (1u << kFastBits) - 1;
        const uint8_t* const data = fData;
        uint8_t* const out = fOut.bytes.get();
        // The input from fBit on: held bits in the register (the bits above
        // them are those of the next byte, as the next top-up puts them),
        // then the bytes from next on.
        size_t next = fBit >> 3;
        uint64_t bits = 0;
        int held = 0;
        auto topUp = [&] {
            // Whole bytes only, so next stays a byte index.
            uint64_t word = 0;
            std::memcpy(&word, data + next, 8); // little-endian hosts only
            bits |= word << held;
            next += size_t(63 - held) >> 3;
            held |= 56;
        };
        auto consume = [&](int iCount) {
            bits >>= iCount;
            held -= iCount;
        };
        size_t position = fPosition;
        // A literal of the table, or up to two more after it while the next
        // ones are literals of the table too (kFastBits each at most).
        auto takeTableLiterals = [&](uint16_t iEntry) {
            out[position++] = static_cast<uint8_t>(iEntry >> 4);
            consume(iEntry & 15);
            for (int more = 0; more < 2; ++more)
            {
                iEntry = iLiterals.fast[bits & kFastMask];
                if (iEntry == 0 || (iEntry >> 4) > 255)
                    return;
                out[position++] = static_cast<uint8_t>(iEntry >> 4);
                consume(iEntry & 15);
            }
        };
        // The next symbol of iCode and its length in bits, from its table
        // entry or, when the table has none, by walking the code; nothing
        // consumed. 0 or the error.
        auto lookUpSymbol = [&](const sHuffman& iCode, uint16_t iEntry, uint32_t& oSymbol, int& oLength) -> uint32_t {
            if (iEntry == 0)
                return walkCode(iCode, bits, 64, oSymbol, oLength);
            oSymbol = iEntry >> 4;
            oLength = iEntry & 15;
            return 0;
        };
        // The match a length symbol starts: its extra bits, its distance
        // and the copy. 0 or the error.
        auto takeMatch = [&](uint32_t iLengthSymbol) -> uint32_t {
            const int lengthExtra = kLengthExtra[iLengthSymbol - 257];
            const size_t count =
                kLengthBase[iLengthSymbol - 257] + static_cast<uint32_t>(bits & ((1u << lengthExtra) - 1));
            consume(lengthExtra);
            uint32_t symbol = 0;
            int length = 0;
            if (const uint32_t error = lookUpSymbol(iDistances, iDistances.fast[bits & kFastMask], symbol, length))
                return error;
            if (symbol > 29)
                return 18;
            consume(length);
            const int distanceExtra = kDistanceExtra[symbol];
            const size_t distance = kDistanceBase[symbol] + static_cast<uint32_t>(bits & ((1u << distanceExtra) - 1));
            consume(distanceExtra);
            if (distance > position)
                return kErrorDistanceBeforeStart;
            copyMatch(out + position, distance, count);
            position += count;
            return 0;
        };
        if (next > lastByte || fPosition > lastPosition)
            return 0;
        topUp();
        consume(int(fBit & 7));
        uint32_t error = 0;
        while (next <= lastByte && position <= lastPosition)
        {
            topUp();
            const uint16_t entry = iLiterals.fast[bits & kFastMask];
            if (entry != 0 && (entry >> 4) <= 255)
            {
                takeTableLiterals(entry);
                continue;
            }
            uint32_t symbol = 0;
            int length = 0;
            if ((error = lookUpSymbol(iLiterals, entry, symbol, length)) != 0)
                break;
            consume(length);
            if (symbol <= 255)
                out[position++] = static_cast<uint8_t>(symbol);
            else if (symbol == 256)
            {
                oEnd = true;
                break;
            }
            else if (symbol <= 285 && (error = takeMatch(symbol)) != 0)
                break;
        }
        fBit = next * 8 - size_t(held);
        fPosition = position;
        return error;
    }

    // Copies a match of iCount bytes from iDistance back, in 8-byte words;
    // may write up to 7 bytes beyond. A match closer than 8 bytes repeats
    // its first iDistance bytes, so it is also a match from the nearest
    // multiple of iDistance at 8 or more: after that many bytes one by one,
    // words can be copied from there.
    static void copyMatch(uint8_t* oOut, size_t iDistance, size_t iCount)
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

    void buildFixedCodes()
    {
        if (fFixedBuilt)
            return;
        uint8_t lengths[288];
        std::fill_n(lengths, 144, uint8_t(8));
        std::fill_n(lengths + 144, 112, uint8_t(9));
        std::fill_n(lengths + 256, 24, uint8_t(7));
        std::fill_n(lengths + 280, 8, uint8_t(8));
        buildHuffman(fFixedLiterals, lengths, 288);
        uint8_t distanceLengths[32];
        std::fill_n(distanceLengths, 32, uint8_t(5));
        buildHuffman(fFixedDistances, distanceLengths, 32);
        fFixedBuilt = true;
    }

    sInflatedBytes& fOut;
    const uint8_t* fData;
    size_t fSize;
    size_t fMaxOut;
    bool fFast;
    size_t fCapacity = 0;
    size_t fBit = 0;
    size_t fPosition = 0;
    bool fFull = false;
    bool fFixedBuilt = false;
    sHuffman fLiterals, fDistances, fFixedLiterals, fFixedDistances;
};

} // namespace

namespace {

uint32_t inflateWith(bool iFast, sInflatedBytes& oOut, const uint8_t* iData, size_t iSize, size_t iMaxOut)
{
    oOut = sInflatedBytes{};
    if (iSize < 2 || iData == nullptr)
        return 53;
    if ((iData[0] * 256u + iData[1]) % 31 != 0)
        return 24;
    if ((iData[0] & 15) != 8 || (iData[0] >> 4) > 7)
        return 25;
    if (iData[1] & 0x20)
        return 26;
    if (iMaxOut == 0)
        return 0;
    cInflater inflater(oOut, iData, iSize, iMaxOut, iFast);
    const uint32_t error = inflater.run(16);
    if (error != 0)
        oOut = sInflatedBytes{};
    return error;
}

} // namespace

uint32_t inflateZlib(sInflatedBytes& oOut, const uint8_t* iData, size_t iSize, size_t iMaxOut)
{
    return inflateWith(true, oOut, iData, iSize, iMaxOut);
}

uint32_t InflateDetail::inflateZlibOneByOne(sInflatedBytes& oOut, const uint8_t* iData, size_t iSize, size_t iMaxOut)
{
    return inflateWith(false, oOut, iData, iSize, iMaxOut);
}
