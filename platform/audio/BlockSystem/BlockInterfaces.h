#pragma once
// The interfaces through which ports and blocks talk, the record a block is
// made from, the edge record and the MIDI pull record.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BlockSystem/AudioBatchBuffer.h"
#include "Model/MidiEvent.h"

namespace Model {
class iStore;
class iObserverHandle;
} // namespace Model

class iSampleServices;
class cPendingAlert;

namespace Block {

class iBlock;
class iConstruct;
class cPortManager;
class cDriveManager;

/// The block system's exception: "<text>: <detail>".
class cConnectException : public std::runtime_error
{
public:
    cConnectException(const std::string& iText, const std::string& iDetail)
        : std::runtime_error(iText + ": " + iDetail)
    {
    }
};

/// The record of one MIDI pull. The puller sets the tick; the callee points
/// fEvents at events it keeps owning (null when fCount is 0).
struct cMidiEventBatch
{
    PlugWrap::cMidiEvent* fEvents = nullptr;
    int32_t fCount = 0;
    tTick fTick = -1;
};

/// Everything a port can pull from: blocks and ports alike.
class iProcessor
{
public:
    virtual void prepare(float iSampleRate) = 0;
    virtual void process(int iOutputPortId, cAudioBatchBuffer& ioBatch) = 0;
    virtual void processMidi(int iOutputPortId, cMidiEventBatch& ioBatch) = 0;
    virtual void tick(tTick iTick) = 0;
    virtual void wake(int iPortId, tTick iTick) = 0;
    virtual iBlock* asBlock() = 0;
    virtual cPortManager* getOwnerPortManager() = 0;

protected:
    ~iProcessor() = default;
};

/// One directed edge: the destination pulls the source. Owned by the
/// destination side; the source side holds a pointer to it.
struct cPortConnection
{
    iProcessor* fSource = nullptr;
    int32_t fSourcePort = -1;
    iProcessor* fDestination = nullptr;
    int32_t fDestinationPort = -1;
    bool fActive = true; ///< false while the source sleeps

    cPortConnection() = default;
    cPortConnection(iProcessor* iSource, int iSourcePort, iProcessor* iDestination, int iDestinationPort,
                    bool iActive = true)
        : fSource(iSource), fSourcePort(iSourcePort), fDestination(iDestination), fDestinationPort(iDestinationPort),
          fActive(iActive)
    {
    }

    /// The same edge; the active flag is not compared.
    bool operator==(const cPortConnection& iOther) const
    {
        return fSource == iOther.fSource && fSourcePort == iOther.fSourcePort && fDestination == iOther.fDestination &&
               fDestinationPort == iOther.fDestinationPort;
    }
    bool isConnected() const { return fSource != nullptr; }
    void reset() { *this = cPortConnection(); }
};

/// What a block is made from. Copies share the pointed-to objects.
struct cConstructInfo
{
    std::string fPath;
    std::string fClassName;
    std::shared_ptr<Model::iStore> fModel;
    std::shared_ptr<Model::iObserverHandle> fFirstObserverHandle;
    /// Parameter bindings register their listeners here.
    std::shared_ptr<Model::iObserverHandle> fSecondObserverHandle;
    std::string fParamPrefix;
    std::string fArguments;
    bool fInState = false;
    bool fInSet = false;
    /// The framework globals as blocks see them: the sample services
    /// (SampleServices/SampleServices.h). Null for the root and the input
    /// block; blocks without it play no kit-piece stacks.
    std::shared_ptr<iSampleServices> fGlobals;
    std::shared_ptr<cDriveManager> fDriveManager;
    /// Where a block leaves the text of a failure met on the audio thread
    /// for the message thread to show (the engine's hand-off); may be empty.
    std::shared_ptr<cPendingAlert> fPendingAlert;
};

/// A processing block of the graph.
class iBlock : public iProcessor
{
public:
    virtual const std::string& getPath() const = 0;
    virtual const std::string& getName() const = 0;
    virtual const std::string& getClassName() const = 0;
    virtual const std::string& getParamPrefix() const = 0;
    virtual const std::shared_ptr<Model::iStore>& getModel() const = 0;
    virtual iConstruct* asConstruct() = 0;
    virtual std::shared_ptr<cPortManager> getPortManager() = 0;
    virtual ~iBlock() = default;
};

/// A container of named child blocks.
class iConstruct
{
public:
    virtual const std::vector<iBlock*>& getChildren() = 0;
    virtual std::shared_ptr<iBlock> getBlock(const std::string& iPath) = 0;
    virtual void addBlock(const std::string& iPath, const std::shared_ptr<iBlock>& iBlockPtr) = 0;
    virtual void connect(const std::string& iSourcePath, const std::string& iDestinationPath) = 0;

protected:
    ~iConstruct() = default;
};

/// Makes a block by class name.
class iBlockFactory
{
public:
    virtual std::shared_ptr<iBlock> create(const cConstructInfo& iInfo) = 0;
    virtual ~iBlockFactory() = default;
};

using BlockCreateFunction = std::shared_ptr<iBlock> (*)(const cConstructInfo& iInfo);

} // namespace Block
