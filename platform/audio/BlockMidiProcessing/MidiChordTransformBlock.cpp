/*
 * Turns incoming notes into notes of a chord held on a second MIDI input. On each call
 * processMidiFilter first pulls the chord input, updates the held keys and, after a short delay,
 * derives a chord and a bass note from them. It then sends each main event by its channel's mode:
 * 0 to 5 step through the held keys, 6 moves the note to a near chord tone, 7 drops the event and
 * 8 passes it on. Per channel, fAssigned maps an input note to its output and fOwner maps the
 * output back, so a note-off ends the note that was really sent.
 */
#include "BlockMidiProcessing/MidiChordTransformBlock.h"

#include <algorithm>
#include <cmath>

#include "BlockMidiProcessing/MidiOutput.h"
#include "BlockMidiProcessing/MidiValues.h"
#include "BlockSystem/BlockFactory.h"

namespace Block {

namespace {

constexpr std::size_t kReservedOutput = static_cast<std::size_t>(cMidiChordTransformBlock::kReservedOutput);
constexpr uint8_t kNone = cMidiChordTransformBlock::kNone;

/// Robert Jenkins' 32-bit integer hash.
uint32_t jenkinsHash(uint32_t a)
{
    a = (a + 0x7ed55d16u) + (a << 12);
    a = (a ^ 0xc761c23cu) ^ (a >> 19);
    a = (a + 0x165667b1u) + (a << 5);
    a = (a + 0xd3a2646cu) ^ (a << 9);
    a = (a + 0xfd7046c5u) + (a << 3);
    a = (a ^ 0xb55a4f09u) ^ (a >> 16);
    return a;
}

bool isNoteOff(const PlugWrap::cMidiEvent& iEvent)
{
    // A note-on with velocity 0 is a note-off in MIDI, so it must be caught here and excluded in
    // isNoteOn.
    const int kind = iEvent.fStatus & 0xF0;
    return kind == 0x80 || (kind == 0x90 && iEvent.fData2 == 0);
}

bool isNoteOn(const PlugWrap::cMidiEvent& iEvent)
{
    return (iEvent.fStatus & 0xF0) == 0x90 && iEvent.fData2 != 0;
}

} // namespace

cMidiChordTransformBlock::cMidiChordTransformBlock(const cConstructInfo& iInfo)
    : abcMidiFilter(iInfo), abcModelSyncedParameters(iInfo.fModel, iInfo.fParamPrefix, 1), fStore(iInfo.fModel)
{
    fPortManager->registerPort(&fChordSlot, "inMidiChord", kChordPortId, 0);
    // Room is reserved up front so that adding events while processing need not allocate.
    fOutputEvents.reserve(kReservedOutput);
    fHeldList.reserve(kHeldListCapacity);
    for (sChannel& channel : fChannels)
    {
        channel.fAssigned.fill(kNone);
        channel.fOwner.fill(kNone);
    }
    // These match the defaults given to bindFloatArray below. Mode 8 passes events on, so a
    // channel without a set mode is left unchanged.
    fModes.fill(8.0f);
    fOctaves.fill(1.0f);
    fRepeats.fill(1.0f);
    bindParameters(iInfo.fInSet, iInfo.fInState);
    bindFloatArray(iInfo.fInSet, iInfo.fInState, fModes.data(), "Mode_%d", kChannels, 8.0f);
    bindFloatArray(iInfo.fInSet, iInfo.fInState, fOctaves.data(), "NumOctaves_%d", kChannels, 1.0f);
    bindFloatArray(iInfo.fInSet, iInfo.fInState, fRepeats.data(), "SingleNoteRepeat_%d", kChannels, 1.0f);
    if (fStore)
    {
        // GlobalTime is looked up without the prefix, while the feedback keys carry this block's
        // own. Without a store the ids stay unused: later reads and writes test fStore first.
        fGlobalTimeId = findOrCreateKey(*fStore, "GlobalTime", 0.0f, false);
        fChordFeedbackId = findOrCreateKey(*fStore, iInfo.fParamPrefix + "ChordAndBassFeedback", 0.0f, false);
        fBassFeedbackId = findOrCreateKey(*fStore, iInfo.fParamPrefix + "BassFeedback", 0.0f, false);
    }
}

cMidiChordTransformBlock::~cMidiChordTransformBlock() = default;

void cMidiChordTransformBlock::prepare(float iSampleRate)
{
    abcMidiFilter::prepare(iSampleRate);
    if (fOutputEvents.capacity() < kReservedOutput)
        fOutputEvents.reserve(kReservedOutput);
    if (fHeldList.capacity() < static_cast<std::size_t>(kHeldListCapacity))
        fHeldList.reserve(kHeldListCapacity);
    // An unusable rate keeps the previous one, since processMidiFilter multiplies by it to get a
    // frame offset.
    if (isPositiveFinite(iSampleRate))
        fSampleRate = iSampleRate;
}

void cMidiChordTransformBlock::describeParameter(int iIndex, std::string* oName, void*, const void* iValue,
                                                 int* oKind, float* oDefault)
{
    // Index 0 is the one parameter described here. Each pointer is optional, so the same call can
    // ask for the description, deliver a value, or both.
    if (iIndex != 0)
        return;
    if (oName)
        *oName = "ChordReleaseTime";
    if (oKind)
        *oKind = kKindFloat;
    if (oDefault)
        *oDefault = 0.0f;
    if (iValue)
        fReleaseTime = *static_cast<const float*>(iValue);
}

int cMidiChordTransformBlock::mode(int iChannel) const
{
    return toIntSaturated(fModes[static_cast<std::size_t>(iChannel)]);
}

int cMidiChordTransformBlock::octaves(int iChannel) const
{
    // At least one octave, because playStep takes remainders by octaves times held keys and a 0
    // would divide by zero.
    return std::max(1, toIntSaturated(fOctaves[static_cast<std::size_t>(iChannel)]));
}

bool cMidiChordTransformBlock::singleNoteRepeat(int iChannel) const
{
    return fRepeats[static_cast<std::size_t>(iChannel)] != 0.0f;
}

void cMidiChordTransformBlock::emit(int32_t iTime, int iStatus, int iData1, int iData2)
{
    appendWithinReserve(fOutputEvents,
                        {iTime, static_cast<uint8_t>(iStatus), static_cast<uint8_t>(iData1),
                         static_cast<uint8_t>(iData2), 0},
                        fDroppedEvents);
}

// Above note 49 any pitch class of the chord fits; from 49 down only the bass does. With C, E, G
// over C, fBass is 1: note 52 (E) fits, note 40 (also E) does not, note 36 (C) does. fBass is the
// pitch class plus 1, so 0 can mean no chord and matches no note.
bool cMidiChordTransformBlock::isChordTone(int iNote) const
{
    if (iNote > 49)
        return fChord[static_cast<std::size_t>(iNote % 12)];
    return iNote % 12 + 1 == fBass;
}

// Searches outwards from the note, trying the lower side before the upper at each distance. With a
// C major chord, note 62 fails, as do 61 and 63, and 60 is taken before 64. If 60 already has an
// owner, 64 is the answer. Skipping owned outputs keeps two inputs from being given the same tone.
// Returns kNone without a chord or a free tone.
int cMidiChordTransformBlock::findNearestChordTone(int iNote, int iChannel) const
{
    if (fBass == 0)
        return kNone;
    const sChannel& channel = fChannels[static_cast<std::size_t>(iChannel)];
    for (int k = 0; k < 24; ++k)
    {
        // note, note, note - 1, note + 1, ..., note - 11, note + 11
        const int distance = (k + 1) / 2;
        const int candidate = k % 2 == 0 ? iNote + distance : iNote - distance;
        if (candidate < 0 || candidate >= kNotes || channel.fOwner[static_cast<std::size_t>(candidate)] != kNone)
            continue;
        if (isChordTone(candidate))
            return candidate;
    }
    return kNone;
}

// The caller must have stored the input's velocity in fVelocity, as the note-on is built from it.
void cMidiChordTransformBlock::assignOutputNote(int iInput, int iOutput, int32_t iTime, int iChannel)
{
    sChannel& channel = fChannels[static_cast<std::size_t>(iChannel)];
    if (iOutput != kNone)
    {
        emit(iTime, 0x90 + iChannel, iOutput, channel.fVelocity[static_cast<std::size_t>(iInput)]);
        channel.fOwner[static_cast<std::size_t>(iOutput)] = static_cast<uint8_t>(iInput);
    }
    channel.fAssigned[static_cast<std::size_t>(iInput)] = static_cast<uint8_t>(iOutput);
}

void cMidiChordTransformBlock::releaseOutputNote(int iInput, int32_t iTime, int iChannel)
{
    sChannel& channel = fChannels[static_cast<std::size_t>(iChannel)];
    const uint8_t output = channel.fAssigned[static_cast<std::size_t>(iInput)];
    // An input that never got an output, or was already released, sends nothing.
    if (output == kNone)
        return;
    emit(iTime, 0x80 + iChannel, output, 64);
    channel.fAssigned[static_cast<std::size_t>(iInput)] = kNone;
    channel.fOwner[output] = kNone;
}

// Releases by output note rather than by input. fHeld is left alone, so revoice can give the still
// pressed input a new tone. The caller checks that the output has an owner.
void cMidiChordTransformBlock::releaseOwnedOutputNote(int iOutput, int32_t iTime, int iChannel)
{
    sChannel& channel = fChannels[static_cast<std::size_t>(iChannel)];
    const uint8_t input = channel.fOwner[static_cast<std::size_t>(iOutput)];
    emit(iTime, 0x80 + iChannel, iOutput, 64);
    channel.fOwner[static_cast<std::size_t>(iOutput)] = kNone;
    if (input != kNone)
        channel.fAssigned[input] = kNone;
}

void cMidiChordTransformBlock::detectChord(int32_t iTime)
{
    int lowest = -1;
    int second = -1;
    int heldKeys = 0;
    std::array<bool, 12> flags{};
    for (int key = 0; key < kNotes; ++key)
    {
        if (fChordCounts[static_cast<std::size_t>(key)] == 0)
            continue;
        ++heldKeys;
        if (lowest < 0)
        {
            lowest = key;
            continue;
        }
        if (second < 0)
            second = key;
        flags[static_cast<std::size_t>(key % 12)] = true;
    }
    // With no key down the last chord stays valid; clearing it is left to the release time in
    // processMidiFilter.
    if (lowest < 0)
        return;
    // The lowest key always sets the bass, but counts as a chord tone only when it lies close to
    // the next key or at most two keys are held. Keys 41, 60, 64, 67 give C, E, G over a bass of
    // F, as the gap is 19. Keys 53, 60, 64 have a gap of 7, so F joins the chord.
    if ((second >= 0 && second - lowest < 10) || heldKeys <= 2)
        flags[static_cast<std::size_t>(lowest % 12)] = true;
    const int bass = lowest % 12 + 1;
    // Adding an octave of a tone already present changes nothing, so the sounding notes are not
    // revoiced.
    if (flags == fChord && bass == fBass)
        return;
    fChord = flags;
    fBass = bass;
    chordChanged(iTime);
}

void cMidiChordTransformBlock::chordChanged(int32_t iTime)
{
    for (int c = 0; c < kChannels; ++c)
    {
        sChannel& channel = fChannels[static_cast<std::size_t>(c)];
        // The pedal is lifted so notes of the old chord do not ring on. revoice presses it again,
        // which it recognises by fSustainSent not being 127.
        if (mode(c) == 6 && channel.fSustainReceived >= 64)
        {
            channel.fSustainSent = 0;
            emit(iTime, 0xB0 + c, 64, 0);
        }
    }
    if (fStore)
    {
        int flags = 0;
        for (int k = 0; k < 12; ++k)
            if (fChord[static_cast<std::size_t>(k)])
                flags += 1 << k;
        // Bit k stands for pitch class k and the bass sits above the flags. C major over C is 1 +
        // 16 + 128 = 145, plus 65536 gives 65681. The largest value, 12 * 65536 + 4095, is still
        // exact in a float.
        fStore->setFloat(fChordFeedbackId, static_cast<float>(fBass * 65536 + flags));
        fStore->setFloat(fBassFeedbackId, static_cast<float>(fBass));
    }
    // Only marks the change. Sounding notes move at the next note-on in mode 6, through revoice.
    fChordChangedFlag = true;
}

void cMidiChordTransformBlock::readChordInput(const cMidiEventBatch& iChord)
{
    const double now = fStore ? fStore->getFloat(fGlobalTimeId) : 0.0;
    for (int32_t i = 0; i < iChord.fCount; ++i)
    {
        const PlugWrap::cMidiEvent& event = iChord.fEvents[i];
        if (!fHaveFirstChordEvent)
        {
            fFirstChordEvent = event;
            fHaveFirstChordEvent = true;
        }
        const int key = event.fData1;
        // Controller 1 on the chord input scales the velocity of mode 6 notes and is not treated
        // as a key.
        if ((event.fStatus & 0xF0) == 0xB0 && key == 1)
        {
            fVelocityScale = static_cast<float>(event.fData2) / 127.0f;
            continue;
        }
        if (key >= kNotes)
            continue;
        if (isNoteOff(event))
        {
            fChordInputChanged = true;
            uint8_t& count = fChordCounts[static_cast<std::size_t>(key)];
            if (count == 0)
                continue; // an unmatched note-off takes nothing below 0
            --count;
            // The last key going up starts the release time; a new note-on cancels it.
            if (fChordTotal == 1)
                fAllReleased = true;
            fChordTotal = std::max(0, fChordTotal - 1);
            fReleaseAt = now;
            fHeldList.erase(std::remove(fHeldList.begin(), fHeldList.end(), static_cast<uint8_t>(key)),
                            fHeldList.end());
        }
        else if (isNoteOn(event))
        {
            fChordInputChanged = true;
            uint8_t& count = fChordCounts[static_cast<std::size_t>(key)];
            if (count < 255)
                ++count;
            ++fChordTotal;
            fPressTime = now;
            fAllReleased = false;
            fDetectionPending = true;
            // Keeps press order for mode 4. A full list ignores further keys rather than growing.
            if (fHeldList.size() < fHeldList.capacity())
                fHeldList.push_back(static_cast<uint8_t>(key));
            fLastChordNoteOnTime = event.fTime;
        }
    }
}

void cMidiChordTransformBlock::revoice(int32_t iTime)
{
    fChordChangedFlag = false;
    for (int c = 0; c < kChannels; ++c)
    {
        sChannel& channel = fChannels[static_cast<std::size_t>(c)];
        if (channel.fSustainReceived >= 64 && channel.fSustainSent != 127)
        {
            channel.fSustainSent = 127;
            emit(iTime, 0xB0 + c, 64, 127);
        }
        // Misfits are released before new tones are sought, since findNearestChordTone skips owned
        // outputs and could otherwise not reuse those freed here.
        for (int out = 0; out < kNotes; ++out)
            if (channel.fOwner[static_cast<std::size_t>(out)] != kNone && !isChordTone(out))
                releaseOwnedOutputNote(out, iTime, c);
        // Covers inputs that just lost their tone and those that found none before.
        for (int in = 0; in < kNotes; ++in)
            if (channel.fHeld[static_cast<std::size_t>(in)] && channel.fAssigned[static_cast<std::size_t>(in)] == kNone)
            {
                const int tone = findNearestChordTone(in, c);
                if (tone != kNone)
                    assignOutputNote(in, tone, iTime, c);
            }
    }
}

void cMidiChordTransformBlock::chordModeEvent(const PlugWrap::cMidiEvent& iEvent, int iChannel)
{
    sChannel& channel = fChannels[static_cast<std::size_t>(iChannel)];
    const int kind = iEvent.fStatus & 0xF0;
    const int note = iEvent.fData1;
    if (isNoteOff(iEvent))
    {
        if (note >= kNotes)
            return;
        channel.fHeld[static_cast<std::size_t>(note)] = false;
        releaseOutputNote(note, iEvent.fTime, iChannel);
        return;
    }
    if (kind == 0xB0 && note == 64)
    {
        // While a chord change is pending the pedal is only recorded; revoice sends it if it is
        // down by then. Otherwise an event goes out only when the value crosses 64.
        if (!fChordChangedFlag)
        {
            if (iEvent.fData2 >= 64 && channel.fSustainReceived < 64)
            {
                channel.fSustainSent = 127;
                emit(iEvent.fTime, 0xB0 + iChannel, 64, 127);
            }
            else if (iEvent.fData2 < 64 && channel.fSustainReceived >= 64)
            {
                channel.fSustainSent = 0;
                emit(iEvent.fTime, 0xB0 + iChannel, 64, 0);
            }
        }
        channel.fSustainReceived = iEvent.fData2;
        return;
    }
    if (!isNoteOn(iEvent) || note >= kNotes)
        return;
    // Runs before this note is marked as held, so revoice moves only the older notes and the new
    // one then picks from the tones left free.
    if (fChordChangedFlag)
        revoice(fLastChordNoteOnTime);
    if (channel.fHeld[static_cast<std::size_t>(note)])
        return;
    channel.fHeld[static_cast<std::size_t>(note)] = true;
    // The factor 2 makes a scale of one half neutral. At full scale velocity 40 becomes 80, and
    // 100 becomes 200, clamped to 127. The lower limit of 1 matters because 0 would read as a
    // note-off.
    const float velocity = static_cast<float>(iEvent.fData2) * fVelocityScale * 2.0f;
    channel.fVelocity[static_cast<std::size_t>(note)] = static_cast<uint8_t>(std::clamp(toIntSaturated(velocity), 1, 127));
    const int tone = findNearestChordTone(note, iChannel);
    if (tone != kNone)
        assignOutputNote(note, tone, iEvent.fTime, iChannel);
}

void cMidiChordTransformBlock::playStep(const PlugWrap::cMidiEvent& iEvent, int iChannel)
{
    sChannel& channel = fChannels[static_cast<std::size_t>(iChannel)];
    // Ends the lone chord key that processMidiFilter passed through before the pattern takes over.
    if (!singleNoteRepeat(iChannel) && channel.fLastBass != -1)
    {
        emit(iEvent.fTime, 0x80 + iChannel, channel.fLastBass, 64);
        channel.fLastBass = -1;
    }
    if (fHeldList.empty())
    {
        // The pattern starts over with the next keys.
        channel.fStep = 0;
        return;
    }
    // q is the step, r the number of listed keys, s the octaves and x the length of one pass. u
    // becomes the octave and v the key within it: with 3 keys and 2 octaves, step 4 gives u = 1
    // and v = 1, the second key one octave up.
    uint32_t q = channel.fStep;
    const uint32_t r = static_cast<uint32_t>(fHeldList.size());
    const uint32_t s = static_cast<uint32_t>(octaves(iChannel));
    const uint32_t x = s * r;
    uint32_t u = q / r;
    uint32_t v = q % r;
    const int m = mode(iChannel);
    switch (m)
    {
    case 0:
        u %= s;
        // Mode 0 rises through the keys and octaves, then wraps.
        q = (q + 1) % x;
        break;
    case 1:
    {
        // Mode 1 goes up and back without repeating the end notes. With x = 6 the cycle e is 10:
        // steps 0 to 5 rise, and step 6 gives u = 1, v = 1, which is position 4 on the way down.
        // One key in one octave would make e 0, hence the lower limit of 1.
        const uint32_t e = std::max<uint32_t>(1, 2 * x - 2);
        q %= e;
        if (q < x)
            u %= s;
        else
        {
            u = 2 * s - (q + 1) / r - 1;
            v = (e - q) % r;
        }
        q = (q + 1) % e;
        break;
    }
    case 2:
        // Mode 2 mirrors both parts, so step 0 is the highest key in the highest octave.
        u = s - (u % s) - 1;
        v = r - v - 1;
        q = (q + 1) % x;
        break;
    case 3:
    {
        // Mode 3 looks random but depends only on the step, so the same step with the same keys
        // and octaves picks the same note.
        const uint32_t h = jenkinsHash(q) & 0x7FFFFFFFu;
        u = (h / r) % s;
        v = h % r;
        q = q + 1;
        break;
    }
    case 4:
        u %= s;
        q = (q + 1) % x;
        break;
    case 5:
        // Mode 5 lets the played note choose and leaves the step alone. With 3 keys and 2 octaves,
        // note 64 gives u = 21 % 2 = 1 and v = 1.
        v = iEvent.fData1;
        u = (v / r) % s;
        v %= r;
        break;
    default:
        u %= s;
        break;
    }
    int note = -1;
    // Mode 4 takes the key by press order; the others count the held keys from the lowest up.
    if (m == 4)
        note = fHeldList[v];
    else
    {
        uint32_t seen = 0;
        for (int key = 0; key < kNotes && note < 0; ++key)
            if (fChordCounts[static_cast<std::size_t>(key)] != 0 && seen++ == v)
                note = key;
    }
    // Stored before the checks below, so the pattern advances even when this step sounds nothing.
    channel.fStep = q;
    if (note < 0)
        return;
    // Notes pushed past the MIDI range by the octave stay at 127: key 120 one octave up would be
    // 132.
    const int output = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(note) + 12 * u, 127));
    const int input = iEvent.fData1;
    if (input >= kNotes)
        return;
    const uint8_t previous = channel.fAssigned[static_cast<std::size_t>(input)];
    // A repeated note-on would overwrite the assignment, and the old output would then never get
    // its note-off.
    if (previous != kNone)
    {
        emit(iEvent.fTime, 0x80 + iChannel, previous, 64);
        channel.fOwner[previous] = kNone;
    }
    channel.fVelocity[static_cast<std::size_t>(input)] = iEvent.fData2;
    assignOutputNote(input, output, iEvent.fTime, iChannel);
}

void cMidiChordTransformBlock::stepModeEvent(const PlugWrap::cMidiEvent& iEvent, int iChannel)
{
    sChannel& channel = fChannels[static_cast<std::size_t>(iChannel)];
    if (isNoteOn(iEvent))
    {
        // With single note repeat off, a lone chord key does not step, as processMidiFilter passes
        // it through directly.
        if (singleNoteRepeat(iChannel) || fHeldList.size() >= 2)
            playStep(iEvent, iChannel);
        return;
    }
    if (isNoteOff(iEvent) && iEvent.fData1 < kNotes)
        releaseOutputNote(iEvent.fData1, iEvent.fTime, iChannel);
    (void)channel;
}

void cMidiChordTransformBlock::processMidiFilter(cMidiEventBatch& iInput)
{
    cMidiEventBatch chord;
    chord.fTick = iInput.fTick;
    cPortConnection& record = *fChordSlot;
    // Clearing fActive after the pull keeps the source from being asked again until the connection
    // is marked active once more. Without a source the chord batch stays empty.
    if (record.fActive && record.fSource)
    {
        record.fSource->processMidi(record.fSourcePort, chord);
        record.fActive = false;
    }
    syncParameters();

    fChordInputChanged = false;
    fHaveFirstChordEvent = false;
    fLastChordNoteOnTime = 0;
    readChordInput(chord);

    const double now = fStore ? fStore->getFloat(fGlobalTimeId) : 0.0;
    if (fDetectionPending)
    {
        const double elapsed = now - fPressTime;
        // Each chord note-on restarts the wait, so keys struck slightly apart are judged as one
        // chord.
        if (elapsed > kDetectionDelay || fChordTotal == 0)
        {
            // The time past the delay becomes a frame offset: 0.001 at 44100 gives frame 44. It is
            // clamped into the batch, and a negative value, possible when all keys went up early,
            // becomes 0.
            const double offset = std::floor((elapsed - kDetectionDelay) * fSampleRate);
            detectChord(static_cast<int32_t>(std::clamp(offset, 0.0, static_cast<double>(kBatchFrames - 1))));
            fDetectionPending = false;
        }
    }
    // The chord outlives its keys by the release time. Clearing it sets the bass to 0, so at the
    // next revoice no output fits and all are released.
    if (fAllReleased && now - fReleaseAt > fReleaseTime)
    {
        fChord.fill(false);
        fBass = 0;
        chordChanged(0);
        fAllReleased = false;
    }

    const std::size_t held = fHeldList.size();
    for (int c = 0; c < kChannels; ++c)
    {
        const int m = mode(c);
        // Only step modes with repeat off and fewer than two listed keys go on: there the first
        // chord event of this call is sent as it came, and fLastBass keeps the key so playStep can
        // end it.
        if (m < 0 || m > 5 || singleNoteRepeat(c) || held >= 2 || !fChordInputChanged || !fHaveFirstChordEvent)
            continue;
        fChannels[static_cast<std::size_t>(c)].fLastBass = fHeldList.empty() ? -1 : fFirstChordEvent.fData1;
        appendWithinReserve(fOutputEvents, fFirstChordEvent, fDroppedEvents);
    }

    // The chord is up to date by now, so notes arriving in the same call already meet the new one.
    for (int32_t i = 0; i < iInput.fCount; ++i)
    {
        const PlugWrap::cMidiEvent& event = iInput.fEvents[i];
        const int channel = event.fStatus & 0x0F;
        switch (mode(channel))
        {
        case 7:
            break;
        case 8:
            appendWithinReserve(fOutputEvents, event, fDroppedEvents);
            break;
        case 6:
            chordModeEvent(event, channel);
            break;
        default:
            stepModeEvent(event, channel);
            break;
        }
    }
}

std::shared_ptr<iBlock> createMidiChordTransformBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cMidiChordTransformBlock>("Block::createMidiChordTransformBlock", iInfo);
}

} // namespace Block
