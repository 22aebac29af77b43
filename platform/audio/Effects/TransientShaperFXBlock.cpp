#include "Effects/TransientShaperFXBlock.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <type_traits>

#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/Blocks/BlockArguments.h"
#include "BlockSystem/ParamBinding.h"
#include "BlockSystem/StateBound.h"
#include "Effects/TransientFollowers.h"
#include "Effects/TransientShaperBlock.h"
#include "LogUtils/Trace.h"

namespace Block {

namespace {

constexpr std::align_val_t kFXGainAlignment{16};
constexpr float kTwoPi = 6.2831855f;
/// Milliseconds per visualisation point: up to a minute, so that the point's
/// length in samples stays an int at any rate.
constexpr Model::sValueRange kMsPerPointRange{0.0f, 60000.0f};

/// k x / (1 - m x - k): 0 -> 0, 0.5 -> k, 1 -> 1 when m = 1 - 2k.
float fxSkew(float iX, float iK, float iM)
{
    return iK * iX / (1.0f - iM * iX - iK);
}

float clampViz(float iValue)
{
    return std::clamp(iValue, -1.05f, 1.05f);
}

/// The gain of every frame of a block switched off: the delayed input as it is.
const std::array<float, kBatchFrames> kUnitGains = [] {
    std::array<float, kBatchFrames> gains{};
    gains.fill(1.0f);
    return gains;
}();

} // namespace

cTransientShaperFXBlock::cTransientShaperFXBlock(const cConstructInfo& iInfo)
    : abcBlock(iInfo), fArguments(parseDrivenArguments(iInfo.fArguments))
{
    Model::iStore& store = requireModel(iInfo);
    fChannels = fArguments.fChannels;
    bindFloatParam(fEnable, iInfo, "Enable", 0.0f);
    bindFloatParam(fNatural, iInfo, "Natural", 0.0f);
    // The amounts, speeds and Natural controls hold 0 to 1: the skew curves
    // have their poles just above 1 (the sustain time's at 1.00002), and the
    // Natural exponents of amounts far outside overflow the gain.
    bindFloatParam(fAttack, iInfo, "Attack", 0.5f, Model::kUnitRange);
    bindFloatParam(fEnvTime, iInfo, "AttackDecayEnvTime", 0.0f);
    bindFloatParam(fSustain, iInfo, "Sustain", 0.5f, Model::kUnitRange);
    bindFloatParam(fAttackTime, iInfo, "AttackTime", 0.66f, Model::kUnitRange);
    bindFloatParam(fSustainTime, iInfo, "SustainTime", 0.49f, Model::kUnitRange);
    bindFloatParam(fLatency, iInfo, "Nat_Latency", 0.004f);
    bindFloatParam(fNatF1, iInfo, "Nat_F1", 1.0f, Model::kUnitRange);
    bindFloatParam(fNatF2, iInfo, "Nat_F2", 0.15f, Model::kUnitRange);
    bindFloatParam(fNatF3, iInfo, "Nat_F3", 1.0f, Model::kUnitRange);
    bindFloatParam(fNatD1, iInfo, "Nat_D1", 0.5f, Model::kUnitRange);
    bindFloatParam(fNatSm, iInfo, "Nat_Sm", 0.5f, Model::kUnitRange);
    if (fArguments.fWindowSize > 0)
    {
        bindFloatParam(fMsPerPoint, iInfo, "AudioPeakBufMsPP", 8.333333f, kMsPerPointRange);
        fHistoryL.init(iInfo.fModel, iInfo.fParamPrefix + "AudioPeakBufL", fArguments.fWindowSize, 0.0f, true);
        fHistoryR.init(iInfo.fModel, iInfo.fParamPrefix + "AudioPeakBufR", fArguments.fWindowSize, 0.0f, true);
        bindFloatKey(fNonSilenceTick, iInfo, "NonSilenceTick", 1.0f, true);
    }
    if (fArguments.fFollowsInput)
        fNumInChannelsId = store.nameToId("NumInChannels");
    fBatch.setChannelCount(fChannels);
    fBatch.clear();
    fGains = static_cast<float*>(::operator new(sizeof(float) * kBatchFrames, kFXGainAlignment));
    std::fill_n(fGains, kBatchFrames, 0.0f);
    fPortManager->registerPort(&fInputSlot, "in", 0, fChannels);
    fPortManager->registerPort(&fOutputSlot, "out", kFirstOutputPortId, fChannels);
    fGainSmoothing.fMaxFrequency = 0.5f;
    fDriveId = addDrivenBlock(fArguments.fDrivePriority, 80);
}

cTransientShaperFXBlock::~cTransientShaperFXBlock()
{
    leaveDrive();
    disconnectFromGraph();
    ::operator delete(fGains, kFXGainAlignment);
}

int cTransientShaperFXBlock::latencySamples()
{
    return latencyToSamples(fLatency.get(), fRate, kBatchFrames);
}

int cTransientShaperFXBlock::getDelayLength() const
{
    return fLines.empty() || fZeroLatency ? 0 : fLines.front()->fLength;
}

int cTransientShaperFXBlock::getDelayCapacity() const
{
    return fLines.empty() ? 0 : fLines.front()->fCapacity;
}

void cTransientShaperFXBlock::prepare(float iSampleRate)
{
    fRate = iSampleRate;
    fPeriod = 1.0f / iSampleRate;
    if (fArguments.fWindowSize > 0)
    {
        fMsPerPointRead = fMsPerPoint.get();
        fSamplesPerPoint = std::max(1, static_cast<int>(fMsPerPointRead * 0.001f * iSampleRate + 0.5f));
        fSamplesLeft = fSamplesPerPoint;
    }
    fTickDivider = std::max(1, static_cast<int>(iSampleRate * kInverseBatchFrames / 60.0f) / 3);
    fHighPass.setFrequency(80.0f / iSampleRate);
    CalcBiquadCoefs(fPeaking, 4, 3000.0f / iSampleRate, 0.2f, 12.3f);
    fHeld = 1.0f;
    fPeakLevel = fPeakLogGain = 0.0f;
    if (fArguments.fFollowsInput && fNumInChannelsId >= 0)
    {
        fChannels = clampDrivenChannels(truncateToInt(fInfo.fModel->getFloat(fNumInChannelsId)));
        fBatch.setChannelCount(fChannels);
    }
    // The lines hold the latency the model holds now: a state loaded since
    // the last batch has not reached the cached value yet, and a capacity
    // sized from it would clamp the delay below what the host is told.
    fLatency.invalidateCache();
    const int capacity = latencySamples();
    while (static_cast<int>(fLines.size()) > fChannels)
        fLines.pop_back();
    while (static_cast<int>(fLines.size()) < fChannels)
        fLines.push_back(std::make_unique<cFixedDelayLineBase<float>>());
    for (auto& line : fLines)
        line->setCapacity(capacity); // keeps the length within the capacity, cleared
    fNatural.invalidateCache();
    fCrossing.prepare(iSampleRate);
    fHoldRule.prepare(iSampleRate);
    resetEnvelopes();
    fAttackGlide.prepare(iSampleRate);
    fSustainGlide.prepare(iSampleRate);
    fEnvTimeGlide.prepare(iSampleRate);
}

void cTransientShaperFXBlock::resetEnvelopes()
{
    std::fill(std::begin(fE), std::end(fE), 0.0f);
    fFollowA = fFollowS = 0.001f;
    fP1 = fP2 = 1.0f;
    std::fill(std::begin(fClassic), std::end(fClassic), 0.00001f);
    // The detector's filters feed the envelopes: what a sound before a sleep
    // left in them would shape the onset that wakes the block.
    fHighPassX1 = fHighPassY1 = 0.0f;
    fPeakingState = cBiquadState();
    // So does the attack ratio held over AttackDecayEnvTime; fed all along,
    // it would have relaxed to the ratio of silence, 1.
    fHeld = 1.0f;
    // Cleared, the attack's rule crosses from no side of its own, the hold
    // comes on or goes off from no rule of its own, and the attack's scale
    // goes on from no frame before.
    fCrossing.forget();
    fHoldRule.forget();
    fScaleKnown = false;
}

void cTransientShaperFXBlock::setDelayLength(int iLength)
{
    for (auto& line : fLines)
        line->setLength(iLength);
}

void cTransientShaperFXBlock::process(int, cAudioBatchBuffer& ioBatch)
{
    renderTick(ioBatch.getTick());
    if (fHandedOut)
    {
        // The signal left with the first consumer of this tick.
        ioBatch.setGain(0.0f);
        return;
    }
    fHandedOut = true;
    fBatch.handOverTo(ioBatch);
}

void cTransientShaperFXBlock::tick(tTick iTick)
{
    renderTick(iTick);
    if (!fHandedOut && !fBatch.isSilent())
        wakeOutput(fOutputSlot, iTick);
}

void cTransientShaperFXBlock::renderTick(tTick iTick)
{
    if (iTick == fLastTick)
        return;
    renderBatch(iTick);
    fSwitchFade.heard(fHeardSound || cSwitchFade::sounds(fBatch, fChannels));
}

void cTransientShaperFXBlock::renderBatch(tTick iTick)
{
    fLastTick = iTick;
    fHandedOut = false;
    fBatch.setTick(iTick);
    pullAudioInput(*fInputSlot, fBatch);
    fHeardSound = cSwitchFade::sounds(fBatch, fChannels);

    const bool silentInput = fBatch.isSilent();
    if (!silentInput)
    {
        if (fIdle)
        {
            if (isTraceEnabled())
                tracePrintf("resetEnvelopes %s %lld", getName().c_str(), static_cast<long long>(iTick));
            resetEnvelopes();
            // The attack and sustain ramps stood still while the block
            // idled; a block fed all along would have ramped to a setting
            // changed in the meantime.
            if (fActiveTick >= 0)
                fIdleBatches = missedBatchesBetween(fActiveTick, iTick);
        }
        fIdle = false;
        fIdleCountdown = 0;
        fFlushDone = false;
        fFlushCountdown = 0;
    }
    else if (!fIdle)
    {
        fBatch.clear();
        if (fIdleCountdown == 0)
            fIdleCountdown = (latencySamples() + 63) / 64 + 1;
        if (--fIdleCountdown == 0)
            fIdle = true;
        if (isTraceEnabled())
            tracePrintf("drive silent %s %d %lld", getName().c_str(), fIdleCountdown, static_cast<long long>(iTick));
    }
    if (fArguments.fWindowSize > 0 && !fFlushDone)
        visualisationIdle();
    if (fIdle)
        return;
    fActiveTick = iTick;

    // A switch during sound fades the shaping gains from or to 1, the
    // delayed input the block plays switched off.
    fSwitchFade.prepare(fRate);
    fSwitchFade.follow(fEnable.get() >= 0.5f);
    float shares[kBatchFrames];
    const bool enabled = fSwitchFade.runsOn();
    const bool fading = fSwitchFade.isFading();
    if (fading)
        fSwitchFade.shares(shares, kBatchFrames);
    if (!enabled)
        fIdleBatches = 0; // switched off, the ramps hold still
    const int latency = latencySamples();
    fZeroLatency = latency <= 0; // a line holds at least one sample: bypass it
    // Also when switched off without a look-ahead: a look-ahead that comes
    // back starts from a cleared line, not from what the line held before.
    if (!fLines.empty())
    {
        const int clamped = std::clamp(latency, 1, fLines.front()->fCapacity);
        if (clamped != fLines.front()->fLength)
        {
            if (isTraceEnabled())
                tracePrintf("TSFX latency %s: %d", getPath().c_str(), latency);
            setDelayLength(clamped);
        }
    }
    if (!enabled && fZeroLatency)
    {
        fNatural.invalidateCache();
        return;
    }
    // The detector and the delay hold real levels: a lazy gain would apply
    // to the delayed samples of other batches.
    if (!fBatch.isSilent())
        fBatch.applyGain();
    if (!enabled)
    {
        // Disabled, the block still delays by its look-ahead: the paths
        // aligned with it (a dry signal, the host's bypass) keep their
        // timing, and switching it on or off never moves the output.
        fNatural.invalidateCache();
        float levelPeak = 0.0f;
        fBatch.setGain(delayAndDetect(false, true, levelPeak) ? 1.0f : 0.0f);
        return;
    }

    const bool naturalChanged = !fNatural.isCacheValid();
    const bool natural = fNatural.get() > 0.5f;
    // The attack, sustain and hold time glide (cSettingGlide), frame by
    // frame within the batch; after a sleep they are taken at once.
    const float fromA = fA;
    const float fromS = fS;
    const float fromW = fW;
    if (fIdleBatches > 0)
    {
        fAttackGlide.forget();
        fSustainGlide.forget();
        fEnvTimeGlide.forget();
        fIdleBatches = 0;
    }
    fAttackGlide.takeBatch(fAttack.get());
    fSustainGlide.takeBatch(fSustain.get());
    fEnvTimeGlide.takeBatch(fEnvTime.get());
    fA = fAttackGlide.getValue();
    fS = fSustainGlide.getValue();
    fW = fEnvTimeGlide.getValue();
    const bool glides = fAttackGlide.movesInBatch() || fSustainGlide.movesInBatch() || fEnvTimeGlide.movesInBatch();
    const bool moved = fA != fromA || fS != fromS || fW != fromW;
    bool watched = !fAttackTime.isCacheValid() || !fSustainTime.isCacheValid();
    watched = watched || (natural && !fNatD1.isCacheValid());
    if ((naturalChanged || moved || watched) && !glides)
    {
        if (natural)
            computeNatural(fA, fS);
        else
            computeClassic(fA, fS);
    }
    if (naturalChanged)
    {
        fHighPassX1 = fHighPassY1 = 0.0f;
        fPeakingState = cBiquadState();
        // The classic rule and scale, taken up again, go on from no frame
        // of their own.
        fCrossing.forget();
        fHoldRule.forget();
        fScaleKnown = false;
    }

    const bool neutral = fLastGain == 1.0f && fA == 0.5f && fS == 0.5f && !glides;
    float levelPeak = 0.0f;
    const bool audible = delayAndDetect(natural, neutral, levelPeak);
    fBatch.setGain(audible ? 1.0f : 0.0f);
    if (!neutral)
    {
        if (glides)
            glidingGains(natural);
        else if (natural)
            naturalGains(0, kBatchFrames);
        else
            classicGains(fAttackScale, 0, kBatchFrames);
        if (fading)
            cSwitchFade::blend(fGains, kUnitGains.data(), shares, kBatchFrames);
        applyGains();
    }
    if (fArguments.fWindowSize > 0)
        visualisationActive(neutral, levelPeak);
}

void cTransientShaperFXBlock::computeClassic(float iA, float iS)
{
    const float at = fAttackTime.get();
    const float st = fSustainTime.get();
    const float w = fW;
    auto c = [this](float iHz) { return 1.0f - std::exp(-kTwoPi * iHz / fRate); };
    const float t = fivePointCurve(iA, 0.0125f, 0.23809525f, 1.0f, 4.0f, 40.0f);
    const float d = 4.0f * std::pow(at, 2.0f);
    const float e = (iA > 0.5f ? 5.0f : 10.0f) * d;
    fAttFast = c(e * std::max(1.0f / t, 1.0f));
    fAttSlow = c(e * std::max(t, 1.0f));
    fRel = c((iA > 0.5f ? 1.5f : 2.5f) * d);
    fSign = iA >= 0.5f ? 1.0f : -1.0f;
    const float as = fivePointCurve(iS, 0.33333334f, 0.7407407f, 1.0f, 1.8f, 3.4f);
    const float o = std::pow(2.0f * std::fabs(0.5f - iS), 2.5f);
    const float q = (3.0f - 0.18f * o) * st * 1.24f;
    fSusAtt = c(std::pow(0.65f, 4.0f) * 16.0f * 50.0f);
    fSusRelFast = c(q * std::max(as, 1.0f));
    fSusRelSlow = c(q * std::max(1.0f / as, 1.0f));
    // The curve's pole lies below -0.9: a long hold time must not reach it.
    const float x = std::clamp(iA + 0.12f * fSign * w, -0.5f, 1.5f);
    fAttackScale = fivePointCurve(x, 1.92f, 1.36f, 1.0f, 0.55f, 0.32f);
}

void cTransientShaperFXBlock::computeNatural(float iA, float iS)
{
    auto c = [this](float iHz) { return 1.0f - std::exp(-kTwoPi * iHz / fRate); };
    fExpA = 1.0f - 2.0f * iA;
    fExpS = 2.0f * (0.25f + 0.6f * fxSkew(iS, 0.41666666f, 0.1666667f)) - 1.0f;
    const float tAtt = fxSkew(fAttackTime.get(), 0.045445003f, 0.90911f) * 0.99999f + 0.00001f;
    fAtt = 1.0f - std::exp(-kTwoPi / (tAtt * fRate));
    const float tSus = fxSkew(fSustainTime.get(), 1.99999e-5f, 0.99996f) * 100000.0f + 0.00001f;
    fSus = 1.0f - std::exp(-kTwoPi / (tSus * fRate));
    fF1 = c(4.0f + 19996.0f * fxSkew(fNatF1.get(), 0.014802961f, 0.9703941f));
    fD1 = c(1.0f + 19999.0f * fxSkew(fNatD1.get(), 0.0004500225f, 0.99909997f));
    fF2 = c(4.0f + 19996.0f * fxSkew(fNatF2.get(), 0.014802961f, 0.9703941f));
    fSm = 1.0f + 6.0f * fxSkew(fNatSm.get(), 0.06666666f, 0.8666667f);
    fGainSmoothing.setFrequency((4.0f + 19996.0f * fxSkew(fNatF3.get(), 0.099819966f, 0.8003601f)) / fRate);
}

bool cTransientShaperFXBlock::delayAndDetect(bool iNatural, bool iNeutral, float& oLevelPeak)
{
    const int channels = std::min(fChannels, std::min(fBatch.getChannelCount(), static_cast<int>(fLines.size())));
    bool silent = true;
    const float scale = channels > 0 ? 1.0f / static_cast<float>(channels) : 0.0f;
    for (int i = 0; i < kBatchFrames; ++i)
    {
        float sum = 0.0f;
        for (int ch = 0; ch < channels; ++ch)
        {
            float* samples = fBatch.channel(ch);
            cFixedDelayLineBase<float>& line = *fLines[static_cast<std::size_t>(ch)];
            // Held within the bound before the line and the gain take it:
            // an attack's gain above 1 would overflow a huge sample.
            const float input = keptLevel(samples[i]);
            float delayed = input;
            if (!fZeroLatency)
            {
                delayed = *line.fCursor;
                *line.fCursor = input;
                line.advance();
            }
            samples[i] = delayed;
            sum += iNatural ? input : delayed;
            silent = silent && delayed == 0.0f;
        }
        sum = keptLevel(sum);
        const float level = sum * scale;
        if (std::fabs(level) >= std::fabs(oLevelPeak))
            oLevelPeak = level;
        if (iNeutral)
        {
            fDetector[i] = 1.0f;
            continue;
        }
        const float y = guardDenormal(fHighPass.highPass(sum, fHighPassX1, fHighPassY1));
        fDetector[i] = fPeakingState.process(fPeaking, y);
    }
    return !silent;
}

void cTransientShaperFXBlock::glidingGains(bool iNatural)
{
    for (int part = 0; part < kCoefficientParts; ++part)
    {
        const int begin = part * kCoefficientFrames;
        const int last = begin + kCoefficientFrames - 1;
        const float a = fAttackGlide.at(last);
        const float s = fSustainGlide.at(last);
        fW = fEnvTimeGlide.at(last);
        if (iNatural)
        {
            computeNatural(a, s);
            naturalGains(begin, begin + kCoefficientFrames);
        }
        else
        {
            // The attack's scale follows the glide frame by frame from the
            // frame before's: a part at a time it would step the gain.
            computeClassic(a, s);
            classicGains(fScaleKnown ? fLastScale : fAttackScale, begin, begin + kCoefficientFrames);
        }
    }
}

void cTransientShaperFXBlock::classicGains(float iScaleFrom, int iBegin, int iEnd)
{
    // The hold's rule follows where the hold time heads (TransientFollowers.h);
    // a held gain of 1, which the hold has when it comes on, is the unheld
    // rule's bound.
    const float w = fW;
    const float heading = fEnvTimeGlide.getTarget();
    const bool hold = heading > 0.0f;
    const bool holdFades = fHoldRule.follow(hold, iBegin, iEnd);
    if (hold)
        fLastW = holdFades || !(w > 0.0f) ? heading : w;
    const float decay = hold || holdFades ? std::exp(-fSign * 2.0f / (fLastW * fRate)) : 1.0f;
    // The attack's scale steps where the attack crosses its centre (by the
    // hold's shift, 0.12 x the hold time either way): a side taken goes on
    // from its own scale, not from the side left's (TransientShaperBlock.cpp
    // says why).
    const float scaleFrom = fCrossing.turns(fSign) ? fAttackScale : iScaleFrom;
    const bool scaleMoves = scaleFrom != fAttackScale;
    const bool crossing = fCrossing.follow(fSign, fHeld, iScaleFrom, iBegin, iEnd);

    float& e1 = fClassic[0];
    float& e2 = fClassic[1];
    float& e3 = fClassic[2];
    float& e4 = fClassic[3];
    float& s1 = fClassic[4];
    float& s2 = fClassic[5];
    float& s3 = fClassic[6];
    float& s4 = fClassic[7];
    // The classic rule on one side: the held ratio, or the ratio where it
    // shapes the side's way, else 1 (the hold then forgotten, but while the
    // hold fades out).
    const auto rule = [holdFades](bool iHold, float iRatio, float& ioHeld, float iSign, float iDecay) {
        if (iHold)
            return holdRatio(iRatio, ioHeld, iSign, iDecay);
        if (!holdFades)
            ioHeld = 1.0f;
        return (iRatio - 1.0f) * iSign >= 0.0f ? iRatio : 1.0f;
    };
    // The frames held still take the one rule of their side; those that
    // move (a crossing, a scale that follows the ramp, a hold fading) are
    // another instance of the loop.
    const auto frames = [&](auto iMoving) {
        constexpr bool kMoving = decltype(iMoving)::value;
        float held = fHeld;
        const float scaleStep = (fAttackScale - scaleFrom) / static_cast<float>(iEnd - iBegin);
        // The side the attack left, while its rule fades out.
        const float otherSign = -fSign;
        const float otherDecay = 1.0f / decay;
        const float otherScale = fCrossing.otherScale();
        float otherHeld = fCrossing.otherHold();
        // The rule with the hold on (iHold) or off, across a crossing from
        // the side left.
        const auto gain = [&](bool iHold, float iRatio, float iScale, int iFrame) {
            float ga = rule(iHold, iRatio * iScale, held, fSign, decay);
            if (crossing)
                ga = fCrossing.blend(ga, rule(iHold, iRatio * otherScale, otherHeld, otherSign, otherDecay), iFrame);
            return ga;
        };
        for (int i = iBegin; i < iEnd; ++i)
        {
            const float x = std::fabs(fDetector[i]) + 0.00001f;
            followAttack(x, e1, fAttFast, fRel);
            e2 = e1 > e2 ? e1 : e2 + (e1 - e2) * fRel;
            followAttack(x, e3, fAttSlow, fRel);
            e4 = e3 > e4 ? e3 : e4 + (e3 - e4) * fRel;
            float scale = fAttackScale;
            if constexpr (kMoving)
                if (scaleMoves && i < iEnd - 1)
                    scale = scaleFrom + scaleStep * static_cast<float>(i - iBegin + 1);
            float ga;
            if constexpr (kMoving)
            {
                ga = gain(hold, e4 / e2, scale, i);
                if (holdFades)
                    ga = fHoldRule.blend(ga, gain(!hold, e4 / e2, scale, i), i);
            }
            else
                ga = rule(hold, e4 / e2 * scale, held, fSign, decay);
            followSustain(x, s1, s2, fSusAtt, fSusRelFast);
            followSustain(x, s3, s4, fSusAtt, fSusRelSlow);
            fGains[i] = s4 / s2 * ga;
        }
        fHeld = held;
        fCrossing.otherHold() = otherHeld;
    };
    if (scaleMoves || crossing || holdFades)
        frames(std::true_type{});
    else
        frames(std::false_type{});
    fLastScale = fAttackScale;
    fScaleKnown = true;
}

void cTransientShaperFXBlock::naturalGains(int iBegin, int iEnd)
{
    float& e1 = fE[0];
    float& e2 = fE[1];
    float& e3 = fE[2];
    float& e4 = fE[3];
    const float c3 = fGainSmoothing.fC;
    for (int i = iBegin; i < iEnd; ++i)
    {
        const float x = std::fabs(fDetector[i]) + 0.00001f;
        e1 += x >= e1 ? (x - e1) * fF1 : (x * fSm - e1) * fD1;
        e2 = e1 >= e2 ? e1 : e2 + (e1 * fSm - e2) * fD1;
        e3 += (e2 - e3) * fF2;
        e4 += (e3 - e4) * fF2;
        fFollowS = e4 >= fFollowS ? e4 : fFollowS + (e4 - fFollowS) * fSus;
        const float gs = std::pow(fFollowS / e4, fExpS);
        fFollowA = e4 > fFollowA ? fFollowA + (e4 - fFollowA) * fAtt : e4;
        const float ga = std::pow(fFollowA / e4, fExpA);
        fP1 = guardDenormal(ga * gs * (1.0f - c3) + c3 * fP1);
        fP2 = guardDenormal(c3 * fP2 + fP1 * (1.0f - c3));
        fGains[i] = fP2;
    }
}

void cTransientShaperFXBlock::applyGains()
{
    const int channels = std::min(fChannels, fBatch.getChannelCount());
    for (int ch = 0; ch < channels; ++ch)
    {
        float* samples = static_cast<float*>(__builtin_assume_aligned(fBatch.channel(ch), 16));
        const float* gains = static_cast<const float*>(__builtin_assume_aligned(fGains, 16));
        for (int i = 0; i < kBatchFrames; ++i)
            samples[i] *= gains[i];
    }
    fLastGain = fGains[kBatchFrames - 1];
}

void cTransientShaperFXBlock::pushVisualisation(float iLevel, float iLogGain)
{
    fHistoryL.push(iLevel);
    fHistoryR.push(iLogGain);
    const float ms = fMsPerPoint.get();
    if (ms != fMsPerPointRead)
    {
        fMsPerPointRead = ms;
        fSamplesPerPoint = std::max(1, static_cast<int>(ms * 0.001f * fRate + 0.5f));
    }
    fSamplesLeft += fSamplesPerPoint;
}

void cTransientShaperFXBlock::visualisationIdle()
{
    if (fIdle)
    {
        if (fFlushCountdown == 0)
            fFlushCountdown = ((fSamplesPerPoint + 63) / 64) * fArguments.fWindowSize + 1;
        if (--fFlushCountdown == 0)
            fFlushDone = true;
        fSamplesLeft -= kBatchFrames;
        if (fSamplesLeft <= 0)
            pushVisualisation(0.0f, 0.0f);
    }
    if (++fBatchCounter >= fTickDivider)
    {
        fBatchCounter = 0;
        fNonSilenceTick.set(fNonSilenceTick.get() + 1.0f);
    }
}

void cTransientShaperFXBlock::visualisationActive(bool iNeutral, float iLevelPeak)
{
    float v = 0.0f;
    if (!iNeutral)
    {
        const float* samples = fBatch.channel(0);
        float mn = 100000.0f;
        float mx = 0.0f;
        for (int i = 0; i < kBatchFrames; ++i)
        {
            const float g = samples[i] != 0.0f ? fGains[i] : 1.0f;
            mn = std::min(mn, g);
            mx = std::max(mx, g);
        }
        const float lmx = std::log(mx);
        const float lmn = std::log(mn);
        v = std::fabs(lmx) > std::fabs(lmn) ? lmx : lmn;
    }
    if (std::fabs(v) >= std::fabs(fPeakLogGain))
        fPeakLogGain = v;
    if (std::fabs(iLevelPeak) >= std::fabs(fPeakLevel))
        fPeakLevel = iLevelPeak;
    fSamplesLeft -= kBatchFrames;
    if (fSamplesLeft <= 0)
    {
        const float level = fPeakLevel;
        const float logGain = fPeakLogGain;
        fPeakLevel = fPeakLogGain = 0.0f;
        pushVisualisation(clampViz(level), clampViz(0.5f * logGain));
    }
}

std::shared_ptr<iBlock> createTransientShaperFXBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cTransientShaperFXBlock>("Block::createTransientShaperFXBlock", iInfo);
}

} // namespace Block
