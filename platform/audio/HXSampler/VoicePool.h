#pragma once
// The kit-piece engine's 200 voices: hands a voice to each trigger (culling
// quiet voices while many sound, then taking a free voice or stealing a
// released one by a score that weighs loudness against crowding of the same
// slot, stroke and voice-stealing group), renders every sounding voice into
// the engine's output channels once per batch, and runs the release, choke
// and group operations of note-offs, pedals and choke groups.
//
// The engine builds the pool on the message thread (all voices and the steal
// counters are allocated there, once) and then uses it on the audio thread
// only: allocation, rendering and the group operations never allocate, lock
// or throw. The pool owns its voices; voices hold their slot parameters by
// plain pointer, and the engine re-prepares the pool (SetSampleRate) before
// any slot object goes away.
#include <cstdint>
#include <memory>
#include <vector>

#include "HXSampler/KitPieceConfig.h"
#include "HXSampler/Voice.h"

namespace Block {

/// Voices a pool holds.
constexpr int kKPPoolVoices = 200;

/// The outcome of a steal search.
struct sAEKPStealCandidate
{
    int32_t fIndex = -1;       ///< lowest score, first in pool order; -1 none
    float fLowest = 1e11f;
    float fHighest = -1e11f;
};

class cAEKPVoicePool
{
public:
    /// Sizes the steal counters from the configuration's groups, slots and
    /// their stroke counts. Message thread.
    explicit cAEKPVoicePool(const scAEGlobals& iConfig);
    cAEKPVoicePool(const cAEKPVoicePool&) = delete;
    cAEKPVoicePool& operator=(const cAEKPVoicePool&) = delete;

    /// Stops and unbinds all 200 voices for a new output rate.
    void SetSampleRate(float iRate);

    /// Marks the iChannelCount outputs silent and clears them and the
    /// scratch, then renders every sounding voice among the first
    /// fTotalVoices, in pool order, into them.
    void RenderAllVoices(const sAEKPEngineFrame& iEngine, uint32_t* ioSilentBits, int iChannelCount,
                         float* const* ioOutputs);

    /// Culls, picks and starts a voice for a keymap entry; the entry gives
    /// slot, stroke, voice-stealing group and group key (-10 in mode 2).
    /// Null when every voice sounds and none is released: the note is dropped.
    cAEKPVoice* AllocateVoice(const cAEKPKeyMapEntry& iEntry, sAEKPVoiceStart iStart, const sAEKPEngineFrame& iEngine);
    /// Sounding voices (only unreleased ones unless iAll); voices found
    /// silent become free.
    int32_t CountVoices(bool iAll);
    /// Scores every sounding voice whose released flag is iReleased.
    sAEKPStealCandidate FindStealCandidate(bool iReleased, int32_t iSlot, int32_t iStroke);

    void ReleaseAllVoices();
    /// Every sounding unreleased voice of the group chokes at iSpeed
    /// (iChokeInstead) or is released.
    void ChokeGroup(int32_t iGroupKey, bool iChokeInstead, float iSpeed);
    /// Every sounding unreleased voice of the group enters its envelopes'
    /// release segments (it is not marked released).
    void ReleaseGroupEnvelopes(int32_t iGroupKey);
    /// The loudest plain (mode 0) unreleased, unchoked voice of the group by
    /// gain x its layer's envelope level; null when none.
    cAEKPVoice* FindLoudestVoice(int32_t iGroupKey, float& oLevel);
    /// The velocity (1..127) the group's loudest unreleased voice now
    /// sounds at; 0 and null when none.
    int32_t EstimateGroupVelocity(int32_t iGroupKey, cAEKPVoice*& oVoice);

    cAEKPVoice& voice(int iIndex) { return fVoices[iIndex]; }

    int32_t fTotalVoices = 20;
    int32_t fMinActiveVoices = 4;
    int32_t fMaxActiveVoices = 16;

private:
    std::unique_ptr<cAEKPVoice[]> fVoices;
    std::vector<int32_t> fGroupCounts;
    std::vector<int32_t> fSlotCounts;
    /// Per slot, its first entry in fStrokeCounts.
    std::vector<int32_t> fStrokeOffsets;
    std::vector<int32_t> fStrokeSizes;
    std::vector<int32_t> fStrokeCounts;
    std::vector<float> fScratchStorage;
    float* fScratch = nullptr;
    float* fPairScratch[kKPPairLanes] = {};

    int32_t* strokeCounter(int32_t iSlot, int32_t iStroke);
    void countVoice(const cAEKPVoice& iVoice);
    int32_t stealCount(std::vector<int32_t>& ioCounts, int32_t iIndex);
};

} // namespace Block
