// The engine's construction, initialisation, boot script, script procedures,
// debug monitor and teardown. Preparation, processing and transport live in
// AudioEngineProcess.cpp.
#include "Audio/AudioEngine.h"
#include "Audio/LuaMidiProcessor.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "BlockMidiProcessing/MidiBlocks.h"
#include "BlockSystem/Container.h"
#include "BlockSystem/PortManager.h"
#include "Effects/EffectBlocks.h"
#include "PlugChain/PlugChainBlock.h"
#include "Resources/Globals/PevrelGlobals.h"
#include "HXSampler/HXSamplerBlock.h"
#include "Samplers/SamplerBlocks.h"
#include "LogUtils/HostEvents.h"
#include "LogUtils/Trace.h"
#include "System/Alert.h"

namespace {

struct sKeyDefault
{
    const char* fName;
    bool fString;
    float fValue;
};

// In this order: a fresh model gives the keys their ids in this order.
constexpr sKeyDefault kKeyDefaults[] = {
    {"MonitorSetCountMax", false, 0.0f},
    {"MonitorGetCountMax", false, 0.0f},
    {"ProcessDriveMul", false, 1.0f},
    {"ModelSyncDriveEnable", false, 1.0f},
    {"TimeStamp", false, 0.0f},
    {"SampleRate", false, 44100.0f},
    {"HostTempo", false, 120.0f},
    {"HostTimeSign", true, 0.0f},
    {"HostTimeSignRatio", false, 1.0f},
    {"HostIsPlaying", false, 0.0f},
    {"HostPosition", false, 0.0f},
    {"HostResyncPosition", false, 0.0f},
    {"HostResyncBeatPosition", false, 0.0f},
    {"HostResyncTimeStamp", false, 0.0f},
    {"HostPositionBeat", false, 0.0f},
    {"HostPositionFrac", false, 0.0f},
    {"HostMarkFirstBeat", false, 0.0f},
    {"HostFirstBeatOffset", false, 0.0f},
    {"ForceResync", false, 0.0f},
    {"OverrideHostTransport", false, 0.0f},
    {"NumInChannels", false, 2.0f},
    {"NumOutChannels", false, 2.0f},
    {"AudioRootPtr", true, 0.0f},
    {"AudioRootPtrCount", false, 0.0f},
    {"AudioDebugMonitorPort", true, 0.0f},
};

/// Finds the key, or creates it with its default; an existing key keeps its value.
int32_t bindKey(Model::iStore& ioStore, const char* iName, bool iString, float iValue, const char* iText)
{
    int32_t id = ioStore.nameToId(iName);
    if (id >= 0)
        return id;
    if (iString)
    {
        id = ioStore.create(iName, Model::kTypeString);
        if (iText && *iText)
            ioStore.setString(id, iText, -1);
    }
    else
    {
        id = ioStore.create(iName, Model::kTypeFloat);
        ioStore.setFloat(id, iValue);
    }
    return id;
}

/// Script argument i (counting the script's own from 1), or the scripting
/// convention's failure when the script did not pass it.
const Diluculum::LuaValue& argument(const Diluculum::LuaValueList& iArgs, std::size_t iIndex, const char* iProcName)
{
    if (iArgs.size() <= iIndex || iArgs[iIndex].isNil())
        PEVREL_THROW(std::runtime_error(std::string(iProcName) + "() Bad parameters!"));
    return iArgs[iIndex];
}

} // namespace

// ---------------------------------------------------------------------------
// Construction and teardown

cPevrelAudioEngine::cPevrelAudioEngine(std::shared_ptr<iAudioEngineResources> iResources)
    : fFactory(std::make_shared<Block::cBlockFactory>()), fResources(std::move(iResources))
{
    Block::registerEffectBlocks(*fFactory);
    Block::registerPlugChainBlocks(*fFactory);
    Block::registerMidiBlocks(*fFactory);
    Block::registerSamplerBlocks(*fFactory);
    Block::registerHXSamplerBlocks(*fFactory);
    Block::registerScriptedMidiBlocks(*fFactory);
    for (int32_t& id : fKeyIds)
        id = -1;
    // Room for every event "pushMidiEvent" may keep, so the audio thread
    // never grows the list.
    fMidiEvents.reserve(kMidiEventCapacity);
}

cPevrelAudioEngine::~cPevrelAudioEngine()
{
    // The audio thread told only the first batch; the whole count is told
    // here, off the audio thread, once it can no longer grow.
    if (const uint64_t silenced = getNonFiniteOutputCount(); silenced != 0)
    {
        tracePrintf("Audio output: %llu samples in all were not finite numbers and were replaced by silence",
                    static_cast<unsigned long long>(silenced));
        reportHostEvent(eHostEvent::SilencedOutput, {}, silenced);
    }
    // Nothing may reach the engine while it goes.
    fMonitorListener.reset();
    fMonitorRecord.reset();
    fRootOutput.reset();
    fMonitorSetCountMax.release();
    fMonitorGetCountMax.release();
    fProcessDriveMul.release();
    fModelSyncDriveEnable.release();
    fMidiEvents.clear();
    fMidiEvents.shrink_to_fit();
    fGlobals.reset();
    fAudioScript.reset();
    fPublishedRoots.clear();
    // A published root may outlive the engine in the editor's hands: it must
    // not keep an edge from an input block that is about to die.
    disconnectInput();
    fInputBlock.reset();
    fRoot.set(nullptr);
    fFactory.reset();
    fDriveManager.reset();
    fFirstHandle.reset();
    fSecondHandle.reset();
    fModel.reset();
}

std::unique_ptr<cPevrelAudioEngine> AudioEngine_createInstance()
{
    return AudioEngine_createInstance(getAudioEngineResources());
}

std::unique_ptr<cPevrelAudioEngine> AudioEngine_createInstance(std::shared_ptr<iAudioEngineResources> iResources)
{
    cTraceScope scope(true);
    scope.open("AudioEngine_createInstance");
    return std::make_unique<cPevrelAudioEngine>(std::move(iResources));
}

std::shared_ptr<Block::iBlock> createRootContainer(Block::iBlockFactory& ioFactory, const Model::tStorePtr& iModel)
{
    Block::cConstructInfo info;
    info.fPath = "Root";
    info.fClassName = "cContainer";
    info.fModel = iModel;
    char arguments[32];
    std::snprintf(arguments, sizeof(arguments), "in,%d,out,%d", 2, 2);
    info.fArguments = arguments;
    info.fInState = true;
    info.fInSet = true;
    return ioFactory.create(info);
}

// ---------------------------------------------------------------------------
// Initialisation

void cPevrelAudioEngine::bindKeys()
{
    Model::iStore& store = *fModel;
    for (int key = kMonitorSetCountMax; key <= kAudioDebugMonitorPort; ++key)
    {
        const sKeyDefault& entry = kKeyDefaults[key];
        fKeyIds[key] = bindKey(store, entry.fName, entry.fString, entry.fValue,
                               key == kHostTimeSign ? "4/4" : nullptr);
    }
    // updateTransport writes the time-signature text on the audio thread: its
    // writes reuse this room instead of allocating.
    store.reserveStringRoom(fKeyIds[kHostTimeSign], kTimeSignTextBytes);
    fMonitorSetCountMax.bind(fModel, fKeyIds[kMonitorSetCountMax]);
    fMonitorGetCountMax.bind(fModel, fKeyIds[kMonitorGetCountMax]);
    fProcessDriveMul.bind(fModel, fKeyIds[kProcessDriveMul], fSecondHandle);
    fModelSyncDriveEnable.bind(fModel, fKeyIds[kModelSyncDriveEnable], fSecondHandle);
}

void cPevrelAudioEngine::init(const Model::tStorePtr& iModel, const Model::tObserverHandlePtr& iFirstHandle,
                              const Model::tObserverHandlePtr& iSecondHandle,
                              const std::shared_ptr<Block::cDriveManager>& iDriveManager)
{
    cTraceScope scope(true);
    scope.open("cPevrelAudioEngine::init");
    if (!iModel)
        PEVREL_THROW(std::invalid_argument("cPevrelAudioEngine::init: no model"));

    fModel = iModel;
    fFirstHandle = iFirstHandle;
    fSecondHandle = iSecondHandle;
    fDriveManager = iDriveManager;

    bindKeys();
    if (fFirstHandle)
        fMonitorListener = Model::cListenerRegistration(fModel, fFirstHandle, fKeyIds[kAudioDebugMonitorPort], -1,
                                                        this, false);
    fKeyIds[kVerboseTraceAudio] = bindKey(*fModel, "VerboseTraceAudio", false, 0.0f, nullptr);
    // After the others: the keys before keep the ids a fresh model gave them.
    fKeyIds[kHostPositionTimeStamp] = bindKey(*fModel, "HostPositionTimeStamp", false, 0.0f, nullptr);

    if (fResources)
        fGlobals = fResources->getGlobals();

    fRoot.set(createRootContainer(*fFactory, fModel));

    runBootScript();

    Block::cConstructInfo inputInfo;
    inputInfo.fPath = "AudioIn";
    inputInfo.fClassName = "cAudioIn";
    inputInfo.fModel = fModel;
    inputInfo.fInState = true;
    inputInfo.fInSet = true;
    fInputBlock = Block::createAudioInBlock(inputInfo, &fInputBatch);

    updateRootOutput();

    fPublishedRoots.push_back(fRoot.getAddress());
    writePublishedRootAddresses(*fModel, fKeyIds[kAudioRootPtr], fPublishedRoots);

    bindKey(*fModel, "BlockReflectionCSV", true, 0.0f, nullptr);
}

void cPevrelAudioEngine::runBootScript()
{
    static const char* const kDomain = "app";
    static const char* const kBootFile = "AudioBoot.lua";
    if (!fResources || !fResources->resourceExists(kDomain, kBootFile, true))
    {
        if (isTraceEnabled())
            tracePrintf("No %s: the engine runs with an empty root", kBootFile);
        return;
    }
    try
    {
        fAudioScript = createLuaWithModel(fModel, fGlobals, this, nullptr, true);
        std::string text;
        fResources->getTextResource(kDomain, kBootFile, true, text);
        fAudioScript->doString(text, fResources->getFullPath(kDomain, kBootFile, true));
        const Diluculum::LuaValueList result = fAudioScript->doString("return process ~= nil", "");
        fHasProcess = !result.empty() && result[0].type() == Diluculum::kLuaBoolean && result[0].asBoolean();
    }
    catch (const std::exception& error)
    {
        showAlert(getFatalErrorText(false) + "cPevrelAudioEngine::init() AudioBoot.txt exception: exception: " +
                  error.what());
    }
    catch (...)
    {
        showAlert(getFatalErrorText(false) + "cPevrelAudioEngine::init() AudioBoot.txt exception:unknown exception");
    }
}

// ---------------------------------------------------------------------------
// Script procedures

void cPevrelAudioEngine::proc(const std::string& iName, const Diluculum::LuaValueList& iArgs,
                              Diluculum::LuaValueList& oResults)
{
    cTraceScope scope(true);
    scope.open("cPevrelAudioEngine::proc");
    if (!fModel || !fRoot.get())
        PEVREL_THROW(std::logic_error("cPevrelAudioEngine::proc before init"));
    if (iName == "createBlock")
        procCreateBlock(iArgs);
    else if (iName == "connect")
        procConnect(iArgs);
    else if (iName == "pushMidiEvent")
        procPushMidiEvent(iArgs);
    else if (iName == "getLatencySamples")
        procGetLatencySamples(iArgs, oResults);
    else
        PEVREL_THROW(std::runtime_error("No such proc (in audio): " + iName));
}

void cPevrelAudioEngine::procCreateBlock(const Diluculum::LuaValueList& iArgs)
{
    static const char* const kName = "createBlock";
    const std::string& path = argument(iArgs, 1, kName).asString();
    const std::string& className = argument(iArgs, 2, kName).asString();
    const std::string& arguments = argument(iArgs, 3, kName).asString();
    const std::string& prefix = argument(iArgs, 4, kName).asString();
    const bool inState = iArgs.size() > 5 && !iArgs[5].isNil() ? iArgs[5].asBoolean() : true;
    const bool inSet = iArgs.size() > 6 && !iArgs[6].isNil() ? iArgs[6].asBoolean() : true;

    Block::cConstructInfo info;
    info.fPath = "Root/" + path;
    info.fClassName = className;
    info.fModel = fModel;
    info.fFirstObserverHandle = fFirstHandle;
    info.fSecondObserverHandle = fSecondHandle;
    info.fParamPrefix = prefix;
    info.fArguments = arguments;
    info.fInState = inState;
    info.fInSet = inSet;
    info.fGlobals = fGlobals;
    info.fDriveManager = fDriveManager;
    info.fPendingAlert = fPendingAlert;
    std::shared_ptr<Block::iBlock> block = fFactory->create(info);
    fRoot->asConstruct()->addBlock(path, block);
    // A block that took the place of another freed the older one, and with
    // it any port the monitor pointed at; the audio script's process may do
    // this between two pulls. Resolve the monitor's text again in the graph
    // as it now stands (this runs only here, never on the steady path).
    updateMonitor();
}

void cPevrelAudioEngine::procConnect(const Diluculum::LuaValueList& iArgs)
{
    static const char* const kName = "connect";
    const std::string& source = argument(iArgs, 1, kName).asString();
    const std::string& destination = argument(iArgs, 2, kName).asString();
    fRoot->asConstruct()->connect(source, destination);
}

void cPevrelAudioEngine::procPushMidiEvent(const Diluculum::LuaValueList& iArgs)
{
    static const char* const kName = "pushMidiEvent";
    const int32_t time = argument(iArgs, 1, kName).asInteger();
    const int32_t status = argument(iArgs, 2, kName).asInteger();
    const int32_t data1 = argument(iArgs, 3, kName).asInteger();
    const int32_t data2 = argument(iArgs, 4, kName).asInteger();
    const int32_t fourth = argument(iArgs, 5, kName).asInteger();
    PlugWrap::cMidiEvent event;
    // Data bytes that are not 7-bit make no MIDI message: nothing is pushed.
    if (!PlugWrap::packScriptMidiEvent(time, status, data1, data2, fourth, event))
        return;
    // The audio script may call this every batch: the list never grows past
    // its reserved room; what does not fit is dropped.
    if (fMidiEvents.size() >= static_cast<std::size_t>(kMidiEventCapacity))
        return;
    fMidiEvents.push_back(event);
}

void cPevrelAudioEngine::procGetLatencySamples(const Diluculum::LuaValueList& iArgs,
                                               Diluculum::LuaValueList& oResults)
{
    const double value = argument(iArgs, 1, "getLatencySamples").asNumber();
    oResults.push_back(Diluculum::LuaValue(latencyToSamples(value, getKey(kSampleRate), Block::kBatchFrames)));
}

// ---------------------------------------------------------------------------
// Debug monitor

void cPevrelAudioEngine::objectChanged(int32_t iObjectId, int32_t)
{
    if (fModel && iObjectId == fKeyIds[kAudioDebugMonitorPort])
        updateMonitor();
}

void cPevrelAudioEngine::updateMonitor()
{
    fMonitorRecord.reset();
    if (!fModel || !fRoot.get())
        return;
    // A debugging aid: only "Root/<block path>.<port>" is taken; anything
    // else (a script's stray text, a state load) just clears the monitor.
    constexpr std::size_t kPrefixLength = 5;
    char text[512];
    const int32_t size = fModel->getStringSize(fKeyIds[kAudioDebugMonitorPort]);
    if (size <= 0 || size >= static_cast<int32_t>(sizeof(text)))
        return;
    const int32_t copied = fModel->copyString(fKeyIds[kAudioDebugMonitorPort], text, size);
    text[copied] = '\0';
    const std::size_t length = std::strlen(text);
    if (length <= kPrefixLength || std::strncmp(text, "Root/", kPrefixLength) != 0)
        return;
    const char* lastDot = std::strrchr(text, '.');
    if (!lastDot || static_cast<std::size_t>(lastDot - text) <= kPrefixLength || lastDot[1] == '\0')
        return;
    try
    {
        const std::string blockPath(text + kPrefixLength, static_cast<std::size_t>(lastDot - text) - kPrefixLength);
        Block::iConstruct* root = fRoot->asConstruct();
        std::shared_ptr<Block::iBlock> block = root ? root->getBlock(blockPath) : nullptr;
        if (!block)
            return;
        std::shared_ptr<Block::cPortManager> ports = block->getPortManager();
        const int id = ports ? ports->findPort(lastDot + 1) : -1;
        if (id < 0)
            return;
        fMonitorRecord = Block::cPortConnection(ports->getPortProcessor(id), id, nullptr, -1, true);
    }
    catch (...)
    {
        fMonitorRecord.reset();
    }
}

// ---------------------------------------------------------------------------
// Failures of the audio path

bool cPevrelAudioEngine::showPendingAlert()
{
    std::string text;
    const bool outOfMemory = fPendingOutOfMemoryAlert.take(text);
    if (!outOfMemory && !fPendingAlert->take(text))
        return false;
    showAlert(getFatalErrorText(outOfMemory) + text);
    return true;
}
