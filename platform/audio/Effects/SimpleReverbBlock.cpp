#include "Effects/SimpleReverbBlock.h"

#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/ParamBinding.h"
#include "BlockSystem/StateBound.h"
#include "Effects/EffectHelpers.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace Block {

namespace {

// Line lengths in samples at 44.1 kHz; other rates scale the times.
constexpr int kCombLengths[cSimpleReverbBlock::kCombsPerBank] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr int kAllPassLengths[cSimpleReverbBlock::kAllPassesPerBank] = {556, 441, 341, 225};
constexpr float kInputScale = 0.015f;

/// The combs' feedback at a room size.
float feedbackOfRoomSize(float iRoomSize)
{
    return iRoomSize * 0.28f + 0.7f;
}

int lineLength(float iOffset, int iLength44k, float iRate)
{
    const float seconds = static_cast<float>(iLength44k) / 44100.0f;
    return static_cast<int>((iOffset + seconds) * iRate + 0.5f);
}

} // namespace

cSimpleReverbBlock::cSimpleReverbBlock(const cConstructInfo& iInfo) : abcFilter(iInfo), fModel(iInfo.fModel)
{
    bindFloatParam(fEnable, iInfo, "Enable", 1.0f);
    fadeSwitch(fEnable, [](float iValue) { return iValue >= 0.5f; });
    // Room size, dampening, pre-delay and mix all hold 0 to 1: a room size
    // much below 0 or above 1 pushes the comb gain to and past unity, and a
    // dampening below 0 or above 2.5 gives the damping filter a gain above 1
    // at high frequencies; either way the tail grows until it is not a number.
    bindFloatParam(fRoomSize, iInfo, "RoomSize", 0.1f, Model::kUnitRange);
    bindFloatParam(fDampening, iInfo, "Dampening", 0.1f, Model::kUnitRange);
    bindFloatParam(fPreDelayTime, iInfo, "PreDelay", 0.0f, Model::kUnitRange);
    bindFloatParam(fMix, iInfo, "Mix", 1.0f, Model::kUnitRange);
    glideSetting(fMixGlide, fMix);
    glideSetting(fFeedbackGlide, fRoomSize, feedbackOfRoomSize);
}

bool cSimpleReverbBlock::clearSignal()
{
    fPreDelay.forget();
    for (cDelayComb& comb : fCombs)
    {
        comb.clear();
        comb.fDampingState = 0.0f;
    }
    for (cDelayAllPass& allPass : fAllPasses)
        allPass.clear();
    fTailCount = 0;
    return true;
}

void cSimpleReverbBlock::prepare(float iSampleRate)
{
    abcFilter::prepare(iSampleRate);
    const float spread = 11.5f / 44100.0f;
    for (int c = 0; c < 2; ++c)
    {
        const float offset = c == 0 ? -spread : spread;
        for (int j = 0; j < kCombsPerBank; ++j)
        {
            const int n = lineLength(offset, kCombLengths[j], iSampleRate);
            fCombs[c * kCombsPerBank + j].setCapacity(n);
            fCombs[c * kCombsPerBank + j].setLength(n);
        }
        for (int j = 0; j < kAllPassesPerBank; ++j)
        {
            cDelayAllPass& allPass = fAllPasses[c * kAllPassesPerBank + j];
            const int n = lineLength(offset, kAllPassLengths[j], iSampleRate);
            allPass.setCapacity(n);
            allPass.setLength(n);
            allPass.fFeedback = 0.5f;
        }
    }
    // Up to half a second of pre-delay: a line of that length, read after
    // its write, so the ring holds one frame more.
    fPreDelay.prepare(static_cast<int>((iSampleRate + 1.0f) * 0.5f) + 1, settingGlideFrames(iSampleRate));
    fTailCount = -1;
    fTailFeedback = -1.0f;
    fRoomSize.invalidateCache();
    fDampening.invalidateCache();
    fPreDelayTime.invalidateCache();
}

void cSimpleReverbBlock::updateCoefficients()
{
    const float damp1 = fDampening.get() * 0.4f;
    for (cDelayComb& comb : fCombs)
    {
        comb.fDamp1 = damp1;
        comb.fDamp2 = 1.0f - damp1;
    }
    setFeedback(fFeedbackGlide.getValue());
}

void cSimpleReverbBlock::setFeedback(float iFeedback)
{
    for (cDelayComb& comb : fCombs)
        comb.fFeedback = iFeedback;
}

void cSimpleReverbBlock::processFrame(float iDelayed, float& oLeft, float& oRight)
{
    const float d = iDelayed;

    float sums[2] = {0.0f, 0.0f};
    for (int j = 0; j < kCombsPerBank; ++j)
    {
        for (int c = 0; c < 2; ++c)
        {
            cDelayComb& comb = fCombs[c * kCombsPerBank + j];
            const float y = *comb.fCursor;
            comb.fDampingState = comb.fDamp2 * y + comb.fDamp1 * comb.fDampingState;
            const float v = comb.fDampingState * comb.fFeedback + d;
            *comb.fCursor = (v + 0.0001f) - 0.0001f;
            comb.advance();
            sums[c] += y;
        }
    }
    for (int c = 0; c < 2; ++c)
    {
        float u = sums[c];
        for (int j = 0; j < kAllPassesPerBank; ++j)
            u = fAllPasses[c * kAllPassesPerBank + j].process(u);
        sums[c] = u;
    }
    oLeft = sums[0];
    oRight = sums[1];
}

int cSimpleReverbBlock::tailSamples() const
{
    // The combs' loop gain at low frequencies is their feedback (the damping
    // filter passes DC at unity); the tail ends when the longest comb has
    // fallen by 120 dB, after the pre-delay, plus the ringing of the longer
    // bank's all-passes (feedback 0.5: about 20 rounds each).
    // While the room size glides, the tail of the feedback it goes to.
    const float gain = std::max(std::fabs(fCombs[0].fFeedback), std::fabs(fTailFeedback));
    if (!(gain < 1.0f))
        return INT_MAX; // would never decay: never sleeps
    int longest = 1;
    for (const cDelayComb& comb : fCombs)
        longest = std::max(longest, comb.fLength);
    int allPasses = 0;
    for (int j = 0; j < kAllPassesPerBank; ++j)
        allPasses += 20 * fAllPasses[kAllPassesPerBank + j].fLength;
    const float rounds = gain > 0.0f ? std::log(1e-6f) / std::log(gain) : 1.0f;
    const float combs = std::ceil(rounds) * static_cast<float>(longest);
    const float total = static_cast<float>(fPreDelay.getLongestRead()) + combs + static_cast<float>(allPasses);
    return total >= static_cast<float>(INT_MAX) ? INT_MAX : static_cast<int>(total);
}

void cSimpleReverbBlock::processFilter(cAudioBatchBuffer& ioBatch)
{
    // Written so that a NaN also counts as off.
    if (!switchedOn() || fCombs[0].fBuffer == nullptr)
        return;
    // The glide has read the room size: a new one is a new target.
    const cSettingGlide& feedback = fFeedbackGlide;
    const bool tailChanged = feedback.getTarget() != fTailFeedback || !fPreDelayTime.isCacheValid();
    fTailFeedback = feedback.getTarget();
    if (!fDampening.isCacheValid() || feedback.getValue() != fCombs[0].fFeedback)
        updateCoefficients();
    if (!fPreDelayTime.isCacheValid())
    {
        const float length = fPreDelayTime.get() * (fSampleRate * 0.5f) + 0.5f;
        // Any model value gives a length the line clamps to 1..its longest;
        // a new one glides there from the tap the combs are fed from.
        fPreDelay.setDelay(length);
    }
    // Silence after the tail has rung out stays silent, so the graph after
    // the reverb may sleep; until then a silent batch is processed as zeros.
    if (!startBatchOrRingOut(ioBatch, fTailCount, tailChanged, [this] { return tailSamples(); }))
        return;
    const cSettingGlide& mix = fMixGlide;
    // Taken at once, a new room size stepped the combs' output by the
    // difference of the feedbacks times what they hold.
    const bool feedbackMoves = feedback.movesInBatch();
    const bool stereo = fChannelCount >= 2 && ioBatch.getChannelCount() >= 2;
    float* ch0 = ioBatch.channel(0);
    float* ch1 = stereo ? ioBatch.channel(1) : nullptr;
    // The pre-delay depends on the input alone: the whole batch through it
    // first keeps its reads and writes out of the combs' loop.
    float delayed[kBatchFrames];
    for (int k = 0; k < kBatchFrames; ++k)
    {
        fPreDelay.write(keptLevel((stereo ? ch1[k] + ch0[k] : ch0[k]) * kInputScale));
        delayed[k] = fPreDelay.read();
    }
    float left = 0.0f;
    float right = 0.0f;
    for (int k = 0; k < kBatchFrames; ++k)
    {
        if (feedbackMoves)
            setFeedback(feedback.at(k));
        processFrame(delayed[k], left, right);
        if (stereo)
        {
            ch0[k] = ch0[k] + left * mix.at(k);
            ch1[k] = ch1[k] + right * mix.at(k);
        }
        else
            ch0[k] = ch0[k] + (left + right) * 0.5f * mix.at(k);
    }
}

std::shared_ptr<iBlock> createSimpleReverbBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cSimpleReverbBlock>("Block::createSimpleReverbBlock", iInfo);
}

} // namespace Block
