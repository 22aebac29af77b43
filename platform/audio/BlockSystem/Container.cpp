/*
 * Builds and rewires a graph of named blocks from text paths. Calls with a '/' in the path strip
 * its first part and go down to the child container of that name, so an edge is made in the
 * container that holds both of its ends. There each end becomes a port and its id, and the
 * destination port's manager records the edge. Children are held twice, in a map that owns them by
 * name and in a list of raw pointers in order of adding, and both must change together. Shortening
 * pass-through ports works on the edges present at that moment, so it belongs after the
 * connecting.
 */
#include "BlockSystem/Container.h"

#include "BlockSystem/BlockFactory.h"
#include "LogUtils/Trace.h"
#include "StringUtils/TextTable.h"

#include <cstdio>

namespace Block {

cContainer::cContainer(const cConstructInfo& iInfo) : abcBlock(iInfo), fModel(iInfo.fModel)
{
    if (iInfo.fArguments.empty())
        return;
    cTextTable row;
    row.parseRow(iInfo.fArguments.c_str(), static_cast<int>(iInfo.fArguments.size()), ',', '"', '\n', '\r');
    const int cells = row.getColumnCount();
    // A key counts only with a cell after it, so a trailing "in" is ignored. With "in,4,out,6" the
    // inputs become 4 and the outputs 6; if a key repeats, the last one wins.
    for (int c = 0; c + 1 < cells; ++c)
    {
        const std::string cell = row.cell(0, c);
        if (cell == "in")
            fInputChannels = row.cellAsInt(0, c + 1);
        else if (cell == "out")
            fOutputChannels = row.cellAsInt(0, c + 1);
    }
}

cContainer::~cContainer()
{
    // A released graph may still hear model changes on the audio thread,
    // whose deliveries read the ports the cuts below rewrite: every child
    // stops listening and ticking before any edge goes.
    for (iBlock* child : fChildrenList)
        if (auto* block = dynamic_cast<abcBlock*>(child))
            block->withdraw();
    withdraw();
    disconnectFromGraph();
    // Children cut their own edges (to siblings and to our ports) as they die.
    fChildrenList.clear();
    // Cleared after the list, whose raw pointers would otherwise dangle. A child that is also
    // shared elsewhere outlives this.
    fChildren.clear();
}

cContainer& cContainer::childContainer(const std::string& iName, const std::string& iPath)
{
    // A missing name and a child that is no container fail alike; iPath only serves the message.
    // The cast below is unchecked and relies on asConstruct returning a cContainer.
    auto found = fChildren.find(iName);
    iConstruct* construct = found == fChildren.end() ? nullptr : found->second->asConstruct();
    if (!construct)
        PEVREL_THROW(cConnectException("Unknown block", iPath));
    return *static_cast<cContainer*>(construct);
}

std::shared_ptr<iBlock> cContainer::getBlock(const std::string& iPath)
{
    const std::size_t slash = iPath.find('/');
    // "a/b/c" looks up a here, b in a and c in b. A missing c gives an empty pointer, but a
    // missing a or b throws.
    if (slash == std::string::npos)
    {
        auto found = fChildren.find(iPath);
        return found == fChildren.end() ? std::shared_ptr<iBlock>() : found->second;
    }
    return childContainer(iPath.substr(0, slash), iPath).getBlock(iPath.substr(slash + 1));
}

void cContainer::addBlock(const std::string& iPath, const std::shared_ptr<iBlock>& iBlockPtr)
{
    const std::size_t slash = iPath.find('/');
    if (slash != std::string::npos)
    {
        // Containers on the way must exist already; none is created.
        childContainer(iPath.substr(0, slash), iPath).addBlock(iPath.substr(slash + 1), iBlockPtr);
        return;
    }
    if (!iBlockPtr)
        PEVREL_THROW(cConnectException("Unknown block", iPath));
    auto found = fChildren.find(iPath);
    if (found == fChildren.end())
    {
        fChildrenList.push_back(iBlockPtr.get());
        fChildren.emplace(iPath, iBlockPtr);
        return;
    }
    // Adding the same block again must stop here, or the cut below would strip its own edges.
    if (found->second == iBlockPtr)
        return;
    // The replaced block may live on elsewhere: no edge of the graph may
    // still lead into it or out of it.
    std::shared_ptr<iBlock> older = found->second;
    older->getPortManager()->disconnectAll();
    for (iBlock*& child : fChildrenList)
        if (child == older.get())
            child = iBlockPtr.get();
    // The local reference keeps the replaced block alive until the return, when the list no longer
    // points to it.
    found->second = iBlockPtr;
}

cContainer::cEnd cContainer::resolveEnd(const std::string& iText, bool iAsSource)
{
    const std::size_t dot = iText.find('.');
    if (dot == std::string::npos)
    {
        // A bare name means a port of this container, registered at its first use and found again
        // afterwards.
        int id = fPortManager->findPort(iText);
        if (id == -1)
        {
            // Seen from inside, the container's inputs are sources. Their ids run 0, 1, ... while
            // outputs count up from kFirstOutputPortId, so the two ranges start apart.
            id = iAsSource ? ++fLastInputId : ++fLastOutputId;
            const int channels = iText.find("Midi") != std::string::npos ? 0
                                 : iAsSource                              ? fInputChannels
                                                                          : fOutputChannels;
            fPortManager->registerPort(nullptr, iText, id, channels);
        }
        return cEnd{fPortManager->getPortProcessor(id), id};
    }
    const std::string blockName = iText.substr(0, dot);
    const std::string portName = iText.substr(dot + 1);
    auto found = fChildren.find(blockName);
    if (found == fChildren.end())
        PEVREL_THROW(cConnectException("Unknown block", blockName + "," + iText));
    std::shared_ptr<cPortManager> ports = found->second->getPortManager();
    const int id = ports->findPort(portName);
    // Unlike the container's own ports, a child's port is not made on demand.
    if (id == -1)
        PEVREL_THROW(cConnectException("Unknown port", found->second->getPath() + "." + portName));
    return cEnd{ports->getPortProcessor(id), id};
}

void cContainer::connect(const std::string& iSourcePath, const std::string& iDestinationPath)
{
    const std::size_t slash = iSourcePath.find('/');
    if (slash != std::string::npos)
    {
        // Both ends must lie in the same child container.
        if (iDestinationPath.size() <= slash || iDestinationPath.compare(0, slash + 1, iSourcePath, 0, slash + 1) != 0)
            PEVREL_THROW(cConnectException("Unknown block", iDestinationPath));
        // "a/x.out" to "a/y.in" shares "a/" and becomes "x.out" to "y.in" inside a.
        childContainer(iSourcePath.substr(0, slash), iSourcePath)
            .connect(iSourcePath.substr(slash + 1), iDestinationPath.substr(slash + 1));
        return;
    }
    if (isTraceEnabled())
        tracePrintf("connecting: %s to %s", iSourcePath.c_str(), iDestinationPath.c_str());
    const cEnd source = resolveEnd(iSourcePath, true);
    const cEnd destination = resolveEnd(iDestinationPath, false);
    const cPortConnection record(source.fPort, source.fId, destination.fPort, destination.fId, true);
    cPortManager::ownerOf(destination.fPort)->connect(record);
}

xPrepareOutOfMemory::xPrepareOutOfMemory(const std::string& iBlockPath, float iSampleRate)
{
    char rate[32];
    std::snprintf(rate, sizeof rate, "%g", static_cast<double>(iSampleRate));
    fText = iBlockPath + ": not enough memory to prepare at " + rate + " Hz";
}

void cContainer::prepare(float iSampleRate)
{
    for (auto& child : fChildren)
    {
        try
        {
            child.second->prepare(iSampleRate);
            child.second->getPortManager()->prepareAll(iSampleRate);
        }
        catch (const xPrepareOutOfMemory&)
        {
            // Must come before the std::bad_alloc handler, which would catch this derived type too
            // and put the outer container's path in place of the failing block's.
            throw; // from a block inside a child container, named already
        }
        catch (const std::bad_alloc&)
        {
            PEVREL_THROW(xPrepareOutOfMemory(child.second->getPath(), iSampleRate));
        }
    }
    fPortManager->prepareAll(iSampleRate);
}

std::shared_ptr<iBlock> createContainerBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cContainer>("Block::createContainerBlock", iInfo);
}

void optimisePorts(iConstruct& ioContainer)
{
    // A copy: the list does not change here, but stay independent of it.
    const std::vector<iBlock*> children = ioContainer.getChildren();
    for (iBlock* child : children)
    {
        // Inner containers go first, so their chains are already short when this child's own ports
        // are looked at.
        if (iConstruct* inner = child->asConstruct())
            optimisePorts(*inner);
        std::shared_ptr<cPortManager> ports = child->getPortManager();
        for (int id : ports->getPortIds())
        {
            cPortData* port = ports->getPort(id);
            if (!port || port->getSources().size() != 1 || port->getDestinations().size() != 1)
                continue;
            if (isTraceEnabled())
                tracePrintf("BLOCK: optimising away port: %s", port->getPath().c_str());
            // Both records are copied, since the disconnects below change the lists they come
            // from.
            const cPortConnection source = port->getSources()[0];
            const cPortConnection destination = *port->getDestinations()[0];
            cPortManager::ownerOf(source.fDestination)->disconnect(source);
            cPortManager* destinationOwner = cPortManager::ownerOf(destination.fDestination);
            destinationOwner->disconnect(destination);
            // With A to P to Q to B, removing P gives A to Q; Q still has one source and one
            // destination, so its turn gives A to B. A port feeding two consumers stays.
            destinationOwner->connect(cPortConnection(source.fSource, source.fSourcePort, destination.fDestination,
                                                      destination.fDestinationPort, true));
        }
    }
}

} // namespace Block
