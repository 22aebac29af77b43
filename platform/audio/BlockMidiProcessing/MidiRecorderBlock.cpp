/*
 * Forwards incoming MIDI once per tick and turns the gaps between its events into tick counts for
 * the scratch pad. A consumer's call of processMidi settles reset and recording state first, then
 * pulls the input, and finally hands the batch to record, directly or after startAutomatically has
 * found a note-on. fStartTime and fFraction carry the last event's time and the rounding remainder
 * from batch to batch. Until prepare has given a positive sample rate, events still pass through
 * but none are recorded.
 */
#include "BlockMidiProcessing/MidiRecorderBlock.h"

#include <algorithm>
#include <cmath>

#include "BlockMidiProcessing/MidiValues.h"
#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/ParamBinding.h"
#include "LogUtils/KWException.h"

namespace Block {

namespace {

struct sRecorderKeyInfo
{
    const char* fName;
    // When true, a missing key is made with fDefault; when false, the key is only looked up and
    // fDefault goes unused.
    bool fCreate;
    float fDefault;
};

// Keep these in the order of eKey: the constructor fills fIds by the same index.
const sRecorderKeyInfo kKeys[] = {
    {"RecordingMidi", true, 0.0f},       {"AutoRecordMidi", true, 0.0f}, {"ResetMidiRecording", true, 0.0f},
    {"HostResyncBeatPosition", true, 0.0f}, {"HostTimeSignRatio", true, 1.0f}, {"HostTempo", false, 0.0f},
    {"HostIsPlaying", false, 0.0f},      {"HostPositionBeat", false, 0.0f}, {"HostResyncTimeStamp", false, 0.0f},
};

bool isRecordedNoteOn(const PlugWrap::cMidiEvent& iEvent) { return (iEvent.fStatus & 0xF0) == 0x90; }

} // namespace

cMidiRecorderBlock::cMidiRecorderBlock(const cConstructInfo& iInfo)
    : abcBlock(iInfo), fStore(iInfo.fModel), fOnlyWhileHostPlays(iInfo.fArguments == "recOnlyOnHostIsPlaying")
{
    fPortManager->registerPort(&fInputSlot, "inMidi", 0, 0);
    fPortManager->registerPort(&fOutputSlot, "outMidi", kFirstOutputPortId, 0);
    if (!fStore)
        PEVREL_THROW(xKWException("cMidiRecorder needs a model (block " + iInfo.fPath + ")"));
    fPad = fStore->getMidiScratchPad();
    for (int k = 0; k < kKeyCount; ++k)
        fIds[k] = kKeys[k].fCreate ? findOrCreateKey(*fStore, kKeys[k].fName, kKeys[k].fDefault, false)
                                   : fStore->nameToId(kKeys[k].fName);
}

cMidiRecorderBlock::~cMidiRecorderBlock()
{
    disconnectFromGraph();
}

void cMidiRecorderBlock::prepare(float iSampleRate)
{
    fSampleRate = iSampleRate;
    // A recording flag that is still on then counts as newly switched on, so the next batch
    // restarts the time reckoning.
    fWasRecording = false;
}

void cMidiRecorderBlock::wake(int, tTick iTick)
{
    wakeOutput(fOutputSlot, iTick);
}

void cMidiRecorderBlock::processMidi(int, cMidiEventBatch& ioBatch)
{
    const tTick tick = ioBatch.fTick;
    // A repeated pull must not reach record again, or its events would enter the pad twice.
    if (tick == fLastTick)
    {
        ioBatch.fEvents = fLastEvents;
        ioBatch.fCount = fLastCount;
        return;
    }
    ioBatch.fEvents = nullptr;
    ioBatch.fCount = 0;
    fLastTick = tick;

    // Comes before the recording flag is read, so a reset takes effect in this batch; clearing the
    // key makes one pulse act once.
    if (value(kResetMidiRecording) > 0.5f)
    {
        if (fPad)
            fPad->clear();
        fStore->setFloat(fIds[kResetMidiRecording], 0.0f);
        fStore->setFloat(fIds[kRecordingMidi], 0.0f);
    }
    const bool recording = value(kRecordingMidi) > 0.5f;
    if (recording != fWasRecording)
    {
        if (recording)
        {
            fStartTime = tick;
            fFraction = 0.0;
        }
        fWasRecording = recording;
    }

    cPortConnection& input = *fInputSlot;
    if (input.fActive && input.fSource)
    {
        input.fSource->processMidi(input.fSourcePort, ioBatch);
        input.fActive = false;
    }
    // Kept before the early returns below, so a repeated call gets this batch's events even when
    // nothing is recorded.
    fLastEvents = ioBatch.fEvents;
    fLastCount = ioBatch.fCount;

    if (!fPad || !isPositiveFinite(fSampleRate))
        return;
    bool firstBatch = false;
    if (!recording)
    {
        const bool hostPlays = value(kHostIsPlaying) > 0.5f;
        const bool automatic = value(kAutoRecordMidi) > 0.5f && (hostPlays || !fOnlyWhileHostPlays);
        if (!automatic || !startAutomatically(ioBatch))
        {
            fFraction = 0.0;
            return;
        }
        firstBatch = true;
    }
    record(ioBatch, firstBatch);
}

bool cMidiRecorderBlock::startAutomatically(const cMidiEventBatch& iBatch)
{
    const PlugWrap::cMidiEvent* first = nullptr;
    for (int32_t i = 0; i < iBatch.fCount && !first; ++i)
        if (isRecordedNoteOn(iBatch.fEvents[i]))
            first = &iBatch.fEvents[i];
    if (!first)
        return false;

    fPad->clear();
    fStore->setFloat(fIds[kRecordingMidi], 1.0f);
    // Without this the next batch would see a fresh start and overwrite the bar-based fStartTime.
    fWasRecording = true;

    // The host's resync is known by its time stamp only: the bar is reckoned
    // among stamps, and its start taken back to a tick.
    const int64_t tick = timeStampOf(iBatch.fTick);
    int64_t start = toIntSaturated(value(kHostResyncTimeStamp));
    // A resync stamp more than 64 ahead of the batch is taken to come from before the stamps
    // wrapped.
    if (tick + 64 < start)
        start -= kTimeStampWrap;
    const double tempo = value(kHostTempo);
    const double ratio = value(kHostTimeSignRatio);
    if (isPositiveFinite(tempo) && isPositiveFinite(ratio))
    {
        // Back to the start of the bar in which the host last resynchronised.
        const double beat = value(kHostResyncBeatPosition);
        const double bar = ratio * 4.0;
        // With ratio 1 and beat 6.5 the bar is 4 long and starts at beat 4; at 120 BPM and 48000
        // Hz, start moves back 2.5 * 24000 = 60000 samples.
        const double barStart = std::floor(std::trunc(beat / bar) * bar);
        const double samplesPerQuarter = fSampleRate * 60.0 / tempo;
        start -= toIntSaturated(samplesPerQuarter * (beat - barStart));
        // A note played just before the next bar belongs to that bar.
        if (beat - barStart > bar - 0.2)
        {
            const int64_t barSamples = toIntSaturated(samplesPerQuarter * bar);
            if (first->fTime + tick - start >= barSamples)
                start += barSamples;
        }
    }
    fStartTime = iBatch.fTick + (start - tick);
    fFraction = 0.0;
    return true;
}

void cMidiRecorderBlock::record(const cMidiEventBatch& iBatch, bool iFirstBatch)
{
    const double ticksPerSample = static_cast<double>(value(kHostTempo)) / 60.0 * 1920.0 / fSampleRate;
    for (int32_t i = 0; i < iBatch.fCount; ++i)
    {
        const PlugWrap::cMidiEvent& event = iBatch.fEvents[i];
        // Skipped events leave fStartTime alone, so the next recorded gap spans them.
        if (event.fStatus < 128 || event.fStatus >= 240)
            continue;
        // Ticks, not stamps: a pause longer than the stamps' wrap is heard.
        const tTick time = iBatch.fTick + event.fTime;
        const int64_t distance = time - fStartTime;
        if (distance < 0 && iFirstBatch)
            continue; // before the bar the automatic start reckons from
        const double ticks = ticksPerSample * static_cast<double>(distance) + fFraction;
        int32_t n = 0;
        if (std::isfinite(ticks))
        {
            // Rounds to the nearest tick and carries the error: at 0.08 ticks per sample, two gaps
            // of 107 samples give 8.56, stored as 9 with -0.44 left, then 8.12, stored as 8.
            const double rounded = std::trunc(ticks + 0.5);
            n = static_cast<int32_t>(std::clamp(rounded, 0.0, static_cast<double>(kMaxTicks)));
            // A clamped time carries no fraction: it would swallow later ones.
            fFraction = rounded == n ? ticks - n : 0.0;
        }
        else
        {
            fFraction = 0.0;
        }
        fPad->push({n, event.fStatus, event.fData1, event.fData2, 0});
        fStartTime = time;
        iFirstBatch = false;
    }
}

std::shared_ptr<iBlock> createMidiRecorderBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cMidiRecorderBlock>("Block::createMidiRecorderBlock", iInfo);
}

} // namespace Block
