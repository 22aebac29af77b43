#pragma once
// The framework's audio engine: owns the block factory, the root container
// "Root" and the input block "AudioIn", runs "AudioBoot.lua" in a script
// connection of its own, adopts the roots that the editor side publishes,
// cuts host blocks of any size into 64-frame batches (the output lags the
// input by exactly one batch) and writes the host's transport into the model,
// where blocks read it.
//
// Threads: init and the boot script's procedures run on the booting thread,
// prepare on the host's preparing thread, process / updateTransport / stop on
// the host's audio thread; the caller never overlaps them. Nothing on the
// audio path blocks, allocates (after prepare) or lets an exception out: a
// failure there clears the outputs of that call and leaves its text for the
// message thread (showPendingAlert). A prepare that fails (a block that finds
// no memory for its delay lines, say) leaves its text there too, and until a
// prepare succeeds process hands the host its input, undelayed, without
// touching the graph it left half-prepared. No sample that is not a finite
// number reaches the host: each batch is tested as a whole, and one that
// holds such samples has them replaced by silence, counted, and told once in
// a trace line that the instance's idle writes. The first prepare that finds
// nothing feeding the root's output (the product built or published no
// graph) says so once, in the log and to a host tool (LogUtils/HostEvents.h).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Audio/AudioEngineResources.h"
#include "Audio/PendingAlert.h"
#include "Audio/PublishedRoots.h"
#include "BlockSystem/AudioBatchBuffer.h"
#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/BlockInterfaces.h"
#include "BlockSystem/Blocks/AudioInBlock.h"
#include "BlockSystem/DriveManager.h"
#include "BlockSystem/Dsp/DspPrimitives.h"
#include "Model/FloatWrap.h"
#include "Model/MidiEvent.h"
#include "Model/Observer.h"
#include "Model/Store.h"
#include "Scripting/LuaWithModel/LuaWithModel.h"

/// Where the engine's batches fall in the host's block, for what must take
/// effect at a frame of the block (a host's automation point inside it).
/// Audio thread, inside process.
class iHostFrameListener
{
public:
    /// Before a batch that runs once the block's first iFramesTaken frames
    /// are taken in, and whose output the block plays from that frame on.
    virtual void beforeBatch(int iFramesTaken) = 0;

protected:
    ~iHostFrameListener() = default;
};

/// The engine as the plug-in instance sees it.
class iAudioEngine
{
public:
    virtual ~iAudioEngine() = default;

    virtual void init(const Model::tStorePtr& iModel, const Model::tObserverHandlePtr& iFirstHandle,
                      const Model::tObserverHandlePtr& iSecondHandle,
                      const std::shared_ptr<Block::cDriveManager>& iDriveManager) = 0;
    /// The engine keeps nothing pending: always 0.
    virtual int sendNotifications() = 0;
    virtual void updateTransport(float iTempo, int iNumerator, int iDenominator, bool iPlaying, double iPpqPosition,
                                 bool iResync) = 0;
    virtual void stop() = 0;
    /// iMaxBlockSize is not used.
    virtual void prepare(int iNumIn, int iNumOut, float iSampleRate, int iMaxBlockSize) = 0;
    /// Whether the last prepare failed: process then passes the input
    /// through undelayed, so the latency the host hears is 0.
    virtual bool prepareFailed() const { return false; }
    /// The rate the graph runs at; 0 before the first prepare.
    virtual float getSampleRate() const { return 0.0f; }
    /// iBuffers holds max(iNumIn, iNumOut) channels of iFrames samples, read
    /// as input and then overwritten with the output. The events are not read.
    virtual void process(int iFrames, float** iBuffers, int iNumIn, int iNumOut, int iEventCount,
                         const PlugWrap::cMidiEvent* iEvents) = 0;
    /// Told before every batch where it falls in the host's block; null:
    /// nobody. Set before processing starts; it outlives the engine's use.
    virtual void setHostFrameListener(iHostFrameListener* iListener) = 0;
    virtual std::shared_ptr<Block::cBlockFactory> getBlockFactory() = 0;
    /// Message thread, at idle: shows the failure that the audio path left,
    /// if any, in an alert box. Returns whether there was one.
    virtual bool showPendingAlert() = 0;
    /// The hand-off that showPendingAlert shows from, which blocks made for
    /// this engine post into; null when the engine has none.
    virtual std::shared_ptr<cPendingAlert> getPendingAlert() const { return nullptr; }
};

class cPevrelAudioEngine final : public iAudioEngine, public iHardCodedLuaListener, public Model::iObserver
{
public:
    /// Most MIDI events "pushMidiEvent" keeps between two preparations.
    static constexpr int kMidiEventCapacity = 2048;
    /// "ProcessDriveMul" is a test switch in the model; it is held to this
    /// range so that it cannot make a host call run unbounded frame counts.
    static constexpr int kMinDriveMul = -16384;
    static constexpr int kMaxDriveMul = 16;
    /// Room for "HostTimeSign": "%d/%d" of any two ints and the NUL.
    static constexpr int kTimeSignTextBytes = 32;

    explicit cPevrelAudioEngine(std::shared_ptr<iAudioEngineResources> iResources);
    ~cPevrelAudioEngine() override;
    cPevrelAudioEngine(const cPevrelAudioEngine&) = delete;
    cPevrelAudioEngine& operator=(const cPevrelAudioEngine&) = delete;

    // iAudioEngine
    void init(const Model::tStorePtr& iModel, const Model::tObserverHandlePtr& iFirstHandle,
              const Model::tObserverHandlePtr& iSecondHandle,
              const std::shared_ptr<Block::cDriveManager>& iDriveManager) override;
    int sendNotifications() override { return 0; }
    void updateTransport(float iTempo, int iNumerator, int iDenominator, bool iPlaying, double iPpqPosition,
                         bool iResync) override;
    void stop() override;
    void prepare(int iNumIn, int iNumOut, float iSampleRate, int iMaxBlockSize) override;
    bool prepareFailed() const override { return fPrepareFailed; }
    void process(int iFrames, float** iBuffers, int iNumIn, int iNumOut, int iEventCount,
                 const PlugWrap::cMidiEvent* iEvents) override;
    void setHostFrameListener(iHostFrameListener* iListener) override { fHostFrameListener = iListener; }
    std::shared_ptr<Block::cBlockFactory> getBlockFactory() override { return fFactory; }
    bool showPendingAlert() override;

    // iHardCodedLuaListener: the audio script's procedures.
    void proc(const std::string& iName, const Diluculum::LuaValueList& iArgs,
              Diluculum::LuaValueList& oResults) override;

    // Model::iObserver: follows "AudioDebugMonitorPort".
    void objectChanged(int32_t iObjectId, int32_t iUserId) override;

    // ---- for the instance, the editor side and tests
    const std::shared_ptr<Block::iBlock>& getRoot() const { return fRoot.get(); }
    const std::shared_ptr<Block::cAudioInBlock>& getInputBlock() const { return fInputBlock; }
    const std::shared_ptr<iLuaWithModel>& getAudioScript() const { return fAudioScript; }
    bool hasProcessFunction() const { return fHasProcess; }
    /// The tick of the next batch: frames run since the engine was made; it
    /// never wraps ("TimeStamp" holds its time stamp).
    Block::tTick getTick() const { return fTick; }
    float getSampleRate() const override { return fSampleRate; }
    const std::vector<PlugWrap::cMidiEvent>& getMidiEvents() const { return fMidiEvents; }
    bool isMonitoring() const { return fMonitorRecord.fSource != nullptr; }
    /// Output samples replaced by silence because they were not finite,
    /// since construction; any thread. The engine traces the first batch
    /// that had any, and this count when it is destroyed ("Audio output: N
    /// samples in all were not finite numbers and were replaced by silence"),
    /// which it also reports to a host tool (LogUtils/HostEvents.h).
    uint64_t getNonFiniteOutputCount() const { return fNonFiniteOutput.load(std::memory_order_relaxed); }
    /// Input samples replaced by 0 before any block saw them because they
    /// were not finite, since construction; any thread. The engine traces
    /// the first batch that had any ("Audio input: N samples were not finite
    /// numbers and were replaced by 0; later ones are only counted").
    uint64_t getNonFiniteInputCount() const { return fNonFiniteInput.load(std::memory_order_relaxed); }
    /// Takes the text that showPendingAlert would show (without the
    /// fatal-error head), a failure for want of memory first.
    bool takePendingAlert(std::string& oText)
    {
        return fPendingOutOfMemoryAlert.take(oText) || fPendingAlert->take(oText);
    }
    std::shared_ptr<cPendingAlert> getPendingAlert() const override { return fPendingAlert; }

private:
    enum eKey : int
    {
        kMonitorSetCountMax,
        kMonitorGetCountMax,
        kProcessDriveMul,
        kModelSyncDriveEnable,
        kTimeStamp,
        kSampleRate,
        kHostTempo,
        kHostTimeSign,
        kHostTimeSignRatio,
        kHostIsPlaying,
        kHostPosition,
        kHostResyncPosition,
        kHostResyncBeatPosition,
        kHostResyncTimeStamp,
        kHostPositionBeat,
        kHostPositionFrac,
        kHostMarkFirstBeat,
        kHostFirstBeatOffset,
        kForceResync,
        kOverrideHostTransport,
        kNumInChannels,
        kNumOutChannels,
        kAudioRootPtr,
        kAudioRootPtrCount,
        kAudioDebugMonitorPort,
        kVerboseTraceAudio,
        kHostPositionTimeStamp,
        kKeyCount
    };

    void bindKeys();
    void runBootScript();
    void procCreateBlock(const Diluculum::LuaValueList& iArgs);
    void procConnect(const Diluculum::LuaValueList& iArgs);
    void procPushMidiEvent(const Diluculum::LuaValueList& iArgs);
    void procGetLatencySamples(const Diluculum::LuaValueList& iArgs, Diluculum::LuaValueList& oResults);

    void prepareUnchecked(int iNumIn, int iNumOut, float iSampleRate);
    void adoptPublishedRoot();
    void connectInputTo(Block::iBlock& ioRoot);
    void disconnectInput();
    void updateRootOutput();
    /// Points the monitor at the port named by "AudioDebugMonitorPort" in the
    /// current root, or clears it.
    void updateMonitor();

    void processUnchecked(int iFrames, float** iBuffers, int iNumIn, int iNumOut);
    /// The frames this call runs; oMul is the (clamped) drive multiplier.
    int framesToRun(int iFrames, int& oMul);
    /// Host frames of an iFrames block that iRunFrames of the iRun frames
    /// run for it stand for (the drive multiplier's test mode).
    static int hostFramesOf(int iRunFrames, int iFrames, int iRun);
    void runBatch(int iNumIn);
    void exchangeNormal(float** iBuffers, int iNumIn, int iNumOut, int iDone, int iCount);
    void exchangeTestMode(float** iBuffers, int iFrames, int iNumIn, int iNumOut, int64_t iRun, int iDone,
                          int iCount);
    void notifyScript(bool iStep);
    /// Replaces the output batch's samples that are not finite by 0, counts
    /// them and traces the first batch that had any.
    void silenceNonFiniteOutput();
    /// Replaces the input batch's samples that are not finite by 0, counts
    /// them and traces the first batch that had any.
    void zeroNonFiniteInput();
    void clearOutputs(int iFrames, float** iBuffers, int iNumOut);
    /// After a failed prepare: each output channel c keeps or takes input
    /// channel c modulo the inputs (silence without inputs), undelayed.
    void passThrough(int iFrames, float** iBuffers, int iNumIn, int iNumOut);

    float getKey(eKey iKey) const { return fModel->getFloat(fKeyIds[iKey]); }
    void setKey(eKey iKey, float iValue) { fModel->setFloat(fKeyIds[iKey], iValue); }

    // Fields in the order of their ownership; the destructor releases them in
    // its own order.
    Model::tStorePtr fModel;
    Model::tObserverHandlePtr fSecondHandle;
    Model::tObserverHandlePtr fFirstHandle;
    std::shared_ptr<Block::cDriveManager> fDriveManager;
    std::shared_ptr<Block::cBlockFactory> fFactory;
    Block::cPortConnection fRootOutput;
    cPublishedRoot fRoot;
    std::shared_ptr<Block::cAudioInBlock> fInputBlock;
    /// The edge from "AudioIn" into the adopted root's "inAudio" (owned by
    /// that root's port); kept so it can be cut before the root goes.
    Block::cPortConnection fInputConnection;
    std::vector<uint64_t> fPublishedRoots;
    Block::cPortConnection fMonitorRecord;
    std::shared_ptr<iLuaWithModel> fAudioScript;
    bool fHasProcess = false;
    std::shared_ptr<iAudioEngineResources> fResources;
    std::shared_ptr<iPevrelGlobals> fGlobals;
    Block::cAudioBatchBuffer fOutputBatch;
    Block::cAudioBatchBuffer fInputBatch;
    int fFramesGathered = 0;
    iHostFrameListener* fHostFrameListener = nullptr;
    std::vector<PlugWrap::cMidiEvent> fMidiEvents;
    bool fSyncEveryBatch = false;
    Model::cFloatWrap fMonitorSetCountMax;
    Model::cFloatWrap fMonitorGetCountMax;
    Model::cFloatWrap fProcessDriveMul;
    Model::cFloatWrap fModelSyncDriveEnable;
    Model::cListenerRegistration fMonitorListener;
    int32_t fKeyIds[kKeyCount];
    float fSampleRate = 0.0f;
    double fOwnTransportFraction = 0.0;
    int64_t fOwnTransportTicks = 0;
    float fLastOverride = -1.0f;
    Block::tTick fTick = 0;
    int fInAudioChannels = 0;
    int fOutAudioChannels = 0;
    uint32_t fRandomState = 1;
    std::atomic<uint64_t> fNonFiniteOutput{0};
    std::atomic<uint64_t> fNonFiniteInput{0};
    std::shared_ptr<cPendingAlert> fPendingAlert = std::make_shared<cPendingAlert>();
    /// A prepare that ran out of memory, shown with the out-of-memory text.
    cPendingAlert fPendingOutOfMemoryAlert;
    bool fPrepareFailed = false;
    /// Whether a prepare found nothing feeding the root's output and said so
    /// (LogUtils/HostEvents.h, eHostEvent::NoAudioGraph).
    bool fToldNoAudioGraph = false;
};

/// A new engine over the process-wide resources (getAudioEngineResources).
std::unique_ptr<cPevrelAudioEngine> AudioEngine_createInstance();
std::unique_ptr<cPevrelAudioEngine> AudioEngine_createInstance(std::shared_ptr<iAudioEngineResources> iResources);

/// A root container "Root" with 2 inputs and 2 outputs, made by the factory;
/// the editor side makes its own roots with it.
std::shared_ptr<Block::iBlock> createRootContainer(Block::iBlockFactory& ioFactory, const Model::tStorePtr& iModel);

/// The rate the engine runs at when a host prepares it at iRequested: a rate
/// below 500 or above 500000 Hz, or no number, is taken for a host's mistake
/// and iCurrent stays (44100 while it is 0).
float acceptedSampleRate(float iRequested, float iCurrent);

/// A sample whose magnitude stays at or below this counts as silence.
constexpr float kSilenceThreshold = 1e-9f;

/// The engine's silence test of an input batch: whether any frame of the
/// first iChannels channels has a magnitude above kSilenceThreshold. Every
/// frame counts, so a lone click or a tone that is zero at regular frames is
/// not thrown away as silence; NaN counts as silent.
bool isInputAudible(const Block::cAudioBatchBuffer& iBatch, int iChannels);

/// The engine's test of an input or output batch: whether every sample of
/// the first iChannels channels is a finite number (the batch's lazy gain is
/// not looked at). Every frame is read, without an early exit, so the test
/// is a few vector instructions per channel.
bool isBatchFinite(const Block::cAudioBatchBuffer& iBatch, int iChannels);

/// Replaces each sample of the first iChannels channels that is not a finite
/// number by 0; returns how many it replaced.
uint64_t zeroNonFinite(Block::cAudioBatchBuffer& ioBatch, int iChannels);

