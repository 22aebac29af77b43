#pragma once
// A host stand-in that drives a juce::AudioProcessor the way the AAX client
// does (no AAX SDK or host exists here): it creates the processor with the
// AAX wrapper type through a factory (createPluginFilter, or one resolved
// from a loaded library), sets the bus layout (2->2, 1->2, 1->1), prepares
// it, runs processBlock under the processor's callback lock with a scripted
// play-head, runs processBlockBypassed while its "Master Bypass" is on, makes
// the legacy index-based parameter calls, gets and sets the state chunk,
// opens the editor and pumps the JUCE message loop. The tests drive the
// processor with it, and so does the command-line renderer.
//
// Threads: everything on the caller's thread, which is JUCE's message thread
// (the stand-in initialises JUCE); process may also be called from a thread
// the caller runs as the audio thread.
//
// Ownership: the stand-in owns the processor and deletes it through the
// destroyer given with the factory (a loaded library's own), else by delete.
#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace PlugWrap {

/// A play-head that answers what the test set; fValid false answers no
/// position.
class cScriptedPlayHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override;
    /// Tempo, signature, position (quarter notes), play state.
    void set(double iBpm, int iNumerator, int iDenominator, double iPpq, bool iPlaying);
    /// Moves the position on by a block of iFrames at iSampleRate (tempo
    /// kept), as a host that plays on does.
    void advance(int iFrames, double iSampleRate);

    PositionInfo fInfo;
    bool fValid = true;
};

class cAaxHostStandIn final : private juce::AudioProcessorListener
{
public:
    using tFactory = std::function<juce::AudioProcessor*()>;
    using tDestroyer = std::function<void(juce::AudioProcessor*)>;

    /// Initialises JUCE for the thread (it becomes the message thread).
    cAaxHostStandIn();
    /// Closes the editor, then deletes the processor.
    ~cAaxHostStandIn() override;

    /// Makes the processor as the AAX client does; false when the factory
    /// gave none. iDestroyer (when set) deletes it later instead of delete.
    bool create(const tFactory& iFactory, tDestroyer iDestroyer = {});
    juce::AudioProcessor& processor() { return *fProcessor; }
    bool hasProcessor() const { return fProcessor != nullptr; }
    /// Deletes the processor (the editor first).
    void destroy();

    /// Main bus layout; false when the processor refuses it.
    bool setLayout(int iInputs, int iOutputs);
    void prepare(double iSampleRate, int iMaximumBlockSize);
    /// One block under the callback lock; bypassed while Master Bypass is on.
    void process(juce::AudioBuffer<float>& ioBuffer, juce::MidiBuffer& ioMidi);
    void process(juce::AudioBuffer<float>& ioBuffer);
    void setMasterBypass(bool iOn) { fMasterBypass = iOn; }
    /// Without a play-head the processor sees none.
    void setPlayHeadEnabled(bool iOn);

    // The legacy parameter calls.
    int paramCount();
    juce::String paramName(int iIndex);
    float param(int iIndex);
    void setParam(int iIndex, float iValue);
    juce::String paramText(int iIndex);
    int paramSteps(int iIndex);
    float paramDefault(int iIndex);
    juce::String inputChannelName(int iIndex);
    juce::String outputChannelName(int iIndex);

    juce::MemoryBlock saveState();
    /// Hands the chunk to the processor; false, without a call, when its
    /// size does not fit the call's int (the processor's own refusal is not
    /// visible through JUCE).
    bool loadState(const juce::MemoryBlock& iState);

    /// The editor as the client opens it (null without one).
    juce::AudioProcessorEditor* openEditor();
    void closeEditor();

    /// Runs JUCE's message loop for about iMilliseconds.
    void pump(int iMilliseconds);

    /// What the processor told the host: "begin i", "set i v", "end i",
    /// "changed" (latency or other details).
    std::vector<std::string> notifications();
    void clearNotifications();

    cScriptedPlayHead fPlayHead;

private:
    void audioProcessorParameterChanged(juce::AudioProcessor*, int iIndex, float iValue) override;
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override;
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int iIndex) override;
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int iIndex) override;
    void note(const std::string& iText);

    juce::ScopedJuceInitialiser_GUI fJuce;
    std::unique_ptr<juce::AudioProcessor> fProcessor;
    tDestroyer fDestroyer;
    std::unique_ptr<juce::AudioProcessorEditor> fEditor;
    bool fMasterBypass = false;
    std::mutex fNotesMutex;
    std::vector<std::string> fNotes;
};

} // namespace PlugWrap
