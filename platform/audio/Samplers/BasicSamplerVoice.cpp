#include "Samplers/BasicSamplerVoice.h"

#include <algorithm>
#include <cmath>

#include "BlockSystem/AudioBatchBuffer.h"
#include "BlockSystem/Dsp/DspPrimitives.h"
#include "Samplers/BasicSamplerSlot.h"

namespace Block {

namespace {

/// Positions beyond this are folded back into the loop (or end a one-shot):
/// far from int32 overflow whatever rate a model value gives.
constexpr int64_t kPositionLimit = int64_t{1} << 30;
constexpr float kStepLimit = 1073741824.0f; // 2^30

} // namespace

bool cBasicSamplerVoice::start(cBasicSamplerSlot& ioSlot, int iStartOffset, int iVelocity, int iNote)
{
    ioSlot.refresh();
    const bool silent = ioSlot.getLevelLL() == 0.0f && ioSlot.getLevelRR() == 0.0f && ioSlot.getLevelLR() == 0.0f &&
                        ioSlot.getLevelRL() == 0.0f;
    if (silent || !ioSlot.hasSample() || ioSlot.getLength() < kMinSlotFrames || !std::isfinite(ioSlot.getRate()))
        return false;
    fSlot = &ioSlot;
    fStartOffset = std::clamp(iStartOffset, 0, kBatchFrames - 1);
    fNote = iNote;
    fActive = true;
    fPosition = 0;
    fFraction = 0.0f;
    const float dynamic = ioSlot.getVelocityDynamic();
    fVelocityGain = 1.0f - dynamic + dynamic * static_cast<float>(iVelocity * iVelocity) * 0.0000620012f;
    fLoopLength = ioSlot.getLength() - ioSlot.getLoopStart();
    fReverse = false;
    fLoop = false;
    fPingPong = false;
    switch (ioSlot.getPlayMode())
    {
    case 1:
        fReverse = true;
        fPosition = ioSlot.getLength() - 4;
        break;
    case 2:
        fLoop = true;
        break;
    case 3:
        fLoop = true;
        fPingPong = true;
        break;
    default:
        break;
    }
    // A loop shorter than the interpolation window has nothing to repeat.
    if (fLoopLength - 3 < 1)
    {
        fLoop = false;
        fPingPong = false;
    }
    fEnvelopeOn = ioSlot.isEnvelopeOn();
    if (fEnvelopeOn)
        fEnvelope.start(ioSlot.getEnvelope().fLevels[0]);
    else
        fEnvelope.stop();
    return true;
}

void cBasicSamplerVoice::release()
{
    if (fEnvelopeOn && fSlot != nullptr)
        fEnvelope.release(fSlot->getEnvelope().fReleaseIndex);
}

void cBasicSamplerVoice::advance(float iRate)
{
    const float a = fFraction + iRate;
    // floor without a library call on the common range.
    float whole;
    if (std::fabs(a) < 8388608.0f)
    {
        whole = static_cast<float>(static_cast<int32_t>(a));
        if (whole > a)
            whole -= 1.0f;
    }
    else
    {
        whole = std::floor(a);
    }
    fFraction = a - whole;
    int64_t next = int64_t{fPosition} + static_cast<int64_t>(std::clamp(whole, -kStepLimit, kStepLimit));
    if (next >= kPositionLimit)
    {
        // Whole double passes leave the loop index and the ping-pong parity
        // as they were; a one-shot is past its end either way.
        const int32_t end = fSlot->getLength() - 3;
        const int64_t span = 2 * int64_t{fLoopLength - 3};
        next = fLoop && span > 0 && end >= 0 ? end + (next - end) % span : kPositionLimit;
    }
    fPosition = static_cast<int32_t>(std::max(next, -kPositionLimit));
}

bool cBasicSamplerVoice::render(float* ioLeft, float* ioRight)
{
    if (!fActive)
        return false;
    cBasicSamplerSlot& slot = *fSlot;
    slot.refresh();
    const int32_t length = slot.getLength();
    const float rate = fReverse ? -slot.getRate() : slot.getRate();
    if (!slot.hasSample() || length < kMinSlotFrames || !std::isfinite(rate))
    {
        fActive = false;
        return true;
    }
    const int32_t halfAmpPos = slot.getHalfAmpPos();
    const float seamFade = slot.getSeamFadeFrames();
    const float extend = slot.getExtendFactor();
    const int32_t end = length - 3;
    const int32_t loopSpan = fLoopLength - 3;
    const int32_t loopStart = slot.getLoopStart();
    const int32_t fadeInLength = slot.getFadeInLength();
    const float fadeInReciprocal = slot.getFadeInReciprocal();
    const int32_t fadeOutStart = slot.getFadeOutStart();
    const float fadeOutReciprocal = slot.getFadeOutReciprocal();
    const float levelLL = slot.getLevelLL(), levelRR = slot.getLevelRR();
    const float levelLR = slot.getLevelLR(), levelRL = slot.getLevelRL();
    const float* left = slot.getLeft();
    const float* right = slot.getRight();

    float gains[kBatchFrames];
    const sAEEnvelopeTable& table = slot.getEnvelope();
    for (int i = fStartOffset; i < kBatchFrames; ++i)
        gains[i] = fEnvelopeOn ? fEnvelope.step(table) * fVelocityGain : fVelocityGain;

    for (int i = fStartOffset; i < kBatchFrames; ++i)
    {
        const int32_t p = fPosition;
        float gain = gains[i];
        int32_t index = p;
        if (p >= end)
        {
            // A one-shot gets here only when its slot shrank under it.
            if (!fLoop)
            {
                fActive = false;
                break;
            }
            int32_t m = (p - end) % loopSpan;
            if (fPingPong && ((p - m) / loopSpan) % 2 == 0)
            {
                gain = -gain;
                m = loopSpan - m;
            }
            index = loopStart + m;
            if (halfAmpPos != 0)
            {
                const float e = std::pow(0.25f, 2.0f * static_cast<float>(index) / static_cast<float>(halfAmpPos));
                float f = std::pow(0.25f, 2.0f * static_cast<float>(p) / static_cast<float>(halfAmpPos));
                // Far into a long loop f sinks towards the denormals; it
                // counts for nothing there.
                f = f < 1e-30f ? 0.0f : f;
                gain = gain * (1.0f + extend * (f / (e + 0.000001f) - 1.0f));
            }
        }
        if (std::fabs(gain) < 0.000001f)
        {
            fActive = false;
            break;
        }
        if (index < fadeInLength)
            gain = gain * static_cast<float>(index) * fadeInReciprocal;
        if (fLoop)
        {
            const float at = static_cast<float>(index);
            if (p > end && at < static_cast<float>(loopStart) + seamFade)
                gain = gain * (at - static_cast<float>(loopStart)) / seamFade;
            if (at > static_cast<float>(end) - seamFade)
                gain = gain * (static_cast<float>(end) - at) / seamFade;
        }
        else if (index > fadeOutStart)
        {
            gain = gain * static_cast<float>(length - index) * fadeOutReciprocal;
        }
        const float t = fFraction;
        float yL, yR;
        if (index + 3 < length)
        {
            const float* l = left + index;
            const float* r = right + index;
            yL = interpolateCubic(t, l[0], l[1], l[2], l[3]);
            yR = interpolateCubic(t, r[0], r[1], r[2], r[3]);
        }
        else
        {
            yL = interpolateCubic(t, frameAt(left, index, length), frameAt(left, index + 1, length),
                                  frameAt(left, index + 2, length), frameAt(left, index + 3, length));
            yR = interpolateCubic(t, frameAt(right, index, length), frameAt(right, index + 1, length),
                                  frameAt(right, index + 2, length), frameAt(right, index + 3, length));
        }
        ioLeft[i] += gain * (levelLL * yL + levelRL * yR);
        ioRight[i] += gain * (levelLR * yL + levelRR * yR);
        advance(rate);
        // Running backwards before frame 0 ends a looping voice as well:
        // its loop lies ahead of it, never behind.
        if (fPosition < 0 || (!fLoop && fPosition >= end))
        {
            fActive = false;
            break;
        }
    }
    fStartOffset = 0;
    return true;
}

} // namespace Block
