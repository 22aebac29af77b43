#pragma once
// Sample data decoded from a WAV or AIFF resource, held by the resource cache
// and shared by every sample player that asks for the same file.
#include "Resources/Cache/UserResource.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

/// Samples stored channel after channel (all frames of channel 0, then of
/// channel 1, ...), normalised so that the largest magnitude is kSampleDataPeak.
class cPevrelSampleData : public iUserResourceBase
{
public:
    /// Takes interleaved samples; a trailing partial frame is dropped.
    cPevrelSampleData(const float* iInterleaved, size_t iSampleCount, int iChannels, int iSampleRate);
    cPevrelSampleData(const cPevrelSampleData&) = delete;
    cPevrelSampleData& operator=(const cPevrelSampleData&) = delete;

    /// A copy of iSource's samples as they are (not normalised again), which
    /// iEdit may change channel by channel (channel, its samples, frames)
    /// before anyone else can see it; a sample the edit leaves that is not a
    /// finite number becomes 0. Published data is never written: an edit
    /// always makes new data.
    using tEdit = std::function<void(int iChannel, float* ioSamples, int iFrames)>;
    static std::shared_ptr<cPevrelSampleData> makeEdited(const cPevrelSampleData& iSource, const tEdit& iEdit);

    int getNumFrames() const { return fNumFrames; }
    int getNumChannels() const { return fNumChannels; }
    int getSampleRate() const { return fSampleRate; }
    /// First sample of the channel and one past its last; both null for a
    /// channel the data does not have.
    const float* getChannelBegin(int iChannel) const;
    const float* getChannelEnd(int iChannel) const;
    /// Bytes the samples occupy: frames × channels × 4.
    int64_t getSampleBytes() const { return static_cast<int64_t>(fSamples.size()) * 4; }

private:
    cPevrelSampleData() = default;

    std::vector<float> fSamples;
    std::vector<const float*> fChannelBounds; // two per channel: begin, end
    int fNumFrames = 0;
    int fNumChannels = 0;
    int fSampleRate = 0;
};

/// The level the largest sample magnitude is scaled to.
inline constexpr float kSampleDataPeak = 0.758f;

/// The cache's creator for sample data: decodes the file, scales it, counts
/// frames × channels × 4 bytes. Malformed or missing files throw (the entry
/// stays unloaded).
std::shared_ptr<iUserResourceBase> createSampleDataResource(size_t iSize, const uint8_t* iData,
                                                            const std::string& iPath, const std::string& iOptions,
                                                            int64_t& oBytes);
