#include "RenderHost/AudioFiles.h"

#include "RenderHost/Messages.h"
#include "TakAudioFiles/TakAudioFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace RenderHost {

namespace {

/// The readers' byte source over an opened file: reads where it is asked,
/// so only the frames being rendered are in memory.
class cFileByteReader final : public TakAudioFiles::ByteReader
{
public:
    explicit cFileByteReader(const cInputFile& iFile) : fFile(iFile) {}
    uint32_t read(uint32_t iOffset, uint32_t iCount, void* oBuffer) override
    {
        return static_cast<uint32_t>(fFile.readAt(iOffset, iCount, oBuffer));
    }

private:
    const cInputFile& fFile;
};

} // namespace

cInputFile::cInputFile(const std::string& iPath) : fPath(iPath)
{
    // Non-blocking: opening a FIFO without a writer would wait forever.
    fDescriptor.reset(::open(iPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fDescriptor.get() < 0)
        throw xRenderError("cannot read " + quotedText(iPath) + ": " + systemReason(errno));
    struct stat status{};
    if (::fstat(fDescriptor.get(), &status) != 0 || !S_ISREG(status.st_mode))
        throw xRenderError("cannot read " + quotedText(iPath) + ": " +
                           (S_ISREG(status.st_mode) ? systemReason(errno) : std::string("not a regular file")));
    fSize = static_cast<int64_t>(status.st_size);
    fDevice = status.st_dev;
    fInode = status.st_ino;
}

std::size_t cInputFile::readAt(uint64_t iOffset, std::size_t iCount, void* oBuffer) const
{
    std::size_t done = 0;
    while (done < iCount)
    {
        const ssize_t got = ::pread(fDescriptor.get(), static_cast<char*>(oBuffer) + done, iCount - done,
                                    static_cast<off_t>(iOffset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw xRenderError("cannot read " + quotedText(fPath) + ": " + systemReason(errno));
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

bool writeFully(int iDescriptor, const void* iBytes, std::size_t iCount, int64_t iOffset, std::size_t* oDone)
{
    std::size_t unused = 0;
    std::size_t& done = oDone != nullptr ? *oDone : unused;
    done = 0;
    while (done < iCount)
    {
        const char* from = static_cast<const char*>(iBytes) + done;
        const ssize_t written = iOffset < 0 ? ::write(iDescriptor, from, iCount - done)
                                            : ::pwrite(iDescriptor, from, iCount - done, static_cast<off_t>(iOffset + done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
        {
            if (written == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

std::vector<uint8_t> readWholeFile(const std::string& iPath, int64_t iLargest)
{
    const cInputFile file(iPath);
    if (file.size() > iLargest)
        throw xRenderError(quotedText(iPath) + " is larger than " + std::to_string(iLargest >> 20) + " MB");
    std::vector<uint8_t> bytes(static_cast<std::size_t>(file.size()));
    bytes.resize(file.readAt(0, bytes.size(), bytes.data()));
    return bytes;
}

cAudioFileReader::cAudioFileReader(const std::string& iPath) : fFile(iPath)
{
    auto refuse = [&](const std::string& iReason) {
        return xRenderError(quotedText(iPath) + " is not a WAV or AIFF file this tool reads: " + iReason);
    };
    // The readers address the file with 32-bit offsets.
    if (fFile.size() > int64_t(0xFFFFFFFF))
        throw refuse("larger than 4 GB");
    fDeclared = readDeclaredFormat(fFile);
    try
    {
        fBytes = std::make_unique<cFileByteReader>(fFile);
        char magic[4] = {};
        if (fFile.readAt(0, sizeof(magic), magic) == sizeof(magic) && std::memcmp(magic, "FORM", 4) == 0)
            fReader = std::make_unique<TakAudioFiles::AIFFReader>(*fBytes);
        else
            fReader = std::make_unique<TakAudioFiles::WAVReader>(*fBytes);
        auto& common = static_cast<TakAudioFiles::AudioReaderCommon&>(*fReader);
        fChannels = common.getNumChannels();
        fSampleRate = common.getSampleRate();
        fDeclaredFrames = common.getNumFrames();
        if (fChannels < 1 || fDeclaredFrames < 0)
            throw TakAudioFiles::Exception("no audio channels");
        // The header's size is a claim; the file's length is a fact.
        const int64_t dataBytes = std::max<int64_t>(0, fFile.size() - int64_t(common.getDataOffset()));
        fFrames = std::min(fDeclaredFrames, dataBytes / common.getBytesPerFrame());
    }
    catch (const TakAudioFiles::Exception& e)
    {
        throw refuse(refusalReason(fDeclared, e.what()));
    }
}

cAudioFileReader::~cAudioFileReader() = default;

void cAudioFileReader::read(int64_t iFirst, int iCount, float* oInterleaved)
{
    const int64_t available = std::clamp<int64_t>(fFrames - iFirst, 0, iCount);
    if (available > 0)
        fReader->readFloatFrames(static_cast<int32_t>(iFirst), static_cast<int32_t>(available), oInterleaved);
    std::fill(oInterleaved + available * fChannels, oInterleaved + int64_t(iCount) * fChannels, 0.0f);
}

sAudio readAudioFile(const std::string& iPath)
{
    cAudioFileReader reader(iPath);
    sAudio audio;
    audio.fSampleRate = reader.sampleRate();
    const int channels = reader.channelCount();
    const int64_t frames = reader.frameCount();
    audio.fChannels.assign(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(frames)));
    constexpr int kBlock = 4096;
    std::vector<float> interleaved(static_cast<std::size_t>(kBlock * channels));
    for (int64_t start = 0; start < frames; start += kBlock)
    {
        const int count = static_cast<int>(std::min<int64_t>(kBlock, frames - start));
        reader.read(start, count, interleaved.data());
        for (int i = 0; i < count; ++i)
            for (int c = 0; c < channels; ++c)
                audio.fChannels[static_cast<std::size_t>(c)][static_cast<std::size_t>(start + i)] =
                    interleaved[static_cast<std::size_t>(i * channels + c)];
    }
    return audio;
}

namespace {

/// JUCE's WAV writer's output: the output file, through a buffer. It keeps
/// the system's reason for the first failed write, which the writer only
/// reports as a failure. A straight output (OutputFile.h) takes bytes in
/// order only: the header the writer writes first, for no frames, waits in
/// the buffer until giveLength sets its sizes, and the header it writes
/// again as it closes is compared with the one sent.
class cOutputStream final : public juce::OutputStream
{
public:
    cOutputStream(cOutputFile& ioFile, int& oError, bool& oHeaderDiffers)
        : fFile(ioFile), fError(oError), fHeaderDiffers(oHeaderDiffers)
    {
    }
    ~cOutputStream() override { flush(); }

    /// Sets the sizes of the header the writer made for no frames to those
    /// of iDataBytes, or to a stream's (0xFFFFFFFF) when they do not fit
    /// 32 bits, where the writer's own header will be RF64's.
    void giveLength(uint64_t iDataBytes)
    {
        const uint64_t riff = read32(4) + iDataBytes + (iDataBytes & 1);
        const bool fits = riff <= 0xFFFFFFFF;
        for (std::size_t chunk = 12; chunk + 8 <= fBuffer.size(); chunk += 8 + ((read32(chunk + 4) + 1) & ~uint64_t(1)))
            if (std::memcmp(fBuffer.data() + chunk, "data", 4) == 0)
            {
                write32(chunk + 4, fits ? iDataBytes : 0xFFFFFFFF);
                write32(4, fits ? riff : 0xFFFFFFFF);
                fHeader.assign(fBuffer.begin(), fBuffer.end());
                fCheckHeader = fits;
                return;
            }
        fHeaderDiffers = true;
    }

    void flush() override
    {
        if (!fBuffer.empty() && fError == 0 && fFile.way() == eOutputWay::kStraight && fBufferStart < fSent)
        {
            // The header again, at the close.
            if (fCheckHeader && (fBufferStart + fBuffer.size() > fHeader.size() ||
                                 std::memcmp(fHeader.data() + fBufferStart, fBuffer.data(), fBuffer.size()) != 0))
                fHeaderDiffers = true;
        }
        else if (!fBuffer.empty() && fError == 0)
        {
            if (!fFile.writeAt(fBufferStart, fBuffer.data(), fBuffer.size()))
                fError = errno;
            fSent = std::max<uint64_t>(fSent, fBufferStart + fBuffer.size());
        }
        fBuffer.clear();
    }
    bool setPosition(juce::int64 iPosition) override
    {
        flush();
        fPosition = static_cast<uint64_t>(iPosition);
        return fError == 0;
    }
    juce::int64 getPosition() override { return static_cast<juce::int64>(fPosition); }
    bool write(const void* iData, size_t iCount) override
    {
        if (fBuffer.empty())
            fBufferStart = fPosition;
        fBuffer.insert(fBuffer.end(), static_cast<const char*>(iData), static_cast<const char*>(iData) + iCount);
        fPosition += iCount;
        // A straight output's header waits for its sizes.
        if (fBuffer.size() >= kBufferBytes && (fFile.way() == eOutputWay::kReplace || !fHeader.empty()))
            flush();
        return fError == 0;
    }

private:
    static constexpr std::size_t kBufferBytes = std::size_t(1) << 16;

    uint64_t read32(std::size_t iAt) const
    {
        const auto* bytes = reinterpret_cast<const uint8_t*>(fBuffer.data() + iAt);
        return uint64_t(bytes[0]) | uint64_t(bytes[1]) << 8 | uint64_t(bytes[2]) << 16 | uint64_t(bytes[3]) << 24;
    }
    void write32(std::size_t iAt, uint64_t iValue)
    {
        for (std::size_t i = 0; i < 4; ++i)
            fBuffer[iAt + i] = static_cast<char>(iValue >> (8 * i));
    }

    cOutputFile& fFile;
    int& fError;
    bool& fHeaderDiffers;
    std::vector<char> fBuffer;
    uint64_t fBufferStart = 0;
    uint64_t fPosition = 0;
    /// The end of what was written.
    uint64_t fSent = 0;
    /// A straight output's header as sent, and whether the writer's last is
    /// to equal it.
    std::vector<char> fHeader;
    bool fCheckHeader = false;
};

} // namespace

class cWavFileWriter::cWriter
{
public:
    /// The system's reason for a failed write (before the writer, which
    /// writes the header again as it goes).
    int fError = 0;
    /// A straight output's header, sent before the frames came, differs
    /// from the writer's own at the close.
    bool fHeaderDiffers = false;
    std::unique_ptr<juce::AudioFormatWriter> fWriter;
};

cWavFileWriter::cWavFileWriter(const std::string& iPath, double iSampleRate, int iChannels, eOutputFormat iFormat,
                               int64_t iFrames, const cFilesRead* iRead)
    : fPath(iPath), fFrames(iFrames), fFile(iPath, iRead), fWriter(std::make_unique<cWriter>())
{
    auto stream = std::make_unique<cOutputStream>(fFile, fWriter->fError, fWriter->fHeaderDiffers);
    cOutputStream& output = *stream;
    // JUCE's WAV writer stores 32-bit samples as floats.
    const int bits = iFormat == eOutputFormat::Float32 ? 32 : 24;
    juce::WavAudioFormat wav;
    fWriter->fWriter.reset(
        wav.createWriterFor(stream.get(), iSampleRate, static_cast<unsigned int>(iChannels), bits, {}, 0));
    if (!fWriter->fWriter)
        throw xRenderError("cannot write " + quotedText(iPath) + ": the WAV writer refused the format");
    stream.release(); // the writer owns it now
    if (fFile.way() == eOutputWay::kStraight)
        output.giveLength(uint64_t(std::max<int64_t>(iFrames, 0)) * uint64_t(iChannels) * uint64_t(bits / 8));
}

cWavFileWriter::~cWavFileWriter() = default;

void cWavFileWriter::write(const float* const* iChannels, int iFrames)
{
    juce::AudioFormatWriter& writer = *fWriter->fWriter;
    if (iFrames > 0 && !writer.writeFromFloatArrays(iChannels, static_cast<int>(writer.getNumChannels()), iFrames))
        throw xRenderError("cannot write " + quotedText(fPath) + ": " +
                           systemReason(fWriter->fError != 0 ? fWriter->fError : EIO));
}

void cWavFileWriter::close()
{
    if (!fWriter->fWriter)
        return;
    // A straight output cannot go back: the writer writes its header once,
    // as it closes the stream.
    const bool flushed = fFile.way() == eOutputWay::kStraight || fWriter->fWriter->flush();
    fWriter->fWriter.reset();
    if (!flushed || fWriter->fError != 0)
        throw xRenderError("cannot write " + quotedText(fPath) + ": " +
                           systemReason(fWriter->fError != 0 ? fWriter->fError : EIO));
    if (fWriter->fHeaderDiffers)
        throw xRenderError("cannot write " + quotedText(fPath) + ": the run wrote other than the " +
                           std::to_string(fFrames) + " frames its header gave");
    fFile.close();
}

void cWavFileWriter::commit()
{
    close();
    fFile.commit();
}

void writeWavFile(const std::string& iPath, const sAudio& iAudio, eOutputFormat iFormat)
{
    cWavFileWriter writer(iPath, iAudio.fSampleRate, iAudio.channelCount(), iFormat, iAudio.frameCount());
    std::vector<const float*> channels;
    for (const auto& channel : iAudio.fChannels)
        channels.push_back(channel.data());
    // In blocks: the writer's count is an int.
    constexpr int64_t kBlock = 1 << 20;
    for (int64_t start = 0; start < iAudio.frameCount(); start += kBlock)
    {
        const int count = static_cast<int>(std::min(kBlock, iAudio.frameCount() - start));
        writer.write(channels.data(), count);
        for (auto& channel : channels)
            channel += count;
    }
    writer.commit();
}

} // namespace RenderHost
