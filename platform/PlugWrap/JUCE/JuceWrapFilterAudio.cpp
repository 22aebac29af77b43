// The filter's audio side: preparation, the processed and the bypassed
// block, transport and MIDI conversion. Nothing here allocates, locks or
// traces after prepareToPlay.
#include "PlugWrap/JUCE/JuceWrapFilter.h"

#include "LogUtils/Trace.h"
#include "PlugWrap/EntryGuard.h"
#include "TakThreads/TakThreads.h"

#include <algorithm>
#include <cmath>
#include <new>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace {

/// Flush-to-zero and denormals-are-zero for one call, restored after it.
class cDenormalGuard
{
public:
    cDenormalGuard()
    {
#if defined(__SSE__)
        fSaved = _mm_getcsr();
        fChanged = (fSaved & kFlags) != kFlags;
        if (fChanged)
            _mm_setcsr(fSaved | kFlags);
#endif
    }
    ~cDenormalGuard()
    {
#if defined(__SSE__)
        if (fChanged)
            _mm_setcsr(fSaved);
#endif
    }
    cDenormalGuard(const cDenormalGuard&) = delete;
    cDenormalGuard& operator=(const cDenormalGuard&) = delete;

private:
    static constexpr unsigned kFlags = 0x8040;
    unsigned fSaved = 0;
    bool fChanged = false;
};

/// 1/64 quarter note: a larger step while playing is a jump.
constexpr double kResyncPpq = 0.015625;

} // namespace

void JuceWrapFilter::prepareToPlay(double iSampleRate, int iMaximumBlockSize)
{
    cTraceScope scope(isTraceEnabled());
    scope.open("JuceWrapFilter::prepareToPlay");
    if (!fPlug)
        return;
    guardedEntry("JuceWrapFilter::prepareToPlay", [&] {
        int latency = 0;
        prepareBetweenBlocks(iSampleRate, iMaximumBlockSize, latency);
        setLatencySamples(latency);
    });
}

void JuceWrapFilter::prepareBetweenBlocks(double iSampleRate, int iMaximumBlockSize, int& oLatency)
{
    // A host that prepares on another thread while it still processes waits
    // here for the block in flight: the engine's batch phase and the delays
    // restart between two blocks, never inside one.
    const juce::ScopedLock lock(getCallbackLock());
    fSampleRate = iSampleRate;
    fBlockSize = iMaximumBlockSize;
    const int inputs = getTotalNumInputChannels();
    fPlug->prepare(inputs, getTotalNumOutputChannels(), static_cast<float>(iSampleRate), iMaximumBlockSize);
    oLatency = std::max(0, fPlug->getLatencySamples(static_cast<float>(fSampleRate)));
    fPreparedLatency = oLatency;
    prepareBypassLines(static_cast<std::size_t>(std::max(inputs, 2)), oLatency);
    fRunningStatus = 0;
}

void JuceWrapFilter::prepareBypassLines(std::size_t iLines, int iLatency)
{
    std::vector<std::unique_ptr<cFixedDelayLineBase<float>>> lines;
    std::vector<std::vector<float>> scratch;
    fDryAfterBypass = 0;
    try
    {
        lines.reserve(iLines);
        for (std::size_t k = 0; k < iLines; ++k)
        {
            lines.push_back(std::make_unique<cFixedDelayLineBase<float>>());
            lines.back()->setCapacity(iLatency);
            lines.back()->setLength(iLatency);
        }
        scratch.assign(iLatency > 0 ? iLines : 0, std::vector<float>(static_cast<std::size_t>(iLatency)));
    }
    catch (const std::bad_alloc&)
    {
        fBypassLines.clear();
        fDryScratch.clear();
        fBypassLatency = 0;
        tracePrintf("JuceWrapFilter: no memory for the bypass delay of %d samples; bypass plays silence", iLatency);
        return;
    }
    fBypassLines = std::move(lines);
    fDryScratch = std::move(scratch);
    fBypassLatency = iLatency;
}

void JuceWrapFilter::releaseResources()
{
    cTraceScope scope(isTraceEnabled());
    scope.open("JuceWrapFilter::releaseResources");
    if (!fPlug)
        return;
    // No block runs while the callback lock is held: this thread stands in
    // for the audio thread once more, so what that thread held back lands
    // before the host saves a state or leaves the plug-in stopped.
    const juce::ScopedLock lock(getCallbackLock());
    TakThreads::AudioThreadScope audioThread;
    guardedEntry("JuceWrapFilter::releaseResources", [&] {
        fPlug->stopTransport();
        takePendingWithoutAudio();
    });
}

void JuceWrapFilter::updateTransport(int iFrames)
{
    juce::AudioPlayHead* head = getPlayHead();
    const juce::Optional<juce::AudioPlayHead::PositionInfo> info =
        head != nullptr ? head->getPosition() : juce::nullopt;
    if (!info.hasValue())
    {
        fLastPosition = sHostPosition();
        return;
    }
    const sHostPosition position = sHostPosition::fromJuce(*info);
    // Seconds and bar start move with every block: they never count.
    fLastPosition.fTimeInSeconds = position.fTimeInSeconds;
    fLastPosition.fPpqPositionOfLastBarStart = position.fPpqPositionOfLastBarStart;
    if (position.sameAs(fLastPosition))
        return;

    bool resync;
    if (position.fIsPlaying)
        resync = !fLastPosition.fIsPlaying ||
                 std::fabs(position.fPpqPosition - fLastPosition.fPpqPosition) > kResyncPpq;
    else
        resync = !(position.fPpqPosition == fLastPosition.fPpqPosition ||
                   (std::isnan(position.fPpqPosition) && std::isnan(fLastPosition.fPpqPosition)));
    fPlug->updateTransport(static_cast<float>(position.fBpm), position.fNumerator, position.fDenominator,
                           position.fIsPlaying, position.fPpqPosition, resync);

    fLastPosition = position;
    if (position.fIsPlaying)
        fLastPosition.fPpqPosition +=
            static_cast<double>(iFrames) / fSampleRate * (position.fBpm * (1.0 / 60.0));
}

int JuceWrapFilter::convertMidi(const juce::MidiBuffer& iMidi, int iFrames)
{
    int count = 0;
    for (const juce::MidiMessageMetadata meta : iMidi)
    {
        if (count >= kMaxEvents)
            break;
        uint8_t data[2] = {};
        const int taken = readHostMessage(meta.data, meta.numBytes, fRunningStatus, data);
        if (taken == 0)
            continue;
        const int time = std::clamp(meta.samplePosition, 0, std::max(iFrames - 1, 0));
        fEvents[static_cast<std::size_t>(count)] =
            PlugWrap::makeHostMidiEvent(time, fRunningStatus, data[0], taken > 1 ? data[1] : 0);
        ++count;
    }
    return count;
}

int JuceWrapFilter::readHostMessage(const uint8_t* iBytes, int iSize, uint8_t& ioRunningStatus, uint8_t (&oData)[2])
{
    int taken = 0;
    for (int i = 0; i < iSize; ++i)
    {
        const uint8_t byte = iBytes[i];
        if (byte >= 0xF8)
            continue; // real-time: may stand anywhere, leaves the running status
        if (taken != 0 && taken >= PlugWrap::midiDataByteCount(ioRunningStatus))
            break; // the message is complete; what follows is ignored
        if (PlugWrap::isMidiDataByte(byte))
            oData[taken++] = byte;
        else if (byte >= 0xF0)
        {
            ioRunningStatus = 0; // system common and exclusive cancel it; the rest is theirs
            return 0;
        }
        else
        {
            // A status before the data is complete starts a new message.
            ioRunningStatus = byte;
            taken = 0;
        }
    }
    // Data without a status, or a message cut short, never was a message: a
    // note-on without its velocity is no note-off, a controller without its
    // value no 0.
    if (ioRunningStatus == 0 || taken < PlugWrap::midiDataByteCount(ioRunningStatus))
        return 0;
    return taken;
}

void JuceWrapFilter::processBlock(juce::AudioBuffer<float>& ioBuffer, juce::MidiBuffer& iMidi)
{
    if (!fPlug)
        return;
    cDenormalGuard denormals;
    // The whole call, the transport update included: its model sets must not
    // wait for a reader either (the engine marks only its own process).
    TakThreads::AudioThreadScope audioThread;
    try
    {
        const int frames = ioBuffer.getNumSamples();
        const int channels = ioBuffer.getNumChannels();
        updateTransport(frames);
        const int events = iMidi.isEmpty() ? 0 : convertMidi(iMidi, frames);
        const int outputs = std::min(channels, getTotalNumOutputChannels());
        // A host buffer narrower than the inputs: the missing channels are
        // neither delayed nor handed to the plug.
        const int inputs = std::min(channels, getTotalNumInputChannels());

        const int fed = fBypassLatency > 0 ? std::min(inputs, static_cast<int>(fBypassLines.size())) : 0;
        const int dry = fed > 0 ? std::min(frames, fDryAfterBypass) : 0;
        for (int k = 0; k < fed; ++k)
        {
            cFixedDelayLineBase<float>& line = *fBypassLines[static_cast<std::size_t>(k)];
            float* read = fDryScratch[static_cast<std::size_t>(k)].data();
            const float* samples = ioBuffer.getReadPointer(k);
            for (int i = 0; i < frames; ++i)
            {
                if (i < dry)
                    read[i] = *line.fCursor;
                *line.fCursor = samples[i];
                line.advance();
            }
        }

        fPlug->process(frames, const_cast<float**>(ioBuffer.getArrayOfWritePointers()), inputs, outputs, events,
                       fEvents.data());
        if (dry > 0)
            playDryAfterBypass(ioBuffer, dry, fed, outputs);
        fDryAfterBypass -= std::min(frames, fDryAfterBypass);

        for (int c = outputs; c < channels; ++c)
            ioBuffer.clear(c, 0, frames);
    }
    catch (...)
    {
        // Never traced here: the count tells the message thread.
        ++fAudioFailures;
    }
}

void JuceWrapFilter::takePendingWithoutAudio()
{
    fPlug->process(0, nullptr, 0, 0, 0, nullptr);
}

void JuceWrapFilter::takePendingBeforeFlush()
{
    TakThreads::AudioThreadScope audioThread;
    if (!fPlug)
        return;
    try
    {
        takePendingWithoutAudio();
    }
    catch (...)
    {
        ++fAudioFailures;
    }
}

void JuceWrapFilter::playDryAfterBypass(juce::AudioBuffer<float>& ioBuffer, int iFrames, int iFed, int iOutputs)
{
    for (int c = 0; c < iOutputs; ++c)
        std::copy_n(fDryScratch[static_cast<std::size_t>(c % iFed)].data(), iFrames, ioBuffer.getWritePointer(c));
}

void JuceWrapFilter::processBlockBypassed(juce::AudioBuffer<float>& ioBuffer, juce::MidiBuffer&)
{
    // The host's audio thread for the whole call, as in a processed block.
    TakThreads::AudioThreadScope audioThread;
    if (fPlug)
    {
        // The plug-in plays nothing while bypassed, but what its audio thread
        // held back and what the host's changes could not tell must land all
        // the same: a state the host saves meanwhile holds the last values.
        try
        {
            takePendingWithoutAudio();
        }
        catch (...)
        {
            ++fAudioFailures;
        }
    }
    const int frames = ioBuffer.getNumSamples();
    const int channels = ioBuffer.getNumChannels();
    const int inputs = std::min(getTotalNumInputChannels(), static_cast<int>(fBypassLines.size()));
    const int outputs = getTotalNumOutputChannels();
    float* const* data = ioBuffer.getArrayOfWritePointers();
    // Before the first prepare the lines hold nothing to play.
    const bool delayed = fBypassLatency > 0 && inputs > 0 && fBypassLines[0]->fCursor != nullptr;

    if (inputs <= 0 || (fBypassLatency > 0 && !delayed))
    {
        ioBuffer.clear();
        return;
    }
    fDryAfterBypass = fBypassLatency;
    for (int i = 0; i < frames; ++i)
        // Downwards, so an output above the inputs (1 in, 2 out) reads its
        // source line before that line advances.
        for (int c = channels - 1; c >= 0; --c)
        {
            if (c >= outputs)
            {
                if (i == 0)
                    ioBuffer.clear(c, 0, frames);
                continue;
            }
            if (!delayed)
            {
                data[c][i] = data[c % inputs][i];
                continue;
            }
            const float x = data[c][i];
            data[c][i] = *fBypassLines[static_cast<std::size_t>(c % inputs)]->fCursor;
            if (c < inputs)
            {
                cFixedDelayLineBase<float>& line = *fBypassLines[static_cast<std::size_t>(c)];
                *line.fCursor = x;
                line.advance();
            }
        }
}
