#pragma once
// The process-wide registry of live sample buffers: float arrays that some
// writer (the editor's wave-data swap, a test) keeps alive and hands to the
// sampler blocks by address through a model row. A row is an ordinary model
// value that scripts and state loads can write, so readers follow an address
// pair only when it lies inside one registered buffer.
//
// Threads: buffers register and leave on any thread (a slot is claimed with
// one compare-and-swap); isLiveSampleRange is lock-free and allocation-free
// for the audio thread. The registry only vouches for addresses; keeping a
// buffer alive while readers may still use it is the writer's protocol
// (its acknowledgement counter), as before.
#include <cstdint>

namespace Block {

/// Most buffers registered at once; registering more leaves the newest out
/// (readers then ignore rows that point into it).
constexpr int kMaxLiveSampleBuffers = 1024;

/// One registration, undone when the object goes. Movable, not copyable.
class cLiveSampleBuffer
{
public:
    cLiveSampleBuffer() = default;
    /// Registers iFrames floats from iBegin (nothing for null or iFrames <= 0).
    cLiveSampleBuffer(const float* iBegin, int64_t iFrames);
    ~cLiveSampleBuffer() { reset(); }
    cLiveSampleBuffer(cLiveSampleBuffer&& ioOther) noexcept;
    cLiveSampleBuffer& operator=(cLiveSampleBuffer&& ioOther) noexcept;
    cLiveSampleBuffer(const cLiveSampleBuffer&) = delete;
    cLiveSampleBuffer& operator=(const cLiveSampleBuffer&) = delete;

    /// Whether the registry took the buffer.
    bool isRegistered() const { return fEntry >= 0; }
    /// Leaves the registry.
    void reset();

private:
    int fEntry = -1;
};

/// True when begin <= end, both lie within one registered buffer, and begin
/// and the length are whole floats from the buffer's start. Lock-free.
bool isLiveSampleRange(uint64_t iBegin, uint64_t iEnd);

} // namespace Block
