#pragma once
// Readers of uncompressed WAV and AIFF audio over an abstract byte source.
//
// A reader parses the header once, in its constructor, and keeps only the
// format and the position of the sample data; every frame read goes back to
// the byte source. Failures are reported only through
// TakAudioFiles::Exception; this library never traces.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace TakAudioFiles {

/// The only failure this library reports. Made without any trace line.
class Exception : public std::exception
{
public:
    explicit Exception(std::string iMessage) : fMessage(std::move(iMessage)) {}
    ~Exception() override = default;
    const char* what() const noexcept override { return fMessage.c_str(); }

private:
    std::string fMessage;
};

/// Source of the bytes of one audio file.
class ByteReader
{
public:
    /// Copies up to iCount bytes starting at iOffset into oBuffer; returns how
    /// many were delivered (fewer than asked at the end of the data).
    virtual uint32_t read(uint32_t iOffset, uint32_t iCount, void* oBuffer) = 0;
    virtual ~ByteReader() = default;
};

/// A byte source over bytes in memory. It does not copy them: the caller keeps
/// them alive as long as the reader.
class MemoryByteReader : public ByteReader
{
public:
    MemoryByteReader(const void* iData, size_t iSize);
    uint32_t read(uint32_t iOffset, uint32_t iCount, void* oBuffer) override;

private:
    const uint8_t* fData;
    size_t fSize;
};

/// An opened WAV or AIFF file.
class AudioReader
{
public:
    virtual int32_t getNumFrames() const = 0;
    virtual int16_t getNumChannels() const = 0;
    virtual double getSampleRate() const = 0;
    virtual bool isFloat() const = 0;
    virtual int16_t getBitsPerSample() const = 0;
    /// Writes iNumFrames × channels interleaved floats, frames counted from
    /// iFirstFrame. Frames outside the file (or beyond the source's end) come
    /// out as silence. Never allocates and never throws by itself.
    virtual void readFloatFrames(int32_t iFirstFrame, int32_t iNumFrames, float* oDest) = 0;
    /// As readFloatFrames, as signed 32-bit integers at the sample's own width
    /// (16-bit samples in -32768..32767); float samples are scaled by 2^23.
    virtual void readIntFrames(int32_t iFirstFrame, int32_t iNumFrames, int32_t* oDest) = 0;
    virtual ~AudioReader() = default;
};

/// The state and the frame reading shared by both readers.
class AudioReaderCommon : public AudioReader
{
public:
    /// Largest frame (all channels) a reader accepts: frame reads work through
    /// one fixed buffer of this many bytes.
    static constexpr uint32_t kBufferBytes = 8192;

    int32_t getNumFrames() const override { return fNumFrames; }
    int16_t getNumChannels() const override { return fNumChannels; }
    double getSampleRate() const override { return static_cast<double>(fSampleRate); }
    bool isFloat() const override { return fIsFloat; }
    int16_t getBitsPerSample() const override { return fBitsPerSample; }
    void readFloatFrames(int32_t iFirstFrame, int32_t iNumFrames, float* oDest) override;
    void readIntFrames(int32_t iFirstFrame, int32_t iNumFrames, int32_t* oDest) override;

    bool isBigEndian() const { return fBigEndian; }
    uint32_t getDataOffset() const { return fDataOffset; }
    int16_t getBytesPerFrame() const { return fBytesPerFrame; }

protected:
    explicit AudioReaderCommon(ByteReader& iByteReader) : fByteReader(&iByteReader) {}

    /// Reads up to iCount bytes at iOffset into oBuffer; returns the count delivered.
    uint32_t readSource(uint64_t iOffset, uint32_t iCount, uint8_t* oBuffer);
    /// As readSource; returns the end of the bytes delivered.
    const uint8_t* readInto(uint64_t iOffset, uint32_t iCount, uint8_t* oBuffer)
    {
        return oBuffer + readSource(iOffset, iCount, oBuffer);
    }

    /// The container a parser expects and its messages.
    struct ContainerFormat
    {
        uint32_t fContainerId;
        uint32_t fFormType;
        bool fBigEndian;  // byte order of the sizes
        const char* fNotValidMessage;
        const char* fBadChunkSizeMessage;
        /// The chunk whose size, with the container's, a writer streaming
        /// to a pipe leaves at kStreamedSize (0 for none): it cannot go
        /// back to fill them in once it knows them.
        uint32_t fStreamedChunkId = 0;
        /// Sizes read as unsigned 32-bit (RIFF: up to 4 GB); otherwise
        /// as signed, a size with the top bit set being refused.
        bool fUnsignedSizes = false;
    };
    /// A size a streaming writer left unknown: "to the end of the source".
    static constexpr uint32_t kStreamedSize = 0xFFFFFFFF;
    /// The size walkChunks gives the visitor for the streamed chunk of
    /// kStreamedSize, which runs to the end of the source.
    static constexpr int64_t kToTheEnd = -1;
    /// Checks the 12-byte container header, then calls
    /// iVisit(identifier, position, size) for each chunk until it returns
    /// true or the container's size is used up. A container of
    /// kStreamedSize (when the format has a streamed chunk) ends where the
    /// source does; its streamed chunk of kStreamedSize is visited with
    /// kToTheEnd and ends the walk, as nothing after it can be found.
    template <typename Visit>
    void walkChunks(const ContainerFormat& iFormat, Visit&& iVisit);
    /// Where the source ends: the first offset from iFrom on at which it
    /// delivers nothing (2^32 at most), found in 33 reads of a byte.
    uint64_t sourceEnd(uint64_t iFrom);

    ByteReader* fByteReader;  // not owned
    int32_t fSampleRate = 0;
    int32_t fNumFrames = 0;
    bool fIsFloat = false;
    bool fBigEndian = false;
    bool fUnsigned8Bit = false;
    int16_t fBitsPerSample = 0;
    int16_t fNumChannels = 0;
    int16_t fBytesPerFrame = 0;
    uint32_t fDataOffset = 0;

private:
    template <typename Out, typename ConvertChunk>
    void readFrames(int32_t iFirstFrame, int32_t iNumFrames, Out* oDest, ConvertChunk iConvert);
    /// Fills oBuffer (iNumBytes and a few bytes of slack) with the frames from
    /// iFirstFrame on, zeros where the source has nothing.
    void fetchFrames(int64_t iFirstFrame, uint32_t iNumBytes, uint8_t* oBuffer);
};

/// A RIFF WAVE file of integer PCM (1 to 32 bits) or 32-bit float samples,
/// plain or extensible. A RIFF size or data chunk size of 0xFFFFFFFF, which
/// a writer streaming to a pipe leaves there, reads to the end of the
/// source (AudioReaderCommon::kStreamedSize).
class WAVReader : public AudioReaderCommon
{
public:
    /// Parses the header; throws Exception when the file cannot be read.
    explicit WAVReader(ByteReader& iByteReader);
};

/// A FORM AIFF file, also with an AIFF-C style COMM chunk ("NONE", "twos",
/// "in24", "in32", "sowt", "lpcm", "fl32").
class AIFFReader : public AudioReaderCommon
{
public:
    /// Parses the header; throws Exception when the file cannot be read.
    explicit AIFFReader(ByteReader& iByteReader);
};

// Header field readers: each reads at ioCursor, advances it, and throws
// Exception "End of file error" when the value would pass iEnd.
uint16_t readUInt16LE(const uint8_t*& ioCursor, const uint8_t* iEnd);
uint32_t readUInt32LE(const uint8_t*& ioCursor, const uint8_t* iEnd);
uint16_t readUInt16BE(const uint8_t*& ioCursor, const uint8_t* iEnd);
uint32_t readUInt32BE(const uint8_t*& ioCursor, const uint8_t* iEnd);
/// Returns the iCount bytes at ioCursor and advances past them.
const uint8_t* readBytes(const uint8_t*& ioCursor, const uint8_t* iEnd, size_t iCount);

/// Replaces each of the iCount samples at ioSamples that is not a finite
/// number (NaN, an infinity) by 0, and returns how many it replaced. For
/// samples that are played: a float file may hold such a value, and taken
/// into a filter's or a feedback line's memory it would stay there, where 0
/// adds nothing. The readers themselves give what the file holds.
size_t zeroNonFiniteSamples(float* ioSamples, size_t iCount);

/// The integer part of an 80-bit IEEE extended value (big-endian: sign and
/// 15-bit exponent, then a 64-bit mantissa), as AIFF stores its sample rate.
/// Zero gives 0, infinity and not-a-number give -1, values below 1 give 0.
/// Values of 2^32 and above cannot be represented: throws Exception.
int32_t extendedToInt(const uint8_t iBytes[10]);

} // namespace TakAudioFiles
