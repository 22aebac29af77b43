#pragma once
// A block's ports and the pull rules of the graph: every port computes once
// per tick and caches for further consumers, a pull that comes back through a
// loop gets silence, and a source that delivered silence sleeps until it wakes
// its consumers.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BlockSystem/BlockInterfaces.h"

namespace Block {

class abcBlock;
class cPortManager;

/// Ids below this are inputs, from it on outputs.
constexpr int kFirstOutputPortId = 1000;
/// MIDI events kept reserved per port and per MIDI block.
constexpr int kReservedMidiEvents = 127;

/// One port of a block.
class cPortData : public iProcessor
{
public:
    cPortData(const std::string& iName, const std::string& iPath, int iChannels, cPortManager* iOwner);
    virtual ~cPortData() = default;

    void prepare(float iSampleRate) override;
    void process(int iOutputPortId, cAudioBatchBuffer& ioBatch) override;
    void processMidi(int iOutputPortId, cMidiEventBatch& ioBatch) override;
    void tick(tTick) override {}
    void wake(int iPortId, tTick iTick) override;
    iBlock* asBlock() override { return nullptr; }
    cPortManager* getOwnerPortManager() override { return fOwner; }

    const std::string& getPath() const { return fPath; }
    int getChannels() const { return fChannels; }
    const std::vector<cPortConnection>& getSources() const { return fSources; }
    const std::vector<cPortConnection*>& getDestinations() const { return fDestinations; }

    std::string fName;

private:
    friend class cPortManager;

    std::string fPath;
    int fChannels;
    tTick fAudioTick = -1;
    tTick fMidiTick = -1;
    cAudioBatchBuffer fCache;
    std::vector<PlugWrap::cMidiEvent> fMidiEvents;
    cPortManager* fOwner;
    bool fBusy = false;
    std::vector<cPortConnection> fSources;
    std::vector<cPortConnection*> fDestinations;
};

/// Stable merge order of MIDI events from several sources (exposed for the
/// blocks that merge events themselves).
void sortMidiEvents(PlugWrap::cMidiEvent* ioEvents, int iCount);

class iPortManager
{
public:
    virtual void registerPort(cPortConnection** iSlot, const std::string& iName, int iId, int iChannels) = 0;
    virtual void connect(const cPortConnection& iRecord) = 0;
    virtual void disconnect(const cPortConnection& iRecord) = 0;
    virtual const std::vector<int>& getPortIds() const = 0;
    virtual int findPort(const std::string& iName) const = 0;
    virtual const std::string& getPortName(int iId, bool iFull) const = 0;
    virtual int getChannelCount(int iId) const = 0;
    virtual const std::vector<cPortConnection>& getPortSources(int iId) const = 0;
    virtual iProcessor* getPortProcessor(int iId) = 0;

protected:
    ~iPortManager() = default;
};

/// The port table of one block. Every edge record is owned by its destination
/// (a block's input record or an entry of a port's sources); the source side
/// holds a pointer (a block's output slot or an entry of a port's
/// destinations).
class cPortManager : public iPortManager
{
public:
    explicit cPortManager(abcBlock* iOwner);
    virtual ~cPortManager();
    cPortManager(const cPortManager&) = delete;
    cPortManager& operator=(const cPortManager&) = delete;

    /// Slot: for an input, the address of the block's pointer to the record it
    /// owns; for an output, the address of a pointer this manager sets to the
    /// edge through which the block is pulled. Null for a port without block.
    void registerPort(cPortConnection** iSlot, const std::string& iName, int iId, int iChannels) override;
    /// The record's destination must be this manager's block or one of its
    /// ports; otherwise the call goes to the destination's manager.
    void connect(const cPortConnection& iRecord) override;
    void disconnect(const cPortConnection& iRecord) override;
    const std::vector<int>& getPortIds() const override { return fPortIds; }
    int findPort(const std::string& iName) const override;
    const std::string& getPortName(int iId, bool iFull) const override;
    int getChannelCount(int iId) const override;
    const std::vector<cPortConnection>& getPortSources(int iId) const override;
    iProcessor* getPortProcessor(int iId) override;

    cPortData* getPort(int iId);
    abcBlock* getOwner() const { return fOwner; }
    /// True when the processor is this manager's block or one of its ports.
    bool owns(const iProcessor* iProcessor) const;
    /// Cuts every edge into and out of every port of this manager (used
    /// before a block is dropped from the graph).
    void disconnectAll();
    void prepareAll(float iSampleRate);

    /// The manager that owns a processor: a port's owner, a block's own.
    static cPortManager* ownerOf(iProcessor* iProcessor);

private:
    cPortData* findPortProcessor(const iProcessor* iProcessor) const;
    cPortData& portOrThrow(int iId) const;
    cPortConnection** slotOf(int iId) const;
    /// Registers a stored record with its source side.
    void attachToSource(cPortConnection& ioStored);
    /// Removes a stored record from its source side.
    void detachFromSource(cPortConnection& ioStored);
    void attachDestination(cPortConnection& ioStored);
    void detachDestination(cPortConnection& ioStored);

    abcBlock* fOwner;
    std::vector<int> fPortIds;
    std::map<int, std::unique_ptr<cPortData>> fPorts;
    std::map<int, cPortConnection**> fSlots;
};

} // namespace Block
