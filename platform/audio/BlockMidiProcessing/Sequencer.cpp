#include "BlockMidiProcessing/Sequencer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "BlockMidiProcessing/MidiValues.h"
#include "LogUtils/Trace.h"

namespace Block {

namespace {

/// 1920 ticks per quarter note over 60 seconds.
constexpr double kTicksPerBeatPerSecond = 1920.0 / 60.0;

} // namespace

void cAESequencer::setCurrentSlot(int iIndex)
{
    fCurrentSlot = std::clamp(iIndex, 0, getSlotCount() - 1);
}

void cAESequencer::readTransport()
{
    if (!fOwner)
        return;
    const bool wasPlaying = fTransport.fPlay;
    fOwner->getTransportState(fTransport);
    fFreeRunning = !(fTransport.fSynced && fHostPlaying);
    if (fFreeRunning)
        fStartAlignmentPending = false;
    else if (!wasPlaying && fTransport.fPlay)
        fStartAlignmentPending = true;
    if (fTransport.fPositionChanged)
    {
        fPosition = fTransport.fPosition;
        fFraction = 0.0;
        fTransport.fPositionChanged = false;
    }
}

void cAESequencer::drive(int iFrames, double iSampleRate)
{
    if (driveBatch(iFrames, iSampleRate))
        fOwner->setTransportState(fTransport);
}

bool cAESequencer::driveBatch(int iFrames, double iSampleRate)
{
    const double tempo = fTransport.fUseHostTempo ? fHostTempo : fSlots.front().fTempo;
    // The last batch's operands passed the check below (the rate starts as
    // NaN, equal to nothing): the same ones need no check again.
    if (iFrames != fStepFrames || iSampleRate != fStepRate || tempo != fStepTempo)
    {
        if (!isPositiveFinite(iSampleRate) || !isPositiveFinite(tempo))
            return advance(0, iFrames, fPosition, 0);
        fStepFrames = iFrames;
        fStepRate = iSampleRate;
        fStepTempo = tempo;
        fStepTicks = iFrames / iSampleRate * tempo * kTicksPerBeatPerSecond;
    }
    const double ticks = fStepTicks + fFraction;
    int32_t whole = std::numeric_limits<int32_t>::max();
    if (ticks < static_cast<double>(whole))
    {
        // Above 0 the floor is the truncation, without a call into the maths library.
        const double floored = ticks > 0.0 ? static_cast<double>(static_cast<int32_t>(ticks)) : std::floor(ticks);
        whole = static_cast<int32_t>(floored);
        fFraction = ticks - floored;
    }
    else
    {
        fFraction = 0.0;
    }
    return advance(0, iFrames, fPosition, whole);
}

void cAESequencer::InternalDriveSequencer(int iOffset, int iFrames, int32_t iPosition, int32_t iTicks)
{
    if (advance(iOffset, iFrames, iPosition, iTicks))
        fOwner->setTransportState(fTransport);
}

// Inlined into both callers: the player drives a batch in one call.
[[gnu::always_inline]] inline bool cAESequencer::advance(int iOffset, int iFrames, int32_t iPosition, int32_t iTicks)
{
    if (!fOwner || !fTransport.fPlay)
        return false;
    const int64_t length = fSlots.front().fLength;
    if (length < 1)
        return false;
    if (fStartAlignmentPending)
    {
        fFraction = 0.0;
        fStartAlignmentPending = false;
    }
    const bool looped = fTransport.fLooped;
    int64_t position = iPosition;
    if (position >= length)
        position %= length;

    if (iTicks > 0)
    {
        const sSlotRecord& slot = fSlots[static_cast<std::size_t>(fCurrentSlot)];
        const int32_t count = slot.fEvents ? slot.fEventCount : 0;
        const PlugWrap::cMidiEvent* events = slot.fEvents;
        int32_t n = 0;
        if (fHintValid && fHintSlot == fCurrentSlot && fHintPosition == position && fHintIndex <= count)
            n = fHintIndex;
        else
            while (n < count && events[n].fTime < position)
                ++n;
        const int64_t ticks = iTicks;
        // Once per batch, not per event, and kept while frames and ticks
        // stay. Two are kept: at most tempos the batches alternate between
        // two tick counts.
        double framesPerTick;
        if (fShares[0].fFrames == iFrames && fShares[0].fTicks == ticks)
            framesPerTick = fShares[0].fFramesPerTick;
        else if (fShares[1].fFrames == iFrames && fShares[1].fTicks == ticks)
            framesPerTick = fShares[1].fFramesPerTick;
        else
        {
            fShares[1] = fShares[0];
            framesPerTick = static_cast<double>(iFrames) / static_cast<double>(ticks);
            fShares[0] = {iFrames, ticks, framesPerTick};
        }
        int64_t done = 0;
        if (fSink && ticks <= kMaxStepsPerBatch && position + ticks <= length)
        {
            // The batch ends before the sequence does: no wrap, no end and
            // fewer steps than the limit, so one pass over its events gives
            // what the steps below would.
            n = sinkBatch(events, count, n, position, ticks, iOffset, framesPerTick);
            position += ticks;
            done = ticks;
        }
        bool passedEnd = false;
        int steps = 0;
        while (done < ticks)
        {
            if (++steps > kMaxStepsPerBatch)
            {
                // Only a degenerate sequence gets here (a tiny length at a
                // huge tempo): land where the batch ends, emitting nothing.
                position += ticks - done;
                if (looped)
                    position %= length;
                else if (position > length)
                    passedEnd = true;
                ++fSkippedBatches;
                n = -1; // no hint
                break;
            }
            if (looped && position >= length)
            {
                position = 0;
                n = 0;
                if (isTraceEnabled())
                    tracePrintf("cAESequencer::InternalDriveSequencer: pos reset to 0");
            }
            if (n < count && events[n].fTime <= position)
            {
                // Every event the step passes shares its offset: one call for all.
                const int32_t first = n;
                while (n < count && events[n].fTime <= position)
                    ++n;
                const int32_t time = iOffset + static_cast<int32_t>(framesPerTick * static_cast<double>(done));
                if (fSink)
                    sinkEvents(events + first, n - first, time);
                else
                    fOwner->pushEvents(events + first, n - first, time);
            }
            int64_t step = ticks - done;
            if (looped)
                step = std::min(step, (n < count ? events[n].fTime : length) - position);
            else if (n < count)
                step = std::min(step, events[n].fTime - position);
            position += step;
            if (!looped && position > length)
                passedEnd = true;
            done += step;
        }
        if (passedEnd)
        {
            position = length;
            fFraction = 0.0;
            n = -1;
        }
        fHintValid = n >= 0;
        fHintSlot = fCurrentSlot;
        fHintPosition = position;
        fHintIndex = n;
    }

    fPosition = static_cast<int32_t>(position);
    fTransport.fPlay = looped || position < length;
    fTransport.fPosition = fPosition;
    fTransport.fPositionChanged = false;
    return true;
}

inline void cAESequencer::sinkEvents(const PlugWrap::cMidiEvent* iEvents, int32_t iCount, int32_t iTime)
{
    *fSinkDropped += appendEventsAt(*fSink, iEvents, iCount, iTime);
}

[[gnu::always_inline]] inline int32_t cAESequencer::sinkBatch(const PlugWrap::cMidiEvent* iEvents, int32_t iCount,
                                                              int32_t iFirst, int64_t iPosition, int64_t iTicks,
                                                              int iOffset, double iFramesPerTick)
{
    // An event plays where the position first reaches its time: at the
    // largest time so far (a row out of order plays late, not early), and
    // not at all from the batch's end on.
    std::vector<PlugWrap::cMidiEvent>& out = *fSink;
    const int64_t end = iPosition + iTicks;
    int64_t reached = iPosition;
    int32_t time = iOffset + static_cast<int32_t>(iFramesPerTick * static_cast<double>(reached - iPosition));
    int64_t dropped = 0;
    int32_t n = iFirst;
    for (; n < iCount; ++n)
    {
        const int64_t eventTime = iEvents[n].fTime;
        if (eventTime > reached)
        {
            if (eventTime >= end)
                break;
            reached = eventTime;
            time = iOffset + static_cast<int32_t>(iFramesPerTick * static_cast<double>(reached - iPosition));
        }
        if (out.size() == out.capacity())
        {
            ++dropped;
            continue;
        }
        out.push_back(iEvents[n]);
        out.back().fTime = time;
    }
    *fSinkDropped += dropped;
    return n;
}

void cAESequencer::UpdateHostTransport(float iTempo, bool iIsPlaying, int32_t iHostPosition, int32_t iFirstBeatOffset)
{
    if (!fOwner)
        return;
    sTransportState state = fTransport;
    state.fPositionChanged = false;
    fHostTempo = iTempo;
    bool changed = false;
    if (fTransport.fSynced)
    {
        if (iIsPlaying != fHostPlaying)
        {
            fHostPlaying = iIsPlaying;
            state.fPlay = iIsPlaying;
            changed = true;
        }
        if (iHostPosition != fLastHostPosition && iIsPlaying)
        {
            const int64_t length = fSlots.front().fLength;
            const int64_t offset = iFirstBeatOffset > 0 && length > 0 ? iFirstBeatOffset % length : 0;
            int64_t position = 0;
            if (state.fLooped && length > 0)
            {
                position = (static_cast<int64_t>(iHostPosition) - offset) % length;
                if (position < 0)
                    position += length;
            }
            if (isTraceEnabled())
                tracePrintf("cAESequencer::UpdateHostTransport pos: %d, %d, len: %d", static_cast<int>(position),
                            iHostPosition, static_cast<int>(length));
            state.fPositionChanged = true;
            state.fPosition = static_cast<int32_t>(position);
            changed = true;
        }
    }
    fLastHostPosition = iHostPosition;
    if (changed)
    {
        fOwner->setTransportState(state);
        readTransport();
    }
}

} // namespace Block
