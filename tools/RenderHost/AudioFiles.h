#pragma once
// The renderer's audio files: WAV or AIFF read through the platform's
// readers, WAV (24-bit integer or 32-bit float) written through JUCE's
// writer. Both are streams: a render reads, processes and writes block by
// block, so its memory does not grow with the file. Every file the tool
// writes goes to a temporary name beside it and is renamed into place once
// complete, so a failed or interrupted run never leaves a partial file and
// an existing file is replaced whole or not at all.
//
// Only regular files are read or replaced: a FIFO would block the tool, a
// device would never end, and renaming over a device node would put a plain
// file in its place.
//
// Threads: the tool's main thread. Failures throw xRenderError.
#include "RenderHost/AudioHeader.h"
#include "RenderHost/InterruptCleanup.h"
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

/// Where an output goes: its folder (device and inode) and its name there,
/// which tells it from every other output however its path is spelt ("./",
/// "..", a folder reached through a link, absolute or relative).
struct sOutputPlace
{
    dev_t fFolderDevice = 0;
    ino_t fFolderInode = 0;
    std::string fName;

    bool operator==(const sOutputPlace&) const = default;
};

/// The place iPath names now. Throws "cannot write \"F\": <reason>" when
/// its folder cannot be opened.
sOutputPlace outputPlaceOf(const std::string& iPath);

/// A file made under a temporary name beside iPath and renamed into place
/// by commit; the temporary file goes when the object goes uncommitted, and
/// when the tool is interrupted (InterruptCleanup.h). It is written through
/// the descriptor it was made with, never opened again by name, so nothing
/// can put another file under that name meanwhile. Its folder is held open
/// from the start: the temporary is made, renamed and removed there, never
/// through the folder's name, which a link swapped in during a long run
/// could point elsewhere. Throws "cannot write \"F\": <reason>", also when
/// iPath exists and is not a regular file; with iRead, "cannot write
/// \"F\": it is the file \"R\" this run reads" (FilesRead.h), checked
/// again as it goes in place.
class cFileReplacement
{
public:
    explicit cFileReplacement(const std::string& iPath, const cFilesRead* iRead = nullptr);
    ~cFileReplacement();
    cFileReplacement(const cFileReplacement&) = delete;
    cFileReplacement& operator=(const cFileReplacement&) = delete;

    const std::string& path() const { return fPath; }
    /// Where the file goes (its folder is held from the start).
    sOutputPlace place() const { return {fFolderDevice, fFolderInode, fName}; }
    /// Writes iCount bytes at iOffset; false, errno set, when the system
    /// refuses them (a full disk, a file size limit).
    bool writeAt(uint64_t iOffset, const void* iBytes, std::size_t iCount);
    /// Writes iBytes from the start; throws "cannot write \"F\": <reason>".
    void write(const std::vector<uint8_t>& iBytes);
    /// Gives the file a plain file's mode (or the mode of the file it
    /// replaces) and closes it, where a file system may still refuse what
    /// was written (once; commit does it when not done).
    void close();
    /// Throws "cannot write \"F\": its folder was replaced during the run"
    /// when iPath's folder is no longer the one the file was made in, and as
    /// the constructor does when the target is now no regular file or a
    /// file the run reads.
    void verify() const;
    /// Verifies, renames the file to the target and notes it as written
    /// (InterruptCleanup.h).
    void commit();

private:
    std::string fPath;
    /// The target's name in its folder.
    std::string fName;
    const cFilesRead* fRead = nullptr;
    /// The target's folder (O_PATH), and what tells it from every other.
    TakFiles::Descriptor fFolder;
    dev_t fFolderDevice = 0;
    ino_t fFolderInode = 0;
    /// The temporary's name in the folder.
    std::string fTemporary;
    TakFiles::Descriptor fDescriptor;
    cRemovedOnInterrupt fCleanup;
    bool fCommitted = false;
};

/// A WAV file written block by block through a cFileReplacement.
class cWavFileWriter
{
public:
    /// Throws as cFileReplacement does.
    cWavFileWriter(const std::string& iPath, double iSampleRate, int iChannels, eOutputFormat iFormat,
                   const cFilesRead* iRead = nullptr);
    ~cWavFileWriter();
    cWavFileWriter(const cWavFileWriter&) = delete;
    cWavFileWriter& operator=(const cWavFileWriter&) = delete;

    /// Appends iFrames frames of iChannels (one pointer per channel).
    void write(const float* const* iChannels, int iFrames);
    /// Completes the header and closes the file (once).
    void close();
    /// The file, to put in place with others (close it first).
    cFileReplacement& file() { return fFile; }
    /// Closes the file when not done and puts it in place.
    void commit();

private:
    class cWriter;
    std::string fPath;
    cFileReplacement fFile;
    std::unique_ptr<cWriter> fWriter;
};

/// Writes iAudio as WAV, through a temporary file renamed into place.
/// Throws "cannot write \"F\": <reason>".
void writeWavFile(const std::string& iPath, const sAudio& iAudio, eOutputFormat iFormat);

/// Throws "cannot write \"F\": <reason>" when no file can be made in
/// iPath's folder, or when iPath exists and is not a regular file (checked
/// before a long render, not instead of the write).
void checkWritable(const std::string& iPath);

/// iPath's folder ("." for a bare name) opened as a place to work in
/// (O_PATH), through links as iPath spells it; -1, errno set, when there is
/// none.
int openFolderOf(const std::string& iPath);
/// iPath's last component.
std::string nameOf(const std::string& iPath);

/// Writes all iCount bytes to iDescriptor at iOffset (where the descriptor
/// stands when negative), on through interruptions and partial writes;
/// false, errno set, when the system refuses them.
bool writeFully(int iDescriptor, const void* iBytes, std::size_t iCount, int64_t iOffset = -1);
/// Reads a whole regular file of at most iLargest bytes; throws "cannot
/// read \"F\": <reason>" or "\"F\" is larger than N MB".
std::vector<uint8_t> readWholeFile(const std::string& iPath, int64_t iLargest = INT64_MAX);

} // namespace RenderHost
