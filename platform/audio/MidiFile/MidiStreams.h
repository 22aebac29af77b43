#pragma once
// Byte streams under the Standard MIDI File reader and writer: raw bytes in
// memory, or hex text (two characters per byte) as the beat database and
// scripts keep MIDI data.
//
// Used on the message thread by whoever reads or writes one file; a stream is
// never shared between threads. Read streams borrow the caller's memory, which
// must outlive them; write streams append to a vector the caller owns.
//
// Reading past the end never touches memory beyond the data: peekByte and
// readByte then give 0 and the position stays at the size. The file reader
// checks its limits before each read, so it never relies on that.
#include <cstddef>
#include <cstdint>
#include <vector>

/// A source of bytes with a known size.
class iMidiParserReadStream
{
public:
    virtual ~iMidiParserReadStream() = default;
    /// The next byte, position unchanged; 0 at the end.
    virtual uint8_t peekByte() = 0;
    /// The next byte, position advanced by one; 0 at the end (position kept).
    virtual uint8_t readByte() = 0;
    /// Total bytes.
    virtual uint32_t getSize() = 0;
    /// Bytes consumed.
    virtual uint32_t getPosition() = 0;
};

/// A sink of bytes.
class iMidiParserWriteStream
{
public:
    virtual ~iMidiParserWriteStream() = default;
    /// Appends one byte; returns 1.
    virtual int32_t writeByte(uint8_t iByte) = 0;
    virtual uint32_t getBytesWritten() = 0;
};

/// Raw bytes as they are.
class cMidiParserReadStreamMem final : public iMidiParserReadStream
{
public:
    /// Borrows iSize bytes at iData (null only with size 0).
    cMidiParserReadStreamMem(const void* iData, uint32_t iSize);
    uint8_t peekByte() override;
    uint8_t readByte() override;
    uint32_t getSize() override { return fSize; }
    uint32_t getPosition() override { return fPosition; }

private:
    const uint8_t* fData;
    uint32_t fSize;
    uint32_t fPosition = 0;
};

/// Hex text, high nibble first; an odd last character is ignored. Digits are
/// 0-9, A-F and a-f; any other character reads as F in the high position and
/// makes the whole byte FF in the low position.
class cMidiParserReadTextMem final : public iMidiParserReadStream
{
public:
    /// Borrows the NUL-terminated text (null reads as empty).
    explicit cMidiParserReadTextMem(const char* iText);
    uint8_t peekByte() override;
    uint8_t readByte() override;
    /// The text length divided by 2.
    uint32_t getSize() override { return fSize; }
    /// Characters consumed divided by 2.
    uint32_t getPosition() override { return fPosition; }

private:
    const char* fText;
    uint32_t fSize;
    uint32_t fPosition = 0;
};

/// Appends raw bytes to the caller's vector.
class cMidiParserWriteStreamMem final : public iMidiParserWriteStream
{
public:
    explicit cMidiParserWriteStreamMem(std::vector<uint8_t>& ioBytes) : fBytes(ioBytes) {}
    int32_t writeByte(uint8_t iByte) override;
    /// The vector's size.
    uint32_t getBytesWritten() override { return static_cast<uint32_t>(fBytes.size()); }

private:
    std::vector<uint8_t>& fBytes;
};

/// Appends two upper-case hex digits per byte to the caller's vector, no
/// terminating NUL (callers that need a string add it).
class cMidiParserWriteTextMem final : public iMidiParserWriteStream
{
public:
    explicit cMidiParserWriteTextMem(std::vector<char>& ioText) : fText(ioText) {}
    int32_t writeByte(uint8_t iByte) override;
    /// The character count divided by 2.
    uint32_t getBytesWritten() override { return static_cast<uint32_t>(fText.size() / 2); }

private:
    std::vector<char>& fText;
};
