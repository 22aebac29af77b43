#include "RenderHost/AudioFiles.h"

#include "TakAudioFiles/TakAudioFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sys/stat.h>
#include <unistd.h>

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

} // namespace

std::vector<uint8_t> readWholeFile(const std::string& iPath)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(iPath.c_str(), "rb"), &std::fclose);
    if (!file)
        throw xRenderError("cannot read \"" + iPath + "\": " + systemReason(errno));
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    for (;;)
    {
        const std::size_t got = std::fread(chunk, 1, sizeof(chunk), file.get());
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (got < sizeof(chunk))
            break;
    }
    if (std::ferror(file.get()))
        throw xRenderError("cannot read \"" + iPath + "\": " + systemReason(errno == 0 ? EIO : errno));
    return bytes;
}

sAudio readAudioFile(const std::string& iPath)
{
    const std::vector<uint8_t> bytes = readWholeFile(iPath);
    if (bytes.size() > 0xFFFFFFFFull)
        throw xRenderError("\"" + iPath + "\" is not a WAV or AIFF file this tool reads: larger than 4 GB");
    sAudio audio;
    try
    {
        TakAudioFiles::MemoryByteReader source(bytes.data(), bytes.size());
        std::unique_ptr<TakAudioFiles::AudioReader> reader;
        if (bytes.size() >= 4 && std::memcmp(bytes.data(), "FORM", 4) == 0)
            reader = std::make_unique<TakAudioFiles::AIFFReader>(source);
        else
            reader = std::make_unique<TakAudioFiles::WAVReader>(source);
        const int channels = reader->getNumChannels();
        const int64_t frames = reader->getNumFrames();
        audio.fSampleRate = reader->getSampleRate();
        if (channels < 1 || frames < 0)
            throw TakAudioFiles::Exception("no audio channels");
        std::vector<float> interleaved(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels));
        reader->readFloatFrames(0, static_cast<int32_t>(frames), interleaved.data());
        audio.fChannels.assign(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(frames)));
        for (int64_t i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                audio.fChannels[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] =
                    interleaved[static_cast<std::size_t>(i * channels + c)];
    }
    catch (const TakAudioFiles::Exception& e)
    {
        throw xRenderError("\"" + iPath + "\" is not a WAV or AIFF file this tool reads: " + e.what());
    }
    return audio;
}

void replaceFileWith(const std::string& iPath, const std::function<void(const std::string&)>& iWrite)
{
    std::string pattern = folderOf(iPath) + ".pevrel-render-XXXXXX";
    const int descriptor = ::mkstemp(pattern.data());
    if (descriptor < 0)
        throw xRenderError("cannot write \"" + iPath + "\": " + systemReason(errno));
    ::close(descriptor);
    try
    {
        iWrite(pattern);
        // mkstemp makes the file private; the result gets the mode a plain
        // create would give (or the mode of the file it replaces).
        struct stat existing{};
        mode_t mode = 0;
        if (::stat(iPath.c_str(), &existing) == 0)
            mode = existing.st_mode & 07777;
        else
        {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        ::chmod(pattern.c_str(), mode);
        if (std::rename(pattern.c_str(), iPath.c_str()) != 0)
            throw xRenderError("cannot write \"" + iPath + "\": " + systemReason(errno));
    }
    catch (...)
    {
        std::remove(pattern.c_str());
        throw;
    }
}

void checkWritable(const std::string& iPath)
{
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

void writeWavFile(const std::string& iPath, const sAudio& iAudio, eOutputFormat iFormat)
{
    replaceFileWith(iPath, [&](const std::string& iTemporary) {
        const juce::File file(juce::String::fromUTF8(iTemporary.c_str()));
        auto stream = std::make_unique<juce::FileOutputStream>(file);
        if (stream->failedToOpen() || !stream->setPosition(0) || !stream->truncate().wasOk())
            throw xRenderError("cannot write \"" + iPath + "\": " + stream->getStatus().getErrorMessage().toStdString());
        // JUCE's WAV writer stores 32-bit samples as floats.
        const int bits = iFormat == eOutputFormat::Float32 ? 32 : 24;
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(stream.get(), iAudio.fSampleRate, static_cast<unsigned int>(iAudio.channelCount()), bits, {}, 0));
        if (!writer)
            throw xRenderError("cannot write \"" + iPath + "\": the WAV writer refused the format");
        stream.release(); // the writer owns it now
        std::vector<const float*> channels;
        for (const auto& channel : iAudio.fChannels)
            channels.push_back(channel.data());
        if (!writer->writeFromFloatArrays(channels.data(), iAudio.channelCount(), static_cast<int>(iAudio.frameCount())) ||
            !writer->flush())
            throw xRenderError("cannot write \"" + iPath + "\": the disk refused the samples");
    });
}

} // namespace RenderHost
