#pragma once
// "cMidiTool": a general MIDI filter. It blocks channels, notes outside a
// range (which may wrap) or everything; transposes notes while keeping
// note-ons and note-offs paired, also across the sustain pedal and the
// all-notes-off controller; turns notes into key-switch controllers; maps one
// controller (or pitch bend) to model values; remaps channels through a
// 16-entry matrix; and reports sounding keys and the last other message to
// the model for the GUI.
//
// Built on the booting thread (the 2048 key-feedback keys too); parameters
// arrive through the block's queued handle at the start of each batch, so
// notes released by a parameter change come first in that batch's output.
// processMidi runs on the audio thread and never allocates or throws: the
// output is reserved at prepare for the worst case (every note of every
// channel released plus the input twice over); beyond it events are dropped
// and counted. "ParamRef" is checked once per change: only an existing float
// object of the store is written.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "BlockSystem/Block.h"
#include "BlockSystem/ParamBinding.h"
#include "BlockSystem/PortManager.h"

namespace Block {

class cMidiToolBlock : public abcMidiFilter, public abcModelSyncedParameters
{
public:
    static constexpr int kChannels = 16;
    static constexpr int kNotes = 128;
    enum eParameter
    {
        kBlockAll = 0,
        kBlockNotes,
        kRangeBegin,
        kRangeEnd,
        kReset,
        kFixNoteOnNoteOff,
        kTranspose,
        kChannelBlockMask,
        kCCNumberToParam,
        kParamOutput,
        kParamRef,
        kKeySwitchMode,
        kChannelMatrixFirst,
        kParameterCount = kChannelMatrixFirst + kChannels
    };
    /// Worst case of one batch: every note of every channel released with a
    /// pedal-up per channel, and each input event passed or released again.
    static constexpr int kReservedOutput = kChannels * kNotes + kChannels + 4 * kReservedMidiEvents;

    explicit cMidiToolBlock(const cConstructInfo& iInfo);

    void prepare(float iSampleRate) override;
    void processMidiFilter(cMidiEventBatch& iInput) override;
    void parameterChanged(int iUserId, int iKind, int32_t iObjectId) override;
    void describeParameter(int iIndex, std::string* oName, void* iReserved, const void* iValue, int* oKind,
                           float* oDefault) override;

    /// Note-offs (time 0, velocity 64) for the sounding notes of channel
    /// iChannel (all when below 0); with iOnlyHeldBack only those held back
    /// by sustain, else also a pedal-up for channels whose sustain is down.
    void releaseHeldNotes(int iChannel, bool iOnlyHeldBack);
    /// map[n] = "ChannelMatrix" n+1 minus 1, 0 outside 0-15.
    void updateChannelMap();

    int getChannelMap(int iChannel) const { return fChannelMap[static_cast<std::size_t>(iChannel)]; }
    /// The object "ParamRef" writes to, or -1 when it names no float object.
    int32_t getParamRefTarget() const { return fParamRefTarget; }
    int64_t getDroppedEvents() const { return fDroppedEvents; }

private:
    struct sNoteState
    {
        bool fSounding = false;
        bool fHeldBack = false;
    };

    sNoteState& note(int iChannel, int iNote)
    {
        return fNotes[static_cast<std::size_t>(iChannel * kNotes + iNote)];
    }
    bool flag(int iParameter) const { return fValues[static_cast<std::size_t>(iParameter)] != 0.0f; }
    int integer(int iParameter) const;
    void emit(const PlugWrap::cMidiEvent& iEvent);
    /// The sustain, all-notes-off and note handling of "FixNoteOnNoteOff";
    /// false when the event is consumed.
    bool fixNotes(PlugWrap::cMidiEvent& ioEvent, int iChannel);
    void mapController(const PlugWrap::cMidiEvent& iEvent);
    void remapAndFeedBack();
    void checkParamRef();

    std::shared_ptr<Model::iStore> fStore;
    std::array<float, kParameterCount> fValues{};
    std::vector<sNoteState> fNotes; ///< kChannels x kNotes
    std::array<bool, kChannels> fSustain{};
    std::array<int, kChannels> fChannelMap{};
    bool fIdentityMap = true;
    int fLastTranspose = 0;
    bool fBlockAllWasOn = false;
    bool fBlockNotesWasOn = false;
    bool fConstructing = true;
    int32_t fParamRefTarget = -1;
    std::vector<int32_t> fKeyFeedbackIds; ///< note x 16 + channel; empty without feedback
    int32_t fLastStatusId = -1;
    int32_t fLastData1Id = -1;
    int32_t fLastData2Id = -1;
    int64_t fDroppedEvents = 0;
};

std::shared_ptr<iBlock> createMidiToolBlock(const cConstructInfo& iInfo);

} // namespace Block
