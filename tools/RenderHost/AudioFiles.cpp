#include "RenderHost/AudioFiles.h"

#include "RenderHost/FilesRead.h"
#include "RenderHost/InterruptCleanup.h"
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
#include <random>
#include <vector>

namespace RenderHost {

namespace {

std::string systemReason(int iErrno)
{
    return std::strerror(iErrno);
}

/// The folder part of iPath with its trailing "/", or "" for a bare name.
std::string folderOf(const std::string& iPath)
{
    const std::size_t slash = iPath.rfind('/');
    return slash == std::string::npos ? std::string() : iPath.substr(0, slash + 1);
}

/// A temporary file's name beside its target: ".pevrel-render-" and six
/// letters or digits, as mkstemp makes them.
std::string temporaryName()
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::mt19937_64 sRandom(std::random_device{}() ^ (uint64_t(::getpid()) << 32));
    std::string name = ".pevrel-render-";
    for (int i = 0; i < 6; ++i)
        name += kLetters[sRandom() % (sizeof(kLetters) - 1)];
    return name;
}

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

bool writeFully(int iDescriptor, const void* iBytes, std::size_t iCount, int64_t iOffset)
{
    std::size_t done = 0;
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

int openFolderOf(const std::string& iPath)
{
    const std::string folder = folderOf(iPath);
    return ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

std::string nameOf(const std::string& iPath)
{
    return iPath.substr(folderOf(iPath).size());
}

sOutputPlace outputPlaceOf(const std::string& iPath)
{
    const TakFiles::Descriptor folder(openFolderOf(iPath));
    struct stat status{};
    if (folder.get() < 0 || ::fstat(folder.get(), &status) != 0)
        throw xRenderError("cannot write " + quotedText(iPath) + ": " + systemReason(errno));
    return {status.st_dev, status.st_ino, nameOf(iPath)};
}

cFileReplacement::cFileReplacement(const std::string& iPath, const cFilesRead* iRead)
    : fPath(iPath), fName(nameOf(iPath)), fRead(iRead)
{
    checkWritable(iPath);
    fFolder.reset(openFolderOf(iPath));
    struct stat folder{};
    if (fFolder.get() < 0 || ::fstat(fFolder.get(), &folder) != 0)
        throw xRenderError("cannot write " + quotedText(iPath) + ": " + systemReason(errno));
    fFolderDevice = folder.st_dev;
    fFolderInode = folder.st_ino;
    if (fRead)
        fRead->checkNotRead(fFolder.get(), fName, fPath);
    // Made and registered in one step: an interrupt's clean-up finds it.
    const cInterruptHold hold;
    for (int attempt = 0; fDescriptor.get() < 0 && attempt < 100; ++attempt)
    {
        fTemporary = temporaryName();
        fDescriptor.reset(::openat(fFolder.get(), fTemporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fDescriptor.get() < 0 && errno != EEXIST)
            break;
    }
    if (fDescriptor.get() < 0)
        throw xRenderError("cannot write " + quotedText(iPath) + ": " + systemReason(errno));
    interruptPoint("making-temporary");
    fCleanup.setIn(fFolder.get(), fTemporary);
}

cFileReplacement::~cFileReplacement()
{
    fDescriptor.reset();
    if (!fCommitted)
    {
        interruptPoint("removing-temporary");
        ::unlinkat(fFolder.get(), fTemporary.c_str(), 0);
    }
    // Released before the folder closes: its descriptor's number may be
    // another's next.
    fCleanup.release();
}

bool cFileReplacement::writeAt(uint64_t iOffset, const void* iBytes, std::size_t iCount)
{
    return writeFully(fDescriptor.get(), iBytes, iCount, static_cast<int64_t>(iOffset));
}

void cFileReplacement::write(const std::vector<uint8_t>& iBytes)
{
    if (!writeAt(0, iBytes.data(), iBytes.size()))
        throw xRenderError("cannot write " + quotedText(fPath) + ": " + systemReason(errno));
}

void cFileReplacement::close()
{
    if (fDescriptor.get() < 0)
        return;
    // mkstemp makes the file private; the result gets the mode a plain
    // create would give (or the mode of the file it replaces).
    struct stat existing{};
    mode_t mode = 0;
    if (::fstatat(fFolder.get(), fName.c_str(), &existing, 0) == 0)
        mode = existing.st_mode & 07777;
    else
    {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(fDescriptor.get(), mode);
    // A file system may report a failed write only when the file is closed.
    const int closed = ::close(fDescriptor.release());
    if (closed != 0 && errno != EINTR)
        throw xRenderError("cannot write " + quotedText(fPath) + ": " + systemReason(errno));
}

void cFileReplacement::verify() const
{
    // The folder the name leads to now, as the user's spelling leads.
    const TakFiles::Descriptor now(openFolderOf(fPath));
    struct stat folder{};
    if (now.get() < 0 || ::fstat(now.get(), &folder) != 0 || folder.st_dev != fFolderDevice ||
        folder.st_ino != fFolderInode)
        throw xRenderError("cannot write " + quotedText(fPath) + ": its folder was replaced during the run");
    struct stat target{};
    if (::fstatat(fFolder.get(), fName.c_str(), &target, 0) == 0 && !S_ISREG(target.st_mode))
        throw xRenderError("cannot write " + quotedText(fPath) + ": it exists and is not a regular file");
    if (fRead)
        fRead->checkNotRead(fFolder.get(), fName, fPath);
}

void cFileReplacement::commit()
{
    close();
    const cInterruptHold hold;
    verify();
    if (::renameat(fFolder.get(), fTemporary.c_str(), fFolder.get(), fName.c_str()) != 0)
        throw xRenderError("cannot write " + quotedText(fPath) + ": " + systemReason(errno));
    fCommitted = true;
    fCleanup.release();
    noteWritten(fPath);
}

void checkWritable(const std::string& iPath)
{
    struct stat status{};
    if (::stat(iPath.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
        throw xRenderError("cannot write " + quotedText(iPath) + ": it exists and is not a regular file");
    const std::string folder = folderOf(iPath);
    if (::access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) != 0)
        throw xRenderError("cannot write " + quotedText(iPath) + ": " + systemReason(errno));
}

namespace {

/// JUCE's WAV writer's output: the replacement's descriptor, through a
/// buffer. It keeps the system's reason for the first failed write, which
/// the writer only reports as a failure.
class cReplacementStream final : public juce::OutputStream
{
public:
    cReplacementStream(cFileReplacement& ioFile, int& oError) : fFile(ioFile), fError(oError) {}
    ~cReplacementStream() override { flush(); }

    void flush() override
    {
        if (!fBuffer.empty() && fError == 0 && !fFile.writeAt(fBufferStart, fBuffer.data(), fBuffer.size()))
            fError = errno;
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
        if (fBuffer.size() >= kBufferBytes)
            flush();
        return fError == 0;
    }

private:
    static constexpr std::size_t kBufferBytes = std::size_t(1) << 16;
    cFileReplacement& fFile;
    int& fError;
    std::vector<char> fBuffer;
    uint64_t fBufferStart = 0;
    uint64_t fPosition = 0;
};

} // namespace

class cWavFileWriter::cWriter
{
public:
    /// The system's reason for a failed write (before the writer, which
    /// writes the header again as it goes).
    int fError = 0;
    std::unique_ptr<juce::AudioFormatWriter> fWriter;
};

cWavFileWriter::cWavFileWriter(const std::string& iPath, double iSampleRate, int iChannels, eOutputFormat iFormat,
                               const cFilesRead* iRead)
    : fPath(iPath), fFile(iPath, iRead), fWriter(std::make_unique<cWriter>())
{
    auto stream = std::make_unique<cReplacementStream>(fFile, fWriter->fError);
    // JUCE's WAV writer stores 32-bit samples as floats.
    const int bits = iFormat == eOutputFormat::Float32 ? 32 : 24;
    juce::WavAudioFormat wav;
    fWriter->fWriter.reset(
        wav.createWriterFor(stream.get(), iSampleRate, static_cast<unsigned int>(iChannels), bits, {}, 0));
    if (!fWriter->fWriter)
        throw xRenderError("cannot write " + quotedText(iPath) + ": the WAV writer refused the format");
    stream.release(); // the writer owns it now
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
    const bool flushed = fWriter->fWriter->flush();
    // The writer completes the header as it closes the stream.
    fWriter->fWriter.reset();
    if (!flushed || fWriter->fError != 0)
        throw xRenderError("cannot write " + quotedText(fPath) + ": " +
                           systemReason(fWriter->fError != 0 ? fWriter->fError : EIO));
    fFile.close();
}

void cWavFileWriter::commit()
{
    close();
    fFile.commit();
}

void writeWavFile(const std::string& iPath, const sAudio& iAudio, eOutputFormat iFormat)
{
    cWavFileWriter writer(iPath, iAudio.fSampleRate, iAudio.channelCount(), iFormat);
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
