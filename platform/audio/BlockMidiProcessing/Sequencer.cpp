/*
 * Moves a play position through a sequence and hands out the events it passes. The inline
 * driveBatch and advance play the plain batches; the code here takes over the owner's transport,
 * follows the host and steps through batches that wrap, run past the end or have no sink. Calls
 * that change the transport, the slot or the host's tempo clear fSteady, because the shortcut for
 * steady batches checks none of these again.
 */
#include "BlockMidiProcessing/Sequencer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "BlockMidiProcessing/MidiValues.h"
#include "LogUtils/Trace.h"

namespace Block {

void cAESequencer::setCurrentSlot(int iIndex)
{
    fSteady = false;
    // sizeSlots must have run before, or the upper bound would be -1.
    fCurrentSlot = std::clamp(iIndex, 0, getSlotCount() - 1);
}

void cAESequencer::readTransport()
{
    fSteady = false;
    if (!fOwner)
        return;
    // Kept before the owner overwrites it: a change from stopped to playing under a running host
    // makes advance drop the leftover fraction, so play starts on a whole tick.
    const bool wasPlaying = fTransport.fPlay;
    fOwner->getTransportState(fTransport);
    fFreeRunning = !(fTransport.fSynced && fHostPlaying);
    if (fFreeRunning)
        fStartAlignmentPending = false;
    else if (!wasPlaying && fTransport.fPlay)
        fStartAlignmentPending = true;
    if (fTransport.fPositionChanged)
    {
        // The fraction belongs to the old position. Clearing the flag makes the move happen once.
        fPosition = fTransport.fPosition;
        fFraction = 0.0;
        fTransport.fPositionChanged = false;
    }
}

void cAESequencer::drive(int iFrames, double iSampleRate)
{
    // driveBatch returns true only with an owner set, so the pointer needs no test.
    if (driveBatch(iFrames, iSampleRate))
        fOwner->setTransportState(fTransport);
}

void cAESequencer::InternalDriveSequencer(int iOffset, int iFrames, int32_t iPosition, int32_t iTicks)
{
    const bool due = advance(iOffset, iFrames, iPosition, iTicks);
    // Only driveBatch knows that the tick count it handed advance is the tempo's.
    fSteady = false;
    if (due)
        fOwner->setTransportState(fTransport);
}

// Goes from event to event. In a loop of length 100 with events at 3 and 95, 20 ticks from 90 take
// steps of 5, 5, 3 and 7: the events play 5 and 13 ticks into the batch, and it ends at 10.
int64_t cAESequencer::stepBatch(int iOffset, const PlugWrap::cMidiEvent* iEvents, int32_t iCount, int32_t& ioNext,
                                int64_t iPosition, int64_t iTicks, int64_t iLength, bool iLooped, double iFramesPerTick)
{
    int32_t n = ioNext;
    int64_t position = iPosition;
    int64_t done = 0;
    bool passedEnd = false;
    int steps = 0;
    while (done < iTicks)
    {
        if (++steps > kMaxStepsPerBatch)
        {
            // Only a degenerate sequence gets here (a tiny length at a
            // huge tempo): land where the batch ends, emitting nothing.
            position += iTicks - done;
            if (iLooped)
                position %= iLength;
            else if (position > iLength)
                passedEnd = true;
            ++fSkippedBatches;
            // advance keeps a search hint only for an index of 0 or more, so the next batch
            // searches from the front.
            n = -1; // no hint
            break;
        }
        // The wrap is made when a step begins. A batch that ends exactly on the length returns it
        // unwrapped, and advance takes it modulo the length next time.
        if (iLooped && position >= iLength)
        {
            position = 0;
            n = 0;
            if (isTraceEnabled())
                tracePrintf("cAESequencer::InternalDriveSequencer: pos reset to 0");
        }
        // An event exactly at the batch's end is not reached here and opens the next batch.
        if (n < iCount && iEvents[n].fTime <= position)
        {
            // Every event the step passes shares its offset: one call for all.
            const int32_t first = n;
            while (n < iCount && iEvents[n].fTime <= position)
                ++n;
            const int32_t time = iOffset + static_cast<int32_t>(iFramesPerTick * static_cast<double>(done));
            if (fSink)
                sinkEvents(iEvents + first, n - first, time);
            else
                fOwner->pushEvents(iEvents + first, n - first, time);
        }
        int64_t step = iTicks - done;
        // A loop also stops at the length to wrap there. Without one a step may overrun the
        // length, which is corrected after the loop.
        if (iLooped)
            step = std::min(step, (n < iCount ? iEvents[n].fTime : iLength) - position);
        else if (n < iCount)
            step = std::min(step, iEvents[n].fTime - position);
        position += step;
        if (!iLooped && position > iLength)
            passedEnd = true;
        done += step;
    }
    if (passedEnd)
    {
        position = iLength;
        fFraction = 0.0;
        n = -1;
    }
    ioNext = n;
    return position;
}

void cAESequencer::sinkEvents(const PlugWrap::cMidiEvent* iEvents, int32_t iCount, int32_t iTime)
{
    *fSinkDropped += appendEventsAt(*fSink, iEvents, iCount, iTime);
}

void cAESequencer::UpdateHostTransport(float iTempo, bool iIsPlaying, int32_t iHostPosition, int32_t iFirstBeatOffset)
{
    fSteady = false;
    if (!fOwner)
        return;
    sTransportState state = fTransport;
    // A move still flagged from earlier must not be repeated with this update.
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
                // The remainder keeps the sign of its left side. Host position 960 with offset
                // 1920 and length 7680 gives -960, which becomes 6720.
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
    // Recorded without sync too, so switching sync on does not take an old move for a new one.
    fLastHostPosition = iHostPosition;
    if (changed)
    {
        // The owner must have the new state before readTransport fetches it. fTransport still
        // holds the old fPlay then, which is how a start is noticed.
        fOwner->setTransportState(state);
        readTransport();
    }
}

} // namespace Block
