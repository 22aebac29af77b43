#pragma once
// The noise blocks' choice of a noise: one multi-sample stack per noise type,
// served by the sample services under kit piece 990101 with the type's index
// as stroke id, and the sample the top velocity layer plays as the player's
// source.
//
// Threads: made in the block's constructor; update runs on the audio thread.
// The services' stack lookups take no lock and allocate nothing, so a type
// whose stack was not yet published (the kit-piece load runs after the graph
// is built) is looked up again each batch until it appears.
//
// Ownership: the stacks are shared with the services; each keeps its sample
// manager, and so its sources, alive. The owner declares its player after
// this object, so the player drops its source while the stacks still live.
#include <cstdint>
#include <memory>
#include <vector>

class cAESamplePlayer;
class iMultiSample;
class iSampleServices;

namespace Block {

/// The kit piece whose stacks hold the noises.
constexpr int32_t kNoiseKitPieceId = 990101;
/// Most noise types a block asks for ("types" beyond it is capped: stroke ids
/// from 127 on name strokes, not noises).
constexpr int kMaxNoiseTypes = 127;

class cNoiseStackChoice
{
public:
    /// Looks up iTypes stacks (capped to 0 .. kMaxNoiseTypes); none without
    /// services.
    cNoiseStackChoice(std::shared_ptr<iSampleServices> iServices, int iTypes);
    ~cNoiseStackChoice();
    cNoiseStackChoice(const cNoiseStackChoice&) = delete;
    cNoiseStackChoice& operator=(const cNoiseStackChoice&) = delete;

    /// Takes the noise type trunc(iNoiseType), indexes at or past the count
    /// (negative ones too) meaning the last; with no types there is none.
    /// On a change, or when the type's stack has just appeared: the player's
    /// source is dropped, the stack picks for velocity 127 with the top-layer
    /// flag, and the first channel of the picked layer's current alternative
    /// becomes the source. Returns true then.
    bool update(float iNoiseType, cAESamplePlayer& ioPlayer);
    /// Forgets the current type, so the next update picks again.
    void forget() { fCurrentType = kNoType; }

    int getTypeCount() const { return static_cast<int>(fStacks.size()); }
    /// -1 with no types; kNoType before the first update.
    int getCurrentType() const { return fCurrentType; }
    /// The stack's first channel gain (linear); 1 until a stack was picked.
    float getStackGain() const { return fStackGain; }
    const std::shared_ptr<iMultiSample>& getStack(int iType) const { return fStacks[static_cast<std::size_t>(iType)]; }
    /// Puts a stack of one's own in place of type iType's (0 <= iType <
    /// getTypeCount()), for hosts and tests that make stacks themselves; the
    /// next update picks again. Not while the audio thread updates.
    void setStack(int iType, std::shared_ptr<iMultiSample> iStack);

    static constexpr int kNoType = -2;

private:
    bool fetch(int iType);

    std::shared_ptr<iSampleServices> fServices;
    std::vector<std::shared_ptr<iMultiSample>> fStacks;
    int fCurrentType = kNoType;
    float fStackGain = 1.0f;
};

} // namespace Block
