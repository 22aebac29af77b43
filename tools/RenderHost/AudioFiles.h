#pragma once
// The renderer's audio files: WAV or AIFF read through the platform's
// readers, WAV (24-bit integer or 32-bit float) written through JUCE's
// writer. Every file the tool writes goes to a temporary name beside it and
// is renamed into place once complete, so a failed run never leaves a
// partial file and an existing file is replaced whole or not at all.
//
// Threads: the tool's main thread. Failures throw xRenderError.
#include "RenderHost/RenderOptions.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace RenderHost {

/// Audio in memory, one vector per channel.
struct sAudio
{
    double fSampleRate = 44100.0;
    std::vector<std::vector<float>> fChannels;

    int channelCount() const { return static_cast<int>(fChannels.size()); }
    int64_t frameCount() const { return fChannels.empty() ? 0 : static_cast<int64_t>(fChannels[0].size()); }
};

/// Reads a whole WAV or AIFF file (told apart by its first bytes). Throws
/// "cannot read \"F\": <reason>" for a missing or unreadable file and
/// "\"F\" is not a WAV or AIFF file this tool reads: <reader's message>".
sAudio readAudioFile(const std::string& iPath);

/// Writes iAudio as WAV, through a temporary file renamed into place.
/// Throws "cannot write \"F\": <reason>".
void writeWavFile(const std::string& iPath, const sAudio& iAudio, eOutputFormat iFormat);

/// Throws "cannot write \"F\": <reason>" when no file can be made in
/// iPath's folder (checked before a long render, not instead of the write).
void checkWritable(const std::string& iPath);

/// Writes iBytes to iPath through a temporary file renamed into place.
void writeFileAtomically(const std::string& iPath, const std::vector<uint8_t>& iBytes);
/// Reads a whole file; throws "cannot read \"F\": <reason>".
std::vector<uint8_t> readWholeFile(const std::string& iPath);

/// Creates a temporary file beside iPath, lets iWrite fill it (given its
/// name), then renames it to iPath; removes it when iWrite throws or the
/// rename fails.
void replaceFileWith(const std::string& iPath, const std::function<void(const std::string&)>& iWrite);

} // namespace RenderHost
