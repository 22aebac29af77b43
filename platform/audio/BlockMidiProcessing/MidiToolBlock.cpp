/*
 * Runs each batch through a chain: parameter changes first, then per event the channel, note and
 * range blocks, the key-switch conversion, note pairing and controller mapping, and last a pass
 * over the whole output for channel remapping and feedback. Parameter values live in fValues,
 * filled by describeParameter, while parameterChanged reacts to a change by ending notes or
 * refreshing derived state. fixNotes and releaseHeldNotes share fNotes and fSustain, which are
 * kept by incoming channel and transposed pitch. The remapping therefore has to stay behind them.
 */
#include "BlockMidiProcessing/MidiToolBlock.h"

#include <algorithm>
#include <cstdio>

#include "BlockMidiProcessing/MidiOutput.h"
#include "BlockMidiProcessing/MidiValues.h"
#include "BlockSystem/BlockFactory.h"

namespace Block {

namespace {

struct sParameterInfo
{
    const char* fName;
    int fKind;
    float fDefault;
};

constexpr int kBool = abcModelSyncedParameters::kKindBool;
constexpr int kFloat = abcModelSyncedParameters::kKindFloat;

// The rows must stand in the order of eParameter, since the constructor and describeParameter use
// the parameter number as index.
const sParameterInfo kToolParameters[cMidiToolBlock::kChannelMatrixFirst] = {
    {"BlockAll", kBool, 0.0f},          {"BlockNotes", kBool, 0.0f},
    {"BlockOutsideNNRangeBegin", kFloat, 0.0f}, {"BlockOutsideNNRangeEnd", kFloat, 127.0f},
    {"Reset", kBool, 0.0f},             {"FixNoteOnNoteOff", kBool, 1.0f},
    {"Transpose", kFloat, 0.0f},        {"ChannelBlockMask", kFloat, 0.0f},
    {"CCNumberToParam", kFloat, -1.0f}, {"ParamOutput", kFloat, 0.0f},
    {"ParamRef", kFloat, -1.0f},        {"KeySwitchMode", kBool, 0.0f},
};

const char* const kMatrixNames[cMidiToolBlock::kChannels] = {
    "ChannelMatrix01", "ChannelMatrix02", "ChannelMatrix03", "ChannelMatrix04", "ChannelMatrix05", "ChannelMatrix06",
    "ChannelMatrix07", "ChannelMatrix08", "ChannelMatrix09", "ChannelMatrix10", "ChannelMatrix11", "ChannelMatrix12",
    "ChannelMatrix13", "ChannelMatrix14", "ChannelMatrix15", "ChannelMatrix16"};

constexpr std::size_t kReservedToolOutput = static_cast<std::size_t>(cMidiToolBlock::kReservedOutput);
// Controller numbers end at 127, so 128 is free to stand for pitch bend in "CCNumberToParam".
constexpr int kPitchBendNumber = 128;

bool contains(const std::string& iText, const char* iWord)
{
    // This is a plain substring search: the word counts wherever it stands in the arguments.
    return iText.find(iWord) != std::string::npos;
}

/// The value a reset-all-controllers gives the mapped controller, or -1 when
/// the reset leaves it alone.
int resetValueOf(int iMapped)
{
    if (iMapped == 1 || iMapped == 11 || (iMapped >= 64 && iMapped <= 67) || iMapped == kPitchBendNumber)
        return 0;
    // Controllers 98 to 101 select a registered or non-registered parameter, and 127 is the value
    // that selects none.
    if (iMapped >= 98 && iMapped <= 101)
        return 127;
    return -1;
}

} // namespace

cMidiToolBlock::cMidiToolBlock(const cConstructInfo& iInfo)
    : abcMidiFilter(iInfo), abcModelSyncedParameters(iInfo.fModel, iInfo.fParamPrefix, kParameterCount),
      fStore(iInfo.fModel), fNotes(static_cast<std::size_t>(kChannels * kNotes))
{
    for (int c = 0; c < kChannels; ++c)
    {
        // Channels count from 0 here but from 1 in the matrix parameters, so entry 0 starts with
        // the value 1.
        fChannelMap[static_cast<std::size_t>(c)] = c;
        fValues[static_cast<std::size_t>(kChannelMatrixFirst + c)] = static_cast<float>(c + 1);
    }
    // The defaults are written before bindParameters, so that they cannot overwrite a value which
    // arrives during binding.
    for (int p = 0; p < kChannelMatrixFirst; ++p)
        fValues[static_cast<std::size_t>(p)] = kToolParameters[p].fDefault;
    fOutputEvents.reserve(kReservedToolOutput);
    bindParameters(iInfo.fInSet, iInfo.fInState);

    const std::string& prefix = iInfo.fParamPrefix;
    const bool fullFeedback = contains(iInfo.fArguments, "hasFullFeedback");
    if (fStore && (fullFeedback || contains(iInfo.fArguments, "hasKeyFeedback")))
    {
        // Ids are laid out by note first: note 60 on channel 2 is entry 60 * 16 + 2 = 962.
        // remapAndFeedBack must use the same formula, and takes an empty list as feedback being
        // off.
        fKeyFeedbackIds.resize(static_cast<std::size_t>(kNotes * kChannels));
        char name[64];
        for (int n = 0; n < kNotes; ++n)
            for (int c = 0; c < kChannels; ++c)
            {
                std::snprintf(name, sizeof(name), "%sKeyFeedback%03dc%02d", prefix.c_str(), n, c);
                fKeyFeedbackIds[static_cast<std::size_t>(n * kChannels + c)] = findOrCreateKey(*fStore, name, 0.0f, true);
            }
    }
    if (fStore && fullFeedback)
    {
        fLastStatusId = findOrCreateKey(*fStore, prefix + "LastStatus", 0.0f, true);
        fLastData1Id = findOrCreateKey(*fStore, prefix + "LastData1", 0.0f, true);
        fLastData2Id = findOrCreateKey(*fStore, prefix + "LastData2", 0.0f, true);
    }
    updateChannelMap();
    // The derived state and the remembered values start from the bound parameters, so a switch
    // that is on from the beginning does not look newly switched on later.
    fLastTranspose = integer(kTranspose);
    fBlockAllWasOn = flag(kBlockAll);
    fBlockNotesWasOn = flag(kBlockNotes);
    checkParamRef();
    // From here on parameterChanged acts; until now it returned at once, as the state it compares
    // with was not ready.
    fConstructing = false;
}

void cMidiToolBlock::prepare(float iSampleRate)
{
    abcMidiFilter::prepare(iSampleRate);
    if (fOutputEvents.capacity() < kReservedToolOutput)
        fOutputEvents.reserve(kReservedToolOutput);
}

int cMidiToolBlock::integer(int iParameter) const
{
    return toIntSaturated(fValues[static_cast<std::size_t>(iParameter)]);
}

void cMidiToolBlock::emit(const PlugWrap::cMidiEvent& iEvent)
{
    appendWithinReserve(fOutputEvents, iEvent, fDroppedEvents);
}

// Serves two purposes: it fills whichever outputs are not null, and it stores the value in fValues
// when iValue is given. Indexes from kChannelMatrixFirst on are worked out instead of read from
// the table: the third matrix entry is named "ChannelMatrix03" and has the default 3.
void cMidiToolBlock::describeParameter(int iIndex, std::string* oName, void*, const void* iValue, int* oKind,
                                       float* oDefault)
{
    if (iIndex < 0 || iIndex >= kParameterCount)
        return;
    const bool matrix = iIndex >= kChannelMatrixFirst;
    const int kind = matrix ? kFloat : kToolParameters[iIndex].fKind;
    if (oName)
        *oName = matrix ? kMatrixNames[iIndex - kChannelMatrixFirst] : kToolParameters[iIndex].fName;
    if (oKind)
        *oKind = kind;
    if (oDefault)
        *oDefault = matrix ? static_cast<float>(iIndex - kChannelMatrixFirst + 1) : kToolParameters[iIndex].fDefault;
    if (!iValue)
        return;
    // iValue points to a bool or a float depending on the kind, so the kind must be settled before
    // it is read. Bools are stored as 1 or 0, which is what flag tests.
    fValues[static_cast<std::size_t>(iIndex)] =
        kind == kBool ? (*static_cast<const bool*>(iValue) ? 1.0f : 0.0f) : *static_cast<const float*>(iValue);
}

void cMidiToolBlock::checkParamRef()
{
    const int32_t id = integer(kParamRef);
    // The target is cleared first, so an id that fails the checks switches the writing off instead
    // of leaving the previous object in use.
    fParamRefTarget = -1;
    if (fStore && id >= 0 && id < fStore->getObjectCount() && fStore->getType(id) == Model::kTypeFloat)
        fParamRefTarget = id;
}

void cMidiToolBlock::parameterChanged(int iUserId, int, int32_t)
{
    if (fConstructing)
        return;
    if (iUserId >= kChannelMatrixFirst)
    {
        releaseHeldNotes(-1, false);
        updateChannelMap();
        return;
    }
    switch (iUserId)
    {
    case kTranspose:
        // Sounding notes are filed under their shifted pitch, so they are ended before the shift
        // changes. Going from 0 to 12 with key 60 down, its later note-off would look for 72 and
        // leave 60 sounding. A change that gives the same integer cuts nothing.
        if (integer(kTranspose) != fLastTranspose)
        {
            releaseHeldNotes(-1, false);
            fLastTranspose = integer(kTranspose);
        }
        return;
    case kParamRef:
        checkParamRef();
        return;
    case kBlockAll:
    case kBlockNotes:
    case kReset:
    {
        // Only the step from off to on counts for the two block switches; being told the same
        // value again does not release anything.
        const bool switchedOn = (iUserId == kBlockAll && flag(kBlockAll) && !fBlockAllWasOn) ||
                                (iUserId == kBlockNotes && flag(kBlockNotes) && !fBlockNotesWasOn);
        fBlockAllWasOn = flag(kBlockAll);
        fBlockNotesWasOn = flag(kBlockNotes);
        // Notes are recorded as sounding only by fixNotes, so the release depends on the same
        // switch.
        if (flag(kFixNoteOnNoteOff) && (switchedOn || flag(kReset)))
            releaseHeldNotes(-1, false);
        // "Reset" works as a push button: the model value goes back to 0 once it has been acted
        // on, ready for the next press.
        if (iUserId == kReset && flag(kReset) && fStore)
            fStore->setFloat(getIds()[kReset], 0.0f);
        return;
    }
    default:
        return;
    }
}

void cMidiToolBlock::updateChannelMap()
{
    fIdentityMap = true;
    for (int c = 0; c < kChannels; ++c)
    {
        // A matrix value of 3 maps to channel 2. Values such as 0 or 17 leave the range and fall
        // back to channel 0, so the map can be used as an index and as status bits without another
        // check.
        int target = integer(kChannelMatrixFirst + c) - 1;
        if (target < 0 || target >= kChannels)
            target = 0;
        fChannelMap[static_cast<std::size_t>(c)] = target;
        // A single entry that differs clears the flag for the rest of the loop; it lets
        // remapAndFeedBack skip its pass.
        fIdentityMap = fIdentityMap && target == c;
    }
}

void cMidiToolBlock::releaseHeldNotes(int iChannel, bool iOnlyHeldBack)
{
    // A negative channel spans all 16, and one above 15 is limited to the last, so the loops stay
    // inside fNotes and fSustain.
    const int first = iChannel < 0 ? 0 : std::min(iChannel, kChannels - 1);
    const int last = iChannel < 0 ? kChannels - 1 : first;
    for (int c = first; c <= last; ++c)
    {
        for (int n = 0; n < kNotes; ++n)
        {
            sNoteState& state = note(c, n);
            if (!state.fSounding || (iOnlyHeldBack && !state.fHeldBack))
                continue;
            emit({0, static_cast<uint8_t>(0x80 + c), static_cast<uint8_t>(n), 64, 0});
            // Clearing the state along with the note-off keeps a second call from ending the same
            // note again.
            state = sNoteState();
        }
        // The pedal-up follows the channel's note-offs. Calls for held-back notes skip it, since
        // there the caller has already updated the pedal state.
        if (!iOnlyHeldBack && fSustain[static_cast<std::size_t>(c)])
        {
            emit({0, static_cast<uint8_t>(0xB0 + c), 64, 0, 0});
            fSustain[static_cast<std::size_t>(c)] = false;
        }
    }
}

// Expects note-ons of velocity 0 to be note-offs already, as processMidiFilter arranges. It
// rewrites the pitch in ioEvent and tracks each note as silent, sounding, or sounding but held
// back; a held-back release is swallowed and made anew by releaseHeldNotes.
bool cMidiToolBlock::fixNotes(PlugWrap::cMidiEvent& ioEvent, int iChannel)
{
    const int kind = ioEvent.fStatus & 0xF0;
    bool& sustain = fSustain[static_cast<std::size_t>(iChannel)];
    if ((kind == 0x90 || kind == 0x80) && ioEvent.fData1 < kNotes)
    {
        // The result is limited to the MIDI range: key 120 shifted by 12 gives 127, not 132.
        // Note-on and note-off get the same shift, so they meet at the same state.
        const int shifted = std::clamp(static_cast<int>(ioEvent.fData1) + fLastTranspose, 0, kNotes - 1);
        ioEvent.fData1 = static_cast<uint8_t>(shifted);
        sNoteState& state = note(iChannel, shifted);
        if (kind == 0x90)
        {
            state.fSounding = true;
            // Striking a held-back note again cancels the waiting release, so the pedal-up does
            // not cut the new note.
            state.fHeldBack = false;
            return true;
        }
        // A release with no recorded note-on is passed on, transposed like the rest.
        if (!state.fSounding)
            return true;
        if (sustain)
        {
            // The pedal-up sends it: the note keeps sounding until then.
            state.fHeldBack = true;
            return false;
        }
        state = sNoteState();
        return true;
    }
    if (kind != 0xB0)
        return true;
    switch (ioEvent.fData1)
    {
    // The message itself goes no further: single note-offs replace it, either now or, with the
    // pedal down, when the held-back notes are released. They keep fNotes in step with what was
    // sent.
    case 123:
        if (sustain)
        {
            for (int n = 0; n < kNotes; ++n)
                if (note(iChannel, n).fSounding)
                    note(iChannel, n).fHeldBack = true;
        }
        else
            releaseHeldNotes(iChannel, false);
        return false;
    case 64:
    {
        const bool wasDown = sustain;
        sustain = ioEvent.fData2 >= 64;
        // The waiting note-offs are emitted here, and the pedal event only after the return, so it
        // arrives behind them.
        if (wasDown && !sustain)
            releaseHeldNotes(iChannel, true);
        return true;
    }
    case 120:
    case 121:
        // The pedal counts as up after either message, so the notes waiting for it are ended now.
        // Keys still down keep their state, and their own note-offs pass later.
        sustain = false;
        releaseHeldNotes(iChannel, true);
        return true;
    default:
        return true;
    }
}

void cMidiToolBlock::mapController(const PlugWrap::cMidiEvent& iEvent)
{
    const int mapped = integer(kCCNumberToParam);
    if (mapped < 0 || !fStore)
        return;
    const int kind = iEvent.fStatus & 0xF0;
    // -1 marks an event that sets no value, since 0 is a real controller value. A reset that
    // leaves the mapped controller alone also ends up with -1.
    int value = -1;
    if (kind == 0xB0 && iEvent.fData1 == 121)
        value = resetValueOf(mapped);
    else if (kind == 0xB0 && iEvent.fData1 == mapped)
        value = iEvent.fData2;
    if (value >= 0)
    {
        // Controller values 0 to 127 become 0 to 1: 127 gives exactly 1, and 64 about 0.504.
        const float amount = static_cast<float>(value) / 127.0f;
        if (fParamRefTarget >= 0)
            fStore->setFloat(fParamRefTarget, amount);
        fStore->setFloat(getIds()[kParamOutput], amount);
        return;
    }
    // Data byte 2 holds the upper seven bits: the centre, 64 and 0, gives 8192 / 16384 = 0.5, and
    // the highest position stays just below 1.
    if (kind == 0xE0 && mapped == kPitchBendNumber && fParamRefTarget >= 0)
        fStore->setFloat(fParamRefTarget, static_cast<float>(iEvent.fData2 * 128 + iEvent.fData1) / 16384.0f);
}

void cMidiToolBlock::remapAndFeedBack()
{
    const bool keyFeedback = !fKeyFeedbackIds.empty();
    // Full feedback also fills the key ids, so this exit does not skip the last-message report
    // either.
    if (fIdentityMap && !keyFeedback)
        return;
    // Points into fOutputEvents, which holds only as long as this method adds nothing to it.
    const PlugWrap::cMidiEvent* last = nullptr;
    for (PlugWrap::cMidiEvent& event : fOutputEvents)
    {
        const int channel = fChannelMap[static_cast<std::size_t>(event.fStatus & 0x0F)];
        event.fStatus = static_cast<uint8_t>((event.fStatus & 0xF0) | channel);
        const int kind = event.fStatus & 0xF0;
        if (kind == 0x90 || kind == 0x80)
        {
            // Keys are reported as they leave the block, with transposed pitch and remapped
            // channel. A note-on shows its velocity and a note-off 0.
            if (keyFeedback && event.fData1 < kNotes)
                fStore->setFloat(fKeyFeedbackIds[static_cast<std::size_t>(event.fData1 * kChannels + channel)],
                                 kind == 0x90 ? static_cast<float>(event.fData2) : 0.0f);
        }
        else
            last = &event;
    }
    // Only the last message of the batch that is not a note is written, so a burst of controllers
    // costs three writes.
    if (last && fLastStatusId >= 0)
    {
        fStore->setFloat(fLastStatusId, last->fStatus);
        fStore->setFloat(fLastData1Id, last->fData1);
        fStore->setFloat(fLastData2Id, last->fData2);
    }
}

void cMidiToolBlock::processMidiFilter(cMidiEventBatch& iInput)
{
    // This must come before the "BlockAll" test, or the change that lifts the block would not be
    // picked up here.
    syncParameters();
    if (flag(kBlockAll))
        return;
    const int begin = integer(kRangeBegin);
    const int end = integer(kRangeEnd);
    const bool rangeActive = begin > 0 || end < 127;
    const int blockMask = integer(kChannelBlockMask);
    for (int32_t i = 0; i < iInput.fCount; ++i)
    {
        // A copy is needed, as the status and pitch are changed below while the input stays as it
        // was.
        PlugWrap::cMidiEvent event = iInput.fEvents[i];
        const int channel = event.fStatus & 0x0F;
        // Bit 0 stands for channel 0: a mask of 5 has bits 0 and 2 set and drops channels 0 and 2.
        if ((blockMask >> channel) & 1)
            continue;
        // Velocity 0 is turned into a real note-off first, so the later steps can tell the two
        // apart by status alone.
        if ((event.fStatus & 0xF0) == 0x90 && event.fData2 == 0)
            event.fStatus = static_cast<uint8_t>(0x80 | channel);
        const int kind = event.fStatus & 0xF0;
        const bool isNote = kind == 0x90 || kind == 0x80;
        if (isNote && flag(kBlockNotes))
            continue;
        if (isNote && rangeActive)
        {
            const int n = event.fData1;
            // With begin above end the range wraps: 100 and 20 let 100 to 127 and 0 to 20 through
            // and drop 21 to 99.
            const bool outside = begin <= end ? (n < begin || n > end) : (n > end && n < begin);
            if (outside)
                continue;
        }
        if (flag(kKeySwitchMode))
        {
            // The controller value is the distance from the start of the range: with begin at 36,
            // key 38 sends 2. Note-offs and other messages end here without output, and neither
            // fixNotes nor mapController sees them.
            if (kind == 0x90)
                emit({event.fTime, static_cast<uint8_t>(0xB0 | channel),
                      static_cast<uint8_t>(integer(kCCNumberToParam) & 0xFF),
                      static_cast<uint8_t>((event.fData1 - begin) & 0xFF), 0});
            continue;
        }
        if (flag(kFixNoteOnNoteOff) && !fixNotes(event, channel))
            continue;
        // The mapping only reads the event, so a mapped controller still goes out as well.
        mapController(event);
        emit(event);
    }
    // Runs once after the loop, so notes released by a parameter change in this batch are covered
    // along with the input.
    remapAndFeedBack();
}

std::shared_ptr<iBlock> createMidiToolBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cMidiToolBlock>("Block::createMidiToolBlock", iInfo);
}

} // namespace Block
