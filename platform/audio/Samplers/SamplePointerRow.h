#pragma once
// The checked reader of a sample pointer row: a model string whose bytes are
// native 8-byte addresses, in pairs, of the begin and end (one past the last
// frame) of each channel's float array. The slot sampler, the granular
// sampler and the looper take their sample data this way.
//
// The addresses are raw numbers any script or state load can write, so a
// pair counts only when it lies inside one live registered buffer
// (Samplers/LiveSampleBuffers.h), with begin <= end and whole floats;
// channels are taken from the left up to the first pair that fails. A row
// whose first pair fails, or with fewer than two elements, is no sample.
//
// Threads: one reader object per block, used on the audio thread; refresh
// reads the row in one copy of a fixed size, so it neither allocates nor
// locks and never sees half of a newer row.
#include <cstdint>

namespace Model {
class iStore;
}

namespace Block {

/// One channel of a row: its first frame and its frame count.
struct sSampleChannel
{
    const float* fBegin = nullptr;
    int32_t fFrames = 0;
};

class cSamplePointerRow
{
public:
    /// Channels a row can give (elements 0..3; further elements are ignored).
    static constexpr int kMaxChannels = 2;

    /// Reads the row object iId (an unknown id or a float reads as empty) and
    /// compares its words with the copy held; on a change takes the new
    /// words over, checks them and returns true. Audio thread.
    bool refresh(Model::iStore& ioStore, int32_t iId);
    /// Forgets the held copy: the next refresh reports any row as changed.
    void clear();

    /// Checked channels: 0 means no sample.
    int getChannelCount() const { return fChannelCount; }
    bool hasSample() const { return fChannelCount > 0; }
    /// Channel iChannel (0 <= iChannel < getChannelCount()).
    const sSampleChannel& getChannel(int iChannel) const { return fChannels[iChannel]; }
    /// Frames of the first channel (what "SampleLength" reports); 0 without a sample.
    int32_t getFirstLength() const { return fChannelCount > 0 ? fChannels[0].fFrames : 0; }
    /// Frames every checked channel has: the shortest; 0 without a sample.
    int32_t getPlayableLength() const;
    /// Elements of the row as last read (at most kMaxChannels x 2).
    int getWordCount() const { return fWordCount; }

private:
    void check();

    uint64_t fWords[kMaxChannels * 2] = {};
    int fWordCount = -1; ///< -1: nothing read yet
    sSampleChannel fChannels[kMaxChannels];
    int fChannelCount = 0;
};

} // namespace Block
