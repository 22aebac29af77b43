/*
 * Builds an audio graph from script calls and passes it to the audio engine. Blocks and
 * connections go into the next root until swapAudioRoot offers that root through a swap record and
 * puts an empty one in its place. The engine's acknowledgement later comes back to
 * rootSwapAcknowledged, which completes the record. makeFirstRoot has to succeed before any of the
 * building calls, since they throw without a root.
 */
#include "GUI/GUIBlockGraph.h"

#include "Audio/AudioEngine.h"
#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/Container.h"
#include "GUI/GUIScriptFunctions.h"
#include "GUI/LuaGGUIWindow.h"
#include "Instance/InstanceInterfaces.h"
#include "LogUtils/Trace.h"
#include "Resources/Globals/PevrelGlobals.h"

#include <stdexcept>

using Diluculum::LuaValueList;

cGUIBlockGraph::cGUIBlockGraph(iPevrelInstance* iInstance, Model::tStorePtr iModel,
                               Model::tObserverHandlePtr iContextHandle1, Model::tObserverHandlePtr iContextHandle2,
                               std::shared_ptr<Block::cDriveManager> iDriveManager)
    : fInstance(iInstance),
      fModel(std::move(iModel)),
      fContextHandle1(std::move(iContextHandle1)),
      fContextHandle2(std::move(iContextHandle2)),
      fDriveManager(std::move(iDriveManager))
{
}

cGUIBlockGraph::~cGUIBlockGraph()
{
    // The records go before the next root and the context they were made
    // with; the engine keeps its own reference to the root it runs.
    fRootSwaps.clear();
    fNextRoot.reset();
}

void cGUIBlockGraph::makeFirstRoot()
{
    if (fInstance == nullptr)
        return;
    // A missing instance or factory is accepted silently here; the building calls report it later
    // through factory() and nextRoot().
    if (const std::shared_ptr<Block::cBlockFactory> blocks = fInstance->getBlockFactory())
        fNextRoot = createRootContainer(*blocks, fModel);
}

std::shared_ptr<Block::cBlockFactory> cGUIBlockGraph::factory(const char* iOperation) const
{
    // Held as a shared pointer, so the factory stays alive for the whole of the calling operation.
    std::shared_ptr<Block::cBlockFactory> blocks = fInstance != nullptr ? fInstance->getBlockFactory() : nullptr;
    if (!blocks)
        PEVREL_THROW(std::runtime_error(std::string(iOperation) + ": no audio engine to make blocks"));
    return blocks;
}

Block::iConstruct& cGUIBlockGraph::nextRoot(const char* iOperation) const
{
    Block::iConstruct* root = fNextRoot ? fNextRoot->asConstruct() : nullptr;
    // Also reached when a root exists but offers no construction interface. iOperation puts the
    // script function's name into the message.
    if (root == nullptr)
        PEVREL_THROW(std::runtime_error(std::string(iOperation) + ": no audio root to build in"));
    return *root;
}

void cGUIBlockGraph::createBlock(const std::string& iPath, const std::string& iClassName,
                                 const std::string& iArguments, const std::string& iPrefix, bool iInState,
                                 bool iInSet)
{
    const std::shared_ptr<Block::cBlockFactory> blocks = factory("createBlock");
    Block::iConstruct& root = nextRoot("createBlock");
    Block::cConstructInfo info;
    // The block knows itself by the full path, while the root files it under the relative one:
    // "Osc/Gain" is created as "Root/Osc/Gain" and added as "Osc/Gain".
    info.fPath = "Root/" + iPath;
    info.fClassName = iClassName;
    info.fModel = fModel;
    info.fFirstObserverHandle = fContextHandle1;
    info.fSecondObserverHandle = fContextHandle2;
    info.fParamPrefix = iPrefix;
    info.fArguments = iArguments;
    info.fInState = iInState;
    info.fInSet = iInSet;
    info.fGlobals = getPevrelGlobals();
    info.fDriveManager = fDriveManager;
    info.fPendingAlert = fInstance != nullptr ? fInstance->getPendingAlert() : nullptr;
    // The block is complete before the root is touched, so an exception from create() leaves the
    // root unchanged.
    root.addBlock(iPath, blocks->create(info));
}

void cGUIBlockGraph::connect(const std::string& iSource, const std::string& iDestination)
{
    nextRoot("connect").connect(iSource, iDestination);
}

void cGUIBlockGraph::swapAudioRoot(const Model::tObserverHandlePtr& iWindowHandle)
{
    Block::iConstruct& root = nextRoot("swapAudioRoot");
    const int32_t pointerId = fModel->nameToId("AudioRootPtr");
    const int32_t countId = fModel->nameToId("AudioRootPtrCount");
    // A negative id means that the model does not know the name. Both are checked before anything
    // is changed.
    if (pointerId < 0 || countId < 0)
        PEVREL_THROW(std::runtime_error("swapAudioRoot: no AudioRootPtr / AudioRootPtrCount in the model"));
    const std::shared_ptr<Block::cBlockFactory> blocks = factory("swapAudioRoot");
    // Made first: when this fails, nothing was handed over.
    std::shared_ptr<Block::iBlock> fresh = createRootContainer(*blocks, fModel);

    Block::optimisePorts(root);
    auto found = fRootSwaps.find(countId);
    if (found == fRootSwaps.end())
    {
        // Registered once per count object, and before the root is offered, so that the engine's
        // answer finds a listener. The record is added only afterwards: if addListener throws, no
        // record is left behind and the next call registers again.
        fModel->addListener(iWindowHandle, countId, 1, nullptr, false);
        found = fRootSwaps.try_emplace(countId).first;
        found->second.fPointerId = pointerId;
    }
    // The new root is in place before the offer, so fNextRoot no longer refers to the graph being
    // handed to the engine.
    std::shared_ptr<Block::iBlock> handed = std::move(fNextRoot);
    fNextRoot = std::move(fresh);
    offerRoot(found->second, std::move(handed), *fModel);
}

void cGUIBlockGraph::rootSwapAcknowledged(int32_t iCountId)
{
    sRootSwapRecord& record = fRootSwaps[iCountId];
    // completeRootSwap has to stay on the left of &&: with the operands exchanged, the swap would
    // not be completed while tracing is off.
    if (completeRootSwap(record, *fModel) && isTraceEnabled())
        tracePrintf("swapAudioRoot: the engine switched roots");
}

const sRootSwapRecord* cGUIBlockGraph::findRootSwap(int32_t iCountId) const
{
    // Looks up without inserting, unlike the operator[] in rootSwapAcknowledged. The pointer stays
    // good until the records are cleared in the destructor.
    const auto found = fRootSwaps.find(iCountId);
    return found != fRootSwaps.end() ? &found->second : nullptr;
}

// ---- Script functions --------------------------------------------------------------

namespace {

/// An optional flag: true when absent (nil); another kind fails as usual.
bool optionalFlag(const LuaValueList& iArgs, size_t iPosition)
{
    const Diluculum::LuaValue& value = scriptArgument(iArgs, iPosition);
    return value.isNil() ? true : value.asBoolean();
}

} // namespace

void registerBlockGraphFunctions(cLuaGGUIWindow& ioWindow)
{
    // The functions keep this plain pointer, so the window must outlive every call made through
    // them.
    cLuaGGUIWindow* window = &ioWindow;
    ioWindow.addScriptFunction("createBlock", [window](const LuaValueList& iArgs, LuaValueList&) {
        const std::string& path = scriptArgument(iArgs, 1).asString();
        const std::string& className = scriptArgument(iArgs, 2).asString();
        const std::string& arguments = scriptArgument(iArgs, 3).asString();
        const std::string& prefix = scriptArgument(iArgs, 4).asString();
        const bool inState = optionalFlag(iArgs, 5);
        const bool inSet = optionalFlag(iArgs, 6);
        window->getBlockGraph().createBlock(path, className, arguments, prefix, inState, inSet);
    });
    ioWindow.addScriptFunction("connect", [window](const LuaValueList& iArgs, LuaValueList&) {
        const std::string& source = scriptArgument(iArgs, 1).asString();
        const std::string& destination = scriptArgument(iArgs, 2).asString();
        window->getBlockGraph().connect(source, destination);
    });
    ioWindow.addScriptFunction("swapAudioRoot", [window](const LuaValueList&, LuaValueList&) {
        window->getBlockGraph().swapAudioRoot(window->getObserverHandle());
    });
}
