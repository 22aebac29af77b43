/*
 * Pulls audio and MIDI backwards through a graph of blocks and ports, and keeps both ends of that
 * graph's edges in step. The first pull on a port in a tick asks its sources, mixes or merges what
 * they give and notes the tick, so later consumers get the stored result. An edge change goes to
 * the destination's manager, which stores the record and then has the source's manager add or drop
 * the record's address. Ports are registered before edges can name them.
 */
#include "BlockSystem/PortManager.h"

#include <algorithm>

#include "BlockSystem/Block.h"
#include "LogUtils/Trace.h"

namespace Block {

// ---------------------------------------------------------------------------
// cPortData

cPortData::cPortData(const std::string& iName, const std::string& iPath, int iChannels, cPortManager* iOwner)
    : fName(iName), fPath(iPath), fChannels(iChannels), fOwner(iOwner)
{
}

// The cache is set up from the edges present at this call, so prepare has to run once the graph is
// wired, and again after a change that gives a port its second source or consumer.
void cPortData::prepare(float)
{
    // Reserved here so that processMidi can clear and refill the vector without allocating while a
    // tick brings no more than 127 events.
    if (fMidiEvents.capacity() < static_cast<std::size_t>(kReservedMidiEvents))
        fMidiEvents.reserve(kReservedMidiEvents);
    // Only ports that mix or fan out need the cache.
    if (fSources.size() >= 2 || fDestinations.size() >= 2)
    {
        fCache.setChannelCount(fChannels);
        fCache.clear();
        fCache.setGain(0.0f);
    }
}

void cPortData::process(int, cAudioBatchBuffer& ioOut)
{
    const tTick tick = ioOut.getTick();
    if (tick == fAudioTick)
    {
        // A pull from inside the first one finds fBusy set; one from a second consumer comes after
        // it and takes the finished mix.
        if (fBusy)
        {
            // Pulled again through a feedback loop while computing: audible
            // silence, so the loop edge is not put to sleep.
            ioOut.clear();
            ioOut.setGain(1.0f);
        }
        else
        {
            ioOut.copyFrom(fCache);
        }
        return;
    }
    // Tick and busy flag are set before a source is pulled, because a feedback loop can lead back
    // into this method from there.
    fAudioTick = tick;
    fBusy = true;
    ioOut.setGain(0.0f);
    for (std::size_t i = 0; i < fSources.size(); ++i)
    {
        cPortConnection& source = fSources[i];
        if (!source.fActive)
            continue;
        // With source A silent and B and C audible, A leaves ioOut silent and goes to sleep, B
        // then renders into ioOut too, and C goes to the cache and is mixed in. A lone source thus
        // needs no mixing.
        if (ioOut.isSilent())
        {
            // The first audible source renders straight into the consumer's batch.
            source.fSource->process(source.fSourcePort, ioOut);
            if (ioOut.isSilent())
                source.fActive = false;
        }
        else
        {
            fCache.setGain(0.0f);
            // A port upstream compares the batch's tick with its own, so the scratch batch must
            // carry the current one or that port would compute for the wrong tick.
            fCache.setTick(tick);
            source.fSource->process(source.fSourcePort, fCache);
            if (fCache.isSilent())
                source.fActive = false;
            ioOut.mixFrom(fCache);
        }
    }
    // Until here the cache was scratch space for the mix; now it takes the finished sum for the
    // other consumers.
    if (fDestinations.size() >= 2)
        fCache.copyFrom(ioOut);
    fBusy = false;
}

void cPortData::processMidi(int, cMidiEventBatch& ioOut)
{
    if (ioOut.fTick != fMidiTick)
    {
        fMidiTick = ioOut.fTick;
        if (fSources.empty())
            PEVREL_THROW(cConnectException("Port not connected", fName));
        fMidiEvents.clear();
        for (std::size_t i = 0; i < fSources.size(); ++i)
        {
            cPortConnection& source = fSources[i];
            if (!source.fActive)
                continue;
            cMidiEventBatch batch;
            batch.fTick = ioOut.fTick;
            source.fSource->processMidi(source.fSourcePort, batch);
            // A MIDI source is pulled once per wake.
            source.fActive = false;
            if (batch.fCount > 0 && batch.fEvents)
                fMidiEvents.insert(fMidiEvents.end(), batch.fEvents, batch.fEvents + batch.fCount);
        }
        if (fSources.size() >= 2)
            sortMidiEvents(fMidiEvents.data(), static_cast<int>(fMidiEvents.size()));
    }
    // The consumer gets a pointer into fMidiEvents, not a copy, so it must be done with the events
    // before the port gathers again.
    ioOut.fCount = static_cast<int32_t>(fMidiEvents.size());
    ioOut.fEvents = fMidiEvents.empty() ? nullptr : fMidiEvents.data();
}

void cPortData::wake(int, tTick iTick)
{
    for (std::size_t i = 0; i < fDestinations.size(); ++i)
        wakeOutput(fDestinations[i], iTick);
}

// ---------------------------------------------------------------------------
// Merge order

namespace {

/// True when b (later in the array) must go before a.
bool goesBefore(const PlugWrap::cMidiEvent& b, const PlugWrap::cMidiEvent& a)
{
    if (b.fTime != a.fTime)
        return b.fTime < a.fTime;
    const int typeB = b.fStatus & 0xF0;
    const int typeA = a.fStatus & 0xF0;
    if (typeB == typeA)
    {
        if (typeB != 0x90)
            return false;
        // Softer note-ons go first, then lower notes. In MIDI a note-on with velocity 0 means note
        // off, so it ends a note before another note-on at the same time can start it again.
        return b.fData2 < a.fData2 || (b.fData2 == a.fData2 && b.fData1 < a.fData1);
    }
    // Controllers lead, so a change at the time of a note comes before that note. Other types go
    // by status value, which puts note off (0x80) ahead of note on (0x90).
    if (typeB == 0xB0)
        return true;
    if (typeA == 0xB0)
        return false;
    return typeB < typeA;
}

} // namespace

void sortMidiEvents(PlugWrap::cMidiEvent* ioEvents, int iCount)
{
    int end = iCount;
    while (end > 1)
    {
        int lastExchange = 0;
        for (int i = 1; i < end; ++i)
        {
            if (goesBefore(ioEvents[i], ioEvents[i - 1]))
            {
                std::swap(ioEvents[i], ioEvents[i - 1]);
                lastExchange = i;
            }
        }
        // Everything from the last exchange on is in its final place, so the next pass stops
        // there. Times 5, 3, 4 become 3, 4, 5 in the first pass with the last exchange at 2; the
        // second pass swaps nothing, and end becomes 0.
        end = lastExchange;
    }
}

// ---------------------------------------------------------------------------
// cPortManager

cPortManager::cPortManager(abcBlock* iOwner) : fOwner(iOwner) {}

cPortManager::~cPortManager() = default;

cPortManager* cPortManager::ownerOf(iProcessor* iProcessor)
{
    if (!iProcessor)
        return nullptr;
    if (cPortManager* manager = iProcessor->getOwnerPortManager())
        return manager;
    if (iBlock* block = iProcessor->asBlock())
        return block->getPortManager().get();
    return nullptr;
}

// Compares addresses without following the pointer, so it can be asked about another manager's
// processor. The cast spells out Block::iProcessor because the parameter hides the type's name.
cPortData* cPortManager::findPortProcessor(const iProcessor* iProcessor) const
{
    if (!iProcessor)
        return nullptr;
    for (const auto& entry : fPorts)
        if (static_cast<const Block::iProcessor*>(entry.second.get()) == iProcessor)
            return entry.second.get();
    return nullptr;
}

bool cPortManager::owns(const iProcessor* iProcessor) const
{
    if (!iProcessor)
        return false;
    if (fOwner && static_cast<const Block::iProcessor*>(fOwner) == iProcessor)
        return true;
    return findPortProcessor(iProcessor) != nullptr;
}

cPortData& cPortManager::portOrThrow(int iId) const
{
    auto found = fPorts.find(iId);
    if (found == fPorts.end())
        PEVREL_THROW(cConnectException("Unknown port", std::to_string(iId)));
    return *found->second;
}

cPortConnection** cPortManager::slotOf(int iId) const
{
    auto found = fSlots.find(iId);
    if (found == fSlots.end())
    {
        const std::string owner = fOwner ? fOwner->getPath() : std::string();
        PEVREL_THROW(cConnectException("Unknown port", owner + "." + std::to_string(iId)));
    }
    return found->second;
}

cPortData* cPortManager::getPort(int iId)
{
    auto found = fPorts.find(iId);
    return found == fPorts.end() ? nullptr : found->second.get();
}

void cPortManager::registerPort(cPortConnection** iSlot, const std::string& iName, int iId, int iChannels)
{
    if (findPort(iName) != -1 || fPorts.count(iId) != 0)
        PEVREL_THROW(cConnectException("Port already registred", iName));
    const std::string path = (fOwner ? fOwner->getPath() : std::string()) + "." + iName;
    fPortIds.push_back(iId);
    cPortData* port = (fPorts[iId] = std::make_unique<cPortData>(iName, path, iChannels, this)).get();
    if (!iSlot)
        return;
    // The slot must be stored before connect, which looks it up. The edge made here joins block
    // and port: for id 1000 the block is the source and the port stores the record; for id 0 the
    // port is the source and the block's record is filled, so *iSlot must already point at one.
    fSlots[iId] = iSlot;
    if (iId >= kFirstOutputPortId)
        connect(cPortConnection(fOwner, iId, port, iId));
    else
        connect(cPortConnection(port, iId, fOwner, iId));
}

void cPortManager::connect(const cPortConnection& iRecord)
{
    if (fOwner && iRecord.fDestination == static_cast<iProcessor*>(fOwner))
    {
        cPortConnection& stored = **slotOf(iRecord.fDestinationPort);
        // A block input holds a single edge, so a new one replaces the old, whose source must
        // first forget the record's address.
        if (stored.isConnected())
            detachFromSource(stored);
        stored = iRecord;
        attachToSource(stored);
        return;
    }
    if (cPortData* port = findPortProcessor(iRecord.fDestination))
    {
        // The sources array may move when it grows: the source sides hold
        // pointers into it, so they are taken off first and put back after.
        for (cPortConnection& source : port->fSources)
            detachFromSource(source);
        port->fSources.push_back(iRecord);
        for (cPortConnection& source : port->fSources)
            attachToSource(source);
        return;
    }
    cPortManager* destinationOwner = ownerOf(iRecord.fDestination);
    // If this manager owns the destination and yet neither branch above matched, passing the call
    // on would recurse without end.
    if (!destinationOwner || destinationOwner == this)
        PEVREL_THROW(cConnectException("Unknown port", fOwner ? fOwner->getPath() : std::string()));
    destinationOwner->connect(iRecord);
}

void cPortManager::disconnect(const cPortConnection& iRecord)
{
    if (fOwner && iRecord.fDestination == static_cast<iProcessor*>(fOwner))
    {
        cPortConnection& stored = **slotOf(iRecord.fDestinationPort);
        if (!(stored == iRecord))
            return;
        detachFromSource(stored);
        stored.reset();
        return;
    }
    cPortData* port = findPortProcessor(iRecord.fDestination);
    if (!port)
    {
        cPortManager* destinationOwner = ownerOf(iRecord.fDestination);
        if (destinationOwner && destinationOwner != this)
            destinationOwner->disconnect(iRecord);
        return;
    }
    auto found = std::find(port->fSources.begin(), port->fSources.end(), iRecord);
    if (found == port->fSources.end())
        return;
    // Erasing shifts the later records, so their addresses are withdrawn first. Detaching leaves
    // the array itself alone, which keeps found valid, and the erased record is simply not
    // attached again.
    for (cPortConnection& source : port->fSources)
        detachFromSource(source);
    port->fSources.erase(found);
    for (cPortConnection& source : port->fSources)
        attachToSource(source);
}

void cPortManager::attachToSource(cPortConnection& ioStored)
{
    iProcessor* source = ioStored.fSource;
    if (!source)
        return;
    if (fOwner && source == static_cast<iProcessor*>(fOwner))
    {
        *slotOf(ioStored.fSourcePort) = &ioStored;
        return;
    }
    if (cPortData* port = findPortProcessor(source))
    {
        port->fDestinations.push_back(&ioStored);
        return;
    }
    cPortManager* sourceOwner = ownerOf(source);
    if (sourceOwner && sourceOwner != this)
        sourceOwner->attachToSource(ioStored);
}

void cPortManager::detachFromSource(cPortConnection& ioStored)
{
    iProcessor* source = ioStored.fSource;
    if (!source)
        return;
    if (fOwner && source == static_cast<iProcessor*>(fOwner))
    {
        auto found = fSlots.find(ioStored.fSourcePort);
        // The slot may by now point at another record, attached later; that pointer must survive,
        // so the address is compared first.
        if (found != fSlots.end() && *found->second == &ioStored)
            *found->second = nullptr;
        return;
    }
    if (cPortData* port = findPortProcessor(source))
    {
        auto found = std::find(port->fDestinations.begin(), port->fDestinations.end(), &ioStored);
        if (found != port->fDestinations.end())
            port->fDestinations.erase(found);
        return;
    }
    cPortManager* sourceOwner = ownerOf(source);
    if (sourceOwner && sourceOwner != this)
        sourceOwner->detachFromSource(ioStored);
}

// Edges between the block and its own ports stay, since owns is true for both ends. Each search
// starts anew after a cut, because the cut changes the array it ran over.
void cPortManager::disconnectAll()
{
    for (int id : fPortIds)
    {
        cPortData& port = *fPorts[id];
        // Edges from elsewhere into this port.
        for (;;)
        {
            auto foreign = std::find_if(port.fSources.begin(), port.fSources.end(),
                                        [this](const cPortConnection& r) { return !owns(r.fSource); });
            if (foreign == port.fSources.end())
                break;
            const cPortConnection record = *foreign;
            disconnect(record);
        }
        // Edges from this port to elsewhere (the records live there).
        for (;;)
        {
            auto foreign = std::find_if(port.fDestinations.begin(), port.fDestinations.end(),
                                        [this](const cPortConnection* r) { return !owns(r->fDestination); });
            if (foreign == port.fDestinations.end())
                break;
            const cPortConnection* stored = *foreign;
            const cPortConnection record = *stored;
            if (cPortManager* destinationOwner = ownerOf(record.fDestination))
                destinationOwner->disconnect(record);
            // Normally disconnect has already removed this entry through detachFromSource. For a
            // destination without a manager it has not, and the loop would find the same entry
            // forever.
            auto still = std::find(port.fDestinations.begin(), port.fDestinations.end(), stored);
            if (still != port.fDestinations.end())
                port.fDestinations.erase(still);
        }
    }
    // Edges that bypass the block's ports (after port optimisation).
    for (auto& entry : fSlots)
    {
        cPortConnection** slot = entry.second;
        if (entry.first >= kFirstOutputPortId)
        {
            cPortConnection* stored = *slot;
            if (!stored || owns(stored->fDestination))
                continue;
            const cPortConnection record = *stored;
            if (cPortManager* destinationOwner = ownerOf(record.fDestination))
                destinationOwner->disconnect(record);
            if (*slot == stored)
                *slot = nullptr;
        }
        else
        {
            // This record belongs to the block itself, so it is reset in place once its source has
            // dropped the address.
            cPortConnection& stored = **slot;
            if (!stored.isConnected() || owns(stored.fSource))
                continue;
            detachFromSource(stored);
            stored.reset();
        }
    }
}

void cPortManager::prepareAll(float iSampleRate)
{
    for (int id : fPortIds)
        fPorts[id]->prepare(iSampleRate);
}

int cPortManager::findPort(const std::string& iName) const
{
    for (const auto& entry : fPorts)
        if (entry.second->fName == iName)
            return entry.first;
    return -1;
}

const std::string& cPortManager::getPortName(int iId, bool iFull) const
{
    const cPortData& port = portOrThrow(iId);
    return iFull ? port.fPath : port.fName;
}

int cPortManager::getChannelCount(int iId) const
{
    return portOrThrow(iId).fChannels;
}

// The reference is to the live array, so a connect or disconnect on this port can invalidate
// iterators into it.
const std::vector<cPortConnection>& cPortManager::getPortSources(int iId) const
{
    return portOrThrow(iId).fSources;
}

iProcessor* cPortManager::getPortProcessor(int iId)
{
    return &portOrThrow(iId);
}

} // namespace Block
