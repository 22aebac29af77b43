#pragma once
// What the sampler and generator blocks share ("cNoise", "cNoiseFX",
// "cSimpleSynth", "cGranularSampler", "cBasicSampler", "cAudioPlayer",
// "cLooper"): the reading of their arguments text, the lookup of the
// unprefixed keys they share with the rest of the system, the gain law of an
// amplitude knob, and abcSamplerBlock, the base of the blocks with an "out"
// port of two channels and, for most, an "inMidi" port.
//
// Threads: blocks are made on the engine's boot path (or the editor's graph
// building), prepared when the engine prepares and processed on the audio
// thread. Nothing here allocates, locks or throws on the audio path; the
// arguments and keys are read in constructors only.
#include <cstdint>
#include <string>

#include "BlockSystem/Block.h"

namespace Model {
class iStore;
}

namespace Block {

/// The noise blocks' arguments: the first row of a comma-separated text
/// read as name, value pairs from the left. A known name takes the next cell
/// as its value (a base-10 integer from its leading digits, 0 when there are
/// none); any other cell is skipped alone.
struct sSamplerArguments
{
    /// "types": the number of noise stacks; never below 0.
    int fTypes = 7;
    /// "ch": the channel count of the noise effect's ports, 1 to
    /// kMaxSamplerChannels ("ch" 0 or below gives 1).
    int fChannels = 2;
    /// "ch" given as the text "in": the count follows "NumInChannels" (2
    /// until the block is prepared).
    bool fChannelsFollowInput = false;
    /// "wsize": peak history size; above 0 enables the history.
    int fWindowSize = 0;
    /// "driverprio": the drive id is 1000 x (priority + 80) + count.
    int fDriverPriority = 0;
};

/// Most channels a sampler port carries.
constexpr int kMaxSamplerChannels = 8;

sSamplerArguments parseSamplerArguments(const std::string& iArguments);

/// Gain of an amplitude knob x: 0 below 0.01, else 10^((40x - 29 - 1/x) / 20)
/// (x = 0.758 is very nearly unity; no upper clamp).
float amplitudeToGain(float iKnob);

/// The id of an unprefixed counter or clock the blocks share ("TimeStamp",
/// "FX_ResetCounter", "NoteOnCount"): created as a float 0 when missing.
int32_t findOrCreateSharedKey(Model::iStore& ioStore, const char* iName);
/// The id of an unprefixed key the engine creates before the boot script
/// runs ("HostIsPlaying", "NumInChannels"): only looked up, -1 when missing.
int32_t lookUpSharedKey(Model::iStore& ioStore, const char* iName);
/// The float of an id; 0 for -1.
float readSharedKey(Model::iStore& ioStore, int32_t iId);

/// Base of the sampler blocks that are not audio filters: "out" (1000, two
/// channels) and, when asked, "inMidi" (0, MIDI). process, processMidi and
/// tick do nothing unless the block overrides them; wake forwards the wake
/// to the consumer of "out".
class abcSamplerBlock : public abcBlock
{
public:
    abcSamplerBlock(const cConstructInfo& iInfo, bool iWithMidiInput);
    ~abcSamplerBlock() override;

    void prepare(float iSampleRate) override { fSampleRate = iSampleRate; }
    void process(int, cAudioBatchBuffer& ioBatch) override { ioBatch.setGain(0.0f); }
    void processMidi(int, cMidiEventBatch&) override {}
    void tick(tTick) override {}
    /// Wake forwarding: when the edge "out" feeds is asleep it is marked
    /// awake and the wake goes on to its consumer; while the mark stands, or
    /// when "out" feeds nothing, further wakes do nothing.
    void wake(int iPortId, tTick iTick) override;

    bool hasMidiInput() const { return fWithMidiInput; }
    float getSampleRate() const { return fSampleRate; }

protected:
    /// This tick's input events: pulled from the source of "inMidi" only
    /// while its edge is marked awake, and the mark is cleared after the
    /// pull. The events stay the source's until its next processing; none
    /// (count 0) without an awake source.
    cMidiEventBatch pullMidiInput(tTick iTick);
    /// Wakes the block's consumer at the engine's batch time stamp (for a
    /// block that starts sounding on its own, e.g. on a model change).
    void wakeSelf();

    cPortConnection fMidiInputRecord;
    cPortConnection* fMidiInputSlot = &fMidiInputRecord;
    cPortConnection* fOutputSlot = nullptr;
    int32_t fTimeStampId = -1;
    float fSampleRate = 44100.0f;

private:
    bool fWithMidiInput;
};

} // namespace Block
