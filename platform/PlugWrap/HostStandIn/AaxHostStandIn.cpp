/*
 * Plays the host's part around one juce::AudioProcessor: it creates the processor, feeds it blocks
 * and a scripted position, and records what it reports back. A successful create has to come
 * first, because the layout, audio, parameter, state and play-head calls use fProcessor without a
 * check. The usual order is then setLayout, prepare and process. Listener callbacks end up as text
 * lines in fNotes, which has its own mutex because they may arrive on the audio thread.
 */
#include "PlugWrap/HostStandIn/AaxHostStandIn.h"

#include <limits>

// The stand-in makes the index-based calls a host of the legacy API makes.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")

namespace PlugWrap {

juce::Optional<juce::AudioPlayHead::PositionInfo> cScriptedPlayHead::getPosition() const
{
    if (!fValid)
        return juce::nullopt;
    return fInfo;
}

void cScriptedPlayHead::set(double iBpm, int iNumerator, int iDenominator, double iPpq, bool iPlaying)
{
    // Only these four fields change; the sample and second counters that advance keeps run on from
    // where they were.
    fInfo.setBpm(iBpm);
    fInfo.setTimeSignature(juce::AudioPlayHead::TimeSignature{iNumerator, iDenominator});
    fInfo.setPpqPosition(iPpq);
    fInfo.setIsPlaying(iPlaying);
}

void cScriptedPlayHead::advance(int iFrames, double iSampleRate)
{
    // At 120 bpm, 24000 frames at 48000 Hz last 0.5 s, and 0.5 * (120 / 60) moves the position on
    // by 1 quarter note. Fields not set yet count as 120 bpm and position 0.
    const double bpm = fInfo.getBpm().orFallback(120.0);
    fInfo.setPpqPosition(fInfo.getPpqPosition().orFallback(0.0) + iFrames / iSampleRate * (bpm * (1.0 / 60.0)));
    fInfo.setTimeInSamples(fInfo.getTimeInSamples().orFallback(0) + iFrames);
    fInfo.setTimeInSeconds(fInfo.getTimeInSeconds().orFallback(0.0) + iFrames / iSampleRate);
}

cAaxHostStandIn::cAaxHostStandIn() = default;

cAaxHostStandIn::~cAaxHostStandIn()
{
    // Left to the unique_ptr member, the processor would be deleted directly and fDestroyer would
    // be bypassed.
    destroy();
}

bool cAaxHostStandIn::create(const tFactory& iFactory, tDestroyer iDestroyer)
{
    // The old processor has to go before fDestroyer is replaced, so that it is deleted by the
    // destroyer it came with.
    destroy();
    fDestroyer = std::move(iDestroyer);
    // The AudioProcessor constructor picks this type up, so it is set before the factory runs and
    // put back afterwards to keep it off processors made later.
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_AAX);
    fProcessor.reset(iFactory());
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    if (!fProcessor)
        return false;
    fProcessor->addListener(this);
    fProcessor->setPlayHead(&fPlayHead);
    return true;
}

void cAaxHostStandIn::destroy()
{
    // An editor refers to its processor, so it is closed while the processor still exists.
    closeEditor();
    if (fProcessor)
    {
        fProcessor->removeListener(this);
        // release gives up ownership, so the reset below finds nothing to delete; without a
        // destroyer that reset does the deleting.
        if (fDestroyer)
            fDestroyer(fProcessor.release());
        fProcessor.reset();
    }
}

bool cAaxHostStandIn::setLayout(int iInputs, int iOutputs)
{
    // Every count other than 1 becomes stereo.
    auto set = [](int iChannels) {
        return iChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    };
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(set(iInputs));
    layout.outputBuses.add(set(iOutputs));
    return fProcessor->setBusesLayout(layout);
}

void cAaxHostStandIn::prepare(double iSampleRate, int iMaximumBlockSize)
{
    // Stores rate and block size in the processor first, so getSampleRate and getBlockSize already
    // answer correctly inside prepareToPlay.
    fProcessor->setRateAndBufferSizeDetails(iSampleRate, iMaximumBlockSize);
    fProcessor->prepareToPlay(iSampleRate, iMaximumBlockSize);
}

void cAaxHostStandIn::process(juce::AudioBuffer<float>& ioBuffer, juce::MidiBuffer& ioMidi)
{
    const juce::ScopedLock lock(fProcessor->getCallbackLock());
    if (fMasterBypass)
        fProcessor->processBlockBypassed(ioBuffer, ioMidi);
    else
        fProcessor->processBlock(ioBuffer, ioMidi);
}

void cAaxHostStandIn::process(juce::AudioBuffer<float>& ioBuffer)
{
    // MIDI the processor writes during this block is dropped with the local buffer.
    juce::MidiBuffer none;
    process(ioBuffer, none);
}

void cAaxHostStandIn::setPlayHeadEnabled(bool iOn)
{
    // Differs from clearing fValid, where the processor still has a play-head but gets no position
    // from it.
    fProcessor->setPlayHead(iOn ? &fPlayHead : nullptr);
}

int cAaxHostStandIn::paramCount() { return fProcessor->getNumParameters(); }
juce::String cAaxHostStandIn::paramName(int iIndex) { return fProcessor->getParameterName(iIndex); }
float cAaxHostStandIn::param(int iIndex) { return fProcessor->getParameter(iIndex); }
void cAaxHostStandIn::setParam(int iIndex, float iValue) { fProcessor->setParameter(iIndex, iValue); }
juce::String cAaxHostStandIn::paramText(int iIndex) { return fProcessor->getParameterText(iIndex); }
int cAaxHostStandIn::paramSteps(int iIndex) { return fProcessor->getParameterNumSteps(iIndex); }
float cAaxHostStandIn::paramDefault(int iIndex) { return fProcessor->getParameterDefaultValue(iIndex); }
juce::String cAaxHostStandIn::inputChannelName(int iIndex) { return fProcessor->getInputChannelName(iIndex); }
juce::String cAaxHostStandIn::outputChannelName(int iIndex) { return fProcessor->getOutputChannelName(iIndex); }

juce::MemoryBlock cAaxHostStandIn::saveState()
{
    juce::MemoryBlock state;
    fProcessor->getStateInformation(state);
    return state;
}

bool cAaxHostStandIn::loadState(const juce::MemoryBlock& iState)
{
    if (iState.getSize() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return false;
    fProcessor->setStateInformation(iState.getData(), static_cast<int>(iState.getSize()));
    return true;
}

juce::AudioProcessorEditor* cAaxHostStandIn::openEditor()
{
    // fEditor takes ownership, and further calls return the same editor until closeEditor.
    if (!fEditor)
        fEditor.reset(fProcessor->createEditorIfNeeded());
    return fEditor.get();
}

void cAaxHostStandIn::closeEditor()
{
    // The processor keeps a pointer to its active editor; this clears it before the editor is
    // deleted, so it is not left dangling.
    if (fEditor && fProcessor)
        fProcessor->editorBeingDeleted(fEditor.get());
    fEditor.reset();
}

void cAaxHostStandIn::pump(int iMilliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(iMilliseconds);
}

std::vector<std::string> cAaxHostStandIn::notifications()
{
    // Returns a copy made under the lock, so the caller can read it while callbacks go on adding
    // notes.
    std::lock_guard<std::mutex> lock(fNotesMutex);
    return fNotes;
}

void cAaxHostStandIn::clearNotifications()
{
    std::lock_guard<std::mutex> lock(fNotesMutex);
    fNotes.clear();
}

void cAaxHostStandIn::note(const std::string& iText)
{
    std::lock_guard<std::mutex> lock(fNotesMutex);
    fNotes.push_back(iText);
}

void cAaxHostStandIn::audioProcessorParameterChanged(juce::AudioProcessor*, int iIndex, float iValue)
{
    // The value is written with three decimals: index 3 at 0.25 gives "set 3 0.250".
    note("set " + std::to_string(iIndex) + " " + juce::String(iValue, 3).toStdString());
}

void cAaxHostStandIn::audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&)
{
    note("changed");
}

void cAaxHostStandIn::audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int iIndex)
{
    note("begin " + std::to_string(iIndex));
}

void cAaxHostStandIn::audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int iIndex)
{
    note("end " + std::to_string(iIndex));
}

} // namespace PlugWrap

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
