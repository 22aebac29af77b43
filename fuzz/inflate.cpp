// The inflater over arbitrary bytes against the system zlib: for every input
// it either fails, and zlib fails too, or gives exactly the bytes zlib gives.
// Ours checks no Adler-32 and reads nothing after the last block, so zlib's
// verdict is taken on the two header bytes (a preset dictionary, which zlib
// stops to ask for, counts as its failure) and on the deflate data after
// them (a raw inflate). The inflater is read as the PNG decoder reads it,
// through a window; the same bytes handed over a byte at a time or in
// uneven pieces give the same bytes and the same error as in one piece.
#include "Render/Inflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

struct sOutcome
{
    bool fDone = false;
    std::vector<uint8_t> fBytes;
};

sOutcome inflatedByZlib(const uint8_t* iData, size_t iSize)
{
    sOutcome outcome;
    if (iSize < 2 || (iData[1] & 0x20) != 0)
        return outcome;
    z_stream header{};
    if (inflateInit(&header) != Z_OK)
        __builtin_trap();
    uint8_t none = 0;
    header.next_in = const_cast<Bytef*>(iData);
    header.avail_in = 2;
    header.next_out = &none;
    header.avail_out = 1;
    const int headerResult = inflate(&header, Z_NO_FLUSH);
    inflateEnd(&header);
    if (headerResult != Z_OK)
        return outcome;
    z_stream data{};
    if (inflateInit2(&data, -15) != Z_OK)
        __builtin_trap();
    data.next_in = const_cast<Bytef*>(iData + 2);
    data.avail_in = uInt(iSize - 2);
    std::vector<uint8_t> buffer(1 << 16);
    int result = Z_OK;
    while (result == Z_OK)
    {
        data.next_out = buffer.data();
        data.avail_out = uInt(buffer.size());
        result = inflate(&data, Z_NO_FLUSH);
        outcome.fBytes.insert(outcome.fBytes.end(), buffer.data(), buffer.data() + (buffer.size() - data.avail_out));
    }
    inflateEnd(&data);
    outcome.fDone = result == Z_STREAM_END;
    return outcome;
}

// The input in pieces of 0 to iMost - 1 bytes, by a sequence of its own.
class cUnevenPieces final : public iInflateInput
{
public:
    cUnevenPieces(const uint8_t* iData, size_t iSize, uint32_t iMost) : fData(iData), fSize(iSize), fMost(iMost) {}
    size_t size() const override { return fSize; }
    bool next(const uint8_t*& oData, size_t& oSize) override
    {
        if (fAt == fSize && fGiven)
            return false;
        fSeed = fSeed * 1664525u + 1013904223u;
        oData = fData + fAt;
        oSize = std::min<size_t>((fSeed >> 8) % fMost, fSize - fAt);
        fAt += oSize;
        fGiven = true;
        return true;
    }

private:
    const uint8_t* fData;
    size_t fSize;
    uint32_t fMost;
    uint32_t fSeed = 7;
    size_t fAt = 0;
    bool fGiven = false;
};

// What a window over iInput gives, read 1000 bytes at a time.
eImageError readThroughWindow(iInflateInput& ioInput, std::vector<uint8_t>& oBytes)
{
    constexpr size_t kRead = 1000;
    cInflateWindow window(ioInput, SIZE_MAX, kRead);
    for (;;)
    {
        if (const eImageError error = window.fill(kRead))
            return error;
        if (window.readable() == 0)
            return kImageErrorNone;
        const size_t count = std::min(kRead, window.readable());
        oBytes.insert(oBytes.end(), window.bytes(), window.bytes() + count);
        window.skip(count);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 15))
        return 0;
    // Exactly the input's bytes: an over-read is caught by ASan.
    const std::vector<uint8_t> exact(data, data + size);
    cInflateBytes whole(exact.data(), exact.size());
    std::vector<uint8_t> bytes;
    const eImageError error = readThroughWindow(whole, bytes);
    const sOutcome reference = inflatedByZlib(exact.data(), exact.size());
    if (error != kImageErrorNone ? reference.fDone : !reference.fDone || reference.fBytes != bytes)
        __builtin_trap();
    for (const uint32_t most : {2u, 3000u})
    {
        cUnevenPieces pieces(exact.data(), exact.size(), most);
        std::vector<uint8_t> read;
        const eImageError readError = readThroughWindow(pieces, read);
        if (readError != error || (error == kImageErrorNone && read != bytes))
            __builtin_trap();
    }
    return 0;
}
