#pragma once
// "cMidiRecorder": passes the MIDI that flows through it unchanged and, while
// "RecordingMidi" is on, pushes every channel message into the model's MIDI
// scratch pad with the distance to the previously recorded event as its time,
// in ticks of 1920 per quarter note at "HostTempo". With "AutoRecordMidi" on
// it starts a recording by itself at the first note-on, reckoned from the
// start of the host's bar; made with the arguments "recOnlyOnHostIsPlaying"
// it does so only while the host plays. A pulse on "ResetMidiRecording"
// clears the pad and stops. The keys are shared, without a prefix.
//
// Runs on the audio thread when its consumer pulls it; the scratch pad is the
// lock-free hand-over to the editor, which pops it on its own thread. The
// audio path never allocates (a full pad drops events). A sample rate that is
// not positive records nothing; a tempo or time-signature ratio that is not
// positive skips the bar alignment of an automatic start.
#include <cstdint>
#include <memory>

#include "BlockSystem/AudioBatchBuffer.h"
#include "BlockSystem/Block.h"
#include "Model/Store.h"

namespace Block {

class cMidiRecorderBlock : public abcBlock
{
public:
    /// The largest recorded time.
    static constexpr int32_t kMaxTicks = 0xFFFFFFF;

    explicit cMidiRecorderBlock(const cConstructInfo& iInfo);
    ~cMidiRecorderBlock() override;

    void prepare(float iSampleRate) override;
    void process(int, cAudioBatchBuffer&) override {}
    /// A second call for the same tick returns the same events.
    void processMidi(int iOutputPortId, cMidiEventBatch& ioBatch) override;
    void tick(tTick) override {}
    void wake(int iPortId, tTick iTick) override;

    bool recordsOnlyWhileHostPlays() const { return fOnlyWhileHostPlays; }
    /// The tick the next recorded event's time counts from.
    tTick getStartTime() const { return fStartTime; }
    double getFraction() const { return fFraction; }

private:
    enum eKey
    {
        kRecordingMidi,
        kAutoRecordMidi,
        kResetMidiRecording,
        kHostResyncBeatPosition,
        kHostTimeSignRatio,
        kHostTempo,
        kHostIsPlaying,
        kHostPositionBeat,
        kHostResyncTimeStamp,
        kKeyCount
    };

    float value(eKey iKey) const { return fStore->getFloat(fIds[iKey]); }
    /// Starts a recording at the batch's first note-on; false when it has none.
    bool startAutomatically(const cMidiEventBatch& iBatch);
    void record(const cMidiEventBatch& iBatch, bool iFirstBatch);

    std::shared_ptr<Model::iStore> fStore;
    std::shared_ptr<Model::iMidiScratchPad> fPad;
    int32_t fIds[kKeyCount] = {};
    cPortConnection fInputRecord;
    cPortConnection* fInputSlot = &fInputRecord;
    cPortConnection* fOutputSlot = nullptr;
    tTick fLastTick = -1;
    PlugWrap::cMidiEvent* fLastEvents = nullptr;
    int32_t fLastCount = 0;
    float fSampleRate = 0.0f;
    bool fWasRecording = false;
    tTick fStartTime = 0;
    double fFraction = 0.0;
    bool fOnlyWhileHostPlays = false;
};

std::shared_ptr<iBlock> createMidiRecorderBlock(const cConstructInfo& iInfo);

} // namespace Block
