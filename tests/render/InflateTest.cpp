// The inflate's fast loop against its one-symbol-at-a-time path: the same
// bytes and the same error number for streams of the system zlib (every
// level and strategy), then for those streams cut short, with bytes
// changed and under caps below, at and above their size; the window read
// in pieces, and fed the stream in pieces, against the whole stream; length
// symbols no length has; the code sets zlib refuses.
#include "Render/Inflate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

namespace {

uint32_t nextRandom(uint32_t& ioSeed)
{
    // The low bits of this generator repeat quickly; the lowest simply alternates, as multiplier
    // and increment are both odd. Callers take the result % 2 or % 8, so the low eight bits are
    // shifted away first.
    ioSeed = ioSeed * 1664525u + 1013904223u;
    return ioSeed >> 8;
}

// Inputs of the kinds a PNG holds: noise, short repeats (pixels), long runs,
// rows alike but for a little noise, and a stream of a few symbols only.
std::vector<uint8_t> sampleData(int iKind, size_t iSize)
{
    std::vector<uint8_t> data(iSize);
    uint32_t seed = 17u + uint32_t(iKind);
    for (size_t i = 0; i < iSize; ++i)
    {
        switch (iKind)
        {
        case 0: data[i] = uint8_t(nextRandom(seed)); break;
        // Seven times in eight the byte four back is repeated, as with pixels of four bytes. The
        // test of i comes first because the opening four bytes have nothing to look back to.
        case 1: data[i] = i >= 4 && nextRandom(seed) % 8 != 0 ? data[i - 4] : uint8_t(nextRandom(seed)); break;
        // Runs of 700 bytes are longer than 258, the longest match deflate has, so a run takes
        // several matches.
        case 2: data[i] = uint8_t(i / 700); break;
        case 3: data[i] = uint8_t((i % 333) + (nextRandom(seed) % 16 == 0 ? nextRandom(seed) % 5 : 0)); break;
        case 4: data[i] = uint8_t("ab"[nextRandom(seed) % 2]); break;
        default: data[i] = uint8_t(i >= 3 && nextRandom(seed) % 3 != 0 ? data[i - 1 - nextRandom(seed) % 7] : i); break;
        }
    }
    return data;
}

// The data as the system zlib compresses it; with iFlushEvery, a block ends
// (a sync flush) after every so many bytes of it.
std::vector<uint8_t> compressed(const std::vector<uint8_t>& iData, int iLevel, int iStrategy, size_t iFlushEvery = 0)
{
    // The zeroed structure makes zlib use its own allocator. The 15 below asks for a 32 KB window
    // with a zlib header and trailer around the deflate data.
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, iLevel, Z_DEFLATED, 15, 8, iStrategy), Z_OK);
    const size_t flushes = iFlushEvery == 0 ? 0 : iData.size() / iFlushEvery;
    // deflateBound reckons with a single finishing call, so each sync flush gets 64 bytes more.
    // With too little room deflate would stop early and the checks on its result would fail.
    std::vector<uint8_t> out(deflateBound(&stream, uLong(iData.size())) + 64 + flushes * 64);
    stream.next_in = const_cast<Bytef*>(iData.data());
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    // deflate moves next_in along itself, so only avail_in is set anew. 120000 bytes flushed every
    // 200 make 600 flushes and leave no input for the finishing call, which then just ends the
    // stream.
    for (size_t i = 0; i < flushes; ++i)
    {
        stream.avail_in = uInt(iFlushEvery);
        EXPECT_EQ(deflate(&stream, Z_SYNC_FLUSH), Z_OK);
    }
    stream.avail_in = uInt(iData.size() - flushes * iFlushEvery);
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

struct sResult
{
    eImageError error = kImageErrorNone;
    std::vector<uint8_t> bytes;
};

sResult inflated(bool iFast, const std::vector<uint8_t>& iStream, size_t iCap)
{
    sInflatedBytes out;
    sResult result;
    result.error = inflateZlib(out, iStream.data(), iStream.size(), iCap,
                               iFast ? eInflatePath::kFast : eInflatePath::kOneByOne);
    // Bytes are kept whatever the error says, since sameBothWays also compares what came out
    // before a failure. With size 0 the buffer is not touched.
    if (out.size != 0)
        result.bytes.assign(out.bytes.get(), out.bytes.get() + out.size);
    return result;
}

::testing::AssertionResult sameBothWays(const std::vector<uint8_t>& iStream, size_t iCap)
{
    const sResult fast = inflated(true, iStream, iCap);
    const sResult reference = inflated(false, iStream, iCap);
    if (fast.error != reference.error)
        return ::testing::AssertionFailure() << "error " << fast.error << ", one by one " << reference.error;
    if (fast.bytes != reference.bytes)
        return ::testing::AssertionFailure() << "bytes differ (" << fast.bytes.size() << " and "
                                             << reference.bytes.size() << ")";
    return ::testing::AssertionSuccess();
}

struct sStreamCase
{
    const char* fName;
    int fKind;
    size_t fSize;
    int fLevel;
    int fStrategy;
    size_t fFlushEvery = 0;
};

// fKind picks the case in sampleData, and fFlushEvery is left out where no flush is wanted. A
// stored block's length stops at 65535, so 70000 bytes at level 0 need more than one block. Five
// tests walk this table, and a new row runs in all of them.
const sStreamCase sStreamCases[] = {
    {"noise, level 6", 0, 70000, 6, Z_DEFAULT_STRATEGY},
    {"noise, stored", 0, 70000, 0, Z_DEFAULT_STRATEGY},
    {"noise, stored, beyond a window", 0, 300000, 0, Z_DEFAULT_STRATEGY},
    {"pixel repeats, level 1", 1, 150000, 1, Z_DEFAULT_STRATEGY},
    {"pixel repeats, level 9", 1, 150000, 9, Z_DEFAULT_STRATEGY},
    {"long runs, level 6", 2, 200000, 6, Z_DEFAULT_STRATEGY},
    {"pixel repeats, level 6, beyond a window", 1, 500000, 6, Z_DEFAULT_STRATEGY},
    {"long runs, RLE", 2, 200000, 6, Z_RLE},
    {"noisy rows, fixed codes", 3, 120000, 6, Z_FIXED},
    {"noisy rows, Huffman only", 3, 120000, 6, Z_HUFFMAN_ONLY},
    {"two symbols, level 6", 4, 50000, 6, Z_DEFAULT_STRATEGY},
    {"near repeats, filtered", 5, 90000, 6, Z_FILTERED},
    {"near repeats, a block every 200 bytes", 5, 120000, 6, Z_DEFAULT_STRATEGY, 200},
    {"noisy rows, a block every 1000 bytes", 3, 300000, 6, Z_DEFAULT_STRATEGY, 1000},
    {"tiny, level 6", 5, 5, 6, Z_DEFAULT_STRATEGY},
    {"empty, level 6", 0, 0, 6, Z_DEFAULT_STRATEGY},
};

TEST(Inflate, ZlibStreamsInflateToTheirDataBothWays)
{
    for (const sStreamCase& c : sStreamCases)
    {
        SCOPED_TRACE(c.fName);
        const std::vector<uint8_t> data = sampleData(c.fKind, c.fSize);
        const std::vector<uint8_t> stream = compressed(data, c.fLevel, c.fStrategy, c.fFlushEvery);
        for (const bool fast : {true, false})
        {
            const sResult result = inflated(fast, stream, data.size() + 100);
            EXPECT_EQ(result.error, kImageErrorNone);
            EXPECT_TRUE(result.bytes == data) << (fast ? "fast" : "one by one");
        }
    }
}

TEST(Inflate, CapsStopBothWaysAtTheSameByte)
{
    for (const sStreamCase& c : sStreamCases)
    {
        SCOPED_TRACE(c.fName);
        const std::vector<uint8_t> data = sampleData(c.fKind, c.fSize);
        const std::vector<uint8_t> stream = compressed(data, c.fLevel, c.fStrategy, c.fFlushEvery);
        // 258 is deflate's longest match, and the caps around the data's own size catch a stop one
        // byte off. SIZE_MAX leaves no room to add to the cap without wrapping. For the empty
        // case, half the size and the size are both a cap of 0.
        for (const size_t cap : {size_t(1), size_t(7), size_t(258), size_t(1000), data.size() / 2, data.size(),
                                 data.size() + 1, size_t(SIZE_MAX)})
        {
            SCOPED_TRACE(cap);
            EXPECT_TRUE(sameBothWays(stream, cap));
        }
    }
}

TEST(Inflate, CutAndDamagedStreamsGiveTheSameBytesAndErrorsBothWays)
{
    // One seed runs through all cases, so a row added to the middle of the table changes the
    // damage done to the rows after it.
    uint32_t seed = 99;
    for (const sStreamCase& c : sStreamCases)
    {
        SCOPED_TRACE(c.fName);
        const std::vector<uint8_t> data = sampleData(c.fKind, c.fSize);
        const std::vector<uint8_t> stream = compressed(data, c.fLevel, c.fStrategy, c.fFlushEvery);
        for (int cut = 1; cut <= 24; ++cut)
        {
            // The cuts spread over the stream, with cut % 3 shifting them off even steps. The sum
            // can pass the end: an 8-byte stream at cut 23 gives 7 + 2 = 9, which the next line
            // brings back to 8.
            const size_t length = stream.size() * size_t(cut) / 25 + size_t(cut % 3);
            const std::vector<uint8_t> part(stream.begin(), stream.begin() + std::min(length, stream.size()));
            SCOPED_TRACE("cut at " + std::to_string(part.size()));
            EXPECT_TRUE(sameBothWays(part, data.size()));
        }
        // Offsets start at 2 to spare the zlib header, so the damage reaches the blocks; a stream
        // of just 2 bytes would make the remainder below divide by zero. XOR with 1 to 255 alters
        // the byte it hits each time.
        for (int damage = 0; damage < 60 && stream.size() > 2; ++damage)
        {
            std::vector<uint8_t> broken = stream;
            const int changes = 1 + damage % 4;
            for (int k = 0; k < changes; ++k)
                broken[2 + nextRandom(seed) % (broken.size() - 2)] ^= uint8_t(1 + nextRandom(seed) % 255);
            SCOPED_TRACE("damage " + std::to_string(damage));
            // Damage can make the output longer than the data, so every other round allows 5000
            // bytes more and lets it run on.
            EXPECT_TRUE(sameBothWays(broken, data.size() + size_t(damage % 2) * 5000));
        }
    }
}

// A stream cut into pieces of the sizes given in turn (0 an empty piece).
class cPieces final : public iInflateInput
{
public:
    // The stream is held by reference and handed out without copying, so it must outlive the
    // object. The sizes must include one above 0, or next would give empty pieces without end.
    cPieces(const std::vector<uint8_t>& iStream, std::vector<size_t> iSizes) : fStream(iStream), fSizes(std::move(iSizes))
    {
    }
    size_t size() const override { return fStream.size(); }
    bool next(const uint8_t*& oData, size_t& oSize) override
    {
        // The turn count lets an empty stream yield one empty piece before the end is reported.
        if (fAt == fStream.size() && fTurn > 0)
            return false;
        // Sizes {0, 3, 0, 1} over 5 bytes come out as 0, 3, 0, 1, 0, 1: the list starts over, and
        // the last piece is cut to what is left.
        oSize = std::min(fSizes[fTurn++ % fSizes.size()], fStream.size() - fAt);
        oData = fStream.data() + fAt;
        fAt += oSize;
        return true;
    }

private:
    const std::vector<uint8_t>& fStream;
    std::vector<size_t> fSizes;
    size_t fAt = 0;
    size_t fTurn = 0;
};

// The bytes a window over iInput gives when read iPiece bytes at a time,
// and its error.
sResult readThroughWindow(iInflateInput& ioInput, size_t iCap, size_t iPiece)
{
    cInflateWindow window(ioInput, iCap, iPiece);
    sResult result;
    for (;;)
    {
        result.error = window.fill(iPiece);
        // The window may hold more than was asked for, or less near the end. No error and nothing
        // readable means the stream is done; an error ends the loop before the bytes of that fill
        // are taken.
        const size_t count = std::min(iPiece, window.readable());
        if (result.error != kImageErrorNone || count == 0)
            break;
        result.bytes.insert(result.bytes.end(), window.bytes(), window.bytes() + count);
        window.skip(count);
    }
    if (result.error == kImageErrorNone)
    {
        EXPECT_EQ(window.total(), result.bytes.size());
    }
    return result;
}

sResult readThroughWindow(const std::vector<uint8_t>& iStream, size_t iCap, size_t iPiece)
{
    cInflateBytes input(iStream.data(), iStream.size());
    return readThroughWindow(input, iCap, iPiece);
}

TEST(Inflate, AWindowReadInPiecesGivesTheWholeStreamsBytesAndError)
{
    for (const sStreamCase& c : sStreamCases)
    {
        SCOPED_TRACE(c.fName);
        const std::vector<uint8_t> data = sampleData(c.fKind, c.fSize);
        const std::vector<uint8_t> stream = compressed(data, c.fLevel, c.fStrategy, c.fFlushEvery);
        const std::vector<uint8_t> cut(stream.begin(), stream.begin() + long(stream.size() * 2 / 3));
        for (const size_t piece : {size_t(1), size_t(777), size_t(12001), size_t(90000)})
        {
            SCOPED_TRACE("pieces of " + std::to_string(piece));
            const sResult whole = readThroughWindow(stream, data.size(), piece);
            EXPECT_EQ(whole.error, kImageErrorNone);
            EXPECT_TRUE(whole.bytes == data);
            const sResult capped = readThroughWindow(stream, data.size() / 3, piece);
            EXPECT_TRUE(capped.bytes == inflated(true, stream, data.size() / 3).bytes);
            // A cut stream's error, after the bytes before it.
            const sResult part = readThroughWindow(cut, data.size(), piece);
            // The bytes are not compared here, because readThroughWindow leaves out those of the
            // fill that failed while inflated keeps them.
            EXPECT_EQ(part.error, inflated(true, cut, data.size()).error);
        }
    }
}

// Deflate's bits, least significant first; Huffman codes go most
// significant bit first.
class cBitWriter
{
public:
    void put(uint32_t iValue, int iCount)
    {
        for (int i = 0; i < iCount; ++i)
            putBit((iValue >> i) & 1);
    }
    void putCode(uint32_t iCode, int iLength)
    {
        for (int i = iLength - 1; i >= 0; --i)
            putBit((iCode >> i) & 1);
    }
    std::vector<uint8_t> bytes() const { return fBytes; }

private:
    void putBit(uint32_t iBit)
    {
        // Bits fill a byte from bit 0 up, and a new zero byte starts at every eighth. The header
        // of a fixed block, 1 in one bit and 1 in two bits, is written 1, 1, 0 and makes the low
        // three bits of the first byte 3.
        if (fCount % 8 == 0)
            fBytes.push_back(0);
        fBytes.back() |= uint8_t(iBit << (fCount % 8));
        ++fCount;
    }
    std::vector<uint8_t> fBytes;
    size_t fCount = 0;
};

// A zlib stream of one fixed-code block: iLiterals literals, then iSymbol,
// then the end of the block, and room behind it for the fast loop.
std::vector<uint8_t> fixedBlock(int iLiterals, uint32_t iSymbol)
{
    // Each range of symbols has its own first code and width. The end of the block, 256, is seven
    // zero bits; 286 is 0xC0 + 6 = 0xC6 in eight bits, a code that can be written although no
    // length belongs to it.
    auto putFixed = [](cBitWriter& ioBits, uint32_t iFixedSymbol) {
        if (iFixedSymbol <= 143)
            ioBits.putCode(0x30 + iFixedSymbol, 8);
        else if (iFixedSymbol <= 255)
            ioBits.putCode(0x190 + iFixedSymbol - 144, 9);
        else if (iFixedSymbol <= 279)
            ioBits.putCode(iFixedSymbol - 256, 7);
        else
            ioBits.putCode(0xC0 + iFixedSymbol - 280, 8);
    };
    cBitWriter bits;
    bits.put(1, 1); // the last block
    bits.put(1, 2); // fixed codes
    for (int i = 0; i < iLiterals; ++i)
        putFixed(bits, 'a' + uint32_t(i % 26));
    putFixed(bits, iSymbol);
    putFixed(bits, 256);
    // These two bytes are a valid zlib header, as 0x7801 is a multiple of 31. No Adler-32 is
    // written: zeros follow the block instead, so the cases that must decode rely on an inflate
    // that does not compare the checksum.
    std::vector<uint8_t> stream = {0x78, 0x01};
    const std::vector<uint8_t> block = bits.bytes();
    stream.insert(stream.end(), block.begin(), block.end());
    stream.resize(stream.size() + 16, 0);
    return stream;
}

TEST(Inflate, LengthSymbols286And287AreRefusedBothWays)
{
    struct sSymbolCase
    {
        const char* fName;
        int fLiterals;
        uint32_t fSymbol;
    };
    const sSymbolCase cases[] = {
        {"286 first", 0, 286},
        {"287 first", 0, 287},
        {"286 after 600 literals", 600, 286},
        {"287 after 600 literals", 600, 287},
    };
    for (const sSymbolCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        for (const bool fast : {true, false})
        {
            SCOPED_TRACE(fast ? "fast" : "one by one");
            EXPECT_EQ(inflated(fast, fixedBlock(c.fLiterals, c.fSymbol), 1u << 20).error, kImageErrorLengthSymbol);
            // The same block with a literal there decodes.
            const sResult literal = inflated(fast, fixedBlock(c.fLiterals, 'z'), 1u << 20);
            EXPECT_EQ(literal.error, kImageErrorNone);
            EXPECT_EQ(literal.bytes.size(), size_t(c.fLiterals) + 1);
        }
    }
}

TEST(Inflate, AStreamInPiecesGivesTheBytesAndErrorOfTheWholeStream)
{
    struct sPiecesCase
    {
        const char* fName;
        std::vector<size_t> fSizes;
    };
    const sPiecesCase cases[] = {
        {"a byte at a time", {1}},
        {"PNG encoders' 8 KB chunks", {8192}},
        {"uneven, with empty pieces", {0, 3, 0, 1, 4097, 17, 0, 65536, 2}},
        {"shorter and longer than the inflater's input buffer", {2047, 2049, 16385}},
    };
    uint32_t seed = 5;
    for (const sStreamCase& c : sStreamCases)
    {
        SCOPED_TRACE(c.fName);
        const std::vector<uint8_t> data = sampleData(c.fKind, c.fSize);
        const std::vector<uint8_t> stream = compressed(data, c.fLevel, c.fStrategy, c.fFlushEvery);
        std::vector<uint8_t> damaged = stream;
        if (damaged.size() > 2)
            damaged[2 + nextRandom(seed) % (damaged.size() - 2)] ^= 0x24;
        const std::vector<uint8_t> cut(stream.begin(), stream.begin() + long(stream.size() * 2 / 3));
        // as_const gives the three pointers one type, without which the type of the braced list
        // could not be deduced.
        for (const std::vector<uint8_t>* input : {&stream, &std::as_const(damaged), &cut})
            for (const sPiecesCase& pieces : cases)
            {
                SCOPED_TRACE(pieces.fName);
                const sResult whole = inflated(true, *input, data.size());
                cPieces split(*input, pieces.fSizes);
                const sResult read = readThroughWindow(split, data.size(), 4099);
                EXPECT_EQ(read.error, whole.error);
                if (whole.error == kImageErrorNone)
                {
                    EXPECT_TRUE(read.bytes == whole.bytes);
                }
            }
    }
}

// The codes deflate gives code lengths: shorter codes first, and codes of
// one length in the order of their symbols.
std::vector<uint32_t> canonicalCodes(const std::vector<uint8_t>& iLengths)
{
    uint32_t counts[16] = {};
    for (const uint8_t length : iLengths)
        ++counts[length];
    // Symbols of length 0 have no code; left in the count, they would push the first codes up.
    counts[0] = 0;
    uint32_t next[16] = {};
    // next holds the first code of each length. Lengths 1, 2, 2 give (0 + 0) << 1 = 0 for one bit
    // and (0 + 1) << 1 = 2 for two bits, so the codes are 0, 10 and 11.
    for (int length = 1, code = 0; length < 16; ++length)
        next[length] = code = (code + counts[length - 1]) << 1;
    std::vector<uint32_t> codes(iLengths.size());
    for (size_t s = 0; s < iLengths.size(); ++s)
        if (iLengths[s] != 0)
            codes[s] = next[iLengths[s]]++;
    return codes;
}

// A dynamic block's codes: the lengths of the literal/length symbols (257
// to 288 of them) and of the distance symbols (1 to 32), sent with a
// code-length code that gives the lengths 0 to 15 a code of
// fCodeLengthBits bits each (4 makes it complete).
struct sDynamicCodes
{
    // The index is the symbol, and 0 means it has no code. There must be at least 257 entries, as
    // dynamicBlock sends the count less 257 and always writes symbol 256.
    std::vector<uint8_t> fLiteralLengths;
    std::vector<uint8_t> fDistanceLengths;
    uint8_t fCodeLengthBits = 4;
};

// A zlib stream of one dynamic block with those codes, holding the
// literal/length symbols iSymbols (257 a match of 3 bytes at distance 1)
// and the end of the block, and room behind it for the fast loop.
std::vector<uint8_t> dynamicBlock(const sDynamicCodes& iCodes, const std::vector<uint32_t>& iSymbols)
{
    static constexpr int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::vector<uint8_t> codeLengthLengths(19, 0);
    // The repeat symbols 16 to 18 get no code, so the lengths are written out one by one. With 4
    // bits the sixteen codes equal the lengths they stand for: 2 goes out as 0010.
    std::fill_n(codeLengthLengths.begin(), 16, iCodes.fCodeLengthBits);
    const std::vector<uint32_t> codeLengthCodes = canonicalCodes(codeLengthLengths);
    cBitWriter bits;
    bits.put(1, 1); // the last block
    bits.put(2, 2); // dynamic codes
    // 258 symbols go out as 1, and 287 as 30, which still fits the field's 5 bits, so a count that
    // must be refused can be sent.
    bits.put(uint32_t(iCodes.fLiteralLengths.size() - 257), 5);
    bits.put(uint32_t(iCodes.fDistanceLengths.size() - 1), 5);
    bits.put(19 - 4, 4);
    for (const int symbol : kOrder)
        bits.put(codeLengthLengths[symbol], 3);
    for (const auto* lengths : {&iCodes.fLiteralLengths, &iCodes.fDistanceLengths})
        for (const uint8_t length : *lengths)
            bits.putCode(codeLengthCodes[length], codeLengthLengths[length]);
    const std::vector<uint32_t> literals = canonicalCodes(iCodes.fLiteralLengths);
    const std::vector<uint32_t> distances = canonicalCodes(iCodes.fDistanceLengths);
    for (const uint32_t symbol : iSymbols)
    {
        bits.putCode(literals[symbol], iCodes.fLiteralLengths[symbol]);
        // 257 is a length of 3 and distance symbol 0 a distance of 1, both without extra bits, so
        // the two codes are the whole match. Where distance symbol 0 has length 0, nothing is
        // written for it.
        if (symbol == 257)
            bits.putCode(distances[0], iCodes.fDistanceLengths[0]);
    }
    bits.putCode(literals[256], iCodes.fLiteralLengths[256]);
    std::vector<uint8_t> stream = {0x78, 0x01};
    const std::vector<uint8_t> block = bits.bytes();
    stream.insert(stream.end(), block.begin(), block.end());
    stream.resize(stream.size() + 16, 0);
    return stream;
}

// iCount lengths, all 0 but those given.
std::vector<uint8_t> lengthsOf(size_t iCount, std::initializer_list<std::pair<size_t, uint8_t>> iGiven)
{
    std::vector<uint8_t> lengths(iCount, 0);
    for (const auto& [symbol, length] : iGiven)
        lengths[symbol] = length;
    return lengths;
}

TEST(Inflate, CodesZlibRefusesAreRefused)
{
    // 'a', 'b', the end of the block and a 3-byte match, two bits each.
    const std::vector<uint8_t> fourCodes = lengthsOf(258, {{'a', 2}, {'b', 2}, {256, 2}, {257, 2}});
    const std::vector<uint8_t> twoDistances = lengthsOf(2, {{0, 1}, {1, 1}});
    struct sCodesCase
    {
        const char* fName;
        sDynamicCodes fCodes;
        std::vector<uint32_t> fSymbols;
        eImageError fError;
        const char* fBytes;
    };
    // A code is complete when the sum of 1/2^length is 1. Lengths 2, 2, 2, 3 make 7/8 and are
    // refused, while a lone one-bit literal/length or distance code, 1/2, is accepted. The codes
    // of the 287 and 31 cases are complete, so the count alone refuses them. In "abbbb" the first
    // two bytes are literals and the match copies b three times.
    const sCodesCase cases[] = {
        {"complete codes", {fourCodes, twoDistances}, {'a', 'b', 257}, kImageErrorNone, "abbbb"},
        {"one distance code of one bit",
         {fourCodes, lengthsOf(1, {{0, 1}})},
         {'a', 'b', 257},
         kImageErrorNone,
         "abbbb"},
        {"no distance codes", {fourCodes, lengthsOf(1, {})}, {'a', 'b'}, kImageErrorNone, "ab"},
        {"only the end of the block, in one bit",
         {lengthsOf(257, {{256, 1}}), lengthsOf(1, {})},
         {},
         kImageErrorNone,
         ""},
        {"a code-length code with room to spare",
         {fourCodes, twoDistances, 5},
         {'a', 'b', 257},
         kImageErrorIncompleteCode,
         ""},
        {"a literal/length code with room to spare",
         {lengthsOf(258, {{'a', 2}, {'b', 2}, {256, 2}, {257, 3}}), twoDistances},
         {'a', 'b', 257},
         kImageErrorIncompleteCode,
         ""},
        {"a distance code with room to spare",
         {fourCodes, lengthsOf(2, {{0, 2}, {1, 2}})},
         {'a', 'b', 257},
         kImageErrorIncompleteCode,
         ""},
        {"one literal/length code of two bits",
         {lengthsOf(257, {{256, 2}}), lengthsOf(1, {})},
         {},
         kImageErrorIncompleteCode,
         ""},
        {"287 literal/length codes", {lengthsOf(287, {{'a', 2}, {'b', 2}, {256, 2}, {257, 2}}), twoDistances},
         {'a', 'b', 257},
         kImageErrorTooManyCodes,
         ""},
        {"31 distance codes",
         {fourCodes, lengthsOf(31, {{0, 1}, {1, 1}})},
         {'a', 'b', 257},
         kImageErrorTooManyCodes,
         ""},
    };
    for (const sCodesCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        for (const bool fast : {true, false})
        {
            SCOPED_TRACE(fast ? "fast" : "one by one");
            const sResult result = inflated(fast, dynamicBlock(c.fCodes, c.fSymbols), 1u << 20);
            EXPECT_EQ(result.error, c.fError);
            // A refused code must leave no bytes at all, so the error has to come before the first
            // symbol is put out.
            EXPECT_EQ(std::string(result.bytes.begin(), result.bytes.end()), c.fBytes);
        }
    }
}

} // namespace
