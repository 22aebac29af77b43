#pragma once
// "cMidiPlayer": plays the MIDI events that scripts and the GUI store in the
// slot rows prefix + "Events_1" .. "Events_<NumSlots>" (times in ticks of
// 1920 per quarter note), in time with its own tempo or the host's, looped or
// once, and follows the host's play state and position when "Synced". It also
// passes its MIDI input through ("HandlesMidiIn"), emits once the events
// written to prefix + "EventsInjected" (times are batch offsets) and, made
// with the arguments "MidiClock", plays a clock event every loop.
//
// A driven block: the drive registry of its construct record ticks it once
// per batch on the audio thread, whether or not anything pulls its output,
// and it wakes its consumer when it emits. A record without a registry is
// refused. Rows and parameters are written on any thread; their changes are
// queued on the block's own handle and taken on the audio thread.
//
// The audio path never allocates: every slot holds room for kMaxSlotEvents
// events (a longer row plays its first kMaxSlotEvents), "EventsInjected" for
// kMaxInjectedEvents and the output for a full slot, a full input, the
// injected events and the controller resets of a "Play" switch; events beyond
// are dropped and counted.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BlockMidiProcessing/Sequencer.h"
#include "BlockSystem/Block.h"
#include "BlockSystem/ParamBinding.h"

namespace Block {

class cMidiPlayerBlock final : public abcMidiFilter, public iModelTransfer, public abcModelSyncedParameters
{
public:
    enum eParameter
    {
        kPlay,
        kSynced,
        kUseHostTempo,
        kLooped,
        kPosition,
        kCurrentSlot,
        kTempoBPM,
        kLengthPPQ,
        kHandlesMidiIn,
        kParameterCount
    };
    /// Slots beyond this are not made ("NumSlots" is capped, with a trace).
    static constexpr int kMaxSlots = 64;
    static constexpr int kMaxSlotEvents = 100000;
    static constexpr int kMaxInjectedEvents = 1024;
    /// Controller entries per channel: 128 controllers, pitch bend (2), pressure.
    static constexpr int kControllerEntries = 131;
    /// Output room: a full slot, a full input, the injected events and the
    /// resets of two "Play" switches in one batch (120, 123, 121 and every
    /// recorded entry on 16 channels).
    static constexpr int kOutputRoom =
        kMaxSlotEvents + kReservedMidiEvents + kMaxInjectedEvents + 2 * 16 * (3 + kControllerEntries);
    /// Batches between two reads of the host's transport keys.
    static constexpr int kHostReadInterval = 70;

    explicit cMidiPlayerBlock(const cConstructInfo& iInfo);
    ~cMidiPlayerBlock() override;

    void prepare(float iSampleRate) override;
    /// As abcMidiFilter's; the batch itself runs inline in tick, every batch.
    void processMidi(int iOutputPortId, cMidiEventBatch& ioBatch) override;
    void tick(tTick iTick) override;
    void processMidiFilter(cMidiEventBatch& iInput) override;

    void getTransportState(sTransportState& oState) override;
    void getSlotData(int iSlot, sSlotRecord& oRecord) override;
    void setTransportState(const sTransportState& iState) override;
    void pushEvent(const PlugWrap::cMidiEvent& iEvent) override;
    void pushEvents(const PlugWrap::cMidiEvent* iEvents, int32_t iCount, int32_t iTime) override;

    void objectChanged(int32_t iObjectId, int32_t iUserId) override;
    void parameterChanged(int iUserId, int iKind, int32_t iObjectId) override;
    void describeParameter(int iIndex, std::string* oName, void* iReserved, const void* iValue, int* oKind,
                           float* oDefault) override;

    int getDriveId() const { return fDriveId; }
    int getSlotCount() const { return static_cast<int>(fSlots.size()); }
    const cAESequencer& getSequencer() const { return fSequencer; }
    /// Events that found no room (output, slot or injected list).
    int64_t getDroppedEvents() const { return fDroppedEvents; }

private:
    struct sSlot
    {
        std::vector<PlugWrap::cMidiEvent> fEvents;
        int32_t fRowId = -1;
        bool fLoaded = false;
    };
    enum eHostKey
    {
        kHostTempo,
        kHostIsPlaying,
        kHostResyncPosition,
        kHostPosition,
        kHostFirstBeatOffset,
        kTimeStamp,
        kHostKeyCount
    };

    /// abcMidiFilter's batch of processMidi for the tick: the input pulled,
    /// the output cleared, processMidiFilter.
    void batch(tTick iTick);
    /// batch out of line, then the hand-over: processMidi for a tick the
    /// registry has not run.
    [[gnu::noinline]] void runBatch(cMidiEventBatch& ioBatch);
    /// processMidi's hand-over of the batch's events.
    void handOver(cMidiEventBatch& ioBatch)
    {
        ioBatch.fCount = static_cast<int32_t>(fOutputEvents.size());
        ioBatch.fEvents = fOutputEvents.empty() ? nullptr : fOutputEvents.data();
    }
    void makeSlots(const cConstructInfo& iInfo);
    void findKeys(const cConstructInfo& iInfo);
    void readHostTransport();
    void sendControllerResets(bool iPlaying);
    /// Drains our queue after a write of a transport flag; true when a
    /// transport key came back with another value than iWritten's.
    bool takeBackOwnWrites(const sTransportState& iWritten);
    /// The parameter, as just delivered, equals iWritten's value of it.
    bool holdsWrittenValue(int iUserId, const sTransportState& iWritten) const;
    void append(const PlugWrap::cMidiEvent& iEvent);
    float hostValue(eHostKey iKey) const;

    std::shared_ptr<Model::iStore> fStore;
    cAESequencer fSequencer;
    std::vector<sSlot> fSlots;
    std::vector<PlugWrap::cMidiEvent> fInjected;
    int32_t fInjectedId = -1;
    int32_t fPpqId = -1;
    int32_t fTimeSignId = -1;
    std::array<int32_t, kHostKeyCount> fHostIds{};
    std::array<std::array<uint8_t, kControllerEntries>, 16> fControllers{};
    /// The transport keys: the flags Play .. Looped and Position.
    static constexpr int kTransportKeyCount = kPosition + 1;
    /// The flags as this block last wrote them, one byte each in key order
    /// (Play in the lowest): 0 or 1, or kUnknownFlag (equal to no state, so
    /// the next write goes through) before the first write and after a
    /// change was delivered for the key. One word, so that a batch whose
    /// flags are all as written checks them with one comparison.
    static constexpr uint32_t kUnknownFlag = 0xFF;
    uint32_t fFlagsWritten = 0xFFFFFFFF;
    /// The state being written while takeBackOwnWrites drains, else null.
    const sTransportState* fTakingBack = nullptr;
    bool fForeignTransport = false;
    float fSampleRate = 0.0f;
    bool fTransportClean = false;
    bool fSlotsClean = false;
    bool fHostTransportValid = false;
    uint32_t fBatchCounter = 0;
    int fDriveId = -1;
    int64_t fDroppedEvents = 0;

    bool fPlay = false;
    bool fSynced = false;
    bool fUseHostTempo = false;
    bool fLooped = true;
    float fPosition = 0.0f;
    float fCurrentSlot = 1.0f;
    float fTempoBPM = 120.0f;
    float fLengthPPQ = 0.0f;
    bool fHandlesMidiIn = false;
};

/// Throws xKWException when the record carries no drive registry.
std::shared_ptr<iBlock> createMidiPlayerBlock(const cConstructInfo& iInfo);

} // namespace Block
