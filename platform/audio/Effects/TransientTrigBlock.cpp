/*
 * Turns the onsets of an audio input into short MIDI notes and sends the audio on through a delay
 * line, so that a note can leave with the sound it belongs to. Whichever of tick, process and
 * processMidi comes first in a tick renders it: the input is pulled, the detector runs, the audio
 * is delayed, this tick's hit record enters a ring and the record leaving that ring may become a
 * note. prepare has to run before the first render, since it sizes the rings and the delay line.
 * Model changes arrive through objectChanged, which converts editor values into parameters and
 * copies fingerprints between the block and its display keys.
 */
#include "Effects/TransientTrigBlock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/Blocks/BlockArguments.h"
#include "BlockSystem/ParamBinding.h"

namespace Block {

namespace {

// Shared by the constructor's operator new and the destructor's operator delete, which must be
// given the same alignment.
constexpr std::align_val_t kBufferAlignment{16};

// Puts a target's number into a key name: "fp%d_FingerprintTrigNote" with 3 gives
// "fp3_FingerprintTrigNote". A result above 63 characters is cut off.
std::string numbered(const char* iFormat, int iNumber)
{
    char name[64];
    std::snprintf(name, sizeof(name), iFormat, iNumber);
    return name;
}

/// The marker offset of a kind in the trigger history; 0 for none.
float markerOffset(uint8_t iKind)
{
    // The offsets are whole numbers because visualisationPoint adds the level as a fraction: a
    // matched hit at level 0.5 is stored as 2.5, so one float carries both kind and level.
    switch (iKind)
    {
    case kHitPlain:
        return 1.0f;
    case kHitMatched:
        return 2.0f;
    case kHitRejected:
        return 3.0f;
    case kHitNoMatch:
        return 4.0f;
    case kHitDropped:
        return 5.0f;
    default:
        return 0.0f;
    }
}

} // namespace

// Keeps a parameter within the MIDI data range: 130 gives 127, and -1 gives 0.
uint8_t clampNoteValue(float iValue)
{
    return static_cast<uint8_t>(std::clamp(truncateToInt(iValue), 0, 127));
}

// The kinds that may sound as a note; a rejected or dropped hit is shown in the history but stays
// silent.
bool isEmittableHit(uint8_t iKind)
{
    return iKind == kHitPlain || iKind == kHitMatched || iKind == kHitNoMatch;
}

// ---------------------------------------------------------------------------
// cFingerprintDisplay

void cFingerprintDisplay::init(const cConstructInfo& iInfo, const std::string& iName, bool iInSets)
{
    fStore = iInfo.fModel;
    Model::iStore& store = *fStore;
    const std::string base = iInfo.fParamPrefix + iName;
    const std::string setName = blockSetName(iInfo.fParamPrefix);
    auto key = [&](const std::string& iKey, bool iAudioToGui) {
        // Has to be asked before findOrCreateKey, after which the name would exist in either case.
        // A key that was already there is not registered with the set again.
        const bool isNew = store.nameToId(iKey.c_str()) == -1;
        const int32_t id = findOrCreateKey(store, iKey, 0.0f, iAudioToGui);
        if (iInSets && isNew)
            registerNewParam(store, iInfo.fInSet, setName, iKey, kNoDefault, iInfo.fInState);
        return id;
    };
    fCounterId = key(base, true);
    const int32_t sizeId = key(base + ".Size", false);
    std::vector<int32_t> ids{sizeId, fCounterId};
    for (int i = 0; i < 9; ++i)
    {
        fValueIds[static_cast<std::size_t>(i)] = key(base + "_" + std::to_string(i + 1), false);
        ids.push_back(fValueIds[static_cast<std::size_t>(i)]);
    }
    // The string carries raw 32-bit ids, not text: size, counter, then the nine values, 11 ids or
    // 44 bytes. Their order is the layout a reader depends on, and the length is passed because an
    // id's bytes may contain zeros.
    const int32_t confId = findOrCreateStringKey(store, base + "Conf", "");
    store.setString(confId, reinterpret_cast<const char*>(ids.data()), static_cast<int32_t>(ids.size() * 4));
}

// The counter moves last: objectChanged reads a target back when its counter changes and must then
// find all nine values written.
void cFingerprintDisplay::write(const cSpectralFingerprint& iFingerprint)
{
    for (int i = 0; i < 9; ++i)
        fStore->setFloat(fValueIds[static_cast<std::size_t>(i)], iFingerprint.fValues[i]);
    fStore->setFloat(fCounterId, fStore->getFloat(fCounterId) + 1.0f);
}

// Validity is not stored but derived: nine zeros read as an invalid fingerprint. A value that is
// not finite counts as 0, so it cannot spread into later comparisons. The tag and the energy are
// left as they were.
void cFingerprintDisplay::read(cSpectralFingerprint& oFingerprint) const
{
    bool any = false;
    for (int i = 0; i < 9; ++i)
    {
        const float v = fStore->getFloat(fValueIds[static_cast<std::size_t>(i)]);
        oFingerprint.fValues[i] = std::isfinite(v) ? v : 0.0f;
        any = any || oFingerprint.fValues[i] != 0.0f;
    }
    oFingerprint.fValid = any;
}

// ---------------------------------------------------------------------------
// Construction

cTransientTrigBlock::cTransientTrigBlock(const cConstructInfo& iInfo)
    : abcBlock(iInfo), fModel(iInfo.fModel), fArguments(parseDrivenArguments(iInfo.fArguments))
{
    Model::iStore& store = requireModel(iInfo);
    fChannels = fArguments.fChannels;
    // The histories index their slots modulo the size: a missing or smaller
    // "wsize" becomes 1.
    fWindowSize = std::max(1, fArguments.fWindowSize);
    bindKeys(iInfo);
    // Looked up only when the channel count follows the input. If the key does not exist the id is
    // -1, and prepare keeps the count from the arguments.
    if (fArguments.fFollowsInput)
        fNumInChannelsId = store.nameToId("NumInChannels");
    fBatch.setChannelCount(fChannels);
    fUndelayed.setChannelCount(fChannels);
    fBatch.clear();
    fDetectorBuffer = static_cast<float*>(::operator new(sizeof(float) * 128, kBufferAlignment));
    std::fill_n(fDetectorBuffer, 128, 0.0f);
    for (auto& analyser : fAnalysers)
        analyser = std::make_unique<cSpectralAnalyzer>();
    // One tick per history slot, which lets setLastFromHistory get from a point picked in the
    // history to the fingerprint taken at that tick.
    fSlotTicks.assign(static_cast<std::size_t>(fWindowSize), 0);
    fEvents.reserve(kMaxEvents);
    fPortManager->registerPort(&fInputSlot, "in", 0, fChannels);
    fPortManager->registerPort(&fAudioSlot, "out", kFirstOutputPortId + 1, fChannels);
    fPortManager->registerPort(&fMidiSlot, "outMidi", kFirstOutputPortId, 0);
    // Joins the drive last, when the keys, buffers and ports a tick uses are in place.
    fDriveId = addDrivenBlock(0, 80);
}

void cTransientTrigBlock::bindKeys(const cConstructInfo& iInfo)
{
    Model::iStore& store = *iInfo.fModel;
    const std::string& prefix = iInfo.fParamPrefix;
    bindFloatParam(fMsPerPoint, iInfo, "AudioPeakBufMsPP", 11.609978f);
    bindFloatParam(fEnable, iInfo, "Enable", 1.0f);
    bindFloatParam(fNewTrigAlgo, iInfo, "NewTrigAlgo", 0.0f);
    bindFloatParam(fSense, iInfo, "Sense", 0.5f);
    bindFloatParam(fHold, iInfo, "Hold", 0.2222f);
    bindFloatParam(fFloor, iInfo, "Floor", 0.6f);
    bindFloatParam(fNoiseFloor, iInfo, "NoiseFloor", -50.0f);
    bindFloatParam(fDbScaling, iInfo, "AudioPeakVizdBScaling", 1.0f);
    bindFloatParam(fCurveResponse, iInfo, "AudioPeakCurveResponse", 0.23f);
    bindFloatParam(fLatency, iInfo, "Latency", -0.1f);
    bindFloatParam(fTimeOffset, iInfo, "TimeOffset", 0.0f);
    bindFloatParam(fShowTransientEnv, iInfo, "ShowTransientEnv", 1.0f);
    bindFloatParam(fInputGain, iInfo, "InternalInputGain", 1.0f);
    bindFloatParam(fStoreCurves, iInfo, "storeTrigCurvesInOutput", 0.0f);
    bindFloatParam(fDbCurve, iInfo, "dbScaleEnvCurve", 0.0f);
    bindFloatParam(fTrigSampleOffset, iInfo, "TrigSampleOffset", 0.0f);
    bindFloatParam(fCollapse, iInfo, "AllowCollapseNotes", 0.0f);
    bindFloatParam(fNoOffsetCorrection, iInfo, "DisableSampleOffsetCorrection", 0.0f);
    bindFloatParam(fNoDecaying, iInfo, "DisableEnvCurveDecaying", 0.0f);
    bindFloatParam(fShowDecay, iInfo, "ShowTransDecayCurve", 0.0f);
    bindFloatParam(fDecayTime, iInfo, "RetrigInhibitDecayTime", 0.03f);
    bindFloatParam(fAutoLearn, iInfo, "AutoLearnFingerprintAndGain", 0.0f);
    bindFloatParam(fVelHi, iInfo, "NoteVelHi", 1.0f);
    bindFloatParam(fVelLo, iInfo, "NoteVelLo", 0.0f);
    bindFloatParam(fVelResponse, iInfo, "NoteVelResponse", 0.5f);
    bindFloatParam(fNoteMapping, iInfo, "FingerprintEnableNoteMapping", 1.0f);
    bindFloatParam(fReject, iInfo, "FingerprintReject", 0.6f);
    bindFloatParam(fHighPassOn, iInfo, "HPFilterInputEnable", 1.0f);
    bindFloatParam(fHighPassBoost, iInfo, "HPFilterPostBoostEnable", 0.0f);
    // Key names count targets from 1 and the arrays from 0, so "FingerprintSetTarget1" belongs to
    // fTargets[0].
    for (int k = 1; k <= kTargets; ++k)
    {
        sTargetKeys& keys = fTargetKeys[static_cast<std::size_t>(k - 1)];
        bindFloatKey(keys.fSet, iInfo, numbered("FingerprintSetTarget%d", k), 0.0f, false);
        bindFloatKey(keys.fClear, iInfo, numbered("FingerprintClearTarget%d", k), 0.0f, false);
        bindFloatParam(keys.fReject, iInfo, numbered("FingerprintRejectTarget%d", k), 0.0f);
        bindFloatParam(keys.fEnable, iInfo, numbered("FingerprintEnableTarget%d", k), 0.0f);
        bindFloatParam(keys.fIsValid, iInfo, numbered("FingerprintIsValid%d", k), 0.0f);
        bindFloatKey(keys.fTriggered, iInfo, numbered("FingerprintTriggered%d", k), -1.0f, false);
        keys.fDisplay.init(iInfo, numbered("FingerprintVizTarget%d", k), true);
        bindFloatParam(keys.fNote, iInfo, numbered("fp%d_FingerprintTrigNote", k), -1.0f);
    }
    bindFloatParam(fMatchTooLow, iInfo, "FingerprintMatchTooLow", 0.0f);
    bindFloatParam(fDefaultNote, iInfo, "DefaultTrigNote", 38.0f);
    bindFloatParam(fSplitOn, iInfo, "SplitVelocityTrigEnable", 0.0f);
    bindFloatParam(fSecondaryNote, iInfo, "SecondaryTrigNote", 0.0f);
    bindFloatParam(fSplitCrossing, iInfo, "SplitVelocityTrigCrossing", 0.5f);

    bindFloatKey(fGainNormQuote, iInfo, "AutoLearnFingerprintGainNormQuote", 0.0f, false);
    bindFloatKey(fLearnProgress, iInfo, "AutoLearnProgress", 0.0f, true);
    bindFloatKey(fOutAudioGain, iInfo, "outAudioGain", 1.0f, false);
    bindFloatKey(fSrcOutGain, iInfo, "SrcOutGain", 1.0f, false);
    bindFloatKey(fLastFromHistory, iInfo, "SetLastFingerprintFromHistory", -1.0f, false);
    bindFloatKey(fLastValue, iInfo, "FingerprintLastValue", 0.0f, true);
    bindFloatKey(fNonSilenceTick, iInfo, "NonSilenceTick", 1.0f, true);
    // These keys are held by id. objectChanged turns the first four into other settings when they
    // move, and emit writes the fifth.
    fHighPassFreqId = findOrCreateKey(store, prefix + "HPFilterinputFreq", 0.11111111f, false);
    fSteerId = findOrCreateKey(store, prefix + "SteerSigLevel", 0.5f, false);
    fBalanceId = findOrCreateKey(store, prefix + "midiVsAudioBalance", 0.5f, false);
    fTimeDivideId = findOrCreateKey(store, prefix + "AudioPeakVizTimeDivide", 0.0f, false);
    fGuiFeedbackId = findOrCreateKey(store, prefix + "GuiFeedback", 0.0f, true);

    fHistoryLevel.init(iInfo.fModel, prefix + "AudioPeakBufL", fWindowSize, 0.0f, true);
    fHistoryOnset.init(iInfo.fModel, prefix + "AudioPeakBufR", fWindowSize, 0.0f, true);
    fHistoryTrig.init(iInfo.fModel, prefix + "AudioPeakBufTrig", fWindowSize, 0.0f, true);
    fLastDisplay.init(iInfo, "FingerprintVizLast", false);

    // Listening starts after the keys are bound, because objectChanged compares the changed id
    // with the ids of all of them.
    listenToModel(fAutoLearn.getId(), 0, this);
    listenToModel(fHighPassFreqId, 0, this);
    listenToModel(fSteerId, 0, this);
    listenToModel(fBalanceId, 0, this);
    for (sTargetKeys& keys : fTargetKeys)
    {
        listenToModel(keys.fSet.getId(), 0, this);
        listenToModel(keys.fClear.getId(), 0, this);
        listenToModel(keys.fDisplay.getCounterId(), 0, this);
    }
    listenToModel(fLastFromHistory.getId(), 0, this);
    listenToModel(fTimeDivideId, 0, this);
}

cTransientTrigBlock::~cTransientTrigBlock()
{
    // The drive and the graph are left before the buffer is freed, so neither can reach a block
    // whose detector buffer is gone.
    leaveDrive();
    disconnectFromGraph();
    ::operator delete(fDetectorBuffer, kBufferAlignment);
}

float cTransientTrigBlock::keyValue(int32_t iId) const
{
    return fModel->getFloat(iId);
}

void cTransientTrigBlock::setKey(int32_t iId, float iValue)
{
    fModel->setFloat(iId, iValue);
}

// The latency parameter is negative seconds. At 48000 Hz, -0.1 is 4800 samples, or 75 batches of
// 64 frames.
int cTransientTrigBlock::latencyBatches()
{
    return latencyToSamples(fLatency.get(), fRate, kBatchFrames) / kBatchFrames;
}

// ---------------------------------------------------------------------------
// Preparation

void cTransientTrigBlock::prepare(float iSampleRate)
{
    fRate = iSampleRate;
    fBps = iSampleRate * kInverseBatchFrames;
    fSwitchFade.prepare(iSampleRate);
    // A note lasts about 16 ms, counted in ticks: at 44100 Hz there are 689.06 batches of 64
    // frames per second, which gives 11 ticks. At least one tick is kept, as emit takes a
    // countdown of 0 to mean that no note is held.
    fNoteLength = std::max(1, static_cast<int>(static_cast<double>(fBps) * 0.016));
    // Sets how many rendered batches pass per step of NonSilenceTick: 689.06 / 60 is cut to 11,
    // and 11 / 3 to 3.
    fTickDivider = std::max(1, static_cast<int>(fBps / 60.0f) / 3);
    prepareDetector();
    fResetOnEnable = true;
    // The channel count is settled before the analysers and the delay line below are set up with
    // it.
    if (fArguments.fFollowsInput && fNumInChannelsId >= 0)
    {
        fChannels = clampDrivenChannels(truncateToInt(keyValue(fNumInChannelsId)));
        fBatch.setChannelCount(fChannels);
    fUndelayed.setChannelCount(fChannels);
    }
    fBatch.clear();
    for (auto& analyser : fAnalysers)
        analyser->prepare(iSampleRate, fChannels);
    // The samples one analysis needs, rounded up to whole batches: 1000 samples would give 1063 /
    // 64 = 16.
    fAnalysisBatches = (fAnalysers[0]->getDecimation() * cSpectralAnalyzer::kSize + 63) / 64;
    fMinWindow = fAnalysisBatches;
    // The latency has to cover the analysis, so a shorter one is replaced in the model itself: 16
    // batches at 689.06 per second become about -0.0232 s.
    if (latencyBatches() < fAnalysisBatches)
        fLatency.set(-static_cast<float>(fAnalysisBatches) / fBps);
    fAnalyserCountdown.fill(0);
    fMsPerPointRead = fMsPerPoint.get();
    // Rounded to the nearest sample: the default 11.609978 ms at 44100 Hz gives 512.
    fSamplesPerPoint = std::max(1, static_cast<int>(fMsPerPointRead * 0.001f * iSampleRate + 0.5f));
    fSamplesLeft = fSamplesPerPoint;
    fLearnRing = {};
    fLearnWrite = 0;
    // The ticks needed to fill the level history once, since autoLearn takes its peak from that
    // history. With 512 samples per point and 200 slots this is 8 * 200 = 1600 ticks.
    fLearnDuration = std::max(1, ((fSamplesPerPoint + 63) / 64) * fWindowSize);
    // The rings get their capacity here, for the analysis or a latency of 0.1 s, whichever is
    // longer, so that rendering need not size them.
    fMaxWindow = std::max(fAnalysisBatches, latencyToSamples(-0.1, iSampleRate, kBatchFrames) / kBatchFrames);
    fAudioLine.setCapacity(fMaxWindow);
    fAudioLine.setLength(fMaxWindow);
    // Each slot gets the block's channel count, which delayAudio's swap depends on, and a gain of
    // 0, so the line starts out silent.
    for (int i = 0; i < fAudioLine.fCapacity; ++i)
    {
        fAudioLine.fBuffer[i].setChannelCount(fChannels);
        fAudioLine.fBuffer[i].clear();
        fAudioLine.fBuffer[i].setGain(0.0f);
    }
    fCandidates.setCapacity(fMaxWindow);
    fTicks.setCapacity(fMaxWindow);
    fLevels.setCapacity(fMaxWindow);
    fOnsets.setCapacity(fMaxWindow);
    fHitLevels.setCapacity(fMaxWindow);
    fFingerprintHistory.setCapacity(fWindowSize);
    fFingerprintHistory.setLength(fWindowSize);
    fWindow = -1;
    fNoteOffCountdown = 0;
}

// ---------------------------------------------------------------------------
// Processing

void cTransientTrigBlock::process(int, cAudioBatchBuffer& ioBatch)
{
    // The batch is copied out and fBatch stays intact, so a second pull in the same tick gets the
    // same audio.
    renderTick(ioBatch.getTick());
    ioBatch.copyFrom(fBatch);
}

void cTransientTrigBlock::processMidi(int, cMidiEventBatch& ioBatch)
{
    renderTick(ioBatch.fTick);
    // The caller gets a pointer into fEvents, not a copy. It holds until the next tick is
    // rendered, which clears the list.
    ioBatch.fEvents = fEvents.empty() ? nullptr : fEvents.data();
    ioBatch.fCount = static_cast<int32_t>(fEvents.size());
}

void cTransientTrigBlock::tick(tTick iTick)
{
    // If a pull has already rendered this tick the call does nothing, but fEvents still holds the
    // tick's events, so the MIDI output is woken all the same. The audio output is woken by
    // delayAudio.
    renderTick(iTick);
    if (!fEvents.empty())
        wakeOutput(fMidiSlot, iTick);
}

void cTransientTrigBlock::renderTick(tTick iTick)
{
    // Counters, rings and the note-off countdown move one step per tick; rendering a tick twice
    // would shorten notes and advance the delay too far.
    if (iTick == fLastTick)
        return;
    if (startsAfterAGap(fLastTick, iTick))
        fSwitchFade.heard(false);
    fLastTick = iTick;
    fEvents.clear();
    fBatch.setTick(iTick);
    pullAudioInput(*fInputSlot, fBatch);
    // Measured on the input as it arrived. delayAudio needs the answer after fBatch has changed
    // places with an older batch, so it is kept and handed on.
    const bool heardSound = cSwitchFade::sounds(fBatch, fChannels);
    // Written as a negation so that a value that is not a number counts as on.
    const bool on = !(fEnable.get() < 0.5f);
    fSwitchFade.follow(on);
    fSwitchFade.heard(heardSound);

    if (!fBatch.isSilent())
    {
        fBatch.applyGain(); // the detector measures real levels
        fIdle = false;
        fIdleCountdown = 0;
    }
    else
    {
        // Once idle, silent ticks end here: the rings stand still and the event list, cleared
        // above, stays empty.
        if (fIdle)
            return;
        // The silent batch becomes real zeros at gain 1, so the detector and the delay keep
        // running while the tail drains.
        fBatch.clear();
        fBatch.setGain(1.0f);
        if (fIdleCountdown == 0)
            fIdleCountdown = latencyBatches() + fNoteLength + 1;
        if (--fIdleCountdown == 0)
        {
            fIdle = true;
            fBatch.setGain(0.0f);
            return;
        }
    }
    if (++fBatchCounter >= fTickDivider)
    {
        fBatchCounter = 0;
        fNonSilenceTick.set(fNonSilenceTick.get() + 1.0f);
    }
    if (!on)
    {
        // While off, the detector misses the input, so its state is stale and has to be reset on
        // the first tick that is on again. The audio still goes through delayAudio, which keeps
        // the line filled.
        fResetOnEnable = true;
        fPreviousTrigger = false;
        updateAudioDelay();
        delayAudio(iTick, heardSound);
        return;
    }
    if (fResetOnEnable)
    {
        // Switched on where nothing sounded, what the delay held before is
        // long past; switched on during sound, it fades to what it holds.
        if (!fSwitchFade.isFading())
            for (int i = 0; i < fAudioLine.fCapacity; ++i)
                fAudioLine.fBuffer[i].setGain(0.0f);
        resetDetector();
        fResetOnEnable = false;
    }
    detect(iTick);
    if (fAutoLearn.get() == 1.0f)
        autoLearn();
    visualisationPoint();
    delayAudio(iTick, heardSound);

    // Copied out first, because the push below overwrites the oldest slot, the one the cursor
    // points at.
    const PlugWrap::cMidiEvent leaving = *fCandidates.fCursor;
    push(fCandidates, fRecord);
    push(fTicks, static_cast<int32_t>(iTick));
    push(fHitLevels, fHitLevel);
    emit(leaving);
}

// Passes the tick's audio through the line. When the fade no longer runs on, fBatch leaves
// undelayed and the line merely gets a copy, so that it holds recent sound when the block is
// switched on. Otherwise fBatch swaps its signal with the oldest slot and leaves delayed.
void cTransientTrigBlock::delayAudio(tTick iTick, bool iHeardSound)
{
    cAudioBatchBuffer& oldest = *fAudioLine.fCursor;
    oldest.setTick(iTick);
    if (!fSwitchFade.runsOn())
    {
        oldest.copyFrom(fBatch);
        fAudioLine.advance();
        return;
    }
    const bool fading = fSwitchFade.isFading();
    // Must be copied before the swap, after which fBatch holds the delayed sound; the blend needs
    // both.
    if (fading)
        fUndelayed.copyFrom(fBatch);
    fBatch.swapSignal(oldest); // both hold the block's channel count
    fAudioLine.advance();
    if (fading)
    {
        float shares[kBatchFrames];
        fSwitchFade.shares(shares, kBatchFrames);
        cSwitchFade::blend(fBatch, fUndelayed, shares, fChannels);
    }
    // Sound still coming out of the delay counts as well as sound at the input, so a switch during
    // the tail is treated as a switch during sound.
    fSwitchFade.heard(iHeardSound || cSwitchFade::sounds(fBatch, fChannels));
    if (!fBatch.isSilent())
        wakeOutput(fAudioSlot, iTick);
}

void cTransientTrigBlock::appendEvent(const PlugWrap::cMidiEvent& iEvent)
{
    if (static_cast<int>(fEvents.size()) < kMaxEvents)
        fEvents.push_back(iEvent); // within the reserve: no allocation
}

int cTransientTrigBlock::mapVelocity(int iVelocity)
{
    const float lo = fVelLo.get();
    const float hi = fVelHi.get();
    const float k = fVelResponse.get();
    // Neutral settings return the velocity untouched, without the rounding of the round trip
    // below.
    if (lo == 0.0f && hi == 1.0f && k == 0.5f)
        return iVelocity;
    const float z = static_cast<float>(iVelocity - 1) * 0.007936508f;
    // z runs from 0 to 1 over velocities 1 to 127, and the curve keeps both ends in place for a
    // response between 0 and 1. Above 0.5 it lifts the middle: velocity 64 is z = 0.5, and with k
    // = 0.75 y is 0.375 / 0.5 = 0.75, about velocity 95. The result is then scaled to lo..hi; a lo
    // above hi turns the curve round.
    const float y = k * z / ((2.0f * k - 1.0f) * z + 1.0f - k) * (hi - lo) + lo;
    return std::clamp(1 - truncateToInt(y * -126.0f), 1, 127);
}

void cTransientTrigBlock::emit(const PlugWrap::cMidiEvent& iRecord)
{
    // One note sounds at a time: records that leave while it is held are dropped, also on the tick
    // of its note-off. With a length of 11, the note-off follows 11 ticks after the note-on and
    // the next note can start on the 12th.
    if (fNoteOffCountdown > 0)
    {
        // The note-off reuses the note-on's frame, so the note lasts a whole number of batches.
        if (--fNoteOffCountdown == 0)
            appendEvent({fHeldTime, 0x80, fHeldNote, 1, 0});
        return;
    }
    // In the ring, fStatus holds the kind of hit, not a MIDI status; the real status byte is set
    // when the event is appended. No note starts during learning.
    if (!isEmittableHit(iRecord.fStatus) || fAutoLearn.get() == 1.0f)
        return;
    // At least 1, because a MIDI note-on with velocity 0 means note-off.
    const int velocity = mapVelocity(std::clamp(static_cast<int>(iRecord.fData2), 1, 127));
    setKey(fGuiFeedbackId, static_cast<float>(velocity) / 127.0f);
    fNoteOffCountdown = fNoteLength;
    fHeldNote = static_cast<uint8_t>(std::min<int>(iRecord.fData1, 127));
    // A hit that could not be moved far enough back keeps a time inside this batch.
    fHeldTime = std::clamp(iRecord.fTime, 0, kBatchFrames - 1);
    appendEvent({fHeldTime, 0x90, fHeldNote, static_cast<uint8_t>(velocity), 0});
}

// ---------------------------------------------------------------------------
// Auto-learn and visualisation

void cTransientTrigBlock::autoLearn()
{
    // Learning spans many ticks in two phases: it first waits for the level history to fill and
    // derives a gain from its peak, then waits until the ring of fingerprints is full. Progress
    // runs to 0.2 in the first phase and from there to 1 in the second.
    if (!fLearnStarted)
    {
        fLearnRing = {};
        fLearnWrite = 0;
        fLearnStarted = true;
        fLearnFingerprints = false;
        fLearnCountdown = fLearnDuration;
    }
    if (!fLearnFingerprints)
    {
        --fLearnCountdown;
        if (fLearnCountdown < 0)
        {
            fLearnFingerprints = true;
            float m = 0.0f;
            const std::vector<int32_t>& slots = fHistoryLevel.getSlotIds();
            // The size key is clamped to the slots that exist, so a wrong value in the model
            // cannot lead past the list.
            const int used = std::clamp(truncateToInt(keyValue(fHistoryLevel.getSizeId())), 0,
                                        static_cast<int>(slots.size()));
            for (int i = 0; i < used; ++i)
                m = std::max(m, keyValue(slots[static_cast<std::size_t>(i)]));
            if (m > 0.0f)
                fGainNormQuote.set(1.0f / m); // else the old quote stays
        }
        // Written on every tenth count only, to spare the model. With a duration of 1600 and 800
        // left, it shows 0.1.
        if (fLearnCountdown % 10 == 0)
            fLearnProgress.set(static_cast<float>(fLearnDuration - fLearnCountdown) /
                               static_cast<float>(fLearnDuration) * 0.2f);
        return;
    }
    int valid = 0;
    int best = -1;
    for (int i = 0; i < kLearnRing; ++i)
    {
        const cSpectralFingerprint& fp = fLearnRing[static_cast<std::size_t>(i)];
        if (!fp.fValid)
            continue;
        ++valid;
        // The fingerprint with the most energy wins; on a tie the earlier slot keeps its place.
        if (best < 0 || fp.fEnergy > fLearnRing[static_cast<std::size_t>(best)].fEnergy)
            best = i;
    }
    // A half-full ring shows 0.6. The small minimum keeps the value just above 0.2 while no
    // fingerprint has been found.
    fLearnProgress.set(0.2f + 0.8f * std::max(static_cast<float>(valid) / kLearnRing, 0.0001f));
    if (valid < kLearnRing)
        return;
    fTargets[0].copyFrom(fLearnRing[static_cast<std::size_t>(best)]);
    fTargetKeys[0].fDisplay.write(fTargets[0]);
    fTargetKeys[0].fIsValid.set(1.0f);
    // Turned off after the first target and its keys are written, so the key's change marks a
    // finished result.
    fAutoLearn.set(0.0f);
    fLearnStarted = false;
    fLearnProgress.set(1.0f);
}

void cTransientTrigBlock::visualisationPoint()
{
    fSamplesLeft -= kBatchFrames;
    if (fSamplesLeft > 0)
        return;
    // The batches one point covers, rounded up but never more than the window holds: 500 samples
    // give 563 / 64 = 8.
    const int count = std::min((fSamplesPerPoint + 63) / 64, fWindow);
    float level = 0.0f;
    float onset = 0.0f;
    float marker = 0.0f;
    int32_t markerTick = 0;
    for (int i = 0; i < count; ++i)
    {
        const int j = fWindow - i;
        PlugWrap::cMidiEvent& record = at(fCandidates, j);
        const int32_t tick = at(fTicks, j);
        // Rounding up can make neighbouring points reach for the same batch; one whose tick was
        // shown last is skipped.
        if (tick == fLastTickShown)
            continue;
        fLastTickShown = tick;
        level = std::max(level, at(fHitLevels, j));
        const float o = at(fOnsets, j);
        if (std::fabs(o) > std::fabs(onset))
            onset = o;
        const float c = markerOffset(record.fStatus);
        if (c != 0.0f)
        {
            // A dropped or rejected hit sets the marker only if the point has none yet, so it
            // cannot hide a hit that becomes a note.
            const bool weak = record.fStatus == kHitDropped || record.fStatus == kHitRejected;
            if (!weak || marker == 0.0f)
            {
                const float h = at(fHitLevels, j);
                // Levels above 1 go to the negative side: a matched hit at 0.5 gives 2.5, one at
                // 1.25 gives -2.25. The cap of 0.9999 keeps the excess from spilling into the next
                // kind's whole number.
                marker = h <= 1.0f ? h + c : -c - std::min(h - 1.0f, 0.9999f);
            }
            markerTick = tick;
        }
        record.fFourth = 0;
        // Once shown, the record keeps just what emit needs: a kind that may sound becomes plain,
        // any other becomes none. Whether it turns into a note is therefore unchanged.
        if (record.fStatus == kHitMatched || record.fStatus == kHitNoMatch)
            record.fStatus = kHitPlain;
        else if (!isEmittableHit(record.fStatus))
            record.fStatus = kHitNone;
    }
    const bool learning = fAutoLearn.get() == 1.0f;
    fHistoryLevel.push(std::clamp(level, -2.0f, 2.0f));
    fHistoryOnset.push(std::clamp(0.25f * onset, -1.0f, 1.0f));
    fHistoryTrig.push(learning ? 0.0f : marker);
    // Written at the same pace as the histories, 0 when the point has no marker.
    fSlotTicks[static_cast<std::size_t>(fSlotWrite)] = markerTick;
    fSlotWrite = (fSlotWrite + 1) % fWindowSize;
    const float ms = fMsPerPoint.get();
    if (ms != fMsPerPointRead)
    {
        fMsPerPointRead = ms;
        fSamplesPerPoint = std::max(1, static_cast<int>(ms * 0.001f * fRate + 0.5f));
    }
    // Added rather than assigned, so the overshoot carries over: with 500 samples per point, 8
    // batches of 64 leave -12 and the next point is due after 488, which keeps the average exact.
    fSamplesLeft += fSamplesPerPoint;
}

// ---------------------------------------------------------------------------
// Listener

void cTransientTrigBlock::objectChanged(int32_t iObjectId, int32_t)
{
    if (iObjectId == fSteerId)
    {
        const double v = keyValue(fSteerId);
        // Maps 0..1 to -18..+18 dB: 0.5 gives a gain of 1, and 1 gives about 7.94.
        fInputGain.set(static_cast<float>(std::pow(10.0, (v - 0.5) * 36.0 * 0.05)));
        return;
    }
    if (iObjectId == fAutoLearn.getId())
    {
        // Covers both a cancelled and a completed run, so the next one starts with an empty ring
        // and a full countdown.
        if (fAutoLearn.get() == 0.0f)
            fLearnStarted = false;
        return;
    }
    if (iObjectId == fBalanceId)
    {
        const float v = keyValue(fBalanceId);
        // At 0.5 both gains are 1, and moving away lowers just one of them: 0.25 gives the audio
        // 0.5, 0.75 gives the source 0.5.
        fOutAudioGain.set(v < 0.5f ? 2.0f * v : 1.0f);
        fSrcOutGain.set(v > 0.5f ? 2.0f * (1.0f - v) : 1.0f);
        return;
    }
    if (iObjectId == fHighPassFreqId)
    {
        setHighPass(keyValue(fHighPassFreqId));
        return;
    }
    if (iObjectId == fTimeDivideId)
    {
        // Gives 3.33 ms per point at 0 and 16.67 ms at 1. visualisationPoint picks the new value
        // up when it next completes a point.
        fMsPerPoint.set((keyValue(fTimeDivideId) * 800.0f + 200.0f) * 0.016666668f);
        return;
    }
    if (iObjectId == fLastFromHistory.getId())
    {
        setLastFromHistory(fLastFromHistory.get());
        return;
    }
    for (int k = 0; k < kTargets; ++k)
    {
        sTargetKeys& keys = fTargetKeys[static_cast<std::size_t>(k)];
        cSpectralFingerprint& target = fTargets[static_cast<std::size_t>(k)];
        // The block's own writes arrive here as well, since they move the counter, and read back
        // the values just stored.
        if (iObjectId == keys.fDisplay.getCounterId())
        {
            keys.fDisplay.read(target);
            if (target.fValid)
                keys.fIsValid.set(1.0f);
            return;
        }
        if (iObjectId == keys.fSet.getId())
        {
            // Also stops the change caused by the 0 written below, when there was no last
            // fingerprint to copy.
            if (keys.fSet.get() <= 0.0f)
                return;
            if (fLastFingerprint.fValid)
            {
                target.copyFrom(fLastFingerprint);
                keys.fDisplay.write(target);
                keys.fIsValid.set(1.0f);
            }
            else
                keys.fSet.set(0.0f);
            return;
        }
        if (iObjectId == keys.fClear.getId())
        {
            if (keys.fClear.get() <= 0.0f)
                return;
            target = cSpectralFingerprint();
            keys.fDisplay.write(target);
            keys.fIsValid.set(0.0f);
            return;
        }
    }
}

void cTransientTrigBlock::setLastFromHistory(float iValue)
{
    // -1 is the resting value. The function ends by writing it, and the change this reports stops
    // here.
    if (iValue == -1.0f)
        return;
    // The key's value runs two ahead of the slot and wraps round: with 200 slots, 5 means slot 3
    // and 1 means slot 199.
    int slot = truncateToInt(iValue) - 2;
    if (slot < 0)
        slot += fWindowSize;
    if (slot >= 0 && slot < fWindowSize && fFingerprintHistory.fBuffer != nullptr)
    {
        const int32_t tick = fSlotTicks[static_cast<std::size_t>(slot)];
        for (int j = 1; j <= fFingerprintHistory.fLength; ++j)
        {
            const cSpectralFingerprint& fp = at(fFingerprintHistory, j);
            // Slots and fingerprints are matched by tick, not by position; if the fingerprint has
            // left its history, nothing is found and the last one stays.
            if (!fp.fValid || fp.fTag != tick)
                continue;
            fLastFingerprint.copyFrom(fp);
            fLastDisplay.write(fLastFingerprint);
            // Not classify(): a re-match starts at 0 and takes best >= reject on purpose (a live hit: -100, >).
            float best = 0.0f;
            int bestTarget = -1;
            bool anyTookPart = false;
            bool allReject = true;
            for (int k = 0; k < kTargets; ++k)
            {
                sTargetKeys& keys = fTargetKeys[static_cast<std::size_t>(k)];
                const cSpectralFingerprint& target = fTargets[static_cast<std::size_t>(k)];
                if (!target.fValid || keys.fEnable.get() == 0.0f)
                    continue;
                anyTookPart = true;
                // allReject stays true while no target enabled at 1 is set to accept. A poor match
                // is then not reported as too low, since no such target was waiting for a hit.
                if (keys.fEnable.get() == 1.0f && keys.fReject.get() != 1.0f)
                    allReject = false;
                const float similarity = fingerprintSimilarity(fp, target);
                if (similarity > best)
                {
                    best = similarity;
                    bestTarget = k;
                }
            }
            fLastValue.set(best);
            // The running counter makes each write a new value, so a second match on the same
            // target still registers as a change.
            if (bestTarget >= 0 && best >= fReject.get())
                fTargetKeys[static_cast<std::size_t>(bestTarget)].fTriggered.set(static_cast<float>(++fMatchCounter));
            else if (anyTookPart && !allReject)
                fMatchTooLow.set(static_cast<float>(++fMatchCounter));
        }
    }
    fLastFromHistory.set(-1.0f);
}

std::shared_ptr<iBlock> createTransientTrigBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cTransientTrigBlock>("Block::createTransientTrigBlock", iInfo);
}

} // namespace Block
