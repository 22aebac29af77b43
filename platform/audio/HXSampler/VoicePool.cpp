/*
 * Keeps a fixed set of voices, decides which one a new note gets, and mixes the sounding ones into
 * the output channels. A trigger first releases low-scoring voices while the unreleased ones are
 * too many or too far apart in score, then starts the first silent voice or takes over the
 * lowest-scoring released one. The scans stop at fTotalVoices, except in SetSampleRate, which
 * resets the whole pool. IsSounding() also retires finished voices, so a scan doubles as cleanup.
 */
#include "HXSampler/VoicePool.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "SamplePlayback/SampleDataSupplier.h"

namespace Block {

namespace {

// Voices started in mode 2 carry this key in place of their entry's group, so the group operations
// reach them only when called with -10.
constexpr int32_t kModeGroupKey = -10;

float* alignUp(float* iPointer)
{
    // Rounds up to a 16-byte boundary. A float pointer moves by at most 12 bytes, which the 4
    // spare floats in fScratchStorage cover.
    const auto address = reinterpret_cast<uintptr_t>(iPointer);
    return reinterpret_cast<float*>((address + 15) & ~uintptr_t(15));
}

} // namespace

cAEKPVoicePool::cAEKPVoicePool(const scAEGlobals& iConfig)
    : fVoices(new cAEKPVoice[kKPPoolVoices]),
      fGroupCounts(std::max<size_t>(iConfig.fGroupNames.size(), 1), 0),
      fSlotCounts(std::max<size_t>(iConfig.fSlots.size(), 1), 0)
{
    int32_t total = 0;
    for (const auto& slot : iConfig.fSlots)
    {
        // The per-slot stroke counters lie end to end in one array: slots with 3, 0 and 5 strokes
        // get offsets 0, 3 and 3, and the array holds 8.
        fStrokeOffsets.push_back(total);
        const int32_t size = std::max(slot->fStrokeCount, 0);
        fStrokeSizes.push_back(size);
        total += size;
    }
    fStrokeCounts.assign(std::max(total, 1), 0);
    // One batch of dropped output and four source scratch batches, aligned.
    fScratchStorage.assign((1 + kKPPairLanes) * kKPBatchFrames + 4, 0.0f);
    fScratch = alignUp(fScratchStorage.data());
    for (int k = 0; k < kKPPairLanes; ++k)
        fPairScratch[k] = fScratch + (1 + k) * kKPBatchFrames;
}

void cAEKPVoicePool::SetSampleRate(float iRate)
{
    for (int v = 0; v < kKPPoolVoices; ++v)
        fVoices[v].SetSampleRate(iRate);
}

void cAEKPVoicePool::RenderAllVoices(const sAEKPEngineFrame& iEngine, uint32_t* ioSilentBits, int iChannelCount,
                                     float* const* ioOutputs)
{
    for (int c = 0; c < iChannelCount; ++c)
    {
        // Channel 37 is bit 5 of word 1. The bit stays set unless a voice that reaches the channel
        // clears it.
        ioSilentBits[c >> 5] |= uint32_t(1) << (c & 31);
        std::memset(ioOutputs[c], 0, sizeof(float) * kKPBatchFrames);
    }
    std::memset(fScratch, 0, sizeof(float) * kKPBatchFrames);
    for (int v = 0; v < fTotalVoices; ++v)
        if (fVoices[v].IsSounding())
            fVoices[v].RenderVoice(iEngine, ioSilentBits, ioOutputs, fScratch, fPairScratch);
}

int32_t* cAEKPVoicePool::strokeCounter(int32_t iSlot, int32_t iStroke)
{
    if (iSlot < 0 || iSlot >= static_cast<int32_t>(fStrokeSizes.size()) || iStroke < 0 || iStroke >= fStrokeSizes[iSlot])
        return nullptr;
    return &fStrokeCounts[fStrokeOffsets[iSlot] + iStroke];
}

int32_t cAEKPVoicePool::stealCount(std::vector<int32_t>& ioCounts, int32_t iIndex)
{
    return iIndex >= 0 && iIndex < static_cast<int32_t>(ioCounts.size()) ? ioCounts[iIndex] : 0;
}

void cAEKPVoicePool::countVoice(const cAEKPVoice& iVoice)
{
    if (iVoice.fStealGroup >= 0 && iVoice.fStealGroup < static_cast<int32_t>(fGroupCounts.size()))
        ++fGroupCounts[iVoice.fStealGroup];
    if (iVoice.fSlotIndex >= 0 && iVoice.fSlotIndex < static_cast<int32_t>(fSlotCounts.size()))
        ++fSlotCounts[iVoice.fSlotIndex];
    if (int32_t* stroke = strokeCounter(iVoice.fSlotIndex, iVoice.fNote))
        ++*stroke;
}

sAEKPStealCandidate cAEKPVoicePool::FindStealCandidate(bool iReleased, int32_t iSlot, int32_t iStroke)
{
    std::fill(fGroupCounts.begin(), fGroupCounts.end(), 0);
    std::fill(fSlotCounts.begin(), fSlotCounts.end(), 0);
    std::fill(fStrokeCounts.begin(), fStrokeCounts.end(), 0);
    // The incoming note is counted as if it already sounded, so voices of its own slot and stroke
    // score lower and give way first.
    if (iSlot >= 0 && iSlot < static_cast<int32_t>(fSlotCounts.size()))
        ++fSlotCounts[iSlot];
    if (int32_t* stroke = strokeCounter(iSlot, iStroke))
        ++*stroke;
    // IsSounding() must come first in this test: it clears fActive on voices that have rung out,
    // and the scoring loop below checks fActive alone.
    for (int v = 0; v < fTotalVoices; ++v)
        if (fVoices[v].IsSounding() && fVoices[v].fReleased == iReleased)
            countVoice(fVoices[v]);

    sAEKPStealCandidate result;
    float lowest = 0.0f;
    for (int v = 0; v < fTotalVoices; ++v)
    {
        cAEKPVoice& voice = fVoices[v];
        if (!voice.fActive || voice.fReleased != iReleased)
            continue;
        const int32_t* stroke = strokeCounter(voice.fSlotIndex, voice.fNote);
        // Crowding lowers the score: a voice at -20 dB whose group counts 3, slot 2 and stroke 1
        // scores -20 - 9 - 6 - 6 = -41. A voice outside the counter ranges gets no penalty for
        // that counter.
        const float score = voice.VoiceLevelDb() - 3.0f * stealCount(fGroupCounts, voice.fStealGroup)
                            - 3.0f * stealCount(fSlotCounts, voice.fSlotIndex) - 6.0f * (stroke ? *stroke : 0);
        // The index test lets the first candidate in whatever its score, so the starting value of
        // lowest is never compared.
        if (result.fIndex < 0 || score < lowest)
        {
            result.fIndex = v;
            lowest = score;
        }
        result.fLowest = std::min(result.fLowest, score);
        result.fHighest = std::max(result.fHighest, score);
    }
    return result;
}

int32_t cAEKPVoicePool::CountVoices(bool iAll)
{
    int32_t count = 0;
    for (int v = 0; v < fTotalVoices; ++v)
        if (fVoices[v].IsSounding() && (iAll || !fVoices[v].fReleased))
            ++count;
    return count;
}

cAEKPVoice* cAEKPVoicePool::AllocateVoice(const cAEKPKeyMapEntry& iEntry, sAEKPVoiceStart iStart,
                                          const sAEKPEngineFrame& iEngine)
{
    iStart.fSlotIndex = iEntry.fSlot;
    iStart.fNote = iEntry.fStrokeIndex;
    iStart.fStealGroup = iEntry.fVoiceStealingGroup;
    iStart.fGroupKey = iStart.fMode == 2 ? kModeGroupKey : iEntry.fGroup;

    // The allowed spread between the loudest and the quietest unreleased
    // voice shrinks from 80 dB at the minimum count to 0 at the maximum; a
    // maximum at or below the minimum leaves no spread at all.
    const int32_t range = fMaxActiveVoices - fMinActiveVoices;
    // The loop needs Release() to take the voice out of the unreleased count; otherwise it would
    // pick the same voice again. A released voice may still fade, so culling does not free it at
    // once but makes it eligible for the steal below.
    int32_t sounding = CountVoices(false);
    while (sounding >= fMinActiveVoices)
    {
        const sAEKPStealCandidate candidate = FindStealCandidate(false, iEntry.fSlot, iEntry.fStrokeIndex);
        if (candidate.fIndex < 0)
            break;
        // With limits 4 and 16 the step is 80 / 12 = 6.67 dB: 80 dB allowed at 4 voices, 40 dB at
        // 10, none at 16. Above 16 the value is negative and a voice is always released, so at
        // most 15 remain before the new one starts.
        const float allowed = range > 0 ? 80.0f / static_cast<float>(range) * static_cast<float>(fMaxActiveVoices - sounding)
                                        : 0.0f;
        if (!(candidate.fHighest - candidate.fLowest >= allowed))
            break;
        fVoices[candidate.fIndex].Release();
        sounding = CountVoices(false);
    }

    cAEKPVoice* chosen = nullptr;
    for (int v = 0; v < fTotalVoices && chosen == nullptr; ++v)
        if (!fVoices[v].IsSounding())
            chosen = &fVoices[v];
    if (chosen == nullptr)
    {
        // Only released voices may be taken over here; an unreleased one is never cut off for a
        // new note.
        const sAEKPStealCandidate candidate = FindStealCandidate(true, iEntry.fSlot, iEntry.fStrokeIndex);
        if (candidate.fIndex < 0)
            return nullptr;
        chosen = &fVoices[candidate.fIndex];
    }
    chosen->StartVoice(iStart, iEngine);
    return chosen;
}

void cAEKPVoicePool::ReleaseAllVoices()
{
    for (int v = 0; v < fTotalVoices; ++v)
        if (fVoices[v].IsSounding() && !fVoices[v].fReleased)
            fVoices[v].Release();
}

void cAEKPVoicePool::ChokeGroup(int32_t iGroupKey, bool iChokeInstead, float iSpeed)
{
    for (int v = 0; v < fTotalVoices; ++v)
    {
        cAEKPVoice& voice = fVoices[v];
        // Voices already released are left alone, so a choke does not alter a release under way.
        if (!voice.IsSounding() || voice.fReleased || voice.fGroupKey != iGroupKey)
            continue;
        if (iChokeInstead)
            voice.Choke(iSpeed);
        else
            voice.Release();
    }
}

void cAEKPVoicePool::ReleaseGroupEnvelopes(int32_t iGroupKey)
{
    for (int v = 0; v < fTotalVoices; ++v)
    {
        cAEKPVoice& voice = fVoices[v];
        if (voice.IsSounding() && !voice.fReleased && voice.fGroupKey == iGroupKey)
            voice.EnterReleaseSegment();
    }
}

cAEKPVoice* cAEKPVoicePool::FindLoudestVoice(int32_t iGroupKey, float& oLevel)
{
    cAEKPVoice* loudest = nullptr;
    oLevel = 0.0f;
    for (int v = 0; v < fTotalVoices; ++v)
    {
        cAEKPVoice& voice = fVoices[v];
        if (!voice.IsSounding() || voice.fMode != 0 || voice.fReleased || voice.fChoking
            || voice.fGroupKey != iGroupKey)
            continue;
        // The layer level is in dB, so gain 1 at -20 dB compares as 0.1.
        const float level = voice.fGain * std::pow(10.0f, voice.LayerEnvelopeLevel() / 20.0f);
        if (loudest == nullptr || level > oLevel)
        {
            loudest = &voice;
            oLevel = level;
        }
    }
    return loudest;
}

namespace {

float levelAtPosition(const cAEKPSampleStream& iStream)
{
    // A stream without a source adds nothing to the estimate, and a position below 0 reads the
    // level at the start.
    return iStream.fSource != nullptr ? iStream.fSource->GetLevelAt(std::max(iStream.fPosition, 0)) : 0.0f;
}

} // namespace

int32_t cAEKPVoicePool::EstimateGroupVelocity(int32_t iGroupKey, cAEKPVoice*& oVoice)
{
    oVoice = nullptr;
    float loudest = 0.0f;
    for (int v = 0; v < fTotalVoices; ++v)
    {
        cAEKPVoice& voice = fVoices[v];
        if (!voice.IsSounding() || voice.fReleased || voice.fGroupKey != iGroupKey)
            continue;
        // Only the main channel and the first pair count, weighted by their channel gains; voice
        // gain and fade are left out. Choking voices and other modes are included, unlike in
        // FindLoudestVoice().
        const float level = levelAtPosition(voice.fMain.fStream) * voice.fChannelGains[0]
                            + levelAtPosition(voice.fPairs[0].fStreamA) * voice.fChannelGains[1]
                            + levelAtPosition(voice.fPairs[0].fStreamB) * voice.fChannelGains[2];
        if (oVoice == nullptr || level > loudest)
        {
            oVoice = &voice;
            loudest = level;
        }
    }
    if (oVoice == nullptr)
        return 0;
    // Maps -80..-20 dB linearly onto 1..127: a level of 0.01 is -40 dB and gives 40 * 2.1 + 1 =
    // 85. Fractions are cut off below.
    const float velocity = (20.0f * std::log10(loudest) + 80.0f) * 126.0f / 60.0f + 1.0f;
    // log10(0) is -inf: the quietest velocity.
    if (!(velocity >= 1.0f))
        return 1;
    return velocity > 127.0f ? 127 : static_cast<int32_t>(velocity);
}

} // namespace Block
