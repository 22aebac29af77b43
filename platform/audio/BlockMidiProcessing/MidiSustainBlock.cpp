/*
 * Walks each batch in order: note-ons are counted per channel and pitch, pedal moves change the
 * channel's state, and other events go to emit, save an all-notes-off met while the pedal is down.
 * noteOff parks a release in the note's sNote as long as the pedal is down, and pedal sends parked
 * releases once the controller falls below 64. This state outlives a batch, so a pedal-up may send
 * releases that were parked many batches before.
 */
#include "BlockMidiProcessing/MidiSustainBlock.h"

#include "BlockMidiProcessing/MidiOutput.h"
#include "BlockSystem/BlockFactory.h"

namespace Block {

namespace {

constexpr std::size_t kReservedSustainOutput = static_cast<std::size_t>(cMidiSustainBlock::kReservedOutput);

constexpr int kSustainController = 64;
constexpr int kAllNotesOffController = 123;

} // namespace

cMidiSustainBlock::cMidiSustainBlock(const cConstructInfo& iInfo)
    : abcMidiFilter(iInfo), fNotes(static_cast<std::size_t>(kChannels * kNotes))
{
    fOutputEvents.reserve(kReservedSustainOutput);
}

void cMidiSustainBlock::prepare(float iSampleRate)
{
    abcMidiFilter::prepare(iSampleRate);
    if (fOutputEvents.capacity() < kReservedSustainOutput)
        fOutputEvents.reserve(kReservedSustainOutput);
}

void cMidiSustainBlock::emit(const PlugWrap::cMidiEvent& iEvent)
{
    appendWithinReserve(fOutputEvents, iEvent, fDroppedEvents);
}

void cMidiSustainBlock::flushHeldNoteOffs(int iNote, int32_t iTime)
{
    if (iNote < 0 || iNote >= kNotes)
        return;
    for (int channel = 0; channel < kChannels; ++channel)
    {
        sNote& held = note(channel, iNote);
        for (int k = 0; k < held.fHeldCount; ++k)
        {
            // The parked event keeps its own status and velocity. Only its time is replaced, since
            // the stored one belongs to the moment, perhaps in an earlier batch, when the key was
            // let go.
            PlugWrap::cMidiEvent event = held.fHeld[static_cast<std::size_t>(k)];
            event.fTime = iTime;
            emit(event);
        }
        held.fHeldCount = 0;
    }
}

void cMidiSustainBlock::noteOff(const PlugWrap::cMidiEvent& iEvent, int iChannel)
{
    sNote& state = note(iChannel, iEvent.fData1);
    // No note-on is counted here, so there is nothing to prolong and the release passes even with
    // the pedal down.
    if (state.fSounding == 0)
    {
        emit(iEvent);
        return;
    }
    state.fSounding = 0;
    // fHeld has four places: a fifth release under the same pedal fails this test and goes out at
    // once instead of being written past the array.
    if (fChannels[static_cast<std::size_t>(iChannel)].fPedalDown && state.fHeldCount < kHeldPerNote)
    {
        state.fHeld[state.fHeldCount++] = iEvent;
        return;
    }
    // Pedal up, or no room left to hold it: the note ends now.
    if (state.fHeldCount > 0 && !fChannels[static_cast<std::size_t>(iChannel)].fPedalDown)
        flushHeldNoteOffs(iEvent.fData1, iEvent.fTime);
    // Releases parked before the key was struck again can outlast the pedal-up; they have just
    // been sent, and this one follows them.
    emit(iEvent);
}

void cMidiSustainBlock::pedal(const PlugWrap::cMidiEvent& iEvent, int iChannel)
{
    sChannel& channel = fChannels[static_cast<std::size_t>(iChannel)];
    // Only a crossing between 63 and 64 acts: values 0, 70, 90 press the pedal once, and a
    // following 40, 10 lifts it once.
    if (channel.fLastPedal < 64 && iEvent.fData2 > 63)
        channel.fPedalDown = true;
    else if (channel.fLastPedal >= 64 && iEvent.fData2 < 64)
    {
        channel.fPedalDown = false;
        for (int n = 0; n < kNotes; ++n)
        {
            // A key struck again and still down is passed over, so the pedal-up does not cut it;
            // its own release sends what is parked.
            const sNote& state = note(iChannel, n);
            if (state.fSounding == 0 && state.fHeldCount > 0)
                flushHeldNoteOffs(n, iEvent.fTime);
        }
        if (channel.fAllNotesOffDeferred)
        {
            // Copying the pedal event gives the deferred message the right channel and time,
            // behind the releases sent above.
            PlugWrap::cMidiEvent allOff = iEvent;
            allOff.fData1 = kAllNotesOffController;
            allOff.fData2 = 0;
            emit(allOff);
            channel.fAllNotesOffDeferred = false;
        }
    }
    channel.fLastPedal = iEvent.fData2;
}

void cMidiSustainBlock::processMidiFilter(cMidiEventBatch& iInput)
{
    for (int32_t i = 0; i < iInput.fCount; ++i)
    {
        const PlugWrap::cMidiEvent& event = iInput.fEvents[i];
        const int type = event.fStatus & 0xF0;
        const int channel = event.fStatus & 0x0F;
        // Data bytes of 128 and above are no note or controller number this
        // block keeps state for: they pass untouched.
        if ((type == 0x90 || type == 0x80) && event.fData1 < kNotes)
        {
            // A note-on with velocity 0 means note-off in MIDI and takes the other branch.
            if (type == 0x90 && event.fData2 != 0)
            {
                sNote& state = note(channel, event.fData1);
                // The count stops at 255: wrapping to 0 would make noteOff take the note for
                // silent and let its release past the pedal.
                if (state.fSounding < 255)
                    ++state.fSounding;
                emit(event);
            }
            else
                noteOff(event, channel);
            continue;
        }
        if (type == 0xB0 && event.fData1 == kSustainController)
        {
            pedal(event, channel);
            continue;
        }
        if (type == 0xB0 && event.fData1 == kAllNotesOffController &&
            fChannels[static_cast<std::size_t>(channel)].fPedalDown)
        {
            fChannels[static_cast<std::size_t>(channel)].fAllNotesOffDeferred = true;
            continue;
        }
        emit(event);
    }
}

std::shared_ptr<iBlock> createMidiSustainBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cMidiSustainBlock>("Block::createMidiSustainBlock", iInfo);
}

} // namespace Block
