#pragma once
// One 64-frame batch of audio with a lazily applied gain: the unit that moves
// through the block graph. A gain of exactly 0 marks a silent batch whose
// samples are not valid; consumers test the gain before they read samples.
#include <cstdint>

namespace Block {

constexpr int kBatchFrames = 64;
/// The batch length as a float, for batches per second and per-batch steps.
constexpr float kBatchFramesF = static_cast<float>(kBatchFrames);
/// 1 / the batch length, exact (a power of two): x * kInverseBatchFrames is
/// x / 64 bit for bit. Per-frame ramps and batch counts of a duration.
constexpr float kInverseBatchFrames = 1.0f / kBatchFramesF;
/// A batch's tick: the frames the engine ran before it. Counted in 64 bits
/// it never wraps, so a block that slept can tell how long, however long.
using tTick = int64_t;
/// Model time stamps ("TimeStamp", "HostResyncTimeStamp",
/// "HostPositionTimeStamp") carry the tick as a float, exact to the frame
/// below 2^24, and wrap here (about 350 s at 48 kHz).
constexpr int kTimeStampWrap = 1 << 24;
/// What missedBatchesBetween gives for a tick before the last one (a clock
/// that started again): more batches than any block tells apart, and still
/// a frame count times the batch length.
constexpr int64_t kCountlessBatches = INT64_MAX / kBatchFrames;

/// The time stamp of a tick (0 or more).
constexpr int timeStampOf(tTick iTick)
{
    return static_cast<int>(iTick % kTimeStampWrap);
}

/// The tick whose time stamp is iStamp, the first at or after iAfter (or
/// after 0): for a block that hears the stamp of every batch.
constexpr tTick tickOfTimeStamp(int iStamp, tTick iAfter)
{
    const tTick from = iAfter < 0 ? 0 : iAfter;
    return from + ((iStamp - timeStampOf(from)) % kTimeStampWrap + kTimeStampWrap) % kTimeStampWrap;
}

/// The batches that went by between a block's batch at tick iLast and its
/// batch at iTick: 0 when iTick is the next batch or the same one.
constexpr int64_t missedBatchesBetween(tTick iLast, tTick iTick)
{
    if (iTick < iLast)
        return kCountlessBatches;
    return iTick == iLast ? 0 : (iTick - iLast - 1) / kBatchFrames;
}

/// Whether a block's batch at iTick follows no batch of its own (iLast
/// below 0) or a gap: what it kept from before is stale. A first batch
/// counts at every tick, the engine's first included, so a block starts
/// alike whenever it is first pulled.
constexpr bool startsAfterAGap(tTick iLast, tTick iTick)
{
    return iLast < 0 || missedBatchesBetween(iLast, iTick) > 0;
}

class cAudioBatchBuffer
{
public:
    cAudioBatchBuffer() = default;
    ~cAudioBatchBuffer();
    cAudioBatchBuffer(const cAudioBatchBuffer&) = delete;
    cAudioBatchBuffer& operator=(const cAudioBatchBuffer&) = delete;

    /// Grows the allocation only past the capacity; samples are not kept then.
    void setChannelCount(int iCount);
    int getChannelCount() const { return fChannelCount; }
    int getChannelCapacity() const { return fChannelCapacity; }

    float* channel(int iChannel) { return fChannels[iChannel]; }
    const float* channel(int iChannel) const { return fChannels[iChannel]; }
    float** channels() { return fChannels; }

    float getGain() const { return fGain; }
    void setGain(float iGain) { fGain = iGain; }
    tTick getTick() const { return fTick; }
    void setTick(tTick iTick) { fTick = iTick; }

    /// Zeroes the samples of every channel in use; the gain is untouched.
    void clear();
    bool isSilent() const { return fGain == 0.0f; }
    /// Multiplies the samples; the gain is untouched.
    void scale(float iFactor);
    /// Multiplies frame k of every channel by iFactors[k] (64 factors); the
    /// gain is untouched.
    void multiply(const float* iFactors);
    /// Carries the source's signal; channel count and tick stay.
    void copyFrom(const cAudioBatchBuffer& iSource);
    /// Hands this batch's signal to the receiver without copying when it can:
    /// the sample storage, channel table, capacity and gain change places
    /// (channel counts and ticks stay) when both capacities cover both channel
    /// counts; otherwise the receiver copies the signal (copyFrom) and this
    /// batch keeps its storage. Either way the receiver leaves with the signal.
    void handOverTo(cAudioBatchBuffer& ioReceiver);
    /// Exchanges the signals (storage, channel table, capacity, gain; channel
    /// counts and ticks stay) when both capacities cover both channel counts;
    /// otherwise changes nothing and returns false.
    bool swapSignal(cAudioBatchBuffer& ioOther);
    /// this := this + source, both with their gains.
    void mixFrom(const cAudioBatchBuffer& iSource);
    /// Multiplies the samples by the gain and sets the gain to 1 (a silent
    /// batch becomes audible zeros).
    void applyGain();

private:
    float* fStorage = nullptr;
    float** fChannels = nullptr;
    int32_t fChannelCount = 0;
    int32_t fChannelCapacity = 0;
    float fGain = 0.0f;
    tTick fTick = -1;
};

/// Copies n 32-bit values, 16 at a time, then the remainder one by one.
void copyFloats(int iCount, float* oDestination, const float* iSource);
/// out[i] = a[i] + b[i]; all three 16-byte aligned; out may be a or b.
void addFloatsAligned(int iCount, float* oOutput, const float* iA, const float* iB);
/// The same sum when a and b may be unaligned; out is 16-byte aligned.
void addFloatsUnalignedSrc(int iCount, float* oOutput, const float* iA, const float* iB);

} // namespace Block
