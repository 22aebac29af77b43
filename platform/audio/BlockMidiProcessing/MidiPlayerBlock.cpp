#include "BlockMidiProcessing/MidiPlayerBlock.h"

#include <algorithm>
#include <cstdio>

#include "BlockMidiProcessing/MidiValues.h"
#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/DriveManager.h"
#include "LogUtils/KWException.h"
#include "LogUtils/Trace.h"

namespace Block {

namespace {

struct sPlayerParameterInfo
{
    const char* fName;
    int fKind;
    float fDefault;
};

const sPlayerParameterInfo kParameters[cMidiPlayerBlock::kParameterCount] = {
    {"Play", abcModelSyncedParameters::kKindBool, 0.0f},
    {"Synced", abcModelSyncedParameters::kKindBool, 0.0f},
    {"UseHostTempo", abcModelSyncedParameters::kKindBool, 0.0f},
    {"Looped", abcModelSyncedParameters::kKindBool, 1.0f},
    {"Position", abcModelSyncedParameters::kKindFloat, 0.0f},
    {"CurrentSlot", abcModelSyncedParameters::kKindFloat, 1.0f},
    {"TempoBPM", abcModelSyncedParameters::kKindFloat, 120.0f},
    {"LengthPPQ", abcModelSyncedParameters::kKindFloat, 0.0f},
    {"HandlesMidiIn", abcModelSyncedParameters::kKindBool, 0.0f},
};

const char* const kHostKeyNames[] = {"HostTempo",    "HostIsPlaying",       "HostResyncPosition",
                                     "HostPosition", "HostFirstBeatOffset", "TimeStamp"};

constexpr uint8_t kNothingRecorded = 255;
constexpr int kPitchBendEntry = 128;
constexpr int kPressureEntry = 130;

/// Replaces the events from iFirst on with the row's first events, up to
/// iMax in all, in a vector reserved for iMax; returns how many events of the
/// row found no room. A row rewritten meanwhile gives the count that two size
/// queries agree on.
int64_t readEventRow(Model::iStore& ioStore, int32_t iId, std::vector<PlugWrap::cMidiEvent>& ioEvents,
                     std::size_t iFirst, std::size_t iMax)
{
    constexpr int32_t kSize = static_cast<int32_t>(sizeof(PlugWrap::cMidiEvent));
    const std::size_t room = iMax - std::min(iFirst, iMax);
    int32_t size = ioStore.getStringSize(iId);
    std::size_t count = 0;
    for (;;)
    {
        count = static_cast<std::size_t>(size > 0 ? size / kSize : 0);
        ioEvents.resize(iFirst + std::min(count, room));
        const int32_t again = ioStore.getStringSize(iId);
        if (again == size)
            break;
        size = again;
    }
    const std::size_t taken = ioEvents.size() - iFirst;
    if (taken != 0)
    {
        const int32_t copied =
            ioStore.copyString(iId, ioEvents.data() + iFirst, static_cast<int32_t>(taken) * kSize);
        ioEvents.resize(iFirst + static_cast<std::size_t>(copied > 0 ? copied / kSize : 0));
        // Scripts write these rows: an event whose data bytes are not 7-bit
        // is no MIDI message and is not played.
        PlugWrap::dropEventsWithoutMidiData(ioEvents, iFirst);
    }
    return static_cast<int64_t>(count - std::min(count, room));
}

/// Refuses a record without a drive registry before any key is made.
const cConstructInfo& requireDriveRegistry(const cConstructInfo& iInfo)
{
    if (!iInfo.fDriveManager)
        PEVREL_THROW(xKWException("cMidiPlayer needs a drive registry (block " + iInfo.fPath + ")"));
    return iInfo;
}

} // namespace

cMidiPlayerBlock::cMidiPlayerBlock(const cConstructInfo& iInfo)
    : abcMidiFilter(requireDriveRegistry(iInfo)),
      abcModelSyncedParameters(iInfo.fModel, iInfo.fParamPrefix, kParameterCount), fStore(iInfo.fModel)
{
    fHostIds.fill(-1);
    for (auto& channel : fControllers)
        channel.fill(kNothingRecorded);
    fOutputEvents.reserve(kOutputRoom);
    fInjected.reserve(kMaxInjectedEvents);

    bindParameters(iInfo.fInSet, iInfo.fInState);
    makeSlots(iInfo);
    findKeys(iInfo);

    fSequencer.setOwner(this);
    // The played events go straight into the output, as pushEvents would
    // append them, without a call per step.
    fSequencer.setEventSink(&fOutputEvents, &fDroppedEvents);
    fSequencer.readTransport();
    fSequencer.sizeSlots(getSlotCount());
    for (int s = 0; s < getSlotCount(); ++s)
        getSlotData(s, fSequencer.slot(s));
    fSequencer.setCurrentSlot(toIntSaturated(fCurrentSlot - 1.0));

    fInputOff = !fHandlesMidiIn;

    if (iInfo.fArguments == "MidiClock")
    {
        const PlugWrap::cMidiEvent clock{0, 248, 0, 0, 0};
        fStore->setString(fSlots.front().fRowId, reinterpret_cast<const char*>(&clock), sizeof(clock));
        fStore->setFloat(getIds()[kPlay], 1.0f);
    }

    fDriveId = addDrivenBlock(80, 0);
}

cMidiPlayerBlock::~cMidiPlayerBlock()
{
    leaveDrive();
    // The rows' registrations name this object as observer on the handle of
    // the parameter part, which goes first.
    modelListeners().removeAll();
}

void cMidiPlayerBlock::makeSlots(const cConstructInfo& iInfo)
{
    int count = 1;
    const int32_t numSlotsId = fStore->nameToId((iInfo.fParamPrefix + "NumSlots").c_str());
    if (numSlotsId >= 0)
        count = std::max(1, toIntSaturated(fStore->getFloat(numSlotsId)));
    if (count > kMaxSlots)
    {
        tracePrintf("cMidiPlayerBlock %s: NumSlots %d capped to %d", iInfo.fPath.c_str(), count, kMaxSlots);
        count = kMaxSlots;
    }
    fSlots.resize(static_cast<std::size_t>(count));
    char name[32];
    for (int s = 0; s < count; ++s)
    {
        sSlot& slot = fSlots[static_cast<std::size_t>(s)];
        slot.fEvents.reserve(kMaxSlotEvents);
        std::snprintf(name, sizeof(name), "Events_%d", s + 1);
        slot.fRowId = findOrCreateStringKey(*fStore, iInfo.fParamPrefix + name, "");
        listenToModel(slot.fRowId, -1, this, getObserverHandle());
    }
}

void cMidiPlayerBlock::findKeys(const cConstructInfo& iInfo)
{
    const std::string& prefix = iInfo.fParamPrefix;
    fInjectedId = findOrCreateStringKey(*fStore, prefix + "EventsInjected", "");
    listenToModel(fInjectedId, -1, this, getObserverHandle());
    fPpqId = findOrCreateKey(*fStore, prefix + "SequencerPPQ", 1920.0f, false);
    fStore->setFloat(fPpqId, 1920.0f);
    fTimeSignId = findOrCreateStringKey(*fStore, prefix + "TimeSign", "");
    findOrCreateKey(*fStore, prefix + "Position.AudioToGui", 1.0f, false);
    for (int k = 0; k < kHostKeyCount; ++k)
        fHostIds[static_cast<std::size_t>(k)] = fStore->nameToId(kHostKeyNames[k]);
    for (const eHostKey key : {kHostTempo, kHostIsPlaying, kHostResyncPosition})
        if (fHostIds[key] >= 0)
            listenToModel(fHostIds[key], -1, this, getObserverHandle());
}

void cMidiPlayerBlock::prepare(float iSampleRate)
{
    abcMidiFilter::prepare(iSampleRate);
    fSampleRate = iSampleRate;
}

void cMidiPlayerBlock::processMidi(int, cMidiEventBatch& ioBatch)
{
    // The registry's tick has almost always run the batch: a consumer's pull
    // only hands over its events. The other case is a tail call, so this one
    // saves no registers.
    if (ioBatch.fTick != fLastMidiTick)
        return runBatch(ioBatch);
    handOver(ioBatch);
}

void cMidiPlayerBlock::runBatch(cMidiEventBatch& ioBatch)
{
    batch(ioBatch.fTick);
    handOver(ioBatch);
}

// abcMidiFilter's batch, inlined into tick, as processMidiFilter into it: one
// call a batch from the registry.
[[gnu::always_inline]] inline void cMidiPlayerBlock::batch(tTick iTick)
{
    runMidiBatch(iTick, [this](cMidiEventBatch& iInput) __attribute__((always_inline)) {
        cMidiPlayerBlock::processMidiFilter(iInput);
    });
}

void cMidiPlayerBlock::tick(tTick iTick)
{
    // processMidi for our output port, then the wake when we emitted.
    if (iTick != fLastMidiTick)
        batch(iTick);
    // wake(0, iTick) without its two calls while the edge is awake anyway.
    if (!fOutputEvents.empty() && fOutputSlot && !fOutputSlot->fActive)
        wakeOutput(fOutputSlot, iTick);
}

float cMidiPlayerBlock::hostValue(eHostKey iKey) const
{
    return fStore->getFloat(fHostIds[iKey]);
}

void cMidiPlayerBlock::append(const PlugWrap::cMidiEvent& iEvent)
{
    if (fOutputEvents.size() == fOutputEvents.capacity())
    {
        ++fDroppedEvents;
        return;
    }
    fOutputEvents.push_back(iEvent);
}

[[gnu::always_inline]] inline void cMidiPlayerBlock::processMidiFilter(cMidiEventBatch& iInput)
{
    ++fBatchCounter;
    for (int32_t i = 0; i < iInput.fCount; ++i)
    {
        const PlugWrap::cMidiEvent& event = iInput.fEvents[i];
        auto& channel = fControllers[event.fStatus & 0x0F];
        switch (event.fStatus & 0xF0)
        {
        case 0xB0:
            if (event.fData1 < 128)
                channel[event.fData1] = event.fData2;
            break;
        case 0xE0:
            channel[kPitchBendEntry] = event.fData1;
            channel[kPitchBendEntry + 1] = event.fData2;
            break;
        case 0xD0:
            channel[kPressureEntry] = event.fData1;
            break;
        default:
            break;
        }
        append(event);
    }

    // syncParameters, without a call while nothing is queued.
    if (fOwnHandle && fOwnHandle->mayHaveQueued())
        fModel->sendNotifications(fOwnHandle);
    if (!fTransportClean)
    {
        fSequencer.readTransport();
        fTransportClean = true;
    }
    if (!fSlotsClean)
    {
        for (int s = 0; s < getSlotCount(); ++s)
            getSlotData(s, fSequencer.slot(s));
        fSequencer.setCurrentSlot(toIntSaturated(fCurrentSlot - 1.0));
        fSlotsClean = true;
    }
    if (fBatchCounter % kHostReadInterval == 0 || !fHostTransportValid)
        readHostTransport();

    for (PlugWrap::cMidiEvent event : fInjected)
    {
        event.fTime = std::clamp(event.fTime, -1, kBatchFrames - 1);
        append(event);
    }
    fInjected.clear();

    // The sequencer's drive, its transport handed to us by a direct call.
    if (fSequencer.driveBatch(kBatchFrames, fSampleRate))
        cMidiPlayerBlock::setTransportState(fSequencer.getTransport());
}

void cMidiPlayerBlock::readHostTransport()
{
    fSequencer.UpdateHostTransport(hostValue(kHostTempo), hostValue(kHostIsPlaying) != 0.0f,
                                   toIntSaturated(hostValue(kHostPosition)),
                                   toIntSaturated(hostValue(kHostFirstBeatOffset)));
    fHostTransportValid = true;
}

void cMidiPlayerBlock::getTransportState(sTransportState& oState)
{
    oState.fPlay = fPlay;
    oState.fSynced = fSynced;
    oState.fUseHostTempo = fUseHostTempo;
    oState.fLooped = fLooped;
    oState.fPositionChanged = true;
    oState.fPosition = toIntSaturated(fPosition);
}

void cMidiPlayerBlock::getSlotData(int iSlot, sSlotRecord& oRecord)
{
    sSlot& slot = fSlots[static_cast<std::size_t>(iSlot)];
    if (!slot.fLoaded)
    {
        fDroppedEvents += readEventRow(*fStore, slot.fRowId, slot.fEvents, 0, kMaxSlotEvents);
        slot.fLoaded = true;
    }
    oRecord.fTempo = fTempoBPM;
    oRecord.fLength = toIntSaturated(fLengthPPQ);
    oRecord.fEventCount = static_cast<int32_t>(slot.fEvents.size());
    oRecord.fEvents = slot.fEvents.empty() ? nullptr : slot.fEvents.data();
}

// Inlined into the batch, which calls it every time the sequencer plays.
[[gnu::always_inline]] inline void cMidiPlayerBlock::setTransportState(const sTransportState& iState)
{
    const std::vector<int32_t>& ids = getIds();
    // A flag is written only when it may differ from the model: the store
    // ignores an unchanged value anyway, and a write costs more than this.
    // The flags are read one by one: the sequencer has just stored them as
    // single bytes, and a wider load of them waits for those stores.
    const uint32_t flags = static_cast<uint32_t>(iState.fPlay) << (8 * kPlay) |
                           static_cast<uint32_t>(iState.fSynced) << (8 * kSynced) |
                           static_cast<uint32_t>(iState.fUseHostTempo) << (8 * kUseHostTempo) |
                           static_cast<uint32_t>(iState.fLooped) << (8 * kLooped);
    bool echoed = false;
    if (flags != fFlagsWritten)
        for (const int key : {kPlay, kSynced, kUseHostTempo, kLooped})
        {
            const uint32_t shift = 8 * static_cast<uint32_t>(key);
            const uint32_t value = flags >> shift & 0xFF;
            if (value == (fFlagsWritten >> shift & 0xFF))
                continue;
            fFlagsWritten = (fFlagsWritten & ~(0xFFu << shift)) | value << shift;
            fStore->setFloat(ids[static_cast<std::size_t>(key)], value != 0 ? 1.0f : 0.0f);
            echoed = true;
        }
    // The position changes every batch: our own registration is not told
    // (no trip through our queue), and we take the value here as its
    // delivery would have. A seek written meanwhile still arrives.
    const float position = static_cast<float>(iState.fPosition);
    fPosition = position; // before the call, which would otherwise keep the value on the stack
    fStore->setFloatFrom(ids[kPosition], position, fOwnHandle); // by reference: a copy costs two atomic steps
    // Only a flag written with setFloat comes back through our queue.
    fTransportClean = echoed ? !takeBackOwnWrites(iState) : true;
}

bool cMidiPlayerBlock::takeBackOwnWrites(const sTransportState& iWritten)
{
    // What the queue brings now is our own writes, and whatever another
    // writer (a script, the editor) wrote since the batch took its changes.
    // Ours leave the transport clean; another value must reach the sequencer
    // at the next batch, or the next write here would put ours back over it.
    fTakingBack = &iWritten;
    fForeignTransport = false;
    syncParameters();
    fTakingBack = nullptr;
    return fForeignTransport;
}

void cMidiPlayerBlock::pushEvent(const PlugWrap::cMidiEvent& iEvent)
{
    append(iEvent);
}

void cMidiPlayerBlock::pushEvents(const PlugWrap::cMidiEvent* iEvents, int32_t iCount, int32_t iTime)
{
    fDroppedEvents += appendEventsAt(fOutputEvents, iEvents, iCount, iTime);
}

void cMidiPlayerBlock::objectChanged(int32_t iObjectId, int32_t iUserId)
{
    if (iUserId != -1)
    {
        abcModelSyncedParameters::objectChanged(iObjectId, iUserId);
        return;
    }
    for (sSlot& slot : fSlots)
        if (slot.fRowId == iObjectId)
        {
            slot.fLoaded = false;
            fSlotsClean = false;
            return;
        }
    if (iObjectId == fInjectedId)
    {
        if (fStore->getStringSize(iObjectId) == 0)
            return;
        // Appends: a second write before the next batch adds to the first.
        fDroppedEvents += readEventRow(*fStore, iObjectId, fInjected, fInjected.size(), kMaxInjectedEvents);
        fStore->setString(iObjectId, "", 0);
        return;
    }
    if (iObjectId == fHostIds[kHostIsPlaying] || iObjectId == fHostIds[kHostTempo])
        fHostTransportValid = false;
}

void cMidiPlayerBlock::parameterChanged(int iUserId, int, int32_t)
{
    // Whoever wrote it, the model may now hold another value than ours.
    if (iUserId >= kPlay && iUserId < kTransportKeyCount)
    {
        if (iUserId != kPosition)
            fFlagsWritten |= kUnknownFlag << (8 * iUserId);
        if (fTakingBack && !holdsWrittenValue(iUserId, *fTakingBack))
            fForeignTransport = true;
    }
    if (iUserId == kPlay)
        sendControllerResets(fPlay);
    if (iUserId >= kPlay && iUserId <= kPosition)
        fTransportClean = false;
    else if (iUserId >= kCurrentSlot && iUserId <= kHandlesMidiIn)
        fSlotsClean = false;
}

bool cMidiPlayerBlock::holdsWrittenValue(int iUserId, const sTransportState& iWritten) const
{
    switch (iUserId)
    {
    case kPlay:
        return fPlay == iWritten.fPlay;
    case kSynced:
        return fSynced == iWritten.fSynced;
    case kUseHostTempo:
        return fUseHostTempo == iWritten.fUseHostTempo;
    case kLooped:
        return fLooped == iWritten.fLooped;
    default:
        return fPosition == static_cast<float>(iWritten.fPosition);
    }
}

void cMidiPlayerBlock::sendControllerResets(bool iPlaying)
{
    for (int c = 0; c < 16; ++c)
    {
        const auto channel = static_cast<uint8_t>(c);
        if (!iPlaying)
            append({-1, static_cast<uint8_t>(0xB0 | channel), 120, 0, 0});
        append({-1, static_cast<uint8_t>(0xB0 | channel), 123, 0, 0});
        append({-1, static_cast<uint8_t>(0xB0 | channel), 121, 0, 0});
        if (iPlaying)
            continue;
        // Stopping gives back the controllers the input set while we played.
        auto& entries = fControllers[static_cast<std::size_t>(c)];
        for (int k = 0; k < 128; ++k)
            if (entries[static_cast<std::size_t>(k)] != kNothingRecorded)
            {
                append({-1, static_cast<uint8_t>(0xB0 | channel), static_cast<uint8_t>(k), entries[k], 0});
                entries[static_cast<std::size_t>(k)] = kNothingRecorded;
            }
        if (entries[kPitchBendEntry] != kNothingRecorded)
        {
            append({-1, static_cast<uint8_t>(0xE0 | channel), entries[kPitchBendEntry], entries[kPitchBendEntry + 1],
                    0});
            entries[kPitchBendEntry] = kNothingRecorded;
            entries[kPitchBendEntry + 1] = kNothingRecorded;
        }
        if (entries[kPressureEntry] != kNothingRecorded)
        {
            append({-1, static_cast<uint8_t>(0xD0 | channel), entries[kPressureEntry], 0, 0});
            entries[kPressureEntry] = kNothingRecorded;
        }
    }
}

void cMidiPlayerBlock::describeParameter(int iIndex, std::string* oName, void*, const void* iValue, int* oKind,
                                         float* oDefault)
{
    if (iIndex < 0 || iIndex >= kParameterCount)
        return;
    const sPlayerParameterInfo& info = kParameters[iIndex];
    if (oName)
        *oName = info.fName;
    if (oKind)
        *oKind = info.fKind;
    if (oDefault)
        *oDefault = info.fDefault;
    if (!iValue)
        return;
    bool* const flags[kParameterCount] = {&fPlay,   &fSynced, &fUseHostTempo, &fLooped,       nullptr,
                                          nullptr,  nullptr,  nullptr,        &fHandlesMidiIn};
    float* const values[kParameterCount] = {nullptr,        nullptr,    nullptr,     nullptr, &fPosition,
                                            &fCurrentSlot,  &fTempoBPM, &fLengthPPQ, nullptr};
    if (flags[iIndex])
        *flags[iIndex] = *static_cast<const bool*>(iValue);
    else
        *values[iIndex] = *static_cast<const float*>(iValue);
}

std::shared_ptr<iBlock> createMidiPlayerBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cMidiPlayerBlock>("Block::createMidiPlayerBlock", iInfo);
}

} // namespace Block
