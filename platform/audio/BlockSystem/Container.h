#pragma once
// A block that holds named children, resolves '/'-separated paths to them,
// connects ports named "child.port" (or its own ports, by a bare name) and
// prepares its children.
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "BlockSystem/Block.h"

namespace Block {

/// A child's prepare found no memory for what the sample rate and its
/// parameters ask of it. The text names the block: "<path>: not enough
/// memory to prepare at <rate> Hz". A std::bad_alloc still, so that every
/// owner that tells running out of memory from other failures sees it so.
class xPrepareOutOfMemory : public std::bad_alloc
{
public:
    xPrepareOutOfMemory(const std::string& iBlockPath, float iSampleRate);
    const char* what() const noexcept override { return fText.c_str(); }

private:
    std::string fText;
};

class cContainer : public iConstruct, public abcBlock
{
public:
    /// Arguments: one comma-separated row; "in", n and "out", n set the
    /// channels of the container's own audio ports (2 and 2 by default).
    explicit cContainer(const cConstructInfo& iInfo);
    ~cContainer() override;

    /// Prepares the children in name order, then the own ports. A child
    /// that runs out of memory ends it with xPrepareOutOfMemory; the blocks
    /// after it stay as they were.
    void prepare(float iSampleRate) override;
    // A container is never pulled itself: consumers pull its own ports.
    void process(int, cAudioBatchBuffer&) override {}
    void processMidi(int, cMidiEventBatch&) override {}
    void tick(tTick) override {}
    void wake(int, tTick) override {}
    iConstruct* asConstruct() override { return this; }

    const std::vector<iBlock*>& getChildren() override { return fChildrenList; }
    /// The block at the path; empty when the last level names no child.
    std::shared_ptr<iBlock> getBlock(const std::string& iPath) override;
    /// A name in use is replaced: the older block is cut loose from the graph
    /// first and keeps its place in the children list.
    void addBlock(const std::string& iPath, const std::shared_ptr<iBlock>& iBlockPtr) override;
    /// Both paths must run through the same containers.
    void connect(const std::string& iSourcePath, const std::string& iDestinationPath) override;

    int getInputChannels() const { return fInputChannels; }
    int getOutputChannels() const { return fOutputChannels; }

private:
    struct cEnd
    {
        iProcessor* fPort;
        int fId;
    };
    cEnd resolveEnd(const std::string& iText, bool iAsSource);
    cContainer& childContainer(const std::string& iName, const std::string& iPath);

    std::shared_ptr<Model::iStore> fModel;
    std::vector<iBlock*> fChildrenList;
    std::map<std::string, std::shared_ptr<iBlock>> fChildren;
    int fLastInputId = -1;
    int fLastOutputId = kFirstOutputPortId - 1;
    int fInputChannels = 2;
    int fOutputChannels = 2;
};

std::shared_ptr<iBlock> createContainerBlock(const cConstructInfo& iInfo);

/// Bypasses every pass-through port (one source, one destination) of the
/// container's children, recursively: the consumer then pulls the source
/// directly. The ports stay registered, without connections.
void optimisePorts(iConstruct& ioContainer);

} // namespace Block
