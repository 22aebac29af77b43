#pragma once
// The renderer's audio files: WAV or AIFF read through the platform's
// readers, WAV (24-bit integer or 32-bit float) written through JUCE's
// writer. Both are streams: a render reads, processes and writes block by
// block, so its memory does not grow with the file. A file the tool writes
// is an output (OutputFile.h): replaced whole once complete, or written
// straight into a pipe or a device, its header then giving the length the
// run is to have before the frames come.
//
// Only regular files are read: a FIFO would block the tool and a device
// would never end.
//
// Threads: the tool's main thread. Failures throw xRenderError.
#include "RenderHost/AudioHeader.h"
#include "RenderHost/OutputFile.h"
#include "RenderHost/RenderOptions.h"
#include "TakFiles/Descriptor.h"

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace TakAudioFiles {
class AudioReader;
class ByteReader;
}

namespace RenderHost {

class cFilesRead;

/// Audio in memory, one vector per channel.
struct sAudio
{
    double fSampleRate = 44100.0;
    std::vector<std::vector<float>> fChannels;

    int channelCount() const { return static_cast<int>(fChannels.size()); }
    int64_t frameCount() const { return fChannels.empty() ? 0 : static_cast<int64_t>(fChannels[0].size()); }
};

/// Largest state or preset file the tool reads (they are a few kilobytes).
constexpr int64_t kLargestSettingsFile = int64_t(64) << 20;

/// A regular file opened for reading. Throws "cannot read \"F\": <reason>",
/// also for "not a regular file" (opening never blocks, not even on a FIFO).
class cInputFile
{
public:
    explicit cInputFile(const std::string& iPath);
    cInputFile(const cInputFile&) = delete;
    cInputFile& operator=(const cInputFile&) = delete;

    const std::string& path() const { return fPath; }
    int64_t size() const { return fSize; }
    /// What tells this file from every other (FilesRead.h).
    dev_t device() const { return fDevice; }
    ino_t inode() const { return fInode; }
    /// Up to iCount bytes from iOffset on; fewer at the end of the file.
    /// Throws "cannot read \"F\": <reason>".
    std::size_t readAt(uint64_t iOffset, std::size_t iCount, void* oBuffer) const;

private:
    std::string fPath;
    TakFiles::Descriptor fDescriptor;
    int64_t fSize = 0;
    dev_t fDevice = 0;
    ino_t fInode = 0;
};

/// A WAV or AIFF file (told apart by its first bytes) read frame by frame.
/// The frame count is what the file really holds: a header that declares
/// more data than the file has is believed only as far as the bytes go.
class cAudioFileReader
{
public:
    /// Throws "cannot read \"F\": <reason>" for a missing, unreadable or
    /// irregular file and "\"F\" is not a WAV or AIFF file this tool reads:
    /// <reason>", the reason in the tool's words where the header names it
    /// (refusalReason), else the reader's message.
    explicit cAudioFileReader(const std::string& iPath);
    ~cAudioFileReader();
    cAudioFileReader(const cAudioFileReader&) = delete;
    cAudioFileReader& operator=(const cAudioFileReader&) = delete;

    const cInputFile& file() const { return fFile; }
    /// The header's values as the file declares them.
    const sDeclaredFormat& declared() const { return fDeclared; }
    double sampleRate() const { return fSampleRate; }
    int channelCount() const { return fChannels; }
    /// The frames the file holds.
    int64_t frameCount() const { return fFrames; }
    /// The frames its header declares (more than frameCount when truncated).
    int64_t declaredFrameCount() const { return fDeclaredFrames; }
    /// iCount frames from iFirst on, interleaved; frames past the end are
    /// silence. Never allocates.
    void read(int64_t iFirst, int iCount, float* oInterleaved);

private:
    cInputFile fFile;
    sDeclaredFormat fDeclared;
    std::unique_ptr<TakAudioFiles::ByteReader> fBytes;
    std::unique_ptr<TakAudioFiles::AudioReader> fReader;
    double fSampleRate = 0.0;
    int fChannels = 0;
    int64_t fFrames = 0;
    int64_t fDeclaredFrames = 0;
};

/// Reads a whole WAV or AIFF file (as cAudioFileReader reads it).
sAudio readAudioFile(const std::string& iPath);

/// A WAV file of iFrames frames written block by block through a
/// cOutputFile. Written straight into a pipe or a device, its header gives
/// iFrames before the frames come (RIFF and data sizes of 0xFFFFFFFF, a
/// stream's, when they do not fit 32 bits), and closing it fails when the
/// run wrote another count.
class cWavFileWriter
{
public:
    /// Throws as cOutputFile does.
    cWavFileWriter(const std::string& iPath, double iSampleRate, int iChannels, eOutputFormat iFormat, int64_t iFrames,
                   const cFilesRead* iRead = nullptr);
    ~cWavFileWriter();
    cWavFileWriter(const cWavFileWriter&) = delete;
    cWavFileWriter& operator=(const cWavFileWriter&) = delete;

    /// Appends iFrames frames of iChannels (one pointer per channel).
    void write(const float* const* iChannels, int iFrames);
    /// Completes the header and closes the file (once). Throws "cannot write
    /// \"F\": <reason>", or "cannot write \"F\": the run wrote other than
    /// the N frames its header gave" for a straight output.
    void close();
    /// The file, to put in place with others (close it first).
    cOutputFile& file() { return fFile; }
    /// Closes the file when not done and puts it in place.
    void commit();

private:
    class cWriter;
    std::string fPath;
    int64_t fFrames = 0;
    cOutputFile fFile;
    std::unique_ptr<cWriter> fWriter;
};

/// Writes iAudio as WAV to the output iPath names (OutputFile.h). Throws
/// "cannot write \"F\": <reason>".
void writeWavFile(const std::string& iPath, const sAudio& iAudio, eOutputFormat iFormat);

/// Writes all iCount bytes to iDescriptor at iOffset (where the descriptor
/// stands when negative), on through interruptions and partial writes;
/// false, errno set, when the system refuses them. oDone, when given,
/// receives the bytes that were written.
bool writeFully(int iDescriptor, const void* iBytes, std::size_t iCount, int64_t iOffset = -1,
                std::size_t* oDone = nullptr);
/// Reads a whole regular file of at most iLargest bytes; throws "cannot
/// read \"F\": <reason>" or "\"F\" is larger than N MB".
std::vector<uint8_t> readWholeFile(const std::string& iPath, int64_t iLargest = INT64_MAX);

} // namespace RenderHost
