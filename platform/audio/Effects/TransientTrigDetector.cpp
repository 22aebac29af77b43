// The detection stage of cTransientTrigBlock: input conditioning, the onset
// function, hit starts, fingerprint analyses and their classification, and
// the consolidation of the hit record that reaches the middle of the window.
#include <algorithm>
#include <climits>
#include <cmath>

#include "BlockSystem/Blocks/BlockArguments.h"
#include "Effects/TransientTrigBlock.h"

namespace Block {

namespace {

constexpr float kDetectorTwoPi = 6.2831855f;
/// The crossing marker only ever falls between crossings; below this it
/// stays put instead of running into the int range's end.
constexpr int kCrossingFloor = INT_MIN / 2;

// Size of iTime in whole batches, rounded up, sign ignored: with 64-frame batches, -1 and -64 give
// 1 and -65 gives 2. For a negative time that is how many batches back the onset lies.
int ceilBatches(int32_t iTime)
{
    const int magnitude = iTime < 0 ? -iTime : iTime;
    return (magnitude + kBatchFrames - 1) / kBatchFrames;
}

/// |NoiseFloor| kept away from 0, which would divide the dB scales by 0.
float floorMagnitude(float iNoiseFloor)
{
    const float m = std::fabs(iNoiseFloor);
    return m > 0.001f ? m : 0.001f;
}

// Puts a level on a scale where iNoiseFloor dB is 0 and 0 dB is 1, running on to the +10 dB clamp.
// At a floor of -60, 0.1 is -20 dB and gives 40 / 60 = 0.67. An input of 0 turns into minus
// infinity and is clamped to the floor.
float dbCurve(float iValue, float iNoiseFloor, float iMagnitude)
{
    const float db = std::clamp(20.0f * std::log10(iValue), iNoiseFloor, 10.0f);
    return (iMagnitude + db) / iMagnitude;
}

} // namespace

void cTransientTrigBlock::prepareDetector()
{
    const float d = 4.0f * std::pow(0.66f, 2.0f);
    fCA = 1.0f - std::exp(-kDetectorTwoPi * 5.0f * d / fRate);
    fCB = 1.0f - std::exp(-kDetectorTwoPi * 200.0f * d / fRate);
    fCR = 1.0f - std::exp(-kDetectorTwoPi * (1.5f * d * std::pow(2.0f, 0.0f)) / fRate);
    fCF = std::exp(-1250.0f / fRate);
    fCS = std::exp(-30.0f / fRate);
    fHighPass.fMaxFrequency = 0.45f;
    setHighPass(keyValue(fHighPassFreqId));
    std::fill_n(fDetectorBuffer, 128, 0.0f);
}

void cTransientTrigBlock::setHighPass(float iPosition)
{
    fHighPass.fDamping = 1.0f;
    fHighPass.setFrequency((iPosition * 900.0f + 100.0f) / fRate);
}

void cTransientTrigBlock::resetDetector()
{
    // The envelopes restart at the same 0.00001 that onsetFunction adds to each sample, so on
    // silence their ratio is 1, the onset is 0 and fE[1] can divide.
    std::fill(std::begin(fE), std::end(fE), 0.00001f);
    std::fill(std::begin(fLow), std::end(fLow), 0.0f);
    std::fill(std::begin(fBand), std::end(fBand), 0.0f);
    fFast = fSlow = 0.0f;
    fHoldCounter = 0;
}

// Folds the channels into one gained magnitude per frame, the larger channel winning, in
// fDetectorBuffer. Both peaks are raised from the values passed in, so the caller must start them
// at 0. oLevelPeak includes the high-pass and boost but not fInputGain.
void cTransientTrigBlock::conditionInput(float& oLevelPeak, float& oGainedPeak)
{
    const int channels = fBatch.getChannelCount() == 2 ? 2 : 1;
    const bool highPass = fHighPassOn.get() == 1.0f;
    const float boost = fHighPassBoost.get() == 1.0f ? 1.2589254f : 1.0f;
    const float gain = fInputGain.get();
    const float f = fHighPass.fF;
    const float damping = fHighPass.fQ;
    float* d = fDetectorBuffer;
    std::fill_n(d, kBatchFrames, 0.0f);
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* x = fBatch.channel(ch);
        float lp = fLow[ch];
        float bp = fBand[ch];
        for (int i = 0; i < kBatchFrames; ++i)
        {
            float out = x[i];
            if (highPass)
            {
                // The order counts: the low-pass uses the previous band-pass, the high-pass the
                // new low-pass and the previous band-pass, and the band-pass is updated last.
                lp += f * bp;
                const float hp = out - damping * bp - lp;
                bp = guardDenormal(hp * f + bp);
                out = hp * boost;
            }
            const float magnitude = std::fabs(out);
            oLevelPeak = std::max(oLevelPeak, magnitude);
            d[i] = std::max(d[i], magnitude * gain);
        }
        fLow[ch] = lp;
        fBand[ch] = bp;
    }
    for (int i = 0; i < kBatchFrames; ++i)
        oGainedPeak = std::max(oGainedPeak, d[i]);
}

// Each value is the root of a quick level over a slow one, minus 1: equal levels give 0, four
// times the slow level gives 1, a fall is negative. The value largest in size is returned with its
// sign, so a strong fall can hide a weaker rise in the batch.
float cTransientTrigBlock::onsetFunction(int& oBestIndex)
{
    float* d = fDetectorBuffer;
    float onset = 0.0f;
    oBestIndex = 0;
    const bool envelopes = fNewTrigAlgo.get() > 0.5f;
    const float nf = fNoiseFloor.get();
    const float nfMagnitude = floorMagnitude(nf);
    const bool dbCurveOn = fDbCurve.get() == 1.0f;
    const bool store = fStoreCurves.get() == 1.0f;
    float* out0 = fBatch.channel(0);
    float* out1 = fBatch.getChannelCount() == 2 ? fBatch.channel(1) : nullptr;
    for (int i = 0; i < kBatchFrames; ++i)
    {
        const float x = d[i] + 0.00001f;
        float v;
        if (envelopes)
        {
            // The two pairs differ in attack, slow in fE[0] and quick in fE[2], and share the
            // release fCR. The second of each pair follows a rise at once and smooths the fall.
            fE[0] += (x - fE[0]) * (x > fE[0] ? fCA : fCR);
            fE[1] += (fE[0] - fE[1]) * (fE[0] > fE[1] ? 1.0f : fCR);
            fE[2] += (x - fE[2]) * (x > fE[2] ? fCB : fCR);
            fE[3] += (fE[2] - fE[3]) * (fE[2] > fE[3] ? 1.0f : fCR);
            v = std::sqrt(fE[3] / fE[1]) - 1.0f;
        }
        else
        {
            fFast = (1.0f - fCF) * x + fCF * fFast;
            fSlow = fCS * fSlow + (1.0f - fCS) * x;
            v = std::sqrt(fFast / fSlow) - 1.0f;
            fPeakMemory = x > fPeakMemory ? x : fPeakMemory * 0.998f;
            if (fPeakMemory < 0.00001f)
                fPeakMemory = 0.0f;
            float g = std::max(v, 0.0f) * 0.25f;
            if (dbCurveOn)
                g = dbCurve(g, nf, nfMagnitude);
            const float m = dbCurve(fPeakMemory, nf, nfMagnitude) * g;
            // Every rising sample whose predecessor is at or below 0.005623 moves the marker, so
            // the last such sample of a climb stands. It counts from the start of the current
            // batch; the envelope branch does not set it.
            const bool crossing = fPreviousCurve <= 0.005623f && m > fPreviousCurve;
            if (crossing)
                fCrossing = i;
            if (store)
            {
                out0[i] = g;
                if (out1 != nullptr)
                    out1[i] = crossing ? -1.0f : m;
            }
            fPreviousCurve = m;
        }
        // Overwrites the magnitudes, so whatever needs them has to run before this function, as
        // the floor test in detect does.
        d[i] = v;
        if (std::fabs(v) > std::fabs(onset))
        {
            onset = v;
            oBestIndex = i;
        }
    }
    return onset;
}

// Gives 1 .. 127, since a MIDI note-on of velocity 0 means note-off. A fCurveResponse of 0.5 is a
// straight line; at a level of 0.5, 0.75 gives 0.375 / 0.5 = 0.75, velocity 95, and 0.25 gives
// velocity 31.
int cTransientTrigBlock::velocityOf(float iGainedPeak)
{
    const float k = fCurveResponse.get();
    float z = iGainedPeak;
    if (fDbScaling.get() == 1.0f)
    {
        const float nf = fNoiseFloor.get();
        const float magnitude = floorMagnitude(nf);
        float level = 20.0f * std::log10(iGainedPeak);
        if (!(level >= nf))
            level = nf;
        if (level > 0.0f)
            level = 0.0f;
        z = (level + magnitude) / magnitude;
    }
    z = std::clamp(z, 0.0f, 1.0f);
    const float curve = k * z / ((2.0f * k - 1.0f) * z + 1.0f - k) * 127.0f;
    // The negated test catches NaN too: a response of 1 at level 0 divides 0 by 0.
    if (!(curve >= 1.0f))
        return 1;
    return curve >= 127.0f ? 127 : static_cast<int>(curve);
}

void cTransientTrigBlock::detect(tTick iTick)
{
    bool heldBack = false;
    if (fHoldCounter != 0)
    {
        --fHoldCounter;
        // A hold of N keeps back the N - 1 batches after a start: with 3, the counter reads 2, 1,
        // 0 and the third batch may trigger again.
        heldBack = fHoldCounter >= 1;
    }
    float levelPeak = 0.0f;
    float gainedPeak = 0.0f;
    conditionInput(levelPeak, gainedPeak);
    // fFloor moves the gate from the noise floor at 0 to full scale at 1. With a noise floor of
    // -60 dB, 0.5 gives -30 dB, or 0.032.
    const double threshold = std::pow(10.0, (static_cast<double>(fFloor.get()) - 1.0) *
                                                std::fabs(static_cast<double>(fNoiseFloor.get())) * 0.05);
    bool belowFloor = true;
    for (int i = 0; i < kBatchFrames; ++i)
        if (fDetectorBuffer[i] > threshold)
            belowFloor = false;
    int bestIndex = 0;
    const float onset = onsetFunction(bestIndex);
    push(fLevels, levelPeak);
    push(fOnsets, onset);
    const int velocity = velocityOf(gainedPeak);

    int offset = bestIndex;
    if (fNoOffsetCorrection.get() != 1.0f)
    {
        // A crossing counts for 40 ms, 1764 frames at 44100 Hz; after that the frame of the
        // largest onset value stands. One from an earlier batch is negative and can make the
        // offset negative, which moveEarlyHit resolves later.
        if (fCrossing >= -0.04f * fRate)
            offset = fCrossing - truncateToInt(fTrigSampleOffset.get() * static_cast<float>(static_cast<int>(fRate * 0.001f)));
    }
    if (fCrossing > kCrossingFloor)
        fCrossing -= kBatchFrames;

    bool trigger = false;
    if (!heldBack && !belowFloor)
    {
        const float s = fSense.get();
        // Two straight pieces: a sense of 0 needs an onset above 4, 0.25 above 2.4, 0.5 above 0.8,
        // and 1 above about 0.
        const float k = s > 0.5f ? (s - 0.5f) * 0.19999999f * 2.0f + 0.8f : s * 0.8f * 2.0f;
        trigger = onset > (1.0f - k) * 4.0f;
    }
    // Held-back batches count as not triggering, so an onset that outlasts the hold starts a new
    // hit.
    const bool start = trigger && !fPreviousTrigger;
    fPreviousTrigger = trigger;
    fHitLevel = 0.0f;
    if (start)
    {
        const float h = fCollapse.get() == 1.0f ? 0.01f : std::clamp(0.01f + fHold.get() * 0.09f, 0.01f, 1.0f);
        const int hold = static_cast<int>(fBps * h + 0.5f);
        fHoldCounter = hold;
        // Kept a batch shorter than the hold and to 50 ms at most. At 1000 batches a second, a
        // hold of 10 gives 9 and a hold of 100 gives 50.
        fNoteLength = std::max(1, std::min(hold - 1, static_cast<int>(fBps * 0.05f)));
        for (int a = 0; a < kAnalysers; ++a)
        {
            // The first free analyser takes the hit and gets this same batch in runAnalysers
            // below. If all are busy, the hit goes unclassified.
            if (fAnalyserCountdown[static_cast<std::size_t>(a)] == 0)
            {
                fAnalyserCountdown[static_cast<std::size_t>(a)] = fAnalysisBatches;
                // Tagged as the line tags its candidates: the tick cut to 32 bits.
                fAnalysers[static_cast<std::size_t>(a)]->start(static_cast<int32_t>(iTick));
                break;
            }
        }
        const int n = static_cast<int>(fBps) / 4;
        const float r = std::clamp(fDecayTime.get(), 0.01f, 0.1f);
        // Halves the decay curve after n * r batches: at 1000 batches a second and r = 0.1, after
        // 25. The small addend keeps the exponent finite when n is 0.
        fDecayFactor = std::pow(0.5f, 1.0f / (static_cast<float>(n) * r + 0.000001f));
        fHitLevel = levelPeak;
    }
    runAnalysers();
    updateWindow();
    if (fWindow > 0 && at(fCandidates, fWindow / 2).fStatus != kHitNone)
        consolidate();
    // Filled for batches without a start too: takeLoudestVelocity reads neighbours' velocities
    // whatever their status.
    fRecord.fTime = offset;
    fRecord.fStatus = start ? kHitPlain : kHitNone;
    fRecord.fData1 = clampNoteValue(fDefaultNote.get());
    fRecord.fData2 = static_cast<uint8_t>(velocity);
    fRecord.fFourth = 0;
}

void cTransientTrigBlock::runAnalysers()
{
    const float* left = fBatch.channel(0);
    const float* right = fBatch.getChannelCount() == 2 ? fBatch.channel(1) : nullptr;
    for (int a = 0; a < kAnalysers; ++a)
    {
        int& countdown = fAnalyserCountdown[static_cast<std::size_t>(a)];
        if (countdown == 0)
            continue;
        cSpectralAnalyzer& analyser = *fAnalysers[static_cast<std::size_t>(a)];
        analyser.feed(left, right, kBatchFrames);
        if (--countdown != 0)
            continue;
        cSpectralFingerprint fingerprint;
        analyser.computeFingerprint(fingerprint);
        push(fFingerprintHistory, fingerprint);
        if (fLearnStarted && fLearnFingerprints)
        {
            fLearnRing[static_cast<std::size_t>(fLearnWrite)] = fingerprint;
            fLearnWrite = (fLearnWrite + 1) % kLearnRing;
        }
        if (!fingerprint.fValid)
            continue;
        fLastFingerprint = fingerprint;
        fLastDisplay.write(fingerprint);
        if (fReject.get() > 0.0f)
            classify(fingerprint);
    }
}

// The most similar of the valid, enabled targets decides, the lower index on a tie. If none takes
// part, the hit stays kHitPlain and fLastValue becomes -100.
void cTransientTrigBlock::classify(const cSpectralFingerprint& iFingerprint)
{
    // Not setLastFromHistory()'s re-match: a live hit starts at -100 and takes best > reject on purpose.
    float best = -100.0f;
    int bestTarget = -1;
    bool anyEnabled = false;
    bool allReject = true;
    for (int k = 0; k < kTargets; ++k)
    {
        sTargetKeys& keys = fTargetKeys[static_cast<std::size_t>(k)];
        const cSpectralFingerprint& target = fTargets[static_cast<std::size_t>(k)];
        if (!target.fValid || keys.fEnable.get() == 0.0f)
            continue;
        if (keys.fEnable.get() == 1.0f)
        {
            anyEnabled = true;
            allReject = allReject && keys.fReject.get() == 1.0f;
        }
        const float similarity = fingerprintSimilarity(iFingerprint, target);
        if (similarity > best)
        {
            best = similarity;
            bestTarget = k;
        }
    }
    uint8_t kind;
    if (bestTarget < 0)
        kind = kHitPlain;
    else if (best > fReject.get())
    {
        sTargetKeys& keys = fTargetKeys[static_cast<std::size_t>(bestTarget)];
        keys.fTriggered.set(static_cast<float>(++fMatchCounter));
        kind = keys.fReject.get() == 1.0f ? kHitRejected : kHitMatched;
    }
    else
        kind = anyEnabled && allReject ? kHitNoMatch : kHitDropped;
    fLastValue.set(best);
    // The hit's record: the batch where this analysis started.
    PlugWrap::cMidiEvent& record = at(fCandidates, fAnalysisBatches - 1);
    // An analysis begun in batch T ends in T + A - 1, before that batch's own record is in the
    // line. Index 1 is then T + A - 2, which puts T at index A - 1.
    if (record.fStatus != kHitPlain)
        return; // merged or suppressed meanwhile: a classification does not bring it back
    record.fStatus = kind;
    if (fNoteMapping.get() != 0.0f && bestTarget >= 0)
    {
        const float note = fTargetKeys[static_cast<std::size_t>(bestTarget)].fNote.get();
        // A note of -1 leaves the default in place and the flag unset, so the velocity split in
        // consolidate can still change the note.
        if (note != -1.0f)
        {
            record.fData1 = clampNoteValue(note);
            record.fFourth |= kHitNoteMapped;
        }
    }
}

void cTransientTrigBlock::updateAudioDelay()
{
    const int audioLength = std::clamp(latencyBatches(), 1, fAudioLine.fCapacity);
    if (audioLength != fAudioLine.fLength)
        fAudioLine.setLength(audioLength);
}

void cTransientTrigBlock::updateWindow()
{
    updateAudioDelay();
    const int latency = latencyBatches();
    // A positive offset shortens the window against the audio delay, 24 ms per unit: at 1000
    // batches a second, 0.5 takes 12 batches off, and a latency of 40 becomes 28.
    int window = latency - truncateToInt(fTimeOffset.get() * 0.024f * fBps + 0.5f);
    window = std::clamp(window, fMinWindow, fMaxWindow);
    if (window == fWindow)
        return;
    fWindow = window;
    fCandidates.setLength(window);
    fTicks.setLength(window);
    fLevels.setLength(window);
    fHitLevels.setLength(window);
    fOnsets.setLength(window);
}

// Moving and merging can change the hit's index, so the later steps use the returned one. Velocity
// is settled before the merge and the split, which reads it.
void cTransientTrigBlock::consolidate()
{
    const int mid = fWindow / 2;
    int final = moveEarlyHit(mid);
    removeDoubles(final);
    takeLoudestVelocity(final);
    if (fCollapse.get() == 1.0f)
        final = mergeHits(final);
    if (fNoDecaying.get() == 0.0f)
        suppressNeighbours();
    PlugWrap::cMidiEvent& record = at(fCandidates, final);
    // A note picked by a target has precedence. The factor is 1/127: with a crossing of 0.5,
    // velocity 64 (0.504) takes the secondary note and 63 (0.496) does not.
    if (fSplitOn.get() == 1.0f && (record.fFourth & kHitNoteMapped) == 0 &&
        static_cast<float>(record.fData2) * 0.007874016f > fSplitCrossing.get())
        record.fData1 = clampNoteValue(fSecondaryNote.get());
}

// A negative time lies in an older batch, at a higher index. With 64-frame batches, -70 moves the
// record 2 batches back and becomes 58. The move stops at fWindow, the oldest entry.
int cTransientTrigBlock::moveEarlyHit(int iMid)
{
    PlugWrap::cMidiEvent& source = at(fCandidates, iMid);
    if (source.fTime >= 0)
        return iMid;
    const int n = ceilBatches(source.fTime);
    const int destination = std::min(iMid + n, fWindow);
    if (destination == iMid)
        return iMid;
    PlugWrap::cMidiEvent moved = source;
    moved.fTime += kBatchFrames * n;
    source = PlugWrap::cMidiEvent();
    at(fCandidates, destination) = moved;
    at(fHitLevels, destination) = at(fHitLevels, iMid);
    at(fTicks, destination) = at(fTicks, iMid);
    at(fTicks, iMid) = 0;
    return destination;
}

// The crossing marker outlives a start, so two starts can point at one onset. With 64-frame
// batches, a hit at 58 and a record one batch newer at -6 share a frame, as -6 + 64 = 58. Clearing
// the status alone leaves the velocity for takeLoudestVelocity.
void cTransientTrigBlock::removeDoubles(int iMid)
{
    // Every newer record is examined, the one right after the hit included:
    // its onset can lie one batch back just as well.
    const int32_t time = at(fCandidates, iMid).fTime;
    for (int e = 1; e < iMid; ++e)
    {
        PlugWrap::cMidiEvent& record = at(fCandidates, iMid - e);
        if (record.fStatus != kHitNone && ceilBatches(record.fTime) == e && record.fTime + kBatchFrames * e == time)
            record.fStatus = kHitNone;
    }
}

// Looks about 20 ms to either side, since a hit can peak after the batch that triggered it. The
// stored level changes only if a neighbour's velocity wins.
void cTransientTrigBlock::takeLoudestVelocity(int iMid)
{
    const int w = static_cast<int>(fBps * 0.02f + 0.5f);
    PlugWrap::cMidiEvent& centre = at(fCandidates, iMid);
    int bestVelocity = centre.fData2;
    bool other = false;
    float bestLevel = at(fLevels, iMid);
    for (int j = iMid - w; j <= iMid + w - 1; ++j)
    {
        if (j < 0 || j >= fWindow)
            break;
        // Index 0 wraps round to the oldest entry, not the newest.
        if (j == 0)
            continue;
        const PlugWrap::cMidiEvent& record = at(fCandidates, j);
        if (record.fData2 > bestVelocity)
        {
            bestVelocity = record.fData2;
            other = j != iMid;
        }
        bestLevel = std::max(bestLevel, at(fLevels, j));
    }
    if (other)
    {
        centre.fData2 = static_cast<uint8_t>(bestVelocity);
        at(fHitLevels, iMid) = bestLevel;
    }
}

// Looks from iMid towards newer batches for about the hold time and keeps the hit nearest the
// loudest batch; at equal distance the older one stays. A survivor newer than the middle is
// consolidated again when it gets there. Without a candidate nothing changes.
int cTransientTrigBlock::mergeHits(int iMid)
{
    const int r = static_cast<int>(std::clamp(0.01f + fHold.get() * 0.09f, 0.01f, 1.0f) * fBps + 0.5f);
    const int k = std::clamp(iMid - r, 0, iMid);
    int loudest = iMid;
    float loudestLevel = 0.0f;
    for (int j = iMid; j > k; --j)
    {
        if (at(fLevels, j) > loudestLevel)
        {
            loudestLevel = at(fLevels, j);
            loudest = j;
        }
    }
    int survivor = -1;
    int distance = fWindow;
    for (int j = iMid; j > k; --j)
    {
        if (!isEmittableHit(at(fCandidates, j).fStatus))
            continue;
        const int d = std::abs(j - loudest);
        if (d < distance)
        {
            distance = d;
            survivor = j;
        }
    }
    if (survivor < 0)
        return iMid;
    for (int j = k; j <= iMid; ++j)
    {
        PlugWrap::cMidiEvent& record = at(fCandidates, j);
        if (j != survivor && isEmittableHit(record.fStatus))
            record = PlugWrap::cMidiEvent();
    }
    return survivor;
}

void cTransientTrigBlock::suppressNeighbours()
{
    const int mid = fWindow / 2;
    const int reach = static_cast<int>(std::clamp(fDecayTime.get(), 0.0f, 1.0f) * fBps + 0.5f);
    const bool show = fShowDecay.get() == 1.0f;
    for (int j = std::max(0, mid - reach); j <= std::min(fWindow, mid + reach - 1); ++j)
    {
        PlugWrap::cMidiEvent& record = at(fCandidates, j);
        if (!isEmittableHit(record.fStatus) || (record.fFourth & kHitVisited) != 0)
            continue;
        record.fFourth |= kHitVisited;
        for (int direction = -1; direction <= 1; direction += 2)
        {
            float c = at(fOnsets, j);
            for (int step = 1; step < reach; ++step)
            {
                const int index = j + direction * step;
                c *= fDecayFactor;
                if (index < 0 || index > fWindow)
                {
                    // The curve ran past the window's edge, so the hit is left unmarked and a
                    // later call can repeat it with newer records in place.
                    record.fFourth &= static_cast<uint8_t>(~kHitVisited);
                    break;
                }
                PlugWrap::cMidiEvent& other = at(fCandidates, index);
                const bool emittable = isEmittableHit(other.fStatus);
                if (emittable && at(fOnsets, index) > c)
                    break;
                if (show)
                    at(fOnsets, index) = c;
                if (emittable)
                    other.fStatus = kHitSuppressed;
            }
        }
    }
}

} // namespace Block
