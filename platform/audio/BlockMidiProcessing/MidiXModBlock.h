#pragma once
// "cMidiXMod": turns expressive MIDI in front of an instrument into shared
// model values: a modulation amount "XMod" (mod wheel, channel aftertouch and
// a learnable controller), "PitchBend", the three pedals, the held-note count
// and the last note played. Note-on velocities go through the instance's
// response curve, optionally bent by a controller. The pedal keys are the
// shared truth both ways: pedal controllers set them, and a key set elsewhere
// (scripts, GUI) sends the pedal controller at the next pull.
//
// Its keys carry no prefix: one instance-wide set. Built on the booting
// thread; the settings and pedal listeners are queued on the construct
// record's first handle and delivered by its owner before the pull.
// processMidi runs on the audio thread and never allocates: the output is
// reserved for a full input plus the three pedals, beyond which events are
// dropped and counted; per-note state is kept only for notes below 128.
// Response limits outside 0..1 still give velocities of 1..127.
#include <array>
#include <cstdint>
#include <memory>

#include "BlockSystem/Block.h"
#include "BlockSystem/PortManager.h"
#include "Model/Store.h"

namespace Block {

class cMidiXModBlock : public abcMidiFilter, public Model::iObserver
{
public:
    static constexpr int kNotes = 128;
    static constexpr int kReservedOutput = kReservedMidiEvents + 3;
    /// The text of the internal error for a settings change of a key the
    /// block does not listen to.
    static constexpr const char* kUnexpectedChange = "cMidiXModBlock objectChanged unexpected change!";

    explicit cMidiXModBlock(const cConstructInfo& iInfo);

    void prepare(float iSampleRate) override;
    /// A second pull in the same tick gives an empty list.
    void processMidi(int iOutputPortId, cMidiEventBatch& ioBatch) override;
    void processMidiFilter(cMidiEventBatch& iInput) override;
    /// User id 1: a velocity or volume setting; 0: a pedal key set elsewhere.
    void objectChanged(int32_t iObjectId, int32_t iUserId) override;

    /// The velocity a note-on of iVelocity leaves with (1..127).
    int shapeVelocity(int iVelocity) const;
    int getHeldCount() const { return fHeldCount; }
    int64_t getDroppedEvents() const { return fDroppedEvents; }

private:
    enum eKey
    {
        kXMod,
        kModEnable,
        kAftertouchEnable,
        kCCEnable,
        kCCNumber,
        kCCLearn,
        kPitchBend,
        kSustainDown,
        kSoftDown,
        kSostenutoDown,
        kEventLed,
        kLastNoteOn,
        kResponse,
        kResponseMin,
        kResponseMax,
        kRangeCC,
        kRangeCCEnable,
        kVolumeCC,
        kVolumeCCEnable,
        kVolumeValue,
        kNoteOnCount,
        kTimeStamp,
        kKeyCount
    };
    /// One modulation source: enabled flag, value 0..1, fine byte (255: none).
    struct sSource
    {
        bool fEnabled = false;
        float fValue = 0.0f;
        uint8_t fFine = 255;
    };

    float read(eKey iKey) const { return fStore->getFloat(fIds[iKey]); }
    void write(eKey iKey, float iValue) { fStore->setFloat(fIds[iKey], iValue); }
    void emit(const PlugWrap::cMidiEvent& iEvent);
    void sendPedalsSetElsewhere();
    void readEnables();
    void noteOn(const PlugWrap::cMidiEvent& iEvent);
    void noteOff(const PlugWrap::cMidiEvent& iEvent);
    void controller(const PlugWrap::cMidiEvent& iEvent);
    void releaseSustainedNotes();
    void resetControllers();
    static void setFromController(sSource& ioSource, int iValue);

    std::shared_ptr<Model::iStore> fStore;
    std::array<int32_t, kKeyCount> fIds{};
    tTick fLastProcessedTick = -1;

    float fCurve = 0.5f;
    float fMinimum = 0.0f;
    float fMaximum = 1.0f;
    int fRangeCC = 17;
    bool fRangeEnabled = false;
    float fRangeValue = 0.5f;
    int fVolumeCC = 7;
    bool fVolumeEnabled = false;

    sSource fModWheel;
    sSource fAftertouch;
    sSource fController;
    int fControllerNumber = 255;
    bool fLearning = false;
    bool fLearnedThisBatch = false;
    bool fSumChanged = false;
    float fLastSum = -1.0f;

    bool fSustain = false;
    bool fSoft = false;
    bool fSostenuto = false;
    std::array<bool, kNotes> fHeld{};
    std::array<bool, kNotes> fHeldBySustain{};
    int fHeldCount = 0;
    int fLastNoteOn = -1;
    int64_t fDroppedEvents = 0;
};

std::shared_ptr<iBlock> createMidiXModBlock(const cConstructInfo& iInfo);

} // namespace Block
