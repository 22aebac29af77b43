#pragma once
// The MIDI player's engine: a position in ticks (1920 per quarter note) that
// advances every batch by the tempo, emitting the events of the current slot
// that it passes, looping or stopping at the sequence length, and following
// the host's play state and position when synced.
//
// It knows its owner only through iModelTransfer: transport and slots come
// from there, events and the new transport state go there (the events, when
// the owner hands it a sink, straight into the owner's vector). Everything
// runs on the thread that drives the player (the audio thread); the
// sequencer never allocates after sizeSlots() and never throws.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "BlockMidiProcessing/MidiValues.h"
#include "Model/MidiEvent.h"

namespace Block {

/// What the sequencer reads of its owner's parameters and writes back.
struct sTransportState
{
    bool fPlay = false;
    bool fSynced = false;
    bool fUseHostTempo = false;
    bool fLooped = true;
    bool fPositionChanged = false;
    int32_t fPosition = 0;
};

/// One slot as the sequencer sees it. The events stay owned by the player.
struct sSlotRecord
{
    float fTempo = 120.0f;
    int32_t fLength = 0;
    int32_t fEventCount = 0;
    const PlugWrap::cMidiEvent* fEvents = nullptr;
};

/// The sequencer's view of its owner.
class iModelTransfer
{
public:
    virtual void getTransportState(sTransportState& oState) = 0;
    virtual void getSlotData(int iSlot, sSlotRecord& oRecord) = 0;
    virtual void setTransportState(const sTransportState& iState) = 0;
    virtual void pushEvent(const PlugWrap::cMidiEvent& iEvent) = 0;
    /// iCount events from iEvents on, all at batch offset iTime (the events
    /// one step of the sequencer passes). By default one pushEvent each.
    virtual void pushEvents(const PlugWrap::cMidiEvent* iEvents, int32_t iCount, int32_t iTime)
    {
        for (int32_t i = 0; i < iCount; ++i)
        {
            PlugWrap::cMidiEvent event = iEvents[i];
            event.fTime = iTime;
            pushEvent(event);
        }
    }

protected:
    ~iModelTransfer() = default;
};

/// Appends iCount events at batch offset iTime to ioOut up to its capacity
/// (never grows it); returns how many found no room.
inline int64_t appendEventsAt(std::vector<PlugWrap::cMidiEvent>& ioOut, const PlugWrap::cMidiEvent* iEvents,
                              int32_t iCount, int32_t iTime)
{
    const auto count = static_cast<std::size_t>(iCount);
    const std::size_t taken = std::min(count, ioOut.capacity() - ioOut.size());
    // Copied straight from the slot, the time written in place: no event
    // goes through a temporary.
    for (std::size_t i = 0; i < taken; ++i)
    {
        ioOut.push_back(iEvents[i]);
        ioOut.back().fTime = iTime;
    }
    return static_cast<int64_t>(count - taken);
}

class cAESequencer
{
public:
    /// 1920 ticks per quarter note over 60 seconds.
    static constexpr double kTicksPerBeatPerSecond = 1920.0 / 60.0;
    /// Passes through a looped sequence (events plus wraps) one batch may
    /// make; beyond it the batch skips ahead without emitting, so a length
    /// of 1 at a saturated tempo still ends the batch.
    static constexpr int kMaxStepsPerBatch = 1 << 18;

    virtual ~cAESequencer() = default;

    void setOwner(iModelTransfer* iOwner)
    {
        fOwner = iOwner;
        fSteady = false;
    }
    /// Where the events go instead of the owner's pushEvents: appended to
    /// ioEvents up to its capacity (never grown), the rest counted in
    /// ioDropped. The owner's audio thread calls drive and reads both; null
    /// (the default) hands the events to the owner.
    void setEventSink(std::vector<PlugWrap::cMidiEvent>* ioEvents, int64_t* ioDropped)
    {
        fSink = ioEvents;
        fSinkDropped = ioDropped;
        fSteady = false;
    }
    /// Sizes the slot table (allocates: construction only).
    void sizeSlots(int iCount)
    {
        fSlots.assign(static_cast<std::size_t>(iCount > 0 ? iCount : 1), sSlotRecord());
        fSteady = false;
    }
    int getSlotCount() const { return static_cast<int>(fSlots.size()); }
    /// A slot's record, to refill (the search hint is dropped, and the next
    /// batch checks everything again).
    sSlotRecord& slot(int iIndex)
    {
        fHintValid = false;
        fSteady = false;
        return fSlots[static_cast<std::size_t>(iIndex)];
    }
    /// Clamped into the slot table (a model may ask for any slot).
    void setCurrentSlot(int iIndex);
    int getCurrentSlot() const { return fCurrentSlot; }

    /// Takes the owner's transport; a position change moves the sequencer.
    void readTransport();
    /// Advances by frames at the sample rate and the current tempo. A rate or
    /// tempo that is not finite and positive advances nothing.
    void drive(int iFrames, double iSampleRate);
    /// drive without its last step, the owner's setTransportState: true when
    /// drive would have called it, with getTransport(). An owner that drives
    /// its own sequencer calls itself then, without the virtual call. Inline
    /// (below), so that such an owner's batch runs it without a call.
    bool driveBatch(int iFrames, double iSampleRate);
    /// Advances the position by ticks over the batch, emitting events at
    /// offset + their share of the frames.
    void InternalDriveSequencer(int iOffset, int iFrames, int32_t iPosition, int32_t iTicks);
    /// The host's tempo, play state and position (in ticks).
    void UpdateHostTransport(float iTempo, bool iIsPlaying, int32_t iHostPosition, int32_t iFirstBeatOffset);

    int32_t getPosition() const { return fPosition; }
    double getFraction() const { return fFraction; }
    float getHostTempo() const { return fHostTempo; }
    bool isFreeRunning() const { return fFreeRunning; }
    const sTransportState& getTransport() const { return fTransport; }
    /// Batches that hit kMaxStepsPerBatch.
    int64_t getSkippedBatches() const { return fSkippedBatches; }

private:
    /// InternalDriveSequencer up to the owner's setTransportState: true when
    /// that is due, with fTransport. Sets fSteady when the batch took the
    /// one-pass path and still plays.
    bool advance(int iOffset, int iFrames, int32_t iPosition, int32_t iTicks);
    /// driveBatch for a batch after a steady one at the same frames and
    /// rate: true, having played it, when it too neither wraps nor passes
    /// the end; false, having changed nothing, for the full batch.
    bool steadyBatch(int iFrames);
    /// The frames per tick kept for the frames and ticks, if any.
    bool keptShare(int iFrames, int64_t iTicks, double& oFramesPerTick) const
    {
        for (const sShare& share : fShares)
            if (share.fFrames == iFrames && share.fTicks == iTicks)
            {
                oFramesPerTick = share.fFramesPerTick;
                return true;
            }
        return false;
    }
    /// The batch step by step from iPosition, with ioNext the index of the
    /// first event not yet played, over iTicks (at most kMaxStepsPerBatch
    /// steps): wraps, the end, the owner's pushEvents without a sink. Returns
    /// the position reached (the length when it passed the end, ioNext then
    /// -1). Out of line: few batches take it.
    int64_t stepBatch(int iOffset, const PlugWrap::cMidiEvent* iEvents, int32_t iCount, int32_t& ioNext,
                      int64_t iPosition, int64_t iTicks, int64_t iLength, bool iLooped, double iFramesPerTick);
    /// The events of one step into the sink, at batch offset iTime.
    void sinkEvents(const PlugWrap::cMidiEvent* iEvents, int32_t iCount, int32_t iTime);
    /// Every event of a batch that neither wraps nor passes the end, into
    /// the sink in one pass from index iFirst at iPosition over iTicks, each
    /// at the offset the step that reaches it would give; returns the index
    /// of the first event left for the next batch.
    int32_t sinkBatch(const PlugWrap::cMidiEvent* iEvents, int32_t iCount, int32_t iFirst, int64_t iPosition,
                      int64_t iTicks, int iOffset, double iFramesPerTick);

    std::vector<sSlotRecord> fSlots;
    int fCurrentSlot = 0;
    sTransportState fTransport;
    iModelTransfer* fOwner = nullptr;
    std::vector<PlugWrap::cMidiEvent>* fSink = nullptr;
    int64_t* fSinkDropped = nullptr;
    float fHostTempo = 120.0f;
    bool fHostPlaying = false;
    bool fFreeRunning = true;
    bool fStartAlignmentPending = false;
    int32_t fPosition = 0;
    double fFraction = 0.0;
    int32_t fLastHostPosition = 0;
    int64_t fSkippedBatches = 0;
    // Where the last batch stopped: the next batch that starts there, in the
    // same slot, starts its search there too. It is the index the scan from
    // the front would find (every event before it lies before the position),
    // so a long slot costs no scan per batch.
    bool fHintValid = false;
    // The last batch went through driveBatch's one pass and still plays, and
    // nothing it read has changed since: every call that changes the
    // transport, the host's tempo, a slot, the current slot, the owner or
    // the sink clears it. The next batch at the same frames and rate then
    // has the same tempo, a length above its position and the hint at its
    // position, and checks none of them again.
    bool fSteady = false;
    int fHintSlot = 0;
    int64_t fHintPosition = 0;
    int32_t fHintIndex = 0;
    // The quotients of the last batch, reused while their operands stay: the
    // same operations on the same values, so the same bits, without a
    // division every batch.
    int fStepFrames = 0;
    double fStepRate = std::numeric_limits<double>::quiet_NaN();
    double fStepTempo = 0.0;
    double fStepTicks = 0.0;
    struct sShare
    {
        int fFrames = 0;
        int64_t fTicks = 0;
        double fFramesPerTick = 0.0;
    };
    sShare fShares[2];
};

// A batch that plays without a wrap or the end: inline for the player, which
// drives one every batch, and for drive and InternalDriveSequencer.

[[gnu::always_inline]] inline bool cAESequencer::driveBatch(int iFrames, double iSampleRate)
{
    if (fSteady && iFrames == fStepFrames && iSampleRate == fStepRate && steadyBatch(iFrames))
        return true;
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

[[gnu::always_inline]] inline bool cAESequencer::steadyBatch(int iFrames)
{
    // The tick count and fraction as driveBatch takes them, for whole
    // counts the one pass plays (from 1 to kMaxStepsPerBatch).
    const double ticks = fStepTicks + fFraction;
    if (!(ticks >= 1.0 && ticks < static_cast<double>(kMaxStepsPerBatch) + 1.0))
        return false;
    const double floored = static_cast<double>(static_cast<int32_t>(ticks));
    const int64_t whole = static_cast<int32_t>(floored);
    const int64_t length = fSlots.front().fLength;
    const int64_t position = fPosition;
    double framesPerTick;
    if (position + whole > length || !keptShare(iFrames, whole, framesPerTick))
        return false;
    const sSlotRecord& slot = fSlots[static_cast<std::size_t>(fCurrentSlot)];
    const int32_t count = slot.fEvents ? slot.fEventCount : 0;
    fFraction = ticks - floored;
    fHintIndex = sinkBatch(slot.fEvents, count, fHintIndex, position, whole, 0, framesPerTick);
    const int64_t reached = position + whole;
    fHintPosition = reached;
    fPosition = static_cast<int32_t>(reached);
    fTransport.fPlay = fTransport.fLooped || reached < length;
    fTransport.fPosition = fPosition;
    fSteady = fTransport.fPlay;
    return true;
}

[[gnu::always_inline]] inline bool cAESequencer::advance(int iOffset, int iFrames, int32_t iPosition, int32_t iTicks)
{
    fSteady = false;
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
        if (!keptShare(iFrames, ticks, framesPerTick))
        {
            fShares[1] = fShares[0];
            framesPerTick = static_cast<double>(iFrames) / static_cast<double>(ticks);
            fShares[0] = {iFrames, ticks, framesPerTick};
        }
        if (fSink && ticks <= kMaxStepsPerBatch && position + ticks <= length)
        {
            // The batch ends before the sequence does: no wrap, no end and
            // fewer steps than the limit, so one pass over its events gives
            // what the steps would.
            n = sinkBatch(events, count, n, position, ticks, iOffset, framesPerTick);
            position += ticks;
            fSteady = true;
        }
        else
            position = stepBatch(iOffset, events, count, n, position, ticks, length, looped, framesPerTick);
        fHintValid = n >= 0;
        fHintSlot = fCurrentSlot;
        fHintPosition = position;
        fHintIndex = n;
    }

    fPosition = static_cast<int32_t>(position);
    fTransport.fPlay = looped || position < length;
    fTransport.fPosition = fPosition;
    fTransport.fPositionChanged = false;
    fSteady = fSteady && fTransport.fPlay;
    return true;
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

} // namespace Block
