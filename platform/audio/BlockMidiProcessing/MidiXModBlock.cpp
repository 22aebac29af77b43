/*
 * Passes MIDI through while mirroring it into model values. A pull enters at processMidi, which
 * lets one call per tick go on; processMidiFilter then polls the enables and sends each event to a
 * handler that updates the note, pedal and source state, writes the keys and emits the event. The
 * modulation sources are only marked as changed on the way and are summed once after the last
 * event. Curve, range and volume settings arrive through objectChanged instead and are kept in
 * members, so a batch uses them without reading the model.
 */
#include "BlockMidiProcessing/MidiXModBlock.h"

#include <algorithm>
#include <stdexcept>

#include "BlockMidiProcessing/MidiOutput.h"
#include "BlockMidiProcessing/MidiValues.h"
#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/ParamBinding.h"
#include "LogUtils/Trace.h"

namespace Block {

namespace {

// One row per model key. fListenUserId comes back as iUserId in objectChanged: 0 wakes the block
// for a pedal, 1 updates a setting.
struct sKeyInfo
{
    const char* fName;
    float fDefault;
    bool fWithAudioToGui;
    int fListenUserId; ///< -1: not listened
};

// The order must follow eKey, since the constructor uses one index for both. The static_assert
// checks only the number of rows: two swapped rows would compile and bind the wrong keys. The
// defaults of the rows with id 1 equal the initial values of the members they feed, so change them
// together.
const sKeyInfo kXModKeys[] = {
    {"XMod", 0.0f, true, -1},
    {"XModMidiModulationEnable", 1.0f, false, -1},
    {"XModMidiAftertouchEnable", 0.0f, false, -1},
    {"XModMidiCCNumberEnable", 0.0f, false, -1},
    {"XModMidiCCNumber", 0.0f, false, -1},
    {"XModMidiCCNumberLearn", 0.0f, false, -1},
    {"PitchBend", 0.5f, true, -1},
    {"SustainPedalDown", 0.0f, true, 0},
    {"SoftPedalDown", 0.0f, true, 0},
    {"SostenutoPedalDown", 0.0f, true, 0},
    {"MidiEventLed", 0.0f, true, -1},
    {"MidiLastNoteOn", 0.0f, true, -1},
    {"GlobalVelocityResponse", 0.5f, false, 1},
    {"GlobalVelocityResponseMin", 0.0f, false, 1},
    {"GlobalVelocityResponseMax", 1.0f, false, 1},
    {"VelocityRangeByMidiCCNumber", 17.0f, false, 1},
    {"VelocityRangeByMidiCCNumberEnable", 0.0f, false, 1},
    {"VolumeByMidiCCNumber", 7.0f, false, 1},
    {"VolumeByMidiCCNumberEnable", 0.0f, false, 1},
    {"VolumeByMidiCCNumberValue", 1.0f, false, -1},
    {"NoteOnCount", 0.0f, false, -1},
    {"TimeStamp", 0.0f, false, -1},
};

constexpr std::size_t kReservedXModOutput = static_cast<std::size_t>(cMidiXModBlock::kReservedOutput);
// A MIDI data byte ends at 127, so 255 cannot be mistaken for a received fine byte. sSource starts
// with the same value.
constexpr uint8_t kNoFine = 255;

} // namespace

cMidiXModBlock::cMidiXModBlock(const cConstructInfo& iInfo) : abcMidiFilter(iInfo), fStore(iInfo.fModel)
{
    static_assert(sizeof(kXModKeys) / sizeof(kXModKeys[0]) == kKeyCount, "one entry per key");
    fOutputEvents.reserve(kReservedXModOutput);
    if (!fStore)
        return;
    for (int k = 0; k < kKeyCount; ++k)
        fIds[static_cast<std::size_t>(k)] = findOrCreateKey(*fStore, kXModKeys[k].fName, kXModKeys[k].fDefault,
                                                           kXModKeys[k].fWithAudioToGui);
    // Listening starts once every id is known: objectChanged compares against several ids and,
    // even for a pedal, reads kTimeStamp, the last key of the table.
    for (int k = 0; k < kKeyCount; ++k)
        if (kXModKeys[k].fListenUserId >= 0)
            listenToModel(fIds[static_cast<std::size_t>(k)], kXModKeys[k].fListenUserId, this);
}

void cMidiXModBlock::prepare(float iSampleRate)
{
    abcMidiFilter::prepare(iSampleRate);
    // emit does not grow the vector, so the room for a full input plus three pedal events has to
    // be there after the base class has prepared.
    if (fOutputEvents.capacity() < kReservedXModOutput)
        fOutputEvents.reserve(kReservedXModOutput);
}

void cMidiXModBlock::emit(const PlugWrap::cMidiEvent& iEvent)
{
    appendWithinReserve(fOutputEvents, iEvent, fDroppedEvents);
}

void cMidiXModBlock::objectChanged(int32_t iObjectId, int32_t iUserId)
{
    if (!fStore)
        return;
    // The pedal's value is not taken over here. The block only asks to be woken, and
    // sendPedalsSetElsewhere later compares the key with the member.
    if (iUserId == 0)
    {
        wake(0, toIntSaturated(read(kTimeStamp)));
        return;
    }
    const float value = fStore->getFloat(iObjectId);
    // The ends are kept out because shapeVelocity would divide 0 by 0 there: a curve of 1 at
    // velocity 1, a curve of 0 at velocity 127.
    if (iObjectId == fIds[kResponse])
        fCurve = std::clamp(value, 0.001f, 0.999f);
    else if (iObjectId == fIds[kResponseMin])
        fMinimum = value;
    else if (iObjectId == fIds[kResponseMax])
        fMaximum = value;
    else if (iObjectId == fIds[kRangeCC])
        fRangeCC = toIntSaturated(value);
    else if (iObjectId == fIds[kRangeCCEnable])
        fRangeEnabled = value != 0.0f;
    else if (iObjectId == fIds[kVolumeCC])
        fVolumeCC = toIntSaturated(value);
    else if (iObjectId == fIds[kVolumeCCEnable])
    {
        fVolumeEnabled = value != 0.0f;
        // Without this the last controller value would go on scaling the volume after the feature
        // is switched off.
        if (!fVolumeEnabled)
            write(kVolumeValue, 1.0f);
    }
    else
        PEVREL_THROW(std::runtime_error(kUnexpectedChange));
}

int cMidiXModBlock::shapeVelocity(int iVelocity) const
{
    // Velocity 1..127 becomes r in 0..1, and the curve setting is the output at r = 0.5. With the
    // default limits, velocity 64 (r = 0.5) stays 64 at a curve of 0.5, while a curve of 0.75
    // gives s = 0.75 and 1 + int(94.5) = 95.
    const double r = (iVelocity - 1) / 126.0;
    const double c = fCurve;
    double s = r * c / ((2.0 * c - 1.0) * r + 1.0 - c) * (fMaximum - fMinimum) + fMinimum;
    if (fRangeEnabled)
    {
        // A range value of 0.5 leaves s as it is, 0 pulls it to 0 and 1 pushes it to 1. For s =
        // 0.5 and u = 0.75 the result is 1 - 2 * 0.5 * 0.25 = 0.75.
        const double u = fRangeValue;
        s = u > 0.5 ? 1.0 - 2.0 * (1.0 - s) * (1.0 - u) : 2.0 * s * u;
    }
    // Limits outside 0..1 would leave 1..127: the curve's value is clamped.
    s = std::isnan(s) ? 0.0 : std::clamp(s, 0.0, 1.0);
    // Starting at 1 matters: a note-on with velocity 0 would be taken as a note-off.
    return 1 + static_cast<int>(126.0 * s);
}

void cMidiXModBlock::processMidi(int iOutputPortId, cMidiEventBatch& ioBatch)
{
    if (ioBatch.fTick == fLastProcessedTick)
    {
        // Running the same events again would send them twice and advance MidiEventLed twice.
        ioBatch.fCount = 0;
        ioBatch.fEvents = nullptr;
        return;
    }
    fLastProcessedTick = ioBatch.fTick;
    abcMidiFilter::processMidi(iOutputPortId, ioBatch);
}

void cMidiXModBlock::sendPedalsSetElsewhere()
{
    const struct
    {
        eKey fKey;
        bool* fState;
        uint8_t fController;
    } kPedals[] = {{kSustainDown, &fSustain, 64}, {kSoftDown, &fSoft, 67}, {kSostenutoDown, &fSostenuto, 66}};
    for (const auto& pedal : kPedals)
    {
        // controller() sets key and member together, so a pedal moved by MIDI compares equal here
        // and is not sent a second time.
        const bool down = read(pedal.fKey) > 0.5f;
        if (down == *pedal.fState)
            continue;
        *pedal.fState = down;
        // 176 is 0xB0, a control change on the first channel.
        emit({0, 176, pedal.fController, static_cast<uint8_t>(down ? 127 : 0), 0});
    }
}

void cMidiXModBlock::readEnables()
{
    const struct
    {
        eKey fKey;
        sSource* fSource;
    } kEnables[] = {{kModEnable, &fModWheel}, {kAftertouchEnable, &fAftertouch}, {kCCEnable, &fController}};
    for (const auto& entry : kEnables)
    {
        const bool enabled = read(entry.fKey) > 0.5f;
        // The sum adds all three values without looking at fEnabled, so a source that is switched
        // off must fall back to 0. The reset also forgets the fine byte.
        if (enabled == entry.fSource->fEnabled)
            continue;
        *entry.fSource = sSource();
        entry.fSource->fEnabled = enabled;
        fSumChanged = true;
    }
    fLearning = read(kCCLearn) > 0.5f;
    fLearnedThisBatch = false;
    if (fController.fEnabled)
    {
        const int cc = toIntSaturated(read(kCCNumber));
        if (cc != fControllerNumber)
        {
            // The old value belongs to another controller, so the source starts at 0 until the new
            // one moves. A number learned in one batch is adopted here in the next.
            fControllerNumber = cc;
            fController.fValue = 0.0f;
            fController.fFine = kNoFine;
            fSumChanged = true;
        }
    }
}

// Without a fine byte 127 is full scale; with one the value has 14 bits, and 127 * 128 + 127 =
// 16383 gives 1. A fine byte is only stored when it arrives and takes effect with the next coarse
// value.
void cMidiXModBlock::setFromController(sSource& ioSource, int iValue)
{
    ioSource.fValue = ioSource.fFine == kNoFine ? static_cast<float>(iValue) / 127.0f
                                                : static_cast<float>(iValue * 128 + ioSource.fFine) / 16383.0f;
}

void cMidiXModBlock::noteOn(const PlugWrap::cMidiEvent& iEvent)
{
    if (iEvent.fData1 < kNotes)
    {
        // A repeated note-on for a held key must not count twice, as a single note-off takes it
        // out again.
        if (!fHeld[iEvent.fData1])
        {
            ++fHeldCount;
            write(kNoteOnCount, static_cast<float>(fHeldCount));
        }
        fHeld[iEvent.fData1] = true;
        // The key is down again, so lifting the pedal must not release it.
        fHeldBySustain[iEvent.fData1] = false;
    }
    PlugWrap::cMidiEvent shaped = iEvent;
    shaped.fData2 = static_cast<uint8_t>(shapeVelocity(iEvent.fData2));
    emit(shaped);
    fLastNoteOn = iEvent.fData1;
}

void cMidiXModBlock::noteOff(const PlugWrap::cMidiEvent& iEvent)
{
    if (iEvent.fData1 < kNotes && fHeld[iEvent.fData1])
    {
        // Under the pedal the note stays in fHeldCount until releaseSustainedNotes. The note-off
        // event itself is still emitted below.
        if (fSustain)
            fHeldBySustain[iEvent.fData1] = true;
        else
        {
            fHeldCount = std::max(0, fHeldCount - 1);
            write(kNoteOnCount, static_cast<float>(fHeldCount));
            fHeld[iEvent.fData1] = false;
            fHeldBySustain[iEvent.fData1] = false;
        }
    }
    emit(iEvent);
}

// Drops only notes whose key is already up. With 60 and 64 played under the pedal and 60 let go,
// lifting the pedal leaves a count of 1.
void cMidiXModBlock::releaseSustainedNotes()
{
    int released = 0;
    for (int n = 0; n < kNotes; ++n)
        if (fHeldBySustain[static_cast<std::size_t>(n)])
        {
            fHeldBySustain[static_cast<std::size_t>(n)] = false;
            fHeld[static_cast<std::size_t>(n)] = false;
            ++released;
        }
    fHeldCount = std::max(0, fHeldCount - released);
    write(kNoteOnCount, static_cast<float>(fHeldCount));
}

void cMidiXModBlock::resetControllers()
{
    fModWheel.fValue = 0.0f;
    fAftertouch.fValue = 0.0f;
    const int cc = fControllerNumber;
    // The assignments set fEnabled to true, so they may run only for a source that is enabled. A
    // controller outside these numbers, such as 7, keeps its value and its share of the sum.
    if (fController.fEnabled)
    {
        if (cc == 1 || cc == 11 || (cc >= 64 && cc <= 67))
            fController = {true, 0.0f, kNoFine};
        else if (cc >= 98 && cc <= 101)
            fController = {true, 1.0f, kNoFine};
    }
    write(kPitchBend, 0.5f);
    fSustain = fSoft = fSostenuto = false;
    write(kSustainDown, 0.0f);
    write(kSoftDown, 0.0f);
    write(kSostenutoDown, 0.0f);
    fSumChanged = true;
}

// The roles below are tested independently, so one controller may drive modulation, volume and
// velocity range at once. The event is emitted whatever it matched.
void cMidiXModBlock::controller(const PlugWrap::cMidiEvent& iEvent)
{
    const int number = iEvent.fData1;
    const int value = iEvent.fData2;
    if (fModWheel.fEnabled)
    {
        if (number == 1)
        {
            setFromController(fModWheel, value);
            fSumChanged = true;
        }
        else if (number == 33)
            fModWheel.fFine = iEvent.fData2;
    }
    // After a learn fControllerNumber is still the old number until readEnables runs again, so the
    // rest of the batch is ignored for this source.
    if (fController.fEnabled && !fLearnedThisBatch)
    {
        if (number == fControllerNumber)
        {
            setFromController(fController, value);
            fSumChanged = true;
        }
        else if (fControllerNumber <= 31 && number == fControllerNumber + 32)
            fController.fFine = iEvent.fData2;
    }
    // 32..63 carry the fine bytes of 0..31. Skipping them lets a wheel that sends 1 and 33 be
    // learned as 1.
    if (fLearning && (number < 32 || number > 63))
    {
        write(kCCNumber, static_cast<float>(number));
        write(kCCLearn, 0.0f);
        fLearning = false;
        fLearnedThisBatch = true;
    }
    if (fVolumeEnabled && number == fVolumeCC)
    {
        // Squared for a softer lower range: a value of 64 gives 0.504 and is written as about
        // 0.254.
        const float v = static_cast<float>(value) / 127.0f;
        write(kVolumeValue, v * v);
    }
    if (fRangeEnabled && number == fRangeCC)
        fRangeValue = static_cast<float>(value) / 127.0f;
    switch (number)
    {
    case 64:
    {
        const bool wasDown = fSustain;
        fSustain = value >= 64;
        write(kSustainDown, fSustain ? 1.0f : 0.0f);
        // Only the change from down to up releases notes; a repeated pedal-up does nothing more.
        if (wasDown && !fSustain)
            releaseSustainedNotes();
        break;
    }
    case 66:
        fSostenuto = value >= 64;
        write(kSostenutoDown, fSostenuto ? 1.0f : 0.0f);
        break;
    case 67:
        fSoft = value >= 64;
        write(kSoftDown, fSoft ? 1.0f : 0.0f);
        break;
    case 120:
    case 123:
        // With the pedal down, 123 leaves the notes to be released by the pedal. 120 clears them
        // at once in either case.
        if (fSustain && number == 123)
        {
            for (int n = 0; n < kNotes; ++n)
                if (fHeld[static_cast<std::size_t>(n)])
                    fHeldBySustain[static_cast<std::size_t>(n)] = true;
        }
        else
        {
            fHeld.fill(false);
            fHeldBySustain.fill(false);
            fHeldCount = 0;
            write(kNoteOnCount, 0.0f);
        }
        break;
    case 121:
        resetControllers();
        break;
    default:
        break;
    }
    emit(iEvent);
}

void cMidiXModBlock::processMidiFilter(cMidiEventBatch& iInput)
{
    if (!fStore)
        return;
    // Advances once per batch with events, however many there are, and returns to 0 after 9998.
    // Pedal keys are compared only in a batch without events.
    if (iInput.fCount > 0)
        write(kEventLed, static_cast<float>((toIntSaturated(read(kEventLed)) + 1) % 9999));
    else
        sendPedalsSetElsewhere();
    readEnables();
    // -1 marks that no note-on has come yet; if none does, the previous note is put back at the
    // end and the key is not written.
    const int lastNoteBefore = fLastNoteOn;
    fLastNoteOn = -1;
    for (int32_t i = 0; i < iInput.fCount; ++i)
    {
        const PlugWrap::cMidiEvent& event = iInput.fEvents[i];
        // Masking off the low four bits treats all channels alike.
        switch (event.fStatus & 0xF0)
        {
        case 0x90:
            if (event.fData2 != 0)
                noteOn(event);
            else
                noteOff(event);
            break;
        case 0x80:
            noteOff(event);
            break;
        case 0xB0:
            controller(event);
            break;
        case 0xD0:
            if (fAftertouch.fEnabled)
            {
                fAftertouch.fValue = static_cast<float>(event.fData1) / 127.0f;
                fSumChanged = true;
            }
            emit(event);
            break;
        case 0xE0:
        {
            // The centre, 64 * 128 = 8192, gives exactly 0.5. The top value is raised by one so
            // that a full bend reaches 1.
            int bend = event.fData2 * 128 + event.fData1;
            if (bend == 16383)
                bend = 16384;
            write(kPitchBend, static_cast<float>(bend) / 16384.0f);
            emit(event);
            break;
        }
        default:
            emit(event);
            break;
        }
    }
    if (fSumChanged)
    {
        // The sources add up but stop at 1: 0.8 and 0.5 give 1.
        fLastSum = std::min(1.0f, fModWheel.fValue + fAftertouch.fValue + fController.fValue);
        write(kXMod, fLastSum);
        fSumChanged = false;
    }
    if (fLastNoteOn >= 0)
        write(kLastNoteOn, static_cast<float>(fLastNoteOn));
    else
        fLastNoteOn = lastNoteBefore;
}

std::shared_ptr<iBlock> createMidiXModBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cMidiXModBlock>("Block::createMidiXModBlock", iInfo);
}

} // namespace Block
