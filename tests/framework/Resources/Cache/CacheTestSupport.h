#pragma once
// In-memory resources, a test decoder for the kinds this library does not
// decode itself, WAV and AIFF files of samples for the cache tests.
#include "LogUtils/Trace.h"
#include "Resources/Cache/CacheKeys.h"
#include "Resources/Cache/ResourceCache.h"

#include "../../../common/TakAudioFiles/AudioFileBuilder.h"
#include "TraceLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace PevrelTest {

/// Resources by domain and path. The flat flag changes nothing here; it is
/// recorded so that tests see how the cache asks.
class cMemoryByteSource : public iResourceByteSource
{
public:
    bool readResourceBytes(const std::string& iDomain, const std::string& iPath, bool iFlat,
                           std::vector<uint8_t>& oBytes) override
    {
        std::lock_guard<std::mutex> lock(fLock);
        fReads.push_back(makeResourceLookupKey(iDomain, iPath, iFlat));
        const auto found = fFiles.find(iDomain + ":" + iPath);
        if (found == fFiles.end())
            return false;
        oBytes.assign(found->second.begin(), found->second.end());
        return true;
    }

    void add(const std::string& iDomain, const std::string& iPath, const std::string& iBytes)
    {
        std::lock_guard<std::mutex> lock(fLock);
        fFiles[iDomain + ":" + iPath] = iBytes;
    }
    std::vector<std::string> reads()
    {
        std::lock_guard<std::mutex> lock(fLock);
        return fReads;
    }

private:
    std::mutex fLock;
    std::map<std::string, std::string> fFiles;
    std::vector<std::string> fReads;
};

/// What the test decoder makes: the file's text and what it was given.
class cTestResource : public iUserResourceBase
{
public:
    std::string fText;
    std::string fPath;
    std::string fOptions;
    bool fHadData = false;
};

/// A file creator that counts its decodes. The bytes counted are the number
/// in the options when there is one, else the data size.
struct cTestFileCreator
{
    std::atomic<int> fDecodes{0};

    tFileResourceCreator creator()
    {
        return [this](size_t iSize, const uint8_t* iData, const std::string& iPath, const std::string& iOptions,
                      int64_t& oBytes) -> std::shared_ptr<iUserResourceBase> {
            ++fDecodes;
            auto object = std::make_shared<cTestResource>();
            object->fHadData = iData != nullptr;
            if (iData != nullptr)
                object->fText.assign(reinterpret_cast<const char*>(iData), iSize);
            object->fPath = iPath;
            object->fOptions = iOptions;
            oBytes = iOptions.empty() ? static_cast<int64_t>(iSize) : parseKeyNumber(iOptions);
            return object;
        };
    }
};

/// A process creator that appends "+<letter><options>" to its source's text
/// and counts one byte per character.
inline tProcessedResourceCreator makeTestProcessCreator()
{
    return [](cResourceCache& iCache, const std::string& iKey, int iKind,
              int64_t& oBytes) -> std::shared_ptr<iUserResourceBase> {
        const cProcessedKeyParts parts = parseProcessedKey(iKey);
        auto source = std::dynamic_pointer_cast<cTestResource>(iCache.getCachedResource(parts.fSourceKey)->get(false));
        auto object = std::make_shared<cTestResource>();
        object->fText = (source ? source->fText : std::string("?")) + "+" + static_cast<char>('a' + iKind);
        for (const std::string& option : parts.fOptions)
            object->fText += "[" + option + "]";
        oBytes = static_cast<int64_t>(object->fText.size());
        return object;
    };
}

/// 16-bit PCM values of samples in -1..1.
inline AudioFileTest::Bytes pcm16(const std::vector<float>& iInterleaved, bool iBigEndian)
{
    AudioFileTest::Writer data;
    for (const float sample : iInterleaved)
    {
        const auto value = static_cast<uint32_t>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767.0f)) & 0xFFFF;
        iBigEndian ? data.be16(value) : data.le16(value);
    }
    return data;
}

/// A RIFF WAVE file of 16-bit PCM from interleaved samples.
inline std::string makeWav16(const std::vector<float>& iInterleaved, int iChannels, int iSampleRate)
{
    using namespace AudioFileTest;
    const Bytes file = riff({wavChunk("fmt ", fmtBody(1, uint16_t(iChannels), uint32_t(iSampleRate), 16)),
                             wavChunk("data", pcm16(iInterleaved, false))});
    return std::string(file.begin(), file.end());
}

/// A FORM AIFF file of 16-bit PCM from interleaved samples.
inline std::string makeAiff16(const std::vector<float>& iInterleaved, int iChannels, int iSampleRate)
{
    using namespace AudioFileTest;
    const uint32_t frames = uint32_t(iInterleaved.size() / size_t(iChannels));
    const Bytes file = form({aiffChunk("COMM", commBody(uint16_t(iChannels), frames, 16, uint32_t(iSampleRate))),
                             aiffChunk("SSND", ssndBody(pcm16(iInterleaved, true)))});
    return std::string(file.begin(), file.end());
}

} // namespace PevrelTest
