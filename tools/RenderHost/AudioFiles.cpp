#include "RenderHost/AudioFiles.h"

#include "RenderHost/InterruptCleanup.h"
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
    fDescriptor = ::open(iPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fDescriptor < 0)
        throw xRenderError("cannot read \"" + iPath + "\": " + systemReason(errno));
    struct stat status{};
    if (::fstat(fDescriptor, &status) != 0 || !S_ISREG(status.st_mode))
    {
        const int reason = errno;
        ::close(fDescriptor);
        throw xRenderError("cannot read \"" + iPath + "\": " +
                           (S_ISREG(status.st_mode) ? systemReason(reason) : std::string("not a regular file")));
    }
    fSize = static_cast<int64_t>(status.st_size);
    fDevice = status.st_dev;
    fInode = status.st_ino;
}

cInputFile::~cInputFile()
{
    ::close(fDescriptor);
}

bool cInputFile::isSameFileAs(const std::string& iPath) const
{
    struct stat status{};
    return ::stat(iPath.c_str(), &status) == 0 && status.st_dev == fDevice && status.st_ino == fInode;
}

std::size_t cInputFile::readAt(uint64_t iOffset, std::size_t iCount, void* oBuffer) const
{
    std::size_t done = 0;
    while (done < iCount)
    {
        const ssize_t got = ::pread(fDescriptor, static_cast<char*>(oBuffer) + done, iCount - done,
                                    static_cast<off_t>(iOffset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw xRenderError("cannot read \"" + fPath + "\": " + systemReason(errno));
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

std::vector<uint8_t> readWholeFile(const std::string& iPath, int64_t iLargest)
{
    const cInputFile file(iPath);
    if (file.size() > iLargest)
        throw xRenderError("\"" + iPath + "\" is larger than " + std::to_string(iLargest >> 20) + " MB");
    std::vector<uint8_t> bytes(static_cast<std::size_t>(file.size()));
    bytes.resize(file.readAt(0, bytes.size(), bytes.data()));
    return bytes;
}

cAudioFileReader::cAudioFileReader(const std::string& iPath) : fFile(iPath)
{
    auto refuse = [&](const std::string& iReason) {
        return xRenderError("\"" + iPath + "\" is not a WAV or AIFF file this tool reads: " + iReason);
    };
    // The readers address the file with 32-bit offsets.
    if (fFile.size() > int64_t(0xFFFFFFFF))
        throw refuse("larger than 4 GB");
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
        throw refuse(e.what());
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

cFileReplacement::cFileReplacement(const std::string& iPath) : fPath(iPath)
{
    checkWritable(iPath);
    std::string pattern = folderOf(iPath) + ".pevrel-render-XXXXXX";
    const int descriptor = ::mkstemp(pattern.data());
    if (descriptor < 0)
        throw xRenderError("cannot write \"" + iPath + "\": " + systemReason(errno));
    ::close(descriptor);
    fTemporary = pattern;
    fCleanup.set(fTemporary, false);
}

cFileReplacement::~cFileReplacement()
{
    if (!fCommitted)
        std::remove(fTemporary.c_str());
}

void cFileReplacement::commit()
{
    // mkstemp makes the file private; the result gets the mode a plain
    // create would give (or the mode of the file it replaces).
    struct stat existing{};
    mode_t mode = 0;
    if (::stat(fPath.c_str(), &existing) == 0)
        mode = existing.st_mode & 07777;
    else
    {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::chmod(fTemporary.c_str(), mode);
    if (std::rename(fTemporary.c_str(), fPath.c_str()) != 0)
        throw xRenderError("cannot write \"" + fPath + "\": " + systemReason(errno));
    fCommitted = true;
    fCleanup.release();
}

void replaceFileWith(const std::string& iPath, const std::function<void(const std::string&)>& iWrite)
{
    cFileReplacement file(iPath);
    iWrite(file.temporaryPath());
    file.commit();
}

void checkWritable(const std::string& iPath)
{
    struct stat status{};
    if (::stat(iPath.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
        throw xRenderError("cannot write \"" + iPath + "\": it exists and is not a regular file");
    const std::string folder = folderOf(iPath);
    if (::access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) != 0)
        throw xRenderError("cannot write \"" + iPath + "\": " + systemReason(errno));
}

void writeFileAtomically(const std::string& iPath, const std::vector<uint8_t>& iBytes)
{
    replaceFileWith(iPath, [&](const std::string& iTemporary) {
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(iTemporary.c_str(), "wb"), &std::fclose);
        if (!file || std::fwrite(iBytes.data(), 1, iBytes.size(), file.get()) != iBytes.size() ||
            std::fflush(file.get()) != 0)
            throw xRenderError("cannot write \"" + iPath + "\": " + systemReason(errno == 0 ? EIO : errno));
    });
}

class cWavFileWriter::cWriter
{
public:
    std::unique_ptr<juce::AudioFormatWriter> fWriter;
};

cWavFileWriter::cWavFileWriter(const std::string& iPath, double iSampleRate, int iChannels, eOutputFormat iFormat)
    : fPath(iPath), fFile(iPath), fWriter(std::make_unique<cWriter>())
{
    const juce::File file(juce::String::fromUTF8(fFile.temporaryPath().c_str()));
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    if (stream->failedToOpen() || !stream->setPosition(0) || !stream->truncate().wasOk())
        throw xRenderError("cannot write \"" + iPath + "\": " + stream->getStatus().getErrorMessage().toStdString());
    // JUCE's WAV writer stores 32-bit samples as floats.
    const int bits = iFormat == eOutputFormat::Float32 ? 32 : 24;
    juce::WavAudioFormat wav;
    fWriter->fWriter.reset(
        wav.createWriterFor(stream.get(), iSampleRate, static_cast<unsigned int>(iChannels), bits, {}, 0));
    if (!fWriter->fWriter)
        throw xRenderError("cannot write \"" + iPath + "\": the WAV writer refused the format");
    stream.release(); // the writer owns it now
}

cWavFileWriter::~cWavFileWriter() = default;

void cWavFileWriter::write(const float* const* iChannels, int iFrames)
{
    juce::AudioFormatWriter& writer = *fWriter->fWriter;
    if (iFrames > 0 && !writer.writeFromFloatArrays(iChannels, static_cast<int>(writer.getNumChannels()), iFrames))
        throw xRenderError("cannot write \"" + fPath + "\": the disk refused the samples");
}

void cWavFileWriter::commit()
{
    if (!fWriter->fWriter->flush())
        throw xRenderError("cannot write \"" + fPath + "\": the disk refused the samples");
    // The writer completes the header as it closes the file.
    fWriter->fWriter.reset();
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
