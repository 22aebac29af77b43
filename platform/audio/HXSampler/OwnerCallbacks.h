#pragma once
// What a kit-piece slot's parameter object asks of the engine that owns it.
// The engine implements it and outlives every slot object it makes.
//
// Threads: SoloChanged and GetFilterEnvUpdateRate are called where slot
// parameter changes are delivered (the audio thread, between batches);
// StacksChanged on the message thread, from the idle pass that moves a slot's
// sample users. None of them may block, allocate or throw.
#include <cstdint>

namespace Block {

class iOwnerCallbacks
{
public:
    /// A slot's Solo changed; the owner rescans every slot.
    virtual void SoloChanged() = 0;
    /// Samples per filter-envelope step, 1..64.
    virtual int32_t GetFilterEnvUpdateRate() = 0;
    /// A slot made iKitPieceId current for one of its kinds; the owner
    /// starts a load.
    virtual void StacksChanged(int32_t iKitPieceId) = 0;

protected:
    ~iOwnerCallbacks() = default;
};

} // namespace Block
