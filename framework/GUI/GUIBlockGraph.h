#pragma once
// The editor's side of building audio graphs: the window's next audio root,
// a root container of its own that no audio thread touches, which the
// script functions "createBlock" and "connect" fill and "swapAudioRoot"
// hands to the audio engine through a root swap record (GUIRootSwap.h).
// After a hand-over the window gets a fresh, empty next root.
//
// Blocks are made by the instance's block factory (the audio engine's) with
// the instance's two context handles and drive registry, the same ones the
// engine gives the blocks of its own graph, so a handed-over root behaves
// exactly like one built by "AudioBoot.lua".
//
// Threads: the message thread only. The next root is unreachable from the
// audio thread until swapAudioRoot; the hand-over crosses threads only
// through "AudioRootPtr" (written here) and "AudioRootPtrCount" (written by
// the engine, delivered to the window's queued listener, which calls
// rootSwapAcknowledged). Failures throw (std::runtime_error, the factory's
// and the container's exceptions) and leave the next root as it was.
#include "GUI/GUIRootSwap.h"
#include "Model/Observer.h"
#include "Model/Store.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class iPevrelInstance;
class cLuaGGUIWindow;

namespace Block {
class iBlock;
class iConstruct;
class cBlockFactory;
class cDriveManager;
} // namespace Block

class cGUIBlockGraph
{
public:
    /// iInstance (may be null: then no block can be made) outlives this.
    cGUIBlockGraph(iPevrelInstance* iInstance, Model::tStorePtr iModel, Model::tObserverHandlePtr iContextHandle1,
                   Model::tObserverHandlePtr iContextHandle2, std::shared_ptr<Block::cDriveManager> iDriveManager);
    ~cGUIBlockGraph();
    cGUIBlockGraph(const cGUIBlockGraph&) = delete;
    cGUIBlockGraph& operator=(const cGUIBlockGraph&) = delete;

    /// Makes the first next root; nothing when the instance has no factory.
    void makeFirstRoot();
    /// Null before the first root was made.
    const std::shared_ptr<Block::iBlock>& getNextRoot() const { return fNextRoot; }

    /// Makes a block of the class through the factory at "Root/" + iPath and
    /// adds it under iPath to the next root (neither connected nor prepared).
    void createBlock(const std::string& iPath, const std::string& iClassName, const std::string& iArguments,
                     const std::string& iPrefix, bool iInState, bool iInSet);
    /// Connects two ports of the next root ("block/path.port", or a bare
    /// name for the root's own port).
    void connect(const std::string& iSource, const std::string& iDestination);
    /// Optimises the next root's ports and hands it to the engine; the next
    /// root is then a new, empty one. The first call registers a queued
    /// listener (user id 1) on "AudioRootPtrCount" for iWindowHandle's
    /// default observer. Throws std::runtime_error, handing nothing over,
    /// when the model lacks "AudioRootPtr" or "AudioRootPtrCount".
    void swapAudioRoot(const Model::tObserverHandlePtr& iWindowHandle);
    /// The engine acknowledged through the count object iCountId: completes
    /// that record's swap (a record is made when there is none).
    void rootSwapAcknowledged(int32_t iCountId);

    /// The record of the count object; null when none.
    const sRootSwapRecord* findRootSwap(int32_t iCountId) const;

private:
    std::shared_ptr<Block::cBlockFactory> factory(const char* iOperation) const;
    /// The next root's construction interface; throws without a root.
    Block::iConstruct& nextRoot(const char* iOperation) const;

    iPevrelInstance* fInstance;
    Model::tStorePtr fModel;
    Model::tObserverHandlePtr fContextHandle1;
    Model::tObserverHandlePtr fContextHandle2;
    std::shared_ptr<Block::cDriveManager> fDriveManager;
    std::shared_ptr<Block::iBlock> fNextRoot;
    /// By the id of the acknowledgement object; nodes never move, so the
    /// published slot addresses stay valid.
    std::map<int32_t, sRootSwapRecord> fRootSwaps;
};

/// Puts "createBlock", "connect" and "swapAudioRoot" into the window's
/// function table. Calling forms:
///   cpp:proc('createBlock', path, className, arguments, prefix [, inState [, inSet]])
///   cpp:proc('connect', sourcePort, destinationPort)
///   cpp:proc('swapAudioRoot')
void registerBlockGraphFunctions(cLuaGGUIWindow& ioWindow);
