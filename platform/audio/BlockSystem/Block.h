#pragma once
// The base classes of processing blocks: abcBlock (name, ports, construct
// record, the model registrations and drive entries it owns), abcFilter (audio
// in, optional side chain, audio out) and abcMidiFilter (MIDI in, MIDI out).
#include <memory>
#include <string>
#include <vector>

#include "BlockSystem/BlockInterfaces.h"
#include "BlockSystem/ModelListeners.h"
#include "BlockSystem/PortManager.h"
#include "BlockSystem/SettingGlide.h"
#include "BlockSystem/SwitchFade.h"
#include "Model/FloatWrap.h"

namespace Block {

/// Blocks derived directly from abcBlock that register slots call
/// disconnectFromGraph() in their own destructor, while the records behind
/// their slots still live (abcFilter, abcMidiFilter and cContainer do).
/// Slot records in containers of a derived block (a variable number of
/// inputs) live in cInputSlotTable (InputSlotTable.h), a base listed before
/// the block's base, so they outlive every destructor that still visits them.
class abcBlock : public iBlock
{
public:
    explicit abcBlock(const cConstructInfo& iInfo);
    ~abcBlock() override;
    abcBlock(const abcBlock&) = delete;
    abcBlock& operator=(const abcBlock&) = delete;

    iBlock* asBlock() override { return this; }
    cPortManager* getOwnerPortManager() override { return nullptr; }
    const std::string& getPath() const override { return fInfo.fPath; }
    const std::string& getName() const override { return fName; }
    const std::string& getClassName() const override { return fInfo.fClassName; }
    const std::string& getParamPrefix() const override { return fInfo.fParamPrefix; }
    const std::shared_ptr<Model::iStore>& getModel() const override { return fInfo.fModel; }
    iConstruct* asConstruct() override { return nullptr; }
    std::shared_ptr<cPortManager> getPortManager() override { return fPortManager; }

    const cConstructInfo& getConstructInfo() const { return fInfo; }
    /// Cuts every edge between this block (its ports and slots) and the rest
    /// of the graph; the edges between the block and its own ports stay.
    void disconnectFromGraph();
    /// Stops hearing the model and leaves the drive registry; returns once
    /// no delivery or tick of this block runs on another thread. A graph
    /// being released calls it on all its blocks before cutting any edge.
    void withdraw();

protected:
    /// A queued listener of the block's own (the block itself, or a member
    /// observer) on a model object, on the construct record's first observer
    /// handle unless another is given. The registration belongs to the block
    /// and is removed when the block is destroyed.
    void listenToModel(int iId, int iUserId, Model::iObserver* iObserver,
                       const std::shared_ptr<Model::iObserverHandle>& iHandle = nullptr);
    /// Registers the block with the driven-block registry of its record; the
    /// entry is removed when the block is destroyed. Returns the drive id.
    /// A driven class calls leaveDrive() first in its own destructor: the
    /// audio thread may tick the block until then, and by the time this
    /// base's destructor runs the derived members are gone.
    int addDrivenBlock(int iKindA, int iKindB);
    /// Removes the block's registrations; returns once no tick of it runs.
    void leaveDrive();
    cModelListenerSet& modelListeners() { return fModelListeners; }

    std::string fName;
    std::shared_ptr<cPortManager> fPortManager;
    cConstructInfo fInfo;

private:
    cModelListenerSet fModelListeners;
    std::vector<int> fDriveIds;
};

/// Audio block: input "in" (0), optional "insidechain" (1), output "out" (1000).
class abcFilter : public abcBlock
{
public:
    explicit abcFilter(const cConstructInfo& iInfo);
    ~abcFilter() override;

    void prepare(float iSampleRate) override { fSampleRate = iSampleRate; }
    void process(int iOutputPortId, cAudioBatchBuffer& ioBatch) override;
    void processMidi(int, cMidiEventBatch&) override {}
    void tick(tTick) override {}
    void wake(int iPortId, tTick iTick) override;

    /// Clears the running state; called before a batch that starts after a
    /// gap (startsAfterAGap): the block's first batch, whatever its tick,
    /// and one after at least one batch passed without a pull of this block.
    virtual void reset() {}
    /// Processes one batch that already holds the input.
    virtual void processFilter(cAudioBatchBuffer& ioBatch) = 0;
    /// The block, fed silence, rang out what is no number (a memory that
    /// took a NaN or an infinity): one whose memories would keep it clears
    /// them, ends its ring-out and returns true, and its batch goes out
    /// silent; the next sound starts clean. One that lets what it holds
    /// pass out with its tail returns false and rings on. Audio thread; no
    /// allocation.
    virtual bool clearSignal() { return false; }

    int getChannelCountOfBlock() const { return fChannelCount; }
    bool hasSideChain() const { return fSideChain; }

protected:
    /// Pulls the side chain into a batch of the block's own for the tick of
    /// the current batch (silent when the side chain sleeps).
    void pullSideChain(cAudioBatchBuffer& ioSideBatch, tTick iTick);
    /// In processFilter: the batches that went by without a pull of this
    /// block since its last one, however long it slept. 0 for its first
    /// batch, and for the first after forgetLastBatch().
    int64_t missedBatches() const { return fMissedBatches; }
    /// In processFilter: the batches of missedBatches() that the block slept
    /// through, its input silent. Its last batch went out silent, so its
    /// consumer stopped pulling it until a wake; batches from a wake that a
    /// consumer did not follow (a selector set elsewhere) had sound, and a
    /// gap after an audible batch is no sleep at all: neither counts.
    int64_t sleptBatches() const { return fSleptBatches; }
    /// The next batch counts as the block's first.
    void forgetLastBatch() { fLastTick = -1; }

    /// Makes iKey the block's on/off switch, on where iOn says of its value
    /// (the block's own test). A switch made during sound fades between the
    /// block's two sides (cSwitchFade) from the batch it lands in: the block
    /// runs on while switchedOn() says so, and this base blends its output
    /// with the batch as it came in, which a block switched off passes
    /// untouched. A block whose off side is a signal of its own (a delayed
    /// dry) passes iOwnOffSide and blends towards it with switchShares().
    /// In the constructor, once iKey is bound.
    void fadeSwitch(Model::cFloatWrap& iKey, bool (*iOn)(float), bool iOwnOffSide = false);
    /// In processFilter: the block works on the batch, its switch on or
    /// still fading out.
    bool switchedOn() const { return fSwitchRunsOn; }
    /// In processFilter: the on side's share at each frame of the batch
    /// while a switch fades, else null.
    const float* switchShares() const { return fSwitchFading ? fSwitchShares : nullptr; }

    /// The most settings one block glides.
    static constexpr int kMostGlides = 8;
    /// Makes iKey a continuous setting that glides (cSettingGlide): before
    /// each processFilter this base takes ioGlide's values for the batch
    /// from iKey's value (at once in the block's first batch and the first
    /// after a gap), which processFilter reads with ioGlide.at(k). In the
    /// constructor, once iKey is bound; at most kMostGlides per block.
    /// With iMap the glide follows iMap of iKey's value: a share that a
    /// setting's value decides (a cut on or off at its position), which so
    /// glides in step with the setting's own glide, frame for frame.
    void glideSetting(cSettingGlide& ioGlide, Model::cFloatWrap& iKey, float (*iMap)(float) = nullptr);
    /// As above for a setting with a curve: the glide follows its stored
    /// value (cFloatParam::get), which the block maps per frame or part.
    void glideSetting(cSettingGlide& ioGlide, Model::cFloatParam& iKey);

    cPortConnection fInputRecord;
    cPortConnection* fInputSlot = &fInputRecord;
    cPortConnection fSideChainRecord;
    cPortConnection* fSideChainSlot = &fSideChainRecord;
    cPortConnection* fOutputSlot = nullptr;
    int fChannelCount = 2;
    float fSampleRate = 0.0f;
    bool fSideChain = false;

private:
    /// Reads the switch for the coming batch and takes its shares.
    void followSwitch(bool iAfterAGap);
    /// Takes the batch's values of every glided setting.
    void followGlides(bool iAfterAGap);

    tTick fLastTick = -1;
    int64_t fMissedBatches = 0;
    int64_t fSleptBatches = 0;
    /// The tick of the last wake, and whether the last batch went out silent.
    tTick fWokenAt = -1;
    bool fWentOutSilent = false;
    /// The switch of fadeSwitch: its key and test (null without one), the
    /// fade, this batch's shares, and the batch as it came in while fading.
    Model::cFloatWrap* fSwitchKey = nullptr;
    bool (*fSwitchOn)(float) = nullptr;
    bool fOwnOffSide = false;
    bool fSwitchRunsOn = true;
    bool fSwitchFading = false;
    bool fSwitchFadesInput = false;
    cSwitchFade fSwitchFade;
    float fSwitchShares[kBatchFrames] = {};
    cAudioBatchBuffer fSwitchedOff;
    /// The settings of glideSetting and their keys.
    struct sGlidedSetting
    {
        cSettingGlide* fGlide = nullptr;
        Model::cFloatWrap* fKey = nullptr;
        Model::cFloatParam* fParam = nullptr; ///< the key when it has a curve
        float (*fMap)(float) = nullptr;
    };
    void addGlide(const sGlidedSetting& iSetting);
    sGlidedSetting fGlides[kMostGlides];
    int fGlideCount = 0;
};

/// MIDI block: input "inMidi" (0), output "outMidi" (1000).
class abcMidiFilter : public abcBlock
{
public:
    explicit abcMidiFilter(const cConstructInfo& iInfo);
    ~abcMidiFilter() override;

    void prepare(float iSampleRate) override;
    void process(int, cAudioBatchBuffer&) override {}
    void processMidi(int iOutputPortId, cMidiEventBatch& ioBatch) override;
    void tick(tTick) override {}
    void wake(int iPortId, tTick iTick) override;

    /// Fills the output events from the input events of this tick.
    virtual void processMidiFilter(cMidiEventBatch& iInput) = 0;

protected:
    /// processMidi's batch for iTick: the input pulled, the output cleared,
    /// then iFilter(input). A subclass that runs its batch from its own tick
    /// passes its processMidiFilter without the virtual call.
    template <class tFilter>
    [[gnu::always_inline]] void runMidiBatch(tTick iTick, tFilter&& iFilter)
    {
        fLastMidiTick = iTick;
        cMidiEventBatch input;
        input.fTick = iTick;
        cPortConnection& record = *fInputSlot;
        if (!fInputOff && record.fActive && record.fSource)
        {
            record.fSource->processMidi(record.fSourcePort, input);
            record.fActive = false;
        }
        fOutputEvents.clear();
        iFilter(input);
    }

    cPortConnection fInputRecord;
    cPortConnection* fInputSlot = &fInputRecord;
    cPortConnection* fOutputSlot = nullptr;
    std::vector<PlugWrap::cMidiEvent> fOutputEvents;
    bool fInputOff = false;
    tTick fLastMidiTick = -1;
};

/// Pulls an input edge into the batch (whose tick is set) when it is active,
/// putting it to sleep when the source delivers silence; a sleeping or
/// unconnected edge gives a silent batch without a pull.
void pullAudioInput(cPortConnection& ioInput, cAudioBatchBuffer& ioBatch);

/// Wakes the edge an output slot points at: when it sleeps, it is made active
/// and the wake goes on to its destination.
void wakeOutput(cPortConnection* iOutput, tTick iTick);

/// A block whose state still holds something of a sound when its input turns
/// silent runs on over the silence while its output lies above this level
/// (-160 dB, below what a -140 dBFS noise floor changes in any block), then
/// lets its output go silent and sleeps: stopping at once would cut the
/// tail, a click at every stop into digital silence.
constexpr float kRingOutLevel = 1e-8f;

/// Whether a sample of the first iChannels channels of the batch, its gain
/// applied, lies above kRingOutLevel in magnitude (false for a silent batch).
bool isStillRinging(const cAudioBatchBuffer& iBatch, int iChannels);

/// Whether a sample of the first iChannels channels of the batch is no
/// number (NaN or an infinity).
bool holdsNoNumber(const cAudioBatchBuffer& iBatch, int iChannels);

} // namespace Block
