#pragma once
// Ring buffers of a fixed, preallocated capacity whose length changes while
// audio runs. Only setCapacity allocates (blocks call it from prepare); every
// other operation is safe on the audio thread.
//
// The owning block reads and writes the elements itself through fBuffer,
// fLast and fCursor. Two access patterns exist:
//   read first:  v = *fCursor; ...; *fCursor = x; advance();  (delay = length)
//   write first: *fCursor = x; advance(); v = *fCursor;       (delay = length - 1)
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "BlockSystem/AudioBatchBuffer.h"

template <typename T>
class cFixedDelayLineBase
{
public:
    cFixedDelayLineBase() = default;
    virtual ~cFixedDelayLineBase() { releaseStorage(fBuffer, fCapacity); }
    cFixedDelayLineBase(const cFixedDelayLineBase&) = delete;
    cFixedDelayLineBase& operator=(const cFixedDelayLineBase&) = delete;

    /// Allocates max(n, 1) elements and re-applies the current length (which
    /// clears the line). On an allocation failure std::bad_alloc propagates
    /// and the line keeps its previous storage, length and contents.
    virtual void setCapacity(int32_t iCapacity);
    /// Length clamped to 1..capacity, cursor to the first element, cleared.
    /// Does nothing before the first setCapacity.
    virtual void setLength(int32_t iLength);
    /// Zeroes the first length elements only (never the rest of the capacity).
    virtual void clear();

    void advance()
    {
        if (++fCursor > fLast)
            fCursor = fBuffer;
    }

    int32_t fCapacity = 0;
    int32_t fLength = 0;
    T* fBuffer = nullptr; ///< 16-byte aligned, owned
    T* fLast = nullptr;   ///< fBuffer + fLength - 1
    T* fCursor = nullptr; ///< fBuffer .. fLast

protected:
    static constexpr bool kPlain = std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>;
    static constexpr std::align_val_t kAlignment{alignof(T) > 16 ? alignof(T) : 16};

    static T* allocateStorage(int32_t iCapacity);
    static void releaseStorage(T* iBuffer, int32_t iCapacity);
};

template <typename T>
T* cFixedDelayLineBase<T>::allocateStorage(int32_t iCapacity)
{
    void* raw = ::operator new(static_cast<size_t>(iCapacity) * sizeof(T), kAlignment);
    T* elements = static_cast<T*>(raw);
    if constexpr (!kPlain)
    {
        // Elements that own storage are default-constructed; their default
        // constructors do not throw (batches start empty).
        static_assert(std::is_nothrow_default_constructible_v<T>);
        for (int32_t i = 0; i < iCapacity; ++i)
            ::new (static_cast<void*>(elements + i)) T();
    }
    return elements;
}

template <typename T>
void cFixedDelayLineBase<T>::releaseStorage(T* iBuffer, int32_t iCapacity)
{
    if (iBuffer == nullptr)
        return;
    if constexpr (!kPlain)
    {
        for (int32_t i = 0; i < iCapacity; ++i)
            iBuffer[i].~T();
    }
    ::operator delete(static_cast<void*>(iBuffer), kAlignment);
}

template <typename T>
void cFixedDelayLineBase<T>::setCapacity(int32_t iCapacity)
{
    const int32_t capacity = iCapacity >= 1 ? iCapacity : 1;
    // Allocate before freeing so that a failed allocation leaves a working line.
    T* fresh = allocateStorage(capacity);
    releaseStorage(fBuffer, fCapacity);
    fBuffer = fresh;
    fCapacity = capacity;
    setLength(fLength);
}

template <typename T>
void cFixedDelayLineBase<T>::setLength(int32_t iLength)
{
    if (fBuffer == nullptr)
        return;
    if (iLength < 1)
        fLength = 1;
    else if (iLength > fCapacity)
        fLength = fCapacity;
    else
        fLength = iLength;
    fCursor = fBuffer;
    fLast = fBuffer + fLength - 1;
    clear();
}

template <typename T>
void cFixedDelayLineBase<T>::clear()
{
    if constexpr (kPlain)
    {
        if (fBuffer != nullptr)
            std::memset(static_cast<void*>(fBuffer), 0, static_cast<size_t>(fLength) * sizeof(T));
    }
}

/// A float line with a fractional delay read through a first-order all-pass
/// and a faded length change. The total delay of readInterpolated in the
/// read-first pattern is length + fraction samples (well below Nyquist).
class cFixedDelayLine : public cFixedDelayLineBase<float>
{
public:
    /// As the base; then a fraction of 0 with coefficient 1 (pass-through).
    void setCapacity(int32_t iCapacity) override;
    /// Also forgets the all-pass history.
    void clear() override;
    /// Integer length := delay truncated (clamped to 1..capacity - 1); with
    /// iInterpolate the all-pass carries the fraction, kept from 0.5 up to
    /// 1.5. An unchanged length keeps contents and cursor. With iFadeLength
    /// > 0 the line restarts with the old signal fading out linearly over
    /// min(fade, new length, old length) samples followed by zeros; without
    /// it the line restarts cleared.
    virtual void setDelay(float iDelay, bool iInterpolate, int32_t iFadeLength);

    /// The element at the cursor delayed by the fraction.
    float readInterpolated()
    {
        const float x = *fCursor;
        float y = fCoefficient * (x - fAllPassY1) + fAllPassX1;
        y = (y + 0.0001f) - 0.0001f; // keeps denormals out of the feedback state
        fAllPassX1 = x;
        fAllPassY1 = y;
        return y;
    }

    float fAllPassX1 = 0.0f;
    float fAllPassY1 = 0.0f;
    float fFraction = -1.0f; ///< -1 until a first interpolating setDelay
    float fCoefficient = 0.0f;
};

/// A line of whole audio batches. The batches are constructed with the line
/// and keep their contents (and channel counts) across setLength; only
/// setCapacity replaces them with empty batches. The owner gives each batch
/// its channel count after setCapacity.
class cConstructingFixedDelayLine : public cFixedDelayLineBase<Block::cAudioBatchBuffer>
{
public:
    void setCapacity(int32_t iCapacity) override;
    void clear() override {}
};
