#include "Effects/TransientShaperBlock.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <type_traits>
#include <utility>

#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/Blocks/BlockArguments.h"
#include "BlockSystem/ParamBinding.h"
#include "BlockSystem/StateBound.h"
#include "Effects/EffectHelpers.h"
#include "Effects/TransientFollowers.h"

namespace Block {

namespace {

constexpr std::align_val_t kGainAlignment{16};

float skew(float iT, float iK)
{
    return iK * iT / ((2.0f * iK - 1.0f) * iT + 1.0f - iK);
}

} // namespace

float fivePointCurve(float iX, float iY0, float iY1, float iY2, float iY3, float iY4)
{
    if (iX >= 0.5f)
        return skew(2.0f * (iX - 0.5f), (iY3 - iY2) / (iY4 - iY2)) * (iY4 - iY2) + iY2;
    return skew(2.0f * iX, (iY1 - iY0) / (iY2 - iY0)) * (iY2 - iY0) + iY0;
}

cTransientShaperBlock::cTransientShaperBlock(const cConstructInfo& iInfo) : abcFilter(iInfo), fModel(iInfo.fModel)
{
    Model::iStore& store = requireModel(iInfo);
    bindFloatParam(fEnable, iInfo, "Enable", 0.0f);
    fadeSwitch(fEnable, [](float iValue) { return !(iValue < 0.5f); });
    fResetCounterId = findOrCreateKey(store, "FX_ResetCounter", 0.0f, false);
    listenToModel(fResetCounterId, 0, this);
    bindFloatParam(fAttack, iInfo, "Attack", 0.5f);
    bindFloatParam(fEnvTime, iInfo, "AttackDecayEnvTime", 0.0f);
    bindFloatParam(fDecay, iInfo, "Decay", 0.5f);
    glideSetting(fAttackGlide, fAttack);
    glideSetting(fDecayGlide, fDecay);
    glideSetting(fEnvTimeGlide, fEnvTime);
    fGuiFeedbackId = findOrCreateKey(store, iInfo.fParamPrefix + "GuiFeedback", 0.5f, true);
    fGuiWindowIsOpen.bind(iInfo.fModel, findOrCreateKey(store, "GuiWindowIsOpen", 0.0f, false),
                          iInfo.fSecondObserverHandle);
    fGains = static_cast<float*>(::operator new(sizeof(float) * kBatchFrames, kGainAlignment));
    std::fill_n(fGains, kBatchFrames, 1.0f);
}

cTransientShaperBlock::~cTransientShaperBlock()
{
    ::operator delete(fGains, kGainAlignment);
}

void cTransientShaperBlock::prepare(float iSampleRate)
{
    abcFilter::prepare(iSampleRate);
    fSamplePeriod = 1.0f / iSampleRate;
    fHighPass.setFrequency(80.0f / iSampleRate);
    CalcBiquadCoefs(fPeaking, 4, 3000.0f / iSampleRate, 0.2f, 12.3f);
    fCompensation.fSteps = static_cast<int32_t>(iSampleRate * 0.04f * kInverseBatchFrames);
    fCrossing.prepare(iSampleRate);
    fHoldRule.prepare(iSampleRate);
    fResetPending = true;
    fCoefficientsStale = true; // the followers' rates depend on the sample period
    fHold = 1.0f;
    fLogPeak = 0.0f;
    fLastGui = 0.5f;
    fModel->setFloat(fGuiFeedbackId, 0.5f);
}

void cTransientShaperBlock::reset()
{
    if (!fResetPending)
        fCompensation.fPosition = -1;
    fSleptBatches = sleptBatches();
    // After a gap the attack and hold time, taken at once, cross no centre
    // or 0 of their own, and the compensation has no frame before to go on
    // from.
    fCrossing.forget();
    fHoldRule.forget();
    fCompensationKnown = false;
}

void cTransientShaperBlock::objectChanged(int32_t, int32_t)
{
    fResetRequested.store(true, std::memory_order_relaxed);
}

void cTransientShaperBlock::clearDetector()
{
    fHighPassX1 = fHighPassY1 = 0.0f;
    fPeakingState = cBiquadState();
    std::fill(std::begin(fFollowers), std::end(fFollowers), 0.00001f);
    // The attack ratio held over AttackDecayEnvTime belongs to the sound
    // before too: kept, it would shape the onset that wakes the block. Fed
    // all along, the hold would have relaxed to the ratio of silence, 1.
    fHold = 1.0f;
    fCrossing.forget();
    fHoldRule.forget();
    // Nor does the compensation start from a frame before.
    fCompensationKnown = false;
}

void cTransientShaperBlock::recompute(float iAttack, float iDecay, float iEnvTime)
{
    fComputedAttack = iAttack;
    fComputedDecay = iDecay;
    fComputedEnvTime = iEnvTime;
    const float a = iAttack;
    const float d = iDecay;
    const float envTime = iEnvTime;
    auto c = [this](float iHz) { return 1.0f - std::exp(iHz * fSamplePeriod * -6.2831855f); };
    const float k = fivePointCurve(a, 0.0125f, 0.23809525f, 1.0f, 4.0f, 40.0f);
    const float base = std::pow(0.66f, 2.0f) * 4.0f;
    const float fA = (a > 0.5f ? 5.0f : 10.0f) * base;
    fAttackA = c(fA * std::max(1.0f / k, 1.0f));
    fAttackB = c(fA * std::max(k, 1.0f));
    fRelease = c((a > 0.5f ? 1.5f : 2.5f) * base);
    fSign = a >= 0.5f ? 1.0f : -1.0f;
    const float j = fivePointCurve(d, 0.33333334f, 0.7407407f, 1.0f, 1.8f, 3.4f);
    const float p = std::pow(std::fabs(0.5f - d) * 2.0f, 2.5f);
    const float m = (3.0f - p * 0.18f) * 0.49f * 1.24f;
    fRise = c(std::pow(0.65f, 4.0f) * 16.0f * 50.0f);
    fFall1 = c(m * std::max(j, 1.0f));
    fFall2 = c(m * std::max(1.0f / j, 1.0f));
    // The curve has a pole below -0.9: a long hold time must not reach it.
    const float x = std::clamp(a + envTime * fSign * 0.12f, -0.5f, 1.5f);
    fCompensationTarget = fivePointCurve(x, 1.92f, 1.36f, 1.0f, 0.55f, 0.32f);
}

void cTransientShaperBlock::glidingGains(float iFrom, float iTo)
{
    // The compensation follows the attack's glide frame by frame: left to
    // its 40 ms ramp, it would still boost by the cut side's compensation
    // (up to 1.92) after the attack crossed to the side that boosts, or cut
    // by the boosting side's (down to 0.32) after a crossing down. So does
    // it a gliding hold time's, which moves the compensation too.
    const bool attackGlides = fAttackGlide.movesInBatch() || fEnvTimeGlide.movesInBatch();
    float from = iFrom;
    for (int part = 0; part < kCoefficientParts; ++part)
    {
        const int begin = part * kCoefficientFrames;
        const int last = begin + kCoefficientFrames - 1;
        recompute(fAttackGlide.at(last), fDecayGlide.at(last), fEnvTimeGlide.at(last));
        const float to = attackGlides ? fCompensationTarget : valueAtPart(iFrom, iTo, part);
        followerGains(from, to, begin, last + 1, attackGlides);
        from = to;
    }
}

void cTransientShaperBlock::compensationGains(float iFrom, float iTo, int iBegin, int iEnd)
{
    if (iFrom == iTo)
    {
        std::fill(fCompensations + iBegin, fCompensations + iEnd, iTo);
        return;
    }
    const float step = (iTo - iFrom) / static_cast<float>(iEnd - iBegin);
    for (int i = iBegin; i < iEnd - 1; ++i)
        fCompensations[i] = iFrom + step * static_cast<float>(i - iBegin + 1);
    fCompensations[iEnd - 1] = iTo;
}

void cTransientShaperBlock::followerGains(float iFrom, float iTo, int iBegin, int iEnd, bool iHoldGain)
{
    // The compensation steps where the attack crosses its centre (by the
    // hold's shift of the curve, 0.12 x the hold time either way). A side
    // taken goes on from its own compensation, not from the frames of the
    // side left: its rule, which cuts to the lower of the ratio and what it
    // holds, then took the ratio at the other side's compensation and let go
    // of the gain it held (once in a to and fro across the centre, a step
    // of 3.2 times the held output's own at 44.1 kHz, 13 times at 192 kHz).
    compensationGains(fCrossing.turns(fSign) ? iTo : iFrom, iTo, iBegin, iEnd);
    fLastCompensation = iTo;
    // The hold's rule follows where the hold time heads (TransientFollowers.h):
    // gliding to 0 on its own rule, the hold let go of what it held within
    // the glide's last frames (0.45 times its held gain in 0.3 ms at
    // 44.1 kHz).
    const float envTime = fComputedEnvTime;
    const float heading = fEnvTimeGlide.getTarget();
    const bool holdOn = heading > 0.0f;
    if (holdOn && fHoldRule.turns(true))
    {
        fHold = 1.0f / iFrom; // a held ratio of the unheld rule's bound
        // So does the side a crossing fades out (or returns to). Kept, its
        // ratio went on from the last time the hold was on: held at the
        // gain while the attack moved its compensation away, and taken
        // back as a ratio while the hold was off and the compensation came
        // back, it grew by the compensations' ratio at each turn of the
        // hold, without bound (the output no number within 2 s of attack
        // and hold time to and fro every 3 batches at 44.1 kHz).
        fCrossing.otherHold() = 1.0f / fCrossing.otherScale();
    }
    const bool holdFades = fHoldRule.follow(holdOn, iBegin, iEnd);
    if (holdOn)
        fLastEnvTime = holdFades || !(envTime > 0.0f) ? heading : envTime;
    const bool holdRuns = holdOn || holdFades;
    const float relax = holdRuns ? std::exp(-(fSamplePeriod / (fLastEnvTime * 0.5f)) * fSign) : 1.0f;
    if (!holdRuns)
        fHold = 1.0f;
    const bool crossing = fCrossing.follow(fSign, fHold, iFrom, iBegin, iEnd);
    if (!holdRuns)
        fCrossing.otherHold() = 1.0f;
    // The held ratio was taken at the compensation of its frame: while the
    // compensation follows a gliding attack the hold keeps the gain it held
    // (the ratio times the compensation), rather than have the gain rise or
    // fall with the compensation (a peak held at the boosting side's 0.32
    // would be boosted six times by the time the attack cuts).
    const bool holdGain = holdOn && iHoldGain && iFrom != iTo;

    float& a1 = fFollowers[0];
    float& a2 = fFollowers[1];
    float& b1 = fFollowers[2];
    float& b2 = fFollowers[3];
    float& s1 = fFollowers[4];
    float& s2 = fFollowers[5];
    float& t1 = fFollowers[6];
    float& t2 = fFollowers[7];
    // The frames held still take the one rule of their side; those that
    // move (a crossing, a held gain, a hold fading) are another instance of
    // the loop.
    const auto frames = [&](auto iMoving) {
        constexpr bool kMoving = decltype(iMoving)::value;
        float hold = holdGain ? fHold * iFrom : fHold;
        // The side the attack left, while its rule fades out.
        const float otherSign = -fSign;
        const float otherO = fCrossing.otherScale();
        const float otherRelax = 1.0f / relax;
        float otherHold = fCrossing.otherHold();
        // The gain by the hold's rule and without it, each across a
        // crossing from the side left.
        const auto heldGain = [&](float iQ, float iO, int iFrame) {
            float g = holdGain ? holdRatio(iQ * iO, hold, fSign, relax) : holdRatio(iQ, hold, fSign, relax) * iO;
            if (crossing)
                g = fCrossing.blend(g, holdRatio(iQ, otherHold, otherSign, otherRelax) * otherO, iFrame);
            return g;
        };
        const auto unheldGain = [&](float iQ, float iO, int iFrame) {
            float g = ((iQ * iO - 1.0f) * fSign >= 0.0f ? iQ : 1.0f / iO) * iO;
            if (crossing)
                g = fCrossing.blend(g, (iQ * otherO - 1.0f) * otherSign >= 0.0f ? iQ * otherO : 1.0f, iFrame);
            return g;
        };
        for (int i = iBegin; i < iEnd; ++i)
        {
            const float o = fCompensations[i];
            const float y = fHighPass.highPass(fGains[i], fHighPassX1, fHighPassY1);
            const float e = std::fabs(fPeakingState.process(fPeaking, y)) + 0.00001f;
            followAttack(e, a1, fAttackA, fRelease);
            a2 += (a1 - a2) * (a1 > a2 ? 1.0f : fRelease);
            followAttack(e, b1, fAttackB, fRelease);
            b2 += (b1 - b2) * (b1 > b2 ? 1.0f : fRelease);
            const float q = b2 / a2;
            followSustain(e, s1, s2, fRise, fFall1);
            followSustain(e, t1, t2, fRise, fFall2);
            if constexpr (!kMoving)
            {
                const float b = holdOn ? holdRatio(q, hold, fSign, relax) : (q * o - 1.0f) * fSign >= 0.0f ? q : 1.0f / o;
                fGains[i] = (t2 / s2) * (b * o);
            }
            else
            {
                float g = holdOn ? heldGain(q, o, i) : unheldGain(q, o, i);
                if (holdFades)
                    g = fHoldRule.blend(g, holdOn ? unheldGain(q, o, i) : heldGain(q, o, i), i);
                fGains[i] = (t2 / s2) * g;
            }
        }
        fHold = holdGain ? hold / iTo : hold;
        fCrossing.otherHold() = otherHold;
    };
    if (crossing || holdGain || holdFades)
        frames(std::true_type{});
    else
        frames(std::false_type{});
}

void cTransientShaperBlock::reportPeak()
{
    float mn = 100000.0f;
    float mx = 0.0f;
    for (int i = 0; i < kBatchFrames; ++i)
    {
        mn = std::min(mn, fGains[i]);
        mx = std::max(mx, fGains[i]);
    }
    const float lmx = std::log(mx);
    const float lmn = std::log(mn);
    const float l = std::fabs(lmx) > std::fabs(lmn) ? lmx : lmn;
    if (std::fabs(l) >= std::fabs(fLogPeak))
        fLogPeak = l;
    fBatchCounter = (fBatchCounter + 1) % 16;
    if (fBatchCounter == 0 && fGuiWindowIsOpen.get() != 0.0f)
    {
        const float v = std::clamp(fLogPeak * 0.2f + 0.5f, 0.0f, 1.0f);
        if (v != fLastGui)
        {
            fLastGui = v;
            fModel->setFloat(fGuiFeedbackId, v);
        }
        fLogPeak = 0.0f;
    }
}

void cTransientShaperBlock::processFilter(cAudioBatchBuffer& ioBatch)
{
    if (!switchedOn() || ioBatch.isSilent())
    {
        // Switched off, the compensation holds still.
        if (!switchedOn())
            fSleptBatches = 0;
        if (fLastGui != 0.5f)
        {
            fLastGui = 0.5f;
            fModel->setFloat(fGuiFeedbackId, 0.5f);
        }
        fResetPending = true;
        return;
    }
    ioBatch.applyGain(); // the detector and the gains work on real levels
    if (fResetRequested.exchange(false, std::memory_order_relaxed))
    {
        clearDetector();
        fCompensation.fPosition = -1;
    }
    if (fResetPending)
    {
        clearDetector();
        fResetPending = false;
    }
    // Gliding, the rates follow the attack and decay within the batch
    // (glidingGains); the batch's last values set the compensation's target.
    const float attack = fAttackGlide.getValue();
    const float decay = fDecayGlide.getValue();
    const float envTime = fEnvTimeGlide.getValue();
    const bool glides = fAttackGlide.movesInBatch() || fDecayGlide.movesInBatch() || fEnvTimeGlide.movesInBatch();
    if (fCoefficientsStale || attack != fComputedAttack || decay != fComputedDecay || envTime != fComputedEnvTime)
    {
        fCoefficientsStale = false;
        recompute(attack, decay, envTime);
    }
    // A block fed all along would have ramped to a setting changed in the
    // tail or during the sleep since.
    fCompensation.catchUp(fCompensationTarget, std::exchange(fSleptBatches, 0));
    float o = 1.0f;
    if (fAttackGlide.movesInBatch() || fEnvTimeGlide.movesInBatch())
        fCompensation.fPosition = -1; // glidingGains follows the glide: the ramp stands at its end
    fCompensation.process(&o, fCompensationTarget);
    // The ramp's value steps once a batch; within the batch the gain follows
    // it frame by frame from the frame before's.
    if (!fCompensationKnown)
    {
        fLastCompensation = o;
        fCompensationKnown = true;
    }

    const bool stereo = fChannelCount > 1 && ioBatch.getChannelCount() > 1;
    float* left = ioBatch.channel(0);
    float* right = stereo ? ioBatch.channel(1) : nullptr;
    bool touch = true;
    if (attack == 0.5f && decay == 0.5f && !glides)
    {
        compensationGains(fLastCompensation, o, 0, kBatchFrames);
        std::copy_n(fCompensations, kBatchFrames, fGains);
        touch = o != 1.0f || fLastCompensation != 1.0f;
        fLastCompensation = o;
    }
    else
    {
        if (stereo)
            addFloatsAligned(kBatchFrames, fGains, left, right);
        else
            std::copy_n(left, kBatchFrames, fGains);
        keepLevels(fGains, kBatchFrames);
        if (glides)
            glidingGains(fLastCompensation, o);
        else
            followerGains(fLastCompensation, o, 0, kBatchFrames, false);
    }
    // An attack's gain above 1 on a huge sample would overflow: the gain
    // acts on the sample held within the bound.
    if (touch)
        for (int i = 0; i < kBatchFrames; ++i)
        {
            left[i] = keptLevel(left[i]) * fGains[i];
            if (right != nullptr)
                right[i] = keptLevel(right[i]) * fGains[i];
        }

    reportPeak();
}

std::shared_ptr<iBlock> createTransientShaperBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cTransientShaperBlock>("Block::createTransientShaperBlock", iInfo);
}

} // namespace Block
