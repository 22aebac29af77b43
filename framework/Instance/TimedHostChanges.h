#pragma once
// Host parameter changes placed inside a host block: a host's automation
// point at a frame of the block it sends. Each is held until the engine
// reaches its frame, then set through the instance before the first batch
// whose output the block plays from that frame on: the output changes at
// or after the point, within one 64-frame batch, whatever the host's block
// size. The engine runs a batch once its 64 frames are in, when the next
// frame comes, and plays that batch's output from there; so the batch grid
// is the stream's since the prepare, and a change at frame k of a block
// sounds as the same change at frame 0 of a block that starts at k: a host
// that splits its block at the point, one that places the point inside it,
// and one that sends it with the block starting at the next batch boundary
// are heard alike.
//
// Why the output and not the input: a host that aligns a latent plug-in's
// output with its timeline (Ardour) hands it each point with the block
// whose output is due at the point, the input of that block being a
// latency later. Set for the batch that holds the point's input frame, a
// point on a batch boundary sounded a whole batch after it there.
//
// Threads: the audio thread alone (the host places its changes before the
// block, the engine's batches take them in). No lock, no allocation (the
// store is a fixed array), no exception of its own.
#include "Audio/AudioEngine.h"

#include <array>

/// Where a held change is set when its batch comes (the instance).
class iPlacedChangeTarget
{
public:
    /// Sets host parameter iIndex to iValue as the host's change.
    virtual void setPlacedParam(int iIndex, float iValue) = 0;

protected:
    ~iPlacedChangeTarget() = default;
};

class cTimedHostChanges final : public iHostFrameListener
{
public:
    /// Changes held at most; a host that places more in the blocks before
    /// one batch runs has the held ones set at once, in order, to make room.
    static constexpr int kCapacity = 1024;

    /// iTarget (the instance) outlives this.
    explicit cTimedHostChanges(iPlacedChangeTarget& iTarget) : fTarget(iTarget) {}
    cTimedHostChanges(const cTimedHostChanges&) = delete;
    cTimedHostChanges& operator=(const cTimedHostChanges&) = delete;

    /// Holds host parameter iIndex's change to iValue at frame iFrame of the
    /// coming block (a frame below 0 counts as 0).
    void add(int iIndex, float iValue, int iFrame);
    /// Sets, in the order they came, the changes at a frame up to
    /// iFramesTaken: the batch about to run plays its output from there.
    void beforeBatch(int iFramesTaken) override;
    /// The block's iFrames frames are all taken in: a change still held
    /// belongs to the first batch the next block runs, and is set before it.
    void blockTaken(int iFrames) noexcept;
    /// Sets every held change now, in the order they came (a block without
    /// frames, a prepare).
    void takeAll();
    /// Forgets every held change, setting none (a state loaded since).
    void dropAll() noexcept { fCount = 0; }
    int heldCount() const noexcept { return fCount; }

private:
    struct sChange
    {
        int fIndex = 0;
        float fValue = 0.0f;
        int fFrame = 0;
    };

    iPlacedChangeTarget& fTarget;
    std::array<sChange, kCapacity> fChanges{};
    int fCount = 0;
};
