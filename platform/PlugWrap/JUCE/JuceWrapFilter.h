#pragma once
// The juce::AudioProcessor a host drives: the only object the host sees. It
// owns the reboot proxy as its iPlug and turns every JUCE call into iPlug
// calls: the host's play-head into transport updates, the host's MIDI into
// PlugWrap::cMidiEvent, parameters, channel names and the state chunk into
// their iPlug forms; it keeps latency-matching delay lines for the bypass
// path, and crossfades the host's bypass where it meets sound. Towards the plug-in it is the iHost, towards the idle timer an
// iIdler. createPluginFilter makes one per plug-in the host creates.
//
// Threads: processBlock and processBlockBypassed run on the host's audio
// thread under JUCE's callback lock, each marked as an audio thread; they
// take no lock of their own, never allocate, never trace and never throw.
// A bypassed block, like a processed one, lets the plug take in what is
// pending without audio (what its audio thread held back, what the host's
// parameter changes could not tell at once); releaseResources does so once,
// under the callback lock, so a state the host saves while the plug-in is
// bypassed or stopped holds the last values set. The running status, the
// last position, the event array, the bypass lines and the last prepare's
// rate, block size and latency are touched only there and under the
// callback lock: in a prepare (the host's, or a state load's that changes
// the latency) and where a state load reads the last prepare, so neither
// lands inside a block nor reads half of a prepare. Everything else comes on
// the message thread or the host's parameter/state thread; the plug makes
// those safe, and a host's parameter change never waits there, on whatever
// thread the host makes it. No exception leaves a host entry point: each is
// caught and traced ("JuceWrapFilter::<operation> exception: ...").
//
// The host's legacy (index-based) parameter calls are the interface here:
// the plug-in's parameters are the instance's, addressed by index. Each has
// an id made from its name (getParameterID), which JUCE's LV2 and VST3
// clients use for the parameter's URI and VST3 id, so automation and saved
// sessions follow a parameter by name, not by position. After a state load
// every parameter's value is sent to the host's listeners.
//
// Ownership: the filter owns the proxy (which owns the instances) and the
// bypass lines. The editor frame (another library) registers how an editor
// is made; until one is registered the filter has no editor.
#include "BlockSystem/Dsp/FixedDelayLine.h"
#include "BlockSystem/SwitchFade.h"
#include "PlugWrap/Idle/IdleHandler.h"
#include "PlugWrap/PlugWrap.h"
#include "PlugWrap/Reboot/RebootProxy.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

/// The host position as the filter compares it from block to block: every
/// field of JUCE's play-head position, absent ones as 0 (tempo 120 and 4/4
/// when the host gives none), and whether the host gave the two positions.
struct sHostPosition
{
    double fBpm = 120.0;
    int fNumerator = 4;
    int fDenominator = 4;
    int64_t fTimeInSamples = 0;
    double fTimeInSeconds = 0.0;
    double fEditOriginTime = 0.0;
    double fPpqPosition = 0.0;
    double fPpqPositionOfLastBarStart = 0.0;
    int fFrameRate = 0;
    bool fIsPlaying = false;
    bool fIsRecording = false;
    double fPpqLoopStart = 0.0;
    double fPpqLoopEnd = 0.0;
    bool fIsLooping = false;
    bool fHasTimeInSamples = false;
    bool fHasPpqPosition = false;

    static sHostPosition fromJuce(const juce::AudioPlayHead::PositionInfo& iInfo);
    /// Field by field, whether the host gave them aside; a NaN equals a NaN.
    bool sameAs(const sHostPosition& iOther) const;
};

class JuceWrapFilter;
/// Makes the editor for a filter whose plug has one; registered by the
/// editor library.
using tEditorFactory = std::function<juce::AudioProcessorEditor*(JuceWrapFilter&)>;
/// Replaces the editor factory; an empty one means no editor.
void setJuceWrapEditorFactory(tEditorFactory iFactory);

/// Host parameter ids for the parameter names, in index order: every
/// character other than an ASCII letter, digit or '_' becomes '_', an id
/// that would start with a digit (or be empty) gets a leading '_', and an id
/// already given is followed by "_2", "_3", ... (the first free one). The ids
/// are valid Turtle names, so JUCE's LV2 description keeps them as they are.
std::vector<std::string> makeHostParamIds(const std::vector<std::string>& iNames);

class JuceWrapFilter : public juce::AudioProcessor,
                       public juce::ChangeBroadcaster,
                       public PlugWrap::iHost,
                       public iIdler
{
public:
    /// Most MIDI events passed on per block; later ones are dropped.
    static constexpr int kMaxEvents = 8000;
    /// Reported tail.
    static constexpr double kTailSeconds = 30.0;

    /// Builds the proxy (which boots the first instance), reports the
    /// latency at 44100 Hz and registers with the idle handler at 1000 /
    /// idle rate ms (a rate outside 1..1000 Hz, or not a number, is clamped
    /// there). iIdle outlives the filter.
    JuceWrapFilter(sRebootServices iServices, PlugWrap::cIdleHandler& iIdle);
    /// Unregisters from the idle handler, then deletes the proxy.
    ~JuceWrapFilter() override;

    /// Filters alive in this process (the library may unload at 0).
    static int getLiveCount();

    // ---- juce::AudioProcessor
    const juce::String getName() const override;
    bool isBusesLayoutSupported(const BusesLayout& iLayouts) const override;
    void prepareToPlay(double iSampleRate, int iMaximumBlockSize) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& ioBuffer, juce::MidiBuffer& iMidi) override;
    void processBlockBypassed(juce::AudioBuffer<float>& ioBuffer, juce::MidiBuffer& iMidi) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;
    bool silenceInProducesSilenceOut() const override { return false; }
    double getTailLengthSeconds() const override { return kTailSeconds; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override { return 0; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& oData) override;
    /// A state the plug takes may carry another latency (a look-ahead kept
    /// in it). After a prepare, such a load prepares the plug and the bypass
    /// lines again with that prepare's rate and block size, under the
    /// callback lock (the host's audio thread waits for it at the next
    /// block), then tells the host the new latency: the output has it from
    /// the next block on, whether or not the host prepares again. A load on
    /// a thread inside the host's block (marked as an audio thread) takes
    /// the values at once and leaves the prepare and the latency report to
    /// the next onIdle.
    void setStateInformation(const void* iData, int iSize) override;

    // The legacy, index-based parameter and channel calls.
    int getNumParameters() override;
    const juce::String getParameterName(int iIndex) override;
    float getParameter(int iIndex) override;
    const juce::String getParameterText(int iIndex) override;
    int getParameterNumSteps(int iIndex) override;
    /// True for a parameter of fewer steps than a continuous one (a switch,
    /// a list of named values): JUCE's clients then tell the host its steps.
    bool isParameterDiscrete(int iIndex) const override;
    float getParameterDefaultValue(int iIndex) override;
    void setParameter(int iIndex, float iValue) override;
    /// Not in JUCE: a host's change at frame iFrame of the block it sends
    /// next (its automation point inside the block), for a format entry
    /// that reads the host's timed events itself; the plug sets it for the
    /// first 64-frame batch whose output the host hears at or after that
    /// frame. The host's audio thread, before the
    /// block, under the callback lock (which a prepare takes too).
    void setParameterAt(int iIndex, float iValue, int iFrame);
    /// Not in JUCE: a host's flush of changes without audio, for a format
    /// entry that reads it itself: what is pending lands first (the changes
    /// placed in the last block for a batch still to come among them), so
    /// the flushed values, set next, are the later word; each block the
    /// host's bypass skips lands them too. The host's audio thread, under
    /// the callback lock.
    void takePendingBeforeFlush();
    juce::String getParameterLabel(int) const override { return {}; }
    bool isParameterAutomatable(int) const override { return true; }
    bool isMetaParameter(int) const override { return false; }
    /// The parameter's id from makeHostParamIds over the names the plug had
    /// at construction; the index as text outside the list.
    juce::String getParameterID(int iIndex) override;
    const juce::String getInputChannelName(int iIndex) const override;
    const juce::String getOutputChannelName(int iIndex) const override;
    bool isInputChannelStereoPair(int iIndex) const override;
    bool isOutputChannelStereoPair(int iIndex) const override;
    /// Not in JUCE 7: the name as NUL-terminated text owned by the plug.
    virtual const char* getParameterNameC(int iIndex);
    /// Not in JUCE 7: the display text of any value (0 to 1).
    virtual juce::String getParameterTextByValue(int iIndex, float iValue);

    // ---- PlugWrap::iHost
    /// Always true.
    bool beginEditParam(int iIndex) override;
    void setEditParam(int iIndex, float iValue) override;
    void endEditParam(int iIndex) override;
    std::string getWrapperType() override;
    std::string getHostDescription() override;
    std::string getCommandLine() override;
    /// Nothing: the reboot proxy answers it.
    void requestReboot(PlugWrap::eRebootMode) override {}
    void* getHostObject() override { return static_cast<juce::AudioProcessor*>(this); }

    // ---- iIdler
    /// The prepare and latency report a state load on the audio thread left,
    /// then the plug's idle.
    void onIdle() override;

    // ---- for the editor and tests
    PlugWrap::iPlug* getPlug() const { return fPlug.get(); }
    /// Latency the bypass lines delay by (samples); 0 also when they found
    /// no memory at the last prepare, and bypass then plays silence.
    int getBypassLatency() const { return fBypassLatency; }
    /// The last setStateInformation: 1 taken, 0 refused, -1 none yet.
    int getStateLoaded() const { return fStateLoaded; }
    /// Exceptions caught on the audio thread (they are not traced there).
    int getAudioFailureCount() const { return fAudioFailures.load(); }

private:
    /// Sends every parameter's current value to the host's listeners.
    void sendParamValuesToHost();
    void updateTransport(int iFrames);
    /// Whether a playing host's iPosition continues the block before it,
    /// which played too: its sample position within kSampleRounding (a
    /// frame) of where the frames played led (from the last position that
    /// did not continue that way: when the host tells both),
    /// its quarter notes within kPpqRounding of where that block's tempo
    /// led. Anything else is a jump, however small.
    bool continuesTheLastBlock(const sHostPosition& iPosition) const;
    /// Moves the prediction (fLastPosition's quarter notes, fNextTimeInSamples)
    /// on by a block of iFrames at iPosition's tempo, while the host plays.
    void movePredictionOn(const sHostPosition& iPosition, int iFrames);
    int convertMidi(const juce::MidiBuffer& iMidi, int iFrames);
    /// Reads one host event's bytes as a MIDI byte stream: the data bytes
    /// (at most two) of the message it ends with go to oData, and their count
    /// is returned. Real-time bytes are passed over wherever they stand and
    /// keep the running status; a status before the message is complete
    /// starts a new one (the MIDI rule for a data byte at or above 0x80); a
    /// system common or exclusive status clears the running status and gives
    /// 0. A message missing data bytes ([90 3C]) or without a status (data
    /// after a cleared running status) gives 0. Bytes after a complete
    /// message are ignored.
    static int readHostMessage(const uint8_t* iBytes, int iSize, uint8_t& ioRunningStatus, uint8_t (&oData)[2]);
    /// Lines of iLatency samples for iLines inputs, all or none: without
    /// memory for every one, none stays and bypass plays silence rather than
    /// an input out of line with the processed one (or a line without
    /// storage).
    void prepareBypassLines(std::size_t iLines, int iLatency);
    /// The first iFrames of the block (outputs iOutputs, lines fed iFed)
    /// from what the bypass delay read into fDryScratch.
    void playDryAfterBypass(juce::AudioBuffer<float>& ioBuffer, int iFrames, int iFed, int iOutputs);
    /// A block the plug runs on: its frames and channels, the inputs handed
    /// to the plug, the outputs it writes, the lines of the bypass delay
    /// fed, the MIDI events converted into fEvents, and the buffer.
    struct sPlugBlock
    {
        int fFrames = 0;
        int fChannels = 0;
        int fInputs = 0;
        int fOutputs = 0;
        int fFed = 0;
        int fEvents = 0;
        float* const* fData = nullptr;
    };
    /// The block's shape, its MIDI converted and the transport updated.
    sPlugBlock startPlugBlock(juce::AudioBuffer<float>& ioBuffer, const juce::MidiBuffer& iMidi);
    /// Whether a switch of the host's bypass meets sound: the input above
    /// the ring-out level within a latency and a batch (the bypass delay
    /// still plays it), or the output within a batch, given the frames since
    /// each last did.
    bool metSound(int iInputQuiet, int iOutputQuiet) const;
    /// Whether the host's bypass can fade for a block of iFrames frames
    /// (iFed lines fed): the bypass delay has lines and room for it.
    bool canFadeBypass(int iFed, int iFrames) const;
    /// The block's input (iFrames frames of iFed channels) into the bypass
    /// delay; what the delay plays (the input itself without a latency) in
    /// the first iDry frames goes to fDryScratch.
    void feedBypassLines(float* const* iInput, int iFrames, int iFed, int iDry);
    /// Frames [iFrom, iTo) of the plug's output blended with the bypass
    /// delay's in fDryScratch by the fade's shares, while it fades; returns
    /// the frame it stopped at (iTo, or where the fade ended).
    int fadeWithBypass(float* const* ioOutput, int iFrom, int iTo, int iFed, int iOutputs);
    /// A bypassed block during the fade into the bypass: the plug runs, and
    /// its output fades into the bypass delay's, which plays alone after it.
    void fadeIntoBypass(juce::AudioBuffer<float>& ioBuffer, juce::MidiBuffer& iMidi);
    /// Every output channel of the block takes its input delayed by the
    /// latency (iDelayed), or as it is; channels beyond the outputs are cleared.
    void playBypassDelay(juce::AudioBuffer<float>& ioBuffer, int iInputs, int iOutputs, bool iDelayed);
    /// After a state load: prepares again, between two blocks, when the
    /// plug's latency moved from the last prepare's, and tells the host the
    /// latency.
    void followLoadedLatency();
    /// The plug's process without audio (no frames, no buffers): it takes
    /// in what is pending, as at the start of every block.
    void takePendingWithoutAudio();
    /// The plug and the bypass lines prepared under the callback lock;
    /// oLatency is the plug's latency then. What the plug throws goes to the
    /// entry point that prepares (prepareToPlay, a state load, onIdle).
    void prepareBetweenBlocks(double iSampleRate, int iMaximumBlockSize, int& oLatency);
    bool channelIsStereoPair(int iIndex, bool iInput) const;

    /// The host position of the last block, its quarter notes moved on to
    /// where the next block starts while the host plays; and the sample
    /// position there.
    sHostPosition fLastPosition;
    int64_t fNextTimeInSamples = 0;
    std::unique_ptr<cPlugWrapRebootProxy> fPlug;
    std::vector<std::string> fParamIds;
    std::array<PlugWrap::cMidiEvent, kMaxEvents> fEvents{};
    double fSampleRate = 44100.0;
    /// The last prepare's block size; 0 before the first prepare.
    int fBlockSize = 0;
    /// The latency the plug and the bypass lines were last prepared for.
    int fPreparedLatency = 0;
    uint8_t fRunningStatus = 0;
    std::vector<std::unique_ptr<cFixedDelayLineBase<float>>> fBypassLines;
    int fBypassLatency = 0;
    /// After a bypassed block, the plug's output for a latency's worth of
    /// frames stems from input it never heard (at first the sound due when
    /// the bypass began): the bypass delay plays on for those frames. Frames
    /// left, and room per line for what a block reads of the delay.
    int fDryAfterBypass = 0;
    /// Per line, what a block reads of the bypass delay: room for a latency,
    /// a fade and a batch, and for the last prepare's block.
    std::vector<std::vector<float>> fDryScratch;
    int fDryCapacity = 0;
    /// The host's bypass as a switch between the plug's output (its on side)
    /// and the bypass delay's, by the rule of every switch made during sound
    /// (Block::cSwitchFade): entering it, the plug runs on while its output
    /// fades out from the first frame; leaving it, the plug's output fades in
    /// once the bypass delay has played on for the latency. One that meets
    /// no sound switches at once.
    Block::cSwitchFade fBypassFade;
    /// Frames since the input, and the output, last lay above the ring-out
    /// level.
    int fInputQuiet = 0;
    int fOutputQuiet = 0;
    int fStateLoaded = -1;
    /// A state load on the audio thread left followLoadedLatency to idle.
    std::atomic<bool> fLatencyDueAtIdle{false};
    PlugWrap::cIdleHandler& fIdle;
    bool fRegistered = false;
    std::atomic<int> fAudioFailures{0};
};

// createPluginFilter, the JUCE factory every plug-in binary exports, is made
// where the framework and this adaptor meet: the binaries' composition root
// (framework/Plugin/PluginComposition.h), which records here what it made.

/// The filter createPluginFilter last made on the calling thread; null when
/// that call failed or none was made there. A format entry that has JUCE's
/// client make the processor learns from it which filter its instance holds.
JuceWrapFilter* lastPluginFilterMadeOnThisThread();
/// Recorded by createPluginFilter: null as it starts, the filter once made.
void setLastPluginFilterMadeOnThisThread(JuceWrapFilter* iFilter);
