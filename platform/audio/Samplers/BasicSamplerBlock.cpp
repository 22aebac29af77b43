/*
 * Turns each batch's MIDI events into voice starts and releases and sums the voices into the
 * batch. The order within process matters: model changes come first and mark slots stale or stop
 * the voices, then delayed events that have come due, then the batch's new events, then rendering.
 * A slot brings itself up to date when a note event looks at it, so a burst of model changes costs
 * one recomputation. Pending times count from the start of the current batch, which ties
 * runPending to exactly one run per batch.
 */
#include "Samplers/BasicSamplerBlock.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/ParamBinding.h"
#include "LogUtils/Trace.h"

namespace Block {

namespace {

int countFrom(float iValue, int iLow, int iHigh)
{
    // For the voices, 300.7 becomes 256, and NaN becomes 0, which the lower bound then lifts to 1.
    return std::clamp(saturatingIntPart(iValue), iLow, iHigh);
}

/// Zeroes a batch in vector stores: a fill of its 256 bytes compiles to a
/// string store whose start-up alone costs about a tenth of a one-voice
/// batch.
void clearBatch(float* oFrames)
{
#if defined(__SSE2__)
    // The unaligned store puts no alignment demand on oFrames; steps of four need kBatchFrames to
    // be a multiple of 4.
    const __m128 zero = _mm_setzero_ps();
    // Unrolled before the compiler would turn the loop back into the fill.
#pragma GCC unroll 16
    for (int k = 0; k < kBatchFrames; k += 4)
        _mm_storeu_ps(oFrames + k, zero);
#else
    std::fill(oFrames, oFrames + kBatchFrames, 0.0f);
#endif
}

} // namespace

cBasicSamplerBlock::cBasicSamplerBlock(const cConstructInfo& iInfo)
    : abcSamplerBlock(iInfo, true), fStore(iInfo.fModel)
{
    // Has to exist before the slots are made, since each registers its listeners on it.
    fOwnHandle = fStore->createObserverHandle(this, false);
    bindFloatKey(fNumSlots, iInfo, "NumSlots", 1.0f, false);
    bindFloatKey(fNumVoices, iInfo, "NumVoices", 1.0f, false);
    bindFloatKey(fVelToVolDynamic, iInfo, "VelToVolDynamic", 1.0f, false);
    // Both counts size allocations made here from model values.
    const int slots = countFrom(fNumSlots.get(), 0, kMaxSlots);
    const int voices = countFrom(fNumVoices.get(), 1, kMaxVoices);
    fSlots.reserve(static_cast<std::size_t>(slots));
    for (int n = 1; n <= slots; ++n)
        fSlots.push_back(std::make_unique<cBasicSamplerSlot>(iInfo, n, fOwnHandle, this));
    // Sized once and holding at least one voice, which freeVoice relies on when it falls back to
    // the front one.
    fVoices.resize(static_cast<std::size_t>(voices));
    fPending.reserve(kPendingCapacity);
}

cBasicSamplerBlock::~cBasicSamplerBlock() = default;

void cBasicSamplerBlock::prepare(float iSampleRate)
{
    abcSamplerBlock::prepare(iSampleRate);
    fPending.reserve(kPendingCapacity);
    // A slot's playback rate and envelope table depend on the engine rate, so each slot goes stale
    // here and recomputes at its next refresh.
    for (auto& slot : fSlots)
        slot->setEngineRate(iSampleRate);
}

void cBasicSamplerBlock::objectChanged(int32_t iObjectId, int32_t iUserId)
{
    // User ids are the 1-based slot numbers given at construction, hence the shift by one below.
    if (iUserId < 1 || iUserId > getSlotCount())
        return;
    cBasicSamplerSlot& slot = getSlot(iUserId - 1);
    slot.markStale();
    if (iObjectId == slot.getRowId())
        stopAll();
}

void cBasicSamplerBlock::stopAll()
{
    for (cBasicSamplerVoice& voice : fVoices)
        voice.stop();
}

bool cBasicSamplerBlock::isNoteSounding(int iNote) const
{
    for (const cBasicSamplerVoice& voice : fVoices)
        if (voice.isActive() && voice.getNote() == iNote)
            return true;
    return false;
}

cBasicSamplerVoice& cBasicSamplerBlock::freeVoice()
{
    for (cBasicSamplerVoice& voice : fVoices)
        if (!voice.isActive())
            return voice;
    // With the pool full the first voice is taken over, so with a single voice a new note replaces
    // the one still sounding.
    return fVoices.front();
}

void cBasicSamplerBlock::addPending(const PlugWrap::cMidiEvent& iEvent, int64_t iTime)
{
    // Refusing at capacity keeps push_back inside the reserved memory, so the list does not
    // reallocate on the audio thread.
    if (fPending.size() >= static_cast<std::size_t>(kPendingCapacity))
    {
        ++fDroppedThisBatch;
        return;
    }
    PlugWrap::cMidiEvent delayed = iEvent;
    delayed.fTime = static_cast<int32_t>(std::min<int64_t>(iTime, INT32_MAX));
    fPending.push_back(delayed);
}

void cBasicSamplerBlock::noteOn(const PlugWrap::cMidiEvent& iEvent, bool iDelayed)
{
    const int note = iEvent.fData1;
    for (auto& slotPointer : fSlots)
    {
        cBasicSamplerSlot& slot = *slotPointer;
        slot.refresh();
        if (slot.getNoteNumber() != note)
            continue;
        // An event at frame 10 with a delay of 441 is due at 451, beyond a 64-frame batch, so it
        // goes to the pending list. A delayed event already carries the delay in its time and must
        // not get it twice.
        const int64_t at = int64_t{iEvent.fTime} + (iDelayed ? 0 : slot.getDelayFrames());
        if (at >= kBatchFrames)
        {
            addPending(iEvent, at);
            continue;
        }
        // Tested when the slot would start, not when the event came in, so a delayed note looks at
        // the voices sounding at that later moment.
        const int32_t blockedBy = slot.getBlockedBy();
        if (blockedBy != 0 && isNoteSounding(blockedBy))
            continue;
        cBasicSamplerVoice& voice = freeVoice();
        slot.setVelocityDynamic(fVelToVolDynamic.get());
        // Time -1 means the start of the batch.
        voice.start(slot, static_cast<int>(std::max<int64_t>(at, 0)), iEvent.fData2, note);
    }
}

void cBasicSamplerBlock::releaseGated(int iNote, bool iAllNotes)
{
    for (cBasicSamplerVoice& voice : fVoices)
    {
        // isActive is asked first, so getSlot is followed just for a voice that is playing. Voices
        // of slots without the gate play on.
        if (!voice.isActive() || !voice.isGateHeld() || !voice.getSlot()->hasGateOnNoteOff())
            continue;
        if (!iAllNotes && voice.getNote() != iNote)
            continue;
        voice.release();
        // A plain note-off ends at the first match in pool order, so it releases one voice.
        if (!iAllNotes)
            return;
    }
}

void cBasicSamplerBlock::noteOff(const PlugWrap::cMidiEvent& iEvent, bool iDelayed)
{
    const int note = iEvent.fData1;
    if (!iDelayed)
    {
        for (auto& slotPointer : fSlots)
        {
            cBasicSamplerSlot& slot = *slotPointer;
            slot.refresh();
            if (slot.getNoteNumber() != note)
                continue;
            const int32_t delay = slot.getDelayFrames();
            // The first slot with this note sets the delay; a long one queues the note-off so that
            // it does not overtake the delayed note it ends.
            if (delay >= kBatchFrames)
            {
                addPending(iEvent, int64_t{iEvent.fTime} + delay);
                return;
            }
            break;
        }
    }
    releaseGated(note, false);
}

void cBasicSamplerBlock::processMidiEvent(const PlugWrap::cMidiEvent& iEvent, bool iDelayed)
{
    // The low four bits are the MIDI channel, so all channels are answered alike. A note-on with
    // velocity 0 counts as a note-off; controller 120 (all sound off) stops every voice, while 123
    // (all notes off) releases just the gated ones.
    const int kind = iEvent.fStatus & 0xF0;
    if (kind == 0x90 && iEvent.fData2 > 0)
        noteOn(iEvent, iDelayed);
    else if (kind == 0x80 || kind == 0x90)
        noteOff(iEvent, iDelayed);
    else if (kind == 0xB0 && iEvent.fData1 == 120)
        stopAll();
    else if (kind == 0xB0 && iEvent.fData1 == 123)
        releaseGated(0, true);
}

void cBasicSamplerBlock::runPending()
{
    // Compacted in one pass: due events are handled in order, the rest keep
    // their order; handling a delayed event never adds one, but an addition
    // would be kept behind the survivors.
    const std::size_t count = fPending.size();
    std::size_t kept = 0;
    for (std::size_t k = 0; k < count; ++k)
    {
        PlugWrap::cMidiEvent event = fPending[k];
        // A time stored as 451 reads 67 after six batches of 64 and 3 after the seventh, when the
        // event is handled at frame 3.
        event.fTime -= kBatchFrames;
        if (event.fTime < kBatchFrames)
            processMidiEvent(event, true);
        else
            fPending[kept++] = event;
    }
    for (std::size_t k = count; k < fPending.size(); ++k)
        fPending[kept++] = fPending[k];
    // kept is at most the current size, so this can shrink the list but not grow it.
    fPending.resize(kept);
}

void cBasicSamplerBlock::process(int, cAudioBatchBuffer& ioBatch)
{
    // Also has to precede rendering: a replaced row stops the voices before they could read its
    // old arrays again.
    fStore->sendNotifications(fOwnHandle);
    const cMidiEventBatch input = pullMidiInput(ioBatch.getTick());
    fDroppedThisBatch = 0;
    // Runs ahead of the new events, whose pending times already count from this batch; run
    // afterwards, it would bring those forward by a batch.
    runPending();
    for (int k = 0; k < input.fCount; ++k)
        processMidiEvent(input.fEvents[k], false);
    if (fDroppedThisBatch > 0)
    {
        fDroppedEvents += fDroppedThisBatch;
        if (isTraceEnabled())
            tracePrintf("cBasicSamplerBlock %s: pending list full, %d delayed events dropped", getPath().c_str(),
                        fDroppedThisBatch);
    }

    const int channels = ioBatch.getChannelCount();
    // Without channels the voices still render, into scratch, so their playback moves on; a mono
    // batch takes both sides in its one channel.
    float* left = channels > 0 ? ioBatch.channel(0) : fLeftScratch;
    float* right = channels > 1 ? ioBatch.channel(1) : left;
    clearBatch(left);
    clearBatch(right);
    bool rendered = false;
    // render stands left of the || so that it runs for every voice, even after one has reported
    // output.
    for (cBasicSamplerVoice& voice : fVoices)
        rendered = voice.render(left, right) || rendered;
    // Waiting events hold the gain at 1 through silent batches, since a gain of 0 lets the output
    // sleep and the countdown needs process to keep running.
    ioBatch.setGain(rendered || !fPending.empty() ? 1.0f : 0.0f);
}

std::shared_ptr<iBlock> createBasicSamplerBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cBasicSamplerBlock>("Block::createBasicSamplerBlock", iInfo);
}

} // namespace Block
