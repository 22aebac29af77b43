#pragma once
// The renderer's own zlib/deflate decoder, used by the PNG decoder.
//
// Pure computation on the caller's bytes: no shared state, any thread, never
// called from the audio path. Errors are numbers (the PNG decoder's error
// numbers, see ImageDecode.h), never exceptions. The decoder never reads
// outside the input: bits asked for past its end read as zeros where the
// format has no check of its own. The output never grows beyond the cap the
// caller gives; decoding ends quietly once it is full, so a small stream
// cannot make a huge buffer.
//
// cInflateWindow gives the same bytes a window at a time, for a reader that
// takes them in order (the PNG decoder, a row at a time): it holds the last
// 32 KiB a back-reference may reach and what the reader has not yet taken,
// never the whole stream.
#include <cstddef>
#include <cstdint>
#include <memory>

/// Inflated bytes: size valid bytes in a buffer made once and never cleared.
struct sInflatedBytes
{
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
};

/// Inflates a zlib stream (header, deflate blocks; the Adler-32 checksum is
/// not checked) into oOut, keeping at most iMaxOut bytes. Returns 0 or the
/// first error: 53 fewer than 2 bytes, 24 header check, 25 method not 8 or a
/// window above 32 KB, 26 preset dictionary, 52 no data at a block header or
/// for a stored block's LEN/NLEN, 20 block type 3, 21 LEN + NLEN not 65535,
/// 23 stored data beyond the end, 49 dynamic header beyond the data, 13/14/15
/// a repeat code 16/17/18 past the end of the lengths (13 also for code 16
/// with no previous length), 16 a code-length symbol above 18, 50 data ends
/// inside a repeat, 64 no end-of-block code, 55 over-subscribed code lengths,
/// 10 data ends inside a code, 11 a code outside the tree, 16 a length symbol
/// 286 or 287 (no length has them), 51 data ends before extra bits, 18
/// distance symbol 30 or more, 93 a distance reaching before the start of
/// the output. After an error oOut is empty.
///
/// The output buffer is sized once, to the cap or to the most the stream's
/// length can inflate to, whichever is less; its untouched pages cost nothing.
uint32_t inflateZlib(sInflatedBytes& oOut, const uint8_t* iData, size_t iSize, size_t iMaxOut);

namespace InflateDetail {
class cInflater;
}

/// A zlib stream inflated as it is read: the bytes of inflateZlib, error
/// for error, with at most iMaxOut of them, held in a window of 32 KiB of
/// history and a stretch of at least twice iLongestRead bytes ahead, filled
/// a stretch at a time. The data must outlive the window.
class cInflateWindow
{
public:
    cInflateWindow(const uint8_t* iData, size_t iSize, size_t iMaxOut, size_t iLongestRead);
    ~cInflateWindow();
    cInflateWindow(const cInflateWindow&) = delete;
    cInflateWindow& operator=(const cInflateWindow&) = delete;

    /// Makes iCount (at most iLongestRead) bytes readable at bytes(), or all
    /// that are left when the stream or the cap ends first. 0 or the first
    /// error, which stays: a later fill() gives it again.
    uint32_t fill(size_t iCount);
    /// The bytes not yet skipped; readable() of them are valid.
    const uint8_t* bytes() const;
    size_t readable() const;
    /// Moves past iCount (at most readable()) bytes.
    void skip(size_t iCount);
    /// Inflates what is left up to the cap without keeping it; 0 or the
    /// first error.
    uint32_t drain();
    /// Bytes inflated so far.
    size_t total() const;

private:
    std::unique_ptr<InflateDetail::cInflater> fInflater;
    size_t fRead = 0;
    uint32_t fError = 0;
};

namespace InflateDetail {

/// The same decoding one symbol at a time with every bound checked per
/// symbol: the reference the fast loop of inflateZlib must match, byte for
/// byte and error for error.
uint32_t inflateZlibOneByOne(sInflatedBytes& oOut, const uint8_t* iData, size_t iSize, size_t iMaxOut);

} // namespace InflateDetail
