#include "Resources/Utils/ResourceUtils.h"

#include "LogUtils/Trace.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

void parseWav(size_t iByteCount, const void* iBytes, std::vector<float>& oSamples, int* oChannelCount,
              int* oSampleRate)
{
    // The readers address bytes with 32-bit offsets.
    const uint32_t size = static_cast<uint32_t>(std::min<size_t>(iByteCount, std::numeric_limits<uint32_t>::max()));
    const char* bytes = static_cast<const char*>(iBytes);
    const bool isWav = bytes != nullptr && size >= 4 && std::memcmp(bytes, "RIFF", 4) == 0;
    const bool isAiff = bytes != nullptr && size >= 4 && std::memcmp(bytes, "FORM", 4) == 0;
    if (!isWav && !isAiff)
        PEVREL_THROW(std::runtime_error("parseWav UNKNOWN FORMAT"));

    cRawByteReader source(bytes, size);
    std::unique_ptr<TakAudioFiles::AudioReaderCommon> reader;
    if (isWav)
        reader = std::make_unique<TakAudioFiles::WAVReader>(source);
    else
        reader = std::make_unique<TakAudioFiles::AIFFReader>(source);

    const int channels = reader->getNumChannels();
    int64_t frames = reader->getNumFrames();
    // A header may promise more frames than the bytes hold; decoding only
    // what is there keeps a forged size from asking for gigabytes.
    const int64_t bytesPerFrame = reader->getBytesPerFrame();
    if (bytesPerFrame > 0)
    {
        const int64_t available =
            size > reader->getDataOffset() ? (int64_t(size) - int64_t(reader->getDataOffset())) / bytesPerFrame : 0;
        frames = std::min(frames, available);
    }
    frames = std::max<int64_t>(frames, 0);

    oSamples.resize(static_cast<size_t>(frames) * static_cast<size_t>(std::max(channels, 0)));
    if (frames > 0 && channels > 0)
    {
        reader->readFloatFrames(0, static_cast<int32_t>(frames), oSamples.data());
        // These samples are played: a NaN or an infinity a float file holds
        // would stay in every state after the player.
        TakAudioFiles::zeroNonFiniteSamples(oSamples.data(), oSamples.size());
    }
    if (oChannelCount != nullptr)
        *oChannelCount = channels;
    if (oSampleRate != nullptr)
        *oSampleRate = static_cast<int>(reader->getSampleRate());
}
