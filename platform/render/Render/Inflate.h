#pragma once
// The renderer's own zlib/deflate decoder, used by the PNG decoder.
//
// Pure computation on the caller's bytes: no shared state, any thread, never
// called from the audio path. Errors are eImageError causes (ImageError.h),
// never exceptions. The decoder never reads outside the input: bits asked
// for past its end read as zeros where the format has no check of its own.
// The output never grows beyond the cap the caller gives; decoding ends
// quietly once it is full, so a small stream cannot make a huge buffer.
//
// The compressed bytes come as an iInflateInput's pieces (a PNG's IDAT
// chunks), read once in order; the decoder copies 2 KiB of them at a time
// into a buffer of its own, never the whole stream. cInflateWindow gives
// the inflated bytes a window at a time, for a reader that takes them in
// order (the PNG decoder, a row at a time): it holds the last 32 KiB a
// back-reference may reach and what the reader has not yet taken, never the
// whole output.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Render/ImageError.h"

/// A compressed stream as the pieces it comes in, handed over in order.
class iInflateInput
{
public:
    virtual ~iInflateInput() = default;
    /// All the pieces' bytes together.
    virtual size_t size() const = 0;
    /// The next piece (it may be empty); false after the last one. A piece
    /// stays valid while the decoder reading it lives.
    virtual bool next(const uint8_t*& oData, size_t& oSize) = 0;
};

/// A stream in one piece: iSize bytes at iData (none when iData is null).
class cInflateBytes final : public iInflateInput
{
public:
    cInflateBytes(const uint8_t* iData, size_t iSize);
    size_t size() const override;
    bool next(const uint8_t*& oData, size_t& oSize) override;

private:
    const uint8_t* fData;
    size_t fSize;
    bool fGiven = false;
};

/// Inflated bytes: size valid bytes in a buffer made once and never cleared.
struct sInflatedBytes
{
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
};

/// The most bytes a zlib stream of iCompressedBytes inflates to, by
/// deflate's best ratio of 1032 bytes a byte and a little over; SIZE_MAX
/// when that does not fit.
size_t mostInflated(size_t iCompressedBytes);

/// How the inflater takes its symbols: through its fast loop wherever a
/// whole symbol fits in the input and output left (what the decoder uses),
/// or each on its own with every bound checked per symbol, the reference the
/// tests hold the fast loop to, byte for byte and error for error.
enum class eInflatePath
{
    kFast,
    kOneByOne
};

/// Inflates a zlib stream (header, deflate blocks; the Adler-32 checksum is
/// not checked) into oOut, keeping at most iMaxOut bytes. Returns
/// kImageErrorNone or the first error, one of the stream's causes in
/// ImageError.h. After an error oOut is empty.
///
/// The output buffer is sized once, to the cap or to the most the stream's
/// length can inflate to, whichever is less; its untouched pages cost nothing.
eImageError inflateZlib(sInflatedBytes& oOut, const uint8_t* iData, size_t iSize, size_t iMaxOut,
                        eInflatePath iPath = eInflatePath::kFast);

namespace InflateDetail {
class cInflater;
}

/// A zlib stream inflated as it is read: the bytes of inflateZlib over the
/// same bytes, error for error, in whatever pieces they come, with at most
/// iMaxOut of them, held in a window of 32 KiB of history and a stretch of
/// at least twice iLongestRead bytes ahead, filled a stretch at a time. The
/// input must outlive the window.
class cInflateWindow
{
public:
    cInflateWindow(iInflateInput& ioInput, size_t iMaxOut, size_t iLongestRead);
    ~cInflateWindow();
    cInflateWindow(const cInflateWindow&) = delete;
    cInflateWindow& operator=(const cInflateWindow&) = delete;

    /// Makes iCount (at most iLongestRead) bytes readable at bytes(), or all
    /// that are left when the stream or the cap ends first. kImageErrorNone
    /// or the first error, which stays: a later fill() gives it again.
    eImageError fill(size_t iCount);
    /// The bytes not yet skipped; readable() of them are valid.
    const uint8_t* bytes() const;
    size_t readable() const;
    /// Moves past iCount (at most readable()) bytes.
    void skip(size_t iCount);
    /// Inflates what is left up to the cap without keeping it;
    /// kImageErrorNone or the first error.
    eImageError drain();
    /// Bytes inflated so far.
    size_t total() const;

private:
    std::unique_ptr<InflateDetail::cInflater> fInflater;
    size_t fRead = 0;
    eImageError fError = kImageErrorNone;
};

